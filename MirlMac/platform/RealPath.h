#pragma once
#include <QString>

// Where a path leads, every link followed and every "." and ".." taken out,
// found with one lookup of the whole path (the kernel names the file it
// opened) rather than one per component: the walls ask this of many paths
// each command.
namespace RealPath {

// The path's real name; empty when nothing is there (a link that leads
// nowhere included).
QString of(const QString &path);

// Where what `fd` has open (a descriptor of this process) lies now; empty
// where the kernel cannot tell.
QString ofDescriptor(int fd);

// The same, or the path itself made clean where nothing is there.
QString orClean(const QString &path);

// While one lives on a thread, a path found there is looked up once: a pass
// that asks for the same paths over and over (the walls, before a command)
// gets the answer of its first ask. What is not there is looked for afresh.
class Once
{
public:
    Once();
    ~Once();
    Once(const Once &) = delete;
    Once &operator=(const Once &) = delete;

private:
    bool m_outer = false;
};

} // namespace RealPath
