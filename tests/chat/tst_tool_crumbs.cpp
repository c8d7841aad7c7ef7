/*
 * Checks how recorded tool calls turn into short text for the reader. Small helpers build the
 * records, table rows pair them with the exact text expected, and the test slots pass them to
 * ToolCrumb for a one-line summary of many calls or a detail line for one. Direct checks then
 * cover the argument lookup, the joining of names, the shortening of paths and the way a record is
 * stored. Strings are compared whole, so a change of a verb, a space or a separator shows up here.
 * The tests share no state and can run in any order.
 */
#include "model/ToolCrumb.h"

#include <QTest>

namespace {
// The outcome keeps its default value, which the summary rows expect to read as done. Without a
// second argument the record holds no JSON at all, unlike "{}", and both forms are tried below.
ToolCallRecord call(const QString &name, const QString &arguments = QString())
{
    return {QStringLiteral("c"), name, arguments};
}
ToolCallRecord path(const QString &name, const QString &value)
{
    // The value goes into the JSON text without escaping, so it must hold no quote or backslash.
    // Tests that need those write the JSON by hand.
    return call(name, QStringLiteral("{\"path\":\"%1\"}").arg(value));
}
// Takes the record by value, so one shared record such as shell can appear with several outcomes
// in the same table.
ToolCallRecord ended(ToolCallRecord record, ToolCallRecord::Outcome outcome, const QString &reason = QString())
{
    record.outcome = outcome;
    record.failureReason = reason;
    return record;
}
} // namespace

// QTest runs the private slots as tests; a slot with the _data ending fills the table for its
// namesake, which then runs once per row.
class TestToolCrumbs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void summary_data();
    void summary();
    void detail_data();
    void detail();
    void detailOutcomesAndStorage();
    void arguments();
    void joinedAndShortPath();
};

void TestToolCrumbs::summary_data()
{
    QTest::addColumn<QList<ToolCallRecord>>("calls");
    QTest::addColumn<QString>("text");
    const auto shell = call(QStringLiteral("run_shell"), QStringLiteral("{\"command\":\"ls\"}"));

    // Two identical commands count as two, while files are named by the last part of their path.
    QTest::newRow("commands, read, edit")
        << QList{shell, shell, path("read_file", "Sources/App/notes.txt"), path("str_replace", "Sources/App/plan.txt")}
        << "Ran 2 commands, read notes.txt, edited plan.txt";
    QTest::newRow("one command") << QList{shell} << "Ran 1 command";
    // a/x.txt and b/x.txt shorten to the same name, so five reads leave four names: two are shown
    // and the other two become "+2".
    QTest::newRow("repeats fold before counting")
        << QList{path("read_file", "a/x.txt"), path("read_file", "b/x.txt"), path("read_file", "c.txt"),
                 path("read_file", "d.txt"), path("read_file", "e.txt")}
        << "read x.txt, c.txt +2";
    // Shares the verb "read" with read_file, but falls back to a noun of its own when there is no
    // path.
    QTest::newRow("list without path") << QList{call("list_dir")} << "read a folder";
    QTest::newRow("write without path") << QList{call("write_file", "{}")} << "edited a file";
    // The JSON ends inside the path, and half a name must not pass for a file, so the general noun
    // stands in.
    QTest::newRow("path cut off") << QList{call("read_file", "{\"path\":\"src/ma")} << "read a file";
    // A single search is the bare verb; a number appears from two on, as the watch rows show too.
    QTest::newRow("one search") << QList{call("web_search")} << "searched";
    QTest::newRow("three searches") << QList{call("web_search"), call("web_search"), call("web_search")}
                                    << "searched 3";
    QTest::newRow("one watch") << QList{call("session_watch")} << "watched";
    QTest::newRow("two watches") << QList{call("session_watch"), call("session_watch")} << "watched 2";
    QTest::newRow("lanes") << QList{call("spawn_lane", "{\"title\":\"Docs\"}"), call("thank_lane")}
                           << "started Docs, thanks";
    // A title is not a path: its slash must not cut it down to "Sidebar".
    QTest::newRow("lane title unchanged") << QList{call("spawn_lane", "{\"title\":\"UI/Sidebar\"}")}
                                          << "started UI/Sidebar";
    QTest::newRow("other tool") << QList{call("note_work")} << "note work";
    QTest::newRow("others joined") << QList{call("recall"), call("note_work")} << "recall, note work";
    // The calls come in exactly the reverse of the expected order, so the text can only be right
    // if the kind of call decides the place, not the time it was made.
    QTest::newRow("fixed order")
        << QList{call("note_work"), call("spawn_lane"), call("web_search"), call("session_watch"),
                 path("write_file", "w.txt"), path("read_file", "r.txt"), shell}
        << "Ran 1 command, read r.txt, edited w.txt, watched, searched, started a lane, note work";
    // The element type is spelled out because an empty list has nothing to deduce it from.
    QTest::newRow("empty") << QList<ToolCallRecord>{} << "Used 0 tools";

    // A call that did not get done never reads as done.
    using O = ToolCallRecord::Outcome;
    const QString noFolder = QStringLiteral("No project folder");
    // The verb changes from "edited" to "edit" and the outcome follows the name.
    QTest::newRow("denied write") << QList{ended(path("write_file", "secret.txt"), O::denied)}
                                  << "edit secret.txt denied";
    QTest::newRow("failed write with its reason")
        << QList{ended(path("write_file", "hello.txt"), O::failed, noFolder)}
        << "edit hello.txt failed: No project folder";
    // Done calls come first, then denied, then failed, whatever their place in the list. The two
    // failures have different reasons, so they share one closing "failed" and neither reason is
    // shown.
    QTest::newRow("done, denied and failed apart")
        << QList{path("read_file", "r.txt"), ended(shell, O::denied), path("str_replace", "w.txt"),
                 ended(path("str_replace", "x.txt"), O::failed, "old_string not found"),
                 ended(path("read_file", "y.txt"), O::failed, "not a regular file")}
        << "read r.txt, edited w.txt, a command denied, edit x.txt, read y.txt failed";
    QTest::newRow("stopped command and write")
        << QList{path("write_file", "a.txt"), ended(shell, O::stopped), ended(path("write_file", "b.txt"), O::stopped)}
        << "edited a.txt, a command, edit b.txt stopped";
}

