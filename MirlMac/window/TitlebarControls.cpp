/*
 * Provides the title bar's two button groups: toggles for the sidebar and the file tree, and tools
 * for stopping, the gallery, the tool log, export and new work. A click calls the view model and
 * leaves the button alone; the look is set in each group's followModel(), which runs on model,
 * skin and backdrop changes. Tints are worked out there against the ground under the icons, so it
 * must run again when that ground changes. The tools group also runs a timed glow on its Imagine
 * button when the gallery store reports a new save.
 */
#include "TitlebarControls.h"

#include "imagine/ImagineStore.h"
#include "session/AppViewModel.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/TextContrast.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

namespace {

// The first two are the on and off states of the toggles. They set the starting colour; the
// contrast step in ink() may still change it.
constexpr double kShownOpacity = 0.72;
constexpr double kHiddenOpacity = 0.55;
constexpr double kIdleOpacity = 0.55;
constexpr double kStopOffOpacity = 0.28;
constexpr double kDimmedButtonOpacity = 0.35;
constexpr double kGlowScale = 1.14;
constexpr double kGlowHaloOpacity = 0.75;
constexpr double kGlowHaloRadius = 10;
constexpr double kUnseenHaloOpacity = 0.4;
constexpr double kUnseenHaloRadius = 5;
constexpr int kButtonSpacing = 4;

// Icons are controls: each reads at least 3:1 on the stage under the band
// (a light skin with the stage hidden leaves a light floor there).
constexpr double kIconContrast = 3.0;

// The result holds only for the band's present place and the present stage, so callers ask again
// instead of keeping it.
QColor ink(const QWidget *band, double opacity)
{
    return TextContrast::readable(MirlTheme::faded(MirlTheme::text(), opacity), StageBackdrop::colorUnder(band),
                                  kIconContrast);
}

// The leading icons stand on the sidebar's dark glass while it shows, on the
// stage once it is hidden.
QColor leadingInk(const QWidget *band, double opacity, bool overSidebar)
{
    if (!overSidebar)
        return ink(band, opacity);
    return TextContrast::readableOnGlass(MirlTheme::faded(MirlTheme::text(), opacity), MirlTheme::sidebarSurface(),
                                         kIconContrast);
}

// Follows `band`'s window stage once the band is in its window: a new
// picture, a hidden stage or a new size can change the floor under it.
template<typename Band>
void followBackdrop(Band *band, QPointer<StageBackdrop> &followed, void (Band::*refresh)())
{
    // A repeated show with the same stage returns early, so the refresh is connected once per
    // stage.
    StageBackdrop *backdrop = StageBackdrop::of(band);
    if (!backdrop || backdrop == followed)
        return;
    // A band that moved to another window drops the old stage first, or both would refresh it.
    if (followed)
        QObject::disconnect(followed, nullptr, band, nullptr);
    followed = backdrop;
    QObject::connect(backdrop, &StageBackdrop::changed, band, refresh);
    (band->*refresh)();
}

// The tooltip starts equal to the accessible name; followModel() replaces both on the buttons
// whose action changes with state.
IconButton *toolbarButton(const QString &symbol, const QString &name, const QString &objectName, QWidget *parent)
{
    auto *button = new IconButton(symbol, name, parent);
    button->setObjectName(objectName);
    button->setFrameSize(Style::ControlSize::toolbarButton);
    button->setSymbolSize(Style::IconSize::small);
    button->setToolTip(name);
    return button;
}

// The Imagine button: a gold halo behind the symbol while glowing or while
// the gallery holds unseen saves; the symbol grows a little while glowing.
class GlowButton : public IconButton
{
public:
    using IconButton::IconButton;
    // followModel() calls this on each run, so equal values return before a repaint is requested.
    void setHalo(double opacity, double radius)
    {
        if (opacity == m_haloOpacity && radius == m_haloRadius)
            return;
        m_haloOpacity = opacity;
        m_haloRadius = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (m_haloOpacity > 0) {
            // Lives only in this block, so it has ended before the base class paints the symbol on
            // top: a widget can have only one active painter at a time.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QPointF centre = QRectF(rect()).center();
            // The halo reaches m_haloRadius beyond the symbol's edge: a symbol 14 wide with a
            // radius of 10 gives 7 + 10 = 17.
            const double reach = symbolRect().width() / 2 + m_haloRadius;
            QRadialGradient halo(centre, reach);
            QColor gold = TitlebarToolButtons::glowColor();
            gold.setAlphaF(m_haloOpacity);
            halo.setColorAt(0, gold);
            // Alpha 0 at the rim lets the gold fade out, so the ellipse shows no edge.
            gold.setAlphaF(0);
            halo.setColorAt(1, gold);
            painter.setPen(Qt::NoPen);
            painter.setBrush(halo);
            painter.drawEllipse(centre, reach, reach);
        }
        IconButton::paintEvent(event);
    }

private:
    double m_haloOpacity = 0;
    double m_haloRadius = 0;
};

} // namespace

