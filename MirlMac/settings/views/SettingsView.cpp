/*
 * Builds the frame of the settings window and switches the content of its scrolling column between
 * tabs. A click or arrow key in the tab list ends in setTab, which marks the row, has rebuildTab
 * replace the old widget with one from builderFor, and then signals the change. Messages from the
 * sign-in object, the settings store and failed page openings meet in setBanner, so the latest one
 * is what shows. Work that matters only on screen runs from appear at each show that the program
 * asks for, and most signal handlers skip it while the view is hidden. The constructor must create
 * the scroll area and its column before the first rebuildTab, which uses both.
 */
#include "SettingsView.h"

#include "AboutTab.h"
#include "AccountTab.h"
#include "LogTab.h"
#include "AgentTab.h"
#include "ModelTab.h"
#include "ImagineTab.h"
#include "ProjectTabs.h"
#include "SafetyTab.h"
#include "StageTab.h"
#include "SettingsBannerView.h"
#include "kit/ActionButton.h"
#include "platform/Desktop.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "store/SecretsStore.h"
#include "store/SettingsStore.h"
#include "kit/GlassControl.h"
#include "kit/KeyRoute.h"
#include "theme/MirlTheme.h"
#include "theme/OutsideLinks.h"
#include "kit/Reveal.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"
#include "kit/AlertBox.h"

#include <QKeyEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <memory>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

namespace {

// The sidebar row's look.
constexpr double kRowPaddingX = 10;
constexpr double kRowPaddingY = 8;
constexpr double kRowGap = 8;
constexpr double kRowRadius = 10;
constexpr double kRowFontSize = 12;
constexpr double kRowSymbolFrame = 16;
// The fill's strength at full selection depends on whether the skin is light or dark; paintEvent
// scales it by the selection's progress.
constexpr double kSelectedFillLight = 0.14;
constexpr double kSelectedFillDark = 0.18;
constexpr double kSelectedBorderOpacity = 0.35;
constexpr double kRestInkOpacity = 0.62;
// The selection's move from one tab row to another.
constexpr int kSelectionMs = 140;
constexpr double kFrameInkOpacity = 0.92;
constexpr double kScrollThumbWhite = 0.3;

// Gives a grey from 0 (black) to 1 (white) with an optional opacity; white(1, 0.62) is the resting
// ink of a tab row.
QColor white(double level, double opacity = 1)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(opacity));
}

// A plain panel of one grey, for the header and the tab list.
class GreyPanel : public QWidget
{
public:
    GreyPanel(double level, QWidget *parent) : QWidget(parent), m_level(level) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), white(m_level)); }

private:
    double m_level;
};

// A 1-point line in the skin's border colour.
class Rule : public QWidget
{
public:
    Rule(Qt::Orientation orientation, QWidget *parent) : QWidget(parent)
    {
        // One dimension is fixed at 1 point and the layout stretches the other.
        if (orientation == Qt::Horizontal)
            setFixedHeight(1);
        else
            setFixedWidth(1);
        ViewTheme::follow(this);
    }

protected:
    // The colour is read at each paint, so a repaint is enough to pick up a new skin.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), MirlTheme::border()); }
};

