#include "app/FirstPaint.h"
#include "app/FontWarmUp.h"
#include "app/MirlMacApp.h"
#include "platform/AppPaths.h"
#include "platform/SingleInstance.h"
#include "release/AppUpdateChecker.h"
#include "session/AppViewModel.h"
#include "stage/BackgroundSettings.h"
#include "store/ConversationStore.h"
#include "window/MainWindow.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // "--version" answers with the version and build the About panel shows, and nothing starts.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Pellumbra Mac %s (%s)\n", qPrintable(AppUpdateChecker::bundleVersion()),
                        qPrintable(AppUpdateChecker::bundleBuild()));
            return 0;
        }
    }

    // Video plays through Qt's FFmpeg back end, the one the app is tested
    // with, whose libraries come with Qt's multimedia package. The GStreamer
    // back end needs element plugins nothing here installs, and without them
    // Qt's player crashes while it is made. A back end the user names is kept.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");

    // Fonts are looked up on a thread of their own while the application
    // connects to the display and builds its window.
    FontWarmUp fonts;
    QApplication app(argc, argv);
    const std::future<void> fontList = fonts.applicationReady();
    QApplication::setApplicationName(QStringLiteral("Pellumbra Mac"));
    QApplication::setOrganizationDomain(QStringLiteral("pellumbra.app"));
    QApplication::setDesktopFileName(QStringLiteral("pellumbra-mac"));

    // One instance per data folder, decided before anything in it is touched:
    // a later launch hands over to the running one and ends here.
    AppPaths::makePrivateFolder(AppPaths::dataDir());
    AppPaths::makePrivateFolder(AppPaths::runtimeDir());
    SingleInstance instance(AppPaths::dataDir(), AppPaths::runtimeDir());
    switch (instance.claim()) {
    case SingleInstance::Claim::Primary:
        break;
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::Failed:
        std::fprintf(stderr, "%s\n", qPrintable(instance.errorText()));
        return 1;
    }

    // Before any store opens its files: private modes, no stale temporaries.
    AppPaths::secureOwnFolders();
    // The stage's still starts decoding on the thread pool now, while the
    // rest of the app and its window are built.
    BackgroundSettings::shared();
    // The window's launch frame draws no text: the app's own style and its
    // fonts are installed, once fontconfig is read, on the turn after it.
    MirlMacApp::Setup setup;
    setup.launchFrameFirst = true;
    setup.beforeContent = [&fonts] { fonts.awaitConfiguration(); };
    MirlMacApp shell(std::move(setup));
    QObject::connect(&instance, &SingleInstance::activationRequested, &shell, [&shell] {
        MainWindow *window = shell.mainWindow();
        if (!window)
            return;
        if (window->isMinimized())
            window->showNormal();
        else
            window->show();
        window->raise();
        window->activateWindow();
    });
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
