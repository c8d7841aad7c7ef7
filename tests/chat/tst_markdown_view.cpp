#include "chat/views/CodeBlockView.h"
#include "kit/RowControls.h"
#include "chat/views/MarkdownTextView.h"
#include "chat/views/WrappedText.h"
#include "support/Shots.h"
#include "support/TempHome.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/StageTypographySettings.h"

#include <QApplication>
#include <QClipboard>
#include <QThread>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QScreen>
#include <QTest>
#include <memory>

namespace {

const QString kSample = QStringLiteral(
    "## Plan\n"
    "First we **read** the file, then *patch `main.cpp`* and run it.\n"
    "\n"
    "1. build\n"
    "   - with `ninja`\n"
    "2. test\n"
    "\n"
    "| step | time |\n"
    "|---|---|\n"
    "| build | 2 s |\n"
    "\n"
    "```bash\n"
    "ninja -C build  \n"
    "```\n"
    "Done.");

// The font at character `position` of a styled text.
QFont fontAt(const MarkdownTextView::StyledText &styled, int position)
{
    for (const QTextLayout::FormatRange &range : styled.formats)
        if (position >= range.start && position < range.start + range.length)
            return range.format.font();
    return {};
}

bool isMonospace(const QFont &font)
{
    return QFontInfo(font).fixedPitch();
}

// A long paragraph as a stream writes it (a line break every twelve words),
// with strong text, code spans, links, punctuation after spaces, no-break
// spaces, accented and CJK words, and a 700-character word with no break.
QString longParagraph()
{
    QString text;
    for (int i = 0; i < 9000; ++i) {
        if (i % 50 == 7)
            text += QStringLiteral("**bold words** ");
        else if (i % 50 == 19)
            text += QStringLiteral("`code span` ");
        else if (i % 50 == 31)
            text += QStringLiteral("[a link](https://example.com/a) ");
        else if (i % 97 == 40)
            text += QStringLiteral("wait ; so ! 100\u00A0km ");
        else if (i % 113 == 60)
            text += QStringLiteral("naïve Größe 日本語のテキスト ");
        else if (i == 4000)
            text += QStringLiteral("0123456789abcdef").repeated(44) + QLatin1Char(' ');
        else
            text += (i % 12 == 11 && i % 600 < 400) ? QStringLiteral("word\n") : QStringLiteral("word ");
    }
    return text.trimmed();
}

// The lines one QTextLayout of the whole text gives, as the view laid a
// paragraph out before windows.
double wholeLayout(QTextLayout &layout, double width, double spacing)
{
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + spacing;
    }
    layout.endLayout();
    return layout.lineCount() > 0 ? y - spacing : 0;
}

// How many pixels differ between two pictures of one size.
int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

QString withLineSeparators(QString text)
{
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

} // namespace

class TestMarkdownView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void sampleGivesBlocksAndViews();
    void itemCodeStandsAtTheItemsText();
    void streamingHidesTablesAndCopy();
    void inlineFonts_data();
    void inlineFonts();
    void markupStaysText();
    void replyReadsAsTheReference();
    void listGeometry();
    void inks();
    void copyPutsExactCodeAndResets();
    void codeSelectsAndFitsItsLines();
    void laysOutOncePerWidth();
    void codeGrowingAtItsEndLaysOutLikeAtOnce();
    void growingListAndTableLayOutLikeAtOnce();
    void growingStyleReadsAsAWholeReading();
    void growingParagraphLaysOutItsLastLinesOnly_data();
    void growingParagraphLaysOutItsLastLinesOnly();
    void streamPaintsOnlyWhatChangedAndRight();
    void laysOutInStepsLikeAtOnce();
    void longParagraphWrapsInWindowsAsOneLayout();
    void growingTextWrapsAsOneLayout();
    void longParagraphSelectsAndPaintsAcrossWindows();
    void dragSelectsAndCopiesPlainText();

private:
    std::unique_ptr<TempHome> m_home;
};

void TestMarkdownView::initTestCase()
{
    m_home = std::make_unique<TempHome>();
    SkinStore::resetShared();
    StageTypographySettings::resetShared();
}

void TestMarkdownView::init()
{
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
}

void TestMarkdownView::cleanupTestCase()
{
    SkinStore::resetShared();
    StageTypographySettings::resetShared();
    m_home.reset();
}

void TestMarkdownView::sampleGivesBlocksAndViews()
{
    MarkdownTextView view;
    view.resize(520, 10);
    view.setMarkdown(kSample, false);
    QCOMPARE(view.blockIds(), (QStringList{"0-h2", "1-p", "2-l", "3-t", "4-c-bash", "5-p"}));
    QCOMPARE(view.blocks()[2].items.size(), 3);
    QCOMPARE(view.blocks()[3].headers, (QStringList{"step", "time"}));

    const QList<CodeBlockView *> code = view.codeBlockViews();
    QCOMPARE(code.size(), 1);
    QCOMPARE(code[0]->code(), QStringLiteral("ninja -C build  "));
    QCOMPARE(code[0]->label(), QStringLiteral("bash"));
    QVERIFY(!code[0]->copyButton()->isHidden());
    // The code view sits where its block was laid out, across the full width.
    view.resize(520, view.heightForWidth(520));
    QCOMPARE(QRectF(code[0]->geometry()).top(), std::round(view.blockRect(4).top()));
    QCOMPARE(code[0]->width(), 520);
    // Blocks follow each other, 14 points apart, and nothing collapses.
    for (int i = 1; i < view.blocks().size(); ++i)
        QCOMPARE(view.blockRect(i).top(), view.blockRect(i - 1).bottom() + 14);

    view.setMarkdown(QString());
    QCOMPARE(view.blockIds(), QStringList{"0-p"});
    QVERIFY(view.heightForWidth(520) > 0);
    QVERIFY(view.codeBlockViews().isEmpty());

    // Labels: no language and an empty one read "code".
    CodeBlockView plain;
    plain.setBlock(std::nullopt, QString(), false);
    QCOMPARE(plain.label(), QStringLiteral("code"));
    plain.setBlock(QString(), QString(), false);
    QCOMPARE(plain.label(), QStringLiteral("code"));
    QVERIFY(plain.heightForWidth(300) > 24); // header and a padded empty code area
}

