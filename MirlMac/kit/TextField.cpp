#include "TextField.h"

#include <QInputMethodEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {
// The toolkit's inset of a field's text line inside its contents.
constexpr int kLineInset = 2;
} // namespace

TextField::TextField(QWidget *parent) : QLineEdit(parent) {}

TextField::TextField(const QString &text, QWidget *parent) : QLineEdit(text, parent) {}

QRect TextField::placeholderLine() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents =
        style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    const int lineHeight = fontMetrics().height();
    const int caret = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    const int left = contents.left() + kLineInset + caret + kPlaceholderGap;
    return QRect(left, contents.top() + (contents.height() - lineHeight + 1) / 2,
                 std::max(0, contents.right() - kLineInset - left + 1), lineHeight);
}

void TextField::setPlaceholderQuietly(const QString &text)
{
    const bool wasDisabled = testAttribute(Qt::WA_UpdatesDisabled);
    setAttribute(Qt::WA_UpdatesDisabled, true);
    QLineEdit::setPlaceholderText(text);
    setAttribute(Qt::WA_UpdatesDisabled, wasDisabled);
}

void TextField::paintEvent(QPaintEvent *event)
{
    const QString placeholder = placeholderText();
    if (placeholder.isEmpty() || !text().isEmpty() || m_composing) {
        QLineEdit::paintEvent(event);
        return;
    }
    // The field as the toolkit draws it, without its placeholder; then the
    // placeholder, past the caret.
    setPlaceholderQuietly(QString());
    QLineEdit::paintEvent(event);
    setPlaceholderQuietly(placeholder);
    QPainter painter(this);
    const QRect line = placeholderLine();
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(placeholder, Qt::ElideRight, line.width()));
}

void TextField::inputMethodEvent(QInputMethodEvent *event)
{
    // While an input method composes, its text shows where the placeholder was.
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}
