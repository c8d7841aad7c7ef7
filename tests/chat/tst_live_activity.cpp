/*
 * Checks the texts LiveActivity shows while an agent works: the phrase built from a tool name and
 * its raw argument text, the label of an activity, the chip text that can carry a name, and the
 * pick of what to show from a base state, an optional phrase and the streamed text. Apart from
 * chipLabel, a slot runs once per row of its _data partner and fetches the columns by the names
 * and types declared there, so both must change together. The slots share no state. The expected
 * wording is written out in full, so new wording in the class has to be entered here too.
 */
#include "model/LiveActivity.h"

#include <QTest>

using Kind = LiveActivity::Kind;

class TestLiveActivity : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void workPhrase_data();
    void workPhrase();
    void label_data();
    void label();
    void chipLabel();
    void shownActivity_data();
    void shownActivity();
};

namespace {
QString repeated(const QString &piece, int count)
{
    return piece.repeated(count);
}
} // namespace

// The arguments reach workPhrase() as raw text, not as a parsed object. An empty string stands for
// a call without a value, which falls back to a general noun such as "a file".
void TestLiveActivity::workPhrase_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("phrase");

    // Every row of the table, with a value and without.
    QTest::newRow("read") << "read_file" << R"({"path":"docs/guide/intro.md"})" << "Reading intro.md";
    QTest::newRow("read, none") << "read_file" << "" << "Reading a file";
    // The slash at the end has to go before the last part is taken, or the name would be empty:
    // "src/chat/" gives "chat".
    QTest::newRow("list") << "list_dir" << R"({"path":"src/chat/"})" << "Looking in chat";
    QTest::newRow("list, none") << "list_dir" << "" << "Looking in a folder";
    // The root has no last part, so the slash itself is the name.
    QTest::newRow("list, root") << "list_dir" << R"({"path":"/"})" << "Looking in /";
    QTest::newRow("write") << "write_file" << R"({"path":"a/b.txt","content":"x"})" << "Editing b.txt";
    QTest::newRow("replace, none") << "str_replace" << "" << "Editing a file";
    QTest::newRow("shell") << "run_shell" << R"({"command":"make -j8"})" << "Running make -j8";
    QTest::newRow("shell, none") << "run_shell" << "" << "Running a command";
    QTest::newRow("search") << "web_search" << R"({"query":"qt grapheme"})" << "Searching qt grapheme";
    // An object without the key reads like no arguments.
    QTest::newRow("search, none") << "web_search" << "{}" << "Searching the web";
    QTest::newRow("spawn") << "spawn_lane" << R"({"title":"Docs"})" << "Starting Docs";
    // A title is cut at its last slash as a path is.
    QTest::newRow("spawn, slash") << "spawn_lane" << R"({"title":"UI/Sidebar"})" << "Starting Sidebar";
    QTest::newRow("spawn, none") << "spawn_lane" << "" << "Starting a lane";
    QTest::newRow("thank") << "thank_lane" << R"({"title":"Docs"})" << "Thanking Docs";
    QTest::newRow("thank, none") << "thank_lane" << "" << "Thanking a lane";
    QTest::newRow("recall") << "recall" << "" << "Opening memories";
    // The tool name doubles as the row name, so a failure tells which of the four broke.
    for (const char *name : {"note_work", "note_highlight", "order_card", "carve"})
        QTest::newRow(name) << name << "" << "Updating memories";
    QTest::newRow("lane_status") << "lane_status" << "" << "Checking lanes";
    QTest::newRow("record_skill") << "record_skill" << "" << "Updating a skill";
    QTest::newRow("retire_skill") << "retire_skill" << "" << "Updating a skill";
    // The path is ignored here; the phrase has no place for a value.
    QTest::newRow("session_watch") << "session_watch" << R"({"path":"x"})" << "Standing by";
    // A name outside the table becomes its own phrase: underscores turn into spaces and the first
    // letter is raised.
    QTest::newRow("other") << "code_execution" << "" << "Code execution";
    // Names match by exact case, so this one misses the "read_file" row, and its inner capital
    // stays.
    QTest::newRow("other, case differs") << "Read_File" << "" << "Read File";
    // Raising "ß" gives two letters, so the first letter needs a string conversion; one character
    // for one would leave it as it is.
    QTest::newRow("other, full upper-casing") << "ßtep" << "" << "SStep";
    QTest::newRow("empty name") << "" << "" << "Working";

    // Lengths in user-perceived characters.
    const QString name42 = repeated(QStringLiteral("é"), 42);
    // The limit is 42 characters; from 43 on, 40 are kept and the ellipsis follows. A cut counted
    // in code units could part a letter from its accent.
    const QString name43 = repeated(QStringLiteral("e\u0301"), 43); // decomposed: two units a character
    // The length counts after the folder is dropped: "d/" and 42 characters are 44, yet nothing is
    // cut.
    QTest::newRow("42 characters whole") << "read_file" << QStringLiteral(R"({"path":"d/%1"})").arg(name42)
                                         << QStringLiteral("Reading ") + name42;
    QTest::newRow("43 characters cut") << "read_file" << QStringLiteral(R"({"path":"d/%1"})").arg(name43)
                                       << QStringLiteral("Reading ") + repeated(QStringLiteral("e\u0301"), 40) + "…";
    const QString command36 = repeated(QStringLiteral("a"), 36);
    // Each thumb is a surrogate pair, so 37 of them are 74 code units. Commands and queries have a
    // tighter limit: 36 stay whole, longer ones keep 34.
    const QString command37 = repeated(QStringLiteral("👍"), 37);
    QTest::newRow("command 36 whole") << "run_shell" << QStringLiteral(R"({"command":"%1"})").arg(command36)
                                      << QStringLiteral("Running ") + command36;
    QTest::newRow("command 37 cut") << "run_shell" << QStringLiteral(R"({"command":"%1"})").arg(command37)
                                    << QStringLiteral("Running ") + repeated(QStringLiteral("👍"), 34) + "…";
    QTest::newRow("query 37 cut") << "web_search" << QStringLiteral(R"({"query":"%1"})").arg(repeated("q", 37))
                                  << QStringLiteral("Searching ") + repeated("q", 34) + "…";
    // In the raw literal the backslash and the "n" are two characters. The scan decodes no
    // escapes, so both show.
    QTest::newRow("escaped line break stays")
        << "run_shell" << R"({"command":"cd src\nmake"})" << R"(Running cd src\nmake)";
    // Here the line feed is a real one, and the phrase ends before it.
    QTest::newRow("real line break ends the line") << "run_shell" << "{\"command\":\"cd src\nmake\"}"
                                                   << "Running cd src";
    // The pair passes whole; a plain search for a line feed would have cut the phrase after "a".
    QTest::newRow("CR LF is no line end") << "run_shell" << "{\"command\":\"a\r\nb\"}" << "Running a\r\nb";

    // The lenient scan.
    QTest::newRow("number") << "read_file" << R"({"path": 12})" << "Reading a file";
    QTest::newRow("null") << "read_file" << R"({"path": null})" << "Reading a file";
    // Trimming leaves nothing, which counts as no value.
    QTest::newRow("only spaces") << "read_file" << R"({"path":"   "})" << "Reading a file";
    // Without its closing quote the value may be half a name, so "ma" is not shown.
    QTest::newRow("no closing quote") << "read_file" << R"({"path":"src/ma)" << "Reading a file";
    QTest::newRow("spaces and line break skipped") << "read_file" << "{\"path\" \n :\n\t \"x/y.txt\"}"
                                                   << "Reading y.txt";
    QTest::newRow("value trimmed") << "read_file" << R"({"path":"  y.txt  "})" << "Reading y.txt";
    // The value ends at the first quote character, escaped or not, and keeps the backslash before
    // it.
    QTest::newRow("escaped quote ends the value") << "spawn_lane" << R"({"title":"say \"hi\""})" << R"(Starting say \)";
    // The first "path" holds a number, and the scan does not go on to the nested one.
    QTest::newRow("first occurrence only") << "read_file" << R"({"path":1,"x":{"path":"b.txt"}})" << "Reading a file";
    QTest::newRow("key is case-sensitive") << "read_file" << R"({"Path":"b.txt"})" << "Reading a file";
}

