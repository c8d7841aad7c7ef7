#pragma once
#include "composer/views/ComposerTrayRight.h"
#include "kit/GlassControl.h"
#include "theme/FaceMetricsTable.h"
#include "theme/StageTypographySettings.h"

#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>

class AppViewModel;
class BackgroundSettings;
class ImagineStore;
class QVBoxLayout;
class StyledLabel;
class StageAccentSlider;

// A row of a popover list: a title, a checkmark at the trailing end while
// selected, on an accent-tinted rounded rectangle while selected.
class TrayListRow : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kPaddingX = 10;
    static constexpr double kFontSize = 12;
    static constexpr double kCheckSize = 11;
    static constexpr double kMinGap = 8;
    static constexpr double kRadius = 8;
    static constexpr double kSelectedOpacity = 0.14;

    // `family` empty: the interface font, semibold while selected.
    TrayListRow(const QString &title, const QString &family, double paddingY, QWidget *parent = nullptr);
    // Sizes the row from `table`'s figures for its family and title instead
    // of loading the family's face to measure it; until the figures arrive
    // the row is as tall as a title in the interface font.
    void setMetricsTable(const FaceMetricsTable *table) { m_table = table; }
    QString title() const { return text(); }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;
    // Keeps the title's face loaded while the row lives. The font cache lets
    // go of faces that nothing holds once it is over its size, as it is after
    // a list has measured every installed family; the rows a list opens on
    // keep theirs, so that its first paint does not load them again.
    void keepFontLoaded();
    // How many times rows on this thread have loaded their family's face to
    // measure it (the faces their paints load are not counted).
    static int facesMeasured();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont(bool selected) const;
    QFont titleFont() const { return titleFont(m_selected); }
    QString m_family;
    double m_paddingY;
    bool m_selected = false;
    QList<QFont> m_keptFonts;
    const FaceMetricsTable *m_table = nullptr;
};

// A cell of a small choice grid or tab row: a centred title on a rounded
// rectangle, in the accent while selected.
class TrayChoiceCell : public GlassControl
{
    Q_OBJECT
public:
    struct Style
    {
        double radius = 8;
        double paddingY = 6;
        double fontSize = 11;
        double selectedFill = 0.16;  // accent
        double idleFill = 0.55;      // elevated
        double selectedEdge = 0.40;  // accent; 0: no edge
        double idleEdge = 0.14;      // white; 0: no edge
        bool semiboldAlways = false; // else semibold only while selected
    };
    TrayChoiceCell(const QString &title, Style style, QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The selected cell's ink: the accent as it reads on its own fill.
    QColor selectedInk() const;
    Style m_style;
    bool m_selected = false;
};

// A plain text button without bezel ("Reset type").
class TrayTextButton : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kFontSize = 11;
    static constexpr double kPadding = 2;
    explicit TrayTextButton(const QString &title, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A wide filled button with a symbol and a title, as the voice popover's
// pause and sound buttons: the title fills the width on a tinted fill.
class TrayWideButton : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kHeight = 28;
    static constexpr double kFontSize = 12;
    static constexpr double kSymbolSize = 12;
    static constexpr double kGap = 6;
    static constexpr double kRadius = 7;
    explicit TrayWideButton(QWidget *parent = nullptr);
    void setFace(const QString &symbol, const QString &title, const QColor &tint);
    QString symbol() const { return m_symbol; }
    QColor fillTint() const { return m_fill; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QColor m_fill;
};

// The stage font popover: the face list (curated faces, then every installed
// family in its own font), the weight grid, the size slider, a preview and
// "Reset type". Every control writes straight into the settings, which
// publish the change; the popover redraws from them.
class StageFontPopover : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kPadding = 12;
    static constexpr int kSpacing = 12;
    // The face list's box shows whole every row that begins within this height.
    static constexpr int kListMaxHeight = 180;
    static constexpr int kRowSpacing = 2;
    static constexpr double kCuratedPaddingY = 6;
    static constexpr double kInstalledPaddingY = 5;
    static constexpr int kDividerMargin = 4;
    static constexpr double kDividerOpacity = 0.35;
    static constexpr int kGridColumns = 3;
    static constexpr int kGridSpacing = 6;
    static constexpr int kValueWidth = 28;
    static constexpr double kPreviewPadding = 10;
    static constexpr double kPreviewRadius = 10;
    static constexpr double kPreviewFillOpacity = 0.55;
    static inline const QString kSample = QStringLiteral("The quick brown fox jumps over the lazy dog.");

    explicit StageFontPopover(StageTypographySettings &typography, QWidget *parent = nullptr);

    // The figures the face list's rows are sized from, measured off the main
    // thread: one table for the run, as the installed families do not change
    // while the app runs.
    static FaceMetricsTable &faceMetrics();
    // Works out the face list's rows and starts measuring them, once a run;
    // called at an idle moment after start-up so that the first open finds
    // the figures ready, and by the popover itself if it opens before.
    static void prepareFaceList();
    // The same, put off while a window is in a live resize.
    static void prepareFaceListWhenIdle();
    // The rows' figures are in and the faces of the rows the list opens on
    // are loaded.
    static bool isFaceListPrepared();

    QList<TrayListRow *> curatedRows() const { return m_curated; }
    QList<TrayListRow *> installedRows() const { return m_installed; }
    QList<TrayChoiceCell *> weightCells() const { return m_weights; }
    StageAccentSlider *sizeSlider() const { return m_size; }
    StyledLabel *sizeValue() const { return m_sizeValue; }
    TrayTextButton *resetButton() const { return m_reset; }
    QWidget *preview() const { return m_preview; }

    void refresh();

private:
    // Sizes the list from the rows' figures as they arrive.
    void relayList();

    StageTypographySettings &m_typography;
    QWidget *m_list = nullptr;
    QWidget *m_scroll = nullptr;
    QList<TrayListRow *> m_curated;
    // The face of each curated row, in the same order.
    QList<StageTypographySettings::FaceOption> m_curatedFaces;
    QList<TrayListRow *> m_installed;
    QList<TrayChoiceCell *> m_weights;
    StageAccentSlider *m_size = nullptr;
    StyledLabel *m_sizeValue = nullptr;
    TrayTextButton *m_reset = nullptr;
    QWidget *m_preview = nullptr;
};

// One sound block of the voice popover's Stage tab: title, the sound button,
// the level row and a footnote.
struct StageSoundBlock
{
    QString title;
    bool muted = true;
    double volume = 0.5;
    QString footnote;
    std::function<void()> toggle;
    std::function<void(double)> setVolume;
};

// The voice popover: the spoken-reply controls alone when no video is on the
// stage, else a Stage / Spoken tab row over the video sound controls or the
// spoken-reply controls. It rebuilds its body when that form changes and
// otherwise redraws the values in place.
class VoicePopover : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kPadding = 12;
    static constexpr int kSpacing = 12;
    static constexpr int kStageSpacing = 10;
    static constexpr int kBlockSpacing = 6;
    static constexpr int kTabSpacing = 4;
    static constexpr int kLevelSpacing = 8;
    static constexpr int kLevelWidth = 32;
    static constexpr double kMutedRowOpacity = 0.45;

