#include "StageBackground.h"

#include "theme/BandedPaint.h"

#include "stage/BackgroundSettings.h"
#include "LoopingVideoBackground.h"
#include "StagePrelude.h"
#include "VideoSurface.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "platform/WorkerThread.h"

#include <QEvent>
#include <QFuture>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace {

QColor nearBlack()
{
    return QColor::fromRgbF(StageBackground::kNearBlackWhiteLevel, StageBackground::kNearBlackWhiteLevel,
                            StageBackground::kNearBlackWhiteLevel);
}

// The largest scale of the drift: the fitted still is prepared at this size,
// so every pose draws it at or under its own resolution.
constexpr double kDriftScaleMax = StageBackground::kDriftScaleStart + StageBackground::kDriftScaleTravel;

// The drift runs over a linear 0…2 value: there (0…1) and back (1…2), each
// half eased in and out.
double phaseOf(double value)
{
    const double half = value <= 1 ? value : 2 - value;
    return Style::easeInOut().valueForProgress(std::clamp(half, 0.0, 1.0));
}

// The next drift step is looked for this far ahead on the drift's clock, in
// steps of this many milliseconds (well under a frame, so the step's pose is
// within a small fraction of a repaint step of the pose when it shows).
constexpr int kStepLookAheadMs = 8000;
constexpr int kStepSearchMs = 4;

// The veil over an area, in bands: a translucent fill of the whole window in
// one call is split across Qt's paint threads and waited for.
void paintVeil(QPainter &painter, const QRectF &area, const QColor &veil)
{
    BandedPaint::inBands(painter, area, [&](const QRectF &band) { painter.fillRect(band, veil); });
}

} // namespace

// The veil over the wallpaper: its own layer so that it lies over the video
// view too. It takes no clicks.
class StageBackground::Veil : public QWidget
{
public:
    explicit Veil(StageBackground *stage) : QWidget(stage), m_stage(stage)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // A drift step drawn ahead holds the veil already.
        if (m_stage->m_veilInPicture)
            return;
        const QColor veil = m_stage->shownVeilColor();
        if (veil.alpha() == 0)
            return;
        QPainter painter(this);
        paintVeil(painter, QRectF(event->rect()), veil);
    }

private:
    StageBackground *m_stage;
};

StageBackground::StageBackground(BackgroundSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_veil(new Veil(this))
    , m_drift(new QVariantAnimation(this))
    , m_veilAnimation(new QVariantAnimation(this))
    , m_animate(settings.animateKenBurns())
    , m_veilTarget(settings.overlayOpacity())
    , m_veilShown(settings.overlayOpacity())
    , m_enabled(settings.isEnabled())
    , m_skinID(SkinStore::shared().selectedID())
    , m_videoBackdropTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("stageBackground"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Stage"));

    m_drift->setStartValue(0.0);
    m_drift->setEndValue(2.0);
    m_drift->setDuration(2 * kDriftMs);
    m_drift->setLoopCount(-1);
    connect(m_drift, &QVariantAnimation::valueChanged, this, &StageBackground::driftTick);

    m_videoBackdropTimer->setSingleShot(true);
    connect(m_videoBackdropTimer, &QTimer::timeout, this, &StageBackground::refreshVideoBackdrop);
    m_liveStillPrepare = new QTimer(this);
    m_liveStillPrepare->setSingleShot(true);
    m_liveStillPrepare->setInterval(kLiveStillPrepareMs);
    connect(m_liveStillPrepare, &QTimer::timeout, this, &StageBackground::prepareLiveStill);

    m_veilAnimation->setDuration(kVeilAnimationMs);
    m_veilAnimation->setEasingCurve(Style::easeOut());
    connect(m_veilAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_veilShown = v.toDouble();
        repaintStage({m_veil});
    });

    connect(&m_settings, &BackgroundSettings::changed, this, &StageBackground::follow);
    connect(&SkinStore::shared(), &SkinStore::changed, this, &StageBackground::followSkin);
    connect(&MotionPreference::shared(), &MotionPreference::changed, this, &StageBackground::followDriftConditions);

    m_imageKey = m_settings.loadedImage().cacheKey();
    syncVideo();
    syncKenBurns();
    refreshBackdrop();
}

StageBackground::~StageBackground() = default;

