/*
 * Exercises skins from the bottom up: hex colours, decoding one pack, the ChromeLaw corrections,
 * then a SkinStore that loads packs from folders and tracks the selection and its history. Most
 * packs are made by changing a few fields of UISkin::steel(), encoding the result to JSON and
 * writing it to a folder, so the store reads them as it would real files. The store reads its
 * folders when it is constructed, so the tests write packs and preferences before they build one.
 * Expected colours are exact hex results of the law's arithmetic, so changing a step size or
 * threshold there means working them out again here.
 */
#include "platform/UserDefaults.h"
#include "support/TempHome.h"
#include "theme/ChromeLaw.h"
#include "theme/SkinStore.h"
#include "theme/UISkin.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A pack object with every required key; tests take keys away or change them.
QJsonObject packObject(const QString &id, const QString &name, const QString &kind = QStringLiteral("dark"))
{
    // Going through toJson keeps the object complete if the pack format gains a key. Colours not
    // changed by a test are Steel's, which the law alters in the tertiary text alone.
    UISkin skin = UISkin::steel();
    skin.id = id;
    skin.name = name;
    skin.kind = kind;
    return skin.toJson();
}

QByteArray bytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// Returns void because QVERIFY leaves the function with a bare return. If the file cannot be
// opened, the test is marked failed, but only this helper is left and the caller goes on.
void writeFile(const QString &folder, const QString &name, const QByteArray &content)
{
    // The user folder does not exist in a new home until a store creates it, and packs have to be
    // there earlier than that.
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A light pack with a light chrome of its own: it receives the fixed dark chrome.
UISkin lightPack(const QString &id)
{
    // Colours not set below remain Steel's. The light elevated surfaces matter: they are what the
    // law must replace, so a pack without them would not show the replacement.
    UISkin skin = UISkin::steel();
    skin.id = id;
    skin.name = QStringLiteral("Parchment");
    skin.kind = QStringLiteral("light");
    skin.colors.bg = QStringLiteral("#F5F0E6");
    skin.colors.elevated = QStringLiteral("#FFFFFF");
    skin.colors.elevated2 = QStringLiteral("#F0F0F0");
    skin.colors.text = QStringLiteral("#111111");
    skin.colors.accent = QStringLiteral("#E0663A");
    return skin;
}

// Keeps the list's order, so comparing the result checks sorting as well as membership.
QStringList ids(const QList<UISkin> &skins)
{
    QStringList list;
    for (const UISkin &s : skins)
        list.append(s.id);
    return list;
}

// The pointer points into the list passed in. With a temporary list it may be used only within the
// same full expression, as the callers here do; otherwise keep the list in a variable first. Null
// when no skin has the id.
const UISkin *find(const QList<UISkin> &skins, const QString &id)
{
    for (const UISkin &s : skins)
        if (s.id == id)
            return &s;
    return nullptr;
}

} // namespace

// The tests share no members. Each store test makes its own home, bundle folder and preferences
// file, so they can run alone or in any order.
class TestSkins : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void skinHexColor_data();
    void skinHexColor();
    void isLight_data();
    void isLight();
    void decodePack_data();
    void decodePack();
    void lawHelpers();
    void lawOnBuiltIns();
    void lawOnLightPacks();
    void storeWithNoPacks();
    void storeLoadsAndSkipsPacks();
    void userPackReplacesOrAdds();
    void selectionIsRepairedAndKept();
    void historyRules();
    void surpriseMe();
    void nameOrder();
    void bundledPacksNeedNoCorrection();
};

