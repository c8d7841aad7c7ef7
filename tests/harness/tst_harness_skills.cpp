/*
 * Runs the project harness against real files in a temporary home and compares the replies and the
 * file contents with exact expected text. Each test builds a small project tree, calls
 * seedMissing, recordSkill, retireSkill or fileList, then reads the disk back, so a reply that
 * claims one thing while the files show another fails. Seeding is judged against the copies in the
 * Qt resources, and texts with a time in them are normalised first. The tests share nothing but
 * the temporary home and project path, which init() makes anew. The last test takes the same calls
 * through ToolRouter to check how refusals come out as errors.
 */
#include "HarnessFixture.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "harness/ProjectHarness.h"
#include "harness/ProjectHarnessPrivate.h"
#include "support/TempHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace HarnessFixture;

namespace {

// Reads the shipped copy from the Qt resources. The name is the same relative path that the file
// has in a project, so one string serves both sides of a comparison.
QByteArray bundled(const QString &name)
{
    return read(QStringLiteral(":/Harness/") + name);
}

// The path is relative and uses forward slashes, because it is joined to a project folder,
// appended to the resource prefix and compared with snapshot keys.
QString skillFile(const QString &slug)
{
    return QStringLiteral("Skills/") + slug + QStringLiteral("/SKILL.md");
}

// Stamps in a text made "<stamp>" (and a bare date "<date>") so that a golden
// does not depend on the minute the test ran.
QString unstamped(QString text)
{
    // The two patterns do not compete: this one needs a blank and a time after the date. "## Note,
    // 2026-03-04 17:05" becomes "## Note, <stamp>", while "made: 2026-03-04" followed by a line
    // end is left for the date pattern.
    static const QRegularExpression stamp(QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}"));
    // The "made: " prefix keeps the pattern to the front matter field, so a date elsewhere in a
    // skill would still show up as a difference.
    static const QRegularExpression date(QStringLiteral("made: \\d{4}-\\d{2}-\\d{2}"));
    text.replace(stamp, QStringLiteral("<stamp>"));
    text.replace(date, QStringLiteral("made: <date>"));
    return text;
}

// Header expected when recordSkill has to create the index itself. It ends with a blank line, so
// the first skill line can be appended directly.
const QString kIndexHeader =
    QStringLiteral("# Skills\n\nRead this index. Load a skill only when its line matches the cut.\n\n");

} // namespace

// Qt Test finds the tests as private slots and pairs each "_data" slot with the test of the same
// name. init() and cleanup() run around each data row as well as each plain test, so no row sees
// files left by the one before.
class TestHarnessSkills : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void seedsFreshProjectOnce();
    void seedLeavesWhatIsThere();
    void indexLineForUnchangedSkill_data();
    void indexLineForUnchangedSkill();
    void seedUnderBoards_data();
    void seedUnderBoards();
    void seedSkipsMissingFolder();
    void recordSkillRefusals_data();
    void recordSkillRefusals();
    void recordSkillFiles();
    void unreadableIndexIsLeftAlone();
    void retireSkillFlow();
    void redirectedSkills_data();
    void redirectedSkills();
    void boardLibraryIsReadOnly();
    void fileListEntries();
    void stampIsFixedFormat();
    void routerCallsTheHarness();

private:
    // Without an argument this stands for the project folder itself, which is the form the harness
    // calls take.
    QString project(const QString &relative = QString()) const { return join(m_project, relative); }

    // Owns the temporary home that m_project lies in. Paths built from m_project are of use only
    // between init() and cleanup().
    std::unique_ptr<TempHome> m_home;
    QString m_project;
};

// Creates the project folder but puts nothing in it, so a test that needs a board, an index or a
// skill has to write it before calling the harness.
void TestHarnessSkills::init()
{
    m_home = std::make_unique<TempHome>();
    m_project = join(m_home->path(), QStringLiteral("p"));
    QVERIFY(QDir().mkpath(m_project));
}

void TestHarnessSkills::cleanup()
{
    m_home.reset();
}

