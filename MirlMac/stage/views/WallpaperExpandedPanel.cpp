/*
 * Lays out a column of wallpaper controls once and from then on only re-reads shared state into
 * them. A click or an edit goes out as a call on the background settings or on a host callback,
 * and the changed signals lead back to refresh(), which writes the new values into the widgets.
 * build() has to finish before the first refresh(), because refresh() uses the control pointers
 * without testing them. The settings and the Imagine store are held by reference, so both must
 * stay alive as long as the panel does. The chips of the control row paint themselves from a Look
 * that refresh() hands them.
 */
#include "WallpaperExpandedPanel.h"

#include "stage/BackgroundSettings.h"
#include "StageAccentSlider.h"
#include "stage/StagePhotoCredit.h"
#include "WallpaperImagineStrip.h"
#include "imagine/ImagineStore.h"
#include "session/AppViewModel.h"
#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "kit/StyledLabel.h"
#include "theme/FrostedGlass.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

// The amber of a Gallery chip with unseen items.
const QColor kAmber = QColor::fromRgbF(1.0, 0.78, 0.42);
constexpr double kAmberBorderOpacity = 0.85;
// Heavier than the default of 1 in DockChip::Look, so unseen items stand out by line weight as
// well as by colour.
constexpr double kAmberBorderWidth = 1.5;
constexpr double kAmberGlowOpacity = 0.35;
// paintEvent() halves this for the pen of the halo: 6 gives a stroke 3 points wide.
constexpr double kAmberGlowRadius = 6;
constexpr double kGalleryBorderOpacity = 0.45; // accent
constexpr double kPausedBorderOpacity = 0.55;  // accent
constexpr double kPlayingBorderOpacity = 0.14; // white
// Paddings of the two chips.
constexpr double kPausePaddingX = 10;
constexpr double kPausePaddingY = 5;
constexpr double kGalleryPaddingX = 12;
constexpr double kGalleryPaddingY = 6;
// The header's title is the subheadline style.
constexpr double kHeaderFontSize = Style::FontSize::subheadline;

// The title doubles as the accessible name, and the horizontal Expanding policy lets the two
// buttons of a grid row share the width. The caller still has to connect the click and place the
// button; the parent owns it.
ActionButton *gridButton(const QString &title, const QString &symbol, const QString &help, QWidget *parent)
{
    auto *button = new ActionButton(title, ActionButton::Look::bordered, parent);
    button->setLeadingSymbol(symbol);
    button->setToolTip(help);
    button->setAccessibleName(title);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

} // namespace

// ---- DockChip ---------------------------------------------------------------

DockChip::DockChip(double paddingX, double paddingY, QWidget *parent)
    : GlassControl(parent), m_paddingX(paddingX), m_paddingY(paddingY)
{
    // With a fixed policy the layout gives the chip exactly its sizeHint(), so whatever changes
    // the hint must also call updateGeometry().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(Style::font(kFontSize, Style::Weight::semibold));
}

void DockChip::setTitle(const QString &title)
{
    // refresh() sets the title on every change of the settings or the store, mostly to the same
    // text; leaving early spares the row a new layout each time.
    if (title == text())
        return;
    setText(title);
    // The hint depends on the text. Without this call the chip would keep the width of its old
    // title, for example when "Pause" becomes "Play".
    updateGeometry();
    update();
}

// A repaint is enough here: the symbol has a fixed box and the border is drawn inside the bounds,
// so no part of a Look enters sizeHint().
void DockChip::setLook(const Look &look)
{
    m_look = look;
    update();
}

QSize DockChip::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // For a title 30 points wide on the pause chip this is 12 + 4 + 30 + 2 * 10 = 66. The sums are
    // rounded up below, since text widths are fractional and rounding down could cut the last
    // letter.
    const double width = kSymbolSize + kGap + metrics.horizontalAdvance(text()) + 2 * m_paddingX;
    const double height = std::max(kSymbolSize, metrics.height()) + 2 * m_paddingY;
    return {int(std::ceil(width)), int(std::ceil(height))};
}

