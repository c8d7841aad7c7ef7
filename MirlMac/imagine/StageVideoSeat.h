#pragma once
#include <QString>
#include <QUrl>

// What the canvas video player drives: one player that shows one clip at a
// time. The app's is the shared video surface; tests use a stand-in.
class StageClipPlayer
{
public:
    virtual ~StageClipPlayer() = default;
    // Takes `url` as the clip (stopping the one before); an empty URL stops
    // and releases the clip.
    virtual void setClip(const QUrl &url) = 0;
    virtual void play() = 0;
    // Starts again from the beginning at the end, without end.
    virtual void setLooping(bool looping) = 0;
    virtual void setMuted(bool muted) = 0;
    // 0 … 1.
    virtual void setVolume(float volume) = 0;
};

// Keeps the canvas video's player seated on one file. Every update of the
// screen seats the clip again; the same file (by its cleaned path, so "a/./b"
// and "a/x/../b" are one file) keeps the running player, its position and its
// paused or playing state and only takes the new sound settings, while another
// file stops the old clip and starts the new one from its beginning, looping.
// A file that cannot be played is seated like any other and not tried again
// until another file was seated.
class StageVideoSeat
{
public:
    explicit StageVideoSeat(StageClipPlayer &player) : m_player(player) {}
    ~StageVideoSeat();

    void seat(const QUrl &url, bool muted, double volume);
    // Stops and releases the clip; the player itself stays for a later seat.
    void teardown();

    bool isSeated() const { return m_seated; }
    // The cleaned path of the seated file; empty when nothing is seated.
    QString currentPath() const { return m_currentPath; }
    // The path a URL seats under.
    static QString seatPath(const QUrl &url);

private:
    StageClipPlayer &m_player;
    QString m_currentPath;
    bool m_seated = false;
};
