#include "MarkdownBlocks.h"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

// Tab and the Unicode space separators; line breaks are not among them.
bool isHSpace(QChar c)
{
    if (c.unicode() < 128)
        return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    return c.category() == QChar::Separator_Space;
}

// Whether a line holds a bar (a plain look: this runs on every line).
bool hasBar(QStringView line)
{
    return std::find(line.utf16(), line.utf16() + line.size(), u'|') != line.utf16() + line.size();
}

QStringView trimH(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHSpace(text[start]))
        ++start;
    while (end > start && isHSpace(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// The code spans of a text as a Markdown reader finds them, each as
// [start, end) with its backticks: a run of backticks opens a span that the
// next run of the same length closes; a run that no such run follows is
// plain text, and so is a backtick after a backslash outside a span.
struct CodeSpans
{
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    // The lengths of the runs of backticks that close no span: bit n - 1
    // for a run of n, the last bit for 64 and more.
    quint64 unclosed = 0;

    static quint64 lengthBit(qsizetype length) { return quint64(1) << std::min<qsizetype>(length - 1, 63); }

    explicit CodeSpans(QStringView text)
    {
        const qsizetype n = text.size();
        if (!text.contains(QLatin1Char('`')))
            return;
        // Where each whole run of backticks starts, by its length. The look
        // for a closing run moves forward only, so each list is read once
        // (a text of many runs that close nothing costs one pass).
        constexpr qsizetype kShort = 32;
        std::array<std::vector<qsizetype>, kShort + 1> shortRuns;
        std::array<std::size_t, kShort + 1> shortNext{};
        std::unordered_map<qsizetype, std::pair<std::vector<qsizetype>, std::size_t>> longRuns;
        for (qsizetype at = 0; at < n;) {
            if (text[at] != QLatin1Char('`')) {
                ++at;
                continue;
            }
            qsizetype end = at;
            while (end < n && text[end] == QLatin1Char('`'))
                ++end;
            if (end - at <= kShort)
                shortRuns[std::size_t(end - at)].push_back(at);
            else
                longRuns[end - at].first.push_back(at);
            at = end;
        }
        // The first run of `length` that starts at `end` or after it.
        const auto closing = [&](qsizetype length, qsizetype end) -> qsizetype {
            const std::vector<qsizetype> *same = nullptr;
            std::size_t *next = nullptr;
            if (length <= kShort) {
                same = &shortRuns[std::size_t(length)];
                next = &shortNext[std::size_t(length)];
            } else {
                const auto found = longRuns.find(length);
                if (found == longRuns.end())
                    return -1;
                same = &found->second.first;
                next = &found->second.second;
            }
            while (*next < same->size() && (*same)[*next] < end)
                ++*next;
            return *next < same->size() ? (*same)[*next] : -1;
        };
        for (qsizetype at = 0; at < n;) {
            const QChar c = text[at];
            if (c == QLatin1Char('\\') && at + 1 < n && text[at + 1].unicode() < 128 && text[at + 1].isPrint()
                && !text[at + 1].isLetterOrNumber() && text[at + 1] != QLatin1Char(' ')) {
                at += 2;
                continue;
            }
            if (c != QLatin1Char('`')) {
                ++at;
                continue;
            }
            qsizetype end = at;
            while (end < n && text[end] == QLatin1Char('`'))
                ++end;
            const qsizetype length = end - at;
            const qsizetype close = closing(length, end);
            if (close < 0) {
                unclosed |= lengthBit(length);
                at = end;
            } else {
                spans.emplace_back(at, close + length);
                at = close + length;
            }
        }
    }

    bool contains(qsizetype at) const
    {
        const auto after = std::upper_bound(spans.begin(), spans.end(), std::pair{at, std::numeric_limits<qsizetype>::max()});
        return after != spans.begin() && at < std::prev(after)->second;
    }

};

bool isIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Where sentence spacing must not reach: the words (runs without spaces) of
// a text that hold an address, a path or a link target, found in one pass
// when the text holds a sentence end before a capital at all.
class AddressWords
{
public:
    explicit AddressWords(QStringView text) : m_text(text)
    {
        const qsizetype n = text.size();
        for (qsizetype start = 0; start < n;) {
            qsizetype end = start;
            while (end < n && !text[end].isSpace())
                ++end;
            if (end > start) {
                const QStringView word = text.sliced(start, end - start);
                // A link's target or an autolink: from its opening on.
                qsizetype from = -1;
                for (const QLatin1StringView opener : {QLatin1StringView("]("), QLatin1StringView("<")}) {
                    const qsizetype at = word.indexOf(opener);
                    if (at >= 0 && (from < 0 || at < from))
                        from = at;
                }
                // Addresses, mail addresses and paths: the whole word.
                for (const QLatin1StringView mark : {QLatin1StringView("://"), QLatin1StringView("www."), QLatin1StringView("@"),
                                                     QLatin1StringView("/"), QLatin1StringView("\\")}) {
                    if (word.contains(mark))
                        from = 0;
                }
                if (from >= 0)
                    m_ranges.emplace_back(start + from, end);
            }
            start = end + 1;
        }
    }

    // Whether the sentence mark at `at`, with the capital at `capital`, lies
    // in an address or joins the parts of a dotted name ("java.lang.String",
    // "Console.WriteLine(", "np.NaN").
    bool keeps(qsizetype at, qsizetype capital) const
    {
        const auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), std::pair{at, std::numeric_limits<qsizetype>::max()});
        if (after != m_ranges.begin() && at < std::prev(after)->second)
            return true;
        if (m_text[at] != QLatin1Char('.') || capital != at + 1 || at == 0 || !isIdentifierChar(m_text[at - 1]))
            return false;
        // The name before the dot, and the one after it.
        qsizetype before = at;
        while (before > 0 && isIdentifierChar(m_text[before - 1]))
            --before;
        qsizetype end = capital;
        while (end < m_text.size() && isIdentifierChar(m_text[end]))
            ++end;
        if (before > 0 && m_text[before - 1] == QLatin1Char('.') && before > 1 && isIdentifierChar(m_text[before - 2]))
            return true; // a chain of names
        if (end - capital >= 2 && std::all_of(m_text.begin() + capital, m_text.begin() + end, [](QChar c) {
                return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c.isDigit();
            }))
            return true; // a name in capitals after the dot ("ASP.NET", "System.IO")
        if (end + 1 < m_text.size() && QStringView(u".([<:#").contains(m_text[end]) && !m_text[end + 1].isSpace())
            return true; // the name goes on into a call, a member or a type
        // A name spelled as code: a digit, an underscore or a capital inside it.
        const auto codeLike = [](QStringView name) {
            for (qsizetype i = 0; i < name.size(); ++i) {
                if (name[i].isDigit() || name[i] == QLatin1Char('_') || (i > 0 && name[i].isUpper() && name[i - 1].isLower()))
                    return true;
            }
            return false;
        };
        return codeLike(m_text.sliced(before, at - before)) || codeLike(m_text.sliced(capital, end - capital));
    }

private:
    QStringView m_text;
    std::vector<std::pair<qsizetype, qsizetype>> m_ranges; // [start, end), in order
};

// Whether the sentence mark at `at` (with the marks right before it) ends
// a word: a letter, digit or closing mark stands before them. A word that
// starts with a dot (".NET", "...And") is not cut there.
bool endsWord(QStringView text, qsizetype at)
{
    while (at > 0 && QStringView(u".?!").contains(text[at - 1]))
        --at;
    if (at == 0)
        return false;
    const QChar before = text[at - 1];
    if (before.isSpace() || QStringView(u"([{<").contains(before))
        return false;
    // A straight quote after a blank opens a quotation.
    if (before == QLatin1Char('"') || before == QLatin1Char('\''))
        return at > 1 && !text[at - 2].isSpace();
    return true;
}

// "." "?" or "!", any closing quotes or brackets, then an ASCII capital: one
// space goes before the capital. Code spans, addresses, paths, link targets
// and dotted names stay as written.
QString spacedSentences(const QString &text)
{
    const auto closing = [](QChar c) {
        return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QChar(0x201D) || c == QChar(0x2019)
               || c == QLatin1Char(')');
    };
    QString out;
    // Made when the first match needs them (most texts have none).
    std::unique_ptr<CodeSpans> code;
    std::unique_ptr<AddressWords> addresses;
    qsizetype copied = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('.') && c != QLatin1Char('?') && c != QLatin1Char('!'))
            continue;
        qsizetype j = i + 1;
        while (j < n && closing(text[j]))
            ++j;
        if (j < n && text[j] >= QLatin1Char('A') && text[j] <= QLatin1Char('Z') && endsWord(text, i)) {
            // A match lies wholly inside a code span or wholly outside: no
            // backtick is part of one.
            if (!code) {
                code = std::make_unique<CodeSpans>(text);
                addresses = std::make_unique<AddressWords>(text);
            }
            if (code->contains(i) || addresses->keeps(i, j)) {
                i = j;
                continue;
            }
            if (out.isNull())
                out.reserve(n + 16);
            out.append(QStringView(text).sliced(copied, j - copied));
            out.append(QLatin1Char(' '));
            copied = j;
            i = j; // the capital ends this match
        }
    }
    if (out.isNull())
        return text;
    out.append(QStringView(text).sliced(copied));
    return out;
}


// Where the lines of a text start, as md4c ends lines (a line feed, a CR LF
// pair or a lone carriage return), in the bytes of its UTF-8 form and in
// its UTF-16 units alike (line breaks are ASCII, so both list the same lines).
class LineIndex
{
public:
    // `originalStart`: where each line starts in the text as written, when
    // `text` is a reworked copy of it; empty when it is that text.
    LineIndex(const QByteArray &utf8, QStringView text, const std::vector<qsizetype> &originalStart)
        : m_data(utf8.constData()), m_size(qsizetype(utf8.size()))
    {
        m_bytes = starts(utf8.constData(), m_size);
        // An ASCII text (as many bytes as units) has its lines start at the
        // same places in both.
        if (m_size != text.size())
            m_ownUnits = unitStarts(text);
        m_textUnits = m_size != text.size() ? &m_ownUnits : &m_bytes;
        m_units = originalStart.empty() ? m_textUnits : &originalStart;
    }
    // It points into itself, and at `originalStart`, which outlives it.
    LineIndex(const LineIndex &) = delete;
    LineIndex &operator=(const LineIndex &) = delete;

    // Where each line of `text` starts, in UTF-16 units.
    static std::vector<qsizetype> unitStarts(QStringView text)
    {
        std::vector<qsizetype> units{0};
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == QLatin1Char('\n')) {
                units.push_back(i + 1);
            } else if (c == QLatin1Char('\r')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                    ++i;
                units.push_back(i + 1);
            }
        }
        return units;
    }

    qsizetype count() const { return qsizetype(m_bytes.size()); }
    qsizetype lineOf(qsizetype byte) const
    {
        // Mostly asked in order: the line of the last answer or one of the
        // next few.
        std::size_t line = m_lastLine;
        if (line < m_bytes.size() && m_bytes[line] <= byte) {
            for (const std::size_t stop = std::min(line + 8, m_bytes.size()); line < stop; ++line) {
                if (line + 1 == m_bytes.size() || byte < m_bytes[line + 1])
                    return qsizetype(m_lastLine = line);
            }
        }
        m_lastLine = std::size_t(std::upper_bound(m_bytes.begin(), m_bytes.end(), byte) - m_bytes.begin()) - 1;
        return qsizetype(m_lastLine);
    }
    qsizetype start(qsizetype line) const { return m_bytes[std::size_t(line)]; }
    // Where the line's text ends, before its line break.
    qsizetype end(qsizetype line) const
    {
        qsizetype end = line + 1 < count() ? m_bytes[std::size_t(line + 1)] : m_size;
        if (end > start(line) && m_data[end - 1] == '\n')
            --end;
        if (end > start(line) && m_data[end - 1] == '\r')
            --end;
        return end;
    }
    qsizetype unitStart(qsizetype line) const { return (*m_units)[std::size_t(line)]; }
    // Where the line starts in the text read (not the text as written).
    qsizetype unitStartIn(qsizetype line) const { return (*m_textUnits)[std::size_t(line)]; }
    // The whole text ends with a line break: its last line is complete.
    bool endsWithBreak() const { return m_size > 0 && (m_data[m_size - 1] == '\n' || m_data[m_size - 1] == '\r'); }

private:
    static std::vector<qsizetype> starts(const char *data, qsizetype size)
    {
        std::vector<qsizetype> out{0};
        for (qsizetype i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                out.push_back(i + 1);
            } else if (data[i] == '\r') {
                if (i + 1 < size && data[i + 1] == '\n')
                    ++i;
                out.push_back(i + 1);
            }
        }
        return out;
    }

    const char *m_data;
    qsizetype m_size;
    std::vector<qsizetype> m_bytes;
    mutable std::size_t m_lastLine = 0;
    std::vector<qsizetype> m_ownUnits;
    const std::vector<qsizetype> *m_units;
    const std::vector<qsizetype> *m_textUnits;
};

bool isBlankByte(char c)
{
    return c == ' ' || c == '\t';
}

// The length of a list marker with the spaces after it at `at` ("- ",
// "1. ", "2) "), or 0.
qsizetype listMarkerAt(const char *d, qsizetype at, qsizetype end)
{
    qsizetype i = at;
    if (i < end && (d[i] == '-' || d[i] == '+' || d[i] == '*')) {
        ++i;
    } else if (i + 2 < end && d[i] == '\xE2' && d[i + 1] == '\x80' && d[i + 2] == '\xA2') {
        i += 3; // "•", which a reply writes as a bullet: only with a blank after it
        if (i >= end || !isBlankByte(d[i]))
            return 0;
    } else {
        while (i < end && i - at < 10 && d[i] >= '0' && d[i] <= '9')
            ++i;
        if (i == at || i - at > 9 || i >= end || (d[i] != '.' && d[i] != ')'))
            return 0;
        ++i;
    }
    if (i < end && !isBlankByte(d[i]))
        return 0;
    while (i < end && isBlankByte(d[i]))
        ++i;
    return i - at;
}

// GitHub's tables as md4c reads them. GitHub's reader takes a delimiter
// row of cells with one dash ("|-|:-|") and lets a table start right under
// a paragraph's line; md4c wants three marks a cell, a blank line before
// the table and ends it only at a blank line. The text md4c reads has the
// delimiter rows of tables (outside fenced code) written out in full, and a
// line blank inside the same containers after a table's last row where a
// heading or quote follows it. Each line of that text knows where its line
// starts in the text as written.
struct TableText
{
    QString text;
    std::vector<qsizetype> originalStart; // per line of `text`
    std::vector<qsizetype> delimiterRows; // lines of `text`, in order
    // The lines of `text` written otherwise than in the reply (a delimiter
    // row in full, "•" as "+"), in order, and each one as written: its
    // UTF-8 bytes in `writtenBytes`, where each starts (and an end).
    std::vector<qsizetype> rewritten;
    QByteArray writtenBytes;
    std::vector<qsizetype> writtenStarts{0};
    // The blank lines of `text` the reply has not (put before a table's
    // end or a list line), in order. Where md4c reads one as a line of
    // code (a fence this look did not see), the code leaves it out.
    std::vector<qsizetype> inserted;
    // Per line of `text`: it comes after a table's rows with no blank line
    // or heading between. A reading that starts there would not know it.
    std::vector<bool> afterTable;
    // Per line of `text`: no fence is open and no table is being read where
    // it starts, so a reading of the text from there rewrites it alike.
    std::vector<bool> settled;
};

