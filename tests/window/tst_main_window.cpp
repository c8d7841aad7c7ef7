#include "SessionFixture.h"
#include "app/MirlMacApp.h"
#include "platform/AppPaths.h"
#include "chat/views/ChatPaneView.h"
#include "composer/views/ComposerBar.h"
#include "composer/views/ComposerInputCard.h"
#include "composer/views/TrayChip.h"
#include "kit/PromptField.h"
#include "support/Shots.h"
#include "app/SettingsWindow.h"
#include "platform/UserDefaults.h"
#include "platform/WakeWatcher.h"
#include "kit/ActionButton.h"
#include "kit/IconButton.h"
#include "settings/views/SettingsView.h"
#include "stage/views/WallpaperExpandedPanel.h"
#include "support/VideoClip.h"
#include "store/ConversationStore.h"
#include "store/DraftStore.h"
#include "window/MainContent.h"
#include "window/MainWindow.h"
#include "window/SessionSplitStage.h"
#include "window/ContentView.h"
#include "window/TitlebarControls.h"
#include "kit/PromptField.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// A message field narrower than this takes no more than a word a line.
constexpr int kUsableFieldWidth = 120;

struct Shell
{
    explicit Shell(SessionFixture &fixture, WakeWatcher *wake = nullptr)
        : app(MirlMacApp::Setup{fixture.model.get(), false, wake})
    {
        app.start();
    }
    MainWindow &window() const { return *app.mainWindow(); }
    MainContent &content() const { return *app.mainWindow()->content(); }
    QAction *action(const QString &name) const { return app.mainWindow()->findChild<QAction *>(name); }

    MirlMacApp app;
};

// A widget that counts how often it was painted.
class PaintProbe : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

// Answers the next file panel named `name` once it runs modally.
void answerPanel(const QString &name, std::function<void(QFileDialog *)> answer)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name, answer] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != name)
            return;
        poll->deleteLater();
        poll->stop();
        answer(dialog);
    });
    poll->start();
}

// A private message bus of our own, for the length of a test.
struct PrivateBus
{
    PrivateBus()
    {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address")});
        if (daemon.waitForStarted(mirl::test::patient(5000)) && daemon.waitForReadyRead(mirl::test::patient(5000)))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString &name : std::as_const(names))
            QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(mirl::test::patient(3000));
    }
    QDBusConnection connect(const QString &name)
    {
        names.append(name);
        return QDBusConnection::connectToBus(address, name);
    }

    QProcess daemon;
    QString address;
    QStringList names;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void slotsFollowTheFlags_data();
    void slotsFollowTheFlags();
    void slotsHoldTheirViewsAndTheOverlayStaysOutOfTheWay();
    void errorMessageShowsAsAnAlert();
    void exportAndOpenFolderRunThroughThePanels();
    void wallpaperPickersRunThroughTheOpenPanel();
    void redrawRequestsRepaintTheWindows();
    void deletingASessionClosesItsSplitPane();
    void splitComposersShowEveryChipAndTheTray_data();
    void splitComposersShowEveryChipAndTheTray();
    void panelsMeetTheStageWithARule();
    void draftsSurviveReplacedPanes();
    void backFromImagineTheComposerTakesTheKeys_data();
    void backFromImagineTheComposerTakesTheKeys();
    void keysTypedWhileTheLibraryLoadsStay_data();
    void keysTypedWhileTheLibraryLoadsStay();
    void thePaletteHandsTheKeyboardBack_data();
    void thePaletteHandsTheKeyboardBack();
    void tabFollowsTheScreen_data();
    void tabFollowsTheScreen();
    void draftsAndGeometryOutliveAQuit();
    void clampedToArea_data();
    void clampedToArea();
    void folderPanelAnswersTheTypedFolder();
    void wakeOverTheBusRefreshesTheDisplay();
};

void TestMainWindow::slotsFollowTheFlags_data()
{
    QTest::addColumn<bool>("sidebar");
    QTest::addColumn<bool>("files");
    QTest::addColumn<bool>("tools");
    QTest::addColumn<bool>("imagine");
    // The x and width of the stage slot in a 1280 px wide window.
    QTest::addColumn<int>("stageX");
    QTest::addColumn<int>("stageWidth");

    QTest::newRow("sidebar only") << true << false << false << false << 260 << 1020;
    QTest::newRow("everything") << true << true << true << false << 500 << 500;
    QTest::newRow("nothing beside the stage") << false << false << false << false << 0 << 1280;
    QTest::newRow("imagine hides the tool log") << true << true << true << true << 500 << 780;
    QTest::newRow("tools without sidebar") << false << false << true << false << 0 << 1000;
}

void TestMainWindow::slotsFollowTheFlags()
{
    QFETCH(bool, sidebar);
    QFETCH(bool, files);
    QFETCH(bool, tools);
    QFETCH(bool, imagine);
    QFETCH(int, stageX);
    QFETCH(int, stageWidth);

    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    model.setShowSidebar(sidebar);
    model.setShowProjectPanel(files);
    model.setShowToolLog(tools);
    if (imagine)
        model.enterImagine();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    MainContent &content = shell.content();
    QCOMPARE(content.width(), 1280);
    QTRY_COMPARE(content.stageSlot()->geometry().x(), stageX);

    QCOMPARE(content.stageSlot()->width(), stageWidth);
    QCOMPARE(content.stageSlot()->height(), content.height());
    QCOMPARE(content.sidebarSlot()->isVisible(), sidebar);
    QCOMPARE(content.fileTreeSlot()->isVisible(), files);
    QCOMPARE(content.toolLogSlot()->isVisible(), tools && !imagine);
    if (sidebar)
        QCOMPARE(content.sidebarSlot()->geometry(), QRect(0, 0, MainContent::kSidebarWidth, content.height()));
    if (tools && !imagine)
        QCOMPARE(content.toolLogSlot()->geometry().right(), content.width() - 1);

    // The menu toggles flip the slot with the flag (a hiding sidebar first
    // slides out).
    shell.action(QStringLiteral("toggleSidebar"))->trigger();
    QTRY_COMPARE(content.sidebarSlot()->isVisible(), !sidebar);
}

