#pragma once
#include "ChatHost.h"
#include "SessionSplitStage.h"

#include <QObject>
#include <QPointer>
#include <functional>

class AppViewModel;
class FileTreeView;
class MainContent;
class TitlebarLeadingControls;
class TitlebarToolButtons;

// The centre of the working row: the chat layer (the single stage, or the
// two-session split) and the Imagine layer over it. Both stay built; the
// stage mode decides which one shows and takes clicks. The chat layer starts
// below the window's top band, where the title-bar buttons sit.
class StageCentre : public QWidget
{
    Q_OBJECT
public:
    explicit StageCentre(QWidget *parent = nullptr);
    QWidget *chatLayer() const { return m_chatLayer; }
    QWidget *imagineLayer() const { return m_imagineLayer; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_chatLayer;
    QWidget *m_imagineLayer;
};

// Fills the main window's slots from the view model and keeps them following
// it: the centre stage (single chat, or the split with its panes and their
// focus), the window-level project file tree, the title-bar buttons in the
// window's top band, the command palette in the overlay, and the places of
// the stage background and the Imagine screen.
class ContentView : public QObject
{
    Q_OBJECT
public:
    // Builds a sheet into the overlay layer; it must close itself by writing
    // the view model's flag.
    using SheetFactory = std::function<QWidget *(QWidget *overlay)>;

    ContentView(AppViewModel &model, MainContent &content, QObject *parent = nullptr);
    ~ContentView() override;

    // The window's top band: the title-bar buttons sit in it.
    static constexpr int kTitleBandHeight = 52;
    static constexpr int kTitleBandInset = 12;

    // The builder of every chat pane's view; the default is a plain stand-in.
    // Rebuilds the panes shown now.
    void setPaneFactory(PaneFactory factory);
    // The stage background, drawn under everything of the working row (the
    // slot takes ownership; null removes it).
    void setStageBackground(QWidget *view);
    // The Imagine screen, shown instead of the chat stage while the stage mode
    // is Imagine (ownership taken; null removes it).
    void setImagineScreen(QWidget *view);
    // The command palette's sheet; the default is a plain stand-in.
    void setCommandPaletteFactory(SheetFactory factory);

    StageCentre *centre() const { return m_centre; }
    ChatHost *singleChat() const { return m_single; }
    SessionSplitStage *splitStage() const { return m_split; }
    FileTreeView *fileTree() const;
    QWidget *commandPalette() const { return m_palette; }
    QWidget *stageBackground() const;
    QWidget *imagineScreen() const { return m_imagineScreen; }
    TitlebarLeadingControls *leadingControls() const { return m_leading; }
    TitlebarToolButtons *toolButtons() const { return m_tools; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followModel();
    void followStage();
    void placePanes();
    void followPalette();
    void placeChrome();

    AppViewModel &m_vm;
    MainContent &m_content;
    PaneFactory m_factory;
    SheetFactory m_paletteFactory;
    // Gone once someone puts another view into the stage slot.
    QPointer<StageCentre> m_centre;
    QPointer<ChatHost> m_single;
    QPointer<SessionSplitStage> m_split;
    QPointer<QWidget> m_palette;
    QPointer<QWidget> m_imagineScreen;
    TitlebarLeadingControls *m_leading;
    TitlebarToolButtons *m_tools;
    // Replacing panes parks their drafts, which the view model announces
    // while the replacement runs: that announcement is followed afterwards.
    bool m_placingPanes = false;
    bool m_placeAgain = false;
};
