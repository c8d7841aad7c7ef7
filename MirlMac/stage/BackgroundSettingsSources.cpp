/*
 * Brings in new wallpapers from a local image, a local video, a typed URL or a random photo
 * service, and handles the opacity sliders and the video's sound. Each source is read, copied or
 * downloaded completely before the current wallpaper is touched, so a failure only changes the
 * status text. On success the old still goes to the history, the new source is set and the state
 * is persisted. Stills are guarded by m_imageGeneration and downloads by m_fetchGeneration; after
 * every wait the code checks that the object lives and that its number is still the newest.
 */
#include "BackgroundSettings.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/OwnedReply.h"
#include "stage/StagePhotoCredit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace {
// cleanupOldWallpaperVideos() recognises the app's copies by this prefix, so changing it would
// leave earlier copies in the folder for good.
const QString kVideoPrefix = QStringLiteral("wallpaper-video-");
const QStringList kLegacyVideos{QStringLiteral("wallpaper-video.mp4"), QStringLiteral("wallpaper-video.mov")};
constexpr int kSavedJpegQuality = 88;    // every new still
// An overlay at or above this counts as covering the stage completely, so moving the slider there
// does not switch a hidden background on.
constexpr double kVeilHidesStage = 0.999;
constexpr double kQuietVolume = 0.05;
constexpr double kUnmuteVolume = 0.5;
constexpr int kRandomSeedMax = 100000;
constexpr int kMaxRedirects = 5;
const QString kUnreadableImage = QStringLiteral("Could not read image.");
const QString kInvalidURL = QStringLiteral("Enter a valid http(s) image URL.");
const QString kFromURL = QStringLiteral("Background from URL.");
const QString kRandomImage = QStringLiteral("Random image.");
const QString kNotAnImage = QStringLiteral("Could not load image from URL.");
const QString kTimedOut = QStringLiteral("The request timed out.");
const QString kSoundOff = QStringLiteral("Wallpaper sound off");
const QString kSoundOn = QStringLiteral("Wallpaper sound on");
const QString kVideoSet = QStringLiteral("Video set.");

bool isWebScheme(const QString &scheme)
{
    return scheme == u"http" || scheme == u"https";
}

} // namespace

// The outcome of one download. A transport failure is recorded only when there is no HTTP status,
// so the two are never set together. A body that was too large or a refused redirect comes back
// with an empty body.
struct BackgroundSettings::Download
{
    bool transportFailed = false;
    QString errorText;
    std::optional<int> status;
    QByteArray body;
    bool tooLarge = false;
    bool refused = false; // a redirect to another scheme, or from https to http
};

// ---- Sources ----

std::optional<QString> BackgroundSettings::askForFile(const QString &message, const QString &preferredFolder,
                                                    const QString &filter) const
{
    // No panel installed counts the same as a cancelled one: the callers do nothing.
    if (!m_openPanel)
        return std::nullopt;
    // A preferred folder that does not exist is replaced by the home folder.
    const auto chosen = m_openPanel(OpenPanelRequest{
        message, QFileInfo(preferredFolder).isDir() ? preferredFolder : AppPaths::homeDir(), {filter}});
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return chosen;
}

QCoro::Task<> BackgroundSettings::pickLocalImage()
{
    const auto chosen =
        askForFile(QStringLiteral("Choose image — starts in your Imagine stills (you can navigate away)"),
                   AppPaths::studioDataDir() + QStringLiteral("/Imagine"),
                   QStringLiteral("Images (*.jpg *.jpeg *.png *.heic *.heif *.webp *.gif *.bmp *.tif *.tiff)"));
    if (!chosen)
        co_return;
    auto applying = applyImageData(*chosen, QStringLiteral("Using ") + QFileInfo(*chosen).fileName());
    co_await applying;
}

