/*
 * Shows a lane's message as a foldable title, with the message text below while open and, for lane
 * reports, a thank button or a status text at the right. The toggle holds the open state, and its
 * click handler creates or deletes the text label. Whether the button shows follows from
 * acknowledgementText(): an empty text means the button, otherwise paintEvent() draws the text in
 * its place. layoutAt() does the geometry both for measuring and for placing, so heightForWidth()
 * agrees with what relayout() applies.
 */
#include "FoldedLaneReply.h"

#include "FoldToggle.h"
#include "kit/RowControls.h"
#include "chat/MessageInks.h"
#include "model/MessageText.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"
#include "theme/MirlTheme.h"
#include "kit/StageBackdrop.h"
#include "theme/TextContrast.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {

QFont statusFont()
{
    return Style::font(FoldedLaneReply::kStatusSize, Style::Weight::medium);
}

QFont acceptFont()
{
    return Style::font(FoldedLaneReply::kStatusSize, Style::Weight::semibold);
}

constexpr double kTextLineSpacing = 3;

} // namespace

// "Accept and thank", in the accent.
class AcceptButton : public GlassControl
{
public:
    explicit AcceptButton(QWidget *parent)
        : GlassControl(parent)
    {
        // The class has no Q_OBJECT and so no translation context of its own; the strings are
        // looked up in that of FoldedLaneReply.
        setText(FoldedLaneReply::tr("Accept and thank"));
        setToolTip(FoldedLaneReply::tr("Send a short thanks to this lane. No extra essay."));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(acceptFont());
        return {int(std::ceil(fm.horizontalAdvance(text()) + 2)), int(std::ceil(fm.height()))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(acceptFont());
        // Straight on the stage: the accent moved until it reads across the
        // stage under it, from its darkest to its lightest.
        p.setPen(MessageInks::readableAcross(MirlTheme::accent(), stageSpanUnder(this, QRectF(rect())),
                                             TextContrast::Role::accent));
        p.drawText(QRectF(rect()), Qt::AlignCenter, text());
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), Style::Radius::tile / 2, Style::Radius::tile / 2);
        paintStateOverlays(p, outline);
    }
};

