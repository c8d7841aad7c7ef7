#include "theme/BandedPaint.h"
#include "theme/FrostedGlass.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>

// A tall area painted in bands looks exactly as the same paint made in one
// call, and no band is taller than the engine paints on the calling thread.
class TestBandedPaint : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bandsPaintWhatOnePaintDoes_data();
    void bandsPaintWhatOnePaintDoes();
    void imageBandsPaintWhatOnePaintDoes_data();
    void imageBandsPaintWhatOnePaintDoes();
    void picturesThroughBandsLayWhatOnePaintDoes_data();
    void picturesThroughBandsLayWhatOnePaintDoes();
    void cardsInBandsPaintWhatOneShapeDoes_data();
    void cardsInBandsPaintWhatOneShapeDoes();
};

using Paint = std::function<void(QPainter &)>;
Q_DECLARE_METATYPE(Paint)

namespace {

QImage picture(QSize size)
{
    // A ground with structure, so that a blend shows any difference.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 3) % 256, (x + y) % 256));
    return image;
}

} // namespace

void TestBandedPaint::bandsPaintWhatOnePaintDoes_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRectF>("area");
    QTest::addColumn<Paint>("paint");

    const QRectF bubble(20.5, -40.3, 300.2, 700.4);
    const Paint glass = [bubble](QPainter &p) {
        QLinearGradient gradient(bubble.topLeft(), bubble.bottomRight());
        gradient.setColorAt(0, QColor(255, 255, 255, 40));
        gradient.setColorAt(1, QColor(200, 220, 255, 70));
        QPainterPath path;
        path.addRoundedRect(bubble, 18, 18);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, gradient);
        p.setPen(QPen(QColor(255, 255, 255, 90), 1));
        p.drawPath(path);
    };
    const Paint veil = [](QPainter &p) { p.fillRect(QRectF(0, 0, 400, 600), QColor(10, 10, 20, 90)); };
    const QImage still = picture(QSize(430, 650));
    const Paint stretched = [still](QPainter &p) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(-12.4, -20.7, 424.9, 641.3), still);
    };
    QTest::newRow("antialiased gradient path") << qreal(1) << QRectF(0, 0, 400, 600) << glass;
    QTest::newRow("translucent fill") << qreal(1) << QRectF(0, 0, 400, 600) << veil;
    QTest::newRow("smooth scaled picture") << qreal(1) << QRectF(0, 0, 400, 600) << stretched;
    QTest::newRow("part of the height, fractional") << qreal(1) << QRectF(10.3, 33.6, 350.2, 401.7) << glass;
    QTest::newRow("two device pixels a point") << qreal(2) << QRectF(0, 0, 400, 600) << glass;
}

void TestBandedPaint::bandsPaintWhatOnePaintDoes()
{
    QFETCH(qreal, ratio);
    QFETCH(QRectF, area);
    QFETCH(Paint, paint);

    QImage whole = picture(QSize(400, 600) * ratio);
    whole.setDevicePixelRatio(ratio);
    QImage banded = whole;
    {
        // The bands cover the area out to whole device pixels.
        const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect();
        QPainter p(&whole);
        p.setClipRect(QRectF(QPointF(pixels.topLeft()) / ratio, QSizeF(pixels.size()) / ratio));
        paint(p);
    }
    int bands = 0;
    QRectF covered;
    {
        QPainter p(&banded);
        BandedPaint::inBands(p, area, [&](const QRectF &band) {
            ++bands;
            QVERIFY(band.height() * ratio <= BandedPaint::kBandLines);
            covered = covered.united(band);
            paint(p);
        });
    }
    QVERIFY(bands > 1);
    QVERIFY(covered.contains(area));
    // The one paint may be split across Qt's paint threads, whose pieces
    // step a gradient from their own first line: a channel may round the
    // other way, never more.
    int most = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QRgb a = whole.pixel(x, y);
            const QRgb b = banded.pixel(x, y);
            most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    QVERIFY2(most <= 1, qPrintable(QStringLiteral("a channel differs by %1").arg(most)));
}

namespace {

// The largest difference of any channel between two pictures of one size.
int mostApart(const QImage &a, const QImage &b)
{
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return most;
}

} // namespace

