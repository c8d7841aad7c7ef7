#pragma once
#include "service/OAuthSession.h"

#include <QObject>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class FileSecretStore;
class SecretStore;

// Where the sign-in session lives across launches. With a Secret Service it
// is one item there, and a private file only while the Secret Service cannot
// be written; without one it is that private file (mode 0600 in a 0700
// folder). A session that older versions kept in "pellumbra_session.json" in
// the data folder moves into the store on the first load. Operations run one
// at a time, in the order they were asked for.
class SessionStorage : public QObject
{
    Q_OBJECT
public:
    static QString service() { return QStringLiteral("com.keltrane.pellumbramac.oauth"); }
    static QString account() { return QStringLiteral("pellumbra-session"); }

    // `store` must outlive this object; `dataDir` holds the private fallback
    // folder "secrets" and the older session file.
    SessionStorage(SecretStore &store, QString dataDir, QObject *parent = nullptr);
    ~SessionStorage() override;

    bool usesSecretService() const;
    // The older session file, "<data>/pellumbra_session.json".
    QString sessionFilePath() const;
    // The private file the session is written to when no Secret Service takes it.
    QString fallbackFilePath() const;

    // The stored session; nothing when none is stored or it does not decode.
    // Never fails.
    QCoro::Task<std::optional<OAuthSession>> load();

    struct SaveResult
    {
        bool fellBackToFile = false;  // the Secret Service refused the write
        std::optional<QString> error; // the file could not be written either
    };
    QCoro::Task<SaveResult> save(OAuthSession session);

    // Forgets the stored session everywhere it may be. Never fails.
    QCoro::Task<void> remove();

Q_SIGNALS:
    void idle();

private:
    class Turn;
    QCoro::Task<void> waitForTurn();
    SecretStore &fileStore();
    QCoro::Task<void> removeFiles();

    SecretStore &m_store;
    std::unique_ptr<FileSecretStore> m_fallback;
    QString m_dataDir;
    bool m_busy = false;
};
