/*
 * Draws an emoji button that grows under the pointer and tips when clicked. Two animations drive
 * it, one for the tilt and one for the scale; each stores its value in a member and asks for a
 * repaint, and paintEvent applies both around the centre. A click starts the tilt, plans the
 * return and then runs the action, without waiting for either movement.
 */
#include "ClinkingGlasses.h"

#include "theme/MotionPreference.h"
#include "theme/Style.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

namespace {
const QString kGlyph = QString::fromUtf8("\xF0\x9F\x8D\xBB"); // U+1F37B clinking beer mugs
// The springs of the tip and of the return.
constexpr Style::Spring kTipSpring{0.14, 0.35};
constexpr Style::Spring kReturnSpring{0.3, 0.5};
} // namespace

ClinkingGlasses::ClinkingGlasses(std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_action(std::move(action))
    , m_tiltAnimation(new QVariantAnimation(this))
    , m_scaleAnimation(new QVariantAnimation(this))
{
    setToolTip(QStringLiteral("Cheers — same tip jar, more fun door."));
    setAccessibleName(QStringLiteral("Buy me a drink"));
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The animated value is the time in seconds, not the angle. The spring turns it into a share
    // of the way: 0.5 between 0 and 16 degrees gives 8, and a share above 1 overshoots.
    connect(m_tiltAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_tilt = m_springFrom + (m_springTarget - m_springFrom) * m_spring.value(v.toDouble());
        update();
    });
    connect(m_scaleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_scale = v.toDouble();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!MotionPreference::shared().reduceMotion()) {
            springTo(kTiltDegrees, kTipSpring.response, kTipSpring.dampingFraction);
            // Starts the return after 160 ms, from whatever tilt is reached by then. With this as
            // context, the call is dropped if the button is destroyed first.
            QTimer::singleShot(kTiltResetMs, this, [this] {
                springTo(0, kReturnSpring.response, kReturnSpring.dampingFraction);
            });
        }
        if (m_action)
            m_action();
    });
    ViewTheme::follow(this);
}

QSize ClinkingGlasses::sizeHint() const
{
    // Room for the glyph grown under the pointer and tipped.
    const int side = qCeil(kGlyphSize * kHoverScale * 1.25);
    // 24 × 1.12 × 1.25 is 33.6, rounded up to 34.
    return QSize(side, side);
}

void ClinkingGlasses::springTo(double target, double response, double damping)
{
    // The animation runs the spring's clock; the tilt follows the spring's
    // curve from where it stands now to `target`.
    m_tiltAnimation->stop();
    // Starting from the present tilt keeps a second click in mid-swing from making the glyph jump.
    m_springFrom = m_tilt;
    m_springTarget = target;
    m_spring = Style::Spring{response, damping};
    const double settle = m_spring.settlingTime();
    // Truncating to milliseconds could give 0, so at least 1 is kept.
    m_tiltAnimation->setDuration(std::max(1, int(settle * 1000)));
    m_tiltAnimation->setStartValue(0.0);
    m_tiltAnimation->setEndValue(settle);
    m_tiltAnimation->start();
}

void ClinkingGlasses::animateScale(double target)
{
    m_scaleAnimation->stop();
    m_scaleAnimation->setDuration(kHoverMs);
    m_scaleAnimation->setEasingCurve(Style::easeOut());
    m_scaleAnimation->setStartValue(m_scale);
    m_scaleAnimation->setEndValue(target);
    m_scaleAnimation->start();
}

void ClinkingGlasses::enterEvent(QEnterEvent *event)
{
    animateScale(kHoverScale);
    QAbstractButton::enterEvent(event);
}

void ClinkingGlasses::leaveEvent(QEvent *event)
{
    animateScale(1.0);
    QAbstractButton::leaveEvent(event);
}

void ClinkingGlasses::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), Style::Radius::tile, Style::Radius::tile);
    FocusRing::noteOutline(this, outline);
    // With the origin at the centre, rotation and scaling turn about the glyph's middle. The text
    // box is centred on the origin to match.
    p.translate(QRectF(rect()).center());
    p.rotate(m_tilt);
    p.scale(m_scale, m_scale);
    p.setFont(Style::font(kGlyphSize));
    const double side = kGlyphSize * 1.4;
    p.drawText(QRectF(-side / 2, -side / 2, side, side), Qt::AlignCenter, kGlyph);
}