// Paints from back to front: halo, frosted capsule, border, symbol and title, then the state
// overlays. The frost has to come after the halo, so that it covers the halo's inner part, and
// before the ink, which it would otherwise cover.
void DockChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QPainterPath shape = FrostShape::capsule().path(bounds);
    if (m_look.glowRadius > 0 && m_look.glow.alpha() > 0) {
        // The glow: a soft halo just outside the capsule's edge.
        const QPainterPath halo = FrostShape::capsule().path(bounds.adjusted(1, 1, -1, -1));
        p.save();
        p.setPen(QPen(m_look.glow, m_look.glowRadius / 2));
        p.drawPath(halo);
        p.restore();
    }
    FrostShapeBackground{MirlTheme::FrostRole::chip, FrostShape::capsule()}.paint(p, bounds, frostContext());
    // A pen is centred on its path, so half of the border would fall outside the widget and be
    // clipped. Moving the path inward by half the width, 0.75 for a border of 1.5, keeps the whole
    // line visible.
    const double inset = m_look.borderWidth / 2;
    p.setPen(QPen(m_look.border, m_look.borderWidth));
    // Only the outline is wanted; a brush still set on the painter would fill the capsule over the
    // frost.
    p.setBrush(Qt::NoBrush);
    p.drawPath(FrostShape::capsule().path(bounds.adjusted(inset, inset, -inset, -inset)));

    const QFontMetricsF metrics(font());
    const double natural = kSymbolSize + kGap + metrics.horizontalAdvance(text());
    // Centres symbol and title as one group. At the hinted width this equals the padding: (66 -
    // 46) / 2 = 10 for the pause chip with a 30-point title.
    double x = (width() - natural) / 2;
    Symbols::paint(p, QRectF(x, (height() - kSymbolSize) / 2, kSymbolSize, kSymbolSize), m_look.symbol, m_look.ink,
                   Symbols::Weight::semibold);
    x += kSymbolSize + kGap;
    p.setPen(m_look.ink);
    p.setFont(font());
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    paintStateOverlays(p, shape);
}

// ---- WallpaperExpandedPanel -------------------------------------------------

WallpaperExpandedPanel::WallpaperExpandedPanel(AppViewModel &app, BackgroundSettings &bg, ImagineStore &imagine,
                                               QWidget *parent)
    : WallpaperExpandedPanel(
          Host{
              [&app] { return app.stageMode(); },
              [&app] { app.openImagineGallery(); },
              [&app] { app.setWallpaperPanelExpanded(false); },
              // The store clears its canvas, sets its status and seats the picture.
              [&imagine](const ImagineResult &item) { imagine.setAsStageWallpaper(item); },
          },
          bg, imagine, nullptr, parent)
{
    // The delegated constructor has already run refresh() once and follows the settings and the
    // store. This adds the view model, from which the stage mode is read; without it the Gallery
    // chip's help could describe the previous mode.
    connect(&app, &AppViewModel::changed, this, &WallpaperExpandedPanel::refresh);
}

WallpaperExpandedPanel::WallpaperExpandedPanel(Host host, BackgroundSettings &bg, ImagineStore &imagine,
                                               GalleryThumbCache *cache, QWidget *parent)
    : QWidget(parent), m_host(std::move(host)), m_bg(bg), m_imagine(imagine)
{
    setObjectName(QStringLiteral("wallpaperDock"));
    setAccessibleName(tr("Wallpaper"));
    setFixedWidth(kWidth);
    build(cache);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    connect(&m_bg, &BackgroundSettings::changed, this, &WallpaperExpandedPanel::refresh);
    connect(&m_imagine, &ImagineStore::changed, this, &WallpaperExpandedPanel::refresh);
    // build() leaves the chips untitled and the percentages and status line empty, so the first
    // values are filled in here rather than at the first signal.
    refresh();
}

void WallpaperExpandedPanel::seatOnStage(BackgroundSettings &bg, const ImagineResult &item)
{
    const QString path = item.fileURL.toLocalFile();
    if (item.isStill()) {
        auto task = bg.applyImageData(path, tr("Imagine → stage wallpaper"));
        Q_UNUSED(task);
        return;
    }
    // The timer fires after this function has returned, so the path is copied instead of keeping
    // the reference to the item. The settings object is both the timer's context and a guarded
    // pointer: if it is destroyed first, the call is dropped.
    QPointer<BackgroundSettings> target(&bg);
    QTimer::singleShot(0, &bg, [target, path] {
        if (target)
            target->seatWallpaperVideo(path, tr("Imagine → stage video"));
    });
}

