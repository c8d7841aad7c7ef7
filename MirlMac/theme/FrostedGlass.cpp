#include "FrostedGlass.h"

#include "BandedPaint.h"
#include "Blur.h"
#include "SkinStore.h"
#include "TextContrast.h"
#include "platform/WorkerPool.h"

#include <QMutex>
#include <QPainter>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>

using MirlTheme::FrameworkMaterial;
using MirlTheme::FrostRole;
using MirlTheme::PlatformMaterial;

namespace {

// Control points of one continuous corner, in units of the radius: distance
// back along the incoming edge, distance forward along the outgoing edge.
constexpr double kCornerExtent = 1.52866483;
constexpr std::array<std::array<double, 2>, 9> kCorner = {{
    {1.08849323, 0},
    {0.86840689, 0},
    {0.63149399, 0.07491100},
    {0.37282392, 0.16905899},
    {0.16905899, 0.37282392},
    {0.07491100, 0.63149399},
    {0, 0.86840689},
    {0, 1.08849323},
    {0, kCornerExtent},
}};

double sigmaFor(double radius)
{
    return radius / 2.0;
}

// Saturation lift of blurred backdrops, as vibrant materials show them.
constexpr double kVibrancy = 1.15;

} // namespace

QPainterPath continuousRoundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    const double limit = std::min(rect.width(), rect.height()) / 2.0;
    const double r = std::clamp(radius, 0.0, std::max(limit, 0.0));
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    if (r * kCornerExtent > limit) {
        // Too small a box for the smooth corner: a circular corner of the same radius.
        path.addRoundedRect(rect, r, r);
        return path;
    }
    struct Corner
    {
        QPointF at;
        QPointF in;  // direction of travel along the edge arriving at the corner
        QPointF out; // direction of travel along the edge leaving it
    };
    const std::array<Corner, 4> corners = {{
        {rect.topRight(), {1, 0}, {0, 1}},
        {rect.bottomRight(), {0, 1}, {-1, 0}},
        {rect.bottomLeft(), {-1, 0}, {0, -1}},
        {rect.topLeft(), {0, -1}, {1, 0}},
    }};
    bool first = true;
    for (const Corner &c : corners) {
        const auto point = [&](double back, double forward) { return c.at - c.in * (back * r) + c.out * (forward * r); };
        if (first)
            path.moveTo(point(kCornerExtent, 0));
        else
            path.lineTo(point(kCornerExtent, 0));
        first = false;
        for (size_t i = 0; i < kCorner.size(); i += 3)
            path.cubicTo(point(kCorner[i][0], kCorner[i][1]), point(kCorner[i + 1][0], kCorner[i + 1][1]),
                         point(kCorner[i + 2][0], kCorner[i + 2][1]));
    }
    path.closeSubpath();
    return path;
}

QPainterPath FrostShape::path(const QRectF &rect) const
{
    QPainterPath p;
    switch (kind) {
    case Kind::roundedRect:
        return continuousRoundedRect(rect, cornerRadius);
    case Kind::capsule: {
        const double r = std::min(rect.width(), rect.height()) / 2.0;
        p.addRoundedRect(rect, r, r);
        return p;
    }
    case Kind::circle: {
        const double d = std::min(rect.width(), rect.height());
        p.addEllipse(QRectF(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d));
        return p;
    }
    }
    return p;
}

QPainterPath FrostShape::inset(const QRectF &rect, double amount) const
{
    FrostShape smaller = *this;
    smaller.cornerRadius = std::max(cornerRadius - amount, 0.0);
    return smaller.path(rect.adjusted(amount, amount, -amount, -amount));
}

// How much coarser a draft backdrop blurs (per axis) than a full one.
constexpr double kDraftCoarseness = 3;
// The blur the mean colours behind surfaces are read from: wide, so a
// surface's mean hardly depends on the material.
constexpr double kMeanBlurRadius = 48;

