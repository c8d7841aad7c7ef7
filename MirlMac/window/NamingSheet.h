#pragma once
#include <QString>
#include <QWidget>
#include <functional>

class QLineEdit;
class ActionButton;
class StyledLabel;

// A small sheet over the main window that asks for one name: the rename
// sheet ("Rename session", field "Title", button "Rename", 360 wide) and the
// grant-a-name sheet ("Grant a name" with its note, field "Name", button
// "Grant", 380 wide). It fills its parent with a veil and centres a dark card.
// Return in the field commits whatever the field holds; the default button
// is disabled while the field is blank. Escape and "Cancel" close it without
// a change. The sheet itself changes no data: its owner does on `committed`.
class NamingSheet : public QWidget
{
    Q_OBJECT
public:
    struct Texts
    {
        QString title;
        QString note; // empty: none
        QString placeholder;
        QString confirm;
        int width = 360;
    };
    static Texts renameTexts();
    static Texts grantTexts();

    static constexpr double kSpacing = 16;
    static constexpr double kPadding = 20;
    static constexpr double kRadius = 14;
    static constexpr double kVeilOpacity = 0.35;
    static constexpr double kButtonGap = 8;

    NamingSheet(const Texts &texts, const QString &draft, QWidget *parent);

    QLineEdit *field() const { return m_field; }
    ActionButton *confirmButton() const { return m_confirm; }
    ActionButton *cancelButton() const { return m_cancel; }
    QString text() const;
    // A refusal shown under the field, in the attention red; empty hides it.
    void setRefusal(const QString &text);
    QString refusal() const;

Q_SIGNALS:
    void committed(const QString &text);
    void cancelled();
    void textEdited(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void followField();

    QWidget *m_card = nullptr;
    QLineEdit *m_field = nullptr;
    ActionButton *m_confirm = nullptr;
    ActionButton *m_cancel = nullptr;
    StyledLabel *m_refusal = nullptr;
};
