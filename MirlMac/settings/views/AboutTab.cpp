/*
 * Paints a capsule button in two looks and builds a tab with an about section and an updates
 * section. The updates section mirrors the update checker: a click starts a check, the checker
 * signals its status, and followStatus rebuilds the status lines and adjusts both buttons. The tab
 * keeps no copy of the status, so the checker must outlive it. Both sections have to be built
 * before the first followStatus, which uses their widgets unconditionally.
 */
#include "AboutTab.h"

#include "kit/ActivitySpinner.h"
#include "kit/FlowLayout.h"
#include "kit/ActionButton.h"
#include "kit/StyledLabel.h"
#include "SettingsSection.h"
#include "SettingsView.h"
#include "settings/views/AboutPanel.h"
#include "release/AppUpdateChecker.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/OutsideLinks.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

const QString kIndependence = QStringLiteral(
    "Pellumbra Mac is an independent desktop app for builders who use Mirl. It is not a product of Qelvon. "
    "You need your own Pellumbra subscription from Qelvon to connect. This is fan-built tooling, not an "
    "official client.");
const QString kTips =
    QStringLiteral("Free to download and use. Optional PayPal tips welcome. Never a paywall for Pellumbra Mac.");
const QString kBones = QStringLiteral("Bones by Gavrel");
const QString kUpdateNote = QStringLiteral(
    "Pellumbra Mac checks pellumbra.app for a newer free build. There is no in-app installer: "
    "Download page opens the newer build in your browser.");
const QString kDownloadTip = QStringLiteral("Open the Pellumbra Mac download page");

// These return functions that read the theme when called, not colours fixed when the label is
// made.
StyledLabel::ColorSource text() { return [] { return MirlTheme::text(); }; }
StyledLabel::ColorSource secondary() { return [] { return MirlTheme::textSecondary(); }; }
StyledLabel::ColorSource tertiary() { return [] { return MirlTheme::textTertiary(); }; }

// A label with `gap` extra points above it.
QWidget *spaced(QWidget *label, double gap)
{
    auto *host = new QWidget();
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, int(gap), 0, 0);
    column->setSpacing(0);
    column->addWidget(label);
    return host;
}

} // namespace

