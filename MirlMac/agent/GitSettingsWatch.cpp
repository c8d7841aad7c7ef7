#include "GitSettingsWatch.h"

#include "agent/GitClosure.h"
#include "agent/GitConfigSections.h"

#include "agent/ShellProgramRules.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/RealPath.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hook or configuration file larger than this is not kept to be put back
// whole (a configuration file is still mended entry by entry).
constexpr qint64 kMaxFileBytes = 1024 * 1024;
// A record larger than this is not read back.
constexpr qint64 kMaxRecordBytes = 64 * 1024 * 1024;

// The names git runs from a hooks folder, and "h", the script a hook
// manager's stubs in "_" all run.
const QStringList &hookNames()
{
    static const QStringList names = GitLayout::hookNames() + QStringList{QStringLiteral("h")};
    return names;
}

// The whole file when it is a regular one small enough to keep; a pipe or a
// device a command put there is never opened (nor waited on).
std::optional<QByteArray> keptCopy(const QString &path)
{
    const RegularFile::Read read = RegularFile::read(path, kMaxFileBytes);
    if (read.error != 0 || read.notRegular || read.size > kMaxFileBytes || read.bytes.size() > kMaxFileBytes)
        return std::nullopt;
    return read.bytes;
}

QByteArray readSmall(const QString &path)
{
    return keptCopy(path).value_or(QByteArray());
}

bool writeWhole(const QString &path, const QByteArray &bytes, std::optional<QFile::Permissions> permissions = {})
{
    // Never a cut file in place of a whole one: a full disk fails the write.
    if (!AtomicFile::write(path, bytes))
        return false;
    if (permissions)
        QFile::setPermissions(path, *permissions);
    return true;
}

// The line for the links the command put where git reads settings or runs
// hooks (in place of a settings file, a hooks folder or a repository's
// folder) that were taken out, whichever look found them first.
void sayUnlinked(QStringList &lines, const QStringList &links)
{
    GitLayout::say(lines, QStringLiteral("Took out the links this command put where git reads settings or runs hooks: "),
                   links);
}

// The entries of `now` that `before` does not hold (counted: a second copy
// of an entry is new too).
QList<GitLayout::Entry> added(const QList<GitLayout::Entry> &now, QList<GitLayout::Entry> before)
{
    QList<GitLayout::Entry> fresh;
    for (const GitLayout::Entry &entry : now) {
        const auto same = std::find(before.begin(), before.end(), entry);
        if (same != before.end())
            before.erase(same);
        else
            fresh.append(entry);
    }
    return fresh;
}

// Takes every value of `key` out of `file` and puts back `values` (what it
// held before), in order.
bool resetKey(const QString &file, const QString &key, const QList<GitLayout::Entry> &values)
{
    if (!GitLayout::gitConfig(file, {QStringLiteral("--unset-all"), key}))
        return false;
    for (const GitLayout::Entry &entry : values) {
        if (!GitLayout::gitConfig(file, {QStringLiteral("--add"), key, entry.bare ? QStringLiteral("true") : entry.value}))
            return false;
    }
    return true;
}

std::optional<GitSettingsWatch::Hook> hookAt(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return GitSettingsWatch::Hook{QByteArray(), info.symLinkTarget(), 0};
    if (!info.isFile())
        return std::nullopt;
    return GitSettingsWatch::Hook{keptCopy(path), {}, int(info.permissions())};
}

QJsonValue bytesJson(const std::optional<QByteArray> &bytes)
{
    return bytes ? QJsonValue(QString::fromLatin1(bytes->toBase64())) : QJsonValue();
}

std::optional<QByteArray> bytesFrom(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return QByteArray::fromBase64(value.toString().toLatin1());
}

} // namespace

QString GitSettingsWatch::recordFolder()
{
    return AppPaths::dataDir() + QStringLiteral("/git-watch");
}

