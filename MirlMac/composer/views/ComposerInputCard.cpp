/*
 * Draws the composer's input card and its round buttons, and carries the draft from the field to
 * the view model. Typing arrives through fieldEdited and text from outside through replaceDraft;
 * both store m_draft and update the send button, and sending or stopping reads m_draft rather than
 * the field. Model and dictation changes go through refresh, skin and typography changes through
 * applyLook, and both call relayout when sizes may have moved. The frost is kept in m_background,
 * which is reset to a null pixmap when its look changes, so that the next background() call paints
 * it again.
 */
#include "ComposerInputCard.h"

#include "composer/views/AttachmentChip.h"
#include "composer/views/ComposerFieldHook.h"
#include "composer/ComposerRules.h"
#include "kit/PromptField.h"
#include "composer/views/ComposerTrayRight.h"
#include "composer/views/TrayPopoverFrame.h"
#include "session/AppViewModel.h"
#include "speech/Dictation.h"
#include "speech/ReadAloud.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/TextContrast.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/UISkin.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <cmath>

using namespace ComposerSend;

namespace {

constexpr double kActiveFillOpacity = 0.28;
constexpr double kAccentInkOpacity = 0.95;
constexpr double kRestInkOpacity = 0.88;
constexpr double kAccentEdgeOpacity = 0.45;
constexpr double kWhiteEdgeOpacity = 0.14 * 0.95;
constexpr double kStopFillOpacity = 0.85;
const QString kStopRed = QStringLiteral("#F25247");

QFont labelFont()
{
    return Style::font(ComposerSendButton::kLabelSize, Style::Weight::semibold);
}

// Keys a click away from a popover left on `focus` go back to the composer:
// not from a field that takes typing (the user chose it) nor from another
// popover that the same click opened.
bool yieldsKeys(const QWidget *focus)
{
    if (focus->testAttribute(Qt::WA_InputMethodEnabled))
        return false;
    for (const QWidget *w = focus; w; w = w->parentWidget())
        if (qobject_cast<const TrayPopoverFrame *>(w))
            return false;
    return true;
}

} // namespace

QColor composerTrayFill(bool active)
{
    return ComposerTrayRight::trayFill(active);
}

// ---- TrayIconButton ----

TrayIconButton::TrayIconButton(const QString &symbol, const QString &accessibleName, QWidget *parent)
    : GlassControl(parent)
    , m_symbol(symbol)
{
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TrayIconButton::setFill(const QColor &fill)
{
    if (m_fill == fill)
        return;
    m_fill = fill;
    update();
}

QSize TrayIconButton::sizeHint() const
{
    return QSize(int(ComposerInputCard::kButtonSide), int(ComposerInputCard::kButtonSide));
}

void TrayIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0, 0, width(), height());
    QPainterPath outline;
    outline.addEllipse(disc);
    // The disc and its edge are laid from a kept picture: the streaming
    // reply repaints the composer beneath it several times a second.
    QPainterPath edge;
    edge.addEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    m_shape.paint(p, *this, outline, m_fill, edge, QPen(MirlTheme::faded(Qt::white, kWhiteEdgeOpacity), 1));
    // Centres the 12-point symbol: on a 26-point disc it starts at 13 - 6 = 7 points from the left
    // and the top.
    const QRectF symbol(disc.center().x() - kSymbolSize / 2, disc.center().y() - kSymbolSize / 2, kSymbolSize,
                        kSymbolSize);
    Symbols::paint(p, symbol, m_symbol, tint().value_or(Qt::white), Symbols::Weight::semibold);
    paintStateOverlays(p, outline);
}

// ---- ComposerSendButton ----

ComposerSendButton::ComposerSendButton(QWidget *parent)
    : GlassControl(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setState(false, false);
}

void ComposerSendButton::setState(bool liveHere, bool canCompose)
{
    // Taken before the flags change: the pill and the disc differ in width, and only a switch
    // between them has to announce a new size hint.
    const bool pillBefore = isQueuePill();
    m_live = liveHere;
    m_canCompose = canCompose;
    setEnabled(canCompose);
    setToolTip(liveHere ? kQueueTooltip : kSendTooltip);
    setAccessibleName(isQueuePill() ? QStringLiteral("Queue") : QStringLiteral("Send"));
    if (pillBefore != isQueuePill())
        updateGeometry();
    update();
}

