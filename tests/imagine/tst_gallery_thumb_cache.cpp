/*
 * Checks a cache that decodes picture files into thumbnails and hands each out as a QFuture.
 * init() gives each test a new temporary home and an empty cache; picture() writes a PNG into that
 * home, image() starts a decode, joins one under way or answers from the cache, and wait() turns
 * the event loop until the future ends. The tests then read decodesStarted(), count() and
 * totalCost() to tell a cache hit from a new decode. A finished decode shows up in the cache after
 * the event loop has run, so a check made straight after image() still finds nothing there.
 */
#include "imagine/GalleryThumbCache.h"
#include "platform/WorkerPool.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <QThreadPool>

// The thumbnail cache: shared decodes, its bounds, its keys and forgetting.
class TestGalleryThumbCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void concurrentRequestsShareOneDecode();
    void smallRequestsDecodeAtTheFloor();
    void failedDecodesAreNotKept();
    void rewrittenFileDecodesAgain();
    void invalidateForgets();
    void countAndCostBounds();

private:
    QString picture(const QString &name, QSize size, QColor colour = Qt::red);
    static QImage wait(QFuture<QImage> future);
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<GalleryThumbCache> m_cache;
};

void TestGalleryThumbCache::init()
{
    m_home = std::make_unique<TempHome>();
    m_cache = std::make_unique<GalleryThumbCache>();
}

void TestGalleryThumbCache::cleanup()
{
    // A decode may still be reading a file under the home, so the pool is drained first, then the
    // cache goes, and the home with its files last.
    workerPool()->waitForDone();
    m_cache.reset();
    m_home.reset();
}

QString TestGalleryThumbCache::picture(const QString &name, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = m_home->file(name);
    QDir().mkpath(QFileInfo(path).path());
    // The format is named because the file name need not end in .png: invalidateForgets() writes
    // a.png.bak.
    image.save(path, "PNG");
    return path;
}

QImage TestGalleryThumbCache::wait(QFuture<QImage> future)
{
    // The result arrives through the main thread's event loop.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, mirl::test::patient(10000)))
        return {};
    // result() blocks on an unfinished future, so it is reached only once isFinished() holds. A
    // time-out returns a null image above, which fails a size comparison instead of hanging the
    // test.
    return future.result();
}

void TestGalleryThumbCache::concurrentRequestsShareOneDecode()
{
    const QString path = picture("a.png", QSize(1024, 768));
    QFuture<QImage> first = m_cache->image(path, 512);
    QFuture<QImage> second = m_cache->image(path, 512);
    QVERIFY(m_cache->cachedImage(path, 512).isNull()); // still decoding
    QCOMPARE(wait(first).size(), QSize(512, 384));
    QCOMPARE(wait(second).size(), QSize(512, 384));
    QCOMPARE(m_cache->decodesStarted(), 1);
    QCOMPARE(m_cache->count(), 1);
    // 512 × 384 pixels at 4 bytes each make 786432.
    QCOMPARE(m_cache->totalCost(), 786432);
    QCOMPARE(m_cache->cachedImage(path, 512).size(), QSize(512, 384));
    // A later request is answered from the cache at once.
    QFuture<QImage> third = m_cache->image(path, 512);
    QVERIFY(third.isFinished());
    QCOMPARE(m_cache->decodesStarted(), 1);
}

void TestGalleryThumbCache::smallRequestsDecodeAtTheFloor()
{
    const QString path = picture("b.png", QSize(400, 200));
    QCOMPARE(wait(m_cache->image(path, 40)).size(), QSize(64, 32));
    // The key keeps the 40 that was asked for although the decode is made at 64. The request for
    // 64 below therefore has a key of its own and counts as a second decode of the same size.
    QVERIFY(m_cache->key(path, 40).startsWith(path + "|40|"));
    QCOMPARE(wait(m_cache->image(path, 64)).size(), QSize(64, 32));
    QCOMPARE(m_cache->decodesStarted(), 2);
    // A picture smaller than the request is not enlarged.
    QCOMPARE(wait(m_cache->image(path, 1000)).size(), QSize(400, 200));
}

