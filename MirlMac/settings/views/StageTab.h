#pragma once
#include <QUrl>
#include <QWidget>
#include <functional>

class BackgroundSettings;
class QComboBox;
class QLineEdit;
class QSlider;
class ActionButton;
class StyledLabel;
class ToggleSwitch;
class SettingsView;
class StageTypographySettings;

// The stage text card: face, size and weight of the chat stage's text with a
// live preview. Every control writes the shared settings at once.
class StageTypographyCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 14;
    static constexpr double kRowSpacing = 10;
    static constexpr double kBlockSpacing = 6;
    static constexpr double kLabelWidth = 44;
    static constexpr double kValueFontSize = 12;
    static constexpr double kPreviewPadding = 12;
    static constexpr double kPreviewRadius = 8;
    static constexpr double kPreviewFill = 0.06; // white
    static constexpr int kMinSize = 12;
    static constexpr int kMaxSize = 22;
    static constexpr int kFaceRows = 12;

    explicit StageTypographyCard(StageTypographySettings &typography, QWidget *parent = nullptr);

    // The face picker's tag for the current settings.
    static QString faceTag(const StageTypographySettings &typography);
    // Applies a face picker tag: "custom:<family>" or a curated face's raw value.
    static void applyFaceTag(StageTypographySettings &typography, const QString &tag);
    // "15 pt": the size to the nearest whole number, halves away from zero.
    static QString sizeLabel(double size);

    QComboBox *facePicker() const { return m_face; }
    QSlider *sizeSlider() const { return m_size; }
    StyledLabel *sizeValue() const { return m_sizeValue; }
    QComboBox *weightPicker() const { return m_weight; }
    StyledLabel *previewCaption() const { return m_caption; }
    ActionButton *resetButton() const { return m_reset; }

private:
    void refresh();

    StageTypographySettings &m_typography;
    QComboBox *m_face;
    QSlider *m_size;
    StyledLabel *m_sizeValue;
    QComboBox *m_weight;
    QWidget *m_preview;
    StyledLabel *m_caption;
    StyledLabel *m_sample;
    ActionButton *m_reset;
    bool m_refreshing = false;
};

// The stage background card: the wallpaper switch, veil and text glass,
// motion, file, random, undo, address and turn-off controls.
class BackgroundSettingsCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 12;
    static constexpr double kSliderSpacing = 10;
    static constexpr double kSliderHeaderSpacing = 6;
    static constexpr double kButtonSpacing = 8;
    static constexpr double kFieldPadding = 8;
    static constexpr double kCreditSpacing = 6;
    static constexpr int kSliderScale = 1000;
    static constexpr int kSliderStep = 50; // a twentieth of the range

    using OpenUrl = std::function<bool(const QUrl &)>;
    BackgroundSettingsCard(BackgroundSettings &bg, OpenUrl openUrl, QWidget *parent = nullptr);

    // "35%": the value times 100, cut to a whole number.
    static QString percentLabel(double value);

    ToggleSwitch *enabledToggle() const { return m_enabled; }
    ToggleSwitch *motionToggle() const { return m_motion; }
    QSlider *stageSlider() const { return m_stage; }
    QSlider *glassSlider() const { return m_glass; }
    StyledLabel *stagePercent() const { return m_stagePercent; }
    StyledLabel *glassPercent() const { return m_glassPercent; }
    QLineEdit *addressField() const { return m_address; }
    ActionButton *applyButton() const { return m_apply; }
    ActionButton *undoButton() const { return m_undo; }
    StyledLabel *statusLabel() const { return m_status; }

private:
    void refresh();

    BackgroundSettings &m_bg;
    OpenUrl m_openUrl;
    QUrl m_creditUrl;
    bool m_wasEnabled;
    ToggleSwitch *m_enabled;
    ToggleSwitch *m_motion;
    QSlider *m_stage;
    QSlider *m_glass;
    StyledLabel *m_stagePercent;
    StyledLabel *m_glassPercent;
    QLineEdit *m_address;
    ActionButton *m_apply;
    ActionButton *m_undo;
    StyledLabel *m_loading;
    StyledLabel *m_status;
    QWidget *m_credit;
    StyledLabel *m_creditLine;
    ActionButton *m_creditLink;
};

// The Stage tab: background, stage text and spoken replies.
class StageTab : public QWidget
{
    Q_OBJECT
public:
    explicit StageTab(SettingsView &view, QWidget *parent = nullptr);
    BackgroundSettingsCard *backgroundCard() const { return m_background; }
    StageTypographyCard *typographyCard() const { return m_typography; }

private:
    BackgroundSettingsCard *m_background;
    StageTypographyCard *m_typography;
};
