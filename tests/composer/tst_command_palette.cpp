/*
 * Drives the command palette over a real AppViewModel and checks what it lists, how its search,
 * selection and keys behave, and that its commands act as the menu's do. The commands are a table
 * computed from the model's current state, which the view filters. Running one lowers the model's
 * showCommandPalette flag at once and does the work on a later event loop turn, so tests check the
 * flag directly but wait with QTRY for the effect. A Sheet listens to its model and is declared
 * after it, so that it is destroyed first. The skin store is shared by the tests and set back
 * before each.
 */
#include "../session/SessionFixture.h"
#include "app/AppMenus.h"
#include "support/StageHost.h"
#include "support/StripedFloor.h"
#include "composer/views/CommandPalette.h"
#include "support/Shots.h"
#include "kit/IconButton.h"
#include "theme/OutsideLinks.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include <QAction>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QTest>

namespace {

// Keeps the order of the commands, so comparing two id lists also checks their order.
QStringList ids(const QList<PaletteCommand> &commands)
{
    QStringList out;
    for (const PaletteCommand &command : commands)
        out.append(command.id);
    return out;
}

// Builds the table anew on each call, so the result shows the model's state at that moment and
// does not follow later changes. Callers that dereference the result directly rely on the id being
// in the table.
std::optional<PaletteCommand> command(AppViewModel &model, const QString &id)
{
    for (const PaletteCommand &c : CommandPaletteView::commands(model)) {
        if (c.id == id)
            return c;
    }
    return std::nullopt;
}

// A window with a stage picture, and the palette in it while the model asks.
struct Sheet
{
    // The host owns the palette as its child widget. The QPointer turns null if the palette is
    // deleted first, which the handler below checks.
    QWidget host;
    QPointer<CommandPaletteView> palette;
    // Without `stage`, no stage picture: the window's floor is a striped one.
    explicit Sheet(AppViewModel &model, bool stage = true)
    {
        if (stage) {
            dressAsStage(host, QSize(900, 640), {{0, QColor(0x1d, 0x2b, 0x48)}, {1, QColor(0x5a, 0x33, 0x40)}});
        } else {
            host.resize(900, 640);
            (new StripedFloor(&host))->setGeometry(host.rect());
        }
        // The flag goes up before the palette is built and before the handler is connected, so the
        // handler first acts on a later change. With the flag still down, any change of the model
        // would hide the palette.
        model.setShowCommandPalette(true);
        palette = qobject_cast<CommandPaletteView *>(CommandPaletteView::factory(model)(&host));
        // Closed when the model's flag goes down, as the window does.
        QObject::connect(&model, &AppViewModel::changed, &host, [this, &model] {
            // Runs on any change of the model, and only ever hides. Raising the flag again does
            // not make this handler show the palette. The host is the connection's context, so the
            // handler is cut off when the window is destroyed.
            if (!model.showCommandPalette() && palette)
                palette->hide();
        });
        host.show();
        host.activateWindow();
    }
};

} // namespace

// The command palette: its filter, its texts that follow the state, its keys,
// and commands that do what the menu's twins do.
class TestCommandPalette : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before each test function and each data row. Tests that switch skins can
    // therefore leave the last one applied.
    void init() { SkinStore::shared().apply(QStringLiteral("midnight-ink"), false); }
    void filters_data();
    void filters();
    void textsFollowTheState();
    void backToBuildReturnsWhateverTheGallery_data();
    void backToBuildReturnsWhateverTheGallery();
    void hintsAreTheMenuShortcuts();
    void returnRunsFirstMatchAfterClosing();
    void selectionFollowsArrowsAndFiltering();
    void noMatchAndEscapeRunNothing();
    void clearButtonBringsBackEveryRow();
    void coversWhatLiesBeneathWithTheStageHidden();
    void shots();
};

void TestCommandPalette::filters_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    // An empty expected list stands for every row, which is what a blank query gives. A query that
    // matches nothing is written as the single entry "-", since an empty list is already taken.
    QTest::newRow("blank") << QStringLiteral("  \n\t ") << QStringList();
    QTest::newRow("capitals") << QStringLiteral("SETTINGS") << QStringList{QStringLiteral("settings")};
    // The tip row stands only where this build has a tip link to open.
    QTest::newRow("keyword and title") << QStringLiteral("paypal")
                                       << (Donation::isConfigured() ? QStringList{QStringLiteral("donate")}
                                                                    : QStringList{QStringLiteral("-")});
    QTest::newRow("keyword only") << QStringLiteral("nsfw") << QStringList{QStringLiteral("wallpaper-toggle")};
    // The outer spaces are trimmed away, but the one between the words is part of the match.
    QTest::newRow("inner space") << QStringLiteral(" hide sidebar ") << QStringList{QStringLiteral("toggle-sidebar")};
    QTest::newRow("subtitle") << QStringLiteral("no file open") << QStringList{QStringLiteral("close-peek")};
    // Matches come in the order of the command table, not ranked by how well they match.
    QTest::newRow("table order") << QStringLiteral("shell")
                                 << QStringList{QStringLiteral("toggle-tools"), QStringLiteral("terminal")};
    QTest::newRow("nothing") << QStringLiteral("zebra crossing") << QStringList{QStringLiteral("-")};
}

