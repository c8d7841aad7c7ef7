#pragma once
#include "model/AppSettings.h"
#include "model/Conversation.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "session/AttachmentTempStore.h"
#include "store/ConversationStore.h"
#include "stage/BackgroundSettings.h"
#include "support/ScriptedService.h"
#include "support/StandInServer.h"
#include "support/TempHome.h"

#include <QJsonObject>
#include <QStringList>
#include <memory>

// A real view model in a temporary home: its stores read and write the home's
// files, its runs talk to the scripted stand-in of the service on 127.0.0.1,
// it signs in through a command-line login file, stages into its own folder
// and runs on a clock the test steps by hand.
class SessionFixture
{
public:
    SessionFixture();
    ~SessionFixture();

    TempHome home;
    StandInServer server;
    ScriptedService service{server};
    ManualClock clock;
    std::unique_ptr<FileSecretStore> secrets;
    std::unique_ptr<PellumbraAuth> auth;
    std::unique_ptr<AttachmentTempStore> staging;
    // The desktop the view model hands folders to; the real one when unset.
    Desktop *desktop = nullptr;
    // Every folder the view model seeded, in order.
    QStringList seeded;
    // The stage wallpaper state over the home, made with the view model.
    std::unique_ptr<BackgroundSettings> background;
    std::unique_ptr<AppViewModel> model;
    // How the view model reads the sessions' file (at once unless set).
    ConversationStore::Loading library;
    // Told each step of a lane's start (see AppViewModel::Environment).
    std::function<void(const QString &step)> laneStartStep;

    // Files the view model reads when it is made.
    void writeSessions(const QList<Conversation> &sessions, const std::optional<QUuid> &selected = std::nullopt);
    void writeSettings(const AppSettings &settings);
    void openMainFolder(const QString &path);
    // Signs the auth object in now, through the login file.
    bool signIn();

    AppViewModel &make();
    // A project folder under the home, created.
    QString folder(const QString &name) const;
    // A session with a title and an optional project folder.
    static Conversation session(const QString &title, const std::optional<QString> &projectPath = std::nullopt);

    // Loads a scenario of service answers.
    void script(const QJsonObject &scenario);
    // The bodies the service received on /v1/responses.
    QList<QJsonObject> turnRequests() const;
    // The text of the last user item of a request's input.
    static QString lastUserText(const QJsonObject &body);
    // Sends `text` to an idle session and waits until its turn reached the
    // service (a scenario that holds the answer keeps the run live).
    bool startRun(const QUuid &sessionID, const QString &text);
    // Waits until the session has no live run.
    bool waitIdle(const QUuid &sessionID, int timeoutMs = 30000) const;
    std::optional<Conversation> stored(const QUuid &sessionID) const;

    // A picture of random pixels as BMP: equal sizes give equal byte counts.
    static QByteArray noiseBmp(int width, int height, quint32 seed);
    // Runs a staging to its end on the event loop.
    static bool await(QCoro::Task<bool> task);
};
