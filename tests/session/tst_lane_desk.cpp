/*
 * Checks wording and parsing helpers by comparing their exact results with fixed expectations.
 * Apart from one plain test, each check is a pair: a data function fills a table of named rows,
 * and Qt Test then runs the matching function once per row, which fetches the columns and
 * compares. The helpers under test are called directly on LaneDeskPulse and AppViewModel, without
 * building a view model, so rows share no state and their order does not matter. Changing any
 * user-visible phrase, even its punctuation, means changing the row that holds it.
 */
#include "session/AppViewModel.h"
#include "session/LaneDesk.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// Lets QTest::addColumn and QFETCH carry a whole pulse as one table column.
Q_DECLARE_METATYPE(LaneDeskPulse)

// The words of the lane desk and the readers of loosely typed tool arguments.
class TestLaneDesk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the table by name, the test's own name plus "_data", so both halves of a pair
    // must be renamed together.
    void phrases_data();
    void phrases();
    void counts();
    void labels_data();
    void labels();

    void intArg_data();
    void intArg();
    void stringList_data();
    void stringList();
    void sessionWatchReason_data();
    void sessionWatchReason();
    void laneShowTitle_data();
    void laneShowTitle();
    void spreadsheetNames_data();
    void spreadsheetNames();
};

void TestLaneDesk::phrases_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("needs");
    QTest::addColumn<QString>("waiting");
    // No names still gives a full sentence with "A lane" as its subject. The verb is singular for
    // zero or one name and plural from two on.
    QTest::newRow("none") << QStringList() << "A lane needs you" << "Waiting on a lane";
    QTest::newRow("one") << QStringList{"Tindelmoor"} << "Tindelmoor needs you" << "Waiting on Tindelmoor";
    QTest::newRow("two") << QStringList{"Orbo", "Blur"} << "Orbo and Blur need you" << "Waiting on Orbo and Blur";
    // Only the first name is spelled out in a long list: five names give "A1" and 5 - 1 = 4 more.
    QTest::newRow("five") << QStringList{"A1", "B2", "C3", "D4", "E5"} << "A1 and 4 more need you"
                          << "Waiting on A1 and 4 more";
}

void TestLaneDesk::phrases()
{
    // QFETCH looks the column up by the variable's name and checks its type, so both must match
    // the addColumn call.
    QFETCH(QStringList, names);
    QFETCH(QString, needs);
    QFETCH(QString, waiting);
    QCOMPARE(LaneDeskPulse::needsPhrase(names), needs);
    QCOMPARE(LaneDeskPulse::waitingOn(names), waiting);
}

void TestLaneDesk::counts()
{
    // The caller passes the singular noun, and every number but 1 adds an "s", including 0. Large
    // numbers get no digit grouping.
    QCOMPARE(LaneDeskPulse::count(1, QStringLiteral("task")), QStringLiteral("1 task"));
    QCOMPARE(LaneDeskPulse::count(0, QStringLiteral("lane")), QStringLiteral("0 lanes"));
    QCOMPARE(LaneDeskPulse::count(12000, QStringLiteral("task")), QStringLiteral("12000 tasks"));
}

void TestLaneDesk::labels_data()
{
    QTest::addColumn<LaneDeskPulse>("pulse");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("sidebar");
    QTest::addColumn<QString>("help");

    // The help text adds its closing sentence even when nothing is running, and the sidebar stays
    // empty rather than saying "Ready".
    QTest::newRow("empty") << LaneDeskPulse() << "Ready" << ""
                           << "Ready. This chair is waiting on that work.";

    // With a detail set, help() starts from that detail instead of the stage label. The rows
    // without one fall back to the stage label plus a full stop.
    LaneDeskPulse one;
    one.running = 1;
    one.tasks = 2;
    one.waitingNames = {QStringLiteral("Tindelmoor")};
    one.detail = QStringLiteral("Tindelmoor is running. 2 tasks in flight.");
    QTest::newRow("one running, two tasks")
        << one << "Waiting on Tindelmoor, 2 tasks" << "Tindelmoor"
        << "Tindelmoor is running. 2 tasks in flight. This chair is waiting on that work.";

    // The sidebar has room for one name only as long as one lane is concerned; two lanes become a
    // count.
    LaneDeskPulse needs;
    needs.needsYou = 2;
    needs.needsNames = {QStringLiteral("Orbo"), QStringLiteral("Blur")};
    QTest::newRow("two need approval") << needs << "Orbo and Blur need you" << "2 lanes"
                                       << "Orbo and Blur need you. This chair is waiting on that work.";

    // Fixes the order of the parts: who is waited on, who needs the user, then the task count. The
    // sidebar adds both groups, 1 running + 1 needing = 2 lanes.
    LaneDeskPulse mixed;
    mixed.running = 1;
    mixed.needsYou = 1;
    mixed.tasks = 1;
    mixed.waitingNames = {QStringLiteral("Tindelmoor")};
    mixed.needsNames = {QStringLiteral("Orbo")};
    QTest::newRow("one waits, one needs you")
        << mixed << "Waiting on Tindelmoor, Orbo needs you, 1 task" << "2 lanes"
        << "Waiting on Tindelmoor, Orbo needs you, 1 task. This chair is waiting on that work.";

    // Queued lanes carry no names here, so the stage shows the count and the sidebar just the
    // state.
    LaneDeskPulse queued;
    queued.queued = 3;
    QTest::newRow("three queued") << queued << "3 lanes queued" << "queued"
                                  << "3 lanes queued. This chair is waiting on that work.";
}

