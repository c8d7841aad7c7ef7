#include "ListPaint.h"

#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Typefaces.h"

#include <QFontDatabase>
#include <QHash>
#include <QPaintDevice>

#include <QFontMetricsF>
#include <QPainter>
#include <memory>
#include <QTextLayout>

namespace ListPaint {

namespace {

// Line breaks of the text become the layout's own line separators, so a
// multi-line result keeps its lines.
QString withLineSeparators(QString text)
{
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
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

quint64 fontKey(double size, QFont::Weight weight, bool mono)
{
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

// Shaped text, kept per text, font, width and line limit: a row painted
// again (a search keystroke, a scroll back, a resize that leaves it as wide)
// lays out nothing. Past this many the cache starts afresh.
constexpr qsizetype kShapedLimit = 2048;

struct ShapedKey
{
    QString text;
    QString font; // QFont::key(): face, size and weight
    int width = 0; // in 1/64 points
    int maxLines = 0; // 0: one line, not wrapped
    bool operator==(const ShapedKey &) const = default;
};

size_t qHash(const ShapedKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.width, key.maxLines);
}

struct Shaped
{
    QTextLayout layout;
    double height = 0; // or the advance of a line measured by `advance`
    QString cutText; // the cut last line of a block, with its ellipsis
    std::shared_ptr<Shaped> cutLine;
};

QHash<ShapedKey, std::shared_ptr<Shaped>> &shapedCache()
{
    static auto *cache = new QHash<ShapedKey, std::shared_ptr<Shaped>>();
    static const bool watching = [] {
        QObject::connect(&SkinStore::shared(), &SkinStore::changed, [] { cache->clear(); });
        return true;
    }();
    Q_UNUSED(watching);
    return *cache;
}

std::shared_ptr<Shaped> lookUp(const ShapedKey &key)
{
    auto &cache = shapedCache();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    if (cache.size() >= kShapedLimit)
        cache.clear();
    return nullptr;
}

ShapedKey keyFor(const QString &text, const QFont &font, double width, int maxLines)
{
    return {text, font.key(), int(std::lround(width * 64)), maxLines};
}

// The width QPainter::drawText gives a line it does not wrap.
constexpr double kUnwrapped = 0x01000000;

// One line laid out as QPainter::drawText lays out an unwrapped line.
std::shared_ptr<Shaped> line(const QString &text, const QFont &font)
{
    const ShapedKey key = keyFor(text, font, 0, 0);
    if (auto known = lookUp(key))
        return known;
    auto shaped = std::make_shared<Shaped>();
    QString laid = text;
    laid.replace(QLatin1Char('\r'), QLatin1Char(' '));
    laid.replace(QLatin1Char('\t'), QLatin1Char(' '));
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    shaped->layout.setText(laid);
    shaped->layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    shaped->layout.setTextOption(option);
    shaped->layout.setCacheEnabled(true);
    shaped->layout.beginLayout();
    // Each line on a whole pixel below the last one and its leading.
    const double leading = QFontMetricsF(font).leading();
    double y = -leading;
    for (QTextLine l = shaped->layout.createLine(); l.isValid(); l = shaped->layout.createLine()) {
        l.setLineWidth(kUnwrapped);
        y = std::ceil(y + leading);
        l.setPosition(QPointF(0, y));
        y += l.height();
    }
    shaped->height = y;
    shaped->layout.endLayout();
    shapedCache().insert(key, shaped);
    return shaped;
}

} // namespace

void drawLine(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, Qt::Alignment alignment)
{
    if (text.isEmpty())
        return;
    const std::shared_ptr<Shaped> shaped = line(text, font);
    // The painter stops at the first line that reaches the bottom of the
    // rectangle, and aligns the lines it took.
    int lines = 0;
    double height = 0;
    while (lines < shaped->layout.lineCount()) {
        const QTextLine l = shaped->layout.lineAt(lines++);
        height = l.y() + l.height();
        if (height >= rect.height())
            break;
    }
    double y = rect.top();
    if (alignment & Qt::AlignVCenter)
        y += (rect.height() - height) / 2;
    else if (alignment & Qt::AlignBottom)
        y += rect.height() - height;
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    for (int i = 0; i < lines; ++i) {
        const QTextLine l = shaped->layout.lineAt(i);
        double x = rect.left();
        if (alignment & Qt::AlignHCenter)
            x += (rect.width() - l.horizontalAdvance()) / 2;
        else if (alignment & Qt::AlignRight)
            x += rect.width() - l.horizontalAdvance();
        l.draw(&painter, QPointF(x, y));
    }
    painter.restore();
}

QString elided(const QString &text, const QFont &font, double width)
{
    const ShapedKey key = keyFor(text, font, width, -1);
    if (auto known = lookUp(key))
        return known->cutText;
    auto shaped = std::make_shared<Shaped>();
    shaped->cutText = QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
    shapedCache().insert(key, shaped);
    return shaped->cutText;
}

double advance(const QString &text, const QFont &font)
{
    const ShapedKey key = keyFor(text, font, 0, -2);
    if (auto known = lookUp(key))
        return known->height;
    auto shaped = std::make_shared<Shaped>();
    shaped->height = QFontMetricsF(font).horizontalAdvance(text);
    shapedCache().insert(key, shaped);
    return shaped->height;
}

void forgetShapedText()
{
    shapedCache().clear();
}

qsizetype shapedTextCount()
{
    return shapedCache().size();
}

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
    const int pixels = std::max(1, int(std::lround(side * ratio)));
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(pixels).arg(int(weight)).arg(color.rgba(), 0, 16);
    auto it = icons().find(key);
    if (it == icons().end()) {
        QImage tinted = Symbols::image(name, pixels, color, weight);
        tinted.setDevicePixelRatio(ratio);
        it = icons().insert(key, tinted);
    }
    if (it->isNull())
        return;
    // On whole device pixels, so the icon stays as crisp as it was drawn.
    const QPointF corner = rect.center() - QPointF(side / 2, side / 2);
    const QTransform device = painter.deviceTransform();
    QPointF at = corner;
    if (device.type() <= QTransform::TxTranslate) {
        const QPointF mapped = device.map(corner);
        at = device.inverted().map(QPointF(std::round(mapped.x()), std::round(mapped.y())));
    }
    painter.drawImage(at, *it);
}

namespace {

// The block wrapped to `width`, its height and its cut last line, kept.
std::shared_ptr<Shaped> block(const QString &raw, const QFont &font, double width, int maxLines)
{
    const ShapedKey key = keyFor(raw, font, width, std::max(1, maxLines));
    if (auto known = lookUp(key))
        return known;
    auto shaped = std::make_shared<Shaped>();
    const QString text = withLineSeparators(raw);
    shaped->layout.setText(text);
    shaped->layout.setFont(font);
    shaped->layout.setCacheEnabled(true);
    shaped->height = layOut(shaped->layout, width, maxLines);
    if (const int lines = shaped->layout.lineCount(); lines > 0) {
        const QTextLine last = shaped->layout.lineAt(lines - 1);
        if (last.textStart() + last.textLength() < text.size()) {
            // The last line shows the rest of its own line, cut to fit, and an
            // ellipsis for what follows: the lines after it are never pulled
            // up onto it, so output keeps its line structure to the cut.
            QString rest = text.mid(last.textStart());
            const qsizetype lineEnd = rest.indexOf(QChar::LineSeparator);
            if (lineEnd >= 0)
                rest.truncate(lineEnd);
            shaped->cutText = QFontMetricsF(font).elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
        }
    }
    shapedCache().insert(key, shaped);
    return shaped;
}

} // namespace

double textHeight(const QString &text, const QFont &font, double width, int maxLines)
{
    return block(text, font, width, maxLines)->height;
}

QStringList shownLines(const QString &text, const QFont &font, double width, int maxLines)
{
    const std::shared_ptr<Shaped> shaped = block(text, font, width, maxLines);
    const QTextLayout &layout = shaped->layout;
    const QString laid = layout.text();
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine l = layout.lineAt(i);
        if (!shaped->cutText.isNull() && i == layout.lineCount() - 1) {
            lines.append(shaped->cutText);
            break;
        }
        QString shown = laid.mid(l.textStart(), l.textLength());
        shown.remove(QChar::LineSeparator);
        lines.append(shown);
    }
    return lines;
}

double drawText(QPainter &painter, const QString &text, const QFont &font, double width, int maxLines, QPointF at)
{
    const std::shared_ptr<Shaped> shaped = block(text, font, width, maxLines);
    const QTextLayout &layout = shaped->layout;
    const int lines = layout.lineCount();
    if (lines == 0)
        return 0;
    const bool cut = !shaped->cutText.isNull();
    painter.setFont(font);
    for (int i = 0; i < lines; ++i) {
        const QTextLine l = layout.lineAt(i);
        if (cut && i == lines - 1)
            drawLine(painter, QRectF(at.x(), at.y() + l.y(), width, l.height()), shaped->cutText, font);
        else
            l.draw(&painter, at);
    }
    return shaped->height;
}

} // namespace ListPaint
