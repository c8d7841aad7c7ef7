#include "SessionFixture.h"
#include "kit/ListPaint.h"
#include "session/LiveToolOutput.h"
#include "session/WorkBoard.h"
#include "theme/Style.h"
#include "support/Shots.h"
#include "kit/IconButton.h"
#include "theme/SkinStore.h"
#include "window/MainContent.h"
#include "session/ToolLogModel.h"
#include "window/ToolLogView.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace {

ToolLogEntry entry(const QString &name, const QString &arguments, ToolLogEntry::Status status,
                   const QString &result = {}, QUuid id = QUuid::createUuid())
{
    ToolLogEntry e;
    e.id = id;
    e.timestamp = QDateTime::currentDateTimeUtc();
    e.name = name;
    e.argumentsPreview = arguments;
    e.resultPreview = result;
    e.status = status;
    return e;
}

QStringList names(const ToolLogModel &model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.row(i).entry.name + QLatin1Char(':') + toRaw(model.row(i).entry.status);
    return out;
}

// A service that asks for one shell command, then answers in words.
QJsonObject shellScenario(const QString &command)
{
    const QString arguments =
        QString::fromUtf8(QJsonDocument(QJsonObject{{"command", command}}).toJson(QJsonDocument::Compact));
    const QJsonObject call{{"name", "run_shell"}, {"call_id", "s1"}, {"arguments", arguments}};
    return QJsonObject{{"responses", QJsonArray{QJsonObject{{"events", QJsonArray{QJsonObject{{"function_call", call}}}}},
                                                QJsonObject{{"events", QJsonArray{QJsonObject{{"text", "Done."}}}}}}}};
}

// Every state the shell call's entry takes on the work board, in order, with
// when it was seen: the agent runs `command` for real, in a session whose
// guard lets it run without a card.
struct ShellRun
{
    struct State
    {
        ToolLogEntry entry;
        qint64 atMs;
    };
    QList<State> states;
    QUuid session;

    bool finished() const
    {
        return !states.isEmpty()
               && (states.last().entry.status == ToolLogEntry::Status::success
                   || states.last().entry.status == ToolLogEntry::Status::failure
                   || states.last().entry.status == ToolLogEntry::Status::stopped);
    }
    bool showsLive(const QString &text) const
    {
        return !states.isEmpty() && states.last().entry.status == ToolLogEntry::Status::running
               && states.last().entry.resultPreview.contains(text);
    }
    // What the running entry showed, each change once.
    QList<State> live() const
    {
        QList<State> shown;
        for (const State &state : states) {
            if (state.entry.status == ToolLogEntry::Status::running && !state.entry.resultPreview.isEmpty()
                && (shown.isEmpty() || shown.last().entry.resultPreview != state.entry.resultPreview))
                shown.append(state);
        }
        return shown;
    }
};

// A command's `next N` waits until the test lets it go on (`goOn(N)`), so
// each piece of its output comes once the one before was shown, however
// busy the machine is.
const QString kStepper = QStringLiteral("next() { while [ ! -e \".go$1\" ]; do sleep 0.02; done; }; ");

bool goOn(SessionFixture &fixture, int step)
{
    QFile go(fixture.folder(QStringLiteral("project")) + QStringLiteral("/.go%1").arg(step));
    return go.open(QIODevice::WriteOnly);
}

void startShell(SessionFixture &fixture, ShellRun &run, const QString &command)
{
    Conversation session = SessionFixture::session(QStringLiteral("Work"), fixture.folder(QStringLiteral("project")));
    session.toolGuard = ToolGuardMode::yolo;
    fixture.writeSessions({session}, session.id);
    fixture.script(shellScenario(command));
    AppViewModel &app = fixture.make();
    run.session = session.id;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(app.work(), &WorkBoard::entriesChanged, app.work(), [&run, &app, clock] {
        for (const ToolLogEntry &logged : app.work()->entries()) {
            if (logged.name != QLatin1String("run_shell"))
                continue;
            if (run.states.isEmpty() || !(run.states.last().entry == logged))
                run.states.append({logged, clock->elapsed()});
            return;
        }
    });
    app.send(QStringLiteral("Go"), session.id);
}

