#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "service/AuthError.h"
#include "service/OAuthRequest.h"
#include "service/OAuthSession.h"
#include "service/PellumbraAuth.h"
#include "service/SessionStorage.h"
#include "support/OAuthStandIn.h"
#include "support/StandInServer.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <sys/stat.h>

// Lets a StandInResponse travel inside a QVariant, which the data columns and QFETCH need.
Q_DECLARE_METATYPE(StandInResponse)

// Readable sessions in failure messages.
char *toString(const OAuthSession &session)
{
    // QCOMPARE finds this overload through the argument's type and frees the returned text with
    // delete[], so it has to come from QTest::toString and not from a literal.
    return QTest::toString(QString::fromUtf8(session.encode()));
}
// Needed beside the plain overload because many checks compare optionals; an absent session prints
// as "(none)" rather than as an empty text.
char *toString(const std::optional<OAuthSession> &session)
{
    return session ? toString(*session) : QTest::toString(QStringLiteral("(none)"));
}

namespace {

// Every loopback request costs real time; a busy machine needs patience.
constexpr int slowMs = 30000;

// The clock of each fixture begins here, so expected dates can be written as start plus a number
// of seconds and compared exactly.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC); // 2026-01-01T00:00:00Z

// A manual clock that remembers every wait it was asked for.
class RecordingClock : public ManualClock
{
public:
    RecordingClock() : ManualClock(start) {}
    // Notes the wait when it is asked for, before the base class deals with it, so a wait that is
    // later cancelled is on the list too. Milliseconds are cut to whole seconds: 5000 becomes 5,
    // 2500 would become 2.
    QCoro::Task<void> sleep(qint64 ms, CancelToken token) const override
    {
        sleeps.append(ms / 1000);
        return ManualClock::sleep(ms, std::move(token));
    }
    // Mutable because sleep() is const in the interface. It is not cleared between sign-ins, so a
    // test that compares the whole list must run just one.
    mutable QList<int> sleeps; // seconds
};

// A Secret Service that answers but refuses every write.
class RefusingSecretService : public SecretStore
{
public:
    // Reports "nothing stored" rather than an error, so a session can only come from one of the
    // files on disk.
    QCoro::Task<std::optional<QByteArray>> read(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<void> write(QString, QString, QByteArray) override
    {
        throw SecretStoreError(1, QStringLiteral("The collection is locked."));
        // Never reached, but it makes this function a coroutine. The exception is then kept in the
        // returned task and surfaces where the caller awaits it, as a failure of a real store
        // would.
        co_return;
    }
    QCoro::Task<bool> remove(QString, QString) override { co_return true; }
    // Claims to be the keyring, so the code under test meets a service that is present but will
    // not save, and not merely a missing one.
    bool isSecretService() const override { return true; }
};

// Permission bits of a file or folder, or -1 when it cannot be examined; -1 equals no real mode,
// so a missing file fails the comparison instead of passing by chance.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type and the set-id and sticky bits, so the result compares directly with
    // values such as 0600.
    return int(st.st_mode & 0777);
}

// A missing field and an empty one both give an empty string here, and of a repeated name only the
// first value is seen. Use formNames() to check which fields were really sent.
QString formValue(const StandInRequest &request, const QString &name)
{
    return request.form().queryItemValue(name, QUrl::FullyDecoded);
}

// Names are sorted so that tests do not depend on the order of the fields. Duplicates stay in the
// list, so a field sent twice makes an exact comparison fail.
QStringList formNames(const StandInRequest &request)
{
    QStringList names;
    for (const auto &item : request.form().queryItems(QUrl::FullyDecoded))
        names << item.first;
    names.sort();
    return names;
}

// Leaves email and userId unset. A refresh token of nullopt means there is none, while an empty
// string is a token that is present but blank; the code under test treats the two differently. The
// client id is deliberately unlike the public one, so a test can tell which of them a request
// carried.
OAuthSession makeSession(const QString &access, std::optional<QString> refresh, const QDateTime &expiresAt)
{
    OAuthSession session;
    session.accessToken = access;
    session.refreshToken = std::move(refresh);
    session.expiresAt = expiresAt;
    session.clientId = QStringLiteral("client-from-session");
    session.source = QStringLiteral("oauth");
    return session;
}

// Turns a task that may throw into one that always finishes normally, with either value or error
// set. Both are references, so they must outlive the coroutine; settle() keeps them on its stack
// while it waits. The task itself is taken by value and lives in the coroutine's frame.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T> &value, std::exception_ptr &error)
{
    try {
        // emplace() builds the result in place, so T needs neither a default constructor nor
        // assignment.
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}

// Separate overload for tasks without a result, because std::optional<void> does not exist.
QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

// Runs `task` to its end on a nested event loop and rethrows what it threw
// (waiting on a task that throws would otherwise never end).
template <typename T>
T settle(QCoro::Task<T> task)
{
    std::exception_ptr error;
    // The choice has to be made at compile time: the other branch declares a std::optional<T>,
    // which would not compile for void.
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(capture(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor(capture(std::move(task), value, error));
        if (error)
            std::rethrow_exception(error);
        // With no error, capture() has filled value, so the dereference is valid at this point.
        return std::move(*value);
    }
}

// Only the presence of the variable counts; set to an empty value it still turns on the rows that
// talk to a real keyring.
bool expectSecretService()
{
    return qEnvironmentVariableIsSet("MIRL_EXPECT_SECRET_SERVICE");
}

// A temporary home, the OAuth stand-in, a manual clock and the object under test.
struct Fixture
{
    TempHome home;
    StandInServer server;
    OAuthStandIn oauth{server};
    RecordingClock clock;
    // Default store of the object under test, and also the tests' own way to seed and inspect a
    // session. Its folder is the one the private fallback file lives in, so it shows the result
    // even when the object was given another store.
    FileSecretStore files{QDir(AppPaths::dataDir()).filePath(QStringLiteral("secrets"))};
    // Pages the object asked to have opened. They are only noted, so no browser starts during a
    // test.
    QList<QUrl> opened;
    QStringList statuses; // every status line shown, in order
    QStringList codes;    // every user code shown
    QList<QUrl> pages;    // every approval page shown
    // Replaced by each make(); a reference obtained from an earlier call must not be used after
    // that.
    std::unique_ptr<PellumbraAuth> auth;

    Fixture() { qputenv("PELLUMBRA_OAUTH_BASE", server.baseUrl().toUtf8()); }
    ~Fixture()
    {
        // The object goes first, while the server address, the clock and the file store it points
        // to are still there; its signal handler also writes into this fixture.
        auth.reset();
        qunsetenv("PELLUMBRA_OAUTH_BASE");
    }

    // Builds the object without starting it, so nothing is loaded or imported yet. Null selects
    // the private files. The environment holds plain pointers, so a store passed in stays the
    // caller's and has to live as long as the object is in use. The recorded lists are not cleared
    // when a second object is made.
    PellumbraAuth &make(SecretStore *store = nullptr)
    {
        PellumbraAuth::Environment environment;
        environment.secrets = store ? store : &files;
        environment.clock = &clock;
        environment.openUrl = [this](const QUrl &url) { opened.append(url); };
        auth = std::make_unique<PellumbraAuth>(environment);
        // Short-lived values such as the user code are gone again when a sign-in ends, so they are
        // collected at each change signal. The object is also the context of the connection, which
        // therefore ends with it.
        QObject::connect(auth.get(), &PellumbraAuth::changed, auth.get(), [this] {
            const QString status = auth->lastStatus().value_or(QString());
            // Several signals may arrive under one status, so only a change adds an entry: A, A,
            // B, A is kept as A, B, A. No status at all is recorded as an empty string.
            if (statuses.isEmpty() || statuses.last() != status)
                statuses.append(status);
            // Unlike the statuses, codes and pages are noted once over the whole life of the
            // fixture, however often they are shown again.
            if (const auto code = auth->signInUserCode(); code && !codes.contains(*code))
                codes.append(*code);
            if (const auto page = auth->signInVerificationURL(); page && !pages.contains(*page))
                pages.append(*page);
        });
        return *auth;
    }

    // A new object over the stored session, started.
    PellumbraAuth &started(SecretStore *store = nullptr)
    {
        // Calling this a second time plays a restart of the program: the files and defaults
        // remain, the object is new. The returned object has finished start(), so a restored
        // session or a failed import is already visible.
        PellumbraAuth &made = make(store);
        settle(made.start());
        return made;
    }

    // Writes the session under the same service and account names the object uses, without going
    // through SessionStorage. Call it before started(), which is when stored sessions are read.
    void store(const OAuthSession &session)
    {
        settle(files.write(SessionStorage::service(), SessionStorage::account(), session.encode()));
    }

    // Reads the private files only. Nothing stored and bytes that do not decode both come back as
    // nullopt.
    std::optional<OAuthSession> stored()
    {
        const auto bytes = settle(files.read(SessionStorage::service(), SessionStorage::account()));
        return bytes ? OAuthSession::decode(*bytes) : std::nullopt;
    }

    QString authFile() const { return home.file(QStringLiteral(".mirl/auth.json")); }

    // Runs a device sign-in to its end.
    void signIn()
    {
        // An object must have been made before. The QTRY macro keeps the event loop turning,
        // without which the sign-in could not make progress.
        auth->startDeviceSignIn();
        QTRY_VERIFY_WITH_TIMEOUT(!auth->isSigningIn(), slowMs);
    }
};

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data is not a
// test: it fills the table for the test of the same name, which then runs once per row, each time
// with a fresh Fixture or TempHome where it uses one.
class TestPellumbraAuth : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formBody_data();
    void formBody();

    void pollIntervals_data();
    void pollIntervals();
    void signInSucceeds_data();
    void signInSucceeds();
    void signInFails_data();
    void signInFails();
    void cancelAndRestart();

    void refreshMargin_data();
    void refreshMargin();
    void concurrentCallersShareOneRefresh();
    void refreshAnswer_data();
    void refreshAnswer();
    void refreshFails_data();
    void refreshFails();
    void tokenWithoutUsableSession();

    void storedForm_data();
    void storedForm();
    void decodeRules_data();
    void decodeRules();
    void moveFromOlderFile_data();
    void moveFromOlderFile();
    void unreadableSessionFileIsKeptAside_data();
    void unreadableSessionFileIsKeptAside();
    void refusedSecretServiceFallsBackToPrivateFile();

    void startUpSignOutAndImportOnDemand();
    void firstStartWithNothing();
    void unsavedSessionSaysSo();
    void importLogin_data();
    void importLogin();
};

// Form bodies ------------------------------------------------------------------

void TestPellumbraAuth::formBody_data()
{
    // The values streamed into a row must follow the columns in number, order and type. The
    // expected body covers only the first pair; the test itself appends a second one.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("body");
    // A blank becomes %20 and not a plus sign, while a colon stays as it is. The scope sent at
    // sign-in contains both.
    QTest::newRow("blank and colon") << "scope" << "a b:c" << QByteArray("scope=a%20b:c");
    // Unescaped, this value would read as the pair k=a followed by a second field named b.
    QTest::newRow("pair delimiters") << "k" << "a&b=c" << QByteArray("k=a%26b%3Dc");
    // Many form parsers turn a bare plus into a blank, so a token containing one would arrive
    // changed if it were not escaped.
    QTest::newRow("plus is no blank") << "k" << "a+b" << QByteArray("k=a%2Bb");
    QTest::newRow("name too") << "a b&" << "v" << QByteArray("a%20b%26=v");
    // Text is escaped byte by byte after conversion to UTF-8: é is the two bytes C3 A9 and so
    // becomes %C3%A9.
    QTest::newRow("utf-8, upper-case hex") << "k" << QStringLiteral("é/?#%") << QByteArray("k=%C3%A9%2F%3F%23%25");
    QTest::newRow("unreserved") << "k" << "A-z_0.9~" << QByteArray("k=A-z_0.9~");
}

void TestPellumbraAuth::formBody()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QByteArray, body);
    // The fixed second pair shows that pairs are joined with an ampersand and keep the order in
    // which they were given.
    QCOMPARE(OAuthRequest::formBody({{name, value}, {QStringLiteral("x"), QStringLiteral("1")}}), body + "&x=1");
    // What a form parser reads back is what was sent.
    StandInRequest request;
    // Filled in by hand, so the parsing is tried without a server.
    request.body = body;
    QCOMPARE(formValue(request, name), value);
}

