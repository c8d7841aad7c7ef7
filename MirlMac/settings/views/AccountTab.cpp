/*
 * Builds the account page as a column of cards and keeps it in step with two sources, the sign-in
 * object and the settings view. Clicks go out through short methods that act on those objects
 * directly or start a static coroutine for work that has to be awaited. Results don't touch the
 * tab's widgets directly: they go to the view as flags, key text and a banner, and the change
 * signals then bring the refresh methods round. The cards must be built before the first refresh,
 * because the refresh methods use the widget pointers unchecked. The coroutines hold a guarded
 * pointer to the view rather than the tab, and look at it again after each wait.
 */
#include "AccountTab.h"
#include "kit/TextField.h"

#include "kit/ActivitySpinner.h"
#include "ClinkingGlasses.h"
#include "kit/FlowLayout.h"
#include "kit/ActionButton.h"
#include "kit/StyledLabel.h"
#include "SettingsSection.h"
#include "SettingsView.h"
#include "platform/MirlError.h"
#include "service/PellumbraAuth.h"
#include "service/ServiceEndpoints.h"
#include "session/AppViewModel.h"
#include "store/SecretsStore.h"
#include "theme/MirlTheme.h"
#include "theme/OutsideLinks.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The key field: 10 points of padding on a rounded fill of the skin's
// second elevation with a 1-point border.
constexpr double kFieldPadding = 10;
// Shared by the fill, the border and the focus ring, so that all three follow the same corner.
constexpr double kFieldRadius = 8;
// Gaps of the card's rows and columns.
constexpr double kActionSpacing = 8;
constexpr double kStatusSpacing = 4;
// Replaces the usual 8 only as the first gap of the tip row's flow layout; the second stays
// kActionSpacing.
constexpr double kTipRowSpacing = 14;
// The tip button's fill: a fixed blue, the same on every skin.
const QColor kTipBlue = QColor::fromRgbF(0, 0.48f, 0.8f, 1);

const QString kNotConnected = QStringLiteral("Not connected. Sign in or import your Mirl CLI session.");
const QString kCouldNotOpenTipJar = QStringLiteral("Couldn’t open PayPal.");

// Hands back a function rather than a colour, so each call reads the skin in force at that moment.
// A colour taken here would stay that of the skin the label was built under.
StyledLabel::ColorSource textColor()
{
    return [] { return MirlTheme::text(); };
}
StyledLabel::ColorSource secondaryColor()
{
    return [] { return MirlTheme::textSecondary(); };
}
StyledLabel::ColorSource tertiaryColor()
{
    return [] { return MirlTheme::textTertiary(); };
}

// A masked text field drawn in the skin's field colours.
class SecureField : public QWidget
{
public:
    // The edit is a child inset by the padding, while the box around it is painted by this widget.
    // That is why the edit's own frame is turned off and its base made transparent.
    explicit SecureField(QWidget *parent) : QWidget(parent), m_edit(new TextField(this))
    {
        m_edit->setFrame(false);
        m_edit->setEchoMode(QLineEdit::Password);
        m_edit->setPlaceholderText(QStringLiteral("Qelvon API key"));
        m_edit->setAccessibleName(QStringLiteral("Qelvon API key"));
        m_edit->setFont(Style::font(Style::FontSize::body));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(int(kFieldPadding), int(kFieldPadding), int(kFieldPadding), int(kFieldPadding));
        layout->addWidget(m_edit);
        // The field's focus ring goes round the whole box.
        FocusRing::setOutline(m_edit, [this] {
            // The outline is built in the box's coordinates but has to be given in the edit's,
            // hence the shift by minus the edit's position. With the edit at (10, 10), the box's
            // top left corner becomes (-10, -10), outside the edit on both sides.
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), kFieldRadius, kFieldRadius);
            return shape.translated(-QPointF(m_edit->pos()));
        });
        // The box takes whatever width the card gives it but keeps the height of its size hint, so
        // spare vertical room does not stretch it.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        applyColors();
        // The skin store is shared and the field is not, so the field is the connection's context:
        // the connection ends when the field is destroyed.
        connect(&SkinStore::shared(), &SkinStore::changed, this, [this] { applyColors(); });
    }

    QLineEdit *edit() const { return m_edit; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kFieldRadius, kFieldRadius);
        p.fillPath(shape, MirlTheme::elevated2());
        p.setPen(QPen(MirlTheme::border(), 1));
        // A 1-point pen is centred on its path, so half of it would fall outside the widget and be
        // clipped. Moving the rectangle in by 0.5 keeps the whole stroke inside: a width of 200 is
        // drawn from 0.5 to 199.5. The radius shrinks by the same 0.5, to 7.5, so the border's
        // curve stays concentric with the fill's.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kFieldRadius - 0.5, kFieldRadius - 0.5);
    }

    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::ChildAdded || e->type() == QEvent::FocusIn)
            update();
        return QWidget::event(e);
    }

