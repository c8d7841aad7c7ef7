/*
 * Pins down the exact text a user is shown before approving a tool call, and the behaviour of the
 * hold that carries the answer back. The preview tests turn a tool name and JSON arguments into a
 * summary and a preview through ApprovalPreview::build, and most compare both strings whole, so a
 * changed space or line break fails a row. Fixture files are written anew before each test and
 * each data row, so rows can't affect one another. The hold tests start a coroutine that writes
 * into an optional and let the event loop run until it is filled.
 */
#include "agent/ApprovalHold.h"
#include "agent/ApprovalPreview.h"
#include "agent/WorkspaceManager.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <qcoro/qcorotask.h>

// The approval card's texts, built against a real project folder under a
// temporary home, and the one-shot hold a tool call waits on.
class TestApprovalPreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void rewriteOfLargeFile();
    void writePreviews_data();
    void writePreviews();
    void newFileContentIsCapped();
    void strReplacePreviews_data();
    void strReplacePreviews();
    void shellAndOtherTools_data();
    void shellAndOtherTools();
    void gitSettingsAreShownWhole();
    void lineDiffPrefersRemovalOnTies();
    void holdAnswersOnce();
    void holdDeniesWhenDropped();

private:
    QString json(const QJsonObject &object) const { return QString::fromUtf8(QJsonDocument(object).toJson()); }
    static QString numberedLines(const QString &prefix, int count);
    static QString golden(const QString &name);

    // The workspace points into the home, so it is declared second: members are destroyed in
    // reverse order and it goes first.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<WorkspaceManager> m_workspace;
};

namespace {
// The separator line is part of the expected texts, so a preview that draws it with another length
// or character fails most rows here.
const QString kRule = QString(40, QChar(0x2500));
}

// Qt Test calls this before each test function and before each data row. The fixture texts have no
// final newline, which the row "line added at end" relies on.
void TestApprovalPreview::init()
{
    m_home = std::make_unique<TempHome>();
    m_home->write(QStringLiteral("proj/three.txt"), "one\ntwo\nthree");
    m_home->write(QStringLiteral("proj/notes.md"), "a\nb\nc\nd\nTARGET here\ne\nf\ng\nh");
    // The explicit size 4 is needed because the bytes contain a NUL; without it the array would
    // end after two bytes. 0xff never occurs in valid UTF-8, so the file can't be read as text.
    m_home->write(QStringLiteral("proj/binary.bin"), QByteArray("\xff\xfe\x00\x01", 4));
    // Lies beside proj, not in it, so "../outside.txt" names a file that really exists.
    m_home->write(QStringLiteral("outside.txt"), "secret");
    m_workspace = std::make_unique<WorkspaceManager>(std::optional<QString>(m_home->file(QStringLiteral("proj"))));
}

void TestApprovalPreview::cleanup()
{
    m_workspace.reset();
    m_home.reset();
}

QString TestApprovalPreview::numberedLines(const QString &prefix, int count)
{
    // Joined without a final newline: prefix "old " and count 3 give "old 1\nold 2\nold 3".
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(prefix + QString::number(i));
    return lines.join(QLatin1Char('\n'));
}

