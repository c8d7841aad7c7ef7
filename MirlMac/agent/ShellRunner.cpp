#include "ShellRunner.h"

#include "harness/ProjectHarness.h"
#include "platform/Text.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

void ShellPipeBuffer::append(const QByteArray &bytes)
{
    const qsizetype room = capBytes - m_data.size();
    if (bytes.isEmpty() || room <= 0)
        return;
    m_data.append(bytes.constData(), std::min(room, bytes.size()));
}

namespace {

// The number of bytes of the well-formed UTF-8 sequence that starts at `at`,
// or, when it is ill-formed, minus the length of its maximal subpart (the
// longest start of a well-formed sequence, at least one byte).
qsizetype sequenceAt(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<uchar>(bytes.at(i)); };
    const uchar lead = byte(at);
    if (lead < 0x80)
        return 1;
    int trailing = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        return -1;
    }
    qsizetype next = at + 1;
    for (int k = 0; k < trailing; ++k, ++next) {
        const uchar from = k == 0 ? low : 0x80;
        const uchar to = k == 0 ? high : 0xBF;
        if (next >= bytes.size() || byte(next) < from || byte(next) > to)
            return -(next - at);
    }
    return next - at;
}

} // namespace

QString ShellPipeBuffer::string() const
{
    // Each ill-formed sequence becomes one U+FFFD, so a character cut at the
    // cap shows as one mark rather than one per byte.
    QString text;
    text.reserve(m_data.size());
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < m_data.size()) {
        const qsizetype length = sequenceAt(m_data, at);
        if (length > 0) {
            at += length;
            continue;
        }
        text += QString::fromUtf8(m_data.constData() + runStart, at - runStart);
        text += QChar(QChar::ReplacementCharacter);
        at -= length;
        runStart = at;
    }
    text += QString::fromUtf8(m_data.constData() + runStart, m_data.size() - runStart);
    return text;
}

namespace ShellRunner {

namespace {

// How long a group that was asked to end may take before it is killed outright.
constexpr int kKillGraceMs = 2000;
// The longest time-out the wait accepts, in seconds (its milliseconds fit an int).
constexpr double kLongestTimeout = 2000000;

// One launched shell, the process group it leads and what it printed. When the
// call is abandoned while the shell runs (its task destroyed), the destructor
// kills the whole group, so nothing it started is left behind.
class ShellChild
{
public:
    ShellChild() : process(std::make_unique<QProcess>()) {}
    ~ShellChild()
    {
        if (process->state() != QProcess::NotRunning)
            signalGroup(SIGKILL);
    }
    ShellChild(const ShellChild &) = delete;
    ShellChild &operator=(const ShellChild &) = delete;

    // Asks the group to end now and kills what is left of it a moment later.
    void end()
    {
        if (ended)
            return;
        ended = true;
        signalGroup(SIGTERM);
        const pid_t group = pgid;
        if (group > 0)
            QTimer::singleShot(kKillGraceMs, [group] { ::kill(-group, SIGKILL); });
    }

    // Reads what the pipes hold now into the buffers.
    void collect()
    {
        out.append(process->readAllStandardOutput());
        err.append(process->readAllStandardError());
    }

