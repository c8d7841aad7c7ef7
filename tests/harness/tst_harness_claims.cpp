/*
 * Runs ProjectHarness::claim and claimAsync on real files and checks the reply, the board text and
 * what is left on disk. An accepted claim goes one of two ways: the harness inserts a block into
 * RELAY.md itself, or, for a parent board with a script beside it, hands the claim to that script.
 * The test scripts save their arguments, environment and body text to seen.json, which the test
 * reads afterwards; running them needs Node.js. Times are replaced by a fixed mark before boards
 * are compared. Each test gets its own temporary home from init, dropped again in cleanup.
 */
#include "HarnessFixture.h"
#include "harness/ProjectHarness.h"
#include "support/TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace HarnessFixture;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// New blocks go directly after the first occurrence of this text, which keeps the newest claim on
// top.
const QString kMarker = QStringLiteral("<!-- new entries go below this line -->");

// A claim block as it is inserted, with "<stamp>" for the time.
QString block(const QString &who, const QStringList &paths)
{
    // Every path gets its own line in backquotes. With no paths the joined text is empty, and the
    // block keeps "Holding:" followed by blank lines.
    QStringList quoted;
    for (const QString &path : paths)
        quoted.append(QLatin1Char('`') + path + QLatin1Char('`'));
    // The name stands twice, as the author before the arrow and as the title after it. The block
    // begins with a line feed so that it can be inserted right behind the marker.
    return QStringLiteral("\n## <stamp> \u00B7 ") + who + QStringLiteral(" \u2192 all watches: ") + who
           + QStringLiteral("\n\nStatus: \U0001F535 open\n\nHolding:\n") + quoted.join(QLatin1Char('\n'))
           + QStringLiteral("\n\n---\n");
}

// Takes a copy because replace() changes the string in place.
QString unstamped(QString text)
{
    // Matches minutes without seconds, so "2024-05-01 09:30" becomes "<stamp>" and a test does not
    // depend on when it runs.
    static const QRegularExpression stamp(QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}"));
    return text.replace(stamp, QStringLiteral("<stamp>"));
}

// A board script that records what it was given into seen.json beside the
// board, says `say` on its error output and exits with `status`.
QByteArray script(int status, const QString &say = QString(), const QString &print = QString())
{
    // The texts become JavaScript string literals by way of JSON: a compact array such as ["see
    // log\n"] loses its first and last character, which leaves the quoted and escaped string. The
    // first arg() call fills %1 with print and %2 with say in one pass, then status takes %3. An
    // unreadable marker file is recorded as null, which the tests use to tell "no marker" from a
    // name. Setting process.exitCode, rather than calling exit, lets the output be written out
    // first.
    return QStringLiteral(R"(import fs from 'node:fs';
const args = process.argv.slice(2);
const bodyFile = args[args.indexOf('--body-file') + 1];
let marker = null;
try { marker = fs.readFileSync('.git/crew-session', 'utf8'); } catch {}
fs.writeFileSync('seen.json', JSON.stringify({
  args, session: process.env.CREW_SESSION ?? null, cwd: process.cwd(), marker,
  body: fs.readFileSync(bodyFile, 'utf8'), bodyFile }));
process.stdout.write(%1);
process.stderr.write(%2);
process.exitCode = %3;
)")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{print}).toJson(QJsonDocument::Compact)).mid(1).chopped(1),
             QString::fromUtf8(QJsonDocument(QJsonArray{say}).toJson(QJsonDocument::Compact)).mid(1).chopped(1))
        .arg(status)
        .toUtf8();
}

} // namespace

// The slots share nothing but m_home, which is replaced around every test and every table row, so
// they can run in any order.
class TestHarnessClaims : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void firstClaimCreatesTheBoard();
    void claimOnExistingBoard_data();
    void claimOnExistingBoard();
    void ownBoardNeverRunsItsScript();
    void parentBoardWithoutScript();
    void parentBoardScript_data();
    void parentBoardScript();
    void scriptRefusals_data();
    void scriptRefusals();
    void linkedBoardIsRefused();

