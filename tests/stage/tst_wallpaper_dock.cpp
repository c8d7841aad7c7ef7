// The wallpaper dock and its Imagine strip, over a real wallpaper state and
// Imagine store in a temporary home.
#include "StageFixture.h"
#include "imagine/GalleryThumbCache.h"
#include "imagine/ImagineStore.h"
#include "platform/UserDefaults.h"
#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "kit/StyledLabel.h"
#include "stage/views/StageAccentSlider.h"
#include "stage/views/WallpaperExpandedPanel.h"
#include "stage/views/WallpaperImagineStrip.h"
#include "support/Shots.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTest>
#include <memory>

namespace {

// `count` results, newest first; every third a video, the stills with real files.
QList<ImagineResult> results(const StageFixture &fixture, int count)
{
    QList<ImagineResult> items;
    for (int i = 0; i < count; ++i) {
        ImagineResult item;
        item.id = QUuid::createUuid();
        item.prompt = QStringLiteral("prompt %1").arg(i);
        // Indices 2, 5, 8 and so on are videos. The strip tests rely on this when they take tile 0
        // as a still and tile 2 as a video.
        item.kind = i % 3 == 2 ? ImagineMediaKind::video : ImagineMediaKind::still;
        const QString name = QStringLiteral("gallery/item-%1.%2").arg(i).arg(item.isVideo() ? "mp4" : "png");
        // Hues advance by 47 degrees and wrap, so item 8 gets 376 % 360 = 16. Neighbouring stills
        // are easy to tell apart in the saved shots.
        const QColor colour = QColor::fromHsv((i * 47) % 360, 160, 220);
        // A video gets only a path, with no file written for it, while a still is written as a 96
        // by 64 PNG that the thumbnail cache can load.
        item.fileURL = QUrl::fromLocalFile(item.isVideo() ? fixture.home.file(name)
                                                          : fixture.home.write(name, StageFixture::encoded(
                                                                StageFixture::solid(colour, {96, 64}), "PNG")));
        items.append(item);
    }
    return items;
}

} // namespace

// Drives the dock through clicks, keys and direct state changes, then checks both the widgets and
// the state behind them. The background state and the Imagine store are shared by all the tests;
// init resets part of them, and a test that changes anything else has to restore it or set it
// before use. The dock itself is new for each test that calls makeDock.
class TestWallpaperDock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void percentLabels_data();
    void percentLabels();
    void galleryChip_data();
    void galleryChip();
    void slidersAndSwitches();
    void pauseChipFollowsTheVideo();
    void goNeedsAnAddress_data();
    void goNeedsAnAddress();
    void closingControls();
    void emptyStrip();
    void stripOfThirty();
    void pickingATileSeatsItAndTurnsTheStageOn();

private:
    WallpaperExpandedPanel *makeDock();

    // Declaration order matters here. Members are destroyed in reverse, so the window and its dock
    // go first, then the store, then the cache and defaults it was given as raw pointers, and the
    // fixture with its clock and home last.
    StageFixture m_fixture;
    // Not owned: points at the state returned by the fixture's launch().
    BackgroundSettings *m_bg = nullptr;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<GalleryThumbCache> m_thumbs;
    std::unique_ptr<ImagineStore> m_imagine;
    std::unique_ptr<QWidget> m_window;
    // Read by the dock through the host callback. Set it before makeDock when the first look of
    // the dock depends on it.
    StageMode m_mode = StageMode::build;
    int m_closed = 0;
    int m_galleryOpened = 0;
    // Items in the order the dock asked to seat them, with repeats kept.
    QList<ImagineResult> m_seated;
};

void TestWallpaperDock::initTestCase()
{
    m_bg = &m_fixture.launch();
    // The defaults file sits in the temporary home, which keeps the run away from the user's own
    // settings.
    m_defaults = std::make_unique<UserDefaults>(m_fixture.home.file(QStringLiteral(".config/defaults.json")));
    m_thumbs = std::make_unique<GalleryThumbCache>();
    ImagineStore::Environment environment;
    // These are plain pointers, so what they point to must outlive the store.
    environment.defaults = m_defaults.get();
    environment.clock = &m_fixture.clock;
    environment.thumbs = m_thumbs.get();
    m_imagine = std::make_unique<ImagineStore>(environment);
}

