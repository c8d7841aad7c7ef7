#pragma once
#include <QWidget>

class AppViewModel;

// What the main window shows from its appearing until its content is built:
// the window's ground, with the sidebar's panel and its edge where the
// sidebar will stand. Flat fills only, no text, no picture and no blur, so
// the window is out at once, before the app's style, its fonts and the
// stage's still are ready; the window puts its content in its place on the
// next turn.
class LaunchFrame : public QWidget
{
    Q_OBJECT
public:
    explicit LaunchFrame(const AppViewModel &model, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_showsSidebar = true;
};
