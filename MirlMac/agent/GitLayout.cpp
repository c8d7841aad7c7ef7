#include "GitLayout.h"

#include "NestedRepositories.h"
#include "platform/AppGit.h"
#include "platform/AppPaths.h"
#include "platform/RealPath.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace {

// Includes followed at most this deep, and this many files in all.
constexpr int kMaxIncludeDepth = 10;
constexpr int kMaxConfigFiles = 256;
// A small file git points with (commondir, a ".git" file), read up to this.
constexpr qint64 kMaxPointerBytes = 64 * 1024;
// The readings kept, by the bytes read: at most this many bytes in all.
constexpr qsizetype kMaxKeptBytes = 16 * 1024 * 1024;

// What opening a file found.
enum class Opened { bytes, absent, unreadable };

// The Looks that lives on this thread, if one does.
thread_local GitLayout::Looks *t_looks = nullptr;

// Notes that `path` was looked at, or the folder `folder` listed.
void looked(const QString &path)
{
    if (t_looks)
        t_looks->paths << path;
}

void listed(const QString &folder)
{
    if (t_looks)
        t_looks->folders << folder;
}

// The bytes of the file at `path` (links followed), when it is a regular
// file of at most `limit` bytes: a pipe or a device put there is never
// opened, so it neither holds the reader up nor is read.
Opened fileBytes(const QString &path, std::optional<qint64> limit, QByteArray &bytes)
{
    looked(path);
    RegularFile::Read read = RegularFile::read(path, limit);
    if (read.error == ENOENT || read.error == ENOTDIR)
        return Opened::absent;
    if (read.error != 0 || read.notRegular || (limit && (read.size > *limit || read.bytes.size() > *limit)))
        return Opened::unreadable;
    bytes = std::move(read.bytes);
    return Opened::bytes;
}

// A pointer file's bytes; none when it is larger than a pointer.
QByteArray readSmall(const QString &path)
{
    QByteArray bytes;
    if (fileBytes(path, kMaxPointerBytes, bytes) != Opened::bytes)
        return {};
    return bytes;
}

// git's answer for the configuration `bytes` (given on its standard input,
// so that what it reads is what was read here): "key\nvalue\0" per entry
// ("key\0" for a bare boolean).
std::optional<QList<GitLayout::Entry>> gitRead(const QByteArray &bytes)
{
    const AppGit::Reply reply = AppGit::run({QStringLiteral("config"), QStringLiteral("--file"), QStringLiteral("-"),
                                             QStringLiteral("--no-includes"), QStringLiteral("--list"),
                                             QStringLiteral("-z")},
                                            {}, 5000, bytes);
    if (!reply.ran || reply.exitCode != 0)
        return std::nullopt;
    QList<GitLayout::Entry> entries;
    const QList<QByteArray> fields = reply.output.split('\0');
    for (const QByteArray &field : fields) {
        if (field.isEmpty())
            continue;
        const qsizetype newline = field.indexOf('\n');
        GitLayout::Entry entry;
        entry.key = QString::fromUtf8(newline < 0 ? field : field.left(newline));
        entry.bare = newline < 0;
        if (newline >= 0)
            entry.value = QString::fromUtf8(field.mid(newline + 1));
        entries.append(entry);
    }
    return entries;
}

QString expandHome(const QString &path)
{
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return AppPaths::homeDir() + path.mid(1);
    return path;
}

// `path` as the kernel looks it up: a ".." after a link leads up from where
// the link leads, not back over the link's name. The last name is kept as
// it is (a link there is judged by whoever reads the path).
QString lookedUp(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    const QStringList names = path.split(QLatin1Char('/'));
    if (!names.contains(QLatin1String("..")))
        return cleaned;
    const QString real = names.constLast() == QLatin1String("..") || names.constLast() == QLatin1String(".")
                             ? RealPath::of(path)
                             : RealPath::of(path.left(path.lastIndexOf(QLatin1Char('/')) + 1));
    if (real.isEmpty())
        return cleaned;
    return names.constLast() == QLatin1String("..") || names.constLast() == QLatin1String(".")
               ? real
               : QDir::cleanPath(real + QLatin1Char('/') + names.constLast());
}

QString absoluteFrom(const QString &base, const QString &path)
{
    const QString expanded = expandHome(path);
    return lookedUp(QDir::isAbsolutePath(expanded) ? expanded : base + QLatin1Char('/') + expanded);
}

