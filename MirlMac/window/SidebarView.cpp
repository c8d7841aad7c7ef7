/*
 * Builds the sidebar's column of controls and paints the glass behind them. User input goes out as
 * calls on the view model; its change signal comes back through followModel(), which rewrites the
 * pills, project title, search text and account row. Stage settings take a second path:
 * followStage() starts animations whose ticks set m_veil and m_wallpaper and request a repaint.
 * paintEvent() keeps a picture of the glass, keyed by those values among others, and reuses it
 * while the key matches. followSheets() opens and closes the naming sheets to match the list
 * model's targets.
 */
#include "SidebarView.h"

#include "theme/BandedPaint.h"

#include "NamingSheet.h"
#include "session/SessionListModel.h"
#include "SessionListView.h"
#include "SidebarControls.h"
#include "imagine/ImagineStore.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "agent/WorkspaceManager.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/StageLayerCache.h"
#include "theme/FrostedGlass.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/OutsideLinks.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// The parent owns the animation and is also the context of the connection, so apply is no longer
// called once the parent is gone. Start and end values are left to animateTo().
QVariantAnimation *valueAnimation(QObject *parent, int ms, std::function<void(double)> apply)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setDuration(ms);
    animation->setEasingCurve(Style::easeOut());
    QObject::connect(animation, &QVariantAnimation::valueChanged, parent,
                     [apply](const QVariant &value) { apply(value.toDouble()); });
    return animation;
}

// Callers pass the value now on screen as from, so a change that arrives midway goes on without a
// jump: a veil at 0.3 on its way to 0.6 that gets the target 0.2 runs down from 0.3.
void animateTo(QVariantAnimation &animation, double from, double to, bool visible)
{
    animation.stop();
    // The target is applied in one step here. The signal is emitted by hand because the animation
    // is not started, and the owner's member gets its value only through valueChanged.
    if (!visible || MotionPreference::shared().reduceMotion() || from == to) {
        animation.setStartValue(to);
        animation.setEndValue(to);
        Q_EMIT animation.valueChanged(to);
        return;
    }
    animation.setStartValue(from);
    animation.setEndValue(to);
    animation.start();
}

} // namespace

