#pragma once
#include "settings/SettingsBanner.h"
#include "settings/SettingsTab.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class AppViewModel;
class PellumbraAuth;
class QScrollArea;
class QVBoxLayout;
class SettingsBannerView;
class ActionButton;

// The content of the settings window: a header with "Done", the banner, the
// tab list on the left and the selected tab's content in a scrolling column
// on the right. It holds the state the tabs share (banner, key field text,
// selection of each tab) for as long as it lives, and keeps the view model's
// sign-in flags in step with the sign-in object.
//
// Tabs plug in through a builder: a function that makes the tab's widget
// from the view. The view builds the selected tab afresh when the tab is
// chosen and when the skin changes; a tab keeps what must survive in the
// view's shared state, not in its own widgets.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    using Banner = SettingsBanner;
    enum class MemoryPane { work, memories };
    using TabBuilder = std::function<QWidget *(SettingsView &view)>;

    // What the view reaches out to; each empty field takes the app's own.
    struct Environment
    {
        // Opens a web address in the default browser; OutsideLinks::open.
        std::function<bool(const QUrl &)> openUrl;
        // A modal alert that returns once dismissed; a QMessageBox.
        std::function<void(const QString &title, const QString &message)> presentAlert;
        // The tip-jar address; Donation::tipJarURL.
        std::function<std::optional<QUrl>()> tipJarURL;
    };

    // Numbers of the frame's look.
    static constexpr double kPadding = 16;          // header and content column
    static constexpr double kColumnSpacing = 16;    // between a tab's sections
    static constexpr double kBannerBottom = 10;
    static constexpr double kSidebarWidth = 168;
    static constexpr double kSidebarPadding = 10;
    static constexpr double kSidebarSpacing = 2;
    static constexpr double kBodyWhite = 0.08;      // the content's grey
    static constexpr double kHeaderWhite = 0.09;
    static constexpr double kSidebarWhite = 0.07;
    static constexpr double kTitleOpacity = 0.95;

    explicit SettingsView(AppViewModel &app, QWidget *parent = nullptr);
    SettingsView(AppViewModel &app, Environment environment, QWidget *parent = nullptr);
    ~SettingsView() override;

    AppViewModel &app() const { return m_app; }
    PellumbraAuth &auth() const;

    SettingsTab tab() const { return m_tab; }
    void setTab(SettingsTab tab);

    std::optional<Banner> banner() const { return m_banner; }
    // Shows `banner` at once; it stays until the next one replaces it.
    void setBanner(const Banner &banner);

    QString apiKeyInput() const { return m_apiKeyInput; }
    void setApiKeyInput(const QString &text);

    // Shared state of later tabs; it lives as long as the view.
    bool spicyNoteExpanded = false;
    std::optional<QString> openChangelogID;
    std::optional<QString> selectedMemoryName;
    MemoryPane memoryPane = MemoryPane::work;
    std::optional<MemoryPane> pendingMemoryDelete;

    // Replaces the builder of `tab` (an empty builder leaves the tab empty).
    // Rebuilds at once when it is the selected tab.
    void setTabBuilder(SettingsTab tab, TabBuilder builder);
    // The selected tab's widget; null for a tab with nothing to show.
    QWidget *tabContent() const { return m_tabContent; }
    // Builds the selected tab afresh and scrolls back to the top.
    void rebuildTab();

    // Copies the sign-in state into the view model's flags.
    void refreshSignInFlags();
    // "Done": refreshes the flags and closes the window.
    void done();

    // Opens a web address in the browser; when none opened it, the error
    // banner says so with the address to copy.
    bool openUrl(const QUrl &url);
    // The error banner telling that no browser opened `url`.
    void tellPageNotOpened(const QUrl &url);
    void presentAlert(const QString &title, const QString &message) const;
    std::optional<QUrl> tipJarURL() const;

    SettingsBannerView *bannerView() const { return m_bannerView; }
    ActionButton *doneButton() const { return m_doneButton; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The tab list's row of `tab`.
    QWidget *sidebarRow(SettingsTab tab) const;

Q_SIGNALS:
    void tabChanged();
    void bannerChanged();
    void apiKeyInputChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildSidebar();
    TabBuilder builderFor(SettingsTab tab) const;
    void appear();
    void applyInitialTabIfNeeded();
    void followAuth();
    void applyWindowBackground();

    AppViewModel &m_app;
    Environment m_env;
    SettingsTab m_tab = SettingsTab::account;
    std::optional<Banner> m_banner;
    QString m_apiKeyInput;
    QHash<int, TabBuilder> m_builders; // overrides by tab
    quint64 m_keyLoadGeneration = 0;

    // What the sign-in object showed last, to react to changes only.
    std::optional<QString> m_seenStatus;
    std::optional<QString> m_seenError;

    ActionButton *m_doneButton = nullptr;
    QWidget *m_bannerRow = nullptr;
    SettingsBannerView *m_bannerView = nullptr;
    QHash<int, QWidget *> m_rows;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_tabContent;
};
