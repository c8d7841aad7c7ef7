/*
 * Runs the sidebar's session list: mouse, keyboard, menus, tooltips and accessibility over a model
 * whose rows are laid out by a delegate. The buttons on a row are not widgets, so clicks, tooltips
 * and accessible rectangles ask the delegate's layout where they are. What the user does goes to
 * the model (lanes, archived group, menu entries) or to the app view model (opening a session,
 * revealing a folder). For assistive technology there is a tree of list, rows and buttons; rows
 * and buttons keep a key and look up their row number when asked, because numbers shift as the
 * list changes.
 */
#include "SessionListView.h"

#include "SessionRowDelegate.h"
#include "SidebarControls.h"
#include "session/AppViewModel.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Symbols.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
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
    // setColor() without a group writes all groups, the disabled one included, so these dimmer
    // inks have to come after the general ones.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, MirlTheme::textTertiary());
    palette.setColor(QPalette::Disabled, QPalette::Text, MirlTheme::textTertiary());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, MirlTheme::textTertiary());
    menu.setPalette(palette);
}

// Calls itself for submenus, handing the same callback down, so one function receives the actions
// of all levels.
void fillMenu(QMenu &menu, const QList<SessionMenuEntry> &entries, const std::function<void(const SessionMenuEntry &)> &run)
{
    for (const SessionMenuEntry &entry : entries) {
        switch (entry.kind) {
        case SessionMenuEntry::Kind::separator:
            menu.addSeparator();
            break;
        case SessionMenuEntry::Kind::submenu: {
            QMenu *sub = menu.addMenu(Symbols::icon(entry.symbol, MirlTheme::text()), entry.label);
            // The submenu is a menu of its own and is given the dark palette itself, before its
            // entries are added.
            darken(*sub);
            fillMenu(*sub, entry.children, run);
            break;
        }
        case SessionMenuEntry::Kind::action: {
            // The ink colours the icon, not the label; an entry without a symbol gets no icon and
            // so shows no red.
            const QColor ink = entry.destructive ? QColor(0xF2, 0x52, 0x47) : MirlTheme::text();
            QAction *action = entry.symbol.isEmpty() ? menu.addAction(entry.label)
                                                     : menu.addAction(Symbols::icon(entry.symbol, ink), entry.label);
            action->setEnabled(entry.enabled);
            // The lambda holds copies of the callback and the entry, because the list of entries
            // may be a temporary that is gone by the time the action is triggered.
            QObject::connect(action, &QAction::triggered, &menu, [run, entry] { run(entry); });
            break;
        }
        }
    }
}

// One painted button of a session row: a push button with the row's text
// for it, found again by its row's key each time it is asked.
class SessionRowControlAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    SessionRowControlAccessible(SessionListView *list, QString rowKey, SessionListView::RowControl control)
        : m_list(list), m_rowKey(std::move(rowKey)), m_control(control)
    {
    }
    int row() const;
    // A button can vanish while its row stays: when laneCount falls to 0 the lane toggle is no
    // longer among the row's controls and this turns false. The null check comes first, as the
    // list may be destroyed before its interfaces.
    bool isValid() const override { return m_list && row() >= 0 && m_list->rowControls(row()).contains(m_control); }
    // No QObject stands behind a painted button, so Qt can't find this interface through one;
    // SessionRowAccessible::child() registers it by hand.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_list->rowControlRect(row(), m_control);
        // The layout gives viewport coordinates, while assistive technology expects screen
        // coordinates.
        return QRect(m_list->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    void setText(QAccessible::Text, const QString &) override {}
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        if (kind == QAccessible::Name)
            return m_list->rowControlName(row(), m_control);
        if (kind == QAccessible::Description)
            return m_list->rowControlHelp(row(), m_control);
        return {};
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !isValid() || !m_list->isVisible();
        // The invisible test comes first and short-circuits, so the rectangle isn't asked for with
        // a row of -1.
        s.offscreen = s.invisible || !m_list->viewport()->rect().intersects(m_list->rowControlRect(row(), m_control));
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: with two base classes the action part lies at another address than the
        // object, and a bare this passed as void pointer would be misread.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &name) override
    {
        // The press takes the same route as a caller of pressRowControl(), which checks once more
        // that the row still has the control.
        if (name == pressAction() && isValid())
            m_list->pressRowControl(row(), m_control);
    }

private:
    // Becomes null when the list is destroyed, which the methods here test before they use it.
    QPointer<SessionListView> m_list;
    QString m_rowKey;
    SessionListView::RowControl m_control;
};

