#pragma once
#include "agent/AgentWalls.h"
#include "agent/WorkspaceManager.h"
#include "platform/CancelToken.h"
#include "platform/Clock.h"
#include "platform/MirlError.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// What one tool call answers the model: its text, and whether the call failed
// or was refused.
struct ToolExecutionResult
{
    ToolExecutionResult() = default;
    ToolExecutionResult(QString output, bool isError) : output(std::move(output)), isError(isError) {}

    QString output;
    bool isError = false;
    // For a shell command, the lines about the walls its output ends with:
    // what was undone after it, and the walls that applied when it failed.
    QString wallNote;
    // What running a failed command again could add, where the walls may
    // have been what stopped it; nothing reruns unless the user approves.
    std::optional<AgentWalls::Access> rerunOffer;

    bool operator==(const ToolExecutionResult &) const = default;
};

// Takes a running tool's output as it arrives, as text, in the order it came.
// Called on the main thread while the call runs, never after it answered.
using ToolOutputSink = std::function<void(const QString &text)>;

// Arguments that are valid JSON but not an object.
class ToolError : public MirlError
{
public:
    enum class Kind { invalidArguments };
    explicit ToolError(Kind kind = Kind::invalidArguments) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString description() const override { return QStringLiteral("Invalid tool arguments JSON"); }
    bool operator==(const ToolError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Carries out one function call of the coding agent: parses its arguments,
// dispatches on the tool name and always answers with a ToolExecutionResult
// (nothing a tool does fails past the router). The four file tools run here;
// every path they are given is confined to the workspace root first. The
// conductor and memory tools go to callbacks that the session owner installs.
//
// A refusal the router writes begins with "REFUSED: "; a callback's reply
// counts as an error exactly when it begins with "REFUSED".
class ToolRouter : public QObject
{
    Q_OBJECT
public:
    using AsyncCallback = std::function<QCoro::Task<QString>(const QJsonObject &arguments)>;
    using AsyncStatusCallback = std::function<QCoro::Task<QString>()>;
    using SyncCallback = std::function<QString(const QJsonObject &arguments)>;

    explicit ToolRouter(WorkspaceManager *workspace, QObject *parent = nullptr);

    WorkspaceManager *workspace() const { return m_workspace; }

    // Time-out of run_shell in seconds; the owner copies the setting in before each run.
    double shellTimeout = 120;
    // Whether this session may change the shared desk (skills, named-agent memory).
    bool allowsDeskEdits = false;
    // The stop of the current run; the owner sets a fresh one before each run.
    // A running shell command and a session watch end as soon as it is cancelled.
    CancelToken cancelToken;
    // The time source of session_watch's waits.
    const Clock *clock = &Clock::system();

    AsyncCallback onSpawn;
    AsyncStatusCallback onLaneStatus;
    AsyncCallback onThank;
    SyncCallback onRemember;
    SyncCallback onNoteWork;
    SyncCallback onOrderMemory;
    SyncCallback onRecall;
    SyncCallback onCarve;

    // Runs one call. Never throws; every failure is an error result. A shell
    // command passes its output to `onOutput` while it runs, and runs with
    // `access` beyond the walls every agent command starts in.
    QCoro::Task<ToolExecutionResult> execute(const QString &name, const QString &argumentsJSON,
                                             ToolOutputSink onOutput = {}, AgentWalls::Access access = {});

    // The commands run_shell never runs: the refusal text ("Blocked: …"), or
    // none when the command may run.
    static std::optional<QString> blockedShellReason(const QString &command);
    // The commands the guard treats as destructive: a short reason, or none.
    // `workingFolder` is the folder the command starts in (the project
    // folder); without it relative paths that stay below the start are taken
    // to stay in the project.
    static std::optional<QString> destructiveShellReason(const QString &command,
                                                         const std::optional<QString> &workingFolder = std::nullopt);

    // Largest file read_file returns, in bytes.
    static constexpr qint64 readLimitBytes = 400000;

private:
    ToolExecutionResult listDir(const QJsonObject &arguments);
    ToolExecutionResult readFile(const QJsonObject &arguments);
    ToolExecutionResult writeFile(const QJsonObject &arguments);
    ToolExecutionResult strReplace(const QJsonObject &arguments);
    QCoro::Task<ToolExecutionResult> runShell(const QJsonObject &arguments, ToolOutputSink onOutput,
                                              AgentWalls::Access access);
    QCoro::Task<ToolExecutionResult> sessionWatch(const QJsonObject &arguments);
    ToolExecutionResult recordSkill(const QJsonObject &arguments);
    ToolExecutionResult retireSkill(const QJsonObject &arguments);

    // The skills tools' shared gate: a lane may not change the library, and
    // there must be a project; then `harness` answers for the project root.
    ToolExecutionResult skillsTool(const QString &laneRefusal,
                                   const std::function<QString(const QString &projectRoot)> &harness) const;
    // The project harness's skills operations, given the project root; their
    // reply goes back to the model unchanged.
    static QString harnessRecordSkill(const QString &projectRoot, const QString &name, const QString &why,
                                      const QString &incident, const QString &body);
    static QString harnessRetireSkill(const QString &projectRoot, const QString &name, const QString &why);

    // Confines a path argument through the workspace (throws WorkspaceError).
    QString resolve(const QString &path) const;
    // The same, as the real root and the path below it, for the file tools.
    ConfinedLocation locate(const QString &path) const;
    // The project root's path, none without one; throws WorkspaceError when
    // the folder was moved or replaced since it was opened.
    std::optional<QString> projectRoot() const;

    QPointer<WorkspaceManager> m_workspace;
};
