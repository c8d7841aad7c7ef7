#include "release/AppUpdateChecker.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "platform/UserDefaults.h"
#include "service/ServiceEndpoints.h"
#include "settings/Changelog.h"
#include "support/ManifestStandIn.h"
#include "support/StandInServer.h"
#include "support/TempHome.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <qcoro/qcorotask.h>

using Status = AppUpdateChecker::Status;

namespace {

// Must be https: the checker refuses to open other schemes, and many rows expect this address as
// the fallback when the manifest gives no usable one.
const QUrl kDownloadPage(QStringLiteral("https://maker.test/"));

// A short, comparable form of a status for the tables below.
QString describe(const Status &s)
{
    switch (s.kind) {
    case Status::Kind::Idle:
        return QStringLiteral("idle");
    case Status::Kind::Checking:
        return QStringLiteral("checking");
    // The current text already carries the build in brackets, as in "1.4.2 (57)", so nothing is
    // added here.
    case Status::Kind::UpToDate:
        return QStringLiteral("upToDate ") + s.current;
    case Status::Kind::Available:
        // One arg call with three values fills the places in a single pass. Chained calls would
        // scan the inserted address again and could take a percent sequence in it for a place to
        // fill. Absent notes add nothing, not even empty brackets.
        return QStringLiteral("available %1 %2%3")
            .arg(s.latest, s.downloadURL.toString(), s.notes ? QStringLiteral(" [") + *s.notes + QLatin1Char(']') : QString());
    case Status::Kind::Failed:
        return QStringLiteral("failed: ") + s.error;
    }
    // Reached only by a value outside the listed kinds; the null string matches no expected text,
    // so such a status fails its row.
    return {};
}

// A checker wired to a stand-in manifest, its own preferences file, a manual
// clock and an opener that records what it was asked to open.
struct Rig
{
    // The defaults describe the running app as 1.4.2 (57), which most expectations build on. The
    // preferences path comes from home, so home has to be declared, and thus constructed, before
    // defaults.
    explicit Rig(const QString &manifestBase, QString version = QStringLiteral("1.4.2"),
                 QString build = QStringLiteral("57"), const QUrl &downloadPage = kDownloadPage)
        : defaults(home.file(QStringLiteral("defaults.json")))
    {
        AppUpdateChecker::Setup setup;
        setup.version = std::move(version);
        setup.buildText = std::move(build);
        setup.manifestURL = QUrl(manifestBase + ManifestStandIn::kPath);
        setup.downloadPageURL = downloadPage;
        setup.clock = &clock;
        setup.defaults = &defaults;
        setup.network = &network;
        // The closure and the pointers set above refer to members of this Rig, so the Rig has to
        // stay at the address where it was built. Returning true reports that the page was opened.
        setup.opener = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        checker = std::make_unique<AppUpdateChecker>(std::move(setup));
    }

    // Blocks in an event loop until the coroutine is done, so the status is final when this
    // returns. The argument true marks the check as asked for by the user.
    void userCheck() { QCoro::waitFor(checker->check(true)); }
    // Also waits for the end, but may finish without any request when the stored date is less than
    // a day old.
    void launchCheck() { QCoro::waitFor(checker->checkOnLaunchIfNeeded()); }

    TempHome home;
    ManualClock clock;
    UserDefaults defaults;
    QNetworkAccessManager network;
    // Addresses in the order in which the opener received them; stays empty as long as nothing
    // asks for a page.
    QList<QUrl> opened;
    // Declared last so that it is destroyed first, while the clock, preferences and network it was
    // given pointers to still exist.
    std::unique_ptr<AppUpdateChecker> checker;
};

} // namespace

