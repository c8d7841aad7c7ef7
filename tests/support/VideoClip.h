#pragma once
#include <QColor>
#include <QString>

// A one-second clip of uncompressed frames (YUV4MPEG2, which the FFmpeg
// media backend reads), in full-range 4:2:0: the first half second blue, the
// second half red, so the frame shown tells where playback is.
namespace VideoClip {
inline constexpr int kWidth = 64;
inline constexpr int kHeight = 48;
inline constexpr int kFramesPerSecond = 10;

// Writes the clip to `path`; returns the path, or an empty string on failure.
QString writeTwoColour(const QString &path);

// The same length and size, the first half second blue, the second half in
// upright stripes `kStripe` pixels wide, red and green by turns from the
// left: a later frame far from the first, with sharp edges.
inline constexpr int kStripe = 8;
QString writeBlueThenStripes(const QString &path);

// The colours agree within `tolerance` on each channel.
bool near(const QColor &a, const QColor &b, int tolerance = 12);
} // namespace VideoClip
