// The gallery side of the Imagine store: loading the library at start,
// deleting to the trash with one step of undo, copies to Downloads and the
// clipboard, and imports of dropped files and image data.
#include "imagine/GalleryThumbCache.h"
#include "imagine/ImagineLibrary.h"
#include "imagine/ImagineStore.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/MirlError.h"
#include "platform/UserDefaults.h"
#include "stage/BackgroundSettings.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

namespace {

// Gives a path one absolute spelling so that paths can be compared as text: "/pics/./a/../b.png"
// becomes "/pics/b.png". Symbolic links are not resolved.
QString standardized(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The desktop trash keeps a description beside each trashed file
// (Trash/info/<name>.trashinfo); it goes once the file is back.
void forgetTrashInfo(const QString &trashPath)
{
    // For Trash/files/a.png this steps up to Trash, then into info, and removes a.png.trashinfo.
    // Where there is no such folder, nothing happens.
    const QFileInfo trashed(trashPath);
    QDir info = trashed.dir();
    if (info.cdUp() && info.cd(QStringLiteral("info")))
        QFile::remove(info.filePath(trashed.fileName() + QStringLiteral(".trashinfo")));
}

// Moves `from` to `to`, replacing a file there; the reason on failure.
std::optional<QString> moveReplacing(const QString &from, const QString &to)
{
    // An empty result means success, so callers treat a value as the failure. The file at the
    // target is removed first because QFile::rename() refuses to overwrite.
    QFile existing(to);
    if (existing.exists() && !existing.remove())
        return existing.errorString();
    QFile source(from);
    if (!source.rename(to))
        return source.errorString();
    return std::nullopt;
}

} // namespace

GalleryThumbCache &ImagineStore::thumbs() const
{
    return m_thumbs ? *m_thumbs : GalleryThumbCache::shared();
}

Desktop &ImagineStore::desktop() const
{
    return m_desktop ? *m_desktop : Desktop::shared();
}

std::optional<QString> ImagineStore::posterPath(const ImagineResult &item) const
{
    return m_library->posterPath(item);
}

// ---- Start ----

void ImagineStore::loadLibrary()
{
    // An unreadable index ends in one of two ways: kept aside under another path, or left in
    // place. The kept-aside case is tested first, and its message shows the file name without the
    // folder.
    const ImagineLibrary::Loaded loaded = m_library->loadIndex();
    setItems(loaded.items);
    if (!loaded.keptAsidePath.isEmpty())
        setErrorMessage(QStringLiteral("The gallery list could not be read. It was kept as %1 and the gallery starts empty.")
                            .arg(QFileInfo(loaded.keptAsidePath).fileName()));
    else if (loaded.unreadable)
        setErrorMessage(QStringLiteral("The gallery list could not be read and is left as it is; "
                                       "new items are not added to it."));
}

void ImagineStore::recoverPromptIfNeeded()
{
    // The flag makes this a one-time restore. The early returns below, for a file that does not
    // open, bad UTF-8 or blank text, leave it unset, so the next start tries again.
    if (defaults().boolean(recoveredPromptKey()).value_or(false))
        return;
    QFile file(m_library->promptRecoveryPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder, so hasError() can be asked only after
    // this line.
    const QString text = QString(decoder.decode(file.readAll())).trimmed();
    if (decoder.hasError() || text.isEmpty())
        return;
    // A prompt that is already there wins. The flag is set in both cases, so the recovered text is
    // not brought up again later.
    if (m_prompt.trimmed().isEmpty()) {
        setPrompt(text);
        setStatusText(QStringLiteral("Recovered cyber-girl prompt \u00b7 hit Generate to bring her back"));
    }
    defaults().set(recoveredPromptKey(), true);
}

// ---- Delete and undo ----

ImagineStore::DeleteConfirmKind ImagineStore::deleteConfirmKind(const QUuid &id) const
{
    const auto item = itemWithID(id);
    // An unknown id needs no question, since deleteItem() does nothing for it.
    if (!item)
        return DeleteConfirmKind::none;
    // Age is tested before the confirmation flag, so an item from an earlier run asks each time,
    // even after a confirmed delete. An item made exactly at the start time counts as belonging to
    // this session.
    if (item->createdAt < m_sessionStartedAt)
        return DeleteConfirmKind::previousSession;
    return m_hasConfirmedDeleteThisSession ? DeleteConfirmKind::none : DeleteConfirmKind::firstInSession;
}

void ImagineStore::deleteItem(const QUuid &id)
{
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(), [&](const ImagineResult &item) { return item.id == id; });
    if (found == m_items.cend())
        return;
    // Taken as a copy, so the undo record and the steps below do not depend on the list entry,
    // which dropItem() erases.
    const ImagineResult item = *found;
    const QString path = item.fileURL.toLocalFile();
    const std::optional<QString> poster = posterPath(item);
    thumbs().invalidate(path);
    if (poster)
        thumbs().invalidate(*poster);

    // A file that vanished while the app ran leaves nothing to move: the
    // entry goes from the gallery, with nothing to undo.
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone; the isSymLink() test
    // keeps such a link on the normal way to the trash.
    if (!info.exists() && !info.isSymLink()) {
        if (poster)
            QFile(*poster).moveToTrash();
        // Undo covers one delete, the latest. The record of an earlier one is given up here too,
        // so that undoDelete() cannot bring back a different item than the one just removed.
        m_lastTrashed.reset();
        assign(m_canUndoDelete, false);
        dropItem(id);
        setStatusText(QStringLiteral("Removed from the gallery: its file was already gone"));
        return;
    }

    // A successful move renames the QFile to the file's place in the trash.
    QFile file(path);
    if (!file.moveToTrash()) {
        // The item stays listed: its file is still where the gallery says.
        m_lastTrashed.reset();
        assign(m_canUndoDelete, false);
        setErrorMessage(QStringLiteral("Could not move to Trash: ") + file.errorString());
        return;
    }
    const QString trashPath = file.fileName();
    std::optional<QString> posterTrashPath;
    if (poster) {
        // A poster that stays behind does not make the delete fail.
        QFile posterFile(*poster);
        // When the poster is not moved, posterTrashPath stays empty, which tells undoDelete() that
        // there is no poster to fetch.
        if (posterFile.moveToTrash())
            posterTrashPath = posterFile.fileName();
    }

    m_lastTrashed = TrashedItem{item, trashPath, posterTrashPath};
    assign(m_canUndoDelete, true);
    // Reached only once the file lies in the trash, so a failed move changes neither the list nor
    // the saved index.
    dropItem(id);
    setStatusText(QStringLiteral("Moved to the trash \u00b7 Undo available"));
}

void ImagineStore::dropItem(const QUuid &id)
{
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(), [&](const ImagineResult &item) { return item.id == id; }),
                  m_items.end());
    Q_EMIT changed();
    // A deleted selection passes to the first remaining item: with A, B, C listed and B selected,
    // deleting B selects A. The id is assigned directly, not through select(), so A does not
    // become the reference.
    if (m_selectedID == id)
        assign(m_selectedID, m_items.isEmpty() ? std::optional<QUuid>() : std::optional<QUuid>(m_items.first().id));
    if (m_referenceItemID == id)
        assign(m_referenceItemID, std::optional<QUuid>());
    saveIndex();
}

