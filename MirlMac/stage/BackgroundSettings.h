#pragma once
#include "stage/StagePhotoCredit.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;
class QNetworkAccessManager;

// The state of the stage wallpaper behind the chat: whether it is shown, a
// still or a looping video, the veil over it and the glass behind the message
// bubbles, the drift of the still, the video's sound and pause state, the
// credit of a built-in photograph, and the undo and redo history of stills.
// It owns the wallpaper files in the app's data folder and the state file
// background.json, which it writes whole on every change that is saved.
//
// Main thread only. Every published value announces itself through
// `changed()`. Decoding and encoding a still runs on the thread pool; its
// result is applied on the main thread unless a newer wallpaper operation has
// started meanwhile (that newer one wins).
class BackgroundSettings : public QObject
{
    Q_OBJECT
public:
    // What the object reaches out to; each empty field takes the app's own.
    struct Environment
    {
        QString supportDir;              // AppPaths::dataDir()
        const Clock *clock = nullptr;    // Clock::system(); names history copies
        QString defaultStagePath;        // the shipped photograph, ":/stage/default-stage.webp"
        QUrl randomPhotoBase;            // the random-photo service, https://picsum.photos
        std::function<QString()> skinBackground; // SkinStore::shared().current().colors.bg
        int fetchTimeoutMs = 0;          // kFetchTimeoutMs
        qint64 maxDownloadBytes = 0;     // kMaxDownloadBytes
    };

    // The file panel of the pickers; answers the chosen file, or none on cancel.
    struct OpenPanelRequest
    {
        QString message;
        QString startFolder;
        QStringList nameFilters; // "Images (*.jpg *.png)"
    };
    using OpenPanel = std::function<std::optional<QString>(const OpenPanelRequest &)>;

    static constexpr int kHistoryLimit = 200;
    // Below this volume the wallpaper video counts as silent.
    static constexpr double kAudibleVolume = 0.001;
    static constexpr int kFetchTimeoutMs = 30000;
    static constexpr qint64 kMaxDownloadBytes = 40LL * 1024 * 1024;
    // The source address recorded for the shipped photograph.
    static QString defaultStageSourceURL();

    explicit BackgroundSettings(QObject *parent = nullptr);
    explicit BackgroundSettings(Environment environment, QObject *parent = nullptr);
    ~BackgroundSettings() override;

    // The app-wide object over the app's data folder, created on first use.
    static BackgroundSettings &shared();
    // Drops the shared object so the next `shared()` starts anew (tests).
    static void resetShared();

    // ---- Published state ----
    // Setters marked "saves" write background.json after storing the value.
    bool isEnabled() const { return m_isEnabled; }
    void setIsEnabled(bool value); // saves
    double overlayOpacity() const { return m_overlayOpacity; }
    void setOverlayOpacity(double value); // saves
    double bubbleOpacity() const { return m_bubbleOpacity; }
    void setBubbleOpacity(double value); // saves
    bool animateKenBurns() const { return m_animateKenBurns; }
    void setAnimateKenBurns(bool value); // saves
    bool useVideo() const { return m_useVideo; }
    void setUseVideo(bool value); // saves
    bool videoPlaybackPaused() const { return m_videoPlaybackPaused; }
    void setVideoPlaybackPaused(bool value);
    bool videoAudioMuted() const { return m_videoAudioMuted; }
    void setVideoAudioMuted(bool value);
    double videoAudioVolume() const { return m_videoAudioVolume; }
    // Clamped to 0…1; a volume above 0.001 unmutes.
    void setVideoAudioVolume(double value);
    // The still on the stage; null while there is none (or a video is shown).
    const QImage &loadedImage() const { return m_loadedImage; }
    // Mean luminance of `loadedImage`; 0.45 without one.
    double imageLuminance() const { return m_imageLuminance; }
    std::optional<QString> statusMessage() const { return m_statusMessage; }
    void setStatusMessage(const std::optional<QString> &value);
    bool isLoadingRemote() const { return m_isLoadingRemote; }
    QString customURLString() const { return m_customURLString; }
    // Refreshes `photoCredit` from the catalogue; not saved on its own.
    void setCustomURLString(const QString &value);
    bool canUndo() const { return m_canUndo; }
    bool canRedo() const { return m_canRedo; }
    std::optional<StagePhotoCredit> photoCredit() const { return m_photoCredit; }
    std::optional<QString> videoFilePath() const { return m_videoFilePath; }
    // A still is being decoded or encoded off the main thread.
    bool isDecodingImage() const { return m_decoding > 0; }
    // While launch is still decoding the still the stage will show (the
    // saved one, or the shipped photograph for a first launch with the stage
    // on): the window waits for it, so its first frame shows the stage.
    bool isAwaitingLaunchStill() const { return m_awaitingLaunchStill; }
    // The still launch decodes, finishing on the thread pool as soon as it is
    // decoded (a null image when there is none), so views can prepare what
    // they draw from it off the main thread before it is applied. Readers wait
    // for it in a job of their own rather than attach a continuation, which
    // could run twice when attached as it finishes; it is there only while
    // `isAwaitingLaunchStill`, so ask that first.
    QFuture<QImage> launchStill() const { return m_launchStill; }

