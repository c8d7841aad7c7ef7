#include "MarkdownInline.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

bool isAsciiPunctuation(QChar c)
{
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

constexpr qsizetype none = -1;

// A piece of the text: plain text (with the styles of code spans and the
// target of links already set), a link whose text is read as a part of its
// own, or a run of delimiter characters that may open or close emphasis.
// Text lives in the parser's one character buffer; a node keeps its place.
struct Node
{
    qint32 from = 0;
    qint32 length = 0;
    qint32 link = 0;  // index into the parser's targets; 0 for none
    qint32 part = -1; // for a link: the part that holds its text
    qint32 count = 0; // delimiter characters still unmatched
    char16_t delimiter = 0; // '*', '_' or '~'; 0 for text
    quint8 styles = MarkdownSpan::plain;
    bool canOpen = false;
    bool canClose = false;
};

int bitIndex(int style)
{
    switch (style) {
    case MarkdownSpan::strong:
        return 0;
    case MarkdownSpan::emphasis:
        return 1;
    case MarkdownSpan::code:
        return 2;
    default:
        return 3;
    }
}

bool isSpecial(QChar c)
{
    switch (c.unicode()) {
    case '\\':
    case '`':
    case '<':
    case '!':
    case '[':
    case '*':
    case '_':
    case '~':
        return true;
    default:
        return false;
    }
}

// What the reading looks up about the whole text, worked out once so that
// no position is searched from more than once: the bracket or parenthesis
// that closes each opening one (escapes skipped), where each run of
// backticks of a given length starts, and the next '>', '<' and space.
class TextIndex
{
public:
    explicit TextIndex(QStringView text) : m_text(text), m_match(size_t(text.size()), qint32(none))
    {
        std::vector<qsizetype> brackets;
        std::vector<qsizetype> parens;
        const qsizetype n = text.size();
        for (qsizetype at = 0; at < n; ++at) {
            const QChar c = text[at];
            if (c == QLatin1Char('\\')) {
                ++at;
            } else if (c == QLatin1Char('[')) {
                brackets.push_back(at);
            } else if (c == QLatin1Char('(')) {
                parens.push_back(at);
            } else if (c == QLatin1Char(']') && !brackets.empty()) {
                m_match[brackets.back()] = qint32(at);
                brackets.pop_back();
            } else if (c == QLatin1Char(')') && !parens.empty()) {
                m_match[parens.back()] = qint32(at);
                parens.pop_back();
            }
        }
        for (qsizetype at = 0; at < n;) {
            if (text[at] != QLatin1Char('`')) {
                ++at;
                continue;
            }
            qsizetype run = at;
            while (run < n && text[run] == QLatin1Char('`'))
                ++run;
            m_tickRuns[run - at].push_back(at);
            at = run;
        }
    }

    // The closing bracket or parenthesis of the one at `open`, when it lies
    // before `end`.
    qsizetype closing(qsizetype open, qsizetype end) const
    {
        const qsizetype at = m_match[open];
        return at != none && at < end ? at : none;
    }

    // The first run of exactly `ticks` backticks that starts at or after
    // `from` and before `end`. Runs are counted in the raw text, escapes
    // and all, as a code span's end is.
    qsizetype tickRun(qsizetype from, qsizetype ticks, qsizetype end) const
    {
        const auto runs = m_tickRuns.find(ticks);
        if (runs == m_tickRuns.end())
            return none;
        const auto at = std::lower_bound(runs->second.begin(), runs->second.end(), from);
        return at != runs->second.end() && *at < end ? *at : none;
    }

    // The next `c` at or after `from`, or `none`. The reading only moves
    // forward, so a search is never repeated: a place found stays the answer
    // until the reading passes it, and not found stays not found.
    qsizetype next(QChar c, qsizetype from)
    {
        qsizetype &at = c == QLatin1Char('>') ? m_gt : c == QLatin1Char('<') ? m_lt : m_space;
        if (at == notSearched || (at != none && at < from))
            at = m_text.indexOf(c, from);
        return at;
    }

private:
    static constexpr qsizetype notSearched = -2;
    QStringView m_text;
    std::vector<qint32> m_match;
    std::unordered_map<qsizetype, std::vector<qsizetype>> m_tickRuns;
    qsizetype m_gt = notSearched;
    qsizetype m_lt = notSearched;
    qsizetype m_space = notSearched;
};

// The reading of one text. A link's text is a part of its own, read when the
// reading reaches it, with delimiters that pair only inside that part; the
// parts wait on an explicit stack, so deep nesting costs memory, not the
// call stack.
class Parser
{
public:
    explicit Parser(QStringView text) : m_text(text), m_index(text)
    {
        m_chars.reserve(text.size());
        m_targets.append(QString());
    }

    QList<MarkdownSpan> run()
    {
        std::vector<Open> open;
        open.push_back(Open{newPart(), 0, 0, m_text.size(), 0, 0});
        while (!open.empty()) {
            Open &part = open.back();
            if (part.at >= part.end) {
                flush(part);
                finish(m_parts[part.part]);
                open.pop_back();
                if (!open.empty())
                    open.back().pending = m_chars.size(); // past the link's text
                continue;
            }
            if (auto label = step(part))
                open.push_back(*label);
        }
        return spans();
    }

private:
    // A part being read: its nodes are m_parts[part]; its pending plain
    // text is the end of m_chars from `pending` on.
    struct Open
    {
        int part;
        qsizetype start;
        qsizetype at;
        qsizetype end;
        int link;
        qsizetype pending;
    };

    int newPart()
    {
        m_parts.emplace_back();
        return int(m_parts.size() - 1);
    }

    // A node for text that is appended to the buffer.
    void addText(Open &part, QStringView text, quint8 styles, int link)
    {
        Node node;
        node.from = qint32(m_chars.size());
        node.length = qint32(text.size());
        node.styles = styles;
        node.link = link;
        m_chars += text;
        m_parts[part.part].push_back(node);
        part.pending = m_chars.size();
    }

    void flush(Open &part)
    {
        if (part.pending < m_chars.size()) {
            Node node;
            node.from = qint32(part.pending);
            node.length = qint32(m_chars.size() - part.pending);
            node.link = part.link;
            m_parts[part.part].push_back(node);
        }
        part.pending = m_chars.size();
    }

    // Reads what starts at the part's position; a link whose text is to be
    // read comes back as a new part.
    std::optional<Open> step(Open &part)
    {
        const QStringView text = m_text;
        const qsizetype n = part.end;
        const qsizetype i = part.at;
        const QChar c = text[i];
        if (!isSpecial(c)) {
            qsizetype run = i + 1;
            while (run < n && !isSpecial(text[run]))
                ++run;
            m_chars += text.sliced(i, run - i);
            part.at = run;
            return std::nullopt;
        }
        if (c == QLatin1Char('\\') && i + 1 < n && isAsciiPunctuation(text[i + 1])) {
            m_chars += text[i + 1];
            part.at = i + 2;
            return std::nullopt;
        }
        if (c == QLatin1Char('`')) {
            qsizetype run = i;
            while (run < n && text[run] == QLatin1Char('`'))
                ++run;
            const qsizetype ticks = run - i;
            const qsizetype close = m_index.tickRun(run, ticks, n);
            part.at = close == none ? run : close + ticks;
            if (close == none) {
                m_chars += text.sliced(i, ticks);
                return std::nullopt;
            }
            flush(part);
            QString code = text.sliced(run, close - run).toString();
            code.replace(QLatin1Char('\n'), QLatin1Char(' '));
            if (code.size() >= 2 && code.startsWith(QLatin1Char(' ')) && code.endsWith(QLatin1Char(' '))
                && !code.trimmed().isEmpty())
                code = code.mid(1, code.size() - 2);
            addText(part, code, MarkdownSpan::code, part.link);
            return std::nullopt;
        }
        if (c == QLatin1Char('<')) {
            const qsizetype close = m_index.next(QLatin1Char('>'), i + 1);
            if (close != none && close < n && isAutolink(i, close)) {
                flush(part);
                const QStringView inside = text.sliced(i + 1, close - i - 1);
                m_targets.append(inside.toString());
                addText(part, inside, MarkdownSpan::plain, int(m_targets.size() - 1));
                part.at = close + 1;
                return std::nullopt;
            }
        }
        const bool image = c == QLatin1Char('!') && i + 1 < n && text[i + 1] == QLatin1Char('[');
        if (c == QLatin1Char('[') || image) {
            const qsizetype open = image ? i + 1 : i;
            const qsizetype labelEnd = m_index.closing(open, n);
            if (labelEnd != none && labelEnd + 1 < n && text[labelEnd + 1] == QLatin1Char('(')) {
                const qsizetype targetEnd = m_index.closing(labelEnd + 1, n);
                if (targetEnd != none) {
                    flush(part);
                    const QStringView label = text.sliced(open + 1, labelEnd - open - 1);
                    const QString target = linkTarget(text.sliced(labelEnd + 2, targetEnd - labelEnd - 2));
                    part.at = targetEnd + 1;
                    if (image) {
                        // Never loaded: the alternative text, else the address.
                        addText(part, label.trimmed().isEmpty() ? QStringView(target) : label, MarkdownSpan::plain,
                                part.link);
                        return std::nullopt;
                    }
                    m_targets.append(target);
                    Node node;
                    node.part = newPart();
                    m_parts[part.part].push_back(node);
                    return Open{node.part, open + 1, open + 1, labelEnd, int(m_targets.size() - 1), m_chars.size()};
                }
            }
        }
        if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) {
            qsizetype run = i;
            while (run < n && text[run] == c)
                ++run;
            const int count = int(run - i);
            part.at = run;
            if (c == QLatin1Char('~') && count > 2) {
                m_chars += text.sliced(i, count);
                return std::nullopt;
            }
            flush(part);
            const QChar before = i > part.start ? text[i - 1] : QLatin1Char(' ');
            const QChar after = run < n ? text[run] : QLatin1Char(' ');
            Node node;
            node.delimiter = c.unicode();
            node.count = count;
            node.link = part.link;
            const bool leftFlanking = !after.isSpace() && !(after.isPunct() && !before.isSpace() && !before.isPunct());
            const bool rightFlanking = !before.isSpace() && !(before.isPunct() && !after.isSpace() && !after.isPunct());
            if (c == QLatin1Char('_')) {
                node.canOpen = leftFlanking && (!rightFlanking || before.isPunct());
                node.canClose = rightFlanking && (!leftFlanking || after.isPunct());
            } else {
                node.canOpen = leftFlanking;
                node.canClose = rightFlanking;
            }
            m_parts[part.part].push_back(node);
            return std::nullopt;
        }
        m_chars += c;
        part.at = i + 1;
        return std::nullopt;
    }

    bool isAutolink(qsizetype open, qsizetype close)
    {
        const qsizetype space = m_index.next(QLatin1Char(' '), open + 1);
        const qsizetype bracket = m_index.next(QLatin1Char('<'), open + 1);
        if ((space != none && space < close) || (bracket != none && bracket < close))
            return false;
        const QStringView inside = m_text.sliced(open + 1, close - open - 1);
        return inside.startsWith(QLatin1String("http://")) || inside.startsWith(QLatin1String("https://"))
               || inside.startsWith(QLatin1String("mailto:"));
    }

    // "<target>" or a target followed by an optional title.
    static QString linkTarget(QStringView inside)
    {
        QStringView target = inside.trimmed();
        if (target.startsWith(QLatin1Char('<'))) {
            const qsizetype close = target.indexOf(QLatin1Char('>'));
            if (close > 0)
                return target.sliced(1, close - 1).toString();
        }
        for (qsizetype at = 0; at < target.size(); ++at) {
            if (target[at].isSpace())
                return target.first(at).toString();
        }
        return target.toString();
    }

    // Pairs the delimiter runs of one part into strong, emphasis and
    // strikethrough, then sets each node's styles. Each closer pairs with the
    // nearest opener of its kind before it; delimiters between a pair can no
    // longer match across it, so they leave the stack of openers. A closer
    // that finds no opener of its kind marks how far down the stack it
    // looked, and later closers of that kind stop there: no opener is looked
    // at twice for nothing.
    static void finish(std::vector<Node> &nodes)
    {
        enum Kind { star, underscore, tilde1, tilde2, kinds };
        const auto kindOf = [](const Node &node) {
            if (node.delimiter == u'*')
                return star;
            if (node.delimiter == u'_')
                return underscore;
            return node.count == 1 ? tilde1 : tilde2;
        };
        // Per node and style bit: pairs that start at it, less those that
        // ended just before it.
        std::vector<std::array<int, 4>> starts;
        std::vector<qsizetype> openers; // indexes into nodes, oldest first
        std::array<qsizetype, kinds> bottom{};
        const auto truncate = [&](qsizetype size) {
            openers.resize(size);
            for (qsizetype &floor : bottom)
                floor = std::min(floor, size);
        };
        for (qsizetype closer = 0; closer < qsizetype(nodes.size()); ++closer) {
            Node &close = nodes[closer];
            if (close.delimiter == 0)
                continue;
            if (close.canClose) {
                const Kind kind = kindOf(close);
                qsizetype at = qsizetype(openers.size()) - 1;
                while (close.count > 0 && at >= bottom[kind]) {
                    Node &open = nodes[openers[at]];
                    if (open.delimiter != close.delimiter || kindOf(open) != kind) {
                        --at;
                        continue;
                    }
                    const qsizetype opener = openers[at];
                    int style;
                    int used;
                    if (close.delimiter == u'~') {
                        style = MarkdownSpan::strikethrough;
                        used = close.count;
                    } else {
                        used = (open.count >= 2 && close.count >= 2) ? 2 : 1;
                        style = used == 2 ? MarkdownSpan::strong : MarkdownSpan::emphasis;
                    }
                    open.count -= used;
                    close.count -= used;
                    if (starts.empty())
                        starts.resize(nodes.size() + 1);
                    ++starts[opener + 1][bitIndex(style)];
                    --starts[closer][bitIndex(style)];
                    // The openers above this one lie inside the pair; a used
                    // up opener goes too.
                    truncate(open.count > 0 ? at + 1 : at);
                    at = qsizetype(openers.size()) - 1;
                }
                if (close.count > 0)
                    bottom[kind] = qsizetype(openers.size());
            }
            if (close.canOpen && close.count > 0)
                openers.push_back(closer);
        }
        if (starts.empty())
            return;
        std::array<int, 4> depth{};
        static constexpr std::array<int, 4> bits{MarkdownSpan::strong, MarkdownSpan::emphasis, MarkdownSpan::code,
                                                 MarkdownSpan::strikethrough};
        for (size_t at = 0; at < nodes.size(); ++at) {
            for (int b = 0; b < 4; ++b) {
                depth[b] += starts[at][b];
                if (depth[b] > 0)
                    nodes[at].styles |= bits[b];
            }
        }
    }

    // The spans of all parts in reading order: a link's text takes the
    // styles around the link. Unmatched delimiter characters stay as text;
    // matched ones vanish. Equal neighbours merge.
    QList<MarkdownSpan> spans() const
    {
        QList<MarkdownSpan> out;
        int lastLink = -1;
        const auto add = [&](int styles, int link, const auto &write) {
            if (out.isEmpty() || out.last().styles != styles || lastLink != link) {
                // Different targets may hold the same address.
                if (!out.isEmpty() && out.last().styles == styles && out.last().link == m_targets[link]) {
                    lastLink = link;
                } else {
                    out.append({QString(), styles, m_targets[link]});
                    lastLink = link;
                }
            }
            write(out.last().text);
        };
        struct Visit
        {
            int part;
            size_t next;
            int styles;
        };
        std::vector<Visit> visits{{0, 0, MarkdownSpan::plain}};
        while (!visits.empty()) {
            Visit &visit = visits.back();
            const std::vector<Node> &nodes = m_parts[visit.part];
            if (visit.next == nodes.size()) {
                visits.pop_back();
                continue;
            }
            const Node &node = nodes[visit.next++];
            const int styles = node.styles | visit.styles;
            if (node.part >= 0) {
                visits.push_back({node.part, 0, styles});
            } else if (node.delimiter != 0 && node.count > 0) {
                add(styles, node.link, [&](QString &text) { text.resize(text.size() + node.count, QChar(node.delimiter)); });
            } else if (node.delimiter == 0 && node.length > 0) {
                add(styles, node.link,
                    [&](QString &text) { text.append(QStringView(m_chars).sliced(node.from, node.length)); });
            }
        }
        return out;
    }

    QStringView m_text;
    TextIndex m_index;
    QString m_chars;
    QList<QString> m_targets; // link targets; the first is none
    std::vector<std::vector<Node>> m_parts;
};