void TestMainWindow::slotsHoldTheirViewsAndTheOverlayStaysOutOfTheWay()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    model.setShowOnboarding(false); // a first launch would show its sheet over the slots
    MainContent &content = shell.content();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    // The window's stage holds the chat pane of the selected session, with its composer.
    QVERIFY(content.stage());
    auto *pane = content.stage()->findChild<ChatPaneView *>();
    QVERIFY(pane);
    QVERIFY(pane->composerBar());
    content.setStage(nullptr);

    // Empty slots paint nothing: the stage behind them shows.
    QVERIFY(content.sidebar()); // the window fills the sidebar's slot itself
    content.setSidebar(nullptr);
    QVERIFY(content.stageBackground());
    QCOMPARE(content.stageBackground()->geometry(), content.rect());
    const QImage empty = content.grab().toImage();
    const QImage stage = content.stageBackground()->grab().toImage();
    for (const QPoint &at : {QPoint(100, 300), QPoint(400, 300), QPoint(900, 300)})
        QCOMPARE(empty.pixelColor(at).rgb(), stage.pixelColor(at).rgb());
    model.setShowProjectPanel(true);

    auto *tree = new QWidget;
    content.setFileTree(tree);
    QCOMPARE(content.fileTree(), tree);
    QTRY_COMPARE(tree->geometry(), QRect(QPoint(), content.fileTreeSlot()->size()));
    QCOMPARE(tree->mapTo(&content, QPoint()), QPoint(MainContent::kSidebarWidth, 0));

    // A new view replaces the old one, which goes away; null empties the slot.
    QPointer<QWidget> old = tree;
    content.setFileTree(new QWidget);
    QVERIFY(!old);
    content.setFileTree(nullptr);
    QVERIFY(!content.fileTree());

    // The overlay is shown only while one of its sheets is, and covers the content.
    QWidget *overlay = content.overlay();
    QVERIFY(!overlay->isVisible());
    auto *sheet = new QWidget(overlay);
    sheet->setGeometry(400, 200, 300, 200);
    sheet->show();
    QTRY_VERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), content.rect());
    QCOMPARE(content.childAt(500, 300), sheet);
    sheet->hide();
    QTRY_VERIFY(!overlay->isVisible());
    QVERIFY(content.stageSlot()->isAncestorOf(content.childAt(500, 300)));
}

void TestMainWindow::errorMessageShowsAsAnAlert()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    QVERIFY(!shell.window().errorAlert());

    const QString markup = QStringLiteral("<b>Quota</b> reached & <a href=\"x\">more</a>");
    model.setErrorMessage(markup);
    QMessageBox *alert = shell.window().errorAlert();
    QVERIFY(alert);
    QTRY_VERIFY(alert->isVisible());
    QCOMPARE(alert->text(), QStringLiteral("Something went wrong"));
    QCOMPARE(alert->informativeText(), markup);
    // Shown as the very text, never as markup.
    const auto *label = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));

    // A new text while it is shown updates the one alert.
    model.setErrorMessage(QStringLiteral("Second"));
    QCOMPARE(shell.window().errorAlert(), alert);
    QCOMPARE(alert->informativeText(), QStringLiteral("Second"));

    // OK clears the error.
    QPointer<QMessageBox> gone = alert;
    alert->buttons().first()->click();
    QCOMPARE(model.errorMessage(), std::nullopt);
    QTRY_VERIFY(!gone);

    // An empty text still shows an alert; the error cleared elsewhere closes it.
    model.setErrorMessage(QString());
    QVERIFY(shell.window().errorAlert());
    gone = shell.window().errorAlert();
    QCOMPARE(gone->informativeText(), QString());
    model.setErrorMessage(std::nullopt);
    QTRY_VERIFY(!gone);
    QCOMPARE(model.errorMessage(), std::nullopt);
}

void TestMainWindow::exportAndOpenFolderRunThroughThePanels()
{
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Plans: v2?"));
    session.messages.append(ChatMessage{});
    session.messages.edit().last().role = MessageRole::user;
    session.messages.edit().last().content = QStringLiteral("Hello there");
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);

    // Export Session…: the save panel suggests a name; the chosen file gets the Markdown.
    const QString target = fixture.home.path() + QStringLiteral("/exported");
    QString suggested;
    answerPanel(QStringLiteral("savePanel"), [&](QFileDialog *panel) {
        QCOMPARE(panel->acceptMode(), QFileDialog::AcceptSave);
        suggested = panel->selectedFiles().value(0);
        panel->selectFile(target);
        static_cast<QDialog *>(panel)->accept(); // as the panel's own button does
    });
    shell.action(QStringLiteral("exportSession"))->trigger();
    QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("Plans- v2-.md"));
    QFile written(target + QStringLiteral(".md")); // the panel adds the Markdown suffix
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    QVERIFY(text.startsWith(QStringLiteral("# Plans: v2?\n")));
    QVERIFY(text.contains(QStringLiteral("## You\n\nHello there")));

    // Cancelled: nothing is written.
    answerPanel(QStringLiteral("savePanel"), [](QFileDialog *panel) { panel->reject(); });
    QFile::remove(written.fileName());
    shell.action(QStringLiteral("exportSession"))->trigger();
    QVERIFY(!QFile::exists(written.fileName()));

    // Open Project Folder…: the chosen folder becomes the session's project.
    const QString project = fixture.folder(QStringLiteral("project"));
    answerPanel(QStringLiteral("folderPanel"), [&](QFileDialog *panel) {
        QCOMPARE(panel->fileMode(), QFileDialog::Directory);
        // A folder panel answers with the folder it shows; naming the folder in
        // its line edit races the panel's own directory loading.
        panel->setDirectory(project);
        static_cast<QDialog *>(panel)->accept(); // as the panel's own button does
    });
    shell.action(QStringLiteral("openProjectFolder"))->trigger();
    QCOMPARE(model.sessionProjectURL(session.id), std::optional<QUrl>(QUrl::fromLocalFile(project)));

    // Once the window is gone, the view model asks no panel of it.
    delete shell.app.mainWindow();
    model.exportSelectedSession();
}