// Qt Test runs the private slots in order of declaration and calls a slot once for each row of the
// _data slot that shares its name. Tests that need a server or a Rig build their own, so no
// request count or stored date passes from one row to the next.
class TestUpdateCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void versionOrder_data();
    void versionOrder();
    void runningBuildNumber_data();
    void runningBuildNumber();
    void decisionTable_data();
    void decisionTable();
    void verdictTellsWhatTheCheckFound_data();
    void verdictTellsWhatTheCheckFound();
    void userCheckSendsItsAgentAndNeverTouchesTheDailyDate();
    void launchCheckAtMostOnceADay();
    void launchFailureWaitsADay();
    void storedDateThatIsNoDateCountsAsNone();
    void onlyHttpsAddressesAreOpened();
    void endpointsFollowTheUpdateBase();
};

void TestUpdateCheck::versionOrder_data()
{
    // The third column says whether a is strictly newer than b, so equal versions expect false.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("newer");
    QTest::newRow("greater minor") << "1.5.0" << "1.4.2" << true;
    QTest::newRow("numbers not text") << "1.4.10" << "1.4.9" << true;
    // Missing pieces count as zero: 1.4.2 is compared as 1.4.2.0.
    QTest::newRow("trailing zero is equal") << "1.4.2" << "1.4.2.0" << false;
    QTest::newRow("equal") << "1.4.2" << "1.4.2" << false;
    QTest::newRow("older") << "1.4.1" << "1.4.2" << false;
    // Splitting at dots gives "2" and "0-beta"; the second is no number and goes, leaving 2
    // against 1.9.
    QTest::newRow("beta piece dropped") << "2.0-beta" << "1.9" << true;
    // Without "x" the version reads 1.5, which beats 1.4. Were the piece counted as zero instead,
    // 1.0.5 would lose.
    QTest::newRow("dropped piece moves later ones up") << "1.x.5" << "1.4" << true;
    QTest::newRow("empty pieces dropped") << "1..5" << "1.4" << true;
    QTest::newRow("signed piece") << "+2" << "1.9" << true;
    // No piece survives on the left, and an empty version equals 0, so it is not newer.
    QTest::newRow("nothing numeric") << "beta" << "0" << false;
}

void TestUpdateCheck::versionOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, newer);
    QCOMPARE(AppUpdateChecker::isVersion(a, b), newer);
}

void TestUpdateCheck::runningBuildNumber_data()
{
    // Text that is not wholly a decimal integer in range gives build 0, not an error.
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("build");
    QTest::newRow("plain") << "57" << qint64(57);
    QTest::newRow("signed") << "+57" << qint64(57);
    QTest::newRow("dotted is no integer") << "1.2.3" << qint64(0);
    QTest::newRow("spaces are no integer") << " 57" << qint64(0);
    // Guards against a pattern whose end anchor also matches just before a final line feed, which
    // would let this text through as 2.
    QTest::newRow("a final line feed is no digit") << "2\n" << qint64(0);
    // The second character is a Unicode decimal digit outside ASCII, so a general "is digit" test
    // would accept it.
    QTest::newRow("other digits are no digits") << QStringLiteral("5\u0667") << qint64(0);
    // Twenty nines exceed the largest qint64, 9223372036854775807, so the number is dropped rather
    // than wrapped or capped.
    QTest::newRow("overflow") << "99999999999999999999" << qint64(0);
}

void TestUpdateCheck::runningBuildNumber()
{
    QFETCH(QString, text);
    QFETCH(qint64, build);
    // Supplies only an address; the build number is read without running a check, so nothing needs
    // to be served.
    StandInServer server;
    Rig rig(server.baseUrl(), QStringLiteral("1.0"), text);
    QCOMPARE(rig.checker->currentBuild(), build);
}