// ---- Leading ----

TitlebarLeadingControls::TitlebarLeadingControls(AppViewModel &model, QWidget *parent) : QWidget(parent), m_vm(model)
{
    setObjectName(QStringLiteral("titlebarLeading"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kButtonSpacing);
    m_sidebar = toolbarButton(QStringLiteral("sidebar.left"), QStringLiteral("Hide Sidebar (Ctrl+Alt+S)"),
                              QStringLiteral("titlebarSidebar"), this);
    m_files = toolbarButton(QStringLiteral("folder"), QStringLiteral("Files. Show or hide the project file tree."),
                            QStringLiteral("titlebarFiles"), this);
    row->addWidget(m_sidebar);
    row->addWidget(m_files);
    // Reads the flag at the click and sets its opposite; no copy is kept here that could drift
    // from the model.
    connect(m_sidebar, &QAbstractButton::clicked, this, [this] { m_vm.setShowSidebar(!m_vm.showSidebar()); });
    connect(m_files, &QAbstractButton::clicked, this,
            [this] { m_vm.setShowProjectPanel(!m_vm.showProjectPanel()); });
    connect(&m_vm, &AppViewModel::changed, this, &TitlebarLeadingControls::followModel);
    connect(&SkinStore::shared(), &SkinStore::changed, this, &TitlebarLeadingControls::followModel);
    followModel();
}

void TitlebarLeadingControls::followModel()
{
    const bool sidebar = m_vm.showSidebar();
    m_sidebar->setSymbol(sidebar ? QStringLiteral("sidebar.left") : QStringLiteral("sidebar.right"));
    m_sidebar->setTint(leadingInk(this, sidebar ? kShownOpacity : kHiddenOpacity, sidebar));
    // Names what a press would do now, and goes to the accessible name too, so a screen reader
    // follows the state.
    const QString help = sidebar ? QStringLiteral("Hide Sidebar (Ctrl+Alt+S)") : QStringLiteral("Show Sidebar (Ctrl+Alt+S)");
    m_sidebar->setToolTip(help);
    m_sidebar->setAccessibleName(help);
    const bool files = m_vm.showProjectPanel();
    m_files->setSymbol(files ? QStringLiteral("folder.fill") : QStringLiteral("folder"));
    // The last argument is the sidebar's state here too: it selects the ground under both icons,
    // not the state of the file tree.
    m_files->setTint(leadingInk(this, files ? kShownOpacity : kHiddenOpacity, sidebar));
}

// The band can be built before it is placed in its window, so the stage is looked up on show and
// not in the constructor.
void TitlebarLeadingControls::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followBackdrop(this, m_backdrop, &TitlebarLeadingControls::followModel);
}

// ---- Trailing ----