// Seeds an empty project, checks the result byte for byte, then seeds again and expects no change
// at all. The first half shows what is made, the second that seeding can be repeated on each
// opening of a project.
void TestHarnessSkills::seedsFreshProjectOnce()
{
    ProjectHarness::seedMissing(project());
    QStringList expected{QStringLiteral("AGENTS.md"), QStringLiteral("SKILLS.md")};
    for (const QString &slug : ProjectHarness::harnessSkillOrder())
        expected.append(skillFile(slug));
    for (const QString &name : std::as_const(expected)) {
        // Two empty byte arrays compare equal, so the bundled copy must be shown to have content
        // before the comparison below means anything.
        QVERIFY2(!bundled(name).isEmpty(), qPrintable(name));
        QCOMPARE(read(project(name)), bundled(name));
    }
    QCOMPARE(readText(project(QStringLiteral(".gitignore"))),
             QStringLiteral("# Pellumbra private desk\nRELAY.md\n.pellumbra/\n.pellumbra-inbox/\nAgent Memories/\n"
                            "Agent Highlights/\n.env\n"));
    // The bundled index already lists the seven skills: no line is added twice.
    QCOMPARE(readText(project(QStringLiteral("SKILLS.md"))).count(QStringLiteral("`Skills/")), 7);
    // Nothing else is made (no board, no stray temporary files).
    QStringList made = snapshot(project()).keys();
    // The expected list holds files only, so folder names are taken out of the snapshot, along
    // with .gitignore, which was compared above. With seven skills, nine names must remain:
    // AGENTS.md, SKILLS.md and seven SKILL.md files. A leftover temporary file would make a tenth.
    made.removeAll(QStringLiteral("Skills"));
    made.removeAll(QStringLiteral(".gitignore"));
    for (const QString &slug : ProjectHarness::harnessSkillOrder())
        made.removeAll(QStringLiteral("Skills/") + slug);
    // The expected names follow the harness skill order, the snapshot its key order. Sorting both
    // makes the comparison one of content alone.
    made.sort();
    expected.sort();
    QCOMPARE(made, expected);

    const auto before = snapshot(project());
    QTest::qWait(20); // a rewrite would show in the modification times
    ProjectHarness::seedMissing(project());
    QCOMPARE(snapshot(project()), before);
}

// Seeding goes by whether a name is taken, not by whether the skill is complete. A design folder
// without SKILL.md and a plain file called lane both block their skill, while verify, whose name
// is free, is written in full.
void TestHarnessSkills::seedLeavesWhatIsThere()
{
    writeFile(project(QStringLiteral("AGENTS.md")), "mine");
    writeFile(project(QStringLiteral("SKILLS.md")), "# Our index\n- design: ours. `Skills/design/SKILL.md`\n");
    writeFile(project(QStringLiteral("Skills/design/notes.txt")), "no SKILL.md here");
    writeFile(project(QStringLiteral("Skills/lane")), "a file named lane");
    ProjectHarness::seedMissing(project());
    QCOMPARE(read(project(QStringLiteral("AGENTS.md"))), QByteArray("mine"));
    QVERIFY(!QFileInfo::exists(project(skillFile(QStringLiteral("design")))));
    QCOMPARE(read(project(QStringLiteral("Skills/lane"))), QByteArray("a file named lane"));
    QCOMPARE(read(project(skillFile(QStringLiteral("verify")))), bundled(skillFile(QStringLiteral("verify"))));
    // The index keeps its own lines and gains those of the skills just seeded.
    const QString index = readText(project(QStringLiteral("SKILLS.md")));
    // The added lines start directly after the existing text, and verify comes first among them.
    // The user's own design line stays as written although it differs from the bundled wording.
    QVERIFY(index.startsWith(QStringLiteral("# Our index\n- design: ours. `Skills/design/SKILL.md`\n- verify: ")));
    // One line was there for design, and seven skills less design and lane leave five newly seeded
    // ones: 1 + 5 = 6. A line for lane would make it 7.
    QCOMPARE(index.count(QStringLiteral("`Skills/")), 6); // not lane: that name is not a seeded skill
}

void TestHarnessSkills::indexLineForUnchangedSkill_data()
{
    // An empty value is a marker that the test replaces with the bundled text, so a row cannot use
    // it to ask for an empty skill file.
    QTest::addColumn<QByteArray>("pick"); // the project's pick skill; empty: the bundled one
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QByteArray>("expected");
    // The text has no final newline on purpose. The first row expects a newline before the added
    // line, since otherwise the pick entry would run on from the verify entry. The second row
    // expects the missing newline to stay missing when there is nothing to add.
    const QByteArray older = "# Skills\n- verify: x `Skills/verify/SKILL.md`";
    const QByteArray line = "- pick: at the start of a cut, to choose which skills to load. `Skills/pick/SKILL.md`\n";
    QTest::newRow("unchanged skill gets its line") << QByteArray() << older << older + "\n" + line;
    QTest::newRow("changed skill gets none") << QByteArray("my own pick\n") << older << older;
    // A line that starts with the skill's name counts as an entry even without the path to
    // SKILL.md, so the user's shorter wording is not joined by a second entry.
    QTest::newRow("listed by its name only") << QByteArray() << QByteArray("- pick: mine\n")
                                             << QByteArray("- pick: mine\n");
}

