/*
 * Lays out and paints the strip of controls and relative time under a reply, and the capsule that
 * marks a finished turn. The footer's owner pushes in actions, state, stage and ground; the
 * controls pull their inks back through closures that read those members, and clicks leave only as
 * signals. One flow calculation places the controls and the time and also answers height queries,
 * so placement and reported height follow the same wrapping rules. The capsule sizes itself from
 * its label and mark, then places the mark on resize and draws the label over its base's painting.
 */
#include "ReplyFooter.h"

#include "ActivityMarks.h"
#include "chat/MessageInks.h"
#include "theme/TextContrast.h"
#include "SpeakControl.h"
#include "model/MessageText.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "kit/ListPaint.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {

// Measuring and drawing both take the font from here, so the width reserved for the time matches
// the text painted.
QFont timeFont()
{
    return Style::font(ReplyFooter::kTimeFontSize, Style::Weight::regular);
}

} // namespace

ReplyFooter::ReplyFooter(QWidget *parent)
    : QWidget(parent)
    , m_copy(new RowButton(QStringLiteral("doc.on.doc"), tr("Copy"), this))
    , m_pin(new RowButton(QStringLiteral("pin"), tr("Pin session"), this))
    , m_speak(new SpeakControl(this))
{
    ViewTheme::follow(this);
    for (RowButton *b : {m_copy, m_pin}) {
        b->setSquare(kButtonSquare);
        b->setSymbolSize(kButtonSymbol);
        b->setWeight(Symbols::Weight::semibold);
    }
    // The closures read the current flags and stage when called, so a state change needs no new
    // ink set on the buttons.
    m_copy->setInk([this] { return m_copied ? palette().highlight : palette().primary; });
    m_pin->setInk([this] { return m_pinned ? palette().highlight : palette().primary; });
    m_speak->setForeground([this] { return palette().primary; });
    m_speak->setGround([this](const QWidget *place, const QRectF &rect) {
        if (m_ground)
            return m_ground.surface(place, rect);
        // Without a ground the surface is a single colour worked out from the stage, so it stands
        // as both ends of the span.
        const QColor surface = MessageInks::rowSurface(m_visibility, m_floor);
        return MessageInks::Span{surface, surface};
    });
    // The control is drawn a little quieter while idle.
    m_speak->setIdleOpacity(kSpeakIdleOpacity);
    // Clicks are only passed on; the footer's look changes when the owner calls setState with the
    // outcome.
    connect(m_copy, &QAbstractButton::clicked, this, &ReplyFooter::copyRequested);
    connect(m_pin, &QAbstractButton::clicked, this, &ReplyFooter::pinRequested);
    connect(m_speak, &SpeakControl::playPauseRequested, this, &ReplyFooter::speakRequested);
    connect(m_speak, &SpeakControl::rewindRequested, this, &ReplyFooter::rewindRequested);
    // Brings the controls' visibility in line with a default set of actions before the owner
    // supplies its own.
    setActions({});
}

void ReplyFooter::setActions(Actions actions)
{
    m_actions = actions;
    m_copy->setVisible(actions.copy);
    m_pin->setVisible(actions.pin);
    m_speak->setVisible(actions.speak);
    m_speak->setRewindAvailable(actions.rewind);
    relayout();
}

