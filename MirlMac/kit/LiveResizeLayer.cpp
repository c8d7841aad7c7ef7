#include "LiveResizeLayer.h"
#include "kit/StageBackdrop.h"

#include <QCoreApplication>
#include <QMoveEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

void LiveResizeLayer::keep(QWidget *widget)
{
    if (widget && !widget->graphicsEffect())
        widget->setGraphicsEffect(new LiveResizeLayer(widget));
}

void LiveResizeLayer::deliverPendingGeometry(QWidget *root)
{
    if (!root)
        return;
    // As the toolkit does before it renders: the move first, then the
    // resize, each marked delivered before the next widget is visited.
    if (root->testAttribute(Qt::WA_PendingMoveEvent)) {
        QMoveEvent move(root->pos(), root->pos());
        QCoreApplication::sendEvent(root, &move);
        root->setAttribute(Qt::WA_PendingMoveEvent, false);
    }
    if (root->testAttribute(Qt::WA_PendingResizeEvent)) {
        QResizeEvent resize(root->size(), QSize());
        QCoreApplication::sendEvent(root, &resize);
        root->setAttribute(Qt::WA_PendingResizeEvent, false);
    }
    // A resize handler may add or remove children: walk a guarded copy.
    const QObjectList children = root->children();
    QList<QPointer<QWidget>> widgets;
    for (QObject *child : children)
        if (auto *widget = qobject_cast<QWidget *>(child))
            widgets.append(widget);
    for (const QPointer<QWidget> &widget : widgets)
        if (widget)
            deliverPendingGeometry(widget);
}

LiveResizeLayer::LiveResizeLayer(QWidget *widget)
    : QGraphicsEffect(widget)
{
    static int made = 0;
    m_turn = made++ % kTurns;
}

void LiveResizeLayer::dropPicture()
{
    // The settle repaints the widget at full quality: the toolkit's copy of
    // the picture goes with this update.
    if (!m_kept.isNull()) {
        m_kept = QPixmap();
        update();
    }
}

void LiveResizeLayer::draw(QPainter *painter)
{
    const auto *widget = qobject_cast<const QWidget *>(parent());
    StageBackdrop *backdrop = widget ? StageBackdrop::of(widget) : nullptr;
    if (!backdrop || !backdrop->isLiveResizing()) {
        m_kept = QPixmap();
        m_paintedLive = false;
        drawSource(painter);
        return;
    }
    if (!m_kept.isNull() && !m_kept.isDetached()) {
        painter->drawPixmap(m_offset, m_kept);
        return;
    }
    m_kept = QPixmap();
    // The drag's first step paints the widget as usual: the picture is made
    // by a step that finds it at the size the steps before painted it at, so
    // a widget whose size each step changes never pays for one. The widgets
    // take turns, half of them a step, so that no one step makes them
    // all (each picture also costs the toolkit a walk over the window).
    m_steadyPaints = m_paintedLive && m_paintedSize == widget->size() ? m_steadyPaints + 1 : 0;
    m_paintedLive = true;
    m_paintedSize = widget->size();
    if (m_steadyPaints <= m_turn || qint64(widget->width()) * widget->height() > kMaxPixels) {
        drawSource(painter);
        return;
    }
    connect(backdrop, &StageBackdrop::resizeSettled, this, &LiveResizeLayer::dropPicture, Qt::UniqueConnection);
    m_kept = sourcePixmap(Qt::LogicalCoordinates, &m_offset, QGraphicsEffect::NoPad);
    painter->drawPixmap(m_offset, m_kept);
}
