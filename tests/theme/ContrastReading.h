#pragma once
// Reading text contrast back from painted pixels, and the skins and stages
// the contrast tests run under.
#include "kit/FocusRing.h"
#include "stage/BackgroundSettings.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/TextContrast.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTest>
#include <QWidget>

namespace ContrastReading {

// Glyph edges are antialiased: a thin stem may stop a little short of the
// ink's full colour, so the reading is allowed this much under the minimum.
inline constexpr double kAntialiasSlack = 0.2;

struct Reading
{
    double ratio = 0;
    QColor ink;
    QColor ground;
};

// The most common colour of `area` (colours within a small step counted
// together) is the ground; the pixel that stands out most from it is the ink.
// With the colour the text is painted in known (`expected`), only pixels on
// its side of the ground count (lighter or darker), so a light text is not
// read from a dark speck or edge beside it.
inline Reading read(const QImage &image, const QRect &area, const QColor &expected = QColor())
{
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const QRect r = area.intersected(img.rect());
    Reading out;
    if (r.isEmpty())
        return out;
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[img.pixel(x, y) & 0xF8F8F8];
    const QRgb mode = TextContrast::commonest(counts);
    double red = 0, green = 0, blue = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((img.pixel(x, y) & 0xF8F8F8) == mode) {
                const QRgb p = img.pixel(x, y);
                red += qRed(p), green += qGreen(p), blue += qBlue(p);
                ++n;
            }
    out.ground = QColor(int(red / n), int(green / n), int(blue / n));
    const double groundLuminance = TextContrast::luminance(out.ground);
    const int inkSide = !expected.isValid() ? 0
        : TextContrast::luminance(TextContrast::over(out.ground, expected)) >= groundLuminance ? 1 : -1;
    QHash<QRgb, bool> seen; // each colour is weighed once
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (seen.contains(p))
                continue;
            seen.insert(p, true);
            const QColor c = QColor::fromRgb(p);
            if (inkSide != 0 && (TextContrast::luminance(c) - groundLuminance) * inkSide < 0)
                continue;
            const double ratio = TextContrast::contrast(c, out.ground);
            if (ratio > out.ratio) {
                out.ratio = ratio;
                out.ink = c;
            }
        }
    return out;
}

// The focus ring `window` shows round `stop`, read from its paint: the pixels
// in the ring's colour that are not there once the stop lets the keys go, and
// against them the most common colour under them without the ring. Gives the
// stop the keys back. `pixels` is 0 when no ring shows round `stop`.
// `worst`: the ring against the ground it reads worst on, of those a tenth of
// it or more lies on. `touching`: ring pixels with ink (a glyph, a fill edge)
// right beside them, where the ring should keep its gap.
struct RingReading
{
    int pixels = 0;
    Reading reading;
    Reading worst;
    int touching = 0;
};

