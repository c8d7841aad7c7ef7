#pragma once
#include "imagine/ImagineClient.h"
#include "imagine/ImagineTypes.h"
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSize>
#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;
class Debouncer;
class Desktop;
class GalleryThumbCache;
class ImagineLibrary;
class PellumbraAuth;
class UserDefaults;

// The one store of Imagine: the prompt and the options of new stills (kept
// in the preferences), the gallery and the canvas selection with its edit
// sources, video mode, the canvas video's sound, the gallery rail's flags,
// the "saved to Gallery" banner, and the jobs that make stills, edits and
// clips. Views read its state, set the writable parts, and call its
// operations; the operations never throw: outcomes show in `statusText`,
// `errorMessage`, `items` and the selection. Every change emits `changed()`.
// Lives on the main thread.
class ImagineStore : public QObject
{
    Q_OBJECT
public:
    // What the store reaches out to; each empty field takes the app's own.
    struct Environment
    {
        UserDefaults *defaults = nullptr; // UserDefaults::shared()
        const Clock *clock = nullptr;     // Clock::system()
        PellumbraAuth *auth = nullptr;    // PellumbraAuth::shared()
        ImagineClient *client = nullptr;  // one of its own, on the service's endpoints
        ImagineLibrary *library = nullptr; // one of its own, in the user's folders
        GalleryThumbCache *thumbs = nullptr; // GalleryThumbCache::shared()
        Desktop *desktop = nullptr;          // Desktop::shared(), reveals saved copies
        // How long a gallery banner stays.
        int bannerDurationMs = 4200;
    };

    static constexpr int maxFurtherEditSources = 4;
    static constexpr int defaultVideoDurationSeconds = 8;
    static QString defaultMotionPrompt()
    {
        return QStringLiteral("Subtle natural motion, cinematic, keep the subject and composition");
    }

    // Preference keys of the options.
    static QString aspectKey() { return QStringLiteral("imagine.aspect"); }
    static QString imageModelKey() { return QStringLiteral("imagine.imageModel"); }
    static QString renderQualityKey() { return QStringLiteral("imagine.renderQuality"); }
    static QString resolutionKey() { return QStringLiteral("imagine.resolution"); }
    static QString imageCountKey() { return QStringLiteral("imagine.imageCount"); }
    static QString galleryExpandedKey() { return QStringLiteral("imagine.galleryExpanded"); }
    // Set once a prompt was restored from the recovery file.
    static QString recoveredPromptKey() { return QStringLiteral("imagine.recoveredPrompt.cyberTrench.v1"); }

    // Which question the screen asks before a delete.
    enum class DeleteConfirmKind {
        none,            // delete without asking
        firstInSession,  // no delete was confirmed since the store started
        previousSession, // the item was made before the store started
    };

    // Starts with the defaults, closes the gallery rail, applies the stored
    // options, loads the gallery and restores a saved prompt once.
    ImagineStore();
    explicit ImagineStore(Environment environment, QObject *parent = nullptr);
    ~ImagineStore() override;

    // The app-wide store, created on first use.
    static ImagineStore &shared();

    ImagineLibrary &library() const { return *m_library; }

