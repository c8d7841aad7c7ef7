/*
 * Shows one local video as a wallpaper and decides when it plays, pauses and starts over. A call
 * to seat either adjusts the loaded video or loads another and starts it through the event loop;
 * the surface's end signal leads to loop. Both the delayed start and loop read m_wantsPlay at the
 * moment they run, so the latest request counts.
 */
#include "LoopingVideoBackground.h"

#include "VideoSurface.h"

#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <algorithm>

LoopingVideoBackground::LoopingVideoBackground(QWidget *parent) : QWidget(parent), m_surface(new VideoSurface(this))
{
    setObjectName(QStringLiteral("loopingVideoBackground"));
    // Tells Qt not to clear the background first, which obliges paintEvent to cover the whole
    // area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_surface->setAspectRatioMode(Qt::KeepAspectRatioByExpanding);
    m_surface->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_surface->setFocusPolicy(Qt::NoFocus);
    // The surface reports the end without looping by itself, so this widget
    // decides: back to the start, and play only while play is wanted.
    m_surface->setLooping(false);
    connect(m_surface, &VideoSurface::endOfMedia, this, &LoopingVideoBackground::loop);
}

LoopingVideoBackground::~LoopingVideoBackground()
{
    softTeardown();
}

void LoopingVideoBackground::seat(const QString &path, bool paused, bool muted, float volume)
{
    const float vol = std::clamp(volume, 0.0f, 1.0f);
    m_wantsPlay = !paused;
    // Teardown clears the path, so an empty path would match it; the player flag is needed as
    // well.
    if (path == m_currentPath && m_hasPlayer) {
        if (m_wantsPlay)
            m_surface->play();
        else
            m_surface->pause();
        m_surface->setMuted(muted);
        m_surface->setVolume(vol);
        return;
    }
    if (m_hasPlayer)
        softTeardown();

    m_currentPath = path;
    m_surface->setMuted(muted);
    m_surface->setVolume(vol);
    m_surface->setSource(QUrl::fromLocalFile(path));
    m_hasPlayer = true;
    ++m_builds;
    const int build = m_builds;
    // Start on the next turn; a pause (or another path) that arrives first wins.
    QTimer::singleShot(0, this, [this, build] {
        // Seating two paths in one turn makes builds 1 and 2: the first timer sees 1 against 2 and
        // gives up, and only the second starts playback.
        if (build != m_builds || !m_hasPlayer)
            return;
        if (m_wantsPlay)
            m_surface->play();
        else
            m_surface->pause();
    });
}

void LoopingVideoBackground::softTeardown()
{
    if (!m_hasPlayer)
        return;
    m_surface->stop();
    m_surface->setSource(QUrl());
    m_hasPlayer = false;
    m_currentPath.clear();
}

void LoopingVideoBackground::loop()
{
    if (!m_hasPlayer)
        return;
    m_surface->seek(0);
    if (m_wantsPlay)
        m_surface->play();
    else
        m_surface->pause();
}

void LoopingVideoBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(kNearBlackWhiteLevel, kNearBlackWhiteLevel, kNearBlackWhiteLevel));
}

void LoopingVideoBackground::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the surface, so it has to be sized by hand.
    m_surface->setGeometry(rect());
}
