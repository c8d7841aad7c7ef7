#pragma once
#include <QString>
#include <memory>
#include <sys/types.h>

// A folder held open from the moment it was taken: a handle that keeps
// naming the same folder whatever later happens to the path it was opened
// by (a rename, a link put in its place). Operations reached from the handle
// act in that folder; `isNamedBy` tells whether a path still leads to it.
class HeldFolder
{
public:
    // Opens the folder `path` names (links on the way followed, as when it
    // was chosen); null when there is no folder there.
    static std::shared_ptr<const HeldFolder> open(const QString &path);

    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // The O_PATH handle of the folder.
    int fd() const { return m_fd; }
    // Whether `path` leads to this very folder now (same device and inode).
    bool isNamedBy(const QString &path) const;

private:
    HeldFolder(int fd, dev_t device, ino_t inode) : m_fd(fd), m_device(device), m_inode(inode) {}

    int m_fd;
    dev_t m_device;
    ino_t m_inode;
};
