/*
 * Checks how the stage typography settings load, correct, store and turn into fonts. Each test,
 * and each data row, gets its own temporary home and a new defaults store, so nothing written by
 * one reaches the next. Values travel from the store through a Settings object, which corrects
 * them, and back to the store when assigned; loading alone leaves the store as it was. Some
 * expectations depend on the fonts installed on the machine, and a few of these are guarded or
 * skipped where a font is missing.
 */
#include "platform/UserDefaults.h"
#include "support/TempHome.h"
#include "theme/StageTypographySettings.h"
#include "theme/Typefaces.h"

#include <QCollator>
#include <QFontDatabase>
#include <QFontInfo>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>

using Settings = StageTypographySettings;

// Settings objects are made inside the tests and get a plain pointer to the store. They go out of
// scope before cleanup runs, so the store outlives them.
class TestTypography : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void freshStoreLoadsDefaults();
    void loadCorrectsWithoutWriting_data();
    void loadCorrectsWithoutWriting();
    void assignmentsStayInRange_data();
    void assignmentsStayInRange();
    void resetWritesAllFour();
    void selectInstalledFamily_data();
    void selectInstalledFamily();
    void selectCurated();
    void displayNameAndCustomFallback();
    void faceAndWeightTables();
    void lineSpacing_data();
    void lineSpacing();
    void headingAndEmphasisFonts();
    void fontsFromFamilies();
    void installedFamilies();
    void weightsNamedAsFamiliesFoldIntoTheirFamily_data();
    void weightsNamedAsFamiliesFoldIntoTheirFamily();

private:
    std::unique_ptr<TempHome> m_home;
    // Declared after m_home and therefore destroyed first, which keeps the order of cleanup even
    // if cleanup does not run.
    std::unique_ptr<UserDefaults> m_defaults;
};

void TestTypography::init()
{
    m_home = std::make_unique<TempHome>();
    // The path lies in the home made a line earlier, so the two lines cannot be swapped.
    m_defaults = std::make_unique<UserDefaults>(m_home->file(QStringLiteral("defaults.json")));
}

void TestTypography::cleanup()
{
    // The store goes before the home that holds its file.
    m_defaults.reset();
    m_home.reset();
}

void TestTypography::freshStoreLoadsDefaults()
{
    Settings s(m_defaults.get());
    QCOMPARE(s.faceRaw(), QStringLiteral("system"));
    QCOMPARE(s.customFamily(), QString());
    QCOMPARE(s.size(), 15.0);
    QCOMPARE(s.weightRaw(), QStringLiteral("light"));
    // Line spacing is derived from the size and not stored: 15 points give 6.
    QCOMPARE(s.lineSpacing(), 6.0);
    QCOMPARE(s.displayFaceName(), QStringLiteral("System (%1)").arg(Typefaces::family(Typefaces::Role::ui)));
    QVERIFY(!m_defaults->contains(Settings::kFaceKey)); // loading writes nothing
}

void TestTypography::loadCorrectsWithoutWriting_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<QJsonValue>("loaded");
    QTest::newRow("unknown face") << Settings::kFaceKey << QJsonValue(QStringLiteral("comicSans")) << QJsonValue(QStringLiteral("system"));
    QTest::newRow("known face") << Settings::kFaceKey << QJsonValue(QStringLiteral("georgia")) << QJsonValue(QStringLiteral("georgia"));
    // Text is not converted to a number: the stored "18" is ignored and the default 15 is used.
    // Numbers outside the range are pulled to its nearer end instead, 40 to 22 and 5 to 12.
    QTest::newRow("size as text") << Settings::kSizeKey << QJsonValue(QStringLiteral("18")) << QJsonValue(15.0);
    QTest::newRow("size too big") << Settings::kSizeKey << QJsonValue(40.0) << QJsonValue(22.0);
    QTest::newRow("size too small") << Settings::kSizeKey << QJsonValue(5) << QJsonValue(12.0);
    QTest::newRow("size in range") << Settings::kSizeKey << QJsonValue(17.5) << QJsonValue(17.5);
    // An unknown weight falls back to light, the same value that a fresh store gives.
    QTest::newRow("unknown weight") << Settings::kWeightKey << QJsonValue(QStringLiteral("heavy")) << QJsonValue(QStringLiteral("light"));
    QTest::newRow("weight of wrong type") << Settings::kWeightKey << QJsonValue(3) << QJsonValue(QStringLiteral("light"));
    // Spaces around a family name survive loading; they are trimmed only when a font is built.
    QTest::newRow("custom family kept untrimmed") << Settings::kCustomFamilyKey << QJsonValue(QStringLiteral(" Inter ")) << QJsonValue(QStringLiteral(" Inter "));
}