private:
    // Usable only between init and cleanup, since it reads m_home.
    QString path(const QString &relative = QString()) const { return join(m_home->path(), relative); }

    std::unique_ptr<TempHome> m_home;
};

void TestHarnessClaims::init()
{
    // QtTest calls this before every row as well, so boards and scripts of one row are not seen by
    // the next.
    m_home = std::make_unique<TempHome>();
}

void TestHarnessClaims::cleanup()
{
    // Runs after a failed test too, so an early return from a QVERIFY needs no tidying up of its
    // own.
    m_home.reset();
}

// Starts from an empty folder: the first claim must create the board from the built-in template,
// add the block and seed the other harness files. A second claim must then treat the board as an
// existing one.
void TestHarnessClaims::firstClaimCreatesTheBoard()
{
    const QString p = path(QStringLiteral("p"));
    QVERIFY(QDir().mkpath(p));
    const QString board = join(p, QStringLiteral("RELAY.md"));
    QCOMPARE(ProjectHarness::claim(p, QStringLiteral("Ada"), {QStringLiteral("src/a.c"), QStringLiteral("docs/")}),
             QStringLiteral("Created the board. Claimed on ") + board
                 + QStringLiteral(". Not a git commit. The project file is the board."));
    QString expected = readText(QStringLiteral(":/Harness/RELAY.md"));
    // Without the marker indexOf would return -1 and the block below would be inserted at a
    // meaningless place.
    QVERIFY(expected.contains(kMarker));
    // The insertion point is the end of the marker text, before its line feed. That line feed
    // therefore ends up behind the block and leaves a blank line there.
    expected.insert(expected.indexOf(kMarker) + kMarker.size(),
                    block(QStringLiteral("Ada"), {QStringLiteral("src/a.c"), QStringLiteral("docs/")}));
    QCOMPARE(unstamped(readText(board)), expected);
    // The harness was seeded around the new board.
    QVERIFY(QFileInfo::exists(join(p, QStringLiteral("AGENTS.md"))));
    QVERIFY(QFileInfo::exists(join(p, QStringLiteral("Skills/lane/SKILL.md"))));
    // The line feeds on both sides make sure that RELAY.md is a whole line and not part of another
    // one.
    QVERIFY(readText(join(p, QStringLiteral(".gitignore"))).contains(QStringLiteral("\nRELAY.md\n")));

    // The next claim goes on top, without the prefix.
    QCOMPARE(QCoro::waitFor(ProjectHarness::claimAsync(p, QStringLiteral("Bo"), {QStringLiteral("x")})),
             QStringLiteral("Claimed on ") + board + QStringLiteral(". Not a git commit. The project file is the board."));
    // Inserted at the same point as the first block, which pushes Ada's claim down below Bo's.
    expected.insert(expected.indexOf(kMarker) + kMarker.size(), block(QStringLiteral("Bo"), {QStringLiteral("x")}));
    QCOMPARE(unstamped(readText(board)), expected);
}

void TestHarnessClaims::claimOnExistingBoard_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("after");
    const QStringList one{QStringLiteral("a")};
    // The block ends in a line feed and the marker's own one follows it, so a blank line separates
    // the new claim from "old entry".
    QTest::newRow("below the marker")
        << QStringLiteral("# Board\n") + kMarker + QStringLiteral("\nold entry\n") << one
        << QStringLiteral("# Board\n") + kMarker + block(QStringLiteral("Ada"), one) + QStringLiteral("\nold entry\n");
    // The second marker stays where it was and gets no block.
    QTest::newRow("only the first marker")
        << kMarker + QStringLiteral("\n") + kMarker << one
        << kMarker + block(QStringLiteral("Ada"), one) + QStringLiteral("\n") + kMarker;
    // The block goes before the old text with one more line feed between them. As the block starts
    // with a line feed, the file then begins with a blank line.
    QTest::newRow("no marker: at the very top")
        << QStringLiteral("# Board\nnotes") << one << block(QStringLiteral("Ada"), one) + QStringLiteral("\n# Board\nnotes");
    // Written out in full instead of through block(), so the exact layout is also pinned
    // independently of that helper.
    QTest::newRow("no paths") << kMarker << QStringList()
                              << kMarker + QStringLiteral("\n## <stamp> \u00B7 Ada \u2192 all watches: Ada\n\nStatus: "
                                                          "\U0001F535 open\n\nHolding:\n\n\n---\n");
}

