#include "FontWarmUp.h"

#include <QFontDatabase>
#include <QStringList>
#include <fontconfig/fontconfig.h>

FontWarmUp::FontWarmUp()
    // Loads fontconfig's configuration and font caches; the toolkit's own
    // call then finds them loaded.
    : m_configured(std::async(std::launch::async, [] { FcInit(); }).share())
{
}

FontWarmUp::~FontWarmUp()
{
    m_configured.wait();
}

void FontWarmUp::awaitConfiguration() const
{
    m_configured.wait();
}

std::future<void> FontWarmUp::applicationReady() const
{
    // Every font database call takes the database's lock, so the main
    // thread's first one waits for this listing rather than make its own.
    return std::async(std::launch::async, [configured = m_configured] {
        configured.wait();
        QFontDatabase::families();
    });
}