void TestTypography::loadCorrectsWithoutWriting()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, stored);
    QFETCH(QJsonValue, loaded);
    // The value has to be in the store before Settings is constructed, because construction is
    // when it is read.
    m_defaults->set(key, stored);
    Settings s(m_defaults.get());
    QJsonValue got;
    if (key == Settings::kFaceKey)
        got = s.faceRaw();
    else if (key == Settings::kSizeKey)
        got = s.size();
    else if (key == Settings::kWeightKey)
        got = s.weightRaw();
    else
        got = s.customFamily();
    QCOMPARE(got, loaded);
    QCOMPARE(m_defaults->value(key), stored); // a corrected value stays as stored until assigned
}

void TestTypography::assignmentsStayInRange_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("assigned");
    QTest::addColumn<QJsonValue>("kept");
    QTest::newRow("size 30") << Settings::kSizeKey << QJsonValue(30.0) << QJsonValue(22.0);
    QTest::newRow("size 8") << Settings::kSizeKey << QJsonValue(8.0) << QJsonValue(12.0);
    QTest::newRow("size 12") << Settings::kSizeKey << QJsonValue(12.0) << QJsonValue(12.0);
    QTest::newRow("size 16.5") << Settings::kSizeKey << QJsonValue(16.5) << QJsonValue(16.5);
    // A comparison with NaN is false either way, so limits alone would let it through. It is
    // expected to become the default 15 instead.
    QTest::newRow("size not a number") << Settings::kSizeKey << QJsonValue(std::nan("")) << QJsonValue(15.0);
    QTest::newRow("unknown weight") << Settings::kWeightKey << QJsonValue(QStringLiteral("black")) << QJsonValue(QStringLiteral("light"));
    QTest::newRow("weight") << Settings::kWeightKey << QJsonValue(QStringLiteral("semibold")) << QJsonValue(QStringLiteral("semibold"));
    // Unknown names fall back to the defaults on assignment as they do on loading.
    QTest::newRow("unknown face") << Settings::kFaceKey << QJsonValue(QStringLiteral("wingdings")) << QJsonValue(QStringLiteral("system"));
    QTest::newRow("face") << Settings::kFaceKey << QJsonValue(QStringLiteral("menlo")) << QJsonValue(QStringLiteral("menlo"));
    QTest::newRow("family untrimmed") << Settings::kCustomFamilyKey << QJsonValue(QStringLiteral("  Fira  ")) << QJsonValue(QStringLiteral("  Fira  "));
}

void TestTypography::assignmentsStayInRange()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, assigned);
    QFETCH(QJsonValue, kept);
    Settings s(m_defaults.get());
    // Connected after construction, so a signal sent while loading would not be counted.
    QSignalSpy spy(&s, &Settings::changed);
    QJsonValue got;
    if (key == Settings::kFaceKey) {
        s.setFaceRaw(assigned.toString());
        got = s.faceRaw();
    } else if (key == Settings::kSizeKey) {
        // The fallback keeps a value that is not a number as NaN on its way to setSize. The usual
        // fallback of 0 would turn that row into a test of the lower limit and give 12.
        s.setSize(assigned.toDouble(std::nan("")));
        got = s.size();
    } else if (key == Settings::kWeightKey) {
        s.setWeightRaw(assigned.toString());
        got = s.weightRaw();
    } else {
        s.setCustomFamily(assigned.toString());
        got = s.customFamily();
    }
    QCOMPARE(got, kept);
    // Unlike loading, assigning writes the corrected value to the store. This holds even when the
    // correction ends on the value already in use, as with an unknown weight on a fresh store.
    QCOMPARE(m_defaults->value(key), kept);
    // The test asks for at least one signal and leaves open how many a correction may send.
    QVERIFY(spy.count() >= 1);
}

