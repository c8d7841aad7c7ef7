#include "StageColumn.h"

#include "chat/ChatPane.h"
#include "chat/views/CompactionMarkerRow.h"
#include "chat/views/DeskActivityChip.h"
#include "chat/views/FoldedTools.h"
#include "chat/views/LiveReplyBlock.h"
#include "chat/views/MarkdownTextView.h"
#include "chat/views/MessageRow.h"
#include "chat/views/RowWarmUp.h"
#include "model/MessageText.h"
#include "chat/views/WelcomeCards.h"
#include "session/AppViewModel.h"
#include "speech/ReadAloud.h"
#include "store/ConversationStore.h"
#include "theme/MirlTheme.h"
#include "kit/LiveResizeLayer.h"
#include "kit/Reveal.h"
#include "kit/FocusRing.h"
#include "kit/KeyRoute.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// How soon after a run's end the long reply's row starts being made: a
// frame later, so that it never shares a pass of the event loop's timers
// with the end's own work (the sidebar's list, the paint of the final text).
constexpr int kPrepareEndedTurnMs = 20;
// How soon after the row's text is laid out it takes the live block's place:
// on a later turn than the text's last layout step, whose turn has done its
// share already.
constexpr int kSwapEndedTurnMs = 8;
// How soon after the run's end the live block, hidden, is deleted: after
// the frame that shows the finished row.
constexpr int kReleaseLiveBlockMs = 20;

QFont captionFont(double size, QFont::Weight weight = Style::Weight::regular)
{
    return Style::font(size, weight);
}

int heightFor(QWidget *widget, int width)
{
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

// A send waiting behind the running step: the message as the user wrote it
// and, under it at the trailing edge, when it goes in.
class QueuedEntry : public QWidget
{
public:
    QueuedEntry(AppViewModel &model, ReadAloud &reader, QWidget *parent) : QWidget(parent)
    {
        m_row = new MessageRow(&model, &reader, this);
    }
    void set(const ChatMessage &message, bool live, double visibility, double floor)
    {
        MessageRow::Row row;
        row.message = message;
        m_row->setRow(row, {});
        m_row->setStage(visibility, floor);
        const QString caption = live ? QStringLiteral("Queued. It goes in after this step.") : QStringLiteral("Queued.");
        if (caption != m_caption) {
            m_caption = caption;
            setAccessibleDescription(caption);
            update();
        }
    }
    QString caption() const { return m_caption; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return m_row->heightForWidth(width) + int(StageColumn::kQueuedSpacing) + captionHeight();
    }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent *) override { m_row->setGeometry(0, 0, width(), m_row->heightForWidth(width())); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(captionFont(StageColumn::kCaptionSize));
        p.setPen(MirlTheme::textTertiary());
        const int top = m_row->heightForWidth(width()) + int(StageColumn::kQueuedSpacing);
        p.drawText(QRect(0, top, width(), captionHeight()), Qt::AlignRight | Qt::AlignVCenter, m_caption);
    }

private:
    static int captionHeight()
    {
        return int(std::ceil(QFontMetricsF(captionFont(StageColumn::kCaptionSize)).height()));
    }
    MessageRow *m_row = nullptr;
    QString m_caption;
};

// The row that ends the newest turn among `rows`: its assistant reply, or a
// lane's answer folded in after it, so that the finished chrome comes under
// the last of them; tools rows and compaction markers are passed over. A
// turn stopped before any reply ends with the user's message: the chrome
// comes under it, not above it under an older reply.
std::optional<QUuid> lastAssistant(const QList<StageRow> &rows)
{
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        if (it->kind == StageRow::Kind::message
            && (it->message.role == MessageRole::assistant || it->message.role == MessageRole::user))
            return it->id;
    return std::nullopt;
}

// The welcome hero's opacity transition, in and out.
constexpr int kHeroFadeMs = 350;

// A piece leaves the column at once but is deleted only after the event
// that removed it: a click on the piece itself may be what removed it.
void retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
}

// The widget after `widget` among its parent's children, if any.
QWidget *nextSibling(QWidget *widget)
{
    const QObjectList &children = widget->parentWidget()->children();
    for (qsizetype at = children.indexOf(widget) + 1; at < children.size(); ++at)
        if (auto *next = qobject_cast<QWidget *>(children.at(at)))
            return next;
    return nullptr;
}

