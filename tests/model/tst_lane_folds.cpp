/*
 * Pins how messages from lanes are recognised and shortened, and how attachment sections are
 * trimmed from the shown text. Recognition and titles work on a whole message, going by its stage
 * kind or by the wording of its content; the text helpers are static and take plain strings.
 * Titles show the helpers' rules combined: a speaker's name, the tag made from it and the first
 * plain line of an answer. The tables mostly probe the borders between those rules, so changing
 * one helper can also move title rows.
 */
#include "model/ChatMessage.h"

#include <QTest>

namespace {

// The role defaults to user because wording alone marks a fold only in user messages. An empty
// kind leaves the wording to decide.
ChatMessage laneMessage(std::optional<StageKind> kind, const QString &content, MessageRole role = MessageRole::user)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.stageKind = kind;
    m.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    return m;
}

// The name runs up to the first full stop, and the empty line parts the header from the body.
// Several tables below depend on both.
const QString kReport = QStringLiteral("Lane report from Docs. Not done until you re-check the files.\n\nAll good.");

} // namespace

using Kind = std::optional<StageKind>;

class TestLaneFolds : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isLaneFold_data();
    void isLaneFold();
    void title_data();
    void title();
    void speaker_data();
    void speaker();
    void tag_data();
    void tag();
    void body_data();
    void body();
    void firstPlainLine_data();
    void firstPlainLine();
    void attachmentChrome_data();
    void attachmentChrome();
};

void TestLaneFolds::isLaneFold_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("fold");
    const int user = int(MessageRole::user);
    QTest::newRow("report text") << Kind() << user << kReport << true;
    QTest::newRow("thanks at the start") << Kind() << user << "Thanks from the conductor. Well done." << true;
    // The thanks wording counts only at the start of the content, so a question quoting it stays
    // an ordinary message.
    QTest::newRow("thanks mentioned later") << Kind() << user
                                            << "Why did it say Thanks from the conductor. twice?" << false;
    // Unlike the thanks wording, this phrase is recognised in the middle of a sentence.
    QTest::newRow("heard anywhere") << Kind() << user << "So Docs heard the thanks.\n\nok" << true;
    QTest::newRow("allowed note") << Kind() << user
                                  << "Docs hit write_file. Allowed so it did not wait on you. Review it." << true;
    QTest::newRow("report prefix is case-sensitive") << Kind() << user << "lane report from docs." << false;
    QTest::newRow("plain question") << Kind() << user << "How do lanes work?" << false;
    // The same text as in the first row; only the role differs, and that is enough to make it no
    // fold.
    QTest::newRow("assistant text never") << Kind() << int(MessageRole::assistant) << kReport << false;
    // A lane stage kind decides by itself: here neither the role nor the text "x" would qualify.
    QTest::newRow("stage kind on any role") << Kind(StageKind::laneNote) << int(MessageRole::assistant) << "x"
                                            << true;
}

void TestLaneFolds::isLaneFold()
{
    QFETCH(Kind, kind);
    QFETCH(int, role);
    QFETCH(QString, content);
    QFETCH(bool, fold);
    QCOMPARE(laneMessage(kind, content, MessageRole(role)).isLaneFold(), fold);
}

