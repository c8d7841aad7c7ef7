/*
 * Checks how Markdown replies are read into blocks and inline spans, both whole and while they
 * stream in. Most tests turn blocks or spans into short strings with the describe() overloads and
 * compare these with tables written by hand or with a second reading of the same text. The central
 * rule is that MarkdownStreamParser::update() gives for any growing or edited text what a reading
 * of the whole text gives, while lastReadFrom() tells whether it resumed late or began again at 0.
 * Random tests use fixed seeds, so a failure repeats, but changing the number or order of draws
 * changes every text after it. Inline tests compare MarkdownInline::parse() with known spans, with
 * parseWithoutShortcut() and with the processor time of plain prose.
 */
#include "chat/MarkdownBlocks.h"
#include "chat/MarkdownInline.h"

#include <ctime>
#include <QRandomGenerator>
#include <QTest>
#include <limits>

namespace {

// One line per block: "p:<text>", "h<level>:<text>", "l:" then one
// "<depth><o|u><number>:<text>" per item joined by " ; ", "t:" then the
// header cells and rows joined by "," and "/", "c<language>:<code>".
QString describe(const MarkdownBlock &block)
{
    // The strings leave out some fields, such as `itemDepth` and `quoted`. A test that depends on
    // those has to compare the blocks themselves. With no default case here, a compiler can warn
    // when a new kind is added and not handled.
    switch (block.kind) {
    case MarkdownBlock::Kind::prose:
        return QStringLiteral("p:") + block.text;
    case MarkdownBlock::Kind::heading:
        return QStringLiteral("h%1:").arg(block.level) + block.text;
    case MarkdownBlock::Kind::list: {
        QStringList items;
        // "+" marks a later paragraph of an item, which has no marker of its own. The number is
        // printed for each entry, so bullets and continuations read "0u0" and "0+0". The text goes
        // in with the last arg() call, since a "%1" in it would otherwise be taken for a place to
        // fill by the next one.
        for (const MarkdownListItem &item : block.items)
            items << QStringLiteral("%1%2%3:%4")
                         .arg(item.depth)
                         .arg(item.continuation ? QLatin1Char('+') : item.ordered ? QLatin1Char('o') : QLatin1Char('u'))
                         .arg(item.number)
                         .arg(item.text);
        return QStringLiteral("l:") + items.join(QStringLiteral(" ; "));
    }
    case MarkdownBlock::Kind::table: {
        // The header cells form the first row, so a table of a header a, b and one row 1, 2 reads
        // "t:a,b/1,2". Cells that hold a comma or slash themselves are not told apart from the
        // separators.
        QStringList rows{block.headers.join(QLatin1Char(','))};
        for (const QStringList &row : block.rows)
            rows << row.join(QLatin1Char(','));
        return QStringLiteral("t:") + rows.join(QLatin1Char('/'));
    }
    case MarkdownBlock::Kind::code:
        // A missing language shows as "-", so "c-:x" is code without a tag. The text is appended
        // after arg() has run, which keeps percent signs in code as they are.
        return QStringLiteral("c%1:").arg(block.language ? *block.language : QStringLiteral("-")) + block.text;
    case MarkdownBlock::Kind::rule:
        return QStringLiteral("r");
    }
    // Reached only with a value outside the enumeration; each named kind has returned by then.
    return QString();
}

// One string per block lets QCOMPARE name the index of the first block that differs.
QStringList describe(const QList<MarkdownBlock> &blocks)
{
    QStringList out;
    for (const MarkdownBlock &block : blocks)
        out << describe(block);
    return out;
}

// A reply with every kind of block, CR LF pairs, a list with continuation
// and blank lines, and a table.
const QString kReply = QStringLiteral(
    "# Plan\n"
    "First we read.Then we write\n"
    "a second line.\n"
    "\n"
    "1. one\n"
    "   1. nested\n"
    "  more of nested\n"
    "\n"
    "- bullet\r\n"
    "2. two\n"
    "| col | other |\n"
    "|---|---|\n"
    "| 1 | 2 |\n"
    "## Code\n"
    "```cpp\n"
    "int main() {\n"
    "    return 0; // | not a table\n"
    "}\n"
    "```\n"
    "After the code.\n"
    "```\n"
    "unclosed");

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data is not a test but fills the rows of the one it is named after, so the two names must stay
// in step. There are no member variables: each slot makes its own parsers and random generators,
// and any slot can run alone.
class TestMarkdownBlocks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void deterministicAndNeverEmpty();
    void deltaByDeltaEqualsWhole();
    void randomRepliesStreamAsTheyRead();
    void longListsAndTablesReadOnFromTheirEnd();
    void longParagraphsReadOnFromTheirEnd_data();
    void longParagraphsReadOnFromTheirEnd();
    void randomParagraphsStreamAsTheyRead();
    void repliesReadAsWritten_data();
    void repliesReadAsWritten();
    void codeKnowsTheItemItStandsIn_data();
    void codeKnowsTheItemItStandsIn();
    void growingCodeAndTablesReadOnFromTheirEnd_data();
    void growingCodeAndTablesReadOnFromTheirEnd();
    void streamingPrefixes_data();
    void streamingPrefixes();
    void blockIds();
    void inlineSpans_data();
    void inlineSpans();
    void inlineSpansOfCommonMarkExamples_data();
    void inlineSpansOfCommonMarkExamples();
    void inlineTextMakesNoBlocks_data();
    void inlineTextMakesNoBlocks();
    void inlineSpansOfGlobsAndAddresses_data();
    void inlineSpansOfGlobsAndAddresses();
    void wholeReplyReadsAsCmarkGfm();
    void wholeRepliesReadAsTheReference_data();
    void wholeRepliesReadAsTheReference();
    void shortcutReadsAsTheFullReading();
    void shortcutReadsLongProseAsTheFullReading();
    void oneCodeSpanReadsAsTheFullReading_data();
    void oneCodeSpanReadsAsTheFullReading();
    void inlineSpansOfAnyText();
    void inlineSpansOfDeepNesting_data();
    void inlineSpansOfDeepNesting();
    void inlineReadingOfHostileTextIsLinear_data();
    void inlineReadingOfHostileTextIsLinear();
    void inlineReadingOfLargeRandomTexts();
};

// Each row holds a source, the streaming flag and the blocks in the notation of describe(). With
// the flag set the text counts as still arriving, and a last line that could yet turn into
// something else is held back; without it the text is read as finished.
void TestMarkdownBlocks::parse_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("streamSoft");
    QTest::addColumn<QStringList>("blocks");
    using L = QStringList;

    // Even empty text gives one block, an empty paragraph, so callers can rely on a list that has
    // a last element.
    QTest::newRow("empty") << "" << false << L{"p:"};
    QTest::newRow("blank") << " \t\n  \n" << false << L{"p:"};
    // Block text keeps its line breaks; whether a break shows as a space is settled later, by the
    // inline reading.
    QTest::newRow("lines stay as written") << "Hello\nworld" << false << L{"p:Hello\nworld"};
    QTest::newRow("blank line splits") << "Hello\n\nworld" << false << L{"p:Hello", "p:world"};
    // A space is added where a full stop runs straight into a capital. The rows below mark the
    // limits of that rule: code spans, small letters, decimals, addresses and dotted names stay as
    // written.
    QTest::newRow("sentence spacing") << "end.Next one" << false << L{"p:end. Next one"};
    QTest::newRow("sentence spacing, closing quote") << "said.\"Then" << false << L{"p:said.\" Then"};
    // Two dots stand before capitals inside code and one in prose, and only the last gets its
    // space. The double backticks show that a span is found by the length of its run.
    QTest::newRow("code spans keep their text") << "use `models.Model` and ``a.B`` here.Then" << false
                                                << L{"p:use `models.Model` and ``a.B`` here. Then"};
    // The backtick has no partner, so what follows is prose and "b.C" is spaced. Treating the rest
    // of the line as code would leave it alone.
    QTest::newRow("an unclosed backtick opens no code span") << "a ` b.C" << false << L{"p:a ` b. C"};
    // The span opens on one line and closes on the next, so code has to be tracked over the whole
    // paragraph and not line by line.
    QTest::newRow("a code span over a line join") << "see `x\ny.Z` now" << false << L{"p:see `x\ny.Z` now"};
    QTest::newRow("no capital, no space") << "e.g. the" << false << L{"p:e.g. the"};
    QTest::newRow("spaces and tabs stay for the inline reading") << "a  \t b" << false << L{"p:a  \t b"};

    QTest::newRow("no heading without a space") << "##Title" << false << L{"p:##Title"};
    // Four columns of indentation win over the heading marker and are then taken off the code.
    QTest::newRow("four spaces make indented code") << "    # x" << false << L{"c-:# x"};
    QTest::newRow("five hashes are a heading") << "##### Five" << false << L{"h5:Five"};
    QTest::newRow("hashes alone are an empty heading") << "## " << false << L{"h2:"};

    // Only the first number counts. The items written 1, 2 and 7 are shown as 1, 2 and 3.
    QTest::newRow("running numbers") << "1. a\n2. b\n7. c" << false << L{"l:0o1:a ; 0o2:b ; 0o3:c"};
    QTest::newRow("a list starts at its first number") << "3. x" << false << L{"l:0o3:x"};
    // Each nested list has its own count: "d" is 1 again under the second item, while the outer
    // count goes from 1 to 2 across the nested one.
    QTest::newRow("nested numbering") << "1. a\n   1. b\n2. c\n   1. d" << false
                                      << L{"l:0o1:a ; 1o1:b ; 0o2:c ; 1o1:d"};
    // Another kind of marker ends the list. The last line then opens a third list, which starts at
    // its own written number, 2.
    QTest::newRow("a bullet between numbers starts lists of their own") << "1. a\n- b\n2. c" << false << L{"l:0o1:a", "l:0u0:b", "l:0o2:c"};
    QTest::newRow("blank line keeps the list") << "- a\n\n- b" << false << L{"l:0u0:a ; 0u0:b"};
    QTest::newRow("continuation") << "- a\n  more" << false << L{"l:0u0:a\nmore"};
    // A plain line without indentation still belongs to the item's paragraph above it, as
    // CommonMark's lazy continuation has it.
    QTest::newRow("an unindented line goes on lazily") << "- a\nmore" << false << L{"l:0u0:a\nmore"};
    // A tab reaches to column four, which is enough for indented code, so the dash is no marker.
    QTest::newRow("a tab before a marker is indented code") << "\t- a" << false << L{"c-:- a"};
    // Four of the twenty columns make the code block; the other sixteen stay in its text.
    QTest::newRow("twenty spaces before a marker are indented code") << QString(20, ' ') + "- a" << false << L{"c-:                - a"};
    // This goes beyond CommonMark, whose bullets are "-", "+" and "*".
    QTest::newRow("a bullet character is a bullet") << "• dot" << false << L{"l:0u0:dot"};
    QTest::newRow("decimal is prose") << "1.5 million" << false << L{"p:1.5 million"};
    QTest::newRow("year is an item") << "2024. A year" << false << L{"l:0o2024:A year"};
    // The line could also open an item with "*"; the reading as a rule takes precedence.
    QTest::newRow("spaced stars are a rule") << "* * *" << false << L{"r"};
    // "-x" lacks the blank after the dash, so it is no marker and goes on the item above lazily.
    QTest::newRow("plus is a bullet") << "+ x\n-x" << false << L{"l:0u0:x\n-x"};
    // The digit is a decimal digit in Unicode, but a marker takes ASCII digits only. A general
    // digit test would make an item of this line.
    QTest::newRow("other digits make no item") << "٣. three" << false << L{"p:٣. three"};
    QTest::newRow("CR LF ends a line") << "- a\r\n- b" << false << L{"l:0u0:a ; 0u0:b"};

    QTest::newRow("table") << "| a | b |\n|---|---|\n| 1 | 2 |" << false << L{"t:a,b/1,2"};
    // The flag does not hold this table back, because its delimiter row is already followed by
    // another line and can no longer change.
    QTest::newRow("a table shows while streaming once its delimiter row came") << "| a | b |\n|---|---|\n| 1 | 2 |" << true
                                           << L{"t:a,b/1,2"};
    QTest::newRow("bare pipe line without a delimiter row is prose") << "a | b\nc | d" << false << L{"p:a | b\nc | d"};
    QTest::newRow("bars inside code spans are prose") << "run `ls *.txt | grep _test` or `a || b`" << false
                                                      << L{"p:run `ls *.txt | grep _test` or `a || b`"};
    // Cells are cut at bars before code spans are looked for, so the first line has two cells. A
    // delimiter row of one cell does not fit it, and both lines stay prose.
    QTest::newRow("a code span with a bar heads no one-column table") << "`a|b`\n|---|" << false << L{"p:`a|b`\n|---|"};
    QTest::newRow("delimiter row with alignments") << "x | y\n:--|--:\n1 | 2" << false << L{"t:x,y/1,2"};
    // Without a bar the dashes are an underline, and the line above becomes a heading of level
    // two.
    QTest::newRow("dashes without a bar are no delimiter row") << "a | b\n---" << false << L{"h2:a | b"};
    // The bar cuts the cell although it stands between backticks. The second half is beyond the
    // single column of the table and is dropped.
    QTest::newRow("a bar in code cuts a cell") << "| a |\n|---|\n`x|y`" << false << L{"t:a/`x"};
    QTest::newRow("separator only is prose") << "|---|" << false << L{"p:|---|"};
    QTest::newRow("heading with a bar") << "# Title | x" << false << L{"h1:Title | x"};
    // A table takes its header row from a paragraph line. The heading is closed by then, so the
    // second line is left as prose.
    QTest::newRow("a heading heads no table") << "# Title | x\n|-|-|" << false << L{"h1:Title | x", "p:|-|-|"};
    QTest::newRow("heading with a bar, streaming") << "# Title | x" << true << L{"h1:Title | x"};
    // Two bars side by side enclose an empty cell, which must not be lost: the header has three
    // cells. The row with one cell is filled up to three.
    QTest::newRow("empty inner cell stays, short rows are filled") << "a||b\n|-|-|-|\n|c|" << false << L{"t:a,,b/c,,"};
    // Other text without indentation would go on the item lazily, but a header row with its
    // delimiter row ends the list.
    QTest::newRow("a table right under a list item ends the list") << "- a\n| x | y |\n|---|---|" << false << L{"l:0u0:a", "t:x,y"};
    // The table is indented to the item's text and so belongs to the item. The list is shown in
    // two parts around it, and the second part goes on at 2.
    QTest::newRow("a table right under an item's line") << "1. item\n   | a | b |\n   |--|--|\n   | 1 | 2 |\n2. next" << false
                                                      << L{"l:0o1:item", "t:a,b/1,2", "l:0o2:next"};
    QTest::newRow("a table right under a quoted line") << "> q\n> | a |\n> |-|\n> | 1 |" << false << L{"p:q", "t:a/1"};
    QTest::newRow("heading ends the table") << "| x |\n|---|\n# H" << false << L{"t:x", "h1:H"};

    QTest::newRow("fenced code") << "```bash\necho hi\n```" << false << L{"cbash:echo hi"};
    QTest::newRow("unclosed fence") << "```\ncode" << false << L{"c-:code"};
    // The opening line alone already makes a code block, with its language set and no text.
    QTest::newRow("fence as the last line") << "text\n```js" << false << L{"p:text", "cjs:"};
    // The line feed before the closing fence belongs to the fence. The code "a" and its two empty
    // lines therefore read "a\n\n".
    QTest::newRow("one final line feed removed") << "```\na\n\n\n```" << false << L{"c-:a\n\n"};
    QTest::newRow("code keeps indentation and bars") << "```\n    x | y\n# no\n```" << false
                                                     << L{"c-:    x | y\n# no"};
    // A closing fence carries nothing after its backticks. "```js" is therefore a line of the
    // code, and the block runs to the end of the text.
    QTest::newRow("a fence with a tag closes no block") << "```\nx\n```js\ny" << false << L{"c-:x\n```js\ny"};
    QTest::newRow("four backticks") << "````\nx" << false << L{"c-:x"};
    QTest::newRow("prose, code, prose") << "text\n```\ncode\n```\nmore" << false << L{"p:text", "c-:code", "p:more"};
    // A fence ends both structures without a blank line before it, and the last one stays open to
    // the end.
    QTest::newRow("fence ends a list and a table") << "- a\n```\nx\n```\n| t |\n|---|\n```\ny" << false
                                                   << L{"l:0u0:a", "c-:x", "t:t", "c-:y"};
    QTest::newRow("CR LF paragraphs") << "a\r\n\r\nb\r\nc" << false << L{"p:a", "p:b\nc"};
    // The reply is also the text of the streaming test below. The line "more of nested", with two
    // spaces, is too far left for either item and continues the nested one lazily; the bullet cuts
    // the numbered list in two, and the second part starts at its written 2.
    QTest::newRow("whole reply") << kReply << false
                                 << L{"h1:Plan",
                                      "p:First we read. Then we write\na second line.",
                                      "l:0o1:one ; 1o1:nested\nmore of nested",
                                      "l:0u0:bullet",
                                      "l:0o2:two",
                                      "t:col,other/1,2",
                                      "h2:Code",
                                      "ccpp:int main() {\n    return 0; // | not a table\n}",
                                      "p:After the code.",
                                      "c-:unclosed"};

    // Numbered steps as replies write them: a list starts at the number of
    // its first item and counts on, also past code or a quote under one of
    // its items (shown between the item's parts); a later paragraph of an
    // item stays in the list; a block at the margin ends it.
    QTest::newRow("steps with code between them")
        << "1. Install\n```bash\npip install x\n```\n2. Configure\n   ```\n   edit\n   ```\n3. Run" << false
        << L{"l:0o1:Install", "cbash:pip install x", "l:0o2:Configure", "c-:edit", "l:0o3:Run"};
    // The second "1." is shown as 2, since code and a later paragraph under an item do not end the
    // count. "deeper" has five spaces; three belong to the item and two stay in the code. The
    // paragraph after the code opens the next list part as "0+0".
    QTest::newRow("steps all numbered 1, code under an item")
        << "1. Install\n\n   ```sh\n   make\n     deeper\n   ```\n\n   Then run it.\n1. Configure" << false
        << L{"l:0o1:Install", "csh:make\n  deeper", "l:0+0:Then run it. ; 0o2:Configure"};
    QTest::newRow("a tilde fence under a bullet") << "- a\n  ~~~\n  x\n  ~~~\n- b" << false
                                                  << L{"l:0u0:a", "c-:x", "l:0u0:b"};
    // The text of the item begins at column three, and two spaces do not reach it. The fence
    // stands outside, so the item after it counts from 1 again; compare the row above, where a
    // bullet's text begins at column two.
    QTest::newRow("a fence left of the item's text ends the list") << "1. a\n  ```\n  x\n  ```\n1. b" << false
                                                                   << L{"l:0o1:a", "c-:x", "l:0o1:b"};
    QTest::newRow("a fence at the margin ends the list") << "1. a\n```\nx\n```\n1. b" << false
                                                         << L{"l:0o1:a", "c-:x", "l:0o1:b"};
    QTest::newRow("a quote under an item") << "1. a\n   > note\n1. b" << false << L{"l:0o1:a", "p:note", "l:0o2:b"};
    QTest::newRow("a list from 7") << "7. a\n8. b" << false << L{"l:0o7:a ; 0o8:b"};
    // A list may start at 0 or 10. The change from "." to ")" parts the two lists; a blank line
    // alone would not.
    QTest::newRow("lists from 0 and from 10, with parentheses") << "0. a\n1. b\n\n10) c\n11) d" << false
                                                                 << L{"l:0o0:a ; 0o1:b", "l:0o10:c ; 0o11:d"};
    QTest::newRow("a bullet starts the count afresh") << "1. a\n- b\n1. c" << false << L{"l:0o1:a", "l:0u0:b", "l:0o1:c"};
    // The delimiter belongs to the kind of list: "1." and "1)" never share one, even on adjoining
    // lines.
    QTest::newRow("so does a new delimiter") << "1. a\n1) b" << false << L{"l:0o1:a", "l:0o1:b"};

    // Sentence spacing leaves addresses, paths, link targets and dotted
    // names as written.
    QTest::newRow("spacing leaves link targets") << "[x](https://a.org/java.lang.String) or [y](Foo.Bar)" << false
                                                 << L{"p:[x](https://a.org/java.lang.String) or [y](Foo.Bar)"};
    // Four ways to write an address, each with a dot before a capital: in angle brackets, with a
    // scheme, with "www" and as mail. None may gain a space, or the target would break.
    QTest::newRow("spacing leaves addresses")
        << "See <https://a.org/x.Y>, https://a.org/p.Q, www.a.org/B.C and john.Smith@x.com" << false
        << L{"p:See <https://a.org/x.Y>, https://a.org/p.Q, www.a.org/B.C and john.Smith@x.com"};
    // The line mixes a path with slashes, one with a backslash and dotted names with a true
    // sentence end. Only "end.Now" is spaced, so a change to the rule has to keep both sides of
    // this row.
    QTest::newRow("spacing leaves paths and dotted names")
        << "Open src/Main.Java, C:\\App.Config, java.lang.String, Console.WriteLine() or np.NaN at the end.Now" << false
        << L{"p:Open src/Main.Java, C:\\App.Config, java.lang.String, Console.WriteLine() or np.NaN at the end. Now"};

    // A bar after a backslash stays in its cell, inside a code span too.
    QTest::newRow("escaped bars") << "| `a \\| b` | x |\n|---|---|\n| c \\| d | e \\\\| f |" << false
                                  << L{"t:`a | b`,x/c | d,e \\\\"};

    // Quotes show no markers: their blocks stand where they are, quoted
    // lines keep their breaks.
    QTest::newRow("quoted lines keep their breaks") << "> one\n> two\nlazy\n\nafter" << false
                                                    << L{"p:one\ntwo\nlazy", "p:after"};
    // "> c" has one marker too few for the inner quote but goes on its paragraph lazily, so it
    // joins "b" and not "a".
    QTest::newRow("a nested quote") << "> a\n> > b\n> c" << false << L{"p:a", "p:b\nc"};
    QTest::newRow("a fence in a quote") << "> text:\n> ```js\n> f();\n> ```\nafter" << false
                                        << L{"p:text:", "cjs:f();", "p:after"};
    // Code has no lazy lines. A line without the marker closes the quote and with it the fence
    // that was still open.
    QTest::newRow("a quoted fence ends with its quote") << "> ```\n> x\ny" << false << L{"c-:x", "p:y"};
    QTest::newRow("a list in a quote") << "> - a\n> - b\n>\n> c" << false << L{"l:0u0:a ; 0u0:b", "p:c"};
    QTest::newRow("a quote marker in code is code") << "```\n> not a quote\n```" << false << L{"c-:> not a quote"};

    // Headings: a closing run of hashes is no part of the text; a line of
    // "=" or "-" under a paragraph makes it a heading.
    QTest::newRow("closing hashes") << "## Install ##\n### Setup ###   \n## C#\n# Trail #s" << false
                                    << L{"h2:Install", "h3:Setup", "h2:C#", "h1:Trail #s"};
    // An underline takes the whole paragraph above it, so "Sub" and "title" form one heading with
    // its break kept. "- item" has text after the dash and is an item.
    QTest::newRow("underlined headings") << "Title\n=====\nSub\ntitle\n---\n- item" << false
                                         << L{"h1:Title", "h2:Sub\ntitle", "l:0u0:item"};
    // A single dash at the end of arriving text could still become an underline, a rule or an
    // item. It is held back so that the paragraph above does not turn into a heading for one
    // moment and back again.
    QTest::newRow("a dash still arriving waits") << "Text\n-" << true << L{"p:Text"};
    // The same text as finished: one dash is a full underline.
    QTest::newRow("a dash that arrived is one") << "Text\n-" << false << L{"h2:Text"};
}

