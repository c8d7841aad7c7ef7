#pragma once
#include <QLineEdit>

// A one-line field whose placeholder stands clear of its caret: the toolkit
// draws the placeholder where the caret blinks, so that the caret stands on
// its first letter ("|earch" for "Search"). This field draws it from just
// past the caret, focused or not (it does not move as the field takes the
// keys); typed text starts where the toolkit puts it. The placeholder is kept
// as the field's own (`placeholderText()`, its accessible description).
class TextField : public QLineEdit
{
    Q_OBJECT
public:
    // Space between the caret's right edge and the placeholder, in points,
    // as in the composer's field: a caret never reads as one glyph with a
    // first letter that is a bar.
    static constexpr int kPlaceholderGap = 4;

    explicit TextField(QWidget *parent = nullptr);
    explicit TextField(const QString &text, QWidget *parent = nullptr);

    // Where the placeholder's line starts and ends (the caret stands at its
    // start, less the caret and the gap), in the field's coordinates.
    QRect placeholderLine() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    // Sets the toolkit's placeholder without the repaint it asks for.
    void setPlaceholderQuietly(const QString &text);

    bool m_composing = false;
};
