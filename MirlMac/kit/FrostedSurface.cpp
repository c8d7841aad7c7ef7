#include "FrostedSurface.h"

#include "StageBackdrop.h"
#include "ViewTheme.h"

#include <QPainter>
#include <cmath>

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
    StageBackdrop *stage = StageBackdrop::of(this);
    const FrostContext context = stage->contextFor(this);
    const qreal ratio = devicePixelRatioF();
    const QVariantList key = frostedGlassKey(m_background, size(), context);
    // While a live resize runs, the pane painted before it (or at its first
    // step) stands for the pane at every size the drag passes through,
    // stretched with its corners and edge kept: the blurred stage beneath
    // shifts by no more than the drag does, and painting the glass anew at
    // each step costs the blur's fills over the whole pane. The settle
    // paints it anew. Its look (everything in the key but its size, place and
    // backdrop) must be the one shown now.
    if (stage->isLiveResizing()) {
        connect(stage, &StageBackdrop::resizeSettled, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
        const QPixmap &kept = m_painted.kept();
        constexpr int kPlace = 3; // size, origin and backdrop lead the key
        if (!kept.isNull() && kept.devicePixelRatio() == ratio && m_painted.keptKey().mid(kPlace) == key.mid(kPlace)) {
            QPainter painter(this);
            if (kept.deviceIndependentSize() == QSizeF(size())) {
                painter.drawPixmap(0, 0, kept);
                return;
            }
            if (drawStretchedPicture(painter, QRectF(rect()), kept, stretchMargin()))
                return;
        }
    }
    const QPixmap &painted = m_painted.picture(size() * ratio, ratio, key, [&](QPainter &painter) {
        m_background.paint(painter, QRectF(rect()), context);
    });
    QPainter(this).drawPixmap(0, 0, painted);
}

int FrostedSurface::stretchMargin() const
{
    // A continuous corner's curve meets the straight edges 1.53 radii from
    // the corner; the edge lies a point inside the outline.
    switch (m_background.shape.kind) {
    case FrostShape::Kind::roundedRect:
        return int(std::ceil(m_background.shape.cornerRadius * 1.53)) + 2;
    case FrostShape::Kind::capsule:
    case FrostShape::Kind::circle:
        break;
    }
    return -1; // a capsule's or circle's ends follow its size: never stretched
}
