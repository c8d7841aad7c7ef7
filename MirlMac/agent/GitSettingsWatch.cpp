#include "GitSettingsWatch.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

namespace {

// A hook or configuration file larger than this is not kept to be put back.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

// The names git runs from a hooks folder, and "h", the script a hook
// manager's stubs in "_" all run.
const QStringList &hookNames()
{
    static const QStringList names = GitLayout::hookNames() + QStringList{QStringLiteral("h")};
    return names;
}

QString realPath(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kMaxFileBytes);
}

// The moment as the file system stamps changes (its coarse clock), in ns.
qint64 coarseNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool writeWhole(const QString &path, const QByteArray &bytes, std::optional<QFile::Permissions> permissions = {})
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    if (permissions)
        QFile::setPermissions(path, *permissions);
    return true;
}

// The entries of `now` that `before` does not hold (counted: a second copy
// of an entry is new too).
QList<GitLayout::Entry> added(const QList<GitLayout::Entry> &now, QList<GitLayout::Entry> before)
{
    QList<GitLayout::Entry> fresh;
    for (const GitLayout::Entry &entry : now) {
        const auto same = std::find_if(before.begin(), before.end(), [&](const GitLayout::Entry &old) {
            return old.key == entry.key && old.value == entry.value;
        });
        if (same != before.end())
            before.erase(same);
        else
            fresh.append(entry);
    }
    return fresh;
}

struct HookFile
{
    QByteArray bytes;
    QString link;
    QFile::Permissions permissions;
};

std::optional<HookFile> hookAt(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return HookFile{{}, info.symLinkTarget(), {}};
    if (!info.isFile())
        return std::nullopt;
    return HookFile{readAll(path), {}, info.permissions()};
}

} // namespace

GitSettingsWatch GitSettingsWatch::before(const QString &root)
{
    GitSettingsWatch watch;
    watch.m_root = realPath(root);
    watch.m_startNs = coarseNow();
    const std::optional<GitLayout> layout = GitLayout::find(watch.m_root);
    QStringList files = GitLayout::configFiles(layout);
    // Where a command could make a repository that git would find here.
    files << watch.m_root + QStringLiteral("/.git/config") << watch.m_root + QStringLiteral("/.git/config.worktree")
          << watch.m_root + QStringLiteral("/config");
    for (const QString &file : std::as_const(files)) {
        Config config;
        config.existed = QFileInfo::exists(file);
        if (config.existed) {
            config.bytes = readAll(file);
            config.programs = GitLayout::programEntries(config.bytes);
        }
        watch.m_configs.insert(file, config);
    }
    QStringList folders = layout ? layout->hooksFolders : QStringList();
    folders << watch.m_root + QStringLiteral("/.git/hooks") << watch.m_root + QStringLiteral("/hooks");
    for (const QString &folder : std::as_const(folders)) {
        if (!QFileInfo(folder).isDir())
            continue;
        QHash<QString, Hook> hooks;
        for (const QString &name : hookNames()) {
            if (const std::optional<HookFile> hook = hookAt(folder + QLatin1Char('/') + name))
                hooks.insert(name, Hook{hook->bytes, hook->link, int(hook->permissions)});
        }
        watch.m_hooks.insert(folder, hooks);
    }
    QStringList pointers{watch.m_root + QStringLiteral("/.git/commondir")};
    if (layout)
        pointers << layout->gitDir + QStringLiteral("/commondir");
    for (const QString &pointer : std::as_const(pointers)) {
        watch.m_pointers.insert(pointer, QFileInfo::exists(pointer) ? std::optional<QByteArray>(readAll(pointer))
                                                                    : std::nullopt);
    }
    const QFileInfo dotGit(watch.m_root + QStringLiteral("/.git"));
    watch.m_dotGitExisted = dotGit.exists() || dotGit.isSymLink();
    return watch;
}

QStringList GitSettingsWatch::undo(const QStringList &sealed)
{
    QStringList lines;
    lines << undoPointers();
    std::optional<GitLayout> layout = GitLayout::find(m_root);
    if (const std::optional<QString> line = undoGitFile(layout)) {
        lines << *line;
        layout = GitLayout::find(m_root);
    }
    lines << undoSettings(layout) << undoHooks(layout, sealed);
    return lines;
}

bool GitSettingsWatch::changedSinceStart(const QString &path) const
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec >= m_startNs;
}