void TestTypography::resetWritesAllFour()
{
    Settings s(m_defaults.get());
    // This sets both the face and the custom family. Together with the two lines after it, all
    // four settings are moved away from their defaults, so the reset has something to undo in
    // each.
    s.selectInstalledFamily(QStringLiteral("Some Family"));
    s.setSize(20);
    s.setWeightRaw(QStringLiteral("bold"));
    s.resetToDefault();
    QCOMPARE(s.faceRaw(), QStringLiteral("system"));
    QCOMPARE(s.customFamily(), QString());
    QCOMPARE(s.size(), 15.0);
    QCOMPARE(s.weightRaw(), QStringLiteral("regular")); // not the "light" of a fresh start
    QCOMPARE(m_defaults->string(Settings::kFaceKey), QStringLiteral("system"));
    QCOMPARE(m_defaults->string(Settings::kCustomFamilyKey), QString());
    QCOMPARE(m_defaults->number(Settings::kSizeKey), 15.0);
    QCOMPARE(m_defaults->string(Settings::kWeightKey), QStringLiteral("regular"));
}

void TestTypography::selectInstalledFamily_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("customFamily");
    // A curated face's installed family selects that face.
    QTest::newRow("curated family") << "DejaVu Sans Mono" << "menlo" << "Kept";
    QTest::newRow("curated family, another") << "Noto Serif" << "newYork" << "Kept";
    QTest::newRow("SF Pro") << "SF Pro" << "system" << "Kept";
    QTest::newRow("System") << "System" << "system" << "Kept";
    QTest::newRow("system UI font") << ".AppleSystemUIFont" << "system" << "Kept";
    // Curated families are matched with letter case. In lower case the same name counts as an
    // ordinary family and is stored as custom.
    QTest::newRow("curated family in lower case") << "dejavu sans mono" << "custom" << "dejavu sans mono";
    QTest::newRow("curated name with nothing installed") << "Times New Roman" << "custom" << "Times New Roman";
    QTest::newRow("other family") << "DejaVu Serif" << "custom" << "DejaVu Serif";
}

void TestTypography::selectInstalledFamily()
{
    QFETCH(QString, family);
    QFETCH(QString, face);
    QFETCH(QString, customFamily);
    Settings s(m_defaults.get());
    // Set beforehand so that the test can tell a custom family left alone from one that was
    // cleared or replaced.
    s.setCustomFamily(QStringLiteral("Kept"));
    s.selectInstalledFamily(family);
    QCOMPARE(s.faceRaw(), face);
    QCOMPARE(s.customFamily(), customFamily);
    QCOMPARE(m_defaults->string(Settings::kFaceKey), face);
    QCOMPARE(m_defaults->string(Settings::kCustomFamilyKey), customFamily);
}

void TestTypography::selectCurated()
{
    Settings s(m_defaults.get());
    s.setCustomFamily(QStringLiteral("Fira"));
    s.selectCurated(Settings::FaceOption::georgia);
    QCOMPARE(s.faceRaw(), QStringLiteral("georgia"));
    s.selectCurated(Settings::FaceOption::custom); // does nothing
    QCOMPARE(s.faceRaw(), QStringLiteral("georgia"));
    // Moving to a curated face keeps the custom family, so it is still there when the custom face
    // is chosen again.
    QCOMPARE(s.customFamily(), QStringLiteral("Fira"));
}

void TestTypography::displayNameAndCustomFallback()
{
    Settings s(m_defaults.get());
    s.setFaceRaw(QStringLiteral("custom"));
    QCOMPARE(s.displayFaceName(), QStringLiteral("Custom\u2026"));
    // Without a family the stage text takes the interface face.
    const QString system = Typefaces::family(Typefaces::Role::ui);
    QCOMPARE(s.nsFont().family(), system);
    s.setCustomFamily(QStringLiteral("   "));
    // The displayed name shows the family as stored, spaces included, while the font treats a name
    // of only spaces as none and falls back to the interface face.
    QCOMPARE(s.displayFaceName(), QStringLiteral("   "));
    QCOMPARE(s.nsFont().family(), system);
    s.setCustomFamily(QStringLiteral("DejaVu Serif"));
    QCOMPARE(s.displayFaceName(), QStringLiteral("DejaVu Serif"));
    s.selectCurated(Settings::FaceOption::palatino);
    QCOMPARE(s.displayFaceName(), QStringLiteral("Palatino"));
}

