#include "MarkdownTextView.h"

#include "CodeBlockView.h"
#include "WrappedText.h"
#include "chat/MarkdownInline.h"
#include "kit/RowControls.h"
#include "platform/Desktop.h"
#include "theme/BandedPaint.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/StageTypographySettings.h"
#include "theme/TextContrast.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"
#include "theme/Typefaces.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kBlockSpacing = Style::Spacing::xLarge;   // 14 between blocks
constexpr double kHeadingPadTop12 = Style::Spacing::xSmall; // levels 1 and 2
constexpr double kHeadingPadTop34 = Style::Spacing::xxSmall;
constexpr double kListRowSpacing = Style::Spacing::small;  // 6
constexpr double kListMarkerGap = Style::Spacing::medium;  // 8
constexpr double kListIndentPerDepth = Style::Spacing::xxLarge; // 16
constexpr double kMarkerWidthUnordered = 14;
constexpr double kMarkerWidthOrderedShort = 22; // numbers up to 9
constexpr double kMarkerWidthOrderedLong = 28;  // numbers from 10 (and at least that from 100)
constexpr double kMinCodeWidth = 160; // a deeply nested item's code keeps at least this width
constexpr double kListMinLineSpacing = 3;
constexpr double kListLineSpacingLess = 2;
constexpr int kTableMaxColumns = 64; // every column a reply writes, up to a width that still reads
constexpr double kRulePad = Style::Spacing::small;
constexpr int kDeepestHeading = 4; // the smallest heading font there is
constexpr double kRuleInkOpacity = 0.3;
constexpr double kTablePadding = Style::Spacing::mediumLarge; // 10
constexpr double kTableCellSpacing = Style::Spacing::large;   // 12
constexpr double kTableRowPad = Style::Spacing::tight;        // 3 above and below a row
constexpr double kTableHeaderRulePad = Style::Spacing::xSmall; // 4 around the header's rule
constexpr double kTableRowRulePad = Style::Spacing::tight;     // 3 around a row rule
constexpr double kTableRuleHeight = 1;
constexpr double kTableHeaderRuleOpacity = 0.10;
constexpr double kTableRowRuleOpacity = 0.05;
constexpr double kTableFillOpacity = 0.55;
constexpr double kTableBorderOpacity = 0.08;
constexpr double kTableRadius = Style::Radius::row; // 12
constexpr double kTableLineSpacing = 3;
constexpr double kTableHeaderLess = 3; // header cells: the stage size less 3, at least 11
constexpr double kTableBodyLess = 2;   // body cells: the stage size less 2, at least 11
constexpr double kTableMinFont = 11;
constexpr double kCodeSpanLess = 2; // code spans: the stage size less 2, at least 12
constexpr double kCodeSpanMinFont = 12;
constexpr double kSoftInkOpacity = 0.78;
const QColor kLightSkinInk(0x1A, 0x1A, 0x22);
constexpr double kSelectionOpacity = 0.32; // the accent behind selected text

// Stage sizes are in points, where a point is one logical pixel (as the
// interface font is sized).
QFont inPoints(QFont font)
{
    font.setPointSizeF(Style::font(font.pointSizeF()).pointSizeF());
    return font;
}

QFont italic(QFont font)
{
    font.setItalic(true);
    return font;
}

QFont codeSpanFont(const StageTypographySettings &typography)
{
    QFont font = Typefaces::fixedFont();
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(std::max(typography.size() - kCodeSpanLess, kCodeSpanMinFont));
    font.setWeight(QFont::Normal);
    return inPoints(font);
}

double firstAscent(const WrappedText &text)
{
    return text.lineCount() > 0 ? text.lineAscent(0) : 0;
}

} // namespace

// One text drawn by the view: a laid-out text at a place inside its block.
struct Piece
{
    std::unique_ptr<WrappedText> layout;
    QPointF at;
    bool soft = false; // drawn in the soft ink
    bool selectable = true; // list markers are not part of the text
    QList<MarkdownTextView::StyledText::Link> links;
};

Piece styledPiece(const MarkdownTextView::StyledText &styled, const QFont &base, Qt::Alignment alignment = Qt::AlignLeft)
{
    Piece piece;
    piece.layout = std::make_unique<WrappedText>(styled.text, base, styled.formats, alignment);
    piece.links = styled.links;
    return piece;
}

struct Rule
{
    QRectF rect;
    double opacity;
};

struct MarkdownTextView::Entry
{
    QString id;
    MarkdownBlock block;
    int laidOutWidth = -1;
    double y = 0;
    double height = 0;
    std::vector<Piece> pieces;
    QList<Rule> rules;
    QList<QPointF> listOrigins;
    bool card = false; // a table's rounded card behind the pieces
    CodeBlockView *codeView = nullptr;
    double codeX = 0; // a code card in a list item: the item's text column
    // The rows of the last layout of a list or table (its items; its header
    // and body rows): which pieces each took and where it ended, and the
    // block and width laid out. A block that grew at its end keeps the rows
    // it had.
    struct Row
    {
        std::size_t begin = 0; // pieces [begin, end)
        std::size_t end = 0;
        double bottom = 0;
        QPointF origin; // a list item's text
    };
    std::vector<Row> rows;
    MarkdownBlock laidBlock;
    int rowsWidth = -1;
    // The inline conversion of a paragraph, or of a list's last item (its
    // index), as it grows.
    MarkdownTextView::GrowingStyle style;
    int styleItem = -1;
    // Where the last layout's first line or row laid out anew begins (above
    // it the block stands as it stood).
    double redrawFrom = 0;
};

namespace {

// How many leading rows of `entry`'s last layout stand as they were: the
// same kind of block at the same width, and equal rows.
std::size_t keptRows(const MarkdownTextView::Entry &entry, int width)
{
    const MarkdownBlock &was = entry.laidBlock;
    const MarkdownBlock &is = entry.block;
    if (entry.rowsWidth != width || was.kind != is.kind)
        return 0;
    std::size_t kept = 0;
    if (is.kind == MarkdownBlock::Kind::list) {
        while (kept < entry.rows.size() && qsizetype(kept) < is.items.size() && qsizetype(kept) < was.items.size()
               && was.items[qsizetype(kept)] == is.items[qsizetype(kept)])
            ++kept;
        return kept;
    }
    if (is.kind != MarkdownBlock::Kind::table || was.aligns != is.aligns || was.headers != is.headers)
        return 0;
    kept = 1; // the header row
    while (kept < entry.rows.size() && qsizetype(kept) <= is.rows.size() && qsizetype(kept) <= was.rows.size()
           && was.rows[qsizetype(kept) - 1] == is.rows[qsizetype(kept) - 1])
        ++kept;
    return std::min(kept, entry.rows.size());
}

// Moves the pieces of the first `count` rows of the last layout into `entry`.
// (The rows' pieces follow one another from the first: those of the rows
// kept stay where they are, and the rest are dropped.)
void keepRows(MarkdownTextView::Entry &entry, std::vector<Piece> &old, std::size_t count)
{
    old.resize(count > 0 ? entry.rows[count - 1].end : 0);
    entry.pieces = std::move(old);
    entry.rows.resize(count);
}

} // namespace

