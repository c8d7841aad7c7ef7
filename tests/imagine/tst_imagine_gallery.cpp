/*
 * Tests a gallery store on real files. A test makes items with still() or clip(), hands them to
 * the store with setItems(), performs a user action and compares the store's list, selection and
 * texts with the files on disk and the saved index. Both helpers ask the store's library for its
 * folders, so they work only once init() has built the fixture and its store. The clipboard and
 * BackgroundSettings::shared() live outside the fixture, so state there is not undone by
 * cleanup().
 */
#include "ImagineFixture.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "stage/BackgroundSettings.h"

// What the user does to single gallery items: delete to the trash and undo,
// the delete question, imports, copies to Downloads and to the clipboard.
class TestImagineGallery : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each test function, and again for each row
    // of a data-driven one.
    void init();
    void cleanup();

    void deleteAndUndoStill();
    void deleteAndUndoVideoWithPoster();
    void onlyTheLastDeleteIsUndone();
    void vanishedFileIsDropped();
    void deleteConfirmKind();
    void importAspect_data();
    void importAspect();
    void importPrompt_data();
    void importPrompt();
    void importFile();
    void importRefusals();
    void downloadsCopyName();
    void clipboardContent();
    void stageWallpaperFromStillAndVideo();

private:
    // Looks the store up on each call, so it is valid only between makeStore() and the fixture's
    // reset.
    ImagineStore &store() { return *m_fixture->store; }
    QString gallery() { return store().library().galleryDir(); }
    QString videos() { return store().library().videoDir(); }
    // The desktop trash keeps two folders: files/ holds the content, info/ holds a .trashinfo
    // record for each entry.
    QString trashFiles() const { return m_fixture->home.file(".local/share/Trash/files"); }
    // A still in the gallery folder, a PNG of `size`.
    ImagineResult still(QSize size = QSize(40, 30));
    // A clip in the video folder with its poster beside it.
    ImagineResult clip();
    // The ids as the index file on disk lists them, in file order, to catch a store that changed
    // its list without saving it.
    QStringList indexIds() const;
    std::unique_ptr<ImagineFixture> m_fixture;
};