private:
    // Starts from the edit's present palette, so roles not set here keep their values. It has to
    // run again on each skin change, because a palette stores plain colours and not their source.
    void applyColors()
    {
        QPalette p = m_edit->palette();
        // Lets the fill painted by the box show through behind the text.
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, MirlTheme::text());
        p.setColor(QPalette::PlaceholderText, MirlTheme::textTertiary());
        p.setColor(QPalette::Highlight, MirlTheme::faded(MirlTheme::accent(), 0.4));
        m_edit->setPalette(p);
        // The palette covers the edit alone; the fill and border are read from the theme in
        // paintEvent, so the box needs its own repaint.
        update();
    }

    QLineEdit *m_edit;
};

// A leading row of widgets that wraps onto further lines when the column is narrow.
FlowLayout *buttonRow(std::initializer_list<QWidget *> widgets, double spacing = kActionSpacing)
{
    // Only the first gap follows the argument. The tip row passes 14 and gets 14 and 8; the other
    // rows get 8 and 8.
    auto *row = new FlowLayout(int(spacing), int(kActionSpacing));
    for (QWidget *w : widgets)
        row->addWidget(w);
    // The layout is returned without a parent, so the caller must hand it to a widget with
    // setLayout or to another layout with addLayout, which then owns it.
    return row;
}

// A widget that stands in the column holding one row of widgets, leading.
QWidget *rowWidget(std::initializer_list<QWidget *> widgets, QWidget *parent)
{
    // Setting the layout makes the host the parent of the row's widgets. refreshSignIn relies on
    // this: it reaches a row through a button's parentWidget() and hides the whole row, so no
    // empty host keeps its place and gap in the column.
    auto *host = new QWidget(parent);
    host->setLayout(buttonRow(widgets));
    return host;
}

} // namespace

StatusDot::StatusDot(QWidget *parent) : QWidget(parent)
{
    // Equal sides make the ellipse drawn in paintEvent a circle.
    setFixedSize(int(kSide), int(kSide));
    ViewTheme::follow(this);
}

// The accessible name says in words what the dot otherwise tells by colour alone. It is first set
// by the refresh at the end of the tab's constructor.
void StatusDot::setSignedIn(bool signedIn)
{
    m_signedIn = signedIn;
    setAccessibleName(signedIn ? QStringLiteral("Signed in") : QStringLiteral("Not signed in"));
    update();
}

// Asked at each paint instead of being stored, so the success colour is that of the current skin;
// the orange is fixed.
QColor StatusDot::color() const
{
    return m_signedIn ? MirlTheme::success() : kOrange;
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color());
    p.drawEllipse(QRectF(rect()));
}

// The order matters: the build methods create the widgets, then the signals are connected, and the
// refreshes come last because they use those widgets.
AccountTab::AccountTab(SettingsView &view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(SettingsView::kColumnSpacing));
    column->addWidget(buildSignInSection());
    column->addWidget(buildKeySection());
    column->addWidget(buildUsageSection());
    column->addWidget(buildTipSection());

    connect(&m_view.auth(), &PellumbraAuth::changed, this, &AccountTab::refreshSignIn);
    connect(&m_view, &SettingsView::apiKeyInputChanged, this, [this] {
        // Typing goes to the view and can come back here as a change signal. Setting the same text
        // again would move the cursor to the end in the middle of an edit, so the field is written
        // only when it differs, as after an import.
        if (m_keyField->text() != m_view.apiKeyInput())
            m_keyField->setText(m_view.apiKeyInput());
        refreshKeyButtons();
    });
    // Each new banner follows an action that may have stored or removed the
    // key: ask the store again whether "Clear key" belongs.
    connect(&m_view, &SettingsView::bannerChanged, this, &AccountTab::lookUpStoredKey);
    // The signals report later changes only, so the state that already holds when the tab opens is
    // read once here.
    refreshSignIn();
    refreshKeyButtons();
    lookUpStoredKey();
}