MarkdownTextView::ProseFonts MarkdownTextView::ProseFonts::stage(const StageTypographySettings &typography)
{
    ProseFonts fonts;
    fonts.base = inPoints(typography.nsFont());
    fonts.strong = inPoints(typography.emphasisNSFont());
    fonts.emphasis = italic(fonts.base);
    fonts.strongEmphasis = italic(fonts.strong);
    fonts.code = codeSpanFont(typography);
    return fonts;
}

MarkdownTextView::ProseFonts MarkdownTextView::ProseFonts::derived(const QFont &base, const StageTypographySettings &typography)
{
    ProseFonts fonts;
    fonts.base = base;
    fonts.strong = base;
    fonts.strong.setWeight(std::max(base.weight(), StageTypographySettings::emphasisWeight(typography.weightRaw())));
    fonts.emphasis = italic(base);
    fonts.strongEmphasis = italic(fonts.strong);
    fonts.code = codeSpanFont(typography);
    return fonts;
}

MarkdownTextView::StyledText MarkdownTextView::styledText(const QString &markdown, const ProseFonts &fonts,
                                                          const MarkdownInline::Definitions &definitions, bool keepLineBreaks)
{
    StyledText out;
    appendSpans(out, MarkdownInline::parse(markdown, definitions, keepLineBreaks), fonts);
    return out;
}

void MarkdownTextView::appendSpans(StyledText &out, const QList<MarkdownSpan> &spans, const ProseFonts &fonts, qsizetype skip,
                                   MarkdownSpan *last)
{
    for (MarkdownSpan span : spans) {
        if (skip > 0) {
            const qsizetype dropped = std::min(skip, span.text.size());
            span.text.remove(0, dropped);
            skip -= dropped;
        }
        if (last && !span.text.isEmpty()) {
            // A span marked as the one before it goes on with it, as one
            // reading of the whole text gives it.
            const bool goesOn = !out.formats.isEmpty() && last->styles == span.styles && last->link == span.link;
            last->styles = span.styles;
            last->link = span.link;
            if (goesOn) {
                out.text += span.text;
                out.formats.last().length += int(span.text.size());
                if (!span.link.isEmpty())
                    out.links.last().length += int(span.text.size());
                continue;
            }
        }
        const int start = int(out.text.size());
        out.text += span.text;
        if (span.text.isEmpty())
            continue;
        // A code span keeps the code font whatever surrounds it.
        QFont font = fonts.base;
        if (span.styles & MarkdownSpan::code)
            font = fonts.code;
        else if (span.styles & MarkdownSpan::strong)
            font = (span.styles & MarkdownSpan::emphasis) ? fonts.strongEmphasis : fonts.strong;
        else if (span.styles & MarkdownSpan::emphasis)
            font = fonts.emphasis;
        if (span.styles & MarkdownSpan::strikethrough)
            font.setStrikeOut(true);
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = int(span.text.size());
        range.format.setFont(font);
        out.formats.append(range);
        if (!span.link.isEmpty())
            out.links.append({start, int(span.text.size()), span.link});
    }
}

namespace {

// Marks that open an inline span and what may close it (a bracket also a
// link's target after it; a backtick run a code span; an angle bracket an
// autolink or a tag).
bool closes(QChar open, QChar c)
{
    switch (open.unicode()) {
    case '[':
        return c == QLatin1Char(']') || c == QLatin1Char(')') || c == QLatin1Char('[');
    case '<':
        return c == QLatin1Char('>');
    default:
        return c == open;
    }
}

// The marks of `spans` shown as text outside code and links: ones no mark
// closed, which a later one still may.
QString openMarks(const QList<MarkdownSpan> &spans)
{
    QString marks;
    for (const MarkdownSpan &span : spans) {
        if ((span.styles & MarkdownSpan::code) || !span.link.isEmpty())
            continue;
        for (const QChar c : span.text)
            if (QStringView(u"*_~`[<").contains(c) && !marks.contains(c))
                marks += c;
    }
    return marks;
}

bool closesAny(const QString &marks, QStringView text)
{
    for (const QChar open : marks)
        for (const QChar c : text)
            if (closes(open, c))
                return true;
    return false;
}

// A place to read on from in `text` at or after `from` and before `end`:
// the end of a word of ASCII letters (up to 32) that follows a space or a
// line's start and is followed by a space. Its word goes into `word`.
qsizetype readOnPlace(const QString &text, qsizetype from, qsizetype end, QString &word)
{
    for (qsizetype at = std::min(end, text.size() - 1); at > from; --at) {
        if (!text[at].isSpace() || text[at - 1].unicode() >= 128 || !text[at - 1].isLetter())
            continue;
        qsizetype start = at - 1;
        while (start > 0 && at - start < 32 && text[start - 1].unicode() < 128 && text[start - 1].isLetter())
            --start;
        if (start > 0 && !text[start - 1].isSpace())
            continue;
        word = text.sliced(start, at - start);
        return at;
    }
    return -1;
}

} // namespace

const MarkdownTextView::StyledText &MarkdownTextView::GrowingStyle::styled(const QString &markdown, const ProseFonts &fonts,
                                                                          const MarkdownInline::Definitions &definitions,
                                                                          bool keepLineBreaks)
{
    // What stands above the place keeps its reading while the text keeps
    // it and nothing below may close a mark it left open; the rest is read
    // after the word before the place (so it reads in the same surround)
    // and that word dropped again.
    const bool same = m_started && m_font == fonts.base && m_keepLineBreaks == keepLineBreaks
                      && m_definitions == definitions.size() && m_place <= markdown.size()
                      && QStringView(markdown).first(m_place) == QStringView(m_markdown).first(m_place)
                      && !closesAny(m_marks, QStringView(markdown).sliced(m_place));
    if (!same) {
        m_started = true;
        m_font = fonts.base;
        m_keepLineBreaks = keepLineBreaks;
        m_definitions = definitions.size();
        m_place = 0;
        m_retry = 0;
        m_word.clear();
        m_marks.clear();
        m_above = {};
        m_last = {};
    }
    m_markdown = markdown;
    const auto readAfterWord = [&](QStringView text) {
        QString read = m_word;
        read += text;
        return MarkdownInline::parse(read, definitions, keepLineBreaks);
    };
    m_styled = m_above;
    MarkdownSpan last = m_last;
    appendSpans(m_styled, readAfterWord(QStringView(markdown).sliced(m_place)), fonts, m_word.size(), &last);
    // The place moves on to a word near the end once the text read after
    // it grows long.
    constexpr qsizetype kLongest = 1024;
    constexpr qsizetype kKept = 256;
    if (markdown.size() - m_place > kLongest && markdown.size() >= m_retry) {
        m_retry = markdown.size() + kLongest; // a place refused is looked for again later
        QString word;
        const qsizetype place = readOnPlace(markdown, m_place, markdown.size() - kKept, word);
        if (place > m_place) {
            const QList<MarkdownSpan> middle = readAfterWord(QStringView(markdown).sliced(m_place, place - m_place));
            const QString marks = m_marks + openMarks(middle);
            if (!closesAny(marks, QStringView(markdown).sliced(place))) {
                appendSpans(m_above, middle, fonts, m_word.size(), &m_last);
                m_place = place;
                m_word = word;
                m_marks = marks;
            }
        }
    }
    return m_styled;
}

