#include "ComposerTrayRight.h"

#include "composer/views/ChipFlowLayout.h"
#include "composer/views/ComposerInputCard.h"
#include "kit/PromptField.h"
#include "composer/views/StageTrayPopovers.h"
#include "composer/views/TrayPopoverFrame.h"
#include "imagine/ImagineStore.h"
#include "session/AppViewModel.h"
#include "speech/Dictation.h"
#include "speech/ReadAloud.h"
#include "speech/SpeechSettings.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/WallpaperExpandedPanel.h"
#include "theme/MirlTheme.h"
#include "composer/views/SkinDesignPanel.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/TextContrast.h"
#include "kit/ViewTheme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTimer>
#include <cmath>

namespace {

constexpr double kActiveFillOpacity = 0.28; // accent
constexpr double kIdleFillOpacity = 0.72;   // elevated
constexpr int kToggleMs = 120;              // the popover toggles' ease-out
constexpr int kGlowRiseMs = 320;
constexpr int kGlowFallMs = 280;

} // namespace

// ---- Rules ----

namespace StageTray {

QString tabTitle(VoiceTab tab)
{
    return tab == VoiceTab::stage ? QObject::tr("Stage") : QObject::tr("Spoken");
}

void PopoverState::pressPopoverButton(Popover which)
{
    popover = popover == which ? std::nullopt : std::optional<Popover>(which);
    wallpaperExpanded = false;
}

void PopoverState::pressGalleryButton()
{
    wallpaperExpanded = !wallpaperExpanded;
    if (wallpaperExpanded)
        popover.reset();
}

void PopoverState::closeAll()
{
    popover.reset();
    wallpaperExpanded = false;
}

EyeGesture eyeGesture(qint64 heldMs, double movedPt, bool releasedInside)
{
    if (heldMs >= kHoldMs && movedPt <= kHoldSlop)
        return EyeGesture::hold;
    // A press that ended early, or strayed before its time was up, is an
    // ordinary click when it ends on the button.
    return releasedInside ? EyeGesture::click : EyeGesture::none;
}

bool eyeShowsArt(bool wallpaperOn, bool canvasStill, bool galleryOpen)
{
    return wallpaperOn || canvasStill || galleryOpen;
}

bool eyeOffersPrevious(const QString &customURLString, bool canUndo)
{
    return customURLString == BackgroundSettings::defaultStageSourceURL() && canUndo;
}

QString eyeHelp(bool offersPrevious)
{
    return offersPrevious ? QObject::tr("Click: hide/show. Hold or right-click: Previous image (before Safe default).")
                          : QObject::tr("Click: hide/show. Hold or right-click: Default image (Safe stage).");
}

QString weightName(const QString &weightRaw)
{
    using W = StageTypographySettings::WeightOption;
    switch (StageTypographySettings::weightFromRaw(weightRaw).value_or(W::light)) {
    case W::ultraLight: return QObject::tr("Ultra Light");
    case W::thin: return QObject::tr("Thin");
    case W::light: return QObject::tr("Light");
    case W::regular: return QObject::tr("Regular");
    case W::medium: return QObject::tr("Medium");
    case W::semibold: return QObject::tr("Semibold");
    case W::bold: return QObject::tr("Bold");
    }
    return QObject::tr("Light");
}

QString fontTooltip(const StageTypographySettings &typography)
{
    const QString dot = QStringLiteral(" \u00B7 ");
    return QObject::tr("Stage font: ") + typography.displayFaceName() + dot + weightName(typography.weightRaw()) + dot
           + QString::number(int(typography.size())) + QStringLiteral("pt");
}

int sizeLabel(double size)
{
    return int(std::round(size));
}

int currentFace(const StageTypographySettings &typography)
{
    return int(StageTypographySettings::faceFromRaw(typography.faceRaw())
                   .value_or(StageTypographySettings::FaceOption::system));
}

bool installedFamilySelected(const StageTypographySettings &typography, const QString &family)
{
    const auto face = StageTypographySettings::FaceOption(currentFace(typography));
    if (face == StageTypographySettings::FaceOption::custom)
        return family == typography.customFamily();
    const QString name = StageTypographySettings::familyName(face);
    return !name.isEmpty() && family == name;
}

VoiceFlags voiceFlags(StageMode mode, bool hasCanvasVideo, bool wallpaperVideoActive, bool canvasAudioPlaying,
                      bool wallpaperAudioPlaying, bool speaking)
{
    VoiceFlags flags;
    flags.canvasVideo = mode == StageMode::imagine && hasCanvasVideo;
    flags.wallpaperVideo = wallpaperVideoActive;
    flags.hasStageVideo = flags.canvasVideo || flags.wallpaperVideo;
    flags.stageSoundOn = canvasAudioPlaying || wallpaperAudioPlaying;
    flags.active = speaking || flags.stageSoundOn;
    return flags;
}

QString voiceTooltip(bool hasStageVideo, const QString &voiceName)
{
    return hasStageVideo ? QObject::tr("Speaker: Stage video + spoken replies")
                         : QObject::tr("Spoken replies: ") + voiceName;
}

QString levelText(bool muted, double volume)
{
    const int level = muted ? 0 : int(std::trunc(std::clamp(volume, 0.0, 1.0) * 100));
    return QString::number(level) + QLatin1Char('%');
}

GalleryLook galleryLook(bool expanded, bool unseen, bool glow)
{
    GalleryLook look;
    look.symbol = expanded ? QStringLiteral("chevron.down") : QStringLiteral("photo.on.rectangle.angled");
    look.amber = glow || unseen;
    if (look.amber) {
        look.fillOpacity = glow ? 0.42 : 0.27;
        look.borderOpacity = glow ? 0.95 : 0.7;
        look.glowOpacity = glow ? 0.7 : 0.35;
    } else {
        look.borderOpacity = StageTrayButton::kEdgeOpacity * StageTrayButton::kEdgeFactor;
    }
    look.borderWidth = glow ? 2 : unseen ? 1.5 : 1;
    look.glowRadius = glow ? 12 : unseen ? 6 : 0;
    look.scale = glow ? 1.08 : 1;
    return look;
}

QString galleryHelp(bool expanded, bool unseen)
{
    if (expanded)
        return QObject::tr("Close");
    return unseen ? QObject::tr("Image — new item in Gallery") : QObject::tr("Image — Gallery lives here");
}

} // namespace StageTray

