/*
 * Checks the look and link rules of the theme layer against fixed numbers and small rendered
 * images. Tests either read computed values such as opacities and colours, or paint into an
 * off-screen QImage and probe single pixels. The skin store is shared state: it is reset once for
 * the run and the default skin is applied again before each test, which tests that switch skin
 * rely on. The image search tests run against a made-up bundle folder and name table instead of
 * real resources. Table-driven tests take their rows from the _data slot of the same name.
 */
#include "chat/MessageChrome.h"
#include "support/TempHome.h"
#include "kit/BrandMarkViews.h"
#include "theme/BrandMarks.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/OutsideLinks.h"
#include "theme/SkinStore.h"
#include "theme/Symbols.h"
#include "theme/TrayActionChrome.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

using MirlTheme::FrostRole;

namespace {

// The default tolerance just covers an opacity rounded to 8 bits: one step is 1/255 = 0.0039, so
// rounding moves a value by at most 0.00196. Callers pass a tighter tolerance where the expected
// opacities are small themselves.
bool near(double a, double b, double tolerance = 0.002)
{
    return std::abs(a - b) <= tolerance;
}

// One flat colour per image means that a single pixel tells which of several candidate images a
// search or a painter picked.
QImage solid(const QColor &color, QSize size = QSize(8, 8))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// On the default transparent background, alpha left in the result comes from what draw painted.
// The mark tests use this to find shadows by reading qAlpha outside the mark.
QImage render(QSize size, const std::function<void(QPainter &)> &draw, const QColor &background = Qt::transparent)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter p(&image);
    draw(p);
    return image;
}

// Pixels of `image` inside `area` (all of it when empty) that are more than half opaque.
int inkedPixels(const QImage &image, QRect area = QRect())
{
    // A default-made QRect is null and stands for the whole image. A rectangle that is empty but
    // not null, such as 0 by 5, is kept and counts nothing. The area is not clipped, so it must
    // lie inside the image.
    if (area.isNull())
        area = image.rect();
    int inked = 0;
    // QRect::bottom() and right() are the last row and column inside the rectangle, not one past
    // them, hence the <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return inked;
}

// A bundle folder and named images made up for one search.
struct FakeSources
{
    // The folder is deleted together with this object, so a search has to run while the
    // FakeSources is alive.
    QTemporaryDir bundle;
    QHash<QString, QImage> named;

    BrandImageSources sources() const
    {
        // The lambda holds a pointer to this object and looks the name up when it is called. A
        // name that was not inserted yields a null QImage, which is how the search sees that there
        // is no such image.
        return {bundle.path(), [this](const QString &name) { return named.value(name); }};
    }
    void bundleFile(const QString &fileName, const QImage &image, const char *format = "PNG") const
    {
        // QVERIFY returns from this helper alone: a failed save marks the test as failed, but the
        // calling test goes on to its next line. The format is given apart from the file name
        // because the ICNS case needs its own encoder.
        QVERIFY(image.save(QDir(bundle.path()).filePath(fileName), format));
    }
};

// Every symbol name the interface's design uses.
const QStringList kDesignSymbols = {
    "archivebox", "arrow.branch", "arrow.clockwise", "arrow.down", "arrow.down.circle", "arrow.up",
    "arrow.up.right", "arrow.uturn.backward", "arrow.uturn.forward", "aspectratio", "backward.fill", "bolt.fill",
    "books.vertical", "chart.bar.xaxis", "checkmark", "checkmark.circle.fill", "chevron.down", "chevron.right",
    "circlebadge", "cpu", "dial.low", "dial.medium", "dice.fill", "doc", "doc.on.doc", "doc.questionmark",
    "doc.text", "exclamationmark.triangle.fill", "eye", "eye.fill", "eye.slash", "eye.slash.fill", "film",
    "film.fill", "flame.fill", "folder", "folder.badge.gearshape", "folder.badge.person.crop", "folder.badge.plus",
    "folder.fill", "gearshape", "gearshape.2", "hammer.fill", "hand.raised", "hand.raised.fill", "heart.fill",
    "info.circle", "info.circle.fill", "key.fill", "list.bullet.rectangle", "magnifyingglass", "mic.fill",
    "paintpalette", "paintpalette.fill", "paperclip", "pause.fill", "pencil", "person.2", "person.badge.key",
    "person.badge.key.fill", "photo", "photo.badge.plus", "photo.on.rectangle", "photo.on.rectangle.angled",
    "photo.stack", "photo.stack.fill", "pin", "pin.fill", "pin.slash", "play.fill", "plus", "plus.square.on.square",
    "rectangle.and.hand.point.up.left.fill", "rectangle.compress.vertical", "rectangle.dashed", "rectangle.split.2x1",
    "shield.lefthalf.filled", "sidebar.leading", "sidebar.left", "sidebar.right", "signature", "sparkles",
    "sparkles.rectangle.stack", "speaker.fill", "speaker.wave.2", "speaker.wave.2.fill", "speaker.wave.3.fill",
    "square.and.arrow.down", "square.and.arrow.up", "square.grid.2x2", "square.resize", "stop.fill", "terminal",
    "text.cursor", "textformat.size", "trash", "tray.and.arrow.up", "video.fill", "waveform",
    "wrench.and.screwdriver", "wrench.and.screwdriver.fill", "xmark", "xmark.circle.fill",
};

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. initTestCase, init and cleanupTestCase are recognised by name and are not tests. A slot
// ending in _data must match its test's name exactly, or the test runs without rows.
class TestTheme : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void themeReadsAppliedSkin();
    void frostRoles_data();
    void frostRoles();
    void frostShapeLayers();
    void frostPaintsBlurInsideShapeOnly();
    void sidebarGlassNumbers();
    void trayChrome_data();
    void trayChrome();
    void bubbleLayers();
    void bubbleTintIsItsLayers();
    void bubbleTintHasNoSeams();
    void bubbleVisibilityRule();
    void symbolsCoverDesign();
    void symbolsAreTinted();
    void appIconSearchOrder();
    void markSearchOrder();
    void marksFallBack();
    void marksAsWidgets();
    void tipJarLinks_data();
    void tipJarLinks();
    void outsideLinksAreWebOnly();

