/*
 * Plays a short generated two-colour clip through a real VideoSurface and checks its signals,
 * playback state, decoded frames and painted pixels. initTestCase writes the clip once into the
 * temporary home, and the playback tests open it from there. Each test builds its own surface and
 * attaches its spies before setSource and play, so an early signal is not missed. Results arrive
 * through the event loop, which is why the tests poll with a timeout instead of checking straight
 * after the call.
 */
#include "stage/views/VideoSurface.h"
#include "support/TempHome.h"
#include "support/VideoClip.h"

#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

using VideoClip::kHeight;
using VideoClip::kWidth;
using VideoClip::near;

QString writeClip(const QString &path)
{
    return VideoClip::writeTwoColour(path);
}

} // namespace

class TestVideoSurface : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void playsTheClipToItsEnd();
    void paintsClippedUnderATranslucentPane();
    void loopingNeverEnds();
    void aBrokenFileIsReported();

private:
    TempHome m_home;
    QString m_clip;
};

void TestVideoSurface::initTestCase()
{
    m_clip = writeClip(m_home.path() + QStringLiteral("/clip.y4m"));
    // An empty path counts as a failed write. Failing here makes Qt Test skip the test functions,
    // which would have no clip to open.
    QVERIFY(!m_clip.isEmpty());
}

void TestVideoSurface::playsTheClipToItsEnd()
{
    VideoSurface surface;
    surface.resize(kWidth, kHeight);
    surface.show();
    QSignalSpy ended(&surface, &VideoSurface::endOfMedia);
    QSignalSpy failed(&surface, &VideoSurface::errorOccurred);
    QVERIFY(surface.currentFrame().isNull());

    surface.setSource(QUrl::fromLocalFile(m_clip));
    surface.setMuted(true);
    surface.play();
    QVERIFY(surface.isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 8000);
    // value(0) yields an empty default when the spy is empty, so the message expression stays
    // valid with no error recorded.
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QCOMPARE(ended.size(), 1);
    QVERIFY(!surface.isPlaying());
    QVERIFY(surface.duration() >= 900 && surface.duration() <= 1100);

    // The last frame (red) stays on the surface.
    const QImage last = surface.currentFrame();
    QCOMPARE(last.size(), QSize(kWidth, kHeight));
    QVERIFY2(near(last.pixelColor(kWidth / 2, kHeight / 2), Qt::red), qPrintable(last.pixelColor(32, 24).name()));
}

void TestVideoSurface::paintsClippedUnderATranslucentPane()
{
    // A 2:1 stage holding a 4:3 video that fills it, rounded, under a
    // half-transparent white pane over its right half.
    QWidget stage;
    stage.resize(200, 100);
    QPalette palette = stage.palette();
    palette.setColor(QPalette::Window, Qt::black);
    stage.setPalette(palette);
    stage.setAutoFillBackground(true);
    // Created before the pane: sibling widgets stack in creation order, so the pane ends up on
    // top.
    auto *surface = new VideoSurface(&stage);
    surface->setGeometry(stage.rect());
    // Filling 200 by 100 with a 4:3 picture scales it to 200 by 150, so 25 rows are lost at the
    // top and at the bottom.
    surface->setAspectRatioMode(Qt::KeepAspectRatioByExpanding);
    surface->setCornerRadius(30);
    struct Pane : QWidget
    {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(255, 255, 255, 128)); }
    };
    auto *pane = new Pane(&stage);
    pane->setGeometry(100, 0, 100, 100);
    stage.show();

    QSignalSpy frames(surface, &VideoSurface::frameChanged);
    surface->setSource(QUrl::fromLocalFile(m_clip));
    surface->setMuted(true);
    surface->seek(200);
    surface->pause(); // shows the frame at the position without playing on
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 8000);

    const QImage shot = stage.grab().toImage();
    // The decoded frame supplies the reference blue, so colour conversion shifts do not disturb
    // the comparisons with the painted stage.
    const QColor blue = surface->currentFrame().pixelColor(kWidth / 2, kHeight / 2);
    QVERIFY2(near(blue, Qt::blue, 16), qPrintable(blue.name()));
    QVERIFY(near(shot.pixelColor(50, 50), blue)); // the video, filling the stage
    // The corner arc is centred on (30, 30). The point (2, 2) lies about 39.6 away, beyond the
    // radius of 30, so the black stage shows.
    QVERIFY(near(shot.pixelColor(2, 2), Qt::black)); // cut off by the rounded corner
    QVERIFY(near(shot.pixelColor(50, 2), blue)); // the straight edge is not cut
    // Under the pane: the video shows through, lightened.
    const QColor veiled = shot.pixelColor(150, 50);
    // White at alpha 128 covers about half: blue (0, 0, 255) becomes roughly (128, 128, 255), and
    // black becomes mid grey.
    QVERIFY2(near(veiled, QColor(128, 128, 255), 16), qPrintable(veiled.name()));
    QVERIFY(near(shot.pixelColor(198, 2), QColor(128, 128, 128), 16)); // the pane over the cut corner
}

void TestVideoSurface::loopingNeverEnds()
{
    VideoSurface surface;
    surface.resize(kWidth, kHeight);
    surface.show();
    QSignalSpy ended(&surface, &VideoSurface::endOfMedia);
    QSignalSpy frames(&surface, &VideoSurface::frameChanged);
    surface.setLooping(true);
    surface.setMuted(true);
    surface.setSource(QUrl::fromLocalFile(m_clip));
    surface.play();
    // Getting past 500 first matters: the next condition, blue before 400, could otherwise be met
    // during the first pass.
    QTRY_VERIFY_WITH_TIMEOUT(surface.position() > 500, 8000);
    // Past the end of the clip it starts again: the blue frames come back.
    QTRY_VERIFY_WITH_TIMEOUT(surface.position() < 400 && near(surface.currentFrame().pixelColor(32, 24), Qt::blue, 16),
                             30000);
    QVERIFY(surface.isPlaying());
    QVERIFY(ended.isEmpty());
    surface.stop();
}

void TestVideoSurface::aBrokenFileIsReported()
{
    const QString path = m_home.path() + QStringLiteral("/broken.mp4");
    QFile broken(path);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The file exists and can be read, so the error has to come from its content and not from a
    // missing path.
    broken.write(QByteArray(4096, 'x'));
    broken.close();

    VideoSurface surface;
    QSignalSpy failed(&surface, &VideoSurface::errorOccurred);
    surface.setSource(QUrl::fromLocalFile(path));
    surface.play();
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 8000);
    QVERIFY(!failed.first().first().toString().isEmpty());
    QVERIFY(surface.currentFrame().isNull());
}

QTEST_MAIN(TestVideoSurface)
#include "tst_video_surface.moc"