bool isCompaction(const StageRow &row)
{
    return row.kind == StageRow::Kind::message && row.message.role == MessageRole::compaction;
}

} // namespace

// A page of consecutive rows of the column. It paints nothing; a row whose
// height changed asks its parent, the page, for a layout, which the column
// gives.
class RowPage : public QWidget
{
public:
    explicit RowPage(StageColumn *column) : QWidget(column), m_column(column)
    {
        setObjectName(QStringLiteral("rowPage"));
        // Empty until the column places it: it must not cover what is shown.
        setGeometry(0, 0, 0, 0);
    }
    int rows = 0; // its rows not retired

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest) {
            m_column->takeLayoutRequest();
            return true;
        }
        return QWidget::event(event);
    }

private:
    StageColumn *m_column;
};

// ---- Earlier ----

EarlierButton::EarlierButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("earlierButton"));
    setText(QStringLiteral("Earlier"));
    setAccessibleName(QStringLiteral("Earlier"));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    connect(&SkinStore::shared(), &SkinStore::changed, this, qOverload<>(&QWidget::update));
}

QSize EarlierButton::sizeHint() const
{
    const QFontMetricsF metrics(captionFont(kFontSize, Style::Weight::medium));
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2, int(std::ceil(metrics.height()))};
}

void EarlierButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(captionFont(kFontSize, Style::Weight::medium));
    p.setPen(MirlTheme::textTertiary());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    // The ring keeps clear of the word, which fills the button.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(-Style::Spacing::xxSmall, 0, Style::Spacing::xxSmall, 0),
                           Style::Radius::tile / 2, Style::Radius::tile / 2);
    FocusRing::noteOutline(this, outline);
}

// ---- Column ----

StageColumn::StageColumn(AppViewModel &model, ReadAloud &reader, std::function<std::optional<QUuid>()> paneSession,
                         QWidget *parent)
    : QWidget(parent), m_model(model), m_reader(reader), m_paneSession(std::move(paneSession))
{
    setObjectName(QStringLiteral("stageColumn"));
}

void StageColumn::setState(const State &state, const QList<StageRow> &rows)
{
    if (m_turnEndQueued) {
        m_heldState = state;
        m_heldRows = rows;
        return;
    }
    // A long reply stored at the end of its run: the turn that stored it
    // already did much, and the reply's row lays out its whole text. The
    // live block keeps showing the reply while, from the next turn of the
    // event loop on, the row is made out of sight and lays its text out in
    // short steps; then the row takes the live block's place, so nothing
    // flickers in between and no turn lays out the whole text.
    if (m_hasState && m_live && state.sessionID == m_state.sessionID && endsWithLongNewReply(rows)) {
        m_turnEndQueued = true;
        m_heldState = state;
        m_heldRows = rows;
        m_live->showFinalText(rows.last().message.content);
        const int turnEnd = ++m_turnEnds;
        // A timer, not a queued call, so that the turn which paints the run's
        // end is over before the row is made.
        QTimer::singleShot(kPrepareEndedTurnMs, this, [this, turnEnd] {
            if (turnEnd == m_turnEnds)
                prepareEndedTurn();
        });
        QTimer::singleShot(kLongReplyHoldMs, this, [this, turnEnd] {
            if (turnEnd == m_turnEnds)
                finishEndedTurn();
        });
        return;
    }
    apply(state, rows);
}

void StageColumn::prepareEndedTurn()
{
    if (!m_turnEndQueued || m_heldRows.isEmpty() || width() <= 0) {
        finishEndedTurn();
        return;
    }
    // Read without a copy: the held rows share their list with the model's state.
    const StageRow &last = m_heldRows.constLast();
    if (m_rowWidgets.contains(last.id)) {
        finishEndedTurn();
        return;
    }
    // Filled as the held state will show it, so that applying that state
    // finds the row as it is and keeps it.
    QWidget *widget = makeRow(m_heldRows, m_heldRows.size() - 1);
    widget->hide();
    widget->resize(int(contentWidth(width())), widget->height());
    m_rowWidgets.insert(last.id, widget);
    m_rowKeys.remove(last.id);
    m_preparedRow = widget;
    const State shown = std::exchange(m_state, m_heldState);
    fillRow(widget, last, lastAssistant(m_heldRows), true);
    m_state = shown;
    auto *text = widget->findChild<MarkdownTextView *>();
    if (!text || text->isSettled()) {
        finishEndedTurn();
        return;
    }
    const int turnEnd = m_turnEnds;
    connect(text, &MarkdownTextView::layoutSettled, this, [this, turnEnd] {
        QTimer::singleShot(kSwapEndedTurnMs, this, [this, turnEnd] {
            if (turnEnd == m_turnEnds)
                finishEndedTurn();
        });
    }, Qt::SingleShotConnection);
}

