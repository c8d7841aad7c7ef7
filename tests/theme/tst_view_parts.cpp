#include "support/Shots.h"
#include "support/TempHome.h"
#include "kit/RowControls.h"
#include "kit/CapsuleChip.h"
#include "kit/FocusRing.h"
#include "kit/FrostedSurface.h"
#include "kit/IconButton.h"
#include "theme/Blur.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/StageTypographySettings.h"
#include "theme/Symbols.h"
#include "theme/TextContrast.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalSpy>
#include "theme/MotionPreference.h"

#include <QTest>
#include <functional>
#include <memory>

using MirlTheme::FrostRole;

namespace {

// Channels of two colours differ by at most `tolerance`.
bool close(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

double brightness(QColor c)
{
    return (c.red() + c.green() + c.blue()) / 3.0;
}

// The rows of a test run once under a dark and once under a light skin.
void darkAndLightSkins()
{
    QTest::addColumn<QString>("skin");
    QTest::newRow("dark") << QStringLiteral("basalt");
    QTest::newRow("light") << QStringLiteral("linen-morning");
}

// A picture whose left half is red and right half blue.
QImage redBlue(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, size.width() / 2, size.height()), QColor(220, 30, 30));
    p.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), QColor(30, 30, 220));
    return image;
}

// A shown top-level window of a flat known colour.
std::unique_ptr<QWidget> window(QSize size)
{
    auto w = std::make_unique<QWidget>();
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, QColor(128, 128, 128));
    w->setPalette(palette);
    w->setAutoFillBackground(true);
    w->resize(size);
    return w;
}

// Counts paint events of a widget.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

QString accessibleName(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Pixels in `area` within `tolerance` of `color`.
int pixelsNear(const QImage &image, const QRect &area, const QColor &color, int tolerance)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += close(image.pixelColor(x, y), color, tolerance) ? 1 : 0;
    return n;
}

// The stem columns of a line crossing device row `row` of `image`: the share
// of the line's ink that lies in fully covered pixels (1 for a crisp line).
double crispness(const QImage &image, int row, int from, int to)
{
    double ink = 0, solid = 0;
    for (int x = from; x < to; ++x) {
        const double a = qAlpha(image.pixel(x, row)) / 255.0;
        ink += a;
        if (a >= 0.97)
            solid += a;
    }
    return ink > 0 ? solid / ink : 0;
}

} // namespace

class TestViewParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void surfacePaintsBackdropUnderTints_data();
    void surfacePaintsBackdropUnderTints();
    void frostLaysWhatAllItsLayersLay_data();
    void frostLaysWhatAllItsLayersLay();
    void chipColoursAndStates_data();
    void chipColoursAndStates();
    void iconButtonColoursAndStates_data();
    void iconButtonColoursAndStates();
    void blocksRepaintWhenSkinChanges();
    void typographyChangeRelaysOut();
    void focusRingOnlyWhileFocused();
    void focusRingRoundALargeControl();
    void controlsWorkFromKeyboard();
    void backdropIsOnePerWindowAndEmptyAtFirst();
    void backdropOriginFollowsMovesAndResizes();
    void backdropRefitsOnlyOnPictureOrSize();
    void backdropIsDraftOnlyWhileAResizeRuns();
    void aNewVeilBlursNothingAgain();
    void saturationLiftRoundsAsTheLibraryDoes();
    void readsOverADraftEndWithTheResize();
    void sidebarGlassIsFullQualityOutsideAResize();
    void controlCopiesItsFrostOnlyWhileAResizeRuns();
    void capsuleKeepsItsGlassOnlyWhileAResizeRuns();
    void paneStretchesItsGlassOnlyWhileAResizeRuns();
    void draftShowsThePictureWhereTheFullBackdropDoes_data();
    void draftShowsThePictureWhereTheFullBackdropDoes();
    void iconStemsAreCrisp_data();
    void iconStemsAreCrisp();
    void everySymbolDrawsWhenFitted();
    void shotsOnlyWhenAsked();

private:
    std::unique_ptr<TempHome> m_home;
};

void TestViewParts::initTestCase()
{
    m_home = std::make_unique<TempHome>();
    SkinStore::resetShared();
    StageTypographySettings::resetShared();
}

void TestViewParts::init()
{
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
}

void TestViewParts::cleanupTestCase()
{
    SkinStore::resetShared();
    StageTypographySettings::resetShared();
    m_home.reset();
}

void TestViewParts::surfacePaintsBackdropUnderTints_data()
{
    darkAndLightSkins();
}

void TestViewParts::surfacePaintsBackdropUnderTints()
{
    QFETCH(QString, skin);
    SkinStore::shared().apply(skin, false);
    auto w = window(QSize(400, 200));
    auto *left = new FrostedSurface(FrostRole::card, FrostShape::roundedRect(16), w.get());
    auto *right = new FrostedSurface(FrostRole::card, FrostShape::roundedRect(16), w.get());
    left->setGeometry(20, 40, 120, 100);
    right->setGeometry(260, 40, 120, 100);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    // Without a picture the surface paints its tints over the window only.
    const QImage empty = w->grab().toImage();
    QImage expected(w->size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(QColor(128, 128, 128));
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(20, 40);
        FrostShapeBackground{FrostRole::card, FrostShape::roundedRect(16), false, false}.paint(p, QRectF(0, 0, 120, 100));
    }
    QVERIFY(close(empty.pixelColor(80, 90), expected.pixelColor(80, 90)));
    QCOMPARE(empty.pixelColor(20, 40), QColor(128, 128, 128)); // the corner lies outside the rounded shape
    QVERIFY(brightness(empty.pixelColor(80, 90)) < 128);        // surfaces are dark glass in every skin

    // With a picture each surface shows the part of the stage behind it.
    StageBackdrop::of(w.get())->setPicture(redBlue(QSize(800, 400)));
    QCoreApplication::processEvents();
    const QImage lit = w->grab().toImage();
    saveShot(lit, QStringLiteral("frosted_surfaces_") + skin);
    const QColor l = lit.pixelColor(80, 90), r = lit.pixelColor(320, 90);
    QVERIFY2(l.red() > l.blue() + 10, qPrintable(QStringLiteral("left %1").arg(l.name())));
    QVERIFY2(r.blue() > r.red() + 10, qPrintable(QStringLiteral("right %1").arg(r.name())));
}