void TestCommandPalette::filters()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    const QList<PaletteCommand> all = CommandPaletteView::commands(model);
    // The tip row accounts for the difference. Adding or removing a command means changing both
    // numbers.
    QCOMPARE(all.size(), Donation::isConfigured() ? 16 : 15);
    const QStringList got = ids(CommandPaletteView::filter(all, query));
    if (expected.isEmpty())
        QCOMPARE(got, ids(all));
    else if (expected == QStringList{QStringLiteral("-")})
        QVERIFY(got.isEmpty());
    else
        QCOMPARE(got, expected);
}

void TestCommandPalette::textsFollowTheState()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    // Both states are set explicitly, so the check does not depend on whether the sidebar starts
    // open.
    model.setShowSidebar(true);
    QCOMPARE(command(model, QStringLiteral("toggle-sidebar"))->title, QStringLiteral("Hide Sidebar"));
    QCOMPARE(command(model, QStringLiteral("toggle-sidebar"))->systemImage, QStringLiteral("sidebar.left"));
    model.setShowSidebar(false);
    QCOMPARE(command(model, QStringLiteral("toggle-sidebar"))->title, QStringLiteral("Show Sidebar"));
    QCOMPARE(command(model, QStringLiteral("toggle-sidebar"))->systemImage, QStringLiteral("sidebar.right"));
    QCOMPARE(command(model, QStringLiteral("stop"))->subtitle, QStringLiteral("This chair is idle"));
    QCOMPARE(command(model, QStringLiteral("clear-attachments"))->subtitle, QStringLiteral("None pending"));
    QCOMPARE(command(model, QStringLiteral("imagine"))->title, QStringLiteral("Open Imagine"));
    model.enterImagine();
    QCOMPARE(command(model, QStringLiteral("imagine"))->title, QStringLiteral("Back to Build"));

    // A toggle does what its menu twin does: it flips the panel.
    Sheet sheet(model);
    // Read just before the run, because the expected result is the opposite of whatever the panel
    // shows now.
    const bool files = model.showProjectPanel();
    // The temporary command dies at the end of this statement, before the effect is waited for, so
    // work that run() puts off must not refer back to it.
    sheet.palette->run(*command(model, QStringLiteral("toggle-files")));
    QVERIFY(!model.showCommandPalette());
    QTRY_COMPARE(model.showProjectPanel(), !files);
}

void TestCommandPalette::backToBuildReturnsWhateverTheGallery_data()
{
    QTest::addColumn<bool>("galleryOpen");
    QTest::newRow("gallery closed") << false;
    QTest::newRow("gallery open") << true;
}

void TestCommandPalette::backToBuildReturnsWhateverTheGallery()
{
    QFETCH(bool, galleryOpen);
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    // Imagine is entered in two ways, from the title bar or directly. Both must reach the same
    // stage mode before the way back is tried.
    if (galleryOpen)
        model.openImagineFromTitlebar();
    else
        model.enterImagine();
    QCOMPARE(model.stageMode(), StageMode::imagine);
    Sheet sheet(model);
    // These words are the title of the "imagine" row only while Imagine is showing, so the search
    // finds the command in its changed form. submit() then runs the selected row, the first match.
    sheet.palette->searchField()->setText(QStringLiteral("back to build"));
    sheet.palette->submit();
    QTRY_COMPARE(model.stageMode(), StageMode::build);
    // From the build surface it opens Imagine again.
    model.setShowCommandPalette(true);
    // The command is looked up again here, since the one used before was built for the other stage
    // mode.
    sheet.palette->run(*command(model, QStringLiteral("imagine")));
    QTRY_COMPARE(model.stageMode(), StageMode::imagine);
}

