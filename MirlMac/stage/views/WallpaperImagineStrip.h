#pragma once
#include "imagine/ImagineTypes.h"
#include "kit/GlassControl.h"

#include <QImage>
#include <QList>
#include <QWidget>
#include <functional>

class GalleryThumbCache;
class ImagineStore;
class QHBoxLayout;
class QScrollArea;
class StyledLabel;

// One tile of the wallpaper dock's Imagine strip: the result's picture (a
// video's poster still when it has one) filling a 72-point rounded square, a
// video badge in the top-leading corner for videos and a "pick" badge in the
// bottom-trailing corner. The picture comes from the thumbnail cache: a
// cached one shows in the first frame, else a placeholder until the decode
// returns. A click (or Space/Return) emits `clicked()`.
class ImagineStripThumb : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kSide = 72;
    static constexpr double kRadius = 8;
    static constexpr double kMaxPixel = 256;
    static constexpr double kEdgeWidth = 0.8;
    static constexpr double kEdgeOpacity = 0.14; // white
    static constexpr double kPlaceholderOpacity = 0.06; // white
    static constexpr double kPlaceholderSymbol = 14;
    static constexpr double kBadgeSymbol = 9;
    static constexpr double kBadgeInset = 4;
    static constexpr double kVideoBadgePadding = 5;
    static constexpr double kVideoBadgeInk = 0.95;  // white
    static constexpr double kVideoBadgeFill = 0.55; // black
    static constexpr double kPickBadgePadding = 4;
    static constexpr double kPickBadgeInk = 0.9;   // white
    static constexpr double kPickBadgeFill = 0.45; // black

    ImagineStripThumb(const ImagineResult &item, const QString &thumbnailPath, GalleryThumbCache *cache,
                      QWidget *parent = nullptr);

    const ImagineResult &item() const { return m_item; }
    QString thumbnailPath() const { return m_path; }
    // Shows another file; the picture shown stays until the new one arrives.
    void setThumbnailPath(const QString &path);
    QImage image() const { return m_image; }

    QSize sizeHint() const override { return {int(kSide), int(kSide)}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load();

    ImagineResult m_item;
    QString m_path;
    GalleryThumbCache *m_cache;
    QImage m_image;
    quint64 m_generation = 0;
};

// The Imagine card of the wallpaper dock: a header with the library's count
// ("None yet" when empty), then either a hint or a sideways-scrolling row of
// the 24 newest results with a footnote. Picking a tile hands its result to
// `pick`. It follows the store's changes and rebuilds the row only when what
// it shows changed.
class WallpaperImagineStrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxThumbs = 24;
    static constexpr double kSpacing = 8;
    static constexpr double kPadding = 10;
    static constexpr double kHeaderSpacing = 6;
    static constexpr double kRowPadding = 2;
    static constexpr double kRadius = 10;
    static constexpr double kFillOpacity = 0.04;   // white
    static constexpr double kBorderOpacity = 0.08; // white
    static constexpr double kBorderWidth = 0.8;

    using Pick = std::function<void(const ImagineResult &)>;

    WallpaperImagineStrip(ImagineStore &imagine, Pick pick, GalleryThumbCache *cache = nullptr,
                          QWidget *parent = nullptr);

    QString countText() const;
    QList<ImagineStripThumb *> thumbs() const { return m_thumbs; }
    StyledLabel *hint() const { return m_hint; }
    StyledLabel *footnote() const { return m_footnote; }
    QScrollArea *row() const { return m_scroll; }

    // The tooltip and accessible label of a result's tile.
    static QString tooltipFor(const ImagineResult &item);
    static QString accessibleNameFor(const ImagineResult &item);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    QString thumbnailPathOf(const ImagineResult &item) const;

    ImagineStore &m_imagine;
    Pick m_pick;
    GalleryThumbCache *m_cache;
    StyledLabel *m_count;
    StyledLabel *m_hint;
    StyledLabel *m_footnote;
    QScrollArea *m_scroll;
    QWidget *m_rowContent;
    QHBoxLayout *m_rowLayout;
    QList<ImagineStripThumb *> m_thumbs;
};
