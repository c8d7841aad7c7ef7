#include "Symbols.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <memory>

namespace Symbols {

namespace {

struct Entry
{
    const char16_t *name;
    const char16_t *file;
};

// Symbol name → icon file under ":/icons/symbols/". Several names may share
// one drawing where the icon set has no separate filled or badged form.
constexpr Entry kTable[] = {
    {u"archivebox", u"outline-archive.svg"},
    {u"arrow.branch", u"outline-git-branch.svg"},
    {u"arrow.clockwise", u"outline-rotate-clockwise.svg"},
    {u"arrow.down", u"outline-arrow-down.svg"},
    {u"arrow.down.circle", u"outline-circle-arrow-down.svg"},
    {u"arrow.up", u"outline-arrow-up.svg"},
    {u"arrow.up.right", u"outline-arrow-up-right.svg"},
    {u"arrow.uturn.backward", u"outline-arrow-back-up.svg"},
    {u"arrow.uturn.forward", u"outline-arrow-forward-up.svg"},
    {u"aspectratio", u"outline-aspect-ratio.svg"},
    {u"backward.fill", u"filled-player-track-prev.svg"},
    {u"bolt.fill", u"filled-bolt.svg"},
    {u"books.vertical", u"outline-books.svg"},
    {u"chart.bar.xaxis", u"outline-chart-bar.svg"},
    {u"checkmark", u"outline-check.svg"},
    {u"checkmark.circle.fill", u"filled-circle-check.svg"},
    {u"chevron.down", u"outline-chevron-down.svg"},
    {u"chevron.right", u"outline-chevron-right.svg"},
    {u"circlebadge", u"outline-point.svg"},
    {u"cpu", u"outline-cpu.svg"},
    {u"dial.low", u"outline-gauge.svg"},
    {u"dial.medium", u"filled-gauge.svg"},
    {u"dice.fill", u"filled-dice-5.svg"},
    {u"doc", u"outline-file.svg"},
    {u"doc.on.doc", u"outline-copy.svg"},
    {u"doc.questionmark", u"outline-file-unknown.svg"},
    {u"doc.text", u"outline-file-text.svg"},
    {u"exclamationmark.triangle.fill", u"filled-alert-triangle.svg"},
    {u"eye", u"outline-eye.svg"},
    {u"eye.fill", u"filled-eye.svg"},
    {u"eye.slash", u"outline-eye-off.svg"},
    {u"eye.slash.fill", u"outline-eye-off.svg"},
    {u"film", u"outline-movie.svg"},
    {u"film.fill", u"filled-movie.svg"},
    {u"flame.fill", u"filled-flame.svg"},
    {u"folder", u"outline-folder.svg"},
    {u"folder.badge.gearshape", u"outline-folder-cog.svg"},
    {u"folder.badge.person.crop", u"outline-folder-user.svg"},
    {u"folder.badge.plus", u"outline-folder-plus.svg"},
    {u"folder.fill", u"filled-folder.svg"},
    {u"gearshape", u"outline-settings.svg"},
    {u"gearshape.2", u"outline-settings-2.svg"},
    {u"hammer.fill", u"hammer-fill.svg"},
    {u"hand.raised", u"outline-hand-stop.svg"},
    {u"hand.raised.fill", u"outline-hand-stop.svg"},
    {u"heart.fill", u"filled-heart.svg"},
    {u"info.circle", u"outline-info-circle.svg"},
    {u"info.circle.fill", u"filled-info-circle.svg"},
    {u"key.fill", u"filled-key.svg"},
    {u"list.bullet.rectangle", u"outline-list-details.svg"},
    {u"magnifyingglass", u"outline-search.svg"},
    {u"mic.fill", u"filled-microphone.svg"},
    {u"paintpalette", u"outline-palette.svg"},
    {u"paintpalette.fill", u"filled-palette.svg"},
    {u"paperclip", u"outline-paperclip.svg"},
    {u"pause.fill", u"filled-player-pause.svg"},
    {u"pencil", u"outline-pencil.svg"},
    {u"person.2", u"outline-users.svg"},
    {u"person.badge.key", u"outline-user-key.svg"},
    {u"person.badge.key.fill", u"outline-user-key.svg"},
    {u"photo", u"outline-photo.svg"},
    {u"photo.badge.plus", u"outline-photo-plus.svg"},
    {u"photo.on.rectangle", u"outline-library-photo.svg"},
    {u"photo.on.rectangle.angled", u"outline-photo-square-rounded.svg"},
    {u"photo.stack", u"outline-library-photo.svg"},
    {u"photo.stack.fill", u"filled-library-photo.svg"},
    {u"pin", u"outline-pin.svg"},
    {u"pin.fill", u"filled-pin.svg"},
    {u"pin.slash", u"outline-pinned-off.svg"},
    {u"play.fill", u"filled-player-play.svg"},
    {u"plus", u"outline-plus.svg"},
    {u"plus.square.on.square", u"outline-copy-plus.svg"},
    {u"rectangle.and.hand.point.up.left.fill", u"outline-hand-click.svg"},
    {u"rectangle.compress.vertical", u"outline-fold.svg"},
    {u"rectangle.dashed", u"rectangle-dashed.svg"},
    {u"rectangle.split.2x1", u"outline-layout-columns.svg"},
    {u"shield.lefthalf.filled", u"outline-shield-half.svg"},
    {u"sidebar.leading", u"outline-layout-sidebar.svg"},
    {u"sidebar.left", u"outline-layout-sidebar.svg"},
    {u"sidebar.right", u"outline-layout-sidebar-right.svg"},
    {u"signature", u"outline-signature.svg"},
    {u"sparkles", u"outline-sparkles.svg"},
    {u"sparkles.rectangle.stack", u"outline-photo-spark.svg"},
    {u"speaker.fill", u"filled-volume-4.svg"},
    {u"speaker.wave.2", u"outline-volume.svg"},
    {u"speaker.wave.2.fill", u"speaker-wave-2-fill.svg"},
    {u"speaker.wave.3.fill", u"speaker-wave-3-fill.svg"},
    {u"square.and.arrow.down", u"outline-download.svg"},
    {u"square.and.arrow.up", u"outline-upload.svg"},
    {u"square.grid.2x2", u"outline-layout-grid.svg"},
    {u"square.resize", u"outline-resize.svg"},
    {u"stop.fill", u"filled-player-stop.svg"},
    {u"terminal", u"outline-terminal-2.svg"},
    {u"text.cursor", u"outline-cursor-text.svg"},
    {u"textformat.size", u"outline-text-size.svg"},
    {u"trash", u"outline-trash.svg"},
    {u"tray.and.arrow.up", u"outline-archive-restore.svg"},
    {u"video.fill", u"filled-video.svg"},
    {u"waveform", u"outline-waveform.svg"},
    {u"wrench.and.screwdriver", u"outline-tools.svg"},
    {u"wrench.and.screwdriver.fill", u"filled-tool.svg"},
    {u"xmark", u"outline-x.svg"},
    {u"xmark.circle.fill", u"filled-circle-x.svg"},
};

double strokeWidth(Weight weight)
{
    switch (weight) {
    case Weight::regular:
        return 1.75;
    case Weight::medium:
        return 2.0;
    case Weight::semibold:
        return 2.25;
    case Weight::bold:
        return 2.5;
    }
    return 2.0;
}

// Renderers by file and weight; the SVGs' line width is set per weight.
std::shared_ptr<QSvgRenderer> renderer(const QString &path, Weight weight)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    const QString key = path + QLatin1Char('|') + QString::number(int(weight));
    QMutexLocker lock(&mutex);
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    QFile file(path);
    std::shared_ptr<QSvgRenderer> r;
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray svg = file.readAll();
        svg.replace("stroke-width=\"2\"", QByteArray("stroke-width=\"") + QByteArray::number(strokeWidth(weight)) + '"');
        r = std::make_shared<QSvgRenderer>(svg);
        if (!r->isValid())
            r.reset();
    }
    cache.insert(key, r);
    return r;
}

