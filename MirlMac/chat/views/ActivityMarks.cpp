/*
 * Draws two decorative activity marks, each a cluster of five sparkle stars, and hides them from
 * mouse, keyboard focus and accessibility tools. Both marks build on the same star outline and
 * keep their geometry in tables of design units, which their static paint functions scale to the
 * requested size. The still mark repaints on a skin change or when Qt asks. The animated one also
 * runs a timer that merely requests repaints: paintEvent reads the clock and starFrame derives the
 * whole picture from that time, so no animation state is carried between frames. Show, hide and
 * motion preference changes all go through updateTimer.
 */
#include "ActivityMarks.h"

#include "platform/Clock.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// What assistive technology sees of a decorative mark: an element without a
// role, name or children, marked invisible, so readers skip it and the
// capsule around it is read by its own label alone.
class DecorativeAccessible : public QAccessibleWidget
{
public:
    explicit DecorativeAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::NoRole)
    {
    }
    QString text(QAccessible::Text) const override { return {}; }
    // Starts from an empty state instead of the base class's, so no flag such as focusable reaches
    // a reader alongside invisible.
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = true;
        return s;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
};

// Qt consults installed factories for other objects too, so anything but the two marks must return
// null to be handled elsewhere. The match is on the class name string: renaming a mark without
// changing it here would silently give that mark the ordinary widget interface again.
QAccessibleInterface *decorativeFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("RestingActivityMark") || className == QLatin1String("BreathingActivityMark"))
        return new DecorativeAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

// The marks are decoration: no clicks, no focus, nothing for a reader.
void makeDecorative(QWidget *mark)
{
    // The factory registration is process-wide, so a static local runs it once, when the first
    // mark is constructed.
    static const bool installed = [] {
        QAccessible::installFactory(decorativeFactory);
        return true;
    }();
    (void)installed;
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark->setFocusPolicy(Qt::NoFocus);
}

// The sparkle star's proportions of its half-side.
constexpr double kStarArm = 0.4;
constexpr double kStarWaist = 0.13;

// The resting mark: a 26-unit design square.
constexpr double kRestingDesign = 26;
constexpr double kRestingLightFill = 0.9;
constexpr double kRestingStrokeLight = 0.75;
constexpr double kRestingStrokeDark = 0.55;
constexpr double kRestingLineWidth = 0.85;
constexpr double kRestingMiterLimit = 10;

// The breathing mark: a 54-unit design square.
constexpr double kBreathingDesign = 54;
constexpr double kDensityMin = 0.2;
constexpr double kDensityMax = 1.0;
// One turn of the whole cluster takes 360 / 55, about 6.5 seconds.
constexpr double kOrbitDegreesPerSecond = 55;
constexpr double kMinLineWidth = 0.55;
// Lifts the breathing wave above 1 before starFrame caps it, so a star rests at its nearest for a
// moment instead of turning back at once.
constexpr double kBreathOvershoot = 1.15;
constexpr double kPull = 0.62;      // how far a near star is drawn to the centre
constexpr double kWobbleDamp = 0.75;
constexpr double kLightCoreOpacity = 0.92;

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180;
}

bool lightSkin()
{
    return SkinStore::shared().current().isLight();
}

} // namespace

// Walks eight points clockwise from the top tip, alternating tips and waist corners. The shorter
// side sets the radius and the star is centred: a 20 by 30 rectangle gives r = 10, side tips 4
// from the centre and waist corners 1.3 away on both axes.
QPainterPath SparkleStar::path(const QRectF &rect)
{
    const double r = std::min(rect.width(), rect.height()) / 2;
    const double arm = kStarArm * r;
    const double waist = kStarWaist * r;
    const double cx = rect.center().x();
    const double cy = rect.center().y();
    QPainterPath path;
    path.moveTo(cx, cy - r);
    path.lineTo(cx + waist, cy - waist);
    path.lineTo(cx + arm, cy);
    path.lineTo(cx + waist, cy + waist);
    path.lineTo(cx, cy + r);
    path.lineTo(cx - waist, cy + waist);
    path.lineTo(cx - arm, cy);
    path.lineTo(cx - waist, cy - waist);
    path.closeSubpath();
    return path;
}

// The resting mark.

const std::array<RestingActivityMark::Dot, 5> &RestingActivityMark::dots()
{
    static const std::array<Dot, 5> table = {{
        {0, -7.4, 9, 0.92},
        {6.6, 1.4, 6, 0.75},
        {-1.2, 6.5, 6.8, 0.82},
        {-6.6, -1.5, 5, 0.7},
        {3.5, -4, 4.3, 0.65},
    }};
    return table;
}

RestingActivityMark::RestingActivityMark(double size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    makeDecorative(this);
    setFixedSize(sizeHint());
    connect(&SkinStore::shared(), &SkinStore::changed, this, qOverload<>(&QWidget::update));
}