void TestMarkdownView::streamingHidesTablesAndCopy()
{
    MarkdownTextView view;
    view.resize(520, 400);
    // A table shows while streaming once its delimiter row has come.
    view.setMarkdown(kSample, true);
    QCOMPARE(view.blockIds(), (QStringList{"0-h2", "1-p", "2-l", "3-t", "4-c-bash", "5-p"}));
    CodeBlockView *code = view.codeBlockViews().value(0);
    QVERIFY(code);
    QVERIFY(code->copyButton()->isHidden());

    // The finished text shows its table, and the code block (same id) its button.
    view.setMarkdown(kSample, false);
    QCOMPARE(view.blockIds()[3], QStringLiteral("3-t"));
    QCOMPARE(view.codeBlockViews().value(0), code);
    QVERIFY(!code->copyButton()->isHidden());
}

void TestMarkdownView::inlineFonts_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("probe");    // a word of the visible text
    QTest::addColumn<bool>("monospace");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("heavier");    // than the base font
    QTest::newRow("code in emphasis") << "*see `code` here*" << "code" << true << false << false;
    QTest::newRow("code in strong") << "**see `code` here**" << "code" << true << false << false;
    QTest::newRow("code in both") << "***see `code`***" << "code" << true << false << false;
    QTest::newRow("emphasis around code") << "*see `code` here*" << "here" << false << true << false;
    QTest::newRow("strong") << "**bold** text" << "bold" << false << false << true;
    QTest::newRow("strong emphasis") << "***both*** text" << "both" << false << true << true;
    QTest::newRow("plain") << "**bold** text" << "text" << false << false << false;
}

void TestMarkdownView::inlineFonts()
{
    QFETCH(QString, markdown);
    QFETCH(QString, probe);
    QFETCH(bool, monospace);
    QFETCH(bool, italic);
    QFETCH(bool, heavier);
    const auto fonts = MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared());
    const auto styled = MarkdownTextView::styledText(markdown, fonts);
    const int at = int(styled.text.indexOf(probe));
    QVERIFY(at >= 0);
    const QFont font = fontAt(styled, at);
    QCOMPARE(font.family() == fonts.code.family() && isMonospace(font), monospace);
    QCOMPARE(font.italic(), italic);
    if (monospace)
        QCOMPARE(font.weight(), fonts.code.weight()); // the code font, not the strong one
    else
        QCOMPARE(font.weight() > fonts.base.weight(), heavier);
}

void TestMarkdownView::markupStaysText()
{
    // Markup the model writes is text: a hidden span shows as typed, and a
    // heading keeps its asterisks.
    const auto fonts = MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared());
    const QString html = QStringLiteral("<span style='color:transparent'>hidden</span>");
    QCOMPARE(MarkdownTextView::styledText(html, fonts).text, html);

    MarkdownTextView view;
    view.resize(400, 200);
    view.setMarkdown(QStringLiteral("# **Bold** title\n\nSee [the docs](https://example.com/a) and ![x](/etc/passwd)"));
    QCOMPARE(view.blocks()[0].text, QStringLiteral("**Bold** title"));
    const auto prose = MarkdownTextView::styledText(view.blocks()[1].text, fonts);
    QCOMPARE(prose.text, QStringLiteral("See the docs and x"));
    QCOMPARE(prose.links.size(), 1);
    QCOMPARE(prose.links[0].target, QStringLiteral("https://example.com/a"));
}

void TestMarkdownView::replyReadsAsTheReference()
{
    // A whole reply through the block reader and the inline conversion:
    // references decoded, a link whose target holds a space left as typed,
    // escapes gone from a target, code spans with bars staying prose and
    // keeping their text, the table read from its delimiter row.
    MarkdownTextView view;
    view.resize(520, 10);
    view.setMarkdown(QStringLiteral(
        "Use &lt;Component /&gt; &amp; see [Release Notes](docs/Release Notes.md) or [foo\\_bar](https://pypi.org/project/foo\\_bar/).\n"
        "Run `ls *.txt | grep _test` and `a || b`.Then read `models.Model`.\n"
        "Mail <maintainers@example.org>.\n"
        "\n"
        "| picture | sign |\n"
        "|---|:-:|\n"
        "| ![Schema *(v2)*](schema.png) | &amp; |\n"));
    QCOMPARE(view.blockIds(), (QStringList{"0-p", "1-t"}));
    const auto fonts = MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared());
    const auto prose = MarkdownTextView::styledText(view.blocks()[0].text, fonts);
    QCOMPARE(prose.text, QStringLiteral("Use <Component /> & see [Release Notes](docs/Release Notes.md) or foo_bar. "
                                        "Run ls *.txt | grep _test and a || b. Then read models.Model. "
                                        "Mail maintainers@example.org."));
    QCOMPARE(prose.links.size(), 2);
    QCOMPARE(prose.links[0].target, QStringLiteral("https://pypi.org/project/foo_bar/"));
    QCOMPARE(prose.links[1].target, QStringLiteral("mailto:maintainers@example.org"));
    QVERIFY(isMonospace(fontAt(prose, int(prose.text.indexOf(QStringLiteral("models.Model"))))));
    QVERIFY(isMonospace(fontAt(prose, int(prose.text.indexOf(QStringLiteral("| grep"))))));
    QCOMPARE(view.blocks()[1].rows.value(0), (QStringList{"![Schema *(v2)*](schema.png)", "&amp;"}));
    QCOMPARE(MarkdownTextView::styledText(view.blocks()[1].rows[0][0], fonts).text, QStringLiteral("Schema (v2)"));
    QCOMPARE(MarkdownTextView::styledText(view.blocks()[1].rows[0][1], fonts).text, QStringLiteral("&"));
    view.setInk(QColor(Qt::black)); // readable on the shot's bare ground
    view.resize(520, view.heightForWidth(520));
    saveShot(&view, QStringLiteral("markdown_reference_reading"));
}

