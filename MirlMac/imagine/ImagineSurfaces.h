#pragma once

class ImagineStore;

// The Imagine store as the surface switch and the quick hide see it: the
// gallery rail, whether the canvas is empty, and hiding Imagine.
class ImagineSurfaces
{
public:
    // Over `store`; the shared store, reached only when first asked, when null.
    explicit ImagineSurfaces(ImagineStore *store = nullptr) : m_store(store) {}

    bool galleryExpanded() const;
    // Through the store's own change handling, which remembers the state.
    void setGalleryExpanded(bool expanded);
    bool canvasEmpty() const;
    // Empties the canvas, closes the gallery and clears the status line.
    void hideImagine();

private:
    ImagineStore &store() const;
    ImagineStore *m_store;
};
