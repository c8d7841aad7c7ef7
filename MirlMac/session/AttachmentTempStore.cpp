/*
 * Turns a dropped image or file into a StagedAttachment that a message can carry. Images are
 * decoded, shrunk and re-encoded on a worker, and the result is written under m_rootPath; other
 * files stay where they are, with their text held inline when it is short and valid UTF-8.
 * stageFile is the entry for paths and hands image paths on to stageImage, which also takes raw
 * bytes. Limits are checked against the count and total the caller passes in, and refusals leave
 * as exceptions through the task. m_sourceDigests links the cleaned path of an image copy to the
 * hash of its source bytes until a purge removes the entry.
 */
#include "AttachmentTempStore.h"
#include "agent/SecretFiles.h"
#include "agent/WorkspaceManager.h"
#include "session/FilePeek.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"
#include "platform/RegularFile.h"
#include "platform/WorkerPool.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {

constexpr QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// JPEG qualities tried after the first encoding came out too large.
constexpr double jpegLadder[] = {0.7, 0.55, 0.4, 0.28};
// Qualities are fractions from 0 to 1, which encode turns into Qt's 0 to 100 scale. This one opens
// the JPEG, the WebP and the fallback attempts alike.
constexpr double firstQuality = 0.82;
constexpr double webpRetryQuality = 0.35;

// The size an image is scaled to: the longer side at most 2048 pixels, never
// enlarged, each side at least one pixel. Integer arithmetic keeps the floor exact.
QSize scaledSize(const QSize &size)
{
    // Widened to 64 bits because w * side would overflow an int once a side passes about a million
    // pixels.
    const qint64 w = size.width();
    const qint64 h = size.height();
    const qint64 longest = std::max(w, h);
    if (longest <= AttachmentTempStore::imageMaxSide)
        return size;
    const qint64 side = AttachmentTempStore::imageMaxSide;
    // With a limit of 2048, 4000x3000 becomes 2048x1536. A 5000x1 strip would get a height of 2048
    // / 5000 = 0, which the max lifts to 1, since a zero side would make the scaled image null.
    return QSize(int(std::max<qint64>(1, w * side / longest)), int(std::max<qint64>(1, h * side / longest)));
}

