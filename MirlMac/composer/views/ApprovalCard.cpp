/*
 * Shows a tool call that waits for the user's answer, as a glass card with a header, the tool's
 * name and summary, a scrolling preview and answer buttons. forPane ties a card to one pane: a
 * change in the model is compared with what is on show, setPending swaps the contents, and the
 * answered signal takes the decision and its session back to the model. The pending approval's
 * risk decides the tints, symbol, preview height and whether writes can be allowed for the
 * session. Frost and shadow are kept as pixmaps, and the shadow is a separate sibling widget that
 * has to be moved, shown, hidden and deleted along with the card.
 */
#include "ApprovalCard.h"

#include "agent/AgentWalls.h"
#include "composer/views/ComposerBar.h"
#include "composer/views/PreviewLinesView.h"
#include "kit/AppStyle.h"
#include "composer/views/TrayPopoverFrame.h"
#include "session/AppViewModel.h"
#include "theme/Blur.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"
#include "theme/Typefaces.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QPixmap>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The read tint is the desktop's blue and the shell tint a fixed danger red,
// whatever the skin; only the write tint follows the skin's accent.
const QColor kSystemBlue(10, 132, 255);
const QColor kDangerRed(QStringLiteral("#F25247"));
const QColor kShellPreview = QColor::fromRgbF(1.0f, 0.82f, 0.58f, 1.0f);
constexpr double kWritePreviewOpacity = 0.92;
// Preview box heights by risk.
constexpr int kReadPreviewHeight = 140;
constexpr int kWritePreviewHeight = 220;
constexpr int kShellPreviewHeight = 120;
// The scroll bars of the preview, dark like the glass.
const QColor kScrollTrack(32, 32, 38);
const QColor kScrollHandle(92, 92, 104);
constexpr int kPreviewSlack = 6;
// The margin the shadow widget has on each side of the card: room for the blur and for its shift
// downwards. placeShadow adds it and Shadow::paintEvent takes it off again.
constexpr int kShadowReach = int(ApprovalCard::kShadowRadius + ApprovalCard::kShadowOffsetY);
// The shadow is blurred at this fraction of the card's resolution.
constexpr double kShadowScale = 2;

QFont monoCaption()
{
    QFont font = Typefaces::fixedFont();
    font.setPointSizeF(Style::font(Style::FontSize::caption).pointSizeF());
    return font;
}

void setInk(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// `text` cut to `maxLines` lines of `width`, the last one ending in an ellipsis
// when the text goes on.
QString firstLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // Before the first layout there is no width to cut to, so the text stays whole; fitPreview
    // runs again on resize.
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QList<QTextLine> lines;
    // Lays out one line more than allowed, just to learn whether the text goes on. With maxLines
    // at 2 it stops after a third line, and two lines or fewer mean the text fits.
    while (lines.size() <= maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.append(line);
    }
    layout.endLayout();
    if (lines.size() <= maxLines)
        return text;
    const QTextLine last = lines.at(maxLines - 1);
    const QString head = text.left(last.textStart());
    const QString rest = text.mid(last.textStart());
    // For a limit of 2, the head is line one and the rest is everything after it. simplified folds
    // its line breaks into spaces, so the elision works on a single line.
    return head + QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
}

} // namespace

// ---- The header: symbol, titles, badge ----

class ApprovalCard::Header : public QWidget
{
public:
    static constexpr int kSymbolSize = 20;

    explicit Header(ApprovalCard *card)
        : QWidget(card)
        , m_card(card)
    {
        // Clicks on the header go through to the card under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics title(titleFont());
        const QFontMetrics caption(captionFont());
        const int height = std::max<int>(kSymbolSize, title.height() + kTitleSpacing + caption.height());
        // The badge and the caption are left out of the width: a narrow card elides its texts in
        // paintEvent.
        return {title.horizontalAdvance(QStringLiteral("Needs your OK")) + kSymbolSize + kHeaderSpacing * 2, height};
    }