void TestViewParts::frostLaysWhatAllItsLayersLay_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("shape");
    QTest::addColumn<QPointF>("shift");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("alpha");
    const int rounded = int(FrostShape::Kind::roundedRect), capsule = int(FrostShape::Kind::capsule),
              circle = int(FrostShape::Kind::circle);
    QTest::newRow("card") << int(FrostRole::card) << rounded << QPointF(0, 0) << 1.0 << false;
    QTest::newRow("chip capsule, shifted") << int(FrostRole::chip) << capsule << QPointF(7, 3) << 1.0 << false;
    QTest::newRow("panel circle") << int(FrostRole::panel) << circle << QPointF(0, 0) << 1.0 << false;
    QTest::newRow("card at half pixels") << int(FrostRole::card) << rounded << QPointF(2.5, 1.5) << 1.0 << false;
    QTest::newRow("card at two pixels a point") << int(FrostRole::card) << rounded << QPointF(5, 2) << 2.0 << false;
    QTest::newRow("field") << int(FrostRole::field) << rounded << QPointF(0, 0) << 1.0 << false;
    QTest::newRow("card over a see-through picture") << int(FrostRole::card) << rounded << QPointF(0, 0) << 1.0 << true;
}

void TestViewParts::frostLaysWhatAllItsLayersLay()
{
    // A surface leaves the picture its layers leave, each laid in full, back
    // to front: whatever it skips must be hidden by what comes after.
    QFETCH(int, role);
    QFETCH(int, shape);
    QFETCH(QPointF, shift);
    QFETCH(double, ratio);
    QFETCH(bool, alpha);
    QImage picture(QSize(480, 320), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    {
        QPainter p(&picture);
        QLinearGradient gradient(0, 0, 480, 320);
        gradient.setColorAt(0, QColor(230, 40, 40, alpha ? 120 : 255));
        gradient.setColorAt(1, QColor(40, 60, 220));
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(picture.rect(), gradient);
        p.fillRect(QRect(150, 90, 60, 60), QColor(240, 230, 60));
    }
    const FrostContext context{FrostBackdrop::fromPicture(picture, QSize(240, 160)).withVeil(QColor(10, 10, 10, 60)),
                               QPointF(30, 20)};
    const FrostShapeBackground frost{FrostRole(role), FrostShape{FrostShape::Kind(shape), 18}, true, false};
    const QRectF rect(0, 0, 150, 90);
    const auto paint = [&](const std::function<void(QPainter &)> &lay) {
        QImage image((QSizeF(180, 110) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor(128, 128, 128));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(shift);
        lay(p);
        return image;
    };
    const QImage laid = paint([&](QPainter &p) { frost.paint(p, rect, context); });
    const QImage layers = paint([&](QPainter &p) {
        const FrostShapeBackground::Layers l = frost.layers();
        const QPainterPath outline = frost.shape.path(rect);
        VisualEffectView{l.blurMaterial}.paint(p, outline, context, l.blurOpacity);
        paintMaterial(p, outline, materialLook(l.material), context, l.materialOpacity);
        p.fillPath(outline, l.wash);
        p.fillPath(outline, l.accent);
        p.setPen(QPen(*l.edge, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(frost.shape.inset(rect, 0.5));
    });
    QCOMPARE(laid, layers);
}

void TestViewParts::chipColoursAndStates_data()
{
    darkAndLightSkins();
}

void TestViewParts::chipColoursAndStates()
{
    QFETCH(QString, skin);
    SkinStore::shared().apply(skin, false);
    auto w = window(QSize(300, 80));
    auto *chip = new CapsuleChip(QStringLiteral("Project"), QStringLiteral("folder"), w.get());
    chip->move(10, 10);
    chip->resize(chip->sizeHint());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(accessibleName(chip), QStringLiteral("Project"));
    chip->clearFocus(); // the window hands its first control the focus

    const QImage rest = chip->grab().toImage();
    saveShot(rest, QStringLiteral("chip_rest_") + skin);
    const QRect inside = rest.rect().adjusted(6, 4, -6, -4);
    // The title and symbol are drawn in the skin's secondary text colour.
    QVERIFY(pixelsNear(rest, inside, MirlTheme::textSecondary(), 40) > 10);
    QCOMPARE(chip->ink(), MirlTheme::textSecondary());

    // Hover, then press, lighten the capsule (drawn at once, without the
    // washes' easing).
    MotionPreference::shared().setReduceMotion(true);
    const QPoint mid(rest.width() - 8, rest.height() / 2);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(chip, &enter);
    QVERIFY(chip->isHovered());
    const QImage hovered = chip->grab().toImage();
    chip->setDown(true);
    const QImage pressed = chip->grab().toImage();
    chip->setDown(false);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(chip, &leave);
    MotionPreference::shared().setReduceMotion(false);
    QVERIFY(brightness(hovered.pixelColor(mid)) > brightness(rest.pixelColor(mid)) + 3);
    QVERIFY(brightness(pressed.pixelColor(mid)) > brightness(hovered.pixelColor(mid)) + 3);

    // Checked, the chip takes the accent for its ink and fill.
    chip->setCheckable(true);
    chip->setChecked(true);
    const QImage active = chip->grab().toImage();
    saveShot(active, QStringLiteral("chip_active_") + skin);
    // (the accent's hue, its lightness moved where it would not read on the capsule)
    QVERIFY(std::abs(chip->ink().hslHue() - MirlTheme::accent().hslHue()) <= 3);
    QVERIFY(pixelsNear(active, inside, chip->ink(), 40) > 10);
    QCOMPARE(pixelsNear(rest, inside, MirlTheme::accent(), 20), 0);

    // A badge sits at the trailing end, filled with the accent, and widens the chip.
    chip->setChecked(false);
    const int plain = chip->sizeHint().width();
    chip->setBadge(QStringLiteral("3"));
    QVERIFY(chip->sizeHint().width() > plain + 10);
    chip->resize(chip->sizeHint());
    const QImage badged = chip->grab().toImage();
    const QRect trailing(badged.width() - 34, 4, 24, badged.height() - 8);
    QVERIFY(pixelsNear(badged, trailing, MirlTheme::accent(), 6) > 20);
}

void TestViewParts::iconButtonColoursAndStates_data()
{
    darkAndLightSkins();
}

void TestViewParts::iconButtonColoursAndStates()
{
    QFETCH(QString, skin);
    SkinStore::shared().apply(skin, false);
    auto w = window(QSize(100, 60));
    auto *button = new IconButton(QStringLiteral("plus"), QStringLiteral("New session"), w.get());
    button->move(10, 10);
    button->resize(button->sizeHint());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(accessibleName(button), QStringLiteral("New session"));
    QCOMPARE(button->sizeHint(), QSize(26, 26));
    button->clearFocus();

    // The plus's stem runs down the middle in the secondary text colour.
    const QImage rest = button->grab().toImage();
    saveShot(rest, QStringLiteral("icon_button_rest_") + skin);
    const QRectF icon = button->symbolRect();
    const QPoint stem(int(icon.center().x()), int(icon.top() + icon.height() * 0.3));
    QVERIFY(close(rest.pixelColor(stem), MirlTheme::textSecondary(), 8) ||
            close(rest.pixelColor(stem + QPoint(-1, 0)), MirlTheme::textSecondary(), 8));
    // Outside the symbol the window shows through at rest.
    QCOMPARE(rest.pixelColor(3, 13), QColor(128, 128, 128));

    // Hover brightens the ink to the text colour and washes the circle
    // (drawn at once, without the wash's easing).
    MotionPreference::shared().setReduceMotion(true);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button, &enter);
    QCOMPARE(button->ink(), MirlTheme::text());
    const QImage hovered = button->grab().toImage();
    MotionPreference::shared().setReduceMotion(false);
    QVERIFY(brightness(hovered.pixelColor(5, 13)) > 128 + 3);

    button->setCheckable(true);
    button->setChecked(true);
    QCOMPARE(button->ink(), MirlTheme::accent());
    const QImage active = button->grab().toImage();
    QVERIFY(pixelsNear(active, QRect(5, 5, 16, 16), MirlTheme::accent(), 40) > 8);

    // The frosted look lays a dark disc behind the symbol.
    button->setChecked(false);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    button->setFrosted(true);
    const QImage frosted = button->grab().toImage();
    saveShot(frosted, QStringLiteral("icon_button_frosted_") + skin);
    QVERIFY(brightness(frosted.pixelColor(5, 13)) < 128 - 10);
    QCOMPARE(frosted.pixelColor(0, 0), QColor(128, 128, 128));
}

void TestViewParts::blocksRepaintWhenSkinChanges()
{
    auto w = window(QSize(300, 120));
    auto *layout = new QHBoxLayout(w.get());
    auto *surface = new FrostedSurface(FrostRole::panel);
    surface->setMinimumSize(60, 60);
    auto *chip = new CapsuleChip(QStringLiteral("Model"), QStringLiteral("cpu"));
    auto *button = new IconButton(QStringLiteral("gearshape"), QStringLiteral("Settings"));
    button->setCheckable(true);
    button->setChecked(true);
    chip->setCheckable(true);
    chip->setChecked(true);
    layout->addWidget(surface);
    layout->addWidget(chip);
    layout->addWidget(button);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCoreApplication::processEvents();

    const QList<QWidget *> blocks = {surface, chip, button};
    std::vector<std::unique_ptr<PaintCounter>> counters;
    QList<QImage> before;
    for (QWidget *b : blocks) {
        counters.push_back(std::make_unique<PaintCounter>());
        b->installEventFilter(counters.back().get());
        before.append(b->grab().toImage());
    }
    for (auto &c : counters)
        c->paints = 0;
    SkinStore::shared().apply(QStringLiteral("sea-glass"), false);
    QCoreApplication::processEvents();
    for (int i = 0; i < blocks.size(); ++i) {
        QVERIFY2(counters[size_t(i)]->paints > 0, blocks[i]->metaObject()->className());
        QVERIFY2(blocks[i]->grab().toImage() != before[i], blocks[i]->metaObject()->className());
    }
}

void TestViewParts::typographyChangeRelaysOut()
{
    auto w = window(QSize(300, 80));
    auto *layout = new QHBoxLayout(w.get());
    auto *chip = new CapsuleChip(QStringLiteral("Model"));
    layout->addWidget(chip);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCoreApplication::processEvents();
    QVERIFY(!layout->isEmpty());
    // Re-layout shows as the layout being asked for the chip's size again.
    struct LayoutRequests : QObject
    {
        int requests = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::LayoutRequest)
                ++requests;
            return false;
        }
    } requests;
    w->installEventFilter(&requests);
    StageTypographySettings::shared().setSize(StageTypographySettings::shared().size() + 2);
    QCoreApplication::processEvents();
    QVERIFY(requests.requests > 0);
}

void TestViewParts::focusRingOnlyWhileFocused()
{
    auto w = window(QSize(300, 80));
    auto *chip = new CapsuleChip(QStringLiteral("Permissions"), QStringLiteral("hand.raised"), w.get());
    auto *button = new IconButton(QStringLiteral("xmark"), QStringLiteral("Close"), w.get());
    chip->setGeometry(QRect(QPoint(10, 10), chip->sizeHint()));
    button->setGeometry(QRect(QPoint(200, 10), button->sizeHint()));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));

    for (GlassControl *control : std::initializer_list<GlassControl *>{chip, button}) {
        QCOMPARE(control->focusPolicy(), Qt::TabFocus);
        control->clearFocus();
        QTRY_VERIFY(FocusRing::shownIn(w.get()).area.isEmpty());
        const QImage unfocused = w->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(control->hasFocus());
        QTRY_VERIFY(FocusRing::shownIn(w.get()).around == control);
        const FocusRing::Shown ring = FocusRing::shownIn(w.get());
        const QImage focused = w->grab().toImage();
        saveShot(focused, QStringLiteral("focus_") + QString::fromLatin1(control->metaObject()->className()));
        // The ring runs outside the control's shape, clear of its edge,
        // halfway down its left side; the shape's body is as it was.
        const QRect shape = FocusRing::outlineOf(control).boundingRect().toAlignedRect().translated(control->pos());
        const QRect ringBand(shape.left() - 4, shape.center().y() - 2, 2, 4);
        const QRect gap(shape.left() - 1, shape.center().y() - 1, 1, 2);
        QVERIFY(pixelsNear(focused, ringBand, ring.color, 40) > 0);
        QCOMPARE(pixelsNear(unfocused, ringBand, ring.color, 40), 0);
        QCOMPARE(focused.copy(gap), unfocused.copy(gap));
        const QRect body = shape.adjusted(shape.height() / 2, 0, -shape.height() / 2, 0);
        QCOMPARE(focused.copy(body), unfocused.copy(body));
        // It stands out from the grey around it.
        QVERIFY(TextContrast::contrast(ring.color, QColor(128, 128, 128))
                >= TextContrast::minimum(TextContrast::Role::focusRing));
        control->clearFocus();
    }
    // Tab moves the focus from one control to the next.
    chip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.get(), Qt::Key_Tab);
    QVERIFY(button->hasFocus());
}

