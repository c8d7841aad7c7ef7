#include "ChatPaneView.h"

#include "chat/views/LiveReplyBlock.h"
#include "chat/MessageChrome.h"
#include "chat/views/StageColumn.h"
#include "platform/Clock.h"
#include "platform/Debouncer.h"
#include "session/AppViewModel.h"
#include "session/StreamBoard.h"
#include "session/WorkBoard.h"
#include "speech/ReadAloud.h"
#include "stage/BackgroundSettings.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"
#include "agent/WorkspaceManager.h"
#include "theme/FrostedGlass.h"
#include "kit/FocusRing.h"
#include "kit/GlassControl.h"
#include "theme/MirlTheme.h"
#include "kit/Reveal.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "platform/WorkerPool.h"
#include "kit/ViewTheme.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFutureWatcher>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace {

QFont paneFont(double size, QFont::Weight weight)
{
    return Style::font(size, weight);
}

FrostContext contextOf(const QWidget *widget)
{
    if (StageBackdrop *backdrop = StageBackdrop::of(widget))
        return backdrop->contextFor(widget);
    return {};
}

int barHeight(QWidget *bar, int width)
{
    return bar->hasHeightForWidth() ? bar->heightForWidth(width) : bar->sizeHint().height();
}

constexpr const char *kTranscriptObjectName = "stageScroll";

// What assistive tools see of the transcript: a document to read and scroll.
// A bare scroll area reads to them as filler.
QAccessibleInterface *transcriptAccessible(const QString &key, QObject *object)
{
    if (key == QLatin1String("QScrollArea") && object->objectName() == QLatin1String(kTranscriptObjectName))
        if (auto *scroll = qobject_cast<QScrollArea *>(object))
            return new QAccessibleWidget(scroll, QAccessible::Document);
    return nullptr;
}

} // namespace

// "Jump to latest": a 36-point frosted circle with a down arrow and a soft
// shadow, over the composer bar while the user reads older messages.
class ChatPaneView::JumpChip : public GlassControl
{
public:
    static constexpr double kShadowOpacity = 0.22;
    static constexpr double kShadowRadius = 10;
    static constexpr double kShadowDrop = 4;
    static constexpr double kInkOpacity = 0.92;
    // Room around the circle for the shadow.
    static constexpr int kMargin = int(kShadowRadius + kShadowDrop);

    explicit JumpChip(QWidget *parent) : GlassControl(parent)
    {
        setObjectName(QStringLiteral("jumpToLatest"));
        setAccessibleName(QStringLiteral("Jump to latest"));
        setToolTip(QStringLiteral("Jump to latest"));
        setCursor(Qt::PointingHandCursor);
    }
    QRectF circle() const
    {
        return {kMargin, kMargin, kJumpChipSize, kJumpChipSize};
    }
    QSize sizeHint() const override
    {
        return {int(kJumpChipSize) + 2 * kMargin, int(kJumpChipSize) + 2 * kMargin};
    }
    bool hitButton(const QPoint &pos) const override
    {
        return FrostShape::circle().path(circle()).contains(pos);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF c = circle();
        // The shadow: black fading out over its radius, dropped 4 points.
        const QPointF centre = c.center() + QPointF(0, kShadowDrop);
        const double r = c.width() / 2 + kShadowRadius;
        QRadialGradient shadow(centre, r);
        shadow.setColorAt(0, QColor::fromRgbF(0, 0, 0, float(kShadowOpacity)));
        shadow.setColorAt(c.width() / 2 / r, QColor::fromRgbF(0, 0, 0, float(kShadowOpacity * 0.6)));
        shadow.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawEllipse(centre, r, r);
        // A legible base under the glass when no stage picture lies behind.
        p.setBrush(MirlTheme::bg());
        p.drawEllipse(c);
        FrostShapeBackground background;
        background.role = MirlTheme::FrostRole::field;
        background.shape = FrostShape::circle();
        background.stroke = true;
        background.paint(p, c, frostContext());
        const QRectF symbol(c.center().x() - kJumpSymbolSize / 2, c.center().y() - kJumpSymbolSize / 2,
                            kJumpSymbolSize, kJumpSymbolSize);
        Symbols::paint(p, symbol, QStringLiteral("arrow.down"), MirlTheme::faded(MirlTheme::text(), kInkOpacity),
                       Symbols::Weight::semibold);
        // The chip floats over whatever the transcript scrolls under it: its
        // focus ring runs inside the circle, on the chip's own glass, where
        // the ground it must stand out from stays one colour.
        const double inset = Style::FocusRing::gap + Style::FocusRing::width + 1;
        paintStateOverlays(p, FrostShape::circle().path(c),
                           FrostShape::circle().path(c.adjusted(inset, inset, -inset, -inset)));
    }
};

