#include "VideoClip.h"

#include <QByteArray>
#include <QFile>
#include <cstdlib>

namespace VideoClip {

QString writeTwoColour(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral("YUV4MPEG2 W%1 H%2 F%3:1 Ip A1:1 C420jpeg\n")
                   .arg(kWidth)
                   .arg(kHeight)
                   .arg(kFramesPerSecond)
                   .toLatin1());
    struct Yuv
    {
        char y, u, v;
    };
    const Yuv blue{29, char(255), 107};
    const Yuv red{76, 85, char(255)};
    for (int frame = 0; frame < kFramesPerSecond; ++frame) {
        const Yuv colour = frame < kFramesPerSecond / 2 ? blue : red;
        file.write("FRAME\n");
        file.write(QByteArray(kWidth * kHeight, colour.y));
        file.write(QByteArray(kWidth * kHeight / 4, colour.u));
        file.write(QByteArray(kWidth * kHeight / 4, colour.v));
    }
    return path;
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace VideoClip
