/*
 * Works out how much of a model's context window a session fills and words the result for the
 * meter. Both ways of counting, the service's reported input or an estimate from characters, meet
 * in `estimateFromCount`, which fills every field; the labels, the zone and the tooltip are then
 * derived from those fields alone. `Counter` gives the same total as the static
 * `transcriptCharacters` but reuses the counts of unchanged messages between calls.
 */
#include "model/ContextPressure.h"

#include "model/ModelCatalog.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <charconv>

namespace {
// A character estimate starts from the room that instructions and tool
// schemas take, and counts an image as this many characters.
constexpr qint64 kBaseCharacters = 14000;
// Both constants are later divided by 4 with the other characters, so an empty transcript is
// estimated at 3500 tokens and each image adds 1500.
constexpr qint64 kCharactersPerImage = 6000;

QString percent(double value)
{
    // The cast cuts off the fraction, so callers round or floor first, whichever their label
    // needs.
    return QString::number(static_cast<qint64>(value)) + QLatin1Char('%');
}

// `value` with `decimals` digits after the point, rounded as printf rounds in
// the C locale whatever locale the process runs in (printf itself would follow
// LC_NUMERIC and could write a decimal comma).
QString fixed(double value, int decimals)
{
    // The largest count `formatTokens` can pass, about 9.2 trillion after division, takes 15
    // characters with its decimal, well within the buffer. `to_chars` writes no terminating null,
    // hence the explicit length below.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}
} // namespace

ContextPressure ContextPressure::estimate(const QList<ChatMessage> &messages, const QString &streamingText,
                                          const QString &modelID, std::optional<qint64> lastInputTokens,
                                          std::optional<qint64> lastCachedTokens)
{
    // The transcript is only counted when the service gave no count.
    const qint64 transcript = lastInputTokens && *lastInputTokens > 0 ? 0 : transcriptCharacters(messages);
    // The zero passed when the service gave a count is never read, because `estimateFromCount`
    // makes the same test. The two conditions have to stay alike, or a skipped transcript would be
    // estimated as empty, without even the base.
    return estimateFromCount(transcript, streamingText, modelID, lastInputTokens, lastCachedTokens);
}

qint64 ContextPressure::transcriptCharacters(const QList<ChatMessage> &messages)
{
    qint64 total = kBaseCharacters;
    for (const ChatMessage &message : messages)
        total += messageCharacters(message);
    return total;
}

qint64 ContextPressure::messageCharacters(const ChatMessage &message)
{
    // A compaction marker adds nothing, not even its own text.
    if (message.role == MessageRole::compaction)
        return 0;
    qint64 total = Text::characterCount(message.content);
    if (message.toolCalls) {
        for (const ToolCallRecord &call : *message.toolCalls)
            total += Text::characterCount(call.name) + Text::characterCount(call.argumentsJSON);
    }
    if (message.imageParts)
        total += kCharactersPerImage * message.imageParts->size();
    return total;
}

namespace {

// The same text and tool calls as counted before: the same shared data.
bool sameCounted(const ChatMessage &a, const ChatMessage &b)
{
    const auto sameList = [](const auto &x, const auto &y) {
        return x.has_value() == y.has_value() && (!x || (x->constData() == y->constData() && x->size() == y->size()));
    };
    // Comparing data pointers avoids reading the texts. Equal text in separate storage counts as
    // changed, which costs a recount but gives the same number. The role is compared because
    // turning a message into a compaction marker changes its count to 0.
    return a.role == b.role && a.content.constData() == b.content.constData() && a.content.size() == b.content.size()
           && sameList(a.toolCalls, b.toolCalls) && sameList(a.imageParts, b.imageParts);
}

} // namespace

qint64 ContextPressure::Counter::transcriptCharacters(const QList<ChatMessage> &messages)
{
    QList<qint64> characters;
    characters.reserve(messages.size());
    qint64 total = kBaseCharacters;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Read through at(): the kept list shares its messages with the
        // transcript counted before, and a non-const [] would copy them all.
        const bool known = i < m_counted.size() && sameCounted(m_counted.at(i), messages.at(i));
        // Messages are matched by position, so appending keeps all earlier counts, while inserting
        // at the front shifts the rest and has them counted again. The index is valid in both kept
        // lists because they are replaced together.
        characters.append(known ? m_characters.at(i) : messageCharacters(messages.at(i)));
        total += characters.last();
    }
    // Replaced only after the loop, which still reads the previous list. Holding this one keeps
    // its storage alive, so a later edit elsewhere detaches to a new address and is noticed.
    m_counted = messages;
    m_characters = std::move(characters);
    return total;
}