// Only six or eight digits, after trimming and an optional hash, count as a colour; another length
// gives the opaque near-black fallback 0.05, 0.05, 0.06. With the right length, reading stops at
// the first character that is not hex: "12G456" yields 0x12 = 18, which lands in the lowest byte,
// blue, and "GGGGGG" yields 0, black.
void TestSkins::skinHexColor_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QList<double>>("rgba");
    QTest::newRow("trimmed, lower case") << QStringLiteral(" #ff8c2e\n") << QList<double>{1.0, 0.549, 0.180, 1.0};
    QTest::newRow("no hash") << QStringLiteral("FF8C2E") << QList<double>{1.0, 0.549, 0.180, 1.0};
    QTest::newRow("eight digits") << QStringLiteral("#FF8C2E80") << QList<double>{1.0, 0.549, 0.180, 0.502};
    QTest::newRow("three digits") << QStringLiteral("#abc") << QList<double>{0.05, 0.05, 0.06, 1.0};
    QTest::newRow("seven digits") << QStringLiteral("#FF8C2E8") << QList<double>{0.05, 0.05, 0.06, 1.0};
    QTest::newRow("empty") << QString() << QList<double>{0.05, 0.05, 0.06, 1.0};
    QTest::newRow("not hex") << QStringLiteral("#GGGGGG") << QList<double>{0, 0, 0, 1.0};
    QTest::newRow("digits end early") << QStringLiteral("#12G456") << QList<double>{0, 0, 18 / 255.0, 1.0};
}

void TestSkins::skinHexColor()
{
    QFETCH(QString, hex);
    QFETCH(QList<double>, rgba);
    const QColor c = colorFromSkinHex(hex);
    // QColor's equality also compares the colour model, so a colour held as HSL would fail here
    // even with the same channels.
    QCOMPARE(c, c.toRgb()); // an sRGB colour
    // One step of an 8-bit channel is 1/255, about 0.0039, so the tolerance of 0.001 absorbs the
    // rounding of the expected decimals (0x8C = 140, 140/255 = 0.549) yet still catches a channel
    // that is off by one.
    const double got[] = {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(std::abs(got[i] - rgba[i]) < 0.001, qPrintable(QStringLiteral("channel %1: %2").arg(i).arg(got[i])));
}

// A kind of "light" or "default" in any case makes a pack light; an unknown, null or absent kind
// makes it dark. The id golden-default is light whatever its kind says. Undefined stands for a
// missing key, Null for a key present with a null value.
void TestSkins::isLight_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QJsonValue>("kind");
    QTest::addColumn<bool>("light");
    QTest::newRow("Light") << "a" << QJsonValue(QStringLiteral("Light")) << true;
    QTest::newRow("DEFAULT") << "a" << QJsonValue(QStringLiteral("DEFAULT")) << true;
    QTest::newRow("dark") << "a" << QJsonValue(QStringLiteral("dark")) << false;
    QTest::newRow("sepia") << "a" << QJsonValue(QStringLiteral("sepia")) << false;
    QTest::newRow("absent") << "a" << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("null") << "a" << QJsonValue(QJsonValue::Null) << false;
    QTest::newRow("golden-default, dark kind") << "golden-default" << QJsonValue(QStringLiteral("dark")) << true;
}

void TestSkins::isLight()
{
    QFETCH(QString, id);
    QFETCH(QJsonValue, kind);
    QFETCH(bool, light);
    QJsonObject object = packObject(id, QStringLiteral("X"));
    // packObject writes a kind of its own, so it has to go first, or the row for an absent kind
    // would be testing "dark".
    object.remove(QStringLiteral("kind"));
    if (!kind.isUndefined())
        object.insert(QStringLiteral("kind"), kind);
    const auto skin = UISkin::fromJson(object);
    QVERIFY(skin);
    QCOMPARE(skin->isLight(), light);
}