void MarkdownTextView::GrowingStyle::reset()
{
    m_started = false;
}

MarkdownTextView::MarkdownTextView(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    // A click gives the text the keyboard, for Ctrl+C and Ctrl+A.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("Message text"));
    // A text that grows taller keeps what it drew above (only what a
    // change reaches is drawn again); a new width draws it all again.
    setAttribute(Qt::WA_StaticContents);
    // Colours are read at paint time; a new skin only repaints.
    connect(&SkinStore::shared(), &SkinStore::changed, this, &MarkdownTextView::redraw);
    connect(&StageTypographySettings::shared(), &StageTypographySettings::changed, this, [this] {
        invalidateAll();
        updateGeometry();
        placeCodeViews();
        redraw();
    });
    setMarkdown(QString());
}

MarkdownTextView::~MarkdownTextView() = default;

void MarkdownTextView::setMarkdown(const QString &source, bool streaming)
{
    if (m_started && source == m_source && streaming == m_streaming)
        return;
    m_started = true;
    m_source = source;
    m_streaming = streaming;
    m_stepping.reset();
    const qsizetype definitions = m_parser.definitions().size();
    m_blocks = m_parser.update(source, streaming);
    // A link reference defined late can change how any block above reads.
    const bool reread = m_parser.definitions().size() != definitions;
    if (reread)
        invalidateAll();
    // The blocks the reader kept as they were keep their entries untouched
    // (the closed blocks above a stream's growing end).
    const int kept = reread ? 0 : int(std::min<qsizetype>(m_parser.keptBlocks(), qsizetype(m_entries.size())));
    // Where the first block that may have changed starts: only from there
    // down is painted again.
    const bool placed = m_laidOutWidth == width() && m_laidOutWidth > 0;
    int changedY = kept > 0 && placed ? int(std::floor(m_entries[kept - 1]->y + m_entries[kept - 1]->height)) : 0;

    // Blocks keep their entry (and a code block its view and copied state)
    // while their id stays; an entry whose block is unchanged keeps its layout.
    std::vector<std::unique_ptr<Entry>> next;
    next.reserve(m_blocks.size());
    for (int i = 0; i < kept; ++i)
        next.push_back(std::move(m_entries[i]));
    bool unchanged = placed;
    int grown = -1; // the first block that changed, laid out before at this width
    for (int i = kept; i < m_blocks.size(); ++i) {
        const QString id = MarkdownBlocks::blockId(i, m_blocks[i]);
        std::unique_ptr<Entry> entry;
        if (i < int(m_entries.size()) && m_entries[i] && m_entries[i]->id == id) {
            entry = std::move(m_entries[i]);
            if (!(entry->block == m_blocks[i]))
                entry->laidOutWidth = -1;
        } else {
            entry = std::make_unique<Entry>();
            entry->id = id;
        }
        const bool same = entry->laidOutWidth >= 0 || (entry->block == m_blocks[i] && entry->codeView);
        entry->block = m_blocks[i];
        if (entry->block.kind == MarkdownBlock::Kind::code) {
            if (!entry->codeView) {
                entry->codeView = new CodeBlockView(this);
                entry->codeView->setGround(m_ground);
                entry->codeView->show();
            }
            // The copy button waits until the reply is complete. A code
            // block above the growing end keeps its measured height.
            const bool flagChanged = entry->codeView->isLiveStream() != streaming;
            entry->codeView->setBlock(entry->block.language, entry->block.text, streaming);
            if (!same || flagChanged)
                entry->laidOutWidth = -1; // its height follows the view's own cache
        }
        // Unchanged blocks at the top of the rest move the painted part down,
        // and so do the rows and lines a block that grew at its end keeps.
        if (unchanged && entry->laidOutWidth == width()) {
            changedY = int(std::floor(entry->y + entry->height));
        } else if (unchanged && entry->rowsWidth == width() && entry->laidBlock.kind == entry->block.kind) {
            grown = int(next.size());
            unchanged = false;
        } else {
            unchanged = false;
        }
        next.push_back(std::move(entry));
    }
    for (auto &old : m_entries)
        if (old && old->codeView)
            old->codeView->deleteLater();
    m_entries = std::move(next);
    // A selection reaching past the blocks that remain is dropped; one inside
    // them survives a growing stream (offsets are clamped when read).
    if (m_anchor && m_cursor && std::max(m_anchor->entry, m_cursor->entry) >= int(m_entries.size()))
        clearSelection();
    m_laidOutWidth = -1;
    m_heights.clear();
    if (grown >= 0) {
        // A block that grew at its end is laid out now (it would be before
        // the paint anyway): only from its first line or row laid out anew
        // down is painted again.
        ensureLayout(width());
        const Entry &entry = *m_entries[std::size_t(grown)];
        changedY = int(std::floor(entry.y + entry.redrawFrom));
    }
    updateGeometry();
    // The kept blocks above keep their places while the width stays.
    placeCodeViews(placed ? kept : 0);
    dropPictureBelow(changedY);
    update(QRect(0, changedY, width(), std::max(0, height() - changedY)));
}

void MarkdownTextView::setGrows(bool grows)
{
    if (grows == m_grows)
        return;
    m_grows = grows;
    redraw();
}

void MarkdownTextView::setInk(std::optional<QColor> ink)
{
    if (ink == m_ink)
        return;
    m_ink = ink;
    redraw();
}

void MarkdownTextView::setGround(MessageInks::Ground ground)
{
    m_ground = std::move(ground);
    for (const auto &entry : m_entries)
        if (entry && entry->codeView)
            entry->codeView->setGround(m_ground);
    redraw();
}

QColor MarkdownTextView::textColor() const
{
    if (m_ink)
        return *m_ink;
    if (SkinStore::shared().current().isLight())
        return kLightSkinInk;
    QColor text = MirlTheme::text();
    text.setAlphaF(1);
    return text;
}

QColor MarkdownTextView::softInk() const
{
    return MirlTheme::faded(textColor(), kSoftInkOpacity);
}

QStringList MarkdownTextView::blockIds() const
{
    QStringList ids;
    for (const auto &entry : m_entries)
        ids.append(entry->id);
    return ids;
}

QList<CodeBlockView *> MarkdownTextView::codeBlockViews() const
{
    QList<CodeBlockView *> views;
    for (const auto &entry : m_entries)
        if (entry->codeView)
            views.append(entry->codeView);
    return views;
}

qsizetype MarkdownTextView::longestLayoutText() const
{
    qsizetype longest = 0;
    for (const auto &entry : m_entries)
        for (const Piece &piece : entry->pieces)
            longest = std::max(longest, piece.layout->longestWindow());
    return longest;
}

void MarkdownTextView::invalidateAll()
{
    m_stepping.reset();
    for (auto &entry : m_entries) {
        entry->laidOutWidth = -1;
        entry->rowsWidth = -1; // new fonts: no row stands as it was
        entry->style.reset();
    }
    m_laidOutWidth = -1;
    m_heights.clear();
}

