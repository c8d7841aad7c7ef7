/*
 * Checks when the install guard calls a program's location transient, how it copies the program
 * into the home's Applications folder, and which outcome each answer from the user leads to. No
 * real mounts are needed: every check passes in mountinfo text and a home path, while files are
 * created only in temporary directories. The later tests go through the guard's single entry point
 * with a setup of callbacks that count or record what it does. Those callbacks refer to locals of
 * the test, so the locals must outlive the call.
 */
#include "release/AppInstallGuard.h"
#include "platform/MirlError.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using Location = AppInstallGuard::Location;

namespace {

// mountinfo lines in the kernel's layout.
const QByteArray kRoot = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n";
// Writable, and the parent (id 30) of the AppImage mount below, so a path under /tmp is ordinary
// unless a deeper mount claims it.
const QByteArray kTmp = "30 22 0:27 / /tmp rw,nosuid,nodev shared:14 - tmpfs tmpfs rw,size=8G\n";
// The kernel writes a space as \040 so that fields can be split on blanks; the doubled backslash
// here keeps those four characters literal.
const QByteArray kAppImage = "80 30 0:61 / /tmp/.mount_PellumXyZ12 ro,nosuid,nodev,relatime shared:40 - "
                             "fuse.Pellumbra\\040Mac.AppImage Pellumbra\\040Mac.AppImage ro,user_id=1000\n";
const QByteArray kCdrom = "90 22 11:0 / /media/u/PELLUMBRA ro,nosuid,nodev,relatime shared:50 - iso9660 /dev/sr0 "
                          "ro,uid=1000\n";
// The options before the dash say rw, those after it say ro. The file system cannot be written
// although its mount looks writable, so both lists have to be consulted. The mount point also
// needs its \040 decoded before it can match a path with a space.
const QByteArray kSpacedDisk = "91 22 8:17 / /media/u/My\\040Disk rw,nosuid shared:51 - vfat /dev/sdb1 ro,uid=1000\n";
// The reverse of the line above: the mount is ro while the file system beneath is rw.
const QByteArray kHomeApplicationsRo = "92 22 8:2 /apps /home/u/Applications ro,relatime shared:52 - ext4 /dev/sda2 rw\n";

// With no executable given, the bundle is the program itself, as for a plain binary. For an
// AppImage the two differ: the bundle is the image file, the executable lies inside its mount.
Location at(const QString &bundle, const QString &executable = QString(), bool appImage = false)
{
    return Location{bundle, executable.isEmpty() ? bundle : executable, appImage};
}

// Answers the guard's questions as the user would, and remembers them.
struct User : AppInstallGuard::Prompts
{
    // By default the user accepts the move and declines to open the folder; a test changes only
    // the answer it is about.
    bool move = true;
    bool openApplications = false;
    int offers = 0;
    QStringList failures;

    bool offerMove() override
    {
        ++offers;
        return move;
    }
    // Keeps the error text so that a test can check what the user was told; returning true asks
    // for the folder to be shown.
    bool offerManualMove(const QString &errorText) override
    {
        failures.append(errorText);
        return openApplications;
    }
};

} // namespace

// The data table stores a Location in a column and QFETCH takes it out again, both through Qt's
// meta-type system. The macro specialises a Qt template, so it has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Location)

class TestInstallGuard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this with detection() by the _data suffix and runs that test once for each
    // row; renaming one without the other breaks the link.
    void detection_data();
    void detection();
    void installedCopyIsNeverOffered();
    void installReplacesEarlierCopyOnlyWhenComplete();
    void installFailureKeepsEarlierCopy();
    void moveOpensTheCopyWithoutTheImageVariables();
    void quitAtTheOfferCopiesNothing();
    void failedInstallOffersTheFolder();
};

