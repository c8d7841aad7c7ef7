#pragma once
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;

// The menu bar's commands: the application menu ("Pellumbra Mac": About, the
// update check, Settings, Quit), the File menu of session and window
// commands, and the Edit menu of text commands, with the desktop's standard
// shortcuts. Only builds the items; the application shell connects them.
struct AppMenus
{
    QMenu *appMenu = nullptr;
    QMenu *fileMenu = nullptr;
    QMenu *editMenu = nullptr;

    QAction *about = nullptr;
    QAction *checkForUpdates = nullptr; // absent in a store build
    QAction *settings = nullptr;
    QAction *quit = nullptr;

    QAction *newBuildSession = nullptr;
    QAction *openProjectFolder = nullptr;
    QAction *exportSession = nullptr;
    QAction *compactSession = nullptr;
    QAction *commandPalette = nullptr;
    QAction *toggleSidebar = nullptr;
    QAction *toggleFiles = nullptr;
    QAction *toggleTools = nullptr;
    QAction *stop = nullptr;

    QAction *undo = nullptr;
    QAction *redo = nullptr;
    QAction *cut = nullptr;
    QAction *copy = nullptr;
    QAction *paste = nullptr;
    QAction *selectAll = nullptr;

    // Adds the three menus to `bar`.
    static AppMenus build(QMenuBar *bar);
};
