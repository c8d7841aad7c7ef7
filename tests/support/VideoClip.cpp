/*
 * Writes one-second raw video clips and compares colours with a tolerance. Both writers share the
 * header, then append for each frame a marker and the Y, U and V planes, in that order. The first
 * half of the frames is blue in both clips.
 */
#include "VideoClip.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace VideoClip {

namespace {

// Opens the clip's file and writes its stream header: the size, the rate and
// 4:2:0 full-range frames.
bool startClip(QFile &file)
{
    // The file stays open for the caller, who appends the frames.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("YUV4MPEG2 W%1 H%2 F%3:1 Ip A1:1 C420jpeg\n")
                   .arg(kWidth)
                   .arg(kHeight)
                   .arg(kFramesPerSecond)
                   .toLatin1());
    return true;
}

} // namespace

QString writeTwoColour(const QString &path)
{
    QFile file(path);
    if (!startClip(file))
        return {};
    struct Yuv
    {
        char y, u, v;
    };
    const Yuv blue{29, char(255), 107};
    const Yuv red{76, 85, char(255)};
    for (int frame = 0; frame < kFramesPerSecond; ++frame) {
        // Switches by frame number: with 10 frames, 0 to 4 would be blue and 5 to 9 red.
        const Yuv colour = frame < kFramesPerSecond / 2 ? blue : red;
        file.write("FRAME\n");
        file.write(QByteArray(kWidth * kHeight, colour.y));
        file.write(QByteArray(kWidth * kHeight / 4, colour.u));
        file.write(QByteArray(kWidth * kHeight / 4, colour.v));
    }
    return path;
}

QString writeBlueThenStripes(const QString &path)
{
    QFile file(path);
    if (!startClip(file))
        return {};
    // Full-range BT.601, as C420jpeg reads.
    const auto colourAt = [](int frame, int x) {
        if (frame < kFramesPerSecond / 2)
            return QColor(0, 0, 255);
        return (x / kStripe) % 2 == 0 ? QColor(255, 0, 0) : QColor(0, 255, 0);
    };
    // Rounds, then limits to a byte. Pure blue gives U = 128 + 127.5, which rounds to 256 and
    // would wrap to 0 without the limit.
    const auto clampByte = [](double v) { return char(std::clamp(int(std::lround(v)), 0, 255)); };
    for (int frame = 0; frame < kFramesPerSecond; ++frame) {
        QByteArray y, u, v;
        for (int row = 0; row < kHeight; ++row)
            for (int x = 0; x < kWidth; ++x) {
                const QColor c = colourAt(frame, x);
                y.append(clampByte(0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue()));
            }
        // One chroma sample serves a block of two by two pixels, so these planes are half as wide
        // and half as high.
        for (int row = 0; row < kHeight / 2; ++row)
            for (int x = 0; x < kWidth / 2; ++x) {
                const QColor c = colourAt(frame, 2 * x); // stripes are whole chroma blocks wide
                u.append(clampByte(128 - 0.168736 * c.red() - 0.331264 * c.green() + 0.5 * c.blue()));
                v.append(clampByte(128 + 0.5 * c.red() - 0.418688 * c.green() - 0.081312 * c.blue()));
            }
        file.write("FRAME\n");
        file.write(y);
        file.write(u);
        file.write(v);
    }
    return path;
}

// Each channel may differ by up to `tolerance`, inclusive; alpha is not compared.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace VideoClip
