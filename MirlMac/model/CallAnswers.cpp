/*
 * Matches the tool calls of a transcript with their outputs and supplies an answer for a call that
 * has none. Pairing judges a flat list of entries; TranscriptPairing flattens messages into such a
 * list and maps the verdicts back to message and call indexes. Both withAnswers() and repaired()
 * pass that result to rebuilt(), the first only adding answers, the second also dropping repeats.
 * A pairing holds positions, so it must be used with the same unchanged list it was made from.
 */
#include "CallAnswers.h"

#include "platform/Text.h"

#include <QHash>
#include <algorithm>

namespace CallAnswers {

QString stoppedOutput()
{
    return QStringLiteral("Stopped by the user before it finished.");
}

QString cutOffOutput()
{
    return QStringLiteral("The app was closed before this finished.");
}

QString failedOutput(const QString &reason)
{
    if (reason.isEmpty())
        return QStringLiteral("Did not finish: the run failed.");
    return QStringLiteral("Did not finish: ") + reason;
}

QString unansweredOutput(const ToolCallRecord &call)
{
    switch (call.outcome) {
    case ToolCallRecord::Outcome::stopped:
        return stoppedOutput();
    case ToolCallRecord::Outcome::failed:
        return failedOutput(call.failureReason);
    // Neither outcome explains a missing output, so both fall to the general sentence after the
    // switch.
    case ToolCallRecord::Outcome::done:
    case ToolCallRecord::Outcome::denied:
        break;
    }
    return QStringLiteral("The run ended before this finished.");
}

ChatMessage answer(const QString &callID, const QString &output, const QDateTime &at)
{
    ChatMessage message;
    message.role = MessageRole::tool;
    message.toolCallId = callID;
    message.content = output;
    message.createdAt = at;
    return message;
}

// Works in two passes, because whether a call is answered is known only once all outputs have been
// seen. The first judges entries in order: call a, call a, output a, output b become kept,
// repeated, kept, stray.
Pairing Pairing::of(const QList<Entry> &entries, const QSet<QString> &answeredElsewhere)
{
    Pairing pairing;
    pairing.fates.reserve(entries.size());
    QSet<QString> called;
    QSet<QString> answered;
    for (const Entry &entry : entries) {
        Fate fate = Fate::kept;
        if (entry.kind == Kind::call) {
            if (called.contains(entry.callID))
                fate = Fate::repeated;
            called.insert(entry.callID);
        } else if (entry.kind == Kind::output) {
            // Order counts: an output ahead of its call is stray and is not noted as an answer.
            // For output a, call a, the call therefore still gets an answer, at position 2.
            if (!called.contains(entry.callID))
                fate = Fate::stray;
            else if (answered.contains(entry.callID))
                fate = Fate::repeated;
            else
                answered.insert(entry.callID);
        }
        pairing.fates.append(fate);
    }
    // Outputs stay where they came (`answered` holds the ids of those kept);
    // a call without one is answered where its run of calls and outputs ends.
    QStringList waiting;
    // `before` is the index of the entry the answers go in front of. With other, call a, call b,
    // output b, other, the second other is reached with a waiting, which gives {a, 4}.
    const auto answerWaiting = [&](qsizetype before) {
        for (const QString &id : std::as_const(waiting))
            pairing.answers.append({id, before});
        waiting.clear();
    };
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        if (entry.kind == Kind::other)
            answerWaiting(i);
        else if (entry.kind == Kind::call && pairing.fates[i] == Fate::kept && !answered.contains(entry.callID)
                 && !answeredElsewhere.contains(entry.callID))
            waiting.append(entry.callID);
    }
    // Calls still waiting at the end get a position one past the last entry.
    answerWaiting(entries.size());
    return pairing;
}

// Stricter than the test in repaired(): a stray output also makes this false, while repaired()
// lets strays stand.
bool Pairing::whole() const
{
    return answers.isEmpty() && std::all_of(fates.cbegin(), fates.cend(), [](Fate fate) { return fate == Fate::kept; });
}

