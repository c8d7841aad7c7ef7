/*
 * Fills an ImagineView with its gallery rail, composer card and the factory for still action
 * chips. The card is created before the dictation tray, whose callbacks write into that card and
 * its prompt field.
 */
#include "imagine/ImagineScreenParts.h"

#include "composer/PromptField.h"
#include "composer/ComposerTrayRight.h"
#include "imagine/ImagineComposerCard.h"
#include "imagine/ImagineGalleryRail.h"
#include "imagine/ImagineStillActionChip.h"
#include "imagine/ImagineView.h"

#include <QMessageBox>

void installImagineScreenParts(ImagineView &view)
{
    view.setGalleryRail(new ImagineGalleryRail(view));
    auto *card = new ImagineComposerCard(view);
    view.setComposerCard(card);
    ImagineStore *store = &view.store();
    // The chat composer's stage-control tray, writing dictation into the prompt.
    card->setTrayRight(new ComposerTrayRight(
        view.app(), *store,
        {[store] { return store->prompt(); }, [card](const QString &text) { card->takeDictatedText(text); },
         [store](const QString &error) { store->setErrorMessage(error); }, nullptr, card->promptField()}));
    // The factory is called later, for each chip needed, so it holds the store by pointer and the
    // store must outlive it.
    view.setStillActionChipFactory([store](const ImagineResult &item, QWidget *parent) -> QWidget * {
        return new ImagineStillActionChip(ImagineStillActionChip::Style::text, *store, item, {}, parent);
    });
}