// Rounds up so a fractional size is not cut off: 20.5 gives a 21-pixel widget, and paintEvent then
// centres the mark with a 0.25 margin.
QSize RestingActivityMark::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

// Offsets and star sizes scale with the mark, but the outline width does not. At size 13 the scale
// is 0.5, so the first dot becomes a 4.5-wide star 3.7 above the centre.
void RestingActivityMark::paint(QPainter &painter, QPointF topLeft, double size)
{
    const bool light = lightSkin();
    const double scale = size / kRestingDesign;
    const QColor fill = light ? MirlTheme::faded(MirlTheme::accent(), kRestingLightFill) : QColor(Qt::white);
    QPen stroke(MirlTheme::faded(MirlTheme::accent(), light ? kRestingStrokeLight : kRestingStrokeDark), kRestingLineWidth,
                Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    // The tips are so narrow that Qt's default miter limit of 2 would cut them off.
    stroke.setMiterLimit(kRestingMiterLimit);
    const QPointF centre = topLeft + QPointF(size / 2, size / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Dot &dot : dots()) {
        const double side = dot.size * scale;
        const QPointF at = centre + QPointF(dot.x * scale, dot.y * scale);
        const QPainterPath star = SparkleStar::path(QRectF(at.x() - side / 2, at.y() - side / 2, side, side));
        painter.fillPath(star, MirlTheme::faded(fill, dot.opacity));
        painter.strokePath(star, stroke);
    }
    painter.restore();
}

void RestingActivityMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QPointF((width() - m_size) / 2, (height() - m_size) / 2), m_size);
}

// The breathing mark.

const std::array<BreathingActivityMark::Particle, 5> &BreathingActivityMark::particles()
{
    // Values follow the field order of Particle. The first star swells from 13 * 0.48 = 6.24 to 13
    // * 1.38 = 17.94 units and breathes once in 2π / 1.4, about 4.5 seconds. Differing speeds and
    // phases keep the stars from breathing together, and a negative last value spins the star the
    // other way.
    static const std::array<Particle, 5> table = {{
        {0, -10, 13, 0.48, 1.38, 1.4, 0, 0.18, 26},
        {9, -2.8, 10, 0.46, 1.34, 1.8, 1.15, 0.22, -48},
        {5.8, 8.2, 10.5, 0.46, 1.36, 1.6, 2.2, 0.2, 42},
        {-7, 7.6, 11, 0.46, 1.36, 1.5, 3.1, 0.2, 36},
        {-9.2, -2.3, 9.6, 0.44, 1.4, 2.05, 4, 0.24, -60},
    }};
    return table;
}

double BreathingActivityMark::clampedDensity(double density)
{
    return std::clamp(density, kDensityMin, kDensityMax);
}

// Keeps milliseconds as a fraction, so 1500 ms after the reference gives 1.5. Earlier times give
// negative seconds, which the sines and fmod in starFrame accept.
double BreathingActivityMark::referenceSeconds(const QDateTime &time)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference.msecsTo(time) / 1000.0;
}

// The index must be 0 to 4; at() throws for anything else, a negative one included, since the cast
// makes it huge.
BreathingActivityMark::StarFrame BreathingActivityMark::starFrame(int index, double seconds, double width, double density)
{
    const Particle &p = particles().at(std::size_t(index));
    const double d = clampedDensity(density);
    const double theta = radians(std::fmod(seconds * kOrbitDegreesPerSecond, 360));
    const double ct = std::cos(theta), st = std::sin(theta);
    const double scale = width / kBreathingDesign;
    // Below a width of about 30 the outline stops thinning: at 27 the scale is 0.5, but 0.55 is
    // used.
    const double lineWidth = std::max(scale, kMinLineWidth);

    const double a = seconds * p.speed + p.phase;
    // Maps the sine to 0…1, stretches it and caps it. Smoothstep and squaring then hold the star
    // far for longer and bring it near quickly: s = 0.5 gives smooth = 0.5 and k = 0.25.
    const double s = std::min((std::sin(a) * 0.5 + 0.5) * kBreathOvershoot, 1.0);
    const double smooth = s * s * (3 - 2 * s);
    const double k = smooth * smooth;
    const double sc = p.farScale + (p.nearScale - p.farScale) * k;
    // At k = 1 the star keeps 0.38 of its distance from the centre and a quarter of its wobble, so
    // a star at y = -10 comes in to -3.8.
    const double q = 1 - kPull * k;
    const double m = 1 - kWobbleDamp * k;
    const double wx = p.bob * std::sin(a * 0.5 + index) * m;
    const double wy = p.bob * std::cos(index * 1.3 + a * 0.65) * m;
    const double px = scale * (p.x * q + wx);
    const double py = scale * (p.y * q + wy);

    StarFrame f;
    f.k = k;
    // The shared orbit is applied after pull and wobble, so both turn with the cluster.
    f.centre = QPointF(width / 2 + ct * px - st * py, width / 2 + st * px + ct * py);
    f.side = p.size * sc * scale;
    f.angle = radians(std::fmod(seconds * p.selfSpin, 360));
    f.alpha = d * (0.58 + 0.42 * k);
    f.fillOpacity = 0.78 + 0.22 * k;
    f.strokeOpacity = d * (0.7 + 0.3 * k);
    f.lineWidth = lineWidth * (1 + 0.55 * k);
    // The floor of 1.6 keeps the glowing dot visible in small marks.
    f.glowSide = std::max(f.side * (0.14 + 0.16 * k), 1.6);
    f.glowAlpha = d * (0.28 + 0.4 * k);
    f.coreAlpha = d * (0.12 + 0.22 * k);
    return f;
}

