/*
 * Checks how ProjectHarness reads and edits .gitignore: adding the private desk lines, switching
 * single patterns, and reporting on what is ignored or tracked. The tests write a starting file,
 * call the harness and compare both the reply and the file's full text, because lines that are not
 * concerned must survive unchanged. Several tests use a real git repository to confirm that git
 * reads the written lines the same way. The last ones cover files that must not be written, such
 * as links that leave the project and text that is not UTF-8. Every test works in its own project
 * folder, made in init.
 */
#include "HarnessFixture.h"
#include "harness/ProjectHarness.h"
#include "support/TempHome.h"

#include <QTest>


using namespace HarnessFixture;

namespace {
// The full block as written to an empty place: the header, then six lines in the order in which
// the replies name them.
const QString kBlock = QStringLiteral(
    "# Pellumbra private desk\nRELAY.md\n.pellumbra/\n.pellumbra-inbox/\nAgent Memories/\nAgent Highlights/\n.env\n");
const QString kAddedAll = QStringLiteral(
    "Added RELAY.md, .pellumbra/, .pellumbra-inbox/, Agent Memories/, Agent Highlights/, .env to .gitignore.");
// For a file that needs no board line, either because it has one already or because the board
// belongs to a parent folder.
const QString kAddedFive =
    QStringLiteral("Added .pellumbra/, .pellumbra-inbox/, Agent Memories/, Agent Highlights/, .env to .gitignore.");
// Tells a test to create no file at all, which is a different start from an empty file.
const QString kMissing = QStringLiteral("<missing>");
} // namespace

class TestHarnessGitIgnore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void privateDeskBlock_data();
    void privateDeskBlock();
    void patternIsIgnored_data();
    void patternIsIgnored();
    void parentBoard();
    void togglePattern_data();
    void togglePattern();
    void gitReadsWhatIsWritten_data();
    void gitReadsWhatIsWritten();
    void settingsRows();
    void settingsRowsStopAtEighty();
    void trackedInRealRepository();
    void outsideAnyRepository_data();
    void outsideAnyRepository();
    void linkedGitIgnoreIsRefused();
    void unreadableFileIsLeftAlone_data();
    void unreadableFileIsLeftAlone();
    void writeFailureIsReported();

private:
    QString project(const QString &relative = QString()) const { return join(m_project, relative); }
    // Goes through readText, so a link in place of .gitignore is followed. Tests about links
    // therefore also look at the link itself.
    QString gitIgnore() const { return readText(project(QStringLiteral(".gitignore"))); }
    void setGitIgnore(const QString &text) const
    {
        if (text != kMissing)
            writeFile(project(QStringLiteral(".gitignore")), text.toUtf8());
    }

    std::unique_ptr<TempHome> m_home;
    QString m_project;
};

void TestHarnessGitIgnore::init()
{
    m_home = std::make_unique<TempHome>();
    // The project is a folder below the temporary home, which leaves room beside it for a parent
    // workspace or a link target outside the project.
    m_project = join(m_home->path(), QStringLiteral("p"));
    QVERIFY(QDir().mkpath(m_project));
}

void TestHarnessGitIgnore::cleanup()
{
    m_home.reset();
}

