/*
 * Measures, cuts, splits and escapes text. Cuts by character go through boundaryAfter(), which
 * turns a number of characters into a position in code units, so a cut never lands inside an emoji
 * or between a letter and its accent. The line functions search for CR and LF code units directly.
 * No function keeps state: each works on its arguments and returns a new value.
 */
#include "Text.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace Text {

namespace {
// Position (in QChar units) just after the `count`-th grapheme boundary, or -1
// when the text holds fewer than `count` characters.
qsizetype boundaryAfter(const QString &text, int count)
{
    if (count <= 0)
        return 0;
    // The finder starts at position 0, so its first stop is the end of the first character. For
    // "e", U+0301, "x" it stops at 2 and then 3, and a count of 1 gives 2.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return finder.position();
    }
    // A text of exactly `count` characters has returned its size by now: "ab" gives 2 for a count
    // of 2, and -1 for 3.
    return -1;
}
} // namespace

int characterCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    // Below U+0300 no code unit joins its neighbour except the LF of a CR LF
    // pair, so such texts (most of them) are counted without the finder.
    qsizetype pairs = 0;
    bool simple = true;
    const QChar *data = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = data[i].unicode();
        // One such code unit sends the whole text to the finder, which starts from the beginning
        // and joins CR LF itself, so the pairs counted so far are dropped.
        if (c >= 0x300) {
            simple = false;
            break;
        }
        if (c == u'\n' && i > 0 && data[i - 1] == QLatin1Char('\r'))
            ++pairs;
    }
    // "a\r\nb" has four code units and one pair, which makes three characters.
    if (simple)
        return int(text.size() - pairs);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString prefix(const QString &text, int count)
{
    const qsizetype end = boundaryAfter(text, count);
    return end < 0 ? text : text.left(end);
}

QString suffix(const QString &text, int count)
{
    const int total = characterCount(text);
    if (count >= total)
        return text;
    if (count <= 0)
        return QString();
    // Here 0 < count < total, so the boundary exists and -1 cannot come back. For the last 2 of
    // "abcde", the cut falls after 5 - 2 = 3 characters and leaves "de".
    const qsizetype start = boundaryAfter(text, total - count);
    return text.mid(start);
}

QString truncated(const QString &text, int count, const QString &ellipsis)
{
    const qsizetype end = boundaryAfter(text, count);
    // An end at the text's size means it has exactly `count` characters: nothing is cut, so no
    // ellipsis. The ellipsis comes on top of the count: "abcd" cut to 3 gives "abc…".
    if (end < 0 || end >= text.size())
        return text;
    return text.left(end) + ellipsis;
}

QString firstLine(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return text.left(i);
    }
    return text;
}

QStringList lines(const QString &text)
{
    QString normalised = text;
    // CR LF must go first: replacing lone CRs before it would turn "a\r\nb" into "a\n\nb" and add
    // an empty line.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Empty pieces stay, so "a\n" gives "a" and "", and an empty text gives one empty line.
    return normalised.split(QLatin1Char('\n'));
}

bool containsLineFeed(const QString &text)
{
    for (qsizetype at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        if (at == 0 || text.at(at - 1) != QLatin1Char('\r'))
            return true;
    }
    return false;
}

QStringList splitAtLineFeeds(const QString &text, bool skipEmpty)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        // `start` stays where it is, so the piece runs on across the pair: "a\r\nb\nc" gives
        // "a\r\nb" and "c".
        if (at > 0 && text.at(at - 1) == QLatin1Char('\r'))
            continue;
        if (!skipEmpty || at > start)
            pieces.append(text.mid(start, at - start));
        start = at + 1;
    }
    // The rest after the last break. Without `skipEmpty` an empty text still gives one empty
    // piece; with it, the list is empty.
    if (!skipEmpty || start < text.size())
        pieces.append(text.mid(start));
    return pieces;
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

QString sentence(const QString &reason, const QString &fallback)
{
    QString text = reason.trimmed();
    // The fallback is not trimmed, but it too gets a full stop when it lacks one.
    if (text.isEmpty())
        text = fallback;
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

QString trimSpacesAndTabs(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start)))
        ++start;
    // The bound on `start` stops the two scans from crossing: a text of blanks alone ends with
    // both equal and gives an empty string.
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QStringList characters(const QString &text)
{
    QStringList pieces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The last stop is the end of the text, so the final character needs no step after the loop.
    while (finder.toNextBoundary() != -1) {
        pieces.append(text.mid(start, finder.position() - start));
        start = finder.position();
    }
    return pieces;
}

QString visible(const QString &text, bool quoted)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        const char16_t u = c.unicode();
        if (quoted && (u == u'\\' || u == u'"')) {
            shown += QLatin1Char('\\') + c;
        } else if (u == u'\n') {
            shown += QStringLiteral("\\n");
        } else if (u == u'\r') {
            shown += QStringLiteral("\\r");
        } else if (u == u'\t') {
            shown += QStringLiteral("\\t");
        } else if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            // A pair is judged as one code point, because half of it says nothing about the
            // character's category. U+E0001, a format character, becomes "\U000E0001".
            const char32_t code = QChar::surrogateToUcs4(c, text.at(at + 1));
            const QChar::Category category = QChar::category(code);
            if (category == QChar::Other_Format || category == QChar::Other_PrivateUse)
                shown += QStringLiteral("\\U") + QString::number(quint32(code), 16).toUpper().rightJustified(8, QLatin1Char('0'));
            else
                shown += text.mid(at, 2);
            // Steps over the low half, which the next round would otherwise escape as a lone
            // surrogate.
            ++at;
        } else if (c.isSurrogate() || u < 0x20 || (u >= 0x7f && u < 0xa0) || c.category() == QChar::Other_Format
                   || u == 0x2028 || u == 0x2029 || u == 0x115F || u == 0x1160 || u == 0x3164 || u == 0xFFA0) {
            // Control characters, the direction controls and zero-width
            // characters (all of Unicode's format class), line and
            // paragraph separators, and the fillers that draw nothing.
            shown += QStringLiteral("\\u") + QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace Text
