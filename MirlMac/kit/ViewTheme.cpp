#include "ViewTheme.h"

#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "StageBackdrop.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPointer>
#include <QWidget>

namespace ViewTheme {

namespace {

// Keeps one connection from a widget to the backdrop of the window it is
// shown in, renewed when the widget is shown or moves to another parent.
class BackdropFollower : public QObject
{
public:
    explicit BackdropFollower(QWidget *widget)
        : QObject(widget)
        , m_widget(widget)
    {
        widget->installEventFilter(this);
        if (widget->isVisible())
            attach();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && (event->type() == QEvent::Show || (event->type() == QEvent::ParentChange && m_widget->isVisible())))
            attach();
        return QObject::eventFilter(watched, event);
    }

private:
    void attach()
    {
        StageBackdrop *backdrop = StageBackdrop::of(m_widget);
        if (backdrop == m_backdrop)
            return;
        QObject::disconnect(m_connection);
        m_backdrop = backdrop;
        m_connection = QObject::connect(backdrop, &StageBackdrop::changed, m_widget, qOverload<>(&QWidget::update));
        m_widget->update();
    }

    QWidget *m_widget;
    QPointer<StageBackdrop> m_backdrop;
    QMetaObject::Connection m_connection;
};

} // namespace

void follow(QWidget *widget)
{
    QObject::connect(&SkinStore::shared(), &SkinStore::changed, widget, qOverload<>(&QWidget::update));
    QObject::connect(&StageTypographySettings::shared(), &StageTypographySettings::changed, widget, [widget] {
        widget->updateGeometry();
        widget->update();
    });
}

void followBackdrop(QWidget *widget)
{
    new BackdropFollower(widget);
}

QColor focusRingColor()
{
    return MirlTheme::faded(MirlTheme::accent(), Style::FocusRing::opacity);
}

QPainterPath focusRing(const QPainterPath &outline)
{
    // The band between the outline and a copy of it shrunk by the ring's
    // width. One control has the focus at a time and repaints with each
    // repaint of the window (a live resize step): its ring, cut out of the
    // outline with path clipping, is worked out once while the outline stands.
    thread_local QPainterPath lastOutline;
    thread_local QPainterPath ring;
    if (ring.isEmpty() || outline != lastOutline) {
        QPainterPathStroker stroker;
        stroker.setWidth(2 * Style::FocusRing::width);
        stroker.setJoinStyle(Qt::RoundJoin);
        ring = stroker.createStroke(outline).intersected(outline);
        lastOutline = outline;
    }
    return ring;
}

void paintFocusRing(QPainter &painter, const QPainterPath &outline)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(focusRing(outline), focusRingColor());
    painter.restore();
}

} // namespace ViewTheme
