#include "Style.h"

#include "Typefaces.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <numbers>

namespace Style {

namespace {

// The cubic Bézier timing curves of the desktop's standard animations.
QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

// Dots per inch that fonts are sized with: the screen's logical resolution.
double fontDpi()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchY();
    return 96;
}

} // namespace

QEasingCurve easeIn()
{
    return bezier(QPointF(0.42, 0), QPointF(1, 1));
}

QEasingCurve easeOut()
{
    return bezier(QPointF(0, 0), QPointF(0.58, 1));
}

QEasingCurve easeInOut()
{
    return bezier(QPointF(0.42, 0), QPointF(0.58, 1));
}

double Spring::value(double seconds) const
{
    if (seconds <= 0)
        return 0;
    const double w0 = 2 * std::numbers::pi / std::max(response, 0.001);
    const double zeta = std::max(dampingFraction, 0.0);
    if (zeta >= 1)
        return 1 - (1 + w0 * seconds) * std::exp(-w0 * seconds);
    const double wd = w0 * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * w0 * seconds);
    return 1 - decay * (std::cos(wd * seconds) + zeta * w0 / wd * std::sin(wd * seconds));
}

double Spring::settlingTime() const
{
    // Walk back from a long horizon to the last moment outside the band.
    constexpr double step = 0.001, horizon = 10;
    for (double t = horizon; t > 0; t -= step)
        if (std::abs(1 - value(t)) > 0.001)
            return std::min(t + step, horizon);
    return 0;
}

QFont font(double size, QFont::Weight weight)
{
    QFont f = Typefaces::withRole(QFontDatabase::systemFont(QFontDatabase::GeneralFont), Typefaces::Role::ui);
    f.setPointSizeF(size * 72.0 / fontDpi());
    f.setWeight(weight);
    return f;
}

QFont roundedFont(double size, QFont::Weight weight)
{
    return Typefaces::withRole(font(size, weight), Typefaces::Role::rounded);
}

} // namespace Style