SidebarView::SidebarView(AppViewModel &app, QWidget *parent)
    : QWidget(parent), m_app(app), m_model(new SessionListModel(app, this))
{
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(QStringLiteral("Sidebar"));
    // The stage's drift repaints the window under the sidebar; an unchanged
    // sidebar is then laid over it as the picture it last painted.
    setGraphicsEffect(new StageLayerCache(this));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Only the controls start below this band; the glass is painted over the full height.
    column->addSpacing(int(kTitleBand));

    auto *header = new QVBoxLayout();
    header->setContentsMargins(int(kHeaderSide), int(kHeaderTop), int(kHeaderSide), int(Style::Spacing::mediumLarge));
    header->setSpacing(int(kHeaderSpacing));
    m_newSession = new SidebarChipButton(SidebarChipButton::Kind::action, QStringLiteral("New Build session"),
                                         QStringLiteral("plus"));
    m_newSession->setObjectName(QStringLiteral("newSession"));
    m_newSession->setToolTip(QStringLiteral("Start a new Build session on your current project."));
    header->addWidget(m_newSession);

    auto *pills = new QHBoxLayout();
    pills->setSpacing(int(kPillGap));
    m_build = new SidebarChipButton(SidebarChipButton::Kind::pill, QStringLiteral("Build"), QStringLiteral("hammer.fill"));
    m_build->setObjectName(QStringLiteral("buildPill"));
    m_build->setToolTip(QStringLiteral("Build — chat and tools on your project"));
    m_imagine = new SidebarChipButton(SidebarChipButton::Kind::pill, QStringLiteral("Imagine"), QStringLiteral("sparkles"));
    m_imagine->setObjectName(QStringLiteral("imaginePill"));
    pills->addWidget(m_build, 1);
    pills->addWidget(m_imagine, 1);
    header->addLayout(pills);

    m_project = new ProjectChip();
    m_project->setObjectName(QStringLiteral("projectChip"));
    auto *projectRow = new QHBoxLayout();
    projectRow->setContentsMargins(int(kProjectInset), 0, int(kProjectInset), 0);
    projectRow->addWidget(m_project);
    header->addLayout(projectRow);

    m_search = new SidebarSearchField();
    header->addWidget(m_search);
    column->addLayout(header);
    column->addWidget(new PanelDivider());

    m_list = new SessionListView(app, *m_model);
    // The only stretch factor in the column, so the list takes the height that header and footer
    // leave.
    column->addWidget(m_list, 1);
    column->addWidget(new PanelDivider());

    auto *footer = new QHBoxLayout();
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(int(kFooterGap));
    m_account = new AccountRow();
    m_account->setObjectName(QStringLiteral("accountRow"));
    footer->addWidget(m_account, 1);
    // Without a configured donation the button is not made and m_tip stays null, so users of
    // tipButton() must check it.
    if (Donation::isConfigured()) {
        m_tip = new IconButton(QStringLiteral("heart.fill"), QStringLiteral("Tip jar"));
        m_tip->setObjectName(QStringLiteral("tipButton"));
        m_tip->setFrameSize(kTipSide);
        m_tip->setSymbolSize(kTipSymbol);
        m_tip->setWeight(Symbols::Weight::semibold);
        m_tip->setToolTip(Donation::buttonHelp);
        m_tip->setTint(MirlTheme::faded(MirlTheme::accent(), kTipOpacity));
        // The tint is a computed colour, so it has to be worked out again for each new skin.
        connect(&SkinStore::shared(), &SkinStore::changed, m_tip,
                [this] { m_tip->setTint(MirlTheme::faded(MirlTheme::accent(), kTipOpacity)); });
        connect(m_tip, &QAbstractButton::clicked, this, [] { Donation::openTipJar(); });
        footer->addWidget(m_tip);
        footer->addSpacing(int(kTipTrailing));
    }
    column->addLayout(footer);

    connect(m_newSession, &QAbstractButton::clicked, this, [this] { m_app.newChat(); });
    connect(m_build, &QAbstractButton::clicked, this, [this] { m_app.enterBuild(); });
    // Pressed while Imagine is already on, the pill acts on the gallery instead of entering the
    // mode again.
    connect(m_imagine, &QAbstractButton::clicked, this, [this] {
        if (m_app.stageMode() == StageMode::imagine)
            m_app.openImagineGallery();
        else
            m_app.enterImagine();
    });
    connect(m_project, &QAbstractButton::clicked, this, [this] { m_app.pickWorkspace(m_app.focusedSessionID()); });
    // textEdited fires for typing but not for setText(), so the text followModel() writes does not
    // come back as a new search.
    connect(m_search->field(), &QLineEdit::textEdited, this, [this](const QString &text) { m_app.setSessionSearch(text); });
    connect(m_account, &QAbstractButton::clicked, this, [this] { m_app.setShowSettings(true); });

    connect(&m_app, &AppViewModel::changed, this, &SidebarView::followModel);
    connect(&m_app.auth(), &PellumbraAuth::changed, this, &SidebarView::followModel);
    // The gallery opens and closes without a change of the view model: the
    // Imagine pill's tooltip follows the store itself.
    connect(&ImagineStore::shared(), &ImagineStore::changed, this, &SidebarView::followModel);
    connect(m_model, &SessionListModel::sheetsChanged, this, &SidebarView::followSheets);

    // Both animated values are part of GlassKey, so each new value makes paintEvent() look at its
    // cached glass again.
    m_veilAnimation = valueAnimation(this, kVeilMs, [this](double v) {
        m_veil = v;
        update();
    });
    m_wallpaperAnimation = valueAnimation(this, kWallpaperMs, [this](double v) {
        m_wallpaper = v;
        update();
    });
    BackgroundSettings &stage = m_app.background();
    // The current settings are taken over directly; followStage() animates only later changes.
    m_veil = m_veilTarget = stage.overlayOpacity();
    m_stageEnabled = stage.isEnabled();
    m_wallpaper = m_stageEnabled ? 1 : 0;
    connect(&stage, &BackgroundSettings::changed, this, &SidebarView::followStage);

    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    followModel();
}

