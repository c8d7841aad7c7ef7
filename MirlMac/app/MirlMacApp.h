#pragma once
#include "AppMenus.h"
#include "EditCommands.h"
#include "session/StageSurfacesAdapter.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class AppDelegate;
class AppViewModel;
class MainWindow;
class SettingsWindow;
class WakeWatcher;

// The application: its delegate, its one view model, the main window with the
// menu commands, and the single settings window. Menu commands never act on
// views: they call the view model or set its request flags, and the windows
// follow the view model.
class MirlMacApp : public QObject
{
    Q_OBJECT
public:
    struct Setup
    {
        // A view model made elsewhere (not owned); null: the app makes its own.
        AppViewModel *model = nullptr;
        bool installGuard = true;
        // Tells when the machine wakes (not owned); null: the app watches the
        // system bus itself.
        WakeWatcher *wake = nullptr;
        // The window first shows its launch frame, which needs neither the
        // app's style nor its fonts, and builds its menus and content on the
        // turn after that frame is painted (see MainWindow::Build), once
        // `beforeContent` (when set) has returned.
        bool launchFrameFirst = false;
        std::function<void()> beforeContent{};
    };

    explicit MirlMacApp(QObject *parent = nullptr);
    explicit MirlMacApp(Setup setup, QObject *parent = nullptr);
    ~MirlMacApp() override;

    // Builds the main window with the menu commands and shows it; once the
    // event loop turns, the delegate finishes launching (the install guard).
    void start();

    // The one view model, made at the first read.
    AppViewModel &appModel();
    AppDelegate &delegate() const { return *m_delegate; }
    MainWindow *mainWindow() const;
    // Null until the settings window was first asked for.
    SettingsWindow *settingsWindow() const;
    const AppMenus &menus() const { return m_menus; }

    // Opens the single settings window, or brings it forward.
    SettingsWindow *openSettings();
    // "Check for Updates…": the user's update check, then its verdict in a
    // window of the app.
    void checkForUpdates();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectCommands();
    void refreshCommands();
    void followSettingsRequest();
    void contentAppeared();
    void watchForStaleDisplay();
    void waitForLaunchStill();
    // What the content needs around it: the menus, the stale-display watch
    // and the stage's still.
    void prepareContent();
    void buildContent();

    Setup m_setup;
    AppDelegate *m_delegate = nullptr;
    std::unique_ptr<AppViewModel> m_ownModel;
    // What the surface switch and the quick hide change in the shared stores.
    StageSurfacesAdapter m_stageSurfaces;
    QPointer<MainWindow> m_mainWindow;
    QPointer<SettingsWindow> m_settingsWindow;
    AppMenus m_menus;
    QPointer<EditCommands> m_editCommands;
    bool m_launchCheckStarted = false;
    bool m_clearingSettingsRequest = false;
};