// Each row gives the file before, the file after and the reply. The body then runs the call a
// second time, so every "after" text must also be one that needs no further change.
void TestHarnessGitIgnore::privateDeskBlock_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("reply");
    QTest::newRow("no file") << kMissing << kBlock << kAddedAll;
    // The unfinished line is closed first and a blank line is put before the header. Otherwise the
    // header would be glued onto node_modules.
    QTest::newRow("one line without a final line feed")
        << QStringLiteral("node_modules") << QStringLiteral("node_modules\n\n") + kBlock << kAddedAll;
    // The header exists, so no second one is written and no blank line is added. The five missing
    // lines simply follow at the end.
    QTest::newRow("header and board already there")
        << QStringLiteral("# Pellumbra private desk\nRELAY.md")
        << QStringLiteral("# Pellumbra private desk\nRELAY.md\n.pellumbra/\n.pellumbra-inbox/\nAgent Memories/\n"
                          "Agent Highlights/\n.env\n")
        << kAddedFive;
    // Padding, a leading slash, a CR at the end and a missing end slash do not matter, so .env,
    // RELAY.md, .pellumbra/ and Agent Memories/ count as present. The commented .pellumbra-inbox/
    // does not count and is added together with Agent Highlights/. The old lines keep their bytes,
    // odd spacing and CR included.
    QTest::newRow("equivalent spellings count, comments do not")
        << QStringLiteral("  .env\t\n/RELAY.md\r\n.pellumbra\n# .pellumbra-inbox/\nAgent Memories\n")
        << QStringLiteral("  .env\t\n/RELAY.md\r\n.pellumbra\n# .pellumbra-inbox/\nAgent Memories\n\n# Pellumbra "
                          "private desk\n.pellumbra-inbox/\nAgent Highlights/\n")
        << QStringLiteral("Added .pellumbra-inbox/, Agent Highlights/ to .gitignore.");
    // A line with ! is taken as a decision by the user: .env is not added again but named in the
    // reply.
    QTest::newRow("negation is left alone")
        << QStringLiteral(".env\n!.env\n")
        << QStringLiteral(".env\n!.env\n\n# Pellumbra private desk\nRELAY.md\n.pellumbra/\n.pellumbra-inbox/\n"
                          "Agent Memories/\nAgent Highlights/\n")
        << QStringLiteral("Added RELAY.md, .pellumbra/, .pellumbra-inbox/, Agent Memories/, Agent Highlights/ to "
                          ".gitignore. Left .env alone. This folder un-ignores them on purpose.");
    // With nothing to add the file is not touched at all, so even its missing final line feed
    // stays missing.
    QTest::newRow("everything there: nothing to say")
        << QStringLiteral("RELAY.md\n.pellumbra/\n.pellumbra-inbox/\nAgent Memories/\nAgent Highlights/\n.env")
        << QStringLiteral("RELAY.md\n.pellumbra/\n.pellumbra-inbox/\nAgent Memories/\nAgent Highlights/\n.env")
        << QString();
    // Negations are recognised in the same loose spellings as ordinary lines, for example
    // !/.pellumbra for .pellumbra/. Nothing is added, so no header appears either.
    QTest::newRow("everything negated")
        << QStringLiteral("!RELAY.md\n!/.pellumbra\n!.pellumbra-inbox/\n!Agent Memories\n!Agent Highlights/\n!.env\n")
        << QStringLiteral("!RELAY.md\n!/.pellumbra\n!.pellumbra-inbox/\n!Agent Memories\n!Agent Highlights/\n!.env\n")
        << QStringLiteral("Left RELAY.md, .pellumbra/, .pellumbra-inbox/, Agent Memories/, Agent Highlights/, .env "
                          "alone. This folder un-ignores them on purpose.");
}

void TestHarnessGitIgnore::privateDeskBlock()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, reply);
    setGitIgnore(before);
    QCOMPARE(ProjectHarness::ensurePrivateDeskIgnored(project()), reply);
    QCOMPARE(gitIgnore(), after);
    // A second run finds every line and changes nothing.
    const auto written = snapshot(project());
    // Lets the clock move on, so that a rewrite with the same bytes would get a later modification
    // time.
    QTest::qWait(20);
    const QString second = QCoro::waitFor(ProjectHarness::ensurePrivateDeskIgnoredAsync(project()));
    // On the second run the "Added" sentence drops out, but the "Left" sentence is repeated, since
    // the negation is still there. For a reply without "Left" nothing may remain.
    QCOMPARE(second, reply.contains(QLatin1String("Left")) ? reply.mid(reply.indexOf(QLatin1String("Left"))) : QString());
    QCOMPARE(snapshot(project()), written);
}