void TestToolCrumbs::summary()
{
    QFETCH(QList<ToolCallRecord>, calls);
    QFETCH(QString, text);
    QCOMPARE(ToolCrumb::summary(calls), text);
}

void TestToolCrumbs::detail_data()
{
    QTest::addColumn<ToolCallRecord>("call");
    QTest::addColumn<QString>("line");
    // The two blank lines are skipped, "echo hi" is taken and "ls" is dropped. Two spaces part the
    // tool name from its value.
    QTest::newRow("shell, first non-empty line")
        << call("run_shell", QStringLiteral("{\"command\":\"\\n\\necho hi\\nls\"}")) << "run_shell  echo hi";
    const QString long120 = QString(120, QLatin1Char('x'));
    // Of 120 characters 96 are kept, and the ellipsis comes on top of them.
    QTest::newRow("shell, 120 characters") << call("run_shell", QStringLiteral("{\"command\":\"%1\"}").arg(long120))
                                           << "run_shell  " + QString(96, QLatin1Char('x')) + "…";
    // The boundary case: exactly 96 characters fit, so no ellipsis is added.
    QTest::newRow("shell, 96 characters") << call("run_shell", QStringLiteral("{\"command\":\"%1\"}").arg(QString(96, 'y')))
                                          << "run_shell  " + QString(96, QLatin1Char('y'));
    // A CR LF pair does not end the line, unlike the bare LF in the first row.
    QTest::newRow("shell, CR LF stays in the line")
        << call("run_shell", "{\"command\":\"a\\r\\nb\"}") << "run_shell  a\r\nb";
    QTest::newRow("shell, none") << call("run_shell") << "run_shell";
    // Each of these tools gets two rows: with a path the last part is shown, without one the name
    // stands alone with no trailing spaces.
    for (const char *name : {"read_file", "list_dir", "write_file", "str_replace", "session_watch"}) {
        QTest::newRow(name) << path(name, "x/y/z.md") << QStringLiteral("%1  z.md").arg(name);
        QTest::newRow(qPrintable(QStringLiteral("%1, none").arg(name))) << call(name) << QString::fromLatin1(name);
    }
    QTest::newRow("path cut off") << call("read_file", "{\"path\":\"x/y") << "read_file";
    // Only a JSON string counts as a value; 42 is not turned into text.
    QTest::newRow("path is a number") << call("read_file", "{\"path\": 42}") << "read_file";
    QTest::newRow("spawn") << call("spawn_lane", "{\"title\":\"A/B\"}") << "spawn_lane  A/B";
    QTest::newRow("thank, none") << call("thank_lane") << "thank_lane";
    QTest::newRow("search") << call("web_search", "{\"query\":\"qt\"}") << "web_search  qt";
    QTest::newRow("search, empty query") << call("web_search", "{\"query\":\"\"}") << "web_search";
    // This tool has no argument worth showing, so its path is ignored.
    QTest::newRow("other") << call("recall", "{\"path\":\"x\"}") << "recall";
}

