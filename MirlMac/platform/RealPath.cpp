#include "RealPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace RealPath {

namespace {

// The answers of the Once that lives on this thread, if one does.
thread_local QHash<QString, QString> *t_once = nullptr;

QString looked(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return {};
    const QString real = ofDescriptor(fd);
    ::close(fd);
    // Without /proc, or where the file went meanwhile, the path is walked
    // one component at a time.
    return real.isEmpty() ? QFileInfo(path).canonicalFilePath() : real;
}

} // namespace

QString ofDescriptor(int fd)
{
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t size = ::readlink(own, target, sizeof target);
    const QByteArray named(target, size > 0 ? size : 0);
    // The kernel notes a file that went meanwhile after its name.
    if (size <= 0 || size >= qsizetype(sizeof target) || named.at(0) != '/' || named.endsWith(" (deleted)"))
        return {};
    return QFile::decodeName(named);
}

Once::Once()
{
    if (t_once)
        return;
    t_once = new QHash<QString, QString>();
    m_outer = true;
}

Once::~Once()
{
    if (!m_outer)
        return;
    delete t_once;
    t_once = nullptr;
}

QString of(const QString &path)
{
    if (path.isEmpty())
        return {};
    if (t_once) {
        if (const auto found = t_once->constFind(path); found != t_once->cend())
            return *found;
    }
    const QString real = looked(path);
    if (t_once && !real.isEmpty())
        t_once->insert(path, real);
    return real;
}

QString orClean(const QString &path)
{
    const QString real = of(path);
    return real.isEmpty() ? QDir::cleanPath(path) : real;
}

} // namespace RealPath