void TestMarkdownBlocks::parse()
{
    QFETCH(QString, source);
    QFETCH(bool, streamSoft);
    QFETCH(QStringList, blocks);
    QCOMPARE(describe(MarkdownBlocks::parse(source, streamSoft)), blocks);
}

// Short random texts reach odd mixtures that no table lists. Each is read twice under both flags,
// and the results must be equal and well formed.
void TestMarkdownBlocks::deterministicAndNeverEmpty()
{
    QRandomGenerator random(7);
    // The line feed is listed twice and so is drawn twice as often as the others, which makes for
    // more lines and blank lines in texts of at most 59 characters.
    const QString alphabet = QStringLiteral("ab #|-*.1\n\n`\t\r>");
    for (int round = 0; round < 500; ++round) {
        QString source;
        // bounded(60) gives 0 to 59, so the empty text occurs as well.
        const int length = random.bounded(60);
        for (int i = 0; i < length; ++i)
            source += alphabet.at(random.bounded(alphabet.size()));
        for (const bool soft : {false, true}) {
            const QList<MarkdownBlock> first = MarkdownBlocks::parse(source, soft);
            QVERIFY2(!first.isEmpty(), qPrintable(source));
            // This compares the blocks and not their descriptions, so fields that describe()
            // leaves out count too.
            QCOMPARE(MarkdownBlocks::parse(source, soft), first);
            for (const MarkdownBlock &block : first) {
                // A list block without an item would have nothing to show and no number to start
                // from.
                if (block.kind == MarkdownBlock::Kind::list)
                    QVERIFY(!block.items.isEmpty());
                // An empty paragraph is allowed only as the single block of a text without
                // content; between other blocks it would show as a gap.
                if (block.kind == MarkdownBlock::Kind::prose && first.size() > 1)
                    QVERIFY(!block.text.isEmpty());
            }
        }
    }
}

void TestMarkdownBlocks::deltaByDeltaEqualsWhole()
{
    // Character by character, in random pieces, and with an edit that goes
    // back before the last line: every step equals a parse of the whole.
    for (const bool soft : {true, false}) {
        // One parser lives through every prefix of a pass, from the empty text to the whole reply.
        // Some prefixes end between the CR and the LF of the bullet line, so a pair that arrives
        // in two deltas is covered.
        MarkdownStreamParser stream;
        for (qsizetype end = 0; end <= kReply.size(); ++end) {
            const QString prefix = kReply.left(end);
            QCOMPARE(describe(stream.update(prefix, soft)), describe(MarkdownBlocks::parse(prefix, soft)));
        }
    }
    // The second part grows the text by 1 to 12 characters at a time, with the flag left at its
    // default.
    QRandomGenerator random(11);
    MarkdownStreamParser stream;
    QString text;
    bool resumed = false;
    while (text.size() < kReply.size() * 3) {
        // The reply ends in an open fence, so the second copy begins as code. Its "```cpp" carries
        // a tag and closes nothing; the bare fence after the function does. The stream must carry
        // that state from one copy to the next.
        const QString whole = kReply + QLatin1Char('\n') + kReply + QLatin1Char('\n') + kReply;
        text = whole.left(text.size() + 1 + random.bounded(12));
        QCOMPARE(stream.update(text), MarkdownBlocks::parse(text));
        // Without this check a parser that read everything again each time would pass. One update
        // that began past 0 is enough.
        resumed = resumed || stream.lastReadFrom() > 0;
    }
    QVERIFY(resumed);
    // A change far back reads the text again from the start.
    const QString edited = QStringLiteral("# Other") + text.mid(6);
    // "# Plan" has six characters, so the edit swaps the title and leaves the rest alone. The
    // change lies before every place the parser could resume from.
    QCOMPARE(stream.update(edited), MarkdownBlocks::parse(edited));
    // The offset 0 proves that the parser noticed the early change and kept nothing from the old
    // reading.
    QCOMPARE(stream.lastReadFrom(), 0);
    // Turning the streaming flag off reads everything again and finds the table.
    QCOMPARE(stream.update(edited, true), MarkdownBlocks::parse(edited, true));
    // The text is the same as in the update before and only the flag differs. The parser must not
    // answer from what it kept, because the flag alone can change the blocks.
    QCOMPARE(stream.update(edited, false), MarkdownBlocks::parse(edited, false));
    QCOMPARE(stream.lastReadFrom(), 0);
    // The flag read again both ways gives the blocks of a whole reading.
    const QString plain = QStringLiteral("word ").repeated(2000) + QStringLiteral("\nword **word**\nlast line");
    // Its text has a first line of 10,000 characters and two short lines, so there is much that a
    // wrong resume could skip.
    MarkdownStreamParser flags;
    QCOMPARE(flags.update(plain, true), MarkdownBlocks::parse(plain, true));
    // The first reading was made with the flag on; this turns it off and on again over the same
    // text.
    for (const bool soft : {false, true})
        QCOMPARE(flags.update(plain, soft), MarkdownBlocks::parse(plain, soft));
    // The table is added under the paragraph's last line, with no blank line between them.
    const QString piped = plain + QStringLiteral("\n| a | b |\n|---|---|\n| 1 | 2 |");
    QCOMPARE(flags.update(piped, true), MarkdownBlocks::parse(piped, true));
    QCOMPARE(flags.update(piped, false), MarkdownBlocks::parse(piped, false));
    // The last update changed only the flag, and again that means a reading from the start.
    QCOMPARE(flags.lastReadFrom(), 0);
}

// Many of the lines change the meaning of a neighbour, which is where a resumed reading is most
// likely to go astray.
void TestMarkdownBlocks::randomRepliesStreamAsTheyRead()
{
    // Replies of random lines of every kind (items of every marker and
    // depth, tables with short delimiter rows, fences, quotes, rules,
    // underlines, definitions, lazy and indented lines), streamed in random
    // deltas under both flags: every step reads as the whole prefix does.
    const QStringList lines{QStringLiteral("- a"), QStringLiteral("1. b"), QStringLiteral("1. b2"), QStringLiteral("3) e"),
                            QStringLiteral("   - c"), QStringLiteral("      1. f"), QStringLiteral("| x | y |"), QStringLiteral("|---|---|"),
                            QStringLiteral("|-|:-:|"), QStringLiteral("| 1 | 2 |"), QString(), QString(), QStringLiteral("```"),
                            QStringLiteral("~~~py"), QStringLiteral("code line"), QStringLiteral("> q"), QStringLiteral("> - qa"),
                            QStringLiteral(">"), QStringLiteral("para text"), QStringLiteral("more text"), QStringLiteral("---"),
                            QStringLiteral("***"), QStringLiteral("==="), QStringLiteral("# h"), QStringLiteral("## h2 ##"),
                            QStringLiteral("  cont"), QStringLiteral("    indented"), QStringLiteral("[l]: /u"), QStringLiteral("see [l]"),
                            QStringLiteral("* star"), QStringLiteral("+ plus"), QStringLiteral("\t- tab"), QStringLiteral("• dot"),
                            QStringLiteral("2. two"), QStringLiteral("  \t\tcode\tx"), QStringLiteral("> \tquoted\ttab"),
                            QStringLiteral("- ```"), QStringLiteral("* | x |")};
    QRandomGenerator random(23);
    for (int reply = 0; reply < 400; ++reply) {
        QString text;
        // bounded(1, 30) leaves out 30, so a reply has 1 to 29 lines. The empty line is twice in
        // the list and so twice as likely as any other.
        for (int i = random.bounded(1, 30); i > 0; --i)
            text += lines[random.bounded(int(lines.size()))] + QLatin1Char('\n');
        for (const bool soft : {true, false}) {
            MarkdownStreamParser stream;
            for (qsizetype end = 0; end < text.size();) {
                // Each delta is 1 to 12 characters, and the cap makes the last one end exactly at
                // the end of the text. Deltas stop inside lines, so half-arrived markers are read
                // as well.
                end = std::min(text.size(), end + 1 + random.bounded(12));
                const QString prefix = text.left(end);
                QCOMPARE(describe(stream.update(prefix, soft)), describe(MarkdownBlocks::parse(prefix, soft)));
            }
        }
    }
}