    // ---- Derived values ----
    bool isVideoWallpaperActive() const;
    bool isVideoAudioPlaying() const;
    // Estimated luminance (0…1) of the floor under the stage's text: the skin's
    // background, veiled over the wallpaper. Text turns dark at 0.42 or above.
    double stageFloorLuminance() const;

    // ---- Files ----
    QString supportDir() const { return m_supportDir; }
    QString configPath() const { return m_configPath; }
    QString currentImageFile() const { return m_currentImageFile; }
    QString historyDir() const { return m_historyDir; }
    std::optional<QString> currentImagePath() const { return m_currentImagePath; }
    const QStringList &historyStack() const { return m_historyStack; }
    const QStringList &redoStack() const { return m_redoStack; }

    // ---- Operations ----
    // The asynchronous ones return at once; awaiting the task is optional.
    // (Coroutines here take their arguments by value, and every awaited task
    // is named first: GCC 12 may destroy temporaries of a co_await
    // expression twice.)

    // With the stage shown: drops the still while a video is the wallpaper,
    // otherwise loads the saved still from disk.
    QCoro::Task<> reloadImage();

    // Brings back the previous still; the one shown goes to the redo history.
    QCoro::Task<> undoWallpaper();
    // Brings back the still that the last undo stepped past.
    QCoro::Task<> redoWallpaper();
    // Shows the shipped photograph, keeping the one shown in the history.
    QCoro::Task<> restoreSystemDefaultStage();
    // Undoes while the default photograph is shown with a history, else shows it.
    QCoro::Task<> eyeLongPressStageAction();
    // Hides the stage wallpaper, keeping every file.
    void clearBackground();

    void setPanels(OpenPanel openFile) { m_openPanel = std::move(openFile); }
    // Asks for a still and applies it.
    QCoro::Task<> pickLocalImage();
    // Asks for a video and seats it.
    void pickLocalVideo();
    // Makes the still in the file the wallpaper; `status` becomes the status line.
    QCoro::Task<> applyImageData(QString filePath, QString status);
    // Copies the video into the data folder and makes it the looping wallpaper.
    void seatWallpaperVideo(const QString &filePath, const QString &status);
    // Downloads the http(s) image named by `customURLString`.
    QCoro::Task<> applyRemoteURL();
    // Downloads a random 1920 × 1080 photograph.
    QCoro::Task<> fetchPicsumRandom();

    // Slider setters: a visible veil or any glass brings a hidden stage with a
    // still or a video back.
    void applyOverlayOpacity(double value);
    void applyBubbleOpacity(double value);
    void toggleVideoAudioMuted();

Q_SIGNALS:
    void changed();
    // Launch applied the still it decoded, or found none to show.
    void launchStillSettled();

private:
    struct Decoded
    {
        QImage image;
        double luminance = 0.45;
        QByteArray jpeg; // the image re-encoded, when asked for
        int candidate = -1;
    };
    struct Download;

    // Off the main thread: decode by content and measure; quality ≥ 0 also
    // encodes a JPEG copy.
    static Decoded decodeFile(const QString &path, int jpegQuality);
    static Decoded decodeBytes(const QByteArray &bytes, int jpegQuality);
    static Decoded decodeFirst(const QStringList &candidates, const QString &currentFile);
    // Runs `work` on the thread pool and resumes on the main thread.
    QCoro::Task<Decoded> offThread(std::function<Decoded()> work);
    QCoro::Task<Decoded> offThread(QFuture<Decoded> running);
    void settleLaunchStill();

