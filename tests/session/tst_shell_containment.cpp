// Every process a run_shell call starts ends with its run: by time-out, by
// stop, when the view model goes (quit), and when the process hosting the
// view model is killed outright. Each command below escapes its process group
// or session in its own way; one run starts all of them at once, each marked
// by a sleep length of its own, and /proc is searched for the marks.
#include "RunHelpers.h"

#include "agent/GitClosure.h"
#include "agent/GuardedShell.h"
#include "agent/ToolRouter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QTextStream>

#include <csignal>
#include <unistd.h>

using namespace RunHelpers;

namespace {

struct Pattern
{
    const char *name;
    // `%1` is the pattern's sleep length, its mark; `%2` is Python.
    const char *command;
};

// Each starts a process that outlives the shell's own group if it can.
const Pattern patterns[] = {
    {"background job", "sleep %1 &"},
    {"setsid &", "setsid sleep %1 &"},
    {"setsid -f", "setsid -f sleep %1"},
    {"timeout &", "timeout 600 sleep %1 &"},
    {"set -m", "bash -c 'set -m; sleep %1 & sleep %1' &"},
    {"daemon", "%2 -c 'import os\nif os.fork(): os._exit(0)\nos.setsid()\nif os.fork(): os._exit(0)\n"
               "os.execvp(\"sleep\", [\"sleep\", \"%1\"])'"},
    {"setpgid(0,0)", "%2 -c 'import os; os.setpgid(0, 0); os.execvp(\"sleep\", [\"sleep\", \"%1\"])' &"},
    {"ignores TERM", "setsid sh -c 'trap \"\" TERM; exec sleep %1' &"},
    {"foreground", "sleep %1"},
};
constexpr int patternCount = int(std::size(patterns));

// Unique sleep lengths: "300." and digits of this process and cell.
QStringList makeMarks()
{
    static int cell = 0;
    ++cell;
    QStringList marks;
    for (int i = 0; i < patternCount; ++i)
        marks.append(QStringLiteral("300.%1%2%3").arg(::getpid()).arg(cell, 3, 10, QLatin1Char('0')).arg(i, 2, 10,
                                                                                                    QLatin1Char('0')));
    return marks;
}

// The system's Python where there is one: a version manager's shim can take
// seconds to start.
QString python()
{
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() ? QStringLiteral("/usr/bin/python3")
                                                                        : QStringLiteral("python3");
}

// One command that starts every pattern and then waits in the foreground.
QString combinedCommand(const QStringList &marks)
{
    QStringList lines;
    for (int i = 0; i < patternCount; ++i)
        lines.append(QString::fromUtf8(patterns[i].command).arg(marks.at(i), python()));
    return lines.join(QLatin1Char('\n'));
}

struct Found
{
    pid_t pid;
    char state;
};

// The processes whose command line holds `mark` as one argument.
QList<Found> processesWith(const QString &mark)
{
    QList<Found> found;
    const QByteArray wanted = mark.toLatin1();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        if (!cmdline.readAll().split('\0').contains(wanted))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        char state = '?';
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            if (close > 0 && close + 2 < line.size())
                state = line.at(close + 2);
        }
        found.append({pid, state});
    }
    return found;
}

// Waits until every pattern has a process running; their pids. `missing`
// gets the patterns that did not start.
QList<pid_t> waitForAll(const QStringList &marks, int timeoutMs, QString *missing)
{
    QList<pid_t> pids;
    const bool all = QTest::qWaitFor(
        [&] {
            pids.clear();
            QStringList absent;
            for (int i = 0; i < patternCount; ++i) {
                const QList<Found> found = processesWith(marks.at(i));
                if (found.isEmpty())
                    absent.append(QString::fromUtf8(patterns[i].name));
                for (const Found &process : found)
                    pids.append(process.pid);
            }
            *missing = absent.join(QStringLiteral(", "));
            return absent.isEmpty();
        },
        mirl::test::patient(timeoutMs));
    return all ? pids : QList<pid_t>();
}

// The patterns with a process left (alive or a zombie), and the pids of the
// run that still exist in any state.
QString leftovers(const QStringList &marks, const QList<pid_t> &pids)
{
    QStringList left;
    for (int i = 0; i < patternCount; ++i) {
        if (!processesWith(marks.at(i)).isEmpty())
            left.append(QString::fromUtf8(patterns[i].name));
    }
    for (const pid_t pid : pids) {
        if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)))
            left.append(QStringLiteral("pid %1").arg(pid));
    }
    // No guard may stay unreaped either.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) == "Z" && fields.at(1).toInt() == ::getpid())
            left.append(QStringLiteral("zombie child %1").arg(entry));
    }
    return left.join(QStringLiteral(", "));
}

QString leftoversWithin(const QStringList &marks, const QList<pid_t> &pids, int ms)
{
    QString left;
    return QTest::qWaitFor([&] { return (left = leftovers(marks, pids)).isEmpty(); },
                           mirl::test::patient(ms)) ? QString() : left;
}

