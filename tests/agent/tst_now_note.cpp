/*
 * Builds chat histories by hand, has NowNote turn them into Markdown, and compares the result with
 * text assembled independently by the helpers here. The render tests need no disk: each data row
 * gives messages and the parts expected from them, and a fixed stamp makes the whole text
 * comparable. The writing tests work on a project folder that init() makes anew and check both the
 * returned path and the bytes left on disk. The remaining tests cover the cases where a write must
 * give nullopt and leave existing files as they were.
 */
#include "agent/NowNote.h"
#include "agent/WorkspaceManager.h"
#include "platform/Clock.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>

// Lets QList<ChatMessage> serve as a test data column: addColumn() and QFETCH need a registered
// element type. It has to stand at global scope, ahead of the first addColumn() that uses it.
Q_DECLARE_METATYPE(ChatMessage)

namespace {

// Absent and empty call arguments differ: nullopt leaves toolCalls as constructed, while an empty
// list assigns an empty call list. A row in files_data() depends on that difference.
ChatMessage message(MessageRole role, const QString &content, std::optional<QStringList> callArguments = std::nullopt)
{
    ChatMessage result;
    result.role = role;
    result.content = content;
    if (callArguments) {
        QList<ToolCallRecord> calls;
        // Each call gets the same id and tool name, even one whose arguments hold a command, so
        // the rows differ only in their argument text.
        for (const QString &arguments : *callArguments)
            calls.append(ToolCallRecord{QStringLiteral("call"), QStringLiteral("read_file"), arguments});
        result.toolCalls = calls;
    }
    return result;
}

ChatMessage user(const QString &content)
{
    return message(MessageRole::user, content);
}

ChatMessage assistant(const QString &content, std::optional<QStringList> calls = std::nullopt)
{
    return message(MessageRole::assistant, content, calls);
}

// The path goes in unescaped, so it must hold no quote or backslash if the result is to be valid
// JSON. Rows that need odd arguments spell them out instead.
QString pathCall(const QString &path)
{
    return QStringLiteral("{\"path\":\"") + path + QStringLiteral("\"}");
}

// The whole note, built from its four variable parts.
QString note(const QString &stamp, const QString &title, const QString &goal, const QString &files,
             const QString &work)
{
    // The fixed wording is repeated here rather than taken from NowNote, so a change to a heading,
    // a blank line or a standing instruction fails the comparison. The parts are passed without a
    // trailing newline, as the separators supply it.
    return QStringLiteral("# NOW\n\nUpdated: ") + stamp + QStringLiteral("\nSession: ") + title
           + QStringLiteral("\n\n## Goal\n") + goal + QStringLiteral("\n\n## Files in play\n") + files
           + QStringLiteral("\n\n## In progress\n") + work
           + QStringLiteral("\n\n## Next 3\n- Continue from the compacted context. Do not recap unless asked.\n"
                            "- Prefer tools over dumping files.\n"
                            "- If this file is the only warmth left (compact failed), read it and resume.\n\n"
                            "## Do not touch\n- Secrets, `.env`, credentials, unrelated repos\n");
}

// These three stand in the note when the messages yield no goal, no files or no work, so no
// section is ever left blank.
const QString kNoGoal = QStringLiteral("(not captured)");
const QString kNoFiles = QStringLiteral("- (none recorded this session)");
const QString kNoWork = QStringLiteral("Compacting a long Build thread.");
const QString kStamp = QStringLiteral("2026-03-01T09:05:07Z");

} // namespace

// The NOW and handoff notes: their text, and how they are written into a
// project under a temporary home.
class TestNowNote : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void render_data();
    void render();
    void files_data();
    void files();
    void writesBothNotes();
    void nothingWithoutProject();
    void unreadableNoteIsKeptAside_data();
    void unreadableNoteIsKeptAside();
    void staysInsideProject_data();
    void staysInsideProject();
    void failedWriteAnswersNone();

private:
    // Replaced before and dropped after each data row, since QTest runs init() and cleanup()
    // around every row. Files left by one row are therefore gone before the next.
    std::unique_ptr<TempHome> m_home;
    // The project folder's path with links resolved; the returned note path is compared with it as
    // a string.
    QString m_root;
};

void TestNowNote::init()
{
    m_home = std::make_unique<TempHome>();
    m_home->write(QStringLiteral("proj/README.md"), "read me\n");
    m_home->write(QStringLiteral("outside/NOW.md"), "theirs");
    // The README must be written first: canonicalFilePath() gives an empty string for a folder
    // that does not exist.
    m_root = QFileInfo(m_home->file(QStringLiteral("proj"))).canonicalFilePath();
}

