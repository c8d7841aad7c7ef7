#include "SessionFixture.h"

#include "agent/WorkspaceManager.h"
#include "harness/ProjectHarness.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

SessionFixture::SessionFixture()
{
    // The address enters the environment before the auth object and, later, the view model are
    // built; the destructor takes it out again, so one fixture's server does not leak into the
    // next test.
    qputenv("PELLUMBRA_API_BASE", server.baseUrl().toUtf8());
    home.write(QStringLiteral(".mirl/auth.json"),
               R"({"access_token": "token-standin", "email": "dev@example.com"})");
    secrets = std::make_unique<FileSecretStore>(home.file(QStringLiteral(".secrets")));
    PellumbraAuth::Environment environment;
    environment.secrets = secrets.get();
    environment.clock = &clock;
    environment.openUrl = [](const QUrl &) {};
    auth = std::make_unique<PellumbraAuth>(environment);
    staging = std::make_unique<AttachmentTempStore>(AttachmentTempStore::defaultRootPath());
}

SessionFixture::~SessionFixture()
{
    // The model goes first, while the clock, auth object, staging store and background it holds
    // raw pointers to are still alive and the service address is still set.
    model.reset();
    qunsetenv("PELLUMBRA_API_BASE");
}

void SessionFixture::writeSessions(const QList<Conversation> &sessions, const std::optional<QUuid> &selected)
{
    ConversationStore::StorePayload payload{sessions, selected};
    home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"), payload.encode());
}

void SessionFixture::writeSettings(const AppSettings &settings)
{
    home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/settings.json"),
               QJsonDocument(settings.toJson()).toJson());
}

void SessionFixture::openMainFolder(const QString &path)
{
    // The manager lives only for this call, so the folder is chosen as if in an earlier session;
    // call it before make().
    WorkspaceManager main;
    main.setWorkspace(path);
}

bool SessionFixture::signIn()
{
    bool done = false;
    // The coroutine uses the lambda's captures after its first suspension, so the lambda is a
    // named local that outlives the wait. The token is dropped and any exception swallowed: a
    // failed sign-in then ends the wait at once, and isSignedIn() decides the result.
    auto signing = [&]() -> QCoro::Task<void> {
        try {
            co_await auth->bearerToken();
        } catch (...) {
        }
        done = true;
    };
    auto task = signing();
    return QTest::qWaitFor([&] { return done; }, mirl::test::patient(30000)) && auth->isSignedIn();
}

AppViewModel &SessionFixture::make()
{
    AppViewModel::Environment environment;
    environment.clock = &clock;
    environment.auth = auth.get();
    environment.attachmentStore = staging.get();
    environment.desktop = desktop;
    // Built on the first call and kept. A second make() reuses this background but replaces the
    // model: the new one is constructed before the old one is destroyed, and references returned
    // earlier end with the old one.
    if (!background) {
        BackgroundSettings::Environment stage;
        stage.clock = &clock;
        stage.skinBackground = [] { return QStringLiteral("#101014"); };
        background = std::make_unique<BackgroundSettings>(stage);
    }
    environment.background = background.get();
    // Records the folder before seeding it, so a test can check which folders were seeded and
    // still get the real files.
    environment.seedHarness = [this](const QString &root) {
        seeded.append(root);
        ProjectHarness::seedMissing(root);
    };
    environment.library = library;
    environment.laneStartStep = laneStartStep;
    model = std::make_unique<AppViewModel>(environment);
    return *model;
}

QString SessionFixture::folder(const QString &name) const
{
    const QString path = QDir::cleanPath(home.file(name));
    QDir().mkpath(path);
    return path;
}

Conversation SessionFixture::session(const QString &title, const std::optional<QString> &projectPath)
{
    Conversation session;
    session.title = title;
    // A fixed time instead of the current one keeps the written sessions the same on each run.
    session.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    session.updatedAt = session.createdAt;
    session.projectPath = projectPath;
    return session;
}

void SessionFixture::script(const QJsonObject &scenario)
{
    // A scenario that does not load aborts the whole test program, because the tests after it
    // would wait for answers that cannot come.
    QString error;
    if (!service.load(scenario, &error))
        qFatal("bad scenario: %s", qPrintable(error));
}

QList<QJsonObject> SessionFixture::turnRequests() const
{
    QList<QJsonObject> bodies;
    for (const StandInRequest &request : server.requests(QStringLiteral("/v1/responses")))
        bodies.append(request.json());
    return bodies;
}

QString SessionFixture::lastUserText(const QJsonObject &body)
{
    const QJsonArray input = body.value(QStringLiteral("input")).toArray();
    // Walks backwards. The iterator starts one past the last item and is stepped down inside the
    // body, so `continue` needs no step of its own and an empty array skips the loop. For a user
    // item "a" followed by an assistant item "b", "b" is passed over and "a" is returned.
    for (auto it = input.end(); it != input.begin();) {
        const QJsonObject item = (--it)->toObject();
        if (item.value(QStringLiteral("role")).toString() != QStringLiteral("user"))
            continue;
        const QJsonValue content = item.value(QStringLiteral("content"));
        // Content is either a plain string or a list of parts. Parts are joined without a
        // separator, and one without text, such as a picture, adds nothing.
        if (content.isString())
            return content.toString();
        QString text;
        for (const QJsonValue &part : content.toArray())
            text += part.toObject().value(QStringLiteral("text")).toString();
        return text;
    }
    return QString();
}

bool SessionFixture::startRun(const QUuid &sessionID, const QString &text)
{
    // Counted before sending, so the new request cannot slip into the old count: with two earlier
    // requests the wait is for the third.
    const int before = server.requestCount(QStringLiteral("/v1/responses"));
    model->send(text, sessionID);
    return server.waitForRequests(before + 1);
}

bool SessionFixture::waitIdle(const QUuid &sessionID, int timeoutMs) const
{
    // A session whose run has not begun also counts as idle and returns true at once, so use
    // startRun() first when the run itself matters.
    return QTest::qWaitFor([&] { return !model->runningSessionIDs().contains(sessionID); },
                           mirl::test::patient(timeoutMs));
}

std::optional<Conversation> SessionFixture::stored(const QUuid &sessionID) const
{
    // Looks in the view model's list, not in the file on disk, and hands back a copy that later
    // changes do not reach.
    for (const Conversation &session : model->conversations()->conversations()) {
        if (session.id == sessionID)
            return session;
    }
    return std::nullopt;
}

QByteArray SessionFixture::noiseBmp(int width, int height, quint32 seed)
{
    // RGB32 ignores the top byte, so any random 32-bit value is a valid pixel. The same seed gives
    // the same picture.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "bmp");
    return bytes;
}

bool SessionFixture::await(QCoro::Task<bool> task)
{
    // Empty means still running, which keeps an unfinished task apart from one that ended with
    // false. The caller sees false for both a timeout and a false result.
    std::optional<bool> result;
    auto runner = [&]() -> QCoro::Task<void> { result = co_await std::move(task); };
    auto running = runner();
    return QTest::qWaitFor([&] { return result.has_value(); }, mirl::test::patient(20000)) && *result;
}