QString WallpaperExpandedPanel::percentText(double value)
{
    // Whole percent, cut toward zero; the small nudge keeps a value such as
    // 0.29 (which is 28.999… once multiplied in binary) from reading 28%.
    constexpr double kBinaryNudge = 1e-9;
    const double percent = value * 100;
    // The nudge points away from zero, so negative values are treated like positive ones. 0.995
    // gives 99.5 and reads 99%; only a value that reaches 1, apart from binary rounding, reads
    // 100%.
    return QString::number(qint64(std::trunc(percent + (percent < 0 ? -kBinaryNudge : kBinaryNudge))))
        + QLatin1Char('%');
}

QString WallpaperExpandedPanel::galleryTitle(qsizetype count)
{
    // An empty gallery shows the bare word instead of "Gallery (0)".
    return count == 0 ? tr("Gallery") : tr("Gallery (%1)").arg(count);
}

QString WallpaperExpandedPanel::galleryHelp(StageMode mode, bool galleryExpanded)
{
    // In build mode a press leads to Imagine first, so whether the tray is open does not matter
    // for the text.
    if (mode == StageMode::build)
        return tr("Switch to Imagine and open Gallery");
    return galleryExpanded ? tr("Hide the Gallery tray") : tr("Show the Gallery tray");
}

QString WallpaperExpandedPanel::galleryAccessibleName(StageMode mode, bool galleryExpanded)
{
    // "Hide" needs both conditions: a tray marked as expanded while the stage is not in Imagine is
    // still announced as "Open Gallery".
    return mode == StageMode::imagine && galleryExpanded ? tr("Hide Gallery") : tr("Open Gallery");
}

QString WallpaperExpandedPanel::defaultHelp()
{
    // The artist's name is joined on after translation, so it stays out of the translatable text.
    return tr("System Default — Storm Over Cozumel by ") + QString::fromUtf16(StagePhotoCatalog::kArtist);
}

