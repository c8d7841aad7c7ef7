// The job side of the Imagine store: new stills, edits and clips, each run as
// one coroutine on the main thread. Every start and every cancel raises the
// run generation; a job changes the store after an await only while the
// generation is still its own, so an abandoned job can never overwrite newer
// state or write files.
#include "imagine/ImagineLibrary.h"
#include "imagine/ImagineStore.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "service/PellumbraAuth.h"
#include "platform/WorkerPool.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <tuple>
#include <qcoro/qcorofuture.h>

// The inputs of one still or edit run, copied from the store when generate() accepts it, so later
// changes to the prompt or the options do not reach a run under way. An empty `sources` means new
// stills, otherwise an edit.
struct ImagineStore::StillJob
{
    QString prompt;
    ImagineAspect aspect;
    ImagineQuality quality;
    ImagineRenderQuality renderQuality;
    ImagineResolution resolution;
    int count;
    QList<ImagineResult> sources;
    bool isEdit;
    quint64 generation;
    CancelToken cancel;
};

// The inputs of one clip run. The still's bytes are read before the job starts, so the request
// does not depend on its file; the file itself is needed again later, for the poster.
struct ImagineStore::VideoJob
{
    QString prompt;
    ImagineResult still;
    QByteArray stillBytes;
    int durationSeconds;
    quint64 generation;
    CancelToken cancel;
};

