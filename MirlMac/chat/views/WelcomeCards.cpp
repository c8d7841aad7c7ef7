/*
 * Lays out and paints two centred cards for the top of a transcript: a welcome card with
 * connection and project chips, and a card that asks whether sessions may be given names. Chips
 * and icon are child widgets, while the card background and texts are painted directly, so the
 * painting code and the layout code walk down the same sequence of heights and must change
 * together. Texts are measured for a width through CardText, which gives the card height and from
 * that the position of each part. Clicks go to the view model, and a skin change triggers a
 * repaint.
 */
#include "WelcomeCards.h"

#include "chat/views/ConnectEmberCapsule.h"
#include "session/AppViewModel.h"
#include "kit/BrandMarkViews.h"
#include "kit/CapsuleChip.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"

#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

QFont systemFont(double size, QFont::Weight weight = Style::Weight::regular)
{
    return Style::font(size, weight);
}

// The project chip's fixed blue.
QColor projectTint()
{
    // Does not come from the theme, so it stays the same when the skin changes.
    return QColor::fromRgbF(0.45f, 0.65f, 1.0f);
}

// Finds the backdrop the widget sits on and asks it for the frost context of that widget; both
// cards call this on each paint. Without a backdrop a default context is used, so a card can still
// be painted outside the stage.
FrostContext contextOf(const QWidget *widget)
{
    if (StageBackdrop *backdrop = StageBackdrop::of(widget))
        return backdrop->contextFor(widget);
    return {};
}

} // namespace

int CardText::height(double width) const
{
    // The box is so tall that only the width limits the text. The width is kept at 1 or more,
    // because a very narrow card can leave nothing, or less than nothing, between its paddings.
    const QRectF bound = QFontMetricsF(font).boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6),
                                                          int(alignment) | Qt::TextWordWrap, text);
    // Rounded up so that the last line is not cut off: 40.25 becomes 41.
    return int(std::ceil(bound.height()));
}

// Uses the same font, alignment and word wrap as height(), so a rectangle of the measured height
// holds the text. Changes the painter's font and pen and does not restore them.
void CardText::paint(QPainter &painter, const QRectF &rect, const QColor &color) const
{
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, int(alignment) | Qt::AlignTop | Qt::TextWordWrap, text);
}

// ---- Welcome hero ----

WelcomeHero::WelcomeHero(AppViewModel &model, std::function<std::optional<QUuid>()> paneSession, QWidget *parent)
    : QWidget(parent), m_model(model), m_paneSession(std::move(paneSession))
{
    setObjectName(QStringLiteral("welcomeHero"));
    setAccessibleName(QStringLiteral("What are we building?"));
    m_icon = new AppIconMarkView(kIconSize, true, this);
    m_connect = new ConnectEmberCapsule(QStringLiteral("Connect Pellumbra"), QStringLiteral("person.badge.key"), this);
    // The model is held by reference and must outlive this widget. The pane's session is asked for
    // on each use, not stored, so a click acts on the session the pane shows at that moment.
    connect(m_connect, &QAbstractButton::clicked, this, [this] { m_model.setShowSettings(true); });
    m_live = new CapsuleChip(QStringLiteral("Pellumbra live"), QStringLiteral("bolt.fill"), this);
    m_live->setTint(MirlTheme::success());
    m_project = new CapsuleChip(QStringLiteral("Open folder"), QStringLiteral("folder.fill"), this);
    connect(m_project, &QAbstractButton::clicked, this, [this] {
        // Decided by what the last refresh() found, so the click matches the title the chip shows.
        if (m_hasProject)
            openProjectMenu();
        else
            m_model.pickWorkspace(m_paneSession());
    });
    // The live chip was handed a colour, so it needs the new skin's one. refresh() does the same
    // for the project chip, and update() repaints the card and texts, which read their colours
    // while painting.
    connect(&SkinStore::shared(), &SkinStore::changed, this, [this] {
        m_live->setTint(MirlTheme::success());
        refresh();
        update();
    });
    // Comes last, since it uses the chips made above.
    refresh();
}

