/*
 * Shows two sessions side by side, each in a pane with a painted header, a chat and an optional
 * file tree, with a draggable divider between them. Focus lives in the shared SplitChrome record:
 * a press inside a pane claims it at once, the panes answer the change by updating header and
 * veil, and the model is told through a queued call. The trees follow the model's set of panes
 * with open files. The divider is placed from the model's fraction once, at the first usable
 * width, and a finished drag writes the new fraction back.
 */
#include "SessionSplitStage.h"

#include "FileTreeView.h"
#include "SplitChrome.h"
#include "model/Conversation.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kHeaderLeadingPad = 8;
constexpr int kHeaderTrailingPad = 6;
constexpr int kHeaderSpacing = 6;
constexpr int kHeaderButton = 26;
constexpr double kFilesSymbol = 12;
constexpr double kCloseSymbol = 11;
constexpr double kTitleSize = 12;
// The black over the header is lighter on the focused pane, while its title is stronger, so the
// two pairs run in opposite directions.
constexpr double kHeaderFocusedOpacity = 0.55;
constexpr double kHeaderUnfocusedOpacity = 0.72;
constexpr double kHeaderRuleOpacity = 0.08;
constexpr double kTitleFocusedOpacity = 0.94;
constexpr double kTitleUnfocusedOpacity = 0.55;
constexpr double kFilesClosedOpacity = 0.62;
constexpr double kCloseOpacity = 0.78;
constexpr double kVeilOpacity = 0.34;

// The dark veil over an unfocused pane; every click goes through it.
class PaneVeil : public QWidget
{
public:
    explicit PaneVeil(QWidget *parent) : QWidget(parent)
    {
        // Without this the veil, which lies on top of the whole pane, would take the very press
        // that is meant to focus it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("paneVeil"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor::fromRgbF(0, 0, 0, kVeilOpacity));
    }
};

// The thin divider; when a drag on it ends, the stage writes its fraction back.
class PaneDivider : public QSplitterHandle
{
public:
    // The stage is both the splitter this handle belongs to and the object told about the end of a
    // drag, so the plain pointer stays valid as long as the handle does.
    PaneDivider(Qt::Orientation orientation, SessionSplitStage *stage) : QSplitterHandle(orientation, stage), m_stage(stage)
    {
        ViewTheme::follow(this);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The splitter finishes its own drag handling first, so commitFraction reads the final
        // width of the left pane.
        QSplitterHandle::mouseReleaseEvent(event);
        m_stage->commitFraction();
    }
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), MirlTheme::border()); }

private:
    SessionSplitStage *m_stage;
};

} // namespace

// ---- Pane ----