void TestHarnessGitIgnore::patternIsIgnored_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("ignored");
    QTest::newRow("plain") << QStringLiteral(".env\n") << QStringLiteral(".env") << true;
    QTest::newRow("padded") << QStringLiteral("  .env \n") << QStringLiteral(".env") << true;
    QTest::newRow("comment") << QStringLiteral("# .env\n") << QStringLiteral(".env") << false;
    // A negation wins wherever it stands, as this row and the next show. Git itself goes by the
    // last matching line, so the two can differ when the negation comes first.
    QTest::newRow("negation after") << QStringLiteral(".env\n!.env\n") << QStringLiteral(".env") << false;
    QTest::newRow("negation before") << QStringLiteral("!/.env\n.env\n") << QStringLiteral(".env") << false;
    // An end slash is disregarded on both sides, in the file here and in the next row the other
    // way round.
    QTest::newRow("folder without slash") << QStringLiteral(".pellumbra\n") << QStringLiteral(".pellumbra/") << true;
    QTest::newRow("file with slash") << QStringLiteral("notes/\n") << QStringLiteral("notes") << true;
    QTest::newRow("rooted") << QStringLiteral("/AGENTS.md\n") << QStringLiteral("AGENTS.md") << true;
    QTest::newRow("no file") << kMissing << QStringLiteral("AGENTS.md") << false;
    // A line that starts with a backslash and # names a file called #x, while a bare #x is a
    // comment and ignores nothing.
    QTest::newRow("escaped hash") << QStringLiteral("\\#x\n") << QStringLiteral("#x") << true;
    QTest::newRow("hash is a comment") << QStringLiteral("#x\n") << QStringLiteral("#x") << false;
    QTest::newRow("escaped bang") << QStringLiteral("\\!x\n") << QStringLiteral("!x") << true;
    // Only a line feed ends a line. "foo\rbuild/" is therefore one name, and build/ is not listed.
    // The next row asks the same for U+2028, which some text functions treat as a break.
    QTest::newRow("CR inside a line") << QStringLiteral("foo\rbuild/\n") << QStringLiteral("build/") << false;
    QTest::newRow("other separators inside a line") << QStringLiteral("foo\u2028build/\n") << QStringLiteral("build/")
                                                    << false;
}

void TestHarnessGitIgnore::patternIsIgnored()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(bool, ignored);
    setGitIgnore(text);
    QCOMPARE(ProjectHarness::patternIsIgnored(project(), pattern), ignored);
}

// With a parent board two files are involved: the RELAY.md line belongs in the parent's
// .gitignore, beside the board, while the project's own file holds the other lines.
void TestHarnessGitIgnore::parentBoard()
{
    const QString ws = join(m_home->path(), QStringLiteral("ws"));
    const QString p = join(ws, QStringLiteral("p"));
    build(m_home->path(), {QStringLiteral("ws/RELAY.md"), QStringLiteral("ws/p/")});
    // One reply covers both files, the parent's first and the project's after a blank. The
    // project's part lacks RELAY.md.
    QCOMPARE(ProjectHarness::ensurePrivateDeskIgnored(p), kAddedAll + QLatin1Char(' ') + kAddedFive);
    QCOMPARE(readText(join(ws, QStringLiteral(".gitignore"))), kBlock);
    QCOMPARE(readText(join(p, QStringLiteral(".gitignore"))), QString(kBlock).remove(QStringLiteral("RELAY.md\n")));

    // The board's line is switched and read in the parent's file.
    QCOMPARE(ProjectHarness::setPatternIgnored(p, QStringLiteral("RELAY.md"), false),
             QStringLiteral("Stopped ignoring RELAY.md."));
    // The old RELAY.md line is gone and the negation stands at the very end, after .env, which was
    // the last line of the block.
    QVERIFY(readText(join(ws, QStringLiteral(".gitignore"))).endsWith(QStringLiteral(".env\n!RELAY.md\n")));
    QVERIFY(!ProjectHarness::patternIsIgnored(p, QStringLiteral("RELAY.md")));
    QVERIFY(ProjectHarness::patternIsIgnored(p, QStringLiteral(".env")));
    QCOMPARE(ProjectHarness::relayIgnoreNote(p), QStringLiteral("This folder un-ignores RELAY.md on purpose."));
    // The project's own file must be the same as before the switch, with no negation in the wrong
    // place.
    QCOMPARE(readText(join(p, QStringLiteral(".gitignore"))), QString(kBlock).remove(QStringLiteral("RELAY.md\n")));
}