// ---- GalleryPulse ----

GalleryPulse::GalleryPulse(QObject *parent) : QObject(parent)
{
    m_sleep.setSingleShot(true);
    connect(&m_sleep, &QTimer::timeout, this, &GalleryPulse::wake);
}

void GalleryPulse::setGlow(bool glow)
{
    if (glow == m_glow)
        return;
    m_glow = glow;
    Q_EMIT glowChanged(glow);
}

void GalleryPulse::start()
{
    // The pulse running now stops first; the new one lights at once.
    cancel();
    m_cycle = 1;
    m_lit = true;
    setGlow(true);
    m_sleep.start(kOnMs);
}

void GalleryPulse::cancel()
{
    if (!m_sleep.isActive())
        return;
    m_sleep.stop();
    // Stopped in the last pause of its last glow, it still ends dark.
    if (m_cycle == kCycles && !m_lit)
        setGlow(false);
}

void GalleryPulse::stop()
{
    cancel();
    setGlow(false);
}

void GalleryPulse::endPause()
{
    if (!m_sleep.isActive())
        return;
    m_sleep.stop();
    wake();
}

void GalleryPulse::wake()
{
    if (m_lit) {
        m_lit = false;
        setGlow(false);
        m_sleep.start(kOffMs);
        return;
    }
    if (m_cycle < kCycles) {
        ++m_cycle;
        m_lit = true;
        setGlow(true);
        m_sleep.start(kOnMs);
        return;
    }
    setGlow(false);
}

// ---- StageTrayButton ----

StageTrayButton::Look StageTrayButton::standard(const QString &symbol, bool on)
{
    return {symbol, on ? MirlTheme::accent() : idleInk(), ComposerTrayRight::trayFill(on),
            MirlTheme::faded(Qt::white, kEdgeOpacity * kEdgeFactor), 1, 1};
}

QColor StageTrayButton::idleInk()
{
    return MirlTheme::faded(MirlTheme::text(), kIdleInkOpacity);
}

