#include "platform/Desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// A file manager on the session bus that only remembers what it was asked to show.
class StandInFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    // Called over D-Bus by name and argument types, so both must stay as they are: a list of
    // strings and one string. The second argument is not used but is part of the signature.
    void ShowItems(const QStringList &uris, const QString &startupId) { shown << uris; }
};

class TestDesktop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void openUrlAllowsOnlyWebAndMail_data();
    void openUrlAllowsOnlyWebAndMail();
    void linkNothingOpenedIsTold_data();
    void linkNothingOpenedIsTold();
    void terminalProgramsInOrder();
    void terminalStartsInFolderWithoutShell();
    void terminalFallsThroughToNextProgram();
    void terminalRefusesNonFolder();
    void revealWithoutFileManagerOpensFolder();
    void revealThroughFileManager();

private:
    // An executable script in `dir`.
    static QString writeScript(const QString &dir, const QString &name, const QByteArray &body);
    Desktop::Environment recordingEnvironment();

    // Qt Test runs every slot on one object, so this folder lasts for the whole run and only
    // m_opened is reset by init().
    QTemporaryDir m_dir;
    QList<QUrl> m_opened;
};

void TestDesktop::init()
{
    QVERIFY(m_dir.isValid());
    m_opened.clear();
}

QString TestDesktop::writeScript(const QString &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(body);
    // Closed before anyone runs it: Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    // The execute bit is what lets a script count as a terminal. The helper also writes plain
    // files, where the bit does no harm.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

Desktop::Environment TestDesktop::recordingEnvironment()
{
    Desktop::Environment environment;
    // The lambda holds a pointer to this test object, so the environment must not outlive it.
    // Returning true plays a desktop that opened the address.
    environment.openUrl = [this](const QUrl &url) {
        m_opened << url;
        return true;
    };
    // No terminal unless a test provides one.
    environment.processEnvironment = QProcessEnvironment();
    // This folder is never created, so a search of PATH finds nothing. Starting from an empty
    // environment also keeps out a TERMINAL set on the machine running the test.
    environment.processEnvironment.insert(QStringLiteral("PATH"), m_dir.filePath(QStringLiteral("empty-bin")));
    return environment;
}

void TestDesktop::openUrlAllowsOnlyWebAndMail_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://pellumbra.app/download" << true;
    QTest::newRow("http") << "http://127.0.0.1:8080/" << true;
    QTest::newRow("mailto") << "mailto:help@pellumbra.app" << true;
    // QUrl lower-cases the scheme while parsing, so this compares equal to https.
    QTest::newRow("upper-case scheme") << "HTTPS://pellumbra.app" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("custom scheme") << "x-terminal://run?cmd=ls" << false;
    // With a single slash there is no host and /etc/passwd is the path, so an allowed scheme alone
    // is not enough.
    QTest::newRow("https without host") << "https:/etc/passwd" << false;
    // Without a scheme QUrl reads the name as a relative path, not as a host.
    QTest::newRow("relative") << "pellumbra.app" << false;
}

void TestDesktop::openUrlAllowsOnlyWebAndMail()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);
    Desktop desktop(recordingEnvironment());
    QCOMPARE(desktop.openUrl(QUrl(url)), opened);
    // The return value alone would not show that a refused address stayed away from the opener;
    // the count does.
    QCOMPARE(m_opened.size(), opened ? 1 : 0);
}

void TestDesktop::linkNothingOpenedIsTold_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("told"); // empty: refused, nothing handed over, nothing told
    // The space comes back as %20, so the address can be copied as one piece.
    QTest::newRow("web page") << "https://example.test/a b"
                              << "No web browser opened the page: https://example.test/a%20b (copy the address "
                                 "into a browser).";
    // Only the address is shown, without its mailto: scheme, as it goes into a mail program's
    // address field.
    QTest::newRow("mail address") << "mailto:help@pellumbra.app"
                                  << "No mail program opened the address: help@pellumbra.app (copy it into a mail "
                                     "program).";
    QTest::newRow("refused scheme") << "file:///etc/passwd" << "";
}

// A link handed over that nothing opened is told once, in the words every
// opener of links uses; a refused one was never handed over.
void TestDesktop::linkNothingOpenedIsTold()
{
    QFETCH(QString, url);
    QFETCH(QString, told);
    Desktop::Environment environment = recordingEnvironment();
    environment.openUrl = [](const QUrl &) { return false; };
    Desktop desktop(environment);
    // Set up before the call, because a spy sees only signals sent after it was made.
    QSignalSpy notOpened(&desktop, &Desktop::urlNotOpened);
    // False in every row: the return value does not tell a refusal from an address nobody opened.
    // Only the signal does.
    QVERIFY(!desktop.openUrl(QUrl(url)));
    if (told.isEmpty()) {
        QCOMPARE(notOpened.size(), 0);
        return;
    }
    QCOMPARE(notOpened.size(), 1);
    QCOMPARE(Desktop::linkNotOpened(notOpened.at(0).at(0).toUrl()), told);
}