void TestHarnessGitIgnore::togglePattern_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("reply");
    // All three spellings of the folder are removed, the negated one too, and a single negation is
    // written at the end. That line is what later keeps ensurePrivateDeskIgnored from adding the
    // folder again.
    QTest::newRow("desk folder off")
        << QStringLiteral("# Pellumbra private desk\n.pellumbra/\n  .pellumbra\n!/.pellumbra\nkeep\n")
        << QStringLiteral(".pellumbra/") << false << QStringLiteral("# Pellumbra private desk\nkeep\n!.pellumbra/\n")
        << QStringLiteral("Stopped ignoring .pellumbra/.");
    // Switching back removes the negation. As the file has no header, one is added after a blank
    // line.
    QTest::newRow("desk folder on again, header added")
        << QStringLiteral("keep\n!.pellumbra/") << QStringLiteral(".pellumbra/") << true
        << QStringLiteral("keep\n\n# Pellumbra private desk\n.pellumbra/\n") << QStringLiteral("Ignored .pellumbra/.");
    // With the header present the new line goes to the end of the file, not directly below the
    // header.
    QTest::newRow("desk line on, header there")
        << QStringLiteral("# Pellumbra private desk\nkeep") << QStringLiteral(".env") << true
        << QStringLiteral("# Pellumbra private desk\nkeep\n.env\n") << QStringLiteral("Ignored .env.");
    // The blanks around this name are dropped, both in the file and in the reply.
    QTest::newRow("desk line on, no file") << kMissing << QStringLiteral(" .env ") << true
                                           << QStringLiteral("# Pellumbra private desk\n.env\n")
                                           << QStringLiteral("Ignored .env.");
    // Both spellings of AGENTS.md go and no negation is left behind. It is not one of the private
    // desk lines, so nothing would add it again by itself.
    QTest::newRow("shared file off: removed, no negation")
        << QStringLiteral("AGENTS.md\nx\n/AGENTS.md") << QStringLiteral("AGENTS.md") << false << QStringLiteral("x\n")
        << QStringLiteral("Stopped ignoring AGENTS.md.");
    QTest::newRow("shared file on: no header")
        << QStringLiteral("x") << QStringLiteral("AGENTS.md") << true << QStringLiteral("x\nAGENTS.md\n")
        << QStringLiteral("Ignored AGENTS.md.");
    // The CR of a line does not hide the negation, and the lines that stay keep theirs. New lines
    // end in a plain line feed.
    QTest::newRow("lines ending in CR LF")
        << QStringLiteral("a\r\n!.env\r\nb\r\n") << QStringLiteral(".env") << true
        << QStringLiteral("a\r\nb\r\n\n# Pellumbra private desk\n.env\n") << QStringLiteral("Ignored .env.");
    // Switching off what was never ignored still counts as done, with an empty or absent file
    // afterwards.
    QTest::newRow("off when the file is missing") << kMissing << QStringLiteral("docs/") << false << QString()
                                                  << QStringLiteral("Stopped ignoring docs/.");
    // Written as it is, #x would be a comment and ignore nothing, so a backslash is put before it.
    // The next row needs the same for !x, which would be a negation.
    QTest::newRow("hash on, escaped") << QStringLiteral("x\n") << QStringLiteral("#x") << true
                                      << QStringLiteral("x\n\\#x\n") << QStringLiteral("Ignored #x.");
    QTest::newRow("bang on, escaped") << QStringLiteral("x\n") << QStringLiteral("!x") << true
                                      << QStringLiteral("x\n\\!x\n") << QStringLiteral("Ignored !x.");
    // Only the escaped line names the file #x. The bare one is a comment and has to stay.
    QTest::newRow("hash off") << QStringLiteral("\\#x\n#x\nkeep\n") << QStringLiteral("#x") << false
                              << QStringLiteral("#x\nkeep\n") << QStringLiteral("Stopped ignoring #x.");
    // The CR belongs to the name in that line, so build/ is not yet listed and gets a line of its
    // own.
    QTest::newRow("a CR inside a line is no line break")
        << QStringLiteral("foo\rbuild/\n") << QStringLiteral("build/") << true
        << QStringLiteral("foo\rbuild/\nbuild/\n") << QStringLiteral("Ignored build/.");
    // These patterns cannot be one useful line or must not be switched: a CR or line feed would
    // break the line, blanks alone name nothing, and .git and .gitignore are refused in both
    // directions. The file stays as it was.
    const QString refused = QStringLiteral("That file cannot be toggled.");
    QTest::newRow("CR") << QStringLiteral("x\n") << QStringLiteral("a\rb") << true << QStringLiteral("x\n") << refused;
    QTest::newRow("empty") << QStringLiteral("x\n") << QStringLiteral(" \t") << true << QStringLiteral("x\n") << refused;
    QTest::newRow("line feed") << QStringLiteral("x\n") << QStringLiteral("a\nb") << true << QStringLiteral("x\n") << refused;
    QTest::newRow(".git") << QStringLiteral("x\n") << QStringLiteral(" .git ") << true << QStringLiteral("x\n") << refused;
    QTest::newRow(".gitignore") << QStringLiteral("x\n") << QStringLiteral(".gitignore") << false << QStringLiteral("x\n")
                                << refused;
}

