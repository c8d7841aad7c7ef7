/*
 * Creates the application, File and Edit menus on a given menu bar and returns pointers to their
 * items. Each item goes through addCommand, which gives it an object name, a title and a shortcut;
 * the text commands pass through addText as well, which adds the platform's own key bindings and
 * disables them. The menus belong to the bar and the actions to their menus, so the returned
 * struct owns nothing and must not be used after the bar is gone.
 */
#include "AppMenus.h"

#include "release/AppUpdateChecker.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

QAction *addCommand(QMenu *menu, const QString &name, const QString &title, const QKeySequence &shortcut = {})
{
    QAction *action = menu->addAction(title);
    // The object name lets an action be found with findChild however its visible title is worded.
    action->setObjectName(name);
    // An empty sequence, the default, leaves the action without a shortcut, as for About.
    action->setShortcut(shortcut);
    // The shortcuts work wherever the focus is in the window, also while the
    // menu bar is hidden or empty of focus.
    action->setShortcutContext(Qt::ApplicationShortcut);
    return action;
}

} // namespace

AppMenus AppMenus::build(QMenuBar *bar)
{
    AppMenus menus;

    menus.appMenu = bar->addMenu(QStringLiteral("Pellumbra Mac"));
    menus.appMenu->setObjectName(QStringLiteral("appMenu"));
    menus.about = addCommand(menus.appMenu, QStringLiteral("about"), QStringLiteral("About Pellumbra Mac"));
    // In a store build checkForUpdates stays null, so whoever connects the items has to test it
    // first.
    if (!AppUpdateChecker::isAppStoreBuild())
        menus.checkForUpdates =
            addCommand(menus.appMenu, QStringLiteral("checkForUpdates"), QStringLiteral("Check for Updates…"));
    menus.appMenu->addSeparator();
    menus.settings = addCommand(menus.appMenu, QStringLiteral("settings"), QStringLiteral("Settings…"),
                                QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menus.appMenu->addSeparator();
    menus.quit = addCommand(menus.appMenu, QStringLiteral("quit"), QStringLiteral("Quit Pellumbra Mac"),
                            QKeySequence(Qt::CTRL | Qt::Key_Q));

    menus.fileMenu = bar->addMenu(QStringLiteral("File"));
    menus.fileMenu->setObjectName(QStringLiteral("fileMenu"));
    QMenu *file = menus.fileMenu;
    menus.newBuildSession = addCommand(file, QStringLiteral("newBuildSession"), QStringLiteral("New Build Session"),
                                       QKeySequence(Qt::CTRL | Qt::Key_N));
    menus.openProjectFolder = addCommand(file, QStringLiteral("openProjectFolder"),
                                         QStringLiteral("Open Project Folder…"), QKeySequence(Qt::CTRL | Qt::Key_O));
    menus.exportSession = addCommand(file, QStringLiteral("exportSession"), QStringLiteral("Export Session…"),
                                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    menus.compactSession = addCommand(file, QStringLiteral("compactSession"), QStringLiteral("Compact Session"),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    file->addSeparator();
    // Ctrl+K here and Ctrl+Shift+K for Compact Session are separate sequences. Since the shortcuts
    // hold for the whole application, giving one sequence to two enabled actions makes it
    // ambiguous, and Qt then triggers neither.
    menus.commandPalette = addCommand(file, QStringLiteral("commandPalette"), QStringLiteral("Command Palette…"),
                                      QKeySequence(Qt::CTRL | Qt::Key_K));
    menus.toggleSidebar = addCommand(file, QStringLiteral("toggleSidebar"), QStringLiteral("Toggle Sidebar"),
                                     QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    menus.toggleFiles = addCommand(file, QStringLiteral("toggleFiles"), QStringLiteral("Toggle Files"),
                                   QKeySequence(Qt::CTRL | Qt::Key_B));
    menus.toggleTools = addCommand(file, QStringLiteral("toggleTools"), QStringLiteral("Toggle Tools"),
                                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    file->addSeparator();
    menus.stop = addCommand(file, QStringLiteral("stop"), QStringLiteral("Stop"), QKeySequence(Qt::CTRL | Qt::Key_Period));
    // Nothing here enables it again; while it is disabled its shortcut does nothing either.
    menus.stop->setEnabled(false);

    // The text commands act on the focused field; they start disabled and
    // follow it once the shell connects them.
    menus.editMenu = bar->addMenu(QStringLiteral("Edit"));
    menus.editMenu->setObjectName(QStringLiteral("editMenu"));
    QMenu *edit = menus.editMenu;
    const auto addText = [edit](const QString &name, const QString &title, QKeySequence::StandardKey key) {
        QAction *action = addCommand(edit, name, title);
        // A standard key can stand for several sequences, for example Ctrl+C and Ctrl+Insert for
        // Copy on some platforms. setShortcuts takes them all, where setShortcut would keep one,
        // and it replaces the empty shortcut that addCommand set.
        action->setShortcuts(key);
        action->setEnabled(false);
        return action;
    };
    menus.undo = addText(QStringLiteral("undo"), QStringLiteral("Undo"), QKeySequence::Undo);
    menus.redo = addText(QStringLiteral("redo"), QStringLiteral("Redo"), QKeySequence::Redo);
    edit->addSeparator();
    menus.cut = addText(QStringLiteral("cut"), QStringLiteral("Cut"), QKeySequence::Cut);
    menus.copy = addText(QStringLiteral("copy"), QStringLiteral("Copy"), QKeySequence::Copy);
    menus.paste = addText(QStringLiteral("paste"), QStringLiteral("Paste"), QKeySequence::Paste);
    menus.selectAll = addText(QStringLiteral("selectAll"), QStringLiteral("Select All"), QKeySequence::SelectAll);
    // Returned by value: the copy holds the same pointers, and the widgets themselves stay with
    // the bar.
    return menus;
}