namespace {

// What every draft of one picture is cut from while live resizes run: the
// whole picture at a draft's resolution and its blurs, made once per radius
// and shared by every step's draft, so a step blurs nothing. Made for the
// scale (window points per picture pixel) the first draft showed it at.
struct DraftSource
{
    qint64 picture = 0;
    QSize pictureSize;
    double scale = 1;
    QImage scene;
    struct Blurred
    {
        QImage image;
        double pixel; // picture pixels per blurred pixel
    };
    QMutex lock; // guards `blurs` and `finished`: blurs may be made on several threads
    std::map<int, Blurred> blurs; // by radius in hundredths of a point, without veil or saturation lift
    // The same under a veil, with the saturation lift: by radius and veil.
    std::map<std::pair<int, QRgb>, Blurred> finished;
};

// Past this change of scale from the one a source was made for, a draft cut
// from it would blur visibly more or less than the full backdrop: a source
// is made anew.
constexpr double kDraftSourceDrift = 1.25;

std::shared_ptr<DraftSource> draftSource(const QImage &picture, double scale)
{
    // The last one made: a drag shows one picture at nearby scales.
    static std::shared_ptr<DraftSource> kept;
    if (kept && kept->picture == picture.cacheKey() && scale < kept->scale * kDraftSourceDrift
        && scale > kept->scale / kDraftSourceDrift)
        return kept;
    auto source = std::make_shared<DraftSource>();
    source->picture = picture.cacheKey();
    source->pictureSize = picture.size();
    source->scale = scale;
    const QSize small = (QSizeF(picture.size()) * scale / kDraftCoarseness).toSize().expandedTo(QSize(1, 1));
    source->scene = picture.scaled(small, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    kept = source;
    return source;
}

// Each backdrop's identity: never given twice, unlike the address of its data.
std::atomic<quint64> lastIdentity{0};

} // namespace

// What every veil of one backdrop shares: the scene, and its blurs made
// without a veil and before the saturation lift (by radius, made once).
struct FrostBackdrop::Scene
{
    QImage scene;  // at the picture's resolution (empty for a draft, cut from `source`)
    QSize size;    // in points (window pixels)
    double coarseness = 1; // kDraftCoarseness for a draft
    FrostBackdrop::Motion motion = FrostBackdrop::Motion::still;
    bool opaque = false; // the picture has no alpha channel, so neither have its blurs
    std::shared_ptr<DraftSource> source; // a draft's
    QRectF sourceRect; // a draft's part of the picture, in picture pixels
    struct Blurred
    {
        QImage image;
        double scale;
    };
    QMutex lock; // guards `raw`: blurs may be made on several threads
    std::map<int, Blurred> raw; // by radius in hundredths of a point
    // The scene blurred by `radius`, made once.
    Blurred blurred(double radius);

private:
    Blurred blur(double radius) const;
};

// One backdrop: a scene under one veil. The veil is laid over each blur of
// the scene, which is the blur of the veiled scene (a blur spreads a uniform
// layer into itself), then the saturation lift; so a new veil blurs nothing.
struct FrostBackdrop::Data
{
    std::shared_ptr<Scene> scene;
    QColor veil = Qt::transparent;
    quint64 identity = ++lastIdentity;
    std::map<int, Scene::Blurred> cache; // by radius in hundredths of a point
    // The backdrop blurred by `radius`; touches no cache of its own.
    Scene::Blurred blur(double radius) const;
    std::map<std::array<int, 4>, QRgb> means; // by rectangle
};

namespace {
std::atomic<quint64> sceneBlurs{0};
} // namespace

quint64 FrostBackdrop::sceneBlurCount()
{
    return sceneBlurs.load();
}

FrostBackdrop::FrostBackdrop(QImage scene, Quality quality, Motion motion)
{
    if (scene.isNull())
        return;
    m_data = std::make_shared<Data>();
    m_data->scene = std::make_shared<Scene>();
    m_data->scene->opaque = !scene.hasAlphaChannel();
    m_data->scene->scene = scene.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    m_data->scene->size = scene.size();
    m_data->scene->coarseness = quality == Quality::draft ? kDraftCoarseness : 1;
    m_data->scene->motion = motion;
}

quint64 FrostBackdrop::identity() const
{
    return m_data ? m_data->identity : 0;
}

bool FrostBackdrop::isDraft() const
{
    return m_data && m_data->scene->coarseness > 1;
}

bool FrostBackdrop::isOpaque() const
{
    return m_data && m_data->scene->opaque;
}

bool FrostBackdrop::isMoving() const
{
    return m_data && m_data->scene->motion == Motion::moving;
}

QColor FrostBackdrop::veil() const
{
    return m_data ? m_data->veil : QColor(Qt::transparent);
}

FrostBackdrop FrostBackdrop::withVeil(const QColor &veil) const
{
    if (!m_data || veil == m_data->veil)
        return *this;
    FrostBackdrop veiled;
    veiled.m_data = std::make_shared<Data>();
    veiled.m_data->scene = m_data->scene;
    veiled.m_data->veil = veil;
    return veiled;
}

FrostBackdrop FrostBackdrop::fromPicture(const QImage &picture, const QSize &windowSize, Quality quality, Motion motion)
{
    if (picture.isNull() || windowSize.isEmpty())
        return {};
    if (quality == Quality::full) {
        // The part of the picture the window shows, kept at the picture's own
        // resolution: the scene is only ever scaled down to be blurred, so
        // scaling it to the window first would cost and add nothing.
        const QSizeF shown = QSizeF(windowSize).scaled(picture.size(), Qt::KeepAspectRatio);
        QRect crop(QPoint(), shown.toSize().expandedTo(QSize(1, 1)).boundedTo(picture.size()));
        crop.moveCenter(picture.rect().center());
        FrostBackdrop backdrop(picture.copy(crop), Quality::full, motion);
        backdrop.m_data->scene->size = windowSize;
        return backdrop;
    }
    // A draft keeps no scene of its own: its blurs are cut out of those of
    // the whole picture, at the part the full backdrop would show.
    const double scale = std::max(double(windowSize.width()) / picture.width(),
                                  double(windowSize.height()) / picture.height());
    const QSizeF shown = QSizeF(windowSize) / scale;
    FrostBackdrop draft;
    draft.m_data = std::make_shared<Data>();
    draft.m_data->scene = std::make_shared<Scene>();
    Scene &scene = *draft.m_data->scene;
    scene.size = windowSize;
    scene.coarseness = kDraftCoarseness;
    scene.motion = motion;
    scene.opaque = !picture.hasAlphaChannel();
    scene.source = draftSource(picture, scale);
    scene.sourceRect = QRectF(QPointF((picture.width() - shown.width()) / 2, (picture.height() - shown.height()) / 2), shown);
    return draft;
}

QSize FrostBackdrop::size() const
{
    return m_data ? m_data->scene->size : QSize();
}

namespace {

int blurKey(double radius)
{
    return int(std::lround(radius * 100));
}

} // namespace

FrostBackdrop::Scene::Blurred FrostBackdrop::Scene::blurred(double radius)
{
    const int key = blurKey(radius);
    {
        QMutexLocker locked(&lock);
        if (const auto it = raw.find(key); it != raw.end())
            return it->second;
    }
    // Made outside the lock, so blurs of several radii are made at once.
    const Blurred made = blur(radius);
    QMutexLocker locked(&lock);
    return raw.emplace(key, made).first->second;
}

FrostBackdrop::Scene::Blurred FrostBackdrop::Scene::blur(double radius) const
{
    ++sceneBlurs;
    // Blur at reduced resolution: a wide blur loses nothing by it and costs far less.
    const double sigma = sigmaFor(radius);
    const double k = std::clamp(sigma / 3.0 * coarseness, 1.0, 8.0 * coarseness);
    const QSize small(std::max(1, int(std::lround(size.width() / k))), std::max(1, int(std::lround(size.height() / k))));
    const Qt::TransformationMode mode = coarseness > 1 ? Qt::FastTransformation : Qt::SmoothTransformation;
    return {Blur::blurred(scene.scaled(small, Qt::IgnoreAspectRatio, mode), sigma / k), double(size.width()) / small.width()};
}

namespace {

// Lays `veil` over a blur and lifts its saturation, on a copy.
QImage finishBlur(const QImage &raw, const QColor &veil)
{
    QImage image = raw.copy();
    if (veil.alpha() > 0) {
        // Band by band: a blur is a hundred lines or more, a fill Qt would
        // split across its thread pool and wait for at every veil step.
        BandedPaint::intoBands(image, [&](QPainter &painter) { painter.fillRect(image.rect(), veil); });
    }
    Blur::saturate(image, kVibrancy);
    return image;
}

} // namespace

FrostBackdrop::Scene::Blurred FrostBackdrop::Data::blur(double radius) const
{
    if (!scene->source) {
        const Scene::Blurred raw = scene->blurred(radius);
        return {finishBlur(raw.image, veil), raw.scale};
    }
    // A draft: the whole picture's blur at this radius under this veil (made
    // once per drag), its window's part stretched to the size this draft's
    // blur has. A step of the drag blurs nothing.
    DraftSource &source = *scene->source;
    const double sigma = sigmaFor(radius);
    const double k = std::clamp(sigma / 3.0 * scene->coarseness, 1.0, 8.0 * scene->coarseness);
    const QSize small(std::max(1, int(std::lround(scene->size.width() / k))),
                      std::max(1, int(std::lround(scene->size.height() / k))));
    DraftSource::Blurred whole;
    {
        QMutexLocker locked(&source.lock);
        const std::pair<int, QRgb> key{blurKey(radius), veil.rgba()};
        auto done = source.finished.find(key);
        if (done == source.finished.end()) {
            auto it = source.blurs.find(blurKey(radius));
            if (it == source.blurs.end()) {
                ++sceneBlurs;
                const QSize blurSize(std::max(1, int(std::lround(source.pictureSize.width() * source.scale / k))),
                                     std::max(1, int(std::lround(source.pictureSize.height() * source.scale / k))));
                QImage image = Blur::blurred(source.scene.scaled(blurSize, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                                             sigma / k);
                it = source.blurs
                         .emplace(blurKey(radius),
                                  DraftSource::Blurred{image, double(source.pictureSize.width()) / blurSize.width()})
                         .first;
            }
            done = source.finished.emplace(key, DraftSource::Blurred{finishBlur(it->second.image, veil), it->second.pixel})
                       .first;
        }
        whole = done->second;
    }
    QImage image(small, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // In bands, as every step of a resize cuts drafts of a hundred lines or more.
    BandedPaint::intoBands(image, [&](QPainter &painter) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(small)), whole.image,
                          QRectF(scene->sourceRect.topLeft() / whole.pixel, scene->sourceRect.size() / whole.pixel));
    });
    return {image, double(scene->size.width()) / small.width()};
}