// The tray's wallpaper dock and the settings' Stage tab pick files through the
// window's open panel: a still becomes the wallpaper, a video is seated, and a
// cancelled panel changes nothing.
void TestMainWindow::wallpaperPickersRunThroughTheOpenPanel()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    BackgroundSettings &bg = model.background();
    Shell shell(fixture);
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));

    const QString picked = fixture.folder(QStringLiteral("pictures")) + QStringLiteral("/harbour.png");
    QImage still(40, 30, QImage::Format_RGB32);
    still.fill(QColor(30, 160, 90));
    QVERIFY(still.save(picked));

    // The tray's gallery button opens the dock; its Photo cell asks for a still.
    auto *gallery = [&]() -> QAbstractButton * {
        for (auto *button : shell.window().findChildren<QAbstractButton *>())
            if (button->accessibleName() == QLatin1String("Gallery and wallpaper") && button->isVisible())
                return button;
        return nullptr;
    }();
    QVERIFY(gallery);
    gallery->click();
    WallpaperExpandedPanel *dock = nullptr;
    QTRY_VERIFY((dock = shell.window().findChild<WallpaperExpandedPanel *>()) && dock->isVisible());
    QString startFolder;
    QStringList filters;
    answerPanel(QStringLiteral("openPanel"), [&](QFileDialog *panel) {
        QCOMPARE(panel->fileMode(), QFileDialog::ExistingFile);
        startFolder = panel->directory().absolutePath();
        filters = panel->nameFilters();
        panel->selectFile(picked);
        static_cast<QDialog *>(panel)->accept();
    });
    dock->button(QStringLiteral("Photo"))->click();
    QCOMPARE(startFolder, QDir(AppPaths::studioDataDir() + QStringLiteral("/Imagine")).exists()
                              ? QDir(AppPaths::studioDataDir() + QStringLiteral("/Imagine")).absolutePath()
                              : QDir(AppPaths::homeDir()).absolutePath());
    QVERIFY(filters.value(0).contains(QStringLiteral("*.png")));
    QTRY_COMPARE(bg.statusMessage(), std::optional<QString>(QStringLiteral("Using harbour.png")));
    QVERIFY(bg.isEnabled());
    QVERIFY(!bg.useVideo());
    const QImage current(AppPaths::dataDir() + QStringLiteral("/wallpaper-current.jpg"));
    QVERIFY(!current.isNull());
    QVERIFY(VideoClip::near(current.pixelColor(current.rect().center()), QColor(30, 160, 90)));

    // Settings → Stage → "Choose video…": the picked clip is copied in and seated.
    const QString clip = VideoClip::writeTwoColour(fixture.folder(QStringLiteral("clips")) + QStringLiteral("/loop.y4m"));
    QVERIFY(!clip.isEmpty());
    shell.app.openSettings();
    QVERIFY(QTest::qWaitForWindowExposed(shell.app.settingsWindow()));
    auto *view = shell.app.settingsWindow()->findChild<SettingsView *>();
    QVERIFY(view);
    QCoreApplication::processEvents();
    view->setTab(SettingsTab::stage);
    ActionButton *chooseVideo = nullptr;
    QTRY_VERIFY([&] {
        for (auto *button : shell.app.settingsWindow()->findChildren<ActionButton *>())
            if (button->title() == QStringLiteral("Choose video…"))
                chooseVideo = button;
        return chooseVideo;
    }());
    answerPanel(QStringLiteral("openPanel"), [&](QFileDialog *panel) {
        filters = panel->nameFilters();
        panel->selectFile(clip);
        static_cast<QDialog *>(panel)->accept();
    });
    chooseVideo->click();
    QVERIFY(filters.value(0).contains(QStringLiteral("*.mp4")));
    QCOMPARE(bg.statusMessage(), std::optional<QString>(QStringLiteral("Video set.")));
    QVERIFY(bg.isVideoWallpaperActive());
    QVERIFY(bg.videoFilePath()->endsWith(QStringLiteral(".y4m")));
    QVERIFY(QFileInfo(*bg.videoFilePath()).isFile());

    // Cancel changes nothing.
    const std::optional<QString> seated = bg.videoFilePath();
    answerPanel(QStringLiteral("openPanel"), [](QFileDialog *panel) { panel->reject(); });
    chooseVideo->click();
    QCOMPARE(bg.videoFilePath(), seated);
    QCOMPARE(bg.statusMessage(), std::optional<QString>(QStringLiteral("Video set.")));
}

void TestMainWindow::redrawRequestsRepaintTheWindows()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    auto *probe = new PaintProbe;
    shell.content().setStage(probe);
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    QTRY_VERIFY(probe->paints > 0);
    int requests = 0;
    connect(&model, &AppViewModel::displayRefreshRequested, this, [&] { ++requests; });

    fixture.clock.advance(3000); // past the quiet start of the process
    const int before = probe->paints;
    model.refreshDisplayAfterResume();
    QCOMPARE(requests, 1);
    QTRY_VERIFY(probe->paints > before);

    // Shown again after being hidden: the window asks for a refresh.
    fixture.clock.advance(2000);
    shell.window().hide();
    QCoreApplication::processEvents();
    shell.window().show();
    QTRY_COMPARE(requests, 2);
}

