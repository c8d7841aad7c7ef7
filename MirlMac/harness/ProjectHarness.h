#pragma once
#include "harness/HarnessBoard.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class QProcess;

// Stateless operations over a project's harness files: the board and the
// agent's harness text, seeding and the skills library, the private-desk
// block of the .gitignore file and board claims; and the bounded wait that
// every child process of the app goes through.
//
// Every call looks at the file system afresh. Project folders are given as
// absolute paths. Nothing here throws: seeding fails silently and the other
// operations answer with a reply line. Every write into a user's folder is
// confined to that folder and replaces the file whole.
//
// The operations that run git or the board's script come in two forms: the
// plain one blocks while the child runs (for worker threads); the one ending
// in Async suspends its caller instead and is the form for the main thread.
namespace ProjectHarness {

// ---- Board and harness text ----------------------------------------------

// The board that applies to `projectRoot`: its own "RELAY.md", else the
// nearest one in a parent folder (never above the home folder), else none yet.
HarnessBoard resolve(const QString &projectRoot);

// The short harness text the agent reads with its instructions.
QString promptBlock(const std::optional<QString> &workspacePath);

// ---- Seeding and skills --------------------------------------------------

// The seven harness skills in their fixed order.
const QStringList &harnessSkillOrder();

// Writes the private-desk block into .gitignore and copies the missing
// harness files (AGENTS.md, SKILLS.md, the harness skills) from the bundled
// templates, never over an existing file. Fails silently; runs no process.
void seedMissing(const QString &projectRoot);

// record_skill: writes a new project skill or adds a dated note to one.
QString recordSkill(const QString &projectRoot, const QString &name, const QString &why, const QString &incident,
                    const QString &body);
// retire_skill: moves a stale project skill into Skills/retired.
QString retireSkill(const QString &projectRoot, const QString &name, const QString &why);

// One harness file as the harness settings list shows it.
struct HarnessFileEntry
{
    QString name;
    QString url; // absolute path
    bool exists = false;

    bool operator==(const HarnessFileEntry &) const = default;
};
QList<HarnessFileEntry> fileList(const QString &projectRoot);

// ---- Private-desk .gitignore block ---------------------------------------

// The header line of the block.
inline const QString privateDeskHeader = QStringLiteral("# Pellumbra private desk");

// One row of the .gitignore settings.
struct GitIgnoreRow
{
    QString pattern;
    QString note;
    bool recommendOn = false;

    bool operator==(const GitIgnoreRow &) const = default;
};

// Adds the missing private-desk lines; a status text, possibly empty.
QString ensurePrivateDeskIgnored(const QString &projectRoot);
QCoro::Task<QString> ensurePrivateDeskIgnoredAsync(QString projectRoot);

QList<GitIgnoreRow> ignoreRows(const QString &projectRoot);
bool patternIsIgnored(const QString &projectRoot, const QString &pattern);

// Whether git tracks anything under `pattern` in its ignore folder.
bool patternIsTracked(const QString &projectRoot, const QString &pattern);
QCoro::Task<bool> patternIsTrackedAsync(QString projectRoot, QString pattern);

// Switches one pattern on (ignored) or off; a reply for the user.
QString setPatternIgnored(const QString &projectRoot, const QString &pattern, bool on);
QCoro::Task<QString> setPatternIgnoredAsync(QString projectRoot, QString pattern, bool on);

// One status line about the board and .gitignore.
QString relayIgnoreNote(const QString &projectRoot);
QCoro::Task<QString> relayIgnoreNoteAsync(QString projectRoot);

// ---- Board claims --------------------------------------------------------

// New claim blocks go directly below the first occurrence of this line.
inline const QString entryMarker = QStringLiteral("<!-- new entries go below this line -->");

// Claims `paths` for `who` on the board: through a parent board's script, or
// by writing a claim block into RELAY.md (created from the template first
// when the project has no board). A reply line; refusals begin "REFUSED: ".
QString claim(const QString &projectRoot, const QString &who, const QStringList &paths);
QCoro::Task<QString> claimAsync(QString projectRoot, QString who, QStringList paths);

// ---- Bounded wait --------------------------------------------------------

// Blocks until `process` (already started) has exited or `timeoutSeconds` have
// passed. A process that outlasts the time-out is asked to terminate (SIGTERM)
// and given up to two more seconds. True when it ended within the time-out.
// For worker threads that own the process; never call it on the UI thread.
bool waitForExit(QProcess &process, double timeoutSeconds);

// The same wait for the main thread: suspends the caller, never the event loop.
QCoro::Task<bool> waitForExitAsync(QProcess *process, double timeoutSeconds);

} // namespace ProjectHarness