void TestHarnessGitIgnore::togglePattern()
{
    QFETCH(QString, before);
    QFETCH(QString, pattern);
    QFETCH(bool, on);
    QFETCH(QString, after);
    QFETCH(QString, reply);
    setGitIgnore(before);
    QCOMPARE(QCoro::waitFor(ProjectHarness::setPatternIgnoredAsync(project(), pattern, on)), reply);
    QCOMPARE(gitIgnore(), after);
    // Reads the result back through the harness as well. The name is trimmed because one row
    // passes it with blanks. Refused rows match neither prefix and skip both checks.
    if (reply.startsWith(QLatin1String("Ignored")))
        QVERIFY(ProjectHarness::patternIsIgnored(project(), pattern.trimmed()));
    if (reply.startsWith(QLatin1String("Stopped")))
        QVERIFY(!ProjectHarness::patternIsIgnored(project(), pattern));
}

// The list is made of 15 fixed rows followed by entries found in the folder. Of the ten entries
// created here four appear, which gives 19 rows.
void TestHarnessGitIgnore::settingsRows()
{
    build(project(), {QStringLiteral("docs/"), QStringLiteral("Skills/"), QStringLiteral("node_modules/"),
                      QStringLiteral("README.md"), QStringLiteral("AGENTS.md"), QStringLiteral(".hidden"),
                      QStringLiteral(".pellumbra/"), QStringLiteral("RELAY.md/"), QStringLiteral("dist"),
                      QStringLiteral("link -> docs")});
    const QList<ProjectHarness::GitIgnoreRow> rows = ProjectHarness::ignoreRows(project());
    QCOMPARE(rows.size(), 19);
    // The board's row comes first and has its own note. It is there whatever the folder holds; in
    // this test RELAY.md is even a folder.
    QCOMPARE(rows.at(0), (ProjectHarness::GitIgnoreRow{QStringLiteral("RELAY.md"),
                                                       QStringLiteral("The board. Claims and notes can name people. "
                                                                      "Keep it off git. If it is already tracked, this "
                                                                      "does not unpublish the old copy."),
                                                       true}));
    // Index 14 is the last fixed row, so the rows found in the folder begin at 15.
    QCOMPARE(rows.at(14).pattern, QStringLiteral("Skills/pick/SKILL.md"));
    QStringList extra;
    for (qsizetype i = 15; i < rows.size(); ++i) {
        extra.append(rows.at(i).pattern);
        QCOMPARE(rows.at(i).recommendOn, false);
        QCOMPARE(rows.at(i).note, QStringLiteral("In this folder. Turn ignore on if it holds a name, a key, or "
                                                 "something that should not leave this computer. Leave it off if the "
                                                 "project should share it."));
    }
    // Capital letters sort before small ones. Real folders get an end slash but the link to docs
    // does not, because git does not treat a link as a folder and "link/" would not match it.
    QCOMPARE(extra, (QStringList{QStringLiteral("README.md"), QStringLiteral("Skills/"), QStringLiteral("docs/"),
                                 QStringLiteral("link")}));
}

