// The keyboard in the whole app: where the keys go when the window opens and
// when whatever held them goes away (a split pane closed, a popover, the
// palette, an answered approval), what Esc does beside an approval card, and
// a walk with Tab alone through the window, every tray popover, the palette and
// Settings under the reference skins with the stage shown and hidden: every
// stop has a name, and a ring that stands out from what lies around it by the
// contrast the focus-ring role asks, read back from the window's paint.
#include "ContrastReading.h"
#include "SessionFixture.h"
#include "app/MirlMacApp.h"
#include "app/SettingsWindow.h"
#include "app/UpdateVerdictBox.h"
#include "composer/views/ApprovalCard.h"
#include "composer/views/CommandPalette.h"
#include "composer/views/ComposerBar.h"
#include "composer/views/ComposerInputCard.h"
#include "composer/views/ComposerTrayRight.h"
#include "composer/views/StageTrayPopovers.h"
#include "composer/views/TrayChip.h"
#include "kit/FocusRing.h"
#include "kit/IconButton.h"
#include "kit/PromptField.h"
#include "kit/TabChain.h"
#include "settings/views/SettingsView.h"
#include "support/Shots.h"
#include "theme/MotionPreference.h"
#include "window/ContentView.h"
#include "window/MainWindow.h"
#include "session/SessionListModel.h"
#include "window/SessionSplitStage.h"
#include "window/SidebarControls.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <cmath>
#include <functional>

using namespace ContrastReading;

namespace {

// A write the agent asks consent for.
constexpr const char *kWriteScenario = R"({"responses": [
    {"events": [{"function_call": {"name": "write_file", "call_id": "w1",
                                   "arguments": "{\"path\":\"notes.txt\",\"content\":\"hi\\n\"}"}}]},
    {"events": [{"text": "Written."}]}]})";

ChatMessage message(MessageRole role, const QString &content, int minute)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.content = content;
    m.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600 + 60 * minute);
    return m;
}

// A finished turn: a question, a folded tool step and a reply with a code block.
QList<ChatMessage> finishedTurn()
{
    ChatMessage ask = message(MessageRole::user, QStringLiteral("Tidy the parser and tell me what changed."), 0);
    ChatMessage read = message(MessageRole::assistant, QStringLiteral("Reading the parser first."), 1);
    ToolCallRecord call;
    call.id = QStringLiteral("call_1");
    call.name = QStringLiteral("read_file");
    call.argumentsJSON = QStringLiteral("{\"path\":\"src/Parser.cpp\"}");
    read.toolCalls = QList<ToolCallRecord>{call};
    ChatMessage result = message(MessageRole::tool, QStringLiteral("(file contents)"), 2);
    result.toolCallId = QStringLiteral("call_1");
    ChatMessage answer = message(MessageRole::assistant,
                                 QStringLiteral("The parser now reads one line at a time.\n\n"
                                                "```cpp\nwhile (next(line))\n    feed(line);\n```\n\nThe build passes."),
                                 3);
    return {ask, read, result, answer};
}

// The app over two sessions with project folders, its window shown and active.
struct App
{
    explicit App(SessionFixture &fixture, const QByteArray &scenario = {}, bool withTurn = false)
    {
        Conversation a = SessionFixture::session(QStringLiteral("First"), fixture.folder(QStringLiteral("one")));
        Conversation b = SessionFixture::session(QStringLiteral("Second"), fixture.folder(QStringLiteral("two")));
        // Turns enough that the first ones lie above the transcript's view.
        QList<ChatMessage> turns;
        for (int turn = 0; withTurn && turn < 4; ++turn)
            turns += finishedTurn();
        if (withTurn)
            a.messages = turns;
        first = a.id;
        second = b.id;
        fixture.writeSessions({a, b}, a.id);
        if (!scenario.isEmpty())
            fixture.script(QJsonDocument::fromJson(scenario).object());
        model = &fixture.make();
        model->setShowOnboarding(false);
        MirlMacApp::Setup setup;
        setup.model = model;
        setup.installGuard = false;
        app = std::make_unique<MirlMacApp>(setup);
        app->start();
        window()->resize(1280, 800);
        window()->activateWindow();
    }

    MainWindow *window() const { return app->mainWindow(); }

    // The composer of the focused pane, as the window's home finds it.
    ComposerInputCard *card() const
    {
        for (ComposerInputCard *card : window()->findChildren<ComposerInputCard *>())
            if (card->isVisible() && card->paneHasFocus())
                return card;
        return nullptr;
    }
    PromptField *composer() const { return card() ? card()->field() : nullptr; }
    ComposerBar *bar() const { return card() ? qobject_cast<ComposerBar *>(card()->parentWidget()) : nullptr; }