StageBackground::Pose StageBackground::pose(double k, bool animate)
{
    if (!animate)
        return {};
    return {kDriftScaleStart + kDriftScaleTravel * k,
            QPointF(kDriftStartX + kDriftTravelX * k, kDriftStartY + kDriftTravelY * k)};
}

QRectF StageBackground::imageRect(const QSizeF &image, const QSizeF &area, const Pose &pose)
{
    const QSizeF frame(std::max(area.width(), 1.0), std::max(area.height(), 1.0));
    if (image.isEmpty())
        return QRectF(QPointF(), frame);
    const QSizeF filled = image.scaled(frame, Qt::KeepAspectRatioByExpanding) * pose.scale;
    QRectF rect(QPointF(), filled);
    rect.moveCenter(QPointF(frame.width() / 2, frame.height() / 2) + pose.offset);
    return rect;
}

bool StageBackground::showsVideo() const
{
    return m_settings.isEnabled() && m_settings.useVideo() && m_settings.videoFilePath().has_value();
}

bool StageBackground::showsStill() const
{
    return m_settings.isEnabled() && !showsVideo() && !m_settings.loadedImage().isNull();
}

bool StageBackground::isDrifting() const
{
    return m_drift->state() == QAbstractAnimation::Running;
}

double StageBackground::shownVeil() const
{
    if (!m_settings.isEnabled() || m_veilTarget <= kVeilThreshold)
        return 0;
    return std::clamp(m_veilShown, 0.0, 1.0);
}

QColor StageBackground::shownVeilColor() const
{
    const double opacity = shownVeil();
    return opacity > 0 ? MirlTheme::faded(MirlTheme::bg(), opacity) : QColor(Qt::transparent);
}

double StageBackground::stepDistance(const Pose &a, const Pose &b, double longSide)
{
    return std::abs(a.scale - b.scale) * longSide / 2 + std::abs(a.offset.x() - b.offset.x())
        + std::abs(a.offset.y() - b.offset.y());
}

void StageBackground::setDrawsStepsAhead(bool ahead)
{
    m_drawsStepsAhead = ahead;
    if (!ahead) {
        dropSteps();
    }
}

StageBackground::Pose StageBackground::currentPose() const
{
    return pose(m_k, m_animate);
}

QColor StageBackground::baseColor() const
{
    return m_settings.isEnabled() ? nearBlack() : MirlTheme::bg();
}

void StageBackground::follow()
{
    // The state announces every change through one signal (status lines,
    // history, downloads …): only what the stage shows is worth a repaint.
    const std::optional<QString> video = showsVideo() ? m_settings.videoFilePath() : std::nullopt;
    const Shown shown{m_settings.isEnabled(), m_settings.overlayOpacity(), m_settings.loadedImage().cacheKey(),
                      m_settings.animateKenBurns(), video.value_or(QString()), m_settings.videoPlaybackPaused(),
                      m_settings.videoAudioMuted(), m_settings.videoAudioVolume()};
    if (shown == m_shown)
        return;
    m_shown = shown;
    bool backdropStale = false;

    const bool enabled = m_settings.isEnabled();
    if (enabled != m_enabled) {
        m_enabled = enabled;
        backdropStale = true;
    }

    // The veil glides to a new opacity; turning the stage on or off does not animate it.
    const double veil = m_settings.overlayOpacity();
    if (veil != m_veilTarget) {
        m_veilTarget = veil;
        m_veilAnimation->stop();
        if (isVisible() && enabled) {
            m_veilAnimation->setStartValue(m_veilShown);
            m_veilAnimation->setEndValue(veil);
            m_veilAnimation->start();
        } else {
            m_veilShown = veil;
        }
        backdropStale = true;
    }

    const qint64 imageKey = m_settings.loadedImage().cacheKey();
    const bool animate = m_settings.animateKenBurns();
    if (imageKey != m_imageKey || animate != m_animate) {
        // A new still, or the drift turned on or off: the drift starts again
        // from its start pose (or the still settles to fill exactly).
        m_imageKey = imageKey;
        m_animate = animate;
        syncKenBurns();
        backdropStale = true;
    }

    const QString videoBefore = m_video ? m_video->currentPath() : QString();
    syncVideo();
    if ((m_video ? m_video->currentPath() : QString()) != videoBefore) {
        m_videoFrame = QImage();
        backdropStale = true;
    }

    followDriftConditions();
    if (backdropStale)
        refreshBackdrop();
    repaintStage({this, m_veil});
}