// A bullet as replies write it: a list marker like "-".
constexpr QChar kBullet(0x2022);

// The markers of the quotes and items before a line's text: spaces, tabs,
// ">" and list markers.
qsizetype containerPrefix(QStringView line)
{
    qsizetype at = 0;
    for (;;) {
        while (at < line.size() && isHSpace(line[at]))
            ++at;
        if (at < line.size() && line[at] == QLatin1Char('>')) {
            ++at;
            continue;
        }
        qsizetype i = at;
        if (i < line.size()
            && (line[i] == QLatin1Char('-') || line[i] == QLatin1Char('+') || line[i] == QLatin1Char('*') || line[i] == kBullet)) {
            ++i;
        } else {
            while (i < line.size() && i - at < 10 && line[i] >= QLatin1Char('0') && line[i] <= QLatin1Char('9'))
                ++i;
            if (i == at || i - at > 9 || i >= line.size() || (line[i] != QLatin1Char('.') && line[i] != QLatin1Char(')')))
                return at;
            ++i;
        }
        if (i < line.size() && !isHSpace(line[i]))
            return at;
        if (i >= line.size())
            return at;
        at = i;
    }
}

// The cells of a row cut at bars not after a backslash, without a bar at
// either end.
QList<QStringView> tableCells(QStringView row)
{
    row = trimH(row);
    if (row.startsWith(QLatin1Char('|')))
        row = row.sliced(1);
    QList<QStringView> cells;
    qsizetype start = 0;
    for (qsizetype at = 0; at < row.size(); ++at) {
        if (row[at] == QLatin1Char('\\')) {
            ++at;
        } else if (row[at] == QLatin1Char('|')) {
            cells.append(trimH(row.sliced(start, at - start)));
            start = at + 1;
        }
    }
    if (start < row.size() && !trimH(row.sliced(start)).isEmpty())
        cells.append(trimH(row.sliced(start)));
    return cells;
}

// A delimiter row: at least one bar, and cells of dashes with a colon at
// either end or both; its cells, or none.
std::optional<QList<QStringView>> delimiterCells(QStringView row)
{
    if (!hasBar(row))
        return std::nullopt;
    const QList<QStringView> cells = tableCells(row);
    if (cells.isEmpty())
        return std::nullopt;
    for (QStringView cell : cells) {
        if (cell.startsWith(QLatin1Char(':')))
            cell = cell.sliced(1);
        if (cell.endsWith(QLatin1Char(':')))
            cell.chop(1);
        if (cell.isEmpty())
            return std::nullopt;
        for (const QChar c : cell)
            if (c != QLatin1Char('-'))
                return std::nullopt;
    }
    return cells;
}

std::optional<std::pair<QChar, qsizetype>> fenceOpening(QStringView content)
{
    if (content.size() < 3 || (content[0] != QLatin1Char('`') && content[0] != QLatin1Char('~')))
        return std::nullopt;
    qsizetype run = 0;
    while (run < content.size() && content[run] == content[0])
        ++run;
    if (run < 3 || (content[0] == QLatin1Char('`') && content.sliced(run).contains(QLatin1Char('`'))))
        return std::nullopt;
    return std::pair{content[0], run};
}

// A line that opens a list item, after its quote markers: "-", "*", "+" or
// "•", or one to nine digits and "." or ")", then a space or tab or the
// line's end.
struct ListLine
{
    qsizetype marker = 0; // where the marker starts
    int indent = 0;       // columns of indentation before it, within its quotes
    bool bullet = false;  // the marker is "•"
    bool ordered = false;     // by digits and "."
    bool firstNumber = false; // the number is 1
    bool text = false;        // text follows it
};

std::optional<ListLine> listLine(QStringView line)
{
    qsizetype at = 0;
    qsizetype quoted = 0; // where the text after the last quote marker starts
    for (;;) {
        while (at < line.size() && (line[at] == QLatin1Char(' ') || line[at] == QLatin1Char('\t')))
            ++at;
        if (at < line.size() && line[at] == QLatin1Char('>')) {
            quoted = ++at;
            continue;
        }
        break;
    }
    ListLine out;
    out.marker = at;
    int column = 0;
    for (qsizetype i = 0; i < at; ++i) {
        const int next = line[i] == QLatin1Char('\t') ? column + 4 - column % 4 : column + 1;
        if (i >= quoted)
            out.indent += next - column;
        column = next;
    }
    if (quoted > 0 && out.indent > 0)
        --out.indent; // the blank a quote marker takes with it
    qsizetype i = at;
    if (i < line.size() && (line[i] == QLatin1Char('-') || line[i] == QLatin1Char('+') || line[i] == QLatin1Char('*') || line[i] == kBullet)) {
        out.bullet = line[i] == kBullet;
        ++i;
        // "•" is a marker with the blank after it: alone it is text.
        if (out.bullet && i >= line.size())
            return std::nullopt;
    } else {
        while (i < line.size() && i - at < 10 && line[i] >= QLatin1Char('0') && line[i] <= QLatin1Char('9'))
            ++i;
        if (i == at || i - at > 9 || i >= line.size() || (line[i] != QLatin1Char('.') && line[i] != QLatin1Char(')')))
            return std::nullopt;
        out.ordered = line[i] == QLatin1Char('.');
        int number = 0;
        for (qsizetype k = at; k < i; ++k)
            number = number * 10 + (line[k].unicode() - u'0');
        out.firstNumber = number == 1;
        ++i;
    }
    if (i < line.size() && line[i] != QLatin1Char(' ') && line[i] != QLatin1Char('\t'))
        return std::nullopt;
    out.text = !trimH(line.sliced(i)).isEmpty();
    return out;
}

// The columns where the text of the open list items starts, innermost
// last, followed line by line outside fenced code as md4c nests blocks: a
// line stands in the items whose text column it reaches (a paragraph's lazy
// line stays in them), and only a fence fewer than four columns past the
// innermost one's text opens; four or more make the line indented code, or
// a paragraph's text. In a quote the columns count from the quote's text.
class ItemColumns
{
public:
    enum class Line {
        open, // a fence may open on it
        code, // it is indented code, or an empty item's line
        text, // it is a paragraph's line four columns in
    };

    // The innermost open item's text column (0: none).
    int column() const { return m_columns.empty() ? 0 : m_columns.back(); }

    // Reads the next line.
    Line read(QStringView line)
    {
        qsizetype at = 0;
        int column = 0;
        const auto skipBlanks = [&] {
            for (; at < line.size() && isHSpace(line[at]); ++at)
                column = line[at] == QLatin1Char('\t') ? column + 4 - column % 4 : column + 1;
        };
        skipBlanks();
        if (at == line.size()) {
            m_blankBefore = true;
            return Line::open;
        }
        // The line goes on with a paragraph right above it.
        const bool continues = !m_blankBefore && m_paragraph;
        const bool lazy = continues && !QStringView(u"`~#>").contains(line[at]) && !markerWidth(line, at);
        m_blankBefore = false;
        if (!lazy) {
            while (!m_columns.empty() && column < m_columns.back())
                m_columns.pop_back();
        }
        if (line[at] == QLatin1Char('>')) {
            // The quote's own blocks are not followed: a fence in it opens
            // unless it stands four columns past the quote's text.
            const bool inQuote = continues && m_quoted;
            m_paragraph = m_quoted = true;
            while (at < line.size() && line[at] == QLatin1Char('>')) {
                ++at;
                column = 0;
                skipBlanks();
            }
            if (column - 1 < 4 || (at < line.size() && markerWidth(line, at)))
                return Line::open;
            return inQuote ? Line::text : Line::code;
        }
        int base = m_columns.empty() ? 0 : m_columns.back();
        // A line that goes on with a quote's paragraph stays in the quote.
        if (column - base >= 4) {
            m_paragraph = continues;
            m_quoted = m_quoted && continues;
            return continues ? Line::text : Line::code;
        }
        m_quoted = m_quoted && lazy;
        if (isRule(line.sliced(at))) {
            m_paragraph = false;
            return Line::code;
        }
        // Markers of items, maybe several on one line ("- 1. text").
        while (const qsizetype width = markerWidth(line, at)) {
            const int marked = column + int(width);
            at += width;
            skipBlanks();
            if (at == line.size() || column - marked > 4) {
                // An empty item, or one whose text is indented code.
                m_columns.push_back(marked + 1);
                m_paragraph = false;
                return Line::code;
            }
            m_columns.push_back(column);
            base = column;
        }
        m_paragraph = !QStringView(u"`~#").contains(line[at]);
        return Line::open;
    }

private:
    // A list marker's width at `at` when a blank or the line's end follows
    // ("•" only with a blank), else 0.
    static qsizetype markerWidth(QStringView line, qsizetype at)
    {
        qsizetype i = at;
        if (i < line.size() && QStringView(u"-+*\u2022").contains(line[i])) {
            ++i;
            if (line[at] == kBullet && i == line.size())
                return 0;
        } else {
            while (i < line.size() && i - at < 10 && line[i] >= QLatin1Char('0') && line[i] <= QLatin1Char('9'))
                ++i;
            if (i == at || i - at > 9 || i >= line.size() || (line[i] != QLatin1Char('.') && line[i] != QLatin1Char(')')))
                return 0;
            ++i;
        }
        return i == line.size() || isHSpace(line[i]) ? i - at : 0;
    }

    // Three or more of one of "-", "*" and "_", blanks between them.
    static bool isRule(QStringView text)
    {
        const QChar mark = text[0];
        if (mark != QLatin1Char('-') && mark != QLatin1Char('*') && mark != QLatin1Char('_'))
            return false;
        int marks = 0;
        for (const QChar c : text) {
            if (c == mark)
                ++marks;
            else if (!isHSpace(c))
                return false;
        }
        return marks >= 3;
    }

    std::vector<int> m_columns;
    bool m_blankBefore = true;
    bool m_paragraph = false; // the line before holds a paragraph's text
    bool m_quoted = false;    // in a quote
};

// A block's text from its UTF-8 bytes: a short ASCII one (a heading, a
// list item) widened in place, which costs less than a decoder's setup.
QString shortFromUtf8(QByteArrayView bytes)
{
    constexpr qsizetype kShort = 32;
    if (bytes.size() > kShort || bytes.isEmpty())
        return QString::fromUtf8(bytes);
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t *write = reinterpret_cast<char16_t *>(out.data());
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromUtf8(bytes);
        *write++ = char16_t(c);
    }
    return out;
}

// `text` added to `bytes` as UTF-8, written in place (a line of a reply
// rewritten for md4c; no surrogate pair in it, else through a copy).
void appendUtf8(QByteArray &bytes, QStringView text)
{
    const qsizetype at = bytes.size();
    bytes.resize(at + 3 * text.size());
    char *const begin = bytes.data() + at;
    char *out = begin;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.utf16()[i];
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else {
            bytes.resize(at);
            bytes += text.toUtf8();
            return;
        }
    }
    bytes.resize(at + (out - begin));
}