ContextPressure ContextPressure::estimateFromCount(qint64 transcriptCharacters, const QString &streamingText,
                                          const QString &modelID, std::optional<qint64> lastInputTokens,
                                          std::optional<qint64> lastCachedTokens)
{
    ContextPressure pressure;
    pressure.windowTokens = ModelCatalog::contextWindowTokens(modelID);
    const qint64 divisor = std::max<qint64>(pressure.windowTokens, 1);
    pressure.cachedTokens = lastCachedTokens.value_or(0);

    if (lastInputTokens && *lastInputTokens > 0) {
        // With a window of 200000, a reported 150000 and 400 streamed characters, usage is 150100
        // and the ratio 0.7505. The transcript count plays no part here.
        pressure.usedTokens = *lastInputTokens + Text::characterCount(streamingText) / 4;
        pressure.usesOfficialTokens = true;
    } else {
        const qint64 total = transcriptCharacters + Text::characterCount(streamingText);
        // The estimate is at least 1 token, even for a count below 4.
        pressure.usedTokens = total < 4 ? 1 : total / 4;
        pressure.usesOfficialTokens = false;
    }
    pressure.ratio = static_cast<double>(pressure.usedTokens) / static_cast<double>(divisor);
    return pressure;
}

QString ContextPressure::percentLabel() const
{
    // std::round rounds halves away from zero.
    return percent(std::round(std::min(ratio, 9.99) * 100));
}

ContextPressure::Zone ContextPressure::zone() const
{
    // The zone uses the unrounded ratio: 0.696 is still comfortable although `percentLabel` shows
    // "70%".
    if (ratio < 0.7)
        return Zone::comfortable;
    if (ratio < 0.88)
        return Zone::warmingUp;
    return Zone::tight;
}

QString ContextPressure::zoneLabel(Zone zone)
{
    // Without a default case, compilers can warn when a new zone has no text; the return after the
    // switch only serves values outside the enumeration.
    switch (zone) {
    case Zone::comfortable: return QStringLiteral("Comfortable");
    case Zone::warmingUp: return QStringLiteral("Warming up");
    case Zone::tight: return QStringLiteral("Tight");
    }
    return {};
}

QString ContextPressure::zoneSentence(Zone zone)
{
    switch (zone) {
    case Zone::comfortable: return QStringLiteral("Plenty of room in this thread.");
    case Zone::warmingUp: return QStringLiteral("Still fine — long replies will climb faster.");
    case Zone::tight: return QStringLiteral("Tight. Compact the session so answers stay sharp.");
    }
    return {};
}

QString ContextPressure::accessibilityLabel() const
{
    return QStringLiteral("Context ") + percentLabel() + QStringLiteral(" full");
}

QString ContextPressure::chipPercentLabel() const
{
    if (ratio >= 1)
        return QStringLiteral("99%");
    if (ratio <= 0)
        return QStringLiteral("0%");
    // Rounds down, unlike `percentLabel`: at 0.996 the chip shows "99%" and the full label "100%".
    return percent(std::floor(std::min(ratio, 0.99) * 100));
}

QString ContextPressure::helpText() const
{
    const QString source = usesOfficialTokens ? QStringLiteral("last API usage") : QStringLiteral("estimate");
    const QString first = QStringLiteral("Context %1 / %2 tokens (%3).")
                              .arg(formatTokens(usedTokens), formatTokens(windowTokens), source);
    const QString level = zoneLabel(zone()) + QStringLiteral(" — ") + zoneSentence(zone());
    // The percentages in this text repeat the bounds in `zone` and have to change with them.
    const QString legend = QStringLiteral(
        "Quiet while low; amber near 70%; red near 88%+. Compact folds the model's input; your stage stays.");
    return first + QLatin1Char('\n') + level + QLatin1Char('\n') + legend;
}

QString ContextPressure::formatTokens(qint64 count)
{
    const double n = static_cast<double>(count);
    // The unit is chosen before rounding: 9999 reads "10.0k", 10000 reads "10k" and 999999 reads
    // "1000k".
    if (count >= 1000000)
        return fixed(n / 1000000, 1) + QLatin1Char('M');
    if (count >= 10000)
        return fixed(n / 1000, 0) + QLatin1Char('k');
    if (count >= 1000)
        return fixed(n / 1000, 1) + QLatin1Char('k');
    return QString::number(count);
}
