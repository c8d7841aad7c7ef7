#pragma once
#include <QObject>
#include <QPointer>

class QAction;
class QWidget;
struct AppMenus;

// The Edit menu's commands act on the text field that has the keyboard (a
// one-line field or a text editor, in any of the app's windows), and their
// enabled states follow that field: Undo and Redo its history, Cut and Copy
// its selection, Paste an editable field while the clipboard holds text,
// Select All a field with text. Opening a menu does not move the target: the
// commands still act on the field the keyboard came from.
class EditCommands : public QObject
{
    Q_OBJECT
public:
    enum class Command { undo, redo, cut, copy, paste, selectAll };

    EditCommands(const AppMenus &menus, QObject *parent = nullptr);

    // The field the commands act on now, or null.
    QWidget *target() const { return m_target; }
    // Whether `command` can act on `field` now.
    static bool canRun(Command command, const QWidget *field);
    // Runs `command` on `field`; false when it cannot.
    static bool run(Command command, QWidget *field);

private:
    void follow(QWidget *now);
    void refresh();
    QAction *action(Command command) const;

    QAction *m_actions[6] = {};
    QPointer<QWidget> m_target;
    QList<QMetaObject::Connection> m_watch;
};
