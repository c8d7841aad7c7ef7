/*
 * Shows the still on the canvas as one row and restyles that row when the store's video mode
 * flips. The constructor takes the mode as it stands, without animation; after that each store
 * change runs follow(), which acts only on a flip. follow() switches the button and the accessible
 * name at once, while the colours travel through m_look, a blend factor that paintEvent() turns
 * into fill, border and border width. relayout() places the children by hand, and paintEvent()
 * reads their geometry to find where the text must stop, so the geometry has to be current before
 * a paint.
 */
#include "imagine/views/ImagineReferenceChip.h"
#include "imagine/views/ImagineCanvasParts.h"
#include "imagine/ImagineScreenRules.h"
#include "imagine/ImagineStore.h"
#include "theme/FrostedGlass.h"
#include "kit/GlassControl.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace {

constexpr double kRadius = 10;
constexpr double kPaddingX = 10;
constexpr double kPaddingY = 8;
constexpr double kGap = 10;
constexpr double kMinSpacer = 8;
constexpr double kThumbWidth = 48;
constexpr double kThumbHeight = 36;
constexpr double kThumbRadius = 6;
constexpr double kLineGap = 2;
constexpr double kTitleGap = 6;
constexpr double kTitleFontSize = 10;
constexpr double kPromptFontSize = 12;
constexpr double kModeSymbolSize = 10;
constexpr double kClearFrame = 22;
constexpr double kClearSymbolSize = 10;
constexpr int kLookDurationMs = 150;
// Still look: a dark fill and a mint border; video look: the accent.
constexpr double kStillFillOpacity = 0.22;
constexpr double kVideoFillOpacity = 0.18;
constexpr double kStillBorderOpacity = 0.45;
constexpr double kVideoBorderOpacity = 0.85;
constexpr double kStillBorderWidth = 1;
constexpr double kVideoBorderWidth = 1.5;
QColor mint()
{
    return QColor::fromRgbF(0.45f, 0.85f, 0.70f);
}

// "Still": bold caption text on a faint white capsule.
constexpr double kStillFontSize = 10;
constexpr double kStillPaddingX = 8;
constexpr double kStillPaddingY = 4;
constexpr double kStillFillWhite = 0.12;
constexpr double kStillInkOpacity = 0.92;

// Blends each channel, alpha included, in a straight line: t = 0 gives a, t = 1 gives b. A channel
// going from 0.2 to 0.6 at t = 0.25 comes out as 0.3. t must stay within 0 and 1, as
// QColor::fromRgbF takes no channel outside its range.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// The "Still" button: bold caption text on a faint white capsule.
class StillCapsuleButton : public GlassControl
{
public:
    explicit StillCapsuleButton(QWidget *parent) : GlassControl(parent)
    {
        setText(QStringLiteral("Still"));
        setAccessibleName(QStringLiteral("Still"));
        setToolTip(QStringLiteral("Leave video mode \u2014 Sparkle will edit the still again"));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        // Measured with the same font and weight that paintEvent() sets; a change to one must be
        // made to the other or the caption no longer fits. Rounding up keeps a fraction of a point
        // from cutting it.
        const QFontMetricsF metrics(Style::font(kStillFontSize, Style::Weight::bold));
        return QSize(int(std::ceil(metrics.horizontalAdvance(text()) + 2 * kStillPaddingX)),
                     int(std::ceil(metrics.height() + 2 * kStillPaddingY)));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        // Half the height as radius makes the ends full half circles.
        const QPainterPath shape = continuousRoundedRect(box, box.height() / 2);
        painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, kStillFillWhite));
        painter.setFont(Style::font(kStillFontSize, Style::Weight::bold));
        painter.setPen(MirlTheme::faded(MirlTheme::text(), kStillInkOpacity));
        painter.drawText(box, Qt::AlignCenter, text());
        // Comes last, with the fill's own outline, so the state overlays lie over both capsule and
        // caption.
        paintStateOverlays(painter, shape);
    }
};

} // namespace

