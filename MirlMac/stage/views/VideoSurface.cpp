/*
 * Shows a video's frames in a widget and passes playback commands on to a player made when first
 * needed. Each new frame reaches takeFrame, which either marks the picture stale while the widget
 * is hidden or has convertFrame turn it into an image on the worker pool. The finished image lands
 * in m_image, which paintEvent reads through currentFrame. Looping, volume and mute are stored
 * here as well, so they can be set before there is a player.
 */
#include "VideoSurface.h"

#include "stage/VideoPlayback.h"
#include "media/MediaModule.h"
#include "platform/WorkerThread.h"

#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {
// Before the first frame the surface asks for a 16:9 area.
constexpr QSize kSizeHint{640, 360};
} // namespace

VideoSurface::VideoSurface(QWidget *parent) : QWidget(parent) {}

VideoSurface::~VideoSurface() = default;

VideoPlayback *VideoSurface::player()
{
    // The module is looked up once. If it has no entry, m_player stays null and later calls return
    // null without asking again.
    if (m_playerAsked)
        return m_player.get();
    m_playerAsked = true;
    const MediaModule::Entry *module = MediaModule::shared().entry;
    if (!module)
        return nullptr;
    m_player.reset(module->makeVideoPlayback());
    m_player->setEvents({
        [this] { takeFrame(); },
        [this] {
            // m_looping is read when the clip ends, so a change made during playback counts. A
            // looping surface emits no endOfMedia.
            if (!m_looping) {
                Q_EMIT endOfMedia();
                return;
            }
            // Not every media backend loops by itself: start again from the top.
            m_player->setPosition(0);
            m_player->play();
        },
        [this](const QString &text) {
            Q_EMIT errorOccurred(text.isEmpty() ? QStringLiteral("The video could not be played.") : text);
        },
    });
    // The setters only store their values while there is no player, so the stored ones are applied
    // here.
    m_player->setLoops(m_looping);
    m_player->setVolume(m_volume);
    m_player->setMuted(m_muted);
    return m_player.get();
}

void VideoSurface::setSource(const QUrl &source)
{
    m_source = source;
    // An empty source clears the picture and does not create a player just for that.
    if (source.isEmpty()) {
        if (m_player) {
            m_player->setSource(source);
            m_player->clearFrame();
        }
        m_image = QImage();
        m_imageStale = false;
        // A conversion still running carries the old number, so its late result is dropped instead
        // of bringing the cleared picture back.
        ++m_frameGeneration;
        update();
        return;
    }
    if (VideoPlayback *p = player())
        p->setSource(source);
    else
        Q_EMIT errorOccurred(QStringLiteral("The video could not be played."));
}

QUrl VideoSurface::source() const
{
    return m_source;
}

void VideoSurface::play()
{
    if (VideoPlayback *p = player())
        p->play();
}

void VideoSurface::pause()
{
    if (m_player)
        m_player->pause();
}

void VideoSurface::stop()
{
    if (m_player)
        m_player->stop();
}

void VideoSurface::seek(qint64 positionMs)
{
    if (m_player)
        m_player->setPosition(positionMs);
}

bool VideoSurface::isPlaying() const
{
    return m_player && m_player->isPlaying();
}

qint64 VideoSurface::position() const
{
    return m_player ? m_player->position() : 0;
}

qint64 VideoSurface::duration() const
{
    return m_player ? m_player->duration() : 0;
}

void VideoSurface::setLooping(bool looping)
{
    m_looping = looping;
    if (m_player)
        m_player->setLoops(looping);
}

void VideoSurface::setVolume(float volume)
{
    m_volume = std::clamp(volume, 0.0f, 1.0f);
    if (m_player)
        m_player->setVolume(m_volume);
}

float VideoSurface::volume() const
{
    return m_player ? m_player->volume() : m_volume;
}

void VideoSurface::setMuted(bool muted)
{
    m_muted = muted;
    if (m_player)
        m_player->setMuted(muted);
}

bool VideoSurface::isMuted() const
{
    return m_player ? m_player->isMuted() : m_muted;
}

void VideoSurface::setAspectRatioMode(Qt::AspectRatioMode mode)
{
    if (m_aspectMode == mode)
        return;
    m_aspectMode = mode;
    update();
}

void VideoSurface::setCornerRadius(qreal radius)
{
    radius = std::max<qreal>(0, radius);
    // qFuzzyCompare compares relative to the values' size and is no use near 0, so both sides are
    // shifted by 1: radius 0 against 0 becomes 1 against 1.
    if (qFuzzyCompare(m_cornerRadius + 1, radius + 1))
        return;
    m_cornerRadius = radius;
    update();
}

QImage VideoSurface::currentFrame() const
{
    // Frames are turned into images only when someone looks: a hidden
    // surface converts nothing.
    if (m_imageStale && !m_converting) {
        // This conversion runs on the caller's thread. While a pool conversion is running this is
        // skipped and the last finished image is returned.
        ++m_convertedHere;
        m_image = m_player ? m_player->frameImage() : QImage();
        m_imageStale = false;
    }
    return m_image;
}

QSize VideoSurface::sizeHint() const
{
    const QSize frame = m_player ? m_player->frameSize() : QSize();
    return frame.isEmpty() ? kSizeHint : frame;
}

void VideoSurface::takeFrame()
{
    // A hidden surface converts nothing until someone looks.
    if (!isVisible()) {
        m_imageStale = true;
        Q_EMIT frameChanged();
        return;
    }
    // One on screen has each frame converted on the worker pool (a large
    // frame takes milliseconds) and paints the last converted meanwhile; a
    // frame that arrives during a conversion waits, and only the newest is
    // converted next.
    if (m_converting) {
        // A flag is enough, not a queue: if frames 2, 3 and 4 arrive while 1 converts, one more
        // conversion follows.
        m_frameWaiting = true;
        return;
    }
    convertFrame();
}

void VideoSurface::convertFrame()
{
    std::function<QImage()> make = m_player ? m_player->frameImageMaker() : std::function<QImage()>();
    // Cleared before the job starts, so finding it set afterwards means a frame arrived during the
    // conversion.
    m_frameWaiting = false;
    if (!make)
        return;
    m_converting = true;
    const quint64 generation = m_frameGeneration;
    runThen(workerPool(), this, std::move(make), [this, generation](const QImage &image) {
        // Cleared even when the result is dropped, otherwise takeFrame would only set the waiting
        // flag from then on.
        m_converting = false;
        if (generation == m_frameGeneration) {
            m_image = image;
            m_imageStale = false;
            ++m_convertedAhead;
            update();
            Q_EMIT frameChanged();
        }
        // Outside the generation check, so a frame that arrived after the source was cleared still
        // gets its turn.
        if (m_frameWaiting)
            convertFrame();
    });
}

void VideoSurface::paintEvent(QPaintEvent *)
{
    const QImage image = currentFrame();
    if (image.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_cornerRadius > 0) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
        painter.setClipPath(shape);
    }
    // The frame scaled by the chosen mode, centred; filling crops the overflow.
    const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(size()), m_aspectMode);
    // For a 1920x1080 frame in an 800x800 widget, keeping the aspect ratio gives 800x450 with 175
    // free above and below; expanding gives about 1422x800, with some 311 cut off at each side.
    QRectF target(QPointF(), scaled);
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, image);
}
