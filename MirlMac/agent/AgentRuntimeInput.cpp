// Keeping a run's model input in step with its transcript: rebuilding it
// from the messages, making sure the latest user message is in it, and
// adding each model turn's output.
#include "AgentRuntime.h"

#include "model/ToolLogEntry.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "service/ModelInput.h"

#include <QJsonArray>

namespace {

// Passed to Text::truncated for both capped tool output and trimmed messages, so the model can
// tell a shortened text from a complete one.
const QString kContextCapMarker = QStringLiteral("\n…(truncated for context window)");
const QString kOmittedTurn = QStringLiteral("(earlier tool turn omitted for context window)");
constexpr int kToolMessageCap = 10000;
constexpr int kMessageCap = 24000;
// Counted in characters, not tokens. Each message also costs kMessageOverhead, so even a long row
// of empty messages uses up the budget.
constexpr qint64 kTranscriptBudget = 220000;
constexpr qint64 kMessageOverhead = 32;

bool isLaneTraffic(const ChatMessage &message)
{
    return message.stageKind == StageKind::laneHeard || message.stageKind == StageKind::laneNote;
}

bool hasImages(const ChatMessage &message)
{
    return message.imageParts && !message.imageParts->isEmpty();
}

} // namespace

const QString AgentRuntime::inboxPreamble = QStringLiteral(
    "Latest instruction from the user, sent while you were still on the previous step. Do this next and keep going.\n\n");

const QString AgentRuntime::handoffText = QStringLiteral(
    "Read .pellumbra/HANDOFF.md and continue the same job. Same chair. Do not recap. Do not wait for a paste. If this "
    "sitting taught a repeatable step, record the skill first with why and the incident, and name it in the handoff. "
    "Retire a stale skill the same way. If not, write one line: No new skill, and why.");

// Uses the same cap and marker that trimmedForAPI applies to tool messages, so a tool result is
// cut at one length on either path. Change the two together.
QString AgentRuntime::cappedToolOutput(const QString &output)
{
    return Text::truncated(output, kToolMessageCap, kContextCapMarker);
}

// Works on a copy in passes: drop compaction messages, strip images and cap texts, keep the newest
// run that fits the budget, then repair the head. Capping comes before budgeting, so one huge old
// message is charged at its shortened size. The caller's list is left unchanged.
QList<ChatMessage> AgentRuntime::trimmedForAPI(const QList<ChatMessage> &messages)
{
    QList<ChatMessage> kept;
    for (const ChatMessage &message : messages) {
        if (message.role != MessageRole::compaction)
            kept.append(message);
    }

    // Only the newest user message with images keeps them.
    qsizetype imageMessage = -1;
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        if (kept[i].role == MessageRole::user && hasImages(kept[i])) {
            imageMessage = i;
            break;
        }
    }
    for (qsizetype i = 0; i < kept.size(); ++i) {
        ChatMessage &message = kept[i];
        // When no user message has images, imageMessage is still -1 and every message loses its
        // image parts. Parts on other roles go too, because the search above accepts user messages
        // only.
        if (i != imageMessage)
            message.imageParts.reset();
        const int cap = message.role == MessageRole::tool ? kToolMessageCap : kMessageCap;
        message.content = Text::truncated(ChatMessage::removeInlineImages(message.content), cap, kContextCapMarker);
    }

    // The newest messages that fit the budget; the newest one always does.
    qsizetype first = kept.size();
    qint64 total = 0;
    // Walks from newest to oldest and stops at the first message that would overflow, so the
    // result is one unbroken tail with no gaps. Plain messages of 20,000 characters cost 20,032
    // each: ten make 200,320, an eleventh would make 220,352, so ten stay.
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        qint64 cost = Text::characterCount(kept[i].content) + kMessageOverhead;
        // Call arguments are charged in full here, as the cap above shortens only the content.
        for (const ToolCallRecord &call : kept[i].toolCalls.value_or(QList<ToolCallRecord>()))
            cost += Text::characterCount(call.argumentsJSON);
        if (i != kept.size() - 1 && total + cost > kTranscriptBudget)
            break;
        total += cost;
        first = i;
    }
    QList<ChatMessage> result = kept.mid(first);

    // A tool output without its call, or a call without its output, cannot
    // open the input.
    while (!result.isEmpty() && result.first().role == MessageRole::tool)
        result.removeFirst();
    if (!result.isEmpty()) {
        ChatMessage &head = result.first();
        const bool answered = result.size() > 1 && result[1].role == MessageRole::tool;
        // Only the head needs this: the budget cut or the removal above may have parted it from
        // its neighbours. Its text survives without the calls, and a head with no text gets the
        // placeholder so it is not left empty.
        if (head.role == MessageRole::assistant && head.toolCalls && !head.toolCalls->isEmpty() && !answered) {
            head.toolCalls.reset();
            if (head.content.isEmpty())
                head.content = kOmittedTurn;
        }
    }
    return result;
}

// Counts the user messages at the very end of the transcript. Assistant, user, user gives 2. Lane
// traffic ends the count even when its role is user, since it is not a message for the model.
int AgentRuntime::trailingUserCount(const QList<ChatMessage> &messages)
{
    int count = 0;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].role != MessageRole::user || isLaneTraffic(messages[i]))
            break;
        ++count;
    }
    return count;
}