private:
    // Held for the whole run rather than per test, since the shared skin store outlives a single
    // test as well.
    std::unique_ptr<TempHome> m_home;
};

void TestTheme::initTestCase()
{
    // The temporary home has to stand before the shared store is reset, so that whatever store is
    // used from here on starts with that home in place.
    m_home = std::make_unique<TempHome>();
    SkinStore::resetShared();
}

void TestTheme::init()
{
    // Qt Test calls init before each data row too, not just once per test function. frostRoles
    // ends each row on another skin; without this line its second row would measure a wash near
    // 0.008 where 0.14 is expected.
    SkinStore::shared().apply(QStringLiteral("default"), false);
}

void TestTheme::cleanupTestCase()
{
    // The reverse of the set-up order: the store is reset while the temporary home still exists,
    // and the home goes last.
    SkinStore::resetShared();
    m_home.reset();
}

void TestTheme::themeReadsAppliedSkin()
{
    QCOMPARE(MirlTheme::accent(), colorFromSkinHex(QStringLiteral("#8AA4B8")));
    // The last two hex digits are the alpha, so 33 means 51 / 255 = 0.2. Only the opacity is
    // compared here.
    QCOMPARE(MirlTheme::accentSoft().alphaF(), colorFromSkinHex(QStringLiteral("#8AA4B833")).alphaF());
    SkinStore::shared().apply(QStringLiteral("basalt"), true);
    QCOMPARE(MirlTheme::accent(), colorFromSkinHex(QStringLiteral("#E8743B")));
    // The gradient runs from the top left corner to the bottom right one of the rectangle given: x
    // from 10 to 10 + 100 = 110, y from 20 to 20 + 50 = 70. A rectangle away from the origin shows
    // that its position counts, not just its size.
    const QLinearGradient g = MirlTheme::accentGradient(QRectF(10, 20, 100, 50));
    QCOMPARE(g.start(), QPointF(10, 20));
    QCOMPARE(g.finalStop(), QPointF(110, 70));
    QCOMPARE(g.stops().first().second, colorFromSkinHex(QStringLiteral("#F0935F")));
    QCOMPARE(g.stops().last().second, colorFromSkinHex(QStringLiteral("#B8522A")));
}

void TestTheme::frostRoles_data()
{
    // The two material columns are plain ints and the test casts the enums to match. Only the
    // field role has a layer opacity below 1.
    QTest::addColumn<FrostRole>("role");
    QTest::addColumn<double>("wash");
    QTest::addColumn<int>("platformMaterial");
    QTest::addColumn<int>("material");
    QTest::addColumn<double>("layer");
    using FM = MirlTheme::FrameworkMaterial;
    QTest::newRow("sidebar") << FrostRole::sidebar << 0.14 << 7 << int(FM::regular) << 1.0;
    QTest::newRow("panel") << FrostRole::panel << 0.14 << 10 << int(FM::regular) << 1.0;
    QTest::newRow("field") << FrostRole::field << 0.22 << 6 << int(FM::thin) << 0.85;
    QTest::newRow("chip") << FrostRole::chip << 0.12 << 5 << int(FM::ultraThin) << 1.0;
    QTest::newRow("card") << FrostRole::card << 0.18 << 13 << int(FM::regular) << 1.0;
}

void TestTheme::frostRoles()
{
    QFETCH(FrostRole, role);
    QFETCH(double, wash);
    QFETCH(int, platformMaterial);
    QFETCH(int, material);
    QFETCH(double, layer);
    QCOMPARE(int(MirlTheme::platformMaterial(role)), platformMaterial);
    QCOMPARE(int(MirlTheme::frameworkMaterial(role)), material);
    QCOMPARE(MirlTheme::layerOpacity(role), layer);
    const QColor w = MirlTheme::wash(role);
    // QColor::rgb() leaves the alpha out, so this checks the hue of the wash and the next line its
    // strength.
    QCOMPARE(w.rgb(), MirlTheme::elevated().rgb());
    QVERIFY(near(w.alphaF(), wash));
    // The factor multiplies the opacity the colour already has.
    SkinStore::shared().apply(QStringLiteral("builder-noir"), false);
    // Here the elevated colour has an alpha of 0x0F, 15 / 255 = 0.059, so the sidebar wash is 0.14
    // * 0.059 = 0.0082. The default tolerance of 0.002 would be a quarter of that, hence 0.001.
    QVERIFY(near(MirlTheme::wash(role).alphaF(), wash * 0x0F / 255.0, 0.001));
}

