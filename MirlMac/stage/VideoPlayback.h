#pragma once
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>

// A media player that hands its frames over as images, behind the video
// surface. Made by the media module (Qt Multimedia), so the program links no
// media library; a plain interface, so no type crosses the module's edge but
// the toolkit's own. Events are called on the thread that made the player.
class VideoPlayback
{
public:
    struct Events
    {
        std::function<void()> frameArrived; // a new frame is current
        std::function<void()> reachedEnd;   // the media played to its end
        std::function<void(const QString &message)> failed;
    };

    virtual ~VideoPlayback() = default;
    virtual void setEvents(Events events) = 0;

    virtual void setSource(const QUrl &source) = 0;
    virtual QUrl source() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 positionMs) = 0;
    virtual bool isPlaying() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    // Whether the player itself starts again at the end.
    virtual void setLoops(bool forever) = 0;
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool isMuted() const = 0;

    // The current frame: its size (empty before the first) and, converted
    // when asked, its picture.
    virtual QSize frameSize() const = 0;
    virtual QImage frameImage() const = 0;
    // The current frame's conversion to a picture, to run on any thread: it
    // holds the frame itself, so a new frame meanwhile changes nothing.
    // Empty before the first frame.
    virtual std::function<QImage()> frameImageMaker() const = 0;
    // Forgets the current frame.
    virtual void clearFrame() = 0;
};