TableText tableText(QStringView text)
{
    TableText out;
    // Each line: where it starts, where its break starts and where it ends
    // with its break.
    struct Line
    {
        qsizetype start;
        qsizetype stop;
        qsizetype end;
    };
    std::vector<Line> lines;
    for (qsizetype at = 0; at <= text.size();) {
        qsizetype end = at;
        while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
            ++end;
        const qsizetype stop = end;
        if (end < text.size())
            end += text[end] == QLatin1Char('\r') && end + 1 < text.size() && text[end + 1] == QLatin1Char('\n') ? 2 : 1;
        lines.push_back({at, stop, end});
        if (end >= text.size())
            break;
        at = end;
    }
    const auto content = [&](std::size_t i) { return text.sliced(lines[i].start, lines[i].stop - lines[i].start); };
    bool changed = false;
    // The lines written otherwise, in order: a "•" to read as "+", a
    // delimiter row in full.
    struct Rewrite
    {
        std::size_t line;
        qsizetype bullet = -1;
        QString row;
        bool delimiter = false;
    };
    std::vector<Rewrite> rewrites;
    const auto rewriteOf = [&](std::size_t i) -> Rewrite & {
        if (rewrites.empty() || rewrites.back().line != i)
            rewrites.push_back({i, -1, QString(), false});
        return rewrites.back();
    };
    std::vector<bool> blankBefore(lines.size(), false);
    QChar fenceMark; // null outside fenced code
    qsizetype fenceLength = 0;
    // The quotes the fence stands in and, outside quotes, the column of an
    // item's text it stands in (-1: none): the fence ends with them.
    qsizetype fenceQuotes = 0;
    int fenceColumn = -1;
    const auto quotesAndColumn = [](QStringView line) {
        qsizetype quotes = 0;
        int column = 0;
        for (const QChar c : line) {
            if (c == QLatin1Char('>'))
                ++quotes;
            else if (c == QLatin1Char('\t'))
                column += 4 - column % 4;
            else if (c == QLatin1Char(' '))
                ++column;
            else
                break;
        }
        return std::pair{quotes, column};
    };
    bool inTable = false;
    std::vector<bool> tableBefore(lines.size(), false);
    std::vector<bool> settled(lines.size(), false);
    ItemColumns items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QStringView line = content(i);
        tableBefore[i] = inTable;
        settled[i] = !inTable && fenceMark.isNull();
        const ItemColumns::Line kind = fenceMark.isNull() ? items.read(line) : ItemColumns::Line::open;
        if (settled[i]) {
            // Outside a table and fenced code, a line changes nothing here
            // unless it may open a fence or quote, be a numbered or "•"
            // list line, or hold a bar (a row).
            qsizetype first = 0;
            while (first < line.size() && (line[first] == QLatin1Char(' ') || line[first] == QLatin1Char('\t')))
                ++first;
            if (first == line.size())
                continue;
            // After an item's marker, what follows it.
            QChar c = line[first];
            // (Only a marker with a blank after it is one.)
            if ((c == QLatin1Char('-') || c == QLatin1Char('*') || c == QLatin1Char('+')) && first + 1 < line.size()
                && isHSpace(line[first + 1])) {
                const QStringView rest = trimH(line.sliced(containerPrefix(line)));
                c = rest.isEmpty() ? QChar() : rest[0];
            }
            const bool opens = c == QLatin1Char('`') || c == QLatin1Char('~') || c == QLatin1Char('>') || c == kBullet
                               || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
            if (!opens && !hasBar(line))
                continue;
        }
        const qsizetype prefix = containerPrefix(line);
        const QStringView inner = trimH(line.sliced(prefix));
        // A line in fewer quotes, or one with text left of the item's text,
        // ends the quote or item and the fence in it (code takes no lazy
        // lines); it is read as any other line, but opens no fence (md4c
        // reads it so).
        bool endsFence = false;
        if (!fenceMark.isNull()) {
            auto [quotes, column] = quotesAndColumn(line);
            if (fenceQuotes == 0) {
                // Outside quotes a quote marker stands at its own column.
                column = 0;
                for (qsizetype at = 0; at < line.size() && isHSpace(line[at]); ++at)
                    column += line[at] == QLatin1Char('\t') ? 4 - column % 4 : 1;
            }
            if (quotes < fenceQuotes || (fenceColumn >= 0 && column < fenceColumn && !trimH(line).isEmpty())) {
                fenceMark = QChar();
                endsFence = true;
                items.read(line);
            } else {
                qsizetype run = 0;
                while (run < inner.size() && inner[run] == fenceMark)
                    ++run;
                if (run >= fenceLength && trimH(inner.sliced(run)).isEmpty())
                    fenceMark = QChar();
                continue;
            }
        }
        if (kind == ItemColumns::Line::text && fenceOpening(inner)) {
            // md4c opens a fence on a paragraph's line however far in it
            // stands: a backslash before it keeps the line text.
            Rewrite &rewrite = rewriteOf(i);
            rewrite.row = line.first(prefix).toString();
            rewrite.row += QLatin1Char('\\');
            rewrite.row += line.sliced(prefix);
            changed = true;
            continue;
        }
        if (const auto opening = endsFence || kind != ItemColumns::Line::open ? std::nullopt : fenceOpening(inner)) {
            std::tie(fenceMark, fenceLength) = *opening;
            const QStringView markers = line.first(prefix);
            fenceQuotes = quotesAndColumn(markers).first;
            fenceColumn = -1;
            if (fenceQuotes == 0 && std::any_of(markers.begin(), markers.end(), [](QChar c) { return !isHSpace(c); })) {
                fenceColumn = 0;
                for (const QChar c : markers)
                    fenceColumn += c == QLatin1Char('\t') ? 4 - fenceColumn % 4 : 1;
            } else if (fenceQuotes == 0 && items.column() > 0) {
                fenceColumn = items.column(); // in an item, under its text
            }
            blankBefore[i] = inTable; // the table ends before the fence
            changed = changed || inTable;
            inTable = false;
            continue;
        }
        if (inner.isEmpty()) {
            inTable = false;
            continue;
        }
        // A reply's list lines make a list also where a document's would
        // not: "•" is a bullet, and a numbered line under a paragraph's line
        // starts a list at its number (a line apart makes it one).
        if (const std::optional<ListLine> item = listLine(line)) {
            if (item->bullet) {
                rewriteOf(i).bullet = item->marker;
                changed = true;
            } else if (item->ordered && !item->firstNumber && item->text && item->indent < 4 && i > 0) {
                const QStringView above = content(i - 1);
                if (!trimH(above.sliced(containerPrefix(above))).isEmpty() && !listLine(above)) {
                    blankBefore[i] = true;
                    changed = true;
                    inTable = false;
                }
            }
        }
        if (inner.startsWith(QLatin1Char('#')) || line.sliced(prefix).startsWith(QLatin1Char('>'))) {
            // md4c would take it for a row: the table ends before it.
            blankBefore[i] = inTable;
            changed = changed || inTable;
            inTable = false;
            continue;
        }
        if (inTable || i == 0)
            continue;
        const auto delimiter = delimiterCells(line.sliced(prefix));
        if (!delimiter)
            continue;
        const QStringView header = content(i - 1);
        const QStringView headerInner = header.sliced(containerPrefix(header));
        if (trimH(headerInner).isEmpty() || tableCells(headerInner).size() != delimiter->size())
            continue;
        inTable = true;
        // The delimiter row in full, after the same markers.
        QString row;
        row.reserve(prefix + 1 + delimiter->size() * 6);
        row += line.first(prefix);
        row += QLatin1Char('|');
        for (QStringView cell : *delimiter) {
            if (cell.startsWith(QLatin1Char(':')))
                row += QLatin1Char(':');
            row += QLatin1String("---");
            if (cell.endsWith(QLatin1Char(':')))
                row += QLatin1Char(':');
            row += QLatin1Char('|');
        }
        Rewrite &rewrite = rewriteOf(i);
        rewrite.row = row;
        rewrite.delimiter = true;
        changed = true;
    }
    if (!changed) {
        out.text = text.toString();
        out.afterTable = std::move(tableBefore);
        out.settled = std::move(settled);
        return out;
    }
    // Where a table stands right under a paragraph's line, md4c reads both
    // as one paragraph; the reader cuts it there (see `BlockReader`).
    out.text.reserve(text.size() + 64);
    out.originalStart.reserve(lines.size() + 16);
    // Lines kept as written go over in runs, up to a line written otherwise
    // or a blank line put in.
    auto rewrite = rewrites.cbegin();
    qsizetype copied = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const qsizetype start = lines[i].start;
        const qsizetype end = lines[i].end;
        if (blankBefore[i]) {
            out.text += text.sliced(copied, start - copied);
            copied = start;
            const QStringView header = content(i);
            // A line blank inside the same quotes (list markers as spaces).
            const QStringView markers = header.first(containerPrefix(header));
            out.originalStart.push_back(start);
            out.inserted.push_back(qsizetype(out.originalStart.size()) - 1);
            out.afterTable.push_back(tableBefore[i]);
            out.settled.push_back(false);
            if (markers.contains(QLatin1Char('>'))) {
                for (const QChar c : markers)
                    out.text += c == QLatin1Char('>') || c == QLatin1Char('\t') ? c : QLatin1Char(' ');
            }
            out.text += QLatin1Char('\n');
        }
        out.originalStart.push_back(start);
        out.afterTable.push_back(tableBefore[i]);
        out.settled.push_back(settled[i]);
        if (rewrite != rewrites.cend() && rewrite->line == i) {
            const Rewrite &line = *rewrite++;
            out.text += text.sliced(copied, start - copied);
            copied = end;
            if (line.delimiter)
                out.delimiterRows.push_back(qsizetype(out.originalStart.size()) - 1);
            out.rewritten.push_back(qsizetype(out.originalStart.size()) - 1);
            appendUtf8(out.writtenBytes, content(i));
            out.writtenStarts.push_back(out.writtenBytes.size());
            if (line.bullet >= 0) {
                out.text += text.sliced(start, line.bullet);
                out.text += QLatin1Char('+');
                out.text += text.sliced(start + line.bullet + 1, end - start - line.bullet - 1);
            } else {
                out.text += line.row;
                out.text += text.sliced(start, end - start).sliced(content(i).size());
            }
        }
    }
    out.text += text.sliced(copied);
    return out;
}

// One text of the reading of a whole reply, block by block, through md4c's
// events. md4c hands out the text of each block with pointers into the
// source, so the lines a block stands on are known; its text is taken from
// those lines as written (without the markers of the quotes and items that
// hold it), for the inline conversion to read with the reply's link
// reference definitions.
class BlockReader
{
public:
    struct TopBlock
    {
        qsizetype firstBlock = 0; // the index of its first block
        qsizetype line = -1;      // the line it starts on, when its first text shows it
        bool placed = false;      // its first text was read
    };

    // A place inside a list or table at the top of the text where a reading
    // may start again: an item of the list (not its first), a body row of
    // the table (not its first). The blocks before it are the blocks before
    // `firstBlock`, then the list's items or the table's rows before it.
    struct InnerStart
    {
        qsizetype line = -1;
        qsizetype firstBlock = 0;
        qsizetype before = 0;   // items (of the list block at firstBlock) or body rows before it
        bool table = false;
        int number = 0;         // an ordered list's number for the item
        qsizetype headerLine = -1; // a table's header row; its delimiter row follows
    };
    std::vector<InnerStart> inner;

    QList<MarkdownBlock> blocks;
    std::vector<TopBlock> tops;
    // The paragraphs at the top of the text (in no quote or item): the
    // index of each one's block and the first and last line of its text.
    struct ProseLines
    {
        qsizetype block = 0;
        qsizetype first = 0;
        qsizetype last = 0;
    };
    std::vector<ProseLines> topProse;
    // Runs of lines no block holds (blank lines, rules, fences, delimiter
    // rows, link reference definitions): where each starts and its text.
    std::vector<std::pair<qsizetype, QString>> definitionRuns;

    // `continueNumber`: the text starts inside an ordered list, at the item
    // numbered so.
    BlockReader(const QByteArray &utf8, const LineIndex &lines, const TableText &tables,
                std::optional<int> continueNumber = std::nullopt)
        : m_lines(lines), m_delimiterRows(tables.delimiterRows), m_rewritten(tables.rewritten), m_writtenBytes(tables.writtenBytes),
          m_writtenStarts(tables.writtenStarts), m_inserted(tables.inserted),
          m_continueNumber(continueNumber)
    {
        m_d = utf8.constData();
        m_n = qsizetype(utf8.size());
        m_covered.assign(std::size_t(lines.count()), false);
        m_firm.assign(std::size_t(lines.count()), false);
        // A block takes two lines or more but where blocks stand on lines
        // of their own (a heading, a rule, a fence): room for one per
        // second line spares moving them as the list grows.
        blocks.reserve(lines.count() / 2 + 1);
    }

    void read()
    {
        MD_PARSER parser{};
        // CommonMark with GitHub's tables; HTML is never read as HTML.
        parser.flags = MD_FLAG_TABLES | MD_FLAG_NOHTML;
        parser.enter_block = &BlockReader::enterBlock;
        parser.leave_block = &BlockReader::leaveBlock;
        parser.enter_span = &BlockReader::enterSpan;
        parser.leave_span = [](MD_SPANTYPE, void *, void *self) {
            static_cast<BlockReader *>(self)->m_closesWithSpan = true;
            return 0;
        };
        parser.text = &BlockReader::text;
        md_parse(m_d, MD_SIZE(m_n), &parser, this);
        flushItems();
        // A definition starts with a bracket.
        if (std::memchr(m_d, '[', std::size_t(m_n)))
            collectDefinitionRuns();
    }

    bool covered(qsizetype line) const { return m_covered[std::size_t(line)]; }
    // A paragraph's line holds text other than stars and underscores (which
    // emphasis opened on an earlier line may take as its marks).
    bool firm(qsizetype line) const { return m_firm[std::size_t(line)]; }
    bool blankLine(qsizetype line) const
    {
        for (qsizetype i = m_lines.start(line); i < m_lines.end(line); ++i)
            if (!isBlankByte(m_d[i]))
                return false;
        return true;
    }

    // A line no block holds that stands on its own: a fence, a rule or an
    // underline, a heading's hashes, a table's delimiter row or an empty
    // list item; never part of a paragraph beside it.
    bool opensBlock(qsizetype line) const
    {
        const QString text = QString::fromUtf8(lineText(line, true, std::numeric_limits<qsizetype>::max()));
        const QStringView content = trimH(text);
        if (content.isEmpty())
            return true;
        const QChar c = content[0];
        if (c == QLatin1Char('#') || fenceOpening(content) || delimiterCells(content))
            return true;
        if (QStringView(u"-*_=+").contains(c)) {
            for (const QChar d : content)
                if (d != c && !isHSpace(d))
                    return false;
            return true;
        }
        return false;
    }

    // A line that opens a quote or a list item within the block's quotes.
    bool startsContainer(qsizetype line) const
    {
        const QByteArrayView text = lineText(line, false, std::numeric_limits<qsizetype>::max());
        qsizetype at = 0;
        while (at < text.size() && isBlankByte(text[at]))
            ++at;
        return (at < text.size() && text[at] == '>') || listMarkerAt(text.data(), at, text.size()) > 0;
    }

private:
    enum class Leaf { none, paragraph, heading, code, table };

    struct Container
    {
        MD_BLOCKTYPE type;
        bool ordered = false;
        int start = 1;
        int index = 0;            // a list: items so far
        bool itemShown = false;   // an item: its first line was given
        int contentColumn = -1;   // an item: where its text starts on its first line
    };

