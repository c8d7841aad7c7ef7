#include "AgentWalls.h"

#include "agent/GitLayout.h"
#include "agent/ShellGuardWalls.h"
#include "agent/ShellInvocation.h"
#include "agent/ShellPaths.h"
#include "agent/ShellProgramRules.h"
#include "agent/ShellWords.h"
#include "agent/ToolRouter.h"
#include "platform/AppPaths.h"
#include "platform/RealPath.h"
#include "platform/Text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace AgentWalls {

// The reader's own reasons (ShellPaths::protectedLocations, ShellProgramRules).
const QString kSshKeys = QStringLiteral("SSH key / config access");
const QString kCredentials = QStringLiteral("Keyring credential read");
const QString kShellProfiles = QStringLiteral("Shell profile tampering");
const QString kAutostart = QStringLiteral("Autostart entry (persistence)");
const QString kUserServices = QStringLiteral("User service change (persistence)");
const QString kGitPrograms = QStringLiteral("Git configuration that runs programs");
const QString kToolCredentials = QStringLiteral("Command-line tool credentials");
const QString kStartup = QStringLiteral("Place that runs programs later");
const QString kSshAgent = QStringLiteral("SSH agent");

namespace {

// The app's own data, configuration and library: never opened by a card.
const QString kOwnData = QStringLiteral("The app's own data");

std::optional<bool> s_simulatedKernel;
bool s_missingLandlock = false;
bool s_missingNamespaces = false;
// The guard found the namespaces refused although the app's probe made
// them: every later command is walled without them, git's files watched.
bool s_namespacesRefusedInGuard = false;
bool s_mountsRefused = false;
bool s_bindRefused = false;

// What the running system offers of the walls, asked once.
struct Support
{
    int landlockAbi = 0;
    bool namespaces = false;   // a mount namespace (in a user namespace for an ordinary account)
    bool pidNamespace = false; // and a pid namespace with it
};

// Forks a child into the namespaces the guard will ask for, as the guard
// does, and sees whether the system allows it; the child only exits.
bool namespacesAllowed(long pidFlag)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const long user = uid == 0 ? 0 : CLONE_NEWUSER;
    const long pid = ::syscall(SYS_clone, SIGCHLD | CLONE_NEWNS | user | pidFlag, nullptr, nullptr, nullptr, 0L);
    // The child sees whether the account's own mapping and the mounts the
    // walls make are allowed in them, as the guard enters them: where they
    // are refused the guard raises the walls that stand without them, and
    // nothing here may count on the mounts.
    if (pid == 0) {
        if (user && !ShellGuardWalls::mapOwnAccount(uid, gid))
            ::_exit(1);
        ::_exit(::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0 ? 0 : 1);
    }
    if (pid < 0)
        return false;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Support support()
{
    static const Support offered = [] {
        Support found;
        const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        found.landlockAbi = abi < 0 ? 0 : static_cast<int>(abi);
        found.pidNamespace = namespacesAllowed(CLONE_NEWPID);
        found.namespaces = found.pidNamespace || namespacesAllowed(0);
        return found;
    }();
    Support answer = offered;
    if (s_simulatedKernel) {
        answer.landlockAbi = *s_simulatedKernel ? std::max(answer.landlockAbi, 6) : 0;
        answer.namespaces = answer.pidNamespace = *s_simulatedKernel;
    }
    if (s_missingLandlock)
        answer.landlockAbi = 0;
    if (s_missingNamespaces || s_namespacesRefusedInGuard)
        answer.namespaces = answer.pidNamespace = false;
    return answer;
}

struct Place
{
    QString path;
    QString reason;
    // Where the place leads when it is a link (it is kept there too).
    QString target = {};

