#include "GitRunPaths.h"

#include "agent/ShellRunner.h"
#include "platform/AppGit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>

namespace {

// Git answers these two questions in milliseconds; a wait this long means
// something is wrong, and the write is asked about instead.
constexpr int kAnswerWaitMs = 5000;

int s_lookUps = 0;

struct GitReply
{
    bool ran = false; // started and ended on its own within the wait
    int exitCode = -1;
    QByteArray output;
};

GitReply askGit(const QString &folder, const QStringList &arguments)
{
    // Only git's reading of the configuration and the repository, which
    // runs nothing the configuration names; no setting is overridden here,
    // as the answer is what the configuration says.
    QProcess git;
    git.setProgram(AppGit::program());
    git.setArguments(QStringList{QStringLiteral("--no-optional-locks"), QStringLiteral("-C"), folder} + arguments);
    QProcessEnvironment environment;
    for (const QString &entry : ShellRunner::environment())
        environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    // The scopes and variables the agent's commands see are what counts
    // here, so GIT_CONFIG_* stays; only prompts, pagers and editors go.
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_PAGER"), QStringLiteral("cat"));
    environment.insert(QStringLiteral("GIT_EDITOR"), QStringLiteral(":"));
    git.setProcessEnvironment(environment);
    git.setProcessChannelMode(QProcess::SeparateChannels);
    git.setStandardInputFile(QProcess::nullDevice());
    git.start();
    GitReply reply;
    if (!git.waitForStarted(kAnswerWaitMs)) {
        // No git at all: nothing can run hooks either.
        reply.ran = git.error() == QProcess::FailedToStart;
        reply.exitCode = 127;
        return reply;
    }
    if (!git.waitForFinished(kAnswerWaitMs)) {
        git.kill();
        git.waitForFinished(kAnswerWaitMs);
        return reply;
    }
    reply.ran = git.exitStatus() == QProcess::NormalExit;
    reply.exitCode = git.exitCode();
    reply.output = git.readAllStandardOutput();
    return reply;
}

QString absoluteFrom(const QString &base, const QString &path)
{
    QString expanded = path;
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    return QDir::cleanPath(QDir::isAbsolutePath(expanded) ? expanded : base + QLatin1Char('/') + expanded);
}

// One entry of a signature: what a stat of the path says now. A folder
// counts by identity alone (a .git folder changes at every commit).
QByteArray stamp(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QFile::encodeName(path) + " -\n";
    QByteArray line = QFile::encodeName(path) + ' ' + QByteArray::number(quint64(info.st_dev)) + ' '
                      + QByteArray::number(quint64(info.st_ino));
    if (!S_ISDIR(info.st_mode))
        line += ' ' + QByteArray::number(qint64(info.st_size)) + ' ' + QByteArray::number(qint64(info.st_mtim.tv_sec))
                + '.' + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ' '
                + QByteArray::number(qint64(info.st_ctim.tv_sec)) + '.' + QByteArray::number(qint64(info.st_ctim.tv_nsec));
    return line + '\n';
}

// The files whose change can change git's answer for `folder`: the ones it
// read, the usual places of the user and system files (made later, they count
// too), and a .git entry in the folder or any folder above it (where git
// looks for the repository).
QStringList watchedFiles(const QString &folder, const QStringList &read, const QStringList &gitDirs)
{
    QStringList files = read;
    const QString home = QDir::homePath();
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    files << home + QStringLiteral("/.gitconfig") << xdg + QStringLiteral("/git/config")
          << QStringLiteral("/etc/gitconfig");
    for (const QString &gitDir : gitDirs)
        files << gitDir + QStringLiteral("/config") << gitDir + QStringLiteral("/config.worktree")
              << gitDir + QStringLiteral("/commondir");
    for (QString at = QDir::cleanPath(folder);; at = QFileInfo(at).path()) {
        files << (at == QLatin1String("/") ? QStringLiteral("/.git") : at + QStringLiteral("/.git"));
        if (at == QLatin1String("/") || at.isEmpty())
            break;
    }
    return files;
}

QByteArray signature(const QStringList &files)
{
    QByteArray text;
    for (const QString &entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        if (entry.startsWith(QLatin1String("GIT_")) || entry.startsWith(QLatin1String("HOME="))
            || entry.startsWith(QLatin1String("XDG_CONFIG_HOME=")))
            text += entry.toUtf8() + '\n';
    }
    for (const QString &file : files)
        text += stamp(file);
    return text;
}

struct Cached
{
    GitRunPaths paths;
    QStringList watched;
    QByteArray signature;
};

GitRunPaths lookUp(const QString &folder, QStringList *watched)
{
    ++s_lookUps;
    GitRunPaths paths;
    // Every configuration entry with the file it came from: origin NUL, then
    // key NEWLINE value NUL (a key alone for a bare boolean).
    const GitReply config = askGit(folder, {QStringLiteral("config"), QStringLiteral("--list"),
                                            QStringLiteral("--show-origin"), QStringLiteral("-z")});
    const GitReply repository =
        askGit(folder, {QStringLiteral("rev-parse"), QStringLiteral("--path-format=absolute"),
                        QStringLiteral("--git-dir"), QStringLiteral("--git-common-dir"),
                        QStringLiteral("--git-path"), QStringLiteral("hooks")});
    if (!config.ran || !repository.ran) {
        paths.known = false;
        return paths;
    }
    std::optional<QString> configuredHooks;
    const QList<QByteArray> fields = config.output.split('\0');
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QString origin = QString::fromUtf8(fields.at(i));
        const QByteArray entry = fields.at(i + 1);
        const qsizetype newline = entry.indexOf('\n');
        const QString key = QString::fromUtf8(newline < 0 ? entry : entry.left(newline)).toLower();
        const QString value = newline < 0 ? QString() : QString::fromUtf8(entry.mid(newline + 1));
        QString file;
        if (origin.startsWith(QLatin1String("file:"))) {
            file = absoluteFrom(folder, origin.mid(5));
            if (!paths.configFiles.contains(file))
                paths.configFiles.append(file);
        }
        if (key == QLatin1String("core.hookspath"))
            configuredHooks = value;
        // An included file is read whether or not it is there yet.
        if (!file.isEmpty() && key.startsWith(QLatin1String("include")) && key.endsWith(QLatin1String(".path"))) {
            const QString included = absoluteFrom(QFileInfo(file).path(), value);
            if (!paths.configFiles.contains(included))
                paths.configFiles.append(included);
        }
    }
    QStringList gitDirs;
    if (repository.exitCode == 0) {
        const QStringList lines = QString::fromUtf8(repository.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.size() == 3) {
            gitDirs << lines.at(0) << lines.at(1);
            paths.hooksFolder = QDir::cleanPath(lines.at(2));
        } else {
            paths.known = false;
        }
    } else if (configuredHooks && !configuredHooks->isEmpty()) {
        // No repository yet: a hooks folder the user or system configuration
        // names applies to the one a later `git init` makes here.
        paths.hooksFolder = absoluteFrom(folder, *configuredHooks);
    }
    *watched = watchedFiles(folder, paths.configFiles, gitDirs);
    return paths;
}

} // namespace

GitRunPaths GitRunPaths::of(const QString &folder)
{
    // Kept per folder on the main thread, where the policy decides.
    static QHash<QString, Cached> cache;
    const auto found = cache.constFind(folder);
    if (found != cache.constEnd() && found->paths.known && signature(found->watched) == found->signature)
        return found->paths;
    Cached entry;
    entry.paths = lookUp(folder, &entry.watched);
    entry.signature = signature(entry.watched);
    cache.insert(folder, entry);
    return entry.paths;
}

int GitRunPaths::lookUps()
{
    return s_lookUps;
}
