#include "LiveTurnJournal.h"

#include "model/CallAnswers.h"
#include "model/JsonFields.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"
#include "platform/WorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace {

const QString kSuffix = QStringLiteral(".json");
const QString kTextSuffix = QStringLiteral(".text");
const QString kSendSuffix = QStringLiteral(".send");
// A file bigger than this is no journal of ours.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

// The file of a turn's latest text, beside the turn's file.
QString textFileOf(const QString &turnFile)
{
    return turnFile.chopped(kSuffix.size()) + kTextSuffix;
}

QByteArray encoded(const LiveTurn &turn)
{
    return QJsonDocument(turn.toJson()).toJson(QJsonDocument::Compact);
}

// The JSON object in `path`; none when it is too big, unreadable or no object.
std::optional<QJsonObject> readObject(const QString &path)
{
    QFile in(path);
    if (in.size() > kMaxFileBytes || !in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

struct LatestText
{
    QUuid turnID;
    qsizetype stepCount = 0;
    QString text;
};

std::optional<LatestText> readLatestText(const QString &path)
{
    const std::optional<QJsonObject> json = readObject(path);
    if (!json)
        return std::nullopt;
    JsonFields fields(*json, QStringLiteral("live turn text"));
    LatestText latest;
    latest.turnID = fields.uuid(u"turnID");
    const std::optional<qint64> steps = fields.optionalInteger(u"steps");
    latest.text = fields.string(u"text");
    if (fields.failed() || !steps || *steps < 0)
        return std::nullopt;
    latest.stepCount = *steps;
    return latest;
}

// Moves an unreadable file aside; where that fails, the file stays as it is.
QString keptAside(const QString &path)
{
    const QString aside = AtomicFile::keepAside(path);
    return aside.isEmpty() ? path : aside;
}

} // namespace

QJsonObject LiveTurn::toJson() const
{
    QJsonArray messages;
    for (const ChatMessage &message : steps)
        messages.append(message.toJson());
    QJsonObject json{
        {QStringLiteral("turnID"), Encoding::uuidText(turnID)},
        {QStringLiteral("sessionID"), Encoding::uuidText(sessionID)},
        {QStringLiteral("steps"), messages},
        {QStringLiteral("text"), text},
    };
    if (afterMessageID)
        json.insert(QStringLiteral("afterMessageID"), Encoding::uuidText(*afterMessageID));
    if (finished)
        json.insert(QStringLiteral("finished"), true);
    return json;
}

std::optional<LiveTurn> LiveTurn::fromJson(const QJsonObject &json)
{
    JsonFields fields(json, QStringLiteral("live turn"));
    LiveTurn turn;
    turn.turnID = fields.uuid(u"turnID");
    turn.sessionID = fields.uuid(u"sessionID");
    turn.afterMessageID = fields.optionalUuid(u"afterMessageID");
    const QJsonArray messages = fields.array(u"steps");
    turn.text = fields.string(u"text");
    const std::optional<bool> finished = fields.optionalBool(u"finished");
    if (fields.failed())
        return std::nullopt;
    turn.finished = finished.value_or(false);
    for (const QJsonValue &value : messages) {
        const std::optional<ChatMessage> message = value.isObject() ? ChatMessage::fromJson(value.toObject())
                                                                    : std::nullopt;
        if (!message)
            return std::nullopt;
        turn.steps.append(*message);
    }
    return turn;
}

LiveTurnJournal::LiveTurnJournal(const QString &folder) : m_folder(folder)
{
    m_queue.setMaxThreadCount(1);
    m_syncQueue.setMaxThreadCount(1);
}

LiveTurnJournal::~LiveTurnJournal()
{
    waitForWrites();
    m_syncQueue.waitForDone();
}

void LiveTurnJournal::waitForWrites() const
{
    m_queue.waitForDone();
}

QString LiveTurnJournal::defaultFolder()
{
    return AppPaths::dataDir() + QStringLiteral("/LiveTurns");
}

QString LiveTurnJournal::path(const QUuid &turnID) const
{
    return m_folder + QLatin1Char('/') + Encoding::uuidText(turnID) + kSuffix;
}

QString LiveTurnJournal::textPath(const QUuid &turnID) const
{
    return textFileOf(path(turnID));
}

bool LiveTurnJournal::writeNow(const LiveTurn &turn) const
{
    // A queued write of the same file, older than this one, must not land
    // after it; what the queue holds are small writes that do not wait for
    // the disk.
    m_queue.waitForDone();
    const QString file = path(turn.turnID);
    if (!AtomicFile::writePrivateUnsynced(file, encoded(turn)))
        return false;
    requestSync(file);
    return true;
}

bool LiveTurnJournal::keepSend(const LiveTurn &send, QString *error) const
{
    const QString file = m_folder + QLatin1Char('/') + Encoding::uuidText(send.turnID) + kSendSuffix;
    if (!AtomicFile::writePrivateUnsynced(file, encoded(send), error))
        return false;
    requestSync(file);
    return true;
}

void LiveTurnJournal::dropSend(const QUuid &messageID) const
{
    m_queue.start([file = m_folder + QLatin1Char('/') + Encoding::uuidText(messageID) + kSendSuffix] {
        QFile::remove(file);
    });
}

void LiveTurnJournal::write(const LiveTurn &turn) const
{
    // The turn's copy shares its texts with the caller's; the caller's next
    // change detaches its own.
    m_queue.start([this, file = path(turn.turnID), turn] {
        lowerWorkerPriority();
        if (AtomicFile::writePrivateUnsynced(file, encoded(turn)))
            requestSync(file);
    });
}

void LiveTurnJournal::writeText(const QUuid &turnID, qsizetype stepCount, const QString &text) const
{
    m_queue.start([this, file = textPath(turnID), turnID, stepCount, text] {
        lowerWorkerPriority();
        const QJsonObject json{
            {QStringLiteral("turnID"), Encoding::uuidText(turnID)},
            {QStringLiteral("steps"), stepCount},
            {QStringLiteral("text"), text},
        };
        if (AtomicFile::writePrivateUnsynced(file, QJsonDocument(json).toJson(QJsonDocument::Compact)))
            requestSync(file);
    });
}

void LiveTurnJournal::remove(const QUuid &turnID) const
{
    removeFile(path(turnID));
}

void LiveTurnJournal::removeFile(const QString &file) const
{
    // The text goes first: a text file is never left without its turn.
    m_queue.start([file] {
        if (file.endsWith(kSuffix))
            QFile::remove(textFileOf(file));
        QFile::remove(file);
    });
}

void LiveTurnJournal::requestSync(const QString &file) const
{
    const QMutexLocker lock(&m_syncLock);
    m_unsynced.insert(file);
    if (m_syncing)
        return;
    m_syncing = true;
    m_syncQueue.start([this] { syncRequested(); });
}

void LiveTurnJournal::syncRequested() const
{
    lowerWorkerPriority();
    // Files written again while one waits for the disk are synced once more
    // afterwards, not once per write.
    for (;;) {
        QSet<QString> files;
        {
            const QMutexLocker lock(&m_syncLock);
            files = std::exchange(m_unsynced, {});
            if (files.isEmpty()) {
                m_syncing = false;
                return;
            }
        }
        for (const QString &file : std::as_const(files))
            AtomicFile::syncToDisk(file); // a file removed meanwhile needs nothing
    }
}

LiveTurnJournal::Leftovers LiveTurnJournal::leftovers() const
{
    waitForWrites();
    Leftovers found;
    QDir folder(m_folder);
    if (!folder.exists())
        return found;
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
    for (const QFileInfo &file : files) {
        const QString path = file.absoluteFilePath();
        std::optional<LiveTurn> turn;
        if (const std::optional<QJsonObject> json = readObject(path))
            turn = LiveTurn::fromJson(*json);
        const QString textFile = textFileOf(path);
        if (!turn) {
            found.keptAside.append(keptAside(path));
            // The text is all that is left of the turn: it goes aside with it.
            if (QFileInfo::exists(textFile))
                found.keptAside.append(keptAside(textFile));
            continue;
        }
        if (QFileInfo::exists(textFile)) {
            const std::optional<LatestText> latest = readLatestText(textFile);
            if (!latest)
                found.keptAside.append(keptAside(textFile));
            // A text written before the turn's last step belongs to that
            // step; a finished turn holds its whole reply among its steps.
            else if (!turn->finished && latest->turnID == turn->turnID && latest->stepCount == turn->steps.size())
                turn->text = latest->text;
        }
        found.turns.append({*turn, path});
    }
    const QFileInfoList sends =
        folder.entryInfoList({QStringLiteral("*") + kSendSuffix}, QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
    for (const QFileInfo &file : sends) {
        std::optional<LiveTurn> send;
        if (const std::optional<QJsonObject> json = readObject(file.absoluteFilePath()))
            send = LiveTurn::fromJson(*json);
        if (send)
            found.sends.append({*send, file.absoluteFilePath()});
        else
            found.keptAside.append(keptAside(file.absoluteFilePath()));
    }
    return found;
}

QString LiveTurnJournal::cutOffLine()
{
    return QStringLiteral("*(The reply was cut off here when the app quit.)*");
}

QString LiveTurnJournal::stoppedLine()
{
    return QStringLiteral("*(stopped)*");
}

LiveTurnJournal::Ending LiveTurnJournal::Ending::cutOff()
{
    return {cutOffLine(), ToolCallRecord::Outcome::failed, QStringLiteral("cut off when the app quit"), true,
            CallAnswers::cutOffOutput()};
}

LiveTurnJournal::Ending LiveTurnJournal::Ending::stopped()
{
    return {stoppedLine(), ToolCallRecord::Outcome::stopped, QString(), false, CallAnswers::stoppedOutput()};
}

LiveTurnJournal::Ending LiveTurnJournal::Ending::finished()
{
    return {QString(), ToolCallRecord::Outcome::failed, QStringLiteral("cut off when the app quit"), false,
            CallAnswers::cutOffOutput()};
}

LiveTurnJournal::Ending LiveTurnJournal::Ending::failed(const QString &reason)
{
    const QString shortReason = ToolCallRecord::shortReason(reason);
    return {QString(), ToolCallRecord::Outcome::failed, shortReason, false, CallAnswers::failedOutput(shortReason)};
}

namespace {

// Where a turn stands in its session, which holds `stored`.
struct TurnPlace
{
    QSet<QUuid> held;    // the session's message ids
    QSet<QUuid> stepIDs; // the turn's
    // Where the turn starts: after the message it followed; where that is
    // gone, at its first step the session holds.
    qsizetype start = 0;
    // The session holds the turn's end: its closing (which carries the
    // turn's id), or a reply after the start that is none of the turn's own
    // (messages the user or a lane added meanwhile are not).
    bool ended = false;
};

TurnPlace placeOf(const LiveTurn &turn, const QList<ChatMessage> &stored)
{
    TurnPlace place;
    place.held.reserve(stored.size());
    for (const ChatMessage &message : stored)
        place.held.insert(message.id);
    for (const ChatMessage &step : turn.steps)
        place.stepIDs.insert(step.id);
    if (turn.afterMessageID) {
        place.start = stored.size();
        if (place.held.contains(*turn.afterMessageID)) {
            for (qsizetype i = stored.size() - 1; i >= 0; --i) {
                if (stored[i].id == *turn.afterMessageID) {
                    place.start = i + 1;
                    break;
                }
            }
        } else {
            for (qsizetype i = 0; i < stored.size(); ++i) {
                if (place.stepIDs.contains(stored[i].id)) {
                    place.start = i;
                    break;
                }
            }
        }
    }
    place.ended = place.held.contains(turn.turnID);
    for (qsizetype i = place.start; i < stored.size() && !place.ended; ++i)
        place.ended = stored[i].role == MessageRole::assistant && !place.stepIDs.contains(stored[i].id);
    return place;
}

} // namespace

std::optional<LiveTurn> LiveTurnJournal::finished(const LiveTurn &turn, const QList<ChatMessage> &stored)
{
    const TurnPlace place = placeOf(turn, stored);
    if (!place.ended)
        return std::nullopt;
    LiveTurn whole = turn;
    whole.steps = stored.sliced(std::min(place.start, stored.size()));
    whole.text.clear();
    whole.finished = true;
    return whole;
}

QList<ChatMessage> LiveTurnJournal::closing(const LiveTurn &turn, const QList<ChatMessage> &stored,
                                            const Ending &ending, const QDateTime &now)
{
    TurnPlace place = placeOf(turn, stored);
    if (place.ended)
        return {};
    QSet<QUuid> &held = place.held;

    // Answers the session holds count as much as the turn's own.
    const QSet<QString> answered = CallAnswers::answeredIDs(turn.steps) + CallAnswers::answeredIDs(stored);
    QList<ChatMessage> closing;
    for (ChatMessage step : turn.steps) {
        if (held.contains(step.id))
            continue;
        held.insert(step.id);
        if (step.toolCalls) {
            for (ToolCallRecord &call : *step.toolCalls) {
                if (!answered.contains(call.id) && call.outcome == ToolCallRecord::Outcome::done) {
                    call.outcome = ending.unanswered;
                    call.failureReason = ending.unanswered == ToolCallRecord::Outcome::failed ? ending.reason : QString();
                }
            }
        }
        closing.append(step);
    }
    // Each call left without an answer gets the ending's, stored with it.
    closing = CallAnswers::withAnswers(closing, answered, [&ending](const ToolCallRecord &) { return ending.answer; });

    const bool streamed = !turn.text.trimmed().isEmpty();
    QString content = streamed ? turn.text : QString();
    if (!ending.line.isEmpty())
        content += (streamed ? QStringLiteral("\n\n") : QString()) + ending.line;
    if (!content.isEmpty() && (ending.always || streamed || !closing.isEmpty())) {
        ChatMessage reply;
        reply.id = turn.turnID;
        reply.role = MessageRole::assistant;
        reply.content = content;
        reply.createdAt = now;
        closing.append(reply);
    }
    return closing;
}