GitSettingsWatch GitSettingsWatch::before(const QString &root, const QStringList &named)
{
    GitSettingsWatch watch;
    watch.m_root = RealPath::orClean(root);
    watch.m_named = named;
    watch.m_startNs = GitLayout::coarseNowNs();
    const QList<GitLayout> layouts = GitLayout::consulted(watch.m_root);
    watch.m_layouts = layouts;
    watch.m_stateThere = GitClosure::stateThere(layouts);
    QStringList files = GitLayout::configFilesOf(layouts);
    // Where a command could make a repository that git would find here.
    files << watch.m_root + QStringLiteral("/.git/config") << watch.m_root + QStringLiteral("/.git/config.worktree")
          << watch.m_root + QStringLiteral("/config");
    files.removeDuplicates();
    for (const QString &file : std::as_const(files)) {
        Config config;
        config.existed = QFileInfo::exists(file);
        if (config.existed) {
            const std::optional<QList<GitLayout::Entry>> entries = GitLayout::read(file);
            config.readable = entries.has_value();
            config.entries = entries.value_or(QList<GitLayout::Entry>());
            config.bytes = keptCopy(file);
        }
        watch.m_configs.insert(file, config);
    }
    QStringList folders = GitLayout::hooksFoldersOf(layouts);
    folders << watch.m_root + QStringLiteral("/.git/hooks") << watch.m_root + QStringLiteral("/hooks");
    for (const QString &folder : std::as_const(folders)) {
        if (!QFileInfo(folder).isDir())
            continue;
        QHash<QString, Hook> hooks;
        for (const QString &name : hookNames()) {
            if (const std::optional<Hook> hook = hookAt(folder + QLatin1Char('/') + name))
                hooks.insert(name, *hook);
        }
        watch.m_hooks.insert(folder, hooks);
    }
    QStringList pointers{watch.m_root + QStringLiteral("/.git/commondir")};
    for (const GitLayout &layout : layouts)
        pointers << layout.gitDir + QStringLiteral("/commondir");
    pointers.removeDuplicates();
    for (const QString &pointer : std::as_const(pointers)) {
        watch.m_pointers.insert(pointer, QFileInfo::exists(pointer) ? std::optional<QByteArray>(readSmall(pointer))
                                                                    : std::nullopt);
    }
    const QFileInfo dotGit(watch.m_root + QStringLiteral("/.git"));
    watch.m_dotGitExisted = dotGit.exists() || dotGit.isSymLink();
    if (const std::optional<GitLayout> own = GitLayout::find(watch.m_root); own && !named.isEmpty())
        watch.m_namedFiles << own->commonDir + QStringLiteral("/config") << own->gitDir + QStringLiteral("/config.worktree");
    QStringList written = watch.m_hooks.keys();
    for (auto it = watch.m_configs.cbegin(); it != watch.m_configs.cend(); ++it)
        written << QFileInfo(it.key()).path();
    for (auto it = watch.m_pointers.cbegin(); it != watch.m_pointers.cend(); ++it)
        written << QFileInfo(it.key()).path();
    for (const QString &folder : std::as_const(written))
        watch.m_folderReal.insert(folder, RealPath::orClean(folder));
    // Not the project's folder nor the home, whose rights are the user's
    // and the project's business (and the walls keep the home's files).
    written.removeAll(watch.m_root);
    written.removeAll(RealPath::orClean(AppPaths::homeDir()));
    written.removeAll(AppPaths::homeDir());
    for (const QString &folder : std::as_const(written)) {
        struct stat info;
        if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == ::geteuid())
            watch.m_folderRights.insert(folder, int(info.st_mode & S_IRWXU));
    }
    watch.record();
    return watch;
}

void GitSettingsWatch::record()
{
    const QString folder = recordFolder();
    if (!AppPaths::makePrivateFolder(folder))
        return;
    QString &path = m_recordPath;
    if (path.isEmpty())
        path = folder + QLatin1Char('/') + QString::number(m_startNs) + QLatin1Char('-')
               + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    if (!AtomicFile::writePrivate(path, QJsonDocument(toJson()).toJson(QJsonDocument::Compact)))
        path.clear();
}

void GitSettingsWatch::finish()
{
    if (!m_recordPath.isEmpty())
        QFile::remove(m_recordPath);
    m_recordPath.clear();
}

QList<GitLayout> GitSettingsWatch::quickLayouts() const
{
    QList<GitLayout> layouts = m_layouts;
    if (const std::optional<GitLayout> layout = GitLayout::find(m_root))
        layouts << *layout;
    return layouts;
}