namespace {

// Encodes a one-colour picture in memory, so that items hold data an image reader accepts. The
// buffer has to be open for writing before save() can use it.
QByteArray png(QSize size, QColor colour = Qt::blue)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

void TestImagineGallery::init()
{
    // The fixture comes first and the store second, since makeStore() is a call on the fixture.
    m_fixture = std::make_unique<ImagineFixture>();
    m_fixture->makeStore();
}

void TestImagineGallery::cleanup()
{
    // Reset here rather than left to init(): assigning over the old pointer would build the next
    // fixture while the previous one still exists.
    m_fixture.reset();
}

// Makes an item through libraryItem(), then moves its file to the name an import would give it,
// <id>.png in the gallery folder. The id is known only after libraryItem() returns, hence the
// rename.
ImagineResult TestImagineGallery::still(QSize size)
{
    ImagineResult item = libraryItem(m_fixture->home, ImagineMediaKind::still, png(size));
    const QString path = QDir(gallery()).filePath(imagineIdText(item.id) + ".png");
    QFile::rename(item.fileURL.toLocalFile(), path);
    // The item has to follow its file: the tests and the store find the file through fileURL.
    item.fileURL = QUrl::fromLocalFile(path);
    return item;
}

ImagineResult TestImagineGallery::clip()
{
    // The content is plain text, not playable video. That is enough here, because the tests only
    // move, copy and compare the bytes.
    ImagineResult item = libraryItem(m_fixture->home, ImagineMediaKind::video, "clip bytes");
    const QString path = QDir(videos()).filePath(imagineIdText(item.id) + ".mp4");
    QFile::rename(item.fileURL.toLocalFile(), path);
    item.fileURL = QUrl::fromLocalFile(path);
    // A bare file name, not a path; the store's posterPath() turns it into one.
    item.posterFileName = imagineIdText(item.id) + "-poster.png";
    // The local QFile is flushed and closed when the function returns, so the poster is complete
    // on disk before a caller uses the item.
    QFile poster(QDir(videos()).filePath(*item.posterFileName));
    poster.open(QIODevice::WriteOnly);
    poster.write(png(QSize(16, 9)));
    return item;
}

QStringList TestImagineGallery::indexIds() const
{
    // Content that is no JSON array gives an empty list, because array() is empty for such a
    // document.
    QStringList ids;
    const QString path = m_fixture->store->library().indexPath();
    for (const QJsonValue &entry : QJsonDocument::fromJson(TempHome::read(path)).array())
        ids.append(entry["id"].toString());
    return ids;
}

void TestImagineGallery::deleteAndUndoStill()
{
    // Three items with the middle one deleted, so that the later checks can tell the old position
    // from the front of the list.
    const ImagineResult first = still(), second = still(), third = still();
    store().setItems({first, second, third});
    store().select(second.id);
    const QString name = QFileInfo(second.fileURL.toLocalFile()).fileName();

    store().deleteItem(QUuid::createUuid()); // not in the gallery: nothing happens
    QCOMPARE(store().items().size(), 3);
    // Both texts are optionals; empty means that nothing was shown to the user.
    QVERIFY(!store().statusText() && !store().errorMessage());

    store().deleteItem(second.id);
    QCOMPARE(store().items(), (QList<ImagineResult>{first, third}));
    QVERIFY(!QFileInfo::exists(second.fileURL.toLocalFile()));
    // The file keeps its name in the trash, as nothing of that name is there yet.
    QVERIFY(QFileInfo::exists(trashFiles() + "/" + name));
    QVERIFY(QFileInfo::exists(m_fixture->home.file(".local/share/Trash/info/" + name + ".trashinfo")));
    QCOMPARE(store().statusText(), "Moved to the trash \u00b7 Undo available");
    QVERIFY(store().canUndoDelete());
    QCOMPARE(store().selectedID(), first.id); // the first item now in the gallery
    // Selecting the still had made it the reference as well. The delete moves the selection to a
    // neighbour but leaves the reference empty.
    QVERIFY(!store().referenceItemID());
    QCOMPARE(indexIds(), (QStringList{imagineIdText(first.id), imagineIdText(third.id)}));

    store().undoDelete();
    // Undo puts the item at the front, not back in its old place: first, second, third became
    // first, third and is now second, first, third.
    QCOMPARE(store().items(), (QList<ImagineResult>{second, first, third}));
    QCOMPARE(store().selectedID(), second.id);
    QVERIFY(QFileInfo::exists(second.fileURL.toLocalFile()));
    QVERIFY(!QFileInfo::exists(trashFiles() + "/" + name));
    // The record has to go together with the file, or the desktop would list a trash entry that
    // has no content.
    QVERIFY(!QFileInfo::exists(m_fixture->home.file(".local/share/Trash/info/" + name + ".trashinfo")));
    QCOMPARE(store().statusText(), "Restored from the trash");
    // One undo uses up the stored delete, so the next call has only a message to show.
    QVERIFY(!store().canUndoDelete());
    QCOMPARE(indexIds().first(), imagineIdText(second.id));

    store().undoDelete();
    QCOMPARE(store().statusText(), "Nothing to undo");
}

void TestImagineGallery::deleteAndUndoVideoWithPoster()
{
    const ImagineResult video = clip(), other = still();
    store().setItems({video, other});
    // Read before the delete, while the clip is still an item of the gallery.
    const QString posterPath = *store().posterPath(video);

    store().deleteItem(video.id);
    QVERIFY(!QFileInfo::exists(video.fileURL.toLocalFile()));
    QVERIFY(!QFileInfo::exists(posterPath));
    // Two entries, the clip and its poster: one delete moves both files, and one undo has to bring
    // both back.
    QCOMPARE(QDir(trashFiles()).entryList(QDir::Files).size(), 2);
    QVERIFY(!store().selectedID()); // nothing was selected, nothing is now

    store().undoDelete();
    QCOMPARE(store().items().first(), video);
    QCOMPARE(TempHome::read(video.fileURL.toLocalFile()), QByteArray("clip bytes"));
    QVERIFY(QFileInfo::exists(posterPath));
    // An empty folder shows that the poster was moved back, not copied.
    QVERIFY(QDir(trashFiles()).entryList(QDir::Files).isEmpty());
}

void TestImagineGallery::onlyTheLastDeleteIsUndone()
{
    // Deletes a, then the selected c, and undoes once. The second delete replaces the first as the
    // one that can be undone.
    const ImagineResult a = still(), b = still(), c = still();
    store().setItems({a, b, c});
    store().select(c.id); // c becomes the reference too
    store().deleteItem(a.id);
    // Deleting an item that is not selected leaves the selection alone.
    QCOMPARE(store().selectedID(), c.id);
    store().deleteItem(c.id);
    QVERIFY(!store().referenceItemID());
    // Only b is left at this point, so the selection falls to it.
    QCOMPARE(store().selectedID(), b.id);

    store().undoDelete();
    // c comes back in front of b. The list had been a, b, c before the two deletes.
    QCOMPARE(store().items(), (QList<ImagineResult>{c, b}));
    QVERIFY(!store().canUndoDelete());
    // The file of a stays in the trash: its delete can no longer be undone from the store.
    QVERIFY(QFileInfo::exists(trashFiles() + "/" + QFileInfo(a.fileURL.toLocalFile()).fileName()));
}

void TestImagineGallery::vanishedFileIsDropped()
{
    const ImagineResult a = still(), b = still(), c = still();
    store().setItems({a, b, c});
    store().select(a.id);
    // This delete sets up an undo, so that the check after the next one shows it being cleared
    // rather than never having existed.
    store().deleteItem(c.id);
    QVERIFY(store().canUndoDelete());
    // The file went away behind the store's back: its entry goes, with no undo.
    QFile::remove(a.fileURL.toLocalFile());

    store().deleteItem(a.id);
    // A missing file is no error for the user, who wanted it gone; only the status text tells of
    // it.
    QVERIFY(!store().errorMessage());
    QCOMPARE(store().items(), (QList<ImagineResult>{b}));
    QCOMPARE(store().selectedID(), b.id);
    // The undo for c is lost too, although its file did reach the trash.
    QVERIFY(!store().canUndoDelete());
    QCOMPARE(store().statusText(), "Removed from the gallery: its file was already gone");
    QCOMPARE(indexIds(), QStringList{imagineIdText(b.id)});
}

void TestImagineGallery::deleteConfirmKind()
{
    ImagineResult old = still(), fresh = still();
    // One minute before the session began, which makes the item one from an earlier session.
    old.createdAt = store().sessionStartedAt().addSecs(-60);
    // Exactly the start time: the boundary itself counts as this session.
    fresh.createdAt = store().sessionStartedAt();
    store().setItems({fresh, old});
    using Kind = ImagineStore::DeleteConfirmKind;
    QCOMPARE(store().deleteConfirmKind(fresh.id), Kind::firstInSession);
    QCOMPARE(store().deleteConfirmKind(old.id), Kind::previousSession);
    // An id that is not in the gallery needs no question.
    QCOMPARE(store().deleteConfirmKind(QUuid::createUuid()), Kind::none);
    // The flag silences the question for items of this session only; older items ask even after it
    // is set.
    store().setHasConfirmedDeleteThisSession(true);
    QCOMPARE(store().deleteConfirmKind(fresh.id), Kind::none);
    QCOMPARE(store().deleteConfirmKind(old.id), Kind::previousSession);
}

void TestImagineGallery::importAspect_data()
{
    // QFETCH finds a column by its name and checks its type, so both have to agree with
    // importAspect().
    QTest::addColumn<QSize>("size");
    QTest::addColumn<ImagineAspect>("aspect");
    // 1000 / 800 is exactly 1.25, and the limit itself still counts as square. One pixel more
    // gives 1.25125 and landscape.
    QTest::newRow("1.25 is square") << QSize(1000, 800) << ImagineAspect::square;
    QTest::newRow("above 1.25") << QSize(1001, 800) << ImagineAspect::landscape;
    // The lower limit is inclusive as well: 800 / 1000 is 0.8 and square, 799 / 1000 is 0.799 and
    // portrait.
    QTest::newRow("0.8 is square") << QSize(800, 1000) << ImagineAspect::square;
    QTest::newRow("below 0.8") << QSize(799, 1000) << ImagineAspect::portrait;
    // By ratio alone 0 / 10 would be portrait; a size without area is square instead.
    QTest::newRow("empty") << QSize(0, 10) << ImagineAspect::square;
}

void TestImagineGallery::importAspect()
{
    QFETCH(QSize, size);
    QFETCH(ImagineAspect, aspect);
    QCOMPARE(ImagineStore::importedAspect(size), aspect);
}

void TestImagineGallery::importPrompt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prompt");
    // The leading word and its space are dropped, and the rest of the name becomes the prompt.
    QTest::newRow("screenshot") << "Screenshot 2025-01-02 at 10.11.12" << "Imported \u00b7 2025-01-02 at 10.11.12";
    // The form that downloadsFileName() gives, so a picture saved to Downloads and imported again
    // shows only its short id.
    QTest::newRow("own export") << "Imagine-1F2E3D4C" << "Imported \u00b7 1F2E3D4C";
    // The prefix goes even when nothing follows it, which leaves the separator with an empty end.
    QTest::newRow("prefix only") << "Imagine-" << "Imported \u00b7 ";
    // A name of nothing but white space gets a fixed text without the separator.
    QTest::newRow("blank") << "  \n" << "Imported still";
    // Prefixes match by case: lower-case "screenshot" is not one, so the whole name is kept.
    QTest::newRow("case kept") << "screenshot one" << "Imported \u00b7 screenshot one";
}