void TestMainWindow::deletingASessionClosesItsSplitPane()
{
    SessionFixture fixture;
    const Conversation left = SessionFixture::session(QStringLiteral("Left"));
    const Conversation right = SessionFixture::session(QStringLiteral("Right"));
    fixture.writeSessions({left, right}, left.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    model.openSessionInSplit(right.id);
    QVERIFY(model.isSessionSplit());

    // A rename keeps the count and the split.
    model.conversations()->rename(right.id, QStringLiteral("Renamed"));
    QVERIFY(model.isSessionSplit());
    model.conversations()->deleteConversation(right.id);
    QVERIFY(!model.isSessionSplit());
    QCOMPARE(model.splitRightID(), std::nullopt);
}

void TestMainWindow::splitComposersShowEveryChipAndTheTray_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("everyPanel");
    QTest::newRow("default window, sidebar and trees") << MainWindow::defaultWindowSize() << false;
    QTest::newRow("smallest window, every panel open") << MainWindow::minimumWindowSize() << true;
}

// With the sidebar and the file trees open, each pane of a split shows its
// composer whole: every chip of the dock and the stage-control tray lie
// inside the bar at their full size, the bar inside the pane, the message
// field keeps a usable width and "Dictate" lies inside the window. In the
// smallest window with every panel open, panels give way for that: the
// window's file tree first, then the tool log, then the other pane's tree.
void TestMainWindow::splitComposersShowEveryChipAndTheTray()
{
    QFETCH(QSize, size);
    QFETCH(bool, everyPanel);
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("a-rather-long-project-folder-name"));
    const Conversation left = SessionFixture::session(QStringLiteral("Left"), project);
    const Conversation right = SessionFixture::session(QStringLiteral("Right"), project);
    fixture.writeSessions({left, right}, left.id);
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    Shell shell(fixture);
    model.setShowSidebar(true);
    model.setShowProjectPanel(true);
    model.setShowToolLog(everyPanel);
    shell.window().resize(size);
    model.openSessionInSplit(right.id);
    if (everyPanel)
        model.toggleFiles(right.id);
    model.focusSplitPane(left.id);
    model.toggleFiles(left.id); // the left pane's own file tree narrows its chat
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    QTRY_COMPARE(shell.window().size(), size);
    QVERIFY(model.paneFilesOpen().contains(left.id)); // the last press stands
    if (everyPanel) {
        QVERIFY(!model.showProjectPanel());
        QVERIFY(!model.showToolLog());
        QVERIFY(!model.paneFilesOpen().contains(right.id));
        QVERIFY(model.showSidebar());
    }

    const auto whole = [&](QString *why) {
        const QList<ComposerBar *> bars = shell.window().findChildren<ComposerBar *>();
        int shown = 0;
        for (ComposerBar *bar : bars) {
            if (!bar->isVisible())
                continue;
            ++shown;
            auto *pane = qobject_cast<ChatPaneView *>(bar->parentWidget()->parentWidget());
            const QRect paneRect = pane ? QRect(pane->mapTo(&shell.window(), QPoint()), pane->size()) : QRect();
            const QRect barRect(bar->mapTo(&shell.window(), QPoint()), bar->size());
            if (!paneRect.contains(barRect)) {
                *why = QStringLiteral("bar %1 outside its pane").arg(barRect.width());
                return false;
            }
            if (pane->width() < SplitPaneHost::kChatMinWidth) {
                *why = QStringLiteral("chat column %1 wide").arg(pane->width());
                return false;
            }
            auto *card = qobject_cast<ComposerInputCard *>(bar->inputCard());
            if (!card || card->field()->width() < kUsableFieldWidth) {
                *why = QStringLiteral("message field %1 wide").arg(card ? card->field()->width() : 0);
                return false;
            }
            for (QAbstractButton *button : bar->findChildren<QAbstractButton *>()) {
                const QRect at(button->mapTo(&shell.window(), QPoint()), button->size());
                if (button->accessibleName() == QLatin1String("Dictate")
                    && (!button->isVisible() || !shell.window().rect().contains(at))) {
                    *why = QStringLiteral("Dictate at %1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height());
                    return false;
                }
            }
            QList<QWidget *> parts{bar->projectChip(), bar->permissionChip(), bar->modelChip(), bar->contextChip()};
            for (QWidget *child : bar->dock()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (child->accessibleName() == QLatin1String("Stage controls"))
                    parts.append(child);
            if (parts.size() != 5) {
                *why = QStringLiteral("no stage-control tray");
                return false;
            }
            for (auto *button : parts.constLast()->findChildren<QAbstractButton *>())
                if (button->isVisible())
                    parts.append(button);
            for (QWidget *part : parts) {
                const QRect at(part->mapTo(bar, QPoint()), part->size());
                // A chip wider than the bar keeps its width and starts at the
                // bar's leading edge; the tray wraps its buttons; nothing is
                // cut off below.
                const bool fits = at.top() >= 0 && at.bottom() <= bar->height() - 1 && at.left() >= 0
                                  && (at.right() <= bar->width() - 1 || at.left() == ComposerBar::kDockPaddingX);
                if (!part->isVisible() || !fits) {
                    *why = QStringLiteral("%1 at %2,%3 %4x%5 in a bar %6x%7")
                               .arg(part->accessibleName())
                               .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                               .arg(bar->width()).arg(bar->height());
                    return false;
                }
            }
        }
        if (shown != 2)
            *why = QStringLiteral("%1 composers shown").arg(shown);
        return shown == 2;
    };
    QString why;
    QTRY_VERIFY2(whole(&why), qPrintable(why));
    saveShot(&shell.window(), QStringLiteral("split-composers-%1").arg(size.width()));
}

// The sidebar ends in a faint 1-pt rule against the build stage (none beside
// Imagine); the tool log starts with one in the border colour.
void TestMainWindow::panelsMeetTheStageWithARule()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    Shell shell(fixture);
    model.setShowSidebar(true);
    model.setShowToolLog(true);
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    MainContent &content = shell.content();
    QTRY_VERIFY(content.sidebar() && content.toolLog() && content.toolLog()->isVisible());
    const int y = content.height() - 40; // below the headers, clear of rows
    // The rule column against its neighbour inside the same panel.
    const auto step = [y](QWidget *panel, int ruleX, int insideX) {
        const QImage image = panel->grab().toImage();
        const QColor rule = image.pixelColor(ruleX, y), inside = image.pixelColor(insideX, y);
        return std::abs(rule.red() - inside.red()) + std::abs(rule.green() - inside.green())
               + std::abs(rule.blue() - inside.blue());
    };
    QWidget *sidebar = content.sidebar();
    QVERIFY2(step(sidebar, sidebar->width() - 1, sidebar->width() - 3) >= 6, "no sidebar rule");
    QVERIFY2(step(content.toolLog(), 0, 2) >= 6, "no tool log rule");
    model.enterImagine();
    QVERIFY2(step(sidebar, sidebar->width() - 1, sidebar->width() - 3) < 3, "a sidebar rule beside Imagine");
}

