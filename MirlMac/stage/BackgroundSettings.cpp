/*
 * Keeps the state of the picture or video behind the stage and saves it as JSON in the support
 * folder. Setters announce a real change through changed(), and most of them then ask persist() to
 * save. The constructor reads the file and starts launch(), which decodes a still on the worker
 * pool and falls back on the shipped photograph. Two flags tell the user's changes from the code's
 * own: m_suppressPersist while the file is read, m_launching while launch settles the result. A
 * decode is used only if m_imageGeneration has not moved since it began.
 */
#include "BackgroundSettings.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "stage/StageLuminance.h"
#include "theme/SkinStore.h"
#include "platform/WorkerPool.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <algorithm>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace {

const QString kConfigName = QStringLiteral("background.json");
const QString kCurrentName = QStringLiteral("wallpaper-current.jpg");
const QString kHistoryName = QStringLiteral("wallpaper-history");
// Tried in this order, after the recorded path and wallpaper-current.jpg.
const QStringList kLegacyStills{QStringLiteral("user-wallpaper-remote.jpg"), QStringLiteral("user-wallpaper.jpg")};

constexpr int kTakenOverJpegQuality = 90; // a still of an earlier version taken over

// A plain pointer and not a function's static, so resetShared() can delete the object and a later
// shared() can make a new one.
BackgroundSettings *g_shared = nullptr;

QImage readImage(QImageReader &reader)
{
    // The content decides, not the file name: the shipped WebP photograph is copied to a name
    // ending in .jpg and still has to open.
    reader.setDecideFormatFromContent(true);
    // Turns the picture as its metadata asks, so the pixels measured and shown are upright.
    reader.setAutoTransform(true);
    return reader.read();
}

QByteArray encodeJpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An empty result means that encoding failed; callers test for it before they write.
    if (!image.save(&buffer, "JPEG", quality))
        return {};
    return bytes;
}

// One key of background.json: the value must be of the expected kind; an
// optional key may be missing or null.
bool has(const QJsonObject &o, const QString &key, QJsonValue::Type type)
{
    // A missing key has the type Undefined and so fails the test like a wrong kind.
    return o.value(key).type() == type;
}
bool absentOr(const QJsonObject &o, const QString &key, QJsonValue::Type type)
{
    const QJsonValue v = o.value(key);
    return v.isUndefined() || v.isNull() || v.type() == type;
}

