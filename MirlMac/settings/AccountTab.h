#pragma once
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class ActivitySpinner;
class ClinkingGlasses;
class QLineEdit;
class SettingsButton;
class SettingsLabel;
class SettingsView;

// The status dot of the sign-in card: the skin's success colour while signed
// in, orange otherwise.
class StatusDot : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSide = 10;
    static inline const QColor kOrange = QColor(255, 159, 10);

    explicit StatusDot(QWidget *parent = nullptr);
    void setSignedIn(bool signedIn);
    QColor color() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_signedIn = false;
};

// The Account tab: the subscription sign-in (status, device sign-in, import
// of the command-line login, sign-out), the API key kept in the secret store,
// where to see the plan's usage, and the optional tip. It keeps no state of
// its own: it shows the sign-in object and the view's shared state, and
// reports through the view's banner.
class AccountTab : public QWidget
{
    Q_OBJECT
public:
    explicit AccountTab(SettingsView &view, QWidget *parent = nullptr);

    // The path of the command-line tool's login file in the home folder.
    static QString mirlCLIAuthPath();

    // Sign-in card.
    SettingsLabel *modeLine() const { return m_modeLine; }
    SettingsLabel *detailLine() const { return m_detailLine; }
    SettingsLabel *pathLine() const { return m_pathLine; }
    StatusDot *dot() const { return m_dot; }
    SettingsButton *signInButton() const { return m_signIn; }
    SettingsButton *importButton() const { return m_import; }
    SettingsButton *signOutButton() const { return m_signOut; }
    QWidget *waitingRow() const { return m_waitingRow; }
    SettingsLabel *codeLine() const { return m_codeLine; }
    SettingsButton *openPageLink() const { return m_openPage; }
    SettingsButton *cancelButton() const { return m_cancel; }
    // API key card.
    QLineEdit *keyField() const { return m_keyField; }
    SettingsButton *saveKeyButton() const { return m_saveKey; }
    SettingsButton *importKeyButton() const { return m_importKey; }
    SettingsButton *clearKeyButton() const { return m_clearKey; }
    // Tip card.
    SettingsButton *tipButton() const { return m_tip; }
    ClinkingGlasses *glasses() const { return m_glasses; }
    SettingsLabel *notLinkedLine() const { return m_notLinked; }

    // Sign-in card actions.
    void signIn();
    void signOut();
    void importMirlCLI();
    // API key actions.
    void saveKey();
    void importKey();
    void clearKey();
    // Opens the tip jar; the error banner when there is none or it did not open.
    void openTipJar();

private:
    QWidget *buildSignInSection();
    QWidget *buildKeySection();
    QWidget *buildUsageSection();
    QWidget *buildTipSection();
    void refreshSignIn();
    void refreshKeyButtons();
    void lookUpStoredKey();
    static QCoro::Task<void> runImport(QPointer<SettingsView> view);
    static QCoro::Task<void> runSignOut(QPointer<SettingsView> view);
    static QCoro::Task<void> runSaveKey(QPointer<SettingsView> view, QString key);
    static QCoro::Task<void> runImportKey(QPointer<SettingsView> view);
    static QCoro::Task<void> runClearKey(QPointer<SettingsView> view);

    SettingsView &m_view;
    quint64 m_keyLookup = 0;

    SettingsLabel *m_modeLine = nullptr;
    SettingsLabel *m_detailLine = nullptr;
    SettingsLabel *m_pathLine = nullptr;
    StatusDot *m_dot = nullptr;
    QWidget *m_idleSet = nullptr;
    QWidget *m_signingInSet = nullptr;
    SettingsButton *m_signIn = nullptr;
    SettingsButton *m_import = nullptr;
    SettingsButton *m_signOut = nullptr;
    QWidget *m_waitingRow = nullptr;
    SettingsLabel *m_codeLine = nullptr;
    SettingsButton *m_openPage = nullptr;
    SettingsButton *m_cancel = nullptr;
    QLineEdit *m_keyField = nullptr;
    SettingsButton *m_saveKey = nullptr;
    SettingsButton *m_importKey = nullptr;
    SettingsButton *m_clearKey = nullptr;
    SettingsButton *m_tip = nullptr;
    ClinkingGlasses *m_glasses = nullptr;
    SettingsLabel *m_notLinked = nullptr;
};
