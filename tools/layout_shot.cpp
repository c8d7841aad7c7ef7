// The real app opened in one of a few prepared states, for the layout
// pictures of `scripts/shot`: a scenario's `.prepare` writes the state's name
// into ~/layout-shot.state, and its `.program` names this tool.
//
//   approval     a long session on a project whose guard asks first, signed
//                in through the command-line login; "Go ahead" is sent once
//                the window shows, and the stand-in's answer asks for approval
//   attachments  four files staged for the next message, one with a long name
//   peek         a long file peeked over a session with a transcript
//
// Everything else is the real app (window, menus, view model, stores).
#include "app/FirstPaint.h"
#include "app/MirlMacApp.h"
#include "model/Conversation.h"
#include "platform/AppPaths.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace {

QString write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

ChatMessage message(MessageRole role, const QString &content, int minutesAgo)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    return m;
}

// A session that has been going a while: questions, answers with tables.
Conversation longSession(const QString &project)
{
    Conversation c;
    c.title = QStringLiteral("Parser clean-up");
    c.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    c.updatedAt = c.createdAt;
    c.projectPath = project;
    c.toolGuard = ToolGuardMode::ask;
    for (int i = 1; i <= 6; ++i) {
        c.messages.append(message(MessageRole::user,
                                  QStringLiteral("What does step %1 of the parser keep between calls?").arg(i), 60 - i));
        c.messages.append(message(
            MessageRole::assistant,
            QStringLiteral("Step %1 keeps the line it has read so far and the table it is inside.\n\n"
                           "| field | kept |\n|---|---|\n| line | yes |\n| table row | yes |\n| cursor | no |\n\n"
                           "Nothing else survives the call.")
                .arg(i),
            60 - i));
    }
    return c;
}

QCoro::Task<void> signInThenSend(AppViewModel &model, QUuid session)
{
    try {
        co_await model.auth().importFromMirlCLI();
    } catch (...) {
    }
    model.send(QStringLiteral("Go ahead"), session);
}

QCoro::Task<void> stage(AppViewModel &model, QStringList paths)
{
    for (const QString &path : paths)
        co_await model.attachFile(QUrl::fromLocalFile(path));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellumbra Mac"));
    QApplication::setOrganizationDomain(QStringLiteral("pellumbra.app"));
    AppPaths::secureOwnFolders();

    QFile stateFile(QDir::home().filePath(QStringLiteral("layout-shot.state")));
    const QString state = stateFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(stateFile.readAll()).trimmed() : QString();
    const QString project = QDir::home().filePath(QStringLiteral("project"));
    write(project + QStringLiteral("/notes.md"), "# Notes\n\nFirst line of the notes.\n");

    AppViewModel model;
    const Conversation session = longSession(project);
    model.conversations()->setConversations({session});
    model.conversations()->select(session.id);

    MirlMacApp shell(MirlMacApp::Setup{&model, false, nullptr});
    shell.start();
    model.setShowOnboarding(false);

    if (state == QStringLiteral("approval")) {
        QTimer::singleShot(800, &model, [&model, id = session.id] { signInThenSend(model, id); });
    } else if (state == QStringLiteral("attachments")) {
        const QStringList files{
            write(project + QStringLiteral("/README.md"), "# Project\n\nHow to build.\n"),
            write(project + QStringLiteral("/docs/design/parser-state-machine-notes-for-the-streaming-reader.md"),
                  QByteArray("notes\n").repeated(40)),
            write(project + QStringLiteral("/build-output.log"), QByteArray(2560, 'x')),
            write(project + QStringLiteral("/src/parser/TableRowReader.cpp"), "// Reads one table row.\n"),
        };
        QTimer::singleShot(500, &model, [&model, files] { stage(model, files); });
    } else if (state == QStringLiteral("peek")) {
        QByteArray text;
        for (int i = 1; i <= 60; ++i)
            text += "line " + QByteArray::number(i) + " of the parser's notes: keep the state between calls.\n";
        const QString file = write(project + QStringLiteral("/docs/parser.md"), text);
        QTimer::singleShot(500, &model, [&model, file] { model.peekFile(QUrl::fromLocalFile(file)); });
    }
    FirstPaint::followEnvironment(shell.mainWindow());
    return app.exec();
}
