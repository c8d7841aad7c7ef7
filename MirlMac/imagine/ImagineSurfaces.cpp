/*
 * Answers gallery and canvas questions and passes on changes by calling the store that store()
 * picks anew each time, keeping no copy of its state.
 */
#include "imagine/ImagineSurfaces.h"

#include "imagine/ImagineStore.h"

ImagineStore &ImagineSurfaces::store() const
{
    return m_store ? *m_store : ImagineStore::shared();
}

bool ImagineSurfaces::galleryExpanded() const
{
    return store().galleryExpanded();
}

void ImagineSurfaces::setGalleryExpanded(bool expanded)
{
    store().setGalleryExpanded(expanded);
}

bool ImagineSurfaces::canvasEmpty() const
{
    return !store().selectedID().has_value();
}

void ImagineSurfaces::hideImagine()
{
    store().bossSafeHide();
}
