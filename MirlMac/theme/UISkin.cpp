/*
 * Reads and writes skin packs as JSON, supplies two built-in packs and turns their colour strings
 * into QColor. Decoding goes from bytes to an object to a pack and its palette, and a failure at
 * any stage gives nullopt, never a half-filled pack. Colour strings are stored as written; their
 * digits are looked at only when colorFromSkinHex converts them.
 */
#include "UISkin.h"

#include "ColorMath.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace {

// Field order of the palette, shared by decoding and encoding.
template<typename F>
void forEachColor(F &&f)
{
    // Each line ties a JSON key to its field, so reading and writing cannot drift apart. A new
    // colour needs a line here and a value at the matching place in both built-in palettes.
    f(u"bg", &SkinColors::bg);
    f(u"sidebar", &SkinColors::sidebar);
    f(u"elevated", &SkinColors::elevated);
    f(u"elevated2", &SkinColors::elevated2);
    f(u"border", &SkinColors::border);
    f(u"borderStrong", &SkinColors::borderStrong);
    f(u"text", &SkinColors::text);
    f(u"textSecondary", &SkinColors::textSecondary);
    f(u"textTertiary", &SkinColors::textTertiary);
    f(u"accent", &SkinColors::accent);
    f(u"accentSoft", &SkinColors::accentSoft);
    f(u"userBubble", &SkinColors::userBubble);
    f(u"danger", &SkinColors::danger);
    f(u"success", &SkinColors::success);
    f(u"accentGradientStart", &SkinColors::accentGradientStart);
    f(u"accentGradientEnd", &SkinColors::accentGradientEnd);
}

} // namespace

std::optional<SkinColors> SkinColors::fromJson(const QJsonObject &object)
{
    SkinColors colors;
    // The callback cannot stop the walk, so a missing key only clears this flag and the partly
    // filled palette is dropped afterwards. Only the presence of a string is checked: "blue" would
    // pass as a colour.
    bool complete = true;
    forEachColor([&](QStringView key, QString SkinColors::*field) {
        const auto value = Json::string(object, key);
        if (!value)
            complete = false;
        else
            colors.*field = *value;
    });
    if (!complete)
        return std::nullopt;
    return colors;
}

QJsonObject SkinColors::toJson() const
{
    QJsonObject object;
    forEachColor([&](QStringView key, const QString SkinColors::*field) { object.insert(key.toString(), this->*field); });
    return object;
}

bool UISkin::isLight() const
{
    // A pack without a kind counts as dark. Only the kind is lowercased; the id must match
    // exactly. The colours themselves play no part.
    const QString k = kind.value_or(QStringLiteral("dark")).toLower();
    return k == u"light" || k == u"default" || id == u"golden-default";
}

std::optional<UISkin> UISkin::fromJson(const QJsonObject &object)
{
    const auto id = Json::string(object, u"id");
    const auto name = Json::string(object, u"name");
    const auto version = Json::integer(object, u"version");
    const auto colorsObject = Json::object(object, u"colors");
    if (!id || !name || !version || !colorsObject)
        return std::nullopt;
    const auto colors = SkinColors::fromJson(*colorsObject);
    if (!colors)
        return std::nullopt;
    UISkin skin;
    skin.id = *id;
    skin.name = *name;
    skin.version = *version;
    // Optional keys may be absent or null, but a value of another kind makes
    // the file something other than a pack.
    for (const auto &[key, field] : {std::pair{u"kind", &UISkin::kind}, std::pair{u"blurb", &UISkin::blurb},
                                     std::pair{u"source", &UISkin::source}}) {
        // A missing key yields an undefined value, which passes like null and leaves the field
        // empty, whereas "kind": 3 rejects the whole pack.
        const QJsonValue value = object.value(QStringView(key));
        if (value.isString())
            skin.*field = value.toString();
        else if (!value.isUndefined() && !value.isNull())
            return std::nullopt;
    }
    skin.colors = *colors;
    return skin;
}

