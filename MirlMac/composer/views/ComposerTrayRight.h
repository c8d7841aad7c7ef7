#pragma once
#include "session/StageMode.h"
#include "kit/GlassControl.h"
#include "kit/KeptShape.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

class AppViewModel;
class ChipFlowLayout;
class BackgroundSettings;
class ImagineStore;
class StageFontPopover;
class StageTypographySettings;
class TrayPopoverFrame;

// The rules of the stage-control tray, free of widgets so that they are
// tested on their own; the tray and its popovers only draw what these give.
namespace StageTray {

// The tray's three popovers that share one place; the wallpaper dock of the
// gallery button is held apart.
enum class Popover { skin, font, voice };
// The tabs of the voice popover, in their order.
enum class VoiceTab { stage, spoken };
QString tabTitle(VoiceTab tab);

// Which of the tray's popovers is open: at most one of the three, or the
// wallpaper dock, never two at once.
struct PopoverState
{
    std::optional<Popover> popover;
    bool wallpaperExpanded = false;

    // A click on the skin, font or voice button: closes its own popover when
    // open, else opens it in place of any other; the dock closes either way.
    void pressPopoverButton(Popover which);
    // A click on the gallery button: opens or closes the dock; opening it
    // closes the other popover.
    void pressGalleryButton();
    // The eye's hide and stage image actions close everything.
    void closeAll();
    bool operator==(const PopoverState &) const = default;
};

// A press on the eye: a hold of at least this long that moves at most this
// far runs the stage image action; anything shorter is a click.
inline constexpr int kHoldMs = 450;
inline constexpr double kHoldSlop = 14;
enum class EyeGesture { none, click, hold };
// What a press held `heldMs` that strayed at most `movedPt` from where it
// began amounts to, when released inside the button or not.
EyeGesture eyeGesture(qint64 heldMs, double movedPt, bool releasedInside);

// The stage art is shown: the wallpaper is on, a still is on the Imagine
// canvas or the gallery rail is open.
bool eyeShowsArt(bool wallpaperOn, bool canvasStill, bool galleryOpen);
// The stage image action goes back to the previous wallpaper (the default
// photograph is shown and there is a history); else it shows the default.
bool eyeOffersPrevious(const QString &customURLString, bool canUndo);
QString eyeHelp(bool offersPrevious);

// The stage font button's tooltip, and the texts of the popover.
QString weightName(const QString &weightRaw);
QString fontTooltip(const StageTypographySettings &typography);
// The size label: rounded to the nearest whole point, halves away from zero.
int sizeLabel(double size);
// The face a stored raw value names; system when it names none.
int currentFace(const StageTypographySettings &typography);
bool installedFamilySelected(const StageTypographySettings &typography, const QString &family);

// The speaker button's flags, worked out afresh at each redraw.
struct VoiceFlags
{
    bool canvasVideo = false;    // a clip on the Imagine canvas, while Imagine is shown
    bool wallpaperVideo = false; // a looping video wallpaper
    bool hasStageVideo = false;
    bool stageSoundOn = false; // either video is audible, whatever surface is shown
    bool active = false;       // stage sound, or a reply being read aloud
};
VoiceFlags voiceFlags(StageMode mode, bool hasCanvasVideo, bool wallpaperVideoActive, bool canvasAudioPlaying,
                      bool wallpaperAudioPlaying, bool speaking);
QString voiceTooltip(bool hasStageVideo, const QString &voiceName);
// The level beside a sound slider: whole percent cut toward zero, 0 when muted.
QString levelText(bool muted, double volume);

// The gallery button's look in each of its states.
struct GalleryLook
{
    QString symbol;
    bool amber = false;      // the symbol, fill, border and glow are amber
    double fillOpacity = 0;  // amber fill; 0 for the tray fill
    double borderOpacity = 0;
    double borderWidth = 1;
    double glowOpacity = 0;
    double glowRadius = 0;
    double scale = 1;
};
GalleryLook galleryLook(bool expanded, bool unseen, bool glow);
QString galleryHelp(bool expanded, bool unseen);

} // namespace StageTray

