// The app as a whole, with a 60 MB conversations.json of 2,000 sessions (one
// of them 5,000 messages long):
//
//  (a) start to the first painted frame of the real binary, against a bare
//      QMainWindow started the same way in the same run (goal: at most 2×);
//      and to the full window, the library read and shown (goal: at most the
//      bare window's first frame and a serial QJsonDocument parse of the file);
//  (b) resident memory of the real binary left idle for 30 s (goal: at most
//      180 MiB), and the growth over 1,000 streamed replies of the whole app
//      (application object, main window, view model) run in this process
//      against the stand-in service (goal: under 10 %);
//  (c) main-thread stalls while a reply streams at 1,000 deltas a second into
//      the 5,000-message session shown in the main window and saves of the
//      60 MB file run (goal: p99 at most 8 ms, max at most 16 ms).
//
//   bench_app_figures [--runs N] [--idle-seconds S] [--replies N] [--stream-seconds S]
//                     [--phases abc] [--sessions N] [--copy-home DIR] [--app BINARY]
//
// --copy-home leaves a copy of the prepared home in DIR (for profiling the
// binary over it) and stops.
//
// Everything runs on the offscreen platform in temporary homes; nothing
// leaves the machine.
#include "../tests/session/SessionFixture.h"
#include "app/MirlMacApp.h"
#include "model/AppSettings.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"
#include "support/FirstPaintTiming.h"
#include "support/FrameTimes.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QPaintEvent>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <time.h>
#include <utility>

namespace {

struct Options
{
    int runs = 10;
    int idleSeconds = 30;
    int replies = 1000;
    int streamSeconds = 10;
    int sessions = 2000;
    // Which figures to take: any of "abc" (a and the idle half of b need
    // the real binary; the rest runs in this process).
    QString phases = QStringLiteral("abc");
};

Options readOptions()
{
    Options o;
    const QStringList args = QCoreApplication::arguments();
    auto value = [&](const char *name, int &into) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        if (at > 0 && at + 1 < args.size())
            into = std::max(1, args.at(at + 1).toInt());
    };
    value("--runs", o.runs);
    value("--idle-seconds", o.idleSeconds);
    value("--replies", o.replies);
    value("--stream-seconds", o.streamSeconds);
    value("--sessions", o.sessions);
    if (const qsizetype at = args.indexOf(QStringLiteral("--phases")); at > 0 && at + 1 < args.size())
        o.phases = args.at(at + 1);
    return o;
}

const QString kReply = QStringLiteral(
    "The parser now reads **one line** at a time and keeps `state` between calls.\n\n"
    "- the table cells are cut once\n- the code fences are kept whole\n\n"
    "```cpp\nint main() { return 0; }\n```\nThat is all for step %1.");

ChatMessage message(int i, const QString &tail = {})
{
    ChatMessage m;
    m.role = i % 2 ? MessageRole::assistant : MessageRole::user;
    m.content = i % 2 ? kReply.arg(i) + tail : QStringLiteral("Please tidy the parser, step %1.").arg(i);
    m.createdAt = QDateTime::fromSecsSinceEpoch(1767225600 + i, Qt::UTC);
    return m;
}

// 2,000 sessions of about 60 MB in all; the first, selected one holds 5,000
// messages, the others 40 messages each with longer replies.
QList<Conversation> bigLibrary(int count)
{
    QList<Conversation> sessions;
    Conversation big = SessionFixture::session(QStringLiteral("Parser"));
    for (int i = 0; i < 5000; ++i)
        big.messages.append(message(i));
    sessions.append(big);
    const QString padding = QStringLiteral("\n\nNotes: ") + QString(QStringLiteral("the reader keeps its place. ")).repeated(35);
    for (int s = 1; s < count; ++s) {
        Conversation c = SessionFixture::session(QStringLiteral("Session %1").arg(s));
        c.updatedAt = QDateTime::fromSecsSinceEpoch(1767225600 - s * 60, Qt::UTC);
        for (int i = 0; i < 40; ++i)
            c.messages.append(message(i, padding));
        sessions.append(c);
    }
    return sessions;
}

// The first three fields of /proc/loadavg: how busy the machine was.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

double mib(qint64 kib) { return double(kib) / 1024.0; }

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        timedTurn();
}

