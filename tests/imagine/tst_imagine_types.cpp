/*
 * Pins the texts behind the image options and the identity of a gallery item. Aspect rows are
 * parsed from raw text, and the resulting case is then asked for its title, subtitle and wire
 * text; a second table holds strings that must fail to parse. The remaining tests compare literals
 * directly, building their values locally, so no test leans on another or on the order they run
 * in.
 */
#include "imagine/ImagineTypes.h"

#include <QTest>

// The option enumerations' three texts per case, and what makes two gallery
// items the same.
class TestImagineTypes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aspects_data();
    void aspects();
    void rawValuesAreExact_data();
    void rawValuesAreExact();
    void modelsAndSizes();
    void resultEquality();
};

void TestImagineTypes::aspects_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("wire");
    QTest::newRow("auto sends its own wire text") << "auto" << "Auto" << "Model picks" << "auto";
    QTest::newRow("square") << "square" << "1:1" << "Square" << "1:1";
    QTest::newRow("landscape") << "landscape" << "16:9" << "Wide" << "16:9";
    QTest::newRow("phone tall keeps its decimal") << "phoneTall" << "9:19.5" << "iPhone tall" << "9:19.5";
    QTest::newRow("android tall, the last") << "androidTall" << "9:20" << "Android tall" << "9:20";
}

void TestImagineTypes::aspects()
{
    QFETCH(QString, raw);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, wire);
    const auto aspect = fromRaw<ImagineAspect>(raw);
    // QVERIFY leaves the test on failure, so the dereferences below never reach an empty optional.
    QVERIFY(aspect);
    QCOMPARE(toRaw(*aspect), raw);
    // The leading :: is needed: the fetched local named title hides the free function of the same
    // name, and likewise for subtitle.
    QCOMPARE(::title(*aspect), title);
    QCOMPARE(::subtitle(*aspect), subtitle);
    QCOMPARE(apiValue(*aspect), wire);
}

void TestImagineTypes::rawValuesAreExact_data()
{
    QTest::addColumn<QString>("raw");
    // This is both the title and the wire text of square, yet only "square" parses, so neither
    // text can stand in for the stored one.
    QTest::newRow("a title is not a raw value") << "1:1";
    QTest::newRow("letter case counts") << "Landscape";
    QTest::newRow("surrounding space counts") << " square";
    QTest::newRow("empty") << "";
}

void TestImagineTypes::rawValuesAreExact()
{
    QFETCH(QString, raw);
    QVERIFY(!fromRaw<ImagineAspect>(raw));
}

void TestImagineTypes::modelsAndSizes()
{
    // Every option lists its cases in menu order, and every case reads back from its raw value.
    const auto aspects = allImagineAspects();
    QCOMPARE(aspects.front(), ImagineAspect::automatic);
    QCOMPARE(aspects.back(), ImagineAspect::androidTall);
    // If two listed cases shared a raw text, parsing could give back only one of them and the
    // other would fail here.
    for (ImagineAspect aspect : aspects)
        QCOMPARE(fromRaw<ImagineAspect>(toRaw(aspect)), std::optional<ImagineAspect>(aspect));

    QCOMPARE(modelId(ImagineQuality::imagine2), QStringLiteral("mirl-imagine-image-2.0"));
    QCOMPARE(modelId(ImagineQuality::imagine1), QStringLiteral("mirl-imagine-image"));
    QCOMPARE(modelId(ImagineQuality::quality), QStringLiteral("mirl-imagine-image-quality"));
    QCOMPARE(subtitle(ImagineQuality::imagine2), QStringLiteral("Default \u00b7 mirl-imagine-image-2.0"));
    QVERIFY(!fromRaw<ImagineQuality>(u"Imagine2"));
    QVERIFY(!fromRaw<ImagineMediaKind>(u"Still"));
    QCOMPARE(toRaw(ImagineRenderQuality::automatic), QStringLiteral("auto"));
    QCOMPARE(wireValue(ImagineRenderQuality::automatic), QStringLiteral("auto"));

    // Stored, sent and shown are three different texts.
    QCOMPARE(toRaw(ImagineResolution::twoK), QStringLiteral("twoK"));
    QCOMPARE(wireValue(ImagineResolution::twoK), QStringLiteral("2k"));
    QCOMPARE(label(ImagineResolution::twoK), QStringLiteral("2K"));
    QVERIFY(!fromRaw<ImagineResolution>(u"2k"));
}

void TestImagineTypes::resultEquality()
{
    ImagineResult a;
    a.id = QUuid::createUuid();
    a.prompt = QStringLiteral("a lighthouse");
    a.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    a.fileURL = QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4"));
    a.model = QStringLiteral("mirl-imagine-video-1.5");
    a.authSource = QStringLiteral("pellumbra");
    a.kind = ImagineMediaKind::video;
    a.posterFileName = QStringLiteral("A-poster.png");

    ImagineResult same = a;
    QCOMPARE(same, a);
    // Equal items must hash alike, or a hashed container could miss an item it already holds.
    QCOMPARE(qHash(same), qHash(a));

    ImagineResult noPoster = a;
    noPoster.posterFileName.reset();
    QVERIFY(!(noPoster == a));
    ImagineResult emptyPoster = a;
    // An optional holding a null QString is not the same as an optional holding nothing, so
    // equality has to compare the optional itself rather than a text with a fallback.
    emptyPoster.posterFileName = QString();
    QVERIFY(!(emptyPoster == noPoster));
    ImagineResult still = a;
    still.kind = ImagineMediaKind::still;
    QVERIFY(!(still == a));

    // QUuid's own text is lower case and in braces; the expected form has capitals and no braces.
    QCOMPARE(imagineIdText(QUuid(QStringLiteral("{0a1b2c3d-0000-4000-8000-00000000abcd}"))),
             QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD"));
}

QTEST_GUILESS_MAIN(TestImagineTypes)
#include "tst_imagine_types.moc"
