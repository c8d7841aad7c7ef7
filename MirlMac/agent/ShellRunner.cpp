#include "ShellRunner.h"

#include "agent/GitClosure.h"
#include "agent/NewRepositoryWatch.h"
#include "agent/GitSettingsWatch.h"
#include "agent/GuardedShell.h"
#include "agent/ShellGuardWalls.h"
#include "agent/WalledSockets.h"
#include "platform/Debouncer.h"
#include "platform/RealPath.h"
#include "platform/Text.h"
#include "store/SecretsStore.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <utility>
#include <sys/inotify.h>
#include <sys/stat.h>

qsizetype ShellPipeBuffer::append(const QByteArray &bytes)
{
    const qsizetype room = capBytes - m_data.size();
    if (bytes.isEmpty() || room <= 0)
        return 0;
    const qsizetype kept = std::min(room, bytes.size());
    m_data.append(bytes.constData(), kept);
    return kept;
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

namespace {

// Undoes what a command plants in git's settings, hooks and pointers as
// soon as it lands. While the command's processes live, the folders that
// hold them are followed for entries made, renamed and removed, and each of
// the files itself for writes (inotify): a write in place changes no entry
// of its folder, and one through another name of the file (a hard link
// elsewhere) reaches no event of its folder at all. The watch looks again
// as soon as it can after a change. Where the system gives no inotify watch (its
// limits reached), the same files and folders are looked at by their times
// and sizes a few times a second instead.
class LiveGitWatch : public QObject
{
public:
    LiveGitWatch(std::shared_ptr<GitSettingsWatch> watch, QObject *parent)
        : QObject(parent), m_watch(std::move(watch)), m_again(kSettleMs, [this] { look(); }, this),
          m_poll(kPollMs, [this] { poll(); }, this)
    {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0) {
            m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
        }
        follow();
        // What landed between the note taken before the command and now.
        m_again.schedule();
    }

    ~LiveGitWatch() override
    {
        delete m_notifier;
        if (m_inotify >= 0)
            ::close(m_inotify);
    }

    // What was undone so far, once.
    QStringList takeSaid()
    {
        m_said.removeDuplicates();
        return std::exchange(m_said, {});
    }

private:
    // A plant stands until the look: it looks as soon as the event loop
    // comes to it. Changes come in bursts (a lock file, then its rename):
    // those that arrive while it looks bring one more look.
    static constexpr int kSettleMs = 0;
    static constexpr int kPollMs = 100;
    // A setting git could not take out (its file locked) is tried again a
    // little later, and after a few tries its file is put back whole.
    static constexpr int kRetryMs = 200;
    static constexpr int kTries = 5;
    static constexpr std::uint32_t kFolderEvents =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    static constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

    void drain()
    {
        char events[4096];
        while (::read(m_inotify, events, sizeof events) > 0) {
        }
        // The first change arms the look; later ones do not put it off, so
        // a stream of changes cannot keep it from running.
        if (!m_again.isPending())
            m_again.schedule();
    }

    // Follows everything the next look compares before it reads any of it:
    // a change after this reaches the watch, one before it is read.
    void follow()
    {
        m_followed = m_watch->followed();
        bool all = m_inotify >= 0;
        const auto add = [&](const QString &path, std::uint32_t events) {
            // One gone meanwhile is seen by its folder.
            if (::inotify_add_watch(m_inotify, QFile::encodeName(path).constData(), events) < 0 && errno != ENOENT
                && errno != ENOTDIR)
                all = false;
        };
        if (m_inotify >= 0) {
            for (const QString &folder : std::as_const(m_followed.folders))
                add(folder, kFolderEvents);
            for (const QString &file : std::as_const(m_followed.files))
                add(file, kFileEvents);
        }
        if (all) {
            m_stamp.clear();
            m_poll.cancel();
            return;
        }
        m_stamp = stamp();
        if (!m_poll.isPending())
            m_poll.schedule();
    }

    // The times, sizes and identities of what is followed.
    QByteArray stamp() const
    {
        QByteArray all;
        for (const QStringList *paths : {&m_followed.folders, &m_followed.files}) {
            for (const QString &path : *paths) {
                struct stat info{};
                if (::stat(QFile::encodeName(path).constData(), &info) != 0)
                    info = {};
                const qint64 fields[] = {qint64(info.st_dev),        qint64(info.st_ino),
                                         qint64(info.st_size),       qint64(info.st_mode),
                                         qint64(info.st_nlink),      qint64(info.st_mtim.tv_sec),
                                         qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
                                         qint64(info.st_ctim.tv_nsec)};
                all.append(reinterpret_cast<const char *>(fields), sizeof fields);
            }
        }
        return all;
    }

    void poll()
    {
        if (stamp() != m_stamp)
            look();
        else
            m_poll.schedule();
    }

    void look()
    {
        follow();
        m_said << m_watch->undo(m_tries >= kTries, true);
        if (m_watch->leftSome()) {
            ++m_tries;
            m_again.schedule(kRetryMs);
        } else {
            m_tries = 0;
        }
    }

    std::shared_ptr<GitSettingsWatch> m_watch;
    int m_inotify = -1;
    QSocketNotifier *m_notifier = nullptr;
    GitSettingsWatch::Followed m_followed;
    // Where inotify could not follow everything: the stamp of the last look.
    QByteArray m_stamp;
    Debouncer m_again;
    Debouncer m_poll;
    int m_tries = 0;
    QStringList m_said;
};

// While processes of a command live on after its answer, whatever makes a
// repository below the project (or a file git would read where none was) is
// sealed in their view and swept as soon as it appears, so the user's git
// never runs what it holds. Goes when the last process has ended.
class LingeringRepositories : public QObject
{
public:
    LingeringRepositories(const QString &root, std::shared_ptr<GitClosure> closure, GuardedShell *shell)
        : QObject(shell), m_closure(std::move(closure)), m_shell(shell)
    {
        auto *watch = new NewRepositoryWatch(QFileInfo(root).canonicalFilePath(), this);
        connect(watch, &NewRepositoryWatch::appeared, this, [this] { look(); });
        connect(shell, &GuardedShell::progressed, this, [this] { answered(); });
    }

private:
    void look()
    {
        if (m_asked >= 0) {
            m_again = true;
            return;
        }
        m_asked = m_shell->sealsAnswered();
        m_shell->seal(m_closure->newRepositoryFolders());
    }

    void answered()
    {
        if (m_asked < 0 || m_shell->sealsAnswered() == m_asked)
            return;
        m_asked = -1;
        m_closure->guardRemoved(m_shell->takeAbsentRemoved());
        m_closure->finish(false, m_shell->sealResult() == 0);
        if (std::exchange(m_again, false))
            look();
    }

    std::shared_ptr<GitClosure> m_closure;
    GuardedShell *m_shell;
    int m_asked = -1;
    bool m_again = false;
};

} // namespace

