#include "MarkdownBlocks.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <vector>

namespace {

// Tab and the Unicode space separators; line breaks are not among them.
bool isHSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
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

// A line feed that ends a line: not the second half of a CR LF pair.
qsizetype nextLineEnd(const QString &text, qsizetype from)
{
    for (qsizetype at = text.indexOf(QLatin1Char('\n'), from); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        if (at == 0 || text.at(at - 1) != QLatin1Char('\r'))
            return at;
    }
    return -1;
}

// The indentation at the start of a line: its width (a space counts 1, a
// tab 4) and how many characters it takes.
struct Indent
{
    int width = 0;
    qsizetype length = 0;
};

Indent indentOf(QStringView line)
{
    Indent indent;
    for (; indent.length < line.size(); ++indent.length) {
        if (line[indent.length] == QLatin1Char(' '))
            indent.width += 1;
        else if (line[indent.length] == QLatin1Char('\t'))
            indent.width += 4;
        else
            break;
    }
    return indent;
}

struct ListLine
{
    int depth;
    bool ordered;
    int number;        // ordered: the number written before the marker
    QChar delimiter;   // ordered: "." or ")"
    int contentColumn; // where the item's text starts (its indentation, marker and spaces)
    QStringView text;
};

// The value of the digits of an ordered marker: digits of any script count;
// a numeral that is no decimal digit reads as 1. Capped at nine digits.
int markerNumber(QStringView digits)
{
    qint64 value = 0;
    for (const QChar c : digits) {
        const int digit = c.digitValue();
        if (digit < 0)
            return 1;
        value = std::min<qint64>(value * 10 + digit, 999'999'999);
    }
    return int(value);
}

std::optional<ListLine> listLine(QStringView raw)
{
    const Indent indent = indentOf(raw);
    const int depth = std::min(indent.width / 2, 8);
    const QStringView rest = raw.sliced(indent.length);
    // Spaces after the marker's own one belong to the item's indentation
    // (up to three more; beyond that the text is indented within the item).
    const auto column = [&](qsizetype markerLength, QStringView text) {
        qsizetype spaces = 0;
        while (spaces < text.size() && text[spaces] == QLatin1Char(' '))
            ++spaces;
        return indent.width + int(markerLength) + int(spaces <= 3 ? spaces : 0);
    };
    static const std::array<QString, 3> markers{QStringLiteral("- "), QStringLiteral("* "), QStringLiteral("• ")};
    for (const QString &marker : markers) {
        if (rest.startsWith(marker)) {
            const QStringView text = rest.sliced(marker.size());
            return ListLine{depth, false, 0, QChar(), column(marker.size(), text), text};
        }
    }
    qsizetype end = 0;
    while (end < rest.size() && rest[end].isNumber())
        ++end;
    if (end == 0 || end + 1 >= rest.size() || (rest[end] != QLatin1Char('.') && rest[end] != QLatin1Char(')'))
        || rest[end + 1] != QLatin1Char(' '))
        return std::nullopt;
    const QStringView text = rest.sliced(end + 2);
    return ListLine{depth, true, markerNumber(rest.first(end)), rest[end], column(end + 2, text), text};
}

std::optional<std::pair<int, QStringView>> headingLevel(QStringView trimmed)
{
    if (!trimmed.startsWith(QLatin1Char('#')))
        return std::nullopt;
    int hashes = 0;
    while (hashes < trimmed.size() && trimmed[hashes] == QLatin1Char('#'))
        ++hashes;
    if (hashes > 4)
        return std::nullopt;
    QStringView text = trimH(trimmed.sliced(hashes));
    // A closing run of hashes after a space is no part of the text
    // ("## Install ##"); one that ends a word is ("C#").
    qsizetype run = text.size();
    while (run > 0 && text[run - 1] == QLatin1Char('#'))
        --run;
    if (run == 0)
        text = {};
    else if (run < text.size() && isHSpace(text[run - 1]))
        text = trimH(text.first(run));
    if (text.isEmpty())
        return std::nullopt;
    return std::pair{hashes, text};
}

// A line of "=" (level 1) or of "-" (level 2) under a paragraph makes it a
// heading.
std::optional<int> setextLevel(QStringView trimmed)
{
    if (trimmed.isEmpty() || (trimmed[0] != QLatin1Char('=') && trimmed[0] != QLatin1Char('-')))
        return std::nullopt;
    for (const QChar c : trimmed) {
        if (c != trimmed[0])
            return std::nullopt;
    }
    return trimmed[0] == QLatin1Char('=') ? 1 : 2;
}

// Three or more "-", "*" or "_" (the same one), spaces between allowed.
bool isRule(QStringView trimmed)
{
    if (trimmed.isEmpty() || !QStringView(u"-*_").contains(trimmed[0]))
        return false;
    int marks = 0;
    for (const QChar c : trimmed) {
        if (c == trimmed[0])
            ++marks;
        else if (!isHSpace(c))
            return false;
    }
    return marks >= 3;
}

// An opening code fence: three or more backticks or tildes; the rest of the
// line is the language (a backtick fence's may hold no backtick).
struct Fence
{
    QChar mark;
    qsizetype length = 0;
    std::optional<QString> language;
};

std::optional<Fence> openingFence(QStringView trimmed)
{
    if (trimmed.size() < 3 || (trimmed[0] != QLatin1Char('`') && trimmed[0] != QLatin1Char('~')))
        return std::nullopt;
    Fence fence;
    fence.mark = trimmed[0];
    while (fence.length < trimmed.size() && trimmed[fence.length] == fence.mark)
        ++fence.length;
    if (fence.length < 3)
        return std::nullopt;
    const QStringView info = trimmed.sliced(fence.length).trimmed();
    if (fence.mark == QLatin1Char('`') && info.contains(QLatin1Char('`')))
        return std::nullopt;
    if (!info.isEmpty())
        fence.language = info.toString();
    return fence;
}

// A closing fence: the opening's mark, at least as many, and nothing after.
bool closesFence(QStringView trimmed, const Fence &fence)
{
    qsizetype run = 0;
    while (run < trimmed.size() && trimmed[run] == fence.mark)
        ++run;
    return run >= fence.length && run == trimmed.size();
}

// A code line without up to `width` columns of the indentation of its fence.
QString withoutIndent(QStringView line, int width)
{
    qsizetype at = 0;
    int taken = 0;
    while (at < line.size() && taken < width) {
        const int step = line[at] == QLatin1Char(' ') ? 1 : line[at] == QLatin1Char('\t') ? 4 : 0;
        if (step == 0 || taken + step > width)
            break;
        taken += step;
        ++at;
    }
    return line.sliced(at).toString();
}

// A line with its quote markers ("> ") taken off: how many, the indentation
// before the first, and what follows the last.
struct Quoted
{
    int depth = 0;
    int indent = 0;
    QStringView rest;
};

Quoted stripQuotes(QStringView line, int most)
{
    Quoted quoted{0, indentOf(line).width, line};
    while (quoted.depth < most) {
        const Indent indent = indentOf(quoted.rest);
        if (indent.length >= quoted.rest.size() || quoted.rest[indent.length] != QLatin1Char('>'))
            break;
        qsizetype after = indent.length + 1;
        if (after < quoted.rest.size() && (quoted.rest[after] == QLatin1Char(' ') || quoted.rest[after] == QLatin1Char('\t')))
            ++after;
        quoted.rest = quoted.rest.sliced(after);
        ++quoted.depth;
    }
    return quoted;
}

// The code spans of a text as a Markdown reader finds them, each as
// [start, end) with its backticks: a run of backticks opens a span that the
// next run of the same length closes; a run that no such run follows is
// plain text, and so is a backtick after a backslash outside a span.
struct CodeSpans
{
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    bool unclosed = false; // some run of backticks closes no span

