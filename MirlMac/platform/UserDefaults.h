#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <optional>

// Small typed preferences under dotted keys ("imagine.aspect"), kept in one
// JSON file in the app's config folder and written whole on every change.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    explicit UserDefaults(QString filePath, QObject *parent = nullptr);

    // The app-wide instance over <config>/defaults.json, created on first use.
    static UserDefaults &shared();
    // Drops the shared instance so the next `shared()` reads the environment anew (tests).
    static void resetShared();

    QString filePath() const { return m_path; }

    bool contains(const QString &key) const;
    QJsonValue value(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;

    void set(const QString &key, const QJsonValue &value);
    void remove(const QString &key);

    // Text of the last failure to read or write the file; empty when none.
    QString errorText() const { return m_error; }

Q_SIGNALS:
    void changed(const QString &key);

private:
    void load();
    void save();

    QString m_path;
    QJsonObject m_values;
    QString m_error;
    bool m_unreadable = false;
};