void TestDesktop::terminalProgramsInOrder()
{
    const QString bin = m_dir.filePath(QStringLiteral("order-bin"));
    QVERIFY(QDir().mkpath(bin));
    // Written in the order xterm, konsole, x-terminal-emulator, while the emulator is expected
    // first: the order is neither that of creation nor of the alphabet.
    const QString xterm = writeScript(bin, QStringLiteral("xterm"), "#!/bin/sh\n");
    const QString konsole = writeScript(bin, QStringLiteral("konsole"), "#!/bin/sh\n");
    const QString emulator = writeScript(bin, QStringLiteral("x-terminal-emulator"), "#!/bin/sh\n");
    // Lies outside bin, so it can be found only by the full path in TERMINAL, not through PATH.
    const QString chosen = writeScript(m_dir.path(), QStringLiteral("my-terminal"), "#!/bin/sh\n");
    // Present but not executable: never offered.
    writeScript(bin, QStringLiteral("gnome-terminal"), "#!/bin/sh\n");
    QFile::setPermissions(bin + QStringLiteral("/gnome-terminal"), QFile::ReadOwner | QFile::WriteOwner);

    Desktop::Environment environment = recordingEnvironment();
    environment.processEnvironment.insert(QStringLiteral("PATH"), bin);
    QCOMPARE(Desktop(environment).terminalPrograms(), (QStringList{emulator, konsole, xterm}));

    environment.processEnvironment.insert(QStringLiteral("TERMINAL"), chosen);
    QCOMPARE(Desktop(environment).terminalPrograms(), (QStringList{chosen, emulator, konsole, xterm}));

    // A name is looked up on PATH; one that is not there is skipped.
    environment.processEnvironment.insert(QStringLiteral("TERMINAL"), QStringLiteral("xterm"));
    // The chosen xterm moves to the front and is not listed again at the end, so a failed start is
    // not tried twice.
    QCOMPARE(Desktop(environment).terminalPrograms(), (QStringList{xterm, emulator, konsole}));
    environment.processEnvironment.insert(QStringLiteral("TERMINAL"), QStringLiteral("no-such-terminal"));
    QCOMPARE(Desktop(environment).terminalPrograms(), (QStringList{emulator, konsole, xterm}));
}

void TestDesktop::terminalStartsInFolderWithoutShell()
{
    // A folder name that a shell would split and run a command from.
    const QString parent = m_dir.filePath(QStringLiteral("projects"));
    // Holds a space, a single quote and a command substitution. If a shell expanded the name,
    // touch would leave a file named x, which the last loop looks for.
    const QString folder = parent + QStringLiteral("/a b'$(touch x)");
    QVERIFY(QDir().mkpath(folder));
    const QString record = m_dir.filePath(QStringLiteral("terminal-record"));
    // The script writes to a .part file and renames it at the end, so once the record exists it is
    // complete and can be read straight away.
    const QString terminal = writeScript(m_dir.path(), QStringLiteral("stand-in-terminal"),
                                         "#!/bin/sh\n"
                                         "# Records where it was started and its arguments.\n"
                                         "{ pwd -P; for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done; } > '"
                                             + record.toUtf8() + ".part'\n"
                                         "mv '" + record.toUtf8() + ".part' '" + record.toUtf8() + "'\n");

    Desktop::Environment environment = recordingEnvironment();
    environment.processEnvironment.insert(QStringLiteral("TERMINAL"), terminal);
    Desktop desktop(environment);
    QVERIFY(desktop.openTerminal(folder));

    QTRY_VERIFY(QFileInfo::exists(record));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // One line and no arg: line: the folder is passed as the working directory, not as an
    // argument. pwd -P prints the path with links resolved, hence canonicalFilePath().
    QCOMPARE(QString::fromUtf8(file.readAll()), QFileInfo(folder).canonicalFilePath() + QLatin1Char('\n'));
    QVERIFY(m_opened.isEmpty());

    // No shell ever saw the name: nothing named x appeared anywhere near.
    for (const QString &dir : {folder, parent, m_dir.path(), QDir::currentPath()})
        QVERIFY2(!QFileInfo::exists(dir + QStringLiteral("/x")), qPrintable(dir));
}