// Waits on the event loop (sleeping between events) for `ms`.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits on the event loop, sleeping between events (a polling wait would
// sleep in steps of its own and hide or add stalls), until the session's run
// ended; false when it did not within `ms`.
bool waitForRunEnd(AppViewModel &model, const QUuid &session, int ms)
{
    QEventLoop loop;
    QObject::connect(&model, &AppViewModel::changed, &loop, [&] {
        if (!model.runningSessionIDs().contains(session))
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (model.runningSessionIDs().contains(session))
        loop.exec();
    return !model.runningSessionIDs().contains(session);
}

QJsonObject reply(const QJsonArray &events) { return QJsonObject{{QStringLiteral("events"), events}}; }

// A serial parse of the whole file with QJsonDocument, the yardstick of the
// time to the full window: milliseconds, the median of a few.
double serialParseMs(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = f.readAll();
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        if (document.isNull())
            return 0;
    }
    return FirstPaintTiming::percentile(times, 0.5);
}

// (a) and the idle half of (b): the real binary over a copy of the home.
bool startupAndIdle(const Options &o, const QString &home, const QString &file)
{
    // --app names another build of the app to time (an older one, say).
    const qsizetype appAt = QCoreApplication::arguments().indexOf(QStringLiteral("--app"));
    const QString binary = appAt > 0 && appAt + 1 < QCoreApplication::arguments().size()
                               ? QCoreApplication::arguments().at(appAt + 1)
                               : QStringLiteral(MIRL_APP_BINARY);
    FirstPaintTiming::Child app{binary, home};
    FirstPaintTiming::Child bare{QStringLiteral(MIRL_BARE_BINARY), {}};
    FirstPaintTiming::timeFirstPaint(bare);
    FirstPaintTiming::timeFullWindow(app);
    std::vector<double> bareTimes, appTimes, fullTimes;
    for (int i = 0; i < o.runs; ++i) {
        const auto b = FirstPaintTiming::timeFirstPaint(bare);
        const auto a = FirstPaintTiming::timeFullWindow(app);
        if (!b || !a) {
            std::fprintf(stderr, "bench_app_figures: a start did not paint in time\n");
            return false;
        }
        bareTimes.push_back(*b);
        appTimes.push_back(a->firstPaint);
        fullTimes.push_back(a->fullWindow);
    }
    const double ratio = FirstPaintTiming::percentile(appTimes, 0.5) / FirstPaintTiming::percentile(bareTimes, 0.5);
    std::printf("(a) start to first painted frame, %d runs each:\n", o.runs);
    FirstPaintTiming::printRow("bare QMainWindow", bareTimes);
    FirstPaintTiming::printRow("Pellumbra Mac", appTimes);
    std::printf("    ratio of medians %.2f× (goal ≤ 2×) %s\n", ratio, ratio <= 2.0 ? "met" : "NOT met");
    const double parse = serialParseMs(file);
    const double fullGoal = FirstPaintTiming::percentile(bareTimes, 0.5) + parse;
    const double full = FirstPaintTiming::percentile(fullTimes, 0.5);
    std::printf("    start to the full window (sidebar listed, selected transcript painted):\n");
    FirstPaintTiming::printRow("full window", fullTimes);
    std::printf("    goal ≤ bare first frame + a serial QJsonDocument parse (%.1f ms) = %.1f ms: %s\n", parse, fullGoal,
                full <= fullGoal ? "met" : "NOT met");

    QProcess child;
    FirstPaintTiming::prepare(child, app, QStringLiteral("print"));
    child.start(app.program, {});
    if (!child.waitForStarted()) {
        std::fprintf(stderr, "bench_app_figures: the app did not start\n");
        return false;
    }
    idle(o.idleSeconds * 1000);
    const qint64 rss = residentKiB(child.processId());
    child.terminate();
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished();
    }
    std::printf("(b) resident memory of the app idle for %d s: %.1f MiB (goal ≤ 180 MiB) %s\n", o.idleSeconds, mib(rss),
                rss >= 0 && rss <= 180LL * 1024 ? "met" : "NOT met");
    return rss >= 0;
}

// MIRL_BENCH_TRACE_PAINTS prints, for each window repaint while the reply
// streams, how many widgets it painted and the widest of them, to find what
// makes more of the window repaint than the streaming reply.
class PaintTrace : public QObject
{
public:
    explicit PaintTrace(const QElapsedTimer &clock)
        : m_clock(clock)
    {}
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && object->isWidgetType() && static_cast<QWidget *>(object)->isWindow()) {
            flush();
            m_open = true;
        } else if (event->type() == QEvent::Paint && m_open) {
            auto *widget = static_cast<QWidget *>(object);
            ++m_count;
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            m_classes.insert(QString::fromLatin1(widget->metaObject()->className()));
            if (r.width() * r.height() > m_widest.width() * m_widest.height()) {
                m_widest = r;
                m_widestName = QString::fromLatin1(widget->metaObject()->className());
            }
        }
        return false;
    }
    void flush()
    {
        if (m_open && m_count > 0)
            std::fprintf(stderr, "paint at %.3f s: %d widgets, widest %s %dx%d; %s\n", double(m_clock.nsecsElapsed()) / 1e9,
                         m_count, qPrintable(m_widestName), m_widest.width(), m_widest.height(),
                         qPrintable(QStringList(m_classes.values()).join(QLatin1Char(' '))));
        m_open = false;
        m_count = 0;
        m_widest = {};
        m_classes.clear();
    }