// Comparing blocks alone would not show whether the stream saves work, so the test also collects
// the offset each update read from and looks for one inside each long structure.
void TestMarkdownBlocks::longListsAndTablesReadOnFromTheirEnd()
{
    // A reply whose lists and tables grow long: the stream reads on from
    // their last item or row (not from their start), and every step gives
    // the blocks of a whole reading, numbers, nesting, code under items,
    // later paragraphs and rows included.
    QString reply = QStringLiteral("Steps:\n\n");
    for (int i = 1; i <= 30; ++i) {
        // Every third item is written "1." but must still show its place in the list: the third is
        // 3. A resumed reading therefore cannot take the written number; it has to carry the count
        // along.
        reply += QStringLiteral("%1. Step **%1** with `code_%1`\n").arg(i % 3 == 0 ? 1 : i);
        // The extras fall on different items, and item 28 has both a nested point and code. Each
        // leaves another state open when the next item arrives: a deeper level, a lazy line, a
        // closed fence or a later paragraph.
        if (i % 4 == 0)
            reply += QStringLiteral("   - a nested point\n     lazy and long\n");
        if (i % 7 == 0)
            reply += QStringLiteral("\n   ```sh\n   make step%1\n   ```\n\n").arg(i);
        if (i % 9 == 0)
            reply += QStringLiteral("\n   A later paragraph of step %1.\n\n").arg(i);
    }
    reply += QStringLiteral("\n| Run | Input | Time |\n|---|:-:|--:|\n");
    // Each row holds an escaped bar, so the second cell reads on past it and the row still has
    // three cells.
    for (int i = 1; i <= 30; ++i)
        reply += QStringLiteral("| %1 | `batch_%1.json` \\| x | %2 ms |\n").arg(i).arg(i * 7);
    reply += QStringLiteral("## After\n\nA paragraph, then bullets:\n\n");
    for (int i = 1; i <= 20; ++i)
        reply += QStringLiteral("- bullet %1\n").arg(i);
    // The header row follows a paragraph line directly. Until its delimiter row has arrived, it is
    // itself a line of that paragraph.
    reply += QStringLiteral("\nA line over a table\n| a | b |\n|-|-|\n| 1 | 2 |\n| 3 | 4 |\n\nThe end.");
    QRandomGenerator random(17);
    for (const bool soft : {true, false}) {
        MarkdownStreamParser stream;
        QList<qsizetype> readFrom;
        // Deltas of up to 25 characters are shorter than most of these lines, so there are enough
        // updates for some to fall inside each structure.
        for (qsizetype end = 0; end < reply.size();) {
            end = std::min(reply.size(), end + 1 + random.bounded(25));
            const QString prefix = reply.left(end);
            QCOMPARE(describe(stream.update(prefix, soft)), describe(MarkdownBlocks::parse(prefix, soft)));
            readFrom.append(stream.lastReadFrom());
        }
        // It read on from inside each list and the table.
        const auto within = [&](const QString &from, const QString &to) {
            // The offset must lie strictly after the first `from` and before the first `to`.
            // indexOf() finds the first occurrence, so the marks have to be texts that do not
            // appear earlier in the reply.
            return std::any_of(readFrom.begin(), readFrom.end(), [&](qsizetype at) {
                return at > reply.indexOf(from) && at < reply.indexOf(to);
            });
        };
        // Each `from` names the second item or row. An offset beyond it cannot be the start of the
        // structure.
        QVERIFY(within(QStringLiteral("2. Step"), QStringLiteral("| Run")));
        QVERIFY(within(QStringLiteral("| 2 |"), QStringLiteral("## After")));
        QVERIFY(within(QStringLiteral("- bullet 2"), QStringLiteral("A line over")));
    }
}

// Streams `text` in pieces of 1 to `step` characters under both flags,
// then takes back and rewrites its end: every update gives the blocks and
// definitions of a whole reading of the text so far. Returns where the
// updates read from.
QList<qsizetype> streamAsWhole(const QString &text, int step, QRandomGenerator &random)
{
    // An empty result means that a reading differed. A text that is not empty gives at least one
    // offset when all goes well, so callers only need isEmpty() to tell the two apart.
    QList<qsizetype> readFrom;
    for (const bool soft : {true, false}) {
        MarkdownStreamParser stream;
        QStringList prefixes;
        // The prefixes are gathered first and read afterwards, so the growing part and the edits
        // below go through the same check.
        for (qsizetype end = 0; end < text.size();) {
            end = std::min(text.size(), end + 1 + random.bounded(step));
            prefixes << text.left(end);
        }
        // Each distance gives two texts: the end cut off, then the cut text with a new end. The
        // new end has backticks, a bracket and "y.Z", which alter code spans, links and spacing
        // above it. For a text shorter than the distance, left() gets a negative length and
        // returns the whole string.
        for (const qsizetype back : {1, 9, 40, 300})
            prefixes << text.left(text.size() - back) << text.left(text.size() - back) + QStringLiteral("` x]`` y.Z\n");
        for (const QString &prefix : prefixes) {
            // A fresh parser stands in for MarkdownBlocks::parse() because the link definitions
            // are compared as well, and the parser hands those out.
            MarkdownStreamParser whole; // a first update reads the whole text
            const QList<MarkdownBlock> expected = whole.update(prefix, soft);
            const QList<MarkdownBlock> &blocks = stream.update(prefix, soft);
            // The description would suffice for most differences, but fields it leaves out count
            // through the comparison of the blocks themselves.
            if (describe(blocks) != describe(expected) || blocks != expected || stream.definitions() != whole.definitions()) {
                qWarning().noquote() << "prefix:" << prefix << "soft:" << soft;
                // QCOMPARE and QVERIFY leave the function they stand in with a plain return, which
                // does not fit a function that returns a list. Inside a lambda they record the
                // failure and leave only the lambda.
                [&] { QCOMPARE(describe(blocks), describe(expected)); }();
                [&] { QVERIFY(blocks == expected); }();
                [&] { QVERIFY(stream.definitions() == whole.definitions()); }();
                return {};
            }
            readFrom.append(stream.lastReadFrom());
        }
    }
    return readFrom;
}

// In the test the head is followed by twelve lines of its own making and then by the tail. The
// head opens something that the tail closes, breaks or outgrows, so the meaning of far lines may
// hang on the last ones.
void TestMarkdownBlocks::longParagraphsReadOnFromTheirEnd_data()
{
    // A paragraph of many lines with inline markup, something before it
    // (`head`, which opens the paragraph) and after it (`tail`): the shapes
    // that change how lines above the paragraph's end read. `inside`: some
    // update reads from inside the paragraph, not from its start.
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<bool>("inside");
    QTest::newRow("more lines") << "" << "and one more line" << true;
    QTest::newRow("an underline of equals") << "" << "===\nafter" << true;
    QTest::newRow("an underline of dashes") << "" << "---\nafter" << true;
    QTest::newRow("an underline of one dash") << "" << "-\nafter" << true;
    QTest::newRow("a rule of stars") << "" << "***\nafter" << true;
    // Until the delimiter row is there, "a | b" is the last line of the paragraph. Then it has to
    // leave the paragraph and become the header row.
    QTest::newRow("a table under the last line") << "" << "a | b\n|---|---|\n| 1 | 2 |\nafter" << true;
    QTest::newRow("a short delimiter row") << "" << "a | b\n|-|:-:|\n| 1 | 2 |" << true;
    // The head opens emphasis, and stars and underscores that could close it stand in table cells.
    // Each cell is read on its own, so once the table is known they no longer touch the paragraph.
    QTest::newRow("a table whose last row closes emphasis from above") << "Some *em and __strong\n"
                                                                         << "a | b\n|-|-|\n| 1 | y*\n| 2 | z__\n\nafter" << true;
    // Three delimiter cells do not fit two header cells. The line looks like a table while it
    // arrives, and in the end remains paragraph text.
    QTest::newRow("a delimiter row of another width") << "" << "a | b\n|-|-|-|\nmore" << true;
    QTest::newRow("a fence") << "" << "```py\nx = 1\n```\nafter" << true;
    QTest::newRow("a tilde fence") << "" << "~~~\nx\n~~~" << true;
    QTest::newRow("a heading") << "" << "# Head\nafter" << true;
    QTest::newRow("a quote") << "" << "> quoted\nlazy" << true;
    QTest::newRow("a bullet") << "" << "- item\nlazy" << true;
    QTest::newRow("an item numbered 1") << "" << "1. one\n2. two" << true;
    QTest::newRow("an item numbered 2 goes on the paragraph") << "" << "2. two\nmore" << true;
    QTest::newRow("indented lines go on the paragraph") << "" << "    indented\nmore" << true;
    QTest::newRow("hard breaks") << "" << "spaces end this  \na backslash this\\\nlast  " << true;
    QTest::newRow("lines of marks alone") << "" << "**\n__\n)\n`\nend" << true;
    QTest::newRow("a blank line and a paragraph") << "" << "\nNext paragraph\nof two lines\nand three" << true;
    QTest::newRow("sentences over a line break") << "" << "the end.\nThen.Next" << true;
    // The head's single backtick pairs with the one before "code.Here" in the first line, so the
    // pairing of all later ones shifts by one, and with it what counts as code for sentence
    // spacing. The tail brings the last partner.
    QTest::newRow("a code span over many lines") << "Opens `a span\n" << "closes` it.Then more" << true;
    QTest::newRow("a code span closed on the last line") << "A ``double\n" << "here`` and.Then" << true;
    // The closing run arrives one backtick at a time: at two it closes the span, at three and four
    // it does not. The span found in between has to be given up again.
    QTest::newRow("a run of backticks that grows past a closing one") << "A ``double\n" << "here````.Then" << true;
    QTest::newRow("a stray backtick") << "A ` stray one\n" << "no close.Then" << true;
    QTest::newRow("emphasis over many lines") << "Some **strong\n" << "**\nend" << true;
    QTest::newRow("emphasis closed late") << "Some *em and **strong\n" << "ends** here*" << true;
    QTest::newRow("a link over many lines") << "See [the\n" << "docs](https://x.org \"a\ntitle\") now" << true;
    // The title opens in the first line and closes in the tail. Every line between is link title
    // or plain text depending on the end, so no update is expected to start inside.
    QTest::newRow("a link title over many lines") << "See [the docs](https://x.org \"a\n" << "title\") now" << false;
    QTest::newRow("a definition at the start") << "[d]: /url\n" << "uses [d]." << true;
    // If the title closes, it belongs to the definition; if it does not, "[d]: /url" stands alone
    // and the title line opens a paragraph. That is open until the end arrives.
    QTest::newRow("a definition whose title closes late") << "[d]: /url\n\"a title\n" << "ends here\"\nuses [d]." << false;
    // Here the open title shares the line with the target, so without its closing quote there is
    // no definition at all.
    QTest::newRow("a definition whose title on its line closes late") << "[d]: /url \"a title\n" << "ends here\"\nuses [d]."
                                                                       << false;
    QTest::newRow("a link at the start") << "[a link](/u) starts it\n" << "and [d]\n\n[d]: /v" << true;
    // The label closes only in the tail. Up to then everything is a paragraph; afterwards all of
    // it is the label of a definition and leaves the text.
    QTest::newRow("a label over many lines") << "[a label\n" << "ends here]: /u\nafter" << false;
    // A bare bracket inside a label rules a definition out at once, so later lines cannot change
    // how the start reads.
    QTest::newRow("a label with a bracket inside") << "[a [label] here]: /u\n" << "after" << true;
    QTest::newRow("a fence mark after an item number") << "Intro\n2. ~~~\n" << "a | b\n|-|-|\nafter" << true;
    QTest::newRow("a fence in a quote above") << "> ~~~\n\n- item\n\n" << "a | b\n|-|-|\nafter" << true;
    // The autolink begins first and takes the backtick with it. The code span opens at the next
    // one and closes in the tail.
    QTest::newRow("an autolink with a backtick") << "Go <http://a.org/`b> and `x\n" << "y` z" << true;
}