void TestViewParts::focusRingRoundALargeControl()
{
    // A control much larger than its ring (the transcript takes the
    // keyboard too): the ring runs round all four sides and its corners,
    // reads its colour from what lies round the control, and leaves the
    // control's inside as it was.
    auto w = window(QSize(520, 420));
    auto *panel = new QWidget(w.get());
    panel->setFocusPolicy(Qt::TabFocus);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(30, 90, 200));
    panel->setPalette(palette);
    panel->setGeometry(40, 40, 440, 340);
    FocusRing::setOutline(panel, [panel] {
        QPainterPath outline;
        outline.addRoundedRect(QRectF(panel->rect()), 10, 10);
        return outline;
    });
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    const QImage unfocused = w->grab().toImage();
    panel->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(FocusRing::shownIn(w.get()).around == panel);
    const FocusRing::Shown ring = FocusRing::shownIn(w.get());
    const QImage focused = w->grab().toImage();
    saveShot(focused, QStringLiteral("focus_large_control"));
    const QRect shape = panel->geometry();
    const QPoint c = shape.center();
    // Round a corner the ring follows the curve: halfway across its band on
    // the diagonal from the curve's centre.
    const int out = int(std::lround((10 + Style::FocusRing::gap + Style::FocusRing::width / 2) / std::sqrt(2.0)));
    const QPoint topLeft = shape.topLeft() + QPoint(10 - out, 10 - out);
    const QPoint bottomRight = shape.bottomRight() + QPoint(1, 1) - QPoint(10 - out, 10 - out);
    for (const QRect &band : {QRect(shape.left() - 4, c.y() - 2, 2, 4), QRect(shape.right() + 3, c.y() - 2, 2, 4),
                              QRect(c.x() - 2, shape.top() - 4, 4, 2), QRect(c.x() - 2, shape.bottom() + 3, 4, 2),
                              QRect(topLeft - QPoint(1, 1), QSize(3, 3)), QRect(bottomRight - QPoint(1, 1), QSize(3, 3))})
        QVERIFY2(pixelsNear(focused, band, ring.color, 40) > 0,
                 qPrintable(QStringLiteral("no ring at %1, %2").arg(band.x()).arg(band.y())));
    QCOMPARE(focused.copy(shape.adjusted(12, 12, -12, -12)), unfocused.copy(shape.adjusted(12, 12, -12, -12)));
    const QColor ground = unfocused.pixelColor(shape.left() - 12, c.y());
    QVERIFY(TextContrast::contrast(ring.color, ground) >= TextContrast::minimum(TextContrast::Role::focusRing));
}

