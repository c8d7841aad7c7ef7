// The conductor's lanes: spawning a lane with its worktree and board claim,
// lane_status, and the lane desk that sums up what the lanes are doing.
#include "AppViewModel.h"

#include "harness/ProjectHarness.h"
#include "model/Conversation.h"
#include "platform/AppGit.h"
#include "platform/Desktop.h"
#include "platform/Encoding.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "store/ConversationStore.h"
#include "store/LaneStarts.h"
#include "platform/WorkerPool.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {

const QString lanesFolderName = QStringLiteral(".pellumbra-lanes");
// A git that has not made the worktree by then is given up on; the lane then
// works in the open project, as on any git failure.
constexpr double worktreeTimeoutSeconds = 120;
constexpr int gitStartTimeoutMs = 10000;
constexpr int gitReapMs = 1000;
constexpr int laneTitleLimit = 80;

// A character is judged by its first code point, as a letter or a number.
char32_t leadingCodePoint(const QString &character)
{
    const QList<uint> points = character.toUcs4();
    return points.isEmpty() ? 0 : points.first();
}

bool isLetter(const QString &character)
{
    return QChar::isLetter(leadingCodePoint(character));
}

bool isNumber(const QString &character)
{
    return QChar::isNumber(leadingCodePoint(character));
}

// The folder name of a lane label: lower case, every character that is not a
// letter or a number made a hyphen, then each "--" made one hyphen (one pass).
QString laneSlug(const QString &label)
{
    QString slug;
    for (const QString &character : Text::characters(label.toLower()))
        slug += (isLetter(character) || isNumber(character)) ? character : QStringLiteral("-");
    return slug.replace(QStringLiteral("--"), QStringLiteral("-"));
}

// Runs `git worktree add` in `project` on a worker thread, with every
// setting that runs a program switched off (AppGit); the exit status, or -1
// when git could not start, was ended by a signal or outlasted the time-out.
int addWorktree(const QString &project, const QStringList &arguments)
{
    QProcess git;
    git.setProgram(AppGit::program());
    git.setArguments(AppGit::arguments(QStringList{QStringLiteral("-C"), project} + arguments, project));
    git.setWorkingDirectory(project);
    git.setProcessEnvironment(AppGit::environment());
    git.setStandardInputFile(QProcess::nullDevice());
    // Nothing of git's output is shown; it is not kept in a pipe either.
    git.setStandardOutputFile(QProcess::nullDevice());
    git.setStandardErrorFile(QProcess::nullDevice());
    git.start();
    if (!git.waitForStarted(gitStartTimeoutMs))
        return -1;
    if (!ProjectHarness::waitForExit(git, worktreeTimeoutSeconds)) {
        git.kill();
        git.waitForFinished(gitReapMs);
        return -1;
    }
    return git.exitStatus() == QProcess::NormalExit ? git.exitCode() : -1;
}

// Makes the lane's worktree: on its new branch; where git made that branch
// before it was stopped (`branchMayExist`, a start finished at a launch), on
// that branch. The exit status of the last git, as `addWorktree` gives it.
int addLaneWorktree(const LaneStart &plan, bool branchMayExist)
{
    const int status = addWorktree(plan.project, {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-b"),
                                                  plan.branch, plan.folder, QStringLiteral("HEAD")});
    if (status == 0 || !branchMayExist || QFileInfo(plan.folder).exists())
        return status;
    return addWorktree(plan.project, {QStringLiteral("worktree"), QStringLiteral("add"), plan.folder, plan.branch});
}

QString textArgument(const QJsonObject &arguments, QStringView key)
{
    return Text::trimmed(Json::string(arguments, key).value_or(QString()));
}

} // namespace

// ---- Lane names ----

QString AppViewModel::laneShowTitle(const QString &title)
{
    QString shown = Text::trimmed(title);
    if (shown.left(5).toLower() == QLatin1String("lane "))
        shown = Text::trimmed(shown.mid(5));
    return Text::prefix(shown, laneTitleLimit);
}

bool AppViewModel::isSpreadsheetLaneName(const QString &name)
{
    const QString trimmed = Text::trimmed(name);
    if (trimmed.isEmpty())
        return true;
    const QStringList characters = Text::characters(trimmed);
    if (std::all_of(characters.cbegin(), characters.cend(), isNumber))
        return true;
    QString spaceless = trimmed;
    spaceless.remove(QLatin1Char(' '));
    const QStringList letters = Text::characters(spaceless);
    return letters.size() < 4 && std::all_of(letters.cbegin(), letters.cend(), isLetter);
}

QList<Conversation> AppViewModel::lanesOf(const QUuid &parent) const
{
    QList<Conversation> lanes;
    for (const Conversation &session : m_conversations->conversations()) {
        if (session.parentSessionID == parent)
            lanes.append(session);
    }
    return lanes;
}