void StageBackground::followSkin()
{
    const QString skin = SkinStore::shared().selectedID();
    if (skin != m_skinID) {
        // Another skin builds the stage afresh: a new video view and a new drift.
        m_skinID = skin;
        rebuild();
    }
    refreshBackdrop();
    repaintStage({this, m_veil});
}

void StageBackground::rebuild()
{
    delete m_video.data();
    m_videoFrame = QImage();
    syncVideo();
    syncKenBurns();
}

void StageBackground::syncVideo()
{
    if (!showsVideo()) {
        delete m_video.data();
        return;
    }
    const QString path = *m_settings.videoFilePath();
    // The video view belongs to one path: another path gets a view of its own.
    if (m_video && m_video->currentPath() != path)
        delete m_video.data();
    if (!m_video) {
        m_video = new LoopingVideoBackground(this);
        m_video->setGeometry(rect());
        connect(m_video->surface(), &VideoSurface::frameChanged, this, &StageBackground::followVideoFrame);
        m_video->show();
        m_veil->raise();
    }
    m_video->seat(path, m_settings.videoPlaybackPaused(), m_settings.videoAudioMuted(),
                  float(m_settings.videoAudioVolume()));
}

void StageBackground::syncKenBurns()
{
    m_drift->stop();
    dropSteps();
    m_k = 0;
    m_drawnPose = currentPose();
    if (m_animate)
        m_drift->setCurrentTime(0);
    followDriftConditions();
    repaintStage({this});
}

bool StageBackground::driftWanted() const
{
    const QWidget *window = this->window();
    return m_animate && showsStill() && isVisible() && !(window && window->isMinimized())
        && !MotionPreference::shared().reduceMotion();
}

void StageBackground::repaintStage(std::initializer_list<QWidget *> parts)
{
    // Panes kept as pictures over the stage lay them again over what moved
    // beneath (see StageBackdrop::noteStageRepaint).
    StageBackdrop::of(this)->noteStageRepaint();
    for (QWidget *part : parts)
        part->update();
}

void StageBackground::followDriftConditions()
{
    const bool wanted = driftWanted();
    switch (m_drift->state()) {
    case QAbstractAnimation::Running:
        if (!wanted) {
            m_drift->pause();
            // A drift standing still keeps no step drawn ahead.
            dropSteps();
        }
        break;
    case QAbstractAnimation::Paused:
        if (wanted)
            m_drift->resume();
        break;
    case QAbstractAnimation::Stopped:
        if (wanted)
            m_drift->start();
        break;
    }
}

void StageBackground::driftTick(const QVariant &value)
{
    m_k = phaseOf(value.toDouble());
    // The drift moves the drawn pose in steps, each once the picture's edge
    // has moved a visible distance and each a repaint of the whole stage.
    // Paints in between (a patch under an animated control) draw the same
    // pose, so they neither hold the drift back nor leave a seam.
    const Pose now = currentPose();
    const double side = std::max(width(), height());
    if (stepDistance(now, m_drawnPose, side) >= kRepaintStep) {
        // The step drawn ahead shows once the drift has come to it: its pose
        // is the drift's pose a few milliseconds before or after now.
        const bool ahead = !m_step.isNull() && stepDistance(m_stepFor.pose, now, side) < kRepaintStep / 2;
        m_drawnPose = ahead ? m_stepFor.pose : now;
        repaintStage({this});
    }
}