void TestImagineGallery::importPrompt()
{
    QFETCH(QString, name);
    QFETCH(QString, prompt);
    QCOMPARE(ImagineStore::importedPrompt(name), prompt);
}

void TestImagineGallery::importFile()
{
    const ImagineResult existing = still();
    store().setItems({existing});
    // The gallery starts collapsed, so the check after the import shows that importing opened it.
    QVERIFY(!store().galleryExpanded());
    // A JPEG with dots in its name: only the last extension goes.
    QImage picture(QSize(1001, 800), QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    picture.fill(Qt::green);
    const QString dropped = m_fixture->home.file("Desktop/Screenshot 2025-01-02 at 10.11.12.jpg");
    // QImage::save() does not create folders, so Desktop has to exist first.
    QDir().mkpath(QFileInfo(dropped).path());
    QVERIFY(picture.save(dropped, "JPEG"));

    QVERIFY(store().importImage(dropped));
    // A copy, not a reference, because the item is still used after further imports. New items
    // lead the list.
    const ImagineResult item = store().items().first();
    QCOMPARE(store().items().size(), 2);
    QCOMPARE(item.prompt, "Imported \u00b7 2025-01-02 at 10.11.12");
    QCOMPARE(item.aspect, ImagineAspect::landscape);
    QCOMPARE(item.model, "imported");
    QCOMPARE(item.authSource, "import");
    // The file is named after the new id, not after the dropped file.
    QCOMPARE(item.fileURL.toLocalFile(), QDir(gallery()).filePath(imagineIdText(item.id) + ".png"));
    // QImageReader goes by the content, so JPEG bytes merely renamed to .png would fail here: the
    // import has to convert.
    QCOMPARE(QImageReader(item.fileURL.toLocalFile()).format(), QByteArray("png"));
    QCOMPARE(store().selectedID(), item.id);
    QVERIFY(store().galleryExpanded());
    QCOMPARE(indexIds().first(), imagineIdText(item.id));

    // The same file again, by its gallery path, or a library file by an
    // item's name: the item is selected, nothing is copied.
    store().select(existing.id);
    // The other item was selected just before, so the next check proves that this call moved the
    // selection.
    QVERIFY(store().importImage(item.fileURL.toLocalFile()));
    QCOMPARE(store().selectedID(), item.id);
    QCOMPARE(store().statusText(), "Already in Gallery");
    QCOMPARE(store().items().size(), 2);
    // This path belongs to no item, since the copy lies in the video folder. Only its file name
    // matches, and that is enough to find the item.
    const QString sameName = QDir(videos()).filePath(QFileInfo(existing.fileURL.toLocalFile()).fileName());
    QFile::copy(existing.fileURL.toLocalFile(), sameName);
    QVERIFY(store().importImage(sameName));
    QCOMPARE(store().selectedID(), existing.id);
    QVERIFY(QString::fromUtf8(TempHome::read(store().library().eventLogPath())).contains("  import skipped duplicate "));
}

void TestImagineGallery::importRefusals()
{
    QVERIFY(!store().importImage(m_fixture->home.path()));
    QCOMPARE(store().errorMessage(), "Drop an image file, not a folder.");
    // A path with nothing behind it gets the same text as a folder.
    QVERIFY(!store().importImage(m_fixture->home.file("missing.png")));
    QCOMPARE(store().errorMessage(), "Drop an image file, not a folder.");

    // A file inside the gallery folder that belongs to no item. With the list emptied below, it
    // cannot match as a duplicate, so the refusal for storage files is reached.
    const QString stray = QDir(gallery()).filePath("stray.png");
    QFile::copy(still().fileURL.toLocalFile(), stray);
    store().setItems({});
    QVERIFY(!store().importImage(stray));
    // This refusal arrives as a status text, not as an error.
    QCOMPARE(store().statusText(), "That file is already inside Imagine storage");

    // The next two differ in how far the import gets: an empty file gives no bytes to work with,
    // while "just words" is read but cannot be decoded. The .png ending helps neither.
    QVERIFY(!store().importImage(m_fixture->home.write("empty.png", "")));
    QCOMPARE(store().errorMessage(), "Could not read dropped file.");
    QVERIFY(!store().importImage(m_fixture->home.write("notes.png", "just words")));
    QCOMPARE(store().errorMessage(), "That drop is not a usable image.");

    // Cleared first, since the message of the last refusal would otherwise still be there and hide
    // that empty data is refused without a text.
    store().setErrorMessage(std::nullopt);
    QVERIFY(!store().importImageData(QByteArray(), std::nullopt));
    QVERIFY(!store().errorMessage());
    QVERIFY(store().items().isEmpty());
}

void TestImagineGallery::downloadsCopyName()
{
    ImagineResult first = still(), second = still();
    // Ids sharing their first 8 characters write one name; the later copy stays.
    second.id = QUuid::fromString(imagineIdText(first.id).left(8) + imagineIdText(second.id).mid(8));
    // QFile::copy() refuses to overwrite, so the old file has to go first.
    QFile::remove(second.fileURL.toLocalFile());
    // Gives the second item other bytes than the first, so the content of the single download
    // tells which copy stayed.
    QFile::copy(clip().fileURL.toLocalFile(), second.fileURL.toLocalFile());
    // The spy has to exist before the first save, or that save's signal could be missed.
    QSignalSpy revealed(m_fixture->desktop.get(), &Desktop::revealFinished);

    store().saveToDownloads(first);
    store().saveToDownloads(second);
    const QString name = "Imagine-" + imagineIdText(first.id).left(8) + ".png";
    const QString downloads = m_fixture->home.file("Downloads");
    // Two saves, one file: the name is built from the first 8 characters of the id, which both
    // items share.
    QCOMPARE(QDir(downloads).entryList(QDir::Files), QStringList{name});
    QCOMPARE(TempHome::read(downloads + "/" + name), QByteArray("clip bytes"));
    QCOMPARE(store().statusText(), "Saved to Downloads");
    // The reveals finish through the event loop, one for each save, so the test waits for them.
    QTRY_COMPARE(revealed.size(), 2);
    QCOMPARE(revealed.last().at(0).toString(), downloads + "/" + name);

    const ImagineResult video = clip();
    QCOMPARE(ImagineStore::downloadsFileName(video), "Imagine-" + imagineIdText(video.id).left(8) + ".mp4");
    ImagineResult bare = first;
    // No file exists at this path. The name still gets a default ending, and the save itself has
    // to fail with an error.
    bare.fileURL = QUrl::fromLocalFile(gallery() + "/no-extension");
    QVERIFY(ImagineStore::downloadsFileName(bare).endsWith(".png"));
    store().saveToDownloads(bare);
    QVERIFY(store().errorMessage());
}

void TestImagineGallery::clipboardContent()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A size unlike the default of still(), so a picture left over from elsewhere could not pass
    // for this one.
    const ImagineResult picture = still(QSize(33, 21));
    store().copyImage(picture);
    QCOMPARE(clipboard->image().size(), QSize(33, 21));
    QCOMPARE(store().statusText(), "Copied image");

    const ImagineResult video = clip();
    store().copyImage(video);
    // A clip is copied as a link to its file, not as picture data.
    QCOMPARE(clipboard->mimeData()->urls(), QList<QUrl>{video.fileURL});
    QCOMPARE(store().statusText(), "Copied video file");

    ImagineResult broken = picture;
    broken.fileURL = QUrl::fromLocalFile(m_fixture->home.write("broken.png", "no picture"));
    store().copyImage(broken);
    QCOMPARE(store().errorMessage(), "Could not load image to copy.");
    // The clip's link is still there: a picture that fails to load must not wipe what the
    // clipboard held.
    QCOMPARE(clipboard->mimeData()->urls(), QList<QUrl>{video.fileURL});
}