SplitPaneHost::SplitPaneHost(AppViewModel &model, const QUuid &sessionID, const PaneFactory &factory, QWidget *parent)
    : QWidget(parent), m_vm(model), m_sessionID(sessionID)
{
    setObjectName(QStringLiteral("splitPane"));
    ViewTheme::follow(this);
    m_filesToggle = new IconButton(QStringLiteral("sidebar.leading"), QStringLiteral("Files for this pane"), this);
    m_filesToggle->setObjectName(QStringLiteral("paneFilesToggle"));
    m_filesToggle->setFrameSize(kHeaderButton);
    m_filesToggle->setSymbolSize(kFilesSymbol);
    m_filesToggle->setWeight(Symbols::Weight::semibold);
    m_close = new IconButton(QStringLiteral("xmark"), QStringLiteral("Close pane"), this);
    m_close->setObjectName(QStringLiteral("paneClose"));
    m_close->setToolTip(QStringLiteral("Close this pane"));
    m_close->setFrameSize(kHeaderButton);
    m_close->setSymbolSize(kCloseSymbol);
    m_close->setWeight(Symbols::Weight::bold);

    m_body = new QWidget(this);
    auto *row = new QHBoxLayout(m_body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_chat = new ChatHost(model, sessionID, true, factory, m_body);
    row->addWidget(m_chat, 1);
    m_veil = new PaneVeil(this);

    // A mouse press has already claimed the focus through the event filter, but a click from the
    // keyboard sends no press, so the record is set here as well.
    connect(m_filesToggle, &QAbstractButton::clicked, this, [this] {
        m_vm.toggleFiles(m_sessionID);
        SplitChrome::shared().focus(m_sessionID);
    });
    // Which side the pane is on is looked up at the click, by its current session, because
    // setSessionID can have changed it since the connection was made.
    connect(m_close, &QAbstractButton::clicked, this,
            [this] { m_vm.closeSplitPane(m_vm.splitRightID() == m_sessionID); });
    connect(&m_vm, &AppViewModel::changed, this, &SplitPaneHost::followModel);
    connect(&SplitChrome::shared(), &SplitChrome::focusedIDChanged, this, &SplitPaneHost::followFocus);
    // Watches presses on its way to any widget of the pane, without taking them.
    qApp->installEventFilter(this);
    // Taken before the first followFocus, so that call finds no change of focus and only sets the
    // veil.
    m_wasFocused = isFocused();
    followModel();
    followFocus();
}

// Ends the filter before the child widgets are torn down, so events sent during that time no
// longer reach this pane.
SplitPaneHost::~SplitPaneHost()
{
    qApp->removeEventFilter(this);
}

// Reuses the pane for another session: header, buttons and veil stay, while the tree and the chat
// are replaced. The same session again is a no-op, which keeps its chat alive.
void SplitPaneHost::setSessionID(const QUuid &sessionID, const PaneFactory &factory)
{
    if (sessionID == m_sessionID)
        return;
    m_sessionID = sessionID;
    // The claim belonged to the old session; left set, it would block the first press for the new
    // one.
    m_claimed = false;
    delete m_tree;
    m_tree = nullptr;
    // Out of its slot and hidden before it goes: hiding, its bar parks the
    // draft while every widget around it is still whole.
    ChatHost *old = m_chat;
    // Cleared first, so nothing that runs during the hiding or deletion can reach the old chat
    // through the member.
    m_chat = nullptr;
    old->hide();
    delete old;
    m_chat = new ChatHost(m_vm, sessionID, true, factory, m_body);
    static_cast<QHBoxLayout *>(m_body->layout())->addWidget(m_chat, 1);
    // A child made under a visible parent starts hidden, so it has to be shown here.
    m_chat->show();
    m_wasFocused = isFocused();
    followModel();
    followFocus();
}

void SplitPaneHost::rebuild(const PaneFactory &factory)
{
    m_chat->rebuild(factory);
}

// The answer comes from the shared record and not from Qt's keyboard focus. While nobody holds the
// record, no pane counts as focused.
bool SplitPaneHost::isFocused() const
{
    return SplitChrome::shared().focusedID() == m_sessionID;
}

// Searches the store at each call, so a renamed session shows its new title at the next repaint.
// Without a store or a match, a general word stands in.
QString SplitPaneHost::title() const
{
    if (const ConversationStore *store = m_vm.conversations()) {
        for (const Conversation &session : store->conversations()) {
            if (session.id == m_sessionID)
                return session.title;
        }
    }
    return QStringLiteral("Session");
}

// Runs at most once for each stretch of focus: m_claimed stops further presses until followFocus
// has seen the focus leave or setSessionID has changed the session.
void SplitPaneHost::claimFocus()
{
    if (m_claimed || isFocused())
        return;
    m_claimed = true;
    // The record moves now, so the pane shows as focused in this very paint;
    // the selection follows once the press has been handled.
    SplitChrome::shared().focus(m_sessionID);
    // The copy keeps the queued call on the session that was pressed, even if the pane is given
    // another one before it runs. If the pane is destroyed first, Qt drops the call.
    const QUuid id = m_sessionID;
    QMetaObject::invokeMethod(
        this, [this, id] { m_vm.focusSplitPane(id); }, Qt::QueuedConnection);
    Q_EMIT focusClaimed(id);
}

// Installed on the application, so it is called for events of widgets everywhere and sorts by type
// before doing more. It returns false in every case, so the pressed widget still gets its event.
bool SplitPaneHost::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TabletPress:
    case QEvent::TouchBegin:
        // The application filter can also see a press on its way through a window object, which is
        // not a widget and must not be cast to one.
        if (watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            // isAncestorOf holds only within one window, so a press in a popup or dialog opened
            // from the pane does not count as a press in the pane.
            if ((widget == this || isAncestorOf(widget)) && !isFocused())
                claimFocus();
        }
        break;
    default:
        break;
    }
    return false;
}

// Room for the chat column plus the tree when it is open, but not below the general pane minimum.
int SplitPaneHost::minimumWidth(bool treeOpen)
{
    return std::max(SessionSplitStage::kPaneMinWidth, kChatMinWidth + (treeOpen ? kFileTreeWidth : 0));
}

