#pragma once
#include "stage/views/LoopingVideoBackground.h"
#include "theme/FrostedGlass.h"

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <initializer_list>

class BackgroundSettings;
class QTimer;
class QVariantAnimation;

// The backdrop of the whole main window, behind every pane. With the stage
// wallpaper off it is the skin's background colour. With it on, it is the
// stage's near-black, then the wallpaper (a looping video when one is set,
// else the still with a slow zoom-and-drift), then a veil of the skin's
// background at the veil opacity. It only reads the wallpaper state.
//
// It also hands the window's stage backdrop the picture the frosted panes
// blur: the still (or the video's current frame) under the veil. A still's
// picture changes only with the wallpaper, never with the drift, the veil or
// the skin (the veil is laid over the blurs already made), so the blur is
// rebuilt only then and when the window's size changes. A video's follows its frames, at most one every
// `kVideoBackdropMs`, each made and blurred on the worker pool at a small
// size; the panes lay that blur opaque, so the sharp frames beneath never
// show through them.
//
// The drift is a 24-second ease-in-out glide between two poses, there and
// back without end. It stands still while the stage is hidden or its window
// minimised, and when the desktop asks for reduced motion; it repaints only
// when the picture has moved by a visible amount. Each step's picture (the
// still resampled in the step's pose, under the veil) is drawn ahead on the
// worker pool while the previous step shows, so the step's repaint on the
// main thread copies it instead of resampling the whole window; the picture
// shown is kept until the next step, for repaints of parts of the stage.
class StageBackground : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kNearBlackWhiteLevel = 0.06;
    // No veil is drawn at or below this opacity.
    static constexpr double kVeilThreshold = 0.001;
    static constexpr int kVeilAnimationMs = 120;
    static constexpr int kDriftMs = 24000;
    // Start and end poses of the drift: scale, then offset in points.
    static constexpr double kDriftScaleStart = 1.08;
    static constexpr double kDriftScaleTravel = 0.04;
    static constexpr double kDriftStartX = -4;
    static constexpr double kDriftTravelX = 8;
    static constexpr double kDriftStartY = 2;
    static constexpr double kDriftTravelY = -5;
    // The drift repaints once the picture's edge has moved this far, in points.
    static constexpr double kRepaintStep = 0.5;
    // The picture handed to the backdrop is at most this long on its longer side.
    static constexpr int kBackdropPixels = 960;
    // A video frame handed to the backdrop is smaller still: it is made many
    // times a second, and every blur scales it down by four or more.
    static constexpr int kVideoBackdropPixels = 480;
    // The glass follows a playing video with at most one new blurred frame
    // in this many milliseconds (about 12 a second).
    static constexpr int kVideoBackdropMs = 80;

    struct Pose
    {
        double scale = 1;
        QPointF offset;
        bool operator==(const Pose &) const = default;
    };
    // The still's pose at drift phase k (0 the start pose, 1 the end pose);
    // without the drift the still exactly fills (scale 1, no offset).
    static Pose pose(double k, bool animate);
    // Where the still lies in an area: scaled to fill it (aspect kept,
    // centred), then scaled about the centre and moved by the pose. An empty
    // area counts as one point in that direction.
    static QRectF imageRect(const QSizeF &image, const QSizeF &area, const Pose &pose);

    // The picture the frosted panes blur for `source`: the still as the drift
    // shows it halfway (when `drifting`), at most `kBackdropPixels` long, under
    // a veil of `veil` (the skin's background at the veil opacity; none when
    // transparent). Safe on any thread.
    static QImage backdropPictureOf(const QImage &source, bool drifting, const QColor &veil,
                                    int maxPixels = kBackdropPixels);
    // What the frosted panes blur for one frame of a video in a window of
    // `windowSize`: the frame under `veil`, at most `kVideoBackdropPixels`
    // long, and that picture fitted to the window with the blurs of every
    // material made. Safe on any thread.
    struct VideoBackdrop
    {
        QImage picture;
        FrostBackdrop backdrop;
    };
    static VideoBackdrop videoBackdropOf(const QImage &frame, const QColor &veil, const QSize &windowSize);
    // The veil laid over the backdrop picture at the veil opacity `opacity`.
    static QColor backdropVeil(double opacity);
    // The still scaled once for an area of `area` points at `dpr` device
    // pixels a point: large enough for every pose of the drift (when
    // `drifting`), so each frame draws it at or under its own resolution.
    // Safe on any thread.
    static QImage fittedStillOf(const QImage &source, const QSize &area, bool drifting, qreal dpr);
    static QSize fittedStillSize(const QSize &source, const QSize &area, bool drifting, qreal dpr);

    explicit StageBackground(BackgroundSettings &settings, QWidget *parent = nullptr);
    ~StageBackground() override;

    BackgroundSettings &settings() const { return m_settings; }
    // The video view while a video wallpaper is shown.
    LoopingVideoBackground *video() const { return m_video; }
    // The drift phase now (0…1) and whether the drift is moving.
    double driftPhase() const { return m_k; }
    bool isDrifting() const;
    // The drift's clock (tests and benchmarks step it).
    QVariantAnimation *driftAnimation() const { return m_drift; }
    // The veil opacity drawn now (it glides to a new value), 0 when none is drawn.
    double shownVeil() const;
    // The pose the still is drawn in now.
    Pose currentPose() const;
    // The pose paints draw now: the drift's pose, as of its last step.
    Pose drawnPose() const { return m_drawnPose; }
    // What the frosted panes were last handed (null while nothing is): the
    // picture, without the veil, which the backdrop lays over its blurs.
    QImage backdropPicture() const { return m_backdropPicture; }
    // How many frames of a video the backdrop has been handed since this stage was made.
    int videoBackdropRefreshes() const { return m_videoBackdropRefreshes; }
    // Whether drift steps are drawn ahead on the worker pool (on by default;
    // tests and benchmarks turn it off to compare with the main thread's own paint).
    void setDrawsStepsAhead(bool ahead);
    // Paints (whole or part) that resampled the drifting still on the main
    // thread, and drift steps shown whole from a picture drawn ahead, since
    // this stage was made.
    int stillResamples() const { return m_stillResamples; }
    int stepsDrawnAhead() const { return m_stepsDrawnAhead; }
    // Whether the drift's next step is drawn and waiting (tests).
    bool nextStepIsDrawn() const { return stepIsAhead(); }
    // The distance between two poses as the picture's edge moves in an area
    // whose longer side is `longSide` points.
    static double stepDistance(const Pose &a, const Pose &b, double longSide);
    // The still (already scaled to `fitted` by `fittedStillOf`) drawn in
    // `pose` over an area of `area` points, with the floor where it leaves some
    // of the area uncovered, then the veil of colour `veil` over it; `smooth`
    // filters the scaling. Only the bands of `region` are drawn. The stage
    // paints with it and the worker pool draws drift steps ahead with it.
    static void paintStill(QPainter &painter, const QImage &fitted, const QSize &image, const QSize &area,
                           const Pose &pose, const QRectF &region, bool smooth, const QColor &veil);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Veil;

    void follow();
    void followSkin();
    void rebuild();
    void syncVideo();
    // Restarts the drift from its start pose (or settles it when unwanted).
    void syncKenBurns();
    // Runs or pauses the drift as visibility and the desktop allow.
    void followDriftConditions();
    // Whether the drift should move: wanted, still shown, the stage seen, motion allowed.
    bool driftWanted() const;
    void driftTick(const QVariant &value);
    // Draws the drift's next step on the large-work thread, unless it is drawn or being drawn.
    void drawNextStepAhead();
    // The same, once the frame being painted is done (one call however often asked).
    void drawNextStepAheadAfterFrame();
    bool stepIsAhead() const;
    // Forgets the steps drawn ahead, the one shown and the next.
    void dropSteps();
    // The veil's colour as drawn now; transparent when none is.
    QColor shownVeilColor() const;
    void refreshBackdrop();
    // A new video frame arrived: the backdrop follows it once the interval allows.
    void followVideoFrame();
    // Repaints `parts` (the stage itself, its veil, its video) for a change
    // of the stage's own, and counts it as one with the window's backdrop.
    void repaintStage(std::initializer_list<QWidget *> parts);
    // Makes the backdrop of the current video frame on the worker pool and hands it over.
    void refreshVideoBackdrop();
    void watchWindow();
    bool showsStill() const;
    bool showsVideo() const;
    QColor baseColor() const;

    // What the stage shows of the state, to tell a change that matters.
    struct Shown
    {
        bool enabled = false;
        double veil = 0;
        qint64 image = 0;
        bool animate = false;
        QString video;
        bool paused = false;
        bool muted = false;
        double volume = 0;
        bool operator==(const Shown &) const = default;
    };

    BackgroundSettings &m_settings;
    Shown m_shown;
    QPointer<LoopingVideoBackground> m_video;
    Veil *m_veil;
    QVariantAnimation *m_drift;
    QVariantAnimation *m_veilAnimation;
    double m_k = 0;
    // The pose every paint draws; the drift moves it in visible steps.
    Pose m_drawnPose;
    bool m_animate;
    double m_veilTarget = 0;
    double m_veilShown = 0;
    bool m_enabled;
    qint64 m_imageKey = 0;
    QString m_skinID;
    QImage m_videoFrame; // the video frame the backdrop was last made from
    QTimer *m_videoBackdropTimer;
    bool m_videoBackdropBusy = false;    // a frame's backdrop is being made
    bool m_videoFrameWaiting = false;    // a frame arrived meanwhile
    quint64 m_backdropGeneration = 0;    // counts hand-overs; a stale worker result is dropped
    int m_videoBackdropRefreshes = 0;
    QImage m_backdropPicture;
    // What the picture handed over was made from: the same again only needs a new veil.
    struct BackdropSource
    {
        qint64 source = 0;
        bool drifting = false;
        bool operator==(const BackdropSource &) const = default;
    };
    BackdropSource m_backdropSource;
    QPointer<QWidget> m_watchedWindow;
    // Paints the still in `pose` over `area` of the widget, through the copy
    // of the whole stage while the pose, size and copy it was drawn from stand.
    void paintPosed(QPainter &painter, const QRect &area, const QSize &image, const Pose &pose, bool smooth);
    // The whole stage as drawn in one pose: a veil being dragged or faded
    // repaints the stage beneath it at every step, and a scaled, filtered
    // draw of the whole window costs far more than a copy. Made by the
    // second whole paint in one pose (a drift step paints each pose once),
    // dropped when the pose, size or still changes.
    struct Posed
    {
        qint64 fitted = 0;
        QSize size;
        Pose pose;
        bool smooth = false;
        bool operator==(const Posed &) const = default;
    };
    QPixmap m_posed;
    Posed m_posedFor;     // what m_posed shows
    Posed m_lastWhole;    // what the last whole paint drew
    int m_posedCopies = 0;

