/*
 * Button behaviour shared by glass controls: the event handlers track hover, click on Return or
 * Enter and schedule repaints. Painting the control itself is left to subclasses, which can call
 * paintStateOverlays for the wash and focus ring, and frostContext for the backdrop behind them.
 */
#include "GlassControl.h"

#include "StageBackdrop.h"
#include "Style.h"
#include "ViewTheme.h"

#include <QKeyEvent>
#include <QPainter>

GlassControl::GlassControl(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
}

void GlassControl::setTint(std::optional<QColor> tint)
{
    // Two empty tints compare equal, so clearing a tint that is not set costs no repaint.
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

FrostContext GlassControl::frostContext() const
{
    return StageBackdrop::of(this)->contextFor(this);
}

void GlassControl::paintStateOverlays(QPainter &painter, const QPainterPath &outline) const
{
    // Pressed wins over hovered, so the two washes never add up. A disabled control gets no wash,
    // but the focus test below is separate from that.
    const double wash = isDown() ? Style::ControlState::pressedWash : m_hovered ? Style::ControlState::hoverWash : 0.0;
    if (wash > 0 && isEnabled()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(outline, QColor::fromRgbF(1, 1, 1, float(wash)));
        painter.restore();
    }
    if (hasFocus())
        ViewTheme::paintFocusRing(painter, outline);
}

// The keypad modifier is masked out because the number pad's Enter carries it; with Shift or
// Control held, the key goes to the base class.
void GlassControl::keyPressEvent(QKeyEvent *event)
{
    // Space is handled by the button itself (pressed on key down, clicked on
    // key up); Return and Enter click at once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) 
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (isEnabled())
            click();
        // Accepted whether or not it clicked, so the key does not travel on to a parent widget.
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void GlassControl::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void GlassControl::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void GlassControl::focusInEvent(QFocusEvent *event)
{
    update();
    QAbstractButton::focusInEvent(event);
}

void GlassControl::focusOutEvent(QFocusEvent *event)
{
    update();
    QAbstractButton::focusOutEvent(event);
}

void GlassControl::changeEvent(QEvent *event)
{
    // Hover is forgotten on disabling, so a control enabled again shows no hover wash until the
    // pointer next enters it.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_hovered = false;
    QAbstractButton::changeEvent(event);
}
