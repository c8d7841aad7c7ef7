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

// The one rule by which function calls and their outputs pair up, for a
// transcript and for a model input alike. Each entry is a call, an output
// (both with their call id) or anything else. A call stays the first time
// its id is called; a later call of the same id is a repeat and goes. An
// output stays when it is the first output of its id after the call; a
// later one is a repeat, and one before its call or without one is stray.
// A call that no output answers is answered where its run of calls and
// outputs ends: before the next other entry, or at the end.
struct Pairing
{
    enum class Kind { other, call, output };
    struct Entry
    {
        Kind kind = Kind::other;
        QString callID;
    };
    enum class Fate {
        kept,
        repeated, // a call or an output of an id already called or answered
        stray,    // an output with no call before it
    };
    struct Answer
    {
        QString callID;
        qsizetype before = 0; // the index of the entry the answer goes before
    };

    QList<Fate> fates;      // one per entry
    QList<Answer> answers;  // the calls no output answers, in call order

    // `answeredElsewhere`: calls answered outside the entries, given no answer.
    static Pairing of(const QList<Entry> &entries, const QSet<QString> &answeredElsewhere = {});
    bool whole() const;
};

// How the calls and answers of a transcript pair up by that rule, per
// message: the fate of each call of an assistant message, and of each tool
// message (`kept` for every other message), and the calls no message
// answers with the index of the message their answer goes before.
struct TranscriptPairing
{
    QList<QList<Pairing::Fate>> calls; // per message, per call of its list
    QList<Pairing::Fate> messages;     // per message
    QList<std::pair<ToolCallRecord, qsizetype>> unanswered;

    static TranscriptPairing of(const QList<ChatMessage> &messages, const QSet<QString> &answeredElsewhere = {});
};

// `messages` with an answer (from `output`) for each call none of them, nor
// `answeredElsewhere`, answers: after the tool messages that follow the
// call's own message, dated as that message. Nothing else changes.
QList<ChatMessage> withAnswers(QList<ChatMessage> messages, const QSet<QString> &answeredElsewhere,
                               const std::function<QString(const ToolCallRecord &)> &output);

// The ids of the calls answered by a tool message of `messages`.
QSet<QString> answeredIDs(const QList<ChatMessage> &messages);

// A stored transcript that pairs up: a call stored again (in another
// message, or twice in one) kept once, where it came first; an output
// stored again after its call's answer dropped (and a message that held
// nothing but repeated calls); each call that has no answer given the one
// its outcome tells. Every other message stays as it was, and
// so does an answer without its call (it is never sent: see
// `ModelInput::fromMessages`). Nothing when the transcript pairs up already.
std::optional<QList<ChatMessage>> repaired(const QList<ChatMessage> &messages);

} // namespace CallAnswers
