/*
 * Checks a two-pane session splitter from the outside: where the divider lands, when its position
 * is stored, and how focus and header clicks travel. Each test builds a fixture, writes three
 * sessions into it, makes the view model and only then builds a stage on the first two. The stage
 * and the model are compared separately, because several changes show in the widgets at once but
 * reach the model on a later event loop turn. Keyboardless focus also lives in a shared
 * SplitChrome, which outlasts a single test and is therefore reset before each one.
 */
#include "SessionFixture.h"
#include "store/ConversationStore.h"
#include "support/Shots.h"
#include "kit/IconButton.h"
#include "window/ChatHost.h"
#include "window/FileTreeView.h"
#include "window/SessionSplitStage.h"
#include "window/SplitChrome.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Chat panes that are one button each, so a test can see a click arrive.
PaneFactory buttonPanes()
{
    // The second argument is ignored. The button is returned without a parent, so the caller has
    // to take it over. Its text is the session id without braces, which lets a test tell which
    // session a pane was built for.
    return [](std::optional<QUuid> id, bool) {
        auto *button = new QPushButton(id ? id->toString(QUuid::WithoutBraces) : QStringLiteral("single"));
        button->setObjectName(QStringLiteral("paneButton"));
        return button;
    };
}

struct Sessions
{
    explicit Sessions(SessionFixture &fixture)
    {
        // The third session starts outside the split, so a test can swap it in.
        for (const char *title : {"Left work", "Right work", "Third"})
            list.append(SessionFixture::session(QString::fromLatin1(title)));
        // Has to happen before fixture.make(), so that the sessions are written by the time the
        // model is made.
        fixture.writeSessions(list, list[0].id);
    }
    // No range check: i must be 0, 1 or 2.
    QUuid id(int i) const { return list[i].id; }
    QList<Conversation> list;
};

} // namespace

class TestSplitStage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. A fresh random id matches no
    // session, so focus left over from an earlier test can't make a pane look focused.
    void init() { SplitChrome::shared().focus(QUuid::createUuid()); }
    void firstPlacement_data();
    void firstPlacement();
    void dividerWritesItsFraction_data();
    void dividerWritesItsFraction();
    void dragOnTheDividerWritesAfterRelease();
    void replacingOnePaneKeepsTheOther();
    void pressClaimsFocusOnceAndReachesTheChild();
    void paneHeaderButtons();
};

void TestSplitStage::firstPlacement_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("left");
    // 1000 * 0.5 = 500, well between the two edges, so the fraction is used as it stands.
    QTest::newRow("middle") << 1000 << 0.5 << 500;
    // The edges: room for a whole composer in either pane.
    const int edge = SplitPaneHost::minimumWidth(false);
    QTest::newRow("raised to the minimum") << 1000 << 0.1 << edge;
    QTest::newRow("lowered to the maximum") << 1000 << 0.9 << 1000 - edge;
    // 2000 * 0.82 = 1640. Here the fraction decides the position, not the pane minimum.
    QTest::newRow("wide, stored at the clamp") << 2000 << 0.82 << 1640;
}

void TestSplitStage::firstPlacement()
{
    QFETCH(int, width);
    QFETCH(double, fraction);
    QFETCH(int, left);
    SessionFixture fixture;
    Sessions sessions(fixture);
    AppViewModel &model = fixture.make();
    model.setSplitFraction(fraction);

    SessionSplitStage stage(model, sessions.id(0), sessions.id(1), {});
    // The static calculation and the laid out widget are held to the same number, so the two can't
    // drift apart.
    QCOMPARE(SessionSplitStage::initialPosition(width, fraction), left);
    stage.resize(width, 500);
    stage.show();
    QTRY_COMPARE(stage.leftPane()->width(), left);
    // The right pane gets what is left after the divider's own width is taken off.
    QCOMPARE(stage.rightPane()->width(), width - left - SessionSplitStage::kDividerWidth);
    // Placing the divider never writes the fraction.
    QCOMPARE(model.splitFraction(), fraction);
}

