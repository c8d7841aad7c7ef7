/*
 * Converts dates, UUIDs and base64 between text and values. The writers produce one fixed form,
 * while the readers accept a few variants and answer nullopt for the rest instead of guessing. A
 * date is read by position in one pass: the fixed fields, an optional fraction, then a zone that
 * must end the text.
 */
#include "Encoding.h"

#include <QTimeZone>

namespace Encoding {

QDateTime wholeSeconds(const QDateTime &date)
{
    // Down to the whole second before it, also before 1970.
    const qint64 msecs = date.toMSecsSinceEpoch();
    // Division truncates toward zero, so a negative remainder takes one second more: -1500 ms
    // gives -1 with remainder -500, hence -2.
    const qint64 secs = msecs / 1000 - (msecs % 1000 < 0 ? 1 : 0);
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

QString isoDate(const QDateTime &date)
{
    // The literal Z is right only because wholeSeconds returns the time in UTC.
    return wholeSeconds(date).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

namespace {
// Reads `count` ASCII digits at `at`; -1 when any is not a digit.
int digits(QStringView text, qsizetype at, int count)
{
    // The bound is checked here, so parseIsoDate may ask for zone digits beyond the end of the
    // text.
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool isHex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
} // namespace

// Hand-written rather than a regular expression: dates are read for every
// message of every stored session, and this is the hot path of loading.
std::optional<QDateTime> parseIsoDate(const QString &text)
{
    const QStringView t(text);
    // YYYY-MM-DDTHH:MM:SS
    if (t.size() < 20 || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':')
        return std::nullopt;
    // The length of at least 20 covers these 19 characters and the one read at index 19 below.
    const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    // The numbers are only known to be digits so far; this refuses February 30, hour 24 and second
    // 60.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qsizetype at = 19;
    qint64 msecs = 0;
    if (t[at] == u'.') {
        ++at;
        const qsizetype fractionStart = at;
        // Digits weigh 100, 10 and 1 ms, then 0, so ".5" adds 500 and ".1239" adds 123. Further
        // digits are read but cut off, not rounded.
        int scale = 100;
        while (at < t.size() && t[at] >= u'0' && t[at] <= u'9') {
            msecs += (t[at].unicode() - u'0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == fractionStart)
            return std::nullopt;
    }
    // The text may end after the fraction; a time without a zone is refused, not taken as local.
    if (at >= t.size())
        return std::nullopt;
    int offsetSeconds = 0;
    if (t[at] == u'Z') {
        if (at + 1 != t.size())
            return std::nullopt;
    } else if (t[at] == u'+' || t[at] == u'-') {
        const int sign = t[at] == u'-' ? -1 : 1;
        const int hours = digits(t, at + 1, 2);
        qsizetype minutesAt = at + 3;
        // The colon is optional: "+05:30" and "+0530" both give 19800 seconds.
        if (minutesAt < t.size() && t[minutesAt] == u':')
            ++minutesAt;
        const int minutes = digits(t, minutesAt, 2);
        if (hours < 0 || minutes < 0 || minutesAt + 2 != t.size() || hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (hours * 3600 + minutes * 60);
    } else {
        return std::nullopt;
    }
    // Local time is ahead of UTC by the offset, so it is subtracted: 09:00 at +05:30 becomes 03:30
    // UTC.
    const QDateTime result = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds).addMSecs(msecs);
    // An offset can carry the instant out of the years the writer can put
    // in four digits; such a date is refused here, so none is ever written.
    const int resultYear = result.date().year();
    // For example, 9999-12-31T23:30:00-01:00 falls in year 10000.
    if (resultYear < 1 || resultYear > 9999)
        return std::nullopt;
    return result;
}

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    QStringView t(text);
    const bool braced = t.startsWith(u'{');
    // A brace on one side only is refused.
    if (braced != t.endsWith(u'}'))
        return std::nullopt;
    if (braced)
        t = t.mid(1, t.size() - 2);
    if (t.size() != 36)
        return std::nullopt;
    // The shape is checked by hand because fromString reports bad text only as a null UUID, not as
    // a failure.
    for (qsizetype i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != u'-' : !isHex(t[i].unicode()))
            return std::nullopt;
    }
    return QUuid::fromString(t);
}

std::optional<QByteArray> decodeBase64(const QByteArray &text)
{
    // Empty text passes the checks and decodes to empty bytes, which differs from nullopt.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                           || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        if (!alpha || padding > 0) // nothing but padding may follow padding
            return std::nullopt;
    }
    // The length test alone would let "A===" through.
    if (padding > 2)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

} // namespace Encoding
