#include "ImagineFixture.h"

#include "session/StageSurfacesAdapter.h"

#include <QFile>
#include <QThread>
#include <cmath>
#include <limits>

// The store's state without jobs: options and what they store, the canvas
// and its edit sources, video mode, the canvas video's sound, the gallery
// rail's flags, the banner, and the surfaces the view model sees.
class TestImagineStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void options();
    void storedOptionsAtStart();
    void volume_data();
    void volume();
    void canvasSelection();
    void editSources();
    void videoModeAndSound();
    void banner();
    void surfaces();

private:
    ImagineStore &store() { return *m_fixture->store; }
    UserDefaults &defaults() { return *m_fixture->defaults; }
    // A still, a second still and a video in the gallery.
    void seed();
    std::unique_ptr<ImagineFixture> m_fixture;
    ImagineResult m_still, m_other, m_video;
};

void TestImagineStore::init()
{
    m_fixture = std::make_unique<ImagineFixture>();
    m_fixture->makeStore(nullptr, 250);
}

void TestImagineStore::cleanup()
{
    m_fixture.reset();
}

void TestImagineStore::seed()
{
    m_still = libraryItem(m_fixture->home, ImagineMediaKind::still);
    m_other = libraryItem(m_fixture->home, ImagineMediaKind::still);
    m_video = libraryItem(m_fixture->home, ImagineMediaKind::video);
    store().setItems({m_video, m_other, m_still});
}

void TestImagineStore::options()
{
    QCOMPARE(store().aspect(), ImagineAspect::landscape);
    QCOMPARE(store().quality(), ImagineQuality::imagine2);
    QCOMPARE(defaults().boolean(ImagineStore::galleryExpandedKey()), std::optional<bool>(false));

    store().setAspect(ImagineAspect::phoneTall);
    store().setQuality(ImagineQuality::quality);
    store().setRenderQuality(ImagineRenderQuality::low);
    store().setResolution(ImagineResolution::twoK);
    QCOMPARE(defaults().string(ImagineStore::aspectKey()), std::optional<QString>("phoneTall"));
    QCOMPARE(defaults().string(ImagineStore::imageModelKey()), std::optional<QString>("quality"));
    QCOMPARE(defaults().string(ImagineStore::renderQualityKey()), std::optional<QString>("low"));
    QCOMPARE(defaults().string(ImagineStore::resolutionKey()), std::optional<QString>("twoK"));

    for (const auto &[asked, held] : {std::pair{0, 1}, std::pair{11, 10}, std::pair{-3, 1}, std::pair{4, 4}}) {
        store().setImageCount(asked);
        QCOMPARE(store().imageCount(), held);
        QCOMPARE(defaults().integer(ImagineStore::imageCountKey()), std::optional<qint64>(held));
    }
}

void TestImagineStore::storedOptionsAtStart()
{
    defaults().set(ImagineStore::aspectKey(), QStringLiteral("cinematic"));
    defaults().set(ImagineStore::imageModelKey(), QStringLiteral("Imagine1")); // not a raw value
    defaults().set(ImagineStore::resolutionKey(), QStringLiteral("2k"));      // a wire value, not a raw one
    defaults().set(ImagineStore::imageCountKey(), 25);
    defaults().set(ImagineStore::galleryExpandedKey(), true);
    ImagineStore &again = m_fixture->makeStore();
    QCOMPARE(again.aspect(), ImagineAspect::cinematic);
    QCOMPARE(again.quality(), ImagineQuality::imagine2);
    QCOMPARE(again.resolution(), ImagineResolution::oneK);
    QCOMPARE(again.imageCount(), 10);
    QCOMPARE(defaults().integer(ImagineStore::imageCountKey()), std::optional<qint64>(10));
    // The rail starts closed, whatever was stored.
    QVERIFY(!again.galleryExpanded());
    QCOMPARE(defaults().boolean(ImagineStore::galleryExpandedKey()), std::optional<bool>(false));
}

void TestImagineStore::volume_data()
{
    QTest::addColumn<bool>("mutedBefore");
    QTest::addColumn<double>("volume");
    QTest::addColumn<double>("held");
    QTest::addColumn<bool>("mutedAfter");
    QTest::newRow("above 1") << true << 1.7 << 1.0 << false;
    QTest::newRow("below 0") << true << -0.2 << 0.0 << true;
    QTest::newRow("not a number") << true << std::numeric_limits<double>::quiet_NaN() << 0.0 << true;
    QTest::newRow("raising unmutes") << true << 0.4 << 0.4 << false;
    QTest::newRow("a whisper does not") << true << 0.001 << 0.001 << true;
    QTest::newRow("zero never mutes") << false << 0.0 << 0.0 << false;
}