GitSettingsWatch::Followed GitSettingsWatch::followed() const
{
    const GitLayout::ReadOnce once;
    const QList<GitLayout> layouts = quickLayouts();
    QStringList configs = GitLayout::configFilesOf(layouts);
    QStringList hooks = GitLayout::hooksFoldersOf(layouts);
    for (auto it = m_configs.cbegin(); it != m_configs.cend(); ++it)
        configs << it.key();
    for (auto it = m_hooks.cbegin(); it != m_hooks.cend(); ++it)
        hooks << it.key();
    Followed followed;
    followed.folders << m_root;
    // A link is followed where it leads: that is what git reads.
    const auto exists = [](const QString &path) { return QFileInfo(path).isFile(); };
    for (const QString &file : std::as_const(configs)) {
        followed.folders << QFileInfo(file).path();
        if (exists(file))
            followed.files << file;
    }
    for (const QString &folder : std::as_const(hooks)) {
        followed.folders << folder;
        for (const QString &name : hookNames()) {
            if (exists(folder + QLatin1Char('/') + name))
                followed.files << folder + QLatin1Char('/') + name;
        }
    }
    for (auto it = m_pointers.cbegin(); it != m_pointers.cend(); ++it) {
        followed.folders << QFileInfo(it.key()).path();
        if (exists(it.key()))
            followed.files << it.key();
    }
    followed.folders.removeDuplicates();
    followed.folders.erase(std::remove_if(followed.folders.begin(), followed.folders.end(),
                                          [](const QString &folder) { return !QFileInfo(folder).isDir(); }),
                           followed.folders.end());
    followed.files.removeDuplicates();
    return followed;
}

QJsonObject GitSettingsWatch::toJson() const
{
    QJsonArray configs;
    for (auto it = m_configs.cbegin(); it != m_configs.cend(); ++it) {
        QJsonArray entries;
        for (const GitLayout::Entry &entry : it->entries)
            entries.append(QJsonArray{entry.key, entry.value, entry.bare});
        configs.append(QJsonObject{{QStringLiteral("file"), it.key()},
                                   {QStringLiteral("existed"), it->existed},
                                   {QStringLiteral("readable"), it->readable},
                                   {QStringLiteral("entries"), entries},
                                   {QStringLiteral("bytes"), bytesJson(it->bytes)}});
    }
    QJsonArray hooks;
    for (auto it = m_hooks.cbegin(); it != m_hooks.cend(); ++it) {
        QJsonArray each;
        for (auto hook = it->cbegin(); hook != it->cend(); ++hook)
            each.append(QJsonObject{{QStringLiteral("name"), hook.key()},
                                    {QStringLiteral("bytes"), bytesJson(hook->bytes)},
                                    {QStringLiteral("link"), hook->link},
                                    {QStringLiteral("permissions"), hook->permissions}});
        hooks.append(QJsonObject{{QStringLiteral("folder"), it.key()}, {QStringLiteral("hooks"), each}});
    }
    QJsonArray pointers;
    for (auto it = m_pointers.cbegin(); it != m_pointers.cend(); ++it)
        pointers.append(QJsonObject{{QStringLiteral("file"), it.key()}, {QStringLiteral("bytes"), bytesJson(*it)}});
    QJsonObject folderRights;
    for (auto it = m_folderRights.cbegin(); it != m_folderRights.cend(); ++it)
        folderRights.insert(it.key(), *it);
    QJsonObject folderReal;
    for (auto it = m_folderReal.cbegin(); it != m_folderReal.cend(); ++it)
        folderReal.insert(it.key(), *it);
    return QJsonObject{{QStringLiteral("root"), m_root},
                       {QStringLiteral("start"), QString::number(m_startNs)},
                       {QStringLiteral("pid"), qint64(::getpid())},
                       {QStringLiteral("dotGitExisted"), m_dotGitExisted},
                       {QStringLiteral("configs"), configs},
                       {QStringLiteral("hooks"), hooks},
                       {QStringLiteral("pointers"), pointers},
                       {QStringLiteral("named"), QJsonArray::fromStringList(m_named)},
                       {QStringLiteral("namedFiles"), QJsonArray::fromStringList(m_namedFiles)},
                       {QStringLiteral("stateThere"), QJsonArray::fromStringList(QStringList(m_stateThere.cbegin(), m_stateThere.cend()))},
                       {QStringLiteral("folderRights"), folderRights},
                       {QStringLiteral("folderReal"), folderReal}};
}