// Only puts the path together; whether the file exists is not checked here.
QString AccountTab::mirlCLIAuthPath()
{
    return QDir::homePath() + QStringLiteral("/.mirl/auth.json");
}

// Creates the widgets for both the idle and the signing-in state at once. The mode, detail and
// code lines start empty, and refreshSignIn fills them and picks which set shows, so this method
// must run before it.
QWidget *AccountTab::buildSignInSection()
{
    auto *section = new SettingsSection(QStringLiteral("Pellumbra (your Qelvon subscription)"),
                                        QStringLiteral("sparkles"), this);

    // Status: the mode line, the account or the not-connected line, where the
    // command-line login lives; the dot on the trailing side.
    m_modeLine = (new StyledLabel({}, Style::FontSize::subheadline, Style::Weight::medium, textColor()))->wrapping();
    m_detailLine = TextStyles::caption({}, secondaryColor())->wrapping();
    m_pathLine = TextStyles::caption2(QStringLiteral("Mirl CLI session lives at: ~/.mirl/auth.json"), tertiaryColor())
                     ->selectable()
                     ->wrapping();
    auto *lines = new QVBoxLayout;
    lines->setSpacing(int(kStatusSpacing));
    lines->addWidget(m_modeLine);
    lines->addWidget(m_detailLine);
    lines->addWidget(m_pathLine);
    m_dot = new StatusDot;
    auto *status = new QHBoxLayout;
    // The stretch of 1 gives the text all the spare width, which lets the lines wrap and pushes
    // the dot to the trailing edge.
    status->addLayout(lines, 1);
    status->addWidget(m_dot, 0, Qt::AlignVCenter);
    section->addContent(status);

    // The idle set.
    m_signIn = new ActionButton(QStringLiteral("Sign in with Pellumbra"), ActionButton::Look::borderedProminent);
    m_signIn->setLeadingSymbol(QStringLiteral("person.badge.key.fill"));
    connect(m_signIn, &QAbstractButton::clicked, this, &AccountTab::signIn);
    m_import = new ActionButton(QStringLiteral("Import from Mirl CLI"), ActionButton::Look::bordered);
    m_import->setLeadingSymbol(QStringLiteral("square.and.arrow.down"));
    m_import->setToolTip(QStringLiteral("Import from ~/.mirl/auth.json"));
    connect(m_import, &QAbstractButton::clicked, this, &AccountTab::importMirlCLI);
    m_signOut = new ActionButton(QStringLiteral("Sign out Pellumbra"), ActionButton::Look::bordered);
    m_signOut->setDestructive(true);
    connect(m_signOut, &QAbstractButton::clicked, this, &AccountTab::signOut);
    // Each button has a row widget of its own, so the sign-out row can be hidden without
    // disturbing the other two.
    m_idleSet = new QWidget;
    auto *idle = new QVBoxLayout(m_idleSet);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(int(kActionSpacing));
    idle->addWidget(rowWidget({m_signIn}, m_idleSet));
    idle->addWidget(rowWidget({m_import}, m_idleSet));
    idle->addWidget(rowWidget({m_signOut}, m_idleSet));

    // The signing-in set.
    m_signingInSet = new QWidget;
    auto *signing = new QVBoxLayout(m_signingInSet);
    signing->setContentsMargins(0, 0, 0, 0);
    signing->setSpacing(int(kActionSpacing));
    auto *spinner = new ActivitySpinner(ActivitySpinner::kRegularSide);
    auto *waiting = TextStyles::callout(QStringLiteral("Waiting for browser approval…"), textColor());
    m_waitingRow = rowWidget({spinner, waiting}, m_signingInSet);
    m_codeLine = (new StyledLabel({}, Style::FontSize::title3, Style::Weight::semibold, textColor()))
                     ->monospaced()
                     ->selectable();
    m_openPage = new ActionButton(QStringLiteral("Open sign-in page"), ActionButton::Look::link);
    connect(m_openPage, &QAbstractButton::clicked, this, [this] {
        // The address is read at the click, not when the button is built, because it exists only
        // during a sign-in. If it has gone by then, the click does nothing.
        if (const auto url = m_view.auth().signInVerificationURL())
            m_view.openUrl(*url);
    });
    m_cancel = new ActionButton(QStringLiteral("Cancel"), ActionButton::Look::bordered);
    // Only passes the request on. The switch back to the idle set is made by refreshSignIn when
    // the sign-in object reports its change.
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_view.auth().cancelSignIn(); });
    signing->addWidget(m_waitingRow);
    signing->addWidget(m_codeLine);
    signing->addWidget(rowWidget({m_openPage}, m_signingInSet));
    signing->addWidget(rowWidget({m_cancel}, m_signingInSet));

    auto *actions = new QWidget;
    auto *actionsColumn = new QVBoxLayout(actions);
    actionsColumn->setContentsMargins(0, 0, 0, 0);
    // refreshSignIn shows one of the two sets at a time, so no gap is needed between them.
    actionsColumn->setSpacing(0);
    actionsColumn->addWidget(m_idleSet);
    actionsColumn->addWidget(m_signingInSet);
    section->addContent(actions);

    section->addContent(TextStyles::caption(
        QStringLiteral("This uses the same Pellumbra login as Mirl Build. You should not need a separate paid API key "
                       "for normal use."),
        secondaryColor())->wrapping());
    return section;
}