    AppViewModel *model = nullptr;
    std::unique_ptr<MirlMacApp> app;
    QUuid first;
    QUuid second;
};

// Types `text` where the keyboard is now.
void type(const QString &text)
{
    QTest::keyClicks(QApplication::focusWidget(), text);
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

QString nameOf(QWidget *widget)
{
    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(widget);
    return a11y ? a11y->text(QAccessible::Name) : QString();
}

QString describe(QWidget *widget)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), nameOf(widget));
}

// Fewer pixels in the ring's colour than this is no ring to see.
constexpr int kRingPixels = 12;

// Every element under `root` (itself included) that tells readers of the
// screen it is focused.
QStringList focusedIn(QAccessibleInterface *root)
{
    QStringList focused;
    if (!root || root->state().invisible)
        return focused;
    if (root->state().focused)
        focused << (root->object() && root->object()->isWidgetType()
                        ? describe(static_cast<QWidget *>(root->object()))
                        : QStringLiteral("%1 \"%2\"").arg(int(root->role())).arg(root->text(QAccessible::Name)));
    for (int i = 0; i < root->childCount(); ++i)
        focused += focusedIn(root->child(i));
    return focused;
}

enum class Box { failedSend, updateFailed, updateAvailable, notice };

enum class Path { launch, splitClosedByClick, splitClosedByKey, trayPopover, stagePopover, palette, approvalAnswered };

} // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Box)

class TestKeyboardWalk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void keysComeHome_data();
    void keysComeHome();
    void popoverClosedHandsKeysBack_data();
    void popoverClosedHandsKeysBack();
    void tabIntoSessionsLandsOnOpenSession_data();
    void tabIntoSessionsLandsOnOpenSession();
    void fontPopoverListIsOneStop();
    void paletteShowsOneCurrentRow();
    void escapeBesideAnApproval_data();
    void escapeBesideAnApproval();
    void clickedControlsShowRingOnKey_data();
    void clickedControlsShowRingOnKey();
    void walk_data();
    void walk();
    void boxHasOneFocused_data();
    void boxHasOneFocused();

private:
    // Tabs from the stop that has the keys until the walk comes back to it,
    // or for `most` stops when given; every stop is checked on the way.
    // `within` holds every stop.
    void walkStops(QWidget *window, QWidget *within, const QString &where, int *stops, int most = 0);
    void checkStop(QWidget *window, QWidget *stop, const QString &where);
    // Rings read back in the current walk.
    int m_rings = 0;
};

void TestKeyboardWalk::initTestCase()
{
    MotionPreference::shared().setReduceMotion(true);
}

void TestKeyboardWalk::keysComeHome_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<bool>("caretAtEnd");
    QTest::newRow("launch") << Path::launch << false;
    QTest::newRow("split pane closed by a click") << Path::splitClosedByClick << false;
    QTest::newRow("split pane closed from the keyboard") << Path::splitClosedByKey << false;
    QTest::newRow("tray popover closed") << Path::trayPopover << true;
    QTest::newRow("stage tray popover closed") << Path::stagePopover << true;
    QTest::newRow("palette closed") << Path::palette << false;
    QTest::newRow("approval answered") << Path::approvalAnswered << false;
}