void TestImagineStore::volume()
{
    QFETCH(bool, mutedBefore);
    QFETCH(double, volume);
    QFETCH(double, held);
    QFETCH(bool, mutedAfter);
    if (!mutedBefore)
        store().setStageVideoVolume(0.5);
    QCOMPARE(store().stageVideoMuted(), mutedBefore);
    store().setStageVideoVolume(volume);
    QCOMPARE(store().stageVideoVolume(), held);
    QCOMPARE(store().stageVideoMuted(), mutedAfter);
}

void TestImagineStore::canvasSelection()
{
    seed();
    QVERIFY(store().shouldShowEmptyHero());

    store().select(m_still.id);
    QCOMPARE(store().referenceItemID(), std::optional<QUuid>(m_still.id));
    QVERIFY(store().didDismissEmptyHero());
    QVERIFY(store().armVideoMode());

    // A still keeps video mode; a video clears the reference and video mode.
    store().select(m_other.id);
    QVERIFY(store().videoModeArmed());
    QCOMPARE(store().referenceItemID(), std::optional<QUuid>(m_other.id));
    store().select(m_video.id);
    QVERIFY(!store().videoModeArmed());
    QVERIFY(!store().referenceItemID());
    QVERIFY(store().hasCanvasVideo());

    // Nothing on the canvas keeps the reference: it is still the canvas still.
    store().select(m_still.id);
    QVERIFY(store().armVideoMode());
    store().select(std::nullopt);
    QVERIFY(!store().videoModeArmed());
    QCOMPARE(store().referenceItemID(), std::optional<QUuid>(m_still.id));
    QCOMPARE(store().canvasStill()->id, m_still.id);

    // An id no item has.
    const QUuid unknown = QUuid::createUuid();
    store().select(unknown);
    QCOMPARE(store().selectedID(), std::optional<QUuid>(unknown));
    QVERIFY(!store().selected());
    QVERIFY(!store().referenceItemID());
    QVERIFY(!store().shouldShowEmptyHero());

    store().select(m_still.id);
    store().clearCanvas();
    QVERIFY(!store().selectedID() && !store().referenceItemID());
    QCOMPARE(store().statusText(),
             QStringLiteral("Canvas cleared \u00b7 still stays in Gallery \u00b7 next Sparkle is a fresh still"));
}

void TestImagineStore::editSources()
{
    seed();
    QList<ImagineResult> stills{m_still, m_other};
    for (int i = 0; i < 4; ++i)
        stills.append(libraryItem(m_fixture->home, ImagineMediaKind::still));
    store().setItems(stills + QList<ImagineResult>{m_video});

    // Without a canvas still, only the added ones; videos and unknown ids are ignored silently.
    store().addEditSource(m_video.id);
    store().addEditSource(QUuid::createUuid());
    QVERIFY(store().editSourceIDs().isEmpty());
    QVERIFY(!store().errorMessage());
    for (int i = 1; i <= 4; ++i)
        store().addEditSource(stills.at(i).id);
    QCOMPARE(store().statusText(), QStringLiteral("Edit sources: 4"));
    QCOMPARE(store().stillSourcesForEdit().size(), 4);

    // The canvas still comes first, and counts once even when also added.
    store().select(stills.at(1).id);
    const QList<ImagineResult> sources = store().stillSourcesForEdit();
    QCOMPARE(sources.size(), 4);
    QCOMPARE(sources.first().id, stills.at(1).id);
    store().select(m_still.id);
    QCOMPARE(store().stillSourcesForEdit().size(), 5);

    // A fifth further still is refused.
    store().addEditSource(stills.at(5).id);
    QCOMPARE(store().errorMessage(), QStringLiteral("Imagine 2.0 takes up to 5 source stills."));
    QCOMPARE(store().editSourceIDs().size(), 4);

    // Deleted items drop out.
    store().setItems({m_still, stills.at(2)});
    QCOMPARE(store().stillSourcesForEdit().size(), 2);
}