void WallpaperExpandedPanel::build(GalleryThumbCache *cache)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
    column->setSpacing(int(kRowSpacing));

    // 1. Header.
    auto *header = new QHBoxLayout();
    header->addWidget(new StyledLabel(tr("Image"), kHeaderFontSize, Style::Weight::regular,
                                        &MirlTheme::textSecondary, this));
    header->addStretch(1);
    // A filled circle with the cross cut out reads as a dot at this size:
    // the cross is drawn in the ink on a faint disc of it instead.
    auto *closeButton = new IconButton(QStringLiteral("xmark"), tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("dockClose"));
    closeButton->setToolTip(tr("Close"));
    // A cross of 9 points on a disc of 16 leaves 3.5 points of disc on each side.
    closeButton->setSymbolSize(kCloseCross);
    closeButton->setWeight(Symbols::Weight::bold);
    closeButton->setDiscDiameter(kCloseSymbol);
    closeButton->setFrameSize(Style::IconSize::medium);
    connect(closeButton, &QAbstractButton::clicked, this, &WallpaperExpandedPanel::close);
    header->addWidget(closeButton);
    column->addLayout(header);

    // 2. The Imagine strip.
    m_strip = new WallpaperImagineStrip(
        m_imagine,
        [this](const ImagineResult &item) {
            // Host members may be left empty, and calling an empty std::function throws, so each
            // one is tested before use.
            if (m_host.setAsStageWallpaper)
                m_host.setAsStageWallpaper(item);
            // Choosing a result also switches the wallpaper on, as the Photo and Video buttons do;
            // otherwise a choice made while it is off would leave the switch at "Off".
            m_bg.setIsEnabled(true);
        },
        cache, this);
    column->addWidget(m_strip);

    // 3. Switch, pause chip, Gallery chip.
    auto *controls = new QHBoxLayout();
    controls->setSpacing(int(kControlSpacing));
    m_enabled = new ToggleSwitch(tr("Off"), this);
    m_enabled->setObjectName(QStringLiteral("wallpaperSwitch"));
    m_enabled->setCheckable(true);
    m_enabled->setAccessibleName(tr("Stage wallpaper"));
    // Uses clicked, not toggled: clicked does not fire for setChecked(), so refresh() can set the
    // switch without writing the value back to the settings. The Motion switch relies on the same
    // rule.
    connect(m_enabled, &QAbstractButton::clicked, this, [this](bool on) {
        m_bg.setIsEnabled(on);
        // Switching on also asks for the image to be loaded again; switching off only changes the
        // flag.
        if (on) {
            auto task = m_bg.reloadImage();
            Q_UNUSED(task);
        }
    });
    controls->addWidget(m_enabled);
    m_pause = new DockChip(kPausePaddingX, kPausePaddingY, this);
    m_pause->setObjectName(QStringLiteral("pauseChip"));
    connect(m_pause, &QAbstractButton::clicked, this, &WallpaperExpandedPanel::pressPause);
    controls->addWidget(m_pause);
    // The stretch after this can shrink to nothing when a title such as "Gallery (120)" takes the
    // room; the fixed gap still keeps the two chips apart.
    controls->addSpacing(int(kMinimumGap));
    controls->addStretch(1);
    m_gallery = new DockChip(kGalleryPaddingX, kGalleryPaddingY, this);
    m_gallery->setObjectName(QStringLiteral("galleryChip"));
    connect(m_gallery, &QAbstractButton::clicked, this, &WallpaperExpandedPanel::pressGallery);
    controls->addWidget(m_gallery);
    column->addLayout(controls);

    // 4. The veil and text-glass sliders.
    auto *sliders = new QVBoxLayout();
    sliders->setSpacing(int(kSliderBlockSpacing));
    // slider and percent are references to the member pointers, so each call both builds a block
    // and fills in the two fields that refresh() uses later. The percentage starts empty and is
    // not updated by the edit itself, only by refresh().
    auto sliderBlock = [this, sliders](const QString &label, const QString &help, StageAccentSlider *&slider,
                                       StyledLabel *&percent, std::function<void(double)> apply) {
        auto *block = new QVBoxLayout();
        block->setSpacing(int(kSliderLabelSpacing));
        auto *labelRow = new QHBoxLayout();
        labelRow->addWidget(TextStyles::caption(label, &MirlTheme::textSecondary, this));
        labelRow->addStretch(1);
        percent = TextStyles::caption({}, &MirlTheme::textTertiary, this);
        labelRow->addWidget(percent);
        block->addLayout(labelRow);
        slider = new StageAccentSlider(0, 1, std::nullopt, this);
        slider->setToolTip(help);
        slider->setAccessibleName(label);
        connect(slider, &StageAccentSlider::valueEdited, this, std::move(apply));
        block->addWidget(slider);
        sliders->addLayout(block);
    };
    sliderBlock(tr("Stage"), tr("Stage veil — darkens the wallpaper only"), m_veil, m_veilPercent,
                [this](double v) { m_bg.applyOverlayOpacity(v); });
    sliderBlock(tr("Text glass"), tr("Message pillow strength — independent of the stage veil"), m_glass,
                m_glassPercent, [this](double v) { m_bg.applyBubbleOpacity(v); });
    column->addLayout(sliders);

    // 5. Motion.
    m_motion = new ToggleSwitch(tr("Motion"), this);
    m_motion->setObjectName(QStringLiteral("motionSwitch"));
    m_motion->setCheckable(true);
    connect(m_motion, &QAbstractButton::clicked, this, [this](bool on) { m_bg.setAnimateKenBurns(on); });
    column->addWidget(m_motion);

    // 6. Sources and history.
    auto *grid = new QGridLayout();
    grid->setHorizontalSpacing(int(kGridSpacing));
    grid->setVerticalSpacing(int(kGridSpacing));
    struct Cell
    {
        QString title, symbol, help;
        std::function<void()> action;
    };
    const QList<Cell> cells{
        {tr("Photo"), QStringLiteral("photo.badge.plus"), tr("Choose a photo — opens your Imagine stills folder first"),
         [this] {
             auto task = m_bg.pickLocalImage();
             Q_UNUSED(task);
             m_bg.setIsEnabled(true);
         }},
        {tr("Video"), QStringLiteral("film"), tr("Choose a video — opens Pellumbra Video first"),
         [this] {
             m_bg.pickLocalVideo();
             m_bg.setIsEnabled(true);
         }},
        {tr("Undo"), QStringLiteral("arrow.uturn.backward"), tr("Undo"),
         [this] {
             auto task = m_bg.undoWallpaper();
             Q_UNUSED(task);
         }},
        {tr("Redo"), QStringLiteral("arrow.uturn.forward"), tr("Redo — bring back the image you stepped past"),
         [this] {
             auto task = m_bg.redoWallpaper();
             Q_UNUSED(task);
         }},
        {tr("Random"), QStringLiteral("shuffle"), tr("Random"),
         [this] {
             auto task = m_bg.fetchPicsumRandom();
             Q_UNUSED(task);
         }},
        {tr("Default"), QStringLiteral("sparkles"), defaultHelp(),
         [this] {
             auto task = m_bg.restoreSystemDefaultStage();
             Q_UNUSED(task);
         }},
    };
    for (int i = 0; i < cells.size(); ++i) {
        ActionButton *button = gridButton(cells[i].title, cells[i].symbol, cells[i].help, this);
        if (i == 0)
            button->setTint(MirlTheme::accent());
        // The connection keeps its own copy of the action, so it goes on working after the local
        // list of cells is gone.
        connect(button, &QAbstractButton::clicked, this, cells[i].action);
        // Fills the grid row by row, two to a row: index 3, "Redo", lands in row 1, column 1.
        // Adding or moving a cell shifts those after it, and the first cell is the one that gets
        // the accent tint.
        grid->addWidget(button, i / 2, i % 2);
        m_buttons.append(button);
    }
    column->addLayout(grid);

    // 7. Address and "Go".
    auto *address = new QHBoxLayout();
    address->setSpacing(int(kAddressSpacing));
    m_address = new FramedField(tr("URL"), Style::Spacing::medium, Style::Spacing::xSmall, false, this);
    m_address->edit()->setFont(Style::font(Style::FontSize::caption));
    // textEdited reports typing but not setText(), so refresh() can write the stored address into
    // the field without it being sent back to the settings.
    connect(m_address->edit(), &QLineEdit::textEdited, this, [this](const QString &text) { m_bg.setCustomURLString(text); });
    address->addWidget(m_address, 1);
    m_go = new ActionButton(tr("Go"), ActionButton::Look::borderedProminent, this);
    m_go->setAccessibleName(tr("Go"));
    connect(m_go, &QAbstractButton::clicked, this, [this] {
        // No address is passed along, because every edit of the field has already been stored in
        // the settings.
        auto task = m_bg.applyRemoteURL();
        Q_UNUSED(task);
    });
    address->addWidget(m_go);
    column->addLayout(address);

    // 8. Clear.
    auto *clear = new ActionButton(tr("Clear"), ActionButton::Look::bordered, this);
    clear->setLeadingSymbol(QStringLiteral("trash"));
    clear->setDestructive(true);
    clear->setAccessibleName(tr("Clear"));
    clear->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(clear, &QAbstractButton::clicked, this, [this] {
        m_bg.clearBackground();
        close();
    });
    // Listed with the grid buttons so that button() finds it by title too; "Go" is not in the list
    // and has its own accessor.
    m_buttons.append(clear);
    column->addWidget(clear);

    // 9. Status line.
    m_status = TextStyles::caption2({}, &MirlTheme::textTertiary, this)->wrapping();
    // Caps the wrapped text at two lines, rounded up: a line spacing of 13.2 gives 26.4, so 27.
    // Without the cap a long message would keep pushing the dock's height up.
    m_status->setMaximumHeight(int(std::ceil(QFontMetricsF(m_status->font()).lineSpacing() * kStatusLines)));
    column->addWidget(m_status);
}