void ReplyFooter::setState(bool copied, bool isPinned, bool isSpeaking, bool isPaused)
{
    m_copied = copied;
    m_pinned = isPinned;
    m_copy->setSymbol(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    m_copy->setLabel(copied ? tr("Copied") : tr("Copy"));
    m_pin->setSymbol(isPinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"));
    m_pin->setLabel(isPinned ? tr("Unpin session") : tr("Pin session"));
    m_speak->setFlags(isSpeaking, isPaused);
    // The flow reads each control's size hint, so a hint changed by the new state would also move
    // the controls after it.
    relayout();
    update();
}

void ReplyFooter::setStage(double bubbleVisibility, double floorLuminance)
{
    m_visibility = bubbleVisibility;
    m_floor = floorLuminance;
    update();
    m_copy->update();
    m_pin->update();
    m_speak->update();
}

void ReplyFooter::setCreatedAt(const QDateTime &createdAt)
{
    m_createdAt = createdAt;
    update();
}

void ReplyFooter::setNow(std::function<QDateTime()> now)
{
    m_now = std::move(now);
    update();
}

void ReplyFooter::setGround(MessageInks::Ground ground)
{
    m_ground = std::move(ground);
    update();
}

// The luminance handed on for a real ground is the midpoint of its extremes: 0.2 at the darkest
// and 0.6 at the lightest give 0.4. With no ground set, the palette rests on the stage values
// alone.
MessageInks::FooterPalette ReplyFooter::palette() const
{
    if (!m_ground)
        return MessageInks::footerPaletteOver(m_visibility, m_floor);
    const MessageInks::Span surface = m_ground.surface(this, QRectF(rect()));
    return MessageInks::footerPaletteOn(m_visibility, surface,
                                        (TextContrast::luminance(surface.darkest) + TextContrast::luminance(surface.lightest)) / 2);
}

QString ReplyFooter::timeText() const
{
    // An empty clock function falls back to the current UTC time. The clock is asked on every
    // call, so the text ages without being stored.
    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTimeUtc();
    return MessageText::relativeTimeString(m_createdAt, now);
}

QList<QWidget *> ReplyFooter::shownControls() const
{
    QList<QWidget *> shown;
    for (QWidget *w : {static_cast<QWidget *>(m_copy), static_cast<QWidget *>(m_pin), static_cast<QWidget *>(m_speak)}) {
        // Tests the explicit hidden flag rather than isVisible(), which is false for every child
        // until the footer itself is shown and would leave early layouts without controls.
        if (!w->isHidden())
            shown.append(w);
    }
    return shown;
}

ReplyFooter::Flow ReplyFooter::flow(int width) const
{
    // Each item goes on the current line while it fits whole, else it starts
    // the next line; a line is one button square high.
    Flow f;
    const int line = int(kButtonSquare);
    int x = 0;
    int y = 0;
    for (QWidget *w : shownControls()) {
        const QSize s = w->sizeHint();
        // The first control on a line stays there even when it is too wide, which avoids an empty
        // line. With a spacing of 4 and two controls 28 wide in a width of 50, the second would
        // span 32 to 60, so it moves to x 0 on the next line.
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += line;
        }
        f.controls.append(QRect(x, y + (line - s.height()) / 2, s.width(), s.height()));
        x += s.width() + int(kSpacing);
    }
    const double timeWidth = QFontMetricsF(timeFont()).horizontalAdvance(timeText());
    double timeX = x + kTimeLeading;
    // The time wraps only when controls precede it; alone, it keeps the first line and is
    // shortened when painted.
    if (x > 0 && timeX + timeWidth > width) {
        timeX = kTimeLeading;
        y += line;
    }
    // The extra pixel keeps rounding from eliding text that just fits, and the lower bound of 0
    // prevents a negative width in a very narrow footer.
    f.time = QRectF(timeX, y, std::max(0.0, std::min(timeWidth + 1, width - timeX)), line);
    f.height = y + line;
    return f;
}

QSize ReplyFooter::sizeHint() const
{
    // The preferred width is that of one unwrapped line, with a gap after each control as in the
    // flow, rounded up so the time is not cut.
    double w = 0;
    for (QWidget *b : shownControls())
        w += b->sizeHint().width() + kSpacing;
    w += kTimeLeading + QFontMetricsF(timeFont()).horizontalAdvance(timeText());
    return {int(std::ceil(w)), int(kButtonSquare)};
}

int ReplyFooter::heightForWidth(int width) const
{
    return flow(width).height;
}

void ReplyFooter::resizeEvent(QResizeEvent *)
{
    relayout();
}

void ReplyFooter::relayout()
{
    const QList<QWidget *> shown = shownControls();
    const Flow f = flow(width());
    // Indexes match because the flow walks the same list of shown controls in the same order.
    for (int i = 0; i < shown.size(); ++i)
        shown[i]->setGeometry(f.controls[i]);
    // Wrapping may have changed the height, so the parent's layout is told to ask again.
    updateGeometry();
}

void ReplyFooter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(timeFont());
    p.setPen(palette().secondary);
    const QRectF at = timeRect();
    p.drawText(at, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(timeFont()).elidedText(timeText(), Qt::ElideRight, at.width()));
}

// The mark belongs to the parent by Qt's ownership; with a null parent the caller must delete it.
QWidget *makeRestingMark(double size, QWidget *parent)
{
    return new RestingActivityMark(size, parent);
}

QWidget *makeBreathingMark(double size, double density, std::optional<QColor> tint, QWidget *parent)
{
    return new BreathingActivityMark(size, density, tint, parent);
}

ReadyCapsule::ReadyCapsule(QWidget *parent)
    : FrostCapsule(parent)
    , m_mark(makeRestingMark(kMarkSize, this))
{
    setAccessibleName(tr("Ready for your next message"));
    // Gives the capsule its natural size at once, without waiting for a layout.
    resize(sizeHint());
}

QColor ReadyCapsule::textInk() const
{
    // The skin's text at 0.86; where that is too faint on the capsule (a light
    // stage under the glass), the skin's text at full strength, then the ink
    // the transcript uses on a light stage.
    return legibleInk({MirlTheme::faded(MirlTheme::text(), kTextOpacity), MirlTheme::text(),
                       MessageInks::stageText(1.0)},
                      paintedFill());
}

QSize ReadyCapsule::sizeHint() const
{
    const QFontMetricsF fm(Style::font(kTextSize));
    const double w = kPaddingX * 2 + kMarkSize + kGap + fm.horizontalAdvance(tr("Ready"));
    const double h = kPaddingY * 2 + std::max(kMarkSize, fm.height());
    return outerSize(QSizeF(w, h));
}

void ReadyCapsule::resizeEvent(QResizeEvent *)
{
    const QRectF c = capsuleRect();
    // The mark starts at the left padding and is centred vertically; the label's offset in
    // paintEvent counts on this same position.
    m_mark->move(int(c.left() + kPaddingX), int(c.center().y() - kMarkSize / 2));
}

void ReadyCapsule::paintEvent(QPaintEvent *event)
{
    // The base paints first so the label lands on top, and its painter is finished before another
    // opens on this widget.
    FrostCapsule::paintEvent(event);
    QPainter p(this);
    const QRectF c = capsuleRect();
    p.setPen(textInk());
    // Shaped once: a live resize paints the capsule at every step.
    ListPaint::drawLine(p, QRectF(c.left() + kPaddingX + kMarkSize + kGap, c.top(), c.width(), c.height()), tr("Ready"),
                        Style::font(kTextSize));
}
