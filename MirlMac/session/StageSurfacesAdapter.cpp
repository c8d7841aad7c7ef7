#include "StageSurfacesAdapter.h"

#include "stage/BackgroundSettings.h"

StageSurfacesAdapter::StageSurfacesAdapter(BackgroundSettings &background) : m_background(background) {}

bool StageSurfacesAdapter::galleryExpanded() const
{
    return false;
}

void StageSurfacesAdapter::setGalleryExpanded(bool) {}

bool StageSurfacesAdapter::canvasEmpty() const
{
    return true;
}

void StageSurfacesAdapter::hideImagine() {}

bool StageSurfacesAdapter::wallpaperEnabled() const
{
    return m_background.isEnabled();
}

void StageSurfacesAdapter::setWallpaperEnabled(bool enabled)
{
    // Saved at once through the setter's own reaction.
    m_background.setIsEnabled(enabled);
}
