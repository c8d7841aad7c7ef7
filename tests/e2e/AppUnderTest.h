#pragma once
#include "AccessibleTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// The real app as a user meets it, for one journey: a private X display
// (Xvfb, no window manager), the stand-in service playing a scenario with
// every request recorded, a throw-away home, and the `pellumbra-mac` binary
// started in it. The journey drives it with the keyboard and the mouse
// (xdotool) and reads the screen (the accessibility tree and screenshots),
// the files on disk and the requests the service received.
//
// The D-Bus session (with its Secret Service) is the caller's: the journeys
// run under tests/support/with-keyring.
class AppUnderTest
{
public:
    // `journey` names the screenshots; `scenario` is a file under the e2e
    // scenarios folder.
    AppUnderTest(QString journey, const QString &scenario);
    ~AppUnderTest();
    AppUnderTest(const AppUnderTest &) = delete;
    AppUnderTest &operator=(const AppUnderTest &) = delete;

    // The reason the last step failed, with what the app and service printed.
    QString error() const { return m_error; }

    // Starts the display and the service. The home is empty until seeded.
    bool startWorld();
    QString home() const { return m_home; }
    // The app's data folder in the home (conversations.json, settings.json).
    QString dataDir() const;
    QString configDir() const;
    // Writes `text` to a file under the home, making its folders.
    bool writeHomeFile(const QString &relativePath, const QByteArray &text);
    // Seeds a command-line login, so the app starts signed in.
    bool seedLogin(const QString &accessToken = QStringLiteral("e2e-access-token"));
    // Copies a folder's files into the home (sessions, settings).
    bool seedHome(const QString &folder);
    // Seeds settings with the first-launch sheet done.
    bool seedOnboarded();

    // Starts a sound server of the journey's own with a silent output, for
    // the app to play speech into; `soundStreams()` lists what plays.
    bool startSound();
    QStringList soundStreams();

    // Starts the app and waits for its first painted frame and its window.
    bool launch();
    // Starts the app and returns as soon as it reports its first painted
    // frame, with `sinceFrame` started at that report; the window is found
    // and given the keyboard, nothing more is waited for.
    bool launchToFirstFrame(QElapsedTimer *sinceFrame);
    // Quits through the menu shortcut (Ctrl+Q) and waits for the process to
    // end; kills it after the timeout and fails.
    bool quit(int timeoutMs = 10000);
    bool running() const;
    // The app has ended by itself with exit code 0 (no crash, no sanitizer's stop).
    bool endedCleanly() const;
    qint64 appPid() const;

    // Input, through the X server as a user's devices would send it.
    bool key(const QString &keys);
    bool type(const QString &text);
    bool click(const QPoint &point, int button = 1);
    bool hover(const QPoint &point);
    bool clickElement(const AccessibleTree::Element &element, int button = 1);
    // Gives the main window the keyboard (there is no window manager).
    bool focusWindow();
    // Resizes the main window, as one step of a drag on its edge would.
    bool resizeWindow(const QSize &size);

    // What is on screen.
    const AccessibleTree &screen() const { return m_tree; }
    // Waits until an element named `name` (of `role`, when not 0) is shown.
    std::optional<AccessibleTree::Element> waitForElement(const QString &name, uint role = 0, int timeoutMs = 10000);
    std::optional<AccessibleTree::Element> waitForElement(const std::function<bool(const AccessibleTree::Element &)> &match,
                                                          const QString &what, int timeoutMs = 10000);
    // Clicks the shown element named `name` once it appears.
    bool clickNamed(const QString &name, uint role = 0, int timeoutMs = 10000);
    // The app's windows mapped on screen right now (pop-up menus included).
    int shownWindows();
    // Waits until the app shows more than `count` windows: a pop-up menu,
    // which the accessibility tree does not list, has opened.
    bool waitForPopup(int count, int timeoutMs = 5000);
    // Saves a screenshot of the whole display under the build's e2e shots
    // folder as <journey>-<name>.png; returns its path.
    QString shot(const QString &name);
    // The pixel at a point of a fresh screenshot.
    QImage grabScreen();

    // Lets a stream held at the scenario's {"until": name} go on.
    bool openGate(const QString &name);
    // The requests the service received, in order; `path` filters by path.
    QList<QJsonObject> requests(const QString &path = {}) const;
    // Spins the event loop until `condition` holds or the time is up. Every
    // timeout here is what a step needs on a quiet machine; it is stretched
    // for a busy one (support/Patience.h).
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs);
    // The same for exactly `timeoutMs`, for a look whose miss is no failure:
    // a step that is tried again after it.
    static bool glanceUntil(const std::function<bool()> &condition, int timeoutMs);
    // Fails the step: records the reason, saves a screenshot and prints what
    // the processes said.
    bool fail(const QString &why);

    QString appLog() const;
    QString serviceLog() const;

private:
    bool run(const QString &program, const QStringList &arguments, int timeoutMs = 10000, QByteArray *out = nullptr);
    // Starts the app and waits for its first frame, then for its window.
    bool startApp(QElapsedTimer *sinceFrame);
    QProcessEnvironment environment() const;
    void stop(QProcess &process);

    QString m_journey;
    QString m_scenario;
    QString m_error;
    QTemporaryDir m_scratch;
    QString m_home;
    QString m_display;
    QString m_serviceBase;
    QString m_recordPath;
    QString m_shotsDir;
    QProcess m_xvfb;
    QProcess m_service;
    QProcess m_app;
    QProcess m_sound;
    QString m_soundServer;
    QString m_window;
    AccessibleTree m_tree;
    int m_shots = 0;
};
