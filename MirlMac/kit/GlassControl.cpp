/*
 * Pointer and press events change the control's state, the state picks a target wash, and a
 * MotionValue eases towards it. followState alone moves that target, so m_hovered or the down
 * state must have changed before it runs. Painting reads the eased value through stateWash, and a
 * subclass calls paintStateOverlays over its own layers to add the wash and report its outline to
 * the focus ring.
 */
#include "GlassControl.h"

#include "Reveal.h"
#include "StageBackdrop.h"
#include "theme/Style.h"
#include "FocusRing.h"
#include "ViewTheme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QVariantAnimation>
#include <QPainter>
#include <cmath>

GlassControl::GlassControl(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    m_wash = new MotionValue(this, Style::Duration::hover, Style::easeOut());
    // Both signals come after the down state has changed, so stateTarget already reads the new
    // one.
    connect(this, &QAbstractButton::pressed, this, &GlassControl::followState);
    connect(this, &QAbstractButton::released, this, &GlassControl::followState);
}

namespace {
// The wash a control's state asks for.
double stateTarget(const GlassControl &control)
{
    return control.isDown()        ? Style::ControlState::pressedWash
           : control.isHovered() ? Style::ControlState::hoverWash
                                 : 0.0;
}
} // namespace

void GlassControl::followState()
{
    const double wash = stateTarget(*this);
    // The duration depends on where the wash stands before the target moves: rising while down
    // takes the press time, leaving a full pressed wash the release time. A press let go before
    // the wash got that far fades with the hover time.
    const bool pressing = wash > m_wash->value() && isDown();
    const bool releasing = m_wash->value() >= Style::ControlState::pressedWash && !isDown();
    m_wash->animation()->setDuration(pressing ? Style::Duration::press
                                     : releasing ? Style::Duration::release
                                                 : Style::Duration::hover);
    m_wash->setTarget(wash);
}

double GlassControl::stateWash() const
{
    // A state set without a signal (setDown from code) shows at once.
    const double wanted = stateTarget(*this);
    return wanted == m_wash->target() ? m_wash->value() : wanted;
}

void GlassControl::setTint(std::optional<QColor> tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

FrostContext GlassControl::frostContext() const
{
    return StageBackdrop::of(this)->contextFor(this);
}

void GlassControl::paintStateOverlays(QPainter &painter, const QPainterPath &outline, const QPainterPath &ring) const
{
    const double wash = stateWash();
    if (wash > 0 && isEnabled()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(outline, QColor::fromRgbF(1, 1, 1, float(wash)));
        painter.restore();
    }
    // The window's focus ring goes round the shape just painted.
    FocusRing::noteOutline(this, ring.isEmpty() ? outline : ring);
}

bool GlassControl::event(QEvent *event)
{
    // The window is not shown yet, so isVisible() would still be false here.
    if (event->type() == QEvent::Polish && isVisibleTo(window()))
        prepareFirstPaint();
    return QAbstractButton::event(event);
}

void GlassControl::prepareSymbol(const QString &name, double side, Symbols::Weight weight) const
{
    // The pixels `Symbols::paint` draws the square at on this screen.
    Symbols::prepare(name, int(std::lround(side * devicePixelRatioF())), weight);
}

// Masking out the keypad modifier lets Enter on the numeric pad click too, while Shift+Return goes
// on to the base class.
void GlassControl::keyPressEvent(QKeyEvent *event)
{
    // Space is handled by the button itself (pressed on key down, clicked on
    // key up); Return and Enter click at once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) 
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (isEnabled())
            click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void GlassControl::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    followState();
    QAbstractButton::enterEvent(event);
}

void GlassControl::leaveEvent(QEvent *event)
{
    m_hovered = false;
    followState();
    QAbstractButton::leaveEvent(event);
}

void GlassControl::focusInEvent(QFocusEvent *event)
{
    // The outline is noted while painting, so a focus change asks for a repaint.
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
    // followState is not run here: once the hover is cleared, stateWash sees that the wanted wash
    // differs from the target and drops it without easing.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_hovered = false;
    QAbstractButton::changeEvent(event);
}
