#include "SessionFixture.h"
#include "settings/views/AboutPanel.h"
#include "app/AppDelegate.h"
#include "release/AppUpdateChecker.h"
#include "app/FirstPaint.h"
#include "app/MirlMacApp.h"
#include "app/SettingsWindow.h"
#include "app/UpdateVerdictBox.h"
#include "settings/views/SettingsView.h"
#include "settings/views/StageTab.h"
#include "composer/views/ComposerInputCard.h"
#include "kit/PromptField.h"
#include "kit/LiveResizeLayer.h"
#include <QResizeEvent>
#include "platform/UserDefaults.h"
#include "speech/SpeechPlayback.h"
#include "speech/SpeechSettings.h"
#include "store/ConversationStore.h"
#include "support/ManifestStandIn.h"
#include "support/StandInSpeechEngine.h"
#include "theme/AppIconTile.h"
#include "theme/MotionPreference.h"
#include "theme/OutsideLinks.h"
#include "window/ContentView.h"
#include "window/LaunchFrame.h"
#include "window/MainWindow.h"
#include "support/Shots.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// A shell over the fixture's view model, without the install guard (the test
// binary is not the installed app).
struct Shell
{
    explicit Shell(SessionFixture &fixture) : app(MirlMacApp::Setup{fixture.model.get(), false}) { app.start(); }

    QAction *action(const QString &name) const { return app.mainWindow()->findChild<QAction *>(name); }
    QList<SettingsWindow *> settingsWindows() const
    {
        QList<SettingsWindow *> found;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<SettingsWindow *>(widget))
                found.append(window);
        }
        return found;
    }

    MirlMacApp app;
};

// Each entry of a menu as "title<TAB>shortcut", a separator as "-".
QStringList entries(const QMenu *menu)
{
    QStringList list;
    for (const QAction *action : menu->actions())
        list.append(action->isSeparator() ? QStringLiteral("-")
                                          : action->text() + QLatin1Char('\t') + action->shortcut().toString());
    return list;
}

// The title of a session as the conversations file on disk holds it.
QString titleOnDisk(const ConversationStore &store, const QUuid &id)
{
    QFile file(store.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no file)");
    const auto payload = ConversationStore::StorePayload::decode(file.readAll());
    for (const Conversation &session : payload ? payload->conversations : QList<Conversation>()) {
        if (session.id == id)
            return session.title;
    }
    return QStringLiteral("(not stored)");
}

QUuid twoSessions(SessionFixture &fixture, QUuid *other = nullptr)
{
    const Conversation first = SessionFixture::session(QStringLiteral("First"), fixture.folder(QStringLiteral("one")));
    const Conversation second = SessionFixture::session(QStringLiteral("Second"), fixture.folder(QStringLiteral("two")));
    fixture.writeSessions({first, second}, first.id);
    if (other)
        *other = second.id;
    fixture.make();
    return first.id;
}

// What the window has put on screen (not a fresh render of it).
QImage onScreen(QWidget *window)
{
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The share of pixels of `a` and `b` whose colours differ by more than `tolerance` in a channel.
double differingShare(const QImage &a, const QImage &b, int tolerance)
{
    if (a.size() != b.size())
        return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (std::abs(qRed(p[x]) - qRed(q[x])) > tolerance || std::abs(qGreen(p[x]) - qGreen(q[x])) > tolerance
                || std::abs(qBlue(p[x]) - qBlue(q[x])) > tolerance)
                ++differing;
        }
    }
    return double(differing) / (double(a.width()) * a.height());
}

// Takes the pages the app hands to the desktop's browser, in its place.
class PageCatcher : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void open(const QUrl &url) { pages.append(url); }
    QList<QUrl> pages;
};

} // namespace