// The lines a tool log row paints of a result.
QStringList paintedLines(const QString &result)
{
    return ListPaint::shownLines(result, ListPaint::monoFont(Style::FontSize::caption), 600,
                                 ToolLogDelegate::kResultLines);
}

} // namespace

// The tool log: its rows follow the work board (newest first, updates in
// place), its path actions, the output of a running command, and the panel
// around them.
class TestToolLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newestFirstUpdatedInPlace();
    void liveShellOutput_data();
    void liveShellOutput();
    void liveOutputAtACalmPace();
    void outputBetweenTwoPacesIsOneUpdate();
    void paths_data();
    void paths();
    void attachWithoutProjectReveals();
    void attachInsideProject();
    void panel();
};

void TestToolLog::newestFirstUpdatedInPlace()
{
    SessionFixture fixture;
    AppViewModel &app = fixture.make();
    WorkBoard &board = *app.work();
    ToolLogModel model(app);
    QCOMPARE(model.rowCount(), 0);

    const ToolLogEntry read = entry(QStringLiteral("read_file"), QStringLiteral(R"({"path":"a.txt"})"),
                                    ToolLogEntry::Status::running);
    board.apply(read);
    board.apply(entry(QStringLiteral("run_shell"), QStringLiteral(R"({"command":"ls"})"), ToolLogEntry::Status::pending));
    QCOMPARE(names(model), (QStringList{"run_shell:pending", "read_file:running"}));

    // The first call finishes: its row changes where it stands, alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    ToolLogEntry done = read;
    done.status = ToolLogEntry::Status::failure;
    done.resultPreview = QStringLiteral("No such file");
    board.apply(done);
    QCOMPARE(names(model), (QStringList{"run_shell:pending", "read_file:failure"}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model.row(1).entry.resultPreview, QStringLiteral("No such file"));
    QVERIFY(model.flags(model.index(1)) & Qt::ItemIsEditable); // its result can be selected
    QVERIFY(!(model.flags(model.index(0)) & Qt::ItemIsEditable));

    // A new call goes on top as one inserted row.
    board.apply(entry(QStringLiteral("agent.compact"), QString(), ToolLogEntry::Status::success));
    QCOMPARE(names(model).first(), QStringLiteral("agent.compact:success"));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(reset.count(), 0);

    // A model made later starts from everything logged so far.
    ToolLogModel later(app);
    QCOMPARE(names(later), names(model));
}

void TestToolLog::liveShellOutput_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("stopOn"); // the live text on which the user stops; none: the command ends
    QTest::addColumn<QStringList>("live"); // texts the running entry shows, in this order
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("painted"); // the lines the finished row paints
    QTest::addColumn<QString>("status");      // the finished row's badge

    // Each live text is shown before the command goes on to the next (`next`).
    QTest::newRow("lines as they come")
        << "printf 'one\\n'; next 1; printf 'two\\r\\n'; next 2; printf three" << QString()
        << QStringList{"one", "one\ntwo"} << "exit 0\none\ntwo\r\nthree"
        << QStringList{"exit 0", "one", "two", "three"} << "success";
    QTest::newRow("a progress line redraws")
        << "printf 'one\\n'; next 1; printf '10%%\\r'; next 2; printf '100%%\\r\\n'; next 3; printf done"
        << QString() << QStringList{"one", "one\n10%", "one\n100%"} << "exit 0\none\n10%\r100%\r\ndone"
        << QStringList{"exit 0", "one", "10%", "100%", "done"} << "success";
    // Stopped with more lines than the row shows: each painted line is one
    // line of the output, the last cut with an ellipsis.
    QTest::newRow("stopped") << "for i in 1 2 3 4 5 6 7 8 9; do echo line $i; done; sleep 30"
                             << "line 9"
                             << QStringList{"line 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9"}
                             << "Cancelled\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\n"
                             << QStringList{"Cancelled", "line 1", "line 2", "line 3", "line 4",
                                            "line 5",    "line 6", QString::fromUtf8("line 7\u2026")}
                             << "stopped";
}