    // ---- Published state ----
    QString prompt() const { return m_prompt; }
    void setPrompt(const QString &prompt);
    ImagineAspect aspect() const { return m_aspect; }
    void setAspect(ImagineAspect aspect);
    ImagineQuality quality() const { return m_quality; }
    void setQuality(ImagineQuality quality);
    ImagineRenderQuality renderQuality() const { return m_renderQuality; }
    void setRenderQuality(ImagineRenderQuality renderQuality);
    ImagineResolution resolution() const { return m_resolution; }
    void setResolution(ImagineResolution resolution);
    // Stills per request, held within 1…10.
    int imageCount() const { return m_imageCount; }
    void setImageCount(int count);
    QList<QUuid> editSourceIDs() const { return m_editSourceIDs; }
    bool isGenerating() const { return m_isGenerating; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &message);
    std::optional<QString> statusText() const { return m_statusText; }
    // The gallery, newest first.
    const QList<ImagineResult> &items() const { return m_items; }
    // Replaces the gallery (the library's loader and gallery operations).
    void setItems(const QList<ImagineResult> &items);
    std::optional<QUuid> selectedID() const { return m_selectedID; }
    std::optional<QUuid> referenceItemID() const { return m_referenceItemID; }
    // Requested clip length; the video request clamps it.
    int videoDurationSeconds() const { return m_videoDurationSeconds; }
    void setVideoDurationSeconds(int seconds);
    bool videoModeArmed() const { return m_videoModeArmed; }
    bool stageVideoMuted() const { return m_stageVideoMuted; }
    // Held within 0…1; raising it above 0.001 turns the sound on.
    double stageVideoVolume() const { return m_stageVideoVolume; }
    void setStageVideoVolume(double volume);
    bool galleryExpanded() const { return m_galleryExpanded; }
    // Remembered in the preferences; opening the rail marks the gallery seen.
    void setGalleryExpanded(bool expanded);
    int gallerySavePulse() const { return m_gallerySavePulse; }
    bool galleryHasUnseen() const { return m_galleryHasUnseen; }
    std::optional<QString> gallerySaveBanner() const { return m_gallerySaveBanner; }
    bool didDismissEmptyHero() const { return m_didDismissEmptyHero; }
    void setDidDismissEmptyHero(bool dismissed);
    bool canUndoDelete() const { return m_canUndoDelete; }
    // How far the running job has come; nothing while idle.
    std::optional<ImagineProgress> jobProgress() const { return m_jobProgress; }

    // ---- Derived state ----
    std::optional<ImagineResult> selected() const;
    std::optional<ImagineResult> referenceItem() const;
    bool hasCanvasVideo() const;
    bool isCanvasVideoAudioPlaying() const;
    bool shouldShowEmptyHero() const;
    // The still an edit or a video starts from: the reference when it is a
    // still, else the selected item when it is a still.
    std::optional<ImagineResult> canvasStill() const;

    // ---- Canvas and options ----
    void select(const std::optional<QUuid> &id);
    void addEditSource(const QUuid &id);
    // Forgets the extra edit sources; the canvas still stays and no status is set.
    void clearEditSources();
    // The stills the next Sparkle edits (at most five); empty: new stills.
    QList<ImagineResult> stillSourcesForEdit() const;
    bool armVideoMode();
    void disarmVideoMode();
    void toggleStageVideoMuted();
    // Announces a save of the given kind ("Still", "Edit", "Video" …).
    void noteGallerySave(const QString &kind);
    void noteGalleryReminder(const QString &message);

    // ---- Jobs ----
    // New stills, an edit of the canvas still, or a clip in video mode.
    void generate();
    void makeVideo();
    // Abandons the running job; its late outcome is dropped.
    void cancel();
    // Empties the canvas; the item stays in the gallery.
    void clearCanvas();
    // Empties the canvas, closes the gallery rail and clears the status.
    void bossSafeHide();

    // Appends a line to the event log.
    void logEvent(const QString &message);

    // ---- Gallery operations ----
    // When the store started: items made before it are from an earlier run.
    QDateTime sessionStartedAt() const { return m_sessionStartedAt; }
    bool hasConfirmedDeleteThisSession() const { return m_hasConfirmedDeleteThisSession; }
    // The screen sets this when the user confirms a delete in its dialog.
    void setHasConfirmedDeleteThisSession(bool confirmed) { m_hasConfirmedDeleteThisSession = confirmed; }
    DeleteConfirmKind deleteConfirmKind(const QUuid &id) const;
    // Moves the item's file (and a video's poster) to the desktop's trash
    // and takes it out of the gallery; the last delete can be undone. When
    // the move fails the item stays listed and `errorMessage` says why.
    void deleteItem(const QUuid &id);
    // Puts the last deleted item back at the front of the gallery.
    void undoDelete();
    // Copies the item's file into Downloads as "Imagine-<8 id chars>.<ext>"
    // and reveals the copy.
    void saveToDownloads(const ImagineResult &item);
    // The still's picture, or the video's file, onto the clipboard.
    void copyImage(const ImagineResult &item);
    // Makes the item the stage wallpaper (the wallpaper settings take their
    // own copy; the item stays in the gallery) and clears the canvas. A video
    // is seated on the next turn of the event loop.
    void setAsStageWallpaper(const ImagineResult &item);
    // Whether `path` lies in the gallery folder or the video folder (textually).
    bool isInsideImagineLibrary(const QString &path) const;
    // The gallery item a file stands for, if any.
    std::optional<ImagineResult> itemMatching(const QString &path) const;
    // Imports a dropped file; true when it is now in the gallery (newly
    // imported or already there).
    bool importImage(const QString &path);
    // Imports dropped image bytes as a new still; true when one was added.
    bool importImageData(const QByteArray &data, const std::optional<QString> &suggestedName);
    // The poster file of a video item, when one exists.
    std::optional<QString> posterPath(const ImagineResult &item) const;
    // The prompt of an imported still, from the dropped file's name.
    static QString importedPrompt(const std::optional<QString> &suggestedName);
    // The aspect of an imported still of that size.
    static ImagineAspect importedAspect(QSize size);
    // The Downloads name of an item's copy.
    static QString downloadsFileName(const ImagineResult &item);

Q_SIGNALS:
    void changed();

private:
    // Takes an item out of the gallery (its selection and reference mark
    // move on) and saves the index.
    void dropItem(const QUuid &id);
    struct StillJob;
    // The one delete that can still be undone: the item as it was listed,
    // and where its file and poster lie in the trash.
    struct TrashedItem
    {
        ImagineResult item;
        QString trashPath;
        std::optional<QString> posterTrashPath;
    };
    void loadLibrary();
    void recoverPromptIfNeeded();
    GalleryThumbCache &thumbs() const;
    Desktop &desktop() const;

