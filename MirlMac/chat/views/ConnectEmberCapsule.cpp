/*
 * Paints a glowing capsule button whose look is driven by three numbers between 0 and 1: the
 * breath, the hover and the press. Each has its own animation that stores the value and asks for a
 * repaint, and paintEvent derives opacities, radius and scale from them. Pointer events start the
 * hover and press animations; showing, hiding and the motion preference start or stop the breath
 * through updateBreathing. The widget is larger than the visible capsule, to leave room for the
 * glow, so painting, sizing and hit testing all count the same margin.
 */
#include "ConnectEmberCapsule.h"

#include "theme/Blur.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/UISkin.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace {

constexpr double kPadX = Style::Spacing::xLarge; // 14
constexpr double kPadY = 9;
constexpr double kSymbolGap = Style::Spacing::small;
constexpr double kGlowMargin = 20; // room for the outer glow (14 pt, 4 pt down) and the hover swell

// Breathing and reduced-motion opacities of the outer glow and the top bloom.
constexpr double kGlowStill = 0.25, kGlowLow = 0.20, kGlowHigh = 0.30, kGlowHover = 0.08;
constexpr double kBloomStill = 0.28, kBloomLow = 0.22, kBloomHigh = 0.34, kBloomHover = 0.10;

constexpr double kPressedScale = 0.985;
constexpr double kHoverScale = 1.012;
constexpr double kGlowRadius = 14;
constexpr double kGlowRadiusPressed = 10;
constexpr double kGlowOffsetY = 4;
constexpr double kDropOpacity = 0.3;
constexpr double kDropRadius = 8;
constexpr double kDropOffsetY = 2;
constexpr double kHaloOpacity = 0.22;
constexpr double kHaloRadius = 5;
constexpr double kElevatedOpacity = 0.32;
constexpr double kBloomCentreY = -0.35;  // of the capsule's height, above its top
constexpr double kBloomRadius = 240;
constexpr double kBottomGlowCentreY = 1.35;
constexpr double kBottomGlowRadius = 200;
constexpr double kBottomGlowOpacity = 0.18;
constexpr double kMaterialOpacity = 0.3;
constexpr double kSheenOpacity = 0.1;
constexpr double kShadeOpacity = 0.15;
constexpr double kRimWidth = 1;
constexpr double kRimTop = 0.45, kRimTopHover = 0.55, kRimBottom = 0.06;
constexpr double kFineRimWidth = 0.6;
constexpr double kFineRimOpacity = 0.18;
constexpr int kHoverMs = Style::Duration::release; // 0.18 s
constexpr int kPressMs = Style::Duration::press;   // 0.1 s
constexpr int kReleaseMs = Style::Duration::release;

QFont labelFont()
{
    return Style::font(Style::FontSize::callout, Style::Weight::semibold);
}

