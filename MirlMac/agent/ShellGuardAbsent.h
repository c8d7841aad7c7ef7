#pragma once
#include <functional>
#include <string>
#include <vector>

// Places where git would obey a file or folder that was not there when an
// agent command began (a `commondir` or `alternates` pointing git at a
// repository elsewhere, a hooks folder, a configuration file the user's
// settings include). Whatever appears at one of them while the command's
// processes live is removed the moment the kernel tells of it, so the
// user's own git never finds it, and nothing stands in the user's
// repository in its place meanwhile.
//
// Plain C++ without Qt: it runs in the shell guard, outside the command's
// walls, for as long as any process of the command lives.
class ShellGuardAbsent
{
public:
    // `paths`: absolute, each absent now; one already there is left alone.
    explicit ShellGuardAbsent(std::vector<std::string> paths);
    ~ShellGuardAbsent();
    ShellGuardAbsent(const ShellGuardAbsent &) = delete;
    ShellGuardAbsent &operator=(const ShellGuardAbsent &) = delete;

    // The descriptor to wait on; -1 where there is nothing to watch.
    int descriptor() const { return m_fd; }

    // Reads the kernel's notices and removes what appeared, telling
    // `removed` the index of each path cleared. Answers whether something
    // could not be removed yet (to be looked at again shortly). The `last`
    // look, once no process of the command is left, asks for no more notices.
    bool look(const std::function<void(std::size_t)> &removed, bool last = false);

private:
    void follow();

    struct Place
    {
        std::string path;
        // Its folder as resolved when the command began.
        std::string parent;
        bool watched = true;
    };
    std::vector<Place> m_places;
    int m_fd = -1;
};