void StageColumn::finishEndedTurn()
{
    if (!m_turnEndQueued)
        return;
    m_turnEndQueued = false;
    ++m_turnEnds;
    if (m_preparedRow)
        m_preparedRow->show();
    m_preparedRow = nullptr;
    const State held = m_heldState;
    const QList<StageRow> heldRows = std::exchange(m_heldRows, {});
    apply(held, heldRows);
    Q_EMIT reshaped();
}

bool StageColumn::endsWithLongNewReply(const QList<StageRow> &rows) const
{
    if (!m_state.showList || rows.isEmpty())
        return false;
    const StageRow &last = rows.last();
    return last.kind == StageRow::Kind::message && last.message.role == MessageRole::assistant
           && !m_rowWidgets.contains(last.id) && last.message.content.size() >= kLongReplyChars;
}

void StageColumn::apply(const State &state, const QList<StageRow> &rows)
{
    const State previous = m_state;
    const bool first = !m_hasState;
    m_state = state;
    m_hasState = true;
    // Another session is shown at its newest rows: those are made first.
    const bool sessionChanged = !first && previous.sessionID != state.sessionID;
    if (first || previous.listToken != state.listToken || previous.showList != state.showList
        || previous.finishedDesk != state.finishedDesk || sessionChanged
        || previous.bubbleVisibility != state.bubbleVisibility || previous.floorLuminance != state.floorLuminance)
        syncRows(state.showList ? rows : QList<StageRow>{}, sessionChanged);
    syncExtras(first ? State{} : previous);
    if (m_dirty)
        relayout();
}

int StageColumn::firstViewHeight() const
{
    const QWidget *view = parentWidget();
    return (view ? view->height() : height()) + kFirstViewMargin;
}

void StageColumn::syncRows(const QList<StageRow> &rows, bool newestFirst)
{
    const int window = std::max(0, m_state.window);
    const qsizetype first = rows.size() > window ? rows.size() - window : 0;
    m_shown = rows.mid(first);
    const std::optional<QUuid> last = lastAssistant(m_shown);

    // The reveal button, only while rows are held back.
    const bool needsEarlier = first > 0;
    if (needsEarlier && !m_earlier) {
        m_earlier = new EarlierButton(this);
        connect(m_earlier, &QAbstractButton::clicked, this, [this] {
            if (onEarlier)
                onEarlier();
        });
        m_earlier->show();
        // Appearing while the pane does not follow its tail grows the window at once.
        if (m_state.revealEarlier)
            QTimer::singleShot(0, this, [this] {
                if (m_earlier && onEarlier)
                    onEarlier();
            });
    } else if (!needsEarlier && m_earlier) {
        retire(m_earlier);
        m_earlier = nullptr;
    }

    // While another session's rows are being made, newest first, the rows
    // not yet made above those that fill the view wait for the steps after
    // this turn: laying out a whole window of rows takes several frames.
    const bool deferAbove = (newestFirst || m_filling) && width() > 0;
    const int rowWidth = int(contentWidth(width()));
    const int viewHeight = firstViewHeight();
    int covered = 0;
    bool deferred = false;
    QSet<QUuid> keep;
    for (qsizetype i = m_shown.size() - 1; i >= 0; --i) {
        const StageRow &row = m_shown.at(i);
        keep.insert(row.id);
        QWidget *widget = m_rowWidgets.value(row.id);
        if (!widget && deferAbove && covered >= viewHeight) {
            deferred = true;
            continue;
        }
        const bool kindMatches = widget
                                 && ((row.kind == StageRow::Kind::tools) == bool(qobject_cast<FoldedTools *>(widget)))
                                 && (isCompaction(row) == bool(qobject_cast<CompactionMarkerRow *>(widget)));
        if (!kindMatches) {
            retireRow(widget);
            widget = makeRow(m_shown, i);
            // A new row takes its width before its content, so that its text
            // is laid out once, at the width it is shown at.
            if (width() > 0)
                widget->resize(int(contentWidth(width())), widget->height());
            m_rowWidgets.insert(row.id, widget);
            m_rowKeys.remove(row.id);
        }
        fillRow(widget, row, last);
        if (deferAbove)
            covered += heightFor(widget, rowWidth) + int(kSpacing);
    }
    if (deferred && !m_filling) {
        m_filling = true;
        QTimer::singleShot(kFillStartMs, Qt::PreciseTimer, this, &StageColumn::fillRowsAbove);
    }
    for (auto it = m_rowWidgets.begin(); it != m_rowWidgets.end();) {
        if (!keep.contains(it.key())) {
            retireRow(it.value());
            m_rowKeys.remove(it.key());
            it = m_rowWidgets.erase(it);
        } else {
            ++it;
        }
    }
    markDirty();
}

