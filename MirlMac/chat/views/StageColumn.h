#pragma once
#include "chat/StageRows.h"
#include "session/LaneDesk.h"
#include "session/QueuedSend.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class AgentNameCard;
class AppViewModel;
class DeskActivityChip;
class LiveReplyBlock;
class ReadAloud;
class RowPage;
class WelcomeHero;

// The "Earlier" button above a shortened transcript.
class EarlierButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr double kFontSize = 12;
    explicit EarlierButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The content of one pane's transcript, top to bottom: the welcome hero or
// the agent-name card, the newest rows of the session (a window that grows
// by 80 rows per "Earlier"), the live reply or the lane desk chip, the sends
// queued behind the running step, and the bottom anchor. Only the rows of the
// window exist as widgets; they are kept by row id, so a new state relays out
// only the rows that changed, and the scroll area paints only what is in view.
// The rows sit in pages of consecutive rows, the pages in the column: each
// scroll step moves the column, and Qt walks the moved widget's children to
// repaint it, so a few dozen pages cost far less than thousands of rows.
class StageColumn : public QWidget
{
    Q_OBJECT
    friend class RowPage;

public:
    static constexpr double kSpacing = 34;
    static constexpr double kQueuedSpacing = 6;
    static constexpr double kCaptionSize = 11;
    static constexpr double kPaddingX = 50;
    static constexpr double kSplitPaddingX = 16;
    static constexpr double kPaddingTop = 36;
    static constexpr double kSplitPaddingTop = 14;
    static constexpr double kPaddingBottom = 36;
    static constexpr double kHeroTop = 24;
    static constexpr double kAgentCardTop = 36;
    static constexpr double kApprovalAnchor = 1;
    static constexpr double kBottomAnchor = 24;
    static constexpr int kRevealRows = 80;
    // At most this many rows to a page; a row keeps its page while it lives.
    static constexpr int kPageRows = 50;
    // A finished reply this long (in UTF-16 units) takes the live reply's
    // place once its row, made out of sight, has laid its text out, a short
    // piece per turn of the event loop; at the latest after kLongReplyHoldMs.
    static constexpr qsizetype kLongReplyChars = 4000;
    static constexpr int kLongReplyHoldMs = 1000;
    // Another session shown: the turn that shows it makes only the newest
    // rows that fill the view (and this much more); the rows above are made
    // on the turns after it, at most kFillStepMs of them a turn.
    static constexpr int kFirstViewMargin = 200;
    static constexpr int kFillStepMs = 4;
    // The first step comes a frame after the turn that showed the session,
    // so that its paint is not held up; the steps after it a turn apart.
    static constexpr int kFillStartMs = 16;
    static constexpr int kFillGapMs = 1;

    enum class Greeting { none, hero, agentCard };

    // Everything the column shows; the pane builds it from the view model.
    struct State
    {
        std::optional<QUuid> sessionID;
        bool split = false;
        bool live = false;
        bool pinned = false;
        bool showList = true;
        QString listToken;       // rows, live flag, pin and window
        int window = 40;
        bool revealEarlier = false;
        Greeting greeting = Greeting::none;
        std::optional<LaneDeskPulse> deskChip;   // shown when not live
        std::optional<LaneDeskPulse> finishedDesk; // rides the finished turn
        QList<QueuedSend> queued;
        bool approvalAnchor = false;
        double bubbleVisibility = 0;
        double floorLuminance = 0;
    };

    StageColumn(AppViewModel &model, ReadAloud &reader, std::function<std::optional<QUuid>()> paneSession,
                QWidget *parent = nullptr);

    // Applies `state` with `rows` (all rows of the pane). Rows are looked at
    // only when the list key changed.
    void setState(const State &state, const QList<StageRow> &rows);
    const State &state() const { return m_state; }

    // The window grows by 80 rows (the "Earlier" button, or its appearance
    // while the pane does not follow the tail).
    std::function<void()> onEarlier;

