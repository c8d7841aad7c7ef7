/*
 * Tests the shape, colours, timing and visibility rules of two star-built widgets, one still and
 * one moving. The still one is painted into an oversampled image and probed at computed pixels;
 * the moving one is checked through the numbers of single frames, then as a live widget on a
 * hand-driven clock. Skin and motion settings are shared by the whole process, so tests that
 * depend on a skin apply it themselves, and the motion switch is put back after use.
 */
#include "chat/views/ActivityMarks.h"
#include "platform/Clock.h"
#include "support/Shots.h"
#include "support/TempHome.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"

#include <QAccessible>
#include <QPainter>
#include <functional>
#include <QTest>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

// The image starts fully transparent, so an alpha of 0 later proves that nothing was painted at
// that pixel. A fractional size is cut to whole pixels.
QImage render(double size, const std::function<void(QPainter &)> &paint)
{
    const int side = int(size);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p);
    return image;
}

// Compares red, green and blue separately and ignores alpha, which the caller has to check on its
// own.
bool close(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestActivityMarks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void sparkleStarPoints();
    void restingColours_data();
    void restingColours();
    void breathingExtremesAndClamps();
    void marksPulseInStep();
    void animatesOnlyWhenShownAndWelcome();
    void marksAreHiddenFromAccessibility();

private:
    std::unique_ptr<TempHome> m_home;
};

void TestActivityMarks::initTestCase()
{
    // The temporary home stands before the shared skin store is reset, and cleanup runs in the
    // opposite order. Motion is allowed here because the animation test expects a shown mark to
    // move from the start.
    m_home = std::make_unique<TempHome>();
    SkinStore::resetShared();
    MotionPreference::shared().setReduceMotion(false);
}

void TestActivityMarks::cleanupTestCase()
{
    SkinStore::resetShared();
    m_home.reset();
}

void TestActivityMarks::sparkleStarPoints()
{
    // The box's centre is (10, 5). The tips reach 5 up and down but only 2 sideways, and the inner
    // corners sit 0.65 off the centre on both axes. Points run clockwise from the top.
    const QPainterPath path = SparkleStar::path(QRectF(0, 0, 20, 10));
    QCOMPARE(path.elementCount(), 9); // eight points and the closing one
    const QList<QPointF> expected = {{10, 0},  {10.65, 4.35}, {12, 5},      {10.65, 5.65},
                                     {10, 10}, {9.35, 5.65},  {8, 5},       {9.35, 4.35}};
    for (int i = 0; i < expected.size(); ++i) {
        const QPointF at = path.elementAt(i);
        QVERIFY2(std::abs(at.x() - expected[i].x()) < 1e-9 && std::abs(at.y() - expected[i].y()) < 1e-9,
                 qPrintable(QStringLiteral("point %1").arg(i)));
    }
}

void TestActivityMarks::restingColours_data()
{
    // Size 26 gives scale 1 and runs all the checks. Size 13 gives scale 0.5 and only has to show
    // paint near the star's upper tip.
    QTest::addColumn<QString>("skin");
    QTest::addColumn<double>("size");
    QTest::newRow("dark 26") << "basalt" << 26.0;
    QTest::newRow("dark 13") << "basalt" << 13.0;
    QTest::newRow("light 26") << "linen-morning" << 26.0;
}