// What the pane shows, read from the view model; compared before any relayout.
struct ChatPaneView::Shown
{
    std::optional<QUuid> sessionID;
    StageColumn::State column;
    qsizetype messageCount = 0;
    bool live = false;
    std::optional<QString> approvalID;
    quint64 seatTick = 0;
    int lanesRunning = 0;
    // What the view model says the live session does (compacting, waiting
    // for approval, …): the live block follows it.
    LiveActivity activity;
};

// The frame and badge while a drag of files or images is over the pane.
class ChatPaneView::DropFrame : public QWidget
{
public:
    explicit DropFrame(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = MirlTheme::accent();
        const QRectF frame = QRectF(rect()).adjusted(kDropInset, kDropInset, -kDropInset, -kDropInset);
        const FrostShape shape = FrostShape::roundedRect(kDropRadius);
        p.fillPath(shape.path(frame), MirlTheme::faded(accent, kDropFillOpacity));
        p.setPen(QPen(MirlTheme::faded(accent, kDropLineOpacity), kDropLine));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape.inset(frame, kDropLine / 2));

        const QString text = QStringLiteral("Drop to attach");
        const QFont font = paneFont(kDropTextSize, Style::Weight::semibold);
        const QFontMetricsF metrics(font);
        const double contentWidth = std::max(metrics.horizontalAdvance(text), kDropSymbolSize);
        const double contentHeight = kDropSymbolSize + kDropBadgeSpacing + metrics.height();
        QRectF badge(0, 0, contentWidth + 2 * kDropBadgePaddingX, contentHeight + 2 * kDropBadgePaddingY);
        badge.moveCenter(frame.center());
        FrostShapeBackground background;
        background.role = MirlTheme::FrostRole::chip;
        background.shape = FrostShape::roundedRect(kDropBadgeRadius);
        background.stroke = true;
        // A legible base under the glass when no stage picture lies behind.
        p.fillPath(background.shape.path(badge), MirlTheme::faded(MirlTheme::bg(), kDropBadgeBase));
        background.paint(p, badge, contextOf(this));
        const QRectF symbol(badge.center().x() - kDropSymbolSize / 2, badge.top() + kDropBadgePaddingY, kDropSymbolSize,
                            kDropSymbolSize);
        Symbols::paint(p, symbol, QStringLiteral("photo.badge.plus"), accent, Symbols::Weight::semibold);
        p.setFont(font);
        p.setPen(accent);
        p.drawText(QRectF(badge.left(), symbol.bottom() + kDropBadgeSpacing, badge.width(), metrics.height()),
                   Qt::AlignCenter, text);
    }
};