// A fenced block inside a list item draws its card at the item's text
// column, where the item's later paragraph stands too; code at the margin
// keeps the whole width.
void TestMarkdownView::itemCodeStandsAtTheItemsText()
{
    MarkdownTextView view;
    view.resize(520, 10);
    view.setMarkdown(QStringLiteral("1. Build it:\n\n   ```sh\n   make -j8\n   ```\n\n   Then run it.\n2. Run\n   - nested:\n\n     ```\n     ./app\n     ```"));
    view.resize(520, view.heightForWidth(520));
    QCOMPARE(view.codeBlockViews().size(), 2);
    const double text = view.listTextOrigins(0).value(0).x();
    QVERIFY(text > 0);
    const CodeBlockView *code = view.codeBlockViews()[0];
    QCOMPARE(code->x(), int(std::round(text)));
    QCOMPARE(code->x() + code->width(), view.width());
    QCOMPARE(view.listTextOrigins(2).value(0).x(), text); // the paragraph after it
    // The nested item's code at the nested item's text.
    const double nested = view.listTextOrigins(2).value(2).x();
    QVERIFY(nested > text);
    QCOMPARE(view.codeBlockViews()[1]->x(), int(std::round(nested)));
    saveShot(&view, QStringLiteral("markdown-item-code"));

    view.setMarkdown(QStringLiteral("1. a\n```\nx\n```\n2. b"));
    QCOMPARE(view.codeBlockViews().size(), 1);
    QCOMPARE(view.codeBlockViews()[0]->x(), 0);
    QCOMPARE(view.codeBlockViews()[0]->width(), view.width());
}

void TestMarkdownView::listGeometry()
{
    QString source;
    for (int i = 1; i <= 10; ++i)
        source += QStringLiteral("%1. item\n").arg(i);
    source += QStringLiteral("- a\n  - b\n    - c\n      - d\n");
    MarkdownTextView view;
    view.resize(500, 10);
    view.setMarkdown(source);
    // A bullet after numbers starts a list of its own.
    QCOMPARE(view.blocks().size(), 2);
    const QList<QPointF> origins = view.listTextOrigins(0) + view.listTextOrigins(1);
    QCOMPARE(origins.size(), 14);
    QCOMPARE(origins[0].x(), 22.0 + 8);
    QCOMPARE(origins[9].x() - origins[8].x(), 6.0); // item 10 has the wider number column
    QCOMPARE(origins[10].x(), 14.0 + 8);            // unordered at depth 0
    QCOMPARE(origins[13].x() - origins[10].x(), 48.0); // depth 3
    for (int i = 1; i < origins.size(); ++i)
        QVERIFY(origins[i].y() > origins[i - 1].y());

    // A later paragraph of an item stands under the item's own text.
    view.setMarkdown(QStringLiteral("8. Copy it:\n\n   Then edit it.\n9. Run"));
    QCOMPARE(view.listTextOrigins(0).value(1).x(), view.listTextOrigins(0).value(0).x());
    QVERIFY(view.listTextOrigins(0).value(1).y() > view.listTextOrigins(0).value(0).y());
    // Also after a code block of the item, where it opens a list of its own.
    view.setMarkdown(QStringLiteral("12. Copy it:\n\n    ```\n    cp a b\n    ```\n\n    Then edit it.\n13. Run"));
    QCOMPARE(view.blocks().size(), 3);
    QCOMPARE(view.listTextOrigins(2).value(0).x(), view.listTextOrigins(0).value(0).x());

    // A list that starts at 2024 widens its number column to fit its
    // numbers; the text never runs under them.
    view.setMarkdown(QStringLiteral("2024. first\n2025. second"));
    const QFontMetricsF metrics(MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared()).base);
    for (const QPointF &origin : view.listTextOrigins(0))
        QVERIFY(origin.x() >= metrics.horizontalAdvance(QStringLiteral("2025.")) + 8);
}

void TestMarkdownView::inks()
{
    MarkdownTextView view;
    QCOMPARE(view.textColor(), MirlTheme::text());
    SkinStore::shared().apply(QStringLiteral("linen-morning"), false);
    QCOMPARE(view.textColor(), QColor(0x1A, 0x1A, 0x22));
    QCOMPARE(view.softInk().alphaF(), 0.78f);
    view.setInk(QColor(Qt::white));
    QCOMPARE(view.textColor(), QColor(Qt::white));
}

void TestMarkdownView::copyPutsExactCodeAndResets()
{
    const QString code = QStringLiteral("  indented\n\ttabbed  \n\nlast line \n");
    CodeBlockView view;
    view.resize(400, 100);
    view.setBlock(QStringLiteral("py"), code, false);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), code);
    QVERIFY(view.isCopied());
    QCOMPARE(view.copyButton()->text(), QStringLiteral("Copied"));
    saveShot(&view, QStringLiteral("code_block_copied"));

    // A second click does not lengthen the first confirmation. The event
    // loop is held still until the first click's reset is due, then the
    // second click comes: the first reset, run on the next turn, ends the
    // confirmation, though the second click's is not yet due.
    QThread::msleep(CodeBlockView::kCopiedResetMs + 50);
    view.copy();
    QVERIFY(view.isCopied());
    QCoreApplication::processEvents();
    QVERIFY2(!view.isCopied(), "the first click's reset ends the confirmation");
    QCOMPARE(view.copyButton()->text(), QStringLiteral("Copy"));
}