void TestNowNote::cleanup()
{
    m_home.reset();
}

void TestNowNote::render_data()
{
    QTest::addColumn<QList<ChatMessage>>("messages");
    QTest::addColumn<QString>("goal");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("work");

    QTest::newRow("empty session") << QList<ChatMessage>{} << kNoGoal << kNoFiles << kNoWork;

    // The goal comes from the last user message, stripped of its inline image and staging caption.
    // The work skips the trailing "Thinking…" for the reply before it. The path in the user's text
    // is not listed, the one in the tool result is, and src/parse.c comes second because its
    // newest mention is later than the log's.
    QTest::newRow("a session in flight")
        << QList<ChatMessage>{
               user(QStringLiteral("Fix the parser. {\"path\":\"mentioned-by-user.txt\"}")),
               assistant(QStringLiteral("Looking."), QStringList{pathCall(QStringLiteral("src/parse.c"))}),
               message(MessageRole::tool, QStringLiteral("{\"path\":\"build/log.txt\",\"ok\":true}")),
               assistant(QStringLiteral("Parser fixed; tests next."),
                         QStringList{pathCall(QStringLiteral("src/parse.c")), QStringLiteral("{\"command\":\"make\"}")}),
               user(QStringLiteral("  Now add tests ![shot](data:image/png;base64,iVBORw0K\nGgo=)\n"
                                   "_(image staged for the model)_\n")),
               assistant(QStringLiteral("Thinking…")),
           }
        << "Now add tests" << "- `build/log.txt`\n- `src/parse.c`"
        << "Parser fixed; tests next.";

    // Once the image, the attachment block and the surrounding blanks are removed, nothing is left
    // of the user's text. Both replies are placeholders, one padded with spaces, so all three
    // sections fall back.
    QTest::newRow("only chrome in the goal, only placeholders in the work")
        << QList<ChatMessage>{
               assistant(QStringLiteral("Working on it...")),
               user(QStringLiteral("![x](data:image/jpeg;base64,AAAA)\n\n---\n**Attached files** (paths relative to "
                                   "the open project):\n\n_(not inlined: 2 MB)_")),
               assistant(QStringLiteral("  Writing…  ")),
           }
        << kNoGoal << kNoFiles << kNoWork;

    // "e" with a combining accent is one character of two code units.
    const QString accented = QStringLiteral("e\u0301");
    // Limits count characters as a reader sees them: 600 accented letters are 1200 UTF-16 units
    // and still fit. A limit on code units would cut this goal halfway.
    QTest::newRow("goal of 600 kept, work of 500 kept")
        << QList<ChatMessage>{user(accented.repeated(600)), assistant(QString(500, QLatin1Char('w')))}
        << accented.repeated(600) << kNoFiles << QString(500, QLatin1Char('w'));
    // One character over the limit is dropped and an ellipsis added, so the cut goal shows 601
    // characters, and no letter is parted from its accent.
    QTest::newRow("goal of 601 cut, work of 501 cut")
        << QList<ChatMessage>{user(accented.repeated(601)), assistant(QString(501, QLatin1Char('w')))}
        << accented.repeated(600) + QStringLiteral("…") << kNoFiles
        << QString(500, QLatin1Char('w')) + QStringLiteral("…");
}

void TestNowNote::render()
{
    QFETCH(QList<ChatMessage>, messages);
    QFETCH(QString, goal);
    QFETCH(QString, files);
    QFETCH(QString, work);
    QCOMPARE(NowNote::render(QStringLiteral("Parser work"), messages, kStamp),
             note(kStamp, QStringLiteral("Parser work"), goal, files, work));
}