// The short hint near the pane's bottom edge.
class ChatPaneView::DropHintView : public QWidget
{
public:
    explicit DropHintView(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(text());
        hide();
    }
    static QString text()
    {
        return QStringLiteral("Drop project files or screenshots anywhere on the stage to attach them.");
    }
    QSize hintFor(int paneWidth) const
    {
        const QFont font = paneFont(kHintTextSize, Style::Weight::medium);
        const double maxText = std::max(1.0, paneWidth - 2 * kHintMarginX - 2 * kHintPaddingX);
        const QRectF bound = QFontMetricsF(font).boundingRect(QRectF(0, 0, maxText, 1e5),
                                                              Qt::AlignHCenter | Qt::TextWordWrap, text());
        return {int(std::ceil(bound.width() + 2 * kHintPaddingX)), int(std::ceil(bound.height() + 2 * kHintPaddingY))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        FrostShapeBackground background;
        background.role = MirlTheme::FrostRole::chip;
        background.shape = FrostShape::roundedRect(kHintRadius);
        background.stroke = true;
        // It floats over the transcript's words.
        background.floating = true;
        background.paint(p, rect(), contextOf(this));
        p.setFont(paneFont(kHintTextSize, Style::Weight::medium));
        p.setPen(MirlTheme::text());
        p.drawText(QRectF(rect()).adjusted(kHintPaddingX, kHintPaddingY, -kHintPaddingX, -kHintPaddingY),
                   Qt::AlignCenter | Qt::TextWordWrap, text());
    }
};

// "1 lane running" / "3 lanes running" above the composer.
class ChatPaneView::LanesLine : public QWidget
{
public:
    explicit LanesLine(QWidget *parent) : QWidget(parent)
    {
        setToolTip(QStringLiteral("Child lanes are still running."));
        hide();
    }
    void setText(const QString &text)
    {
        m_text = text;
        setAccessibleName(text);
        update();
    }
    int lineHeight() const
    {
        return int(std::ceil(QFontMetricsF(paneFont(kLanesFontSize, Style::Weight::medium)).height()
                             + kLanesPaddingBottom));
    }
    double inset = 50;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(paneFont(kLanesFontSize, Style::Weight::medium));
        p.setPen(MirlTheme::accent());
        p.drawText(QRectF(inset, 0, width() - 2 * inset, height() - kLanesPaddingBottom),
                   Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

ChatPaneView::ChatPaneView(AppViewModel &model, std::optional<QUuid> boundSessionID, bool showsSplitChrome,
                           QWidget *parent)
    : QWidget(parent), m_model(model), m_pane(boundSessionID, showsSplitChrome), m_clock(&Clock::system()),
      m_reader(&ReadAloud::shared())
{
    setObjectName(QStringLiteral("chatPane"));
    setAccessibleName(QStringLiteral("Chat"));
    setAcceptDrops(true);
    setMouseTracking(true);

    static const bool accessible = [] {
        QAccessible::installFactory(transcriptAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QLatin1String(kTranscriptObjectName));
    // The transcript is a focus stop of its own (its keys scroll it); its
    // ring runs just inside its edges, clear of the panes beside it.
    m_scroll->setAccessibleName(QStringLiteral("Transcript"));
    FocusRing::setOutline(m_scroll, [this] {
        const double inset = Style::FocusRing::gap + Style::FocusRing::width;
        return continuousRoundedRect(QRectF(m_scroll->rect()).adjusted(inset, inset, -inset, -inset), Style::Radius::card);
    });
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    m_scroll->installEventFilter(this);
    m_column = new StageColumn(model, *m_reader, [this] { return paneSessionID(); });
    m_column->onEarlier = [this] { growWindow(); };
    m_scroll->setWidget(m_column);
    m_column->setAutoFillBackground(false);
    QScrollBar *bar = m_scroll->verticalScrollBar();
    bar->setSingleStep(20);
    connect(bar, &QScrollBar::valueChanged, this, &ChatPaneView::onScrolled);
    connect(bar, &QScrollBar::rangeChanged, this, &ChatPaneView::onScrolled);
    connect(bar, &QScrollBar::sliderPressed, this, [this] { m_follow.phase(FollowTail::Phase::tracking); });
    connect(bar, &QScrollBar::sliderReleased, this, [this] {
        m_follow.phase(FollowTail::Phase::idle);
        applyEffect(m_follow.sample({remaining(), double(m_column->height())}, true));
        updateChip();
    });
    connect(m_column, &StageColumn::reshaped, this, &ChatPaneView::layoutColumn);

    m_lanes = new LanesLine(this);
    m_lanes->inset = showsSplitChrome ? StageColumn::kSplitPaddingX : StageColumn::kPaddingX;
    m_barSlot = new QWidget(this);
    m_barSlot->setObjectName(QStringLiteral("composerSlot"));

    m_jumpChip = new JumpChip(this);
    m_jumpChip->hide();
    m_jumpReveal = new Reveal(m_jumpChip, {kJumpChipFadeMs, Style::easeOut(), QPoint(), true});
    connect(m_jumpChip, &QAbstractButton::clicked, this, [this] {
        m_follow.follow();
        updateChip();
        pinBottom();
    });

    m_dropFrame = new DropFrame(this);
    m_hintView = new DropHintView(this);
    m_dropFrameReveal = new Reveal(m_dropFrame, {kDropFrameFadeMs, Style::easeOut(), QPoint(), true});
    m_hintReveal = new Reveal(m_hintView, {kDropHintFadeMs, Style::easeOut(), QPoint(), true});

    m_seatFollowUp = new Debouncer(kSeatFollowUpMs, [] {}, this);
    m_hintDismiss = new Debouncer(int(DropHint::kShowMs), [this] {
        m_hint.expire(nowMs());
        refreshHint();
    }, this);

    connect(&model, &AppViewModel::changed, this, &ChatPaneView::followModel);
    if (ConversationStore *store = model.conversations()) {
        connect(store, &ConversationStore::conversationsChanged, this, &ChatPaneView::followModel);
        connect(store, &ConversationStore::selectedConversationIDChanged, this, &ChatPaneView::followModel);
    }
    connect(model.streams(), &StreamBoard::textBySessionChanged, this, &ChatPaneView::onStreamFlush);
    connect(model.work(), &WorkBoard::phraseBySessionChanged, this, &ChatPaneView::refreshLive);
    connect(&model, &AppViewModel::stopReadAloudRequested, this, [this](const std::optional<QUuid> &sessionID) {
        m_reader->stop(sessionID);
    });
    connect(&SkinStore::shared(), &SkinStore::changed, this, [this] {
        // The stage's floor under the text may follow the skin.
        followModel();
        update();
        m_jumpChip->update();
    });
    qApp->installEventFilter(this);

    followModel();
}

ChatPaneView::~ChatPaneView()
{
    qApp->removeEventFilter(this);
    // The bar parks its draft on its way out, which the view model announces:
    // the pane, half gone by then, must not hear it.
    disconnect(&m_model, nullptr, this, nullptr);
    if (ConversationStore *store = m_model.conversations())
        disconnect(store, nullptr, this, nullptr);
    disconnect(m_model.streams(), nullptr, this, nullptr);
    disconnect(m_model.work(), nullptr, this, nullptr);
    disconnect(&SkinStore::shared(), nullptr, this, nullptr);
    disconnect(m_scroll->verticalScrollBar(), nullptr, this, nullptr);
    disconnect(m_column, nullptr, this, nullptr);
    delete m_bar.data();
}

void ChatPaneView::setComposerBar(QWidget *bar)
{
    if (bar == m_bar)
        return;
    delete m_bar;
    m_bar = bar;
    if (m_bar) {
        m_bar->setParent(m_barSlot);
        m_bar->installEventFilter(this);
        m_bar->show();
    }
    layoutPane();
}

void ChatPaneView::setClock(const Clock *clock)
{
    m_clock = clock ? clock : &Clock::system();
}

void ChatPaneView::setReadAloud(ReadAloud *reader)
{
    m_reader = reader ? reader : &ReadAloud::shared();
}

std::optional<QUuid> ChatPaneView::paneSessionID() const
{
    return m_pane.paneSessionID(m_model);
}

QAbstractButton *ChatPaneView::jumpChip() const
{
    return m_jumpChip;
}

LiveReplyBlock *ChatPaneView::liveBlock() const
{
    return m_column->liveBlock();
}

double ChatPaneView::nowSeconds() const
{
    return double(m_clock->now().toMSecsSinceEpoch()) / 1000.0;
}

qint64 ChatPaneView::nowMs() const
{
    return m_clock->now().toMSecsSinceEpoch();
}

// ---- Following the view model ----

ChatPaneView::Shown ChatPaneView::read() const
{
    Shown shown;
    const AppViewModel &model = m_model;
    shown.sessionID = m_pane.paneSessionID(model);
    const std::optional<Conversation> conversation = m_pane.paneConversation(model);
    shown.live = m_pane.isLiveHere(model);
    shown.messageCount = conversation ? conversation->messages.size() : 0;
    shown.seatTick = model.stageSeatTick();
    if (shown.live)
        shown.activity = model.liveActivity(shown.sessionID);
    if (shown.live)
        if (const std::optional<PendingApproval> approval = model.pendingApproval(shown.sessionID))
            shown.approvalID = approval->id;

    StageColumn::State &column = shown.column;
    column.sessionID = shown.sessionID;
    column.split = m_pane.showsSplitChrome();
    column.live = shown.live;
    column.pinned = conversation && conversation->isPinned;
    column.showList = m_pane.showTranscript(model);
    column.listToken = m_pane.stageListToken(model);
    column.window = m_pane.stageWindow();
    column.revealEarlier = !m_follow.followLiveTail();

    const bool welcome = !model.didDismissWelcomeHero()
                         && (!model.isAuthenticated() || !model.workspace() || !model.workspace()->rootPath());
    // While the sessions' file is read the stage stays quiet: a greeting now
    // could belong to no session the library will select.
    const bool loading = model.conversations() && !model.conversations()->isLoaded();
    const bool empty = !loading && (!conversation || conversation->messages.isEmpty());
    // The welcome sheet of the first launch is the one card on screen while
    // it shows; the hero comes once it has closed.
    if (empty && !shown.live && welcome && !model.showOnboarding())
        column.greeting = StageColumn::Greeting::hero;
    else if (empty && !shown.live && m_composerDraft.trimmed().isEmpty()
             && !(conversation && conversation->parentSessionID) && !welcome && model.settingsStore()
             && !model.settingsStore()->settings().namedAgentsAsked)
        column.greeting = StageColumn::Greeting::agentCard;

    const LaneDeskPulse desk = m_pane.paneLaneDesk(model);
    const bool deskActive = desk.running + desk.standingBy + desk.compacting + desk.needsYou != 0 || desk.queued != 0;
    const bool rides = m_pane.laneDeskRidesLastReply(model);
    if (!shown.live && deskActive && !rides)
        column.deskChip = desk;
    if (rides)
        column.finishedDesk = desk;
    shown.lanesRunning = desk.running + desk.standingBy + desk.compacting;
    if (shown.sessionID)
        column.queued = model.queuedSends(shown.sessionID);
    column.approvalAnchor = shown.approvalID.has_value();
    const BackgroundSettings &background = model.background();
    column.bubbleVisibility = MessageChrome::visibility(background.isEnabled(), background.bubbleOpacity());
    column.floorLuminance = background.stageFloorLuminance();
    return shown;
}

void ChatPaneView::foldWholeTranscript()
{
    // A long session was shown with its newest rows only: its whole list is
    // decoded and folded on a worker, and its rows taken in on this thread,
    // so that "Earlier" and later turns find them ready.
    const StageRowMemo &memo = m_pane.stageMemo();
    if (!memo.isPartial() || memo.token() == m_foldingKey)
        return;
    const std::optional<Conversation> conversation = m_pane.paneConversation(m_model);
    if (!conversation)
        return;
    m_foldingKey = memo.token();
    const MessageList messages = conversation->messages;
    auto *folding = new QFutureWatcher<QList<StageRow>>(this);
    connect(folding, &QFutureWatcherBase::finished, this, [this, folding, messages, key = m_foldingKey] {
        folding->deleteLater();
        if (m_foldingKey == key)
            m_foldingKey.clear();
        // Rows of a key that has changed since are dropped; the newest rows
        // of the new key asked for a fold of their own.
        m_pane.adoptStageRows(key, messages.list(), folding->result());
        foldWholeTranscript();
    });
    folding->setFuture(QtConcurrent::run(
        workerPool(), [messages] { return StageRows::build(StageRows::visibleMessages(messages.list())); }));
}

void ChatPaneView::followModel()
{
    const Shown shown = read();
    const bool first = !m_shown;
    apply(shown, first);
}

void ChatPaneView::apply(const Shown &next, bool first)
{
    const Shown previous = first ? Shown{} : *m_shown;
    const bool sessionChanged = !first && previous.sessionID != next.sessionID;

    Shown shown = next;
    if (sessionChanged) {
        // Another session: the window starts again at its newest rows.
        m_pane.setStageWindow(ChatPane::kInitialStageWindow);
        shown.column.window = m_pane.stageWindow();
        shown.column.listToken = m_pane.stageListToken(m_model);
    }

    const StageColumn::State &c = shown.column;
    const StageColumn::State &p = previous.column;
    const bool columnChanged = first || c.sessionID != p.sessionID || c.split != p.split || c.live != p.live
                               || c.pinned != p.pinned || c.showList != p.showList || c.listToken != p.listToken
                               || c.revealEarlier != p.revealEarlier || c.greeting != p.greeting
                               || c.deskChip != p.deskChip || c.finishedDesk != p.finishedDesk || c.queued != p.queued
                               || c.approvalAnchor != p.approvalAnchor || c.bubbleVisibility != p.bubbleVisibility
                               || c.floorLuminance != p.floorLuminance;
    m_shown = std::make_unique<Shown>(shown);
    // A live turn's activity line ("Waiting for approval…") stands just
    // above the composer, where the drop hint floats: the hint gives way.
    if (shown.live && m_hint.isVisible()) {
        m_hint.hide();
        refreshHint();
    }
    if (columnChanged) {
        ++m_refreshes;
        const QList<StageRow> &rows = m_pane.memoizedStageRows(m_model);
        m_column->setState(shown.column, rows);
        foldWholeTranscript();
        refreshLive();
        layoutColumn();
    } else if (c.greeting == StageColumn::Greeting::hero && m_column->hero()) {
        m_column->setState(shown.column, m_pane.memoizedStageRows(m_model));
    }
    if (!columnChanged && shown.activity != previous.activity)
        refreshLive();

    if (first || shown.lanesRunning != previous.lanesRunning) {
        const int n = shown.lanesRunning;
        m_lanesText = n <= 0 ? QString()
                      : n == 1 ? QStringLiteral("1 lane running")
                               : QStringLiteral("%1 lanes running").arg(n);
        m_lanes->setText(m_lanesText);
        m_lanes->setVisible(n > 0);
        layoutPane();
    }

    if (first)
        return;

    // The change handlers of the transcript, in order.
    if (shown.approvalID && shown.approvalID != previous.approvalID && shown.live) {
        m_follow.followKeepingChip();
        updateChip();
        // The card asks about what the agent just said: its newest rows are
        // seated just above the card even while the composer keeps the caret
        // (a scroll here never moves the keyboard focus), and the bottom
        // anchor keeps them there as the card takes its height.
        seat(SeatBody::tail, true);
        QApplication::alert(window());
    }
    if (sessionChanged) {
        m_follow.follow();
        updateChip();
        seatTail();
        startShownSeats();
    }
    const bool wasRunning = previous.live && previous.sessionID == shown.sessionID;
    if (!sessionChanged && wasRunning != shown.live) {
        armCaretRestore();
        m_follow.follow();
        updateChip();
        if (shown.live)
            seatAfterSend();
        else
            seatTail();
    }
    if (shown.messageCount != previous.messageCount) {
        restoreHeldComposerCaret();
        if (m_follow.followLiveTail() && !shown.live)
            seatTail();
    }
    if (shown.seatTick != previous.seatTick) {
        if (!m_follow.followLiveTail())
            realign();
        else
            seatTail();
    }
}

void ChatPaneView::setComposerDraft(const QString &draft)
{
    if (draft == m_composerDraft)
        return;
    m_composerDraft = draft;
    followModel();
}

void ChatPaneView::refreshLive()
{
    LiveReplyBlock *block = m_column->liveBlock();
    // A block the column still holds after its turn ended keeps the reply.
    if (!block || m_column->holdsEndedTurn())
        return;
    const std::optional<QUuid> session = paneSessionID();
    const QString text = m_model.streams()->text(session);
    std::optional<QString> phrase;
    if (session) {
        const auto &phrases = m_model.work()->phraseBySession();
        const auto it = phrases.constFind(*session);
        if (it != phrases.constEnd())
            phrase = *it;
    }
    const LiveActivity shown = LiveActivity::shown(m_model.liveActivity(session), phrase, text);
    block->setContent(shown, text, m_pane.chairWorkName(m_model));
}

void ChatPaneView::growWindow()
{
    m_pane.setStageWindow(m_pane.stageWindow() + StageColumn::kRevealRows);
    // Rows added above the view keep what the user looks at in place.
    const int before = m_column->height();
    const int value = m_scroll->verticalScrollBar()->value();
    followModel();
    m_column->ensureLaidOut();
    layoutColumn();
    if (!m_follow.followLiveTail()) {
        m_programmatic = true;
        m_scroll->verticalScrollBar()->setValue(value + (m_column->height() - before));
        m_programmatic = false;
    }
}

// ---- Layout ----

void ChatPaneView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPane();
}

void ChatPaneView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    m_follow.follow();
    updateChip();
    if (m_pane.showsSplitChrome() && !m_pane.splitTranscriptReady())
        QTimer::singleShot(0, this, [this] {
            m_pane.setSplitTranscriptReady(true);
            followModel();
        });
    seatTail();
    startShownSeats();
}

void ChatPaneView::layoutPane()
{
    const bool split = m_pane.showsSplitChrome();
    const double padX = split ? kSplitBarPadding : kBarPaddingX;
    const double padY = split ? kSplitBarPadding : kBarPaddingY;
    int barTop = height();
    if (m_bar) {
        double barWidth = std::max(0.0, width() - 2 * padX);
        if (!split)
            barWidth = std::min(barWidth, ChatPane::kContentMaxWidth + kBarExtraWidth);
        const int h = barHeight(m_bar, int(barWidth));
        const int slotHeight = int(h + 2 * padY);
        barTop = height() - slotHeight;
        m_barSlot->setGeometry(0, barTop, width(), slotHeight);
        m_bar->setGeometry(int((width() - barWidth) / 2), int(padY), int(barWidth), h);
        m_barSlot->show();
    } else {
        m_barSlot->hide();
    }
    int scrollBottom = barTop;
    if (m_lanes->isVisible()) {
        const int h = m_lanes->lineHeight();
        m_lanes->setGeometry(0, barTop - h, width(), h);
        scrollBottom -= h;
    }
    // The transcript is anchored at its bottom: when the composer bar grows
    // (an approval card comes, the field takes another line) a following
    // transcript keeps its newest rows just above the bar instead of letting
    // the bar's new height cover them.
    const double keptRemaining = remaining();
    const int viewportBefore = m_scroll->viewport()->height();
    m_scroll->setGeometry(0, 0, width(), std::max(0, scrollBottom));
    if (m_scroll->viewport()->height() != viewportBefore)
        keepBottom(keptRemaining);
    const int barCardTop = m_bar ? barTop + int(padY) : barTop;
    const int margin = JumpChip::kMargin;
    m_jumpChip->setGeometry(int(width() / 2.0 - kJumpChipSize / 2) - margin, int(barCardTop - kJumpChipLift) - margin,
                            int(kJumpChipSize) + 2 * margin, int(kJumpChipSize) + 2 * margin);
    m_jumpChip->raise();
    m_dropFrame->setGeometry(rect());
    m_dropFrame->raise();
    m_hintFloor = m_lanes->isVisible() ? scrollBottom : barCardTop;
    placeDropHint();
    layoutColumn();
}

void ChatPaneView::placeDropHint()
{
    // The hint floats over the transcript just above the composer card (and
    // the lanes line and the jump chip when they show), so it never lies over
    // a control the pointer is on its way to.
    int bottom = m_hintFloor;
    if (m_jumpChip->isVisible())
        bottom = std::min(bottom, m_jumpChip->y() + JumpChip::kMargin);
    const QSize hint = m_hintView->hintFor(width());
    m_hintView->setGeometry((width() - hint.width()) / 2, int(bottom - kHintMarginBottom - hint.height()),
                            hint.width(), hint.height());
    m_hintView->raise();
}

void ChatPaneView::keepBottom(double remainingBefore)
{
    layoutColumn();
    if (!m_follow.followLiveTail() || !m_shown || (m_shown->messageCount == 0 && !m_shown->live))
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int value = int(m_column->height() - m_scroll->viewport()->height() - std::max(0.0, remainingBefore));
    if (value == bar->value())
        return;
    m_programmatic = true;
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
    m_programmatic = false;
}

void ChatPaneView::layoutColumn()
{
    QWidget *viewport = m_scroll->viewport();
    const int w = viewport->width();
    if (w <= 0)
        return;
    const double before = remaining();
    const int h = std::max(m_column->heightForWidth(w), viewport->height());
    if (m_column->size() == QSize(w, h))
        return;
    m_programmatic = true;
    m_column->resize(w, h);
    // A following transcript keeps its distance to the bottom as its content
    // changes: new content pushes older content up instead of running out of
    // sight below.
    if (m_follow.followLiveTail() && m_shown && (m_shown->messageCount > 0 || m_shown->live)) {
        QScrollBar *bar = m_scroll->verticalScrollBar();
        bar->setValue(std::clamp(int(h - viewport->height() - std::max(0.0, before)), bar->minimum(),
                                 bar->maximum()));
    }
    m_programmatic = false;
    onScrolled();
}

double ChatPaneView::remaining() const
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    return double(m_column->height() - bar->value() - m_scroll->viewport()->height());
}

// ---- Following the tail ----

void ChatPaneView::onScrolled()
{
    const FollowTail::Effect effect = m_follow.sample({remaining(), double(m_column->height())});
    applyEffect(effect);
    updateChip();
}

void ChatPaneView::applyEffect(FollowTail::Effect effect)
{
    switch (effect) {
    case FollowTail::Effect::none:
        break;
    case FollowTail::Effect::pinBottom:
        QTimer::singleShot(0, this, [this] { pinBottom(); });
        break;
    case FollowTail::Effect::seatTail:
        QTimer::singleShot(0, this, [this] {
            if (m_follow.followLiveTail())
                seatTail();
        });
        break;
    }
}

void ChatPaneView::updateChip()
{
    const bool show = m_follow.showJumpChip();
    if (m_jumpReveal->isShown() != show) {
        m_jumpReveal->setShown(show);
        if (show)
            m_jumpChip->raise();
    }
    const bool reveal = !m_follow.followLiveTail();
    if (m_shown && m_shown->column.revealEarlier != reveal)
        QTimer::singleShot(0, this, &ChatPaneView::followModel);
}

void ChatPaneView::onStreamFlush()
{
    refreshLive();
    if (!m_shown || !m_shown->live)
        return;
    // The grown reply takes its place now, so that the next paint, which
    // the new text asked for, already shows it where it belongs.
    m_column->ensureLaidOut();
    // Ticks closer together than 0.12 s are dropped.
    if (m_follow.streamTickDue(nowSeconds()))
        pinBottom();
}

bool ChatPaneView::composerOwnsCaret() const
{
    if (!m_bar)
        return false;
    QWidget *focus = window()->focusWidget();
    return focus && (focus == m_bar || m_bar->isAncestorOf(focus));
}

void ChatPaneView::armCaretRestore()
{
    if (composerOwnsCaret())
        m_caretHold = window()->focusWidget();
}

bool ChatPaneView::focusMovedAway() const
{
    const QWidget *focus = window()->focusWidget();
    if (!focus || focus == window() || focus == this || isAncestorOf(focus))
        return false;
    return !(m_bar && (focus == m_bar || m_bar->isAncestorOf(focus)));
}

void ChatPaneView::restoreHeldComposerCaret()
{
    if (!m_pane.paneHasFocus(m_model) || !m_caretHold || composerOwnsCaret())
        return;
    QPointer<QWidget> held = m_caretHold;
    m_caretHold = nullptr;
    // The caret comes back only where the transcript's change took it (a
    // row that went away, or nowhere); a palette opened or a field clicked
    // meanwhile keeps the keys the user is typing.
    if (focusMovedAway())
        return;
    QTimer::singleShot(0, this, [this, held] {
        if (held && !focusMovedAway())
            held->setFocus(Qt::OtherFocusReason);
    });
}

bool ChatPaneView::guardedScroll(SeatBody body, bool besideCaret)
{
    if (!m_follow.followLiveTail())
        return false;
    if (!besideCaret && (composerOwnsCaret() || m_caretHold)) {
        // The caret stays with the composer; the transcript keeps its bottom
        // through its anchor instead of a scroll.
        restoreHeldComposerCaret();
        return false;
    }
    scrollBody(body);
    return true;
}

void ChatPaneView::scrollBody(SeatBody body)
{
    m_column->ensureLaidOut();
    layoutColumn();
    const bool live = m_shown && m_shown->live;
    // The bottom edge of the target: the live reply while a run is live,
    // else the bottom anchor; a pin always takes the bottom anchor.
    int bottom = m_column->bottomAnchorBottom();
    if (body != SeatBody::pin && live) {
        if (const std::optional<QRect> reply = m_column->liveRect())
            bottom = reply->bottom() + 1;
    } else if (body == SeatBody::afterSend) {
        if (const std::optional<QRect> row = m_column->newestRowRect())
            bottom = row->bottom() + 1;
    }
    scrollTo(bottom - m_scroll->viewport()->height());
}

bool ChatPaneView::showsNewest() const
{
    const int top = m_scroll->verticalScrollBar()->value();
    const int bottom = top + m_scroll->viewport()->height();
    QRect newest;
    if (const std::optional<QRect> reply = m_column->liveRect())
        newest = *reply;
    else if (const std::optional<QRect> row = m_column->newestRowRect())
        newest = *row;
    else
        return true;
    return newest.bottom() < bottom && newest.bottom() >= top;
}

void ChatPaneView::scrollTo(int value)
{
    QScrollBar *bar = m_scroll->verticalScrollBar();
    m_programmatic = true;
    m_follow.phase(FollowTail::Phase::animating);
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
    m_follow.phase(FollowTail::Phase::idle);
    m_programmatic = false;
}

void ChatPaneView::seat(SeatBody body, bool besideCaret)
{
    guardedScroll(body, besideCaret);
    QTimer::singleShot(0, this, [this, body, besideCaret] { guardedScroll(body, besideCaret); });
    m_seatFollowUp->cancel();
    delete m_seatFollowUp;
    m_seatFollowUp = new Debouncer(body == SeatBody::afterSend ? kSendFollowUpMs : kSeatFollowUpMs,
                                   [this, body, besideCaret] {
                                       guardedScroll(body, besideCaret);
                                       // The hold lasts for one re-seat.
                                       m_caretHold = nullptr;
                                   },
                                   this);
    m_seatFollowUp->schedule();
}

void ChatPaneView::seatTail()
{
    seat(SeatBody::tail);
}

void ChatPaneView::seatAfterSend()
{
    seat(SeatBody::afterSend);
}

void ChatPaneView::pinBottom()
{
    if (!m_follow.followLiveTail())
        return;
    if (composerOwnsCaret() || m_caretHold) {
        restoreHeldComposerCaret();
        return;
    }
    m_follow.notePinned(nowSeconds());
    scrollBody(SeatBody::pin);
}

void ChatPaneView::realign()
{
    // After a wake, the newest row is centred without following again.
    const std::optional<QRect> last = m_column->newestRowRect();
    if (!last)
        return;
    scrollTo(last->center().y() - m_scroll->viewport()->height() / 2);
}

void ChatPaneView::startShownSeats()
{
    const quint64 generation = ++m_shownSeatsGeneration;
    for (int delay : kShownSeatsMs)
        QTimer::singleShot(delay, this, [this, generation] {
            if (generation != m_shownSeatsGeneration)
                return;
            if (!m_follow.followLiveTail()) {
                ++m_shownSeatsGeneration; // the rest of the seats stop too
                return;
            }
            guardedScroll(SeatBody::tail);
        });
}

// ---- Events: user scrolling, hover, drops ----

bool ChatPaneView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        m_follow.phase(FollowTail::Phase::interacting);
        QTimer::singleShot(0, this, [this] {
            m_follow.phase(FollowTail::Phase::idle);
            applyEffect(m_follow.sample({remaining(), double(m_column->height())}, true));
            updateChip();
        });
    } else if (watched == m_scroll && event->type() == QEvent::KeyPress) {
        m_follow.phase(FollowTail::Phase::interacting);
        QTimer::singleShot(0, this, [this] {
            m_follow.phase(FollowTail::Phase::idle);
            applyEffect(m_follow.sample({remaining(), double(m_column->height())}, true));
            updateChip();
        });
    } else if (watched == m_bar && event->type() == QEvent::LayoutRequest) {
        layoutPane();
    } else if (event->type() == QEvent::MouseMove && isVisible()) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == this || isAncestorOf(widget)) && widget->isWindowType() == false) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            hover(mapFromGlobal(mouse->globalPosition()));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatPaneView::hover(QPointF point)
{
    // While a turn is live the hint stays away as under a drag, and shows on
    // a later hover once the turn is over.
    m_hint.hover(point, m_dropTargeted || (m_shown && m_shown->live), nowMs());
    refreshHint();
}