// Each row breaks one thing in a complete pack, so a refusal can be put down to that change. The
// lambdas work on copies and leave the good object intact for the next row.
void TestSkins::decodePack_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loads");
    const QJsonObject good = packObject(QStringLiteral("p"), QStringLiteral("P"));
    const auto without = [&](const QString &key) {
        QJsonObject o = good;
        o.remove(key);
        return bytes(o);
    };
    const auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject o = good;
        o.insert(key, value);
        return bytes(o);
    };
    // The palette is nested and toObject returns a copy, so the colour is removed here and the
    // whole palette is put back through with().
    QJsonObject colors = good.value(QStringLiteral("colors")).toObject();
    colors.remove(QStringLiteral("accentGradientEnd"));

    QTest::newRow("complete") << bytes(good) << true;
    QTest::newRow("unknown keys ignored") << with(QStringLiteral("author"), 3) << true;
    QTest::newRow("no blurb") << without(QStringLiteral("blurb")) << true;
    QTest::newRow("null kind") << with(QStringLiteral("kind"), QJsonValue::Null) << true;
    // JSON has a single number type, so 2.0 is as good an integer as 2, while 1.5 has no integer
    // value and is refused.
    QTest::newRow("integral version as 2.0") << with(QStringLiteral("version"), 2.0) << true;
    QTest::newRow("no version") << without(QStringLiteral("version")) << false;
    QTest::newRow("version as text") << with(QStringLiteral("version"), QStringLiteral("1")) << false;
    QTest::newRow("fractional version") << with(QStringLiteral("version"), 1.5) << false;
    QTest::newRow("null name") << with(QStringLiteral("name"), QJsonValue::Null) << false;
    QTest::newRow("kind of wrong type") << with(QStringLiteral("kind"), 5) << false;
    QTest::newRow("palette missing a colour") << with(QStringLiteral("colors"), colors) << false;
    QTest::newRow("colour not a string") << with(QStringLiteral("colors"), QJsonObject{{QStringLiteral("bg"), 1}}) << false;
    QTest::newRow("not JSON") << QByteArray("{ not json") << false;
    QTest::newRow("an array") << QByteArray("[1, 2]") << false;
}

void TestSkins::decodePack()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    // Failure is reported as an empty optional, whether the bytes are no JSON, the root is no
    // object or a key is missing or of the wrong type.
    const auto skin = UISkin::fromBytes(content);
    QCOMPARE(skin.has_value(), loads);
    if (skin) // what loads encodes back to an equal pack
        QCOMPARE(UISkin::fromJson(skin->toJson()), skin);
}

// parseRGB is more lenient than colorFromSkinHex: three digits give mid grey rather than the
// near-black fallback, and seven digits are accepted. toHex clamps before rounding, so 0.5 × 255 =
// 127.5 becomes 128 = 0x80. The accent step mixes toward white: for #3366CC red goes from 51 to 51
// + 0.15 × 204 = 81.6, rounded to 82 = 0x52.
void TestSkins::lawHelpers()
{
    using namespace ChromeLaw;
    QCOMPARE(parseRGB(QStringLiteral("#abc")), (ColorMath::Rgb{0.5, 0.5, 0.5}));
    QCOMPARE(parseRGB(QStringLiteral("12G456")), (ColorMath::Rgb{0, 0, 18 / 255.0}));
    QCOMPARE(parseRGB(QStringLiteral("#1234567")), ColorMath::rgbFromBits(0x234567)); // seven digits: low 24 bits
    QCOMPARE(parseRGB(QStringLiteral(" #E8ECF2CC ")), parseRGB(QStringLiteral("#E8ECF2")));
    QCOMPARE(toHex(-0.1, 1.2, 0.5), QStringLiteral("#00FF80"));
    QCOMPARE(toHex(1 / 510.0, 0, 0), QStringLiteral("#010000")); // a half rounds up
    QCOMPARE(withAlpha(QStringLiteral(" #e8ecf2cc "), 0x33), QStringLiteral("#E8ECF233"));
    // withAlpha does not check the length: a short colour is upper-cased and given the two alpha
    // digits as it stands.
    QCOMPARE(withAlpha(QStringLiteral("abc"), 0x22), QStringLiteral("#ABC22"));

    // Already legible: only normalised (upper case, opacity dropped).
    QCOMPARE(ensureContrast(QStringLiteral("#e8ecf2cc"), QStringLiteral("#0A0C0F"), 4.5, true), QStringLiteral("#E8ECF2"));
    // Text on white can never reach 4.5 by lightening.
    QCOMPARE(ensureContrast(QStringLiteral("#808080"), QStringLiteral("#FFFFFF"), 4.5, true), QStringLiteral("#FFFFFF"));
    // Enough contrast but too dark: one 15 % step.
    QCOMPARE(ensureAccentOnDark(QStringLiteral("#3366CC"), QStringLiteral("#1C1C22")), QStringLiteral("#527DD4"));
    // Accents are held to 3.0, lower than the 4.5 asked of text above. Only the bound is checked,
    // so the size of the darkening step is free to change.
    QVERIFY(ColorMath::contrastRatio(parseRGB(ensureAccentOnLight(QStringLiteral("#F0A070"), QStringLiteral("#FFFFFF"))),
                                     parseRGB(QStringLiteral("#FFFFFF"))) >= 3.0);
    const QString lifted = liftTowardPastel(QStringLiteral("#2A2A30"));
    QVERIFY(hexLuminance(lifted) >= 0.62);
    QVERIFY(hexLuminance(lifted) < 0.75); // stops at the first step that reaches it
}

