/*
 * Checks where ProjectHarness looks for a project's board, script and skills, and the prompt text
 * built from what it finds. Table rows name the files to create and the expected result, both
 * relative to a temporary folder; the test bodies create the files, call the harness and compare.
 * The root is known only at run time, so it is joined or substituted into the expected values just
 * before the comparison. For a project inside the home folder that folder bounds the upward
 * search, so some rows move HOME into the tree, which must happen before the harness is called.
 */
#include "HarnessFixture.h"
#include "harness/ProjectHarness.h"
#include "support/TempHome.h"

#include <QTest>

using namespace HarnessFixture;

// Lets a table column hold std::optional<QString>, so that "no folder" and "empty path" can be two
// different cells.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// The three reasons are compared word for word, both in HarnessBoard::reason and inside the
// prompt. A change of wording in the harness has to be made here too.
const QString kNoBoard = QStringLiteral("No board yet. The first lane claim creates RELAY.md here.");
const QString kOwnBoard = QStringLiteral("This folder's board.");
const QString kParentBoard = QStringLiteral("Parent board. This folder does not get a second RELAY.md.");

// The rules part of the harness text, from the full stop that ends the skills line.
const QString kRules = QStringLiteral(
    ". Read the index or each description. Load only the skills this cut needs.\n"
    "- You may add a skill with record_skill when a lesson is repeatable. Pass why and the incident. Do not ask first. "
    "Do not overwrite a skill. If nothing repeatable was learned, write one line: No new skill, and why.\n"
    "- If this folder has Skills/, missing harness names are added there. A name already there is left alone. Do not "
    "write skills into another project's library.\n"
    "- At the start, and again before every report, read Skills/the-ship-is-yours/SKILL.md when it is there. End every "
    "report with Nobody asked, but: one thing that could hurt the people this work is for, and what you would do about "
    "it. If you looked and found nothing, write Nobody asked, but: I looked, nothing.\n"
    "- Client names, personal details, and private work stay in that client's own website repo, or in a private library "
    "that does not ship. Do not put them in the app that ships, a download, a changelog, a screenshot, or a skill a "
    "stranger can read. If a shipping file names a client, that is a leak. Take it out before the ship.\n"
    "        - You may retire a project skill with retire_skill when the advice is stale. It is moved to Skills/retired, "
    "not deleted. Do not retire design, verify, review, lane, pick, before-you-stop, or the-ship-is-yours.\n"
    "- Before compact, make that call and name it in .pellumbra/HANDOFF.md.\n"
    "- Do not write skills into another project's library. Do not create a second RELAY.md under a parent board.\n"
    "- RELAY.md is private. The app puts it in .gitignore by default. Do not remove that line. If it is already "
    "tracked, say so. Do not untrack it unless asked.");
} // namespace

// QtTest pairs each slot with the one of the same name plus _data: the data slot fills the table,
// then the body runs once for every row.
class TestHarnessBoard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void resolveBoard_data();
    void resolveBoard();
    void promptBlock_data();
    void promptBlock();
};

