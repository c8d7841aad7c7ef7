/*
 * Answers load() from the cache at once when it can, else waits for an asynchronous decode and
 * swaps the picture in when it returns. m_generation numbers the loads, and a result is taken only
 * while its number is the latest. The loading state is changed through setLoading(), which also
 * starts or stops the ring's animation; its ticks repaint the view, and paintPlaceholder() reads
 * the angle from it.
 */
#include "imagine/views/CachedPictureView.h"

#include "imagine/GalleryThumbCache.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>

namespace {

constexpr int spinPeriodMs = 900;
constexpr double ringSweepDegrees = 270;
constexpr double ringWidthFraction = 0.14; // of the ring's diameter

} // namespace

CachedPictureView::CachedPictureView(GalleryThumbCache *cache, QWidget *parent)
    : QWidget(parent), m_cache(cache ? cache : &GalleryThumbCache::shared()), m_spin(new QVariantAnimation(this))
{
    ViewTheme::follow(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(spinPeriodMs);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

CachedPictureView::~CachedPictureView() = default;

void CachedPictureView::load(const QString &identity, const QString &path, double decodePixels)
{
    // A fresh view has an empty identity, so an empty one passed first loads nothing.
    if (identity == m_identity)
        return;
    m_identity = identity;
    // Raised before the cache is asked, so that a picture found at once also outdates a decode
    // still under way.
    const quint64 generation = ++m_generation;
    const QImage cached = m_cache->cachedImage(path, decodePixels);
    if (!cached.isNull()) {
        m_image = cached;
        setLoading(false);
        update();
        return;
    }
    setLoading(true);
    QPointer<CachedPictureView> self(this);
    m_cache->image(path, decodePixels).then(this, [self, generation](const QImage &image) {
        // A newer source replaced this request meanwhile.
        if (!self || generation != self->m_generation)
            return;
        self->m_image = image;
        self->setLoading(false);
        self->update();
    });
}

void CachedPictureView::setLoading(bool loading)
{
    m_loading = loading;
    // The ring turns only while the placeholder is visible.
    const bool spin = (loading || m_image.isNull()) && isVisible();
    if (spin && m_spin->state() != QAbstractAnimation::Running)
        m_spin->start();
    else if (!spin)
        m_spin->stop();
}

void CachedPictureView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The ring is not started while hidden, so the kept loading state is applied again here.
    setLoading(m_loading);
}

void CachedPictureView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_spin->stop();
}

void CachedPictureView::paintPlaceholder(QPainter &painter, const QRectF &rect, double radius, double fillOpacity,
                                         double ringDiameter, double ringOpacity) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MirlTheme::faded(MirlTheme::elevated(), fillOpacity));
    painter.drawRoundedRect(rect, radius, radius);

    QPen pen(MirlTheme::faded(MirlTheme::textSecondary(), ringOpacity), ringDiameter * ringWidthFraction, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen straddles the circle's line, so the circle shrinks by a full pen width: a 16 point
    // ring has a 2.24 point pen and a 13.76 point circle.
    const double inset = pen.widthF() / 2;
    QRectF circle(0, 0, ringDiameter - 2 * inset, ringDiameter - 2 * inset);
    circle.moveCenter(rect.center());
    const double start = m_spin->currentValue().toDouble();
    // drawArc() counts sixteenths of a degree counterclockwise, so the minus turns the ring
    // clockwise: at 90 degrees the arc starts at -1440 and spans 4320.
    painter.drawArc(circle, int(-start * 16), int(ringSweepDegrees * 16));
    painter.restore();
}
