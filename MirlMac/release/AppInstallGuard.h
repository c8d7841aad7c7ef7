#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// One mounted file system, as /proc/self/mountinfo describes it.
struct MountEntry
{
    QString mountPoint;
    QString fsType;
    QString source;
    // Read-only when either the mount or its file system is mounted "ro".
    bool readOnly = false;
};

// Notices at launch that the app runs from where it should not stay: a
// temporary mount (an AppImage's mount under /tmp) or a read-only mount. It
// then offers to copy it into the Applications folder of the home folder,
// opens that copy and quits this one. Main thread only.
class AppInstallGuard
{
public:
    // Where the running copy is.
    struct Location
    {
        // The file the user opened: the AppImage file, else the executable.
        QString bundlePath;
        // The running executable with symbolic links resolved.
        QString executablePath;
        bool appImage = false;
    };

    // Gives the text of /proc/self/mountinfo; nullopt when it cannot be read.
    using MountReader = std::function<std::optional<QByteArray>()>;

    // The guard's two questions; the app's alerts in production.
    class Prompts
    {
    public:
        virtual ~Prompts() = default;
        // "Move Pellumbra Mac to Applications?": true for "Move to Applications".
        virtual bool offerMove() = 0;
        // "Could not move Pellumbra Mac" with `errorText`: true for "Open Applications".
        virtual bool offerManualMove(const QString &errorText) = 0;
    };

    // Empty functions take the app's own behaviour.
    struct Setup
    {
        Location location;
        MountReader mounts;
        QString homeDir;
        Prompts *prompts = nullptr;
        // Starts the installed copy, detached and without the AppImage variables
        // of this process; false with `error` filled when it did not start.
        std::function<bool(const QString &path, QString *error)> openCopy;
        // Opens `folder` in the file browser and selects `item` there.
        std::function<void(const QString &folder, const QString &item)> showInFileBrowser;
        // Ends this instance (the application quits once back in its event loop).
        std::function<void()> terminate;
    };

    enum class Outcome {
        NothingToDo, // the launch goes on
        Quit,        // the user quit at the offer
        Failed,      // the copy or its start failed; the failure alert ended the app
        Opened,      // the copy runs and this instance ends
    };

    // The message and buttons of the two alerts.
    static inline const QString kOfferMessage = QStringLiteral("Move Pellumbra Mac to Applications?");
    static inline const QString kOfferText = QStringLiteral(
        "You opened Pellumbra Mac from the installer disk image.\n\nApps need to live in Applications so updates "
        "and launcher pins work. Click Move and we will copy it there, open that copy, and close this one.");
    static inline const QString kMoveButton = QStringLiteral("Move to Applications");
    static inline const QString kQuitButton = QStringLiteral("Quit");
    static inline const QString kFailureMessage = QStringLiteral("Could not move Pellumbra Mac");
    static inline const QString kFailureHint =
        QStringLiteral("\n\nDrag Pellumbra Mac into the Applications folder, then open it from there.");
    static inline const QString kOpenApplicationsButton = QStringLiteral("Open Applications");

    // Runs the guard for this process, asking through `prompts`.
    static Outcome enforceInstalledCopyIfNeeded(Prompts &prompts);
    // Runs the guard for the given setup.
    static Outcome enforceInstalledCopyIfNeeded(const Setup &setup);

    // Whether the running copy lies where the guard moves it out of.
    static bool isRunningFromTransientLocation();
    static bool isRunningFromTransientLocation(const Location &location, const MountReader &mounts,
                                               const QString &homeDir);

    // The running copy of this process.
    static Location runningLocation();
    // Reads /proc/self/mountinfo.
    static MountReader systemMountReader();
    static QList<MountEntry> parseMountInfo(const QByteArray &text);
    // The mount that holds `path` (an absolute path with links resolved).
    static std::optional<MountEntry> mountContaining(const QList<MountEntry> &mounts, const QString &path);

    // A copy installed under a prefix by a package or `cmake --install`: its
    // program lies in <prefix>/bin beside the prefix's menu entry. Such a copy
    // stays where its package manager put it, even on a read-only /usr.
    static bool isInstalledCopy(const Location &location);
    // The menu entry's file name under <prefix>/share/applications.
    static inline const QString kDesktopEntryName = QStringLiteral("pellumbra-mac.desktop");

    // ~/Applications
    static QString applicationsFolder(const QString &homeDir);
    // "Pellumbra Mac", or "Pellumbra Mac.AppImage" for an AppImage.
    static QString installedName(const Location &location);
    // Copies the running copy into the Applications folder (created when
    // missing) and gives the installed path. The copy is written under a
    // temporary name and renamed into place only once complete, so an earlier
    // copy stays whole until then. Throws a `MirlError` with the reason.
    static QString installToApplications(const Location &location, const QString &homeDir);

private:
    static Outcome fail(const Setup &setup, const QString &errorText);
};