void BackgroundSettings::pickLocalVideo()
{
    const auto chosen =
        askForFile(QStringLiteral("Choose video — Pellumbra Video library. You can navigate anywhere."),
                   QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Pellumbra Video"),
                   QStringLiteral("Videos (*.mp4 *.m4v *.mov *.mkv *.webm *.avi)"));
    if (chosen)
        seatWallpaperVideo(*chosen, kVideoSet);
}

// The arguments are taken by value because both are used after the wait, when the caller's strings
// may be gone.
QCoro::Task<> BackgroundSettings::applyImageData(QString filePath, QString status)
{
    QPointer<BackgroundSettings> self(this);
    const quint64 generation = ++m_imageGeneration;
    auto decoding = offThread([filePath] { return decodeFile(filePath, kSavedJpegQuality); });
    const Decoded d = co_await decoding;
    if (!self || generation != m_imageGeneration)
        co_return;
    // Checked before the history is touched, so an unreadable file costs neither the current still
    // nor the redo stack.
    if (d.image.isNull()) {
        setStatusMessage(kUnreadableImage);
        co_return;
    }
    const PersistOnce once(*this);
    // The push has to come before the save: it copies the still that the new one is about to
    // replace.
    pushCurrentToHistoryIfNeeded(true);
    saveAsCurrent(d);
    setUseVideo(false);
    setVideoFilePath(std::nullopt);
    setIsEnabled(true);
    const auto fileCredit = StagePhotoCatalog::credit(QUrl::fromLocalFile(filePath).toString());
    // A credit known for the file itself wins; otherwise the one for the stored URL is used.
    setPhotoCredit(fileCredit ? fileCredit : StagePhotoCatalog::credit(m_customURLString));
    setStatusMessage(status);
    persist();
}

void BackgroundSettings::seatWallpaperVideo(const QString &filePath, const QString &status)
{
    const QString suffix = QFileInfo(filePath).suffix();
    // A fresh UUID gives each copy its own name, so a new video never overwrites the one in use.
    // The suffix is kept as it is, clip.mov giving a name that ends in .mov; a file without one
    // gets mp4.
    const QString destination = m_supportDir + u'/' + kVideoPrefix
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'.'
        + (suffix.isEmpty() ? QStringLiteral("mp4") : suffix);
    if (!AppPaths::makePrivateFolder(m_supportDir)) {
        setStatusMessage(QStringLiteral("Could not create the folder %1.").arg(m_supportDir));
        return;
    }
    QString error;
    if (!AtomicFile::copyPrivate(filePath, destination, &error)) {
        setStatusMessage(QStringLiteral("Could not copy the video: %1").arg(error));
        return;
    }
    // Read before setVideoFilePath() replaces it, so that the cleanup can spare the previous video
    // as well. Seating A, B and then C removes A, while B stays until the next video is seated.
    const std::optional<QString> previous = m_videoFilePath;
    // Outdates any still being decoded, which would otherwise replace the video when it finishes.
    ++m_imageGeneration;
    const PersistOnce once(*this);
    pushCurrentToHistoryIfNeeded(true);
    setVideoFilePath(destination);
    setUseVideo(true);
    setLoadedImage(QImage());
    setCurrentImagePath(std::nullopt);
    setIsEnabled(true);
    setVideoPlaybackPaused(false);
    setStatusMessage(status);
    persist();
    cleanupOldWallpaperVideos(destination, previous);
}

void BackgroundSettings::cleanupOldWallpaperVideos(const QString &keeping, const std::optional<QString> &also)
{
    const QFileInfoList entries = QDir(m_supportDir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!kLegacyVideos.contains(name) && !name.startsWith(kVideoPrefix))
            continue;
        const QString path = entry.absoluteFilePath();
        // Paths are compared as text, so both kept paths must be spelled the way
        // absoluteFilePath() gives them.
        if (path == keeping || (also && path == *also))
            continue;
        QFile::remove(path);
    }
}