void TestToolCrumbs::detailOutcomesAndStorage()
{
    ToolCallRecord write = path("write_file", "notes/secret.txt");
    write.outcome = ToolCallRecord::Outcome::denied;
    QCOMPARE(ToolCrumb::detail(write), QStringLiteral("write_file  secret.txt  · denied"));
    write.outcome = ToolCallRecord::Outcome::failed;
    write.failureReason = QStringLiteral("No project folder");
    QCOMPARE(ToolCrumb::detail(write), QStringLiteral("write_file  secret.txt  · failed: No project folder"));
    ToolCallRecord stopped = path("run_shell", "x");
    // Replaces the path JSON from the helper, because the detail of run_shell is taken from
    // "command".
    stopped.argumentsJSON = QStringLiteral("{\"command\":\"sleep 10\"}");
    stopped.outcome = ToolCallRecord::Outcome::stopped;
    QCOMPARE(ToolCrumb::detail(stopped), QStringLiteral("run_shell  sleep 10  · stopped"));
    QCOMPARE(ToolCallRecord::fromJson(stopped.toJson()), std::optional<ToolCallRecord>(stopped));

    // The outcome is kept with the call; a call stored without one ran.
    const std::optional<ToolCallRecord> back = ToolCallRecord::fromJson(write.toJson());
    // QVERIFY leaves the test when the optional is empty, so the dereference below is not reached
    // without a value.
    QVERIFY(back);
    QCOMPARE(*back, write);
    // The default outcome is left out of the stored JSON, which fits reading a record without one
    // as a call that ran.
    QVERIFY(!path("read_file", "a").toJson().contains(QStringLiteral("outcome")));
    QCOMPARE(ToolCallRecord::shortReason(QStringLiteral("\nREFUSED: no project folder is open.\nmore")),
             QStringLiteral("no project folder is open."));
}

void TestToolCrumbs::detail()
{
    // Within this function the fetched variable hides the call() helper.
    QFETCH(ToolCallRecord, call);
    QFETCH(QString, line);
    QCOMPARE(ToolCrumb::detail(call), line);
}

void TestToolCrumbs::arguments()
{
    const QStringList keys{QStringLiteral("path")};
    // Well-formed JSON is trimmed; the lenient scan keeps spaces.
    QCOMPARE(ToolCrumb::stringArg(call("read_file", "{\"path\":\"  a.txt \"}"), keys), QStringLiteral("a.txt"));
    // Only the closing brace is missing: the JSON step fails, but the value has its end quote, so
    // the lenient scan can return it.
    QCOMPARE(ToolCrumb::stringArg(call("read_file", "{\"path\":\"  a.txt \""), keys), QStringLiteral("  a.txt "));
    // JSON escapes are decoded by the JSON step only.
    QCOMPARE(ToolCrumb::stringArg(call("x", "{\"path\":\"a\\\"b\"}"), keys), QStringLiteral("a\"b"));
    // The scan stops at the first quote, even an escaped one, and leaves the backslash as the last
    // character.
    QCOMPARE(ToolCrumb::looseArg(QStringLiteral("{\"path\":\"a\\\"b\"}"), keys), QStringLiteral("a\\"));
    // A number, a blank JSON string and a missing key give nothing.
    QCOMPARE(ToolCrumb::stringArg(call("x", "{\"path\":7}"), keys), std::nullopt);
    // The two spaces themselves are expected here, not nullopt.
    QCOMPARE(ToolCrumb::stringArg(call("x", "{\"path\":\"  \"}"), keys), QStringLiteral("  "));
    QCOMPARE(ToolCrumb::stringArg(call("x", "{\"other\":\"a\"}"), keys), std::nullopt);
    // Keys are tried in order.
    QCOMPARE(ToolCrumb::looseArg(QStringLiteral("{\"b\":\"2\",\"a\":\"1\"}"), {QStringLiteral("a"), QStringLiteral("b")}),
             QStringLiteral("1"));
    // A key with an empty value is passed over and the next key is tried.
    QCOMPARE(ToolCrumb::looseArg(QStringLiteral("{\"a\":\"\",\"b\":\"2\"}"), {QStringLiteral("a"), QStringLiteral("b")}),
             QStringLiteral("2"));
}

void TestToolCrumbs::joinedAndShortPath()
{
    QCOMPARE(ToolCrumb::joined({}), QString());
    QCOMPARE(ToolCrumb::joined({"a"}), QStringLiteral("a"));
    QCOMPARE(ToolCrumb::joined({"a", "b", "a"}), QStringLiteral("a, b"));
    // Two names at most are written out; the other two are counted.
    QCOMPARE(ToolCrumb::joined({"a", "b", "c", "d"}), QStringLiteral("a, b +2"));
    QCOMPARE(ToolCrumb::shortPath(QStringLiteral("a file")), QStringLiteral("a file"));
    QCOMPARE(ToolCrumb::shortPath(QStringLiteral("a folder")), QStringLiteral("a folder"));
    QCOMPARE(ToolCrumb::shortPath(QStringLiteral("src/chat/")), QStringLiteral("chat"));
    // A lone slash has no last part to show, so it is returned as it is.
    QCOMPARE(ToolCrumb::shortPath(QStringLiteral("/")), QStringLiteral("/"));
    QCOMPARE(ToolCrumb::shortPath(QStringLiteral("x.txt")), QStringLiteral("x.txt"));
}

// Runs with a QCoreApplication only, so nothing here may create a widget.
QTEST_GUILESS_MAIN(TestToolCrumbs)
#include "tst_tool_crumbs.moc"
