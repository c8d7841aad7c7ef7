/*
 * Binds the wallpaper calls to a settings object by reference, so it must outlive them.
 */
#include "StageSurfacesAdapter.h"

#include "stage/BackgroundSettings.h"

StageSurfacesAdapter::Wallpaper StageSurfacesAdapter::wallpaperOf(BackgroundSettings &background)
{
    return {[&background] { return background.isEnabled(); },
            [&background](bool enabled) { background.setIsEnabled(enabled); }};
}