class TestAppShell : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void menusHoldEveryCommand();
    void windowsHaveTheirSizes();
    void windowsShowTheAppIcon();
    void hiddenWidgetsGetTheirHeldBackGeometry();
    void aboutPanelCreditsTheMaker();
    void settingsWindowIsSingle();
    void commandsReachTheViewModel();
    void stopOnlyWhileTheFocusedRunIsLive();
    void escapeStopsTheFocusedRunWhenNothingElseTakesIt();
    void escapeInAPopUpListClosesOnlyThatList();
    void editMenuActsOnTheFocusedField();
    void launchHandsOverTheStoreAndChecksForUpdates();
    void launchFrameComesBeforeTheContent();
    void quittingRightAfterAChangeKeepsIt();
    void closingTheMainWindowKeepsSettingsOpen();
    void firstFrameLooksLikeTheSettledWindow();
    void commandLineAnswersWithoutStarting_data();
    void commandLineAnswersWithoutStarting();

private:
    std::unique_ptr<StandInServer> m_maker;
};

void TestAppShell::initTestCase()
{
    // The shared update checker asks this stand-in, never the maker's site.
    m_maker = std::make_unique<StandInServer>();
    ManifestStandIn::serve(*m_maker, ManifestStandIn::manifest(QStringLiteral("0.1"), 1));
    qputenv("PELLUMBRA_UPDATE_BASE", m_maker->baseUrl().toUtf8());
    QCOMPARE(AppUpdateChecker::shared().manifestURL().host(), QStringLiteral("127.0.0.1"));
}

void TestAppShell::menusHoldEveryCommand()
{
    SessionFixture fixture;
    fixture.make();
    Shell shell(fixture);
    const QList<QAction *> bar = shell.app.mainWindow()->menuBar()->actions();
    QCOMPARE(bar.size(), 3);
    QCOMPARE(bar.at(0)->menu()->title(), QStringLiteral("Pellumbra Mac"));
    QCOMPARE(bar.at(1)->menu()->title(), QStringLiteral("File"));
    QCOMPARE(bar.at(2)->menu()->title(), QStringLiteral("Edit"));

    QCOMPARE(entries(bar.at(0)->menu()), (QStringList{
                                              QStringLiteral("About Pellumbra Mac\t"),
                                              QStringLiteral("Check for Updates…\t"),
                                              QStringLiteral("-"),
                                              QStringLiteral("Settings…\tCtrl+,"),
                                              QStringLiteral("-"),
                                              QStringLiteral("Quit Pellumbra Mac\tCtrl+Q"),
                                          }));
    // Nine commands and two separators; no way to open a second main window.
    QCOMPARE(entries(bar.at(1)->menu()), (QStringList{
                                              QStringLiteral("New Build Session\tCtrl+N"),
                                              QStringLiteral("Open Project Folder…\tCtrl+O"),
                                              QStringLiteral("Export Session…\tCtrl+Shift+E"),
                                              QStringLiteral("Compact Session\tCtrl+Shift+K"),
                                              QStringLiteral("-"),
                                              QStringLiteral("Command Palette…\tCtrl+K"),
                                              QStringLiteral("Toggle Sidebar\tCtrl+Alt+S"),
                                              QStringLiteral("Toggle Files\tCtrl+B"),
                                              QStringLiteral("Toggle Tools\tCtrl+Shift+L"),
                                              QStringLiteral("-"),
                                              QStringLiteral("Stop\tCtrl+."),
                                          }));
    // The text commands, with the desktop's own shortcuts.
    const QStringList edit = entries(bar.at(2)->menu());
    QCOMPARE(edit.size(), 7);
    const QList<QPair<QString, QKeySequence::StandardKey>> standard{
        {QStringLiteral("Undo"), QKeySequence::Undo},   {QStringLiteral("Redo"), QKeySequence::Redo},
        {QStringLiteral("Cut"), QKeySequence::Cut},     {QStringLiteral("Copy"), QKeySequence::Copy},
        {QStringLiteral("Paste"), QKeySequence::Paste}, {QStringLiteral("Select All"), QKeySequence::SelectAll},
    };
    QCOMPARE(edit.at(2), QStringLiteral("-"));
    for (qsizetype i = 0, row = 0; i < standard.size(); ++i, ++row) {
        if (row == 2)
            ++row;
        const QAction *action = bar.at(2)->menu()->actions().at(row);
        QCOMPARE(action->text(), standard.at(i).first);
        QCOMPARE(action->shortcuts(), QKeySequence::keyBindings(standard.at(i).second));
    }
    for (QAction *action : bar.at(1)->menu()->actions() + bar.at(0)->menu()->actions()) {
        if (!action->isSeparator())
            QVERIFY2(action->isEnabled() == (action->objectName() != QLatin1String("stop")),
                     qPrintable(action->text()));
    }
}