    static QFont titleFont() { return Style::font(Style::FontSize::headline, Style::Weight::bold); }
    static QFont captionFont() { return Style::font(Style::FontSize::caption, Style::Weight::medium); }
    static QFont badgeFont() { return Style::font(Style::FontSize::caption, Style::Weight::bold); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The risk is read from the card at paint time; the header keeps no copy that could fall
        // behind.
        const ToolRisk risk = m_card->pending().risk;
        const QColor tint = ApprovalCard::riskTint(risk);
        const QFontMetrics title(titleFont());
        const QFontMetrics caption(captionFont());

        // The symbol sits on the first text line.
        const QRectF symbol(0, (title.height() - kSymbolSize) / 2.0, kSymbolSize, kSymbolSize);
        Symbols::paint(painter, symbol, ApprovalCard::symbolName(risk), tint, Symbols::Weight::semibold);

        // The badge at the trailing edge.
        const QString badge = ApprovalCard::badgeText(risk);
        const QFontMetrics badgeMetrics(badgeFont());
        const QRectF badgeRect(width() - badgeMetrics.horizontalAdvance(badge) - 2 * kBadgePadX,
                               (title.height() - badgeMetrics.height()) / 2.0 - kBadgePadY,
                               badgeMetrics.horizontalAdvance(badge) + 2 * kBadgePadX,
                               badgeMetrics.height() + 2 * kBadgePadY);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MirlTheme::faded(tint, kBadgeFill));
        painter.drawRoundedRect(badgeRect, badgeRect.height() / 2, badgeRect.height() / 2);
        painter.setFont(badgeFont());
        painter.setPen(tint);
        painter.drawText(badgeRect, Qt::AlignCenter, badge);

        const double textX = kSymbolSize + kHeaderSpacing;
        // The badge is placed first and the texts get what is left between it and the symbol, so a
        // long title is elided before it can run under the badge.
        const double textWidth = badgeRect.left() - kHeaderSpacing - textX;
        painter.setFont(titleFont());
        painter.setPen(MirlTheme::text());
        painter.drawText(QRectF(textX, 0, textWidth, title.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         title.elidedText(QStringLiteral("Needs your OK"), Qt::ElideRight, int(textWidth)));
        painter.setFont(captionFont());
        painter.setPen(MirlTheme::textSecondary());
        painter.drawText(QRectF(textX, title.height() + kTitleSpacing, textWidth, caption.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         caption.elidedText(QStringLiteral("Mirl is paused until you approve or deny"),
                                            Qt::ElideRight, int(textWidth)));
    }

private:
    ApprovalCard *m_card;
};

// ---- The preview box: dark rounded fill under a read-only text view ----

class ApprovalCard::PreviewBox : public QWidget
{
public:
    explicit PreviewBox(QWidget *parent)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, float(kPreviewFill)));
        painter.drawPath(continuousRoundedRect(bounds, kPreviewRadius));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kPreviewBorder)), kBorderWidth));
        const double half = kBorderWidth / 2;
        // The radius shrinks by the same half border as the rectangle, which keeps the stroke
        // parallel to the fill's corners.
        painter.drawPath(continuousRoundedRect(bounds.adjusted(half, half, -half, -half), kPreviewRadius - half));
    }
};

// ---- The shadow, a sibling laid just under the card ----

