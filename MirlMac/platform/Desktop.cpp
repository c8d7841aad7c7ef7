/*
 * Passes URLs, folders and terminals to the desktop through two replaceable functions, one that
 * opens URLs and one that starts programs, plus a D-Bus call that shows a file selected. Opening a
 * link or a terminal answers by return value, while a reveal answers through revealFinished. When
 * a reveal cannot use D-Bus it falls back to openFolderOf, which calls the environment's opener
 * directly because the scheme check in openUrl would refuse file URLs.
 */
#include "Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// How long the file manager may take to answer, D-Bus activation included,
// before the folder is opened instead.
constexpr int fileManagerTimeoutMs = 10000;

const QStringList fallbackTerminals{
    QStringLiteral("gnome-terminal"),
    QStringLiteral("konsole"),
    QStringLiteral("xfce4-terminal"),
    QStringLiteral("xterm"),
};

} // namespace

Desktop::Desktop(QObject *parent) : Desktop(Environment(), parent) {}

Desktop::Desktop(Environment environment, QObject *parent) : QObject(parent), m_environment(std::move(environment))
{
    // Empty functions are filled here once, so the other methods call them without a test; calling
    // an empty std::function would throw.
    if (!m_environment.openUrl)
        m_environment.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_environment.startDetached) {
        m_environment.startDetached = [](const QString &program, const QStringList &arguments,
                                         const QString &workingDirectory) {
            return QProcess::startDetached(program, arguments, workingDirectory);
        };
    }
}

Desktop &Desktop::shared()
{
    // Created on first use and held by pointer, so no static destructor runs for it at exit.
    static Desktop *instance = new Desktop();
    return *instance;
}

bool Desktop::openUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))
        return false;
    if (scheme != QLatin1String("mailto") && url.host().isEmpty())
        return false;
    const bool opened = m_environment.openUrl(url);
    // Refused links returned above without a signal, so urlNotOpened concerns only links that were
    // really tried.
    if (!opened)
        Q_EMIT urlNotOpened(url);
    return opened;
}

QString Desktop::pageNotOpened(const QUrl &url)
{
    return QStringLiteral("No web browser opened the page: %1 (copy the address into a browser).")
        .arg(url.toString(QUrl::FullyEncoded));
}

QString Desktop::linkNotOpened(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("No mail program opened the address: %1 (copy it into a mail program).")
            .arg(url.path(QUrl::FullyDecoded));
    return pageNotOpened(url);
}

void Desktop::reveal(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a session bus the signal is sent before reveal returns, so a caller must be
        // connected before calling.
        const bool opened = openFolderOf(path);
        Q_EMIT revealFinished(path, false, opened);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(m_environment.fileManagerService,
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    // ShowItems takes a list of URIs and a startup id, which is left empty here.
    call << QStringList{uri} << QString();
    // The watcher is a child of this object, which is also the context of the connection, so no
    // reply reaches the lambda after destruction.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, fileManagerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (!finished->isError()) {
            Q_EMIT revealFinished(path, true, true);
            return;
        }
        const bool opened = openFolderOf(path);
        Q_EMIT revealFinished(path, false, opened);
    });
}

bool Desktop::openFolderOf(const QString &path)
{
    const QFileInfo info(path);
    // A path that does not exist is not a folder either, so its parent is opened: a vanished
    // "/a/b.txt" gives "/a".
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return m_environment.openUrl(QUrl::fromLocalFile(folder));
}

bool Desktop::openTerminal(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
    const QString workingDirectory = info.absoluteFilePath();
    for (const QString &program : terminalPrograms()) {
        if (m_environment.startDetached(program, {}, workingDirectory))
            return true;
    }
    return false;
}

QStringList Desktop::terminalPrograms() const
{
    QStringList names;
    // The value is taken as one program name and not split, so "xterm -e" is looked up whole,
    // space included.
    const QString chosen = m_environment.processEnvironment.value(QStringLiteral("TERMINAL")).trimmed();
    if (!chosen.isEmpty())
        names << chosen;
    names << QStringLiteral("x-terminal-emulator") << fallbackTerminals;

    QStringList programs;
    for (const QString &name : names) {
        // Duplicates are dropped by full path: with TERMINAL=xterm, xterm is tried first and not
        // again at the end.
        const QString program = findProgram(name);
        if (!program.isEmpty() && !programs.contains(program))
            programs << program;
    }
    return programs;
}

QString Desktop::findProgram(const QString &name) const
{
    // A name with a slash skips PATH; a relative one is resolved against the current directory of
    // this process.
    if (name.contains(QLatin1Char('/'))) {
        const QFileInfo info(name);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    const QStringList path =
        m_environment.processEnvironment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // With an empty list findExecutable searches the PATH of the process itself.
    return QStandardPaths::findExecutable(name, path);
}