namespace ShellRunner {

namespace {

// Awaited, resumes the call once the shell has moved on (its shell or its
// guard ended) or `wait` has passed (never with a negative one), whichever
// comes first, and only once: both ends go through one flag, and the
// resumption is posted to the shell, so neither can reach a wait that has
// already resumed. (A signal awaited with a time-out of its own can arrive
// queued after the time-out resumed the wait.) A shell that is gone first
// (the app ended every shell at quit) resumes nothing.
class ShellProgress
{
public:
    ShellProgress(GuardedShell *shell, std::chrono::milliseconds wait) : m_shell(shell), m_wait(wait) {}
    ShellProgress(ShellProgress &&) = default;
    ShellProgress &operator=(ShellProgress &&) = delete;

    // A call that goes before either end came (its frame destroyed) is
    // resumed by neither.
    ~ShellProgress()
    {
        if (!m_wake)
            return;
        m_wake->woken = true;
        m_wake->waiting = {};
        QObject::disconnect(m_wake->progressed);
        if (m_wake->timer)
            m_wake->timer->deleteLater();
    }

    bool await_ready() const noexcept { return m_shell.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_wake = std::make_shared<Wake>();
        m_wake->waiting = waiting;
        GuardedShell *shell = m_shell.data();
        const auto once = [wake = m_wake, shell = QPointer<GuardedShell>(shell)] {
            if (std::exchange(wake->woken, true))
                return;
            QObject::disconnect(wake->progressed);
            if (wake->timer)
                wake->timer->deleteLater();
            if (shell) {
                QMetaObject::invokeMethod(
                    shell,
                    [wake] {
                        if (const std::coroutine_handle<> waiting = std::exchange(wake->waiting, {}))
                            waiting.resume();
                    },
                    Qt::QueuedConnection);
            }
        };
        m_wake->progressed = QObject::connect(shell, &GuardedShell::progressed, shell, once);
        if (m_wait.count() >= 0) {
            auto *timer = new QTimer(shell);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, shell, once);
            m_wake->timer = timer;
            timer->start(m_wait);
        }
    }

    void await_resume() const noexcept {}

private:
    struct Wake
    {
        std::coroutine_handle<> waiting;
        bool woken = false;
        QMetaObject::Connection progressed;
        QPointer<QTimer> timer;
    };