    static int enterBlock(MD_BLOCKTYPE type, void *detail, void *self)
    {
        static_cast<BlockReader *>(self)->enter(type, detail);
        return 0;
    }
    static int leaveBlock(MD_BLOCKTYPE type, void *, void *self)
    {
        static_cast<BlockReader *>(self)->leave(type);
        return 0;
    }
    static int enterSpan(MD_SPANTYPE type, void *detail, void *self)
    {
        auto *reader = static_cast<BlockReader *>(self);
        if (reader->m_max < 0)
            reader->m_opensWithSpan = true;
        // A link or image without text still stands on its line: its
        // address, where md4c points into the source, says which.
        if (type == MD_SPAN_A)
            reader->note(static_cast<MD_SPAN_A_DETAIL *>(detail)->href);
        else if (type == MD_SPAN_IMG)
            reader->note(static_cast<MD_SPAN_IMG_DETAIL *>(detail)->src);
        return 0;
    }
    static int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self)
    {
        static_cast<BlockReader *>(self)->onText(type, text, size);
        return 0;
    }

    // An address stands in the text only when its link is written inline
    // (a reference link's address is its definition's): it places a block
    // only when nothing else does.
    void note(const MD_ATTRIBUTE &attribute)
    {
        if (attribute.size == 0 || attribute.text < m_d || attribute.text + attribute.size > m_d + m_n)
            return;
        const qsizetype from = attribute.text - m_d;
        m_addressMin = std::min(m_addressMin, from);
        m_addressMax = std::max(m_addressMax, from + qsizetype(attribute.size));
    }

    void notePointer(const char *text, MD_SIZE size)
    {
        if (text < m_d || text + size > m_d + m_n || size == 0)
            return;
        const qsizetype from = text - m_d;
        m_min = std::min(m_min, from);
        m_max = std::max(m_max, from + qsizetype(size));
        if (m_leaf == Leaf::table && !m_rowLines.empty() && m_rowLines.back() < 0)
            m_rowLines.back() = m_lines.lineOf(from);
    }

    void onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size)
    {
        if (m_leaf == Leaf::none) {
            // A tight list item's text comes without a paragraph around it.
            m_leaf = Leaf::paragraph;
            m_implicit = true;
            resetRange();
        }
        if (m_leaf == Leaf::code && (type == MD_TEXT_CODE || type == MD_TEXT_NULLCHAR)) {
            m_code.append(type == MD_TEXT_NULLCHAR ? QByteArray("\xEF\xBF\xBD") : QByteArray(text, qsizetype(size)));
            noteCodePiece(type, text, size);
        }
        if (type == MD_TEXT_BR || type == MD_TEXT_SOFTBR) {
            ++m_breaks;
        } else {
            notePointer(text, size);
            noteLine(text, size);
            m_closesWithSpan = false;
        }
    }

    // md4c hands out a code line as its indentation (spaces of its own, one
    // per column past the block's and its containers' indentation), then
    // the rest of the line from the source, then a line feed of its own.
    // Noted per line: where the rest starts, and how many columns of
    // indentation came before it.
    void noteCodePiece(MD_TEXTTYPE type, const char *text, MD_SIZE size)
    {
        if (!m_codeLineOpen) {
            m_codeLines.push_back({});
            m_codeLineOpen = true;
        }
        CodeLine &line = m_codeLines.back();
        if (type == MD_TEXT_NULLCHAR) {
            // A NUL of the source, before or inside the rest.
            if (line.begin < 0)
                ++line.nulls;
            return;
        }
        if (size > 0 && text >= m_d && text + size <= m_d + m_n) {
            if (line.begin < 0)
                line.begin = (text - m_d) - line.nulls;
        } else if (size == 1 && text[0] == '\n') {
            m_codeLineOpen = false;
        } else if (line.begin < 0) {
            line.indent += int(size);
        }
    }

    // The column where `at` stands on its line, in the text md4c reads; a
    // tab advances to the next multiple of four.
    int columnAt(qsizetype line, qsizetype at) const
    {
        int column = 0;
        for (qsizetype i = m_lines.start(line); i < at; ++i) {
            if (m_d[i] == '\t')
                column += 4 - column % 4;
            else if ((uchar(m_d[i]) & 0xC0) != 0x80)
                ++column;
        }
        return column;
    }

    // A code line as written, from column `from` on: the indentation of the
    // block and of its containers left out by columns, a tab that reaches
    // past `from` kept as the spaces of the columns it reaches over.
    static QByteArray codeFrom(const char *d, qsizetype at, qsizetype end, int from)
    {
        QByteArray out;
        int column = 0;
        while (at < end && column < from) {
            if (d[at] == '\t') {
                const int next = column + 4 - column % 4;
                if (next > from)
                    out.append(next - from, ' ');
                column = next;
            } else {
                ++column;
            }
            ++at;
            while (at < end && (uchar(d[at]) & 0xC0) == 0x80)
                ++at;
        }
        out.append(d + at, end - at);
        return out;
    }

    // The code block's text taken from its lines as written (md4c gives its
    // indentation as spaces), or nothing when its lines are not known.
    std::optional<QString> writtenCode() const
    {
        const auto known = std::find_if(m_codeLines.begin(), m_codeLines.end(), [](const CodeLine &l) { return l.begin >= 0; });
        if (known == m_codeLines.end())
            return std::nullopt;
        const qsizetype first = m_lines.lineOf(known->begin) - qsizetype(known - m_codeLines.begin());
        if (first < 0 || first + qsizetype(m_codeLines.size()) > m_lines.count())
            return std::nullopt;
        // Where each line's code starts: past the columns of indentation
        // the block and its containers take. A line of blanks only (md4c
        // gives it no rest) loses all of them up to where a fenced block's
        // fence stands, or an indented block's lines start.
        std::vector<int> from(m_codeLines.size(), -1);
        int blankFrom = -1;
        if (m_fenced && first > 0) {
            const qsizetype fence = first - 1;
            for (qsizetype i = m_lines.start(fence); i < m_lines.end(fence) && blankFrom < 0; ++i)
                if (m_d[i] == '`' || m_d[i] == '~')
                    blankFrom = columnAt(fence, i);
        }
        for (std::size_t k = 0; k < m_codeLines.size(); ++k) {
            const CodeLine &code = m_codeLines[k];
            const qsizetype line = first + qsizetype(k);
            if (code.begin < 0)
                continue;
            if (code.begin < m_lines.start(line) || code.begin > m_lines.end(line))
                return std::nullopt;
            from[k] = std::max(0, columnAt(line, code.begin) - code.indent);
        }
        if (blankFrom < 0)
            blankFrom = from[std::size_t(known - m_codeLines.begin())];
        for (std::size_t k = 0; k < from.size(); ++k) {
            const qsizetype line = first + qsizetype(k);
            if (from[k] < 0)
                from[k] = std::min(blankFrom, columnAt(line, m_lines.end(line)));
        }
        QByteArray out;
        bool any = false;
        for (std::size_t k = 0; k < m_codeLines.size(); ++k) {
            const qsizetype line = first + qsizetype(k);
            if (std::binary_search(m_inserted.begin(), m_inserted.end(), line))
                continue;
            const qsizetype start = m_lines.start(line);
            const qsizetype end = m_lines.end(line);
            if (std::exchange(any, true))
                out += '\n';
            // A line md4c read rewritten shows as written: its indentation
            // is the same, so are its columns.
            if (const std::optional<QByteArrayView> written = writtenLine(line))
                out += codeFrom(written->data(), 0, written->size(), from[k]);
            else
                out += codeFrom(m_d, start, end, from[k]);
        }
        QString code = QString::fromUtf8(out);
        code.replace(QChar(0), QChar(0xFFFD));
        return code;
    }

    void noteLine(const char *text, MD_SIZE size)
    {
        if (m_leaf != Leaf::paragraph || text < m_d || text + size > m_d + m_n || size == 0)
            return;
        // Texts come in order: the line is mostly the last one's or the next.
        const qsizetype from = text - m_d;
        while (m_noted + 1 < m_lines.count() && m_lines.start(m_noted + 1) <= from)
            ++m_noted;
        if (m_lines.start(m_noted) > from)
            m_noted = m_lines.lineOf(from);
        const std::size_t line = std::size_t(m_noted);
        for (MD_SIZE i = 0; i < size && !m_firm[line]; ++i)
            m_firm[line] = text[i] != '*' && text[i] != '_' && !isBlankByte(text[i]);
    }

    void resetRange()
    {
        m_min = m_addressMin = std::numeric_limits<qsizetype>::max();
        m_max = m_addressMax = -1;
        m_breaks = 0;
        m_opensWithSpan = false;
        m_closesWithSpan = false;
    }

    int listDepth() const
    {
        int depth = -1;
        for (const Container &c : m_stack)
            if (c.type == MD_BLOCK_UL || c.type == MD_BLOCK_OL)
                ++depth;
        return std::clamp(depth, 0, 8);
    }

    int quoteDepth() const
    {
        int depth = 0;
        for (const Container &c : m_stack)
            depth += c.type == MD_BLOCK_QUOTE;
        return depth;
    }

    Container *innermostItem()
    {
        return !m_stack.empty() && m_stack.back().type == MD_BLOCK_LI ? &m_stack.back() : nullptr;
    }

    // The item that holds the block starting now shows its marker first,
    // with empty text when its first block is no paragraph.
    void showItem(const QString &text)
    {
        Container *item = innermostItem();
        if (!item)
            return;
        const Container &list = m_stack[m_stack.size() - 2];
        MarkdownListItem shown;
        shown.depth = listDepth();
        shown.ordered = list.ordered;
        shown.number = list.ordered ? int(std::min<qint64>(qint64(list.start) + list.index - 1, 999'999'999)) : 0;
        shown.text = text;
        item->itemShown = true;
        m_items.append(std::move(shown));
    }

    void flushItems()
    {
        if (!m_items.isEmpty())
            blocks.append(MarkdownBlock::list(std::exchange(m_items, {})));
    }

    void emitBlock(MarkdownBlock &&block)
    {
        // A block is shown after its lines are covered; one that covered
        // none (a rule, an empty code block or heading) leaves the line of
        // the top block or item it opens unknown: a later block's line is
        // not where they start.
        placeUnknown();
        flushItems();
        blocks.append(std::move(block));
    }

    void endImplicit()
    {
        if (m_implicit)
            leave(MD_BLOCK_P);
    }

    void enter(MD_BLOCKTYPE type, void *detail)
    {
        endImplicit();
        if (type == MD_BLOCK_DOC)
            return;
        if (m_stack.empty() && m_leaf == Leaf::none && type != MD_BLOCK_TR && type != MD_BLOCK_TH && type != MD_BLOCK_TD
            && type != MD_BLOCK_THEAD && type != MD_BLOCK_TBODY) {
            flushItems();
            tops.push_back({blocks.size(), -1, false});
            inner.clear(); // places inside an earlier block are no use
            m_innerItem = -1;
            m_topTable = type == MD_BLOCK_TABLE;
        }
        if (type != MD_BLOCK_LI && type != MD_BLOCK_P && m_leaf == Leaf::none) {
            if (Container *item = innermostItem(); item && !item->itemShown)
                showItem(QString());
        }
        switch (type) {
        case MD_BLOCK_QUOTE:
        case MD_BLOCK_LI:
            m_stack.push_back({type});
            if (type == MD_BLOCK_LI && m_stack.size() >= 2)
                ++m_stack[m_stack.size() - 2].index;
            if (type == MD_BLOCK_LI && m_stack.size() == 2 && m_stack[0].index > 1) {
                // The list or item before that covered no line (an empty
                // item) starts where no later line tells.
                placeUnknown();
                // A later item of a list at the top: a place to start again.
                const Container &list = m_stack[0];
                InnerStart start;
                start.firstBlock = blocks.size();
                start.before = m_items.size();
                start.number = list.ordered ? int(std::min<qint64>(qint64(list.start) + list.index - 1, 999'999'999)) : 0;
                inner.push_back(start);
                m_innerItem = qsizetype(inner.size()) - 1;
            }
            break;
        case MD_BLOCK_UL:
            m_stack.push_back({type});
            break;
        case MD_BLOCK_OL: {
            Container list{type};
            list.ordered = true;
            list.start = int(std::min<unsigned>(static_cast<MD_BLOCK_OL_DETAIL *>(detail)->start, 999'999'999u));
            if (m_stack.empty() && tops.size() == 1 && m_continueNumber)
                list.start = *m_continueNumber;
            m_stack.push_back(list);
            break;
        }
        case MD_BLOCK_HR:
            emitBlock(MarkdownBlock::rule());
            break;
        case MD_BLOCK_P:
            m_leaf = Leaf::paragraph;
            resetRange();
            break;
        case MD_BLOCK_H:
            m_leaf = Leaf::heading;
            m_level = int(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level);
            resetRange();
            break;
        case MD_BLOCK_CODE: {
            m_leaf = Leaf::code;
            m_code.clear();
            m_codeLines.clear();
            m_codeLineOpen = false;
            m_fenced = static_cast<MD_BLOCK_CODE_DETAIL *>(detail)->fence_char != 0;
            const MD_ATTRIBUTE &info = static_cast<MD_BLOCK_CODE_DETAIL *>(detail)->info;
            m_language = MarkdownInline::decodedReferences(QString::fromUtf8(info.text, qsizetype(info.size))).trimmed();
            resetRange();
            break;
        }
        case MD_BLOCK_TABLE:
            m_leaf = Leaf::table;
            m_columns = int(static_cast<MD_BLOCK_TABLE_DETAIL *>(detail)->col_count);
            m_aligns.clear();
            m_rowLines.clear();
            m_inHead = false;
            resetRange();
            break;
        case MD_BLOCK_THEAD:
            m_inHead = true;
            break;
        case MD_BLOCK_TBODY:
            m_inHead = false;
            break;
        case MD_BLOCK_TR:
            m_rowLines.push_back(-1);
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (m_inHead) {
                switch (static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align) {
                case MD_ALIGN_LEFT:
                    m_aligns.append(MarkdownBlock::Align::left);
                    break;
                case MD_ALIGN_CENTER:
                    m_aligns.append(MarkdownBlock::Align::center);
                    break;
                case MD_ALIGN_RIGHT:
                    m_aligns.append(MarkdownBlock::Align::right);
                    break;
                default:
                    m_aligns.append(MarkdownBlock::Align::none);
                    break;
                }
            }
            break;
        default:
            break;
        }
    }

    void leave(MD_BLOCKTYPE type)
    {
        switch (type) {
        case MD_BLOCK_QUOTE:
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            m_stack.pop_back();
            break;
        case MD_BLOCK_LI:
            endImplicit();
            if (!m_stack.empty() && !m_stack.back().itemShown)
                showItem(QString());
            m_stack.pop_back();
            break;
        case MD_BLOCK_P:
            leaveParagraph();
            break;
        case MD_BLOCK_H:
            leaveHeading();
            break;
        case MD_BLOCK_CODE:
            leaveCode();
            break;
        case MD_BLOCK_TABLE:
            leaveTable();
            break;
        default:
            break;
        }
    }

    void placeUnknown()
    {
        if (!tops.empty() && !tops.back().placed) {
            tops.back().placed = true;
            tops.back().line = -1;
        }
        if (m_innerItem >= 0) {
            inner[std::size_t(m_innerItem)].line = -1;
            m_innerItem = -1;
        }
    }

    // Marks the lines of the block just read as held, and notes where the
    // top block holding it starts.
    // `places`: the block's first line is `first` (a fenced code block's
    // is its fence, which holds no text: it places nothing).
    void cover(qsizetype first, qsizetype last, bool places = true)
    {
        for (qsizetype line = first; line <= last; ++line)
            m_covered[std::size_t(line)] = true;
        if (!tops.empty() && !tops.back().placed) {
            tops.back().placed = true;
            tops.back().line = places ? first : -1;
        }
        if (m_innerItem >= 0) {
            inner[std::size_t(m_innerItem)].line = places ? first : -1;
            m_innerItem = -1;
        }
        if (Container *item = innermostItem(); item && item->contentColumn < 0)
            item->contentColumn = textColumn(first, true);
    }

    // The column where a line's text starts, past the markers of the quotes
    // that hold the block (and list markers too on an item's first line);
    // a tab advances to the next multiple of four.
    int textColumn(qsizetype line, bool first) const
    {
        const qsizetype start = m_lines.start(line);
        const qsizetype end = m_lines.end(line);
        const QByteArrayView text = lineText(line, first, std::numeric_limits<qsizetype>::max(), true);
        qsizetype at = end - qsizetype(text.size());
        while (at < end && isBlankByte(m_d[at]))
            ++at;
        int column = 0;
        for (qsizetype i = start; i < at; ++i)
            column = m_d[i] == '\t' ? column + 4 - column % 4 : column + 1;
        return column;
    }

    // A line goes on inside the quotes and item that hold the block (it
    // is no lazy line): as many quote markers, and indented to the item's
    // text.
    bool insideContainers(qsizetype line) const
    {
        qsizetype at = m_lines.start(line);
        const qsizetype end = m_lines.end(line);
        for (int quotes = quoteDepth(); quotes > 0; --quotes) {
            while (at < end && isBlankByte(m_d[at]))
                ++at;
            if (at >= end || m_d[at] != '>')
                return false;
            ++at;
        }
        for (auto c = m_stack.rbegin(); c != m_stack.rend(); ++c) {
            if (c->type == MD_BLOCK_LI)
                return c->contentColumn >= 0 && textColumn(line, false) >= c->contentColumn;
        }
        return true;
    }

    // A line's text from `from` (or its start) to its end, without the
    // markers of the quotes and items before it: up to `quotes` quote
    // markers, and list markers too on the first line of a block.
    // `asRead`: the line as md4c read it (a rewritten line too).
    QByteArrayView lineText(qsizetype line, bool first, qsizetype bound, bool asRead = false) const
    {
        // A line md4c read rewritten shows as written.
        if (const std::optional<QByteArrayView> written = writtenLine(line); written && !asRead)
            return stripped(written->data(), 0, written->size(), first, written->size());
        return stripped(m_d, m_lines.start(line), m_lines.end(line), first, bound);
    }

    // The line as the reply wrote it, when md4c read it rewritten.
    std::optional<QByteArrayView> writtenLine(qsizetype line) const
    {
        if (m_rewritten.empty())
            return std::nullopt;
        const auto at = std::lower_bound(m_rewritten.begin(), m_rewritten.end(), line);
        if (at == m_rewritten.end() || *at != line)
            return std::nullopt;
        const std::size_t k = std::size_t(at - m_rewritten.begin());
        return QByteArrayView(m_writtenBytes).sliced(m_writtenStarts[k], m_writtenStarts[k + 1] - m_writtenStarts[k]);
    }

    QByteArrayView stripped(const char *d, qsizetype at, qsizetype end, bool first, qsizetype bound) const
    {
        const qsizetype stop = std::min(end, bound);
        int quotes = quoteDepth();
        for (;;) {
            qsizetype i = at;
            while (i < stop && isBlankByte(d[i]))
                ++i;
            if (i < stop && d[i] == '>' && (quotes > 0 || first)) {
                --quotes;
                ++i;
                if (i < stop && isBlankByte(d[i]))
                    ++i;
                at = i;
                continue;
            }
            if (first && i < stop) {
                // A marker is read on the whole line (what follows it
                // decides) but never taken past the block's first text.
                const qsizetype marker = listMarkerAt(d, i, end);
                if (marker > 0 && i + marker <= stop) {
                    at = i + marker;
                    continue;
                }
            }
            at = i;
            break;
        }
        return QByteArrayView(d + at, end - at);
    }

    // The text of the lines a block stands on, joined by line feeds, without
    // the blanks that end its last line.
    QString blockText(bool trimLast = true)
    {
        m_textFirst = 0;
        m_textLast = -1;
        if (m_max < 0) {
            m_min = m_addressMin;
            m_max = m_addressMax;
        }
        if (m_max < 0)
            return QString();
        qsizetype first = m_lines.lineOf(m_min);
        qsizetype last = m_lines.lineOf(m_max - 1);
        // A first or last line without text of its own (a code span's
        // opening backticks, a link's title): the line breaks md4c read
        // say how many lines the block has; the missing ones are the
        // unheld lines beside it.
        // Only a paragraph's lines are looked for. Lines above are read
        // already (a block there holds its lines); lines below are not yet,
        // so a paragraph takes one only when it cannot start a block of its
        // own.
        const auto joinsAbove = [&](qsizetype line) {
            return m_leaf == Leaf::paragraph && line >= 0 && !covered(line) && !blankLine(line) && !opensBlock(line);
        };
        const auto joinsBelow = [&](qsizetype line) {
            return m_leaf == Leaf::paragraph && line < m_lines.count() && !blankLine(line) && !opensBlock(line)
                   && !startsContainer(line);
        };
        while (last - first < m_breaks) {
            if (joinsAbove(first - 1))
                --first;
            else if (joinsBelow(last + 1))
                ++last;
            else
                break;
        }
        while (m_opensWithSpan && joinsAbove(first - 1))
            --first;
        while (m_closesWithSpan && joinsBelow(last + 1))
            ++last;
        m_textFirst = first;
        m_textLast = last;
        cover(first, last);
        const auto trimmed = [&](QByteArrayView text) {
            while (trimLast && !text.isEmpty() && isBlankByte(text.back()))
                text.chop(1);
            return text;
        };
        const bool bounded = m_min >= m_lines.start(first);
        const QByteArrayView head = lineText(first, true, bounded ? m_min : std::numeric_limits<qsizetype>::max());
        if (first == last)
            return shortFromUtf8(trimmed(head));
        // Written through a pointer into room for the lines as they stand
        // (their text is no longer; a line written otherwise may be, and
        // makes room for itself), in a buffer kept from block to block.
        QByteArray &out = m_joined;
        out.resize(std::max(out.size(), head.size() + m_lines.end(last) - m_lines.start(first + 1) + (last - first)));
        qsizetype used = 0;
        const auto put = [&](QByteArrayView piece) {
            if (used + piece.size() > out.size())
                out.resize(std::max(out.size() * 2, used + piece.size()));
            std::memcpy(out.data() + used, piece.data(), std::size_t(piece.size()));
            used += piece.size();
        };
        put(head);
        for (qsizetype line = first + 1; line <= last; ++line) {
            put("\n");
            put(lineText(line, false, std::numeric_limits<qsizetype>::max()));
        }
        return QString::fromUtf8(trimmed(QByteArrayView(out).first(used)));
    }

    // A paragraph at the top of the text with a table's header and
    // delimiter row among its lines: GitHub's reader starts the table there.
    bool splitTable()
    {
        if (m_max < 0 || m_delimiterRows.empty())
            return false;
        const qsizetype first = m_lines.lineOf(m_min);
        const qsizetype last = m_lines.lineOf(m_max - 1);
        const auto row = std::upper_bound(m_delimiterRows.begin(), m_delimiterRows.end(), first);
        if (row == m_delimiterRows.end() || *row > last)
            return false;
        // In a quote or an item, a delimiter row that is a lazy line starts
        // no table, unless its header row is one too right under an item's
        // line: a reply's table there ends the list.
        Container *item = innermostItem();
        if (item && item->contentColumn < 0)
            item->contentColumn = textColumn(first, true);
        if (!m_stack.empty() && !insideContainers(*row) && (!item || insideContainers(*row - 1)))
            return false;
        const qsizetype header = *row - 1;
        if (header > first) {
            m_max = m_lines.end(header - 1);
            placeParagraph(blockText());
        } else if (item && !item->itemShown) {
            showItem(QString());
        }
        cover(header, last);
        const QString delimiter = QString::fromUtf8(lineText(*row, false, std::numeric_limits<qsizetype>::max()));
        m_aligns.clear();
        for (const QStringView cell : tableCells(delimiter)) {
            const bool left = cell.startsWith(QLatin1Char(':'));
            const bool right = cell.endsWith(QLatin1Char(':'));
            m_aligns.append(left && right ? MarkdownBlock::Align::center
                            : left        ? MarkdownBlock::Align::left
                            : right       ? MarkdownBlock::Align::right
                                          : MarkdownBlock::Align::none);
        }
        m_columns = int(m_aligns.size());
        m_rowLines = {header};
        for (qsizetype line = *row + 1; line <= last; ++line)
            m_rowLines.push_back(line);
        leaveTable();
        return true;
    }

    void leaveParagraph()
    {
        m_implicit = false;
        m_leaf = Leaf::none;
        if (splitTable())
            return;
        m_leaf = Leaf::paragraph; // while its lines are read
        const QString text = blockText();
        m_leaf = Leaf::none;
        placeParagraph(text);
    }

    // A paragraph's text: an item's first line, a later paragraph of an
    // item, or a paragraph of its own (a quoted one keeps its breaks).
    void placeParagraph(const QString &text)
    {
        if (Container *item = innermostItem()) {
            if (!item->itemShown) {
                showItem(text);
            } else {
                MarkdownListItem more;
                more.depth = listDepth();
                more.text = text;
                more.continuation = true;
                m_items.append(more);
            }
            return;
        }
        const bool quoted = quoteDepth() > 0;
        emitBlock(MarkdownBlock::prose(quoted ? text : MarkdownBlocks::spaceSentences(text), quoted));
        if (m_stack.empty())
            topProse.push_back({blocks.size() - 1, m_textFirst, m_textLast});
    }

    void leaveHeading()
    {
        m_leaf = Leaf::none;
        QString text = blockText();
        // An ATX heading: without its opening hashes and its closing run.
        if (text.startsWith(QLatin1Char('#')) && !text.contains(QLatin1Char('\n'))) {
            qsizetype hashes = 0;
            while (hashes < text.size() && text[hashes] == QLatin1Char('#'))
                ++hashes;
            if (hashes == m_level && (hashes == text.size() || isHSpace(text[hashes]))) {
                QStringView rest = trimH(QStringView(text).sliced(hashes));
                qsizetype run = rest.size();
                while (run > 0 && rest[run - 1] == QLatin1Char('#'))
                    --run;
                if (run == 0)
                    rest = {};
                else if (run < rest.size() && isHSpace(rest[run - 1]))
                    rest = trimH(rest.first(run));
                text = rest.toString();
            }
        }
        emitBlock(MarkdownBlock::heading(m_level, text));
    }

    void leaveCode()
    {
        m_leaf = Leaf::none;
        if (m_max >= 0)
            cover(m_lines.lineOf(m_min), m_lines.lineOf(m_max - 1), false);
        QString code;
        if (const std::optional<QString> written = writtenCode()) {
            code = *written;
        } else {
            code = QString::fromUtf8(m_code);
            if (code.endsWith(QLatin1Char('\n')))
                code.chop(1);
        }
        MarkdownBlock block = MarkdownBlock::code(m_language.isEmpty() ? std::nullopt : std::optional<QString>(m_language), code);
        // Code in an item stands with the item's text.
        if (std::any_of(m_stack.begin(), m_stack.end(), [](const Container &c) { return c.type == MD_BLOCK_LI; }))
            block.itemDepth = listDepth();
        emitBlock(std::move(block));
    }

    // A row's cells as GitHub's tables cut them: at every bar not after a
    // backslash (inside a code span too), without a bar at either end; an
    // escaped bar is a bar inside its cell.
    QStringList rowCells(qsizetype line) const
    {
        const QByteArrayView bytes = lineText(line, false, std::numeric_limits<qsizetype>::max());
        QStringList cells;
        cells.reserve(m_columns);
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            // ASCII (most rows): cut in its bytes, each cell widened once.
            const auto trimmed = [](QByteArrayView text) {
                while (!text.isEmpty() && isBlankByte(text.front()))
                    text = text.sliced(1);
                while (!text.isEmpty() && isBlankByte(text.back()))
                    text.chop(1);
                return text;
            };
            cutRow(bytes, cells, trimmed, [](QByteArrayView text) { return QString::fromLatin1(text); });
        } else {
            const QString row = QString::fromUtf8(bytes);
            cutRow(QStringView(row), cells, &trimH, [](QStringView text) { return text.toString(); });
        }
        return cells;
    }
    // A row's text cut at bars into `cells`: each trimmed by `trim` and
    // made a string by `widen`.
    template<typename View, typename Trim, typename Widen>
    static void cutRow(View text, QStringList &cells, Trim trim, Widen widen)
    {
        text = trim(text);
        if (!text.isEmpty() && text.front() == u'|')
            text = text.sliced(1);
        const auto add = [&](View part) {
            QString out = widen(trim(part));
            if (out.contains(QLatin1Char('\\')))
                out.replace(QLatin1String("\\|"), QLatin1String("|"));
            cells.append(std::move(out));
        };
        qsizetype start = 0;
        for (qsizetype at = 0; at < text.size(); ++at) {
            if (text[at] == u'\\') {
                ++at;
                continue;
            }
            if (text[at] == u'|') {
                add(text.sliced(start, at - start));
                start = at + 1;
            }
        }
        if (start < text.size() && !trim(text.sliced(start)).isEmpty())
            add(text.sliced(start));
    }

    void leaveTable()
    {
        m_leaf = Leaf::none;
        // md4c takes a header row of another width than the delimiter row
        // for a table; GitHub's reader reads those lines as a paragraph.
        QStringList header = !m_rowLines.empty() && m_rowLines.front() >= 0 ? rowCells(m_rowLines.front()) : QStringList();
        if (!m_rowLines.empty() && m_rowLines.front() >= 0 && header.size() != m_columns) {
            qsizetype last = std::min(m_rowLines.front() + 1, m_lines.count() - 1); // the delimiter row
            for (const qsizetype line : m_rowLines)
                last = std::max(last, line);
            m_min = m_lines.start(m_rowLines.front());
            m_max = m_lines.end(last);
            const QString text = blockText();
            emitBlock(MarkdownBlock::prose(MarkdownBlocks::spaceSentences(text), quoteDepth() > 0));
            return;
        }
        QStringList headers;
        QList<QStringList> rows;
        qsizetype first = -1;
        qsizetype last = -1;
        for (std::size_t r = 0; r < m_rowLines.size(); ++r) {
            const qsizetype line = m_rowLines[r];
            QStringList cells = r == 0 ? std::move(header) : line >= 0 ? rowCells(line) : QStringList();
            if (line >= 0) {
                first = first < 0 ? line : std::min(first, line);
                last = std::max(last, line);
            }
            while (cells.size() < m_columns)
                cells.append(QString());
            if (cells.size() > m_columns)
                cells.resize(m_columns);
            if (r == 0)
                headers = cells;
            else
                rows.append(cells);
        }
        if (first >= 0)
            cover(first, last);
        while (m_aligns.size() < m_columns)
            m_aligns.append(MarkdownBlock::Align::none);
        if (m_topTable && m_stack.empty() && !m_rowLines.empty() && m_rowLines.front() >= 0) {
            // Each later body row is a place to start again, with the
            // header and delimiter rows read before it.
            for (std::size_t r = 2; r < m_rowLines.size(); ++r) {
                if (m_rowLines[r] != m_rowLines[r - 1] + 1)
                    break;
                InnerStart start;
                start.line = m_rowLines[r];
                start.firstBlock = blocks.size() + (m_items.isEmpty() ? 0 : 1);
                start.before = qsizetype(r) - 1;
                start.table = true;
                start.headerLine = m_rowLines.front();
                inner.push_back(start);
            }
        }
        m_topTable = false;
        emitBlock(MarkdownBlock::table(headers, rows, m_aligns));
    }

    // The runs of lines no block holds, for the link reference definitions
    // among them (from the first line that opens with a bracket).
    void collectDefinitionRuns()
    {
        const qsizetype n = m_lines.count();
        for (qsizetype line = 0; line < n;) {
            if (covered(line) || blankLine(line)) {
                ++line;
                continue;
            }
            const qsizetype start = line;
            QByteArray text;
            bool bracket = false;
            for (; line < n && !covered(line) && !blankLine(line); ++line) {
                const QByteArrayView content = lineText(line, true, std::numeric_limits<qsizetype>::max());
                if (!bracket && !content.startsWith('['))
                    continue;
                bracket = true;
                if (!text.isEmpty())
                    text += '\n';
                text.append(content);
            }
            if (bracket)
                definitionRuns.emplace_back(start, QString::fromUtf8(text));
        }
    }

    const LineIndex &m_lines;
    const std::vector<qsizetype> &m_delimiterRows;
    const std::vector<qsizetype> &m_rewritten;
    const QByteArray &m_writtenBytes;
    const std::vector<qsizetype> &m_writtenStarts;
    const std::vector<qsizetype> &m_inserted;
    std::optional<int> m_continueNumber;
    qsizetype m_innerItem = -1; // the item start waiting for its line
    const char *m_d = nullptr;
    qsizetype m_n = 0;
    std::vector<bool> m_covered;
    std::vector<bool> m_firm;
    QByteArray m_joined; // a block's lines joined, as blockText last made them
    qsizetype m_noted = 0; // the line of the last text noted
    std::vector<Container> m_stack;
    QList<MarkdownListItem> m_items;
    Leaf m_leaf = Leaf::none;
    bool m_implicit = false;
    qsizetype m_min = 0;
    qsizetype m_max = -1;
    qsizetype m_addressMin = 0;
    qsizetype m_addressMax = -1;
    int m_breaks = 0; // line breaks in the block's text
    qsizetype m_textFirst = 0; // the lines the last block's text stands on
    qsizetype m_textLast = -1;
    // The block's text starts inside a span (a code span, a link) or ends
    // with one: its first or last line may hold only the span's markup.
    bool m_opensWithSpan = false;
    bool m_closesWithSpan = false;
    int m_level = 0;
    QByteArray m_code;
    struct CodeLine
    {
        qsizetype begin = -1; // where the line's rest starts, when it has one
        int indent = 0;       // columns of indentation md4c gave before it
        int nulls = 0;        // NULs of the source before its rest
    };
    std::vector<CodeLine> m_codeLines;
    bool m_codeLineOpen = false;
    bool m_fenced = false;
    QString m_language;
    int m_columns = 0;
    QList<MarkdownBlock::Align> m_aligns;
    std::vector<qsizetype> m_rowLines;
    bool m_inHead = false;
    bool m_topTable = false; // the table being read stands at the top
};