QImage FrostBackdrop::blurred(double radius, double *scale) const
{
    if (!m_data)
        return {};
    const int key = blurKey(radius);
    auto it = m_data->cache.find(key);
    if (it == m_data->cache.end())
        it = m_data->cache.emplace(key, m_data->blur(radius)).first;
    if (scale)
        *scale = it->second.scale;
    return it->second.image;
}

void FrostBackdrop::prepareBlurs() const
{
    if (!m_data)
        return;
    QList<double> radii;
    for (const PlatformMaterial material : {PlatformMaterial::menu, PlatformMaterial::popover, PlatformMaterial::sidebar,
                                            PlatformMaterial::headerView, PlatformMaterial::hudWindow})
        radii.append(materialLook(material).blurRadius);
    for (const FrameworkMaterial material : {FrameworkMaterial::regular, FrameworkMaterial::thin, FrameworkMaterial::ultraThin})
        radii.append(materialLook(material).blurRadius);
    radii.append(kMeanBlurRadius);
    std::sort(radii.begin(), radii.end());
    radii.erase(std::unique(radii.begin(), radii.end()), radii.end());
    radii.removeIf([this](double radius) { return m_data->cache.count(blurKey(radius)) > 0; });
    // Each blur on a thread of its own: they only read the scene. Our pool,
    // not Qt's global one: this runs on workers too, and may still run as
    // the app quits, when the global pool is gone.
    const Data &data = *m_data;
    const QList<Scene::Blurred> made = QtConcurrent::blockingMapped<QList<Scene::Blurred>>(
        workerPool(), radii, [&data](double radius) { return data.blur(radius); });
    for (qsizetype i = 0; i < radii.size(); ++i)
        m_data->cache.emplace(blurKey(radii[i]), made[i]);
}