    QCoro::Task<> launch();
    void loadPersisted();
    // Loads the first decodable still of the saved paths; false when none
    // qualified or a newer operation took over (`superseded` then true).
    // With `shipped`, the same job decodes the shipped photograph into it
    // when no saved still qualified.
    QCoro::Task<bool> loadCurrentFromDisk(bool *superseded = nullptr, Decoded *shipped = nullptr);
    QCoro::Task<bool> installShipDefaultStage();
    // Installs the shipped picture as the current one; `keep` names the values
    // a user set while launch ran, which the picture leaves as they are.
    struct Kept
    {
        bool enabled = false;
        bool address = false;
    };
    void applyShipDefaultStage(const Decoded &decoded, Kept keep);
    void saveAsCurrent(const Decoded &decoded);
    void persist();
    // Holds every save made while it lives and writes once at its end, so an
    // operation that sets several saved values writes background.json once.
    class PersistOnce
    {
    public:
        explicit PersistOnce(BackgroundSettings &owner) : m_owner(owner) { ++m_owner.m_persistHold; }
        ~PersistOnce();
        PersistOnce(const PersistOnce &) = delete;
        PersistOnce &operator=(const PersistOnce &) = delete;

    private:
        BackgroundSettings &m_owner;
    };
    void pushCurrentToHistoryIfNeeded(bool clearRedo);
    void cleanupOldWallpaperVideos(const QString &keeping, const std::optional<QString> &also);
    // The file panel, opening in `preferredFolder` when it exists, else the home folder.
    std::optional<QString> askForFile(const QString &message, const QString &preferredFolder,
                                      const QString &filter) const;
    QCoro::Task<> fetchAndApply(QUrl url, QString status);
    QCoro::Task<Download> download(QUrl url);

    // Deletes a file listed in the stacks, only when it lies in the history folder.
    void removeHistoryFile(const QString &path) const;
    // Copies the current still into the history folder under `prefix`-<ms>.jpg.
    std::optional<QString> copyIntoHistory(const QString &source, const QString &prefix) const;
    void trimStack(QStringList &stack) const;
    bool showsDefault() const;
    void setLoadedImage(const QImage &image, std::optional<double> luminance = std::nullopt);
    void setCurrentImagePath(const std::optional<QString> &value);
    void setVideoFilePath(const std::optional<QString> &value);
    void setPhotoCredit(const std::optional<StagePhotoCredit> &value);
    void setIsLoadingRemote(bool value);
    void setImageLuminance(double value);
    void updateUndoRedo();
    void reactPersist();
    template <typename T> bool assign(T &field, const T &value);

    Environment m_env;
    const Clock *m_clock = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    OpenPanel m_openPanel;

    QString m_supportDir;
    QString m_configPath;
    QString m_currentImageFile;
    QString m_historyDir;

    bool m_isEnabled = false;
    double m_overlayOpacity = 0.35;
    double m_bubbleOpacity = 0.62;
    bool m_animateKenBurns = true;
    bool m_useVideo = false;
    bool m_videoPlaybackPaused = false;
    bool m_videoAudioMuted = true;
    double m_videoAudioVolume = 0.5;
    QImage m_loadedImage;
    double m_imageLuminance = 0.45;
    std::optional<QString> m_statusMessage;
    bool m_isLoadingRemote = false;
    QString m_customURLString;
    bool m_canUndo = false;
    bool m_canRedo = false;
    std::optional<StagePhotoCredit> m_photoCredit;
    std::optional<QString> m_videoFilePath;

    std::optional<QString> m_currentImagePath;
    QStringList m_historyStack;
    QStringList m_redoStack;
    bool m_suppressPersist = false;
    // background.json exists but could not be read: it is kept aside, never
    // overwritten, and not touched at all by the saves that launch makes.
    bool m_configUnreadable = false;
    bool m_launching = false;
    // What the user set while launch was still on its way: its late result
    // never overwrites these.
    Kept m_setDuringLaunch;
    int m_persistHold = 0;
    bool m_persistPending = false;
    quint64 m_fetchGeneration = 0;
    // Bumped by every operation that changes the wallpaper; a decode whose
    // operation is no longer the newest is dropped.
    quint64 m_imageGeneration = 0;
    int m_decoding = 0;
    bool m_configFound = false;
    bool m_awaitingLaunchStill = false;
    QFuture<QImage> m_launchStill;
};
