/*
 * Drives the six text commands from whichever text field has the keyboard. A focus change reaches
 * follow(), which chooses the target and watches its signals; those signals, a clipboard change or
 * the opening of the Edit menu lead to refresh(), which enables each action as canRun() answers. A
 * triggered action goes through run() on the current target, and refresh() follows it.
 */
#include "EditCommands.h"

#include "AppMenus.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>

namespace {

// Serves single-line fields only; the editors answer for themselves through canPaste(). Missing
// clipboard data and an empty text both count as nothing to paste.
bool clipboardHasText()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText() && !data->text().isEmpty();
}

// A text editor's answers, the same for both kinds of editor.
template<typename Editor>
bool editorCan(EditCommands::Command command, const Editor *editor)
{
    // The editors have no getters for their undo state, so it is asked of the document.
    const QTextDocument *document = editor->document();
    const bool editable = !editor->isReadOnly();
    switch (command) {
    case EditCommands::Command::undo: return editable && document->isUndoAvailable();
    case EditCommands::Command::redo: return editable && document->isRedoAvailable();
    case EditCommands::Command::cut: return editable && editor->textCursor().hasSelection();
    case EditCommands::Command::copy: return editor->textCursor().hasSelection();
    case EditCommands::Command::paste: return editable && editor->canPaste();
    case EditCommands::Command::selectAll: return !document->isEmpty();
    }
    return false;
}

// A template because QTextEdit and QPlainTextEdit have slots of the same names but no common base
// that declares them. It checks nothing itself; run() has asked canRun() before.
template<typename Editor>
void editorRun(EditCommands::Command command, Editor *editor)
{
    switch (command) {
    case EditCommands::Command::undo: editor->undo(); break;
    case EditCommands::Command::redo: editor->redo(); break;
    case EditCommands::Command::cut: editor->cut(); break;
    case EditCommands::Command::copy: editor->copy(); break;
    case EditCommands::Command::paste: editor->paste(); break;
    case EditCommands::Command::selectAll: editor->selectAll(); break;
    }
}

// Menus and pop-ups take the keyboard while they are open; they are not a
// field the commands could act on.
bool isPassing(const QWidget *widget)
{
    // Null counts as passing here, which is why follow() tests for null before it asks.
    if (!widget)
        return true;
    // A widget inside a pop-up, such as the list of a combo box, is recognised by the type of its
    // window.
    const QWidget *window = widget->window();
    return qobject_cast<const QMenu *>(widget) || qobject_cast<const QMenuBar *>(widget)
           || (window && window->windowType() == Qt::Popup);
}

bool isTextField(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
           || qobject_cast<const QPlainTextEdit *>(widget);
}

} // namespace

EditCommands::EditCommands(const AppMenus &menus, QObject *parent) : QObject(parent)
{
    m_actions[int(Command::undo)] = menus.undo;
    m_actions[int(Command::redo)] = menus.redo;
    m_actions[int(Command::cut)] = menus.cut;
    m_actions[int(Command::copy)] = menus.copy;
    m_actions[int(Command::paste)] = menus.paste;
    m_actions[int(Command::selectAll)] = menus.selectAll;
    // The array and both loops rely on the Command values running from 0 to 5; a new command needs
    // the bound raised here and in refresh().
    for (int i = 0; i < 6; ++i) {
        if (!m_actions[i])
            continue;
        connect(m_actions[i], &QAction::triggered, this, [this, command = Command(i)] {
            // m_target is read when the action fires, not when it is connected, so the command
            // reaches the field followed at that moment.
            run(command, m_target);
            refresh();
        });
    }
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &EditCommands::refresh);
    // A menu opened from the bar shows the states of this moment.
    for (QMenu *menu : {menus.editMenu})
        if (menu)
            connect(menu, &QMenu::aboutToShow, this, &EditCommands::refresh);
    // A field may already have the focus, and no focusChanged comes for that; this call also sets
    // the first enabled states.
    follow(QApplication::focusWidget());
}

QAction *EditCommands::action(Command command) const
{
    return m_actions[int(command)];
}

bool EditCommands::canRun(Command command, const QWidget *field)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(field)) {
        const bool editable = !line->isReadOnly();
        switch (command) {
        case Command::undo: return editable && line->isUndoAvailable();
        case Command::redo: return editable && line->isRedoAvailable();
        // Any echo mode but Normal hides what was typed, so a password can be neither cut nor
        // copied to the clipboard.
        case Command::cut: return editable && line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
        case Command::copy: return line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
        case Command::paste: return editable && clipboardHasText();
        case Command::selectAll: return !line->text().isEmpty();
        }
        return false;
    }
    if (const auto *text = qobject_cast<const QTextEdit *>(field))
        return editorCan(command, text);
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(field))
        return editorCan(command, plain);
    return false;
}

bool EditCommands::run(Command command, QWidget *field)
{
    // Asked again because the field may have changed since the actions were last refreshed. It
    // also turns away null and widgets that are not text fields, so one of the branches below
    // always matches.
    if (!canRun(command, field))
        return false;
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        switch (command) {
        case Command::undo: line->undo(); break;
        case Command::redo: line->redo(); break;
        case Command::cut: line->cut(); break;
        case Command::copy: line->copy(); break;
        case Command::paste: line->paste(); break;
        case Command::selectAll: line->selectAll(); break;
        }
    } else if (auto *text = qobject_cast<QTextEdit *>(field)) {
        editorRun(command, text);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
        editorRun(command, plain);
    }
    return true;
}

void EditCommands::follow(QWidget *now)
{
    // A menu or pop-up taking the keyboard for a moment keeps the target.
    if (now && isPassing(now))
        return;
    // Focus on a button, or no focus at all, gives a null target, and refresh() then disables all
    // six actions.
    QWidget *target = isTextField(now) ? now : nullptr;
    // Coming back to the same field, as after a menu closes, keeps its connections; connecting
    // again would run refresh() twice for each signal.
    if (target != m_target) {
        for (const QMetaObject::Connection &connection : std::as_const(m_watch))
            disconnect(connection);
        m_watch.clear();
        m_target = target;
        const auto watch = [this](auto *sender, auto signal) {
            m_watch.append(connect(sender, signal, this, &EditCommands::refresh));
        };
        if (auto *line = qobject_cast<QLineEdit *>(target)) {
            // QLineEdit has no signals for undo and redo becoming available, so its text changes
            // have to serve for them.
            watch(line, &QLineEdit::textChanged);
            watch(line, &QLineEdit::selectionChanged);
        } else if (auto *text = qobject_cast<QTextEdit *>(target)) {
            watch(text, &QTextEdit::textChanged);
            watch(text, &QTextEdit::selectionChanged);
            watch(text, &QTextEdit::undoAvailable);
            watch(text, &QTextEdit::redoAvailable);
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(target)) {
            watch(plain, &QPlainTextEdit::textChanged);
            watch(plain, &QPlainTextEdit::selectionChanged);
            watch(plain, &QPlainTextEdit::undoAvailable);
            watch(plain, &QPlainTextEdit::redoAvailable);
        }
    }
    refresh();
}

void EditCommands::refresh()
{
    // A null target needs no case of its own: canRun() answers false for it.
    for (int i = 0; i < 6; ++i)
        if (m_actions[i])
            m_actions[i]->setEnabled(canRun(Command(i), m_target));
}