void ChatPaneView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hint.ended();
    refreshHint();
}

void ChatPaneView::refreshHint()
{
    const bool show = m_hint.isVisible() && !m_dropTargeted;
    if (show && !m_hintView->isVisible())
        placeDropHint();
    m_hintReveal->setShown(show);
    if (m_hint.dismissAt()) {
        m_hintDismiss->schedule(int(std::max<qint64>(0, *m_hint.dismissAt() - nowMs())));
    } else {
        m_hintDismiss->cancel();
    }
}

void ChatPaneView::setDropTargeted(bool targeted)
{
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    m_dropFrameReveal->setShown(targeted);
    if (targeted)
        m_hint.hide();
    refreshHint();
}

void ChatPaneView::dragEnterEvent(QDragEnterEvent *event)
{
    if (AppViewModel::droppedItems(*event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTargeted(true);
}

void ChatPaneView::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
    hover(event->position());
}

void ChatPaneView::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    setDropTargeted(false);
}

void ChatPaneView::dropEvent(QDropEvent *event)
{
    setDropTargeted(false);
    const QList<AppViewModel::DroppedItem> items = AppViewModel::droppedItems(*event->mimeData());
    if (items.isEmpty()) {
        event->ignore();
        return;
    }
    // The pane that takes the drop becomes the focused one.
    if (m_pane.boundSessionID())
        m_model.focusSplitPane(*m_pane.boundSessionID());
    if (m_model.ingestDrop(items, m_pane.boundSessionID()))
        event->acceptProposedAction();
    else
        event->ignore();
}
