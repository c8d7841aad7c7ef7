#include "GitLayout.h"

#include "agent/ShellProgramRules.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Includes followed at most this deep, and this many files in all.
constexpr int kMaxIncludeDepth = 10;
constexpr int kMaxConfigFiles = 64;
// A configuration file larger than this is not read.
constexpr qint64 kMaxConfigBytes = 4 * 1024 * 1024;

bool isKeyStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isKeyChar(char c)
{
    return isKeyStart(c) || (c >= '0' && c <= '9') || c == '-';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Reads git's configuration syntax. Where git would refuse a line, the rest
// of that line is passed over and reading goes on: nothing git might take as
// an entry is missed.
class ConfigReader
{
public:
    explicit ConfigReader(const QByteArray &text) : m_text(text) {}

    QList<GitLayout::Entry> read()
    {
        while (m_at < m_text.size()) {
            const char c = m_text.at(m_at);
            if (c == '\n' || isBlank(c)) {
                ++m_at;
            } else if (c == '#' || c == ';') {
                skipLine();
            } else if (c == '[') {
                if (!header())
                    skipLine();
            } else if (isKeyStart(c) && !m_section.isEmpty()) {
                if (!entry())
                    skipLine();
            } else {
                skipLine();
            }
        }
        return m_entries;
    }

private:
    char peek() const { return m_at < m_text.size() ? m_text.at(m_at) : '\n'; }

    void skipLine()
    {
        while (m_at < m_text.size() && m_text.at(m_at) != '\n')
            ++m_at;
    }

    // "[section]", "[section "subsection"]" or the older "[section.subsection]".
    bool header()
    {
        ++m_at;
        QByteArray name;
        while (isKeyChar(peek()) || peek() == '.')
            name += m_text.at(m_at++);
        if (name.isEmpty())
            return false;
        if (peek() == ']') {
            ++m_at;
            m_section = QString::fromUtf8(name).toLower();
            return true;
        }
        if (!isBlank(peek()) || name.contains('.'))
            return false;
        while (isBlank(peek()))
            ++m_at;
        if (peek() != '"')
            return false;
        ++m_at;
        QByteArray subsection;
        for (;;) {
            const char c = peek();
            if (c == '\n')
                return false;
            ++m_at;
            if (c == '"')
                break;
            if (c == '\\') {
                if (peek() == '\n')
                    return false;
                subsection += m_text.at(m_at++);
                continue;
            }
            subsection += c;
        }
        if (peek() != ']')
            return false;
        ++m_at;
        m_section = QString::fromUtf8(name).toLower() + QLatin1Char('.') + QString::fromUtf8(subsection);
        return true;
    }

    bool entry()
    {
        const qsizetype start = m_at;
        QByteArray name;
        while (isKeyChar(peek()))
            name += m_text.at(m_at++);
        while (isBlank(peek()))
            ++m_at;
        GitLayout::Entry found;
        found.key = m_section + QLatin1Char('.') + QString::fromUtf8(name).toLower();
        found.start = start;
        const char c = peek();
        if (c == '\n' || c == '#' || c == ';') {
            found.end = m_at;
            skipLine();
            m_entries.append(found);
            return true;
        }
        if (c != '=')
            return false;
        ++m_at;
        std::optional<QByteArray> value = this->value();
        if (!value)
            return false;
        found.value = QString::fromUtf8(*value);
        found.end = std::min(m_at, m_text.size());
        m_entries.append(found);
        return true;
    }

    // A value up to the end of its line: quotes, escapes, continued lines,
    // comments outside quotes, blanks around it dropped.
    std::optional<QByteArray> value()
    {
        QByteArray value;
        bool quoted = false;
        int blanks = 0;
        for (;;) {
            const char c = peek();
            if (c == '\n') {
                if (quoted)
                    return std::nullopt;
                return value;
            }
            ++m_at;
            if (isBlank(c) && !quoted) {
                if (!value.isEmpty())
                    ++blanks;
                continue;
            }
            if (!quoted && (c == '#' || c == ';')) {
                skipLine(); // the entry ends with its line, comment and all
                return value;
            }
            value.append(QByteArray(blanks, ' '));
            blanks = 0;
            if (c == '\\') {
                const char next = peek();
                ++m_at;
                switch (next) {
                case '\n':
                    continue; // the value goes on on the next line
                case 't':
                    value += '\t';
                    continue;
                case 'b':
                    value += '\b';
                    continue;
                case 'n':
                    value += '\n';
                    continue;
                case '\\':
                case '"':
                    value += next;
                    continue;
                default:
                    return std::nullopt;
                }
            }
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            value += c;
        }
    }

    const QByteArray &m_text;
    qsizetype m_at = 0;
    QString m_section;
    QList<GitLayout::Entry> m_entries;
};

QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxConfigBytes)
        return {};
    return file.read(kMaxConfigBytes);
}

QString expandHome(const QString &path)
{
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return AppPaths::homeDir() + path.mid(1);
    return path;
}

QString absoluteFrom(const QString &base, const QString &path)
{
    const QString expanded = expandHome(path);
    return QDir::cleanPath(QDir::isAbsolutePath(expanded) ? expanded : base + QLatin1Char('/') + expanded);
}

