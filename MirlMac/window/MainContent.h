#pragma once
#include <QPointer>
#include <QWidget>

class AppViewModel;
class QHBoxLayout;
class Reveal;

// The main window's content: the working row of slots that the window's views
// fill, over the window's backdrop colour, with an overlay layer on top.
//
//   [ sidebar | [ file tree | stage | tool log ] ]   + overlay (sheets, alerts, palette)
//
// Which side slots take room follows the view model: the sidebar while
// `showSidebar`, the file tree while `showProjectPanel`, the tool log while
// `showToolLog` and the stage shows the chat surface. A slot that holds no
// view paints nothing. Side panels give way where the stage would leave a
// chat column too narrow for its composer.
class MainContent : public QWidget
{
    Q_OBJECT
public:
    explicit MainContent(AppViewModel &model, QWidget *parent = nullptr);

    static constexpr int kSidebarWidth = 260;
    static constexpr int kFileTreeWidth = 240;
    static constexpr int kToolLogWidth = 280;
    // The sidebar comes in from the leading edge and leaves to it, fading,
    // over 0.2 s with an ease-in-out curve; the stage takes or gives back
    // the sidebar's room at once.
    static constexpr int kSidebarSlideMs = 200;
    // The window backdrop: an opaque grey of white level 0.06.
    static constexpr double kBackdropWhiteLevel = 0.06;

    // Puts `view` into its slot, replacing (and deleting) the view there
    // before; null empties the slot. The slot takes ownership.
    void setSidebar(QWidget *view);
    void setStage(QWidget *view);
    void setFileTree(QWidget *view);
    void setToolLog(QWidget *view);
    // The view behind every slot, filling the content edge to edge (the
    // stage wallpaper); it replaces (and deletes) the one before.
    void setStageBackground(QWidget *view);
    QWidget *stageBackground() const { return m_background; }

    QWidget *sidebar() const { return m_sidebar.view; }
    QWidget *stage() const { return m_stage.view; }
    QWidget *fileTree() const { return m_fileTree.view; }
    QWidget *toolLog() const { return m_toolLog.view; }

    // The slots themselves, named "sidebarSlot", "stageSlot", "fileTreeSlot"
    // and "toolLogSlot"; shown while they take room.
    QWidget *sidebarSlot() const { return m_sidebar.frame; }
    QWidget *stageSlot() const { return m_stage.frame; }
    QWidget *fileTreeSlot() const { return m_fileTree.frame; }
    QWidget *toolLogSlot() const { return m_toolLog.frame; }
    // The sidebar's slide and fade.
    Reveal *sidebarReveal() const { return m_sidebarReveal; }

    // The layer above the working row, as large as the content. Sheets, the
    // palette and in-window alerts are its children; it is shown only while
    // one of them is.
    QWidget *overlay() const { return m_overlay; }

    // Reads the view model's flags again and shows or hides the side slots.
    void followModel();
    // Closes side panels until every chat column of the stage keeps room for
    // a whole composer: the window's file tree first, then the tool log, then
    // the file tree of the pane without the focus, then the focused pane's.
    void fitPanels();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Slot
    {
        QWidget *frame = nullptr;
        QPointer<QWidget> view;
    };
    void fill(Slot &slot, QWidget *view);

    AppViewModel &m_model;
    bool m_fitting = false;
    Slot m_sidebar;
    Slot m_stage;
    Slot m_fileTree;
    Slot m_toolLog;
    QWidget *m_overlay = nullptr;
    Reveal *m_sidebarReveal = nullptr;
    QPointer<QWidget> m_background;
};
