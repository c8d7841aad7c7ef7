#include "WalledSockets.h"

#include "agent/ShellPaths.h"
#include "agent/ShellWords.h"
#include "platform/AppPaths.h"
#include "platform/RealPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>

namespace WalledSockets {

namespace {

// What the output tells of a connection: refused (the words, or the number
// of the error), or a socket not found, which one in a folder the walls
// cover (the runtime folder) is not there for the command.
enum class Failure { none, refused, missing };

Failure failureOf(const QString &output)
{
    static const QRegularExpression refused(QStringLiteral("connection refused|econnrefused|errno 111\\b|\\(111\\)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression missing(QStringLiteral("no such file or directory|errno 2\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (refused.match(output).hasMatch())
        return Failure::refused;
    return missing.match(output).hasMatch() ? Failure::missing : Failure::none;
}

// The paths of the sockets that programs listen on by name now.
QSet<QString> listeningPaths()
{
    QSet<QString> paths;
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return paths;
    const QList<QByteArray> lines = table.readAll().split('\n');
    // After the heading, "Num RefCount Protocol Flags Type St Inode Path".
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() >= 8 && fields.at(7).startsWith('/'))
            paths.insert(QFile::decodeName(fields.at(7)));
    }
    return paths;
}

bool isSocket(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

using ShellPaths::isSameOrBelow;

// The paths the output and the words name: absolute ones in the output, and
// every word of the command (and the value after an "=" or an option
// letter), relative ones read from the project.
QStringList namedPaths(const QString &command, const QString &output, const QString &root)
{
    QStringList named;
    static const QRegularExpression absolute(QStringLiteral("(/[^\\s\"'`,;()<>\\[\\]]+)"));
    for (auto it = absolute.globalMatch(output); it.hasNext();) {
        QString path = it.next().captured(1);
        while (path.endsWith(QLatin1Char(':')) || path.endsWith(QLatin1Char('.')))
            path.chop(1);
        named << path;
    }
    if (const auto commands = ShellWords::split(command, AppPaths::homeDir())) {
        for (const ShellWords::Command &each : *commands) {
            for (const ShellWords::Word &word : each.words) {
                if (word.expanded)
                    continue;
                QStringList texts{word.text};
                if (word.text.contains(QLatin1Char('=')))
                    texts << word.text.section(QLatin1Char('='), 1);
                if (word.text.startsWith(QLatin1Char('-')) && !word.text.startsWith(QLatin1String("--")))
                    texts << word.text.mid(2);
                for (const QString &text : std::as_const(texts)) {
                    if (text.isEmpty() || text.startsWith(QLatin1Char('-')))
                        continue;
                    named << (QDir::isAbsolutePath(text) ? text : root + QLatin1Char('/') + text);
                }
            }
        }
    }
    return named;
}

} // namespace

QStringList refusedSockets(const QString &command, const QString &output, const QString &root,
                           const AgentWalls::Access &access)
{
    const Failure failure = failureOf(output);
    if (failure == Failure::none)
        return {};
    const QSet<QString> listening = listeningPaths();
    if (listening.isEmpty())
        return {};
    // The project's own sockets stay within reach, as does the SSH agent's
    // once a card opened it.
    QStringList kept{RealPath::orClean(root)};
    const QString agent = qEnvironmentVariable("SSH_AUTH_SOCK");
    if (access.opened.contains(AgentWalls::kSshAgent) && !agent.isEmpty())
        kept << RealPath::orClean(agent);
    QStringList found;
    const auto consider = [&](const QString &path) {
        // Listed by the name it was bound at; a link to it leads there.
        for (const QString &form : {path, RealPath::orClean(path)}) {
            if (!listening.contains(form) || !isSocket(form) || found.contains(form))
                continue;
            if (std::any_of(kept.cbegin(), kept.cend(), [&](const QString &place) { return isSameOrBelow(form, place); }))
                continue;
            found << form;
            return;
        }
    };
    for (const QString &named : namedPaths(command, output, root)) {
        const QString path = QDir::cleanPath(named);
        const QFileInfo info(path);
        if (info.isDir() && failure == Failure::refused) {
            // A folder a client looks for its server's socket in (psql -h
            // /run/postgresql); a file missing there says nothing of its sockets.
            for (const QString &entry : QDir(path).entryList(QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
                consider(path + QLatin1Char('/') + entry);
        } else if (!info.isDir()) {
            consider(path);
        }
    }
    return found;
}

QString line(const QStringList &sockets)
{
    return QStringLiteral("Agent commands cannot connect to ") + sockets.join(QStringLiteral(", "))
           + QStringLiteral(": the walls close the sockets of programs running outside them.");
}

} // namespace WalledSockets
