#pragma once
#include "session/StageSurfaces.h"

class BackgroundSettings;

// The stage surfaces over the shared stores: the wallpaper half reads and
// writes the stage's `BackgroundSettings`. Without an Imagine store the
// Imagine half is at rest: the gallery stays closed, the canvas empty, and
// hiding it does nothing. The window hands one to the view model.
class StageSurfacesAdapter : public StageSurfaces
{
public:
    explicit StageSurfacesAdapter(BackgroundSettings &background);

    bool galleryExpanded() const override;
    void setGalleryExpanded(bool expanded) override;
    bool canvasEmpty() const override;
    void hideImagine() override;

    bool wallpaperEnabled() const override;
    void setWallpaperEnabled(bool enabled) override;

private:
    BackgroundSettings &m_background;
};
