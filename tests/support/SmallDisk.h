#pragma once
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <unistd.h>

// A small file system of its own mounted on a folder (a tmpfs, which only
// root may mount), to be filled up or made read-only while the code under
// test writes there. Unmounted, with what it holds, when it goes.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &folder, int kilobytes = 512) : m_folder(folder)
    {
        QDir().mkpath(folder);
        if (::geteuid() != 0) {
            m_why = QStringLiteral("mounting a small file system takes root");
            return;
        }
        m_mounted = run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=%1k,mode=0700").arg(kilobytes), QStringLiteral("tmpfs"), folder});
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    // Why it is not mounted.
    QString why() const { return m_why; }

    // Writes a filler file until no byte more fits.
    bool fill()
    {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        return true;
    }
    // Fills the disk but for `kilobytes`, which a write may take before it
    // finds no more room.
    bool fillLeaving(int kilobytes)
    {
        if (!fill())
            return false;
        QFile filler(fillerPath());
        return filler.resize(std::max<qint64>(0, filler.size() - qint64(kilobytes) * 1024));
    }
    // Frees the filler's room.
    void drain() { QFile::remove(fillerPath()); }
    bool setReadOnly(bool readOnly)
    {
        return run({QStringLiteral("-o"), readOnly ? QStringLiteral("remount,ro") : QStringLiteral("remount,rw"),
                    m_folder});
    }

private:
    QString fillerPath() const { return m_folder + QStringLiteral("/.filler"); }
    bool run(const QStringList &arguments)
    {
        QProcess mount;
        mount.start(QStringLiteral("mount"), arguments);
        if (mount.waitForFinished(60000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0)
            return true;
        m_why = QStringLiteral("mount %1 failed: %2")
                    .arg(arguments.join(u' '), QString::fromLocal8Bit(mount.readAllStandardError()).trimmed());
        return false;
    }

    QString m_folder;
    bool m_mounted = false;
    QString m_why;
};