void TestAppShell::windowsHaveTheirSizes()
{
    SessionFixture fixture;
    fixture.make();
    Shell shell(fixture);
    MainWindow *main = shell.app.mainWindow();
    QVERIFY(main->isVisible());
    QCOMPARE(main->minimumSize(), QSize(1100, 700));
    QCOMPARE(main->size(), QSize(1280, 800));

    SettingsWindow *settings = shell.app.openSettings();
    QCOMPARE(settings->objectName(), QStringLiteral("settings"));
    QCOMPARE(settings->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(settings->size(), QSize(520, 780));
    QCOMPARE(settings->minimumSize(), QSize(520, 480));
    QCOMPARE(settings->maximumSize(), QSize(520, 50000));
    settings->resize(900, 300);
    QCOMPARE(settings->size(), QSize(520, 480));
}

// Widgets resized while hidden hold their move and resize events back until
// shown or rendered; the window delivers them at an idle moment after its
// first frame, so that the first render of a part of it (a row's picture in
// a drag's step) does not lay out its hidden screens.
void TestAppShell::hiddenWidgetsGetTheirHeldBackGeometry()
{
    struct Sized : QWidget
    {
        using QWidget::QWidget;
        QList<QSize> resizes;
        void resizeEvent(QResizeEvent *event) override { resizes.append(event->size()); }
    };
    QWidget window;
    window.resize(300, 200);
    auto *screen = new Sized(&window);
    auto *chip = new Sized(screen);
    auto *shown = new Sized(&window);
    screen->hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const qsizetype shownResizes = shown->resizes.size();
    screen->setGeometry(10, 10, 120, 80);
    chip->setGeometry(5, 5, 60, 20);
    QVERIFY(screen->resizes.isEmpty() && chip->resizes.isEmpty());
    QVERIFY(chip->testAttribute(Qt::WA_PendingResizeEvent));

    LiveResizeLayer::deliverPendingGeometry(&window);
    QCOMPARE(screen->resizes, QList<QSize>{QSize(120, 80)});
    QCOMPARE(chip->resizes, QList<QSize>{QSize(60, 20)});
    QCOMPARE(shown->resizes.size(), shownResizes); // nothing held back: nothing sent
    for (QWidget *widget : {static_cast<QWidget *>(screen), static_cast<QWidget *>(chip)})
        QVERIFY(!widget->testAttribute(Qt::WA_PendingResizeEvent) && !widget->testAttribute(Qt::WA_PendingMoveEvent));
    QVERIFY(screen->isHidden());
}

void TestAppShell::windowsShowTheAppIcon()
{
    SessionFixture fixture;
    fixture.make();
    Shell shell(fixture);
    // The picture the package puts in the desktop's icon theme, so window
    // lists that do not read the menu entry show the same one; set once the
    // first frame is out.
    MainWindow *main = shell.app.mainWindow();
    QTRY_VERIFY(main->windowHandle() && !main->windowHandle()->icon().isNull());
    const QList<QWidget *> windows{main, shell.app.openSettings()};
    for (QWidget *window : windows) {
        QVERIFY2(window->windowHandle(), qPrintable(window->objectName()));
        const QIcon icon = window->windowHandle()->icon();
        QVERIFY2(!icon.isNull(), qPrintable(window->objectName()));
        for (int size : {16, 48, 256})
            QCOMPARE(icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     AppIconTile::render(size));
    }
}

void TestAppShell::aboutPanelCreditsTheMaker()
{
    SessionFixture fixture;
    fixture.make();
    Shell shell(fixture);
    shell.action(QStringLiteral("about"))->trigger();
    shell.action(QStringLiteral("about"))->trigger();
    const QList<QMessageBox *> panels = shell.app.mainWindow()->findChildren<QMessageBox *>(QStringLiteral("about"));
    QCOMPARE(panels.size(), 1);
    QMessageBox *panel = panels.first();
    QVERIFY(panel->isVisible());
    QVERIFY(panel->text().contains(QStringLiteral("Version %1 (%2)")
                                       .arg(AppUpdateChecker::bundleVersion(), AppUpdateChecker::bundleBuild())));
    QVERIFY(panel->informativeText().contains(AboutPanel::kCredits));
    QVERIFY(panel->informativeText().contains(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(BrandDisclaimer::builtByURL().toString(), AboutPanel::kBuiltBy)));
    panel->close();
    QTRY_VERIFY(shell.app.mainWindow()->findChildren<QMessageBox *>(QStringLiteral("about")).isEmpty());
}

void TestAppShell::settingsWindowIsSingle()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    QVERIFY(shell.settingsWindows().isEmpty()); // never opened by itself

    shell.action(QStringLiteral("settings"))->trigger();
    QCOMPARE(shell.settingsWindows().size(), 1);
    SettingsWindow *window = shell.settingsWindows().first();
    QVERIFY(window->isVisible());
    // The request is cleared on the next turn of the event loop.
    QVERIFY(model.showSettings());
    QTRY_VERIFY(!model.showSettings());

    // Ctrl+, again, from the settings window itself: the same window comes forward.
    window->hide();
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(!model.showSettings());
    QCOMPARE(shell.settingsWindows(), QList<SettingsWindow *>{window});
    model.setShowSettings(true); // any view may ask
    QVERIFY(window->isVisible());
    QCOMPARE(shell.settingsWindows().size(), 1);
    QTRY_VERIFY(!model.showSettings());
}