void TestSkins::lawOnBuiltIns()
{
    // Steel would change only in its tertiary text.
    UISkin steel = UISkin::steel();
    // Comparing the whole pack after patching the one expected field shows that nothing else was
    // touched, including fields added to UISkin later.
    const UISkin lawful = ChromeLaw::enforceChromeLaw(steel);
    steel.colors.textTertiary = QStringLiteral("#798290");
    QCOMPARE(lawful, steel);

    // Builder Noir's translucent white surfaces count as opaque white.
    const UISkin noir = UISkin::builderNoir();
    // With the surfaces read as opaque white, lightening can never reach the wanted contrast and
    // runs on to its end, pure white. That is why all three text colours and the accent come out
    // the same.
    const UISkin n = ChromeLaw::enforceChromeLaw(noir);
    QCOMPARE(n.colors.text, QStringLiteral("#FFFFFF"));
    QCOMPARE(n.colors.textSecondary, QStringLiteral("#FFFFFF"));
    QCOMPARE(n.colors.textTertiary, QStringLiteral("#FFFFFF"));
    QCOMPARE(n.colors.accent, QStringLiteral("#FFFFFF"));
    // The soft accent is derived from the corrected accent, not the pack's own, with alpha 0x33 =
    // 51, and 51/255 is 20 %.
    QCOMPARE(n.colors.accentSoft, QStringLiteral("#FFFFFF33"));
    QCOMPARE(n.colors.border, noir.colors.border);
    QCOMPARE(n.colors.borderStrong, noir.colors.borderStrong);
    QCOMPARE(n.colors.elevated, noir.colors.elevated);
    QCOMPARE(n.colors.accentGradientStart, QStringLiteral("#FF9E38"));
    QCOMPARE(n.colors.accentGradientEnd, QStringLiteral("#F2611F"));
    QCOMPARE(n.id, noir.id);
    QCOMPARE(n.name, noir.name);

    // A dark pack whose borders vanish into its background gets visible ones.
    UISkin faint = UISkin::steel();
    // A border equal to the background has a contrast of 1, the lowest there is. The replacements
    // are translucent white, 0x22 (34/255, about 13 %) for the plain border and 0x33 (20 %) for
    // the strong one, so the strong one still stands out more.
    faint.colors.border = faint.colors.bg;
    faint.colors.borderStrong = QStringLiteral("#101318");
    const UISkin fixed = ChromeLaw::enforceChromeLaw(faint);
    QCOMPARE(fixed.colors.border, QStringLiteral("#FFFFFF22"));
    QCOMPARE(fixed.colors.borderStrong, QStringLiteral("#FFFFFF33"));
}