void TestNowNote::files_data()
{
    QTest::addColumn<QList<ChatMessage>>("messages");
    QTest::addColumn<QStringList>("files");

    QList<ChatMessage> thirteen;
    QStringList newestTwelve;
    // With 13 paths the oldest, f1.txt, falls out and f2.txt to f13.txt stay, listed from oldest
    // to newest mention.
    for (int i = 1; i <= 13; ++i) {
        thirteen.append(assistant(QString(), QStringList{pathCall(QStringLiteral("f%1.txt").arg(i))}));
        if (i > 1)
            newestTwelve.append(QStringLiteral("f%1.txt").arg(i));
    }
    QTest::newRow("thirteen paths keep the newest twelve") << thirteen << newestTwelve;

    // Mentions run a, b, a, a. The later ones move a.txt behind b.txt instead of adding lines,
    // giving b, a.
    QTest::newRow("one line per path, at its newest mention")
        << QList<ChatMessage>{assistant(QString(), QStringList{pathCall(QStringLiteral("a.txt"))}),
                              assistant(QString(), QStringList{pathCall(QStringLiteral("b.txt"))}),
                              assistant(QString(), QStringList{pathCall(QStringLiteral("a.txt"))}),
                              assistant(QString(), QStringList{pathCall(QStringLiteral("a.txt"))})}
        << QStringList{QStringLiteral("b.txt"), QStringLiteral("a.txt")};

    // 236 letters and the four of ".txt" make exactly 240. The same name with a "y" in front is
    // 241 and is left out whole, not shortened.
    const QString longest = QString(236, QLatin1Char('x')) + QStringLiteral(".txt");
    QTest::newRow("240 characters listed, 241 not")
        << QList<ChatMessage>{assistant(QString(), QStringList{pathCall(longest), pathCall(QLatin1Char('y') + longest)})}
        << QStringList{longest};

    QTest::newRow("no path key, empty value, no closing quote")
        << QList<ChatMessage>{assistant(QString(), QStringList{QStringLiteral("{\"command\":\"ls notes.txt\"}"),
                                                               QStringLiteral("{\"path\":\"\"}"),
                                                               QStringLiteral("{\"path\": \"cut")})}
        << QStringList{};

    // Blanks around the colon are accepted. After C++ unescaping the argument holds two
    // backslashes, and both must appear in the note: the value is copied without decoding JSON
    // escapes.
    QTest::newRow("only the first path of a text, as written")
        << QList<ChatMessage>{assistant(QString(), QStringList{QStringLiteral(
                                                       "{\"path\" : \"dir\\\\name.txt\",\"path\":\"second.txt\"}")})}
        << QStringList{QStringLiteral("dir\\\\name.txt")};

    // A message with a call list, even an empty one, is read only through its calls.
    QTest::newRow("an empty call list hides the content")
        << QList<ChatMessage>{assistant(pathCall(QStringLiteral("hidden.txt")), QStringList{}),
                              assistant(pathCall(QStringLiteral("shown.txt")))}
        << QStringList{QStringLiteral("shown.txt")};
}

void TestNowNote::files()
{
    QFETCH(QList<ChatMessage>, messages);
    QFETCH(QStringList, files);
    QStringList lines;
    for (const QString &file : files)
        lines.append(QStringLiteral("- `") + file + QLatin1Char('`'));
    // Only the text between two headings is compared, so a failing row points at the file list and
    // not at the goal or work.
    const QString text = NowNote::render(QStringLiteral("T"), messages, kStamp);
    const QString head = QStringLiteral("\n\n## Files in play\n");
    const qsizetype start = text.indexOf(head) + head.size();
    const qsizetype end = text.indexOf(QStringLiteral("\n\n## In progress\n"));
    QCOMPARE(text.mid(start, end - start), files.isEmpty() ? kNoFiles : lines.join(u'\n'));
}

void TestNowNote::writesBothNotes()
{
    // The 800 milliseconds are there to be dropped: the stamp must read 09:05:07, neither rounded
    // up to 08 nor given a fraction.
    const ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7, 800), Qt::UTC));
    const QList<ChatMessage> messages{user(QStringLiteral("Ship it")), assistant(QStringLiteral("Shipping."))};
    const QString expected = note(kStamp, QStringLiteral("Release"), QStringLiteral("Ship it"), kNoFiles,
                                  QStringLiteral("Shipping."));

    // Braces are needed: with parentheses this line would declare a function with a parameter
    // called m_root.
    const WorkspaceManager project{std::optional<QString>(m_root)};
    QCOMPARE(NowNote::write(&project, QStringLiteral("Release"), messages, clock),
             std::optional<QString>(m_root + QStringLiteral("/.pellumbra/NOW.md")));
    QCOMPARE(TempHome::read(m_root + QStringLiteral("/.pellumbra/NOW.md")), expected.toUtf8());

    // Unlike write(), which answers with the full path, writeHandoff() answers with one relative
    // to the project. Its file is the same note with a closing instruction added.
    QCOMPARE(NowNote::writeHandoff(&project, QStringLiteral("Release"), messages, clock),
             std::optional<QString>(QStringLiteral(".pellumbra/HANDOFF.md")));
    QCOMPARE(TempHome::read(m_root + QStringLiteral("/.pellumbra/HANDOFF.md")),
             (expected + QStringLiteral("\n\nContinue this job. Same chair. Do not recap for the user.\n")).toUtf8());

    // A project folder that is gone is not brought back by a note.
    const WorkspaceManager gone{std::optional<QString>(m_home->file(QStringLiteral("new/deeper")))};
    QCOMPARE(NowNote::write(&gone, QStringLiteral("Release"), messages, clock), std::nullopt);
    // Checking the parent shows that not even the first missing folder of new/deeper was made.
    QVERIFY(!QFileInfo::exists(m_home->file(QStringLiteral("new"))));
}