std::optional<QStringList> stringList(const QJsonValue &value)
{
    // One item that is not a string rejects the whole list, so a damaged list is not mistaken for
    // a shorter one.
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

std::optional<QString> optionalString(const QJsonObject &o, const QString &key)
{
    // A missing or null key gives no value.
    const QJsonValue v = o.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// The saved state, when every required key is there with the right kind.
struct Persisted
{
    bool isEnabled = false;
    double overlayOpacity = 0.35;
    std::optional<double> bubbleOpacity;
    QString customURLString;
    std::optional<QString> currentImagePath;
    bool animateKenBurns = true;
    bool useVideo = false;
    std::optional<QString> videoFilePath;
    QStringList historyStack;
    std::optional<QStringList> redoStack;
    std::optional<StagePhotoCredit> photoCredit;

    // All or nothing: one missing required key or wrong kind gives nullopt, and loadPersisted()
    // then treats the whole file as unreadable. didFinishInitialSetup has to be present, but its
    // value is not used.
    static std::optional<Persisted> fromJson(const QJsonObject &o)
    {
        using T = QJsonValue::Type;
        if (!has(o, QStringLiteral("isEnabled"), T::Bool) || !has(o, QStringLiteral("overlayOpacity"), T::Double)
            || !has(o, QStringLiteral("customURLString"), T::String)
            || !has(o, QStringLiteral("animateKenBurns"), T::Bool) || !has(o, QStringLiteral("useVideo"), T::Bool)
            || !has(o, QStringLiteral("didFinishInitialSetup"), T::Bool)
            || !absentOr(o, QStringLiteral("bubbleOpacity"), T::Double)
            || !absentOr(o, QStringLiteral("currentImagePath"), T::String)
            || !absentOr(o, QStringLiteral("videoFilePath"), T::String)
            || !absentOr(o, QStringLiteral("redoStack"), T::Array)
            || !absentOr(o, QStringLiteral("photoCredit"), T::Object))
            return std::nullopt;
        Persisted p;
        // Required: a missing historyStack is no array, so it fails here too.
        const auto history = stringList(o.value(QStringLiteral("historyStack")));
        if (!history)
            return std::nullopt;
        p.historyStack = *history;
        // May be absent, which leaves nullopt; but an array that is there must hold only strings.
        if (o.value(QStringLiteral("redoStack")).isArray()) {
            p.redoStack = stringList(o.value(QStringLiteral("redoStack")));
            if (!p.redoStack)
                return std::nullopt;
        }
        if (const auto credit = Json::object(o, QStringLiteral("photoCredit"))) {
            p.photoCredit = StagePhotoCredit::fromJson(*credit);
            if (!p.photoCredit)
                return std::nullopt;
        }
        p.isEnabled = o.value(QStringLiteral("isEnabled")).toBool();
        p.overlayOpacity = o.value(QStringLiteral("overlayOpacity")).toDouble();
        p.bubbleOpacity = Json::number(o, QStringLiteral("bubbleOpacity"));
        p.customURLString = o.value(QStringLiteral("customURLString")).toString();
        p.currentImagePath = optionalString(o, QStringLiteral("currentImagePath"));
        p.animateKenBurns = o.value(QStringLiteral("animateKenBurns")).toBool();
        p.useVideo = o.value(QStringLiteral("useVideo")).toBool();
        p.videoFilePath = optionalString(o, QStringLiteral("videoFilePath"));
        return p;
    }
};

} // namespace

QString BackgroundSettings::defaultStageSourceURL()
{
    return QString::fromUtf16(StagePhotoCatalog::kSiteURL) + QStringLiteral("/images/sliders/magic-of-puerto/01.webp");
}

BackgroundSettings::BackgroundSettings(QObject *parent) : BackgroundSettings(Environment(), parent) {}

// Fills the gaps in the environment first, since the later steps read the paths and the source of
// the skin colour from m_env. An empty path, a missing function and a limit of 0 or less each mean
// the default.
BackgroundSettings::BackgroundSettings(Environment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_network(new QNetworkAccessManager(this))
{
    m_clock = m_env.clock ? m_env.clock : &Clock::system();
    if (m_env.defaultStagePath.isEmpty())
        m_env.defaultStagePath = QStringLiteral(":/stage/default-stage.webp");
    if (m_env.randomPhotoBase.isEmpty())
        m_env.randomPhotoBase = QUrl(QStringLiteral("https://picsum.photos"));
    if (!m_env.skinBackground)
        m_env.skinBackground = [] { return SkinStore::shared().current().colors.bg; };
    if (m_env.fetchTimeoutMs <= 0)
        m_env.fetchTimeoutMs = kFetchTimeoutMs;
    if (m_env.maxDownloadBytes <= 0)
        m_env.maxDownloadBytes = kMaxDownloadBytes;
    // Qt follows a redirect under this policy only after the reply is told redirectAllowed(), so
    // code that fetches has to approve each hop.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);

    // Folders that cannot be made show up later as writes that fail quietly.
    m_supportDir = QDir::cleanPath(m_env.supportDir.isEmpty() ? AppPaths::dataDir() : m_env.supportDir);
    AppPaths::makePrivateFolder(m_supportDir);
    m_configPath = m_supportDir + u'/' + kConfigName;
    m_currentImageFile = m_supportDir + u'/' + kCurrentName;
    m_historyDir = m_supportDir + u'/' + kHistoryName;
    AppPaths::makePrivateFolder(m_historyDir);

    // Has to come before launch(), which decides from m_useVideo, m_isEnabled and m_configFound
    // what to load.
    loadPersisted();
    // The credit follows the saved address, whatever credit the file held.
    setPhotoCredit(StagePhotoCatalog::credit(m_customURLString));
    // loadPersisted() fills the two stacks directly, without updating the flags derived from them.
    updateUndoRedo();
    // Runs up to its first wait and goes on after the constructor has returned, so the still
    // arrives later.
    launch();
}

BackgroundSettings::~BackgroundSettings()
{
    // Leaves no dangling shared pointer, whoever deletes the object.
    if (g_shared == this)
        g_shared = nullptr;
}

BackgroundSettings &BackgroundSettings::shared()
{
    if (!g_shared)
        g_shared = new BackgroundSettings();
    return *g_shared;
}

void BackgroundSettings::resetShared()
{
    delete g_shared;
    g_shared = nullptr;
}

// ---- Published state ----

template <typename T> bool BackgroundSettings::assign(T &field, const T &value)
{
    // An equal value is not announced, so a setter may be called freely and views are not redrawn
    // for nothing.
    if (field == value)
        return false;
    field = value;
    Q_EMIT changed();
    return true;
}

void BackgroundSettings::reactPersist()
{
    // While loadPersisted() uses the setters, saving would overwrite the file with a half-read
    // state.
    if (!m_suppressPersist)
        persist();
}

// Notes that the user has chosen, even if the value stays the same, so that launch() does not
// switch the stage on over that choice. Calls made by the loading or by launch() itself do not
// count.
void BackgroundSettings::setIsEnabled(bool value)
{
    if (!m_launching && !m_suppressPersist)
        m_setDuringLaunch.enabled = true;
    assign(m_isEnabled, value);
    reactPersist();
}

void BackgroundSettings::setOverlayOpacity(double value)
{
    assign(m_overlayOpacity, value);
    reactPersist();
}

void BackgroundSettings::setBubbleOpacity(double value)
{
    assign(m_bubbleOpacity, value);
    reactPersist();
}

void BackgroundSettings::setAnimateKenBurns(bool value)
{
    assign(m_animateKenBurns, value);
    reactPersist();
}

void BackgroundSettings::setUseVideo(bool value)
{
    assign(m_useVideo, value);
    reactPersist();
}

// Pause, mute and volume are not part of the saved state, so these three setters do not call
// reactPersist().
void BackgroundSettings::setVideoPlaybackPaused(bool value)
{
    assign(m_videoPlaybackPaused, value);
}

void BackgroundSettings::setVideoAudioMuted(bool value)
{
    assign(m_videoAudioMuted, value);
}

void BackgroundSettings::setVideoAudioVolume(double value)
{
    const double clamped = std::clamp(value, 0.0, 1.0);
    assign(m_videoAudioVolume, clamped);
    // Turning the volume up to an audible level also ends the mute, while turning it down to 0
    // leaves the mute as it was. A value of 1.4 is stored as 1.0 and unmutes.
    if (clamped > kAudibleVolume && m_videoAudioMuted)
        setVideoAudioMuted(false);
}

void BackgroundSettings::setStatusMessage(const std::optional<QString> &value)
{
    assign(m_statusMessage, value);
}

// Sets the photo credit along with the address but does not save; the address reaches the file
// with the next persist(). During loading the credit is left alone, because loadPersisted() sets
// it at its end.
void BackgroundSettings::setCustomURLString(const QString &value)
{
    if (!m_launching && !m_suppressPersist)
        m_setDuringLaunch.address = true;
    assign(m_customURLString, value);
    if (!m_suppressPersist)
        setPhotoCredit(StagePhotoCatalog::credit(m_customURLString));
}

void BackgroundSettings::setLoadedImage(const QImage &image, std::optional<double> luminance)
{
    // A new QImage never compares equal by identity, so every assignment is announced.
    m_loadedImage = image;
    Q_EMIT changed();
    setImageLuminance(image.isNull() ? StageLuminance::kUnmeasured
                                     : luminance.value_or(StageLuminance::sample(image)));
}

void BackgroundSettings::setImageLuminance(double value)
{
    assign(m_imageLuminance, value);
}

// Stored without a signal: what views show is announced by setLoadedImage().
void BackgroundSettings::setCurrentImagePath(const std::optional<QString> &value)
{
    m_currentImagePath = value;
}

void BackgroundSettings::setVideoFilePath(const std::optional<QString> &value)
{
    assign(m_videoFilePath, value);
}

void BackgroundSettings::setPhotoCredit(const std::optional<StagePhotoCredit> &value)
{
    assign(m_photoCredit, value);
}

void BackgroundSettings::setIsLoadingRemote(bool value)
{
    assign(m_isLoadingRemote, value);
}

// The two flags mirror the stacks, so this has to run after a stack changes; persist() does it on
// each of its paths.
void BackgroundSettings::updateUndoRedo()
{
    assign(m_canUndo, !m_historyStack.isEmpty());
    assign(m_canRedo, !m_redoStack.isEmpty());
}

// ---- Derived values ----

bool BackgroundSettings::isVideoWallpaperActive() const
{
    return m_isEnabled && m_useVideo && m_videoFilePath && !m_videoFilePath->isEmpty();
}

bool BackgroundSettings::isVideoAudioPlaying() const
{
    // The level compared here is the one that ends the mute in setVideoAudioVolume().
    return isVideoWallpaperActive() && !m_videoAudioMuted && m_videoAudioVolume > kAudibleVolume
        && !m_videoPlaybackPaused;
}

double BackgroundSettings::stageFloorLuminance() const
{
    // The skin colour is asked for at each call, so a change of skin needs no update here.
    return StageLuminance::floor(StageLuminance::ofHex(m_env.skinBackground()), m_isEnabled, m_useVideo,
                                 m_imageLuminance, m_overlayOpacity);
}

// ---- Decoding off the main thread ----

BackgroundSettings::Decoded BackgroundSettings::decodeFile(const QString &path, int jpegQuality)
{
    // Uses no members, so it can run on a worker thread. A path that is no file or does not decode
    // comes back with a null image. A negative jpegQuality skips the encoding and leaves jpeg
    // empty.
    Decoded d;
    if (!QFileInfo(path).isFile())
        return d;
    QImageReader reader(path);
    d.image = readImage(reader);
    if (d.image.isNull())
        return d;
    d.luminance = StageLuminance::sample(d.image);
    if (jpegQuality >= 0)
        d.jpeg = encodeJpeg(d.image, jpegQuality);
    return d;
}

BackgroundSettings::Decoded BackgroundSettings::decodeBytes(const QByteArray &bytes, int jpegQuality)
{
    Decoded d;
    // Declared before the reader, which reads from it, so it is destroyed after it.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    d.image = readImage(reader);
    if (d.image.isNull())
        return d;
    d.luminance = StageLuminance::sample(d.image);
    if (jpegQuality >= 0)
        d.jpeg = encodeJpeg(d.image, jpegQuality);
    return d;
}

BackgroundSettings::Decoded BackgroundSettings::decodeFirst(const QStringList &candidates, const QString &currentFile)
{
    // The first candidate that decodes wins; missing and broken files are passed over. If the
    // first path is gone and the second is wallpaper-current.jpg, the result has candidate 1 and
    // no JPEG, as that file needs no rewriting.
    for (int i = 0; i < candidates.size(); ++i) {
        // A still of another place is taken over as a JPEG; the current file stays as it is.
        Decoded d = decodeFile(candidates[i], candidates[i] == currentFile ? -1 : kTakenOverJpegQuality);
        if (!d.image.isNull()) {
            d.candidate = i;
            return d;
        }
    }
    return {};
}

QCoro::Task<BackgroundSettings::Decoded> BackgroundSettings::offThread(std::function<Decoded()> work)
{
    return offThread(QtConcurrent::run(workerPool(), std::move(work)));
}

QCoro::Task<BackgroundSettings::Decoded> BackgroundSettings::offThread(QFuture<Decoded> running)
{
    // The object may be deleted while the decode runs. After the wait self is tested before any
    // member is touched, and the result is still handed back to the caller.
    QPointer<BackgroundSettings> self(this);
    // m_decoding counts the decodes under way, and only the first start and the last end are
    // announced: two that overlap go 1, 2, 1, 0 and give two signals.
    if (m_decoding++ == 0)
        Q_EMIT changed();
    Decoded result = co_await running;
    if (self && --m_decoding == 0)
        Q_EMIT changed();
    co_return result;
}

// ---- Launch and the state file ----

QCoro::Task<> BackgroundSettings::launch()
{
    QPointer<BackgroundSettings> self(this);
    // Cleared before the wait, so it then holds only what the user did while the picture was
    // decoded.
    m_setDuringLaunch = {};
    if (m_useVideo)
        co_return; // no still is loaded for a video wallpaper, and the video file is not tested here
    // The stage shows the still it decodes when it is on, or on a first
    // launch, which turns it on with the shipped photograph.
    m_awaitingLaunchStill = m_isEnabled || !m_configFound;
    bool superseded = false;
    Decoded shipped;
    // The pointers lead to locals of this coroutine, which live on while it waits for the call to
    // end.
    auto loading = loadCurrentFromDisk(&superseded, &shipped);
    const bool loaded = co_await loading;
    if (!self)
        co_return;
    // A newer request took over during the wait; what it has set is left alone and nothing is
    // saved here.
    if (superseded) {
        settleLaunchStill();
        co_return;
    }
    // While this is set, persist() spares an unreadable file and the setters do not count as the
    // user's. There is no wait between setting and clearing it, so a user's change cannot fall
    // inside.
    m_launching = true;
    if (loaded && m_currentImagePath)
        persist(); // saves the path that loading has just settled
    m_launching = false;
    // Nothing on the disk could be decoded. The video flag is tested again because it may have
    // been switched on during the wait.
    if (m_loadedImage.isNull() && !m_useVideo) {
        // The user may have switched the stage or typed an address while the
        // picture decoded: the picture comes, their choice stays.
        m_launching = true;
        applyShipDefaultStage(shipped, m_setDuringLaunch);
        m_launching = false;
    }
    settleLaunchStill();
}

void BackgroundSettings::settleLaunchStill()
{
    // Cleared before the signal, so a second call does not announce the same launch again.
    if (!m_awaitingLaunchStill)
        return;
    m_awaitingLaunchStill = false;
    Q_EMIT launchStillSettled();
}

// Reads background.json into the fields, or sets defaults if it is missing or does not pass
// Persisted::fromJson(). Both ways out have to clear m_suppressPersist, or nothing would be saved
// any more.
void BackgroundSettings::loadPersisted()
{
    m_suppressPersist = true;
    std::optional<Persisted> stored;
    QFile file(m_configPath);
    // No file at all means a first launch and leaves m_configFound false. A file that is there but
    // cannot be opened or parsed counts as found and unreadable, so launch() does not take it for
    // a first start.
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            if (const auto object = Json::parseObject(file.readAll()))
                stored = Persisted::fromJson(*object);
        }
        m_configUnreadable = !stored.has_value();
        m_configFound = true;
    }
    if (!stored) {
        assign(m_isEnabled, false);
        assign(m_overlayOpacity, 0.35);
        assign(m_bubbleOpacity, 0.62);
        assign(m_animateKenBurns, true);
        assign(m_useVideo, false);
        m_historyStack.clear();
        setPhotoCredit(std::nullopt);
        m_suppressPersist = false;
        return;
    }
    const Persisted &p = *stored;
    setIsEnabled(p.isEnabled);
    // The overlay also yields the glass value when the file has none: 0.35 gives 0.2 / 0.55, about
    // 0.36; 0 gives 1; 0.55 and above stop at the lower limit 0.35.
    setOverlayOpacity(p.overlayOpacity);
    // Files of an earlier version had no glass value: it followed the veil.
    setBubbleOpacity(p.bubbleOpacity ? std::clamp(*p.bubbleOpacity, 0.0, 1.0)
                                     : std::clamp((0.55 - p.overlayOpacity) / 0.55, 0.35, 1.0));
    setCustomURLString(p.customURLString);
    setCurrentImagePath(p.currentImagePath);
    setAnimateKenBurns(p.animateKenBurns);
    setUseVideo(p.useVideo);
    setVideoFilePath(p.videoFilePath);
    // Drops paths whose files are gone, so undo and redo do not offer pictures that were deleted
    // between runs.
    const auto existing = [](const QStringList &paths) {
        QStringList kept;
        for (const QString &path : paths) {
            if (QFileInfo::exists(path))
                kept.append(path);
        }
        return kept;
    };
    m_historyStack = existing(p.historyStack);
    m_redoStack = existing(p.redoStack.value_or(QStringList()));
    setPhotoCredit(p.photoCredit ? p.photoCredit : StagePhotoCatalog::credit(p.customURLString));
    m_suppressPersist = false;
}

