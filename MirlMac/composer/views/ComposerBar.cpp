#include "ComposerBar.h"

#include "chat/ChatPane.h"
#include "composer/views/ChipFlowLayout.h"
#include "composer/views/ComposerTrayRight.h"
#include "composer/views/TrayChip.h"
#include "composer/views/TrayPopoverFrame.h"
#include "composer/views/TrayPopovers.h"
#include "model/Conversation.h"
#include "model/ModelCatalog.h"
#include "session/AppViewModel.h"
#include "session/StreamBoard.h"
#include "speech/ReadAloud.h"
#include "store/ConversationStore.h"
#include "theme/MotionPreference.h"
#include "kit/KeyRoute.h"
#include "kit/Reveal.h"
#include "platform/WorkerPool.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QDir>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The approval card's arrival: a spring with a response of 0.32 s and a
// damping fraction of 0.86 (a barely visible overshoot), played out over the
// time it takes to settle within a thousandth of its travel.
constexpr double kApprovalSpringResponse = 0.32;
constexpr double kApprovalSpringDamping = 0.86;
constexpr int kApprovalSpringMs = 420;

// Where a unit step of that spring stands `progress` of the way through its
// settling time.
qreal approvalSpring(qreal progress)
{
    if (progress >= 1)
        return 1;
    const double omega = 2 * M_PI / kApprovalSpringResponse;
    const double decay = kApprovalSpringDamping * omega;
    const double ringing = omega * std::sqrt(1 - kApprovalSpringDamping * kApprovalSpringDamping);
    const double t = progress * kApprovalSpringMs / 1000.0;
    return 1 - std::exp(-decay * t) * (std::cos(ringing * t) + decay / ringing * std::sin(ringing * t));
}

QEasingCurve approvalSpringCurve()
{
    QEasingCurve curve;
    curve.setCustomType(approvalSpring);
    return curve;
}

} // namespace

ComposerBar::ComposerBar(AppViewModel &model, std::optional<QUuid> boundSessionID, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_boundSessionID(boundSessionID)
{
    if (ConversationStore *store = m_model.conversations())
        connect(store, &ConversationStore::conversationsChanged, this, [this] { m_counted.reset(); });
    // At quit the draft is kept for the next launch.
    connect(&m_model, &AppViewModel::draftsParkRequested, this, [this] {
        if (isVisible())
            parkDraft();
    });

    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(kStackSpacing);

    m_dock = new QWidget(this);
    m_dock->setAccessibleName(QStringLiteral("Composer tools"));
    auto *flow = new ChipFlowLayout(kDockSpacing, kDockSpacing, m_dock);
    flow->setContentsMargins(kDockPaddingX, 0, kDockPaddingX, 0);

    m_projectChip = new TrayChip(QString(), QString(), m_dock);
    m_permissionChip = new TrayChip(QStringLiteral("Permissions"), QString(), m_dock);
    m_modelChip = new TrayChip(QString(), QStringLiteral("cpu"), m_dock);
    m_contextChip = new ContextChip(m_dock);
    for (QWidget *chip : {static_cast<QWidget *>(m_projectChip), static_cast<QWidget *>(m_permissionChip),
                          static_cast<QWidget *>(m_modelChip), static_cast<QWidget *>(m_contextChip)})
        flow->addWidget(chip);
    m_stack->addWidget(m_dock);

    connect(m_projectChip, &QAbstractButton::clicked, this, [this] {
        // Without a folder the chip asks for one at once and opens no menu.
        if (!m_model.sessionProjectURL(paneSessionID())) {
            m_model.pickWorkspace(paneSessionID());
            return;
        }
        toggleTrayPopover(TrayPopover::project);
    });
    connect(m_permissionChip, &QAbstractButton::clicked, this, [this] { toggleTrayPopover(TrayPopover::permissions); });
    connect(m_modelChip, &QAbstractButton::clicked, this, [this] { toggleTrayPopover(TrayPopover::model); });
    connect(m_contextChip, &QAbstractButton::clicked, this, [this] { toggleTrayPopover(TrayPopover::context); });

    m_frame = new TrayPopoverFrame(this);
    // A popover never lies over the chips: a click on any of them reaches it.
    m_frame->setKeepClear(m_dock);
    connect(m_frame, &TrayPopoverFrame::dismissed, this, [this] { setTrayPopover(std::nullopt); });

    m_glowAnimation.setStartValue(1.0);
    m_glowAnimation.setEndValue(0.0);
    m_glowAnimation.setDuration(kIntroGlowDuration);
    m_glowAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_glowAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setIntroGlow(value.toDouble()); });

    connect(&m_model, &AppViewModel::changed, this, &ComposerBar::refresh);
    connect(m_model.streams(), &StreamBoard::textBySessionChanged, this, &ComposerBar::refresh);

    m_lastRunning = m_model.runningSessionIDs();
    m_lastStageMode = m_model.stageMode();
    // The field taking the focus makes a split pane the focused one.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (m_boundSessionID && m_inputCard && now && (now == m_inputCard || m_inputCard->isAncestorOf(now)))
            m_model.focusSplitPane(*m_boundSessionID);
    });
    m_wasCompactQueued = m_model.compactQueued();
    refresh();
}