void TestBandedPaint::imageBandsPaintWhatOnePaintDoes_data()
{
    bandsPaintWhatOnePaintDoes_data();
    // A frosted pane over a stage picture, as a sidebar paints it: a blur
    // laid through an image brush on the rim, the material's blur over all
    // of it, tints, washes and the edge, at whole and at half points.
    QImage stage(QSize(640, 480), QImage::Format_RGB32);
    for (int y = 0; y < stage.height(); ++y)
        for (int x = 0; x < stage.width(); ++x)
            stage.setPixel(x, y, qRgb((x * 5) % 256, (y * 2) % 256, ((x / 40 + y / 30) % 2) * 200));
    const FrostContext context{FrostBackdrop::fromPicture(stage, QSize(400, 600)).withVeil(QColor(10, 10, 20, 90)),
                               QPointF(30, 0)};
    for (const QRectF &rect : {QRectF(0, 0, 260, 600), QRectF(10.5, 20.5, 300, 555)}) {
        const Paint frost = [context, rect](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            FrostShapeBackground{MirlTheme::FrostRole::sidebar, FrostShape::roundedRect(16), true, false}.paint(
                p, rect, context);
        };
        QTest::addRow("frosted pane at %g, %g", rect.x(), rect.y()) << qreal(1) << QRectF() << frost;
    }
}

void TestBandedPaint::imageBandsPaintWhatOnePaintDoes()
{
    QFETCH(qreal, ratio);
    QFETCH(Paint, paint);

    QImage whole = picture(QSize(400, 600) * ratio);
    whole.setDevicePixelRatio(ratio);
    QImage banded = whole;
    {
        QPainter p(&whole);
        paint(p);
    }
    int bands = 0;
    BandedPaint::intoBands(banded, [&](QPainter &p) {
        ++bands;
        QVERIFY(p.device()->height() <= BandedPaint::kBandLines);
        paint(p);
    });
    QCOMPARE(bands, (whole.height() + BandedPaint::kBandLines - 1) / BandedPaint::kBandLines);
    // As above, a gradient stepped from another first line may round a channel the other way.
    const int most = mostApart(whole, banded);
    QVERIFY2(most <= 1, qPrintable(QStringLiteral("a channel differs by %1").arg(most)));
}

void TestBandedPaint::cardsInBandsPaintWhatOneShapeDoes_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRectF>("card");
    QTest::addColumn<QRectF>("exposed");
    QTest::addColumn<qreal>("header");

    const QRectF tall(16, 8, 360, 580);
    QTest::newRow("tall card") << qreal(1) << tall << QRectF(0, 0, 400, 600) << qreal(0);
    QTest::newRow("with a header") << qreal(1) << tall << QRectF(0, 0, 400, 600) << qreal(30);
    QTest::newRow("exposed in part") << qreal(1) << tall << QRectF(0, 100, 400, 473) << qreal(30);
    QTest::newRow("only its bottom end exposed") << qreal(1) << tall << QRectF(0, 580, 400, 20) << qreal(30);
    QTest::newRow("two device pixels a point") << qreal(2) << tall << QRectF(0, 0, 400, 600) << qreal(30);
    QTest::newRow("one and a half") << qreal(1.5) << QRectF(16, 8, 360, 580) << QRectF(0, 0, 400, 600) << qreal(30);
    QTest::newRow("shorter than its corners") << qreal(1) << QRectF(16, 8, 360, 20) << QRectF(0, 0, 400, 600)
                                              << qreal(0);
}

void TestBandedPaint::cardsInBandsPaintWhatOneShapeDoes()
{
    // A card drawn in bands (its middle as rectangles, its rounded ends as
    // shapes that stop where the middle starts) lays the pixels the card's
    // shapes drawn whole lay: no line blended twice or left out where the
    // parts meet, the same corners.
    QFETCH(qreal, ratio);
    QFETCH(QRectF, card);
    QFETCH(QRectF, exposed);
    QFETCH(qreal, header);
    const qreal radius = 12;
    const QColor fill(40, 44, 60, 200);
    const QColor headerFill(70, 74, 90, 150);
    const QColor edge(255, 255, 255, 26);

    QImage whole = picture(QSize(400, 600) * ratio);
    whole.setDevicePixelRatio(ratio);
    QImage banded = whole;
    {
        QPainter p(&whole);
        p.setClipRect(exposed);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(card, radius, radius);
        p.fillPath(shape, fill);
        if (header > 0) {
            QPainterPath band;
            band.addRect(QRectF(card.left(), card.top(), card.width(), header));
            p.fillPath(shape.intersected(band), headerFill);
        }
        QPainterPath outline;
        outline.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        p.strokePath(outline, QPen(edge, 1));
    }
    {
        QPainter p(&banded);
        p.setClipRect(exposed);
        BandedPaint::roundedCard(p, card, radius, exposed, fill, edge, 1, header, headerFill);
    }
    // Antialiased edges drawn as a stroke and as a ring round a level apart.
    // The fill and the straight edges lay what the whole shapes lay, to a
    // level a channel; antialiased curves drawn as a ring rather than a
    // stroke, and an edge narrower than a device pixel drawn whole, differ a
    // little more, never as much as a line blended twice.
    const QRectF corners = card.adjusted(radius, radius, -radius, -radius);
    const QRectF inside = card.adjusted(2, 2, -2, -2);
    int most = 0;
    int mostAtEdges = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QPointF at = QPointF(x + 0.5, y + 0.5) / ratio;
            const int apart = mostApart(whole.copy(x, y, 1, 1), banded.copy(x, y, 1, 1));
            const bool plain = (at.y() > corners.top() && at.y() < corners.bottom() && inside.contains(at))
                               || (at.x() > corners.left() && at.x() < corners.right() && inside.contains(at));
            (plain ? most : mostAtEdges) = std::max(plain ? most : mostAtEdges, apart);
        }
    QVERIFY2(most <= 1, qPrintable(QStringLiteral("a channel differs by %1").arg(most)));
    QVERIFY2(mostAtEdges <= 12, qPrintable(QStringLiteral("a channel at an edge differs by %1").arg(mostAtEdges)));
}

