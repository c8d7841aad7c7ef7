#include "store/SettingsStore.h"

#include "model/ModelCatalog.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Debouncer.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalBlocker>

namespace {

const QString unreadableText =
    QStringLiteral("Could not read saved settings. Defaults are in use; the file on disk was left alone.");

QString keptAsideText(const QString &keptPath)
{
    return QStringLiteral("Could not read saved settings. Defaults are in use; the old file was kept as %1.")
        .arg(QFileInfo(keptPath).fileName());
}

// The soft budget of tool turns that replaces the old fixed 25, by the size
// of the model's context window.
qint64 iterationBudget(const QString &modelId)
{
    const qint64 window = ModelCatalog::contextWindowTokens(modelId);
    if (window >= 1000000)
        return 100;
    if (window >= 500000)
        return 80;
    if (window >= 256000)
        return 50;
    return 40;
}

} // namespace

SettingsStore::SettingsStore(QObject *parent) : QObject(parent)
{
    const QString folder = AppPaths::dataDir();
    AppPaths::makePrivateFolder(folder); // a failure shows later as a failed write
    m_filePath = QDir(folder).filePath(fileName());
    m_retry = new Debouncer(saveRetryMs, [this] { save(); }, this);
    load();
}

SettingsStore::~SettingsStore()
{
    // Nobody is told any more: the store is going.
    const QSignalBlocker quiet(this);
    if (m_saveError)
        save();
}

AppSettings SettingsStore::migrated(AppSettings settings)
{
    if (settings.model == QLatin1String("mirl-4.5") || settings.model == QLatin1String("mirl-4.6"))
        settings.model = QStringLiteral("mirl-4.7");
    if (settings.maxAgentIterations == 25)
        settings.maxAgentIterations = iterationBudget(settings.model);
    return settings;
}

void SettingsStore::load()
{
    m_settings = AppSettings::defaults();
    QFile file(m_filePath);
    if (!file.exists())
        return;
    std::optional<AppSettings> stored;
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error == QJsonParseError::NoError && document.isObject())
            stored = AppSettings::fromJson(document.object());
    }
    if (!stored) {
        // Defaults for now; the file stays as it is until a change needs its place.
        m_unreadableOnDisk = true;
        m_loadError = unreadableText;
        return;
    }
    // Brought up to date in memory only: the file changes with the next change.
    m_settings = migrated(*stored);
}

void SettingsStore::setSettings(const AppSettings &settings)
{
    m_settings = settings;
    Q_EMIT settingsChanged();
    save();
}

void SettingsStore::setModel(const QString &modelId)
{
    AppSettings next = m_settings;
    next.model = modelId;
    if (next.reasoningEffort == ReasoningEffort::xhigh && !ModelCatalog::supportsXHigh(modelId))
        next.reasoningEffort = ReasoningEffort::high;
    setSettings(next);
}

void SettingsStore::save()
{
    m_retry->cancel();
    if (m_unreadableOnDisk && QFile::exists(m_filePath)) {
        // Move the unreadable file out of the way rather than replace it;
        // when it cannot be moved, nothing is written and it stays in place.
        const QString kept = AtomicFile::keepAside(m_filePath);
        if (kept.isEmpty()) {
            setSaveError(QStringLiteral("the unreadable settings file could not be moved aside"));
            return;
        }
        m_loadError = keptAsideText(kept);
        Q_EMIT loadErrorChanged();
    }
    m_unreadableOnDisk = false;
    // A failed write leaves the last good file; the record stays in memory
    // and is written again until a write gets through.
    QString error;
    if (AtomicFile::write(m_filePath, QJsonDocument(m_settings.toJson()).toJson(QJsonDocument::Compact), &error))
        setSaveError(std::nullopt);
    else
        setSaveError(error);
}

void SettingsStore::setSaveError(const std::optional<QString> &error)
{
    std::optional<QString> text;
    if (error) {
        text = QStringLiteral("Could not save settings: %1 The change stays in the app and is saved as soon as the "
                              "disk takes it.")
                   .arg(Text::sentence(*error, QStringLiteral("the file could not be written")));
        m_retry->schedule();
    }
    if (text == m_saveError)
        return;
    m_saveError = text;
    Q_EMIT saveErrorChanged();
}