// Builds a paragraph of twelve lines between head and tail, streams it in several settings and
// checks each update. Where the updates read from is compared with `inside` only for the plain
// text at the top and, for rows without a head, for the version on one line.
void TestMarkdownBlocks::longParagraphsReadOnFromTheirEnd()
{
    QFETCH(QString, head);
    QFETCH(QString, tail);
    QFETCH(bool, inside);
    QString paragraph = head;
    for (int i = 1; i <= 12; ++i) {
        paragraph += QStringLiteral("Line %1 of a paragraph with **strong**, _em_ and `code.Here` words.").arg(i);
        paragraph += i % 5 == 0 ? QStringLiteral("Next\n") : QStringLiteral("\n");
    }
    // The blocks in front put the paragraph past offset 0, so reading from its start differs from
    // reading everything.
    const QString before = QStringLiteral("# Title\n\nIntro.\n\n");
    QRandomGenerator random(31);
    // At the top of the reply, with CR LF and CR line ends too, and in a
    // quote and an item.
    const QString top = before + paragraph + tail;
    // Whether some update of `text` read from inside its paragraph (which
    // starts `opening` after `before`, `length` long).
    const auto readInside = [&](const QString &text, qsizetype opening, qsizetype length) {
        // There are three outcomes: no value if a reading differed, else whether some update began
        // strictly inside the paragraph. `opening` skips the markers in front of its first
        // character, such as the two of "> ".
        const QList<qsizetype> readFrom = streamAsWhole(text, 8, random);
        if (readFrom.isEmpty())
            return std::optional<bool>();
        const qsizetype start = before.size() + opening;
        return std::optional<bool>(std::any_of(readFrom.begin(), readFrom.end(), [&](qsizetype at) {
            return at > start && at < start + length;
        }));
    };
    // Rows with `inside` false are checked as strictly as the others: if any update began within
    // the paragraph, the comparison fails.
    QCOMPARE(readInside(top, 0, paragraph.size()), std::optional<bool>(inside));
    QString crlf = top;
    // Line ends of two characters shift every offset, so only equal readings are asked for here,
    // not where they began. Larger steps keep the extra passes short.
    QVERIFY(!streamAsWhole(crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n")), 16, random).isEmpty());
    QString cr = top;
    QVERIFY(!streamAsWhole(cr.replace(QLatin1Char('\n'), QLatin1Char('\r')), 16, random).isEmpty());
    // In a quote, in an item, in an item's quote, and as one line without breaks.
    QString quoted = paragraph;
    // The paragraph's last line feed is replaced too, so the first line of the tail stands in the
    // quote as well. Later lines of the tail have no marker and go on lazily or end the quote.
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\n> "));
    // has_value() asks only that the readings agreed. Where they began is left open in a
    // container.
    QVERIFY(readInside(before + QStringLiteral("> ") + quoted + tail, 2, quoted.size()).has_value());
    QString item = paragraph;
    item.replace(QLatin1Char('\n'), QStringLiteral("\n   "));
    QVERIFY(readInside(before + QStringLiteral("1. ") + item + tail, 3, item.size()).has_value());
    QString itemQuote = paragraph;
    itemQuote.replace(QLatin1Char('\n'), QStringLiteral("\n  > "));
    QVERIFY(readInside(before + QStringLiteral("- > ") + itemQuote + tail, 4, itemQuote.size()).has_value());
    // The head is cut off and put back in front unchanged, because some heads need their own line
    // breaks. The twelve lines are then joined, three times over, into one long line with no break
    // to resume at.
    QString line = paragraph.sliced(head.size()).repeated(3);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const std::optional<bool> lineInside = readInside(before + head + line + QLatin1Char('\n') + tail, head.size(), line.size());
    QVERIFY(lineInside.has_value());
    // Only rows without a head are held to `inside`; with one, the joined line may read
    // differently from the paragraph of many lines.
    if (head.isEmpty())
        QCOMPARE(*lineInside, inside);
}

// The tails come in three sorts: one closes the block properly, one is a line outside the
// container, which ends block and container together, and one leaves a blank line first.
void TestMarkdownBlocks::growingCodeAndTablesReadOnFromTheirEnd_data()
{
    // A code block or table of many lines (`body`, each line opened by
    // `marks`) under `head`, then `tail`, which may end it or the
    // containers around it.
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<QString>("tail");
    // The code line holds a bar, backticks and stars, so a reading that resumed without knowing it
    // was inside a fence would find a table or markup.
    const QString code = QStringLiteral("int value = compute(1, \"a | b\"); // `x` *y*");
    const QString row = QStringLiteral("| 1 | `data.json` | **ok** |");
    QTest::newRow("a fence in an item") << "1. The file:\n\n   ```cpp\n" << code << "   " << "   ```\n2. next";
    QTest::newRow("a fence in an item, closed by a line outside") << "- The file:\n  ```\n" << code << "  " << "after\n";
    QTest::newRow("a fence in an item, then a blank line") << "- The file:\n  ```\n" << code << "  " << "\n\nafter";
    QTest::newRow("a fence in a quote") << "> ```py\n" << code << "> " << "no quote\n";
    QTest::newRow("a fence at the top") << "```\n" << code << "" << "```\nafter";
    // The marks are put only before the first line of the body, so its other lines carry their two
    // spaces in the literal. Each line looks like another block: a rule, a delimiter row, a
    // backtick fence and an item. The fence does not close the block, because that one was opened
    // with tildes.
    QTest::newRow("a fence with marks inside") << "- ~~~\n" << "---\n  |---|\n  ```\n  1. x" << "  " << "  ~~~\n";
    QTest::newRow("a table in an item") << "1. Runs:\n\n   | a | b | c |\n   |---|:-:|--:|\n" << row << "   " << "\n2. next";
    QTest::newRow("a table in an item, ended by a line outside") << "- Runs:\n  | a | b | c |\n  |---|---|---|\n" << row << "  "
                                                                << "after\n";
    QTest::newRow("a table in a quote") << "> | a | b | c |\n> |---|---|---|\n" << row << "> " << "> - item\n";
    QTest::newRow("a table in the last item of a list") << "- one\n- two\n- three:\n\n  | a | b | c |\n  |---|---|---|\n" << row << "  "
                                                        << "- three";
}

// `before` includes the row's head, so its length is the place where the repeated body begins.
void TestMarkdownBlocks::growingCodeAndTablesReadOnFromTheirEnd()
{
    // Streamed in deltas: every step reads as the whole prefix does, and
    // updates read from inside the block, not from its start.
    QFETCH(QString, head);
    QFETCH(QString, body);
    QFETCH(QString, marks);
    QFETCH(QString, tail);
    const QString before = QStringLiteral("# Title\n\nIntro.\n\n") + head;
    QString text = before;
    // Code has blank lines inside too (a table would end there).
    const bool code = !body.startsWith(QLatin1Char('|'));
    // After each line with i % 7 == 3, code gets a blank line, in two sorts: for i = 3 it is
    // entirely empty, for i = 10 it holds only the container's marks. Both must leave the stream
    // with the same reading as the whole text.
    for (int i = 0; i < 60; ++i)
        text += marks + body
                + (code && i % 7 == 3 ? QStringLiteral("\n%1\n").arg(i % 2 ? QString() : marks) : QStringLiteral("\n"));
    // Taken before the tail is added, so that reading from the tail does not count as reading from
    // inside.
    const qsizetype end = text.size();
    text += tail;
    QRandomGenerator random(53);
    const QList<qsizetype> readFrom = streamAsWhole(text, 24, random);
    QVERIFY(!readFrom.isEmpty());
    // 200 characters are several lines of either body. An offset beyond them shows that the parser
    // resumed well within the block and not just after its opening.
    QVERIFY(std::any_of(readFrom.begin(), readFrom.end(), [&](qsizetype at) { return at > before.size() + 200 && at < end; }));
}

void TestMarkdownBlocks::randomParagraphsStreamAsTheyRead()
{
    // Replies of long paragraphs of random words and inline marks (emphasis,
    // code spans, links, titles, autolinks, escapes, hard breaks) between
    // lines of every kind of block, some with CR LF line ends, streamed in
    // random deltas: every step reads as the whole prefix does.
    const QStringList words{QStringLiteral(" word"), QStringLiteral(" Text"), QStringLiteral("."), QStringLiteral(" a.B")};
    const QStringList pieces{QStringLiteral("*"), QStringLiteral("**"), QStringLiteral("_"), QStringLiteral("`"),
                             QStringLiteral("``"), QStringLiteral("["), QStringLiteral("]"), QStringLiteral("](u"),
                             QStringLiteral(")"), QStringLiteral("\""), QStringLiteral("<"), QStringLiteral(">"),
                             QStringLiteral("\\"), QStringLiteral("."), QStringLiteral("|"), QStringLiteral("&amp;"),
                             QStringLiteral("  "), QStringLiteral("<a`b>"), QStringLiteral("\\`"), QStringLiteral("[x]: /y"),
                             QStringLiteral("~~~"), QStringLiteral("1. ")};
    const QStringList blockLines{QString(), QStringLiteral("---"), QStringLiteral("==="), QStringLiteral("```"),
                                 QStringLiteral("- a"), QStringLiteral("2. b"), QStringLiteral("> q"), QStringLiteral("# h"),
                                 QStringLiteral("|-|-|"), QStringLiteral("[l]: /u \"t"), QStringLiteral("**"),
                                 QStringLiteral("    code")};
    QRandomGenerator random(41);
    for (int reply = 0; reply < 200; ++reply) {
        // A reply has one to three paragraphs of 2 to 15 lines, each followed by a line from
        // `blockLines`. That line may be empty, open a block, or underline what stands above it.
        QString text;
        for (int block = random.bounded(1, 4); block > 0; --block) {
            for (int line = random.bounded(2, 16); line > 0; --line) {
                // Three lines in four start with "Some" and so go on the paragraph. The others
                // start with a piece that may open a block, such as "1. " or "~~~", or be a
                // definition.
                text += random.bounded(4) == 0 ? pieces[random.bounded(int(pieces.size()))] : QStringLiteral("Some");
                for (int i = random.bounded(1, 10); i > 0; --i)
                    text += random.bounded(3) == 0 ? pieces[random.bounded(int(pieces.size()))]
                                                   : words[random.bounded(int(words.size()))];
                text += QLatin1Char('\n');
            }
            text += blockLines[random.bounded(int(blockLines.size()))] + QLatin1Char('\n');
        }
        // About a quarter of the replies get CR LF throughout, and random deltas then also part
        // the pairs.
        if (random.bounded(4) == 0)
            text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        // The text is never empty, so an empty result can only mean a difference. The text is
        // printed because the seed alone does not show it.
        QVERIFY2(!streamAsWhole(text, 10, random).isEmpty(), qPrintable(text));
    }
}

void TestMarkdownBlocks::repliesReadAsWritten_data()
{
    // Code keeps every character of its lines past the indentation of its
    // block and containers (a tab only partly in it leaves the spaces of
    // the columns it reaches over), and list lines as replies write them
    // make lists.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("blocks");
    using L = QStringList;
    // Code under make must keep its tab; turned into spaces, the recipe would no longer work when
    // copied.
    QTest::newRow("a recipe keeps its tab") << "```make\nall:\n\tcc -o app main.c\n```" << L{"cmake:all:\n\tcc -o app main.c"};
    QTest::newRow("diff lines keep their tabs") << "```diff\n \tvar x\n-\told()\n+\tnew()\n```"
                                                << L{"cdiff: \tvar x\n-\told()\n+\tnew()"};
    QTest::newRow("trailing blanks and inner tabs stay") << "```\nkeep  \n\tthe\ttabs\t\n```" << L{"c-:keep  \n\tthe\ttabs\t"};
    // The three spaces that belong to the item are taken from each line, and the tab behind them
    // stays a tab.
    QTest::newRow("a fence in an item") << "1. Build it:\n\n   ```go\n   func main() {\n   \tx := 1\n   }\n   ```\n2. Run it"
                                        << L{"l:0o1:Build it:", "cgo:func main() {\n\tx := 1\n}", "l:0o2:Run it"};
    // A quote takes its marker and one space. What follows, here a tab, is the code's.
    QTest::newRow("a fence in a quote") << "> ```sh\n> \techo hi\n> ```" << L{"csh:\techo hi"};
    // The first tab supplies the four columns of indented code. On the first line a second one is
    // left and stays in the text.
    QTest::newRow("indented code") << "Old code:\n\n\t\treturn 1\n\tend" << L{"p:Old code:", "c-:\treturn 1\nend"};
    // The first tab reaches from column 1 to 4. The quote takes one of these columns, which leaves
    // two; the second tab adds four. Of the six, indented code takes four, and two spaces remain.
    QTest::newRow("a tab partly the quote's") << ">\t\tfoo" << L{"c-:  foo"};
    // The text of the item begins at column three, and the two tabs reach column eight. Five
    // columns are left past the item; the code block takes four, and one space stays.
    QTest::newRow("a tab partly the item's") << " - a\n\n  \t\tcode" << L{"l:0u0:a", "c-: code"};
    // The fence is indented by two, so up to two spaces are taken from each line. The blank line
    // of five keeps three.
    QTest::newRow("a blank code line keeps what lies past the fence") << "  ```\n  a\n     \n  ```" << L{"c-:a\n   "};

    // A bullet line ends the paragraph above it without a blank line, as "-" would.
    QTest::newRow("bullets under a paragraph line") << "Bullets:\n• first\n• second" << L{"p:Bullets:", "l:0u0:first ; 0u0:second"};
    // In CommonMark only a list that starts at 1 may interrupt a paragraph. Here a number with a
    // full stop and text behind it does so too, and the list keeps its 2.
    QTest::newRow("numbered steps under a paragraph line") << "Then:\n2. second step\n3. third step"
                                                           << L{"p:Then:", "l:0o2:second step ; 0o3:third step"};
    QTest::newRow("in a quote") << "> Then:\n> 2. x\n> 3. y\n>\n> Note:\n> • z" << L{"p:Then:", "l:0o2:x ; 0o3:y", "p:Note:", "l:0u0:z"};
    // The same holds at depth one: the paragraph of the item ends and a nested list starts at 2.
    QTest::newRow("nested under an item's paragraph") << "1. a\n   Then:\n   2. b" << L{"l:0o1:a\nThen: ; 1o2:b"};
    // The price of that rule: a sentence that opens with a year on a new line becomes an item
    // numbered 2024.
    QTest::newRow("a year under a line") << "In 2023 we shipped.\n2024. A year" << L{"p:In 2023 we shipped.", "l:0o2024:A year"};
    QTest::newRow("a bullet's body and code") << "Intro:\n• one\n  ```\n  \tx\n  ```\n• two"
                                              << L{"p:Intro:", "l:0u0:one", "c-:\tx", "l:0u0:two"};
    // Elsewhere the reference reading stays: four columns in is text, a
    // parenthesis or a number without text interrupts no paragraph, and a
    // decimal is no marker.
    QTest::newRow("four columns in is text") << "Then:\n    2. four spaces" << L{"p:Then:\n2. four spaces"};
    // Three lines that stay text: a parenthesis instead of a full stop, a number with nothing
    // behind it, and a decimal.
    QTest::newRow("parenthesis and bare numbers") << "Then:\n2) two\n3.\n1.5 million" << L{"p:Then:\n2) two\n3.\n1.5 million"};

    QTest::newRow("a table under an item ends the list") << "- a\n| x | y |\n|---|---|\n| 1 | 2 |\n- b"
                                                         << L{"l:0u0:a", "t:x,y/1,2", "l:0u0:b"};
    // The table stands at the level of the quote, left of both items, so it ends the nested and
    // the outer list but not the quote.
    QTest::newRow("under a nested item in a quote") << "> 1. a\n>    - b\n> | x |\n> |---|\n\nafter"
                                                    << L{"l:0o1:a ; 1u0:b", "t:x", "p:after"};
    // Header and delimiter row must stand in the same container. The second line lies in the item
    // and the third does not, so the third goes on as text.
    QTest::newRow("a lazy delimiter row under an item's row is text") << "- a\n  | x |\n|---|" << L{"l:0u0:a\n| x |\n|---|"};
    QTest::newRow("a table under a quote's line is text") << "> q\n| x |\n|---|" << L{"p:q\n| x |\n|---|"};

    // A fence four columns in (past the text of the item it stands in) is
    // indented code, or a paragraph's text: it opens no fence, and the
    // bullets and table after it read as they would without it.
    QTest::newRow("an indented fence line is code")
        << "A fence opens with three backticks:\n\n    ```js\n\nThen the options:\n• one\n• two\n\n| a | b |\n| - | - |\n| 1 | 2 |"
        << L{"p:A fence opens with three backticks:", "c-:```js", "p:Then the options:", "l:0u0:one ; 0u0:two", "t:a,b/1,2"};
    QTest::newRow("an indented tilde fence line is code") << "Or tildes:\n\n    ~~~ js\n\n• one\n\n| a |\n|---|"
                                                          << L{"p:Or tildes:", "c-:~~~ js", "l:0u0:one", "t:a"};
    // The tab makes the fence a further line of the code already begun. The blank line between
    // them belongs to the code, so the two lines are one block.
    QTest::newRow("a fence line inside indented code") << "Code:\n\n    let x = 1\n\n\t```\n• one"
                                                       << L{"p:Code:", "c-:let x = 1\n\n```", "l:0u0:one"};
    // Indented code cannot interrupt a paragraph, so this is its second line, shown without the
    // indentation.
    QTest::newRow("an indented fence line under a paragraph's line") << "Text\n    ```js\n• one"
                                                                     << L{"p:Text\n```js", "l:0u0:one"};
    // The item's text begins at column three. Four spaces are one more than that, which is still
    // within the three a fence may be indented by.
    QTest::newRow("an item's fence four columns in opens")
        << "1. Build:\n\n    ```sh\n    make\n    ```\n\n• one" << L{"l:0o1:Build:", "csh:make", "l:0u0:one"};
    // Here the text begins at column two, so six spaces are four past it, and the line is indented
    // code under the item.
    QTest::newRow("a fence four columns past an item's text is code")
        << "- Build:\n\n      ```sh\n\n• one\n\n| a |\n|---|" << L{"l:0u0:Build:", "c-:```sh", "l:0u0:one", "t:a"};

    // Sentence spacing never cuts a word at a dot inside it.
    QTest::newRow("names with dots keep them")
        << "The .NET projects, ASP.NET Core, System.IO, node.js, .gitignore, v1.2, example.com, e.g. this and (.NET 8)"
        << L{"p:The .NET projects, ASP.NET Core, System.IO, node.js, .gitignore, v1.2, example.com, e.g. this and (.NET 8)"};
    // Dots that end a word are spaced before a capital, an ellipsis included. Dots that open a
    // word, as in ".NET" and "...And", are not.
    QTest::newRow("sentence ends still get their space") << "Wait...Then it ends.Next \".NET\" and ...And so"
                                                         << L{"p:Wait... Then it ends. Next \".NET\" and ...And so"};
    // "•" is a marker with its blank: alone on a line it is text.
    QTest::newRow("a bare bullet is text") << "a\n\n•" << L{"p:a", "p:•"};
    // The same character is text on its own line and a marker on the next, because only the second
    // has a blank and text behind it.
    QTest::newRow("a bare bullet under a line") << "Options:\n•\n• one" << L{"p:Options:\n•", "l:0u0:one"};
}

// First the finished text is held against the table, then each of its prefixes under both flags
// against a whole reading. The table therefore checks what is right, and the loops that streaming
// agrees with it.
void TestMarkdownBlocks::repliesReadAsWritten()
{
    QFETCH(QString, source);
    QFETCH(QStringList, blocks);
    QCOMPARE(describe(MarkdownBlocks::parse(source)), blocks);
    // Delta by delta, under both flags: every step reads as its prefix.
    for (const bool soft : {true, false}) {
        MarkdownStreamParser stream;
        for (qsizetype end = 1; end <= source.size(); ++end) {
            const QString prefix = source.left(end);
            QCOMPARE(describe(stream.update(prefix, soft)), describe(MarkdownBlocks::parse(prefix, soft)));
        }
    }
}

// The depth is that of the innermost item around the code, counted from 0 at the top level; -1
// means no item. In the fourth row a list stands before the code, but the fence at the margin has
// ended it.
void TestMarkdownBlocks::codeKnowsTheItemItStandsIn_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("itemDepth");
    QTest::newRow("in an item") << "1. Build it:\n\n   ```sh\n   make\n   ```\n2. Run it" << 0;
    QTest::newRow("in a nested item") << "- a\n  - b\n\n    ```\n    x\n    ```" << 1;
    QTest::newRow("indented code in an item") << "- a\n\n      x = 1" << 0;
    QTest::newRow("at the margin after a list") << "1. a\n```\nx\n```\n2. b" << -1;
    QTest::newRow("alone") << "```\nx\n```" << -1;
}

void TestMarkdownBlocks::codeKnowsTheItemItStandsIn()
{
    QFETCH(QString, source);
    QFETCH(int, itemDepth);
    const QList<MarkdownBlock> blocks = MarkdownBlocks::parse(source);
    const auto code = std::find_if(blocks.begin(), blocks.end(), [](const MarkdownBlock &b) { return b.kind == MarkdownBlock::Kind::code; });
    // Must come before the iterator is used: if no code block was found, there is nothing to point
    // to.
    QVERIFY(code != blocks.end());
    QCOMPARE(code->itemDepth, itemDepth);
    // Streamed, every step reads as the whole (the depth included).
    MarkdownStreamParser stream;
    // The blocks themselves are compared, because describe() does not show the depth. It has to be
    // right at each prefix, not just when the fence is complete.
    for (qsizetype end = 1; end <= source.size(); ++end)
        QCOMPARE(stream.update(source.left(end), true), MarkdownBlocks::parse(source.left(end), true));
}

void TestMarkdownBlocks::streamingPrefixes_data()
{
    // Prefixes of one reply as it streams: an open fence is code at once, a
    // table shows once its delimiter row is complete, a line of marks still
    // arriving (a rule, an underline, a delimiter row) waits until it is
    // complete, and the blocks above the growing end stay as they were read.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("blocks");
    using L = QStringList;
    const QString reply = QStringLiteral(
        "Intro text\n"
        "---\n"
        "```py\n"
        "print(1)\n"
        "```\n"
        "| a | b |\n"
        "|:-|--:|\n"
        "| 1 | 2 |\n"
        "\n"
        "1. one\n"
        "2. two\n");
    // Gives the reply up to and including the first occurrence of `mark`. The mark must occur in
    // the reply, since indexOf() gives -1 otherwise, and it must be long enough to be met first at
    // the place meant: "```\n" alone would not tell which fence.
    const auto upTo = [&](const QString &mark) { return reply.left(reply.indexOf(mark) + mark.size()); };
    QTest::newRow("a dash still arriving") << upTo("text\n-") << L{"p:Intro text"};
    // The line feed settles it: the dashes are complete, and the paragraph above becomes a
    // heading.
    QTest::newRow("the underline complete") << upTo("---\n") << L{"h2:Intro text"};
    // Two backticks may be about to grow into a fence, so they are left out for now instead of
    // flashing up as text.
    QTest::newRow("a fence still arriving") << upTo("---\n``") << L{"h2:Intro text"};
    QTest::newRow("an open fence streams as code") << upTo("print(") << L{"h2:Intro text", "cpy:print("};
    QTest::newRow("the fence closed") << upTo("1)\n```\n") << L{"h2:Intro text", "cpy:print(1)"};
    // The header row shows as prose as soon as it arrives, unlike a half-written delimiter row,
    // which is withheld.
    QTest::newRow("a header row alone is prose") << upTo("| b |\n") << L{"h2:Intro text", "cpy:print(1)", "p:| a | b |"};
    QTest::newRow("a delimiter row still arriving") << upTo("|:-|--") << L{"h2:Intro text", "cpy:print(1)", "p:| a | b |"};
    // Only with its line feed is the delimiter row known to be whole; another cell could still
    // have followed, and the widths would no longer match.
    QTest::newRow("the table shows") << upTo("|:-|--:|\n") << L{"h2:Intro text", "cpy:print(1)", "t:a,b"};
    // The row shows before it is complete, filled up with an empty cell, so the table keeps its
    // shape while cells arrive.
    QTest::newRow("a row arriving") << upTo("| 1 |") << L{"h2:Intro text", "cpy:print(1)", "t:a,b/1,"};
    // The item grows letter by letter, while the heading, the code and the table before it stay as
    // they were.
    QTest::newRow("a list after it") << upTo("2. tw") << L{"h2:Intro text", "cpy:print(1)", "t:a,b/1,2", "l:0o1:one ; 0o2:tw"};
    // Shapes where a reading from a late line would read otherwise than
    // the whole text: a fence that ends with its item, a list line in code,
    // items whose first lines cover nothing, and md4c's reading of an
    // indented line after blank lines, which hangs on what stands before
    // the list.
    QTest::newRow("a numbered line in code") << QStringLiteral("```\n- ```\npara\n2. two\n") << L{"c-:- ```\npara\n2. two"};
    // A fence ends with the item it stands in, so each of the first two lines gives an item
    // without text and an empty code block. " b" then goes on "a" lazily.
    QTest::newRow("items of empty fences, then a lazy line")
        << QStringLiteral("- ```\n- ```\n\n- a\n b") << L{"l:0u0:", "c-:", "l:0u0:", "c-:", "l:0u0:a\nb"};
    QTest::newRow("a blank first line, a list, an indented line") << QStringLiteral("\n-  a\n\n\n    b") << L{"l:0u0:a", "p:b"};
    QTest::newRow("a quoted list under a line, an indented line")
        << QStringLiteral("e\n> - a\n>\n>\n>\tb") << L{"p:e", "l:0u0:a ; 0+0:b"};
    QTest::newRow("an empty item, a blank line, an indented line") << QStringLiteral("1.\n\n    d\n f") << L{"l:0o1:", "p:d\nf"};
    QTest::newRow("a fence ends with its item")
        << QStringLiteral("```\n```\n- ```\n-||\n---|---\n:\n~~~\nine\n") << L{"c-:", "l:0u0:", "c-:", "t:-,/:,", "c-:ine"};
    // A paragraph's line that has so far only its containers' marks or
    // blanks: the paragraph above reads as it did.
    QTest::newRow("a quote's lines") << QStringLiteral("Intro.\n\n> First line of it\n> second line\n>\n> after a break")
                                     << L{"p:Intro.", "p:First line of it\nsecond line", "p:after a break"};
    // "> third" lacks the inner marker and goes on the inner paragraph lazily, so all three lines
    // are one block.
    QTest::newRow("a nested quote's lines") << QStringLiteral("> > First line\n> > second\n> third\n")
                                            << L{"p:First line\nsecond\nthird"};
    // The line of two spaces counts as blank and ends the paragraph. "third" is indented to the
    // item's text, so it is a later paragraph of the item and not a block of its own.
    QTest::newRow("an item's lines") << QStringLiteral("1. First line\n   second line\n  \n   third")
                                     << L{"l:0o1:First line\nsecond line ; 0+0:third"};
    QTest::newRow("a table whose header looks like a fence")
        << QStringLiteral("- ```\n```||\n---|---\n`\n~\n2 |") << L{"l:0u0:", "c-:", "t:```,/`,/~,/2,"};
}

void TestMarkdownBlocks::streamingPrefixes()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, blocks);
    QCOMPARE(describe(MarkdownBlocks::parse(prefix, true)), blocks);
    // Read delta by delta, the same blocks at every step.
    for (const int step : {1, 3}) {
        MarkdownStreamParser stream;
        // With steps of 3 the loop can stop one or two characters short of the end; the update
        // after it brings the rest. Where the loop did reach the end, the same text comes twice
        // and must give the same blocks.
        for (qsizetype end = 0; end <= prefix.size(); end += step)
            QCOMPARE(describe(stream.update(prefix.left(end), true)), describe(MarkdownBlocks::parse(prefix.left(end), true)));
        QCOMPARE(describe(stream.update(prefix, true)), blocks);
    }
}

