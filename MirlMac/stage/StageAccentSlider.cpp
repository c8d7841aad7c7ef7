/*
 * A horizontal slider that keeps two positions: m_value, which changes at once, and
 * m_shownFraction, which is painted and glides towards it. Mouse and keyboard input is turned into
 * a value and passes through edit(), which stores it and emits valueEdited; setValue() called from
 * outside moves the thumb without that signal. The static functions convert between values and
 * pixels, and keep the thumb's centre half a thumb away from each end.
 */
#include "StageAccentSlider.h"

#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "theme/ViewTheme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {
// The thumb's inset from each end: half its diameter.
constexpr double kThumbHalf = StageAccentSlider::kThumbDiameter / 2;

// std::clamp is undefined when its bounds are reversed, so they are put in order first.
double clampToRange(double v, double lower, double upper)
{
    return std::clamp(v, std::min(lower, upper), std::max(lower, upper));
}
} // namespace

StageAccentSlider::StageAccentSlider(double lower, double upper, std::optional<double> step, QWidget *parent)
    : QWidget(parent), m_value(lower), m_lower(lower), m_upper(upper), m_step(step), m_animation(new QVariantAnimation(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(kHeight));
    m_animation->setDuration(kFractionAnimationMs);
    m_animation->setEasingCurve(Style::easeOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shownFraction = v.toDouble();
        update();
    });
    // Set directly, so a new slider appears in place instead of gliding there.
    m_shownFraction = fraction(m_value, m_lower, m_upper);
    setAccessibleDescription(valueText());
    ViewTheme::follow(this);
}

double StageAccentSlider::fraction(double value, double lower, double upper)
{
    const double span = upper - lower;
    // Written as a negation so that a NaN span also gives 0, as do empty and reversed ranges. In a
    // range of 0 to 200, the value 50 gives 0.25.
    if (!(span > kMinimumSpan))
        return 0;
    const double f = (value - lower) / span;
    if (std::isnan(f) || f < 0)
        return 0;
    return std::min(f, 1.0);
}

double StageAccentSlider::valueAt(double x, double width, double thumb, double lower, double upper,
                                  std::optional<double> step)
{
    double travel = width - thumb;
    // Keeps the division below valid when the widget is narrower than its thumb.
    if (!(travel > 1))
        travel = 1;
    // The inverse of thumbCentre(). With width 220, thumb 20, range 0 to 1 and step 0.25, x = 74
    // gives t = 0.32, which rounds to the value 0.25.
    double t = (x - thumb / 2) / travel;
    if (std::isnan(t) || t < 0)
        t = 0;
    if (t > 1)
        t = 1;
    double v = lower + t * (upper - lower);
    // Steps count from zero, not from the lower end, and rounding can leave the range: with 0 to
    // 10 in steps of 4, the far end rounds to 12 and is clamped back to 10.
    if (step && *step > 0)
        v = *step * std::round(v / *step); // std::round takes halves away from zero
    return clampToRange(v, lower, upper);
}

double StageAccentSlider::thumbCentre(double fraction, double width)
{
    return fraction * std::max(std::max(width, 1.0) - kThumbDiameter, 1.0) + kThumbHalf;
}

QString StageAccentSlider::valueText() const
{
    const long percent = std::lround(fraction(m_value, m_lower, m_upper) * 100);
    return tr("%1 percent").arg(percent);
}

void StageAccentSlider::setValue(double value)
{
    // NaN never equals itself, so without the second test setting NaN repeatedly would count as a
    // change each time.
    if (value == m_value || (std::isnan(value) && std::isnan(m_value)))
        return;
    m_value = value;
    setAccessibleDescription(valueText());
    showFraction();
}

void StageAccentSlider::showFraction()
{
    const double target = fraction(m_value, m_lower, m_upper);
    m_animation->stop();
    // qFuzzyCompare is unreliable near zero, hence the 1 added to both sides. A hidden slider
    // jumps straight to its target.
    if (!isVisible() || qFuzzyCompare(1 + target, 1 + m_shownFraction)) {
        m_shownFraction = target;
        update();
        return;
    }
    // Starts from where the thumb is drawn now, so a change during a glide continues without a
    // jump.
    m_animation->setStartValue(m_shownFraction);
    m_animation->setEndValue(target);
    m_animation->start();
}

void StageAccentSlider::adjust(bool increment)
{
    // Without a step, one key press moves by a fixed share of the range.
    const double amount = m_step ? *m_step : (m_upper - m_lower) / kAdjustDivisions;
    edit(clampToRange(m_value + (increment ? amount : -amount), m_lower, m_upper));
}

void StageAccentSlider::edit(double value)
{
    // Stored before the signal, so receivers already see the new value. The signal is sent even if
    // the value did not change, as when dragging beyond an end.
    setValue(value);
    Q_EMIT valueEdited(value);
}

void StageAccentSlider::apply(double x)
{
    edit(valueAt(x, std::max<double>(width(), 1), kThumbDiameter, m_lower, m_upper, m_step));
}

QSize StageAccentSlider::sizeHint() const
{
    return {int(kThumbDiameter * 10), int(kHeight)};
}

QSize StageAccentSlider::minimumSizeHint() const
{
    return {0, int(kHeight)};
}

void StageAccentSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The one slider look of the app, shared with every QSlider.
    AppStyle::paintAccentSlider(p, QRectF(rect()), thumbCentre(m_shownFraction, std::max<double>(width(), 1)), m_dragging,
                                hasFocus());
}

void StageAccentSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    apply(event->position().x());
    // The pressed look must be repainted even when the click leaves the value as it was.
    update();
}

void StageAccentSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    apply(event->position().x());
}

void StageAccentSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_dragging = false;
    update();
}

void StageAccentSlider::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        adjust(true);
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
        adjust(false);
        break;
    default:
        // Keys not used here go to the base class, which ignores them so that the parent can
        // handle them.
        QWidget::keyPressEvent(event);
    }
}

void StageAccentSlider::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void StageAccentSlider::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}