QWidget *AccountTab::buildKeySection()
{
    auto *section = new SettingsSection(QStringLiteral("API key (Imagine / fallback)"), QStringLiteral("key.fill"), this);
    auto *field = new SecureField(section);
    m_keyField = field->edit();
    m_keyField->setText(m_view.apiKeyInput());
    // textEdited fires for the user's edits and not for setText, so text written into the field by
    // the constructor's handler is not sent back to the view.
    connect(m_keyField, &QLineEdit::textEdited, this, [this](const QString &text) { m_view.setApiKeyInput(text); });
    section->addContent(field);

    m_saveKey = new ActionButton(QStringLiteral("Save to Keyring"), ActionButton::Look::borderedProminent);
    connect(m_saveKey, &QAbstractButton::clicked, this, &AccountTab::saveKey);
    m_importKey = new ActionButton(QStringLiteral("Import from env / config"), ActionButton::Look::bordered);
    connect(m_importKey, &QAbstractButton::clicked, this, &AccountTab::importKey);
    m_clearKey = new ActionButton(QStringLiteral("Clear key"), ActionButton::Look::bordered);
    m_clearKey->setDestructive(true);
    m_clearKey->hide(); // until the store says a key is there
    connect(m_clearKey, &QAbstractButton::clicked, this, &AccountTab::clearKey);
    section->addContent(rowWidget({m_saveKey, m_importKey, m_clearKey}, section));

    section->addContent(TextStyles::caption(
        QStringLiteral("Chat stays on Pellumbra. Paste a console key only if Imagine image gen needs it (or OAuth is "
                       "broken). Not a pay-per-token chat app."),
        secondaryColor())->wrapping());
    return section;
}