void TestMainWindow::draftsSurviveReplacedPanes()
{
    SessionFixture fixture;
    const Conversation a = SessionFixture::session(QStringLiteral("A"));
    const Conversation b = SessionFixture::session(QStringLiteral("B"));
    const Conversation c = SessionFixture::session(QStringLiteral("C"));
    fixture.writeSessions({a, b, c}, a.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    // The composer of the shown pane of a session.
    const auto card = [&](const QUuid &id) -> ComposerInputCard * {
        for (ChatPaneView *pane : shell.window().findChildren<ChatPaneView *>()) {
            auto *bar = qobject_cast<ComposerBar *>(pane->composerBar());
            if (bar && pane->isVisible() && pane->paneSessionID() == id)
                return qobject_cast<ComposerInputCard *>(bar->inputCard());
        }
        return nullptr;
    };
    QVERIFY(card(a.id));
    card(a.id)->replaceDraft(QStringLiteral("draft for A"));

    // The split replaces the single pane: A's draft moves into A's pane.
    model.openSessionInSplit(b.id);
    QVERIFY(model.isSessionSplit());
    QCOMPARE(model.takeSessionComposer(a.id), QStringLiteral("draft for A"));
    QVERIFY(card(a.id) && card(b.id));
    QCOMPARE(card(a.id)->draft(), QStringLiteral("draft for A"));

    // Another session picked into the focused pane replaces it: B's draft is parked.
    card(b.id)->replaceDraft(QStringLiteral("draft for B"));
    model.selectSessionFromRail(c.id);
    QCOMPARE(model.splitRightID(), std::optional<QUuid>(c.id));
    QCOMPARE(model.takeSessionComposer(b.id), QStringLiteral("draft for B"));
    QVERIFY(card(c.id) && card(c.id)->draft().isEmpty());
    model.selectSessionFromRail(b.id);
    QCOMPARE(card(b.id)->draft(), QStringLiteral("draft for B"));
    QCOMPARE(card(a.id)->draft(), QStringLiteral("draft for A"));
}

// The composer of the focused pane, shown in the window.
static PromptField *focusedComposer(MainWindow &window)
{
    for (ComposerInputCard *card : window.findChildren<ComposerInputCard *>())
        if (card->isVisible() && card->paneHasFocus())
            return card->field();
    return nullptr;
}

static QString focusName()
{
    QWidget *focus = QApplication::focusWidget();
    return focus ? QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(focus->metaObject()->className()),
                                                    focus->accessibleName())
                 : QStringLiteral("nothing");
}

void TestMainWindow::backFromImagineTheComposerTakesTheKeys_data()
{
    QTest::addColumn<bool>("split");
    QTest::newRow("single") << false;
    QTest::newRow("split") << true;
}

// The user types in the composer, switches to Imagine and back with the
// sidebar's pills: the keys typed next go to the focused pane's composer,
// not to the pill clicked last nor to the hidden Imagine prompt.
void TestMainWindow::backFromImagineTheComposerTakesTheKeys()
{
    QFETCH(bool, split);
    SessionFixture fixture;
    const Conversation a = SessionFixture::session(QStringLiteral("A"));
    const Conversation b = SessionFixture::session(QStringLiteral("B"));
    fixture.writeSessions({a, b}, a.id);
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    Shell shell(fixture);
    model.setShowSidebar(true);
    if (split)
        model.openSessionInSplit(b.id);
    shell.window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&shell.window()));
    PromptField *field = focusedComposer(shell.window());
    QVERIFY(field);
    field->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(field->hasFocus());

    const auto pill = [&](const QString &name) -> QAbstractButton * {
        for (QAbstractButton *button : shell.content().sidebar()->findChildren<QAbstractButton *>())
            if (button->accessibleName() == name && button->isVisible())
                return button;
        return nullptr;
    };
    QVERIFY(pill(QStringLiteral("Imagine")));
    QTest::mouseClick(pill(QStringLiteral("Imagine")), Qt::LeftButton);
    QTRY_COMPARE(model.stageMode(), StageMode::imagine);
    QVERIFY(pill(QStringLiteral("Build")));
    QTest::mouseClick(pill(QStringLiteral("Build")), Qt::LeftButton);
    QTRY_COMPARE(model.stageMode(), StageMode::build);
    QCoreApplication::processEvents();
    PromptField *now = focusedComposer(shell.window());
    QVERIFY(now);
    QVERIFY2(now->hasFocus(), qPrintable(focusName()));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Y"));
    QCOMPARE(now->toPlainText(), QStringLiteral("Y"));
}

