#pragma once
#include <QColor>
#include <QFontMetrics>
#include <QLabel>
#include <functional>

// A line of text in a settings-style look: plain text only (never rich text), in one of the
// desktop text styles, coloured by a function read again whenever the skin
// changes. Wrapping texts keep their ideal height and break onto as many
// lines as the width needs.
class StyledLabel : public QLabel
{
    Q_OBJECT
public:
    using ColorSource = std::function<QColor()>;

    StyledLabel(const QString &text, double fontSize, QFont::Weight weight, ColorSource color,
                  QWidget *parent = nullptr);

    // Lets the user select and copy the text.
    StyledLabel *selectable();
    // Breaks the text onto as many lines as the width needs.
    StyledLabel *wrapping();
    // Uses the installed monospace family.
    StyledLabel *monospaced();

    // The colour the text is drawn in now.
    QColor color() const;
    // Reads the colour source again (it is read on every skin change).
    void applyColor();

    // A layout may offer a wrapping label more width than its maximum (a
    // centred label in a wider column): the height is the one for the width
    // the label will really have, so no line is cut.
    int heightForWidth(int width) const override;

private:
    ColorSource m_color;
};

// The text styles that settings content (and the panels built like it) uses,
// coloured from the skin. A caption is 11 px whatever its length: one size
// per role, so an introduction and the explanations under it read alike.
namespace TextStyles {
StyledLabel *caption(const QString &text, StyledLabel::ColorSource color, QWidget *parent = nullptr);
StyledLabel *caption2(const QString &text, StyledLabel::ColorSource color, QWidget *parent = nullptr);
StyledLabel *callout(const QString &text, StyledLabel::ColorSource color, QWidget *parent = nullptr);

// `path` shortened to `width` so that what tells it from its neighbours
// stays: whole folders go from its start ("…/theme-tuning/SKILL.md"), and
// only when the last folder and the name still do not fit is the middle of
// what is left cut.
QString elidePath(const QString &path, const QFontMetrics &metrics, int width);
} // namespace TextStyles
