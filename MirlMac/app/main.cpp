#include "window/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellumbra Mac"));
    QApplication::setOrganizationDomain(QStringLiteral("pellumbra.app"));
    QApplication::setDesktopFileName(QStringLiteral("pellumbra-mac"));
    QApplication::setQuitOnLastWindowClosed(true);

    MainWindow window;
    window.show();
    return app.exec();
}