void TestLaneFolds::title_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("title");

    const QString x = QString(120, QLatin1Char('x'));
    QTest::newRow("report") << Kind(StageKind::laneReport) << kReport << "Lane Docs reported back";
    QTest::newRow("report without kind") << Kind() << kReport << "Lane Docs reported back";
    // The name already starts with the word lane, so no second "Lane" is put in front and its
    // small letter stays.
    QTest::newRow("report from a lane-named lane") << Kind(StageKind::laneReport)
                                                   << "Lane report from lane Alpha. Not done.\n\nx"
                                                   << "lane Alpha reported back";
    QTest::newRow("report without a name") << Kind(StageKind::laneReport) << "Lane report from   . Not done."
                                           << "Lane reported back";
    // The title takes the first line of the body after the header. The limit of 88 applies to that
    // line alone, without the "Lane Docs: " prefix, so the 120 characters are cut to 88 and the
    // ellipsis is added.
    QTest::newRow("heard, long first line") << Kind(StageKind::laneHeard)
                                            << "Docs heard the thanks.\n\n" + x + "\nsecond line"
                                            << "Lane Docs: " + x.left(88) + "…";
    QTest::newRow("heard, 88 characters whole") << Kind(StageKind::laneHeard)
                                                << "Docs heard the thanks.\n\n" + x.left(88)
                                                << "Lane Docs: " + x.left(88);
    // One character over the limit is replaced by the ellipsis, so the cut line is as long as the
    // uncut one. Together with the row before, this fixes the border at exactly 88.
    QTest::newRow("heard, 89 characters cut") << Kind(StageKind::laneHeard)
                                              << "Docs heard the thanks.\n\n" + x.left(89)
                                              << "Lane Docs: " + x.left(88) + "…";
    // A body of white space counts as no answer, and the title falls back to the fixed sentence
    // instead of ending in a bare colon.
    QTest::newRow("heard, no answer") << Kind(StageKind::laneHeard) << "Docs heard the thanks.\n\n  \n"
                                      << "Lane Docs heard the thanks";
    QTest::newRow("heard, header only") << Kind() << "Docs heard the thanks." << "Lane Docs heard the thanks";
    QTest::newRow("heard, empty") << Kind(StageKind::laneHeard) << "" << "Lane heard the thanks";
    QTest::newRow("heard, no reply came back") << Kind(StageKind::laneHeard)
                                               << "Docs heard the thanks.\n\nThe thanks was sent. No reply came back."
                                               << "Lane Docs: The thanks was sent. No reply came back.";
    // A name spanning two lines is refused as a speaker, which leaves the plain "Lane" tag, while
    // the answer is still shown.
    QTest::newRow("heard without kind, two-line name") << Kind() << "Some\nname heard the thanks.\n\nok"
                                                       << "Lane: ok";
    // The heard wording is looked at before the stage kind; were the order turned round, the title
    // would be the fixed thanks text.
    QTest::newRow("heard text wins over thanks kind") << Kind(StageKind::laneThanks)
                                                      << "Docs heard the thanks.\n\nok" << "Lane Docs: ok";
    QTest::newRow("thanks") << Kind(StageKind::laneThanks) << "Thanks from the conductor. Great work."
                            << "Thanks from the conductor";
    QTest::newRow("thanks without kind") << Kind() << "Thanks from the conductor.\n\nGreat." << "Thanks from the conductor";
    QTest::newRow("note") << Kind(StageKind::laneNote)
                          << "Docs hit write_file. Allowed so it did not wait on you. Review it."
                          << "Docs hit write_file. Allowed so it did not wait on you. Review it.";
    // The first line holds only blanks and trims to nothing, which brings in the fixed title.
    QTest::newRow("note of white space") << Kind(StageKind::laneNote) << "  \n \n" << "Lane note";
    // The embedded image is removed before the first line is picked, or the title would be its
    // encoded data.
    QTest::newRow("note loses an inline image") << Kind(StageKind::laneNote)
                                                << "![x](data:image/png;base64,AAAA)\nDocs hit run_shell" << "Docs hit run_shell";
    QTest::newRow("report loses attachment chrome")
        << Kind(StageKind::laneReport)
        << "Lane report from Docs. Not done.\n\n---\n**Attached files**\n### `a.txt`" << "Lane Docs reported back";
}

void TestLaneFolds::title()
{
    QFETCH(Kind, kind);
    QFETCH(QString, content);
    QFETCH(QString, title);
    QCOMPARE(laneMessage(kind, content).laneFoldTitle(), title);
}

void TestLaneFolds::speaker_data()
{
    QTest::addColumn<QString>("text");
    // The optional tells a missing speaker from a name, so rows without a usable name expect no
    // value, not an empty string.
    QTest::addColumn<std::optional<QString>>("speaker");
    using S = std::optional<QString>;
    QTest::newRow("report") << kReport << S("Docs");
    QTest::newRow("report, blanks around the name") << "Lane report from  Docs \t. Not done." << S("Docs");
    QTest::newRow("report, only spaces") << "Lane report from   . Not done." << S();
    // The full stop is what ends the name; without it there is no telling where the name stops, so
    // none is returned.
    QTest::newRow("report without a dot") << "Lane report from Docs" << S();
    QTest::newRow("heard") << "Docs heard the thanks.\n\nok" << S("Docs");
    // Blanks and line feeds around the name are trimmed before it is checked for a line break.
    // That is why the leading line feed is harmless here, while the one inside the name in the
    // next row is not.
    QTest::newRow("heard, blanks around") << "\n  Docs  heard the thanks." << S("Docs");
    QTest::newRow("heard, two lines") << "Two\nlines heard the thanks." << S();
    QTest::newRow("heard, no name") << " heard the thanks." << S();
    QTest::newRow("neither") << "Plain text." << S();
}

void TestLaneFolds::speaker()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, speaker);
    QCOMPARE(ChatMessage::laneSpeaker(text), speaker);
}

void TestLaneFolds::tag_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::newRow("empty") << "" << "Lane";
    // The word lane alone carries no name, so in any letter case and with blanks around it becomes
    // the plain tag, the same as empty text.
    QTest::newRow("lane with blanks") << "  lane  " << "Lane";
    QTest::newRow("LANE") << "LANE" << "Lane";
    QTest::newRow("already a lane name") << " lane alpha " << "lane alpha";
    QTest::newRow("already, capitals") << "LANE Beta" << "LANE Beta";
    QTest::newRow("plain name") << " Docs\n" << "Lane Docs";
    // A name counts as already tagged only when a blank follows the word lane, so "Lanes" still
    // gets its prefix.
    QTest::newRow("Lanes is a name") << "Lanes" << "Lane Lanes";
}