QCoro::Task<> BackgroundSettings::applyRemoteURL()
{
    const QString text = m_customURLString.trimmed();
    const QUrl url(text, QUrl::StrictMode);
    // A bare "photo.jpg" parses as a relative URL with no scheme and is refused here, as are file
    // URLs. QUrl lowercases the scheme, so one typed in capitals passes.
    if (text.isEmpty() || !url.isValid() || !isWebScheme(url.scheme()) || url.host().isEmpty()) {
        setStatusMessage(kInvalidURL);
        co_return;
    }
    auto fetching = fetchAndApply(url, kFromURL);
    co_await fetching;
}

QCoro::Task<> BackgroundSettings::fetchPicsumRandom()
{
    // The upper bound of bounded() is exclusive, hence the + 1: seeds run from 1 to 100000.
    const int seed = int(QRandomGenerator::global()->bounded(1, kRandomSeedMax + 1));
    QUrl url = m_env.randomPhotoBase;
    // Seed 42 appends /seed/42/1920/1080 to whatever path the base already has.
    url.setPath(url.path() + QStringLiteral("/seed/%1/1920/1080").arg(seed));
    setCustomURLString(url.toString());
    setPhotoCredit(std::nullopt);
    auto fetching = fetchAndApply(url, kRandomImage);
    co_await fetching;
}

QCoro::Task<BackgroundSettings::Download> BackgroundSettings::download(QUrl url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_env.fetchTimeoutMs);
    request.setMaximumRedirectsAllowed(kMaxRedirects);

    const OwnedReply holder(m_network->get(request));
    QNetworkReply *reply = holder.reply;
    // Shared, because the signal handlers below hold it as well and may outlive this coroutine's
    // frame.
    auto state = std::make_shared<Download>();
    const qint64 cap = m_env.maxDownloadBytes;

    // Redirects are followed only to http(s), and never from https down to http.
    connect(reply, &QNetworkReply::redirected, reply, [reply, state, from = url](const QUrl &to) mutable {
        // Compared with the previous hop, not with the first URL: http to https is followed, but a
        // further hop back to http is refused.
        const bool downgrade = from.scheme() == u"https" && to.scheme() == u"http";
        if (isWebScheme(to.scheme()) && !downgrade) {
            from = to;
            Q_EMIT reply->redirectAllowed();
        } else {
            state->refused = true;
            reply->abort();
        }
    });
    // A body over the cap is cut off as soon as its size is known.
    const auto overCap = [reply, state, cap](qint64 size) {
        // A body of exactly the cap passes. The flag is set before abort(), so a signal raised by
        // the abort finds it set and does not abort again.
        if (size > cap && !state->tooLarge) {
            state->tooLarge = true;
            reply->abort();
        }
    };
    // Catches an announced size before the body arrives. The header may be missing, so the bytes
    // are counted in readyRead too.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, overCap] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            overCap(length.toLongLong());
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, state, overCap] {
        if (state->tooLarge)
            return;
        state->body += reply->readAll();
        overCap(state->body.size());
    });

    co_await reply;
    // The reply may have been destroyed during the wait; the raw pointer must not be used after
    // that.
    if (!holder.reply)
        co_return Download{true, QStringLiteral("The request was cancelled."), std::nullopt, {}, false, false};
    if (state->tooLarge || state->refused) {
        state->body.clear();
        co_return *state;
    }
    // Picks up bytes that arrived after the last readyRead.
    state->body += reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A server's answer counts as an answer even when it is an error: a 404 is returned as a
    // status, and fetchAndApply() then rejects it.
    if (status.isValid()) {
        state->status = status.toInt();
    } else if (reply->error() != QNetworkReply::NoError) {
        state->transportFailed = true;
        // Aborts for size or redirects have already returned above, so a cancelled operation here
        // is reported as the transfer timeout.
        state->errorText = reply->error() == QNetworkReply::OperationCanceledError ? kTimedOut : reply->errorString();
    }
    co_return *state;
}

