#include "../session/SessionFixture.h"
#include "ChatMessages.h"
#include "chat/ChatPaneView.h"
#include "chat/ConnectEmberCapsule.h"
#include "chat/LiveReplyBlock.h"
#include "chat/StageColumn.h"
#include "chat/WelcomeCards.h"
#include "session/StreamBoard.h"
#include "store/SettingsStore.h"
#include "support/Shots.h"
#include "theme/CapsuleChip.h"
#include "theme/IconButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// A session of `count` rows: user prompts and replies, one row each.
Conversation longSession(int count)
{
    Conversation session = SessionFixture::session(QStringLiteral("Parser"));
    for (int i = 0; i < count; ++i)
        session.messages.append(message(i % 2 ? MessageRole::assistant : MessageRole::user,
                                        QStringLiteral("Message %1: tidy the parser and keep its state.").arg(i)));
    return session;
}

// A reply streamed in `pieces` lines, `pauseMs` apart.
QJsonObject streamingScenario(int pieces, int pauseMs)
{
    QJsonArray events;
    for (int i = 0; i < pieces; ++i) {
        events.append(QJsonObject{{QStringLiteral("text"), QStringLiteral("Line %1 of the streamed reply.\n").arg(i)}});
        events.append(QJsonObject{{QStringLiteral("pause"), pauseMs}});
    }
    return {{QStringLiteral("responses"), QJsonArray{QJsonObject{{QStringLiteral("events"), events}}}}};
}

// The view rests at the bottom anchor: what lies below it is the column's padding.
bool atBottom(const ChatPaneView &pane)
{
    return pane.showsNewest() && pane.remaining() <= StageColumn::kPaddingBottom + 1;
}

void wheelUp(QWidget *viewport)
{
    const QPoint at = viewport->rect().center();
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

} // namespace

// A whole chat pane over a real view model in a temporary home, talking to
// the stand-in service.
class TestChatPaneView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void earlierGrowsTheWindow_data();
    void earlierGrowsTheWindow();
    void streamingFollowsTheTail();
    void userScrollShowsTheJumpChip();
    void composerKeepsTheCaret();
    void droppedFileReachesThePaneSession();
    void greetingsFollowTheWelcomeState();
    void hoverShowsTheDropHint();
};

void TestChatPaneView::earlierGrowsTheWindow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("shown");
    QTest::newRow("41 rows") << 41 << QList<int>{40, 41};
    QTest::newRow("200 rows") << 200 << QList<int>{40, 120, 200};
}

void TestChatPaneView::earlierGrowsTheWindow()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, shown);
    SessionFixture fixture;
    const Conversation session = longSession(rows);
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    pane.resize(900, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    StageColumn *column = pane.column();
    for (qsizetype step = 0; step < shown.size(); ++step) {
        QCOMPARE(column->shownRowCount(), shown[step]);
        // The newest rows are shown: the last row widget is the last message.
        QCOMPARE(column->rowWidgets().last(), column->rowWidget(session.messages.last().id));
        const bool more = step + 1 < shown.size();
        QCOMPARE(column->earlierButton() != nullptr, more);
        if (more)
            QTest::mouseClick(column->earlierButton(), Qt::LeftButton);
    }
    QCOMPARE(pane.pane().stageMemo().builds(), 1); // growing never rebuilds the rows
    saveShot(&pane, QStringLiteral("chat-pane-%1-rows").arg(rows));
}