// What identifies a row while the list changes: its session, or its text.
QString rowKey(const SessionRow &row)
{
    // The prefix sets the key of a text row apart from the bare id string of a session row.
    return row.isSession() ? row.id.toString() : QStringLiteral("text:") + row.text;
}

// Searches from the top, so the first row with the key wins. It gives -1 when the list is gone or
// the row has left the model, and the accessible classes take that as "no longer valid".
int rowOfKey(const SessionListView *list, const QString &key)
{
    if (!list)
        return -1;
    const SessionListModel &model = list->sessions();
    for (int i = 0; i < model.rowCount(); ++i)
        if (rowKey(model.row(i)) == key)
            return i;
    return -1;
}

int SessionRowControlAccessible::row() const
{
    return rowOfKey(m_list, m_rowKey);
}

// One row of the list: a list item named as the model names it, whose
// children are its painted buttons.
class SessionRowAccessible : public QAccessibleInterface
{
public:
    SessionRowAccessible(SessionListView *list, QString key) : m_list(list), m_key(std::move(key)) {}
    ~SessionRowAccessible() override
    {
        // The row's buttons were registered in child(), and Qt's cache holds them until told
        // otherwise; they are deleted along with their row.
        for (QAccessible::Id id : std::as_const(m_controls))
            QAccessible::deleteAccessibleInterface(id);
    }
    int row() const { return rowOfKey(m_list, m_key); }
    bool isValid() const override { return row() >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }
    QList<SessionListView::RowControl> controls() const
    {
        // An invalid row has no controls, so childCount() is 0 and child() returns null without
        // checks of their own.
        return isValid() ? m_list->rowControls(row()) : QList<SessionListView::RowControl>();
    }
    int childCount() const override { return int(controls().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<SessionListView::RowControl> shown = controls();
        if (index < 0 || index >= shown.size())
            return nullptr;
        const int key = int(shown.at(index));
        // Interfaces are kept by control, not by index, because indexes shift: with lanes the
        // actions button is child 1 behind the toggle, and without them it is child 0. The id is
        // resolved again through Qt's cache, and if the interface is gone a new one replaces the
        // entry.
        if (auto it = m_controls.constFind(key); it != m_controls.constEnd())
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(*it))
                return known;
        auto *made = new SessionRowControlAccessible(m_list, m_key, shown.at(index));
        // Registering hands the interface over to Qt's cache; just the id is kept here.
        m_controls.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QList<SessionListView::RowControl> shown = controls();
        // A control whose interface was never made yields the id 0, which no registered interface
        // has.
        for (int i = 0; i < shown.size(); ++i)
            if (m_controls.value(int(shown.at(i))) == QAccessible::uniqueId(const_cast<QAccessibleInterface *>(child)))
                return i;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Both the point and the children's rectangles are in screen coordinates, so they compare
        // directly.
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_list->visualRect(m_list->sessions().index(row()));
        return QRect(m_list->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    void setText(QAccessible::Text, const QString &) override {}
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid() || kind != QAccessible::Name)
            return {};
        return m_list->sessions().index(row()).data(Qt::AccessibleTextRole).toString();
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const int at = row();
        s.focusable = true;
        s.selectable = true;
        s.invisible = at < 0 || !m_list->isVisible();
        if (at >= 0) {
            // Selected here means the list's current row, not the open session, which the model
            // marks with its fill.
            s.selected = m_list->currentIndex().row() == at;
            s.focused = s.selected && m_list->hasFocus();
            s.offscreen = !m_list->viewport()->rect().intersects(m_list->visualRect(m_list->sessions().index(at)));
        }
        return s;
    }

private:
    QPointer<SessionListView> m_list;
    QString m_key;
    // Mutable because child() is const in Qt's interface but creates its children on first
    // request.
    mutable QHash<int, QAccessible::Id> m_controls;
};