void TestSkins::lawOnLightPacks()
{
    // For a light pack the law swaps the surfaces and text for a fixed dark set but keeps the
    // pack's background, accent and blurb.
    const UISkin pack = lightPack(QStringLiteral("parchment"));
    const UISkin once = ChromeLaw::enforceChromeLaw(pack);
    QCOMPARE(once.colors.elevated, QStringLiteral("#1C1C22"));
    QCOMPARE(once.colors.sidebar, QStringLiteral("#141418E6"));
    QCOMPARE(once.colors.text, QStringLiteral("#F0F0F4"));
    QCOMPARE(once.colors.textTertiary, QStringLiteral("#6E6E7A"));
    QCOMPARE(once.colors.accent, QStringLiteral("#E0663A"));
    QCOMPARE(once.colors.accentSoft, QStringLiteral("#E0663A33"));
    // The gradient start mixes the accent 45 % toward white: red 224 + 0.45 × 31 = 237.95, rounded
    // to 238 = 0xEE.
    QCOMPARE(once.colors.accentGradientStart, QStringLiteral("#EEAB93"));
    // The gradient end is the accent scaled by 0.55: red 224 × 0.55 = 123.2, rounded to 123 =
    // 0x7B.
    QCOMPARE(once.colors.accentGradientEnd, QStringLiteral("#7B3820"));
    QCOMPARE(once.colors.bg, QStringLiteral("#F5F0E6"));
    QCOMPARE(once.blurb, pack.blurb);

    // The fixed dark chrome is not a fixed point: a second pass lifts the tertiary text.
    QCOMPARE(ChromeLaw::enforceChromeLaw(once).colors.textTertiary, QStringLiteral("#888892"));

    // A light pack on a dark background has it lifted toward a pastel, and an
    // accent that then lacks contrast is darkened.
    UISkin dim = pack;
    // The background has to be well below the 0.62 luminance asked for, and the accent pale, so
    // that both the lift and the darkening that follows it take place.
    dim.colors.bg = QStringLiteral("#2A2A30");
    dim.colors.accent = QStringLiteral("#F0A070");
    const UISkin lifted = ChromeLaw::enforceChromeLaw(dim);
    QVERIFY(ChromeLaw::hexLuminance(lifted.colors.bg) >= 0.62);
    QVERIFY(ColorMath::contrastRatio(ChromeLaw::parseRGB(lifted.colors.accent), ChromeLaw::parseRGB(lifted.colors.bg)) >= 3.0);
    QCOMPARE(lifted.colors.accentSoft, ChromeLaw::withAlpha(lifted.colors.accent, 0x33));
    // The gradient follows the accent before it was darkened.
    const QString a1 = ChromeLaw::ensureAccentOnDark(QStringLiteral("#F0A070"), QStringLiteral("#1C1C22"));
    // Guards the comparison below: had the accent not been darkened, a gradient made from either
    // accent would pass.
    QVERIFY(lifted.colors.accent != a1);
    const ColorMath::Rgb a = ChromeLaw::parseRGB(a1);
    QCOMPARE(lifted.colors.accentGradientEnd, ChromeLaw::toHex(a.r * 0.55, a.g * 0.55, a.b * 0.55));
}

void TestSkins::storeWithNoPacks()
{
    TempHome home;
    QTemporaryDir bundle;
    UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    SkinStore store(bundle.path(), home.file(QStringLiteral("skins")), &defaults);

    // Both built-ins are added when no pack supplies their ids. The list is sorted by name, so
    // Steel, whose id is "default", comes second.
    QCOMPARE(ids(store.skins()), (QStringList{QStringLiteral("builder-noir"), QStringLiteral("default")}));
    QCOMPARE(store.current(), UISkin::steel()); // Steel enters unchanged
    // Unlike the fallback Steel, the built-in Noir passes through the law on its way in.
    QCOMPARE(store.skins().first(), ChromeLaw::enforceChromeLaw(UISkin::builderNoir()));
    QCOMPARE(store.selectedID(), QStringLiteral("default"));
    QCOMPARE(store.history(), QStringList{QStringLiteral("default")});
    QCOMPARE(store.historyIndex(), 0);
    QVERIFY(QDir(home.file(QStringLiteral("skins"))).exists()); // the user folder is created
    QCOMPARE(store.lightSkins().size(), 0);
    // The id "default" does not make a skin light; only a kind of that name does, so Steel counts
    // as dark.
    QCOMPARE(store.darkSkins().size(), 2);
}