void TestBandedPaint::picturesThroughBandsLayWhatOnePaintDoes_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRectF>("area");
    QTest::addColumn<Paint>("paint");

    // Paints of one layer each: layers stacked on a transparent picture
    // before it is laid round apart from layers laid one by one.
    const QRectF rounded(20.5, -40.3, 300.2, 700.4);
    const Paint gradient = [rounded](QPainter &p) {
        QLinearGradient fill(rounded.topLeft(), rounded.bottomRight());
        fill.setColorAt(0, QColor(255, 255, 255, 40));
        fill.setColorAt(1, QColor(200, 220, 255, 70));
        QPainterPath path;
        path.addRoundedRect(rounded, 18, 18);
        p.fillPath(path, fill);
    };
    const QImage still = picture(QSize(430, 650));
    const Paint stretched = [still](QPainter &p) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(-12.4, -20.7, 424.9, 641.3), still);
    };
    QTest::newRow("antialiased gradient path") << qreal(1) << QRectF(0, 0, 400, 600) << gradient;
    QTest::newRow("gradient path, two pixels a point") << qreal(2) << QRectF(10.3, 33.6, 350.2, 401.7) << gradient;
    QTest::newRow("translucent fill") << qreal(1) << QRectF(0, 0, 400, 600)
                                      << Paint([](QPainter &p) { p.fillRect(QRectF(0, 0, 400, 600), QColor(10, 10, 20, 90)); });
    QTest::newRow("smooth scaled picture") << qreal(1) << QRectF(0, 0, 400, 600) << stretched;
    // A message bubble's blurred stage, laid at its material's opacity.
    QImage stage(QSize(640, 480), QImage::Format_RGB32);
    for (int y = 0; y < stage.height(); ++y)
        for (int x = 0; x < stage.width(); ++x)
            stage.setPixel(x, y, qRgb((x * 3) % 256, (y * 5) % 256, ((x / 30 + y / 20) % 2) * 220));
    const FrostBackdrop backdrop = FrostBackdrop::fromPicture(stage, QSize(400, 600));
    const QRectF bubble(40.3, 12.6, 310.5, 520.2);
    const Paint glass = [backdrop, bubble](QPainter &p) {
        backdrop.fill(p, FrostShape::roundedRect(18).path(bubble), QPointF(12, 30), 30, 0.7);
    };
    QTest::newRow("bubble's blurred stage") << qreal(1) << bubble << glass;
    QTest::newRow("bubble's blurred stage, part exposed") << qreal(1) << QRectF(40.3, 100.5, 310.5, 200) << glass;
    QTest::newRow("bubble's blurred stage, two pixels a point") << qreal(2) << bubble << glass;
}

void TestBandedPaint::picturesThroughBandsLayWhatOnePaintDoes()
{
    QFETCH(qreal, ratio);
    QFETCH(QRectF, area);
    QFETCH(Paint, paint);

    // A painter moved by whole points, as a widget's is within its window;
    // both paints are clipped to the area as the picture's paint is.
    const QPointF shift(7, -5);
    QImage whole = picture(QSize(400, 600) * ratio);
    whole.setDevicePixelRatio(ratio);
    QImage laid = whole;
    {
        QPainter p(&whole);
        p.translate(shift);
        const QRect pixels = p.deviceTransform().mapRect(area).toAlignedRect();
        p.setClipRect(p.deviceTransform().inverted().mapRect(QRectF(pixels)));
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
    }
    {
        QPainter p(&laid);
        p.translate(shift);
        BandedPaint::throughBands(p, area, [&](QPainter &band) {
            QVERIFY(band.device()->height() <= BandedPaint::kBandLines);
            paint(band);
        });
    }
    const int most = mostApart(whole, laid);
    QVERIFY2(most <= 1, qPrintable(QStringLiteral("a channel differs by %1").arg(most)));
}

QTEST_MAIN(TestBandedPaint)
#include "tst_banded_paint.moc"
