#pragma once
#include <QWidget>

// An invisible helper a composer card places next to its text field. Once it
// is in a window it looks for the text fields near it (its parent and up to
// five levels above, with all their descendants) and gives them the
// composer's look: no focus frame, the skin's accent for the caret and, at
// 28 % opacity, for the selection with the skin's text colour over it, and
// undo on. It tries on the next event-loop turn, then every 50 ms until a
// pass finds a text field or 20 attempts have been made; each host update
// while unsettled brings one more pass. Moving to another window starts over.
class ComposerFieldHook : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxAttempts = 20;
    static constexpr int kRetryMs = 50;
    static constexpr int kLevelsAbove = 5;
    static constexpr double kSelectionOpacity = 0.28;

    explicit ComposerFieldHook(QWidget *parent = nullptr);

    bool isSettled() const { return m_settled; }
    int attempts() const { return m_attempts; }

    // The host re-rendered: one more pass while unsettled.
    void hostUpdated();
    // Configures every text field under `root`; true when it met a text editor.
    static bool configure(QWidget *root);

protected:
    bool event(QEvent *event) override;

private:
    void movedToWindow();
    void scheduleAttempt();
    void attemptConfigure();

    bool m_settled = false;
    int m_attempts = 0;
    QWidget *m_window = nullptr;
};