// An id is the index, a letter for the kind and, for headings and code, the level or language.
// Because of the index, equal blocks at different places have different ids, and an id stays the
// same while blocks are added behind it. Code without a language keeps the last hyphen: "6-c-".
void TestMarkdownBlocks::blockIds()
{
    const QList<MarkdownBlock> blocks = MarkdownBlocks::parse(QStringLiteral(
        "p\n# h\n### h3\n- l\n\n| t |\n|---|\n```bash\nx\n```\n```\ny\n```"));
    QStringList ids;
    for (int i = 0; i < blocks.size(); ++i)
        ids << MarkdownBlocks::blockId(i, blocks[i]);
    QCOMPARE(ids, QStringList({"0-p", "1-h1", "2-h3", "3-l", "4-t", "5-c-bash", "6-c-"}));
}

// Each span as its text, then "{" the styles (S strong, E emphasis, C code,
// X strikethrough) and "@" the link target "}" when it has any.
QString describe(const QList<MarkdownSpan> &spans)
{
    // Each span starts with a bar, so a text that was split needlessly shows: "|a|b" is not "|ab".
    // Bars in the text itself look the same, so expected strings have to be read with that in
    // mind.
    QString out;
    for (const MarkdownSpan &span : spans) {
        out += QLatin1Char('|') + span.text;
        QString marks;
        // The styles are bits and can be combined, so each is tested on its own. The letters come
        // in the fixed order S, E, C, X, with the link last: strong code is "{SC}", a strong link
        // "{S@u}".
        if (span.styles & MarkdownSpan::strong)
            marks += QLatin1Char('S');
        if (span.styles & MarkdownSpan::emphasis)
            marks += QLatin1Char('E');
        if (span.styles & MarkdownSpan::code)
            marks += QLatin1Char('C');
        if (span.styles & MarkdownSpan::strikethrough)
            marks += QLatin1Char('X');
        if (!span.link.isEmpty())
            marks += QLatin1Char('@') + span.link;
        if (!marks.isEmpty())
            out += QLatin1Char('{') + marks + QLatin1Char('}');
    }
    return out;
}

void TestMarkdownBlocks::inlineSpans_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spans");
    QTest::newRow("plain") << "just text" << "|just text";
    QTest::newRow("strong and emphasis") << "a **b** and *c* or __d__ _e_" << "|a |b{S}| and |c{E}| or |d{S}| |e{E}";
    QTest::newRow("strong emphasis") << "***both***" << "|both{SE}";
    // fromUtf8() drops a byte order mark only at the start of its input. Here a line stands before
    // it, so it does reach the reader, which must not lose it when it cuts the text into spans.
    QTest::newRow("a byte order mark after markup stays text") << QString::fromUtf8("~~x~~\n\xEF\xBB\xBFy \xC3\xA9") << QString::fromUtf8("|x{X}|\n\xEF\xBB\xBFy \xC3\xA9");
    QTest::newRow("stars that nothing closes") << "*a\n*b **c _d\n* e" << "|*a\n*b **c _d\n* e";
    // The closing star pairs with the nearest opener, the one on its own line. The first star is
    // left over and shows.
    QTest::newRow("stars closed on a later line") << "*a\n*b c*" << "|*a\n|b c{E}";
    // The style around the code is kept on it, so the code span carries both.
    QTest::newRow("code inside strong") << "**see `x*y`**" << "|see {S}|x*y{SC}";
    // A run of two backticks is closed only by a run of two, so a single one can stand inside.
    QTest::newRow("double backticks") << "``a`b``" << "|a`b{C}";
    QTest::newRow("unclosed markers stay") << "2 * 3 and **open" << "|2 * 3 and **open";
    // Underscores between letters open nothing; stars in the same place would.
    QTest::newRow("intraword underscore") << "snake_case_name" << "|snake_case_name";
    QTest::newRow("strikethrough") << "~~gone~~ kept" << "|gone{X}| kept";
    // The title is read but not kept; a span carries only the target.
    QTest::newRow("link") << "[the docs](https://example.org/a \"Title\")" << "|the docs{@https://example.org/a}";
    QTest::newRow("strong link") << "**[x](u)**" << "|x{S@u}";
    QTest::newRow("autolink") << "<https://example.org>" << "|https://example.org{@https://example.org}";
    // The alt text is plain and carries no link, so it merges with the words behind it into one
    // span.
    QTest::newRow("image alt, never loaded") << "![a chart](chart.png) here" << "|a chart here";
    // Without alt text the address is shown, so that the image does not vanish from the reply.
    QTest::newRow("image without alt shows its address") << "![](pics/x.png)" << "|pics/x.png";
    // The escaped brackets make no link, and so "(y)" stays visible as well.
    QTest::newRow("escapes") << "\\*not\\* \\[x\\](y)" << "|*not* [x](y)";
    QTest::newRow("quote marker") << "> quoted **words**" << "|quoted |words{S}";
    // The marker of level five is dropped here, whereas the single "#" in the rows of
    // inlineTextMakesNoBlocks_data() stays as text. A change to one of them has to keep the other.
    QTest::newRow("level five heading marker") << "##### Five" << "|Five";
    QTest::newRow("brackets without target") << "[x] done" << "|[x] done";
    // A rule has no text, so the list of spans is empty. In a sentence the dashes of the next row
    // are ordinary characters.
    QTest::newRow("rule alone shows nothing") << "- - -" << "";
    QTest::newRow("dashes in a sentence stay") << "a --- b" << "|a --- b";
}

void TestMarkdownBlocks::inlineSpans()
{
    QFETCH(QString, text);
    QFETCH(QString, spans);
    QCOMPARE(describe(MarkdownInline::parse(text)), spans);
}

