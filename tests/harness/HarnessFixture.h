#pragma once
// Small helpers for the harness tests: build a folder tree from a list of
// entries, read files back, take a snapshot of a tree, and run git.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace HarnessFixture {

inline QString join(const QString &root, const QString &relative)
{
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Each entry: "dir/" makes a folder, "a -> b" a symbolic link a pointing at
// b (taken as written), anything else an empty file.
inline void build(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const qsizetype arrow = entry.indexOf(QLatin1String(" -> "));
        if (arrow >= 0) {
            const QString link = join(root, entry.left(arrow));
            QDir().mkpath(QFileInfo(link).absolutePath());
            QFile::link(entry.mid(arrow + 4), link);
        } else if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(join(root, entry));
        } else {
            writeFile(join(root, entry), QByteArray());
        }
    }
}

inline QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline QString readText(const QString &path)
{
    return QString::fromUtf8(read(path));
}

// Every file and link under `root` (hidden ones too) with its content and
// modification time, so a second run that changes nothing compares equal.
inline QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        files.insert(relative, info.isFile() ? QString::fromUtf8(read(path)) + QLatin1Char('@')
                                                   + QString::number(info.lastModified().toMSecsSinceEpoch())
                                             : QStringLiteral("<folder>"));
    }
    return files;
}

inline int git(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/usr/bin/git"),
                  QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Test"), QStringLiteral("-c"),
                              QStringLiteral("user.email=test@example.invalid")}
                      + arguments);
    if (!process.waitForFinished(mirl::test::patient(10000)))
        return -1;
    return process.exitCode();
}

} // namespace HarnessFixture