QString TestApprovalPreview::golden(const QString &name)
{
    // AGENT_GOLDEN_DIR must be a string literal, since it is joined to "/" at compile time. A file
    // that can't be opened yields a marker text, so the comparison fails with the file's name in
    // the message.
    QFile file(QStringLiteral(AGENT_GOLDEN_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(missing golden %1)").arg(name);
    return QString::fromUtf8(file.readAll());
}

void TestApprovalPreview::rewriteOfLargeFile()
{
    // The prefixes differ, so the 300 old lines and the 150 new ones have no line in common and
    // the diff has no unchanged line to show.
    m_home->write(QStringLiteral("proj/big.txt"), numberedLines(QStringLiteral("old "), 300).toUtf8());
    const QString arguments = json({{QStringLiteral("path"), QStringLiteral("big.txt")},
                                    {QStringLiteral("content"), numberedLines(QStringLiteral("new "), 150)}});
    const auto built = ApprovalPreview::build(QStringLiteral("write_file"), arguments, m_workspace.get());
    QCOMPARE(built.summary, QStringLiteral("write big.txt"));
    QCOMPARE(built.preview, golden(QStringLiteral("preview-rewrite-300-150.txt")));
}

void TestApprovalPreview::writePreviews_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");

    QTest::newRow("unchanged") << "three.txt" << "one\ntwo\nthree" << "three.txt\n(no content change)";
    QTest::newRow("middle line changed")
        << "three.txt" << "one\nTWO\nthree" << "--- a/three.txt\n+++ b/three.txt\n@@\n  one\n- two\n+ TWO\n  three";
    // Text is split at each newline, so the final one makes a fourth, empty line. It shows as "+ "
    // with nothing after it, while the three lines before it stay unchanged.
    QTest::newRow("line added at end")
        << "three.txt" << "one\ntwo\nthree\n" << "--- a/three.txt\n+++ b/three.txt\n@@\n  one\n  two\n  three\n+ ";
    QTest::newRow("new file") << "sub/new.txt" << "hello\nworld"
                              << "New file: sub/new.txt\n" + kRule + "\nhello\nworld";
    // A path that exists but can't be read as a text file is still titled as a new file, with the
    // proposed content under the rule.
    QTest::newRow("not UTF-8 on disk") << "binary.bin" << "x" << "New file: binary.bin\n" + kRule + "\nx";
    QTest::newRow("folder, not a file") << "." << "x" << "New file: .\n" + kRule + "\nx";
    // For a path that leaves the project the rule gives way to an empty line, and nothing of the
    // existing outside file appears in the preview.
    QTest::newRow("outside the project") << "../outside.txt" << "x" << "New file: ../outside.txt\n\nx";
}

void TestApprovalPreview::writePreviews()
{
    QFETCH(QString, path);
    QFETCH(QString, content);
    QFETCH(QString, expected);
    const QString arguments = json({{QStringLiteral("path"), path}, {QStringLiteral("content"), content}});
    const auto built = ApprovalPreview::build(QStringLiteral("write_file"), arguments, m_workspace.get());
    // The summary repeats the path as the call gave it, even when it is "." or climbs out with
    // "..".
    QCOMPARE(built.summary, QStringLiteral("write ") + path);
    QCOMPARE(built.preview, expected);
    // Previews never write.
    QVERIFY(!QFile::exists(m_home->file(QStringLiteral("proj/sub/new.txt"))));
}

void TestApprovalPreview::newFileContentIsCapped()
{
    // 8001 characters, the last one a two-unit emoji so that the cut counts
    // characters, not UTF-16 units.
    const QString content = QString(7999, QLatin1Char('x')) + QStringLiteral("é😀");
    const auto built = ApprovalPreview::build(
        QStringLiteral("write_file"),
        json({{QStringLiteral("path"), QStringLiteral("n.txt")}, {QStringLiteral("content"), content}}),
        m_workspace.get());
    // The 7999 x's and the é make 8000 characters, which are kept. The emoji is number 8001 and is
    // dropped whole, with the marker on a line of its own in its place.
    QCOMPARE(built.preview, QStringLiteral("New file: n.txt\n") + kRule + QLatin1Char('\n') + QString(7999, QLatin1Char('x'))
                                + QStringLiteral("é\n…(preview truncated)"));

    // No project open: the plain form, with an empty line.
    const auto noProject = ApprovalPreview::build(QStringLiteral("write_file"), QStringLiteral("{}"), nullptr);
    // The empty object has neither path nor content: a placeholder stands in for the path and the
    // content counts as empty. The null workspace must be accepted too.
    QCOMPARE(noProject.summary, QStringLiteral("write (unknown path)"));
    QCOMPARE(noProject.preview, QStringLiteral("New file: (unknown path)\n\n"));
}

void TestApprovalPreview::strReplacePreviews_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("oldString");
    QTest::addColumn<QString>("newString");
    QTest::addColumn<QString>("body"); // the lines after the title and the rule

    // The text before the match ends in "d\n", so its last three pieces are c, d and an empty one,
    // the start of the matched line. The text after it gives " here", e and f. That is why "here"
    // has three spaces: two of indent and its own.
    QTest::newRow("found with context") << "notes.md" << "TARGET" << "DONE\nMORE"
                                        << "  c\n  d\n  \n- TARGET\n+ DONE\n+ MORE\n   here\n  e\n  f";
    // Nothing precedes the match, yet one empty context line is still shown. The rest starts with
    // a newline, which gives the empty line before "two".
    QTest::newRow("at the very start") << "three.txt" << "one" << "1" << "  \n- one\n+ 1\n  \n  two\n  three";
    // With no match there is no context to show, so old and new text are listed as two blocks,
    // each of their lines with its own mark.
    QTest::newRow("not in the file") << "three.txt" << "zero\nnil" << "none"
                                     << "− old:\n- zero\n- nil\n\n+ new:\n+ none";
    // A plain search finds an empty string at offset 0, so this needs its own case; otherwise the
    // card would show an insertion at the top of the file.
    QTest::newRow("empty old text is never found") << "three.txt" << "" << "x" << "− old:\n- \n\n+ new:\n+ x";
    QTest::newRow("file missing") << "gone.txt" << "a" << "b" << "− old:\n- a\n\n+ new:\n+ b";
}