ImagineReferenceChip::ImagineReferenceChip(ImagineStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_lookAnimation(new QVariantAnimation(this))
    , m_thumb(new RoundedThumbImage(kThumbRadius, nullptr, this))
    , m_still(new StillCapsuleButton(this))
    , m_clear(new IconButton(QStringLiteral("xmark"), QStringLiteral("Clear canvas"), this))
{
    ViewTheme::follow(this);
    m_clear->setFrameSize(kClearFrame);
    m_clear->setSymbolSize(kClearSymbolSize);
    m_clear->setWeight(Symbols::Weight::bold);
    m_clear->setToolTip(QStringLiteral("Clear canvas (still stays in Gallery)"));
    m_lookAnimation->setDuration(kLookDurationMs);
    m_lookAnimation->setEasingCurve(Style::easeOut());
    // A frame needs a repaint but no layout: the children's places depend on the size and not on
    // m_look.
    connect(m_lookAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_look = value.toDouble();
        update();
    });
    // The buttons only tell the store what to do. The chip's own state is left to follow(), so a
    // mode change made elsewhere in the store takes the same path.
    connect(m_still, &QAbstractButton::clicked, this, [this] { m_store.disarmVideoMode(); });
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_store.clearCanvas(); });
    connect(&m_store, &ImagineStore::changed, this, &ImagineReferenceChip::follow);
    // Sets both ends of the state directly, so a chip made in video mode starts in that look
    // instead of easing into it.
    m_armed = m_store.videoModeArmed();
    m_look = m_armed ? 1 : 0;
    m_still->setVisible(m_armed);
}

QAbstractButton *ImagineReferenceChip::stillButton() const
{
    return m_still;
}

QAbstractButton *ImagineReferenceChip::clearButton() const
{
    return m_clear;
}

void ImagineReferenceChip::setItem(const ImagineResult &item)
{
    m_item = item;
    // toLocalFile() gives an empty path for a URL that is not a local file.
    m_thumb->setSource(item.fileURL.toLocalFile(), kThumbHeight, kThumbWidth);
    setAccessibleName(ImagineScreen::referenceModeTitle(m_armed));
    // Carries the whole prompt, while the painted line may be cut short with an ellipsis.
    setAccessibleDescription(item.prompt);
    update();
}

// Compares the store's flag with the cached one first. Without that early return, a store change
// unrelated to video mode would restart the ease.
void ImagineReferenceChip::follow()
{
    const bool armed = m_store.videoModeArmed();
    if (armed == m_armed)
        return;
    m_armed = armed;
    m_still->setVisible(armed);
    setAccessibleName(ImagineScreen::referenceModeTitle(armed));
    relayout();
    m_lookAnimation->stop();
    // With reduced motion, or while the chip is hidden, the look jumps to its end. It is written
    // by hand because the stopped animation will deliver no further value.
    if (MotionPreference::shared().reduceMotion() || !isVisible()) {
        m_look = armed ? 1 : 0;
        update();
        return;
    }
    // Starts from where the look is now. If the mode flips back when m_look is 0.4, the ease runs
    // from 0.4 to 0 and the colours do not jump.
    m_lookAnimation->setStartValue(m_look);
    m_lookAnimation->setEndValue(armed ? 1.0 : 0.0);
    m_lookAnimation->start();
}