// The given points come off this pane's minimum width, and followModel applies the new minimum
// straight away.
void SplitPaneHost::setDividerShare(int points)
{
    m_dividerShare = points;
    followModel();
}

// Brings the pane in line with the model and can be called any number of times: the tree is made
// only when it is missing and deleted only when it is there.
void SplitPaneHost::followModel()
{
    const bool filesOpen = m_vm.paneFilesOpen().contains(m_sessionID);
    setMinimumWidth(minimumWidth(filesOpen) - m_dividerShare);
    if (filesOpen && !m_tree) {
        m_tree = new FileTreeView(
            m_vm, true, [this] { m_vm.toggleFiles(m_sessionID); }, m_sessionID, m_body);
        m_tree->setFixedWidth(kFileTreeWidth);
        // Slot 0 puts the tree before the chat, which takes the remaining width through its
        // stretch of 1.
        static_cast<QHBoxLayout *>(m_body->layout())->insertWidget(0, m_tree);
        m_tree->show();
    } else if (!filesOpen && m_tree) {
        delete m_tree;
        m_tree = nullptr;
    }
    m_filesToggle->setTint(filesOpen ? MirlTheme::accent() : MirlTheme::faded(MirlTheme::text(), kFilesClosedOpacity));
    const QString help = filesOpen ? QStringLiteral("Hide this pane's files") : QStringLiteral("Files for this pane");
    m_filesToggle->setToolTip(help);
    m_filesToggle->setAccessibleName(help);
    m_close->setTint(MirlTheme::faded(MirlTheme::text(), kCloseOpacity));
    setAccessibleName(title());
    update(0, 0, width(), kHeaderHeight);
}

void SplitPaneHost::followFocus()
{
    const bool focused = isFocused();
    // Losing the focus lets the next press claim it again.
    if (m_wasFocused && !focused)
        m_claimed = false;
    m_wasFocused = focused;
    m_veil->setVisible(!focused);
    // Raised again each time, because child widgets made later would otherwise lie above it.
    m_veil->raise();
    update(0, 0, width(), kHeaderHeight);
}

void SplitPaneHost::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first pane to appear takes the focus record while nobody holds it.
    if (!SplitChrome::shared().focusedID())
        SplitChrome::shared().focus(m_sessionID);
}

void SplitPaneHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutBody();
}

// The header is painted and has no layout, so its two buttons are placed by hand. The body starts
// below the header and gets height 0 in a pane lower than that. The veil covers header and body
// alike.
void SplitPaneHost::layoutBody()
{
    const int buttonTop = (kHeaderHeight - kHeaderButton) / 2;
    m_filesToggle->setGeometry(kHeaderLeadingPad, buttonTop, kHeaderButton, kHeaderButton);
    m_close->setGeometry(width() - kHeaderTrailingPad - kHeaderButton, buttonTop, kHeaderButton, kHeaderButton);
    m_body->setGeometry(0, kHeaderHeight, width(), std::max(0, height() - kHeaderHeight));
    m_veil->setGeometry(rect());
    m_veil->raise();
}

void SplitPaneHost::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool focused = isFocused();
    const QRectF header(0, 0, width(), kHeaderHeight);
    painter.fillRect(header, QColor::fromRgbF(0, 0, 0, focused ? kHeaderFocusedOpacity : kHeaderUnfocusedOpacity));
    painter.fillRect(QRectF(0, kHeaderHeight - 1, width(), 1), QColor::fromRgbF(1, 1, 1, kHeaderRuleOpacity));
    const QFont font = Style::font(kTitleSize, focused ? Style::Weight::semibold : Style::Weight::medium);
    // QRect's right() is the last pixel inside, hence the + 1. The button spans 8 to 34, so the
    // title starts at 40; in a pane 240 wide it ends at 202, 6 before the close button.
    const double left = m_filesToggle->geometry().right() + 1 + kHeaderSpacing;
    const double right = m_close->geometry().left() - kHeaderSpacing;
    painter.setFont(font);
    painter.setPen(MirlTheme::faded(MirlTheme::text(), focused ? kTitleFocusedOpacity : kTitleUnfocusedOpacity));
    painter.drawText(QRectF(left, 0, std::max(0.0, right - left), kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font).elidedText(title(), Qt::ElideRight, std::max(0.0, right - left)));
}