void StageBackground::drawNextStepAhead()
{
    if (!m_drawsStepsAhead || m_stepBusy || m_drift->state() == QAbstractAnimation::Stopped || !driftWanted()
        || m_fitted.isNull())
        return;
    const QSize area(std::max(width(), 1), std::max(height(), 1));
    if (m_fittedFor != area * kDriftScaleMax || StageBackdrop::of(this)->isLiveResizing())
        return;
    const double side = std::max(width(), height());
    const qreal dpr = devicePixelRatioF();
    const QColor veil = shownVeilColor();
    StepPicture next{m_fitted.cacheKey(), area, m_drawnPose, veil.rgba(), dpr};
    if (m_stepFor == StepPicture{next.fitted, area, m_stepFor.pose, next.veil, dpr} && stepIsAhead())
        return;
    const int now = m_drift->currentTime();
    const int loop = 2 * kDriftMs;
    int at = now;
    bool found = false;
    while (!found && at < now + kStepLookAheadMs) {
        at += kStepSearchMs;
        next.pose = pose(phaseOf(double(at % loop) / kDriftMs), m_animate);
        found = stepDistance(next.pose, m_drawnPose, side) >= kRepaintStep;
    }
    if (!found)
        return;
    m_stepBusy = true;
    const QSize image = m_settings.loadedImage().size();
    // A window-sized picture: on the one thread kept for large work, so its
    // painting's peak of memory stays in one heap.
    runThen(largeWorkThread(), this,
            [fitted = m_fitted, image, next, veil, spare = std::exchange(m_spareStep, QImage())]() mutable {
                          const QSize size = (QSizeF(next.area) * next.dpr).toSize();
                          QImage picture = std::move(spare);
                          if (picture.size() != size || picture.format() != QImage::Format_RGB32)
                              picture = QImage(size, QImage::Format_RGB32);
                          picture.setDevicePixelRatio(next.dpr);
                          picture.fill(nearBlack());
                          QPainter painter(&picture);
                          paintStill(painter, fitted, image, next.area, next.pose, QRectF(QPointF(), QSizeF(next.area)),
                                     true, veil);
                          painter.end();
                          return picture;
                      },
            [this, next, at](const QImage &picture) {
            m_stepBusy = false;
            // Kept only while the drift still runs on the same picture; the
            // step shows when the drift reaches it.
            if (!m_drawsStepsAhead || m_drift->state() == QAbstractAnimation::Stopped || m_fitted.cacheKey() != next.fitted)
                return;
            m_step = picture;
            m_stepFor = next;
            m_stepAt = at;
            // The drift went past it (or elsewhere) meanwhile: the next one then.
            if (!stepIsAhead()) {
                m_spareStep = std::exchange(m_step, QImage());
                m_stepFor = {};
                drawNextStepAhead();
            }
        });
}

void StageBackground::drawNextStepAheadAfterFrame()
{
    // The stage is the first layer of a frame of the whole window. A worker
    // woken now may be queued on the processor this thread paints on (the
    // kernel places a woken thread beside its waker when it finds no idle
    // processor it may use) and would take a turn there in the middle of the
    // frame; woken once the frame is painted, it runs while this thread waits.
    if (std::exchange(m_stepAheadPosted, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_stepAheadPosted = false;
            drawNextStepAhead();
        },
        Qt::QueuedConnection);
}

void StageBackground::dropSteps()
{
    m_step = QImage();
    m_stepFor = {};
    m_shownStep = QImage();
    m_shownStepFor = {};
    m_spareStep = QImage();
}

bool StageBackground::stepIsAhead() const
{
    // The step after the one shown, still ahead on the drift's clock.
    const int now = m_drift->currentTime();
    return !m_step.isNull() && m_stepAt > now && m_stepAt - now <= kStepLookAheadMs
        && stepDistance(m_stepFor.pose, m_drawnPose, std::max(width(), height())) >= kRepaintStep / 2;
}

void StageBackground::refreshBackdrop()
{
    // A video frame's backdrop being made meanwhile is out of date.
    ++m_backdropGeneration;
    StageBackdrop *backdrop = StageBackdrop::of(this);
    if (!backdrop)
        return;
    QImage source;
    if (m_settings.isEnabled())
        source = showsVideo() ? m_videoFrame : m_settings.loadedImage();
    if (source.isNull()) {
        m_backdropPicture = QImage();
        if (!backdrop->picture().isNull() || !backdrop->backdrop().isNull())
            backdrop->clear();
        return;
    }
    const bool drifting = m_animate && showsStill();
    const QColor veil = backdropVeil(m_veilTarget);
    // The veil is laid over the backdrop's blurs, not into its picture: a
    // new veil (a slider being dragged) keeps the picture and the blurs.
    const BackdropSource made{source.cacheKey(), drifting};
    if (made == m_backdropSource && !m_backdropPicture.isNull()
        && backdrop->picture().cacheKey() == m_backdropPicture.cacheKey()) {
        backdrop->setVeil(veil);
        return;
    }
    m_backdropSource = made;
    if (showsVideo()) {
        m_backdropPicture = backdropPictureOf(source, false, Qt::transparent, kVideoBackdropPixels);
        backdrop->setPicture(m_backdropPicture, {}, FrostBackdrop::Motion::moving, veil);
        return;
    }
    // Made on the thread pool before the window's first frame, when that
    // picture is the one asked for here.
    if (const auto prepared = StagePrelude::take(source, drifting, veil)) {
        m_backdropPicture = prepared->picture;
        backdrop->setPicture(prepared->picture, prepared->backdrop, FrostBackdrop::Motion::still, veil);
        return;
    }
    m_backdropPicture = backdropPictureOf(source, drifting, Qt::transparent);
    backdrop->setPicture(m_backdropPicture, {}, FrostBackdrop::Motion::still, veil);
}