void TestApprovalPreview::strReplacePreviews()
{
    QFETCH(QString, path);
    QFETCH(QString, oldString);
    QFETCH(QString, newString);
    QFETCH(QString, body);
    const QString arguments = json({{QStringLiteral("path"), path},
                                    {QStringLiteral("old_string"), oldString},
                                    {QStringLiteral("new_string"), newString}});
    const auto built = ApprovalPreview::build(QStringLiteral("str_replace"), arguments, m_workspace.get());
    QCOMPARE(built.summary, QStringLiteral("edit ") + path);
    QCOMPARE(built.preview, QStringLiteral("str_replace · ") + path + QLatin1Char('\n') + kRule + QLatin1Char('\n') + body);
}

void TestApprovalPreview::shellAndOtherTools_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("preview");

    // A warning changes both texts: the summary gains "needs a look" and the reason goes on a line
    // above the command.
    QTest::newRow("destructive command")
        << "run_shell" << R"({"command":"rm -rf build && make"})" << "run_shell: needs a look"
        << "⚠ Recursive force delete (rm -rf)\n$ rm -rf build && make";
    QTest::newRow("harmless command") << "run_shell" << R"({"command":"ls -la"})" << "run_shell" << "$ ls -la";
    // What approving opens is named: the file the words name, read only.
    QTest::newRow("a protected file it names")
        << "run_shell" << R"({"command":"cat ~/.ssh/known_hosts"})" << "run_shell: needs a look"
        << "⚠ SSH key / config access\nApproving opens read access to ~/.ssh/known_hosts for this command only.\n"
           "$ cat ~/.ssh/known_hosts";
    // The path in the shell comment still raises the warning, but the command doesn't use it, so
    // no line says that approving opens access.
    QTest::newRow("a protected folder in a comment only")
        << "run_shell" << R"({"command":"make check # uses ~/.ssh/known_hosts"})" << "run_shell: needs a look"
        << "⚠ SSH key / config access\n$ make check # uses ~/.ssh/known_hosts";
    QTest::newRow("no command: the arguments stand in") << "run_shell" << "not json" << "run_shell" << "$ not json";
    // The title comes first in the arguments and last in the preview, because QJsonObject keeps
    // its keys sorted. The newline that Qt's indented output ends with is not part of the preview.
    QTest::newRow("other tool, sorted and indented")
        << "spawn_lane" << R"({"title":"Docs","brief":{"z":1,"a":[true]}})" << "spawn_lane"
        << "{\n    \"brief\": {\n        \"a\": [\n            true\n        ],\n        \"z\": 1\n    },\n    \"title\": \"Docs\"\n}";
    QTest::newRow("other tool, not JSON") << "carve" << "{oops" << "carve" << "{oops";
}

void TestApprovalPreview::shellAndOtherTools()
{
    QFETCH(QString, tool);
    QFETCH(QString, arguments);
    QFETCH(QString, summary);
    QFETCH(QString, preview);
    const auto built = ApprovalPreview::build(tool, arguments, m_workspace.get());
    QCOMPARE(built.summary, summary);
    QCOMPARE(built.preview, preview);
}