// Checks which skills already on disk are added to an index that lacks them: those still identical
// to the bundled copy, but not those the user has edited.
void TestHarnessSkills::indexLineForUnchangedSkill()
{
    QFETCH(QByteArray, pick);
    QFETCH(QByteArray, index);
    QFETCH(QByteArray, expected);
    // Every harness skill but pick is in place and changed, so only pick is in question.
    for (const QString &slug : ProjectHarness::harnessSkillOrder())
        writeFile(project(skillFile(slug)), "changed");
    writeFile(project(skillFile(QStringLiteral("pick"))),
              pick.isEmpty() ? bundled(skillFile(QStringLiteral("pick"))) : pick);
    writeFile(project(QStringLiteral("SKILLS.md")), index);
    ProjectHarness::seedMissing(project());
    QCOMPARE(read(project(QStringLiteral("SKILLS.md"))), expected);
}

void TestHarnessSkills::seedUnderBoards_data()
{
    // The project is ws/p under a board in ws.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("seeded"); // files that must appear in ws/p
    QTest::addColumn<QStringList>("absent"); // entries that must not
    QStringList skills;
    for (const QString &slug : ProjectHarness::harnessSkillOrder())
        skills.append(skillFile(slug));
    // A trailing slash in an entry stands for a folder. With a board in the parent, the project
    // gets the skills because it has its own Skills folder, but no AGENTS.md, SKILLS.md or
    // RELAY.md of its own.
    QTest::newRow("parent board, own Skills folder")
        << QStringList{QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/p/Skills/")} << skills
        << QStringList{QStringLiteral("AGENTS.md"), QStringLiteral("SKILLS.md"), QStringLiteral("RELAY.md")};
    // The same tree without a Skills folder gets no skills and no such folder either. Under a
    // parent board the folder's presence is what decides.
    QTest::newRow("parent board, no Skills folder")
        << QStringList{QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/p/")} << QStringList()
        << QStringList{QStringLiteral("AGENTS.md"), QStringLiteral("SKILLS.md"), QStringLiteral("Skills")};
    // A library at the board does not replace the project's own folder: the skills still go to
    // ws/p/Skills, and the library has to stay empty.
    QTest::newRow("board library, own Skills folder")
        << QStringList{QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/Library/skills/"),
                       QStringLiteral("ws/p/Skills/")}
        << skills << QStringList{QStringLiteral("AGENTS.md"), QStringLiteral("SKILLS.md")};
}

void TestHarnessSkills::seedUnderBoards()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, seeded);
    QFETCH(QStringList, absent);
    const QString ws = join(m_home->path(), QStringLiteral("ws"));
    build(m_home->path(), entries);
    ProjectHarness::seedMissing(join(ws, QStringLiteral("p")));
    for (const QString &name : std::as_const(seeded))
        QCOMPARE(read(join(ws, QStringLiteral("p/") + name)), bundled(name));
    for (const QString &name : std::as_const(absent))
        QVERIFY2(!QFileInfo::exists(join(ws, QStringLiteral("p/") + name)), qPrintable(name));
    // The first two rows build no library, and a folder that does not exist passes this check as
    // empty. Only the third row puts it to real use.
    QVERIFY(QDir(join(ws, QStringLiteral("Library/skills"))).isEmpty());
    // The board's folder takes the whole block, the project the lines besides the board.
    QVERIFY(readText(join(ws, QStringLiteral(".gitignore"))).contains(QStringLiteral("\nRELAY.md\n")));
    // This holds in the row that seeds no skills too, so the ignore block does not depend on a
    // Skills folder. RELAY.md is missing here because the board lies one level up, where the check
    // above expects it.
    QCOMPARE(readText(join(ws, QStringLiteral("p/.gitignore"))),
             QStringLiteral("# Pellumbra private desk\n.pellumbra/\n.pellumbra-inbox/\nAgent Memories/\n"
                            "Agent Highlights/\n.env\n"));
}

// A project path that does not exist is passed over silently. Creating it would bring back a
// folder the user has deleted or moved.
void TestHarnessSkills::seedSkipsMissingFolder()
{
    const QString gone = join(m_home->path(), QStringLiteral("gone"));
    ProjectHarness::seedMissing(gone);
    QVERIFY(!QFileInfo::exists(gone));
}

