/*
 * Holds the role, shape and stroke flags of a frosted background and paints it over the widget's
 * whole rect. The setters store a value and schedule a repaint; the backdrop context is fetched
 * anew at each paint.
 */
#include "FrostedSurface.h"

#include "StageBackdrop.h"
#include "ViewTheme.h"

#include <QPainter>

FrostedSurface::FrostedSurface(MirlTheme::FrostRole role, FrostShape shape, QWidget *parent)
    : QWidget(parent)
    , m_background{role, shape, false, false}
{
    setFocusPolicy(Qt::NoFocus);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
}

void FrostedSurface::setRole(MirlTheme::FrostRole role)
{
    m_background.role = role;
    update();
}

void FrostedSurface::setShape(FrostShape shape)
{
    m_background.shape = shape;
    update();
}

void FrostedSurface::setStroke(bool stroke, bool strong)
{
    m_background.stroke = stroke;
    m_background.strokeStrong = strong;
    update();
}

// Built from the present rect, so a path a caller keeps no longer fits after a resize.
QPainterPath FrostedSurface::outline() const
{
    return m_background.shape.path(QRectF(rect()));
}

void FrostedSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_background.paint(painter, QRectF(rect()), StageBackdrop::of(this)->contextFor(this));
}
