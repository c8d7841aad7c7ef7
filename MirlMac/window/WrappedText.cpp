/*
 * Measures and draws wrapped text through one shared layout routine, so a row's measured height
 * fits what is drawn in it. Both entry points first normalise line breaks, then lay out at most
 * `maxLines` lines.
 */
#include "WrappedText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace WrappedText {

namespace {

// Line breaks of the text become the layout's own line separators, so a
// multi-line result keeps its lines.
QString withLineSeparators(QString text)
{
    // Must come first: otherwise the two characters would each become a separator and add a blank
    // line.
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
        // The text is used up before the limit.
        if (!line.isValid())
            break;
        // A zero or negative width still gets a usable line.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

} // namespace

double height(const QString &text, const QFont &font, double width, int maxLines)
{
    QTextLayout layout(withLineSeparators(text), font);
    return layOut(layout, width, maxLines);
}

double draw(QPainter &painter, const QString &raw, const QFont &font, double width, int maxLines, QPointF at)
{
    const QString text = withLineSeparators(raw);
    QTextLayout layout(text, font);
    const double total = layOut(layout, width, maxLines);
    const int lines = layout.lineCount();
    // Happens when `maxLines` is zero or less; there is no last line to look at.
    if (lines == 0)
        return 0;
    const QTextLine last = layout.lineAt(lines - 1);
    // Compares with the converted text, whose positions the layout uses. A last line starting at
    // 30 with length 12 ends at 42, so a text of 50 is cut.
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
            line.draw(&painter, at);
        }
    }
    return total;
}

} // namespace WrappedText