ComposerBar::~ComposerBar()
{
    // Nothing the bar does on its way out comes back to it.
    disconnect(&m_model, nullptr, this, nullptr);
    disconnect(m_model.streams(), nullptr, this, nullptr);
    if (ConversationStore *store = m_model.conversations())
        disconnect(store, nullptr, this, nullptr);
    // A shown bar deleted with its pane gets no hide event: it leaves now.
    if (isVisible())
        leave();
    // The frame may live in the window, outside this widget.
    delete m_frame.data();
}

std::optional<QUuid> ComposerBar::paneSessionID() const
{
    if (m_boundSessionID)
        return m_boundSessionID;
    return m_model.conversations()->selectedConversationID();
}

void ComposerBar::setInputCard(QWidget *card)
{
    if (card == m_inputCard)
        return;
    delete m_inputCard.data();
    m_inputCard = card;
    if (card)
        m_stack->insertWidget(m_stack->indexOf(m_dock), card);
}

void ComposerBar::setApprovalCard(QWidget *card)
{
    if (card == m_approvalCard)
        return;
    delete m_approvalCard.data();
    m_approvalCard = card;
    if (card) {
        m_stack->insertWidget(0, card);
        // It enters and leaves by a move from below together with a fade.
        m_approvalReveal = new Reveal(card, {kApprovalSpringMs, approvalSpringCurve(), QPoint(), true});
        refreshApproval();
    }
}

void ComposerBar::setTrayRight(QWidget *tray)
{
    if (tray == m_trayRight)
        return;
    delete m_trayRight.data();
    m_trayRight = tray;
    if (tray)
        m_dock->layout()->addWidget(tray);
}

ContextPressure ComposerBar::contextPressure() const
{
    const std::optional<QUuid> id = paneSessionID();
    const std::optional<Conversation> conversation = ChatPane(m_boundSessionID, false).paneConversation(m_model);
    const std::optional<QUuid> counted = conversation ? std::optional<QUuid>(conversation->id) : std::nullopt;
    const std::optional<qint64> inputTokens = conversation ? conversation->lastInputTokens : std::nullopt;
    // With the service's own count the transcript is not counted (a long
    // one costs a pass over every message after each change).
    const bool officialCount = inputTokens && *inputTokens > 0;
    const bool undecoded = conversation && conversation->messages.isCompact();
    if (!officialCount
        && (!m_counted || m_counted->session != counted || (m_counted->provisional && !undecoded))) {
        if (undecoded)
            m_counted = provisionalCount(*conversation);
        else
            m_counted = CountedTranscript{counted, m_counter.transcriptCharacters(
                                                       conversation ? conversation->messages.list() : QList<ChatMessage>())};
    }
    return ContextPressure::estimateFromCount(officialCount ? 0 : m_counted->characters, m_model.streams()->text(id),
                                     m_model.sessionModel(id), inputTokens,
                                     conversation ? conversation->lastCachedTokens : std::nullopt);
}

