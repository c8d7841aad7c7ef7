#pragma once
#include "imagine/GalleryThumbCache.h"
#include "imagine/ImagineClient.h"
#include "imagine/ImagineLibrary.h"
#include "imagine/ImagineStore.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "service/PellumbraAuth.h"
#include "store/SecretsStore.h"
#include "support/ImagineStandIn.h"
#include "support/StandInServer.h"
#include "support/TempHome.h"

#include <QTest>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Loopback requests cost real time; a busy machine needs patience.
inline constexpr int slowMs = 20000;

// The outcome of one awaited call: its value, or the text of what it threw
// ("Cancelled" for a cancellation).
template <typename T>
struct Outcome
{
    std::optional<T> value;
    std::optional<QString> error;
    bool cancelled = false;
    bool finished = false;
};

// Runs `task` to its end on the event loop.
template <typename T>
Outcome<T> await(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            outcome.value = co_await std::move(task);
        } catch (const Cancelled &) {
            outcome.cancelled = true;
        } catch (const MirlError &error) {
            outcome.error = error.description();
        } catch (const std::exception &error) {
            outcome.error = QString::fromUtf8(error.what());
        }
        outcome.finished = true;
    };
    auto running = runner();
    if (!QTest::qWaitFor([&] { return outcome.finished; }, mirl::test::patient(slowMs)))
        qWarning("the awaited call did not finish");
    return outcome;
}

// Runs a task without a value to its end on the event loop; false when it
// threw or did not finish.
inline bool finish(QCoro::Task<void> task)
{
    bool finished = false;
    bool failed = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            failed = true;
        }
        finished = true;
    };
    auto running = runner();
    return QTest::qWaitFor([&] { return finished; }, mirl::test::patient(slowMs)) && !failed;
}

// Imagine over a temporary home: its files under the home, its requests to
// the stand-in service on 127.0.0.1, sign-in through a command-line login
// file, the API key in a file secret store, and time on a manual clock.
class ImagineFixture
{
public:
    ImagineFixture()
    {
        secretsFolder = home.file(QStringLiteral(".secrets"));
        SecretStore::setShared(std::make_unique<FileSecretStore>(secretsFolder));
        sessionSecrets = std::make_unique<FileSecretStore>(secretsFolder);
        defaults = std::make_unique<UserDefaults>(home.file(QStringLiteral(".config/defaults.json")));
        PellumbraAuth::Environment authEnvironment;
        authEnvironment.secrets = sessionSecrets.get();
        authEnvironment.clock = &clock;
        authEnvironment.defaults = defaults.get();
        authEnvironment.openUrl = [](const QUrl &) {};
        auth = std::make_unique<PellumbraAuth>(authEnvironment);
        ImagineClient::Environment clientEnvironment;
        clientEnvironment.apiRoot = server.baseUrl() + QStringLiteral("/v1");
        clientEnvironment.clock = &clock;
        client = std::make_unique<ImagineClient>(clientEnvironment);
        // A desktop that only notes what it was handed: no file manager
        // answers on its bus name and nothing is started.
        Desktop::Environment desktopEnvironment;
        desktopEnvironment.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        desktopEnvironment.startDetached = [](const QString &, const QStringList &, const QString &) { return false; };
        desktopEnvironment.fileManagerService = QStringLiteral("org.example.NoFileManagerHere");
        desktop = std::make_unique<Desktop>(desktopEnvironment);
    }
    ~ImagineFixture()
    {
        store.reset();
        SecretStore::setShared(nullptr);
    }

    // Signs in through the command-line login file; true when signed in.
    bool signIn()
    {
        home.write(QStringLiteral(".mirl/auth.json"), R"({"access_token": "token-standin", "email": "dev@example.com"})");
        await(auth->bearerToken());
        return auth->isSignedIn();
    }
    bool saveKey(const QString &key) { return finish(SecretsStore::saveAPIKey(key)); }

    // The store, made over `library` (the fixture's own when null).
    ImagineStore &makeStore(ImagineLibrary *library = nullptr, int bannerMs = 4200)
    {
        if (!library) {
            ownLibrary = std::make_unique<ImagineLibrary>(&clock);
            library = ownLibrary.get();
        }
        ImagineStore::Environment environment;
        environment.defaults = defaults.get();
        environment.clock = &clock;
        environment.auth = auth.get();
        environment.client = client.get();
        environment.library = library;
        environment.thumbs = &thumbs;
        environment.desktop = desktop.get();
        environment.bannerDurationMs = bannerMs;
        store = std::make_unique<ImagineStore>(environment);
        return *store;
    }

    TempHome home;
    StandInServer server;
    ImagineStandIn service{server};
    ManualClock clock;
    QString secretsFolder;
    std::unique_ptr<FileSecretStore> sessionSecrets;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<PellumbraAuth> auth;
    std::unique_ptr<ImagineClient> client;
    std::unique_ptr<ImagineLibrary> ownLibrary;
    GalleryThumbCache thumbs;
    std::unique_ptr<Desktop> desktop;
    QList<QUrl> opened;
    std::unique_ptr<ImagineStore> store;
};

// A gallery item whose file exists under the home.
inline ImagineResult libraryItem(const TempHome &home, ImagineMediaKind kind, const QByteArray &bytes = "still bytes")
{
    ImagineResult item;
    item.id = QUuid::createUuid();
    item.prompt = QStringLiteral("seed");
    item.aspect = ImagineAspect::square;
    item.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    const QString name = imagineIdText(item.id) + (kind == ImagineMediaKind::video ? ".mp4" : ".png");
    item.fileURL = QUrl::fromLocalFile(home.write(QStringLiteral("library/") + name, bytes));
    item.model = QStringLiteral("mirl-imagine-image-2.0");
    item.authSource = QStringLiteral("api_key");
    item.kind = kind;
    return item;
}