QAccessibleInterface *SessionRowControlAccessible::parent() const
{
    // Goes through the list's own interface, so the result is the row object that the list keeps
    // in its cache, not a second one for the same row.
    QAccessibleInterface *list = m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    if (!list)
        return nullptr;
    const int at = row();
    return at < 0 ? nullptr : list->child(at);
}

// The list as assistive technology meets it: its rows, one list item each.
class SessionListAccessible : public QAccessibleWidget
{
public:
    explicit SessionListAccessible(SessionListView *list) : QAccessibleWidget(list, QAccessible::List) {}
    ~SessionListAccessible() override
    {
        // Deleting a row's interface runs its destructor, which in turn deletes its buttons, so
        // the whole tree goes with the list.
        for (QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return list()->sessions().rowCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Kept by key, so a session that moves from row 2 to row 0 keeps its interface and a
        // reader holding it still has the same element.
        const QString key = rowKey(list()->sessions().row(index));
        if (auto it = m_rows.constFind(key); it != m_rows.constEnd())
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(*it))
                return known;
        auto *made = new SessionRowAccessible(list(), key);
        m_rows.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface *>(child));
        // Finds the key belonging to the id, then the row that has the key now. A row that has
        // left the model gives -1 although its interface is still cached.
        for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it)
            if (it.value() == id)
                return rowOfKey(list(), it.key());
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QModelIndex at = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        // Without a current row the number is -1, for which child() returns null; state() relies
        // on that to leave the focus on the list itself.
        return list()->hasFocus() ? child(list()->currentIndex().row()) : nullptr;
    }
    // Readers meet the current row as the focused element, not the list
    // beside it; an empty list, or one without a current row, is focused
    // itself.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (s.focused && focusChild())
            s.focused = false;
        return s;
    }

private:
    // The cast holds because sessionListFactory() creates this class for SessionListView objects
    // alone.
    SessionListView *list() const { return static_cast<SessionListView *>(widget()); }
    mutable QHash<QString, QAccessible::Id> m_rows;
};

QAccessibleInterface *sessionListFactory(const QString &className, QObject *object)
{
    // Returning null for other class names leaves them to Qt's remaining factories.
    if (className == QLatin1String("SessionListView") && object && object->isWidgetType())
        return new SessionListAccessible(static_cast<SessionListView *>(object));
    return nullptr;
}

} // namespace

SessionListView::SessionListView(AppViewModel &app, SessionListModel &model, QWidget *parent)
    : QListView(parent), m_app(app), m_model(model), m_delegate(new SessionRowDelegate(this))
{
    // Readers meet the list through our interface. The factory goes in before
    // the model does: with assistive technology listening, setting the model
    // already asks for (and keeps) the list's interface.
    static const bool accessibleInstalled = [] {
        // The static variable runs this once per process, however many lists are made.
        QAccessible::installFactory(sessionListFactory);
        return true;
    }();
    (void)accessibleInstalled;
    // If an interface of another kind is already cached for this object, it is dropped here, and
    // the next query builds ours through the factory.
    if (QAccessibleInterface *known = QAccessible::queryAccessibleInterface(this);
        known && !dynamic_cast<SessionListAccessible *>(known))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
    setObjectName(QStringLiteral("sessionList"));
    setAccessibleName(QStringLiteral("Sessions"));
    setModel(&m_model);
    setItemDelegate(m_delegate);
    prepareClearList(*this);
    setViewportMargins(0, 0, 0, kListBottom);
    setSpacing(0);
    // Without tracking, move events arrive just while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The focus ring goes round the current row while the list holds the keyboard.
    FocusRing::setOutline(this, [this] {
        // The ring may be asked for while the current index and the model disagree, so the row is
        // checked before it is read. The outline is in viewport coordinates and is shifted by the
        // viewport's position into those of the list.
        const QModelIndex current = currentIndex();
        if (!current.isValid() || current.row() >= m_model.rowCount())
            return QPainterPath();
        return m_delegate->focusOutline(m_model.row(current.row()), QRectF(visualRect(current)))
            .translated(QPointF(viewport()->pos()));
    });
}

