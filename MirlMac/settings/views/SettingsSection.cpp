/*
 * Draws and lays out one titled settings section: a painted header line above a rounded dark card.
 * The section's constructor makes both and stacks them in a vertical layout; controls added later
 * go straight into the card's column, so the section's own layout keeps just those two items.
 * Header and card paint themselves from constants and their current size, so a resize needs no
 * stored geometry.
 */
#include "SettingsSection.h"

#include "theme/Style.h"
#include "theme/Symbols.h"

#include <QFontMetricsF>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The header: the section's symbol and title in the subheadline style,
// semibold, white at 0.55, leading-aligned across the full width.
class SectionHeader : public QWidget
{
public:
    SectionHeader(const QString &title, const QString &symbol, QWidget *parent)
        : QWidget(parent)
        , m_title(title)
        , m_symbol(symbol)
    {
        // The row may grow in width, but its height is held to the size hint, which follows the
        // font.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(title);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        // Fractions are rounded up, so a title at its hinted width is not cut for want of part of
        // a point.
        return QSize(qCeil(symbolSide() + Style::Spacing::small + fm.horizontalAdvance(m_title)), qCeil(fm.height()));
    }
    // A minimum width of 0 lets a narrow window squeeze the header; paintEvent then elides the
    // title.
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = QColor::fromRgbF(1, 1, 1, float(SettingsSection::kHeaderOpacity));
        const double side = symbolSide();
        Symbols::paint(p, QRectF(0, (height() - side) / 2, side, side), m_symbol, ink, Symbols::Weight::semibold);
        p.setFont(font());
        p.setPen(ink);
        const QRectF textRect(side + Style::Spacing::small, 0, width() - side - Style::Spacing::small, height());
        const QString shown = QFontMetricsF(font()).elidedText(m_title, Qt::ElideRight, textRect.width());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

    void changeEvent(QEvent *event) override
    {
        // The size hint is measured from the font, so the layout must ask again when the
        // constructor of SettingsSection sets the headline font.
        if (event->type() == QEvent::FontChange)
            updateGeometry();
        QWidget::changeEvent(event);
    }

private:
    // The symbol is a square as tall as the font's ascent, so it scales with the title.
    double symbolSide() const { return QFontMetricsF(font()).ascent(); }

    QString m_title;
    QString m_symbol;
};

} // namespace

SettingsCard::SettingsCard(QWidget *parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
    m_column->setSpacing(int(kSpacing));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Child widgets inherit these roles unless they set their own, which gives texts in the card
    // their default ink.
    QPalette p = palette();
    const QColor ink = QColor::fromRgbF(1, 1, 1, float(kInkOpacity));
    p.setColor(QPalette::WindowText, ink);
    p.setColor(QPalette::Text, ink);
    p.setColor(QPalette::ButtonText, ink);
    setPalette(p);
}

QSize SettingsCard::sizeHint() const
{
    // An empty column still keeps its padding: the card never collapses.
    return QWidget::sizeHint().expandedTo(QSize(int(2 * kPadding), int(2 * kPadding)));
}

QSize SettingsCard::minimumSizeHint() const
{
    return QWidget::minimumSizeHint().expandedTo(QSize(int(2 * kPadding), int(2 * kPadding)));
}

void SettingsCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The border lies inside the card: half a point in from its edge.
    const QRectF outer = QRectF(rect());
    // A 1-point pen straddles its path by half a point each way. The inset keeps the stroke inside
    // the card, and the radius of 12 - 0.5 = 11.5 keeps both curves concentric.
    const QRectF inner = outer.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outer, kRadius, kRadius);
    p.fillPath(shape, QColor::fromRgbF(float(kFillWhite), float(kFillWhite), float(kFillWhite)));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kBorderOpacity)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(inner, kRadius - 0.5, kRadius - 0.5);
}

SettingsSection::SettingsSection(const QString &title, const QString &systemImage, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_systemImage(systemImage)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(kSpacing));
    m_header = new SectionHeader(title, systemImage, this);
    // The card's title is set no smaller than the body text inside the card.
    m_header->setFont(Style::font(Style::FontSize::headline, Style::Weight::semibold));
    m_card = new SettingsCard(this);
    layout->addWidget(m_header);
    layout->addWidget(m_card);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(title);
}

void SettingsSection::addContent(QWidget *widget)
{
    // The column is the card's layout, so the widget becomes a child of the card and is owned by
    // it.
    m_card->column()->addWidget(widget);
}

void SettingsSection::addContent(QLayout *layout)
{
    // The column takes over the layout, and the widgets in it become children of the card.
    m_card->column()->addLayout(layout);
}