void TestWallpaperDock::init()
{
    // Runs before each test. Opacities, drift, the custom address and the gallery's expanded flag
    // are not reset here.
    m_imagine->setItems({});
    m_bg->setIsEnabled(true);
    m_bg->setUseVideo(false);
    m_bg->setStatusMessage(std::nullopt);
    m_mode = StageMode::build;
    m_closed = 0;
    m_galleryOpened = 0;
    m_seated.clear();
}

void TestWallpaperDock::cleanup()
{
    // Deletes the dock along with its window, so no old dock is left listening when the next init
    // changes the shared state.
    m_window.reset();
}

// Builds the dock over the current state and shows it. The window owns the returned dock, so the
// pointer is valid until cleanup or the next call to makeDock.
WallpaperExpandedPanel *TestWallpaperDock::makeDock()
{
    // The dock floats over a stage picture, as it does over the window.
    m_window = std::make_unique<QWidget>();
    // The extra 40 leaves a margin of 20 on each side once the dock is moved to (20, 20).
    m_window->resize(WallpaperExpandedPanel::kWidth + 40, 760);
    // The callbacks are matched to the host's fields by position. The second and third have the
    // same shape, so their order must be kept: gallery first, then close.
    WallpaperExpandedPanel::Host host{
        [this] { return m_mode; },
        [this] { ++m_galleryOpened; },
        [this] { ++m_closed; },
        [this](const ImagineResult &item) {
            // Recording the item and then running the real seating code lets a test check both the
            // request and its effect on the stage.
            m_seated.append(item);
            WallpaperExpandedPanel::seatOnStage(*m_bg, item);
        },
    };
    auto *dock = new WallpaperExpandedPanel(host, *m_bg, *m_imagine, m_thumbs.get(), m_window.get());
    dock->move(20, 20);
    dock->adjustSize();
    QImage picture(m_window->size(), QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 0, picture.height());
    sky.setColorAt(0, QColor(30, 60, 110));
    sky.setColorAt(1, QColor(210, 120, 70));
    p.fillRect(picture.rect(), sky);
    // The painter has to let go of the image before the image is handed to the backdrop.
    p.end();
    StageBackdrop::of(m_window.get())->setPicture(picture);
    m_window->show();
    return dock;
}

void TestWallpaperDock::percentLabels_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // 0.29 × 100 is 28.999… in binary: it still reads 29%.
    QTest::newRow("no binary artefact") << 0.29 << "29%";
    // 0.999 gives 99.9, which must not read as 100% before the value is really full.
    QTest::newRow("cut, not rounded") << 0.999 << "99%";
    // 62.5 is exact in binary, so this row tells cutting from rounding half up, which would give
    // 63%.
    QTest::newRow("cut below a half") << 0.625 << "62%";
    QTest::newRow("all") << 1.0 << "100%";
    QTest::newRow("none") << 0.0 << "0%";
    QTest::newRow("default veil") << 0.35 << "35%";
}

void TestWallpaperDock::percentLabels()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(WallpaperExpandedPanel::percentText(value), text);
}

void TestWallpaperDock::galleryChip_data()
{
    QTest::addColumn<int>("count");
    // The mode is carried as an int and cast back to StageMode in the test.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("help");
    QTest::addColumn<QString>("name");
    QTest::newRow("empty, chat") << 0 << int(StageMode::build) << false << "Gallery"
                                 << "Switch to Imagine and open Gallery" << "Open Gallery";
    // Outside Imagine the expanded flag makes no difference to the texts: even with it set, the
    // chip offers to switch and open.
    QTest::newRow("three, chat, open rail") << 3 << int(StageMode::build) << true << "Gallery (3)"
                                            << "Switch to Imagine and open Gallery" << "Open Gallery";
    QTest::newRow("Imagine, closed") << 3 << int(StageMode::imagine) << false << "Gallery (3)"
                                     << "Show the Gallery tray" << "Open Gallery";
    QTest::newRow("Imagine, open") << 3 << int(StageMode::imagine) << true << "Gallery (3)"
                                   << "Hide the Gallery tray" << "Hide Gallery";
}