QString childOf(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

// The folder a repository shares with its worktrees: "commondir" names it.
QString commonOf(const QString &gitDir)
{
    const QString commondir = gitDir + QStringLiteral("/commondir");
    const QByteArray bytes = readSmall(commondir);
    if (bytes.isEmpty())
        return gitDir;
    return GitLayout::pointerTarget(commondir, bytes).value_or(gitDir);
}

// Whether git takes `folder` as a repository: HEAD, and objects and refs
// (in the shared folder of a worktree) that it may enter, whatever they
// are: git asks no more of them.
bool isGitDir(const QString &folder)
{
    looked(folder + QStringLiteral("/HEAD"));
    const QFileInfo head(folder + QStringLiteral("/HEAD"));
    if (!head.exists() && !head.isSymLink())
        return false;
    const QString common = commonOf(folder);
    looked(common + QStringLiteral("/objects"));
    looked(common + QStringLiteral("/refs"));
    return ::access(QFile::encodeName(common + QStringLiteral("/objects")).constData(), X_OK) == 0
           && ::access(QFile::encodeName(common + QStringLiteral("/refs")).constData(), X_OK) == 0;
}

QStringList userAndSystemFiles()
{
    QStringList files;
    const QString system = qEnvironmentVariable("GIT_CONFIG_SYSTEM", QStringLiteral("/etc/gitconfig"));
    if (qEnvironmentVariableIsEmpty("GIT_CONFIG_NOSYSTEM") && !system.isEmpty())
        files << system;
    return files << GitLayout::userFiles();
}

} // namespace

namespace {

// The readings of the ReadOnce that lives on this thread, if one does.
thread_local QHash<QString, std::optional<QList<GitLayout::Entry>>> *t_readOnce = nullptr;

} // namespace

GitLayout::ReadOnce::ReadOnce()
{
    if (t_readOnce)
        return;
    t_readOnce = new QHash<QString, std::optional<QList<Entry>>>();
    m_outer = true;
}

GitLayout::ReadOnce::~ReadOnce()
{
    if (!m_outer)
        return;
    delete t_readOnce;
    t_readOnce = nullptr;
}

GitLayout::Looks::Looks() : m_outer(t_looks)
{
    t_looks = this;
}

GitLayout::Looks::~Looks()
{
    t_looks = m_outer;
}

std::optional<QList<GitLayout::Entry>> GitLayout::read(const QString &file)
{
    looked(file);
    if (t_readOnce) {
        const auto found = t_readOnce->constFind(file);
        if (found != t_readOnce->cend())
            return *found;
    }
    QByteArray bytes;
    std::optional<QList<Entry>> entries;
    switch (fileBytes(file, std::nullopt, bytes)) {
    case Opened::absent:
        entries = QList<Entry>();
        break;
    case Opened::unreadable:
        // A folder, a pipe, a device or a file it may not read: git cannot
        // read it as configuration (a pipe would hold the reader up).
        break;
    case Opened::bytes:
        entries = parse(bytes);
        break;
    }
    if (t_readOnce)
        t_readOnce->insert(file, entries);
    return entries;
}

std::optional<QList<GitLayout::Entry>> GitLayout::parse(const QByteArray &bytes)
{
    // Nothing to read: git reads no entries (the placeholders are such files).
    if (bytes.isEmpty())
        return QList<Entry>();
    // What git made of the same bytes holds for them wherever they lie and
    // however recently they were written: kept by the bytes themselves, so
    // a reading is never served for a file that has changed since.
    static QMutex lock;
    static QHash<QByteArray, std::optional<QList<Entry>>> known;
    static qsizetype keptBytes = 0;
    {
        const QMutexLocker locked(&lock);
        const auto found = known.constFind(bytes);
        if (found != known.cend())
            return *found;
    }
    const std::optional<QList<Entry>> entries = gitRead(bytes);
    const QMutexLocker locked(&lock);
    if (keptBytes + bytes.size() > kMaxKeptBytes) {
        known.clear();
        keptBytes = 0;
    }
    if (bytes.size() <= kMaxKeptBytes && !known.contains(bytes)) {
        known.insert(bytes, entries);
        keptBytes += bytes.size();
    }
    return entries;
}

bool GitLayout::isInclude(const QString &key)
{
    const QString k = key.toLower();
    return k == QLatin1String("include.path")
           || (k.startsWith(QLatin1String("includeif.")) && k.endsWith(QLatin1String(".path")));
}