double MarkdownTextView::markerWidthOf(const MarkdownListItem &item, const QFont &font)
{
    // A list may start anywhere ("2024."): a number of three digits or more
    // gets the width it needs.
    if (!item.ordered)
        return kMarkerWidthUnordered;
    if (item.number <= 9)
        return kMarkerWidthOrderedShort;
    if (item.number <= 99)
        return kMarkerWidthOrderedLong;
    return std::max(kMarkerWidthOrderedLong,
                    std::ceil(QFontMetricsF(font).horizontalAdvance(QString::number(item.number) + QLatin1Char('.'))));
}

double MarkdownTextView::textXOf(const MarkdownListItem &item, const QFont &font)
{
    return std::max(0, item.depth) * kListIndentPerDepth + markerWidthOf(item, font) + kListMarkerGap;
}

std::optional<double> MarkdownTextView::itemTextX(const Entry &entry, int index, int depth, const QFont &font) const
{
    const auto shownAt = [&](const MarkdownBlock &block, int before) -> std::optional<double> {
        for (int j = before - 1; j >= 0; --j) {
            const MarkdownListItem &item = block.items[j];
            if (item.depth == depth && !item.continuation)
                return textXOf(item, font);
        }
        return std::nullopt;
    };
    if (const std::optional<double> x = shownAt(entry.block, index))
        return x;
    const auto at = std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const auto &each) { return each.get() == &entry; });
    for (auto before = at; before != m_entries.cbegin();) {
        --before;
        const MarkdownBlock &block = (*before)->block;
        if (block.kind != MarkdownBlock::Kind::list)
            continue;
        if (const std::optional<double> x = shownAt(block, int(block.items.size())))
            return x;
    }
    return std::nullopt;
}

void MarkdownTextView::layoutEntry(Entry &entry, int width) const
{
    if (m_stepping && m_stepping->entry == &entry)
        m_stepping.reset();
    const StageTypographySettings &typography = StageTypographySettings::shared();
    std::vector<Piece> old = std::move(entry.pieces);
    // The text that grew at the end of a paragraph, or of a list's last item
    // kept, is laid out again from its last lines only (see `WrappedText`).
    const bool sameWidth = entry.rowsWidth == width && entry.laidBlock.kind == entry.block.kind;
    // The text laid out before of a paragraph, or of the first row of a
    // list laid out again (its last item, grown).
    std::unique_ptr<WrappedText> grown;
    const auto laidAfter = [&](Piece &piece, WrappedText *was, double lineWidth, double spacing) {
        const double height = was ? piece.layout->layoutLinesAfter(*was, lineWidth, spacing)
                                  : piece.layout->layoutLines(lineWidth, spacing);
        m_laidLines += piece.layout->lineCount() - piece.layout->keptLines();
        return height;
    };
    const std::size_t kept = keptRows(entry, width);
    if (sameWidth && entry.block.kind == MarkdownBlock::Kind::prose && old.size() == 1)
        grown = std::move(old.front().layout);
    else if (sameWidth && entry.block.kind == MarkdownBlock::Kind::list && kept < entry.rows.size()
             && entry.rows[kept].end > 0 && entry.rows[kept].end <= old.size())
        grown = std::move(old[entry.rows[kept].end - 1].layout);
    keepRows(entry, old, kept);
    // From the top of the last row kept: the rule under it is new.
    entry.redrawFrom = kept > 1 ? entry.rows[kept - 2].bottom : 0;
    entry.rules.clear();
    entry.listOrigins.clear();
    entry.card = false;
    entry.laidOutWidth = width;
    entry.laidBlock = entry.block;
    entry.rowsWidth = width;
    const double w = std::max(1, width);
    const MarkdownBlock &block = entry.block;

    switch (block.kind) {
    case MarkdownBlock::Kind::prose: {
        const ProseFonts fonts = ProseFonts::stage(typography);
        Piece piece = styledPiece(entry.style.styled(block.text, fonts, m_parser.definitions(), block.quoted), fonts.base);
        WrappedText *was = grown.get();
        entry.height = laidAfter(piece, was, w, typography.lineSpacing());
        if (const int lines = piece.layout->keptLines(); lines > 0 && lines < piece.layout->lineCount())
            entry.redrawFrom = piece.layout->lineY(lines);
        entry.pieces.push_back(std::move(piece));
        break;
    }
    case MarkdownBlock::Kind::heading: {
        // Its inline markup read as in prose, in the heading's font (levels
        // 5 and 6 take the smallest heading's).
        const ProseFonts fonts = ProseFonts::derived(inPoints(typography.headingFont(std::min(block.level, kDeepestHeading))), typography);
        Piece piece = styledPiece(styledText(block.text, fonts, m_parser.definitions()), fonts.base);
        const double pad = block.level <= 2 ? kHeadingPadTop12 : kHeadingPadTop34;
        piece.at = QPointF(0, pad);
        entry.height = pad + piece.layout->layoutLines(w, typography.lineSpacing());
        entry.pieces.push_back(std::move(piece));
        break;
    }
    case MarkdownBlock::Kind::list: {
        const ProseFonts fonts = ProseFonts::stage(typography);
        const double spacing = std::max(typography.lineSpacing() - kListLineSpacingLess, kListMinLineSpacing);
        double y = kept > 0 ? entry.rows.back().bottom : 0;
        for (const auto &row : entry.rows)
            entry.listOrigins.append(row.origin);
        for (int i = int(kept); i < block.items.size(); ++i) {
            const MarkdownListItem &item = block.items[i];
            if (i > 0)
                y += kListRowSpacing;
            MarkdownTextView::Entry::Row row;
            row.begin = entry.pieces.size();
            const QString markerText = item.ordered ? QString::number(item.number) + QLatin1Char('.') : QStringLiteral("•");
            const double markerWidth = markerWidthOf(item, fonts.base);
            double textX = textXOf(item, fonts.base);
            if (item.continuation) {
                // Under the text of the item it belongs to: in this list, or
                // (after a code block or table of the item) in the list
                // before it.
                const std::optional<double> under = itemTextX(entry, i, item.depth, fonts.base);
                if (under)
                    textX = *under;
            }
            const bool last = i + 1 == block.items.size();
            if (last && entry.styleItem != i) {
                entry.style.reset();
                entry.styleItem = i;
            }
            Piece text = styledPiece(last ? entry.style.styled(item.text, fonts, m_parser.definitions())
                                          : styledText(item.text, fonts, m_parser.definitions()),
                                     fonts.base);
            WrappedText *was = i == int(kept) ? grown.get() : nullptr;
            const double textHeight = laidAfter(text, was, w - textX, spacing);
            text.at = QPointF(textX, y);
            if (const int lines = text.layout->keptLines(); i == int(kept) && lines > 0 && lines < text.layout->lineCount())
                entry.redrawFrom = y + text.layout->lineY(lines);
            row.origin = text.at;
            entry.listOrigins.append(text.at);
            if (item.continuation) {
                // A later paragraph of the item above: under its text, no marker.
                y += textHeight;
            } else {
                Piece marker;
                marker.soft = true;
                marker.selectable = false;
                marker.layout = std::make_unique<WrappedText>(markerText, fonts.base, QList<QTextLayout::FormatRange>(), Qt::AlignRight);
                const double markerHeight = marker.layout->layoutLines(markerWidth, 0);
                // The marker sits on the first line's baseline of its text.
                const double markerY = y + firstAscent(*text.layout) - firstAscent(*marker.layout);
                marker.at = QPointF(std::max(0, item.depth) * kListIndentPerDepth, markerY);
                y = std::max(y + textHeight, markerY + markerHeight);
                entry.pieces.push_back(std::move(marker));
            }
            entry.pieces.push_back(std::move(text));
            row.end = entry.pieces.size();
            row.bottom = y;
            entry.rows.push_back(row);
        }
        entry.height = y;
        break;
    }
    case MarkdownBlock::Kind::table: {
        entry.card = true;
        const double inner = w - 2 * kTablePadding;
        QFont headerFont = inPoints(typography.nsFont(std::max(typography.size() - kTableHeaderLess, kTableMinFont), QFont::DemiBold));
        QFont bodyFont = inPoints(typography.nsFont(std::max(typography.size() - kTableBodyLess, kTableMinFont),
                                                    StageTypographySettings::platformWeight(typography.weightRaw())));
        const ProseFonts headerFonts = ProseFonts::derived(headerFont, typography);
        const ProseFonts bodyFonts = ProseFonts::derived(bodyFont, typography);
        // One row: its cells sharing the width, aligned at the top.
        const auto layRow = [&](const QStringList &cells, bool header, double top) {
            const int n = std::min<int>(kTableMaxColumns, int(cells.size()));
            if (n == 0)
                return 0.0;
            const double cellWidth = (inner - kTableCellSpacing * (n - 1)) / n;
            double height = 0;
            for (int c = 0; c < n; ++c) {
                const ProseFonts &fonts = header ? headerFonts : bodyFonts;
                const MarkdownBlock::Align align = c < block.aligns.size() ? block.aligns[c] : MarkdownBlock::Align::none;
                Piece piece = styledPiece(styledText(cells[c], fonts, m_parser.definitions()), fonts.base,
                                          align == MarkdownBlock::Align::center  ? Qt::AlignHCenter
                                          : align == MarkdownBlock::Align::right ? Qt::AlignRight
                                                                                 : Qt::AlignLeft);
                piece.soft = header;
                height = std::max(height, piece.layout->layoutLines(cellWidth, kTableLineSpacing));
                piece.at = QPointF(kTablePadding + c * (cellWidth + kTableCellSpacing), top + kTableRowPad);
                entry.pieces.push_back(std::move(piece));
            }
            return height;
        };
        // Rows in order, the header first (its row stays, empty, without
        // headers); rows kept from the last layout stand where they stood.
        const bool headed = !block.headers.isEmpty();
        const std::size_t count = 1 + std::size_t(block.rows.size());
        for (std::size_t r = kept; r < count; ++r) {
            const double top = r == 0 ? kTablePadding
                               : r == 1 ? entry.rows[0].bottom + (headed ? 2 * kTableHeaderRulePad + kTableRuleHeight : 0)
                                        : entry.rows[r - 1].bottom + 2 * kTableRowRulePad + kTableRuleHeight;
            MarkdownTextView::Entry::Row row;
            row.begin = entry.pieces.size();
            const QStringList &cells = r == 0 ? block.headers : block.rows[qsizetype(r) - 1];
            const double height = r == 0 && !headed ? 0 : kTableRowPad + layRow(cells, r == 0, top) + kTableRowPad;
            row.end = entry.pieces.size();
            row.bottom = top + height;
            entry.rows.push_back(row);
        }
        if (headed)
            entry.rules.append({QRectF(kTablePadding, entry.rows[0].bottom + kTableHeaderRulePad, inner, kTableRuleHeight),
                                kTableHeaderRuleOpacity});
        for (std::size_t r = 1; r + 1 < count; ++r)
            entry.rules.append({QRectF(kTablePadding, entry.rows[r].bottom + kTableRowRulePad, inner, kTableRuleHeight), kTableRowRuleOpacity});
        const double y = count > 1 ? entry.rows.back().bottom
                                   : entry.rows[0].bottom + (headed ? 2 * kTableHeaderRulePad + kTableRuleHeight : 0);
        entry.height = y + kTablePadding;
        break;
    }
    case MarkdownBlock::Kind::code: {
        // An item's code stands at the item's text, as the item's later
        // paragraphs do.
        entry.codeX = 0;
        if (block.itemDepth >= 0)
            entry.codeX = itemTextX(entry, 0, block.itemDepth, ProseFonts::stage(typography).base).value_or(0);
        entry.codeX = std::min(entry.codeX, std::max(0.0, w - kMinCodeWidth));
        entry.height = entry.codeView ? entry.codeView->heightForWidth(int(std::floor(w - entry.codeX))) : 0;
        break;
    }
    case MarkdownBlock::Kind::rule:
        // A thematic break: a hairline across the width.
        entry.rules.append({QRectF(0, kRulePad, w, kTableRuleHeight), kTableHeaderRuleOpacity});
        entry.height = 2 * kRulePad + kTableRuleHeight;
        break;
    }
}