// The timer is not started here; the first showEvent does that.
BreathingActivityMark::BreathingActivityMark(double size, double density, std::optional<QColor> tint, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_density(density)
    , m_tint(tint)
    , m_clock(&Clock::system())
{
    makeDecorative(this);
    setFixedSize(sizeHint());
    connect(&SkinStore::shared(), &SkinStore::changed, this, qOverload<>(&QWidget::update));
    connect(&MotionPreference::shared(), &MotionPreference::changed, this, [this] {
        updateTimer();
        update();
    });
}

void BreathingActivityMark::setTint(std::optional<QColor> tint)
{
    m_tint = tint;
    update();
}

// The clock is borrowed, so it must outlive the mark or be replaced first. Null returns to the
// system clock.
void BreathingActivityMark::setClock(const Clock *clock)
{
    m_clock = clock ? clock : &Clock::system();
    update();
}

QSize BreathingActivityMark::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

// A tint replaces both accent colours, while the core of each dot stays white.
void BreathingActivityMark::paint(QPainter &painter, QPointF topLeft, double size, double seconds, double density,
                                  std::optional<QColor> tint)
{
    const bool light = lightSkin();
    const QColor c1 = tint.value_or(MirlTheme::accent());
    const QColor c2 = tint.value_or(MirlTheme::accentSoft());
    const QColor c3 = light ? QColor::fromRgbF(1, 1, 1, float(kLightCoreOpacity)) : QColor(Qt::white);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(QRectF(topLeft, QSizeF(size, size)), Qt::IntersectClip);
    painter.translate(topLeft);
    for (int i = 0; i < int(particles().size()); ++i) {
        const StarFrame f = starFrame(i, seconds, size, density);
        // This inner save and restore confines the star's shift and spin to the star; the glow
        // below is placed in the mark's own coordinates.
        painter.save();
        painter.translate(f.centre);
        // QPainter turns in degrees, while the frame holds radians.
        painter.rotate(f.angle * 180 / std::numbers::pi);
        const QPainterPath star = SparkleStar::path(QRectF(-f.side / 2, -f.side / 2, f.side, f.side));
        painter.setOpacity(f.alpha);
        painter.fillPath(star, MirlTheme::faded(c1, f.fillOpacity));
        painter.strokePath(star, QPen(MirlTheme::faded(c1, f.strokeOpacity), f.lineWidth));
        painter.restore();

        const QRectF glow(f.centre.x() - f.glowSide / 2, f.centre.y() - f.glowSide / 2, f.glowSide, f.glowSide);
        painter.setPen(Qt::NoPen);
        painter.setOpacity(f.glowAlpha);
        painter.setBrush(MirlTheme::faded(c2, 0.95));
        painter.drawEllipse(glow);
        // Trimming 0.22 from each side leaves a core 0.56 as wide as the glow.
        const double inset = 0.22 * f.glowSide;
        painter.setOpacity(f.coreAlpha);
        painter.setBrush(c3);
        painter.drawEllipse(glow.adjusted(inset, inset, -inset, -inset));
    }
    painter.restore();
}

// Time is read at each paint rather than counted in ticks, so late or skipped frames do not slow
// the motion.
void BreathingActivityMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QPointF((width() - m_size) / 2, (height() - m_size) / 2), m_size, referenceSeconds(m_clock->now()), m_density,
          m_tint);
}

void BreathingActivityMark::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        update();
    else
        QWidget::timerEvent(event);
}

void BreathingActivityMark::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void BreathingActivityMark::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

// Can be called repeatedly: starting a running QBasicTimer restarts it, and stopping an idle one
// does nothing.
void BreathingActivityMark::updateTimer()
{
    // Redraws only while someone can see it and motion is welcome.
    if (isVisible() && !MotionPreference::shared().reduceMotion())
        m_timer.start(kFrameIntervalMs, Qt::PreciseTimer, this);
    else
        m_timer.stop();
}