std::optional<bool> GitLayout::boolean(const QString &value)
{
    const QString word = value.trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("on"))
        return true;
    if (word.isEmpty() || word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("off"))
        return false;
    bool number = false;
    const qlonglong count = word.toLongLong(&number);
    return number ? std::optional<bool>(count != 0) : std::nullopt;
}

bool GitLayout::readsWorktreeSettings(const QString &commonDir)
{
    bool reads = false;
    for (const Entry &entry : read(commonDir + QStringLiteral("/config")).value_or(QList<Entry>())) {
        if (entry.key == QLatin1String("extensions.worktreeconfig"))
            reads = entry.bare || boolean(entry.value).value_or(false);
    }
    return reads;
}

std::optional<QString> GitLayout::pointerTarget(const QString &file, QByteArray bytes)
{
    // Git drops the line ends at the very end, then reads up to a NUL.
    while (!bytes.isEmpty() && (bytes.endsWith('\n') || bytes.endsWith('\r')))
        bytes.chop(1);
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    const QString folder = QFileInfo(file).path();
    if (QFileInfo(file).fileName() == QLatin1String(".git")) {
        if (!bytes.startsWith("gitdir: ") || bytes.size() == 8)
            return std::nullopt;
        bytes.remove(0, 8);
    } else if (bytes.isEmpty()) {
        return folder;
    }
    const QString named = QFile::decodeName(bytes);
    return lookedUp(QDir::isAbsolutePath(named) ? named : folder + QLatin1Char('/') + named);
}

QString GitLayout::includedFile(const QString &file, const QString &value)
{
    return absoluteFrom(QFileInfo(file).path(), value);
}

QStringList GitLayout::configFiles(const std::optional<GitLayout> &layout)
{
    QStringList files = userAndSystemFiles();
    if (layout)
        files << layout->commonDir + QStringLiteral("/config") << layout->commonDir + QStringLiteral("/config.worktree")
              << layout->gitDir + QStringLiteral("/config.worktree");
    files.removeDuplicates();
    // Every file an include names, conditional ones too: whether a condition
    // holds is git's business, and reading one file more costs nothing.
    QList<int> depth(files.size(), 0);
    for (qsizetype i = 0; i < files.size() && files.size() < kMaxConfigFiles; ++i) {
        if (depth.at(i) >= kMaxIncludeDepth)
            continue;
        const QString folder = QFileInfo(files.at(i)).path();
        for (const Entry &entry : read(files.at(i)).value_or(QList<Entry>())) {
            if (!isInclude(entry.key) || entry.value.isEmpty())
                continue;
            const QString included = absoluteFrom(folder, entry.value);
            if (!files.contains(included)) {
                files.append(included);
                depth.append(depth.at(i) + 1);
            }
        }
    }
    return files;
}

std::optional<GitLayout> GitLayout::find(const QString &folder)
{
    for (QString path = QDir::cleanPath(folder);; path = QFileInfo(path).path()) {
        std::optional<GitLayout> found = at(path);
        if (!found && isGitDir(path)) {
            found = GitLayout(); // a bare repository
            found->gitDir = path;
            found->commonDir = commonOf(path);
        }
        if (found) {
            findHooks(*found);
            return found;
        }
        if (path == QLatin1String("/") || path.isEmpty())
            return std::nullopt;
    }
}

namespace {

// The values of core.hooksPath the environment gives every git (the
// GIT_CONFIG_COUNT, _KEY_n and _VALUE_n variables): commands run with it.
QStringList hooksPathsOfEnvironment()
{
    QStringList values;
    bool counted = false;
    const int count = qEnvironmentVariableIntValue("GIT_CONFIG_COUNT", &counted);
    for (int at = 0; counted && at < count; ++at) {
        const QByteArray index = QByteArray::number(at);
        const QString value = qEnvironmentVariable("GIT_CONFIG_VALUE_" + index);
        if (qEnvironmentVariable("GIT_CONFIG_KEY_" + index).toLower() == QLatin1String("core.hookspath") && !value.isEmpty())
            values << value;
    }
    return values;
}

// The hooks folders `hooks` and, for a folder named "_" (a hook manager's
// stubs, which run the hooks beside them), the folder above it too.
QStringList withManagers(const QStringList &hooks)
{
    QStringList folders;
    for (const QString &folder : hooks) {
        folders << folder;
        if (QFileInfo(folder).fileName() == QLatin1String("_"))
            folders << QFileInfo(folder).path();
    }
    folders.removeDuplicates();
    return folders;
}

} // namespace

