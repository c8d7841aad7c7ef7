#pragma once
#include <QFont>
#include <QPointF>
#include <QString>

class QPainter;

// A block of plain text wrapped to a width and cut after `maxLines` lines,
// the last line kept then ends with an ellipsis. The list delegates measure
// rows with `height` and draw them with `draw`, so both always agree.
namespace WrappedText {

double height(const QString &text, const QFont &font, double width, int maxLines);
// Draws the block with its top-left corner at `at` in the painter's pen; returns its height.
double draw(QPainter &painter, const QString &text, const QFont &font, double width, int maxLines, QPointF at);

} // namespace WrappedText
