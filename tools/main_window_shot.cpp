// The app as it opens on a working day: two sessions side by side, the
// project file tree and a pane's own tree open, and a file peeked in the
// focused pane. Run by `scripts/shot main-window-split` in a throw-away home;
// everything else is the real app (window, menus, view model, stores).
#include "app/FirstPaint.h"
#include "app/MirlMacApp.h"
#include "model/Conversation.h"
#include "platform/AppPaths.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

// A small project in the home folder, as the user would have one.
QString makeProject()
{
    const QString root = QDir::home().filePath(QStringLiteral("Projects/Pellumbra"));
    const QList<std::pair<QString, QByteArray>> files{
        {QStringLiteral("README.md"), "# Pellumbra\n\nA desktop client for the assistant service.\n\n"
                                      "## Building\n\n    scripts/setup\n    scripts/build\n\n"
                                      "## Running\n\n    build/pellumbra-mac\n"},
        {QStringLiteral("CMakeLists.txt"), "cmake_minimum_required(VERSION 3.25)\nproject(Pellumbra CXX)\n"},
        {QStringLiteral("src/main.cpp"), "int main() { return 0; }\n"},
        {QStringLiteral("src/parser/Lexer.cpp"), "// The lexer.\n"},
        {QStringLiteral("src/parser/Parser.cpp"), "// The parser.\n"},
        {QStringLiteral("docs/release-notes.md"), "# Release notes\n"},
        {QStringLiteral("tests/tst_parser.cpp"), "// Parser tests.\n"},
    };
    for (const auto &[name, bytes] : files) {
        const QString path = root + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
    return root;
}

Conversation session(const QString &title, const QString &project, int minutesAgo)
{
    Conversation c;
    c.title = title;
    c.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    c.updatedAt = c.createdAt;
    c.projectPath = project;
    return c;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellumbra Mac"));
    QApplication::setOrganizationDomain(QStringLiteral("pellumbra.app"));
    AppPaths::secureOwnFolders();

    const QString project = makeProject();
    AppViewModel model;
    const Conversation left = session(QStringLiteral("Refactor the parser"), project, 30);
    const Conversation right = session(QStringLiteral("Write the release notes"), project, 5);
    model.conversations()->setConversations({left, right});
    model.conversations()->select(left.id);

    MirlMacApp shell(MirlMacApp::Setup{&model, false, nullptr});
    shell.start();
    model.setShowOnboarding(false);
    model.setShowProjectPanel(true);
    model.openSessionInSplit(right.id);
    model.toggleFiles(left.id);
    model.peekFile(QUrl::fromLocalFile(project + QStringLiteral("/README.md")));
    FirstPaint::followEnvironment(shell.mainWindow());
    return app.exec();
}
