#include "MediaModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QtDebug>

namespace MediaModule {

namespace {

constexpr auto kFileName = "libpellumbra-media.so";

// Each path is loaded once; the answer is kept for the later askers.
const Loaded &loadOnce(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, Loaded> loaded;
    QMutexLocker lock(&mutex);
    auto it = loaded.find(path);
    if (it == loaded.end()) {
        it = loaded.insert(path, load(path));
        if (!it->entry)
            qWarning("Dictation and video are unavailable: %s", qPrintable(it->error));
    }
    return *it;
}

// A back end the module makes the first time it is needed: asked once,
// kept, or nothing when the module did not load.
template <typename T>
class MadeOnUse
{
public:
    MadeOnUse(QString path, T *(*Entry::*maker)()) : m_path(std::move(path)), m_maker(maker) {}

    T *get() const
    {
        if (!m_asked) {
            m_asked = true;
            if (const Entry *entry = loadOnce(m_path).entry)
                m_real.reset((entry->*m_maker)());
        }
        return m_real.get();
    }
    // Without loading the module: what was made, if anything.
    T *ifMade() const { return m_real.get(); }

private:
    QString m_path;
    T *(*Entry::*m_maker)();
    mutable bool m_asked = false;
    mutable std::unique_ptr<T> m_real;
};

class DeferredRecognizer final : public SpeechRecognizer
{
public:
    explicit DeferredRecognizer(QString path) : m_real(std::move(path), &Entry::makeRecognizer) {}

    bool isAvailable() const override
    {
        SpeechRecognizer *real = m_real.get();
        return real && real->isAvailable();
    }
    std::unique_ptr<RecognitionTask> start(RecognitionTask::ResultHandler handler) override
    {
        SpeechRecognizer *real = m_real.get();
        return real ? real->start(std::move(handler)) : nullptr;
    }

private:
    MadeOnUse<SpeechRecognizer> m_real;
};

class DeferredAudioInput final : public AudioInput
{
public:
    explicit DeferredAudioInput(QString path) : m_real(std::move(path), &Entry::makeAudioInput) {}

    bool hasDevice() const override
    {
        AudioInput *real = m_real.get();
        return real && real->hasDevice();
    }
    std::optional<QString> start(Tap tap) override
    {
        if (AudioInput *real = m_real.get())
            return real->start(std::move(tap));
        return QStringLiteral("no input device");
    }
    // Asking whether it runs or stopping it never loads the module: without
    // it nothing was started.
    bool isRunning() const override { return m_real.ifMade() && m_real.ifMade()->isRunning(); }
    void stop() override
    {
        if (AudioInput *real = m_real.ifMade())
            real->stop();
    }

private:
    MadeOnUse<AudioInput> m_real;
};

} // namespace

QStringList searchPaths(const QString &programFolder)
{
    const QString fileName = QString::fromLatin1(kFileName);
    // Installed, the module lies in the library folder beside the program's
    // folder ("bin/../lib/<architecture>/pellumbra-mac").
    return {QDir::cleanPath(programFolder + QLatin1Char('/') + fileName),
            QDir::cleanPath(programFolder + QStringLiteral("/" MIRL_MEDIA_MODULE_INSTALLED_DIR "/") + fileName)};
}

QString defaultPath()
{
    const QByteArray named = qgetenv("PELLUMBRA_MEDIA_MODULE");
    if (!named.isEmpty())
        return QString::fromLocal8Bit(named);
    const QString programFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    const QStringList candidates = searchPaths(programFolder);
    for (const QString &path : candidates)
        if (QFileInfo::exists(path))
            return path;
    // Not found: the installed place, named in the log when loading fails.
    return candidates.last();
}

Loaded load(const QString &path)
{
    // Never unloaded: the objects it makes live until the process ends.
    QLibrary library(path);
    if (!library.load())
        return {nullptr, QStringLiteral("the media module %1 did not load: %2").arg(path, library.errorString())};
    using EntryFunction = const Entry *(*)();
    const auto function = reinterpret_cast<EntryFunction>(library.resolve(kEntryName));
    const Entry *entry = function ? function() : nullptr;
    if (!entry || entry->version != kVersion || !entry->makeRecognizer || !entry->makeAudioInput
        || !entry->makeVideoPlayback)
        return {nullptr, QStringLiteral("the media module %1 is not one this program can use").arg(path)};
    return {entry, {}};
}

const Loaded &shared()
{
    static const QString path = defaultPath();
    return loadOnce(path);
}

std::unique_ptr<SpeechRecognizer> deferredRecognizer(const QString &path)
{
    return std::make_unique<DeferredRecognizer>(path);
}

std::unique_ptr<AudioInput> deferredAudioInput(const QString &path)
{
    return std::make_unique<DeferredAudioInput>(path);
}

} // namespace MediaModule