void StageBackground::followVideoFrame()
{
    if (!m_video)
        return;
    // The video view repaints its new frame itself, and what lies over it
    // with it.
    repaintStage({});
    if (m_videoBackdropBusy) {
        m_videoFrameWaiting = true;
        return;
    }
    // The first frame is taken at once; later ones once the interval has passed.
    if (!m_videoBackdropTimer->isActive())
        m_videoBackdropTimer->start(m_videoFrame.isNull() ? 0 : kVideoBackdropMs);
}

void StageBackground::refreshVideoBackdrop()
{
    StageBackdrop *backdrop = StageBackdrop::of(this);
    if (!m_video || !showsVideo() || !backdrop || !backdrop->window())
        return;
    const QImage frame = m_video->surface()->currentFrame();
    if (frame.isNull())
        return;
    m_videoBackdropBusy = true;
    m_videoFrameWaiting = false;
    const quint64 generation = m_backdropGeneration;
    const QColor veil = backdropVeil(m_veilTarget);
    const QSize windowSize = backdrop->window()->size();
    runThen(workerPool(), this, [frame, veil, windowSize] { return videoBackdropOf(frame, veil, windowSize); },
        [this, frame, generation](const VideoBackdrop &made) {
            m_videoBackdropBusy = false;
            // Handed over unless the video went or the backdrop was made
            // anew meanwhile (a new veil or skin); then the frame is taken again.
            if (m_video && showsVideo() && generation == m_backdropGeneration) {
                ++m_backdropGeneration;
                ++m_videoBackdropRefreshes;
                m_videoFrame = frame;
                m_backdropPicture = made.picture;
                m_backdropSource = {frame.cacheKey(), false};
                StageBackdrop::of(this)->setPicture(made.picture, made.backdrop, FrostBackdrop::Motion::moving,
                                                    made.backdrop.veil());
                // The panes over the video paint with it at once, even when
                // the video stands still.
                repaintStage({m_video.data()});
            } else if (m_video && showsVideo()) {
                m_videoFrameWaiting = true;
            }
            if (m_videoFrameWaiting) {
                m_videoFrameWaiting = false;
                followVideoFrame();
            }
        });
}

StageBackground::VideoBackdrop StageBackground::videoBackdropOf(const QImage &frame, const QColor &veil,
                                                                const QSize &windowSize)
{
    VideoBackdrop made;
    made.picture = backdropPictureOf(frame, false, Qt::transparent, kVideoBackdropPixels);
    made.backdrop = FrostBackdrop::fromPicture(made.picture, windowSize, FrostBackdrop::Quality::full,
                                               FrostBackdrop::Motion::moving)
                        .withVeil(veil);
    made.backdrop.prepareBlurs();
    return made;
}

QColor StageBackground::backdropVeil(double opacity)
{
    if (opacity <= kVeilThreshold)
        return Qt::transparent;
    return MirlTheme::faded(MirlTheme::bg(), std::clamp(opacity, 0.0, 1.0));
}

QSize StageBackground::fittedStillSize(const QSize &source, const QSize &area, bool drifting, qreal dpr)
{
    const double scale = drifting ? kDriftScaleMax : 1.0;
    const QSizeF target = imageRect(source, area, {scale, {}}).size() * dpr;
    return target.toSize().expandedTo(QSize(1, 1));
}

