#include "MarkdownInline.h"

#include <md4c.h>

#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// no line reads as indented code either. Lines end in line feeds.
QString paragraphSource(QStringView text)
{
    // Written through a pointer (a text of many short lines spends the most
    // on its appends), into room for the text that grows where lines get
    // backslashes.
    const qsizetype n = text.size();
    const bool returns = text.contains(QLatin1Char('\r'));
    QString out(n + 64, Qt::Uninitialized);
    char16_t *begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *write = begin;
    const auto room = [&](qsizetype more) {
        const qsizetype used = write - begin;
        if (used + more > out.size()) {
            out.resize(std::max(out.size() * 2, used + more));
            begin = reinterpret_cast<char16_t *>(out.data());
            write = begin + used;
        }
    };
    const auto put = [&](QStringView piece) {
        std::memcpy(write, piece.utf16(), std::size_t(piece.size()) * sizeof(char16_t));
        write += piece.size();
    };
    qsizetype at = 0;
    while (at <= n) {
        qsizetype end = at;
        if (returns) {
            while (end < n && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
                ++end;
        } else {
            // Short lines are looked over here, long ones by indexOf (whose
            // call costs more than a short line's look).
            const qsizetype probe = std::min(n, at + 32);
            while (end < probe && text[end] != QLatin1Char('\n'))
                ++end;
            if (end == probe && end < n) {
                end = text.indexOf(QLatin1Char('\n'), end);
                if (end < 0)
                    end = n;
            }
        }
        qsizetype start = at;
        while (start < end && isBlank(text[start]))
            ++start;
        const QStringView line = text.sliced(start, end - start);
        const qsizetype marker = blockMarkerAt(line);
        room(line.size() + 2);
        if (marker == none) {
            put(line);
        } else {
            put(line.first(marker));
            *write++ = u'\\';
            put(line.sliced(marker));
        }
        if (end >= n)
            break;
        *write++ = u'\n';
        at = end + (text[end] == QLatin1Char('\r') && end + 1 < n && text[end + 1] == QLatin1Char('\n') ? 2 : 1);
    }
    out.truncate(write - begin);
    return out;
}

// Character classes of the inline reading.
bool isAsciiPunct(char32_t c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool isAsciiAlpha(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiAlnum(QChar c)
{
    return isAsciiAlpha(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The ASCII spaces of an address's end.
bool isAsciiSpace(QChar c)
{
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

// Unicode white space as emphasis reads it: the space separators, tab,
// line feed, form feed and carriage return.
bool isUnicodeSpace(char32_t c)
{
    // Of ASCII only the blank is a space separator; the table look is kept
    // for the rest.
    if (c < 128)
        return c == ' ' || c == 9 || c == 10 || c == 12 || c == 13;
    return QChar::category(c) == QChar::Separator_Space;
}

// Punctuation as emphasis reads it: the ASCII punctuation characters and
// the Unicode punctuation categories (not the symbols).
bool isUnicodePunct(char32_t c)
{
    if (c < 128)
        return isAsciiPunct(c);
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

// The code point that ends before `at`, and the one that starts at `at`;
// a line feed at either end of the text.
char32_t pointBefore(QStringView text, qsizetype at)
{
    if (at <= 0)
        return U'\n';
    const QChar low = text[at - 1];
    if (low.isLowSurrogate() && at >= 2 && text[at - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[at - 2], low);
    return low.unicode();
}

char32_t pointAt(QStringView text, qsizetype at)
{
    if (at >= text.size())
        return U'\n';
    const QChar high = text[at];
    if (high.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(high, text[at + 1]);
    return high.unicode();
}

// Marks the preparation below leaves in the text for the reader: a run of
// "*", "_" or "~" that may open or close emphasis or strikethrough, one mark
// per character, and a piece decided beforehand (a code span, an autolink,
// a bare address, inline HTML, a private-use character of the text itself)
// as one mark that names it. The reader (md4c) takes them as plain text and
// hands them back in place: it reads links, images, escapes, character
// references and line breaks, and nothing of its own reading of the rest.
constexpr char16_t kDelimiterMark = 0xE000; // + kind × 4 + opens × 2 + closes
constexpr int kDelimiterMarks = 12;
constexpr const char16_t *kDelimiterKinds = u"*_~";
constexpr char32_t kPieceMark = 0xF0000;    // + the piece's number, in the private-use planes
constexpr qsizetype kPieceMarks = 2 * 0xFFFE; // each plane but its last two, which are no characters

char32_t pieceMark(qsizetype index)
{
    // U+FFFFE and U+FFFFF are no characters: the second plane follows them.
    return index < 0xFFFE ? kPieceMark + char32_t(index) : 0x100000 + char32_t(index - 0xFFFE);
}

qsizetype pieceIndex(char32_t mark)
{
    if (mark >= kPieceMark && mark < kPieceMark + 0xFFFE)
        return qsizetype(mark - kPieceMark);
    if (mark >= 0x100000 && mark < 0x10FFFE)
        return qsizetype(mark - 0x100000) + 0xFFFE;
    return none;
}

bool isDelimiterMark(char16_t c)
{
    return c >= kDelimiterMark && c < kDelimiterMark + kDelimiterMarks;
}

// `piece` (which is no part of it) added at the end of `text`: the
// readings add many short pieces, for which QString::append's general
// path costs more than the copy. Room grows by doubling.
void appendUnits(QString &text, QStringView piece)
{
    const qsizetype size = text.size();
    const qsizetype n = piece.size();
    if (n == 0)
        return;
    if (text.capacity() < size + n)
        text.reserve(std::max(size + n, 2 * text.capacity()));
    text.resize(size + n);
    char16_t *const out = reinterpret_cast<char16_t *>(text.data()) + size;
    const char16_t *const in = piece.utf16();
    if (n <= 8) {
        for (qsizetype k = 0; k < n; ++k)
            out[k] = in[k];
    } else {
        std::memcpy(out, in, std::size_t(n) * sizeof(char16_t));
    }
}

// A piece decided before the reader reads the text.
struct Piece
{
    QString text;
    QString link; // empty: no link of its own
    bool code = false;
    // A code span's content as written (its text is made from it where it
    // is wanted, see `codeSpanText`); `text` stays empty.
    QStringView written;
};

// The part of a code span's content as written that shows: one space goes
// from either end when both have one (a line end reads as a space) and not
// all of it is blank. Its line ends show as spaces.
QStringView codeSpanText(QStringView written)
{
    const auto spaceLike = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\n'); };
    if (written.size() >= 2 && spaceLike(written.front()) && spaceLike(written.back()) && !written.trimmed().isEmpty())
        return written.sliced(1, written.size() - 2);
    return written;
}

// A code span's text: its content as shown, line ends as spaces.
QString codeText(QStringView written)
{
    QString text = codeSpanText(written).toString();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

const QString &pieceText(const Piece &piece, QString &scratch)
{
    if (!piece.code)
        return piece.text;
    scratch = codeText(piece.written);
    return scratch;
}

// "&name;", "&#123;" and "&#x1F;" decoded in `text` (an autolink's text and
// target); anything else stays as written.
QString decodeReferences(QStringView text)
{
    if (!text.contains(QLatin1Char('&')))
        return text.toString();
    QString out;
    for (qsizetype at = 0; at < text.size();) {
        if (text[at] == QLatin1Char('&')) {
            qsizetype end = at + 1;
            while (end < text.size() && end - at <= 33 && (isAsciiAlnum(text[end]) || text[end] == QLatin1Char('#')))
                ++end;
            if (end < text.size() && text[end] == QLatin1Char(';') && end > at + 1) {
                const QByteArray written = text.sliced(at, end + 1 - at).toLatin1();
                const QString decoded = entityText(written.constData(), unsigned(written.size()));
                const bool numeric = text[at + 1] == QLatin1Char('#');
                const bool wellFormed = numeric ? end - at <= 10 : decoded != QLatin1StringView(written);
                if (wellFormed) {
                    out += decoded;
                    at = end + 1;
                    continue;
                }
            }
        }
        out += text[at++];
    }
    return out;
}

// The end of a bare address's text that may run to `end`: up to white
// space or "<", then without trailing punctuation, an unmatched ")" or a
// character reference.
qsizetype addressEnd(QStringView data, qsizetype end)
{
    qsizetype stop = 0;
    while (stop < end && !isAsciiSpace(data[stop]) && data[stop] != QLatin1Char('<'))
        ++stop;
    end = stop;
    qsizetype opening = 0;
    qsizetype closing = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (data[i] == QLatin1Char('('))
            ++opening;
        else if (data[i] == QLatin1Char(')'))
            ++closing;
    }
    const auto drop = [&](qsizetype from) {
        for (qsizetype i = from; i < end; ++i) {
            if (data[i] == QLatin1Char('('))
                --opening;
            else if (data[i] == QLatin1Char(')'))
                --closing;
        }
        end = from;
    };
    while (end > 0) {
        const QChar last = data[end - 1];
        if (QLatin1StringView("?!.,:*_~'\"").contains(last)) {
            drop(end - 1);
        } else if (last == QLatin1Char(';')) {
            qsizetype start = end - 2;
            while (start > 0 && isAsciiAlpha(data[start]))
                --start;
            drop(start < end - 2 && data[start] == QLatin1Char('&') ? start : end - 1);
        } else if (last == QLatin1Char(')') && closing > opening) {
            drop(end - 1);
        } else {
            break;
        }
    }
    return end;
}

// Where the next occurrence of a fixed text starts, at or after a place:
// the searches of one text move forward, so each is made once.
class NextOccurrence
{
public:
    NextOccurrence(QStringView text, QLatin1StringView needle) : m_text(text), m_needle(needle) {}
    qsizetype from(qsizetype at)
    {
        if (m_found != m_text.size() && m_found < at) {
            m_found = m_text.indexOf(m_needle, at);
            if (m_found < 0)
                m_found = m_text.size();
        }
        return m_found == m_text.size() ? none : m_found;
    }

private:
    QStringView m_text;
    QLatin1StringView m_needle;
    qsizetype m_found = none;
};

// Prepares one text for the reader, reading it in one pass as cmark-gfm
// reads a paragraph: code spans, autolinks and inline HTML come first where
// they start; brackets are counted as links will be made of them (targets
// and references written out for the reader, brackets that make no link
// escaped); the runs of "*", "_" and "~" get marks that say whether they
// may open or close (from the characters around them in the text as
// written); addresses written bare (http://, https://, ftp://, www.) become
// pieces where no bracket is open. Everything else goes to the reader as
// written.
class Preparer
{
public:
    QString out;
    std::vector<Piece> pieces;
    qsizetype delimiterRuns = 0; // runs that may open or close

    explicit Preparer(QStringView text, const MarkdownInline::Definitions *known = nullptr)
    {
        if (known)
            m_definitions = *known;
        out.reserve(text.size() + 16);
        // Paragraphs are apart by blank lines; nothing reaches across them
        // but the link references that each may define for all.
        const qsizetype n = text.size();
        std::vector<std::pair<qsizetype, qsizetype>> paragraphs;
        const char16_t *const units = text.utf16();
        for (qsizetype at = 0; at < n;) {
            qsizetype end = at;
            while (end + 1 < n && !(units[end] == u'\n' && units[end + 1] == u'\n'))
                ++end;
            if (end + 1 >= n)
                end = n;
            paragraphs.emplace_back(at, end);
            while (end < n && text[end] == QLatin1Char('\n'))
                ++end;
            at = end;
        }
        for (const auto &[start, end] : paragraphs) {
            if (text[start] == QLatin1Char('[')) {
                m_p = text.sliced(start, end - start);
                definitions(true);
            }
        }
        qsizetype copied = 0;
        for (const auto &[start, end] : paragraphs) {
            out += text.sliced(copied, start - copied); // the blank lines between
            paragraph(text.sliced(start, end - start));
            copied = end;
        }
        out += text.sliced(copied);
        // The opening brackets of pairs that made no link, escaped too: the
        // reader pairs brackets as the preparation did only when those of
        // every pair without a link are out of its way.
        if (!m_escapes.empty()) {
            std::sort(m_escapes.begin(), m_escapes.end());
            QString escaped;
            escaped.reserve(out.size() + qsizetype(m_escapes.size()));
            qsizetype copied = 0;
            for (const qsizetype at : m_escapes) {
                escaped += QStringView(out).sliced(copied, at - copied);
                escaped += QLatin1Char('\\');
                copied = at;
            }
            escaped += QStringView(out).sliced(copied);
            out = std::move(escaped);
        }
    }

    const MarkdownInline::Definitions &definitionsRead() const { return m_definitions; }

private:
    struct Opener
    {
        qint32 textStart; // after the bracket
        qint32 written;   // where its "[" stands in the output
        bool image;
        bool active;
    };

    void addPiece(const QString &text, const QString &link)
    {
        if (qsizetype(pieces.size()) >= kPieceMarks) {
            escaped(text);
            return;
        }
        out += QStringView(QChar::fromUcs4(pieceMark(qsizetype(pieces.size()))));
        pieces.push_back({text, link, false, {}});
    }

    // A code span, kept as written: the writer makes its text.
    void addCodePiece(QStringView written)
    {
        if (qsizetype(pieces.size()) >= kPieceMarks) {
            escaped(codeText(written));
            return;
        }
        out += QStringView(QChar::fromUcs4(pieceMark(qsizetype(pieces.size()))));
        pieces.push_back({QString(), QString(), true, written});
    }

    // Past every mark: a piece's text goes to the reader escaped.
    void escaped(const QString &text)
    {
        for (const QChar c : text) {
            if (c.unicode() < 128 && isAsciiPunct(c.unicode()))
                out += QLatin1Char('\\');
            out += c;
        }
    }

    void paragraph(QStringView p)
    {
        m_p = p;
        m_brackets.clear();
        m_comment.emplace(p, QLatin1StringView("--"));
        m_instruction.emplace(p, QLatin1StringView("?>"));
        m_cdata.emplace(p, QLatin1StringView("]]>"));
        m_close.emplace(p, QLatin1StringView(">"));
        m_ticks.clear();
        m_www = Domain();
        std::fill(std::begin(m_opened), std::end(m_opened), false);
        MarkdownInline::forEachBacktickRun(p, [&](qsizetype at, qsizetype length) {
            m_ticks[length].push_back(at);
            return false;
        });

        qsizetype i = definitions(false);
        qsizetype plainFrom = i;
        const qsizetype n = p.size();
        while (i < n) {
            const QChar c = p[i];
            const char16_t u = c.unicode();
            if (u == '\\' && i + 1 < n && isAsciiPunct(p[i + 1].unicode())) {
                out += p.sliced(i, 2);
                i += 2;
                plainFrom = i;
            } else if (u == '`') {
                qsizetype end = i;
                while (end < n && p[end] == QLatin1Char('`'))
                    ++end;
                const qsizetype length = end - i;
                const qsizetype close = closingTicks(end, length);
                if (close == none) {
                    // Backticks that open no span are text.
                    for (qsizetype tick = 0; tick < length; ++tick)
                        out += QLatin1String("\\`");
                    i = end;
                } else {
                    addCodePiece(p.sliced(end, close - end));
                    i = close + length;
                }
                plainFrom = i;
            } else if (u == '<') {
                if (const qsizetype length = autolink(i)) {
                    i += length;
                } else if (const qsizetype tag = htmlTag(i)) {
                    addPiece(p.sliced(i, tag).toString(), QString());
                    i += tag;
                } else {
                    // The reader might make an autolink of what is none only
                    // where a ">" follows.
                    if (m_close->from(i + 1) != none)
                        out += QLatin1Char('\\');
                    out += c;
                    ++i;
                }
                plainFrom = i;
            } else if (u == '*' || u == '_' || u == '~') {
                i = delimiterRun(i);
                plainFrom = i;
            } else if (u == '[' || (u == '!' && i + 1 < n && p[i + 1] == QLatin1Char('['))) {
                const bool image = u == '!';
                out += p.sliced(i, image ? 2 : 1);
                i += image ? 2 : 1;
                m_brackets.push_back({qint32(i), qint32(out.size() - 1), image, true});
                plainFrom = i;
            } else if (u == ']') {
                i = closeBracket(i + 1);
                plainFrom = i;
            } else if (i == m_notDefinition) {
                out += QLatin1String("\\:");
                ++i;
                plainFrom = i;
            } else if (u == ':' && m_brackets.empty() && bareUrl(i, i - plainFrom)) {
                i = m_next;
                plainFrom = i;
            } else if (u == 'w' && m_brackets.empty() && bareWww(i)) {
                i = m_next;
                plainFrom = i;
            } else if (isDelimiterMark(u) || (c.isHighSurrogate() && pieceIndex(pointAt(p, i)) != none)) {
                // A private-use character of the text itself shows as it is.
                const qsizetype length = c.isHighSurrogate() ? 2 : 1;
                addPiece(p.sliced(i, length).toString(), QString());
                i += length;
                plainFrom = i;
            } else {
                // A stretch of characters none of the branches above looks
                // at goes over whole.
                qsizetype end = i + 1;
                while (end < n && end != m_notDefinition && startsNothing(p[end].unicode()))
                    ++end;
                appendUnits(out, p.sliced(i, end - i));
                i = end;
            }
        }
    }

    // Whether the reading loop passes `u` over as text wherever it stands.
    static bool startsNothing(char16_t u)
    {
        switch (u) {
        case '\\': case '`': case '<': case '*': case '_': case '~': case '[': case '!': case ']': case ':': case 'w':
            return false;
        default:
            return !isDelimiterMark(u) && !QChar::isSurrogate(u);
        }
    }

    // The run of backticks of `length` that closes a code span opened before
    // `from`; none when no such run follows.
    qsizetype closingTicks(qsizetype from, qsizetype length) const
    {
        const auto same = m_ticks.find(length);
        if (same == m_ticks.end())
            return none;
        const auto next = std::lower_bound(same->second.begin(), same->second.end(), from);
        return next == same->second.end() ? none : *next;
    }

    // A run of "*", "_" or "~": whether it may open or close, from the
    // characters on either side as written.
    qsizetype delimiterRun(qsizetype i)
    {
        const QChar c = m_p[i];
        qsizetype end = i;
        while (end < m_p.size() && m_p[end] == c)
            ++end;
        const qsizetype length = end - i;
        // Tildes next to a run of "*" or "_" are looked past, as cmark-gfm
        // does with strikethrough on.
        qsizetype previous = i;
        qsizetype following = end;
        if (c != QLatin1Char('~')) {
            while (previous > 0 && m_p[previous - 1] == QLatin1Char('~'))
                --previous;
            while (following < m_p.size() && m_p[following] == QLatin1Char('~'))
                ++following;
        }
        const char32_t before = previous == 0 && previous < i ? U'\n' : pointBefore(m_p, previous);
        const char32_t after = pointAt(m_p, following);
        const bool left = !isUnicodeSpace(after) && (!isUnicodePunct(after) || isUnicodeSpace(before) || isUnicodePunct(before));
        const bool right = !isUnicodeSpace(before) && (!isUnicodePunct(before) || isUnicodeSpace(after) || isUnicodePunct(after));
        bool opens = left;
        bool closes = right;
        int kind = 0;
        if (c == QLatin1Char('_')) {
            kind = 1;
            opens = left && (!right || isUnicodePunct(before));
            closes = right && (!left || isUnicodePunct(after));
        } else if (c == QLatin1Char('~')) {
            kind = 2;
            // One or two tildes strike through; a longer run is text.
            if (length > 2 || !(left || right)) {
                out += m_p.sliced(i, length);
                return end;
            }
        }
        // A closer with no opener of its kind before it in the paragraph
        // pairs with nothing: it goes as text, and the writer keeps no note
        // of it (a long run of such closers costs no memory).
        m_opened[kind] = m_opened[kind] || opens;
        if (!m_opened[kind])
            closes = false;
        const QChar mark(char16_t(kDelimiterMark + kind * 4 + (opens ? 2 : 0) + (closes ? 1 : 0)));
        for (qsizetype k = 0; k < length; ++k)
            out += mark;
        if (opens || closes)
            ++delimiterRuns;
        return end;
    }

    // After a "]" at `i` - 1: a link made of the brackets, its target or
    // label passed on as written; an image or link made of them leaves the
    // brackets before it that open links inactive (no link holds a link).
    // A bracket that makes no link reaches the reader escaped: what the
    // preparation put in place of a piece must not make a link of it there.
    qsizetype closeBracket(qsizetype i)
    {
        qsizetype end = none;
        std::optional<Opener> opener;
        if (!m_brackets.empty()) {
            opener = m_brackets.back();
            m_brackets.pop_back();
        }
        if (opener && opener->active) {
            if (i < m_p.size() && m_p[i] == QLatin1Char('('))
                end = inlineTarget(i);
            if (end == none && !m_definitions.isEmpty()) {
                end = reference(i, m_p.sliced(opener->textStart, i - 1 - opener->textStart));
            }
        }
        if (end == none) {
            if (opener)
                m_escapes.push_back(opener->written);
            out += QLatin1String("\\]");
            return i;
        }
        if (!opener->image) {
            for (Opener &earlier : m_brackets) {
                if (!earlier.image)
                    earlier.active = false;
            }
        }
        return end;
    }

    // "(target "title")" at `i`: where it ends, or none; the reader gets it
    // as "](target "title")", without the spaces and line ends around them.
    qsizetype inlineTarget(qsizetype i)
    {
        qsizetype at = skipSpace(i + 1);
        if (at < m_p.size() && m_p[at] == QLatin1Char(')')) {
            out += QLatin1String("]()");
            return at + 1;
        }
        const qsizetype target = destination(at);
        if (target == none)
            return none;
        const QStringView written = m_p.sliced(at, target - at);
        QStringView title;
        at = target;
        const qsizetype spaced = skipSpace(at);
        if (spaced > at && spaced < m_p.size() && m_p[spaced] != QLatin1Char(')')) {
            const qsizetype titleStop = titleEnd(spaced);
            if (titleStop == none)
                return none;
            title = m_p.sliced(spaced, titleStop - spaced);
            at = skipSpace(titleStop);
        } else {
            at = spaced;
        }
        if (at >= m_p.size() || m_p[at] != QLatin1Char(')'))
            return none;
        out += QLatin1String("](");
        if (!written.startsWith(QLatin1Char('<')) && written.count(QLatin1Char('(')) != written.count(QLatin1Char(')'))) {
            // Unbalanced, so written between angle brackets for the reader.
            out += QLatin1Char('<');
            for (const QChar c : written) {
                if (c == QLatin1Char('<') || c == QLatin1Char('>'))
                    out += QLatin1Char('\\');
                out += c;
            }
            out += QLatin1Char('>');
        } else {
            out += written;
        }
        if (!title.isEmpty()) {
            out += QLatin1Char(' ');
            out += title;
        }
        out += QLatin1Char(')');
        return at + 1;
    }

    // Spaces, tabs and at most one line end.
    qsizetype skipSpace(qsizetype at) const
    {
        bool lineEnd = false;
        while (at < m_p.size()) {
            if (m_p[at] == QLatin1Char('\n')) {
                if (lineEnd)
                    break;
                lineEnd = true;
            } else if (m_p[at] != QLatin1Char(' ') && m_p[at] != QLatin1Char('\t')) {
                break;
            }
            ++at;
        }
        return at;
    }

    // A link destination at `at`: "<...>" or a run without spaces or
    // control characters whose parentheses balance; where it ends, or none.
    qsizetype destination(qsizetype at) const
    {
        const qsizetype n = m_p.size();
        if (at < n && m_p[at] == QLatin1Char('<')) {
            for (qsizetype i = at + 1; i < n; ++i) {
                const QChar c = m_p[i];
                if (c == QLatin1Char('\\') && i + 1 < n && isAsciiPunct(m_p[i + 1].unicode()))
                    ++i;
                else if (c == QLatin1Char('>'))
                    return i + 1;
                else if (c == QLatin1Char('<') || c == QLatin1Char('\n'))
                    return none;
            }
            return none;
        }
        int depth = 0;
        qsizetype i = at;
        for (; i < n; ++i) {
            const QChar c = m_p[i];
            if (c == QLatin1Char('\\') && i + 1 < n && isAsciiPunct(m_p[i + 1].unicode())) {
                ++i;
            } else if (c == QLatin1Char('(')) {
                if (++depth > 32)
                    return none;
            } else if (c == QLatin1Char(')')) {
                if (depth == 0)
                    break;
                --depth;
            } else if (c.unicode() <= 0x20 || c.unicode() == 0x7F) {
                break;
            }
        }
        // Parentheses left open before a space pass, as cmark-gfm has it.
        if (i == at || (depth != 0 && i == n))
            return none;
        return i;
    }

    // A link title ("...", '...' or (...)) at `at`: where it ends, or none.
    qsizetype titleEnd(qsizetype at) const
    {
        const QChar open = m_p[at];
        const QChar close = open == QLatin1Char('(') ? QLatin1Char(')') : open;
        if (open != QLatin1Char('"') && open != QLatin1Char('\'') && open != QLatin1Char('('))
            return none;
        for (qsizetype i = at + 1; i < m_p.size(); ++i) {
            const QChar c = m_p[i];
            if (c == QLatin1Char('\\') && i + 1 < m_p.size() && isAsciiPunct(m_p[i + 1].unicode()))
                ++i;
            else if (c == close)
                return i + 1;
            else if (open == QLatin1Char('(') && c == QLatin1Char('('))
                return none;
        }
        return none;
    }

    // "[label]" at `at` (no unescaped bracket inside, at most 999
    // characters): where it ends, or none; `label` takes its text.
    qsizetype labelEnd(qsizetype at, QStringView *label) const
    {
        if (at >= m_p.size() || m_p[at] != QLatin1Char('['))
            return none;
        for (qsizetype i = at + 1; i < m_p.size() && i - at <= 1000; ++i) {
            const QChar c = m_p[i];
            if (c == QLatin1Char('\\') && i + 1 < m_p.size() && isAsciiPunct(m_p[i + 1].unicode()))
                ++i;
            else if (c == QLatin1Char('['))
                return none;
            else if (c == QLatin1Char(']')) {
                *label = m_p.sliced(at + 1, i - at - 1);
                return i + 1;
            }
        }
        return none;
    }

    static QString normalizedLabel(QStringView label) { return MarkdownInline::foldedLabel(label); }

    // A reference link after the brackets that held `text`: "[label]",
    // "[]" or nothing after them, with the label defined in the text. The
    // reader gets it as a link with its target written out.
    qsizetype reference(qsizetype i, QStringView text)
    {
        QStringView label;
        qsizetype end = labelEnd(i, &label);
        if (end == none || label.trimmed().isEmpty())
            label = text;
        if (label.size() > 999)
            return none; // longer than any label
        const auto found = m_definitions.constFind(normalizedLabel(label));
        if (found == m_definitions.cend())
            return none;
        if (end == none)
            end = i;
        out += QLatin1String("](") + found->first;
        if (!found->second.isEmpty())
            out += QLatin1Char(' ') + found->second;
        out += QLatin1Char(')');
        return end;
    }

    // The link reference definitions at the start of the paragraph, read
    // for their labels, targets and titles (the first of a label counts)
    // when `note`; where the text after them starts. They reach the reader
    // no more: its links carry their targets.
    qsizetype definitions(bool note)
    {
        qsizetype at = 0;
        for (;;) {
            QStringView label;
            qsizetype i = labelEnd(at, &label);
            if (i == none || label.trimmed().isEmpty() || i >= m_p.size() || m_p[i] != QLatin1Char(':'))
                break;
            i = skipSpace(i + 1);
            const qsizetype target = destination(i);
            if (target == none && !(i + 1 < m_p.size() && m_p[i] == QLatin1Char('<') && m_p[i + 1] == QLatin1Char('>')))
                break;
            const qsizetype targetEnd = target == none ? i + 2 : target;
            // A title after a space, then nothing but spaces to the line's end.
            const auto lineEndFrom = [&](qsizetype from) {
                while (from < m_p.size() && (m_p[from] == QLatin1Char(' ') || m_p[from] == QLatin1Char('\t')))
                    ++from;
                return from >= m_p.size() ? from : m_p[from] == QLatin1Char('\n') ? from + 1 : none;
            };
            qsizetype end = none;
            QStringView title;
            const qsizetype spaced = skipSpace(targetEnd);
            if (spaced > targetEnd && spaced < m_p.size()) {
                const qsizetype titleStop = titleEnd(spaced);
                if (titleStop != none) {
                    end = lineEndFrom(titleStop);
                    if (end != none)
                        title = m_p.sliced(spaced, titleStop - spaced);
                }
            }
            if (end == none)
                end = lineEndFrom(targetEnd);
            if (end == none)
                break;
            const QString key = normalizedLabel(label);
            if (note && !key.isEmpty() && !m_definitions.contains(key))
                m_definitions.insert(key, {m_p.sliced(i, targetEnd - i).toString(), title.toString()});
            at = end;
        }
        // What only looks like one must not become one for the reader once
        // pieces stand in its target: its colon goes escaped.
        QStringView label;
        const qsizetype colon = labelEnd(at, &label);
        m_notDefinition = colon != none && colon < m_p.size() && m_p[colon] == QLatin1Char(':') ? colon : none;
        return at;
    }

    // An autolink at `i` ("<scheme:...>" or "<address@host>"): added as a
    // piece, with its character references decoded; its length, or 0.
    qsizetype autolink(qsizetype i)
    {
        const qsizetype n = m_p.size();
        // A scheme of 2 to 32 characters, a colon, then no space, "<" or ">".
        qsizetype at = i + 1;
        if (at < n && isAsciiAlpha(m_p[at])) {
            qsizetype scheme = at + 1;
            while (scheme < n && scheme - at < 33
                   && (isAsciiAlnum(m_p[scheme]) || m_p[scheme] == QLatin1Char('+') || m_p[scheme] == QLatin1Char('.')
                       || m_p[scheme] == QLatin1Char('-')))
                ++scheme;
            if (scheme - at >= 2 && scheme - at <= 32 && scheme < n && m_p[scheme] == QLatin1Char(':')) {
                qsizetype end = scheme + 1;
                while (end < n && m_p[end].unicode() > 0x20 && m_p[end] != QLatin1Char('<') && m_p[end] != QLatin1Char('>'))
                    ++end;
                if (end < n && m_p[end] == QLatin1Char('>')) {
                    const QString uri = decodeReferences(m_p.sliced(i + 1, end - i - 1));
                    addPiece(uri, uri);
                    return end + 1 - i;
                }
            }
        }
        // address@host: the local part's characters, then labels of letters,
        // digits and hyphens (not at their ends) between full stops.
        static const QLatin1StringView localChars(".!#$%&'*+/=?^_`{|}~-");
        qsizetype end = at;
        while (end < n && (isAsciiAlnum(m_p[end]) || localChars.contains(m_p[end])))
            ++end;
        if (end == at || end >= n || m_p[end] != QLatin1Char('@'))
            return 0;
        ++end;
        for (;;) {
            const qsizetype label = end;
            while (end < n && end - label < 63 && (isAsciiAlnum(m_p[end]) || m_p[end] == QLatin1Char('-')))
                ++end;
            if (end == label || m_p[label] == QLatin1Char('-') || m_p[end - 1] == QLatin1Char('-'))
                return 0;
            if (end < n && m_p[end] == QLatin1Char('.')) {
                ++end;
                continue;
            }
            break;
        }
        if (end >= n || m_p[end] != QLatin1Char('>'))
            return 0;
        const QString address = m_p.sliced(i + 1, end - i - 1).toString();
        addPiece(address, QStringLiteral("mailto:") + address);
        return end + 1 - i;
    }

    // Inline HTML at `i`: an open or closing tag, a comment, a processing
    // instruction, a declaration or a CDATA section; its length, or 0.
    qsizetype htmlTag(qsizetype i)
    {
        const QStringView p = m_p;
        const qsizetype n = p.size();
        const auto startsWith = [&](qsizetype at, QLatin1StringView text) { return p.sliced(at).startsWith(text); };
        if (startsWith(i, QLatin1StringView("<!--"))) {
            // No "--" inside, and not starting with ">" or "->".
            const qsizetype body = i + 4;
            if (startsWith(body, QLatin1StringView(">")) || startsWith(body, QLatin1StringView("->")))
                return 0;
            const qsizetype dashes = m_comment->from(body);
            if (dashes == none || dashes + 2 >= n || p[dashes + 2] != QLatin1Char('>'))
                return 0;
            return dashes + 3 - i;
        }
        if (startsWith(i, QLatin1StringView("<?"))) {
            const qsizetype end = m_instruction->from(i + 2);
            return end == none ? 0 : end + 2 - i;
        }
        if (startsWith(i, QLatin1StringView("<![CDATA["))) {
            const qsizetype end = m_cdata->from(i + 9);
            return end == none ? 0 : end + 3 - i;
        }
        if (startsWith(i, QLatin1StringView("<!"))) {
            // A declaration: capitals, white space, anything but ">".
            qsizetype at = i + 2;
            while (at < n && p[at] >= QLatin1Char('A') && p[at] <= QLatin1Char('Z'))
                ++at;
            if (at == i + 2 || at >= n || !isAsciiSpace(p[at]))
                return 0;
            const qsizetype end = m_close->from(at);
            return end == none ? 0 : end + 1 - i;
        }
        const bool closing = startsWith(i, QLatin1StringView("</"));
        qsizetype at = i + (closing ? 2 : 1);
        if (at >= n || !isAsciiAlpha(p[at]))
            return 0;
        while (at < n && (isAsciiAlnum(p[at]) || p[at] == QLatin1Char('-')))
            ++at;
        // White space, at most one line end in each stretch.
        const auto space = [&](qsizetype from) {
            bool lineEnd = false;
            while (from < n && (p[from] == QLatin1Char(' ') || p[from] == QLatin1Char('\t') || p[from] == QLatin1Char('\n'))) {
                if (p[from] == QLatin1Char('\n')) {
                    if (lineEnd)
                        break;
                    lineEnd = true;
                }
                ++from;
            }
            return from;
        };
        if (closing) {
            at = space(at);
            return at < n && p[at] == QLatin1Char('>') ? at + 1 - i : 0;
        }
        for (;;) {
            const qsizetype spaced = space(at);
            if (spaced < n && p[spaced] == QLatin1Char('>'))
                return spaced + 1 - i;
            if (spaced + 1 < n && p[spaced] == QLatin1Char('/') && p[spaced + 1] == QLatin1Char('>'))
                return spaced + 2 - i;
            // An attribute: a space before it, a name, an optional value.
            if (spaced == at || spaced >= n)
                return 0;
            const QChar first = p[spaced];
            if (!isAsciiAlpha(first) && first != QLatin1Char('_') && first != QLatin1Char(':'))
                return 0;
            at = spaced + 1;
            while (at < n && (isAsciiAlnum(p[at]) || QLatin1StringView("_.:-").contains(p[at])))
                ++at;
            const qsizetype equals = space(at);
            if (equals < n && p[equals] == QLatin1Char('=')) {
                const qsizetype value = space(equals + 1);
                if (value >= n)
                    return 0;
                if (p[value] == QLatin1Char('"') || p[value] == QLatin1Char('\'')) {
                    const qsizetype close = p.indexOf(p[value], value + 1);
                    if (close < 0)
                        return 0;
                    at = close + 1;
                } else {
                    at = value;
                    while (at < n && !isAsciiSpace(p[at]) && !QLatin1StringView("\"'=<>`").contains(p[at]))
                        ++at;
                    if (at == value)
                        return 0;
                }
            }
        }
    }

    // A host name at the start of `data`, its first character not read:
    // where it stops, and where its last two full stops stand. It is no
    // name when an underscore stands in one of its last two labels.
    struct Domain
    {
        qsizetype stop = 0;
        qsizetype lastDot = none;
        qsizetype dotBefore = none;
        bool underscores = false;
    };

    static Domain domain(QStringView data)
    {
        Domain domain;
        qsizetype i = 1;
        int underscoresBefore = 0;
        int underscores = 0;
        // The text's very last character is not read.
        for (; i < data.size() - 1; ++i) {
            const QChar c = data[i];
            if (c == QLatin1Char('_')) {
                ++underscores;
            } else if (c == QLatin1Char('.')) {
                underscoresBefore = underscores;
                underscores = 0;
                domain.dotBefore = domain.lastDot;
                domain.lastDot = i;
            } else if (c.unicode() >= 128) {
                // One character past ASCII ends the name, after it when it
                // could be part of a name.
                if (!isUnicodeSpace(pointAt(data, i)) && !isUnicodePunct(pointAt(data, i)))
                    ++i;
                break;
            } else if (isAsciiSpace(c) || (isAsciiPunct(c.unicode()) && c != QLatin1Char('-'))) {
                break;
            }
        }
        domain.stop = i;
        domain.underscores = underscoresBefore > 0 || underscores > 0;
        return domain;
    }

    // An address such as https://example.org/x at the colon `i`, with its
    // scheme in the letters before it (at most `letters` of them, all read
    // as plain text): added as a piece, `m_next` after it.
    bool bareUrl(qsizetype i, qsizetype letters)
    {
        const QStringView data = m_p.sliced(i);
        if (data.size() < 4 || data[1] != QLatin1Char('/') || data[2] != QLatin1Char('/'))
            return false;
        qsizetype rewind = 0;
        while (rewind < letters && isAsciiAlpha(m_p[i - rewind - 1]))
            ++rewind;
        const QStringView scheme = m_p.sliced(i - rewind, rewind);
        bool known = false;
        for (const QLatin1StringView name : {QLatin1StringView("http"), QLatin1StringView("https"), QLatin1StringView("ftp")})
            known = known || scheme.compare(name, Qt::CaseInsensitive) == 0;
        if (!known || data.size() <= 3)
            return false;
        const char32_t first = pointAt(data, 3);
        if (isUnicodeSpace(first) || isUnicodePunct(first))
            return false;
        if (domain(data.sliced(3)).underscores)
            return false;
        const qsizetype end = addressEnd(data, data.size());
        if (end == 0)
            return false;
        out.chop(rewind);
        const QString address = m_p.sliced(i - rewind, end + rewind).toString();
        addPiece(address, address);
        m_next = i + end;
        return true;
    }

    // An address such as www.example.org at the "w" `i`, after the text's
    // start, white space, "*", "_", "~" or "(".
    bool bareWww(qsizetype i)
    {
        if (i > 0 && !QLatin1StringView("*_~(").contains(m_p[i - 1]) && !isAsciiSpace(m_p[i - 1]))
            return false;
        const QStringView data = m_p.sliced(i);
        if (!data.startsWith(QLatin1StringView("www.")))
            return false;
        // A name read from an earlier "www." reads the same from here while
        // its last two labels lie ahead: names are not read twice.
        if (m_www.lastDot == none || i >= m_www.stop || i + 3 >= m_www.dotBefore) {
            Domain name = domain(data);
            if (name.lastDot != none)
                name.lastDot += i;
            if (name.dotBefore != none)
                name.dotBefore += i;
            name.stop += i;
            m_www = name;
        }
        if (m_www.underscores || m_www.lastDot == none)
            return false;
        const qsizetype end = addressEnd(data, data.size());
        if (end == 0)
            return false;
        const QString address = data.first(end).toString();
        addPiece(address, QStringLiteral("http://") + address);
        m_next = i + end;
        return true;
    }

    QStringView m_p;
    std::vector<Opener> m_brackets;
    QHash<QString, std::pair<QString, QString>> m_definitions; // by label: target and title as written
    std::map<qsizetype, std::vector<qsizetype>> m_ticks; // where each run of backticks starts, by its length
    std::optional<NextOccurrence> m_comment, m_instruction, m_cdata, m_close;
    qsizetype m_next = 0;
    qsizetype m_notDefinition = none;
    Domain m_www; // the last name read after "www."
    bool m_opened[3] = {}; // a run of "*", "_", "~" that may open was seen in the paragraph
    std::vector<qsizetype> m_escapes; // output places that take a backslash
};

// The marks of one text turned back into what they stand for, for a link's
// target or an image's address: the reader reads marks only as text.
QString restoreMarks(const QString &text, const std::vector<Piece> &pieces)
{
    QString out;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (isDelimiterMark(c)) {
            out += QChar(kDelimiterKinds[(c - kDelimiterMark) / 4]);
        } else if (QChar::isHighSurrogate(c)) {
            const qsizetype index = pieceIndex(pointAt(text, at));
            if (index != none && index < qsizetype(pieces.size())) {
                QString scratch;
                out += pieceText(pieces[index], scratch);
                ++at;
            } else {
                out += text[at];
            }
        } else {
            out += text[at];
        }
    }
    return out;
}

// Turns the reader's events into spans. The reader hands out the text with
// the marks of the preparation: the text goes into one buffer, delimiter
// runs as their characters, with a note of where each run stands and of
// where the text changes kind (code, a link, an address, a break, an
// image). Emphasis and strikethrough are then worked out from the runs as
// cmark-gfm does it: inside each link and image on its own when it ends,
// then in the rest of its paragraph. Last, the buffer is read out as spans,
// without the delimiter characters used, and mail addresses written bare
// become links.
class SpanWriter
{
public:
    SpanWriter(const Preparer &prepared, bool keepLineBreaks = true)
        : m_pieces(prepared.pieces), m_softBreak(keepLineBreaks ? QStringLiteral("\n") : QStringLiteral(" "))
    {
        m_buffer.reserve(prepared.out.size());
        m_delimiters.reserve(std::size_t(prepared.delimiterRuns));
    }

    static int enterBlock(MD_BLOCKTYPE type, void *, void *self)
    {
        auto *writer = static_cast<SpanWriter *>(self);
        // Paragraphs (the text held blank lines) stay apart by a blank line.
        if (type == MD_BLOCK_P) {
            if (!writer->m_buffer.isEmpty())
                writer->add(u"\n\n", Segment::Paragraph);
            writer->m_paragraphDelimiters = qint32(writer->m_delimiters.size());
        }
        return 0;
    }

    static int leaveBlock(MD_BLOCKTYPE type, void *, void *self)
    {
        auto *writer = static_cast<SpanWriter *>(self);
        if (type == MD_BLOCK_P)
            writer->processEmphasis(writer->m_paragraphDelimiters);
        return 0;
    }

    static int enterSpan(MD_SPANTYPE type, void *detail, void *self)
    {
        auto *writer = static_cast<SpanWriter *>(self);
        switch (type) {
        case MD_SPAN_IMG:
            if (writer->m_image < 0) {
                Segment image = writer->segment(Segment::Image);
                image.source = writer->target(restoreMarks(attributeText(static_cast<MD_SPAN_IMG_DETAIL *>(detail)->src), writer->m_pieces));
                writer->m_segments.push_back(image);
                writer->m_image = qint32(writer->m_segments.size()) - 1;
            }
            ++writer->m_imageDepth;
            writer->m_scopes.push_back(qint32(writer->m_delimiters.size()));
            break;
        case MD_SPAN_A:
            writer->m_links.push_back(writer->target(restoreMarks(attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href), writer->m_pieces)));
            writer->m_scopes.push_back(qint32(writer->m_delimiters.size()));
            break;
        case MD_SPAN_CODE:
            ++writer->m_code;
            break;
        default:
            break;
        }
        return 0;
    }

    static int leaveSpan(MD_SPANTYPE type, void *, void *self)
    {
        auto *writer = static_cast<SpanWriter *>(self);
        switch (type) {
        case MD_SPAN_IMG:
            writer->processEmphasis(writer->m_scopes.back());
            writer->m_scopes.pop_back();
            if (--writer->m_imageDepth == 0) {
                writer->m_segments[writer->m_image].end = qint32(writer->m_buffer.size());
                writer->m_image = -1;
                writer->m_sealed = true; // text after it is no part of it
            }
            break;
        case MD_SPAN_A:
            writer->processEmphasis(writer->m_scopes.back());
            writer->m_scopes.pop_back();
            writer->m_links.pop_back();
            break;
        case MD_SPAN_CODE:
            --writer->m_code;
            break;
        default:
            break;
        }
        return 0;
    }

    static int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self)
    {
        auto *writer = static_cast<SpanWriter *>(self);
        switch (type) {
        case MD_TEXT_NULLCHAR:
            writer->add(u"\uFFFD");
            break;
        case MD_TEXT_BR:
            writer->add(u"\n", Segment::Break);
            break;
        case MD_TEXT_SOFTBR:
            writer->add(writer->m_softBreak, Segment::Break);
            break;
        case MD_TEXT_ENTITY:
            writer->add(entityText(text, size));
            break;
        case MD_TEXT_CODE:
        default:
            // ASCII text holds none of the preparation's marks: it goes in
            // as it is, without a decoder.
            if (std::all_of(text, text + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                writer->add(QLatin1StringView(text, qsizetype(size)));
            } else if (type == MD_TEXT_CODE) {
                writer->add(writer->decoded(text, size));
            } else {
                writer->addMarked(writer->decoded(text, size));
            }
            break;
        }
        return 0;
    }

    QList<MarkdownSpan> spans()
    {
        processEmphasis(0);
        // Where styles begin and end, in the buffer's order.
        std::vector<std::pair<qint32, int>> edges; // place, style (negative: it ends)
        edges.reserve(m_styled.size() * 2);
        for (const Styled &styled : m_styled) {
            if (styled.from >= styled.to)
                continue;
            edges.emplace_back(styled.from, styled.style);
            edges.emplace_back(styled.to, -styled.style);
        }
        std::sort(edges.begin(), edges.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        int counts[3] = {}; // strong, emphasis, strikethrough
        const auto countOf = [&](int style) -> int & {
            return counts[style == MarkdownSpan::strong ? 0 : style == MarkdownSpan::emphasis ? 1 : 2];
        };
        std::size_t edge = 0;
        const auto reach = [&](qint32 at) {
            for (; edge < edges.size() && edges[edge].first <= at; ++edge)
                countOf(std::abs(edges[edge].second)) += edges[edge].second > 0 ? 1 : -1;
        };
        const auto styles = [&] {
            return (counts[0] > 0 ? MarkdownSpan::strong : 0) | (counts[1] > 0 ? MarkdownSpan::emphasis : 0)
                   | (counts[2] > 0 ? MarkdownSpan::strikethrough : 0);
        };

        QList<MarkdownSpan> out;
        // Runs that may hold a bare mail address: plain text of one style,
        // outside links and code, with the line breaks between its lines
        // (`cuts`: where each break starts and ends; an address is looked
        // for in each stretch between on its own). The buffer is kept from
        // run to run: the spans take copies.
        QString run;
        std::vector<qsizetype> cuts;
        int runStyles = -1;
        const auto flushRun = [&] {
            if (run.indexOf(QLatin1Char('@')) < 0) {
                append(out, QStringView(run), runStyles, QString());
            } else {
                qsizetype from = 0;
                for (const qsizetype cut : cuts) {
                    appendWithAddresses(out, QStringView(run).sliced(from, cut - from), runStyles);
                    from = cut;
                }
                appendWithAddresses(out, QStringView(run).sliced(from), runStyles);
            }
            run.resize(0);
            cuts.clear();
            runStyles = -1;
        };
        // Plain text or a line break outside links and code goes on with the
        // run.
        const auto inRun = [](const Segment &segment) {
            return (segment.kind == Segment::Text || segment.kind == Segment::Break) && !segment.linked && !segment.code;
        };
        const auto addToRun = [&](qint32 from, qint32 to, std::size_t &delimiter, const Segment &segment) {
            const bool isBreak = segment.kind == Segment::Break;
            if (isBreak)
                cuts.push_back(run.size());
            visibleInto(from, to, delimiter, run);
            if (isBreak)
                cuts.push_back(run.size());
        };
        bool paragraphBreak = false; // between paragraphs that show text
        const auto show = [&](const QString &text, int style, const Segment &segment) {
            if (text.isEmpty())
                return;
            if (paragraphBreak) {
                flushRun();
                append(out, QStringLiteral("\n\n"), MarkdownSpan::plain, QString());
                paragraphBreak = false;
            }
            if (inRun(segment)) {
                if (style != runStyles)
                    flushRun();
                runStyles = style;
                if (segment.kind == Segment::Break)
                    cuts.push_back(run.size());
                run += text;
                if (segment.kind == Segment::Break)
                    cuts.push_back(run.size());
            } else {
                flushRun();
                append(out, text, style | (segment.code ? MarkdownSpan::code : 0), linkOf(segment));
            }
        };

        const qint32 n = qint32(m_buffer.size());
        std::size_t delimiter = 0;
        for (std::size_t s = 0; s < m_segments.size(); ++s) {
            const Segment &segment = m_segments[s];
            const qint32 end = s + 1 < m_segments.size() ? m_segments[s + 1].start : n;
            if (segment.kind == Segment::Paragraph) {
                paragraphBreak = !out.isEmpty() || !run.isEmpty();
                continue;
            }
            if (segment.kind == Segment::Image) {
                // Never loaded: its text without markup, else its address.
                reach(segment.start);
                const int style = styles();
                QString alt = visible(segment.start, segment.end, delimiter);
                alt.replace(QLatin1Char('\n'), QLatin1Char(' '));
                if (alt.trimmed().isEmpty())
                    alt = m_targets[segment.source];
                show(alt, style, segment);
                while (s + 1 < m_segments.size() && m_segments[s + 1].start < segment.end)
                    ++s; // the image's own text
                continue;
            }
            // The segment in stretches of one style, without the delimiter
            // characters that emphasis used.
            qint32 at = segment.start;
            while (at < end) {
                reach(at);
                qint32 stop = end;
                if (edge < edges.size())
                    stop = std::min(stop, edges[edge].first);
                const int style = styles();
                if (inRun(segment) && !paragraphBreak && (run.isEmpty() || style == runStyles)) {
                    // Plain text going on with the run: added to it in place.
                    const qsizetype before = run.size();
                    addToRun(at, stop, delimiter, segment);
                    if (run.size() > before)
                        runStyles = style;
                    else if (segment.kind == Segment::Break)
                        cuts.resize(cuts.size() - 2);
                } else {
                    show(visible(at, stop, delimiter), style, segment);
                }
                at = stop;
            }
        }
        flushRun();
        return out;
    }

private:
    // A stretch of the buffer of one kind: it runs to the next one.
    struct Segment
    {
        enum Kind : quint8 { Text, Break, Paragraph, Address, Opaque, Image };
        Kind kind = Text;
        bool code = false;
        bool linked = false; // in a link's text, whatever its target
        qint32 start = 0;
        qint32 link = -1;    // the target, in m_targets
        qint32 end = 0;      // Image: where its text ends
        qint32 source = -1;  // Image: its address, in m_targets
    };

    // A run of "*", "_" or "~" in the buffer. Emphasis uses its characters
    // from the left as a closer and from the right as an opener; what is
    // left shows.
    struct Delimiter
    {
        char16_t kind;
        bool opens;
        bool closes;
        qint32 start;
        qint32 length;     // as written
        qint32 usedLeft = 0;
        qint32 usedRight = 0;
        qint32 previous = -1;
        qint32 next = -1;
        bool live = true;

        qint32 remaining() const { return length - usedLeft - usedRight; }
    };

    // A stretch of the buffer that takes a style.
    struct Styled
    {
        qint32 from;
        qint32 to;
        int style;
    };

    qint32 target(const QString &target)
    {
        m_targets.push_back(target);
        return qint32(m_targets.size() - 1);
    }

    QString linkOf(const Segment &segment) const { return segment.link < 0 ? QString() : m_targets[segment.link]; }

    // A segment of `kind` at the end of the buffer: in the open link and code span.
    Segment segment(Segment::Kind kind) const
    {
        Segment segment;
        segment.kind = kind;
        segment.code = m_code > 0;
        segment.linked = !m_links.empty();
        segment.link = m_links.empty() ? -1 : m_links.back();
        segment.start = qint32(m_buffer.size());
        return segment;
    }

    // Text of `kind` (of `link` for an address) goes on at the end of the
    // buffer: in the last segment when that is of the same kind.
    void openSegment(Segment::Kind kind, qint32 link = -1)
    {
        Segment next = segment(kind);
        if (kind == Segment::Address)
            next.link = link;
        const bool same = !m_sealed && !m_segments.empty() && kind != Segment::Paragraph && kind != Segment::Image && [&] {
            const Segment &last = m_segments.back();
            return last.kind == kind && last.code == next.code && last.linked == next.linked && last.link == next.link;
        }();
        if (!same)
            m_segments.push_back(next);
        m_sealed = false;
    }

    void add(QStringView text, Segment::Kind kind = Segment::Text, qint32 link = -1)
    {
        if (text.isEmpty())
            return;
        openSegment(kind, link);
        appendUnits(m_buffer, text);
    }
    // md4c's UTF-8 text decoded into a buffer kept for the next (valid
    // until then).
    QStringView decoded(const MD_CHAR *text, MD_SIZE size)
    {
        const QByteArrayView bytes(text, qsizetype(size));
        m_decoded.resize(m_decoder.requiredSpace(bytes.size()));
        QChar *const begin = m_decoded.data();
        QChar *const end = m_decoder.appendToBuffer(begin, bytes);
        return QStringView(begin, end - begin);
    }
    // A code span's text, made from its content as written.
    void addCode(QStringView written)
    {
        const QStringView text = codeSpanText(written);
        if (text.isEmpty())
            return;
        openSegment(Segment::Text);
        const qsizetype at = m_buffer.size();
        appendUnits(m_buffer, text);
        QChar *const data = m_buffer.data();
        for (qsizetype k = at; k < m_buffer.size(); ++k)
            if (data[k] == QLatin1Char('\n'))
                data[k] = QLatin1Char(' ');
    }
    void add(QLatin1StringView text)
    {
        if (text.isEmpty())
            return;
        openSegment(Segment::Text);
        m_buffer += text;
    }

    // Text with the preparation's marks: delimiter runs are noted, pieces
    // take their kind.
    void addMarked(QStringView text)
    {
        qsizetype plain = 0;
        for (qsizetype at = 0; at < text.size();) {
            const char16_t c = text[at].unicode();
            if (isDelimiterMark(c)) {
                add(text.sliced(plain, at - plain));
                qsizetype end = at;
                while (end < text.size() && text[end].unicode() == c)
                    ++end;
                addDelimiter(c, qint32(end - at));
                at = plain = end;
                continue;
            }
            const qsizetype index = QChar::isHighSurrogate(c) ? pieceIndex(pointAt(text, at)) : none;
            if (index != none && index < qsizetype(m_pieces.size())) {
                add(text.sliced(plain, at - plain));
                const Piece &piece = m_pieces[index];
                if (piece.code) {
                    ++m_code;
                    addCode(piece.written);
                    --m_code;
                } else if (piece.link.isEmpty()) {
                    add(piece.text, Segment::Opaque); // inline HTML holds no mail address
                } else {
                    // An autolink in a link's text links to its own target.
                    add(piece.text, Segment::Address, target(piece.link));
                }
                at = plain = at + 2;
                continue;
            }
            ++at;
        }
        add(text.sliced(plain));
    }

    void addDelimiter(char16_t mark, qint32 length)
    {
        const int offset = mark - kDelimiterMark;
        const char16_t kind = kDelimiterKinds[offset / 4];
        const bool opens = offset & 2;
        const bool closes = offset & 1;
        const qint32 start = qint32(m_buffer.size());
        openSegment(Segment::Text);
        for (qint32 k = 0; k < length; ++k)
            m_buffer += QChar(kind);
        // A run split across two pieces of text is one run.
        if (!m_delimiters.empty()) {
            Delimiter &last = m_delimiters.back();
            if (last.live && last.kind == kind && last.opens == opens && last.closes == closes && last.start + last.length == start) {
                last.length += length;
                return;
            }
        }
        if (opens || closes)
            m_delimiters.push_back({kind, opens, closes, start, length});
    }

    // The buffer from `from` to `to` without the delimiter characters that
    // emphasis used; `delimiter` is the first run that may reach past `from`.
    QString visible(qint32 from, qint32 to, std::size_t &delimiter) const
    {
        QString text;
        text.reserve(to - from);
        visibleInto(from, to, delimiter, text);
        return text;
    }
    // The same, added to `text`.
    void visibleInto(qint32 from, qint32 to, std::size_t &delimiter, QString &text) const
    {
        while (delimiter < m_delimiters.size() && m_delimiters[delimiter].start + m_delimiters[delimiter].length <= from)
            ++delimiter;
        const QStringView buffer(m_buffer);
        qint32 at = from;
        for (std::size_t d = delimiter; d < m_delimiters.size() && m_delimiters[d].start < to; ++d) {
            const Delimiter &run = m_delimiters[d];
            const qint32 before = std::min(run.start, to);
            if (at < before) {
                appendUnits(text, buffer.sliced(at, before - at));
                at = before;
            }
            const qint32 shownFrom = std::max(at, run.start + run.usedLeft);
            const qint32 shownTo = std::min(to, run.start + run.length - run.usedRight);
            if (shownFrom < shownTo)
                appendUnits(text, buffer.sliced(shownFrom, shownTo - shownFrom));
            at = std::max(at, std::min(to, run.start + run.length));
        }
        if (at < to)
            appendUnits(text, buffer.sliced(at, to - at));
    }

    void remove(qint32 d)
    {
        Delimiter &delimiter = m_delimiters[d];
        if (delimiter.previous >= 0)
            m_delimiters[delimiter.previous].next = delimiter.next;
        if (delimiter.next >= 0)
            m_delimiters[delimiter.next].previous = delimiter.previous;
        delimiter.live = false;
    }

    // Emphasis and strikethrough among the runs from `first` on that no
    // link or image has used: each closer, in order, looks back for the
    // nearest opener of its kind that may pair with it (the rule of three
    // for a run that may both open and close); what pairs takes a style,
    // what is left shows as text.
    void processEmphasis(qint32 first)
    {
        qint32 head = -1;
        qint32 last = -1;
        for (qint32 d = first; d < qint32(m_delimiters.size()); ++d) {
            Delimiter &delimiter = m_delimiters[d];
            if (!delimiter.live)
                continue;
            delimiter.previous = last;
            delimiter.next = -1;
            if (last >= 0)
                m_delimiters[last].next = d;
            else
                head = d;
            last = d;
        }
        // Where the search for an opener stops, by the closer's length
        // modulo 3 and its kind.
        qint32 bottom[3][3];
        for (auto &row : bottom)
            std::fill(std::begin(row), std::end(row), -1);
        const auto kindIndex = [](char16_t kind) { return kind == u'*' ? 0 : kind == u'_' ? 1 : 2; };
        qint32 closer = head;
        while (closer >= 0) {
            Delimiter &c = m_delimiters[closer];
            if (!c.closes) {
                closer = c.next;
                continue;
            }
            qint32 &stop = bottom[c.length % 3][kindIndex(c.kind)];
            qint32 opener = c.previous;
            bool found = false;
            while (opener >= 0 && opener != stop) {
                const Delimiter &o = m_delimiters[opener];
                if (o.opens && o.kind == c.kind
                    && (!(c.opens || o.closes) || c.length % 3 == 0 || (o.length + c.length) % 3 != 0)) {
                    found = true;
                    break;
                }
                opener = o.previous;
            }
            const qint32 old = closer;
            if (!found)
                closer = c.next;
            else if (c.kind == u'~')
                closer = strike(opener, closer);
            else
                closer = emphasize(opener, closer);
            if (!found) {
                stop = m_delimiters[old].previous;
                if (!m_delimiters[old].opens)
                    remove(old);
            }
        }
        for (qint32 d = first; d < qint32(m_delimiters.size()); ++d)
            m_delimiters[d].live = false;
    }

    qint32 emphasize(qint32 opener, qint32 closer)
    {
        Delimiter &o = m_delimiters[opener];
        Delimiter &c = m_delimiters[closer];
        const int use = c.remaining() >= 2 && o.remaining() >= 2 ? 2 : 1;
        o.usedRight += use;
        c.usedLeft += use;
        for (qint32 between = c.previous; between >= 0 && between != opener;) {
            const qint32 previous = m_delimiters[between].previous;
            remove(between);
            between = previous;
        }
        m_styled.push_back({o.start + o.length, c.start, use == 1 ? MarkdownSpan::emphasis : MarkdownSpan::strong});
        if (o.remaining() == 0)
            remove(opener);
        if (c.remaining() == 0) {
            const qint32 next = c.next;
            remove(closer);
            return next;
        }
        return closer;
    }

    // Tildes strike through when the opener's run is as long as the
    // closer's; otherwise both stay for later closers.
    qint32 strike(qint32 opener, qint32 closer)
    {
        Delimiter &o = m_delimiters[opener];
        Delimiter &c = m_delimiters[closer];
        const qint32 next = c.next;
        if (o.remaining() != c.remaining())
            return next;
        m_styled.push_back({o.start + o.length, c.start, MarkdownSpan::strikethrough});
        o.usedRight = o.length;
        c.usedLeft = c.length;
        for (qint32 between = closer; between >= 0 && between != opener;) {
            const qint32 previous = m_delimiters[between].previous;
            remove(between);
            between = previous;
        }
        remove(opener);
        return next;
    }

    static void append(QList<MarkdownSpan> &out, const QString &text, int styles, const QString &link)
    {
        if (text.isEmpty())
            return;
        if (!out.isEmpty() && out.constLast().styles == styles && out.constLast().link == link)
            out.last().text += text;
        else
            out.append({text, styles, link});
    }
    // The same, the text copied.
    static void append(QList<MarkdownSpan> &out, QStringView text, int styles, const QString &link)
    {
        if (text.isEmpty())
            return;
        if (!out.isEmpty() && out.constLast().styles == styles && out.constLast().link == link)
            out.last().text += text;
        else
            out.append({text.toString(), styles, link});
    }

    // A plain run with its bare mail addresses ("name@host.org", also after
    // "mailto:" or "xmpp:") as links.
    static void appendWithAddresses(QList<MarkdownSpan> &out, QStringView run, int styles)
    {
        const qsizetype n = run.size();
        qsizetype copied = 0;
        qsizetype from = 0;
        // cmark-gfm tries the first thousand "@" of a run only.
        for (int tries = 0; tries <= 1000 && from < n; ++tries) {
            const qsizetype at = run.indexOf(QLatin1Char('@'), from);
            if (at < 0)
                break;
            bool mailto = true;
            bool xmpp = false;
            qsizetype start = at;
            const auto scheme = [&](QLatin1StringView name) {
                const qsizetype colon = start - 1;
                if (colon - qsizetype(name.size()) + 1 < from)
                    return false;
                if (QStringView(run).sliced(colon - name.size() + 1, name.size()) != name)
                    return false;
                const qsizetype before = colon - name.size();
                return before < 0 || !isAsciiAlnum(run[before]);
            };
            while (start > from) {
                const QChar c = run[start - 1];
                if (isAsciiAlnum(c) || QLatin1StringView(".+-_").contains(c)) {
                    --start;
                } else if (c == QLatin1Char(':') && scheme(QLatin1StringView("mailto:"))) {
                    mailto = false;
                    --start;
                } else if (c == QLatin1Char(':') && scheme(QLatin1StringView("xmpp:"))) {
                    mailto = false;
                    xmpp = true;
                    --start;
                } else {
                    break;
                }
            }
            if (start == at) {
                from = at + 1;
                continue;
            }
            qsizetype end = at;
            int ats = 0;
            int dots = 0;
            for (; end < n; ++end) {
                const QChar c = run[end];
                if (isAsciiAlnum(c))
                    continue;
                if (c == QLatin1Char('@')) {
                    if (++ats > 1)
                        break; // two in one address: none
                } else if (c == QLatin1Char('.') && end + 1 < n && isAsciiAlnum(run[end + 1])) {
                    ++dots;
                } else if (c == QLatin1Char('/') && xmpp) {
                    continue;
                } else if (c != QLatin1Char('-') && c != QLatin1Char('_')) {
                    break;
                }
            }
            const qsizetype length = end - at;
            if (length < 2 || ats != 1 || dots == 0 || (!isAsciiAlpha(run[end - 1]) && run[end - 1] != QLatin1Char('.'))) {
                from = at + 1;
                continue;
            }
            const qsizetype kept = addressEnd(QStringView(run).sliced(at), length);
            if (kept == 0) {
                from = at + 1;
                continue;
            }
            const QString address = run.sliced(start, at + kept - start).toString();
            append(out, run.sliced(copied, start - copied), styles, QString());
            append(out, address, styles, mailto ? QStringLiteral("mailto:") + address : address);
            copied = from = at + kept;
        }
        append(out, copied == 0 ? run : run.sliced(copied), styles, QString());
    }

    const std::vector<Piece> &m_pieces;
    // Stateless, and a byte order mark kept as text, as QString::fromUtf8 reads it.
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    QString m_decoded;
    QString m_softBreak; // what a soft line break shows as
    QString m_buffer;                // the text, delimiter runs included
    std::vector<Segment> m_segments; // in the buffer's order
    std::vector<Delimiter> m_delimiters;
    std::vector<Styled> m_styled;
    std::vector<QString> m_targets;  // link targets and image addresses
    std::vector<qint32> m_links;     // the open links' targets
    std::vector<qint32> m_scopes;    // the first run of each open link or image
    qint32 m_image = -1;             // the segment of the open image
    int m_imageDepth = 0;
    qint32 m_paragraphDelimiters = 0;
    bool m_sealed = false;           // the next text starts a segment of its own
    int m_code = 0;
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

namespace {

// The characters that readsAlike() looks at: a few ASCII ones, and (at 128)
// every one past ASCII. Every other one reads alike ("[" too, once it has
// made sure that no link reference may be read).
constexpr auto kLookedAt = [] {
    std::array<bool, 129> table{};
    for (const char c : std::string_view("~<@!]:wW*_`\n"))
        table[std::size_t(c)] = true;
    table[128] = true;
    return table;
}();

bool isLookedAt(char16_t c)
{
    return kLookedAt[std::min<char16_t>(c, 128)];
}

// One bit for each of the `size` (at most 16) characters at `data` that
// readsAlike() may look at: every one it looks at but a "w" or "W" that
// another one does not follow in them, and a few others ("^", "}", DEL and
// some control characters) that it passes when it looks.
quint32 lookedAtMask(const char16_t *data, qsizetype size)
{
#if defined(__SSE2__)
    if (size == 16) {
    const __m128i byteMax = _mm_set1_epi16(0xFF);
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 8));
    // Each character as a byte, those past 0xFF as 0xFF: past ASCII is
    // then the byte's top bit.
    first = _mm_sub_epi16(first, _mm_subs_epu16(first, byteMax));
    second = _mm_sub_epi16(second, _mm_subs_epu16(second, byteMax));
    const __m128i bytes = _mm_packus_epi16(first, second);
    // With the 0x20 bit set, "W" is "w", "@" is "`", a line feed is "*",
    // and "]", "~" and "_" lie past "|".
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    __m128i looked = _mm_or_si128(bytes, _mm_cmpgt_epi8(folded, _mm_set1_epi8('|')));
    for (const char c : {'<', '`', '!', ':', '*'})
        looked = _mm_or_si128(looked, _mm_cmpeq_epi8(folded, _mm_set1_epi8(c)));
    // A "w" matters only before another (in "www."); the last one here may
    // have its next one in the following characters.
    const __m128i w = _mm_cmpeq_epi8(folded, _mm_set1_epi8('w'));
    const __m128i last = _mm_slli_si128(_mm_set1_epi8(char(0xFF)), 15);
    looked = _mm_or_si128(looked, _mm_and_si128(w, _mm_or_si128(_mm_srli_si128(w, 1), last)));
    return quint32(_mm_movemask_epi8(looked));
    }
#endif
    quint32 mask = 0;
    for (qsizetype k = 0; k < size; ++k)
        mask |= quint32(isLookedAt(data[k])) << k;
    return mask;
}

// Whether every run of backticks of `text` closes a code span on its own
// line or is closed by one there (a span opens at a run and closes at the
// next run as long): then no code span reaches over a line break. A line
// with a backslash is not looked into.
bool codeSpansKeepToTheirLines(QStringView text)
{
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const QStringView line = text.sliced(start, end - start);
        if (line.contains(QLatin1Char('`'))) {
            if (line.contains(QLatin1Char('\\')))
                return false;
            // Where the runs start, by length; then each open run looks
            // for the next one as long.
            std::map<qsizetype, std::vector<qsizetype>> runs;
            forEachBacktickRun(line, [&](qsizetype at, qsizetype length) {
                runs[length].push_back(at);
                return false;
            });
            qsizetype after = 0; // where the next opening may be
            const bool closed = !forEachBacktickRun(line, [&](qsizetype at, qsizetype length) {
                if (at < after)
                    return false; // inside a span, or its closing run
                const std::vector<qsizetype> &same = runs[length];
                const auto next = std::upper_bound(same.begin(), same.end(), at);
                if (next == same.end())
                    return true; // opens no span: a later line may close it
                after = *next + length;
                return false;
            });
            if (!closed)
                return false;
        }
        start = end + 1;
    }
    return true;
}

// Whether md4c alone reads `source` as the full reading does: no character
// the two read apart (strikethrough, autolinks and inline HTML, addresses
// written bare, images, link references, a run of "*" or "_" with text on
// both sides, code spans that may reach over a line break, and emphasis
// next to characters beyond ASCII, whose punctuation tables differ).
// `ascii` tells whether every character of it is ASCII.
bool readsAlike(QStringView source, bool definitions, bool *ascii)
{
    bool delimiters = false;
    bool wide = false;
    bool ticks = false;
    bool breaks = false;
    // The characters of a link's plain address.
    static constexpr auto address = [] {
        std::array<bool, 128> table{};
        for (const char c : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./:?#%=&;,+@$"))
            table[std::size_t(c)] = true;
        return table;
    }();
    // With definitions to resolve, a bracket may make a reference link.
    if (definitions && source.contains(QLatin1Char('[')))
        return false;
    const char16_t *const data = source.utf16();
    const qsizetype n = source.size();
    // The character at `i`: false where the readings may part; `i` moves
    // on to the last character read.
    const auto alike = [&](qsizetype &i) {
        const char16_t c = data[i];
        if (!isLookedAt(c))
            return true;
        switch (c) {
        case u'~':
        case u'<':
        case u'@':
            return false;
        case u'!':
            return !(i + 1 < n && data[i + 1] == u'[');
        case u']':
            if (i + 1 < n && data[i + 1] == u':')
                return false;
            if (i + 1 < n && data[i + 1] == u'(') {
                // A link's plain address (letters, digits and the marks of an
                // address without emphasis marks, brackets, code or a title)
                // is read alike; what it holds is no text.
                qsizetype close = i + 2;
                for (; close < n && data[close] != u')'; ++close) {
                    if (data[close] >= 0x80 || !address[data[close]])
                        return false;
                }
                if (close == n)
                    return false;
                i = close;
            }
            return true;
        case u':':
            return !(i + 2 < n && data[i + 1] == u'/' && data[i + 2] == u'/');
        case u'w':
        case u'W':
            return !(i + 3 < n && (data[i + 1] | 0x20) == u'w' && (data[i + 2] | 0x20) == u'w' && data[i + 3] == u'.');
        case u'`':
            ticks = true;
            return true;
        case u'\n':
            breaks = true;
            return true;
        case u'*':
        case u'_': {
            // A run with text on both sides may both open and close, where
            // md4c's reading of the rule of three parts from the full one.
            qsizetype end = i;
            while (end < n && data[end] == c)
                ++end;
            if (i > 0 && end < n && !QChar::isSpace(data[i - 1]) && !QChar::isSpace(data[end]))
                return false;
            delimiters = true;
            i = end - 1;
            return true;
        }
        default:
            wide = true;
            return true;
        }
    };
    // Sixteen characters at a time, looking only at those that may matter.
    qsizetype i = 0;
    for (qsizetype block = 0; block < n; block += 16) {
        for (quint32 mask = lookedAtMask(data + block, std::min<qsizetype>(16, n - block)); mask != 0; mask &= mask - 1) {
            const qsizetype at = block + std::countr_zero(mask);
            if (at < i)
                continue; // read with one before it
            i = at;
            if (!alike(i))
                return false;
            ++i;
        }
    }
    *ascii = !wide;
    // A code span over a line break: md4c trims its ends otherwise.
    if (ticks && breaks && !codeSpansKeepToTheirLines(source))
        return false;
    return !(delimiters && wide);
}

// md4c's reading of a text that reads alike, as spans.
class PlainWriter
{
public:
    // `ascii`: the text md4c reads is `source` as it stands, one byte a
    // character, so its text is taken from `source` without decoding.
    PlainWriter(bool keepLineBreaks, QStringView source, const char *ascii)
        : m_softBreak(keepLineBreaks ? u'\n' : u' '), m_source(source), m_ascii(ascii)
    {
    }

    static int enterBlock(MD_BLOCKTYPE, void *, void *) { return 0; }
    static int leaveBlock(MD_BLOCKTYPE type, void *, void *self)
    {
        auto *writer = static_cast<PlainWriter *>(self);
        if (type == MD_BLOCK_P)
            writer->m_paragraphBreak = !writer->m_out.isEmpty();
        return 0;
    }
    static int enterSpan(MD_SPANTYPE type, void *detail, void *self)
    {
        auto *writer = static_cast<PlainWriter *>(self);
        switch (type) {
        case MD_SPAN_EM:
            ++writer->m_emphasis;
            break;
        case MD_SPAN_STRONG:
            ++writer->m_strong;
            break;
        case MD_SPAN_CODE:
            ++writer->m_code;
            break;
        case MD_SPAN_A: {
            // A target without escapes or references is a stretch of the text.
            const MD_ATTRIBUTE &href = static_cast<MD_SPAN_A_DETAIL *>(detail)->href;
            const bool whole = href.size > 0 && href.substr_offsets && href.substr_offsets[0] == 0
                               && href.substr_offsets[1] == href.size && href.substr_types[0] == MD_TEXT_NORMAL;
            const std::optional<QStringView> source = whole ? writer->fromSource(href.text, href.size) : std::nullopt;
            writer->m_links.push_back(source ? source->toString() : attributeText(href));
            break;
        }
        default:
            break;
        }
        return 0;
    }
    static int leaveSpan(MD_SPANTYPE type, void *, void *self)
    {
        auto *writer = static_cast<PlainWriter *>(self);
        switch (type) {
        case MD_SPAN_EM:
            --writer->m_emphasis;
            break;
        case MD_SPAN_STRONG:
            --writer->m_strong;
            break;
        case MD_SPAN_CODE:
            --writer->m_code;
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
        auto *writer = static_cast<PlainWriter *>(self);
        switch (type) {
        case MD_TEXT_NULLCHAR:
            writer->add(QStringView(u"\uFFFD"));
            break;
        case MD_TEXT_BR:
            writer->add(QStringView(u"\n"));
            break;
        case MD_TEXT_SOFTBR:
            writer->add(QStringView(&writer->m_softBreak, 1));
            break;
        case MD_TEXT_ENTITY:
            writer->add(QStringView(entityText(text, size)));
            break;
        default: {
            // Text of the document itself (the most of it) is taken from the
            // source when that is ASCII; other ASCII text goes in without a
            // decoder.
            if (const std::optional<QStringView> source = writer->fromSource(text, size)) {
                writer->add(*source);
                break;
            }
            MD_SIZE ascii = 0;
            while (ascii < size && static_cast<unsigned char>(text[ascii]) < 0x80)
                ++ascii;
            if (ascii == size)
                writer->add(QLatin1StringView(text, qsizetype(size)));
            else
                writer->add(QString::fromUtf8(text, qsizetype(size)));
            break;
        }
        }
        return 0;
    }

    QList<MarkdownSpan> take() { return std::move(m_out); }

    // What md4c hands out of the text it reads, taken from the source where
    // that text is the source as it stands; nothing elsewhere.
    std::optional<QStringView> fromSource(const char *text, MD_SIZE size) const
    {
        const std::less<const char *> before;
        if (!m_ascii || before(text, m_ascii) || before(m_ascii + m_source.size(), text + size))
            return std::nullopt;
        return m_source.sliced(text - m_ascii, qsizetype(size));
    }

private:
    static QString owned(QStringView text) { return text.toString(); }
    static QString owned(QLatin1StringView text) { return QString(text); }

    template<typename Text>
    void add(Text text)
    {
        if (text.isEmpty())
            return;
        if (m_paragraphBreak) {
            m_paragraphBreak = false;
            add(QStringView(u"\n\n"), MarkdownSpan::plain, QString());
        }
        const int styles = (m_strong > 0 ? MarkdownSpan::strong : 0) | (m_emphasis > 0 ? MarkdownSpan::emphasis : 0)
                           | (m_code > 0 ? MarkdownSpan::code : 0);
        add(text, styles, m_links.empty() ? m_noLink : m_links.back());
    }

    template<typename Text>
    void add(Text text, int styles, const QString &link)
    {
        if (!m_out.isEmpty() && m_out.constLast().styles == styles && m_out.constLast().link == link)
            m_out.last().text += text;
        else
            m_out.append({owned(text), styles, link});
    }

    char16_t m_softBreak;
    QStringView m_source;
    const char *m_ascii;
    const QString m_noLink;
    QList<MarkdownSpan> m_out;
    std::vector<QString> m_links;
    int m_emphasis = 0;
    int m_strong = 0;
    int m_code = 0;
    bool m_paragraphBreak = false;
};

QList<MarkdownSpan> readThoroughly(const QString &source, const Definitions *definitions, bool keepLineBreaks)
{
    const Preparer prepared(source, definitions);
    const QByteArray utf8 = prepared.out.toUtf8();
    SpanWriter writer(prepared, keepLineBreaks);
    MD_PARSER parser{};
    // Blocks were read before: no HTML blocks, no indented code and no
    // tables here. Emphasis, strikethrough, autolinks and inline HTML were
    // decided by the preparation and reach the reader as marks.
    parser.flags = MD_FLAG_NOHTMLBLOCKS | MD_FLAG_NOHTMLSPANS | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = &SpanWriter::enterBlock;
    parser.leave_block = &SpanWriter::leaveBlock;
    parser.enter_span = &SpanWriter::enterSpan;
    parser.leave_span = &SpanWriter::leaveSpan;
    parser.text = &SpanWriter::text;
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &writer);
    return writer.spans();
}

// A text that holds no markup at all (no character that may mark
// emphasis, code, a link, an address, an escape, a reference or HTML), each
// of whose lines starts with a letter and ends in no blank: it reads as
// itself, its line breaks soft. Most list items, table cells and short
// paragraphs. Runs of "*" and "_" are text too where every one of them
// stands after a blank or at a line's start: none may close emphasis, so
// none opens any (a text of many unclosed stars reads in one pass). One at
// a line's start that `paragraphSource` escapes must be a single mark (the
// rest of a longer run may close after the escaped one).
std::optional<MarkdownSpan> plainText(const QString &text, bool keepLineBreaks)
{
    static constexpr auto marks = [] {
        std::array<bool, 128> table{};
        for (const char c : std::string_view("\\`*_&[]!<>~@:"))
            table[std::size_t(c)] = true;
        for (char c = 0; c < 0x20; ++c)
            table[std::size_t(c)] = c != '\t' && c != '\n';
        table[0x7F] = true;
        return table;
    }();
    const qsizetype n = text.size();
    const char16_t *data = QStringView(text).utf16();
    bool breaks = false;
    char16_t before = u'\n';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
        if ((c == u'*' || c == u'_') && before != c) {
            if (before == u'\n') {
                if (i == 0 && isRule(text))
                    return std::nullopt; // a rule alone shows nothing
                qsizetype run = i;
                while (run < n && data[run] == c)
                    ++run;
                qsizetype end = run;
                while (end < n && data[end] != u'\n')
                    ++end;
                if (run - i > 1 && blockMarkerAt(QStringView(data + i, end - i)) != none)
                    return std::nullopt;
            } else if (!isBlank(QChar(before))) {
                return std::nullopt; // it may close emphasis
            }
            before = c;
            continue;
        }
        if (c == u'*' || c == u'_') {
            before = c;
            continue;
        }
        if (c < 128 && marks[c])
            return std::nullopt;
        if (before == u'\n' && !QChar(c).isLetter())
            return std::nullopt; // a line that may open a block, or starts with a blank
        if (c == u'\n') {
            if (isBlank(QChar(before)))
                return std::nullopt; // a hard break, or blanks md4c drops
            breaks = true;
        }
        // "www." may start an address.
        if ((c | 0x20) == u'w' && (before | 0x20) == u'w')
            return std::nullopt;
        before = c;
    }
    if (n == 0 || before == u'\n' || isBlank(QChar(before)))
        return std::nullopt;
    MarkdownSpan span{text, MarkdownSpan::plain, QString()};
    if (breaks && !keepLineBreaks)
        span.text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return span;
}

// A text that is one code span of single backticks and nothing else
// ("`name`", as table cells and list items often are), on one line: its
// text as code.
std::optional<MarkdownSpan> codeSpanOnly(const QString &text)
{
    const qsizetype n = text.size();
    if (n < 3 || text.front() != QLatin1Char('`') || text.back() != QLatin1Char('`'))
        return std::nullopt;
    const QStringView inner = QStringView(text).sliced(1, n - 2);
    for (const QChar c : inner) {
        if (c == QLatin1Char('`') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return std::nullopt;
    }
    return MarkdownSpan{codeSpanText(inner).toString(), MarkdownSpan::code, QString()};
}

QList<MarkdownSpan> read(const QString &text, const Definitions *definitions, bool keepLineBreaks, bool shortcut = true)
{
    if (shortcut) {
        if (text.isEmpty())
            return {}; // (a list's or table's block text)
        if (std::optional<MarkdownSpan> plain = plainText(text, keepLineBreaks))
            return {std::move(*plain)};
        if (std::optional<MarkdownSpan> code = codeSpanOnly(text))
            return {std::move(*code)};
    }
    const QString source = paragraphSource(withoutBlockMarkers(text));
    bool ascii = false;
    if (!shortcut || !readsAlike(source, definitions != nullptr, &ascii))
        return readThoroughly(source, definitions, keepLineBreaks);
    // Prose without the characters the readings differ on: md4c's own
    // reading of emphasis, code spans and links is the full reading.
    const QByteArray utf8 = source.toUtf8();
    PlainWriter writer(keepLineBreaks, source, ascii ? utf8.constData() : nullptr);
    MD_PARSER parser{};
    parser.flags = MD_FLAG_NOHTMLBLOCKS | MD_FLAG_NOHTMLSPANS | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = &PlainWriter::enterBlock;
    parser.leave_block = &PlainWriter::leaveBlock;
    parser.enter_span = &PlainWriter::enterSpan;
    parser.leave_span = &PlainWriter::leaveSpan;
    parser.text = &PlainWriter::text;
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &writer);
    return writer.take();
}

} // namespace

QList<MarkdownSpan> parse(const QString &text)
{
    return read(text, nullptr, true);
}

QList<MarkdownSpan> parse(const QString &text, const Definitions &definitions, bool keepLineBreaks)
{
    return read(text, definitions.isEmpty() ? nullptr : &definitions, keepLineBreaks);
}

void readDefinitions(QStringView text, Definitions &into)
{
    const Preparer prepared(text, &into);
    into = prepared.definitionsRead();
}

QString foldedLabel(QStringView label)
{
    // Qt's folding is the simple one (one character to one: "ẞ" to "ß");
    // its upper case is the full mapping ("ß" to "SS"), so folding, upper
    // case and folding again gives the full folding ("ẞ", "ß", "SS": "ss").
    return label.toString().toCaseFolded().toUpper().toCaseFolded().simplified();
}

QString decodedReferences(QStringView text)
{
    return decodeReferences(text);
}

QList<MarkdownSpan> parseWithoutShortcut(const QString &text)
{
    return read(text, nullptr, true, false);
}

QString plainText(const QList<MarkdownSpan> &spans)
{
    QString text;
    for (const MarkdownSpan &span : spans)
        text += span.text;
    return text;
}

} // namespace MarkdownInline