void TestWallpaperDock::galleryChip()
{
    QFETCH(int, count);
    QFETCH(int, mode);
    QFETCH(bool, expanded);
    QFETCH(QString, title);
    QFETCH(QString, help);
    QFETCH(QString, name);
    // Mode, items and expanded flag are in place before the dock is built, so the first checks
    // cover its initial look and not an update.
    m_mode = StageMode(mode);
    m_imagine->setItems(results(m_fixture, count));
    m_imagine->setGalleryExpanded(expanded);
    WallpaperExpandedPanel *dock = makeDock();
    DockChip *chip = dock->galleryChip();
    QCOMPARE(chip->title(), title);
    QCOMPARE(chip->toolTip(), help);
    QCOMPARE(chip->accessibleName(), name);
    // Some rows arrive with the gallery expanded. It has to be closed here, because the mark for a
    // new item is tested with the gallery closed.
    m_imagine->setGalleryExpanded(false);

    // A new item while the gallery is closed turns the chip amber, with a glow.
    QCOMPARE(chip->look().symbol, QStringLiteral("photo.stack"));
    m_imagine->noteGallerySave(QStringLiteral("Still"));
    QCOMPARE(chip->look().symbol, QStringLiteral("photo.stack.fill"));
    QCOMPARE(chip->look().borderWidth, 1.5);
    QVERIFY(chip->look().glowRadius > 0);
    m_imagine->setGalleryExpanded(true); // seen
    QCOMPARE(chip->look().symbol, QStringLiteral("photo.stack"));
    // init leaves this flag alone, so it is closed again for the tests that follow.
    m_imagine->setGalleryExpanded(false);

    // Pressing it closes the dock, then opens the gallery.
    QTest::mouseClick(chip, Qt::LeftButton);
    // init zeroed both counters, so each value of 1 stands for exactly one callback from this
    // click.
    QCOMPARE(m_closed, 1);
    QCOMPARE(m_galleryOpened, 1);
}

