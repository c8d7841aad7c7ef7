#include "ImagineFixture.h"
#include "imagine/views/StageVideoPlayer.h"
#include "imagine/StageVideoSeat.h"
#include "stage/views/StageAccentSlider.h"
#include "stage/views/VideoSurface.h"
#include "support/Shots.h"
#include "support/VideoClip.h"

#include <QDir>
#include <QSignalSpy>

namespace {

// A player that notes what it was told.
class StandInPlayer : public StageClipPlayer
{
public:
    void setClip(const QUrl &url) override
    {
        clips.append(url);
        playing = false;
        position = 0;
    }
    void play() override
    {
        ++plays;
        playing = true;
    }
    void setLooping(bool value) override { looping = value; }
    void setMuted(bool value) override { muted = value; }
    void setVolume(float value) override { volume = value; }

    QList<QUrl> clips;
    int plays = 0;
    bool playing = false;
    bool looping = false;
    bool muted = false;
    float volume = -1;
    qint64 position = 0;
};

bool near(const QColor &a, const QColor &b, int tolerance = 16)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestStageVideoPlayer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void theSameFileKeepsItsPlayer_data();
    void theSameFileKeepsItsPlayer();
    void volumeIsClamped_data();
    void volumeIsClamped();
    void anotherFileStopsTheOldClip();
    void playsARealClipAndKeepsItsPlaceAcrossUpdates();
};

void TestStageVideoPlayer::theSameFileKeepsItsPlayer_data()
{
    QTest::addColumn<QString>("again");
    QTest::newRow("same path") << "/home/u/Videos/Pellumbra Video/clip.mp4";
    QTest::newRow("with a dot") << "/home/u/Videos/Pellumbra Video/./clip.mp4";
    QTest::newRow("with a dot-dot") << "/home/u/Videos/other/../Pellumbra Video/clip.mp4";
    QTest::newRow("doubled slash") << "/home/u/Videos//Pellumbra Video/clip.mp4";
}

void TestStageVideoPlayer::theSameFileKeepsItsPlayer()
{
    QFETCH(QString, again);
    StandInPlayer player;
    StageVideoSeat seat(player);
    seat.seat(QUrl::fromLocalFile(QStringLiteral("/home/u/Videos/Pellumbra Video/clip.mp4")), true, 0.5);
    QCOMPARE(player.clips.size(), 1);
    QCOMPARE(player.plays, 1);
    QVERIFY(player.looping);
    player.position = 4200;
    player.playing = false; // paused by the user

    // The next update names the same file: only the sound follows.
    seat.seat(QUrl::fromLocalFile(again), false, 0.8);
    QCOMPARE(player.clips.size(), 1);
    QCOMPARE(player.plays, 1);
    QVERIFY(!player.playing);
    QCOMPARE(player.position, 4200);
    QVERIFY(!player.muted);
    QCOMPARE(player.volume, 0.8f);
    QCOMPARE(seat.currentPath(), QStringLiteral("/home/u/Videos/Pellumbra Video/clip.mp4"));
}

void TestStageVideoPlayer::volumeIsClamped_data()
{
    QTest::addColumn<double>("volume");
    QTest::addColumn<float>("applied");
    QTest::newRow("above one") << 1.5 << 1.0f;
    QTest::newRow("below zero") << -0.2 << 0.0f;
    QTest::newRow("inside") << 0.25 << 0.25f;
}

void TestStageVideoPlayer::volumeIsClamped()
{
    QFETCH(double, volume);
    QFETCH(float, applied);
    StandInPlayer player;
    StageVideoSeat seat(player);
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4"));
    seat.seat(clip, false, volume); // seating a new clip
    QCOMPARE(player.volume, applied);
    player.volume = -1;
    seat.seat(clip, false, volume); // updating the seated clip
    QCOMPARE(player.volume, applied);
}

void TestStageVideoPlayer::anotherFileStopsTheOldClip()
{
    StandInPlayer player;
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/clips/a.mp4"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/clips/b.mp4"));
    {
        StageVideoSeat seat(player);
        seat.seat(a, true, 0.5);
        player.position = 3000;
        seat.seat(b, true, 0.5);
        // The old clip was let go before the new one started from its beginning.
        QCOMPARE(player.clips, (QList<QUrl>{a, QUrl(), b}));
        QCOMPARE(player.plays, 2);
        QCOMPARE(player.position, 0);
        QCOMPARE(seat.currentPath(), QStringLiteral("/clips/b.mp4"));

        // A file that cannot be played is seated like any other, and not tried again.
        const QUrl missing = QUrl::fromLocalFile(QStringLiteral("/clips/missing.mp4"));
        seat.seat(missing, true, 0.5);
        seat.seat(missing, true, 0.5);
        QCOMPARE(player.plays, 3);

        seat.teardown();
        QVERIFY(!seat.isSeated());
        QCOMPARE(seat.currentPath(), QString());
        QCOMPARE(player.clips.last(), QUrl());
        // After a teardown the same file seats afresh.
        seat.seat(missing, true, 0.5);
        QCOMPARE(player.plays, 4);
    }
    // The seat lets its clip go when it goes.
    QCOMPARE(player.clips.last(), QUrl());
}