void TestCommandPalette::hintsAreTheMenuShortcuts()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    // Real menus are built on a bar of their own, so the hints are compared with the actions'
    // actual shortcuts and not with a second list kept here.
    QMenuBar bar;
    const AppMenus menus = AppMenus::build(&bar);
    const QList<QPair<QString, QAction *>> twins{{QStringLiteral("new-session"), menus.newBuildSession},
                                                 {QStringLiteral("toggle-sidebar"), menus.toggleSidebar},
                                                 {QStringLiteral("open-project"), menus.openProjectFolder},
                                                 {QStringLiteral("export"), menus.exportSession},
                                                 {QStringLiteral("compact"), menus.compactSession},
                                                 {QStringLiteral("settings"), menus.settings}};
    for (const auto &[id, action] : twins) {
        // A missing hint fails here with the command's id, before the next line would dereference
        // it.
        QVERIFY2(command(model, id)->shortcutHint, qPrintable(id));
        // NativeText spells shortcuts the platform's way, so the hint must be made in the same
        // format.
        QCOMPARE(*command(model, id)->shortcutHint, action->shortcut().toString(QKeySequence::NativeText));
    }
    QCOMPARE(command(model, QStringLiteral("settings"))->title, menus.settings->text());
    QCOMPARE(command(model, QStringLiteral("export"))->title, menus.exportSession->text());
}

void TestCommandPalette::returnRunsFirstMatchAfterClosing()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    // The log starts hidden so that the row reads "Show Tools" and a run of the command can be
    // seen as the flag going up.
    model.setShowToolLog(false);
    Sheet sheet(model);
    QVERIFY(QTest::qWaitForWindowActive(&sheet.host));
    // Proves that the palette gives its field the focus without a click. The key events below are
    // sent to the field directly and would not show that.
    QTRY_VERIFY(sheet.palette->searchField()->hasFocus());
    // "tools" matches the tool log first, then nothing else before it.
    QTest::keyClicks(sheet.palette->searchField(), QStringLiteral("tools"));
    QCOMPARE(sheet.palette->rows().first()->accessibleName(), QStringLiteral("Show Tools"));
    QTest::keyClick(sheet.palette->searchField(), Qt::Key_Return);
    // Closed at once; the command runs on a later turn.
    QVERIFY(!model.showCommandPalette());
    // Still down straight after the key press: the action has been put off, not run inside the key
    // handler.
    QVERIFY(!model.showToolLog());
    QTRY_VERIFY(model.showToolLog());
}

void TestCommandPalette::selectionFollowsArrowsAndFiltering()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    model.setShowToolLog(false);
    // Remembered to show at the end that Return did not run the sidebar command in place of the
    // selected one.
    const bool sidebar = model.showSidebar();
    Sheet sheet(model);
    QVERIFY(QTest::qWaitForWindowActive(&sheet.host));
    QTRY_VERIFY(sheet.palette->searchField()->hasFocus());
    QLineEdit *field = sheet.palette->searchField();
    // Opens on the first row; the arrows move it and stop at the ends.
    QCOMPARE(sheet.palette->selectedIndex(), 0);
    QTest::keyClick(field, Qt::Key_Up);
    QCOMPARE(sheet.palette->selectedIndex(), 0);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(sheet.palette->selectedIndex(), 2);
    // Twenty presses are more than the list needs. From row 2 of 16, thirteen reach the last
    // index, 15, and the other seven must neither move past it nor wrap to the top.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(sheet.palette->selectedIndex(), int(CommandPaletteView::commands(model).size()) - 1);
    // The last row was scrolled into the capped list's view.
    QWidget *last = sheet.palette->rows().last();
    // The row's parent is the scrolled content, and that widget's parent is the viewport. Another
    // layer of widgets in the palette would break this walk.
    QWidget *viewport = last->parentWidget()->parentWidget();
    QVERIFY(viewport->rect().contains(QRect(last->mapTo(viewport, QPoint(0, 0)), last->size())));
    // Typing filters and selects the new first row again.
    QTest::keyClicks(field, QStringLiteral("side"));
    // The selection stood on the last row of the full list, an index the shorter list may not
    // have, so filtering must reset it.
    QCOMPARE(sheet.palette->selectedIndex(), 0);
    // Four backspaces take out the four letters of "side" and bring back the full list with its
    // first row selected. Three presses of Down then reach index 3.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    // Return runs the row the selection is on, not the first one.
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(sheet.palette->rows().at(3)->accessibleName(), QStringLiteral("Show Tools"));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!model.showCommandPalette());
    QTRY_VERIFY(model.showToolLog());
    QCOMPARE(model.showSidebar(), sidebar);
}