void TestSplitStage::dividerWritesItsFraction_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("left");
    QTest::addColumn<double>("written");
    const int edge = SplitPaneHost::minimumWidth(false);
    QTest::newRow("moved to 400") << 1000 << 0.5 << 400 << 0.4;
    // The expected fraction is the left width over the whole width, with the divider included in
    // the whole.
    QTest::newRow("stopped at the minimum") << 1000 << 0.5 << edge << edge / 1000.0;
    // The position is allowed by the right pane's minimum, but its share of 2000 is above 0.82, so
    // the stored value is capped there.
    QTest::newRow("clamped on a wide split") << 2000 << 0.5 << 2000 - edge << 0.82;
    // 501 would give 0.501, yet the stored 0.5 has to survive: a one point difference must not
    // rewrite it.
    QTest::newRow("one point is no move") << 1000 << 0.5 << 501 << 0.5;
    // The stored 0.9 asks for 900, but the pane was placed at the maximum. Committing there
    // replaces 0.9 with the fraction actually shown, even though the divider never moved.
    QTest::newRow("released where it was placed") << 1000 << 0.9 << 1000 - edge << (1000 - edge) / 1000.0;
}

void TestSplitStage::dividerWritesItsFraction()
{
    QFETCH(int, width);
    QFETCH(double, stored);
    QFETCH(int, left);
    QFETCH(double, written);
    SessionFixture fixture;
    Sessions sessions(fixture);
    AppViewModel &model = fixture.make();
    model.setSplitFraction(stored);
    SessionSplitStage stage(model, sessions.id(0), sessions.id(1), {});
    stage.resize(width, 500);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    stage.setSizes({left, width - left - SessionSplitStage::kDividerWidth});
    QCOMPARE(stage.leftPane()->width(), left);
    // setSizes involves no mouse release, so the commit is called by hand.
    stage.commitFraction();
    // Written on the next turn, never inside the mouse handling.
    QCOMPARE(model.splitFraction(), stored);
    QTRY_COMPARE(model.splitFraction(), written);
}

void TestSplitStage::dragOnTheDividerWritesAfterRelease()
{
    SessionFixture fixture;
    Sessions sessions(fixture);
    AppViewModel &model = fixture.make();
    SessionSplitStage stage(model, sessions.id(0), sessions.id(1), {});
    stage.resize(1000, 500);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    QTRY_COMPARE(stage.leftPane()->width(), 500);
    QSplitterHandle *divider = stage.handle(1);
    // In the divider's own coordinates, so the same point still hits it after it has moved.
    const QPoint grip = divider->rect().center();
    QTest::mousePress(divider, Qt::LeftButton, {}, grip);
    QTest::mouseMove(divider, grip - QPoint(150, 0));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, grip - QPoint(150, 0));
    const int moved = stage.leftPane()->width();
    // 500 - 150 = 350, with a few points of tolerance. The fraction below is checked against the
    // width really reached, so that tolerance doesn't loosen it.
    QVERIFY2(std::abs(moved - 350) <= 3, qPrintable(QString::number(moved)));
    QTRY_COMPARE(model.splitFraction(), moved / 1000.0);
    // Dragging to the edge stops where the pane keeps a whole composer; no
    // pane collapses.
    const int edge = SplitPaneHost::minimumWidth(false);
    // From about 350, moving 400 to the left would end below zero, far past the minimum.
    QTest::mousePress(divider, Qt::LeftButton, {}, grip);
    QTest::mouseMove(divider, grip - QPoint(400, 0));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, grip - QPoint(400, 0));
    QCOMPARE(stage.leftPane()->width(), edge);
    QTRY_COMPARE(model.splitFraction(), edge / 1000.0);
}

void TestSplitStage::replacingOnePaneKeepsTheOther()
{
    SessionFixture fixture;
    Sessions sessions(fixture);
    AppViewModel &model = fixture.make();
    SessionSplitStage stage(model, sessions.id(0), sessions.id(1), buttonPanes());
    stage.resize(1000, 500);
    stage.show();
    QTRY_COMPARE(stage.leftPane()->width(), 500);
    // Uneven on purpose: a reset to the middle would show. The two add up to 999, leaving one
    // point for the divider.
    stage.setSizes({420, 579});
    SplitPaneHost *left = stage.leftPane();
    QWidget *leftChat = left->chatHost()->chat();
    // A QPointer turns null when its widget is destroyed, which is how the old chat's end is seen
    // below.
    QPointer<QWidget> rightChat = stage.rightPane()->chatHost()->chat();

    stage.setSessions(sessions.id(0), sessions.id(2));
    QCOMPARE(stage.leftPane(), left);
    QCOMPARE(left->chatHost()->chat(), leftChat);
    QCOMPARE(stage.sizes(), (QList<int>{420, 579}));
    QCOMPARE(stage.rightPane()->sessionID(), sessions.id(2));
    QCOMPARE(stage.rightPane()->title(), QStringLiteral("Third"));
    // No event loop turn has run since setSessions, so the old chat must be destroyed within that
    // call.
    QVERIFY(!rightChat);
    QCOMPARE(qobject_cast<QPushButton *>(stage.rightPane()->chatHost()->chat())->text(),
             sessions.id(2).toString(QUuid::WithoutBraces));

    // A session no store holds is titled "Session".
    stage.setSessions(sessions.id(0), QUuid::createUuid());
    QCOMPARE(stage.rightPane()->title(), QStringLiteral("Session"));
}