void TestViewParts::controlsWorkFromKeyboard()
{
    auto w = window(QSize(300, 80));
    auto *chip = new CapsuleChip(QStringLiteral("Context"), {}, w.get());
    auto *button = new IconButton(QStringLiteral("sidebar.left"), QStringLiteral("Toggle sidebar"), w.get());
    button->move(200, 10);
    button->setCheckable(true);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    QSignalSpy chipClicks(chip, &QAbstractButton::clicked);
    chip->setFocus();
    QTest::keyClick(chip, Qt::Key_Space);
    QTest::keyClick(chip, Qt::Key_Return);
    QTest::keyClick(chip, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(chip, Qt::Key_A);
    QCOMPARE(chipClicks.count(), 3);

    QSignalSpy toggles(button, &QAbstractButton::toggled);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    QVERIFY(button->isChecked());
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(!button->isChecked());
    QCOMPARE(toggles.count(), 2);

    // A disabled control ignores the keys.
    button->setEnabled(false);
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(toggles.count(), 2);
}

void TestViewParts::backdropIsOnePerWindowAndEmptyAtFirst()
{
    auto a = window(QSize(200, 100));
    auto b = window(QSize(200, 100));
    auto *inA = new QWidget(new QWidget(a.get()));
    auto *inB = new QWidget(b.get());
    StageBackdrop *provider = StageBackdrop::of(inA);
    QVERIFY(provider);
    QCOMPARE(provider->parent(), a.get());
    QCOMPARE(StageBackdrop::of(a.get()), provider);
    QCOMPARE(StageBackdrop::of(inA->parentWidget()), provider);
    QVERIFY(StageBackdrop::of(inB) != provider);
    QVERIFY(provider->backdrop().isNull());
    QCOMPARE(StageBackdrop::of(nullptr), nullptr);
}

void TestViewParts::backdropOriginFollowsMovesAndResizes()
{
    auto w = window(QSize(300, 200));
    auto *outer = new QHBoxLayout(w.get());
    outer->setContentsMargins(7, 9, 7, 9);
    outer->addStretch(1);
    auto *column = new QWidget;
    auto *inner = new QHBoxLayout(column);
    inner->setContentsMargins(5, 5, 5, 5);
    auto *surface = new FrostedSurface(FrostRole::chip, FrostShape::capsule());
    surface->setFixedSize(80, 30);
    inner->addWidget(surface);
    outer->addWidget(column);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCoreApplication::processEvents();

    StageBackdrop *provider = StageBackdrop::of(surface);
    const QPoint first = StageBackdrop::originOf(surface);
    QCOMPARE(first, surface->mapTo(w.get(), QPoint(0, 0)));
    QVERIFY(first.x() > 100); // pushed to the right by the stretch
    QCOMPARE(provider->contextFor(surface).origin, QPointF(first));

    // Moving the window keeps the origin: it is in window coordinates.
    w->move(w->pos() + QPoint(40, 25));
    QCoreApplication::processEvents();
    QCOMPARE(StageBackdrop::originOf(surface), first);

    // Resizing moves the surface inside the window, and the origin with it.
    w->resize(500, 260);
    QCoreApplication::processEvents();
    const QPoint second = StageBackdrop::originOf(surface);
    QCOMPARE(second, surface->mapTo(w.get(), QPoint(0, 0)));
    QCOMPARE(second.x() - first.x(), 200);
    QCOMPARE(StageBackdrop::originOf(w.get()), QPoint(0, 0));
}

void TestViewParts::backdropRefitsOnlyOnPictureOrSize()
{
    auto w = window(QSize(300, 200));
    auto *surface = new FrostedSurface(FrostRole::card, FrostShape::roundedRect(12), w.get());
    surface->setGeometry(10, 10, 100, 60);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    StageBackdrop *provider = StageBackdrop::of(w.get());
    QSignalSpy changes(provider, &StageBackdrop::changed);
    PaintCounter counter;
    surface->installEventFilter(&counter);

    provider->setPicture(redBlue(QSize(900, 300)));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(provider->backdrop().size(), QSize(300, 200));
    QCoreApplication::processEvents();
    QVERIFY(counter.paints > 0); // surfaces repaint on a new backdrop

    // Fitted to fill: the 3:1 picture is cut at its sides, so the window's
    // left edge shows red and its right edge blue, both from the middle.
    const FrostBackdrop fitted = provider->backdrop();
    QVERIFY(fitted.blurred(0.01).pixelColor(2, 100).red() > 150);
    QVERIFY(fitted.blurred(0.01).pixelColor(297, 100).blue() > 150);

    w->move(w->pos() + QPoint(10, 10));
    QCoreApplication::processEvents();
    QCOMPARE(changes.count(), 1); // a move changes nothing
    QVERIFY(provider->backdrop().blurred(40).cacheKey() == fitted.blurred(40).cacheKey()); // still the same backdrop

    w->resize(420, 240);
    QCoreApplication::processEvents();
    QCOMPARE(changes.count(), 2);
    QCOMPARE(provider->backdrop().size(), QSize(420, 240));

    // A ready-made backdrop is kept as it is through resizes.
    provider->setBackdrop(FrostBackdrop(redBlue(QSize(50, 50))));
    w->resize(300, 200);
    QCoreApplication::processEvents();
    QCOMPARE(provider->backdrop().size(), QSize(50, 50));
    QCOMPARE(changes.count(), 3);

    provider->setPicture(QImage());
    QVERIFY(provider->backdrop().isNull());
}

// A live resize of a shown window: the steps get a draft backdrop, and once
// no resize came for a while the window's surfaces get the very backdrop a
// still window of that size has, with one more change to repaint them.
void TestViewParts::backdropIsDraftOnlyWhileAResizeRuns()
{
    auto w = window(QSize(300, 200));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    StageBackdrop *provider = StageBackdrop::of(w.get());
    const QImage picture = redBlue(QSize(900, 300));
    provider->setPicture(picture);
    QVERIFY(!provider->backdrop().isDraft()); // a window that just showed is no resize
    QSignalSpy changes(provider, &StageBackdrop::changed);
    QSignalSpy settled(provider, &StageBackdrop::resizeSettled);

    quint64 blurs = 0;
    for (int step = 1; step <= 5; ++step) {
        w->resize(300 + 13 * step, 200 + 7 * step);
        QCoreApplication::processEvents();
        QVERIFY(provider->isLiveResizing());
        const FrostBackdrop draft = provider->backdrop();
        QVERIFY(draft.isDraft());
        QCOMPARE(draft.size(), w->size());
        // The draft's blur still covers the whole window, red at left, blue at right.
        double k = 1;
        const QImage soft = draft.blurred(20, &k);
        QVERIFY(qAbs(soft.width() * k - w->width()) <= k);
        QVERIFY(soft.pixelColor(0, soft.height() / 2).red() > 150);
        QVERIFY(soft.pixelColor(soft.width() - 1, soft.height() / 2).blue() > 150);
        // Only the first step blurs; the others cut their drafts from its blur.
        if (step == 1)
            blurs = FrostBackdrop::sceneBlurCount();
        QCOMPARE(FrostBackdrop::sceneBlurCount(), blurs);
    }
    QCOMPARE(changes.count(), 5);
    QTRY_COMPARE(settled.count(), 1);
    QVERIFY(!provider->isLiveResizing());
    QCOMPARE(changes.count(), 6);
    const FrostBackdrop full = provider->backdrop();
    QVERIFY(!full.isDraft());
    const FrostBackdrop still = FrostBackdrop::fromPicture(picture, w->size());
    for (double radius : {0.01, 20.0, 48.0})
        QCOMPARE(full.blurred(radius), still.blurred(radius));
}

// A veil laid over the backdrop (the veil slider being dragged) keeps the
// blurs already made and lays the veil over them: the glass shows what a
// backdrop of the veiled picture shows, and no scene is blurred again.
void TestViewParts::aNewVeilBlursNothingAgain()
{
    auto w = window(QSize(300, 200));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    StageBackdrop *provider = StageBackdrop::of(w.get());
    const QImage picture = redBlue(QSize(900, 300));
    provider->setPicture(picture);
    const QList<double> radii{20.0, 48.0};
    for (double radius : radii)
        provider->backdrop().blurred(radius);
    const quint64 blurs = FrostBackdrop::sceneBlurCount();
    QSignalSpy changes(provider, &StageBackdrop::changed);

    QList<std::pair<QColor, FrostBackdrop>> veiled;
    for (double opacity : {0.2, 0.35, 0.6, 0.9}) {
        const QColor veil = MirlTheme::faded(MirlTheme::bg(), opacity);
        const quint64 before = provider->backdrop().identity();
        provider->setVeil(veil);
        const FrostBackdrop now = provider->backdrop();
        QVERIFY(now.identity() != before); // what was painted over the old one is painted anew
        QCOMPARE(now.veil(), veil);
        for (double radius : radii)
            now.blurred(radius);
        veiled.append({veil, now});
    }
    QCOMPARE(FrostBackdrop::sceneBlurCount(), blurs);
    QCOMPARE(changes.count(), 4);

    for (const auto &[veil, backdrop] : veiled) {
        QImage under = picture;
        QPainter(&under).fillRect(under.rect(), veil);
        const FrostBackdrop reference = FrostBackdrop::fromPicture(under, w->size());
        for (double radius : radii) {
            const QImage a = backdrop.blurred(radius).convertToFormat(QImage::Format_ARGB32);
            const QImage b = reference.blurred(radius).convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(a.size(), b.size());
            int worst = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                      std::abs(qBlue(p) - qBlue(q))});
                }
            QVERIFY2(worst <= 3, qPrintable(QStringLiteral("%1 apart at radius %2").arg(worst).arg(radius)));
        }
    }
}

