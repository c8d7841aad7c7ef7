#pragma once
#include <future>

// Reads the system's font configuration and lists its fonts off the main
// thread while the application starts: fontconfig's first look-up reads some
// sixty configuration files, and the font database lists every installed
// font, both on the main thread before the first text is measured otherwise.
// Made before the application object and told when it exists.
class FontWarmUp
{
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp &) = delete;
    FontWarmUp &operator=(const FontWarmUp &) = delete;

    // The application object exists: the font database is filled on a
    // thread of its own. The returned future waits for it when destroyed;
    // kept in a variable made after the application object, it ends before
    // the application does, even when the program ends at once (a later
    // launch that hands over to the running one).
    [[nodiscard]] std::future<void> applicationReady() const;
    // Waits until fontconfig's configuration is read: a look-up made before
    // would read all of it a second time on the calling thread.
    void awaitConfiguration() const;

private:
    std::shared_future<void> m_configured;
};
