#pragma once
#include "theme/BrandMarks.h"

#include <QWidget>

// A brand mark as a widget: the mark's square plus `shadowMargin()` on every
// side, so its soft shadow or glow shows, read aloud by its label.
class BrandMarkView : public QWidget
{
    Q_OBJECT
public:
    int shadowMargin() const;

protected:
    BrandMarkView(double size, const QString &accessibleName, QWidget *parent);
    void paintEvent(QPaintEvent *event) override;
    virtual void paintMark(QPainter &painter, QPointF topLeft) const = 0;

private:
    double m_size;
};

// The app icon, read aloud as "Pellumbra Mac".
class AppIconMarkView : public BrandMarkView
{
    Q_OBJECT
public:
    explicit AppIconMarkView(double size, bool rounded = true, QWidget *parent = nullptr);

protected:
    void paintMark(QPainter &painter, QPointF topLeft) const override { m_mark.paint(painter, topLeft); }

private:
    AppIconMark m_mark;
};

// The brand mark, read aloud as "Gavrelhammer".
class GavrelMarkView : public BrandMarkView
{
    Q_OBJECT
public:
    explicit GavrelMarkView(double size, GavrelMark::Style style = GavrelMark::Style::accent, QWidget *parent = nullptr);

protected:
    void paintMark(QPainter &painter, QPointF topLeft) const override { m_mark.paint(painter, topLeft); }

private:
    GavrelMark m_mark;
};
