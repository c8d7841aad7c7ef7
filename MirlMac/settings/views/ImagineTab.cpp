// The Imagine tab. It reads and writes one local reminder and opens help
// pages; nothing here reaches image generation.
#include "ImagineTab.h"

#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "kit/FocusRing.h"
#include "kit/FlowLayout.h"
#include "kit/StyledLabel.h"
#include "SettingsSection.h"
#include "SettingsView.h"
#include "SymbolGlyph.h"
#include "platform/UserDefaults.h"
#include "kit/Reveal.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"

#include <QCheckBox>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// The hosts the texts and links name.
const QString kWebHost = QStringLiteral("mirl.qelvon.com");
const QString kDocsHost = QStringLiteral("docs.qelvon.com");
const QString kCompanyHost = QStringLiteral("qelvon.com");
// Appears in a text and in no link; the URL functions below use the other three hosts.
const QString kApiHost = QStringLiteral("api.qelvon.com");

constexpr double kCaption2Size = 9;

// The path must begin with a slash, because QUrl treats a relative path after a host as invalid.
// The fragment is set just when there is one, so that the link does not end in a bare "#".
QUrl https(const QString &host, const QString &path, const QString &fragment = {})
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(path);
    if (!fragment.isEmpty())
        url.setFragment(fragment);
    return url;
}

// These return a function and not a colour, so a label can ask the theme again later instead of
// holding on to the colour that was current when it was made.
StyledLabel::ColorSource secondary() { return [] { return MirlTheme::textSecondary(); }; }
StyledLabel::ColorSource tertiary() { return [] { return MirlTheme::textTertiary(); }; }

// Toggles a check box when its separate label is clicked.
class LabelToggles : public QObject
{
public:
    // The filter does not own the box. It has to be installed on the label by the caller, and the
    // parent given here decides how long it lives.
    LabelToggles(QAbstractButton *box, QObject *parent) : QObject(parent), m_box(box) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && m_box && m_box->isEnabled()) {
            // click() takes the same route as a click on the box itself, so toggled is emitted and
            // the new state is saved by the handler connected to it. Returning true then ends the
            // handling of the release, so the label does not see it.
            m_box->click();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // A guarded pointer, because the filter lives as long as the label and the box could be
    // destroyed before it. It then reads as null and the event passes through.
    QPointer<QAbstractButton> m_box;
};

StyledLabel *heading(const QString &text, QWidget *parent)
{
    return new StyledLabel(text, Style::FontSize::caption, Style::Weight::semibold, secondary(), parent);
}

StyledLabel *small(const QString &text, QWidget *parent)
{
    return (new StyledLabel(text, kCaption2Size, Style::Weight::regular, tertiary(), parent))->wrapping();
}

} // namespace

// ---- DisclosureRow ---------------------------------------------------------------

DisclosureRow::DisclosureRow(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
    , m_animation(new QVariantAnimation(this))
{
    setText(title);
    setAccessibleName(title);
    // The row keeps no open state of its own. Whoever handles the click decides the state and
    // passes it to setOpen, so the arrow cannot disagree with the owner's flag through an
    // automatic toggle.
    setCheckable(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(Style::font(Style::FontSize::caption, Style::Weight::semibold));
    m_animation->setDuration(kTurnMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // m_turn runs from 0 for closed to 1 for open; paintEvent turns it into an angle.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_turn = value.toDouble();
        update();
    });
    // Colours are taken from the theme while painting, so a repaint is enough to follow a new
    // skin. The overload without arguments has to be named because update has several.
    connect(&SkinStore::shared(), &SkinStore::changed, this, qOverload<>(&QWidget::update));
}

// Moves the arrow and nothing else; showing or hiding the content below is up to the caller. The
// jump without animation serves a row that is created in the open state.
void DisclosureRow::setOpen(bool open, bool animated)
{
    const double target = open ? 1 : 0;
    // Stopped before either branch. A turn still running would otherwise overwrite the value set
    // directly in the branch without animation.
    m_animation->stop();
    if (!animated) {
        m_turn = target;
        update();
        return;
    }
    // Starts from where the arrow stands. Closing again when it is half open runs from 0.5 to 0,
    // with no jump to 1 first.
    m_animation->setStartValue(m_turn);
    m_animation->setEndValue(target);
    m_animation->start();
}

QSize DisclosureRow::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The text starts after the arrow and its gap, the same offset paintEvent uses, so a change to
    // one needs a change to the other. The 2 added to each side length leaves a little slack.
    return QSize(int(kChevronSize + kSpacing) + metrics.horizontalAdvance(text()) + 2, metrics.height() + 2);
}

void DisclosureRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    // The chevron: pointing right when closed, down when open.
    painter.save();
    // The origin goes to the middle of the arrow's square, which makes it the pivot of the
    // rotation. The points below are therefore given around 0, 0.
    painter.translate(kChevronSize / 2, mid);
    // 0 leaves the arrow pointing right, 0.5 turns it by 45 degrees and 1 by 90, which is down
    // because Qt's y axis grows downwards.
    painter.rotate(90 * m_turn);
    QPainterPath chevron;
    // Half the arrow's height. If kChevronSize were 12, this would be 3 and the corners would lie
    // at (-1.5, -3), (2, 0) and (-1.5, 3).
    const double half = kChevronSize / 4;
    chevron.moveTo(-half / 2, -half);
    chevron.lineTo(half / 2 + 0.5, 0);
    chevron.lineTo(-half / 2, half);
    QPen pen(MirlTheme::textTertiary(), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPath(chevron);
    // Takes back the shift and the rotation, since the title is placed in the widget's own
    // coordinates.
    painter.restore();
    painter.setFont(font());
    painter.setPen(MirlTheme::textSecondary());
    const QRectF textRect(kChevronSize + kSpacing, 0, width() - kChevronSize - kSpacing, height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), Style::Radius::tile / 2, Style::Radius::tile / 2);
    FocusRing::noteOutline(this, outline);
}

// ---- ImagineTab ------------------------------------------------------------------

QUrl ImagineTab::contentSettingsURL() { return https(kWebHost, QStringLiteral("/user-feature-controls")); }
QUrl ImagineTab::docsURL() { return https(kDocsHost, QStringLiteral("/developers/model-capabilities/images/generation")); }
// The fragment names the anchor of a single question, so the page opens at that answer. It has to
// match the anchor on the page exactly; otherwise the browser just shows the page from its top.
QUrl ImagineTab::faqURL()
{
    return https(kDocsHost, QStringLiteral("/mirl/faq"),
                 QStringLiteral("i-enabled-nsfw-but-content-is-still-being-blocked-or-moderated"));
}
QUrl ImagineTab::usePolicyURL() { return https(kCompanyHost, QStringLiteral("/legal/acceptable-use-policy")); }

