#pragma once
#include "composer/ComposerRules.h"

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

// The small ring gauge of how full a session's context window is: a faint
// track, an arc that fills clockwise from 12 o'clock in the colour of the
// ratio's zone, and optionally the percentage in the middle. Ratio and zone
// colour changes ease out over 0.25 s (at once when motion is reduced).
// Hidden from accessibility: the chip that holds it speaks for it.
class ContextDial : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 250;
    static constexpr double kTrackOpacity = 0.14 * 0.9;
    static constexpr double kHubOpacity = 0.95;
    static constexpr double kHubMinScale = 0.7;

    ContextDial(double size, double line, bool showHub, QWidget *parent = nullptr);

    double ratio() const { return m_ratio; }
    void setRatio(double ratio);
    double dialSize() const { return m_size; }
    double lineWidth() const { return m_line; }
    bool showsHub() const { return m_showHub; }
    QString hubLabel() const { return ContextDialRules::hubLabel(m_ratio); }
    // What is drawn now, mid-animation included.
    double shownFraction() const { return m_shownFraction; }
    QColor shownColor() const { return m_shownColor; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_size;
    double m_line;
    bool m_showHub;
    double m_ratio = 0;
    double m_shownFraction = 0;
    QColor m_shownColor;
    QVariantAnimation m_fractionAnimation;
    QVariantAnimation m_colorAnimation;
};
