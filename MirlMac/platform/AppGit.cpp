/*
 * Builds the command line and environment for the app's own git runs and runs them, blocking, with
 * a time limit. The switches are a fixed list plus overrides for the filters that a first git run
 * finds in the folder's configuration. run puts them before the caller's command and starts git in
 * a cleaned environment. childEnvironment carries most of the same settings as environment
 * variables instead, for a program that starts git itself.
 */
#include "AppGit.h"

#include <QProcess>
#include <QStandardPaths>

namespace AppGit {

namespace {

// Settings that run a program, each with the value that runs none. Given on
// the command line, they come after every file git reads, so they win.
QStringList fixedSwitches()
{
    // Built once, on the first call, and shared afterwards.
    static const QStringList switches = [] {
        const char *const settings[] = {
            "core.fsmonitor=false",     "core.hooksPath=/dev/null",     "core.pager=cat",
            "core.editor=:",            "sequence.editor=:",            "core.askPass=",
            "core.sshCommand=false",    "core.gitProxy=",               "core.alternateRefsCommand=",
            "credential.helper=",       "diff.external=",               "gpg.program=false",
            "commit.gpgSign=false",     "tag.gpgSign=false",            "log.showSignature=false",
            "protocol.allow=never",     "submodule.recurse=false",      "uploadpack.packObjectsHook=",
            "interactive.diffFilter=",  "core.untrackedCache=false",
        };
        // These two flags stand alone, while each setting follows its own "-c". childEnvironment
        // reads the list by that pairing, so a new setting must keep it.
        QStringList list{QStringLiteral("--no-pager"), QStringLiteral("--no-optional-locks")};
        for (const char *setting : settings)
            list << QStringLiteral("-c") << QString::fromLatin1(setting);
        return list;
    }();
    return switches;
}

// The filters the configuration in `folder` names ("filter.<name>.*"):
// checking files out runs their smudge command, adding them their clean one.
QStringList filterSwitches(const QString &folder)
{
    QProcess git;
    git.setProgram(program());
    // Uses the fixed switches alone, because switches() calls this function and would recurse.
    // With -z the names end in a null byte, so a line break inside a filter's name does not split
    // it.
    git.setArguments(fixedSwitches()
                     + QStringList{QStringLiteral("config"), QStringLiteral("--list"), QStringLiteral("-z"),
                                   QStringLiteral("--name-only")});
    git.setWorkingDirectory(folder);
    git.setProcessEnvironment(environment());
    git.setStandardInputFile(QProcess::nullDevice());
    git.start();
    if (!git.waitForStarted(5000) || !git.waitForFinished(5000)) {
        git.kill();
        git.waitForFinished(1000);
        return {};
    }
    QStringList names;
    for (const QByteArray &key : git.readAllStandardOutput().split('\0')) {
        const QString name = QString::fromUtf8(key);
        if (!name.startsWith(QLatin1String("filter."), Qt::CaseInsensitive))
            continue;
        // A filter's name may contain dots, so the last one is used: "filter.a.b.clean" gives
        // "filter.a.b". The prefix is 7 characters long, so a last dot at 7 or before means that
        // there is no name in between.
        const qsizetype last = name.lastIndexOf(QLatin1Char('.'));
        if (last <= 7)
            continue;
        const QString driver = name.left(last);
        if (!names.contains(driver))
            names << driver;
    }
    QStringList switches;
    for (const QString &driver : std::as_const(names)) {
        // Git treats a required filter without a command as an error, so required is turned off
        // along with the three commands. One filter adds four settings, that is eight arguments.
        for (const char *part : {".clean=", ".smudge=", ".process=", ".required=false"})
            switches << QStringLiteral("-c") << driver + QLatin1String(part);
    }
    return switches;
}

} // namespace

QString program()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("git"));
    return found.isEmpty() ? QStringLiteral("/usr/bin/git") : found;
}

QStringList switches(const QString &folder)
{
    // Without a folder no extra git is started to look for filters.
    QStringList all = fixedSwitches();
    if (!folder.isEmpty())
        all << filterSwitches(folder);
    return all;
}