QImage StageBackground::fittedStillOf(const QImage &source, const QSize &area, bool drifting, qreal dpr)
{
    return source.scaled(fittedStillSize(source.size(), area, drifting, dpr), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
}

QImage StageBackground::backdropPictureOf(const QImage &source, bool drifting, const QColor &veil, int maxPixels)
{
    // The still as the drift shows it halfway (a little enlarged about its
    // centre), under the veil; at a modest size, since it is only blurred.
    QSizeF crop = source.size();
    if (drifting)
        crop /= kDriftScaleStart + kDriftScaleTravel / 2;
    QRectF cropRect(QPointF(), crop);
    cropRect.moveCenter(QRectF(source.rect()).center());
    const QSize size = crop.toSize().scaled(maxPixels, maxPixels, Qt::KeepAspectRatio)
                           .boundedTo(crop.toSize())
                           .expandedTo(QSize(1, 1));
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(nearBlack());
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(picture.rect()), source, cropRect);
    if (veil.alpha() > 0)
        painter.fillRect(picture.rect(), veil);
    painter.end();
    return picture;
}

void StageBackground::paintStill(QPainter &painter, const QImage &fitted, const QSize &image, const QSize &area,
                                 const Pose &pose, const QRectF &region, bool smooth, const QColor &veil)
{
    const QRectF target = imageRect(image, area, pose);
    const QRectF whole(QPointF(0, 0), QSizeF(area));
    // The floor shows only where an opaque still leaves some of the stage
    // uncovered (a stretched one covers each pixel it overlaps by half).
    if (fitted.hasAlphaChannel() || !target.adjusted(1, 1, -1, -1).contains(whole))
        painter.fillRect(whole, nearBlack());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // In bands, as one scaled copy of the whole window is split across Qt's
    // paint threads and waited for; the pixels are the same.
    // The veil over each band as it is drawn, while the band is in the cache.
    BandedPaint::inBands(painter, region, [&](const QRectF &band) {
        painter.drawImage(target, fitted, QRectF(QPointF(), fitted.size()));
        if (veil.alpha() > 0)
            painter.fillRect(band, veil);
    });
}