void TestHarnessGitIgnore::settingsRowsStopAtEighty()
{
    // The zero padding gives the names f00.txt to f84.txt, which is five more than the limit.
    for (int i = 0; i < 85; ++i)
        writeFile(project(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'))), "");
    // 15 fixed rows plus 80 of the 85 files make 95.
    QCOMPARE(ProjectHarness::ignoreRows(project()).size(), 95);
    // A folder that does not exist yields the 15 fixed rows and no error.
    QCOMPARE(ProjectHarness::ignoreRows(join(m_home->path(), QStringLiteral("none"))).size(), 15);
}

// Names with characters that mean something special in .gitignore. Each one has to be written so
// that git matches this very name and nothing else.
void TestHarnessGitIgnore::gitReadsWhatIsWritten_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("plain") << QStringLiteral("notes.txt");
    QTest::newRow("leading hash") << QStringLiteral("#x");
    QTest::newRow("leading bang") << QStringLiteral("!x");
    QTest::newRow("inner blank") << QStringLiteral("a b");
    QTest::newRow("hash, bang and brackets") << QStringLiteral("#notes !x [a].md");
    // The C++ literal holds a single backslash, so the file on disk is named a*b?[c]\d.
    QTest::newRow("glob characters") << QStringLiteral("a*b?[c]\\d");
    // Git drops unescaped blanks at the end of a line, so this name would turn into "  lead
    // trail", which is one of the neighbours.
    QTest::newRow("leading and trailing spaces") << QStringLiteral("  lead trail  ");
    QTest::newRow("folder with a glob") << QStringLiteral("[x]/");
}

// Switches a pattern on and off and asks git after each step. The file must be ignored in between,
// its neighbours must stay visible, and the starting text must come back in the end.
void TestHarnessGitIgnore::gitReadsWhatIsWritten()
{
    QFETCH(QString, pattern);
    // A file the user switches stays switched for git itself, on and off,
    // beside a CR LF line written by another tool.
    setGitIgnore(QStringLiteral("other\r\n"));
    const bool folder = pattern.endsWith(QLatin1Char('/'));
    // Git is asked about the folder without its end slash. It sees on disk that this is a folder
    // and so can match a line that ends in one.
    const QString name = folder ? pattern.chopped(1) : pattern;
    writeFile(project(folder ? name + QStringLiteral("/inside") : name), "x");
    // Names a glob or a trimmed line would also catch: they stay in git.
    const QStringList neighbours{QStringLiteral("#notes !x a.md"), QStringLiteral("notes !x [a].md"),
                                 QStringLiteral("x"),              QStringLiteral("aXb1c\\d"),
                                 QStringLiteral("lead trail"),     QStringLiteral("  lead trail"),
                                 QStringLiteral("axbyc"), QStringLiteral("x.md")};
    for (const QString &neighbour : neighbours)
        writeFile(project(neighbour), "n");
    QCOMPARE(git(project(), {QStringLiteral("init"), QStringLiteral("-q")}), 0);
    // With -q the answer is the exit code, 0 for ignored and 1 for not ignored. The -- keeps a
    // name from being read as an option.
    const QStringList check{QStringLiteral("check-ignore"), QStringLiteral("-q"), QStringLiteral("--"), name};
    // Checked before anything is switched, so that the 0 expected later is known to come from the
    // new line.
    QCOMPARE(git(project(), check), 1);
    // Collects the names that are wrongly caught, so a failure shows them. If [a] were written
    // unescaped, for instance, it would be a character class, and "#notes !x a.md" would be
    // ignored too.
    const auto neighboursIgnored = [&] {
        QStringList ignored;
        for (const QString &neighbour : neighbours) {
            if (neighbour != name
                && git(project(), {QStringLiteral("check-ignore"), QStringLiteral("-q"), QStringLiteral("--"), neighbour}) == 0)
                ignored.append(neighbour);
        }
        return ignored;
    };
    QCOMPARE(ProjectHarness::setPatternIgnored(project(), pattern, true), QStringLiteral("Ignored ") + pattern + '.');
    QVERIFY(ProjectHarness::patternIsIgnored(project(), pattern));
    QCOMPARE(git(project(), check), 0);
    QCOMPARE(neighboursIgnored(), QStringList());
    QCOMPARE(ProjectHarness::setPatternIgnored(project(), pattern, false),
             QStringLiteral("Stopped ignoring ") + pattern + '.');
    QVERIFY(!ProjectHarness::patternIsIgnored(project(), pattern));
    QCOMPARE(git(project(), check), 1);
    // No negation and no stray blank line may remain, and the CR LF of the first line must have
    // survived both rewrites.
    QCOMPARE(gitIgnore(), QStringLiteral("other\r\n"));
}

// Tracking is asked of git itself: RELAY.md and docs are committed, while loose.txt exists on disk
// but is never added.
void TestHarnessGitIgnore::trackedInRealRepository()
{
    writeFile(project(QStringLiteral("RELAY.md")), "board");
    writeFile(project(QStringLiteral("docs/a.txt")), "a");
    writeFile(project(QStringLiteral("loose.txt")), "l");
    QCOMPARE(git(project(), {QStringLiteral("init"), QStringLiteral("-q")}), 0);
    QCOMPARE(git(project(), {QStringLiteral("add"), QStringLiteral("RELAY.md"), QStringLiteral("docs")}), 0);
    QCOMPARE(git(project(), {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("x")}), 0);

    QVERIFY(ProjectHarness::patternIsTracked(project(), QStringLiteral("RELAY.md")));
    // A folder counts as tracked when git tracks something in it, and the name works with or
    // without the end slash.
    QVERIFY(ProjectHarness::patternIsTracked(project(), QStringLiteral("docs/")));
    QVERIFY(!ProjectHarness::patternIsTracked(project(), QStringLiteral("loose.txt")));
    QVERIFY(QCoro::waitFor(ProjectHarness::patternIsTrackedAsync(project(), QStringLiteral("docs"))));
    QVERIFY(!QCoro::waitFor(ProjectHarness::patternIsTrackedAsync(project(), QStringLiteral("none"))));

    // The missing line is reported first, although the board is also tracked at this point.
    QCOMPARE(ProjectHarness::relayIgnoreNote(project()), QStringLiteral("RELAY.md is not in .gitignore yet."));
    const QString tracked = QStringLiteral(" RELAY.md is already tracked. The ignore line does not unpublish it.");
    // The warning begins with a blank that separates it from the "Added" sentence. In the next
    // call nothing is added, so the warning stands alone and mid(1) removes that blank.
    QCOMPARE(ProjectHarness::ensurePrivateDeskIgnored(project()), kAddedAll + tracked);
    QCOMPARE(QCoro::waitFor(ProjectHarness::ensurePrivateDeskIgnoredAsync(project())), tracked.mid(1));
    // With the line present and the file still tracked, the note changes: ignoring has no effect
    // on a file that git already tracks.
    const QString shipping = QStringLiteral(
        "RELAY.md is in .gitignore, and it is already tracked. It will keep shipping until you take it out of git.");
    QCOMPARE(ProjectHarness::relayIgnoreNote(project()), shipping);
    QCOMPARE(QCoro::waitFor(ProjectHarness::relayIgnoreNoteAsync(project())), shipping);

    QCOMPARE(ProjectHarness::setPatternIgnored(project(), QStringLiteral("docs/"), true),
             QStringLiteral("Ignored docs/. It is already tracked, so the old copy stays in git until you take it out."));
    // This file is not tracked, so the reply ends without the sentence about the old copy.
    QCOMPARE(QCoro::waitFor(ProjectHarness::setPatternIgnoredAsync(project(), QStringLiteral("loose.txt"), true)),
             QStringLiteral("Ignored loose.txt."));

    // Once git no longer tracks the board, the notes say so.
    QCOMPARE(git(project(), {QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral("RELAY.md")}), 0);
    // The rm --cached above changes the index only, and the last commit still holds the board. The
    // note must follow the index.
    QCOMPARE(ProjectHarness::relayIgnoreNote(project()), QStringLiteral("RELAY.md is in .gitignore."));
    QCOMPARE(ProjectHarness::ensurePrivateDeskIgnored(project()), QString());
}

void TestHarnessGitIgnore::outsideAnyRepository_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("note");
    QTest::newRow("ignored") << QStringLiteral("RELAY.md\n") << QStringLiteral("RELAY.md is in .gitignore.");
    // In git a line with an end slash matches folders only. The board is a file, so this line does
    // not cover it, although patternIsIgnored accepts such a line for other names.
    QTest::newRow("ignored as a folder") << QStringLiteral("/RELAY.md/\n") << QStringLiteral("RELAY.md is not in .gitignore yet.");
    QTest::newRow("not listed") << QStringLiteral("x\n") << QStringLiteral("RELAY.md is not in .gitignore yet.");
    QTest::newRow("negated") << QStringLiteral("RELAY.md\n!RELAY.md\n")
                             << QStringLiteral("This folder un-ignores RELAY.md on purpose.");
}

