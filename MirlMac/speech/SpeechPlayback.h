#pragma once
#include "ReadAloud.h"
#include "SpeechEngine.h"

#include <QStringList>

class SpeechSettings;

// Reads an assistant reply, or a short voice sample, aloud: the reply's
// Markdown becomes plain speakable text, cut into pieces of at most 700
// characters that the engine speaks one after another. Engine events act only
// when they name the utterance now active, so events of an earlier reading
// are harmless; a watchdog ends a reading whose first piece never starts.
class SpeechPlayback final : public ReadAloud
{
    Q_OBJECT
public:
    static constexpr int chunkLimit = 700;
    static constexpr int startWatchdogMs = 450;

    SpeechPlayback(SpeechEngine &engine, SpeechSettings &settings, QObject *parent = nullptr);

    // The process's reader over the shared engine and settings, made on first use.
    static SpeechPlayback &shared();

    bool isSpeaking() const override { return m_isSpeaking; }
    bool isPaused() const override { return m_isPaused; }
    std::optional<QUuid> activeMessageID() const override { return m_activeMessageID; }
    std::optional<QString> lastError() const override { return m_lastError; }
    using ReadAloud::isPaused;
    using ReadAloud::isSpeaking;

    void toggle(const QString &text, const QUuid &messageID, const std::optional<QUuid> &sessionID) override;
    void speak(const QString &text, const std::optional<QUuid> &messageID,
               const std::optional<QUuid> &sessionID) override;
    void pause() override;
    void resume() override;
    void rewind() override;
    void stop() override;
    void stop(const std::optional<QUuid> &sessionID) override;
    void previewSample() override;
    void clearError() override;

    // Markdown to plain speakable text.
    static QString cleanForSpeech(const QString &text);
    // Pieces of at most `limit` characters, cut after a sentence mark where one is.
    static QStringList speechChunks(const QString &text, int limit);

    // How long a reading's first piece may take to start before the watchdog
    // ends it (startWatchdogMs unless set: a test of a real engine on a busy
    // machine gives its engine longer).
    void setStartWatchdogMs(int ms) { m_startWatchdogMs = ms; }

private:
    void speakCurrentChunk(std::optional<quint64> watchGeneration);
    void hardResetSession();
    void finishQueue();
    void resetReading();
    void endIfCurrent(SpeechEngine::Token token);
    bool isActive(SpeechEngine::Token token) const { return m_activeUtterance && *m_activeUtterance == token; }
    void publish(bool speaking, bool paused);
    void setActiveMessage(const std::optional<QUuid> &id);
    void setLastError(const std::optional<QString> &error);

    void onStart(SpeechEngine::Token token);
    void onFinish(SpeechEngine::Token token);
    void onCancel(SpeechEngine::Token token);
    void onPause(SpeechEngine::Token token);
    void onContinue(SpeechEngine::Token token);

    SpeechEngine &m_engine;
    SpeechSettings &m_settings;

    bool m_isSpeaking = false;
    bool m_isPaused = false;
    std::optional<QUuid> m_activeMessageID;
    std::optional<QString> m_lastError;
    QString m_activeText;
    std::optional<QUuid> m_ownerSessionID;
    QStringList m_pendingChunks;
    int m_chunkIndex = 0;
    std::optional<SpeechEngine::Token> m_activeUtterance;
    quint64 m_generation = 0;
    int m_startWatchdogMs = startWatchdogMs;
};