public:
    // Paints that copied the stage as drawn in its pose (tests and benchmarks).
    int posedCopies() const { return m_posedCopies; }
    // Live resize steps that laid the veil over the still themselves, for
    // want of the veiled copy made while the stage rested (tests).
    int liveVeilsLaid() const { return m_liveVeilsLaid; }

private:
    // The still scaled to fill the widget, made once per image and size.
    QImage m_fitted;
    QSize m_fittedFor;
    qint64 m_fittedKey = 0;
    // A drift step drawn ahead: the whole stage in `pose` with the veil laid.
    struct StepPicture
    {
        qint64 fitted = 0;
        QSize area;
        Pose pose;
        QRgb veil = 0;
        qreal dpr = 1;
        bool operator==(const StepPicture &) const = default;
    };
    StepPicture m_stepFor;
    int m_stepAt = 0; // the drift's time (in ms, over all its loops) the step shows at
    QImage m_step;
    // The step drawn ahead that shows now.
    StepPicture m_shownStepFor;
    QImage m_shownStep;
    // A step's picture no longer shown, whose memory the next step drawn
    // ahead paints into: a fresh window-sized picture at every step was fresh
    // memory to fault in, and left free on whichever worker thread drew it.
    QImage m_spareStep;
    bool m_stepBusy = false;
    bool m_stepAheadPosted = false;
    bool m_drawsStepsAhead = true;
    // The paint under way laid the veil already (a drift step drawn ahead
    // holds it, a live resize's step lays it with the still).
    bool m_veilInPicture = false;
    // While a live resize runs: the still as scaled before the drag, with the
    // veil laid, copied at each step (see paintLiveStill).
    bool paintLiveStill(QPainter &painter, const QRectF &region, const QRectF &target);
    // The veiled copy a live resize lays, made while the stage rests (after
    // the window's size settled), so that a drag's first steps copy it at once
    // instead of laying the veil over the still in each.
    void prepareLiveStill();
    QTimer *m_liveStillPrepare = nullptr;
    static constexpr int kLiveStillPrepareMs = 0;
    static constexpr double kLiveStillMaxZoom = 1.15;
    QImage m_liveStill;
    qint64 m_liveStillFor = 0;
    QRgb m_liveStillVeil = 0;
    // Whole paints of this drag laid without the copy, and how many are.
    int m_liveStillDirectPaints = 0;
    static constexpr int kLiveStillDirectPaints = 2;
    int m_liveStillCopies = 0;
    int m_liveVeilsLaid = 0;
    int m_stillResamples = 0;
    int m_stepsDrawnAhead = 0;
};
