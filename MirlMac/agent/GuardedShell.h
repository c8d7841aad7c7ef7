#pragma once
#include "agent/ShellPipeBuffer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>
#include <optional>
#include <utility>
#include <sys/types.h>

class QSocketNotifier;

// One agent shell started under the shell guard, the small program of ours
// that holds every process the shell starts and ends them all on request, at
// quit, or when the app dies.
//
// Every guard the app started is listed until it has exited and been reaped:
// a shell's background jobs outlive the call that started them and end with
// the app (`endAll`). Main thread only.
class GuardedShell : public QObject
{
    Q_OBJECT
public:
    // Starts `shell` with `arguments` in `folder`, under the guard, with
    // `environment` ("NAME=value" entries) and no input, inside the walls
    // the guard's words `walls` describe ("--walls" … "--"; none: no walls).
    // None when the guard cannot be started; `error` then says why.
    static QPointer<GuardedShell> launch(const QString &shell, const QStringList &arguments, const QString &folder,
                                         const QStringList &environment, QString *error,
                                         const QStringList &walls = {});

    // The path of the guard program: beside the running program.
    static QString guardProgram();

    // Ends every tree of every guard still running and waits until each
    // guard has exited, at most the kill grace and a little more. Emits
    // nothing: callers are shutting down. Afterwards no guard is listed.
    static void endAll();
    // The guards that have not exited yet.
    static int liveCount();

    ~GuardedShell() override;

    // Asks the guard to end the whole tree: TERM now, KILL after the grace.
    void end();
    // Asks the guard to make git's folders (and `more`) read-only in the
    // view of the command's processes (ShellGuardWalls::sealAfterAnswer);
    // sealResult() has its answer once `progressed` was emitted for it.
    void seal(const QStringList &more);
    // How many folders a seal could not make read-only (-1: none at all);
    // none before the guard answered.
    std::optional<int> sealResult() const { return m_sealResult; }
    // How many seals the guard answered so far.
    int sealsAnswered() const { return m_sealsAnswered; }
    // The absent places (by the order of the walls' "-x" words) where the
    // guard removed what appeared, told since the last call.
    QList<int> takeAbsentRemoved() { return std::exchange(m_absentRemoved, {}); }
    // Reads what the output pipes hold now.
    void collect();
    // The caller is done with this shell: its output is no longer read (the
    // pipes close, as a finished call's did), and the object goes once the
    // guard has exited too.
    void release();

    bool shellEnded() const { return m_shellStatus.has_value() || m_startFailure.has_value() || m_guardEnded; }
    bool guardEnded() const { return m_guardEnded; }
    // The exit code of the shell, or the number of the signal that ended it.
    int shellStatus() const { return m_shellStatus.value_or(m_guardStatus); }
    // Why the shell could not be started; none once it was.
    std::optional<QString> startFailure() const { return m_startFailure; }
    // Whether the shell did not start because the walls could not close
    // git's files in the command's view; walls() tells whether they had
    // namespaces at all.
    bool gitLeftOpen() const { return m_gitLeftOpen; }
    // The walls the guard raised (ShellGuardWalls' flags; 0 where the
    // kernel offers none); none before the shell started or without walls.
    std::optional<int> walls() const { return m_walls; }
    // Called once the guard has exited, every process the shell started
    // ended, even when nothing reads this shell any more (and at quit);
    // each call given, in order.
    void whenTreeEnded(std::function<void()> call) { m_treeEnded.push_back(std::move(call)); }
    // Called at quit (endAll), once the tree has ended, when the caller had
    // not released this shell yet: its command never got its answer, and
    // what the answer would have done is done then.
    void whenEndedUnanswered(std::function<void()> call) { m_unanswered.push_back(std::move(call)); }

    ShellPipeBuffer out;
    ShellPipeBuffer err;

Q_SIGNALS:
    // The shell ended, or the guard did.
    void progressed();
    // Bytes read from standard output (or, with `fromErrors`, standard
    // error) that its buffer kept, as they arrive.
    void received(bool fromErrors, const QByteArray &bytes);

private:
    explicit GuardedShell(pid_t guard, int control, int stdoutPipe, int stderrPipe, int report);
    void readPipe(int &fd, QSocketNotifier *&notifier, ShellPipeBuffer &into);
    // Reads the report pipe; true once it reached its end.
    bool readReport();
    void guardExited();
    void closeOutput();
    void send(const QByteArray &bytes);

    pid_t m_guard;
    int m_control;
    int m_stdout;
    int m_stderr;
    int m_report;
    QSocketNotifier *m_stdoutNotifier = nullptr;
    QSocketNotifier *m_stderrNotifier = nullptr;
    QSocketNotifier *m_reportNotifier = nullptr;
    QByteArray m_reportLine;
    std::optional<int> m_shellStatus;
    std::optional<QString> m_startFailure;
    bool m_gitLeftOpen = false;
    std::optional<int> m_walls;
    std::optional<int> m_sealResult;
    int m_sealsAnswered = 0;
    QList<int> m_absentRemoved;
    std::vector<std::function<void()>> m_treeEnded;
    std::vector<std::function<void()>> m_unanswered;
    int m_guardStatus = 0;
    bool m_guardEnded = false;
    bool m_released = false;
};
