#pragma once
#include "chat/ChatPane.h"
#include "chat/DropHint.h"
#include "chat/FollowTail.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class Reveal;
class AppViewModel;
class Clock;
class Debouncer;
class QAbstractButton;
class LiveReplyBlock;
class QScrollArea;
class ReadAloud;
class StageColumn;

// One chat pane of the stage: the session's transcript in a scroll area
// that follows its newest content, an optional line of running lanes, and
// the composer bar at the bottom with the "Jump to latest" chip over it. The
// whole pane takes dropped files and images for its session, and shows a
// short hint that it does when the pointer comes in.
//
// The single stage makes the pane without a session, so that it shows the
// selected one; the split stage binds each pane to one session. The view
// model announces every change through one `changed()`: the pane compares
// what it shows with what it would show and relays out only what differs.
class ChatPaneView : public QWidget
{
    Q_OBJECT
public:
    // The composer bar's padding and widest frame.
    static constexpr double kBarPaddingX = 28;
    static constexpr double kBarPaddingY = 16;
    static constexpr double kSplitBarPadding = 10;
    static constexpr double kBarExtraWidth = 80;
    // The jump chip: a 36-point circle whose lower edge is 2 points above the bar.
    static constexpr double kJumpChipSize = 36;
    static constexpr double kJumpChipLift = 38;
    static constexpr double kJumpSymbolSize = 13;
    // The lanes line.
    static constexpr double kLanesFontSize = 12;
    static constexpr double kLanesPaddingBottom = 6;
    // Re-seats: the follow-ups of a tail seat and of a seat after a send, and
    // the four seats after a session is shown.
    static constexpr int kSeatFollowUpMs = 120;
    static constexpr int kSendFollowUpMs = 100;
    static constexpr int kShownSeatsMs[4] = {50, 170, 450, 950};
    // The drop frame and badge.
    static constexpr double kDropInset = 10;
    static constexpr double kDropRadius = 16;
    static constexpr double kDropLine = 2;
    static constexpr double kDropLineOpacity = 0.9;
    static constexpr double kDropFillOpacity = 0.07;
    static constexpr double kDropSymbolSize = 28;
    static constexpr double kDropTextSize = 14;
    static constexpr double kDropBadgeSpacing = 10;
    static constexpr double kDropBadgePaddingX = 18;
    static constexpr double kDropBadgePaddingY = 14;
    static constexpr double kDropBadgeRadius = 14;
    static constexpr double kDropBadgeBase = 0.85;
    // The drop hint.
    static constexpr double kHintTextSize = 12;
    static constexpr double kHintPaddingX = 14;
    static constexpr double kHintPaddingY = 8;
    static constexpr double kHintRadius = 10;
    static constexpr double kHintMarginX = 24;
    static constexpr double kHintMarginBottom = 12;

    ChatPaneView(AppViewModel &model, std::optional<QUuid> boundSessionID = {}, bool showsSplitChrome = false,
                 QWidget *parent = nullptr);
    ~ChatPaneView() override;

    // The composer bar goes into the slot at the bottom; the pane takes
    // ownership and deletes the bar there before. Null empties the slot.
    void setComposerBar(QWidget *bar);
    QWidget *composerBar() const { return m_bar; }

    // The time source of the stream pin's throttle and the drop hint (tests
    // step it by hand); the system clock by default. Not owned.
    void setClock(const Clock *clock);
    // The read-aloud the rows use and the stop requests reach; the shared
    // one by default. Not owned.
    void setReadAloud(ReadAloud *reader);