class ApprovalCard::Shadow : public QWidget
{
public:
    Shadow(ApprovalCard *card, QWidget *parent)
        : QWidget(parent)
        , m_card(card)
    {
        // The shadow reaches past the card and over its neighbours, so clicks there have to pass
        // through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_card)
            return;
        // The blur is costly: it is made once per size, tint and resolution
        // and reused while the card only changes its text.
        const QColor tint = MirlTheme::faded(ApprovalCard::riskTint(m_card->pending().risk), kShadowOpacity);
        const qreal ratio = devicePixelRatioF();
        if (m_cache.isNull() || m_cacheSize != size() || m_cacheTint != tint || m_cache.devicePixelRatio() != ratio) {
            // The pixmap is sized in device pixels: at a ratio of 1.5, a widget of 200 by 100
            // needs 300 by 150.
            m_cache = QPixmap(size() * ratio);
            m_cache.setDevicePixelRatio(ratio);
            m_cache.fill(Qt::transparent);
            // A soft shadow loses nothing at half the resolution, and its blur
            // costs a quarter: it is blurred small and drawn back at full
            // size, outside the card's own shape, so the glass stays clear.
            const QRectF glass = QRectF(rect()).adjusted(kShadowReach, kShadowReach, -kShadowReach, -kShadowReach);
            const QPainterPath shape = continuousRoundedRect(glass, kCornerRadius);
            // At least one pixel each way, since a painter cannot open on an empty image.
            QImage small((QSizeF(size()) * ratio / kShadowScale).toSize().expandedTo(QSize(1, 1)),
                         QImage::Format_ARGB32_Premultiplied);
            small.fill(Qt::transparent);
            {
                // The inner scope ends this painter before the image is drawn into the cache
                // below.
                QPainter shrunk(&small);
                shrunk.setRenderHint(QPainter::Antialiasing);
                // From widget units to pixels of the small image: 1 at a ratio of 2, and 0.5 at a
                // ratio of 1. Shape, radius and offset all have to take it, or the shadow drifts
                // from the card.
                const double scale = ratio / kShadowScale;
                Blur::paintShadow(shrunk, QTransform::fromScale(scale, scale).map(shape), tint, kShadowRadius * scale,
                                  QPointF(0, kShadowOffsetY * scale));
            }
            QPainter cache(&m_cache);
            cache.setRenderHint(QPainter::Antialiasing);
            cache.setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath outside;
            outside.addRect(QRectF(rect()));
            cache.setClipPath(outside.subtracted(shape));
            cache.drawImage(QRectF(rect()), small);
            m_cacheSize = size();
            m_cacheTint = tint;
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_cache);
    }

private:
    // The parent owns both widgets and may destroy them in either order, so the card is held by a
    // pointer that clears itself.
    QPointer<ApprovalCard> m_card;
    QPixmap m_cache;
    QSize m_cacheSize;
    QColor m_cacheTint;
};

// ---- The button ----

namespace {

// What assistive tools see of an answer button: a push button named by its
// title, which their press action clicks.
class ApprovalButtonAccessible : public QAccessibleWidget
{
public:
    explicit ApprovalButtonAccessible(ApprovalButton *button) : QAccessibleWidget(button, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<ApprovalButton *>(widget())->title();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            static_cast<ApprovalButton *>(widget())->click();
    }
};

QAccessibleInterface *approvalButtonAccessible(const QString &key, QObject *object)
{
    // Qt asks the factory about other classes too; a null answer leaves those to the next factory
    // or to Qt's own.
    if (key == QLatin1String("ApprovalButton"))
        if (auto *button = qobject_cast<ApprovalButton *>(object))
            return new ApprovalButtonAccessible(button);
    return nullptr;
}

} // namespace