void TestNowNote::nothingWithoutProject()
{
    const QList<ChatMessage> messages{user(QStringLiteral("Ship it"))};
    const WorkspaceManager none{std::optional<QString>()};
    // A null manager and a manager without a root must give the same answer, for both notes.
    QCOMPARE(NowNote::write(nullptr, QStringLiteral("T"), messages), std::nullopt);
    QCOMPARE(NowNote::writeHandoff(nullptr, QStringLiteral("T"), messages), std::nullopt);
    QCOMPARE(NowNote::write(&none, QStringLiteral("T"), messages), std::nullopt);
    QCOMPARE(NowNote::writeHandoff(&none, QStringLiteral("T"), messages), std::nullopt);
    // A note path built on an empty root could end up relative, and so land in the folder the test
    // runs from.
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/.pellumbra")));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/.pellumbra")));
}

void TestNowNote::unreadableNoteIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("keptAside");
    QTest::newRow("an earlier note") << QByteArray("# Now\nold\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // The bytes 0xff and 0xfe never occur in UTF-8, so this content cannot be decoded. An empty
    // file can, and is simply overwritten.
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe binary \x80") << true;
}

void TestNowNote::unreadableNoteIsKeptAside()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, keptAside);
    const QString path = m_root + QStringLiteral("/.pellumbra/NOW.md");
    m_home->write(QStringLiteral("proj/.pellumbra/NOW.md"), before);
    const WorkspaceManager project{std::optional<QString>(m_root)};
    QCOMPARE(NowNote::write(&project, QStringLiteral("T"), {user(QStringLiteral("Go"))}), std::optional<QString>(path));
    // No clock is passed to this write, so the stamp is not known and only the opening is
    // compared.
    QVERIFY(TempHome::read(path).startsWith("# NOW"));
    const QStringList aside = QDir(m_root + QStringLiteral("/.pellumbra"))
                                  .entryList({QStringLiteral("NOW.md.corrupt-*")}, QDir::Files);
    QCOMPARE(aside.size(), keptAside ? 1 : 0);
    // The copy must match byte for byte; passing it through a string would have altered the
    // invalid bytes.
    if (keptAside)
        QCOMPARE(TempHome::read(m_root + QStringLiteral("/.pellumbra/") + aside.first()), before);
}

void TestNowNote::staysInsideProject_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::newRow("folder links out") << ".pellumbra" << "outside";
    QTest::newRow("note links out") << ".pellumbra/NOW.md" << "outside/NOW.md";
}

void TestNowNote::staysInsideProject()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    // A link to the note itself needs a real .pellumbra folder to sit in. In the other row
    // .pellumbra is the link, so it must not exist beforehand.
    if (link.contains(QLatin1Char('/')))
        QVERIFY(QDir(m_root).mkpath(QFileInfo(link).path()));
    QVERIFY(QFile::link(m_home->file(target), m_root + QLatin1Char('/') + link));

    const WorkspaceManager project{std::optional<QString>(m_root)};
    QCOMPARE(NowNote::write(&project, QStringLiteral("T"), {user(QStringLiteral("Goal"))}), std::nullopt);
    QCOMPARE(TempHome::read(m_home->file(QStringLiteral("outside/NOW.md"))), QByteArray("theirs"));
    // Hidden files are listed too, so a temporary or set-aside file left beyond the link would
    // also fail the test.
    QCOMPARE(QDir(m_home->file(QStringLiteral("outside"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("NOW.md")});
}

void TestNowNote::failedWriteAnswersNone()
{
    // A folder stands where the note belongs: it cannot be replaced by a file.
    QVERIFY(QDir(m_root).mkpath(QStringLiteral(".pellumbra/NOW.md/kept")));
    const WorkspaceManager project{std::optional<QString>(m_root)};
    QCOMPARE(NowNote::write(&project, QStringLiteral("T"), {user(QStringLiteral("Goal"))}), std::nullopt);
    // The inner folder shows that the one in the way was neither emptied nor moved aside to make
    // room.
    QVERIFY(QFileInfo(m_root + QStringLiteral("/.pellumbra/NOW.md/kept")).isDir());
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestNowNote)
#include "tst_now_note.moc"