// The fixed parts add up to 124: 20 padding, 48 thumbnail, 10 gap, 10 symbol, 6 title gap, 8
// spacer and 22 clear button. The title's width comes on top, and in video mode the "Still" button
// plus 10. The prompt is left out, since it is elided to whatever room there is. The height is at
// least 16 + 36 = 52.
QSize ImagineReferenceChip::sizeHint() const
{
    const QFontMetricsF title(Style::font(kTitleFontSize, Style::Weight::semibold));
    const QFontMetricsF prompt(Style::font(kPromptFontSize, Style::Weight::medium));
    const double textHeight = title.height() + kLineGap + prompt.height();
    const double height = 2 * kPaddingY + std::max(kThumbHeight, textHeight);
    const double width = 2 * kPaddingX + kThumbWidth + kGap + title.horizontalAdvance(ImagineScreen::referenceModeTitle(m_armed))
        + kModeSymbolSize + kTitleGap + kMinSpacer + (m_armed ? m_still->sizeHint().width() + kGap : 0) + kClearFrame;
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void ImagineReferenceChip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ImagineReferenceChip::relayout()
{
    const double midY = height() / 2.0;
    m_thumb->setGeometry(QRectF(kPaddingX, midY - kThumbHeight / 2, kThumbWidth, kThumbHeight).toRect());
    // The right edge moves leftwards as buttons are placed. In a chip 400 wide, the clear button
    // starts at 400 - 10 - 22 = 368 and "Still" ends at 358.
    double right = width() - kPaddingX;
    m_clear->setGeometry(QRectF(right - kClearFrame, midY - kClearFrame / 2, kClearFrame, kClearFrame).toRect());
    right -= kClearFrame + kGap;
    const QSize still = m_still->sizeHint();
    // Placed even while hidden, so it is already in position when video mode shows it.
    m_still->setGeometry(QRectF(right - still.width(), midY - still.height() / 2.0, still.width(), still.height()).toRect());
    update();
}

void ImagineReferenceChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = m_look;
    const QColor accent = MirlTheme::accent();
    const QColor fill = mix(QColor::fromRgbF(0, 0, 0, kStillFillOpacity), MirlTheme::faded(accent, kVideoFillOpacity), t);
    QColor border = mix(MirlTheme::faded(mint(), kStillBorderOpacity), MirlTheme::faded(accent, kVideoBorderOpacity), t);
    const double borderWidth = kStillBorderWidth + (kVideoBorderWidth - kStillBorderWidth) * t;
    const QRectF box(rect());
    painter.fillPath(continuousRoundedRect(box, kRadius), fill);
    painter.setPen(QPen(border, borderWidth));
    // A pen is centred on its path, so the path moves in by half the stroke to keep the border
    // inside the widget. At width 1.5 the inset is 0.75 and the radius 9.25, which keeps the outer
    // edge on the fill's corner.
    const double half = borderWidth / 2;
    painter.drawPath(continuousRoundedRect(box.adjusted(half, half, -half, -half), kRadius - half));

    // The mode line and the prompt, beside the thumbnail.
    const QFont titleFont = Style::font(kTitleFontSize, Style::Weight::semibold);
    const QFont promptFont = Style::font(kPromptFontSize, Style::Weight::medium);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF promptMetrics(promptFont);
    const double textHeight = titleMetrics.height() + kLineGap + promptMetrics.height();
    const double left = kPaddingX + kThumbWidth + kGap;
    // The text ends before the leftmost visible button. Out of video mode the hidden "Still"
    // button is passed over and its room goes to the text: 400 wide gives 368 - 8 = 360, and with
    // left at 68 the text is 292 wide.
    const double trailing = (m_armed ? m_still->geometry().left() : m_clear->geometry().left()) - kMinSpacer;
    const double textWidth = std::max(0.0, trailing - left);
    double top = (height() - textHeight) / 2;
    double titleLeft = left;
    // Ink and symbol follow m_armed and switch at once; they are not blended by t.
    const QColor titleInk = m_armed ? accent : MirlTheme::textSecondary();
    if (m_armed) {
        const QRectF symbol(left, top + (titleMetrics.height() - kModeSymbolSize) / 2, kModeSymbolSize, kModeSymbolSize);
        Symbols::paint(painter, symbol, QStringLiteral("film.fill"), accent, Symbols::Weight::bold);
        // The title moves 16 points right to clear the symbol. Its width below is measured from
        // the new start, so its right end still matches the prompt's, and is held at zero in a
        // very narrow chip.
        titleLeft += kModeSymbolSize + kTitleGap;
    }
    painter.setFont(titleFont);
    painter.setPen(titleInk);
    const QString title = ImagineScreen::referenceModeTitle(m_armed);
    painter.drawText(QRectF(titleLeft, top, std::max(0.0, left + textWidth - titleLeft), titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title, Qt::ElideRight, std::max(0.0, left + textWidth - titleLeft)));
    top += titleMetrics.height() + kLineGap;
    painter.setFont(promptFont);
    painter.setPen(MirlTheme::text());
    // Line feeds become spaces in a copy, so a prompt of several lines stays on the one line there
    // is room for; m_item keeps the original text.
    const QString prompt = QString(m_item.prompt).replace(u'\n', u' ');
    painter.drawText(QRectF(left, top, textWidth, promptMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     promptMetrics.elidedText(prompt, Qt::ElideRight, textWidth));
}
