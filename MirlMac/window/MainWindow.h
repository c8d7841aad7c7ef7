#pragma once
#include <QMainWindow>
#include <QPointer>
#include <optional>

#include "session/AppViewModel.h"
#include "stage/BackgroundSettings.h"

class ContentView;
class MainContent;
class OnboardingSheet;
class QMessageBox;

// The app's main window: "Pellumbra Mac", at least 1100 × 700, opening at
// 1280 × 800 in the middle of the screen. It shows the view model's content
// and serves the view model's window needs: the file panels of the session
// commands and of the wallpaper pickers, the error alert, redraws on request, a redraw when the window is
// exposed again, and closing a split pane whose session went away.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // What the constructor builds: the whole window; or first what its first
    // frame shows, leaving the rest (the Imagine screen, unless the window
    // opens on it) to `completeBuild`; or only the window with its launch
    // frame (see LaunchFrame), leaving all its content to `completeBuild`.
    enum class Build { whole, firstFrameFirst, launchFrameFirst };

    explicit MainWindow(AppViewModel &model, QWidget *parent = nullptr, Build build = Build::whole);
    ~MainWindow() override;

    static constexpr QSize minimumWindowSize() { return {1100, 700}; }
    static constexpr QSize defaultWindowSize() { return {1280, 800}; }

    AppViewModel &model() const { return m_model; }
    MainContent *content() const { return m_content; }
    // What fills the content's slots; its seams take the chat, Imagine and stage views.
    ContentView *contentView() const { return m_contentView; }
    // Builds what the constructor left out, at once; nothing when all is built.
    // Null `content` and `contentView` until the content is built.
    // Switching to Imagine builds it too.
    void completeBuild();

    // The error alert while it is shown, else null.
    QMessageBox *errorAlert() const;
    // The first-run sheet while it is shown, else null.
    OnboardingSheet *onboardingSheet() const;

    // The panels the view model asks through. Each runs a modal file dialog
    // (object name "savePanel" or "folderPanel") over `parent`.
    static std::optional<QString> runSavePanel(QWidget *parent, const AppViewModel::SavePanelRequest &request);
    static std::optional<QString> runFolderPanel(QWidget *parent, const AppViewModel::FolderPanelRequest &request);
    // A question (object name "confirmPanel") whose default answer is Cancel.
    static bool runConfirmPanel(QWidget *parent, const AppViewModel::ConfirmRequest &request);
    // A notice (object name "noticePanel") over `parent` with an OK button;
    // it does not hold the caller up, and goes away when answered.
    static QMessageBox *showNoticePanel(QWidget *parent, const AppViewModel::NoticeRequest &request);
    // The wallpaper pickers' panel: a modal open dialog (object name "openPanel")
    // for one existing file, filtered as the request asks, starting in its folder.
    static std::optional<QString> runOpenPanel(QWidget *parent, const BackgroundSettings::OpenPanelRequest &request);

    // Lays out and repaints every visible top-level window.
    static void refreshVisibleWindows();

    static constexpr const char *kErrorTitle = "Something went wrong";

    // The user defaults key of the window's size and position.
    static constexpr const char *kGeometryKey = "mainWindow.geometry";
    // Keeps the window's size and position for the next launch.
    void keepGeometry() const;
    // `frame` moved and shrunk, as little as it takes, to lie within `area`.
    static QRect clampedToArea(const QRect &frame, const QRect &area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Tab and Shift+Tab move through the window as it reads (see tabAreas).
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void followErrorMessage();
    void followSessionCount();
    void followOnboarding();
    void followKeys();
    void followStageMode();
    void buildContent(Build build);
    void buildImagine();
    // The window's areas in the order Tab visits them: the title band, the
    // sidebar, the project file tree, each pane leading to trailing (its
    // header, its file tree, its chat), the Imagine screen, the tool log.
    QList<QWidget *> tabAreas() const;
    // The size and position kept at the last quit, within the screen's
    // available area; false when none was kept.
    bool restoreKeptGeometry();

    AppViewModel &m_model;
    MainContent *m_content = nullptr;
    ContentView *m_contentView = nullptr;
    QPointer<QMessageBox> m_errorAlert;
    QPointer<OnboardingSheet> m_onboarding;
    qsizetype m_sessionCount = 0;
    bool m_exposed = false;
    bool m_everExposed = false;
    bool m_imagineBuilt = false;
};
