/*
 * Writes a raw video file: one text header, then for each frame a marker line and three planes of
 * a single colour.
 */
#include "support/TestClip.h"

#include <QByteArray>
#include <QFile>

namespace TestClip {

QString write(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral("YUV4MPEG2 W%1 H%2 F%3:1 Ip A1:1 C420jpeg\n")
                   .arg(width)
                   .arg(height)
                   .arg(framesPerSecond)
                   .toLatin1());
    struct Yuv
    {
        char y, u, v;
    };
    const Yuv blue{29, char(255), 107};
    const Yuv red{76, 85, char(255)};
    for (int frame = 0; frame < framesPerSecond; ++frame) {
        const Yuv colour = frame < framesPerSecond / 2 ? blue : red;
        file.write("FRAME\n");
        file.write(QByteArray(width * height, colour.y));
        // Each chroma plane has half the width and half the height: 64 by 48 gives 3072 bytes of
        // luma and 768 for each chroma plane.
        file.write(QByteArray(width * height / 4, colour.u));
        file.write(QByteArray(width * height / 4, colour.v));
    }
    return path;
}

} // namespace TestClip
