#include "MirlMacApp.h"

#include "settings/views/AboutPanel.h"
#include "FirstPaint.h"
#include "AppDelegate.h"
#include "release/AppUpdateChecker.h"
#include "SettingsWindow.h"
#include "UpdateVerdictBox.h"
#include "EditCommands.h"
#include "agent/GitClosure.h"
#include "agent/ShellRunner.h"
#include "platform/WakeWatcher.h"
#include "session/AppViewModel.h"
#include "settings/views/SettingsView.h"
#include "speech/ReadAloud.h"
#include "speech/views/SpeechBackends.h"
#include "session/StageSurfacesAdapter.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/StagePrelude.h"
#include "store/ConversationStore.h"
#include "theme/AppIconTile.h"
#include "window/MainWindow.h"
#include "kit/AppStyle.h"
#include "kit/LiveResizeLayer.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <qcoro/qcorotask.h>
#include <memory>
#include <utility>

MirlMacApp::MirlMacApp(QObject *parent) : MirlMacApp(Setup(), parent) {}

MirlMacApp::MirlMacApp(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_delegate(new AppDelegate(this))
{
    if (!m_setup.launchFrameFirst)
        AppStyle::install();
}

MirlMacApp::~MirlMacApp()
{
    // The windows go before the view model they show; the main window's
    // teardown is not watched.
    qApp->removeEventFilter(this);
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    delete m_settingsWindow;
    delete m_mainWindow;
    if (m_setup.model)
        m_setup.model->setStageSurfaces(nullptr);
    m_ownModel.reset();
    // Whatever shell is still running ends with the app.
    ShellRunner::endAll();
    GitClosure::leaveNoCopiesFolder();
}

namespace {
// A window that has not painted by then still gets its library and its
// launch update check.
constexpr int kLibraryStartFallbackMs = 1000;
// How long after the first frame the window's held-back move and resize
// events are delivered: once the rest of the window is built and shown.
constexpr int kPendingGeometryMs = 300;
// How long the window waits at most for the still launch decodes, before it
// shows without it.
constexpr int kLaunchStillWaitMs = 1500;
} // namespace

AppViewModel &MirlMacApp::appModel()
{
    if (m_setup.model)
        return *m_setup.model;
    if (!m_ownModel) {
        // The window paints first; the sessions' file is read on a worker
        // and the sidebar and transcript fill in when it is in.
        AppViewModel::Environment environment;
        environment.library.inBackground = true;
        environment.library.awaitStart = true;
        m_ownModel = std::make_unique<AppViewModel>(environment);
    }
    return *m_ownModel;
}

MainWindow *MirlMacApp::mainWindow() const
{
    return m_mainWindow;
}

SettingsWindow *MirlMacApp::settingsWindow() const
{
    return m_settingsWindow;
}

void MirlMacApp::start()
{
    if (m_mainWindow)
        return;
    // The stage's backdrop and its blurs are made on the thread pool while
    // the window is built.
    StagePrelude::begin(appModel().background(), MainWindow::defaultWindowSize());
    m_stageSurfaces.setWallpaper(StageSurfacesAdapter::wallpaperOf(appModel().background()));
    SpeechBackends::install();
    // Sending a message in a session, or stopping its run, silences its reply.
    connect(&appModel(), &AppViewModel::stopReadAloudRequested, this,
            [](const std::optional<QUuid> &sessionID) { ReadAloud::shared().stop(sessionID); });
    appModel().setStageSurfaces(&m_stageSurfaces);
    // The window builds first what its first frame shows; the rest follows
    // once that frame is out.
    const bool launchFrameFirst = m_setup.launchFrameFirst;
    m_mainWindow = new MainWindow(appModel(), nullptr,
                                  launchFrameFirst ? MainWindow::Build::launchFrameFirst : MainWindow::Build::firstFrameFirst);
    m_mainWindow->installEventFilter(this);
    // Keys of every window pass here too, from the launch frame on: the quit
    // key is heard wherever no shortcut took it (see eventFilter).
    qApp->installEventFilter(this);
    // Every window shows the app's icon, the picture the desktop's menu shows,
    // in window lists that do not read the menu entry. Its pictures are drawn
    // once the first frame is out, so the launch does not wait for them.
    FirstPaint::watch(m_mainWindow, [] { QApplication::setWindowIcon(AppIconTile::icon()); });
    if (launchFrameFirst) {
        // The launch frame is out before the style, the fonts and the
        // stage's still are ready; the menus and the content wait for them,
        // so the stage never shows without its still.
        m_mainWindow->show();
        FirstPaint::watch(m_mainWindow, [this] { buildContent(); });
    } else {
        prepareContent();
        m_mainWindow->show();
        FirstPaint::watch(m_mainWindow, [window = m_mainWindow] {
            if (window)
                QMetaObject::invokeMethod(window, &MainWindow::completeBuild, Qt::QueuedConnection);
        });
    }
    // Once the built window has settled, the hidden screens get the move and
    // resize events they hold back, so that no drag's step lays them out
    // when it first makes a picture of a row.
    FirstPaint::watch(m_mainWindow, [window = QPointer<QWidget>(m_mainWindow)] {
        if (window)
            QTimer::singleShot(kPendingGeometryMs, window, [window] { LiveResizeLayer::deliverPendingGeometry(window); });
    });
    // The library is read once the first frame is out (or after a while, for
    // a window that does not paint), so its decoding threads leave the cores
    // to that frame.
    ConversationStore *library = appModel().conversations();
    FirstPaint::watch(m_mainWindow, [library = QPointer<ConversationStore>(library)] {
        if (library)
            library->startLoading();
    });
    QTimer::singleShot(kLibraryStartFallbackMs, library, &ConversationStore::startLoading);
    if (m_setup.installGuard)
        QMetaObject::invokeMethod(m_delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
}

void MirlMacApp::prepareContent()
{
    watchForStaleDisplay();
    m_menus = AppMenus::build(m_mainWindow->menuBar());
    connectCommands();
    waitForLaunchStill();
}

void MirlMacApp::buildContent()
{
    if (!m_mainWindow)
        return;
    if (m_setup.beforeContent)
        m_setup.beforeContent();
    AppStyle::install();
    prepareContent();
    if (m_mainWindow)
        m_mainWindow->completeBuild();
}

void MirlMacApp::waitForLaunchStill()
{
    // The first frame shows the stage as it stays: while launch still decodes
    // the still the stage will show, the window waits for it rather than
    // paint a plain look it would then swap for the picture and its glass.
    BackgroundSettings &background = appModel().background();
    if (!background.isAwaitingLaunchStill())
        return;
    // Meanwhile, what showing would do before the first paint: the style's
    // polish and the layout of every part.
    m_mainWindow->ensurePolished();
    if (QLayout *layout = m_mainWindow->layout())
        layout->activate();
    QEventLoop loop;
    connect(&background, &BackgroundSettings::launchStillSettled, &loop, &QEventLoop::quit);
    QTimer::singleShot(kLaunchStillWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

bool MirlMacApp::eventFilter(QObject *watched, QEvent *event)
{
    // The type is asked first: while the window is being destroyed its
    // children's removal passes through here, and comparing it then as a
    // main window would take what is left of it for one.
    if (event->type() == QEvent::Show && watched == m_mainWindow)
        contentAppeared();
    // The quit key reaches a widget only when no shortcut took it: a modal
    // notice, alert or dialog holds the keys (and keeps the menus' shortcuts
    // from firing), or the window is not active yet, or its menus are not
    // built yet (the launch frame). It quits all the same; the quit closes
    // what is open. (The menus live in the main window's menu bar, and go
    // with it.)
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        QAction *quit = m_mainWindow ? m_menus.quit : nullptr;
        const bool quitKey = quit ? quit->shortcuts().contains(QKeySequence(key->keyCombination()))
                                  : key->matches(QKeySequence::Quit);
        if (quitKey && !key->isAutoRepeat()) {
            if (quit)
                quit->trigger();
            else
                QCoreApplication::quit();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MirlMacApp::contentAppeared()
{
    // Every appearance hands over the same store again; the delegate never owns it.
    m_delegate->conversations = appModel().conversations();
    m_delegate->model = &appModel();
    if (m_launchCheckStarted)
        return;
    m_launchCheckStarted = true;
    // The launch check (and the preferences it saves) waits for the first frame.
    auto check = [this, done = std::make_shared<bool>(false)] {
        if (std::exchange(*done, true))
            return;
        AppUpdateChecker::shared().checkOnLaunchIfNeeded();
    };
    FirstPaint::watch(m_mainWindow, check);
    QTimer::singleShot(kLibraryStartFallbackMs, this, check);
}

void MirlMacApp::watchForStaleDisplay()
{
    // After a wake or when the app comes forward again, what the windows show
    // may be stale; the view model decides whether a redraw is due.
    QPointer<AppViewModel> vm(&appModel());
    WakeWatcher *wake = m_setup.wake;
    if (!wake)
        wake = new WakeWatcher(this);
    connect(wake, &WakeWatcher::woke, this, [vm] {
        if (vm)
            vm->refreshDisplayAfterResume();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [vm](Qt::ApplicationState state) {
        if (vm && state == Qt::ApplicationActive)
            vm->refreshDisplayAfterResume();
    });
}

void MirlMacApp::connectCommands()
{
    AppViewModel &model = appModel();
    QPointer<AppViewModel> vm(&model);
    const auto on = [this](QAction *action, auto handler) {
        if (action)
            connect(action, &QAction::triggered, this, handler);
    };

    on(m_menus.about, [this] { AboutPanel::show(m_mainWindow); });
    on(m_menus.checkForUpdates, [this] { checkForUpdates(); });
    on(m_menus.settings, [vm] { vm->setShowSettings(true); });
    on(m_menus.quit, [] { QCoreApplication::quit(); });

    on(m_menus.newBuildSession, [vm] { vm->newChat(); });
    on(m_menus.openProjectFolder, [vm] { vm->pickWorkspace(vm->focusedSessionID()); });
    on(m_menus.exportSession, [vm] { vm->exportSelectedSession(); });
    on(m_menus.compactSession, [vm] { vm->compactSelectedSession(std::nullopt); });
    on(m_menus.commandPalette, [vm] { vm->setShowCommandPalette(true); });
    on(m_menus.toggleSidebar, [vm] { vm->setShowSidebar(!vm->showSidebar()); });
    on(m_menus.toggleFiles, [vm] { vm->setShowProjectPanel(!vm->showProjectPanel()); });
    on(m_menus.toggleTools, [vm] { vm->setShowToolLog(!vm->showToolLog()); });
    on(m_menus.stop, [vm] { vm->stop(vm->focusedSessionID(), std::nullopt); });
    // The Edit menu acts on the focused text field, in whichever window.
    delete m_editCommands;
    m_editCommands = new EditCommands(m_menus, this);

    connect(&model, &AppViewModel::changed, this, [this] {
        refreshCommands();
        followSettingsRequest();
    });
    refreshCommands();
}

void MirlMacApp::refreshCommands()
{
    const AppViewModel &model = appModel();
    const std::optional<QUuid> focused = model.focusedSessionID();
    m_menus.stop->setEnabled(focused && model.runningSessionIDs().contains(*focused));
}

void MirlMacApp::followSettingsRequest()
{
    // A request to show settings opens (or brings forward) the one settings
    // window and is cleared on the next turn of the event loop.
    if (!appModel().showSettings() || m_clearingSettingsRequest)
        return;
    openSettings();
    m_clearingSettingsRequest = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_clearingSettingsRequest = false;
            appModel().setShowSettings(false);
        },
        Qt::QueuedConnection);
}

SettingsWindow *MirlMacApp::openSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsWindow();
        m_settingsWindow->setContent(new SettingsView(appModel(), m_settingsWindow));
        // First shown in the middle of the screen the main window is on.
        const QScreen *screen = m_mainWindow ? m_mainWindow->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame(QPoint(), m_settingsWindow->size());
            frame.moveCenter(screen->availableGeometry().center());
            m_settingsWindow->move(frame.topLeft());
        }
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    return m_settingsWindow;
}

void MirlMacApp::checkForUpdates()
{
    // No installer runs here: the check, then its verdict in a window of the
    // app. The download page opens only from that window's button.
    QCoro::connect(AppUpdateChecker::shared().check(true), this, [this] {
        AppUpdateChecker &updates = AppUpdateChecker::shared();
        const std::optional<AppUpdateChecker::Verdict> verdict = updates.verdict();
        if (!verdict)
            return;
        QPointer<AppViewModel> vm(&appModel());
        UpdateVerdictBox::show(m_mainWindow, *verdict, [vm, &updates] {
            if (!updates.openDownloadPage() && vm)
                vm->setErrorMessage(updates.pageNotOpenedText());
        });
    });
}