// Matches the title as shown, so callers must pass the same translated text that build() used. No
// match gives null, and refresh() uses the result untested: renaming "Undo", "Redo" or "Photo"
// means changing both places.
ActionButton *WallpaperExpandedPanel::button(const QString &title) const
{
    for (ActionButton *button : m_buttons) {
        if (button->title() == title)
            return button;
    }
    return nullptr;
}

void WallpaperExpandedPanel::refresh()
{
    const bool enabled = m_bg.isEnabled();
    m_enabled->setChecked(enabled);
    m_enabled->setText(enabled ? tr("On") : tr("Off"));

    const bool paused = m_bg.videoPlaybackPaused();
    const QColor accent = MirlTheme::accent();
    // The chip is hidden unless a video is the wallpaper, but its title and look are still
    // updated, so it is correct when it appears.
    m_pause->setVisible(m_bg.isVideoWallpaperActive());
    m_pause->setTitle(paused ? tr("Play") : tr("Pause"));
    m_pause->setToolTip(paused ? tr("Resume looping wallpaper video") : tr("Freeze wallpaper video on this frame"));
    // Has to follow setTitle(), since it reads the new title back.
    m_pause->setAccessibleName(m_pause->title());
    m_pause->setLook(paused ? DockChip::Look{QStringLiteral("play.fill"), accent,
                                             MirlTheme::faded(accent, kPausedBorderOpacity)}
                            : DockChip::Look{QStringLiteral("pause.fill"), MirlTheme::textSecondary(),
                                             QColor::fromRgbF(1, 1, 1, kPlayingBorderOpacity)});

    // A host without this callback counts as build mode, which makes the Gallery help offer the
    // switch to Imagine.
    const StageMode mode = m_host.stageMode ? m_host.stageMode() : StageMode::build;
    const bool galleryOpen = m_imagine.galleryExpanded();
    m_gallery->setTitle(galleryTitle(m_imagine.items().size()));
    m_gallery->setToolTip(galleryHelp(mode, galleryOpen));
    m_gallery->setAccessibleName(galleryAccessibleName(mode, galleryOpen));
    // Unseen items take precedence over the accent look. The other branch leaves the glow fields
    // at their defaults, a radius of 0, and that is what removes the halo once the items have been
    // seen.
    if (m_imagine.galleryHasUnseen())
        m_gallery->setLook({QStringLiteral("photo.stack.fill"), kAmber, MirlTheme::faded(kAmber, kAmberBorderOpacity),
                            kAmberBorderWidth, MirlTheme::faded(kAmber, kAmberGlowOpacity), kAmberGlowRadius});
    else
        m_gallery->setLook({QStringLiteral("photo.stack"), accent, MirlTheme::faded(accent, kGalleryBorderOpacity)});

    m_veil->setValue(m_bg.overlayOpacity());
    m_veilPercent->setText(percentText(m_bg.overlayOpacity()));
    m_glass->setValue(m_bg.bubbleOpacity());
    m_glassPercent->setText(percentText(m_bg.bubbleOpacity()));

    m_motion->setChecked(m_bg.animateKenBurns());
    // The switch keeps showing the stored choice while the wallpaper is off, but cannot be changed
    // then.
    m_motion->setEnabled(enabled);

    button(tr("Undo"))->setEnabled(m_bg.canUndo());
    button(tr("Redo"))->setEnabled(m_bg.canRedo());
    // build() could only use the accent of that moment; setting it again here lets the button
    // follow a later change of accent.
    button(tr("Photo"))->setTint(accent);

    const QString url = m_bg.customURLString();
    // setText() moves the cursor to the end. Typing in the middle of the address comes back here
    // through the settings, so writing an equal text would make the cursor jump at each key.
    if (m_address->edit()->text() != url)
        m_address->edit()->setText(url);
    // An address of spaces only counts as empty and leaves "Go" disabled.
    m_go->setEnabled(!url.trimmed().isEmpty());

    const std::optional<QString> status = m_bg.statusMessage();
    // Visibility depends on whether a message is set, not on its length: an empty message would
    // still keep its row.
    m_status->setVisible(status.has_value());
    m_status->setText(status.value_or(QString()));
    // Rows come and go (the pause chip, the status line, the strip's hint):
    // a free-floating dock follows its content's height; inside a layout the
    // layout sizes it.
    if (!parentWidget() || !parentWidget()->layout())
        adjustSize();
    update();
}