// Rows that are refused for one reason keep the other arguments valid, so the reply can be traced
// to a single check. The accepted rows mark the edges of what a name may be.
void TestHarnessSkills::recordSkillRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("incident");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("reply");
    const QString slugRefusal = QStringLiteral("REFUSED: skill name must be a short slug, letters, numbers, and hyphens.");
    const QString why = QStringLiteral("because");
    const QString incident = QStringLiteral("it broke");
    const QString body = QStringLiteral("Do the thing.");
    const QString forty = QStringLiteral("a").repeated(40);
    // Trimming and lower-casing come before the slug check, so the blanks and capitals here are
    // repaired rather than refused. The reply shows the repaired name, which is also the folder
    // name.
    QTest::newRow("trimmed and lower-cased") << QStringLiteral("  Flaky-Tests \n") << why << incident << body
                                             << QStringLiteral("Wrote Skills/flaky-tests/SKILL.md. Why and incident are "
                                                               "on the file.");
    // Forty characters is the longest name accepted; the row with 41 below shows the other side of
    // the limit.
    QTest::newRow("40 characters") << forty << why << incident << body
                                   << QStringLiteral("Wrote Skills/") + forty
                                          + QStringLiteral("/SKILL.md. Why and incident are on the file.");
    // Letters are not limited to ASCII: the accent survives, and only the capital is changed.
    QTest::newRow("accented letters") << QStringLiteral("Café-2") << why << incident << body
                                      << QStringLiteral("Wrote Skills/café-2/SKILL.md. Why and incident are on the file.");
    QTest::newRow("41 characters") << forty + QLatin1Char('a') << why << incident << body << slugRefusal;
    QTest::newRow("leading hyphen") << QStringLiteral("-x") << why << incident << body << slugRefusal;
    QTest::newRow("trailing hyphen") << QStringLiteral("x-") << why << incident << body << slugRefusal;
    QTest::newRow("empty") << QStringLiteral("  ") << why << incident << body << slugRefusal;
    QTest::newRow("underscore") << QStringLiteral("a_b") << why << incident << body << slugRefusal;
    QTest::newRow("inner blank") << QStringLiteral("a b") << why << incident << body << slugRefusal;
    // The slug rule also keeps the name inside Skills: with dots and slashes refused, a name
    // cannot climb to another folder.
    QTest::newRow("path") << QStringLiteral("../x") << why << incident << body << slugRefusal;
    // A why made up of blanks and line breaks counts as missing, just like the empty incident in
    // the next row.
    QTest::newRow("no why") << QStringLiteral("x") << QStringLiteral(" \n ") << incident << body
                            << QStringLiteral("REFUSED: why and incident are required. A skill without the incident "
                                              "becomes stale advice.");
    QTest::newRow("no incident") << QStringLiteral("x") << why << QString() << body
                                 << QStringLiteral("REFUSED: why and incident are required. A skill without the "
                                                   "incident becomes stale advice.");
    // The body is required only for a skill that does not exist yet. A note on an existing skill
    // may go without one, as recordSkillFiles shows.
    QTest::newRow("new skill without body") << QStringLiteral("x") << why << incident << QStringLiteral(" \n")
                                            << QStringLiteral("REFUSED: a new skill needs the step in body.");
}

void TestHarnessSkills::recordSkillRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, why);
    QFETCH(QString, incident);
    QFETCH(QString, body);
    QFETCH(QString, reply);
    QCOMPARE(ProjectHarness::recordSkill(project(), name, why, incident, body), reply);
    // A refusal must leave no trace, so the arguments have to be checked before the Skills folder
    // is created.
    if (reply.startsWith(QLatin1String("REFUSED")))
        QVERIFY(!QFileInfo::exists(project(QStringLiteral("Skills"))));
}