    bool operator==(const Place &) const = default;
};

// The place with where it leads, when it or a folder above it is a link.
Place followed(Place place)
{
    const QString canonical = RealPath::of(place.path);
    if (!canonical.isEmpty() && canonical != QDir::cleanPath(place.path))
        place.target = canonical;
    return place;
}

using ShellPaths::isSameOrBelow;

// Every home: the user's, root's, and each one under /home, whose secrets
// are as much out of reach as the user's own.
QStringList homes()
{
    QStringList found{AppPaths::homeDir(), QStringLiteral("/root")};
    const QFileInfoList others = QDir(QStringLiteral("/home")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &home : others)
        found << home.absoluteFilePath();
    found.removeDuplicates();
    return found;
}

QString fromEnvironment(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// The protected places that follow from the homes and the environment: the
// guard's list under every home, the app's own folders and the command-line
// tool's login under the user's, the display's cookie and the PATH's folders
// in the home. The list of paths is worked out again only when what it
// follows from changed; where each place leads (a link made or changed
// since) is looked at afresh every time.
QList<Place> settledPlaces()
{
    const QStringList homesNow = homes();
    QStringList key = homesNow;
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XAUTHORITY", "PATH"})
        key << qEnvironmentVariable(name);
    static QStringList cachedKey;
    static QList<Place> cached;
    if (key != cachedKey) {
        QList<Place> places;
        QSet<QString> listed; // path and reason
        for (const QString &home : homesNow) {
            for (const ShellPaths::Location &location : ShellPaths::protectedLocations(home, std::nullopt)) {
                // The reader's list also names every home at once ("/home/*/.ssh");
                // the walls take each home found here by its own name instead.
                if (location.path.contains(QLatin1Char('*')))
                    continue;
                const QString entry = location.path + QChar(0) + location.reason;
                if (listed.contains(entry))
                    continue;
                listed.insert(entry);
                places.append({location.path, location.reason});
            }
        }
        for (const QString &folder : {AppPaths::dataDir(), AppPaths::studioDataDir(), AppPaths::configDir()}) {
            for (const QString &form : ShellPaths::pathForms(folder))
                places.append({form, kOwnData});
        }
        for (const QString &form : ShellPaths::pathForms(AppPaths::homeDir() + QStringLiteral("/.mirl/auth.json")))
            places.append({form, kCredentials});
        cachedKey = key;
        cached = places;
    }
    QList<Place> places = cached;
    const QString home = RealPath::orClean(AppPaths::homeDir());
    // The display's cookie wherever the session keeps it.
    const QString cookie = qEnvironmentVariable("XAUTHORITY");
    if (!cookie.isEmpty() && QFileInfo(cookie).isAbsolute())
        places.append({RealPath::orClean(cookie), kToolCredentials});
    // The folders of the PATH that lie in the home: a program left there
    // runs in place of the one the user meant.
    for (const QString &folder : qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString real = RealPath::orClean(folder);
        if (QFileInfo(folder).isAbsolute() && isSameOrBelow(real, home) && real != home)
            places.append({real, kStartup});
    }
    for (Place &place : places)
        place = followed(place);
    return places;
}

// The protected places: the settled ones, and Python's start-up hooks as
// they are now.
QList<Place> protectedPlaces()
{
    QList<Place> places = settledPlaces();
    const QString home = RealPath::orClean(AppPaths::homeDir());
    // Python's start-up hooks in the user's site folders: every .pth file and
    // the customize modules, which each interpreter of the user runs.
    const QFileInfoList versions = QDir(home + QStringLiteral("/.local/lib"))
                                       .entryInfoList({QStringLiteral("python*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &version : versions) {
        const QDir site(version.absoluteFilePath() + QStringLiteral("/site-packages"));
        places.append(followed({site.filePath(QStringLiteral("usercustomize.py")), kStartup}));
        places.append(followed({site.filePath(QStringLiteral("sitecustomize.py")), kStartup}));
        for (const QFileInfo &hook : site.entryInfoList({QStringLiteral("*.pth")}, QDir::Files | QDir::Hidden))
            places.append(followed({hook.absoluteFilePath(), kStartup}));
    }
    return places;
}

// The repositories in the home (two levels down, and beside the project when
// it lies in the home) other than the project's own: their hooks and
// configuration run programs when the user works in them, so no command
// writes them unless a card opens git's.
QStringList otherRepositories(const QString &root, const std::optional<GitLayout> &own)
{
    constexpr int kMost = 200;
    // Folders only (links to folders too), unsorted, without a look at each
    // entry beyond its type.
    const auto folders = [](const QString &parent) {
        QStringList found;
        DIR *entries = ::opendir(QFile::encodeName(parent).constData());
        if (!entries)
            return found;
        while (const dirent *entry = ::readdir(entries)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const QString path = parent + QLatin1Char('/') + QFile::decodeName(entry->d_name);
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info;
                folder = ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            if (folder)
                found << path;
        }
        ::closedir(entries);
        return found;
    };
    // The home's repositories; the temp folders are everyone's scratch space.
    const QString home = RealPath::orClean(AppPaths::homeDir());
    QStringList parents{home};
    parents << folders(home);
    if (isSameOrBelow(QFileInfo(root).path(), home))
        parents << QFileInfo(root).path();
    parents.removeDuplicates();
    const QString ownCommon = own ? RealPath::orClean(own->commonDir) : QString();
    QStringList found;
    for (const QString &parent : std::as_const(parents)) {
        for (const QString &child : folders(parent)) {
            const QString git = child + QStringLiteral("/.git");
            struct stat info;
            if (::stat(QFile::encodeName(git).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
                continue;
            const QString real = RealPath::orClean(git);
            // One inside the project is the project's own to work in: its
            // control files are closed in the mount view like the project's,
            // and closing them here would close the project's folders
            // that hold them to new entries.
            if (real == ownCommon || found.contains(real) || isSameOrBelow(RealPath::orClean(child), root))
                continue;
            found << real;
            if (found.size() >= kMost)
                return found;
        }
    }
    return found;
}

// The folders and sockets through which the user's daemons act for whoever
// asks: the runtime folder (session bus, keyring, agents, the app's own
// runtime files, the Wayland display), the display's and terminal
// multiplexers' socket folders, container engines and the system bus (which
// runs what it is asked as root or as the session's user), and every socket
// the environment names. The guard also covers every socket a program listens on.
QStringList daemonPlaces()
{
    const QString uid = QString::number(::geteuid());
    const QString home = AppPaths::homeDir();
    QStringList places{qEnvironmentVariable("XDG_RUNTIME_DIR"),
                       QStringLiteral("/run/user/") + uid,
                       QStringLiteral("/tmp/.X11-unix"),
                       QStringLiteral("/tmp/.ICE-unix"),
                       QStringLiteral("/tmp/tmux-") + uid,
                       fromEnvironment("TMUX_TMPDIR", QStringLiteral("/tmp")) + QStringLiteral("/tmux-") + uid,
                       QStringLiteral("/run/screen"),
                       fromEnvironment("SCREENDIR", home + QStringLiteral("/.screen")),
                       QStringLiteral("/run/docker.sock"),
                       QStringLiteral("/run/docker"),
                       QStringLiteral("/run/podman"),
                       QStringLiteral("/run/containerd"),
                       QStringLiteral("/run/libvirt"),
                       QStringLiteral("/run/snapd.socket"),
                       QStringLiteral("/run/dbus"),
                       QStringLiteral("/run/systemd/private")};
    const auto afterPrefix = [](const QString &value, const QString &prefix) {
        return value.startsWith(prefix) ? value.mid(prefix.size()).section(QLatin1Char(','), 0, 0) : QString();
    };
    places << qEnvironmentVariable("SSH_AUTH_SOCK") << qEnvironmentVariable("TMUX").section(QLatin1Char(','), 0, 0)
           << qEnvironmentVariable("GPG_AGENT_INFO").section(QLatin1Char(':'), 0, 0)
           << afterPrefix(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path="))
           << afterPrefix(qEnvironmentVariable("DOCKER_HOST"), QStringLiteral("unix://"))
           << afterPrefix(qEnvironmentVariable("KITTY_LISTEN_ON"), QStringLiteral("unix:"))
           << qEnvironmentVariable("NVIM") << qEnvironmentVariable("NVIM_LISTEN_ADDRESS")
           << qEnvironmentVariable("SWAYSOCK") << qEnvironmentVariable("I3SOCK")
           << qEnvironmentVariable("VSCODE_IPC_HOOK_CLI");
    QStringList found;
    for (const QString &place : std::as_const(places)) {
        if (QFileInfo(place).isAbsolute() && QFileInfo::exists(place))
            found << RealPath::orClean(place);
    }
    found.removeDuplicates();
    return found;
}

// Where git's credential cache listens: the folder git makes in the caches
// for its daemon's socket (the old one in the home where it is there, as
// git uses it then).
QStringList gitCredentialCaches()
{
    const QString home = AppPaths::homeDir();
    QStringList places{
        QDir::cleanPath(fromEnvironment("XDG_CACHE_HOME", home + QStringLiteral("/.cache")) + QStringLiteral("/git"))};
    if (QFileInfo(home + QStringLiteral("/.git-credential-cache")).isDir())
        places << home + QStringLiteral("/.git-credential-cache");
    return places;
}

// The sockets every command keeps: services that only look things up
// (names, users, the log).
QStringList lookupSockets()
{
    return {QStringLiteral("/run/systemd/resolve"), QStringLiteral("/run/systemd/userdb"),
            QStringLiteral("/run/systemd/journal"), QStringLiteral("/run/nscd"),
            QStringLiteral("/run/avahi-daemon/socket"), QStringLiteral("/dev/log")};
}

// One cache folder and the programs that use it; a folder with no program
// is made whenever it is missing.
struct Cache
{
    QString folder;
    QStringList programs;
    QStringList wrappers; // a project file that fetches the tool by itself
};

QList<Cache> caches()
{
    const QString home = AppPaths::homeDir();
    const auto at = [&](const char *relative) { return home + QLatin1Char('/') + QLatin1String(relative); };
    const QString cargo = fromEnvironment("CARGO_HOME", at(".cargo"));
    const QString rustup = fromEnvironment("RUSTUP_HOME", at(".rustup"));
    const QString goPath = fromEnvironment("GOPATH", at("go")).section(QLatin1Char(':'), 0, 0);
    const QString gradle = fromEnvironment("GRADLE_USER_HOME", at(".gradle"));
    const QStringList gradleTools{QStringLiteral("gradle")};
    const QStringList gradleWrapper{QStringLiteral("gradlew")};
    return {
        {fromEnvironment("XDG_CACHE_HOME", at(".cache")), {}, {}},
        {at(".npm"), {QStringLiteral("npm"), QStringLiteral("npx")}, {}},
        {at(".yarn/berry"), {QStringLiteral("yarn")}, {}},
        {at(".bun/install/cache"), {QStringLiteral("bun")}, {}},
        {at(".local/share/pnpm/store"), {QStringLiteral("pnpm")}, {}},
        {cargo + QStringLiteral("/registry"), {QStringLiteral("cargo")}, {}},
        {cargo + QStringLiteral("/git"), {QStringLiteral("cargo")}, {}},
        {rustup + QStringLiteral("/downloads"), {QStringLiteral("rustup")}, {}},
        {rustup + QStringLiteral("/tmp"), {QStringLiteral("rustup")}, {}},
        {fromEnvironment("GOMODCACHE", goPath + QStringLiteral("/pkg/mod")), {QStringLiteral("go")}, {}},
        {at(".m2/repository"), {QStringLiteral("mvn")}, {QStringLiteral("mvnw")}},
        {gradle + QStringLiteral("/caches"), gradleTools, gradleWrapper},
        {gradle + QStringLiteral("/wrapper"), gradleTools, gradleWrapper},
        {gradle + QStringLiteral("/daemon"), gradleTools, gradleWrapper},
        {gradle + QStringLiteral("/native"), gradleTools, gradleWrapper},
        {gradle + QStringLiteral("/.tmp"), gradleTools, gradleWrapper},
        {at(".ivy2/cache"), {QStringLiteral("sbt"), QStringLiteral("ant")}, {}},
        {at(".sbt/boot"), {QStringLiteral("sbt")}, {}},
        {at(".nuget/packages"), {QStringLiteral("dotnet")}, {}},
        {at(".pub-cache"), {QStringLiteral("dart"), QStringLiteral("flutter")}, {}},
        {at(".ccache"), {QStringLiteral("ccache")}, {}},
    };
}

// Whether a program is on the PATH; asked once per program.
bool isInstalled(const QString &program)
{
    static QHash<QString, bool> known;
    const auto found = known.constFind(program);
    if (found != known.cend())
        return *found;
    const bool installed = !QStandardPaths::findExecutable(program).isEmpty();
    known.insert(program, installed);
    return installed;
}

QString joined(const QStringList &parts, const QString &last)
{
    if (parts.size() <= 1)
        return parts.join(QString());
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + last + parts.last();
}

// The protected places of this user's home that a card may open, and the
// app's own data (never opened), each with its reason.
// Whether `place` lies in this user's home (`homeForms`: its path forms).
bool isInHome(const Place &place, const QStringList &homeForms)
{
    return std::any_of(homeForms.cbegin(), homeForms.cend(),
                       [&](const QString &home) { return isSameOrBelow(place.path, home); });
}

QList<Place> ownPlacesOf(const QList<Place> &places, const QStringList &homeForms)
{
    QList<Place> own;
    for (const Place &place : places) {
        if (isInHome(place, homeForms) || place.reason == kOwnData)
            own << place;
    }
    return own;
}

QList<Place> ownPlaces()
{
    return ownPlacesOf(protectedPlaces(), ShellPaths::pathForms(AppPaths::homeDir()));
}

// The place of `places` that holds `path`; the app's own data first, which
// nothing opens.
std::optional<Place> placeHolding(const QList<Place> &places, const QString &path)
{
    std::optional<Place> found;
    for (const Place &place : places) {
        if (!isSameOrBelow(path, place.path))
            continue;
        if (place.reason == kOwnData)
            return place;
        if (!found || place.path.size() > found->path.size())
            found = place;
    }
    return found;
}

// One path a command line's words name, and whether the command writes it.
struct Named
{
    QString path;
    bool written = false;
};

bool isOutputRedirect(const QString &op)
{
    return op == QLatin1String(">") || op == QLatin1String(">>") || op == QLatin1String(">|")
           || op == QLatin1String("&>") || op == QLatin1String("&>>") || op == QLatin1String("<>");
}

// The paths the words of `command` name, as the shell will pass them (a
// comment is no word; a word whose value comes from an expansion names
// nothing known), each resolved from `root`.
QList<Named> namedPaths(const QString &command, const QString &root)
{
    QList<Named> named;
    const std::optional<QList<ShellWords::Command>> commands = ShellWords::split(command, AppPaths::homeDir());
    if (!commands)
        return named;
    // Programs that change what their operands name.
    static const QStringList writers{
        QStringLiteral("rm"),    QStringLiteral("rmdir"),    QStringLiteral("unlink"), QStringLiteral("shred"),
        QStringLiteral("touch"), QStringLiteral("truncate"), QStringLiteral("chmod"),  QStringLiteral("chown"),
        QStringLiteral("chgrp"), QStringLiteral("mkdir"),    QStringLiteral("mv"),     QStringLiteral("ssh-keygen"),
        QStringLiteral("setfacl"), QStringLiteral("chattr"), QStringLiteral("mkfifo"), QStringLiteral("tee")};
    QString folder;
    const auto resolved = [&](const QString &text) -> QString {
        if (text.isEmpty())
            return {};
        return QDir::cleanPath(QDir::isAbsolutePath(text) ? text : folder + QLatin1Char('/') + text);
    };
    const auto add = [&](const QString &text, bool written) {
        const QString path = resolved(text);
        if (path.isEmpty())
            return;
        for (Named &known : named) {
            if (known.path == path) {
                known.written = known.written || written;
                return;
            }
        }
        named << Named{path, written};
    };
    // A pipeline whose writer takes its operands from its input (xargs)
    // writes what the commands before it name.
    QSet<int> writingPipelines;
    for (const ShellWords::Command &each : *commands) {
        const ShellInvocation::Invocation run = ShellInvocation::unwrap(each.words);
        if (run.argumentsFromInput && writers.contains(run.name))
            writingPipelines << each.pipeline;
    }
    folder = root;
    for (const ShellWords::Command &each : *commands) {
        const ShellInvocation::Invocation run = ShellInvocation::unwrap(each.words);
        if (run.name == QLatin1String("cd") && run.words.size() == 1 && !run.words.first().expanded) {
            // Later words are read from the folder it moves to.
            folder = resolved(run.words.first().text);
            continue;
        }
        QStringList written = ShellInvocation::outputsOf(run);
        for (const ShellInvocation::Landing &landing : ShellInvocation::landingsOf(run)) {
            if (!landing.place.expanded)
                written << landing.place.text;
        }
        if (const std::optional<ShellInvocation::Copy> copy = ShellInvocation::copyOf(run)) {
            if (copy->target && !copy->target->expanded)
                written << copy->target->text;
        }
        const bool writesOperands = writers.contains(run.name) || writingPipelines.contains(each.pipeline);
        // Words a program only prints name nothing it opens (unless a
        // writer after it takes them from its input).
        if ((run.name == QLatin1String("echo") || run.name == QLatin1String("printf")) && !writesOperands
            && each.redirects.isEmpty())
            continue;
        for (const ShellWords::Word &word : run.words) {
            if (word.expanded)
                continue;
            QString text = word.text;
            if (text.startsWith(QLatin1Char('-'))) {
                // --file=PATH
                const qsizetype equals = text.indexOf(QLatin1Char('='));
                if (equals < 0)
                    continue;
                text = text.mid(equals + 1);
                if (text.startsWith(QLatin1Char('~')))
                    text = AppPaths::homeDir() + text.mid(1);
            }
            add(text, writesOperands || written.contains(text));
        }
        for (const QString &output : std::as_const(written))
            add(output, true);
        for (const ShellWords::Redirect &redirect : each.redirects) {
            if (!redirect.target.expanded && !redirect.op.startsWith(QLatin1String("<<")))
                add(redirect.target.text, isOutputRedirect(redirect.op));
        }
    }
    return named;
}

// The text of the command's words, comments left out: what "names" a place
// by any spelling.
QString wordsOf(const QString &command)
{
    const std::optional<QList<ShellWords::Command>> commands = ShellWords::split(command, AppPaths::homeDir());
    if (!commands)
        return command;
    QStringList words;
    for (const ShellWords::Command &each : *commands) {
        for (const ShellWords::Word &word : each.words)
            words << word.text;
        for (const ShellWords::Redirect &redirect : each.redirects)
            words << redirect.target.text;
    }
    return words.join(QLatin1Char(' '));
}

// Whether the output tells of an access refused: permission denied (but not
// an SSH server's answer), an operation not permitted, a read-only file
// system, a folder that cannot be moved (busy). With `absence`, a missing
// file or a glob that matched nothing too: the walls show a secret folder
// as an empty one, so what it held reads as not there.
bool reportsDenial(const QString &output, bool absence = false)
{
    const QString lowered = output.toLower();
    if (absence
        && (lowered.contains(QLatin1String("no such file or directory"))
            || lowered.contains(QLatin1String("no matches found"))))
        return true;
    if (lowered.contains(QLatin1String("operation not permitted")) || lowered.contains(QLatin1String("read-only file system"))
        || lowered.contains(QLatin1String("resource busy")))
        return true;
    for (qsizetype at = lowered.indexOf(QLatin1String("permission denied")); at >= 0;
         at = lowered.indexOf(QLatin1String("permission denied"), at + 1)) {
        if (!lowered.mid(at).startsWith(QLatin1String("permission denied (publickey")))
            return true;
    }
    return false;
}

// Whether a command may write `path` unasked: the project, temp, the caches.
bool writableUnasked(const QString &path, const QString &root)
{
    if (isSameOrBelow(path, QDir::cleanPath(root)) || isSameOrBelow(path, RealPath::orClean(root)))
        return true;
    const QStringList folders = tempFolders() + cacheFolders();
    return std::any_of(folders.cbegin(), folders.cend(), [&](const QString &folder) {
        return isSameOrBelow(path, folder) || isSameOrBelow(RealPath::orClean(path), folder);
    });
}

// The folder to open for writing `path`: itself when it is there, else the
// nearest folder above it that is.
QString writeTarget(const QString &path)
{
    QString at = path;
    while (!QFileInfo::exists(at) && at != QLatin1String("/") && !at.isEmpty())
        at = QFileInfo(at).path();
    return at;
}

// The value the settings git reads for the repository `git` (none: outside
// any) give `key` (lower case): the last one read, if any; `bare` for a key
// written without a value.
std::optional<QString> storedGitSetting(const std::optional<GitLayout> &git, const QString &key,
                                        const QString &bare = QStringLiteral("true"))
{
    std::optional<QString> value;
    for (const QString &file : GitLayout::configFiles(git)) {
        for (const GitLayout::Entry &entry : GitLayout::read(file).value_or(QList<GitLayout::Entry>())) {
            if (entry.key == key)
                value = entry.bare ? bare : entry.value;
        }
    }
    return value;
}

// What a remote of `git push` names: an SSH address, a local repository, or
// neither.
struct Remote
{
    bool ssh = false;
    std::optional<QString> local;
};

Remote remoteOf(const QString &written, const QString &root)
{
    QString url = written;
    const bool pathLike = url.startsWith(QLatin1Char('/')) || url.startsWith(QLatin1String("./"))
                          || url.startsWith(QLatin1String("../")) || url.startsWith(QLatin1String("file://"));
    if (!pathLike && !url.contains(QLatin1Char(':'))) {
        // A remote's name: its address from the repository's settings (none
        // outside a repository, or for a key without a value).
        const std::optional<GitLayout> git = GitLayout::find(root);
        const QString key = QLatin1String("remote.") + written + QLatin1String(".url");
        url = git ? storedGitSetting(git, key, QString()).value_or(QString()) : QString();
    }
    Remote remote;
    if (url.isEmpty())
        return remote;
    static const QRegularExpression scpLike(QStringLiteral("^[^/:]+@[^/:]+:|^[A-Za-z0-9.-]+:[^/]"));
    if (url.startsWith(QLatin1String("ssh://")) || url.startsWith(QLatin1String("git+ssh://"))
        || url.startsWith(QLatin1String("ssh+git://")) || scpLike.match(url).hasMatch()) {
        remote.ssh = true;
        return remote;
    }
    if (url.startsWith(QLatin1String("file://")))
        url = url.mid(7);
    if (!url.contains(QLatin1String("://")))
        remote.local = QDir::cleanPath(QDir::isAbsolutePath(url) ? url : root + QLatin1Char('/') + url);
    return remote;
}

// What the programs of `command` are known to need, added to `more`: ssh,
// and git over SSH, read ~/.ssh and use the SSH agent; signing with gpg uses
// ~/.gnupg, and git's signing with SSH keys (gpg.format ssh) what ssh uses;
// a push writes the repository it goes to.
void programsNeeds(const QString &command, const QString &output, const QString &root, const Access &access,
                   Access &more)
{
    const std::optional<QList<ShellWords::Command>> commands = ShellWords::split(command, AppPaths::homeDir());
    if (!commands)
        return;
    const QString home = AppPaths::homeDir();
    const QString lowered = output.toLower();
    // Where the address cannot be read, the answer of an SSH server tells.
    const bool sshAnswer = lowered.contains(QLatin1String("publickey")) || lowered.contains(QLatin1String("host key"))
                           || lowered.contains(QLatin1String("ssh:"));
    static const QStringList sshPrograms{QStringLiteral("ssh"),        QStringLiteral("scp"),
                                         QStringLiteral("sftp"),       QStringLiteral("ssh-add"),
                                         QStringLiteral("ssh-copy-id")};
    static const QStringList gitNetwork{QStringLiteral("push"),  QStringLiteral("pull"),      QStringLiteral("fetch"),
                                        QStringLiteral("clone"), QStringLiteral("ls-remote"), QStringLiteral("submodule"),
                                        QStringLiteral("remote")};
    bool ssh = false;
    bool gpg = false;
    // What git and ssh-keygen say where the signing key cannot be had.
    const bool mentionsSigning = lowered.contains(QLatin1String("gpg")) || lowered.contains(QLatin1String("sign"))
                                 || lowered.contains(QLatin1String("public key"));
    for (const ShellWords::Command &each : *commands) {
        const ShellInvocation::Invocation run = ShellInvocation::unwrap(each.words);
        const ShellInvocation::Options o = ShellInvocation::options(ShellInvocation::gitVerbArgs(run.args));
        const QString verb = ShellInvocation::gitCommand(run.args).verb;
        if (sshPrograms.contains(run.name) || (run.name == QLatin1String("rsync") && sshAnswer))
            ssh = true;
        if (run.name == QLatin1String("git") && gitNetwork.contains(verb)) {
            const QString written = verb == QLatin1String("clone") ? o.operands.value(0) : o.operands.value(0, QStringLiteral("origin"));
            const Remote remote = remoteOf(written, root);
            ssh = ssh || remote.ssh || (!remote.local && sshAnswer);
            if (verb == QLatin1String("push") && remote.local && !access.writesAnywhere
                && !writableUnasked(*remote.local, root)) {
                const QString target = writeTarget(*remote.local);
                if (!access.writable.contains(target) && !more.writable.contains(target))
                    more.writable << target;
            }
        }
        bool signs = run.name == QLatin1String("git") && ShellInvocation::gitSigns(run.args);
        QString folder = root;
        for (const QString &each : run.folders + ShellInvocation::gitCommand(run.args).folders)
            folder = QDir::cleanPath(QDir::isAbsolutePath(each) ? each : folder + QLatin1Char('/') + each);
        const auto stored = [&](const QString &key) { return storedGitSetting(GitLayout::find(folder), key); };
        // The user's own settings sign as the flags do (commit.gpgSign and
        // the like); read only where the answer speaks of signing, so that a
        // commit that failed for another reason gets no card.
        if (run.name == QLatin1String("git") && !signs && mentionsSigning)
            signs = ShellInvocation::gitSigns(run.args, stored);
        if (signs && stored(QStringLiteral("gpg.format")).value_or(QString()).toLower() == QLatin1String("ssh"))
            ssh = true;
        else
            gpg = gpg || signs;
        gpg = gpg || run.name.startsWith(QLatin1String("gpg"));
    }
    const QString sshFolder = home + QStringLiteral("/.ssh");
    if (ssh) {
        if (!access.readable.contains(sshFolder) && !access.writable.contains(sshFolder))
            more.readable << sshFolder;
        for (const QString &reason : {kSshKeys, kSshAgent}) {
            if (!access.opened.contains(reason))
                more.opened << reason;
        }
    }
    const QString gnupg = home + QStringLiteral("/.gnupg");
    if (gpg && !access.writable.contains(gnupg)) {
        more.writable << gnupg;
        if (!access.opened.contains(kCredentials))
            more.opened << kCredentials;
    }
}

// Shown in a card: under the home with "~".
QString shownPath(const QString &path)
{
    const QString home = AppPaths::homeDir();
    if (path == home)
        return QStringLiteral("~");
    if (isSameOrBelow(path, home))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

} // namespace

Access Access::with(const Access &more) const
{
    Access joinedAccess = *this;
    joinedAccess.writesAnywhere = writesAnywhere || more.writesAnywhere;
    joinedAccess.makesBeside = makesBeside || more.makesBeside;
    for (const QString &path : more.made) {
        if (!joinedAccess.made.contains(path))
            joinedAccess.made.append(path);
    }
    for (const QString &reason : more.opened) {
        if (!joinedAccess.opened.contains(reason))
            joinedAccess.opened.append(reason);
    }
    for (const QString &path : more.readable) {
        if (!joinedAccess.readable.contains(path) && !joinedAccess.writable.contains(path))
            joinedAccess.readable.append(path);
    }
    for (const QString &path : more.writable) {
        joinedAccess.readable.removeAll(path);
        if (!joinedAccess.writable.contains(path))
            joinedAccess.writable.append(path);
    }
    for (const GitSetting &setting : more.gitSettings) {
        if (!joinedAccess.gitSettings.contains(setting))
            joinedAccess.gitSettings.append(setting);
    }
    return joinedAccess;
}

Access accessFor(bool yoloProfile, bool approvedByUser, const QString &command, const std::optional<QString> &root)
{
    Access access;
    access.writesAnywhere = yoloProfile || approvedByUser;
    access.makesBeside = approvedByUser;
    if (!approvedByUser)
        return access;
    // Git's hooks and settings have no one path: they open by the card's reason.
    if (ToolRouter::destructiveShellReason(command, root) == kGitPrograms) {
        access.opened << kGitPrograms;
        access.gitSettings = gitSettingsNamedBy(command, root);
    }
    const QList<Place> own = ownPlaces();
    for (const Named &named : namedPaths(command, root.value_or(QDir::currentPath()))) {
        const std::optional<Place> place = placeHolding(own, named.path);
        if (!place && named.written && !QFileInfo::exists(named.path) && !QFileInfo(named.path).isSymLink())
            access.made << named.path;
        if (!place || place->reason == kOwnData || placesNamedBy(place->reason).isEmpty())
            continue;
        // Something new is made in the folder that is there.
        if (named.written)
            access.writable << writeTarget(named.path);
        else
            access.readable << named.path;
        if (!access.opened.contains(place->reason))
            access.opened << place->reason;
    }
    return access;
}

QStringList absentPlaces(const Access &access)
{
    if (!access.makesBeside)
        return {};
    QStringList named = access.made + access.writable;
    for (const GitSetting &setting : access.gitSettings)
        named << setting.file;
    QStringList absent;
    for (const Place &place : ownPlaces()) {
        if (place.reason == kOwnData || place.path.contains(QLatin1Char('*')) || absent.contains(place.path))
            continue;
        struct stat info;
        if (::lstat(QFile::encodeName(place.path).constData(), &info) == 0 || errno != ENOENT)
            continue;
        const bool cardNamed = std::any_of(named.cbegin(), named.cend(), [&](const QString &path) {
            return !path.isEmpty() && (isSameOrBelow(path, place.path) || isSameOrBelow(place.path, path));
        });
        if (!cardNamed)
            absent << place.path;
    }
    return absent;
}

QStringList setAsideMade(const QStringList &absent)
{
    QStringList moved, stuck;
    QString folder;
    for (const QString &path : absent) {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        if (folder.isEmpty()) {
            folder = AppPaths::dataDir() + QStringLiteral("/Set aside/")
                     + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
            QDir().mkpath(folder);
        }
        // Named by its path below the home, so that two places of one name stay apart.
        QString relative = QDir(AppPaths::homeDir()).relativeFilePath(path);
        relative.replace(QLatin1Char('/'), QLatin1Char('_'));
        const QString target = folder + QLatin1Char('/') + relative;
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0)
            moved << shownPath(path);
        else
            stuck << shownPath(path) + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno))
                         + QLatin1Char(')');
    }
    QStringList lines;
    if (!moved.isEmpty())
        lines << QStringLiteral("Set aside what this command made where programs are configured or run later, "
                                "which its card did not name: ")
                     + moved.join(QStringLiteral(", ")) + QStringLiteral(" (now in ") + shownPath(folder)
                     + QStringLiteral(").");
    if (!stuck.isEmpty())
        lines << QStringLiteral("Could not set aside what this command made where programs are configured or run "
                                "later: ")
                     + stuck.join(QStringLiteral(", ")) + QLatin1Char('.');
    return lines;
}

QStringList placesNamedBy(const std::optional<QString> &reason)
{
    static const QStringList openable{kSshKeys,      kCredentials, kShellProfiles,   kAutostart,
                                      kUserServices, kGitPrograms, kToolCredentials, kStartup};
    if (reason && openable.contains(*reason))
        return {*reason};
    return {};
}

std::optional<bool> isSecret(const QString &reason)
{
    if (reason == kSshKeys || reason == kCredentials || reason == kOwnData || reason == kToolCredentials)
        return true;
    if (reason == kShellProfiles || reason == kAutostart || reason == kUserServices || reason == kGitPrograms
        || reason == kStartup)
        return false;
    return std::nullopt;
}

bool kernelOffersWalls()
{
    const Support offered = support();
    return offered.landlockAbi >= 1 || offered.namespaces;
}

bool closesGitInKernel()
{
    return support().namespaces;
}

QString userGitFile()
{
    // Where `git config --global` writes: the file GIT_CONFIG_GLOBAL names,
    // else ~/.gitconfig, unless only the XDG file is there.
    const QStringList files = GitLayout::userFiles();
    if (files.size() != 2)
        return files.value(0);
    return !QFileInfo::exists(files.at(1)) && QFileInfo::exists(files.at(0)) ? files.at(0) : files.at(1);
}

QList<GitSetting> gitSettingsNamedBy(const QString &command, const std::optional<QString> &root)
{
    QList<GitSetting> settings;
    const std::optional<QList<ShellWords::Command>> commands = ShellWords::split(command, AppPaths::homeDir());
    if (!commands)
        return settings;
    // As git lists a key: section and name lower-cased, the name between kept.
    const auto normal = [](const QString &key) {
        const qsizetype first = key.indexOf(QLatin1Char('.'));
        const qsizetype last = key.lastIndexOf(QLatin1Char('.'));
        if (first < 0)
            return key.toLower();
        return key.left(first).toLower() + key.mid(first, last - first) + key.mid(last).toLower();
    };
    static const QStringList takesValue{QStringLiteral("--blob"),    QStringLiteral("--type"),
                                        QStringLiteral("--default"), QStringLiteral("--comment"),
                                        QStringLiteral("--value"),   QStringLiteral("-t")};
    // Where the command's git runs; none once a word the app cannot follow
    // moved it (a `cd` to an expansion, pushd…).
    std::optional<QString> folder = root.value_or(QDir::currentPath());
    const auto from = [](const QString &base, const QString &text) {
        QString path = text;
        if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
            path = AppPaths::homeDir() + path.mid(1);
        return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : base + QLatin1Char('/') + path);
    };
    for (const ShellWords::Command &each : *commands) {
        const ShellInvocation::Invocation run = ShellInvocation::unwrap(each.words);
        if (run.name == QLatin1String("cd") || run.name == QLatin1String("pushd") || run.name == QLatin1String("popd")) {
            const bool plain = run.name == QLatin1String("cd") && run.words.size() == 1 && !run.words.first().expanded;
            folder = plain && folder ? std::optional<QString>(from(*folder, run.words.first().text)) : std::nullopt;
            continue;
        }
        if (run.name != QLatin1String("git"))
            continue;
        const ShellInvocation::GitCommand git = ShellInvocation::gitCommand(run.args);
        if (git.verb != QLatin1String("config"))
            continue;
        // The file a setting lands in follows from the folder git runs in
        // and the variables that move git's files: where these are not the
        // command's plain words, no file is named.
        std::optional<QString> here = folder;
        for (const QString &each : run.folders + git.folders) {
            if (here)
                here = from(*here, each);
        }
        const bool moved = !git.repositories.isEmpty() || !run.environment.filter(QRegularExpression(
                                                              QStringLiteral("^(GIT_[A-Z_]*|HOME|XDG_CONFIG_HOME)=")))
                                                              .isEmpty();
        enum class Scope { local, global, system, worktree, file, read };
        Scope scope = Scope::local;
        QString named;
        bool unset = false;
        QStringList operands;
        const qsizetype at = git.verbAt;
        for (qsizetype i = at + 1; i < run.args.size(); ++i) {
            const QString &arg = run.args.at(i);
            if (arg.startsWith(QLatin1String("--unset")))
                unset = true;
            else if (arg == QLatin1String("--global"))
                scope = Scope::global;
            else if (arg == QLatin1String("--system"))
                scope = Scope::system;
            else if (arg == QLatin1String("--local"))
                scope = Scope::local;
            else if (arg == QLatin1String("--worktree"))
                scope = Scope::worktree;
            else if (arg == QLatin1String("-f") || arg == QLatin1String("--file")) {
                scope = Scope::file;
                named = run.args.value(++i);
            } else if (arg.startsWith(QLatin1String("--file="))) {
                scope = Scope::file;
                named = arg.mid(7);
            } else if (arg == QLatin1String("--blob") || arg.startsWith(QLatin1String("--blob="))) {
                scope = Scope::read;
                i += arg == QLatin1String("--blob");
            } else if (takesValue.contains(arg))
                ++i;
            else if (!arg.startsWith(QLatin1Char('-')))
                operands << arg;
        }
        if (operands.value(0) == QLatin1String("set") || operands.value(0) == QLatin1String("unset")) {
            unset = unset || operands.first() == QLatin1String("unset");
            operands.removeFirst();
        }
        if (operands.isEmpty() || (!unset && operands.size() < 2) || scope == Scope::read)
            continue;
        GitSetting setting{QString(), normal(operands.first()), unset ? QString() : operands.value(1), unset};
        if (moved || (!here && scope != Scope::global && scope != Scope::system)
            || (scope == Scope::file && here && named.isEmpty()))
            setting.file.clear(); // named, but nowhere the app can tell
        else if (scope == Scope::global)
            setting.file = RealPath::orClean(userGitFile());
        else if (scope == Scope::file)
            setting.file = RealPath::orClean(from(*here, named));
        else if (scope != Scope::system) {
            const std::optional<GitLayout> layout = GitLayout::find(*here);
            if (!layout)
                setting.file.clear();
            else if (scope == Scope::worktree && layout->gitDir != layout->commonDir) {
                // A worktree's own file where the repository keeps one per worktree.
                const bool perWorktree = GitLayout::readsWorktreeSettings(layout->commonDir);
                setting.file = RealPath::orClean(perWorktree ? layout->gitDir + QStringLiteral("/config.worktree")
                                                    : layout->commonDir + QStringLiteral("/config"));
            } else {
                setting.file = RealPath::orClean(layout->commonDir + QStringLiteral("/config"));
            }
        }
        if (!settings.contains(setting))
            settings << setting;
    }
    return settings;
}

void simulateKernelForTesting(std::optional<bool> offers)
{
    s_simulatedKernel = offers;
    s_missingLandlock = false;
    s_missingNamespaces = false;
    s_namespacesRefusedInGuard = false;
    s_mountsRefused = false;
    s_bindRefused = false;
}

void simulateMissingForTesting(bool landlock, bool namespaces)
{
    s_missingLandlock = landlock;
    s_missingNamespaces = namespaces;
}

void simulateMountsRefusedForTesting(bool refused, bool oneBind)
{
    s_mountsRefused = refused && !oneBind;
    s_bindRefused = refused && oneBind;
    s_namespacesRefusedInGuard = false;
}

void namespacesRefusedInGuard()
{
    s_namespacesRefusedInGuard = true;
}

namespace {

// What stays open of git's control files where the system refuses the
// namespaces: they are not closed in a mount view but watched
// (GitSettingsWatch), so a plant lives until the app finds it.
QString gitWatchedNote()
{
    return QStringLiteral("change git's settings and hooks in the project's repositories, which are watched, not "
                          "closed: what a command plants there is undone once the app finds it (as it lands, when "
                          "the command's last process ends, or at the next launch after a crash), and a git run "
                          "before that can still run it");
}

} // namespace

std::optional<QString> unavailableNote()
{
    if (!kernelOffersWalls())
        return QStringLiteral("This system cannot wall in agent commands: they run with your account's full access.");
    const Support offered = support();
    QStringList open;
    if (offered.landlockAbi < 1)
        open << QStringLiteral("write outside the project (the kernel has no Landlock)");
    if (!offered.namespaces) {
        open << QStringLiteral("reach your sockets, display, terminals and other processes, and change the modes of "
                               "protected files (namespaces are refused)")
             << gitWatchedNote();
    } else {
        QStringList unscoped;
        if (offered.landlockAbi < 6)
            unscoped << QStringLiteral("abstract sockets");
        if (!offered.pidNamespace && offered.landlockAbi < 6)
            unscoped << QStringLiteral("signals to your other processes");
        if (!unscoped.isEmpty())
            open << QStringLiteral("reach ") + unscoped.join(QStringLiteral(" and "))
                        + QStringLiteral(" (the kernel cannot scope them)");
    }
    if (open.isEmpty())
        return std::nullopt;
    return QStringLiteral("On this system agent commands can still ") + joined(open, QStringLiteral("; and "))
           + QLatin1Char('.');
}

std::optional<QString> loweredNote(int flags)
{
    const Support offered = support();
    QStringList down;
    if (offered.namespaces && !(flags & ShellGuardWalls::kNamespaces))
        down << QStringLiteral("your sockets, display, terminals and other processes were within its reach");
    if (offered.landlockAbi >= 1 && !(flags & ShellGuardWalls::kLandlock))
        down << QStringLiteral("its writes were not limited");
    if (down.isEmpty())
        return std::nullopt;
    return QStringLiteral("Not every wall could be raised for this command: ") + joined(down, QStringLiteral(" and "))
           + QLatin1Char('.');
}

QStringList socketVariables(const Access &access)
{
    QStringList names{QStringLiteral("DISPLAY"),           QStringLiteral("WAYLAND_DISPLAY"),
                      QStringLiteral("WAYLAND_SOCKET"),    QStringLiteral("XAUTHORITY"),
                      QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                      QStringLiteral("SESSION_MANAGER"),   QStringLiteral("GNOME_KEYRING_CONTROL"),
                      QStringLiteral("TMUX"),              QStringLiteral("TMUX_PANE"),
                      QStringLiteral("STY"),               QStringLiteral("KITTY_LISTEN_ON"),
                      QStringLiteral("NVIM"),              QStringLiteral("NVIM_LISTEN_ADDRESS"),
                      QStringLiteral("SWAYSOCK"),          QStringLiteral("I3SOCK"),
                      QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"), QStringLiteral("VSCODE_IPC_HOOK_CLI"),
                      QStringLiteral("PULSE_SERVER")};
    if (!access.opened.contains(kSshAgent))
        names << QStringLiteral("SSH_AUTH_SOCK") << QStringLiteral("SSH_AGENT_PID");
    if (!access.opened.contains(kCredentials))
        names << QStringLiteral("GPG_AGENT_INFO");
    if (qEnvironmentVariable("DOCKER_HOST").startsWith(QLatin1String("unix:")))
        names << QStringLiteral("DOCKER_HOST");
    return names;
}

std::optional<QString> standingNote()
{
    if (!kernelOffersWalls())
        return std::nullopt;
    // Without the namespaces git's control files are not closed (the walls
    // gap line says so): the line claims only what stands.
    if (!closesGitInKernel())
        return QStringLiteral("Agent commands run inside walls: they cannot read your SSH and GnuPG keys, the "
                              "keyrings or the app's data, or write outside the project, temp and build caches "
                              "unless you allow it on a card; git hooks and git settings that run programs, which "
                              "they leave in the project's repositories, are undone.");
    return QStringLiteral("Agent commands run inside walls: they cannot read your SSH and GnuPG keys, the keyrings "
                          "or the app's data, write outside the project, temp and build caches unless you allow it "
                          "on a card, or change git's hooks, or git settings other than everyday git's unless a "
                          "card names them.");
}

QStringList cacheFolders()
{
    QStringList folders;
    for (const Cache &cache : caches())
        folders << cache.folder;
    return folders;
}

void makeMissingCaches(const QString &root)
{
    for (const Cache &cache : caches()) {
        if (QFileInfo::exists(cache.folder))
            continue;
        const bool used = cache.programs.isEmpty()
                          || std::any_of(cache.programs.cbegin(), cache.programs.cend(), isInstalled)
                          || std::any_of(cache.wrappers.cbegin(), cache.wrappers.cend(), [&](const QString &wrapper) {
                                 return QFileInfo::exists(root + QLatin1Char('/') + wrapper);
                             });
        if (used)
            QDir().mkpath(cache.folder);
    }
}

QStringList tempFolders()
{
    // A temp folder that holds the home (a home made under /tmp) would let
    // writes reach everything in the home: it is left out.
    const QString home = RealPath::orClean(AppPaths::homeDir());
    QStringList folders;
    for (const QString &folder : {QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
                                  QStringLiteral("/dev/shm")}) {
        if (QFileInfo(folder).isDir() && !isSameOrBelow(home, RealPath::orClean(folder)))
            folders << RealPath::orClean(folder);
    }
    folders.removeDuplicates();
    return folders;
}

QStringList deviceFiles()
{
    return {QStringLiteral("/dev/null"), QStringLiteral("/dev/zero"),   QStringLiteral("/dev/full"),
            QStringLiteral("/dev/random"), QStringLiteral("/dev/urandom"), QStringLiteral("/dev/tty"),
            QStringLiteral("/dev/ptmx"),  QStringLiteral("/dev/pts")};
}

GuardWords guardWords(const Access &access, const QString &root, const QStringList &gitWords)
{
    GuardWords words;
    QStringList &arguments = words.arguments;
    arguments << QStringLiteral("--walls");
    QSet<QString> seen;
    const QList<Place> places = protectedPlaces();
    const QStringList homeForms = ShellPaths::pathForms(AppPaths::homeDir());
    const QList<Place> own = ownPlacesOf(places, homeForms);
    // Git's files the closure binds in the command's view: the mounts keep
    // them, and Landlock need not close them, which would close their
    // folder to new entries (a project that holds the user's git settings,
    // which the home links to).
    QSet<QString> boundByGit;
    for (qsizetype at = 0; at + 1 < gitWords.size(); ++at) {
        if (gitWords.at(at) == QLatin1String("-l") && at + 2 < gitWords.size())
            boundByGit.insert(gitWords.at(at + 2));
        else if (gitWords.at(at) == QLatin1String("-s"))
            boundByGit.insert(gitWords.at(at + 1));
    }
    for (const Place &place : places) {
        if (seen.contains(place.path))
            continue;
        seen.insert(place.path);
        // A credential store the card named by its path opens alone.
        if (access.opened.contains(place.path))
            continue;
        QString flag = isSecret(place.reason).value_or(true) ? QStringLiteral("-r") : QStringLiteral("-w");
        // Opened for this command: only in this user's home, and only what
        // it names (git's hooks and settings by their reason).
        if (place.reason != kOwnData && isInHome(place, homeForms)) {
            if (access.writable.contains(place.path))
                continue;
            if (access.readable.contains(place.path))
                flag = QStringLiteral("-w");
        }
        arguments << flag << place.path;
        // A place that is a link is kept where it leads, too.
        if (!place.target.isEmpty() && !seen.contains(place.target) && !boundByGit.contains(place.target)) {
            seen.insert(place.target);
            arguments << flag << place.target;
        }
    }
    // Something in a protected place, opened by its path: read only, read
    // and written, or (where it is not there yet) made in its folder.
    QStringList outside;
    for (const QString &path : access.readable + access.writable) {
        const std::optional<Place> place = placeHolding(own, path);
        const bool written = access.writable.contains(path);
        if (!place) {
            if (written)
                outside << writeTarget(path);
            continue;
        }
        if (place->reason == kOwnData)
            continue;
        // The whole place opened: it is no longer walled off (above), and
        // written where the card said so, in every profile.
        if (place->path == path) {
            if (written)
                outside << path;
            continue;
        }
        if (QFileInfo::exists(path))
            arguments << (written ? QStringLiteral("-O") : QStringLiteral("-o")) << path;
    }

    const QString realRoot = RealPath::orClean(root);
    const std::optional<GitLayout> git = GitLayout::find(realRoot);
    for (const QString &other : otherRepositories(realRoot, git)) {
        arguments << QStringLiteral("-w") << other + QStringLiteral("/hooks") << QStringLiteral("-w")
                  << other + QStringLiteral("/config");
    }

    // Where the command writes: anywhere, or the project, temp, the caches,
    // the devices and what the card opened outside.
    QStringList writable;
    if (!access.writesAnywhere) {
        writable << realRoot << tempFolders() << cacheFolders() << deviceFiles() << outside;
        // Git keeps a worktree's metadata in the main repository, and a
        // project inside a repository has its metadata above it.
        if (git) {
            for (const QString &folder : {git->gitDir, git->commonDir}) {
                if (!isSameOrBelow(RealPath::orClean(folder), realRoot))
                    writable << RealPath::orClean(folder);
            }
        }
        writable.removeDuplicates();
    }

    // The user's daemons are out of reach, but the lookup services, the
    // project's own sockets and what the card opened.
    QStringList kept = lookupSockets();
    kept << realRoot;
    if (access.opened.contains(kSshAgent) && !qEnvironmentVariable("SSH_AUTH_SOCK").isEmpty())
        kept << RealPath::orClean(qEnvironmentVariable("SSH_AUTH_SOCK"));
    if (access.opened.contains(kCredentials)) {
        // gpg's agent listens in the runtime folder, or (where there is
        // none) in its home folder: signing needs it.
        for (const QString &runtime : {qEnvironmentVariable("XDG_RUNTIME_DIR"),
                                       QStringLiteral("/run/user/") + QString::number(::geteuid())}) {
            if (!runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/gnupg")).isDir())
                kept << RealPath::orClean(runtime + QStringLiteral("/gnupg"));
        }
        for (const QString &gnupg : {qEnvironmentVariable("GNUPGHOME"), AppPaths::homeDir() + QStringLiteral("/.gnupg")}) {
            if (!gnupg.isEmpty() && QFileInfo(gnupg).isDir())
                kept << RealPath::orClean(gnupg);
        }
    }
    kept.removeDuplicates();
    const QString home = RealPath::orClean(AppPaths::homeDir());
    for (const QString &place : daemonPlaces()) {
        if (!kept.contains(place) && !isSameOrBelow(realRoot, place) && !isSameOrBelow(home, place))
            arguments << QStringLiteral("-h") << place;
    }
    // Git's credential cache lies where commands write (the caches): a
    // command may neither ask it for what it holds nor stand in for it, as
    // the user's git would then tell it the passwords it stores. Where its
    // folder is, it is covered (and, a mount, cannot be moved away); where
    // it is not, whatever appears there goes the moment it does (below).
    QStringList absentCaches;
    for (const QString &cache : gitCredentialCaches()) {
        if (QFileInfo::exists(cache))
            arguments << QStringLiteral("-h") << RealPath::orClean(cache);
        else
            absentCaches << cache;
    }
    for (const QString &place : std::as_const(kept))
        arguments << QStringLiteral("-k") << place;
    arguments << QStringLiteral("-U");
    if (access.makesBeside)
        arguments << QStringLiteral("-m");
    if (s_missingLandlock)
        arguments << QStringLiteral("-N") << QStringLiteral("landlock");
    if (s_missingNamespaces || s_namespacesRefusedInGuard)
        arguments << QStringLiteral("-N") << QStringLiteral("namespaces");
    else if (s_mountsRefused)
        arguments << QStringLiteral("-N") << QStringLiteral("mounts");
    // A folder to seal that is not there: its bind fails.
    if (s_bindRefused && !gitWords.isEmpty())
        arguments << QStringLiteral("-s") << QStringLiteral("/proc/self/no-such-folder");

    if (access.writesAnywhere) {
        arguments << QStringLiteral("-A");
    } else {
        for (const QString &folder : std::as_const(writable)) {
            if (QFileInfo::exists(folder))
                arguments << QStringLiteral("-a") << RealPath::orClean(folder);
        }
    }

    // Git's control files, closed in the mount view.
    arguments << gitWords;
    // After git's, whose places the guard tells of by their order.
    for (const QString &cache : std::as_const(absentCaches))
        arguments << QStringLiteral("-x") << cache;
    arguments << QStringLiteral("--");
    return words;
}

QString resultLine(const Access &access, bool sealFailed, bool gitWatched)
{
    QStringList secrets;
    if (!access.opened.contains(kSshKeys))
        secrets << QStringLiteral("~/.ssh");
    if (!access.opened.contains(kCredentials))
        secrets << QStringLiteral("~/.gnupg") << QStringLiteral("the keyrings");
    secrets << QStringLiteral("the app's data");
    const bool hooksClosed = !sealFailed && !gitWatched;

    QString line = QStringLiteral("Agent commands cannot read ") + joined(secrets, QStringLiteral(" or "));
    if (!access.writesAnywhere) {
        line += QStringLiteral(", or write outside the project, temp and build caches");
        if (hooksClosed)
            line += QStringLiteral(" or to git hooks");
    } else {
        QStringList closed;
        if (!access.opened.contains(kShellProfiles))
            closed << QStringLiteral("shell profiles");
        if (!access.opened.contains(kAutostart))
            closed << QStringLiteral("autostart");
        if (!access.opened.contains(kUserServices))
            closed << QStringLiteral("user services");
        if (hooksClosed)
            closed << QStringLiteral("git hooks");
        if (!access.opened.contains(kGitPrograms) && !gitWatched)
            closed << QStringLiteral("git settings that run programs");
        if (!closed.isEmpty())
            line += QStringLiteral(", or change ") + joined(closed, QStringLiteral(" or "));
    }
    line += QLatin1Char('.');
    if (gitWatched)
        line += QStringLiteral(" Git hooks and settings are not closed on this system: what a command plants there is "
                               "undone once the app finds it.");
    else if (sealFailed)
        line += QStringLiteral(" Git hooks could not be sealed here: hooks a command leaves are removed after it.");
    return line;
}

bool mayHaveStopped(const Access &access, const QString &command, const QString &output, const QString &root)
{
    if (reportsDenial(output, true)) {
        // A walled place named by any spelling (a link made on the line,
        // $PWD/.., an interpreter's code): the words hold its name; or one a
        // program chose itself (a tool's settings file): its output names it.
        const QString words = wordsOf(command);
        const QString home = AppPaths::homeDir();
        for (const Place &place : protectedPlaces()) {
            const QString name = isSameOrBelow(place.path, home) && place.path != home ? place.path.mid(home.size() + 1)
                                                                                        : QFileInfo(place.path).fileName();
            if ((!name.isEmpty() && words.contains(name)) || output.contains(place.path))
                return true;
        }
        if (reportsDenial(output) && words.contains(QLatin1String(".git")))
            return true;
    }
    // A place it writes that it could not unasked; in yolo, a new entry in a
    // folder that holds a protected place (the home).
    const QList<Place> places = protectedPlaces();
    for (const Named &named : namedPaths(command, root)) {
        if (!named.written)
            continue;
        if (!access.writesAnywhere && !writableUnasked(named.path, root))
            return true;
        const QString folder = QFileInfo(named.path).path();
        if (std::any_of(places.cbegin(), places.cend(), [&](const Place &place) {
                return place.path != folder && isSameOrBelow(place.path, folder);
            }))
            return true;
    }
    return false;
}

QStringList refusedPlaces(const Access &access, const QString &output, const QString &root)
{
    const QList<ShellPaths::Refusal> refusals = ShellPaths::refusalsIn(output);
    if (refusals.isEmpty())
        return {};
    QStringList bases{QDir::cleanPath(root)};
    if (const std::optional<GitLayout> git = GitLayout::find(root); git && !git->workTree.isEmpty())
        bases << git->workTree;
    bases.removeDuplicates();
    const QList<Place> own = ownPlaces();
    QStringList refused;
    for (const ShellPaths::Refusal &refusal : refusals) {
        for (const QString &path : refusal.paths) {
            for (const QString &base : QDir::isAbsolutePath(path) ? QStringList{QString()} : bases) {
                const QString at = QDir::cleanPath(base.isEmpty() ? path : base + QLatin1Char('/') + path);
                const std::optional<Place> place = placeHolding(own, at);
                // Not the system's own refusal: the user may write there.
                const bool walled = (place && !access.opened.contains(place->reason))
                                    || (!access.writesAnywhere && !writableUnasked(at, root)
                                        && ::access(QFile::encodeName(writeTarget(at)).constData(), W_OK) == 0);
                if (walled && !refused.contains(shownPath(at)))
                    refused << shownPath(at);
            }
        }
    }
    return refused;
}

std::optional<Access> rerunOffer(const Access &access, const QString &command, const QString &output,
                                 const QString &root)
{
    Access more;
    const bool deniedOrHidden = reportsDenial(output, true);
    const QList<Place> own = ownPlaces();
    const QList<Place> places = protectedPlaces();
    for (const Named &named : namedPaths(command, root)) {
        const std::optional<Place> place = placeHolding(own, named.path);
        if (place) {
            // A walled place the command names, where an access was refused.
            if (!deniedOrHidden || place->reason == kOwnData || placesNamedBy(place->reason).isEmpty()
                || place->reason == kGitPrograms)
                continue;
            if (access.writable.contains(named.path) || (!named.written && access.readable.contains(named.path)))
                continue;
            QStringList &into = named.written ? more.writable : more.readable;
            const QString opened = named.written ? writeTarget(named.path) : named.path;
            if (!into.contains(opened))
                into << opened;
            if (!more.opened.contains(place->reason))
                more.opened << place->reason;
        } else if (named.written && !access.writesAnywhere && !writableUnasked(named.path, root)) {
            // A place outside the project it writes.
            const QString target = writeTarget(named.path);
            if (!access.writable.contains(target) && !more.writable.contains(target))
                more.writable << target;
        } else if (named.written && access.writesAnywhere && !access.makesBeside && deniedOrHidden) {
            // Writes anywhere (yolo) still make nothing new in a folder that
            // holds a protected place (the home): a clone or a worktree
            // beside the project is refused there, as it is unasked.
            const QString target = writeTarget(named.path);
            const bool holder = target != named.path && std::any_of(places.cbegin(), places.cend(), [&](const Place &place) {
                return place.path != target && isSameOrBelow(place.path, target);
            });
            if (holder && !more.writable.contains(target))
                more.writable << target;
        }
    }
    programsNeeds(command, output, root, access, more);
    // A place opened for writing takes new entries beside the closed places
    // it holds (the home's protected ones, another repository's git
    // settings), as a command the user approved does.
    more.makesBeside = !more.writable.isEmpty();
    if (more.opened.isEmpty() && more.readable.isEmpty() && more.writable.isEmpty())
        return std::nullopt;
    return more;
}

QString rerunSummary(const Access &more)
{
    return QStringLiteral("Run it again with ") + openedPlaces(more);
}

std::optional<QString> approvalLine(const QString &command, const std::optional<QString> &root)
{
    Access opened = accessFor(false, true, command, root);
    opened.writesAnywhere = false;
    QStringList lines;
    if (!opened.readable.isEmpty() || !opened.writable.isEmpty())
        lines << QStringLiteral("Approving opens ") + openedPlaces(opened) + QStringLiteral(" for this command only.");
    if (!opened.gitSettings.isEmpty()) {
        // Each on a line of its own, whole, the ones that run programs
        // first; what could pass for the card's own words or hide a part of
        // a value is shown as an escape.
        QList<GitSetting> settings = opened.gitSettings;
        std::stable_sort(settings.begin(), settings.end(), [](const GitSetting &a, const GitSetting &b) {
            return ShellProgramRules::runsPrograms(a.key, a.value) && !ShellProgramRules::runsPrograms(b.key, b.value);
        });
        // Paths below the project relative to it (none matches without one).
        const QString shownRoot = root ? RealPath::orClean(*root) : QStringLiteral("//");
        QStringList named;
        for (const GitSetting &setting : std::as_const(settings)) {
            const QString key = Text::visible(setting.key);
            QString line = QStringLiteral("• ")
                           + (setting.removed ? key + QStringLiteral(" removed")
                                              : key + QStringLiteral(" = \"") + Text::visible(setting.value, true) + QLatin1Char('"'));
            if (!setting.removed && ShellProgramRules::runsPrograms(setting.key, setting.value))
                line += QStringLiteral(" (may make git run a program)");
            line += setting.file.isEmpty() ? QStringLiteral(", never made: the app makes no setting in the system's "
                                                            "file or one the words do not name plainly")
                                           : QStringLiteral(" in ") + Text::visible(GitLayout::shownPath(shownRoot, setting.file));
            named << line;
        }
        lines << QStringLiteral("Approving makes these git settings, and no others:\n") + named.join(QLatin1Char('\n'));
    } else if (opened.opened.contains(kGitPrograms)) {
        lines << QStringLiteral("Approving makes no git setting: none is named in a way the app can read.");
    }
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

QString openedPlaces(const Access &more)
{
    QStringList parts;
    for (const QString &path : more.readable)
        parts << QStringLiteral("read access to ") + shownPath(path);
    for (const QString &path : more.writable)
        parts << QStringLiteral("write access to ") + shownPath(path);
    if (more.opened.contains(kSshAgent))
        parts << QStringLiteral("the SSH agent");
    if (more.writesAnywhere)
        parts << QStringLiteral("write access outside the project");
    return joined(parts, QStringLiteral(" and "));
}

QString rerunPreview(const Access &more, const QString &command)
{
    return QStringLiteral("The walls around agent commands may have stopped this one. ") + rerunSummary(more)
           + QStringLiteral(", once; nothing else changes.\n$ ") + command;
}

} // namespace AgentWalls