// The rows the keyboard may rest on: sessions and the heading of the archived group. A row of -1
// is answered with false, so callers can pass currentIndex().row() unchecked.
bool SessionListView::isStop(int row) const
{
    if (row < 0 || row >= m_model.rowCount())
        return false;
    const SessionRow &at = m_model.row(row);
    return at.isSession() || at.kind == SessionRow::Kind::archivedGroup;
}

void SessionListView::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    // The keyboard lands on a row it can act on: the open session's, else
    // the first session's; never a heading. Tab into the list always lands
    // on the open session, wherever the list's current row was left.
    const bool byKey = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    int row = -1;
    // Looks for the open session, which the model marks by its fill; row stays -1 if none is
    // listed.
    for (int i = 0; i < m_model.rowCount() && row < 0; ++i)
        if (m_model.row(i).isSession() && m_model.row(i).fill == SessionRow::Fill::selected)
            row = i;
    // Say row 1 is current and row 2 is the open session. After a mouse click the focus stays on
    // 1; after Tab it moves on to 2. With no open session listed, a current row that is a stop is
    // kept in both cases.
    if (isStop(currentIndex().row()) && (!byKey || row < 0 || row == currentIndex().row()))
        return;
    // Runs when no open session was found, as the loop condition ends it at once otherwise.
    for (int i = 0; i < m_model.rowCount() && row < 0; ++i)
        if (isStop(i))
            row = i;
    if (row >= 0) {
        // NoUpdate moves the current row and leaves the selection alone.
        selectionModel()->setCurrentIndex(m_model.index(row), QItemSelectionModel::NoUpdate);
        scrollTo(m_model.index(row));
    }
}

QModelIndex SessionListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // The arrows pass over headings and empty notes to the next row the
    // keyboard stops at; at either end they stay where they are.
    const int from = currentIndex().row();
    // Qt proposes the target and the loop corrects it. With row 3 current and a heading at 4, Down
    // yields 4, which is no stop, so 5 is tried next.
    QModelIndex next = QListView::moveCursor(action, modifiers);
    // The direction comes from the result, not from the action, so it serves the other cursor keys
    // as well. With no current row, from is -1 and the search runs downwards.
    const bool down = next.row() >= from;
    while (next.isValid() && !isStop(next.row())) {
        const int row = next.row() + (down ? 1 : -1);
        if (row < 0 || row >= m_model.rowCount())
            return isStop(from) ? m_model.index(from) : QModelIndex();
        next = m_model.index(row);
    }
    return next;
}

// The order here is the order in which readers meet the buttons as children of the row. Headings
// and rows out of range have none, so the answer also serves as the validity check for the
// accessible classes and pressRowControl().
QList<SessionListView::RowControl> SessionListView::rowControls(int row) const
{
    if (row < 0 || row >= m_model.rowCount() || !m_model.row(row).isSession())
        return {};
    const SessionRow &at = m_model.row(row);
    QList<RowControl> controls;
    if (at.laneCount > 0)
        controls.append(RowControl::laneToggle);
    // The folder button shows on a hovered lane row; readers reach it on every lane row.
    if (at.indent)
        controls.append(RowControl::laneFolder);
    controls.append(RowControl::actions);
    return controls;
}