void TestChatPaneView::streamingFollowsTheTail()
{
    SessionFixture fixture;
    const Conversation session = longSession(30);
    fixture.writeSessions({session}, session.id);
    fixture.script(streamingScenario(40, 40));
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    pane.resize(800, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QTRY_VERIFY(atBottom(pane));

    QVERIFY(fixture.startRun(session.id, QStringLiteral("Stream a long reply")));
    QTRY_VERIFY(pane.liveBlock());
    // While text streams, every look finds the newest text at the bottom.
    int checks = 0;
    QTRY_VERIFY_WITH_TIMEOUT(pane.liveBlock() && pane.liveBlock()->streamingText().contains(QStringLiteral("Line 10")),
                             10000);
    while (pane.liveBlock() && !pane.liveBlock()->streamingText().contains(QStringLiteral("Line 35"))) {
        QTest::qWait(60);
        if (pane.liveBlock()) {
            QVERIFY(pane.showsNewest());
            ++checks;
        }
    }
    QVERIFY2(checks > 5, qPrintable(QString::number(checks)));
    QVERIFY(pane.followTail().followLiveTail());
    saveShot(&pane, QStringLiteral("chat-pane-streaming"));
    QVERIFY(fixture.waitIdle(session.id));
    // The finished reply is a row now, seated at the bottom.
    QTRY_VERIFY(!pane.liveBlock());
    QTRY_VERIFY(atBottom(pane));
}

void TestChatPaneView::userScrollShowsTheJumpChip()
{
    SessionFixture fixture;
    const Conversation session = longSession(200);
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    pane.setComposerBar(new QPlainTextEdit);
    pane.resize(900, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QTRY_VERIFY(atBottom(pane));
    QVERIFY(!pane.jumpChip()->isVisible());

    // Scroll up by hand until the bottom is 100 points away.
    QWidget *viewport = pane.scrollArea()->viewport();
    while (pane.remaining() < 100) {
        wheelUp(viewport);
        QTest::qWait(10);
    }
    QTRY_VERIFY(pane.jumpChip()->isVisible());
    QVERIFY(!pane.followTail().followLiveTail());
    // The chip stands over the composer bar, its lower edge 2 points above it.
    QCOMPARE(pane.jumpChip()->geometry().bottom() + 1,
             pane.composerBar()->mapTo(&pane, QPoint(0, 0)).y() - 2);
    const double away = pane.remaining();
    // A stream of any session does not pull a pane the user left.
    model.streams()->set(QUuid::createUuid(), QStringLiteral("other"));
    QTest::qWait(50);
    QCOMPARE(pane.remaining(), away);
    saveShot(&pane, QStringLiteral("chat-pane-jump-chip"));

    QTest::mouseClick(pane.jumpChip(), Qt::LeftButton);
    QTRY_VERIFY(atBottom(pane));
    QVERIFY(!pane.jumpChip()->isVisible());
    QVERIFY(pane.followTail().followLiveTail());
}

void TestChatPaneView::composerKeepsTheCaret()
{
    SessionFixture fixture;
    const Conversation session = longSession(30);
    fixture.writeSessions({session}, session.id);
    fixture.script(streamingScenario(12, 30));
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    auto *composer = new QPlainTextEdit;
    composer->setPlainText(QStringLiteral("half a thought"));
    pane.setComposerBar(composer);
    QCOMPARE(pane.composerBar(), composer);
    pane.resize(800, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.activateWindow();
    composer->setFocus();
    QTextCursor cursor = composer->textCursor();
    cursor.setPosition(4);
    composer->setTextCursor(cursor);
    QTRY_VERIFY(pane.composerOwnsCaret());

    // A run starts, streams and ends; a wake asks for a re-seat.
    QVERIFY(fixture.startRun(session.id, QStringLiteral("Go on")));
    QTRY_VERIFY(pane.liveBlock());
    QVERIFY(fixture.waitIdle(session.id));
    model.refreshDisplayAfterResume();
    QTest::qWait(300);
    QCOMPARE(pane.window()->focusWidget(), composer);
    QCOMPARE(composer->textCursor().position(), 4);
    QCOMPARE(composer->toPlainText(), QStringLiteral("half a thought"));
    // The transcript still ends at its newest message.
    QTRY_VERIFY(atBottom(pane));

    // A replaced bar is deleted; null empties the slot.
    QPointer<QPlainTextEdit> old = composer;
    pane.setComposerBar(nullptr);
    QVERIFY(!old);
    QVERIFY(!pane.composerBar());
}

void TestChatPaneView::droppedFileReachesThePaneSession()
{
    SessionFixture fixture;
    const Conversation left = SessionFixture::session(QStringLiteral("Left"), fixture.folder(QStringLiteral("left")));
    const Conversation right = SessionFixture::session(QStringLiteral("Right"), fixture.folder(QStringLiteral("right")));
    fixture.writeSessions({left, right}, left.id);
    AppViewModel &model = fixture.make();
    model.openSessionInSplit(right.id);
    model.focusSplitPane(left.id);
    QVERIFY(!model.focusedPaneIsRight());
    ChatPaneView pane(model, right.id, true);
    pane.resize(600, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    const QString path = fixture.folder(QStringLiteral("drops")) + QStringLiteral("/notes.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("dropped notes\n");
    file.close();

    // Only text: nothing to attach, the drop is refused.
    QMimeData text;
    text.setText(QStringLiteral("just words"));
    QDropEvent refused(QPointF(100, 100), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&pane, &refused);
    QVERIFY(!refused.isAccepted());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&pane, &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(pane.isDropTargeted());
    saveShot(&pane, QStringLiteral("chat-pane-drop-frame"));
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&pane, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(!pane.isDropTargeted());
    // The pane that took the drop has the focus, and its session the file.
    QVERIFY(model.focusedPaneIsRight());
    QTRY_COMPARE(model.attachmentsForPane(right.id).size(), 1);
    QCOMPARE(model.attachmentsForPane(right.id).first().url.toLocalFile(), path);
    QVERIFY(model.attachmentsForPane(left.id).isEmpty());
}

void TestChatPaneView::greetingsFollowTheWelcomeState()
{
    SessionFixture fixture;
    const Conversation session = SessionFixture::session(QStringLiteral("New session"));
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    pane.resize(900, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    // Signed out: the hero with its call to connect and the folder chip.
    QVERIFY(!model.isAuthenticated());
    WelcomeHero *hero = pane.column()->hero();
    QVERIFY(hero);
    QVERIFY(!pane.column()->agentCard());
    auto *connect = qobject_cast<ConnectEmberCapsule *>(hero->connectionChip());
    QVERIFY(connect);
    QCOMPARE(connect->text(), QStringLiteral("Connect Pellumbra"));
    QCOMPARE(hero->projectChip()->title(), QStringLiteral("Open folder"));
    saveShot(&pane, QStringLiteral("chat-pane-welcome"));
    QTest::mouseClick(connect, Qt::LeftButton);
    QVERIFY(model.showSettings());

    // A click beside the card dismisses it; the naming question comes next.
    QTest::mouseClick(hero, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(model.didDismissWelcomeHero());
    QTRY_VERIFY(!pane.column()->hero());
    QVERIFY(pane.column()->agentCard());
    saveShot(&pane, QStringLiteral("chat-pane-agent-card"));

    // Only visible typing hides the card.
    pane.setComposerDraft(QStringLiteral("  \n"));
    QVERIFY(pane.column()->agentCard());
    pane.setComposerDraft(QStringLiteral("h"));
    QVERIFY(!pane.column()->agentCard());
    pane.setComposerDraft(QString());
    QVERIFY(pane.column()->agentCard());

    QTest::mouseClick(pane.column()->agentCard()->noButton(), Qt::LeftButton);
    QVERIFY(model.settingsStore()->settings().namedAgentsAsked);
    QTRY_VERIFY(!pane.column()->agentCard());
}

void TestChatPaneView::hoverShowsTheDropHint()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    ManualClock clock;
    ChatPaneView pane(model);
    pane.setClock(&clock);
    pane.resize(700, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    QWidget *viewport = pane.scrollArea()->viewport();
    QTest::mouseMove(viewport, QPoint(200, 200));
    QTRY_VERIFY(pane.dropHint().isVisible());
    QTest::mouseMove(viewport, QPoint(205, 200));
    QVERIFY(pane.dropHint().isVisible());
    saveShot(&pane, QStringLiteral("chat-pane-drop-hint"));
    QTest::mouseMove(viewport, QPoint(212, 200));
    QTRY_VERIFY(!pane.dropHint().isVisible());
}

QTEST_MAIN(TestChatPaneView)
#include "tst_chat_pane_view.moc"