    VoicePopover(AppViewModel &app, ImagineStore &imagine, BackgroundSettings &bg,
                 std::function<StageTray::VoiceFlags()> flags, std::function<StageTray::VoiceTab()> tab,
                 std::function<void(StageTray::VoiceTab)> setTab, QWidget *parent = nullptr);

    // The blocks of the Stage tab now.
    QList<StageSoundBlock> soundBlocks() const;
    // The shown form: the header "Spoken replies", or the tab row.
    bool showsTabs() const;
    TrayChoiceCell *tabButton(StageTray::VoiceTab tab) const;
    TrayWideButton *pauseButton() const { return m_pauseButton; }
    QList<TrayWideButton *> soundButtons() const { return m_soundButtons; }
    QList<StageAccentSlider *> soundSliders() const { return m_sliders; }
    QList<StyledLabel *> levelLabels() const { return m_levels; }
    QList<StyledLabel *> titles() const { return m_titles; }
    QList<StyledLabel *> footnotes() const { return m_footnotes; }
    QWidget *levelRow(int block) const { return m_levelRows.value(block); }

    void refresh();

private:
    struct Form
    {
        bool hasStageVideo = false;
        bool wallpaperVideo = false;
        bool canvasVideo = false;
        StageTray::VoiceTab tab = StageTray::VoiceTab::spoken;
        bool operator==(const Form &) const = default;
    };
    Form currentForm() const;
    void rebuild(const Form &form);
    void addSoundBlock(QVBoxLayout *column, const StageSoundBlock &block);

    AppViewModel &m_app;
    ImagineStore &m_imagine;
    BackgroundSettings &m_bg;
    std::function<StageTray::VoiceFlags()> m_flags;
    std::function<StageTray::VoiceTab()> m_tab;
    std::function<void(StageTray::VoiceTab)> m_setTab;
    std::optional<Form> m_form;
    QWidget *m_body = nullptr;
    QMap<StageTray::VoiceTab, TrayChoiceCell *> m_tabs;
    TrayWideButton *m_pauseButton = nullptr;
    QList<TrayWideButton *> m_soundButtons;
    QList<StageAccentSlider *> m_sliders;
    QList<StyledLabel *> m_levels;
    QList<StyledLabel *> m_titles;
    QList<StyledLabel *> m_footnotes;
    QList<QWidget *> m_levelRows;
};
