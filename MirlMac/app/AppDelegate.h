#pragma once
#include <QObject>
#include <QPointer>

class AppViewModel;
class ConversationStore;

// The application's delegate: runs the install guard once launching has
// finished, has the sessions written before the process ends, and lets the
// application quit when its last window closes.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // Installs itself: quits with the last window, flushes at quit.
    explicit AppDelegate(QObject *parent = nullptr);

    // The view model's store, handed over when the main window's content is
    // first shown. Never owned here.
    QPointer<ConversationStore> conversations;
    // The view model, handed over with its store: its drafts are kept at quit.
    QPointer<AppViewModel> model;

    void applicationDidFinishLaunching();
    // Writes the current sessions synchronously, a change whose delayed save
    // has not run yet included.
    void applicationWillTerminate();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
};