void TestUpdateCheck::decisionTable_data()
{
    // 0 is no HTTP status here: it tells the test to shut the server down before checking.
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("runningBuild");
    QTest::addColumn<QString>("user");   // status after the user check
    QTest::addColumn<QString>("launch"); // status after the launch check

    using ManifestStandIn::manifest;
    const QString page = kDownloadPage.toString();
    const QString current = QStringLiteral("upToDate 1.4.2 (57)");
    const QString badFormat = QStringLiteral("failed: The data couldn’t be read because it isn’t in the correct format.");
    const QString dl = QStringLiteral("https://maker.test/PellumbraMac-1.5.0.AppImage");

    QTest::newRow("newer build and version")
        << 200 << manifest("1.5.0", 60, QStringLiteral("Faster."), dl) << "57"
        << "available 1.5.0 " + dl + " [Faster.]" << "available 1.5.0 " + dl + " [Faster.]";
    QTest::newRow("same") << 200 << manifest("1.4.2", 57) << "57" << current << current;
    // Builds decide before versions: 50 is below 57, so the higher version 1.5.0 is not offered.
    QTest::newRow("older build") << 200 << manifest("1.5.0", 50) << "57" << current << current;
    // With builds equal at 57 the versions decide, and by number: 10 is greater than 2 in the last
    // piece.
    QTest::newRow("equal builds, numeric version")
        << 200 << manifest("1.4.10", 57) << "57" << "available 1.4.10 " + page << "available 1.4.10 " + page;
    // The two checks part here. The user check falls back to versions, and 1.5.0 beats 1.4.2; the
    // launch check takes the missing build as 0, which is below 57.
    QTest::newRow("no build: user compares versions, launch counts 0")
        << 200 << manifest("1.5.0") << "57" << "available 1.5.0 " + page << current;
    // The mirror case: "1.2.3" makes the running build 0. The user check compares versions, and
    // 1.4.0 is older than 1.4.2, while the launch check compares builds and finds 5 above 0.
    QTest::newRow("running build not an integer")
        << 200 << manifest("1.4.0", 5) << "1.2.3" << "upToDate 1.4.2 (0)" << "available 1.4.0 " + page;
    QTest::newRow("empty url: download page") << 200 << manifest("1.5.0", 60, {}, QString()) << "57"
                                              << "available 1.5.0 " + page << "available 1.5.0 " + page;
    // An address that is not https does not spoil the manifest: the update is still offered, with
    // the maker's page in its place.
    QTest::newRow("http url: download page")
        << 200 << manifest("1.5.0", 60, {}, QStringLiteral("http://maker.test/x.AppImage")) << "57"
        << "available 1.5.0 " + page << "available 1.5.0 " + page;
    QTest::newRow("file url: download page")
        << 200 << manifest("1.5.0", 60, {}, QStringLiteral("file:///usr/bin/env")) << "57"
        << "available 1.5.0 " + page << "available 1.5.0 " + page;
    // A null build acts like a missing one, so the results part as in the row without a build; the
    // unknown key "extra" is ignored.
    QTest::newRow("null optional keys are absent")
        << 200 << QByteArray(R"({"version":"1.5.0","build":null,"notes":null,"url":null,"extra":[1]})") << "57"
        << "available 1.5.0 " + page << current;
    // From here on the checks fail: the user check shows the reason, the launch check ends as
    // idle. A present key of the wrong type rejects the whole manifest, even an optional one such
    // as url.
    QTest::newRow("malformed: not json") << 200 << QByteArray("<html>") << "57" << badFormat << "idle";
    QTest::newRow("malformed: build is text")
        << 200 << QByteArray(R"({"version":"1.5.0","build":"60"})") << "57" << badFormat << "idle";
    QTest::newRow("malformed: build not integral")
        << 200 << QByteArray(R"({"version":"1.5.0","build":60.5})") << "57" << badFormat << "idle";
    QTest::newRow("malformed: version null")
        << 200 << QByteArray(R"({"version":null,"build":60})") << "57" << badFormat << "idle";
    QTest::newRow("malformed: url not text")
        << 200 << QByteArray(R"({"version":"1.5.0","url":7})") << "57" << badFormat << "idle";
    // The body is a valid newer manifest, which shows that the status code alone is enough to
    // reject the answer.
    QTest::newRow("not found") << 404 << manifest("1.5.0", 60) << "57"
                               << "failed: The server gave a bad response (HTTP 404)." << "idle";
    QTest::newRow("server error") << 503 << QByteArray() << "57"
                                  << "failed: The server gave a bad response (HTTP 503)." << "idle";
    // The text after the prefix comes from the network layer and can vary, hence the star, which
    // the test reads as "some more text".
    QTest::newRow("unreachable") << 0 << QByteArray() << "57" << "failed: *" << "idle";
}