// One row of the tab list: the tab's symbol and title; the selected row is
// drawn in the accent on a faint accent fill with an accent edge.
class SidebarRow : public GlassControl
{
public:
    // Makes a checkable row whose checked state drives an animated value from 0 to 1; paintEvent
    // blends from resting to selected look by that value.
    SidebarRow(SettingsTab tab, QWidget *parent) : GlassControl(parent), m_tab(tab)
    {
        setAccessibleName(settingsTabTitle(tab));
        setToolTip(settingsTabTitle(tab));
        setCheckable(true);
        // Rows do not uncheck one another; SettingsView::setTab sets the state of every row
        // itself.
        setAutoExclusive(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The selection moves between rows: one row's accent fades out as
        // the next one's fades in.
        m_selection = new MotionValue(this, kSelectionMs, Style::easeOut());
        // The toggled signal comes only when the state really changes, so setting a row to the
        // state it already has does not touch its animation.
        connect(this, &QAbstractButton::toggled, this, [this](bool on) { m_selection->setTarget(on ? 1 : 0); });
    }

    double selection() const { return m_selection->value(); }
    // Up and Down on a row: the tab list moves its selection by one.
    void setOnStep(std::function<void(int)> onStep) { m_onStep = std::move(onStep); }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        // The width is 2 * 10 + 16 + 8 = 44 points plus the title, the same parts that paintEvent
        // lays out.
        return QSize(qCeil(2 * kRowPaddingX + kRowSymbolFrame + kRowGap + fm.horizontalAdvance(settingsTabTitle(m_tab))),
                     qCeil(2 * kRowPaddingY + fm.height()));
    }

protected:
    // Hides QWidget's font(), so sizeHint and paintEvent measure with the same font whatever font
    // is set on the widget.
    QFont font() const { return Style::font(kRowFontSize, Style::Weight::semibold); }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Up and Down end here once a step handler is set, even at the ends of the list, so the
        // base class does not act on them as well.
        if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && m_onStep) {
            m_onStep(event->key() == Qt::Key_Down ? 1 : -1);
            return;
        }
        GlassControl::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
        QColor ink = white(1, kRestInkOpacity);
        // At rest the value is 0 and no fill or edge is painted. During a move the old and the new
        // row can both be above 0, and each paints its own share.
        if (const double s = selection(); s > 0) {
            const bool light = SkinStore::shared().current().isLight();
            p.fillPath(outline, MirlTheme::faded(MirlTheme::accent(), s * (light ? kSelectedFillLight : kSelectedFillDark)));
            // The edge fades with the selection: halfway through, its opacity factor is 0.5 * 0.35
            // = 0.175.
            p.setPen(QPen(MirlTheme::faded(MirlTheme::accent(), s * kSelectedBorderOpacity), 1));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRowRadius - 0.5, kRowRadius - 0.5);
            const QColor accent = MirlTheme::accent();
            // Each channel moves from the resting ink to the accent in step with s. With an opaque
            // accent and s = 0.5, the alpha is 0.62 + (1 - 0.62) * 0.5 = 0.81.
            ink = QColor::fromRgbF(ink.redF() + (accent.redF() - ink.redF()) * float(s),
                                   ink.greenF() + (accent.greenF() - ink.greenF()) * float(s),
                                   ink.blueF() + (accent.blueF() - ink.blueF()) * float(s),
                                   ink.alphaF() + (accent.alphaF() - ink.alphaF()) * float(s));
        }
        // The state overlays go over the fill but under the symbol and title, which are painted
        // next.
        paintStateOverlays(p, outline);
        const QFont f = font();
        const QFontMetricsF fm(f);
        const double side = fm.ascent();
        // The symbol is centred in a fixed 16-point frame from x = 10 to 26, so titles line up at
        // x = 34 whatever the symbol's size.
        const QRectF frame(kRowPaddingX, 0, kRowSymbolFrame, height());
        Symbols::paint(p, QRectF(frame.center().x() - side / 2, (height() - side) / 2, side, side),
                       settingsTabSymbol(m_tab), ink, Symbols::Weight::semibold);
        p.setFont(f);
        p.setPen(ink);
        const double x = kRowPaddingX + kRowSymbolFrame + kRowGap;
        p.drawText(QRectF(x, 0, width() - x - kRowPaddingX, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(settingsTabTitle(m_tab), Qt::ElideRight, width() - x - kRowPaddingX));
    }

private:
    SettingsTab m_tab;
    MotionValue *m_selection;
    std::function<void(int)> m_onStep;
};

} // namespace

// An empty environment leaves each function unset, so openUrl, presentAlert and tipJarURL use
// their defaults.
SettingsView::SettingsView(AppViewModel &app, QWidget *parent) : SettingsView(app, Environment(), parent) {}

