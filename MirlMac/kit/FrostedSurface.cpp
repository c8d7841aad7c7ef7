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

QPainterPath FrostedSurface::outline() const
{
    return m_background.shape.path(QRectF(rect()));
}

void FrostedSurface::paintEvent(QPaintEvent *)
{
    const FrostContext context = StageBackdrop::of(this)->contextFor(this);
    const qreal ratio = devicePixelRatioF();
    // Everything the picture depends on: size, place over the backdrop, the
    // backdrop itself, the shape and the skin's colours that tint it.
    const QString key = QStringLiteral("%1x%2@%3 %4,%5 %6 %7 %8/%9 %10%11 %12 %13")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(context.origin.x())
                            .arg(context.origin.y())
                            .arg(context.backdrop.identity())
                            .arg(int(m_background.role))
                            .arg(int(m_background.shape.kind))
                            .arg(m_background.shape.cornerRadius)
                            .arg(int(m_background.stroke))
                            .arg(int(m_background.strokeStrong))
                            .arg(MirlTheme::elevated().rgba())
                            .arg(MirlTheme::accent().rgba());
    if (key != m_paintedKey || m_painted.isNull()) {
        m_painted = QPixmap(size() * ratio);
        m_painted.setDevicePixelRatio(ratio);
        m_painted.fill(Qt::transparent);
        QPainter painter(&m_painted);
        painter.setRenderHint(QPainter::Antialiasing);
        m_background.paint(painter, QRectF(rect()), context);
        m_paintedKey = key;
    }
    QPainter(this).drawPixmap(0, 0, m_painted);
}
