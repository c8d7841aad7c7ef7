#pragma once
#include "imagine/ImagineSurfaces.h"
#include "session/StageSurfaces.h"

#include <functional>

class BackgroundSettings;

// The stage surfaces over the app's stores: the Imagine half delegates to
// `ImagineSurfaces`, the wallpaper half to the two calls it is given. A half
// that is not given reads as closed, empty and off, and ignores changes.
class StageSurfacesAdapter : public StageSurfaces
{
public:
    struct Wallpaper
    {
        std::function<bool()> enabled;
        std::function<void(bool)> setEnabled;
    };

    explicit StageSurfacesAdapter(ImagineSurfaces imagine = ImagineSurfaces(), Wallpaper wallpaper = {})
        : m_imagine(imagine), m_wallpaper(std::move(wallpaper))
    {
    }
    void setWallpaper(Wallpaper wallpaper) { m_wallpaper = std::move(wallpaper); }
    // The wallpaper half over the stage's state: turning it off saves at once.
    static Wallpaper wallpaperOf(BackgroundSettings &background);

    bool galleryExpanded() const override { return m_imagine.galleryExpanded(); }
    void setGalleryExpanded(bool expanded) override { m_imagine.setGalleryExpanded(expanded); }
    bool canvasEmpty() const override { return m_imagine.canvasEmpty(); }
    void hideImagine() override { m_imagine.hideImagine(); }

    bool wallpaperEnabled() const override { return m_wallpaper.enabled && m_wallpaper.enabled(); }
    void setWallpaperEnabled(bool enabled) override
    {
        if (m_wallpaper.setEnabled)
            m_wallpaper.setEnabled(enabled);
    }

private:
    ImagineSurfaces m_imagine;
    Wallpaper m_wallpaper;
};