// Device sign-in -------------------------------------------------------------------

void TestPellumbraAuth::pollIntervals_data()
{
    QTest::addColumn<QJsonObject>("device");
    QTest::addColumn<QStringList>("errors"); // the poll answers before the tokens
    // One entry longer than the errors, because a wait also comes before the last poll, the one
    // that receives the tokens.
    QTest::addColumn<QList<int>>("waits");   // seconds before each poll
    // The service asks for 1 s but 3 s is the least that is used. Two pending answers and the
    // tokens make three polls, hence three waits.
    QTest::newRow("interval 1 polls every 3 s")
        << QJsonObject{{"interval", 1}} << QStringList{"authorization_pending", "authorization_pending"}
        << QList<int>{3, 3, 3};
    QTest::newRow("no interval polls every 5 s")
        << QJsonObject{} << QStringList{"authorization_pending"} << QList<int>{5, 5};
    QTest::newRow("interval 10 polls every 10 s")
        << QJsonObject{{"interval", 10}} << QStringList{"authorization_pending"} << QList<int>{10, 10};
    // A string is not converted to a number. Had "1" been read as 1, the wait would be 3 s and not
    // the default 5 s.
    QTest::newRow("interval as text counts as absent")
        << QJsonObject{{"interval", "1"}} << QStringList{} << QList<int>{5};
    // Traced: wait 5, slow_down raises it to 10; wait 10, pending; wait 10, slow_down raises it to
    // 15; wait 15, pending; wait 15, tokens. A pending answer never lowers the interval again.
    QTest::newRow("slow_down adds 5 s for good")
        << QJsonObject{} << QStringList{"slow_down", "authorization_pending", "slow_down", "authorization_pending"}
        << QList<int>{5, 10, 10, 15, 15};
    // Only certain codes end a sign-in. The empty string stands for a 200 answer with an empty
    // object, which has no token and so counts as not yet approved.
    QTest::newRow("unknown codes and empty answers keep polling")
        << QJsonObject{} << QStringList{"invalid_grant", "", "server_error"} << QList<int>{5, 5, 5, 5};
}

void TestPellumbraAuth::pollIntervals()
{
    QFETCH(QJsonObject, device);
    QFETCH(QStringList, errors);
    QFETCH(QList<int>, waits);
    Fixture f;
    f.oauth.queueDeviceCodes({OAuthStandIn::deviceCodeAnswer(device)});
    QList<StandInResponse> polls;
    // Builds the queue in the order the polls will consume it, with the tokens last so that the
    // sign-in comes to an end.
    for (const QString &code : errors)
        polls << (code.isEmpty() ? StandInResponse::json(200, {}) : OAuthStandIn::error(code));
    polls << OAuthStandIn::tokens({{"access_token", "signed-in"}});
    f.oauth.queuePolls(polls);

    // start() is left out on purpose: it would try to restore or import a session, and this test
    // wants only the sign-in.
    f.make().startDeviceSignIn();
    QTRY_VERIFY_WITH_TIMEOUT(!f.auth->isSigningIn(), slowMs);
    QCOMPARE(f.auth->lastError(), std::nullopt);
    // Compares the exact sequence and not a total, so a wait in the wrong place is noticed. The
    // number of polls is checked as well, since each wait must lead to exactly one request.
    QCOMPARE(f.clock.sleeps, waits);
    QCOMPARE(f.oauth.polls().size(), waits.size());
    QCOMPARE(f.auth->session()->accessToken, QStringLiteral("signed-in"));
}

void TestPellumbraAuth::signInSucceeds_data()
{
    QTest::addColumn<StandInResponse>("device");
    QTest::addColumn<QJsonObject>("tokens");
    QTest::addColumn<QString>("opened");  // empty: nothing opened
    QTest::addColumn<QString>("page");    // the page shown while waiting
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("lifetime");
    // Here expires_in is a JSON number and therefore honoured; rows below leave it out or send it
    // as text to get the default.
    const QJsonObject full{{"access_token", "acc"}, {"refresh_token", "ref"}, {"expires_in", 3600},
                           {"email", "ada@example.com"}};
    // Both addresses are present in this answer, and the complete one is preferred for showing as
    // well as for opening.
    QTest::newRow("complete page wins, with address")
        << OAuthStandIn::deviceCodeAnswer({{"verification_uri_complete", "https://auth.example.test/device?c=1"}})
        << full << "https://auth.example.test/device?c=1" << "https://auth.example.test/device?c=1"
        << "Signed in with Pellumbra as ada@example.com." << 3600;
    // Without expires_in a session is taken to last 21600 s, six hours, and without an address the
    // status names nobody.
    QTest::newRow("plain page, no address, default lifetime")
        << OAuthStandIn::deviceCodeAnswer() << QJsonObject{{"access_token", "acc"}}
        << "https://auth.example.test/device" << "https://auth.example.test/device" << "Signed in with Pellumbra."
        << 21600;
    // A JSON null counts as no page. The sign-in still goes on, because the user code alone is
    // enough to wait for approval.
    QTest::newRow("no page opens nothing")
        << OAuthStandIn::deviceCodeAnswer({{"verification_uri", QJsonValue::Null}}) << full << "" << ""
        << "Signed in with Pellumbra as ada@example.com." << 3600;
    // The address comes from the service's answer, so only web addresses are passed on to be
    // opened. Anything else is still displayed, and the sign-in is not stopped by it.
    QTest::newRow("a page that is not http is shown but not opened")
        << OAuthStandIn::deviceCodeAnswer({{"verification_uri_complete", "file:///etc/passwd"}}) << full << ""
        << "file:///etc/passwd" << "Signed in with Pellumbra as ada@example.com." << 3600;
    // The device-code request accepts a 201, which a poll does not. An email that is present but
    // empty is not treated as missing, hence the odd "as ." in the status; expires_in as text is
    // ignored, which gives 21600 s.
    QTest::newRow("status 201 is accepted, empty address kept")
        << OAuthStandIn::deviceCodeAnswer({}, 201)
        << QJsonObject{{"access_token", "acc"}, {"email", ""}, {"expires_in", "3600"}}
        << "https://auth.example.test/device" << "https://auth.example.test/device" << "Signed in with Pellumbra as ."
        << 21600;
}