void TestLiveActivity::workPhrase()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(QString, phrase);
    QCOMPARE(LiveActivity::workPhrase(name, arguments), phrase);
}

// LiveActivity is a column type itself, so it must stay usable as a Qt meta type:
// default-constructible and copyable.
void TestLiveActivity::label_data()
{
    QTest::addColumn<LiveActivity>("activity");
    QTest::addColumn<QString>("label");
    QTest::newRow("thinking") << LiveActivity{Kind::thinking, {}} << "Thinking…";
    QTest::newRow("writing") << LiveActivity{Kind::writing, {}} << "Replying";
    QTest::newRow("waiting on model") << LiveActivity{Kind::waitingOnModel, {}} << "Agent working";
    QTest::newRow("approval") << LiveActivity{Kind::waitingApproval, {}} << "Waiting for approval…";
    QTest::newRow("compacting") << LiveActivity{Kind::compacting, {}} << "Compacting… one moment";
    // A reason of white space alone is trimmed to nothing and brings no separator dot.
    QTest::newRow("standing by, blank") << LiveActivity::standingBy(" \n ") << "Standing by…";
    const QString reason42 = QString(42, QLatin1Char('r'));
    // Trimming comes before counting: 44 characters go in, 42 remain, and they fit.
    QTest::newRow("standing by, 42") << LiveActivity::standingBy(" " + reason42 + "\n")
                                     << QStringLiteral("Standing by · ") + reason42;
    QTest::newRow("standing by, 43") << LiveActivity::standingBy(repeated("ü", 43))
                                     << QStringLiteral("Standing by · ") + repeated("ü", 40) + "…";
    QTest::newRow("watch") << LiveActivity::working("session_watch") << "Standing by";
    // The match is on the beginning of the text, so what follows the tool name does not matter.
    QTest::newRow("watch and more") << LiveActivity::working("session_watch_x") << "Standing by";
    // working() takes a ready phrase or a bare tool name. The phrase passes unchanged; the name
    // reads as workPhrase() gives it without arguments.
    QTest::newRow("ready phrase") << LiveActivity::working("Reading main.cpp") << "Reading main.cpp";
    QTest::newRow("bare name") << LiveActivity::working("read_file") << "Reading a file";
    QTest::newRow("bare other") << LiveActivity::working("code_execution") << "Code execution";
}

