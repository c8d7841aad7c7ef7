/*
 * Builds the screen's parts around the view's one store, so that the card, the dictation tray and
 * the chips work on the same state.
 */
#include "imagine/views/ImagineScreenParts.h"

#include "kit/PromptField.h"
#include "composer/views/ComposerTrayRight.h"
#include "imagine/views/ImagineComposerCard.h"
#include "imagine/views/ImagineGalleryRail.h"
#include "imagine/views/ImagineStillActionChip.h"
#include "imagine/views/ImagineView.h"

#include <QMessageBox>

void installImagineScreenParts(ImagineView &view)
{
    view.setGalleryRail(new ImagineGalleryRail(view));
    // Made before the tray, which needs the card's prompt field and passes dictated text back to
    // it.
    auto *card = new ImagineComposerCard(view);
    view.setComposerCard(card);
    ImagineStore *store = &view.store();
    // The chat composer's stage-control tray, writing dictation into the prompt.
    card->setTrayRight(new ComposerTrayRight(
        view.app(), *store,
        {[store] { return store->prompt(); }, [card](const QString &text) { card->takeDictatedText(text); },
         [store](const QString &error) { store->setErrorMessage(error); }, nullptr, card->promptField()}));
    // Runs later, once per chip wanted; the empty braces leave the chip to its default way of
    // revealing files.
    view.setStillActionChipFactory([store](const ImagineResult &item, QWidget *parent) -> QWidget * {
        return new ImagineStillActionChip(ImagineStillActionChip::Style::text, *store, item, {}, parent);
    });
}