// Whatever took the keys and went away, they come back to the composer of the
// focused pane: what is typed next lands in its draft (at its end where a
// popover closed) and presses no button.
void TestKeyboardWalk::keysComeHome()
{
    QFETCH(Path, path);
    QFETCH(bool, caretAtEnd);
    SessionFixture fixture;
    App app(fixture, path == Path::approvalAnswered ? QByteArray(kWriteScenario) : QByteArray());
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    QTRY_VERIFY(app.composer());
    // At launch the composer has the keys; the other paths start there.
    if (path != Path::launch)
        app.composer()->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());
    const QString draft = QStringLiteral("half a thought");
    type(draft);
    QCOMPARE(app.card()->draft(), draft);

    switch (path) {
    case Path::launch:
        break;
    case Path::splitClosedByClick:
    case Path::splitClosedByKey: {
        app.model->openSessionInSplit(app.second);
        SessionSplitStage *split = nullptr;
        QTRY_VERIFY((split = app.window()->contentView()->splitStage()) && split->isVisible());
        SplitPaneHost *left = split->leftPane();
        QTRY_VERIFY(left->closeButton()->isVisible());
        left->claimFocus();
        QTRY_VERIFY(app.composer());
        app.composer()->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), app.composer());
        if (path == Path::splitClosedByClick) {
            QTest::mouseClick(left->closeButton(), Qt::LeftButton);
        } else {
            left->closeButton()->setFocus(Qt::TabFocusReason);
            press(Qt::Key_Space);
        }
        QTRY_VERIFY(!app.window()->contentView()->splitStage());
        break;
    }
    case Path::trayPopover: {
        // The caret left at the draft's start; the permissions menu opened
        // from its chip and closed with Esc.
        press(Qt::Key_Home);
        TrayChip *chip = app.bar()->permissionChip();
        chip->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        QTRY_VERIFY(app.bar()->popoverContent());
        QTRY_VERIFY(app.bar()->popoverFrame()->isAncestorOf(QApplication::focusWidget()));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!app.bar()->trayPopover());
        break;
    }
    case Path::stagePopover: {
        press(Qt::Key_Home);
        auto *tray = app.bar()->findChild<ComposerTrayRight *>();
        QVERIFY(tray);
        tray->fontButton()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        QTRY_VERIFY(tray->popoverContent());
        QTRY_VERIFY(tray->popoverFrame()->isAncestorOf(QApplication::focusWidget()));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!tray->trayPopover());
        break;
    }
    case Path::palette:
        press(Qt::Key_K, Qt::ControlModifier);
        QTRY_VERIFY(app.model->showCommandPalette());
        QTRY_VERIFY(QApplication::focusWidget() != app.composer());
        press(Qt::Key_Escape);
        QTRY_VERIFY(!app.model->showCommandPalette());
        break;
    case Path::approvalAnswered: {
        app.model->send(QStringLiteral("Write a note"), app.first);
        auto *card = app.window()->findChild<ApprovalCard *>();
        QVERIFY(card);
        QTRY_VERIFY(card->isVisible() && app.model->pendingApproval(app.first));
        card->approveButton()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        QTRY_VERIFY(!app.model->pendingApproval(app.first));
        break;
    }
    }

    QTRY_VERIFY(app.composer());
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());
    PromptField *field = app.composer();
    if (caretAtEnd)
        QTRY_COMPARE(field->textCursor().position(), field->toPlainText().size());
    const QString before = app.card()->draft();
    const bool sidebar = app.model->showSidebar();
    type(QStringLiteral(" more"));
    if (caretAtEnd)
        QCOMPARE(app.card()->draft(), before + QStringLiteral(" more"));
    else
        QVERIFY(app.card()->draft().contains(QStringLiteral(" more")));
    // Space pressed no button on its way.
    QCOMPARE(app.model->showSidebar(), sidebar);
}

void TestKeyboardWalk::popoverClosedHandsKeysBack_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<bool>("byClick");
    for (const QString &opener : {QStringLiteral("project"), QStringLiteral("permissions"), QStringLiteral("model"),
                                  QStringLiteral("context"), QStringLiteral("skin"), QStringLiteral("font"),
                                  QStringLiteral("voice"), QStringLiteral("dock")}) {
        QTest::newRow(qPrintable(opener + QStringLiteral(", a click on the stage"))) << opener << true;
        QTest::newRow(qPrintable(opener + QStringLiteral(", Esc"))) << opener << false;
    }
}

// Every tray popover and the wallpaper dock, opened with the pointer and
// closed by a click on the stage, or opened from the keyboard and closed with
// Esc: the keys come back to the composer with the caret at the end of the
// draft, and the next key types there (no ring round what the click hit).
void TestKeyboardWalk::popoverClosedHandsKeysBack()
{
    QFETCH(QString, opener);
    QFETCH(bool, byClick);
    SessionFixture fixture;
    App app(fixture, {}, true);
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());
    type(QStringLiteral("abc def"));
    press(Qt::Key_Home);
    QCOMPARE(app.composer()->textCursor().position(), 0);

    auto *tray = app.bar()->findChild<ComposerTrayRight *>();
    QVERIFY(tray);
    const bool chip = opener == u"project" || opener == u"permissions" || opener == u"model" || opener == u"context";
    QWidget *button = opener == u"project"       ? static_cast<QWidget *>(app.bar()->projectChip())
                      : opener == u"permissions" ? app.bar()->permissionChip()
                      : opener == u"model"       ? app.bar()->modelChip()
                      : opener == u"context"     ? app.bar()->contextChip()
                      : opener == u"skin"        ? static_cast<QWidget *>(tray->skinButton())
                      : opener == u"font"        ? tray->fontButton()
                      : opener == u"voice"       ? tray->voiceButton()
                                                 : tray->galleryButton();
    QWidget *frame = chip ? static_cast<QWidget *>(app.bar()->popoverFrame()) : tray->popoverFrame();
    const auto open = [&] { return chip ? app.bar()->popoverContent() != nullptr : tray->popoverContent() != nullptr; };
    if (byClick) {
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        button->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
    }
    QTRY_VERIFY(open());
    QTRY_VERIFY(frame->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == frame);

    auto *stage = app.window()->findChild<QAbstractScrollArea *>(QStringLiteral("stageScroll"));
    QVERIFY(stage);
    if (byClick)
        QTest::mouseClick(stage->viewport(), Qt::LeftButton, {}, QPoint(stage->viewport()->width() / 2, 12));
    else
        press(Qt::Key_Escape);
    QTRY_VERIFY(!open());
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());
    QTRY_COMPARE(app.composer()->textCursor().position(), int(app.composer()->toPlainText().size()));
    type(QStringLiteral("d"));
    QCOMPARE(app.card()->draft(), QStringLiteral("abc defd"));
    QVERIFY(FocusRing::shownIn(app.window()).around != stage);
}