// Three or more "-", "*" or "_" (the same one), spaces between allowed.
bool isRule(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QChar mark = trimmed[0];
    if (mark != QLatin1Char('-') && mark != QLatin1Char('*') && mark != QLatin1Char('_'))
        return false;
    int marks = 0;
    for (const QChar c : trimmed) {
        if (c == mark)
            ++marks;
        else if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
    }
    return marks >= 3;
}

// The text without the block markers that a full Markdown reading takes as
// structure: a leading quote marker, or a heading marker of level 5 or 6. A
// rule on its own has no text to show.
QStringView withoutBlockMarkers(QStringView text)
{
    if (isRule(text))
        return {};
    QStringView rest = text;
    bool stripped = false;
    for (;;) {
        const QStringView trimmed = rest.trimmed();
        qsizetype hashes = 0;
        while (hashes < trimmed.size() && trimmed[hashes] == QLatin1Char('#'))
            ++hashes;
        if (trimmed.startsWith(QLatin1Char('>'))) {
            rest = trimmed.sliced(1);
        } else if ((hashes == 5 || hashes == 6) && (hashes == trimmed.size() || trimmed[hashes] == QLatin1Char(' '))) {
            rest = trimmed.sliced(hashes);
        } else {
            return stripped ? trimmed : text;
        }
        stripped = true;
    }
}

} // namespace

namespace MarkdownInline {

QList<MarkdownSpan> parse(const QString &text)
{
    return Parser(withoutBlockMarkers(text)).run();
}

QString plainText(const QList<MarkdownSpan> &spans)
{
    QString text;
    for (const MarkdownSpan &span : spans)
        text += span.text;
    return text;
}

} // namespace MarkdownInline
