/*
 * Plays one clip with a play button, a scrubber and a full-screen button laid over the picture.
 * setUrl() and the store's change signal both lead to update(), which hands the clip, mute flag
 * and volume to the seat; the seat works on the surface through SurfacePlayer. The controls act on
 * the surface directly, and its frame signal keeps the scrubber in step. For full screen the same
 * surface moves into a separate window and later back, without the clip being set again.
 */
#include "imagine/views/StageVideoPlayer.h"
#include "imagine/views/ImagineCanvasParts.h"
#include "imagine/ImagineStore.h"
#include "stage/views/StageAccentSlider.h"
#include "stage/views/VideoSurface.h"
#include "theme/FrostedGlass.h"
#include "kit/IconButton.h"
#include "theme/Style.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The inline controls: frosted round buttons in the bottom corners.
constexpr double kControlSymbolSize = 14;
constexpr double kControlFrameSize = 30;
constexpr int kControlInset = 12;
// The scrubber's gap to the buttons on either side.
constexpr int kScrubberGap = 10;

} // namespace

// The seat's player: the video surface.
class StageVideoPlayer::SurfacePlayer : public StageClipPlayer
{
public:
    explicit SurfacePlayer(VideoSurface *surface) : m_surface(surface) {}
    void setClip(const QUrl &url) override { m_surface->setSource(url); }
    void play() override { m_surface->play(); }
    void setLooping(bool looping) override { m_surface->setLooping(looping); }
    void setMuted(bool muted) override { m_surface->setMuted(muted); }
    void setVolume(float volume) override { m_surface->setVolume(volume); }

private:
    VideoSurface *m_surface;
};

