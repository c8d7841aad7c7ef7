#include "MarkdownInline.h"

#include <array>

namespace {

bool isAsciiPunctuation(QChar c)
{
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

// A piece of the text: plain text (with the styles of code spans and the
// target of links already set), or a run of delimiter characters that may
// open or close emphasis.
struct Node
{
    QString text;
    int styles = MarkdownSpan::plain;
    QString link;
    // The spans of a link's text, parsed on their own; the node's styles
    // are added to them.
    QList<MarkdownSpan> children;
    QChar delimiter; // '*', '_' or '~'; null for text
    int count = 0;   // delimiter characters still unmatched
    bool canOpen = false;
    bool canClose = false;
    // Styles opened just before / closed just after this node, per style bit.
    std::array<int, 4> opens{};
    std::array<int, 4> closes{};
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

class Parser
{
public:
    explicit Parser(QList<MarkdownSpan> &out) : m_out(out) {}

    void run(QStringView text, const QString &link)
    {
        QList<Node> nodes;
        QString pending;
        const auto flush = [&] {
            if (!pending.isEmpty()) {
                Node node;
                node.text = pending;
                node.link = link;
                nodes.append(node);
                pending.clear();
            }
        };
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = text[i];
            if (c == QLatin1Char('\\') && i + 1 < n && isAsciiPunctuation(text[i + 1])) {
                pending += text[i + 1];
                i += 2;
                continue;
            }
            if (c == QLatin1Char('`')) {
                qsizetype run = i;
                while (run < n && text[run] == QLatin1Char('`'))
                    ++run;
                const qsizetype ticks = run - i;
                const qsizetype close = closingTicks(text, run, ticks);
                if (close < 0) {
                    pending += text.sliced(i, ticks);
                    i = run;
                    continue;
                }
                flush();
                QString code = text.sliced(run, close - run).toString();
                code.replace(QLatin1Char('\n'), QLatin1Char(' '));
                if (code.size() >= 2 && code.startsWith(QLatin1Char(' ')) && code.endsWith(QLatin1Char(' '))
                    && !code.trimmed().isEmpty())
                    code = code.mid(1, code.size() - 2);
                Node node;
                node.text = code;
                node.styles = MarkdownSpan::code;
                node.link = link;
                nodes.append(node);
                i = close + ticks;
                continue;
            }
            if (c == QLatin1Char('<')) {
                const qsizetype close = text.indexOf(QLatin1Char('>'), i + 1);
                if (close > 0) {
                    const QStringView inside = text.sliced(i + 1, close - i - 1);
                    if (isAutolink(inside)) {
                        flush();
                        Node node;
                        node.text = inside.toString();
                        node.link = inside.toString();
                        nodes.append(node);
                        i = close + 1;
                        continue;
                    }
                }
            }
            const bool image = c == QLatin1Char('!') && i + 1 < n && text[i + 1] == QLatin1Char('[');
            if (c == QLatin1Char('[') || image) {
                const qsizetype open = image ? i + 1 : i;
                const qsizetype labelEnd = matching(text, open, QLatin1Char('['), QLatin1Char(']'));
                if (labelEnd > 0 && labelEnd + 1 < n && text[labelEnd + 1] == QLatin1Char('(')) {
                    const qsizetype targetEnd = matching(text, labelEnd + 1, QLatin1Char('('), QLatin1Char(')'));
                    if (targetEnd > 0) {
                        flush();
                        const QStringView label = text.sliced(open + 1, labelEnd - open - 1);
                        const QString target = linkTarget(text.sliced(labelEnd + 2, targetEnd - labelEnd - 2));
                        Node node;
                        node.link = link;
                        if (image) {
                            // Never loaded: the alternative text, else the address.
                            node.text = label.trimmed().isEmpty() ? target : label.toString();
                        } else {
                            Parser inner(node.children);
                            inner.run(label, target);
                        }
                        nodes.append(node);
                        i = targetEnd + 1;
                        continue;
                    }
                }
            }
            if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) {
                qsizetype run = i;
                while (run < n && text[run] == c)
                    ++run;
                const int count = int(run - i);
                if (c == QLatin1Char('~') && count > 2) {
                    pending += text.sliced(i, count);
                    i = run;
                    continue;
                }
                flush();
                const QChar before = i > 0 ? text[i - 1] : QLatin1Char(' ');
                const QChar after = run < n ? text[run] : QLatin1Char(' ');
                Node node;
                node.delimiter = c;
                node.count = count;
                node.text = text.sliced(i, count).toString();
                node.link = link;
                const bool leftFlanking = !after.isSpace() && !(after.isPunct() && !before.isSpace() && !before.isPunct());
                const bool rightFlanking = !before.isSpace() && !(before.isPunct() && !after.isSpace() && !after.isPunct());
                if (c == QLatin1Char('_')) {
                    node.canOpen = leftFlanking && (!rightFlanking || before.isPunct());
                    node.canClose = rightFlanking && (!leftFlanking || after.isPunct());
                } else {
                    node.canOpen = leftFlanking;
                    node.canClose = rightFlanking;
                }
                nodes.append(node);
                i = run;
                continue;
            }
            pending += c;
            ++i;
        }
        flush();
        finish(nodes);
    }

private:
    static bool isAutolink(QStringView inside)
    {
        if (inside.contains(QLatin1Char(' ')) || inside.contains(QLatin1Char('<')))
            return false;
        return inside.startsWith(QLatin1String("http://")) || inside.startsWith(QLatin1String("https://"))
               || inside.startsWith(QLatin1String("mailto:"));
    }

    static qsizetype closingTicks(QStringView text, qsizetype from, qsizetype ticks)
    {
        qsizetype at = from;
        while (at < text.size()) {
            if (text[at] != QLatin1Char('`')) {
                ++at;
                continue;
            }
            qsizetype run = at;
            while (run < text.size() && text[run] == QLatin1Char('`'))
                ++run;
            if (run - at == ticks)
                return at;
            at = run;
        }
        return -1;
    }

    // The index of the bracket that closes the one at `open`, skipping
    // escaped brackets; -1 when none does.
    static qsizetype matching(QStringView text, qsizetype open, QChar opening, QChar closing)
    {
        int depth = 0;
        for (qsizetype at = open; at < text.size(); ++at) {
            const QChar c = text[at];
            if (c == QLatin1Char('\\')) {
                ++at;
                continue;
            }
            if (c == opening)
                ++depth;
            else if (c == closing && --depth == 0)
                return at;
        }
        return -1;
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

    // Pairs delimiter runs into strong, emphasis and strikethrough, then
    // writes the spans.
    void finish(QList<Node> &nodes)
    {
        for (qsizetype closer = 0; closer < nodes.size(); ++closer) {
            Node &close = nodes[closer];
            if (close.delimiter.isNull() || !close.canClose)
                continue;
            for (qsizetype opener = closer - 1; opener >= 0 && close.count > 0; --opener) {
                Node &open = nodes[opener];
                if (open.delimiter != close.delimiter || !open.canOpen || open.count == 0)
                    continue;
                int style;
                int used;
                if (close.delimiter == QLatin1Char('~')) {
                    if (open.count != close.count)
                        continue;
                    style = MarkdownSpan::strikethrough;
                    used = close.count;
                } else {
                    used = (open.count >= 2 && close.count >= 2) ? 2 : 1;
                    style = used == 2 ? MarkdownSpan::strong : MarkdownSpan::emphasis;
                }
                open.count -= used;
                close.count -= used;
                // Delimiters between the pair can no longer match across it.
                for (qsizetype inner = opener + 1; inner < closer; ++inner) {
                    if (!nodes[inner].delimiter.isNull())
                        nodes[inner].canOpen = false;
                }
                ++nodes[opener + 1].opens[bitIndex(style)];
                ++nodes[closer - 1].closes[bitIndex(style)];
                if (close.count > 0)
                    opener = closer; // look again from the closer with what is left
            }
        }
        std::array<int, 4> depth{};
        static constexpr std::array<int, 4> bits{MarkdownSpan::strong, MarkdownSpan::emphasis, MarkdownSpan::code,
                                                 MarkdownSpan::strikethrough};
        for (const Node &node : nodes) {
            for (int b = 0; b < 4; ++b)
                depth[b] += node.opens[b];
            int styles = node.styles;
            for (int b = 0; b < 4; ++b) {
                if (depth[b] > 0)
                    styles |= bits[b];
            }
            // Unmatched delimiter characters stay as text; matched ones vanish.
            for (const MarkdownSpan &child : node.children)
                append({child.text, child.styles | styles, child.link});
            const QString text = node.delimiter.isNull() ? node.text : QString(node.count, node.delimiter);
            if (!text.isEmpty())
                append({text, styles, node.link});
            for (int b = 0; b < 4; ++b)
                depth[b] -= node.closes[b];
        }
    }

    void append(const MarkdownSpan &span)
    {
        if (!m_out.isEmpty() && m_out.last().styles == span.styles && m_out.last().link == span.link)
            m_out.last().text += span.text;
        else
            m_out.append(span);
    }

    QList<MarkdownSpan> &m_out;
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
    QList<MarkdownSpan> spans;
    Parser parser(spans);
    parser.run(withoutBlockMarkers(text), QString());
    return spans;
}

QString plainText(const QList<MarkdownSpan> &spans)
{
    QString text;
    for (const MarkdownSpan &span : spans)
        text += span.text;
    return text;
}

} // namespace MarkdownInline
