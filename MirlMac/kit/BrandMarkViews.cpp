/*
 * Gives a mark a fixed square of transparent widget with a margin on each side, and paints the
 * mark inset by that margin. The subclasses supply the mark and its spoken label.
 */
#include "BrandMarkViews.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

BrandMarkView::BrandMarkView(double size, const QString &accessibleName, QWidget *parent) : QWidget(parent), m_size(size)
{
    setAccessibleName(accessibleName);
    // The margin counts twice, once per side: a size of 64 has the 22 floor as its margin, so the
    // side is 108.
    const int side = int(std::ceil(size)) + 2 * shadowMargin();
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

int BrandMarkView::shadowMargin() const
{
    // Room for the largest shadow a mark casts: the hero glow (radius 16, 4 down).
    return int(std::ceil(std::max(m_size * 0.12, 22.0)));
}

void BrandMarkView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintMark(p, QPointF(shadowMargin(), shadowMargin()));
}

AppIconMarkView::AppIconMarkView(double size, bool rounded, QWidget *parent)
    : BrandMarkView(size, QString::fromUtf16(AppIconMark::accessibilityLabel), parent), m_mark{size, rounded}
{
}

GavrelMarkView::GavrelMarkView(double size, GavrelMark::Style style, QWidget *parent)
    : BrandMarkView(size, QString::fromUtf16(GavrelMark::accessibilityLabel), parent), m_mark{size, style}
{
}
