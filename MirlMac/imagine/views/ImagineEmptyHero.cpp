/*
 * Draws the card shown on an empty canvas and keeps its two chips in step with the sign-in state,
 * the stored key and the gallery. Store changes, auth changes and the answer to a key read end in
 * updateChips(), which goes on to relayout() when a chip's look differs from the one last shown.
 * The geometry comes from layout(), worked out afresh for placing the chips, for painting and for
 * the press test, so the three agree. It reads the chips' size hints, so the chips must carry
 * their new looks before it runs. Clicks leave as signals; this widget changes neither the store
 * nor the sign-in itself.
 */
#include "imagine/views/ImagineEmptyHero.h"
#include "imagine/ImagineScreenRules.h"
#include "imagine/ImagineStore.h"
#include "service/PellumbraAuth.h"
#include "store/SecretsStore.h"
#include "kit/CapsuleChip.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <qcoro/qcorotask.h>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace {

constexpr double kStackGap = 16;
constexpr double kIconSize = 44;
constexpr double kIconOpacity = 0.92;
constexpr double kIconPaddingBelow = 2;
constexpr double kTitleFontSize = 32;
constexpr double kBodyMaxWidth = 440;
constexpr double kChipGap = 10;
constexpr double kChipRowPaddingAbove = 4;
constexpr double kCardPadding = 28;
constexpr double kCardRadius = 24;
constexpr double kOuterPaddingX = 12;
// Taken off the bottom of the centring area alone, so the card's centre sits 12 above the widget's
// own centre.
constexpr double kOuterPaddingBelow = 24;

QString title()
{
    return QStringLiteral("What are we imagining?");
}
QString guidance()
{
    return QStringLiteral("Sparkle a still. Click Gallery to put one on the canvas. Prompt + Sparkle edits it. "
                          "Film turns it into a short video.");
}

QFont titleFont()
{
    // The rounded face where one is installed; the interface face otherwise.
    QFont font = Style::roundedFont(kTitleFontSize, Style::Weight::semibold);
    return font;
}
QFont bodyFont()
{
    return Style::font(Style::FontSize::body);
}

// The switch has no default, so a compiler can point out a tint added later without a colour; the
// return after it covers a value outside the enum.
QColor tintColor(ImagineScreen::HeroChip::Tint tint)
{
    switch (tint) {
    case ImagineScreen::HeroChip::Tint::success:
        return MirlTheme::success();
    case ImagineScreen::HeroChip::Tint::accent:
        return MirlTheme::accent();
    case ImagineScreen::HeroChip::Tint::textSecondary:
        return MirlTheme::textSecondary();
    case ImagineScreen::HeroChip::Tint::galleryBlue:
        return QColor::fromRgbF(0.45f, 0.65f, 1.0f);
    }
    return MirlTheme::accent();
}

// The guidance wrapped into lines no wider than `width`.
QList<QString> wrap(const QString &text, const QFont &font, double width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QList<QString> lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A line's extent is settled by this call, so its start and length may be read after it
        // and not before. The next createLine() goes on from where this line ended, and an invalid
        // line ends the loop once the text is used up.
        line.setLineWidth(width);
        // Trimming drops the space at which the line broke; left in, it would push the centred
        // line off its middle.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

void applyChip(CapsuleChip *chip, const ImagineScreen::HeroChip &look)
{
    chip->setTitle(look.title);
    chip->setSymbol(look.symbol);
    chip->setTint(tintColor(look.tint));
    chip->setToolTip(look.help);
    chip->setAccessibleName(look.title);
    // A status chip only tells; a button takes clicks and the keyboard focus.
    chip->setAttribute(Qt::WA_TransparentForMouseEvents, !look.isButton);
    chip->setFocusPolicy(look.isButton ? Qt::TabFocus : Qt::NoFocus);
    // The constructor's click handlers read this property back. The mouse attribute stops the
    // pointer alone, while QAbstractButton can also be clicked from code or by assistive
    // technology.
    chip->setProperty("isButton", look.isButton);
    // Comes last, since the size hint must be taken with the new title and symbol in place.
    chip->resize(chip->sizeHint());
}

} // namespace

// One computed arrangement in the hero's coordinates, returned by value and not kept. The chip row
// has just its top here; relayout() works out where each chip stands across it.
struct ImagineEmptyHero::Layout
{
    QRectF card;
    QRectF icon;
    QRectF title;
    QList<QString> bodyLines;
    QRectF body;
    double chipsTop = 0;
};