ComposerBar::CountedTranscript ComposerBar::provisionalCount(const Conversation &conversation) const
{
    // A session kept undecoded (just opened) is not decoded on this thread:
    // a worker decodes it, sharing the decoding with every copy of the list,
    // and the chip counts again when it is done. Until then the count is
    // the newest messages' average over all of them.
    const MessageList &messages = conversation.messages;
    if (m_decoding != conversation.id) {
        m_decoding = conversation.id;
        auto *bar = const_cast<ComposerBar *>(this);
        auto *decoding = new QFutureWatcher<void>(bar);
        connect(decoding, &QFutureWatcherBase::finished, bar, [bar, decoding, id = conversation.id] {
            decoding->deleteLater();
            if (bar->m_decoding == id)
                bar->m_decoding.reset();
            bar->refreshChips();
        });
        decoding->setFuture(QtConcurrent::run(workerPool(), [messages] { messages.list(); }));
    }
    const QList<ChatMessage> newest = messages.newest(kProvisionalSample);
    const qint64 sampled = ContextPressure::transcriptCharacters(newest) - ContextPressure::transcriptCharacters({});
    const qint64 average = newest.isEmpty() ? 0 : sampled / newest.size();
    return CountedTranscript{conversation.id,
                             ContextPressure::transcriptCharacters({}) + average * messages.size(), true};
}

void ComposerBar::setIntroGlow(double glow)
{
    m_introGlow = glow;
    m_projectChip->setIntroGlow(glow);
    m_permissionChip->setIntroGlow(glow);
    // The model chip takes no part in the intro glow.
}

void ComposerBar::setDraftAccess(DraftAccess access)
{
    m_draft = std::move(access);
}

bool ComposerBar::paneHasFocus() const
{
    return ChatPane::paneHasFocus(m_model.isSessionSplit(), m_boundSessionID, m_model.splitRightID(),
                                  m_model.focusedPaneIsRight());
}

void ComposerBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // The session may have changed while the bar was away.
    followSession();
    // A parked draft comes back, only into an empty field.
    if (m_draft.text && m_draft.replace) {
        if (const std::optional<QString> parked = m_model.composerDraftForBuild(m_boundSessionID, m_draft.text()))
            m_draft.replace(*parked);
    }
    // On the next turn: the split that brought the bar may still be moving
    // its focus to the other pane in this one.
    QTimer::singleShot(0, this, &ComposerBar::claimKeys);
    // The chips glow once per appearance of the bar.
    m_glowAnimation.stop();
    setIntroGlow(1);
    if (MotionPreference::shared().reduceMotion()) {
        setIntroGlow(0);
        return;
    }
    QTimer::singleShot(kIntroGlowDelay, this, [this] {
        if (isVisible())
            m_glowAnimation.start();
        else
            setIntroGlow(0);
    });
}

void ComposerBar::claimKeys()
{
    // The focused pane's composer takes the keyboard as its bar appears (at
    // launch, in a new pane), so that what the user types first lands in it.
    // Keys the user put in a text field, or that an open sheet or popover
    // holds, stay there.
    if (!m_inputCard || !m_inputCard->isVisible() || !paneHasFocus() || m_model.stageMode() != StageMode::build)
        return;
    QWidget *window = this->window();
    QWidget *focus = window->focusWidget();
    if (focus && (focus == m_inputCard || m_inputCard->isAncestorOf(focus)))
        return;
    if (focus && focus != window && focus->isVisible()
        && (KeyRoute::shownSurfaceOf(focus) || focus->testAttribute(Qt::WA_InputMethodEnabled)))
        return;
    m_inputCard->setFocus(Qt::OtherFocusReason);
}

void ComposerBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        leave();
}

void ComposerBar::leave()
{
    // The pane goes away: dictation into its field ends, its session's reply
    // stops sounding, and its draft and staged files wait for its return.
    if (auto *tray = qobject_cast<ComposerTrayRight *>(m_trayRight.data()))
        tray->stopDictation();
    const std::optional<QUuid> id = paneSessionID();
    if (id)
        ReadAloud::shared().stop(id);
    parkDraft();
}

void ComposerBar::parkDraft()
{
    const std::optional<QUuid> id = paneSessionID();
    if (!m_draft.text)
        return;
    // The draft is parked under its session, and an unbound pane's also as
    // the single composer's.
    const QString draft = m_draft.text();
    m_model.parkSessionComposer(id, draft);
    m_model.parkPaneAttachments(m_boundSessionID);
    if (!m_boundSessionID)
        m_model.setParkedBuildComposer(draft);
}