void TestSkins::storeLoadsAndSkipsPacks()
{
    TempHome home;
    QTemporaryDir bundle;
    const QString user = home.file(QStringLiteral("skins"));
    // The a- and b- prefixes fix the order in which the two files with the same id are listed, and
    // so which of them is kept.
    writeFile(bundle.path(), QStringLiteral("a-ember.json"), bytes(packObject(QStringLiteral("ember"), QStringLiteral("Ember"))));
    writeFile(bundle.path(), QStringLiteral("b-ember-again.json"), bytes(packObject(QStringLiteral("ember"), QStringLiteral("Second Ember"))));
    writeFile(bundle.path(), QStringLiteral("broken.json"), QByteArray("{\"id\": \"broken\""));
    // This and the two catalogue files below hold valid packs, so only their file names can be the
    // reason they are left out. The text file is likewise valid inside and is passed over for its
    // extension.
    writeFile(bundle.path(), QStringLiteral("README.json"), bytes(packObject(QStringLiteral("readme"), QStringLiteral("Readme"))));
    writeFile(bundle.path(), QStringLiteral("notes.txt"), bytes(packObject(QStringLiteral("txt"), QStringLiteral("Text"))));
    // The upper-case extension must still be accepted, and the lower-case name must not upset the
    // sorting.
    writeFile(user, QStringLiteral("ocean.JSON"), bytes(packObject(QStringLiteral("ocean"), QStringLiteral("ocean"))));
    writeFile(user, QStringLiteral("Color-Presets.json"), bytes(packObject(QStringLiteral("presets"), QStringLiteral("Presets"))));
    writeFile(user, QStringLiteral("design-catalog.json"), bytes(packObject(QStringLiteral("catalog"), QStringLiteral("Catalog"))));
    QJsonObject noVersion = packObject(QStringLiteral("nover"), QStringLiteral("No Version"));
    noVersion.remove(QStringLiteral("version"));
    writeFile(user, QStringLiteral("nover.json"), bytes(noVersion));

    UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    SkinStore store(bundle.path(), user, &defaults);
    // Of nine files only ember and ocean add a skin; the other two entries are built-ins. Sorting
    // goes by name: by id, "default" would come before "ember" rather than last.
    QCOMPARE(ids(store.skins()), (QStringList{QStringLiteral("builder-noir"), QStringLiteral("ember"),
                                              QStringLiteral("ocean"), QStringLiteral("default")}));
    QCOMPARE(find(store.skins(), QStringLiteral("ember"))->name, QStringLiteral("Ember")); // the first listed wins
}

void TestSkins::userPackReplacesOrAdds()
{
    TempHome home;
    QTemporaryDir bundle;
    const QString user = home.file(QStringLiteral("skins"));
    writeFile(bundle.path(), QStringLiteral("parchment.json"), bytes(lightPack(QStringLiteral("parchment")).toJson()));
    writeFile(bundle.path(), QStringLiteral("builder-noir.json"), bytes(packObject(QStringLiteral("builder-noir"), QStringLiteral("Noir Of Ours"))));
    // Same id as a bundled pack: replaces it, corrected once.
    UISkin override = lightPack(QStringLiteral("parchment"));
    override.name = QStringLiteral("My Parchment");
    // The file name differs from the bundled one on purpose: packs are matched by id alone.
    writeFile(user, QStringLiteral("mine.json"), bytes(override.toJson()));
    // A new id: added, corrected twice.
    writeFile(user, QStringLiteral("vellum.json"), bytes(lightPack(QStringLiteral("vellum")).toJson()));
    // A user pack may also replace the fallback skin.
    UISkin steelish = UISkin::steel();
    steelish.name = QStringLiteral("Steel Mine");
    writeFile(user, QStringLiteral("steel.json"), bytes(steelish.toJson()));

    UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    SkinStore store(bundle.path(), user, &defaults);
    const QList<UISkin> skins = store.skins();
    // Parchment, builder-noir, vellum and default: replacing a skin adds no entry.
    QCOMPARE(skins.size(), 4);
    QCOMPARE(find(skins, QStringLiteral("parchment"))->name, QStringLiteral("My Parchment"));
    // The tertiary text tells how many times the law ran: #6E6E7A after one pass, #888892 after
    // two, as lawOnLightPacks shows.
    QCOMPARE(find(skins, QStringLiteral("parchment"))->colors.textTertiary, QStringLiteral("#6E6E7A"));
    QCOMPARE(find(skins, QStringLiteral("vellum"))->colors.textTertiary, QStringLiteral("#888892"));
    QCOMPARE(find(skins, QStringLiteral("builder-noir"))->name, QStringLiteral("Noir Of Ours")); // no built-in added
    // A user pack with the fallback's id is an ordinary pack: it passes the law.
    QCOMPARE(find(skins, QStringLiteral("default"))->colors.textTertiary, QStringLiteral("#798290"));
    QCOMPARE(store.lightSkins().size(), 2);
}