void TestLaneDesk::labels()
{
    QFETCH(LaneDeskPulse, pulse);
    QFETCH(QString, stage);
    QFETCH(QString, sidebar);
    QFETCH(QString, help);
    QCOMPARE(pulse.stageLabel(), stage);
    QCOMPARE(pulse.sidebarLabel(), sidebar);
    QCOMPARE(pulse.help(), help);
}

void TestLaneDesk::intArg_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("expected");
    // Where present is false, the expected 0 is only a filler and is not compared.
    QTest::newRow("integer") << QJsonValue(3) << true << qint64(3);
    // This is 2^53 + 1, which a double cannot hold; reading it through a double would give
    // 9007199254740992.
    QTest::newRow("large integer") << QJsonValue(qint64(9007199254740993)) << true << qint64(9007199254740993);
    // Fractions are cut toward zero: 4.9 gives 4 and -4.9 gives -4, where rounding down would give
    // -5.
    QTest::newRow("double") << QJsonValue(4.9) << true << qint64(4);
    QTest::newRow("negative double") << QJsonValue(-4.9) << true << qint64(-4);
    QTest::newRow("whole double") << QJsonValue(3.0) << true << qint64(3);
    // Above the qint64 maximum of about 9.22e18, so the value counts as absent instead of being
    // clamped.
    QTest::newRow("too large") << QJsonValue(1e19) << false << qint64(0);
    // Text is trimmed and may carry a sign, but the rest must be a whole number that fits. The
    // text "4.5" is therefore refused although the number 4.9 is accepted.
    QTest::newRow("text with spaces") << QJsonValue(QStringLiteral("  42 \n")) << true << qint64(42);
    QTest::newRow("text with plus") << QJsonValue(QStringLiteral("+7")) << true << qint64(7);
    QTest::newRow("text with minus") << QJsonValue(QStringLiteral("-12")) << true << qint64(-12);
    QTest::newRow("decimal text") << QJsonValue(QStringLiteral("4.5")) << false << qint64(0);
    QTest::newRow("word") << QJsonValue(QStringLiteral("third")) << false << qint64(0);
    QTest::newRow("inner space") << QJsonValue(QStringLiteral("1 2")) << false << qint64(0);
    QTest::newRow("sign alone") << QJsonValue(QStringLiteral("-")) << false << qint64(0);
    QTest::newRow("empty text") << QJsonValue(QStringLiteral("")) << false << qint64(0);
    QTest::newRow("blank text") << QJsonValue(QStringLiteral("   ")) << false << qint64(0);
    QTest::newRow("overflowing text") << QJsonValue(QStringLiteral("99999999999999999999")) << false << qint64(0);
    // Undefined is what QJsonObject::value() returns for a missing key; a default-built QJsonValue
    // is null. Both must read as absent.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false << qint64(0);
    QTest::newRow("null") << QJsonValue() << false << qint64(0);
    QTest::newRow("boolean") << QJsonValue(true) << false << qint64(0);
    QTest::newRow("list") << QJsonValue(QJsonArray{3}) << false << qint64(0);
}

void TestLaneDesk::intArg()
{
    QFETCH(QJsonValue, value);
    QFETCH(bool, present);
    QFETCH(qint64, expected);
    const std::optional<qint64> read = AppViewModel::intArg(value);
    QCOMPARE(read.has_value(), present);
    // Dereferencing an empty optional is undefined behaviour. The comparison above has already
    // returned on a mismatch, so present guarantees a value here.
    if (present)
        QCOMPARE(*read, expected);
}

void TestLaneDesk::stringList_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("texts") << QJsonValue(QJsonArray{" docs/ ", "src/a.cpp"}) << QStringList{"docs/", "src/a.cpp"};
    // Entries that are not text are dropped, not converted, and so is text that is blank after
    // trimming: six entries leave "a" and "b".
    QTest::newRow("mixed") << QJsonValue(QJsonArray{"a", 3, true, QJsonObject(), "b", " "}) << QStringList{"a", "b"};
    // A single text is split at line breaks, including U+2028 and the vertical tab. The literal is
    // written in two pieces because "\x0be" would be read as one longer hex escape.
    QTest::newRow("lines") << QJsonValue(QStringLiteral("a\n\n  b  \r\nc\u2028d\x0b" "e")) << QStringList{"a", "b", "c", "d", "e"};
    // A comma can be part of a path, so it does not separate entries.
    QTest::newRow("commas stay") << QJsonValue(QStringLiteral("docs/, src/")) << QStringList{"docs/, src/"};
    QTest::newRow("duplicates stay") << QJsonValue(QJsonArray{"a", "a"}) << QStringList{"a", "a"};
    QTest::newRow("empty list") << QJsonValue(QJsonArray()) << QStringList();
    QTest::newRow("number") << QJsonValue(5) << QStringList();
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QStringList();
}

