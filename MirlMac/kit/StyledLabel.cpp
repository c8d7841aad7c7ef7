#include "StyledLabel.h"

#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Typefaces.h"

#include <QFontDatabase>
#include <algorithm>

namespace {
// Settings cards set their body text at 13 px; no caption beside it is
// smaller than 11 px, and a caption long enough to be an explanation is set
// as body text.
constexpr double kCaptionFontSize = 11;
constexpr int kExplanationLength = 90;

double captionSize(const QString &text)
{
    return text.size() >= kExplanationLength ? Style::FontSize::body : kCaptionFontSize;
}
} // namespace

StyledLabel::StyledLabel(const QString &text, double fontSize, QFont::Weight weight, ColorSource color,
                             QWidget *parent)
    : QLabel(parent)
    , m_color(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(Style::font(fontSize, weight));
    setAccessibleName(text);
    applyColor();
    connect(&SkinStore::shared(), &SkinStore::changed, this, &StyledLabel::applyColor);
}

StyledLabel *StyledLabel::selectable()
{
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
    return this;
}

StyledLabel *StyledLabel::wrapping()
{
    setWordWrap(true);
    // The height follows the width: as many lines as the text needs there.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    return this;
}

StyledLabel *StyledLabel::monospaced()
{
    QFont f = Typefaces::fixedFont();
    f.setPointSizeF(font().pointSizeF());
    f.setWeight(font().weight());
    setFont(f);
    return this;
}

QColor StyledLabel::color() const
{
    return m_color ? m_color() : palette().color(QPalette::WindowText);
}

int StyledLabel::heightForWidth(int width) const
{
    return QLabel::heightForWidth(std::clamp(width, minimumWidth(), maximumWidth()));
}

void StyledLabel::applyColor()
{
    if (!m_color)
        return;
    QPalette p = palette();
    const QColor c = m_color();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
}

namespace TextStyles {

StyledLabel *caption(const QString &text, StyledLabel::ColorSource color, QWidget *parent)
{
    return new StyledLabel(text, captionSize(text), Style::Weight::regular, std::move(color), parent);
}

StyledLabel *caption2(const QString &text, StyledLabel::ColorSource color, QWidget *parent)
{
    return new StyledLabel(text, captionSize(text), Style::Weight::regular, std::move(color), parent);
}

StyledLabel *callout(const QString &text, StyledLabel::ColorSource color, QWidget *parent)
{
    return new StyledLabel(text, Style::FontSize::callout, Style::Weight::regular, std::move(color), parent);
}

} // namespace TextStyles
