#include "Reveal.h"

#include "theme/BandedPaint.h"
#include "theme/MotionPreference.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>
#include <cmath>

namespace {

// The fade of a reveal that keeps its picture: the widget and its children
// are painted into a picture at the first faded frame, and every frame after
// lays that picture at the frame's opacity. Qt's own opacity effect paints
// the widget's whole tree into a fresh picture at every frame.
class KeptFadeEffect : public QGraphicsOpacityEffect
{
public:
    using QGraphicsOpacityEffect::QGraphicsOpacityEffect;

    // The next faded frame paints the widget anew.
    void drop() { m_picture = QPixmap(); }

protected:
    void draw(QPainter *painter) override
    {
        const qreal level = opacity();
        if (level <= 0)
            return;
        if (level >= 1) {
            drawSource(painter);
            return;
        }
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        if (m_picture.isNull() || m_picture.devicePixelRatio() != ratio)
            m_picture = sourcePixmap(Qt::LogicalCoordinates, &m_offset, QGraphicsEffect::NoPad);
        if (m_picture.isNull())
            return;
        painter->save();
        painter->setOpacity(level);
        // Laid band by band: a frame exposes the widget and the strips it
        // left, a clip of several rectangles, under which Qt would blend a
        // tall picture span by span on its thread pool.
        BandedPaint::throughBands(*painter, QRectF(m_offset, m_picture.deviceIndependentSize()),
                                  [&](QPainter &band) { band.drawPixmap(m_offset, m_picture); });
        painter->restore();
    }

private:
    QPixmap m_picture;
    QPoint m_offset;
};

} // namespace

Reveal::Reveal(QWidget *target, const Motion &motion)
    : QObject(target), m_target(target), m_motion(motion)
{
    m_shown = target->isVisibleTo(target->parentWidget() ? target->parentWidget() : target) && !target->isHidden();
    m_presence = m_shown ? 1 : 0;
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(motion.durationMs);
    m_animation->setEasingCurve(motion.curve);
    // Only a transition under way moves the widget: setting the values of
    // a stopped animation reports a value too.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (isRunning())
            apply(value.toDouble());
    });
    connect(m_animation, &QVariantAnimation::finished, this, &Reveal::settle);
    connect(&MotionPreference::shared(), &MotionPreference::changed, this, [this] {
        if (MotionPreference::shared().reduceMotion() && isRunning())
            setShown(m_shown, false);
    });
    target->installEventFilter(this);
}

Reveal::~Reveal()
{
    if (m_target && m_effect && m_target->graphicsEffect() == m_effect)
        m_target->setGraphicsEffect(nullptr);
}

bool Reveal::isRunning() const
{
    return m_animation->state() != QAbstractAnimation::Stopped;
}

double Reveal::opacity() const
{
    return m_motion.fade ? m_presence : 1.0;
}

QPoint Reveal::offset() const
{
    const double away = 1 - m_presence;
    return {int(std::lround(m_motion.slide.x() * away)), int(std::lround(m_motion.slide.y() * away))};
}

bool Reveal::canAnimate() const
{
    if (!m_target || MotionPreference::shared().reduceMotion() || m_motion.durationMs <= 0)
        return false;
    const QWidget *parent = m_target->parentWidget();
    return parent ? parent->isVisible() : false;
}

void Reveal::setShown(bool shown, bool animated)
{
    if (!m_target)
        return;
    const bool wasRunning = isRunning();
    if (shown == m_shown) {
        if (wasRunning && animated)
            return; // already on its way there
        if (!wasRunning) {
            m_target->setVisible(shown);
            return;
        }
    }
    m_shown = shown;
    m_animation->stop();
    // A widget on its way out lets clicks through; coming back, it takes them
    // again (unless it let them through of its own accord).
    if (!shown && !m_target->testAttribute(Qt::WA_TransparentForMouseEvents)) {
        m_target->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        m_madeInert = true;
    } else if (shown && m_madeInert) {
        m_target->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        m_madeInert = false;
    }
    const bool appearing = shown && m_target->isHidden();
    // Shown first, and the parent's layout asked to place it now, so the rest
    // position read below is the layout's and not where the widget last was.
    if (appearing) {
        m_target->show();
        if (!m_homeFn && m_target->parentWidget() && m_target->parentWidget()->layout())
            m_target->parentWidget()->layout()->activate();
    }
    if (!wasRunning)
        m_home = m_homeFn ? m_homeFn() : m_target->pos();
    // Put where the transition starts, before its first paint.
    if (appearing)
        apply(m_presence);
    if (!animated || !canAnimate()) {
        apply(shown ? 1 : 0);
        settle();
        return;
    }
    // A reversal mid-way takes only the time that is left to undo.
    const double target = shown ? 1 : 0;
    const double span = std::abs(target - m_presence);
    m_animation->setDuration(std::max(1, int(std::lround(m_motion.durationMs * span))));
    m_animation->setStartValue(m_presence);
    m_animation->setEndValue(target);
    dropPicture();
    m_animation->start();
}

