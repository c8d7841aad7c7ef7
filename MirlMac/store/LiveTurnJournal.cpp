#include "LiveTurnJournal.h"

#include "model/JsonFields.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace {

const QString kSuffix = QStringLiteral(".json");
// A file bigger than this is no journal of ours.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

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
    if (fields.failed())
        return std::nullopt;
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
}

LiveTurnJournal::~LiveTurnJournal()
{
    waitForWrites();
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

void LiveTurnJournal::write(const LiveTurn &turn) const
{
    // The turn's copy shares its texts with the caller's; the caller's next
    // change detaches its own.
    m_queue.start([file = path(turn.turnID), turn] {
        AtomicFile::writePrivate(file, QJsonDocument(turn.toJson()).toJson(QJsonDocument::Compact));
    });
}

void LiveTurnJournal::remove(const QUuid &turnID) const
{
    m_queue.start([file = path(turnID)] { QFile::remove(file); });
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
        std::optional<LiveTurn> turn;
        QFile in(file.absoluteFilePath());
        if (file.size() <= kMaxFileBytes && in.open(QIODevice::ReadOnly)) {
            const QJsonDocument document = QJsonDocument::fromJson(in.readAll());
            in.close();
            if (document.isObject())
                turn = LiveTurn::fromJson(document.object());
        }
        if (turn) {
            found.turns.append(*turn);
            continue;
        }
        const QString aside = AtomicFile::keepAside(file.absoluteFilePath());
        found.keptAside.append(aside.isEmpty() ? file.absoluteFilePath() : aside);
    }
    return found;
}

QString LiveTurnJournal::cutOffLine()
{
    return QStringLiteral("*(The reply was cut off here when the app quit.)*");
}

QList<ChatMessage> LiveTurnJournal::closing(const LiveTurn &turn, const QList<ChatMessage> &stored,
                                            const QDateTime &now)
{
    qsizetype anchor = -1;
    if (turn.afterMessageID) {
        for (qsizetype i = stored.size() - 1; i >= 0; --i) {
            if (stored[i].id == *turn.afterMessageID) {
                anchor = i;
                break;
            }
        }
        if (anchor < 0)
            return {};
    }

    // Whatever the session holds after the turn's start is the turn's own
    // steps (a mid-run save), unless the turn's end was stored.
    QSet<QUuid> stepIDs;
    for (const ChatMessage &step : turn.steps)
        stepIDs.insert(step.id);
    QSet<QUuid> held;
    for (qsizetype i = anchor + 1; i < stored.size(); ++i) {
        if (!stepIDs.contains(stored[i].id))
            return {};
        held.insert(stored[i].id);
    }

    QSet<QString> answered;
    for (const ChatMessage &step : turn.steps) {
        if (step.role == MessageRole::tool && step.toolCallId)
            answered.insert(*step.toolCallId);
    }
    QList<ChatMessage> closing;
    for (ChatMessage step : turn.steps) {
        if (held.contains(step.id))
            continue;
        // A call that never answered may have done part of its work; it is
        // not told as done.
        if (step.toolCalls) {
            for (ToolCallRecord &call : *step.toolCalls) {
                if (!answered.contains(call.id) && call.outcome == ToolCallRecord::Outcome::done) {
                    call.outcome = ToolCallRecord::Outcome::failed;
                    call.failureReason = QStringLiteral("cut off when the app quit");
                }
            }
        }
        closing.append(step);
    }

    ChatMessage reply;
    reply.role = MessageRole::assistant;
    reply.content = turn.text.trimmed().isEmpty() ? cutOffLine() : turn.text + QStringLiteral("\n\n") + cutOffLine();
    reply.createdAt = now;
    closing.append(reply);
    return closing;
}