void WallpaperExpandedPanel::pressPause()
{
    // The chip may have been drawn for a video that is no longer the wallpaper.
    if (!m_bg.isVideoWallpaperActive())
        return;
    // The new state is worked out from the settings, not from what the chip shows, and is kept in
    // a local so that the status text matches the value just set.
    const bool paused = !m_bg.videoPlaybackPaused();
    m_bg.setVideoPlaybackPaused(paused);
    m_bg.setStatusMessage(paused ? tr("Wallpaper video paused") : tr("Wallpaper video playing"));
}

void WallpaperExpandedPanel::pressGallery()
{
    // The dock closes before the gallery opens, and m_host is still read afterwards. The host's
    // close callback must therefore not delete the panel on the spot; a deferred deletion is fine.
    close();
    if (m_host.openImagineGallery)
        m_host.openImagineGallery();
}

void WallpaperExpandedPanel::close()
{
    if (m_host.close)
        m_host.close();
}

void WallpaperExpandedPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Paints only the frosted ground; the controls are child widgets and draw themselves on top.
    // The backdrop is looked up on each paint, so there is no stored pointer to renew if the panel
    // gets another parent.
    FrostShapeBackground{MirlTheme::FrostRole::panel, FrostShape::roundedRect(kRadius), true}.paint(
        p, rect(), StageBackdrop::of(this)->contextFor(this));
}