StageTrayButton::StageTrayButton(const QString &accessibleName, QWidget *parent) : GlassControl(parent)
{
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StageTrayButton::setLook(const Look &look)
{
    m_look = look;
    update();
}

QSize StageTrayButton::sizeHint() const
{
    const int side = int(kSide) + 2 * kMargin;
    return {side, side};
}

void StageTrayButton::prepareFirstPaint()
{
    prepareSymbol(m_look.symbol, kSymbolSize * m_look.scale, Symbols::Weight::semibold);
}

void StageTrayButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double side = kSide * m_look.scale;
    const QRectF disc(centre.x() - side / 2, centre.y() - side / 2, side, side);
    QPainterPath outline;
    outline.addEllipse(disc);
    // The edge lies inside the disc.
    const double inset = m_look.borderWidth / 2;
    QPainterPath edge;
    edge.addEllipse(disc.adjusted(inset, inset, -inset, -inset));
    m_disc.paint(p, *this, outline, m_look.fill, edge, QPen(m_look.border, m_look.borderWidth));
    const double symbol = kSymbolSize * m_look.scale;
    // The symbol reads (3:1, as a control's) on the disc's fill over the stage
    // here: a light skin's accent would otherwise vanish on its own fill.
    const QColor surface = TextContrast::over(StageBackdrop::colorUnder(this), m_look.fill);
    Symbols::paint(p, QRectF(centre.x() - symbol / 2, centre.y() - symbol / 2, symbol, symbol), m_look.symbol,
                   TextContrast::readable(m_look.tint, surface, TextContrast::kSoftMinimum), Symbols::Weight::semibold);
    paintStateOverlays(p, outline);
}

// ---- StageEyeButton ----

StageEyeButton::StageEyeButton(QWidget *parent) : StageTrayButton(QString(), parent)
{
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(StageTray::kHoldMs);
    m_holdTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_holdTimer, &QTimer::timeout, this, [this] {
        if (!m_tracking)
            return;
        // The timer's firing is the hold's time being up, even a hair early.
        const qint64 heldMs = std::max<qint64>(m_pressTime.elapsed(), StageTray::kHoldMs);
        if (StageTray::eyeGesture(heldMs, m_moved, true) == StageTray::EyeGesture::hold) {
            // The hold acts the moment its time is up; the release does nothing more.
            m_tracking = false;
            setDown(false);
            Q_EMIT held();
        }
    });
}

void StageEyeButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_tracking = true;
    m_moved = 0;
    m_pressAt = event->position();
    m_pressTime.start();
    m_holdTimer.start();
    setDown(true);
    event->accept();
}

void StageEyeButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_tracking)
        return;
    const QPointF d = event->position() - m_pressAt;
    m_moved = std::max(m_moved, std::hypot(d.x(), d.y()));
    // A press that strays too far can no longer become a hold.
    if (m_moved > StageTray::kHoldSlop)
        m_holdTimer.stop();
    setDown(rect().contains(event->position().toPoint()));
}

void StageEyeButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_tracking)
        return;
    m_tracking = false;
    m_holdTimer.stop();
    setDown(false);
    const StageTray::EyeGesture gesture =
        StageTray::eyeGesture(m_pressTime.elapsed(), m_moved, rect().contains(event->position().toPoint()));
    if (gesture == StageTray::EyeGesture::hold)
        Q_EMIT held();
    else if (gesture == StageTray::EyeGesture::click)
        Q_EMIT tapped();
}

void StageEyeButton::contextMenuEvent(QContextMenuEvent *event)
{
    Q_EMIT menuRequested(event->globalPos());
    event->accept();
}

void StageEyeButton::keyPressEvent(QKeyEvent *event)
{
    // From the keyboard: Space or Return is a click, the menu key the menu.
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Q_EMIT tapped();
        event->accept();
        return;
    case Qt::Key_Menu:
        Q_EMIT menuRequested(mapToGlobal(rect().center()));
        event->accept();
        return;
    default: break;
    }
    StageTrayButton::keyPressEvent(event);
}

// ---- ComposerTrayRight ----

QColor ComposerTrayRight::amber()
{
    return QColor::fromRgbF(1.0f, 0.78f, 0.42f, 1.0f);
}

QColor ComposerTrayRight::trayFill(bool active)
{
    return active ? MirlTheme::faded(MirlTheme::accent(), kActiveFillOpacity)
                  : MirlTheme::faded(MirlTheme::elevated(), kIdleFillOpacity);
}

ComposerTrayRight::ComposerTrayRight(AppViewModel &app, Inputs inputs, QWidget *parent)
    : ComposerTrayRight(app, ImagineStore::shared(), std::move(inputs), parent)
{
}