// The gallery button's save pulse: three glows in a row, each a rise held
// for 0.34 s and a fall held for 0.14 s. A new pulse while one runs starts
// over from the first glow. A cancelled pulse stops where it is; cancelled
// in its very last pause it still ends with the glow off.
class GalleryPulse : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCycles = 3;
    static constexpr int kOnMs = 340;
    static constexpr int kOffMs = 140;

    explicit GalleryPulse(QObject *parent = nullptr);
    bool glow() const { return m_glow; }
    bool isRunning() const { return m_sleep.isActive(); }
    void start();
    void cancel();
    // Cancels and puts the glow out.
    void stop();
    // How long the running pause lasts (0: none), and its end brought on
    // now, as its timer would: the pulse is stepped through phase by phase.
    int pauseMs() const { return m_sleep.isActive() ? m_sleep.interval() : 0; }
    void endPause();

Q_SIGNALS:
    void glowChanged(bool glow);

private:
    void wake();
    void setGlow(bool glow);

    QTimer m_sleep;
    int m_cycle = 0;
    bool m_glow = false;
    bool m_lit = false; // the running cycle is in its "on" pause
};

// One round button of the tray: a symbol on a 24-point disc with an edge
// drawn inside it. The widget keeps a point around the disc so a pulsing
// button can grow without being clipped.
class StageTrayButton : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kSide = 24;
    static constexpr int kMargin = 1;
    static constexpr double kSymbolSize = 11;
    static constexpr double kEdgeOpacity = 0.14; // white
    static constexpr double kEdgeFactor = 0.95;
    static constexpr double kIdleInkOpacity = 0.88;

    struct Look
    {
        QString symbol;
        QColor tint;
        QColor fill;
        QColor border;
        double borderWidth = 1;
        double scale = 1;
    };
    // The common look: accent ink and the active fill while `on`.
    static Look standard(const QString &symbol, bool on);
    // The ink of an idle button.
    static QColor idleInk();

    StageTrayButton(const QString &accessibleName, QWidget *parent = nullptr);
    void setLook(const Look &look);
    const Look &look() const { return m_look; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // How often the disc was painted anew rather than laid as kept.
    int discPaints() const { return m_disc.paints(); }

protected:
    void prepareFirstPaint() override;
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
    KeptShape m_disc;
};

// The eye button: a click hides or shows the stage art, a hold runs the stage
// image action, a secondary click offers both in a menu.
class StageEyeButton : public StageTrayButton
{
    Q_OBJECT
public:
    explicit StageEyeButton(QWidget *parent = nullptr);

Q_SIGNALS:
    void tapped();
    void held();
    void menuRequested(const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QTimer m_holdTimer;
    QElapsedTimer m_pressTime;
    QPointF m_pressAt;
    double m_moved = 0;
    bool m_tracking = false;
};

// The stage-control tray at the right of a composer: the skin, stage font,
// eye and gallery buttons, the wallpaper video's pause slot, the speaker and
// the microphone, then an optional trailing control. The skin, font and
// speaker buttons share one popover place; the gallery button's wallpaper
// dock is held apart, and opening either closes the other. The tray keeps no
// data: every button reads and drives the shared stores.
class ComposerTrayRight : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSpacing = 5;
    static constexpr int kDockPadding = 4;
    // How long after the tray is made the stage font list is measured.
    static constexpr int kFaceListDelayMs = 2000;
    // The gallery's amber: #FFC76B.
    static QColor amber();
    // The fill of a round tray button: the accent at 0.28 when active, the
    // skin's elevated colour at 0.72 otherwise.
    static QColor trayFill(bool active);

    struct Inputs
    {
        // The composer text dictation joins to; null: no microphone.
        std::function<QString()> draft;
        // Puts a dictated text into the composer so the field takes it even
        // while focused.
        std::function<void(const QString &)> replaceDraft;
        std::function<void(const QString &)> onSpeechError;
        // Shown last in the row when given (the tray takes ownership).
        QWidget *trailingBeforeSend = nullptr;
        // Where the keys go back to when a popover that had them closes.
        QPointer<QWidget> focusReturn;
    };

