/*
 * Paints a rounded banner with a symbol and a wrapping text, coloured by the kind of message.
 * setBanner() stores the banner and updates the symbol, text and layout, while tint(), fill() and
 * symbol() turn the kind into looks. The text colour is pushed into the label's palette by
 * applyColors(), but the background and border are worked out afresh in paintEvent() from
 * m_banner.
 */
#include "SettingsBannerView.h"

#include "SymbolGlyph.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/UISkin.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

SettingsBannerView::SettingsBannerView(QWidget *parent)
    : QWidget(parent)
{
    const QFont font = Style::font(Style::FontSize::callout);
    const QFontMetricsF fm(font);
    // The symbol takes the size of the text and sits on its first line.
    m_glyph = new SymbolGlyph(symbol(m_banner.kind), fm.ascent(), [this] { return tint(m_banner.kind); }, this);
    m_text = new QLabel(this);
    // Markup in a message is shown as typed, not interpreted.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(font);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Wrapped text gets taller as it gets narrower, so the layout must ask for a height that fits
    // the width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    m_text->setSizePolicy(policy);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An empty text still keeps one line, so the banner keeps its shape.
    m_text->setMinimumHeight(qCeil(fm.height()));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
    row->setSpacing(int(kSpacing));
    auto *glyphColumn = new QVBoxLayout;
    // The glyph is as tall as the ascent, so half of the rest of the line goes above it: with a
    // height of 16 and an ascent of 12, the margin is 2.
    glyphColumn->setContentsMargins(0, qRound((fm.height() - fm.ascent()) / 2), 0, 0);
    glyphColumn->addWidget(m_glyph);
    glyphColumn->addStretch();
    row->addLayout(glyphColumn);
    row->addWidget(m_text, 1);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // The palette holds finished colours, so they must be set again when the skin changes.
    connect(&SkinStore::shared(), &SkinStore::changed, this, &SettingsBannerView::applyColors);
    applyColors();
}

void SettingsBannerView::setBanner(const SettingsBanner &banner)
{
    // Stored first, because applyColors() and the glyph's colour function read the kind from
    // m_banner.
    m_banner = banner;
    m_glyph->setSymbol(symbol(banner.kind));
    m_text->setText(banner.text);
    setAccessibleName(banner.text);
    applyColors();
    // Another text may wrap to another number of lines, so the parent layout has to measure again.
    updateGeometry();
}

QColor SettingsBannerView::tint(SettingsBanner::Kind kind)
{
    switch (kind) {
    case SettingsBanner::Kind::success: return MirlTheme::success();
    case SettingsBanner::Kind::error: return colorFromSkinHex(QString::fromLatin1(kErrorHex));
    case SettingsBanner::Kind::info: return MirlTheme::text();
    }
    return MirlTheme::text();
}

QColor SettingsBannerView::fill(SettingsBanner::Kind kind)
{
    switch (kind) {
    case SettingsBanner::Kind::success:
    case SettingsBanner::Kind::error: return MirlTheme::faded(tint(kind), kTintFillOpacity);
    case SettingsBanner::Kind::info: {
        // The alpha is forced to 1, so an info banner is opaque, unlike the faded tint of the
        // other two kinds.
        QColor c = MirlTheme::elevated2();
        c.setAlphaF(1);
        return c;
    }
    }
    return MirlTheme::elevated2();
}

QString SettingsBannerView::symbol(SettingsBanner::Kind kind)
{
    switch (kind) {
    case SettingsBanner::Kind::success: return QStringLiteral("checkmark.circle.fill");
    case SettingsBanner::Kind::error: return QStringLiteral("exclamationmark.triangle.fill");
    case SettingsBanner::Kind::info: return QStringLiteral("info.circle.fill");
    }
    return {};
}

void SettingsBannerView::applyColors()
{
    QPalette p = m_text->palette();
    // Both roles get the tint, so the text has it whichever of the two is used for drawing.
    p.setColor(QPalette::WindowText, tint(m_banner.kind));
    p.setColor(QPalette::Text, tint(m_banner.kind));
    m_text->setPalette(p);
    // The palette reaches only the label; this repaints the banner's own fill and border.
    update();
}

void SettingsBannerView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(shape, fill(m_banner.kind));
    p.setPen(QPen(MirlTheme::border(), 1));
    p.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path. Half a unit inward, the border covers 0 to 1 and is not
    // clipped at the edge; the radius shrinks by the same half to follow the fill's corners.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
}