// The reply must lack the "Created the board." prefix, because the file is there before the claim.
void TestHarnessClaims::claimOnExistingBoard()
{
    QFETCH(QString, before);
    QFETCH(QStringList, paths);
    QFETCH(QString, after);
    const QString board = path(QStringLiteral("p/RELAY.md"));
    writeFile(board, before.toUtf8());
    QCOMPARE(ProjectHarness::claim(path(QStringLiteral("p")), QStringLiteral("Ada"), paths),
             QStringLiteral("Claimed on ") + board + QStringLiteral(". Not a git commit. The project file is the board."));
    QCOMPARE(unstamped(readText(board)), after);
}

// Script and .git folder are both in place, as in the parent board test below. The only difference
// is that the board belongs to the project, and that alone must keep the script from running.
void TestHarnessClaims::ownBoardNeverRunsItsScript()
{
    writeFile(path(QStringLiteral("p/RELAY.md")), kMarker.toUtf8());
    writeFile(path(QStringLiteral("p/Tools/scripts/relay-entry.mjs")), script(0));
    QVERIFY(QDir().mkpath(path(QStringLiteral("p/.git"))));
    const QString reply = ProjectHarness::claim(path(QStringLiteral("p")), QStringLiteral("Ada"), {QStringLiteral("a")});
    QVERIFY2(reply.startsWith(QLatin1String("Claimed on ")), qPrintable(reply));
    // The test script writes this file when it runs, so its absence shows that the script was not
    // started.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("p/seen.json"))));
    QCOMPARE(unstamped(readText(path(QStringLiteral("p/RELAY.md")))), kMarker + block(QStringLiteral("Ada"), {QStringLiteral("a")}));
}