// Follows one skill through creation and two notes, then adds a note to a harness skill. The steps
// build on each other: the later expected texts are the earlier ones with a note appended, which
// also proves that old content is kept.
void TestHarnessSkills::recordSkillFiles()
{
    QCOMPARE(ProjectHarness::recordSkill(project(), QStringLiteral("flaky"), QStringLiteral("tests fail\nat random\r\n"),
                                         QStringLiteral("  CI went red twice "), QStringLiteral("\n  Rerun once.\nThen look.\n\n")),
             QStringLiteral("Wrote Skills/flaky/SKILL.md. Why and incident are on the file."));
    const QString file = project(skillFile(QStringLiteral("flaky")));
    // Why and incident are folded to one line, because each fills a one-line front matter field:
    // "tests fail\nat random\r\n" becomes "tests fail at random". The body is only trimmed at its
    // ends and keeps its inner line break. The file ends without a newline, which matters for the
    // first note.
    const QString made = QStringLiteral("---\nname: flaky\ndescription: tests fail at random\nwhy: tests fail at random\n"
                                        "incident: CI went red twice\nmade: <date>\n---\n\n# flaky\n\nWhy: tests fail at "
                                        "random\nIncident: CI went red twice\n\nRerun once.\nThen look.");
    QCOMPARE(unstamped(readText(file)), made);
    // unstamped() hides the value of the date, so it is checked here on its own. "made: " is 6
    // characters long and the date the next 10, the same length as the date part of a stamp.
    QCOMPARE(readText(file).mid(readText(file).indexOf(QLatin1String("made: ")) + 6, 10),
             ProjectHarness::detail::stampNow().left(10));
    // No index yet: it is made with its header.
    QCOMPARE(readText(project(QStringLiteral("SKILLS.md"))),
             kIndexHeader + QStringLiteral("- flaky: tests fail at random. `Skills/flaky/SKILL.md`\n"));

    // An existing skill takes a dated note; an empty body ends the note after
    // the incident line.
    QCOMPARE(ProjectHarness::recordSkill(project(), QStringLiteral("FLAKY"), QStringLiteral("again"),
                                         QStringLiteral("red on main"), QString()),
             QStringLiteral("Added a dated note to Skills/flaky/SKILL.md. Did not overwrite it."));
    // The file had no final newline, so two are needed to leave a blank line before the heading.
    // The capitals in FLAKY lead to the existing skill rather than a second one.
    const QString note1 = QStringLiteral("\n\n## Note, <stamp>\n\nWhy: again\nIncident: red on main\n");
    QCOMPARE(unstamped(readText(file)), made + note1);
    QCOMPARE(ProjectHarness::recordSkill(project(), QStringLiteral("flaky"), QStringLiteral("third"),
                                         QStringLiteral("x"), QStringLiteral(" step ")),
             QStringLiteral("Added a dated note to Skills/flaky/SKILL.md. Did not overwrite it."));
    // The first note already ends with a newline, so one more gives the same blank line. The body
    // follows the incident line directly, trimmed from " step " to "step".
    QCOMPARE(unstamped(readText(file)), made + note1 + QStringLiteral("\n## Note, <stamp>\n\nWhy: third\nIncident: x\nstep"));
    // The index already lists it.
    QCOMPARE(readText(project(QStringLiteral("SKILLS.md"))).count(QStringLiteral("flaky")), 2);

    // A harness skill takes notes too, and its unlisted name is indexed.
    writeFile(project(skillFile(QStringLiteral("design"))), "design rules");
    QCOMPARE(ProjectHarness::recordSkill(project(), QStringLiteral("design"), QStringLiteral("contrast"),
                                         QStringLiteral("grey on grey"), QString()),
             QStringLiteral("Added a dated note to Skills/design/SKILL.md. Did not overwrite it."));
    QCOMPARE(unstamped(readText(project(skillFile(QStringLiteral("design"))))),
             QStringLiteral("design rules\n\n## Note, <stamp>\n\nWhy: contrast\nIncident: grey on grey\n"));
    // The new entry takes the why of this note as its description, since the call brings no other
    // text for it.
    QVERIFY(readText(project(QStringLiteral("SKILLS.md")))
                .endsWith(QStringLiteral("- design: contrast. `Skills/design/SKILL.md`\n")));
}

// The skill itself is still written and reported as usual; only the index step is skipped.
void TestHarnessSkills::unreadableIndexIsLeftAlone()
{
    // A lone byte e9 is an accented letter in Latin-1 but not valid UTF-8 before a colon. Decoding
    // the file and writing it back would replace that byte, so the index must stay byte for byte
    // as it was, without an entry for tip.
    writeFile(project(QStringLiteral("SKILLS.md")), "- caf\xe9: x\n");
    QCOMPARE(ProjectHarness::recordSkill(project(), QStringLiteral("tip"), QStringLiteral("w"), QStringLiteral("i"),
                                         QStringLiteral("b")),
             QStringLiteral("Wrote Skills/tip/SKILL.md. Why and incident are on the file."));
    QCOMPARE(read(project(QStringLiteral("SKILLS.md"))), QByteArray("- caf\xe9: x\n"));
}

