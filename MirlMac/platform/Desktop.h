#pragma once
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

// Hands links, folders and files to the user's desktop: web links and mail
// addresses to their default programs, folders and files to the file manager,
// and a folder to a terminal.
//
// Nothing here builds a command line from a path: the file manager gets file
// URLs over D-Bus, and a terminal is started as a program whose working
// directory is the folder.
class Desktop : public QObject
{
    Q_OBJECT
public:
    struct Environment
    {
        // Opens a URL with the desktop's default handler; QDesktopServices::openUrl.
        std::function<bool(const QUrl &)> openUrl;
        // Starts `program` with `arguments` in `workingDirectory`, detached;
        // QProcess::startDetached.
        std::function<bool(const QString &program, const QStringList &arguments, const QString &workingDirectory)>
            startDetached;
        // The D-Bus name of the file manager that answers ShowItems.
        QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
        // Where $TERMINAL and PATH are read; the process's own environment.
        QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    };

    // The real desktop.
    explicit Desktop(QObject *parent = nullptr);
    // Any field left empty takes the real desktop's.
    explicit Desktop(Environment environment, QObject *parent = nullptr);

    // The app-wide instance with the real desktop behind it.
    static Desktop &shared();

    // Opens a web link (http, https) or mail address (mailto) with the user's
    // default program. Any other scheme is refused: false, nothing opened.
    // A link of those schemes that nothing opened is told by `urlNotOpened`.
    bool openUrl(const QUrl &url);

    // What the user is told when no web browser opened `url`: the address is
    // in it to copy by hand. Every opener of web pages says it in these words.
    static QString pageNotOpened(const QUrl &url);
    // The same for any link `openUrl` takes: a mail address names the mail
    // program that did not open it, a web link is told as above.
    static QString linkNotOpened(const QUrl &url);

    // Shows `path` selected in a file-manager window, through the freedesktop
    // FileManager1 service on the session bus. Without such a service (or
    // when it answers with an error) the folder is opened instead: `path`
    // itself when it is a folder, else the folder holding it. Returns at
    // once; `revealFinished` tells how it ended.
    void reveal(const QString &path);

    // Starts a terminal whose working directory is `folder`. The programs of
    // `terminalPrograms()` are tried in order; false when `folder` is not a
    // folder or none of them started.
    bool openTerminal(const QString &folder);

    // The terminal programs to try, as full paths of executables that exist:
    // $TERMINAL when set, then x-terminal-emulator, then gnome-terminal,
    // konsole, xfce4-terminal and xterm, each found on PATH.
    QStringList terminalPrograms() const;

Q_SIGNALS:
    // A reveal ended: shown by the file manager, or handed to the folder opener
    // (`opened` tells whether that worked).
    void revealFinished(const QString &path, bool byFileManager, bool opened);
    // A web link or mail address was handed to the desktop and nothing opened it.
    void urlNotOpened(const QUrl &url);

private:
    bool openFolderOf(const QString &path);
    QString findProgram(const QString &name) const;

    Environment m_environment;
};