double MarkdownTextView::ensureLayout(int width) const
{
    if (width == m_laidOutWidth)
        return m_height;
    bool worked = false;
    double y = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry &entry = *m_entries[i];
        if (entry.laidOutWidth != width) {
            // A paragraph laid out in steps at this width is finished, not begun again.
            if (m_stepping && m_stepping->entry == &entry && m_stepping->width == width)
                continueStepping([] { return false; });
            else
                layoutEntry(entry, width);
            worked = true;
        }
        if (i > 0)
            y += kBlockSpacing;
        entry.y = y;
        y += entry.height;
    }
    if (worked)
        ++m_layoutCount;
    m_laidOutWidth = width;
    m_height = y;
    m_heights.insert(width, int(std::ceil(y)));
    return y;
}

bool MarkdownTextView::stepsThrough(const Entry &entry)
{
    return entry.block.kind == MarkdownBlock::Kind::prose && entry.block.text.size() >= kStepChars;
}

void MarkdownTextView::setLaysOutInSteps(bool steps)
{
    m_steps = steps;
}

void MarkdownTextView::beginStepping(Entry &entry, int width) const
{
    // As the prose case of `layoutEntry`, with the lines left for later.
    const StageTypographySettings &typography = StageTypographySettings::shared();
    entry.pieces.clear();
    entry.rules.clear();
    entry.listOrigins.clear();
    entry.card = false;
    entry.laidOutWidth = -1;
    const ProseFonts fonts = ProseFonts::stage(typography);
    Piece piece = styledPiece(styledText(entry.block.text, fonts, m_parser.definitions(), entry.block.quoted), fonts.base);
    piece.layout->beginLines(std::max(1, width), typography.lineSpacing());
    entry.pieces.push_back(std::move(piece));
    m_stepping = Stepping{&entry, width};
}

template<typename Stop>
bool MarkdownTextView::continueStepping(Stop stop) const
{
    Entry &entry = *m_stepping->entry;
    WrappedText &layout = *entry.pieces.front().layout;
    if (!layout.addLines(stop))
        return false;
    entry.height = layout.height();
    entry.laidOutWidth = m_stepping->width;
    m_stepping.reset();
    return true;
}

