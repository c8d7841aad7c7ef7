/*
 * Paints one symbol in a fixed square. The colour function is called at every paint, so it must be
 * set and stay callable while the widget lives; a new symbol or colour only schedules a repaint.
 */
#include "SymbolGlyph.h"

#include "kit/ViewTheme.h"

#include <QPainter>

SymbolGlyph::SymbolGlyph(const QString &symbol, double side, std::function<QColor()> color, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_side(side)
    , m_color(std::move(color))
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ViewTheme::follow(this);
}

void SymbolGlyph::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolGlyph::setColor(std::function<QColor()> color)
{
    m_color = std::move(color);
    update();
}

QSize SymbolGlyph::sizeHint() const
{
    // Rounded up, so a side of 12.5 gives a widget 13 by 13.
    return QSize(qCeil(m_side), qCeil(m_side));
}

void SymbolGlyph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(p, QRectF(rect()), m_symbol, m_color(), Symbols::Weight::semibold);
}
