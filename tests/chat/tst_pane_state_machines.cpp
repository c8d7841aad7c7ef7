#include "chat/DropHint.h"
#include "chat/FollowTail.h"

#include <QTest>

// The two state machines of a chat pane, driven with times the test chooses:
// following the transcript's tail, and the drop hint.
class TestPaneStateMachines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void userLeavesAndRegainsTheTail();
    void growthCatchesUpOnlyPastTwoPoints_data();
    void growthCatchesUpOnlyPastTwoPoints();
    void streamPinsAreThrottled();
    void dropHintShowsOncePerEntry();
    void dropHintGoesAfterFiveSecondsOrADrag();
};

void TestPaneStateMachines::userLeavesAndRegainsTheTail()
{
    FollowTail tail;
    QVERIFY(tail.followLiveTail());
    tail.sample({0, 2000});

    // The user drags 90 points up: following stops, no chip yet.
    tail.phase(FollowTail::Phase::tracking);
    QCOMPARE(tail.sample({90, 2000}), FollowTail::Effect::none);
    QVERIFY(!tail.followLiveTail());
    QVERIFY(!tail.showJumpChip());
    // At 100 points the chip shows; more of the same keeps it.
    QCOMPARE(tail.sample({100, 2000}), FollowTail::Effect::none);
    QVERIFY(tail.showJumpChip());
    tail.phase(FollowTail::Phase::idle);
    tail.sample({300, 2000});
    QVERIFY(tail.showJumpChip());
    QVERIFY(!tail.followLiveTail());
    // Content growing under a pane the user left neither follows nor catches up.
    QCOMPARE(tail.sample({500, 2200}), FollowTail::Effect::none);
    QCOMPARE(tail.catchUpTick(), 0);
    QVERIFY(!tail.streamTickDue(100));

    // Back within 79 points: following again, which pins the bottom.
    tail.phase(FollowTail::Phase::tracking);
    QCOMPARE(tail.sample({79, 2200}), FollowTail::Effect::pinBottom);
    tail.phase(FollowTail::Phase::idle);
    QVERIFY(tail.followLiveTail());
    QVERIFY(!tail.showJumpChip());
    QVERIFY(!tail.userLeftTail());

    // A first small step up from the bottom leaves following on and does not
    // pull the view back down.
    tail.phase(FollowTail::Phase::interacting);
    QCOMPARE(tail.sample({60, 2200}), FollowTail::Effect::none);
    tail.phase(FollowTail::Phase::idle);
    QVERIFY(tail.followLiveTail());
    QVERIFY(!tail.showJumpChip());

    // The chip's tap: following and no chip, and the pane pins.
    tail.phase(FollowTail::Phase::interacting);
    tail.sample({400, 2200});
    QVERIFY(tail.showJumpChip());
    QCOMPARE(tail.follow(), FollowTail::Effect::pinBottom);
    QVERIFY(tail.followLiveTail());
    QVERIFY(!tail.showJumpChip());
    QCOMPARE(tail.follow(), FollowTail::Effect::none);

    // An approval while live follows but leaves the chip as it is.
    tail.phase(FollowTail::Phase::tracking);
    tail.sample({150, 2200});
    tail.followKeepingChip();
    QVERIFY(tail.followLiveTail());
    QVERIFY(tail.showJumpChip());
}

void TestPaneStateMachines::growthCatchesUpOnlyPastTwoPoints_data()
{
    QTest::addColumn<double>("growth");
    QTest::addColumn<double>("remaining");
    QTest::addColumn<int>("ticks");
    QTest::newRow("2.0 points, far from the bottom") << 2.0 << 120.0 << 0;
    QTest::newRow("2.5 points, 120 from the bottom") << 2.5 << 120.0 << 1;
    QTest::newRow("2.5 points, 90 from the bottom") << 2.5 << 90.0 << 0;
    QTest::newRow("400 points, 400 from the bottom") << 400.0 << 400.0 << 1;
}

void TestPaneStateMachines::growthCatchesUpOnlyPastTwoPoints()
{
    QFETCH(double, growth);
    QFETCH(double, remaining);
    QFETCH(int, ticks);
    FollowTail tail;
    tail.sample({0, 1000});
    const FollowTail::Effect effect = tail.sample({remaining, 1000 + growth});
    QCOMPARE(tail.catchUpTick(), ticks);
    QCOMPARE(effect, ticks ? FollowTail::Effect::seatTail : FollowTail::Effect::none);
    // Without the user, a following pane never shows the chip.
    QVERIFY(tail.followLiveTail());
    QVERIFY(!tail.showJumpChip());
}

void TestPaneStateMachines::streamPinsAreThrottled()
{
    FollowTail tail;
    QVERIFY(tail.streamTickDue(0.12));
    tail.notePinned(10.0);
    QVERIFY(!tail.streamTickDue(10.05));
    QVERIFY(!tail.streamTickDue(10.119));
    QVERIFY(tail.streamTickDue(10.12));
    tail.notePinned(10.12);
    QVERIFY(!tail.streamTickDue(10.17));
    QVERIFY(tail.streamTickDue(10.24));
}

void TestPaneStateMachines::dropHintShowsOncePerEntry()
{
    DropHint hint;
    QVERIFY(hint.isArmed());
    hint.hover({100, 100}, false, 0);
    QVERIFY(hint.isVisible());
    QVERIFY(!hint.isArmed());
    QCOMPARE(hint.anchor(), QPointF(100, 100));
    QCOMPARE(hint.dismissAt(), std::optional<qint64>(5000));

    hint.hover({105, 100}, false, 100); // 5 points: stays
    QVERIFY(hint.isVisible());
    hint.hover({107, 100}, false, 200); // 7 points: goes
    QVERIFY(!hint.isVisible());
    QVERIFY(!hint.dismissAt());
    hint.hover({100, 100}, false, 300); // not until the pointer leaves
    QVERIFY(!hint.isVisible());

    hint.ended();
    QVERIFY(hint.isArmed());
    hint.hover({40, 40}, false, 400);
    QVERIFY(hint.isVisible());
    QCOMPARE(hint.anchor(), QPointF(40, 40));
}

void TestPaneStateMachines::dropHintGoesAfterFiveSecondsOrADrag()
{
    DropHint hint;
    hint.hover({10, 10}, false, 1000);
    hint.expire(5999);
    QVERIFY(hint.isVisible());
    hint.expire(6000);
    QVERIFY(!hint.isVisible());
    QVERIFY(!hint.isArmed()); // spent until the pointer leaves
    hint.hover({10, 10}, false, 6100);
    QVERIFY(!hint.isVisible());

    // A drag coming over the pane hides the hint without re-arming it.
    hint.ended();
    hint.hover({10, 10}, false, 7000);
    QVERIFY(hint.isVisible());
    hint.hover({10, 10}, true, 7100);
    QVERIFY(!hint.isVisible());
    QVERIFY(!hint.isArmed());
    // A drag over an armed pane does not show it either.
    hint.ended();
    hint.hover({10, 10}, true, 7200);
    QVERIFY(!hint.isVisible());
    QVERIFY(hint.isArmed());
}

QTEST_GUILESS_MAIN(TestPaneStateMachines)
#include "tst_pane_state_machines.moc"