void TestGalleryThumbCache::failedDecodesAreNotKept()
{
    const QString words = m_home->write("notes.png", "just words");
    QVERIFY(wait(m_cache->image(words, 128)).isNull());
    QVERIFY(wait(m_cache->image(m_home->file("missing.png"), 128)).isNull());
    QVERIFY(wait(m_cache->image(words, 128)).isNull());
    QCOMPARE(m_cache->decodesStarted(), 3);
    QCOMPARE(m_cache->count(), 0);
    QVERIFY(m_cache->key(m_home->file("missing.png"), 128).endsWith("|128|0.0"));
}

void TestGalleryThumbCache::rewrittenFileDecodesAgain()
{
    const QString path = picture("c.png", QSize(100, 100), Qt::red);
    QCOMPARE(wait(m_cache->image(path, 100)).pixelColor(5, 5), QColor(Qt::red));
    picture("c.png", QSize(100, 100), Qt::blue);
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    // Both writes can fall within one step of the file system's clock. Ten seconds ahead makes the
    // modification time, and with it the key, surely differ.
    file.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime);
    file.close();
    QCOMPARE(wait(m_cache->image(path, 100)).pixelColor(5, 5), QColor(Qt::blue));
}

void TestGalleryThumbCache::invalidateForgets()
{
    const QString a = picture("a.png", QSize(300, 200));
    const QString backup = picture("a.png.bak", QSize(300, 200));
    const QString other = picture("other.png", QSize(300, 200));
    wait(m_cache->image(a, 100));
    wait(m_cache->image(other, 100));
    QCOMPARE(m_cache->count(), 2);

    // A decode under way for a path with the same beginning is dropped from
    // the shared list, but still finishes for its caller.
    QFuture<QImage> pending = m_cache->image(backup, 100);
    m_cache->invalidate(a);
    // Forgetting one path empties the whole cache: other.png goes too.
    QCOMPARE(m_cache->count(), 0);
    QVERIFY(m_cache->cachedImage(other, 100).isNull());
    QFuture<QImage> again = m_cache->image(backup, 100);
    QCOMPARE(wait(pending).size(), QSize(100, 66));
    QCOMPARE(wait(again).size(), QSize(100, 66));
    // The four are a, other, backup, and backup again, since its first decode was no longer there
    // to join. The height is 200 × 100 / 300 = 66.67, cut to 66.
    QCOMPARE(m_cache->decodesStarted(), 4);
}

void TestGalleryThumbCache::countAndCostBounds()
{
    // Count: 130 small pictures leave at most 120 entries, the newest kept.
    QStringList paths;
    for (int i = 0; i < 130; ++i)
        paths.append(picture(QStringLiteral("small/%1.png").arg(i), QSize(8, 8)));
    for (const QString &path : paths)
        wait(m_cache->image(path, 64));
    // At 4 bytes a pixel an 8 × 8 picture costs 256 bytes, 33280 for the 130, so the count is the
    // bound that acts here and the ten oldest go.
    QCOMPARE(m_cache->count(), GalleryThumbCache::maxEntries);
    QVERIFY(m_cache->cachedImage(paths.first(), 64).isNull());
    QVERIFY(!m_cache->cachedImage(paths.last(), 64).isNull());

    // Cost: pictures of 2048 × 2048 (16 MiB each) leave at most three.
    for (int i = 0; i < 5; ++i)
        wait(m_cache->image(picture(QStringLiteral("big/%1.png").arg(i), QSize(2048, 2048)), 2048));
    QVERIFY(m_cache->totalCost() <= GalleryThumbCache::maxCost);
    QVERIFY(m_cache->count() <= GalleryThumbCache::maxEntries);
    QVERIFY(!m_cache->cachedImage(m_home->file("big/4.png"), 2048).isNull());
    QVERIFY(m_cache->cachedImage(m_home->file("big/0.png"), 2048).isNull());
}

QTEST_MAIN(TestGalleryThumbCache)
#include "tst_gallery_thumb_cache.moc"