void TestTypography::faceAndWeightTables()
{
    QCOMPARE(Settings::allFaces().size(), 11);
    QVERIFY(!Settings::curated().contains(Settings::FaceOption::custom));
    // Listed in the order of allFaces(), since the loop pairs the two by index. Each name is
    // checked in both directions, so a raw value written to the store reads back as the same face.
    const QStringList raws = {"system", "newYork", "helveticaNeue", "avenirNext", "futura", "georgia",
                              "palatino", "times", "menlo", "sfMono", "custom"};
    for (int i = 0; i < 11; ++i) {
        const auto face = Settings::allFaces().at(i);
        QCOMPARE(Settings::raw(face), raws.at(i));
        QCOMPARE(Settings::faceFromRaw(raws.at(i)), face);
    }
    // Faces are named after the family that draws them here; the face's own
    // name stays only where nothing installed draws it.
    QCOMPARE(Settings::label(Settings::FaceOption::custom), QStringLiteral("Custom\u2026"));
    QCOMPARE(Settings::familyName(Settings::FaceOption::newYork), Typefaces::family(Typefaces::Role::serif));
    QCOMPARE(Settings::familyName(Settings::FaceOption::sfMono), Typefaces::family(Typefaces::Role::mono));
    QCOMPARE(Settings::label(Settings::FaceOption::sfMono), Typefaces::family(Typefaces::Role::mono));
    // The system face reports no family of its own, although it is still offered.
    QVERIFY(Settings::familyName(Settings::FaceOption::system).isEmpty());
    // Applies only where neither family that could draw this face is installed. The face then
    // keeps its own name as a label but is left out of the curated list.
    if (!Typefaces::isInstalled(QStringLiteral("Futura")) && !Typefaces::isInstalled(QStringLiteral("URW Gothic"))) {
        QVERIFY(Settings::familyName(Settings::FaceOption::futura).isEmpty());
        QCOMPARE(Settings::label(Settings::FaceOption::futura), QStringLiteral("Futura"));
        QVERIFY(!Settings::curated().contains(Settings::FaceOption::futura));
    }

    QCOMPARE(Settings::allWeights().size(), 7);
    // The name ultraLight carries -0.8, the trait that QFont::Thin has in the table below, and not
    // the -0.6 of ExtraLight. Unknown names get -0.4, which is the trait of light.
    QCOMPARE(Settings::descriptorWeightTrait(QStringLiteral("ultraLight")), -0.8);
    QCOMPARE(Settings::descriptorWeightTrait(QStringLiteral("medium")), 0.23);
    QCOMPARE(Settings::descriptorWeightTrait(QStringLiteral("nonsense")), -0.4);
    QCOMPARE(Settings::platformWeight(QStringLiteral("nonsense")), QFont::Light);
    const QList<std::pair<QFont::Weight, double>> traits = {
        {QFont::Thin, -0.8}, {QFont::ExtraLight, -0.6}, {QFont::Light, -0.4}, {QFont::Normal, 0.0}, {QFont::Medium, 0.23},
        {QFont::DemiBold, 0.3}, {QFont::Bold, 0.4}, {QFont::ExtraBold, 0.56}, {QFont::Black, 0.62}};
    for (const auto &[weight, trait] : traits)
        QCOMPARE(Settings::weightTrait(weight), trait);
    // A weight between two named ones is not interpolated: 450 lies halfway between Normal and
    // Medium, yet gets the 0.0 of Normal and not 0.115.
    QCOMPARE(Settings::weightTrait(450), 0.0);
}

void TestTypography::lineSpacing_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("spacing");
    // The rows sit on either side of the steps. The spacing goes from 3 to 4 at 13, from 6 to 7 at
    // 16 and from 8 to 9 at 20, and the size at the step already takes the higher value. 22 is the
    // largest size that setSize keeps.
    QTest::newRow("12.9") << 12.9 << 3.0;
    QTest::newRow("13") << 13.0 << 4.0;
    QTest::newRow("15.5") << 15.5 << 6.0;
    QTest::newRow("16") << 16.0 << 7.0;
    QTest::newRow("19.9") << 19.9 << 8.0;
    QTest::newRow("20") << 20.0 << 9.0;
    QTest::newRow("22") << 22.0 << 9.0;
}

void TestTypography::lineSpacing()
{
    QFETCH(double, size);
    QFETCH(double, spacing);
    Settings s(m_defaults.get());
    s.setSize(size);
    QCOMPARE(s.lineSpacing(), spacing);
}

void TestTypography::headingAndEmphasisFonts()
{
    Settings s(m_defaults.get());
    // At the default size of 15 a first-level heading is 3 points larger, a second-level one 1
    // point larger, and a third-level one stands out by weight alone.
    QCOMPARE(s.headingFont(1).pointSizeF(), 18.0);
    QCOMPARE(s.headingFont(2).pointSizeF(), 16.0);
    QCOMPARE(s.headingFont(3).pointSizeF(), 15.0);
    QCOMPARE(s.headingFont(1).weight(), QFont::DemiBold);
    // Emphasis is heavier than the text around it: light goes to normal, regular to medium,
    // semibold to bold. Bold has nothing further to go to here and stays as it is.
    const QList<std::pair<QString, QFont::Weight>> emphasis = {
        {"semibold", QFont::Bold}, {"bold", QFont::Bold}, {"light", QFont::Normal}, {"regular", QFont::Medium}};
    for (const auto &[weight, expected] : emphasis) {
        s.setWeightRaw(weight);
        QCOMPARE(s.emphasisNSFont().weight(), expected);
        QCOMPARE(s.emphasisNSFont().pointSizeF(), 15.0);
    }
}