namespace {

// Gives nullopt for an empty file as well as for one that cannot be opened, so a value returned
// from here holds at least one byte. A URL that is not local yields an empty path, which fails to
// open.
std::optional<QByteArray> readWhole(const QUrl &fileURL)
{
    QFile file(fileURL.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// The picture re-encoded as PNG; the bytes as received when they do not
// decode or do not encode.
QByteArray normalisedToPNG(const QByteArray &bytes)
{
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return bytes;
    // The buffer writes into `png` through a pointer, so the array is declared first and outlives
    // it.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
        return bytes;
    return png;
}

// Gives one output for each input in the same order; runStillJob relies on this when it pairs
// files.at(i) with images.at(i).
QList<QByteArray> normalisedAll(const QList<ImagineImage> &images)
{
    QList<QByteArray> normalised;
    for (const ImagineImage &image : images)
        normalised.append(normalisedToPNG(image.bytes));
    return normalised;
}

// How a job that threw ended: cancelled (silently), or failed with the
// text the screen shows.
struct JobEnding
{
    bool cancelled = false;
    QString failure;

    // Rethrows the exception to sort it by type. The pointer must not be null, which holds for the
    // two callers because they take it inside a catch block. Handlers are tried from top to
    // bottom, so the specific types must stay above std::exception and the catch-all.
    static JobEnding of(std::exception_ptr thrown)
    {
        try {
            std::rethrow_exception(thrown);
        } catch (const Cancelled &) {
            return {true, {}};
        } catch (const ImagineClientError &error) {
            // The client can report a cancel as an error kind of its own; it ends as quietly as a
            // thrown Cancelled.
            if (error.kind() == ImagineClientError::Kind::cancelled)
                return {true, {}};
            return {false, error.description()};
        } catch (const MirlError &error) {
            return {false, error.description()};
        } catch (const std::exception &error) {
            return {false, QString::fromUtf8(error.what())};
        } catch (...) {
            return {false, QStringLiteral("Imagine failed.")};
        }
    }
};

// The first hyphen group of the id, enough to tell log lines apart:
// 550E8400-E29B-41D4-A716-446655440000 gives 550E8400.
QString shortId(const QUuid &id)
{
    return imagineIdText(id).left(8);
}

} // namespace

// Cancels the previous token and makes the new run the current one. Neither job clears m_runTask
// when it ends, so the token cancelled here may belong to a run that is already over.
std::pair<CancelToken, quint64> ImagineStore::beginRun()
{
    if (m_runTask)
        m_runTask->cancel();
    const CancelToken token;
    m_runTask = token;
    // The increment comes before the value is read, so the job gets the number the store now
    // holds. With 4 stored, both become 5 and a job still holding 4 fails its next check. A
    // post-increment would hand out 4 and stop the new job at its first check.
    return {token, ++m_runGeneration};
}

ImagineClient::ProgressHandler ImagineStore::progressHandler(quint64 generation)
{
    QPointer<ImagineStore> self(this);
    // The handler may outlive both the store and its run. It tests the guarded pointer before
    // calling isCurrent, and drops progress from a run that has been replaced.
    return [self, generation](const ImagineProgress &progress) {
        if (self && self->isCurrent(generation))
            self->setJobProgress(progress);
    };
}

void ImagineStore::generate()
{
    // Comes before the empty-prompt check because a clip may start without a prompt: makeVideo()
    // falls back to a default motion text.
    if (m_videoModeArmed) {
        makeVideo();
        return;
    }
    const QString trimmed = Text::trimmed(m_prompt);
    if (trimmed.isEmpty()) {
        setErrorMessage(QStringLiteral("Describe what you want to see."));
        return;
    }
    // One run at a time: a second press is ignored and does not restart the job.
    if (m_isGenerating)
        return;
    setDidDismissEmptyHero(true);
    setIsGenerating(true);
    setErrorMessage(std::nullopt);

    auto job = std::make_shared<StillJob>();
    job->prompt = trimmed;
    job->aspect = m_aspect;
    job->quality = m_quality;
    job->renderQuality = m_renderQuality;
    job->resolution = m_resolution;
    // Brings a count outside the client's limits to the nearest limit, so the status text and the
    // request use the same number.
    job->count = std::clamp(m_imageCount, ImagineClient::minCount, ImagineClient::maxCount);
    job->sources = stillSourcesForEdit();
    job->isEdit = !job->sources.isEmpty();

    // Two sources with Imagine 1.0 are refused, while a single source passes with every model. The
    // busy flag is already up and has to be taken down again here; beginRun() has not been called,
    // so the generation is unchanged.
    if (job->sources.size() >= 2 && job->quality != ImagineQuality::imagine2) {
        setIsGenerating(false);
        setErrorMessage(QStringLiteral("More than one source still needs Imagine 2.0."));
        return;
    }
    if (job->sources.isEmpty())
        setStatusText(job->count >= 2 ? QStringLiteral("Imagining %1\u2026").arg(job->count)
                                      : QStringLiteral("Imagining\u2026"));
    else if (job->sources.size() == 1)
        setStatusText(QStringLiteral("Editing canvas still\u2026"));
    else
        setStatusText(QStringLiteral("Editing %1 stills\u2026").arg(job->sources.size()));

    // Must come before runStillJob(), which compares the generation and passes on the token. Only
    // a request that passed the checks above replaces the earlier run.
    std::tie(job->cancel, job->generation) = beginRun();
    setJobProgress(std::nullopt);
    // The coroutine starts at once and goes on after the returned task is dropped. Its own shared
    // pointer keeps the job alive across the awaits.
    runStillJob(job);
}

QCoro::Task<void> ImagineStore::runStillJob(std::shared_ptr<StillJob> job)
{
    // The store can be destroyed while the coroutine is suspended. After each await `self` is
    // tested first, because isCurrent() on a destroyed store would read freed memory.
    QPointer<ImagineStore> self(this);
    JobEnding ending;
    QList<QUuid> savedIDs;
    try {
        PellumbraAuth &auth = m_auth ? *m_auth : PellumbraAuth::shared();
        const ImagineCredential credential = co_await ImagineClient::resolveBearer(auth);
        if (!self || !isCurrent(job->generation))
            co_return;
        // Decides only the wording of the status line; the source itself is recorded in each saved
        // item further down.
        const bool viaKey = credential.source == u"api_key";
        if (job->isEdit)
            setStatusText(viaKey ? QStringLiteral("Editing via console API key\u2026")
                                 : QStringLiteral("Editing via Pellumbra\u2026"));
        else
            setStatusText(viaKey ? QStringLiteral("Imagining via console API key\u2026")
                                 : statusLabel(job->quality) + QStringLiteral(" via Pellumbra\u2026"));

        // Handlers and bodies are named before they are awaited: temporaries
        // in an awaited expression are not safe with every compiler.
        const ImagineClient::ProgressHandler progress = progressHandler(job->generation);
        QList<ImagineImage> images;
        if (job->isEdit) {
            // Each readable source goes as PNG, whatever its file holds.
            QList<ImagineEditSource> sources;
            for (const ImagineResult &source : job->sources) {
                if (const auto bytes = readWhole(source.fileURL))
                    sources.append({*bytes, QStringLiteral("image/png")});
            }
            images = co_await m_client->edit(job->prompt, sources, job->quality, job->aspect, job->renderQuality,
                                             job->resolution, job->count, credential.token, job->cancel, progress);
        } else {
            const QJsonObject body = ImagineClient::imageRequestBody(job->prompt, job->quality, job->aspect,
                                                                     job->renderQuality, job->resolution, job->count);
            const QUrl address = m_client->imageGenerationsURL();
            images = co_await m_client->postImages(address, body, credential.token, job->cancel, progress);
        }
        if (!self || !isCurrent(job->generation))
            co_return;

        // Decoding and re-encoding run off the main thread.
        QFuture<QList<QByteArray>> normalising = QtConcurrent::run(workerPool(), normalisedAll, images);
        const QList<QByteArray> files = co_await normalising;
        // The last check before files are written. No await follows on the success path, so saving
        // runs in one stretch on the main thread.
        if (!self || !isCurrent(job->generation))
            co_return;

        const QString kind = job->isEdit ? QStringLiteral("Edit") : QStringLiteral("Still");
        // The suffix marks edits in the gallery: an edit with Imagine 2.0 is recorded as
        // mirl-imagine-image-2.0+edit, while the request itself carries no suffix from here.
        const QString model = modelId(job->quality) + (job->isEdit ? QStringLiteral("+edit") : QString());
        for (qsizetype i = 0; i < images.size(); ++i) {
            const QUuid id = QUuid::createUuid();
            const QString path = QDir(m_library->galleryDir()).filePath(imagineIdText(id) + QStringLiteral(".png"));
            // The file is written before its item joins the list, so a write that throws leaves no
            // item pointing at a file that was not saved.
            m_library->writeFile(path, files.at(i));
            ImagineResult item;
            item.id = id;
            // A revised prompt replaces the typed one only when it has text.
            item.prompt = images.at(i).revisedPrompt.value_or(QString());
            if (item.prompt.isEmpty())
                item.prompt = job->prompt;
            item.aspect = job->aspect;
            item.createdAt = m_clock.now();
            item.fileURL = QUrl::fromLocalFile(path);
            item.model = model;
            item.authSource = credential.source;
            item.kind = ImagineMediaKind::still;
            // Prepending reverses the batch: pictures A, B, C end up as C, B, A at the head of the
            // list. savedIDs keeps the order of arrival.
            m_items.prepend(item);
            Q_EMIT changed();
            savedIDs.append(id);
            noteGallerySave(kind);
            logEvent((job->isEdit ? QStringLiteral("edit ok id=") : QStringLiteral("generate ok id=")) + shortId(id));
        }
        // An answer without pictures leaves the selection alone, and first() needs a non-empty
        // list. Otherwise the first picture received goes on the canvas and becomes the reference,
        // although the last one heads the list.
        if (!savedIDs.isEmpty()) {
            select(savedIDs.first());
            assign(m_referenceItemID, std::optional<QUuid>(savedIDs.first()));
        }
        saveIndex();
        setJobProgress(std::nullopt);
        setIsGenerating(false);
        co_return;
    } catch (...) {
        // Only sorts the exception; the store is not touched until the check below has passed.
        ending = JobEnding::of(std::current_exception());
    }
    // A replaced or cancelled job leaves here, so it cannot clear the busy flag or the status of
    // the run that followed.
    if (!self || !isCurrent(job->generation))
        co_return;
    setIsGenerating(false);
    setStatusText(std::nullopt);
    setJobProgress(std::nullopt);
    if (!ending.cancelled) {
        setErrorMessage(ending.failure);
        logEvent(QStringLiteral("generate/edit fail: ") + ending.failure);
    }
}

// Turns the canvas still into a clip. The checks come before the state changes, so a refusal sets
// at most an error message and leaves video mode armed for another try.
void ImagineStore::makeVideo()
{
    if (m_isGenerating)
        return;
    QString motion = Text::trimmed(m_prompt);
    if (motion.isEmpty())
        motion = defaultMotionPrompt();
    const std::optional<ImagineResult> still = canvasStill();
    if (!still) {
        setErrorMessage(QStringLiteral("Put a still on the canvas first (click one in Gallery), then Make Video."));
        return;
    }
    const std::optional<QByteArray> bytes = readWhole(still->fileURL);
    if (!bytes) {
        setErrorMessage(QStringLiteral("Could not read the source still for video."));
        return;
    }
    setDidDismissEmptyHero(true);
    // Disarmed once the run is accepted, so the next generate() makes stills again unless the mode
    // is armed anew.
    assign(m_videoModeArmed, false);
    setIsGenerating(true);
    setErrorMessage(std::nullopt);
    setStatusText(QStringLiteral("Starting video\u2026"));
    logEvent(QStringLiteral("video start from=%1 dur=%2").arg(shortId(still->id)).arg(m_videoDurationSeconds));

    auto job = std::make_shared<VideoJob>();
    job->prompt = motion;
    // The job keeps this still for the aspect and the poster, even if another item is selected
    // while the clip is made.
    job->still = *still;
    job->stillBytes = *bytes;
    job->durationSeconds = m_videoDurationSeconds;
    std::tie(job->cancel, job->generation) = beginRun();
    setJobProgress(std::nullopt);
    runVideoJob(job);
}

// Follows the same pattern as runStillJob(): resolve the credential, request, save, with a
// generation check after each await. It has two awaits, as the clip is stored as received.
QCoro::Task<void> ImagineStore::runVideoJob(std::shared_ptr<VideoJob> job)
{
    QPointer<ImagineStore> self(this);
    JobEnding ending;
    try {
        PellumbraAuth &auth = m_auth ? *m_auth : PellumbraAuth::shared();
        const ImagineCredential credential = co_await ImagineClient::resolveBearer(auth);
        if (!self || !isCurrent(job->generation))
            co_return;
        setStatusText(credential.source == u"api_key"
                          ? QStringLiteral("Video via console API key\u2026 (can take a minute)")
                          : QStringLiteral("Video via Pellumbra\u2026 (can take a minute)"));

        const ImagineClient::ProgressHandler progress = progressHandler(job->generation);
        const QString mimeType = QStringLiteral("image/png");
        const QByteArray clip = co_await m_client->generateVideo(job->prompt, job->stillBytes, mimeType,
                                                                 job->durationSeconds, credential.token, job->cancel,
                                                                 progress);
        if (!self || !isCurrent(job->generation))
            co_return;

        const QUuid id = QUuid::createUuid();
        const QDir videos(m_library->videoDir());
        // Clip and poster share the item's id, as in ID.mp4 and ID-poster.png. The item stores
        // only the poster's file name, so whoever reads it must add the video folder.
        const QString posterName = imagineIdText(id) + QStringLiteral("-poster.png");
        // A poster that cannot be copied is only missing from the item's look.
        m_library->copyFile(job->still.fileURL.toLocalFile(), videos.filePath(posterName));
        const QString clipPath = videos.filePath(imagineIdText(id) + QStringLiteral(".mp4"));
        m_library->writeFile(clipPath, clip);

        ImagineResult item;
        item.id = id;
        item.prompt = job->prompt;
        // No aspect is sent with the clip request; the item takes over that of its source still.
        item.aspect = job->still.aspect;
        item.createdAt = m_clock.now();
        item.fileURL = QUrl::fromLocalFile(clipPath);
        item.model = ImagineClient::videoModel();
        item.authSource = credential.source;
        item.kind = ImagineMediaKind::video;
        item.posterFileName = posterName;
        m_items.prepend(item);
        Q_EMIT changed();
        select(id);
        saveIndex();
        noteGallerySave(QStringLiteral("Video"));
        logEvent(QStringLiteral("video ok id=%1 bytes=%2").arg(shortId(id)).arg(clip.size()));
        setJobProgress(std::nullopt);
        setIsGenerating(false);
        co_return;
    } catch (...) {
        ending = JobEnding::of(std::current_exception());
    }
    if (!self || !isCurrent(job->generation))
        co_return;
    setIsGenerating(false);
    setStatusText(std::nullopt);
    setJobProgress(std::nullopt);
    // cancel() and a newer run raise the generation, so their jobs have already left above. This
    // branch is for a cancel that arrives while the run is still current.
    if (ending.cancelled) {
        logEvent(QStringLiteral("video cancelled"));
    } else {
        setErrorMessage(ending.failure);
        logEvent(QStringLiteral("video fail: ") + ending.failure);
    }
}

void ImagineStore::cancel()
{
    // Raised before the token is cancelled, so a job that resumes because of the cancel already
    // fails its check. That also keeps the status set below: the job returns before the line that
    // would clear it.
    ++m_runGeneration;
    if (m_runTask) {
        m_runTask->cancel();
        m_runTask.reset();
    }
    setIsGenerating(false);
    setJobProgress(std::nullopt);
    setStatusText(QStringLiteral("Cancelled"));
}
