#pragma once
#include "chat/MarkdownInline.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

// One item of a list block. Items of every depth sit in one flat list in
// source order; `depth` (0 to 8) says how deeply its list is nested.
struct MarkdownListItem
{
    int depth = 0;
    bool ordered = false;
    // Ordered items: the number shown: the list's first written number,
    // counted on item by item. Unordered items: 0.
    int number = 0;
    QString text; // its first paragraph, as written (inline markup kept)
    // A later paragraph of the item before it: drawn under that item's text,
    // without a marker.
    bool continuation = false;

    bool operator==(const MarkdownListItem &) const = default;
};

// One block of a message text as the transcript draws it. Inline markup
// (strong, emphasis, code spans, links, line breaks) stays in the texts, as
// written, for the inline conversion; code keeps its text verbatim.
struct MarkdownBlock
{
    enum class Kind { prose, heading, list, table, code, rule };
    enum class Align { none, left, center, right };

    Kind kind = Kind::prose;
    // prose: the paragraph's lines as written, joined by line feeds (empty
    // only in the single block of a blank message); heading: its text;
    // code: its lines, joined by line feeds.
    QString text;
    int level = 0;                       // heading: 1 to 6
    QList<MarkdownListItem> items;       // list: never empty
    QStringList headers;                 // table: the header row
    QList<QStringList> rows;             // table: the body rows, each as wide as the header
    QList<Align> aligns;                 // table: per column
    std::optional<QString> language;     // code: the fence's info text, absent when empty
    bool quoted = false;                 // prose: stands in a quote; its lines keep their breaks
    int itemDepth = -1;                  // code: the depth of the list item it stands in (-1: none)

    bool operator==(const MarkdownBlock &) const = default;

    static MarkdownBlock prose(const QString &text, bool quoted = false)
    {
        MarkdownBlock block;
        block.text = text;
        block.quoted = quoted;
        return block;
    }
    static MarkdownBlock heading(int level, const QString &text)
    {
        MarkdownBlock block;
        block.kind = Kind::heading;
        block.level = level;
        block.text = text;
        return block;
    }
    static MarkdownBlock list(const QList<MarkdownListItem> &items)
    {
        MarkdownBlock block;
        block.kind = Kind::list;
        block.items = items;
        return block;
    }
    static MarkdownBlock table(const QStringList &headers, const QList<QStringList> &rows, const QList<Align> &aligns = {})
    {
        MarkdownBlock block;
        block.kind = Kind::table;
        block.headers = headers;
        block.rows = rows;
        block.aligns = aligns;
        return block;
    }
    static MarkdownBlock code(const std::optional<QString> &language, const QString &code)
    {
        MarkdownBlock block;
        block.kind = Kind::code;
        block.language = language;
        block.text = code;
        return block;
    }
    static MarkdownBlock rule()
    {
        MarkdownBlock block;
        block.kind = Kind::rule;
        return block;
    }
};

// The transcript's Markdown reader: the block structure of a whole reply as
// md4c reads it (CommonMark with GitHub's tables), laid out as the blocks
// the transcript draws: paragraphs, headings, rules, flat lists with depths
// and their written start numbers, tables with alignments, and code (fenced
// or indented, its lines as written past the indentation of the block and
// its containers). A quote's blocks stand where they are, without markers,
// and its paragraphs keep their line breaks. HTML is never read as HTML: it
// stays text. Link reference definitions are read (for the whole reply) and
// not shown. A reply's list lines read as its writer meant them where a
// document's would not: "•" is a bullet, a numbered line right under a
// paragraph's line starts a list at its number, and a table right under a
// list item's line ends the list.
namespace MarkdownBlocks {

// Cuts `source` into blocks. Never fails and never returns an empty list; the
// same input always gives the same blocks. While `streamSoft` is set (the
// text is still arriving) a last line that is not complete and holds only
// marks that may yet become a rule, an underline, a delimiter row or a
// fence is not read until it is complete.
QList<MarkdownBlock> parse(const QString &source, bool streamSoft = false);

// Sentence spacing: a sentence end directly followed by a capital gets its
// space ("end.Next" → "end. Next"), outside code spans, link targets,
// addresses, paths and dotted names ("java.lang.String").
QString spaceSentences(const QString &text);

// A block's identity in a list of blocks: its position and kind ("0-p",
// "1-h2", "2-l", "3-t", "4-c-bash", "5-c-", "6-r"), never its text, so a
// growing paragraph keeps its id while a reply streams.
QString blockId(int index, const MarkdownBlock &block);

} // namespace MarkdownBlocks

// The lines of a paragraph standing last that may hold the place the next
// update reads on from, looked for when that update comes (a text read once
// never needs it): where the paragraph starts in the source and its text,
// and up to two lines, the later first (their numbers from the paragraph's
// first line and where they start in the source).
struct MarkdownAnchorLines
{
    QString paragraph;
    qsizetype from = 0;
    int count = 0;
    std::pair<qsizetype, qsizetype> lines[2];
};

