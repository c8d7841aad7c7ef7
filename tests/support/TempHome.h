#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a fresh temporary folder for the life of
// the object, so a test never touches the user's own files. Restores the old
// environment and forgets the shared preferences on destruction.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // A path under the temporary home.
    QString file(const QString &relative) const;
    // Writes a file under the home (folders created); returns its full path.
    QString write(const QString &relative, const QByteArray &bytes) const;
    static QByteArray read(const QString &path);

private:
    void set(const char *name, const QString &value);

    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved; // name, old value ("\0" marks unset)
};
