/*
 * Converts one transcript message to and from JSON, prepares transcripts for storing, and derives
 * the short titles under which lane traffic is folded. `laneFoldTitle` works as a chain: it takes
 * inline images and the attachment block out of the content, trims the rest, then picks a wording
 * from the stage kind or the fixed lane phrases. The speaker, body and first-line helpers all run
 * on that cleaned text. The lane phrases are shared by the test that decides on folding and by the
 * helpers that build the title, so they have to stay in step.
 */
#include "model/ChatMessage.h"

#include "model/JsonFields.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

std::optional<ChatMessage> ChatMessage::fromJson(const QJsonObject &json, QString *error)
{
    // The reads below aren't checked one by one: `fields` remembers a failure and only the test
    // before the return decides. A new field has to be read above that test.
    JsonFields fields(json, QStringLiteral("message"));
    ChatMessage message;
    message.id = fields.uuid(u"id");
    message.role = fields.requiredEnum<MessageRole>(u"role", MessageRole::user);
    message.content = fields.string(u"content");
    message.toolCallId = fields.optionalString(u"toolCallId");
    if (const auto calls = fields.optionalArray(u"toolCalls")) {
        QList<ToolCallRecord> records;
        records.reserve(calls->size());
        for (const QJsonValue &item : *calls) {
            QString callError;
            const auto record = item.isObject() ? ToolCallRecord::fromJson(item.toObject(), &callError)
                                                : std::nullopt;
            if (!record) {
                // The first bad call ends the loop and fails the whole message. The "message: "
                // prefix matters, because `Conversation::fromJson` cuts it off before naming the
                // session and the message's position.
                fields.fail(item.isObject() ? QStringLiteral("message: %1").arg(callError)
                                            : QStringLiteral("message: a tool call is not an object"));
                break;
            }
            records.append(*record);
        }
        message.toolCalls = records;
    }
    // Older files may lack the date; such a message counts as made now.
    message.createdAt = fields.optionalDate(u"createdAt").value_or(Clock::system().now());
    message.stageKind = fields.optionalEnum<StageKind>(u"stageKind");
    if (fields.failed()) {
        if (error)
            *error = fields.error();
        return std::nullopt;
    }
    return message;
}

QJsonObject ChatMessage::toJson() const
{
    QJsonObject json{
        {QStringLiteral("id"), Encoding::uuidText(id)},
        {QStringLiteral("role"), toRaw(role)},
        {QStringLiteral("content"), content},
        {QStringLiteral("createdAt"), Encoding::isoDate(createdAt)},
    };
    if (toolCallId)
        json.insert(QStringLiteral("toolCallId"), *toolCallId);
    // A list that is set but empty is written as an empty array, which keeps it apart from an
    // unset one, whose key is left out.
    if (toolCalls) {
        QJsonArray calls;
        for (const ToolCallRecord &call : *toolCalls)
            calls.append(call.toJson());
        json.insert(QStringLiteral("toolCalls"), calls);
    }
    if (stageKind)
        json.insert(QStringLiteral("stageKind"), toRaw(*stageKind));
    return json;
}

QString ChatMessage::inlineImagePattern()
{
    // Matches from the exclamation mark to the closing bracket, so "see
    // ![a](data:image/png;base64,AAAA) here" loses the whole image and keeps both spaces around
    // it. The class after "base64," allows white space, so wrapped data matches too. The closing
    // bracket must follow the data directly.
    return QStringLiteral(R"(!\[[^\]]*\]\(data:image\/[a-zA-Z0-9.+-]+;base64,[A-Za-z0-9+/=\s]+\))");
}

QString ChatMessage::removeInlineImages(const QString &text)
{
    if (!text.contains(QLatin1String("data:image")))
        return text;
    // White space inside the Base64 run counts in the Unicode sense.
    static const QRegularExpression pattern(inlineImagePattern(),
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid())
        return text;
    QString result = text;
    result.remove(pattern);
    return result;
}

