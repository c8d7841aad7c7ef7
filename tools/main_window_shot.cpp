// The app as it opens on a working day: two sessions side by side, the
// project file tree and a pane's own tree open, and a file peeked in the
// focused pane. Run by `scripts/shot main-window-split` in a throw-away home;
// everything else is the real app (window, menus, view model, stores).
//
// A file "main-window-shot.conf" in the home, when present, changes the
// layout, one "key value" a line: "size W H" (the window's size), "toolLog 1"
// (the tool log open), "rightTree 1" (the right pane's tree open too),
// "peek 0" (no file peeked), "reply 1" (each session holds a finished reply).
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
#include <QTextStream>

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

// The layout asked for in the home's "main-window-shot.conf".
QHash<QString, QStringList> layout()
{
    QHash<QString, QStringList> out;
    QFile file(QDir::home().filePath(QStringLiteral("main-window-shot.conf")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList words = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty())
            out.insert(words.first(), words.mid(1));
    }
    return out;
}

bool on(const QHash<QString, QStringList> &layout, const QString &key, bool fallback)
{
    return layout.contains(key) ? layout.value(key).value(0) == QLatin1String("1") : fallback;
}

// A finished exchange: a question and a reply of a few lines.
void addReply(Conversation &c)
{
    ChatMessage ask;
    ask.id = QUuid::createUuid();
    ask.role = MessageRole::user;
    ask.content = QStringLiteral("What changed in the lexer?");
    ask.createdAt = c.createdAt;
    ChatMessage reply;
    reply.id = QUuid::createUuid();
    reply.role = MessageRole::assistant;
    reply.content = QStringLiteral("The lexer now reads one token at a time and keeps its place across lines.");
    reply.createdAt = c.createdAt.addSecs(60);
    c.messages = {ask, reply};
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
    const QHash<QString, QStringList> asked = layout();
    Conversation left = session(QStringLiteral("Refactor the parser"), project, 30);
    Conversation right = session(QStringLiteral("Write the release notes"), project, 5);
    if (on(asked, QStringLiteral("reply"), false)) {
        addReply(left);
        addReply(right);
    }
    model.conversations()->setConversations({left, right});
    model.conversations()->select(left.id);

    MirlMacApp shell(MirlMacApp::Setup{&model, false, nullptr});
    shell.start();
    model.setShowOnboarding(false);
    if (const QStringList size = asked.value(QStringLiteral("size")); size.size() == 2)
        shell.mainWindow()->resize(size[0].toInt(), size[1].toInt());
    model.setShowProjectPanel(true);
    model.setShowToolLog(on(asked, QStringLiteral("toolLog"), false));
    model.openSessionInSplit(right.id);
    if (on(asked, QStringLiteral("rightTree"), false))
        model.toggleFiles(right.id);
    model.focusSplitPane(left.id);
    model.toggleFiles(left.id);
    if (on(asked, QStringLiteral("peek"), true))
        model.peekFile(QUrl::fromLocalFile(project + QStringLiteral("/README.md")));
    FirstPaint::followEnvironment(shell.mainWindow());
    return app.exec();
}
