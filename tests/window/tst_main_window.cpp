#include "SessionFixture.h"
#include "app/MirlMacApp.h"
#include "chat/ChatPaneView.h"
#include "composer/ComposerBar.h"
#include "composer/ComposerInputCard.h"
#include "platform/WakeWatcher.h"
#include "store/ConversationStore.h"
#include "window/MainContent.h"
#include "window/MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

struct Shell
{
    explicit Shell(SessionFixture &fixture, WakeWatcher *wake = nullptr)
        : app(MirlMacApp::Setup{fixture.model.get(), false, wake})
    {
        app.start();
    }
    MainWindow &window() const { return *app.mainWindow(); }
    MainContent &content() const { return *app.mainWindow()->content(); }
    QAction *action(const QString &name) const { return app.mainWindow()->findChild<QAction *>(name); }

    MirlMacApp app;
};

// A widget that counts how often it was painted.
class PaintProbe : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

// Answers the next file panel named `name` once it runs modally.
void answerPanel(const QString &name, std::function<void(QFileDialog *)> answer)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name, answer] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != name)
            return;
        poll->deleteLater();
        poll->stop();
        answer(dialog);
    });
    poll->start();
}

// A private message bus of our own, for the length of a test.
struct PrivateBus
{
    PrivateBus()
    {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString &name : std::as_const(names))
            QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(3000);
    }
    QDBusConnection connect(const QString &name)
    {
        names.append(name);
        return QDBusConnection::connectToBus(address, name);
    }

    QProcess daemon;
    QString address;
    QStringList names;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void slotsFollowTheFlags_data();
    void slotsFollowTheFlags();
    void slotsHoldTheirViewsAndTheOverlayStaysOutOfTheWay();
    void errorMessageShowsAsAnAlert();
    void exportAndOpenFolderRunThroughThePanels();
    void redrawRequestsRepaintTheWindows();
    void deletingASessionClosesItsSplitPane();
    void draftsSurviveReplacedPanes();
    void wakeOverTheBusRefreshesTheDisplay();
};

void TestMainWindow::slotsFollowTheFlags_data()
{
    QTest::addColumn<bool>("sidebar");
    QTest::addColumn<bool>("files");
    QTest::addColumn<bool>("tools");
    QTest::addColumn<bool>("imagine");
    // The x and width of the stage slot in a 1280 px wide window.
    QTest::addColumn<int>("stageX");
    QTest::addColumn<int>("stageWidth");

    QTest::newRow("sidebar only") << true << false << false << false << 260 << 1020;
    QTest::newRow("everything") << true << true << true << false << 500 << 500;
    QTest::newRow("nothing beside the stage") << false << false << false << false << 0 << 1280;
    QTest::newRow("imagine hides the tool log") << true << true << true << true << 500 << 780;
    QTest::newRow("tools without sidebar") << false << false << true << false << 0 << 1000;
}

void TestMainWindow::slotsFollowTheFlags()
{
    QFETCH(bool, sidebar);
    QFETCH(bool, files);
    QFETCH(bool, tools);
    QFETCH(bool, imagine);
    QFETCH(int, stageX);
    QFETCH(int, stageWidth);

    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    model.setShowSidebar(sidebar);
    model.setShowProjectPanel(files);
    model.setShowToolLog(tools);
    if (imagine)
        model.enterImagine();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    MainContent &content = shell.content();
    QCOMPARE(content.width(), 1280);
    QTRY_COMPARE(content.stageSlot()->geometry().x(), stageX);

    QCOMPARE(content.stageSlot()->width(), stageWidth);
    QCOMPARE(content.stageSlot()->height(), content.height());
    QCOMPARE(content.sidebarSlot()->isVisible(), sidebar);
    QCOMPARE(content.fileTreeSlot()->isVisible(), files);
    QCOMPARE(content.toolLogSlot()->isVisible(), tools && !imagine);
    if (sidebar)
        QCOMPARE(content.sidebarSlot()->geometry(), QRect(0, 0, MainContent::kSidebarWidth, content.height()));
    if (tools && !imagine)
        QCOMPARE(content.toolLogSlot()->geometry().right(), content.width() - 1);

    // The menu toggles flip the slot with the flag.
    shell.action(QStringLiteral("toggleSidebar"))->trigger();
    QCOMPARE(content.sidebarSlot()->isVisible(), !sidebar);
}

