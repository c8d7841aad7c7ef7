/*
 * Hands one clip to a player and skips the restart when the same cleaned path comes again, judged
 * by m_currentPath, which seat() sets and teardown() clears.
 */
#include "imagine/StageVideoSeat.h"
#include "imagine/ImagineScreenRules.h"

#include <QDir>

StageVideoSeat::~StageVideoSeat()
{
    if (m_seated)
        teardown();
}

QString StageVideoSeat::seatPath(const QUrl &url)
{
    if (url.isLocalFile())
        return QDir::cleanPath(url.toLocalFile());
    return url.adjusted(QUrl::NormalizePathSegments).toString();
}

void StageVideoSeat::seat(const QUrl &url, bool muted, double volume)
{
    const float clamped = ImagineScreen::clampedVolume(volume);
    const QString path = seatPath(url);
    if (m_seated && path == m_currentPath) {
        // The same clip: keep it running (or paused) where it is.
        m_player.setMuted(muted);
        m_player.setVolume(clamped);
        return;
    }
    teardown();
    m_currentPath = path;
    m_seated = true;
    // Sound and looping are set before play(), so no clip starts under the settings of the one
    // before.
    m_player.setMuted(muted);
    m_player.setVolume(clamped);
    m_player.setLooping(true);
    m_player.setClip(url);
    m_player.play();
}

void StageVideoSeat::teardown()
{
    if (m_seated)
        m_player.setClip(QUrl());
    m_seated = false;
    m_currentPath.clear();
}