// Reads back both shapes userItem can produce: plain string content, or an array of parts whose
// input_text entries are joined with newlines. Other content gives an empty string.
QString AgentRuntime::userItemText(const QJsonObject &item)
{
    const QJsonValue content = item.value(QLatin1String("content"));
    if (content.isString())
        return content.toString();
    if (!content.isArray())
        return QString();
    QStringList texts;
    for (const QJsonValue &part : content.toArray()) {
        const QJsonObject object = part.toObject();
        if (Json::string(object, u"type") != QLatin1String("input_text"))
            continue;
        if (const auto text = Json::string(object, u"text"))
            texts.append(*text);
    }
    return texts.join(QLatin1Char('\n'));
}

bool AgentRuntime::userItemHasImages(const QJsonObject &item)
{
    const QJsonValue content = item.value(QLatin1String("content"));
    if (!content.isArray())
        return false;
    for (const QJsonValue &part : content.toArray()) {
        if (Json::string(part.toObject(), u"type") == QLatin1String("input_image"))
            return true;
    }
    return false;
}

// The model input's counterpart to trailingUserCount. Items without a role, such as function call
// outputs, end the count.
int AgentRuntime::trailingUserItems(const QList<QJsonObject> &items)
{
    int count = 0;
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (Json::string(items[i], u"role") != QLatin1String("user"))
            break;
        ++count;
    }
    return count;
}

// Returns true only if it appended an item. trailingUsers is the number of user messages that
// should close the input, as trailingUserCount measures it.
bool AgentRuntime::appendLatestUserIfMissing(const ChatMessage &latest, int trailingUsers, QList<QJsonObject> &input)
{
    if (isLaneTraffic(latest))
        return false; // lane traffic never reaches the model
    const QString text = ChatMessage::removeInlineImages(latest.content);
    const QList<ChatImagePart> images = latest.imageParts.value_or(QList<ChatImagePart>());

    if (!input.isEmpty()) {
        const QJsonObject &last = input.last();
        const bool sameText = Json::string(last, u"role") == QLatin1String("user") && userItemText(last) == text;
        const bool sameImages = images.isEmpty() != userItemHasImages(last);
        // Matching text alone is not enough. If the user sends "continue" twice, trailingUsers is
        // 2 while the input may end with one such item, so the second is still added. Images are
        // compared by presence only, not by content.
        if (sameText && sameImages && trailingUserItems(input) >= trailingUsers)
            return false;
    }
    input.append(userItem(text, latest.imageParts));
    return true;
}

// Output items from the service are passed on unchanged and in order, but only the listed types.
// If there are items and none is of a listed type, nothing is added, and the fallback below does
// not run.
void AgentRuntime::appendOutputItems(const QList<QJsonObject> &outputItems, const QList<QelvonToolCall> &toolCalls,
                                     const QString &content, QList<QJsonObject> &input)
{
    if (!outputItems.isEmpty()) {
        static const QStringList kept{QStringLiteral("reasoning"), QStringLiteral("function_call"),
                                      QStringLiteral("web_search_call"), QStringLiteral("message"),
                                      QStringLiteral("compaction")};
        for (const QJsonObject &item : outputItems) {
            const auto type = Json::string(item, u"type");
            if (type && kept.contains(*type))
                input.append(item);
        }
        return;
    }
    // The service sent no output items: rebuild the turn from its text and calls.
    if (!content.isEmpty() && toolCalls.isEmpty())
        input.append({{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), content}});
    // The one call id fills both id and call_id. functionCallOutputItem must later be given the
    // same value, since call_id is what ties an output to its call.
    for (const QelvonToolCall &call : toolCalls) {
        input.append({{QStringLiteral("type"), QStringLiteral("function_call")},
                      {QStringLiteral("id"), call.id},
                      {QStringLiteral("call_id"), call.id},
                      {QStringLiteral("name"), call.name},
                      {QStringLiteral("arguments"), call.arguments}});
    }
}

QJsonObject AgentRuntime::userItem(const QString &text, const std::optional<QList<ChatImagePart>> &images)
{
    if (images && !images->isEmpty())
        return ModelInput::userMultimodal(text, *images);
    return {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}};
}

QJsonObject AgentRuntime::functionCallOutputItem(const QString &callId, const QString &output)
{
    return {{QStringLiteral("type"), QStringLiteral("function_call_output")},
            {QStringLiteral("call_id"), callId},
            {QStringLiteral("output"), output}};
}



// Moves queued user notes into the run and returns whether there were any. An unset drainInbox
// counts as an empty queue. Each note goes to both the transcript and the model input, which keeps
// the two in step.
bool AgentRuntime::absorbInbox(RunState &state)
{
    const RunArguments &args = state.args;
    const QList<ChatMessage> queued = args.drainInbox ? args.drainInbox() : QList<ChatMessage>();
    if (queued.isEmpty())
        return false;
    for (const ChatMessage &note : queued) {
        state.run.messages.append(note);
        // Only the model sees the preamble; the transcript keeps the note as written.
        const QString text = inboxPreamble + ChatMessage::removeInlineImages(note.content);
        state.run.modelInput.append(userItem(text, note.imageParts));
    }
    state.inboxAbsorbed = true;
    // Called after the loop, so the checkpoint holds every drained note in both lists rather than
    // a half-absorbed queue.
    if (args.onWorkingCheckpoint)
        args.onWorkingCheckpoint(state.run.messages, state.run.modelInput);
    const qsizetype count = queued.size();
    log(QUuid::createUuid(), QStringLiteral("agent.inbox"), QStringLiteral("queued"),
        QStringLiteral("Read %1 note%2. Chair stays.").arg(count).arg(count == 1 ? QString() : QStringLiteral("s")),
        ToolLogEntry::Status::success);
    return true;
}