void TestKeyboardWalk::tabIntoSessionsLandsOnOpenSession_data()
{
    QTest::addColumn<bool>("forward");
    QTest::newRow("Tab") << true;
    QTest::newRow("Shift+Tab") << false;
}

// With a pinned session first in the list and another one open, Tab (or
// Shift+Tab) into the list puts the keys, and the ring, on the open one.
void TestKeyboardWalk::tabIntoSessionsLandsOnOpenSession()
{
    QFETCH(bool, forward);
    SessionFixture fixture;
    App app(fixture);
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    app.model->conversations()->togglePin(app.first);
    app.model->conversations()->select(app.second);
    QTRY_VERIFY(app.composer());
    app.composer()->setFocus(Qt::TabFocusReason);
    auto *list = app.window()->findChild<QAbstractItemView *>(QStringLiteral("sessionList"));
    QVERIFY(list);
    auto *rows = qobject_cast<SessionListModel *>(list->model());
    QVERIFY(rows);
    const auto firstSession = [rows]() -> QUuid {
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->row(i).isSession())
                return rows->row(i).id;
        return {};
    };
    QTRY_COMPARE(firstSession(), app.first);
    const auto openRow = [rows]() -> QUuid {
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->row(i).isSession() && rows->row(i).fill == SessionRow::Fill::selected)
                return rows->row(i).id;
        return {};
    };
    QTRY_COMPARE(openRow(), app.second);
    for (int i = 0; i < 60 && QApplication::focusWidget() != list; ++i)
        press(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), list);
    QVERIFY(list->currentIndex().isValid());
    QCOMPARE(rows->row(list->currentIndex().row()).id, app.second);
    QTRY_VERIFY(FocusRing::shownIn(app.window()).around == list);
}

// The stage-font popover's face list is one stop: from the chosen face, Tab
// and Shift+Tab reach the weight buttons within a few stops, and Tab comes
// back into the list on the chosen face.
void TestKeyboardWalk::fontPopoverListIsOneStop()
{
    SessionFixture fixture;
    App app(fixture);
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());
    auto *tray = app.bar()->findChild<ComposerTrayRight *>();
    QVERIFY(tray);
    tray->fontButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    StageFontPopover *popover = nullptr;
    QTRY_VERIFY((popover = qobject_cast<StageFontPopover *>(tray->popoverContent())));
    QVERIFY(popover->installedRows().size() > 3);
    QTRY_VERIFY(popover->isAncestorOf(QApplication::focusWidget()));
    auto *face = qobject_cast<TrayListRow *>(QApplication::focusWidget());
    QVERIFY2(face && face->isSelected(), "the keys land on the chosen face");
    const auto isWeight = [&] {
        return popover->weightCells().contains(qobject_cast<TrayChoiceCell *>(QApplication::focusWidget()));
    };
    for (const bool forward : {true, false}) {
        face->setFocus(Qt::TabFocusReason);
        int stops = 0;
        while (!isWeight() && stops < 8) {
            press(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
            ++stops;
        }
        QVERIFY2(isWeight(), qPrintable(QStringLiteral("%1 never reached the weights").arg(forward ? "Tab" : "Shift+Tab")));
        QVERIFY2(stops <= (forward ? 1 : 4), qPrintable(QString::number(stops)));
    }
    // Back into the list from the first weight: on the chosen face, whatever
    // row the keys left.
    popover->installedRows().at(2)->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    QVERIFY(isWeight());
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), face);
}