    // Declared before the process, so the process (and every connection that
    // reads into them) goes first.
    ShellPipeBuffer out;
    ShellPipeBuffer err;
    std::unique_ptr<QProcess> process;
    // The group the shell made itself leader of as it started; its id is the shell's pid.
    pid_t pgid = 0;
    bool ended = false;

private:
    void signalGroup(int signal)
    {
        if (pgid <= 0)
            return;
        // A shell that left its group is signalled on its own as well.
        if (process->state() != QProcess::NotRunning && ::getpgid(pgid) != pgid)
            ::kill(pgid, signal);
        ::kill(-pgid, signal);
    }
};

double usableTimeout(double seconds)
{
    if (!(seconds >= 0)) // negative or NaN
        return 0;
    return std::min(seconds, kLongestTimeout);
}

} // namespace

QString shellProgram()
{
    static const QString program = QFileInfo(QStringLiteral("/bin/zsh")).isExecutable() ? QStringLiteral("/bin/zsh")
                                                                                          : QStringLiteral("/bin/bash");
    return program;
}

QString shellText(const ShellPipeBuffer &out, const ShellPipeBuffer &err)
{
    const QString outText = out.string();
    const QString errText = err.string();
    QString text = outText;
    if (!errText.isEmpty()) {
        if (!outText.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("STDERR:\n") + errText;
    }
    // Fewer code units than the cap means fewer characters too.
    if (text.size() > textCapCharacters)
        text = Text::truncated(text, textCapCharacters, QStringLiteral("\n…(truncated)"));
    if (text.isEmpty())
        return QStringLiteral("(no output)");
    return text;
}

ToolExecutionResult answer(Ending ending, int status, double timeoutSeconds, const QString &text)
{
    switch (ending) {
    case Ending::cancelled:
        return ToolExecutionResult{QStringLiteral("Cancelled\n") + text, true};
    case Ending::exited:
        return ToolExecutionResult{QStringLiteral("exit ") + QString::number(status) + QLatin1Char('\n') + text,
                                   status != 0};
    case Ending::timedOut:
        break;
    }
    const qint64 whole = static_cast<qint64>(std::trunc(usableTimeout(timeoutSeconds)));
    return ToolExecutionResult{
        QStringLiteral("Command timed out after ") + QString::number(whole) + QStringLiteral("s\n") + text, true};
}

QCoro::Task<ToolExecutionResult> run(QString command, QString root, double timeoutSeconds, CancelToken token)
{
    if (token.isCancelled())
        co_return ToolExecutionResult{QStringLiteral("Cancelled"), true};
    const double timeout = usableTimeout(timeoutSeconds);

    const auto child = std::make_unique<ShellChild>();
    ShellChild *const shell = child.get();
    QProcess *const process = shell->process.get();
    process->setProgram(shellProgram());
    process->setArguments({QStringLiteral("-lc"), command});
    process->setWorkingDirectory(root);
    // No input: a command that reads it sees its end at once instead of
    // waiting for the time-out.
    process->setStandardInputFile(QProcess::nullDevice());
    // The shell leads a new group (in the child, before it runs anything), so
    // every process the command starts can be signalled together.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [shell] { shell->out.append(shell->process->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [shell] { shell->err.append(shell->process->readAllStandardError()); });

    // The group's id is the shell's pid, read while the shell is known to run.
    QObject::connect(process, &QProcess::started, process,
                     [shell] { shell->pgid = static_cast<pid_t>(shell->process->processId()); });

    // The launch is reported later, through the event loop; a failure leaves
    // the state and then sets the error, both before this resumes.
    process->start(QIODevice::ReadOnly);
    while (process->state() == QProcess::Starting)
        co_await qCoro(process, &QProcess::stateChanged);
    if (process->error() == QProcess::FailedToStart)
        co_return ToolExecutionResult{process->errorString(), true};

    // A stop that came while the shell was starting is carried out now; a
    // later one as soon as it comes.
    if (token.isCancelled())
        shell->end();
    else
        token.onCancel(process, [shell] { shell->end(); });

    const bool exited = co_await ProjectHarness::waitForExitAsync(process, timeout);
    const bool cancelled = token.isCancelled();
    if (!exited || cancelled)
        shell->end();
    // What the pipes still hold; a background job that keeps them open is
    // not waited for.
    shell->collect();

    const QString text = shellText(shell->out, shell->err);
    if (cancelled)
        co_return answer(Ending::cancelled, 0, timeout, text);
    if (exited)
        co_return answer(Ending::exited, process->exitCode(), timeout, text);
    co_return answer(Ending::timedOut, 0, timeout, text);
}

} // namespace ShellRunner