ApprovalButton::ApprovalButton(const QString &title, bool prominent, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_prominent(prominent)
{
    // A static local is set up once, so the factory is installed with the first button and not
    // again for later ones.
    static const bool accessible = [] {
        QAccessible::installFactory(approvalButtonAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    // Reached with Tab but not by a click, so pressing a button with the mouse leaves the focus
    // where it was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ViewTheme::follow(this);
}

QSize ApprovalButton::sizeHint() const
{
    const QFontMetrics metrics(Style::font(Style::FontSize::body, Style::Weight::medium));
    // The height is kHeight until a larger font needs more: with a line of 30, it is at least 38.
    return {metrics.horizontalAdvance(m_title) + 2 * kPadX, std::max(kHeight, metrics.height() + 8)};
}

void ApprovalButton::click()
{
    // The mouse, the keys and the assistive press action all end here, so they give the same
    // signal.
    Q_EMIT clicked();
}

void ApprovalButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the one-pixel edge falls on whole pixels and inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline = continuousRoundedRect(bounds, kRadius);
    QColor ink;
    if (m_prominent) {
        const QColor accent = MirlTheme::accent();
        painter.fillPath(outline, accent);
        // A light accent takes black text and a darker one white: a lightness of 0.7 gives black,
        // 0.5 gives white.
        ink = accent.lightnessF() > 0.62 ? QColor(Qt::black) : QColor(Qt::white);
    } else {
        painter.fillPath(outline, QColor::fromRgbF(1, 1, 1, float(kPlainFill)));
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kPlainEdge)), 1));
        painter.drawPath(outline);
        ink = MirlTheme::text();
    }
    // Pressed wins over hovered, so the two washes do not add up. They go over the fill but under
    // the title.
    if (m_pressed)
        painter.fillPath(outline, QColor::fromRgbF(1, 1, 1, float(Style::ControlState::pressedWash)));
    else if (m_hovered)
        painter.fillPath(outline, QColor::fromRgbF(1, 1, 1, float(Style::ControlState::hoverWash)));
    painter.setFont(Style::font(Style::FontSize::body, Style::Weight::medium));
    painter.setPen(ink);
    painter.drawText(bounds, Qt::AlignCenter, m_title);
    FocusRing::noteOutline(this, outline);
}

void ApprovalButton::mousePressEvent(QMouseEvent *event)
{
    // The base class ignores the event, so other mouse buttons are passed on to the card.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    update();
}

void ApprovalButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    update();
    // Letting go outside the button cancels the press. The click comes last, so nothing here
    // touches the button after its handlers have run.
    if (rect().contains(event->position().toPoint()))
        click();
}

void ApprovalButton::keyPressEvent(QKeyEvent *event)
{
    // A focused button answers for itself: Space, Return and Enter press it.
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ApprovalButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void ApprovalButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    // Leaving also drops the press, so a release that comes later does not answer.
    m_pressed = false;
    update();
    QWidget::leaveEvent(event);
}

// ---- The card ----