void TestUpdateCheck::decisionTable()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(QString, runningBuild);
    QFETCH(QString, user);
    QFETCH(QString, launch);

    auto server = std::make_unique<StandInServer>();
    // Taken before the server may be destroyed, so that the unreachable row still has a real
    // address to ask.
    const QString base = server->baseUrl();
    if (httpStatus == 0)
        server.reset(); // nothing listens on the port any more
    else
        ManifestStandIn::serve(*server, body, httpStatus);

    // A final star stands for at least two characters. For "failed: *" the actual text must start
    // with "failed: " and be longer than those nine characters, so an error without any words
    // fails the row.
    const auto matches = [](const QString &actual, const QString &expected) {
        return expected.endsWith(QLatin1Char('*')) ? actual.startsWith(expected.chopped(1)) && actual.size() > expected.size()
                                                   : actual == expected;
    };

    // Each kind of check gets its own Rig, so the status and dates of the first cannot influence
    // the second; only the server is shared.
    Rig userRig(base, QStringLiteral("1.4.2"), runningBuild);
    // Has to be connected before the check runs, or the change to checking would be missed.
    QSignalSpy userSpy(userRig.checker.get(), &AppUpdateChecker::statusChanged);
    userRig.userCheck();
    const QString userActual = describe(userRig.checker->status());
    QVERIFY2(matches(userActual, user), qPrintable(userActual));
    QCOMPARE(userSpy.count(), 2); // checking, then the result
    // Holds for the failing rows too: a user check sets this time whatever its outcome, unlike the
    // launch check below.
    QCOMPARE(userRig.checker->lastCheckedAt(), std::optional<QDateTime>(userRig.clock.now()));

    Rig launchRig(base, QStringLiteral("1.4.2"), runningBuild);
    launchRig.launchCheck();
    const QString launchActual = describe(launchRig.checker->status());
    QVERIFY2(matches(launchActual, launch), qPrintable(launchActual));
    // Every launch attempt is recorded, so it is not repeated within the day;
    // only a read manifest counts as a finished check.
    QCOMPARE(launchRig.defaults.string(AppUpdateChecker::kLastAutoCheckKey),
             std::optional<QString>(Encoding::isoDate(launchRig.clock.now())));
    QCOMPARE(launchRig.checker->lastCheckedAt().has_value(), launch != QLatin1String("idle"));

    // No server is left in the unreachable row. Otherwise one request comes from each Rig, with
    // the user check's first, and that one must ask caches for a fresh copy.
    if (server) {
        const QList<StandInRequest> requests = server->requests(ManifestStandIn::kPath);
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests.at(0).header("cache-control").contains("no-cache"));
    }
}