void TestToolLog::liveShellOutput()
{
    QFETCH(QString, command);
    QFETCH(QString, stopOn);
    QFETCH(QStringList, live);
    QFETCH(QString, result);
    QFETCH(QStringList, painted);
    QFETCH(QString, status);

    ShellRun run; // outlives the view model that fills it
    SessionFixture fixture;
    startShell(fixture, run, kStepper + command);
    // The command goes on from each live text once it was shown.
    if (stopOn.isEmpty()) {
        for (qsizetype step = 0; step < live.size(); ++step) {
            QVERIFY2(QTest::qWaitFor([&] { return run.showsLive(live.at(step)) || run.finished(); },
                                     mirl::test::patient(15000)),
                     qPrintable(live.at(step)));
            QVERIFY(goOn(fixture, int(step + 1)));
        }
    } else {
        QVERIFY(QTest::qWaitFor([&] { return run.showsLive(stopOn); }, mirl::test::patient(15000)));
        QVERIFY(fixture.model->stop(run.session));
    }
    QVERIFY(QTest::qWaitFor([&] { return run.finished(); }, mirl::test::patient(15000)));

    // The running entry showed each text before the command ended.
    QStringList shown;
    for (const ShellRun::State &state : run.live())
        shown << state.entry.resultPreview;
    qsizetype at = 0;
    for (const QString &text : live) {
        while (at < shown.size() && shown.at(at) != text)
            ++at;
        QVERIFY2(at < shown.size(), qPrintable(QStringLiteral("never shown live: %1; shown: %2")
                                                   .arg(text, shown.join(QStringLiteral(" | ")))));
    }
    // The finished entry holds the tool's result, painted line by line.
    QCOMPARE(run.states.last().entry.resultPreview, result);
    QCOMPARE(paintedLines(result), painted);
    // A command the user stopped reads as stopped, not as a failure.
    QCOMPARE(toRaw(run.states.last().entry.status), status);
}

void TestToolLog::liveOutputAtACalmPace()
{
    ShellRun run; // outlives the view model that fills it
    SessionFixture fixture;
    // Two bursts of lines, each shown before the command goes on.
    startShell(fixture, run,
               kStepper + QStringLiteral("for i in $(seq 1 30); do echo $i; done; next 1; "
                                         "for i in $(seq 31 60); do echo $i; done; next 2"));
    QVERIFY(QTest::qWaitFor([&] { return run.showsLive(QStringLiteral("\n30")); }, mirl::test::patient(15000)));
    QVERIFY(goOn(fixture, 1));
    QVERIFY(QTest::qWaitFor([&] { return run.showsLive(QStringLiteral("\n60")); }, mirl::test::patient(15000)));
    QVERIFY(goOn(fixture, 2));
    QVERIFY(QTest::qWaitFor([&] { return run.finished(); }, mirl::test::patient(20000)));
    const QList<ShellRun::State> live = run.live();
    // Shown as it came, each burst's latest lines, never two updates closer
    // than the pace allows (less the timer's slack; a busy machine only
    // spreads them further).
    QVERIFY2(live.size() >= 2, qPrintable(QString::number(live.size())));
    for (qsizetype i = 1; i < live.size(); ++i)
        QVERIFY(live.at(i).atMs - live.at(i - 1).atMs >= LiveToolOutput::kPaceMs * 3 / 4);
    QCOMPARE(live.last().entry.resultPreview.count(QLatin1Char('\n')), LiveOutputText::kKeptLines - 1);
    QVERIFY(live.last().entry.resultPreview.endsWith(QStringLiteral("\n60")));
    QCOMPARE(fixture.model->work()->entries().first().resultPreview.left(7), QStringLiteral("exit 0\n"));
}

