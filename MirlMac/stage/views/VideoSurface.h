#pragma once
#include <QImage>
#include <QUrl>
#include <QWidget>
#include <memory>

class VideoPlayback;

// The one widget that shows video: a media player whose frames are painted by
// the widget itself. The player comes from the media module, made when the
// surface is first given something to play. Because it is an
// ordinary painted widget (no native window), it can be clipped to a rounded
// shape and sits under translucent panes like any other view. Used by the
// Imagine canvas and the looping stage video.
class VideoSurface : public QWidget
{
    Q_OBJECT
public:
    explicit VideoSurface(QWidget *parent = nullptr);
    ~VideoSurface() override;

    // The video to show; an empty URL stops and clears the surface.
    void setSource(const QUrl &source);
    QUrl source() const;

    void play();
    void pause();
    // Stops and goes back to the start; the last frame stays shown.
    void stop();
    void seek(qint64 positionMs);
    bool isPlaying() const;
    qint64 position() const;
    qint64 duration() const;

    // Starts again from the beginning at the end, without end.
    void setLooping(bool looping);
    bool isLooping() const { return m_looping; }

    // 0 … 1.
    void setVolume(float volume);
    float volume() const;
    void setMuted(bool muted);
    bool isMuted() const;

    // How a frame fills the widget: fitted whole (the default), filling and
    // cropped, or stretched.
    void setAspectRatioMode(Qt::AspectRatioMode mode);
    Qt::AspectRatioMode aspectRatioMode() const { return m_aspectMode; }
    // Clips the picture to a rectangle with corners of this radius; 0 paints square corners.
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_cornerRadius; }

    // The frame shown now, as an image; null before the first frame.
    QImage currentFrame() const;
    // Frames converted on the calling (main) thread, and frames shown after
    // a conversion on the worker pool, since this surface was made.
    int framesConvertedHere() const { return m_convertedHere; }
    int framesConvertedAhead() const { return m_convertedAhead; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // The video played to its end (never while looping).
    void endOfMedia();
    // Playback failed; the text says why, in the user's words.
    void errorOccurred(const QString &message);
    // A new frame arrived.
    void frameChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The player, made on first use; none without the media module.
    VideoPlayback *player();
    void takeFrame();
    // Converts the current frame on the worker pool; the surface shows it once done.
    void convertFrame();

    std::unique_ptr<VideoPlayback> m_player;
    bool m_playerAsked = false;
    QUrl m_source;
    float m_volume = 1.0f;
    bool m_muted = false;
    mutable QImage m_image;
    mutable bool m_imageStale = false; // a frame arrived while hidden: converted when looked at
    mutable int m_convertedHere = 0;
    int m_convertedAhead = 0;
    bool m_converting = false;         // a frame is being converted on the worker pool
    bool m_frameWaiting = false;       // and another arrived meanwhile
    quint64 m_frameGeneration = 0;     // counts clears; a conversion from before one is dropped
    bool m_looping = false;
    Qt::AspectRatioMode m_aspectMode = Qt::KeepAspectRatio;
    qreal m_cornerRadius = 0;
};