void StageBackground::paintEvent(QPaintEvent *event)
{
    m_veilInPicture = false;
    QPainter painter(this);
    if (!showsStill()) {
        painter.fillRect(rect(), baseColor());
        return;
    }

    const QImage &image = m_settings.loadedImage();
    const double prepared = m_animate ? kDriftScaleMax : 1.0;
    const QSize area(std::max(width(), 1), std::max(height(), 1));
    // While the window is being resized the copy of the last size is drawn
    // stretched; the still is scaled afresh once the resize settles.
    const bool sizeMoved = m_fittedFor != area * prepared;
    const bool live = StageBackdrop::of(this)->isLiveResizing();
    if (m_fittedKey != image.cacheKey() || m_fitted.isNull() || (sizeMoved && !live)) {
        // Scale the still once per image and size; each frame then draws
        // this copy, at or under its own resolution. The first frame's copy
        // is made on the thread pool while the window is built.
        const qreal dpr = devicePixelRatioF();
        QImage fitted = StagePrelude::takeFittedStill(image, fittedStillSize(image.size(), area, m_animate, dpr))
                            .value_or(QImage());
        if (fitted.isNull())
            fitted = fittedStillOf(image, area, m_animate, dpr);
        // In the format the paint engine draws from without converting.
        m_fitted = fitted.convertToFormat(fitted.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                   : QImage::Format_RGB32);
        m_fitted.setDevicePixelRatio(dpr);
        dropSteps();
        m_fittedKey = image.cacheKey();
        m_fittedFor = area * prepared;
    }
    // While the drift runs (or waits, paused) it sets the drawn pose; a
    // settled still is drawn as it stands.
    if (m_drift->state() == QAbstractAnimation::Stopped)
        m_drawnPose = currentPose();
    const Pose pose = m_drawnPose;
    QRectF target = imageRect(image.size(), area, pose);
    const bool exact = pose == Pose() && m_fittedFor == area * prepared;
    if (exact) {
        // Exactly filling: a plain copy at whole points.
        const QRectF drawn(target.topLeft().toPoint(), m_fitted.deviceIndependentSize());
        if (m_fitted.hasAlphaChannel() || !drawn.contains(QRectF(rect())))
            painter.fillRect(rect(), baseColor());
        painter.drawImage(target.topLeft().toPoint(), m_fitted);
        if (!live && (m_liveStill.isNull() || m_liveStillFor != m_fitted.cacheKey()
                      || m_liveStillVeil != shownVeilColor().rgba()))
            m_liveStillPrepare->start();
        return;
    }
    const QRectF region(event->rect());
    // A drift step drawn ahead, veil and all: copied as it stands.
    const StepPicture shown{m_fitted.cacheKey(), area, pose, shownVeilColor().rgba(), devicePixelRatioF()};
    if (!live && !m_step.isNull() && m_stepFor == shown) {
        // The step drawn ahead has come: it is the one shown now, kept for
        // the paints of parts of the stage (a streaming reply's) until the next.
        m_spareStep = std::exchange(m_shownStep, std::exchange(m_step, QImage()));
        m_shownStepFor = std::exchange(m_stepFor, StepPicture());
    }
    if (!live && !m_shownStep.isNull() && m_shownStepFor == shown) {
        BandedPaint::inBands(painter, region, [&](const QRectF &) { painter.drawImage(QPointF(), m_shownStep); });
        m_veilInPicture = true;
        if (region.contains(QRectF(rect())))
            ++m_stepsDrawnAhead;
        drawNextStepAheadAfterFrame();
        return;
    }
    // While a live resize runs the still is a draft until the resize
    // settles: it is drawn with the nearest pixel, a plain scaled copy on
    // this thread, not a filtered fill the paint engine hands to worker
    // threads. The settle repaints it filtered. The veil is laid with it,
    // band by band while each band is fresh in the cache, so a step covers
    // the window once and the veil's own layer paints nothing.
    if (!live) {
        m_liveStillDirectPaints = 0;
        // A still resting in a pose keeps its veiled copy for the next drag,
        // made at an idle moment rather than in the drag's first steps; a
        // drifting still keeps none (each step is a new picture anyway).
        if (m_drift->state() != QAbstractAnimation::Stopped)
            m_liveStill = QImage();
        else if (m_liveStill.isNull() || m_liveStillFor != m_fitted.cacheKey()
                 || m_liveStillVeil != shownVeilColor().rgba())
            m_liveStillPrepare->start();
    }
    if (live && paintLiveStill(painter, region, target))
        return;
    if (live) {
        const QColor veil = shownVeilColor();
        if (veil.alpha() > 0) {
            paintStill(painter, m_fitted, image.size(), area, pose, QRectF(event->rect()), false, veil);
            ++m_stillResamples;
            m_veilInPicture = true;
            drawNextStepAheadAfterFrame();
            return;
        }
    }
    paintPosed(painter, event->rect(), image.size(), pose, !live);
    drawNextStepAheadAfterFrame();
}

void StageBackground::prepareLiveStill()
{
    // Only for a resting (exactly fitted or posed), opaque still: the copy is
    // what the next drag's steps lay while the still covers the window.
    if (StageBackdrop::of(this)->isLiveResizing() || m_fitted.isNull() || m_fitted.hasAlphaChannel()
        || m_drift->state() != QAbstractAnimation::Stopped || !isVisible())
        return;
    const QColor veil = shownVeilColor();
    if (!m_liveStill.isNull() && m_liveStillFor == m_fitted.cacheKey() && m_liveStillVeil == veil.rgba())
        return;
    QImage still = m_fitted.copy();
    if (veil.alpha() > 0) {
        QPainter p(&still);
        p.fillRect(QRectF(QPointF(), m_fitted.deviceIndependentSize()), veil);
    }
    m_liveStill = std::move(still);
    m_liveStillFor = m_fitted.cacheKey();
    m_liveStillVeil = veil.rgba();
}

