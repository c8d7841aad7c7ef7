#pragma once
#include "kit/AppStyle.h"

#include <QWidget>
#include <optional>

class QVariantAnimation;

// The stage settings' own horizontal slider: a thin white track, a fill and a
// round thumb in the skin's accent. It shows no label or value text; callers
// place those around it. The value belongs to the caller: `setValue` only
// redraws, and every move by the user (a drag, a click anywhere on the row,
// the arrow keys) is announced with `valueEdited`, already clamped to the
// range and, for drags, snapped to the step.
class StageAccentSlider : public QWidget
{
    Q_OBJECT
public:
    // The look (track, fill, knob and its glow) is the app style's one slider.
    static constexpr double kHeight = AppStyle::kSliderHeight;
    static constexpr double kThumbDiameter = AppStyle::kSliderKnobDiameter;
    static constexpr int kFractionAnimationMs = 60;
    // Spans this small or smaller count as empty.
    static constexpr double kMinimumSpan = 0.000001;
    // Keyboard steps without a step of their own: a twentieth of the range.
    static constexpr double kAdjustDivisions = 20;

    explicit StageAccentSlider(double lower = 0, double upper = 1, std::optional<double> step = std::nullopt,
                               QWidget *parent = nullptr);

    double value() const { return m_value; }
    // Shows `value`; a value outside the range is drawn at the nearer end and
    // kept as it is until the user moves the slider.
    void setValue(double value);
    double lower() const { return m_lower; }
    double upper() const { return m_upper; }
    std::optional<double> step() const { return m_step; }
    bool isDragging() const { return m_dragging; }

    // Where `value` sits along the range, 0…1 (0 for an empty range or NaN).
    static double fraction(double value, double lower, double upper);
    // The value a pointer at `x` picks in a slider `width` wide whose thumb is
    // `thumb` across: clamped, snapped to multiples of a positive `step`
    // (counted from zero, halves away from zero) and clamped again.
    static double valueAt(double x, double width, double thumb, double lower, double upper, std::optional<double> step);
    // The thumb centre's x for a fraction in a slider `width` wide.
    static double thumbCentre(double fraction, double width);
    // "<n> percent", n the whole percentage of the fraction shown.
    QString valueText() const;

    // One keyboard (or assistive) step up or down, clamped, not snapped.
    void adjust(bool increment);
    // The amount of one step: the step, else a twentieth of the range.
    double adjustAmount() const;
    // A value set by assistive technology: clamped, not snapped, announced.
    void setValueByUser(double value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user moved the slider to `value`.
    void valueEdited(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void apply(double x);
    void edit(double value);
    void showFraction();

    double m_value = 0;
    double m_lower;
    double m_upper;
    std::optional<double> m_step;
    bool m_dragging = false;
    double m_shownFraction = 0; // animated towards the value's fraction
    QVariantAnimation *m_animation;
};