FoldedLaneReply::FoldedLaneReply(AppViewModel *app, const ChatMessage &message, const std::optional<QUuid> &sessionID,
                                 QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_toggle(new FoldToggle(this))
    , m_accept(new AcceptButton(this))
{
    ViewTheme::follow(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Qt layouts ask for heightForWidth() only when the size policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_toggle->setTitleOpacity(kTitleOpacity);
    m_toggle->setElideMode(Qt::ElideRight);
    m_toggle->setHelp(tr("Hide what the lane said"), tr("Show what the lane said"));
    // The toggle's own slot has already flipped isOpen() here. The line limit and the label must
    // be settled before relayout(), which measures both.
    connect(m_toggle, &QAbstractButton::clicked, this, [this] {
        // Closed, the title may take two lines; open, one.
        m_toggle->setMaxLines(m_toggle->isOpen() ? 1 : 2);
        delete m_text;
        m_text = nullptr;
        if (m_toggle->isOpen()) {
            m_text = new InkLabel(this);
            m_text->setFont(Style::font(kTextSize));
            m_text->setLineSpacing(kTextLineSpacing);
            // The ink is computed from m_floor when asked for, not fixed here, so refreshInk() can
            // pick up a new luminance without rebuilding the label.
            m_text->setInk([this] { return MirlTheme::faded(MessageInks::stageText(m_floor), kTextOpacity); });
            m_text->setText(laneText());
            m_text->show();
        }
        // Dropped before updateGeometry(), or a parent layout asking again at the same width would
        // get the height of the previous state. The signal goes out last, when the new geometry is
        // in place.
        m_cachedWidth = -1;
        relayout();
        updateGeometry();
        Q_EMIT toggled(m_toggle->isOpen());
    });
    connect(m_accept, &QAbstractButton::clicked, this, &FoldedLaneReply::accept);
    if (app) {
        // The thanks may be delivered from elsewhere; the control follows.
        connect(app, &AppViewModel::changed, this, &FoldedLaneReply::refreshControl);
    }
    setMessage(message, sessionID);
}

void FoldedLaneReply::setMessage(const ChatMessage &message, const std::optional<QUuid> &sessionID)
{
    // Compared before the members are overwritten. Setting the same message again keeps the fold
    // and the thank note; a new id, text or session clears the note and closes the fold.
    const bool same = message.id == m_message.id && message.content == m_message.content && sessionID == m_sessionID;
    m_message = message;
    m_sessionID = sessionID;
    m_toggle->setTitle(message.laneFoldTitle());
    setAccessibleName(message.laneFoldTitle());
    if (!same) {
        m_thankNote.reset();
        if (isOpen())
            m_toggle->click();
        m_toggle->setMaxLines(2);
    }
    refreshControl();
}

bool FoldedLaneReply::hasAcknowledgement() const
{
    return m_message.stageKind == StageKind::laneReport || m_message.content.startsWith(QLatin1String("Lane report from "));
}

bool FoldedLaneReply::alreadyThanked() const
{
    // Session, app, speaker and a matching lane are all needed; if one is missing the answer is
    // false, and the button stays on offer.
    if (!m_sessionID || !m_app)
        return false;
    const std::optional<QString> speaker = ChatMessage::laneSpeaker(m_message.content);
    if (!speaker)
        return false;
    const std::optional<QUuid> lane =
        MessageText::laneForSpeaker(m_app->conversations()->conversations(), *m_sessionID, *speaker);
    return lane && m_app->laneAlreadyThanked(*lane, *m_sessionID);
}

QString FoldedLaneReply::acknowledgementText() const
{
    if (!hasAcknowledgement())
        return {};
    // The answer to a click on this widget wins over the general "Heard you", which is for thanks
    // known only through the app.
    if (m_thankNote)
        return *m_thankNote;
    return alreadyThanked() ? tr("Heard you") : QString();
}

void FoldedLaneReply::setFloorLuminance(double floor)
{
    m_floor = floor;
    m_toggle->setFloorLuminance(floor);
    if (m_text)
        m_text->refreshInk();
    update();
}

bool FoldedLaneReply::isOpen() const
{
    return m_toggle->isOpen();
}

void FoldedLaneReply::setOpen(bool open)
{
    // Goes through click() so that the handler builds or removes the text; setting the toggle's
    // state directly would turn the chevron alone. As click() flips the state, it must be skipped
    // when nothing changes.
    if (open != isOpen())
        m_toggle->click();
}

QString FoldedLaneReply::laneText() const
{
    return MessageText::laneFoldText(m_message.content);
}

QAbstractButton *FoldedLaneReply::acceptButton() const
{
    return m_accept;
}

void FoldedLaneReply::accept()
{
    // A report that names no lane thanks none. Whatever the answer says, it
    // takes the button's place.
    const std::optional<QString> speaker = ChatMessage::laneSpeaker(m_message.content);
    m_thankNote = m_app && speaker ? m_app->acceptAndThankLane(*speaker, m_sessionID) : tr("No lane to thank.");
    // The note is stored only once the call above has returned, so a refresh that ran during the
    // call could not have seen it.
    refreshControl();
}

void FoldedLaneReply::refreshControl()
{
    const bool showButton = hasAcknowledgement() && acknowledgementText().isEmpty();
    // True when the button's state differs from the wanted one. isHidden() tells whether the
    // button itself was hidden; isVisible() would also be false while a parent is not shown.
    if (m_accept->isHidden() == showButton) {
        m_accept->setVisible(showButton);
    }
    m_cachedWidth = -1;
    relayout();
    update();
}

QSize FoldedLaneReply::statusSize() const
{
    const QString text = acknowledgementText();
    if (text.isEmpty())
        return {};
    const QFontMetricsF fm(statusFont());
    return {int(std::ceil(fm.horizontalAdvance(text) + 1)), int(std::ceil(fm.height()))};
}

// Returns the total height at `width`. With `apply` false it only measures; with true it also
// moves the children, which const allows because they are held by pointer.
int FoldedLaneReply::layoutAt(int width, bool apply) const
{
    // The control on the right keeps its size; the title takes the rest.
    QSize control;
    if (!m_accept->isHidden())
        control = m_accept->sizeHint();
    else
        control = statusSize();
    // A missing status comes as an invalid QSize, which counts as empty, so the title then gets
    // the full width without a gap.
    const int controlSpace = control.isEmpty() ? 0 : control.width() + int(kHeaderGap);
    const QSize toggle = m_toggle->sizeFor(std::max(1, width - controlSpace));
    const int headerHeight = std::max(toggle.height(), control.height());
    if (apply) {
        // Toggle and control are each centred in the taller one's height: a control 16 high beside
        // a title 32 high starts at 8.
        m_toggle->setGeometry(0, (headerHeight - toggle.height()) / 2, toggle.width(), toggle.height());
        if (!m_accept->isHidden())
            m_accept->setGeometry(width - control.width(), (headerHeight - control.height()) / 2, control.width(),
                                  control.height());
    }
    int y = headerHeight;
    if (m_text) {
        y += int(kSpacing);
        const int h = m_text->heightForWidth(width);
        if (apply)
            m_text->setGeometry(0, y, width, h);
        y += h;
    }
    return y;
}

int FoldedLaneReply::heightForWidth(int width) const
{
    // Only the width is compared, so a change to title, control or text must first set
    // m_cachedWidth to -1, as refreshControl() and the click handler do.
    if (width != m_cachedWidth) {
        m_cachedWidth = width;
        m_cachedHeight = layoutAt(width, false);
    }
    return m_cachedHeight;
}

QSize FoldedLaneReply::sizeHint() const
{
    // A narrow or not yet laid out widget is measured at 320, so the title does not wrap to a
    // passing width: 200 gives 320, 500 stays 500.
    const int w = std::max(width(), 320);
    return {w, heightForWidth(w)};
}

void FoldedLaneReply::resizeEvent(QResizeEvent *)
{
    relayout();
}

void FoldedLaneReply::relayout()
{
    layoutAt(width(), true);
}

void FoldedLaneReply::paintEvent(QPaintEvent *)
{
    const QString status = m_accept->isHidden() ? acknowledgementText() : QString();
    if (status.isEmpty())
        return;
    QPainter p(this);
    const QSize size = statusSize();
    // Repeats the header height of layoutAt() from the toggle's applied geometry, so the status
    // lines up with the title once relayout() has run.
    const int headerHeight = std::max(m_toggle->height(), size.height());
    p.setFont(statusFont());
    p.setPen(MirlTheme::faded(MessageInks::stageText(m_floor), kStatusOpacity));
    p.drawText(QRectF(width() - size.width(), (headerHeight - size.height()) / 2.0, size.width(), size.height()),
               Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, status);
}
