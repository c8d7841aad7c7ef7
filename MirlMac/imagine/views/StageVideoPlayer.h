#pragma once
#include "imagine/StageVideoSeat.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>

class IconButton;
class ImagineStore;
class StageAccentSlider;
class VideoSurface;

// The canvas video: the clip on the shared video surface, fitted whole inside
// the frame (letterboxed where the proportions differ), looping, with the
// store's mute flag and volume, clipped to the item frame's rounded corners.
// Two small round controls in its bottom corners pause and play the clip and
// show it over the whole screen; between them a scrubber shows where the clip
// is and, dragged or clicked, moves playback there. Every change of the store
// seats the clip again; the same file keeps playing (or stays paused) where it
// is, another file starts afresh.
class StageVideoPlayer : public QWidget
{
    Q_OBJECT
public:
    explicit StageVideoPlayer(ImagineStore &store, QWidget *parent = nullptr);
    ~StageVideoPlayer() override;

    // The clip to show; an empty URL stops and releases the clip.
    void setUrl(const QUrl &url);
    QUrl url() const { return m_url; }

    VideoSurface *surface() const { return m_surface; }
    const StageVideoSeat &seat() const { return *m_seat; }
    bool isFullScreen() const { return m_fullScreen != nullptr; }
    // The position control between the two buttons: 0 … 1 of the clip.
    StageAccentSlider *scrubber() const { return m_scrubber; }
    // Shows the clip over the whole screen, or brings it back into the frame.
    void setFullScreen(bool fullScreen);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class SurfacePlayer;
    void update();
    void layoutControls();
    void syncPlayButton();
    void syncScrubber();

    ImagineStore &m_store;
    VideoSurface *m_surface;
    std::unique_ptr<SurfacePlayer> m_player;
    std::unique_ptr<StageVideoSeat> m_seat;
    IconButton *m_playButton;
    IconButton *m_fullScreenButton;
    StageAccentSlider *m_scrubber;
    QPointer<QWidget> m_fullScreen;
    QUrl m_url;
};