void TestMarkdownView::codeSelectsAndFitsItsLines()
{
    const QString longLine = QStringLiteral("echo ") + QString(QStringLiteral("wrapping ")).repeated(14);
    const QString code = QStringLiteral("first line\n\tsecond_word here\n") + longLine;
    CodeBlockView view;
    view.resize(360, 10);
    view.setBlock(QStringLiteral("sh"), code, false);
    view.resize(360, view.heightForWidth(360));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    InkLabel *text = view.codeLabel();
    QCOMPARE(text->text(), code);

    // The code fits the card: every line inside its padding, the long line
    // wrapped rather than widening it (three lines and at least one wrap).
    const QFontMetricsF fm(text->font());
    QVERIFY(text->geometry().right() <= view.width() - 12);
    QCOMPARE(text->geometry().bottom() + 1 + 12, view.height());
    QVERIFY(text->height() >= 4 * fm.height() + 3 * 3);

    // A drag over part of the second line takes exactly that text, tab included.
    const int y = int(fm.height() + 3 + fm.height() / 2);
    const double tab = 4 * fm.horizontalAdvance(QLatin1Char(' ')); // tab stops every four columns
    const QPoint from(1, y);
    const QPoint to(int(tab + fm.horizontalAdvance(QStringLiteral("second_word"))) + 1, y);
    QTest::mousePress(text, Qt::LeftButton, {}, from);
    QTest::mouseMove(text, to);
    QTest::mouseRelease(text, Qt::LeftButton, {}, to);
    QCOMPARE(text->selectedText(), QStringLiteral("\tsecond_word"));
    saveShot(&view, QStringLiteral("code_block_selection"));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("\tsecond_word"));

    // A double click takes the word; Ctrl+A the whole code, exactly.
    QTest::mouseDClick(text, Qt::LeftButton, {}, QPoint(int(fm.horizontalAdvance(QStringLiteral("fir"))), int(fm.height() / 2)));
    QCOMPARE(text->selectedText(), QStringLiteral("first"));
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(text->selectedText(), code);
}

void TestMarkdownView::codeGrowingAtItsEndLaysOutLikeAtOnce()
{
    // Code arriving line by line and in pieces of lines (past the runs of
    // lines laid out apart, a trailing line feed included): the card is as
    // tall as one given the whole code at once, a click far down lands in
    // the same place, and the whole code selects exactly.
    QString code;
    for (int i = 0; i < 100; ++i)
        code += QStringLiteral("    value%1 = compute(%1, \"a long enough literal to wrap now and then in a narrow card\")\n").arg(i);
    CodeBlockView growing;
    growing.resize(360, 10);
    for (qsizetype end = 0; end <= code.size(); end += 37) {
        growing.setBlock(QStringLiteral("py"), code.left(end), true);
        (void)growing.heightForWidth(360);
    }
    growing.setBlock(QStringLiteral("py"), code, true);
    CodeBlockView whole;
    whole.setBlock(QStringLiteral("py"), code, true);
    QCOMPARE(growing.heightForWidth(360), whole.heightForWidth(360));
    for (CodeBlockView *view : {&growing, &whole}) {
        view->resize(360, view->heightForWidth(360));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    const QPoint deep(60, growing.codeLabel()->height() * 3 / 4);
    for (CodeBlockView *view : {&growing, &whole})
        QTest::mouseDClick(view->codeLabel(), Qt::LeftButton, {}, deep);
    QVERIFY(!growing.codeLabel()->selectedText().isEmpty());
    QCOMPARE(growing.codeLabel()->selectedText(), whole.codeLabel()->selectedText());
    growing.codeLabel()->selectAll();
    QCOMPARE(growing.codeLabel()->selectedText(), code);
    whole.codeLabel()->selectAll();
    QCOMPARE(growing.grab().toImage(), whole.grab().toImage());
    // Every run of lines is painted: the last lines show their ink.
    const QImage lines = growing.codeLabel()->grab().toImage();
    const QRgb ground = lines.pixel(lines.width() - 1, lines.height() - 1);
    bool inked = false;
    for (int y = lines.height() * 9 / 10; y < lines.height() && !inked; ++y)
        for (int x = 0; x < lines.width() / 2 && !inked; ++x)
            inked = lines.pixel(x, y) != ground;
    QVERIFY(inked);
}

void TestMarkdownView::growingListAndTableLayOutLikeAtOnce()
{
    // A list and a table growing at their ends keep the rows they had; the
    // view streamed delta by delta paints what a view given the whole text
    // at once paints.
    QString text = QStringLiteral("Steps:\n\n");
    for (int i = 1; i <= 25; ++i)
        text += QStringLiteral("%1. `step_%1` reads the **settings** and writes them\n").arg(i);
    text += QStringLiteral("\n| run | input | time |\n|---|:-:|--:|\n");
    for (int i = 1; i <= 25; ++i)
        text += QStringLiteral("| %1 | `batch_%1.json` | %2 ms |\n").arg(i).arg(i * 7);
    MarkdownTextView streamed;
    streamed.setInk(QColor(Qt::black));
    for (qsizetype end = 0; end <= text.size(); end += 11) {
        streamed.setMarkdown(text.left(end), true);
        (void)streamed.heightForWidth(520);
    }
    streamed.setMarkdown(text, true);
    MarkdownTextView whole;
    whole.setInk(QColor(Qt::black));
    whole.setMarkdown(text, true);
    QCOMPARE(streamed.heightForWidth(520), whole.heightForWidth(520));
    QCOMPARE(streamed.blockIds(), whole.blockIds());
    QCOMPARE(streamed.listTextOrigins(1), whole.listTextOrigins(1));
    for (MarkdownTextView *view : {&streamed, &whole})
        view->resize(520, view->heightForWidth(520));
    QCOMPARE(streamed.grab().toImage(), whole.grab().toImage());
}

void TestMarkdownView::growingStyleReadsAsAWholeReading()
{
    // Long texts of words and inline marks of every kind (some never
    // closed, some closed far below), streamed in random deltas: every step
    // converts as a reading of the whole text does.
    const QStringList pieces{QStringLiteral(" word"), QStringLiteral(" Text"), QStringLiteral(" and"), QStringLiteral("."),
                             QStringLiteral("\n"), QStringLiteral("  \n"), QStringLiteral(" **strong**"), QStringLiteral(" *"),
                             QStringLiteral(" _"), QStringLiteral("_ "), QStringLiteral(" `"), QStringLiteral(" `code`"),
                             QStringLiteral(" ~~"), QStringLiteral(" ["), QStringLiteral("](https://x.org)"), QStringLiteral(" [ref]"),
                             QStringLiteral(" <"), QStringLiteral(">"), QStringLiteral(" www.x.org"), QStringLiteral(" a@b.co"),
                             QStringLiteral(" \\*"), QStringLiteral(" &amp;"), QStringLiteral(" <b title=\"a b\">")};
    MarkdownInline::Definitions definitions;
    MarkdownInline::readDefinitions(u"[ref]: https://ref.org", definitions);
    const MarkdownTextView::ProseFonts fonts = MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared());
    QRandomGenerator random(61);
    for (int reply = 0; reply < 12; ++reply) {
        // Most texts hold few marks that stay open, as prose does.
        const int marks = reply % 3 == 0 ? 3 : 40;
        QString text = QStringLiteral("Start");
        while (text.size() < 6000)
            text += pieces[random.bounded(100) < marks ? random.bounded(int(pieces.size())) : random.bounded(4)];
        const bool breaks = reply % 2 == 1;
        MarkdownTextView::GrowingStyle growing;
        for (qsizetype end = 1; end <= text.size(); end += 1 + random.bounded(40)) {
            const QString prefix = text.left(end);
            const MarkdownTextView::StyledText got = growing.styled(prefix, fonts, definitions, breaks);
            const MarkdownTextView::StyledText whole = MarkdownTextView::styledText(prefix, fonts, definitions, breaks);
            bool links = got.links.size() == whole.links.size();
            for (qsizetype l = 0; links && l < got.links.size(); ++l)
                links = got.links[l].start == whole.links[l].start && got.links[l].length == whole.links[l].length
                        && got.links[l].target == whole.links[l].target;
            if (got.text != whole.text || got.formats != whole.formats || !links) {
                qWarning().noquote() << "prefix:" << prefix;
                QCOMPARE(got.text, whole.text);
                QVERIFY(got.formats == whole.formats);
                QVERIFY(links);
            }
        }
    }
}

