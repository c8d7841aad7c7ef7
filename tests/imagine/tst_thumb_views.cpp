/*
 * Drives two picture widgets that take their images from a shared GalleryThumbCache. A test points
 * a view at a path in a temporary home, lets the event loop run until loading ends, then checks
 * the image size, the painted pixels or the cache's count of started decodes. That count is what
 * shows whether a request was shared, served from the cache or decoded again. Home and cache are
 * made afresh for each test.
 */
#include "imagine/GalleryThumbCache.h"
#include "platform/WorkerPool.h"
#include "imagine/views/GalleryThumbImage.h"
#include "imagine/views/StageStillImage.h"
#include "support/Shots.h"
#include "support/TempHome.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QThreadPool>

// The two picture views: placeholder while loading, the picture once it
// comes, what makes them load again, and one decode for two of a kind.
class TestThumbViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void galleryThumbLoadsAndFills();
    void stageStillReloadsOnNewSize();
    void missingFileKeepsThePlaceholder();

private:
    QString picture(const QString &name, QSize size);
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<GalleryThumbCache> m_cache;
};

void TestThumbViews::init()
{
    m_home = std::make_unique<TempHome>();
    m_cache = std::make_unique<GalleryThumbCache>();
}

void TestThumbViews::cleanup()
{
    // The pool is drained first, so no job is still running when the cache and then the temporary
    // directory are destroyed.
    workerPool()->waitForDone();
    m_cache.reset();
    m_home.reset();
}

QString TestThumbViews::picture(const QString &name, QSize size)
{
    // A landscape of two halves, so the crop of the fill is visible.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), QColor(30, 110, 200));
    // The right half takes the remaining width instead of width / 2, so an odd width leaves no
    // unpainted column.
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), QColor(240, 160, 40));
    painter.end();
    const QString path = m_home->file(name);
    image.save(path);
    return path;
}

void TestThumbViews::galleryThumbLoadsAndFills()
{
    const QString path = picture("wide.png", QSize(800, 400));
    // Swapping the sides changes nothing: both calls give twice the longer side, 2 * 120 = 240.
    QCOMPARE(GalleryThumbImage::decodePixels(80, 120), 240.0);
    QCOMPARE(GalleryThumbImage::decodePixels(120, 80), 240.0);

    GalleryThumbImage first(m_cache.get()), second(m_cache.get());
    for (GalleryThumbImage *view : {&first, &second}) {
        view->resize(120, 80);
        view->setSource(path, 80, 120);
        view->show();
    }
    QVERIFY(first.isLoading());
    saveShot(&first, "gallery-thumb-loading");
    QTRY_VERIFY(!first.image().isNull() && !second.image().isNull());
    QCOMPARE(m_cache->decodesStarted(), 1);
    // The 800x400 picture is bounded by 240 on its longer side, which gives 240x120.
    QCOMPARE(first.image().size(), QSize(240, 120));
    // Filled, not fitted: both halves of the picture reach the frame's edges.
    const QImage shown = first.grab().toImage();
    // Filling 120x80 scales 240x120 to 160x80 and crops 20 pixels at each side. A fitted picture
    // would be 120x60 with bands of 10 pixels above and below, and the sample at y = 2 would miss
    // it.
    QCOMPARE(shown.pixelColor(2, 40), QColor(30, 110, 200));
    QCOMPARE(shown.pixelColor(117, 2), QColor(240, 160, 40));
    saveShot(&first, "gallery-thumb-loaded");

    // A new height alone does not load again; a third view finds the cache.
    first.setSource(path, 60, 120);
    GalleryThumbImage third(m_cache.get());
    third.setSource(path, 80, 120);
    // No event loop runs between setSource and this check, so a cached picture has to arrive
    // within the call itself.
    QVERIFY(!third.isLoading() && !third.image().isNull());
    QCOMPARE(m_cache->decodesStarted(), 1);
}

void TestThumbViews::stageStillReloadsOnNewSize()
{
    const QString path = picture("stage.png", QSize(1200, 600));
    StageStillImage view(m_cache.get());
    view.resize(420, 240);
    view.setSource(path, QSizeF(400, 200), 400);
    view.show();
    QTRY_VERIFY(!view.image().isNull());
    QCOMPARE(view.image().size(), QSize(400, 200));
    saveShot(&view, "stage-still-loaded");

    view.setSource(path, QSizeF(400, 200), 800);
    QVERIFY(view.isLoading());
    QCOMPARE(view.image().size(), QSize(400, 200)); // the old picture stays meanwhile
    QTRY_COMPARE(view.image().size(), QSize(800, 400));
    QCOMPARE(m_cache->decodesStarted(), 2);
}

void TestThumbViews::missingFileKeepsThePlaceholder()
{
    StageStillImage view(m_cache.get());
    view.resize(300, 200);
    view.setSource(m_home->file("gone.png"), QSizeF(280, 180), 400);
    view.show();
    // A failed decode must end the loading state too, or this wait would time out.
    QTRY_VERIFY(!view.isLoading());
    QVERIFY(view.image().isNull());
    saveShot(&view, "stage-still-placeholder");
}

QTEST_MAIN(TestThumbViews)
#include "tst_thumb_views.moc"
