#pragma once
#include "KeptShape.h"
#include "theme/FrostedGlass.h"
#include "theme/Symbols.h"

#include <QAbstractButton>
#include <QColor>
#include <optional>

class MotionValue;

// The common ground of the small self-painting controls (chips, icon
// buttons): a button that follows the skin, the stage typography and the
// window's stage backdrop, takes the keyboard focus with Tab (not with a
// click), activates with Space, Return or Enter, and knows whether the pointer
// is over it. Checkable controls draw their checked state as "active".
class GlassControl : public QAbstractButton
{
    Q_OBJECT
public:
    bool isHovered() const { return m_hovered; }
    // The ink of symbol and title; absent means the control's own default.
    std::optional<QColor> tint() const { return m_tint; }
    void setTint(std::optional<QColor> tint);
    // The white wash of the hover and pressed states as it is drawn now: it
    // eases in and out (hover 0.12 s, press 0.1 s, release 0.18 s).
    double stateWash() const;

protected:
    explicit GlassControl(QWidget *parent);

    // What lies behind this control, for painting frosted fills.
    FrostContext frostContext() const;
    // The white wash of the hover and pressed states over `outline`; the
    // window's focus ring goes round `outline`, or round `ring` when given (a
    // title flush with the control's edge keeps its distance from the ring).
    // Call after painting the fill.
    void paintStateOverlays(QPainter &painter, const QPainterPath &outline, const QPainterPath &ring = {}) const;

    // Called when the control is polished while it is to show with its
    // window (the window is about to show): a control draws ahead here, on
    // the thread pool, what its first paint needs.
    virtual void prepareFirstPaint() {}
    // Draws the symbol's shape for a square of `side` points ahead (see
    // `Symbols::prepare`).
    void prepareSymbol(const QString &name, double side, Symbols::Weight weight) const;

    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void followState();

    bool m_hovered = false;
    MotionValue *m_wash = nullptr;
    std::optional<QColor> m_tint;
};
