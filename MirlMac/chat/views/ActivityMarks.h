#pragma once
#include <QBasicTimer>
#include <QColor>
#include <QDateTime>
#include <QPainterPath>
#include <QWidget>
#include <array>
#include <optional>

class Clock;

// The four-point sparkle star of the activity marks: a tall, narrow star
// whose vertical points reach the half-side r of the rectangle and whose
// horizontal points reach 0.4 r, with a waist of 0.13 r.
namespace SparkleStar {
QPainterPath path(const QRectF &rect);
}

// A still cluster of five sparkle stars under a finished reply. Decorative:
// it takes no focus and no clicks.
class RestingActivityMark : public QWidget
{
    Q_OBJECT
public:
    struct Dot
    {
        double x, y, size, opacity; // in a 26-unit design square centred on the origin
    };
    static const std::array<Dot, 5> &dots();

    explicit RestingActivityMark(double size, QWidget *parent = nullptr);
    double markSize() const { return m_size; }
    QSize sizeHint() const override;

    // Paints the cluster into the square of `size` at `topLeft`.
    static void paint(QPainter &painter, QPointF topLeft, double size);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_size;
};

// An animated cluster of five sparkle stars shown while the agent works: the
// stars breathe (swell and shrink), wobble, spin about themselves and orbit
// together, each with a glowing dot. The picture is a pure function of the
// absolute time, so every mark on screen pulses in step; it is redrawn six
// times a second while shown, and held still when hidden or when the desktop
// asks for reduced motion. Decorative: no focus, no clicks.
class BreathingActivityMark : public QWidget
{
    Q_OBJECT
public:
    struct Particle
    {
        double x, y, size, farScale, nearScale, speed, phase, bob, selfSpin;
    };
    static const std::array<Particle, 5> &particles();

    // One star of one frame, in the mark's own coordinates.
    struct StarFrame
    {
        double k = 0;         // breath, 0 (far) … 1 (near)
        QPointF centre;
        double side = 0;      // of the star's square
        double angle = 0;     // own spin, radians
        double alpha = 0;     // opacity of the star's layer
        double fillOpacity = 0;
        double strokeOpacity = 0;
        double lineWidth = 0;
        double glowSide = 0;
        double glowAlpha = 0;
        double coreAlpha = 0;
    };
    // Particle `index` at `seconds` since 2001-01-01 00:00:00 UTC in a mark
    // `width` wide, at `density` (clamped to 0.2 … 1).
    static StarFrame starFrame(int index, double seconds, double width, double density);
    static double clampedDensity(double density);
    static double referenceSeconds(const QDateTime &time);

    // The redraw interval: six frames a second.
    static constexpr int kFrameIntervalMs = 1000 / 6;

    BreathingActivityMark(double size, double density = 1.0, std::optional<QColor> tint = std::nullopt,
                          QWidget *parent = nullptr);

    double markSize() const { return m_size; }
    double density() const { return m_density; }
    std::optional<QColor> tint() const { return m_tint; }
    void setTint(std::optional<QColor> tint);
    // The time source (tests step it by hand); the wall clock by default.
    void setClock(const Clock *clock);
    // Whether the periodic redraw runs.
    bool isAnimating() const { return m_timer.isActive(); }
    QSize sizeHint() const override;

    // Paints one frame into the square of `size` at `topLeft`.
    static void paint(QPainter &painter, QPointF topLeft, double size, double seconds, double density,
                      std::optional<QColor> tint);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTimer();

    double m_size;
    double m_density;
    std::optional<QColor> m_tint;
    const Clock *m_clock;
    QBasicTimer m_timer;
};