void TestUpdateCheck::verdictTellsWhatTheCheckFound_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("downloadPage");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("page"); // the page the verdict offers; empty: none

    using ManifestStandIn::manifest;
    const QString page = kDownloadPage.toString();
    const QString dl = QStringLiteral("https://maker.test/PellumbraMac-1.5.0.AppImage");
    const QString newer = QStringLiteral("Version 1.5.0 is available.");
    QTest::newRow("up to date: the version, brackets once")
        << 200 << manifest("1.4.2", 57) << page << "Pellumbra Mac is up to date."
        << "You are on 1.4.2 (57), the newest version." << QString();
    // The notes end in a line feed that the expected message lacks: they are trimmed before they
    // are joined on after a blank line.
    QTest::newRow("newer, with notes and its own page")
        << 200 << manifest("1.5.0", 60, QStringLiteral("Faster.\n"), dl) << page << newer
        << "You are on 1.4.2 (57).\n\nFaster." << dl;
    // Notes of spaces alone trim to nothing, and then the blank line that would introduce them is
    // left out as well.
    QTest::newRow("newer, blank notes: the maker's page")
        << 200 << manifest("1.5.0", 60, QStringLiteral("  ")) << page << newer << "You are on 1.4.2 (57)." << page;
    // The manifest names no page, so the http download page is the one in question. The message
    // names it, but the verdict's page stays empty, so there is nothing to open.
    QTest::newRow("newer, page not https: named, not offered")
        << 200 << manifest("1.5.0", 60) << "http://maker.test/" << newer
        << "You are on 1.4.2 (57).\n\nIts download page is not offered: http://maker.test/ is not a secure (https) "
           "address."
        << QString();
    QTest::newRow("failed: what failed, and what to do")
        << 404 << QByteArray() << page << "Could not check for updates."
        << "The server gave a bad response (HTTP 404).\n\nThe update server could not answer right now. Try again "
           "later."
        << QString();
    // Here version is a number, not text. The server did answer, so the advice is to try later, as
    // for a 404, and not to check the connection.
    QTest::newRow("unreadable manifest: the server's fault")
        << 200 << QByteArray("{\"version\": 3}") << page << "Could not check for updates."
        << "The data couldn’t be read because it isn’t in the correct format.\n\nThe update server could not "
           "answer right now. Try again later."
        << QString();
    QTest::newRow("nothing answers: what failed, and to check the connection")
        << 0 << QByteArray() << page << "Could not check for updates."
        << "*\n\nCheck your internet connection and try again." << QString();
}

void TestUpdateCheck::verdictTellsWhatTheCheckFound()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(QString, downloadPage);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, page);

    auto server = std::make_unique<StandInServer>();
    const QString base = server->baseUrl();
    if (httpStatus == 0)
        server.reset(); // nothing listens on the port any more
    else
        ManifestStandIn::serve(*server, body, httpStatus);
    Rig rig(base, QStringLiteral("1.4.2"), QStringLiteral("57"), QUrl(downloadPage));
    QVERIFY(!rig.checker->verdict()); // nothing to tell before a check
    rig.userCheck();
    // An empty optional before the check and a filled one after it: failures give a verdict too,
    // not just found updates.
    const std::optional<AppUpdateChecker::Verdict> verdict = rig.checker->verdict();
    QVERIFY(verdict);
    QCOMPARE(verdict->title, title);
    // "*…": what failed is the system's own words; what follows is ours.
    if (message.startsWith(QLatin1Char('*')))
        QVERIFY2(verdict->message.endsWith(message.mid(1)) && verdict->message.size() > message.size(),
                 qPrintable(verdict->message));
    else
        QCOMPARE(verdict->message, message);
    // An empty column becomes an empty QUrl, which equals the page of a verdict that offers none.
    QCOMPARE(verdict->page, QUrl(page));
    // Telling the verdict opens nothing.
    QVERIFY(rig.opened.isEmpty());
}

void TestUpdateCheck::userCheckSendsItsAgentAndNeverTouchesTheDailyDate()
{
    StandInServer server;
    ManifestStandIn::serve(server, ManifestStandIn::manifest("1.4.2", 57));
    Rig rig(server.baseUrl());
    rig.userCheck();
    // Runs after the user check on the same Rig and still sends its request, so a user check does
    // not use up the launch check's day.
    rig.launchCheck();
    const auto requests = server.requests(ManifestStandIn::kPath);
    QCOMPARE(requests.size(), 2);
    // The user check names the app and version; the launch check's request must not carry that
    // prefix. The indexes rely on the order of the two calls above.
    QCOMPARE(requests.at(0).header("user-agent"), QByteArray("PellumbraMac/1.4.2"));
    QVERIFY(!requests.at(1).header("user-agent").startsWith("PellumbraMac/"));

    // Only the launch check wrote the daily date.
    rig.defaults.remove(AppUpdateChecker::kLastAutoCheckKey);
    // The date was removed first because the launch check had just written it; only from an absent
    // key can the test see that a user check leaves it alone.
    rig.userCheck();
    QVERIFY(!rig.defaults.contains(AppUpdateChecker::kLastAutoCheckKey));
}