// Holds can be nested: only the last one to end writes, and only if persist() was called
// meanwhile. The pending mark is cleared first, and the count is already 0, so this persist()
// really writes.
BackgroundSettings::PersistOnce::~PersistOnce()
{
    if (--m_owner.m_persistHold == 0 && m_owner.m_persistPending) {
        m_owner.m_persistPending = false;
        m_owner.persist();
    }
}

void BackgroundSettings::persist()
{
    // Under a hold the request is only noted, but the undo and redo flags are brought up to date
    // at once.
    if (m_persistHold > 0) {
        m_persistPending = true;
        updateUndoRedo();
        return;
    }
    if (m_configUnreadable) {
        // A file that could not be read is not replaced by what launch settles
        // on its own; the first real change keeps it aside and writes anew.
        if (m_launching) {
            updateUndoRedo();
            return;
        }
        // Moved away before the write below, which uses the same path. The flag is then cleared so
        // that later saves simply replace the new file.
        AtomicFile::keepAside(m_configPath);
        m_configUnreadable = false;
    }
    // Looks the credit up by address once more if there is none, so that the file gets it where
    // the catalogue knows the address.
    if (!m_photoCredit)
        setPhotoCredit(StagePhotoCatalog::credit(m_customURLString));

    QJsonObject o;
    o.insert(QStringLiteral("isEnabled"), m_isEnabled);
    o.insert(QStringLiteral("overlayOpacity"), m_overlayOpacity);
    o.insert(QStringLiteral("bubbleOpacity"), m_bubbleOpacity);
    o.insert(QStringLiteral("customURLString"), m_customURLString);
    // Values that are not set are left out and not written as null; fromJson() accepts a missing
    // key for each of them.
    if (m_currentImagePath)
        o.insert(QStringLiteral("currentImagePath"), *m_currentImagePath);
    o.insert(QStringLiteral("animateKenBurns"), m_animateKenBurns);
    o.insert(QStringLiteral("useVideo"), m_useVideo);
    if (m_videoFilePath)
        o.insert(QStringLiteral("videoFilePath"), *m_videoFilePath);
    o.insert(QStringLiteral("historyStack"), QJsonArray::fromStringList(m_historyStack));
    o.insert(QStringLiteral("redoStack"), QJsonArray::fromStringList(m_redoStack));
    // Written because fromJson() refuses a file without this key.
    o.insert(QStringLiteral("didFinishInitialSetup"), true);
    if (m_photoCredit)
        o.insert(QStringLiteral("photoCredit"), m_photoCredit->toJson());
    AtomicFile::write(m_configPath, Json::compact(o)); // a failed write leaves the old file
    updateUndoRedo();
}