// With `outside`, only pixels in the ring's own band count: from its gap to
// its outer edge outside the stop's outline (a point either side for the soft
// edges). A ring drawn anywhere else (on the control's fill, inside its
// edge) is then no ring, nor is the control's own accent paint when it has
// the keys (a field's edge, a selection).
inline RingReading readRing(QWidget *window, QWidget *stop, bool outside = false)
{
    RingReading out;
    FocusRing::Shown ring;
    if (!QTest::qWaitFor([&] {
            ring = FocusRing::shownIn(window);
            return ring.around == stop && !ring.area.isEmpty();
        }, mirl::test::patient(1000)))
        return out;
    const QImage with = window->grab(ring.area).toImage().convertToFormat(QImage::Format_RGB32);
    stop->clearFocus();
    (void)QTest::qWaitFor([&] { return FocusRing::shownIn(window).area.isEmpty(); }, mirl::test::patient(1000));
    const QImage without = window->grab(ring.area).toImage().convertToFormat(QImage::Format_RGB32);
    stop->setFocus(Qt::TabFocusReason);
    const QPainterPath own =
        FocusRing::outlineOf(stop).translated(QPointF(stop->mapTo(window, QPoint()) - ring.area.topLeft()));
    const double scale = with.width() / std::max(1.0, double(ring.area.width()));
    QImage band(with.size(), QImage::Format_ARGB32_Premultiplied);
    band.fill(outside ? Qt::transparent : Qt::black);
    if (outside) {
        QPainter painter(&band);
        painter.scale(scale, scale);
        QPainterPathStroker outer;
        outer.setWidth(2 * (Style::FocusRing::gap + Style::FocusRing::width + 1));
        QPainterPathStroker inner;
        inner.setWidth(2 * (Style::FocusRing::gap - 1));
        painter.fillPath(outer.createStroke(own).united(own), Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(inner.createStroke(own).united(own), Qt::transparent);
    }
    const auto inBand = [&](int x, int y) { return qAlpha(band.pixel(x, y)) >= 128; };
    QHash<QRgb, int> grounds;
    for (int y = 0; y < with.height() && y < without.height(); ++y)
        for (int x = 0; x < with.width() && x < without.width(); ++x) {
            const QColor c = with.pixelColor(x, y);
            if (with.pixel(x, y) == without.pixel(x, y) || !inBand(x, y)
                || std::abs(c.red() - ring.color.red()) + std::abs(c.green() - ring.color.green())
                           + std::abs(c.blue() - ring.color.blue())
                       > 12)
                continue;
            ++out.pixels;
            ++grounds[without.pixel(x, y) & 0xF8F8F8];
        }
    const QRgb ground = TextContrast::commonest(grounds);
    out.reading = {TextContrast::contrast(ring.color, QColor::fromRgb(ground)), ring.color, QColor::fromRgb(ground)};

    // Every ground a tenth of the ring lies on, in coarse steps (the grain
    // of a blurred stage is one ground).
    QHash<QRgb, int> coarse;
    for (auto it = grounds.cbegin(); it != grounds.cend(); ++it)
        coarse[it.key() & 0xF0F0F0] += it.value();
    out.worst = out.reading;
    for (auto it = coarse.cbegin(); it != coarse.cend(); ++it)
        if (it.value() * 10 >= out.pixels) {
            QColor mean;
            long red = 0, green = 0, blue = 0, n = 0;
            for (auto g = grounds.cbegin(); g != grounds.cend(); ++g)
                if ((g.key() & 0xF0F0F0) == it.key()) {
                    red += long(qRed(g.key())) * g.value(), green += long(qGreen(g.key())) * g.value();
                    blue += long(qBlue(g.key())) * g.value(), n += g.value();
                }
            mean = QColor(int(red / n), int(green / n), int(blue / n));
            if (const double ratio = TextContrast::contrast(ring.color, mean); ratio < out.worst.ratio)
                out.worst = {ratio, ring.color, mean};
        }

    // The gap: beside a ring pixel (one pixel away) lies the ring's own soft
    // edge or the ground, never ink that stands out from the ground.
    const QColor under = QColor::fromRgb(ground);
    const auto isRing = [&](int x, int y) {
        const QColor c = with.pixelColor(x, y);
        return with.pixel(x, y) != without.pixel(x, y) && inBand(x, y)
               && std::abs(c.red() - ring.color.red()) + std::abs(c.green() - ring.color.green())
                          + std::abs(c.blue() - ring.color.blue())
                      <= 12;
    };
    // Only the stop's own ink counts, within the outline the ring goes round:
    // a neighbour's edge a few points off is not what the ring goes round.
    const auto isInk = [&](int x, int y) {
        if (!own.contains(QPointF((x + 0.5) / scale, (y + 0.5) / scale)))
            return false;
        if (with.pixel(x, y) != without.pixel(x, y))
            return false; // the ring's own edge
        const QColor c = without.pixelColor(x, y);
        return TextContrast::contrast(c, under) >= 1.5;
    };
    const int w = std::min(with.width(), without.width());
    const int h = std::min(with.height(), without.height());
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            if (!isRing(x, y))
                continue;
            bool inkBeside = false;
            for (int dy = -1; dy <= 1 && !inkBeside; ++dy)
                for (int dx = -1; dx <= 1 && !inkBeside; ++dx)
                    inkBeside = isInk(x + dx, y + dy);
            out.touching += inkBeside;
        }
    return out;
}