void TestMarkdownView::growingParagraphLaysOutItsLastLinesOnly_data()
{
    // A paragraph of about 20,000 characters, its lines opened by `first`
    // and `later`, or joined into one line.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("later");
    QTest::addColumn<bool>("oneLine");
    QTest::newRow("at the top") << "" << "" << false;
    QTest::newRow("in a quote") << "> " << "> " << false;
    QTest::newRow("in an item") << "1. " << "   " << false;
    QTest::newRow("in an item's quote") << "- > " << "  > " << false;
    QTest::newRow("one line without breaks") << "" << "" << true;
}

void TestMarkdownView::growingParagraphLaysOutItsLastLinesOnly()
{
    // Streamed in deltas of 20 characters, each delta lays out again only
    // the paragraph's last lines; the lines above keep their layout, and the
    // view ends as one given the whole text at once.
    QFETCH(QString, first);
    QFETCH(QString, later);
    QFETCH(bool, oneLine);
    constexpr int kWidth = 520;
    QString text = QStringLiteral("Intro.\n\n") + first;
    for (int i = 1; text.size() < 20000; ++i) {
        text += QStringLiteral("Sentence %1 has **strong** words, `code_%1` and [a link](https://x.org/%1) in it.").arg(i);
        text += oneLine ? QStringLiteral(" ") : QStringLiteral("\n") + later;
    }
    text += QStringLiteral("The end.");
    MarkdownTextView streamed;
    streamed.setInk(QColor(Qt::black));
    streamed.setMarkdown(text.left(text.size() / 2), true);
    (void)streamed.heightForWidth(kWidth);
    int mostLaid = 0;
    for (qsizetype end = text.size() / 2 + 20; end < text.size() + 20; end += 20) {
        const int laid = streamed.laidLines();
        streamed.setMarkdown(text.left(std::min(end, text.size())), true);
        (void)streamed.heightForWidth(kWidth);
        mostLaid = std::max(mostLaid, streamed.laidLines() - laid);
    }
    MarkdownTextView whole;
    whole.setInk(QColor(Qt::black));
    whole.setMarkdown(text, true);
    const int laid = whole.laidLines();
    QCOMPARE(streamed.heightForWidth(kWidth), whole.heightForWidth(kWidth));
    QCOMPARE(streamed.blockIds(), whole.blockIds());
    // Hundreds of lines in all; a delta lays out a window's worth at most.
    const int lines = whole.laidLines() - laid;
    QVERIFY2(lines > 150 && mostLaid > 0 && mostLaid < lines / 5, qPrintable(QStringLiteral("%1 of %2").arg(mostLaid).arg(lines)));
    for (MarkdownTextView *view : {&streamed, &whole})
        view->resize(kWidth, view->heightForWidth(kWidth));
    QCOMPARE(streamed.grab().toImage(), whole.grab().toImage());
}

