#include "FrostedSurface.h"

#include "StageBackdrop.h"
#include "ViewTheme.h"

#include <QPainter>

QVariantList frostedGlassKey(const FrostShapeBackground &background, const QSize &size, const FrostContext &context)
{
    return {size,
            context.origin,
            context.backdrop.identity(),
            int(background.role),
            int(background.shape.kind),
            background.shape.cornerRadius,
            background.stroke,
            background.strokeStrong,
            background.floating,
            MirlTheme::bg().rgba(),
            MirlTheme::elevated().rgba(),
            MirlTheme::accent().rgba()};
}

FrostedSurface::FrostedSurface(MirlTheme::FrostRole role, FrostShape shape, QWidget *parent)
    : QWidget(parent)
    , m_background{role, shape, false, false}
{
    setFocusPolicy(Qt::NoFocus);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    // A pane is as tall as a sidebar or a side panel and lays each layer over
    // all of it: painted band by band, its fills stay on this thread.
    m_painted.setPaintsInBands(true);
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

QPainterPath FrostedSurface::outline() const
{
    return m_background.shape.path(QRectF(rect()));
}

void FrostedSurface::paintEvent(QPaintEvent *)
{
    const FrostContext context = StageBackdrop::of(this)->contextFor(this);
    const qreal ratio = devicePixelRatioF();
    const QVariantList key = frostedGlassKey(m_background, size(), context);
    const QPixmap &painted = m_painted.picture(size() * ratio, ratio, key, [&](QPainter &painter) {
        m_background.paint(painter, QRectF(rect()), context);
    });
    QPainter(this).drawPixmap(0, 0, painted);
}
