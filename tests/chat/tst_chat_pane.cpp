/*
 * Tests how a pane picks its conversation and when it rebuilds its cached rows, without creating a
 * widget. Each test writes sessions to a fixture, has it make the view model, and then passes that
 * model to every pane call. The pane's answers therefore follow later changes to the selection,
 * messages or pin, while the memo's build counter shows which of them cost a rebuild.
 */
#include "../session/SessionFixture.h"
#include "ChatMessages.h"
#include "chat/ChatPane.h"
#include "store/ConversationStore.h"

#include <QTest>

// A pane over a real view model: which session it shows, and its row cache.
class TestChatPane : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void followsSelectionOrBinding();
    void rowsAreCachedByTheTail();
};

void TestChatPane::followsSelectionOrBinding()
{
    SessionFixture fixture;
    Conversation first = SessionFixture::session(QStringLiteral("Fix build: the linker fails"));
    Conversation second = SessionFixture::session(QStringLiteral("Docs"));
    fixture.writeSessions({first, second}, second.id);
    AppViewModel &model = fixture.make();

    // Without an id the pane follows the model's selection, which is the second session here.
    ChatPane single;
    QCOMPARE(single.paneConversation(model)->id, second.id);
    QCOMPARE(single.chairWorkName(model), QStringLiteral("Docs"));
    QVERIFY(single.paneHasFocus(model));
    QVERIFY(!single.isLiveHere(model));
    QVERIFY(single.showTranscript(model));

    // The bound pane keeps to the first session although the second is selected. Its work name is
    // the title up to the colon; a title without one, such as Docs, is used whole.
    ChatPane bound(first.id, true);
    QCOMPARE(bound.paneConversation(model)->id, first.id);
    QCOMPARE(bound.chairWorkName(model), QStringLiteral("Fix build"));

    // No selection and no binding: nothing to show, the empty key.
    model.conversations()->setSelectedConversationID(std::nullopt);
    QVERIFY(!single.paneConversation(model));
    QVERIFY(single.paneHasFocus(model));
    QCOMPARE(single.stageToken(model), QStringLiteral("0||0|0|0"));
    QVERIFY(single.memoizedStageRows(model).isEmpty());
    // An id that matches no session yields an empty list.
    QVERIFY(ChatPane(QUuid::createUuid(), true).visibleMessages(model).isEmpty());
}

void TestChatPane::rowsAreCachedByTheTail()
{
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Work"));
    const QList<ToolCallRecord> calls{{QStringLiteral("c"), QStringLiteral("read_file"), QStringLiteral("{}")}};
    session.messages = {message(MessageRole::user, QStringLiteral("Go")),
                        message(MessageRole::assistant, QStringLiteral("Looking"), calls),
                        message(MessageRole::tool, QStringLiteral("out")),
                        message(MessageRole::assistant, QStringLiteral("Done."))};
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();

    ChatPane pane;
    // Four messages make three rows: the prompt, one tools row for the assistant's call and its
    // output, and the final reply. This first request is also build 1.
    QCOMPARE(pane.memoizedStageRows(model).size(), 3);
    QCOMPARE(pane.stageMemo().builds(), 1);
    QCOMPARE(pane.memoizedStageRows(model)[1].kind, StageRow::Kind::tools);

    // A larger window is a new list key, not a rebuild.
    const QString listBefore = pane.stageListToken(model);
    pane.setStageWindow(80);
    QVERIFY(pane.stageListToken(model) != listBefore);
    pane.memoizedStageRows(model);
    QCOMPARE(pane.stageMemo().builds(), 1);

    // A new message at the tail rebuilds once.
    model.conversations()->appendMessage(message(MessageRole::user, QStringLiteral("More")), session.id);
    // Two requests follow the append, but the count rises only from 1 to 2, so the second is
    // served from the cache.
    QCOMPARE(pane.memoizedStageRows(model).size(), 4);
    pane.memoizedStageRows(model);
    QCOMPARE(pane.stageMemo().builds(), 2);

    // A pin changes the key too.
    model.conversations()->togglePin(session.id);
    // No message changed here, so the cache key must cover more than the message list.
    pane.memoizedStageRows(model);
    QCOMPARE(pane.stageMemo().builds(), 3);
}

// No test here makes a widget, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestChatPane)
#include "tst_chat_pane.moc"
