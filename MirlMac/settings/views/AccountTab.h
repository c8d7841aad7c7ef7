#pragma once
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class ActivitySpinner;
class ClinkingGlasses;
class QLineEdit;
class ActionButton;
class StyledLabel;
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
    StyledLabel *modeLine() const { return m_modeLine; }
    StyledLabel *detailLine() const { return m_detailLine; }
    StyledLabel *pathLine() const { return m_pathLine; }
    StatusDot *dot() const { return m_dot; }
    ActionButton *signInButton() const { return m_signIn; }
    ActionButton *importButton() const { return m_import; }
    ActionButton *signOutButton() const { return m_signOut; }
    QWidget *waitingRow() const { return m_waitingRow; }
    StyledLabel *codeLine() const { return m_codeLine; }
    ActionButton *openPageLink() const { return m_openPage; }
    ActionButton *cancelButton() const { return m_cancel; }
    // API key card.
    QLineEdit *keyField() const { return m_keyField; }
    ActionButton *saveKeyButton() const { return m_saveKey; }
    ActionButton *importKeyButton() const { return m_importKey; }
    ActionButton *clearKeyButton() const { return m_clearKey; }
    // Tip card.
    ActionButton *tipButton() const { return m_tip; }
    ClinkingGlasses *glasses() const { return m_glasses; }
    StyledLabel *notLinkedLine() const { return m_notLinked; }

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

    StyledLabel *m_modeLine = nullptr;
    StyledLabel *m_detailLine = nullptr;
    StyledLabel *m_pathLine = nullptr;
    StatusDot *m_dot = nullptr;
    QWidget *m_idleSet = nullptr;
    QWidget *m_signingInSet = nullptr;
    ActionButton *m_signIn = nullptr;
    ActionButton *m_import = nullptr;
    ActionButton *m_signOut = nullptr;
    QWidget *m_waitingRow = nullptr;
    StyledLabel *m_codeLine = nullptr;
    ActionButton *m_openPage = nullptr;
    ActionButton *m_cancel = nullptr;
    QLineEdit *m_keyField = nullptr;
    ActionButton *m_saveKey = nullptr;
    ActionButton *m_importKey = nullptr;
    ActionButton *m_clearKey = nullptr;
    ActionButton *m_tip = nullptr;
    ClinkingGlasses *m_glasses = nullptr;
    StyledLabel *m_notLinked = nullptr;
};
