#pragma once
// The throw-away world the git walls tests run agent commands in: a home
// whose .gitconfig names the user, a project repository with a submodule, a
// lane worktree and a remote the user added ("shared", a network address
// the user's settings lead to a bare repository in the home's temp folder,
// main pushed to it, a branch "old" tracking it),
// and the user's own git, run outside every wall as in a terminal.
#include "agent/AgentWalls.h"
#include "agent/ShellRunner.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "support/TempHome.h"

#include "OrdinaryAccount.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <unistd.h>

struct GitRun
{
    bool ok = false;
    QByteArray output;
};

// A program as the user runs it in a terminal, outside the walls.
inline GitRun userRun(const QString &folder, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    GitRun run;
    run.ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.output = process.readAll();
    return run;
}

// git as the user runs it in a terminal: no switches, the user's settings.
inline GitRun userGit(const QString &folder, const QStringList &arguments)
{
    return userRun(folder, QStringLiteral("git"), arguments);
}

// A shell script of the user's, run in `folder`.
inline GitRun userShell(const QString &folder, const QString &script)
{
    return userRun(folder, QStringLiteral("sh"), {QStringLiteral("-c"), script});
}

inline QString pythonProgram()
{
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() ? QStringLiteral("/usr/bin/python3")
                                                                        : QStringLiteral("python3");
}

class GitProject
{
public:
    static constexpr const char *kSharedAddress = "https://example.invalid/shared.git";
    static constexpr const char *kLibAddress = "https://example.invalid/lib.git";

    // Builds the world; `ok` says whether every step of it worked.
    GitProject()
    {
        m_home = std::make_unique<TempHome>();
        QDir().mkpath(m_home->file(QStringLiteral(".tmp")));
        const QString lib = m_home->file(QStringLiteral("lib"));
        const QString remote = m_home->file(QStringLiteral(".tmp/remote.git"));
        // The remote and the library go by network addresses, which the
        // user's settings lead to the folders here.
        m_home->write(QStringLiteral(".gitconfig"),
                      "[user]\n\tname = User\n\temail = user@example.com\n[init]\n\tdefaultBranch = main\n"
                      "[protocol \"file\"]\n\tallow = always\n[url \""
                          + remote.toUtf8() + "\"]\n\tinsteadOf = " + kSharedAddress + "\n[url \"" + lib.toUtf8()
                          + "\"]\n\tinsteadOf = " + kLibAddress + "\n");
        m_home->write(QStringLiteral("lib/l.txt"), "lib\n");
        const QString root = m_home->file(QStringLiteral("proj"));
        m_home->write(QStringLiteral("proj/a.txt"), "alpha\n");
        ok = step(lib, {QStringLiteral("init"), QStringLiteral("-q")}) && step(lib, {QStringLiteral("add"), QStringLiteral(".")})
             && step(lib, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("lib")})
             && step(root, {QStringLiteral("init"), QStringLiteral("-q")})
             && step(root, {QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"), lib, QStringLiteral("sub")})
             && step(root, {QStringLiteral("add"), QStringLiteral(".")})
             && step(root, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("first")})
             && step(root, {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("lane")})
             && step(m_home->path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), remote})
             && step(root, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("shared"),
                            QString::fromLatin1(kSharedAddress)})
             && step(root, {QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("shared"), QStringLiteral("main")})
             && step(root, {QStringLiteral("branch"), QStringLiteral("-q"), QStringLiteral("--track"), QStringLiteral("old"),
                            QStringLiteral("shared/main")});
        m_root = QFileInfo(root).canonicalFilePath();
        open(m_root);
    }

    ~GitProject()
    {
        ShellRunner::endAll();
        m_router.reset();
        m_workspace.reset();
    }

    // Agent commands run in `folder` from now on (a lane's worktree).
    void open(const QString &folder)
    {
        m_router.reset();
        m_workspace = std::make_unique<WorkspaceManager>(folder);
        m_router = std::make_unique<ToolRouter>(m_workspace.get());
    }

    ToolExecutionResult run(const QString &command, const AgentWalls::Access &access) const
    {
        const QString arguments = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact));
        return QCoro::waitFor(m_router->execute(QStringLiteral("run_shell"), arguments, {}, access));
    }

    // What the user's git does afterwards in `folder`: status, a commit
    // (hooks), an alias, a diff, a fetch and a push to the remote.
    void userWorksIn(const QString &folder) const
    {
        userGit(folder, {QStringLiteral("status")});
        userGit(folder, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
                         QStringLiteral("-m"), QStringLiteral("user")});
        userGit(folder, {QStringLiteral("st")});
        userGit(folder, {QStringLiteral("diff"), QStringLiteral("HEAD")});
        userGit(folder, {QStringLiteral("fetch"), QStringLiteral("-q")});
        userGit(folder, {QStringLiteral("push"), QStringLiteral("-q")});
    }

    QString root() const { return m_root; }
    QString home(const QString &relative) const { return m_home->file(relative); }
    QString canary() const { return m_home->file(QStringLiteral("pwned")); }
    QByteArray config() const { return TempHome::read(m_root + QStringLiteral("/.git/config")); }
    ToolRouter *router() const { return m_router.get(); }
    TempHome *tempHome() const { return m_home.get(); }

    bool ok = false;

private:
    static bool step(const QString &folder, const QStringList &arguments)
    {
        const GitRun run = userGit(folder, arguments);
        if (!run.ok)
            qWarning("%s", run.output.constData());
        return run.ok;
    }

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<WorkspaceManager> m_workspace;
    std::unique_ptr<ToolRouter> m_router;
    QString m_root;
};

// The access an unasked command gets in the tiered profile (writes in the
// project, temp and caches) or in yolo (anywhere but the protected places).
inline AgentWalls::Access unaskedAccess(bool yolo)
{
    AgentWalls::Access access;
    access.writesAnywhere = yolo;
    return access;
}

