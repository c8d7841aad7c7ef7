#include "SessionListView.h"

#include "SessionRowDelegate.h"
#include "SidebarControls.h"
#include "session/AppViewModel.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Symbols.h"
#include "theme/ViewTheme.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QToolTip>

namespace {

// Menus of the sidebar keep the dark look of the sidebar under every skin.
void darken(QMenu &menu)
{
    QPalette palette = menu.palette();
    palette.setColor(QPalette::Window, MirlTheme::elevated());
    palette.setColor(QPalette::Base, MirlTheme::elevated());
    palette.setColor(QPalette::WindowText, MirlTheme::text());
    palette.setColor(QPalette::Text, MirlTheme::text());
    palette.setColor(QPalette::ButtonText, MirlTheme::text());
    palette.setColor(QPalette::Highlight, MirlTheme::accent());
    palette.setColor(QPalette::HighlightedText, MirlTheme::text());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, MirlTheme::textTertiary());
    palette.setColor(QPalette::Disabled, QPalette::Text, MirlTheme::textTertiary());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, MirlTheme::textTertiary());
    menu.setPalette(palette);
}

void fillMenu(QMenu &menu, const QList<SessionMenuEntry> &entries, const std::function<void(const SessionMenuEntry &)> &run)
{
    for (const SessionMenuEntry &entry : entries) {
        switch (entry.kind) {
        case SessionMenuEntry::Kind::separator:
            menu.addSeparator();
            break;
        case SessionMenuEntry::Kind::submenu: {
            QMenu *sub = menu.addMenu(Symbols::icon(entry.symbol, MirlTheme::text()), entry.label);
            darken(*sub);
            fillMenu(*sub, entry.children, run);
            break;
        }
        case SessionMenuEntry::Kind::action: {
            const QColor ink = entry.destructive ? QColor(0xF2, 0x52, 0x47) : MirlTheme::text();
            QAction *action = entry.symbol.isEmpty() ? menu.addAction(entry.label)
                                                     : menu.addAction(Symbols::icon(entry.symbol, ink), entry.label);
            action->setEnabled(entry.enabled);
            QObject::connect(action, &QAction::triggered, &menu, [run, entry] { run(entry); });
            break;
        }
        }
    }
}

} // namespace

SessionListView::SessionListView(AppViewModel &app, SessionListModel &model, QWidget *parent)
    : QListView(parent), m_app(app), m_model(model), m_delegate(new SessionRowDelegate(this))
{
    setObjectName(QStringLiteral("sessionList"));
    setAccessibleName(QStringLiteral("Sessions"));
    setModel(&m_model);
    setItemDelegate(m_delegate);
    prepareClearList(*this);
    setViewportMargins(0, 0, 0, kListBottom);
    setSpacing(0);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

int SessionListView::hoveredRow() const
{
    return m_delegate->hoveredRow();
}

void SessionListView::setHovered(int row)
{
    const int before = m_delegate->hoveredRow();
    if (before == row)
        return;
    m_delegate->setHoveredRow(row);
    // The lane folder button takes room on a hovered lane row: the old and
    // the new row are drawn again, nothing else.
    if (before >= 0 && before < m_model.rowCount())
        viewport()->update(visualRect(m_model.index(before)));
    if (row >= 0)
        viewport()->update(visualRect(m_model.index(row)));
}

void SessionListView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    setHovered(at.isValid() && m_model.row(at.row()).isSession() ? at.row() : -1);
}

void SessionListView::leaveEvent(QEvent *event)
{
    setHovered(-1);
    QListView::leaveEvent(event);
}