// The palette's list is one stop that Tab enters on the selected row; the
// keys and the selection's wash stay on one row as the arrows move them.
void TestKeyboardWalk::paletteShowsOneCurrentRow()
{
    SessionFixture fixture;
    App app(fixture);
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());
    press(Qt::Key_K, Qt::ControlModifier);
    CommandPaletteView *palette = nullptr;
    QTRY_VERIFY((palette = qobject_cast<CommandPaletteView *>(app.window()->contentView()->commandPalette())));
    QTRY_COMPARE(QApplication::focusWidget(), palette->searchField());
    press(Qt::Key_Down);
    QCOMPARE(palette->selectedIndex(), 1);
    const auto current = [palette] {
        QList<QWidget *> marked;
        for (QWidget *row : palette->rows())
            if (row->property(TabChain::kCurrentRowProperty).toBool())
                marked << row;
        return marked;
    };
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), palette->rows().at(1));
    QCOMPARE(current(), QList<QWidget *>{palette->rows().at(1)});
    press(Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), palette->rows().at(2));
    QCOMPARE(current(), QList<QWidget *>{palette->rows().at(2)});
    QCOMPARE(palette->selectedIndex(), 2);
    // Tab leaves the list, past its other rows.
    press(Qt::Key_Tab);
    QVERIFY(!palette->rows().contains(QApplication::focusWidget()));
    QVERIFY(palette->isAncestorOf(QApplication::focusWidget()));
}

void TestKeyboardWalk::escapeBesideAnApproval_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("denied");
    QTest::newRow("empty composer") << QStringLiteral("composer") << QString() << true;
    QTest::newRow("a note in the composer") << QStringLiteral("composer")
                                            << QStringLiteral("wait, use a different name") << false;
    QTest::newRow("the card") << QStringLiteral("card") << QString() << true;
    QTest::newRow("the session list") << QStringLiteral("sessions") << QString() << false;
}

// Esc denies a waiting write only from the card or an empty composer; a note
// being written keeps its words and the card its question.
void TestKeyboardWalk::escapeBesideAnApproval()
{
    QFETCH(QString, where);
    QFETCH(QString, note);
    QFETCH(bool, denied);
    SessionFixture fixture;
    App app(fixture, kWriteScenario);
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    QTRY_VERIFY(app.composer());
    app.model->send(QStringLiteral("Write a note"), app.first);
    auto *card = app.window()->findChild<ApprovalCard *>();
    QVERIFY(card);
    QTRY_VERIFY(card->isVisible() && app.model->pendingApproval(app.first));

    if (where == u"composer") {
        app.composer()->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), app.composer());
        type(note);
    } else if (where == u"card") {
        card->denyButton()->setFocus(Qt::TabFocusReason);
    } else {
        QWidget *list = app.window()->findChild<QWidget *>(QStringLiteral("sessionList"));
        QVERIFY(list);
        list->setFocus(Qt::TabFocusReason);
    }
    QTRY_VERIFY(QApplication::focusWidget());
    press(Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(!app.model->pendingApproval(app.first).has_value(), denied);
    if (!note.isEmpty())
        QCOMPARE(app.card()->draft(), note);
    if (!denied)
        QVERIFY(card->isVisible());
}

void TestKeyboardWalk::clickedControlsShowRingOnKey_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("ringOnClick");
    QTest::newRow("the transcript") << QStringLiteral("transcript") << false;
    QTest::newRow("the session list") << QStringLiteral("sessions") << false;
    QTest::newRow("the sidebar's search field") << QStringLiteral("search") << true;
}

// A click that puts the keys on a control shows no ring there until a key is
// pressed there; a field that takes text shows it at once.
void TestKeyboardWalk::clickedControlsShowRingOnKey()
{
    QFETCH(QString, stop);
    QFETCH(bool, ringOnClick);
    SessionFixture fixture;
    App app(fixture, {}, true);
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());
    QWidget *target = nullptr;
    if (stop == u"transcript")
        target = app.window()->findChild<QAbstractScrollArea *>(QStringLiteral("stageScroll"));
    else if (stop == u"sessions")
        target = app.window()->findChild<QWidget *>(QStringLiteral("sessionList"));
    else
        target = app.window()->findChild<SidebarSearchField *>()->field();
    QVERIFY(target);
    QWidget *clicked = qobject_cast<QAbstractScrollArea *>(target) ? static_cast<QAbstractScrollArea *>(target)->viewport()
                                                                      : target;
    QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(clicked->width() / 2, 4));
    QTRY_COMPARE(QApplication::focusWidget(), target);
    // A ring that shows is waited for; one that must not show has had a
    // few turns of the event loop to do so.
    if (ringOnClick) {
        QTRY_VERIFY_WITH_TIMEOUT(FocusRing::shownIn(app.window()).around == target, 30000);
    } else {
        QTest::qWait(50);
        QVERIFY(FocusRing::shownIn(app.window()).around != target);
    }
    press(Qt::Key_Down);
    QTRY_VERIFY(FocusRing::shownIn(app.window()).around == target);
}

