/*
 * Runs the real main window on a view model from a fixture and checks that menu actions, shortcuts
 * and model calls change what is shown. A test writes its sessions if it needs them, calls make(),
 * and only then builds a Shell, which starts the app on that model. It acts through actions, keys
 * or the model and reads the outcome back from the widgets, polling where the event loop has to
 * turn first. The fixture is declared before the Shell so that the model outlives the app using
 * it.
 */
#include "SessionFixture.h"
#include "app/MirlMacApp.h"
#include "store/ConversationStore.h"
#include "support/Shots.h"
#include "window/ContentView.h"
#include "window/FilePeekView.h"
#include "window/FileTreeView.h"
#include "window/MainContent.h"
#include "window/MainWindow.h"
#include "window/SessionSplitStage.h"
#include "window/SplitChrome.h"
#include "window/TitlebarControls.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QLayout>
#include <QTest>

namespace {

// Needs fixture.make() to have run, since the constructor dereferences the model. The accessors
// dereference what the app returns, so they count on start() having created the window.
struct Shell
{
    explicit Shell(SessionFixture &fixture) : app(MirlMacApp::Setup{fixture.model.get(), false, nullptr})
    {
        // Switched off before start(), as a first launch would lay its sheet over the content
        // under test.
        fixture.model->setShowOnboarding(false);
        app.start();
    }
    MainWindow &window() const { return *app.mainWindow(); }
    MainContent &content() const { return *window().content(); }
    ContentView &view() const { return *window().contentView(); }
    // Null for an unknown name, and the tests call trigger() on the result directly, so a renamed
    // action crashes here instead of failing a check.
    QAction *action(const QString &name) const { return window().findChild<QAction *>(name); }
    bool activate() const
    {
        // Window shortcuts fire only in the active window, so tests that send keys call this first
        // and stop if it returns false.
        window().activateWindow();
        return QTest::qWaitForWindowActive(&window());
    }

    MirlMacApp app;
};

// A labelled stand-in for a view built elsewhere.
QWidget *labelled(const QString &text)
{
    // Has no parent yet: the receiver must adopt it. The object name lets a test tell it from the
    // view it replaces.
    auto *label = new QLabel(text);
    label->setObjectName(text);
    return label;
}

} // namespace

class TestContentView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void menuAndShortcutToggleTheirPart_data();
    void menuAndShortcutToggleTheirPart();
    void paletteOpensFromItsShortcutAndEscapeClosesIt();
    void stageFollowsModeAndSplit();
    void seamsTakeTheirViews();
    void fullWindow();
};

void TestContentView::menuAndShortcutToggleTheirPart_data()
{
    // Column names and types must match the QFETCH lines of the test. "part" holds the object name
    // by which the widget is found inside the content.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("part");
    QTest::newRow("sidebar") << "toggleSidebar" << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S) << "sidebarSlot";
    QTest::newRow("files") << "toggleFiles" << QKeySequence(Qt::CTRL | Qt::Key_B) << "fileTree";
    QTest::newRow("tool log") << "toggleTools" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L) << "toolLogSlot";
}

// Toggles three times, by menu, keys and keys again, so the shortcut is tried in both directions.
// With the sidebar shown at first, it goes hidden, shown, hidden; the start state is read, so
// either default works.
void TestContentView::menuAndShortcutToggleTheirPart()
{
    QFETCH(QString, action);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, part);
    SessionFixture fixture;
    fixture.make();
    Shell shell(fixture);
    QVERIFY(shell.activate());
    // Looks the widget up afresh on each call, and one that does not exist counts as hidden.
    const auto shown = [&] {
        QWidget *widget = shell.content().findChild<QWidget *>(part);
        return widget && widget->isVisible();
    };
    const bool before = shown();
    // A part that slides out (the sidebar) hides once its slide is over.
    shell.action(action)->trigger();
    QTRY_COMPARE(shown(), !before);
    QTest::keySequence(&shell.window(), keys);
    QTRY_COMPARE(shown(), before);
    QTest::keySequence(&shell.window(), keys);
    QTRY_COMPARE(shown(), !before);
}