void TestMarkdownView::streamPaintsOnlyWhatChangedAndRight()
{
    // A reply streaming into a shown view, delta by delta, each delta
    // painted as it comes (only from its first changed block down): the
    // screen then shows what a paint of the whole text at once shows.
    QString text = QStringLiteral("Intro with **strong** words.\n\n```py\n");
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("x%1 = compute(%1)\n").arg(i);
    text += QStringLiteral("```\n\n");
    for (int i = 1; i <= 8; ++i)
        text += QStringLiteral("%1. item **%1** with a few words to wrap in a narrow view\n").arg(i);
    text += QStringLiteral("\n| a | b |\n|---|--:|\n");
    for (int i = 1; i <= 8; ++i)
        text += QStringLiteral("| row %1 | `%2` |\n").arg(i).arg(i * 11);
    // A long paragraph last: its lines above the growing end keep their
    // layout, and only the lines below them are painted again.
    text += QStringLiteral("\n");
    for (int i = 1; i <= 40; ++i)
        text += QStringLiteral("Sentence %1 with **strong** words and [a link](https://x.org/%1). ").arg(i);
    text += QStringLiteral("The end of it.");
    MarkdownTextView view;
    view.setInk(QColor(Qt::black));
    view.resize(420, 3200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (qsizetype end = 0; end <= text.size(); end += 9) {
        view.setMarkdown(text.left(end), true);
        QCoreApplication::processEvents();
    }
    view.setMarkdown(text, true);
    QCoreApplication::processEvents();
    const QImage onScreen = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // A view given the whole text at once, painted once: no picture a
    // streaming view keeps of what it drew before comes into it.
    MarkdownTextView fresh;
    fresh.setInk(QColor(Qt::black));
    fresh.resize(view.size());
    fresh.setMarkdown(text, true);
    QImage whole(view.size(), QImage::Format_RGB32);
    fresh.render(&whole);
    QCOMPARE(onScreen.size(), whole.size());
    QCOMPARE(onScreen, whole);
}

void TestMarkdownView::laysOutInStepsLikeAtOnce()
{
    // A 10,000-word reply as a stream writes it (a line break every twelve
    // words, so one paragraph, with a reference link in it), a list, a
    // second long paragraph, a long quote whose lines keep their breaks, and
    // the link's definition at the end.
    QString reply;
    for (int i = 0; i < 10000; ++i)
        reply += (i % 12 == 11) ? QStringLiteral("word\n")
                 : i == 300     ? QStringLiteral("[the guide][g] ")
                                : (i % 50 == 7 ? QStringLiteral("**bold** ") : QStringLiteral("word "));
    reply += QStringLiteral("\n\n- one\n- two\n\n") + QString(QStringLiteral("Tail words `code` here. ")).repeated(300);
    reply += QStringLiteral("\n\n") + QString(QStringLiteral("> A quoted line of a long quote, kept as written.\n")).repeated(120);
    reply += QStringLiteral("\n[g]: https://example.org/guide\n");
    constexpr int kWidth = 600;
    MarkdownTextView atOnce;
    atOnce.setMarkdown(reply);
    const int height = atOnce.heightForWidth(kWidth);
    atOnce.resize(kWidth, height);

    MarkdownTextView stepped;
    stepped.setLaysOutInSteps(true);
    stepped.setMarkdown(reply);
    QSignalSpy settled(&stepped, &MarkdownTextView::layoutSettled);
    const int estimate = stepped.heightForWidth(kWidth);
    QVERIFY(!stepped.isSettled());
    QVERIFY2(std::abs(estimate - height) < height / 4, qPrintable(QStringLiteral("%1 vs %2").arg(estimate).arg(height)));
    // A step or two (the first may only read the paragraph) lay out a few
    // lines only; the estimate from them is close.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!stepped.isSettled());
    const int closer = stepped.heightForWidth(kWidth);
    QVERIFY2(std::abs(closer - height) < height / 10, qPrintable(QStringLiteral("%1 vs %2").arg(closer).arg(height)));
    QTRY_COMPARE(settled.count(), 1);
    QVERIFY(stepped.isSettled());

    // The same lines as at once: heights, block places, text; painting
    // lays nothing out again.
    QCOMPARE(stepped.heightForWidth(kWidth), height);
    const int layouts = stepped.layoutCount();
    stepped.resize(kWidth, height);
    for (int i = 0; i < int(atOnce.blocks().size()); ++i)
        QCOMPARE(stepped.blockRect(i), atOnce.blockRect(i));
    stepped.selectAll();
    atOnce.selectAll();
    QCOMPARE(stepped.selectedText(), atOnce.selectedText());
    QImage picture(stepped.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    stepped.render(&picture);
    QCOMPARE(stepped.layoutCount(), layouts);
    QImage whole(atOnce.size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    atOnce.render(&whole);
    QVERIFY(picture == whole);

    // A question about the text in the middle of the steps finishes them at
    // once, with the same result.
    MarkdownTextView asked;
    asked.setLaysOutInSteps(true);
    asked.setMarkdown(reply);
    (void)asked.heightForWidth(kWidth);
    QCoreApplication::processEvents();
    asked.resize(kWidth, height);
    QCOMPARE(asked.blockRect(0), atOnce.blockRect(0));
    QCOMPARE(asked.heightForWidth(kWidth), height);
}

void TestMarkdownView::longParagraphWrapsInWindowsAsOneLayout()
{
    // The same lines as one layout of the whole paragraph: where each starts,
    // how long it is, where it sits, the cursor past its end and on its
    // first letters, and the height, at widths from a narrow
    // column to lines longer than a window's margin (which lays windows again).
    const MarkdownTextView::ProseFonts fonts = MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared());
    const double spacing = StageTypographySettings::shared().lineSpacing();
    const MarkdownTextView::StyledText styled = MarkdownTextView::styledText(longParagraph(), fonts);
    QVERIFY(styled.text.size() > 45000);
    QTextLayout whole(withLineSeparators(styled.text), fonts.base);
    whole.setFormats(styled.formats);
    for (const double width : {90.0, 333.0, 600.0, 1210.0, 5000.0}) {
        const double height = wholeLayout(whole, width, spacing);
        WrappedText windows(styled.text, fonts.base, styled.formats);
        QCOMPARE(windows.layoutLines(width, spacing), height);
        QCOMPARE(windows.lineCount(), whole.lineCount());
        for (int l = 0; l < whole.lineCount(); ++l) {
            const QTextLine line = whole.lineAt(l);
            if (windows.lineStart(l) != line.textStart() || windows.lineLength(l) != line.textLength()
                || windows.lineY(l) != line.y() || windows.naturalLineRect(l) != line.naturalTextRect()
                || windows.xToCursor(l, width + 40, QTextLine::CursorBetweenCharacters) != line.xToCursor(width + 40)
                || windows.xToCursor(l, 7, QTextLine::CursorOnCharacter) != line.xToCursor(7, QTextLine::CursorOnCharacter))
                QFAIL(qPrintable(QStringLiteral("width %1, line %2: %3+%4 at %5 width %9, one layout %6+%7 at %8 width %10")
                                     .arg(width).arg(l).arg(windows.lineStart(l)).arg(windows.lineLength(l))
                                     .arg(windows.lineY(l)).arg(line.textStart()).arg(line.textLength()).arg(line.y())
                                     .arg(windows.naturalLineRect(l).width(), 0, 'f', 4).arg(line.naturalTextRect().width(), 0, 'f', 4)));
        }
        QCOMPARE(windows.boundingRect(), whole.boundingRect());
        if (width < 2000)
            QVERIFY2(windows.longestWindow() <= WrappedText::kWindowChars + WrappedText::kWindowSlack,
                     qPrintable(QString::number(windows.longestWindow())));
    }
}

void TestMarkdownView::growingTextWrapsAsOneLayout()
{
    // A text laid out again after each piece added at its end, taking over
    // the lines of the layout before (cut after the last ones that stay),
    // lays the lines one layout of the same text gives, at every step.
    const MarkdownTextView::ProseFonts fonts = MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared());
    const double spacing = StageTypographySettings::shared().lineSpacing();
    const MarkdownTextView::StyledText styled = MarkdownTextView::styledText(longParagraph(), fonts);
    // Past the CJK words and into the word with no break.
    const qsizetype size = styled.text.indexOf(QStringLiteral("0123456789abcdef")) + 300;
    QVERIFY(size > 20000);
    // The formats of the text's first `end` characters.
    const auto formatsBefore = [&](qsizetype end) {
        QList<QTextLayout::FormatRange> formats;
        for (QTextLayout::FormatRange range : styled.formats) {
            if (range.start >= end)
                break;
            range.length = int(std::min<qsizetype>(range.length, end - range.start));
            formats.append(range);
        }
        return formats;
    };
    const auto prefix = [&](qsizetype end) {
        return std::make_unique<WrappedText>(styled.text.left(end), fonts.base, formatsBefore(end));
    };
    for (const double width : {90.0, 333.0, 600.0}) {
        std::unique_ptr<WrappedText> grown = prefix(40);
        grown->layoutLines(width, spacing);
        int step = 0;
        for (qsizetype end = 40; end < size;) {
            // Mostly 20 characters, now and then more.
            end = std::min(size, end + (++step % 7 == 0 ? 131 : 20));
            std::unique_ptr<WrappedText> next = prefix(end);
            const double height = next->layoutLinesAfter(*grown, width, spacing);
            grown = std::move(next);
            if (step % 40 != 0 && end < size)
                continue;
            QTextLayout whole(withLineSeparators(styled.text.left(end)), fonts.base);
            whole.setFormats(formatsBefore(end));
            QCOMPARE(height, wholeLayout(whole, width, spacing));
            QCOMPARE(grown->lineCount(), whole.lineCount());
            for (int l = 0; l < whole.lineCount(); ++l) {
                const QTextLine line = whole.lineAt(l);
                if (grown->lineStart(l) != line.textStart() || grown->lineLength(l) != line.textLength()
                    || grown->lineY(l) != line.y() || grown->naturalLineRect(l) != line.naturalTextRect()
                    || grown->xToCursor(l, width + 40, QTextLine::CursorBetweenCharacters) != line.xToCursor(width + 40))
                    QFAIL(qPrintable(QStringLiteral("width %1, %2 characters, line %3: %4+%5, one layout %6+%7")
                                         .arg(width).arg(end).arg(l).arg(grown->lineStart(l)).arg(grown->lineLength(l))
                                         .arg(line.textStart()).arg(line.textLength())));
            }
        }
    }
}

void TestMarkdownView::longParagraphSelectsAndPaintsAcrossWindows()
{
    constexpr int kWidth = 600;
    // A few thousand characters: their character attributes take well under a frame.
    constexpr qsizetype bound = 4000;
    const QString paragraph = longParagraph();
    MarkdownTextView view;
    view.setMarkdown(paragraph);
    view.resize(kWidth, view.heightForWidth(kWidth));
    QCOMPARE(view.blockIds(), QStringList{"0-p"});
    // No layout was handed more than a window of the paragraph, at once or in steps.
    QVERIFY2(view.longestLayoutText() > 0 && view.longestLayoutText() <= bound,
             qPrintable(QString::number(view.longestLayoutText())));
    MarkdownTextView stepped;
    stepped.setLaysOutInSteps(true);
    stepped.setMarkdown(paragraph);
    (void)stepped.heightForWidth(kWidth);
    QTRY_VERIFY(stepped.isSettled());
    QCOMPARE(stepped.heightForWidth(kWidth), view.height());
    QVERIFY2(stepped.longestLayoutText() <= bound, qPrintable(QString::number(stepped.longestLayoutText())));

    // A drag from a line in the first window to one in the second selects,
    // copies and paints what one layout of the whole paragraph gives there.
    const MarkdownTextView::ProseFonts fonts = MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared());
    const MarkdownTextView::StyledText styled = MarkdownTextView::styledText(view.blocks()[0].text, fonts);
    QTextLayout whole(withLineSeparators(styled.text), fonts.base);
    whole.setFormats(styled.formats);
    QCOMPARE(wholeLayout(whole, kWidth, StageTypographySettings::shared().lineSpacing()), view.blockRect(0).height());
    const QTextLine first = whole.lineForTextPosition(int(WrappedText::kWindowChars) / 3);
    const QTextLine second = whole.lineForTextPosition(int(WrappedText::kWindowChars) + 1500);
    const QPoint from(40, int(first.y() + first.height() / 2));
    const QPoint to(200, int(second.y() + second.height() / 2));
    const int start = first.xToCursor(from.x());
    const int end = second.xToCursor(to.x());
    // The first window holds the selection's start, the second its end.
    QVERIFY(start < WrappedText::kWindowChars / 2 && end > WrappedText::kWindowChars + WrappedText::kWindowSlack);
    QTest::mousePress(&view, Qt::LeftButton, {}, from);
    QTest::mouseMove(&view, to);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, to);
    const QString expected = styled.text.mid(start, end - start);
    QCOMPARE(view.selectedText(), expected);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    view.copySelection();
    QCOMPARE(QApplication::clipboard()->text(), expected);

    // Painted as one layout of the whole paragraph paints it, with the
    // links' ink and, when asked, the selection.
    const auto reference = [&](bool withSelection) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(view.textColor());
        QList<QTextLayout::FormatRange> ranges;
        for (const MarkdownTextView::StyledText::Link &link : styled.links) {
            QTextLayout::FormatRange range{link.start, link.length, {}};
            range.format.setForeground(MirlTheme::accentText());
            ranges.append(range);
        }
        if (withSelection) {
            QColor selection = MirlTheme::accent();
            selection.setAlphaF(0.32f);
            QTextLayout::FormatRange selected{start, end - start, {}};
            selected.format.setBackground(selection);
            ranges.append(selected);
        }
        whole.draw(&p, QPointF(0, 0), ranges, QRectF(image.rect()));
        return image;
    };
    const auto rendered = [&] {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        view.render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    };
    // The selection's fill is one path per layout, whose antialiased right
    // edges Qt rasterises a little differently when a path holds fewer lines:
    // a few edge pixels may differ, never a line's fill.
    const QImage painted = rendered();
    const int differing = differingPixels(painted, reference(true));
    QVERIFY2(differing <= whole.lineCount(), qPrintable(QString::number(differing)));
    view.clearSelection();
    QVERIFY(rendered() == reference(false));
    // The stretch where the selection starts, the first window's end below it.
    QImage shot(kWidth, 480, QImage::Format_ARGB32_Premultiplied);
    shot.fill(MirlTheme::bg());
    QPainter(&shot).drawImage(0, 0, painted, 0, int(first.y()) - 60, kWidth, 480);
    saveShot(shot, QStringLiteral("markdown_long_paragraph_selection"));
}