void TestMainWindow::slotsHoldTheirViewsAndTheOverlayStaysOutOfTheWay()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    model.setShowOnboarding(false); // a first launch would show its sheet over the slots
    MainContent &content = shell.content();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    // The window's stage holds the chat pane of the selected session, with its composer.
    QVERIFY(content.stage());
    auto *pane = content.stage()->findChild<ChatPaneView *>();
    QVERIFY(pane);
    QVERIFY(pane->composerBar());
    content.setStage(nullptr);

    // Empty slots paint nothing: the stage behind them shows.
    QVERIFY(content.sidebar()); // the window fills the sidebar's slot itself
    content.setSidebar(nullptr);
    QVERIFY(content.stageBackground());
    QCOMPARE(content.stageBackground()->geometry(), content.rect());
    const QImage empty = content.grab().toImage();
    const QImage stage = content.stageBackground()->grab().toImage();
    for (const QPoint &at : {QPoint(100, 300), QPoint(400, 300), QPoint(900, 300)})
        QCOMPARE(empty.pixelColor(at).rgb(), stage.pixelColor(at).rgb());
    model.setShowProjectPanel(true);

    auto *tree = new QWidget;
    content.setFileTree(tree);
    QCOMPARE(content.fileTree(), tree);
    QTRY_COMPARE(tree->geometry(), QRect(QPoint(), content.fileTreeSlot()->size()));
    QCOMPARE(tree->mapTo(&content, QPoint()), QPoint(MainContent::kSidebarWidth, 0));

    // A new view replaces the old one, which goes away; null empties the slot.
    QPointer<QWidget> old = tree;
    content.setFileTree(new QWidget);
    QVERIFY(!old);
    content.setFileTree(nullptr);
    QVERIFY(!content.fileTree());

    // The overlay is shown only while one of its sheets is, and covers the content.
    QWidget *overlay = content.overlay();
    QVERIFY(!overlay->isVisible());
    auto *sheet = new QWidget(overlay);
    sheet->setGeometry(400, 200, 300, 200);
    sheet->show();
    QTRY_VERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), content.rect());
    QCOMPARE(content.childAt(500, 300), sheet);
    sheet->hide();
    QTRY_VERIFY(!overlay->isVisible());
    QVERIFY(content.stageSlot()->isAncestorOf(content.childAt(500, 300)));
}

void TestMainWindow::errorMessageShowsAsAnAlert()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    QVERIFY(!shell.window().errorAlert());

    const QString markup = QStringLiteral("<b>Quota</b> reached & <a href=\"x\">more</a>");
    model.setErrorMessage(markup);
    QMessageBox *alert = shell.window().errorAlert();
    QVERIFY(alert);
    QTRY_VERIFY(alert->isVisible());
    QCOMPARE(alert->text(), QStringLiteral("Something went wrong"));
    QCOMPARE(alert->informativeText(), markup);
    // Shown as the very text, never as markup.
    const auto *label = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));

    // A new text while it is shown updates the one alert.
    model.setErrorMessage(QStringLiteral("Second"));
    QCOMPARE(shell.window().errorAlert(), alert);
    QCOMPARE(alert->informativeText(), QStringLiteral("Second"));

    // OK clears the error.
    QPointer<QMessageBox> gone = alert;
    alert->buttons().first()->click();
    QCOMPARE(model.errorMessage(), std::nullopt);
    QTRY_VERIFY(!gone);

    // An empty text still shows an alert; the error cleared elsewhere closes it.
    model.setErrorMessage(QString());
    QVERIFY(shell.window().errorAlert());
    gone = shell.window().errorAlert();
    QCOMPARE(gone->informativeText(), QString());
    model.setErrorMessage(std::nullopt);
    QTRY_VERIFY(!gone);
    QCOMPARE(model.errorMessage(), std::nullopt);
}