void TestHarnessClaims::parentBoardWithoutScript()
{
    // With no script beside the parent board, the harness writes the block into the parent's file
    // itself.
    writeFile(path(QStringLiteral("ws/RELAY.md")), kMarker.toUtf8());
    QVERIFY(QDir().mkpath(path(QStringLiteral("ws/p"))));
    QCOMPARE(ProjectHarness::claim(path(QStringLiteral("ws/p")), QStringLiteral("Ada"), {QStringLiteral("a")}),
             QStringLiteral("Claimed on ") + path(QStringLiteral("ws/RELAY.md"))
                 + QStringLiteral(". Not a git commit. The project file is the board."));
    QCOMPARE(unstamped(readText(path(QStringLiteral("ws/RELAY.md")))), kMarker + block(QStringLiteral("Ada"), {QStringLiteral("a")}));
    // The project gets no board and no seeding of its own.
    QCOMPARE(QDir(path(QStringLiteral("ws/p"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

// Two rows cover both starting states of the marker file and both ways of calling, one of each per
// row.
void TestHarnessClaims::parentBoardScript_data()
{
    QTest::addColumn<std::optional<QString>>("marker"); // ".git/crew-session" before the claim
    QTest::addColumn<bool>("async");
    // The trailing line feed matters: the old content has to come back exactly, not trimmed.
    QTest::newRow("marker restored, blocking") << std::optional<QString>(QStringLiteral("old name\n")) << false;
    QTest::newRow("marker removed, suspended") << std::optional<QString>() << true;
}

void TestHarnessClaims::parentBoardScript()
{
    QFETCH(std::optional<QString>, marker);
    QFETCH(bool, async);
    const QString ws = path(QStringLiteral("ws"));
    writeFile(join(ws, QStringLiteral("RELAY.md")), kMarker.toUtf8());
    writeFile(join(ws, QStringLiteral("Tools/scripts/relay-entry.mjs")), script(0));
    // An empty folder is enough here. The marker file is written into it, and no real repository
    // is needed.
    QVERIFY(QDir().mkpath(join(ws, QStringLiteral(".git"))));
    if (marker)
        writeFile(join(ws, QStringLiteral(".git/crew-session")), marker->toUtf8());
    QVERIFY(QDir().mkpath(join(ws, QStringLiteral("p"))));

    const QString project = join(ws, QStringLiteral("p"));
    const QString who = QStringLiteral("Ada Lane");
    const QStringList paths{QStringLiteral("src/a.c"), QStringLiteral("docs/")};
    const QString reply = async ? QCoro::waitFor(ProjectHarness::claimAsync(project, who, paths))
                                : ProjectHarness::claim(project, who, paths);
    QCOMPARE(reply, QStringLiteral("Claimed on the existing board at ") + ws + QStringLiteral("/RELAY.md."));

    // The script writes to its working directory, so finding the file in ws already shows that it
    // was started beside the board and not in the project.
    const QJsonObject seen = QJsonDocument::fromJson(read(join(ws, QStringLiteral("seen.json")))).object();
    QVERIFY(!seen.isEmpty());
    const QString bodyFile = seen.value(QStringLiteral("bodyFile")).toString();
    // The body file must lie directly in the temporary folder under a name with an upper-case UUID
    // without braces, so two claims do not share a file.
    QVERIFY2(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(QDir::tempPath())
                                + QStringLiteral("/plm-claim-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.md$"))
                 .match(bodyFile)
                 .hasMatch(),
             qPrintable(bodyFile));
    // The order is compared too. The name "Ada Lane" contains a blank and must still arrive as a
    // single argument each time.
    QCOMPARE(seen.value(QStringLiteral("args")).toVariant().toStringList(),
             (QStringList{QStringLiteral("claim"), QStringLiteral("--who"), who, QStringLiteral("--to"),
                          QStringLiteral("all watches"), QStringLiteral("--title"), who, QStringLiteral("--status"),
                          QStringLiteral("open"), QStringLiteral("--body-file"), bodyFile, QStringLiteral("--message"),
                          who + QStringLiteral(": claim"), QStringLiteral("--trailer"),
                          QStringLiteral("Co-Authored-By: Pellumbra Mac <lanes@pellumbra.app>")}));
    // The script gets the name in two more ways, through CREW_SESSION and through the marker file,
    // which has to be written before the script starts.
    QCOMPARE(seen.value(QStringLiteral("session")).toString(), who);
    QCOMPARE(seen.value(QStringLiteral("marker")).toString(), who);
    // Node reports the working directory with links resolved, so the expected path is made
    // canonical as well. A temporary folder reached through a link would otherwise differ.
    QCOMPARE(seen.value(QStringLiteral("cwd")).toString(), QFileInfo(ws).canonicalFilePath());
    // Only the held paths go into the body. Heading and status are passed as arguments instead,
    // and there is no line feed at the end.
    QCOMPARE(seen.value(QStringLiteral("body")).toString(), QStringLiteral("Holding:\n`src/a.c`\n`docs/`"));

    // Afterwards: the marker as it was, the body file gone, the board untouched.
    QVERIFY(!QFileInfo::exists(bodyFile));
    if (marker)
        QCOMPARE(readText(join(ws, QStringLiteral(".git/crew-session"))), *marker);
    else
        QVERIFY(!QFileInfo::exists(join(ws, QStringLiteral(".git/crew-session"))));
    // The test script does not touch the board, so any change here would mean that the harness had
    // written the claim itself as well.
    QCOMPARE(readText(join(ws, QStringLiteral("RELAY.md"))), kMarker);
    QVERIFY(!QFileInfo::exists(join(project, QStringLiteral("RELAY.md"))));
}

void TestHarnessClaims::scriptRefusals_data()
{
    QTest::addColumn<QByteArray>("scriptText");
    QTest::addColumn<bool>("gitFolder");
    // An empty reply stands for a message that cannot be given in full and is checked by its parts
    // instead.
    QTest::addColumn<QString>("reply");
    // When the script prints nothing, its exit code is the only reason there is to report.
    QTest::newRow("exit 3, silent") << script(3) << true << QStringLiteral("REFUSED: relay-entry exited 3");
    // Error output comes first, then normal output, with the outer blanks gone. Joining "  board
    // is locked\n" and "see log\n" with one line feed and trimming the result gives exactly this
    // text.
    QTest::newRow("error text before output")
        << script(1, QStringLiteral("  board is locked\n"), QStringLiteral("see log\n")) << true
        << QStringLiteral("REFUSED: board is locked\n\nsee log");
    // The script still runs without a .git folder, as its exit code in the reply shows. Only the
    // marker is left out.
    QTest::newRow("no .git folder: none is made") << script(2) << false << QStringLiteral("REFUSED: relay-entry exited 2");
    // Node's message for a broken script holds paths and details that can differ, so no full text
    // is given.
    QTest::newRow("script that does not run") << QByteArray("this is not javascript (") << true << QString();
}

// After a refusal the same tidying up is expected as after a success: no marker, no body file and
// no new .git folder.
void TestHarnessClaims::scriptRefusals()
{
    QFETCH(QByteArray, scriptText);
    QFETCH(bool, gitFolder);
    QFETCH(QString, reply);
    const QString ws = path(QStringLiteral("ws"));
    writeFile(join(ws, QStringLiteral("RELAY.md")), kMarker.toUtf8());
    writeFile(join(ws, QStringLiteral("Tools/scripts/relay-entry.mjs")), scriptText);
    if (gitFolder)
        QVERIFY(QDir().mkpath(join(ws, QStringLiteral(".git"))));
    QVERIFY(QDir().mkpath(join(ws, QStringLiteral("p"))));
    const QString answer =
        QCoro::waitFor(ProjectHarness::claimAsync(join(ws, QStringLiteral("p")), QStringLiteral("Ada"), {}));
    if (reply.isEmpty())
        QVERIFY2(answer.startsWith(QLatin1String("REFUSED: ")) && answer.contains(QLatin1String("SyntaxError")),
                 qPrintable(answer));
    else
        QCOMPARE(answer, reply);
    // The broken script fails before it can write seen.json, so there is nothing to read in that
    // row.
    if (!reply.isEmpty()) {
        const QJsonObject seen = QJsonDocument::fromJson(read(join(ws, QStringLiteral("seen.json")))).object();
        // No paths were passed, so the heading line is all that is left of the body.
        QCOMPARE(seen.value(QStringLiteral("body")).toString(), QStringLiteral("Holding:\n"));
        // Null means that the script found no marker file, which must be the case exactly when
        // there was no .git folder to put it in.
        QCOMPARE(seen.value(QStringLiteral("marker")).isNull(), !gitFolder);
    }
    QCOMPARE(QFileInfo::exists(join(ws, QStringLiteral(".git"))), gitFolder);
    QVERIFY(!QFileInfo::exists(join(ws, QStringLiteral(".git/crew-session"))));
    QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("plm-claim-*")}), QStringList());
}

// The target is a proper board with a marker, so only the check for a link that leaves the project
// can stop the claim from being written there.
void TestHarnessClaims::linkedBoardIsRefused()
{
    const QString outside = path(QStringLiteral("other/RELAY.md"));
    writeFile(outside, kMarker.toUtf8());
    QVERIFY(QDir().mkpath(path(QStringLiteral("p"))));
    QVERIFY(QFile::link(outside, path(QStringLiteral("p/RELAY.md"))));
    QCOMPARE(ProjectHarness::claim(path(QStringLiteral("p")), QStringLiteral("Ada"), {QStringLiteral("a")}),
             QStringLiteral("REFUSED: RELAY.md points outside this project. Not writing there."));
    QCOMPARE(readText(outside), kMarker);
}

QTEST_GUILESS_MAIN(TestHarnessClaims)
#include "tst_harness_claims.moc"