void TestTheme::frostShapeLayers()
{
    // The field role shows which layers follow its layer opacity of 0.85. Blur and material take
    // it as it is, and the accent becomes 0.04 * 0.85 = 0.034. The wash keeps 0.22; scaled it
    // would be 0.187 and fail the check.
    const auto field = FrostShapeBackground{FrostRole::field, FrostShape::capsule(), true, false}.layers();
    QCOMPARE(field.blurOpacity, 0.85);
    QCOMPARE(field.materialOpacity, 0.85);
    QVERIFY(near(field.wash.alphaF(), 0.22)); // the wash is not scaled by the layer opacity
    QVERIFY(near(field.accent.alphaF(), 0.034));
    QVERIFY(field.edge && near(field.edge->alphaF(), 0.14));

    const auto chip = FrostShapeBackground{FrostRole::chip, FrostShape::capsule(), false, true}.layers();
    QCOMPARE(chip.blurOpacity, 1.0);
    QVERIFY(near(chip.accent.alphaF(), 0.04));
    QVERIFY(!chip.edge); // no edge without stroke, whatever strokeStrong says
    // With the stroke on, the strong flag raises the edge from the 0.14 seen for the field to
    // 0.20, still in white.
    const auto strong = FrostShapeBackground{FrostRole::card, FrostShape::circle(), true, true}.layers();
    QVERIFY(strong.edge && near(strong.edge->alphaF(), 0.20));
    QCOMPARE(strong.edge->rgb(), QColor(Qt::white).rgb());

    // A panel background weakens the wash of its role: 0.14 * 0.65 = 0.091. Its accent stays at
    // the unscaled 0.04.
    const auto panel = FrostPanelBackground{FrostRole::panel}.layers();
    QVERIFY(near(panel.wash.alphaF(), 0.14 * 0.65));
    QVERIFY(near(panel.accent.alphaF(), 0.04));
}

void TestTheme::frostPaintsBlurInsideShapeOnly()
{
    // A backdrop of a red left half and a blue right half.
    QImage scene(200, 100, QImage::Format_ARGB32_Premultiplied);
    scene.fill(Qt::red);
    {
        // The inner scope ends this painter before the scene is handed to the backdrop and drawn
        // into other images.
        QPainter p(&scene);
        p.fillRect(100, 0, 100, 100, Qt::blue);
    }
    // The scene is both the backdrop and the first thing drawn below, at the same origin, so the
    // blurred pixels line up with the ones already painted.
    const FrostContext context{FrostBackdrop(scene), QPointF(0, 0)};
    const QImage out = render(scene.size(), [&](QPainter &p) {
        p.drawImage(0, 0, scene);
        // The shape covers x 60 to 140 and y 20 to 80, with the colour seam at x = 100 through its
        // middle. The probes at x = 10 and 190 lie beside it and the one at y = 5 above it.
        FrostShapeBackground{FrostRole::chip, FrostShape::roundedRect(8), false, false}.paint(p, QRectF(60, 20, 80, 60), context);
    });
    // Outside the shape nothing changes.
    QCOMPARE(out.pixelColor(10, 50), QColor(Qt::red));
    QCOMPARE(out.pixelColor(190, 50), QColor(Qt::blue));
    QCOMPARE(out.pixelColor(100, 5), QColor(Qt::blue));
    // Inside, at the seam, the two colours are blurred into each other.
    const QColor seamLeft = out.pixelColor(96, 50);
    const QColor seamRight = out.pixelColor(104, 50);
    QVERIFY(seamLeft.blue() > 20 && seamLeft.red() > 20);
    QVERIFY(seamRight.red() > 20 && seamRight.blue() > 20);
    // Darkened by the material tints, but still clearly the colour behind.
    const QColor inside = out.pixelColor(70, 50);
    QVERIFY(inside.red() > inside.blue() && inside.red() < 255);

    // With no backdrop only the tints are laid over what is already painted.
    const QImage tinted = render(scene.size(), [&](QPainter &p) {
        p.drawImage(0, 0, scene);
        // An empty context carries no backdrop. Both probes then lie over pure red under the same
        // tints and must have the same blue; any difference would mean that blue had leaked over
        // from the right half.
        FrostShapeBackground{FrostRole::chip, FrostShape::roundedRect(8), false, false}.paint(p, QRectF(60, 20, 80, 60), {});
    });
    QCOMPARE(tinted.pixelColor(96, 50).blue(), tinted.pixelColor(70, 50).blue()); // no blur across the seam
}

