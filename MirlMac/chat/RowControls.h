#pragma once
#include "theme/FrostedGlass.h"
#include "theme/GlassControl.h"
#include "theme/Symbols.h"

#include <QFont>
#include <QLabel>
#include <QStringList>
#include <functional>
#include <optional>

// Small building blocks shared by the transcript rows: an icon button with an
// optional rounded chip behind its symbol, a selectable plain-text label whose
// ink is read from the skin, a frosted capsule with a soft shadow, and the
// line clamp used by one-line crumbs and short detail lines.

using InkFn = std::function<QColor()>;

// A symbol centred in a square that takes clicks over its whole area. Its
// chip (a rounded rectangle with fill and hairline edge) is drawn inset by
// `chipInset` from the square, so a padded hit area can surround a smaller
// visible chip. Colours are asked for at every paint.
class RowButton : public GlassControl
{
    Q_OBJECT
public:
    RowButton(const QString &symbol, const QString &accessibleName, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // The accessible name and the tooltip together.
    void setLabel(const QString &label);
    void setSymbolSize(double points);
    void setWeight(Symbols::Weight weight);
    // The side of the square (the hit area), in points.
    void setSquare(double points);
    void setInk(InkFn ink);
    void setChip(InkFn fill, InkFn edge, double radius, double chipInset);
    // The ink drawn now.
    QColor currentInk() const;
    QPainterPath outline() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    double m_symbolSize = 12;
    double m_square = 32;
    Symbols::Weight m_weight = Symbols::Weight::regular;
    InkFn m_ink;
    InkFn m_chipFill;
    InkFn m_chipEdge;
    double m_chipRadius = 0;
    double m_chipInset = 0;
};

// Plain text the user can select and copy (never rich text: what the model or
// a file wrote shows exactly as typed). Its ink is asked for again whenever the
// skin changes or `refreshInk` is called.
class InkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit InkLabel(QWidget *parent = nullptr);
    void setInk(InkFn ink);
    void refreshInk();

private:
    InkFn m_ink;
};

// A frosted capsule with a soft shadow under it. The widget is larger than the
// capsule by `shadowMargin` on every side, so the shadow is not cut; children
// go inside `capsuleRect()`.
class FrostCapsule : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kShadowMargin = 14;
    static constexpr double kShadowOpacity = 0.22;
    static constexpr double kShadowRadius = 10;
    static constexpr double kShadowOffsetY = 4;
    static constexpr double kPaddingX = 10;
    static constexpr double kPaddingY = 6;

    explicit FrostCapsule(QWidget *parent = nullptr);
    QRectF capsuleRect() const;
    // The widget size for a capsule of `capsule` size.
    static QSize outerSize(QSizeF capsule);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// `text` broken into at most `maxLines` lines of `width` points in `font`;
// when it needs more, the last line kept ends in "…". One line uses `mode`
// (middle keeps both ends); line breaks in the text are kept.
QStringList clampLines(const QString &text, const QFont &font, double width, int maxLines,
                       Qt::TextElideMode mode = Qt::ElideRight);