private:
    const QElapsedTimer &m_clock;
    bool m_open = false;
    int m_count = 0;
    QRect m_widest;
    QString m_widestName;
    QSet<QString> m_classes;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const Options o = readOptions();

    SessionFixture fixture;
    const QList<Conversation> library = bigLibrary(o.sessions);
    const QUuid bigID = library.first().id;
    fixture.writeSessions(library, bigID);
    // A returning user: the first-run sheet is done.
    AppSettings settings;
    settings.hasCompletedOnboarding = true;
    fixture.writeSettings(settings);
    const QString file = fixture.home.file(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"));
    std::printf("conversations.json: %d sessions, %.1f MB\n", int(library.size()),
                double(QFileInfo(file).size()) / 1e6);
    std::fflush(stdout);

    if (const qsizetype at = QCoreApplication::arguments().indexOf(QStringLiteral("--copy-home"));
        at > 0 && at + 1 < QCoreApplication::arguments().size()) {
        const QString to = QCoreApplication::arguments().at(at + 1);
        return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-R"), fixture.home.path() + QStringLiteral("/."), to});
    }
    if (o.phases.contains(QLatin1Char('a')) && !startupAndIdle(o, fixture.home.path(), file))
        return 1;
    std::fflush(stdout);

    // The whole app in this process against the stand-in service: 1,000
    // short replies into a fresh session, then one long reply at 1,000 deltas
    // a second into the 5,000-message session.
    QJsonArray responses;
    const int replies = o.phases.contains(QLatin1Char('b')) ? o.replies : 0;
    for (int r = 0; r < replies; ++r) {
        QJsonArray events;
        for (int i = 0; i < 8; ++i)
            events.append(QJsonObject{{QStringLiteral("text"), QStringLiteral("Reply %1, piece %2. ").arg(r).arg(i)}});
        responses.append(reply(events));
    }
    QJsonArray stream;
    for (int i = 0; i < o.streamSeconds * 1000; ++i) {
        stream.append(QJsonObject{{QStringLiteral("text"), i % 12 == 11 ? QStringLiteral("word\n") : QStringLiteral("word ")}});
        stream.append(QJsonObject{{QStringLiteral("pause"), 1}});
    }
    responses.append(reply(stream));
    fixture.script({{QStringLiteral("responses"), responses}});

    AppViewModel &model = fixture.make();
    MirlMacApp shell(MirlMacApp::Setup{&model, false});
    shell.start();
    // Signed in before the figures, as the app is once its start has
    // restored the stored session: the first send would otherwise import the
    // sign-in and write it to disk, which is not a send's work.
    fixture.server.lowerPriority();
    if (!fixture.signIn()) {
        std::fprintf(stderr, "bench_app_figures: the stand-in sign-in failed\n");
        return 1;
    }
    shell.mainWindow()->resize(1440, 900);
    settle(500);
    if (replies > 0)
        idle(o.idleSeconds * 1000);
    const qint64 before = residentKiB(QCoreApplication::applicationPid());

    model.conversations()->newChat();
    const QUuid chat = *model.conversations()->selectedConversationID();
    QElapsedTimer replying;
    replying.start();
    for (int r = 0; r < replies; ++r) {
        model.send(QStringLiteral("Reply number %1, please.").arg(r), chat);
        if (!waitForRunEnd(model, chat, 30000)) {
            std::fprintf(stderr, "bench_app_figures: reply %d did not end\n", r);
            return 1;
        }
        // The stand-in keeps every request it received, each with the whole
        // transcript so far; that is its memory, not the app's.
        fixture.server.forgetRequests();
        if ((r + 1) % 100 == 0)
            std::fprintf(stderr, "  after %d replies: %.1f MiB\n", r + 1, mib(residentKiB(QCoreApplication::applicationPid())));
    }
    const double replyingSeconds = double(replying.elapsed()) / 1000.0;
    settle(500);
    idle(2000); // the debounced save of the last reply and the seats after it
    const qint64 after = residentKiB(QCoreApplication::applicationPid());
    const double growth = 100.0 * double(after - before) / double(before);
    if (replies > 0)
        std::printf("    whole app in one process: idle %.1f MiB, after %d streamed replies (%.1f s) %.1f MiB: growth %.1f %% "
                "(goal < 10 %%) %s\n",
                mib(before), replies, replyingSeconds, mib(after), growth, growth < 10.0 ? "met" : "NOT met");
    std::fflush(stdout);

    if (!o.phases.contains(QLatin1Char('c')))
        return 0;
    // (c) the long reply into the big session while the whole file is saved
    // every two seconds.
    model.conversations()->setSelectedConversationID(bigID);
    settle(1500);
    StallSamples stalls;
    QElapsedTimer beat;
    beat.start();
    QTimer heart;
    heart.setTimerType(Qt::PreciseTimer);
    heart.setInterval(1);
    QElapsedTimer sinceSend;
    std::vector<std::pair<double, double>> longest; // (stall ms, ended at s)
    // MIRL_BENCH_TRACE_STALLS prints each beat later than `--trace-ms`
    // (default 16) with its start and end on the monotonic clock, the clock
    // `perf record -k CLOCK_MONOTONIC` stamps its samples with, so a profile
    // can be cut to the late turns.
    const bool traceStalls = qEnvironmentVariableIsSet("MIRL_BENCH_TRACE_STALLS");
    const qint64 traceNs = qint64(benchFlag("--trace-ms", 16)) * 1'000'000;
    const auto threadCpuNs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    qint64 cpuAtBeat = threadCpuNs();
    QObject::connect(&heart, &QTimer::timeout, [&] {
        const qint64 gap = beat.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const qint64 cpuGap = std::exchange(cpuAtBeat, cpu);
        const qint64 cpuSpent = cpu - cpuGap;
        stalls.add(TurnTime{std::chrono::nanoseconds(gap), std::chrono::nanoseconds(cpuSpent)});
        if (gap > 16'000'000)
            longest.emplace_back(double(gap) / 1e6, double(sinceSend.nsecsElapsed()) / 1e9);
        if (traceStalls && gap > traceNs) {
            const double end = double(std::chrono::steady_clock::now().time_since_epoch().count()) / 1e9;
            std::fprintf(stderr, "late beat %.2f ms (main thread on the CPU %.2f ms) at %.3f s: monotonic %.6f to %.6f\n",
                         double(gap) / 1e6, double(cpuSpent) / 1e6, double(sinceSend.nsecsElapsed()) / 1e9,
                         end - double(gap) / 1e9, end);
        }
        beat.restart();
    });
    int saves = 0;
    QTimer saver;
    saver.setInterval(2000);
    QObject::connect(&saver, &QTimer::timeout, [&] {
        model.conversations()->scheduleSave(0);
        ++saves;
    });
    PaintTrace paintTrace(sinceSend);
    if (qEnvironmentVariableIsSet("MIRL_BENCH_TRACE_PAINTS"))
        application.installEventFilter(&paintTrace);
    std::printf("(c) streaming…\n");
    std::fflush(stdout);
    heart.start();
    saver.start();
    sinceSend.start();
    // Page faults of the main thread: on a virtual machine a first touch of a
    // fresh page costs more than most drawing, so they are counted beside the
    // stalls.
    const auto mainThreadFaults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return qint64(usage.ru_minflt) + qint64(usage.ru_majflt);
    };
    const qint64 faultsBefore = mainThreadFaults();
    model.send(QStringLiteral("Stream a long reply"), bigID);
    const double sendMs = double(sinceSend.nsecsElapsed()) / 1e6;
    const bool ended = waitForRunEnd(model, bigID, (o.streamSeconds + 60) * 1000);
    const double endedAt = double(sinceSend.nsecsElapsed()) / 1e9;
    // The beat after the run's end still counts what its end set off.
    idle(500);
    heart.stop();
    saver.stop();
    const qint64 faults = mainThreadFaults() - faultsBefore;
    const StallSamples::Summary s = stalls.summary();
    std::printf("(c) main-thread stalls, %d s at 1,000 deltas/s into 5,000 messages with %d saves of the whole file:\n"
                "    p50 %.2f ms, p99 %.2f ms (goal ≤ 8 ms) %s, max %.1f ms (goal ≤ 16 ms) %s over %zu beats%s\n",
                o.streamSeconds, saves, s.p50Ms, s.p99Ms, s.p99Ms <= 8.0 ? "met" : "NOT met", s.maxMs,
                s.maxMs <= 16.0 ? "met" : "NOT met", s.count, ended ? "" : " (the reply did not end in time)");
    const StallSamples::Summary cpu = stalls.cpuSummary();
    std::printf("    on the main thread's CPU: p50 %.2f ms, p99 %.2f ms, max %.1f ms; page faults %lld; load average %s\n",
                cpu.p50Ms, cpu.p99Ms, cpu.maxMs, static_cast<long long>(faults), qPrintable(loadAverage()));
    std::sort(longest.begin(), longest.end(), std::greater<>());
    std::printf("    sending took %.1f ms; stalls over 16 ms: %zu; the run ended at %.2f s; the longest:", sendMs,
                longest.size(), endedAt);
    for (size_t i = 0; i < std::min<size_t>(longest.size(), 6); ++i)
        std::printf(" %.0f ms at %.2f s;", longest[i].first, longest[i].second);
    std::printf("\n");
    return ended ? 0 : 1;
}