void TestSplitStage::pressClaimsFocusOnceAndReachesTheChild()
{
    SessionFixture fixture;
    Sessions sessions(fixture);
    AppViewModel &model = fixture.make();
    model.openSessionInSplit(sessions.id(1));
    QCOMPARE(model.splitLeftID(), sessions.id(0));
    // Focus is kept in two places, the shared chrome and the model. Both start on the left pane,
    // so the press on the right one is a real change in each.
    SplitChrome::shared().focus(sessions.id(0));
    model.focusSplitPane(sessions.id(0));
    SessionSplitStage stage(model, sessions.id(0), sessions.id(1), buttonPanes());
    stage.resize(1000, 500);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    SplitPaneHost *right = stage.rightPane();
    QVERIFY(!right->isFocused());
    QVERIFY(right->findChild<QWidget *>(QStringLiteral("paneVeil"))->isVisible());

    auto *button = qobject_cast<QPushButton *>(right->chatHost()->chat());
    QSignalSpy clicked(button, &QPushButton::clicked);
    QSignalSpy claims(right, &SplitPaneHost::focusClaimed);
    // Press, drag around, release: one claim, and the click still lands.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(right->isFocused()); // at once, in the same event
    QVERIFY(!model.focusedPaneIsRight()); // the view model follows on the next turn
    for (int step = 1; step <= 5; ++step)
        QTest::mouseMove(button, QPoint(20 + step * 3, 20));
    // 20 + 5 * 3 = 35, the last point of the drag. The release must stay inside the button, or Qt
    // would emit no click.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(35, 20));
    QCOMPARE(claims.count(), 1);
    QCOMPARE(clicked.count(), 1);
    QTRY_VERIFY(model.focusedPaneIsRight());
    QCOMPARE(model.conversations()->selectedConversationID(), sessions.id(1));
    QVERIFY(!right->findChild<QWidget *>(QStringLiteral("paneVeil"))->isVisible());
    saveShot(&stage, QStringLiteral("split-stage"));

    // Presses in the focused pane claim nothing.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(claims.count(), 1);
    QCOMPARE(clicked.count(), 2);

    // Once the focus moved away, the next press claims again.
    QTest::mouseClick(stage.leftPane()->chatHost()->chat(), Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(stage.leftPane()->isFocused());
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(claims.count(), 2);
    QVERIFY(right->isFocused());
}

void TestSplitStage::paneHeaderButtons()
{
    SessionFixture fixture;
    Sessions sessions(fixture);
    AppViewModel &model = fixture.make();
    // Puts the model itself into the split state, so that closing a pane at the end has something
    // to undo.
    model.openSessionInSplit(sessions.id(1));
    SessionSplitStage stage(model, sessions.id(0), sessions.id(1), buttonPanes());
    stage.resize(1000, 500);
    stage.show();
    QTRY_COMPARE(stage.leftPane()->width(), 500);

    // Each pane's files toggle opens only its own tree, 200 points wide.
    const int chatWidth = stage.rightPane()->chatHost()->width();
    stage.rightPane()->filesToggle()->click();
    QVERIFY(stage.rightPane()->fileTree());
    QVERIFY(!stage.leftPane()->fileTree());
    QTRY_COMPARE(stage.rightPane()->chatHost()->width(), chatWidth - SplitPaneHost::kFileTreeWidth);
    QCOMPARE(stage.rightPane()->filesToggle()->toolTip(), QStringLiteral("Hide this pane's files"));
    // The tree's own close button calls back into the pane's toggle.
    stage.rightPane()->fileTree()->findChild<QAbstractButton *>(QStringLiteral("closeFileTree"))->click();
    QVERIFY(!stage.rightPane()->fileTree());

    // Closing the right pane ends the split with the left session selected.
    stage.rightPane()->closeButton()->click();
    // Checked without waiting: click() runs its handlers directly, so the split must be over when
    // it returns.
    QVERIFY(!model.isSessionSplit());
    QCOMPARE(model.conversations()->selectedConversationID(), sessions.id(0));
}

// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSplitStage)
#include "tst_split_stage.moc"