QWidget *AccountTab::buildUsageSection()
{
    auto *section = new SettingsSection(QStringLiteral("Plan usage (on Qelvon, not here)"),
                                        QStringLiteral("chart.bar.xaxis"), this);
    section->addContent(TextStyles::callout(
        QStringLiteral("Pellumbra Mac can estimate how full this thread is against the model window (the ring next to "
                       "Model in the composer). That is context pressure for one session, not your Pellumbra plan."),
        secondaryColor())->wrapping());
    section->addContent(TextStyles::caption(
        QStringLiteral("We do not receive weekly Pellumbra allowance used, remaining quota, or reset time on the login "
                       "or stream we use. A console API key also does not expose consumer Pellumbra plan usage. "
                       "Nothing in this app can invent those numbers honestly."),
        tertiaryColor())->wrapping());
    section->addContent(
        TextStyles::caption(QStringLiteral("Check usage where Qelvon shows it for your account:"), tertiaryColor())
            ->wrapping());

    // The address is captured by value because the click comes long after this method and its
    // locals are gone.
    const auto link = [this](const QString &title, ActionButton::Look look, const QUrl &url, const QString &tip) {
        auto *button = new ActionButton(title, look);
        button->setToolTip(tip);
        connect(button, &QAbstractButton::clicked, this, [this, url] { m_view.openUrl(url); });
        return button;
    };
    // The paths below are joined on as plain text and bring their own leading slash.
    const QString site = ServiceEndpoints::consumerSite();
    auto *links = new QWidget(section);
    auto *linkRows = new QVBoxLayout(links);
    linkRows->setContentsMargins(0, 0, 0, 0);
    linkRows->setSpacing(int(kActionSpacing));
    linkRows->addLayout(buttonRow(
        {link(QStringLiteral("Mirl usage"), ActionButton::Look::borderedProminent,
              QUrl(site + QStringLiteral("/usage?_s=usage")),
              QStringLiteral("Signed-in Mirl usage for your Pellumbra plan, when Qelvon surfaces it there.")),
         link(QStringLiteral("Usage top-up"), ActionButton::Look::bordered, QUrl(site + QStringLiteral("/usage/topup")),
              QStringLiteral("Mirl usage top-up, when available on your account."))}));
    linkRows->addLayout(buttonRow(
        {link(QStringLiteral("Qelvon console"), ActionButton::Look::bordered,
              QUrl(ServiceEndpoints::apiConsole() + QStringLiteral("/")),
              QStringLiteral("API console billing and usage for console keys (not the same as Pellumbra chat quota).")),
         link(QStringLiteral("Mirl account"), ActionButton::Look::bordered, QUrl(site + QStringLiteral("/")),
              QStringLiteral("Open Mirl signed-in. Plan and usage chrome lives on their site and apps."))}));
    section->addContent(links);

    section->addContent(TextStyles::caption2(
        QStringLiteral("Local Overview in this app only counts sessions and activity on this computer. It is not your Qelvon "
                       "weekly plan."),
        tertiaryColor())->wrapping());
    return section;
}

// Whether there is a tip address is decided once, as the card is built. With one, the button and
// the glasses are made and m_notLinked stays null; without one it is the other way round, so
// callers of those accessors must expect null.
QWidget *AccountTab::buildTipSection()
{
    auto *section = new SettingsSection(QStringLiteral("Free · optional tip"), QStringLiteral("heart.fill"), this);
    section->addContent(TextStyles::callout(
        QStringLiteral("Pellumbra Mac is free to download and use. No trial. No locked features. No card required for "
                       "the app."),
        secondaryColor())->wrapping());
    section->addContent(TextStyles::caption(
        QStringLiteral("If it earns a place on your desk, you can tip via PayPal. Totally optional. Your Pellumbra "
                       "subscription is still through Qelvon."),
        tertiaryColor())->wrapping());

    if (m_view.tipJarURL()) {
        m_tip = new ActionButton(QStringLiteral("Buy me a drink"), ActionButton::Look::borderedProminent);
        m_tip->setFillTint(kTipBlue);
        m_tip->setTitleWeight(Style::Weight::semibold);
        m_tip->setLeadingSymbol(QStringLiteral("heart.fill"));
        m_tip->setTrailingSymbol(QStringLiteral("arrow.up.right"));
        m_tip->setToolTip(Donation::buttonHelp);
        connect(m_tip, &QAbstractButton::clicked, this, &AccountTab::openTipJar);
        // The glasses run the same action as the button beside them, including its error banner.
        m_glasses = new ClinkingGlasses([this] { openTipJar(); });
        auto *row = new QWidget(section);
        row->setLayout(buttonRow({m_tip, m_glasses}, kTipRowSpacing));
        section->addContent(row);
        section->addContent(TextStyles::caption2(
            QStringLiteral("Opens PayPal in your browser. Optional. The app never requires it."), tertiaryColor())
                                  ->wrapping());
    } else {
        m_notLinked = TextStyles::caption2(
            QStringLiteral("PayPal not linked yet. To offer a tip jar, create a personal payment link, put its handle "
                           "into the tip-jar handle build setting and rebuild. Download stays free."),
            tertiaryColor())->wrapping();
        section->addContent(m_notLinked);
    }
    return section;
}