SettingsView::SettingsView(AppViewModel &app, Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("SettingsView"));
    // Widgets inside the view inherit these text colours unless they or a nearer parent, such as a
    // section's card, set others.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, white(1, kFrameInkOpacity));
    palette.setColor(QPalette::Text, white(1, kFrameInkOpacity));
    palette.setColor(QPalette::ButtonText, white(1, kFrameInkOpacity));
    setPalette(palette);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildHeader());

    m_bannerRow = new QWidget(this);
    auto *bannerLayout = new QVBoxLayout(m_bannerRow);
    bannerLayout->setContentsMargins(int(kPadding), 0, int(kPadding), int(kBannerBottom));
    m_bannerView = new SettingsBannerView(m_bannerRow);
    bannerLayout->addWidget(m_bannerView);
    // A hidden row takes no space in the layout, so there is no gap under the header until
    // setBanner shows the first banner.
    m_bannerRow->hide();
    stack->addWidget(m_bannerRow);

    stack->addWidget(new Rule(Qt::Horizontal, this));

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(buildSidebar());
    body->addWidget(new Rule(Qt::Vertical, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The column host follows the viewport's width, so content wraps or shrinks to fit and scrolls
    // vertically only.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *columnHost = new QWidget;
    columnHost->setAutoFillBackground(false);
    m_column = new QVBoxLayout(columnHost);
    m_column->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
    m_column->setSpacing(int(kColumnSpacing));
    // The stretch stays the last item and takes up spare height, which keeps a short tab at the
    // top; rebuildTab inserts in front of it.
    m_column->addStretch(1);
    // QScrollArea turns on the background fill of the widget it is given, so the fill has to be
    // turned off again after this call.
    m_scroll->setWidget(columnHost);
    // The scroll area fills its page; the column shows the grey behind it.
    columnHost->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    QPalette scrollPalette = m_scroll->verticalScrollBar()->palette();
    scrollPalette.setColor(QPalette::Window, white(kBodyWhite));
    scrollPalette.setColor(QPalette::Base, white(kBodyWhite));
    scrollPalette.setColor(QPalette::Button, white(kScrollThumbWhite));
    scrollPalette.setColor(QPalette::Light, white(kScrollThumbWhite));
    scrollPalette.setColor(QPalette::Mid, white(kScrollThumbWhite));
    scrollPalette.setColor(QPalette::Dark, white(kBodyWhite));
    scrollPalette.setColor(QPalette::Shadow, white(kBodyWhite));
    m_scroll->verticalScrollBar()->setPalette(scrollPalette);
    body->addWidget(m_scroll, 1);
    stack->addLayout(body, 1);

    // Esc closes the settings when nothing inside them (a pop-up list, a
    // popover, a field) takes the key first.
    KeyRoute::addSurface(this, [this] {
        done();
        return true;
    });

    // A new skin redraws every part and builds the tab again from the top;
    // the selected tab and the shared state stay.
    connect(&SkinStore::shared(), &SkinStore::selectedIDChanged, this, [this] {
        applyWindowBackground();
        rebuildTab();
        update();
    });
    // A tab request that comes while the view is hidden stays in the view model until appear picks
    // it up.
    connect(&m_app, &AppViewModel::changed, this, [this] {
        if (isVisible())
            applyInitialTabIfNeeded();
    });
    // Nothing is lost by skipping this while hidden, because appear refreshes the flags at the
    // next show.
    connect(&auth(), &PellumbraAuth::sessionChanged, this, [this] {
        if (isVisible())
            refreshSignInFlags();
    });
    // This handler is not held back while hidden: followAuth must still record what it saw, and
    // checks visibility itself.
    connect(&auth(), &PellumbraAuth::changed, this, &SettingsView::followAuth);
    // A change that did not reach the disk says so where it was made, and
    // so does the write that later gets it there.
    connect(m_app.settingsStore(), &SettingsStore::saveErrorChanged, this, [this] {
        if (const std::optional<QString> failed = m_app.settingsStore()->saveError())
            setBanner(Banner::error(*failed));
        else
            setBanner(Banner::success(QStringLiteral("Settings saved.")));
    });
    // Whatever the sign-in object already reports counts as seen, so the first change signal does
    // not present an old message as new.
    m_seenStatus = auth().lastStatus();
    m_seenError = auth().lastError();

    rebuildTab();
}

SettingsView::~SettingsView() = default;

PellumbraAuth &SettingsView::auth() const
{
    return m_app.auth();
}

QWidget *SettingsView::buildHeader()
{
    auto *header = new GreyPanel(kHeaderWhite, this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
    auto *title = new QLabel(QStringLiteral("Settings"), header);
    title->setTextFormat(Qt::PlainText);
    title->setFont(Style::font(Style::FontSize::title2, Style::Weight::semibold));
    QPalette p = title->palette();
    p.setColor(QPalette::WindowText, white(1, kTitleOpacity));
    title->setPalette(p);
    row->addWidget(title);
    row->addStretch(1);
    m_doneButton = new ActionButton(QStringLiteral("Done"), ActionButton::Look::borderedProminent, header);
    connect(m_doneButton, &QAbstractButton::clicked, this, &SettingsView::done);
    row->addWidget(m_doneButton);
    return header;
}

QWidget *SettingsView::buildSidebar()
{
    auto *sidebar = new GreyPanel(kSidebarWhite, this);
    sidebar->setFixedWidth(int(kSidebarWidth));
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(int(kSidebarPadding), int(kSidebarPadding), int(kSidebarPadding), int(kSidebarPadding));
    column->setSpacing(int(kSidebarSpacing));
    // Rows appear in the order of allSettingsTabs, the same order the arrow keys step through.
    for (SettingsTab tab : allSettingsTabs()) {
        auto *row = new SidebarRow(tab, sidebar);
        row->setChecked(tab == m_tab);
        row->setFocusPolicy(tab == m_tab ? Qt::TabFocus : Qt::NoFocus);
        connect(row, &QAbstractButton::clicked, this, [this, tab, row] {
            // Qt toggles a checkable button before it emits clicked, so a click on the selected
            // row has just unchecked it. The state is put back here before setTab runs.
            row->setChecked(tab == m_tab);
            setTab(tab);
        });
        row->setOnStep([this](int step) {
            const QList<SettingsTab> tabs = allSettingsTabs();
            // The step starts from the selected tab, not from this row. Up on the first tab gives
            // 0 - 1 = -1 and is dropped, so the selection does not wrap around.
            const qsizetype at = tabs.indexOf(m_tab) + step;
            if (at < 0 || at >= tabs.size())
                return;
            setTab(tabs[at]);
            // Focus moves along with the selection, so the next arrow key reaches the newly
            // selected row.
            if (QWidget *now = sidebarRow(tabs[at]))
                now->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        });
        m_rows.insert(int(tab), row);
        column->addWidget(row);
    }
    column->addStretch(1);
    return sidebar;
}

QWidget *SettingsView::sidebarRow(SettingsTab tab) const
{
    // Gives null for a tab without a row.
    return m_rows.value(int(tab));
}

void SettingsView::setTab(SettingsTab tab)
{
    // The tab list is one Tab stop, its selected row; the arrows move the
    // selection from row to row.
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        // The cast holds because buildSidebar is the one place that fills m_rows, and it puts in
        // SidebarRow objects only.
        static_cast<QAbstractButton *>(it.value())->setChecked(it.key() == int(tab));
        it.value()->setFocusPolicy(it.key() == int(tab) ? Qt::TabFocus : Qt::NoFocus);
    }
    // The return comes after the loop, so the rows are put right even when the tab stays the same;
    // the tab's content and its state are then left alone.
    if (tab == m_tab)
        return;
    m_tab = tab;
    rebuildTab();
    // Sent after the rebuild, so a listener that asks for tabContent() gets the new tab's widget.
    Q_EMIT tabChanged();
}

void SettingsView::setBanner(const Banner &banner)
{
    // Stored before the signal goes out, so listeners read the new banner from banner().
    m_banner = banner;
    m_bannerView->setBanner(banner);
    m_bannerRow->show();
    Q_EMIT bannerChanged();
}

void SettingsView::setApiKeyInput(const QString &text)
{
    // Equal text sends no signal, so a field that writes back what it was just given does not
    // start another round.
    if (text == m_apiKeyInput)
        return;
    m_apiKeyInput = text;
    Q_EMIT apiKeyInputChanged();
}

void SettingsView::setTabBuilder(SettingsTab tab, TabBuilder builder)
{
    // An empty builder is stored as one that returns null. It still counts as an override, so the
    // tab shows nothing instead of falling back to its built-in widget.
    m_builders.insert(int(tab), builder ? std::move(builder) : TabBuilder([](SettingsView &) { return nullptr; }));
    if (tab == m_tab)
        rebuildTab();
}

// The builder of each tab. A tab made elsewhere plugs in here with one line
// that makes its widget from the view.
SettingsView::TabBuilder SettingsView::builderFor(SettingsTab tab) const
{
    // An override from setTabBuilder wins over the built-in tab.
    if (m_builders.contains(int(tab)))
        return m_builders.value(int(tab));
    switch (tab) {
    case SettingsTab::account:
        return [](SettingsView &view) -> QWidget * { return new AccountTab(view); };

    case SettingsTab::imagine:
        return [](SettingsView &view) -> QWidget * { return new ImagineTab(view); };

    case SettingsTab::stage:
        return [](SettingsView &view) -> QWidget * { return new StageTab(view); };

    case SettingsTab::model:
        return [](SettingsView &view) -> QWidget * { return new ModelTab(view); };

    case SettingsTab::safety:
        return [](SettingsView &view) -> QWidget * { return new SafetyTab(view); };

    case SettingsTab::agent:
        return [](SettingsView &view) -> QWidget * { return new AgentTab(view); };

    case SettingsTab::harness:
        return [](SettingsView &view) -> QWidget * { return new HarnessTab(view); };

    case SettingsTab::gitIgnore:
        return [](SettingsView &view) -> QWidget * { return new GitIgnoreTab(view); };

    case SettingsTab::log:
        return [](SettingsView &view) -> QWidget * { return new LogTab(view); };

    case SettingsTab::about:
        return [](SettingsView &view) -> QWidget * { return new AboutTab(view); };
    }
    // A value outside the cases yields an empty builder, which rebuildTab treats as a tab without
    // content.
    return {};
}

void SettingsView::rebuildTab()
{
    if (m_tabContent) {
        m_column->removeWidget(m_tabContent);
        m_tabContent->hide();
        // The rebuild may have been started by a control inside this very tab, whose handler is
        // still running. Deletion therefore waits for the event loop, while hide() takes the old
        // widget off the screen now.
        m_tabContent->deleteLater();
        m_tabContent = nullptr;
    }
    if (const TabBuilder builder = builderFor(m_tab)) {
        if (QWidget *content = builder(*this)) {
            m_tabContent = content;
            // Index 0 lies before the trailing stretch. Inserting also makes the widget a child of
            // the column's host, so a builder may return it without a parent.
            m_column->insertWidget(0, content);
            content->show();
        }
    }
    // The scroll position belongs to the scroll area and would otherwise carry over from the
    // previous tab.
    m_scroll->verticalScrollBar()->setValue(0);
    // The page is a stop of its own (its keys scroll it), named for its tab.
    m_scroll->setAccessibleName(settingsTabTitle(m_tab) + QStringLiteral(" settings"));
}

void SettingsView::refreshSignInFlags()
{
    m_app.refreshSignInFlags();
}

void SettingsView::done()
{
    refreshSignInFlags();
    // window() returns the view itself when it has no parent window; otherwise the window around
    // it is the one to close.
    if (QWidget *w = window(); w && w != this)
        w->close();
    else
        close();
}

bool SettingsView::openUrl(const QUrl &url)
{
    // A function in the environment replaces the default opener completely; either way a false
    // result raises the error banner.
    const bool opened = m_env.openUrl ? m_env.openUrl(url) : OutsideLinks::open(url);
    if (!opened)
        tellPageNotOpened(url);
    return opened;
}

void SettingsView::tellPageNotOpened(const QUrl &url)
{
    setBanner(SettingsBanner::error(Desktop::pageNotOpened(url)));
}

void SettingsView::presentAlert(const QString &title, const QString &message) const
{
    if (m_env.presentAlert) {
        m_env.presentAlert(title, message);
        return;
    }
    // Titles that report a failure are warnings; the test is case-sensitive.
    const std::unique_ptr<QMessageBox> alert(AlertBox::make(
        window(), title.contains(QStringLiteral("fail")) ? QMessageBox::Warning : QMessageBox::Information, title, message));
    alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::ApplicationModal);
    // Blocks in a nested event loop until the alert is dismissed, after which the unique_ptr
    // deletes the box.
    alert->exec();
}

