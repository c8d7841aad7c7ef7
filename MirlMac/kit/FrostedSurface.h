#pragma once
#include "theme/FrostedGlass.h"
#include "theme/GlassCache.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"

#include <QWidget>

// Everything a frosted background painted as a picture shows besides the
// backdrop's pixels: its size, its place over the backdrop, the backdrop
// itself, its role, shape and edge, and the skin's colours that tint it. A
// key for the `GlassCache` that keeps the picture.
QVariantList frostedGlassKey(const FrostShapeBackground &background, const QSize &size, const FrostContext &context);

// A frosted pane as a widget: the `FrostShapeBackground` of a role and shape,
// painted over the stage backdrop of its window. Children are laid on top;
// outside the shape the parent shows through. It takes no focus and no clicks
// of its own.
class FrostedSurface : public QWidget
{
    Q_OBJECT
public:
    explicit FrostedSurface(MirlTheme::FrostRole role = MirlTheme::FrostRole::panel,
                            FrostShape shape = FrostShape::roundedRect(Style::Radius::card), QWidget *parent = nullptr);

    MirlTheme::FrostRole role() const { return m_background.role; }
    void setRole(MirlTheme::FrostRole role);
    FrostShape shape() const { return m_background.shape; }
    void setShape(FrostShape shape);
    // The thin white edge inside the outline, and whether it is the stronger one.
    void setStroke(bool stroke, bool strong = false);
    const FrostShapeBackground &background() const { return m_background; }
    // The surface's outline in its own coordinates.
    QPainterPath outline() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The border kept as it is when a picture of the pane is stretched to
    // another size (negative: the shape cannot be stretched).
    int stretchMargin() const;

    FrostShapeBackground m_background;
    // The painted pane, reused while nothing it shows has changed: a pane over
    // a moving stage repaints with every stage frame, and the blur, tints and
    // washes cost far more than a copy.
    GlassCache m_painted;
};
