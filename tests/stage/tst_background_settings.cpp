// The stage wallpaper state on disk: launch and background.json, the history
// of stills with undo and redo, local stills and videos, sliders and sound.
#include "StageFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// A config that the launch accepts, as a base from which tests change single keys. The address is
// empty, so a test can tell from it whether the default photograph was installed after all. No
// currentImagePath is given; tests that need one add it.
QJsonObject validConfig()
{
    return QJsonObject{
        {"isEnabled", true},         {"overlayOpacity", 0.2},  {"bubbleOpacity", 0.7},
        {"customURLString", ""},     {"animateKenBurns", false}, {"useVideo", false},
        {"historyStack", QJsonArray()}, {"redoStack", QJsonArray()}, {"didFinishInitialSetup", true},
    };
}

// Reads the folder and not the stacks, so a copy that was left behind without an entry shows up in
// the count.
QStringList historyFiles(const StageFixture &f)
{
    return QDir(f.support(QStringLiteral("wallpaper-history"))).entryList(QDir::Files, QDir::Name);
}

} // namespace

class BackgroundSettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // ---- Launch and background.json ----

    void firstLaunchInstallsTheDefault()
    {
        StageFixture f;
        BackgroundSettings &s = f.launch();

        // Read back from disk, so these checks cover what was saved and not only what the state
        // holds in memory.
        const QJsonObject c = f.config();
        QCOMPARE(c.value("isEnabled"), QJsonValue(true));
        QCOMPARE(c.value("overlayOpacity"), QJsonValue(0.35));
        QCOMPARE(c.value("bubbleOpacity"), QJsonValue(0.62));
        QCOMPARE(c.value("animateKenBurns"), QJsonValue(true));
        QCOMPARE(c.value("useVideo"), QJsonValue(false));
        QCOMPARE(c.value("customURLString").toString(), BackgroundSettings::defaultStageSourceURL());
        QCOMPARE(c.value("currentImagePath").toString(), s.currentImageFile());
        // Nothing was on show before the first install, so it leaves no entry to undo.
        QCOMPARE(c.value("historyStack"), QJsonValue(QJsonArray()));
        QCOMPARE(c.value("redoStack"), QJsonValue(QJsonArray()));
        QCOMPARE(c.value("didFinishInitialSetup"), QJsonValue(true));
        QCOMPARE(c.value("photoCredit").toObject().value("title").toString(), QStringLiteral("Storm Over Cozumel"));
        QVERIFY(!c.contains("videoFilePath"));

        // The shipped photograph, byte for byte: WebP under the .jpg name.
        const QByteArray shipped = TempHome::read(QStringLiteral(":/stage/default-stage.webp"));
        QVERIFY(shipped.startsWith("RIFF"));
        QCOMPARE(TempHome::read(s.currentImageFile()), shipped);
        QVERIFY(!s.loadedImage().isNull());
        QVERIFY(s.isEnabled());
        QVERIFY(!s.statusMessage());

        // The next launch decodes that file by its content and installs nothing.
        const QByteArray before = TempHome::read(f.support("background.json"));
        BackgroundSettings &again = f.launch();
        QVERIFY(!again.loadedImage().isNull());
        QCOMPARE(again.photoCredit()->title, QStringLiteral("Storm Over Cozumel"));
        QCOMPARE(TempHome::read(f.support("background.json")), before);
    }

    // The user turns the stage off while the first launch still decodes the
    // shipped picture: the picture is installed, the choice stays.
    void aChoiceMadeDuringLaunchIsKept()
    {
        StageFixture f;
        // Built directly, because launch() would wait for the decode and leave no moment in which
        // to make the choice.
        f.settings = std::make_unique<BackgroundSettings>(f.environment);
        BackgroundSettings &s = *f.settings;
        s.setIsEnabled(false);
        QVERIFY(StageFixture::settle(s));
        QVERIFY(!s.loadedImage().isNull());
        QCOMPARE(s.currentImagePath(), std::optional<QString>(s.currentImageFile()));
        QVERIFY(!s.isEnabled());
        // The install at the end of the decode saves the config too; it must write the user's
        // choice and not the value a first launch begins with.
        QCOMPARE(f.config().value("isEnabled"), QJsonValue(false));
    }

    void malformedConfigIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // These two helpers make a config with exactly one defect, so a row that fails names the
        // key that was read too leniently.
        const auto without = [](const char *key) {
            QJsonObject o = validConfig();
            o.remove(QString::fromLatin1(key));
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        const auto with = [](const char *key, const QJsonValue &value) {
            QJsonObject o = validConfig();
            o.insert(QString::fromLatin1(key), value);
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("no didFinishInitialSetup") << without("didFinishInitialSetup");
        QTest::newRow("no isEnabled") << without("isEnabled");
        QTest::newRow("no historyStack") << without("historyStack");
        // No conversion between types: a number written as text makes the whole file unreadable,
        // not just this one key.
        QTest::newRow("overlay as text") << with("overlayOpacity", "0.3");
        // The stacks are lists of paths, and a single entry that is no string spoils the file.
        QTest::newRow("history holds a number") << with("historyStack", QJsonArray{1});
        QTest::newRow("glass as text") << with("bubbleOpacity", "high");
        QTest::newRow("redo as object") << with("redoStack", QJsonObject());
        QTest::newRow("credit without artist") << with("photoCredit", QJsonObject{{"title", "T"}});
        // Cut off in the middle of a value, as a file would be after an interrupted write.
        QTest::newRow("not JSON") << QByteArray("{\"isEnabled\": tru");
    }
    void malformedConfigIsLeftAlone()
    {
        QFETCH(QByteArray, bytes);
        StageFixture f;
        // Written as raw bytes, since writeConfig() can only produce valid JSON.
        f.home.write(".local/share/com.qelvon.MirlMac/background.json", bytes);
        f.writeStill(".local/share/com.qelvon.MirlMac/wallpaper-current.jpg", Qt::darkGreen);

        BackgroundSettings &s = f.launch();
        // An unreadable config leaves the stage off and the other settings at their defaults. The
        // still beside it is loaded all the same, so the picture is at hand when the stage is
        // turned on.
        QVERIFY(!s.isEnabled());
        QCOMPARE(s.overlayOpacity(), 0.35);
        QCOMPARE(s.bubbleOpacity(), 0.62);
        QVERIFY(s.animateKenBurns());
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::darkGreen));
        // The launch alone must not write: saving now would replace the user's file with defaults.
        QCOMPARE(TempHome::read(f.support("background.json")), bytes);

        // The first real change keeps the unreadable file aside, then saves.
        s.setAnimateKenBurns(false);
        const QStringList aside = QDir(f.support()).entryList({"background.json.corrupt-*"});
        // Exactly one copy is set aside, and it holds the original bytes, so the settings in it
        // can still be recovered by hand.
        QCOMPARE(aside.size(), 1);
        QCOMPARE(TempHome::read(f.support(aside.first())), bytes);
        QCOMPARE(f.config().value("animateKenBurns"), QJsonValue(false));
    }

    void malformedConfigWithoutStillStillShowsDefault()
    {
        StageFixture f;
        // Valid JSON, but an array and not an object, so it is treated as unreadable too.
        f.home.write(".local/share/com.qelvon.MirlMac/background.json", "[]");
        BackgroundSettings &s = f.launch();
        // The opposite of the case with a still on disk: with nothing to show, the default
        // photograph is installed and the stage is on. The unreadable file stays as it is even
        // then.
        QVERIFY(s.isEnabled());
        QVERIFY(!s.loadedImage().isNull());
        QCOMPARE(s.customURLString(), BackgroundSettings::defaultStageSourceURL());
        QCOMPARE(TempHome::read(f.support("background.json")), QByteArray("[]"));
    }

    void storedOpacities_data()
    {
        QTest::addColumn<double>("overlay");
        QTest::addColumn<QJsonValue>("glass"); // undefined: key absent
        QTest::addColumn<double>("expectedGlass");
        // Without a stored glass value it is derived from the veil. The rows fit 1 - veil / 0.55
        // with a floor of 0.35: a veil of 0 gives 1, and 0.35 gives 1 - 0.6364 = 0.3636. A veil of
        // 0.5 would give 0.09 and is lifted to the floor.
        QTest::newRow("no glass, veil 0") << 0.0 << QJsonValue(QJsonValue::Undefined) << 1.0;
        QTest::newRow("no glass, veil 0.35") << 0.35 << QJsonValue(QJsonValue::Undefined) << 0.3636;
        QTest::newRow("no glass, veil 0.5") << 0.5 << QJsonValue(QJsonValue::Undefined) << 0.35;
        QTest::newRow("no glass, veil 1.7") << 1.7 << QJsonValue(QJsonValue::Undefined) << 0.35;
        // A stored glass value is clamped, so -0.2 becomes 0; the veil isn't, as the row with 1.7
        // shows.
        QTest::newRow("glass below 0") << 0.35 << QJsonValue(-0.2) << 0.0;
        QTest::newRow("glass null counts as absent") << 0.0 << QJsonValue(QJsonValue::Null) << 1.0;
    }
    void storedOpacities()
    {
        QFETCH(double, overlay);
        QFETCH(QJsonValue, glass);
        QFETCH(double, expectedGlass);
        StageFixture f;
        QJsonObject c = validConfig();
        c.insert("overlayOpacity", overlay);
        c.remove("bubbleOpacity");
        if (!glass.isUndefined())
            c.insert("bubbleOpacity", glass);
        f.writeConfig(c);
        BackgroundSettings &s = f.launch();
        QCOMPARE(s.overlayOpacity(), overlay); // stored as it was, not clamped
        // The tolerance is there because 0.3636 in the table is a rounded value.
        QVERIFY2(qAbs(s.bubbleOpacity() - expectedGlass) < 1e-3, qPrintable(QString::number(s.bubbleOpacity())));
    }

    void historyDropsVanishedFiles()
    {
        StageFixture f;
        const QString a = f.writeStill(".local/share/com.qelvon.MirlMac/wallpaper-history/wp-3.jpg", Qt::red);
        // Only a path: this file is never written, so the middle one of three entries has
        // vanished.
        const QString b = f.support("wallpaper-history/wp-2.jpg");
        const QString c = f.writeStill(".local/share/com.qelvon.MirlMac/wallpaper-history/wp-1.jpg", Qt::blue);
        QJsonObject config = validConfig();
        config.insert("historyStack", QJsonArray{a, b, c});
        f.writeConfig(config);
        BackgroundSettings &s = f.launch();
        // The remaining entries close up and keep their order, newest first.
        QCOMPARE(s.historyStack(), QStringList({a, c}));
        QVERIFY(s.canUndo());
        QVERIFY(!s.canRedo());
    }

    void earlierStillsAreTakenOver_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("named");
        // Here the config names the file. The other two rows give no path, so the launch has to
        // find the file by its name in the data folder.
        QTest::newRow("stored path elsewhere") << "Pictures/mine.png" << true;
        QTest::newRow("user-wallpaper.jpg") << ".local/share/com.qelvon.MirlMac/user-wallpaper.jpg" << false;
        QTest::newRow("user-wallpaper-remote.jpg") << ".local/share/com.qelvon.MirlMac/user-wallpaper-remote.jpg" << false;
    }
    void earlierStillsAreTakenOver()
    {
        QFETCH(QString, relative);
        QFETCH(bool, named);
        StageFixture f;
        // PNG content, even for the rows whose name ends in .jpg: the picture is recognised by its
        // bytes, not by its ending.
        const QString old = f.writeStill(relative, Qt::magenta, "PNG");
        QJsonObject config = validConfig();
        if (named)
            config.insert("currentImagePath", old);
        f.writeConfig(config);

        BackgroundSettings &s = f.launch();
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::magenta));
        // The still now lives under the state's own name, both in memory and in the saved config,
        // so later launches no longer depend on the old place.
        QCOMPARE(s.currentImagePath(), s.currentImageFile());
        QCOMPARE(f.config().value("currentImagePath").toString(), s.currentImageFile());
        QVERIFY(TempHome::read(s.currentImageFile()).startsWith("\xFF\xD8")); // now a JPEG
        QVERIFY(QFileInfo::exists(old));                                    // the old file stays
        QCOMPARE(s.customURLString(), QString());                          // not the default
    }

    void webpUnderJpegName()
    {
        StageFixture f;
        f.home.write(".local/share/com.qelvon.MirlMac/wallpaper-current.jpg",
                     StageFixture::encoded(StageFixture::solid(Qt::white), "webp"));
        f.writeConfig(validConfig());
        BackgroundSettings &s = f.launch();
        QVERIFY(!s.loadedImage().isNull());
        // White comes out close to 1. The 0.45 that stands in when no still is loaded would fail
        // here, so the picture really was decoded and measured.
        QVERIFY(s.imageLuminance() > 0.95);
        // An empty address shows that the file was used and not replaced by the default
        // photograph.
        QCOMPARE(s.customURLString(), QString());
    }

    void videoAtLaunchLoadsNoStill()
    {
        StageFixture f;
        QJsonObject config = validConfig();
        config.insert("useVideo", true);
        // The video file itself is never written; the launch takes the path from the config and
        // counts the video as active.
        config.insert("videoFilePath", f.support("wallpaper-video-X.mp4"));
        f.writeConfig(config);
        BackgroundSettings &s = f.launch();
        QVERIFY(s.loadedImage().isNull());
        // The fixed luminance used while no still is loaded.
        QCOMPARE(s.imageLuminance(), 0.45);
        // The missing still is no reason to install the default photograph while a video is set.
        QVERIFY(!QFileInfo::exists(s.currentImageFile()));
        QVERIFY(s.isVideoWallpaperActive());
        // Veil 0.2 over a video (0.32) on a black skin.
        QVERIFY(qAbs(s.stageFloorLuminance() - 0.8 * 0.32) < 1e-9);
    }

    void typedAddressRefreshesCreditWithoutSaving()
    {
        StageFixture f;
        BackgroundSettings &s = f.launch();
        const QByteArray saved = TempHome::read(s.configPath());
        // The folder name in the address finds the catalogue entry, and the file name 04.jpg
        // supplies the number in the title.
        s.setCustomURLString(QStringLiteral("https://x.example/light-of-puerto-morelos/04.jpg"));
        QCOMPARE(s.photoCredit()->title, QStringLiteral("Light of Puerto Morelos 04"));
        s.setCustomURLString(QStringLiteral("https://x.example/other.jpg"));
        // An unknown address clears the credit, so the earlier title can't stay on under a
        // different picture.
        QVERIFY(!s.photoCredit());
        // Typing alone doesn't write to disk; otherwise a half-typed address could end up in the
        // saved config.
        QCOMPARE(TempHome::read(s.configPath()), saved);
    }

    // ---- History ----

    void undoRedoDefaultAndClear()
    {
        StageFixture f;
        BackgroundSettings &s = f.launch(); // the default photograph
        const QString red = f.writeStill("red.jpg", Qt::red);
        const QString blue = f.writeStill("blue.jpg", Qt::blue);

        f.clock.advance(1000);
        StageFixture::run(s.applyImageData(red, QStringLiteral("Using red.jpg")));
        f.clock.advance(1000);
        StageFixture::run(s.applyImageData(blue, QStringLiteral("Using blue.jpg")));
        QCOMPARE(s.statusMessage(), QStringLiteral("Using blue.jpg"));
        // Each new wallpaper pushes the one it replaces: first the default photograph, then red.
        // Blue is current and in neither stack.
        QCOMPARE(s.historyStack().size(), 2);
        // The newest entry is in front, and its file name carries the clock's milliseconds at the
        // time of the push.
        QVERIFY(s.historyStack().first().endsWith(
            QStringLiteral("/wp-%1.jpg").arg(f.clock.now().toMSecsSinceEpoch())));

        f.clock.advance(1000);
        StageFixture::run(s.undoWallpaper());
        QCOMPARE(s.statusMessage(), QStringLiteral("Restored previous wallpaper."));
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::red));
        // Undo takes red off the history and puts blue on the redo stack, which leaves the default
        // photograph as the only history entry.
        QCOMPARE(s.historyStack().size(), 1);
        QCOMPARE(s.redoStack().size(), 1);
        // Only the picture comes back. Address and credit are emptied, because they would describe
        // another image.
        QCOMPARE(s.customURLString(), QString());
        QVERIFY(!s.photoCredit());
        QVERIFY(s.canUndo() && s.canRedo());

        f.clock.advance(1000);
        StageFixture::run(s.redoWallpaper());
        QCOMPARE(s.statusMessage(), QStringLiteral("Restored next wallpaper."));
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::blue));
        QCOMPARE(s.historyStack().size(), 2); // the red still is back in front
        QVERIFY(s.redoStack().isEmpty());
        // The folder holds the same number of files as the stack has entries; a third file would
        // be a copy that undo or redo left behind.
        QCOMPARE(historyFiles(f).size(), 2); // moved copies leave the folder

        StageFixture::run(s.redoWallpaper());
        QCOMPARE(s.statusMessage(), QStringLiteral("Nothing to redo."));

        // The default comes back through the history, and then stays put.
        f.clock.advance(1000);
        StageFixture::run(s.restoreSystemDefaultStage());
        QCOMPARE(s.statusMessage(), QStringLiteral("System Default: Storm Over Cozumel."));
        QCOMPARE(s.customURLString(), BackgroundSettings::defaultStageSourceURL());
        QCOMPARE(s.photoCredit()->title, QStringLiteral("Storm Over Cozumel"));
        QCOMPARE(s.historyStack().size(), 3);
        // A marker of our own: if the second call did anything, it would replace this message and
        // push a fourth entry.
        s.setStatusMessage(QStringLiteral("marker"));
        StageFixture::run(s.restoreSystemDefaultStage());
        QCOMPARE(s.statusMessage(), QStringLiteral("marker"));
        QCOMPARE(s.historyStack().size(), 3);

        // The long press toggles: back to blue, then to the default again.
        f.clock.advance(1000);
        // On the default with a history, the long press is an undo. Blue returns, the history
        // drops to two entries and the default moves to the redo stack.
        StageFixture::run(s.eyeLongPressStageAction());
        QCOMPARE(s.statusMessage(), QStringLiteral("Restored previous wallpaper."));
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::blue));
        f.clock.advance(1000);
        // Now blue is current, so the same action installs the default again. That counts as a new
        // wallpaper, and a new wallpaper empties the redo stack.
        StageFixture::run(s.eyeLongPressStageAction());
        QCOMPARE(s.statusMessage(), QStringLiteral("System Default: Storm Over Cozumel."));
        QVERIFY(s.redoStack().isEmpty());

        // Clear hides and keeps the files; turning on again shows the saved still.
        const QByteArray current = TempHome::read(s.currentImageFile());
        s.clearBackground();
        QCOMPARE(s.statusMessage(),
                 QStringLiteral("Background hidden. Your image is still saved for next time you turn it on."));
        QVERIFY(!s.isEnabled());
        QVERIFY(s.loadedImage().isNull());
        QCOMPARE(s.imageLuminance(), 0.45);
        QCOMPARE(f.config().value("isEnabled"), QJsonValue(false));
        QCOMPARE(TempHome::read(s.currentImageFile()), current);
        // Turning the stage on doesn't hand back a task, so reloadImage() is run to its end before
        // the picture is checked.
        s.setIsEnabled(true);
        StageFixture::run(s.reloadImage());
        QVERIFY(!s.loadedImage().isNull());

        // A new launch reads the same stacks back.
        const QStringList history = s.historyStack();
        QCOMPARE(f.launch().historyStack(), history);
    }

    void emptyStacksChangeNothing()
    {
        StageFixture f;
        BackgroundSettings &s = f.launch();
        // Neither call may write the config when its stack is empty; the bytes are compared after
        // both.
        const QByteArray saved = TempHome::read(s.configPath());
        StageFixture::run(s.undoWallpaper());
        QCOMPARE(s.statusMessage(), QStringLiteral("Nothing to undo."));
        StageFixture::run(s.redoWallpaper());
        QCOMPARE(s.statusMessage(), QStringLiteral("Nothing to redo."));
        QCOMPARE(TempHome::read(s.configPath()), saved);
        QVERIFY(!s.loadedImage().isNull());
    }

    void longPressOnDefaultWithoutHistoryReinstalls()
    {
        StageFixture f;
        BackgroundSettings &s = f.launch();
        f.clock.advance(1000);
        // With the default on show and no history, there is nothing to toggle back to, so the
        // photograph is installed once more instead of reporting that nothing can be undone.
        StageFixture::run(s.eyeLongPressStageAction());
        QCOMPARE(s.statusMessage(), QStringLiteral("System Default: Storm Over Cozumel."));
        QCOMPARE(s.historyStack().size(), 1); // the photograph's own copy, for a later undo
        // The pushed copy and the current still are the same photograph, so their bytes match.
        QCOMPARE(TempHome::read(s.historyStack().first()), TempHome::read(s.currentImageFile()));
    }

    void brokenUndoKeepsTheCurrentWallpaper_data()
    {
        QTest::addColumn<bool>("deleted"); // else overwritten with bytes that are no image
        QTest::newRow("file deleted") << true;
        QTest::newRow("file not an image") << false;
    }
    void brokenUndoKeepsTheCurrentWallpaper()
    {
        QFETCH(bool, deleted);
        StageFixture f;
        BackgroundSettings &s = f.launch();
        f.clock.advance(1000);
        StageFixture::run(s.applyImageData(f.writeStill("red.jpg", Qt::red), QStringLiteral("Using red.jpg")));
        // The only history entry: the copy of the default photograph that red replaced.
        const QString newest = s.historyStack().first();
        if (deleted) {
            QFile::remove(newest);
        } else {
            QFile file(newest);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a picture");
        }
        // Red's bytes on disk. Undo may overwrite them only once it knows that the earlier still
        // can be read.
        const QByteArray current = TempHome::read(s.currentImageFile());

        f.clock.advance(1000);
        StageFixture::run(s.undoWallpaper());
        QCOMPARE(s.statusMessage(), QStringLiteral("Previous image missing from history."));
        // The broken entry is dropped and not kept, so the next undo doesn't run into it again.
        QVERIFY(s.historyStack().isEmpty());
        // Red stays current, so it must not turn up among the stills to redo as well.
        QVERIFY(s.redoStack().isEmpty());
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::red));
        QCOMPARE(TempHome::read(s.currentImageFile()), current);
        // The shortened history is saved at once; the broken entry doesn't return with the next
        // launch.
        QCOMPARE(f.config().value("historyStack"), QJsonValue(QJsonArray()));
        // The next launch still finds the wallpaper.
        QVERIFY(near(StageFixture::middle(f.launch().loadedImage()), Qt::red));
    }

    void historyKeepsTwoHundred()
    {
        // Two hundred earlier pushes on disk, newest first, then one more.
        StageFixture f;
        QJsonArray stored;
        const QByteArray bytes = StageFixture::encoded(StageFixture::solid(Qt::yellow), "JPEG");
        // Counts down because the newest entry comes first: wp-200 leads the list and wp-1 ends
        // it.
        for (int i = 200; i >= 1; --i)
            stored.append(f.home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/wallpaper-history/wp-%1.jpg").arg(i), bytes));
        QJsonObject config = validConfig();
        config.insert("historyStack", stored);
        f.writeConfig(config);
        // A current still is needed, since the next wallpaper pushes it as entry 201.
        f.home.write(".local/share/com.qelvon.MirlMac/wallpaper-current.jpg", bytes);
        BackgroundSettings &s = f.launch();
        QCOMPARE(s.historyStack().size(), 200);

        // This is wp-1, the entry that has to go when the limit of 200 is passed.
        const QString oldest = stored.last().toString();
        StageFixture::run(s.applyImageData(f.writeStill("red.jpg", Qt::red), QStringLiteral("Using red.jpg")));
        QCOMPARE(s.historyStack().size(), 200);
        // The earlier newest entry moves to second place behind the still just pushed, so the cut
        // was made at the old end.
        QCOMPARE(s.historyStack().at(1), stored.first().toString());
        QVERIFY(!s.historyStack().contains(oldest));
        // The file goes together with its entry; otherwise the folder would grow beyond the list.
        QVERIFY(!QFileInfo::exists(oldest));
        QCOMPARE(historyFiles(f).size(), 200);
        QCOMPARE(f.config().value("historyStack").toArray().size(), 200);
    }

    void onlyHistoryCopiesAreDeleted()
    {
        StageFixture f;
        const QString outside = f.writeStill("Documents/keep.jpg", Qt::green);
        // As text this path begins with the history folder, but the ".." parts lead out of it to
        // keep-too.jpg in the data folder. A check on the start of the path alone would take it
        // for a history copy.
        const QString sneaky = f.support("wallpaper-history/../wallpaper-history/../keep-too.jpg");
        f.writeStill(".local/share/com.qelvon.MirlMac/keep-too.jpg", Qt::green);
        QJsonObject config = validConfig();
        config.insert("redoStack", QJsonArray{outside, sneaky});
        f.writeConfig(config);
        f.writeStill(".local/share/com.qelvon.MirlMac/wallpaper-current.jpg", Qt::gray);

        BackgroundSettings &s = f.launch();
        // Both files exist, so the launch keeps both entries and the deletion below really has to
        // deal with them.
        QCOMPARE(s.redoStack().size(), 2);
        f.clock.advance(1000);
        // A new wallpaper empties the redo stack, and with it the files of its entries, but only
        // those that lie in the history folder.
        StageFixture::run(s.applyImageData(f.writeStill("red.jpg", Qt::red), QStringLiteral("Using red.jpg")));
        QVERIFY(s.redoStack().isEmpty());
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFileInfo::exists(f.support("keep-too.jpg")));
    }

    // ---- Local sources ----

    void stillsAndCredits()
    {
        StageFixture f;
        BackgroundSettings &s = f.launch();
        QSignalSpy changed(&s, &BackgroundSettings::changed);

        // The bytes "no" are no picture in any format. The failure leaves the address, and so the
        // source of the present wallpaper, as it was.
        StageFixture::run(s.applyImageData(f.home.write("broken.jpg", "no"), QStringLiteral("Using broken.jpg")));
        QCOMPARE(s.statusMessage(), QStringLiteral("Could not read image."));
        QCOMPARE(s.customURLString(), BackgroundSettings::defaultStageSourceURL());

        // A file whose path matches the catalogue takes that credit; another
        // keeps the credit of the present address.
        f.clock.advance(1000);
        StageFixture::run(s.applyImageData(f.writeStill("light-of-puerto-morelos/04.jpg", Qt::cyan),
                                           QStringLiteral("Using 04.jpg")));
        QCOMPARE(s.photoCredit()->title, QStringLiteral("Light of Puerto Morelos 04"));
        f.clock.advance(1000);
        // This path matches nothing in the catalogue, so the credit follows the address, which is
        // still that of the default photograph.
        StageFixture::run(s.applyImageData(f.writeStill("plain.jpg", Qt::white), QStringLiteral("Using plain.jpg")));
        QCOMPARE(s.photoCredit()->title, QStringLiteral("Storm Over Cozumel"));
        QVERIFY(TempHome::read(s.currentImageFile()).startsWith("\xFF\xD8"));
        QVERIFY(s.imageLuminance() > 0.95);
        // Veil 0.35 of a black skin over a white still.
        QVERIFY(qAbs(s.stageFloorLuminance() - 0.65) < 0.01);
        QVERIFY(changed.count() > 0);
    }

    void videos()
    {
        StageFixture f;
        BackgroundSettings &s = f.launch();
        const QByteArray still = TempHome::read(s.currentImageFile());
        // A copy under a fixed name. The first video seated removes it, as checked further down.
        f.home.write(".local/share/com.qelvon.MirlMac/wallpaper-video.mp4", "old");
        const QString one = f.home.write("one.mov", "1");
        // A name without an ending, to show that the copy is then called .mp4; a known ending such
        // as .mov is kept.
        const QString two = f.home.write("two", "2");
        const QString three = f.home.write("three.mp4", "3");

        f.clock.advance(1000);
        // Works without a task: the result can be checked directly after the call.
        s.seatWallpaperVideo(one, QStringLiteral("Video set."));
        const QString first = *s.videoFilePath();
        QVERIFY(first.endsWith(".mov"));
        QVERIFY(QFileInfo(first).fileName().startsWith("wallpaper-video-"));
        QVERIFY(s.useVideo() && s.isVideoWallpaperActive());
        QVERIFY(s.loadedImage().isNull());
        QVERIFY(!s.currentImagePath());
        // The still that the video replaced goes into the history, which is what the undo at the
        // end of this test brings back.
        QCOMPARE(s.historyStack().size(), 1);
        QCOMPARE(TempHome::read(s.currentImageFile()), still); // the last still stays
        QVERIFY(!QFileInfo::exists(f.support("wallpaper-video.mp4")));

        f.clock.advance(1000);
        s.seatWallpaperVideo(two, QStringLiteral("Video set."));
        const QString second = *s.videoFilePath();
        QVERIFY(second.endsWith(".mp4"));
        f.clock.advance(1000);
        s.seatWallpaperVideo(three, QStringLiteral("Video set."));
        // With the third video seated, only the current copy and the one before it are left; the
        // first is deleted.
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(QFileInfo::exists(second));
        QVERIFY(QFileInfo::exists(*s.videoFilePath()));

        // home.file() only names a path, so there is nothing to copy, and the success message must
        // not appear.
        s.seatWallpaperVideo(f.home.file("missing.mp4"), QStringLiteral("Video set."));
        QVERIFY(s.statusMessage() != QStringLiteral("Video set."));

        // Sound: a volume above 1 is clamped and unmutes; a whisper leaves mute alone.
        QVERIFY(s.videoAudioMuted());
        // Too low to count as turning the sound on, so a slider dragged down to almost nothing
        // doesn't unmute.
        s.setVideoAudioVolume(0.0005);
        QVERIFY(s.videoAudioMuted());
        s.setVideoAudioVolume(1.4);
        QCOMPARE(s.videoAudioVolume(), 1.0);
        QVERIFY(!s.videoAudioMuted());
        QVERIFY(s.isVideoAudioPlaying());
        s.toggleVideoAudioMuted();
        QCOMPARE(s.statusMessage(), QStringLiteral("Wallpaper sound off"));
        // Unmuting a near-silent video raises it to half volume; a quiet one keeps its level.
        s.setVideoAudioVolume(0.02);
        // Mutes explicitly, because setting a volume can unmute by itself; the toggle that follows
        // then surely turns the sound on.
        s.setVideoAudioMuted(true);
        s.toggleVideoAudioMuted();
        QCOMPARE(s.statusMessage(), QStringLiteral("Wallpaper sound on"));
        QCOMPARE(s.videoAudioVolume(), 0.5);
        s.setVideoAudioVolume(0.3);
        s.setVideoAudioMuted(true);
        s.toggleVideoAudioMuted();
        QVERIFY(!s.videoAudioMuted());
        QCOMPARE(s.videoAudioVolume(), 0.3);

        // Undo while a video is shown brings the still back; the video file stays.
        const QString video = *s.videoFilePath();
        f.clock.advance(1000);
        StageFixture::run(s.undoWallpaper());
        QCOMPARE(s.statusMessage(), QStringLiteral("Restored previous wallpaper."));
        QVERIFY(!s.useVideo());
        QVERIFY(!s.videoFilePath());
        QVERIFY(!s.loadedImage().isNull());
        QVERIFY(QFileInfo::exists(video));

        // With a still, the sound toggle does nothing.
        s.setStatusMessage(std::nullopt);
        s.toggleVideoAudioMuted();
        QVERIFY(!s.statusMessage());
    }

    void copiesArePrivateWhenWritten()
    {
        // The current still, the history copies and the video copies are the
        // user's alone from the moment they are written, whatever mode the
        // source had (the stills and video here are 0644, the default
        // photograph comes out of read-only resources).
        StageFixture f;
        BackgroundSettings &s = f.launch();
        const QString red = f.writeStill("red.jpg", Qt::red);
        const QString blue = f.writeStill("blue.jpg", Qt::blue);
        const QString video = f.home.write("clip.mp4", "1");
        // Set by hand, so the source is readable by others whatever the umask is; a copy that took
        // over its mode would be caught.
        QFile::setPermissions(video, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const auto wrongModes = [&] {
            QStringList wrong;
            // The pattern finds the current still and the videos in the data folder. The history
            // folder matches it too, but only files are listed, so its content is added
            // separately.
            const QFileInfoList files = QDir(f.support(QString())).entryInfoList({QStringLiteral("wallpaper-*")}, QDir::Files)
                                        + QDir(f.support(QStringLiteral("wallpaper-history"))).entryInfoList(QDir::Files);
            for (const QFileInfo &file : files) {
                // Mode 0600. Qt reports the owner's rights and those of the current user as
                // separate flags, so a file of one's own shows both pairs.
                if (file.permissions() != (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser))
                    wrong.append(file.fileName());
            }
            // Returns the names and not a yes or no, so a failed comparison says which files have
            // the wrong mode.
            return wrong.join(QStringLiteral(", "));
        };
        // Checked after each kind of operation, since install, undo, redo and video each write
        // files of their own.
        QCOMPARE(wrongModes(), QString());
        f.clock.advance(1000);
        StageFixture::run(s.applyImageData(red, QStringLiteral("Using red.jpg")));
        f.clock.advance(1000);
        StageFixture::run(s.applyImageData(blue, QStringLiteral("Using blue.jpg")));
        f.clock.advance(1000);
        StageFixture::run(s.undoWallpaper());
        QCOMPARE(wrongModes(), QString());
        f.clock.advance(1000);
        StageFixture::run(s.redoWallpaper());
        QCOMPARE(wrongModes(), QString());
        f.clock.advance(1000);
        s.seatWallpaperVideo(video, QStringLiteral("Video set."));
        // Makes sure the video was really seated; had the copy failed, there would be no video
        // file whose mode could be wrong.
        QVERIFY(s.useVideo());
        QCOMPARE(wrongModes(), QString());
        f.clock.advance(1000);
        StageFixture::run(s.restoreSystemDefaultStage());
        QCOMPARE(wrongModes(), QString());
        // An empty folder would also yield no wrong modes, so the still itself has to be there.
        QVERIFY(QFileInfo::exists(s.currentImageFile()));
    }

    void slidersBringTheStageBack()
    {
        StageFixture f;
        BackgroundSettings &s = f.launch();
        s.setIsEnabled(false);
        // A veil of 1 covers the picture completely, so there is no point in turning the stage on;
        // 0.5 lets it through and does.
        s.applyOverlayOpacity(1.0);
        QVERIFY(!s.isEnabled());
        s.applyOverlayOpacity(0.5);
        QVERIFY(s.isEnabled());
        // Turning the stage on starts a decode, which has to finish before the picture can be
        // checked.
        QVERIFY(StageFixture::settle(s));
        QVERIFY(!s.loadedImage().isNull());

        s.setIsEnabled(false);
        // For the glass, even the full value turns the stage on, unlike the veil.
        s.applyBubbleOpacity(1.0);
        QVERIFY(s.isEnabled());
        QVERIFY(StageFixture::settle(s));

        // Clearing the background is a firmer choice than switching off: the sliders no longer
        // bring the stage back, but their values are still saved.
        s.clearBackground();
        s.applyOverlayOpacity(0.5);
        s.applyBubbleOpacity(0.5);
        QVERIFY(!s.isEnabled());
        QCOMPARE(f.config().value("overlayOpacity"), QJsonValue(0.5));
        QCOMPARE(f.config().value("bubbleOpacity"), QJsonValue(0.5));
    }

    // ---- Work off the main thread ----

    void largeStillDecodesOffTheMainThread()
    {
        StageFixture f;
        BackgroundSettings &s = f.launch();
        // 24 million pixels, about 96 MB once decoded, so the work lasts long enough for a timer
        // of 5 ms to fire meanwhile.
        QImage big(6000, 4000, QImage::Format_RGB32);
        big.fill(QColor(30, 60, 200));
        const QString path = f.home.file("big.jpg");
        QVERIFY(big.save(path, "JPEG", 80));
        const QByteArray before = TempHome::read(s.currentImageFile());

        // The main thread keeps turning while the still decodes.
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start();
        f.clock.advance(1000);
        auto task = s.applyImageData(path, QStringLiteral("Using big.jpg"));
        // The call has returned with the decode still running, and the file on disk is unchanged
        // until the picture is known to be good.
        QVERIFY(!task.isReady());
        QVERIFY(s.isDecodingImage());
        QCOMPARE(TempHome::read(s.currentImageFile()), before);
        StageFixture::run(std::move(task));
        // The timer fires only while the event loop of this thread turns; a decode on the main
        // thread would leave the count at 0.
        QVERIFY(ticks > 0);
        // The still keeps its full size and isn't scaled down.
        QCOMPARE(s.loadedImage().size(), QSize(6000, 4000));
        QCOMPARE(s.statusMessage(), QStringLiteral("Using big.jpg"));

        // A newer operation while a still decodes wins: the stage stays hidden.
        f.clock.advance(1000);
        auto overtaken = s.applyImageData(path, QStringLiteral("Using big.jpg again"));
        s.clearBackground();
        // Taken after clearing and before the old task ends, so a late write by the overtaken
        // decode would show as a difference.
        const QByteArray cleared = TempHome::read(s.currentImageFile());
        // Run to its end on purpose: the finished decode must find that it has been overtaken and
        // drop its picture, without turning the stage on or replacing the message.
        StageFixture::run(std::move(overtaken));
        QVERIFY(!s.isEnabled());
        QVERIFY(s.loadedImage().isNull());
        QCOMPARE(TempHome::read(s.currentImageFile()), cleared);
        QVERIFY(s.statusMessage()->startsWith("Background hidden."));
    }
};

QTEST_GUILESS_MAIN(BackgroundSettingsTest)
#include "tst_background_settings.moc"