void FrostBackdrop::fill(QPainter &painter, const QPainterPath &shape, QPointF origin, double radius, double opacity) const
{
    if (!m_data || opacity <= 0)
        return;
    double k = 1;
    const QImage image = blurred(radius, &k);
    QBrush brush(image);
    QTransform t;
    t.translate(-origin.x(), -origin.y());
    t.scale(k, k);
    brush.setTransform(t);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * opacity);
    painter.fillPath(shape, brush);
    painter.restore();
}

namespace {
// Past this many remembered rectangles a backdrop forgets them.
constexpr size_t kMeanLimit = 512;

QColor meanOf(const QImage &image, const QRect &area)
{
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty())
        return {};
    double red = 0, green = 0, blue = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            red += qRed(line[x]);
            green += qGreen(line[x]);
            blue += qBlue(line[x]);
        }
    }
    const double n = double(r.width()) * r.height() * 255;
    return QColor::fromRgbF(float(red / n), float(green / n), float(blue / n));
}
} // namespace

QColor FrostBackdrop::meanColor(const QRectF &sceneRect) const
{
    if (!m_data)
        return {};
    const QRect whole = sceneRect.toAlignedRect();
    const std::array<int, 4> key{whole.x(), whole.y(), whole.width(), whole.height()};
    if (const auto it = m_data->means.find(key); it != m_data->means.end())
        return QColor::fromRgb(it->second);
    double k = 1;
    const QImage image = blurred(kMeanBlurRadius, &k);
    QRect area(QPoint(int(std::floor(sceneRect.left() / k)), int(std::floor(sceneRect.top() / k))),
               QPoint(int(std::ceil(sceneRect.right() / k)) - 1, int(std::ceil(sceneRect.bottom() / k)) - 1));
    if (area.isEmpty())
        area = QRect(area.topLeft(), QSize(1, 1));
    QColor mean = meanOf(image.convertToFormat(QImage::Format_RGB32), area);
    if (!mean.isValid()) // outside the scene: the nearest edge
        mean = meanOf(image.convertToFormat(QImage::Format_RGB32),
                      QRect(std::clamp(area.x(), 0, image.width() - 1), std::clamp(area.y(), 0, image.height() - 1), 1, 1));
    if (m_data->means.size() > kMeanLimit)
        m_data->means.clear();
    m_data->means.emplace(key, mean.rgb());
    return mean;
}

QColor colorBehind(const QRectF &shapeBounds, const FrostContext &context)
{
    if (!context.backdrop.isNull())
        if (const QColor mean = context.backdrop.meanColor(shapeBounds.translated(context.origin)); mean.isValid())
            return mean;
    QColor floor = MirlTheme::bg();
    floor.setAlpha(255);
    return floor;
}

MaterialLook materialLook(PlatformMaterial material)
{
    switch (material) {
    case PlatformMaterial::menu:
        return {40, QColor(30, 30, 34, 148)};
    case PlatformMaterial::popover:
        return {40, QColor(36, 36, 42, 140)};
    case PlatformMaterial::sidebar:
        return {52, QColor(24, 24, 28, 150)};
    case PlatformMaterial::headerView:
        return {48, QColor(30, 30, 34, 156)};
    case PlatformMaterial::hudWindow:
        return {60, QColor(18, 18, 20, 164)};
    }
    return {48, QColor(30, 30, 34, 156)};
}

