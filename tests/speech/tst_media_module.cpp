// The media module the app loads when dictation or a video is first used:
// found beside the program or in its installed library folder, never by a
// path named when it was built, and made of the real back ends; when it is
// missing, dictation answers that it is unavailable instead of failing.
#include "speech/SpeechCapture.h"
#include "media/MediaModule.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestMediaModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void searchesOnlyWhereTheProgramIs_data()
    {
        QTest::addColumn<QString>("programFolder");
        QTest::newRow("installed") << QStringLiteral("/usr/bin");
        QTest::newRow("elsewhere") << QStringLiteral("/opt/pm/bin");
    }
    void searchesOnlyWhereTheProgramIs()
    {
        QFETCH(QString, programFolder);
        const QStringList paths = MediaModule::searchPaths(programFolder);
        QCOMPARE(paths.first(), programFolder + QStringLiteral("/libpellumbra-media.so"));
        QVERIFY2(paths.last().endsWith(QStringLiteral("/pellumbra-mac/libpellumbra-media.so")), qPrintable(paths.last()));
        // Only the program's own install prefix, whatever folder it was built in.
        const QString prefix = QFileInfo(programFolder).path() + QLatin1Char('/');
        for (const QString &path : paths)
            QVERIFY2(path.startsWith(prefix), qPrintable(path));
    }

    void loadsFromBesideTheProgram()
    {
        const QString path = MediaModule::defaultPath();
        QCOMPARE(path, QCoreApplication::applicationDirPath() + QStringLiteral("/libpellumbra-media.so"));
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        const MediaModule::Loaded loaded = MediaModule::load(path);
        QVERIFY2(loaded.entry, qPrintable(loaded.error));
        QCOMPARE(loaded.entry->version, MediaModule::kVersion);
        // The deferred recognizer reaches the real one: the US English model
        // is installed with the app's packages.
        const auto recognizer = MediaModule::deferredRecognizer(path);
        QVERIFY(recognizer->isAvailable());
        const auto input = MediaModule::deferredAudioInput(path);
        QVERIFY(!input->isRunning());
    }

    void missingModule_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("not a library") << QByteArray("not a shared object");
    }
    void missingModule()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("libpellumbra-media.so"));
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const MediaModule::Loaded loaded = MediaModule::load(path);
        QVERIFY(!loaded.entry);
        QVERIFY(loaded.error.contains(path));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Dictation and video are unavailable: ")));
        const auto recognizer = MediaModule::deferredRecognizer(path);
        const auto input = MediaModule::deferredAudioInput(path);
        QVERIFY(!recognizer->isAvailable());
        QVERIFY(!recognizer->start([](auto, auto) {}));
        QVERIFY(!input->hasDevice());
        QVERIFY(input->start([](const QByteArray &) {}).has_value());
        input->stop();

        // Dictation over them says so, and nothing listens.
        SpeechCapture capture(*recognizer, *input);
        QVERIFY(!capture.isAvailable());
        capture.start(QStringLiteral("draft"), [](const QString &, bool) {});
        QTRY_COMPARE(capture.lastError(), QStringLiteral("Speech recognizer not available for this language."));
        QVERIFY(!capture.isListening());
    }
};

QTEST_GUILESS_MAIN(TestMediaModule)
#include "tst_media_module.moc"