// Derives everything on the card from the sign-in object on each call and remembers nothing
// between calls, so it can run at any time and in any number once the card is built.
void AccountTab::refreshSignIn()
{
    const PellumbraAuth &auth = m_view.auth();
    m_modeLine->setText(auth.authModeDescription());
    // The second line: the account's address when the session has one (even
    // an empty one), the not-connected line when signed out, else nothing.
    const auto &session = auth.session();
    if (session && session->email) {
        m_detailLine->setText(*session->email);
        m_detailLine->show();
    } else if (!auth.isSignedIn()) {
        m_detailLine->setText(kNotConnected);
        m_detailLine->show();
    } else {
        m_detailLine->hide();
    }
    m_dot->setSignedIn(auth.isSignedIn());

    const bool signingIn = auth.isSigningIn();
    // The two sets are opposites of one flag, so exactly one of them is meant to show.
    m_idleSet->setVisible(!signingIn);
    m_signingInSet->setVisible(signingIn);

    const bool importing = auth.isImporting();
    // During an import neither a sign-in nor a second import can be started from here. The import
    // button also shows that it is busy.
    m_signIn->setEnabled(!importing);
    // Signed in, signing in again is no longer the action that matters.
    m_signIn->setLook(auth.isSignedIn() ? ActionButton::Look::bordered : ActionButton::Look::borderedProminent);
    m_import->setEnabled(!importing);
    m_import->setBusy(importing);
    // The row is hidden rather than the button, so the column closes up around it.
    m_signOut->parentWidget()->setVisible(auth.isSignedIn());

    const auto code = auth.signInUserCode();
    m_codeLine->setVisible(code.has_value());
    // Without a code the line is emptied as well as hidden, so a code from an earlier sign-in does
    // not stay in it. A code of AB12 would read "Code: AB12".
    m_codeLine->setText(code ? QStringLiteral("Code: ") + *code : QString());
    m_openPage->parentWidget()->setVisible(auth.signInVerificationURL().has_value());
}

// Tests the text trimmed, just as saveKey trims it: three spaces leave the button off, and a key
// with a trailing space turns it on and is stored without the space.
void AccountTab::refreshKeyButtons()
{
    m_saveKey->setEnabled(!m_view.apiKeyInput().trimmed().isEmpty());
}

void AccountTab::lookUpStoredKey()
{
    // "Clear key" is offered only while the store holds a key.
    const quint64 lookup = ++m_keyLookup;
    QPointer<AccountTab> self(this);
    // The store answers later, and several lookups can be under way at once. Each takes the next
    // number, and only the answer to the newest is used: if lookups 1 and 2 are running and 1
    // answers last, 1 no longer equals m_keyLookup and its stale result is dropped.
    QCoro::connect(SecretsStore::loadAPIKey(), this, [self, lookup](std::optional<QString> key) {
        if (self && lookup == self->m_keyLookup)
            self->m_clearKey->setVisible(key.has_value());
    });
}

void AccountTab::signIn()
{
    // The banner is set before the sign-in starts, so a banner set while it is starting would not
    // be overwritten by this one.
    m_view.setBanner(SettingsBanner::info(QStringLiteral("Opening browser for Pellumbra sign-in…")));
    m_view.auth().startDeviceSignIn();
}

void AccountTab::signOut()
{
    runSignOut(&m_view);
}

// Static and given the view instead of the tab, so that nothing after the wait depends on the tab
// still being there.
QCoro::Task<void> AccountTab::runSignOut(QPointer<SettingsView> view)
{
    co_await view->auth().signOut();
    // The settings view may have been destroyed while the sign-out was awaited; the guarded
    // pointer is then null and there is nothing left to update.
    if (!view)
        co_return;
    view->refreshSignInFlags();
    view->setBanner(SettingsBanner::info(QStringLiteral("Signed out of Pellumbra session.")));
}