ComposerTrayRight::ComposerTrayRight(AppViewModel &app, ImagineStore &imagine, Inputs inputs, QWidget *parent)
    : QWidget(parent), m_app(app), m_imagine(imagine), m_bg(app.background()), m_inputs(std::move(inputs))
{
    setAccessibleName(tr("Stage controls"));
    // The stage font popover's rows are measured off the main thread once
    // start-up has settled, so that its first open finds their figures.
    QTimer::singleShot(kFaceListDelayMs, this, [] { StageFontPopover::prepareFaceListWhenIdle(); });
    // Never wider than its one row; narrower, and as tall as its wrapped
    // rows, where a composer asks for it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // One row of buttons; a composer narrower than the row wraps it, so no
    // button is ever cut off. The buttons keep a point around their discs;
    // the discs stand 5 pt apart.
    m_row = new ChipFlowLayout(kSpacing - 2 * StageTrayButton::kMargin, kSpacing - 2 * StageTrayButton::kMargin, this);

    m_skin = new StageTrayButton(tr("UI skin"), this);
    m_font = new StageTrayButton(tr("Stage font"), this);
    m_eye = new StageEyeButton(this);
    m_gallery = new StageTrayButton(tr("Gallery and wallpaper"), this);
    m_pause = new StageTrayButton(QString(), this);
    m_voice = new StageTrayButton(tr("Speaker"), this);
    for (QWidget *button : {static_cast<QWidget *>(m_skin), static_cast<QWidget *>(m_font),
                            static_cast<QWidget *>(m_eye), static_cast<QWidget *>(m_gallery),
                            static_cast<QWidget *>(m_pause), static_cast<QWidget *>(m_voice)})
        m_row->addWidget(button);
    // Without a video wallpaper the pause slot stays an empty place of the
    // same size, so the buttons after it never move.
    QSizePolicy keep = m_pause->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_pause->setSizePolicy(keep);
    if (m_inputs.draft) {
        m_mic = new StageTrayButton(tr("Dictate"), this);
        m_row->addWidget(m_mic);
        connect(m_mic, &QAbstractButton::clicked, this, &ComposerTrayRight::pressMicrophone);
    }
    if (m_inputs.trailingBeforeSend) {
        m_inputs.trailingBeforeSend->setParent(this);
        m_row->addWidget(m_inputs.trailingBeforeSend);
    }

    connect(m_skin, &QAbstractButton::clicked, this, [this] { pressPopoverButton(StageTray::Popover::skin); });
    connect(m_font, &QAbstractButton::clicked, this, [this] { pressPopoverButton(StageTray::Popover::font); });
    connect(m_voice, &QAbstractButton::clicked, this, &ComposerTrayRight::pressVoice);
    m_voice->installEventFilter(this);
    connect(m_gallery, &QAbstractButton::clicked, this, &ComposerTrayRight::pressGallery);
    connect(m_pause, &QAbstractButton::clicked, this, &ComposerTrayRight::toggleWallpaperVideoPause);
    connect(m_eye, &StageEyeButton::tapped, this, &ComposerTrayRight::toggleBossSafeEye);
    connect(m_eye, &StageEyeButton::held, this, &ComposerTrayRight::runStageImageAction);
    connect(m_eye, &StageEyeButton::menuRequested, this, &ComposerTrayRight::showEyeMenu);

    m_frame = new TrayPopoverFrame(this);
    connect(m_frame, &TrayPopoverFrame::dismissed, this, &ComposerTrayRight::dismissPopovers);

    // The save glow rises and falls smoothly; the pulse's state flips at once.
    m_glowAnimation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_glowAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_glowLevel = value.toDouble();
        refreshGallery();
    });
    connect(&m_pulse, &GalleryPulse::glowChanged, this, [this](bool glow) {
        m_glowAnimation.stop();
        m_glowAnimation.setStartValue(m_glowLevel);
        m_glowAnimation.setEndValue(glow ? 1.0 : 0.0);
        m_glowAnimation.setDuration(glow ? kGlowRiseMs : kGlowFallMs);
        m_glowAnimation.start();
    });
    // The first showing never pulses, whatever the counter stands at.
    m_seenPulse = m_imagine.gallerySavePulse();

    connect(&m_app, &AppViewModel::changed, this, &ComposerTrayRight::refresh);
    connect(&m_imagine, &ImagineStore::changed, this, &ComposerTrayRight::pulseCounterMoved);
    connect(&m_imagine, &ImagineStore::changed, this, &ComposerTrayRight::refresh);
    connect(&m_bg, &BackgroundSettings::changed, this, &ComposerTrayRight::refresh);
    connect(&Dictation::shared(), &Dictation::changed, this, &ComposerTrayRight::refresh);
    connect(&ReadAloud::shared(), &ReadAloud::changed, this, &ComposerTrayRight::refresh);
    connect(&SpeechSettings::shared(), &SpeechSettings::changed, this, &ComposerTrayRight::refresh);
    connect(&StageTypographySettings::shared(), &StageTypographySettings::changed, this, &ComposerTrayRight::refresh);
    connect(&SkinStore::shared(), &SkinStore::changed, this, &ComposerTrayRight::refresh);
    refresh();
}

