#pragma once
#include "model/AppSettings.h"

#include <QObject>
#include <QString>
#include <optional>

// The application's settings, kept in settings.json in the app's data folder.
// The file is read once, when the store is made, with values of older
// versions brought up to date in memory; every change writes the whole
// record at once, on the caller's (main) thread.
//
// A write that fails (a full disk) is said in `saveError`; the record stays
// in memory and is written again by the next change, by a retry a few
// seconds later, and at the latest when the store goes, whichever comes
// first, until one write reaches the disk.
//
// A settings.json that exists but cannot be read gives the defaults and an
// error text; the unreadable file is kept aside before the first change
// writes a new one, so its content is never lost.
class Debouncer;

class SettingsStore : public QObject
{
    Q_OBJECT
public:
    // Loads the settings. Never fails and writes nothing.
    explicit SettingsStore(QObject *parent = nullptr);
    // Writes a record whose save failed, one last time.
    ~SettingsStore() override;

    static QString fileName() { return QStringLiteral("settings.json"); }
    QString filePath() const { return m_filePath; }

    const AppSettings &settings() const { return m_settings; }
    // Publishes the record and writes settings.json whole (also when equal).
    void setSettings(const AppSettings &settings);
    // Makes `modelId` the model, lowering an xhigh effort to high when the
    // model does not take it, as one change.
    void setModel(const QString &modelId);

    // Absent, or what went wrong with the file found at start.
    std::optional<QString> loadError() const { return m_loadError; }
    // Absent, or why the latest change is not on disk yet (the system's
    // reason, in a sentence); cleared by the write that gets it there.
    std::optional<QString> saveError() const { return m_saveError; }

    // How long after a failed write the record is written again.
    static constexpr int saveRetryMs = 5000;

    // The record as loaded: stored values of older versions brought up to date.
    static AppSettings migrated(AppSettings settings);

Q_SIGNALS:
    void settingsChanged();
    void loadErrorChanged();
    void saveErrorChanged();

private:
    void load();
    void save();
    void setSaveError(const std::optional<QString> &error);

    AppSettings m_settings;
    QString m_filePath;
    std::optional<QString> m_loadError;
    std::optional<QString> m_saveError;
    Debouncer *m_retry = nullptr;
    // The file found at start could not be read and has not been kept aside yet.
    bool m_unreadableOnDisk = false;
};