    const ChatPane &pane() const { return m_pane; }
    std::optional<QUuid> paneSessionID() const;
    const FollowTail &followTail() const { return m_follow; }
    const DropHint &dropHint() const { return m_hint; }
    bool isDropTargeted() const { return m_dropTargeted; }
    StageColumn *column() const { return m_column; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QAbstractButton *jumpChip() const;
    static constexpr int kJumpChipFadeMs = 180;
    static constexpr int kDropFrameFadeMs = 140;
    static constexpr int kDropHintFadeMs = 160;
    LiveReplyBlock *liveBlock() const;
    // The lanes line's text; empty while no lane runs.
    QString lanesLine() const { return m_lanesText; }
    // The newest content (the live reply, else the last row) ends inside the view.
    bool showsNewest() const;
    // How far the content's bottom lies below the visible bottom, in points.
    double remaining() const;
    // How many times the pane rebuilt the column's state (a view-model change
    // that left the shown state as it was does not count).
    int refreshCount() const { return m_refreshes; }

    // The composer holds the keyboard focus in this pane.
    bool composerOwnsCaret() const;

    // The composer's text, as the composer reports it: typing hides the
    // agent-name card until the draft is empty again.
    void setComposerDraft(const QString &draft);
    QString composerDraft() const { return m_composerDraft; }

    // Reads the view model again and updates what changed (also called on
    // every `changed()`).
    void followModel();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class DropFrame;
    class JumpChip;
    class DropHintView;
    class LanesLine;
    struct Shown;

    enum class SeatBody { tail, afterSend, pin };

    Shown read() const;
    void apply(const Shown &shown, bool first);
    void refreshLive();
    void foldWholeTranscript();
    void layoutPane();
    void layoutColumn();
    void growWindow();
    void onStreamFlush();
    void onScrolled();
    void applyEffect(FollowTail::Effect effect);
    void updateChip();

    // Scrolling; each checks following and the caret when it runs.
    // `besideCaret`: scrolls even while the composer owns or holds the caret.
    void seat(SeatBody body, bool besideCaret = false);
    void seatTail();
    void seatAfterSend();
    void pinBottom();
    void realign();
    bool guardedScroll(SeatBody body, bool besideCaret = false);
    void scrollBody(SeatBody body);
    void scrollTo(int value);
    void startShownSeats();
    void armCaretRestore();
    void restoreHeldComposerCaret();
    // The keyboard focus is where the user put it elsewhere (the palette, the
    // sidebar, the other pane, a sheet): not in this pane, not lost.
    bool focusMovedAway() const;

    void hover(QPointF point);
    void setDropTargeted(bool targeted);
    void refreshHint();
    void placeDropHint();
    // After the transcript's view changed height: puts its content's bottom
    // back at `remainingBefore` below the view's bottom while it follows.
    void keepBottom(double remainingBefore);
    double nowSeconds() const;
    qint64 nowMs() const;

    AppViewModel &m_model;
    ChatPane m_pane;
    FollowTail m_follow;
    DropHint m_hint;
    const Clock *m_clock;
    ReadAloud *m_reader;

    QScrollArea *m_scroll = nullptr;
    StageColumn *m_column = nullptr;
    LanesLine *m_lanes = nullptr;
    QWidget *m_barSlot = nullptr;
    QPointer<QWidget> m_bar;
    JumpChip *m_jumpChip = nullptr;
    DropFrame *m_dropFrame = nullptr;
    DropHintView *m_hintView = nullptr;
    // The top of what the hint must stay above: the composer card or the lanes line.
    int m_hintFloor = 0;
    // Their fades: the jump chip 0.18 s, the drop frame 0.14 s and the drop
    // hint 0.16 s, each with an ease-out curve.
    Reveal *m_jumpReveal = nullptr;
    Reveal *m_dropFrameReveal = nullptr;
    Reveal *m_hintReveal = nullptr;
    Debouncer *m_seatFollowUp = nullptr;
    Debouncer *m_hintDismiss = nullptr;

    std::unique_ptr<Shown> m_shown;
    QString m_lanesText;
    QString m_composerDraft;
    bool m_dropTargeted = false;
    bool m_programmatic = false;
    int m_lastColumnHeight = 0;
    int m_refreshes = 0;
    QString m_foldingKey; // the rows key whose whole list a worker folds
    quint64 m_shownSeatsGeneration = 0;
    QPointer<QWidget> m_caretHold;
};