double MarkdownTextView::estimatedHeight(int width) const
{
    // Blocks other than long paragraphs are laid out (they are quick); a
    // paragraph under way counts its lines so far in proportion to the text
    // they hold, one not begun the width of its text at the font's mean.
    const StageTypographySettings &typography = StageTypographySettings::shared();
    const QFontMetricsF metrics(ProseFonts::stage(typography).base);
    double y = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry &entry = *m_entries[i];
        if (i > 0)
            y += kBlockSpacing;
        if (entry.laidOutWidth == width) {
            y += entry.height;
        } else if (!stepsThrough(entry)) {
            layoutEntry(entry, width);
            y += entry.height;
        } else if (m_stepping && m_stepping->entry == &entry && m_stepping->width == width
                   && entry.pieces.front().layout->lineCount() > 0) {
            const WrappedText &layout = *entry.pieces.front().layout;
            const double done = std::max(1, layout.laidChars());
            y += layout.nextY() * double(layout.text().size()) / done - typography.lineSpacing();
        } else {
            const double lineHeight = metrics.height() + typography.lineSpacing();
            const double lines = std::ceil(double(entry.block.text.size()) * metrics.averageCharWidth() / std::max(1, width));
            y += std::max(1.0, lines) * lineHeight - typography.lineSpacing();
        }
    }
    return y;
}

void MarkdownTextView::queueStep() const
{
    if (m_stepQueued)
        return;
    m_stepQueued = true;
    // A timer, not a queued call: timers take turns with the other timers
    // and with paints, where queued calls would run one after another
    // before the loop looks at anything else.
    if (!m_stepTimer) {
        auto *self = const_cast<MarkdownTextView *>(this);
        m_stepTimer = new QTimer(self);
        m_stepTimer->setSingleShot(true);
        m_stepTimer->setInterval(0);
        connect(m_stepTimer, &QTimer::timeout, self, &MarkdownTextView::step);
    }
    m_stepTimer->start();
}

void MarkdownTextView::step()
{
    m_stepQueued = false;
    const int width = m_stepWidth;
    if (width < 0)
        return;
    QElapsedTimer clock;
    clock.start();
    const auto spent = [&clock] {
        return std::chrono::nanoseconds(clock.nsecsElapsed()) >= kStepBudget;
    };
    for (auto &owned : m_entries) {
        if (m_laidOutWidth == width)
            break; // a paint or a question about the text finished it meanwhile
        Entry &entry = *owned;
        if (entry.laidOutWidth == width)
            continue;
        if (stepsThrough(entry)) {
            if (!m_stepping || m_stepping->entry != &entry || m_stepping->width != width) {
                // Reading the whole paragraph's spans is a piece of its
                // own; its lines follow on the next turns, a window of the
                // text at a time (see `WrappedText`).
                beginStepping(entry, width);
                queueStep();
                return;
            }
            // A new window of the text is shaped whole by its first line:
            // past half the budget it waits for the next turn.
            const auto due = [&] {
                return spent()
                       || (std::chrono::nanoseconds(clock.nsecsElapsed()) >= kStepBudget / 2
                           && m_stepping->entry->pieces.front().layout->opensWindowNext());
            };
            if (!continueStepping(due)) {
                queueStep();
                return;
            }
        } else {
            layoutEntry(entry, width);
        }
        if (spent()) {
            queueStep();
            return;
        }
    }
    if (m_laidOutWidth != width) {
        ensureLayout(width);
        ++m_layoutCount;
    }
    m_stepWidth = -1;
    updateGeometry();
    placeCodeViews();
    redraw();
    Q_EMIT layoutSettled();
}

int MarkdownTextView::heightForWidth(int width) const
{
    const auto known = m_heights.constFind(width);
    if (known != m_heights.constEnd())
        return *known;
    if (m_steps) {
        const bool long_ = std::any_of(m_entries.begin(), m_entries.end(), [width](const auto &entry) {
            return entry->laidOutWidth != width && stepsThrough(*entry);
        });
        if (long_) {
            m_stepWidth = width;
            queueStep();
            return int(std::ceil(estimatedHeight(width)));
        }
    }
    return int(std::ceil(ensureLayout(width)));
}

QSize MarkdownTextView::sizeHint() const
{
    const int w = width() > 0 ? width() : 480;
    return {w, heightForWidth(w)};
}

QSize MarkdownTextView::minimumSizeHint() const
{
    return {0, 0};
}

void MarkdownTextView::placeCodeViews(int from)
{
    // Only code views need places; text without any is laid out when its
    // height is asked for, at the width it is shown at. A view just made
    // still has its default width: its code views are placed once it is
    // given its own (laying the text out at the default width first would
    // cost a second whole layout).
    from = std::clamp(from, 0, int(m_entries.size()));
    const bool anyCode =
        std::any_of(m_entries.begin() + from, m_entries.end(), [](const auto &entry) { return entry->codeView; });
    if (width() <= 0 || !testAttribute(Qt::WA_Resized) || !anyCode)
        return;
    ensureLayout(width());
    for (std::size_t i = std::size_t(from); i < m_entries.size(); ++i)
        if (const auto &entry = m_entries[i]; entry->codeView)
            entry->codeView->setGeometry(int(std::round(entry->codeX)), int(std::round(entry->y)),
                                         int(std::floor(width() - entry->codeX)), int(std::ceil(entry->height)));
}

void MarkdownTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        redraw();
    placeCodeViews();
}

QRectF MarkdownTextView::blockRect(int index) const
{
    if (index < 0 || index >= int(m_entries.size()))
        return {};
    ensureLayout(width());
    const Entry &entry = *m_entries[index];
    return QRectF(0, entry.y, width(), entry.height);
}

QList<QPointF> MarkdownTextView::listTextOrigins(int index) const
{
    if (index < 0 || index >= int(m_entries.size()))
        return {};
    ensureLayout(width());
    QList<QPointF> origins;
    for (const QPointF &at : m_entries[index]->listOrigins)
        origins.append(at + QPointF(0, m_entries[index]->y));
    return origins;
}

std::optional<QString> MarkdownTextView::linkAt(QPointF point) const
{
    ensureLayout(width());
    for (const auto &entry : m_entries) {
        if (point.y() < entry->y || point.y() > entry->y + entry->height)
            continue;
        for (const Piece &piece : entry->pieces) {
            if (piece.links.isEmpty())
                continue;
            const QPointF local = point - QPointF(0, entry->y) - piece.at;
            for (int l = 0; l < piece.layout->lineCount(); ++l) {
                const QRectF bounds = piece.layout->naturalLineRect(l);
                if (!bounds.contains(local))
                    continue;
                const int position = piece.layout->xToCursor(l, local.x(), QTextLine::CursorOnCharacter);
                for (const StyledText::Link &link : piece.links)
                    if (position >= link.start && position < link.start + link.length)
                        return link.target;
            }
        }
    }
    return std::nullopt;
}