std::optional<GitSettingsWatch> GitSettingsWatch::fromJson(const QJsonObject &object)
{
    GitSettingsWatch watch;
    watch.m_root = object.value(QStringLiteral("root")).toString();
    bool ok = false;
    watch.m_startNs = object.value(QStringLiteral("start")).toString().toLongLong(&ok);
    if (watch.m_root.isEmpty() || !ok)
        return std::nullopt;
    watch.m_dotGitExisted = object.value(QStringLiteral("dotGitExisted")).toBool(true);
    for (const QJsonValue &value : object.value(QStringLiteral("configs")).toArray()) {
        const QJsonObject each = value.toObject();
        Config config;
        config.existed = each.value(QStringLiteral("existed")).toBool();
        config.readable = each.value(QStringLiteral("readable")).toBool(true);
        for (const QJsonValue &entry : each.value(QStringLiteral("entries")).toArray()) {
            const QJsonArray parts = entry.toArray();
            config.entries.append(GitLayout::Entry{parts.at(0).toString(), parts.at(1).toString(), parts.at(2).toBool()});
        }
        config.bytes = bytesFrom(each.value(QStringLiteral("bytes")));
        watch.m_configs.insert(each.value(QStringLiteral("file")).toString(), config);
    }
    for (const QJsonValue &value : object.value(QStringLiteral("hooks")).toArray()) {
        const QJsonObject each = value.toObject();
        QHash<QString, Hook> hooks;
        for (const QJsonValue &hook : each.value(QStringLiteral("hooks")).toArray()) {
            const QJsonObject h = hook.toObject();
            hooks.insert(h.value(QStringLiteral("name")).toString(),
                         Hook{bytesFrom(h.value(QStringLiteral("bytes"))), h.value(QStringLiteral("link")).toString(),
                              h.value(QStringLiteral("permissions")).toInt()});
        }
        watch.m_hooks.insert(each.value(QStringLiteral("folder")).toString(), hooks);
    }
    for (const QJsonValue &value : object.value(QStringLiteral("pointers")).toArray()) {
        const QJsonObject each = value.toObject();
        watch.m_pointers.insert(each.value(QStringLiteral("file")).toString(), bytesFrom(each.value(QStringLiteral("bytes"))));
    }
    for (const QJsonValue &value : object.value(QStringLiteral("named")).toArray())
        watch.m_named << value.toString();
    for (const QJsonValue &value : object.value(QStringLiteral("namedFiles")).toArray())
        watch.m_namedFiles << value.toString();
    for (const QJsonValue &value : object.value(QStringLiteral("stateThere")).toArray())
        watch.m_stateThere << value.toString();
    const QJsonObject real = object.value(QStringLiteral("folderReal")).toObject();
    for (auto it = real.begin(); it != real.end(); ++it)
        watch.m_folderReal.insert(it.key(), it.value().toString());
    const QJsonObject rights = object.value(QStringLiteral("folderRights")).toObject();
    for (auto it = rights.constBegin(); it != rights.constEnd(); ++it)
        watch.m_folderRights.insert(it.key(), it.value().toInt());
    return watch;
}

QStringList GitSettingsWatch::undoLeftovers()
{
    QStringList lines;
    QDir folder(recordFolder());
    // Named by their start: oldest first, so that a later record's baseline,
    // which may hold what an earlier command planted, comes after its undo.
    const QStringList names = folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRecordBytes) {
            QFile::remove(path);
            continue;
        }
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        // A record of this very app, still watching its command, stays.
        if (object.value(QStringLiteral("pid")).toInteger() == ::getpid())
            continue;
        if (std::optional<GitSettingsWatch> watch = fromJson(object)) {
            watch->m_recordPath = path;
            lines << watch->undo(true);
        }
        QFile::remove(path);
    }
    return lines;
}