void TestKeyboardWalk::walk_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<Stage>("stage");
    for (const QString &skin : {QStringLiteral("midnight-ink"), QStringLiteral("linen-morning"), QStringLiteral("peach-clay")})
        for (const Stage stage : {Stage::photo, Stage::hidden})
            QTest::newRow(qPrintable(skin + QLatin1Char('/') + stageName(stage))) << skin << stage;
}

void TestKeyboardWalk::checkStop(QWidget *window, QWidget *stop, const QString &where)
{
    const QString what = where + QStringLiteral(": ") + describe(stop);
    QVERIFY2(!nameOf(stop).trimmed().isEmpty(), qPrintable(what + QStringLiteral(" has no name")));
    // It is in view: every scroll area it lies in shows it whole, or fills
    // its view with it.
    for (QWidget *p = stop->parentWidget(); p; p = p->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(p->parentWidget()); area && area->viewport() == p) {
            const QRect inView(stop->mapTo(p, QPoint()), stop->size());
            const bool whole = p->rect().contains(inView);
            const bool fills = inView.height() > p->height() && p->rect().intersects(inView);
            QVERIFY2(whole || fills, qPrintable(what + QStringLiteral(" is out of view: %1,%2 %3x%4 in %5x%6 of %7")
                                                  .arg(inView.x()).arg(inView.y()).arg(inView.width()).arg(inView.height())
                                                  .arg(p->width()).arg(p->height()).arg(describe(area))));
        }
    // Readers of the screen meet one focused element: a widget that hands its
    // focus on (a viewport, a field's frame) does not say it is focused too.
    for (QWidget *other : window->findChildren<QWidget *>())
        if (other != stop && other->hasFocus())
            if (QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(other))
                QVERIFY2(!a11y->state().focused, qPrintable(what + QStringLiteral(": %1 also says it is focused").arg(describe(other))));
    // A list that holds the keys has its current row said focused, not
    // itself beside it.
    if (QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(stop))
        if (QAccessibleInterface *row = a11y->focusChild(); row && row != a11y && row->state().focused)
            QVERIFY2(!a11y->state().focused, qPrintable(what + QStringLiteral(" and its row \"%1\" both say they are focused")
                                                             .arg(row->text(QAccessible::Name))));
    if (qobject_cast<PromptField *>(stop))
        return; // its caret is its mark
    // MIRL_WALK_SHOTS (with MIRL_SHOTS): a picture of every ring, three times
    // its size, to look at each stop.
    if (qEnvironmentVariableIsSet("MIRL_WALK_SHOTS")) {
        const QRect around = FocusRing::shownIn(window).area.adjusted(-6, -6, 6, 6);
        static int shot = 0;
        saveShot(window->grab(around).toImage().scaled(around.size() * 3),
                 QStringLiteral("walk_stop_%1_%2").arg(++shot, 4, 10, QLatin1Char('0')).arg(where));
    }
    // The ring shows round this stop, and stands out from what lies under it.
    // It goes round the control with its gap, off its fill and clear of its
    // ink; only a control against the window's own edge has its ring
    // inside, and an area (the transcript, a settings page) has its content
    // scroll under its ring.
    const int reach = int(std::ceil(FocusRing::reach()));
    const bool atWindowEdge = !window->rect().adjusted(reach, reach, -reach, -reach).contains(
        QRect(stop->mapTo(window, QPoint()), stop->size()));
    const bool area = qobject_cast<QAbstractScrollArea *>(stop);
    const RingReading ring = readRing(window, stop, !atWindowEdge && !area);
    ++m_rings;
    if (ring.pixels < kRingPixels) {
        // Says where the keys and the ring went instead, if anywhere.
        const FocusRing::Shown shown = FocusRing::shownIn(window);
        QWidget *focus = QApplication::focusWidget();
        QFAIL(qPrintable(what + QStringLiteral(" shows no ring round it (%1 pixels; the keys are on %2, the ring goes round %3)")
                                    .arg(ring.pixels)
                                    .arg(focus ? describe(focus) : QStringLiteral("nothing"),
                                         shown.around ? describe(const_cast<QWidget *>(shown.around)) : QStringLiteral("nothing"))));
    }
    QVERIFY2(ring.reading.ratio >= TextContrast::minimum(TextContrast::Role::focusRing) - kAntialiasSlack,
             qPrintable(ContrastReading::describe(ring.reading, what + QStringLiteral("'s ring"))));
    if (qEnvironmentVariableIsSet("MIRL_WALK_DEBUG"))
        qDebug().noquote() << what << "worst" << ContrastReading::describe(ring.worst, QString()) << "touching"
                           << ring.touching << "of" << ring.pixels;
    // In a popover, on every ground it crosses.
    if (where.endsWith(QStringLiteral("popover")))
        QVERIFY2(ring.worst.ratio >= TextContrast::minimum(TextContrast::Role::focusRing) - kAntialiasSlack,
                 qPrintable(ContrastReading::describe(ring.worst, what + QStringLiteral("'s ring at its worst"))));
    if (!area)
        QVERIFY2(ring.touching <= std::max(2, ring.pixels / 50),
                 qPrintable(what + QStringLiteral("'s ring touches its ink at %1 of %2 pixels").arg(ring.touching).arg(ring.pixels)));
}

