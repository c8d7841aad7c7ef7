/*
 * Draws the text and icons of list rows straight through a QPainter, without a widget per row.
 * Measuring and drawing share one layout routine, so for the same text, font, width and line limit
 * textHeight returns the height that drawText fills. Fonts and tinted icons are built on first use
 * and kept in two process-wide tables; these take no lock, so calls belong on one thread.
 */
#include "ListPaint.h"

#include "theme/Style.h"
#include "theme/Typefaces.h"

#include <QFontDatabase>
#include <QHash>
#include <QPaintDevice>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace ListPaint {

namespace {

// Line breaks of the text become the layout's own line separators, so a
// multi-line result keeps its lines.
QString withLineSeparators(QString text)
{
    // The pair goes first: replaced singly, its two characters would give two separators and an
    // empty line between.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return text;
}

double layOut(QTextLayout &layout, double width, int maxLines)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (int i = 0; i < maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // At least 1, so a zero or negative width still yields lines.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

quint64 fontKey(double size, QFont::Weight weight, bool mono)
{
    // The size in hundredths sits above bit 16, the weight above bit 0, the fixed-pitch flag in
    // bit 0. Size 13 at weight 400 gives 1300 * 65536 + 800 = 85197600, its fixed-pitch twin
    // 85197601.
    return (quint64(std::lround(size * 100)) << 16) | (quint64(weight) << 1) | (mono ? 1 : 0);
}

// Kept for the life of the process (never destroyed after the application object).
QHash<quint64, QFont> &fonts()
{
    static auto *cache = new QHash<quint64, QFont>();
    return *cache;
}

QHash<QString, QImage> &icons()
{
    static auto *cache = new QHash<QString, QImage>();
    return *cache;
}

} // namespace

// The reference points into the table, and a later insertion may move its entries: copy the font
// to keep it across another lookup.
const QFont &font(double size, QFont::Weight weight)
{
    const quint64 key = fontKey(size, weight, false);
    auto it = fonts().find(key);
    if (it == fonts().end())
        it = fonts().insert(key, Style::font(size, weight));
    return *it;
}

const QFont &monoFont(double size, QFont::Weight weight)
{
    const quint64 key = fontKey(size, weight, true);
    auto it = fonts().find(key);
    if (it == fonts().end()) {
        QFont f = Typefaces::fixedFont();
        // Only the size is taken from the interface font, so both faces match at the same nominal
        // size.
        f.setPointSizeF(Style::font(size, weight).pointSizeF());
        f.setWeight(weight);
        it = fonts().insert(key, f);
    }
    return *it;
}

void icon(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color, Symbols::Weight weight)
{
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rendered in device pixels: a side of 16 at ratio 2 asks for a 32 pixel image.
    const int pixels = std::max(1, int(std::lround(side * ratio)));
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(pixels).arg(int(weight)).arg(color.rgba(), 0, 16);
    auto it = icons().find(key);
    if (it == icons().end()) {
        QImage tinted = Symbols::image(name, pixels, color, weight);
        tinted.setDevicePixelRatio(ratio);
        it = icons().insert(key, tinted);
    }
    // A null image is cached too, so a name that gave none is not rendered again.
    if (it->isNull())
        return;
    // On whole device pixels, so the icon stays as crisp as it was drawn.
    const QPointF corner = rect.center() - QPointF(side / 2, side / 2);
    const QTransform device = painter.deviceTransform();
    QPointF at = corner;
    // With at most a translation, the corner is rounded in device space and mapped back: 4.4 moved
    // by 10.3 lands on 14.7, rounds to 15 and returns as 4.7. Under a scale or rotation it stays
    // unrounded.
    if (device.type() <= QTransform::TxTranslate) {
        const QPointF mapped = device.map(corner);
        at = device.inverted().map(QPointF(std::round(mapped.x()), std::round(mapped.y())));
    }
    painter.drawImage(at, *it);
}

double textHeight(const QString &text, const QFont &font, double width, int maxLines)
{
    QTextLayout layout(withLineSeparators(text), font);
    return layOut(layout, width, maxLines);
}

double drawText(QPainter &painter, const QString &raw, const QFont &font, double width, int maxLines, QPointF at)
{
    // The layout's offsets count in this converted text, which is shorter than the raw one
    // wherever a two-character break became one.
    const QString text = withLineSeparators(raw);
    QTextLayout layout(text, font);
    const double total = layOut(layout, width, maxLines);
    const int lines = layout.lineCount();
    if (lines == 0)
        return 0;
    const QTextLine last = layout.lineAt(lines - 1);
    // True when the line limit stopped the layout early: a last line starting at 40 with 35
    // characters ends at 75, short of a text of 120.
    const bool cut = last.textStart() + last.textLength() < text.size();
    painter.setFont(font);
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout.lineAt(i);
        if (cut && i == lines - 1) {
            // The rest of the text, flattened onto the last line and cut there.
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            const QString elided = QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            painter.drawText(QRectF(at.x(), at.y() + line.y(), width, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             elided);
        } else {
            // The line adds its own y to the origin; the elided branch above has to add it by
            // hand.
            line.draw(&painter, at);
        }
    }
    return total;
}

} // namespace ListPaint