void TestImagineStore::videoModeAndSound()
{
    seed();
    // No still on the canvas: a video with no reference.
    store().select(m_video.id);
    QVERIFY(!store().armVideoMode());
    QCOMPARE(store().errorMessage(), QStringLiteral("Put a still on the canvas first (click one in Gallery), then Video."));

    // Sound: only with a video on the canvas.
    store().setStageVideoVolume(0.03);
    store().setStageVideoVolume(0.0);
    QVERIFY(!store().stageVideoMuted());
    store().toggleStageVideoMuted();
    QVERIFY(store().stageVideoMuted());
    QCOMPARE(store().statusText(), QStringLiteral("Canvas video muted"));
    store().setStageVideoVolume(0.0);
    store().toggleStageVideoMuted();
    QCOMPARE(store().stageVideoVolume(), 0.5);
    QVERIFY(store().isCanvasVideoAudioPlaying());
    QCOMPARE(store().statusText(), QStringLiteral("Canvas video sound on"));

    store().select(m_still.id);
    const auto before = store().statusText();
    store().toggleStageVideoMuted();
    QVERIFY(!store().stageVideoMuted());
    QCOMPARE(store().statusText(), before);

    QVERIFY(store().armVideoMode());
    QCOMPARE(store().statusText(), QStringLiteral("Video mode \u00b7 describe the motion, then Sparkle (or film again)"));
    store().disarmVideoMode();
    QVERIFY(!store().statusText());
    QVERIFY(store().armVideoMode());
    store().noteGalleryReminder(QStringLiteral("Seated as wallpaper"));
    store().addEditSource(m_other.id); // sets another status
    store().disarmVideoMode();
    QCOMPARE(store().statusText(), QStringLiteral("Edit sources: 2"));

    const QString log = QString::fromUtf8(TempHome::read(m_fixture->ownLibrary->eventLogPath()));
    QVERIFY(log.contains(u"  canvas video mute\n"));
    QVERIFY(log.contains(u"  canvas video unmute\n"));
    QCOMPARE(log.count(u"video mode armed"), 2);
}

void TestImagineStore::banner()
{
    const QString first = QStringLiteral("Still saved to Gallery \u00b7 photo chip or titlebar stack");
    const QString second = QStringLiteral("Edit saved to Gallery \u00b7 photo chip or titlebar stack");
    store().setGalleryExpanded(true);
    store().noteGallerySave(QStringLiteral("Still"));
    // Saved with the rail open still marks it unseen.
    QVERIFY(store().galleryHasUnseen());
    QCOMPARE(store().gallerySaveBanner(), first);
    QCOMPARE(store().statusText(), first);
    // The first banner's period passes with the event loop held still, then
    // a second save comes: once the loop turns, the second banner stays, as
    // its own period has not passed.
    QThread::msleep(300);
    store().noteGallerySave(QStringLiteral("Edit"));
    QCOMPARE(store().gallerySavePulse(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(store().gallerySaveBanner(), second);
    QVERIFY(QTest::qWaitFor([&] { return !store().gallerySaveBanner(); }, mirl::test::patient(30000)));
    QVERIFY(!store().statusText());

    // A newer status is left alone; a reminder never touches the status.
    store().noteGallerySave(QStringLiteral("Still"));
    store().clearCanvas();
    QVERIFY(QTest::qWaitFor([&] { return !store().gallerySaveBanner(); }, mirl::test::patient(30000)));
    QVERIFY(store().statusText()->startsWith(u"Canvas cleared"));
    store().noteGalleryReminder(QStringLiteral("Seated"));
    QVERIFY(QTest::qWaitFor([&] { return !store().gallerySaveBanner(); }, mirl::test::patient(30000)));
    QVERIFY(store().statusText()->startsWith(u"Canvas cleared"));

    // Opening the rail marks everything seen; closing leaves the mark.
    store().setGalleryExpanded(false);
    store().noteGallerySave(QStringLiteral("Still"));
    store().setGalleryExpanded(false);
    QVERIFY(store().galleryHasUnseen());
    store().setGalleryExpanded(true);
    QVERIFY(!store().galleryHasUnseen());
}

void TestImagineStore::surfaces()
{
    seed();
    bool wallpaper = true;
    StageSurfacesAdapter surfaces(ImagineSurfaces(&store()),
                                  {[&] { return wallpaper; }, [&](bool enabled) { wallpaper = enabled; }});
    QVERIFY(surfaces.canvasEmpty());
    store().select(m_still.id);
    surfaces.setGalleryExpanded(true);
    QVERIFY(store().galleryExpanded());
    QCOMPARE(defaults().boolean(ImagineStore::galleryExpandedKey()), std::optional<bool>(true));
    QVERIFY(!surfaces.canvasEmpty());
    QVERIFY(surfaces.wallpaperEnabled());
    surfaces.setWallpaperEnabled(false);
    QVERIFY(!wallpaper);

    // The quick hide: canvas, rail and status go; reference and video mode stay.
    QVERIFY(store().armVideoMode());
    surfaces.hideImagine();
    QVERIFY(surfaces.canvasEmpty());
    QVERIFY(!surfaces.galleryExpanded());
    QCOMPARE(defaults().boolean(ImagineStore::galleryExpandedKey()), std::optional<bool>(false));
    QVERIFY(!store().statusText());
    QCOMPARE(store().referenceItemID(), std::optional<QUuid>(m_still.id));

    // Without a wallpaper half: off, and changes are ignored.
    StageSurfacesAdapter imagineOnly{ImagineSurfaces(&store())};
    imagineOnly.setWallpaperEnabled(true);
    QVERIFY(!imagineOnly.wallpaperEnabled());
}

QTEST_GUILESS_MAIN(TestImagineStore)
#include "tst_imagine_store.moc"