std::optional<MarkdownTextView::TextPos> MarkdownTextView::textPosAt(QPointF point) const
{
    ensureLayout(width());
    // Among the pieces whose lines span the point's height, the nearest
    // across; above a piece, its start; below the last, its end.
    std::optional<TextPos> best;
    double bestDistance = 0;
    std::optional<TextPos> last;
    for (int e = 0; e < int(m_entries.size()); ++e) {
        const Entry &entry = *m_entries[e];
        for (int i = 0; i < int(entry.pieces.size()); ++i) {
            const Piece &piece = entry.pieces[i];
            if (!piece.selectable || piece.layout->lineCount() == 0)
                continue;
            const QPointF origin = piece.at + QPointF(0, entry.y);
            const QPointF local = point - origin;
            const QRectF bounds = piece.layout->boundingRect();
            if (local.y() < bounds.top() && !best)
                return TextPos{e, i, 0}; // in the gap above this piece
            if (local.y() >= bounds.top() && local.y() < bounds.bottom()) {
                const double distance = local.x() < bounds.left() ? bounds.left() - local.x()
                                        : local.x() > bounds.right() ? local.x() - bounds.right()
                                                                      : 0;
                if (!best || distance < bestDistance) {
                    int l = 0;
                    while (l + 1 < piece.layout->lineCount() && local.y() >= piece.layout->lineY(l + 1))
                        ++l;
                    const int offset = piece.layout->xToCursor(l, local.x(), QTextLine::CursorBetweenCharacters);
                    best = TextPos{e, i, offset};
                    bestDistance = distance;
                }
            }
            last = TextPos{e, i, int(piece.layout->text().size())};
        }
    }
    return best ? best : last;
}

std::pair<int, int> MarkdownTextView::selectionIn(int entry, int piece) const
{
    if (!m_anchor || !m_cursor || *m_anchor == *m_cursor)
        return {0, 0};
    const TextPos from = std::min(*m_anchor, *m_cursor);
    const TextPos to = std::max(*m_anchor, *m_cursor);
    const TextPos here{entry, piece, 0};
    const int length = int(m_entries[entry]->pieces[piece].layout->text().size());
    const auto key = [](const TextPos &p) { return std::pair(p.entry, p.piece); };
    if (key(here) < key(from) || key(here) > key(to))
        return {0, 0};
    const int start = key(here) == key(from) ? std::clamp(from.offset, 0, length) : 0;
    const int end = key(here) == key(to) ? std::clamp(to.offset, 0, length) : length;
    return {start, std::max(start, end)};
}

bool MarkdownTextView::hasSelection() const
{
    return !selectedText().isEmpty();
}

QString MarkdownTextView::selectedText() const
{
    if (!m_anchor || !m_cursor || *m_anchor == *m_cursor)
        return {};
    ensureLayout(width());
    QString out;
    bool any = false;
    int lastEntry = -1;
    double lastY = 0;
    for (int e = 0; e < int(m_entries.size()); ++e) {
        const Entry &entry = *m_entries[e];
        for (int i = 0; i < int(entry.pieces.size()); ++i) {
            const Piece &piece = entry.pieces[i];
            if (!piece.selectable)
                continue;
            const auto [start, end] = selectionIn(e, i);
            if (start == end)
                continue;
            // Blocks part by a blank line, list items and table rows by a
            // line break, cells of one table row by a tab.
            if (any)
                out += e != lastEntry ? QStringLiteral("\n\n")
                       : entry.block.kind == MarkdownBlock::Kind::table && piece.at.y() == lastY ? QStringLiteral("\t")
                                                                                                 : QStringLiteral("\n");
            out += piece.layout->text().mid(start, end - start);
            any = true;
            lastEntry = e;
            lastY = piece.at.y();
        }
    }
    out.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return out;
}

void MarkdownTextView::selectAll()
{
    std::optional<TextPos> first;
    std::optional<TextPos> end;
    for (int e = 0; e < int(m_entries.size()); ++e)
        for (int i = 0; i < int(m_entries[e]->pieces.size()); ++i) {
            const Piece &piece = m_entries[e]->pieces[i];
            if (!piece.selectable)
                continue;
            if (!first)
                first = TextPos{e, i, 0};
            end = TextPos{e, i, int(piece.layout->text().size())};
        }
    m_anchor = first;
    m_cursor = end;
    redraw();
}

void MarkdownTextView::clearSelection()
{
    if (!m_anchor && !m_cursor)
        return;
    m_anchor.reset();
    m_cursor.reset();
    redraw();
}

void MarkdownTextView::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void MarkdownTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressedLink = linkAt(event->position()).value_or(QString());
    m_pressPoint = event->position();
    m_selecting = true;
    m_anchor = textPosAt(event->position());
    m_cursor = m_anchor;
    redraw();
}

void MarkdownTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        // A drag that starts on a link selects instead of opening it.
        if ((event->position() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance())
            m_pressedLink.clear();
        m_cursor = textPosAt(event->position());
        redraw();
    }
    if (linkAt(event->position()))
        setCursor(Qt::PointingHandCursor);
    else
        setCursor(Qt::IBeamCursor);
    QWidget::mouseMoveEvent(event);
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent *event)
{
    m_selecting = false;
    const QString pressed = std::exchange(m_pressedLink, QString());
    if (!pressed.isEmpty() && event->button() == Qt::LeftButton && linkAt(event->position()) == pressed) {
        // The desktop opens web and mail links only; anything else is refused there.
        Desktop::shared().openUrl(QUrl(pressed, QUrl::StrictMode));
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MarkdownTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click selects the word under the pointer.
    const std::optional<TextPos> at = textPosAt(event->position());
    if (event->button() != Qt::LeftButton || !at) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QString text = m_entries[at->entry]->pieces[at->piece].layout->text();
    const auto [start, end] = wordBounds(text, at->offset);
    m_anchor = TextPos{at->entry, at->piece, start};
    m_cursor = TextPos{at->entry, at->piece, end};
    m_selecting = false;
    redraw();
}

void MarkdownTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownTextView::redraw()
{
    m_bands.clear();
    update();
}

void MarkdownTextView::dropPictureBelow(int y)
{
    for (auto &[index, band] : m_bands)
        if ((index + 1) * kBandHeight > y)
            band.dirtyTop = std::min(band.dirtyTop, std::max(y, index * kBandHeight));
}

MarkdownTextView::Inks MarkdownTextView::inksOver(const QRectF &bounds, bool card) const
{
    Inks inks;
    inks.text = textColor();
    inks.soft = softInk();
    // Links take the accent as text, made to read where they lie like the text.
    inks.link = MirlTheme::accentText();
    // Without a ground a table's text takes the text's own colours.
    inks.cardText = inks.text;
    inks.cardSoft = inks.soft;
    inks.cardLink = inks.link;
    if (m_ground) {
        // Each block's ink is chosen on what is painted under it (the
        // bubble over the stage there), a table's on its card laid over that.
        using MessageInks::readableAcross;
        const MessageInks::Span surface = m_ground.surface(this, bounds);
        inks.text = m_ground.ink(surface);
        inks.soft = readableAcross(MirlTheme::faded(inks.text, kSoftInkOpacity), surface, TextContrast::Role::primary);
        inks.link = readableAcross(MirlTheme::accentText(), surface, TextContrast::Role::primary);
        if (card) {
            const MessageInks::Span over = MessageInks::spanOver(surface, MirlTheme::faded(MirlTheme::elevated(), kTableFillOpacity));
            inks.cardText = readableAcross(inks.text, over, TextContrast::Role::primary);
            inks.cardSoft = readableAcross(inks.soft, over, TextContrast::Role::primary);
            inks.cardLink = readableAcross(inks.link, over, TextContrast::Role::primary);
        }
    }
    return inks;
}

void MarkdownTextView::paintEvent(QPaintEvent *event)
{
    ensureLayout(width());
    QPainter p(this);
    if (!m_streaming || !m_grows) {
        m_bands.clear();
        paintBlocks(p, QRectF(event->rect()));
        return;
    }
    // A streaming text is drawn from pictures of its bands, each drawn again
    // only where the text changed under it (or its inks did): following the
    // stream's end scrolls the view at every new line, and the whole visible
    // part is drawn again each time over what lies behind it.
    const qreal ratio = devicePixelRatioF();
    if (m_bandsWidth != width() || m_bandsRatio != ratio) {
        m_bands.clear();
        m_bandsWidth = width();
        m_bandsRatio = ratio;
    }
    const QRect damaged = event->rect();
    const QRect seen = visibleRegion().boundingRect().adjusted(0, -kBandHeight, 0, kBandHeight);
    for (auto it = m_bands.begin(); it != m_bands.end();) {
        const QRect rect(0, it->first * kBandHeight, width(), kBandHeight);
        it = rect.intersects(seen) || rect.intersects(damaged) ? std::next(it) : m_bands.erase(it);
    }
    for (int index = std::max(0, damaged.top() / kBandHeight); index * kBandHeight <= damaged.bottom(); ++index) {
        const QRect rect(0, index * kBandHeight, width(), kBandHeight);
        std::vector<Inks> inks;
        for (const auto &entry : m_entries) {
            const QRectF bounds(0, entry->y, width(), entry->height);
            if (!entry->codeView && bounds.intersects(rect))
                inks.push_back(inksOver(bounds, entry->card));
        }
        if (inks.empty()) {
            // Nothing of the view's own lies here (code shows in its own
            // view): no picture, nothing to draw.
            m_bands.erase(index);
            continue;
        }
        Band &band = m_bands[index];
        if (band.picture.isNull() || band.inks != inks) {
            band.picture = QImage(QSize(width(), kBandHeight) * ratio, QImage::Format_ARGB32_Premultiplied);
            band.picture.setDevicePixelRatio(ratio);
            band.dirtyTop = rect.top();
            band.inks = std::move(inks);
        }
        if (band.dirtyTop <= rect.bottom()) {
            const QRect dirty(0, band.dirtyTop, width(), rect.bottom() + 1 - band.dirtyTop);
            QPainter bp(&band.picture);
            bp.translate(0, -rect.top());
            bp.setClipRect(dirty);
            bp.setCompositionMode(QPainter::CompositionMode_Source);
            bp.fillRect(dirty, Qt::transparent);
            bp.setCompositionMode(QPainter::CompositionMode_SourceOver);
            paintBlocks(bp, QRectF(dirty));
            band.dirtyTop = std::numeric_limits<int>::max();
        }
        const QRect target = rect.intersected(damaged);
        p.drawImage(QRectF(target), band.picture, QRectF(target.translated(0, -rect.top())));
    }
}

void MarkdownTextView::paintBlocks(QPainter &p, const QRectF &damaged) const
{
    p.setRenderHint(QPainter::Antialiasing);
    QColor selection = MirlTheme::accent();
    selection.setAlphaF(float(kSelectionOpacity));
    for (int e = 0; e < int(m_entries.size()); ++e) {
        const auto &entry = m_entries[e];
        const QRectF bounds(0, entry->y, width(), entry->height);
        if (!bounds.intersects(damaged) || entry->codeView)
            continue;
        const Inks inks = inksOver(bounds, entry->card);
        const QColor &text = inks.text;
        const QColor &soft = inks.soft;
        if (entry->card) {
            BandedPaint::roundedCard(p, bounds, kTableRadius, damaged, MirlTheme::faded(MirlTheme::elevated(), kTableFillOpacity),
                                    QColor::fromRgbF(1, 1, 1, float(kTableBorderOpacity)), 1);
            // A table's rules stand in order down it: those from the first
            // that reaches the damage (a long table has thousands).
            const auto firstRule = std::lower_bound(entry->rules.begin(), entry->rules.end(), damaged.top() - entry->y,
                                                    [](const Rule &rule, double top) { return rule.rect.bottom() < top; });
            for (auto rule = firstRule; rule != entry->rules.end() && rule->rect.top() + entry->y <= damaged.bottom(); ++rule)
                BandedPaint::fillRect(p, rule->rect.translated(0, entry->y).intersected(damaged),
                                     QColor::fromRgbF(1, 1, 1, float(rule->opacity)));
        } else {
            // A thematic break, in the text's own ink.
            for (const Rule &rule : entry->rules)
                BandedPaint::fillRect(p, rule.rect.translated(0, entry->y), MirlTheme::faded(textColor(), kRuleInkOpacity));
        }
        // A list's or table's pieces stand in rows down it: those of the
        // rows from the one above the first that reaches the damage, to the
        // first that starts below it (a long list or table has thousands).
        std::size_t from = 0;
        std::size_t to = entry->pieces.size();
        if (!entry->rows.empty() && entry->rows.back().end == entry->pieces.size()) {
            const auto &rows = entry->rows;
            auto row = std::lower_bound(rows.begin(), rows.end(), damaged.top() - entry->y,
                                        [](const Entry::Row &row, double top) { return row.bottom < top; });
            if (row != rows.begin())
                --row;
            from = row == rows.end() ? to : row->begin;
            for (auto below = row; below != rows.end(); ++below) {
                if (below != rows.begin() && std::prev(below)->bottom > damaged.bottom() - entry->y) {
                    to = below->begin;
                    break;
                }
            }
        }
        for (int i = int(from); i < int(to); ++i) {
            const Piece &piece = entry->pieces[i];
            // A piece wholly above or below the damage is not drawn.
            const double top = entry->y + piece.at.y();
            if (top > damaged.bottom() || top + std::max(piece.layout->height(), piece.layout->nextY()) < damaged.top())
                continue;
            // Links' ink is applied at paint time so a new skin shows at once
            // (to the links on the lines drawn: a long paragraph has many).
            QList<QTextLayout::FormatRange> linkInk;
            const auto [shownFrom, shownTo] =
                piece.links.isEmpty() ? std::pair(0, 0) : piece.layout->textBetween(damaged.top() - top, damaged.bottom() - top);
            for (const StyledText::Link &link : piece.links) {
                if (link.start + link.length <= shownFrom || link.start >= shownTo)
                    continue;
                QTextLayout::FormatRange range;
                range.start = link.start;
                range.length = link.length;
                range.format.setForeground(entry->card ? inks.cardLink : inks.link);
                linkInk.append(range);
            }
            if (piece.selectable) {
                const auto [start, end] = selectionIn(e, i);
                if (end > start) {
                    QTextLayout::FormatRange range;
                    range.start = start;
                    range.length = end - start;
                    range.format.setBackground(selection);
                    linkInk.append(range);
                }
            }
            if (entry->card)
                p.setPen(piece.soft ? inks.cardSoft : inks.cardText);
            else
                p.setPen(piece.soft ? soft : text);
            piece.layout->draw(&p, piece.at + QPointF(0, entry->y), linkInk, damaged);
        }
    }
}