void StageColumn::fillRowsAbove()
{
    if (!m_filling)
        return;
    // Newest first, as the rows were made in the turn that showed the session.
    QElapsedTimer step;
    step.start();
    const std::optional<QUuid> last = lastAssistant(m_shown);
    bool left = false;
    for (qsizetype i = m_shown.size() - 1; i >= 0; --i) {
        const StageRow &row = m_shown.at(i);
        if (m_rowWidgets.contains(row.id))
            continue;
        if (step.elapsed() >= kFillStepMs) {
            left = true;
            break;
        }
        QWidget *widget = makeRow(m_shown, i);
        if (width() > 0)
            widget->resize(int(contentWidth(width())), widget->height());
        m_rowWidgets.insert(row.id, widget);
        m_rowKeys.remove(row.id);
        fillRow(widget, row, last);
        markDirty();
    }
    if (left)
        QTimer::singleShot(kFillGapMs, Qt::PreciseTimer, this, &StageColumn::fillRowsAbove);
    else
        m_filling = false;
}

QWidget *StageColumn::makeRow(const QList<StageRow> &rows, qsizetype index)
{
    const StageRow &row = rows.at(index);
    QWidget *under = nullptr;
    RowPage *page = pageForNewRow(rows, index, &under);
    QWidget *widget = nullptr;
    if (row.kind == StageRow::Kind::tools) {
        auto *tools = new FoldedTools(row.calls, row.notes, page);
        connect(tools, &FoldedTools::toggled, this, &StageColumn::markDirty);
        widget = tools;
    } else if (isCompaction(row)) {
        widget = new CompactionMarkerRow(row.message, page);
    } else {
        widget = new MessageRow(&m_model, &m_reader, page);
    }
    ++page->rows;
    // A row keeps the column's width while the window is resized: a drag
    // lays the picture of it from its first step wherever it moves the row.
    LiveResizeLayer::keep(widget);
    // The page's children keep the rows' order, which is the order the
    // accessibility tree reads them in.
    if (under)
        widget->stackUnder(under);
    widget->show();
    return widget;
}

RowPage *StageColumn::pageForNewRow(const QList<StageRow> &rows, qsizetype index, QWidget **under)
{
    // The row joins the page of the row below it or, failing that, of the
    // row above it, while that page has room, and always a page that holds
    // both; each page then still holds consecutive rows. Otherwise it starts
    // a page of its own.
    *under = nullptr;
    QWidget *below = index + 1 < rows.size() ? m_rowWidgets.value(rows.at(index + 1).id) : nullptr;
    QWidget *above = index > 0 ? m_rowWidgets.value(rows.at(index - 1).id) : nullptr;
    auto *belowPage = below ? static_cast<RowPage *>(below->parentWidget()) : nullptr;
    auto *abovePage = above ? static_cast<RowPage *>(above->parentWidget()) : nullptr;
    if (belowPage && (belowPage->rows < kPageRows || belowPage == abovePage)) {
        *under = below;
        return belowPage;
    }
    if (abovePage && abovePage->rows < kPageRows) {
        *under = nextSibling(above);
        return abovePage;
    }
    auto *page = new RowPage(this);
    m_pages.append(page);
    if (belowPage)
        page->stackUnder(belowPage);
    page->show();
    return page;
}