ApprovalCard::ApprovalCard(QWidget *parent)
    : QWidget(parent)
{
    // The card takes focus by Tab and by click, which is what lets Return and Esc reach
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Approval required"));
    setAccessibleDescription(QStringLiteral("Mirl is paused until you approve or deny this action"));
    // The size hint is the upper limit of the height, so spare room in the pane does not stretch
    // the card.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    stack->setSpacing(kStackSpacing);

    m_header = new Header(this);
    stack->addWidget(m_header);

    auto *tool = new QVBoxLayout;
    tool->setSpacing(kToolSpacing);
    m_name = new QLabel(this);
    // With Qt's automatic format, a name that looks like markup would be rendered as such; plain
    // text shows it as it is. The same goes for the summary.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Style::font(Style::FontSize::subheadline, Style::Weight::semibold));
    m_summary = new QLabel(this);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setFont(Style::font(Style::FontSize::caption, Style::Weight::medium));
    // Where the kernel cannot wall agent commands in, every card says so.
    m_wallsNote = new QLabel(this);
    m_wallsNote->setTextFormat(Qt::PlainText);
    m_wallsNote->setWordWrap(true);
    m_wallsNote->setFont(Style::font(Style::FontSize::caption, Style::Weight::medium));
    // Asked once, when the card is built; later approvals on the same card keep this note.
    const std::optional<QString> wallsNote = AgentWalls::unavailableNote();
    m_wallsNote->setText(wallsNote.value_or(QString()));
    m_wallsNote->setVisible(wallsNote.has_value());
    tool->addWidget(m_name);
    tool->addWidget(m_summary);
    tool->addWidget(m_wallsNote);
    stack->addLayout(tool);

    m_box = new PreviewBox(this);
    auto *boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(kPreviewPadding, kPreviewPadding, kPreviewPadding, kPreviewPadding);
    m_preview = new PreviewLinesView(m_box);
    m_preview->setFrameShape(QFrame::NoFrame);
    m_preview->setFont(monoCaption());
    m_preview->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The bar stays in view while the preview holds more than it shows.
    AppStyle::keepShownWhileScrollable(m_preview->verticalScrollBar());
    m_preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the view fills its background, so the dark box painted by
    // PreviewBox shows through.
    m_preview->viewport()->setAutoFillBackground(false);
    m_preview->setAutoFillBackground(false);
    m_preview->setAccessibleName(QStringLiteral("Preview"));
    // The preview's focus ring goes round its whole box.
    FocusRing::setOutline(m_preview, [this] {
        // The ring's path is in the preview's own coordinates. With the preview at (10, 10) in the
        // box, the box's corner is at (-10, -10), hence the shift back by its position.
        return continuousRoundedRect(QRectF(m_box->rect()), kPreviewRadius).translated(-QPointF(m_preview->pos()));
    });
    QPalette dark = m_preview->palette();
    dark.setColor(QPalette::Base, Qt::transparent);
    dark.setColor(QPalette::Window, kScrollTrack);
    dark.setColor(QPalette::Button, kScrollHandle);
    m_preview->setPalette(dark);
    // This filter gets the preview's keys before the view does; the one on the viewport below is
    // for resizes.
    m_preview->installEventFilter(this);
    // The wrapped height of the text depends on the width the box ends up with.
    m_preview->viewport()->installEventFilter(this);
    boxLayout->addWidget(m_preview);
    stack->addWidget(m_box);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(kButtonSpacing);
    m_deny = new ApprovalButton(QStringLiteral("Deny"), false, this);
    m_allowWrites = new ApprovalButton(QStringLiteral("Allow writes this session"), false, this);
    m_approve = new ApprovalButton(QStringLiteral("Approve"), true, this);
    buttons->addWidget(m_deny);
    buttons->addStretch(1);
    buttons->addWidget(m_allowWrites);
    buttons->addWidget(m_approve);
    stack->addLayout(buttons);
    // Watched for Esc alone: eventFilter leaves the other keys to the button.
    for (ApprovalButton *button : {m_deny, m_allowWrites, m_approve})
        button->installEventFilter(this);
    connect(m_deny, &ApprovalButton::clicked, this, &ApprovalCard::deny);
    connect(m_allowWrites, &ApprovalButton::clicked, this, &ApprovalCard::allowWrites);
    connect(m_approve, &ApprovalButton::clicked, this, &ApprovalCard::approve);

    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    connect(&SkinStore::shared(), &SkinStore::changed, this, [this] {
        m_glass = QPixmap(); // the frost's wash is the skin's
        restyle();
    });
    restyle();
}

ApprovalCard::~ApprovalCard()
{
    // The shadow is a child of the card's parent, so Qt does not delete it with the card. If the
    // parent deleted it first, the pointer is null and this does nothing.
    delete m_shadow.data();
}

ApprovalCard *ApprovalCard::forPane(AppViewModel &model, ComposerBar &bar)
{
    auto *card = new ApprovalCard;
    // The refresh lives as long as the card and may run after the bar is gone, so the bar is held
    // by a pointer that clears itself.
    QPointer<ComposerBar> pane(&bar);
    auto refresh = [card, pane, &model] {
        if (!pane)
            return;
        // The pane's own session, which may run in the background: its
        // approval shows here, not on the focused pane.
        const std::optional<QUuid> session = pane->paneSessionID();
        // A pane without a session has nothing to approve; the model is not asked then.
        const std::optional<PendingApproval> pending = session ? model.pendingApproval(session) : std::nullopt;
        // The model reports changes of many kinds. Comparing first keeps those from refilling the
        // card, and when nothing is pending the old contents stay in place.
        if (pending && (pending->id != card->pending().id || pending->name != card->pending().name
                        || pending->preview != card->pending().preview || session != card->sessionID()))
            card->setPending(*pending, session);
    };
    // With the card as the receiver, the connection ends when the card is destroyed, so the raw
    // pointer in the lambda is not used after that.
    connect(&model, &AppViewModel::changed, card, refresh);
    connect(card, &ApprovalCard::answered, &model,
            [&model](bool approved, bool allowWrites, const std::optional<QUuid> &session) {
                model.resolveApproval(approved, allowWrites, session);
            });
    // Fills the card before the bar gets it, so an approval that is already waiting is there from
    // the start.
    refresh();
    bar.setApprovalCard(card);
    return card;
}

