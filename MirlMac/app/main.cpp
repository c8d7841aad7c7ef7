#include "agent/GitClosure.h"
#include "agent/GitSettingsWatch.h"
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
#include <initializer_list>

namespace {

// What "--help" prints: the options this program answers itself and the
// environment variables it reads.
constexpr const char *kUsage =
    "Usage: pellumbra-mac [--help | --version]\n"
    "\n"
    "Chat with a coding agent that works in your project folder. Only one instance\n"
    "runs per user: a second start brings the running window forward and ends.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print this help and exit.\n"
    "  --version      Print the version and build and exit.\n"
    "The toolkit's own options (such as -platform or -display) are taken as well.\n"
    "\n"
    "Environment:\n"
    "  PELLUMBRA_API_BASE      The address of the service (its responses API).\n"
    "  PELLUMBRA_OAUTH_BASE    The address of the service's sign-in.\n"
    "  PELLUMBRA_UPDATE_BASE   The address of the maker's site, where \"Check for\n"
    "                          Updates\u2026\" reads the newest version.\n"
    "  QELVON_API_KEY          An API key, taken when Settings \u2192 Account imports one\n"
    "                          (\"Import from env / config\").\n"
    "  TERMINAL                The terminal \"Open Project in Terminal\" tries first.\n"
    "  MIRL_REDUCE_MOTION      1 or true: no animations; 0 or false: animations,\n"
    "                          whatever the desktop asks.\n"
    "  QT_MEDIA_BACKEND        The video back end; ffmpeg when not set.\n"
    "  PELLUMBRA_MEDIA_MODULE  The media module (video, dictation) to load in place\n"
    "                          of the app's own.\n"
    "  MIRL_FIRST_PAINT        Start-up timing: print tells when the first frame and\n"
    "                          the full window are painted; exit and full quit then.\n";

bool isArgument(const char *argument, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (std::strcmp(argument, name) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // "--version" and "--help" answer on the terminal, and nothing starts:
    // no window, no data folder, no hand-over to a running instance.
    for (int i = 1; i < argc; ++i) {
        if (isArgument(argv[i], {"--version"})) {
            std::printf("Pellumbra Mac %s (%s)\n", qPrintable(AppUpdateChecker::bundleVersion()),
                        qPrintable(AppUpdateChecker::bundleBuild()));
            return 0;
        }
        if (isArgument(argv[i], {"--help", "-h"})) {
            std::fputs(kUsage, stdout);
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
    // Git settings and hooks that commands of a killed run of the app left
    // are undone before anything runs git (records exist only then).
    GitSettingsWatch::undoLeftovers();
    // So are the repositories their commands made meanwhile.
    GitClosure::sweepLeftovers();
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