QSize ComposerSendButton::sizeHint() const
{
    const int side = int(ComposerInputCard::kButtonSide);
    if (!isQueuePill())
        return QSize(side, side);
    // The width follows the label: a text 33.4 points wide gives 33.4 + 16 = 49.4, rounded up to
    // 50 so the word keeps its padding.
    const double text = QFontMetricsF(labelFont()).horizontalAdvance(QStringLiteral("Queue"));
    return QSize(int(std::ceil(text + 2 * kPillPadding)), side);
}

void ComposerSendButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double opacity = m_canCompose ? 1.0 : kDisabledOpacity;
    const QColor accent = MirlTheme::accent();
    const QRectF frame(0, 0, width(), height());
    // The edge is drawn inside the outline, one point wide.
    const QRectF inset = frame.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    QPainterPath edge;
    if (isQueuePill()) {
        outline.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        edge.addRoundedRect(inset, inset.height() / 2, inset.height() / 2);
        m_shape.paint(p, *this, outline, MirlTheme::faded(accent, kActiveFillOpacity), edge,
                      QPen(MirlTheme::faded(accent, kAccentEdgeOpacity), 1), opacity);
        // The kept shape took the opacity as an argument; the label is drawn directly and needs it
        // set on the painter.
        p.setOpacity(opacity);
        p.setFont(labelFont());
        p.setPen(MirlTheme::faded(accent, kAccentInkOpacity));
        p.drawText(frame, Qt::AlignCenter, QStringLiteral("Queue"));
    } else {
        outline.addEllipse(frame);
        edge.addEllipse(inset);
        m_shape.paint(p, *this, outline, composerTrayFill(m_canCompose), edge,
                      QPen(m_canCompose ? MirlTheme::faded(accent, kAccentEdgeOpacity)
                                        : MirlTheme::faded(Qt::white, kWhiteEdgeOpacity),
                           1),
                      opacity);
        p.setOpacity(opacity);
        const QColor ink =
            m_canCompose ? MirlTheme::faded(accent, kAccentInkOpacity) : MirlTheme::faded(MirlTheme::text(), kRestInkOpacity);
        const QRectF symbol(frame.center().x() - kLabelSize / 2, frame.center().y() - kLabelSize / 2, kLabelSize,
                            kLabelSize);
        Symbols::paint(p, symbol, QStringLiteral("arrow.up"), ink, Symbols::Weight::semibold);
    }
    paintStateOverlays(p, outline);
}

// ---- ComposerInputCard ----