void TestLaneDesk::stringList()
{
    QFETCH(QJsonValue, value);
    QFETCH(QStringList, expected);
    QCOMPARE(AppViewModel::stringList(value), expected);
}

void TestLaneDesk::sessionWatchReason_data()
{
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("reason");
    QTest::newRow("complete") << R"({"path":"a.log","reason":"waiting for the build"})" << "waiting for the build";
    // A preview that is whole JSON has its escapes translated: the raw string holds a backslash
    // and an "n", the expected text a real newline.
    QTest::newRow("complete with escapes") << R"({"reason":"line\none"})" << "line\none";
    QTest::newRow("number") << R"({"reason": 5})" << "";
    // A preview may be cut off anywhere. The value then runs to the end of the text, and spaces
    // around the colon are tolerated.
    QTest::newRow("cut inside") << R"({"path":"a.log","reason" : "waiting for th)" << "waiting for th";
    // The escaped quotes must not end the value, even though the cut JSON after it cannot be
    // parsed.
    QTest::newRow("escaped quote") << R"({"reason":"say \"hi\" now", "path": )" << R"(say "hi" now)";
    // In a cut preview the backslash is dropped and the next character kept as it is, so "a\nb"
    // gives "anb".
    QTest::newRow("escape not translated") << R"({"reason":"a\nb)" << "anb";
    // A backslash with nothing after it escapes nothing and is kept.
    QTest::newRow("trailing backslash") << R"({"reason":"ab\)" << "ab\\";
    QTest::newRow("no key") << R"({"path":"a.log")" << "";
    QTest::newRow("cut after key") << R"({"reason":)" << "";
    QTest::newRow("no quote after key") << R"({"reason": [)" << "";
    QTest::newRow("empty") << "" << "";
}

void TestLaneDesk::sessionWatchReason()
{
    QFETCH(QString, preview);
    QFETCH(QString, reason);
    QCOMPARE(AppViewModel::sessionWatchReason(preview), reason);
}

void TestLaneDesk::laneShowTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("lane prefix") << "  Lane Rockets  " << "Rockets";
    QTest::newRow("spaced prefix") << "  Lane   Tindelmoor " << "Tindelmoor";
    QTest::newRow("upper case") << "LANE  A" << "A";
    // The prefix goes only when whitespace and a name follow it; otherwise "Lanes" would become
    // "s" and "Lane" would become empty.
    QTest::newRow("no space") << "Lanes" << "Lanes";
    QTest::newRow("the word alone") << "Lane" << "Lane";
    QTest::newRow("long") << QString(100, QLatin1Char('x')) << QString(80, QLatin1Char('x'));
    // Each accented letter is two code units, an "e" and a combining accent. The limit counts 80
    // visible characters, 160 units here; cutting at 80 units would leave only 40 letters.
    QTest::newRow("long accented") << QString(90, QChar(0x00E9)).replace(QChar(0x00E9), QStringLiteral("e\u0301"))
                                   << QString(80, QChar(0x00E9)).replace(QChar(0x00E9), QStringLiteral("e\u0301"));
}

void TestLaneDesk::laneShowTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    QCOMPARE(AppViewModel::laneShowTitle(title), shown);
}

void TestLaneDesk::spreadsheetNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("spreadsheet");
    // One or two letters count as a column name in either case, with or without a space between
    // them, which also catches the real word "Ox". Digits alone count at any length, and blank
    // names are rejected the same way.
    QTest::newRow("A") << "A" << true;
    QTest::newRow("AA") << "AA" << true;
    QTest::newRow("BD") << "BD" << true;
    QTest::newRow("A B") << "A B" << true;
    QTest::newRow("Ox") << "Ox" << true;
    QTest::newRow("12") << "12" << true;
    QTest::newRow("long number") << "123456" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blank") << "  \n" << true;
    // A letter mixed with a digit is a usable name, as are the four-letter names below.
    QTest::newRow("A1") << "A1" << false;
    QTest::newRow("ABCD") << "ABCD" << false;
    QTest::newRow("Orbo") << "Orbo" << false;
    QTest::newRow("Lane") << "Lane" << false;
    QTest::newRow("Blur") << "Blur" << false;
    QTest::newRow("U2") << "U2" << false;
}

void TestLaneDesk::spreadsheetNames()
{
    QFETCH(QString, name);
    QFETCH(bool, spreadsheet);
    QCOMPARE(AppViewModel::isSpreadsheetLaneName(name), spreadsheet);
}

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLaneDesk)
#include "tst_lane_desk.moc"
