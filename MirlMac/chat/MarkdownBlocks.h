#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

// One item of a list block. Items of every depth sit in one flat list in
// source order; `depth` (0 to 8) says how far each is indented.
struct MarkdownListItem
{
    int depth = 0;
    bool ordered = false;
    // Ordered items: the number shown. A list starts at the number its
    // first item carries and counts on from there at each depth (past code,
    // a paragraph or a quote under one of its items); a bullet or a change
    // of delimiter ("." or ")") starts the count afresh at its depth.
    // Unordered items: 0.
    int number = 0;
    QString text; // after the marker, with any continuation lines joined by spaces

    bool operator==(const MarkdownListItem &) const = default;
};

// One block of a message text as the transcript draws it. Inline markup
// (strong, emphasis, code spans, links) stays in the texts for the inline
// conversion; headings and code keep their text verbatim.
struct MarkdownBlock
{
    enum class Kind { prose, heading, list, table, code };

    Kind kind = Kind::prose;
    // prose: the normalised paragraph text (empty only in the single block of
    // a blank message); heading: the text after the hashes; code: the lines
    // between the fences, joined by line feeds.
    QString text;
    int level = 0;                       // heading: 1 to 4
    QList<MarkdownListItem> items;       // list: never empty
    QStringList headers;                 // table: the first row
    QList<QStringList> rows;             // table: the further rows; cell counts may differ
    std::optional<QString> language;     // code: from the opening fence, absent when empty

    bool operator==(const MarkdownBlock &) const = default;

    static MarkdownBlock prose(const QString &text) { return {Kind::prose, text, 0, {}, {}, {}, {}}; }
    static MarkdownBlock heading(int level, const QString &text) { return {Kind::heading, text, level, {}, {}, {}, {}}; }
    static MarkdownBlock list(const QList<MarkdownListItem> &items) { return {Kind::list, {}, 0, items, {}, {}, {}}; }
    static MarkdownBlock table(const QStringList &headers, const QList<QStringList> &rows)
    {
        return {Kind::table, {}, 0, {}, headers, rows, {}};
    }
    static MarkdownBlock code(const std::optional<QString> &language, const QString &code)
    {
        return {Kind::code, code, 0, {}, {}, {}, language};
    }
};

// The transcript's own line-based Markdown reader: prose paragraphs,
// headings 1 to 4 (with "#" or underlined with "=" or "-"), flat lists with
// depths, pipe tables and fenced code (backticks or tildes). A quote's
// markers are taken off and its lines read as blocks where they stand, its
// paragraphs keeping their line breaks. It has no rules, images or indented
// code: such lines stay prose (or list items) and reach the inline
// conversion as text.
namespace MarkdownBlocks {

// Cuts `source` into blocks. Never fails and never returns an empty list; the
// same input always gives the same blocks. Lines end at line feeds only (a
// CR LF pair is one character and ends no line). A table starts at a line
// with a bar outside code spans that a delimiter row ("|---|:--:|") follows,
// and goes on while lines hold such bars. While `streamSoft` is set (the
// text is still arriving) no table is recognised: pipe rows stay prose.
QList<MarkdownBlock> parse(const QString &source, bool streamSoft = false);

// The headers and rows of collected pipe-table lines; none when no line
// yields a row. Separator rows ("|---|:--:|") are skipped. A bar after a
// backslash is a bar inside its cell (also inside a code span there).
std::optional<std::pair<QStringList, QList<QStringList>>> parseTable(const QStringList &lines);

// A prose run as one paragraph (or several, split at blank lines): line
// breaks and tabs become spaces, runs of spaces shrink to one, and a sentence
// end directly followed by a capital gets its space ("end.Next" → "end. Next"),
// outside code spans, link targets, addresses, paths and dotted names
// ("java.lang.String").
QString normalizeProse(const QString &text);

// Drops every space that follows a space, then trims spaces and tabs.
QString squeezeSpaces(const QString &text);

// A block's identity in a list of blocks: its position and kind ("0-p",
// "1-h2", "2-l", "3-t", "4-c-bash", "5-c-"), never its text, so a growing
// paragraph keeps its id while a reply streams.
QString blockId(int index, const MarkdownBlock &block);

} // namespace MarkdownBlocks

// Parses a text that is edited mostly at its end (a streaming reply) and
// reuses the work done for every complete line that did not change: each
// update reads only the lines from the first changed one on, and gives the
// same blocks as `MarkdownBlocks::parse` of the whole text.
class MarkdownStreamParser
{
public:
    MarkdownStreamParser();
    ~MarkdownStreamParser();
    MarkdownStreamParser(const MarkdownStreamParser &) = delete;
    MarkdownStreamParser &operator=(const MarkdownStreamParser &) = delete;

    const QList<MarkdownBlock> &update(const QString &source, bool streamSoft = false);
    const QList<MarkdownBlock> &blocks() const { return m_blocks; }

    // Where the last update started reading, in UTF-16 units of the source
    // (0: the whole text was read again).
    qsizetype lastReadFrom() const { return m_lastReadFrom; }
    // How many characters of prose the last update normalised (a paragraph
    // growing by whole lines: only the lines it gained, and its last one).
    qsizetype lastNormalized() const { return m_lastNormalized; }

private:
    struct State;
    QString m_source;
    bool m_streamSoft = false;
    bool m_started = false;
    qsizetype m_resume = 0; // start of the last line, which may still grow
    qsizetype m_lastReadFrom = 0;
    qsizetype m_lastNormalized = 0;
    std::unique_ptr<State> m_state; // after every line before m_resume
    QList<MarkdownBlock> m_blocks;
};