void TestDesktop::terminalFallsThroughToNextProgram()
{
    const QString bin = m_dir.filePath(QStringLiteral("fallthrough-bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString record = m_dir.filePath(QStringLiteral("xterm-record"));
    // The chosen terminal cannot be executed (its interpreter is missing).
    const QString broken = writeScript(m_dir.path(), QStringLiteral("broken-terminal"), "#!/no/such/interpreter\n");
    // Here the shell creates the record empty before pwd fills it, so the wait below also asks for
    // a size above zero.
    writeScript(bin, QStringLiteral("xterm"), "#!/bin/sh\npwd -P > '" + record.toUtf8() + "'\n");

    Desktop::Environment environment = recordingEnvironment();
    environment.processEnvironment.insert(QStringLiteral("PATH"), bin);
    // The broken script has its execute bit, so it passes the lookup and fails only when it is
    // started. openTerminal() must then go on to xterm.
    environment.processEnvironment.insert(QStringLiteral("TERMINAL"), broken);
    Desktop desktop(environment);
    QVERIFY(desktop.openTerminal(m_dir.path()));
    QTRY_VERIFY(QFileInfo::exists(record) && QFileInfo(record).size() > 0);

    // No terminal at all: false, so the caller can show the folder instead.
    environment.processEnvironment.insert(QStringLiteral("PATH"), m_dir.filePath(QStringLiteral("empty-bin")));
    // TERMINAL still names the broken script, so this also covers a list whose only program fails
    // to start.
    QVERIFY(!Desktop(environment).openTerminal(m_dir.path()));
}

void TestDesktop::terminalRefusesNonFolder()
{
    const QString record = m_dir.filePath(QStringLiteral("never-record"));
    // A terminal that works, so a refusal below can come only from the path that was passed in.
    const QString terminal =
        writeScript(m_dir.path(), QStringLiteral("never-terminal"), "#!/bin/sh\ntouch '" + record.toUtf8() + "'\n");
    const QString file = writeScript(m_dir.path(), QStringLiteral("plain-file"), "text");
    Desktop::Environment environment = recordingEnvironment();
    environment.processEnvironment.insert(QStringLiteral("TERMINAL"), terminal);
    Desktop desktop(environment);
    QVERIFY(!desktop.openTerminal(file));
    QVERIFY(!desktop.openTerminal(m_dir.filePath(QStringLiteral("missing"))));
    // Something that must not happen cannot be waited for, so a script started by mistake gets 100
    // ms to leave its record.
    QTest::qWait(100);
    QVERIFY(!QFileInfo::exists(record));
}

void TestDesktop::revealWithoutFileManagerOpensFolder()
{
    // With no session bus, or a bus where nobody answers for the file manager,
    // the folder is opened: a folder itself, a file's containing folder.
    Desktop::Environment environment = recordingEnvironment();
    // Nobody owns this name on the bus, so the test gives the same result on a machine with a real
    // file manager.
    environment.fileManagerService = QStringLiteral("org.pellumbra.test.NoFileManager");
    Desktop desktop(environment);
    QSignalSpy finished(&desktop, &Desktop::revealFinished);

    const QString folder = m_dir.filePath(QStringLiteral("shown folder"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = writeScript(folder, QStringLiteral("notes.md"), "notes");

    desktop.reveal(folder);
    // Waiting before the next call keeps the two results in a fixed order, which the checks by
    // index below rely on.
    QTRY_COMPARE(finished.size(), 1);
    desktop.reveal(file);
    QTRY_COMPARE(finished.size(), 2);
    // The same folder twice: first as the item itself, then as the folder that holds notes.md.
    QCOMPARE(m_opened, (QList<QUrl>{QUrl::fromLocalFile(folder), QUrl::fromLocalFile(folder)}));
    // Argument 1 tells whether the file manager showed the item, argument 2 whether the folder was
    // opened instead.
    QCOMPARE(finished.at(1).at(1).toBool(), false);
    QCOMPARE(finished.at(1).at(2).toBool(), true);
}

void TestDesktop::revealThroughFileManager()
{
    // A machine without a session bus skips the test; with the variable set, a missing bus is a
    // failure, so the test cannot drop out silently where one is expected.
    if (!QDBusConnection::sessionBus().isConnected()) {
        if (qEnvironmentVariableIsSet("MIRL_EXPECT_SESSION_BUS"))
            QFAIL("no session bus");
        QSKIP("no session bus");
    }
    // The stand-in answers on its own connection under a name of this test,
    // so a real file manager on the bus is never asked.
    const QString service = QStringLiteral("org.pellumbra.test.FileManager%1").arg(QCoreApplication::applicationPid());
    QDBusConnection standInBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in"));
    StandInFileManager fileManager;
    // The object is registered before the name, so a caller that finds the name also finds the
    // object.
    QVERIFY(standInBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY(standInBus.registerService(service));

    Desktop::Environment environment = recordingEnvironment();
    environment.fileManagerService = service;
    Desktop desktop(environment);
    QSignalSpy finished(&desktop, &Desktop::revealFinished);
    const QString folder = m_dir.filePath(QStringLiteral("a b'$(touch x)"));
    QVERIFY(QDir().mkpath(folder));
    desktop.reveal(folder);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toBool(), true);
    // Exactly one item, sent as an encoded URI; the next line turns it back into the same path,
    // quote and dollar sign included.
    QCOMPARE(fileManager.shown, QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
    QCOMPARE(QUrl(fileManager.shown.at(0)).toLocalFile(), folder);
    // The folder must not be opened as well once the file manager has answered.
    QVERIFY(m_opened.isEmpty());

    standInBus.unregisterService(service);
    // Qt keeps a named connection until it is dropped by that name; letting the local copy go is
    // not enough.
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
