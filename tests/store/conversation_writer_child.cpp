// Saves conversations.json over and over through the conversation store until
// it is killed. Each round appends a large message to the selected session and
// writes the whole file, so a kill lands in the middle of a write most times.
#include "store/ConversationStore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ConversationStore store;
    const QUuid session = store.selectedConversationID().value_or(QUuid());
    for (int round = 0;; ++round) {
        ChatMessage message;
        message.role = MessageRole::assistant;
        message.content = QString(256 * 1024, QChar(u'a' + round % 26));
        message.createdAt = QDateTime::currentDateTimeUtc();
        store.appendMessage(message, session);
        store.flushPendingSave();
        if (round == 0) {
            std::puts("started");
            std::fflush(stdout);
        }
    }
}