void TestCommandPalette::noMatchAndEscapeRunNothing()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Sheet sheet(model);
    QVERIFY(QTest::qWaitForWindowActive(&sheet.host));
    QTRY_VERIFY(sheet.palette->searchField()->hasFocus());
    QTest::keyClicks(sheet.palette->searchField(), QStringLiteral("qqq"));
    QVERIFY(sheet.palette->showsNoMatches());
    QVERIFY(sheet.palette->rows().isEmpty());
    QTest::keyClick(sheet.palette->searchField(), Qt::Key_Return);
    // With no match, Return has nothing to run and must leave the palette open.
    QVERIFY(model.showCommandPalette());
    const bool sidebar = model.showSidebar();
    QTest::keyClick(sheet.palette->searchField(), Qt::Key_Escape);
    QVERIFY(!model.showCommandPalette());
    // A wrongly started command would run on a later turn, so the event loop gets some time before
    // the check. QTRY would not do: it passes at once when nothing has changed yet.
    QTest::qWait(20);
    QCOMPARE(model.showSidebar(), sidebar);
}

void TestCommandPalette::clearButtonBringsBackEveryRow()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    Sheet sheet(model);
    const qsizetype all = CommandPaletteView::commands(model).size();
    QCOMPARE(sheet.palette->rows().size(), all);
    // isHidden() reports the button's own state and, unlike isVisible(), does not depend on the
    // window being shown.
    QVERIFY(sheet.palette->clearButton()->isHidden());
    sheet.palette->searchField()->setText(QStringLiteral("compact"));
    QCOMPARE(sheet.palette->rows().size(), 1);
    QVERIFY(!sheet.palette->clearButton()->isHidden());
    QTest::mouseClick(sheet.palette->clearButton(), Qt::LeftButton);
    QCOMPARE(sheet.palette->searchField()->text(), QString());
    QCOMPARE(sheet.palette->rows().size(), all);
    // The list is capped in height and scrolls.
    QVERIFY(sheet.palette->height() <= 360 + 120);
}

// With the stage hidden the palette's glass is as solid as over the stage:
// a transcript's lines beneath never show between its rows.
void TestCommandPalette::coversWhatLiesBeneathWithTheStageHidden()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    for (const QString &skin : {QStringLiteral("midnight-ink"), QStringLiteral("linen-morning")}) {
        // The skin is applied before the sheet is built, and each pass has its own window, so
        // nothing painted in the previous skin is reused.
        SkinStore::shared().apply(skin, false);
        Sheet sheet(model, false);
        QVERIFY(QTest::qWaitForWindowExposed(&sheet.host));
        QTRY_VERIFY(sheet.palette && sheet.palette->isVisible());
        // One fixed pixel format for both skins, without transparency, so that only the final
        // colours are examined.
        const QImage shown = sheet.host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect glass = sheet.palette->geometry();
        // Down the palette's leading margin, below its rounded corner.
        const SeenThrough seen = SeenThrough::down(shown, glass.left() + 3, glass.top() + 24, glass.bottom() - 24);
        // Taken before the check, because a failing QVERIFY2 leaves the function at once and the
        // picture is most useful then.
        saveShot(&sheet.host, QStringLiteral("palette-stage-hidden-") + skin);
        QVERIFY2(!seen.showsLines(), qPrintable(skin + QStringLiteral(": the lines show through (") + seen.describe() + u')'));
    }
}

void TestCommandPalette::shots()
{
    // Without the variable the test is reported as skipped, not passed.
    if (qEnvironmentVariableIsEmpty("MIRL_SHOTS"))
        QSKIP("pictures only when MIRL_SHOTS names a folder");
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    for (const QString &skin : {QStringLiteral("midnight-ink"), QStringLiteral("linen-morning")}) {
        SkinStore::shared().apply(skin, false);
        Sheet sheet(model);
        QVERIFY(QTest::qWaitForWindowExposed(&sheet.host));
        // Gives pending layout and paint events a chance to run before the window is captured; the
        // same wait follows each change of the query.
        QTest::qWait(20);
        saveShot(&sheet.host, QStringLiteral("palette-") + skin);
        sheet.palette->searchField()->setText(QStringLiteral("files"));
        QTest::qWait(20);
        saveShot(&sheet.host, QStringLiteral("palette-files-") + skin);
        // Matches no command, so the third picture shows the palette's empty state.
        sheet.palette->searchField()->setText(QStringLiteral("zzz"));
        QTest::qWait(20);
        saveShot(&sheet.host, QStringLiteral("palette-none-") + skin);
    }
}

// Unlike the guiless main, this one creates a full QApplication, which the widgets need.
QTEST_MAIN(TestCommandPalette)
#include "tst_command_palette.moc"