// A null image comes back null, and so does a failed conversion, so the caller has to test the
// result.
QImage toBitmap(QImage image)
{
    // Eight bits per component with premultiplied alpha, as the encoders expect.
    if (image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image.convertToFormat(QImage::Format_RGB32);
}

// The last path component with "/" and ":" made harmless, "drop.bin" for
// nothing, and its extension removed.
QString stagedStem(const QString &suggestedName)
{
    QString name = suggestedName;
    // Trailing slashes go first, or the cut after the last slash would leave nothing:
    // "shots/day:1.png/" ends as "day-1".
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    if (name.isEmpty())
        name = QStringLiteral("drop.bin");
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is not taken for an extension, so ".png" stays whole, while "a.tar.gz"
    // loses just ".gz".
    if (dot > 0)
        name.truncate(dot);
    return name;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes count as an error; a stateful
    // decoder would wait for the rest.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type has to be QString and not auto: decode returns a lazy object, and the conversion
    // that sets the error flag runs on this assignment.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// What the worker hands back after compressing and writing one image.
struct StagedImageWork
{
    // Empty when the bytes could not be decoded or encoded; written and digest then keep their
    // defaults. An image with written still false means that the write failed.
    std::optional<AttachmentTempStore::CompressedImage> image;
    bool written = false;
    QByteArray digest;
};

} // namespace

QString AttachmentTempStore::IngestError::description() const
{
    // The limits are spelled out in these texts, so a change to the constants has to be made here
    // too. The size is used by fileTooLarge alone.
    switch (m_kind) {
    case Kind::fileTooLarge:
        return QStringLiteral("File too large (%1 bytes). Max 12 MB per drop.").arg(m_size);
    case Kind::tooMany:
        return QStringLiteral("Max 10 attachments. Remove some first.");
    case Kind::totalTooLarge:
        return QStringLiteral("Attachments would exceed 24 MB staged total.");
    case Kind::decodeFailed:
        return QStringLiteral("Could not read that image.");
    case Kind::writeFailed:
        return QStringLiteral("Could not stage attachment in temp storage.");
    }
    return QString();
}

AttachmentTempStore &AttachmentTempStore::shared()
{
    // Built on the first call, so that call also does the constructor's work on the disk.
    static AttachmentTempStore store(defaultRootPath());
    return store;
}

QString AttachmentTempStore::defaultRootPath()
{
    return QDir(AppPaths::runtimeDir()).filePath(QStringLiteral("PellumbraMac-attachments"));
}

AttachmentTempStore::AttachmentTempStore(QString rootPath) : m_rootPath(std::move(rootPath))
{
    // The folder has to exist before purgeAll goes through it.
    ensureFolder();
    purgeAll();
}

void AttachmentTempStore::ensureFolder() const
{
    // mkdir makes a single level, so the parent must be there first. Both paths are cleaned before
    // they are compared, so a trailing slash does not send the runtime folder down the plain
    // mkpath branch.
    const QString parent = QFileInfo(m_rootPath).absolutePath();
    if (QDir::cleanPath(parent) == QDir::cleanPath(AppPaths::runtimeDir()))
        AppPaths::makeRuntimeFolder(); // the app's own folder there is private too
    else
        QDir().mkpath(parent);
    // Made private from the start; an existing folder is brought back to 0700.
    if (!QDir().mkdir(m_rootPath, privateFolder))
        QFile::setPermissions(m_rootPath, privateFolder);
}

// Paths in keep must be cleaned and start with the root as the store was given it, because they
// are compared as text. That is the form stageImage gives its paths.
void AttachmentTempStore::purgeAllExcept(const QSet<QString> &keep)
{
    QDir root(m_rootPath);
    const QFileInfoList entries = root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString path = QDir::cleanPath(entry.filePath());
        if (keep.contains(path))
            continue;
        m_sourceDigests.remove(path);
        // isDir follows links, so without the isSymLink test a link to a folder would have the
        // contents of its target deleted. As it is, just the link is removed.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// size is the item's own length and charge is what it adds to the total; the two can differ.
// Values equal to a byte limit pass, but a count already at maxItems is refused, as the new item
// would be one too many.
void AttachmentTempStore::checkLimits(qsizetype currentCount, qint64 size, qint64 currentTotalBytes, qint64 charge)
{
    if (currentCount >= maxItems)
        throw IngestError::tooMany();
    if (size > maxItemBytes)
        throw IngestError::fileTooLarge(size);
    if (currentTotalBytes + charge > maxTotalBytes)
        throw IngestError::totalTooLarge();
}

// Goes by the last extension alone, ignoring case: "a.PNG" is an image, "a.png.txt" is not. The
// content is not looked at, so a misnamed file fails later, when it is decoded.
bool AttachmentTempStore::isImagePath(const QString &path)
{
    static const QStringList extensions{QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                        QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("heic"),
                                        QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("bmp")};
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

// Gives the 32 raw bytes of the hash, not hex text.
QByteArray AttachmentTempStore::digest(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Takes the URL of the staged copy but returns the hash of the bytes it was made from, not of the
// re-encoded file. Files staged in place have no entry from stageFile and give nullopt.
std::optional<QByteArray> AttachmentTempStore::sourceDigest(const QUrl &stagedFile) const
{
    const auto it = m_sourceDigests.constFind(QDir::cleanPath(stagedFile.toLocalFile()));
    if (it == m_sourceDigests.cend())
        return std::nullopt;
    return *it;
}

// The arguments are taken by value because the coroutine outlives the call while it waits for the
// worker. Nothing is counted again after the wait, so the limits hold for the numbers given at the
// start.
QCoro::Task<StagedAttachment> AttachmentTempStore::stageImage(QByteArray data, QString suggestedName,
                                                              qsizetype currentCount, qint64 currentTotalBytes)
{
    const qint64 size = data.size();
    // The charge is worked out from the source size, since the compressed size is not known yet.
    checkLimits(currentCount, size, currentTotalBytes, imageCharge(size));

    const QString stem = stagedStem(suggestedName);
    // Eight characters of a fresh UUID keep two drops of the same name from landing on one file.
    const QString prefix = Encoding::uuidText(QUuid::createUuid()).left(8);
    // A copy for the worker, whose lambda captures values and not `this`, so it cannot touch the
    // store's members.
    const QString root = m_rootPath;

    // Decoding, encoding and the write of the copy happen off the main thread;
    // the file name is settled once the encoder has chosen the extension.
    // The future is made in its own statement: GCC 12 mishandles lambda
    // temporaries inside an awaited expression.
    QFuture<StagedImageWork> compressing = QtConcurrent::run(workerPool(), [data, stem, prefix, root]() {
        StagedImageWork result;
        result.image = compressImage(data);
        if (!result.image)
            return result;
        const QString path = QDir(root).filePath(prefix + QLatin1Char('-') + stem + QLatin1Char('.') +
                                                 result.image->utiPreferredExtension);
        result.written = AtomicFile::write(path, result.image->data);
        result.digest = digest(data);
        return result;
    });
    const StagedImageWork work = co_await compressing;
    // Tested before written, which is false in this case too; the other way round, an unreadable
    // image would be reported as a failed write.
    if (!work.image)
        throw IngestError::decodeFailed();
    // Must be put together exactly as in the worker, or the URL would point at a file that was not
    // written.
    const QString fileName = prefix + QLatin1Char('-') + stem + QLatin1Char('.') + work.image->utiPreferredExtension;
    const QString path = QDir::cleanPath(QDir(root).filePath(fileName));
    if (!work.written)
        throw IngestError::writeFailed();
    // Changed after the wait and not in the worker, so the map needs no lock against it.
    m_sourceDigests.insert(path, work.digest);

    StagedAttachment staged;
    staged.id = QUuid::createUuid();
    staged.url = QUrl::fromLocalFile(path);
    staged.displayPath = fileName;
    // The size of the copy on disk; originalByteCount keeps that of the source.
    staged.byteCount = work.image->data.size();
    staged.isImage = true;
    staged.originalByteCount = size;
    staged.mimeType = work.image->mimeType;
    staged.isOwnedTemp = true;
    co_return staged;
}

QCoro::Task<StagedAttachment> AttachmentTempStore::stageFile(QString path, QString displayPath,
                                                             qsizetype currentCount, qint64 currentTotalBytes,
                                                             std::optional<ConfinedLocation> confined)
{
    // checkLimits tests this again, but here a full list is turned away before the file is
    // touched.
    if (currentCount >= maxItems)
        throw IngestError::tooMany();

    const QFileInfo info(path);
    // A project's file, read from the held project folder: its size, and its
    // bytes when there are at most `limit`.
    const auto readConfined = [confined, displayPath](qint64 limit) {
        // A path that leaves the project gets a message naming the file; other workspace errors go
        // on unchanged.
        try {
            return WorkspaceManager::readFile(*confined, displayPath, limit);
        } catch (const WorkspaceError &error) {
            if (error.kind() == WorkspaceError::Kind::pathOutsideWorkspace)
                throw SimpleError(FilePeek::leavesProject(displayPath));
            throw;
        }
    };
    if (isImagePath(path)) {
        if (confined) {
            const WorkspaceManager::FileBytes file = readConfined(maxItemBytes);
            // Has to be tested here: stageImage measures just the bytes it is handed, which do not
            // tell the size of a file that was too long to be read.
            if (file.size > maxItemBytes)
                throw IngestError::fileTooLarge(file.size);
            StagedAttachment staged = co_await stageImage(file.bytes, info.fileName(), currentCount, currentTotalBytes);
            co_return staged;
        }
        // Looked at before it is opened (a pipe or a device is never read,
        // nor waited on, and no secret is read by any name); a huge image is
        // refused from its size before it is read.
        QFuture<RegularFile::Read> reading = QtConcurrent::run(workerPool(), [path]() {
            return RegularFile::read(path, maxItemBytes, SecretFiles::refusal());
        });
        const RegularFile::Read file = co_await reading;
        WorkspaceManager::throwIfRefused(file, info.fileName());
        // An image needs its bytes, so a read error ends the staging, unlike for the other files
        // below.
        if (file.error != 0)
            throw SimpleError(QStringLiteral("The file “%1” could not be read (%2).")
                                  .arg(info.fileName(), qt_error_string(file.error)));
        if (file.size > maxItemBytes)
            throw IngestError::fileTooLarge(file.size);
        StagedAttachment staged = co_await stageImage(file.bytes, info.fileName(), currentCount, currentTotalBytes);
        co_return staged;
    }

    qint64 size = 0;
    std::optional<QString> inlineContent;
    if (confined) {
        // Asks for no more than can be inlined; a longer file is staged by its size and path.
        // Bytes that are not valid UTF-8 leave inlineContent empty without refusing the file.
        const WorkspaceManager::FileBytes file = readConfined(inlineLimitBytes);
        size = file.size;
        checkLimits(currentCount, size, currentTotalBytes, fileCharge(size));
        if (size <= inlineLimitBytes)
            inlineContent = strictUtf8(file.bytes);
    } else {
        // Looked at before it is opened: anything but a regular file, and
        // every protected secret, is refused. A file that is there but
        // cannot be read is staged without its text; a size that cannot be
        // read counts as 0.
        const RegularFile::Read file = RegularFile::read(path, inlineLimitBytes, SecretFiles::refusal());
        WorkspaceManager::throwIfRefused(file, displayPath);
        size = file.size;
        checkLimits(currentCount, size, currentTotalBytes, fileCharge(size));
        if (file.error == 0 && size <= inlineLimitBytes)
            inlineContent = strictUtf8(file.bytes);
    }

    StagedAttachment staged;
    staged.id = QUuid::createUuid();
    // Points at the user's own file, not at a copy, so isOwnedTemp is not set here as it is for
    // images.
    staged.url = QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath()));
    staged.displayPath = displayPath;
    staged.byteCount = size;
    staged.originalByteCount = size;
    staged.inlineContent = inlineContent;
    co_return staged;
}

std::optional<QByteArray> AttachmentTempStore::encode(const QImage &image, const char *format, double quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, format);
    // Rounded and not truncated, since a product such as 0.57 * 100 comes out just below 57.
    writer.setQuality(int(std::lround(quality * 100)));
    // Also fails when Qt has no writer for the format, which is how compressImage learns that it
    // must try another.
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

std::optional<AttachmentTempStore::CompressedImage> AttachmentTempStore::compressImage(const QByteArray &data)
{
    QBuffer buffer;
    // The data must be set before the buffer is opened; QBuffer ignores setData while it is open.
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return compressViaQImage(data);

    QImage image;
    // Asked of the reader before decoding. Formats that cannot tell it give an invalid size and
    // take the branch that decodes in full and then scales.
    const QSize size = reader.size();
    if (size.isValid()) {
        // Decode straight at the target size where the format allows it.
        const QSize target = scaledSize(size);
        if (target != size)
            reader.setScaledSize(target);
        image = reader.read();
        if (!image.isNull() && image.size() != target)
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        image = reader.read();
        if (!image.isNull())
            image = image.scaled(scaledSize(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull())
        return compressViaQImage(data);
    image = toBitmap(image);
    if (image.isNull())
        return compressViaQImage(data);

    if (const auto first = encode(image, "jpeg", firstQuality)) {
        const CompressedImage jpeg{*first, QStringLiteral("image/jpeg"), QStringLiteral("jpg")};
        if (first->size() <= imageTargetBytes)
            return jpeg;
        // Stops at the first quality that fits: if 0.7 is still too large and 0.55 fits, 0.4 is
        // not tried.
        for (const double quality : jpegLadder) {
            const auto smaller = encode(image, "jpeg", quality);
            if (smaller && smaller->size() <= imageTargetBytes)
                return CompressedImage{*smaller, QStringLiteral("image/jpeg"), QStringLiteral("jpg")};
        }
        // No step fitted, so the first, best-looking JPEG is used. imageTargetBytes is a goal here
        // and not a hard limit.
        return jpeg;
    }

    // Reached when the first JPEG encoding failed outright, not when it was merely too large.
    const auto webp = encode(image, "webp", firstQuality);
    if (!webp)
        return compressViaQImage(data);
    if (webp->size() <= imageTargetBytes)
        return CompressedImage{*webp, QStringLiteral("image/webp"), QStringLiteral("webp")};
    const auto smaller = encode(image, "webp", webpRetryQuality);
    if (!smaller || smaller->size() > imageTargetBytes)
        return compressViaQImage(data);
    return CompressedImage{*smaller, QStringLiteral("image/webp"), QStringLiteral("webp")};
}

// The last resort of compressImage, with a second decoder entry and a single JPEG whose size is
// not held to the target. An empty result reaches the user as decodeFailed.
std::optional<AttachmentTempStore::CompressedImage> AttachmentTempStore::compressViaQImage(const QByteArray &data)
{
    const QImage decoded = QImage::fromData(data);
    // Images one pixel wide or high are refused here, though compressImage accepts them when its
    // own path succeeds.
    if (decoded.isNull() || decoded.width() <= 1 || decoded.height() <= 1)
        return std::nullopt;
    QImage bitmap = decoded.scaled(scaledSize(decoded.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
    const auto jpeg = encode(bitmap, "jpeg", firstQuality);
    if (!jpeg)
        return std::nullopt;
    return CompressedImage{*jpeg, QStringLiteral("image/jpeg"), QStringLiteral("jpg")};
}