void TestMarkdownBlocks::inlineSpansOfCommonMarkExamples_data()
{
    // Examples of the CommonMark test suite (0.31.2, numbered as there) for
    // each way a hand-written reading went wrong, with the spans the
    // reference reading gives. A link's target is shown as the reader hands
    // it over (the reference's HTML output percent-encodes it on top).
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spans");
    // A reference may stand for more than one code point, as the last one does, and a no-break
    // space must come out as U+00A0 and not as a plain space.
    QTest::newRow("character references, 25") << "&nbsp; &amp; &copy; &AElig; &Dcaron;\n&frac34; &HilbertSpace; &DifferentialD;\n&ClockwiseContourIntegral; &ngE;" << "|\u00a0 & © Æ Ď\n¾ ℋ ⅆ\n∲ ≧̸";
    // Number 0 is no valid character and becomes the replacement character U+FFFD.
    QTest::newRow("character references, 26") << "&#35; &#1234; &#992; &#0;" << "|# Ӓ Ϡ �";
    QTest::newRow("character references, 27") << "&#X22; &#XD06; &#xcab;" << "|\" ആ ಫ";
    // All of these stay as typed: the semicolon is missing, there are no digits, there are too
    // many digits, there is no "x" before hexadecimal ones, or the name is unknown.
    QTest::newRow("character references, 28") << "&nbsp &x; &#; &#x;\n&#87654321;\n&#abcdef0;\n&ThisIsNotDefined; &hi?;" << "|&nbsp &x; &#; &#x;\n&#87654321;\n&#abcdef0;\n&ThisIsNotDefined; &hi?;";
    QTest::newRow("character references, 30") << "&MadeUpEntity;" << "|&MadeUpEntity;";
    QTest::newRow("character references, 32") << "[foo](/f&ouml;&ouml; \"f&ouml;&ouml;\")" << "|foo{@/föö}";
    // Nothing is decoded in code, so the reference shows letter by letter.
    QTest::newRow("character references, 35") << "`f&ouml;&ouml;`" << "|f&ouml;&ouml;{C}";
    // A star that came from a reference is plain text and opens no emphasis. References must
    // therefore be decoded after the markup is found, or kept apart from it.
    QTest::newRow("character references, 37") << "&#42;foo&#42;\n*foo*" << "|*foo*\n|foo{E}";
    // The decoded line feeds are characters of the text. They end no paragraph, although they look
    // like a blank line.
    QTest::newRow("character references, 39") << "foo&#10;&#10;bar" << "|foo\n\nbar";
    QTest::newRow("backslash escapes in link targets, 22") << "[foo](/bar\\* \"ti\\*tle\")" << "|foo{@/bar*}";
    // Escapes are resolved in the target of a definition as well, and the definition itself leaves
    // no text behind.
    QTest::newRow("backslash escapes in link targets, 23") << "[foo]\n\n[foo]: /bar\\* \"ti\\*tle\"" << "|foo{@/bar*}";
    // A bare target ends at a space, so there is no link and the whole text stays. In the next row
    // angle brackets allow the space.
    QTest::newRow("link destinations with spaces, 488") << "[link](/my uri)" << "|[link](/my uri)";
    QTest::newRow("link destinations with spaces, 489") << "[link](</my uri>)" << "|link{@/my uri}";
    QTest::newRow("autolinks, 594") << "<http://foo.bar.baz>" << "|http://foo.bar.baz{@http://foo.bar.baz}";
    QTest::newRow("autolinks, 596") << "<irc://foo.bar:2233/baz>" << "|irc://foo.bar:2233/baz{@irc://foo.bar:2233/baz}";
    QTest::newRow("autolinks, 597") << "<MAILTO:FOO@BAR.BAZ>" << "|MAILTO:FOO@BAR.BAZ{@MAILTO:FOO@BAR.BAZ}";
    QTest::newRow("autolinks, 598") << "<a+b+c:d>" << "|a+b+c:d{@a+b+c:d}";
    // "localhost" is read as the scheme, so any word of fitting form before a colon makes an
    // autolink.
    QTest::newRow("autolinks, 601") << "<localhost:5001/foo>" << "|localhost:5001/foo{@localhost:5001/foo}";
    // With GitHub's autolinks an address written bare links also where
    // the angle brackets around it make no autolink.
    QTest::newRow("autolinks, 602") << "<https://foo.bar/baz bim>" << "|<|https://foo.bar/baz{@https://foo.bar/baz}| bim>";
    // A mail address is shown as written, while its target gets "mailto:" in front. With a scheme
    // of its own, as in the rows above, the target stays as it is.
    QTest::newRow("autolinks, 605") << "<foo+special@Bar.baz-bar0.com>" << "|foo+special@Bar.baz-bar0.com{@mailto:foo+special@Bar.baz-bar0.com}";
    // The backslash rules out an autolink in angle brackets. Then the escape is resolved and the
    // address links as a bare one, with the brackets left as text on both sides.
    QTest::newRow("autolinks, 606") << "<foo\\+@bar.example.com>" << "|<|foo+@bar.example.com{@mailto:foo+@bar.example.com}|>";
    QTest::newRow("autolinks, 607") << "<>" << "|<>";
    QTest::newRow("images show their text, 572") << "![foo](/url \"title\")" << "|foo";
    QTest::newRow("images show their text, 573") << "![foo *bar*]\n\n[foo *bar*]: train.jpg \"train & tracks\"" << "|foo bar";
    QTest::newRow("images show their text, 575") << "![foo [bar](/url)](/url2)" << "|foo bar";
    // The innermost brackets make a link, so the pair around them cannot be one and stays as text.
    // The image then flattens everything to plain text, and "foo" loses its link.
    QTest::newRow("images show their text, 520") << "![[[foo](uri1)](uri2)](uri3)" << "|[foo](uri2)";
    QTest::newRow("the rule of three, 411") << "*foo**bar**baz*" << "|foo{E}|bar{SE}|baz{E}";
    // The two stars could both open and close. One star and two make three, and runs whose lengths
    // add up to a multiple of three do not pair in that case. The outer stars pair, and the two
    // stay as text.
    QTest::newRow("the rule of three, 412") << "*foo**bar*" << "|foo**bar{E}";
    QTest::newRow("the rule of three, 413") << "***foo** bar*" << "|foo{SE}| bar{E}";
    QTest::newRow("the rule of three, 415") << "*foo**bar***" << "|foo{E}|bar{SE}";
    // Six and nine are both multiples of three, which lifts that bar. Six stars on each side pair
    // as strong, nested three deep but shown as one style, and three of the nine are left over.
    QTest::newRow("the rule of three, 417") << "foo******bar*********baz" << "|foo|bar{S}|***baz";
    QTest::newRow("the rule of three, 418") << "*foo **bar *baz* bim** bop*" << "|foo {E}|bar baz bim{SE}| bop{E}";
    QTest::newRow("code spans, 328") << "`foo`" << "|foo{C}";
    QTest::newRow("code spans, 329") << "`` foo ` bar ``" << "|foo ` bar{C}";
    QTest::newRow("code spans, 330") << "` `` `" << "|``{C}";
    QTest::newRow("code spans, 340") << "` foo `` bar `" << "|foo `` bar{C}";
    // Runs of different length do not pair, so all of it stays as typed.
    QTest::newRow("code spans, 347") << "```foo``" << "|```foo``";
    QTest::newRow("code spans, 349") << "`foo``bar``" << "|`foo|bar{C}";
    // The backtick comes before the "<" and so wins: the code span ends inside the attribute, and
    // the rest is text.
    QTest::newRow("code spans and autolinks before brackets, 343") << "`<a href=\"`\">`" << "|<a href=\"{C}|\">`";
    QTest::newRow("code spans and autolinks before brackets, 345") << "`<https://foo.bar.`baz>`" << "|<https://foo.bar.{C}|baz>`";
    // Code binds tighter than brackets. The closing bracket is inside the span, so the opening one
    // has no partner.
    QTest::newRow("code spans and autolinks before brackets, 525") << "[foo`](/uri)`" << "|[foo|](/uri){C}";
    // The same with an autolink, which takes the bracket and the parentheses into its address.
    QTest::newRow("code spans and autolinks before brackets, 526") << "[foo<https://example.com/?search=](uri)>" << "|[foo|https://example.com/?search=](uri){@https://example.com/?search=](uri)}";
    QTest::newRow("no link inside a link, 518") << "[foo [bar](/uri)](/uri)" << "|[foo |bar{@/uri}|](/uri)";
    // The inner link rules out both outer ones, whose brackets show. Emphasis is independent of
    // that and still covers everything between the stars.
    QTest::newRow("no link inside a link, 519") << "[foo *[bar [baz](/uri)](/uri)*](/uri)" << "|[foo |[bar {E}|baz{E@/uri}|](/uri){E}|](/uri)";
    // The first paragraph of example 354: "$" is punctuation, so neither star
    // flanks as it must.
    QTest::newRow("ASCII symbols are punctuation, 354") << "*$*alpha." << "|*$*alpha.";
    QTest::newRow("ASCII symbols are punctuation") << "*~*bravo. **#**x" << "|*~*bravo. **#**x";

    // The same kinds as models write them.
    QTest::newRow("reply: references") << "Use &lt;Component /&gt; &amp; keep&nbsp;it" << "|Use <Component /> & keep\u00a0it";
    // Targets with a space are common for file names, but as above they make no link. Showing the
    // source keeps the name readable.
    QTest::newRow("reply: a link with a space stays text") << "See [Release Notes](docs/Release Notes.md) now"
                                                           << "|See [Release Notes](docs/Release Notes.md) now";
    QTest::newRow("reply: an escaped target") << "[foo\\_bar](https://pypi.org/project/foo\\_bar/)"
                                              << "|foo_bar{@https://pypi.org/project/foo_bar/}";
    QTest::newRow("reply: mail autolink") << "Write to <maintainers@example.org>."
                                          << "|Write to |maintainers@example.org{@mailto:maintainers@example.org}|.";
    QTest::newRow("reply: image text without its markup") << "![Schema *(v2)*](schema.png)" << "|Schema (v2)";
    // The tags stay as text, and markup between them works as usual.
    QTest::newRow("reply: inline HTML shows as typed") << "Add <br> or <kbd>**Ctrl**</kbd>"
                                                       << "|Add <br> or <kbd>|Ctrl{S}|</kbd>";
    QTest::newRow("reply: strikethrough, one or two tildes") << "~~old~~ and ~gone~" << "|old{X}| and |gone{X}";
    // The definition stands before its use and is taken out of the text. Without one, as in the
    // last row, the brackets are shown.
    QTest::newRow("reply: a reference defined in the same text") << "[a]: https://x.org\n\nSee [a]."
                                                                 << "|See |a{@https://x.org}|.";
    QTest::newRow("reply: a reference not defined in the text") << "See [a]." << "|See [a].";
}

void TestMarkdownBlocks::inlineSpansOfCommonMarkExamples()
{
    QFETCH(QString, text);
    QFETCH(QString, spans);
    QCOMPARE(describe(MarkdownInline::parse(text)), spans);
}

// The block reader has already taken the structure off, so these texts are the content of one
// block. Reading a marker in them a second time would swallow characters or split the text.
void TestMarkdownBlocks::inlineTextMakesNoBlocks_data()
{
    // Blocks are the transcript's own: a paragraph, list item or table cell
    // that begins like a heading, list item, fence, rule or indented code
    // reads as the text it is, and markup that only looks alike still works.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spans");
    QTest::newRow("heading marker") << "# not a heading" << "|# not a heading";
    QTest::newRow("hash alone") << "#" << "|#";
    QTest::newRow("dash item") << "- not an item" << "|- not an item";
    QTest::newRow("plus item") << "+ not an item" << "|+ not an item";
    QTest::newRow("star item") << "* not an item" << "|* not an item";
    QTest::newRow("number and full stop") << "1. not an item" << "|1. not an item";
    QTest::newRow("number and parenthesis") << "2) not an item" << "|2) not an item";
    // The spaces are dropped, but the text does not become code.
    QTest::newRow("indented four spaces") << "    four spaces" << "|four spaces";
    QTest::newRow("backtick fence") << "```js" << "|```js";
    QTest::newRow("tilde fence") << "~~~" << "|~~~";
    QTest::newRow("setext underlines") << "a\n---\nb\n===" << "|a\n---\nb\n===";
    // Only a quote marker at the very start is taken as structure, as the last row shows; on a
    // later line it is text.
    QTest::newRow("quote on a later line") << "a\n> b" << "|a\n> b";
    // The pair comes out as one line feed, and the dash after it is text while the stars behind it
    // still work.
    QTest::newRow("item after a CR LF pair") << "a\r\n- **b**" << "|a\n- |b{S}";
    // The tag would open an HTML block in CommonMark, in which stars stay as typed. Here they are
    // read.
    QTest::newRow("HTML block tag") << "<details>**x**" << "|<details>|x{S}";
    QTest::newRow("strong at the start") << "**bold** start" << "|bold{S}| start";
    QTest::newRow("emphasis at the start") << "*it* and _it_" << "|it{E}| and |it{E}";
    QTest::newRow("number without a marker") << "1.5 million" << "|1.5 million";
    QTest::newRow("a leading quote marker is structure") << "> > quoted **words**" << "|quoted |words{S}";
}

void TestMarkdownBlocks::inlineTextMakesNoBlocks()
{
    QFETCH(QString, text);
    QFETCH(QString, spans);
    QCOMPARE(describe(MarkdownInline::parse(text)), spans);
}

void TestMarkdownBlocks::inlineSpansOfGlobsAndAddresses_data()
{
    // Stars, underscores and tildes between punctuation, and the edges of
    // autolinks and of addresses written bare, with the spans cmark-gfm
    // (GitHub's strikethrough and autolinks on) gives.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spans");
    // The single star stands between two punctuation marks and can both open and close. Two and
    // one make three, so the pair is barred, and the same holds for the underscores.
    QTest::newRow("globs") << "**/*.py and __/_.py" << "|**/*.py and __/_.py";
    QTest::newRow("globs in paths") << "src/**/*.ts, *.py and a_b_c.py" << "|src/**/*.ts, *.py and a_b_c.py";
    // A full stop after the closing run is punctuation, so the underscores do pair and the name
    // loses them.
    QTest::newRow("a double underscore name") << "__init__.py" << "|init{S}|.py";
    // Stars with blanks on both sides do nothing, but between digits they pair, so "3" is
    // emphasised and the stars are gone.
    QTest::newRow("arithmetic") << "a * b * c and 2*3*4" << "|a * b * c and 2|3{E}|4";
    // The star after "x" comes before punctuation and cannot open; the one before "y" can. It is
    // closed by the star in the parentheses, so the emphasis reaches from "y" to the bracket.
    QTest::newRow("stars between punctuation") << "x*+*y and (*) and *.*" << "|x*+|y and ({E}|) and |.{E}";
    QTest::newRow("strong before punctuation and letters") << "**bold**/path and **a**b" << "|bold{S}|/path and |a{S}|b";
    QTest::newRow("underscores in names") << "snake_case_name and __dunder__ and _private_"
                                          << "|snake_case_name and |dunder{S}| and |private{E}";
    QTest::newRow("an autolink in angle brackets") << "<<https://a.b>>" << "|<|https://a.b{@https://a.b}|>";
    // This is no HTML comment, since it is never closed, so "<!--" is text. The bare address then
    // runs up to the next blank and takes the ">" with it.
    QTest::newRow("an address after a comment opener") << "see <!--https://a.b> here"
                                                       << "|see <!--|https://a.b>{@https://a.b>}| here";
    // The reference is decoded in the text and in the target alike.
    QTest::newRow("a character reference in an autolink") << "<https://a.b/c&amp;d>" << "|https://a.b/c&d{@https://a.b/c&d}";
    QTest::newRow("tildes after a word, before a bracket") << "x~~(old)~~ and ~~(old)~~x" << "|x~~(old)~~ and ~~(old)~~x";
    // A run closes only one of the same length, one or two. "~~a~" mixes them and three are no
    // marker, so both stay as typed.
    QTest::newRow("tildes of one and two, unmatched, three") << "a~~b~~c and ~one~ and ~~a~ and ~~~x~~~"
                                                            << "|a|b{X}|c and |one{X}| and ~~a~ and ~~~x~~~";
    QTest::newRow("mail autolinks") << "<mailto:ops@example.org> and <MAILTO:X@Y.Z>"
                                    << "|mailto:ops@example.org{@mailto:ops@example.org}| and |MAILTO:X@Y.Z{@MAILTO:X@Y.Z}";
    // The target gets a scheme in front while the text stays as written. A full stop at the end
    // and the enclosing parenthesis are not part of the address.
    QTest::newRow("www addresses") << "www.example.com/docs. and (www.example.com)"
                                   << "|www.example.com/docs{@http://www.example.com/docs}|. and (|www.example.com{@http://www.example.com}|)";
    // A closing parenthesis belongs to the address as long as there is an opening one for it: of
    // "(x))" the last is left out. A reference at the end is cut off and decoded as text, and so
    // is a semicolon alone.
    QTest::newRow("the ends of bare addresses") << "https://a.b/(x)) and https://a.b/x?y=1&amp; and https://a.b/x;"
                                                << "|https://a.b/(x){@https://a.b/(x)}|) and |https://a.b/x?y=1{@https://a.b/x?y=1}|& and "
                                                   "|https://a.b/x{@https://a.b/x}|;";
    // A full stop after the address is left out and the link stays. An underscore at the end makes
    // the whole address no link.
    QTest::newRow("bare mail addresses") << "write to ops@example.org. or mailto:a@b.co or a@b.c_"
                                         << "|write to |ops@example.org{@mailto:ops@example.org}|. or |mailto:a@b.co{@mailto:a@b.co}| or a@b.c_";
    // Inside the outer brackets the address stays text, although the brackets make no link in the
    // end. Behind the closed "[x]" addresses link again.
    QTest::newRow("no bare address inside brackets") << "[a [b](u) https://c.d] and [x] https://e.f"
                                                     << "|[a |b{@u}| https://c.d] and [x] |https://e.f{@https://e.f}";
    // A star at the very end is cut off the address and closes the emphasis.
    QTest::newRow("an address in emphasis") << "*see https://a.b/*" << "|see {E}|https://a.b/{E@https://a.b/}";
    // Here letters follow the stars, so they are inside the address. The opening pair finds no
    // partner and is shown.
    QTest::newRow("an address takes the stars inside it") << "**https://x.y/**abc" << "|**|https://x.y/**abc{@https://x.y/**abc}";
    QTest::newRow("a tilde beside a star is looked past") << "*a~*b" << "|a~{E}|b";
    // Addresses are found at the start of a line, after a break, and behind a code span, so the
    // character before them may belong to another piece of text.
    QTest::newRow("bare mail addresses on lines of their own")
        << "write to\nops@example.org\nor mailto:a@b.co\n`x` a@b.co"
        << "|write to\n|ops@example.org{@mailto:ops@example.org}|\nor |mailto:a@b.co{@mailto:a@b.co}|\n|x{C}| |a@b.co{@mailto:a@b.co}";
}