QString childOf(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

// The folder a repository shares with its worktrees: "commondir" names it.
QString commonOf(const QString &gitDir)
{
    const QString named = QString::fromUtf8(readSmall(gitDir + QStringLiteral("/commondir"))).trimmed();
    return named.isEmpty() ? gitDir : absoluteFrom(gitDir, named);
}

// Whether git takes `folder` as a repository: HEAD, and objects and refs
// (in the shared folder of a worktree).
bool isGitDir(const QString &folder)
{
    const QFileInfo head(folder + QStringLiteral("/HEAD"));
    if (!head.exists() && !head.isSymLink())
        return false;
    const QString common = commonOf(folder);
    return QFileInfo(common + QStringLiteral("/objects")).isDir() && QFileInfo(common + QStringLiteral("/refs")).isDir();
}

// The folder a ".git" file names ("gitdir: …"), relative to the file's folder.
std::optional<QString> gitFileTarget(const QString &file, const QString &folder)
{
    const QString text = QString::fromUtf8(readSmall(file)).trimmed();
    if (!text.startsWith(QLatin1String("gitdir:")))
        return std::nullopt;
    const QString named = text.mid(7).trimmed();
    if (named.isEmpty())
        return std::nullopt;
    return absoluteFrom(folder, named);
}

QStringList userAndSystemFiles()
{
    QStringList files;
    const QString system = qEnvironmentVariable("GIT_CONFIG_SYSTEM", QStringLiteral("/etc/gitconfig"));
    if (qEnvironmentVariableIsEmpty("GIT_CONFIG_NOSYSTEM") && !system.isEmpty())
        files << system;
    if (qEnvironmentVariableIsSet("GIT_CONFIG_GLOBAL")) {
        const QString global = qEnvironmentVariable("GIT_CONFIG_GLOBAL");
        if (!global.isEmpty())
            files << absoluteFrom(QDir::currentPath(), global);
    } else {
        const QString home = AppPaths::homeDir();
        const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
        files << xdg + QStringLiteral("/git/config") << home + QStringLiteral("/.gitconfig");
    }
    return files;
}

bool isInclude(const QString &key)
{
    return key == QLatin1String("include.path")
           || (key.startsWith(QLatin1String("includeif.")) && key.endsWith(QLatin1String(".path")));
}

} // namespace

QList<GitLayout::Entry> GitLayout::entries(const QByteArray &text)
{
    return ConfigReader(text).read();
}

QList<GitLayout::Entry> GitLayout::programEntries(const QByteArray &text)
{
    QList<Entry> programs;
    for (const Entry &entry : entries(text)) {
        if (ShellProgramRules::runsPrograms(entry.key, entry.value))
            programs.append(entry);
    }
    return programs;
}

QStringList GitLayout::configFiles(const std::optional<GitLayout> &layout)
{
    QStringList files = userAndSystemFiles();
    if (layout)
        files << layout->commonDir + QStringLiteral("/config") << layout->gitDir + QStringLiteral("/config.worktree");
    files.removeDuplicates();
    // Every file an include names, conditional ones too: whether a condition
    // holds is git's business, and reading one file more costs nothing.
    QList<int> depth(files.size(), 0);
    for (qsizetype i = 0; i < files.size() && files.size() < kMaxConfigFiles; ++i) {
        if (depth.at(i) >= kMaxIncludeDepth)
            continue;
        const QString folder = QFileInfo(files.at(i)).path();
        for (const Entry &entry : entries(readSmall(files.at(i)))) {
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
    std::optional<GitLayout> found;
    for (QString at = QDir::cleanPath(folder); !found; at = QFileInfo(at).path()) {
        const QString dotGit = childOf(at, QStringLiteral(".git"));
        const QFileInfo info(dotGit);
        GitLayout layout;
        if (info.isDir() && isGitDir(dotGit)) {
            layout.gitDir = dotGit;
            layout.workTree = at;
        } else if (info.isFile()) {
            if (const std::optional<QString> target = gitFileTarget(dotGit, at); target && isGitDir(*target)) {
                layout.gitDir = *target;
                layout.workTree = at;
                layout.dotGitFile = dotGit;
            }
        }
        if (layout.gitDir.isEmpty() && isGitDir(at))
            layout.gitDir = at; // a bare repository
        if (!layout.gitDir.isEmpty()) {
            layout.commonDir = commonOf(layout.gitDir);
            found = layout;
        }
        if (at == QLatin1String("/") || at.isEmpty())
            break;
    }
    if (!found)
        return std::nullopt;

    // Hooks run from core.hooksPath, relative to the worktree (the
    // repository's folder when it has none); every value any file holds
    // counts, whichever git would take last.
    const QString base = found->workTree.isEmpty() ? found->gitDir : found->workTree;
    QStringList hooks{found->commonDir + QStringLiteral("/hooks")};
    for (const QString &file : configFiles(found)) {
        for (const Entry &entry : entries(readSmall(file))) {
            if (entry.key == QLatin1String("core.hookspath") && !entry.value.isEmpty())
                hooks << absoluteFrom(base, entry.value);
        }
    }
    for (const QString &folder : std::as_const(hooks)) {
        found->hooksFolders << folder;
        if (QFileInfo(folder).fileName() == QLatin1String("_"))
            found->hooksFolders << QFileInfo(folder).path();
    }
    found->hooksFolders.removeDuplicates();
    return found;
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