ComposerInputCard::ComposerInputCard(AppViewModel &model, std::optional<QUuid> boundSessionID, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_pane(boundSessionID, false)
    , m_placeholderIndex(int(QRandomGenerator::global()->bounded(kPlaceholderCount)))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(QStringLiteral("Composer"));
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);

    m_strip = new AttachmentStrip(this);
    m_strip->setUnderlay([this] { return background(); });
    m_strip->hide();
    // Attachment calls pass the bound session, which is absent for an unbound pane; which session
    // is meant is then left to the model.
    connect(m_strip, &AttachmentStrip::removeRequested, this,
            [this](const QUuid &id) { m_model.removeAttachment(id, m_pane.boundSessionID()); });

    m_field = new PromptField(this);
    // Keys handed to the card (a tray popover closing gives them back to
    // it) go on to its field: the card itself takes no key.
    setFocusProxy(m_field);
    // An unbound pane passes no session to its field.
    m_field->setSessionID(boundSessionID);
    connect(m_field, &PromptField::textEdited, this, &ComposerInputCard::fieldEdited);
    connect(m_field, &PromptField::submitted, this, &ComposerInputCard::sendFromComposer);
    // A message that could not be sent comes back, before what was typed since.
    connect(&m_model, &AppViewModel::sendReturned, this, [this](const std::optional<QUuid> &session, const QString &text) {
        // Two absent sessions compare equal, so an unbound card with nothing selected also takes
        // back a message sent without a session. A returned "a" with "b" typed since becomes "a",
        // a line break, then "b".
        if (session != paneSessionID())
            return;
        replaceDraft(m_draft.isEmpty() ? text : text + QLatin1Char('\n') + m_draft);
        // replaceDraft changes only the card's side; the session's parked draft, emptied by
        // sendFromComposer, has to be brought level with the joined text.
        m_model.parkSessionComposer(session, m_draft);
    });
    connect(m_field, &PromptField::focusClaimed, this, &ComposerInputCard::claimComposerPane);
    connect(m_field, &PromptField::preferredHeightChanged, this, [this] {
        relayout();
        updateGeometry();
    });
    connect(m_field, &PromptField::imagePasted, this, [this](const QByteArray &png) {
        m_model.attachImageData(png, QStringLiteral("Pasted image.png"), m_pane.boundSessionID());
    });
    m_hook = new ComposerFieldHook(this);

    m_send = new ComposerSendButton(this);
    connect(m_send, &ComposerSendButton::clicked, this, [this] {
        ReadAloud::shared().stop(paneSessionID());
        sendFromComposer();
    });
    m_stop = new TrayIconButton(QStringLiteral("stop.fill"), QStringLiteral("Stop"), this);
    m_stop->setToolTip(kStopTooltip);
    m_stop->setTint(QColor(Qt::white));
    m_stop->hide();
    connect(m_stop, &TrayIconButton::clicked, this, &ComposerInputCard::stopFromComposer);

    connect(&m_model, &AppViewModel::changed, this, &ComposerInputCard::refresh);
    connect(&Dictation::shared(), &Dictation::changed, this, &ComposerInputCard::refresh);
    connect(&SkinStore::shared(), &SkinStore::changed, this, &ComposerInputCard::applyLook);
    // The text size enters cardHeight, so the surrounding layout must ask for the size hint again;
    // a skin change runs applyLook alone.
    connect(&StageTypographySettings::shared(), &StageTypographySettings::changed, this, [this] {
        applyLook();
        updateGeometry();
    });
    // Both use the field, the hook and the buttons, so they run once all children exist. refresh
    // picks up a run or dictation already under way.
    applyLook();
    refresh();
}

ComposerInputCard::~ComposerInputCard() = default;

void ComposerInputCard::setShowsSplitChrome(bool shows)
{
    m_pane = ChatPane(m_pane.boundSessionID(), shows);
}

std::optional<QUuid> ComposerInputCard::paneSessionID() const
{
    return m_pane.paneSessionID(m_model);
}

bool ComposerInputCard::isLiveHere() const
{
    return m_pane.isLiveHere(m_model);
}

QList<AttachedFile> ComposerInputCard::paneAttachments() const
{
    return m_pane.paneAttachments(m_model);
}

double ComposerInputCard::textSize() const
{
    return StageTypographySettings::shared().size();
}

void ComposerInputCard::applyLook()
{
    const double size = textSize();
    m_field->setFieldFont(Style::font(size));
    m_field->setTextColor(MirlTheme::text());
    // The caret and the selection take the skin's accent, now and on every
    // skin change (the hook's own pass runs only until it first succeeds).
    ComposerFieldHook::configure(m_field);
    // fieldHeight clamps to these bounds, so they are set before the relayout below.
    m_field->setHeights(ComposerFieldRules::minHeight(size), ComposerFieldRules::maxHeight(size));
    m_stop->setFill(MirlTheme::faded(colorFromSkinHex(kStopRed), kStopFillOpacity));
    m_hook->hostUpdated();
    m_background = QPixmap();
    relayout();
    update();
}

