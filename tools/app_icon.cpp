// Renders the app's icon for the desktop's icon theme at each size the
// hicolor theme uses, as <out>/hicolor/<n>x<n>/apps/pellumbra-mac.png.
#include "theme/AppIconTile.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_icon <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int size : AppIconTile::kThemeSizes) {
        const QString folder = out.filePath(QStringLiteral("hicolor/%1x%1/apps").arg(size));
        if (!QDir().mkpath(folder)
            || !AppIconTile::render(size).save(QDir(folder).filePath(QStringLiteral("pellumbra-mac.png")))) {
            std::fprintf(stderr, "app_icon: could not write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