void Reveal::rehome()
{
    if (!m_target)
        return;
    m_home = m_homeFn ? m_homeFn() : m_target->pos() - offset();
    apply(m_presence);
}

void Reveal::apply(double presence)
{
    if (!m_target)
        return;
    m_presence = std::clamp(presence, 0.0, 1.0);
    m_applying = true;
    if (m_motion.fade && m_presence < 1) {
        if (!m_effect) {
            if (!m_target->graphicsEffect()) {
                m_effect = m_motion.keepPicture ? new KeptFadeEffect(m_target) : new QGraphicsOpacityEffect(m_target);
                m_target->setGraphicsEffect(m_effect);
            }
        }
    }
    if (m_effect)
        m_effect->setOpacity(opacity());
    if (!m_motion.slide.isNull())
        m_target->move(m_home + offset());
    m_applying = false;
    Q_EMIT presenceChanged(m_presence);
}

void Reveal::settle()
{
    if (!m_target)
        return;
    m_animation->stop();
    m_presence = m_shown ? 1 : 0;
    m_applying = true;
    if (m_effect) {
        m_target->setGraphicsEffect(nullptr); // deletes the effect
        m_effect = nullptr;
    }
    if (!m_motion.slide.isNull())
        m_target->move(m_home);
    if (!m_shown)
        m_target->hide();
    m_applying = false;
    Q_EMIT presenceChanged(m_presence);
    Q_EMIT finished(m_shown);
}

void Reveal::dropPicture()
{
    if (auto *kept = dynamic_cast<KeptFadeEffect *>(m_effect.data()))
        kept->drop();
}

bool Reveal::eventFilter(QObject *watched, QEvent *event)
{
    // A kept picture of another size is no picture of the widget.
    if (watched == m_target && event->type() == QEvent::Resize)
        dropPicture();
    // A parent layout placing the widget mid-way does not cut the slide short.
    // Where the layout puts it is its rest position (unless the owner gave
    // one): a layout that grows around an appearing widget moves its home.
    if (watched == m_target && event->type() == QEvent::Move && !m_applying && isRunning()
        && !m_motion.slide.isNull() && m_target->pos() != m_home + offset()) {
        if (!m_homeFn)
            m_home = m_target->pos();
        m_applying = true;
        m_target->move(m_home + offset());
        m_applying = false;
    }
    // Hidden from outside (its parent or window went away): no animation
    // goes on unseen; the transition ends where it was heading.
    if (watched == m_target && event->type() == QEvent::Hide && !m_applying && isRunning()) {
        m_animation->stop();
        if (m_shown) {
            m_presence = 1;
            m_applying = true;
            if (m_effect) {
                m_target->setGraphicsEffect(nullptr);
                m_effect = nullptr;
            }
            if (!m_motion.slide.isNull())
                m_target->move(m_home);
            m_applying = false;
        } else {
            settle();
        }
    }
    return QObject::eventFilter(watched, event);
}

MotionValue::MotionValue(QWidget *view, int durationMs, const QEasingCurve &curve, double value)
    : QObject(view), m_view(view), m_animation(new QVariantAnimation(this)), m_value(value), m_target(value)
{
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_animation->state() == QAbstractAnimation::Stopped)
            return;
        m_value = v.toDouble();
        if (m_view)
            m_view->update();
    });
    connect(&MotionPreference::shared(), &MotionPreference::changed, this, [this] {
        if (MotionPreference::shared().reduceMotion())
            setTarget(m_target);
    });
}

void MotionValue::setTarget(double target)
{
    const bool still = !m_view || !m_view->isVisible() || MotionPreference::shared().reduceMotion();
    if (target == m_target && (m_animation->state() != QAbstractAnimation::Stopped) && !still)
        return;
    m_target = target;
    m_animation->stop();
    if (still || m_value == target) {
        m_value = target;
        if (m_view)
            m_view->update();
        return;
    }
    m_animation->setStartValue(m_value);
    m_animation->setEndValue(target);
    m_animation->start();
}

void MotionValue::setValue(double value)
{
    m_animation->stop();
    m_value = m_target = value;
    if (m_view)
        m_view->update();
}
