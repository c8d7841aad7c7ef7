/*
 * Forwards playback calls to one QMediaPlayer and hands its signals on as the callbacks in
 * m_events, each of which may be unset. The newest valid frame stays in m_frame, where the frame
 * getters read it. Neither setSource() nor stop() empties it, so a picture from the old source
 * remains until clearFrame() or the next frame.
 */
#include "QtVideoPlayback.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QVideoSink>

// m_context is declared before the pointers, so it already exists when it becomes the parent of
// all three objects.
QtVideoPlayback::QtVideoPlayback()
    : m_player(new QMediaPlayer(&m_context))
    , m_audio(new QAudioOutput(&m_context))
    , m_sink(new QVideoSink(&m_context))
{
    m_player->setAudioOutput(m_audio);
    m_player->setVideoSink(m_sink);
    QObject::connect(m_sink, &QVideoSink::videoFrameChanged, &m_context, [this](const QVideoFrame &frame) {
        if (!frame.isValid())
            return; // keep showing the last frame
        // Stored before the callback runs, so the receiver can ask for this very frame.
        m_frame = frame;
        if (m_events.frameArrived)
            m_events.frameArrived();
    });
    QObject::connect(m_player, &QMediaPlayer::mediaStatusChanged, &m_context, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia && m_events.reachedEnd)
            m_events.reachedEnd();
    });
    QObject::connect(m_player, &QMediaPlayer::errorOccurred, &m_context,
                     [this](QMediaPlayer::Error error, const QString &text) {
                         if (error != QMediaPlayer::NoError && m_events.failed)
                             m_events.failed(text);
                     });
}

// m_frame and m_events are destroyed before m_context, which still owns the sink; a frame
// delivered in between would write into dead members.
QtVideoPlayback::~QtVideoPlayback()
{
    // Frames must stop arriving before the receiver goes.
    QObject::disconnect(m_sink, nullptr, &m_context, nullptr);
    m_player->stop();
}

void QtVideoPlayback::setSource(const QUrl &source)
{
    m_player->setSource(source);
}

QUrl QtVideoPlayback::source() const
{
    return m_player->source();
}

void QtVideoPlayback::play()
{
    m_player->play();
}

void QtVideoPlayback::pause()
{
    m_player->pause();
}

void QtVideoPlayback::stop()
{
    m_player->stop();
}

void QtVideoPlayback::setPosition(qint64 positionMs)
{
    m_player->setPosition(positionMs);
}

bool QtVideoPlayback::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 QtVideoPlayback::position() const
{
    return m_player->position();
}

qint64 QtVideoPlayback::duration() const
{
    return m_player->duration();
}

void QtVideoPlayback::setLoops(bool forever)
{
    m_player->setLoops(forever ? QMediaPlayer::Infinite : QMediaPlayer::Once);
}

void QtVideoPlayback::setVolume(float volume)
{
    m_audio->setVolume(volume);
}

float QtVideoPlayback::volume() const
{
    return m_audio->volume();
}

void QtVideoPlayback::setMuted(bool muted)
{
    m_audio->setMuted(muted);
}

bool QtVideoPlayback::isMuted() const
{
    return m_audio->isMuted();
}

QSize QtVideoPlayback::frameSize() const
{
    return m_frame.isValid() ? m_frame.size() : QSize();
}

QImage QtVideoPlayback::frameImage() const
{
    return m_frame.isValid() ? m_frame.toImage() : QImage();
}

std::function<QImage()> QtVideoPlayback::frameImageMaker() const
{
    // An empty function means there is no frame; callers must test for it, because calling it
    // would throw.
    if (!m_frame.isValid())
        return {};
    // The lambda holds its own reference to the frame, so a later frame or clearFrame() does not
    // change what it converts.
    return [frame = m_frame] { return frame.toImage(); };
}

void QtVideoPlayback::clearFrame()
{
    m_frame = QVideoFrame();
}