void TestMarkdownView::laysOutOncePerWidth()
{
    QString reply;
    for (int i = 0; i < 60; ++i)
        reply += QStringLiteral("Paragraph %1 says **something** with `code` and more words to wrap.\n\n").arg(i);
    reply += QStringLiteral("```cpp\nint main() {}\n```\n");
    MarkdownTextView view;
    view.resize(600, 10);
    view.setMarkdown(reply);
    view.resize(600, view.heightForWidth(600));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int afterFirst = view.layoutCount();
    QVERIFY(afterFirst >= 1);
    for (int i = 0; i < 5; ++i) {
        view.repaint();
        (void)view.heightForWidth(600);
        (void)view.sizeHint();
    }
    QCOMPARE(view.layoutCount(), afterFirst);

    // A new width lays out once; asking for either width again lays out nothing.
    view.resize(420, view.heightForWidth(420));
    view.repaint();
    QCOMPARE(view.layoutCount(), afterFirst + 1);
    (void)view.heightForWidth(600);
    (void)view.heightForWidth(420);
    view.repaint();
    QCOMPARE(view.layoutCount(), afterFirst + 1);

    // Text growing at its end lays out again, but the code block's layout stays.
    CodeBlockView *code = view.codeBlockViews().value(0);
    QVERIFY(code);
    const int codeLayouts = code->layoutCount();
    view.setMarkdown(reply + QStringLiteral("Tail"), true);
    view.repaint();
    QCOMPARE(view.layoutCount(), afterFirst + 2);
    QCOMPARE(code->layoutCount(), codeLayouts);
}