void TestSkins::selectionIsRepairedAndKept()
{
    TempHome home;
    QTemporaryDir bundle;
    writeFile(bundle.path(), QStringLiteral("ember.json"), bytes(packObject(QStringLiteral("ember"), QStringLiteral("Ember"))));
    const QString prefs = home.file(QStringLiteral("defaults.json"));
    {
        // The scope destroys this store and its preferences before the file is read again, so the
        // second pair starts from what reached the disk. The store is declared after the
        // preferences it points to and is therefore destroyed first.
        UserDefaults defaults(prefs);
        defaults.set(QStringLiteral("uiSkinID"), QStringLiteral("gone"));
        SkinStore store(bundle.path(), QString(), &defaults);
        QCOMPARE(store.selectedID(), QStringLiteral("default"));
        QCOMPARE(defaults.string(QStringLiteral("uiSkinID")), QStringLiteral("default"));
        // The id that could not be found leaves no trace in the history, so undo cannot lead back
        // to it.
        QCOMPARE(store.history(), QStringList{QStringLiteral("default")});
        store.apply(QStringLiteral("ember"), true);
    }
    UserDefaults reread(prefs);
    SkinStore store(bundle.path(), QString(), &reread);
    QCOMPARE(store.selectedID(), QStringLiteral("ember")); // survives a restart
    QCOMPARE(store.current().id, QStringLiteral("ember"));
    // The selection is kept between runs but the history is not: it starts over with the selected
    // id as its one entry.
    QCOMPARE(store.history(), QStringList{QStringLiteral("ember")});
}

void TestSkins::historyRules()
{
    TempHome home;
    QTemporaryDir bundle;
    // 45 packs are enough to overflow the history's limit of 40. Ids carry no leading zero, unlike
    // file names and display names: p07.json holds id p7, named "Pack 07".
    for (int i = 0; i < 45; ++i)
        writeFile(bundle.path(), QStringLiteral("p%1.json").arg(i, 2, 10, QLatin1Char('0')),
                  bytes(packObject(QStringLiteral("p%1").arg(i), QStringLiteral("Pack %1").arg(i, 2, 10, QLatin1Char('0')))));
    UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    SkinStore store(bundle.path(), QString(), &defaults);

    // An unknown id changes neither the selection nor the history.
    store.apply(QStringLiteral("nothing-by-this-id"), true);
    QCOMPARE(store.selectedID(), QStringLiteral("default"));
    QCOMPARE(store.history().size(), 1);
    store.undo(); // at the start: nothing
    store.redo(); // at the end: nothing
    QCOMPARE(store.historyIndex(), 0);

    store.apply(QStringLiteral("default"), true); // already last: no duplicate
    QCOMPARE(store.history(), QStringList{QStringLiteral("default")});

    for (int i = 0; i < 45; ++i)
        store.apply(QStringLiteral("p%1").arg(i), true);
    // The initial default plus 45 picks make 46 entries; the six oldest, default and p0 to p4,
    // fall off the front. The index moves with them and stays on the last entry, 39.
    QCOMPARE(store.history().size(), 40);
    QCOMPARE(store.history().first(), QStringLiteral("p5"));
    QCOMPARE(store.history().last(), QStringLiteral("p44"));
    QCOMPARE(store.historyIndex(), 39);
    QVERIFY(!store.canRedo());

    store.undo();
    store.undo();
    // Entry 0 is p5, so two steps back from index 39 reach index 37, which is p42.
    QCOMPARE(store.selectedID(), QStringLiteral("p42"));
    QCOMPARE(store.historyIndex(), 37);
    QVERIFY(store.canRedo());
    // Undo also updates the stored preference, so a restart comes back to the skin on screen.
    QCOMPARE(defaults.string(QStringLiteral("uiSkinID")), QStringLiteral("p42"));
    store.redo();
    QCOMPARE(store.selectedID(), QStringLiteral("p43"));
    // Back to p42, so that p43 and p44 are both ahead of the index when the next pick is made.
    store.undo();

    store.apply(QStringLiteral("p0"), true); // drops the two undone ids
    // Entries 0 to 37 are kept and p0 is added: 38 + 1 = 39, with the index on the new last entry,
    // 38.
    QCOMPARE(store.history().size(), 39);
    QCOMPARE(store.history().last(), QStringLiteral("p0"));
    QVERIFY(!store.history().contains(QStringLiteral("p43")));
    QCOMPARE(store.historyIndex(), 38);
    QVERIFY(!store.canRedo());
}

