#pragma once
#include "ChatHost.h"

#include <QPointer>
#include <QSplitter>
#include <QUuid>

class AppViewModel;
class FileTreeView;
class IconButton;

// One pane of the two-session split: a header with the session's title, the
// toggle of the pane's own file tree and a close button, and under it the
// chat view bound to the session, with the tree at its left while open.
//
// A press anywhere in an unfocused pane claims the focus once per press: the
// shared focus record moves at once and the view model selects the session on
// the next turn of the event loop. The press still reaches the widget under
// the pointer (the pane only watches, through an event filter). An unfocused
// pane lies under a dark veil that lets every click through.
class SplitPaneHost : public QWidget
{
    Q_OBJECT
public:
    SplitPaneHost(AppViewModel &model, const QUuid &sessionID, const PaneFactory &factory, QWidget *parent = nullptr);
    ~SplitPaneHost() override;

    static constexpr int kHeaderHeight = 38;
    static constexpr int kFileTreeWidth = 200;
    // The narrowest chat column that keeps a composer whole: its field, its
    // buttons and its chips at full size.
    static constexpr int kChatMinWidth = 270;
    // The narrowest a pane gets: its chat column and, while open, its tree.
    static int minimumWidth(bool treeOpen);
    // Points of the divider's width the pane counts as its own (the right
    // pane's share), taken off its minimum.
    void setDividerShare(int points);

    QUuid sessionID() const { return m_sessionID; }
    // Shows another session in this pane; the pane itself stays.
    void setSessionID(const QUuid &sessionID, const PaneFactory &factory);
    void rebuild(const PaneFactory &factory);
    bool isFocused() const;
    // "Session" when no stored session has the id.
    QString title() const;
    ChatHost *chatHost() const { return m_chat; }
    FileTreeView *fileTree() const { return m_tree; }
    IconButton *filesToggle() const { return m_filesToggle; }
    IconButton *closeButton() const { return m_close; }

    void claimFocus();

Q_SIGNALS:
    // This pane asked for the focus (once per press).
    void focusClaimed(const QUuid &sessionID);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void followModel();
    void followFocus();
    void layoutBody();

    AppViewModel &m_vm;
    QUuid m_sessionID;
    bool m_claimed = false;
    int m_dividerShare = 0;
    bool m_wasFocused = false;
    IconButton *m_filesToggle;
    IconButton *m_close;
    QWidget *m_body;
    ChatHost *m_chat = nullptr;
    FileTreeView *m_tree = nullptr;
    QWidget *m_veil;
};

// The split stage: two panes side by side with one draggable divider that
// stays at least 240 points from either edge, and as far as a pane needs for
// a whole composer and, while open, its tree; neither pane collapses. The
// divider is first placed from the view model's remembered fraction; a drag
// writes the new fraction back after the mouse is released. A change of one
// pane's session replaces only that pane's content.
class SessionSplitStage : public QSplitter
{
    Q_OBJECT
public:
    SessionSplitStage(AppViewModel &model, const QUuid &leftID, const QUuid &rightID, const PaneFactory &factory,
                      QWidget *parent = nullptr);

    static constexpr int kPaneMinWidth = 240;
    static constexpr int kDividerWidth = 1;
    static constexpr double kMinFraction = 0.18;
    static constexpr double kMaxFraction = 0.82;
    // Smaller moves of the divider are not written back.
    static constexpr double kFractionTolerance = 0.004;

    SplitPaneHost *leftPane() const { return m_left; }
    SplitPaneHost *rightPane() const { return m_right; }
    // Follows new split ids, replacing only the pane whose session changed.
    void setSessions(const QUuid &leftID, const QUuid &rightID);
    void setPaneFactory(const PaneFactory &factory);

    // The narrowest split whose panes both keep their chat column whole.
    static int minimumSplitWidth(bool leftTreeOpen, bool rightTreeOpen);
    // Where the divider first goes in a split `width` wide.
    static int initialPosition(int width, double fraction);
    // The fraction a left pane `leftWidth` wide in a split `width` wide stores.
    static double committedFraction(int leftWidth, int width);
    // Writes the divider's fraction back (on the next turn of the event loop).
    void commitFraction();

protected:
    QSplitterHandle *createHandle() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyInitialFractionIfNeeded();

    AppViewModel &m_vm;
    PaneFactory m_factory;
    SplitPaneHost *m_left;
    SplitPaneHost *m_right;
    double m_initialFraction;
    bool m_didApplyInitial = false;
};