// The saturation lift rounds each channel half away from zero, as
// std::lround does, for every opacity and every factor the glass uses or
// might: pictures lifted before keep their exact pixels.
void TestViewParts::saturationLiftRoundsAsTheLibraryDoes()
{
    QImage image(QSize(256, 64), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int a = std::min(255, y * 4 + 3);
            image.setPixel(x, y, qRgba(x * a / 255, (x * 7 + y) % 256 * a / 255, (255 - x) * a / 255, a));
        }
    for (double factor : {1.15, 0.5, 1.5, 2.0, 0.2}) {
        QImage lifted = image;
        Blur::saturate(lifted, factor);
        QImage expected = image;
        for (int y = 0; y < expected.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(expected.scanLine(y));
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb px = line[x];
                const int a = qAlpha(px);
                const double r = qRed(px), g = qGreen(px), b = qBlue(px);
                const double grey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                const auto channel = [&](double c) { return std::clamp(int(std::lround(grey + (c - grey) * factor)), 0, a); };
                line[x] = qRgba(channel(r), channel(g), channel(b), a);
            }
        }
        QCOMPARE(lifted, expected);
    }
}

// What text reads off the glass during a live resize is read off the draft;
// once it settles, the same read gives what a window that never moved reads
// at that size, and no backdrop takes the identity of one made before it.
void TestViewParts::readsOverADraftEndWithTheResize()
{
    const QImage picture = redBlue(QSize(900, 300));
    auto w = window(QSize(300, 200));
    auto *place = new QWidget(w.get());
    place->setGeometry(120, 60, 60, 40); // across the picture's red and blue
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    StageBackdrop *provider = StageBackdrop::of(w.get());
    provider->setPicture(picture);
    QSignalSpy settled(provider, &StageBackdrop::resizeSettled);
    QSet<quint64> identities;
    for (int step = 1; step <= 4; ++step) {
        w->resize(300 + 10 * step, 200 + 5 * step);
        QCoreApplication::processEvents();
        QVERIFY(provider->backdrop().isDraft());
        identities.insert(provider->backdrop().identity());
        rowSurfaceUnder(1, place, QRectF(place->rect()));
    }
    QTRY_COMPARE(settled.count(), 1);
    QVERIFY(!provider->backdrop().isDraft());
    identities.insert(provider->backdrop().identity());
    QCOMPARE(identities.size(), 5);
    const MessageInks::Span settledRead = rowSurfaceUnder(1, place, QRectF(place->rect()));

    auto still = window(w->size());
    auto *same = new QWidget(still.get());
    same->setGeometry(place->geometry());
    still->show();
    QVERIFY(QTest::qWaitForWindowExposed(still.get()));
    StageBackdrop::of(still.get())->setPicture(picture);
    QVERIFY(!StageBackdrop::of(still.get())->backdrop().isDraft());
    const MessageInks::Span stillRead = rowSurfaceUnder(1, same, QRectF(same->rect()));
    QCOMPARE(settledRead.darkest, stillRead.darkest);
    QCOMPARE(settledRead.lightest, stillRead.lightest);
}