// ---- Stage ----

SessionSplitStage::SessionSplitStage(AppViewModel &model, const QUuid &leftID, const QUuid &rightID,
                                     const PaneFactory &factory, QWidget *parent)
    : QSplitter(Qt::Horizontal, parent), m_vm(model), m_factory(factory), m_initialFraction(model.splitFraction())
{
    setObjectName(QStringLiteral("splitStage"));
    setHandleWidth(kDividerWidth);
    // A drag stops at a pane's minimum width instead of folding the pane away.
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    m_left = new SplitPaneHost(model, leftID, factory, this);
    m_left->setObjectName(QStringLiteral("leftPane"));
    m_right = new SplitPaneHost(model, rightID, factory, this);
    m_right->setObjectName(QStringLiteral("rightPane"));
    addWidget(m_left);
    addWidget(m_right);
    // Each pane keeps its own minimum (its chat column, its tree), never
    // less than 240 points; the divider's own width belongs to the right side.
    m_right->setDividerShare(kDividerWidth);
}

int SessionSplitStage::minimumSplitWidth(bool leftTreeOpen, bool rightTreeOpen)
{
    return SplitPaneHost::minimumWidth(leftTreeOpen) + kDividerWidth + SplitPaneHost::minimumWidth(rightTreeOpen);
}

// QSplitter calls this when it needs a handle, which is how the divider gets its own painting and
// its report at the end of a drag.
QSplitterHandle *SessionSplitStage::createHandle()
{
    return new PaneDivider(orientation(), this);
}

// Each pane ignores a session it already shows, so changing one side leaves the other untouched.
void SessionSplitStage::setSessions(const QUuid &leftID, const QUuid &rightID)
{
    m_left->setSessionID(leftID, m_factory);
    m_right->setSessionID(rightID, m_factory);
    applyInitialFractionIfNeeded();
}

void SessionSplitStage::setPaneFactory(const PaneFactory &factory)
{
    // Kept as well as passed on, because setSessions builds later chats from the stored factory.
    m_factory = factory;
    m_left->rebuild(factory);
    m_right->rebuild(factory);
}

// Keeps both sides at the minimum of a pane without a tree. With a minimum of 300 and a width of
// 1000, a fraction of 0.1 gives 300 and one of 0.9 gives 700. The right side is secured last, so
// at a width of 500 the left gets only 200.
int SessionSplitStage::initialPosition(int width, double fraction)
{
    const double edge = SplitPaneHost::minimumWidth(false);
    const double raised = std::max(width * fraction, edge);
    return int(std::lround(std::min(raised, double(width - edge))));
}

// The share is taken of the whole width, divider included, as initialPosition takes it: 400 of
// 1000 is 0.4 before the clamp. The width must not be zero, which commitFraction checks before it
// calls.
double SessionSplitStage::committedFraction(int leftWidth, int width)
{
    return std::clamp(double(leftWidth) / double(width), kMinFraction, kMaxFraction);
}

void SessionSplitStage::resizeEvent(QResizeEvent *event)
{
    QSplitter::resizeEvent(event);
    applyInitialFractionIfNeeded();
}

void SessionSplitStage::applyInitialFractionIfNeeded()
{
    // Until the stage has been laid out its width means nothing, so the fraction waits for a later
    // resize. Once applied, it is not applied again, or each resize would undo the user's drag.
    if (m_didApplyInitial || width() <= 1)
        return;
    m_didApplyInitial = true;
    const int position = initialPosition(width(), m_initialFraction);
    // The two sizes and the divider add up to the full width; the splitter still holds each pane
    // to its own minimum.
    setSizes({position, width() - position - kDividerWidth});
}

void SessionSplitStage::commitFraction()
{
    if (width() <= 1 || count() < 2)
        return;
    // Measured now and carried by value, so a layout change before the queued call runs does not
    // alter what the drag ended on.
    const double fraction = committedFraction(m_left->width(), width());
    // Written after the mouse handling has returned, and only when it moved.
    QPointer<SessionSplitStage> self(this);
    QMetaObject::invokeMethod(
        this,
        [this, fraction] {
            // A click on the divider without a real move, or a difference from rounding to whole
            // pixels, stays within the tolerance and leaves the model alone.
            if (std::abs(m_vm.splitFraction() - fraction) > kFractionTolerance)
                m_vm.setSplitFraction(fraction);
        },
        Qt::QueuedConnection);
}