QTEST_MAIN(TestMarkdownView)
#include "tst_markdown_view.moc"

void TestMarkdownView::dragSelectsAndCopiesPlainText()
{
    MarkdownTextView view;
    view.resize(520, 10);
    view.setMarkdown(QStringLiteral("Alpha **beta** gamma.\n\n- one\n- two `x`\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"));
    view.resize(520, view.heightForWidth(520));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.blockIds(), (QStringList{"0-p", "1-l", "2-t"}));

    // A drag across every block: markup and list markers stay out, blocks
    // part by a blank line, list items by a line break, cells by a tab.
    const QPoint from(1, int(view.blockRect(0).top()) + 2);
    const QPoint to(view.width() - 2, int(view.blockRect(2).bottom()) - 2);
    QTest::mousePress(&view, Qt::LeftButton, {}, from);
    QTest::mouseMove(&view, to);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, to);
    const QString all = QStringLiteral("Alpha beta gamma.\n\none\ntwo x\n\na\tb\n1\t2");
    QCOMPARE(view.selectedText(), all);
    saveShot(&view, QStringLiteral("markdown_selection"));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), all);

    // A drag inside the first line takes only what it passed over.
    const QFontMetricsF fm(MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared()).base);
    const QPoint wordEnd(int(fm.horizontalAdvance(QStringLiteral("Alpha"))) + 1, from.y());
    QTest::mousePress(&view, Qt::LeftButton, {}, from);
    QTest::mouseMove(&view, wordEnd);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, wordEnd);
    QCOMPARE(view.selectedText(), QStringLiteral("Alpha"));

    // A click without a drag selects nothing and copies nothing.
    QTest::mouseClick(&view, Qt::LeftButton, {}, wordEnd);
    QVERIFY(!view.hasSelection());
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), all);

    // Ctrl+A takes the whole text.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.selectedText(), all);
}