    struct VideoJob;

    QCoro::Task<void> runStillJob(std::shared_ptr<StillJob> job);
    QCoro::Task<void> runVideoJob(std::shared_ptr<VideoJob> job);
    // Starts a new run: the previous one is cancelled and its outcome dropped.
    std::pair<CancelToken, quint64> beginRun();
    bool isCurrent(quint64 generation) const { return generation == m_runGeneration; }
    ImagineClient::ProgressHandler progressHandler(quint64 generation);
    void saveIndex();
    std::optional<ImagineResult> itemWithID(const std::optional<QUuid> &id) const;
    void startBannerTimer(const QString &message, bool clearStatus);

    template <typename T>
    void assign(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        Q_EMIT changed();
    }
    void setStatusText(const std::optional<QString> &text) { assign(m_statusText, text); }
    void setIsGenerating(bool value) { assign(m_isGenerating, value); }
    void setJobProgress(const std::optional<ImagineProgress> &progress) { assign(m_jobProgress, progress); }

    UserDefaults *m_defaults; // null: the shared preferences of the moment
    UserDefaults &defaults() const;
    const Clock &m_clock;
    PellumbraAuth *m_auth; // null: the shared sign-in
    std::unique_ptr<ImagineClient> m_ownClient;
    ImagineClient *m_client;
    std::unique_ptr<ImagineLibrary> m_ownLibrary;
    ImagineLibrary *m_library;
    Debouncer *m_bannerTimer;
    QString m_bannerMessage;
    bool m_bannerClearsStatus = false;

    QString m_prompt;
    ImagineAspect m_aspect = ImagineAspect::landscape;
    ImagineQuality m_quality = ImagineQuality::imagine2;
    ImagineRenderQuality m_renderQuality = ImagineRenderQuality::automatic;
    ImagineResolution m_resolution = ImagineResolution::oneK;
    int m_imageCount = 1;
    QList<QUuid> m_editSourceIDs;
    bool m_isGenerating = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_statusText;
    QList<ImagineResult> m_items;
    std::optional<QUuid> m_selectedID;
    std::optional<QUuid> m_referenceItemID;
    int m_videoDurationSeconds = defaultVideoDurationSeconds;
    bool m_videoModeArmed = false;
    bool m_stageVideoMuted = true;
    double m_stageVideoVolume = 0.5;
    bool m_galleryExpanded = false;
    int m_gallerySavePulse = 0;
    bool m_galleryHasUnseen = false;
    std::optional<QString> m_gallerySaveBanner;
    bool m_didDismissEmptyHero = false;
    bool m_canUndoDelete = false;
    std::optional<ImagineProgress> m_jobProgress;

    GalleryThumbCache *m_thumbs;
    Desktop *m_desktop;
    QDateTime m_sessionStartedAt;
    bool m_hasConfirmedDeleteThisSession = false;
    std::optional<TrashedItem> m_lastTrashed;

    std::optional<CancelToken> m_runTask; // the most recent job
    quint64 m_runGeneration = 0;          // raised by every start and cancel
};
