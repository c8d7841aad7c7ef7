#pragma once
#include "imagine/ImagineTypes.h"
#include "session/StageMode.h"
#include "kit/GlassControl.h"

#include <QWidget>
#include <functional>

class AppViewModel;
class BackgroundSettings;
class DockChip;
class FramedField;
class GalleryThumbCache;
class ImagineStore;
class ActionButton;
class StyledLabel;
class ToggleSwitch;
class StageAccentSlider;
class WallpaperImagineStrip;

// The wallpaper dock: a small frosted panel, 320 points wide, from which the
// user changes the stage without opening the settings. From top to bottom:
// the header with its close button, the Imagine strip, the on/off switch with
// the pause chip of a video wallpaper and the Gallery chip, the "Stage" and
// "Text glass" sliders, the "Motion" switch, the six source and history
// buttons, the address field with "Go", "Clear" and the status line. It keeps
// no state of its own: every control reads and acts on the shared wallpaper
// state, and the dock redraws on every change of it, of the Imagine store and
// of the host.
class WallpaperExpandedPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr double kPadding = 14;
    static constexpr double kRowSpacing = 12;
    static constexpr double kRadius = 16;
    static constexpr double kControlSpacing = 12;
    static constexpr double kMinimumGap = 8;
    static constexpr double kSliderBlockSpacing = 8;
    static constexpr double kSliderLabelSpacing = 4;
    static constexpr double kGridSpacing = 8;
    static constexpr double kAddressSpacing = 8;
    static constexpr double kCloseSymbol = 16;
    static constexpr double kCloseCross = 9;
    static constexpr int kStatusLines = 2;

    // What the dock needs from the window around it.
    struct Host
    {
        std::function<StageMode()> stageMode;
        // Shows Imagine with its gallery open, or toggles the gallery there.
        std::function<void()> openImagineGallery;
        // Closes the dock (its presenter's open flag becomes false).
        std::function<void()> close;
        // Makes an Imagine result the stage wallpaper.
        std::function<void(const ImagineResult &)> setAsStageWallpaper;
    };

    // The dock of the main window: its view model answers for the host.
    WallpaperExpandedPanel(AppViewModel &app, BackgroundSettings &bg, ImagineStore &imagine, QWidget *parent = nullptr);
    WallpaperExpandedPanel(Host host, BackgroundSettings &bg, ImagineStore &imagine, GalleryThumbCache *cache = nullptr,
                           QWidget *parent = nullptr);

    // Seats an Imagine result on the stage: a still as the wallpaper image
    // now, a video as the looping wallpaper on the next turn of the event loop.
    static void seatOnStage(BackgroundSettings &bg, const ImagineResult &item);

    // The percentage label of a slider value: whole percent, cut toward zero.
    static QString percentText(double value);
    // The Gallery chip's title, help and accessible name.
    static QString galleryTitle(qsizetype count);
    static QString galleryHelp(StageMode mode, bool galleryExpanded);
    static QString galleryAccessibleName(StageMode mode, bool galleryExpanded);
    // The help text of the "Default" button, naming the photographer.
    static QString defaultHelp();

    // Reads everything again and updates what changed.
    void refresh();

    // The controls, for the keyboard order, tests and pictures.
    ToggleSwitch *enabledSwitch() const { return m_enabled; }
    DockChip *pauseChip() const { return m_pause; }
    DockChip *galleryChip() const { return m_gallery; }
    StageAccentSlider *veilSlider() const { return m_veil; }
    StageAccentSlider *glassSlider() const { return m_glass; }
    StyledLabel *veilPercent() const { return m_veilPercent; }
    StyledLabel *glassPercent() const { return m_glassPercent; }
    ToggleSwitch *motionSwitch() const { return m_motion; }
    ActionButton *button(const QString &title) const;
    FramedField *addressField() const { return m_address; }
    ActionButton *goButton() const { return m_go; }
    StyledLabel *statusLine() const { return m_status; }
    WallpaperImagineStrip *strip() const { return m_strip; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build(GalleryThumbCache *cache);
    void pressPause();
    void pressGallery();
    void close();

    Host m_host;
    BackgroundSettings &m_bg;
    ImagineStore &m_imagine;
    WallpaperImagineStrip *m_strip = nullptr;
    ToggleSwitch *m_enabled = nullptr;
    DockChip *m_pause = nullptr;
    DockChip *m_gallery = nullptr;
    StageAccentSlider *m_veil = nullptr;
    StageAccentSlider *m_glass = nullptr;
    StyledLabel *m_veilPercent = nullptr;
    StyledLabel *m_glassPercent = nullptr;
    ToggleSwitch *m_motion = nullptr;
    QList<ActionButton *> m_buttons;
    FramedField *m_address = nullptr;
    ActionButton *m_go = nullptr;
    StyledLabel *m_status = nullptr;
};

// A chip of the dock's control row: symbol and title in 12-point semibold on a
// frosted capsule, with a border, an ink and an optional glow of its own.
class DockChip : public GlassControl
{
    Q_OBJECT
public:
    struct Look
    {
        QString symbol;
        QColor ink;
        QColor border;
        double borderWidth = 1;
        QColor glow = Qt::transparent; // transparent for none
        double glowRadius = 0;
    };
    static constexpr double kFontSize = 12;
    static constexpr double kSymbolSize = 12;
    static constexpr double kGap = 4;

    DockChip(double paddingX, double paddingY, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const { return text(); }
    void setLook(const Look &look);
    const Look &look() const { return m_look; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_paddingX;
    double m_paddingY;
    Look m_look;
};