void ComposerInputCard::refresh()
{
    const bool live = isLiveHere();
    const bool listening = Dictation::shared().isListening();
    const QList<AttachedFile> attachments = paneAttachments();
    // The second test catches a strip whose visibility disagrees with the list: one attachment and
    // a strip not showing give false == false, so the strip is brought up to date even when the
    // lists match.
    const bool stripChanged = attachments != m_strip->attachments() || m_strip->isVisible() == attachments.isEmpty();
    if (stripChanged) {
        m_strip->setAttachments(attachments);
        m_strip->setVisible(!attachments.isEmpty());
    }
    const bool changed = stripChanged || live != m_live || listening != m_listening;
    // The listening state is painted into the frost. The test has to come before the assignment
    // below, which makes the two values equal.
    if (listening != m_listening)
        m_background = QPixmap();
    m_live = live;
    m_listening = listening;
    updateSendButton();
    m_stop->setVisible(live);
    if (changed) {
        relayout();
        updateGeometry();
        update();
    }
}

void ComposerInputCard::updateSendButton()
{
    // The button sits in no layout, so its own updateGeometry cannot move it; the card compares
    // the size hints and places it itself.
    const QSize before = m_send->sizeHint();
    m_send->setState(m_live, canCompose());
    // The Queue pill is wider than the arrow; the cluster stays right-aligned.
    if (m_send->sizeHint() != before)
        relayout();
}

void ComposerInputCard::replaceDraft(const QString &text)
{
    m_draft = text;
    // The new revision marks this text as coming from outside, so the field takes it even while
    // focused. fieldEdited leaves the revision alone because its text came from the field.
    ++m_externalRevision;
    m_field->syncWithHost(m_draft, m_externalRevision);
    m_hook->hostUpdated();
    updateSendButton();
    update();
    Q_EMIT draftChanged(m_draft);
}

void ComposerInputCard::fieldEdited(const QString &text)
{
    // Read before m_draft is overwritten, or the comparison below would see the new text twice.
    const bool wasBlank = isBlank(m_draft);
    m_draft = text;
    updateSendButton();
    // Only the placeholder's coming and going needs a repaint of the card.
    if (wasBlank != isBlank(text))
        update();
    Q_EMIT draftChanged(m_draft);
}

void ComposerInputCard::setPlaceholderIndex(int index)
{
    m_placeholderIndex = index;
    update();
}

void ComposerInputCard::advancePlaceholderIfNeeded()
{
    setPlaceholderIndex(advancedPlaceholderIndex(m_placeholderIndex, m_draft));
}

QString ComposerInputCard::fieldPlaceholder() const
{
    return ComposerSend::fieldPlaceholder(m_listening, m_live, !m_strip->attachments().isEmpty(), m_placeholderIndex);
}

bool ComposerInputCard::placeholderShown() const
{
    return isBlank(m_draft);
}

bool ComposerInputCard::canCompose() const
{
    return ComposerSend::canCompose(m_draft, int(paneAttachments().size()));
}

void ComposerInputCard::sendFromComposer()
{
    // Draft and session are copied first: replaceDraft empties m_draft, and an unbound pane works
    // out its session anew at each call. Clearing before send also means that a message coming
    // back through sendReturned is not wiped by this method.
    const QString draft = m_draft;
    if (isBlank(draft) && paneAttachments().isEmpty())
        return;
    const std::optional<QUuid> session = paneSessionID();
    replaceDraft(QString());
    m_model.setParkedBuildComposer(QString());
    m_model.parkSessionComposer(session, QString());
    m_model.send(draft, session);
}

void ComposerInputCard::stopFromComposer()
{
    const QString note = m_draft;
    const std::optional<QUuid> session = paneSessionID();
    // The draft goes along as a possible next message. It is cleared only when the model returns
    // true and the note has text; otherwise the field keeps what it held, plain spaces included.
    const bool stopped = m_model.stop(session, note);
    if (stopped && !isBlank(note)) {
        replaceDraft(QString());
        m_model.parkSessionComposer(session, QString());
        m_model.setParkedBuildComposer(QString());
    }
}

void ComposerInputCard::claimComposerPane()
{
    if (!m_pane.showsSplitChrome() || !m_pane.boundSessionID())
        return;
    QPointer<AppViewModel> model(&m_model);
    const QUuid id = *m_pane.boundSessionID();
    // Put off to the next event-loop turn, so the focus change being handled can finish first. The
    // model is the timer's context and the id is a copy, so the call does not depend on the card
    // living that long.
    QTimer::singleShot(0, &m_model, [model, id] {
        if (model)
            model->focusSplitPane(id);
    });
}