TranscriptPairing TranscriptPairing::of(const QList<ChatMessage> &messages, const QSet<QString> &answeredElsewhere)
{
    // Every message but a tool message opens with an other entry, so that an
    // answer goes after the tool messages that follow its call's message.
    QList<Pairing::Entry> entries;
    // Runs parallel to `entries`: each append to one needs an append to the other, since fates are
    // mapped back by index.
    QList<std::pair<qsizetype, qsizetype>> origin; // message, call (-1: the message itself)
    QHash<QString, ToolCallRecord> records;
    for (qsizetype m = 0; m < messages.size(); ++m) {
        const ChatMessage &message = messages[m];
        if (message.role == MessageRole::tool) {
            // A tool message without an id is matched under the empty id, so it is stray unless an
            // earlier call has an empty id too.
            entries.append({Pairing::Kind::output, message.toolCallId.value_or(QString())});
            origin.append({m, -1});
            continue;
        }
        entries.append({Pairing::Kind::other, QString()});
        origin.append({m, -1});
        if (message.role != MessageRole::assistant || !message.toolCalls)
            continue;
        for (qsizetype c = 0; c < message.toolCalls->size(); ++c) {
            const ToolCallRecord &call = message.toolCalls->at(c);
            entries.append({Pairing::Kind::call, call.id});
            origin.append({m, c});
            // The first record of an id is the one kept, matching the call that Pairing keeps, so
            // its outcome words the answer.
            if (!records.contains(call.id))
                records.insert(call.id, call);
        }
    }
    const Pairing pairing = Pairing::of(entries, answeredElsewhere);

    TranscriptPairing result;
    result.messages = QList<Pairing::Fate>(messages.size(), Pairing::Fate::kept);
    for (const ChatMessage &message : messages)
        result.calls.append(QList<Pairing::Fate>(message.toolCalls ? message.toolCalls->size() : 0, Pairing::Fate::kept));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto [m, c] = origin[i];
        if (c >= 0)
            result.calls[m][c] = pairing.fates[i];
        else if (entries[i].kind == Pairing::Kind::output)
            result.messages[m] = pairing.fates[i];
    }
    for (const Pairing::Answer &answer : pairing.answers) {
        // An answer's position is the end or an other entry, which opens a message, so this always
        // names a whole message. For user, assistant calling a and b, tool output b, user, the
        // answer to a has entry position 5, which is message 3.
        const qsizetype before = answer.before < origin.size() ? origin[answer.before].first : messages.size();
        result.unanswered.append({records.value(answer.callID), before});
    }
    return result;
}

QSet<QString> answeredIDs(const QList<ChatMessage> &messages)
{
    // Position is not looked at here: an output counts even when no call came before it.
    QSet<QString> answered;
    for (const ChatMessage &message : messages) {
        if (message.role == MessageRole::tool && message.toolCallId)
            answered.insert(*message.toolCallId);
    }
    return answered;
}

namespace {

// The transcript as `pairing` has it: repeats out when `dropRepeats`, and
// the answers of unanswered calls in their places, dated as the message of
// their call.
QList<ChatMessage> rebuilt(const QList<ChatMessage> &messages, const TranscriptPairing &pairing, bool dropRepeats,
                           const std::function<QString(const ToolCallRecord &)> &output)
{
    QHash<QString, QDateTime> calledAt;
    for (const ChatMessage &message : messages) {
        // Writing back the value already there keeps the date of the first message when an id is
        // called again.
        for (const ToolCallRecord &call : message.toolCalls.value_or(QList<ToolCallRecord>()))
            calledAt.insert(call.id, calledAt.value(call.id, message.createdAt));
    }
    QList<ChatMessage> result;
    result.reserve(messages.size() + pairing.unanswered.size());
    qsizetype next = 0; // the next unanswered call to place
    const auto placeAnswers = [&](qsizetype before) {
        // One cursor is enough because the unanswered calls come in rising order of position.
        for (; next < pairing.unanswered.size() && pairing.unanswered[next].second <= before; ++next) {
            const ToolCallRecord &call = pairing.unanswered[next].first;
            result.append(answer(call.id, output(call), calledAt.value(call.id)));
        }
    };
    for (qsizetype m = 0; m < messages.size(); ++m) {
        // Comes before the drop tests, so that answers due here are written even when message m
        // itself is left out.
        placeAnswers(m);
        ChatMessage message = messages[m];
        if (dropRepeats) {
            // Only repeats go; a stray output passes through.
            if (pairing.messages[m] == Pairing::Fate::repeated)
                continue;
            if (pairing.calls[m].contains(Pairing::Fate::repeated)) {
                QList<ToolCallRecord> calls;
                for (qsizetype c = 0; c < message.toolCalls->size(); ++c) {
                    if (pairing.calls[m][c] != Pairing::Fate::repeated)
                        calls.append(message.toolCalls->at(c));
                }
                // A message that was nothing but a repeat of calls goes.
                if (calls.isEmpty() && Text::trimmed(message.content).isEmpty())
                    continue;
                // A message with text stays even when all its calls were repeats; its call list is
                // then empty, not unset.
                message.toolCalls = calls;
            }
        }
        result.append(message);
    }
    placeAnswers(messages.size());
    return result;
}

} // namespace

QList<ChatMessage> withAnswers(QList<ChatMessage> messages, const QSet<QString> &answeredElsewhere,
                               const std::function<QString(const ToolCallRecord &)> &output)
{
    const TranscriptPairing pairing = TranscriptPairing::of(messages, answeredElsewhere);
    // With no call to answer, the list goes back as it came, repeats and strays included.
    if (pairing.unanswered.isEmpty())
        return messages;
    return rebuilt(messages, pairing, false, output);
}

std::optional<QList<ChatMessage>> repaired(const QList<ChatMessage> &messages)
{
    const TranscriptPairing pairing = TranscriptPairing::of(messages);
    const auto repeated = [](const QList<Pairing::Fate> &fates) { return fates.contains(Pairing::Fate::repeated); };
    // No value tells the caller that nothing needs to change. Stray outputs alone do not count as
    // a reason to rebuild.
    if (pairing.unanswered.isEmpty() && !repeated(pairing.messages)
        && std::none_of(pairing.calls.cbegin(), pairing.calls.cend(), repeated))
        return std::nullopt;
    return rebuilt(messages, pairing, true, unansweredOutput);
}

} // namespace CallAnswers
