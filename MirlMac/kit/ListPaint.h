#pragma once
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "theme/Symbols.h"

class QPainter;

// What the list delegates of the window paint with, made cheap to call for
// every row of every frame: fonts and tinted symbols are made once and kept,
// and blocks of wrapped text are measured and drawn by one rule, so a row's
// height and its painting always agree.
namespace ListPaint {

// The interface font at `size` points and `weight` (Style::font), kept.
const QFont &font(double size, QFont::Weight weight = QFont::Normal);
// The installed monospaced face at the same size, kept.
const QFont &monoFont(double size, QFont::Weight weight = QFont::Normal);
// The symbol tinted `color`, centred in `rect`; the tinted picture is kept.
void icon(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color,
          Symbols::Weight weight = Symbols::Weight::regular);

// One line of plain text in `rect`, aligned and clipped as QPainter::drawText
// puts it, in the painter's pen; its shaping is kept per text and font.
void drawLine(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font,
              Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// `text` cut with an ellipsis to fit `width`, kept per text, font and width.
QString elided(const QString &text, const QFont &font, double width);
// QFontMetricsF::horizontalAdvance of `text` in `font`, kept per text and font.
double advance(const QString &text, const QFont &font);
// The shaped texts kept (by drawLine, elided and the blocks below) are
// dropped when the skin changes or too many pile up; a changed text, font
// or width is shaped anew.
void forgetShapedText();
qsizetype shapedTextCount();

// A block of plain text wrapped to `width` and cut after `maxLines` lines;
// when cut, the last line kept ends with an ellipsis (its own text only, cut
// to fit). Line breaks in the text are kept: LF, CR LF and a lone CR each
// start a new line.
double textHeight(const QString &text, const QFont &font, double width, int maxLines);
// The text each line of the block shows, top to bottom.
QStringList shownLines(const QString &text, const QFont &font, double width, int maxLines);
// Draws the block with its top-left corner at `at` in the painter's pen; returns its height.
double drawText(QPainter &painter, const QString &text, const QFont &font, double width, int maxLines, QPointF at);

} // namespace ListPaint
