/*
 * Draws a ring gauge whose arc and colour ease towards the latest ratio. setRatio stores the ratio
 * and either jumps the shown values to their targets or starts two animations, whose ticks write
 * the shown fraction and colour and ask for a repaint. paintEvent reads those shown values for the
 * ring, while the hub text comes straight from the stored ratio.
 */
#include "ContextDial.h"

#include "theme/MotionPreference.h"
#include "theme/Style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

using namespace ContextDialRules;

ContextDial::ContextDial(double size, double line, bool showHub, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_line(line)
    , m_showHub(showHub)
    , m_shownColor(zoneColor(Zone::comfortable))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Rounded up to whole pixels: a size of 18.5 gives a 19-pixel widget, and paintEvent centres
    // the exact square inside it.
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    setAccessibleName(QString());
    for (QVariantAnimation *animation : {&m_fractionAnimation, &m_colorAnimation}) {
        animation->setDuration(kAnimationMs);
        animation->setEasingCurve(Style::easeOut());
    }
    connect(&m_fractionAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownFraction = value.toDouble();
        update();
    });
    connect(&m_colorAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownColor = value.value<QColor>();
        update();
    });
}

void ContextDial::setRatio(double ratio)
{
    if (ratio == m_ratio)
        return;
    // Taken before m_ratio is overwritten, since the zone is worked out from the ratio and the two
    // colours are compared below.
    const QColor oldColor = zoneColor(zone(m_ratio));
    m_ratio = ratio;
    const QColor newColor = zoneColor(zone(ratio));
    // A hidden dial also jumps, so it is already at its value when next shown.
    const bool still = MotionPreference::shared().reduceMotion() || !isVisible();
    m_fractionAnimation.stop();
    if (still) {
        m_shownFraction = fraction(ratio);
    } else {
        // Starting from what is drawn now keeps a change that arrives mid-animation from making
        // the arc jump.
        m_fractionAnimation.setStartValue(m_shownFraction);
        m_fractionAnimation.setEndValue(fraction(ratio));
        m_fractionAnimation.start();
    }
    if (newColor != oldColor) {
        m_colorAnimation.stop();
        if (still) {
            m_shownColor = newColor;
        } else {
            m_colorAnimation.setStartValue(m_shownColor);
            m_colorAnimation.setEndValue(newColor);
            m_colorAnimation.start();
        }
    }
    update();
}

QSize ContextDial::sizeHint() const
{
    return QSize(int(std::ceil(m_size)), int(std::ceil(m_size)));
}

void ContextDial::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
    // The stroke is centred on the circle, so the circle sits half a line inside.
    const QRectF ring = square.adjusted(m_line / 2, m_line / 2, -m_line / 2, -m_line / 2);

    QColor track(Qt::white);
    track.setAlphaF(float(kTrackOpacity));
    QPen trackPen(track, m_line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    trackPen.setMiterLimit(10);
    p.setPen(trackPen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);

    // Nothing is drawn at zero, where the round cap would still leave a dot.
    if (m_shownFraction > 0) {
        QPen arcPen(m_shownColor, m_line, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        arcPen.setMiterLimit(10);
        p.setPen(arcPen);
        // From 12 o'clock, clockwise (Qt's angles run counter-clockwise from 3 o'clock).
        if (m_shownFraction >= 1)
            p.drawEllipse(ring);
        else
            p.drawArc(ring, 90 * 16, -int(std::round(m_shownFraction * 360 * 16)));
    }

    if (m_showHub) {
        const QString label = ContextDialRules::hubLabel(m_ratio);
        QFont font = Style::font(hubFontSize(m_size), Style::Weight::bold);
        font.setStyleHint(QFont::SansSerif);
        const double inner = std::max(1.0, m_size - 2 * m_line);
        const QFontMetricsF metrics(font);
        const double wide = metrics.horizontalAdvance(label);
        // A label 25 wide in a space of 20 is scaled by 0.8; one 40 wide would need 0.5 but stops
        // at kHubMinScale, 0.7.
        if (wide > inner)
            font.setPointSizeF(font.pointSizeF() * std::max(kHubMinScale, inner / wide));
        QColor ink = m_shownColor;
        ink.setAlphaF(ink.alphaF() * float(kHubOpacity));
        p.setPen(ink);
        p.setFont(font);
        p.drawText(square, Qt::AlignCenter, label);
    }
}