// The icon's shape in opaque black, `pixels` square.
QImage mask(const QString &name, int pixels, Weight weight)
{
    const QString path = resourcePath(name);
    if (path.isEmpty() || pixels <= 0)
        return {};
    const auto r = renderer(path, weight);
    if (!r)
        return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    r->render(&p, QRectF(0, 0, pixels, pixels));
    return image;
}

} // namespace

QStringList names()
{
    QStringList list;
    for (const Entry &e : kTable)
        list.append(QString::fromUtf16(e.name));
    list.sort();
    return list;
}

bool contains(const QString &name)
{
    return !resourcePath(name).isEmpty();
}

QString resourcePath(const QString &name)
{
    for (const Entry &e : kTable)
        if (name == QStringView(e.name))
            return QStringLiteral(":/icons/symbols/") + QString::fromUtf16(e.file);
    return {};
}

QImage image(const QString &name, int pixels, const QBrush &brush, Weight weight)
{
    QImage shape = mask(name, pixels, weight);
    if (shape.isNull())
        return shape;
    QPainter p(&shape);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(shape.rect(), brush);
    return shape;
}

void paint(QPainter &painter, const QRectF &rect, const QString &name, const QBrush &brush, Weight weight)
{
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    const QRectF square(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    const QTransform device = painter.deviceTransform();
    const double scale = std::max(1.0, std::sqrt(std::abs(device.determinant())));
    const int pixels = int(std::ceil(side * scale));
    QImage shape = mask(name, pixels, weight);
    if (shape.isNull())
        return;
    {
        QPainter p(&shape);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.scale(pixels / side, pixels / side);
        p.translate(-square.topLeft());
        p.fillRect(square, brush);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(square, shape);
    painter.restore();
}

QIcon icon(const QString &name, const QColor &color, Weight weight)
{
    QIcon result;
    for (int side : {16, 24, 32, 48, 64}) {
        const QImage img = image(name, side, color, weight);
        if (!img.isNull())
            result.addPixmap(QPixmap::fromImage(img));
    }
    return result;
}

} // namespace Symbols