void TestViewParts::sidebarGlassIsFullQualityOutsideAResize()
{
    // A picture whose top and bottom differ, so a taller sidebar shows it otherwise.
    QImage picture(QSize(600, 400), QImage::Format_RGB32);
    picture.fill(QColor(240, 220, 40));
    QPainter(&picture).fillRect(QRect(0, 200, 600, 200), QColor(20, 30, 120));
    const auto glass = [&picture](QSize size, bool draft) {
        SidebarGlassBackground background;
        background.stageEnabled = true;
        background.loadedImage = picture;
        background.draft = draft;
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        background.paint(p, QRectF(QPointF(0, 0), QSizeF(size)));
        return image;
    };
    const QSize tall(260, 560);
    const QSize shorter(260, 500);
    const QColor floor(128, 128, 128);
    const QImage reference = glass(tall, false);
    SidebarGlassBackground stage;
    stage.stageEnabled = true;
    stage.loadedImage = picture;
    const QColor referenceColor = stage.paintedColor(floor, tall);
    glass(shorter, false);
    // During a live resize the glass stretches what it has; once it settles
    // the full-quality glass and the colour its text is checked on come back.
    const QImage draft = glass(tall, true);
    QCOMPARE(draft.size(), tall);
    QCOMPARE(glass(tall, false), reference);
    QCOMPARE(stage.paintedColor(floor, tall), referenceColor);
    // With no full-quality glass of a new picture at hand a draft blurs
    // coarsely, and that never stands in for the full one.
    picture.setPixelColor(0, 0, QColor(0, 0, 0));
    glass(tall, true);
    const QImage afterDraft = glass(tall, false);
    glass(shorter, false);
    QCOMPARE(glass(tall, false), afterDraft);
}