void ApprovalCard::setPending(const PendingApproval &pending, const std::optional<QUuid> &sessionID)
{
    // Stored first: restyle, fitPreview and the painting of header and shadow all read the risk or
    // texts from here.
    m_pending = pending;
    m_sessionID = sessionID;
    m_name->setText(pending.name);
    // The summary only when it says more than the name; it is cut after two
    // lines, so the whole of it stays in the tool tip.
    m_summary->setVisible(pending.summary != pending.name && !pending.summary.isEmpty());
    m_summary->setToolTip(pending.summary);
    // The label's own text may be cut to two lines, so assistive tools are given the whole summary
    // as its name.
    m_summary->setAccessibleName(pending.summary);
    m_allowWrites->setVisible(pending.risk == ToolRisk::write);
    // The whole command or diff, never cut: the box scrolls. The view paints
    // only the lines in view, so a long diff opens without a stall.
    m_preview->setText(pending.preview);
    restyle();
    // Runs once the texts and the summary's visibility are set, because it measures the one and
    // tests the other.
    fitPreview();
    updateGeometry();
    update();
    // The shadow is another widget, which the card's update does not repaint, and its tint follows
    // the risk.
    if (m_shadow)
        m_shadow->update();
}

QColor ApprovalCard::riskTint(ToolRisk risk)
{
    switch (risk) {
    case ToolRisk::read:
        return kSystemBlue;
    case ToolRisk::write:
        return MirlTheme::accent();
    case ToolRisk::shell:
        break;
    }
    // Shell leaves the switch by its break, so it shares this return with a value outside the
    // enum: both get the danger colour.
    return kDangerRed;
}

QColor ApprovalCard::previewColor(ToolRisk risk)
{
    switch (risk) {
    case ToolRisk::read:
        return MirlTheme::textSecondary();
    case ToolRisk::write:
        return MirlTheme::faded(MirlTheme::text(), kWritePreviewOpacity);
    case ToolRisk::shell:
        break;
    }
    return kShellPreview;
}

int ApprovalCard::previewMaxHeight(ToolRisk risk)
{
    // These are heights of the whole box; fitPreview takes the padding off to get the room for
    // text.
    switch (risk) {
    case ToolRisk::read:
        return kReadPreviewHeight;
    case ToolRisk::write:
        return kWritePreviewHeight;
    case ToolRisk::shell:
        break;
    }
    return kShellPreviewHeight;
}

QString ApprovalCard::symbolName(ToolRisk risk)
{
    switch (risk) {
    case ToolRisk::read:
        return QStringLiteral("eye");
    case ToolRisk::write:
        return QStringLiteral("pencil");
    case ToolRisk::shell:
        break;
    }
    return QStringLiteral("terminal");
}

QString ApprovalCard::badgeText(ToolRisk risk)
{
    return toRaw(risk).toUpper();
}

void ApprovalCard::deny()
{
    // The session stored with the approval goes along, so the answer belongs to the request on
    // show even if the pane has since turned to another session.
    Q_EMIT answered(false, false, m_sessionID);
}

void ApprovalCard::approve()
{
    Q_EMIT answered(true, false, m_sessionID);
}

void ApprovalCard::allowWrites()
{
    // The button is hidden for other risks, but the rule is also kept here, so a call for a read
    // or shell request sends nothing.
    if (m_pending.risk == ToolRisk::write)
        Q_EMIT answered(true, true, m_sessionID);
}

