#pragma once
#include "agent/AgentWalls.h"
#include "agent/ToolRouter.h"
#include "agent/ShellPipeBuffer.h"
#include "platform/CancelToken.h"

#include <QString>
#include <qcoro/qcorotask.h>

// Runs one command line of the agent through the user's login shell in the
// project root and answers with its exit status and output.
//
// The shell starts inside the walls around agent commands (AgentWalls) with
// the access the call was given; where the kernel offers none, it runs as
// before. Git's control files are closed to it in the kernel's mount view
// and the everyday settings changes its git made are made by the app
// afterwards (GitClosure); where the system cannot close them, git settings
// and hooks it left that run programs are undone (GitSettingsWatch). A
// failed command's answer ends with the
// walls that applied to it and, where they may be what stopped it, the
// access a second run could add.
//
// The shell runs under the shell guard, which holds every process the command
// starts: a time-out or a stopped run ends all of them, background jobs
// included, whatever group or session they moved to. A normal exit signals
// nothing: background jobs the command started keep running, and end when the
// app quits or dies. The wait never blocks the event loop.
namespace ShellRunner {

// Longest text of the joined output, in user-perceived characters.
inline constexpr int textCapCharacters = 200000;

// "/bin/zsh", or "/bin/bash" where zsh is not installed.
QString shellProgram();

// Runs `command` with `root` as its working folder. `timeoutSeconds` bounds
// the wait; `token` stops the command at once. Never throws. `onOutput`, when
// set, gets the output of both streams as it arrives, as far as the answer
// keeps it (each stream up to its cap). `access` is what the command may do
// beyond the walls.
QCoro::Task<ToolExecutionResult> run(QString command, QString root, double timeoutSeconds, CancelToken token,
                                     ToolOutputSink onOutput = {}, AgentWalls::Access access = {});

// The environment of the shell: the app's own, without the variables the app
// takes secrets from, so that no command the agent runs can print them.
QStringList environment();
// The names of those variables.
QStringList secretVariables();

// Ends every shell still running and every background job a shell left,
// before this returns (at most the kill grace and a little more). For quit.
void endAll();

// The output text of the two streams: standard output, then a "STDERR:" block,
// cut to `textCapCharacters`; "(no output)" when both are empty.
QString shellText(const ShellPipeBuffer &out, const ShellPipeBuffer &err);

// How one run ended, before it is put into words.
enum class Ending { exited, timedOut, cancelled };

// The answer for a run that ended as `ending`: `status` is the termination
// status of an exited shell, `timeoutSeconds` the time-out that passed.
ToolExecutionResult answer(Ending ending, int status, double timeoutSeconds, const QString &text);

} // namespace ShellRunner