void TestWallpaperDock::slidersAndSwitches()
{
    m_bg->setOverlayOpacity(0.29);
    m_bg->setBubbleOpacity(0.62);
    WallpaperExpandedPanel *dock = makeDock();
    QCOMPARE(dock->veilPercent()->text(), QStringLiteral("29%"));
    QCOMPARE(dock->glassPercent()->text(), QStringLiteral("62%"));

    // A click on the veil slider goes through the state's own setter.
    StageAccentSlider *veil = dock->veilSlider();
    // The middle of the slider should give about 0.5; the tolerance of 0.02 allows for whole-pixel
    // positions.
    QTest::mouseClick(veil, Qt::LeftButton, {}, QPoint(veil->width() / 2, veil->height() / 2));
    QVERIFY(std::abs(m_bg->overlayOpacity() - 0.5) < 0.02);
    // Compared with the stored value and not with "50%", since a click landing on 0.495 would
    // correctly read 49%.
    QCOMPARE(dock->veilPercent()->text(), WallpaperExpandedPanel::percentText(m_bg->overlayOpacity()));

    // The switch reads "On" and turning it off greys out Motion and keeps the files.
    QVERIFY(dock->enabledSwitch()->isChecked());
    QCOMPARE(dock->enabledSwitch()->text(), QStringLiteral("On"));
    QVERIFY(dock->motionSwitch()->isEnabled());
    const QString current = m_bg->currentImageFile();
    // Whether the file exists is noted beforehand, so the later check asks only that switching off
    // changed nothing, even if there was no file.
    const bool hadFile = QFileInfo::exists(current);
    QTest::mouseClick(dock->enabledSwitch(), Qt::LeftButton);
    QVERIFY(!m_bg->isEnabled());
    QCOMPARE(dock->enabledSwitch()->text(), QStringLiteral("Off"));
    QVERIFY(!dock->motionSwitch()->isEnabled());
    QCOMPARE(QFileInfo::exists(current), hadFile);
    // Switching back on is needed before the next step: a disabled Motion switch would ignore the
    // click.
    QTest::mouseClick(dock->enabledSwitch(), Qt::LeftButton);
    QVERIFY(m_bg->isEnabled());

    // Motion writes the drift setting; Undo and Redo follow the history.
    const bool drift = m_bg->animateKenBurns();
    QTest::mouseClick(dock->motionSwitch(), Qt::LeftButton);
    QCOMPARE(m_bg->animateKenBurns(), !drift);
    // The history is shared with earlier tests, so the buttons are compared with the state and not
    // with fixed values.
    QCOMPARE(dock->button(QStringLiteral("Undo"))->isEnabled(), m_bg->canUndo());
    QCOMPARE(dock->button(QStringLiteral("Redo"))->isEnabled(), m_bg->canRedo());
    QCOMPARE(dock->button(QStringLiteral("Default"))->toolTip(),
             QStringLiteral("System Default — Storm Over Cozumel by Pellumbra Studio"));
    // Puts the shared drift setting back, as init does not.
    m_bg->setAnimateKenBurns(drift);
    // Without a status message the dock ends with "Clear".
    QVERIFY(!dock->statusLine()->isVisibleTo(dock));
    // The skin's id is part of the name, so runs under different skins do not share one name for
    // the shot.
    saveShot(m_window.get(), QStringLiteral("wallpaper-dock-") + SkinStore::shared().selectedID());
}

void TestWallpaperDock::pauseChipFollowsTheVideo()
{
    WallpaperExpandedPanel *dock = makeDock();
    // isVisibleTo asks whether the chip would show if the dock did, so the answer does not depend
    // on the window being on screen.
    QVERIFY(!dock->pauseChip()->isVisibleTo(dock)); // a still: switch and Gallery chip only

    // The bytes cannot be decoded, which is enough here: the test looks at the wallpaper state and
    // the chip, not at playback.
    const QString clip = m_fixture.home.write(QStringLiteral("clip.mp4"), QByteArray("not really a video"));
    m_bg->seatWallpaperVideo(clip, QStringLiteral("test"));
    QTRY_VERIFY(m_bg->isVideoWallpaperActive());
    QVERIFY(dock->pauseChip()->isVisibleTo(dock));
    QCOMPARE(dock->pauseChip()->title(), m_bg->videoPlaybackPaused() ? QStringLiteral("Play") : QStringLiteral("Pause"));

    // Starts from a known playing state, so the click below must pause.
    m_bg->setVideoPlaybackPaused(false);
    QTest::mouseClick(dock->pauseChip(), Qt::LeftButton);
    QVERIFY(m_bg->videoPlaybackPaused());
    QCOMPARE(m_bg->statusMessage(), std::optional<QString>(QStringLiteral("Wallpaper video paused")));
    QCOMPARE(dock->pauseChip()->title(), QStringLiteral("Play"));
    QCOMPARE(dock->pauseChip()->toolTip(), QStringLiteral("Resume looping wallpaper video"));
    QCOMPARE(dock->statusLine()->text(), QStringLiteral("Wallpaper video paused"));
    // The dock grows to show the status line under "Clear".
    QTRY_VERIFY(dock->statusLine()->isVisible());
    // The layout may settle only after more events have run, so this polls until the status line
    // fits inside the dock.
    QTRY_VERIFY(dock->rect().contains(dock->statusLine()->geometry()));
    QVERIFY(dock->statusLine()->geometry().top() > dock->button(QStringLiteral("Clear"))->geometry().bottom());
    QTest::mouseClick(dock->pauseChip(), Qt::LeftButton);
    QCOMPARE(m_bg->statusMessage(), std::optional<QString>(QStringLiteral("Wallpaper video playing")));
    QCOMPARE(dock->pauseChip()->toolTip(), QStringLiteral("Freeze wallpaper video on this frame"));
    saveShot(m_window.get(), QStringLiteral("wallpaper-dock-video"));

    // Off: the chip goes, and a press on a chip drawn before does nothing.
    m_bg->setIsEnabled(false);
    QVERIFY(!dock->pauseChip()->isVisibleTo(dock));
    // click() reaches the chip even while it is hidden. The flag must keep its value, so the press
    // has to be ignored while the wallpaper is off.
    const bool paused = m_bg->videoPlaybackPaused();
    dock->pauseChip()->click();
    QCOMPARE(m_bg->videoPlaybackPaused(), paused);
    m_bg->setUseVideo(false);
    m_bg->setIsEnabled(true);
}