    ComposerTrayRight(AppViewModel &app, Inputs inputs, QWidget *parent = nullptr);
    ComposerTrayRight(AppViewModel &app, ImagineStore &imagine, Inputs inputs, QWidget *parent = nullptr);
    ~ComposerTrayRight() override;

    const StageTray::PopoverState &popoverState() const { return m_state; }
    std::optional<StageTray::Popover> trayPopover() const { return m_state.popover; }
    bool wallpaperExpanded() const { return m_state.wallpaperExpanded; }
    StageTray::VoiceTab voiceTab() const { return m_voiceTab; }
    bool gallerySaveGlow() const { return m_pulse.glow(); }
    bool isPulsing() const { return m_pulse.isRunning(); }
    GalleryPulse &galleryPulse() { return m_pulse; }

    // The button actions, as a click runs them.
    void pressPopoverButton(StageTray::Popover which);
    void pressGallery();
    void pressVoice();
    void pressMicrophone();
    // Ends the dictation this tray started, if it still runs; another tray's
    // dictation goes on. A tray that leaves the screen does this itself.
    void stopDictation();
    void toggleBossSafeEye();
    void runStageImageAction();
    void toggleWallpaperVideoPause();
    // The popovers closed by outside means (a press outside, Esc).
    void dismissPopovers();

    StageTrayButton *skinButton() const { return m_skin; }
    StageTrayButton *fontButton() const { return m_font; }
    StageEyeButton *eyeButton() const { return m_eye; }
    StageTrayButton *galleryButton() const { return m_gallery; }
    StageTrayButton *pauseButton() const { return m_pause; }
    StageTrayButton *voiceButton() const { return m_voice; }
    StageTrayButton *micButton() const { return m_mic; }
    TrayPopoverFrame *popoverFrame() const;
    // The content of the open popover (the dock inside its padding), or null.
    QWidget *popoverContent() const;


    // The eye's menu entries, as (title, symbol) pairs, in order.
    QList<std::pair<QString, QString>> eyeMenuEntries() const;

Q_SIGNALS:
    void popoverChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Names the voice in the speaker's tooltip when the tooltip is asked for.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(StageTray::PopoverState next);
    void refresh();
    void refreshGallery();
    void showPopover();
    // After a popover or the dock closed: the keys go back to the composer
    // (see ComposerInputCard::moveCaretToEnd).
    void handKeysBack(bool reclaim);
    QWidget *makeContent();
    StageTray::VoiceFlags voiceFlags() const;
    bool eyeShowsArt() const;
    void showEyeMenu(const QPoint &globalPos);
    void pulseCounterMoved();

    AppViewModel &m_app;
    ImagineStore &m_imagine;
    BackgroundSettings &m_bg;
    Inputs m_inputs;
    StageTray::PopoverState m_state;
    StageTray::VoiceTab m_voiceTab = StageTray::VoiceTab::spoken;
    GalleryPulse m_pulse;
    int m_seenPulse = 0;
    double m_glowLevel = 0; // 0…1, the pulse's "on" phase as drawn
    QVariantAnimation m_glowAnimation;

    ChipFlowLayout *m_row = nullptr;
    StageTrayButton *m_skin = nullptr;
    StageTrayButton *m_font = nullptr;
    StageEyeButton *m_eye = nullptr;
    StageTrayButton *m_gallery = nullptr;
    StageTrayButton *m_pause = nullptr;
    StageTrayButton *m_voice = nullptr;
    StageTrayButton *m_mic = nullptr;
    // The speaker's tooltip speaks of stage video (set at each redraw).
    bool m_voiceTipStageVideo = false;

    QPointer<TrayPopoverFrame> m_frame;
    QPointer<QWidget> m_content;
    // The stage font popover, built once: its list holds a row for every
    // installed family, each set in its own font.
    QPointer<StageFontPopover> m_fontContent;
    // What the content shows: a popover, or the dock when absent.
    std::optional<std::optional<StageTray::Popover>> m_contentKind;
    // The last close found the keys in the popover or the dock, or was a
    // click away from it.
    bool m_closeHandsKeysBack = false;
};