void TestActivityMarks::restingColours()
{
    QFETCH(QString, skin);
    QFETCH(double, size);
    SkinStore::shared().apply(skin, false);
    const double scale = size / 26;
    // Oversampled so the small mark's stars have pixels to look at.
    const int zoom = 8;
    // The painter is scaled by the same zoom as the image, so the mark still paints at its own
    // size: 13 becomes 104 pixels a side, 26 becomes 208.
    const QImage image = render(size * zoom, [&](QPainter &p) {
        p.scale(zoom, zoom);
        RestingActivityMark::paint(p, QPointF(0, 0), size);
    });
    saveShot(image, QStringLiteral("resting_mark_") + QTest::currentDataTag());
    // Row 0: a star of side 9 × scale, centred 7.4 × scale above the middle.
    const QPointF centre(size / 2 * zoom, (size / 2 - 7.4 * scale) * zoom);
    if (size >= 26) {
        // (In smaller marks the fixed 0.85-point outline covers the stars' narrow middles.)
        const QColor fill = image.pixelColor(centre.toPoint());
        const bool light = SkinStore::shared().current().isLight();
        const QColor expected = light ? MirlTheme::accent() : QColor(Qt::white);
        // At size 26 the probe is (104, 44.8) before rounding. The tolerance of 40 per channel
        // leaves room for blending.
        QVERIFY2(close(fill, expected, 40), qPrintable(fill.name()));
        // The expected alpha is 0.92 on a dark skin and 0.9 × 0.92 = 0.828 on a light one.
        QVERIFY(std::abs(fill.alphaF() - (light ? 0.9 * 0.92 : 0.92)) < 0.03);
    }
    // The star's points are 4.5 × scale from its centre; past the lower one and
    // its mitred outline nothing is drawn (the middle of the cluster is open).
    const double half = 4.5 * scale * zoom;
    // At size 26 half is 36 pixels, so the upper tip is at y = 8.8 and the probe 2 pixels inside
    // it.
    QVERIFY(image.pixelColor(QPointF(centre.x(), centre.y() - half + 2).toPoint()).alpha() > 0);
    // At size 26 this probes y = 108.8, close to the middle at 104. At size 13 the same 3.5-point
    // step would reach 68.4, well past the middle at 52.
    if (size >= 26)
        QCOMPARE(image.pixelColor(QPointF(centre.x(), centre.y() + half + 3.5 * zoom).toPoint()).alpha(), 0);
}

void TestActivityMarks::breathingExtremesAndClamps()
{
    const double width = 54; // one point per design unit
    // Phase and speed are read from the particle, so the times below follow them, but its side of
    // 13 and rest distance of 10 are written out in the checks and must change along with it.
    const auto &p0 = BreathingActivityMark::particles()[0];
    // sin a = 1: near; sin a = -1: far.
    const double nearT = (std::numbers::pi / 2 - p0.phase) / p0.speed;
    // Both times solve phase + speed × t = a, for a = π/2 and a = 3π/2.
    const double farT = (3 * std::numbers::pi / 2 - p0.phase) / p0.speed;
    const auto nearFrame = BreathingActivityMark::starFrame(0, nearT, width, 1);
    const auto farFrame = BreathingActivityMark::starFrame(0, farT, width, 1);
    QCOMPARE(nearFrame.k, 1.0);
    // QCOMPARE's tolerance for doubles is relative and vanishes against 0, so k must be exactly 0
    // here, without a rounding remainder.
    QCOMPARE(farFrame.k, 0.0);
    QVERIFY(std::abs(nearFrame.side - 13 * 1.38) < 1e-9);
    QVERIFY(std::abs(farFrame.side - 13 * 0.48) < 1e-9);
    // Near: pulled to 0.38 of its rest distance (10), wobbling at a quarter of 0.18.
    const double nearDistance = std::hypot(nearFrame.centre.x() - 27, nearFrame.centre.y() - 27);
    QVERIFY2(std::abs(nearDistance - 3.8) <= 0.25 * 0.18 + 1e-9, qPrintable(QString::number(nearDistance)));
    const double farDistance = std::hypot(farFrame.centre.x() - 27, farFrame.centre.y() - 27);
    // Far out the wobble has its full 0.18 on both axes, at most about 0.25 along the diagonal.
    QVERIFY2(std::abs(farDistance - 10) <= 0.18 * std::sqrt(2.0), qPrintable(QString::number(farDistance)));
    QVERIFY(nearFrame.glowSide > farFrame.glowSide);
    // Just past the threshold sin a = 0.739… the breath is already full.
    const double a = std::asin(0.74);
    QCOMPARE(BreathingActivityMark::starFrame(0, (a - p0.phase) / p0.speed, width, 1).k, 1.0);

    // Density is held within 0.2 … 1.
    const auto low = BreathingActivityMark::starFrame(2, 10, width, 0);
    // Star and time are the same in all four frames, so density alone can make them differ: 0 must
    // match 0.2, and 3 must match 1.
    const auto floor = BreathingActivityMark::starFrame(2, 10, width, 0.2);
    const auto high = BreathingActivityMark::starFrame(2, 10, width, 3);
    const auto full = BreathingActivityMark::starFrame(2, 10, width, 1);
    QCOMPARE(low.alpha, floor.alpha);
    QCOMPARE(low.glowAlpha, floor.glowAlpha);
    QCOMPARE(high.alpha, full.alpha);
    QCOMPARE(high.strokeOpacity, full.strokeOpacity);
    QCOMPARE(farFrame.alpha, 0.58);
}