void TestAppShell::commandsReachTheViewModel()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    const bool sidebar = model.showSidebar();
    const bool files = model.showProjectPanel();
    const bool tools = model.showToolLog();

    QWidget *main = shell.app.mainWindow();
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    QTest::keyClick(main, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(model.showSidebar(), !sidebar);
    QTest::keyClick(main, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(model.showProjectPanel(), !files);
    QTest::keyClick(main, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(model.showToolLog(), !tools);
    shell.action(QStringLiteral("toggleTools"))->trigger();
    QCOMPARE(model.showToolLog(), tools);
    QVERIFY(!model.showCommandPalette());
    QTest::keyClick(main, Qt::Key_K, Qt::ControlModifier);
    QVERIFY(model.showCommandPalette());

    const qsizetype sessions = model.conversations()->conversations().size();
    const std::optional<QUuid> selected = model.conversations()->selectedConversationID();
    QTest::keyClick(main, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(model.conversations()->conversations().size(), sessions + 1);
    QVERIFY(model.conversations()->selectedConversationID() != selected);
}

void TestAppShell::stopOnlyWhileTheFocusedRunIsLive()
{
    SessionFixture fixture;
    QUuid other;
    const QUuid id = twoSessions(fixture, &other);
    fixture.script(QJsonDocument::fromJson(R"({"responses": [{"hold": true}]})").object());
    AppViewModel &model = *fixture.model;
    Shell shell(fixture);
    QAction *stop = shell.action(QStringLiteral("stop"));
    QVERIFY(!stop->isEnabled());

    QVERIFY(fixture.startRun(id, QStringLiteral("Work on it")));
    QVERIFY(model.runningSessionIDs().contains(id));
    QVERIFY(stop->isEnabled());

    // Another session in focus: its Stop has nothing to stop.
    model.conversations()->select(other);
    QCOMPARE(model.focusedSessionID(), std::optional<QUuid>(other));
    QVERIFY(!stop->isEnabled());
    model.conversations()->select(id);
    QVERIFY(stop->isEnabled());

    // A reply of the session is being read aloud; stopping the run silences it.
    StandInSpeechEngine engine;
    SpeechSettings speech(engine, nullptr);
    SpeechPlayback reader(engine, speech);
    ReadAloud::setShared(&reader);
    reader.speak(QStringLiteral("A reply"), QUuid::createUuid(), id);
    QVERIFY(reader.isSpeaking());

    // Ctrl+. stops the focused session; with nothing running it does nothing.
    QWidget *main = shell.app.mainWindow();
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    QTest::keyClick(main, Qt::Key_Period, Qt::ControlModifier);
    QTRY_VERIFY(model.runningSessionIDs().isEmpty());
    QVERIFY(!stop->isEnabled());
    QVERIFY(!reader.isSpeaking());
    QVERIFY(!engine.sounding);
    ReadAloud::setShared(nullptr);
}

// Esc that no control and no open surface takes stops the focused pane's
// live run; an open palette, a search to clear, or an idle pane take it first.
void TestAppShell::escapeStopsTheFocusedRunWhenNothingElseTakesIt()
{
    SessionFixture fixture;
    QUuid other;
    const QUuid id = twoSessions(fixture, &other);
    fixture.script(QJsonDocument::fromJson(R"({"responses": [{"hold": true}]})").object());
    AppViewModel &model = *fixture.model;
    model.setShowOnboarding(false);
    Shell shell(fixture);
    model.setShowSidebar(true);
    QWidget *main = shell.app.mainWindow();
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    const auto composer = [&]() -> QWidget * {
        for (ComposerInputCard *card : main->findChildren<ComposerInputCard *>())
            if (card->isVisible())
                return card->field();
        return nullptr;
    };
    QVERIFY(composer());
    composer()->setFocus();
    QTRY_VERIFY(composer()->hasFocus());

    // Idle: Esc does nothing.
    QTest::keyClick(composer(), Qt::Key_Escape);
    QVERIFY(fixture.startRun(id, QStringLiteral("Work on it")));
    QVERIFY(model.runningSessionIDs().contains(id));

    // The palette over the pane takes the first Esc.
    model.setShowCommandPalette(true);
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget() != composer());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!model.showCommandPalette());
    QVERIFY(model.runningSessionIDs().contains(id));

    // A search in the sidebar is cleared first, and the list shows everything again.
    auto *search = main->findChild<QLineEdit *>(QStringLiteral("sessionSearch"));
    QVERIFY(search);
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("Fir"));
    QCOMPARE(model.sessionSearch(), QStringLiteral("Fir"));
    QTest::keyClick(search, Qt::Key_Escape);
    QCOMPARE(search->text(), QString());
    QCOMPARE(model.sessionSearch(), QString());
    QVERIFY(model.runningSessionIDs().contains(id));

    // Nothing else takes it: the run stops.
    QTest::keyClick(search, Qt::Key_Escape);
    QTRY_VERIFY(model.runningSessionIDs().isEmpty());
}

