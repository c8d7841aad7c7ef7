#include "app/AppDelegate.h"
#include "store/ConversationStore.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

class TestAppShell : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void quittingRightAfterAChangeKeepsIt();
};

void TestAppShell::quittingRightAfterAChangeKeepsIt()
{
    TempHome home;
    auto store = std::make_unique<ConversationStore>();
    AppDelegate delegate;
    delegate.conversations = store.get();
    QVERIFY(store->selectedConversationID());
    QElapsedTimer clock;
    QTimer::singleShot(0, qApp, [&] {
        clock.start();
        store->rename(*store->selectedConversationID(), QStringLiteral("Renamed just before quitting"));
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    QVERIFY(clock.elapsed() < 400); // the delayed save had not come due
    QFile file(store->filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("Renamed just before quitting"));

    // Once the store is gone, quitting writes nothing and does not fail.
    store.reset();
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