void TestPellumbraAuth::signInSucceeds()
{
    QFETCH(StandInResponse, device);
    QFETCH(QJsonObject, tokens);
    QFETCH(QString, opened);
    QFETCH(QString, page);
    QFETCH(QString, status);
    QFETCH(int, lifetime);
    Fixture f;
    f.oauth.queueDeviceCodes({device});
    // The pending answer makes sure there are two polls, so the code is on show during a real wait
    // and a repeated poll can be examined below.
    f.oauth.queuePolls({OAuthStandIn::pending(), OAuthStandIn::tokens(tokens)});
    // Set beforehand so that the check further down proves a successful sign-in clears it.
    UserDefaults::shared().set(PellumbraAuth::explicitSignOutKey(), true);
    PellumbraAuth &auth = f.make();

    // The code and page are shown while the user approves.
    auth.startDeviceSignIn();
    // Checked before the event loop has run again: the flag and the first status must be in place
    // as soon as the call returns, so that the window can react at once.
    QVERIFY(auth.isSigningIn());
    QCOMPARE(auth.lastStatus(), QStringLiteral("Starting Pellumbra sign-in…"));
    QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), slowMs);
    // Taken from the recorded changes, because the object itself has already dropped the code and
    // the page by now, as the checks below demand.
    QCOMPARE(f.codes, QStringList{OAuthStandIn::userCode()});
    QCOMPARE(f.pages, page.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(page)});
    QVERIFY(f.statuses.contains(QStringLiteral("Approve code WXYZ-1234 in your browser")));
    QCOMPARE(f.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});

    QCOMPARE(auth.lastStatus(), status);
    QCOMPARE(auth.lastError(), std::nullopt);
    QCOMPARE(auth.signInUserCode(), std::nullopt);
    QCOMPARE(auth.signInVerificationURL(), std::nullopt);
    // value() throws if there is no session, so the test ends here instead of reading an empty
    // optional.
    const OAuthSession session = auth.session().value();
    QCOMPARE(session.accessToken, QStringLiteral("acc"));
    QCOMPARE(session.refreshToken, tokens.contains("refresh_token") ? std::optional<QString>("ref") : std::nullopt);
    // The lifetime counts from the arrival of the tokens and not from the beginning of the
    // sign-in. Two waits of 5 s have moved the clock to start + 10, so 3600 s of life end at start
    // + 3610.
    QCOMPARE(session.expiresAt, f.clock.now().addSecs(lifetime));
    QCOMPARE(session.clientId, PellumbraAuth::publicClientId());
    QCOMPARE(session.source, QStringLiteral("oauth"));
    // Compares the complete session, so a field that lives only in memory and is lost on saving
    // shows up here.
    QCOMPARE(f.stored(), session);
    QVERIFY(!UserDefaults::shared().contains(PellumbraAuth::explicitSignOutKey()));

    // The requests carry exactly the form the service expects.
    const StandInRequest code = f.oauth.deviceCodeRequests().value(0);
    // value(0) gives an empty request if none was received, and the comparisons then fail without
    // an out-of-range access.
    QCOMPARE(code.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    // The client identifies itself by client_id in the form alone; no Authorization header may go
    // along.
    QCOMPARE(code.header("authorization"), QByteArray());
    QCOMPARE(formNames(code), (QStringList{"client_id", "scope"}));
    QCOMPARE(formValue(code, "client_id"), PellumbraAuth::publicClientId());
    // Looks at the raw body on purpose. Reading the field through formValue() would decode it and
    // hide whether blanks went out as %20 and colons unescaped.
    QVERIFY(code.body.contains("scope=openid%20profile%20email%20offline_access%20mirl-cli:access%20api:access"));
    // The second poll, to show that repeated polls still carry the full form.
    const StandInRequest poll = f.oauth.polls().value(1);
    QCOMPARE(poll.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(formNames(poll), (QStringList{"client_id", "device_code", "grant_type"}));
    QCOMPARE(formValue(poll, "grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"));
    QCOMPARE(formValue(poll, "device_code"), OAuthStandIn::deviceCode());
    QCOMPARE(formValue(poll, "client_id"), PellumbraAuth::publicClientId());
}

void TestPellumbraAuth::signInFails_data()
{
    QTest::addColumn<StandInResponse>("device");
    QTest::addColumn<StandInResponse>("lastPoll"); // after two pending answers; then pending forever
    QTest::addColumn<QString>("error");            // empty: any text (the network's own)
    // The clock moves only through the waits of the sign-in, so this is the sum of those waits.
    QTest::addColumn<int>("elapsed");              // seconds from the device code to the end
    QTest::addColumn<bool>("codeShown");           // the user code stays visible
    const StandInResponse pending = OAuthStandIn::pending();
    // Two pending answers and then the refusal make three polls 5 s apart, so the sign-in ends at
    // 15 s. An explicit refusal ends it at once instead of running on to the deadline.
    QTest::newRow("refused") << OAuthStandIn::deviceCodeAnswer() << OAuthStandIn::denied()
                             << "Sign-in denied (access_denied)." << 15 << true;
    QTest::newRow("expired at the service") << OAuthStandIn::deviceCodeAnswer() << OAuthStandIn::expired()
                                            << "Sign-in denied (expired_token)." << 15 << true;
    // The long interval keeps the row short: six waits of 300 s reach 1800 s, where the default 5
    // s would need 360.
    QTest::newRow("no expires_in: 1800 s deadline")
        << OAuthStandIn::deviceCodeAnswer({{"interval", 300}}) << pending
        << "Sign-in timed out. Try again and approve in the browser." << 1800 << true;
    // slow_down would raise the wait from 5 to 10 s, but the deadline is already reached. The
    // sign-in has to end at 15 s and not sleep on to 25.
    QTest::newRow("slow_down at the deadline")
        << OAuthStandIn::deviceCodeAnswer({{"expires_in", 15}}) << OAuthStandIn::slowDown()
        << "Sign-in timed out. Try again and approve in the browser." << 15 << true;
    // As an answer to a poll this code is not final. Polling goes on with pending answers until
    // the 30 s are over, and the user sees the timeout and not the code.
    QTest::newRow("another error code waits for the deadline")
        << OAuthStandIn::deviceCodeAnswer({{"expires_in", 30}}) << OAuthStandIn::error("invalid_grant")
        << "Sign-in timed out. Try again and approve in the browser." << 30 << true;
    // A poll counts as successful with status 200 only, so the token in this 201 answer must not
    // be taken.
    QTest::newRow("tokens with another status wait for the deadline")
        << OAuthStandIn::deviceCodeAnswer({{"expires_in", 30}})
        << StandInResponse::json(201, {{"access_token", "not-yet"}})
        << "Sign-in timed out. Try again and approve in the browser." << 30 << true;
    // The body of a refused request becomes part of the message. No poll follows, so no time
    // passes and no code is ever shown.
    QTest::newRow("device code refused") << StandInResponse::text(400, "no such client") << pending
                                         << "Device code failed: no such client" << 0 << false;
    // A required field that is null is treated like one that is missing. The next row gives the
    // same message for JSON that is valid but not an object.
    QTest::newRow("device code without user code")
        << OAuthStandIn::deviceCodeAnswer({{"user_code", QJsonValue::Null}}) << pending
        << "Unexpected response from Qelvon auth." << 0 << false;
    QTest::newRow("device code is a list") << StandInResponse::text(200, "[1]") << pending
                                           << "Unexpected response from Qelvon auth." << 0 << false;
    // Here the text is the JSON parser's own, unlike the two rows above, where parsing succeeds
    // and the content is unsuitable.
    QTest::newRow("device code not JSON") << StandInResponse::text(200, "<html>") << pending << "illegal value" << 0
                                          << false;
    QTest::newRow("connection dropped") << StandInResponse::drop() << pending << "" << 0 << false;
}

void TestPellumbraAuth::signInFails()
{
    QFETCH(StandInResponse, device);
    QFETCH(StandInResponse, lastPoll);
    QFETCH(QString, error);
    QFETCH(int, elapsed);
    QFETCH(bool, codeShown);
    Fixture f;
    // A session with a day left, far from any refresh even after the longest row of 1800 s. A
    // failed attempt to sign in must not cost the user the session they already have.
    const OAuthSession before = makeSession("before", "ref", start.addSecs(86400));
    f.store(before);
    // The network layer sends a request again once when the connection drops.
    f.oauth.queueDeviceCodes({device, device});
    // Rows that already fail at the device code leave these answers unused.
    f.oauth.queuePolls({OAuthStandIn::pending(), OAuthStandIn::pending(), lastPoll});
    PellumbraAuth &auth = f.started();

    f.signIn();
    QCOMPARE(auth.lastStatus(), QStringLiteral("Sign-in failed"));
    QVERIFY(auth.lastError().has_value());
    if (!error.isEmpty())
        QCOMPARE(*auth.lastError(), error);
    else
        QVERIFY(!auth.lastError()->isEmpty());
    // An exact comparison: a missing or an additional wait would shift it.
    QCOMPARE(f.clock.now(), start.addSecs(elapsed));
    // After a refusal or a timeout the code stays visible, whereas success and cancelling remove
    // it.
    QCOMPARE(auth.signInUserCode().has_value(), codeShown);
    // Memory and store are checked separately, because either could have been overwritten alone.
    QCOMPARE(auth.session(), before);
    QCOMPARE(f.stored(), before);
}

void TestPellumbraAuth::cancelAndRestart()
{
    Fixture f;
    // The held request gets no answer, so the sign-in is certain to be in the middle of a poll
    // when it is cancelled.
    f.oauth.queuePolls({StandInResponse::hold()});
    PellumbraAuth &auth = f.make();

    // Cancel while a poll is in flight.
    auth.startDeviceSignIn();
    // Waits until the server has really received the poll; cancelling sooner would only interrupt
    // the wait before it.
    QVERIFY(QTest::qWaitFor([&] { return f.oauth.polls().size() == 1; }, mirl::test::patient(slowMs)));
    auth.cancelSignIn();
    // The flag and the code are cleared within the call. The status arrives later, once the
    // running coroutine has noticed the cancellation, which is why it is awaited below.
    QVERIFY(!auth.isSigningIn());
    QCOMPARE(auth.signInUserCode(), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(auth.lastStatus(), QStringLiteral("Sign-in cancelled"), slowMs);
    QCOMPARE(auth.lastError(), std::nullopt);
    QVERIFY(!auth.isSignedIn());
    // Gives a poll that should not happen a short while to arrive before the requests are counted.
    QTest::qWait(20);
    QCOMPARE(f.oauth.polls().size(), 1);

    // A new start replaces a running sign-in, which then leaves the state alone.
    f.oauth.queuePolls({StandInResponse::hold(), OAuthStandIn::tokens({{"access_token", "second"}})});
    // The first of the queued answers holds this run in its poll; the tokens are meant for the run
    // that replaces it.
    auth.startDeviceSignIn();
    QVERIFY(QTest::qWaitFor([&] { return f.oauth.polls().size() == 2; }, mirl::test::patient(slowMs)));
    // Started without cancelling first: the call itself has to retire the run that is still going.
    auth.startDeviceSignIn();
    QVERIFY(auth.isSigningIn());
    QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), slowMs);
    QCOMPARE(auth.lastStatus(), QStringLiteral("Signed in with Pellumbra."));
    QCOMPARE(auth.session()->accessToken, QStringLiteral("second"));
    // Cuts the record at the most recent start. The replaced run ends while the new one is under
    // way, so a "Sign-in cancelled" from it would turn up between these three entries.
    const QStringList lastRun = f.statuses.mid(f.statuses.lastIndexOf(QStringLiteral("Starting Pellumbra sign-in…")));
    QCOMPARE(lastRun, (QStringList{"Starting Pellumbra sign-in…", "Approve code WXYZ-1234 in your browser",
                                   "Signed in with Pellumbra."}));
}