// While a text streams, its last line is read once complete when it holds
// only marks that may yet turn it into a rule, an underline, a table's
// delimiter row or a fence.
qsizetype readableEnd(QStringView text)
{
    qsizetype start = text.size();
    while (start > 0 && text[start - 1] != QLatin1Char('\n') && text[start - 1] != QLatin1Char('\r'))
        --start;
    const QStringView last = trimH(text.sliced(start));
    if (last.isEmpty())
        return text.size();
    for (const QChar c : last) {
        if (!QStringView(u"-=*_:|`~+").contains(c) && !isHSpace(c))
            return text.size();
    }
    return start;
}

} // namespace

namespace MarkdownBlocks {

QString spaceSentences(const QString &text)
{
    return spacedSentences(text);
}

QList<MarkdownBlock> parse(const QString &source, bool streamSoft)
{
    MarkdownStreamParser parser;
    parser.m_readsOn = false; // read once: no place to read on from is wanted
    return parser.update(source, streamSoft);
}

QString blockId(int index, const MarkdownBlock &block)
{
    QString tag;
    switch (block.kind) {
    case MarkdownBlock::Kind::prose:
        tag = QStringLiteral("p");
        break;
    case MarkdownBlock::Kind::heading:
        tag = QStringLiteral("h") + QString::number(block.level);
        break;
    case MarkdownBlock::Kind::list:
        tag = QStringLiteral("l");
        break;
    case MarkdownBlock::Kind::table:
        tag = QStringLiteral("t");
        break;
    case MarkdownBlock::Kind::code:
        tag = QStringLiteral("c-") + block.language.value_or(QString());
        break;
    case MarkdownBlock::Kind::rule:
        tag = QStringLiteral("r");
        break;
    }
    return QString::number(index) + QLatin1Char('-') + tag;
}

} // namespace MarkdownBlocks