UpdateButton::UpdateButton(const QString &title, Look look, QWidget *parent)
    : GlassControl(parent)
    , m_look(look)
    , m_spinner(new ActivitySpinner(ActivitySpinner::kSmallSide, this))
{
    // A child widget appears together with its parent unless hidden explicitly, so an idle button
    // would otherwise show the spinner.
    m_spinner->hide();
    setTitle(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UpdateButton::setTitle(const QString &title)
{
    m_title = title;
    // The title is painted by hand, so assistive tools learn it only from this name.
    setAccessibleName(title);
    // The width follows the title, and the fixed size policy makes the layout rely on sizeHint.
    // The repaint below is still needed when the new title happens to be equally wide.
    updateGeometry();
    update();
}

void UpdateButton::setBusy(bool busy)
{
    // Sets only the look; it does not block clicks, so followStatus disables the button
    // separately.
    m_busy = busy;
    m_spinner->setVisible(busy);
    updateGeometry();
    update();
}

QFont UpdateButton::titleFont() const
{
    return Style::font(Style::FontSize::callout, Style::Weight::semibold);
}

double UpdateButton::leadingWidth() const
{
    // Used by both sizeHint and paintEvent, so the space reserved for the spinner and the start of
    // the title stay in step.
    return m_busy ? ActivitySpinner::kSmallSide + kSpinnerGap : 0;
}

QSize UpdateButton::sizeHint() const
{
    const QFontMetricsF metrics(titleFont());
    // Has to add up the same pieces that paintEvent lays out from left to right: padding, spinner,
    // title and, in the accent look, the arrow. Changing one method alone would clip or misplace
    // the content.
    double width = 2 * kPaddingX + leadingWidth() + metrics.horizontalAdvance(m_title);
    if (m_look == Look::accent)
        width += kArrowGap + kArrowSize;
    // Rounded up, since a size cut down to whole pixels could clip the last glyph.
    return {int(std::ceil(width)), int(std::ceil(metrics.height() + 2 * kPaddingY))};
}

void UpdateButton::resizeEvent(QResizeEvent *event)
{
    GlassControl::resizeEvent(event);
    const int side = int(ActivitySpinner::kSmallSide);
    // The spinner sits at the left padding, in the room leadingWidth keeps free, and is centred
    // again whenever the height changes.
    m_spinner->setGeometry(int(kPaddingX), (height() - side) / 2, side, side);
}

void UpdateButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    // A radius of half the height makes the ends round. The outline is built for both looks
    // because the state overlays at the end need it too.
    outline.addRoundedRect(r, r.height() / 2, r.height() / 2);

    QColor ink;
    if (m_look == Look::chip) {
        FrostShapeBackground chip{MirlTheme::FrostRole::chip, FrostShape::capsule(), true, false};
        chip.paint(p, QRectF(rect()), frostContext());
        ink = MirlTheme::text();
    } else {
        const QColor accent = MirlTheme::accent();
        p.fillPath(outline, MirlTheme::faded(accent, kAccentFillOpacity));
        p.setPen(QPen(MirlTheme::faded(accent, kAccentEdgeOpacity), 1));
        p.drawPath(outline);
        ink = accent;
    }
    // Dimmed after the look has chosen its ink, so title and arrow fade alike in either look.
    if (!isEnabled())
        ink = MirlTheme::faded(ink, ink.alphaF() * 0.5);

    const QFontMetricsF metrics(titleFont());
    double x = kPaddingX + leadingWidth();
    p.setFont(titleFont());
    p.setPen(ink);
    // The extra unit of width guards the last glyph against rounding. The arrow takes it off
    // again: with x 20 and a title 60 wide, the right edge is 81 and the arrow starts at 80 plus
    // its gap.
    const QRectF textRect(x, 0, metrics.horizontalAdvance(m_title) + 1, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, m_title);
    if (m_look == Look::accent) {
        const QRectF arrow(textRect.right() - 1 + kArrowGap, (height() - kArrowSize) / 2, kArrowSize, kArrowSize);
        Symbols::paint(p, arrow, QStringLiteral("arrow.up.right"), ink, Symbols::Weight::semibold);
    }
    // Comes last so that the overlays lie over the fill, title and arrow.
    paintStateOverlays(p, outline);
}

// Delegates with the shared checker; the other constructor accepts a given one.
AboutTab::AboutTab(SettingsView &view, QWidget *parent) : AboutTab(view, AppUpdateChecker::shared(), parent) {}

AboutTab::AboutTab(SettingsView &view, AppUpdateChecker &updates, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_updates(updates)
{
    // Two sections, spaced as the tab column spaces its children.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(SettingsView::kColumnSpacing));
    column->addWidget(buildAboutSection());
    column->addWidget(buildUpdatesSection());
    // The signal covers later changes only, so the direct call below shows the status the checker
    // already has when the tab is built.
    connect(&m_updates, &AppUpdateChecker::statusChanged, this, &AboutTab::followStatus);
    followStatus();
}

QString AboutTab::versionLine(const QString &version, qint64 build)
{
    // An empty version reads as 0: build 57 without a version gives "You are on 0 (57).".
    return QStringLiteral("You are on %1 (%2).").arg(version.isEmpty() ? QStringLiteral("0") : version).arg(build);
}

QWidget *AboutTab::buildAboutSection()
{
    auto *section = new SettingsSection(QStringLiteral("About this app"), QStringLiteral("info.circle"), this);
    section->addContent(TextStyles::callout(kIndependence, secondary())->wrapping());
    section->addContent(TextStyles::caption2(AboutPanel::kCredits, tertiary())->wrapping());
    section->addContent(spaced(TextStyles::caption(kTips, secondary())->wrapping(), kTipsGap));

    auto *link = new ActionButton(AboutPanel::kBuiltBy, ActionButton::Look::link);
    link->setTrailingSymbol(QStringLiteral("arrow.up.right"));
    connect(link, &QAbstractButton::clicked, this, [this] { m_view.openUrl(BrandDisclaimer::builtByURL()); });
    m_credit = link;
    auto *linkRow = new QWidget();
    auto *row = new QHBoxLayout(linkRow);
    row->setContentsMargins(0, int(kCreditGap), 0, 0);
    row->addWidget(link);
    // The stretch takes the remaining width, so the link stays at the left and is clickable only
    // where it is drawn.
    row->addStretch(1);
    section->addContent(linkRow);
    section->addContent(spaced(TextStyles::caption2(kBones, tertiary()), kCreditGap));
    return section;
}

QWidget *AboutTab::buildUpdatesSection()
{
    auto *section = new SettingsSection(QStringLiteral("Updates"), QStringLiteral("arrow.down.circle"), this);
    // Read once here; followStatus does not touch this line.
    m_version = new StyledLabel(versionLine(m_updates.currentVersion(), m_updates.currentBuild()),
                                  Style::FontSize::callout, Style::Weight::semibold, text());
    m_version->selectable();
    section->addContent(m_version);
    section->addContent(TextStyles::caption(kUpdateNote, secondary())->wrapping());

    // The status lines get a box and column of their own, so followStatus can replace them without
    // disturbing the widgets around them.
    m_statusBox = new QWidget();
    m_statusColumn = new QVBoxLayout(m_statusBox);
    m_statusColumn->setContentsMargins(0, 0, 0, 0);
    m_statusColumn->setSpacing(int(kStatusSpacing));
    section->addContent(m_statusBox);

    m_check = new UpdateButton(QStringLiteral("Check for Updates"), UpdateButton::Look::chip);
    // The continuation is empty and has the checker as its context, so the tab may be destroyed
    // while a check is still running.
    connect(m_check, &QAbstractButton::clicked, this, [this] {
        // The check reports through the checker's status; nothing waits on it here.
        QCoro::connect(m_updates.check(true), &m_updates, [] {});
    });
    m_download = new UpdateButton(QStringLiteral("Download page"), UpdateButton::Look::accent);
    m_download->setToolTip(kDownloadTip);
    connect(m_download, &QAbstractButton::clicked, this, [this] {
        // Opening can fail, and the tab has no message line of its own, so the failure goes to the
        // banner of the settings view.
        if (!m_updates.openDownloadPage())
            m_view.setBanner(SettingsBanner::error(m_updates.pageNotOpenedText()));
    });
    // The two buttons side by side, the second wrapping under the first when the column is narrow.
    auto *row = new FlowLayout(int(kButtonSpacing), int(kButtonSpacing));
    row->addWidget(m_check);
    row->addWidget(m_download);
    auto *buttons = new QWidget();
    buttons->setLayout(row);
    section->addContent(buttons);
    return section;
}

QStringList AboutTab::statusTexts() const
{
    QStringList texts;
    for (const auto &line : m_statusLines) {
        // The list can hold pointers whose label is already gone; these are skipped.
        if (line)
            texts.append(line->text());
    }
    return texts;
}

void AboutTab::followStatus()
{
    using Kind = AppUpdateChecker::Status::Kind;
    // A copy, so the lines and both buttons below are set from one and the same status.
    const AppUpdateChecker::Status status = m_updates.status();

    // Deleting a label also takes it out of the column. This happens at once, so old and new lines
    // are not shown together, and the list is cleared before new labels go in.
    for (const auto &line : std::as_const(m_statusLines))
        delete line.data();
    m_statusLines.clear();
    // Adding to the column makes the status box the label's owner; the list entry is what lets the
    // next status change find and delete it.
    const auto add = [this](StyledLabel *label) {
        label->wrapping();
        m_statusColumn->addWidget(label);
        m_statusLines.append(label);
    };
    const auto semibold = [](const QString &t, StyledLabel::ColorSource color) {
        return new StyledLabel(t, Style::FontSize::caption, Style::Weight::semibold, std::move(color));
    };

    // Each kind handled here adds at least one line. Available adds a second only when there are
    // notes, and Failed adds three: the headline, the error text and the way onward.
    switch (status.kind) {
    case Kind::Idle:
        add(TextStyles::caption(QStringLiteral("Not checked yet this session."), tertiary()));
        break;
    case Kind::Checking:
        // Shows just the host, not the whole address.
        add(TextStyles::caption(QStringLiteral("Talking to %1…").arg(m_updates.manifestURL().host()), tertiary()));
        break;
    case Kind::UpToDate:
        add(semibold(QStringLiteral("You are up to date (%1).").arg(status.current), [] { return MirlTheme::success(); }));
        break;
    case Kind::Available:
        add(semibold(QStringLiteral("Version %1 is available.").arg(status.latest), [] { return MirlTheme::accent(); }));
        if (status.notes && !status.notes->isEmpty())
            add(TextStyles::caption(*status.notes, secondary()));
        break;
    case Kind::Failed:
        add(semibold(QStringLiteral("Could not reach the update feed."), secondary()));
        add(TextStyles::caption2(status.error, tertiary()));
        add(TextStyles::caption(QStringLiteral("Use Download page to get the newer build."), secondary()));
        break;
    }

    // The check button is disabled while a check runs, so it cannot start a second one. Any other
    // status restores its title and enables it again.
    const bool checking = status.kind == Kind::Checking;
    m_check->setBusy(checking);
    m_check->setTitle(checking ? QStringLiteral("Checking…") : QStringLiteral("Check for Updates"));
    m_check->setEnabled(!checking);
    // The download button stays enabled throughout, because the Failed text sends the user to it
    // under the name "Download page".
    m_download->setTitle(status.kind == Kind::Available ? QStringLiteral("Download update")
                                                        : QStringLiteral("Download page"));
}
