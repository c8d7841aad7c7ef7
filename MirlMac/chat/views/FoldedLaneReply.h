#pragma once
#include "model/ChatMessage.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class AppViewModel;
class FoldToggle;
class InkLabel;
class QAbstractButton;

// A lane's message folded in its conductor's transcript: a one- or two-line
// title with a chevron that opens the lane's text (verbatim, never rendered),
// and for a lane report the "Accept and thank" button on the right, or the
// short status once the report was acknowledged.
class FoldedLaneReply : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 8;
    static constexpr double kHeaderGap = 8;
    static constexpr double kTitleOpacity = 0.82;
    static constexpr double kTextSize = 13;
    static constexpr double kTextOpacity = 0.88;
    static constexpr double kTextLineSpacing = 3; // points between the lines of the lane's text
    static constexpr double kStatusSize = 11;
    static constexpr double kStatusOpacity = 0.55;

    FoldedLaneReply(AppViewModel *app, const ChatMessage &message, const std::optional<QUuid> &sessionID,
                    QWidget *parent = nullptr);

    // A new message or session starts closed with no note.
    void setMessage(const ChatMessage &message, const std::optional<QUuid> &sessionID);

    // Whether the row acknowledges at all: a lane report.
    bool hasAcknowledgement() const;
    // The lane already heard the thanks (asked afresh on every call).
    bool alreadyThanked() const;
    // Shows the button (empty) or the status text shown in its place.
    QString acknowledgementText() const;
    // The luminance of the stage under the row; a light one takes dark ink.
    void setFloorLuminance(double floor);
    bool isOpen() const;
    void setOpen(bool open);
    // The text shown while open.
    QString laneText() const;

    FoldToggle *toggle() const { return m_toggle; }
    QAbstractButton *acceptButton() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void toggled(bool open);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void accept();
    void refreshControl();
    void relayout();
    int layoutAt(int width, bool apply) const;
    QSize statusSize() const;

    QPointer<AppViewModel> m_app;
    ChatMessage m_message;
    std::optional<QUuid> m_sessionID;
    std::optional<QString> m_thankNote;
    FoldToggle *m_toggle = nullptr;
    class AcceptButton *m_accept = nullptr;
    InkLabel *m_text = nullptr; // only while open
    double m_floor = 0;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};