void TestKeyboardWalk::walkStops(QWidget *window, QWidget *within, const QString &where, int *stops, int most)
{
    QWidget *first = QApplication::focusWidget();
    QVERIFY2(first && within->isAncestorOf(first), qPrintable(where + QStringLiteral(": the keys are not in it")));
    QSet<QWidget *> seen;
    for (int i = 0; i < 200; ++i) {
        QWidget *stop = QApplication::focusWidget();
        if (qEnvironmentVariableIsSet("MIRL_WALK_DEBUG"))
            qDebug().noquote() << where << i << (stop ? describe(stop) : QStringLiteral("none"))
                               << (stop ? stop->isVisible() : false) << FocusRing::shownIn(window).area;
        QVERIFY2(stop && stop->isVisible() && (stop == within || within->isAncestorOf(stop)),
                 qPrintable(where + QStringLiteral(": the keys left it after %1 stops").arg(i)));
        checkStop(window, stop, where);
        if (QTest::currentTestFailed())
            return;
        seen.insert(stop);
        ++*stops;
        if (most > 0 && i + 1 >= most)
            return;
        press(Qt::Key_Tab);
        QCoreApplication::processEvents();
        if (QApplication::focusWidget() == first || seen.contains(QApplication::focusWidget()))
            return;
    }
    QFAIL(qPrintable(where + QStringLiteral(": Tab never came back")));
}

// Tab alone, from launch through the window, every tray popover, the palette and
// Settings: the keys never leave what is open, and every stop shows.
void TestKeyboardWalk::walk()
{
    QFETCH(QString, skin);
    QFETCH(Stage, stage);
    SessionFixture fixture;
    m_rings = 0;
    QDir().mkpath(SkinStore::userSkinsFolder());
    Stills stills;
    stills.make(fixture.folder(QStringLiteral("stills")));
    App app(fixture, {}, true);
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    ContrastReading::setStage(app.model->background(), stills, stage);
    SkinStore::shared().apply(skin, false);
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());
    int stops = 0;

    // The window with the sidebar, the file tree and the tool log, a finished
    // turn in the transcript; then split in two.
    app.model->setShowProjectPanel(true);
    app.model->setShowToolLog(true);
    QTest::qWait(100);
    walkStops(app.window(), app.window(), QStringLiteral("window"), &stops);
    if (QTest::currentTestFailed())
        return;
    saveShot(app.window()->grab().toImage(), QStringLiteral("walk_%1_%2").arg(skin, stageName(stage)));
    app.model->setShowProjectPanel(false);
    app.model->setShowToolLog(false);
    app.model->openSessionInSplit(app.second);
    QTRY_VERIFY(app.window()->contentView()->splitStage());
    QTRY_VERIFY(app.composer());
    app.composer()->setFocus(Qt::TabFocusReason);
    walkStops(app.window(), app.window(), QStringLiteral("split"), &stops);
    if (QTest::currentTestFailed())
        return;
    app.model->closeSplitPane(true);
    QTRY_VERIFY(!app.window()->contentView()->splitStage());
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());

    // Each tray popover, opened from its chip or button with the keyboard.
    auto *tray = app.bar()->findChild<ComposerTrayRight *>();
    QVERIFY(tray);
    const struct
    {
        QWidget *opener;
        std::function<QWidget *()> frame;
        int most = 0;
    } popovers[] = {
        {app.bar()->permissionChip(), [&] { return static_cast<QWidget *>(app.bar()->popoverFrame()); }},
        {app.bar()->modelChip(), [&] { return static_cast<QWidget *>(app.bar()->popoverFrame()); }},
        {app.bar()->contextChip(), [&] { return static_cast<QWidget *>(app.bar()->popoverFrame()); }},
        {tray->skinButton(), [&] { return static_cast<QWidget *>(tray->popoverFrame()); }},
        // The face list, with every installed face, is one stop.
        {tray->fontButton(), [&] { return static_cast<QWidget *>(tray->popoverFrame()); }},
        {tray->voiceButton(), [&] { return static_cast<QWidget *>(tray->popoverFrame()); }},
        {tray->galleryButton(), [&] { return static_cast<QWidget *>(tray->popoverFrame()); }},
    };
    for (const auto &popover : popovers) {
        const QString where = nameOf(popover.opener) + QStringLiteral(" popover");
        popover.opener->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        QTRY_VERIFY2(popover.frame() && popover.frame()->isAncestorOf(QApplication::focusWidget()), qPrintable(where));
        walkStops(app.window(), popover.frame(), where, &stops, popover.most);
        if (QTest::currentTestFailed())
            return;
        press(Qt::Key_Escape);
        QTRY_COMPARE(QApplication::focusWidget(), app.composer());
    }

    // The palette.
    press(Qt::Key_K, Qt::ControlModifier);
    QTRY_VERIFY(app.window()->contentView()->commandPalette());
    QWidget *palette = app.window()->contentView()->commandPalette();
    // The palette hands the keys on to its search field as it shows.
    QTRY_VERIFY(palette->isVisible() && QApplication::focusWidget() != palette
                && palette->isAncestorOf(QApplication::focusWidget()));
    walkStops(app.window(), palette, QStringLiteral("palette"), &stops);
    if (QTest::currentTestFailed())
        return;
    press(Qt::Key_Escape);
    QTRY_COMPARE(QApplication::focusWidget(), app.composer());

    // Settings opens with the keys on "Done", which shows it.
    press(Qt::Key_Comma, Qt::ControlModifier);
    SettingsWindow *settings = nullptr;
    QTRY_VERIFY((settings = app.app->settingsWindow()) && settings->isVisible());
    settings->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(settings));
    QTRY_VERIFY(QApplication::focusWidget() && settings->isAncestorOf(QApplication::focusWidget()));
    walkStops(settings, settings, QStringLiteral("settings"), &stops);
    settings->close();
    QVERIFY(stops > 30);
    qInfo("%s: %d stops walked, %d rings read where the keys were", QTest::currentDataTag(), stops, m_rings);
}