MarkdownStreamParser::MarkdownStreamParser() = default;
MarkdownStreamParser::~MarkdownStreamParser() = default;

namespace {

// One reading of a text from some place on: its lines (with the delimiter
// rows of its tables written out in full) and the blocks md4c finds there.
// `tablePrefix`: the header and delimiter rows of a table the text starts
// inside, read first; its lines stand at the text's start.
class Reading
{
public:
    Reading(QStringView text, const QString &tablePrefix, std::optional<int> continueNumber)
        : prepared(prepare(text, tablePrefix)), utf8(prepared.text.toUtf8()),
          lines(utf8, prepared.text, prepared.originalStart), reader(utf8, lines, prepared, continueNumber)
    {
        reader.read();
    }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

    TableText prepared;
    QByteArray utf8;
    LineIndex lines;
    BlockReader reader;

private:
    static TableText prepare(QStringView text, const QString &tablePrefix)
    {
        QString prefixed;
        if (!tablePrefix.isEmpty()) {
            prefixed = tablePrefix;
            prefixed += text;
            text = prefixed;
        }
        TableText prepared = tableText(text);
        if (!tablePrefix.isEmpty()) {
            if (prepared.originalStart.empty())
                prepared.originalStart = LineIndex::unitStarts(text);
            for (qsizetype &start : prepared.originalStart)
                start = std::max<qsizetype>(0, start - tablePrefix.size());
        }
        return prepared;
    }
};

// What the lines of a paragraph above a place inside it leave open for the
// lines below: runs of backticks that closed no code span (their lengths,
// as `CodeSpans::unclosed`) and brackets no bracket closed. While no later
// line closes one, the lines above read as they do now.
struct OpenSpans
{
    quint64 runs = 0;
    int brackets = 0;
};

// What `text` leaves open, or nothing when it ends inside a link's target
// or title (a later line may close it).
std::optional<OpenSpans> openSpans(QStringView text)
{
    const CodeSpans code(text);
    OpenSpans open;
    open.runs = code.unclosed;
    auto span = code.spans.begin();
    int parentheses = 0; // inside a link's target and title
    QChar quote;         // inside a title
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (span != code.spans.end() && at == span->first) {
            at = span->second - 1;
            ++span;
            continue;
        }
        const QChar c = text[at];
        if (c == QLatin1Char('\\')) {
            ++at;
            continue;
        }
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (parentheses > 0) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\''))
                quote = c;
            else if (c == QLatin1Char('('))
                ++parentheses;
            else if (c == QLatin1Char(')'))
                --parentheses;
        } else if (c == QLatin1Char('[')) {
            ++open.brackets;
        } else if (c == QLatin1Char(']')) {
            open.brackets = std::max(0, open.brackets - 1);
            if (at + 1 < text.size() && text[at + 1] == QLatin1Char('(')) {
                parentheses = 1;
                ++at;
            }
        }
    }
    if (parentheses > 0 || !quote.isNull())
        return std::nullopt;
    return open;
}

// Whether `text`, read after lines that left `open`, may close any of it:
// a run of backticks as long as an open one, or a bracket that no bracket
// of its own opened (an autolink may hide one).
bool mayClose(QStringView text, const OpenSpans &open)
{
    if (open.runs) {
        if (MarkdownInline::forEachBacktickRun(
                text, [&](qsizetype, qsizetype length) { return (open.runs & CodeSpans::lengthBit(length)) != 0; }))
            return true;
    }
    if (open.brackets > 0 && text.contains(QLatin1Char(']'))) {
        if (text.contains(QLatin1Char('<')))
            return true;
        const CodeSpans code(text);
        auto span = code.spans.begin();
        int depth = 0;
        for (qsizetype at = 0; at < text.size(); ++at) {
            if (span != code.spans.end() && at == span->first) {
                at = span->second - 1;
                ++span;
            } else if (text[at] == QLatin1Char('\\')) {
                ++at;
            } else if (text[at] == QLatin1Char('[')) {
                ++depth;
            } else if (text[at] == QLatin1Char(']') && --depth < 0) {
                return true;
            }
        }
    }
    return false;
}

// Whether a paragraph starting `text` may open with a link reference
// definition: after up to three spaces, a label (brackets without an
// unescaped bracket inside) followed by a colon, or one not yet closed.
bool mayDefine(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && at < 3 && text[at] == QLatin1Char(' '))
        ++at;
    if (at >= text.size() || text[at] != QLatin1Char('['))
        return false;
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\'))
            ++i;
        else if (text[i] == QLatin1Char('['))
            return false;
        else if (text[i] == QLatin1Char(']'))
            return i + 1 >= text.size() || text[i + 1] == QLatin1Char(':');
    }
    return true;
}

// Whether a reading that starts at a line inside a paragraph (the place
// chosen by `anchorAt`) reads the rest of it as the whole reading does:
// it must find that line the first of a paragraph at the top of the text,
// not a heading (an underline came) nor a table's header, and each of its
// lines must hold text that emphasis from above cannot take for its marks
// (so its last line is the same for both). The line after it is blank or
// opens a block for both, or heads a table cut from it.
bool readsOn(const Reading &reading)
{
    const BlockReader &reader = reading.reader;
    if (reader.blocks.isEmpty() || reader.tops.empty() || reader.topProse.empty())
        return false;
    const BlockReader::ProseLines &prose = reader.topProse.front();
    if (prose.block != 0 || prose.first != 0 || prose.last < 0 || reader.tops.front().line != 0
        || reader.tops.front().firstBlock != 0)
        return false;
    for (qsizetype line = 0; line <= prose.last; ++line)
        if (!reader.firm(line))
            return false;
    return true;
}

// `block` goes on with `more` (the same list's later items, the same
// table's later rows).
void continueWith(MarkdownBlock &block, const MarkdownBlock &more)
{
    block.items.append(more.items);
    block.rows.append(more.rows);
}

// `closed` followed by `blocks`, the first of which goes on with the last
// closed block when `continues`.
void appendContinuing(QList<MarkdownBlock> &closed, bool continues, const QList<MarkdownBlock> &blocks)
{
    qsizetype from = 0;
    if (continues && !closed.isEmpty() && !blocks.isEmpty() && blocks.first().kind == closed.last().kind) {
        continueWith(closed.last(), blocks.first());
        from = 1;
    }
    if (closed.isEmpty() && from == 0)
        closed = blocks; // shared, not copied block by block
    else
        closed.append(blocks.sliced(from));
}

// The lines inside the paragraph at `startLine` (block `block`) of a
// reading that starts at `base` in `source` that may hold a place where the
// next update may read from (`anchorAt` picks it). `fresh`: the paragraph
// starts there (else the reading starts at the current anchor).
bool anchorLines(const Reading &reading, qsizetype base, qsizetype block, qsizetype startLine, bool fresh, QStringView source,
                 std::pair<qsizetype, qsizetype> &retry, MarkdownAnchorLines &found)
{
    const BlockReader &reader = reading.reader;
    const LineIndex &lines = reading.lines;
    const auto prose = std::find_if(reader.topProse.begin(), reader.topProse.end(),
                                    [&](const BlockReader::ProseLines &p) { return p.block == block; });
    if (prose == reader.topProse.end() || prose->first != startLine || reader.blocks[block].kind != MarkdownBlock::Kind::prose
        || reader.blocks[block].quoted)
        return false;
    const qsizetype from = base + lines.unitStart(startLine);
    // A paragraph found without a place (`retry`: where it starts, and how
    // long the text must be) is looked at again once it has grown by a
    // quarter.
    if (fresh && retry.first == from && source.size() < retry.second)
        return false;
    // Link reference definitions at a paragraph's start are read with all
    // its lines (a title may close lines later).
    if (fresh && mayDefine(source.sliced(from))) {
        retry = {from, source.size() + std::max<qsizetype>(4096, (source.size() - from) / 4)};
        return false;
    }
    // The last complete lines of the paragraph's text that start with a
    // letter (so they open no block and no definition), where no fence or
    // table is open and which hold text.
    const qsizetype lastComplete = lines.endsWithBreak() ? lines.count() - 1 : lines.count() - 2;
    found.paragraph = reader.blocks[block].text;
    found.from = from;
    found.count = 0;
    for (qsizetype line = std::min(prose->last, lastComplete); line > startLine && found.count < 2; --line) {
        const qsizetype at = base + lines.unitStart(line);
        if (at >= source.size() || !source[at].isLetter() || !reading.prepared.settled[std::size_t(line)] || !reader.firm(line))
            continue;
        found.lines[found.count++] = {line - startLine, at};
    }
    return found.count > 0;
}

// The place among `found` the next update may read from: `anchor` (in
// `source`), the length of the paragraph's text above it (`length`, in
// `paragraph`) and what the lines above leave open (`open`). What the lines
// above it leave open must be open in the text read too (the spacing of
// their sentences was read with it). `fresh`: the paragraph starts at
// `found.from` (else the reading starts at the current anchor, `length`
// long in the text, below lines that left `open`).
bool anchorAt(const MarkdownAnchorLines &found, bool fresh, QStringView source, qsizetype &anchor, qsizetype &length,
              QString &paragraph, OpenSpans &open, std::pair<qsizetype, qsizetype> &retry)
{
    const qsizetype from = found.from;
    for (int k = 0; k < found.count; ++k) {
        const auto [feedsAbove, at] = found.lines[k];
        // An autolink may hold a backtick (the code spans here do not see
        // autolinks): lines below never make up for it.
        const QStringView upper = source.sliced(from, at - from);
        if (upper.contains(QLatin1Char('`')) && upper.contains(QLatin1Char('<'))) {
            if (fresh)
                retry = {from, source.size() + std::max<qsizetype>(4096, (source.size() - from) / 4)};
            continue;
        }
        const std::optional<OpenSpans> above = openSpans(upper);
        if (!above || mayClose(source.sliced(at), *above))
            continue;
        // The paragraph's text up to that line: its lines joined by line
        // feeds (spacing adds none), the feed before the line included.
        const QString &text = found.paragraph;
        qsizetype end = fresh ? 0 : length;
        for (qsizetype feeds = feedsAbove; feeds > 0 && end >= 0; --feeds) {
            end = text.indexOf(QLatin1Char('\n'), end);
            if (end >= 0)
                ++end;
        }
        if (end < 0)
            return false;
        anchor = at;
        length = end;
        paragraph = text;
        if (fresh)
            open = *above;
        else
            open = {open.runs | above->runs, open.brackets + above->brackets};
        return true;
    }
    return false;
}

// Where the last line of `text` before `end` starts.
qsizetype lineStartBefore(QStringView text, qsizetype end)
{
    return end > 0 ? text.lastIndexOf(QLatin1Char('\n'), end - 1) + 1 : 0;
}

// Whether a line holds nothing but blanks and quote markers.
bool blankInQuotes(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return isHSpace(c) || c == QLatin1Char('>'); });
}

// Whether a line holds an item's marker and nothing after it (in quotes too).
bool emptyItemLine(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && (isHSpace(line[at]) || line[at] == QLatin1Char('>')))
        ++at;
    if (at < line.size() && QStringView(u"-+*\u2022").contains(line[at])) {
        ++at;
    } else {
        const qsizetype digits = at;
        while (at < line.size() && at - digits < 10 && line[at].isDigit())
            ++at;
        if (at == digits || at - digits > 9 || at >= line.size() || (line[at] != QLatin1Char('.') && line[at] != QLatin1Char(')')))
            return false;
        ++at;
    }
    return trimH(line.sliced(at)).isEmpty();
}

// What the lines before a reading leave for `blankRunThenIndent`: how many
// blank lines (inside their quotes) stand right before it, up to two, and
// whether an empty item stands right before those.
struct LinesBefore
{
    int blanks = 0;
    bool emptyItem = false;
};

LinesBefore linesBefore(QStringView text, qsizetype at)
{
    LinesBefore before;
    while (at > 0) {
        const qsizetype start = lineStartBefore(text, at - 1);
        const QStringView line = text.sliced(start, at - 1 - start).trimmed();
        if (!blankInQuotes(line)) {
            before.emptyItem = emptyItemLine(line);
            break;
        }
        if (++before.blanks == 2)
            break;
        at = start;
    }
    return before;
}