// No git init is run here, so the questions about tracking must come out as "not tracked" and not
// as a failure.
void TestHarnessGitIgnore::outsideAnyRepository()
{
    QFETCH(QString, text);
    QFETCH(QString, note);
    writeFile(project(QStringLiteral("RELAY.md")), "board");
    setGitIgnore(text);
    QCOMPARE(ProjectHarness::relayIgnoreNote(project()), note);
    QVERIFY(!ProjectHarness::patternIsTracked(project(), QStringLiteral("RELAY.md")));
}

// A .gitignore may be a link, but only to a place inside the project. Otherwise switching a line
// here would change a file that other projects may use.
void TestHarnessGitIgnore::linkedGitIgnoreIsRefused()
{
    const QString outside = join(m_home->path(), QStringLiteral("shared.gitignore"));
    writeFile(outside, "x\n");
    QVERIFY(QFile::link(outside, project(QStringLiteral(".gitignore"))));
    const QString refusal = QStringLiteral("REFUSED: .gitignore points outside this project. Not writing there.");
    QCOMPARE(ProjectHarness::ensurePrivateDeskIgnored(project()), refusal);
    QCOMPARE(ProjectHarness::setPatternIgnored(project(), QStringLiteral("AGENTS.md"), true), refusal);
    // Seeding gives no reply that could be checked here, so the two lines below look at the link
    // and its target instead.
    ProjectHarness::seedMissing(project());
    QCOMPARE(read(outside), QByteArray("x\n"));
    QVERIFY(QFileInfo(project(QStringLiteral(".gitignore"))).isSymLink());

    // A link that stays inside the project is written through.
    QFile::remove(project(QStringLiteral(".gitignore")));
    writeFile(project(QStringLiteral("conf/ignore")), "");
    // The target is relative and therefore counts from the project folder, where conf/ignore lies.
    QVERIFY(QFile::link(QStringLiteral("conf/ignore"), project(QStringLiteral(".gitignore"))));
    QCOMPARE(ProjectHarness::ensurePrivateDeskIgnored(project()), kAddedAll);
    QCOMPARE(readText(project(QStringLiteral("conf/ignore"))), kBlock);
}

