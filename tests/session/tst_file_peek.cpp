#include "SessionFixture.h"

#include "session/FileRefreshBoard.h"
#include "session/FilePeek.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestFilePeek : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void peekText_data();
    void peekText();
    void peekRefusesWhatIsNotAFile();
    void extractPath_data();
    void extractPath();
    void peekInProject();
    void revealInFileTree_data();
    void revealInFileTree();
    void copyMessage();

private:
    QTemporaryDir m_dir;
};

using Optional = std::optional<QString>;
Q_DECLARE_METATYPE(Optional)

void TestFilePeek::peekText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<qint64>("lineCount");
    QTest::addColumn<QString>("errorMessage");

    const QString noText = QStringLiteral("Binary or non-UTF-8 file.");
    QTest::newRow("empty") << QByteArray() << true << qint64(1) << QString();
    QTest::newRow("one line") << QByteArray("hello") << true << qint64(1) << QString();
    QTest::newRow("ending in a line feed") << QByteArray("a\nb\n") << true << qint64(3) << QString();
    QTest::newRow("empty lines count") << QByteArray("\n\n") << true << qint64(3) << QString();
    QTest::newRow("CR LF does not split") << QByteArray("a\r\nb\r\n") << true << qint64(1) << QString();
    QTest::newRow("lone CR does not split") << QByteArray("a\rb") << true << qint64(1) << QString();
    QTest::newRow("LF after CR LF splits") << QByteArray("a\r\n\nb") << true << qint64(2) << QString();
    QTest::newRow("multi-byte text") << QByteArray("Grüße 👋\n") << true << qint64(2) << QString();
    QTest::newRow("exactly the limit") << QByteArray(400000, 'a') << true << qint64(1) << QString();
    QTest::newRow("one byte over the limit")
        << QByteArray(400001, 'a') << false << qint64(0)
        << QStringLiteral("File too large to peek (400001 bytes). Attach path or use tools.");
    QTest::newRow("latin-1") << QByteArray("caf\xe9") << false << qint64(0) << noText;
    QTest::newRow("cut-off sequence") << QByteArray("abc\xe2\x82") << false << qint64(0) << noText;
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false << qint64(0) << noText;
    QTest::newRow("png header") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10) << false << qint64(0) << noText;
}

void TestFilePeek::peekText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);
    QFETCH(qint64, lineCount);
    QFETCH(QString, errorMessage);

    const QString path = m_dir.filePath(QStringLiteral("peeked.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    const QUrl url = QUrl::fromLocalFile(path);
    const PeekedFile peeked = FilePeek::peek(url, QStringLiteral("peeked.txt"));
    QCOMPARE(peeked.url, url);
    QCOMPARE(peeked.displayPath, QStringLiteral("peeked.txt"));
    QCOMPARE(peeked.isBinary, !shown);
    QCOMPARE(peeked.byteCount, qint64(bytes.size()));
    QCOMPARE(peeked.lineCount, lineCount);
    QCOMPARE(peeked.errorMessage, shown ? std::nullopt : std::optional<QString>(errorMessage));
    QCOMPARE(peeked.content, shown ? std::optional<QString>(QString::fromUtf8(bytes)) : std::nullopt);

    // Every peek is a new value, even of the same file.
    QVERIFY(!peeked.id.isNull());
    QVERIFY(FilePeek::peek(url, QString()).id != peeked.id);
}

void TestFilePeek::peekRefusesWhatIsNotAFile()
{
    const QString folder = m_dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case
    {
        QString path;
        QString message;
    };
    const QString couldNotRead = QStringLiteral("Could not read file.");
    const QString noText = QStringLiteral("Binary or non-UTF-8 file.");
    const QList<Case> cases{
        {folder, couldNotRead},
        {m_dir.filePath(QStringLiteral("missing.txt")), couldNotRead},
        // Neither may hold up the caller: the FIFO has no writer and
        // /dev/zero never ends.
        {fifo, noText},
        {QStringLiteral("/dev/zero"), noText},
    };
    for (const Case &c : cases) {
        // A peek that waited on either would never answer.
        const PeekedFile peeked = FilePeek::peek(QUrl::fromLocalFile(c.path), c.path);
        QCOMPARE(peeked.errorMessage, std::optional<QString>(c.message));
        QVERIFY(peeked.isBinary);
        QCOMPARE(peeked.byteCount, qint64(0));
        QCOMPARE(peeked.lineCount, qint64(0));
        QVERIFY(!peeked.content);
    }

    // A huge sparse file is refused by its size, without reading it.
    const QString huge = m_dir.filePath(QStringLiteral("huge.bin"));
    QFile file(huge);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(qint64(8) << 30));
    file.close();
    const PeekedFile peeked = FilePeek::peek(QUrl::fromLocalFile(huge), QString());
    QCOMPARE(peeked.byteCount, qint64(8) << 30);
    QCOMPARE(peeked.errorMessage,
             std::optional<QString>(QStringLiteral("File too large to peek (8589934592 bytes). Attach path or use tools.")));
}

