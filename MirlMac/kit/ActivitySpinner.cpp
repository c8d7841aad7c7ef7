/*
 * Draws a partial arc over a faint ring and turns it with a looping animation owned by the widget.
 * Each animation step queues a repaint, and the paint handler reads the animation's current value
 * as the turn's phase. Show and hide events start and stop the animation.
 */
#include "ActivitySpinner.h"

#include "theme/MirlTheme.h"
#include "kit/ViewTheme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr double kSweepDegrees = 270;
constexpr double kLineFraction = 0.14; // of the side
} // namespace

ActivitySpinner::ActivitySpinner(double side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_turn(new QVariantAnimation(this))
{
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(kTurnMs);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("In progress"));
    ViewTheme::follow(this);
}

QSize ActivitySpinner::sizeHint() const
{
    return QSize(qCeil(m_side), qCeil(m_side));
}

bool ActivitySpinner::isTurning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void ActivitySpinner::paint(QPainter &painter, const QRectF &rect, double phase, const QColor &color)
{
    const double side = std::min(rect.width(), rect.height());
    const double line = std::max(1.5, side * kLineFraction);
    // The line is centred on the circle, so the square gives up half its width on each side; a
    // side of 16 gives a 2.24 line.
    QRectF square(0, 0, side - line, side - line);
    square.moveCenter(rect.center());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(MirlTheme::faded(color, 0.25), line));
    painter.drawEllipse(square);
    painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: phase 0 starts
    // at twelve, 0.25 gives 0, three o'clock.
    const int start = int(-phase * 360 * 16 + 90 * 16);
    painter.drawArc(square, start, int(-kSweepDegrees / 3 * 16));
    painter.restore();
}

void ActivitySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QRectF(rect()), m_turn->currentValue().toDouble(), palette().color(QPalette::WindowText));
}

void ActivitySpinner::showEvent(QShowEvent *event)
{
    m_turn->start();
    QWidget::showEvent(event);
}

void ActivitySpinner::hideEvent(QHideEvent *event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}
