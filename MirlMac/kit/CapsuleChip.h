#pragma once
#include "GlassControl.h"

#include <QString>

// A capsule chip: an optional symbol, a one-line title and an optional badge
// on a frosted capsule with a thin border in the chip's ink. Hover and press
// lighten it; a checked (active) chip takes the accent. Emits `clicked()` like
// any button; the title is also its accessible name unless one is set.
class CapsuleChip : public GlassControl
{
    Q_OBJECT
public:
    // `small`: the dense chips of the composer dock (10 pt title);
    // `regular`: status chips and calls to action (12 pt title).
    enum class Size { small, regular };

    explicit CapsuleChip(const QString &title, const QString &symbol = {}, QWidget *parent = nullptr);

    QString title() const { return text(); }
    void setTitle(const QString &title);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // A short count or word at the trailing end; empty shows none.
    QString badge() const { return m_badge; }
    void setBadge(const QString &badge);
    Size chipSize() const { return m_size; }
    void setChipSize(Size size);

    // The ink drawn now: the accent while checked, else the tint, else the
    // skin's secondary text colour, each made to read on the capsule as it
    // is painted over what lies behind it.
    QColor ink() const;
    QPainterPath outline() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Metrics;
    Metrics metrics() const;
    void changed();

    QString m_symbol;
    QString m_badge;
    Size m_size = Size::regular;
};