inline QString describe(const Reading &r, const QString &what)
{
    return QStringLiteral("%1: %2 on %3 reads %4:1").arg(what, r.ink.name(), r.ground.name()).arg(r.ratio, 0, 'f', 2);
}

enum class Stage { photo, white, black, hidden };

inline QString stageName(Stage s)
{
    switch (s) {
    case Stage::photo:
        return QStringLiteral("photo");
    case Stage::white:
        return QStringLiteral("white");
    case Stage::black:
        return QStringLiteral("black");
    case Stage::hidden:
        return QStringLiteral("hidden");
    }
    return {};
}

inline constexpr Stage kStages[] = {Stage::photo, Stage::white, Stage::black, Stage::hidden};

// A pack with every colour the same.
inline void writeFlatPack(const QString &folder, const QString &id, const QString &kind, const QString &hex)
{
    QStringList colours;
    for (const char *key : {"bg", "sidebar", "elevated", "elevated2", "border", "borderStrong", "text", "textSecondary",
                            "textTertiary", "accent", "accentSoft", "userBubble", "danger", "success",
                            "accentGradientStart", "accentGradientEnd"})
        colours << QStringLiteral("\"%1\": \"%2\"").arg(QLatin1String(key), hex);
    QFile file(folder + QLatin1Char('/') + id + QStringLiteral(".json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("{\"id\": \"%1\", \"name\": \"%1\", \"version\": 1, \"kind\": \"%2\", \"colors\": {%3}}")
                   .arg(id, kind, colours.join(QStringLiteral(", ")))
                   .toUtf8());
}

// The two extreme packs, white on white and black on black, among the user's.
inline void writeExtremePacks()
{
    writeFlatPack(SkinStore::userSkinsFolder(), QStringLiteral("white-on-white"), QStringLiteral("light"),
                  QStringLiteral("#FFFFFF"));
    writeFlatPack(SkinStore::userSkinsFolder(), QStringLiteral("black-on-black"), QStringLiteral("dark"),
                  QStringLiteral("#000000"));
}

inline QStringList skinIds()
{
    QStringList ids;
    for (const UISkin &skin : SkinStore::shared().skins())
        ids << skin.id;
    return ids;
}

// Stills of one colour and the shipped photograph, saved under `folder`.
struct Stills
{
    QString white;
    QString black;
    QString photo;

    void make(const QString &folder);
    QString of(Stage s) const { return s == Stage::photo ? photo : s == Stage::white ? white : black; }
};

inline void Stills::make(const QString &folder)
{
    for (const auto &[path, colour] : {std::pair{&white, Qt::white}, std::pair{&black, Qt::black}}) {
        QImage still(320, 200, QImage::Format_RGB32);
        still.fill(colour);
        *path = folder + (colour == Qt::white ? QStringLiteral("/white.png") : QStringLiteral("/black.png"));
        QVERIFY(still.save(*path));
    }
    photo = folder + QStringLiteral("/photo.png");
    QVERIFY(QImageReader(QStringLiteral(":/stage/default-stage.webp")).read().scaledToWidth(960).save(photo));
}

// Shows `stage` behind the window's surfaces.
inline void setStage(BackgroundSettings &bg, const Stills &stills, Stage stage)
{
    if (stage == Stage::hidden) {
        if (!bg.isEnabled())
            return;
        bg.setIsEnabled(false);
    } else {
        const QString path = stills.of(stage);
        const qint64 before = bg.loadedImage().cacheKey();
        if (bg.currentImagePath().value_or(QString()) != path || !bg.isEnabled()) {
            auto task = bg.applyImageData(path, QStringLiteral("test"));
            QVERIFY(QTest::qWaitFor([&] { return bg.loadedImage().cacheKey() != before && bg.isEnabled(); },
                                    mirl::test::patient(5000)));
        } else {
            return;
        }
    }
    QTest::qWait(30);
    QApplication::processEvents();
}

} // namespace ContrastReading
