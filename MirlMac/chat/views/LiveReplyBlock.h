#pragma once
#include "model/LiveActivity.h"
#include "chat/MessageInks.h"

#include <QWidget>
#include <optional>

class MotionValue;
class BreathingActivityMark;
class StreamText;

// The end of a live transcript: the reply text streamed so far, verbatim as
// plain text (no markdown while it streams, no animation as it grows), and
// under it a chip with the breathing mark and what the agent is doing. Over a
// stage picture both sit on the assistant's glass bubble. While the agent
// compacts, the chip, its glow and the mark turn amber.
class LiveReplyBlock : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 5.4;
    static constexpr double kTextChipGap = 12;
    static constexpr double kTextPaddingX = 14;
    static constexpr double kTextPaddingY = 12;
    static constexpr double kChipPaddingX = 12;
    static constexpr double kChipPaddingY = 8;
    static constexpr double kChipHeight = 56;
    static constexpr double kChipGap = 8;
    static constexpr double kLabelSize = 13;
    static constexpr double kLabelMinScale = 0.8;
    static constexpr int kBubbleFadeMs = 550;
    static constexpr int kLabelFadeMs = 150;
    static constexpr double kMarkWithText = 40;
    static constexpr double kMarkAlone = 48;
    static constexpr double kDensityWithText = 0.88;
    static constexpr double kDensityAlone = 0.92;
    static constexpr double kGlowWithText = 0.1;
    static constexpr double kGlowAlone = 0.14;
    static constexpr double kGlowScale = 1.1;
    static constexpr double kInkOpacity = 0.92;
    static constexpr int kAccessibleValueLength = 160;

    explicit LiveReplyBlock(QWidget *parent = nullptr);

    // What to show; an unchanged call does no layout.
    void setContent(const LiveActivity &activity, const QString &streamingText,
                    const std::optional<QString> &chairName);
    // The whole reply as stored when its run ended, pieces not yet flushed
    // included; the activity and the name stay.
    void showFinalText(const QString &text) { setContent(m_activity, text, m_chairName); }
    // Bubble strength (0 … 1; drawn above 0.01) and the stage's floor luminance.
    void setStage(double bubbleVisibility, double floorLuminance);

    const LiveActivity &activity() const { return m_activity; }
    QString streamingText() const { return m_text; }
    QString chipLabel() const;
    bool hasText() const;
    bool drawsBubble() const;
    BreathingActivityMark *mark() const { return m_mark; }
    // The colour of the streamed text and of the chip's label.
    QColor ink() const;
    QColor chipInk() const;
    // How many times the streamed text was laid out (benchmarks).
    int textLayouts() const { return m_textLayouts; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // The block's height may have changed.
    void reshaped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void refreshMark();
    QColor amber() const;
    // The reading shade its bubble lays over the stage under the text.
    double bubbleShade() const;
    mutable MessageInks::ReadingShade m_shade;
    void paintLabel(QPainter &p, const QRectF &rect, const QString &label, double opacity) const;
    bool compacting() const { return m_activity.kind == LiveActivity::Kind::compacting; }
    QRectF chipRect() const;
    int textHeight(int width) const;

    LiveActivity m_activity;
    QString m_text;
    std::optional<QString> m_chairName;
    double m_visibility = 0;
    double m_floor = 0;
    // The bubble fades to each new visibility over 0.55 s (ease-in-out); a
    // new chip label cross-fades with the one before over 0.15 s (ease-out).
    MotionValue *m_bubbleShown = nullptr;
    MotionValue *m_labelFade = nullptr;
    QString m_labelNow;
    QString m_labelBefore;
    bool m_labelPainted = false; // m_labelNow has been drawn
    StreamText *m_label = nullptr;
    BreathingActivityMark *m_mark = nullptr;
    QRectF m_textRect;
    int m_textLayouts = 0;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};
