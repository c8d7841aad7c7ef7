#pragma once
#include "model/ChatMessage.h"

#include <QList>
#include <QString>
#include <optional>

// How full a session's context window is, with the labels of the context
// meter. Computed on demand from the session; keeps no state.
struct ContextPressure
{
    // usedTokens over the window (a window below 1 counts as 1); may exceed 1.
    double ratio = 0;
    // The service's last reported input count, or the estimate from characters.
    qint64 usedTokens = 0;
    qint64 windowTokens = 0;
    // usedTokens rests on the service's count.
    bool usesOfficialTokens = false;
    // The service's last reported cached input tokens; 0 when none was reported.
    qint64 cachedTokens = 0;

    bool operator==(const ContextPressure &) const = default;

    // Uses the service's last input count when it is above 0, plus a quarter
    // token per streamed character; otherwise a quarter token per character
    // of the transcript (compaction markers left out, 6000 characters per
    // image) over a base of 14000 characters.
    static ContextPressure estimate(const QList<ChatMessage> &messages, const QString &streamingText,
                                    const QString &modelID, std::optional<qint64> lastInputTokens,
                                    std::optional<qint64> lastCachedTokens);
    // The same from the transcript's character count (`transcriptCharacters`),
    // for callers that keep that count while only the streamed text grows.
    static ContextPressure estimateFromCount(qint64 transcriptCharacters, const QString &streamingText, const QString &modelID,
                                    std::optional<qint64> lastInputTokens, std::optional<qint64> lastCachedTokens);
    // The characters the estimate counts for a transcript: the base, every
    // message but compaction markers, tool calls, and 6000 per image.
    static qint64 transcriptCharacters(const QList<ChatMessage> &messages);
    // The characters one message adds to that count.
    static qint64 messageCharacters(const ChatMessage &message);

    // A transcript's count kept across changes: a message whose text and
    // tool calls are still the very ones counted last time (shared with the
    // transcript counted then, which is kept so they cannot change under
    // it) is not counted again, so a long transcript that gained a message
    // costs a pass over its new messages only.
    class Counter
    {
    public:
        qint64 transcriptCharacters(const QList<ChatMessage> &messages);

    private:
        QList<ChatMessage> m_counted;
        QList<qint64> m_characters;
    };

    // How tight the window is; each boundary (0.7, 0.88) belongs to the higher zone.
    enum class Zone { comfortable, warmingUp, tight };
    Zone zone() const;
    // "Comfortable", "Warming up", "Tight".
    static QString zoneLabel(Zone zone);
    // The zone's one sentence of advice.
    static QString zoneSentence(Zone zone);

    // "42%"; may exceed 100 (at most 999).
    QString percentLabel() const;
    // The context meter's spoken name: "Context 42% full", with the full
    // percentage (a window filled to 1.34 reads "Context 134% full").
    QString accessibilityLabel() const;
    // The chip's own percentage, never above 99.
    QString chipPercentLabel() const;
    // The tooltip: the token counts, the level and a fixed legend, three lines.
    QString helpText() const;

    // "999", "1.2k", "12k", "1.0M".
    static QString formatTokens(qint64 count);
};