// A frosted control lays its fill into its copy at every full-quality paint:
// the first step of a live resize, wherever it moves the control, copies
// that fill, and the paint after the resize settles is the control's own
// fill over the new backdrop again, not the copy.
void TestViewParts::controlCopiesItsFrostOnlyWhileAResizeRuns()
{
    const FrostShapeBackground chip{MirlTheme::FrostRole::chip, FrostShape::roundedRect(8), true, false};
    const QRectF box(0, 0, 120, 30);
    const auto paint = [&](const FrostContext &context, bool live, FrostResizeCopy &copy) {
        QImage image(box.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        chip.paint(p, box, context, live, copy);
        return image;
    };
    const auto direct = [&](const FrostContext &context) {
        QImage image(box.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter p(&image);
        chip.paint(p, box, context);
        return image;
    };
    // The largest difference of any channel of any pixel.
    const auto apart = [](const QImage &a, const QImage &b) {
        int most = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
                most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                 std::abs(p.blue() - q.blue())});
            }
        return most;
    };
    const FrostBackdrop before = FrostBackdrop::fromPicture(redBlue(QSize(900, 300)), QSize(600, 200));
    const FrostContext overRed{before, QPointF(20, 80)};
    FrostResizeCopy copy;
    const QImage settled = paint(overRed, false, copy);
    QVERIFY(!copy.picture.isNull());
    QVERIFY(apart(settled, direct(overRed)) <= 2);

    // A step of the drag: a draft backdrop, the control moved over the blue.
    const FrostBackdrop draft
        = FrostBackdrop::fromPicture(redBlue(QSize(900, 300)), QSize(640, 210), FrostBackdrop::Quality::draft);
    const FrostContext overBlue{draft, QPointF(460, 80)};
    QCOMPARE(paint(overBlue, true, copy), settled);

    // Settled: the fill over the full-quality backdrop where the control now is.
    const FrostContext after{FrostBackdrop::fromPicture(redBlue(QSize(900, 300)), QSize(640, 210)), QPointF(460, 80)};
    const QImage repainted = paint(after, false, copy);
    QVERIFY(apart(repainted, direct(after)) <= 2);
    QVERIFY(apart(repainted, settled) > 40);
}

// A frosted capsule keeps its painted shadow and glass through a live resize,
// wherever the resize moves it, and paints them anew over the full-quality
// backdrop where it then stands once the resize settles.
void TestViewParts::capsuleKeepsItsGlassOnlyWhileAResizeRuns()
{
    auto w = window(QSize(300, 200));
    auto *capsule = new FrostCapsule(w.get());
    capsule->setGeometry(QRect(QPoint(10, 60), FrostCapsule::outerSize(QSizeF(100, 28))));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    StageBackdrop *provider = StageBackdrop::of(w.get());
    provider->setPicture(redBlue(QSize(900, 300)));
    // The glass's colour in the middle of the capsule.
    const auto middle = [&](const QImage &shot) { return shot.pixelColor(shot.width() / 2, shot.height() / 2); };
    const QImage overRed = capsule->grab().toImage();
    QVERIFY(middle(overRed).red() > middle(overRed).blue());

    // A step of a drag that moves the capsule over the blue half.
    w->resize(320, 210);
    capsule->move(200, 60);
    QCoreApplication::processEvents();
    QVERIFY(provider->isLiveResizing());
    QCOMPARE(capsule->grab().toImage(), overRed);

    QTRY_VERIFY(!provider->isLiveResizing());
    const QImage settled = capsule->grab().toImage();
    QVERIFY(middle(settled).blue() > middle(settled).red());
}

// A frosted pane keeps the glass it painted before a live resize, stretched
// to each size the drag gives it with its corners and edge as they were, and
// paints it anew over the backdrop where it then stands once the resize
// settles.
void TestViewParts::paneStretchesItsGlassOnlyWhileAResizeRuns()
{
    auto w = window(QSize(300, 200));
    auto *pane = new FrostedSurface(MirlTheme::FrostRole::card, FrostShape::roundedRect(12), w.get());
    pane->setStroke(true);
    pane->setGeometry(10, 40, 100, 80);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    StageBackdrop *provider = StageBackdrop::of(w.get());
    provider->setPicture(redBlue(QSize(900, 300)));
    const auto middle = [](const QImage &shot) { return shot.pixelColor(shot.width() / 2, shot.height() / 2); };
    const QImage overRed = pane->grab().toImage();
    QVERIFY(middle(overRed).red() > middle(overRed).blue());

    // A step of a drag that moves the pane over the blue half and makes it larger.
    w->resize(320, 210);
    pane->setGeometry(180, 40, 120, 90);
    QCoreApplication::processEvents();
    QVERIFY(provider->isLiveResizing());
    const QImage stretched = pane->grab().toImage();
    QCOMPARE(stretched.size(), QSize(120, 90));
    QVERIFY(middle(stretched).red() > middle(stretched).blue());
    // The corners, their curve and edge, are those painted at the old size.
    const int corner = 20; // within the curve (1.53 radii) and the edge
    QCOMPARE(stretched.copy(0, 0, corner, corner), overRed.copy(0, 0, corner, corner));
    QCOMPARE(stretched.copy(120 - corner, 90 - corner, corner, corner),
             overRed.copy(100 - corner, 80 - corner, corner, corner));

    QTRY_VERIFY(!provider->isLiveResizing());
    const QImage settled = pane->grab().toImage();
    QVERIFY(middle(settled).blue() > middle(settled).red());
}