// Reads a text that grows mostly at its end (a streaming reply): each update
// reads again only from the start of the last block at the top of the text,
// or of the last item of a list or row of a table there (what is above is
// closed and keeps its reading), or from a late line of a paragraph that
// stands last there, and gives the same blocks as `MarkdownBlocks::parse` of
// the whole text. Text added at the end of a paragraph still open (at the
// top, in a quote or in a list's last item, also one long line) and lines
// added to a code block or table standing last (also in an item or a
// quote) are read on their own, from a place near the end, so an update
// costs about what was added.
class MarkdownStreamParser
{
public:
    MarkdownStreamParser();
    ~MarkdownStreamParser();
    MarkdownStreamParser(const MarkdownStreamParser &) = delete;
    MarkdownStreamParser &operator=(const MarkdownStreamParser &) = delete;

    const QList<MarkdownBlock> &update(const QString &source, bool streamSoft = false);
    const QList<MarkdownBlock> &blocks() const { return m_blocks; }
    // The link reference definitions of the whole text, for the inline
    // conversion of every block.
    const MarkdownInline::Definitions &definitions() const { return m_definitions; }

    // Where the last update started reading, in UTF-16 units of the source
    // (0: the whole text was read again). It is the start of the last block
    // at the top of the text, or of the last item of a list or row of a
    // table there, or of a line inside a paragraph that stands last, or the
    // place near the end that added text was read from.
    qsizetype lastReadFrom() const { return m_lastReadFrom; }
    // How many blocks at the start the last update kept as they were.
    qsizetype keptBlocks() const { return m_keptBlocks; }

private:
    friend QList<MarkdownBlock> MarkdownBlocks::parse(const QString &source, bool streamSoft);

    // The open paragraph at the text's end (at the top, in a quote or in the
    // last item of a list): text added to it in lines that can only go on
    // with it is read alone, from a place near its end, and put after the
    // paragraph's text above that place, without reading the rest again.
    bool extendOpenEnd(const QString &source, bool streamSoft);
    // After a reading: where such a place lies in the text's last line.
    void noteOpenEnd();
    // The place (-1: none): where the text read alone starts in the source
    // (a letter after a space or at a line's start), and in the paragraph's
    // text; the marks of the containers its lines start with; what the
    // text above it leaves open (as `m_openRuns`, `m_openBrackets`).
    qsizetype m_endFrom = -1;
    qsizetype m_endTextFrom = 0;
    QString m_endMarks;
    quint64 m_endRuns = 0;
    int m_endBrackets = 0;

    // A code block or table standing last (at the top or in an item or a
    // quote) that grows by lines: its lines from a late one on are read
    // after the lines that open it (its containers, its fence or header and
    // delimiter rows), without the lines between, and put after its code or
    // rows above that line.
    bool extendGrowingLines(const QString &source, bool streamSoft);
    // After a reading or such an update: where such a line lies (the
    // text's last one that is not empty).
    void noteGrowingLines();
    // Whether `read`, a reading from the resume point, gives the blocks
    // there are, the code or rows of the last aside.
    bool readsAsBefore(const QList<MarkdownBlock> &read) const;
    // The line (-1: none), in the source; the lines read before it (from
    // the place the reading starts to the block's first line of code or
    // first row); the block with the code or rows above the line only.
    qsizetype m_linesCut = -1;
    // A reading of the whole text (not read on) leaves those places to be
    // looked for by the next update, if the text grew: a text read once
    // never needs them.
    bool m_notesPending = false;
    QString m_linesOpening;
    MarkdownBlock m_linesAbove;

    QString m_source;
    bool m_streamSoft = false;
    // Places inside a paragraph to read on from are looked for (a text read
    // once has no use for them).
    bool m_readsOn = true;
    bool m_started = false;
    // Where the last block at the top of the text starts: the text before it
    // is read for good.
    qsizetype m_resume = 0;
    QList<MarkdownBlock> m_closed;             // the blocks before m_resume
    MarkdownInline::Definitions m_closedDefinitions;
    // Where m_resume lies inside a list or table: its last closed block is
    // that list or table so far, and the reading from m_resume goes on with
    // it (an ordered list's next number; a table's header and delimiter
    // rows, read again before the rows).
    bool m_closedContinues = false;
    std::optional<int> m_continueNumber;
    QString m_tablePrefix;
    // The block at m_resume is a paragraph still open: the start of a line
    // of it (-1: none) from which the next update reads, and the paragraph's
    // text as last read, the lines above that line taking its first
    // m_anchorLength units (sentences spaced, the line feed included).
    qsizetype m_anchor = -1;
    qsizetype m_anchorLength = 0;
    QString m_paragraph;
    // What the lines above the anchor leave open for the lines below: the
    // lengths of runs of backticks that closed no code span (bit n - 1 for
    // n backticks) and the brackets that no bracket closed.
    quint64 m_openRuns = 0;
    int m_openBrackets = 0;
    // A paragraph found without an anchor: where it starts, and how long the
    // text must grow before it is looked at again.
    std::pair<qsizetype, qsizetype> m_retry{-1, 0};
    // The paragraph read last, whose anchor the next update looks for first.
    std::optional<MarkdownAnchorLines> m_anchorLines;
    void placePendingAnchor();
    qsizetype m_lastReadFrom = 0;
    qsizetype m_keptBlocks = 0;
    QList<MarkdownBlock> m_blocks;
    MarkdownInline::Definitions m_definitions;
};
