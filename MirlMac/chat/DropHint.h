#pragma once
#include <QPointF>
#include <optional>

// The short hint that files can be dropped on the pane. It shows once each
// time the pointer enters the pane, for at most five seconds, and goes as
// soon as the pointer moves more than six points from where it showed, a
// drag comes over the pane or the pointer leaves; it shows again only after
// the pointer has left and come back. Times are milliseconds of a clock the
// caller reads; the caller wakes `expire` at `dismissAt()`.
class DropHint
{
public:
    static constexpr qint64 kShowMs = 5000;
    static constexpr double kMoveSquared = 36; // six points

    bool isVisible() const { return m_visible; }
    bool isArmed() const { return m_armed; }
    QPointF anchor() const { return m_anchor; }
    // When the hint hides by itself; none while it is hidden.
    std::optional<qint64> dismissAt() const { return m_dismissAt; }

    // The pointer is at `point` inside the pane; `dragOver`: a drag of an
    // accepted kind is over the pane.
    void hover(QPointF point, bool dragOver, qint64 nowMs);
    // The pointer left the pane.
    void ended();
    // The time passed; hides the hint once its five seconds are over.
    void expire(qint64 nowMs);

    void show(QPointF point, qint64 nowMs);
    void hide();

private:
    bool m_visible = false;
    bool m_armed = true;
    QPointF m_anchor;
    std::optional<qint64> m_dismissAt;
};