// Decodes the best still found on the disk and makes it the current one; the result is true only
// if it was put in place. A caller that passes shippedOut also gets the shipped photograph when no
// candidate decodes.
QCoro::Task<bool> BackgroundSettings::loadCurrentFromDisk(bool *supersededOut, Decoded *shippedOut)
{
    QPointer<BackgroundSettings> self(this);
    // The recorded path comes first. It may be the same as m_currentImageFile, which is then tried
    // a second time only if the first try failed.
    QStringList candidates;
    if (m_currentImagePath)
        candidates.append(*m_currentImagePath);
    candidates.append(m_currentImageFile);
    for (const QString &name : kLegacyStills)
        candidates.append(m_supportDir + u'/' + name);

    // Each request takes a new number. If this one gets 5 and another raises the counter to 6
    // before the decode ends, the result of 5 is dropped below.
    const quint64 generation = ++m_imageGeneration;
    // The shipped photograph, when asked for, is decoded in the same job: the
    // first launch's picture is not held up by a turn of the main thread.
    const QString shipped = shippedOut ? m_env.defaultStagePath : QString();
    // Launch's still is handed out by the job itself as soon as it is
    // decoded, through a promise of its own: no continuation is attached to
    // a job that may already have ended.
    std::shared_ptr<QPromise<QImage>> still;
    if (shippedOut) {
        still = std::make_shared<QPromise<QImage>>();
        still->start();
        m_launchStill = still->future();
    }
    // The job works on copies and does not touch this object, so it can end normally even if the
    // object is deleted first.
    QFuture<Decoded> running =
        QtConcurrent::run(workerPool(), [candidates, current = m_currentImageFile, shipped, still] {
            Decoded d = decodeFirst(candidates, current);
            if (d.candidate < 0 && !shipped.isEmpty())
                d = decodeFile(shipped, -1);
            // The promise is finished in either case; when nothing decoded the image is null, so
            // whoever waits for it is not left hanging.
            if (still) {
                still->addResult(d.image);
                still->finish();
            }
            return d;
        });
    auto decoding = offThread(running);
    const Decoded d = co_await decoding;
    // self has to be tested first, because m_imageGeneration belongs to an object that may be
    // gone.
    if (!self || generation != m_imageGeneration) {
        if (supersededOut)
            *supersededOut = true;
        co_return false;
    }
    // d may hold the shipped photograph here, which has no candidate number. It goes to the caller
    // and not onto the stage; launch() sees the null image and applies it.
    if (d.candidate < 0) {
        if (shippedOut)
            *shippedOut = d;
        setLoadedImage(QImage());
        co_return false;
    }
    const QString &chosen = candidates[d.candidate];
    // If there is no JPEG or it cannot be written, the old file is copied byte for byte;
    // readImage() goes by content, so the name does not matter.
    if (chosen != m_currentImageFile) {
        // Taken over as wallpaper-current.jpg; the old file stays where it is.
        if (d.jpeg.isEmpty() || !AtomicFile::write(m_currentImageFile, d.jpeg))
            AtomicFile::copyPrivate(chosen, m_currentImageFile);
        setCurrentImagePath(m_currentImageFile);
    } else {
        setCurrentImagePath(chosen);
    }
    setLoadedImage(d.image, d.luminance);
    co_return true;
}