bool SessionListView::clickAt(const QPoint &point)
{
    const QModelIndex at = indexAt(point);
    if (!at.isValid())
        return false;
    const SessionRow row = m_model.row(at.row());
    setCurrentIndex(at);
    if (row.kind == SessionRow::Kind::archivedGroup) {
        m_model.setShowArchived(!m_model.showArchived());
        return true;
    }
    if (!row.isSession())
        return false;
    const SessionRowDelegate::Layout parts = m_delegate->layout(row, visualRect(at), at.row() == hoveredRow());
    const QPointF p(point);
    if (row.laneCount > 0 && parts.toggle.contains(p)) {
        m_model.toggleLanes(row.id);
        return true;
    }
    if (!parts.folder.isEmpty() && parts.folder.contains(p)) {
        m_app.revealLaneFolder(row.id);
        return true;
    }
    if (parts.actions.contains(p)) {
        const QRect below = parts.actions.toAlignedRect();
        popMenu(at.row(), viewport()->mapToGlobal(below.bottomLeft()));
        return true;
    }
    if (parts.title.contains(p)) {
        m_app.selectSessionFromRail(row.id);
        return true;
    }
    return false;
}

void SessionListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    clickAt(event->position().toPoint());
    event->accept();
}

void SessionListView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void SessionListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A row takes single clicks only; the second click of a double click is one more.
    mousePressEvent(event);
}

void SessionListView::activate(int row)
{
    if (row < 0 || row >= m_model.rowCount())
        return;
    const SessionRow &at = m_model.row(row);
    if (at.kind == SessionRow::Kind::archivedGroup)
        m_model.setShowArchived(!m_model.showArchived());
    else if (at.isSession())
        m_app.selectSessionFromRail(at.id);
}

void SessionListView::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().row();
    const bool valid = row >= 0 && row < m_model.rowCount();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        activate(row);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (valid) {
            const SessionRow &at = m_model.row(row);
            const bool open = event->key() == Qt::Key_Right;
            if (at.kind == SessionRow::Kind::root && at.laneCount > 0 && at.lanesOpen != open)
                m_model.toggleLanes(at.id);
            else if (at.kind == SessionRow::Kind::archivedGroup && at.expanded != open)
                m_model.setShowArchived(open);
        }
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

QMenu *SessionListView::buildMenu(int row)
{
    if (row < 0 || row >= m_model.rowCount() || !m_model.row(row).isSession())
        return nullptr;
    const SessionRow copy = m_model.row(row); // the menu works on the row as drawn
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sessionMenu"));
    menu->setAccessibleName(QStringLiteral("Session actions"));
    darken(*menu);
    QPointer<SessionListModel> model(&m_model);
    fillMenu(*menu, m_model.menuFor(copy), [model, copy](const SessionMenuEntry &entry) {
        if (model)
            model->perform(entry.action, copy);
    });
    return menu;
}

void SessionListView::popMenu(int row, const QPoint &globalPos)
{
    QMenu *menu = buildMenu(row);
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void SessionListView::contextMenuEvent(QContextMenuEvent *event)
{
    QModelIndex at = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!at.isValid())
        return;
    QPoint where = event->globalPos();
    if (event->reason() != QContextMenuEvent::Mouse)
        where = viewport()->mapToGlobal(visualRect(at).bottomLeft());
    popMenu(at.row(), where);
}

bool SessionListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex at = indexAt(help->pos());
        QString tip;
        if (at.isValid() && m_model.row(at.row()).isSession()) {
            const SessionRow &row = m_model.row(at.row());
            const SessionRowDelegate::Layout parts = m_delegate->layout(row, visualRect(at), at.row() == hoveredRow());
            const QPointF p(help->pos());
            if (row.laneCount > 0 && parts.toggle.contains(p))
                tip = row.lanesOpen ? QStringLiteral("Hide lanes") : QStringLiteral("Show lanes");
            else if (!parts.folder.isEmpty() && parts.folder.contains(p))
                tip = QStringLiteral("Reveal this lane's folder");
            else if (parts.actions.contains(p))
                tip = QStringLiteral("Session actions");
            else if (row.desk && parts.pulse.contains(p))
                tip = row.desk->help();
            else if (parts.title.contains(p))
                tip = row.help;
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

void SessionListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Prompt-form rows wrap with the width: their heights are asked again.
    scheduleDelayedItemsLayout();
}
