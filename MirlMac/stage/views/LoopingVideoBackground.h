#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

class VideoSurface;

// A local video as the stage wallpaper: no controls, filling its area (the
// picture covers it and is cropped, never letterboxed), starting again from
// the first frame each time it reaches the end. Any area without a frame
// shows the stage's near-black.
//
// The picture surface lives as long as this widget; its player is built for
// one file and rebuilt only when the path changes. Pause, mute and volume
// are applied to the running player. Playing starts one turn of the event
// loop after a build, and whatever pause state holds by then wins.
class LoopingVideoBackground : public QWidget
{
    Q_OBJECT
public:
    // The near-black behind and around the video: an opaque grey of white level 0.06.
    static constexpr double kNearBlackWhiteLevel = 0.06;

    explicit LoopingVideoBackground(QWidget *parent = nullptr);
    ~LoopingVideoBackground() override;

    // Builds the player for `path`, or, when that path is already playing,
    // only applies the other settings. The volume is used clamped to 0…1.
    void seat(const QString &path, bool paused, bool muted, float volume);

    QString currentPath() const { return m_currentPath; }
    bool wantsPlay() const { return m_wantsPlay; }
    // How many players have been built; a new path builds one, nothing else does.
    int builds() const { return m_builds; }
    VideoSurface *surface() const { return m_surface; }

    // The end of the video: back to the first frame, then play on or stay
    // paused as the latest pause state says.
    void loop();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Stops and drops the player, keeping the surface; the next seat rebuilds.
    void softTeardown();

    VideoSurface *m_surface;
    QString m_currentPath;
    bool m_wantsPlay = true;
    bool m_hasPlayer = false;
    int m_builds = 0;
};
