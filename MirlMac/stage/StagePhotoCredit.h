#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>

// The credit of one of the built-in stage photographs: named whenever that
// photograph is the wallpaper, and stored in background.json.
struct StagePhotoCredit
{
    QString title;
    QString artist;
    std::optional<QString> series;
    std::optional<QString> url; // the photographer's page for the series, or the site

    bool operator==(const StagePhotoCredit &) const = default;

    // "title · series · artist" when a series is present and not empty, else
    // "title · artist".
    QString detailLine() const;

    // "title" and "artist" always; "series" and "url" only when present.
    QJsonObject toJson() const;
    // Requires "title" and "artist" as strings; "series" and "url" may be
    // missing or null, but a present value of another kind fails the whole credit.
    static std::optional<StagePhotoCredit> fromJson(const QJsonObject &object);
};

// Turns the source address of a wallpaper (a web address or a file path) into
// the credit of the built-in photograph it shows.
namespace StagePhotoCatalog {

// The photographer of every built-in photograph, and their site.
inline constexpr char16_t kArtist[] = u"Pellumbra Studio";
inline constexpr char16_t kSiteHost[] = u"stage.pellumbra.app";
inline constexpr char16_t kSiteURL[] = u"https://stage.pellumbra.app";

// The first catalogue row whose needle the lower-cased address contains
// gives the credit; the two single pictures are tested before their series,
// and any other address on the photographer's site is a plain "Photograph".
// None for an absent or empty address and for every other address.
std::optional<StagePhotoCredit> credit(const std::optional<QString> &imageURL);

} // namespace StagePhotoCatalog
