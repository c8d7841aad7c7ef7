#pragma once
#include "theme/GlassCache.h"

#include <QColor>
#include <QPainterPath>
#include <QPen>

class QPainter;
class QWidget;

// A small control's own shape, `outline` filled and `edgePath` stroked,
// laid from a picture kept while the shape, its colours, the control's size
// and pixel ratio stand. A repaint of the window (a resize step, the stage
// moving behind) then blends one small image: the antialiased fill and
// stroke of a round shape give enough spans that Qt would hand each of them
// to its thread pool and wait for it.
class KeptShape
{
public:
    // Lays the shape over all of `control` with `painter` (untransformed, at
    // its own opacity); `opacity` is the shape's own, kept in the picture.
    void paint(QPainter &painter, const QWidget &control, const QPainterPath &outline, const QColor &fill,
               const QPainterPath &edgePath, const QPen &edge, double opacity = 1);
    // How often the picture was painted anew rather than laid as kept.
    int paints() const { return m_paints; }

private:
    GlassCache m_picture;
    int m_paints = 0;
};
