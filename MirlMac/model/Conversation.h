#pragma once
#include "model/ChatMessage.h"
#include "model/MessageList.h"
#include "model/ReasoningEffort.h"
#include "model/ToolGuardMode.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// One session: its transcript, timestamps and flags, what the last run left
// for the next one, the fields that make it a lane of another session, and
// its own overrides and named-agent fields. Every field after `updatedAt`
// may be missing in files written by older versions.
struct Conversation
{
    QUuid id = QUuid::createUuid();
    QString title;
    MessageList messages; // oldest first
    QDateTime createdAt;
    QDateTime updatedAt; // the store sorts by it
    bool isPinned = false;
    bool isArchived = false;
    bool isUnread = false;
    // UTF-8 text of the last run's model input items (one compact JSON
    // array); stored in JSON as Base64.
    std::optional<QByteArray> modelInputJSON;
    std::optional<qint64> lastInputTokens;
    std::optional<qint64> lastCachedTokens;
    std::optional<qint64> lastOutputTokens;
    std::optional<QString> lastResponseId;
    std::optional<QDateTime> compactedAt;
    std::optional<qint64> droppedMessageCount;
    // Set on a lane: the conductor session that spawned it.
    std::optional<QUuid> parentSessionID;
    std::optional<QString> laneLabel;
    // A model bound to this session; the application's model applies otherwise.
    std::optional<QString> boundModel;
    std::optional<QString> worktreePath;
    std::optional<QString> projectPath;
    std::optional<ToolGuardMode> toolGuard;
    std::optional<ReasoningEffort> reasoningEffort;
    std::optional<QString> agentName;
    bool declinedAgentName = false;
    bool mayChooseName = false;
    std::optional<QString> agentMark;
    std::optional<QString> agentTagline;

    bool operator==(const Conversation &) const = default;

    // "id", "title", "messages", "createdAt" and "updatedAt" are required;
    // the flags default to false and the rest to absent. A value of the
    // wrong kind, an unknown tool guard, a failing message or invalid Base64
    // fails the record, with `error` saying why.
    static std::optional<Conversation> fromJson(const QJsonObject &json, QString *error = nullptr);
    // The five required keys and the five flags always; the rest when set.
    QJsonObject toJson() const;
    // The compact JSON text of `toJson()`; messages kept as read are copied
    // into it unchanged, without being decoded.
    QByteArray toCompactJson() const;
};