void TestFilePeek::extractPath_data()
{
    QTest::addColumn<QString>("preview");
    QTest::addColumn<Optional>("path");

    QTest::newRow("json") << R"({"path":"src/main.cpp","content":"x"})" << Optional("src/main.cpp");
    QTest::newRow("json with escapes") << R"({"path":"a\"b.txt"})" << Optional("a\"b.txt");
    QTest::newRow("json empty path") << R"({"path":""})" << Optional();
    QTest::newRow("json path not text") << R"({"path":3})" << Optional();
    QTest::newRow("cut off after the value") << R"({"path": "docs/plan.md", "content": "# Pl)" << Optional("docs/plan.md");
    QTest::newRow("cut off inside the value") << R"({"path": "docs/pl)" << Optional();
    QTest::newRow("blanks after the colon") << "{\"path\" :\n\t \"a.txt\", " << Optional("a.txt");
    QTest::newRow("carriage return is not skipped") << "{\"path\":\r\"a.txt\", " << Optional();
    QTest::newRow("no quote after the colon") << R"({"path": 12, )" << Optional();
    QTest::newRow("no colon") << R"({"path")" << Optional();
    QTest::newRow("no key") << R"({"file":"a.txt"})" << Optional();
    QTest::newRow("key is case-sensitive") << R"({"Path":"a.txt", )" << Optional();
    QTest::newRow("valid json without path key falls back to the scan")
        << R"({"args":{"path":"nested/x.txt"}})" << Optional("nested/x.txt");
    QTest::newRow("backslash does not protect a quote") << R"({"path":"a\"b.txt", )" << Optional("a\\");
}

void TestFilePeek::extractPath()
{
    QFETCH(QString, preview);
    QFETCH(Optional, path);
    QCOMPARE(FilePeek::extractPath(preview), path);
}

void TestFilePeek::peekInProject()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("proj"));
    const Conversation session = SessionFixture::session(QStringLiteral("A"), project);
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();
    const QString inside = fixture.home.write(QStringLiteral("proj/src/a.txt"), "one\ntwo");
    const QString outside = fixture.home.write(QStringLiteral("proj-old/b.txt"), "b");

    model.peekFile(QUrl::fromLocalFile(inside));
    QCOMPARE(model.peekedFile()->displayPath, QStringLiteral("src/a.txt"));
    QCOMPARE(model.peekedFile()->content, std::optional<QString>(QStringLiteral("one\ntwo")));
    QCOMPARE(model.peekedFile()->lineCount, qint64(2));
    QCOMPARE(model.highlightedFilePath(), std::optional<QString>(inside));

    // A folder next to the project whose name only starts like it is outside.
    QCOMPARE(model.relativePath(QUrl::fromLocalFile(outside), std::nullopt), std::nullopt);
    model.peekFile(QUrl::fromLocalFile(outside));
    QCOMPARE(model.peekedFile()->displayPath, outside);
    QCOMPARE(model.highlightedFilePath(), std::optional<QString>(outside));

    // The project folder itself cannot be read; the highlight stays.
    model.peekFile(QUrl::fromLocalFile(project));
    QCOMPARE(model.peekedFile()->displayPath, QStringLiteral("."));
    QCOMPARE(model.peekedFile()->errorMessage, std::optional<QString>(QStringLiteral("Could not read file.")));
    QCOMPARE(model.highlightedFilePath(), std::optional<QString>(outside));
}

void TestFilePeek::revealInFileTree_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("found"); // relative to the home; "" when refused

    QTest::newRow("relative") << "src/a.txt" << "proj/src/a.txt";
    QTest::newRow("surrounding blanks are trimmed") << "  src/a.txt \n" << "proj/src/a.txt";
    QTest::newRow("absolute inside") << "@/proj/src/a.txt" << "proj/src/a.txt";
    QTest::newRow("existing absolute outside") << "@/elsewhere.txt" << "elsewhere.txt";
    QTest::newRow("missing file inside") << "src/new.txt" << "proj/src/new.txt";
    QTest::newRow("climbing out") << "../elsewhere.txt" << "";
    QTest::newRow("climbing out, blanks kept in the error") << "  ../elsewhere.txt " << "";
    QTest::newRow("missing absolute outside") << "@/missing.txt" << "";
    QTest::newRow("link out of the project") << "out/elsewhere.txt" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << " \t" << "";
}

void TestFilePeek::revealInFileTree()
{
    QFETCH(QString, text);
    QFETCH(QString, found);
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("proj"));
    const Conversation session = SessionFixture::session(QStringLiteral("A"), project);
    fixture.writeSessions({session}, session.id);
    fixture.home.write(QStringLiteral("proj/src/a.txt"), "a");
    fixture.home.write(QStringLiteral("elsewhere.txt"), "e");
    QVERIFY(QFile::link(fixture.home.path(), project + QStringLiteral("/out")));
    AppViewModel &model = fixture.make();
    text.replace(QLatin1Char('@'), fixture.home.path());

    const QUuid token = model.fileRefresh()->token();
    model.revealInFileTree(text);
    if (found.isEmpty()) {
        QCOMPARE(model.errorMessage(), std::optional<QString>(QStringLiteral("Could not resolve path in project: ") + text));
        QVERIFY(!model.showProjectPanel());
        QCOMPARE(model.highlightedFilePath(), std::nullopt);
        QCOMPARE(model.fileRefresh()->token(), token);
        QCOMPARE(model.peekedFile(), std::nullopt);
        return;
    }
    const QString path = fixture.home.file(found);
    QCOMPARE(model.errorMessage(), std::nullopt);
    QVERIFY(model.showProjectPanel());
    QCOMPARE(model.highlightedFilePath(), std::optional<QString>(path));
    QVERIFY(model.fileRefresh()->token() != token);
    QCOMPARE(model.peekedFile()->url, QUrl::fromLocalFile(path));
}

void TestFilePeek::copyMessage()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("kept"));
    model.copyMessage(QStringLiteral("  \n\t "));
    QCOMPARE(clipboard->text(), QStringLiteral("kept"));
    model.copyMessage(QStringLiteral("\n  the answer\n\n"));
    QCOMPARE(clipboard->text(), QStringLiteral("the answer"));
}

QTEST_MAIN(TestFilePeek)
#include "tst_file_peek.moc"
