#pragma once
#include <QObject>
#include <QUuid>
#include <optional>

// The one shared record of which split pane has the focus, by the session it
// shows. A press in a pane moves it at once; the view model's split
// operations move it through `AppViewModel::splitChromeFocusRequested`. It is
// never cleared: after a split closes it keeps the last focused session.
class SplitChrome : public QObject
{
    Q_OBJECT
public:
    explicit SplitChrome(QObject *parent = nullptr) : QObject(parent) {}

    // The process-wide record, made on first use.
    static SplitChrome &shared();

    std::optional<QUuid> focusedID() const { return m_focusedID; }
    // Gives the focus to the pane of `id`; announces nothing when it already has it.
    void focus(const QUuid &id);

Q_SIGNALS:
    void focusedIDChanged();

private:
    std::optional<QUuid> m_focusedID;
};
