// The stage's pure tables: luminance of stills and colours, the floor under
// the stage's text, and the credits of the built-in photographs.
#include "stage/StageLuminance.h"
#include "stage/StagePhotoCredit.h"

#include <QPainter>
#include <QTest>

namespace {
// Pass an ARGB32 format for any case that needs transparency: the default RGB32 keeps no alpha, so
// a transparent fill there would come out as opaque black.
QImage filled(QSize size, const QColor &colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}
} // namespace

// Qt Test runs each slot that has a matching _data slot once per row, and QFETCH finds values by
// column name and type, so both must agree with addColumn. creditCoding has no table and runs
// once.
class StageTables : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sampledLuminance_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<double>("expected");

        QTest::newRow("white") << filled({64, 48}, Qt::white) << 1.0;
        QTest::newRow("black") << filled({64, 48}, Qt::black) << 0.0;
        // Channels are linearised before averaging: 128 / 255 is about 0.502, and the sRGB curve
        // turns that into about 0.216.
        QTest::newRow("grey 128") << filled({64, 48}, QColor(128, 128, 128)) << 0.2158605;
        // This and the next two rows have nothing usable to measure and expect the fallback of
        // 0.45, not black or white.
        QTest::newRow("null") << QImage() << 0.45;
        QTest::newRow("one point wide") << filled({1, 500}, Qt::white) << 0.45;
        QTest::newRow("fully transparent") << filled({64, 64}, Qt::transparent, QImage::Format_ARGB32) << 0.45;

        // 4000 × 1000 scales to 128 × 32 and is centred: only the middle
        // quarter (white) is measured, the black outer bands are cut off.
        QImage wide = filled({4000, 1000}, Qt::black);
        {
            QPainter p(&wide);
            // The band is slightly wider than the measured quarter: it scales to about columns 45
            // to 83, while the crop takes 48 to 80, so blending at its edges stays outside the
            // measurement.
            p.fillRect(QRect(1400, 0, 1200, 1000), Qt::white);
        }
        QTest::newRow("aspect fill keeps the middle") << wide << 1.0;

        // Opaque white on the left half only: measured on that half.
        QImage half = filled({64, 64}, Qt::transparent, QImage::Format_ARGB32);
        {
            QPainter p(&half);
            p.fillRect(QRect(0, 0, 32, 64), Qt::white);
        }
        // Counting the clear half as black would give 0.5, so 1.0 shows that transparent pixels
        // are left out of the mean.
        QTest::newRow("opaque left half") << half << 1.0;
    }
    void sampledLuminance()
    {
        QFETCH(QImage, image);
        QFETCH(double, expected);
        QVERIFY2(qAbs(StageLuminance::sample(image) - expected) < 0.002,
                 qPrintable(QString::number(StageLuminance::sample(image))));
    }

    void hexLuminance_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("white with #") << "#FFFFFF" << 1.0;
        QTest::newRow("white without #") << "ffffff" << 1.0;
        QTest::newRow("spaces and line break") << "  #ffFFff\n" << 1.0;
        // Shorthand is not expanded: "#FFF" gives the same 0.1 as empty text, not the 1.0 of
        // white.
        QTest::newRow("three digits") << "#FFF" << 0.1;
        QTest::newRow("empty") << "" << 0.1;
        // 0x1A linearises to about 0.0103 and 0x22 to about 0.0160; weighted by channel that is
        // about 0.0107, inside the 0.001 tolerance.
        QTest::newRow("dark slate") << "#1A1A22" << 0.0106;
        QTest::newRow("black") << "#000000" << 0.0;
    }
    void hexLuminance()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QVERIFY2(qAbs(StageLuminance::ofHex(text) - expected) < 0.001, qPrintable(QString::number(StageLuminance::ofHex(text))));
    }

    void floorLuminance_data()
    {
        QTest::addColumn<double>("skin");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("video");
        QTest::addColumn<double>("image");
        QTest::addColumn<double>("veil");
        QTest::addColumn<double>("expected");
        QTest::newRow("hidden: skin alone") << 0.2 << false << false << 1.0 << 0.0 << 0.2;
        QTest::newRow("full veil: skin") << 0.2 << true << false << 1.0 << 1.0 << 0.2;
        QTest::newRow("no veil: still") << 0.2 << true << false << 0.8 << 0.0 << 0.8;
        // Same inputs as the row above except for the video flag, which alone lowers the result
        // from 0.8 to 0.32.
        QTest::newRow("no veil: video") << 0.2 << true << true << 0.8 << 0.0 << 0.32;
        // The veil mixes linearly from picture to skin: 0.35 × 0.0 + 0.65 × 1.0 = 0.65.
        QTest::newRow("white still, black skin") << 0.0 << true << false << 1.0 << 0.35 << 0.65;
        // Unclamped, the mix would be 1.7 × 0.2 − 0.7 × 1.0 = −0.36, a negative luminance.
        QTest::newRow("veil above 1 clamps") << 0.2 << true << false << 1.0 << 1.7 << 0.2;
    }
    void floorLuminance()
    {
        QFETCH(double, skin);
        QFETCH(bool, enabled);
        QFETCH(bool, video);
        QFETCH(double, image);
        QFETCH(double, veil);
        QFETCH(double, expected);
        QCOMPARE_LE(qAbs(StageLuminance::floor(skin, enabled, video, image, veil) - expected), 1e-9);
    }

    void catalogue_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("title");   // empty: no credit
        // An absent series needs its own marker because an empty string is a valid, present
        // series.
        QTest::addColumn<QString>("series");  // "-": absent
        QTest::addColumn<QString>("detail");

        const QString artist = QString::fromUtf16(StagePhotoCatalog::kArtist);
        const QString dot = QStringLiteral(" \u00B7 ");
        QTest::newRow("default photograph") << "https://stage.pellumbra.app/images/sliders/magic-of-puerto/01.webp"
                                            << "Storm Over Cozumel" << "Magic of Puerto"
                                            << "Storm Over Cozumel" + dot + "Magic of Puerto" + dot + artist;
        // Matching ignores case and does not depend on the host or the file extension.
        QTest::newRow("capitals") << "https://x.example/MAGIC-OF-PUERTO/01.JPG" << "Storm Over Cozumel"
                                  << "Magic of Puerto" << "Storm Over Cozumel" + dot + "Magic of Puerto" + dot + artist;
        // Without a title of its own, a picture takes the series name, which therefore appears
        // twice in the detail line.
        QTest::newRow("series picture 02") << "https://x.example/magic-of-puerto/02.webp" << "Magic of Puerto"
                                           << "Magic of Puerto" << "Magic of Puerto" + dot + "Magic of Puerto" + dot + artist;
        QTest::newRow("picture 04") << "/photos/light-of-puerto-morelos/04.jpg" << "Light of Puerto Morelos 04"
                                    << "Light of Puerto Morelos"
                                    << "Light of Puerto Morelos 04" + dot + "Light of Puerto Morelos" + dot + artist;
        // Both series occur in this address, and the magic-of-puerto entry wins although it comes
        // later in the text: table order decides, not position.
        QTest::newRow("row 1 before row 2") << "a/light-of-puerto-morelos/04/magic-of-puerto/01" << "Storm Over Cozumel"
                                            << "Magic of Puerto" << "Storm Over Cozumel" + dot + "Magic of Puerto" + dot + artist;
        // An address on the site that matches no series still gets a credit, with a generic title
        // and no series part.
        QTest::newRow("other page of the site") << "https://stage.pellumbra.app/about" << "Photograph" << "-"
                                                << "Photograph" + dot + artist;
        QTest::newRow("random photo") << "https://picsum.photos/seed/7/1920/1080" << "" << "-" << "";
        QTest::newRow("local file") << "/home/u/Pictures/beach.jpg" << "" << "-" << "";
        QTest::newRow("empty") << "" << "" << "-" << "";
    }
    void catalogue()
    {
        QFETCH(QString, address);
        QFETCH(QString, title);
        QFETCH(QString, series);
        QFETCH(QString, detail);
        const auto credit = StagePhotoCatalog::credit(address);
        if (title.isEmpty()) {
            QVERIFY(!credit);
            return;
        }
        // QVERIFY returns from the slot on failure, so the dereferences below are reached only
        // with a credit present.
        QVERIFY(credit);
        QCOMPARE(credit->title, title);
        QCOMPARE(credit->series, series == u"-" ? std::nullopt : std::optional<QString>(series));
        QCOMPARE(credit->detailLine(), detail);
        // The link points to the photographer's site even when the address was a relative path or
        // on another host.
        QVERIFY(credit->url && credit->url->startsWith(QString::fromUtf16(StagePhotoCatalog::kSiteURL)));
        QVERIFY(!StagePhotoCatalog::credit(std::nullopt));
    }

    void creditCoding()
    {
        // Only the present fields are written, and they read back equal.
        const StagePhotoCredit plain{QStringLiteral("T"), QStringLiteral("A"), std::nullopt, std::nullopt};
        QCOMPARE(plain.toJson(), QJsonObject({{"title", "T"}, {"artist", "A"}}));
        QCOMPARE(StagePhotoCredit::fromJson(plain.toJson()), plain);

        // An empty series is present: two-part line, and unequal to an absent one.
        const StagePhotoCredit emptySeries{QStringLiteral("T"), QStringLiteral("A"), QString(), std::nullopt};
        // The empty series is skipped in the line, so no doubled separator appears.
        QCOMPARE(emptySeries.detailLine(), QStringLiteral("T \u00B7 A"));
        QVERIFY(emptySeries != plain);

        // A JSON null counts as an absent field, whereas a wrong type, as in the url case below,
        // rejects the whole object even for an optional field.
        QCOMPARE(StagePhotoCredit::fromJson({{"title", "T"}, {"artist", "A"}, {"series", QJsonValue()}}), plain);
        // Title and artist are both required; one alone yields no credit.
        QVERIFY(!StagePhotoCredit::fromJson({{"title", "T"}}));
        QVERIFY(!StagePhotoCredit::fromJson({{"title", "T"}, {"artist", 3}}));
        QVERIFY(!StagePhotoCredit::fromJson({{"title", "T"}, {"artist", "A"}, {"url", 5}}));
    }
};

// A core application is enough, since painting rectangles into a QImage needs no window system.
// The moc include must follow the class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(StageTables)
#include "tst_stage_tables.moc"
