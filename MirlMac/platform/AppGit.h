#pragma once
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Every git the app runs itself (the Git Ignore check, a lane's worktree,
// the reading of configuration files) runs through here, with each setting
// that would make git run a program switched off, whatever a repository's
// configuration says: an agent command may have planted one there a moment
// ago. The user's own settings that run nothing (names, colours, remotes)
// keep working.
namespace AppGit {

// The git program: the one on the PATH, else /usr/bin/git.
QString program();

// The switches that come before a git command, for a git run in `folder`
// (empty: no repository): hooks, fsmonitor, pagers, editors, helpers,
// external diff, signing and every transport off, and every filter and
// diff or merge driver the configuration there names switched off by name.
QStringList switches(const QString &folder = {});
// `switches(folder)` followed by `arguments`.
QStringList arguments(const QStringList &arguments, const QString &folder = {});

// `base` without the variables that point git at other repositories,
// configuration, helpers or programs, and with prompts, pagers and editors
// off.
QProcessEnvironment environment(const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment());

// `environment(base)` for a program of the project the app runs itself (the
// board's script) that may run git: every git it starts gets the settings
// that run a program when git works on the files (hooks, fsmonitor, pagers,
// editors, external diff, the filters named in `folder`) switched off
// through GIT_CONFIG_COUNT; its transports and helpers stay, so that it can
// still reach a remote the user's way.
QProcessEnvironment childEnvironment(const QProcessEnvironment &base, const QString &folder);

// One git command run to its end in `folder` (empty: "/"), with the
// switches and the environment above. Blocks for at most `timeoutMs`.
// `input` is its standard input (none: the null device).
struct Reply
{
    bool ran = false; // started and ended on its own within the wait
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};
Reply run(const QStringList &arguments, const QString &folder = {}, int timeoutMs = 5000,
          const QByteArray &input = {});

} // namespace AppGit
