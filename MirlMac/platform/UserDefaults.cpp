/*
 * Holds preferences as one JSON object in memory: the constructor loads it, getters read only
 * memory, and a real change rewrites the file and then emits changed(). Failures are kept as text
 * rather than thrown. When an existing file can be neither read nor moved aside, changes live in
 * memory only, so that file stays as it was.
 */
#include "UserDefaults.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "Json.h"

#include <QDir>
#include <QFile>
#include <memory>

namespace {
std::unique_ptr<UserDefaults> &sharedSlot()
{
    static std::unique_ptr<UserDefaults> instance;
    return instance;
}
} // namespace

UserDefaults::UserDefaults(QString filePath, QObject *parent) : QObject(parent), m_path(std::move(filePath))
{
    load();
}

UserDefaults &UserDefaults::shared()
{
    auto &slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<UserDefaults>(QDir(AppPaths::configDir()).filePath(QStringLiteral("defaults.json")));
    return *slot;
}

// Destroys the instance, so a reference taken earlier from shared() must not be used afterwards.
void UserDefaults::resetShared()
{
    sharedSlot().reset();
}

void UserDefaults::load()
{
    QFile file(m_path);
    // No file yet is not an error: the values start empty and the first change may write.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("Could not read preferences: %1").arg(file.errorString());
        // Blocks save(), which would otherwise replace contents that were never loaded.
        m_unreadable = true;
        return;
    }
    QString error;
    const auto object = Json::parseObject(file.readAll(), &error);
    if (!object) {
        // Keep the unreadable file aside so a later write does not destroy it.
        const QString aside = AtomicFile::keepAside(m_path);
        m_error = QStringLiteral("Preferences could not be read (%1); the old file was kept as %2.")
                      .arg(error, aside.isEmpty() ? m_path : aside);
        // Saving stays allowed only if the old file was moved out of the way.
        m_unreadable = aside.isEmpty();
        return;
    }
    m_values = *object;
}

void UserDefaults::save()
{
    if (m_unreadable)
        return; // never overwrite a file that could not be read or moved aside
    QString error;
    // After a failed write the value remains in memory, and the next change tries the whole object
    // again.
    if (!AtomicFile::write(m_path, Json::compact(m_values), &error))
        m_error = QStringLiteral("Could not save preferences: %1").arg(error);
}

bool UserDefaults::contains(const QString &key) const
{
    // A null stored in the file counts as absent, like a missing key.
    const QJsonValue v = m_values.value(key);
    return !v.isUndefined() && !v.isNull();
}

QJsonValue UserDefaults::value(const QString &key) const
{
    return m_values.value(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    return Json::string(m_values, key);
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    return Json::boolean(m_values, key);
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    return Json::number(m_values, key);
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    return Json::integer(m_values, key);
}

void UserDefaults::set(const QString &key, const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined()) {
        remove(key);
        return;
    }
    // Setting an equal value neither writes the file nor emits changed().
    if (m_values.value(key) == value)
        return;
    m_values.insert(key, value);
    save();
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    // This asks the JSON object itself, so a null read from the file can still be removed although
    // contains() denies it.
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    save();
    Q_EMIT changed(key);
}
