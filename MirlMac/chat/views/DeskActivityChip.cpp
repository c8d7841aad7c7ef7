#include "DeskActivityChip.h"

#include "chat/MessageInks.h"
#include "ReplyFooter.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace {

const QColor kNeedsYou(0xF2, 0x52, 0x47);
constexpr double kShrinkStep = 0.05;

// The lines `text` wraps into at `width`, and whether it fit in `maxLines`.
QStringList wrap(const QString &text, const QFont &font, double width, int maxLines, bool *fits)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    *fits = true;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines || line.naturalTextWidth() > width + 0.5) {
            *fits = false;
            if (lines.size() == maxLines)
                break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

} // namespace

DeskActivityChip::DeskActivityChip(const LaneDeskPulse &pulse, QWidget *parent)
    : FrostCapsule(parent)
{
    setPulse(pulse);
    connect(&SkinStore::shared(), &SkinStore::changed, this, [this] { setPulse(m_pulse); });
}

QColor DeskActivityChip::tint() const
{
    return m_pulse.needsYou > 0 ? kNeedsYou : MirlTheme::accent();
}

QColor DeskActivityChip::textInk() const
{
    // The tint, unless it is too faint on the capsule as painted (orange or
    // red on grey glass): then the two ends of the skin's accent gradient,
    // then the ink the transcript uses on a light stage, then the skin's own
    // text. The breathing mark keeps the tint either way.
    const QColor lightStageInk = MessageInks::stageText(1.0);
    QColor text = MirlTheme::text();
    text.setAlphaF(1);
    if (m_pulse.needsYou > 0)
        return legibleInk({kNeedsYou, lightStageInk, text}, paintedFill());
    return legibleInk({MirlTheme::accent(), MirlTheme::accentGradientEnd(), MirlTheme::accentGradientStart(),
                       lightStageInk, text},
                      paintedFill());
}

void DeskActivityChip::setPulse(const LaneDeskPulse &pulse)
{
    m_pulse = pulse;
    setToolTip(pulse.help());
    setAccessibleName(pulse.help());
    delete m_mark;
    std::optional<QColor> markTint;
    if (pulse.needsYou > 0)
        markTint = kNeedsYou;
    m_mark = makeBreathingMark(kMarkSize, kMarkDensity, markTint, this);
    m_mark->show();
    rebuild();
}

void DeskActivityChip::rebuild()
{
    // Wrap to two lines at most; when that is not enough, shrink the text
    // down to 0.7 of its size; what still does not fit is cut at the end.
    const QString text = m_pulse.stageLabel();
    QFont font = Style::font(kTextSize);
    bool fits = false;
    QStringList lines;
    for (double scale = 1.0; scale >= kMinScale - 1e-9; scale -= kShrinkStep) {
        font = Style::font(kTextSize * scale);
        lines = wrap(text, font, kMaxTextWidth, kMaxLines, &fits);
        if (fits)
            break;
    }
    if (!fits)
        lines = clampLines(text, font, kMaxTextWidth, kMaxLines);
    m_font = font;
    m_lines = lines;
    const QFontMetricsF fm(font);
    m_textWidth = 0;
    for (const QString &l : std::as_const(m_lines))
        m_textWidth = std::max(m_textWidth, fm.horizontalAdvance(l));
    m_textWidth = std::min(m_textWidth, kMaxTextWidth);
    resize(sizeHint());
    updateGeometry();
    update();
}

QFont DeskActivityChip::textFont() const
{
    return m_font;
}

QStringList DeskActivityChip::lines() const
{
    return m_lines;
}

QSize DeskActivityChip::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    const double textHeight = fm.lineSpacing() * std::max<qsizetype>(1, m_lines.size());
    const double w = kPaddingX * 2 + kMarkSize + kGap + std::ceil(m_textWidth);
    const double h = kPaddingY * 2 + std::max(kMarkSize, textHeight);
    return outerSize(QSizeF(w, h));
}

void DeskActivityChip::resizeEvent(QResizeEvent *)
{
    const QRectF c = capsuleRect();
    if (m_mark)
        m_mark->move(int(c.left() + kPaddingX), int(c.center().y() - kMarkSize / 2));
}

void DeskActivityChip::paintEvent(QPaintEvent *event)
{
    FrostCapsule::paintEvent(event);
    QPainter p(this);
    const QRectF c = capsuleRect();
    const QFontMetricsF fm(m_font);
    p.setFont(m_font);
    p.setPen(textInk());
    const double textHeight = fm.lineSpacing() * m_lines.size();
    double y = c.center().y() - textHeight / 2;
    const double x = c.left() + kPaddingX + kMarkSize + kGap;
    for (const QString &line : std::as_const(m_lines)) {
        p.drawText(QRectF(x, y, m_textWidth + 1, fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}