void TestContentView::paletteOpensFromItsShortcutAndEscapeClosesIt()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    QVERIFY(shell.activate());
    // No palette view exists until one is asked for; the same call returns it once the shortcut
    // has run.
    QVERIFY(!shell.view().commandPalette());
    QTest::keySequence(&shell.window(), QKeySequence(Qt::CTRL | Qt::Key_K));
    QVERIFY(model.showCommandPalette());
    QVERIFY(shell.view().commandPalette());
    // The model's flag and the view change within the key event, but the overlay's visibility
    // follows later and is polled.
    QTRY_VERIFY(shell.content().overlay()->isVisible());
    QTest::keyClick(&shell.window(), Qt::Key_Escape);
    QVERIFY(!model.showCommandPalette());
    QTRY_VERIFY(!shell.content().overlay()->isVisible());

    // A palette view given through the seam takes the stand-in's place.
    shell.view().setCommandPaletteFactory([](QWidget *overlay) {
        // The factory is set while the palette is closed, so the next opening is the one that
        // builds through it. The view is parented to the overlay it is handed.
        auto *sheet = labelled(QStringLiteral("realPalette"));
        sheet->setParent(overlay);
        return sheet;
    });
    shell.action(QStringLiteral("commandPalette"))->trigger();
    QCOMPARE(shell.view().commandPalette()->objectName(), QStringLiteral("realPalette"));
}

