#pragma once
#include "GlassControl.h"
#include "theme/Style.h"
#include "theme/Symbols.h"

// A button that shows one symbol centred in a square frame. At rest only the
// symbol shows (optionally on a frosted disc); hover and press lay a wash on
// the frame's circle, and a checked (active) button takes the accent. Its
// accessible name is given at construction, since it has no visible title.
class IconButton : public GlassControl
{
    Q_OBJECT
public:
    IconButton(const QString &symbol, const QString &accessibleName, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // The symbol's square, in points (default 16).
    double symbolSize() const { return m_symbolSize; }
    void setSymbolSize(double size);
    // The side of the square frame, in points (default 26).
    double frameSize() const { return m_frameSize; }
    void setFrameSize(double size);
    Symbols::Weight weight() const { return m_weight; }
    void setWeight(Symbols::Weight weight);
    // Whether a frosted disc lies behind the symbol at rest.
    bool isFrosted() const { return m_frosted; }
    void setFrosted(bool frosted);
    // A disc of this diameter behind the symbol, in a faint wash of the ink
    // (0 for none): a small cross on it reads as a close button at any size.
    double discDiameter() const { return m_discDiameter; }
    void setDiscDiameter(double diameter);

    // The ink drawn now: the accent while checked, else the tint, else the
    // skin's text colour while hovered and its secondary text colour at rest.
    QColor ink() const;
    // The frame's circle, centred in the widget.
    QPainterPath outline() const;
    // Where the symbol is drawn, in widget coordinates.
    QRectF symbolRect() const;

    QSize sizeHint() const override;

protected:
    void prepareFirstPaint() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void changed();

    QString m_symbol;
    double m_symbolSize = Style::IconSize::small;
    double m_frameSize = Style::ControlSize::trayButton;
    Symbols::Weight m_weight = Symbols::Weight::regular;
    bool m_frosted = false;
    double m_discDiameter = 0;
};
