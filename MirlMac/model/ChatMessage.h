#pragma once
#include "model/ChatImagePart.h"
#include "model/MessageRole.h"
#include "model/StageKind.h"
#include "model/ToolCallRecord.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// One message of a session's transcript.
struct ChatMessage
{
    QUuid id = QUuid::createUuid();
    MessageRole role = MessageRole::user;
    QString content; // Markdown for user and assistant messages
    // On a tool message: the call id whose output this is.
    std::optional<QString> toolCallId;
    // On an assistant message: the calls the model made in that turn, in order.
    std::optional<QList<ToolCallRecord>> toolCalls;
    QDateTime createdAt;
    // Set only on the messages exchanged between a conductor and its lanes.
    std::optional<StageKind> stageKind;
    // Images sent with a user message; never written to JSON.
    std::optional<QList<ChatImagePart>> imageParts;

    bool operator==(const ChatMessage &) const = default;

    // "id", "role" and "content" are required; a message without "createdAt"
    // takes the moment of decoding. A value of the wrong kind or an unknown
    // role or stage kind fails the message, with `error` saying why.
    static std::optional<ChatMessage> fromJson(const QJsonObject &json, QString *error = nullptr);
    // Optional keys are written only when set; `imageParts` never.
    QJsonObject toJson() const;

    // The messages as they are stored: image parts dropped, and inline
    // data-URL images taken out of user and assistant texts.
    static QList<ChatMessage> sanitizeForStorage(const QList<ChatMessage> &messages);

    // The pattern of a Markdown image whose target is a Base64 data URL.
    static QString inlineImagePattern();
    // `text` without its inline data-URL images; only texts that contain
    // "data:image" are searched.
    static QString removeInlineImages(const QString &text);

    // Lane traffic between a conductor and its lanes is shown folded under a
    // one-line title. Messages are recognised by their stage kind, or by the
    // fixed texts the lane messages begin with, so that messages written
    // before stage kinds existed still fold.
    bool isLaneFold() const;
    // "Lane Docs reported back", "Lane Docs: <first line of the answer>",
    // "Thanks from the conductor", or the first line of a lane note.
    QString laneFoldTitle() const;
    // The lane's name in a report ("Lane report from <name>.") or in an
    // answer to thanks ("<name> heard the thanks."); nothing when none is found.
    static std::optional<QString> laneSpeaker(const QString &text);
    // "Lane " + the trimmed name, unless the name is empty, is "Lane" or
    // already begins with "lane " (in any case).
    static QString laneTag(const QString &name);
    // The text after the lane header and its empty line; the whole text,
    // trimmed, when it has no such header.
    static QString laneFoldBody(const QString &text);
    // The first non-empty line, split at lone line feeds only, with spaces
    // and tabs trimmed.
    static QString firstPlainLine(const QString &text);

    // A user message's text without the attached-files block and the
    // staging notes meant for the model: the user's own words, then one
    // paperclip line per attached file.
    static QString stripAttachmentChrome(const QString &text);
};