void TestLiveActivity::label()
{
    QFETCH(LiveActivity, activity);
    QFETCH(QString, label);
    QCOMPARE(activity.label(), label);
}

// The name goes only into the generic waiting text, trimmed first. A blank or absent name falls
// back to the label, and a working activity keeps its own phrase.
void TestLiveActivity::chipLabel()
{
    const LiveActivity waiting{Kind::waitingOnModel, {}};
    QCOMPARE(waiting.chipLabel(QStringLiteral("  Ada ")), QStringLiteral("Ada is working"));
    QCOMPARE(waiting.chipLabel(QStringLiteral(" \n")), QStringLiteral("Agent working"));
    QCOMPARE(waiting.chipLabel(std::nullopt), QStringLiteral("Agent working"));
    QCOMPARE(LiveActivity::working("read_file").chipLabel(QStringLiteral("Ada")), QStringLiteral("Reading a file"));
}

// The rows fix an order of precedence: approval, compacting and standing by hold against
// everything; then a phrase wins; then streamed text turns thinking or waiting into writing;
// otherwise the base stays.
void TestLiveActivity::shownActivity_data()
{
    QTest::addColumn<LiveActivity>("base");
    QTest::addColumn<std::optional<QString>>("phrase");
    QTest::addColumn<QString>("streamed");
    QTest::addColumn<LiveActivity>("shown");
    using P = std::optional<QString>;
    const LiveActivity thinking{Kind::thinking, {}};
    const LiveActivity waiting{Kind::waitingOnModel, {}};
    const LiveActivity approval{Kind::waitingApproval, {}};
    const LiveActivity writing{Kind::writing, {}};
    QTest::newRow("approval beats phrase and text") << approval << P("Reading a") << "Hi" << approval;
    QTest::newRow("compacting stays") << LiveActivity{Kind::compacting, {}} << P("x y") << "" << LiveActivity{Kind::compacting, {}};
    QTest::newRow("standing by stays") << LiveActivity::standingBy("build") << P("x y") << "" << LiveActivity::standingBy("build");
    QTest::newRow("phrase over thinking") << thinking << P("Reading a.txt") << "Hi" << LiveActivity::working("Reading a.txt");
    // An optional that holds an empty string is not the same as P(): it has a value, so it
    // replaces the base.
    QTest::newRow("empty phrase still counts") << waiting << P(QString()) << "" << LiveActivity::working(QString());
    QTest::newRow("text turns thinking into writing") << thinking << P() << "Hel" << writing;
    QTest::newRow("text turns waiting into writing") << waiting << P() << "Hel" << writing;
    // White space alone is no reply yet, so the state must not change to writing.
    QTest::newRow("only white space streamed") << waiting << P() << " \n" << waiting;
    QTest::newRow("writing base stays") << writing << P() << "" << writing;
}

void TestLiveActivity::shownActivity()
{
    QFETCH(LiveActivity, base);
    QFETCH(std::optional<QString>, phrase);
    QFETCH(QString, streamed);
    QFETCH(LiveActivity, shown);
    QCOMPARE(LiveActivity::shown(base, phrase, streamed), shown);
}

// The guiless main sets up a core application only, so the tests need no display. The moc include
// must stay because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLiveActivity)
#include "tst_live_activity.moc"