void TestTypography::fontsFromFamilies()
{
    // hasFamily asks the font database of the machine. Without this family the name check below
    // would see the interface face instead, so the test is skipped rather than failed.
    if (!QFontDatabase::hasFamily(QStringLiteral("DejaVu Serif")))
        QSKIP("needs the DejaVu fonts");
    Settings s(m_defaults.get());
    s.setWeightRaw(QStringLiteral("bold"));
    s.selectInstalledFamily(QStringLiteral(" DejaVu Serif "));
    QFont f = s.nsFont(); // the family is trimmed when the font is built
    QCOMPARE(f.family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(f.weight(), QFont::Bold);
    QCOMPARE(f.pointSizeF(), 15.0);
    // A weight outside the nine asks the family for regular…
    f = s.nsFont(20.0, QFont::Weight(450));
    QCOMPARE(f.weight(), QFont::Normal);
    QCOMPARE(f.pointSizeF(), 20.0);
    // …while the interface-face fallback keeps the weight given.
    s.selectInstalledFamily(QStringLiteral("Not An Installed Family"));
    f = s.nsFont(20.0, QFont::Weight(450));
    QCOMPARE(f.family(), Typefaces::family(Typefaces::Role::ui));
    QCOMPARE(int(f.weight()), 450);
    // The monospaced face uses the system's fixed-width font.
    s.selectCurated(Settings::FaceOption::sfMono);
    // QFontInfo describes the font that was really matched, while QFont would only repeat what was
    // asked for.
    QVERIFY(QFontInfo(s.nsFont()).fixedPitch());
}

void TestTypography::installedFamilies()
{
    const QStringList families = Settings::installedFamilies();
    QVERIFY(!families.isEmpty());
    QCollator collator;
    // The list is meant to be read by people, so it is sorted by the rules of the language without
    // regard to case. Comparing neighbours is enough to prove the order, and equal names are
    // allowed.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 0; i < families.size(); ++i) {
        // Names that begin with a dot mark private system families, which are not offered for
        // choice.
        QVERIFY(!families[i].startsWith(QLatin1Char('.')));
        if (i > 0)
            QVERIFY(collator.compare(families[i - 1], families[i]) <= 0);
    }
}

void TestTypography::weightsNamedAsFamiliesFoldIntoTheirFamily_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("weights of a listed family") << QStringList{"Inter", "Inter Medium", "Inter SemiBold", "Inter Extra Bold"}
                                                << QStringList{"Inter"};
    QTest::newRow("weight and slant, any case") << QStringList{"Inter", "inter semibold ITALIC"} << QStringList{"Inter"};
    // The remainder of the name decides: Display is not a style word, so Inter Display stays, and
    // Inter Display Medium folds into it rather than into Inter.
    QTest::newRow("a family of its own stays") << QStringList{"Inter", "Inter Display", "Inter Display Medium"}
                                               << QStringList{"Inter", "Inter Display"};
    // A styled name is dropped only when its plain family is in the list too. Without Lato itself,
    // dropping these two would leave no way to choose the family.
    QTest::newRow("no plain family listed") << QStringList{"Lato Black", "Lato Light"}
                                            << QStringList{"Lato Black", "Lato Light"};
    // Black is a listed family and a style word at once. Black Ops One still stays, because what
    // follows Black is not made up of style words, and the same goes for Mono after Noto Sans.
    QTest::newRow("a style word inside a name") << QStringList{"Black", "Black Ops One", "Noto Sans", "Noto Sans Mono"}
                                                << QStringList{"Black", "Black Ops One", "Noto Sans", "Noto Sans Mono"};
}

void TestTypography::weightsNamedAsFamiliesFoldIntoTheirFamily()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, kept);
    // Works on the list passed in and not on the installed fonts, so these rows give the same
    // result on each machine. The order of the names kept is checked too.
    QCOMPARE(Settings::withoutStyleNames(listed), kept);
}

QTEST_MAIN(TestTypography)
#include "tst_typography.moc"
