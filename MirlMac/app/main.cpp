#include "app/FirstPaint.h"
#include "app/MirlMacApp.h"
#include "platform/AppPaths.h"
#include "window/MainWindow.h"
#include "theme/AppStyle.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellumbra Mac"));
    QApplication::setOrganizationDomain(QStringLiteral("pellumbra.app"));
    QApplication::setDesktopFileName(QStringLiteral("pellumbra-mac"));
    // Before any store opens its files: private modes, no stale temporaries.
    AppPaths::secureOwnFolders();
    // The app's own look for every standard control, before any window exists.
    AppStyle::install();

    MirlMacApp shell;
    shell.start();
    FirstPaint::followEnvironment(shell.mainWindow());
    app.exec();
    return 0;
}