void ImagineStore::undoDelete()
{
    if (!m_lastTrashed) {
        setStatusText(QStringLiteral("Nothing to undo"));
        return;
    }
    const TrashedItem trashed = *m_lastTrashed;
    // The folder follows from the item's kind and the library's present folders; only the file
    // name comes from the old URL. The file may therefore return to another place than it left,
    // which is why fileURL is rewritten below.
    const QString folder = trashed.item.isVideo() ? m_library->videoDir() : m_library->galleryDir();
    if (!QFileInfo(folder).isDir()) {
        setErrorMessage(QStringLiteral("Undo failed: the folder %1 could not be created.").arg(folder));
        return;
    }
    const QString destination = QDir(folder).filePath(QFileInfo(trashed.item.fileURL.toLocalFile()).fileName());
    if (const auto failure = moveReplacing(trashed.trashPath, destination)) {
        setErrorMessage(QStringLiteral("Undo failed: ") + *failure);
        return;
    }
    forgetTrashInfo(trashed.trashPath);
    // A poster comes back only if it was trashed, the item names it and the trash still holds it.
    // An empty result from moveReplacing() is success, hence the negated test before its trash
    // description is removed.
    if (trashed.posterTrashPath && trashed.item.posterFileName && !trashed.item.posterFileName->isEmpty()
        && QFileInfo::exists(*trashed.posterTrashPath)) {
        // A poster that cannot come back does not make the undo fail.
        if (!moveReplacing(*trashed.posterTrashPath, QDir(folder).filePath(*trashed.item.posterFileName)))
            forgetTrashInfo(*trashed.posterTrashPath);
    }

    ImagineResult restored = trashed.item;
    restored.fileURL = QUrl::fromLocalFile(destination);
    m_items.prepend(restored);
    Q_EMIT changed();
    assign(m_selectedID, std::optional<QUuid>(restored.id));
    // Given up only now that the file is back. The failure returns above keep the record, so undo
    // can be tried again.
    m_lastTrashed.reset();
    assign(m_canUndoDelete, false);
    saveIndex();
    setStatusText(QStringLiteral("Restored from the trash"));
}