// Settings › Stage: Esc in the face list's pop-up closes the pop-up and
// leaves Settings open; the next Esc closes Settings.
void TestAppShell::escapeInAPopUpListClosesOnlyThatList()
{
    SessionFixture fixture;
    fixture.make();
    Shell shell(fixture);
    SettingsWindow *window = shell.app.openSettings();
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *view = qobject_cast<SettingsView *>(window->content());
    QVERIFY(view);
    view->setTab(SettingsTab::stage);
    QComboBox *face = nullptr;
    QTRY_VERIFY((face = window->findChild<QComboBox *>(QStringLiteral("stageFace"))) && face->isVisible());
    face->setFocus();
    face->showPopup();
    QWidget *popup = nullptr;
    QTRY_VERIFY((popup = QApplication::activePopupWidget()));
    // A long list drops down at most a dozen rows tall, and scrolls.
    QVERIFY2(face->count() > StageTypographyCard::kFaceRows, "too few installed faces to check the list's height");
    const int row = face->view()->sizeHintForRow(1);
    QVERIFY2(popup->height() <= (StageTypographyCard::kFaceRows + 1) * row,
             qPrintable(QStringLiteral("%1 px for rows of %2 px").arg(popup->height()).arg(row)));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popup, Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCoreApplication::processEvents();
    QVERIFY2(window->isVisible(), "Esc in the pop-up list closed Settings");
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());
}

