#pragma once
#include "chat/MessageInks.h"
#include "kit/RowControls.h"

#include <QWidget>

class SpeakPill;

// Read-aloud under a reply: a pill that plays, pauses or resumes, and while the
// reply is speaking or paused a small rewind button before it. It holds no
// playback state: the caller sets the two flags from the read-aloud service
// and acts on the two signals.
class SpeakControl : public QWidget
{
    Q_OBJECT
public:
    enum class State { idle, speaking, paused };

    static constexpr double kSpacing = 6;
    static constexpr double kRewindSquare = 32;
    static constexpr double kSymbolSize = 12;

    explicit SpeakControl(QWidget *parent = nullptr);

    // Speaking wins over paused.
    void setFlags(bool isSpeaking, bool isPaused);
    // Without a rewind action there is no rewind button.
    void setRewindAvailable(bool available);
    State state() const { return m_state; }
    static State stateFor(bool isSpeaking, bool isPaused);

    // The opacity the whole control is drawn at while idle (1 by default).
    void setIdleOpacity(double opacity);
    double idleOpacity() const { return m_idleOpacity; }

    // The surrounding foreground, which the rewind symbol takes.
    void setForeground(InkFn ink);
    // What lies under a rectangle of a widget of the control (the reply's
    // bubble over the stage there): the pill's word is made to read on its
    // own fill laid over that. Without it the skin's colours are trusted.
    using GroundFn = std::function<MessageInks::Span(const QWidget *place, const QRectF &rect)>;
    void setGround(GroundFn ground);
    // The colour of the pill's symbol and word now.
    QColor pillInk() const;

    RowButton *rewindButton() const { return m_rewind; }
    QAbstractButton *pill() const;
    // What the pill shows and says now.
    QString pillSymbol() const;
    QString pillText() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void playPauseRequested();
    void rewindRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    State m_state = State::idle;
    bool m_rewindAvailable = false;
    double m_idleOpacity = 1;
    RowButton *m_rewind = nullptr;
    SpeakPill *m_pill = nullptr;
};