void TestSkins::surpriseMe()
{
    TempHome home;
    QTemporaryDir bundle;
    writeFile(bundle.path(), QStringLiteral("ember.json"), bytes(packObject(QStringLiteral("ember"), QStringLiteral("Ember"))));
    UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    SkinStore store(bundle.path(), QString(), &defaults);

    // With no other skin to pick, the selected one is returned and no history entry is made.
    const QList<UISkin> onlySelected{store.current()};
    QCOMPARE(store.surpriseMe(onlySelected)->id, QStringLiteral("default"));
    QCOMPARE(store.history().size(), 1);

    // The selected skin is never drawn, so with two candidates the picks must alternate. That
    // makes the loop's checks hold for any random sequence.
    const QList<UISkin> two{*find(store.skins(), QStringLiteral("default")), *find(store.skins(), QStringLiteral("ember"))};
    for (int i = 0; i < 10; ++i) {
        const QString before = store.selectedID();
        const auto now = store.surpriseMe(two);
        QVERIFY(now->id != before);
        QCOMPARE(now->id, store.selectedID());
    }
    // One entry from the start plus ten picks. Neighbouring picks always differ, so none is
    // dropped as a duplicate.
    QCOMPARE(store.history().size(), 11); // each pick is recorded
    const QString on = store.selectedID();
    QVERIFY(store.surpriseMe()->id != on); // over all skins, never the one on
}

void TestSkins::nameOrder()
{
    QList<UISkin> skins;
    for (const auto &[id, name] : {std::pair{"1", "beta"}, std::pair{"2", "Alpha"}, std::pair{"3", "BETA"}, std::pair{"4", "alpha"}}) {
        UISkin s = UISkin::steel();
        s.id = QString::fromLatin1(id);
        s.name = QString::fromLatin1(name);
        skins.append(s);
    }
    // Ids 2 and 4 tie as "alpha", 1 and 3 as "beta". The sort has to be stable: an unstable one
    // could swap the skins within a tie.
    SkinStore::sortByName(skins);
    QCOMPARE(ids(skins), (QStringList{"2", "4", "1", "3"})); // case ignored, equal names keep their order
}

void TestSkins::bundledPacksNeedNoCorrection()
{
    // The packs are read straight from the resources because a store corrects what it loads and
    // skips what it cannot decode, which would hide the very problems looked for here.
    const QFileInfoList files = QDir(QStringLiteral(":/skins")).entryInfoList(QDir::Files, QDir::Name);
    QSet<QString> seenIds, seenNames;
    int light = 0;
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto pack = UISkin::fromBytes(file.readAll());
        QVERIFY2(pack, qPrintable(info.fileName()));
        // A pack the law leaves unchanged looks the same however often it is applied, so its
        // author's colours are the ones shown.
        QVERIFY2(ChromeLaw::enforceChromeLaw(*pack) == *pack, qPrintable(info.fileName()));
        QVERIFY(pack->blurb && !pack->blurb->isEmpty());
        // The store keeps one skin per id, so a repeated id would make a pack disappear; a
        // repeated name would give two entries that cannot be told apart by name.
        QVERIFY(!seenIds.contains(pack->id) && !seenNames.contains(pack->name));
        seenIds.insert(pack->id);
        seenNames.insert(pack->name);
        light += pack->isLight() ? 1 : 0;
    }
    QVERIFY(files.size() >= 12);
    QVERIFY(light >= 3 && files.size() - light >= 3);

    TempHome home;
    UserDefaults defaults(home.file(QStringLiteral("defaults.json")));
    SkinStore store(QStringLiteral(":/skins"), home.file(QStringLiteral("skins")), &defaults);
    // The two extra skins are the built-ins, as the user folder in this new home is empty. The sum
    // holds only while no bundled pack takes the id builder-noir or default and every file in the
    // folder is one the store loads.
    QCOMPARE(store.skins().size(), files.size() + 2);
}

// Runs on a QCoreApplication: QColor works without a GUI application, but tests that need widgets
// or pixmaps do not belong in this class.
QTEST_GUILESS_MAIN(TestSkins)
#include "tst_skins.moc"