// The sheets belong to the widget sheetHost() returned, so they are not simply cleaned up as the
// sidebar's children. If that host has already destroyed them the QPointers are null, and deleting
// null does nothing.
SidebarView::~SidebarView()
{
    delete m_renameSheet.data();
    delete m_grantSheet.data();
}

NamingSheet *SidebarView::renameSheet() const
{
    return m_renameSheet;
}

NamingSheet *SidebarView::grantSheet() const
{
    return m_grantSheet;
}

QString SidebarView::accountTitle() const
{
    if (const auto &session = m_app.auth().session(); session && session->email)
        return *session->email;
    return m_app.isAuthenticated() ? QStringLiteral("Connected") : QStringLiteral("Sign in");
}

QString SidebarView::imagineHelp() const
{
    if (m_app.stageMode() == StageMode::build)
        return QStringLiteral("Imagine — generate images and short video");
    return ImagineStore::shared().galleryExpanded() ? QStringLiteral("Hide Gallery") : QStringLiteral("Show Gallery");
}

// Works everything out afresh from current state, so any of the connected signals can call it, in
// any order and as often as they come. It needs all the controls to exist, which is why the
// constructor calls it last.
void SidebarView::followModel()
{
    const bool build = m_app.stageMode() == StageMode::build;
    m_build->setSelected(build);
    m_imagine->setSelected(!build);
    m_imagine->setToolTip(imagineHelp());
    const std::optional<QString> root = m_app.workspace()->rootPath();
    m_project->setTitle(root ? QFileInfo(*root).fileName() : QStringLiteral("Open project folder"));
    // Written only when it differs: setText() moves the cursor to the end, which would disturb
    // someone typing in the middle of the text.
    if (m_search->field()->text() != m_app.sessionSearch())
        m_search->field()->setText(m_app.sessionSearch());
    m_account->setAccount(accountTitle(), m_app.authStatusText(), m_app.isAuthenticated());
    // A change of mode repaints just the strip of the rule: in a sidebar 260 wide, column 259 over
    // the full height.
    if (build != m_ruleShown) {
        m_ruleShown = build;
        update(QRect(width() - int(kRuleWidth), 0, int(kRuleWidth), height()));
    }
}

// One signal covers all the settings, so each value is compared with the last one seen. The veil
// is compared with m_veilTarget, not m_veil: midway through a run m_veil still differs from the
// setting, and testing it would restart the animation on each unrelated change.
void SidebarView::followStage()
{
    const BackgroundSettings &stage = m_app.background();
    if (stage.overlayOpacity() != m_veilTarget) {
        m_veilTarget = stage.overlayOpacity();
        animateTo(*m_veilAnimation, m_veil, m_veilTarget, isVisible());
    }
    if (stage.isEnabled() != m_stageEnabled) {
        m_stageEnabled = stage.isEnabled();
        animateTo(*m_wallpaperAnimation, m_wallpaper, m_stageEnabled ? 1 : 0, isVisible());
    }
    // Covers settings without an animation here, such as a new picture, whose cache key is part of
    // GlassKey.
    update();
}

