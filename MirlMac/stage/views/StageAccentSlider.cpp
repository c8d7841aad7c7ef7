/*
 * Draws a horizontal slider, handles mouse and keys, and presents it to assistive technology.
 * Every user change, whether from the pointer, a key or an accessible action, ends in edit, which
 * stores the value through setValue and then emits valueEdited; setValue alone emits nothing. Two
 * states run side by side: m_value changes at once, while m_shownFraction follows it by a short
 * animation and is what gets painted.
 */
#include "StageAccentSlider.h"

#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "kit/AppStyle.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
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

double clampToRange(double v, double lower, double upper)
{
    // The ends may come in either order, and std::clamp is undefined when its low bound exceeds
    // its high one.
    return std::clamp(v, std::min(lower, upper), std::max(lower, upper));
}

// What assistive technology sees of the slider: one slider element without
// children, whose value reads as "<n> percent", can be read and set as a
// number within the range, and steps up and down like the arrow keys.
class StageAccentSliderAccessible : public QAccessibleWidget,
                                    public QAccessibleValueInterface
{
public:
    explicit StageAccentSliderAccessible(StageAccentSlider *slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {
        // Objects connected to this signal are reported as controlled by the slider.
        addControllingSignal(QStringLiteral("valueEdited(double)"));
    }
    StageAccentSlider *slider() const { return static_cast<StageAccentSlider *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return slider()->valueText();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }

    // Actions: the widget's own press and focus, and the two steps.
    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString &name) override
    {
        if (name == increaseAction())
            slider()->adjust(true);
        else if (name == decreaseAction())
            slider()->adjust(false);
        else
            QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (name == increaseAction())
            return {QStringLiteral("Right")};
        if (name == decreaseAction())
            return {QStringLiteral("Left")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant &value) override
    {
        bool ok = false;
        const double v = value.toDouble(&ok);
        // std::clamp lets NaN through, so it has to be stopped here, along with values that do not
        // convert to a number.
        if (ok && !std::isnan(v))
            slider()->setValueByUser(v);
    }
    QVariant maximumValue() const override { return std::max(slider()->lower(), slider()->upper()); }
    QVariant minimumValue() const override { return std::min(slider()->lower(), slider()->upper()); }
    QVariant minimumStepSize() const override { return slider()->adjustAmount(); }
};

// Qt asks with a class name at a time; returning null leaves the object to other factories.
QAccessibleInterface *sliderFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("StageAccentSlider") && object && object->isWidgetType())
        return new StageAccentSliderAccessible(static_cast<StageAccentSlider *>(object));
    return nullptr;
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
    m_shownFraction = fraction(m_value, m_lower, m_upper);
    // Readers meet the slider through our interface; one asked for while the
    // widget was still being made is dropped.
    static const bool accessibleInstalled = [] {
        // Runs once, for the first slider, and must come before the query below, which may create
        // an interface through the factories.
        QAccessible::installFactory(sliderFactory);
        return true;
    }();
    (void)accessibleInstalled;
    // The query returns a cached interface or makes one. A cached one of another type is deleted
    // by its id, so that the next query builds ours.
    if (QAccessibleInterface *known = QAccessible::queryAccessibleInterface(this);
        known && !dynamic_cast<StageAccentSliderAccessible *>(known))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
    ViewTheme::follow(this);
}

double StageAccentSlider::fraction(double value, double lower, double upper)
{
    const double span = upper - lower;
    // Written as a negated comparison so that a NaN span is caught too; a range with swapped ends
    // also gives 0. For 15 in 10…30 the result is 5 / 20 = 0.25.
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
    // Keeps the division below valid when the slider is no wider than its thumb.
    if (!(travel > 1))
        travel = 1;
    // The thumb's centre travels only between the two insets. With width 220 and thumb 20, x = 60
    // gives 40 / 200 = 0.25; in a range of 0…10 that is 2.5, and a step of 1 makes it 3.
    double t = (x - thumb / 2) / travel;
    if (std::isnan(t) || t < 0)
        t = 0;
    if (t > 1)
        t = 1;
    double v = lower + t * (upper - lower);
    if (step && *step > 0)
        v = *step * std::round(v / *step); // std::round takes halves away from zero
    // Steps count from zero, so snapping can leave the range: in 1…10 with step 4, the right end
    // rounds from 10 to 12 and is brought back to 10.
    return clampToRange(v, lower, upper);
}