// Whether the text a reading read holds, outside fenced code and tables, a
// line with blanks before its text (past its quote markers) after two
// blank lines (blank inside their quotes too), or after an empty item and
// a blank line (`before`: what the lines before the reading leave). md4c
// reads such a line in an item above, after it, or as code depending on
// what stands before the list and after the line, so a reading that starts
// later may not read it as the whole text does.
bool blankRunThenIndent(const Reading &reading, LinesBefore before)
{
    const QString &text = reading.prepared.text;
    const LineIndex &lines = reading.lines;
    for (qsizetype line = 0; line < lines.count(); ++line) {
        if (std::size_t(line) < reading.prepared.settled.size() && !reading.prepared.settled[std::size_t(line)]) {
            before = {};
            continue;
        }
        const qsizetype start = lines.unitStartIn(line);
        const qsizetype end = line + 1 < lines.count() ? lines.unitStartIn(line + 1) : text.size();
        const QStringView content = QStringView(text).sliced(start, end - start);
        if (blankInQuotes(content.trimmed())) {
            ++before.blanks;
            continue;
        }
        if (before.blanks >= 2 || (before.blanks >= 1 && before.emptyItem)) {
            for (qsizetype at = 0; at < content.size() && (isHSpace(content[at]) || content[at] == QLatin1Char('>')); ++at)
                if (isHSpace(content[at]))
                    return true;
        }
        before = {0, emptyItemLine(content.trimmed())};
    }
    return false;
}

} // namespace

void MarkdownStreamParser::placePendingAnchor()
{
    if (!m_anchorLines)
        return;
    OpenSpans open{m_openRuns, m_openBrackets};
    if (anchorAt(*m_anchorLines, true, m_source, m_anchor, m_anchorLength, m_paragraph, open, m_retry)) {
        m_openRuns = open.runs;
        m_openBrackets = open.brackets;
    }
    m_anchorLines.reset();
}

const QList<MarkdownBlock> &MarkdownStreamParser::update(const QString &source, bool streamSoft)
{
    // What the last update left to look for when the text grows, first the
    // place in its open paragraph to read on from.
    placePendingAnchor();
    if (std::exchange(m_notesPending, false) && streamSoft == m_streamSoft && source.size() > m_source.size()) {
        noteOpenEnd();
        noteGrowingLines();
    }
    if (extendOpenEnd(source, streamSoft) || extendGrowingLines(source, streamSoft))
        return m_blocks;
    // The blocks before the resume point are closed: they are kept while the
    // text before it and the line there (which decides where they end: it
    // was complete) are unchanged and read under the same flag.
    const auto throughLine = [&](qsizetype at) {
        if (at == 0)
            return qsizetype(0);
        while (at < m_source.size() && m_source[at] != QLatin1Char('\n') && m_source[at] != QLatin1Char('\r'))
            ++at;
        return std::min(at + 1, m_source.size());
    };
    const qsizetype kept = throughLine(m_resume);
    bool reuse = m_started && streamSoft == m_streamSoft && kept <= source.size();
    if (reuse && kept > 0)
        reuse = QStringView(source).first(kept) == QStringView(m_source).first(kept);
    const auto forget = [&] {
        m_resume = 0;
        m_retry = {-1, 0};
        m_closed.clear();
        m_closedDefinitions.clear();
        m_closedContinues = false;
        m_continueNumber.reset();
        m_tablePrefix.clear();
    };
    if (!reuse)
        forget();
    // So are the lines of the last paragraph above its anchor, and the line
    // there.
    const qsizetype anchored = m_anchor >= 0 ? throughLine(m_anchor) : 0;
    if (!reuse || anchored > source.size()
        || (m_anchor >= 0
            && QStringView(source).sliced(kept, anchored - kept) != QStringView(m_source).sliced(kept, anchored - kept)))
        m_anchor = -1;
    m_keptBlocks = m_closed.size() - (m_closedContinues ? 1 : 0);
    m_blocks.clear(); // gives up its share of the paragraph's text

    // A long paragraph at the end is read on from its anchor: the reading
    // from there gives the rest of its text and the blocks after it, when
    // the lines above the anchor cannot read otherwise (else the whole
    // paragraph is read again).
    std::unique_ptr<Reading> reading;
    qsizetype base = m_resume;
    if (m_anchor >= 0) {
        QStringView window = QStringView(source).sliced(m_anchor);
        if (streamSoft)
            window = window.first(readableEnd(window));
        std::unique_ptr<Reading> fromAnchor;
        if (!mayClose(window, {m_openRuns, m_openBrackets}))
            fromAnchor = std::make_unique<Reading>(window, QString(), std::nullopt);
        if (fromAnchor && readsOn(*fromAnchor) && !blankRunThenIndent(*fromAnchor, {})) {
            base = m_anchor;
            m_paragraph.truncate(m_anchorLength);
            m_paragraph += fromAnchor->reader.blocks.first().text;
            fromAnchor->reader.blocks.first().text = m_paragraph;
            reading = std::move(fromAnchor);
        } else {
            m_anchor = -1;
        }
    }
    const bool onward = reading != nullptr;
    if (!reading) {
        QStringView tail = QStringView(source).sliced(m_resume);
        if (streamSoft)
            tail = tail.first(readableEnd(tail));
        reading = std::make_unique<Reading>(tail, m_tablePrefix, m_continueNumber);
        if (m_resume > 0 && blankRunThenIndent(*reading, linesBefore(source, m_resume))) {
            // Read from the start: what the reading from the resume point
            // holds may read otherwise there.
            forget();
            m_keptBlocks = 0;
            base = 0;
            tail = source;
            if (streamSoft)
                tail = tail.first(readableEnd(tail));
            reading = std::make_unique<Reading>(tail, QString(), std::nullopt);
        }
    }
    m_lastReadFrom = base;
    const TableText &prepared = reading->prepared;
    const LineIndex &lines = reading->lines;
    const BlockReader &reader = reading->reader;

    m_definitions = m_closedDefinitions;
    for (const auto &[line, text] : reader.definitionRuns)
        MarkdownInline::readDefinitions(text, m_definitions);
    if (!m_readsOn) {
        // Read once: the blocks are all there is to keep.
        m_blocks = std::move(reading->reader.blocks);
        if (m_blocks.isEmpty())
            m_blocks.append(MarkdownBlock::prose(QString(QLatin1String(""))));
        return m_blocks;
    }
    m_blocks = m_closed;
    appendContinuing(m_blocks, m_closedContinues, reader.blocks);
    if (m_blocks.isEmpty())
        m_blocks.append(MarkdownBlock::prose(QString(QLatin1String(""))));

    // The last place that starts on a complete line, right after a blank
    // line or a block, is where the next update reads again from: what
    // comes later cannot change how the text before it reads. Places are
    // the blocks at the top of the text and the later items of a list or
    // rows of a table that stands last there.
    OpenSpans open{m_openRuns, m_openBrackets};
    const qsizetype lastComplete = lines.endsWithBreak() ? lines.count() - 1 : lines.count() - 2;
    const qsizetype firstReal = onward || m_tablePrefix.isEmpty() ? 1 : 3; // a prefix's lines are no place
    const auto eligible = [&](qsizetype line) {
        return line >= firstReal && line <= lastComplete && (reader.covered(line - 1) || reader.blankLine(line - 1));
    };
    // Outside a table a reading that starts afresh must not come after
    // table rows (it would read lines apart that the whole reads on), nor
    // where the whole text's delimiter rows are looked for no more (a fence
    // opened in a quote is taken to run on past it).
    const auto fresh = [&](qsizetype line) {
        return std::size_t(line) < prepared.afterTable.size() && !prepared.afterTable[std::size_t(line)]
               && prepared.settled[std::size_t(line)];
    };
    // md4c reads the first block of a text that starts with a blank line
    // otherwise than the same block alone (a list's item ends sooner): no
    // place in it is taken.
    const bool blankFirst = base == 0 && lines.count() > 1
                            && QStringView(prepared.text).first(lines.unitStartIn(1)).trimmed().isEmpty();
    const BlockReader::InnerStart *inside = nullptr;
    const BlockReader::TopBlock *top = nullptr;
    // A table's header row read first by a later reading must read as one
    // (md4c reads a row that looks like a fence after an item's fence as a
    // row, and alone as a fence).
    const auto headerReads = [&](const BlockReader::InnerStart &start) {
        const QStringView header = QStringView(prepared.text).sliced(
            lines.unitStartIn(start.headerLine), lines.unitStartIn(start.headerLine + 1) - lines.unitStartIn(start.headerLine));
        return !fenceOpening(trimH(header.sliced(containerPrefix(header)).trimmed()));
    };
    for (auto start = reader.inner.rbegin(); start != reader.inner.rend() && !inside; ++start)
        if (eligible(start->line) && (start->table ? headerReads(*start) : fresh(start->line))
            && !(blankFirst && reader.tops.size() == 1))
            inside = &*start;
    for (auto candidate = reader.tops.rbegin(); candidate != reader.tops.rend() && !top; ++candidate)
        if (eligible(candidate->line) && fresh(candidate->line) && !(blankFirst && candidate.base() == reader.tops.begin() + 1))
            top = &*candidate;
    if (inside && (!top || inside->line > top->line)) {
        QList<MarkdownBlock> closed = reader.blocks.first(inside->firstBlock);
        if (inside->before > 0) {
            const MarkdownBlock &whole = reader.blocks[inside->firstBlock];
            MarkdownBlock part = whole;
            if (inside->table) {
                part.rows = whole.rows.first(inside->before);
            } else {
                part.items = whole.items.first(inside->before);
            }
            closed.append(part);
        }
        appendContinuing(m_closed, m_closedContinues, closed);
        for (const auto &[line, text] : reader.definitionRuns)
            if (line < inside->line)
                MarkdownInline::readDefinitions(text, m_closedDefinitions);
        if (inside->table) {
            const qsizetype header = inside->headerLine;
            m_tablePrefix = QStringView(prepared.text)
                                .sliced(lines.unitStartIn(header), lines.unitStartIn(header + 2) - lines.unitStartIn(header))
                                .toString();
        } else {
            m_tablePrefix.clear();
        }
        m_resume = base + lines.unitStart(inside->line);
        m_closedContinues = inside->before > 0;
        m_continueNumber = inside->table ? std::nullopt : std::optional<int>(inside->number);
        m_anchor = -1;
    } else if (top) {
        appendContinuing(m_closed, m_closedContinues, reader.blocks.first(top->firstBlock));
        for (const auto &[line, text] : reader.definitionRuns)
            if (line < top->line)
                MarkdownInline::readDefinitions(text, m_closedDefinitions);
        m_resume = base + lines.unitStart(top->line);
        m_closedContinues = false;
        m_continueNumber.reset();
        m_tablePrefix.clear();
        // The block read from next is a paragraph: a place inside it, looked
        // for by the next update.
        m_anchor = -1;
        MarkdownAnchorLines found;
        if (m_readsOn && anchorLines(*reading, base, top->firstBlock, top->line, true, source, m_retry, found))
            m_anchorLines = std::move(found);
    } else if (onward) {
        // Still inside the paragraph: its anchor moves on (or stays).
        MarkdownAnchorLines found;
        if (anchorLines(*reading, base, 0, 0, false, source, m_retry, found))
            anchorAt(found, false, source, m_anchor, m_anchorLength, m_paragraph, open, m_retry);
    } else if (m_readsOn && !m_closedContinues && m_tablePrefix.isEmpty() && !reader.tops.empty()
               && reader.tops.front().line == 0 && reader.tops.front().firstBlock == 0) {
        m_anchor = -1;
        MarkdownAnchorLines found;
        if (anchorLines(*reading, base, 0, 0, true, source, m_retry, found))
            m_anchorLines = std::move(found);
    }
    m_openRuns = open.runs;
    m_openBrackets = open.brackets;
    if (m_anchor < 0)
        m_paragraph.clear();
    m_source = source;
    m_streamSoft = streamSoft;
    m_started = true;
    // Where the next update may read on from is worked out when it comes.
    m_endFrom = -1;
    m_linesCut = -1;
    m_notesPending = true;
    return m_blocks;
}

namespace {

// The text of the paragraph still open at the end of `blocks`: a paragraph
// standing last, or the last item of a list standing last.
const QString *openEndText(const QList<MarkdownBlock> &blocks)
{
    if (blocks.isEmpty())
        return nullptr;
    const MarkdownBlock &last = blocks.last();
    if (last.kind == MarkdownBlock::Kind::prose)
        return &last.text;
    if (last.kind == MarkdownBlock::Kind::list && !last.items.isEmpty())
        return &last.items.last().text;
    return nullptr;
}

// The paragraph text of `lines` read as a reply of their own, when they
// read as one paragraph and nothing else. `spaced`: as a paragraph at the
// top (its sentences spaced), else as one in a quote or an item (as written).
std::optional<QString> paragraphAlone(const QString &lines, bool spaced)
{
    const Reading reading(spaced ? lines : QStringLiteral("> ") + lines, QString(), std::nullopt);
    const QList<MarkdownBlock> &blocks = reading.reader.blocks;
    if (blocks.size() != 1 || blocks.first().kind != MarkdownBlock::Kind::prose || blocks.first().quoted == spaced
        || !reading.reader.definitionRuns.empty())
        return std::nullopt;
    return blocks.first().text;
}

// Whether the paragraph open at the end of `blocks` has its sentences spaced.
bool spacedAtEnd(const QList<MarkdownBlock> &blocks)
{
    return blocks.last().kind == MarkdownBlock::Kind::prose && !blocks.last().quoted;
}

// Where a line's text starts after the marks of its containers (spaces,
// tabs and quote markers), or the line's end.
qsizetype afterContainerMarks(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && (isHSpace(line[at]) || line[at] == QLatin1Char('>')))
        ++at;
    return at;
}

// The length of a list item's marker and the spaces after it at `at`, or 0.
qsizetype itemMarkerAt(QStringView line, qsizetype at)
{
    qsizetype i = at;
    if (i < line.size() && QStringView(u"-+*\u2022").contains(line[i])) {
        ++i;
    } else {
        while (i < line.size() && i - at < 10 && line[i].isDigit())
            ++i;
        if (i == at || i - at > 9 || i >= line.size() || (line[i] != QLatin1Char('.') && line[i] != QLatin1Char(')')))
            return 0;
        ++i;
    }
    if (i >= line.size() || !isHSpace(line[i]))
        return 0;
    while (i < line.size() && isHSpace(line[i]))
        ++i;
    return i - at;
}

// Whether a line whose text (after its containers' marks) is `text` can
// only go on with a paragraph above it: it starts with a letter, with
// digits and then something other than an item's mark, with an opening
// bracket or quote, or with emphasis or a code span before a letter.
bool goesOnParagraph(QStringView text)
{
    if (text.isEmpty())
        return false;
    const QChar c = text[0];
    const QChar next = text.size() > 1 ? text[1] : QChar();
    if (c.isLetter() || QStringView(u"([\"'“‘").contains(c))
        return true;
    if (c.isDigit()) {
        // Not digits that end in an item's mark (also at the line's end: an
        // empty item, or one whose text has not come yet).
        qsizetype end = 0;
        while (end < text.size() && text[end].isDigit())
            ++end;
        return end < text.size() && text[end] != QLatin1Char('.') && text[end] != QLatin1Char(')');
    }
    if (c == QLatin1Char('*') || c == QLatin1Char('_'))
        return next.isLetter() || (next == c && text.size() > 2 && text[2].isLetter());
    return c == QLatin1Char('`') && !next.isNull() && next != c;
}

