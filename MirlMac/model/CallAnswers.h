#pragma once
#include "model/ChatMessage.h"
#include "model/ToolCallRecord.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

// The service takes a transcript only when each function call in it is
// answered by its output and each output follows its call. A run that ends
// before a call answered (the user's Stop, a failure, the app's end) gives
// the call an answer that says what became of it, stored with the call, so
// the next request, the export and a relaunch tell the same. Pure functions.
namespace CallAnswers {

// The answer of a call the user stopped before it finished.
QString stoppedOutput();
// The answer of a call the app's end cut short.
QString cutOffOutput();
// The answer of a call whose run failed before it finished.
QString failedOutput(const QString &reason);
// The answer a call stored without one is given when it is read back: what
// its recorded outcome tells.
QString unansweredOutput(const ToolCallRecord &call);

// The tool message answering call `callID` with `output`, dated `at`.
ChatMessage answer(const QString &callID, const QString &output, const QDateTime &at);

// The ids of the calls answered by a tool message of `messages`.
QSet<QString> answeredIDs(const QList<ChatMessage> &messages);

// `messages` with an answer (from `output`) for each call none of them, nor
// `answeredElsewhere`, answers: after the tool messages that follow the
// call's own message, dated as that message.
QList<ChatMessage> withAnswers(QList<ChatMessage> messages, const QSet<QString> &answeredElsewhere,
                               const std::function<QString(const ToolCallRecord &)> &output);

// A stored transcript with each call that has no answer given the one its
// outcome tells, nothing else changed; nothing when every call has one. An
// answer without its call stays stored (it is never sent: see
// `ModelInput::fromMessages`).
std::optional<QList<ChatMessage>> repaired(const QList<ChatMessage> &messages);

} // namespace CallAnswers