void StageColumn::retireRow(QWidget *widget)
{
    if (!widget)
        return;
    auto *page = static_cast<RowPage *>(widget->parentWidget());
    retire(widget);
    if (--page->rows == 0) {
        m_pages.removeOne(page);
        retire(page);
    }
}

void StageColumn::fillRow(QWidget *widget, const StageRow &row, const std::optional<QUuid> &lastAssistantID,
                          bool layOutInSteps)
{
    if (auto *tools = qobject_cast<FoldedTools *>(widget)) {
        tools->setTools(row.calls, row.notes);
        tools->setFloorLuminance(m_state.floorLuminance);
        return;
    }
    if (auto *marker = qobject_cast<CompactionMarkerRow *>(widget)) {
        marker->setMessage(row.message);
        return;
    }
    auto *messageRow = static_cast<MessageRow *>(widget);
    const ChatMessage &message = row.message;
    const bool statusOnly = MessageText::isStatusOnly(message);
    const bool finished = !m_state.live && lastAssistantID == message.id
                          && (message.isLaneFold() || message.role == MessageRole::user
                              || (message.role == MessageRole::assistant && !statusOnly));
    MessageRow::Row shown;
    shown.message = message;
    shown.sessionID = m_state.sessionID;
    shown.isFinishedTurn = finished;
    shown.laneDesk = finished ? m_state.finishedDesk : std::nullopt;
    shown.softTables = finished;
    shown.isPinned = m_state.pinned;
    shown.layOutInSteps = layOutInSteps;

    // Skip rows whose message, flags and stage are as they were.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                            .arg(message.content.size())
                            .arg(finished)
                            .arg(m_state.pinned)
                            .arg(m_state.sessionID ? m_state.sessionID->toString() : QString())
                            .arg(shown.laneDesk ? shown.laneDesk->detail + QString::number(shown.laneDesk->running)
                                                : QString())
                            .arg(m_state.bubbleVisibility)
                            .arg(m_state.floorLuminance);
    if (m_rowKeys.value(row.id) == key)
        return;
    m_rowKeys.insert(row.id, key);

    MessageRow::Actions actions;
    if (!statusOnly) {
        const QString cleaned = MessageText::cleanedText(message.content);
        const QUuid id = message.id;
        const std::optional<QUuid> session = m_state.sessionID;
        AppViewModel *model = &m_model;
        ReadAloud *reader = &m_reader;
        actions.onCopy = [model, cleaned] { model->copyMessage(cleaned); };
        actions.onSpeak = [reader, cleaned, id, session] { reader->toggle(cleaned, id, session); };
        actions.onRewind = [reader] { reader->rewind(); };
        actions.onPin = [model, session] {
            if (session && model->conversations())
                model->conversations()->togglePin(*session);
        };
    }
    messageRow->setRow(shown, actions);
    messageRow->setStage(m_state.bubbleVisibility, m_state.floorLuminance);
}