// Expects a valid row; the accessible button checks that before it asks. The closed toggle carries
// the count in its name, such as "Show 3 lanes", and one lane gets the singular.
QString SessionListView::rowControlName(int row, RowControl control) const
{
    switch (control) {
    case RowControl::laneToggle:
        if (m_model.row(row).lanesOpen)
            return QStringLiteral("Hide lanes");
        return m_model.row(row).laneCount == 1 ? QStringLiteral("Show 1 lane")
                                               : QStringLiteral("Show %1 lanes").arg(m_model.row(row).laneCount);
    case RowControl::laneFolder: return QStringLiteral("Reveal lane folder");
    case RowControl::actions: return QStringLiteral("Session actions");
    }
    return {};
}

// The wording matches the tooltips in viewportEvent(), so both have to be changed together.
QString SessionListView::rowControlHelp(int row, RowControl control) const
{
    switch (control) {
    case RowControl::laneToggle:
        return m_model.row(row).lanesOpen ? QStringLiteral("Hide lanes") : QStringLiteral("Show lanes");
    case RowControl::laneFolder: return QStringLiteral("Reveal this lane's folder");
    case RowControl::actions: return QStringLiteral("Session actions");
    }
    return {};
}

QRect SessionListView::rowControlRect(int row, RowControl control) const
{
    const SessionRow &at = m_model.row(row);
    // The hovered layout: it holds every button the row can show.
    const SessionRowDelegate::Layout parts = m_delegate->layout(at, visualRect(m_model.index(row)), true);
    switch (control) {
    // toAlignedRect() rounds outwards, so a button reaching from 10.4 to 19.6 is reported from 10
    // to 20 and no part of it is cut off. The result is in viewport coordinates.
    case RowControl::laneToggle: return parts.toggle.toAlignedRect();
    case RowControl::laneFolder: return parts.folder.toAlignedRect();
    case RowControl::actions: return parts.actions.toAlignedRect();
    }
    return {};
}

void SessionListView::pressRowControl(int row, RowControl control)
{
    // The request may come from a reader whose picture of the row is out of date; a control the
    // row no longer has does nothing.
    if (!rowControls(row).contains(control))
        return;
    // A copy, so the id handed on stays good whatever the call does to the model's rows.
    const SessionRow at = m_model.row(row);
    switch (control) {
    case RowControl::laneToggle: m_model.toggleLanes(at.id); return;
    case RowControl::laneFolder: m_app.revealLaneFolder(at.id); return;
    case RowControl::actions:
        popMenu(row, viewport()->mapToGlobal(rowControlRect(row, control).bottomLeft()));
        return;
    }
}

int SessionListView::hoveredRow() const
{
    // The delegate holds the hovered row and the view keeps no second copy, so layout and hit
    // tests can't disagree about it.
    return m_delegate->hoveredRow();
}

void SessionListView::setHovered(int row)
{
    const int before = m_delegate->hoveredRow();
    // Mouse moves within one row end here and cause no repaint.
    if (before == row)
        return;
    // The new row is set before the repaints are requested. The old one is checked against the row
    // count below, since the model may have shrunk in the meantime.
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
    // Headings and empty space count as no hover, so moving onto one clears the row hovered
    // before.
    setHovered(at.isValid() && m_model.row(at.row()).isSession() ? at.row() : -1);
}

void SessionListView::leaveEvent(QEvent *event)
{
    setHovered(-1);
    QListView::leaveEvent(event);
}

