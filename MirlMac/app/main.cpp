#include "app/MirlMacApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellumbra Mac"));
    QApplication::setOrganizationDomain(QStringLiteral("pellumbra.app"));
    QApplication::setDesktopFileName(QStringLiteral("pellumbra-mac"));

    MirlMacApp shell;
    shell.start();
    app.exec();
    return 0;
}