// Refresh and the bearer token -----------------------------------------------------------

void TestPellumbraAuth::refreshMargin_data()
{
    QTest::addColumn<int>("secondsLeft");
    QTest::addColumn<bool>("refreshes");
    // The limit is 120 s and includes it: with 121 s left the token is handed out unchanged, with
    // 120 s it is renewed first.
    QTest::newRow("121 s left: kept") << 121 << false;
    QTest::newRow("120 s left: refreshed") << 120 << true;
    QTest::newRow("expired: refreshed") << -600 << true;
}

void TestPellumbraAuth::refreshMargin()
{
    QFETCH(int, secondsLeft);
    QFETCH(bool, refreshes);
    Fixture f;
    f.store(makeSession("old-access", "old-refresh", start.addSecs(secondsLeft)));
    PellumbraAuth &auth = f.started();

    const QString token = settle(auth.bearerToken());
    QCOMPARE(token, refreshes ? QStringLiteral("fresh-access-1") : QStringLiteral("old-access"));
    QCOMPARE(f.oauth.refreshes().size(), refreshes ? 1 : 0);
    QCOMPARE(auth.lastError(), std::nullopt);
    // A session without an address is named by a general phrase, and a refresh in the background
    // does not replace the status left by start().
    QCOMPARE(auth.lastStatus(), QStringLiteral("Restored Pellumbra session for Pellumbra session"));
    if (!refreshes)
        return;
    const StandInRequest request = f.oauth.refreshes().first();
    QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(request.header("authorization"), QByteArray());
    // The exact set of fields; in particular no scope is sent when refreshing.
    QCOMPARE(formNames(request), (QStringList{"client_id", "grant_type", "refresh_token"}));
    QCOMPARE(formValue(request, "refresh_token"), QStringLiteral("old-refresh"));
    // A refresh token belongs to the client it was issued to, so the id has to come from the
    // session and not from the public default.
    QCOMPARE(formValue(request, "client_id"), QStringLiteral("client-from-session"));
    // The new token lasts 3600 s from the unmoved clock. Both tokens are replaced, while the
    // client id and the source are carried over.
    OAuthSession expected = makeSession("fresh-access-1", "fresh-refresh-1", start.addSecs(3600));
    QCOMPARE(auth.session(), expected);
    QCOMPARE(f.stored(), expected);
}

void TestPellumbraAuth::concurrentCallersShareOneRefresh()
{
    Fixture f;
    // 30 s left is inside the 120 s margin, so each of the two calls on its own would have reason
    // to refresh.
    f.store(makeSession("old-access", "old-refresh", start.addSecs(30)));
    PellumbraAuth &auth = f.started();

    // QCoro tasks begin to run when they are created, so both calls are under way before either is
    // waited for. Settling the first before making the second would test nothing.
    auto first = auth.bearerToken();
    auto second = auth.bearerToken();
    QCOMPARE(settle(std::move(first)), QStringLiteral("fresh-access-1"));
    QCOMPARE(settle(std::move(second)), QStringLiteral("fresh-access-1"));
    QCOMPARE(f.oauth.refreshes().size(), 1);

    // A later call inside the margin of the new token starts a refresh of its own.
    f.clock.advance(3600 * 1000);
    // The clock has moved by the whole 3600 s the first refresh granted, leaving 0 s, so a refresh
    // that has finished must not be reused for this call.
    QCOMPARE(settle(auth.bearerToken()), QStringLiteral("fresh-access-2"));
    // The refresh token was replaced by the first answer, and the second request has to send the
    // new one.
    QCOMPARE(formValue(f.oauth.refreshes().last(), "refresh_token"), QStringLiteral("fresh-refresh-1"));
}

void TestPellumbraAuth::refreshAnswer_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QString>("refreshToken");
    QTest::addColumn<int>("lifetime");
    // Servers may leave out the refresh token when it does not change; dropping the old one would
    // make this the last refresh possible.
    QTest::newRow("no refresh token keeps the old one")
        << QJsonObject{{"access_token", "new"}, {"expires_in", 900}} << "old-refresh" << 900;
    // An empty string counts as left out. Storing it would overwrite a working token with a blank
    // one.
    QTest::newRow("an empty refresh token keeps the old one")
        << QJsonObject{{"access_token", "new"}, {"refresh_token", ""}} << "old-refresh" << 21600;
    // Text is not read as a number, so the lifetime is the default 21600 s and not 900.
    QTest::newRow("expires_in as text: six hours")
        << QJsonObject{{"access_token", "new"}, {"refresh_token", "next"}, {"expires_in", "900"}} << "next" << 21600;
}

