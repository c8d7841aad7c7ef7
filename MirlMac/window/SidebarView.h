#pragma once
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class AccountRow;
class AppViewModel;
class IconButton;
class NamingSheet;
class ProjectChip;
class QVariantAnimation;
class SessionListModel;
class SessionListView;
class SidebarChipButton;
class SidebarSearchField;

// The session sidebar at the leading edge of the main window: the sidebar
// glass, a band under the title bar, the header ("New Build session", the
// Build / Imagine switch, the project chip and the search field), the session
// list, and the account footer with the optional tip button. It presents the
// rename and grant-a-name sheets over the window while the list model asks
// for them. Every control calls an operation of the view model; the sidebar
// keeps no state beyond the list's fold state and the sheets.
class SidebarView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kTitleBand = 52;
    static constexpr double kHeaderSpacing = 10;
    static constexpr double kHeaderSide = 12;
    static constexpr double kHeaderTop = 6;
    static constexpr double kProjectInset = 4;
    static constexpr double kPillGap = 8;
    static constexpr double kFooterGap = 4;
    static constexpr double kTipTrailing = 8;
    static constexpr double kTipSide = 28;
    static constexpr double kTipSymbol = 12;
    static constexpr double kTipOpacity = 0.85;
    // The glass follows the stage settings: the veil over 0.12 s, the
    // wallpaper coming and going over 0.2 s, both easing out.
    static constexpr int kVeilMs = 120;
    static constexpr int kWallpaperMs = 200;
    // The 1-pt rule at the trailing edge against the build stage: white at
    // 0.14, dimmed again by 0.65.
    static constexpr double kRuleWidth = 1;
    static constexpr double kRuleOpacity = 0.14 * 0.65;

    explicit SidebarView(AppViewModel &app, QWidget *parent = nullptr);
    ~SidebarView() override;

    SessionListModel &sessions() const { return *m_model; }
    SessionListView *list() const { return m_list; }
    SidebarChipButton *newSessionButton() const { return m_newSession; }
    SidebarChipButton *buildPill() const { return m_build; }
    SidebarChipButton *imaginePill() const { return m_imagine; }
    ProjectChip *projectChip() const { return m_project; }
    SidebarSearchField *searchField() const { return m_search; }
    AccountRow *accountRow() const { return m_account; }
    IconButton *tipButton() const { return m_tip; }
    // The sheets while they are shown, else null.
    NamingSheet *renameSheet() const;
    NamingSheet *grantSheet() const;

    // The first line of the account row: the account's e-mail address,
    // "Connected" while signed in without one, else "Sign in".
    QString accountTitle() const;
    // The Imagine pill's tooltip now.
    QString imagineHelp() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void followModel();
    void followStage();
    void followSheets();
    void paintRule(QPainter &p) const;
    QWidget *sheetHost();

    AppViewModel &m_app;
    SessionListModel *m_model;
    SessionListView *m_list;
    SidebarChipButton *m_newSession;
    SidebarChipButton *m_build;
    SidebarChipButton *m_imagine;
    ProjectChip *m_project;
    SidebarSearchField *m_search;
    AccountRow *m_account;
    IconButton *m_tip = nullptr;
    QPointer<NamingSheet> m_renameSheet;
    QPointer<NamingSheet> m_grantSheet;

    // What the glass shows, animated toward the stage settings.
    double m_veil = 0;
    double m_veilTarget = 0;
    double m_wallpaper = 0; // 0: no picture, 1: the picture
    bool m_stageEnabled = false;
    bool m_ruleShown = true; // the stage is not Imagine
    // The painted glass and what it was painted for.
    struct GlassKey
    {
        QSize size;
        qreal ratio = 1;
        double veil = 0;
        double wallpaper = 0;
        qint64 picture = 0;
        QString skin;
        quint64 backdrop = 0;
        bool draft = false; // drawn during a live resize
        bool operator==(const GlassKey &) const = default;
    };
    GlassKey m_glassKey;
    QPixmap m_glass;
    QVariantAnimation *m_veilAnimation;
    QVariantAnimation *m_wallpaperAnimation;
};