void TestMainWindow::keysTypedWhileTheLibraryLoadsStay_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("field");
    QTest::newRow("no kept draft") << QString() << QStringLiteral("Typed while it loads.");
    QTest::newRow("a kept draft") << QStringLiteral("Kept at the last quit.")
                                  << QStringLiteral("Kept at the last quit.\nTyped while it loads.");
}

// Keys typed into the composer before the library is in stay in it, in
// order, when the library arrives and its selected session comes into view
// with the draft kept at the last quit; Return sends all of it there.
void TestMainWindow::keysTypedWhileTheLibraryLoadsStay()
{
    QFETCH(QString, kept);
    QFETCH(QString, field);
    SessionFixture fixture;
    const Conversation session = SessionFixture::session(QStringLiteral("Selected"));
    fixture.writeSessions({session}, session.id);
    if (!kept.isEmpty())
        QVERIFY(DraftStore::save({{session.id, SessionDraft{kept, {}}}}));
    fixture.library.inBackground = true;
    fixture.library.backgroundFromBytes = 0;
    fixture.library.awaitStart = true;
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    Shell shell(fixture);
    shell.window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&shell.window()));
    QVERIFY(!model.conversations()->isLoaded());
    PromptField *composer = focusedComposer(shell.window());
    QVERIFY(composer);
    composer->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(composer->hasFocus());

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Typed whi"));
    model.conversations()->startLoading();
    QTRY_VERIFY(model.conversations()->isLoaded());
    QCoreApplication::processEvents();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("le it loads."));
    PromptField *now = focusedComposer(shell.window());
    QVERIFY(now);
    QCOMPARE(now->toPlainText(), field);
    QVERIFY2(now->hasFocus(), qPrintable(focusName()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(fixture.stored(session.id) && !fixture.stored(session.id)->messages.list().isEmpty());
    QCOMPARE(fixture.stored(session.id)->messages.list().constFirst().content, field);
}

void TestMainWindow::thePaletteHandsTheKeyboardBack_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("closingKey");
    QTest::newRow("Esc") << QString() << int(Qt::Key_Escape);
    QTest::newRow("a command run with Return") << QStringLiteral("tools") << int(Qt::Key_Return);
}

// The palette opened from the composer gives the keyboard back to it when it
// closes, whether by Esc or by running a command: the text typed next lands
// in the composer, and a Space never presses a title-bar button.
void TestMainWindow::thePaletteHandsTheKeyboardBack()
{
    QFETCH(QString, typed);
    QFETCH(int, closingKey);
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    Shell shell(fixture);
    model.setShowSidebar(true);
    shell.window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&shell.window()));
    PromptField *field = focusedComposer(shell.window());
    QVERIFY(field);
    field->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(field->hasFocus());

    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(model.showCommandPalette());
    // Typing goes to its search field.
    QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    if (!typed.isEmpty())
        QTest::keyClicks(QApplication::focusWidget(), typed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(closingKey));
    QTRY_VERIFY(!model.showCommandPalette());
    QTRY_VERIFY2(field->hasFocus(), qPrintable(focusName()));
    const bool sidebarShown = model.showSidebar();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyz "));
    QCOMPARE(field->toPlainText(), QStringLiteral("xyz "));
    QCOMPARE(model.showSidebar(), sidebarShown);
}

void TestMainWindow::tabFollowsTheScreen_data()
{
    QTest::addColumn<bool>("split");
    QTest::newRow("split, the left pane's file tree open") << true;
    QTest::newRow("single, project tree and tool log open") << false;
}