MaterialLook materialLook(FrameworkMaterial material)
{
    switch (material) {
    case FrameworkMaterial::regular:
        return {44, QColor(36, 36, 40, 120)};
    case FrameworkMaterial::thin:
        return {36, QColor(36, 36, 40, 84)};
    case FrameworkMaterial::ultraThin:
        return {28, QColor(36, 36, 40, 50)};
    }
    return {44, QColor(36, 36, 40, 120)};
}

namespace {
// What a surface floating over other views lays first where no stage lies
// behind: the window's floor, what a blur of that flat floor would show.
void layFloorWithoutStage(QPainter &painter, const QPainterPath &shape, const FrostContext &context)
{
    if (!context.backdrop.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, colorBehind(shape.boundingRect(), context));
    painter.restore();
}
} // namespace

void paintMaterial(QPainter &painter, const QPainterPath &shape, const MaterialLook &look, const FrostContext &context,
                   double opacity)
{
    if (opacity <= 0)
        return;
    context.backdrop.fill(painter, shape, context.origin, look.blurRadius, opacity);
    // A layer that lays the blurred scene again keeps it as dark as the glass
    // under it: its tint is as dense as the scene there asks.
    const double tint = context.backdrop.isNull()
        ? opacity
        : TextContrast::denseOpacity(look.tint, colorBehind(shape.boundingRect(), context), opacity);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, MirlTheme::faded(look.tint, tint));
    painter.restore();
}

double VisualEffectView::tintOpacity(const QColor &behind, double opacity) const
{
    return TextContrast::denseOpacity(materialLook(material).tint, behind, opacity);
}

QColor VisualEffectView::paintedColor(const QColor &behind, double opacity) const
{
    return TextContrast::over(behind, MirlTheme::faded(materialLook(material).tint, tintOpacity(behind, opacity)));
}

void VisualEffectView::paint(QPainter &painter, const QPainterPath &shape, const FrostContext &context, double opacity,
                             std::optional<QColor> behind) const
{
    if (opacity <= 0)
        return;
    const MaterialLook look = materialLook(material);
    const QColor under = behind.value_or(colorBehind(shape.boundingRect(), context));
    // Over a moving scene the blur is laid opaque: what lies beneath is the
    // sharp frame, which a translucent blur would let through.
    context.backdrop.fill(painter, shape, context.origin, look.blurRadius, context.backdrop.isMoving() ? 1.0 : opacity);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, MirlTheme::faded(look.tint, tintOpacity(under, opacity)));
    painter.restore();
}

FrostShapeBackground::Layers FrostShapeBackground::layers() const
{
    const double f = MirlTheme::layerOpacity(role);
    Layers l{MirlTheme::platformMaterial(role),
             f,
             MirlTheme::frameworkMaterial(role),
             f,
             MirlTheme::wash(role),
             MirlTheme::faded(MirlTheme::accent(), 0.04 * f),
             std::nullopt};
    if (stroke)
        l.edge = QColor::fromRgbF(1, 1, 1, strokeStrong ? 0.20f : 0.14f);
    return l;
}