ImagineEmptyHero::ImagineEmptyHero(ImagineStore &store, PellumbraAuth &auth, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_auth(auth)
    , m_signIn(new CapsuleChip(QString(), QString(), this))
    , m_gallery(new CapsuleChip(QString(), QString(), this))
{
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    setAccessibleName(title());
    connect(m_signIn, &QAbstractButton::clicked, this, [this] {
        if (m_signIn->property("isButton").toBool())
            Q_EMIT connectRequested();
    });
    connect(m_gallery, &QAbstractButton::clicked, this, [this] {
        if (m_gallery->property("isButton").toBool())
            Q_EMIT toggleGalleryRequested();
    });
    connect(&m_store, &ImagineStore::changed, this, &ImagineEmptyHero::updateChips);
    connect(&m_auth, &PellumbraAuth::changed, this, &ImagineEmptyHero::updateChips);
    // m_shownChips is still empty, so this first call is sure to dress the chips, which were made
    // without title or symbol.
    updateChips();
}

ImagineEmptyHero::~ImagineEmptyHero() = default;

void ImagineEmptyHero::refresh()
{
    // Numbers this read. After two quick refreshes the counter stands at 2, so the answer to read
    // 1 is ignored even if it arrives last.
    const quint64 read = ++m_keyRead;
    QCoro::connect(SecretsStore::loadAPIKey(), this, [this, read](std::optional<QString> key) {
        if (read != m_keyRead)
            return;
        // A missing key and a stored but empty one both count as having none.
        m_hasAPIKey = key && !key->isEmpty();
        updateChips();
    });
    // Shows the current sign-in state without waiting for the key; until the answer comes,
    // m_hasAPIKey keeps its last value.
    updateChips();
}

void ImagineEmptyHero::updateChips()
{
    const ImagineScreen::HeroChip signIn = ImagineScreen::signInChip(m_auth.isSignedIn(), m_hasAPIKey);
    const ImagineScreen::HeroChip gallery = ImagineScreen::galleryChip(m_store.items().size(), m_store.galleryExpanded());
    if (m_shownChips && m_shownChips->first == signIn && m_shownChips->second == gallery)
        return;
    m_shownChips = std::make_pair(signIn, gallery);
    applyChip(m_signIn, signIn);
    applyChip(m_gallery, gallery);
    // Runs after both chips are dressed, since the row is centred as a whole and a wider chip
    // moves the other one too.
    relayout();
}

ImagineEmptyHero::Layout ImagineEmptyHero::layout() const
{
    Layout l;
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF bodyMetrics(bodyFont());
    // Both paddings on both sides take 2 * (12 + 28) = 80, so a hero 400 wide leaves 320 for the
    // content. One narrower than 80 leaves 0 and not a negative width.
    const double available = std::max(0.0, width() - 2 * (kOuterPaddingX + kCardPadding));
    const double bodyWidth = std::min(kBodyMaxWidth, available);
    l.bodyLines = wrap(guidance(), bodyFont(), bodyWidth);
    double widest = titleMetrics.horizontalAdvance(title());
    for (const QString &line : l.bodyLines)
        widest = std::max(widest, bodyMetrics.horizontalAdvance(line));
    const QSize signIn = m_signIn->sizeHint();
    const QSize gallery = m_gallery->sizeHint();
    const double chipsWidth = signIn.width() + kChipGap + gallery.width();
    const double chipsHeight = std::max(signIn.height(), gallery.height());
    // Text is held to the available width, but the chip row is not squeezed. With 320 available
    // and text 350 wide, chips of 240 give 320; chips of 360 give 360, and the card grows past its
    // area.
    widest = std::min(std::max(widest, chipsWidth), std::max(available, chipsWidth));
    const double bodyHeight = l.bodyLines.size() * bodyMetrics.lineSpacing();
    // These are the same terms that y steps through below. A gap added in one place must be added
    // in the other, or the chips leave the card's bottom padding.
    const double contentHeight = kIconSize + kIconPaddingBelow + kStackGap + titleMetrics.height() + kStackGap
        + bodyHeight + kStackGap + kChipRowPaddingAbove + chipsHeight;
    const QSizeF card(widest + 2 * kCardPadding, contentHeight + 2 * kCardPadding);
    // Centred in the hero less its outer padding (more below than above).
    const QRectF area = QRectF(rect()).adjusted(kOuterPaddingX, 0, -kOuterPaddingX, -kOuterPaddingBelow);
    l.card = QRectF(QPointF(), card);
    l.card.moveCenter(area.center());
    double y = l.card.top() + kCardPadding;
    l.icon = QRectF(l.card.center().x() - kIconSize / 2, y, kIconSize, kIconSize);
    y += kIconSize + kIconPaddingBelow + kStackGap;
    l.title = QRectF(l.card.left(), y, l.card.width(), titleMetrics.height());
    y += titleMetrics.height() + kStackGap;
    l.body = QRectF(l.card.left() + kCardPadding, y, l.card.width() - 2 * kCardPadding, bodyHeight);
    y += bodyHeight + kStackGap + kChipRowPaddingAbove;
    l.chipsTop = y;
    return l;
}

QRectF ImagineEmptyHero::cardRect() const
{
    return layout().card;
}

QSize ImagineEmptyHero::sizeHint() const
{
    // The width is the widest guidance plus paddings, 440 + 2 * 40 = 520. The height is a fixed
    // figure and does not come from layout().
    return QSize(int(kBodyMaxWidth + 2 * (kCardPadding + kOuterPaddingX)), 360);
}

void ImagineEmptyHero::relayout()
{
    const Layout l = layout();
    const QSize signIn = m_signIn->sizeHint();
    const QSize gallery = m_gallery->sizeHint();
    const double rowWidth = signIn.width() + kChipGap + gallery.width();
    const double rowHeight = std::max(signIn.height(), gallery.height());
    double x = l.card.center().x() - rowWidth / 2;
    // The shorter chip is centred against the taller: with heights of 28 and 24 it moves down by
    // 2.
    m_signIn->setGeometry(QRectF(x, l.chipsTop + (rowHeight - signIn.height()) / 2, signIn.width(), signIn.height()).toRect());
    x += signIn.width() + kChipGap;
    m_gallery->setGeometry(QRectF(x, l.chipsTop + (rowHeight - gallery.height()) / 2, gallery.width(), gallery.height()).toRect());
    update();
}

void ImagineEmptyHero::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ImagineEmptyHero::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Reading on each show picks up a key that was stored while the hero was hidden.
    refresh();
}

