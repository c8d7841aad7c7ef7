#include "Dictation.h"
#include "ReadAloud.h"

#include <QPointer>

namespace {

// Answers for read-aloud until the app installs its reader: always idle.
class QuietReadAloud final : public ReadAloud
{
public:
    bool isSpeaking() const override { return false; }
    bool isPaused() const override { return false; }
    std::optional<QUuid> activeMessageID() const override { return std::nullopt; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    void toggle(const QString &, const QUuid &, const std::optional<QUuid> &) override {}
    void speak(const QString &, const std::optional<QUuid> &, const std::optional<QUuid> &) override {}
    void pause() override {}
    void resume() override {}
    void rewind() override {}
    void stop() override {}
    void stop(const std::optional<QUuid> &) override {}
    void previewSample() override {}
    void clearError() override {}
};

// Answers for dictation until the app installs its listener: never listens.
class QuietDictation final : public Dictation
{
public:
    bool isListening() const override { return false; }
    QString statusText() const override { return {}; }
    std::optional<QString> lastError() const override { return m_error; }
    bool isAvailable() const override { return false; }
    // The text callback is never called; the caller learns of the failure through the error and
    // the changed signal.
    void start(const QString &, TextCallback) override
    {
        m_error = QStringLiteral("Speech recognizer not available for this language.");
        Q_EMIT changed();
    }
    void stop() override {}
    void clearError() override
    {
        if (!m_error)
            return;
        m_error.reset();
        Q_EMIT changed();
    }

private:
    std::optional<QString> m_error;
};

// These do not own their objects. A QPointer turns null when its object is destroyed, so shared()
// then falls back to the quiet one.
QPointer<ReadAloud> installedReader;
QPointer<Dictation> installedListener;

} // namespace

ReadAloud &ReadAloud::shared()
{
    if (installedReader)
        return *installedReader;
    static QuietReadAloud quiet;
    return quiet;
}

void ReadAloud::setShared(ReadAloud *reader)
{
    // Null brings the quiet reader back. Nothing is signalled, and connections made to the
    // previous object stay with that object.
    installedReader = reader;
}

Dictation &Dictation::shared()
{
    if (installedListener)
        return *installedListener;
    static QuietDictation quiet;
    return quiet;
}

void Dictation::setShared(Dictation *listener)
{
    installedListener = listener;
}