namespace {

// Where `shape` over `rect` is sure to cover whole pixels of `painter`'s
// device: up to two bands clear of the corners, a pixel in from the outline
// and on whole logical pixels. Empty when the painter's transform is more
// than a whole-pixel shift, as the bands could then cut pixels in two.
QRegion solidInterior(const QPainter &painter, const FrostShape &shape, const QRectF &rect)
{
    const QTransform world = painter.worldTransform();
    if (world.type() > QTransform::TxTranslate || world.dx() != std::round(world.dx())
        || world.dy() != std::round(world.dy()))
        return {};
    const double limit = std::min(rect.width(), rect.height()) / 2.0;
    QList<QRectF> bands;
    switch (shape.kind) {
    case FrostShape::Kind::roundedRect: {
        // The continuous corner (or the circular one a small box falls back to) ends this far from its corner.
        const double c = std::clamp(shape.cornerRadius, 0.0, std::max(limit, 0.0)) * kCornerExtent;
        bands = {rect.adjusted(c, 0, -c, 0), rect.adjusted(0, c, 0, -c)};
        break;
    }
    case FrostShape::Kind::capsule:
        bands = {rect.adjusted(limit, 0, -limit, 0), rect.adjusted(0, limit, 0, -limit)};
        break;
    case FrostShape::Kind::circle: {
        const double half = limit / std::sqrt(2.0);
        bands = {QRectF(rect.center() - QPointF(half, half), rect.center() + QPointF(half, half))};
        break;
    }
    }
    QRegion interior;
    for (const QRectF &band : bands) {
        const QRectF in = band.adjusted(1, 1, -1, -1);
        const QPoint topLeft(int(std::ceil(in.left())), int(std::ceil(in.top())));
        const QPoint bottomRight(int(std::floor(in.right())), int(std::floor(in.bottom())));
        if (bottomRight.x() > topLeft.x() && bottomRight.y() > topLeft.y())
            interior += QRect(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
    }
    return interior;
}

} // namespace

void FrostShapeBackground::paint(QPainter &painter, const QRectF &rect, const FrostContext &context) const
{
    const Layers l = layers();
    const QPainterPath outline = shape.path(rect);
    if (floating)
        layFloorWithoutStage(painter, outline, context);
    // The framework layer lays the blurred scene again; at full strength over
    // an opaque scene it hides all the blur layer laid inside the outline but
    // for the antialiased rim, so the blur layer is laid on that rim alone.
    QRegion hidden;
    if (!context.backdrop.isNull() && context.backdrop.isOpaque() && l.materialOpacity >= 1.0
        && painter.opacity() >= 1.0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver)
        hidden = solidInterior(painter, shape, rect);
    if (hidden.isEmpty()) {
        VisualEffectView{l.blurMaterial}.paint(painter, outline, context, l.blurOpacity);
    } else {
        painter.save();
        painter.setClipRegion(QRegion(rect.toAlignedRect().adjusted(-1, -1, 1, 1)) - hidden, Qt::IntersectClip);
        VisualEffectView{l.blurMaterial}.paint(painter, outline, context, l.blurOpacity);
        painter.restore();
    }
    paintMaterial(painter, outline, materialLook(l.material), context, l.materialOpacity);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline, l.wash);
    painter.fillPath(outline, l.accent);
    if (l.edge) {
        painter.setPen(QPen(*l.edge, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape.inset(rect, 0.5));
    }
    painter.restore();
}

void FrostShapeBackground::paint(QPainter &painter, const QRectF &rect, const FrostContext &context, bool liveResize,
                                 FrostResizeCopy &copy) const
{
    const qreal ratio = painter.device()->devicePixelRatioF();
    const Layers l = layers();
    const QString look = QStringLiteral("%1x%2@%3 %4 %5 %6 %7%8%9 %10 %11")
                             .arg(rect.width())
                             .arg(rect.height())
                             .arg(ratio)
                             .arg(int(role))
                             .arg(int(shape.kind))
                             .arg(shape.cornerRadius)
                             .arg(int(stroke))
                             .arg(int(strokeStrong))
                             .arg(int(floating))
                             .arg(SkinStore::shared().selectedID())
                             .arg(QStringList{QString::number(l.wash.rgba(), 16), QString::number(l.accent.rgba(), 16),
                                              QString::number(l.edge ? l.edge->rgba() : 0, 16),
                                              QString::number(materialLook(l.material).tint.rgba(), 16),
                                              QString::number(materialLook(l.blurMaterial).tint.rgba(), 16)}
                                      .join(u','));
    const QPointF origin = context.origin + rect.topLeft();
    const quint64 backdrop = context.backdrop.identity();
    // The copy is kept while what it shows stands, so a repaint of the
    // control alone (a hover elsewhere, the sidebar's kept picture made
    // again) lays it instead of painting the glass, whose tall antialiased
    // fills Qt hands to its thread pool. Every paint that finds the place or
    // the backdrop changed paints it anew, so the first step of a live resize
    // already has one. While the resize runs the copy stands for the fill
    // wherever the control is moved: the blurred stage under it shifts by no
    // more than the step, and the settle paints it anew.
    const bool sameLook = !copy.picture.isNull() && copy.look == look;
    const bool samePlace = copy.origin == origin && copy.backdrop == backdrop;
    if (!sameLook || (!liveResize && !samePlace)) {
        QImage picture((rect.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        BandedPaint::intoBands(picture, [&](QPainter &q) {
            q.setRenderHint(QPainter::Antialiasing);
            paint(q, QRectF(QPointF(0, 0), rect.size()), FrostContext{context.backdrop, origin});
        });
        copy.picture = QPixmap::fromImage(std::move(picture));
        copy.origin = origin;
        copy.backdrop = backdrop;
        copy.look = look;
    }
    painter.drawPixmap(rect.topLeft(), copy.picture);
}

QColor FrostShapeBackground::paintedColor(const QRectF &rect, const FrostContext &context) const
{
    const Layers l = layers();
    const QColor behind = colorBehind(rect, context);
    QColor c = VisualEffectView{l.blurMaterial}.paintedColor(behind, l.blurOpacity);
    const MaterialLook material = materialLook(l.material);
    if (context.backdrop.isNull()) {
        // No scene to lay again: the framework layer's tint at its own opacity.
        c = TextContrast::over(c, MirlTheme::faded(material.tint, l.materialOpacity));
    } else {
        // The framework layer lays the scene again, then its tint, as dense as the scene asks.
        c = TextContrast::over(c, MirlTheme::faded(behind, l.materialOpacity));
        c = TextContrast::over(c, MirlTheme::faded(material.tint,
                                                   TextContrast::denseOpacity(material.tint, behind, l.materialOpacity)));
    }
    c = TextContrast::over(c, l.wash);
    return TextContrast::over(c, l.accent);
}

FrostPanelBackground::Layers FrostPanelBackground::layers() const
{
    return {MirlTheme::platformMaterial(role), MirlTheme::faded(MirlTheme::wash(role), 0.65),
            MirlTheme::faded(MirlTheme::accent(), 0.04)};
}

void FrostPanelBackground::paint(QPainter &painter, const QRectF &rect, const FrostContext &context) const
{
    const Layers l = layers();
    QPainterPath outline;
    outline.addRect(rect);
    if (floating)
        layFloorWithoutStage(painter, outline, context);
    VisualEffectView{l.blurMaterial}.paint(painter, outline, context);
    painter.fillRect(rect, l.wash);
    painter.fillRect(rect, l.accent);
}

QColor FrostPanelBackground::paintedColor(const QColor &behind) const
{
    const Layers l = layers();
    QColor c = VisualEffectView{l.blurMaterial}.paintedColor(behind);
    c = TextContrast::over(c, l.wash);
    return TextContrast::over(c, l.accent);
}

QRectF SidebarGlassBackground::imageFrame(const QSizeF &size)
{
    const double w = std::max(720.0, size.width() * 2.6);
    const double h = size.height() * 1.15;
    return QRectF(size.width() * 0.42 - w / 2, size.height() * 0.52 - h / 2, w, h);
}

double SidebarGlassBackground::veilOpacity(double overlayOpacity)
{
    return std::min(std::max(overlayOpacity * 0.5, 0.08), 0.35);
}

namespace {

// How much coarser the sidebar's stage blurs (per axis) while a live resize
// runs and no full-quality one of the picture is at hand.
constexpr double kSidebarDraftCoarseness = 3;

// The blurred stage behind a sidebar and its mean colour, for one picture and size.
struct SidebarStage
{
    qint64 picture = 0;
    QSizeF size;
    QImage image;
    QColor mean;
};

SidebarStage blurSidebarStage(const QImage &picture, const QSizeF &size, double coarseness)
{
    const double sigma = sigmaFor(24);
    const double k = std::clamp(sigma / 3.0, 1.0, 4.0) * coarseness;
    const double margin = 3 * sigma; // image beyond the edge still bleeds in
    const QSize canvasSize(std::max(1, int(std::ceil((size.width() + 2 * margin) / k))),
                           std::max(1, int(std::ceil((size.height() + 2 * margin) / k))));
    QImage canvas(canvasSize, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform, coarseness <= 1);
        p.scale(1 / k, 1 / k);
        p.translate(margin, margin);
        const QRectF frame = SidebarGlassBackground::imageFrame(size);
        const double s = std::max(frame.width() / picture.width(), frame.height() / picture.height());
        const QSizeF drawn(picture.width() * s, picture.height() * s);
        const QRectF target(frame.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        p.setClipRect(QRectF(QPointF(0, 0), size)); // the reader clips to its own bounds
        p.drawImage(target, picture);
    }
    QImage blurred = Blur::blurred(canvas, sigma / k);
    const int m = int(std::lround(margin / k));
    SidebarStage out;
    out.picture = picture.cacheKey();
    out.size = size;
    out.image = blurred.copy(m, m, std::max(1, canvasSize.width() - 2 * m), std::max(1, canvasSize.height() - 2 * m));
    out.mean = meanOf(out.image.convertToFormat(QImage::Format_RGB32), out.image.rect());
    return out;
}

// The blurred stage behind a sidebar of `size`, kept for the last picture and
// size drawn. A draft (while a live resize runs) is the last full-quality one
// of the picture, stretched to the new size, or, with none, a coarser blur
// kept in a slot of its own: the full-quality one and its mean colour, which
// the contrast rule reads, stay as they are until the full pass after it.
const SidebarStage &sidebarStage(const QImage &picture, const QSizeF &size, bool draft = false)
{
    static SidebarStage full;
    static SidebarStage coarse;
    const qint64 key = picture.cacheKey();
    if (full.picture == key && !full.image.isNull() && (draft || full.size == size))
        return full;
    if (!draft) {
        full = blurSidebarStage(picture, size, 1);
        return full;
    }
    if (coarse.picture != key || coarse.size != size || coarse.image.isNull())
        coarse = blurSidebarStage(picture, size, kSidebarDraftCoarseness);
    return coarse;
}

// The white sheen at the sidebar's top edge.
constexpr double kSheenOpacity = 0.08;

} // namespace

QColor SidebarGlassBackground::paintedColor(const QColor &floorColor, const QSizeF &size) const
{
    const bool light = SkinStore::shared().current().isLight();
    const QColor bg = MirlTheme::bg();
    QColor floor = floorColor.isValid() ? floorColor : bg;
    floor.setAlpha(255);
    // The stage layer over the window's floor.
    QColor c = floor;
    if (liveStage) {
        // The moving stage blurred and laid opaque: its mean is the floor's.
        c = TextContrast::over(c, MirlTheme::faded(bg, veilOpacity(overlayOpacity)));
    } else if (showsImage()) {
        const QColor image = sidebarStage(loadedImage, size).mean;
        c = TextContrast::over(c, MirlTheme::faded(image, imageOpacity(light)));
        c = TextContrast::over(c, MirlTheme::faded(bg, veilOpacity(overlayOpacity)));
    } else {
        c = TextContrast::over(c, MirlTheme::faded(bg, plainFillOpacity(light)));
    }
    c = VisualEffectView{PlatformMaterial::sidebar}.paintedColor(c, kMaterialOpacity);
    c = TextContrast::over(c, MirlTheme::faded(materialLook(FrameworkMaterial::ultraThin).tint, kThinOpacity));
    c = TextContrast::over(c, MirlTheme::faded(MirlTheme::elevated(), kElevatedWash));
    c = TextContrast::over(c, MirlTheme::faded(MirlTheme::accent(), kAccentWash));
    // Text near the top stands on the sheen too: count it at its strongest.
    return TextContrast::over(c, QColor::fromRgbF(1, 1, 1, float(kSheenOpacity)));
}

void SidebarGlassBackground::paint(QPainter &painter, const QRectF &rect, const FrostContext &context) const
{
    const bool light = SkinStore::shared().current().isLight();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect, Qt::IntersectClip);
    const QColor bg = MirlTheme::bg();
    // What the stage layer leaves, for the material's density: the window's
    // floor under the sidebar with this layer over it.
    QColor under = colorBehind(rect, context);
    if (liveStage && !context.backdrop.isNull()) {
        // A moving stage: the window's blurred backdrop (the current frame)
        // laid opaque, so the sharp frames painted beneath never show through.
        QPainterPath whole;
        whole.addRect(rect);
        context.backdrop.fill(painter, whole, context.origin, materialLook(PlatformMaterial::sidebar).blurRadius, 1.0);
        painter.fillRect(rect, MirlTheme::faded(bg, veilOpacity(overlayOpacity)));
        under = TextContrast::over(under, MirlTheme::faded(bg, veilOpacity(overlayOpacity)));
    } else if (showsImage()) {
        const SidebarStage &stage = sidebarStage(loadedImage, rect.size(), draft);
        painter.save();
        painter.setOpacity(painter.opacity() * imageOpacity(light));
        painter.drawImage(rect, stage.image);
        painter.restore();
        painter.fillRect(rect, MirlTheme::faded(bg, veilOpacity(overlayOpacity)));
        under = TextContrast::over(under, MirlTheme::faded(stage.mean, imageOpacity(light)));
        under = TextContrast::over(under, MirlTheme::faded(bg, veilOpacity(overlayOpacity)));
    } else {
        painter.fillRect(rect, MirlTheme::faded(bg, plainFillOpacity(light)));
        under = TextContrast::over(under, MirlTheme::faded(bg, plainFillOpacity(light)));
    }
    // What lies behind the material here is the sidebar's own stage layer, so
    // the material adds its tint without another blur.
    QPainterPath outline;
    outline.addRect(rect);
    VisualEffectView{PlatformMaterial::sidebar}.paint(painter, outline, {}, kMaterialOpacity, under);
    paintMaterial(painter, outline, materialLook(FrameworkMaterial::ultraThin), {}, kThinOpacity);
    painter.fillRect(rect, MirlTheme::faded(MirlTheme::elevated(), kElevatedWash));
    painter.fillRect(rect, MirlTheme::faded(MirlTheme::accent(), kAccentWash));
    QLinearGradient sheen(rect.topLeft(), QPointF(rect.left(), rect.center().y()));
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, float(kSheenOpacity)));
    sheen.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.fillRect(QRectF(rect.topLeft(), QSizeF(rect.width(), rect.height() / 2)), sheen);
    painter.restore();
}