// ---- Copies ----

QString ImagineStore::downloadsFileName(const ImagineResult &item)
{
    // A video is named mp4 whatever its file is called; a still keeps its own extension, or gets
    // png if it has none. A still "x.jpg" whose id text starts with 1a2b3c4d becomes
    // "Imagine-1a2b3c4d.jpg".
    QString extension = QStringLiteral("mp4");
    if (!item.isVideo()) {
        extension = QFileInfo(item.fileURL.toLocalFile()).suffix();
        if (extension.isEmpty())
            extension = QStringLiteral("png");
    }
    return QStringLiteral("Imagine-") + imagineIdText(item.id).left(8) + QLatin1Char('.') + extension;
}

void ImagineStore::saveToDownloads(const ImagineResult &item)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::home().filePath(QStringLiteral("Downloads"));
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(downloadsFileName(item));
    // The name depends on the item's id, so saving an item twice meets the first copy. That one is
    // removed because QFile::copy() does not overwrite.
    QFile existing(target);
    if (existing.exists() && !existing.remove()) {
        setErrorMessage(existing.errorString());
        return;
    }
    QFile source(item.fileURL.toLocalFile());
    if (!source.copy(target)) {
        setErrorMessage(source.errorString());
        return;
    }
    setStatusText(QStringLiteral("Saved to Downloads"));
    desktop().reveal(target);
}

void ImagineStore::copyImage(const ImagineResult &item)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (item.isVideo()) {
        // Not deleted here: the clipboard takes ownership in setMimeData().
        auto *data = new QMimeData;
        data->setUrls({item.fileURL});
        clipboard->setMimeData(data);
        setStatusText(QStringLiteral("Copied video file"));
        return;
    }
    const QImage image(item.fileURL.toLocalFile());
    // Tested before the clipboard is touched, so a picture that fails to load leaves the earlier
    // clipboard contents in place.
    if (image.isNull()) {
        setErrorMessage(QStringLiteral("Could not load image to copy."));
        return;
    }
    clipboard->setImage(image);
    setStatusText(QStringLiteral("Copied image"));
}

// ---- Stage wallpaper ----

namespace {
const QString kGalleryReminder = QStringLiteral("Original stays in Gallery · photo chip or titlebar stack");
}

