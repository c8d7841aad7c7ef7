#pragma once
#include "imagine/ImagineComposerRules.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class ImagineStore;

// The segmented capsule of actions for the item on the canvas: the text chip
// at the end of the canvas caption, or the compact icon chip of the composer
// card's tray. Each segment calls one store operation; a thin rule stands
// between neighbours. The chip is one accessible container, "Still actions";
// Left and Right move between segments, Space or Return presses one.
class ImagineStillActionChip : public QWidget
{
    Q_OBJECT
public:
    enum class Style { text, tray };
    // Hands a file to the desktop's file manager, selected.
    using Reveal = std::function<void(const QString &path)>;

    static constexpr double textFontSize = 12;
    static constexpr double textPaddingX = 12;
    static constexpr double textPaddingY = 8;
    static constexpr double trayIconSize = 11;
    static constexpr double traySegmentWidth = 28;
    static constexpr double traySegmentHeight = 24;
    static constexpr double textRuleHeight = 16;
    static constexpr double trayRuleHeight = 12;

    ImagineStillActionChip(Style style, ImagineStore &store, const ImagineResult &item, Reveal reveal = {},
                           QWidget *parent = nullptr);

    Style chipStyle() const { return m_style; }
    const ImagineResult &item() const { return m_item; }
    void setItem(const ImagineResult &item);
    const QList<ImagineComposer::ActionSegment> &segments() const { return m_segments; }
    // The segment's frame in the chip.
    QRectF segmentRect(int index) const;
    // Runs the segment's action.
    void trigger(int index);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void rebuild();
    int segmentAt(QPointF point) const;
    QMarginsF padding() const;
    double segmentWidth(const ImagineComposer::ActionSegment &segment) const;
    QFont titleFont() const;

    Style m_style;
    QPointer<ImagineStore> m_store;
    ImagineResult m_item;
    Reveal m_reveal;
    QList<ImagineComposer::ActionSegment> m_segments;
    int m_hovered = -1;
    int m_pressed = -1;
    int m_focused = 0;
};
