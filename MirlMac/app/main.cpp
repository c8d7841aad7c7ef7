#include "app/FirstPaint.h"
#include "app/MirlMacApp.h"
#include "window/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellumbra Mac"));
    QApplication::setOrganizationDomain(QStringLiteral("pellumbra.app"));
    QApplication::setDesktopFileName(QStringLiteral("pellumbra-mac"));

    MirlMacApp shell;
    shell.start();
    FirstPaint::followEnvironment(shell.mainWindow());
    app.exec();
    return 0;
}