void TestInstallGuard::detection_data()
{
    QTest::addColumn<QByteArray>("mountinfo");
    QTest::addColumn<Location>("location");
    QTest::addColumn<bool>("offer");

    const QByteArray base = kRoot + kTmp;
    // The root line ends in errors=remount-ro, yet the place is writable: ro has to match as a
    // whole option, not as part of one.
    QTest::newRow("normal install") << base << at("/home/u/bin/pellumbra-mac") << false;
    QTest::newRow("read-only mount") << base + kCdrom << at("/media/u/PELLUMBRA/pellumbra-mac") << true;
    QTest::newRow("read-only file system under a writable mount")
        << base + kSpacedDisk << at("/media/u/My Disk/pellumbra-mac") << true;
    // The image file itself lies on the writable root; the offer comes from where the executable
    // runs.
    QTest::newRow("temporary mount of an AppImage")
        << base + kAppImage
        << at("/home/u/Downloads/Pellumbra.AppImage", "/tmp/.mount_PellumXyZ12/usr/bin/pellumbra-mac", true) << true;
    // Being read-only is not the only trigger: this mount is rw throughout, and its /tmp/.mount_
    // location is enough.
    QTest::newRow("temporary mount, writable")
        << base + "81 30 0:62 / /tmp/.mount_abc rw - fuse x rw\n" << at("/tmp/.mount_abc/pellumbra-mac") << true;
    // Same mount as the earlier AppImage row, but the bundle is already in the home's Applications
    // folder, which outweighs where the executable runs.
    QTest::newRow("AppImage already in Applications")
        << base + kAppImage
        << at("/home/u/Applications/Pellumbra Mac.AppImage", "/tmp/.mount_PellumXyZ12/usr/bin/pellumbra-mac", true)
        << false;
    QTest::newRow("read-only Applications folder")
        << base + kHomeApplicationsRo << at("/home/u/Applications/Pellumbra Mac") << false;
    // The closest mount here is /tmp itself, so a build run from there is left alone.
    QTest::newRow("plain folder in /tmp") << base << at("/tmp/build/pellumbra-mac") << false;
    // As plain text /media/u/PELLUMBRA2 begins with /media/u/PELLUMBRA, but the match has to end
    // at a path separator. The path therefore belongs to the root mount.
    QTest::newRow("mount point is no path prefix")
        << base + kCdrom << at("/media/u/PELLUMBRA2/pellumbra-mac") << false;
    // Two lines share one mount point; the later one is on top, so its rw decides.
    QTest::newRow("later mount covers the read-only one")
        << base + kCdrom + "93 22 8:3 / /media/u/PELLUMBRA rw - ext4 /dev/sda3 rw\n"
        << at("/media/u/PELLUMBRA/pellumbra-mac") << false;
    // The bad line comes first, so a parser that gave up there would miss the read-only mount and
    // return false.
    QTest::newRow("unreadable line ignored")
        << QByteArray("garbage\n") + base + kCdrom << at("/media/u/PELLUMBRA/pellumbra-mac") << true;
}

void TestInstallGuard::detection()
{
    QFETCH(QByteArray, mountinfo);
    QFETCH(Location, location);
    QFETCH(bool, offer);
    // The optional tells mounts that were read from mounts that could not be; the lambda holds its
    // own copy of the row's text.
    const auto reader = [mountinfo] { return std::optional<QByteArray>(mountinfo); };
    QCOMPARE(AppInstallGuard::isRunningFromTransientLocation(location, reader, QStringLiteral("/home/u")), offer);

    // Mounts that cannot be read count as an ordinary place.
    const auto unreadable = [] { return std::optional<QByteArray>(); };
    // Runs for every row, so even those that expect an offer turn to false without mount data.
    QVERIFY(!AppInstallGuard::isRunningFromTransientLocation(location, unreadable, QStringLiteral("/home/u")));
}

// A packaged copy lives in <prefix>/bin beside <prefix>/share/applications;
// even on a read-only mount (an immutable /usr) it is where it belongs. An
// AppImage's mount carries the same layout and keeps its offer.
void TestInstallGuard::installedCopyIsNeverOffered()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString program = prefix.filePath(QStringLiteral("bin/pellumbra-mac"));
    QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    // Opening for writing creates an empty file, closed again when the temporary QFile goes. It is
    // never run; only its place matters.
    QVERIFY(QFile(program).open(QIODevice::WriteOnly));
    const QByteArray readOnlyPrefix =
        kRoot + "94 22 8:4 / " + QFile::encodeName(prefix.path()) + " ro,relatime shared:53 - ext4 /dev/sda4 ro\n";
    const auto reader = [readOnlyPrefix] { return std::optional<QByteArray>(readOnlyPrefix); };

    // No menu entry beside it: a copy on a read-only medium.
    QVERIFY(AppInstallGuard::isRunningFromTransientLocation(at(program), reader, QStringLiteral("/home/u")));

    const QString entry = prefix.filePath(QStringLiteral("share/applications/") + AppInstallGuard::kDesktopEntryName);
    QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
    QVERIFY(QFile(entry).open(QIODevice::WriteOnly));
    QVERIFY(AppInstallGuard::isInstalledCopy(at(program)));
    QVERIFY(!AppInstallGuard::isRunningFromTransientLocation(at(program), reader, QStringLiteral("/home/u")));

    // Uses the very executable that has just counted as installed; only the AppImage flag and the
    // bundle path differ.
    const Location image = at(QStringLiteral("/home/u/Downloads/Pellumbra.AppImage"), program, true);
    QVERIFY(!AppInstallGuard::isInstalledCopy(image));
    QVERIFY(AppInstallGuard::isRunningFromTransientLocation(image, reader, QStringLiteral("/home/u")));
}