void TestStageVideoPlayer::playsARealClipAndKeepsItsPlaceAcrossUpdates()
{
    ImagineFixture fixture;
    ImagineStore &store = fixture.makeStore();
    QDir().mkpath(fixture.home.file(QStringLiteral("clips/sub")));
    const QString first = VideoClip::writeTwoColour(fixture.home.file(QStringLiteral("clips/first.y4m")));
    const QString second = VideoClip::writeTwoColour(fixture.home.file(QStringLiteral("clips/second.y4m")));
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    StageVideoPlayer player(store);
    player.resize(VideoClip::kWidth * 5, VideoClip::kHeight * 5);
    player.show();
    VideoSurface *surface = player.surface();
    QSignalSpy failed(surface, &VideoSurface::errorOccurred);
    player.setUrl(QUrl::fromLocalFile(first));
    QVERIFY(surface->isMuted()); // the store starts muted
    QCOMPARE(surface->volume(), 0.5f);
    QVERIFY(surface->isLooping());
    QTRY_VERIFY_WITH_TIMEOUT(surface->isPlaying() && surface->position() > 200, 8000);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));

    // The scrubber between the buttons follows the clip; a click on it moves
    // playback there.
    StageAccentSlider *scrubber = player.scrubber();
    QVERIFY(scrubber->isVisible());
    QCOMPARE(scrubber->accessibleName(), QStringLiteral("Playback position"));
    QTRY_VERIFY(scrubber->value() > 0);
    surface->pause();
    QTRY_VERIFY(!surface->isPlaying());
    const double nearEnd = 0.85;
    const double x = StageAccentSlider::thumbCentre(nearEnd, scrubber->width());
    QTest::mouseClick(scrubber, Qt::LeftButton, {}, QPoint(int(std::round(x)), scrubber->height() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(surface->position() - qint64(nearEnd * double(surface->duration()))) < 120, 30000);
    QVERIFY(std::abs(scrubber->value() - nearEnd) < 0.02);
    QTest::qWait(StageAccentSlider::kFractionAnimationMs * 2);
    saveShot(&player, QStringLiteral("stage-video-player-scrubbed"));
    // Back to the start and playing before the pause below, so neither the
    // clip's end (and its loop) nor a play still on its way lands after it.
    surface->seek(0);
    surface->play();
    QTRY_VERIFY(surface->isPlaying() && surface->position() < qint64(nearEnd * double(surface->duration())) / 2);

    // Paused by the user, it stays paused and in place while the store
    // changes, also when the same file comes again by another path.
    surface->pause();
    QTRY_VERIFY(!surface->isPlaying());
    const qint64 at = surface->position();
    store.setStageVideoVolume(0.8);
    store.toggleStageVideoMuted();
    store.setPrompt(QStringLiteral("a slow pan"));
    player.setUrl(QUrl::fromLocalFile(fixture.home.file(QStringLiteral("clips/sub/../first.y4m"))));
    QTest::qWait(300);
    QVERIFY(!surface->isPlaying());
    QCOMPARE(surface->position(), at);
    QCOMPARE(surface->volume(), 0.8f);
    QVERIFY(!surface->isMuted());

    // Another clip starts from its beginning; the first one is gone.
    surface->play();
    player.setUrl(QUrl::fromLocalFile(second));
    QCOMPARE(surface->source(), QUrl::fromLocalFile(second));
    QTRY_VERIFY_WITH_TIMEOUT(surface->isPlaying() && !surface->currentFrame().isNull(), 8000);
    QVERIFY(surface->position() < at + 400);
    // It loops: past its one second the blue frames of its beginning come back.
    QTRY_VERIFY_WITH_TIMEOUT(surface->position() > 500, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(surface->position() < 400
                                 && near(surface->currentFrame().pixelColor(VideoClip::kWidth / 2, VideoClip::kHeight / 2), Qt::blue),
                             30000);
    QVERIFY(surface->isPlaying());

    // Emptied, the player stops and lets the clip go.
    player.setUrl(QUrl());
    QVERIFY(!surface->isPlaying());
    QVERIFY(surface->source().isEmpty());
    QVERIFY(!player.seat().isSeated());
}

QTEST_MAIN(TestStageVideoPlayer)
#include "tst_stage_video_player.moc"