void TestPellumbraAuth::refreshAnswer()
{
    QFETCH(QJsonObject, answer);
    QFETCH(QString, refreshToken);
    QFETCH(int, lifetime);
    Fixture f;
    // Expires exactly at the clock's time, so 0 s are left and a refresh is certain.
    OAuthSession old = makeSession("old-access", "old-refresh", start);
    // None of these three comes back in the answers above, so they show that a refresh keeps what
    // it was not told about.
    old.email = QStringLiteral("ada@example.com");
    old.userId = QStringLiteral("user-7");
    old.source = QStringLiteral("mirl_cli");
    f.store(old);
    f.oauth.queueRefreshes({StandInResponse::json(200, answer)});
    PellumbraAuth &auth = f.started();

    QCOMPARE(settle(auth.bearerToken()), QStringLiteral("new"));
    // Starts from a copy of the old session, so each field not changed below is required to be the
    // same as before.
    OAuthSession expected = old;
    expected.accessToken = QStringLiteral("new");
    expected.refreshToken = refreshToken;
    expected.expiresAt = start.addSecs(lifetime);
    QCOMPARE(auth.session(), expected);
}

void TestPellumbraAuth::refreshFails_data()
{
    QTest::addColumn<StandInResponse>("answer");
    QTest::addColumn<QString>("refreshToken");
    QTest::addColumn<QString>("error"); // empty: any text (the network's own)
    // How many refresh requests the server is to see, including a repeat made by the network
    // layer.
    QTest::addColumn<int>("posts");
    // Stands in a row that must not send any request; a post count of 0 confirms it.
    const StandInResponse unused = StandInResponse::json(500, {});
    // The readable description is preferred to the bare error code when the answer has both.
    QTest::newRow("error_description first")
        << StandInResponse::json(400, {{"error", "invalid_grant"}, {"error_description", "Token revoked"}})
        << "old-refresh" << "Session expired. Sign in again. (Token revoked)" << 1;
    QTest::newRow("then error") << StandInResponse::json(401, {{"error", "invalid_grant"}}) << "old-refresh"
                                << "Session expired. Sign in again. (invalid_grant)" << 1;
    // A refresh is successful with status 200 only. Since this body has neither an error nor a
    // description, all of it is quoted as the reason.
    QTest::newRow("status 201 with tokens: the body")
        << StandInResponse::json(201, {{"access_token", "x"}}) << "old-refresh"
        << "Session expired. Sign in again. ({\"access_token\":\"x\"})" << 1;
    QTest::newRow("200 without access token: the body")
        << StandInResponse::text(200, "{\"token\":1}") << "old-refresh"
        << "Session expired. Sign in again. ({\"token\":1})" << 1;
    // A server that echoes the tokens it was sent never shows them.
    QTest::newRow("echoed refresh token")
        << StandInResponse::json(400, {{"error", "invalid_grant"}, {"error_description", "refresh old/refresh+1 revoked"}})
        << "old/refresh+1" << "Session expired. Sign in again. (refresh … revoked)" << 1;
    // The token old/refresh+1 appears in its percent-encoded form, with one escape in lower and
    // one in upper case, and must still be recognised. The old access token is masked as well, not
    // just the refresh token.
    QTest::newRow("echoed, percent-encoded")
        << StandInResponse::text(400, "refresh_token=old%2frefresh%2B1&access=old-access") << "old/refresh+1"
        << "Session expired. Sign in again. (refresh_token=…&access=…)" << 1;
    QTest::newRow("text body") << StandInResponse::text(502, "upstream down") << "old-refresh"
                               << "Session expired. Sign in again. (upstream down)" << 1;
    // These bytes do not form UTF-8 text and cannot be shown, so a fixed phrase takes their place.
    QTest::newRow("body not UTF-8") << StandInResponse::text(500, "\xff\xfe\xfd") << "old-refresh"
                                    << "Session expired. Sign in again. (refresh failed)" << 1;
    // A blank refresh token is an error noticed before any request goes out. A session with no
    // refresh token at all reports no error; tokenWithoutUsableSession() covers that case.
    QTest::newRow("empty refresh token") << unused << ""
                                         << "Session expired. Sign in again. (No refresh token. Sign in again.)" << 0;
    // The network layer sends the request once more after a dropped connection.
    QTest::newRow("connection dropped") << StandInResponse::drop() << "old-refresh" << "" << 2;
}

void TestPellumbraAuth::refreshFails()
{
    QFETCH(StandInResponse, answer);
    QFETCH(QString, refreshToken);
    QFETCH(QString, error);
    QFETCH(int, posts);
    Fixture f;
    // With 60 s left the token is inside the margin but still valid, so a refresh is tried and its
    // failure need not stop the caller.
    const OAuthSession old = makeSession("old-access", refreshToken, start.addSecs(60));
    f.store(old);
    f.oauth.queueRefreshes({answer, answer}); // twice: a dropped connection is tried again once
    PellumbraAuth &auth = f.started();

    // The old token still goes out; the service will say whether it still works.
    QCOMPARE(settle(auth.bearerToken()), QStringLiteral("old-access"));
    QVERIFY(auth.lastError().has_value());
    if (!error.isEmpty())
        QCOMPARE(*auth.lastError(), error);
    else
        QVERIFY(!auth.lastError()->isEmpty() && !auth.lastError()->contains(QStringLiteral("old-refresh")));
    // Counting the requests shows that a refused refresh is not repeated by the code under test.
    QCOMPARE(f.oauth.refreshes().size(), posts);
    // A failed refresh must not erase or alter the session, or a short outage would sign the user
    // out.
    QCOMPARE(auth.session(), old);
    QCOMPARE(f.stored(), old);
}

void TestPellumbraAuth::tokenWithoutUsableSession()
{
    Fixture f;
    // No refresh token and long expired: handed out as it is, without an error.
    f.store(makeSession("stale", std::nullopt, start.addSecs(-86400)));
    PellumbraAuth &auth = f.started();
    QCOMPARE(settle(auth.bearerToken()), QStringLiteral("stale"));
    QCOMPARE(auth.lastError(), std::nullopt);
    // With no refresh token there is nothing to send, so no request may be made.
    QCOMPARE(f.oauth.refreshes().size(), 0);

    // An empty access token is no token, though a session is present.
    f.store(makeSession("", std::nullopt, start.addSecs(86400)));
    // Replaces the object made above, so auth must not be used from here on.
    PellumbraAuth &empty = f.started();
    QVERIFY(empty.isSignedIn());
    // Caught by hand because the kind and the wording are both checked. QFAIL leaves the function
    // by returning, so the handler does not see it.
    try {
        settle(empty.bearerToken());
        QFAIL("a token was handed out");
    } catch (const AuthError &error) {
        QCOMPARE(error.kind(), AuthError::Kind::notSignedIn);
        QCOMPARE(error.description(), QStringLiteral("Sign in with Pellumbra in Settings (Ctrl+,). This app runs on "
                                                     "your Pellumbra subscription."));
    }
}

// Storage ---------------------------------------------------------------------------------

namespace {
// The stores a storage test runs against: the private files always, a real
// Secret Service when the test runs inside a keyring session.
void addStoreRows(bool withRefusing = false)
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("private file") << "file";
    // Only some tests can expect sensible results from a store that refuses writes, so the row is
    // added on request.
    if (withRefusing)
        QTest::newRow("refusing secret service") << "refusing";
    if (expectSecretService())
        QTest::newRow("secret service") << "secret service";
}

std::unique_ptr<SecretStore> makeStore(const QString &kind)
{
    if (kind == QLatin1String("file"))
        return std::make_unique<FileSecretStore>(QDir(AppPaths::dataDir()).filePath(QStringLiteral("secrets")));
    if (kind == QLatin1String("refusing"))
        return std::make_unique<RefusingSecretService>();
    // Any other kind means the real keyring. Unlike the files it does not go away with the
    // temporary home, so an item left by an earlier test is removed first.
    std::unique_ptr<SecretStore> store = std::make_unique<KeychainSecretStore>();
    settle(store->remove(SessionStorage::service(), SessionStorage::account()));
    return store;
}
} // namespace

void TestPellumbraAuth::storedForm_data()
{
    addStoreRows();
}

