#pragma once
#include "kit/GlassControl.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class ActivitySpinner;
class AppUpdateChecker;
class QVBoxLayout;
class StyledLabel;
class SettingsView;

// A capsule button of the Updates card: either the frosted chip (Check) or
// the accent-tinted one with a trailing arrow (Download). While busy it shows
// a small spinner before its title.
class UpdateButton : public GlassControl
{
    Q_OBJECT
public:
    enum class Look { chip, accent };
    static constexpr double kPaddingX = 12;
    static constexpr double kPaddingY = 8;
    static constexpr double kSpinnerGap = 6;
    static constexpr double kArrowGap = 4;
    static constexpr double kArrowSize = 9;
    static constexpr double kAccentFillOpacity = 0.22;
    static constexpr double kAccentEdgeOpacity = 0.4;

    UpdateButton(const QString &title, Look look, QWidget *parent = nullptr);
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    ActivitySpinner *spinner() const { return m_spinner; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont titleFont() const;
    double leadingWidth() const;

    QString m_title;
    Look m_look;
    bool m_busy = false;
    ActivitySpinner *m_spinner;
};

// The About tab: what the app is and who made it, the running version, and
// the update check. The check and its state belong to the shared update
// checker; the tab shows its status and calls it, so a check started
// elsewhere shows here too. The tab keeps no state of its own.
class AboutTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSectionSpacing = 12;
    static constexpr double kButtonSpacing = 10;
    static constexpr double kStatusSpacing = 4;
    static constexpr double kTipsGap = 4;   // extra room above the tips line
    static constexpr double kCreditGap = 2; // above the credit link and the bones line

    // The tab over the shared checker.
    explicit AboutTab(SettingsView &view, QWidget *parent = nullptr);
    AboutTab(SettingsView &view, AppUpdateChecker &updates, QWidget *parent = nullptr);

    // "You are on 2.0.2 (57)."
    static QString versionLine(const QString &version, qint64 build);

    StyledLabel *versionLabel() const { return m_version; }
    // The texts of the status lines, top to bottom.
    QStringList statusTexts() const;
    UpdateButton *checkButton() const { return m_check; }
    UpdateButton *downloadButton() const { return m_download; }
    QWidget *creditLink() const { return m_credit; }

private:
    QWidget *buildAboutSection();
    QWidget *buildUpdatesSection();
    void followStatus();

    SettingsView &m_view;
    AppUpdateChecker &m_updates;
    StyledLabel *m_version = nullptr;
    QWidget *m_statusBox = nullptr;
    QVBoxLayout *m_statusColumn = nullptr;
    QList<QPointer<StyledLabel>> m_statusLines;
    UpdateButton *m_check = nullptr;
    UpdateButton *m_download = nullptr;
    QWidget *m_credit = nullptr;
};