    explicit CodeSpans(QStringView text)
    {
        const qsizetype n = text.size();
        if (!text.contains(QLatin1Char('`')))
            return;
        // Where each whole run of backticks starts, by its length.
        std::unordered_map<qsizetype, std::vector<qsizetype>> runs;
        for (qsizetype at = 0; at < n;) {
            if (text[at] != QLatin1Char('`')) {
                ++at;
                continue;
            }
            qsizetype end = at;
            while (end < n && text[end] == QLatin1Char('`'))
                ++end;
            runs[end - at].push_back(at);
            at = end;
        }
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
            const auto same = runs.find(length);
            qsizetype close = -1;
            if (same != runs.end()) {
                const auto next = std::lower_bound(same->second.begin(), same->second.end(), end);
                if (next != same->second.end())
                    close = *next;
            }
            if (close < 0) {
                unclosed = true;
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

    // A vertical bar outside every code span.
    static bool hasBarOutside(QStringView text)
    {
        const qsizetype first = text.indexOf(QLatin1Char('|'));
        if (first < 0)
            return false;
        const CodeSpans code(text);
        if (code.spans.empty())
            return true;
        for (qsizetype at = first; at >= 0; at = text.indexOf(QLatin1Char('|'), at + 1)) {
            if (!code.contains(at))
                return true;
        }
        return false;
    }
};

// A table's delimiter row: cells such as "---", ":--", "--:" or ":-:"
// between bars, with or without bars at its ends, and at least one bar.
bool isDelimiterRow(QStringView trimmed)
{
    if (!trimmed.contains(QLatin1Char('|')) || !trimmed.contains(QLatin1Char('-')))
        return false;
    QList<QStringView> cells = trimmed.split(QLatin1Char('|'));
    if (cells.first().trimmed().isEmpty())
        cells.removeFirst();
    if (!cells.isEmpty() && cells.last().trimmed().isEmpty())
        cells.removeLast();
    if (cells.isEmpty())
        return false;
    for (QStringView cell : std::as_const(cells)) {
        cell = cell.trimmed();
        if (cell.startsWith(QLatin1Char(':')))
            cell = cell.sliced(1);
        if (cell.endsWith(QLatin1Char(':')))
            cell.chop(1);
        if (cell.isEmpty())
            return false;
        for (const QChar c : cell) {
            if (c != QLatin1Char('-'))
                return false;
        }
    }
    return true;
}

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

// "." "?" or "!", any closing quotes or brackets, then an ASCII capital: one
// space goes before the capital. Code spans, addresses, paths, link targets
// and dotted names stay as written.
QString spaceSentences(const QString &text)
{
    const auto closing = [](QChar c) {
        return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QChar(0x201D) || c == QChar(0x2019)
               || c == QLatin1Char(')');
    };
    QString out;
    std::optional<CodeSpans> code;
    std::optional<AddressWords> addresses;
    qsizetype copied = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('.') && c != QLatin1Char('?') && c != QLatin1Char('!'))
            continue;
        qsizetype j = i + 1;
        while (j < n && closing(text[j]))
            ++j;
        if (j < n && text[j] >= QLatin1Char('A') && text[j] <= QLatin1Char('Z')) {
            // A match lies wholly inside a code span or wholly outside: no
            // backtick is part of one.
            if (!code) {
                code.emplace(text);
                addresses.emplace(text);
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

} // namespace

namespace MarkdownBlocks {

QString squeezeSpaces(const QString &text)
{
    QString out;
    out.reserve(text.size());
    QChar previous;
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') && previous == QLatin1Char(' '))
            continue;
        out.append(c);
        previous = c;
    }
    return trimH(out).toString();
}

QString normalizeProse(const QString &text)
{
    QString work = text;
    if (work.contains(QLatin1Char('\r'))) {
        work.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        work.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    work = work.trimmed();
    if (work.isEmpty())
        return QString(QLatin1String(""));
    QStringList paragraphs = work.split(QLatin1String("\n\n"));
    for (QString &paragraph : paragraphs) {
        paragraph.replace(QLatin1Char('\n'), QLatin1Char(' '));
        paragraph.replace(QLatin1Char('\t'), QLatin1Char(' '));
        paragraph = spaceSentences(squeezeSpaces(paragraph));
    }
    return paragraphs.join(QLatin1String("\n\n"));
}

std::optional<std::pair<QStringList, QList<QStringList>>> parseTable(const QStringList &lines)
{
    QList<QStringList> parsed;
    for (const QString &line : lines) {
        const QStringView trimmed = trimH(line);
        if (!trimmed.contains(QLatin1Char('|')))
            continue;
        bool separator = true;
        for (const QChar c : trimmed) {
            if (c != QLatin1Char('|') && c != QLatin1Char('-') && c != QLatin1Char(':') && c != QLatin1Char(' ')) {
                separator = false;
                break;
            }
        }
        if (separator)
            continue;
        // A bar after a backslash is a bar inside its cell, also inside a
        // code span there: the row splits only at the other bars.
        QStringList cells;
        qsizetype start = 0;
        for (qsizetype at = 0; at <= trimmed.size(); ++at) {
            if (at < trimmed.size() && (trimmed[at] != QLatin1Char('|') || (at > 0 && trimmed[at - 1] == QLatin1Char('\\'))))
                continue;
            QString cell = trimH(trimmed.sliced(start, at - start)).toString();
            cell.replace(QLatin1String("\\|"), QLatin1String("|"));
            cells.append(cell);
            start = at + 1;
        }
        if (!cells.isEmpty() && cells.first().isEmpty())
            cells.removeFirst();
        if (!cells.isEmpty() && cells.last().isEmpty())
            cells.removeLast();
        if (!cells.isEmpty())
            parsed.append(cells);
    }
    if (parsed.isEmpty())
        return std::nullopt;
    const QStringList headers = parsed.takeFirst();
    return std::pair{headers, parsed};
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
    }
    return QString::number(index) + QLatin1Char('-') + tag;
}

} // namespace MarkdownBlocks

namespace {

// The lines of a quoted paragraph keep their breaks: each line is
// normalised as prose and the lines are joined by line feeds.
QString normalizeQuotedProse(const QStringList &lines)
{
    QStringList kept;
    kept.reserve(lines.size());
    for (const QString &line : lines)
        kept.append(MarkdownBlocks::squeezeSpaces(QString(line).replace(QLatin1Char('\t'), QLatin1Char(' '))));
    while (!kept.isEmpty() && kept.first().isEmpty())
        kept.removeFirst();
    while (!kept.isEmpty() && kept.last().isEmpty())
        kept.removeLast();
    return spaceSentences(kept.join(QLatin1Char('\n')));
}

} // namespace

// The working state of one parse, line by line. It can be copied, so that a
// text that grows at its end resumes from the state before its last line.
struct MarkdownStreamParser::State
{
    // The numbering of an open list, kept while a block under one of its
    // items (code, a quote, a heading) stands between two of its list blocks.
    struct ListContext
    {
        static constexpr int none = std::numeric_limits<int>::min();
        std::array<int, 9> lastNumber; // per depth; none: no ordered item since the list or a bullet began there
        std::array<QChar, 9> delimiter{};
        int baseDepth = 0;
        int baseColumn = 0; // where the text of the latest outermost item starts
        int quoteDepth = 0; // the quote the list stands in
        ListContext() { lastNumber.fill(none); }
    };

    bool streamSoft = false;
    QList<MarkdownBlock> blocks;
    QStringList prose;
    bool proseQuoted = false; // the paragraph is quoted: its lines keep their breaks
    // The prose lines' paragraph, normalised a line at a time: a line that
    // joins the one before between two characters that are not spaces
    // normalises on its own (the line break becomes the one space between
    // them, and nothing else in the text reaches across it), so a growing
    // paragraph is not read again from its start on every update. Any other
    // join, or a line with a run of backticks that no run in the line closes
    // (a code span may go on into the next line), normalises the paragraph
    // whole when it ends.
    QString proseText;
    bool proseByLine = true;
    bool proseEndsPlain = false;
    qsizetype normalized = 0; // characters read by the normaliser (the parser's counter)
    QList<MarkdownListItem> items;
    std::optional<ListContext> list;
    std::vector<ListContext> parked; // lists of outer quotes, under whose items a quote stands
    QStringList code;
    bool inCode = false;
    Fence fence;
    int fenceIndent = 0;
    int codeQuote = 0;
    QStringList table;
    bool inTable = false;
    int quoteDepth = 0; // the quote depth of the open blocks
    // A line with a bar outside code spans, not in a table: it opens one when
    // the next line is a delimiter row, else it is read as any other line.
    struct Head
    {
        QString text;
        int indent = 0;
    };
    std::optional<Head> tableHead;

    // The paragraph's text, normalised; the paragraph is cleared.
    QString takeProse()
    {
        QString text;
        if (proseQuoted) {
            text = normalizeQuotedProse(prose);
            for (const QString &line : std::as_const(prose))
                normalized += line.size();
        } else if (proseByLine) {
            text = std::move(proseText);
        } else {
            text = MarkdownBlocks::normalizeProse(prose.join(QLatin1Char('\n')));
            for (const QString &line : std::as_const(prose))
                normalized += line.size();
        }
        prose.clear();
        proseText.clear();
        proseByLine = true;
        proseEndsPlain = false;
        proseQuoted = false;
        return text;
    }

    void flushProse()
    {
        if (prose.isEmpty())
            return;
        const QString text = takeProse();
        if (!text.isEmpty())
            blocks.append(MarkdownBlock::prose(text));
    }

    void appendProse(const QString &line)
    {
        if (prose.isEmpty())
            proseQuoted = quoteDepth > 0;
        prose.append(line);
        if (!proseByLine || proseQuoted)
            return;
        const bool startsPlain = !line.isEmpty() && !line.front().isSpace();
        if (line.contains(QLatin1Char('`')) && CodeSpans(line).unclosed) {
            proseByLine = false;
            proseText.clear();
            return;
        }
        if (prose.size() == 1) {
            proseText = MarkdownBlocks::normalizeProse(line);
        } else if (proseEndsPlain && startsPlain) {
            proseText += QLatin1Char(' ');
            proseText += MarkdownBlocks::normalizeProse(line);
        } else {
            proseByLine = false;
            proseText.clear();
            return;
        }
        normalized += line.size();
        proseEndsPlain = !line.isEmpty() && !line.back().isSpace();
    }

    void flushCode()
    {
        QString joined = code.join(QLatin1Char('\n'));
        if (joined.endsWith(QLatin1Char('\n')))
            joined.chop(1);
        blocks.append(MarkdownBlock::code(fence.language, joined));
        code.clear();
        fence = Fence();
        inCode = false;
    }

    // The list's items so far become a block; the list stays open, so items
    // after a block that stands under one of them go on with its numbering.
    void suspendList()
    {
        flushProse();
        if (!items.isEmpty())
            blocks.append(MarkdownBlock::list(items));
        items.clear();
    }

    void finishList()
    {
        suspendList();
        list.reset();
    }

    // A block starts at indentation `indent`: under an item of the open list
    // it leaves the list open, else it ends it.
    void leaveListFor(int indent)
    {
        if (!list)
            return;
        if (indent >= list->baseColumn)
            suspendList();
        else
            finishList();
    }

    void finishTable()
    {
        if (auto parsed = MarkdownBlocks::parseTable(table)) {
            blocks.append(MarkdownBlock::table(parsed->first, parsed->second));
        } else {
            for (const QString &line : std::as_const(table))
                appendProse(line);
            flushProse();
        }
        table.clear();
        inTable = false;
    }

    // A list starts at the number its first item carries and counts on from
    // there; a bullet, or a change from "." to ")", starts the count afresh
    // at its depth, and a shallower item at every deeper one.
    void appendListItem(const ListLine &line)
    {
        if (!list) {
            list.emplace();
            list->quoteDepth = quoteDepth;
            list->baseDepth = line.depth;
        }
        for (int deeper = line.depth + 1; deeper < int(list->lastNumber.size()); ++deeper)
            list->lastNumber[deeper] = ListContext::none;
        int &last = list->lastNumber[line.depth];
        int number = 0;
        if (line.ordered) {
            const bool goesOn = last != ListContext::none && list->delimiter[line.depth] == line.delimiter;
            number = goesOn ? std::min(last, 999'999'998) + 1 : line.number;
            last = number;
            list->delimiter[line.depth] = line.delimiter;
        } else {
            last = ListContext::none;
        }
        if (line.depth <= list->baseDepth) {
            list->baseDepth = line.depth;
            list->baseColumn = line.contentColumn;
        }
        items.append({line.depth, line.ordered, number, line.text.toString()});
    }

    // The lines of a quote keep their place in the blocks around them: a
    // change of depth ends the open paragraph, table and list of the depth
    // left; a list under whose item a quote starts waits for its end.
    void setQuoteDepth(int depth, int indent)
    {
        if (inTable)
            finishTable();
        flushProse();
        if (depth > quoteDepth) {
            if (list && indent >= list->baseColumn) {
                suspendList();
                parked.push_back(*list);
                list.reset();
            } else if (list) {
                finishList();
            }
        } else {
            if (list && list->quoteDepth > depth)
                finishList();
            while (!parked.empty() && parked.back().quoteDepth > depth)
                parked.pop_back();
            if (!list && !parked.empty() && parked.back().quoteDepth == depth) {
                list = parked.back();
                parked.pop_back();
            }
        }
        quoteDepth = depth;
    }

    // A line with fewer quote markers than its paragraph goes on with it
    // (a lazy line), unless it starts a block of its own.
    bool continuesLazily(QStringView content, QStringView trimmed) const
    {
        if (trimmed.isEmpty() || (prose.isEmpty() && items.isEmpty()) || inTable)
            return false;
        return !openingFence(trimmed) && !headingLevel(trimmed) && !listLine(content) && !isRule(trimmed);
    }

    void feed(QStringView raw, bool lastLine = false)
    {
        if (inCode) {
            QStringView line = raw;
            bool quoteEnded = false;
            if (codeQuote > 0) {
                const Quoted quoted = stripQuotes(raw, codeQuote);
                quoteEnded = quoted.depth < codeQuote;
                line = quoted.rest;
            }
            if (!quoteEnded) {
                if (closesFence(trimH(line), fence))
                    flushCode();
                else
                    code.append(withoutIndent(line, fenceIndent));
                return;
            }
            flushCode(); // the quote that held it ended
        }

        const Quoted quoted = stripQuotes(raw, std::numeric_limits<int>::max());
        const QStringView content = quoted.rest;
        const QStringView trimmed = trimH(content);
        if (tableHead) {
            const Head head = *std::exchange(tableHead, std::nullopt);
            if (quoted.depth == quoteDepth && isDelimiterRow(trimmed)) {
                leaveListFor(head.indent);
                flushProse();
                table = QStringList{head.text, content.toString()};
                inTable = true;
                return;
            }
            feedText(head.text, trimH(head.text), head.indent, false);
        }
        if (quoted.depth != quoteDepth) {
            if (quoted.depth < quoteDepth && continuesLazily(content, trimmed)) {
                if (!prose.isEmpty())
                    appendProse(content.toString());
                else
                    items.last().text += QLatin1Char(' ') + trimmed.toString();
                return;
            }
            setQuoteDepth(quoted.depth, quoted.indent);
        }
        const int indent = indentOf(content).width;

        if (const auto opening = openingFence(trimmed)) {
            if (inTable)
                finishTable();
            leaveListFor(indent);
            flushProse();
            fence = *opening;
            fenceIndent = indent;
            codeQuote = quoteDepth;
            code.clear();
            inCode = true;
            return;
        }
        // A table is a line with a bar outside code spans, a delimiter row
        // right after it, and the lines with such bars that follow.
        if (!streamSoft && CodeSpans::hasBarOutside(trimmed)) {
            if (inTable)
                table.append(content.toString());
            else
                tableHead = Head{content.toString(), indent};
            return;
        }
        feedText(content, trimmed, indent, lastLine && streamSoft);
    }

    // A line that is neither code nor part of a table. `growing`: the last
    // line of a text that is still arriving.
    void feedText(QStringView raw, QStringView trimmed, int indent, bool growing)
    {
        if (inTable)
            finishTable();
        // A lone "-" still arriving may become a list item.
        if (!prose.isEmpty() && !(growing && trimmed == QLatin1String("-"))) {
            if (const auto level = setextLevel(trimmed)) {
                const QString text = takeProse();
                if (!text.isEmpty())
                    blocks.append(MarkdownBlock::heading(*level, text));
                return;
            }
        }
        if (const auto heading = headingLevel(trimmed)) {
            leaveListFor(indent);
            flushProse();
            blocks.append(MarkdownBlock::heading(heading->first, heading->second.toString()));
            return;
        }
        if (const auto item = listLine(raw)) {
            flushProse();
            appendListItem(*item);
            return;
        }
        if (list) {
            if (raw.startsWith(QLatin1String("  ")) || raw.startsWith(QLatin1Char('\t'))) {
                if (!items.isEmpty() && prose.isEmpty()) {
                    MarkdownListItem &last = items.last();
                    last.text += QLatin1Char(' ') + trimmed.toString();
                } else if (!trimmed.isEmpty()) {
                    appendProse(raw.toString()); // a paragraph of the item after a block under it
                }
                return;
            }
            if (trimmed.isEmpty()) {
                flushProse();
                return; // blank lines do not end a list
            }
            finishList();
        }
        if (trimmed.isEmpty())
            flushProse();
        else
            appendProse(raw.toString());
    }

    // The blocks of the whole text once its last line was fed; `source` is
    // the whole text, for the single block of a text without any.
    QList<MarkdownBlock> finish(const QString &source)
    {
        if (tableHead) {
            const Head head = *std::exchange(tableHead, std::nullopt);
            feedText(head.text, trimH(head.text), head.indent, false);
        }
        if (inCode)
            flushCode();
        if (inTable)
            finishTable();
        if (list)
            finishList();
        flushProse();
        if (blocks.isEmpty())
            blocks.append(MarkdownBlock::prose(MarkdownBlocks::normalizeProse(source)));
        return blocks;
    }
};

MarkdownStreamParser::MarkdownStreamParser() : m_state(std::make_unique<State>()) {}
MarkdownStreamParser::~MarkdownStreamParser() = default;

const QList<MarkdownBlock> &MarkdownStreamParser::update(const QString &source, bool streamSoft)
{
    // Lines before the resume point are reused when they are unchanged.
    // The streaming flag only decides whether pipe rows start tables: in a
    // text without a bar the lines read so far stand under either flag.
    const bool flagMatters = streamSoft != m_streamSoft && source.contains(QLatin1Char('|'));
    bool reuse = m_started && !flagMatters && m_resume <= source.size();
    if (reuse && m_resume > 0)
        reuse = QStringView(source).first(m_resume) == QStringView(m_source).first(m_resume);
    if (!reuse) {
        *m_state = State();
        m_state->streamSoft = streamSoft;
        m_resume = 0;
    }
    m_state->streamSoft = streamSoft;
    m_lastReadFrom = m_resume;
    m_state->normalized = 0;

    qsizetype start = m_resume;
    for (qsizetype end = nextLineEnd(source, start); end >= 0; end = nextLineEnd(source, start)) {
        m_state->feed(QStringView(source).sliced(start, end - start));
        start = end + 1;
    }
    m_resume = start;

    State last = *m_state;
    last.feed(QStringView(source).sliced(start), true);
    m_blocks = last.finish(source);
    m_lastNormalized = last.normalized;
    m_source = source;
    m_streamSoft = streamSoft;
    m_started = true;
    return m_blocks;
}

namespace MarkdownBlocks {

QList<MarkdownBlock> parse(const QString &source, bool streamSoft)
{
    MarkdownStreamParser parser;
    return parser.update(source, streamSoft);
}

} // namespace MarkdownBlocks
