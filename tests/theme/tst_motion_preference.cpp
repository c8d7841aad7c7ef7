/*
 * Runs the motion preference against a small settings service on the session bus. The first test
 * registers the service, lets the shared preference ask it once, then emits changes and waits for
 * them to arrive through the event loop. The second sets the app's own preference on the same
 * shared object, so it starts from the desktop wish the first one left.
 */
#include "theme/MotionPreference.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

namespace {

// A stand-in of the desktop portal's settings, on its own connection to the
// test's private session bus: it answers ReadOne for GNOME's animation key
// and announces changes the way the portal does.
class PortalSettings : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The inverse of the wish under test: false here makes desktopWish() true.
    bool enableAnimations = true;
    // Counts calls for any key, so a value of 1 also rules out questions about other settings.
    int reads = 0;

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &group, const QString &key)
    {
        ++reads;
        if (group == QLatin1String(MotionPreference::kGnomeInterface)
            && key == QLatin1String(MotionPreference::kEnableAnimations))
            return QDBusVariant(enableAnimations);
        // Once an error reply is sent, Qt does not send the slot's return value, so the empty
        // variant below merely satisfies the signature.
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        return {};
    }

Q_SIGNALS:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

} // namespace

class TestMotionPreference : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void desktopWishFollowsThePortal();
    void appPreferenceAndDesktopWishBothCount();
};

void TestMotionPreference::desktopWishFollowsThePortal()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus (the ctest run gives it one)");
    PortalSettings portal;
    portal.enableAnimations = false;
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    // Exporting the slots makes ReadOne callable over the bus, and exporting the signals turns
    // each emit of SettingChanged into a bus signal.
    QVERIFY(bus.registerObject(QString::fromLatin1(MotionPreference::kPortalPath), &portal,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(bus.registerService(QString::fromLatin1(MotionPreference::kPortalService)));

    // Read once, without blocking: the answer arrives a moment later.
    MotionPreference &motion = MotionPreference::shared();
    // Attached before the event loop runs again, so the change brought by the answer is counted.
    QSignalSpy changed(&motion, &MotionPreference::changed);
    QTRY_VERIFY(motion.desktopWish());
    QVERIFY(motion.reduceMotion());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(portal.reads, 1);

    // Followed on change, through the portal's signal; other keys are ignored.
    Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("font-name"),
                                 QDBusVariant(QStringLiteral("Sans 11")));
    Q_EMIT portal.SettingChanged(QString::fromLatin1(MotionPreference::kGnomeInterface),
                                 QString::fromLatin1(MotionPreference::kEnableAnimations), QDBusVariant(true));
    QTRY_VERIFY(!motion.reduceMotion());
    // The font signal went out first on the same connection, so had it counted as a change, this
    // would be 3.
    QCOMPARE(changed.count(), 2);
    Q_EMIT portal.SettingChanged(QString::fromLatin1(MotionPreference::kGnomeInterface),
                                 QString::fromLatin1(MotionPreference::kEnableAnimations), QDBusVariant(false));
    QTRY_VERIFY(motion.reduceMotion());
    QCOMPARE(changed.count(), 3);
    QCOMPARE(portal.reads, 1); // never read again, only followed
    // Leaves the shared object without a desktop wish for the test that follows.
    Q_EMIT portal.SettingChanged(QString::fromLatin1(MotionPreference::kGnomeInterface),
                                 QString::fromLatin1(MotionPreference::kEnableAnimations), QDBusVariant(true));
    QTRY_VERIFY(!motion.reduceMotion());
}

void TestMotionPreference::appPreferenceAndDesktopWishBothCount()
{
    MotionPreference &motion = MotionPreference::shared();
    QSignalSpy changed(&motion, &MotionPreference::changed);
    // Decides the counts below: with the wish set, motion is already reduced and the app's switch
    // changes nothing, giving 0 signals; without it, switching on and off gives 1, then 2.
    const bool desktop = motion.desktopWish();
    motion.setReduceMotion(true);
    QVERIFY(motion.reduceMotion());
    QCOMPARE(changed.count(), desktop ? 0 : 1);
    motion.setReduceMotion(false);
    QCOMPARE(motion.reduceMotion(), desktop);
    QCOMPARE(changed.count(), desktop ? 0 : 2);
}

QTEST_MAIN(TestMotionPreference)
#include "tst_motion_preference.moc"