void ImagineEmptyHero::mousePressEvent(QMouseEvent *event)
{
    // The card itself takes its clicks; around it, the click dismisses.
    if (event->button() == Qt::LeftButton && !cardRect().contains(event->position()))
        Q_EMIT backgroundClicked();
    // Accepted in both cases, so that a press does not travel on to the parent widget.
    event->accept();
}

void ImagineEmptyHero::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout l = layout();
    const StageBackdrop *backdrop = StageBackdrop::of(this);
    const FrostContext context = backdrop ? backdrop->contextFor(this) : FrostContext{};
    const qreal dpr = devicePixelRatioF();
    // Rounded up so that a partial last pixel is covered: 333 wide at a ratio of 1.5 is 499.5,
    // hence 500.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    // The card's rectangle is part of the key because a longer chip title can widen the card while
    // the hero keeps its size.
    const QVariantList key{l.card, size(), context.origin, context.backdrop.identity(), SkinStore::shared().selectedID()};
    painter.drawPixmap(0, 0, m_glass.picture(pixels, dpr, key, [&](QPainter &q) {
        GlassCard card;
        card.cornerRadius = kCardRadius;
        card.paint(q, l.card, context);
    }));
    Symbols::paint(painter, l.icon, QStringLiteral("sparkles.rectangle.stack"),
                   MirlTheme::faded(MirlTheme::accent(), kIconOpacity));
    painter.setFont(titleFont());
    painter.setPen(MirlTheme::text());
    painter.drawText(l.title, Qt::AlignHCenter | Qt::AlignVCenter, title());
    painter.setFont(bodyFont());
    painter.setPen(MirlTheme::textSecondary());
    const QFontMetricsF bodyMetrics(bodyFont());
    // Steps by the same line spacing that gave bodyHeight, so the lines fill l.body exactly.
    double y = l.body.top();
    for (const QString &line : l.bodyLines) {
        painter.drawText(QRectF(l.body.left(), y, l.body.width(), bodyMetrics.lineSpacing()), Qt::AlignHCenter | Qt::AlignVCenter,
                         line);
        y += bodyMetrics.lineSpacing();
    }
}