// Makes the shipped photograph the current still, with its address, and switches the stage on;
// keep names what the user has already chosen and must stay. A photograph that did not decode
// changes nothing.
void BackgroundSettings::applyShipDefaultStage(const Decoded &decoded, Kept keep)
{
    if (decoded.image.isNull())
        return;
    // Joins the save from setIsEnabled() and the one at the end into one write. It happens when
    // this function returns, while launch() still has m_launching set, so an unreadable file is
    // spared.
    const PersistOnce once(*this);
    QFile::remove(m_currentImageFile);
    // The user's alone, and writable (a plain copy out of the resources
    // would keep their read-only mode).
    AtomicFile::copyPrivate(m_env.defaultStagePath, m_currentImageFile);
    setLoadedImage(decoded.image, decoded.luminance);
    setCurrentImagePath(m_currentImageFile);
    // This sets the matching credit as well, so a kept address also keeps its own credit.
    if (!keep.address)
        setCustomURLString(defaultStageSourceURL());
    if (!keep.enabled)
        setIsEnabled(true);
    // Needed when the user's switch is kept, as no setter above then asks for a save.
    persist();
}

void BackgroundSettings::saveAsCurrent(const Decoded &decoded)
{
    // Without a JPEG the file and its recorded path stay as they were, and only the picture on the
    // stage changes.
    if (!decoded.jpeg.isEmpty()) {
        AtomicFile::write(m_currentImageFile, decoded.jpeg);
        setCurrentImagePath(m_currentImageFile);
    }
    setLoadedImage(decoded.image, decoded.luminance);
}

// Loads the current still again, for a stage that is on. With the stage off it does nothing, and
// the picture in memory stays.
QCoro::Task<> BackgroundSettings::reloadImage()
{
    if (!m_isEnabled)
        co_return;
    if (m_useVideo) {
        // Makes a decode that is still running out of date, so its still cannot appear once the
        // video has taken over.
        ++m_imageGeneration;
        setLoadedImage(QImage());
        co_return;
    }
    auto loading = loadCurrentFromDisk();
    co_await loading;
}