// ---- Spawning ----

QCoro::Task<QString> AppViewModel::handleSpawn(QJsonObject arguments, QUuid parent)
{
    QPointer<AppViewModel> self(this);
    const QString title = textArgument(arguments, u"title");
    const QString model = textArgument(arguments, u"model");
    const QString brief = textArgument(arguments, u"brief");
    if (title.isEmpty() || model.isEmpty() || brief.isEmpty())
        co_return QStringLiteral("REFUSED: title, model, and brief are required.");

    const QString shown = laneShowTitle(title);
    if (isSpreadsheetLaneName(shown))
        co_return QStringLiteral("REFUSED: name the lane after a band, a song, a movie, a rock star, or a famous "
                                 "actor. Something that fits the job. Not a spreadsheet column. Not Lane A, AA, "
                                 "or Lane BD.");

    // Taken before the waits below; the lane joins the store after them.
    const qsizetype existingLanes = lanesOf(parent).size();

    const QStringList claimPaths = stringList(arguments.value(QStringLiteral("claim_paths")));
    if (!claimPaths.isEmpty()) {
        const QString claimed = co_await claimRelay(shown, claimPaths, parent);
        if (gone(self))
            co_return QStringLiteral("REFUSED: desk is gone.");
        if (claimed.startsWith(QLatin1String("REFUSED")))
            co_return claimed + QStringLiteral(" Lane not started.");
    }

    const QString label = QStringLiteral("%1").arg(existingLanes + 1, 3, 10, QLatin1Char('0')) +
                          QLatin1Char('-') + shown;

    const QDateTime stamp = now();
    Conversation lane;
    lane.id = QUuid::createUuid();
    lane.title = shown;
    lane.createdAt = stamp;
    lane.updatedAt = stamp;
    lane.parentSessionID = parent;
    lane.laneLabel = shown;
    lane.boundModel = model;
    std::optional<LaneStart> plan = planWorktree(label, parent);
    if (plan) {
        plan->laneID = lane.id;
        lane.worktreePath = plan->folder;
    }
    QList<Conversation> sessions = m_conversations->conversations();
    sessions.prepend(lane);
    m_conversations->setConversations(sessions);

    ChatMessage seed;
    seed.id = QUuid::createUuid();
    seed.role = MessageRole::user;
    seed.content = QStringLiteral("Thanks for taking this lane. Do the brief, then stop.\n\n") + brief;
    seed.createdAt = stamp;
    m_conversations->appendMessage(seed, lane.id);
    // The lane, its brief and the record of its worktree's start are on
    // disk before git makes the worktree, and all of it before the conductor
    // hears of the lane: a kill at any step leaves the next launch the lane,
    // which gets the worktree git made (or makes it), and the record of its
    // run folds into it. No worktree is begun for a lane not on disk.
    const LaneStarts starts(LaneStarts::defaultFolder());
    const auto reached = [this](const QString &step) {
        if (m_laneStartStep)
            m_laneStartStep(step);
    };
    const bool recorded = !plan || starts.keep(*plan);
    reached(QStringLiteral("recorded"));
    const bool saved = co_await m_conversations->saveNow();
    if (gone(self))
        co_return QStringLiteral("REFUSED: desk is gone.");
    reached(QStringLiteral("saved"));
    std::optional<QUrl> worktree;
    if (plan) {
        if (saved && recorded)
            worktree = co_await makeWorktree(*plan);
        if (gone(self))
            co_return QStringLiteral("REFUSED: desk is gone.");
        reached(QStringLiteral("worktree"));
        if (worktree) {
            starts.drop(lane.id);
        } else {
            // No worktree (a repository with no commit to branch from, say):
            // the lane works in its conductor's project, as the conductor is
            // told; the record goes once the library holds that.
            const QString project = plan->project;
            updateSession(lane.id, [&project](Conversation &stored) {
                stored.worktreePath.reset();
                stored.projectPath = project;
            });
            m_conversations->afterNextSave([starts, id = lane.id] { starts.drop(id); });
        }
    }
    if (conversation(lane.id))
        beginAgentRun(lane.id, std::nullopt, model, worktree, ChairRunKind::work, std::nullopt);

    QStringList reply{
        QStringLiteral("Started ") + shown + QStringLiteral(" on ") + model + QLatin1Char('.'),
        worktree ? QStringLiteral("Worktree ") + worktree->toLocalFile() + QStringLiteral(". Do not push from it.")
                 : QStringLiteral("Working in the open project. No separate worktree."),
        claimPaths.isEmpty() ? QStringLiteral("No Relay claim requested.")
                             : QStringLiteral("Claimed ") + QString::number(claimPaths.size()) +
                                   QStringLiteral(" path(s) on Relay."),
        QStringLiteral("You stay in the chair. This is not done until you re-check the files. When you accept the "
                       "report, call thank_lane so ") +
            shown + QStringLiteral(" hears it."),
    };
    if (!saved)
        reply.append(QStringLiteral("The lane is not saved: sessions could not be written to disk. It is lost if the "
                                    "app ends before a save succeeds."));
    reached(QStringLiteral("answered"));
    co_return reply.join(QLatin1Char('\n'));
}