void TestMainWindow::exportAndOpenFolderRunThroughThePanels()
{
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Plans: v2?"));
    session.messages.append(ChatMessage{});
    session.messages.last().role = MessageRole::user;
    session.messages.last().content = QStringLiteral("Hello there");
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);

    // Export Session…: the save panel suggests a name; the chosen file gets the Markdown.
    const QString target = fixture.home.path() + QStringLiteral("/exported");
    QString suggested;
    answerPanel(QStringLiteral("savePanel"), [&](QFileDialog *panel) {
        QCOMPARE(panel->acceptMode(), QFileDialog::AcceptSave);
        suggested = panel->selectedFiles().value(0);
        panel->selectFile(target);
        static_cast<QDialog *>(panel)->accept(); // as the panel's own button does
    });
    shell.action(QStringLiteral("exportSession"))->trigger();
    QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("Plans- v2-.md"));
    QFile written(target + QStringLiteral(".md")); // the panel adds the Markdown suffix
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    QVERIFY(text.startsWith(QStringLiteral("# Plans: v2?\n")));
    QVERIFY(text.contains(QStringLiteral("## You\n\nHello there")));

    // Cancelled: nothing is written.
    answerPanel(QStringLiteral("savePanel"), [](QFileDialog *panel) { panel->reject(); });
    QFile::remove(written.fileName());
    shell.action(QStringLiteral("exportSession"))->trigger();
    QVERIFY(!QFile::exists(written.fileName()));

    // Open Project Folder…: the chosen folder becomes the session's project.
    const QString project = fixture.folder(QStringLiteral("project"));
    answerPanel(QStringLiteral("folderPanel"), [&](QFileDialog *panel) {
        QCOMPARE(panel->fileMode(), QFileDialog::Directory);
        // A folder panel answers with the folder it shows; naming the folder in
        // its line edit races the panel's own directory loading.
        panel->setDirectory(project);
        static_cast<QDialog *>(panel)->accept(); // as the panel's own button does
    });
    shell.action(QStringLiteral("openProjectFolder"))->trigger();
    QCOMPARE(model.sessionProjectURL(session.id), std::optional<QUrl>(QUrl::fromLocalFile(project)));

    // Once the window is gone, the view model asks no panel of it.
    delete shell.app.mainWindow();
    model.exportSelectedSession();
}

void TestMainWindow::redrawRequestsRepaintTheWindows()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    auto *probe = new PaintProbe;
    shell.content().setStage(probe);
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    QTRY_VERIFY(probe->paints > 0);
    int requests = 0;
    connect(&model, &AppViewModel::displayRefreshRequested, this, [&] { ++requests; });

    fixture.clock.advance(3000); // past the quiet start of the process
    const int before = probe->paints;
    model.refreshDisplayAfterResume();
    QCOMPARE(requests, 1);
    QTRY_VERIFY(probe->paints > before);

    // Shown again after being hidden: the window asks for a refresh.
    fixture.clock.advance(2000);
    shell.window().hide();
    QCoreApplication::processEvents();
    shell.window().show();
    QTRY_COMPARE(requests, 2);
}

