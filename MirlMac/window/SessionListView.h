#pragma once
#include "session/SessionListModel.h"

#include <QListView>

class AppViewModel;
class QMenu;
class SessionRowDelegate;

// The scrolling middle of the sidebar: one list view whose rows are all
// painted by one delegate. A click on a row's title opens its session, the
// lane toggle folds its lanes, the "⋮" button and a right click open its
// actions menu, a hovered lane row offers to reveal its folder, and the
// "Archived" label folds its group. From the keyboard: arrows move, Return or
// Space opens (or folds the group), Left and Right fold lanes, the menu key
// or Shift+F10 opens the actions menu.
class SessionListView : public QListView
{
    Q_OBJECT
public:
    static constexpr int kListBottom = 8; // space under the last row

    SessionListView(AppViewModel &app, SessionListModel &model, QWidget *parent = nullptr);

    SessionListModel &sessions() const { return m_model; }
    SessionRowDelegate *rowDelegate() const { return m_delegate; }
    // The actions menu of the session row at `row`, built afresh; the caller owns it.
    QMenu *buildMenu(int row);
    // What a click at `point` (viewport coordinates) does; true when it hit something.
    bool clickAt(const QPoint &point);
    int hoveredRow() const;

    // A session row's painted buttons, as assistive technology meets them:
    // the lane toggle (with lanes), the lane folder (on a lane row) and the
    // actions menu button; each with its name, help, place (viewport
    // coordinates) and press.
    enum class RowControl { laneToggle, laneFolder, actions };
    QList<RowControl> rowControls(int row) const;
    QString rowControlName(int row, RowControl control) const;
    QString rowControlHelp(int row, RowControl control) const;
    QRect rowControlRect(int row, RowControl control) const;
    void pressRowControl(int row, RowControl control);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Rows the keyboard stops at: sessions and the archived group's label.
    bool isStop(int row) const;
    void setHovered(int row);
    void activate(int row);
    void popMenu(int row, const QPoint &globalPos);

    AppViewModel &m_app;
    SessionListModel &m_model;
    SessionRowDelegate *m_delegate;
};