    QPointer<GuardedShell> m_shell;
    std::chrono::milliseconds m_wait;
    std::shared_ptr<Wake> m_wake;
};

// The longest time-out the wait accepts, in seconds (its milliseconds fit an int).
constexpr double kLongestTimeout = 2000000;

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

QStringList environment()
{
    QStringList entries;
    const QStringList secret = secretVariables();
    for (const QString &entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        if (!secret.contains(name))
            entries.append(entry);
    }
    return entries;
}

QStringList secretVariables()
{
    return {QString::fromLatin1(SecretsStore::environmentVariable)};
}

void endAll()
{
    GuardedShell::endAll();
}

namespace {

// One run of `command`; git's control files closed in the command's mount
// view where `closeGit` (and the system allows it), watched otherwise.
QCoro::Task<ToolExecutionResult> runOnce(QString command, QString root, double timeoutSeconds, CancelToken token,
                                         ToolOutputSink onOutput, AgentWalls::Access access, bool closeGit)
{
    if (token.isCancelled())
        co_return ToolExecutionResult{QStringLiteral("Cancelled"), true};
    const double timeout = usableTimeout(timeoutSeconds);

    // What commands of an app that was killed left in git's settings goes
    // before anything runs git again.
    static const bool leftoversUndone = [] {
        GitSettingsWatch::undoLeftovers();
        GitClosure::sweepLeftovers();
        return true;
    }();
    Q_UNUSED(leftoversUndone);

    // The walls, and what git looks like before the command. The watch
    // needs no help from the kernel: it stands where the walls cannot.
    AgentWalls::GuardWords walls;
    QStringList entries = environment();
    // Git's control files are closed in the command's mount view where the
    // system allows it; elsewhere what the command plants is undone.
    std::shared_ptr<GitClosure> closure;
    if (AgentWalls::kernelOffersWalls()) {
        AgentWalls::makeMissingCaches(root);
        // The closure and the walls look at git's files as they are now,
        // each file read and each path looked up once for both.
        const GitLayout::ReadOnce once;
        const RealPath::Once resolvedOnce;
        if (closeGit && AgentWalls::closesGitInKernel())
            closure = GitClosure::prepare(root, access.gitSettings, command);
        walls = AgentWalls::guardWords(access, root, closure ? closure->guardWords() : QStringList());
        // Nothing in the command's environment points at a socket the walls hide.
        const QStringList hidden = AgentWalls::socketVariables(access);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const QString &entry) {
                                         return hidden.contains(entry.section(QLatin1Char('='), 0, 0));
                                     }),
                      entries.end());
    }
    // Where they are not closed, what the command plants is undone: all of
    // it but the settings an approved card named, as in the closed view.
    std::shared_ptr<GitSettingsWatch> watch;
    if (!closure) {
        // The watch keeps what a card named in the project's own files, as
        // "key=value" ("key=" for one removed).
        QStringList named;
        for (const AgentWalls::GitSetting &setting : access.gitSettings) {
            if (!setting.file.isEmpty())
                named << setting.key + QLatin1Char('=') + (setting.removed ? QString() : setting.value);
        }
        watch = std::make_shared<GitSettingsWatch>(GitSettingsWatch::before(root, named));
    }

    // A command the user approved makes new entries beside the protected
    // places: one of them that is not there yet is set aside afterwards if
    // it made it unnamed.
    const QStringList absentPlaces = AgentWalls::absentPlaces(access);

    // The guard holds everything the shell starts, so a time-out, a stop or
    // the app's end reaches every process of the command, whatever group or
    // session it moved to. Background jobs outlive a shell that exits and
    // end with the app.
    QString launchError;
    const QPointer<GuardedShell> shell = GuardedShell::launch(shellProgram(), {QStringLiteral("-lc"), command}, root,
                                                              entries, &launchError, walls.arguments);
    if (!shell) {
        if (watch)
            watch->finish();
        if (closure)
            closure->finish(true);
        co_return ToolExecutionResult{launchError, true};
    }
    // While any process of the command lives, a setting or hook it plants
    // is undone as soon as it lands, before the user's git or the app's
    // can run it.
    LiveGitWatch *live = watch ? new LiveGitWatch(watch, shell.data()) : nullptr;
    // Should the app quit before the answer, every process of the command
    // has ended by the time this runs: what the answer would have looked at
    // is looked at then, so nothing of the walls waits for the next launch.
    shell->whenEndedUnanswered([closure, watch, absentPlaces] {
        if (closure)
            closure->finish(true);
        if (watch) {
            watch->undo(true);
            watch->finish();
        }
        if (!absentPlaces.isEmpty())
            AgentWalls::setAsideMade(absentPlaces);
    });

    if (onOutput) {
        // Each stream is decoded on its own, so a character split between
        // two reads arrives whole.
        auto decoders = std::make_shared<std::array<QStringDecoder, 2>>(
            std::array<QStringDecoder, 2>{QStringDecoder(QStringDecoder::Utf8), QStringDecoder(QStringDecoder::Utf8)});
        QObject::connect(shell.data(), &GuardedShell::received, shell.data(),
                         [decoders, onOutput](bool fromErrors, const QByteArray &bytes) {
                             const QString text = (*decoders)[fromErrors ? 1 : 0].decode(bytes);
                             if (!text.isEmpty())
                                 onOutput(text);
                         });
    }

    // A stop ends the whole tree at once: TERM, then KILL after the grace.
    token.onCancel(shell.data(), [shell] {
        if (shell)
            shell->end();
    });
    if (token.isCancelled())
        shell->end();

    QDeadlineTimer deadline(std::chrono::milliseconds(static_cast<qint64>(timeout * 1000.0)));
    bool timedOut = false;
    while (!shell->shellEnded()) {
        std::chrono::milliseconds wait(-1);
        if (!timedOut && !token.isCancelled()) {
            if (deadline.hasExpired()) {
                timedOut = true;
                shell->end();
            } else {
                wait = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
            }
        }
        if (shell->shellEnded())
            break;
        co_await ShellProgress(shell.data(), wait);
        // The shell is gone only when the app ended every shell at quit; the
        // wait then never resumes.
        if (!shell)
            co_return ToolExecutionResult{QStringLiteral("Cancelled"), true};
    }

    // A command that left nothing running is over once its guard has
    // exited, a moment after the shell: what is looked at once all its
    // processes ended then goes into the answer.
    if (closure) {
        QDeadlineTimer settling(std::chrono::milliseconds(500));
        while (shell && !shell->guardEnded() && !settling.hasExpired())
            co_await ShellProgress(shell.data(),
                                   std::chrono::milliseconds(std::max<qint64>(1, settling.remainingTime())));
        if (!shell)
            co_return ToolExecutionResult{QStringLiteral("Cancelled"), true};
    }
    if (const std::optional<QString> failure = shell->startFailure()) {
        if (closure)
            closure->finish(true);
        if (watch)
            watch->finish();
        shell->release();
        // The guard could not close git's files and did not start the
        // command: it runs now with them watched. Where the guard had no
        // namespaces at all, neither will later commands.
        if (closure && shell->gitLeftOpen()) {
            const bool withoutNamespaces = !(shell->walls().value_or(0) & ShellGuardWalls::kNamespaces);
            if (withoutNamespaces)
                AgentWalls::namespacesRefusedInGuard();
            ToolExecutionResult watched = co_await runOnce(command, root, timeoutSeconds, token, onOutput, access, false);
            // The Safety tab says so from now on where the namespaces went;
            // a bind refused this once is said here.
            if (!withoutNamespaces) {
                const QString note = QStringLiteral("The walls could not close git's settings and hooks in this "
                                                    "command's view, so they were watched instead.");
                if (!watched.output.isEmpty() && !watched.output.endsWith(QLatin1Char('\n')))
                    watched.output += QLatin1Char('\n');
                watched.output += note;
                watched.wallNote += (watched.wallNote.isEmpty() ? QString() : QStringLiteral("\n")) + note;
            }
            co_return watched;
        }
        co_return ToolExecutionResult{*failure, true};
    }
    // What the pipes hold now; a background job that keeps them open is not
    // waited for.
    shell->collect();
    const QString text = shellText(shell->out, shell->err);
    const int status = shell->shellStatus();
    const int wallFlags = shell->walls().value_or(0);
    QStringList notes;
    if (!walls.arguments.isEmpty() && shell->walls()) {
        if (const std::optional<QString> lowered = AgentWalls::loweredNote(wallFlags))
            notes << *lowered;
    }
    if (closure) {
        // Processes of the command live on: git's folders, and those of the
        // repositories it made, become read-only in their view before the
        // app changes anything in them, so that nothing replaced outside
        // (by the app or the user) opens to them again.
        bool sealed = false;
        if (!shell->guardEnded()) {
            shell->seal(closure->newRepositoryFolders());
            QDeadlineTimer sealing(std::chrono::milliseconds(3000));
            while (shell && !shell->sealResult() && !shell->guardEnded() && !sealing.hasExpired())
                co_await ShellProgress(shell.data(),
                                       std::chrono::milliseconds(std::max<qint64>(1, sealing.remainingTime())));
            if (!shell)
                co_return ToolExecutionResult{QStringLiteral("Cancelled"), true};
            sealed = shell->sealResult() == 0;
        }
        // The everyday settings the command's git changed are made now, and
        // the repositories it made are cleared; what the view of processes
        // left still shows is made once they all ended.
        closure->guardRemoved(shell->takeAbsentRemoved());
        notes << closure->finish(shell->guardEnded(), sealed);
        // A write git's closed places refused, whether or not the command
        // went on to succeed (git only warns of some): which, and why.
        notes << closure->refusedIn(text);
        if (!shell->guardEnded()) {
            if (sealed)
                new LingeringRepositories(root, closure, shell.data());
            shell->whenTreeEnded([closure] { closure->finish(true); });
        }
    }
    if (!absentPlaces.isEmpty()) {
        notes << AgentWalls::setAsideMade(absentPlaces);
        if (!shell->guardEnded())
            shell->whenTreeEnded([absentPlaces] { AgentWalls::setAsideMade(absentPlaces); });
    }
    if (watch) {
        // Looked at everywhere, nested repositories included.
        notes << live->takeSaid() << watch->undo(shell->guardEnded());
        // A background job may still leave something: watched until every
        // process the command started has ended, and looked at once more then.
        if (shell->guardEnded()) {
            watch->finish();
            delete live;
        } else {
            shell->whenTreeEnded([watch, live] {
                delete live;
                watch->undo(true);
                watch->finish();
            });
        }
    }
    // Released, the shell reads no more, so nothing reaches `onOutput` after the answer.
    shell->release();

    const Ending ending = token.isCancelled() ? Ending::cancelled : timedOut ? Ending::timedOut : Ending::exited;
    ToolExecutionResult result = answer(ending, status, timeout, text);
    // A command that failed on its own (a stop or a time-out is not its
    // failure) may have failed on the walls: its answer names them.
    // Only where they may be what stopped it: git's own "a branch named 'y'
    // already exists" says nothing of the walls.
    // Without the closed view git's control files were only watched.
    const bool gitWatched = !closure;
    if (ending == Ending::exited && (wallFlags & ShellGuardWalls::kLandlock)) {
        const QString walls = AgentWalls::resultLine(access, wallFlags & ShellGuardWalls::kSealFailed, gitWatched);
        if (status != 0) {
            result.rerunOffer = AgentWalls::rerunOffer(access, command, text, root);
            if (result.rerunOffer || AgentWalls::mayHaveStopped(access, command, text, root))
                notes << walls;
        }
        // Succeeded or not, what the walls refused it (a hook's log in the
        // home, a file git writes above the project) is named, and why:
        // a command that goes on past a refusal may leave its work half done.
        const QString said = notes.join(QLatin1Char('\n'));
        QStringList refused = AgentWalls::refusedPlaces(access, text, root);
        refused.removeIf([&](const QString &place) { return said.contains(place); });
        if (!refused.isEmpty()) {
            const QString line = QStringLiteral("The walls kept this command out of ")
                                 + refused.mid(0, 5).join(QStringLiteral(", "))
                                 + (refused.size() > 5 ? QStringLiteral(" and %1 more").arg(refused.size() - 5) : QString())
                                 + QLatin1Char('.');
            // What was refused, then why.
            const qsizetype at = notes.indexOf(walls);
            if (at >= 0)
                notes.insert(at, line);
            else
                notes << line << walls;
        }
    }
    // A connection refused because the walls cover the server's socket: the
    // walls' line, naming the socket.
    if (ending == Ending::exited && status != 0 && (wallFlags & ShellGuardWalls::kNamespaces)) {
        const QStringList sockets = WalledSockets::refusedSockets(command, text, root, access);
        if (!sockets.isEmpty()) {
            const QString walls = AgentWalls::resultLine(access, wallFlags & ShellGuardWalls::kSealFailed, gitWatched);
            if (!notes.contains(walls))
                notes << walls;
            notes << WalledSockets::line(sockets);
        }
    }
    if (!notes.isEmpty()) {
        result.wallNote = notes.join(QLatin1Char('\n'));
        if (!result.output.endsWith(QLatin1Char('\n')))
            result.output += QLatin1Char('\n');
        result.output += result.wallNote;
    }
    co_return result;
}

} // namespace

QCoro::Task<ToolExecutionResult> run(QString command, QString root, double timeoutSeconds, CancelToken token,
                                     ToolOutputSink onOutput, AgentWalls::Access access)
{
    co_return co_await runOnce(std::move(command), std::move(root), timeoutSeconds, std::move(token),
                               std::move(onOutput), std::move(access), true);
}

} // namespace ShellRunner
