#pragma once
#include "kit/RowControls.h"
#include "session/LaneDesk.h"

// The lanes of a conductor session in one frosted capsule: the breathing mark
// and the stage line ("Waiting on Docs", "A lane needs you"), in the danger
// red when a lane needs the user, else the accent. Its tooltip and accessible
// name are the pulse's help text. No actions.
class DeskActivityChip : public FrostCapsule
{
    Q_OBJECT
public:
    static constexpr double kMarkSize = 36;
    static constexpr double kMarkDensity = 0.9;
    static constexpr double kGap = 8;
    static constexpr double kTextSize = 13;
    static constexpr double kMaxTextWidth = 420;
    static constexpr int kMaxLines = 2;
    static constexpr double kMinScale = 0.7;

    explicit DeskActivityChip(const LaneDeskPulse &pulse, QWidget *parent = nullptr);

    void setPulse(const LaneDeskPulse &pulse);
    const LaneDeskPulse &pulse() const { return m_pulse; }
    // "#F25247" when a lane needs the user, else the skin's accent.
    QColor tint() const;
    // The text's colour: the tint, or a colour of the skin near it that is
    // legible on the capsule as painted.
    QColor textInk() const;
    // The text's font after shrinking to fit two lines, and the lines drawn.
    QFont textFont() const;
    QStringList lines() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();

    LaneDeskPulse m_pulse;
    QWidget *m_mark = nullptr;
    // The text laid out once per pulse and font: font, lines and width.
    QFont m_font;
    QStringList m_lines;
    double m_textWidth = 0;
};