QStringList arguments(const QStringList &arguments, const QString &folder)
{
    // Git accepts "-c" only before the subcommand, so the switches must come first.
    return switches(folder) + arguments;
}

QProcessEnvironment environment(const QProcessEnvironment &base)
{
    QProcessEnvironment environment = base;
    for (const QString &name : base.keys()) {
        // GIT_DIR, GIT_WORK_TREE, GIT_CONFIG_*, GIT_EXTERNAL_DIFF, GIT_SSH*,
        // GIT_ASKPASS, GIT_EXEC_PATH, GIT_TRACE*…: none of them is the app's.
        if (name.startsWith(QLatin1String("GIT_")))
            environment.remove(name);
    }
    environment.remove(QStringLiteral("SSH_ASKPASS"));
    // These names start with GIT_ too, so they must be set after the loop above, which would
    // remove them.
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_PAGER"), QStringLiteral("cat"));
    environment.insert(QStringLiteral("GIT_EDITOR"), QStringLiteral(":"));
    return environment;
}

QProcessEnvironment childEnvironment(const QProcessEnvironment &base, const QString &folder)
{
    // Left out below, so that these stay as the user configured them.
    static const QStringList network{QStringLiteral("core.sshCommand"), QStringLiteral("core.askPass"),
                                     QStringLiteral("credential.helper"), QStringLiteral("protocol.allow"),
                                     QStringLiteral("core.gitProxy")};
    // This also drops inherited GIT_CONFIG_ variables, so the numbering below can start at 0
    // without mixing with older entries.
    QProcessEnvironment passed = environment(base);
    const QStringList all = switches(folder);
    int count = 0;
    for (qsizetype at = 0; at + 1 < all.size(); ++at) {
        if (all.at(at) != QLatin1String("-c"))
            continue;
        // Steps onto the setting behind "-c", so that the loop goes on after the pair.
        const QString setting = all.at(++at);
        const QString key = setting.section(QLatin1Char('='), 0, 0);
        if (network.contains(key))
            continue;
        passed.insert(QStringLiteral("GIT_CONFIG_KEY_") + QString::number(count), key);
        // Takes what follows the first equals sign, further ones included:
        // "core.hooksPath=/dev/null" gives the key core.hooksPath and the value /dev/null.
        passed.insert(QStringLiteral("GIT_CONFIG_VALUE_") + QString::number(count), setting.section(QLatin1Char('='), 1));
        // Counts only the settings passed on. Git reads the numbers from 0 up to the count less
        // one and fails on a gap.
        ++count;
    }
    passed.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(count));
    return passed;
}

Reply run(const QStringList &gitArguments, const QString &folder, int timeoutMs, const QByteArray &input)
{
    QProcess git;
    git.setProgram(program());
    git.setArguments(arguments(gitArguments, folder));
    git.setWorkingDirectory(folder.isEmpty() ? QStringLiteral("/") : folder);
    git.setProcessEnvironment(environment());
    if (input.isEmpty())
        git.setStandardInputFile(QProcess::nullDevice());
    git.start();
    Reply reply;
    // The untouched reply says that git did not run: ran is false and the exit code is -1.
    if (!git.waitForStarted(timeoutMs))
        return reply;
    if (!input.isEmpty()) {
        // Written while the wait below runs; git sees its end after the last byte.
        git.write(input);
        // Without this, a git command that reads its input to the end would wait until the
        // timeout.
        git.closeWriteChannel();
    }
    if (!git.waitForFinished(timeoutMs)) {
        git.kill();
        // Gives the killed process a moment to end before its QProcess is destroyed. Output read
        // so far is not returned.
        git.waitForFinished(1000);
        return reply;
    }
    // After a crash ran stays false, though the output is still filled in, so callers must check
    // ran before the exit code.
    reply.ran = git.exitStatus() == QProcess::NormalExit;
    reply.exitCode = git.exitCode();
    reply.output = git.readAllStandardOutput();
    reply.errors = git.readAllStandardError();
    return reply;
}

} // namespace AppGit
