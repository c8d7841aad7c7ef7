#pragma once
#include <QImage>
#include <QWidget>

class AppViewModel;
class QPushButton;
class QVariantAnimation;
class ActionButton;

// The first-run welcome: a fixed 480 × 560 sheet over the main window with
// three numbered steps and two ways out, "Let's build" (the default; Return
// presses it) and "Open Settings first…". Either way it records that
// onboarding is done and closes; the second also opens the settings window.
// It keeps its dark look under every skin; only its colours follow the skin.
class OnboardingSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 560;
    static constexpr double kRadius = 14;
    static constexpr double kIconSize = 64;
    static constexpr double kIconTop = 28;
    static constexpr double kHeaderSpacing = 18;
    static constexpr double kHeaderSide = 32;
    static constexpr double kTitleSize = 26;
    static constexpr double kTextMaxWidth = 400;
    static constexpr double kNoticeTop = 4;
    static constexpr double kStepsSide = 36;
    static constexpr double kStepsTop = 28;
    static constexpr double kStepSpacing = 14;
    static constexpr double kStepTextSpacing = 4;
    static constexpr double kBadgeSide = 24;
    static constexpr double kBadgeInkOpacity = 0.85;
    static constexpr double kMinimumGap = 20;
    static constexpr double kButtonSpacing = 10;
    static constexpr double kButtonsBottom = 28;
    static constexpr double kPrimaryPaddingY = 12;
    static constexpr double kDimOpacity = 0.45; // the veil over the window behind
    // The window behind is seen blurred under the veil, so that nothing of it
    // reads beside or under the card: blurred this much (points), made at
    // this fraction of its size.
    static constexpr double kBehindBlur = 18;
    static constexpr double kBehindScale = 0.25;
    static constexpr float kFloorWhite = 0.09f; // the sheet's dark floor, under every skin
    static constexpr int kAppearMs = 180;        // the card fades in and slides into place
    static constexpr double kAppearSlide = 16;   // points the card comes down from

    // The sheet over `parent` (the window's overlay layer), which it fills
    // with a veil and centres the card in.
    explicit OnboardingSheet(AppViewModel &app, QWidget *parent = nullptr);

    ActionButton *primaryButton() const { return m_primary; }
    ActionButton *secondaryButton() const { return m_secondary; }
    QWidget *card() const { return m_card; }
    // 0 … 1 while the card appears; 1 once it stands in place.
    double appearProgress() const { return m_appear; }

    // Records that onboarding is done and closes the sheet.
    void complete();
    // `complete`, then asks for the settings window.
    void openSettingsFirst();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *step(const QString &number, const QString &title, const QString &detail);
    void setAppear(double progress);
    void placeCard();
    // A blurred picture of the window's views under the sheet.
    void captureBehind();

    AppViewModel &m_app;
    QWidget *m_card;
    ActionButton *m_primary = nullptr;
    ActionButton *m_secondary = nullptr;
    QVariantAnimation *m_appearAnimation = nullptr;
    double m_appear = 1;
    QImage m_behind;
};