void TestUpdateCheck::launchCheckAtMostOnceADay()
{
    StandInServer server;
    ManifestStandIn::serve(server, ManifestStandIn::manifest("1.4.2", 57));
    Rig rig(server.baseUrl());
    const auto count = [&] { return server.requestCount(ManifestStandIn::kPath); };

    rig.launchCheck();
    QCOMPARE(count(), 1);
    QCOMPARE(describe(rig.checker->status()), QStringLiteral("upToDate 1.4.2 (57)"));

    // Times are in milliseconds. After 23 hours the check is held back; one more hour makes
    // exactly 24, and that already counts as a day.
    rig.clock.advance(23 * 3600 * 1000LL);
    rig.launchCheck();
    QCOMPARE(count(), 1);

    rig.clock.advance(3600 * 1000LL);
    rig.launchCheck();
    QCOMPARE(count(), 2);

    // The date survives a restart: a new checker over the same preferences waits too.
    UserDefaults reread(rig.defaults.filePath());
    QVERIFY(reread.string(AppUpdateChecker::kLastAutoCheckKey).has_value());

    // A stored date in the future (the clock was set back) holds checks off
    // until a day after that date.
    rig.defaults.set(AppUpdateChecker::kLastAutoCheckKey, Encoding::isoDate(rig.clock.now().addDays(2)));
    // The clock now stands exactly at the stored date, so no time has passed since it and the
    // count stays at 2. One further day makes the check due.
    rig.clock.advance(2 * 86400 * 1000LL);
    rig.launchCheck();
    QCOMPARE(count(), 2);
    rig.clock.advance(86400 * 1000LL);
    rig.launchCheck();
    QCOMPARE(count(), 3);
}

void TestUpdateCheck::launchFailureWaitsADay()
{
    StandInServer server;
    ManifestStandIn::serve(server, QByteArray(), 404);
    Rig rig(server.baseUrl());
    rig.launchCheck();
    QCOMPARE(rig.checker->status(), Status::idle());
    // One second short of a day: the failed attempt counts like a successful one. The 1000 ms
    // added later complete the 86400 seconds.
    rig.clock.advance(86399 * 1000LL);
    rig.launchCheck();
    QCOMPARE(server.requestCount(ManifestStandIn::kPath), 1);

    // Once the manifest is back, the next day's check reports it.
    ManifestStandIn::serve(server, ManifestStandIn::manifest("1.5.0", 60));
    rig.clock.advance(1000);
    rig.launchCheck();
    QCOMPARE(server.requestCount(ManifestStandIn::kPath), 2);
    // Build 60 is above 57, and the manifest has no address of its own, so the maker's page is
    // reported.
    QCOMPARE(describe(rig.checker->status()), QStringLiteral("available 1.5.0 https://maker.test/"));
}

void TestUpdateCheck::storedDateThatIsNoDateCountsAsNone()
{
    StandInServer server;
    ManifestStandIn::serve(server, ManifestStandIn::manifest("1.4.2", 57));
    Rig rig(server.baseUrl());
    // The clock stands still in this test, so a request goes out only if the stored value is
    // thrown away.
    rig.defaults.set(AppUpdateChecker::kLastAutoCheckKey, QStringLiteral("yesterday"));
    rig.launchCheck();
    QCOMPARE(server.requestCount(ManifestStandIn::kPath), 1);
    // Replaces the date the first launch check just wrote, which would have held the second one
    // back. A number is tried as well, since the preference may hold a value that is not text.
    rig.defaults.set(AppUpdateChecker::kLastAutoCheckKey, 12345.0);
    rig.launchCheck();
    QCOMPARE(server.requestCount(ManifestStandIn::kPath), 2);
}