void TestPellumbraAuth::storedForm()
{
    QFETCH(QString, kind);
    TempHome home;
    // Checked first, so that a keyring that does not answer fails here with a clear cause and not
    // later at a comparison of bytes.
    if (kind == QLatin1String("secret service"))
        QVERIFY(SecretStore::secretServiceAnswers());
    const std::unique_ptr<SecretStore> store = makeStore(kind);
    SessionStorage storage(*store, AppPaths::dataDir());
    QCOMPARE(storage.usesSecretService(), kind == QLatin1String("secret service"));

    // Six hours after the clock's start time, which is the 06:00:00Z in the expected texts.
    const QDateTime expires = QDateTime::fromSecsSinceEpoch(1767247200, Qt::UTC);
    OAuthSession minimal = makeSession("acc", "ref", expires);
    minimal.clientId = QStringLiteral("cid");
    OAuthSession bare = minimal;
    // A missing optional is left out of the stored text altogether and not written as null.
    bare.refreshToken.reset();
    OAuthSession full = minimal;
    full.email = QStringLiteral("ada@example.com");
    full.userId = QStringLiteral("user-7");
    full.source = QStringLiteral("mirl_cli");
    // Covers the characters where JSON writers differ: the quote and the backslash are escaped,
    // the slash and é are written as they are.
    full.accessToken = QStringLiteral("a/b\"c\\d é");
    // Compared byte for byte. Keys are in alphabetical order, there is no white space, and a whole
    // second is written without a fraction.
    const QList<QPair<OAuthSession, QByteArray>> cases{
        {minimal,
         R"({"accessToken":"acc","clientId":"cid","expiresAt":"2026-01-01T06:00:00Z","refreshToken":"ref","source":"oauth"})"},
        {bare, R"({"accessToken":"acc","clientId":"cid","expiresAt":"2026-01-01T06:00:00Z","source":"oauth"})"},
        {full, R"({"accessToken":"a/b\"c\\d é","clientId":"cid","email":"ada@example.com","expiresAt":"2026-01-01T06:00:00Z","refreshToken":"ref","source":"mirl_cli","userId":"user-7"})"},
    };
    // All three sessions are saved to the same item, so each round also shows that a save replaces
    // the one before it.
    for (const auto &[session, bytes] : cases) {
        const SessionStorage::SaveResult result = settle(storage.save(session));
        QVERIFY(!result.fellBackToFile && !result.error);
        // Reads past the storage object to see the real bytes; the load that follows shows that
        // they can be read back without loss.
        QCOMPARE(settle(store->read(SessionStorage::service(), SessionStorage::account())), bytes);
        QCOMPARE(settle(storage.load()), session);
    }
    if (kind == QLatin1String("file")) {
        // Only the owner may read the file, and only the owner may enter the folder it lies in.
        QCOMPARE(modeOf(storage.fallbackFilePath()), 0600);
        QCOMPARE(modeOf(QFileInfo(storage.fallbackFilePath()).absolutePath()), 0700);
    } else {
        // When the keyring took the session, no second copy of the tokens may be left on disk.
        QVERIFY(!QFile::exists(storage.fallbackFilePath()));
    }
    settle(storage.remove());
    QCOMPARE(settle(storage.load()), std::nullopt);
}

void TestPellumbraAuth::decodeRules_data()
{
    QTest::addColumn<QByteArray>("stored");
    // A valid date doubles as the mark for "this text decodes"; rows with an invalid one are
    // expected to fail with the given error.
    QTest::addColumn<QDateTime>("expiresAt"); // invalid: does not load
    QTest::addColumn<QString>("error");
    const QDateTime fivePast = QDateTime(QDate(2025, 1, 31), QTime(17, 5), Qt::UTC);
    // The fraction is kept to the millisecond: .250 gives 17:05:00 plus 250 ms.
    QTest::newRow("fraction of a second")
        << QByteArray(R"({"accessToken":"a","clientId":"c","expiresAt":"2025-01-31T17:05:00.250Z","source":"oauth"})")
        << fivePast.addMSecs(250) << "";
    // A null email reads as no email, and the unknown key is passed over without an error.
    QTest::newRow("unknown keys and null optionals")
        << QByteArray(R"({"accessToken":"a","clientId":"c","expiresAt":"2025-01-31T17:05:00Z","source":"oauth","email":null,"theme":1})")
        << fivePast << "";
    QTest::newRow("no source") << QByteArray(R"({"accessToken":"a","clientId":"c","expiresAt":"2025-01-31T17:05:00Z"})")
                               << QDateTime() << "The session lacks a required field.";
    QTest::newRow("bad date")
        << QByteArray(R"({"accessToken":"a","clientId":"c","expiresAt":"soon","source":"oauth"})") << QDateTime()
        << "Bad date: soon";
    // The number is the same moment as 17:05 on that day, in seconds since 1970, yet only text is
    // accepted as a date. It is reported as a missing field and not as a bad date.
    QTest::newRow("date as a number")
        << QByteArray(R"({"accessToken":"a","clientId":"c","expiresAt":1738343100,"source":"oauth"})") << QDateTime()
        << "The session lacks a required field.";
}

void TestPellumbraAuth::decodeRules()
{
    QFETCH(QByteArray, stored);
    QFETCH(QDateTime, expiresAt);
    QFETCH(QString, error);
    QString why;
    const auto session = OAuthSession::decode(stored, &why);
    QCOMPARE(session.has_value(), expiresAt.isValid());
    if (session) {
        QCOMPARE(session->expiresAt, expiresAt);
        QCOMPARE(session->email, std::nullopt);
    } else {
        QCOMPARE(why, error);
    }

    // Start-up loads it, or starts signed out.
    Fixture f;
    // Written raw, since store() takes only a finished session and could not produce the broken
    // texts.
    settle(f.files.write(SessionStorage::service(), SessionStorage::account(), stored));
    // Keeps start() from going on to the command-line login, so whether the object is signed in
    // depends on the stored bytes alone.
    UserDefaults::shared().set(PellumbraAuth::explicitSignOutKey(), true);
    QCOMPARE(f.started().isSignedIn(), session.has_value());
}

void TestPellumbraAuth::moveFromOlderFile_data()
{
    addStoreRows(true);
}

void TestPellumbraAuth::moveFromOlderFile()
{
    QFETCH(QString, kind);
    TempHome home;
    // Made after the temporary home, because the file store's path is worked out from the current
    // home.
    const std::unique_ptr<SecretStore> store = makeStore(kind);
    SessionStorage storage(*store, AppPaths::dataDir());
    // Bytes as an older version wrote them, with a fraction and a key we do not know.
    const QByteArray older =
        R"({"accessToken":"acc","clientId":"cid","expiresAt":"2026-01-01T06:00:00.5Z","refreshToken":"ref","source":"oauth","x":1})";
    home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/pellumbra_session.json"), older);
    QCOMPARE(storage.sessionFilePath(), home.file(".local/share/com.qelvon.MirlMac/pellumbra_session.json"));

    // The store is still empty, so this load has to find the older file, and moving it is part of
    // the same call.
    const auto loaded = settle(storage.load());
    QVERIFY(loaded.has_value());
    QCOMPARE(loaded->accessToken, QStringLiteral("acc"));
    if (kind == QLatin1String("refusing")) {
        // The store took nothing, so the file stays and still loads.
        QCOMPARE(TempHome::read(storage.sessionFilePath()), older);
        // Loading again gives the same session, so a refused move can be repeated at each start
        // without loss.
        QCOMPARE(settle(storage.load()), loaded);
        return;
    }
    // The same bytes now live in the store, and the older file is gone.
    QCOMPARE(settle(store->read(SessionStorage::service(), SessionStorage::account())), older);
    QVERIFY(!QFile::exists(storage.sessionFilePath()));
    // With the older file gone, this second load can only be served by the store.
    QCOMPARE(settle(storage.load()), loaded);
}

void TestPellumbraAuth::unreadableSessionFileIsKeptAside_data()
{
    QTest::addColumn<QString>("kind");
    // The two places are handled separately by the storage, so each kind of store is tried with a
    // damaged file in either.
    QTest::addColumn<bool>("older"); // the older session file, else the private fallback file
    QStringList kinds{QStringLiteral("file"), QStringLiteral("refusing")};
    if (expectSecretService())
        kinds.append(QStringLiteral("secret service"));
    for (const QString &kind : kinds) {
        QTest::newRow(qPrintable(kind + QStringLiteral(", fallback file"))) << kind << false;
        QTest::newRow(qPrintable(kind + QStringLiteral(", older file"))) << kind << true;
    }
}

