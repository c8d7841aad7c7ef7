#pragma once
#include "chat/MessageInks.h"
#include "model/ChatMessage.h"
#include "session/LaneDesk.h"
#include "theme/GlassCache.h"

#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class AppViewModel;
class DeskActivityChip;
class FoldedLaneReply;
class FoldedTools;
class InkLabel;
class MarkdownTextView;
class QVariantAnimation;
class ReadAloud;
class ReadyCapsule;
class ReplyFooter;
class RowButton;

// One message of a transcript. By the message it shows a folded lane report,
// a user turn (a bubble on the trailing side with hover actions to copy and
// read aloud), a status turn (quiet text over the message's folded tool
// calls) or an assistant turn (the reply in a bubble with its footer and the
// tool calls). Under the row that closes a finished turn (its last reply, or
// the user's message of a turn stopped before any reply) comes the "Ready"
// capsule or the lane desk chip. Bubble strength and inks follow the stage behind
// the transcript. Heights are laid out once per width and content.
class MessageRow : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { laneFold, user, status, assistant };

    // The actions the transcript offers for this message; an absent one
    // leaves its control out.
    struct Actions
    {
        std::function<void()> onCopy;
        std::function<void()> onSpeak; // start, pause or resume read-aloud of the message
        std::function<void()> onRewind;
        std::function<void()> onPin;
    };

    struct Row
    {
        ChatMessage message;
        std::optional<QUuid> sessionID;
        bool isFinishedTurn = false;
        std::optional<LaneDeskPulse> laneDesk;
        // Hold back tables for a moment when the row first shows.
        bool softTables = false;
        bool isPinned = false;
        // A row made out of sight lays a long reply out in steps (see
        // `MarkdownTextView::setLaysOutInSteps`) until its height is exact.
        bool layOutInSteps = false;
    };

    static constexpr double kUserMinLeading = 72;
    static constexpr double kUserMaxTextWidth = 520;
    static constexpr double kUserPaddingX = 14;
    static constexpr double kUserPaddingY = 10;
    static constexpr double kHoverSpacing = 4;
    static constexpr double kHoverPadding = 6;
    static constexpr double kHoverCopySquare = 24;
    static constexpr double kHoverSpeakSquare = 28;
    static constexpr double kHoverSymbol = 10;
    static constexpr double kHoverChipRadius = 8;
    static constexpr double kHoverFillOpacity = 0.45;
    static constexpr double kHoverEdgeOpacity = 0.35;
    static constexpr double kStatusSpacing = 8;
    static constexpr double kStatusOpacity = 0.95;
    static constexpr double kAssistantSpacing = 10;
    static constexpr double kReplyPaddingX = 14;
    static constexpr double kReplyPaddingTop = 12;
    static constexpr double kReplyPaddingBottomWithActions = 4;
    static constexpr double kReplyPaddingBottom = 12;
    static constexpr double kFooterPaddingX = 8;
    static constexpr double kFooterPaddingBottom = 8;
    static constexpr double kBareFooterPaddingX = 4;
    static constexpr double kFinishedHeight = 56;
    static constexpr double kFinishedShadowRoom = 10;
    static constexpr double kErrorSize = 11;
    static constexpr double kErrorPaddingTop = 2;
    static constexpr int kCopiedMs = 1200;
    static constexpr int kSoftTablesMs = 550;
    static constexpr int kUserBubbleMs = 280;
    static constexpr int kAssistantBubbleMs = 550;
    static constexpr int kHoverFadeMs = 120; // the hover chips fade in and out
    // The largest bubble (in device pixels) kept as a pixmap: 16 MB.
    static constexpr qint64 kBubbleCacheMaxPixels = 4'000'000;
    // What the bubble pictures of all rows may take together (the rows of a
    // few screens); the least recently painted let theirs go beyond it.
    static constexpr qint64 kBubblePicturesMaxBytes = 48LL * 1024 * 1024;
    // The bytes the bubble pictures of all rows take now.
    static qint64 keptBubbleBytes();

    // `reader`: the read-aloud service whose state the row shows (the shared
    // one when null). `app` serves folded lane reports; it may be null.
    MessageRow(AppViewModel *app, ReadAloud *reader = nullptr, QWidget *parent = nullptr);
    ~MessageRow() override;

    // Shows `row` with `actions`. An unchanged message, session and flags
    // keep the layout (and a folded group's open state).
    void setRow(const Row &row, const Actions &actions);
    // Bubble strength (0 … 1; bubbles drawn above 0.01) and the luminance of
    // the stage under the text; changes of strength animate.
    void setStage(double bubbleVisibility, double floorLuminance);

    Kind kind() const { return m_kind; }
    const Row &row() const { return m_row; }
    QString bodyText() const { return m_bodyText; }
    double bubbleVisibility() const { return m_visibility; }
    bool drawsBubble() const;
    QRectF bubbleRect() const { return m_bubble; }
    bool isHovering() const { return m_hovering; }
    // Times the bubble's tints were painted afresh rather than copied from their cache.
    int bubblePaintCount() const { return m_bubblePaints; }
    bool isBubbleAnimating() const;
    bool isCopied() const { return m_copied; }
    bool allowTables() const { return m_allowTables; }
    bool isSpeaking() const;
    bool isPaused() const;
    // The read-aloud error line shown under the reply; empty when none.
    QString errorText() const;

    // The parts, for the transcript and its tests; null when not shown. The
    // body is plain text for user and status turns, markdown for replies.
    QWidget *body() const;
    MarkdownTextView *markdown() const { return m_markdown; }
    ReplyFooter *footer() const { return m_footer; }
    FoldedTools *toolFlow() const { return m_tools; }
    FoldedLaneReply *laneFold() const { return m_lane; }
    ReadyCapsule *readyCapsule() const { return m_ready; }
    DeskActivityChip *deskChip() const { return m_desk; }
    RowButton *hoverCopyButton() const { return m_hoverCopy; }
    RowButton *hoverSpeakButton() const { return m_hoverSpeak; }
    // How many times the row laid out its parts (tests, benchmarks).
    int layoutCount() const { return m_layouts; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Geometry;
    void rebuild();
    // The "Ready" capsule or the lane desk chip, when the row closes a finished turn.
    void addFinishedChrome();
    void refreshFinished();
    void clearParts();
    void refreshSpeech();
    // What the row's text stands on and the ink chosen there.
    MessageInks::Ground ground() const;
    void refreshInks();
    void refreshHover();
    void refreshMarkdown();
    void copy();
    void setHovering(bool hovering);
    void showHoverOpacity(double opacity);
    void invalidate();
    void relayout();
    Geometry compute(int width) const;
    bool hasActions() const;

    QPointer<AppViewModel> m_app;
    ReadAloud *m_reader = nullptr;
    Row m_row;
    Actions m_actions;
    Kind m_kind = Kind::assistant;
    QString m_bodyText;
    double m_visibility = 0;
    double m_shownVisibility = 0; // follows m_visibility through the animation
    double m_floor = 0;
    bool m_copied = false;
    bool m_hovering = false;
    bool m_allowTables = false;
    QString m_shownError;

    InkLabel *m_text = nullptr;             // user and status turns: plain text
    MarkdownTextView *m_markdown = nullptr; // the reply of an assistant turn
    ReplyFooter *m_footer = nullptr;
    FoldedTools *m_tools = nullptr;
    FoldedLaneReply *m_lane = nullptr;
    ReadyCapsule *m_ready = nullptr;
    DeskActivityChip *m_desk = nullptr;
    RowButton *m_hoverCopy = nullptr;
    RowButton *m_hoverSpeak = nullptr;
    QVariantAnimation *m_animation = nullptr;
    QVariantAnimation *m_hoverFade = nullptr;
    double m_hoverOpacity = 0; // the chips' opacity now, following the fade

    void paintBubble(QPainter &painter, const QRectF &exposed);
    // The bubble's reading shade over the stage under it now.
    double bubbleShade() const;
    mutable MessageInks::ReadingShade m_shade;
    // The tints and edge of the glass bubble as last painted: repainting a
    // bubble whose size, strength and skin are unchanged (a scroll, a hover,
    // a footer tick, a stream growing elsewhere) only copies them over the
    // blurred stage.
    GlassCache m_bubbleGlass;
    // The blurred stage through the bubble, kept only while a live resize runs.
    GlassCache m_liveBackdrop;
    int m_bubblePaints = 0;

    QRectF m_bubble;
    QRectF m_errorRect;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
    int m_layouts = 0;
};