void GlassCard::paint(QPainter &painter, const QRectF &rect, const FrostContext &context) const
{
    const QPainterPath outline = continuousRoundedRect(rect, cornerRadius);
    Blur::paintShadow(painter, outline, QColor::fromRgbF(0, 0, 0, 0.28f), 14, QPointF(0, 4));
    FrostShapeBackground{role, FrostShape::roundedRect(cornerRadius), true, false}.paint(painter, rect, context);
    QLinearGradient rim(rect.topLeft(), rect.bottomRight());
    rim.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.16f));
    rim.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0.04f));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QBrush(rim), 0.8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(FrostShape::roundedRect(cornerRadius).inset(rect, 0.4));
    painter.restore();
}

QColor FrostFieldModifier::rimColor() const
{
    return emphasized ? MirlTheme::faded(MirlTheme::accent(), 0.45) : QColor::fromRgbF(1, 1, 1, 0.10f);
}

void FrostFieldModifier::paint(QPainter &painter, const QRectF &rect, const FrostContext &context) const
{
    const FrostShape shape = FrostShape::roundedRect(cornerRadius);
    Blur::paintShadow(painter, shape.path(rect), QColor::fromRgbF(0, 0, 0, 0.22f), 10, QPointF(0, 4));
    FrostShapeBackground{MirlTheme::FrostRole::field, shape, true, emphasized}.paint(painter, rect, context);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(rimColor(), rimWidth(), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape.inset(rect, rimWidth() / 2));
    painter.restore();
}
