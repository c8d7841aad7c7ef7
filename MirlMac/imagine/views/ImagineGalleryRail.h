#pragma once
#include "imagine/ImagineComposerRules.h"
#include "theme/GlassCache.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <optional>

class GalleryThumbCache;
class IconButton;
class ImagineStore;
class ImagineView;
class QMenu;
class QMimeData;
class QVariantAnimation;
class ImagineGalleryRail;

// The column of gallery thumbnails, newest first. One view paints only the
// rows in sight; each row's picture comes from the thumbnail cache, decoded
// in the background on first sight. A row shows its border (edit reference
// before selection), a video badge and, under the pointer, the delete X; a
// click puts the item on the canvas and closes the rail; the context menu
// holds the item's actions. Up and Down move the keyboard row, Return puts it
// on the canvas, Delete asks to delete it, the menu key opens its menu.
// Assistive technology sees one button per thumbnail (see
// ImagineGalleryList::accessibleThumb), named by its spoken description.
class ImagineGalleryList : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr double thumbHeight = 96;
    static constexpr double thumbWidthBudget = 196;
    static constexpr double rowSpacing = 14;
    static constexpr double cornerRadius = 10;
    static constexpr double badgeSide = 20;
    static constexpr double badgeInset = 6;
    static constexpr double emptyCaptionPadding = 20;
    // The delete X grows in from this scale as it fades in.
    static constexpr double deleteStartScale = 0.85;

    ImagineGalleryList(ImagineView &view, GalleryThumbCache &thumbs, QWidget *parent = nullptr);

    // The row's frame in content coordinates (before scrolling).
    QRectF rowRect(int index) const;
    // The row under a viewport point; -1 for none.
    int rowAt(QPointF viewportPoint) const;
    QRectF deleteButtonRect(const QRectF &row) const;
    std::optional<QUuid> hoveredID() const { return m_hovered; }
    // Hover as the pointer makes it: entering takes it, leaving clears it only
    // while it is still this row's.
    void hoverEnter(const QUuid &id);
    void hoverLeave(const QUuid &id);

    // The thumbnail's actions, as a click, the menu and the keys run them.
    void click(const QUuid &id);
    void runMenuAction(ImagineComposer::ThumbAction action, const ImagineResult &item);
    // The context menu for the item; the caller owns it.
    QMenu *makeMenu(const ImagineResult &item, QWidget *parent);
    // The path whose picture the row shows: the poster of a video, else the file.
    QString thumbPath(const ImagineResult &item) const;
    int rowsPainted() const { return m_rowsPainted; }
    // How far the delete X of the item has come in: 0 gone … 1 shown. It
    // follows the hover with a short ease-out, at once under reduced motion.
    double deleteButtonShown(const QUuid &id) const { return m_deleteShown.value(id, 0.0); }
    // The row the keyboard is on; -1 with an empty gallery.
    int keyRow() const;
    // The row's frame in the viewport (after scrolling) and on screen.
    QRectF rowViewportRect(int index) const;
    QRect rowScreenRect(int index) const;
    ImagineStore &store() const { return m_store; }
    // The accessibility actions of a thumbnail, by their names.
    static QStringList thumbAccessibilityActions();
    void runAccessibilityAction(const QString &name, const QUuid &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void followStore();
    void updateScrollRange();
    void animateHover();
    void announceKeyRow();
    double contentHeight() const;
    void paintRow(QPainter &painter, const ImagineResult &item, const QRectF &rect);
    QImage picture(const QString &path);
    QPixmap rowPicture(const QString &path, QSizeF size);

    ImagineView &m_view;
    ImagineStore &m_store;
    GalleryThumbCache &m_thumbs;
    std::optional<QUuid> m_hovered;
    int m_pressedRow = -1;
    int m_keyRow = 0;
    QSet<QString> m_loading;
    QHash<QString, QPixmap> m_scaled;
    int m_rowsPainted = 0;
    int m_itemCount = -1;
    QHash<QUuid, double> m_deleteShown;
    QHash<QUuid, double> m_deleteFrom;
    QVariantAnimation *m_hoverAnimation;
};

// The gallery rail over the canvas's leading side: a header with "Gallery",
// the count line and the hide X; the thumbnail column between two narrow
// gutters; a bottom strip. The gutters, the strip and the empty caption close
// the rail; the header's free space does nothing. Image files and image data
// dropped anywhere on the rail are imported into the gallery, each of them.
class ImagineGalleryRail : public QWidget
{
    Q_OBJECT
public:
    static constexpr double cornerRadius = 12;
    // How much less round the click mask's corners are than the drawn ones.
    static constexpr double kMaskSlack = 1;
    static constexpr double gutter = 14;
    static constexpr double bottomStrip = 14;
    static constexpr double headerPaddingX = 14;
    static constexpr double headerPaddingTop = 12;
    static constexpr double headerPaddingBottom = 8;
    static constexpr double titleSize = 13;
    static constexpr double countSize = 10;
    static constexpr double hideButtonSide = 22;
    static constexpr double dropInset = 14;
    static constexpr int dropFadeMs = 140;

    ImagineGalleryRail(ImagineView &view, GalleryThumbCache *thumbs = nullptr, QWidget *parent = nullptr);

    ImagineGalleryList *list() const { return m_list; }
    IconButton *hideButton() const { return m_hide; }
    QString countLabel() const { return m_countLabel; }
    bool isDropTargeted() const { return m_dropTargeted; }
    // How far the drop highlight has faded in: 0 … 1.
    double dropHighlightShown() const { return m_dropShown; }
    // Paints the part of the rail's glass that lies under `rect` of
    // `widget`, a descendant of the rail, so opaque children show it.
    void paintGlassUnder(QPainter &painter, const QWidget *widget, const QRect &rect);
    double headerHeight() const;
    // The empty chrome that closes the rail: gutters, bottom strip.
    bool isClosingChrome(QPointF point) const;
    // Imports what a drop brings: every local file through the file import,
    // else the first image type's data; true when something was taken.
    bool handleGalleryDrop(const QMimeData *mime);
    // Whether a drag carries something the rail takes.
    static bool acceptsDrop(const QMimeData *mime);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void followStore();
    void setDropTargeted(bool targeted);
    void setDropShown(double shown);
    void layoutChildren();
    const QPixmap &glass();

    ImagineView &m_view;
    ImagineStore &m_store;
    ImagineGalleryList *m_list;
    IconButton *m_hide;
    QWidget *m_dropOverlay;
    QString m_countLabel;
    bool m_dropTargeted = false;
    double m_dropShown = 0;
    QVariantAnimation *m_dropAnimation;
    // The backing glass, painted once per size, stage and skin, then copied.
    GlassCache m_glass;
};