// Keyboard only, at 1280 × 800 with the sidebar shown: Tab from the title
// band's first button visits the title band, the sidebar, the panels and
// each pane in turn, leading to trailing, never coming back to an area it
// left; within an area each stop lies below or trailing of the one before.
// Every stop has a name and a role a screen reader can speak, and Shift+Tab
// walks the same stops back.
void TestMainWindow::tabFollowsTheScreen()
{
    QFETCH(bool, split);
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("project"));
    const Conversation left = SessionFixture::session(QStringLiteral("Left"), project);
    const Conversation right = SessionFixture::session(QStringLiteral("Right"), project);
    fixture.writeSessions({left, right}, left.id);
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    Shell shell(fixture);
    model.setShowSidebar(true);
    shell.window().resize(MainWindow::defaultWindowSize());
    if (split) {
        model.openSessionInSplit(right.id);
        model.focusSplitPane(left.id);
        model.toggleFiles(left.id);
    } else {
        model.setShowProjectPanel(true);
        model.setShowToolLog(true);
    }
    shell.window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&shell.window()));
    QTRY_COMPARE(shell.window().size(), MainWindow::defaultWindowSize());
    QVERIFY(model.showSidebar());
    if (split)
        QVERIFY(model.paneFilesOpen().contains(left.id));
    else
        QVERIFY(model.showProjectPanel() && model.showToolLog());

    // The areas as the user sees them, leading to trailing.
    MainContent &content = shell.content();
    ContentView &view = *shell.window().contentView();
    QList<QPair<QString, QWidget *>> areas{{QStringLiteral("title band"), view.leadingControls()},
                                           {QStringLiteral("title band"), view.toolButtons()},
                                           {QStringLiteral("sidebar"), content.sidebarSlot()},
                                           {QStringLiteral("project tree"), content.fileTreeSlot()}};
    if (split) {
        areas << qMakePair(QStringLiteral("left pane"), static_cast<QWidget *>(view.splitStage()->leftPane()))
              << qMakePair(QStringLiteral("right pane"), static_cast<QWidget *>(view.splitStage()->rightPane()));
    } else {
        areas << qMakePair(QStringLiteral("chat"), static_cast<QWidget *>(view.singleChat()));
    }
    areas << qMakePair(QStringLiteral("tool log"), content.toolLogSlot());
    const auto areaOf = [&](QWidget *widget) {
        for (const auto &[name, area] : areas)
            if (area && (area == widget || area->isAncestorOf(widget)))
                return name;
        return QStringLiteral("elsewhere");
    };
    const auto rectOf = [&](QWidget *widget) { return QRect(widget->mapTo(&shell.window(), QPoint()), widget->size()); };
    const auto describe = [&](QWidget *widget) {
        return QStringLiteral("%1 \"%2\" in %3")
            .arg(QString::fromLatin1(widget->metaObject()->className()), widget->accessibleName(), areaOf(widget));
    };

    QWidget *first = view.leadingControls()->sidebarButton();
    first->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(first->hasFocus());
    QList<QWidget *> visited{first};
    for (int press = 0; press < 200; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        QVERIFY2(now, "Tab lost the keyboard");
        if (now == first)
            break;
        QVERIFY2(!visited.contains(now), qPrintable(QStringLiteral("Tab came back to ") + describe(now)));
        visited << now;
    }
    QCOMPARE(QApplication::focusWidget(), first);

    QStringList areasLeft;
    QStringList seenAreas;
    for (qsizetype i = 0; i < visited.size(); ++i) {
        QWidget *stop = visited[i];
        const QString area = areaOf(stop);
        QVERIFY2(area != QStringLiteral("elsewhere"), qPrintable(describe(stop)));
        // Every stop speaks: a name, and a role other than a bare container's.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(stop);
        QVERIFY2(accessible, qPrintable(describe(stop)));
        QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(describe(stop) + " has no name"));
        const QAccessible::Role role = accessible->role();
        QVERIFY2(role != QAccessible::NoRole && role != QAccessible::Client
                     && role != QAccessible::Pane,
                 qPrintable(describe(stop) + QStringLiteral(" has role %1").arg(int(role))));
        if (i == 0)
            continue;
        const QString before = areaOf(visited[i - 1]);
        if (area != before) {
            QVERIFY2(!seenAreas.contains(area), qPrintable(QStringLiteral("Tab came back into %1 at ").arg(area) + describe(stop)));
            seenAreas << before;
            continue;
        }
        // Within an area, never back up nor back towards the leading edge.
        const QRect was = rectOf(visited[i - 1]);
        const QRect is = rectOf(stop);
        const bool above = is.bottom() < was.top();
        const bool sameRows = is.top() <= was.bottom() && was.top() <= is.bottom();
        const bool leading = sameRows && is.right() < was.left();
        QVERIFY2(!above && !leading, qPrintable(describe(visited[i - 1]) + QStringLiteral(" then ") + describe(stop)));
    }
    // The visit took in every area shown, in the order they stand.
    seenAreas << areaOf(visited.last());
    QStringList expected{QStringLiteral("title band"), QStringLiteral("sidebar")};
    if (split)
        expected << QStringLiteral("left pane") << QStringLiteral("right pane");
    else
        expected << QStringLiteral("project tree") << QStringLiteral("chat") << QStringLiteral("tool log");
    QCOMPARE(seenAreas, expected);
    // Each pane's transcript and composer are stops.
    for (ChatPaneView *pane : shell.window().findChildren<ChatPaneView *>()) {
        if (!pane->isVisible())
            continue;
        QList<QWidget *> inPane;
        for (QWidget *stop : visited)
            if (pane->isAncestorOf(stop))
                inPane << stop;
        QVERIFY(std::any_of(inPane.cbegin(), inPane.cend(),
                            [](QWidget *w) { return w->accessibleName() == QStringLiteral("Transcript"); }));
        QVERIFY(std::any_of(inPane.cbegin(), inPane.cend(), [](QWidget *w) { return qobject_cast<PromptField *>(w); }));
    }

    // Shift+Tab walks the same stops back.
    for (qsizetype i = visited.size() - 1; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(QApplication::focusWidget() == visited[i],
                 qPrintable(QStringLiteral("Shift+Tab reached ") + describe(QApplication::focusWidget()) + " not "
                            + describe(visited[i])));
    }
}