void AccountTab::importMirlCLI()
{
    m_view.setBanner(SettingsBanner::info(QStringLiteral("Importing from ") + mirlCLIAuthPath() + QStringLiteral("…")));
    // One turn of the event loop first, so the banner shows before the import runs.
    QPointer<SettingsView> view(&m_view);
    // The view is the timer's context, so if it is destroyed before the event loop turns, the
    // import is not started.
    QTimer::singleShot(0, view, [view] { runImport(view); });
}

QCoro::Task<void> AccountTab::runImport(QPointer<SettingsView> view)
{
    if (!view)
        co_return;
    PellumbraAuth &auth = view->auth();
    QString status;
    // A null string means no failure. The message is carried out of the handler so that success
    // and failure both pass the check on the view below before it is used.
    QString failure;
    try {
        status = co_await auth.importFromMirlCLI();
    } catch (const MirlError &error) {
        failure = error.description();
    }
    if (!view)
        co_return;
    if (!failure.isNull()) {
        // A failed import is reported twice, in the banner and in an alert; the key actions use
        // the banner alone.
        view->setBanner(SettingsBanner::error(failure));
        view->presentAlert(QStringLiteral("Import failed"), failure);
        co_return;
    }
    view->refreshSignInFlags();
    view->setBanner(SettingsBanner::success(status));
    view->presentAlert(QStringLiteral("Pellumbra connected"), status);
}

void AccountTab::saveKey()
{
    // The key is read and trimmed before the coroutine starts, so edits made during the save do
    // not change what is stored.
    runSaveKey(&m_view, m_view.apiKeyInput().trimmed());
}

// The key is taken by value because a coroutine keeps its parameters in its own frame: a reference
// to the caller's temporary would dangle after the first wait.
QCoro::Task<void> AccountTab::runSaveKey(QPointer<SettingsView> view, QString key)
{
    QString failure;
    try {
        co_await SecretsStore::saveAPIKey(key);
    } catch (const MirlError &error) {
        failure = error.description();
    }
    if (!view)
        co_return;
    if (!failure.isNull()) {
        view->setBanner(SettingsBanner::error(failure));
        // The text in the field is left as typed, so the user can try again.
        co_return;
    }
    view->refreshSignInFlags();
    // The banner comes after the save has finished. Its change signal makes the tab ask the store
    // again, and by then the new key is there to be found, so "Clear key" can appear.
    view->setBanner(SettingsBanner::success(QStringLiteral("API key saved to keyring (fallback).")));
}

void AccountTab::importKey()
{
    runImportKey(&m_view);
}

// Follows the same steps as runSaveKey, but the key comes from the store's import instead of the
// field.
QCoro::Task<void> AccountTab::runImportKey(QPointer<SettingsView> view)
{
    QString key;
    QString failure;
    try {
        key = co_await SecretsStore::importFromEnvironmentOrConfigFiles();
    } catch (const MirlError &error) {
        failure = error.description();
    }
    if (!view)
        co_return;
    if (!failure.isNull()) {
        view->setBanner(SettingsBanner::error(failure));
        co_return;
    }
    // Goes through the view and not straight to the field; the constructor's handler then copies
    // it into the field and updates the save button.
    view->setApiKeyInput(key);
    view->refreshSignInFlags();
    view->setBanner(SettingsBanner::success(QStringLiteral("Imported API key and saved to keyring.")));
}

void AccountTab::clearKey()
{
    runClearKey(&m_view);
}

// Removes the stored key and does not itself change the text in the field. The banner at the end
// sets off the lookup that hides "Clear key" once the store holds none.
QCoro::Task<void> AccountTab::runClearKey(QPointer<SettingsView> view)
{
    co_await SecretsStore::deleteAPIKey();
    if (!view)
        co_return;
    view->refreshSignInFlags();
    view->setBanner(SettingsBanner::info(QStringLiteral("API key removed.")));
}

void AccountTab::openTipJar()
{
    const std::optional<QUrl> url = m_view.tipJarURL();
    // The order of the test matters: without an address the right-hand side is not evaluated, so
    // an empty optional is never dereferenced. Success needs no banner.
    if (!url || !m_view.openUrl(*url))
        m_view.setBanner(SettingsBanner::error(kCouldNotOpenTipJar));
}