void TestMarkdownBlocks::inlineSpansOfGlobsAndAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, spans);
    QCOMPARE(describe(MarkdownInline::parse(text)), spans);
}

// Each block of a whole reply with the spans of its inline texts, read
// with the reply's link reference definitions: "p:", "h<level>:", "l:" with
// "<depth><o|u|+><number>:" items, "t:" with "," between cells and "/"
// between rows, "c<language>:" and "r".
QStringList describeWithSpans(const QString &reply)
{
    // One reader gives both the blocks and the definitions. They are references into what it read,
    // so it must live until the loop is done and take no update in between.
    QStringList read;
    MarkdownStreamParser reader;
    const QList<MarkdownBlock> &blocks = reader.update(reply);
    const MarkdownInline::Definitions &definitions = reader.definitions();
    for (const MarkdownBlock &block : blocks) {
        switch (block.kind) {
        case MarkdownBlock::Kind::prose:
            // Outside a quote the reading turns line breaks into spaces; in a quote they stay, so
            // the flag has to go along. The definitions come from the whole reply, which lets a
            // link resolve whose definition stands in a block far below.
            read << QStringLiteral("p:") + describe(MarkdownInline::parse(block.text, definitions, block.quoted));
            break;
        case MarkdownBlock::Kind::heading:
            read << QStringLiteral("h%1:").arg(block.level) + describe(MarkdownInline::parse(block.text, definitions));
            break;
        case MarkdownBlock::Kind::list: {
            QStringList items;
            // The layout is that of describe() for blocks, but with spans for the text. Hence the
            // bar after each colon in the expected strings.
            for (const MarkdownListItem &item : block.items)
                items << QStringLiteral("%1%2%3:")
                                 .arg(item.depth)
                                 .arg(item.continuation ? QLatin1Char('+') : item.ordered ? QLatin1Char('o') : QLatin1Char('u'))
                                 .arg(item.number)
                             + describe(MarkdownInline::parse(item.text, definitions));
            read << QStringLiteral("l:") + items.join(QStringLiteral(" ; "));
            break;
        }
        case MarkdownBlock::Kind::table: {
            QStringList rows;
            // The header is put in front of the rows, so header cells go through the same inline
            // reading as all the others.
            for (const QStringList &row : QList<QStringList>{block.headers} + block.rows) {
                QStringList cells;
                for (const QString &cell : row)
                    cells << describe(MarkdownInline::parse(cell, definitions));
                rows << cells.join(QLatin1Char(','));
            }
            read << QStringLiteral("t:") + rows.join(QLatin1Char('/'));
            break;
        }
        // Code and rules hold no inline text and use the plain description. A new kind that has
        // some needs a case of its own, or its spans would go unchecked.
        default:
            read << describe(block);
            break;
        }
    }
    return read;
}

void TestMarkdownBlocks::wholeReplyReadsAsCmarkGfm()
{
    // A coding reply with numbered steps, code under its items, a table with
    // escaped bars, a quote holding code, globs, addresses and a dotted link
    // target: block by block, with the inline spans of each, as cmark-gfm
    // reads it (its quote, list items and paragraph after an item's code
    // drawn as the transcript's own blocks).
    const QString reply = QStringLiteral(
        "## Set up the ingest service ##\n"
        "\n"
        "Here is how to get it running. The steps below assume Python 3.11 and\n"
        "a checkout of https://github.com/acme/ingest.\n"
        "\n"
        "1. Install the dependencies:\n"
        "   ```bash\n"
        "   python -m venv .venv\n"
        "   pip install -r requirements.txt\n"
        "   ```\n"
        "2. Copy the sample config and edit it:\n"
        "\n"
        "   ```toml\n"
        "   [ingest]\n"
        "   paths = [\"data/**/*.json\"]\n"
        "   ```\n"
        "\n"
        "   Keep **/*.json as written: it is a glob, not emphasis.\n"
        "3. Run the tests with `pytest -k \"not slow\"`.\n"
        "\n"
        "| Option | Meaning | Default |\n"
        "|---|---|---|\n"
        "| `--mode a\\|b` | choose `a` or `b` | `a` |\n"
        "| `--jobs` | worker count, e.g. 2*3*4 | 4 |\n"
        "\n"
        "> **Note:** on macOS use `brew install libpq`.\n"
        "> The driver reads `DATABASE_URL`:\n"
        "> ```sh\n"
        "> export DATABASE_URL=postgres://localhost/ingest\n"
        "> ```\n"
        "\n"
        "See [the guide](https://docs.example.org/api/java.lang.String) or write to ops@example.org. "
        "The ~~old~~ flag `--legacy` is gone; see <https://a.example/c&amp;d>.\n");
    // Some places to watch: the break in the first paragraph is a space, while the one in the
    // quote stays. The text after the code of step 2 opens the next list part as "0+0", and step 3
    // counts on in it. The escaped bar in the first cell shows as a bar inside the code, without
    // its backslash. "2*3*4" loses its stars, but the glob keeps them.
    const QStringList expected{
        "h2:|Set up the ingest service",
        "p:|Here is how to get it running. The steps below assume Python 3.11 and a checkout of "
        "|https://github.com/acme/ingest{@https://github.com/acme/ingest}|.",
        "l:0o1:|Install the dependencies:",
        "cbash:python -m venv .venv\npip install -r requirements.txt",
        "l:0o2:|Copy the sample config and edit it:",
        "ctoml:[ingest]\npaths = [\"data/**/*.json\"]",
        "l:0+0:|Keep **/*.json as written: it is a glob, not emphasis. ; 0o3:|Run the tests with |pytest -k \"not slow\"{C}|.",
        "t:|Option,|Meaning,|Default/|--mode a|b{C},|choose |a{C}| or |b{C},|a{C}/|--jobs{C},|worker count, e.g. 2|3{E}|4,|4",
        "p:|Note:{S}| on macOS use |brew install libpq{C}|.\nThe driver reads |DATABASE_URL{C}|:",
        "csh:export DATABASE_URL=postgres://localhost/ingest",
        "p:|See |the guide{@https://docs.example.org/api/java.lang.String}| or write to "
        "|ops@example.org{@mailto:ops@example.org}|. The |old{X}| flag |--legacy{C}| is gone; see "
        "|https://a.example/c&d{@https://a.example/c&d}|.",
    };
    // The reply is read with the flag at its default, as finished text; the streaming checks on
    // whole replies are in wholeRepliesReadAsTheReference().
    const QStringList read = describeWithSpans(reply);
    QCOMPARE(read, expected);
}

void TestMarkdownBlocks::wholeRepliesReadAsTheReference_data()
{
    // Coding replies with every kind of block models write, and the blocks
    // the reference reader (cmark-gfm with its table, strikethrough and
    // autolink extensions) makes of them, laid out as the transcript's
    // blocks: an item's first paragraph is its text, a later one follows
    // it without a marker, code and quotes under an item stand between its
    // list's parts, soft breaks are spaces (line breaks in a quote).
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("blocks");
    using L = QStringList;
    // The definitions come last, so links in the second paragraph resolve only with those of the
    // whole reply. "[ẞ]" finds "[SS]" because labels are compared after Unicode case folding,
    // where both become "ss". The item text "with a lazy line" joins with a space, and the code in
    // the third item lies six columns in, four past its text.
    QTest::newRow("a fix with indented code, references and lists")
        << QStringLiteral(
            "## Fixing the loader\n"
            "\n"
            "The loader splits each line with `line.split(\"  \")` and then `` `strip` `` keeps the ticks. The old code read:\n"
            "\n"
            "    for k in d: print(k)\n"
            "    return d\n"
            "\n"
            "See [the docs][1] and [the FAQ][faq] before you change it; [ẞ] names the folded label.\n"
            "\n"
            "+ first, install it\n"
            "+ second, run it\n"
            "with a lazy line that goes on\n"
            "+ third\n"
            "\n"
            "  A second paragraph of the third item.\n"
            "\n"
            "      indented code inside the item\n"
            "\n"
            "1. Prepare\n"
            "   1. Fetch the sources\n"
            "      - check the hash\n"
            "2. Build\n"
            "\n"
            "[1]: https://example.org/docs \"The docs\"\n"
            "[faq]: <https://example.org/faq>\n"
            "[SS]: https://example.org/ss\n")
        << L{"h2:|Fixing the loader",
             "p:|The loader splits each line with |line.split(\"  \"){C}| and then |`strip`{C}| keeps the ticks. The old code read:",
             "c-:for k in d: print(k)\n"
             "return d",
             "p:|See |the docs{@https://example.org/docs}| and |the FAQ{@https://example.org/faq}| before you change it; |ẞ{@https://example.org/ss}| names the folded label.",
             "l:0u0:|first, install it ; 0u0:|second, run it with a lazy line that goes on ; 0u0:|third ; 0+0:|A second paragraph of the third item.",
             "c-:indented code inside the item",
             "l:0o1:|Prepare ; 1o1:|Fetch the sources ; 2u0:|check the hash ; 0o2:|Build"};
    // The first "---" has no paragraph above it and is a rule; the second underlines "title: x".
    // The two hard breaks stay line breaks and lose their spaces or backslash. In the row "`c|d`"
    // the bare bar cuts the code in two, and the five cells as written fill all six columns, while
    // "a\|b" stays one cell.
    QTest::newRow("front matter, rules, breaks and a wide table")
        << QStringLiteral(
            "---\n"
            "title: x\n"
            "---\n"
            "\n"
            "Intro line one  \n"
            "line two after a hard break\\\n"
            "line three after a backslash.\n"
            "\n"
            "***\n"
            "\n"
            "- - -\n"
            "\n"
            "___\n"
            "\n"
            "| Name | Left | Center | Right | Extra | More |\n"
            "|------|:-----|:------:|------:|-------|------|\n"
            "| `a\\|b` | 1 | 2 | 3 | 4 | 5 |\n"
            "| `c|d` | x | y | z | w |\n"
            "| plain \\| bar | ok | | | | |\n"
            "\n"
            "After the table.\n")
        << L{"r",
             "h2:|title: x",
             "p:|Intro line one\n"
             "line two after a hard break\n"
             "line three after a backslash.",
             "r",
             "r",
             "r",
             "t:|Name,|Left,|Center,|Right,|Extra,|More/|a|b{C},|1,|2,|3,|4,|5/|`c,|d`,|x,|y,|z,|w/|plain | bar,|ok,,,,",
             "p:|After the table."};
    // The list starts at 7 and goes on at 9 after the code, with blank lines around it. The quote
    // shows as its blocks, without a sign of the quote: paragraph, list and code.
    QTest::newRow("a guide with a quote, steps and addresses")
        << QStringLiteral(
            "# Migration guide\n"
            "\n"
            "> **Note:** back up first.\n"
            "> - stop the service\n"
            "> - copy `data/`\n"
            ">\n"
            "> ```sh\n"
            "> cp -r data data.bak\n"
            "> ```\n"
            "\n"
            "### Steps\n"
            "\n"
            "7. Update the config\n"
            "8. Restart:\n"
            "\n"
            "   ```bash\n"
            "   systemctl restart app\n"
            "   ```\n"
            "\n"
            "9. Check the logs at <https://logs.example.org> or www.example.org/status.\n"
            "\n"
            "Raw <b>HTML</b> stays as typed, and ~~old~~ text is struck.\n"
            "\n"
            "##### Deep heading\n"
            "\n"
            "Done — see https://example.org/done.\n")
        << L{"h1:|Migration guide",
             "p:|Note:{S}| back up first.",
             "l:0u0:|stop the service ; 0u0:|copy |data/{C}",
             "csh:cp -r data data.bak",
             "h3:|Steps",
             "l:0o7:|Update the config ; 0o8:|Restart:",
             "cbash:systemctl restart app",
             "l:0o9:|Check the logs at |https://logs.example.org{@https://logs.example.org}| or |www.example.org/status{@http://www.example.org/status}|.",
             "p:|Raw <b>HTML</b> stays as typed, and |old{X}| text is struck.",
             "h5:|Deep heading",
             "p:|Done — see |https://example.org/done{@https://example.org/done}|."};
}

// The table is checked on the finished reply, then a stream gets it in deltas of seven characters
// under the flag.
void TestMarkdownBlocks::wholeRepliesReadAsTheReference()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, blocks);
    QCOMPARE(describeWithSpans(reply), blocks);
    // Delta by delta as it streams, and then finished: the same blocks.
    MarkdownStreamParser stream;
    for (qsizetype end = 0; end < reply.size(); end += 7) {
        const QString prefix = reply.left(end);
        QCOMPARE(describe(stream.update(prefix, true)), describe(MarkdownBlocks::parse(prefix, true)));
    }
    // The loop stops before the full length, so this update brings the rest and turns the flag off
    // at once, as at the end of a reply. It compares the blocks themselves and not their strings.
    QCOMPARE(stream.update(reply), MarkdownBlocks::parse(reply));
}

void TestMarkdownBlocks::shortcutReadsAsTheFullReading()
{
    // Plain prose is read by md4c alone; random texts of the characters
    // that shortcut takes (and words, spaces, breaks, entities and escapes
    // around them) read exactly as the full reading reads them.
    QRandomGenerator random(5);
    // The pieces are mostly single marks, so a few of them already give unbalanced runs, escapes
    // before marks and links without an opening. Digits and dashes at the start may look like list
    // markers.
    const QStringList pieces{QStringLiteral("a"), QStringLiteral("word"), QStringLiteral(" "), QStringLiteral("  "),
                             QStringLiteral("*"), QStringLiteral("**"), QStringLiteral("_"), QStringLiteral("__"),
                             QStringLiteral("`"), QStringLiteral("``"), QStringLiteral("["), QStringLiteral("]"),
                             QStringLiteral("("), QStringLiteral(")"), QStringLiteral("\\"), QStringLiteral("\n"),
                             QStringLiteral("&amp;"), QStringLiteral("&#35;"), QStringLiteral("."), QStringLiteral(","),
                             QStringLiteral("\""), QStringLiteral("1."), QStringLiteral("#"), QStringLiteral("-"),
                             QStringLiteral(">"), QStringLiteral("é"), QStringLiteral("](u)"), QStringLiteral("\t")};
    int shortcut = 0;
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // A text has 1 to 13 pieces. Short texts suffice here because there are 20,000 of them;
        // long prose has its own test below.
        for (int i = random.bounded(1, 14); i > 0; --i)
            text += pieces[random.bounded(int(pieces.size()))];
        const QList<MarkdownSpan> full = MarkdownInline::parseWithoutShortcut(text);
        QCOMPARE(describe(MarkdownInline::parse(text)), describe(full));
        // Counts the texts without ">", a bool adding 0 or 1, and the check at the end needs at
        // least one of them.
        shortcut += !text.contains(QLatin1Char('>'));
    }
    QVERIFY(shortcut > 0);
}