// The one of the two connection chips that has a place in the row. relayout() positions this one
// only; the other is hidden by refresh().
QWidget *WelcomeHero::connectionChip() const
{
    return m_model.isAuthenticated() ? static_cast<QWidget *>(m_live) : m_connect;
}

// Reads sign-in state and the pane's project from the model and brings the chips in line. The
// constructor subscribes to skin changes only, so after a sign-in or a project change the chips
// and m_hasProject keep their old state until the next call.
void WelcomeHero::refresh()
{
    const bool signedIn = m_model.isAuthenticated();
    m_connect->setVisible(!signedIn);
    m_live->setVisible(signedIn);
    const std::optional<QUrl> project = m_model.sessionProjectURL(m_paneSession());
    m_hasProject = project.has_value();
    if (project) {
        // Shows the last part of the path: a project at /work/site is titled "site".
        m_project->setTitle(QFileInfo(project->toLocalFile()).fileName());
        m_project->setTint(projectTint());
    } else {
        m_project->setTitle(QStringLiteral("Open folder"));
        m_project->setTint(MirlTheme::textSecondary());
    }
    // A new title or another connection chip changes the row's width without a resize event, so
    // the row is centred again here.
    relayout();
}

// The menu lives on the stack, and exec() returns only when it has closed. Its actions look the
// session up again when they are triggered.
void WelcomeHero::openProjectMenu()
{
    QMenu menu(this);
    const std::optional<QUuid> session = m_paneSession();
    const bool shown = m_model.showProjectPanel();
    // The label is fixed when the menu opens; the action flips whatever state the model has when
    // it is chosen.
    menu.addAction(shown ? QStringLiteral("Hide Files") : QStringLiteral("Show Files"), this,
                   [this] { m_model.setShowProjectPanel(!m_model.showProjectPanel()); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Reveal in Files"), this,
                   [this] { m_model.revealProjectInFinder(m_paneSession()); });
    menu.addAction(QStringLiteral("Open in Terminal"), this,
                   [this] { m_model.openProjectInTerminal(m_paneSession()); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Change Project…"), this, [this] { m_model.pickWorkspace(m_paneSession()); });
    Q_UNUSED(session);
    menu.exec(m_project->mapToGlobal(QPoint(0, m_project->height())));
}

// Measuring, layout and painting all take the title from here, so its height and its painted form
// share one text and font.
CardText WelcomeHero::title() const
{
    return {QStringLiteral("What are we building?"), Style::roundedFont(kTitleSize, Style::Weight::semibold)};
}

CardText WelcomeHero::blurb() const
{
    return {QStringLiteral("Pellumbra Mac. One stage for builders. Open a project, spin a session, ship cool shit "
                           "with Mirl. Flagship models now and next."),
            systemFont(Style::FontSize::body)};
}

// The card stops growing once the blurb has its full width plus padding on both sides. In a narrow
// pane it keeps the outer padding, and its width never drops below 0.
double WelcomeHero::cardWidth(double width) const
{
    return std::max(0.0, std::min(width - 2 * kOuterPaddingX, kBlurbMaxWidth + 2 * kCardPadding));
}

// Sums the parts from top to bottom: icon, title, blurb and chip row, with the paddings and gaps
// between them. relayout() and paintEvent() repeat parts of this sum, so a new part has to be
// added in all three.
double WelcomeHero::cardHeight(double width) const
{
    const double inner = std::max(1.0, cardWidth(width) - 2 * kCardPadding);
    const double chips = std::max(m_connect->sizeHint().height(), m_project->sizeHint().height());
    return 2 * kCardPadding + kIconSize + kCardSpacing + title().height(inner) + kCardSpacing
           + blurb().height(std::min(inner, kBlurbMaxWidth)) + kCardSpacing + kChipRowTop + chips;
}

int WelcomeHero::heightForWidth(int width) const
{
    return int(std::ceil(std::max(kMinHeight, cardHeight(width) + kOuterPaddingBottom)));
}

QSize WelcomeHero::sizeHint() const
{
    return {600, heightForWidth(600)};
}

// With 300 pixels above the bottom padding and a card 260 high, the top is (300 - 260) / 2 = 20. A
// card taller than the space starts at 0 and so runs over at the bottom, not the top.
QRectF WelcomeHero::cardRect() const
{
    const double w = cardWidth(width());
    const double h = cardHeight(width());
    // Centred in the area above the bottom padding.
    const double top = std::max(0.0, (height() - kOuterPaddingBottom - h) / 2);
    return {(width() - w) / 2, top, w, h};
}

void WelcomeHero::relayout()
{
    const QRectF card = cardRect();
    const double inner = card.width() - 2 * kCardPadding;
    double y = card.top() + kCardPadding;
    m_icon->setGeometry(int(card.center().x() - kIconSize / 2), int(y), int(kIconSize), int(kIconSize));
    // Steps over the title and blurb, which are painted and have no widget, down to the top of the
    // chip row.
    y += kIconSize + kCardSpacing + title().height(inner) + kCardSpacing
         + blurb().height(std::min(inner, kBlurbMaxWidth)) + kCardSpacing + kChipRowTop;
    QWidget *chip = connectionChip();
    const QSize a = chip->sizeHint();
    const QSize b = m_project->sizeHint();
    const double rowWidth = a.width() + kChipGap + b.width();
    const double rowHeight = std::max(a.height(), b.height());
    double x = card.center().x() - rowWidth / 2;
    // The lower chip is centred against the taller one: for heights 30 and 26 the row is 30 high
    // and the second chip sits 2 lower.
    chip->setGeometry(int(x), int(y + (rowHeight - a.height()) / 2), a.width(), a.height());
    x += a.width() + kChipGap;
    m_project->setGeometry(int(x), int(y + (rowHeight - b.height()) / 2), b.width(), b.height());
}

void WelcomeHero::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void WelcomeHero::mousePressEvent(QMouseEvent *event)
{
    // A click anywhere on the hero dismisses it; it never comes back by itself.
    if (event->button() == Qt::LeftButton && !m_model.didDismissWelcomeHero())
        m_model.setDidDismissWelcomeHero(true);
    // The base class ignores the press, so it goes on to the parent widget as well.
    QWidget::mousePressEvent(event);
}

void WelcomeHero::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    GlassCard{kCardRadius, MirlTheme::FrostRole::card}.paint(p, card, contextOf(this));
    const double inner = card.width() - 2 * kCardPadding;
    // Leaves the icon's space free; the icon and the chips are children, which Qt paints over
    // this.
    double y = card.top() + kCardPadding + kIconSize + kCardSpacing;
    const CardText t = title();
    const int th = t.height(inner);
    t.paint(p, QRectF(card.left() + kCardPadding, y, inner, th), MirlTheme::text());
    y += th + kCardSpacing;
    const CardText b = blurb();
    const double bw = std::min(inner, kBlurbMaxWidth);
    b.paint(p, QRectF(card.center().x() - bw / 2, y, bw, b.height(bw)), MirlTheme::textSecondary());
}

// ---- Agent-name card ----

AgentNameCard::AgentNameCard(AppViewModel &model, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("agentNameCard"));
    setAccessibleName(QStringLiteral("Names are granted, never taken"));
    m_yes = new CapsuleChip(QStringLiteral("Yes, I'll grant names"), QString(), this);
    m_yes->setCheckable(true);
    m_yes->setChecked(true); // the prominent answer takes the accent
    m_no = new CapsuleChip(QStringLiteral("No names"), QString(), this);
    // A click on a checkable button flips it before clicked is sent, so the accent is put back
    // first. The model is captured by reference and must outlive the card.
    connect(m_yes, &QAbstractButton::clicked, this, [this, &model] {
        m_yes->setChecked(true);
        model.chooseNamedAgents(true);
    });
    connect(m_no, &QAbstractButton::clicked, this, [&model] { model.chooseNamedAgents(false); });
    connect(&SkinStore::shared(), &SkinStore::changed, this, qOverload<>(&QWidget::update));
}

CardText AgentNameCard::title() const
{
    return {QStringLiteral("Names are granted, never taken"), Style::roundedFont(kTitleSize, Style::Weight::semibold)};
}

CardText AgentNameCard::body() const
{
    return {QStringLiteral("A session works unnamed until you say it earned a name. Then it can carve its own name, "
                           "mark, and tagline. Work stays in order. Top 10 Memories are the lines you can read later. "
                           "Start typing and this goes away."),
            systemFont(Style::FontSize::body)};
}

CardText AgentNameCard::caption() const
{
    return {QStringLiteral("You can read them in Settings, Agent, Memories."), systemFont(Style::FontSize::caption)};
}

double AgentNameCard::cardWidth(double width) const
{
    return std::max(0.0, std::min(width, kMaxWidth));
}

// The text column is narrower than the card by the padding, and capped so that lines stay short on
// a wide card. The minimum of 1 keeps it valid when the card is narrower than its padding.
double AgentNameCard::textWidth(double width) const
{
    return std::max(1.0, std::min(cardWidth(width) - 2 * kPadding, kTextMaxWidth));
}

int AgentNameCard::heightForWidth(int width) const
{
    const double tw = textWidth(width);
    const double buttons = std::max(m_yes->sizeHint().height(), m_no->sizeHint().height());
    return int(std::ceil(2 * kPadding + title().height(tw) + kSpacing + body().height(tw) + kSpacing + buttons
                         + kSpacing + caption().height(tw)));
}

QSize AgentNameCard::sizeHint() const
{
    return {int(kMaxWidth), heightForWidth(int(kMaxWidth))};
}

// Sits at the top of the widget with the height its content needs, even when the widget is taller.
QRectF AgentNameCard::cardRect() const
{
    const double w = cardWidth(width());
    return {(width() - w) / 2, 0, w, double(heightForWidth(width()))};
}

// Places the two chips as one centred row below the title and body; the caption under them is
// painted.
void AgentNameCard::relayout()
{
    const QRectF card = cardRect();
    const double tw = textWidth(width());
    const double y = card.top() + kPadding + title().height(tw) + kSpacing + body().height(tw) + kSpacing;
    const QSize a = m_yes->sizeHint();
    const QSize b = m_no->sizeHint();
    double x = card.center().x() - (a.width() + kButtonGap + b.width()) / 2;
    m_yes->setGeometry(int(x), int(y), a.width(), a.height());
    x += a.width() + kButtonGap;
    m_no->setGeometry(int(x), int(y), b.width(), b.height());
}

void AgentNameCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void AgentNameCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    FrostShapeBackground background;
    background.role = MirlTheme::FrostRole::chip;
    background.shape = FrostShape::roundedRect(kRadius);
    background.stroke = true;
    background.paint(p, card, contextOf(this));
    const double tw = textWidth(width());
    const double x = card.center().x() - tw / 2;
    double y = card.top() + kPadding;
    const CardText t = title();
    t.paint(p, QRectF(x, y, tw, t.height(tw)), MirlTheme::text());
    y += t.height(tw) + kSpacing;
    const CardText b = body();
    b.paint(p, QRectF(x, y, tw, b.height(tw)), MirlTheme::textSecondary());
    // Skips the chips by their actual heights, which relayout() set from the same size hints that
    // heightForWidth() counts.
    y += b.height(tw) + kSpacing + std::max(m_yes->height(), m_no->height()) + kSpacing;
    const CardText c = caption();
    c.paint(p, QRectF(x, y, tw, c.height(tw)), MirlTheme::textTertiary());
}
