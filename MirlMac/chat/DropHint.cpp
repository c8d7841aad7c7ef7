/*
 * Drives the drop hint through an armed flag and a deadline: hover shows it once and hides it on
 * movement, and only the pointer leaving arms it again.
 */
#include "DropHint.h"

void DropHint::hover(QPointF point, bool dragOver, qint64 nowMs)
{
    // Leaves the armed flag alone, so an unshown hint can still appear afterwards.
    if (dragOver) {
        hide();
        return;
    }
    if (m_armed) {
        show(point, nowMs);
        return;
    }
    if (!m_visible)
        return;
    const QPointF d = point - m_anchor;
    if (d.x() * d.x() + d.y() * d.y() > kMoveSquared)
        hide();
}

void DropHint::ended()
{
    hide();
    m_armed = true;
}

void DropHint::expire(qint64 nowMs)
{
    if (m_dismissAt && nowMs >= *m_dismissAt) {
        m_dismissAt.reset();
        m_visible = false;
    }
}

void DropHint::show(QPointF point, qint64 nowMs)
{
    m_anchor = point;
    m_armed = false;
    m_visible = true;
    m_dismissAt = nowMs + kShowMs;
}

void DropHint::hide()
{
    m_dismissAt.reset();
    m_visible = false;
}