void ComposerBar::followSession()
{
    // A bound pane keeps its session. An unbound one shows the selected
    // session: when that changes, the old session's draft and staged files
    // are parked and the new one's come back. A hidden bar catches up when
    // it shows again.
    if (m_boundSessionID || !isVisible())
        return;
    const std::optional<QUuid> now = paneSessionID();
    if (!m_heldSession) {
        m_heldSession = now;
        return;
    }
    if (*m_heldSession == now)
        return;
    const std::optional<QUuid> from = *m_heldSession;
    m_heldSession = now;
    if (!m_draft.text || !m_draft.replace)
        return;
    m_draft.replace(m_model.switchSessionComposer(from, now, m_draft.text()));
}

void ComposerBar::stageModeChanged()
{
    const StageMode mode = m_model.stageMode();
    if (mode == m_lastStageMode)
        return;
    m_lastStageMode = mode;
    if (!m_draft.text || !m_draft.replace)
        return;
    if (mode == StageMode::imagine) {
        m_model.parkComposerForImagine(m_boundSessionID, m_draft.text());
        return;
    }
    if (const std::optional<QString> parked = m_model.composerDraftForBuild(m_boundSessionID, m_draft.text()))
        m_draft.replace(*parked);
}

void ComposerBar::toggleTrayPopover(TrayPopover popover)
{
    setTrayPopover(m_trayPopover == popover ? std::nullopt : std::optional<TrayPopover>(popover));
}

void ComposerBar::setTrayPopover(std::optional<TrayPopover> popover)
{
    if (popover == m_trayPopover)
        return;
    if (popover)
        ++m_closeTicket;
    m_trayPopover = popover;
    showPopover();
    Q_EMIT trayPopoverChanged();
    if (!popover) {
        // Only the latest close counts: a press on another chip closes the
        // open popover just before that chip opens its own.
        const quint64 ticket = ++m_closeTicket;
        QTimer::singleShot(0, this, [this, ticket, keysHome = m_closeHandsKeysBack] {
            if (!m_trayPopover && ticket == m_closeTicket)
                Q_EMIT trayPopoverClosed(keysHome);
        });
    }
}

TrayChip *ComposerBar::chipFor(TrayPopover popover) const
{
    switch (popover) {
    case TrayPopover::project: return m_projectChip;
    case TrayPopover::permissions: return m_permissionChip;
    case TrayPopover::model: return m_modelChip;
    case TrayPopover::context: return m_contextChip;
    }
    return nullptr;
}

// Out of line: the frame's type is only declared in the header.
TrayPopoverFrame *ComposerBar::popoverFrame() const
{
    return m_frame.data();
}

TrayPopoverContent *ComposerBar::popoverContent() const
{
    return m_trayPopover ? m_content.data() : nullptr;
}

TrayPopoverContent *ComposerBar::makeContent(TrayPopover popover)
{
    auto session = [this] { return paneSessionID(); };
    // An action that finished its job closes the popover without a fade.
    auto close = [this] {
        m_closeInstantly = true;
        setTrayPopover(std::nullopt);
        m_closeInstantly = false;
    };
    switch (popover) {
    case TrayPopover::project: return new ProjectMenu(m_model, session, close);
    case TrayPopover::permissions: return new PermissionMenu(m_model, session, close);
    case TrayPopover::model: return new ModelPicker(m_model, session, close);
    case TrayPopover::context:
        return new ContextPopover(m_model, session, close, [this] { return contextPressure(); });
    }
    return nullptr;
}

void ComposerBar::showPopover()
{
    if (!m_frame)
        return;
    if (!m_trayPopover) {
        QWidget *focus = QApplication::focusWidget();
        const bool hadFocus = focus && (focus == m_frame || m_frame->isAncestorOf(focus));
        m_frame->close(!m_closeInstantly);
        m_closeHandsKeysBack = m_frame->closeHandsKeysBack();
        // Keyboard focus that was in the popover returns to the composer.
        if (hadFocus && m_inputCard)
            m_inputCard->setFocus(Qt::PopupFocusReason);
        return;
    }
    if (m_contentKind != m_trayPopover || !m_content) {
        TrayPopoverContent *content = makeContent(*m_trayPopover);
        m_frame->setContent(content);
        m_content = content;
        m_contentKind = m_trayPopover;
    } else {
        m_content->refresh();
    }
    TrayChip *chip = chipFor(*m_trayPopover);
    m_frame->popup(chip, m_content->preferredFocus(), chip->activatedByKey() && chip->hasFocus());
}

