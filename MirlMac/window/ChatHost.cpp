#include "ChatHost.h"

#include "FilePeekView.h"
#include "chat/ChatPane.h"
#include "session/AppViewModel.h"
#include "kit/Reveal.h"
#include "theme/Style.h"

#include <QVBoxLayout>

ChatHost::ChatHost(AppViewModel &model, std::optional<QUuid> boundSessionID, bool showsSplitChrome,
                   const PaneFactory &factory, QWidget *parent)
    : QWidget(parent), m_vm(model), m_boundSessionID(boundSessionID), m_showsSplitChrome(showsSplitChrome)
{
    setObjectName(QStringLiteral("chatHost"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_peek = new FilePeekView(model, this);
    m_peek->hide();
    m_column->addWidget(m_peek);
    // The peek leads the column with no margin: it rests at the pane's top.
    m_peekReveal = new Reveal(m_peek, {kPeekSlideMs, Style::easeOut(), QPoint(), true});
    m_peekReveal->setHome([] { return QPoint(0, 0); });
    rebuild(factory);
    connect(&m_vm, &AppViewModel::changed, this, &ChatHost::followModel);
    followModel();
}

QWidget *ChatHost::placeholder(std::optional<QUuid> boundSessionID, bool)
{
    auto *plain = new QWidget();
    plain->setObjectName(QStringLiteral("chatPlaceholder"));
    plain->setAccessibleName(boundSessionID ? boundSessionID->toString(QUuid::WithoutBraces) : QStringLiteral("Chat"));
    return plain;
}

ChatHost::~ChatHost()
{
    // A pane going with the host may park its draft, which the view model
    // announces: the host, half gone by then, must not hear it.
    disconnect(&m_vm, nullptr, this, nullptr);
}

void ChatHost::rebuild(const PaneFactory &factory)
{
    // Hidden first: its bar parks the draft while the pane is still whole.
    if (m_chat)
        m_chat->hide();
    delete m_chat.data();
    m_chat = factory ? factory(m_boundSessionID, m_showsSplitChrome) : placeholder(m_boundSessionID, m_showsSplitChrome);
    if (m_chat) {
        m_chat->setParent(this);
        m_column->addWidget(m_chat, 1);
        m_chat->show();
    }
}

void ChatHost::followModel()
{
    const std::optional<PeekedFile> &file = m_vm.peekedFile();
    const bool focused = ChatPane::paneHasFocus(m_showsSplitChrome, m_boundSessionID, m_vm.splitRightID(),
                                                m_vm.focusedPaneIsRight());
    const bool shown = file && focused;
    if (shown && m_peek->file() != *file)
        m_peek->setFile(*file);
    if (shown != m_peekReveal->isShown() && !m_peekReveal->isRunning())
        m_peekReveal->setSlide(QPoint(0, -std::max(m_peek->height(), m_peek->sizeHint().height())));
    m_peekReveal->setShown(shown);
}
