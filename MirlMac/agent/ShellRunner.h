#pragma once
#include "agent/ToolRouter.h"
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

// The first bytes of one output stream of a shell command. The pipe is always
// read to the end so the child never stalls on it; what lies past the cap is
// dropped.
class ShellPipeBuffer
{
public:
    static constexpr qsizetype capBytes = 200000;

    void append(const QByteArray &bytes);
    // The bytes so far as UTF-8; invalid sequences become U+FFFD.
    QString string() const;
    qsizetype size() const { return m_data.size(); }

private:
    QByteArray m_data;
};

// Runs one command line of the agent through the user's login shell in the
// project root and answers with its exit status and output.
//
// The shell leads a process group of its own, so that a time-out or a stopped
// run ends everything the command started, background jobs included. A normal
// exit signals nothing: background jobs the command started keep running.
// The wait never blocks the event loop.
namespace ShellRunner {

// Longest text of the joined output, in user-perceived characters.
inline constexpr int textCapCharacters = 200000;

// "/bin/zsh", or "/bin/bash" where zsh is not installed.
QString shellProgram();

// Runs `command` with `root` as its working folder. `timeoutSeconds` bounds
// the wait; `token` stops the command at once. Never throws.
QCoro::Task<ToolExecutionResult> run(QString command, QString root, double timeoutSeconds, CancelToken token);

// The output text of the two streams: standard output, then a "STDERR:" block,
// cut to `textCapCharacters`; "(no output)" when both are empty.
QString shellText(const ShellPipeBuffer &out, const ShellPipeBuffer &err);

// How one run ended, before it is put into words.
enum class Ending { exited, timedOut, cancelled };

// The answer for a run that ended as `ending`: `status` is the termination
// status of an exited shell, `timeoutSeconds` the time-out that passed.
ToolExecutionResult answer(Ending ending, int status, double timeoutSeconds, const QString &text);

} // namespace ShellRunner
