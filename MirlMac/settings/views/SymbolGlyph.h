#pragma once
#include <QColor>
#include <QWidget>
#include <functional>

#include "theme/Symbols.h"

// One symbol in a square, tinted by a colour read at paint time. Draws
// nothing else and takes no input.
class SymbolGlyph : public QWidget
{
    Q_OBJECT
public:
    SymbolGlyph(const QString &symbol, double side, std::function<QColor()> color, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    void setColor(std::function<QColor()> color);
    QColor color() const { return m_color(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    double m_side;
    std::function<QColor()> m_color;
};
