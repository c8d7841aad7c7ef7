#include "MarkdownInline.h"

#include <md4c.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The HTML5 named character references, sorted by name.
struct NamedEntity
{
    const char *name;
    char32_t first;
    char32_t second;
};

constexpr NamedEntity kEntities[] = {
#include "HtmlEntities.inc"
};

void appendCodePoint(QString &out, char32_t point)
{
    // Nothing that is not a character: no NUL, no surrogate halves, nothing past the last plane.
    if (point == 0 || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        point = 0xFFFD;
    out.append(QStringView(QChar::fromUcs4(point)));
}

// "&name;", "&#123;" or "&#x1F4A9;" as the character it stands for; an
// unknown name stays as written.
QString entityText(const char *text, unsigned size)
{
    const QLatin1StringView written(text, qsizetype(size));
    QString out;
    if (size >= 4 && text[1] == '#') {
        const bool hex = text[2] == 'x' || text[2] == 'X';
        bool ok = false;
        const uint point = QLatin1StringView(text + (hex ? 3 : 2), qsizetype(size) - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        appendCodePoint(out, ok ? char32_t(point) : 0xFFFD);
        return out;
    }
    if (size >= 3) {
        const std::string name(text + 1, size - 2);
        const auto found = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                            [](const NamedEntity &entity, const std::string &key) {
                                                return std::strcmp(entity.name, key.c_str()) < 0;
                                            });
        if (found != std::end(kEntities) && name == found->name) {
            appendCodePoint(out, found->first);
            if (found->second != 0)
                appendCodePoint(out, found->second);
            return out;
        }
    }
    return written.toString();
}

// A link's or image's address: escapes already resolved by the reader,
// character references decoded here.
QString attributeText(const MD_ATTRIBUTE &attribute)
{
    QString out;
    if (attribute.size == 0 || !attribute.substr_offsets)
        return out;
    for (int part = 0; attribute.substr_offsets[part] < attribute.size; ++part) {
        const MD_OFFSET from = attribute.substr_offsets[part];
        const MD_OFFSET to = attribute.substr_offsets[part + 1];
        const char *text = attribute.text + from;
        switch (attribute.substr_types[part]) {
        case MD_TEXT_ENTITY:
            out += entityText(text, to - from);
            break;
        case MD_TEXT_NULLCHAR:
            appendCodePoint(out, 0xFFFD);
            break;
        default:
            out += QString::fromUtf8(text, qsizetype(to - from));
            break;
        }
    }
    return out;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

constexpr qsizetype none = -1;

// Where a line, its leading spaces and tabs removed, would open a block of a
// Markdown document (a heading, quote, list item, rule, setext underline or
// fence): the place of the marker character, before which a backslash makes
// it plain text. None when the line reads as paragraph text.
qsizetype blockMarkerAt(QStringView line)
{
    if (line.isEmpty())
        return none;
    const QChar c = line[0];
    const auto endsMarker = [&](qsizetype at) { return at >= line.size() || isBlank(line[at]); };
    // The line holds only `mark`, at least `least` of it, with spaces and
    // tabs between when `spaced`, else only after.
    const auto onlyMarks = [&](QChar mark, int least, bool spaced) {
        int marks = 0;
        bool blankSeen = false;
        for (const QChar d : line) {
            if (d == mark) {
                if (blankSeen && !spaced)
                    return false;
                ++marks;
            } else if (isBlank(d)) {
                blankSeen = true;
            } else {
                return false;
            }
        }
        return marks >= least;
    };
    switch (c.unicode()) {
    case '#': {
        qsizetype hashes = 0;
        while (hashes < line.size() && line[hashes] == QLatin1Char('#'))
            ++hashes;
        return hashes <= 6 && endsMarker(hashes) ? 0 : none;
    }
    case '>':
        return 0;
    case '-':
    case '+':
    case '*':
    case '_':
    case '=':
        if (c != QLatin1Char('_') && c != QLatin1Char('=') && endsMarker(1))
            return 0; // a list item
        if (c != QLatin1Char('+') && c != QLatin1Char('=') && onlyMarks(c, 3, true))
            return 0; // a rule
        if ((c == QLatin1Char('-') || c == QLatin1Char('=')) && onlyMarks(c, 1, false))
            return 0; // a setext underline
        return none;
    case '`':
    case '~': {
        qsizetype run = 0;
        while (run < line.size() && line[run] == c)
            ++run;
        if (run < 3)
            return none;
        return c == QLatin1Char('~') || !line.sliced(run).contains(QLatin1Char('`')) ? 0 : none;
    }
    default:
        break;
    }
    qsizetype digits = 0;
    while (digits < line.size() && digits < 10 && line[digits] >= QLatin1Char('0') && line[digits] <= QLatin1Char('9'))
        ++digits;
    if (digits >= 1 && digits <= 9 && digits < line.size()
        && (line[digits] == QLatin1Char('.') || line[digits] == QLatin1Char(')')) && endsMarker(digits + 1))
        return digits; // an ordered list item
    return none;
}

// The text as the body of a Markdown document that holds paragraphs only:
// the block structure is the transcript's own, so a line that would open a
// block there gets a backslash before its marker, which the reader takes as
// plain text. Leading spaces and tabs go (a paragraph drops them anyway), so
// no line reads as indented code either.
QByteArray paragraphSource(QStringView text)
{
    QString out;
    out.reserve(text.size() + 8);
    qsizetype at = 0;
    const qsizetype n = text.size();
    while (at <= n) {
        qsizetype end = at;
        while (end < n && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
            ++end;
        qsizetype start = at;
        while (start < end && isBlank(text[start]))
            ++start;
        const QStringView line = text.sliced(start, end - start);
        const qsizetype marker = blockMarkerAt(line);
        if (marker == none) {
            out += line;
        } else {
            out += line.first(marker);
            out += QLatin1Char('\\');
            out += line.sliced(marker);
        }
        if (end >= n)
            break;
        out += QLatin1Char('\n');
        at = end + (text[end] == QLatin1Char('\r') && end + 1 < n && text[end + 1] == QLatin1Char('\n') ? 2 : 1);
    }
    return out.toUtf8();
}

// Turns the reader's events into spans: the styles of the spans open around
// each text, the target of the link around it. An image's text is gathered
// whole, without styles of its own, and shown in place of the image.
class SpanWriter
{
public:
    QList<MarkdownSpan> spans;

    static int enterBlock(MD_BLOCKTYPE type, void *, void *self)
    {
        auto *writer = static_cast<SpanWriter *>(self);
        // Paragraphs (the text held blank lines) stay apart by a blank line.
        if (type != MD_BLOCK_DOC && writer->m_textSeen)
            writer->m_breakPending = true;
        return 0;
    }

    static int leaveBlock(MD_BLOCKTYPE, void *, void *) { return 0; }

    static int enterSpan(MD_SPANTYPE type, void *detail, void *self)
    {
        auto *writer = static_cast<SpanWriter *>(self);
        if (type == MD_SPAN_IMG) {
            if (writer->m_image++ == 0) {
                writer->m_imageSource = attributeText(static_cast<MD_SPAN_IMG_DETAIL *>(detail)->src);
                writer->m_alt.clear();
            }
            return 0;
        }
        if (writer->m_image > 0)
            return 0;
        switch (type) {
        case MD_SPAN_EM:
            ++writer->m_counts[1];
            break;
        case MD_SPAN_STRONG:
            ++writer->m_counts[0];
            break;
        case MD_SPAN_CODE:
            ++writer->m_counts[2];
            break;
        case MD_SPAN_DEL:
            ++writer->m_counts[3];
            break;
        case MD_SPAN_A:
            writer->m_links.push_back(attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href));
            break;
        default:
            break;
        }
        return 0;
    }

    static int leaveSpan(MD_SPANTYPE type, void *, void *self)
    {
        auto *writer = static_cast<SpanWriter *>(self);
        if (type == MD_SPAN_IMG) {
            if (--writer->m_image == 0) {
                // Never loaded: the alternative text, else the address.
                const QString &shown = writer->m_alt.trimmed().isEmpty() ? writer->m_imageSource : writer->m_alt;
                writer->add(shown, writer->styles());
            }
            return 0;
        }
        if (writer->m_image > 0)
            return 0;
        switch (type) {
        case MD_SPAN_EM:
            --writer->m_counts[1];
            break;
        case MD_SPAN_STRONG:
            --writer->m_counts[0];
            break;
        case MD_SPAN_CODE:
            --writer->m_counts[2];
            break;
        case MD_SPAN_DEL:
            --writer->m_counts[3];
            break;
        case MD_SPAN_A:
            writer->m_links.pop_back();
            break;
        default:
            break;
        }
        return 0;
    }

    static int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self)
    {
        auto *writer = static_cast<SpanWriter *>(self);
        QString piece;
        switch (type) {
        case MD_TEXT_NULLCHAR:
            appendCodePoint(piece, 0xFFFD);
            break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            piece = writer->m_image > 0 ? QStringLiteral(" ") : QStringLiteral("\n");
            break;
        case MD_TEXT_ENTITY:
            piece = entityText(text, size);
            break;
        default:
            // Plain text, code, and HTML, which shows as typed.
            piece = QString::fromUtf8(text, qsizetype(size));
            break;
        }
        if (writer->m_image > 0)
            writer->m_alt += piece;
        else
            writer->add(piece, writer->styles());
        return 0;
    }

private:
    int styles() const
    {
        int styles = MarkdownSpan::plain;
        if (m_counts[0] > 0)
            styles |= MarkdownSpan::strong;
        if (m_counts[1] > 0)
            styles |= MarkdownSpan::emphasis;
        if (m_counts[2] > 0)
            styles |= MarkdownSpan::code;
        if (m_counts[3] > 0)
            styles |= MarkdownSpan::strikethrough;
        return styles;
    }

    void add(const QString &text, int styles)
    {
        if (text.isEmpty())
            return;
        if (m_breakPending) {
            m_breakPending = false;
            append(QStringLiteral("\n\n"), MarkdownSpan::plain, QString());
        }
        m_textSeen = true;
        append(text, styles, m_links.empty() ? QString() : m_links.back());
    }

    void append(const QString &text, int styles, const QString &link)
    {
        if (!spans.isEmpty() && spans.last().styles == styles && spans.last().link == link)
            spans.last().text += text;
        else
            spans.append({text, styles, link});
    }

    int m_counts[4] = {}; // strong, emphasis, code, strikethrough
    std::vector<QString> m_links;
    int m_image = 0;
    QString m_imageSource;
    QString m_alt;
    bool m_textSeen = false;
    bool m_breakPending = false;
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
    const QByteArray source = paragraphSource(withoutBlockMarkers(text));
    SpanWriter writer;
    MD_PARSER parser{};
    // GitHub's strikethrough; no HTML blocks, no indented code and no tables:
    // blocks are the transcript's own. Inline HTML is read (so Markdown inside
    // a tag stays as typed) and shown as text.
    parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTMLBLOCKS | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = &SpanWriter::enterBlock;
    parser.leave_block = &SpanWriter::leaveBlock;
    parser.enter_span = &SpanWriter::enterSpan;
    parser.leave_span = &SpanWriter::leaveSpan;
    parser.text = &SpanWriter::text;
    md_parse(source.constData(), MD_SIZE(source.size()), &parser, &writer);
    return writer.spans;
}

QString plainText(const QList<MarkdownSpan> &spans)
{
    QString text;
    for (const MarkdownSpan &span : spans)
        text += span.text;
    return text;
}

} // namespace MarkdownInline
