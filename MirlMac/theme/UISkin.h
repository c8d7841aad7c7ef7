#pragma once
#include <QColor>
#include <QJsonObject>
#include <QString>
#include <optional>

// The sixteen colours of a skin pack, each a hex string (#RRGGBB or
// #RRGGBBAA; "#" optional, surrounding white space ignored, any letter case).
struct SkinColors
{
    QString bg;
    QString sidebar;
    QString elevated;
    QString elevated2;
    QString border;
    QString borderStrong;
    QString text;
    QString textSecondary;
    QString textTertiary;
    QString accent;
    QString accentSoft;
    QString userBubble;
    QString danger;
    QString success;
    QString accentGradientStart;
    QString accentGradientEnd;

    bool operator==(const SkinColors &) const = default;

    // Every key must be present as a string; anything else is not a palette.
    static std::optional<SkinColors> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

// One skin pack: a named palette. `id` is its identity everywhere (selection,
// history, a user pack replacing a bundled one).
struct UISkin
{
    QString id;
    QString name;
    qint64 version = 0;
    std::optional<QString> kind;
    std::optional<QString> blurb;
    std::optional<QString> source;
    SkinColors colors;

    bool operator==(const UISkin &) const = default;

    // True for kind "light" or "default" (any case), or the id "golden-default".
    bool isLight() const;

    // Decodes a pack object; nullopt when a required key is missing, null or of
    // the wrong JSON type. Keys the format does not name are ignored.
    static std::optional<UISkin> fromJson(const QJsonObject &object);
    // Decodes pack file bytes; nullopt for anything that is not a pack.
    static std::optional<UISkin> fromBytes(const QByteArray &bytes);
    // Writes the same keys, leaving out absent optional fields.
    QJsonObject toJson() const;

    // The two built-in palettes.
    static UISkin steel();
    static UISkin builderNoir();
};

// Turns a skin colour string into a displayable sRGB colour. Six hex digits
// give an opaque colour, eight carry the opacity last; any other length gives
// the near-black fallback (0.05, 0.05, 0.06). Never fails.
QColor colorFromSkinHex(const QString &skinHex);