// Each row must stream its ten values in the order and with the types of the columns: three
// inputs, then seven expected results.
void TestHarnessBoard::resolveBoard_data()
{
    // In these entries a trailing slash makes a folder, "a -> b" makes a link named a, and
    // anything else is a plain file.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("home");    // relative to the temporary folder
    QTest::addColumn<QString>("project"); // as passed in
    // Expected, relative to the temporary folder ("" for none).
    QTest::addColumn<QString>("projectRoot");
    QTest::addColumn<QString>("relay");
    QTest::addColumn<bool>("parent");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("skills");
    QTest::addColumn<bool>("library");
    QTest::addColumn<QString>("reason");

    // The board path is filled in although no such file exists yet: it is where a first claim
    // would create one.
    QTest::newRow("no board") << QStringList{QStringLiteral("p/")} << QString() << QStringLiteral("p")
                              << QStringLiteral("p") << QStringLiteral("p/RELAY.md") << false << QString()
                              << QStringLiteral("p/Skills") << false << kNoBoard;
    // The script is reported for a project's own board as well. Whether a claim runs it is a
    // separate decision, tested with the claims.
    QTest::newRow("own board, its script recorded")
        << QStringList{QStringLiteral("p/RELAY.md"), QStringLiteral("p/Tools/scripts/relay-entry.mjs")} << QString()
        << QStringLiteral("p") << QStringLiteral("p") << QStringLiteral("p/RELAY.md") << false
        << QStringLiteral("p/Tools/scripts/relay-entry.mjs") << QStringLiteral("p/Skills") << false << kOwnBoard;
    // Only the board comes from the parent. The project root and its Skills folder stay with the
    // project.
    QTest::newRow("parent board") << QStringList{QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/p/")} << QString()
                                  << QStringLiteral("ws/p") << QStringLiteral("ws/p") << QStringLiteral("ws/RELAY.md")
                                  << true << QString() << QStringLiteral("ws/p/Skills") << false << kParentBoard;
    // The search passes ws/a, which has no board, and stops at ws. Script and library are then
    // taken from beside the board, not from the project.
    QTest::newRow("parent board with library and script")
        << QStringList{QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/Library/skills/"),
                       QStringLiteral("ws/Tools/scripts/relay-entry.mjs"), QStringLiteral("ws/a/p/")}
        << QString() << QStringLiteral("ws/a/p") << QStringLiteral("ws/a/p") << QStringLiteral("ws/RELAY.md") << true
        << QStringLiteral("ws/Tools/scripts/relay-entry.mjs") << QStringLiteral("ws/Library/skills") << true
        << kParentBoard;
    // Here Library/skills is a file, yet it still counts as the library, so its kind makes no
    // difference to the result.
    QTest::newRow("library that is a plain file")
        << QStringList{QStringLiteral("p/RELAY.md"), QStringLiteral("p/Library/skills")} << QString()
        << QStringLiteral("p") << QStringLiteral("p") << QStringLiteral("p/RELAY.md") << false << QString()
        << QStringLiteral("p/Library/skills") << true << kOwnBoard;
    // Both ws and ws/a have a board. Going up from ws/a/p, ws/a is reached first and ends the
    // search.
    QTest::newRow("nearest board wins")
        << QStringList{QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/a/RELAY.md"), QStringLiteral("ws/a/p/")}
        << QString() << QStringLiteral("ws/a/p") << QStringLiteral("ws/a/p") << QStringLiteral("ws/a/RELAY.md") << true
        << QString() << QStringLiteral("ws/a/p/Skills") << false << kParentBoard;
    // The home folder is itself still searched; the limit lies above it.
    QTest::newRow("board in the home folder itself")
        << QStringList{QStringLiteral("h/RELAY.md"), QStringLiteral("h/a/b/")} << QStringLiteral("h")
        << QStringLiteral("h/a/b") << QStringLiteral("h/a/b") << QStringLiteral("h/RELAY.md") << true << QString()
        << QStringLiteral("h/a/b/Skills") << false << kParentBoard;
    // The board in the temporary folder is one level above home h, so the answer is the same as if
    // there were no board at all.
    QTest::newRow("never above the home folder")
        << QStringList{QStringLiteral("RELAY.md"), QStringLiteral("h/a/")} << QStringLiteral("h") << QStringLiteral("h/a")
        << QStringLiteral("h/a") << QStringLiteral("h/a/RELAY.md") << false << QString() << QStringLiteral("h/a/Skills")
        << false << kNoBoard;
    // Home h is not on the way up from out/x/y, so it cannot stop the search, and the board two
    // levels up is found.
    QTest::newRow("outside the home folder the search goes on up")
        << QStringList{QStringLiteral("out/RELAY.md"), QStringLiteral("out/x/y/"), QStringLiteral("h/")}
        << QStringLiteral("h") << QStringLiteral("out/x/y") << QStringLiteral("out/x/y") << QStringLiteral("out/RELAY.md")
        << true << QString() << QStringLiteral("out/x/y/Skills") << false << kParentBoard;
    // The .. cancels q, so the project is ws/p. Both the reported root and the start of the search
    // must use the shortened path.
    QTest::newRow(". and .. components")
        << QStringList{QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/p/q/")} << QString()
        << QStringLiteral("ws/p/q/.././/./") << QStringLiteral("ws/p") << QStringLiteral("ws/RELAY.md") << true
        << QString() << QStringLiteral("ws/p/Skills") << false << kParentBoard;
    // If alias were resolved to ws/p, the search would go up to ws and report a parent board. With
    // the link's own path kept, the folder above is the temporary folder, which has none.
    QTest::newRow("reached through a link: the link's path is kept")
        << QStringList{QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/p/"), QStringLiteral("alias -> ws/p")}
        << QString() << QStringLiteral("alias") << QStringLiteral("alias") << QStringLiteral("alias/RELAY.md") << false
        << QString() << QStringLiteral("alias/Skills") << false << kNoBoard;
}

void TestHarnessBoard::resolveBoard()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, home);
    QFETCH(QString, project);
    // Made anew for every row, so a board from one row cannot be found by the search of another.
    TempHome temp;
    const QString root = temp.path();
    build(root, entries);
    // A home folder below the temporary folder, so that a board above it can
    // be put where the search must not look.
    if (!home.isEmpty())
        qputenv("HOME", join(root, home).toUtf8());

    const HarnessBoard board = ProjectHarness::resolve(join(root, project));
    const auto at = [&](const QString &relative) { return join(root, relative); };
    QFETCH(QString, projectRoot);
    QFETCH(QString, relay);
    QFETCH(bool, parent);
    QFETCH(QString, script);
    QFETCH(QString, skills);
    QFETCH(bool, library);
    QFETCH(QString, reason);
    QCOMPARE(board.projectRoot, at(projectRoot));
    QCOMPARE(board.relayURL, at(relay));
    // This has no column of its own because it follows from the board path: for ws/RELAY.md it is
    // the ws folder.
    QCOMPARE(board.relayRoot, QFileInfo(at(relay)).path());
    QCOMPARE(board.foundParentBoard, parent);
    // An empty cell means no script, which must come back as an empty optional and not as a path
    // to the root.
    QCOMPARE(board.crewScript, script.isEmpty() ? std::nullopt : std::optional<QString>(at(script)));
    QCOMPARE(board.skillsDir, at(skills));
    QCOMPARE(board.usesExistingLibrary, library);
    QCOMPARE(board.reason, reason);
}

// Except when no folder is open, an expected text is a heading, a board line with its reason, a
// skills line and then the fixed rules.
void TestHarnessBoard::promptBlock_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<std::optional<QString>>("project"); // relative; none for no folder
    QTest::addColumn<QString>("expected");               // "<root>" stands for the temporary folder

    // A missing path and an empty one must give the same sentence, without any board path or
    // rules.
    const QString noFolder = QStringLiteral("Harness: no project folder is open. Do not invent a board.");
    QTest::newRow("no path") << QStringList() << std::optional<QString>() << noFolder;
    QTest::newRow("empty path") << QStringList() << std::optional<QString>(QString()) << noFolder;
    // The skills line names Skills/ even before the folder exists, so this text differs from the
    // next row's only in the reason.
    QTest::newRow("no board, no Skills folder yet")
        << QStringList{QStringLiteral("p/")} << std::optional<QString>(QStringLiteral("p"))
        << QStringLiteral("Harness for this project:\n- Board: <root>/p/RELAY.md. ") + kNoBoard
               + QStringLiteral("\n- Skills: Skills/ (index: SKILLS.md)") + kRules;
    QTest::newRow("own board")
        << QStringList{QStringLiteral("p/RELAY.md")} << std::optional<QString>(QStringLiteral("p"))
        << QStringLiteral("Harness for this project:\n- Board: <root>/p/RELAY.md. ") + kOwnBoard
               + QStringLiteral("\n- Skills: Skills/ (index: SKILLS.md)") + kRules;
    // A shared library is given by its full path and without an index, since it lies outside the
    // project folder.
    QTest::newRow("parent board with its library")
        << QStringList{QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/Library/skills/"), QStringLiteral("ws/p/")}
        << std::optional<QString>(QStringLiteral("ws/p"))
        << QStringLiteral("Harness for this project:\n- Board: <root>/ws/RELAY.md. ") + kParentBoard
               + QStringLiteral("\n- Skills: <root>/ws/Library/skills") + kRules;
}

void TestHarnessBoard::promptBlock()
{
    QFETCH(QStringList, entries);
    QFETCH(std::optional<QString>, project);
    QFETCH(QString, expected);
    TempHome temp;
    build(temp.path(), entries);
    // Only a path with text is joined. The missing and the empty one must reach promptBlock
    // unchanged, or the first two rows would test an ordinary folder instead.
    const std::optional<QString> path = project && !project->isEmpty() ? join(temp.path(), *project) : project;
    QCOMPARE(ProjectHarness::promptBlock(path), expected.replace(QLatin1String("<root>"), temp.path()));
}

// No display is needed. The .moc include below is required because the Q_OBJECT class is declared
// in a .cpp file.
QTEST_GUILESS_MAIN(TestHarnessBoard)
#include "tst_harness_board.moc"