// A corner radius of half the height turns both ends into half circles.
QPainterPath capsulePath(const QRectF &rect)
{
    QPainterPath path;
    const double r = rect.height() / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace

QColor ConnectEmberCapsule::warmLight()
{
    return colorFromSkinHex(QStringLiteral("FFC9A3"));
}

QColor ConnectEmberCapsule::emberDeep()
{
    return colorFromSkinHex(QStringLiteral("F2611F"));
}

QColor ConnectEmberCapsule::emberWarm()
{
    return colorFromSkinHex(QStringLiteral("FF9E38"));
}

// The breath moves the base from 0.20 to 0.30, and its midpoint 0.25 equals the value used under
// reduced motion. Full hover adds 0.08, so the strongest glow is 0.38.
double ConnectEmberCapsule::glowOpacity(bool reduceMotion, double breath, double hover)
{
    const double base = reduceMotion ? kGlowStill : kGlowLow + (kGlowHigh - kGlowLow) * breath;
    return base + kGlowHover * hover;
}

// Works like the glow: the base runs from 0.22 to 0.34 around the still value 0.28, and full hover
// lifts the peak to 0.44.
double ConnectEmberCapsule::bloomTopOpacity(bool reduceMotion, double breath, double hover)
{
    const double base = reduceMotion ? kBloomStill : kBloomLow + (kBloomHigh - kBloomLow) * breath;
    return base + kBloomHover * hover;
}

ConnectEmberCapsule::ConnectEmberCapsule(const QString &title, const QString &symbol, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);

    // The breath swings 0 → 1 in 4.5 s, then back, for as long as it is shown.
    m_breathAnimation.setStartValue(0.0);
    m_breathAnimation.setEndValue(1.0);
    m_breathAnimation.setDuration(kBreathMs);
    m_breathAnimation.setEasingCurve(Style::easeInOut());
    connect(&m_breathAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_breath = v.toDouble();
        update();
    });
    // One run covers half a breath. At its natural end the direction is turned round and
    // updateBreathing starts the next half, or leaves it stopped if the capsule may no longer
    // breathe. Stopping the animation by hand does not emit finished, so it does not flip the
    // direction.
    connect(&m_breathAnimation, &QAbstractAnimation::finished, this, [this] {
        m_breathAnimation.setDirection(m_breathAnimation.direction() == QAbstractAnimation::Forward
                                           ? QAbstractAnimation::Backward
                                           : QAbstractAnimation::Forward);
        updateBreathing();
    });
    // The lambda copies the pointer to the member, not the loop variable, so it stays valid after
    // the loop ends.
    for (auto [animation, value] : {std::pair{&m_hoverAnimation, &m_hover}, std::pair{&m_pressAnimation, &m_press}}) {
        animation->setEasingCurve(Style::easeOut());
        connect(animation, &QVariantAnimation::valueChanged, this, [this, value = value](const QVariant &v) {
            *value = v.toDouble();
            update();
        });
    }
    // The repaint is needed as well, because the still opacities replace the breathing ones even
    // when no animation is running to ask for it.
    connect(&MotionPreference::shared(), &MotionPreference::changed, this, [this] {
        updateBreathing();
        update();
    });
}

// Starts from the value on screen and not from the far end, so a change of mind does not jump:
// leaving when the hover has reached 0.4 fades from 0.4 to 0. The full duration applies even to
// such a shorter way.
void ConnectEmberCapsule::animateTo(QVariantAnimation &animation, double &value, double target, int ms)
{
    animation.stop();
    animation.setStartValue(value);
    animation.setEndValue(target);
    animation.setDuration(ms);
    animation.start();
}

void ConnectEmberCapsule::setHovering(bool hovering)
{
    // Without this check a repeated call would restart the animation towards the target it already
    // has.
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    animateTo(m_hoverAnimation, m_hover, hovering ? 1 : 0, kHoverMs);
}

void ConnectEmberCapsule::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    // Pressing answers in 0.1 s and letting go takes 0.18 s.
    animateTo(m_pressAnimation, m_press, pressed ? 1 : 0, pressed ? kPressMs : kReleaseMs);
}

// The one place that starts or stops the breath, so it can be called after any change that
// matters. It breathes only while the widget is visible and motion is not reduced.
void ConnectEmberCapsule::updateBreathing()
{
    const bool breathe = isVisible() && !MotionPreference::shared().reduceMotion();
    if (!breathe) {
        m_breathAnimation.stop();
        // Hiding keeps the last breath value; reduced motion clears it, and the opacities do not
        // read it in that state.
        if (MotionPreference::shared().reduceMotion())
            m_breath = 0;
        return;
    }
    if (m_breathAnimation.state() != QAbstractAnimation::Running)
        m_breathAnimation.start();
}

double ConnectEmberCapsule::glowOpacity() const
{
    return glowOpacity(MotionPreference::shared().reduceMotion(), m_breath, m_hover);
}

double ConnectEmberCapsule::bloomTopOpacity() const
{
    return bloomTopOpacity(MotionPreference::shared().reduceMotion(), m_breath, m_hover);
}

// The press blends from the current hover scale to 0.985, so a full press ends at the same size
// with or without hover. Fully hovered and half pressed gives 1.012 + (0.985 - 1.012) * 0.5 =
// 0.9985.
double ConnectEmberCapsule::scale() const
{
    const double hovered = 1 + (kHoverScale - 1) * m_hover;
    return hovered + (kPressedScale - hovered) * m_press;
}

// The glow draws in from 14 to 10 as the press goes from 0 to 1.
double ConnectEmberCapsule::glowRadius() const
{
    return kGlowRadius + (kGlowRadiusPressed - kGlowRadius) * m_press;
}

double ConnectEmberCapsule::rimTopOpacity() const
{
    return kRimTop + (kRimTopHover - kRimTop) * m_hover;
}