void GitLayout::findHooks(GitLayout &layout)
{
    // Hooks run from core.hooksPath, relative to the worktree (the
    // repository's folder when it has none); every value any file holds
    // counts, whichever git would take last.
    const QString base = layout.workTree.isEmpty() ? layout.gitDir : layout.workTree;
    QStringList hooks{layout.commonDir + QStringLiteral("/hooks")};
    for (const QString &file : configFiles(layout)) {
        for (const Entry &entry : read(file).value_or(QList<Entry>())) {
            if (entry.key == QLatin1String("core.hookspath") && !entry.value.isEmpty())
                hooks << absoluteFrom(base, entry.value);
        }
    }
    for (const QString &value : hooksPathsOfEnvironment())
        hooks << absoluteFrom(base, value);
    layout.hooksFolders = withManagers(hooks);
}

std::optional<GitLayout> GitLayout::at(const QString &folder)
{
    const QString dotGit = childOf(folder, QStringLiteral(".git"));
    looked(dotGit);
    const QFileInfo info(dotGit);
    GitLayout layout;
    layout.workTree = folder;
    // A ".git" that is a link counts as what it leads to: git follows it.
    if (info.isDir() && isGitDir(dotGit)) {
        layout.gitDir = dotGit;
    } else if (info.isFile()) {
        const std::optional<QString> target = GitLayout::pointerTarget(dotGit, readSmall(dotGit));
        if (!target || !isGitDir(*target))
            return std::nullopt;
        layout.gitDir = *target;
        layout.dotGitFile = dotGit;
    } else {
        return std::nullopt;
    }
    layout.commonDir = commonOf(layout.gitDir);
    return layout;
}

namespace {

// The repositories below a common folder: its worktrees and submodules.
void belowCommon(const GitLayout &layout, QList<GitLayout> &into)
{
    const QString worktrees = layout.commonDir + QStringLiteral("/worktrees");
    listed(worktrees);
    for (const QFileInfo &entry : QDir(worktrees).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        GitLayout worktree;
        worktree.gitDir = entry.absoluteFilePath();
        worktree.commonDir = layout.commonDir;
        // "gitdir" names the worktree's .git file.
        const QString named = QString::fromUtf8(readSmall(worktree.gitDir + QStringLiteral("/gitdir"))).trimmed();
        if (!named.isEmpty())
            worktree.workTree = QFileInfo(absoluteFrom(worktree.gitDir, named)).path();
        into << worktree;
    }
    // Submodules, and theirs: modules/<name>[/modules/<name>…], links
    // followed as git follows them, each folder once.
    QStringList pending{layout.commonDir + QStringLiteral("/modules")};
    QSet<QString> seen;
    while (!pending.isEmpty() && into.size() < kMaxConfigFiles && seen.size() < kMaxConfigFiles) {
        const QString folder = pending.takeFirst();
        listed(folder);
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const QString path = entry.absoluteFilePath();
            if (entry.isSymLink()) {
                const QString real = RealPath::orClean(path);
                if (seen.contains(real))
                    continue;
                seen.insert(real);
            }
            if (isGitDir(path)) {
                GitLayout module;
                module.gitDir = path;
                module.commonDir = commonOf(path);
                into << module;
                pending << path + QStringLiteral("/modules");
            } else {
                pending << path; // a submodule named with a slash
            }
        }
    }
}

} // namespace

QStringList GitLayout::userFiles()
{
    if (qEnvironmentVariableIsSet("GIT_CONFIG_GLOBAL")) {
        const QString global = qEnvironmentVariable("GIT_CONFIG_GLOBAL");
        return global.isEmpty() ? QStringList() : QStringList{absoluteFrom(QDir::currentPath(), global)};
    }
    const QString home = AppPaths::homeDir();
    // Set but empty, as unset: git reads it so.
    const QString named = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString xdg = named.isEmpty() ? home + QStringLiteral("/.config") : named;
    return {xdg + QStringLiteral("/git/config"), home + QStringLiteral("/.gitconfig")};
}

bool GitLayout::isRepository(const QString &folder)
{
    return isGitDir(folder);
}