void ComposerBar::refreshApproval()
{
    if (!m_approvalCard)
        return;
    const std::optional<QUuid> id = paneSessionID();
    const bool live = id && m_model.runningSessionIDs().contains(*id);
    const bool show = live && m_model.pendingApproval(id).has_value();
    if (!m_approvalReveal) {
        m_approvalCard->setVisible(show);
        return;
    }
    // A leaving card gives the keyboard back to the composer at once, not
    // when its fade ends (by then the user may be typing elsewhere).
    if (!show && m_approvalReveal->isShown()) {
        QWidget *focus = QApplication::focusWidget();
        if (focus && m_approvalCard->isAncestorOf(focus)) {
            if (m_inputCard)
                m_inputCard->setFocus(Qt::OtherFocusReason);
            else
                focus->clearFocus();
        }
    }
    // The travel is the card's own height and the gap to the composer.
    m_approvalReveal->setSlide(QPoint(0, m_approvalCard->sizeHint().height() + kStackSpacing));
    m_approvalReveal->setShown(show);
}

void ComposerBar::refreshChips()
{
    const std::optional<QUuid> id = paneSessionID();

    if (const std::optional<QUrl> folder = m_model.sessionProjectURL(id)) {
        const QString path = folder->toLocalFile();
        QString name = folder->fileName();
        if (name.isEmpty())
            name = QDir(path).dirName();
        m_projectChip->setTitle(name);
        m_projectChip->setSymbol(m_model.filesVisible(id) ? QStringLiteral("sidebar.left") : QStringLiteral("folder.fill"));
        m_projectChip->setToolTip(ChipTray::projectTooltip(name, path));
        m_projectChip->setAccessibleName(QStringLiteral("Project ") + name);
    } else {
        m_projectChip->setTitle(ChipTray::noProjectTitle());
        m_projectChip->setSymbol(QStringLiteral("folder.badge.plus"));
        m_projectChip->setToolTip(ChipTray::noProjectTooltip());
        m_projectChip->setAccessibleName(ChipTray::noProjectTitle());
    }

    const ToolGuardMode mode = m_model.sessionGuard(id);
    m_permissionChip->setSymbol(ChipTray::guardWords(mode).symbol);
    m_permissionChip->setWarning(mode == ToolGuardMode::yolo);
    m_permissionChip->setToolTip(ChipTray::permissionsTooltip(mode));
    m_permissionChip->setAccessibleName(QStringLiteral("Permissions ") + ChipTray::guardWords(mode).title);

    const QString modelID = m_model.sessionModel(id);
    const ReasoningEffort effort = m_model.sessionEffort(id);
    m_modelChip->setTitle(ModelCatalog::chipLabel(modelID, effort));
    m_modelChip->setToolTip(ChipTray::modelChipHelp(modelID, effort));
    m_modelChip->setAccessibleName(QStringLiteral("Model ") + ModelCatalog::chipLabel(modelID, effort));

    m_contextChip->setPressure(contextPressure());
}

void ComposerBar::refresh()
{
    followSession();
    refreshChips();
    refreshApproval();
    stageModeChanged();
    runsChanged();
    if (m_trayPopover && m_content)
        m_content->refresh();
}

void ComposerBar::runsChanged()
{
    // Whether the pane's session is in the new set of running sessions and
    // was not in the old one.
    const std::optional<QUuid> id = paneSessionID();
    const QSet<QUuid> &running = m_model.runningSessionIDs();
    const bool started = id && running.contains(*id) && !m_lastRunning.contains(*id);
    const bool ended = id && !running.contains(*id) && m_lastRunning.contains(*id);
    m_lastRunning = running;
    if (ended && paneHasFocus())
        Q_EMIT paneRunEnded();
    const bool compactQueued = m_model.compactQueued();
    const bool queuedNow = compactQueued && !m_wasCompactQueued;
    m_wasCompactQueued = compactQueued;
    // A run of the pane's session starting, or a compaction being queued,
    // closes the open popover.
    if (started || queuedNow)
        setTrayPopover(std::nullopt);
}