bool ComposerInputCard::paneHasFocus() const
{
    return m_pane.paneHasFocus(m_model);
}

void ComposerInputCard::restoreHeldCaret()
{
    if (m_pane.paneHasFocus(m_model))
        m_field->restoreCaretIfHeld();
}

void ComposerInputCard::moveCaretToEnd(bool reclaim)
{
    if (!m_pane.paneHasFocus(m_model) || !m_field->isVisible())
        return;
    // Keys the user has since put elsewhere (a click in the sidebar's search)
    // stay there; keys that came back to this field, or went nowhere, come here.
    QWidget *window = this->window();
    // With the keys on a visible button, a plain call returns below, while reclaim lets yieldsKeys
    // hand them over. No focus widget, the window itself or a hidden widget does not hold the
    // field back.
    QWidget *focus = window->focusWidget();
    if (focus && focus != m_field && focus != window && focus->isVisible() && !(reclaim && yieldsKeys(focus)))
        return;
    m_field->setFocus(Qt::OtherFocusReason);
    QTextCursor cursor = m_field->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_field->setTextCursor(cursor);
}

double ComposerInputCard::stripHeight() const
{
    // isHidden asks about the strip's own state; isVisible would also be false while the card is
    // not on screen, and the height would come out short.
    if (m_strip->isHidden())
        return 0;
    return kStripTop + m_strip->sizeHint().height();
}

double ComposerInputCard::fieldHeight() const
{
    return std::clamp(m_field->preferredHeight(), m_field->minHeight(), m_field->maxHeight());
}

int ComposerInputCard::cardHeight() const
{
    // The buttons need a row of at least 26 + 9 = 35. A 20-point field gives 24 + 20 = 44, and a
    // strip with a 30-point hint adds 10 + 30, so the card is 84 high unless the minimum for the
    // text size is larger.
    const double row = std::max(kTextVertical * 2 + fieldHeight(), kButtonSide + kClusterBottom);
    return int(std::ceil(std::max(ComposerFieldRules::cardMinHeight(textSize()), stripHeight() + row)));
}

bool ComposerInputCard::hasHeightForWidth() const
{
    return true;
}

int ComposerInputCard::heightForWidth(int) const
{
    // The field measures its text at its own width; a new width reaches it
    // through the next layout and moves the height from there.
    return cardHeight();
}

QSize ComposerInputCard::sizeHint() const
{
    return QSize(480, cardHeight());
}

QSize ComposerInputCard::minimumSizeHint() const
{
    // Comes to 14 + 8 + 98 + 10 + 26 = 156, which leaves 26 points for the text.
    return QSize(int(kTextLeading + kTextTrailing + kClusterWidth + kClusterTrailing + kButtonSide), cardHeight());
}

void ComposerInputCard::resizeEvent(QResizeEvent *)
{
    relayout();
}

// Places the children within the card's present size and asks for no new one; callers whose change
// can alter the height also call updateGeometry.
void ComposerInputCard::relayout()
{
    const double strip = stripHeight();
    if (!m_strip->isHidden())
        m_strip->setGeometry(int(kStripHorizontal), int(kStripTop), int(std::max(0.0, width() - 2 * kStripHorizontal)),
                             m_strip->sizeHint().height());
    // At a width of 480 the field gets 480 - 14 - 8 - 98 - 10 = 350. The cluster's width is
    // reserved whether or not Stop shows, so the text does not rewrap when a run begins.
    const double fieldWidth = std::max(1.0, width() - kTextLeading - kTextTrailing - kClusterWidth - kClusterTrailing);
    const double rowHeight = height() - strip;
    // The row is bottom-aligned: the text area sits at the bottom of the card.
    const double textArea = kTextVertical * 2 + fieldHeight();
    // At height 100, with no strip and a 20-point field, the text area is 44, so the field starts
    // at 56 + 12 = 68 and ends 12 above the bottom. The floor of zero keeps it below the strip
    // while the card is shorter than its contents need.
    const double textTop = strip + std::max(0.0, rowHeight - textArea) + kTextVertical;
    m_field->setGeometry(int(kTextLeading), int(textTop), int(fieldWidth), int(std::ceil(fieldHeight())));

    const double buttonsTop = height() - kClusterBottom - kButtonSide;
    // Send is placed from Stop's left edge even while Stop is hidden: at 480 wide Stop starts at
    // 444 and a 26-point arrow at 410. The pill grows leftwards, with 98 - 26 - 8 = 64 points
    // reserved for it.
    const double stopLeft = width() - kClusterTrailing - kButtonSide;
    m_stop->setGeometry(int(stopLeft), int(buttonsTop), int(kButtonSide), int(kButtonSide));
    const QSize send = m_send->sizeHint();
    m_send->setGeometry(int(stopLeft - kClusterSpacing - send.width()), int(buttonsTop), send.width(), send.height());
}