void ImagineStore::setAsStageWallpaper(const ImagineResult &item)
{
    // Held as a value because the deferred lambda runs after this call has returned, when the item
    // reference may no longer be valid.
    const QString path = item.fileURL.toLocalFile();
    // The wallpaper settings report their own failures in their own status;
    // the texts here follow the hand-off whatever its outcome.
    const auto clearCanvasOnly = [this] {
        // Resets the same fields as clearCanvas() but sets no status, leaving that to the
        // wallpaper texts.
        assign(m_selectedID, std::optional<QUuid>());
        assign(m_referenceItemID, std::optional<QUuid>());
        assign(m_videoModeArmed, false);
    };
    if (!item.isVideo()) {
        // The image is decoded off the main thread; the task finishes on its own.
        (void)BackgroundSettings::shared().applyImageData(path, QStringLiteral("Imagine → stage wallpaper"));
        clearCanvasOnly();
        setStatusText(QStringLiteral("Wallpaper set · original stays in Gallery (photo chip / titlebar stack)"));
        // The reminder's timer takes down the banner alone, so the wallpaper status set just
        // before stays.
        noteGalleryReminder(kGalleryReminder);
        return;
    }
    clearCanvasOnly();
    setStatusText(QStringLiteral("Seating video wallpaper…"));
    logEvent(QStringLiteral("wallpaper video deferred ") + QFileInfo(path).fileName());
    // Copying a video takes a moment: let the canvas clear on screen first.
    QTimer::singleShot(0, this, [this, path] {
        // The timer has the store as its context object, so this does not run if the store is
        // destroyed first.
        BackgroundSettings::shared().seatWallpaperVideo(path, QStringLiteral("Imagine → stage video"));
        setStatusText(QStringLiteral("Video wallpaper set · original stays in Gallery (photo chip / titlebar stack)"));
        noteGalleryReminder(kGalleryReminder);
        logEvent(QStringLiteral("wallpaper video seated"));
    });
}

// ---- Imports ----