void TestToolLog::outputBetweenTwoPacesIsOneUpdate()
{
    // Any number of pieces that come before the pace's turn reach the log as
    // one update with the latest lines; nothing shows before that turn.
    WorkBoard board;
    ToolLogEntry running = entry(QStringLiteral("run_shell"), QStringLiteral(R"({"command":"seq 100"})"),
                                 ToolLogEntry::Status::running);
    board.apply(running);
    LiveToolOutput output(board);
    QSignalSpy updates(&board, &WorkBoard::entriesChanged);
    for (int line = 1; line <= 60; ++line)
        output.take(running.id, QStringLiteral("%1\n").arg(line));
    QCOMPARE(updates.count(), 0);
    QVERIFY(QTest::qWaitFor([&] { return updates.count() > 0; }, mirl::test::patient(10000)));
    QCOMPARE(updates.count(), 1);
    QVERIFY(board.entry(running.id)->resultPreview.endsWith(QStringLiteral("60")));
    QCOMPARE(board.entry(running.id)->resultPreview.count(QLatin1Char('\n')), LiveOutputText::kKeptLines - 1);
    for (int line = 61; line <= 100; ++line)
        output.take(running.id, QStringLiteral("%1\n").arg(line));
    QCOMPARE(updates.count(), 1);
    QVERIFY(QTest::qWaitFor([&] { return updates.count() > 1; }, mirl::test::patient(10000)));
    QCOMPARE(updates.count(), 2);
    QVERIFY(board.entry(running.id)->resultPreview.endsWith(QStringLiteral("100")));
    // Once the call is not running, what it gathered goes unshown.
    running.status = ToolLogEntry::Status::success;
    running.resultPreview = QStringLiteral("exit 0");
    board.apply(running);
    output.take(running.id, QStringLiteral("late\n"));
    QVERIFY(QTest::qWaitFor([&] { return output.liveCount() == 0; }, mirl::test::patient(10000)));
    QCOMPARE(board.entry(running.id)->resultPreview, QStringLiteral("exit 0"));
}

void TestToolLog::paths_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("path"); // empty: none
    QTest::newRow("whole JSON") << R"({"path":"src/main.cpp","content":"x"})" << "src/main.cpp";
    QTest::newRow("cut off after the path") << R"({"path": "docs/a b.md", "content": "long te)" << "docs/a b.md";
    QTest::newRow("a folder") << R"({"path":"docs"})" << "docs";
    // A denied write, a read of a missing file: nothing there to reveal.
    QTest::newRow("no such file") << R"({"path":"src/gone.cpp","content":"x"})" << "";
    QTest::newRow("empty path") << R"({"path":""})" << "";
    QTest::newRow("no path") << R"({"command":"make"})" << "";
}