QCoro::Task<QString> AppViewModel::claimRelay(QString who, QStringList paths, QUuid parent)
{
    const std::optional<QUrl> project = sessionProjectURL(parent);
    if (!project)
        co_return QStringLiteral("REFUSED: open a project folder before claiming a lane.");
    co_return co_await ProjectHarness::claimAsync(QDir::cleanPath(project->toLocalFile()), who, paths);
}

std::optional<LaneStart> AppViewModel::planWorktree(const QString &label, const QUuid &parent) const
{
    const std::optional<QUrl> project = sessionProjectURL(parent);
    if (!project)
        return std::nullopt;
    LaneStart plan;
    plan.project = QDir::cleanPath(project->toLocalFile());
    const QString slug = laneSlug(label);
    const QString lanesFolder = QFileInfo(plan.project).absolutePath() + QLatin1Char('/') + lanesFolderName;
    plan.folder = lanesFolder + QLatin1Char('/') + (slug.isEmpty() ? Encoding::uuidText(QUuid::createUuid()) : slug);
    plan.branch = QStringLiteral("plm-") + (slug.isEmpty() ? QStringLiteral("lane") : slug) + QLatin1Char('-')
                  + Encoding::uuidText(QUuid::createUuid()).left(6);
    return plan;
}

QCoro::Task<std::optional<QUrl>> AppViewModel::makeWorktree(LaneStart plan)
{
    QDir().mkpath(QFileInfo(plan.folder).absolutePath());
    // A folder already there is the lane's again, as it is; a file in its
    // place cannot be a lane folder, so the lane works in the open project.
    const QFileInfo existing(plan.folder);
    if (existing.exists() || existing.isSymLink()) {
        if (existing.isDir())
            co_return QUrl::fromLocalFile(plan.folder);
        co_return std::nullopt;
    }
    const int status = co_await QtConcurrent::run(workerPool(), addLaneWorktree, plan, false);
    if (status != 0)
        co_return std::nullopt;
    co_return QUrl::fromLocalFile(plan.folder);
}

void AppViewModel::finishLaneStarts()
{
    // An unreadable library is left as it is, and so are the records.
    if (m_conversations->loadError())
        return;
    const LaneStarts starts(LaneStarts::defaultFolder());
    for (const LaneStart &start : starts.all()) {
        const std::optional<Conversation> lane = conversation(start.laneID);
        // The app went before the lane reached the library, so before git
        // was started: nothing was made.
        if (!lane || lane->worktreePath != start.folder) {
            starts.drop(start.laneID);
            continue;
        }
        finishLaneStart(start);
    }
}

QCoro::Task<void> AppViewModel::finishLaneStart(LaneStart start)
{
    QPointer<AppViewModel> self(this);
    const LaneStarts starts(LaneStarts::defaultFolder());
    // Git goes on after the app is killed: a worktree it made (or is still
    // making) is there, and is the lane's. One that was never begun is made
    // now, on the branch planned for it.
    bool made = QFileInfo(start.folder).isDir();
    if (!made && !QFileInfo(start.folder).exists() && !QFileInfo(start.folder).isSymLink()) {
        QDir().mkpath(QFileInfo(start.folder).absolutePath());
        made = co_await QtConcurrent::run(workerPool(), addLaneWorktree, start, true) == 0;
        if (gone(self))
            co_return;
    }
    if (made) {
        starts.drop(start.laneID);
        co_return;
    }
    // No worktree can be made: the lane works in its conductor's project.
    const QString project = start.project;
    updateSession(start.laneID, [&project](Conversation &stored) {
        stored.worktreePath.reset();
        stored.projectPath = project;
    });
    m_conversations->afterNextSave([starts, id = start.laneID] { starts.drop(id); });
    announce();
}

QString AppViewModel::laneStatus(const QUuid &parent) const
{
    const QList<Conversation> lanes = lanesOf(parent);
    if (lanes.isEmpty())
        return QStringLiteral("No lanes from this chair.");
    QStringList lines;
    for (const Conversation &lane : lanes) {
        lines.append(lane.laneLabel.value_or(lane.title) + QLatin1Char(' ') +
                     (m_runningSessionIDs.contains(lane.id) ? QStringLiteral("running") : QStringLiteral("idle")) +
                     QStringLiteral(" model=") + lane.boundModel.value_or(QStringLiteral("default")) +
                     QStringLiteral(" folder=") + lane.worktreePath.value_or(QStringLiteral("open project")));
    }
    return lines.join(QLatin1Char('\n'));
}