void ApprovalCard::restyle()
{
    setInk(m_name, MirlTheme::text());
    setInk(m_summary, MirlTheme::textSecondary());
    setInk(m_wallsNote, MirlTheme::textSecondary());
    // Starts from the current palette, so the transparent base and the scroll bar colours set in
    // the constructor survive.
    QPalette palette = m_preview->palette();
    // The colour depends on the risk, which is why setPending calls restyle as well as the skin's
    // change.
    palette.setColor(QPalette::Text, previewColor(m_pending.risk));
    palette.setColor(QPalette::Highlight, MirlTheme::faded(MirlTheme::accent(), 0.45));
    palette.setColor(QPalette::HighlightedText, MirlTheme::text());
    m_preview->setPalette(palette);
    update();
}

void ApprovalCard::fitPreview()
{
    // As tall as the text, at most the risk's height; the rest scrolls.
    const int maxHeight = previewMaxHeight(m_pending.risk);
    const int innerMax = maxHeight - 2 * kPreviewPadding;
    // Before the first layout the viewport may have no width; 1 keeps the measuring valid until a
    // resize brings the real one.
    const int previewWidth = std::max(1, m_preview->viewport()->width());
    // The limit is one more than the room inside, so even a height capped there is still larger
    // than innerMax and counts as overflowing.
    const int fullHeight = m_preview->textHeight(previewWidth, innerMax + 1);
    // A little slack keeps a text that just fits from showing a scroll bar.
    int height = std::min(maxHeight, fullHeight + 2 * kPreviewPadding + kPreviewSlack);
    // A text that scrolls ends on a whole line at rest: the view is cut
    // between two lines, never through one.
    if (fullHeight + kPreviewSlack > innerMax) {
        // Whole rows that fit: with 120 inside and rows of 17, 120 / 17 gives 7, so the text gets
        // 119 and the eighth row is not shown in part. The floor of 1 prevents a division by zero.
        const int row = std::max(1, m_preview->fontMetrics().lineSpacing());
        height = (innerMax / row) * row + 2 * kPreviewPadding;
    }
    // Set just when it differs. A new height makes the layout resize the card, whose resizeEvent
    // calls this method again; the second pass finds the same height and stops there.
    if (m_box->height() != height || m_box->minimumHeight() != height)
        m_box->setFixedHeight(height);
    // The summary, cut after its second line.
    if (m_summary->isVisibleTo(this))
        m_summary->setText(firstLines(m_pending.summary, m_summary->font(), m_summary->width() > 0
                                                                                 ? m_summary->width()
                                                                                 : width() - 2 * kPadding,
                                      kSummaryMaxLines));
}

const QPixmap &ApprovalCard::glass()
{
    // The frost blurs the stage behind the card: it is made once per size,
    // place over the stage, stage picture and skin, so a new approval (or a
    // scroll of the preview) repaints the card without blurring again.
    StageBackdrop *source = StageBackdrop::of(this);
    if (source != m_glassSource) {
        // The old stage is let go first, or its changes would go on clearing a frost that no
        // longer shows it.
        if (m_glassSource)
            disconnect(m_glassSource, nullptr, this, nullptr);
        m_glassSource = source;
        // A change of the stage just empties the pixmap; the blur waits for the next paint, so
        // several changes in a row cost one.
        connect(source, &StageBackdrop::changed, this, [this] { m_glass = QPixmap(); });
        m_glass = QPixmap();
    }
    const double ratio = devicePixelRatioF();
    const QPoint origin = StageBackdrop::originOf(this);
    // Compared in device pixels, with the same rounding as the pixmap's creation below: at a ratio
    // of 1.5, a width of 301 is 452 on both sides. The origin counts too, as a moved card covers
    // another part of the stage.
    if (m_glass.isNull() || m_glass.size() != size() * ratio || origin != m_glassOrigin) {
        m_glassOrigin = origin;
        m_glass = QPixmap(size() * ratio);
        m_glass.setDevicePixelRatio(ratio);
        m_glass.fill(Qt::transparent);
        QPainter p(&m_glass);
        p.setRenderHint(QPainter::Antialiasing);
        FrostShapeBackground{MirlTheme::FrostRole::card, FrostShape::roundedRect(kCornerRadius), false, false}.paint(
            p, QRectF(rect()), source->contextFor(this));
    }
    return m_glass;
}

void ApprovalCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const FrostShape shape = FrostShape::roundedRect(kCornerRadius);
    // The border is drawn over the cached frost and is not part of it, so a new risk changes the
    // edge colour without another blur.
    painter.drawPixmap(0, 0, glass());
    const QColor tint = riskTint(m_pending.risk);
    QLinearGradient edge(bounds.topLeft(), bounds.bottomRight());
    // The tint fades from the top left to the middle and ends in white at the bottom right.
    edge.setColorAt(0, MirlTheme::faded(tint, kBorderTintStrong));
    edge.setColorAt(0.5, MirlTheme::faded(tint, kBorderTintWeak));
    edge.setColorAt(1, QColor::fromRgbF(1, 1, 1, float(kBorderWhite)));
    painter.setPen(QPen(QBrush(edge), kBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape.inset(bounds, kBorderWidth / 2));
    FocusRing::noteOutline(this, shape.path(bounds));
}

bool ApprovalCard::answerKey(QKeyEvent *event)
{
    // Enter on the number pad carries the keypad modifier, so that one is let through. With
    // another held, such as Shift with Return, the key is no answer.
    if (event->modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Escape:
        deny();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        approve();
        return true;
    default:
        return false;
    }
}

void ApprovalCard::keyPressEvent(QKeyEvent *event)
{
    // Keys that are no answer go to the base class, which passes them on to the parent.
    if (!answerKey(event))
        QWidget::keyPressEvent(event);
}

bool ApprovalCard::eventFilter(QObject *watched, QEvent *event)
{
    // Just the width matters, since it decides how the text wraps. fitPreview changes the height
    // itself, and reacting to that would call it again for nothing.
    if (watched == m_preview->viewport() && event->type() == QEvent::Resize
        && static_cast<QResizeEvent *>(event)->oldSize().width() != m_preview->viewport()->width())
        fitPreview();
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The preview takes neither key; a focused button presses itself on
        // Return, and Esc denies from anywhere in the card.
        const bool onButton = watched != m_preview;
        // False lets the button have the key, so Return on a focused Deny denies; answerKey would
        // have approved.
        if (onButton && key->key() != Qt::Key_Escape)
            return false;
        // Returning true keeps the key from the watched widget, so it is not handled a second
        // time.
        if (answerKey(key))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ApprovalCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The summary's cut depends on the width, so it is done again here along with the preview's
    // height.
    fitPreview();
    placeShadow();
}

void ApprovalCard::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // The shadow lies in the parent's coordinates and does not move with the card by itself.
    placeShadow();
}

void ApprovalCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Made on show and not in the constructor, because it needs the card's parent, and forPane
    // builds the card without one.
    if (!m_shadow && parentWidget())
        m_shadow = new Shadow(this, parentWidget());
    placeShadow();
    if (m_shadow)
        m_shadow->show();
}

void ApprovalCard::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A sibling stays visible when the card hides, so it has to be hidden by hand.
    if (m_shadow)
        m_shadow->hide();
}

void ApprovalCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        // The old shadow still belongs to the former parent. Deleting it clears the pointer, so a
        // card that is hidden now gets a new one from showEvent.
        delete m_shadow.data();
        if (isVisible() && parentWidget()) {
            m_shadow = new Shadow(this, parentWidget());
            placeShadow();
            m_shadow->show();
        }
    }
}

void ApprovalCard::placeShadow()
{
    if (!m_shadow)
        return;
    // Both widgets have the same parent, so the card's geometry can be used as it is, grown by the
    // reach on each side.
    m_shadow->setGeometry(geometry().adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReach));
    // Stacking works between siblings; it is repeated here so that a newly made shadow, which
    // starts on top, goes below the card.
    m_shadow->stackUnder(this);
}