void TestTheme::sidebarGlassNumbers()
{
    // The three points fit half of the input, held between 0.08 and 0.35. An input of 0.35 gives
    // 0.175, 0 is raised to 0.08, and 1.0 would give 0.5 but is held at 0.35.
    QCOMPARE(SidebarGlassBackground::veilOpacity(0), 0.08);
    QCOMPARE(SidebarGlassBackground::veilOpacity(0.35), 0.175);
    QCOMPARE(SidebarGlassBackground::veilOpacity(1.0), 0.35);
    // At a width of 300 the frame is 2.6 times as wide, 780. At 200 the same factor would give
    // 520, yet 720 is expected, so a lower limit takes over for narrow sidebars.
    QCOMPARE(SidebarGlassBackground::imageFrame(QSizeF(300, 800)).width(), 780.0);
    QCOMPARE(SidebarGlassBackground::imageFrame(QSizeF(200, 800)).width(), 720.0);
    const QRectF frame = SidebarGlassBackground::imageFrame(QSizeF(300, 800));
    QCOMPARE(frame.height(), 920.0);
    // The sidebar's own centre is (150, 400), so the picture sits 24 to the left and 16 down. With
    // a height of 920 it runs from -44 to 876 and still covers the full 800.
    QCOMPARE(frame.center(), QPointF(126, 416));
    QCOMPARE(SidebarGlassBackground::imageOpacity(true), 0.55);
    QCOMPARE(SidebarGlassBackground::imageOpacity(false), 0.88);
    QCOMPARE(SidebarGlassBackground::plainFillOpacity(true), 0.55);
    QCOMPARE(SidebarGlassBackground::plainFillOpacity(false), 0.40);

    // Both conditions are needed: the flag with a null image shows nothing, and neither does an
    // image without the flag. The outer parentheses keep the commas between the braces from
    // splitting the macro's argument.
    QVERIFY(!(SidebarGlassBackground{true, QImage(), 0.35}.showsImage()));
    QVERIFY(!(SidebarGlassBackground{false, solid(Qt::red), 0.35}.showsImage()));
    // The stage picture shows through the sidebar; without it the sidebar is plain.
    const auto paintSidebar = [](const SidebarGlassBackground &glass) {
        return render(QSize(120, 200), [&](QPainter &p) { glass.paint(p, QRectF(0, 0, 120, 200)); });
    };
    const QImage withPicture = paintSidebar({true, solid(Qt::red, QSize(64, 64)), 0.35});
    const QImage plain = paintSidebar({false, solid(Qt::red, QSize(64, 64)), 0.35});
    // The margins are wide because veil and tints lie over the picture. Red must lead blue by more
    // than 40 with the picture, and the two must stay within 20 of each other without it.
    QVERIFY(withPicture.pixelColor(60, 150).red() > withPicture.pixelColor(60, 150).blue() + 40);
    QVERIFY(std::abs(plain.pixelColor(60, 150).red() - plain.pixelColor(60, 150).blue()) < 20);
}

void TestTheme::trayChrome_data()
{
    QTest::addColumn<QString>("accent");
    QTest::addColumn<QString>("elevated");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QString>("ink");
    // Fill and ink are expected as opaque six-digit colours even when the elevated colour is
    // translucent or both inputs are empty. The black and white rows hold the limits: black on
    // black still gets a readable grey ink, and white on white still gets a darker fill.
    QTest::newRow("steel") << "#8AA4B8" << "#151A22" << "#28303A" << "#8AA4B8";
    QTest::newRow("translucent white elevated") << "#FF8C2E" << "#FFFFFF0F" << "#6E5E51" << "#FFD4B2";
    QTest::newRow("empty") << "" << "" << "#1C1C21" << "#98989B";
    QTest::newRow("black") << "#000000" << "#000000" << "#000000" << "#8C8C8C";
    QTest::newRow("white") << "#FFFFFF" << "#FFFFFF" << "#6E6E6E" << "#FFFFFF";
}

void TestTheme::trayChrome()
{
    QFETCH(QString, accent);
    QFETCH(QString, elevated);
    QFETCH(QString, fill);
    QFETCH(QString, ink);
    const auto pair = TrayActionChrome::pair(accent, elevated);
    QCOMPARE(pair.fill, fill);
    QCOMPARE(pair.ink, ink);
    // The expected value is what results when reading stops at the G: the digits 12 count as
    // 0x000012, so red and green are 0 and blue is 18.
    QCOMPARE(TrayActionChrome::parse(QStringLiteral("12G456")), (ColorMath::Rgb{0, 0, 18 / 255.0}));
}