QList<GitLayout> GitLayout::consulted(const QString &root)
{
    QList<GitLayout> layouts;
    QStringList gitDirs;
    const auto add = [&](GitLayout layout) {
        if (gitDirs.contains(layout.gitDir))
            return;
        gitDirs << layout.gitDir;
        findHooks(layout);
        layouts << layout;
    };
    QList<GitLayout> mains;
    if (std::optional<GitLayout> found = find(root))
        mains << *found;
    const NestedRepositories::Found nested = NestedRepositories::in(QDir::cleanPath(root), isGitDir);
    for (const QString &folder : nested.worktrees) {
        if (const std::optional<GitLayout> found = at(folder))
            mains << *found;
    }
    for (const QString &folder : nested.bare) {
        GitLayout bare;
        bare.gitDir = folder;
        bare.commonDir = commonOf(folder);
        mains << bare;
    }
    // Each repository found by its worktree first: a submodule is found so
    // (with the worktree its hooks may lie in) and in its superproject's
    // modules folder.
    for (const GitLayout &layout : std::as_const(mains))
        add(layout);
    for (const GitLayout &layout : std::as_const(mains)) {
        QList<GitLayout> below;
        belowCommon(layout, below);
        for (const GitLayout &each : std::as_const(below))
            add(each);
    }
    return layouts;
}

QStringList GitLayout::configFilesOf(const QList<GitLayout> &layouts)
{
    QStringList files;
    for (const GitLayout &layout : layouts) {
        for (const QString &file : configFiles(layout)) {
            if (!files.contains(file))
                files << file;
        }
    }
    if (layouts.isEmpty())
        files = configFiles(std::nullopt);
    return files;
}

QStringList GitLayout::hooksFoldersOf(const QList<GitLayout> &layouts)
{
    QStringList folders;
    for (const GitLayout &layout : layouts)
        folders << layout.hooksFolders;
    if (layouts.isEmpty()) {
        // No repository: the folders the user's and the system's settings
        // name wherever they are (absolute, or in the home), which every
        // repository of the user runs hooks from, one made here later too.
        QStringList hooks;
        for (const QString &file : configFiles(std::nullopt)) {
            for (const Entry &entry : read(file).value_or(QList<Entry>())) {
                if (entry.key == QLatin1String("core.hookspath"))
                    hooks << expandHome(entry.value);
            }
        }
        for (const QString &value : hooksPathsOfEnvironment())
            hooks << expandHome(value);
        hooks.removeIf([](const QString &path) { return !QDir::isAbsolutePath(path); });
        for (QString &path : hooks)
            path = QDir::cleanPath(path);
        folders = withManagers(hooks);
    }
    folders.removeDuplicates();
    return folders;
}

const QStringList &GitLayout::hookNames()
{
    static const QStringList names{
        QStringLiteral("applypatch-msg"),     QStringLiteral("pre-applypatch"),     QStringLiteral("post-applypatch"),
        QStringLiteral("pre-commit"),         QStringLiteral("pre-merge-commit"),   QStringLiteral("prepare-commit-msg"),
        QStringLiteral("commit-msg"),         QStringLiteral("post-commit"),        QStringLiteral("pre-rebase"),
        QStringLiteral("post-checkout"),      QStringLiteral("post-merge"),         QStringLiteral("pre-push"),
        QStringLiteral("pre-receive"),        QStringLiteral("update"),             QStringLiteral("proc-receive"),
        QStringLiteral("post-receive"),       QStringLiteral("post-update"),        QStringLiteral("reference-transaction"),
        QStringLiteral("push-to-checkout"),   QStringLiteral("pre-auto-gc"),        QStringLiteral("post-rewrite"),
        QStringLiteral("sendemail-validate"), QStringLiteral("fsmonitor-watchman"), QStringLiteral("p4-changelist"),
        QStringLiteral("p4-prepare-changelist"), QStringLiteral("p4-post-changelist"), QStringLiteral("p4-pre-submit"),
        QStringLiteral("post-index-change")};
    return names;
}

QString GitLayout::shownPath(const QString &root, const QString &path)
{
    if (path.startsWith(root + QLatin1Char('/')))
        return path.mid(root.size() + 1);
    const QString home = AppPaths::homeDir();
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

void GitLayout::say(QStringList &lines, const QString &lead, const QStringList &items, const QString &end,
                    const QString &between)
{
    if (!items.isEmpty())
        lines << lead + items.join(between) + end;
}

bool GitLayout::gitConfig(const QString &file, const QStringList &arguments)
{
    const AppGit::Reply reply =
        AppGit::run(QStringList{QStringLiteral("config"), QStringLiteral("--file"), file} + arguments);
    // 5: --unset-all found no such key.
    return reply.ran && (reply.exitCode == 0 || (reply.exitCode == 5 && arguments.contains(QStringLiteral("--unset-all"))));
}

qint64 GitLayout::coarseNowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}
