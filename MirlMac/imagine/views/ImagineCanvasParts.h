#pragma once
#include "imagine/views/GalleryThumbImage.h"
#include "imagine/views/StageStillImage.h"
#include "kit/GlassControl.h"

#include <QColor>
#include <QWidget>

class QPainter;
class QVariantAnimation;

// The small pieces of the Imagine canvas: the "Video" badge, the round button
// that takes an item off the stage, the pill shown while a job runs, the
// banner that announces a save, and the rounded pictures of the stage and
// the reference chip.
namespace ImagineLook {

// The gold of the save banner.
QColor gold();
// The canvas item's frame: 16-point continuous corners and a black shadow at
// 35 %, radius 24, 10 points down.
inline constexpr double itemCornerRadius = 16;
inline constexpr double itemShadowOpacity = 0.35;
inline constexpr double itemShadowRadius = 24;
inline constexpr double itemShadowOffsetY = 10;
// Paints the item frame's shadow around `rect`.
void paintItemShadow(QPainter &painter, const QRectF &rect);

// The Imagine text glass behind the composer card and the writing pill: four
// layers of one rounded rectangle whose strength follows the wallpaper's
// bubble opacity. It takes no clicks.
void paintTextGlass(QPainter &painter, const QRectF &rect, double cornerRadius, double bubbleOpacity);

} // namespace ImagineLook

// The still on the stage, clipped to the item frame's rounded corners.
class RoundedStageStill : public StageStillImage
{
    Q_OBJECT
public:
    using StageStillImage::StageStillImage;
    void setSource(const QString &path, QSizeF fitted, double maxPixel);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSizeF m_fitted;
};

// A gallery thumbnail clipped to rounded corners.
class RoundedThumbImage : public GalleryThumbImage
{
    Q_OBJECT
public:
    RoundedThumbImage(double cornerRadius, GalleryThumbCache *cache = nullptr, QWidget *parent = nullptr);
    void setSource(const QString &path, double height, double widthBudget);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_cornerRadius;
    double m_thumbHeight = 0;
};

// "Video" on a dark capsule, in the top-leading corner of a video on the stage.
// It takes no clicks and is hidden from assistive tools.
class ImagineVideoBadge : public QWidget
{
    Q_OBJECT
public:
    explicit ImagineVideoBadge(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The round X on the item's top-trailing corner: a click takes the item off
// the stage; its menu also offers to delete it from the gallery.
class StageDeleteButton : public GlassControl
{
    Q_OBJECT
public:
    explicit StageDeleteButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    static constexpr double frameSize = 28;

Q_SIGNALS:
    void removeFromStageRequested();
    void deleteFromGalleryRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};

// The pill shown while a job runs: a small spinning ring and the status text
// on the Imagine text glass. It takes no clicks.
class ImagineWritingPill : public QWidget
{
    Q_OBJECT
public:
    explicit ImagineWritingPill(QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    void setBubbleOpacity(double opacity);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QString m_text;
    double m_bubbleOpacity = 0;
    QVariantAnimation *m_spin;
};

// The gold banner that announces a save to the gallery; a click asks for the
// gallery rail.
class GallerySavedBanner : public GlassControl
{
    Q_OBJECT
public:
    explicit GallerySavedBanner(QWidget *parent = nullptr);
    void setBannerText(const QString &text);
    QString bannerText() const { return text(); }
    QSize sizeHint() const override;
    // The space kept around the capsule for its glow.
    static constexpr double glowMargin = 12;

protected:
    void paintEvent(QPaintEvent *event) override;
};