// Takes one window from single chat to split, to Imagine, back to build and to single chat again.
// Where both are checked, exactly one of singleChat() and splitStage() is non-null.
void TestContentView::stageFollowsModeAndSplit()
{
    SessionFixture fixture;
    const Conversation a = SessionFixture::session(QStringLiteral("Alpha"));
    const Conversation b = SessionFixture::session(QStringLiteral("Beta"));
    // Sessions go to disk before make(), and the second argument selects Alpha, which is why Alpha
    // ends up in the left pane.
    fixture.writeSessions({a, b}, a.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    ContentView &view = shell.view();
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    QVERIFY(view.singleChat());
    QVERIFY(!view.splitStage());

    model.openSessionInSplit(b.id);
    QVERIFY(view.splitStage());
    QVERIFY(!view.singleChat());
    QCOMPARE(view.splitStage()->leftPane()->sessionID(), a.id);
    QCOMPARE(view.splitStage()->rightPane()->sessionID(), b.id);
    // The view model's split operation moved the panes' focus record.
    QCOMPARE(SplitChrome::shared().focusedID(), b.id);
    // Polled until the pane has its width. The expected value comes from initialPosition() at a
    // fraction of 0.5, so the divider's arithmetic is not repeated here.
    QTRY_COMPARE(view.splitStage()->leftPane()->width(),
                 SessionSplitStage::initialPosition(view.splitStage()->width(), 0.5));

    // Imagine shows its layer over the kept chat layer, and hides the tool log.
    model.setShowToolLog(true);
    model.enterImagine();
    QVERIFY(view.centre()->imagineLayer()->isVisible());
    QVERIFY(!view.centre()->chatLayer()->isVisible());
    // The flag stays on while the mode hides the slot, so enterBuild() below brings the log back
    // without setting it again.
    QVERIFY(!shell.content().toolLogSlot()->isVisible());
    QVERIFY(view.splitStage());
    // Like the chat, the Imagine screen lies below the title band's buttons.
    for (QWidget *layer : {view.centre()->chatLayer(), view.centre()->imagineLayer()}) {
        QVERIFY(layer->layout() && layer->layout()->count() > 0);
        QTRY_COMPARE(layer->layout()->itemAt(0)->geometry().top(), ContentView::kTitleBandHeight);
    }
    model.enterBuild();
    QVERIFY(view.centre()->chatLayer()->isVisible());
    QVERIFY(shell.content().toolLogSlot()->isVisible());

    // Deleting a pane's session ends the split.
    model.conversations()->setConversations({a});
    // The new list lacks Beta, which counts as its deletion. No event loop turns before these
    // checks, so the split has to end within that call.
    QVERIFY(!model.isSessionSplit());
    QVERIFY(view.singleChat());
    QVERIFY(!view.splitStage());
}

void TestContentView::seamsTakeTheirViews()
{
    SessionFixture fixture;
    const Conversation a = SessionFixture::session(QStringLiteral("Alpha"));
    const Conversation b = SessionFixture::session(QStringLiteral("Beta"));
    fixture.writeSessions({a, b}, a.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    ContentView &view = shell.view();

    // Records the arguments of each factory call, in order.
    QList<std::pair<std::optional<QUuid>, bool>> built;
    view.setPaneFactory([&](std::optional<QUuid> id, bool chrome) {
        built.append({id, chrome});
        return labelled(QStringLiteral("chat"));
    });
    // Setting the factory rebuilds the current pane at once. A single chat gets no session id and
    // no chrome; the split then adds two panes with both, making 1 + 2 = 3 calls.
    QCOMPARE(built.size(), 1);
    QCOMPARE(built.last(), std::make_pair(std::optional<QUuid>(), false));
    model.openSessionInSplit(b.id);
    QCOMPARE(built.size(), 3);
    // Uses contains() so that either pane may be built first.
    QVERIFY(built.contains(std::make_pair(std::optional<QUuid>(a.id), true)));
    QVERIFY(built.contains(std::make_pair(std::optional<QUuid>(b.id), true)));

    auto *background = labelled(QStringLiteral("stageBackground"));
    view.setStageBackground(background);
    QCOMPARE(background->geometry(), shell.content().rect());
    QCOMPARE(shell.content().children().indexOf(background), 0); // under the working row

    view.setImagineScreen(labelled(QStringLiteral("imagine")));
    // The screen is handed over in build mode and has to stay hidden until enterImagine().
    QVERIFY(!view.imagineScreen()->isVisible());
    model.enterImagine();
    QVERIFY(view.imagineScreen()->isVisible());
}

void TestContentView::fullWindow()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("Pellumbra"));
    for (const char *name : {"README.md", "src/main.cpp", "src/window.cpp", "docs/guide.md", "CMakeLists.txt"}) {
        const QString path = project + QLatin1Char('/') + QString::fromLatin1(name);
        // Creates "src" and "docs" on the way, since opening a file does not make its folder.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# Pellumbra\n\nA line of the readme.\nAnother line.\n");
    }
    const Conversation a = SessionFixture::session(QStringLiteral("Refactor the parser"), project);
    const Conversation b = SessionFixture::session(QStringLiteral("Write the release notes"), project);
    fixture.writeSessions({a, b}, a.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    model.setShowProjectPanel(true);
    model.openSessionInSplit(b.id);
    model.toggleFiles(a.id);
    // The walk's results arrive through the event loop: listen before it turns.
    QSignalSpy loaded(shell.view().fileTree(), &FileTreeView::loaded);
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));
    // Searches the whole record, as signals carrying false may come before or after the complete
    // result.
    QTRY_VERIFY(loaded.contains(QVariantList{true}));
    model.peekFile(QUrl::fromLocalFile(project + QStringLiteral("/README.md")));
    // Opening Beta in the split focused its pane, so the peek belongs on the right and the left
    // pane must stay without one.
    SplitPaneHost *right = shell.view().splitStage()->rightPane();
    QTRY_VERIFY(right->chatHost()->peek()->isVisible());
    QVERIFY(!shell.view().splitStage()->leftPane()->chatHost()->peek()->isVisible());
    QVERIFY(shell.view().toolButtons()->isVisible());
    // bottom() is the last row inside the rectangle, so "less than" keeps the buttons wholly
    // within the band.
    QVERIFY(shell.view().leadingControls()->geometry().bottom() < ContentView::kTitleBandHeight);
    // Lets pending layout and painting finish before the picture is taken.
    QTest::qWait(50);
    saveShot(&shell.window(), QStringLiteral("main-window-split"));
}

QTEST_MAIN(TestContentView)
#include "tst_content_view.moc"