void StageColumn::syncExtras(const State &previous)
{
    // The greeting.
    if (m_state.greeting == Greeting::hero) {
        if (!m_hero) {
            // The hero enters and leaves with a fade.
            m_hero = new WelcomeHero(m_model, m_paneSession, this);
            auto *fade = new Reveal(m_hero, {kHeroFadeMs, QEasingCurve(QEasingCurve::InOutQuad), QPoint(), true});
            fade->setShown(true);
            markDirty();
        }
        m_hero->refresh();
    } else if (m_hero) {
        // It leaves the column's layout at once and fades where it stood;
        // deleted once faded (or at once when nothing animates).
        WelcomeHero *leaving = m_hero;
        m_hero = nullptr;
        markDirty();
        auto *fade = leaving->findChild<Reveal *>(QString(), Qt::FindDirectChildrenOnly);
        if (!fade) {
            retire(leaving);
        } else {
            connect(fade, &Reveal::finished, leaving, [leaving](bool shown) {
                if (!shown)
                    leaving->deleteLater();
            });
            fade->setShown(false);
        }
    }
    if (m_state.greeting == Greeting::agentCard) {
        if (!m_agentCard) {
            m_agentCard = new AgentNameCard(m_model, this);
            m_agentCard->show();
            markDirty();
        }
    } else if (m_agentCard) {
        retire(m_agentCard);
        m_agentCard = nullptr;
        markDirty();
    }

    // The live reply.
    if (m_state.live && !m_live) {
        m_live = new LiveReplyBlock(this);
        connect(m_live, &LiveReplyBlock::reshaped, this, &StageColumn::markDirty);
        m_live->show();
        markDirty();
    } else if (!m_state.live && m_live) {
        // Hidden now, let go a frame later: a long reply's block holds a
        // layout per line of its text, and freeing them on the turn that
        // paints the finished row would lengthen that frame.
        LiveReplyBlock *ended = std::exchange(m_live, nullptr);
        // Keys in the ended block (its text was being selected) go to the
        // window's home before it hides. Left to Qt, hiding would pass them
        // to the next control in line, and the transcript's scroll area
        // would scroll to where that control stood before this change was
        // laid out, away from the newest row.
        if (ended->isAncestorOf(QApplication::focusWidget()) && !KeyRoute::sendHome(window()))
            QApplication::focusWidget()->clearFocus();
        ended->hide();
        disconnect(ended, nullptr, this, nullptr);
        QTimer::singleShot(kReleaseLiveBlockMs, ended, [ended] { delete ended; });
        markDirty();
    }
    if (m_live)
        m_live->setStage(m_state.bubbleVisibility, m_state.floorLuminance);

    // The lane desk chip.
    if (m_state.deskChip) {
        if (!m_desk) {
            m_desk = new DeskActivityChip(*m_state.deskChip, this);
            m_desk->show();
            markDirty();
        } else if (!(previous.deskChip && *previous.deskChip == *m_state.deskChip)) {
            m_desk->setPulse(*m_state.deskChip);
            markDirty();
        }
    } else if (m_desk) {
        retire(m_desk);
        m_desk = nullptr;
        markDirty();
    }

    if (m_state.queued != m_queuedShown || m_state.live != m_queuedLive
        || m_state.bubbleVisibility != previous.bubbleVisibility)
        syncQueued();
    if (m_state.approvalAnchor != previous.approvalAnchor || m_state.split != previous.split)
        markDirty();
}

void StageColumn::syncQueued()
{
    while (m_queued.size() > m_state.queued.size())
        retire(m_queued.takeLast());
    while (m_queued.size() < m_state.queued.size()) {
        auto *entry = new QueuedEntry(m_model, m_reader, this);
        entry->show();
        m_queued.append(entry);
    }
    for (qsizetype i = 0; i < m_queued.size(); ++i)
        static_cast<QueuedEntry *>(m_queued[i])
            ->set(m_state.queued[i].message, m_state.live, m_state.bubbleVisibility, m_state.floorLuminance);
    m_queuedShown = m_state.queued;
    m_queuedLive = m_state.live;
    markDirty();
}

QList<QWidget *> StageColumn::rowWidgets() const
{
    QList<QWidget *> widgets;
    widgets.reserve(m_shown.size());
    for (const StageRow &row : m_shown)
        if (QWidget *widget = m_rowWidgets.value(row.id))
            widgets.append(widget);
    return widgets;
}

std::optional<QRect> StageColumn::rowRect(const QUuid &id) const
{
    QWidget *widget = m_rowWidgets.value(id);
    if (!widget)
        return std::nullopt;
    return widget->geometry().translated(widget->parentWidget()->pos());
}

std::optional<QRect> StageColumn::newestRowRect() const
{
    for (auto it = m_shown.crbegin(); it != m_shown.crend(); ++it)
        if (m_rowWidgets.contains(it->id))
            return rowRect(it->id);
    return std::nullopt;
}

std::optional<QRect> StageColumn::liveRect() const
{
    if (!m_live)
        return std::nullopt;
    return m_live->geometry();
}

double StageColumn::contentWidth(int width) const
{
    const double padding = m_state.split ? kSplitPaddingX : kPaddingX;
    const double available = std::max(0.0, width - 2 * padding);
    return m_state.split ? available : std::min(available, double(ChatPane::kContentMaxWidth));
}

double StageColumn::contentLeft(int width) const
{
    const double padding = m_state.split ? kSplitPaddingX : kPaddingX;
    const double w = contentWidth(width);
    return std::max(padding, (width - w) / 2);
}