QJsonObject shellScenario(const QString &command)
{
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact));
    QJsonObject call{{QStringLiteral("name"), QStringLiteral("run_shell")},
                     {QStringLiteral("arguments"), arguments},
                     {QStringLiteral("call_id"), QStringLiteral("c1")}};
    return QJsonObject{{QStringLiteral("responses"),
                        QJsonArray{QJsonObject{{QStringLiteral("events"),
                                                QJsonArray{QJsonObject{{QStringLiteral("function_call"), call}}}}},
                                   QJsonObject{{QStringLiteral("events"),
                                                QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("Done.")}}}}}}}};
}

// The walls' records of the commands under way, and the folders of private
// copies they name (none where the kernel offers no walls).
QStringList recordedCopies(QStringList *records)
{
    QStringList copies;
    const QDir folder(GitClosure::recordFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        *records << file.fileName();
        if (file.open(QIODevice::ReadOnly))
            copies << QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("copies")).toString();
    }
    copies.removeAll(QString());
    return copies;
}

// A view model whose one session (tools unguarded, in a project folder)
// runs `command` through run_shell with the given time-out.
QUuid startShellRun(SessionFixture &fixture, const QString &command, int timeoutSeconds)
{
    AppSettings settings;
    settings.hasCompletedOnboarding = true;
    settings.shellTimeoutSeconds = timeoutSeconds;
    fixture.writeSettings(settings);
    Conversation session = SessionFixture::session(QStringLiteral("Build"), fixture.folder(QStringLiteral("proj")));
    session.toolGuard = ToolGuardMode::yolo;
    const QUuid id = start(fixture, shellScenario(command), session);
    fixture.startRun(id, QStringLiteral("Run it"));
    return id;
}

// The host of a view model for the kill cell: starts the run and waits to be killed.
int host(const QString &command)
{
    SessionFixture fixture;
    startShellRun(fixture, command, 300);
    QTextStream(stdout) << "running" << Qt::endl;
    for (;;)
        QTest::qWait(1000);
}

} // namespace

class TestShellContainment : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endings_data();
    void endings();
    void killedHost();
};

void TestShellContainment::endings_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("time-out") << "time-out";
    QTest::newRow("stop") << "stop";
    QTest::newRow("quit") << "quit";
    QTest::newRow("stop, then quit at once") << "stop+quit";
}

void TestShellContainment::endings()
{
    QFETCH(QString, ending);
    const QStringList marks = makeMarks();
    SessionFixture fixture;
    const QUuid id = startShellRun(fixture, combinedCommand(marks), ending == QLatin1String("time-out") ? 4 : 300);
    QString missing;
    const QList<pid_t> pids = waitForAll(marks, 10000, &missing);
    QVERIFY2(!pids.isEmpty(), qPrintable(QStringLiteral("did not start: ") + missing));

    if (ending == QLatin1String("time-out")) {
        QVERIFY(fixture.waitIdle(id, 10000));
        QCOMPARE(texts(fixture.stored(id), MessageRole::assistant).last(), QStringLiteral("Done."));
        const QString left = leftoversWithin(marks, pids, 4000);
        QVERIFY2(left.isEmpty(), qPrintable(left));
        return;
    }
    if (ending == QLatin1String("stop")) {
        QVERIFY(fixture.model->stop(id));
        const QString left = leftoversWithin(marks, pids, 4000);
        QVERIFY2(left.isEmpty(), qPrintable(left));
        return;
    }
    if (ending == QLatin1String("stop+quit"))
        QVERIFY(fixture.model->stop(id));
    // Quit: once the view model is gone, so is every process, without the
    // event loop turning again, and nothing of the walls is left for a next
    // launch to clear: neither the command's record nor its copies.
    QStringList records;
    const QStringList copies = recordedCopies(&records);
    fixture.model.reset();
    QCOMPARE(GuardedShell::liveCount(), 0);
    const QString left = leftovers(marks, pids);
    QVERIFY2(left.isEmpty(), qPrintable(left));
    for (const QString &path : records + copies)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
}

void TestShellContainment::killedHost()
{
    const QStringList marks = makeMarks();
    QProcess hostProcess;
    hostProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    hostProcess.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--host"), combinedCommand(marks)});
    QVERIFY(hostProcess.waitForStarted());
    QString missing;
    const QList<pid_t> pids = waitForAll(marks, 15000, &missing);
    QVERIFY2(!pids.isEmpty(), qPrintable(QStringLiteral("did not start: ") + missing));
    ::kill(static_cast<pid_t>(hostProcess.processId()), SIGKILL);
    QVERIFY(hostProcess.waitForFinished(mirl::test::patient(5000)));
    const QString left = leftoversWithin(marks, pids, 5000);
    QVERIFY2(left.isEmpty(), qPrintable(left));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--host") == 0)
        return host(QString::fromLocal8Bit(argv[2]));
    TestShellContainment test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shell_containment.moc"