// Sets a still, then a clip, then an unreadable still as wallpaper. The store's own texts are
// checked right after each call, while the wallpaper's are waited for, because its work finishes
// in the event loop.
void TestImagineGallery::stageWallpaperFromStillAndVideo()
{
    BackgroundSettings::resetShared();
    // Taken after the reset, and not used again once the shared settings are reset at the end.
    BackgroundSettings &wallpaper = BackgroundSettings::shared();
    const QString reminder = QStringLiteral("Original stays in Gallery · photo chip or titlebar stack");

    // A still: the wallpaper takes its own copy, the canvas clears at once.
    const ImagineResult picture = still(QSize(64, 48));
    store().setItems({picture});
    store().select(picture.id);
    // Makes sure that there is a selection to clear, or the check after the call would prove
    // nothing.
    QVERIFY(store().selectedID());
    store().setAsStageWallpaper(picture);
    QVERIFY(!store().selectedID());
    QVERIFY(!store().referenceItemID());
    QVERIFY(!store().videoModeArmed());
    QCOMPARE(store().statusText(), QStringLiteral("Wallpaper set · original stays in Gallery (photo chip / titlebar stack)"));
    QTRY_COMPARE(wallpaper.statusMessage(), QStringLiteral("Imagine → stage wallpaper"));
    QVERIFY(wallpaper.isEnabled());
    QVERIFY(!wallpaper.useVideo());
    QVERIFY(wallpaper.currentImagePath());
    // A different path, so deleting the gallery item later does not take the wallpaper's file
    // away.
    QVERIFY(*wallpaper.currentImagePath() != picture.fileURL.toLocalFile());
    QVERIFY(QFileInfo::exists(picture.fileURL.toLocalFile()));
    QCOMPARE(store().gallerySaveBanner(), reminder);

    // A video is seated on the next turn, from a copy; the clip stays put.
    const ImagineResult video = clip();
    store().setAsStageWallpaper(video);
    QCOMPARE(store().statusText(), QStringLiteral("Seating video wallpaper…"));
    // Nothing has run the event loop since the call, so the still is in place and the clip is only
    // announced.
    QVERIFY(!wallpaper.useVideo());
    QTRY_VERIFY(wallpaper.useVideo());
    // Read without waiting: the message and the store's text have to be set by the time useVideo()
    // turns true.
    QCOMPARE(wallpaper.statusMessage(), QStringLiteral("Imagine → stage video"));
    QCOMPARE(store().statusText(), QStringLiteral("Video wallpaper set · original stays in Gallery (photo chip / titlebar stack)"));
    QVERIFY(wallpaper.videoFilePath() && *wallpaper.videoFilePath() != video.fileURL.toLocalFile());
    QCOMPARE(TempHome::read(*wallpaper.videoFilePath()), QByteArray("clip bytes"));
    QVERIFY(QFileInfo::exists(video.fileURL.toLocalFile()));
    const QString log = QString::fromUtf8(TempHome::read(gallery() + "/events.log"));
    // Prints the whole log when the entry is missing.
    QVERIFY2(log.contains("wallpaper video deferred " + QFileInfo(video.fileURL.toLocalFile()).fileName()), qPrintable(log));
    QVERIFY(log.contains("wallpaper video seated"));

    // A still that cannot be read: the wallpaper says so and keeps the video.
    ImagineResult broken = picture;
    broken.fileURL = QUrl::fromLocalFile(m_fixture->home.write("broken.png", "no picture"));
    store().setAsStageWallpaper(broken);
    QTRY_COMPARE(wallpaper.statusMessage(), QStringLiteral("Could not read image."));
    // The failed still does not replace or switch off the clip that was seated before.
    QVERIFY(wallpaper.useVideo());
    BackgroundSettings::resetShared();
}

// The clipboard needs a GUI application object, which this macro creates. The moc file is included
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestImagineGallery)
#include "tst_imagine_gallery.moc"
