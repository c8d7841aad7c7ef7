/*
 * Turns a photo credit into JSON, back again and into one line of text, and finds the credit that
 * belongs to a wallpaper address. Reading accepts whatever writing produces, so a stored credit
 * comes back equal. The lookup is separate: it builds a fixed table on each call, walks it from
 * the top and keeps nothing between calls.
 */
#include "StagePhotoCredit.h"

#include <QStringList>
#include <array>

namespace {
const QString kSeparator = QStringLiteral(" \u00B7 ");

// A present optional string: missing and null are absent, another kind fails.
bool readOptionalString(const QJsonObject &object, const QString &key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}
} // namespace

QString StagePhotoCredit::detailLine() const
{
    if (series && !series->isEmpty())
        return title + kSeparator + *series + kSeparator + artist;
    return title + kSeparator + artist;
}

QJsonObject StagePhotoCredit::toJson() const
{
    QJsonObject o{{QStringLiteral("title"), title}, {QStringLiteral("artist"), artist}};
    // An empty series is still written, although detailLine skips it, so that present-but-empty
    // and absent stay distinct after reading back.
    if (series)
        o.insert(QStringLiteral("series"), *series);
    if (url)
        o.insert(QStringLiteral("url"), *url);
    return o;
}

std::optional<StagePhotoCredit> StagePhotoCredit::fromJson(const QJsonObject &object)
{
    const QJsonValue title = object.value(QStringLiteral("title"));
    const QJsonValue artist = object.value(QStringLiteral("artist"));
    // A missing key gives an undefined value, which is not a string either, so absent and wrongly
    // typed fields fail alike. Empty strings pass.
    if (!title.isString() || !artist.isString())
        return std::nullopt;
    StagePhotoCredit credit{title.toString(), artist.toString(), std::nullopt, std::nullopt};
    if (!readOptionalString(object, QStringLiteral("series"), credit.series)
        || !readOptionalString(object, QStringLiteral("url"), credit.url))
        return std::nullopt;
    return credit;
}

namespace StagePhotoCatalog {

std::optional<StagePhotoCredit> credit(const std::optional<QString> &imageURL)
{
    if (!imageURL)
        return std::nullopt;
    // Only the address is lower-cased, so needles in the table must be lower case to match.
    const QString text = imageURL->toLower();
    if (text.isEmpty())
        return std::nullopt;

    const QString artist = QString::fromUtf16(kArtist);
    const QString site = QString::fromUtf16(kSiteURL);
    const QString magic = QStringLiteral("Magic of Puerto");
    const QString light = QStringLiteral("Light of Puerto Morelos");
    const QString magicPage = site + QStringLiteral("/photographic-series/magic-of-puerto");
    const QString lightPage = site + QStringLiteral("/photographic-series/light-of-puerto-morelos");
    struct Row
    {
        QString needle;
        StagePhotoCredit credit;
    };
    // Order decides: an address containing "magic-of-puerto/01" also contains "magic-of-puerto",
    // and must meet its own row first to be titled "Storm Over Cozumel". "magic-of-puerto/02"
    // falls through to the series row.
    const std::array<Row, 5> rows{{
        {QStringLiteral("magic-of-puerto/01"), {QStringLiteral("Storm Over Cozumel"), artist, magic, magicPage}},
        {QStringLiteral("light-of-puerto-morelos/04"),
         {QStringLiteral("Light of Puerto Morelos 04"), artist, light, lightPage}},
        {QStringLiteral("magic-of-puerto"), {magic, artist, magic, magicPage}},
        {QStringLiteral("light-of-puerto-morelos"), {light, artist, light, lightPage}},
        {QString::fromUtf16(kSiteHost), {QStringLiteral("Photograph"), artist, std::nullopt, site}},
    }};
    for (const Row &row : rows) {
        if (text.contains(row.needle))
            return row.credit;
    }
    return std::nullopt;
}

} // namespace StagePhotoCatalog