void SidebarView::paintEvent(QPaintEvent *event)
{
    // The glass is painted once into a picture and only copied while the
    // list scrolls over it; a new size, skin or stage state paints it anew.
    const qreal ratio = devicePixelRatioF();
    const QImage &picture = m_app.background().loadedImage();
    // Looked up on each paint, which also renews the connection below. Qt::UniqueConnection
    // refuses an identical second one, so updates do not pile up; it works with member function
    // pointers, not with lambdas.
    StageBackdrop *backdrop = StageBackdrop::of(this);
    // A glass drawn as a draft during a live resize is drawn anew once it settles.
    connect(backdrop, &StageBackdrop::resizeSettled, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    const FrostContext context = backdrop->contextFor(this);
    const bool draft = backdrop->isLiveResizing();
    // An input of the glass that is left out of this key would leave the old picture on screen
    // after it changed. The stage mode is absent because paintRule() draws over the copied glass.
    const GlassKey key{size(), ratio, m_veil, m_wallpaper, picture.cacheKey(), SkinStore::shared().selectedID(),
                       context.backdrop.identity(), draft};
    // While a live resize runs, a glass painted for this or another size of
    // the same look stands in for this one: copied as it is, its last row and
    // column drawn on over what it does not reach. Each step paints no glass,
    // not even the step that comes back to the size the glass was made for.
    GlassKey resized = m_glassKey;
    // These three are made equal on purpose, so the comparison below tests only ratio, veil,
    // wallpaper, picture and skin. If the veil moves during a resize, the test fails and the glass
    // is painted anew.
    resized.size = key.size;
    resized.backdrop = key.backdrop;
    resized.draft = key.draft;
    // An exact match goes on to the ordinary copy below. m_glassKey is not touched in this branch,
    // because m_glass still belongs to the old size; a size that differs once the resize settles
    // therefore gets a proper painting.
    if (draft && !m_glass.isNull() && resized == key && !(m_glassKey == key)) {
        QPainter p(this);
        p.setClipRect(event->rect());
        const QSizeF glass = m_glass.deviceIndependentSize();
        const double w = glass.width(), h = glass.height();
        p.drawPixmap(QPointF(0, 0), m_glass);
        // Source rectangles count device pixels while targets are in widget units, hence the
        // factor. A glass of 260 by 800 at ratio 2 has its last row at y 1598, 520 wide and 2
        // high.
        const QRectF lastRow(0, (h - 1) * ratio, w * ratio, ratio);
        const QRectF lastColumn((w - 1) * ratio, 0, ratio, h * ratio);
        if (height() > h)
            p.drawPixmap(QRectF(0, h, std::min<double>(w, width()), height() - h), m_glass, lastRow);
        // Grown from 260 by 800 to 300 by 900, the widget gets the last row stretched below, the
        // last column stretched to the right, and the corner pixel over the remaining 40 by 100.
        if (width() > w) {
            p.drawPixmap(QRectF(w, 0, width() - w, std::min<double>(h, height())), m_glass, lastColumn);
            if (height() > h)
                p.drawPixmap(QRectF(w, h, width() - w, height() - h), m_glass,
                             QRectF((w - 1) * ratio, (h - 1) * ratio, ratio, ratio));
        }
        paintRule(p);
        return;
    }
    if (m_glass.isNull() || !(key == m_glassKey)) {
        m_glassKey = key;
        // The image holds size times ratio pixels, and its device pixel ratio lets the layers
        // paint in widget units. The fill is needed because a new QImage starts with undefined
        // pixels.
        QImage painted((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        painted.setDevicePixelRatio(ratio);
        painted.fill(Qt::transparent);
        // Band by band: each layer of the glass covers the sidebar's whole
        // height, a fill Qt's raster engine would split across its thread
        // pool and wait for; a band's fills stay on this thread.
        BandedPaint::intoBands(painted, [&](QPainter &g) {
            SidebarGlassBackground glass;
            glass.overlayOpacity = m_veil;
            glass.draft = draft;
            glass.liveStage = context.backdrop.isMoving();
            // Between the two states the glass with the picture fades over the plain one.
            if (m_wallpaper < 1 || picture.isNull())
                glass.paint(g, QRectF(rect()), context);
            // At m_wallpaper 0.25 the plain glass is painted in full and the one with the picture
            // over it at a quarter opacity. At 1 only the latter is painted; without a loaded
            // picture, only the plain one.
            if (m_wallpaper > 0 && !picture.isNull()) {
                glass.stageEnabled = true;
                glass.loadedImage = picture;
                g.setOpacity(m_wallpaper);
                glass.paint(g, QRectF(rect()), context);
            }
        });
        m_glass = QPixmap::fromImage(std::move(painted));
    }
    QPainter p(this);
    // Copies the exposed part only. At ratio 2, a strip of 260 by 50 at y 100 reads 520 by 100
    // pixels from y 200.
    p.drawPixmap(event->rect(), m_glass, QRectF(QPointF(event->rect().topLeft()) * ratio, QSizeF(event->rect().size()) * ratio));
    paintRule(p);
}

// Called last in both branches of paintEvent(), so the rule lies on top. Kept out of the cached
// picture, it can come and go without a new glass.
void SidebarView::paintRule(QPainter &p) const
{
    // The rule against the stage; Imagine's screen meets the glass without one.
    // Laid in bands: the translucent full-height line is otherwise a fill Qt
    // splits across its thread pool and waits for, on every paint.
    if (m_app.stageMode() != StageMode::imagine) {
        const QColor rule = QColor::fromRgbF(1, 1, 1, float(kRuleOpacity));
        BandedPaint::inBands(p, QRectF(width() - kRuleWidth, 0, kRuleWidth, height()),
                             [&](const QRectF &band) { p.fillRect(band, rule); });
    }
}

// The lookup goes by object name, so renaming the overlay widget would move the sheets to the
// window itself without any error.
QWidget *SidebarView::sheetHost()
{
    if (QWidget *overlay = window()->findChild<QWidget *>(QStringLiteral("overlay")))
        return overlay;
    return window();
}

// Acts only where targets and sheets disagree: a target without a sheet opens one, a sheet without
// a target is closed. A repeated signal leaves an open sheet and its text alone.
void SidebarView::followSheets()
{
    SessionListModel &model = *m_model;
    if (model.renameTarget() && !m_renameSheet) {
        // Copied because the commit lambda runs after this call has returned and must still name
        // the session the sheet was opened for.
        const QUuid id = *model.renameTarget();
        m_renameSheet = new NamingSheet(NamingSheet::renameTexts(), model.renameDraft(), sheetHost());
        connect(m_renameSheet, &NamingSheet::textEdited, this, [this](const QString &t) { m_model->setRenameDraft(t); });
        connect(m_renameSheet, &NamingSheet::committed, this, [this, id](const QString &t) {
            // commitRename() receives only the id, so the final text has to be in the model as the
            // draft first.
            m_model->setRenameDraft(t);
            m_model->commitRename(id);
        });
        connect(m_renameSheet, &NamingSheet::cancelled, this, [this] { m_model->closeRename(); });
        m_renameSheet->show();
        m_renameSheet->raise();
    } else if (!model.renameTarget() && m_renameSheet) {
        // This can run inside one of the sheet's own signals, so the sheet must not be deleted at
        // once. The pointer is cleared by hand because a QPointer turns null only at the actual
        // deletion; until then a new target would find a sheet and open none.
        m_renameSheet->hide();
        m_renameSheet->deleteLater();
        m_renameSheet = nullptr;
    }

    if (model.grantTarget() && !m_grantSheet) {
        const QUuid id = *model.grantTarget();
        m_grantSheet = new NamingSheet(NamingSheet::grantTexts(), model.grantDraft(), sheetHost());
        connect(m_grantSheet, &NamingSheet::textEdited, this, [this](const QString &t) { m_model->setGrantDraft(t); });
        connect(m_grantSheet, &NamingSheet::committed, this, [this, id](const QString &t) {
            m_model->setGrantDraft(t);
            m_model->commitGrant(id);
        });
        connect(m_grantSheet, &NamingSheet::cancelled, this, [this] { m_model->closeGrant(); });
        m_grantSheet->show();
        m_grantSheet->raise();
    } else if (!model.grantTarget() && m_grantSheet) {
        m_grantSheet->hide();
        m_grantSheet->deleteLater();
        m_grantSheet = nullptr;
    }
    // Done on every call, not only at opening, so a refusal that comes while the sheet is up
    // reaches it.
    if (m_grantSheet)
        m_grantSheet->setRefusal(model.grantRefusal());
}