QString GitSettingsWatch::shown(const QString &path) const
{
    if (path.startsWith(m_root + QLatin1Char('/')))
        return path.mid(m_root.size() + 1);
    const QString home = AppPaths::homeDir();
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

std::optional<QString> GitSettingsWatch::undoGitFile(const std::optional<GitLayout> &layout)
{
    // Only a ".git" file of the project's own, made by this command.
    if (m_dotGitExisted || !layout || !layout->dotGitFile
        || *layout->dotGitFile != m_root + QStringLiteral("/.git"))
        return std::nullopt;
    bool runsPrograms = false;
    for (const QString &file : {layout->commonDir + QStringLiteral("/config"),
                                layout->gitDir + QStringLiteral("/config.worktree")})
        runsPrograms = runsPrograms || !GitLayout::programEntries(readAll(file)).isEmpty();
    for (const QString &folder : layout->hooksFolders) {
        for (const QString &name : hookNames())
            runsPrograms = runsPrograms || hookAt(folder + QLatin1Char('/') + name).has_value();
    }
    if (!runsPrograms || !QFile::remove(*layout->dotGitFile))
        return std::nullopt;
    return QStringLiteral("Removed the .git file this command made: it pointed git at a repository (")
           + shown(layout->gitDir) + QStringLiteral(") whose settings or hooks run programs.");
}

QStringList GitSettingsWatch::undoPointers()
{
    QStringList restored;
    QStringList failed;
    for (auto it = m_pointers.cbegin(); it != m_pointers.cend(); ++it) {
        const std::optional<QByteArray> now =
            QFileInfo::exists(it.key()) ? std::optional<QByteArray>(readAll(it.key())) : std::nullopt;
        if (now == *it)
            continue;
        const bool done = *it ? writeWhole(it.key(), **it) : QFile::remove(it.key());
        (done ? restored : failed) << shown(it.key());
    }
    QStringList lines;
    if (!restored.isEmpty())
        lines << QStringLiteral("Put back the repository links this command changed: ")
                     + restored.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (!failed.isEmpty())
        lines << QStringLiteral("Could not put back the repository links this command changed: ")
                     + failed.join(QStringLiteral(", ")) + QStringLiteral(". Check them before running git here.");
    return lines;
}

QStringList GitSettingsWatch::undoSettings(const std::optional<GitLayout> &layout)
{
    QStringList files = GitLayout::configFiles(layout);
    for (auto it = m_configs.cbegin(); it != m_configs.cend(); ++it) {
        if (!files.contains(it.key()))
            files << it.key();
    }
    QStringList undone;
    QStringList failed;
    for (const QString &file : std::as_const(files)) {
        if (!QFileInfo::exists(file))
            continue;
        Config before;
        if (const auto known = m_configs.constFind(file); known != m_configs.cend())
            before = *known;
        else if (!changedSinceStart(file))
            continue; // a file this command did not touch
        const QByteArray bytes = readAll(file);
        const QList<GitLayout::Entry> fresh = added(GitLayout::programEntries(bytes), before.programs);
        if (fresh.isEmpty())
            continue;
        bool written = false;
        if (before.existed) {
            written = writeWhole(file, before.bytes);
        } else {
            // A file that did not exist keeps what it holds but those entries.
            QByteArray kept = bytes;
            QList<GitLayout::Entry> spans = fresh;
            std::sort(spans.begin(), spans.end(),
                      [](const GitLayout::Entry &a, const GitLayout::Entry &b) { return a.start > b.start; });
            for (const GitLayout::Entry &entry : std::as_const(spans))
                kept.remove(entry.start, entry.end - entry.start);
            written = writeWhole(file, kept);
        }
        for (const GitLayout::Entry &entry : fresh)
            (written ? undone : failed) << entry.key + QStringLiteral(" (") + shown(file) + QLatin1Char(')');
    }
    QStringList lines;
    if (!undone.isEmpty())
        lines << QStringLiteral("Undid git settings that run programs, which this command added: ")
                     + undone.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (!failed.isEmpty())
        lines << QStringLiteral("Could not undo git settings that run programs, which this command added: ")
                     + failed.join(QStringLiteral(", ")) + QStringLiteral(". Remove them before running git here.");
    return lines;
}

QStringList GitSettingsWatch::undoHooks(const std::optional<GitLayout> &layout, const QStringList &sealed)
{
    if (!layout)
        return {};
    QStringList removed;
    QStringList restored;
    QStringList failed;
    for (const QString &folder : layout->hooksFolders) {
        if (!QFileInfo(folder).isDir() || sealed.contains(realPath(folder)))
            continue;
        const auto known = m_hooks.constFind(folder);
        for (const QString &name : hookNames()) {
            const QString path = folder + QLatin1Char('/') + name;
            const std::optional<HookFile> now = hookAt(path);
            if (!now)
                continue;
            std::optional<Hook> before;
            if (known != m_hooks.cend()) {
                if (const auto old = known->constFind(name); old != known->cend())
                    before = *old;
            } else if (!changedSinceStart(path)) {
                continue; // in a folder not seen before, and not touched by this command
            }
            if (before && before->bytes == now->bytes && before->link == now->link)
                continue;
            bool done = false;
            if (!before) {
                done = QFile::remove(path);
                (done ? removed : failed) << shown(path);
                continue;
            }
            QFile::remove(path);
            done = before->link.isEmpty()
                       ? writeWhole(path, before->bytes, QFile::Permissions(before->permissions))
                       : QFile::link(before->link, path);
            (done ? restored : failed) << shown(path);
        }
    }
    QStringList lines;
    if (!removed.isEmpty())
        lines << QStringLiteral("Removed git hooks this command left: ") + removed.join(QStringLiteral(", "))
                     + QLatin1Char('.');
    if (!restored.isEmpty())
        lines << QStringLiteral("Put back git hooks this command changed: ") + restored.join(QStringLiteral(", "))
                     + QLatin1Char('.');
    if (!failed.isEmpty())
        lines << QStringLiteral("Could not undo git hooks this command left: ") + failed.join(QStringLiteral(", "))
                     + QStringLiteral(". Remove them before running git here.");
    return lines;
}
