#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;
class QNetworkAccessManager;
class UserDefaults;

// Tells the user whether a newer build exists: reads the maker's small JSON
// manifest, compares it with the running build and publishes a status for the
// about tab. Checks once a day at launch (silently) and on request. Installing
// is not its business: on request it only opens the download page, and only
// an https address. Main thread only.
class AppUpdateChecker : public QObject
{
    Q_OBJECT
public:
    struct Status
    {
        enum class Kind {
            Idle,      // no check has finished in this run
            Checking,  // a user check is under way
            UpToDate,  // `current` is "<version> (<build>)"
            Available, // `latest`, `notes`, `downloadURL`
            Failed,    // `error` is the failure's text, `nextStep` what the user can do
        };
        Kind kind = Kind::Idle;
        QString current;
        QString latest;
        std::optional<QString> notes;
        QUrl downloadURL;
        QString error;
        QString nextStep;

        static Status idle() { return {}; }
        static Status checking();
        static Status upToDate(const QString &current);
        static Status available(const QString &latest, const std::optional<QString> &notes, const QUrl &downloadURL);
        static Status failed(const QString &error, const QString &nextStep = {});
        bool operator==(const Status &other) const = default;
    };

    // latest.json. Other keys are ignored; a key present with the wrong kind
    // makes the whole manifest unreadable, null counts as absent.
    struct Manifest
    {
        QString version;
        std::optional<qint64> build;
        std::optional<QString> notes;
        std::optional<QString> url;

        static std::optional<Manifest> fromJson(const QByteArray &body);
    };

    // Opens an address in the default browser; true when it was handed over.
    using UrlOpener = std::function<bool(const QUrl &)>;

    // Everything outside the checker it talks to. Empty fields take the app's own.
    struct Setup
    {
        QString version;      // the running version text ("1.4.2")
        QString buildText;    // the running build number as text ("57")
        QUrl manifestURL;
        QUrl downloadPageURL;
        const Clock *clock = nullptr;
        UserDefaults *defaults = nullptr; // null: the shared preferences
        QNetworkAccessManager *network = nullptr;
        UrlOpener opener;
    };

    static inline const QString kLastAutoCheckKey = QStringLiteral("AppUpdateChecker.lastAutoCheck");
    static constexpr int kRequestTimeoutMs = 12000;
    static constexpr qint64 kAutoCheckIntervalSecs = 86400;

    static AppUpdateChecker &shared();
    // A checker of the running program against the maker's manifest.
    explicit AppUpdateChecker(QObject *parent = nullptr);
    explicit AppUpdateChecker(Setup setup, QObject *parent = nullptr);
    ~AppUpdateChecker() override;

    Status status() const { return m_status; }
    std::optional<QDateTime> lastCheckedAt() const { return m_lastCheckedAt; }

    QString currentVersion() const { return m_version; }
    qint64 currentBuild() const { return m_build; }
    QUrl manifestURL() const { return m_manifestURL; }
    QUrl downloadPageURL() const { return m_downloadPageURL; }
    // The page `openDownloadPage` opens: the update's own, else the download page.
    QUrl pageToOpen() const;

    // The version and build number this program was built as.
    static QString bundleVersion();
    static QString bundleBuild();
    // Linux has no store build: no receipt, so always false.
    static bool isAppStoreBuild() { return false; }

    // The silent check at launch, at most once a day. Never fails.
    QCoro::Task<void> checkOnLaunchIfNeeded();
    // How many launch checks wait for the manifest (each records its time in
    // the defaults of the home it ends in).
    int launchChecksRunning() const { return m_launchChecksRunning; }
    // The user's check; a second one while one runs only starts with `force`.
    QCoro::Task<void> check(bool force);
    // Opens the available update's download address, else the download page.
    // Only https addresses are opened; false when nothing was opened.
    bool openDownloadPage();
    // What the user is told when `openDownloadPage` opened nothing: an address
    // that is not https was refused here; any other, no browser opened.
    QString pageNotOpenedText() const;

    // What a finished user check tells, for a window of its own: the verdict
    // as a title and a message, and the download page to offer (https only).
    struct Verdict
    {
        enum class Kind { upToDate, available, failed };
        Kind kind = Kind::upToDate;
        QString title;
        QString message;
        // The page a button may open; empty when none is offered.
        QUrl page;
    };
    // None while no check has finished or one is under way.
    std::optional<Verdict> verdict() const;

    // Whether dotted version `a` is newer than `b`: numeric pieces compared
    // place by place, pieces that are not integers dropped, missing ones 0.
    static bool isVersion(const QString &a, const QString &newerThan);
    // A decimal integer: an optional sign, then digits only; nullopt otherwise.
    static std::optional<qint64> decimalInteger(const QString &text);

Q_SIGNALS:
    void statusChanged();
    void lastCheckedAtChanged();

private:
    struct Fetched
    {
        std::optional<Manifest> manifest;
        QString error;
        QString nextStep;
    };
    QCoro::Task<Fetched> fetchManifest(bool userCheck);
    QUrl downloadAddress(const Manifest &manifest) const;
    QString currentText() const;
    Status userDecision(const Manifest &manifest) const;
    Status launchDecision(const Manifest &manifest) const;
    void setStatus(const Status &status);
    void markChecked();
    UserDefaults &defaults() const;

    QString m_version;
    qint64 m_build = 0;
    QUrl m_manifestURL;
    QUrl m_downloadPageURL;
    const Clock *m_clock = nullptr;
    UserDefaults *m_defaults = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    UrlOpener m_opener;
    Status m_status;
    int m_launchChecksRunning = 0;
    std::optional<QDateTime> m_lastCheckedAt;
};