void TestToolLog::paths()
{
    QFETCH(QString, arguments);
    QFETCH(QString, path);
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("proj"));
    for (const QString &file : {QStringLiteral("src/main.cpp"), QStringLiteral("docs/a b.md")})
        QVERIFY(!fixture.home.write(QStringLiteral("proj/") + file, "x\n").isEmpty());
    fixture.openMainFolder(project);
    AppViewModel &app = fixture.make();
    app.work()->apply(entry(QStringLiteral("write_file"), arguments, ToolLogEntry::Status::success));
    ToolLogView view(app);
    view.resize(280, 600);
    QCOMPARE(view.entries().row(0).path.value_or(QString()), path);
    // With a path the row offers reveal and attach; without one, no menu at all.
    std::unique_ptr<QMenu> menu(view.list()->buildMenu(0));
    if (path.isEmpty()) {
        QVERIFY(!menu);
        QVERIFY(view.list()->rowDelegate()->layout(view.entries().index(0), QRectF(0, 0, 280, 0)).reveal.isEmpty());
    } else {
        QVERIFY(menu);
        QStringList items;
        for (QAction *action : menu->actions())
            items << action->text();
        QCOMPARE(items, (QStringList{"Reveal in Files", "Attach path to message"}));
        // The reveal carries its help, for the menu and for a reader of the row.
        QCOMPARE(menu->actions().first()->toolTip(), QStringLiteral("Open the file tree and peek this path"));
        QCOMPARE(view.entries().index(0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Open the file tree and peek this path"));
    }
}

void TestToolLog::attachWithoutProjectReveals()
{
    // No project folder anywhere: attach falls back to the reveal, which
    // says it cannot find the path.
    SessionFixture fixture;
    const Conversation only = SessionFixture::session(QStringLiteral("Only"));
    fixture.writeSessions({only}, only.id);
    AppViewModel &app = fixture.make();
    ToolLogModel model(app);
    model.attach(QStringLiteral("notes/plan.md"));
    QCOMPARE(app.errorMessage(), std::optional<QString>(QStringLiteral("Could not resolve path in project: notes/plan.md")));
    QVERIFY(app.attachmentsForPane(only.id).isEmpty());
}

void TestToolLog::attachInsideProject()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("proj"));
    QFile file(project + QStringLiteral("/plan.md"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# Plan\n");
    file.close();
    fixture.openMainFolder(project);
    const Conversation only = SessionFixture::session(QStringLiteral("Only"));
    fixture.writeSessions({only}, only.id);
    AppViewModel &app = fixture.make();
    ToolLogModel model(app);

    model.attach(QStringLiteral("plan.md"));
    QTRY_COMPARE(app.attachmentsForPane(only.id).size(), 1);
    // The same path again adds nothing and says nothing.
    model.attach(QStringLiteral("plan.md"));
    QTest::qWait(50);
    QCOMPARE(app.attachmentsForPane(only.id).size(), 1);
    QVERIFY(!app.errorMessage());

    // A path that leaves the project is not attached: it is revealed instead.
    model.attach(QStringLiteral("../outside.md"));
    QCOMPARE(app.attachmentsForPane(only.id).size(), 1);
    QVERIFY(app.errorMessage().value_or(QString()).startsWith(QLatin1String("Could not resolve path in project: ")));
}

void TestToolLog::panel()
{
    SessionFixture fixture;
    AppViewModel &app = fixture.make();
    app.setShowToolLog(true);
    // In the main window's content row, over its dark backdrop.
    MainContent content(app);
    content.resize(900, 640);
    auto *panel = new ToolLogView(app);
    content.setToolLog(panel);
    content.show();
    ToolLogView &view = *panel;
    auto shot = [&] { return content.grab(content.toolLogSlot()->geometry()).toImage(); };
    QVERIFY(view.showsEmptyState());
    QVERIFY(!view.list()->isVisible());
    saveShot(shot(), QStringLiteral("tool-log-empty"));

    app.work()->apply(entry(QStringLiteral("run_shell"), QStringLiteral(R"({"command":"sleep 30"})"),
                            ToolLogEntry::Status::stopped));
    app.work()->apply(entry(QStringLiteral("list_directory"), QStringLiteral(R"({"path":"."})"),
                            ToolLogEntry::Status::success, QStringLiteral("README.md\nsrc/\ntests/")));
    app.work()->apply(entry(QStringLiteral("run_shell"), QStringLiteral(R"({"command":"make -j8 && ctest --output-on-failure"})"),
                            ToolLogEntry::Status::failure,
                            QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\nmake: *** [all] Error 2")));
    app.work()->apply(entry(QStringLiteral("write_file"), QStringLiteral(R"({"path":"src/sidebar.cpp","content":"#include <x>)"),
                            ToolLogEntry::Status::approved));
    app.work()->apply(entry(QStringLiteral("read_file"), QStringLiteral(R"({"path":"README.md"})"),
                            ToolLogEntry::Status::running));
    QVERIFY(!view.showsEmptyState());
    QTRY_VERIFY(view.list()->isVisible());
    // One delegate paints the rows: no widget per row.
    QVERIFY(view.list()->viewport()->findChildren<QWidget *>().isEmpty());
    // Eight lines of result at most.
    const auto parts = view.list()->rowDelegate()->layout(view.entries().index(2), QRectF(0, 0, 280, 0));
    QVERIFY(parts.result.height() < 9 * QFontMetricsF(view.list()->font()).height());
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
    saveShot(shot(), QStringLiteral("tool-log-dark"));
    SkinStore::shared().apply(QStringLiteral("sea-glass"), false);
    saveShot(shot(), QStringLiteral("tool-log-light"));

    view.closeButton()->click();
    QVERIFY(!app.showToolLog());
}

QTEST_MAIN(TestToolLog)
#include "tst_tool_log.moc"