void TestHarnessGitIgnore::unreadableFileIsLeftAlone_data()
{
    QTest::addColumn<bool>("folder");
    // The bytes in this row are a name with \xe9 in a one-byte encoding. The t after it cannot
    // continue a UTF-8 sequence, so decoding must fail.
    QTest::newRow("not UTF-8") << false;
    QTest::newRow("a folder in its place") << true;
}

void TestHarnessGitIgnore::unreadableFileIsLeftAlone()
{
    // Rewriting from an empty reading would lose every line the file has.
    QFETCH(bool, folder);
    const QString path = project(QStringLiteral(".gitignore"));
    if (folder)
        QVERIFY(QDir().mkpath(path));
    else
        writeFile(path, "build/\n\xe9t\xe9/\n");
    const QString refusal =
        QStringLiteral("Could not write .gitignore: it could not be read as UTF-8 text. Left it as it is.");
    QCOMPARE(ProjectHarness::ensurePrivateDeskIgnored(project()), refusal);
    QCOMPARE(ProjectHarness::setPatternIgnored(project(), QStringLiteral(".env"), true), refusal);
    // Switching off is refused as well, since removing a line also means writing the whole file
    // again.
    QCOMPARE(ProjectHarness::setPatternIgnored(project(), QStringLiteral("AGENTS.md"), false), refusal);
    ProjectHarness::seedMissing(project());
    if (folder)
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(read(path), QByteArray("build/\n\xe9t\xe9/\n"));
}

void TestHarnessGitIgnore::writeFailureIsReported()
{
    // A link to a place inside the project that cannot hold a file (its
    // folder is a plain file): the write fails even for the superuser.
    writeFile(project(QStringLiteral("plain")), "p");
    // The target path is inside the project, so the check for outside links lets it through and
    // the failure comes from the write itself.
    QVERIFY(QFile::link(QStringLiteral("plain/.gitignore"), project(QStringLiteral(".gitignore"))));
    const QString reply = ProjectHarness::ensurePrivateDeskIgnored(project());
    // The fixed beginning is 28 characters long, so a longer reply means that a reason follows.
    // Its wording depends on the system and is not compared.
    QVERIFY2(reply.startsWith(QLatin1String("Could not write .gitignore: ")) && reply.size() > 28, qPrintable(reply));
    // Both ways of writing must report the same failure with the same text.
    QCOMPARE(ProjectHarness::setPatternIgnored(project(), QStringLiteral(".env"), true), reply);
    QCOMPARE(read(project(QStringLiteral("plain"))), QByteArray("p"));
}

QTEST_GUILESS_MAIN(TestHarnessGitIgnore)
#include "tst_harness_gitignore.moc"
