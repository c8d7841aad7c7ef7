/*
 * Arranges the main window's content as a row of slots for sidebar, file tree, stage and tool log,
 * with a background view beneath and an overlay layer above. Views are handed in through the
 * setters and become children of their slot. Every change of the model runs followModel, which
 * shows or hides the slots and then lets fitPanels close panels the stage has no room for. That
 * closing goes through the model, so model and slots stay in step.
 */
#include "MainContent.h"

#include "SessionSplitStage.h"
#include "session/AppViewModel.h"
#include "kit/Reveal.h"
#include "theme/Style.h"

#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A slot: a bare holder that paints nothing and lays its one view out edge to edge.
QWidget *makeSlot(const QString &name, QWidget *parent)
{
    auto *frame = new QWidget(parent);
    frame->setObjectName(name);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return frame;
}

// The overlay layer: shown only while one of its children is, so that an
// empty overlay never takes a click meant for the views below.
class OverlayLayer : public QWidget
{
public:
    explicit OverlayLayer(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("overlay"));
        hide();
    }

protected:
    void childEvent(QChildEvent *event) override
    {
        QWidget::childEvent(event);
        if (event->added() && event->child()->isWidgetType())
            event->child()->installEventFilter(this);
        // Queued, because a child reports itself added while its constructor is still running; by
        // the next turn its state is settled.
        if (event->added() || event->removed())
            QMetaObject::invokeMethod(this, [this] { follow(); }, Qt::QueuedConnection);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The ToParent events reach a child even while this layer is hidden, when a plain Show
        // event would not come.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
            QMetaObject::invokeMethod(this, [this] { follow(); }, Qt::QueuedConnection);
        return QWidget::eventFilter(watched, event);
    }

private:
    void follow()
    {
        bool any = false;
        for (QObject *child : children()) {
            // isHidden() tells whether the child itself was hidden. isVisible() would be false for
            // each child of a hidden layer, and the layer could never come up.
            if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isHidden())
                any = true;
        }
        setVisible(any);
        if (any)
            raise();
    }
};

} // namespace

MainContent::MainContent(AppViewModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("mainContent"));
    // Promises Qt that paintEvent covers the whole rectangle, so nothing is erased beforehand; a
    // paintEvent that left gaps would show stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_sidebar.frame = makeSlot(QStringLiteral("sidebarSlot"), this);
    m_sidebar.frame->setFixedWidth(kSidebarWidth);
    m_fileTree.frame = makeSlot(QStringLiteral("fileTreeSlot"), this);
    m_fileTree.frame->setFixedWidth(kFileTreeWidth);
    m_stage.frame = makeSlot(QStringLiteral("stageSlot"), this);
    m_stage.frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_toolLog.frame = makeSlot(QStringLiteral("toolLogSlot"), this);
    m_toolLog.frame->setFixedWidth(kToolLogWidth);

    // The inner row (file tree, stage, tool log) fills what the sidebar leaves.
    auto *inner = new QHBoxLayout();
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addWidget(m_fileTree.frame);
    inner->addWidget(m_stage.frame, 1);
    inner->addWidget(m_toolLog.frame);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sidebar.frame);
    row->addLayout(inner, 1);

    // Created after the slots, so it stacks above them. It is in no layout; resizeEvent gives it
    // its size.
    m_overlay = new OverlayLayer(this);

    // The slot leads the row with no margin: it rests at the content's left edge.
    m_sidebar.frame->setVisible(m_model.showSidebar());
    m_sidebarReveal = new Reveal(m_sidebar.frame, {kSidebarSlideMs, Style::easeInOut(), QPoint(-kSidebarWidth, 0), true});
    m_sidebarReveal->setHome([] { return QPoint(0, 0); });

    connect(&m_model, &AppViewModel::changed, this, &MainContent::followModel);
    // The signal tells only of later changes, so the first state is applied by hand, once the
    // slots and the reveal it uses exist.
    followModel();
}

void MainContent::setSidebar(QWidget *view)
{
    fill(m_sidebar, view);
}

void MainContent::setStage(QWidget *view)
{
    fill(m_stage, view);
}

void MainContent::setFileTree(QWidget *view)
{
    fill(m_fileTree, view);
}