// The initialisers follow the declaration order: the player needs the surface and the seat needs
// the player. Destruction runs the other way, and the surface, a child widget, goes after both.
StageVideoPlayer::StageVideoPlayer(ImagineStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_surface(new VideoSurface(this))
    , m_player(std::make_unique<SurfacePlayer>(m_surface))
    , m_seat(std::make_unique<StageVideoSeat>(*m_player))
    , m_playButton(new IconButton(QStringLiteral("pause.fill"), QStringLiteral("Pause"), this))
    , m_fullScreenButton(new IconButton(QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                        QStringLiteral("Full Screen"), this))
    , m_scrubber(new StageAccentSlider(0, 1, std::nullopt, this))
{
    m_scrubber->setAccessibleName(QStringLiteral("Playback position"));
    // A move by the user seeks; the clip's own progress only redraws.
    connect(m_scrubber, &StageAccentSlider::valueEdited, this, [this](double fraction) {
        // Without a duration there is nothing to scale by, so the move is ignored. With a duration
        // of 12000, a fraction of 0.25 seeks to 3000.
        if (const qint64 duration = m_surface->duration(); duration > 0)
            m_surface->seek(qint64(fraction * double(duration)));
    });
    connect(m_surface, &VideoSurface::frameChanged, this, &StageVideoPlayer::syncScrubber);
    m_surface->setAspectRatioMode(Qt::KeepAspectRatio);
    m_surface->setCornerRadius(ImagineLook::itemCornerRadius);
    m_surface->setAccessibleName(QStringLiteral("Video"));
    for (IconButton *button : {m_playButton, m_fullScreenButton}) {
        button->setFrosted(true);
        button->setSymbolSize(kControlSymbolSize);
        button->setFrameSize(kControlFrameSize);
    }
    m_fullScreenButton->setToolTip(QStringLiteral("Full Screen"));
    connect(m_playButton, &QAbstractButton::clicked, this, [this] {
        if (m_surface->isPlaying())
            m_surface->pause();
        else
            m_surface->play();
        syncPlayButton();
    });
    connect(m_fullScreenButton, &QAbstractButton::clicked, this, [this] { setFullScreen(!isFullScreen()); });
    connect(&m_store, &ImagineStore::changed, this, &StageVideoPlayer::update);
}

StageVideoPlayer::~StageVideoPlayer()
{
    // The full-screen window has no parent and would otherwise stay open holding the surface.
    // Ending full screen first also makes the surface a child again before the seat lets go of the
    // clip.
    setFullScreen(false);
    m_seat->teardown();
}

void StageVideoPlayer::setUrl(const QUrl &url)
{
    m_url = url;
    update();
}

// Hides QWidget::update() within this class: a call seats the clip again rather than asking for a
// repaint. The button is synced last because seating can change whether the clip plays.
void StageVideoPlayer::update()
{
    if (m_url.isEmpty())
        m_seat->teardown();
    else
        m_seat->seat(m_url, m_store.stageVideoMuted(), m_store.stageVideoVolume());
    syncPlayButton();
}

void StageVideoPlayer::syncPlayButton()
{
    const bool playing = m_surface->isPlaying();
    m_playButton->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_playButton->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void StageVideoPlayer::syncScrubber()
{
    // Progress would otherwise pull the handle away from the pointer during a drag.
    if (m_scrubber->isDragging())
        return;
    const qint64 duration = m_surface->duration();
    m_scrubber->setValue(duration > 0 ? double(m_surface->position()) / double(duration) : 0);
}

void StageVideoPlayer::paintEvent(QPaintEvent *)
{
    // Black behind the picture, as a player's letterbox, inside the rounded frame.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), ImagineLook::itemCornerRadius), Qt::black);
}

void StageVideoPlayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // In full screen the window's layout sizes the surface; setFullScreen(false) applies the
    // current frame later.
    if (!m_fullScreen)
        m_surface->setGeometry(rect());
    layoutControls();
    m_playButton->raise();
    m_fullScreenButton->raise();
    m_scrubber->raise();
}

// In a 400 by 300 frame, 30 by 30 buttons sit at x 12 and 358, y 258. QRect::right() is the last
// pixel inside, here 41, so one is added: the scrubber runs from 52 to 348, 296 wide. In a frame
// 104 wide or less its width is 0.
void StageVideoPlayer::layoutControls()
{
    const QSize button = m_playButton->sizeHint();
    m_playButton->setGeometry(QRect(QPoint(kControlInset, height() - kControlInset - button.height()), button));
    m_fullScreenButton->setGeometry(
        QRect(QPoint(width() - kControlInset - button.width(), height() - kControlInset - button.height()), button));
    const int left = m_playButton->geometry().right() + 1 + kScrubberGap;
    const int right = m_fullScreenButton->geometry().left() - kScrubberGap;
    const int h = m_scrubber->sizeHint().height();
    m_scrubber->setGeometry(left, m_playButton->geometry().center().y() - h / 2, std::max(0, right - left), h);
}

void StageVideoPlayer::setFullScreen(bool fullScreen)
{
    if (fullScreen == isFullScreen())
        return;
    if (fullScreen) {
        // The surface moves into a window of its own that fills the screen;
        // Escape or a double click brings it back.
        auto *window = new QWidget(nullptr, Qt::Window);
        // The window deletes itself and its children on closing, so the surface has to leave it
        // before then.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Imagine video"));
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, Qt::black);
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_surface->setCornerRadius(0);
        layout->addWidget(m_surface);
        window->installEventFilter(this);
        m_surface->installEventFilter(this);
        m_fullScreen = window;
        window->showFullScreen();
        return;
    }
    QWidget *window = m_fullScreen;
    // Cleared before the close below, so a nested setFullScreen(false) returns at once.
    m_fullScreen = nullptr;
    m_surface->removeEventFilter(this);
    // Changing the parent hides a widget, hence the show() below; lower() puts it back beneath the
    // controls.
    m_surface->setParent(this);
    m_surface->setCornerRadius(ImagineLook::itemCornerRadius);
    m_surface->setGeometry(rect());
    m_surface->lower();
    m_surface->show();
    if (window) {
        window->removeEventFilter(this);
        window->close();
    }
}

bool StageVideoPlayer::eventFilter(QObject *watched, QEvent *event)
{
    if (m_fullScreen && (watched == m_fullScreen || watched == m_surface)) {
        if ((event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            || event->type() == QEvent::MouseButtonDblClick) {
            setFullScreen(false);
            return true;
        }
        if (event->type() == QEvent::Close && watched == m_fullScreen) {
            // Closed by the window manager: take the surface back first.
            m_surface->setParent(this);
            // Queued, so that the window is not closed again from within its own close event.
            QMetaObject::invokeMethod(this, [this] { setFullScreen(false); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}