std::optional<QUrl> SettingsView::tipJarURL() const
{
    return m_env.tipJarURL ? m_env.tipJarURL() : Donation::tipJarURL();
}

void SettingsView::paintEvent(QPaintEvent *)
{
    // This is the grey seen behind the tab content, since the scroll area and its column do not
    // fill their own backgrounds.
    QPainter(this).fillRect(rect(), white(kBodyWhite));
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; they do not reload the key or replace the banner.
    if (!event->spontaneous())
        appear();
}

void SettingsView::appear()
{
    applyWindowBackground();
    applyInitialTabIfNeeded();
    // The stored key fills the key field (masked); without one the field keeps its text.
    const quint64 generation = ++m_keyLoadGeneration;
    QPointer<SettingsView> self(this);
    // The key arrives later, so the answer is checked against the latest load. If the view is
    // shown twice, the loads are numbered 1 and 2, and an answer to load 1 that comes after the
    // second show is dropped.
    QCoro::connect(SecretsStore::loadAPIKey(), this, [self, generation](std::optional<QString> key) {
        if (self && generation == self->m_keyLoadGeneration && key)
            self->setApiKeyInput(*key);
    });
    refreshSignInFlags();
    // A status is repeated on opening only while there is a session, and as plain information,
    // since it is not a new event.
    if (auth().lastStatus() && auth().session())
        setBanner(Banner::info(*auth().lastStatus()));
}

