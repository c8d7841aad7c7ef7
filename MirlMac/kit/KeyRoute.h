#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

// Where Escape goes, and where the keyboard goes back to, for the transient
// surfaces of a window: sheets, palettes, popovers, cards.
//
// Escape: the control that has the focus has the first say (a field that
// clears itself, a card's Deny, a pop-up list or menu, which closes itself
// and nothing else). A key no control took reaches its window; it then goes
// to the innermost shown surface of that window (the one shown last) whose
// handler takes it, and when none does, to the window's last handler (a chat
// window stops the focused pane's live run there). While a pop-up list or
// menu is open the key is its own.
//
// Focus: a surface that takes the keyboard remembers where it was; when the
// surface hides while the keyboard is still inside it (or has been lost), the
// keyboard goes back there, or, when that widget is gone or hidden, to the
// window's home (the focused pane's composer). A control that goes away while
// it holds the keyboard (deleted with its pane or card) hands it home too.
class KeyRoute : public QObject
{
    Q_OBJECT
public:
    // Escape handler: true when it took the key.
    using Handler = std::function<bool()>;

    static KeyRoute &shared();

    // `surface` takes Escape while it is shown (the handler decides whether
    // it takes it) and hands the keyboard back when it hides. Kept until the
    // surface is destroyed. A null handler only hands the keyboard back.
    static void addSurface(QWidget *surface, Handler escape);
    // The window's handler asked last, when no surface took the key.
    static void setLastHandler(QWidget *window, Handler escape);
    // Where the keyboard goes in `window` when the widget it came from is gone.
    static void setHome(QWidget *window, std::function<QWidget *()> home);
    // Gives the keyboard to the window's home, when there is one to give it to.
    static bool sendHome(QWidget *window, Qt::FocusReason reason = Qt::OtherFocusReason);
    // Runs Escape's route for `window` as if the key had reached it.
    static bool escape(QWidget *window);
    // The innermost shown surface (a sheet, palette, popover) `widget` lies
    // in, or null: the keyboard there is where the user opened it.
    static QWidget *shownSurfaceOf(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Surface
    {
        QPointer<QWidget> widget;
        Handler escape;
        quint64 shownAt = 0;
        // Where the keyboard was before it went into the surface.
        QPointer<QWidget> cameFrom;
    };
    KeyRoute();
    Surface *find(const QObject *widget);
    void focusChanged(QWidget *old, QWidget *now);
    void surfaceHidden(Surface &surface);

    QList<Surface> m_surfaces;
    quint64 m_clock = 0;
};