void AppViewModel::revealLaneFolder(const QUuid &sessionID)
{
    const auto session = conversation(sessionID);
    if (!session)
        return;
    const std::optional<QString> folder = session->worktreePath ? session->worktreePath : session->projectPath;
    if (!folder || folder->isEmpty() || !QFileInfo::exists(*folder)) {
        setErrorMessage(QStringLiteral("No lane folder to reveal."));
        return;
    }
    desktop().reveal(*folder);
}

// ---- The lane desk ----

int AppViewModel::openTaskCount(const QUuid &sessionID) const
{
    const LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot)
        return 0;
    return static_cast<int>(std::count_if(laneSlot->toolLog.cbegin(), laneSlot->toolLog.cend(), [](const ToolLogEntry &entry) {
        const bool open = entry.status == ToolLogEntry::Status::pending ||
                          entry.status == ToolLogEntry::Status::approved ||
                          entry.status == ToolLogEntry::Status::running;
        return open && entry.name != QLatin1String("session_watch") && entry.name != QLatin1String("agent.compact");
    }));
}

QList<QueuedSend> AppViewModel::queuedSends(const std::optional<QUuid> &sessionID) const
{
    QList<QueuedSend> waiting;
    if (!sessionID)
        return waiting;
    for (const QueuedSend &entry : m_sendInbox) {
        if (entry.sessionID == *sessionID)
            waiting.append(entry);
    }
    // A send already among the session's messages was delivered. The
    // session is looked through only when something waits for it: the
    // panes ask on every change, and a session may hold thousands of messages.
    if (waiting.isEmpty())
        return waiting;
    if (const auto session = conversation(*sessionID)) {
        QSet<QUuid> sent;
        for (const QueuedSend &entry : std::as_const(waiting))
            sent.insert(entry.message.id);
        QSet<QUuid> delivered;
        for (const ChatMessage &message : session->messages.list())
            if (sent.contains(message.id))
                delivered.insert(message.id);
        waiting.removeIf([&delivered](const QueuedSend &entry) { return delivered.contains(entry.message.id); });
    }
    return waiting;
}

std::optional<QString> AppViewModel::laneChip(const QUuid &sessionID) const
{
    if (m_approvalBySession.contains(sessionID))
        return QStringLiteral("needs you");
    if (m_runningSessionIDs.contains(sessionID)) {
        if (m_compactingSessionIDs.contains(sessionID))
            return QStringLiteral("compacting");
        if (m_standingByBySession.contains(sessionID))
            return QStringLiteral("standing by");
        return QStringLiteral("running");
    }
    if (!queuedSends(sessionID).isEmpty())
        return QStringLiteral("queued");
    return std::nullopt;
}

LaneDeskPulse AppViewModel::laneDesk(const std::optional<QUuid> &parent) const
{
    LaneDeskPulse pulse;
    if (!parent)
        return pulse;
    QStringList sentences;
    // Asked on every change the pane follows: only the parent's lanes are
    // sorted, not the whole library.
    const QUuid parentID = *parent;
    const QList<Conversation> lanes = m_conversations->activeConversations(
        [&parentID](const Conversation &session) { return session.parentSessionID == parentID; });
    for (const Conversation &lane : lanes) {
        QString name = Text::trimmed(lane.laneLabel.value_or(lane.title));
        if (name.isEmpty())
            name = QStringLiteral("Lane");

        if (m_approvalBySession.contains(lane.id)) {
            ++pulse.needsYou;
            pulse.needsNames.append(name);
            sentences.append(name + QStringLiteral(" needs you."));
        } else if (m_runningSessionIDs.contains(lane.id)) {
            pulse.tasks += std::max(openTaskCount(lane.id), 1);
            pulse.waitingNames.append(name);
            if (m_compactingSessionIDs.contains(lane.id)) {
                ++pulse.compacting;
                sentences.append(name + QStringLiteral(" is compacting."));
            } else if (m_standingByBySession.contains(lane.id)) {
                ++pulse.standingBy;
                sentences.append(name + QStringLiteral(" is standing by."));
            } else {
                ++pulse.running;
                sentences.append(name + QStringLiteral(" is running."));
            }
        } else if (!queuedSends(lane.id).isEmpty()) {
            ++pulse.queued;
            sentences.append(name + QStringLiteral(" is queued."));
        }
    }
    if (pulse.tasks == 1)
        sentences.append(QStringLiteral("1 task in flight."));
    else if (pulse.tasks > 1)
        sentences.append(QString::number(pulse.tasks) + QStringLiteral(" tasks in flight."));
    pulse.detail = sentences.join(QLatin1Char(' '));
    return pulse;
}