// Lays out the gallery card, which is text alone, and then the card with the links, the privacy
// note, the tick box and its fold-out explanation. The parts that react to the user are the link
// buttons, the box with its label, and the fold-out row.
ImagineTab::ImagineTab(SettingsView &view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *tab = new QVBoxLayout(this);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(int(SettingsView::kColumnSpacing));

    auto *gallery = new SettingsSection(QStringLiteral("Gallery"), QStringLiteral("photo.on.rectangle.angled"), this);
    gallery->addContent(TextStyles::callout(
                            QStringLiteral("Stills you generate or drop into the Imagine gallery live on this computer only "
                                           "(in the app's data folder). Drop images on the gallery rail to import. Drag "
                                           "thumbs to reorder."),
                            secondary(), gallery)
                            ->wrapping());
    gallery->addContent(TextStyles::caption(QStringLiteral("Clear blanks the canvas. Delete soft-trashes a still with "
                                                             "Undo. Nothing here ships with the app."),
                                              tertiary(), gallery)
                            ->wrapping());
    tab->addWidget(gallery);

    auto *spicy = new SettingsSection(QStringLiteral("Spicy Mode"), QStringLiteral("flame.fill"), this);
    spicy->addContent(
        TextStyles::callout(QStringLiteral("Qelvon gates adult stills on your Mirl account. Pellumbra Mac cannot read "
                                             "or write that preference. Our Pellumbra login scopes cover chat and image "
                                             "generation only. A console API key is for ")
                                  + kApiHost + QStringLiteral(" inference, not ") + kWebHost
                                  + QStringLiteral(" account settings. The image body has no NSFW flag."),
                              secondary(), spicy)
            ->wrapping());
    spicy->addContent(
        TextStyles::caption(
            QStringLiteral("Real control: open Mirl Content Settings while signed in, then turn on Allow NSFW Content "
                           "(I'm 18+). Availability can vary by account, region, age status, and client. Spicy / "
                           "sensitive media on Korrin may also need Privacy and safety → Content you see."),
            tertiary(), spicy)
            ->wrapping());
    spicy->addContent(
        TextStyles::caption(
            QStringLiteral("Qelvon's wording: Enabling NSFW does not turn off moderation. Mirl applies safety "
                           "protections at all times, and some categories are never permitted regardless of settings "
                           "or subscription. Those include child sexual abuse material or any sexual content involving "
                           "minors, and non-consensual intimate imagery. Those protections cannot be disabled. Qelvon "
                           "does not publish full moderation rules. Do not try to circumvent safeguards. Repeated "
                           "prohibited attempts can mean enforcement, up to suspension. Apparent CSAM is reported to "
                           "NCMEC. Generated images carry a Mirl watermark; removing or obscuring provenance signals is "
                           "prohibited under their Acceptable Use Policy."),
            tertiary(), spicy)
            ->wrapping());

    // The four links wrap onto as many rows as the column needs.
    auto *links = new FlowLayout(int(kLinkSpacing), int(kLinkSpacing));
    // Makes a button and ties it to its address. The address is captured by value because the
    // handler runs long after this constructor has returned. Opening goes through the settings
    // view, so this tab does not start a browser itself. The buttons are also collected in
    // m_links, in the order they are made.
    const auto link = [this](const QString &title, ActionButton::Look look, const QUrl &url, QWidget *parent) {
        auto *button = new ActionButton(title, look, parent);
        connect(button, &QAbstractButton::clicked, this, [this, url] { m_view.openUrl(url); });
        m_links.append(button);
        return button;
    };
    ActionButton *content = link(QStringLiteral("Open Mirl Content Settings"),
                                   ActionButton::Look::borderedProminent, contentSettingsURL(), spicy);
    content->setToolTip(QStringLiteral("Signed-in Mirl Content Settings (live page). Flip Allow NSFW Content (I'm 18+), "
                                       "then Save."));
    ActionButton *docs = link(QStringLiteral("Imagine docs"), ActionButton::Look::bordered, docsURL(), spicy);
    ActionButton *faq =
        link(QStringLiteral("Mirl FAQ · NSFW still moderated"), ActionButton::Look::bordered, faqURL(), spicy);
    ActionButton *policy =
        link(QStringLiteral("Acceptable Use Policy"), ActionButton::Look::bordered, usePolicyURL(), spicy);
    // Adds the buttons in the same order in which they were created, so m_links and the order on
    // screen agree. Keep the two in step when adding a link.
    for (ActionButton *button : {content, docs, faq, policy})
        links->addWidget(button);
    spicy->addContent(links);

    auto *privacy = new QVBoxLayout;
    privacy->setContentsMargins(0, int(kNoteTop), 0, 0);
    privacy->setSpacing(int(kNoteSpacing));
    auto *privacyTitle = new QHBoxLayout;
    privacyTitle->setSpacing(int(kNoteSpacing));
    // The eye is just a picture beside the heading; no handler is attached to it here.
    privacyTitle->addWidget(new SymbolGlyph(QStringLiteral("eye"), Style::FontSize::caption, secondary(), spicy));
    privacyTitle->addWidget(heading(QStringLiteral("Stage privacy"), spicy));
    privacyTitle->addStretch(1);
    privacy->addLayout(privacyTitle);
    privacy->addWidget(TextStyles::caption(QStringLiteral("Long-press the eye (or use its menu) to switch the stage to "
                                                            "the Safe default image. Long-press again on the default to "
                                                            "restore the image you had before."),
                                             tertiary(), spicy)
                           ->wrapping());
    spicy->addContent(privacy);

    auto *checklist = new QVBoxLayout;
    checklist->setSpacing(int(kLinkSpacing));
    // The box and its label sit side by side so that the label wraps in a
    // narrow window (a check box's own text never wraps); a click on the
    // label toggles the box, as a click on a check box's text does.
    const QString checkboxText = QStringLiteral("I turned on Allow NSFW Content in Mirl Content Settings");
    m_checkbox = new QCheckBox(spicy);
    // The box is made without a text of its own, so the accessible name is what tells a screen
    // reader what it stands for.
    m_checkbox->setAccessibleName(checkboxText);
    auto *checkboxLabel =
        (new StyledLabel(checkboxText, Style::FontSize::body, Style::Weight::regular,
                           [] { return MirlTheme::text(); }, spicy))
            ->wrapping();
    // The label is the filter's parent, so the filter is freed with the widget it watches and
    // needs no clean-up of its own.
    checkboxLabel->installEventFilter(new LabelToggles(m_checkbox, checkboxLabel));
    m_checkbox->setToolTip(
        QStringLiteral("Checklist for you. Pellumbra Mac cannot read or write the real Mirl preference."));
    // Works on a copy of the box's present palette and replaces three roles, so the remaining
    // roles keep their values.
    QPalette palette = m_checkbox->palette();
    palette.setColor(QPalette::WindowText, MirlTheme::text());
    palette.setColor(QPalette::Base, MirlTheme::elevated2()); // the box, not white on the dark card
    palette.setColor(QPalette::Text, MirlTheme::text());
    m_checkbox->setPalette(palette);
    // Set before toggled is connected, so loading the stored answer does not write it straight
    // back. A key that was never stored gives no value and reads as not ticked.
    m_checkbox->setChecked(UserDefaults::shared().boolean(kNoteKey).value_or(false));
    // The reminder is this key and nothing else: no setting, no request.
    connect(m_checkbox, &QAbstractButton::toggled, this,
            [](bool on) { UserDefaults::shared().set(kNoteKey, on); });
    auto *checkboxRow = new QHBoxLayout;
    checkboxRow->setSpacing(int(kNoteSpacing));
    // Aligned to the top so that the box stays beside the first line when the label wraps onto
    // several. The label's stretch of 1 gives it the rest of the width, which it needs to wrap
    // sensibly.
    checkboxRow->addWidget(m_checkbox, 0, Qt::AlignTop);
    checkboxRow->addWidget(checkboxLabel, 1);
    checklist->addLayout(checkboxRow);

    auto *disclosureBlock = new QVBoxLayout;
    disclosureBlock->setContentsMargins(int(kDisclosureIndent), 0, 0, 0);
    disclosureBlock->setSpacing(int(kNoteSpacing));
    m_disclosure = new DisclosureRow(QStringLiteral("What this checkbox does"), spicy);
    m_disclosure->setToolTip(QStringLiteral("Show what this local checklist does and does not do"));
    disclosureBlock->addWidget(m_disclosure);
    // The explanation is a widget and not a bare layout, because it has to be shown, hidden and
    // measured as a whole.
    m_explanation = new QWidget(spicy);
    auto *explanation = new QVBoxLayout(m_explanation);
    explanation->setContentsMargins(int(kExplanationIndent), 0, 0, 0);
    explanation->setSpacing(int(kNoteSpacing));
    explanation->addWidget(heading(QStringLiteral("What ticking this does"), m_explanation));
    explanation->addWidget(small(QStringLiteral("Saves a yes/no on this computer only, so you can remember you already "
                                                "flipped Mirl's real switch."),
                                 m_explanation));
    explanation->addSpacing(int(kExplanationGap));
    explanation->addWidget(heading(QStringLiteral("What it does not do"), m_explanation));
    explanation->addWidget(small(QStringLiteral("Does not call ") + kWebHost
                                     + QStringLiteral(". Does not change your Mirl account. Does not unlock filters in "
                                                      "Imagine. Does not send an NSFW flag on image requests. Does not "
                                                      "sync across devices."),
                                 m_explanation));
    explanation->addSpacing(int(kExplanationGap));
    explanation->addWidget(small(QStringLiteral("Real control stays on Mirl Content Settings: Allow NSFW Content (I'm "
                                                "18+)."),
                                 m_explanation));
    disclosureBlock->addWidget(m_explanation);
    checklist->addLayout(disclosureBlock);
    spicy->addContent(checklist);
    tab->addWidget(spicy);

    // The open state belongs to the settings view, so it outlives a tab switch.
    m_disclosure->setOpen(m_view.spicyNoteExpanded, false);
    // Applied directly and not through the animation, so a tab that is built while the note is
    // open shows it open from the start.
    m_explanation->setVisible(m_view.spicyNoteExpanded);
    m_explanationReveal = new Reveal(m_explanation, {kExplanationMs, Style::easeOut(), QPoint(), true});
    connect(m_disclosure, &QAbstractButton::clicked, this, [this] {
        // The flag in the view is flipped first, and both the arrow and the explanation then take
        // their direction from it, so the two cannot drift apart.
        m_view.spicyNoteExpanded = !m_view.spicyNoteExpanded;
        m_disclosure->setOpen(m_view.spicyNoteExpanded, true);
        // It comes down from its own top edge, the whole of its height.
        if (!m_explanationReveal->isRunning())
            m_explanationReveal->setSlide(QPoint(0, -m_explanation->sizeHint().height()));
        // Called even while a reveal is running, so a second click can change the direction
        // midway. The slide distance is replaced just when nothing is moving, which keeps the
        // offset steady during a run. An explanation 120 high gets the offset (0, -120), its full
        // height upwards, measured anew because wrapping can change it.
        m_explanationReveal->setShown(m_view.spicyNoteExpanded);
    });
}