// A paragraph whose text starts so may begin with a link reference
// definition, or follow one whose title a later line may still close.
bool mayFollowDefinition(const QString &text)
{
    return !text.isEmpty() && QStringView(u"[\"'(<").contains(text.front());
}

} // namespace

void MarkdownStreamParser::noteOpenEnd()
{
    m_endFrom = -1;
    if (!m_readsOn)
        return;
    const QString *text = openEndText(m_blocks);
    if (!text || text->isEmpty() || mayFollowDefinition(*text))
        return;
    // The text's last line: after its containers' marks (and the marker of
    // an item it opens), a letter; the paragraph's text ends with it read alone.
    qsizetype lineStart = m_source.size();
    while (lineStart > 0 && m_source[lineStart - 1] != QLatin1Char('\n') && m_source[lineStart - 1] != QLatin1Char('\r'))
        --lineStart;
    const QStringView line = QStringView(m_source).sliced(lineStart);
    qsizetype at = afterContainerMarks(line);
    QString marks = line.first(at).toString();
    if (const qsizetype marker = itemMarkerAt(line, at); marker > 0) {
        at += marker;
        marks.clear(); // the lines after an item's first go on under it, not with its marker
    }
    if (at >= line.size() || !line[at].isLetter())
        return;
    const std::optional<QString> alone = paragraphAlone(line.sliced(at).toString(), spacedAtEnd(m_blocks));
    const qsizetype textFrom = alone ? text->size() - alone->size() : -1;
    if (textFrom < 0 || QStringView(*text).sliced(textFrom) != *alone
        || (textFrom > 0 && (*text)[textFrom - 1] != QLatin1Char('\n')))
        return;
    // The text above must read as it does whatever comes below: no code
    // span or link it leaves open may close there.
    const std::optional<OpenSpans> open = openSpans(QStringView(*text).first(textFrom));
    if (!open || mayClose(*alone, *open))
        return;
    m_endFrom = lineStart + at;
    m_endTextFrom = textFrom;
    m_endMarks = marks;
    m_endRuns = open->runs;
    m_endBrackets = open->brackets;
}

bool MarkdownStreamParser::extendOpenEnd(const QString &source, bool streamSoft)
{
    if (m_endFrom < 0 || !m_started || streamSoft != m_streamSoft || source.size() <= m_source.size()
        || QStringView(source).first(m_source.size()) != m_source)
        return false;
    // The lines from the place on, each after the first without its
    // containers' marks: a later line goes on with the paragraph when its
    // text can only go on with it (see `goesOnParagraph`) after the same
    // marks or after spaces alone (a lazy line). A blank line or one
    // starting otherwise may end it.
    const QStringView added = QStringView(source).sliced(m_endFrom);
    // A last line of marks alone waits for its end (see `readableEnd`).
    if (added.contains(QLatin1Char('\r')) || (streamSoft && readableEnd(source) < source.size()))
        return false;
    QString lines;
    lines.reserve(added.size());
    std::vector<std::pair<qsizetype, qsizetype>> starts; // each line's start: in `lines`, in the source
    for (qsizetype at = 0; at <= added.size();) {
        qsizetype end = added.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            end = added.size();
        const QStringView line = added.sliced(at, end - at);
        if (at == 0) {
            starts.emplace_back(0, m_endFrom);
            lines += line;
        } else if (end == added.size()
                   && (m_endMarks.startsWith(line) || std::all_of(line.begin(), line.end(), [](QChar c) { return isHSpace(c); }))) {
            // A line feed at the end, and after it no more than the marks of
            // the paragraph's containers or blanks: the line has not begun
            // (a whole reading ends the paragraph there, as it ends here).
            break;
        } else {
            const qsizetype text = afterContainerMarks(line);
            const QStringView marks = line.first(text);
            if (!goesOnParagraph(line.sliced(text))
                || (marks != m_endMarks && std::any_of(marks.begin(), marks.end(), [](QChar c) { return !isHSpace(c); })))
                return false;
            lines += QLatin1Char('\n');
            starts.emplace_back(lines.size(), m_endFrom + at + text);
            lines += line.sliced(text);
        }
        at = end + 1;
    }
    const OpenSpans open{m_endRuns, m_endBrackets};
    if (mayClose(lines, open))
        return false;
    const bool spaced = spacedAtEnd(m_blocks);
    const std::optional<QString> alone = paragraphAlone(lines, spaced);
    if (!alone)
        return false;
    QList<MarkdownBlock> blocks = m_blocks;
    MarkdownBlock &last = blocks.last();
    QString &text = last.kind == MarkdownBlock::Kind::prose ? last.text : last.items.last().text;
    text.truncate(m_endTextFrom);
    text += *alone;
    m_blocks = std::move(blocks);

    // The place moves on: to the start of the last line read alone, or to
    // a word near the end of a long line.
    constexpr qsizetype kLongest = 1024;
    constexpr qsizetype kKept = 256;
    if (starts.size() > 1 || lines.size() > kLongest) {
        qsizetype place = -1;
        qsizetype sourcePlace = -1;
        const auto [lineStart, lineSource] = starts.back();
        if (lines.size() - lineStart <= kLongest && lineStart > 0) {
            place = lineStart;
            sourcePlace = lineSource;
        } else {
            for (qsizetype i = lines.size() - kKept; i > lineStart && i > 0; --i) {
                if (lines[i].isLetter() && isHSpace(lines[i - 1])) {
                    place = i;
                    sourcePlace = lineSource + (i - lineStart);
                    break;
                }
            }
        }
        if (place > 0) {
            const std::optional<QString> rest = paragraphAlone(lines.sliced(place), spaced);
            const qsizetype above = rest ? alone->size() - rest->size() : -1;
            if (above > 0 && QStringView(*alone).sliced(above) == *rest
                && ((*alone)[above - 1] == QLatin1Char('\n') || isHSpace((*alone)[above - 1]))) {
                const std::optional<OpenSpans> more = openSpans(QStringView(*alone).first(above));
                if (more && !mayClose(*rest, {m_endRuns | more->runs, m_endBrackets + more->brackets})) {
                    m_endFrom = sourcePlace;
                    m_endTextFrom += above;
                    m_endRuns |= more->runs;
                    m_endBrackets += more->brackets;
                }
            }
        }
    }
    m_keptBlocks = m_blocks.size() - 1;
    m_lastReadFrom = m_endFrom;
    m_source = source;
    return true;
}

namespace {

bool growsByLines(const MarkdownBlock &block)
{
    return block.kind == MarkdownBlock::Kind::code || block.kind == MarkdownBlock::Kind::table;
}

// Whether `tail` reads as lines of the code block or table `block`: the
// same kind, language, header and alignments, and some code or rows.
bool goesOn(const MarkdownBlock &block, const MarkdownBlock &tail)
{
    return block.kind == tail.kind && block.language == tail.language && block.headers == tail.headers
           && block.aligns == tail.aligns && (block.kind == MarkdownBlock::Kind::code ? !tail.text.isEmpty() : !tail.rows.isEmpty());
}

// `whole` (a code block or table) cut where `tail`, the same block read
// from a late line of it on, begins: `above` gets `whole` with its code or
// rows above that line. False when `tail` is not the same block's end.
bool cutAt(const MarkdownBlock &whole, const MarkdownBlock &tail, MarkdownBlock &above)
{
    if (!goesOn(whole, tail))
        return false;
    if (whole.kind == MarkdownBlock::Kind::code) {
        const qsizetype at = whole.text.size() - tail.text.size();
        if (at < 0 || QStringView(whole.text).sliced(at) != tail.text
            || (at > 0 && whole.text[at - 1] != QLatin1Char('\n')))
            return false;
        above = whole;
        above.text.truncate(at);
        return true;
    }
    const qsizetype at = whole.rows.size() - tail.rows.size();
    if (at < 0 || whole.rows.sliced(at) != tail.rows)
        return false;
    above = whole;
    above.rows.resize(at);
    return true;
}

// `above` followed by the code or rows of `tail`.
MarkdownBlock joinedAt(const MarkdownBlock &above, const MarkdownBlock &tail)
{
    MarkdownBlock whole = above;
    whole.text += tail.text;
    whole.rows += tail.rows;
    return whole;
}

} // namespace

namespace {

// The reading of `opening` followed by `lines`, as the parser reads from
// its resume point (`tablePrefix`, `continueNumber` as there).
std::unique_ptr<Reading> readAfter(const QString &opening, QStringView lines, bool streamSoft, const QString &tablePrefix,
                                   std::optional<int> continueNumber)
{
    QString text = opening;
    text += lines;
    QStringView read = text;
    if (streamSoft)
        read = read.first(readableEnd(read));
    return std::make_unique<Reading>(read, tablePrefix, continueNumber);
}

// Whether the line of `text` from `at` to `end` holds more than blanks. A
// reading may start at such a line only: a code line of blanks alone gives
// md4c's spaces, not the line as written, and a blank line at a block's
// end may yet be dropped or kept by the lines after it.
bool holdsText(QStringView text, qsizetype at, qsizetype end)
{
    return std::any_of(text.begin() + at, text.begin() + end, [](QChar c) { return !isHSpace(c); });
}

} // namespace

void MarkdownStreamParser::noteGrowingLines()
{
    m_linesCut = -1;
    if (!m_readsOn || m_anchor >= 0 || m_blocks.isEmpty() || !growsByLines(m_blocks.last()))
        return;
    const MarkdownBlock &last = m_blocks.last();
    const qsizetype count = last.kind == MarkdownBlock::Kind::code ? last.text.count(QLatin1Char('\n')) + 1 : last.rows.size();
    if (count == 0 || (last.kind == MarkdownBlock::Kind::code && last.text.isEmpty()))
        return;
    // Its lines are the text's last ones (a line feed at the very end
    // begins none): the first of them ends the lines that open it.
    const QStringView source = m_source;
    const qsizetype end = source.endsWith(QLatin1Char('\n')) ? source.size() - 1 : source.size();
    if (end <= m_resume || source.sliced(m_resume, end - m_resume).contains(QLatin1Char('\r')))
        return;
    qsizetype at = end;
    for (qsizetype k = 0; k < count && at >= m_resume; ++k)
        at = at > 0 ? source.lastIndexOf(QLatin1Char('\n'), at - 1) : -1;
    qsizetype first = at + 1;
    if (at < m_resume) {
        if (!m_closedContinues)
            return;
        first = m_resume; // rows of a table read on from its last row
    }
    const qsizetype cut = lineStartBefore(source, end);
    if (cut < first || !holdsText(source, cut, end))
        return;
    // Reading on leaves out the lines between the opening ones and the
    // cut, and looking for the cut reads the opening lines twice: while
    // those are the longer (a table a few rows long under a wide header),
    // a reading from the block's start costs less.
    if (cut - first < first - m_resume)
        return;
    // The opening lines alone open the block without code or rows; with the
    // lines from the cut on they read as the block's end, and the lines
    // left out between are as many as the lines of code or rows above it.
    const QString opening = source.sliced(m_resume, first - m_resume).toString();
    const std::unique_ptr<Reading> opened = readAfter(opening, {}, m_streamSoft, m_tablePrefix, m_continueNumber);
    const QList<MarkdownBlock> &openBlocks = opened->reader.blocks;
    if (openBlocks.isEmpty() || !openBlocks.last().text.isEmpty() || !openBlocks.last().rows.isEmpty()
        || openBlocks.last().kind != last.kind || openBlocks.last().language != last.language
        || openBlocks.last().headers != last.headers || openBlocks.last().aligns != last.aligns)
        return;
    const std::unique_ptr<Reading> reading = readAfter(opening, source.sliced(cut), m_streamSoft, m_tablePrefix, m_continueNumber);
    MarkdownBlock above;
    if (!reading->reader.definitionRuns.empty() || !readsAsBefore(reading->reader.blocks)
        || !cutAt(last, reading->reader.blocks.last(), above))
        return;
    const qsizetype between = source.sliced(first, cut - first).count(QLatin1Char('\n'));
    const qsizetype aboveLines = last.kind == MarkdownBlock::Kind::code ? above.text.count(QLatin1Char('\n')) : above.rows.size();
    if (between != aboveLines)
        return;
    m_linesCut = cut;
    m_linesOpening = opening;
    m_linesAbove = std::move(above);
}

bool MarkdownStreamParser::readsAsBefore(const QList<MarkdownBlock> &read) const
{
    // `read` (a reading from the resume point) gives the blocks there are,
    // but for the code or rows of the last.
    if (read.isEmpty())
        return false;
    QList<MarkdownBlock> blocks = m_closed;
    appendContinuing(blocks, m_closedContinues, read);
    if (blocks.size() != m_blocks.size())
        return false;
    for (qsizetype i = std::max<qsizetype>(0, m_closed.size() - 1); i + 1 < blocks.size(); ++i)
        if (!(blocks[i] == m_blocks[i]))
            return false;
    return true;
}

bool MarkdownStreamParser::extendGrowingLines(const QString &source, bool streamSoft)
{
    if (m_linesCut < 0 || !m_started || streamSoft != m_streamSoft || source.size() <= m_source.size()
        || QStringView(source).first(m_source.size()) != m_source
        || QStringView(source).sliced(m_source.size()).contains(QLatin1Char('\r')))
        return false;
    const std::unique_ptr<Reading> reading =
        readAfter(m_linesOpening, QStringView(source).sliced(m_linesCut), streamSoft, m_tablePrefix, m_continueNumber);
    const QList<MarkdownBlock> &read = reading->reader.blocks;
    if (!reading->reader.definitionRuns.empty() || !readsAsBefore(read) || !goesOn(m_linesAbove, read.last()))
        return false;
    m_blocks.last() = joinedAt(m_linesAbove, read.last());
    m_keptBlocks = m_blocks.size() - 1;
    m_lastReadFrom = m_linesCut;
    m_source = source;
    // The line read from moves on to the last once the lines after it
    // grow long.
    constexpr qsizetype kLongest = 512;
    if (source.size() - m_linesCut > kLongest) {
        const qsizetype end = source.endsWith(QLatin1Char('\n')) ? source.size() - 1 : source.size();
        const qsizetype cut = lineStartBefore(source, end);
        if (cut > m_linesCut && holdsText(source, cut, end)) {
            const std::unique_ptr<Reading> later =
                readAfter(m_linesOpening, QStringView(source).sliced(cut), streamSoft, m_tablePrefix, m_continueNumber);
            MarkdownBlock above;
            const auto lines = [](const MarkdownBlock &block) {
                return block.kind == MarkdownBlock::Kind::code ? block.text.count(QLatin1Char('\n')) : block.rows.size();
            };
            if (later->reader.definitionRuns.empty() && readsAsBefore(later->reader.blocks)
                && cutAt(m_blocks.last(), later->reader.blocks.last(), above)
                && lines(above) - lines(m_linesAbove) == QStringView(source).sliced(m_linesCut, cut - m_linesCut).count(QLatin1Char('\n'))) {
                m_linesCut = cut;
                m_linesAbove = std::move(above);
            }
        }
    }
    return true;
}
