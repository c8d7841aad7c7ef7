#pragma once
#include <QWidget>

// The single settings window: "Settings", exactly 520 wide, at least 480 high,
// first opening at 520 × 780. It holds the settings content.
class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kIdentifier = QStringLiteral("settings");
    static constexpr int kWidth = 520;
    static constexpr int kMinimumHeight = 480;
    static constexpr int kMaximumHeight = 50000;
    static constexpr int kDefaultHeight = 780;

    explicit SettingsWindow(QWidget *parent = nullptr);

    // Puts `content` in the window, replacing what was there.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

private:
    QWidget *m_content = nullptr;
};