QList<ChatMessage> ChatMessage::sanitizeForStorage(const QList<ChatMessage> &messages)
{
    QList<ChatMessage> stored;
    stored.reserve(messages.size());
    // The loop takes each message by value, so the caller's list keeps its image parts and full
    // texts; only the copy is changed and then moved into the result.
    for (ChatMessage message : messages) {
        message.imageParts.reset();
        if (message.role == MessageRole::user || message.role == MessageRole::assistant)
            message.content = removeInlineImages(message.content);
        stored.append(std::move(message));
    }
    return stored;
}

// Lane folds and attachment chrome ------------------------------------------

namespace {

const QLatin1String kReportPrefix("Lane report from ");
// The leading space belongs to the phrase, so the text before a match ends exactly with the lane's
// name. These phrases are matched exactly, case included; changing one would stop messages without
// a stage kind that carry the old wording from folding.
const QLatin1String kHeardPhrase(" heard the thanks.");
const QLatin1String kThanksPrefix("Thanks from the conductor.");
const QLatin1String kAllowedPhrase("Allowed so it did not wait on you");
const QLatin1String kStockSentence("Use the attached files as context.");


bool isLaneHeader(const QString &head)
{
    // The heard phrase may stand anywhere because the lane's name comes before it, while the other
    // two open the header.
    return head.startsWith(kReportPrefix) || head.contains(kHeardPhrase) || head.startsWith(kThanksPrefix);
}

// Drops the staging notes: lines such as "_(image staged …" meant for the model.
QString scrubStagingLines(const QString &text)
{
    static const QLatin1String notes[] = {
        QLatin1String("_(image staged"), QLatin1String("_(compressed "), QLatin1String("_(screenshot attached"),
        QLatin1String("_(image path:"),  QLatin1String("_(not inlined"),
    };
    // Every note begins with "_(": a text without one keeps all its lines.
    if (!text.contains(QLatin1String("_(")))
        return text;
    QStringList kept;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Trimming is for the comparison only: an indented note is still found, but a kept line
        // goes back with its own white space. "Look\n  _(image staged x)_\nthanks" becomes
        // "Look\nthanks".
        const QString bare = Text::trimSpacesAndTabs(line);
        const bool note = std::any_of(std::begin(notes), std::end(notes),
                                      [&](QLatin1String prefix) { return bare.startsWith(prefix); });
        if (!note)
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace

bool ChatMessage::isLaneFold() const
{
    if (stageKind)
        return true;
    // Without a stage kind only user messages can fold, so an assistant reply that quotes one of
    // the phrases stays open.
    if (role != MessageRole::user)
        return false;
    return content.startsWith(kReportPrefix) || content.contains(kAllowedPhrase) || content.contains(kHeardPhrase)
           || content.startsWith(kThanksPrefix);
}

QString ChatMessage::laneFoldTitle() const
{
    const QString text = Text::trimmed(stripAttachmentChrome(removeInlineImages(content)));
    // The order of the cases decides: a text holding the heard phrase gets the answer title even
    // if its stage kind says otherwise, and a report is what remains when no other case fits.
    // "Docs heard the thanks.\n\nAll merged." gives the tag "Lane Docs", the body "All merged."
    // and the title "Lane Docs: All merged."
    if (stageKind == StageKind::laneHeard || text.contains(kHeardPhrase)) {
        const QString tag = laneTag(laneSpeaker(text).value_or(QStringLiteral("Lane")));
        QString line = firstPlainLine(laneFoldBody(text));
        // Without an empty line after it the header is its own body; the
        // header alone carries no answer.
        if (line.endsWith(kHeardPhrase))
            line.clear();
        if (line.isEmpty())
            return tag + QStringLiteral(" heard the thanks");
        // A line of 88 characters stays whole; one of 89 or more is cut to 88 plus the ellipsis,
        // so the part after the tag never exceeds 89 characters.
        if (Text::characterCount(line) >= 89)
            line = Text::prefix(line, 88) + QStringLiteral("…");
        return tag + QStringLiteral(": ") + line;
    }
    if (stageKind == StageKind::laneThanks || text.startsWith(kThanksPrefix))
        return QStringLiteral("Thanks from the conductor");
    if (stageKind == StageKind::laneNote || text.contains(kAllowedPhrase)) {
        const QString line = firstPlainLine(text);
        return line.isEmpty() ? QStringLiteral("Lane note") : line;
    }
    return laneTag(laneSpeaker(text).value_or(QStringLiteral("Lane"))) + QStringLiteral(" reported back");
}

std::optional<QString> ChatMessage::laneSpeaker(const QString &text)
{
    if (text.startsWith(kReportPrefix)) {
        const QString rest = text.mid(kReportPrefix.size());
        // The name ends at the first full stop. A report without one, or with nothing before it,
        // falls through to the heard phrase.
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        if (dot >= 0) {
            const QString name = Text::trimSpacesAndTabs(rest.left(dot));
            if (!name.isEmpty())
                return name;
        }
    }
    const qsizetype heard = text.indexOf(kHeardPhrase);
    if (heard < 0)
        return std::nullopt;
    const QString name = Text::trimmed(text.left(heard));
    // More than one line before the phrase means it sits inside a longer text, and what precedes
    // it is no name.
    if (name.isEmpty() || name.contains(QLatin1Char('\n')))
        return std::nullopt;
    return name;
}

QString ChatMessage::laneTag(const QString &name)
{
    const QString trimmed = Text::trimmed(name);
    if (trimmed.isEmpty() || trimmed.compare(QLatin1String("Lane"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Lane");
    // The space is part of the test: "lane docs" stays as it is, while "Lanes" becomes "Lane
    // Lanes".
    if (trimmed.toLower().startsWith(QLatin1String("lane ")))
        return trimmed;
    return QStringLiteral("Lane ") + trimmed;
}

QString ChatMessage::laneFoldBody(const QString &text)
{
    // Only the first empty line is considered, and only when a header stands before it. "Lane
    // report from Docs.\n\nDone.\n\nMore" gives "Done.\n\nMore".
    const qsizetype gap = text.indexOf(QLatin1String("\n\n"));
    if (gap >= 0 && isLaneHeader(text.left(gap)))
        return Text::trimmed(text.mid(gap + 2));
    return Text::trimmed(text);
}

QString ChatMessage::firstPlainLine(const QString &text)
{
    // A CR LF pair is one character, so only a line feed standing alone splits.
    qsizetype start = 0;
    // Running up to and including the size treats the end as a split, so a last line without a
    // line feed is found too. "A\r\nB\nC" gives "A\r\nB", since the first line feed belongs to a
    // pair.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool split = i == text.size()
                           || (text.at(i) == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r')));
        if (!split)
            continue;
        if (i > start)
            return Text::trimSpacesAndTabs(text.mid(start, i - start));
        start = i + 1;
    }
    return QString();
}

QString ChatMessage::stripAttachmentChrome(const QString &text)
{
    // Longest first: were the bare heading tried first, the "---" rule above it would be left at
    // the end of the user's own words.
    static const QLatin1String markers[] = {
        QLatin1String("\n\n---\n**Attached files**"),
        QLatin1String("\n---\n**Attached files**"),
        QLatin1String("**Attached files**"),
    };
    qsizetype at = -1;
    for (QLatin1String marker : markers) {
        at = text.indexOf(marker);
        if (at >= 0)
            break;
    }
    if (at < 0)
        return scrubStagingLines(text);

    static const QRegularExpression heading(QStringLiteral("###\\s+`([^`]+)`"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QStringList files;
    if (heading.isValid()) {
        // The search starts at the marker, so a similar heading in the user's own words isn't
        // taken for a file. "### `notes.txt`" yields a paperclip line with "notes.txt".
        auto matches = heading.globalMatch(text.mid(at));
        while (matches.hasNext())
            files.append(QStringLiteral("📎 ") + matches.next().captured(1));
    }

    QStringList parts;
    const QString head = Text::trimmed(text.left(at));
    // The stock sentence is dropped only when it is the whole text before the block; such a
    // message shows just its files.
    if (!head.isEmpty() && head != kStockSentence)
        parts.append(head);
    if (!files.isEmpty())
        parts.append(files.join(QLatin1Char('\n')));
    return parts.join(QStringLiteral("\n\n"));
}