void TestWallpaperDock::goNeedsAnAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("spaces only") << "   " << false;
    QTest::newRow("line breaks and tabs") << " \n\t " << false;
    // Spaces around an address do not count against it; only text that is blank throughout keeps
    // Go disabled.
    QTest::newRow("an address in spaces") << "  https://example.com/a.jpg  " << true;
}

void TestWallpaperDock::goNeedsAnAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, enabled);
    WallpaperExpandedPanel *dock = makeDock();
    QLineEdit *field = dock->addressField()->edit();
    // Set on the state and not typed, which shows that the button follows changes made outside the
    // field.
    m_bg->setCustomURLString(address);
    QCOMPARE(dock->goButton()->isEnabled(), enabled);

    // Every keystroke writes the address through.
    m_bg->setCustomURLString(QString());
    QVERIFY(!dock->goButton()->isEnabled());
    // Typing inserts into whatever the field holds, so the exact comparison below also needs the
    // field to have been emptied by the state change above.
    QTest::keyClicks(field, QStringLiteral(" https://example.com/b.jpg "));
    // The outer spaces are stored as typed. Ignoring them for the Go button does not alter the
    // saved address.
    QCOMPARE(m_bg->customURLString(), QStringLiteral(" https://example.com/b.jpg "));
    QVERIFY(dock->goButton()->isEnabled());
}

void TestWallpaperDock::closingControls()
{
    WallpaperExpandedPanel *dock = makeDock();
    // The close button is found by its object name, so renaming it in the dock means changing it
    // here too.
    QTest::mouseClick(dock->findChild<QAbstractButton *>(QStringLiteral("dockClose")), Qt::LeftButton);
    QCOMPARE(m_closed, 1);

    // Clear hides the wallpaper, says so and closes the dock.
    QTest::mouseClick(dock->button(QStringLiteral("Clear")), Qt::LeftButton);
    QVERIFY(!m_bg->isEnabled());
    QVERIFY(m_bg->statusMessage().has_value());
    QCOMPARE(dock->statusLine()->text(), *m_bg->statusMessage());
    // The count carries on from the close button's 1, so Clear adds exactly one more.
    QCOMPARE(m_closed, 2);
    m_bg->setIsEnabled(true);
}

void TestWallpaperDock::emptyStrip()
{
    // init has just emptied the store, so this dock is built with no results at all.
    WallpaperExpandedPanel *dock = makeDock();
    WallpaperImagineStrip *strip = dock->strip();
    QCOMPARE(strip->countText(), QStringLiteral("None yet"));
    QVERIFY(strip->hint()->isVisibleTo(strip));
    QCOMPARE(strip->hint()->text(), QStringLiteral("Generate stills in Imagine, then pick one here to seat the stage."));
    QVERIFY(!strip->row()->isVisibleTo(strip));
    QVERIFY(!strip->footnote()->isVisibleTo(strip));
    QVERIFY(strip->thumbs().isEmpty());
    QCOMPARE(dock->galleryChip()->title(), QStringLiteral("Gallery"));
    saveShot(m_window.get(), QStringLiteral("wallpaper-dock-empty"));
}

