#pragma once
#include "imagine/ImagineScreenRules.h"
#include "theme/GlassCache.h"

#include <QWidget>
#include <optional>
#include <utility>

class AppViewModel;
class CapsuleChip;
class ImagineStore;
class PellumbraAuth;

// The welcome card of an empty Imagine canvas: an icon, "What are we
// imagining?", one line of guidance, and two chips: whether the service can
// be reached (signed in, an API key, or a button to connect) and how many
// items the gallery holds (a button that shows or hides the gallery rail). A
// click on the empty canvas around the card closes the rail and dismisses the
// hero for the rest of the run. The stored API key is read again each time
// the hero is refreshed, since nothing announces a new key.
class ImagineEmptyHero : public QWidget
{
    Q_OBJECT
public:
    ImagineEmptyHero(ImagineStore &store, PellumbraAuth &auth, QWidget *parent = nullptr);
    ~ImagineEmptyHero() override;

    CapsuleChip *signInChip() const { return m_signIn; }
    CapsuleChip *galleryChip() const { return m_gallery; }
    // The card's rectangle, centred in the hero.
    QRectF cardRect() const;
    // Reads the stored API key again and updates the chips.
    void refresh();

    QSize sizeHint() const override;

Q_SIGNALS:
    // The connect button: the screen opens the Settings window.
    void connectRequested();
    // The gallery button: the screen opens or closes the rail.
    void toggleGalleryRequested();
    // A click on the canvas around the card.
    void backgroundClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Layout;
    Layout layout() const;
    void updateChips();
    void relayout();

    ImagineStore &m_store;
    PellumbraAuth &m_auth;
    CapsuleChip *m_signIn;
    CapsuleChip *m_gallery;
    bool m_hasAPIKey = false;
    // The chips as last shown, so that other store changes cost nothing.
    std::optional<std::pair<ImagineScreen::HeroChip, ImagineScreen::HeroChip>> m_shownChips;
    quint64 m_keyRead = 0; // raised by each read of the key, so a late answer is dropped
    // The glass card as last painted, reused while its place over the stage,
    // the stage picture, the skin and the pixel ratio stay the same: the
    // hero repaints whenever something beside it does, and the glass's blur
    // is the costly part.
    GlassCache m_glass;
};
