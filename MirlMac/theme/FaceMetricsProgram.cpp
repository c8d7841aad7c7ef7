// pellumbra-face-metrics: measures texts, each in a font family of its own,
// for the app, in a process of its own.
//
//   pellumbra-face-metrics <pixel size> [-platform <name>]
//
// Reads one "family<TAB>text" a line on standard input and writes, a line
// each in the same order, "<line height> <text width>". Loading a family's
// face takes the font database's lock; here it never holds up the app's own
// text layout. The app starts it on its own platform, so that the faces are
// set up (hinting, smoothing) as the app's are.
#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const int pixelSize = std::atoi(argv[1]);
    if (pixelSize <= 0)
        return 2;
    QGuiApplication app(argc, argv);
    std::string line;
    while (std::getline(std::cin, line)) {
        const QString sample = QString::fromUtf8(line);
        const qsizetype tab = sample.indexOf(u'\t');
        if (tab < 0)
            return 2;
        QFont font(sample.left(tab));
        font.setPixelSize(pixelSize);
        const QFontMetricsF metrics(font);
        // Written whole, in the C form whatever the locale.
        const QByteArray figures = QByteArray::number(metrics.height(), 'g', 17) + ' '
                                   + QByteArray::number(metrics.horizontalAdvance(sample.mid(tab + 1)), 'g', 17) + '\n';
        std::fwrite(figures.constData(), 1, size_t(figures.size()), stdout);
        std::fflush(stdout);
    }
    return 0;
}
