#pragma once
// Pieces the harness's source files share; not for use outside harness/.
#include <QByteArray>
#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ProjectHarness::detail {

// "yyyy-MM-dd HH:mm" of a local time: 24-hour clock, Western digits.
QString stamp(const QDateTime &localTime);
QString stampNow();

// The bundled template's resource path, when the bundle has it.
std::optional<QString> templateURL(const QString &name);
// Copies a bundled template to `destination` (confined to `root`) unless
// anything is there already; failures are ignored.
void copyTemplate(const QString &name, const QString &destination, const QString &root);

// The project's own "Skills" folder when it is a real folder of this project
// (not a link that leads elsewhere, not inside a board library); else none.
std::optional<QString> projectSkillsDirectory(const QString &projectRoot);

// The private-desk lines of .gitignore, steps before any git check: the file
// is written when lines are missing. `askRelay` says whether the answer needs
// to know whether git tracks the board.
struct EnsureLinesStep
{
    std::optional<QString> failure; // "Could not write …" or a refusal; nothing else is said
    QString added;                  // "Added … to .gitignore." or empty
    QString leftAlone;              // "Left … alone. …" or empty
    bool askRelay = false;
};
EnsureLinesStep ensureLines(const QStringList &lines, const QString &folder);
QString ensureLinesNotes(const EnsureLinesStep &step, std::optional<bool> relayTracked);
// The lines for the board's folder and, under a parent board, the project's.
struct DeskFolders
{
    QString boardFolder;
    std::optional<QString> projectFolder;
};
DeskFolders privateDeskFolders(const QString &projectRoot);
const QStringList &privateDeskLines();

// One child process run to its end (or its time-out).
struct ChildCall
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
    std::optional<QProcessEnvironment> environment;
    double timeoutSeconds = 8;
};
struct ChildRun
{
    bool started = false;
    QString startError;
    bool exited = false;   // the process has ended (also by a signal)
    int status = -1;       // exit code, or the signal number that ended it
    QByteArray output;
    QByteArray errorOutput;
    bool succeeded() const { return exited && status == 0; }
};
ChildRun runChild(const ChildCall &call);
QCoro::Task<ChildRun> runChildAsync(ChildCall call);

// git's answers about one folder.
ChildCall relayTrackedCall(const QString &folder);
std::optional<bool> relayTrackedAnswer(const ChildRun &run);
ChildCall patternTrackedCall(const QString &folder, const QString &pattern);
bool patternTrackedAnswer(const ChildRun &run);

} // namespace ProjectHarness::detail