QStringList GitSettingsWatch::undo(bool settled, bool quick)
{
    restoreFolderRights();
    QStringList lines;
    lines << undoPointers();
    if (const std::optional<QString> line = undoGitFile(GitLayout::find(m_root)))
        lines << *line;
    const QList<GitLayout> layouts = quick ? quickLayouts() : GitLayout::consulted(m_root);
    lines << undoSettings(layouts, settled) << undoHooks(layouts);
    // Git's own state is left alone while the command may still be using
    // it (a rebase it runs); what it left there is looked at from the
    // answer on.
    if (!quick)
        lines << GitClosure::clearStateMadeSince(layouts, m_startNs, [this](const QString &path) { return shown(path); },
                                                 m_stateThere);
    return lines;
}

void GitSettingsWatch::restoreFolderRights() const
{
    for (auto it = m_folderRights.cbegin(); it != m_folderRights.cend(); ++it) {
        const QByteArray folder = QFile::encodeName(it.key());
        struct stat info;
        if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
            || (info.st_mode & S_IRWXU) == mode_t(*it))
            continue;
        ::chmod(folder.constData(), (info.st_mode & 07777 & ~S_IRWXU) | mode_t(*it));
    }
}

bool GitSettingsWatch::changedSinceStart(const QString &path) const
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec >= m_startNs;
}

bool GitSettingsWatch::unlinkRedirect(const QString &folder, QStringList &unlinked, QStringList &failed) const
{
    const auto was = m_folderReal.constFind(folder);
    if (was == m_folderReal.cend() || RealPath::orClean(folder) == *was)
        return false;
    for (QString at = folder; at.startsWith(m_root + QLatin1Char('/')); at = QFileInfo(at).path()) {
        if (QFileInfo(at).isSymLink() && changedSinceStart(at)) {
            (QFile::remove(at) ? unlinked : failed) << shown(at);
            break;
        }
    }
    return true;
}

QString GitSettingsWatch::shown(const QString &path) const
{
    return GitLayout::shownPath(m_root, path);
}

std::optional<QString> GitSettingsWatch::undoGitFile(const std::optional<GitLayout> &layout)
{
    // Only a ".git" file of the project's own, made by this command.
    if (m_dotGitExisted || !layout || !layout->dotGitFile
        || *layout->dotGitFile != m_root + QStringLiteral("/.git"))
        return std::nullopt;
    bool runsPrograms = false;
    for (const QString &file : GitLayout::configFiles(layout)) {
        for (const GitLayout::Entry &entry : GitLayout::read(file).value_or(QList<GitLayout::Entry>())) {
            const Config known = m_configs.value(file);
            if (!known.entries.contains(entry) && !ShellProgramRules::isInertSetting(entry.key, entry.value))
                runsPrograms = true;
        }
    }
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
    QStringList unlinked;
    QStringList failed;
    for (auto it = m_pointers.cbegin(); it != m_pointers.cend(); ++it) {
        if (unlinkRedirect(QFileInfo(it.key()).path(), unlinked, failed))
            continue;
        // A folder that went (a worktree removed whole, or moved) leaves
        // git nothing to follow there, and is not made again.
        if (!QFileInfo(QFileInfo(it.key()).path()).isDir())
            continue;
        const std::optional<QByteArray> now =
            QFileInfo::exists(it.key()) ? std::optional<QByteArray>(readSmall(it.key())) : std::nullopt;
        if (now == *it)
            continue;
        const bool done = *it ? writeWhole(it.key(), **it) : QFile::remove(it.key());
        (done ? restored : failed) << shown(it.key());
    }
    QStringList lines;
    GitLayout::say(lines, QStringLiteral("Put back the repository links this command changed: "), restored);
    sayUnlinked(lines, unlinked);
    GitLayout::say(lines, QStringLiteral("Could not put back the repository links this command changed: "), failed,
                   QStringLiteral(". Check them before running git here."));
    return lines;
}