void MainContent::setToolLog(QWidget *view)
{
    fill(m_toolLog, view);
}

// Replaces and deletes the former background; null just removes it. The view stands outside the
// row layout, so its geometry is set here and again on each resize, and it is lowered beneath the
// slots.
void MainContent::setStageBackground(QWidget *view)
{
    if (m_background == view)
        return;
    delete m_background.data();
    m_background = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        view->lower();
        view->show();
    }
}

// Gives the slot a new view, which the slot's frame then owns, and deletes the old one. The early
// return matters: handing in the same view again would otherwise delete the very view being
// installed. Null leaves the slot empty.
void MainContent::fill(Slot &slot, QWidget *view)
{
    if (slot.view == view)
        return;
    delete slot.view.data();
    slot.view = view;
    if (view) {
        view->setParent(slot.frame);
        slot.frame->layout()->addWidget(view);
        view->show();
    }
}

void MainContent::followModel()
{
    const bool build = m_model.stageMode() == StageMode::build;
    m_sidebarReveal->setShown(m_model.showSidebar());
    m_fileTree.frame->setVisible(m_model.showProjectPanel());
    // The tool log belongs to the chat surface; Imagine hides it.
    m_toolLog.frame->setVisible(m_model.showToolLog() && build);
    fitPanels();
}

// Closes panels one at a time until the stage has the width it needs: project panel, tool log, the
// file tree of the pane without focus, then that of the focused pane. It never closes the sidebar,
// though its width counts, and it opens nothing again when the window grows.
void MainContent::fitPanels()
{
    // Only at the size it is shown at: a content not yet shown has no size
    // of its own, and nothing may close for a size it never takes.
    if (m_fitting || !isVisible() || width() <= 0 || m_model.stageMode() != StageMode::build)
        return;
    const bool split = m_model.isSessionSplit();
    const std::optional<QUuid> focused = m_model.focusedSessionID();
    // The pane without focus; none outside a split, which makes the treeOpen(other) check below
    // false.
    const std::optional<QUuid> other = !split ? std::nullopt
                                       : m_model.focusedPaneIsRight() ? m_model.splitLeftID()
                                                                      : m_model.splitRightID();
    const auto treeOpen = [this](const std::optional<QUuid> &id) {
        return id && m_model.paneFilesOpen().contains(*id);
    };
    // The room the stage gets, and the room its chat columns need.
    const auto fits = [&] {
        // Reads the model anew on each call, so a panel just closed counts as room in the next
        // check. With a width of 1000, a sidebar of 200 and a tool log of 300, say, the room would
        // be 500, and 800 once the log is closed.
        const int room = width() - (m_model.showSidebar() ? kSidebarWidth : 0)
                         - (m_model.showProjectPanel() ? kFileTreeWidth : 0)
                         - (m_model.showToolLog() ? kToolLogWidth : 0);
        const int need = split ? SessionSplitStage::minimumSplitWidth(treeOpen(m_model.splitLeftID()),
                                                                      treeOpen(m_model.splitRightID()))
                               : SplitPaneHost::kChatMinWidth;
        return room >= need;
    };
    // A setter below may announce its change at once and lead back here through followModel; the
    // flag makes that inner call return, so the order of closing holds.
    m_fitting = true;
    if (!fits() && m_model.showProjectPanel())
        m_model.setShowProjectPanel(false);
    if (!fits() && m_model.showToolLog())
        m_model.setShowToolLog(false);
    // toggleFiles flips the state, so it is called only for a tree known to be open; otherwise it
    // would open one.
    if (!fits() && treeOpen(other))
        m_model.toggleFiles(other);
    // Outside a split the needed width ignores the pane trees, so closing this one would gain
    // nothing.
    if (!fits() && split && treeOpen(focused))
        m_model.toggleFiles(focused);
    m_fitting = false;
}

void MainContent::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(kBackdropWhiteLevel, kBackdropWhiteLevel, kBackdropWhiteLevel));
}

void MainContent::showEvent(QShowEvent *event)
{
    // The first fit happens here, since fitPanels ignores earlier calls made while the content is
    // not visible.
    QWidget::showEvent(event);
    fitPanels();
}

void MainContent::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
    if (m_background)
        m_background->setGeometry(rect());
    fitPanels();
}
