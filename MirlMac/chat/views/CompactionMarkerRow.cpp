/*
 * Paints one centred line of text with a thin rule on either side, filling whatever width the row
 * is given. The message is stored by setMessage and turned into text by label, which both sizeHint
 * and paintEvent use. The flattening to one line, the cut and the rule lengths are worked out at
 * each paint, so a resize needs no other step.
 */
#include "CompactionMarkerRow.h"

#include "chat/MessageInks.h"
#include "kit/RowControls.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {
QFont labelFont()
{
    return Style::font(CompactionMarkerRow::kFontSize, Style::Weight::medium);
}
} // namespace

CompactionMarkerRow::CompactionMarkerRow(const ChatMessage &message, QWidget *parent)
    : QWidget(parent)
{
    ViewTheme::follow(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMessage(message);
}

void CompactionMarkerRow::setMessage(const ChatMessage &message)
{
    m_message = message;
    // The accessible name stays the same for every marker; the message's own text goes into the
    // description.
    setAccessibleName(tr("Compacted"));
    setAccessibleDescription(message.content);
    update();
}

QString CompactionMarkerRow::label() const
{
    return m_message.content.isEmpty() ? tr("Compacted") : m_message.content;
}

QSize CompactionMarkerRow::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    return {int(std::ceil(fm.horizontalAdvance(label()) + 2 * kPaddingX)), int(std::ceil(fm.height() + 2 * kPaddingY))};
}

void CompactionMarkerRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    const QRectF inner = QRectF(rect()).adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
    // Line breaks would start a second line; the marker keeps one.
    QString oneLine = label();
    // The pair is replaced before its single characters, so a Windows line break becomes one space
    // and not two.
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The label takes what it needs; the two lines share the rest.
    const double maxLabel = std::max(0.0, inner.width() - 2 * kSpacing);
    const QString shown = fm.elidedText(oneLine, Qt::ElideRight, maxLabel);
    const double labelWidth = std::min(maxLabel, fm.horizontalAdvance(shown));
    // An inner width of 300 with a label of 100 leaves (300 - 100 - 20) / 2 = 90 for each rule. A
    // label that fills its maximum leaves 0, and the rules vanish.
    const double lineWidth = std::max(0.0, (inner.width() - labelWidth - 2 * kSpacing) / 2);
    const double midY = inner.center().y();
    // The skin's tertiary text, made to read on the stage under the label
    // (a light skin's cream leaves its own tertiary too faint).
    const QColor tertiary = MessageInks::readableAcross(MirlTheme::textTertiary(), stageSpanUnder(this, inner),
                                                        TextContrast::Role::secondary);
    p.fillRect(QRectF(inner.left(), midY - 0.5, lineWidth, 1), MirlTheme::faded(tertiary, kLineOpacity));
    p.fillRect(QRectF(inner.right() - lineWidth, midY - 0.5, lineWidth, 1), MirlTheme::faded(tertiary, kLineOpacity));
    p.setFont(font);
    p.setPen(tertiary);
    // One extra point of width keeps rounding in the text measure from clipping the last letter.
    p.drawText(QRectF(inner.left() + lineWidth + kSpacing, inner.top(), labelWidth + 1, inner.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
