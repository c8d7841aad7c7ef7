/*
 * Plays a video with Qt Multimedia and paints its frames as ordinary widget content. The player
 * pushes frames into the sink, takeFrame keeps the newest and asks for a repaint, and paintEvent
 * fetches the picture through currentFrame. The frame, its converted image and the stale flag
 * belong together: a new frame marks the image stale, and the next reader converts it. The end of
 * the media either restarts playback or is passed on as a signal, depending on the looping flag.
 */
#include "VideoSurface.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QVideoSink>
#include <algorithm>

namespace {
// Before the first frame the surface asks for a 16:9 area.
constexpr QSize kSizeHint{640, 360};
} // namespace

VideoSurface::VideoSurface(QWidget *parent)
    : QWidget(parent), m_player(new QMediaPlayer(this)), m_audio(new QAudioOutput(this)), m_sink(new QVideoSink(this))
{
    m_player->setAudioOutput(m_audio);
    m_player->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &VideoSurface::takeFrame);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::EndOfMedia)
            return;
        if (!m_looping) {
            Q_EMIT endOfMedia();
            return;
        }
        // Not every media backend loops by itself: start again from the top.
        m_player->setPosition(0);
        m_player->play();
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
        if (error == QMediaPlayer::NoError)
            return;
        Q_EMIT errorOccurred(text.isEmpty() ? QStringLiteral("The video could not be played.") : text);
    });
}

VideoSurface::~VideoSurface()
{
    // Frames must stop arriving before the widget goes.
    disconnect(m_sink, nullptr, this, nullptr);
    // The player is a child object, deleted only later by the base class destructor, so it is
    // still valid here.
    m_player->stop();
}

void VideoSurface::setSource(const QUrl &source)
{
    m_player->setSource(source);
    // takeFrame ignores invalid frames, so the last picture would stay on screen if it were not
    // dropped here. A new, non-empty source keeps the old picture until its first frame arrives.
    if (source.isEmpty()) {
        m_frame = QVideoFrame();
        m_image = QImage();
        m_imageStale = false;
        update();
    }
}

QUrl VideoSurface::source() const
{
    return m_player->source();
}

void VideoSurface::play()
{
    m_player->play();
}

void VideoSurface::pause()
{
    m_player->pause();
}

void VideoSurface::stop()
{
    m_player->stop();
}

void VideoSurface::seek(qint64 positionMs)
{
    m_player->setPosition(positionMs);
}

bool VideoSurface::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 VideoSurface::position() const
{
    return m_player->position();
}

qint64 VideoSurface::duration() const
{
    return m_player->duration();
}

void VideoSurface::setLooping(bool looping)
{
    // The flag is read when the end is reached, so a change during playback already counts for the
    // current run.
    m_looping = looping;
    m_player->setLoops(looping ? QMediaPlayer::Infinite : QMediaPlayer::Once);
}

void VideoSurface::setVolume(float volume)
{
    m_audio->setVolume(std::clamp(volume, 0.0f, 1.0f));
}

float VideoSurface::volume() const
{
    return m_audio->volume();
}

void VideoSurface::setMuted(bool muted)
{
    m_audio->setMuted(muted);
}

bool VideoSurface::isMuted() const
{
    return m_audio->isMuted();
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
    // qFuzzyCompare works relative to its operands and is of little use next to zero; adding 1 to
    // both makes radii of 0 and 1e-15 count as equal.
    if (qFuzzyCompare(m_cornerRadius + 1, radius + 1))
        return;
    m_cornerRadius = radius;
    update();
}

QImage VideoSurface::currentFrame() const
{
    // Frames are turned into images only when someone looks: a hidden
    // surface converts nothing.
    if (m_imageStale) {
        m_image = m_frame.isValid() ? m_frame.toImage() : QImage();
        // Cleared even when the conversion gave a null image, so a failed frame is not tried again
        // on every paint.
        m_imageStale = false;
    }
    return m_image;
}

QSize VideoSurface::sizeHint() const
{
    return m_frame.isValid() ? m_frame.size() : kSizeHint;
}

void VideoSurface::takeFrame(const QVideoFrame &frame)
{
    if (!frame.isValid())
        return; // keep showing the last frame
    m_frame = frame;
    m_imageStale = true;
    // This only schedules a paint, so several frames arriving before it cost one conversion,
    // unless someone calls currentFrame in between.
    update();
    Q_EMIT frameChanged();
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
        // The clip follows the widget, not the picture: where the frame leaves bars, it is the
        // outer corners that are rounded.
        shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
        painter.setClipPath(shape);
    }
    // The frame scaled by the chosen mode, centred; filling crops the overflow.
    const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(size()), m_aspectMode);
    QRectF target(QPointF(), scaled);
    // A 640x360 frame in a 400x400 widget becomes 400x225 with KeepAspectRatio, leaving 87.5 above
    // and below. With KeepAspectRatioByExpanding it becomes about 711x400, and some 156 are cut
    // off at each side.
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, image);
}