int StageColumn::place(int width, bool apply)
{
    const int w = int(contentWidth(width));
    const int x = int(contentLeft(width));
    double y = m_state.split ? kSplitPaddingTop : kPaddingTop;
    bool any = false;
    const auto next = [&](QWidget *widget, double gapAbove, int left, int itemWidth) {
        if (any)
            y += kSpacing;
        y += gapAbove;
        const int h = heightFor(widget, itemWidth);
        const QRect target(left, int(y), itemWidth, h);
        y += h;
        any = true;
        return target;
    };
    const auto setGeometry = [](QWidget *widget, const QRect &target) {
        if (widget->geometry() != target)
            widget->setGeometry(target);
    };
    const auto put = [&](QWidget *widget, double gapAbove, int left, int itemWidth) {
        const QRect target = next(widget, gapAbove, left, itemWidth);
        if (apply)
            setGeometry(widget, target);
    };
    if (m_hero)
        put(m_hero, kHeroTop, x, w);
    else if (m_agentCard)
        put(m_agentCard, kAgentCardTop, x, w);
    if (m_earlier) {
        const QSize hint = m_earlier->sizeHint();
        put(m_earlier, 0, x, std::min(w, hint.width()));
    }
    // Each page spans its rows; a row stands in its page's coordinates.
    RowPage *page = nullptr;
    QRect pageRect;
    const auto closePage = [&] {
        if (page)
            setGeometry(page, pageRect);
    };
    for (const StageRow &row : std::as_const(m_shown)) {
        QWidget *widget = m_rowWidgets.value(row.id);
        if (!widget)
            continue;
        const QRect target = next(widget, 0, x, w);
        if (!apply)
            continue;
        auto *own = static_cast<RowPage *>(widget->parentWidget());
        if (own != page) {
            closePage();
            page = own;
            pageRect = target;
        }
        pageRect = pageRect.united(target);
        setGeometry(widget, target.translated(-pageRect.topLeft()));
    }
    closePage();
    if (m_live)
        put(m_live, 0, x, w);
    else if (m_desk)
        put(m_desk, 0, x, std::min(w, m_desk->sizeHint().width()));
    for (QWidget *entry : std::as_const(m_queued))
        put(entry, 0, x, w);
    if (m_state.approvalAnchor) {
        y += any ? kSpacing : 0;
        y += kApprovalAnchor;
        any = true;
    }
    y += any ? kSpacing : 0;
    y += kBottomAnchor;
    if (apply)
        m_bottom = int(std::ceil(y));
    y += kPaddingBottom;
    return int(std::ceil(y));
}

int StageColumn::heightForWidth(int width) const
{
    if (width != m_cachedWidth || m_dirty) {
        m_cachedHeight = const_cast<StageColumn *>(this)->place(width, false);
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

QSize StageColumn::sizeHint() const
{
    return {width(), heightForWidth(width())};
}

void StageColumn::markDirty()
{
    m_dirty = true;
    m_cachedWidth = -1;
    // Height changes of the children arrive as layout requests; one relayout
    // serves them all on the next turn.
    if (m_relayoutQueued)
        return;
    m_relayoutQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_relayoutQueued = false;
            if (m_dirty)
                relayout();
        },
        Qt::QueuedConnection);
}

void StageColumn::relayout()
{
    if (width() <= 0) {
        m_dirty = false;
        Q_EMIT reshaped();
        return;
    }
    ++m_layouts;
    m_cachedHeight = place(width(), true);
    m_cachedWidth = width();
    m_dirty = false;
    Q_EMIT reshaped();
}

void StageColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != width() || m_dirty) {
        ++m_layouts;
        m_cachedHeight = place(width(), true);
        m_cachedWidth = width();
        m_dirty = false;
    }
}

void StageColumn::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The faces replies are drawn in are loaded while the window idles,
    // not in the turn that opens the first session.
    RowWarmUp::startOnce(m_model, m_reader, this);
}

bool StageColumn::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        takeLayoutRequest();
        return true;
    }
    return QWidget::event(event);
}

void StageColumn::takeLayoutRequest()
{
    // A child's height changed (a fold opened, text streamed, a font
    // changed). One layout serves the requests of the column and of all its
    // pages that wait in the event queue.
    QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
    for (RowPage *page : std::as_const(m_pages))
        QCoreApplication::removePostedEvents(page, QEvent::LayoutRequest);
    m_dirty = true;
    m_cachedWidth = -1;
    relayout();
}
