#pragma once
#include <QBrush>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

// The icons behind the symbol names the interface uses ("folder.fill",
// "arrow.up", …): one table from each name to an SVG shipped in the
// resources. Icons are drawn as a shape and tinted at paint time.
namespace Symbols {

// Heavier weights draw the icon's lines thicker.
enum class Weight { regular, medium, semibold, bold };

// Every symbol name with an icon, sorted.
QStringList names();
bool contains(const QString &name);
// The resource path of a name's SVG (":/icons/symbols/…"); empty when the name has none.
QString resourcePath(const QString &name);

// The symbol filled with `brush` in a square of `pixels` device pixels; the
// brush is in the square's own coordinates. A null image for an unknown name.
QImage image(const QString &name, int pixels, const QBrush &brush, Weight weight = Weight::regular);
// Paints the symbol into the square centred in `rect`, at the painter's
// device resolution; `brush` is in painter coordinates.
void paint(QPainter &painter, const QRectF &rect, const QString &name, const QBrush &brush,
           Weight weight = Weight::regular);
// Draws the symbol's shape for a square of `pixels` device pixels on the
// thread pool, so the paint that asks for it later finds it drawn: for the
// views the window's first frame shows, told while they are built.
void prepare(const QString &name, int pixels, Weight weight = Weight::regular);
// An icon for buttons and menus, tinted `color`.
QIcon icon(const QString &name, const QColor &color, Weight weight = Weight::regular);

} // namespace Symbols