void TestViewParts::draftShowsThePictureWhereTheFullBackdropDoes_data()
{
    QTest::addColumn<QSize>("window");
    // The first size makes the shared draft blurs; the others cut from them.
    QTest::newRow("wide window") << QSize(640, 300);
    QTest::newRow("taller window") << QSize(600, 420);
    QTest::newRow("narrow window") << QSize(380, 400);
}

void TestViewParts::draftShowsThePictureWhereTheFullBackdropDoes()
{
    QFETCH(QSize, window);
    // Four quarters of clearly different colours.
    QImage picture(QSize(800, 500), QImage::Format_RGB32);
    {
        QPainter p(&picture);
        p.fillRect(QRect(0, 0, 400, 250), QColor(230, 40, 40));
        p.fillRect(QRect(400, 0, 400, 250), QColor(40, 200, 60));
        p.fillRect(QRect(0, 250, 400, 250), QColor(40, 60, 220));
        p.fillRect(QRect(400, 250, 400, 250), QColor(240, 230, 60));
    }
    const FrostBackdrop full = FrostBackdrop::fromPicture(picture, window);
    const FrostBackdrop draft = FrostBackdrop::fromPicture(picture, window, FrostBackdrop::Quality::draft);
    QVERIFY(draft.isDraft());
    const double w = window.width(), h = window.height();
    for (const QRectF &area : {QRectF(w * 0.1, h * 0.1, w * 0.2, h * 0.2), QRectF(w * 0.7, h * 0.1, w * 0.2, h * 0.2),
                               QRectF(w * 0.1, h * 0.7, w * 0.2, h * 0.2), QRectF(w * 0.7, h * 0.7, w * 0.2, h * 0.2)}) {
        const QColor a = full.meanColor(area);
        const QColor b = draft.meanColor(area);
        const int off = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        QVERIFY2(off < 60, qPrintable(QStringLiteral("%1 vs %2 at %3,%4").arg(a.name(), b.name()).arg(area.x()).arg(area.y())));
    }
}

void TestViewParts::iconStemsAreCrisp_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("weight");
    QTest::addColumn<QPointF>("at");
    for (int side : {16, 24})
        for (double ratio : {1.0, 2.0})
            for (auto weight : {Symbols::Weight::regular, Symbols::Weight::semibold})
                for (QPointF at : {QPointF(4, 4), QPointF(4.3, 3.6)})
                    QTest::addRow("%d px @%gx weight %d at %g,%g", side, ratio, int(weight), at.x(), at.y())
                        << side << ratio << int(weight) << at;
}

void TestViewParts::iconStemsAreCrisp()
{
    QFETCH(int, side);
    QFETCH(double, ratio);
    QFETCH(int, weight);
    QFETCH(QPointF, at);
    const int logical = side + 8;
    QImage image(int(logical * ratio), int(logical * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(p, QRectF(at, QSizeF(side, side)), QStringLiteral("plus"), Qt::white, Symbols::Weight(weight));
    }
    // "plus" is a vertical stem and a horizontal bar crossing at the centre;
    // a row a third of the way down crosses only the stem, a column a third of
    // the way across only the bar.
    const double k = ratio;
    const int row = int((at.y() + side / 3.0) * k);
    const int column = int((at.x() + side / 3.0) * k);
    const double stem = crispness(image, row, int(at.x() * k), int((at.x() + side) * k));
    QImage turned = image.transformed(QTransform().rotate(90));
    const double bar = crispness(turned, column, 0, turned.width());
    if (stem < 0.9 || bar < 0.9)
        saveShot(image.scaled(image.size() * 8), QStringLiteral("soft_plus_%1_%2").arg(side).arg(ratio));
    QVERIFY2(stem >= 0.9, qPrintable(QStringLiteral("stem %1").arg(stem)));
    QVERIFY2(bar >= 0.9, qPrintable(QStringLiteral("bar %1").arg(bar)));
}

void TestViewParts::everySymbolDrawsWhenFitted()
{
    // Fitting rewrites the drawings; each must still draw, inside its square,
    // and heavier weights must still draw heavier.
    for (const QString &name : Symbols::names()) {
        for (int side : {10, 16, 24}) {
            const QImage image = Symbols::image(name, side, Qt::white);
            QVERIFY2(!image.isNull(), qPrintable(name));
            double ink = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    ink += qAlpha(image.pixel(x, y)) / 255.0;
            QVERIFY2(ink >= side / 2.0, qPrintable(QStringLiteral("%1 at %2").arg(name).arg(side)));
        }
    }
    // Dots (the "i" of the info symbol) survive at one-pixel lines, where
    // the painter would otherwise draw them as hairlines without their caps.
    const QImage info = Symbols::image(QStringLiteral("info.circle"), 16, Qt::white);
    int dot = 0;
    for (int y = 4; y <= 6; ++y)
        for (int x = 7; x <= 9; ++x)
            dot = std::max(dot, qAlpha(info.pixel(x, y)));
    QVERIFY2(dot > 150, qPrintable(QString::number(dot)));

    const auto ink = [](Symbols::Weight weight) {
        const QImage image = Symbols::image(QStringLiteral("xmark"), 48, Qt::white, weight);
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qAlpha(image.pixel(x, y));
        return sum;
    };
    QVERIFY(ink(Symbols::Weight::bold) > ink(Symbols::Weight::regular));
}

void TestViewParts::shotsOnlyWhenAsked()
{
    const QByteArray saved = qgetenv("MIRL_SHOTS");
    QWidget widget;
    widget.resize(20, 10);
    qunsetenv("MIRL_SHOTS");
    QVERIFY(saveShot(&widget, QStringLiteral("nothing")).isEmpty());
    qputenv("MIRL_SHOTS", m_home->file(QStringLiteral("shots")).toUtf8());
    const QString path = saveShot(&widget, QStringLiteral("../outside/name"));
    QCOMPARE(path, m_home->file(QStringLiteral("shots/_outside_name.png")));
    QCOMPARE(QImage(path).size(), QSize(20, 10));
    if (saved.isNull())
        qunsetenv("MIRL_SHOTS");
    else
        qputenv("MIRL_SHOTS", saved);
}

QTEST_MAIN(TestViewParts)
#include "tst_view_parts.moc"
