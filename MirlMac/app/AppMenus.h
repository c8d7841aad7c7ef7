#pragma once
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;

// The menu bar's commands: the application menu ("Pellumbra Mac": About, the
// update check, Settings, Quit) and the File menu of session and window
// commands. Only builds the items; the application shell connects them.
struct AppMenus
{
    QMenu *appMenu = nullptr;
    QMenu *fileMenu = nullptr;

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

    // Adds the two menus to `bar`.
    static AppMenus build(QMenuBar *bar);
};