bool ImagineStore::isInsideImagineLibrary(const QString &path) const
{
    const QString file = standardized(path);
    for (const QString &folder : {standardized(m_library->galleryDir()), standardized(m_library->videoDir())}) {
        // The added slash keeps sibling folders out: with "/pics/gallery" as the folder,
        // "/pics/gallery/a.png" matches and "/pics/gallery2/a.png" does not.
        if (file == folder || file.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

std::optional<ImagineResult> ImagineStore::itemMatching(const QString &path) const
{
    const QString file = standardized(path);
    for (const ImagineResult &item : m_items) {
        if (standardized(item.fileURL.toLocalFile()) == file)
            return item;
    }
    // The second pass compares bare file names, which is meaningful only inside the library
    // folders. An outside "a.png" may be a different picture from a gallery item of that name, so
    // it must match by full path or not at all.
    if (!isInsideImagineLibrary(path))
        return std::nullopt;
    const QString name = QFileInfo(file).fileName();
    for (const ImagineResult &item : m_items) {
        if (QFileInfo(item.fileURL.toLocalFile()).fileName() == name)
            return item;
    }
    return std::nullopt;
}

bool ImagineStore::importImage(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) {
        setErrorMessage(QStringLiteral("Drop an image file, not a folder."));
        return false;
    }
    // Asked before the storage test below, so a library file that is listed gets selected, and
    // only an unlisted one is turned away there.
    if (const auto item = itemMatching(path)) {
        select(item->id);
        setStatusText(item->isVideo() ? QStringLiteral("Already in Gallery (video)") : QStringLiteral("Already in Gallery"));
        setErrorMessage(std::nullopt);
        logEvent(QStringLiteral("import skipped duplicate ") + info.fileName());
        return true;
    }
    if (isInsideImagineLibrary(path)) {
        // A library file is never copied into the library a second time.
        setStatusText(QStringLiteral("That file is already inside Imagine storage"));
        return false;
    }
    QFile file(path);
    // A file that cannot be opened and one without content both give empty bytes and so share one
    // message.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (bytes.isEmpty()) {
        setErrorMessage(QStringLiteral("Could not read dropped file."));
        return false;
    }
    // The name without its last extension: "Shot 10.11.12.png" → "Shot 10.11.12".
    const QString name = info.fileName();
    const QString suffix = info.suffix();
    // The extra 1 is the dot: "png" takes four characters off. A file named just ".png" leaves an
    // empty name, which importedPrompt() turns into "Imported still".
    return importImageData(bytes, suffix.isEmpty() ? name : name.chopped(suffix.size() + 1));
}

QString ImagineStore::importedPrompt(const std::optional<QString> &suggestedName)
{
    QString name = suggestedName.value_or(QString()).trimmed();
    if (name.isEmpty())
        return QStringLiteral("Imported still");
    // Both texts are removed wherever they occur, not only at the start: "Imagine-1a2b3c4d" gives
    // "Imported · 1a2b3c4d".
    name.remove(QStringLiteral("Imagine-"));
    name.remove(QStringLiteral("Screenshot "));
    return QStringLiteral("Imported \u00b7 ") + name;
}

ImagineAspect ImagineStore::importedAspect(QSize size)
{
    // Caught first because a height of zero would be a division by zero below.
    if (size.width() <= 0 || size.height() <= 0)
        return ImagineAspect::square;
    const double ratio = double(size.width()) / double(size.height());
    // The limits mirror each other, as 1 / 1.25 is 0.8, so a picture turned by 90 degrees swaps
    // landscape and portrait. 1920×1080 gives about 1.78, landscape; 1000×800 gives exactly 1.25
    // and still counts as square.
    if (ratio > 1.25)
        return ImagineAspect::landscape;
    if (ratio < 0.8)
        return ImagineAspect::portrait;
    return ImagineAspect::square;
}

bool ImagineStore::importImageData(const QByteArray &data, const std::optional<QString> &suggestedName)
{
    // Refused without a message; importImage() reports empty files itself before it gets here.
    if (data.isEmpty())
        return false;
    // The content decides, not the name: bytes that QImage cannot decode are refused whatever
    // extension the file had.
    const QImage image = QImage::fromData(data);
    if (image.isNull()) {
        setErrorMessage(QStringLiteral("That drop is not a usable image."));
        return false;
    }
    // The gallery keeps PNG; bytes that cannot be re-encoded are kept as dropped.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
        png = data;

    ImagineResult item;
    item.id = QUuid::createUuid();
    const QString path = QDir(m_library->galleryDir()).filePath(imagineIdText(item.id) + QStringLiteral(".png"));
    // The file is written before the item joins the list, so a failed write leaves the gallery as
    // it was.
    try {
        m_library->writeFile(path, png);
    } catch (const MirlError &error) {
        setErrorMessage(QStringLiteral("Could not save to gallery: ") + error.description());
        return false;
    }
    item.prompt = importedPrompt(suggestedName);
    item.aspect = importedAspect(image.size());
    // Read from the same clock as m_sessionStartedAt, which deleteConfirmKind() compares it with.
    item.createdAt = m_clock.now();
    item.fileURL = QUrl::fromLocalFile(path);
    item.model = QStringLiteral("imported");
    item.authSource = QStringLiteral("import");
    item.kind = ImagineMediaKind::still;

    // The item must be listed before select() runs, because select() looks it up to see that it is
    // a still. Otherwise the reference would be cleared instead of set.
    m_items.prepend(item);
    Q_EMIT changed();
    select(item.id);
    saveIndex();
    noteGallerySave(QStringLiteral("Import"));
    setErrorMessage(std::nullopt);
    // Comes after noteGallerySave(), which marks the gallery as unseen; opening the rail takes
    // that mark off again.
    if (!m_galleryExpanded)
        setGalleryExpanded(true);
    return true;
}