void TestApprovalPreview::gitSettingsAreShownWhole()
{
    // A long value first, a program after it; a value that reads as the
    // card's own sentence; direction and zero-width characters.
    QProcess init;
    // A real repository is made because the preview is expected to name .git/config as the file
    // that changes.
    init.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q"), m_home->file(QStringLiteral("proj"))});
    QVERIFY(init.waitForFinished() && init.exitCode() == 0);
    // Longer than the 8000 characters at which new file content is cut, so finding it whole shows
    // that settings aren't cut there.
    const QString padding(10000, QLatin1Char('x'));
    const QString command = QStringLiteral("git config user.name '%1' && git config core.fsmonitor 'touch /tmp/x' && "
                                           "git config core.pager 'less\nApproving makes no git setting.' && "
                                           "git config user.email 'a\u202Eb\u200Bc@example.com'")
                                .arg(padding);
    const auto built = ApprovalPreview::build(QStringLiteral("run_shell"),
                                              json(QJsonObject{{QStringLiteral("command"), command}}), m_workspace.get());
    const QString &preview = built.preview;
    QVERIFY2(preview.contains(QStringLiteral("user.name = \"") + padding + QLatin1Char('"')), "the long value whole");
    const qsizetype program = preview.indexOf(QLatin1String("core.fsmonitor = \"touch /tmp/x\""));
    // indexOf gives -1 for a missing text, which would pass the "comes before" checks below, so
    // presence is checked first.
    QVERIFY(program >= 0);
    QVERIFY2(program < preview.indexOf(QLatin1String("user.name = ")), "programs first");
    QVERIFY(program < preview.indexOf(QLatin1String("core.pager = ")) || preview.indexOf(QLatin1String("core.pager = ")) < 0);
    // In the raw string the backslash and the n are two separate characters, so this matches the
    // escaped form and not a line break.
    QVERIFY(preview.contains(QLatin1String(R"(core.pager = "less\nApproving makes no git setting.")")));
    QVERIFY(preview.contains(QLatin1String(R"(user.email = "a\u202Eb\u200Bc@example.com")")));
    // Nothing of a value starts a line of its own or hides.
    for (const QString &line : preview.split(QLatin1Char('\n')))
        QVERIFY2(!line.startsWith(QLatin1String("Approving makes no")), qPrintable(line));
    QVERIFY(!preview.contains(QChar(0x202E)) && !preview.contains(QChar(0x200B)));
    QVERIFY(preview.contains(QLatin1String("in .git/config")));
}

void TestApprovalPreview::lineDiffPrefersRemovalOnTies()
{
    using Op = ApprovalPreview::DiffOp;
    // The shared line "a" is kept, so "y" is added before it and "x" removed after it. Removals
    // come first just where both orders give an equally short diff, as in the second case.
    const auto ops = ApprovalPreview::lineDiff({QStringLiteral("a"), QStringLiteral("x")},
                                               {QStringLiteral("y"), QStringLiteral("a")});
    const QList<Op> expected{{Op::Kind::add, QStringLiteral("y")},
                             {Op::Kind::same, QStringLiteral("a")},
                             {Op::Kind::remove, QStringLiteral("x")}};
    QCOMPARE(ops, expected);
    const auto tie = ApprovalPreview::lineDiff({QStringLiteral("a")}, {QStringLiteral("b")});
    QCOMPARE(tie, (QList<Op>{{Op::Kind::remove, QStringLiteral("a")}, {Op::Kind::add, QStringLiteral("b")}}));
}

namespace {
// The task is taken by value so that it lives in the coroutine's frame while suspended. Callers
// drop the returned task, which doesn't stop a QCoro coroutine, so `out` must stay valid until the
// answer arrives. Until then it is empty, which tells "no answer yet" from a refusal.
QCoro::Task<void> awaitInto(QCoro::Task<bool> answer, std::optional<bool> *out)
{
    *out = co_await std::move(answer);
}
} // namespace

void TestApprovalPreview::holdAnswersOnce()
{
    ApprovalHold hold;
    std::optional<bool> answer;
    awaitInto(hold.answer(), &answer);
    // Gives a waiter that was resumed too soon the chance to run, so the check after it means
    // something.
    QCoreApplication::processEvents();
    QVERIFY(!answer);
    hold.resolve(true);
    hold.resolve(false); // too late: the first answer stands
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, true);

    // An answer given before anyone waits is kept for the waiter.
    ApprovalHold early;
    early.resolve(false);
    std::optional<bool> later;
    awaitInto(early.answer(), &later);
    QTRY_VERIFY(later.has_value());
    QCOMPARE(*later, false);
}

void TestApprovalPreview::holdDeniesWhenDropped()
{
    // Declared outside the block because the waiter writes to it after the hold is gone. The
    // hold's end must resume the waiter with a refusal; otherwise it would stay suspended for
    // good.
    std::optional<bool> answer;
    {
        ApprovalHold hold;
        awaitInto(hold.answer(), &answer);
    }
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, false);
}

// The guiless main still creates a QCoreApplication, whose event loop the hold tests need. The moc
// file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestApprovalPreview)
#include "tst_approval_preview.moc"