void TestMarkdownBlocks::shortcutReadsLongProseAsTheFullReading()
{
    // Longer prose is looked over many characters at a time: a mark that
    // parts the readings reads as the full reading wherever it stands among
    // them (at the end of a stretch, or reaching across one), and so do the
    // characters the look stops at and passes.
    QRandomGenerator random(8);
    // Words of one letter and single spaces shift everything behind them by one character, so over
    // many rounds a mark comes to stand at each place of a stretch.
    const QStringList words{QStringLiteral("plain "), QStringLiteral("words "), QStringLiteral("with "), QStringLiteral("w"),
                            QStringLiteral("W"), QStringLiteral("x"), QStringLiteral(" ")};
    const QStringList marks{QStringLiteral("www.a.org"), QStringLiteral("Www.b.org"), QStringLiteral("~x~"), QStringLiteral("<b>"),
                            QStringLiteral("<http://d.org>"), QStringLiteral("a@b.org"), QStringLiteral("http://c.org"),
                            QStringLiteral("![i](u)"), QStringLiteral("![](u)"), QStringLiteral("[l](u)"), QStringLiteral("[l](u v)"),
                            QStringLiteral("a*b*c"), QStringLiteral(" *e* "), QStringLiteral(" _f_ "), QStringLiteral("*"),
                            QStringLiteral("**"), QStringLiteral("_"), QStringLiteral("__"), QStringLiteral("`c`"), QStringLiteral("` c\n`"),
                            QStringLiteral("\n"), QStringLiteral("é"), QStringLiteral("\u8000"), QStringLiteral("\U0001F600"),
                            QStringLiteral("{|}^"), QStringLiteral("\x01\x1a\x1c"), QStringLiteral("&amp;")};
    // A text has 8 to 59 pieces, and only about one in twelve is a mark. That leaves long plain
    // stretches between marks, which the shorter texts of the test above hardly have.
    for (int round = 0; round < 4000; ++round) {
        QString text;
        for (int i = random.bounded(8, 60); i > 0; --i)
            text += random.bounded(12) == 0 ? marks[random.bounded(int(marks.size()))] : words[random.bounded(int(words.size()))];
        QCOMPARE(describe(MarkdownInline::parse(text)), describe(MarkdownInline::parseWithoutShortcut(text)));
    }
}

void TestMarkdownBlocks::oneCodeSpanReadsAsTheFullReading_data()
{
    // A text that is one code span (a table cell, a list item) is read in
    // one look: as the full reading reads it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spans");
    QTest::newRow("a name") << "`name`" << "|name{C}";
    // One space is taken off each end when both are there. With a space at only one end, or
    // nothing but spaces, as in the next two rows, nothing is taken off.
    QTest::newRow("a space at both ends") << "` a b `" << "|a b{C}";
    QTest::newRow("a space at one end") << "` a`" << "| a{C}";
    QTest::newRow("only spaces") << "`  `" << "|  {C}";
    // Everything between the backticks is literal, the backslash included: it does not escape the
    // closing one.
    QTest::newRow("markup, references and escapes stay") << "`*a* [b](c) &amp; \\`" << "|*a* [b](c) &amp; \\{C}";
    QTest::newRow("beyond ASCII") << "`\u00e9 \U0001F600`" << "|\u00e9 \U0001F600{C}";
    QTest::newRow("a tab") << "`a\tb`" << "|a\tb{C}";
    // The text begins and ends with a backtick and yet is not one span, so looking at both ends is
    // not enough.
    QTest::newRow("two spans") << "`a` `b`" << "|a{C}| |b{C}";
    // The run of two cannot close the single backtick, so there is no code at all.
    QTest::newRow("an unclosed run inside") << "`a``" << "|`a``";
    QTest::newRow("empty") << "" << "";
}

// Both readings are held against the written result and not only against each other, so a mistake
// they share would show as well.
void TestMarkdownBlocks::oneCodeSpanReadsAsTheFullReading()
{
    QFETCH(QString, text);
    QFETCH(QString, spans);
    QCOMPARE(describe(MarkdownInline::parse(text)), spans);
    QCOMPARE(describe(MarkdownInline::parseWithoutShortcut(text)), spans);
}

void TestMarkdownBlocks::inlineSpansOfAnyText()
{
    // Random markup never breaks the conversion: it shows no more than the
    // text, merges equal neighbours, and gives the same spans every time.
    QRandomGenerator random(3);
    const QString alphabet = QStringLiteral("ab *_~`[]()!<>\\:/#");
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int length = random.bounded(40);
        for (int i = 0; i < length; ++i)
            text += alphabet.at(random.bounded(alphabet.size()));
        const QList<MarkdownSpan> spans = MarkdownInline::parse(text);
        // Markup can only take characters away. A longer result would mean that some part of the
        // text was handed out twice.
        QVERIFY2(MarkdownInline::plainText(spans).size() <= text.size(), qPrintable(text));
        // Neighbours with the same styles and link must have been merged into one span. Starting
        // at 1 lets texts with no span or a single one pass.
        for (qsizetype i = 1; i < spans.size(); ++i)
            QVERIFY(spans[i].styles != spans[i - 1].styles || spans[i].link != spans[i - 1].link);
        QCOMPARE(MarkdownInline::parse(text), spans);
    }
    // Text without markup comes back whole, as one plain span.
    const QString plain = QStringLiteral("plain words, 1.5 and x/y");
    // One span in the plain style with an empty link is the whole answer for text without marks.
    const QList<MarkdownSpan> whole{{plain, MarkdownSpan::plain, {}}};
    QCOMPARE(MarkdownInline::parse(plain), whole);
}

// `unit` repeated to `size` characters.
QString repeated(const QString &unit, qsizetype size)
{
    // `size` is the length of the result and not a number of copies: repeated("](u)", 8) gives
    // two. The last copy is cut if it does not fit. `unit` must not be empty, as the loop would
    // then never end; the "nested links" row below has an empty unit but goes to nestedLinks()
    // instead.
    QString text;
    // The loop can run past `size` by less than one unit before the cut, and the extra room saves
    // growing the string for that.
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    text.truncate(size);
    return text;
}

// Links nested `depth` deep, each holding `inside` before the next level.
QString nestedLinks(int depth, const QString &inside = QString())
{
    // Lengths are worked out from whole units, so nothing is cut: an opening is one character
    // longer than `inside`, a closing has four. nestedLinks(2, "a") gives "[a[a](u)](u)".
    return repeated(QStringLiteral("[") + inside, depth * (inside.size() + 1)) + repeated(QStringLiteral("](u)"), depth * 4);
}

void TestMarkdownBlocks::inlineSpansOfDeepNesting_data()
{
    // A link holds no link: only the innermost brackets make one, and the
    // others show as typed.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("linked");
    // What remains visible once the innermost link is read: one opening and one closing fewer than
    // typed, with the text of that link between them. unlinked(2, "a") gives "[aa](u)", where the
    // second "a" is the link.
    const auto unlinked = [](int depth, const QString &inside) {
        return repeated(QStringLiteral("[") + inside, (depth - 1) * (inside.size() + 1)) + inside
               + repeated(QStringLiteral("](u)"), (depth - 1) * 4);
    };
    // The innermost link has no text, so it leaves no trace in the output, and no linked text is
    // expected.
    QTest::newRow("empty links 25,000 deep") << nestedLinks(25000) << unlinked(25000, QString()) << QString();
    QTest::newRow("links with text 60,000 deep") << nestedLinks(60000, QStringLiteral("a"))
                                                 << unlinked(60000, QStringLiteral("a")) << QStringLiteral("a");
    // The stars vanish from the shown text, so each of the 29,999 outer levels leaves "[b" and
    // "](u)", and the innermost leaves its linked "b". The strong markers around it all are gone
    // too.
    QTest::newRow("emphasis inside 30,000 links")
        << QStringLiteral("**") + nestedLinks(30000, QStringLiteral("*b*")) + QStringLiteral("**")
        << repeated(QStringLiteral("[b"), 2 * 29999) + QStringLiteral("b") + repeated(QStringLiteral("](u)"), 4 * 29999)
        << QStringLiteral("b");
    // Nothing is ever closed here, so all 400,000 characters come back as typed.
    QTest::newRow("unclosed brackets and parentheses") << QString(200000, QLatin1Char('[')) + QString(200000, QLatin1Char('('))
                                                       << QString(200000, QLatin1Char('[')) + QString(200000, QLatin1Char('('))
                                                       << QString();
    // Each marker takes two characters, so 200,000 of them make 100,000 levels, all dropped.
    QTest::newRow("quote markers 100,000 deep") << repeated(QStringLiteral("> "), 200000) + QStringLiteral("x")
                                                << QStringLiteral("x") << QString();
}

void TestMarkdownBlocks::inlineSpansOfDeepNesting()
{
    // Nesting depth costs memory, never the call stack: a stored reply like
    // these must not take the app down when it is shown.
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, linked);
    const QList<MarkdownSpan> read = MarkdownInline::parse(text);
    QCOMPARE(MarkdownInline::plainText(read), shown);
    QString linkText;
    // A linked text may be split into several spans by its styles, so the pieces are joined before
    // they are compared. Each must lead to "u", the one target used in these texts.
    for (const MarkdownSpan &span : read) {
        if (!span.link.isEmpty()) {
            QCOMPARE(span.link, QStringLiteral("u"));
            linkText += span.text;
        }
    }
    QCOMPARE(linkText, linked);
}

// Each unit leaves something open or unmatched that a careless reader would look for again from
// every later place. The last row has no unit; its flag selects nestedLinks().
void TestMarkdownBlocks::inlineReadingOfHostileTextIsLinear_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("nested");
    QTest::newRow("unclosed brackets") << "[a " << false;
    QTest::newRow("unclosed images") << "![a " << false;
    QTest::newRow("unclosed angle brackets") << "<a " << false;
    QTest::newRow("autolink starts") << "<http://a" << false;
    QTest::newRow("star closers") << "a* " << false;
    QTest::newRow("underscore closers") << "a_ " << false;
    QTest::newRow("star openers") << "*a " << false;
    // One tilde and two do not pair, so each run looks for a partner among many of the wrong
    // length.
    QTest::newRow("tildes of both counts") << "a~ ~~b " << false;
    // Runs of one, two and three take turns, so the next run never has the length wanted, though a
    // later one does.
    QTest::newRow("backtick runs") << "` `` ``` " << false;
    QTest::newRow("nested links") << "" << true;
}

void TestMarkdownBlocks::inlineReadingOfHostileTextIsLinear()
{
    // Every crafted pattern reads within a small multiple of the work plain
    // prose of the same length takes: no place is searched from twice. The
    // work is this thread's processor time, which other programs on a busy
    // machine do not add to (the clock's time they do).
    QFETCH(QString, unit);
    QFETCH(bool, nested);
    // Counted in characters, not bytes. Both texts have about this length, so their times can be
    // compared directly.
    constexpr qsizetype size = 256 * 1024;
    bool shownTooMuch = false;
    // Gives nanoseconds used by the calling thread, so parse() has to do its work in this thread
    // to be measured. The seconds are widened before the multiplication, which would overflow a
    // type of 32 bits.
    const auto threadNs = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    // Takes the best of three runs, since interruptions and cold caches can only make a run
    // slower. The length check comes after the time is taken and is not part of it. It only sets a
    // flag, because QVERIFY cannot return from a lambda that gives back a number.
    const auto fastest = [&](const QString &text) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int run = 0; run < 3; ++run) {
            const qint64 start = threadNs();
            const QList<MarkdownSpan> spans = MarkdownInline::parse(text);
            best = std::min(best, threadNs() - start);
            shownTooMuch = shownTooMuch || MarkdownInline::plainText(spans).size() > text.size();
        }
        return best;
    };
    // The yardstick is prose with some markup. The limit at the end is fifteen times its time plus
    // 20 ms: if prose takes 10 ms, the crafted text may take up to 170. The fixed part keeps very
    // short times from failing by chance.
    const qint64 prose = fastest(repeated(
        QStringLiteral("The quick brown fox jumps over the lazy dog, with **strong** words, `code` and a [link](u). "), size));
    // A level of nested links has five characters, "[" and "](u)", so size / 5 levels give 262,140
    // characters, four fewer than the other rows.
    const qint64 hostile = fastest(nested ? nestedLinks(int(size / 5)) : repeated(unit, size));
    QVERIFY(!shownTooMuch);
    // Generous for a loaded machine; a quadratic reading is hundreds of times
    // slower at this size.
    QVERIFY2(hostile < 15 * prose + 20'000'000,
             qPrintable(QStringLiteral("%1 ms against %2 ms for prose").arg(hostile / 1e6).arg(prose / 1e6)));
}

void TestMarkdownBlocks::inlineReadingOfLargeRandomTexts()
{
    // Random markup of up to a megabyte, read whole and delta by delta as a
    // streaming reply is: the blocks of every step, then the inline spans of
    // each of their texts. Nothing crashes and nothing shows more than the
    // text holds.
    QRandomGenerator random(23);
    const QString alphabet = QStringLiteral("ab *_~`[]()!<>\\:/# \n");
    // Gathers the texts that are read inline. `text` needs the check of the kind because code
    // keeps its lines there too; items, headers and rows can be gone through for every block, as
    // those without them add nothing.
    const auto inlineTexts = [](const QList<MarkdownBlock> &blocks) {
        QStringList texts;
        for (const MarkdownBlock &block : blocks) {
            if (block.kind == MarkdownBlock::Kind::prose)
                texts << block.text;
            for (const MarkdownListItem &item : block.items)
                texts << item.text;
            texts << block.headers;
            for (const QStringList &row : block.rows)
                texts << row;
        }
        return texts;
    };
    // The sizes grow from a thousand characters to about a million, each with its own text from
    // the same generator.
    for (const qsizetype size : {qsizetype(1024), qsizetype(64 * 1024), qsizetype(1024 * 1024)}) {
        QString text;
        text.reserve(size);
        while (text.size() < size) {
            // Runs of one character now and then, so deep and long structures occur.
            const QChar c = alphabet.at(random.bounded(alphabet.size()));
            // One draw in twenty gives a run of 1 to 1999 equal characters instead of a single
            // one, such as long rows of brackets, stars or line feeds.
            text += random.bounded(20) == 0 ? QString(random.bounded(1, 2000), c) : QString(c);
        }
        // The last run can go beyond the size, and the loop below counts on the exact length.
        text.truncate(size);
        const QList<MarkdownSpan> whole = MarkdownInline::parse(text);
        QVERIFY(MarkdownInline::plainText(whole).size() <= text.size());
        MarkdownStreamParser stream;
        // The upper bound for a delta is twice size / 48, so on average one has size / 48
        // characters, and each size takes about 48 updates. That keeps the largest text from being
        // read thousands of times.
        const qsizetype deltas = 48;
        for (qsizetype end = 0; end < size;) {
            end = std::min(size, end + random.bounded(1, int(2 * size / deltas)));
            const QString prefix = text.left(end);
            // The last block is then taken with mid() from size() - 1, which relies on update()
            // giving at least one block even for a text of blanks.
            const QList<MarkdownBlock> &blocks = stream.update(prefix, true);
            // The view reads the last block again on every delta.
            const QStringList texts = inlineTexts(blocks.mid(blocks.size() - 1));
            for (const QString &piece : texts)
                QVERIFY(MarkdownInline::plainText(MarkdownInline::parse(piece)).size() <= piece.size());
        }
        // The last update has the flag off, as for a finished reply, and now the texts of all
        // blocks are checked and not just those of the last one.
        for (const QString &piece : inlineTexts(stream.update(text, false)))
            QVERIFY(MarkdownInline::plainText(MarkdownInline::parse(piece)).size() <= piece.size());
    }
}

// No window is opened, so the core application suffices. The class with Q_OBJECT is defined in
// this source file, which is why its moc output is included right here.
QTEST_GUILESS_MAIN(TestMarkdownBlocks)
#include "tst_markdown_blocks.moc"