QSize ConnectEmberCapsule::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    const double symbol = Style::FontSize::callout + 2;
    const double labelWidth = (m_symbol.isEmpty() ? 0 : symbol + kSymbolGap) + fm.horizontalAdvance(text());
    const double labelHeight = std::max(fm.height(), symbol);
    // Besides the capsule's own padding, the glow margin adds 20 on each side, so a layout sees a
    // widget 40 wider and taller than the visible capsule.
    return {int(std::ceil(labelWidth + 2 * kPadX + 2 * kGlowMargin)),
            int(std::ceil(labelHeight + 2 * kPadY + 2 * kGlowMargin))};
}

QRectF ConnectEmberCapsule::capsuleRect() const
{
    return QRectF(rect()).adjusted(kGlowMargin, kGlowMargin, -kGlowMargin, -kGlowMargin);
}

// Limits clicks to the capsule, leaving out the glow margin and the corners outside the round
// ends. The unscaled shape is used, so the target does not move while the capsule swells or
// shrinks.
bool ConnectEmberCapsule::hitButton(const QPoint &pos) const
{
    return capsulePath(capsuleRect()).contains(pos);
}

void ConnectEmberCapsule::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void ConnectEmberCapsule::leaveEvent(QEvent *event)
{
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void ConnectEmberCapsule::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        setPressed(true);
    QAbstractButton::mousePressEvent(event);
}

void ConnectEmberCapsule::mouseMoveEvent(QMouseEvent *event)
{
    // Held stays held wherever the pointer goes, until the release; the
    // click itself follows the button's own rules.
    QAbstractButton::mouseMoveEvent(event);
}

void ConnectEmberCapsule::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        setPressed(false);
    QAbstractButton::mouseReleaseEvent(event);
}

void ConnectEmberCapsule::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    // Runs from the show and hide events because the visible state, which Qt has already updated
    // by then, decides whether to breathe.
    updateBreathing();
}

void ConnectEmberCapsule::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    updateBreathing();
}

void ConnectEmberCapsule::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void ConnectEmberCapsule::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