namespace {

// The tray whose microphone started the running dictation: the one listener
// serves every composer, and only that tray's leaving may end it.
QPointer<ComposerTrayRight> &dictatingTray()
{
    static QPointer<ComposerTrayRight> tray;
    return tray;
}

} // namespace

void ComposerTrayRight::stopDictation()
{
    if (dictatingTray() != this)
        return;
    dictatingTray() = nullptr;
    if (Dictation::shared().isListening())
        Dictation::shared().stop();
}

ComposerTrayRight::~ComposerTrayRight()
{
    stopDictation();
    // The frame may live in the window, outside this widget.
    delete m_frame.data();
}

TrayPopoverFrame *ComposerTrayRight::popoverFrame() const
{
    return m_frame.data();
}

QWidget *ComposerTrayRight::popoverContent() const
{
    return (m_state.popover || m_state.wallpaperExpanded) ? m_content.data() : nullptr;
}

void ComposerTrayRight::apply(StageTray::PopoverState next)
{
    if (next == m_state)
        return;
    // A popover and the dock close alike, by any means: the composer gets
    // the keys back with its caret at the end.
    const bool closed = (m_state.popover || m_state.wallpaperExpanded) && !next.popover && !next.wallpaperExpanded;
    m_state = next;
    showPopover();
    refresh();
    Q_EMIT popoverChanged();
    if (closed)
        QTimer::singleShot(0, this, [this, keysHome = m_closeHandsKeysBack] { handKeysBack(keysHome); });
}

void ComposerTrayRight::pressPopoverButton(StageTray::Popover which)
{
    StageTray::PopoverState next = m_state;
    next.pressPopoverButton(which);
    apply(next);
}

void ComposerTrayRight::pressGallery()
{
    StageTray::PopoverState next = m_state;
    next.pressGalleryButton();
    apply(next);
}

void ComposerTrayRight::pressVoice()
{
    // Each opening picks its tab afresh: Stage while a video is on the stage.
    if (m_state.popover != StageTray::Popover::voice)
        m_voiceTab = voiceFlags().hasStageVideo ? StageTray::VoiceTab::stage : StageTray::VoiceTab::spoken;
    pressPopoverButton(StageTray::Popover::voice);
}

void ComposerTrayRight::dismissPopovers()
{
    StageTray::PopoverState next = m_state;
    next.closeAll();
    apply(next);
}

void ComposerTrayRight::pressMicrophone()
{
    if (!m_inputs.draft)
        return;
    Dictation &dictation = Dictation::shared();
    if (!dictation.isListening()) {
        dictatingTray() = this;
        QPointer<ComposerTrayRight> self(this);
        dictation.start(m_inputs.draft(), [self](const QString &joined, bool) {
            if (self && self->m_inputs.replaceDraft)
                self->m_inputs.replaceDraft(joined);
        });
    } else {
        dictation.stop();
    }
    // One look for an error, a turn after the click; later errors are not the tray's.
    QTimer::singleShot(0, this, [this] {
        const std::optional<QString> error = Dictation::shared().lastError();
        if (error && m_inputs.onSpeechError)
            m_inputs.onSpeechError(*error);
    });
}

bool ComposerTrayRight::eyeShowsArt() const
{
    return StageTray::eyeShowsArt(m_bg.isEnabled(), m_imagine.selectedID().has_value(), m_imagine.galleryExpanded());
}