bool StageBackground::paintLiveStill(QPainter &painter, const QRectF &region, const QRectF &target)
{
    // The still as scaled for the size before the drag, centred where this
    // step's fit centres it and laid without scaling: a copy of whole pixels,
    // the veil laid into it once per drag. Only while it covers the window
    // and is at most a little larger than this step's fit would draw it; a
    // window grown past it is drawn stretched.
    const qreal dpr = devicePixelRatioF();
    const QSizeF kept = m_fitted.deviceIndependentSize();
    if (m_fitted.hasAlphaChannel() || kept.width() * kLiveStillMaxZoom < target.width()
        || kept.width() > target.width() * kLiveStillMaxZoom)
        return false;
    const QPointF centred = target.center() - QPointF(kept.width(), kept.height()) / 2;
    const QPointF at(std::round(centred.x() * dpr) / dpr, std::round(centred.y() * dpr) / dpr);
    if (!QRectF(at, kept).contains(QRectF(rect())))
        return false;
    const QColor veil = shownVeilColor();
    if (m_liveStill.isNull() || m_liveStillFor != m_fitted.cacheKey() || m_liveStillVeil != veil.rgba()) {
        // The drag's first steps lay the veil band by band over the copy
        // (making the veiled copy would cost a step as much again, and the
        // steps after the first make the pictures of the panes over the
        // stage); the third whole paint makes the copy the rest of the drag
        // lays. A paint of a part (a scroll bar's) makes none.
        const bool whole = region.contains(QRectF(rect()));
        if (!whole || m_liveStillDirectPaints < kLiveStillDirectPaints) {
            if (whole)
                ++m_liveStillDirectPaints;
            BandedPaint::inBands(painter, region, [&](const QRectF &band) {
                painter.drawImage(at, m_fitted);
                if (veil.alpha() > 0)
                    painter.fillRect(band, veil);
            });
            m_veilInPicture = true;
            ++m_liveStillCopies;
            ++m_liveVeilsLaid;
            return true;
        }
        ++m_liveVeilsLaid;
        m_liveStill = m_fitted;
        if (veil.alpha() > 0)
            BandedPaint::intoBands(m_liveStill, [&](QPainter &p) { p.fillRect(QRectF(QPointF(), kept), veil); });
        m_liveStillFor = m_fitted.cacheKey();
        m_liveStillVeil = veil.rgba();
    }
    BandedPaint::inBands(painter, region, [&](const QRectF &) { painter.drawImage(at, m_liveStill); });
    m_veilInPicture = true;
    ++m_liveStillCopies;
    return true;
}

void StageBackground::paintPosed(QPainter &painter, const QRect &area, const QSize &image, const Pose &pose,
                                 bool smooth)
{
    const QSize stage(std::max(width(), 1), std::max(height(), 1));
    const Posed now{m_fitted.cacheKey(), size(), pose, smooth};
    if (!(m_posedFor == now))
        m_posed = QPixmap();
    const bool whole = area.contains(rect());
    if (m_posed.isNull() && whole && m_lastWhole == now) {
        // The second whole paint in this pose: the stage is drawn once more,
        // into the copy the paints that follow lay.
        const qreal dpr = devicePixelRatioF();
        QImage posed((QSizeF(size()) * dpr).toSize(), QImage::Format_RGB32);
        posed.setDevicePixelRatio(dpr);
        QPainter p(&posed);
        paintStill(p, m_fitted, image, stage, pose, QRectF(rect()), smooth, Qt::transparent);
        p.end();
        ++m_stillResamples;
        m_posed = QPixmap::fromImage(std::move(posed));
        m_posedFor = now;
    }
    if (whole)
        m_lastWhole = now;
    if (m_posed.isNull()) {
        ++m_stillResamples;
        paintStill(painter, m_fitted, image, stage, pose, QRectF(area), smooth, Qt::transparent);
        return;
    }
    ++m_posedCopies;
    const qreal dpr = m_posed.devicePixelRatio();
    painter.drawPixmap(QRectF(area), m_posed, QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
}

void StageBackground::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Laid out before the first frame: the launch still is scaled to this
    // size on the thread pool meanwhile.
    if (m_settings.isEnabled() && !showsVideo())
        StagePrelude::fitStill(size(), m_settings.animateKenBurns(), devicePixelRatioF());
    if (m_video)
        m_video->setGeometry(rect());
    m_veil->setGeometry(rect());
}

void StageBackground::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchWindow();
    m_veilShown = m_veilTarget;
    followDriftConditions();
}

void StageBackground::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_posed = QPixmap(); // a hidden stage keeps no copy of itself
    followDriftConditions();
}

void StageBackground::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        watchWindow();
        refreshBackdrop();
    }
}

void StageBackground::watchWindow()
{
    QWidget *window = this->window();
    if (window == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = window;
    if (window && window != this)
        window->installEventFilter(this);
    connect(StageBackdrop::of(this), &StageBackdrop::resizeSettled, this, qOverload<>(&QWidget::update),
            Qt::UniqueConnection);
}

bool StageBackground::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange)
        followDriftConditions();
    return QWidget::eventFilter(watched, event);
}