std::optional<UISkin> UISkin::fromBytes(const QByteArray &bytes)
{
    const auto object = Json::parseObject(bytes);
    if (!object)
        return std::nullopt;
    return fromJson(*object);
}

QJsonObject UISkin::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("name"), name);
    // JSON numbers are doubles, so versions are exact up to 2^53.
    object.insert(QStringLiteral("version"), double(version));
    // Writing only the fields that are set lets a pack read back equal to itself; a null in the
    // source file comes out as an absent key.
    if (kind)
        object.insert(QStringLiteral("kind"), *kind);
    if (blurb)
        object.insert(QStringLiteral("blurb"), *blurb);
    if (source)
        object.insert(QStringLiteral("source"), *source);
    object.insert(QStringLiteral("colors"), colors.toJson());
    return object;
}

UISkin UISkin::steel()
{
    UISkin s;
    s.id = QStringLiteral("default");
    s.name = QStringLiteral("Steel");
    s.version = 1;
    s.kind = QStringLiteral("dark");
    // Values are matched to fields by position, in the order SkinColors declares them: the third
    // is elevated, the tenth accent. All are strings, so a swapped pair would still compile.
    s.colors = {
        QStringLiteral("#0A0C0F"), QStringLiteral("#10141A"), QStringLiteral("#151A22"), QStringLiteral("#1B222C"),
        QStringLiteral("#2A3340"), QStringLiteral("#3A4656"), QStringLiteral("#E8ECF2"), QStringLiteral("#8B96A8"),
        QStringLiteral("#5C6778"), QStringLiteral("#8AA4B8"), QStringLiteral("#8AA4B833"), QStringLiteral("#FFFFFF12"),
        QStringLiteral("#F25247"), QStringLiteral("#5A9E72"), QStringLiteral("#A8C0D0"), QStringLiteral("#5E7F98"),
    };
    return s;
}

UISkin UISkin::builderNoir()
{
    UISkin s;
    s.id = QStringLiteral("builder-noir");
    s.name = QStringLiteral("Builder Noir");
    s.version = 1;
    s.kind = QStringLiteral("dark");
    // Several of these are white at low opacity, so their look depends on what they are painted
    // over: #FFFFFF0F is white at 15 / 255, about 6 %.
    s.colors = {
        QStringLiteral("#0D0D0F"), QStringLiteral("#1414168C"), QStringLiteral("#FFFFFF0F"), QStringLiteral("#FFFFFF17"),
        QStringLiteral("#FFFFFF1A"), QStringLiteral("#FFFFFF29"), QStringLiteral("#DBDBE0"), QStringLiteral("#FFFFFF6B"),
        QStringLiteral("#FFFFFF42"), QStringLiteral("#FF8C2E"), QStringLiteral("#FF8C2E2E"), QStringLiteral("#FFFFFF14"),
        QStringLiteral("#F25247"), QStringLiteral("#5A9E72"), QStringLiteral("#FF9E38"), QStringLiteral("#F2611F"),
    };
    return s;
}

QColor colorFromSkinHex(const QString &skinHex)
{
    QString text = skinHex.trimmed().toUpper();
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    const quint64 v = ColorMath::leadingHexValue(text);
    // Takes the eight bits starting at `shift` and scales them to 0…1, so 0x33 gives 51 / 255 =
    // 0.2.
    const auto channel = [v](int shift) { return double((v >> shift) & 0xFF) / 255.0; };
    switch (Text::characterCount(text)) {
    // The string's length decides where the channels lie. With six digits red starts at bit 16;
    // with eight everything sits one byte higher and the lowest byte is the opacity, so #8AA4B833
    // has red 0x8A at bit 24 and opacity 0.2.
    case 6:
        return QColor::fromRgbF(channel(16), channel(8), channel(0), 1.0);
    case 8:
        return QColor::fromRgbF(channel(24), channel(16), channel(8), channel(0));
    default:
        return QColor::fromRgbF(0.05, 0.05, 0.06, 1.0);
    }
}