QStringList GitSettingsWatch::undoSettings(const QList<GitLayout> &layouts, bool settled)
{
    QStringList files = GitLayout::configFilesOf(layouts);
    // The settings files of a repository that became one during the
    // command (its files may be older: made by an earlier one).
    QStringList newRepositoryFiles;
    QSet<QString> knownCommons;
    for (const GitLayout &before : m_layouts)
        knownCommons << RealPath::orClean(before.commonDir);
    for (const GitLayout &layout : layouts) {
        const bool known = knownCommons.contains(RealPath::orClean(layout.commonDir));
        if (!known && GitClosure::mayHaveBecomeRepositorySince(layout, m_startNs))
            newRepositoryFiles << GitLayout::configFiles(layout);
    }
    for (auto it = m_configs.cbegin(); it != m_configs.cend(); ++it) {
        if (!files.contains(it.key()))
            files << it.key();
    }
    QStringList undone;
    QStringList restored;
    QStringList unlinked;
    QStringList failed;
    m_leftSome = false;
    for (const QString &file : std::as_const(files)) {
        // Never changed through a link the command made: the link goes, and
        // what it leads to (the user's, maybe) stays as it is.
        if (unlinkRedirect(QFileInfo(file).path(), unlinked, failed))
            continue;
        if (!QFileInfo::exists(file))
            continue;
        Config before;
        if (const auto known = m_configs.constFind(file); known != m_configs.cend())
            before = *known;
        else if (!changedSinceStart(file) && !newRepositoryFiles.contains(file))
            continue; // a file this command did not touch
        // A link the command put in place of a settings file goes itself,
        // the file as it was back in its place: what the link leads to may
        // be the user's, and is never changed through it.
        if (QFileInfo(file).isSymLink() && changedSinceStart(file)) {
            const bool done = before.existed && before.bytes ? writeWhole(file, *before.bytes) : QFile::remove(file);
            (done ? unlinked : failed) << shown(file);
            continue;
        }
        const std::optional<QList<GitLayout::Entry>> now = GitLayout::read(file);
        if (!now) {
            // Git cannot read the file at all (so it runs nothing while it is
            // so, and nothing else either): it is put back as it was once
            // the command is over, when it was readable then.
            if (!settled || (before.existed && !before.readable))
                continue;
            const bool done = before.existed && before.bytes ? writeWhole(file, *before.bytes) : QFile::remove(file);
            (done ? restored : failed) << shown(file);
            continue;
        }
        // A section git renamed (`git branch -m`, `git remote rename`) keeps
        // the keys it held under its new name, whoever wrote them, and the
        // upstreams that named a renamed remote follow it: the user's
        // settings still, none of them the command's addition.
        QList<GitLayout::Entry> was = before.entries;
        if (const RegularFile::Read bytes = RegularFile::read(file, std::nullopt); bytes.error == 0 && !bytes.notRegular) {
            using namespace GitConfigSections;
            const Values nowValues = valuesOf(*now);
            const QList<Rename> renames = renamedSections(valuesOf(before.entries), nowValues, writtenIn(bytes.bytes).headers);
            was = withRenames(before.entries, renames);
            const Values wasValues = valuesOf(was);
            for (const QString &key : nowValues.keys) {
                if (!followsRename(key, wasValues.of.value(key), nowValues.of.value(key), renames))
                    continue;
                was.erase(std::remove_if(was.begin(), was.end(), [&](const GitLayout::Entry &entry) { return entry.key == key; }),
                          was.end());
                for (const GitLayout::Entry &entry : *now) {
                    if (entry.key == key)
                        was << entry;
                }
            }
        }
        QList<GitLayout::Entry> fresh = added(*now, was);
        const bool named = m_namedFiles.contains(file);
        fresh.erase(std::remove_if(fresh.begin(), fresh.end(),
                                   [&](const GitLayout::Entry &entry) {
                                       return ShellProgramRules::isInertSetting(entry.key, entry.value)
                                              || (named
                                                  && m_named.contains(entry.key + QLatin1Char('=')
                                                                      + (entry.bare ? QStringLiteral("true")
                                                                                    : entry.value)));
                                   }),
                    fresh.end());
        if (fresh.isEmpty())
            continue;
        QStringList keys;
        for (const GitLayout::Entry &entry : std::as_const(fresh)) {
            if (!keys.contains(entry.key))
                keys << entry.key;
        }
        bool done = true;
        for (const QString &key : std::as_const(keys)) {
            QList<GitLayout::Entry> kept;
            for (const GitLayout::Entry &entry : std::as_const(was)) {
                if (entry.key == key)
                    kept << entry;
            }
            done = resetKey(file, key, kept) && done;
        }
        // What git reads now must hold none of them.
        if (done) {
            const QList<GitLayout::Entry> after = added(GitLayout::read(file).value_or(*now), was);
            done = std::none_of(after.cbegin(), after.cend(), [&](const GitLayout::Entry &entry) {
                return keys.contains(entry.key);
            });
        }
        if (!done && settled) {
            // Git could not take them out (a lock it could not take, say):
            // the file as it was is the last resort.
            done = before.existed && before.bytes ? writeWhole(file, *before.bytes)
                   : !before.existed             ? QFile::remove(file)
                                                 : false;
        }
        if (!done && !settled) {
            m_leftSome = true;
            continue; // tried again later
        }
        for (const QString &key : std::as_const(keys))
            (done ? undone : failed) << key + QStringLiteral(" (") + shown(file) + QLatin1Char(')');
    }
    QStringList lines;
    GitLayout::say(lines, QStringLiteral("Undid git settings that run programs, which this command added: "), undone);
    GitLayout::say(lines, QStringLiteral("Put back git configuration that this command left unreadable: "), restored);
    sayUnlinked(lines, unlinked);
    GitLayout::say(lines, QStringLiteral("Could not undo git settings that run programs, which this command added: "),
                   failed, QStringLiteral(". Remove them before running git here."));
    return lines;
}