void ConnectEmberCapsule::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF base = capsuleRect();
    const QPointF centre = base.center();
    // Moving the centre to the origin, scaling and moving back keeps the capsule centred while it
    // changes size. Everything painted below, glows and label included, scales with it.
    p.translate(centre);
    p.scale(scale(), scale());
    p.translate(-centre);
    const QPainterPath shape = capsulePath(base);

    // Glows under the capsule: the ember glow, then the drop shadow.
    Blur::paintShadow(p, shape, MirlTheme::faded(emberDeep(), glowOpacity()), glowRadius(), QPointF(0, kGlowOffsetY));
    Blur::paintShadow(p, shape, QColor::fromRgbF(0, 0, 0, float(kDropOpacity)), kDropRadius, QPointF(0, kDropOffsetY));

    const FrostContext context = StageBackdrop::of(this)->contextFor(this);
    p.save();
    // The clip holds the frost, the material and the rectangular fills below to the capsule's
    // outline. It comes after the glows, which have to spill outside.
    p.setClipPath(shape);
    FrostShapeBackground frost{MirlTheme::FrostRole::field, FrostShape::capsule(), false, false};
    frost.paint(p, base, context);
    p.fillPath(shape, MirlTheme::faded(MirlTheme::elevated(), kElevatedOpacity));

    // For a capsule 40 high the bloom is centred 14 above the top edge and the lower glow 14 below
    // the bottom edge, so only the outer part of each circle falls inside.
    QRadialGradient bloom(QPointF(base.center().x(), base.top() + kBloomCentreY * base.height()), kBloomRadius);
    bloom.setColorAt(0, MirlTheme::faded(warmLight(), bloomTopOpacity()));
    bloom.setColorAt(1, Qt::transparent);
    p.fillPath(shape, bloom);
    QRadialGradient glow(QPointF(base.center().x(), base.top() + kBottomGlowCentreY * base.height()), kBottomGlowRadius);
    glow.setColorAt(0, MirlTheme::faded(emberDeep(), kBottomGlowOpacity));
    glow.setColorAt(1, Qt::transparent);
    p.fillPath(shape, glow);

    paintMaterial(p, shape, materialLook(MirlTheme::FrameworkMaterial::ultraThin), context, kMaterialOpacity);

    // The sheen covers the upper half and fades out at the middle, where the shade begins and
    // darkens towards the bottom; both are clear where they meet, so no seam shows.
    QLinearGradient sheen(base.topLeft(), QPointF(base.left(), base.center().y()));
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, float(kSheenOpacity)));
    sheen.setColorAt(1, Qt::transparent);
    p.fillRect(QRectF(base.topLeft(), QPointF(base.right(), base.center().y())), sheen);
    QLinearGradient shade(QPointF(base.left(), base.center().y()), base.bottomLeft());
    shade.setColorAt(0, Qt::transparent);
    shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, float(kShadeOpacity)));
    p.fillRect(QRectF(QPointF(base.left(), base.center().y()), base.bottomRight()), shade);
    // Lifts the clip before the rims and the label, whose soft edges and halo it would otherwise
    // cut.
    p.restore();

    // The rims, inside the edge.
    const QRectF rim = base.adjusted(kRimWidth / 2, kRimWidth / 2, -kRimWidth / 2, -kRimWidth / 2);
    QLinearGradient rimInk(rim.topLeft(), rim.bottomLeft());
    rimInk.setColorAt(0, QColor::fromRgbF(1, 1, 1, float(rimTopOpacity())));
    rimInk.setColorAt(1, QColor::fromRgbF(1, 1, 1, float(kRimBottom)));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(rimInk), kRimWidth));
    p.drawPath(capsulePath(rim));
    const QRectF fine = base.adjusted(kFineRimWidth / 2, kFineRimWidth / 2, -kFineRimWidth / 2, -kFineRimWidth / 2);
    p.setPen(QPen(MirlTheme::faded(emberWarm(), kFineRimOpacity), kFineRimWidth));
    p.drawPath(capsulePath(fine));

    // The label with its warm halo.
    const QFontMetricsF fm(labelFont());
    const double symbol = Style::FontSize::callout + 2;
    // Must match the sum in sizeHint, or the label would no longer have its padding on both sides.
    const double labelWidth = (m_symbol.isEmpty() ? 0 : symbol + kSymbolGap) + fm.horizontalAdvance(text());
    const double x0 = base.center().x() - labelWidth / 2;
    // Used twice, for the halo and for the label itself. The offset lets it draw into an image
    // that has its own origin with the same coordinates as the widget.
    const auto drawLabel = [&](QPainter &painter, const QColor &ink, QPointF offset) {
        if (!m_symbol.isEmpty())
            Symbols::paint(painter, QRectF(QPointF(x0, base.center().y() - symbol / 2) + offset, QSizeF(symbol, symbol)),
                           m_symbol, ink, Symbols::Weight::semibold);
        painter.setFont(labelFont());
        painter.setPen(ink);
        const double textX = x0 + (m_symbol.isEmpty() ? 0 : symbol + kSymbolGap);
        painter.drawText(QRectF(QPointF(textX, base.top()) + offset, QSizeF(labelWidth, base.height())),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    };
    {
        // The halo: the label in ember, blurred, under the white label.
        const double dpr = devicePixelRatioF();
        const QRectF area = base.adjusted(-kHaloRadius, -kHaloRadius, kHaloRadius, kHaloRadius);
        // The image is made in device pixels to stay sharp: an area of 110 by 50 at a ratio of 2
        // needs 220 by 100. Setting the ratio on it lets the label be drawn in points.
        QImage halo((area.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        halo.setDevicePixelRatio(dpr);
        halo.fill(Qt::transparent);
        QPainter hp(&halo);
        hp.setRenderHint(QPainter::Antialiasing);
        drawLabel(hp, MirlTheme::faded(emberWarm(), kHaloOpacity), -area.topLeft());
        // Painting must be finished before the image is handed to the blur.
        hp.end();
        // The blur works on pixels, so its radius grows with the ratio: 2.5 at 1, 5 at 2.
        QImage blurred = Blur::blurred(halo, kHaloRadius / 2 * dpr);
        // Set on the result too, so that it is drawn at its size in points and lines up with the
        // label.
        blurred.setDevicePixelRatio(dpr);
        p.drawImage(area.topLeft(), blurred);
    }
    drawLabel(p, Qt::white, QPointF());

    FocusRing::noteOutline(this, shape);
}
