#pragma once
#include "theme/Style.h"

#include <QAbstractButton>
#include <functional>

class QVariantAnimation;

// A playful tip button: the clinking-mugs emoji, a little larger under the
// pointer, tipping briefly to one side when clicked. It runs its action at
// once on every click; the animation never delays it. With reduced motion
// (`MotionPreference`, asked at each click) a click runs the action without
// tipping.
class ClinkingGlasses : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr double kGlyphSize = 24;
    static constexpr double kHoverScale = 1.12;
    static constexpr int kHoverMs = 150;
    static constexpr double kTiltDegrees = 16;
    static constexpr int kTiltResetMs = 160;

    explicit ClinkingGlasses(std::function<void()> action, QWidget *parent = nullptr);

    double tilt() const { return m_tilt; }
    double scale() const { return m_scale; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void springTo(double target, double response, double damping);
    void animateScale(double target);

    std::function<void()> m_action;
    double m_tilt = 0;
    double m_scale = 1;
    double m_springFrom = 0;
    double m_springTarget = 0;
    Style::Spring m_spring;
    QVariantAnimation *m_tiltAnimation;
    QVariantAnimation *m_scaleAnimation;
};