// The tint of a bubble, drawn in one fill, looks as its layers laid one over
// the other: the flat tints, then the gradient. Compared away from the edge,
// where only coverage differs.
void TestTheme::bubbleTintIsItsLayers()
{
    // The second bubble has a visibility of 0.6, so the single fill is compared with weakened
    // layers as well as with full ones.
    for (const BubbleChrome &bubble : {MessageChrome::assistantBubble(1), MessageChrome::userBubble(0.6)}) {
        const QRectF rect(4, 4, 200, 300);
        QImage drawn(212, 312, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(QColor(40, 60, 90));
        // Copied before either painter starts, so both images begin with the same background.
        // QImage shares its data until one side is written to, which keeps the two apart from then
        // on.
        QImage layered = drawn;
        {
            QPainter p(&drawn);
            bubble.paintTint(p, rect);
        }
        {
            QPainter p(&layered);
            p.setRenderHint(QPainter::Antialiasing);
            const QPainterPath outline = FrostShape::roundedRect(BubbleChrome::kCornerRadius).path(rect);
            // The order of these fills matters: each is blended over the result of the one before,
            // so swapping two of them gives other colours.
            p.fillPath(outline, bubble.flatLayers());
            p.fillPath(outline, bubble.firstTint);
            p.fillPath(outline, bubble.secondTint);
            QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
            gradient.setColorAt(0, bubble.gradientStart);
            gradient.setColorAt(1, bubble.gradientEnd);
            p.fillPath(outline, gradient);
        }
        // The samples stay at least 26 pixels inside the bubble, clear of its rounded corners and
        // antialiased edge. A step of 7 keeps the grid sparse but spread over the whole gradient.
        for (int y = 30; y < 280; y += 7) {
            for (int x = 30; x < 180; x += 7) {
                const QColor a = drawn.pixelColor(x, y), b = layered.pixelColor(x, y);
                // Two levels of difference are allowed because the layered image is rounded to 8
                // bits after each of its four fills, and the single fill is not.
                QVERIFY2(std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
                             && std::abs(a.blue() - b.blue()) <= 2,
                         qPrintable(QStringLiteral("(%1, %2): %3 against %4").arg(x).arg(y).arg(a.name(), b.name())));
            }
        }
    }
}

// A bubble's tint is laid in bands, shorter across its corners: no line is
// left out or filled twice where bands and zones meet, at any pixel ratio or
// fraction of a point the bubble starts on, and a tint laid for two exposed
// halves is the tint laid at once.
void TestTheme::bubbleTintHasNoSeams()
{
    const BubbleChrome bubble = MessageChrome::assistantBubble(1);
    for (const qreal ratio : {1.0, 2.0}) {
        // The tops are chosen for where they fall on the pixel grid: 4.0 on a line at both ratios,
        // 4.3 at 8.6 and 11.7 at 23.4 device pixels when the ratio is 2.
        for (const double top : {4.0, 4.3, 11.7}) {
            const QRectF rect(6, top, 240, 260);
            const auto paint = [&](const QList<QRectF> &exposed) {
                // The image has ratio times as many pixels each way, and setting its device pixel
                // ratio lets the painter go on working in points. Probing with pixelColor is in
                // pixels, which is why x and y are multiplied by the ratio further down.
                QImage image(QSize(260, 280) * ratio, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(QColor(40, 60, 90));
                QPainter p(&image);
                for (const QRectF &area : exposed)
                    bubble.paintTint(p, rect, area);
                return image;
            };
            const QImage whole = paint({rect});
            const QString where = QStringLiteral("ratio %1, top %2").arg(ratio).arg(top);
            // Down the middle, away from the edges, neighbouring lines differ
            // by the gradient's slope alone.
            const int x = int(rect.center().x() * ratio);
            // Starts and stops 3 points inside the bubble. A line left out would show the bare
            // background and one filled twice a stronger tint, and either would differ from its
            // neighbour by more than the one level allowed.
            for (int y = int((rect.top() + 3) * ratio); y < int((rect.bottom() - 3) * ratio); ++y) {
                const QColor a = whole.pixelColor(x, y), b = whole.pixelColor(x, y + 1);
                QVERIFY2(std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1
                             && std::abs(a.blue() - b.blue()) <= 1,
                         qPrintable(QStringLiteral("%1: line %2 is %3, line %4 is %5")
                                        .arg(where)
                                        .arg(y)
                                        .arg(a.name(), QString::number(y + 1), b.name())));
            }
            // Rounded to a whole point, so that the cut lies on a pixel line at both ratios: tops
            // of 4.0 and 4.3 give 25, and 11.7 gives 32. On a fraction, both halves would partly
            // cover the same line and blend it twice.
            const double cut = std::round(rect.top() + 20.5); // within the top corner
            // The two areas share the line at cut and together cover the whole 260 by 280 canvas.
            // The comparison allows no tolerance, so how the tint is split into bands must not
            // depend on the exposed area.
            const QImage halves = paint({QRectF(0, 0, 260, cut), QRectF(0, cut, 260, 280 - cut)});
            QVERIFY2(halves == whole, qPrintable(where));
        }
    }
}

void TestTheme::bubbleLayers()
{
    // Takes the expected opacities in the order of the got array: material, first tint, second
    // tint, gradient start, gradient end, border. The tolerance of 0.001 is tighter than 8-bit
    // rounding allows: 0.14 would become 36 / 255 = 0.1412, off by 0.0012.
    const auto check = [](const BubbleChrome &b, const QList<double> &expected) {
        const double got[] = {b.materialOpacity,      b.firstTint.alphaF(),   b.secondTint.alphaF(),
                              b.gradientStart.alphaF(), b.gradientEnd.alphaF(), b.border.alphaF()};
        for (int i = 0; i < 6; ++i)
            QVERIFY2(near(got[i], expected[i], 0.001), qPrintable(QStringLiteral("layer %1: %2").arg(i).arg(got[i])));
    };
    // Steel: opaque elevated colours and accent; accentSoft carries 0x33.
    const double soft = 0x33 / 255.0;
    check(MessageChrome::assistantBubble(1), {0.82, 0.48, 0.18, 0.14, 0.05, 0.1});
    // Where the user bubble uses the soft accent, the factor multiplies the alpha of 0.2 that the
    // colour already has. The second tint is 0.55 * 0.2 = 0.11 and the gradient end 0.18 * 0.2 =
    // 0.036.
    check(MessageChrome::userBubble(1), {0.82, 0.48, 0.55 * soft, 0.22, 0.18 * soft, 0.1});
    // Visibility scales all six layers alike, the border included: at 0.5 the material goes from
    // 0.82 to 0.41 and the gradient end from 0.05 to 0.025.
    check(MessageChrome::assistantBubble(0.5), {0.41, 0.24, 0.09, 0.07, 0.025, 0.05});
    const BubbleChrome assistant = MessageChrome::assistantBubble(1);
    QCOMPARE(assistant.firstTint.rgb(), MirlTheme::elevated().rgb());
    QCOMPARE(assistant.secondTint.rgb(), MirlTheme::accent().rgb());
    QCOMPARE(MessageChrome::userBubble(1).firstTint.rgb(), MirlTheme::elevated2().rgb());

    // A bubble built after a skin change takes the new colours.
    SkinStore::shared().apply(QStringLiteral("moss-hollow"), false);
    QCOMPARE(MessageChrome::assistantBubble(1).secondTint.rgb(), colorFromSkinHex(QStringLiteral("#7DC48F")).rgb());
    QCOMPARE(MessageChrome::userBubble(1).firstTint.rgb(), colorFromSkinHex(QStringLiteral("#18221B")).rgb());
}

void TestTheme::bubbleVisibilityRule()
{
    // The stage hidden, the bubble keeps the strength the user chose.
    QCOMPARE(MessageChrome::visibility(false, 0.8), 0.8);
    QCOMPARE(MessageChrome::visibility(true, 0.8), 0.8);
    // Strengths outside 0 to 1 are held at the nearer limit.
    QCOMPARE(MessageChrome::visibility(true, 1.7), 1.0);
    QCOMPARE(MessageChrome::visibility(true, -0.3), 0.0);
    // The limit itself does not count as visible: a strength of exactly 0.01 draws nothing, and
    // 0.011 does.
    QVERIFY(!MessageChrome::drawsBubble(0.01));
    QVERIFY(MessageChrome::drawsBubble(0.011));
    QVERIFY(MessageChrome::drawsBubble(MessageChrome::visibility(false, 1)));
    QVERIFY(!MessageChrome::drawsBubble(MessageChrome::visibility(false, 0)));
}

void TestTheme::symbolsCoverDesign()
{
    for (const QString &name : kDesignSymbols) {
        QVERIFY2(Symbols::contains(name), qPrintable(name));
        QVERIFY2(QFile::exists(Symbols::resourcePath(name)), qPrintable(name));
        const QImage image = Symbols::image(name, 24, Qt::white);
        QVERIFY2(!image.isNull(), qPrintable(name));
        // Eight pixels is a low bar on purpose: thin outlines at size 24 have to pass, while a
        // drawing that loads but comes out blank does not.
        QVERIFY2(inkedPixels(image) >= 8, qPrintable(name)); // the drawing actually renders
    }
    QVERIFY(!Symbols::contains(QStringLiteral("no.such.symbol")));
    // An unknown name gives a null image rather than a placeholder, so callers can tell it apart
    // from a drawn symbol.
    QVERIFY(Symbols::image(QStringLiteral("no.such.symbol"), 24, Qt::white).isNull());
}

void TestTheme::symbolsAreTinted()
{
    const QColor tint(255, 140, 46);
    const QImage image = Symbols::image(QStringLiteral("stop.fill"), 32, tint);
    // The middle of this filled symbol is fully opaque, so no blending with the transparent
    // background alters the tint and the colours can be compared exactly.
    const QColor centre = image.pixelColor(16, 16);
    QCOMPARE(centre.rgb(), tint.rgb());
    QCOMPARE(centre.alpha(), 255);
    // Heavier weights draw thicker lines.
    QVERIFY(inkedPixels(Symbols::image(QStringLiteral("xmark"), 48, Qt::white, Symbols::Weight::bold)) >
            inkedPixels(Symbols::image(QStringLiteral("xmark"), 48, Qt::white, Symbols::Weight::regular)));
    QVERIFY(!Symbols::icon(QStringLiteral("folder"), Qt::white).isNull());
}

void TestTheme::appIconSearchOrder()
{
    {
        FakeSources s;
        // With both present, the bundle file wins over the named image. The two colours differ so
        // that the pixel names the winner.
        s.bundleFile(QStringLiteral("AppIcon-1024.png"), solid(Qt::red));
        s.named.insert(QStringLiteral("AppIcon"), solid(Qt::green));
        QCOMPARE(AppIconMark::findIcon(s.sources()).pixelColor(0, 0), QColor(Qt::red));
    }
    {
        FakeSources s;
        s.named.insert(QStringLiteral("app-icon-final"), solid(Qt::green));
        QCOMPARE(AppIconMark::findIcon(s.sources()).pixelColor(0, 0), QColor(Qt::green));
    }
    {
        FakeSources s; // a file that does not decode counts as absent
        QFile broken(QDir(s.bundle.path()).filePath(QStringLiteral("AppIcon-1024.png")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
        broken.close();
        // The broken file comes earlier in the search, so finding blue shows that the search
        // carries on after a failed decode instead of stopping at the first file that exists.
        s.bundleFile(QStringLiteral("AppIcon.png"), solid(Qt::blue));
        QCOMPARE(AppIconMark::findIcon(s.sources()).pixelColor(0, 0), QColor(Qt::blue));
    }
    // ICNS support comes from an optional image plugin, so the case runs only where Qt can write
    // the format. The image is 16 by 16 because that is a size the format defines.
    if (QImageWriter::supportedImageFormats().contains("icns")) {
        FakeSources s;
        s.bundleFile(QStringLiteral("AppIcon.icns"), solid(Qt::yellow, QSize(16, 16)), "ICNS");
        QCOMPARE(AppIconMark::findIcon(s.sources()).pixelColor(4, 4), QColor(Qt::yellow));
    }
    FakeSources none;
    QVERIFY(AppIconMark::findIcon(none.sources()).isNull());

    const AppIconMark mark{100, true};
    // With the flag on, a side of 100 gives a corner radius of 22 and a shadow of radius 8 moved 4
    // down. With the flag off the corners are square.
    QCOMPARE(mark.cornerRadius(), 22.0);
    QCOMPARE(mark.shadowRadius(), 8.0);
    QCOMPARE(mark.shadowOffset(), 4.0);
    QCOMPARE((AppIconMark{100, false}.cornerRadius()), 0.0);
}

void TestTheme::markSearchOrder()
{
    FakeSources s;
    s.bundleFile(QStringLiteral("gavrel-mark.png"), solid(Qt::red));
    // Both spellings can lie in one folder even where file names ignore case, because they differ
    // by a hyphen. Red wins at first although a named image exists under the second spelling: the
    // spelling decides before the kind of source does.
    s.bundleFile(QStringLiteral("GavrelMark.png"), solid(Qt::blue));
    s.named.insert(QStringLiteral("GavrelMark"), solid(Qt::cyan));
    QCOMPARE(GavrelMark::findMarkImage(s.sources()).pixelColor(0, 0), QColor(Qt::red));
    s.named.insert(QStringLiteral("gavrel-mark"), solid(Qt::green)); // a named image comes first
    QCOMPARE(GavrelMark::findMarkImage(s.sources()).pixelColor(0, 0), QColor(Qt::green));
    FakeSources only;
    only.bundleFile(QStringLiteral("GavrelMark.png"), solid(Qt::blue));
    QCOMPARE(GavrelMark::findMarkImage(only.sources()).pixelColor(0, 0), QColor(Qt::blue));
}

void TestTheme::marksFallBack()
{
    // A mark of 64 drawn at (8, 8) covers 8 to 72 in both directions. That puts its centre at (40,
    // 40) and leaves 8 pixels around it in which a shadow can show.
    const QSize size(80, 80);
    const auto paint = [&](const std::function<void(QPainter &)> &draw) { return render(size, draw); };
    // Without a mark image the hammer looks the same in every style.
    const QImage accent = paint([](QPainter &p) { GavrelMark{64, GavrelMark::Style::accent}.paint(p, QPointF(8, 8), QImage()); });
    const QImage hero = paint([](QPainter &p) { GavrelMark{64, GavrelMark::Style::hero}.paint(p, QPointF(8, 8), QImage()); });
    // Whole images are compared, so the fallback must match in each pixel, shadow included.
    QCOMPARE(accent, hero);
    // Without an icon the app mark is the accent-style brand mark.
    const QImage icon = paint([](QPainter &p) { AppIconMark{64, true}.paint(p, QPointF(8, 8), QImage(), QImage()); });
    QCOMPARE(icon, accent);

    // A white mark image takes the skin's colour by style.
    const QImage white = solid(Qt::white, QSize(32, 32));
    const QImage primary =
        paint([&](QPainter &p) { GavrelMark{64, GavrelMark::Style::primary}.paint(p, QPointF(8, 8), white); });
    QCOMPARE(primary.pixelColor(40, 40).rgb(), MirlTheme::text().rgb());
    const QImage tinted = paint([&](QPainter &p) { GavrelMark{64, GavrelMark::Style::accent}.paint(p, QPointF(8, 8), white); });
    QCOMPARE(tinted.pixelColor(40, 40).rgb(), MirlTheme::accent().rgb());
    // Row 72 is the first below the mark, so alpha in row 73 has to come from the shadow.
    QVERIFY(qAlpha(tinted.pixel(40, 73)) > 0); // the accent shadow below the mark
    QCOMPARE(qAlpha(primary.pixel(40, 73)), 0); // primary casts none
    // The hero style is tinted warm: red stays, blue falls.
    const QImage heroMark = paint([&](QPainter &p) { GavrelMark{64, GavrelMark::Style::hero}.paint(p, QPointF(8, 8), white); });
    const QColor warm = heroMark.pixelColor(40, 40);
    QVERIFY(warm.red() > 240 && warm.blue() < 100);

    // An icon is clipped to its rounded corners and casts a shadow below.
    const QImage rounded = paint([&](QPainter &p) { AppIconMark{64, true}.paint(p, QPointF(8, 8), solid(Qt::red, QSize(64, 64)), QImage()); });
    QCOMPARE(rounded.pixelColor(40, 40).rgb(), QColor(Qt::red).rgb());
    // One pixel in from the corner of the icon's square. Its alpha is tested against 200 and not
    // 0, since the icon's shadow may still show through where the corner is cut away.
    QVERIFY(qAlpha(rounded.pixel(9, 9)) < 200);
    QVERIFY(qAlpha(rounded.pixel(40, 74)) > 0);
    const QImage square = paint([&](QPainter &p) { AppIconMark{64, false}.paint(p, QPointF(8, 8), solid(Qt::red, QSize(64, 64)), QImage()); });
    // The same spot with the flag off keeps the icon's red, so it is the flag that rounds the
    // corner.
    QCOMPARE(square.pixelColor(9, 9).rgb(), QColor(Qt::red).rgb());
}

void TestTheme::marksAsWidgets()
{
    AppIconMarkView icon(64);
    GavrelMarkView mark(64, GavrelMark::Style::hero);
    QCOMPARE(icon.accessibleName(), QStringLiteral("Pellumbra Mac"));
    QCOMPARE(mark.accessibleName(), QStringLiteral("Gavrelhammer"));
    // The widget is wider than its mark by the shadow margin on both sides, so layouts have to
    // allow for more than 64.
    QCOMPARE(icon.width(), 64 + 2 * icon.shadowMargin());
    // Whatever is drawn (here the hammer fallback), it is drawn inside the margins.
    const int m = icon.shadowMargin();
    // The margins are left out of the count so that shadow pixels cannot stand in for the mark
    // itself. More than 200 of the 4096 pixels inside have to be inked.
    QVERIFY(inkedPixels(icon.grab().toImage(), QRect(m, m, 64, 64)) > 200);
}

void TestTheme::tipJarLinks_data()
{
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("handle");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("url"); // empty: none
    const QString base = QStringLiteral("https://www.paypal.me/smith");
    QTest::newRow("bare handle") << "" << "smith" << "" << base;
    QTest::newRow("spaces and slash") << "" << "  smith/ " << "" << base;
    QTest::newRow("pasted link") << "" << "https://www.paypal.me/smith" << "" << base;
    QTest::newRow("pasted link, capitals, no subdomain") << "" << "HTTP://PayPal.Me/smith/" << "" << base;
    // A whole number becomes a further part of the path. The decimal and word amounts that follow
    // are dropped on their own, and the link to the handle is still returned.
    QTest::newRow("amount") << "" << "smith" << "10" << base + QStringLiteral("/10");
    QTest::newRow("decimal amount left out") << "" << "smith" << "10.50" << base;
    QTest::newRow("word amount left out") << "" << "smith" << "ten" << base;
    // A usable override wins over the handle. QUrl stores the scheme in lower case, and the
    // expected text goes through QUrl as well, so the capitals compare equal.
    QTest::newRow("override in capitals") << "HTTPS://tips.example.org/jar" << "smith" << "" << "HTTPS://tips.example.org/jar";
    // An override that is not a web address is passed over and the handle is used. No link results
    // when the handle is blank too, as in the last two rows.
    QTest::newRow("override of another scheme") << "ftp://tips.example.org" << "smith" << "" << base;
    QTest::newRow("override without scheme") << "tips.example.org" << "smith" << "" << base;
    QTest::newRow("empty handle, bad override") << "javascript:alert(1)" << "  " << "" << "";
    QTest::newRow("handle of only the prefix") << "" << "https://paypal.me/" << "" << "";
}

void TestTheme::tipJarLinks()
{
    QFETCH(QString, override);
    QFETCH(QString, handle);
    QFETCH(QString, amount);
    QFETCH(QString, url);
    const auto got = Donation::tipJarURL(override, handle, amount);
    // An empty url column stands for no link at all. Otherwise the optionals are compared as they
    // are, so a missing result fails the comparison instead of being dereferenced.
    if (url.isEmpty())
        QVERIFY(!got);
    else
        QCOMPARE(got, std::optional<QUrl>(QUrl(url)));
}

void TestTheme::outsideLinksAreWebOnly()
{
    QCOMPARE(BrandDisclaimer::builtByURL().scheme(), QStringLiteral("https"));
    QVERIFY(OutsideLinks::isWebAddress(BrandDisclaimer::builtByURL()));
    QVERIFY(!OutsideLinks::isWebAddress(QUrl(QStringLiteral("file:///etc/passwd"))));
    // The return value tells that the address was refused. Only refused schemes are passed to open
    // here, because a web address would start the browser of whoever runs the tests.
    QVERIFY(!OutsideLinks::open(QUrl(QStringLiteral("file:///etc/passwd"))));
    QVERIFY(!OutsideLinks::open(QUrl(QStringLiteral("javascript:alert(1)"))));
    QVERIFY(!OutsideLinks::open(QUrl(QStringLiteral("mailto:someone@example.org"))));
    // The shipped build has no tip-jar handle: nothing to offer or open.
    QCOMPARE(Donation::isConfigured(), Donation::tipJarURL().has_value());
    // Guarded for the same reason: with a handle set, the call would open a browser.
    if (!Donation::isConfigured())
        QVERIFY(!Donation::openTipJar());
    QCOMPARE(Donation::buttonHelp, QStringLiteral("Opens PayPal in your browser. Optional tip. App stays free either way."));
}

// Supplies main with an application object, which images, fonts and widgets need. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