// The Edit menu's commands act on the focused field and are enabled as that
// field allows; a control that is not a text field leaves them all disabled.
void TestAppShell::editMenuActsOnTheFocusedField()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    Shell shell(fixture);
    model.setShowSidebar(true);
    QWidget *main = shell.app.mainWindow();
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    const QStringList names{QStringLiteral("undo"), QStringLiteral("redo"), QStringLiteral("cut"),
                            QStringLiteral("copy"), QStringLiteral("paste"), QStringLiteral("selectAll")};
    const auto enabled = [&] {
        QStringList on;
        for (const QString &name : names)
            if (shell.action(name)->isEnabled())
                on.append(name);
        return on.join(QLatin1Char(' '));
    };
    auto *search = main->findChild<QLineEdit *>(QStringLiteral("sessionSearch"));
    QVERIFY(search);
    QGuiApplication::clipboard()->clear();
    search->setFocus();
    QTRY_VERIFY(search->hasFocus());
    QCOMPARE(enabled(), QString());
    QTest::keyClicks(search, QStringLiteral("notes"));
    QCOMPARE(enabled(), QStringLiteral("undo selectAll"));

    shell.action(QStringLiteral("selectAll"))->trigger();
    QCOMPARE(search->selectedText(), QStringLiteral("notes"));
    QCOMPARE(enabled(), QStringLiteral("undo cut copy selectAll"));
    shell.action(QStringLiteral("cut"))->trigger();
    QCOMPARE(search->text(), QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("notes"));
    QCOMPARE(enabled(), QStringLiteral("undo paste"));
    shell.action(QStringLiteral("undo"))->trigger();
    QCOMPARE(search->text(), QStringLiteral("notes"));
    QVERIFY(shell.action(QStringLiteral("redo"))->isEnabled());

    // The composer's editor is served the same way.
    QWidget *composer = nullptr;
    for (ComposerInputCard *card : main->findChildren<ComposerInputCard *>())
        if (card->isVisible())
            composer = card->field();
    QVERIFY(composer);
    composer->setFocus();
    QTRY_VERIFY(composer->hasFocus());
    QVERIFY(shell.action(QStringLiteral("paste"))->isEnabled());
    QVERIFY(!shell.action(QStringLiteral("copy"))->isEnabled());
    shell.action(QStringLiteral("paste"))->trigger();
    QCOMPARE(qobject_cast<QTextEdit *>(composer)->toPlainText(), QStringLiteral("notes"));

    // A button has no text: nothing to act on.
    auto *button = main->findChild<QAbstractButton *>();
    QVERIFY(button);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFocus();
    QTRY_VERIFY(button->hasFocus());
    QCOMPARE(enabled(), QString());
}

void TestAppShell::launchFrameComesBeforeTheContent()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    MirlMacApp::Setup setup{&model, false};
    setup.launchFrameFirst = true;
    int readied = 0;
    setup.beforeContent = [&readied] { ++readied; };
    MirlMacApp app(std::move(setup));
    app.start();
    // Shown at once with its launch frame: no content, no menus yet.
    MainWindow *window = app.mainWindow();
    QVERIFY(window->isVisible());
    QVERIFY(qobject_cast<LaunchFrame *>(window->centralWidget()));
    QVERIFY(!window->content());
    QVERIFY(!app.menus().quit);
    QCOMPARE(readied, 0);
    saveShot(window->centralWidget(), QStringLiteral("launch-frame"));

    // Once that frame is painted, the content takes its place, after the
    // fonts were waited for, with the menus and the composer.
    QTRY_VERIFY(window->content());
    QCOMPARE(readied, 1);
    QVERIFY(!qobject_cast<LaunchFrame *>(window->centralWidget()));
    QVERIFY(app.menus().quit);
    QVERIFY(window->contentView());
    QTRY_VERIFY(window->findChild<ComposerInputCard *>());
    saveShot(window, QStringLiteral("launch-frame-then-content"));
}

