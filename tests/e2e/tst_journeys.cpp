// The app end to end, the way a user meets it: each test is one journey
// through the real binary under a private X display, driven with the
// keyboard and the mouse, checked on screen, on disk and at the service.
#include "AppUnderTest.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Verifies a step of the journey; on failure reports what the app showed.
#define STEP(app, expression)                                                                                         \
    do {                                                                                                               \
        if (!(expression))                                                                                             \
            QFAIL(qPrintable(QStringLiteral("%1\n%2").arg(QStringLiteral(#expression), (app).error())));             \
    } while (false)

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// Every file under `folder` whose bytes contain `needle`.
QStringList filesContaining(const QString &folder, const QByteArray &needle)
{
    QStringList hits;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readFile(path).contains(needle))
            hits.append(path);
    }
    return hits;
}

} // namespace

class tst_Journeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstLaunch();
};

// An empty home: the welcome sheet shows, finishing it stores the flag, and a
// device sign-in from Settings → Account reaches "signed in" against the
// service's OAuth endpoints, with the tokens kept off the disk.
void tst_Journeys::firstLaunch()
{
    AppUnderTest app(QStringLiteral("first-launch"), QStringLiteral("first-launch.json"));
    STEP(app, app.startWorld());
    STEP(app, app.launch());

    STEP(app, app.waitForElement(QStringLiteral("Welcome to Pellumbra Mac")));
    const QString settingsPath = app.dataDir() + QStringLiteral("/settings.json");
    QVERIFY2(!readJson(settingsPath).value(u"hasCompletedOnboarding").toBool(),
             "the first-launch flag is set before the sheet was finished");
    STEP(app, app.clickNamed(QStringLiteral("Let's build"), AccessibleTree::rolePushButton));
    STEP(app, AppUnderTest::waitUntil(
                  [&] { return readJson(settingsPath).value(u"hasCompletedOnboarding").toBool(); }, 5000)
                  || app.fail(QStringLiteral("settings.json never recorded the finished first launch")));
    STEP(app, AppUnderTest::waitUntil([&] { return !app.screen().findNamed(QStringLiteral("Let's build")); }, 5000)
                  || app.fail(QStringLiteral("the welcome sheet stayed")));

    STEP(app, app.focusWindow());
    STEP(app, app.key(QStringLiteral("ctrl+comma")));
    STEP(app, app.clickNamed(QStringLiteral("Sign in with Pellumbra"), AccessibleTree::rolePushButton));
    // The code to approve is shown, and the browser is sent to the service's page.
    STEP(app, app.waitForElement(
        [](const AccessibleTree::Element &element) { return element.name.contains(QStringLiteral("WXYZ-1234")); },
        QStringLiteral("the user code WXYZ-1234")));
    STEP(app, app.waitForElement(QStringLiteral("Signed in"), 0, 20000));
    STEP(app, app.waitForElement(
        [](const AccessibleTree::Element &element) {
            return element.name.startsWith(QStringLiteral("Signed in with Pellumbra as ada@example.test"));
        },
        QStringLiteral("the signed-in status")));

    const QList<QJsonObject> codes = app.requests(QStringLiteral("/oauth2/device/code"));
    QCOMPARE(codes.size(), 1);
    const QList<QJsonObject> polls = app.requests(QStringLiteral("/oauth2/token"));
    QCOMPARE(polls.size(), 2); // one "pending", then the tokens
    for (const QJsonObject &poll : polls)
        QVERIFY2(poll.value(u"body").toString().contains(QStringLiteral("device_code=device-code-1")),
                 qPrintable(poll.value(u"body").toString()));
    QVERIFY2(readFile(app.home() + QStringLiteral("/../opened.txt")).contains("https://auth.example.test/device"),
             "the browser was not sent to the sign-in page");
    // A real Secret Service answers here: no token lands in a file of the home.
    QCOMPARE(filesContaining(app.home(), "e2e-device-access-7Q2"), QStringList());
    QCOMPARE(filesContaining(app.home(), "e2e-device-refresh-7Q2"), QStringList());
    app.shot(QStringLiteral("end"));
}

QTEST_GUILESS_MAIN(tst_Journeys)
#include "tst_journeys.moc"
