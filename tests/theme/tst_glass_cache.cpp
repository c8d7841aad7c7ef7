/*
 * Checks when a cached picture is painted anew and when the kept one is handed back. A table of
 * requests varies one part at a time from a first request. Each row primes a fresh cache, may drop
 * its picture, then makes the second request and compares a paint counter, the cache's own answer
 * and the returned pixels.
 */
#include "theme/GlassCache.h"

#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// What the first picture is painted for: 40 × 30 points at ratio 1, for a
// bubble of that size at the origin, in one skin, at one strength.
const QSize kPixels(40, 30);
constexpr qreal kRatio = 1;
QVariantList firstKey()
{
    return {QSizeF(40, 30), QPointF(0, 0), QStringLiteral("basalt"), 0.62};
}

// Copies the first key and replaces one part by index: 0 size in points, 1 place, 2 skin, 3
// strength.
QVariantList with(int part, const QVariant &value)
{
    QVariantList key = firstKey();
    key[part] = value;
    return key;
}

} // namespace

class TestGlassCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void paintsOncePerKey_data();
    void paintsOncePerKey();
};

void TestGlassCache::paintsOncePerKey_data()
{
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QVariantList>("key");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<bool>("paintsAgain");

    QTest::newRow("unchanged") << kPixels << kRatio << firstKey() << false << false;
    QTest::newRow("pixel size") << QSize(41, 30) << kRatio << firstKey() << false << true;
    QTest::newRow("pixel ratio alone") << kPixels << qreal(1.25) << firstKey() << false << true;
    QTest::newRow("size in points") << kPixels << kRatio << with(0, QSizeF(40.5, 30)) << false << true;
    QTest::newRow("place") << kPixels << kRatio << with(1, QPointF(0, 0.5)) << false << true;
    QTest::newRow("skin") << kPixels << kRatio << with(2, QStringLiteral("linen-morning")) << false << true;
    QTest::newRow("strength") << kPixels << kRatio << with(3, 0.63) << false << true;
    // The three parts left equal those of the first key, so only the differing length tells the
    // two apart.
    QTest::newRow("a part fewer") << kPixels << kRatio << firstKey().mid(0, 3) << false << true;
    QTest::newRow("dropped") << kPixels << kRatio << firstKey() << true << true;
}

void TestGlassCache::paintsOncePerKey()
{
    QFETCH(QSize, pixels);
    QFETCH(qreal, ratio);
    QFETCH(QVariantList, key);
    QFETCH(bool, drop);
    QFETCH(bool, paintsAgain);

    GlassCache cache;
    int paints = 0;
    const auto paint = [&paints](QPainter &painter) {
        ++paints;
        painter.fillRect(QRectF(2, 2, 10, 10), Qt::red);
    };
    cache.picture(kPixels, kRatio, firstKey(), paint);
    QCOMPARE(paints, 1);
    QVERIFY(cache.isCurrent(kPixels, kRatio, firstKey()));

    if (drop)
        cache.drop();
    // Asked before the next request, which replaces the kept picture and would make this true for
    // every row.
    QCOMPARE(cache.isCurrent(pixels, ratio, key), !paintsAgain);
    const QPixmap picture = cache.picture(pixels, ratio, key, paint);
    QCOMPARE(paints, paintsAgain ? 2 : 1);
    // The picture now kept is the one for the new request, made to its size
    // and ratio, clear where nothing was painted.
    QVERIFY(cache.isCurrent(pixels, ratio, key));
    cache.picture(pixels, ratio, key, paint);
    QCOMPARE(paints, paintsAgain ? 2 : 1);
    QCOMPARE(picture.size(), pixels);
    QCOMPARE(picture.devicePixelRatio(), ratio);
    const QImage image = picture.toImage();
    // Points are scaled to pixels: at ratio 1.25 the square covers 2.5 to 15, so pixel 7 lies
    // within it and pixel 25 outside, still inside the 30 rows.
    QCOMPARE(image.pixel(int(6 * ratio), int(6 * ratio)), qRgb(255, 0, 0));
    QCOMPARE(qAlpha(image.pixel(int(20 * ratio), int(20 * ratio))), 0);
}

QTEST_MAIN(TestGlassCache)
#include "tst_glass_cache.moc"