void TestMainWindow::deletingASessionClosesItsSplitPane()
{
    SessionFixture fixture;
    const Conversation left = SessionFixture::session(QStringLiteral("Left"));
    const Conversation right = SessionFixture::session(QStringLiteral("Right"));
    fixture.writeSessions({left, right}, left.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    model.openSessionInSplit(right.id);
    QVERIFY(model.isSessionSplit());

    // A rename keeps the count and the split.
    model.conversations()->rename(right.id, QStringLiteral("Renamed"));
    QVERIFY(model.isSessionSplit());
    model.conversations()->deleteConversation(right.id);
    QVERIFY(!model.isSessionSplit());
    QCOMPARE(model.splitRightID(), std::nullopt);
}

void TestMainWindow::draftsSurviveReplacedPanes()
{
    SessionFixture fixture;
    const Conversation a = SessionFixture::session(QStringLiteral("A"));
    const Conversation b = SessionFixture::session(QStringLiteral("B"));
    const Conversation c = SessionFixture::session(QStringLiteral("C"));
    fixture.writeSessions({a, b, c}, a.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    // The composer of the shown pane of a session.
    const auto card = [&](const QUuid &id) -> ComposerInputCard * {
        for (ChatPaneView *pane : shell.window().findChildren<ChatPaneView *>()) {
            auto *bar = qobject_cast<ComposerBar *>(pane->composerBar());
            if (bar && pane->isVisible() && pane->paneSessionID() == id)
                return qobject_cast<ComposerInputCard *>(bar->inputCard());
        }
        return nullptr;
    };
    QVERIFY(card(a.id));
    card(a.id)->replaceDraft(QStringLiteral("draft for A"));

    // The split replaces the single pane: A's draft moves into A's pane.
    model.openSessionInSplit(b.id);
    QVERIFY(model.isSessionSplit());
    QCOMPARE(model.takeSessionComposer(a.id), QStringLiteral("draft for A"));
    QVERIFY(card(a.id) && card(b.id));
    QCOMPARE(card(a.id)->draft(), QStringLiteral("draft for A"));

    // Another session picked into the focused pane replaces it: B's draft is parked.
    card(b.id)->replaceDraft(QStringLiteral("draft for B"));
    model.selectSessionFromRail(c.id);
    QCOMPARE(model.splitRightID(), std::optional<QUuid>(c.id));
    QCOMPARE(model.takeSessionComposer(b.id), QStringLiteral("draft for B"));
    QVERIFY(card(c.id) && card(c.id)->draft().isEmpty());
    model.selectSessionFromRail(b.id);
    QCOMPARE(card(b.id)->draft(), QStringLiteral("draft for B"));
    QCOMPARE(card(a.id)->draft(), QStringLiteral("draft for A"));
}

void TestMainWindow::wakeOverTheBusRefreshesTheDisplay()
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        QSKIP("no dbus-daemon to make a private bus with");
    WakeWatcher wake({bus.connect(QStringLiteral("listener"))});
    QCOMPARE(wake.listeningOn(), 1);

    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture, &wake);
    // The window is up and active before the quiet start of the process ends,
    // so that only the bus can ask for a refresh below.
    QVERIFY(QTest::qWaitForWindowActive(&shell.window()));
    QCoreApplication::processEvents();
    int requests = 0;
    connect(&model, &AppViewModel::displayRefreshRequested, this, [&] { ++requests; });
    fixture.clock.advance(3000);

    // The login manager's stand-in on the same bus.
    QDBusConnection login = bus.connect(QStringLiteral("login"));
    QVERIFY(login.registerService(QLatin1String(WakeWatcher::kService)));
    const auto announce = [&](bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(WakeWatcher::kPath),
                                                         QLatin1String(WakeWatcher::kInterface),
                                                         QLatin1String(WakeWatcher::kSignal));
        signal << start;
        QVERIFY(login.send(signal));
    };

    announce(true); // going to sleep
    QTest::qWait(200);
    QCOMPARE(requests, 0);
    announce(false); // woke up
    QTRY_COMPARE(requests, 1);

    // The same signal from any other sender is not the login manager's.
    fixture.clock.advance(3000);
    QDBusConnection other = bus.connect(QStringLiteral("other"));
    QDBusMessage forged = QDBusMessage::createSignal(QLatin1String(WakeWatcher::kPath),
                                                     QLatin1String(WakeWatcher::kInterface),
                                                     QLatin1String(WakeWatcher::kSignal));
    forged << false;
    QVERIFY(other.send(forged));
    QTest::qWait(200);
    QCOMPARE(requests, 1);
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