void TestPellumbraAuth::unreadableSessionFileIsKeptAside()
{
    QFETCH(QString, kind);
    QFETCH(bool, older);
    TempHome home;
    const std::unique_ptr<SecretStore> store = makeStore(kind);
    SessionStorage storage(*store, AppPaths::dataDir());
    const QString path = older ? storage.sessionFilePath() : storage.fallbackFilePath();
    // JSON cut off in the middle, as an interrupted write would leave it.
    const QByteArray unreadable("{\"accessToken\": \"acc\", cut");
    // Nothing has been saved yet in this home, so the folder does not exist.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(unreadable);
    // Closing flushes the bytes to disk; before that, load() might see an empty file.
    file.close();

    // A damaged file counts as no session and does not raise an error, so the program can still
    // start and offer a sign-in.
    QCOMPARE(settle(storage.load()), std::nullopt);
    // Moved aside with its bytes, and a later save does not touch the copy.
    QVERIFY(!QFile::exists(path));
    const QDir folder = QFileInfo(path).dir();
    // Only the beginning of the new name is fixed; whatever follows the dash may differ from run
    // to run.
    const QStringList aside = folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(TempHome::read(folder.filePath(aside.first())), unreadable);
    // Writes a good session where the storage now wants it, to show that the name set aside is not
    // used again.
    settle(storage.save(makeSession("new", "ref", start.addSecs(3600))));
    QCOMPARE(settle(storage.load())->accessToken, QStringLiteral("new"));
    QCOMPARE(TempHome::read(folder.filePath(aside.first())), unreadable);
}

void TestPellumbraAuth::refusedSecretServiceFallsBackToPrivateFile()
{
    Fixture f;
    RefusingSecretService refusing;
    // Placed in the private files, as if an earlier save had already fallen back to them. With 60
    // s left, asking for a token brings on a refresh and with it a new save.
    f.store(makeSession("old-access", "old-refresh", start.addSecs(60)));
    // Wide open beforehand: the folder is tightened before the file goes in.
    QFile::setPermissions(f.files.folder(), QFileDevice::Permissions(0x7777));
    PellumbraAuth &auth = f.started(&refusing);
    // The keyring answers that it has nothing, so the session must have come from the private
    // file.
    QCOMPARE(auth.session()->accessToken, QStringLiteral("old-access"));

    QCOMPARE(settle(auth.bearerToken()), QStringLiteral("fresh-access-1"));
    // The user is told where the session went, but falling back is no error, so lastError stays
    // empty.
    QCOMPARE(auth.lastStatus(), QStringLiteral("Session saved to disk (keyring unavailable)"));
    QCOMPARE(auth.lastError(), std::nullopt);
    QCOMPARE(f.stored()->accessToken, QStringLiteral("fresh-access-1"));
    const QString file = f.files.itemPath(SessionStorage::service(), SessionStorage::account());
    QCOMPARE(modeOf(file), 0600);
    // The folder had been opened to everyone just before; saving has to bring it back to 0700,
    // even though the folder already existed.
    QCOMPARE(modeOf(f.files.folder()), 0700);

    // Sign-out forgets that file too.
    settle(auth.signOut());
    QVERIFY(!QFile::exists(file));
}

// Start-up, sign-out and the command-line login ------------------------------------------------

void TestPellumbraAuth::startUpSignOutAndImportOnDemand()
{
    Fixture f;
    const QString path = f.home.write(
        ".mirl/auth.json", R"({"access_token":"cli-access","refresh_token":"cli-refresh","email":"ada@example.com"})");
    // Nothing is stored and the user has not signed out, so start() looks for the command-line
    // login by itself.
    PellumbraAuth &auth = f.started();
    QCOMPARE(auth.session()->accessToken, QStringLiteral("cli-access"));
    // The import's own status has been replaced by this one by the time start() ends, so the
    // import line is looked for in the recorded history.
    QCOMPARE(auth.lastStatus(), QStringLiteral("Restored Pellumbra session for ada@example.com"));
    QVERIFY(f.statuses.contains("Imported Pellumbra session for ada@example.com from " + path));
    QCOMPARE(auth.authModeDescription(), QStringLiteral("Pellumbra · ada@example.com"));
    QCOMPARE(f.stored(), auth.session());

    // Signing out clears the store and leaves a mark in the defaults, but the command-line login
    // file is not the object's own and stays.
    settle(auth.signOut());
    QVERIFY(!auth.isSignedIn());
    QCOMPARE(auth.lastStatus(), QStringLiteral("Signed out"));
    QCOMPARE(auth.authModeDescription(), QStringLiteral("Not signed in"));
    QCOMPARE(f.stored(), std::nullopt);
    // Without this mark the next start would import the same login again and undo the sign-out.
    QCOMPARE(UserDefaults::shared().boolean(PellumbraAuth::explicitSignOutKey()), true);

    // A restart stays signed out; the first request imports again.
    PellumbraAuth &restarted = f.started();
    // auth refers to the object that has just been replaced; from here on only restarted is valid.
    QVERIFY(!restarted.isSignedIn());
    QCOMPARE(restarted.lastStatus(), std::nullopt);
    // A request for a token is taken as the wish to be signed in, so it imports despite the mark
    // and then clears it. The login has no expiry, gets six hours, and therefore needs no refresh
    // first.
    QCOMPARE(settle(restarted.bearerToken()), QStringLiteral("cli-access"));
    QVERIFY(!UserDefaults::shared().contains(PellumbraAuth::explicitSignOutKey()));
    QCOMPARE(restarted.lastStatus(), "Imported Pellumbra session for ada@example.com from " + path);
}

void TestPellumbraAuth::firstStartWithNothing()
{
    Fixture f;
    PellumbraAuth &auth = f.started();
    const QString missing = "No file at " + f.authFile()
                            + ". Open Terminal and run your Mirl CLI login first, or use “Sign in with Pellumbra”.";
    QVERIFY(!auth.isSignedIn());
    // A start without any login leaves a visible explanation and does not throw; settle() would
    // have passed an exception on.
    QCOMPARE(auth.lastStatus(), QStringLiteral("Import failed"));
    QCOMPARE(auth.lastError(), missing);
    QVERIFY(!auth.isImporting());

    // Asking for a token tries the import again. That fails the same way, so the caller gets an
    // exception and the status and error stay the same.
    QVERIFY_THROWS_EXCEPTION(AuthError, settle(auth.bearerToken()));
    QCOMPARE(auth.lastStatus(), QStringLiteral("Import failed"));
    QCOMPARE(auth.lastError(), missing);
    // The thrown text is shorter than the one in lastError, which also names the full path; both
    // are fixed here.
    try {
        settle(auth.importFromMirlCLI());
        QFAIL("imported nothing");
    } catch (const AuthError &error) {
        QCOMPARE(error.description(), QStringLiteral("No ~/.mirl/auth.json found. Use “Sign in with Pellumbra”, or "
                                                     "log in with the Mirl CLI first."));
    }
}

void TestPellumbraAuth::unsavedSessionSaysSo()
{
    Fixture f;
    // A plain file where the private folder belongs: the session cannot be written.
    f.home.write(".local/share/com.qelvon.MirlMac/secrets", "in the way");
    const QString path = f.home.write(".mirl/auth.json", R"({"access_token":"cli-access"})");
    // Not started, since start() would already do the import and the call below would no longer be
    // the first.
    PellumbraAuth &auth = f.make();
    // The import succeeds even though nothing could be saved: the session exists in memory, and
    // only lastError reports the problem.
    QCOMPARE(settle(auth.importFromMirlCLI()), "Imported Pellumbra session from " + path);
    QCOMPARE(auth.lastStatus(), "Imported Pellumbra session from " + path);
    // The rest of the message comes from the system and varies, so just its beginning is compared.
    QVERIFY2(auth.lastError().value_or(QString()).startsWith(QStringLiteral("Could not save session: ")),
             qPrintable(auth.lastError().value_or(QString())));
    // The unsaved session is fully usable until the program ends.
    QCOMPARE(settle(auth.bearerToken()), QStringLiteral("cli-access"));
}