void TestAppShell::launchHandsOverTheStoreAndChecksForUpdates()
{
    // An earlier test's launch check, still waiting for the manifest, would
    // record its time in this test's home and make this launch skip its own.
    QTRY_COMPARE(AppUpdateChecker::shared().launchChecksRunning(), 0);
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    MirlMacApp app(MirlMacApp::Setup{&model, false});
    QVERIFY(!app.delegate().conversations);
    const int asked = m_maker->requestCount(ManifestStandIn::kPath);
    app.start();
    QCOMPARE(app.delegate().conversations.data(), model.conversations());
    // The launch check went to the manifest (the first launch of this home)
    // without an agent of its own.
    QTRY_COMPARE(m_maker->requestCount(ManifestStandIn::kPath), asked + 1);
    QTRY_VERIFY(UserDefaults::shared().contains(AppUpdateChecker::kLastAutoCheckKey));
    QVERIFY(!m_maker->requests(ManifestStandIn::kPath).last().header("user-agent").startsWith("PellumbraMac/"));

    // "Check for Updates…" runs the user's check and shows its verdict in a
    // window of the app; nothing goes to the browser.
    PageCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    const auto handlersGone = qScopeGuard([] {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    });
    bool checking = false;
    connect(&AppUpdateChecker::shared(), &AppUpdateChecker::statusChanged, this, [&] {
        checking = checking || AppUpdateChecker::shared().status().kind == AppUpdateChecker::Status::Kind::Checking;
    });
    const auto verdictShown = [&] {
        auto *box = app.mainWindow()->findChild<QMessageBox *>(UpdateVerdictBox::kObjectName);
        return box && box->isVisible() ? box : nullptr;
    };
    app.menus().checkForUpdates->trigger();
    QVERIFY(checking);
    QTRY_COMPARE(AppUpdateChecker::shared().status().kind, AppUpdateChecker::Status::Kind::UpToDate);
    QCOMPARE(m_maker->requests(ManifestStandIn::kPath).last().header("user-agent"),
             ("PellumbraMac/" + AppUpdateChecker::bundleVersion()).toUtf8());
    QTRY_VERIFY(verdictShown());
    QPointer<QMessageBox> upToDate = verdictShown();
    QCOMPARE(upToDate->text(), QStringLiteral("Pellumbra Mac is up to date."));
    QCOMPARE(upToDate->informativeText(), QStringLiteral("You are on %1 (%2), the newest version.")
                                              .arg(AppUpdateChecker::shared().currentVersion())
                                              .arg(AppUpdateChecker::shared().currentBuild()));
    QCOMPARE(upToDate->buttons().size(), 1); // OK, no page to open
    saveShot(upToDate, QStringLiteral("update-verdict-up-to-date"));
    QTest::qWait(50);
    QVERIFY(browser.pages.isEmpty());
    QVERIFY(!model.errorMessage());

    // A newer version: the window names it and offers its page, which opens
    // only when the user presses the button.
    const QString page = QStringLiteral("https://maker.test/PellumbraMac-99.0.AppImage");
    ManifestStandIn::serve(*m_maker, ManifestStandIn::manifest(QStringLiteral("99.0"), 999999,
                                                                 QStringLiteral("Faster replies."), page));
    const auto served = qScopeGuard(
        [this] { ManifestStandIn::serve(*m_maker, ManifestStandIn::manifest(QStringLiteral("0.1"), 1)); });
    app.menus().checkForUpdates->trigger();
    QTRY_VERIFY(verdictShown() && verdictShown() != upToDate.data());
    QMessageBox *newer = verdictShown();
    QCOMPARE(newer->text(), QStringLiteral("Version 99.0 is available."));
    QVERIFY(newer->informativeText().endsWith(QStringLiteral("\n\nFaster replies.")));
    saveShot(newer, QStringLiteral("update-verdict-available"));
    QTest::qWait(50);
    QVERIFY(browser.pages.isEmpty());
    QAbstractButton *download = nullptr;
    for (QAbstractButton *button : newer->buttons())
        if (button->text() == UpdateVerdictBox::kDownloadButton)
            download = button;
    QVERIFY(download);
    download->click();
    QCOMPARE(browser.pages, QList<QUrl>{QUrl(page)});
    QVERIFY(!model.errorMessage());
    AppUpdateChecker::shared().disconnect(this);
}