QCoro::Task<> BackgroundSettings::fetchAndApply(QUrl url, QString status)
{
    QPointer<BackgroundSettings> self(this);
    // Only fetches raise this counter, so starting a second one outdates the first.
    const quint64 fetch = ++m_fetchGeneration;
    setIsLoadingRemote(true);
    // However this fetch ends, the loading flag ends with it while it is the newest.
    struct EndLoading
    {
        QPointer<BackgroundSettings> owner;
        quint64 fetch;
        ~EndLoading()
        {
            // If fetch 1 ends after fetch 2 has begun, the numbers differ and the flag stays on
            // for fetch 2. The owner is tested first because this also runs when the object has
            // gone.
            if (owner && owner->m_fetchGeneration == fetch)
                owner->setIsLoadingRemote(false);
        }
    } endLoading{self, fetch};

    auto downloading = download(url);
    const Download answer = co_await downloading;
    if (!self)
        co_return;
    if (answer.transportFailed) {
        if (fetch == m_fetchGeneration)
            setStatusMessage(answer.errorText);
        co_return;
    }
    if (fetch != m_fetchGeneration)
        co_return; // a newer fetch owns the status and the loading flag
    const bool answered = answer.status && *answer.status >= 200 && *answer.status <= 399 && !answer.tooLarge
        && !answer.refused;
    if (!answered) {
        setStatusMessage(kNotAnImage);
        co_return;
    }
    auto decoding = offThread([body = answer.body] { return decodeBytes(body, kSavedJpegQuality); });
    const Decoded d = co_await decoding;
    // Checked a second time, since a newer fetch may have started during the decode.
    if (!self || fetch != m_fetchGeneration)
        co_return;
    if (d.image.isNull() || d.jpeg.isEmpty()) {
        setStatusMessage(kNotAnImage);
        co_return;
    }
    // Raised only now that the picture is ready: a local still being decoded keeps its chance
    // until then, and is dropped from here on.
    ++m_imageGeneration;
    const PersistOnce once(*this);
    pushCurrentToHistoryIfNeeded(true);
    saveAsCurrent(d);
    setUseVideo(false);
    setVideoFilePath(std::nullopt);
    setIsEnabled(true);
    // The address that was asked for, not the one redirects led to, so the credit is looked up
    // under it as well.
    setCustomURLString(url.toString());
    setPhotoCredit(StagePhotoCatalog::credit(m_customURLString));
    setStatusMessage(status);
    persist();
}

// ---- Sliders and sound ----

void BackgroundSettings::applyOverlayOpacity(double value)
{
    const PersistOnce once(*this);
    setOverlayOpacity(std::clamp(value, 0.0, 1.0));
    // Lowering the veil brings a hidden stage back: at 1.0 it stays hidden, at 0.6 it is switched
    // on. After clearBackground() there is neither a loaded image nor a video, so the slider alone
    // does not bring it back.
    if (!m_isEnabled && m_overlayOpacity < kVeilHidesStage && (!m_loadedImage.isNull() || m_useVideo)) {
        setIsEnabled(true);
        if (!m_useVideo)
            loadCurrentFromDisk();
    }
}

void BackgroundSettings::applyBubbleOpacity(double value)
{
    const PersistOnce once(*this);
    setBubbleOpacity(std::clamp(value, 0.0, 1.0));
    // Unlike the overlay slider, any value switches the stage on here, since this opacity does not
    // cover the wallpaper.
    if (!m_isEnabled && (!m_loadedImage.isNull() || m_useVideo)) {
        setIsEnabled(true);
        if (!m_useVideo)
            loadCurrentFromDisk();
    }
}

void BackgroundSettings::toggleVideoAudioMuted()
{
    if (!isVideoWallpaperActive())
        return;
    setVideoAudioMuted(!m_videoAudioMuted);
    // Unmuting at a volume of 0.02 would be barely audible, so it is raised to 0.5; a volume of
    // 0.3 is kept.
    if (!m_videoAudioMuted && m_videoAudioVolume < kQuietVolume)
        setVideoAudioVolume(kUnmuteVolume);
    setStatusMessage(m_videoAudioMuted ? kSoundOff : kSoundOn);
}
