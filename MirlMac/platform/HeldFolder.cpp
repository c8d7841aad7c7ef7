/*
 * Keeps a folder open by descriptor along with its device and inode, so a path can later be
 * compared with the folder first opened.
 */
#include "HeldFolder.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<const HeldFolder> HeldFolder::open(const QString &path)
{
    // An embedded NUL would cut the C string short and name another path.
    if (path.isEmpty() || path.contains(QChar(u'\0')))
        return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    // Identity is read from the descriptor, so it belongs to the folder actually opened.
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const HeldFolder>(new HeldFolder(fd, info.st_dev, info.st_ino));
}

HeldFolder::~HeldFolder()
{
    ::close(m_fd);
}

bool HeldFolder::isNamedBy(const QString &path) const
{
    struct stat info;
    if (path.contains(QChar(u'\0')) || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_dev == m_device && info.st_ino == m_inode;
}