void ComposerTrayRight::toggleBossSafeEye()
{
    if (eyeShowsArt()) {
        m_app.bossSafeHide();
        StageTray::PopoverState next = m_state;
        next.closeAll();
        apply(next);
        return;
    }
    m_bg.setIsEnabled(true);
    auto task = m_bg.reloadImage();
    Q_UNUSED(task);
}

void ComposerTrayRight::runStageImageAction()
{
    StageTray::PopoverState next = m_state;
    next.closeAll();
    apply(next);
    auto task = m_bg.eyeLongPressStageAction();
    Q_UNUSED(task);
}

void ComposerTrayRight::toggleWallpaperVideoPause()
{
    if (!m_bg.isVideoWallpaperActive())
        return;
    const bool paused = !m_bg.videoPlaybackPaused();
    m_bg.setVideoPlaybackPaused(paused);
    m_bg.setStatusMessage(paused ? tr("Wallpaper video paused") : tr("Wallpaper video playing"));
}

QList<std::pair<QString, QString>> ComposerTrayRight::eyeMenuEntries() const
{
    QList<std::pair<QString, QString>> entries;
    if (StageTray::eyeOffersPrevious(m_bg.customURLString(), m_bg.canUndo()))
        entries.append({tr("Previous image"), QStringLiteral("arrow.uturn.backward")});
    else
        entries.append({tr("Default image"), QStringLiteral("photo")});
    if (eyeShowsArt())
        entries.append({tr("Hide stage"), QStringLiteral("eye.slash")});
    else
        entries.append({tr("Show stage"), QStringLiteral("eye")});
    return entries;
}

void ComposerTrayRight::showEyeMenu(const QPoint &globalPos)
{
    const auto entries = eyeMenuEntries();
    QMenu menu(this);
    const QColor ink = MirlTheme::text();
    QAction *image = menu.addAction(Symbols::icon(entries[0].second, ink), entries[0].first);
    menu.addSeparator();
    QAction *toggle = menu.addAction(Symbols::icon(entries[1].second, ink), entries[1].first);
    QAction *chosen = menu.exec(globalPos);
    if (chosen == image)
        runStageImageAction();
    else if (chosen == toggle)
        toggleBossSafeEye();
}

StageTray::VoiceFlags ComposerTrayRight::voiceFlags() const
{
    const ReadAloud &reader = ReadAloud::shared();
    return StageTray::voiceFlags(m_app.stageMode(), m_imagine.hasCanvasVideo(), m_bg.isVideoWallpaperActive(),
                                 m_imagine.isCanvasVideoAudioPlaying(), m_bg.isVideoAudioPlaying(),
                                 reader.isSpeaking() && !reader.isPaused());
}

void ComposerTrayRight::pulseCounterMoved()
{
    const int pulse = m_imagine.gallerySavePulse();
    if (pulse == m_seenPulse)
        return;
    m_seenPulse = pulse;
    m_pulse.start();
}

void ComposerTrayRight::refreshGallery()
{
    const bool unseen = m_imagine.galleryHasUnseen();
    const bool expanded = m_state.wallpaperExpanded;
    // The look between the unseen state and the glow follows the animated level.
    const StageTray::GalleryLook rest = StageTray::galleryLook(expanded, unseen, false);
    const StageTray::GalleryLook lit = StageTray::galleryLook(expanded, unseen, true);
    const double t = m_glowLevel;
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    const bool amberLook = unseen || t > 0;
    StageTrayButton::Look look;
    look.symbol = rest.symbol;
    if (amberLook) {
        const double fill = mix(unseen ? rest.fillOpacity : 0.27, lit.fillOpacity);
        const double border = mix(unseen ? rest.borderOpacity : 0.7, lit.borderOpacity);
        look.tint = amber();
        look.fill = MirlTheme::faded(ComposerTrayRight::amber(), fill);
        look.border = MirlTheme::faded(ComposerTrayRight::amber(), border);
        look.borderWidth = mix(rest.borderWidth, lit.borderWidth);
        look.scale = mix(rest.scale, lit.scale);
    } else {
        look.tint = expanded ? MirlTheme::accent() : StageTrayButton::idleInk();
        look.fill = trayFill(expanded);
        look.border = MirlTheme::faded(Qt::white, rest.borderOpacity);
        look.borderWidth = rest.borderWidth;
    }
    m_gallery->setLook(look);
    m_gallery->setToolTip(StageTray::galleryHelp(expanded, unseen));
    update();
}