void TestAppShell::quittingRightAfterAChangeKeepsIt()
{
    SessionFixture fixture;
    QUuid other;
    const QUuid id = twoSessions(fixture, &other);
    {
        Shell shell(fixture);
        ConversationStore *store = fixture.model->conversations();
        // The quit comes in the same turn as the change: the delayed save
        // cannot have run, so what is on disk was written by the quit.
        QTimer::singleShot(0, qApp, [&] {
            store->rename(id, QStringLiteral("Renamed just before quitting"));
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        QCOMPARE(titleOnDisk(*store, id), QStringLiteral("Renamed just before quitting"));
    }

    // Without a store handed over, quitting writes nothing and does not fail.
    AppDelegate delegate;
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

void TestAppShell::closingTheMainWindowKeepsSettingsOpen()
{
    SessionFixture fixture;
    fixture.make();
    Shell shell(fixture);
    SettingsWindow *settings = shell.app.openSettings();
    bool quitEarly = true;
    QTimer::singleShot(0, qApp, [&] { shell.app.mainWindow()->close(); });
    // Still running after the main window closed: the settings window is open.
    QTimer::singleShot(50, qApp, [&] {
        quitEarly = false;
        settings->close();
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    giveUp.start(mirl::test::patient(5000));
    QCOMPARE(QCoreApplication::exec(), 0); // the last window closing quit
    QVERIFY(!quitEarly);
}

// "--help" and "--version" answer on the terminal and start nothing: no
// display is needed, and the home gets no data folder.
void TestAppShell::commandLineAnswersWithoutStarting_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("told");
    const QStringList usage{QStringLiteral("Usage: pellumbra-mac [--help | --version]\n"),
                            QStringLiteral("--version"),
                            QStringLiteral("PELLUMBRA_API_BASE"),
                            QStringLiteral("PELLUMBRA_OAUTH_BASE"),
                            QStringLiteral("PELLUMBRA_UPDATE_BASE"),
                            QStringLiteral("QELVON_API_KEY"),
                            QStringLiteral("TERMINAL"),
                            QStringLiteral("MIRL_REDUCE_MOTION"),
                            QStringLiteral("QT_MEDIA_BACKEND"),
                            QStringLiteral("PELLUMBRA_MEDIA_MODULE"),
                            QStringLiteral("MIRL_FIRST_PAINT")};
    QTest::newRow("--help") << QStringLiteral("--help") << usage;
    QTest::newRow("-h") << QStringLiteral("-h") << usage;
    QTest::newRow("--version") << QStringLiteral("--version") << QStringList{QStringLiteral("Pellumbra Mac ")};
}

void TestAppShell::commandLineAnswersWithoutStarting()
{
    QFETCH(QString, option);
    QFETCH(QStringList, told);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    // A program that built its application object would fail on this.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PELLUMBRA_APP_PATH), {option});
    QVERIFY(program.waitForFinished(mirl::test::patient(10000)));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(out.startsWith(told.first()), qPrintable(out));
    for (const QString &word : told)
        QVERIFY2(out.contains(word), qPrintable(word));
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"

void TestAppShell::firstFrameLooksLikeTheSettledWindow()
{
    // A first launch: the stage comes on with the shipped photograph, which
    // the first frame already shows under its glass.
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    // Without motion: the welcome sheet stands from the start, the stage still.
    MotionPreference::shared().setReduceMotion(true);
    const auto motion = qScopeGuard([] { MotionPreference::shared().setReduceMotion(false); });
    MirlMacApp app(MirlMacApp::Setup{&model, false});
    app.start();
    MainWindow *window = app.mainWindow();
    // The window shows with the still in: nothing but its paint is left.
    QVERIFY(window->isVisible());
    QVERIFY(!model.background().isAwaitingLaunchStill());
    QVERIFY(!model.background().loadedImage().isNull());
    QImage first;
    FirstPaint::watch(window, [&] { first = onScreen(window); });
    QTRY_VERIFY(!first.isNull());
    QVERIFY(model.background().isEnabled());
    QVERIFY(!model.background().loadedImage().isNull());

    // The Imagine screen, left for after the first frame, comes then and shows.
    QTRY_VERIFY(window->contentView()->imagineScreen());
    model.enterImagine();
    QTRY_VERIFY(window->contentView()->imagineScreen()->isVisible());
    model.enterBuild();
    QTRY_VERIFY(!window->contentView()->imagineScreen()->isVisible());

    bool settled = false;
    FirstPaint::watchSettled(window, [&] { settled = true; });
    QTRY_VERIFY(settled);
    const QImage later = onScreen(window);
    saveShot(first, QStringLiteral("first-frame"));
    saveShot(later, QStringLiteral("settled-frame"));
    // What the first frame showed stays: no swap from a plain look to the stage.
    QVERIFY2(differingShare(first, later, 6) < 0.01, qPrintable(QString::number(differingShare(first, later, 6))));
}
