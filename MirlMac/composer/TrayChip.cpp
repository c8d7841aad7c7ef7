/*
 * Draws the small capsule chips of the composer's tray and the context chip, which shows a dial
 * beside a percentage. A paint goes from the capsule to the face and then to the state overlays;
 * the face is measured by faceSize, which also feeds sizeHint, so what is measured and what is
 * drawn have to stay in step. The setters return early when nothing changed, which matters because
 * new pressure values can come in quick succession. The context chip supplies its own face and
 * colours, and animates its dial from the ratio now shown to the newest one.
 */
#include "TrayChip.h"

#include "composer/ChipTray.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/Symbols.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

QColor white(double opacity)
{
    // The clamp keeps the opacity in the range Qt accepts for an alpha: 1.2 is drawn as 1.
    return QColor::fromRgbF(1, 1, 1, float(std::clamp(opacity, 0.0, 1.0)));
}

QColor fixed(const char *hex, double opacity)
{
    QColor color(QString::fromLatin1(hex));
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

} // namespace

// ---- TrayChip ---------------------------------------------------------------

TrayChip::TrayChip(const QString &title, const QString &symbol, QWidget *parent)
    : GlassControl(parent)
    , m_symbol(symbol)
{
    setText(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TrayChip::setTitle(const QString &title)
{
    if (title == text())
        return;
    setText(title);
    updateGeometry();
    update();
}

void TrayChip::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

void TrayChip::setIntroGlow(double glow)
{
    // NaN is not equal to itself, so a NaN glow passes this test and repaints; clampedGlow then
    // reads it as 0.
    if (glow == m_glow)
        return;
    m_glow = glow;
    update();
}

void TrayChip::setWarning(bool warning)
{
    if (warning == m_warning)
        return;
    m_warning = warning;
    update();
}

void TrayChip::keyPressEvent(QKeyEvent *event)
{
    // Set before the base class handles the key, so whatever that call triggers can already tell a
    // key from a click.
    m_byKey = true;
    GlassControl::keyPressEvent(event);
}

void TrayChip::mousePressEvent(QMouseEvent *event)
{
    m_byKey = false;
    GlassControl::mousePressEvent(event);
}

double TrayChip::clampedGlow() const
{
    // std::clamp hands a NaN straight back, since its comparisons are false, so NaN is caught
    // first.
    return std::isnan(m_glow) ? 0.0 : std::clamp(m_glow, 0.0, 1.0);
}

QColor TrayChip::edgeColor() const
{
    const double g = clampedGlow();
    if (m_warning)
        return fixed(ChipTray::kDangerHex, kWarningEdgeOpacity + kWarningEdgeGlow * g);
    // The glow runs the edge between a floor and its full strength: at 0 the opacity is
    // kEdgeOpacity * kEdgeGlowFloor, at 1 it is kEdgeOpacity.
    return white(kEdgeOpacity * (kEdgeGlowFloor + (1 - kEdgeGlowFloor) * g));
}

QColor TrayChip::inkColor() const
{
    if (m_warning)
        return fixed(ChipTray::kDangerHex, kWarningInkOpacity);
    return white(kInkOpacity * (kInkGlowFloor + (1 - kInkGlowFloor) * clampedGlow()));
}

QPainterPath TrayChip::outline() const
{
    return FrostShape::capsule().path(QRectF(rect()));
}

QSizeF TrayChip::faceSize() const
{
    // This has to be the font paintFace draws with, or the title is cut or sits off centre.
    const QFontMetricsF fm(Style::font(kFontSize, Style::Weight::semibold));
    double width = fm.horizontalAdvance(text());
    // The gap counts only between a symbol and a title, so a chip with a symbol alone is
    // kSymbolSize wide before padding.
    if (!m_symbol.isEmpty())
        width += kSymbolSize + (text().isEmpty() ? 0 : kSpacing);
    return {width, std::max(fm.height(), kSymbolSize)};
}

QSize TrayChip::sizeHint() const
{
    const QSizeF face = faceSize();
    // Rounded up, because a size cut down to whole pixels could clip the last letter.
    return {int(std::ceil(face.width() + 2 * kPaddingX)), int(std::ceil(face.height() + 2 * kPaddingY))};
}

void TrayChip::paintCapsule(QPainter &painter)
{
    const QRectF bounds(rect());
    const FrostShape shape = FrostShape::capsule();
    painter.fillPath(shape.path(bounds), MirlTheme::faded(MirlTheme::elevated(), kFillOpacity));
    painter.save();
    painter.setPen(QPen(edgeColor(), kBorderWidth));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path; moving the path in by half the border keeps the whole stroke
    // inside the widget.
    painter.drawPath(shape.inset(bounds, kBorderWidth / 2));
    painter.restore();
}

void TrayChip::paintFace(QPainter &painter, const QRectF &face, const QColor &ink)
{
    double x = face.left();
    if (!m_symbol.isEmpty()) {
        Symbols::paint(painter, QRectF(x, face.center().y() - kSymbolSize / 2, kSymbolSize, kSymbolSize), m_symbol, ink,
                       Symbols::Weight::semibold);
        x += kSymbolSize + kSpacing;
    }
    painter.setFont(Style::font(kFontSize, Style::Weight::semibold));
    painter.setPen(ink);
    painter.drawText(QRectF(x, face.top(), face.right() - x + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

void TrayChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintCapsule(painter);
    const QSizeF face = faceSize();
    // The left edge lands on a whole pixel: a face 40.4 wide in a chip of 61 starts at 10, not at
    // 10.3.
    const QRectF faceRect(std::round((width() - face.width()) / 2), (height() - face.height()) / 2, face.width(),
                          face.height());
    paintFace(painter, faceRect, inkColor());
    paintStateOverlays(painter, outline());
}

// ---- ContextChip ------------------------------------------------------------

ContextChip::ContextChip(QWidget *parent)
    : TrayChip(QString(), QString(), parent)
{
    m_dialAnimation.setDuration(kDialDuration);
    m_dialAnimation.setEasingCurve(Style::easeOut());
    connect(&m_dialAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_dialRatio = value.toDouble();
        update();
    });
    // The title is still empty here, so this call counts as the first one and sets the dial
    // without animating.
    setPressure(ContextPressure());
}

void ContextChip::setPressure(const ContextPressure &pressure)
{
    // Read before setTitle fills the text in; an empty title is the sign that no pressure was
    // shown yet.
    const bool first = text().isEmpty();
    m_pressure = pressure;
    setTitle(pressure.chipPercentLabel());
    // The same limit at which dialColor turns to the danger colour, so the edge, ink and dial
    // change together. Keep the two equal.
    setWarning(pressure.ratio >= 0.88);
    setToolTip(pressure.helpText());
    setAccessibleName(pressure.accessibilityLabel());
    setAccessibleDescription(pressure.helpText());

    const double target = std::clamp(pressure.ratio, 0.0, 1.0);
    const bool running = m_dialAnimation.state() == QAbstractAnimation::Running;
    // Where the dial will come to rest, not where it is now: passing 0.3 on its way to 0.5, a new
    // target of 0.5 leaves the run alone.
    const double heading = running ? m_dialAnimation.endValue().toDouble() : m_dialRatio;
    // A streamed reply moves the ratio by a hair on every flush. Below one
    // step no pixel of the dial changes, so it neither animates nor repaints
    // (each repaint of the see-through chip repaints the stage behind it).
    if (!first && std::abs(target - heading) < kDialStep && dialColor(target) == dialColor(heading))
        return;
    // Stopped before the branch below, or a running animation would overwrite the ratio set there.
    m_dialAnimation.stop();
    if (first || !isVisible() || MotionPreference::shared().reduceMotion()) {
        m_dialRatio = target;
        update();
        return;
    }
    // Starts from the ratio on screen, so a new target in the middle of a run causes no jump.
    m_dialAnimation.setStartValue(m_dialRatio);
    m_dialAnimation.setEndValue(target);
    m_dialAnimation.start();
}

QColor ContextChip::dialColor(double ratio)
{
    // Each zone includes its lower limit: 0.7 is already amber and 0.88 already danger.
    if (ratio < 0.7)
        return white(0.55);
    if (ratio < 0.88)
        return QColor(QString::fromLatin1(ChipTray::kAmberHex));
    return QColor(QString::fromLatin1(ChipTray::kDangerHex));
}

void ContextChip::paintDial(QPainter &painter, const QRectF &rect, double ratio, double line)
{
    const double f = std::clamp(ratio, 0.0, 1.0);
    const QRectF ring = rect.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(kDialTrackOpacity), line));
    painter.drawEllipse(ring);
    // At zero just the track is drawn. At 0.25 the arc starts at the top and spans -0.25 * 360 *
    // 16 = -1440, a quarter turn clockwise.
    if (f > 0) {
        painter.setPen(QPen(dialColor(ratio), line, Qt::SolidLine, Qt::RoundCap));
        // Qt's angles run counter-clockwise from three o'clock, in 1/16 degrees.
        painter.drawArc(ring, 90 * 16, -int(std::round(f * 360 * 16)));
    }
    painter.restore();
}

QColor ContextChip::edgeColor() const
{
    // Unlike the plain chip, this one leaves the intro glow out of its edge and ink.
    if (isWarning())
        return fixed(ChipTray::kDangerHex, kWarningEdgeOpacity);
    return white(kEdgeOpacity);
}

QColor ContextChip::inkColor() const
{
    if (isWarning())
        return fixed(ChipTray::kDangerHex, kWarningInkOpacity);
    return white(kInkOpacity);
}

QFont ContextChip::percentFont() const
{
    return Style::font(kFontSize, Style::Weight::semibold);
}

QSizeF ContextChip::faceSize() const
{
    const QFontMetricsF fm(percentFont());
    // The dial is part of the face whatever the text, so the gap is added without a test.
    return {kDialSize + kSpacing + fm.horizontalAdvance(text()), std::max(fm.height(), kDialSize)};
}

void ContextChip::paintFace(QPainter &painter, const QRectF &face, const QColor &ink)
{
    // The dial keeps its own zone colours; the percentage takes the chip's ink.
    paintDial(painter, QRectF(face.left(), face.center().y() - kDialSize / 2, kDialSize, kDialSize), m_dialRatio,
              kDialLine);
    painter.setFont(percentFont());
    painter.setPen(ink);
    const double x = face.left() + kDialSize + kSpacing;
    painter.drawText(QRectF(x, face.top(), face.right() - x + 1, face.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}
