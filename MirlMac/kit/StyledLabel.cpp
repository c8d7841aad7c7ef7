#include "StyledLabel.h"

#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Typefaces.h"

#include <QFontDatabase>
#include <algorithm>

namespace {
// Settings cards set their body text at 13 px; no caption beside it is
// smaller than 11 px.
constexpr double kCaptionFontSize = 11;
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
    return new StyledLabel(text, kCaptionFontSize, Style::Weight::regular, std::move(color), parent);
}

StyledLabel *caption2(const QString &text, StyledLabel::ColorSource color, QWidget *parent)
{
    return new StyledLabel(text, kCaptionFontSize, Style::Weight::regular, std::move(color), parent);
}

StyledLabel *callout(const QString &text, StyledLabel::ColorSource color, QWidget *parent)
{
    return new StyledLabel(text, Style::FontSize::callout, Style::Weight::regular, std::move(color), parent);
}

QString elidePath(const QString &path, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const QString ellipsis = QStringLiteral("…");
    // Drop whole folders from the start, one at a time, while more than the
    // last folder and the name are left.
    qsizetype cut = path.indexOf(QLatin1Char('/'));
    const qsizetype lastSlash = path.lastIndexOf(QLatin1Char('/'), path.endsWith(QLatin1Char('/')) ? -2 : -1);
    const qsizetype lastFolder = lastSlash > 0 ? path.lastIndexOf(QLatin1Char('/'), lastSlash - 1) : -1;
    QString rest = path;
    while (cut >= 0 && cut <= lastFolder) {
        rest = ellipsis + path.mid(cut);
        if (metrics.horizontalAdvance(rest) <= width)
            return rest;
        cut = path.indexOf(QLatin1Char('/'), cut + 1);
    }
    // The last folder and the name alone are too wide: the name stays whole
    // when it can, and the folder keeps both its ends.
    if (lastSlash > 0) {
        const QString lead = lastFolder >= 0 ? ellipsis + QLatin1Char('/') : QString();
        const QString folder = path.mid(lastFolder + 1, lastSlash - lastFolder - 1);
        const QString name = path.mid(lastSlash);
        const int room = width - metrics.horizontalAdvance(lead) - metrics.horizontalAdvance(name);
        if (room >= 3 * metrics.horizontalAdvance(ellipsis))
            return lead + metrics.elidedText(folder, Qt::ElideMiddle, room) + name;
        if (metrics.horizontalAdvance(ellipsis + name) <= width)
            return ellipsis + name;
    }
    return metrics.elidedText(rest, Qt::ElideMiddle, width);
}

} // namespace TextStyles
