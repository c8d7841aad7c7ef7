#pragma once
#include "platform/PathConfinement.h"
#include "platform/MirlError.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <qcoro/qcorotask.h>

// One attachment checked and prepared for the composer. The view model copies
// it field by field into an `AttachedFile`.
struct StagedAttachment
{
    QUuid id;            // fresh for every staging
    QUrl url;            // the staged copy of an image, or the user's own file
    QString displayPath; // the staged file name of an image, the caller's text for a file
    qint64 byteCount = 0;         // what is staged: the compressed image, or the file's size
    bool isImage = false;
    qint64 originalByteCount = 0; // before compression; equal to byteCount for a file
    std::optional<QString> mimeType; // "image/jpeg" or "image/webp" for an image
    bool isOwnedTemp = false;        // the store wrote the file (images)
    // The file's whole text when it has at most 80000 bytes and is valid UTF-8.
    std::optional<QString> inlineContent;

    bool operator==(const StagedAttachment &) const = default;
};

// Stages the files and images the user drops, pastes or picks for the
// composer: checks the limits on their number and size, shrinks and
// re-encodes images into a small JPEG (or WebP) copy in a private staging
// folder, and reads small text files so they can be inlined into the message.
//
// The staging folder "PellumbraMac-attachments" lies in the user's private
// runtime folder (0700) and is emptied when the store is made, so every run of
// the application starts with an empty folder. Main thread only; image
// decoding and encoding run on the thread pool.
class AttachmentTempStore
{
public:
    // The refusals of staging, each with the text the error banner shows.
    class IngestError : public MirlError
    {
    public:
        enum class Kind { fileTooLarge, tooMany, totalTooLarge, decodeFailed, writeFailed };

        static IngestError fileTooLarge(qint64 size) { return IngestError(Kind::fileTooLarge, size); }
        static IngestError tooMany() { return IngestError(Kind::tooMany); }
        static IngestError totalTooLarge() { return IngestError(Kind::totalTooLarge); }
        static IngestError decodeFailed() { return IngestError(Kind::decodeFailed); }
        static IngestError writeFailed() { return IngestError(Kind::writeFailed); }

        Kind kind() const { return m_kind; }
        qint64 size() const { return m_size; }
        QString description() const override;

    private:
        explicit IngestError(Kind kind, qint64 size = 0) : m_kind(kind), m_size(size) {}
        Kind m_kind;
        qint64 m_size;
    };

    // One image after compression.
    struct CompressedImage
    {
        QByteArray data;
        QString mimeType;               // "image/jpeg" or "image/webp"
        QString utiPreferredExtension;  // "jpg" or "webp"

        bool operator==(const CompressedImage &) const = default;
    };

    // Items already staged for one composer at which a new one is refused.
    static constexpr qsizetype maxItems = 10;
    static constexpr qint64 maxItemBytes = 12LL * 1024 * 1024;
    static constexpr qint64 maxTotalBytes = 24LL * 1024 * 1024;
    // Files up to this size have their text inlined into the message.
    static constexpr qint64 inlineLimitBytes = 80000;
    // What a compressed image aims at, and its longest side.
    static constexpr qint64 imageTargetBytes = 480 * 1024;
    static constexpr int imageMaxSide = 2048;

    // The application's store, on the default folder; made (and its folder
    // emptied) on first use.
    static AttachmentTempStore &shared();
    // A store on `rootPath`; creates the folder (0700) and empties it.
    explicit AttachmentTempStore(QString rootPath);
    AttachmentTempStore(const AttachmentTempStore &) = delete;
    AttachmentTempStore &operator=(const AttachmentTempStore &) = delete;

    // <runtime folder>/PellumbraMac-attachments.
    static QString defaultRootPath();
    QString rootPath() const { return m_rootPath; }

    // Deletes every visible entry of the staging folder; failures are ignored.
    void purgeAll() { purgeAllExcept({}); }
    // The same, sparing the staged files at `keep` (paths).
    void purgeAllExcept(const QSet<QString> &keep);

    // Stages image bytes under a name made from `suggestedName`.
    // `currentCount` and `currentTotalBytes` describe what the target composer
    // already holds. Throws IngestError.
    QCoro::Task<StagedAttachment> stageImage(QByteArray data, QString suggestedName, qsizetype currentCount,
                                             qint64 currentTotalBytes);
    // Stages the user's file at `path`, shown as `displayPath`. Image files go
    // through `stageImage` under their own file name. Throws IngestError, or
    // a read error for an image file that cannot be read. A project's file
    // comes with its place in the held project folder (`confined`) and is
    // read from there, never through a link out of the project.
    QCoro::Task<StagedAttachment> stageFile(QString path, QString displayPath, qsizetype currentCount,
                                            qint64 currentTotalBytes,
                                            std::optional<ConfinedLocation> confined = std::nullopt);

    // The checks every new item passes before anything is read or written:
    // count, then single size, then the staged total with `charge` added.
    static void checkLimits(qsizetype currentCount, qint64 size, qint64 currentTotalBytes, qint64 charge);
    // What an item adds to the staged total: an image at most the compression
    // target, a file at most the inlined part.
    static qint64 imageCharge(qint64 size) { return std::min(size, imageTargetBytes); }
    static qint64 fileCharge(qint64 size) { return std::min(size, inlineLimitBytes); }

    // Whether `path` names an image by its extension (any letter case).
    static bool isImagePath(const QString &path);

    // Shrinks an image to at most 2048 pixels on its longer side and encodes
    // it as JPEG (WebP when JPEG fails), stepping the quality down until it
    // fits 491520 bytes. None when the bytes are no image. Blocking: call it
    // on a worker thread.
    static std::optional<CompressedImage> compressImage(const QByteArray &data);

    // The digest of the bytes an image was staged from, by the staged file's
    // path; lets callers tell two different images of the same size apart.
    std::optional<QByteArray> sourceDigest(const QUrl &stagedFile) const;
    static QByteArray digest(const QByteArray &data);

private:
    // The second decoder, through QImage's own format detection.
    static std::optional<CompressedImage> compressViaQImage(const QByteArray &data);
    static std::optional<QByteArray> encode(const QImage &image, const char *format, double quality);
    void ensureFolder() const;

    QString m_rootPath;
    QHash<QString, QByteArray> m_sourceDigests; // staged file path -> digest of its source
};