void TestHarnessSkills::retireSkillFlow()
{
    // Three lines refer to old-tip in different ways: an entry with a path, running text that
    // mentions the path, and an entry with the name alone. All three must go, and only the heading
    // and the keep entry remain.
    writeFile(project(QStringLiteral("SKILLS.md")), "# Skills\n- old-tip: x. `Skills/old-tip/SKILL.md`\n- keep: y\n"
                                                    "see Skills/old-tip/SKILL.md too\n- old-tip: twice");
    writeFile(project(skillFile(QStringLiteral("old-tip"))), "tip");
    writeFile(project(QStringLiteral("Skills/bare/notes.txt")), "n");
    const auto retire = [&](const QString &name, const QString &why) {
        return ProjectHarness::retireSkill(project(), name, why);
    };
    // The refusals come before the first successful retirement, so the checks further down also
    // show that none of these calls moved old-tip or touched its text.
    QCOMPARE(retire(QStringLiteral("design"), QStringLiteral("old")),
             QStringLiteral("REFUSED: design is a harness skill. Add a dated note with record_skill. Do not retire it."));
    QCOMPARE(retire(QStringLiteral("a_b"), QStringLiteral("old")), QStringLiteral("REFUSED: skill name must be a short slug."));
    QCOMPARE(retire(QStringLiteral("old-tip"), QStringLiteral("\n")), QStringLiteral("REFUSED: say why this skill is stale."));
    QCOMPARE(retire(QStringLiteral("nope"), QStringLiteral("old")), QStringLiteral("REFUSED: no skill named nope."));

    // The name is trimmed and lower-cased as in recordSkill, and the line break in the reason
    // becomes a blank so that it fits the one "Why:" line.
    QCOMPARE(retire(QStringLiteral(" Old-Tip"), QStringLiteral("the API\nchanged")),
             QStringLiteral("Retired old-tip. It is in Skills/retired/old-tip. Not deleted."));
    QVERIFY(!QFileInfo::exists(project(QStringLiteral("Skills/old-tip"))));
    QCOMPARE(unstamped(readText(project(QStringLiteral("Skills/retired/old-tip/SKILL.md")))),
             QStringLiteral("tip\n\n## Retired, <stamp>\n\nWhy: the API changed\nMoved to Skills/retired/old-tip. Not "
                            "deleted."));
    QCOMPARE(readText(project(QStringLiteral("SKILLS.md"))), QStringLiteral("# Skills\n- keep: y\n"));

    // A second retirement of the same name leaves both copies alone.
    writeFile(project(skillFile(QStringLiteral("old-tip"))), "new tip");
    // Moving the folder would mix or overwrite the earlier copy, so the call stops. The text read
    // below is still "new tip", so the retirement note was not appended before the refusal either.
    QCOMPARE(retire(QStringLiteral("old-tip"), QStringLiteral("old")),
             QStringLiteral("REFUSED: Skills/retired/old-tip already exists. Left both copies alone."));
    QCOMPARE(read(project(skillFile(QStringLiteral("old-tip")))), QByteArray("new tip"));

    // A folder without SKILL.md moves without a note.
    QCOMPARE(retire(QStringLiteral("bare"), QStringLiteral("old")),
             QStringLiteral("Retired bare. It is in Skills/retired/bare. Not deleted."));
    // Listing the files shows that the existing one came along and that no SKILL.md was created
    // just to hold the note.
    QCOMPARE(QDir(project(QStringLiteral("Skills/retired/bare"))).entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
}

// An entry "a -> b" is a link, with its target relative to the folder the link is in: from
// p/Skills, "../../elsewhere" leads to the folder beside p.
void TestHarnessSkills::redirectedSkills_data()
{
    // Each row sets up the project p, then asks for record_skill "evil".
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("retire");
    const QString outside = QStringLiteral("REFUSED: Skills points outside this project. Not writing there.");
    QTest::newRow("Skills links out")
        << QStringList{QStringLiteral("elsewhere/"), QStringLiteral("p/Skills -> ../elsewhere")} << outside << outside;
    // The target is inside the project and the call is refused all the same. What counts is that
    // Skills is a link, not where it leads.
    QTest::newRow("Skills links within the project")
        << QStringList{QStringLiteral("p/lib/"), QStringLiteral("p/Skills -> lib")} << outside << outside;
    // A plain file in place of the folder gets the same reply as a link, although nothing points
    // anywhere.
    QTest::newRow("Skills is a file") << QStringList{QStringLiteral("p/Skills")} << outside << outside;
    // Recording would write through the link, so it is refused. Retiring is accepted, as long as
    // the folder the link leads to stays as it was.
    QTest::newRow("one skill links out")
        << QStringList{QStringLiteral("elsewhere/"), QStringLiteral("p/Skills/evil -> ../../elsewhere")}
        << QStringLiteral("REFUSED: Skills/evil points outside this project. Not writing there.")
        << QStringLiteral("Retired evil. It is in Skills/retired/evil. Not deleted.");
    // The skill is an ordinary folder and takes its note, but the destination of the move is a
    // link, so only the retirement is refused.
    QTest::newRow("retired folder links out")
        << QStringList{QStringLiteral("elsewhere/"), QStringLiteral("p/Skills/evil/SKILL.md"),
                       QStringLiteral("p/Skills/retired -> ../../elsewhere")}
        << QStringLiteral("Added a dated note to Skills/evil/SKILL.md. Did not overwrite it.")
        << QStringLiteral("REFUSED: Skills/retired points outside this project. Not writing there.");
}

void TestHarnessSkills::redirectedSkills()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, record);
    QFETCH(QString, retire);
    // Each row describes the project folder from scratch, so the one made by init() is cleared
    // away first.
    QDir(m_project).removeRecursively();
    build(m_home->path(), entries);
    const QString elsewhere = join(m_home->path(), QStringLiteral("elsewhere"));
    const auto before = snapshot(elsewhere);
    // Seeding is called first because it writes to Skills as well, and the final snapshot has to
    // cover all three operations. Recording precedes retiring, since a retired skill would no
    // longer be there to take a note.
    ProjectHarness::seedMissing(project());
    QCOMPARE(ProjectHarness::recordSkill(project(), QStringLiteral("evil"), QStringLiteral("w"), QStringLiteral("i"),
                                         QStringLiteral("b")),
             record);
    QCOMPARE(ProjectHarness::retireSkill(project(), QStringLiteral("evil"), QStringLiteral("w")), retire);
    QCOMPARE(snapshot(elsewhere), before);
}

