#pragma once
#include <QPixmap>
#include <QSize>
#include <QVariantList>
#include <functional>

class QPainter;

// A painted piece of glass kept as a picture: its blur, tints and washes cost
// far more than a copy, and most repaints (a scroll, a hover, a stage frame
// behind) change nothing it shows. The picture is painted anew only when what
// it is painted for changes: its size in device pixels, its pixel ratio or
// the owner's key, a list of everything else the picture shows (place over
// the stage, backdrop, shape, skin, strength...), compared part by part.
class GlassCache
{
public:
    using Painter = std::function<void(QPainter &)>;

    // Whether the picture kept is the one for `pixels` at `ratio` and `key`
    // (wherever it was placed, for pictures asked for with a place).
    bool isCurrent(QSize pixels, qreal ratio, const QVariantList &key) const;
    // The picture for `pixels` at `ratio` and `key`: the one kept when it is
    // current, else a transparent pixmap of that size and ratio that `paint`
    // paints with an antialiasing painter, kept from then on.
    const QPixmap &picture(QSize pixels, qreal ratio, const QVariantList &key, const Painter &paint);
    // The same for a picture whose `place` (where it lies over the stage,
    // the backdrop it shows) is kept apart from its look: while `placeStands`
    // (a live resize, which moves a control a step at a time over a draft
    // backdrop) the picture of the same look is laid wherever it was painted;
    // otherwise a new place paints it anew.
    const QPixmap &picture(QSize pixels, qreal ratio, const QVariantList &key, const QVariantList &place,
                           bool placeStands, const Painter &paint);
    // The picture kept and the key it was painted for, whatever its size
    // (null and empty when none is kept).
    const QPixmap &kept() const { return m_picture; }
    const QVariantList &keptKey() const { return m_key; }
    // Drops the picture, so the next request paints anew whatever its key
    // (a skin edited in place keeps its id; a hidden view keeps no pixmap).
    void drop();
    // Whether pictures are painted band by band (see BandedPaint::intoBands):
    // for tall pictures of full-height fills, which Qt would otherwise split
    // across its thread pool and wait for. `paint` then runs once per band.
    void setPaintsInBands(bool inBands) { m_inBands = inBands; }

private:
    QPixmap m_picture;
    QVariantList m_key;
    QVariantList m_place;
    bool m_inBands = false;
};

// Lays `picture` over `target` (painter coordinates) stretched to its size,
// with a border `keep` points wide on each side kept as it is: the corners
// drawn unscaled, the edges stretched along their length only, the middle
// both ways. A rounded pane with its edge painted for one size so stands in
// for another with its corners and edge intact. Returns false, drawing
// nothing, where `keep` does not fit in the picture or in `target`.
bool drawStretchedPicture(QPainter &painter, const QRectF &target, const QPixmap &picture, qreal keep);
