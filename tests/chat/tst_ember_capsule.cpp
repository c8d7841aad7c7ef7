/*
 * Checks the glow, breathing, press and hover look of ConnectEmberCapsule, first through its
 * static opacity functions and then on live widgets. The reduce-motion preference is shared state,
 * so it goes back to false after each test, while one temporary home serves the whole run. Each
 * widget test builds its own capsule, so no press or hover carries over. Values that animate are
 * polled with the QTRY macros; state that must change at once is compared directly.
 */
#include "chat/views/ConnectEmberCapsule.h"
#include "support/Shots.h"
#include "support/TempHome.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"

#include <QCursor>
#include <QSignalSpy>
#include <QTest>
#include <memory>

class TestEmberCapsule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void opacities_data();
    void opacities();
    void breathesOnlyWhenShownAndWelcome();
    void pressHoldsUntilRelease();
    void hoverAndPressLook();

private:
    std::unique_ptr<TempHome> m_home;
};

void TestEmberCapsule::initTestCase()
{
    m_home = std::make_unique<TempHome>();
    SkinStore::resetShared();
    MotionPreference::shared().setReduceMotion(false);
}

void TestEmberCapsule::cleanup()
{
    // QVERIFY and QCOMPARE return from a test on failure, so a test that stops while reduced
    // motion is on would otherwise pass it to the next one.
    MotionPreference::shared().setReduceMotion(false);
}

void TestEmberCapsule::cleanupTestCase()
{
    // Reset while the temporary home still exists, the reverse of the set-up order.
    SkinStore::resetShared();
    m_home.reset();
}

void TestEmberCapsule::opacities_data()
{
    QTest::addColumn<bool>("reduce");
    QTest::addColumn<double>("breath");
    QTest::addColumn<double>("hover");
    QTest::addColumn<double>("glow");
    QTest::addColumn<double>("bloom");
    // With motion, glow is 0.20 plus 0.10 for a full breath and 0.08 for hover, so both give 0.38;
    // bloom is 0.22 plus 0.12 and 0.10, giving 0.44. The still rows sit at mid-breath, 0.25 and
    // 0.28, and pass different breaths to show that the breath is ignored.
    QTest::newRow("still") << true << 1.0 << 0.0 << 0.25 << 0.28;
    QTest::newRow("still, hovered") << true << 0.0 << 1.0 << 0.33 << 0.38;
    QTest::newRow("breath out") << false << 0.0 << 0.0 << 0.20 << 0.22;
    QTest::newRow("breath in") << false << 1.0 << 0.0 << 0.30 << 0.34;
    QTest::newRow("breath out, hovered") << false << 0.0 << 1.0 << 0.28 << 0.32;
    QTest::newRow("breath in, hovered") << false << 1.0 << 1.0 << 0.38 << 0.44;
}

void TestEmberCapsule::opacities()
{
    QFETCH(bool, reduce);
    QFETCH(double, breath);
    QFETCH(double, hover);
    QFETCH(double, glow);
    QFETCH(double, bloom);
    QVERIFY(qFuzzyCompare(ConnectEmberCapsule::glowOpacity(reduce, breath, hover), glow));
    QVERIFY(qFuzzyCompare(ConnectEmberCapsule::bloomTopOpacity(reduce, breath, hover), bloom));
}

void TestEmberCapsule::breathesOnlyWhenShownAndWelcome()
{
    ConnectEmberCapsule capsule(QStringLiteral("Connect Pellumbra"), QStringLiteral("person.badge.key"));
    QCOMPARE(capsule.accessibleName(), QStringLiteral("Connect Pellumbra"));
    QVERIFY(!capsule.isBreathing());
    capsule.setGeometry(QRect(QPoint(400, 400), capsule.sizeHint())); // away from the pointer
    // A hovering pointer would lift the still glow checked below from 0.25 to 0.33.
    QCursor::setPos(0, 0);
    capsule.show();
    QVERIFY(capsule.isBreathing());
    QTRY_VERIFY(capsule.breath() > 0.0);
    capsule.hide();
    QVERIFY(!capsule.isBreathing());

    // Set while the capsule is hidden, so show() itself has to respect the preference.
    MotionPreference::shared().setReduceMotion(true);
    capsule.show();
    QVERIFY(!capsule.isBreathing());
    QCOMPARE(capsule.glowOpacity(), 0.25);
    QCOMPARE(capsule.bloomTopOpacity(), 0.28);
    saveShot(&capsule, QStringLiteral("ember_capsule_still"));
    // Changed while the capsule is visible: breathing must resume without another show().
    MotionPreference::shared().setReduceMotion(false);
    QVERIFY(capsule.isBreathing());
}

void TestEmberCapsule::pressHoldsUntilRelease()
{
    ConnectEmberCapsule capsule(QStringLiteral("Connect Pellumbra"), QStringLiteral("person.badge.key"));
    capsule.resize(capsule.sizeHint());
    capsule.show();
    QVERIFY(QTest::qWaitForWindowExposed(&capsule));
    QSignalSpy clicks(&capsule, &QAbstractButton::clicked);
    const QPoint inside = capsule.capsuleRect().center().toPoint();

    // Dragged off the button: still held until the release, and no click.
    QTest::mousePress(&capsule, Qt::LeftButton, {}, inside);
    QVERIFY(capsule.isPressed());
    // QAbstractButton's own isDown() turns false when a held pointer leaves the button, so
    // isPressed() can't simply mirror it.
    QTest::mouseMove(&capsule, QPoint(-50, -50));
    QVERIFY(capsule.isPressed());
    QTest::mouseRelease(&capsule, Qt::LeftButton, {}, QPoint(-50, -50));
    QVERIFY(!capsule.isPressed());
    QCOMPARE(clicks.size(), 0);

    QTest::mouseClick(&capsule, Qt::LeftButton, {}, inside);
    QCOMPARE(clicks.size(), 1);
    // The glow margin around the capsule takes no clicks.
    QTest::mouseClick(&capsule, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(clicks.size(), 1);
}

void TestEmberCapsule::hoverAndPressLook()
{
    ConnectEmberCapsule capsule(QStringLiteral("Connect Pellumbra"), QStringLiteral("person.badge.key"));
    capsule.resize(capsule.sizeHint());
    capsule.show();
    QVERIFY(QTest::qWaitForWindowExposed(&capsule));
    QCOMPARE(capsule.scale(), 1.0);
    QCOMPARE(capsule.glowRadius(), 14.0);
    QCOMPARE(capsule.rimTopOpacity(), 0.45);

    QEnterEvent enter(QPointF(40, 20), QPointF(40, 20), QPointF(40, 20));
    // Sent straight to the widget, so the hover doesn't depend on where the real pointer is.
    QCoreApplication::sendEvent(&capsule, &enter);
    QTRY_COMPARE(capsule.scale(), 1.012);
    QCOMPARE(capsule.rimTopOpacity(), 0.55);
    saveShot(&capsule, QStringLiteral("ember_capsule_hovered"));

    QTest::mousePress(&capsule, Qt::LeftButton, {}, capsule.capsuleRect().center().toPoint());
    // The press scale replaces the hover scale rather than multiplying with it.
    QTRY_COMPARE(capsule.scale(), 0.985);
    QCOMPARE(capsule.glowRadius(), 10.0);
    QTest::mouseRelease(&capsule, Qt::LeftButton, {}, capsule.capsuleRect().center().toPoint());
    // No leave event was sent, so release settles at the hovered 1.012, not at 1.0.
    QTRY_COMPARE(capsule.scale(), 1.012);
}

QTEST_MAIN(TestEmberCapsule)
#include "tst_ember_capsule.moc"