void TestKeyboardWalk::boxHasOneFocused_data()
{
    QTest::addColumn<Box>("box");
    QTest::newRow("a failed send") << Box::failedSend;
    QTest::newRow("the update failure") << Box::updateFailed;
    QTest::newRow("an update to download") << Box::updateAvailable;
    QTest::newRow("a notice") << Box::notice;
}

// Every message box: readers of the screen meet one focused element, the
// button that holds the keys, not the row of buttons around it, at each of
// its Tab stops.
void TestKeyboardWalk::boxHasOneFocused()
{
    QFETCH(Box, box);
    SessionFixture fixture;
    App app(fixture);
    QVERIFY(QTest::qWaitForWindowActive(app.window()));
    QMessageBox *shown = nullptr;
    AppUpdateChecker::Verdict verdict;
    switch (box) {
    case Box::failedSend:
        app.model->setErrorMessage(QStringLiteral("Not sent: the service did not answer."));
        QTRY_VERIFY(app.window()->errorAlert());
        shown = app.window()->errorAlert();
        break;
    case Box::updateFailed:
    case Box::updateAvailable:
        verdict.kind = box == Box::updateFailed ? AppUpdateChecker::Verdict::Kind::failed
                                                : AppUpdateChecker::Verdict::Kind::available;
        verdict.title = QStringLiteral("Could not check for updates");
        verdict.message = QStringLiteral("The network did not answer. Try again later.");
        if (box == Box::updateAvailable)
            verdict.page = QUrl(QStringLiteral("https://example.test/download"));
        shown = UpdateVerdictBox::show(app.window(), verdict, {});
        break;
    case Box::notice:
        shown = MainWindow::showNoticePanel(app.window(), {QStringLiteral("Session started"),
                                                           QStringLiteral("The saved sessions were kept aside.")});
        break;
    }
    QVERIFY(shown);
    QTRY_VERIFY(shown->isVisible() && shown->isAncestorOf(QApplication::focusWidget()));
    QSet<QWidget *> seen;
    while (!seen.contains(QApplication::focusWidget())) {
        QWidget *stop = QApplication::focusWidget();
        seen.insert(stop);
        const QStringList focused = focusedIn(QAccessible::queryAccessibleInterface(shown));
        QCOMPARE(focused, QStringList{describe(stop)});
        press(Qt::Key_Tab);
    }
    shown->close();
}

QTEST_MAIN(TestKeyboardWalk)
#include "tst_keyboard_walk.moc"