TitlebarToolButtons::TitlebarToolButtons(AppViewModel &model, ImagineStore *imagine, QWidget *parent)
    : QWidget(parent), m_vm(model), m_imagineStore(imagine)
{
    setObjectName(QStringLiteral("titlebarTools"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kButtonSpacing);
    m_stop = toolbarButton(QStringLiteral("stop.fill"), QStringLiteral("Stop. Cancel Mirl mid-response or mid-tool run."),
                           QStringLiteral("titlebarStop"), this);
    // followModel() casts this pointer back to GlowButton with static_cast, which is valid only
    // while that is the type created here.
    m_imagine = new GlowButton(QStringLiteral("sparkles"), QStringLiteral("Open Imagine Gallery"), this);
    m_imagine->setObjectName(QStringLiteral("titlebarImagine"));
    m_imagine->setFrameSize(Style::ControlSize::toolbarButton);
    m_toolLog = toolbarButton(QStringLiteral("wrench.and.screwdriver"), QStringLiteral("Tools. Show or hide the tool log."),
                              QStringLiteral("titlebarToolLog"), this);
    m_export = toolbarButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Export session as Markdown"),
                             QStringLiteral("titlebarExport"), this);
    m_openProject = toolbarButton(QStringLiteral("folder.badge.plus"), QStringLiteral("Open project folder"),
                                  QStringLiteral("titlebarOpenProject"), this);
    m_newSession = toolbarButton(QStringLiteral("plus"), QStringLiteral("New Build Session (Ctrl+N)"),
                                 QStringLiteral("titlebarNewSession"), this);
    // The order of this list is the order of the buttons on screen.
    for (IconButton *button : {m_stop, m_imagine, m_toolLog, m_export, m_openProject, m_newSession})
        row->addWidget(button);

    // Value range and duration are the same number and the default easing is linear, so the
    // animated value is the elapsed time in milliseconds, which glowAt() turns into on or off.
    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0);
    m_pulse->setEndValue(kGlowRounds * (kGlowOnMs + kGlowOffMs));
    m_pulse->setDuration(kGlowRounds * (kGlowOnMs + kGlowOffMs));
    connect(m_pulse, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setGlowing(glowAt(value.toInt())); });
    // finished comes at the natural end and not from stop(), so a restart does not pass through
    // here.
    connect(m_pulse, &QVariantAnimation::finished, this, [this] { setGlowing(false); });

    connect(m_stop, &QAbstractButton::clicked, this, [this] { m_vm.stop(m_vm.focusedSessionID(), std::nullopt); });
    connect(m_imagine, &QAbstractButton::clicked, this, [this] { m_vm.openImagineFromTitlebar(); });
    connect(m_toolLog, &QAbstractButton::clicked, this, [this] { m_vm.setShowToolLog(!m_vm.showToolLog()); });
    connect(m_export, &QAbstractButton::clicked, this, [this] { m_vm.exportSelectedSession(); });
    connect(m_openProject, &QAbstractButton::clicked, this, [this] { m_vm.pickWorkspace(m_vm.focusedSessionID()); });
    connect(m_newSession, &QAbstractButton::clicked, this, [this] { m_vm.newChat(); });
    connect(&m_vm, &AppViewModel::changed, this, &TitlebarToolButtons::followModel);
    connect(&SkinStore::shared(), &SkinStore::changed, this, &TitlebarToolButtons::followModel);
    // The store may be null: then no pulse arrives, and followModel() takes the gallery as closed
    // with nothing unseen.
    if (m_imagineStore) {
        // Taken over at the start, so saves made before this band existed do not set off a glow.
        m_lastPulse = m_imagineStore->gallerySavePulse();
        connect(m_imagineStore, &ImagineStore::changed, this, [this] {
            // Every new save pulse, whatever its value, glows again.
            if (m_imagineStore->gallerySavePulse() != m_lastPulse) {
                m_lastPulse = m_imagineStore->gallerySavePulse();
                runGallerySavePulse();
            }
            // Needed without a new pulse too, since the gallery's open and unseen flags are read
            // there.
            followModel();
        });
    }
    followModel();
}

void TitlebarToolButtons::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followBackdrop(this, m_backdrop, &TitlebarToolButtons::followModel);
}

