#pragma once
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class AppViewModel;
class FilePeekView;
class QVBoxLayout;
class Reveal;

// Builds the chat view of one pane: bound to a session in the split stage, or
// following the selected session (none) on the single stage.
using PaneFactory = std::function<QWidget *(std::optional<QUuid> boundSessionID, bool showsSplitChrome)>;

// One pane's chat area: the chat view a factory builds, with the file peek
// pane over its top while the view model holds a peeked file and this pane
// has the focus.
class ChatHost : public QWidget
{
    Q_OBJECT
public:
    ChatHost(AppViewModel &model, std::optional<QUuid> boundSessionID, bool showsSplitChrome,
             const PaneFactory &factory, QWidget *parent = nullptr);
    ~ChatHost() override;

    // The plain stand-in used until the chat view's builder is given.
    static QWidget *placeholder(std::optional<QUuid> boundSessionID, bool showsSplitChrome);

    std::optional<QUuid> boundSessionID() const { return m_boundSessionID; }
    QWidget *chat() const { return m_chat; }
    FilePeekView *peek() const { return m_peek; }
    // The peek comes down from the pane's top edge and goes back up, fading,
    // over 0.18 s with an ease-out curve.
    static constexpr int kPeekSlideMs = 180;
    Reveal *peekReveal() const { return m_peekReveal; }
    // Replaces the chat view with one from `factory`.
    void rebuild(const PaneFactory &factory);

private:
    void followModel();

    AppViewModel &m_vm;
    std::optional<QUuid> m_boundSessionID;
    bool m_showsSplitChrome;
    QVBoxLayout *m_column;
    FilePeekView *m_peek;
    Reveal *m_peekReveal;
    QPointer<QWidget> m_chat;
};