void TestActivityMarks::marksPulseInStep()
{
    // The shared store still holds the light skin from the last resting-colour row, so the skin is
    // set again.
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
    ManualClock clock;
    BreathingActivityMark first(32);
    first.setClock(&clock);
    // The clock moves between the two constructions. A mark that counted time from its own
    // creation would then draw a different picture from the other.
    clock.advance(7300);
    BreathingActivityMark second(32); // made later
    second.setClock(&clock);
    // Grabbing paints a widget that was never shown, so the picture depends on the clock and not
    // on a running animation.
    const QImage a = first.grab().toImage();
    const QImage b = second.grab().toImage();
    QCOMPARE(a, b);
    clock.advance(400);
    QVERIFY(first.grab().toImage() != a); // and the picture moves with time
    saveShot(a, QStringLiteral("breathing_mark"));
}

void TestActivityMarks::animatesOnlyWhenShownAndWelcome()
{
    BreathingActivityMark mark(24);
    QVERIFY(!mark.isAnimating());
    mark.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mark));
    QVERIFY(mark.isAnimating());
    mark.hide();
    QVERIFY(!mark.isAnimating());

    // Showing the mark under reduced motion must not start it; lifting the preference must start
    // it while it is already visible, with no new show.
    MotionPreference::shared().setReduceMotion(true);
    mark.show();
    QVERIFY(!mark.isAnimating());
    MotionPreference::shared().setReduceMotion(false);
    QVERIFY(mark.isAnimating());

    // Hiding the window it sits in stops it too.
    QWidget window;
    auto *inner = new BreathingActivityMark(24, 1, std::nullopt, &window);
    window.show();
    // Showing a parent delivers the show events to its children before the call returns, so no
    // wait is needed.
    QVERIFY(inner->isAnimating());
    window.hide();
    QVERIFY(!inner->isAnimating());
}

// Widgets need the QApplication that this macro creates. The last test's body can follow it
// because the class already declares the method.
QTEST_MAIN(TestActivityMarks)
void TestActivityMarks::marksAreHiddenFromAccessibility()
{
    QWidget capsule;
    capsule.setAccessibleName(QStringLiteral("Ready for your next message"));
    auto *resting = new RestingActivityMark(36, &capsule);
    auto *breathing = new BreathingActivityMark(36, 0.9, std::nullopt, &capsule);
    for (QWidget *mark : std::initializer_list<QWidget *>{resting, breathing}) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(mark);
        // An interface still exists for each mark; it is hidden by its empty role, invisible state
        // and missing name, not by being absent.
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::NoRole);
        QVERIFY(face->state().invisible);
        QVERIFY(face->text(QAccessible::Name).isEmpty());
        QCOMPARE(face->childCount(), 0);
        QCOMPARE(mark->focusPolicy(), Qt::NoFocus);
        QVERIFY(mark->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    // The capsule itself is still read by its own label.
    QCOMPARE(QAccessible::queryAccessibleInterface(&capsule)->text(QAccessible::Name),
             QStringLiteral("Ready for your next message"));
}

#include "tst_activity_marks.moc"