void TestUpdateCheck::onlyHttpsAddressesAreOpened()
{
    StandInServer server;
    const QString dl = QStringLiteral("https://maker.test/get");
    ManifestStandIn::serve(server, ManifestStandIn::manifest("1.5.0", 60, {}, dl));
    Rig rig(server.baseUrl());

    // Nothing found yet: the maker's page.
    QVERIFY(rig.checker->openDownloadPage());
    rig.userCheck();
    QVERIFY(rig.checker->openDownloadPage());
    QCOMPARE(rig.opened, (QList<QUrl>{kDownloadPage, QUrl(dl)}));

    // A download page that is not https (a local stand-in, say) is never opened.
    AppUpdateChecker::Setup setup;
    setup.manifestURL = QUrl(server.baseUrl() + ManifestStandIn::kPath);
    setup.downloadPageURL = QUrl(server.baseUrl() + QStringLiteral("/"));
    setup.defaults = &rig.defaults;
    bool called = false;
    // Assigns and returns true in one expression: had the opener been called, it would have
    // reported success and left a mark.
    setup.opener = [&](const QUrl &) { return called = true; };
    AppUpdateChecker plain(std::move(setup));
    QVERIFY(!plain.openDownloadPage());
    QVERIFY(!called);
    // The user is told why, and it is not the browser's doing.
    QCOMPARE(plain.pageNotOpenedText(), QStringLiteral("The download page was not opened: %1/ is not a secure (https) "
                                                       "address.")
                                            .arg(server.baseUrl()));
    // An https page no browser took: the address to copy.
    Rig refused(server.baseUrl());
    QCOMPARE(refused.checker->pageNotOpenedText(),
             QStringLiteral("No web browser opened the page: %1 (copy the address into a browser).")
                 .arg(kDownloadPage.toString()));
}

void TestUpdateCheck::endpointsFollowTheUpdateBase()
{
    // The base ends in a slash here, and the manifest address must not get a second one. The
    // endpoints read the variable at each call, so the change takes effect at once.
    qputenv("PELLUMBRA_UPDATE_BASE", "http://127.0.0.1:9/");
    QCOMPARE(ServiceEndpoints::updateManifest(), QUrl(QStringLiteral("http://127.0.0.1:9/latest.json")));
    QCOMPARE(ServiceEndpoints::downloadPage(), QUrl(QStringLiteral("http://127.0.0.1:9/")));
    qunsetenv("PELLUMBRA_UPDATE_BASE");
    QCOMPARE(ServiceEndpoints::updateManifest(), QUrl(QStringLiteral("https://pellumbra.app/latest.json")));
    QCOMPARE(ServiceEndpoints::downloadPage(), QUrl(QStringLiteral("https://pellumbra.app/")));
    // Built without a Setup, so it takes its address, version and build from the program's own
    // defaults. It has to come after the variable is unset to see the public address.
    AppUpdateChecker checker;
    QCOMPARE(checker.manifestURL(), ServiceEndpoints::updateManifest());
    // The running build is the one this program was built as.
    QCOMPARE(checker.currentVersion(), QStringLiteral(PROJECT_VERSION_TEXT));
    // The value call throws if the build macro is not a plain integer, so a bad build number
    // cannot pass as 0.
    QCOMPARE(checker.currentBuild(), AppUpdateChecker::decimalInteger(QStringLiteral(BUILD_NUMBER_TEXT)).value());
    // ... and the newest release of the change log the Log tab lists.
    const QList<ChangelogEntry> releases = Changelog::parse(Changelog::load(QStringLiteral(CHANGELOG_FILE)));
    QVERIFY(!releases.isEmpty());
    // The first entry of the change log must be the release being built, in the form "version
    // (build)"; raising one without the other fails here.
    QCOMPARE(releases.first().title,
             QStringLiteral("%1 (%2)").arg(checker.currentVersion()).arg(checker.currentBuild()));
    // ... and the program says the same when asked.
    QProcess program;
    program.start(QStringLiteral(PELLUMBRA_APP_PATH), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(mirl::test::patient(10000)));
    QCOMPARE(program.exitCode(), 0);
    // Compares the whole output, final line feed included, so any additional line on standard
    // output fails the test.
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()),
             QStringLiteral("Pellumbra Mac %1\n").arg(releases.first().title));
}

// Creates a QCoreApplication, which gives the network code and the waits their event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