const QPixmap &ComposerInputCard::background()
{
    StageBackdrop *source = StageBackdrop::of(this);
    // The backdrop is looked up at each call, since the card may come to sit over another one. The
    // old one is disconnected so that it stops dropping this card's frost.
    if (source != m_backdropSource) {
        if (m_backdropSource)
            disconnect(m_backdropSource, nullptr, this, nullptr);
        m_backdropSource = source;
        // While the window is being resized the card keeps the frost it has
        // as long as its size stays, wherever the resize moves it; once the
        // resize settles it is frosted anew over the full-quality backdrop.
        connect(source, &StageBackdrop::changed, this, [this] {
            if (!m_backdropSource->isLiveResizing())
                m_background = QPixmap();
        });
        connect(source, &StageBackdrop::resizeSettled, this, [this] {
            m_background = QPixmap();
            update();
        });
        m_background = QPixmap();
    }
    const double ratio = devicePixelRatioF();
    // The frost shows the stage behind the card's place in the window.
    const QPoint origin = StageBackdrop::originOf(this);
    // Pixmap sizes count device pixels: a card of 480 by 100 at ratio 2 needs 960 by 200. A move
    // rebuilds the frost too, except during a live resize, when m_backgroundOrigin keeps the place
    // the frost was painted for.
    if (m_background.isNull() || m_background.size() != size() * ratio
        || (origin != m_backgroundOrigin && !source->isLiveResizing())) {
        m_backgroundOrigin = origin;
        m_background = QPixmap(size() * ratio);
        // Set before the painter opens, so that the drawing below is in the card's logical points.
        m_background.setDevicePixelRatio(ratio);
        m_background.fill(Qt::transparent);
        QPainter p(&m_background);
        p.setRenderHint(QPainter::Antialiasing);
        FrostFieldModifier{kCornerRadius, m_listening}.paint(p, QRectF(rect()), source->contextFor(this));
    }
    return m_background;
}

void ComposerInputCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(rect());
    p.drawPixmap(0, 0, background());
    if (m_listening) {
        // Moving in by half the ring's width, 0.75, keeps the whole stroke inside the card; the
        // radius shrinks alike to 13.25, so the ring follows the corners evenly.
        const double inset = kListeningRingWidth / 2;
        p.setPen(QPen(MirlTheme::faded(MirlTheme::accent(), kListeningRingOpacity), kListeningRingWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(continuousRoundedRect(card.adjusted(inset, inset, -inset, -inset), kCornerRadius - inset));
    }
    if (placeholderShown()) {
        const QRectF field = m_field->placeholderRect();
        p.setFont(StageTypographySettings::shared().nsFont());
        // The placeholder reads (3:1) on the field's glass as painted here.
        const FrostShapeBackground glass{MirlTheme::FrostRole::field, FrostShape::roundedRect(kCornerRadius), true, false};
        const QColor surface = glass.paintedColor(card, StageBackdrop::of(this)->contextFor(this));
        p.setPen(TextContrast::readable(MirlTheme::textTertiary(), surface, TextContrast::Role::placeholder));
        // The text gets one line's height and is elided to the field's width, so a narrow card
        // shortens it instead of wrapping.
        const QFontMetricsF metrics(p.font());
        p.drawText(QRectF(field.left(), field.top(), field.width(), metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                   metrics.elidedText(fieldPlaceholder(), Qt::ElideRight, field.width()));
    }
}