// Takes a point in viewport coordinates and tells whether something there reacted. The parts are
// tested in a fixed order, with the title after the buttons, so a button wins wherever their areas
// might overlap.
bool SessionListView::clickAt(const QPoint &point)
{
    const QModelIndex at = indexAt(point);
    if (!at.isValid())
        return false;
    const SessionRow row = m_model.row(at.row());
    // Set before the part is known, so the arrow keys go on from the clicked row even if the click
    // hit nothing in it.
    setCurrentIndex(at);
    // The whole heading acts as a switch for the archived sessions, wherever it is hit.
    if (row.kind == SessionRow::Kind::archivedGroup) {
        m_model.setShowArchived(!m_model.showArchived());
        return true;
    }
    if (!row.isSession())
        return false;
    // Uses the row's real hover state, unlike rowControlRect(), which asks for the hovered layout
    // each time.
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
        // Other buttons keep Qt's handling. For the left one the base class is left out, so its
        // own press and selection logic doesn't run beside clickAt().
        QListView::mousePressEvent(event);
        return;
    }
    // The mouse reason tells focusInEvent() to keep a current row that is a stop, instead of
    // jumping to the open session.
    setFocus(Qt::MouseFocusReason);
    clickAt(event->position().toPoint());
    event->accept();
}

void SessionListView::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class would emit its own clicked and activated signals here; the press has already
    // done the work.
    event->accept();
}

void SessionListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A row takes single clicks only; the second click of a double click is one more.
    mousePressEvent(event);
}

// The keyboard's counterpart of a click on a title or on the archived heading. The range check
// matters because keyPressEvent() passes -1 when there is no current row.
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
            // Right asks for open and Left for closed, and the toggle is called just when the
            // state differs: Right on lanes already open changes nothing, where a plain toggle
            // would close them.
            if (at.kind == SessionRow::Kind::root && at.laneCount > 0 && at.lanesOpen != open)
                m_model.toggleLanes(at.id);
            else if (at.kind == SessionRow::Kind::archivedGroup && at.expanded != open)
                m_model.setShowArchived(open);
        }
        // Both keys end here even when nothing changed, so the base class doesn't move or scroll
        // with them.
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

// Gives null for headings and rows out of range. The menu is a child of the list and is not shown
// here; a caller has to arrange for its deletion, or it lives as long as the list.
QMenu *SessionListView::buildMenu(int row)
{
    if (row < 0 || row >= m_model.rowCount() || !m_model.row(row).isSession())
        return nullptr;
    const SessionRow copy = m_model.row(row); // the menu works on the row as drawn
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sessionMenu"));
    menu->setAccessibleName(QStringLiteral("Session actions"));
    darken(*menu);
    // The menu stays open while other things happen, so the model is held by a pointer that turns
    // null if it is destroyed.
    QPointer<SessionListModel> model(&m_model);
    // The callback carries the copied row, not its number, so a choice still applies to the
    // session the menu was opened for if rows have moved since.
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
    // popup() returns at once, so the menu can't be deleted after the call; it deletes itself on
    // closing, or menus would pile up as children of the list.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void SessionListView::contextMenuEvent(QContextMenuEvent *event)
{
    // A menu asked for by mouse belongs to the row under the pointer, one asked for by key to the
    // current row. For a heading buildMenu() returns null and nothing opens.
    QModelIndex at = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!at.isValid())
        return;
    QPoint where = event->globalPos();
    // Without a mouse the pointer may be anywhere, so the menu is placed at the row's lower left
    // corner.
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
            // Uses the same layout and the same order as clickAt(), so the tip names what a click
            // at that point would do.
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
        // An empty tip takes down the one still showing from the part the pointer has left.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        // Reported as handled, so the base class doesn't pass the event to the delegate for a
        // tooltip of its own.
        return true;
    }
    return QListView::viewportEvent(event);
}

// The new layout is scheduled rather than run inside the resize, so width changes that follow
// closely can share one pass.
void SessionListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Prompt-form rows wrap with the width: their heights are asked again
    // when it changes. A change of height alone (the window dragged taller)
    // lays out nothing anew.
    if (event->size().width() != event->oldSize().width())
        scheduleDelayedItemsLayout();
}