// The project has no Skills folder of its own here, so the board's library is where tip is found.
// Both calls must refuse, even though a note on an existing skill would otherwise be accepted.
void TestHarnessSkills::boardLibraryIsReadOnly()
{
    build(m_home->path(), {QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/Library/skills/tip/SKILL.md"),
                           QStringLiteral("ws/p/")});
    const QString p = join(m_home->path(), QStringLiteral("ws/p"));
    QCOMPARE(ProjectHarness::recordSkill(p, QStringLiteral("tip"), QStringLiteral("w"), QStringLiteral("i"), QStringLiteral("b")),
             QStringLiteral("REFUSED: skills live in an existing library. Do not write there."));
    QCOMPARE(ProjectHarness::retireSkill(p, QStringLiteral("tip"), QStringLiteral("w")),
             QStringLiteral("REFUSED: skills live in an existing library. Do not retire those from here."));
    // The file was built empty, so any appended note would show here.
    QCOMPARE(read(join(m_home->path(), QStringLiteral("ws/Library/skills/tip/SKILL.md"))), QByteArray());
}

void TestHarnessSkills::fileListEntries()
{
    using Entry = ProjectHarness::HarnessFileEntry;
    // In an empty project the four main files are still listed, with false for a file that is not
    // there. The label can differ from the path: HANDOFF.md lies in .pellumbra.
    QCOMPARE(ProjectHarness::fileList(project()),
             (QList<Entry>{{QStringLiteral("RELAY.md"), project(QStringLiteral("RELAY.md")), false},
                           {QStringLiteral("AGENTS.md"), project(QStringLiteral("AGENTS.md")), false},
                           {QStringLiteral("SKILLS.md"), project(QStringLiteral("SKILLS.md")), false},
                           {QStringLiteral("HANDOFF.md"), project(QStringLiteral(".pellumbra/HANDOFF.md")), false}}));

    // Under a parent board with a library: the parent's AGENTS.md, the
    // library's skills, then the project's own skills.
    build(m_home->path(), {QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/AGENTS.md"),
                           QStringLiteral("ws/Library/skills/zeta/SKILL.md"), QStringLiteral("ws/Library/skills/Alpha/SKILL.md"),
                           QStringLiteral("ws/p/Skills/retired/old/SKILL.md"), QStringLiteral("ws/p/Skills/.hidden/SKILL.md"),
                           QStringLiteral("ws/p/Skills/notes.txt"), QStringLiteral("ws/p/Skills/mine/SKILL.md"),
                           QStringLiteral("ws/p/Skills/empty/")});
    const QString ws = join(m_home->path(), QStringLiteral("ws"));
    // Alpha comes before zeta although it was built after it, so the order does not follow
    // creation. The retired folder, the hidden one, the loose notes.txt and the folder without
    // SKILL.md are left out. The missing HANDOFF.md is still listed, but SKILLS.md is not.
    QCOMPARE(ProjectHarness::fileList(join(ws, QStringLiteral("p"))),
             (QList<Entry>{{QStringLiteral("RELAY.md"), join(ws, QStringLiteral("RELAY.md")), true},
                           {QStringLiteral("AGENTS.md"), join(ws, QStringLiteral("AGENTS.md")), true},
                           {QStringLiteral("HANDOFF.md"), join(ws, QStringLiteral("p/.pellumbra/HANDOFF.md")), false},
                           {QStringLiteral("Skills/Alpha"), join(ws, QStringLiteral("Library/skills/Alpha/SKILL.md")), true},
                           {QStringLiteral("Skills/zeta"), join(ws, QStringLiteral("Library/skills/zeta/SKILL.md")), true},
                           {QStringLiteral("Skills/mine"), join(ws, QStringLiteral("p/Skills/mine/SKILL.md")), true}}));
}

