#include "imagine/ImagineScreenParts.h"

#include "imagine/ImagineComposerCard.h"
#include "imagine/ImagineGalleryRail.h"
#include "imagine/ImagineStillActionChip.h"
#include "imagine/ImagineView.h"

#include <QMessageBox>

void installImagineScreenParts(ImagineView &view)
{
    view.setGalleryRail(new ImagineGalleryRail(view));
    view.setComposerCard(new ImagineComposerCard(view));
    ImagineStore *store = &view.store();
    view.setStillActionChipFactory([store](const ImagineResult &item, QWidget *parent) -> QWidget * {
        return new ImagineStillActionChip(ImagineStillActionChip::Style::text, *store, item, {}, parent);
    });
}