// Ctrl+Q keeps each session's unsent text and staged files and the window's
// size and place; the next launch brings them back.
void TestMainWindow::draftsAndGeometryOutliveAQuit()
{
    SessionFixture fixture;
    const Conversation a = SessionFixture::session(QStringLiteral("A"), fixture.folder(QStringLiteral("proj")));
    const Conversation b = SessionFixture::session(QStringLiteral("B"));
    fixture.writeSessions({a, b}, a.id);
    const QString notes = fixture.home.write(QStringLiteral("proj/notes.md"), "# Notes\n");
    const QString gone = fixture.home.write(QStringLiteral("proj/gone.md"), "# Gone\n");
    QRect kept;
    {
        AppViewModel &model = fixture.make();
        Shell shell(fixture);
        shell.window().show();
        QVERIFY(SessionFixture::await(model.attachFile(QUrl::fromLocalFile(notes))));
        QVERIFY(SessionFixture::await(model.attachFile(QUrl::fromLocalFile(gone))));
        model.parkSessionComposer(b.id, QStringLiteral("B's words"));
        auto *bar = qobject_cast<ComposerBar *>(shell.window().findChild<ChatPaneView *>()->composerBar());
        qobject_cast<ComposerInputCard *>(bar->inputCard())->replaceDraft(QStringLiteral("A's unsent words"));
        const QRect area = shell.window().screen()->availableGeometry();
        shell.window().setGeometry(QRect(area.topLeft() + QPoint(7, 5), MainWindow::minimumWindowSize()));
        kept = shell.window().geometry();
        // A test screen too small for the window's least size keeps only the
        // drafts part of this test.
        if (!area.contains(kept))
            kept = QRect();
        // What the app does as it quits.
        model.keepDraftsForNextLaunch();
        shell.window().keepGeometry();
    }
    fixture.model.reset();
    QFile::remove(gone);

    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    shell.window().show();
    QVERIFY(UserDefaults::shared().string(QString::fromLatin1(MainWindow::kGeometryKey)));
    if (kept.isValid())
        QCOMPARE(shell.window().geometry(), kept);
    auto *bar = qobject_cast<ComposerBar *>(shell.window().findChild<ChatPaneView *>()->composerBar());
    QTRY_COMPARE(qobject_cast<ComposerInputCard *>(bar->inputCard())->draft(), QStringLiteral("A's unsent words"));
    // The staged file that still exists comes back; the one deleted meanwhile does not.
    QCOMPARE(model.attachments().size(), 1);
    QCOMPARE(model.attachments().first().displayPath, QStringLiteral("notes.md"));
    QCOMPARE(model.takeSessionComposer(b.id), QStringLiteral("B's words"));
}

void TestMainWindow::clampedToArea_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("clamped");
    const QRect screen(0, 0, 1920, 1080);
    QTest::newRow("inside stays") << QRect(100, 100, 1280, 800) << screen << QRect(100, 100, 1280, 800);
    QTest::newRow("off the right and bottom") << QRect(1500, 900, 1280, 800) << screen << QRect(640, 280, 1280, 800);
    QTest::newRow("off the top left") << QRect(-300, -50, 1280, 800) << screen << QRect(0, 0, 1280, 800);
    QTest::newRow("bigger than a smaller screen")
        << QRect(0, 0, 2560, 1440) << QRect(0, 24, 1366, 744) << QRect(0, 24, 1366, 744);
    QTest::newRow("second screen") << QRect(2000, 100, 1280, 800) << QRect(1920, 0, 1280, 1024)
                                   << QRect(1920, 100, 1280, 800);
}

void TestMainWindow::clampedToArea()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, area);
    QFETCH(QRect, clamped);
    QCOMPARE(MainWindow::clampedToArea(frame, area), clamped);
}

// A sub-folder's full path typed into the folder panel's location field and
// Return pressed at once is the answer, never the folder the panel started in.
void TestMainWindow::folderPanelAnswersTheTypedFolder()
{
    SessionFixture fixture;
    const QString start = fixture.folder(QStringLiteral("start"));
    const QString sub = fixture.folder(QStringLiteral("start/deep/sub"));
    for (int i = 0; i < 10; ++i)
        fixture.folder(QStringLiteral("start/other%1").arg(i));
    QWidget parent;
    for (int attempt = 0; attempt < 25; ++attempt) {
        answerPanel(QStringLiteral("folderPanel"), [sub](QFileDialog *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            // The field need not hold the keyboard focus all along (a
            // completion list or another window can take it meanwhile).
            QTest::keyClicks(edit, sub);
            QTest::keyClick(edit, Qt::Key_Return);
            if (dialog->isVisible())
                QTest::keyClick(dialog, Qt::Key_Return);
        });
        const std::optional<QString> chosen =
            MainWindow::runFolderPanel(&parent, {QStringLiteral("Open Project"), QStringLiteral("Choose"), start});
        QVERIFY2(chosen == sub, qPrintable(QStringLiteral("attempt %1 chose %2").arg(attempt).arg(chosen.value_or("nothing"))));
    }
}

void TestMainWindow::wakeOverTheBusRefreshesTheDisplay()
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        QSKIP("no dbus-daemon to make a private bus with");
    WakeWatcher wake({bus.connect(QStringLiteral("listener"))});
    QCOMPARE(wake.listeningOn(), 1);

    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture, &wake);
    // The window is up and active before the quiet start of the process ends,
    // so that only the bus can ask for a refresh below.
    QVERIFY(QTest::qWaitForWindowActive(&shell.window()));
    QCoreApplication::processEvents();
    int requests = 0;
    connect(&model, &AppViewModel::displayRefreshRequested, this, [&] { ++requests; });
    fixture.clock.advance(3000);

    // The login manager's stand-in on the same bus.
    QDBusConnection login = bus.connect(QStringLiteral("login"));
    QVERIFY(login.registerService(QLatin1String(WakeWatcher::kService)));
    const auto announce = [&](bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(WakeWatcher::kPath),
                                                         QLatin1String(WakeWatcher::kInterface),
                                                         QLatin1String(WakeWatcher::kSignal));
        signal << start;
        QVERIFY(login.send(signal));
    };

    announce(true); // going to sleep
    QTest::qWait(200);
    QCOMPARE(requests, 0);
    announce(false); // woke up
    QTRY_COMPARE(requests, 1);

    // The same signal from any other sender is not the login manager's.
    fixture.clock.advance(3000);
    QDBusConnection other = bus.connect(QStringLiteral("other"));
    QDBusMessage forged = QDBusMessage::createSignal(QLatin1String(WakeWatcher::kPath),
                                                     QLatin1String(WakeWatcher::kInterface),
                                                     QLatin1String(WakeWatcher::kSignal));
    forged << false;
    QVERIFY(other.send(forged));
    QTest::qWait(200);
    QCOMPARE(requests, 1);
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