void TestHarnessSkills::stampIsFixedFormat()
{
    // 17:05:59 tells several formats apart: the hour must stay 17 rather than 5, the minute needs
    // its leading zero, and the seconds are cut off, not rounded up to 17:06.
    const QDateTime afternoon(QDate(2026, 3, 4), QTime(17, 5, 59));
    QCOMPARE(ProjectHarness::detail::stamp(afternoon), QStringLiteral("2026-03-04 17:05"));
    // The current time cannot be compared with a fixed text, so only its shape is checked. It is
    // the shape that unstamped() relies on.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"))
                .match(ProjectHarness::detail::stampNow())
                .hasMatch());
}

void TestHarnessSkills::routerCallsTheHarness()
{
    WorkspaceManager workspace{std::optional<QString>(project())};
    ToolRouter router(&workspace);
    router.allowsDeskEdits = true;
    // execute() takes its arguments as JSON text and returns a coroutine task. waitFor() runs the
    // event loop until the task is done, so the test can compare results in plain sequence.
    const auto run = [&](const QString &name, const QJsonObject &arguments) {
        return QCoro::waitFor(router.execute(name, QString::fromUtf8(QJsonDocument(arguments).toJson())));
    };
    QCOMPARE(run(QStringLiteral("record_skill"), {{QStringLiteral("name"), QStringLiteral("tip")},
                                                  {QStringLiteral("why"), QStringLiteral("w")},
                                                  {QStringLiteral("incident"), QStringLiteral("i")},
                                                  {QStringLiteral("body"), QStringLiteral("b")}}),
             (ToolExecutionResult{QStringLiteral("Wrote Skills/tip/SKILL.md. Why and incident are on the file."), false}));
    // The why is a number instead of a string and the incident is absent, and the reply is the
    // usual refusal for missing fields. The second member of the result is the error flag: false
    // for the calls that succeed, true here.
    QCOMPARE(run(QStringLiteral("record_skill"), {{QStringLiteral("name"), QStringLiteral("tip")}, {QStringLiteral("why"), 3}}),
             (ToolExecutionResult{QStringLiteral("REFUSED: why and incident are required. A skill without the incident "
                                                 "becomes stale advice."),
                                  true}));
    QCOMPARE(run(QStringLiteral("retire_skill"), {{QStringLiteral("name"), QStringLiteral("tip")}, {QStringLiteral("why"), QStringLiteral("w")}}),
             (ToolExecutionResult{QStringLiteral("Retired tip. It is in Skills/retired/tip. Not deleted."), false}));
    // The text of this refusal is checked in retireSkillFlow; here only the error flag matters.
    QCOMPARE(run(QStringLiteral("retire_skill"), {{QStringLiteral("name"), QStringLiteral("verify")}, {QStringLiteral("why"), QStringLiteral("w")}}).isError,
             true);
}

// The tests draw nothing, so an application object without a GUI is enough; qWait() and waitFor()
// still get their event loop from it. The moc output is included after the class because Q_OBJECT
// is used in a source file rather than a header.
QTEST_GUILESS_MAIN(TestHarnessSkills)
#include "tst_harness_skills.moc"