void TestInstallGuard::installReplacesEarlierCopyOnlyWhenComplete()
{
    TempHome home;
    // 3 << 20 is 3,145,728 bytes, and "end" makes 3,145,731. The distinct tail shows up a copy
    // that stops early.
    const QString source = home.write(QStringLiteral("Downloads/pellumbra-mac"), QByteArray(3 << 20, 'x') + "end");
    // Takes away any execute permission, so the executable target checked below must get it from
    // the install and not from the source.
    QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // First install: the folder is created.
    const QString target = AppInstallGuard::installToApplications(at(source), home.path());
    QCOMPARE(target, home.file(QStringLiteral("Applications/Pellumbra Mac")));
    QCOMPARE(TempHome::read(target), TempHome::read(source));
    QVERIFY(QFileInfo(target).isExecutable());

    // An earlier copy, file or folder, is replaced whole.
    home.write(QStringLiteral("Applications/Pellumbra Mac"), "old");
    AppInstallGuard::installToApplications(at(source), home.path());
    QCOMPARE(TempHome::read(target), TempHome::read(source));
    const QString appImageTarget = home.file(QStringLiteral("Applications/Pellumbra Mac.AppImage"));
    // Puts a folder with content where the image file is to go, so replacing it means removing a
    // whole tree.
    home.write(QStringLiteral("Applications/Pellumbra Mac.AppImage/usr/lib/stale.so"), "stale");
    QCOMPARE(AppInstallGuard::installToApplications(at(source, QString(), true), home.path()), appImageTarget);
    QVERIFY(QFileInfo(appImageTarget).isFile());
    QCOMPARE(TempHome::read(appImageTarget), TempHome::read(source));

    // Hidden entries are listed too, so a leftover partial copy or a set-aside earlier one would
    // fail the comparison.
    QCOMPARE(QDir(home.file(QStringLiteral("Applications"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("Pellumbra Mac"), QStringLiteral("Pellumbra Mac.AppImage")}));
}

void TestInstallGuard::installFailureKeepsEarlierCopy()
{
    TempHome home;
    const QString earlier = home.write(QStringLiteral("Applications/Pellumbra Mac"), "earlier copy");
    try {
        // Nothing was written at this path, so reading the source is what fails; the earlier copy
        // has to survive that.
        AppInstallGuard::installToApplications(at(home.file(QStringLiteral("gone/pellumbra-mac"))), home.path());
        QFAIL("a missing source was installed");
    } catch (const MirlError &error) {
        QVERIFY2(error.description().contains(QStringLiteral("could not be read")), qPrintable(error.description()));
    }
    QCOMPARE(TempHome::read(earlier), QByteArray("earlier copy"));
    QCOMPARE(QDir(home.file(QStringLiteral("Applications"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Pellumbra Mac")});
}

void TestInstallGuard::moveOpensTheCopyWithoutTheImageVariables()
{
    TempHome home;
    // The "app" is a script that notes which image it believes it runs from.
    const QString source = home.write(QStringLiteral("Downloads/Pellumbra.AppImage"),
                                      "#!/bin/sh\necho \"${APPIMAGE:-none} $0\" > \"$HOME/started\"\n");
    // Set in this process because a started program inherits its environment; the script would
    // print this path if the guard passed it on.
    qputenv("APPIMAGE", source.toUtf8());
    User user;
    int terminated = 0;
    AppInstallGuard::Setup setup;
    setup.location = at(source, QStringLiteral("/tmp/.mount_PellumXyZ12/usr/bin/pellumbra-mac"), true);
    setup.mounts = [] { return std::optional<QByteArray>(kRoot + kTmp + kAppImage); };
    setup.homeDir = home.path();
    setup.prompts = &user;
    setup.terminate = [&] { ++terminated; };

    QCOMPARE(AppInstallGuard::enforceInstalledCopyIfNeeded(setup), AppInstallGuard::Outcome::Opened);
    qunsetenv("APPIMAGE");
    QCOMPARE(user.offers, 1);
    QCOMPARE(terminated, 1);
    const QString installed = home.file(QStringLiteral("Applications/Pellumbra Mac.AppImage"));
    QTRY_VERIFY(QFile::exists(home.file(QStringLiteral("started"))));
    // The shell creates the file before echo fills it, so existence alone is not enough and the
    // content is polled as well. "none" shows APPIMAGE was unset or empty, and $0 that the
    // installed copy was started, not the download.
    QTRY_COMPARE(TempHome::read(home.file(QStringLiteral("started"))), ("none " + installed + "\n").toUtf8());
}

void TestInstallGuard::quitAtTheOfferCopiesNothing()
{
    TempHome home;
    User user;
    user.move = false;
    int terminated = 0;
    AppInstallGuard::Setup setup;
    setup.location = at(QStringLiteral("/media/u/PELLUMBRA/pellumbra-mac"));
    setup.mounts = [] { return std::optional<QByteArray>(kRoot + kCdrom); };
    setup.homeDir = home.path();
    setup.prompts = &user;
    setup.terminate = [&] { ++terminated; };
    QCOMPARE(AppInstallGuard::enforceInstalledCopyIfNeeded(setup), AppInstallGuard::Outcome::Quit);
    QCOMPARE(terminated, 1);
    // Declining leaves no trace: even the empty folder is not created.
    QVERIFY(!QFileInfo::exists(home.file(QStringLiteral("Applications"))));

    // Nothing to do: no question, no quitting.
    setup.mounts = [] { return std::optional<QByteArray>(kRoot); };
    QCOMPARE(AppInstallGuard::enforceInstalledCopyIfNeeded(setup), AppInstallGuard::Outcome::NothingToDo);
    // Both counters cover the two calls together, so staying at 1 means the second call neither
    // asked nor quit.
    QCOMPARE(user.offers, 1);
    QCOMPARE(terminated, 1);
}

void TestInstallGuard::failedInstallOffersTheFolder()
{
    TempHome home;
    // A plain file where the Applications folder belongs.
    home.write(QStringLiteral("Applications"), "not a folder");
    const QString source = home.write(QStringLiteral("stick/pellumbra-mac"), "binary");
    User user;
    user.openApplications = true;
    int terminated = 0;
    QStringList shown;
    AppInstallGuard::Setup setup;
    setup.location = at(source);
    setup.mounts = [&] {
        // The directory is really writable; only this text makes it read-only. The line has no
        // optional fields, so the dash follows the mount options directly and cannot be looked for
        // at a fixed position.
        return std::optional<QByteArray>(kRoot + "94 22 8:9 / " + home.file(QStringLiteral("stick")).toUtf8()
                                         + " ro - vfat /dev/sdc1 ro\n");
    };
    setup.homeDir = home.path();
    setup.prompts = &user;
    setup.terminate = [&] { ++terminated; };
    setup.showInFileBrowser = [&](const QString &folder, const QString &item) { shown << folder << item; };

    QCOMPARE(AppInstallGuard::enforceInstalledCopyIfNeeded(setup), AppInstallGuard::Outcome::Failed);
    QCOMPARE(user.failures.size(), 1);
    QVERIFY2(user.failures.first().contains(QStringLiteral("could not be created")), qPrintable(user.failures.first()));
    // The folder comes first, then the item to move by hand, which is the original program since
    // no copy exists.
    QCOMPARE(shown, (QStringList{home.file(QStringLiteral("Applications")), source}));
    // A failed install still ends the program, once, just as a move or a refusal does.
    QCOMPARE(terminated, 1);
    QCOMPARE(TempHome::read(home.file(QStringLiteral("Applications"))), QByteArray("not a folder"));
}

// Needs no display, as prompts and the file browser are replaced by the setup's callbacks.
QTEST_GUILESS_MAIN(TestInstallGuard)
#include "tst_install_guard.moc"