void ComposerTrayRight::refresh()
{
    using StageTray::Popover;
    const std::optional<Popover> open = m_state.popover;
    m_skin->setLook(StageTrayButton::standard(QStringLiteral("paintpalette.fill"), open == Popover::skin));
    m_skin->setToolTip(tr("UI skin. Surprise Me rolls the full design catalog."));

    StageTypographySettings &typography = StageTypographySettings::shared();
    m_font->setLook(StageTrayButton::standard(QStringLiteral("textformat.size"), open == Popover::font));
    m_font->setToolTip(StageTray::fontTooltip(typography));

    const bool art = eyeShowsArt();
    StageTrayButton::Look eye = StageTrayButton::standard(art ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye.fill"), art);
    eye.fill = trayFill(false);
    m_eye->setLook(eye);
    const QString eyeHelp = StageTray::eyeHelp(StageTray::eyeOffersPrevious(m_bg.customURLString(), m_bg.canUndo()));
    m_eye->setToolTip(eyeHelp);
    m_eye->setAccessibleDescription(eyeHelp);
    m_eye->setAccessibleName(art ? tr("Hide stage art") : tr("Show stage art"));

    refreshGallery();

    const bool video = m_bg.isVideoWallpaperActive();
    const bool paused = m_bg.videoPlaybackPaused();
    m_pause->setVisible(video);
    StageTrayButton::Look pause =
        StageTrayButton::standard(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), !paused);
    m_pause->setLook(pause);
    m_pause->setToolTip(paused ? tr("Play stage video wallpaper") : tr("Pause stage video wallpaper"));
    m_pause->setAccessibleName(paused ? tr("Play wallpaper video") : tr("Pause wallpaper video"));

    const StageTray::VoiceFlags flags = voiceFlags();
    m_voice->setLook(StageTrayButton::standard(
        flags.active ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.wave.2"), flags.active));
    // The voice's name needs the speech engine and its voices, which are made
    // on first use: the tooltip names it only when it is shown.
    // Until then it names the choice as stored ("Auto", or the chosen
    // voice's name from its identifier), which readers of the screen get.
    m_voiceTipStageVideo = flags.hasStageVideo;
    const QString chosen = SpeechSettings::shared().voiceIdentifier();
    m_voice->setToolTip(StageTray::voiceTooltip(
        flags.hasStageVideo, chosen.isEmpty() ? QStringLiteral("Auto") : chosen.section(QLatin1Char('/'), 1)));

    if (m_mic) {
        const bool listening = Dictation::shared().isListening();
        m_mic->setLook(StageTrayButton::standard(listening ? QStringLiteral("waveform") : QStringLiteral("mic.fill"), listening));
        m_mic->setToolTip(listening ? tr("Stop listening")
                                    : tr("Speak. Dictate into the composer. Permission only when first used."));
    }

    // The open popover follows the stores too.
    if (m_content && (m_state.popover || m_state.wallpaperExpanded)) {
        if (auto *font = qobject_cast<StageFontPopover *>(m_content.data()))
            font->refresh();
        else if (auto *voice = qobject_cast<VoicePopover *>(m_content.data()))
            voice->refresh();
        if (m_frame && m_frame->isOpen())
            m_frame->reposition();
    }
}

QWidget *ComposerTrayRight::makeContent()
{
    using StageTray::Popover;
    if (!m_state.popover) {
        // The dock, 4 pt inside the popover; it closes itself through the tray.
        WallpaperExpandedPanel::Host host{
            [this] { return m_app.stageMode(); },
            [this] { m_app.openImagineGallery(); },
            [this] {
                StageTray::PopoverState next = m_state;
                next.wallpaperExpanded = false;
                apply(next);
            },
            [this](const ImagineResult &item) { m_imagine.setAsStageWallpaper(item); },
        };
        auto *holder = new QWidget;
        holder->setAccessibleName(tr("Wallpaper"));
        auto *layout = new QVBoxLayout(holder);
        layout->setContentsMargins(kDockPadding, kDockPadding, kDockPadding, kDockPadding);
        auto *panel = new WallpaperExpandedPanel(host, m_bg, m_imagine, nullptr, holder);
        connect(&m_app, &AppViewModel::changed, panel, &WallpaperExpandedPanel::refresh);
        layout->addWidget(panel);
        return holder;
    }
    switch (*m_state.popover) {
    case Popover::skin: return new SkinDesignPanel(SkinStore::shared());
    case Popover::font:
        if (!m_fontContent) {
            m_fontContent = new StageFontPopover(StageTypographySettings::shared());
            m_fontContent->setProperty(TrayPopoverFrame::kKeptProperty, true);
        } else {
            m_fontContent->refresh();
        }
        return m_fontContent;
    case Popover::voice:
        return new VoicePopover(
            m_app, m_imagine, m_bg, [this] { return voiceFlags(); }, [this] { return m_voiceTab; },
            [this](StageTray::VoiceTab tab) {
                m_voiceTab = tab;
                refresh();
            });
    }
    return nullptr;
}

void ComposerTrayRight::showPopover()
{
    if (!m_frame)
        return;
    if (!m_state.popover && !m_state.wallpaperExpanded) {
        QWidget *focus = QApplication::focusWidget();
        const bool hadFocus = focus && (focus == m_frame || m_frame->isAncestorOf(focus));
        m_frame->close();
        m_closeHandsKeysBack = m_frame->closeHandsKeysBack();
        m_contentKind.reset();
        if (hadFocus && m_inputs.focusReturn)
            m_inputs.focusReturn->setFocus(Qt::PopupFocusReason);
        return;
    }
    const std::optional<StageTray::Popover> kind = m_state.popover;
    if (!m_content || !m_contentKind || *m_contentKind != kind) {
        QWidget *content = makeContent();
        m_frame->setContent(content);
        m_content = content;
        m_contentKind = kind;
    }
    QWidget *anchor = m_gallery;
    if (kind)
        anchor = *kind == StageTray::Popover::skin ? static_cast<QWidget *>(m_skin)
                 : *kind == StageTray::Popover::font ? static_cast<QWidget *>(m_font)
                                                      : static_cast<QWidget *>(m_voice);
    m_frame->popup(anchor, nullptr, anchor->hasFocus());
}

void ComposerTrayRight::handKeysBack(bool reclaim)
{
    if (auto *card = qobject_cast<ComposerInputCard *>(m_inputs.focusReturn.data())) {
        card->moveCaretToEnd(reclaim);
        return;
    }
    // A tray without its card: a composer field that has the keys shows its
    // caret at the end, with nothing selected.
    auto *field = qobject_cast<PromptField *>(QApplication::focusWidget());
    if (!field)
        return;
    QTextCursor cursor = field->textCursor();
    cursor.movePosition(QTextCursor::End);
    field->setTextCursor(cursor);
}

void ComposerTrayRight::paintEvent(QPaintEvent *)
{
    // The gallery button's amber glow, behind the button and centred on it.
    const StageTrayButton::Look &look = m_gallery->look();
    const bool unseen = m_imagine.galleryHasUnseen();
    const double t = m_glowLevel;
    const double radius = unseen || t > 0 ? (unseen ? 6 : 0) + ((12.0 - (unseen ? 6 : 0)) * t) : 0;
    if (radius <= 0)
        return;
    const double opacity = (unseen ? 0.35 : 0) + (0.7 - (unseen ? 0.35 : 0)) * t;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(m_gallery->geometry()).center();
    const double disc = StageTrayButton::kSide * look.scale / 2;
    QRadialGradient halo(centre, disc + radius);
    const QColor glow = MirlTheme::faded(amber(), opacity);
    halo.setColorAt(disc / (disc + radius), glow);
    halo.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(centre, disc + radius, disc + radius);
}

bool ComposerTrayRight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_voice && event->type() == QEvent::ToolTip)
        m_voice->setToolTip(
            StageTray::voiceTooltip(m_voiceTipStageVideo, SpeechSettings::shared().selectedVoiceDisplayName()));
    return QWidget::eventFilter(watched, event);
}

void ComposerTrayRight::hideEvent(QHideEvent *event)
{
    // Dictation does not write on into a field that left the screen.
    if (!event->spontaneous())
        stopDictation();
    // A pulse never runs for a tray that left the screen, and its glow does
    // not stay lit for when the tray comes back.
    m_pulse.stop();
    m_glowAnimation.stop();
    if (m_glowLevel > 0) {
        m_glowLevel = 0;
        refreshGallery();
    }
    QWidget::hideEvent(event);
}