// Each round starts lit and ends dark. With 300 ms on, 200 ms off and 3 rounds, for example, 700
// gives 700 % 500 = 200, lit; 850 gives 350, dark; 1500 is past the end.
bool TitlebarToolButtons::glowAt(int elapsedMs)
{
    // Negative input is refused first, because % keeps its sign and the result would count as lit.
    if (elapsedMs < 0 || elapsedMs >= kGlowRounds * (kGlowOnMs + kGlowOffMs))
        return false;
    return elapsedMs % (kGlowOnMs + kGlowOffMs) < kGlowOnMs;
}

// start() does nothing on a running animation, so stop() comes first and a second save begins
// again from zero. setGlowing(true) lights the button without waiting for a tick.
void TitlebarToolButtons::runGallerySavePulse()
{
    m_pulse->stop();
    m_pulse->start();
    setGlowing(true);
}

// Ticks come far more often than the glow flips, so only a real flip goes on to the full
// followModel().
void TitlebarToolButtons::setGlowing(bool glowing)
{
    if (glowing == m_glowing)
        return;
    m_glowing = glowing;
    followModel();
}

void TitlebarToolButtons::followModel()
{
    const std::optional<QUuid> focused = m_vm.focusedSessionID();
    // Only the focused session counts: with none, or with a run elsewhere, Stop is disabled.
    const bool running = focused && m_vm.runningSessionIDs().contains(*focused);
    m_stop->setEnabled(running);
    m_stop->setTint(ink(this, running ? kShownOpacity : kStopOffOpacity));

    const bool imagineMode = m_vm.stageMode() == StageMode::imagine;
    const bool galleryOpen = m_imagineStore && m_imagineStore->galleryExpanded();
    const bool unseen = m_imagineStore && m_imagineStore->galleryHasUnseen();
    const QString help = imagineMode ? (galleryOpen ? QStringLiteral("Hide Gallery") : QStringLiteral("Show Gallery"))
                                     : QStringLiteral("Imagine + Gallery");
    m_imagine->setToolTip(help);
    m_imagine->setAccessibleName(imagineMode ? help : QStringLiteral("Open Imagine Gallery"));
    // The gold is used as it is, without the contrast step in ink().
    m_imagine->setTint(m_glowing || unseen ? glowColor() : ink(this, imagineMode ? kShownOpacity : kHiddenOpacity));
    // Scaled from the fixed base size each time, so repeated calls do not keep growing the symbol.
    m_imagine->setSymbolSize(Style::IconSize::small * (m_glowing ? kGlowScale : 1.0));
    auto *glow = static_cast<GlowButton *>(m_imagine);
    // The glow outranks the unseen mark, so in the dark phases of a pulse a gallery with unseen
    // saves falls back to the weaker halo, not to none.
    if (m_glowing)
        glow->setHalo(kGlowHaloOpacity, kGlowHaloRadius);
    else if (unseen)
        glow->setHalo(kUnseenHaloOpacity, kUnseenHaloRadius);
    else
        glow->setHalo(0, 0);

    const bool toolLog = m_vm.showToolLog();
    m_toolLog->setSymbol(toolLog ? QStringLiteral("wrench.and.screwdriver.fill") : QStringLiteral("wrench.and.screwdriver"));
    // The tool log belongs to the chat surface: the button is dimmed elsewhere.
    const double dim = m_vm.stageMode() == StageMode::build ? 1.0 : kDimmedButtonOpacity;
    // Dimmed after ink(), so the contrast step cannot lift the colour back up. The button only
    // looks dimmed: nothing here disables it.
    m_toolLog->setTint(MirlTheme::faded(ink(this, toolLog ? kShownOpacity : kHiddenOpacity), dim));
    // These have no on or off state, but skin and floor can change, so they are tinted on each run
    // as well.
    for (IconButton *button : {m_export, m_openProject, m_newSession})
        button->setTint(ink(this, kIdleOpacity));
}
