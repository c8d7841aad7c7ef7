#pragma once

// What the surface switch and the quick hide change outside the view model:
// the Imagine store's gallery rail and canvas, and the stage wallpaper. The
// window hands the view model an adapter over the shared stores.
class StageSurfaces
{
public:
    virtual ~StageSurfaces() = default;

    // The Imagine gallery rail is open. Setting it goes through the Imagine
    // store's own change handling, which remembers the state; the screen
    // animates every change.
    virtual bool galleryExpanded() const = 0;
    virtual void setGalleryExpanded(bool expanded) = 0;
    // Nothing is on the Imagine canvas.
    virtual bool canvasEmpty() const = 0;
    // Empties the canvas, closes the gallery and clears the Imagine status line.
    virtual void hideImagine() = 0;

    // The stage wallpaper is shown. Turning it off saves the wallpaper
    // settings (unless the wallpaper store is suppressing saves).
    virtual bool wallpaperEnabled() const = 0;
    virtual void setWallpaperEnabled(bool enabled) = 0;
};
