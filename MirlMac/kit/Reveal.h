#pragma once
#include <QEasingCurve>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>

class QGraphicsOpacityEffect;
class QVariantAnimation;
class QWidget;

// Shows and hides one widget with a short fade and slide: a value animation
// of the widget's presence, 0 (gone) to 1 (in place), that sets the widget's
// opacity and moves it by a fraction of `slide` away from its rest position.
// Showing makes the widget visible at once and animates it in; hiding
// animates it out and then hides it. The change is instant under reduced
// motion (followed live: turning it on finishes a running transition), when
// the widget's parent is not on screen, and when the widget is hidden from
// outside mid-transition, so nothing animates unseen.
//
// The opacity is a graphics effect that lives only while a transition runs;
// at rest the widget paints straight to the window. A leaving widget takes no
// clicks: they reach what lies under it.
class Reveal : public QObject
{
    Q_OBJECT
public:
    struct Motion
    {
        int durationMs = 0;
        QEasingCurve curve;
        // Where the widget sits, relative to its rest position, when gone.
        QPoint slide;
        bool fade = true;
        // Whether the fading widget is laid from one picture of it, painted
        // at its first faded frame and kept until the transition ends (or the
        // widget is resized, or a new transition starts): each frame then
        // blends one picture instead of painting the widget and all its
        // children anew. What its children change during the transition
        // shows once it ends, so only for short transitions of widgets whose
        // content holds still meanwhile (a popover coming and going).
        bool keepPicture = false;
    };

    Reveal(QWidget *target, const Motion &motion);
    ~Reveal() override;

    // Animates towards shown or hidden; `animated` false jumps there.
    void setShown(bool shown, bool animated = true);
    bool isShown() const { return m_shown; }
    // The rest position (parent coordinates); by default the widget's own
    // position when a transition starts from rest, followed to wherever its
    // parent's layout places it while the transition runs.
    void setHome(std::function<QPoint()> home) { m_homeFn = std::move(home); }
    // Changes where the widget sits when gone (from the next frame on).
    void setSlide(const QPoint &slide) { m_motion.slide = slide; }
    // Places the widget at its rest position again (its parent moved it),
    // keeping the running transition's offset.
    void rehome();
    // The rest position of the transition under way (or the last one).
    QPoint home() const { return m_home; }

    // The presence, 0 to 1, and what it gives.
    double presence() const { return m_presence; }
    double opacity() const;
    QPoint offset() const;
    // A transition is under way (running or paused).
    bool isRunning() const;
    QVariantAnimation *animation() const { return m_animation; }
    const Motion &motion() const { return m_motion; }

Q_SIGNALS:
    // Each new presence (the widget has already been moved and faded).
    void presenceChanged(double presence);
    // A transition came to rest.
    void finished(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(double presence);
    void settle();
    void dropPicture();
    bool canAnimate() const;

    QPointer<QWidget> m_target;
    Motion m_motion;
    QVariantAnimation *m_animation = nullptr;
    QPointer<QGraphicsOpacityEffect> m_effect;
    std::function<QPoint()> m_homeFn;
    QPoint m_home;
    double m_presence = 1;
    bool m_shown = true;
    bool m_applying = false;
    // This object made the widget let clicks through while it leaves.
    bool m_madeInert = false;
};

// One number of a view that eases to each new target (a selection's fill,
// a hover wash): a value animation whose every step repaints `view`. The
// change is instant under reduced motion and while `view` is not on screen.
class MotionValue : public QObject
{
    Q_OBJECT
public:
    MotionValue(QWidget *view, int durationMs, const QEasingCurve &curve, double value = 0);

    double value() const { return m_value; }
    double target() const { return m_target; }
    void setTarget(double target);
    // Jumps to `value` at once (the start of a new change).
    void setValue(double value);
    QVariantAnimation *animation() const { return m_animation; }

private:
    QPointer<QWidget> m_view;
    QVariantAnimation *m_animation;
    double m_value;
    double m_target;
};