void TestPellumbraAuth::importLogin_data()
{
    QTest::addColumn<QByteArray>("content"); // "<folder>": a folder in the file's place
    // Holds strings, except for expiresAt, which is either a date or the "+6h" marker. A field
    // left out here must be absent from the session too.
    QTest::addColumn<QVariantMap>("session"); // expected fields; empty: no session
    QTest::addColumn<QString>("status");      // with <path>; empty: unchanged
    QTest::addColumn<QString>("error");       // with <path>; empty: none
    QTest::addColumn<QString>("thrown");      // the thrown description; empty: none

    // Stands for the default lifetime and is replaced by start plus 21600 s in the test.
    const QString later = QStringLiteral("+6h");
    // The <path> marker is filled in by the test, because the temporary home differs for each row.
    const QString noToken =
        QStringLiteral("Found <path> but no access token fields (expected “key” or “access_token”).");
    // What the caller of the import catches; the precise reason goes into lastError.
    const QString invalid = QStringLiteral("Could not read a Pellumbra session from ~/.mirl/auth.json.");
    const QString failed = QStringLiteral("Import failed");

    // A flat file has the token fields at the top level. It names no client, so the public id is
    // used.
    QTest::newRow("flat login")
        << QByteArray(R"({"access_token":"acc","refresh_token":"ref","email":"ada@example.com"})")
        << QVariantMap{{"accessToken", "acc"}, {"refreshToken", "ref"}, {"email", "ada@example.com"},
                       {"clientId", PellumbraAuth::publicClientId()}, {"expiresAt", later}}
        << "Imported Pellumbra session for ada@example.com from <path>" << "" << "";
    // At the top level only access_token holds a token; key is recognised inside an entry. The
    // members here are strings and not entries, so nothing is found.
    QTest::newRow("flat with only key") << QByteArray(R"({"key":"acc","email":"ada@example.com"})") << QVariantMap{}
                                        << failed << noToken << invalid;
    // The part of the entry's name after the double colon, client-xyz, becomes the client id, and
    // the entry's own expiry is used in place of six hours.
    QTest::newRow("entry key names the client")
        << QByteArray(R"({"default::client-xyz":{"key":"acc","user_id":"user-7","expires_at":"2030-01-01T00:00:00Z"}})")
        << QVariantMap{{"accessToken", "acc"}, {"userId", "user-7"}, {"clientId", "client-xyz"},
                       {"expiresAt", QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC)}}
        << "Imported Pellumbra session from <path>" << "" << "";
    // A client id given inside the entry is preferred to the one in its name, and .5 s is kept as
    // 500 ms.
    QTest::newRow("oidc_client_id wins over the key")
        << QByteArray(R"({"a::client-xyz":{"key":"acc","oidc_client_id":"client-oidc","expires_at":"2030-01-01T00:00:00.5Z"}})")
        << QVariantMap{{"accessToken", "acc"}, {"clientId", "client-oidc"},
                       {"expiresAt", QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(500)}}
        << "Imported Pellumbra session from <path>" << "" << "";
    // The expiry may also be a number of seconds: 1893456000.25 becomes 1893456000250 ms. An empty
    // client id counts as missing and the name prod has no double colon, which leaves the public
    // id.
    QTest::newRow("entry without client: public id, fractional seconds")
        << QByteArray(R"({"prod":{"access_token":"acc","oidc_client_id":"","expires_at":1893456000.25}})")
        << QVariantMap{{"accessToken", "acc"}, {"clientId", PellumbraAuth::publicClientId()},
                       {"expiresAt", QDateTime::fromMSecsSinceEpoch(1893456000250, Qt::UTC)}}
        << "Imported Pellumbra session from <path>" << "" << "";
    // Entry a is skipped because its key is empty, without falling back to its access_token. Entry
    // b is no object. Entry c is taken, and there key is preferred to access_token.
    QTest::newRow("key wins, entry with empty key skipped")
        << QByteArray(R"({"a":{"key":"","access_token":"skipped"},"b":"text","c":{"key":"acc","access_token":"x"}})")
        << QVariantMap{{"accessToken", "acc"}, {"clientId", PellumbraAuth::publicClientId()}, {"expiresAt", later}}
        << "Imported Pellumbra session from <path>" << "" << "";
    QTest::newRow("only an entry with empty key")
        << QByteArray(R"({"a":{"key":"","access_token":"skipped"}})") << QVariantMap{} << failed << noToken << invalid;
    // Unlike the flat file with a filled key, an empty key at the top level is reported as an
    // empty token, although access_token has a value.
    QTest::newRow("flat with empty key") << QByteArray(R"({"key":"","access_token":"acc"})") << QVariantMap{}
                                         << failed << "Token field was empty in auth.json" << invalid;
    // The date cannot be read, so six hours apply and the import goes on. The empty address is
    // kept, which leaves two blanks in the status.
    QTest::newRow("unreadable expiry: six hours")
        << QByteArray(R"({"access_token":"acc","expires_at":"tomorrow","email":""})")
        << QVariantMap{{"accessToken", "acc"}, {"email", ""}, {"clientId", PellumbraAuth::publicClientId()},
                       {"expiresAt", later}}
        << "Imported Pellumbra session for  from <path>" << "" << "";
    // A number far outside the range of dates must not be converted; it is treated like an
    // unreadable one.
    QTest::newRow("expiry beyond any date: six hours")
        << QByteArray(R"({"access_token":"acc","expires_at":1e300})")
        << QVariantMap{{"accessToken", "acc"}, {"clientId", PellumbraAuth::publicClientId()}, {"expiresAt", later}}
        << "Imported Pellumbra session from <path>" << "" << "";
    QTest::newRow("empty object") << QByteArray("{}") << QVariantMap{} << failed
                                  << "auth.json is empty or not a JSON object" << invalid;
    QTest::newRow("a list") << QByteArray("[{\"access_token\":\"acc\"}]") << QVariantMap{} << failed
                            << "auth.json is empty or not a JSON object" << invalid;
    // Text that is not JSON gives the parser's error to the caller and changes neither status nor
    // lastError, unlike the failures above.
    QTest::newRow("not JSON") << QByteArray("access_token=acc") << QVariantMap{} << "" << "" << "illegal value";
    // A folder exists under that name but cannot be read as a file. The texts are only beginnings,
    // because the system adds its own reason.
    QTest::newRow("a folder in its place") << QByteArray("<folder>") << QVariantMap{} << failed
                                           << "Could not read <path>: " << "Read failed: Could not read <path>: ";
}

void TestPellumbraAuth::importLogin()
{
    QFETCH(QByteArray, content);
    QFETCH(QVariantMap, session);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(QString, thrown);
    Fixture f;
    const QString path = f.authFile();
    if (content == "<folder>")
        QDir().mkpath(path);
    else
        f.home.write(".mirl/auth.json", content);
    // Stops start() from importing on its own, so the result checked below belongs to the explicit
    // call.
    UserDefaults::shared().set(PellumbraAuth::explicitSignOutKey(), true);
    PellumbraAuth &auth = f.started();
    QVERIFY(!auth.isSignedIn());

    QString thrownText;
    try {
        // replace() changes status itself and returns it, so the marker may already be filled in
        // when the import throws.
        QCOMPARE(settle(auth.importFromMirlCLI()), status.replace("<path>", path));
    } catch (const MirlError &failure) {
        thrownText = failure.description();
    }
    // The flag must be cleared on failure as well, or the object would seem to be importing for
    // ever.
    QVERIFY(!auth.isImporting());
    // Replacing a second time does nothing if the marker is already gone.
    QCOMPARE(auth.lastStatus().value_or(QString()), status.replace("<path>", path));
    error.replace("<path>", path);
    thrown.replace("<path>", path);
    if (content == "<folder>") {
        // The reason is the system's own.
        QVERIFY2(auth.lastError().value_or(QString()).startsWith(error) && auth.lastError()->size() > error.size(),
                 qPrintable(auth.lastError().value_or(QString())));
        QVERIFY2(thrownText.startsWith(thrown), qPrintable(thrownText));
        return;
    }
    QCOMPARE(auth.lastError().value_or(QString()), error);
    QCOMPARE(thrownText, thrown);
    // A failed import leaves the sign-out mark alone; only success may clear it, as the end of
    // this test checks.
    if (session.isEmpty()) {
        QVERIFY(!auth.isSignedIn());
        QVERIFY(UserDefaults::shared().contains(PellumbraAuth::explicitSignOutKey()));
        return;
    }

    const OAuthSession got = auth.session().value();
    // Keeps an absent field apart from an empty one: no entry in the map expects nullopt, an empty
    // text expects an optional holding "".
    const auto optional = [&](const char *key) {
        return session.contains(key) ? std::optional<QString>(session.value(key).toString()) : std::nullopt;
    };
    QCOMPARE(got.accessToken, session.value("accessToken").toString());
    QCOMPARE(got.refreshToken, optional("refreshToken"));
    QCOMPARE(got.email, optional("email"));
    QCOMPARE(got.userId, optional("userId"));
    QCOMPARE(got.clientId, session.value("clientId").toString());
    QCOMPARE(got.source, QStringLiteral("mirl_cli"));
    const QVariant expiresAt = session.value("expiresAt");
    // Importing does not wait, so the clock still stands at start and six hours can be counted
    // from there.
    QCOMPARE(got.expiresAt, expiresAt == QVariant(QStringLiteral("+6h")) ? start.addSecs(21600) : expiresAt.toDateTime());
    QVERIFY(!UserDefaults::shared().contains(PellumbraAuth::explicitSignOutKey()));
    QCOMPARE(f.stored()->accessToken, got.accessToken);
}

// Runs with a core application only: there is an event loop for the network and the coroutines,
// but no display is needed. The moc output is included below because a class with Q_OBJECT is
// defined in this source file.
QTEST_GUILESS_MAIN(TestPellumbraAuth)
#include "tst_pellumbra_auth.moc"
