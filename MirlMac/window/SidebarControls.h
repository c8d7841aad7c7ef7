#pragma once
#include "theme/FrostedGlass.h"
#include "kit/GlassControl.h"
#include "kit/KeptShape.h"

#include <QString>
#include <QWidget>
#include <functional>

class QLineEdit;
class QListView;

// The controls of the sidebar's header and footer, each painting itself.

// A frosted chip button with a symbol and a title: the "New Build session"
// button (leading-aligned) and the two pills of the mode switch (centred,
// with an accent edge while selected).
class SidebarChipButton : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kRadius = 10;
    static constexpr double kIconGap = 6;
    static constexpr double kSelectedEdgeOpacity = 0.55;
    static constexpr double kSelectedEdgeWidth = 1.2;
    static constexpr double kRestEdgeOpacity = 0.14 * 0.35;
    static constexpr double kRestInkOpacity = 0.78;

    enum class Kind { action, pill };
    SidebarChipButton(Kind kind, const QString &title, const QString &symbol, QWidget *parent = nullptr);

    QString title() const { return text(); }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QColor ink() const;
    QSize sizeHint() const override;

protected:
    void prepareFirstPaint() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QMargins padding() const;
    Kind m_kind;
    QString m_symbol;
    bool m_selected = false;
    FrostResizeCopy m_resizeCopy;
    KeptShape m_edge; // the pill's edge
};

// The project chip: a folder symbol and the project folder's name, no fill.
class ProjectChip : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kPadX = 12;
    static constexpr double kPadY = 4;
    static constexpr double kIconGap = 6;
    explicit ProjectChip(QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The search field: a magnifying glass and a one-line field over a frosted
// chip; the "Search" placeholder shows while the text is exactly empty.
class SidebarSearchField : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kRadius = 8;
    static constexpr double kPadX = 10;
    static constexpr double kPadY = 7;
    static constexpr double kGap = 6;
    static constexpr double kIconSize = 12;
    explicit SidebarSearchField(QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyColors();
    QLineEdit *m_field;
    FrostResizeCopy m_resizeCopy;
};

// The account row of the footer: a status dot with its glow, the account
// title over the sign-in status, and the gear badge. The whole row is the button.
class AccountRow : public GlassControl
{
    Q_OBJECT
public:
    static constexpr double kLeading = 12;
    static constexpr double kPadY = 10;
    static constexpr double kGap = 10;
    static constexpr double kLineGap = 2;
    static constexpr double kDotSide = 8;
    static constexpr double kGlowRadius = 4;
    static constexpr double kGlowOpacity = 0.6;
    static constexpr double kBadgeSide = 28;
    static constexpr double kGearSize = 12;
    static constexpr double kGearOpacity = 0.78;
    static constexpr double kDiscOpacity = 0.55;
    static constexpr double kDiscEdgeOpacity = 0.45;
    static constexpr double kDiscEdgeWidth = 0.5;
    explicit AccountRow(QWidget *parent = nullptr);
    void setAccount(const QString &title, const QString &status, bool signedIn);
    QString accountTitle() const { return m_title; }
    bool signedIn() const { return m_signedIn; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_status;
    bool m_signedIn = false;
    GlassCache m_shapes; // the dot, its glow and the badge's disc
};

// A hairline between the regions of a side panel.
class PanelDivider : public QWidget
{
public:
    static constexpr double kOpacity = 0.55;
    explicit PanelDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Sets up a list of a side panel: no frame, no selection and no editing by
// the view itself, smooth scrolling, rows of their own heights, and a clear
// background so the panel's glass shows through.
void prepareClearList(QListView &list);
