#pragma once
#include "kit/RowControls.h"
#include "chat/MessageInks.h"

#include <QDateTime>
#include <QWidget>
#include <functional>

class SpeakControl;

// The thin row of reply actions under an assistant reply: copy, pin the
// session, the read-aloud control and the reply's age. An action the row was
// not given leaves its control out (not disabled). The footer draws what it is
// told; the row owns the "copied" moment and the actions. Where the width is
// short, a control or the age that would not fit whole goes to a new line
// under the first: nothing is cut at the bubble's edge.
class ReplyFooter : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 4;
    static constexpr double kButtonSquare = 40;
    static constexpr double kButtonSymbol = 14;
    static constexpr double kTimeLeading = 6;
    static constexpr double kTimeFontSize = 11;
    static constexpr double kSpeakIdleOpacity = 0.92;

    struct Actions
    {
        bool copy = false;
        bool pin = false;
        bool speak = false;
        bool rewind = false;
    };

    explicit ReplyFooter(QWidget *parent = nullptr);

    void setActions(Actions actions);
    void setState(bool copied, bool isPinned, bool isSpeaking, bool isPaused);
    // How the row behind is drawn: bubble strength and the floor under it.
    void setStage(double bubbleVisibility, double floorLuminance);
    // What the footer lies on (the row's bubble over the stage there); its
    // inks are then chosen on the colour painted under it.
    void setGround(MessageInks::Ground ground);
    void setCreatedAt(const QDateTime &createdAt);
    // The clock the age is read from (tests); the system clock when unset.
    void setNow(std::function<QDateTime()> now);

    MessageInks::FooterPalette palette() const;
    QString timeText() const;

    RowButton *copyButton() const { return m_copy; }
    RowButton *pinButton() const { return m_pin; }
    SpeakControl *speakControl() const { return m_speak; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Where the age is written (footer coordinates).
    QRectF timeRect() const { return flow(width()).time; }

Q_SIGNALS:
    void copyRequested();
    void pinRequested();
    void speakRequested();
    void rewindRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Where each shown control and the age go in a footer `width` wide.
    struct Flow
    {
        QList<QRect> controls;
        QRectF time;
        int height = 0;
    };
    Flow flow(int width) const;
    QList<QWidget *> shownControls() const;
    void relayout();

    Actions m_actions;
    bool m_copied = false;
    bool m_pinned = false;
    double m_visibility = 0;
    double m_floor = 0;
    MessageInks::Ground m_ground;
    QDateTime m_createdAt;
    std::function<QDateTime()> m_now;
    RowButton *m_copy = nullptr;
    RowButton *m_pin = nullptr;
    SpeakControl *m_speak = nullptr;
};

// The still mark beside "Ready" and the breathing mark beside the lane desk
// text; decorative, they take no clicks.
QWidget *makeRestingMark(double size, QWidget *parent);
QWidget *makeBreathingMark(double size, double density, std::optional<QColor> tint, QWidget *parent);

// The finished-turn capsule: the resting mark and "Ready" on frosted glass.
class ReadyCapsule : public FrostCapsule
{
    Q_OBJECT
public:
    static constexpr double kMarkSize = 36;
    static constexpr double kGap = 8;
    static constexpr double kTextSize = 13;
    static constexpr double kTextOpacity = 0.86;

    explicit ReadyCapsule(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // The colour of "Ready", legible on the capsule as painted.
    QColor textInk() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_mark = nullptr;
};
