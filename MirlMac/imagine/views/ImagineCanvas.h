#pragma once
#include "imagine/ImagineScreenRules.h"
#include "chat/MessageInks.h"
#include "imagine/ImagineTypes.h"

#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class BackgroundSettings;
class GallerySavedBanner;
class ImagineCaption;
class ImagineEmptyHero;
class ImagineStageView;
class ImagineStore;
class ImagineVideoBadge;
class ImagineWritingPill;
class PellumbraAuth;
class QVariantAnimation;
class RoundedStageStill;
class StageDeleteButton;
class StageVideoPlayer;

// The large upper area of the Imagine screen. With an item on the canvas it
// shows the stage (the still or the looping video fitted with a margin, a
// "Video" badge for videos and the round X that takes it off the stage) and
// the caption under it (prompt, aspect · source · model, and the still
// actions); without one, the empty-state hero or an empty, clickable area.
// At the top centre it shows the writing pill while a job runs, otherwise
// the banner of the last save while it lasts. A click on the stage, the
// empty area or beside the caption asks to close the gallery rail.
class ImagineCanvas : public QWidget
{
    Q_OBJECT
public:
    ImagineCanvas(ImagineStore &store, PellumbraAuth &auth, BackgroundSettings &background, QWidget *parent = nullptr);
    // The stage wallpaper settings the screen follows.
    BackgroundSettings &background() const { return m_background; }
    ~ImagineCanvas() override;

    // Builds the action chip at the trailing end of the caption for the
    // canvas item; none leaves the place empty.
    using ActionChipFactory = std::function<QWidget *(const ImagineResult &item, QWidget *parent)>;
    void setStillActionChipFactory(ActionChipFactory factory);

    ImagineScreen::CanvasContent content() const { return m_content; }
    ImagineScreen::TopBanner topBanner() const { return m_banner; }
    ImagineEmptyHero *hero() const { return m_hero; }
    ImagineStageView *stage() const { return m_stage; }
    ImagineCaption *caption() const { return m_caption; }
    ImagineWritingPill *writingPill() const { return m_pill; }
    GallerySavedBanner *savedBanner() const { return m_saved; }
    // The item's frame in canvas coordinates (empty without an item).
    QRect itemRect() const;
    // The room at the leading side that the open gallery rail takes: the
    // stage and its caption fit beside it.
    void setLeadingInset(int inset);
    int leadingInset() const { return m_leadingInset; }
    // Where the stage and its caption lie: the canvas less the leading inset.
    QRect stageArea() const;

Q_SIGNALS:
    // A click on the stage, on the empty canvas or beside the caption.
    void backgroundClicked();
    // The save banner was clicked.
    void openGalleryRequested();
    // "Delete from Gallery…" of the stage item's menu.
    void deleteRequested(const QUuid &id);
    // The hero's connect button, gallery button and the click around its card.
    void connectRequested();
    void toggleGalleryRequested();
    void heroBackgroundClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void follow();
    void relayout();
    void placeBanners();
    void animateBanner(ImagineScreen::TopBanner from, ImagineScreen::TopBanner to);

    ImagineStore &m_store;
    BackgroundSettings &m_background;
    ImagineEmptyHero *m_hero;
    ImagineStageView *m_stage;
    ImagineCaption *m_caption;
    ImagineWritingPill *m_pill;
    GallerySavedBanner *m_saved;
    QVariantAnimation *m_bannerAnimation;
    QVariantAnimation *m_heroFade;
    ImagineScreen::CanvasContent m_content = ImagineScreen::CanvasContent::empty;
    ImagineScreen::TopBanner m_banner = ImagineScreen::TopBanner::none;
    // The banner leaving while the new one enters.
    ImagineScreen::TopBanner m_leavingBanner = ImagineScreen::TopBanner::none;
    double m_bannerProgress = 1;
    ActionChipFactory m_factory;
    std::optional<ImagineResult> m_captionItem;
    int m_leadingInset = 0;
    static constexpr int kCaptionFitRounds = 3;
};

// The stage: the canvas item fitted into the stage less its margins, with
// its shadow, badge and round X. One accessible element named for the kind of
// item, with the prompt as its value.
class ImagineStageView : public QWidget
{
    Q_OBJECT
public:
    ImagineStageView(ImagineStore &store, QWidget *parent = nullptr);

    // Shows `item`, or nothing. The same file keeps its view; a video keeps
    // the one player from clip to clip.
    void setItem(const std::optional<ImagineResult> &item);
    std::optional<ImagineResult> item() const { return m_item; }
    // The natural size of the item's picture (its poster for a video), read once per item.
    std::optional<QSize> naturalSize() const { return m_natural; }
    QRect itemRect() const;

    RoundedStageStill *still() const { return m_still; }
    StageVideoPlayer *videoPlayer() const { return m_video; }
    ImagineVideoBadge *badge() const { return m_badge; }
    StageDeleteButton *deleteButton() const { return m_delete; }

    // Every picture on the stage is decoded at most this many pixels on its longer side.
    static constexpr double stillMaxPixel = 2200;

Q_SIGNALS:
    void deleteRequested(const QUuid &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    ImagineStore &m_store;
    std::optional<ImagineResult> m_item;
    std::optional<QSize> m_natural;
    RoundedStageStill *m_still = nullptr;
    StageVideoPlayer *m_video = nullptr;
    ImagineVideoBadge *m_badge;
    StageDeleteButton *m_delete;
    QImage m_shadow;
    QSize m_shadowFrame;
};

// The caption under the canvas item: the prompt (selectable, at most three
// lines), the meta line (aspect, source, model mark) and a row whose trailing
// end holds the still actions.
class ImagineCaption : public QWidget
{
    Q_OBJECT
public:
    explicit ImagineCaption(QWidget *parent = nullptr);

    void setItem(const ImagineResult &item, QWidget *actionChip);
    QString promptText() const;
    // The three texts of the meta line.
    QStringList metaTexts() const { return m_meta; }
    QWidget *actionChip() const { return m_actionChip; }

    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    // What text in `rect` stands on: the stage, or the plate laid over it.
    MessageInks::Span groundUnder(const QRectF &rect) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class PromptLabel;
    QRectF metaRect() const;
    QRectF plateRect() const;
    double plateOpacity() const;
    void relayout();
    int metaHeight() const;

    PromptLabel *m_prompt;
    QStringList m_meta;
    QPointer<QWidget> m_actionChip;
};