void TestLaneFolds::tag()
{
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QCOMPARE(ChatMessage::laneTag(name), tag);
}

void TestLaneFolds::body_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");
    QTest::newRow("report") << kReport << "All good.";
    QTest::newRow("heard") << "Docs heard the thanks.\n\n  answer \n" << "answer";
    QTest::newRow("thanks") << "Thanks from the conductor. Nice.\n\nNext: docs." << "Next: docs.";
    // Without an empty line there is no body to split off, so the whole text is returned, trimmed.
    QTest::newRow("no empty line") << "  Lane report from Docs. x  " << "Lane report from Docs. x";
    // The part before the empty line is dropped only when it is a lane header; other text keeps
    // its opening paragraph.
    QTest::newRow("not a lane header") << "Intro\n\nbody\n" << "Intro\n\nbody";
}

void TestLaneFolds::body()
{
    QFETCH(QString, text);
    QFETCH(QString, body);
    QCOMPARE(ChatMessage::laneFoldBody(text), body);
}

void TestLaneFolds::firstPlainLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("skips empty lines") << "\n\n \tfirst  \nsecond" << "first";
    // The pair counts as a single character that differs from a lone line feed, so the text
    // remains one line.
    QTest::newRow("crlf does not split") << "a\r\nb" << "a\r\nb";
    // Only truly empty lines are skipped, and trimming comes after the choice. A line of spaces is
    // therefore chosen and then trimmed to nothing, so "second" is never reached.
    QTest::newRow("first line of spaces") << "   \nsecond" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("only line feeds") << "\n\n\n" << "";
}

void TestLaneFolds::firstPlainLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(ChatMessage::firstPlainLine(text), line);
}

void TestLaneFolds::attachmentChrome_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Two file headings, one with an extra space after the hashes, and below them an inlined body
    // and a note. Only the names in backticks survive into the shown text.
    const QString block = QStringLiteral("\n\n---\n**Attached files**\n\n### `a.txt`\n```\nhello\n```\n\n"
                                         "###  `src/b.cpp`\n_(not inlined: too large)_\n");
    // The stock sentence is dropped and only the file names remain; in the next row the user's own
    // words are kept, with an empty line before the names.
    QTest::newRow("stock sentence and two files") << "Use the attached files as context." + block
                                                  << QStringLiteral("📎 a.txt\n📎 src/b.cpp");
    QTest::newRow("own words and files") << "Please review" + block
                                         << QStringLiteral("Please review\n\n📎 a.txt\n📎 src/b.cpp");
    QTest::newRow("single rule marker") << QStringLiteral("Hi\n---\n**Attached files**\n### `x`")
                                        << QStringLiteral("Hi\n\n📎 x");
    // The marker is recognised without a rule above it, and the text before it is kept even when
    // no file follows.
    QTest::newRow("bare marker, no files") << QStringLiteral("Hello\n**Attached files**") << QStringLiteral("Hello");
    // Comparing QString values treats null and empty as equal, so this row asks only for no text.
    QTest::newRow("nothing left") << "Use the attached files as context.\n---\n**Attached files**" << QString();
    QTest::newRow("heading needs backticks") << QStringLiteral("Hi\n**Attached files**\n### x.txt")
                                             << QStringLiteral("Hi");
    // With a marker present, the text before it is kept as it stands, staging line included. The
    // next row has the same kind of line without a marker, and there it is dropped.
    QTest::newRow("staging notes kept before a marker")
        << QStringLiteral("Hi\n_(image staged: a.png)_\n---\n**Attached files**\n### `a`")
        << QStringLiteral("Hi\n_(image staged: a.png)_\n\n📎 a");
    // A staging line goes together with its line feed, even when indented by spaces or a tab. The
    // empty line stays, and so does the last line, because there the staging text does not open
    // the line.
    QTest::newRow("no marker: staging lines dropped")
        << QStringLiteral("Look at this\n_(image staged: a.png)_\n  _(not inlined: big.bin)_\n\t_(compressed 2 MB)_\n"
                          "_(screenshot attached)_\n_(image path: /tmp/a.png)_\n\nthanks _(image staged")
        << QStringLiteral("Look at this\n\nthanks _(image staged");
    QTest::newRow("no marker, other italics kept") << QStringLiteral("_(note)_ stays") << QStringLiteral("_(note)_ stays");
}

void TestLaneFolds::attachmentChrome()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ChatMessage::stripAttachmentChrome(text), shown);
}

QTEST_GUILESS_MAIN(TestLaneFolds)
#include "tst_lane_folds.moc"
