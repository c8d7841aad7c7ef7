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

struct ListLine
{
    int depth;
    bool ordered;
    QStringView text;
};

std::optional<ListLine> listLine(QStringView raw)
{
    int indent = 0;
    qsizetype at = 0;
    for (; at < raw.size(); ++at) {
        if (raw[at] == QLatin1Char(' '))
            indent += 1;
        else if (raw[at] == QLatin1Char('\t'))
            indent += 4;
        else
            break;
    }
    const int depth = std::min(indent / 2, 8);
    const QStringView rest = raw.sliced(at);
    static const std::array<QString, 3> markers{QStringLiteral("- "), QStringLiteral("* "), QStringLiteral("• ")};
    for (const QString &marker : markers) {
        if (rest.startsWith(marker))
            return ListLine{depth, false, rest.sliced(marker.size())};
    }
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    if (dot <= 0 || dot + 1 >= rest.size() || rest[dot + 1] != QLatin1Char(' '))
        return std::nullopt;
    for (qsizetype i = 0; i < dot; ++i) {
        if (!rest[i].isNumber())
            return std::nullopt;
    }
    return ListLine{depth, true, rest.sliced(dot + 2)};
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
    const QStringView text = trimH(trimmed.sliced(hashes));
    if (text.isEmpty())
        return std::nullopt;
    return std::pair{hashes, text};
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

// "." "?" or "!", any closing quotes or brackets, then an ASCII capital: one
// space goes before the capital. Code spans stay as written.
QString spaceSentences(const QString &text)
{
    const auto closing = [](QChar c) {
        return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QChar(0x201D) || c == QChar(0x2019)
               || c == QLatin1Char(')');
    };
    QString out;
    std::optional<CodeSpans> code;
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
            if (!code)
                code.emplace(text);
            if (code->contains(i)) {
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
        QStringList cells;
        for (const QStringView piece : trimmed.split(QLatin1Char('|')))
            cells.append(trimH(piece).toString());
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

// The working state of one parse, line by line. It can be copied, so that a
// text that grows at its end resumes from the state before its last line.
struct MarkdownStreamParser::State
{
    bool streamSoft = false;
    QList<MarkdownBlock> blocks;
    QStringList prose;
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
    bool inList = false;
    std::array<int, 9> lastNumber{}; // per depth; 0: none given yet
    QStringList code;
    bool inCode = false;
    std::optional<QString> language;
    QStringList table;
    bool inTable = false;
    // A line with a bar outside code spans, not in a table: it opens one when
    // the next line is a delimiter row, else it is read as any other line.
    std::optional<QString> tableHead;

    void flushProse()
    {
        if (prose.isEmpty())
            return;
        QString text;
        if (proseByLine) {
            text = std::move(proseText);
        } else {
            text = MarkdownBlocks::normalizeProse(prose.join(QLatin1Char('\n')));
            for (const QString &line : std::as_const(prose))
                normalized += line.size();
        }
        if (!text.isEmpty())
            blocks.append(MarkdownBlock::prose(text));
        prose.clear();
        proseText.clear();
        proseByLine = true;
        proseEndsPlain = false;
    }

    void appendProse(const QString &line)
    {
        prose.append(line);
        if (!proseByLine)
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
        blocks.append(MarkdownBlock::code(language, joined));
        code.clear();
        language.reset();
    }

    void finishList()
    {
        if (!items.isEmpty())
            blocks.append(MarkdownBlock::list(items));
        items.clear();
        lastNumber.fill(0);
        inList = false;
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

    void appendListItem(int depth, bool ordered, const QString &text)
    {
        for (int deeper = depth + 1; deeper < int(lastNumber.size()); ++deeper)
            lastNumber[deeper] = 0;
        int number = 0;
        if (ordered)
            number = lastNumber[depth] = lastNumber[depth] + 1;
        items.append({depth, ordered, number, text});
        inList = true;
    }

    void feed(QStringView raw)
    {
        const QStringView trimmed = trimH(raw);
        if (tableHead) {
            const QString head = *std::exchange(tableHead, std::nullopt);
            if (isDelimiterRow(trimmed)) {
                if (inList)
                    finishList();
                flushProse();
                table = QStringList{head, raw.toString()};
                inTable = true;
                return;
            }
            feedText(head, trimH(head));
        }

        if (trimmed.startsWith(QLatin1String("```"))) {
            if (inTable)
                finishTable();
            if (inList)
                finishList();
            if (inCode) {
                flushCode();
                inCode = false;
            } else {
                flushProse();
                const QString tag = trimmed.sliced(3).toString().trimmed();
                language = tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
                code.clear();
                inCode = true;
            }
            return;
        }
        if (inCode) {
            code.append(raw.toString());
            return;
        }
        // A table is a line with a bar outside code spans, a delimiter row
        // right after it, and the lines with such bars that follow.
        if (!streamSoft && CodeSpans::hasBarOutside(trimmed)) {
            if (inTable)
                table.append(raw.toString());
            else
                tableHead = raw.toString();
            return;
        }
        feedText(raw, trimmed);
    }

    // A line that is neither code nor part of a table.
    void feedText(QStringView raw, QStringView trimmed)
    {
        if (inTable)
            finishTable();
        if (const auto heading = headingLevel(trimmed)) {
            if (inList)
                finishList();
            flushProse();
            blocks.append(MarkdownBlock::heading(heading->first, heading->second.toString()));
            return;
        }
        if (const auto item = listLine(raw)) {
            flushProse();
            appendListItem(item->depth, item->ordered, item->text.toString());
            return;
        }
        if (inList) {
            if (raw.startsWith(QLatin1String("  ")) || raw.startsWith(QLatin1Char('\t'))) {
                MarkdownListItem &last = items.last();
                last.text += QLatin1Char(' ') + trimmed.toString();
                return;
            }
            if (trimmed.isEmpty())
                return; // blank lines do not end a list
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
            const QString head = *std::exchange(tableHead, std::nullopt);
            feedText(head, trimH(head));
        }
        if (inCode) {
            flushCode();
            inCode = false;
        }
        if (inTable)
            finishTable();
        if (inList)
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
    last.feed(QStringView(source).sliced(start));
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