    LiveReplyBlock *liveBlock() const { return m_live; }
    EarlierButton *earlierButton() const { return m_earlier; }
    WelcomeHero *hero() const { return m_hero; }
    AgentNameCard *agentCard() const { return m_agentCard; }
    DeskActivityChip *deskChip() const { return m_desk; }
    // The row widgets shown, in order. A row's parent is its page, so its
    // geometry is not in column coordinates: rowRect gives those.
    QList<QWidget *> rowWidgets() const;
    QWidget *rowWidget(const QUuid &id) const { return m_rowWidgets.value(id); }
    int shownRowCount() const { return m_shown.size(); }
    // How many pages hold the rows.
    int pageCount() const { return int(m_pages.size()); }
    QList<QWidget *> queuedWidgets() const { return m_queued; }
    // The vertical positions of the scroll targets, in column coordinates.
    std::optional<QRect> rowRect(const QUuid &id) const;
    // The newest row made, in column coordinates.
    std::optional<QRect> newestRowRect() const;
    std::optional<QRect> liveRect() const;
    int bottomAnchorBottom() const { return m_bottom; }
    // A turn ended with a long reply and the live block still shows it.
    bool holdsEndedTurn() const { return m_turnEndQueued; }
    // Rows of the window above the view are still being made.
    bool isFillingRows() const { return m_filling; }
    // How many times the column laid out its children (benchmarks, tests).
    int layoutCount() const { return m_layouts; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Lays out at the current width now.
    void relayout();
    // Lays out now only when something changed since the last layout.
    void ensureLaidOut()
    {
        if (m_dirty)
            relayout();
    }

Q_SIGNALS:
    // The column's height may have changed.
    void reshaped();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void apply(const State &state, const QList<StageRow> &rows);
    bool endsWithLongNewReply(const QList<StageRow> &rows) const;
    void syncRows(const QList<StageRow> &rows, bool newestFirst = false);
    void fillRowsAbove();
    int firstViewHeight() const;
    void syncExtras(const State &previous);
    QWidget *makeRow(const QList<StageRow> &rows, qsizetype index);
    RowPage *pageForNewRow(const QList<StageRow> &rows, qsizetype index, QWidget **under);
    void retireRow(QWidget *widget);
    void takeLayoutRequest();
    void fillRow(QWidget *widget, const StageRow &row, const std::optional<QUuid> &lastAssistant,
                 bool layOutInSteps = false);
    void syncQueued();
    int place(int width, bool apply);
    double contentWidth(int width) const;
    double contentLeft(int width) const;
    void markDirty();
    void prepareEndedTurn();
    void finishEndedTurn();

    AppViewModel &m_model;
    ReadAloud &m_reader;
    std::function<std::optional<QUuid>()> m_paneSession;
    State m_state;
    bool m_hasState = false;
    QList<StageRow> m_shown;
    QHash<QUuid, QWidget *> m_rowWidgets;
    QHash<QUuid, QString> m_rowKeys; // what each row widget shows, to skip unchanged ones
    QList<RowPage *> m_pages;
    EarlierButton *m_earlier = nullptr;
    WelcomeHero *m_hero = nullptr;
    AgentNameCard *m_agentCard = nullptr;
    LiveReplyBlock *m_live = nullptr;
    DeskActivityChip *m_desk = nullptr;
    QList<QWidget *> m_queued;
    QList<QueuedSend> m_queuedShown;
    bool m_queuedLive = false;
    QHash<QWidget *, QRect> m_placed;
    int m_bottom = 0;
    int m_layouts = 0;
    bool m_dirty = true;
    bool m_relayoutQueued = false;
    bool m_turnEndQueued = false;
    bool m_filling = false;
    State m_heldState;
    QList<StageRow> m_heldRows;
    QPointer<QWidget> m_preparedRow; // the ended turn's reply, made out of sight
    int m_turnEnds = 0;              // which held turn end a late callback belongs to
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};
