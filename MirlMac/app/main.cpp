#include "app/FirstPaint.h"
#include "app/MirlMacApp.h"
#include "platform/AppPaths.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"
#include "window/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellumbra Mac"));
    QApplication::setOrganizationDomain(QStringLiteral("pellumbra.app"));
    QApplication::setDesktopFileName(QStringLiteral("pellumbra-mac"));
    // Before any store opens its files: private modes, no stale temporaries.
    AppPaths::secureOwnFolders();

    MirlMacApp shell;
    shell.start();
    FirstPaint::followEnvironment(shell.mainWindow());
    // The library comes in after the first frame; start-up timing also
    // wants the moment the window shows it.
    QWidget *window = shell.mainWindow();
    ConversationStore *library = shell.appModel().conversations();
    if (library->isLoaded())
        FirstPaint::fullWindowShown(window);
    else
        QObject::connect(library, &ConversationStore::loaded, window, [window] { FirstPaint::fullWindowShown(window); },
                         Qt::SingleShotConnection);
    app.exec();
    return 0;
}