double StageAccentSlider::thumbCentre(double fraction, double width)
{
    // The inverse of the mapping in valueAt, with the same minimum travel of 1, so the thumb lands
    // under the pointer when no step or limit intervenes.
    return fraction * std::max(std::max(width, 1.0) - kThumbDiameter, 1.0) + kThumbHalf;
}

QString StageAccentSlider::valueText() const
{
    // Uses the real value, not the animated fraction, so a reader hears the final figure during
    // the animation. A fraction of 0.125 reads as 13 percent.
    const long percent = std::lround(fraction(m_value, m_lower, m_upper) * 100);
    return tr("%1 percent").arg(percent);
}

void StageAccentSlider::setValue(double value)
{
    // NaN never equals itself, so without the second test setting NaN repeatedly would announce a
    // change each time.
    if (value == m_value || (std::isnan(value) && std::isnan(m_value)))
        return;
    m_value = value;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
    showFraction();
}

void StageAccentSlider::showFraction()
{
    const double target = fraction(m_value, m_lower, m_upper);
    // Stopped first, so that a running animation cannot overwrite the fraction set below. The new
    // one starts from the fraction now shown, which may be midway, and the thumb does not jump.
    m_animation->stop();
    // A hidden slider goes straight to its target. Adding 1 makes the relative comparison usable
    // near zero.
    if (!isVisible() || qFuzzyCompare(1 + target, 1 + m_shownFraction)) {
        m_shownFraction = target;
        update();
        return;
    }
    m_animation->setStartValue(m_shownFraction);
    m_animation->setEndValue(target);
    m_animation->start();
}

double StageAccentSlider::adjustAmount() const
{
    // Without a step, a range of 0…1 moves by 0.05.
    return m_step ? *m_step : (m_upper - m_lower) / kAdjustDivisions;
}

void StageAccentSlider::adjust(bool increment)
{
    const double amount = adjustAmount();
    // Steps start from the current value, not from a grid: in 1…10 with step 4, going up from 1
    // gives 5, 9 and then 10. A value outside the range is brought inside by the same clamp.
    edit(clampToRange(m_value + (increment ? amount : -amount), m_lower, m_upper));
}

void StageAccentSlider::setValueByUser(double value)
{
    edit(clampToRange(value, m_lower, m_upper));
}

void StageAccentSlider::edit(double value)
{
    // Stored before the signal, so listeners already read the new value. The signal goes out even
    // when the value is unchanged, for instance while dragging beyond an end.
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
    // Zero width lets a layout squeeze the slider as far as it likes.
    return {0, int(kHeight)};
}

void StageAccentSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The one slider look of the app, shared with every QSlider.
    const double centre = thumbCentre(m_shownFraction, std::max<double>(width(), 1));
    AppStyle::paintAccentSlider(p, QRectF(rect()), centre, m_dragging);
    // The ring goes round the whole slider: round the knob alone it would
    // cross the track and its accent fill.
    FocusRing::noteOutline(this, continuousRoundedRect(QRectF(rect()), height() / 2.0));
}

void StageAccentSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Set before the value is applied, so listeners see isDragging as true from the first
    // valueEdited of a press.
    m_dragging = true;
    apply(event->position().x());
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
    // Release applies no value of its own; the one from the last press or move stands.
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
        // The base class ignores the key, which lets it travel on to the parent widget.
        QWidget::keyPressEvent(event);
    }
}

void StageAccentSlider::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The focus outline is reported from paintEvent, so a change of focus needs a repaint.
    update();
}

void StageAccentSlider::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}
