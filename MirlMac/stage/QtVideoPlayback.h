#pragma once
#include "VideoPlayback.h"

#include <QObject>
#include <QVideoFrame>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

// The video player over Qt Multimedia: frames arrive through a video sink and
// are turned into images only when asked for. Lives in the media module.
class QtVideoPlayback final : public VideoPlayback
{
public:
    QtVideoPlayback();
    ~QtVideoPlayback() override;

    void setEvents(Events events) override { m_events = std::move(events); }
    void setSource(const QUrl &source) override;
    QUrl source() const override;
    void play() override;
    void pause() override;
    void stop() override;
    void setPosition(qint64 positionMs) override;
    bool isPlaying() const override;
    qint64 position() const override;
    qint64 duration() const override;
    void setLoops(bool forever) override;
    void setVolume(float volume) override;
    float volume() const override;
    void setMuted(bool muted) override;
    bool isMuted() const override;
    QSize frameSize() const override;
    QImage frameImage() const override;
    std::function<QImage()> frameImageMaker() const override;
    void clearFrame() override;

private:
    // Owns the player, its audio and its sink, and receives their signals on
    // the thread that made it.
    QObject m_context;
    QMediaPlayer *m_player;
    QAudioOutput *m_audio;
    QVideoSink *m_sink;
    QVideoFrame m_frame;
    Events m_events;
};