void SettingsView::applyInitialTabIfNeeded()
{
    const std::optional<SettingsTab> wanted = m_app.settingsInitialTab();
    if (!wanted)
        return;
    setTab(*wanted);
    // The request is used once; left in place, it would pull the user back to that tab at the next
    // show.
    m_app.setSettingsInitialTab(std::nullopt);
}

void SettingsView::followAuth()
{
    // Only changes count: a status shows as success unless an error stands;
    // an error always shows. A change to nothing shows nothing.
    const std::optional<QString> status = auth().lastStatus();
    const std::optional<QString> error = auth().lastError();
    const bool statusChanged = status != m_seenStatus;
    const bool errorChanged = error != m_seenError;
    // Recorded before the visibility check, so a change that happened while hidden is not
    // announced as new later on.
    m_seenStatus = status;
    m_seenError = error;
    if (!isVisible())
        return;
    // When status and error change together, this test fails and just the error is shown.
    if (statusChanged && status && !error)
        setBanner(Banner::success(*status));
    if (errorChanged && error)
        setBanner(Banner::error(*error));
}

void SettingsView::applyWindowBackground()
{
    // The window under the content wears the skin's background colour.
    QWidget *w = window();
    // Without a surrounding window there is nothing to colour, as the view paints its own
    // background.
    if (!w || w == this)
        return;
    // Working on a copy of the window's palette changes the Window role and keeps its other
    // colours.
    QPalette p = w->palette();
    p.setColor(QPalette::Window, MirlTheme::bg());
    w->setPalette(p);
}