QStringList GitSettingsWatch::undoHooks(const QList<GitLayout> &layouts)
{
    QStringList folders = GitLayout::hooksFoldersOf(layouts);
    for (auto it = m_hooks.cbegin(); it != m_hooks.cend(); ++it) {
        if (!folders.contains(it.key()))
            folders << it.key();
    }
    QStringList removed;
    QStringList restored;
    QStringList unlinked;
    QStringList failed;
    for (const QString &folder : std::as_const(folders)) {
        // A link the command put in place of a hooks folder, or of a
        // folder above it, goes itself: the hooks where it leads may be the
        // user's.
        if (QFileInfo(folder).isSymLink() && changedSinceStart(folder)) {
            (QFile::remove(folder) ? unlinked : failed) << shown(folder);
            continue;
        }
        if (unlinkRedirect(folder, unlinked, failed))
            continue;
        if (!QFileInfo(folder).isDir())
            continue;
        const auto known = m_hooks.constFind(folder);
        for (const QString &name : hookNames()) {
            const QString path = folder + QLatin1Char('/') + name;
            const std::optional<Hook> now = hookAt(path);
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
            if (!before || (!before->bytes && before->link.isEmpty())) {
                // New, or changed where the old one was too large to keep:
                // it goes.
                done = QFile::remove(path);
                (done ? removed : failed) << shown(path);
                continue;
            }
            // Put back in one step, never missing meanwhile: a write refused
            // (its folder made read-only just now) leaves what stands for
            // the next look, and the user's hook is never lost.
            const auto putBack = [&] {
                if (before->link.isEmpty())
                    return writeWhole(path, *before->bytes, QFile::Permissions(before->permissions));
                const QString aside = path + QStringLiteral(".pellumbra-link");
                QFile::remove(aside);
                if (QFile::link(before->link, aside)
                    && ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) == 0)
                    return true;
                QFile::remove(aside);
                return false;
            };
            done = putBack();
            if (!done) {
                restoreFolderRights();
                done = putBack();
            }
            (done ? restored : failed) << shown(path);
        }
    }
    QStringList lines;
    GitLayout::say(lines, QStringLiteral("Removed git hooks this command left: "), removed);
    GitLayout::say(lines, QStringLiteral("Put back git hooks this command changed: "), restored);
    sayUnlinked(lines, unlinked);
    GitLayout::say(lines, QStringLiteral("Could not undo git hooks this command left: "), failed,
                   QStringLiteral(". Remove them before running git here."));
    return lines;
}
