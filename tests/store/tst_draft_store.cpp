#include "store/DraftStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QUuid kSession = QUuid(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

AttachedFile staged(const QString &path)
{
    AttachedFile file;
    file.id = QUuid::createUuid();
    file.url = QUrl::fromLocalFile(path);
    file.displayPath = QFileInfo(path).fileName();
    file.byteCount = 3;
    file.originalByteCount = 3;
    return file;
}

} // namespace

// The drafts kept across a quit: what loads is written back in a form that
// loads again, and a hostile file is read safely, with nothing lost unsaid.
class TestDraftStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { QVERIFY(m_dir.isValid()); }
    void oddNamesSurviveRoundTrips_data();
    void oddNamesSurviveRoundTrips();
    void hostileEntriesReadSafely_data();
    void hostileEntriesReadSafely();

private:
    QTemporaryDir m_dir;
};

void TestDraftStore::oddNamesSurviveRoundTrips_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("space") << "a b.txt";
    QTest::newRow("percent") << "100%25 done%.txt";
    QTest::newRow("hash") << "notes#2.md";
    QTest::newRow("question mark") << "why?.txt";
    QTest::newRow("beyond ASCII") << QStringLiteral("Grüße €.txt");
    QTest::newRow("exclamation first") << "!bang.txt";
}

void TestDraftStore::oddNamesSurviveRoundTrips()
{
    QFETCH(QString, name);
    const QString path = m_dir.filePath(name);
    QVERIFY(writeAll(path, "abc"));
    const QString drafts = m_dir.filePath(QStringLiteral("drafts.json"));
    const SessionDraft draft{QStringLiteral("unsent"), {staged(path)}};
    QVERIFY(DraftStore::save({{kSession, draft}}, drafts));
    // Two quits and launches: the staged file is there each time.
    for (int launch = 0; launch < 2; ++launch) {
        const DraftStore::Loaded loaded = DraftStore::load(drafts);
        QVERIFY(loaded.keptAside.isEmpty());
        QCOMPARE(loaded.drafts.value(kSession), draft);
        QCOMPARE(loaded.drafts.value(kSession).files.first().url.toLocalFile(), path);
        QVERIFY(DraftStore::save(loaded.drafts, drafts));
    }
}

void TestDraftStore::hostileEntriesReadSafely_data()
{
    QTest::addColumn<QString>("address"); // "%1": the staged file's path
    QTest::addColumn<QByteArray>("byteCount");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<qint64>("readByteCount");
    QTest::newRow("huge size") << "file://%1" << QByteArray("1e72") << true << qint64(0);
    QTest::newRow("negative huge size") << "file://%1" << QByteArray("-1e300") << true << qint64(0);
    QTest::newRow("fractional size") << "file://%1" << QByteArray("12.5") << true << qint64(0);
    QTest::newRow("size as text") << "file://%1" << QByteArray("\"12\"") << true << qint64(0);
    QTest::newRow("plain size") << "file://%1" << QByteArray("12") << true << qint64(12);
    // Not a valid address, though its path part names the file: it would be
    // written back as an empty address and drop out at the next quit.
    QTest::newRow("odd address") << "file://!%1" << QByteArray("3") << false << qint64(0);
    QTest::newRow("host") << "file://elsewhere%1" << QByteArray("3") << false << qint64(0);
    QTest::newRow("web address") << "https://example.test%1" << QByteArray("3") << false << qint64(0);
}

void TestDraftStore::hostileEntriesReadSafely()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, byteCount);
    QFETCH(bool, loads);
    QFETCH(qint64, readByteCount);
    const QString path = m_dir.filePath(QStringLiteral("staged.txt"));
    QVERIFY(writeAll(path, "abc"));
    const QString drafts = m_dir.filePath(QStringLiteral("drafts.json"));
    const QByteArray file = QByteArray(R"({"sessions":{")") + kSession.toString(QUuid::WithoutBraces).toUtf8()
                            + R"(":{"text":"unsent","files":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","url":")"
                            + address.arg(path).toUtf8() + R"(","displayPath":"staged.txt","byteCount":)" + byteCount
                            + R"(,"isImage":false,"isOwnedTemp":true,"originalByteCount":)" + byteCount + "}]}}}";
    QVERIFY(QJsonDocument::fromJson(file).isObject());
    QVERIFY(writeAll(drafts, file));

    const DraftStore::Loaded loaded = DraftStore::load(drafts);
    // The typed text is kept either way.
    QCOMPARE(loaded.drafts.value(kSession).text, QStringLiteral("unsent"));
    if (loads) {
        QCOMPARE(loaded.drafts.value(kSession).files.size(), 1);
        QCOMPARE(loaded.drafts.value(kSession).files.first().byteCount, readByteCount);
        QVERIFY(!loaded.partlyRead);
        QVERIFY(loaded.keptAside.isEmpty());
        // Written back, it loads again as it was.
        QVERIFY(DraftStore::save(loaded.drafts, drafts));
        QCOMPARE(DraftStore::load(drafts).drafts, loaded.drafts);
        return;
    }
    // Refused, and said: the file as it was is kept aside, the rest is kept.
    QVERIFY(loaded.drafts.value(kSession).files.isEmpty());
    QVERIFY(loaded.partlyRead);
    QCOMPARE(readAll(loaded.keptAside), file);
    const DraftStore::Loaded again = DraftStore::load(drafts);
    QVERIFY(!again.partlyRead);
    QCOMPARE(again.drafts, loaded.drafts);
}

QTEST_GUILESS_MAIN(TestDraftStore)
#include "tst_draft_store.moc"