void TestWallpaperDock::stripOfThirty()
{
    // Thirty is more than the strip's limit of 24, so the count and the number of tiles must
    // differ.
    const QList<ImagineResult> items = results(m_fixture, 30);
    m_imagine->setItems(items);
    WallpaperExpandedPanel *dock = makeDock();
    WallpaperImagineStrip *strip = dock->strip();
    // The count shows the whole store and not just the tiles that fit.
    QCOMPARE(strip->countText(), QStringLiteral("30"));
    QCOMPARE(strip->thumbs().size(), WallpaperImagineStrip::kMaxThumbs);
    for (int i = 0; i < strip->thumbs().size(); ++i)
        QCOMPARE(strip->thumbs()[i]->item(), items[i]); // the 24 newest, in order
    QVERIFY(!strip->hint()->isVisibleTo(strip));
    QCOMPARE(strip->footnote()->text(), QStringLiteral("Tap a still to set the stage background."));

    ImagineStripThumb *still = strip->thumbs()[0];
    ImagineStripThumb *video = strip->thumbs()[2];
    QCOMPARE(still->toolTip(), QStringLiteral("prompt 0"));
    QCOMPARE(still->accessibleName(), QStringLiteral("Set stage wallpaper"));
    QCOMPARE(video->toolTip(), QStringLiteral("Set as stage video · prompt 2"));
    QCOMPARE(video->accessibleName(), QStringLiteral("Set stage video wallpaper"));
    QCOMPARE(video->accessibleDescription(), QStringLiteral("prompt 2"));
    // Stills load through the cache; a video without a poster keeps its placeholder.
    QTRY_VERIFY(!still->image().isNull());
    // A picture that must not appear cannot be polled for, so a late load gets 50 ms to show up
    // before the check.
    QTest::qWait(50);
    QVERIFY(video->image().isNull());
    saveShot(m_window.get(), QStringLiteral("wallpaper-dock-thirty"));

    // The row follows the store: a deletion rebuilds it, an unrelated change does not.
    m_imagine->setErrorMessage(QStringLiteral("unrelated"));
    // The same pointer means the same widget, so the row was not rebuilt. After the next setItems
    // the tile may be gone, and the old pointer is not used again.
    QCOMPARE(strip->thumbs()[0], still);
    m_imagine->setItems(items.mid(1));
    // 29 items still overfill the row, and its first tile moves on to what was the second item.
    QCOMPARE(strip->countText(), QStringLiteral("29"));
    QCOMPARE(strip->thumbs().first()->item(), items[1]);
}

void TestWallpaperDock::pickingATileSeatsItAndTurnsTheStageOn()
{
    const QList<ImagineResult> items = results(m_fixture, 3);
    m_imagine->setItems(items);
    // Starts with the wallpaper off, so the later isEnabled check proves that picking a tile
    // turned it on.
    m_bg->setIsEnabled(false);
    WallpaperExpandedPanel *dock = makeDock();
    QTest::mouseClick(dock->strip()->thumbs()[0], Qt::LeftButton);
    QCOMPARE(m_seated.size(), 1);
    QCOMPARE(m_seated.first(), items[0]);
    QVERIFY(m_bg->isEnabled());
    // Seating loads the picture in the background, so the loaded image is checked only after the
    // state has settled.
    QVERIFY(StageFixture::settle(*m_bg));
    QTRY_COMPARE(m_bg->statusMessage(), std::optional<QString>(QStringLiteral("Imagine → stage wallpaper")));
    QVERIFY(!m_bg->loadedImage().isNull());

    // The same tile again seats it again.
    QTest::mouseClick(dock->strip()->thumbs()[0], Qt::LeftButton);
    // A repeated pick is not filtered out, even though the item is already on the stage.
    QCOMPARE(m_seated.size(), 2);
}

// The test class has Q_OBJECT inside a .cpp file, so the moc output has to be included after it
// for its slots to be found and linked.
QTEST_MAIN(TestWallpaperDock)
#include "tst_wallpaper_dock.moc"
