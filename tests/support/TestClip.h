#pragma once
#include <QString>

// Short video clips for the players' tests, written as uncompressed frames
// (YUV4MPEG2, full-range 4:2:0) that the FFmpeg backend plays without a codec.
namespace TestClip {

inline constexpr int width = 64;
inline constexpr int height = 48;
inline constexpr int framesPerSecond = 10;

// A one-second clip at `path`: the first half second blue, the second half
// red, so the last frame shown tells that playback reached the end. Returns
// the path, or an empty string when it cannot be written.
QString write(const QString &path);

} // namespace TestClip
