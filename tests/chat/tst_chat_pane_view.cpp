#include "../session/SessionFixture.h"
#include "ChatMessages.h"
#include "chat/views/ActivityMarks.h"
#include "chat/views/ChatPaneView.h"
#include "chat/views/ConnectEmberCapsule.h"
#include "chat/views/LiveReplyBlock.h"
#include "chat/views/MessageRow.h"
#include "chat/views/ReplyFooter.h"
#include "chat/views/RowWarmUp.h"
#include "chat/views/StageColumn.h"
#include "chat/views/WelcomeCards.h"
#include "composer/views/ComposerBar.h"
#include "session/StreamBoard.h"
#include "stage/BackgroundSettings.h"
#include "store/SettingsStore.h"
#include "support/Shots.h"
#include "kit/CapsuleChip.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/TextContrast.h"
#include "theme/UISkin.h"
#include "window/SessionRowDelegate.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include "kit/Reveal.h"
#include "support/WaitPast.h"
#include <QPointer>
#include <QTemporaryDir>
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

// The session of `longSession` whose last turn folded its progress notes and
// tool calls into one step.
Conversation sessionWithToolStep(int count)
{
    Conversation session = longSession(count);
    const QList<ToolCallRecord> calls{
        {QStringLiteral("c1"), QStringLiteral("read_file"), QStringLiteral(R"({"path":"src/Parser.cpp"})")},
        {QStringLiteral("c2"), QStringLiteral("run_shell"), QStringLiteral(R"({"command":"cmake --build build"})")}};
    session.messages.append(message(MessageRole::user, QStringLiteral("Now build it.")));
    session.messages.append(message(MessageRole::assistant, QStringLiteral("Reading the parser first."), calls));
    session.messages.append(message(MessageRole::tool, QStringLiteral("ok")));
    session.messages.append(message(MessageRole::assistant, QStringLiteral("Thinking…"), QList<ToolCallRecord>{}));
    return session;
}

// The pane over the skin's background, as the window shows it.
void paintStage(QWidget &pane)
{
    pane.setAutoFillBackground(true);
    QPalette palette = pane.palette();
    palette.setColor(QPalette::Window, MirlTheme::bg());
    pane.setPalette(palette);
}

// Pictures of the pane under a dark and a light skin.
void shootBothSkins(QWidget &pane, const QString &name)
{
    const QString before = SkinStore::shared().current().id;
    SkinStore::shared().apply(QStringLiteral("midnight-ink"), false);
    paintStage(pane);
    QCoreApplication::processEvents();
    saveShot(&pane, name + QStringLiteral("-dark"));
    SkinStore::shared().apply(QStringLiteral("linen-morning"), false);
    paintStage(pane);
    QCoreApplication::processEvents();
    saveShot(&pane, name + QStringLiteral("-light"));
    SkinStore::shared().apply(before, false);
    paintStage(pane);
}

// A reply streamed in `pieces` lines, `pauseMs` apart. The lines `held`
// (first to last) each wait for their gate, the file "line-<n>" in `gates`,
// which the test opens.
QJsonObject streamingScenario(int pieces, int pauseMs, const QString &gates = {}, std::pair<int, int> held = {-1, -1})
{
    QJsonArray events;
    for (int i = 0; i < pieces; ++i) {
        if (i >= held.first && i <= held.second)
            events.append(QJsonObject{{QStringLiteral("until"), gates + QStringLiteral("/line-%1").arg(i)}});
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

// A library of `session` alone, its pane shown at 900 × 700.
struct ShownSession
{
    SessionFixture fixture;
    AppViewModel &model;
    ChatPaneView pane;

    explicit ShownSession(const Conversation &session)
        : model((fixture.writeSessions({session}, session.id), fixture.make())), pane(model)
    {
        pane.resize(900, 700);
        pane.show();
    }
};

} // namespace

// A whole chat pane over a real view model in a temporary home, talking to
// the stand-in service.
class TestChatPaneView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void earlierGrowsTheWindow_data();
    void earlierGrowsTheWindow();
    void openingALongSessionMakesTheNewestRowsFirst();
    void rowsInPagesKeepTheirOrderAndWidgets();
    void aShownTranscriptWarmsTheReplyFacesAndLeavesNothing();
    void streamingFollowsTheTail();
    void stopBeforeAnyReplyKeepsTheMessageAboveReady();
    void longReplyTakesTheLiveTextsPlace();
    void userScrollShowsTheJumpChip();
    void composerKeepsTheCaret();
    void caretStaysWhereTheUserMovedIt();
    void droppedFileReachesThePaneSession();
    void greetingsFollowTheWelcomeState();
    void heroFadesInAndOut();
    void hoverShowsTheDropHint();
    void dropHintGivesWayToALiveTurn();
    void compactingSaysSoInAmber();
    void closingAWindowPaneParksItsDraft();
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
    const Conversation session = longSession(rows);
    ShownSession opened(session);
    ChatPaneView &pane = opened.pane;
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    StageColumn *column = pane.column();
    for (qsizetype step = 0; step < shown.size(); ++step) {
        QCOMPARE(column->shownRowCount(), shown[step]);
        // The newest rows are shown: the last row widget is the last message.
        QCOMPARE(column->rowWidgets().last(), column->rowWidget(session.messages.list().last().id));
        const bool more = step + 1 < shown.size();
        QCOMPARE(column->earlierButton() != nullptr, more);
        if (more)
            QTest::mouseClick(column->earlierButton(), Qt::LeftButton);
    }
    QCOMPARE(pane.pane().stageMemo().builds(), 1); // growing never rebuilds the rows
    shootBothSkins(pane, QStringLiteral("chat-pane-%1-rows").arg(rows));
}

void TestChatPaneView::openingALongSessionMakesTheNewestRowsFirst()
{
    SessionFixture fixture;
    const Conversation empty = SessionFixture::session(QStringLiteral("Empty"));
    const Conversation session = longSession(200);
    fixture.writeSessions({empty, session}, empty.id);
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    pane.resize(900, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    // The turn that shows the session makes the rows that fill the view,
    // newest first, and holds the rest of the window back...
    model.conversations()->setSelectedConversationID(session.id);
    StageColumn *column = pane.column();
    const QUuid newest = session.messages.list().last().id;
    QCOMPARE(column->shownRowCount(), 40);
    QVERIFY(column->isFillingRows());
    QVERIFY(column->rowWidgets().size() < 40);
    QCOMPARE(column->rowWidgets().last(), column->rowWidget(newest));
    QVERIFY(pane.showsNewest());
    const QList<QWidget *> first = column->rowWidgets();
    QVERIFY2(column->newestRowRect()->bottom() - first.first()->mapTo(column, QPoint()).y()
                 >= pane.scrollArea()->viewport()->height(),
             "the first rows fill the view");
    QScrollBar *bar = pane.scrollArea()->verticalScrollBar();
    const int fromEnd = bar->maximum() - bar->value();

    // ...which the turns after it make, above the view, while the newest row
    // stays in sight at the bottom.
    QTRY_VERIFY(!column->isFillingRows());
    // The last step's rows are laid out on the turn after it.
    QCoreApplication::sendPostedEvents(column, QEvent::MetaCall);
    QCOMPARE(column->rowWidgets().size(), 40);
    for (const ChatMessage &message : session.messages.list().mid(160))
        QVERIFY(column->rowWidget(message.id));
    QVERIFY(pane.showsNewest());
    QCOMPARE(bar->maximum() - bar->value(), fromEnd);
    // In order, top to bottom.
    const QList<QWidget *> rows = column->rowWidgets();
    for (qsizetype i = 1; i < rows.size(); ++i)
        QVERIFY(rows[i]->mapTo(column, QPoint()).y() > rows[i - 1]->mapTo(column, QPoint()).y());
}

// The rows sit in pages of the column. Whatever the rows do (the window
// grows, rows come and go in the middle, at the top and at the end), each row
// keeps its widget, the rows stand top to bottom without overlap where
// rowRect says, and the accessibility tree reads them in order.
void TestChatPaneView::rowsInPagesKeepTheirOrderAndWidgets()
{
    const Conversation session = longSession(300);
    ShownSession opened(session);
    AppViewModel &model = opened.model;
    ChatPaneView &pane = opened.pane;
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    StageColumn *column = pane.column();
    QTRY_VERIFY(!column->isFillingRows());
    const QUuid keptID = session.messages.list().at(280).id;
    const QPointer<QWidget> kept = column->rowWidget(keptID);
    QVERIFY(kept);
    while (column->earlierButton()) {
        QTest::mouseClick(column->earlierButton(), Qt::LeftButton);
        QTRY_VERIFY(!column->isFillingRows());
    }

    QList<ChatMessage> messages = session.messages.list();
    const auto showsInOrder = [&] {
        if (column->shownRowCount() != messages.size() || column->isFillingRows())
            return false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<QWidget *> rows = column->rowWidgets();
        if (rows.size() != messages.size())
            return false;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] != column->rowWidget(messages[i].id)
                || *column->rowRect(messages[i].id) != QRect(rows[i]->mapTo(column, QPoint()), rows[i]->size()))
                return false;
            if (i > 0 && column->rowRect(messages[i].id)->top() <= column->rowRect(messages[i - 1].id)->bottom())
                return false;
        }
        // The tree under the column, depth first, holds the rows in order.
        QList<QWidget *> read;
        const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
            for (int c = 0; c < node->childCount(); ++c) {
                QAccessibleInterface *child = node->child(c);
                auto *widget = child ? qobject_cast<QWidget *>(child->object()) : nullptr;
                if (widget && rows.contains(widget))
                    read.append(widget);
                else if (child)
                    walk(child);
            }
        };
        walk(QAccessible::queryAccessibleInterface(column));
        return read == rows && column->pageCount() <= rows.size() / StageColumn::kPageRows + 4;
    };
    QTRY_VERIFY(showsInOrder());
    QCOMPARE(column->rowWidget(keptID), kept.data());

    const auto change = [&](const QList<ChatMessage> &to) {
        messages = to;
        model.conversations()->replaceMessages(to, session.id);
    };
    // Rows put in between full pages, rows gone from the middle and the top,
    // rows added at the end.
    QList<ChatMessage> next = messages;
    next.insert(101, message(MessageRole::user, QStringLiteral("A note put in between.")));
    next.insert(50, message(MessageRole::user, QStringLiteral("A note between two pages.")));
    next.removeAt(152);
    next.remove(0, 3);
    for (int i = 0; i < 3; ++i)
        next.append(message(MessageRole::assistant, QStringLiteral("A new reply %1.").arg(i)));
    change(next);
    QTRY_VERIFY(showsInOrder());
    QCOMPARE(column->rowWidget(keptID), kept.data());
}

// Once a transcript is shown, the rows that load the reply faces are made
// and painted out of sight, a step per turn, and nothing of them stays:
// no window, no widget in the column.
void TestChatPaneView::aShownTranscriptWarmsTheReplyFacesAndLeavesNothing()
{
    SessionFixture fixture;
    const Conversation empty = SessionFixture::session(QStringLiteral("Empty"));
    fixture.writeSessions({empty}, empty.id);
    AppViewModel &model = fixture.make();
    const QWidgetList windowsBefore = QApplication::topLevelWidgets();
    ChatPaneView pane(model);
    pane.resize(900, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    const QList<QWidget *> columnChildren = pane.column()->findChildren<QWidget *>();
    QTRY_VERIFY_WITH_TIMEOUT(RowWarmUp::hasFinished(), 10000);
    QTRY_COMPARE(QApplication::topLevelWidgets().size(), windowsBefore.size() + 1);
    QCOMPARE(pane.column()->findChildren<QWidget *>(), columnChildren);
}

void TestChatPaneView::streamingFollowsTheTail()
{
    SessionFixture fixture;
    const Conversation session = sessionWithToolStep(30);
    fixture.writeSessions({session}, session.id);
    // The stage under the transcript follows the skin, as in the app.
    BackgroundSettings::Environment stage;
    stage.clock = &fixture.clock;
    stage.skinBackground = [] { return SkinStore::shared().current().colors.bg; };
    fixture.background = std::make_unique<BackgroundSettings>(stage);
    QTemporaryDir gates;
    fixture.script(streamingScenario(40, 40, gates.path(), {11, 35}));
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    pane.resize(900, 640);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QTRY_VERIFY(atBottom(pane));

    QVERIFY(fixture.startRun(session.id, QStringLiteral("Stream a long reply")));
    QTRY_VERIFY(pane.liveBlock());
    // Early in the reply: the folded tool step of the turn before stands above it.
    QTRY_VERIFY(pane.liveBlock() && pane.liveBlock()->streamingText().contains(QStringLiteral("Line 2")));
    shootBothSkins(pane, QStringLiteral("chat-pane-streaming"));
    // While text streams, every look finds the newest text at the bottom:
    // the stream holds each line from 11 to 35 until the test has looked at
    // the one before, however busy the machine is.
    QTRY_VERIFY_WITH_TIMEOUT(pane.liveBlock() && pane.liveBlock()->streamingText().contains(QStringLiteral("Line 10")),
                             10000);
    for (int line = 11; line <= 35; ++line) {
        QVERIFY2(pane.showsNewest(), qPrintable(QString::number(line - 1)));
        QFile gate(gates.filePath(QStringLiteral("line-%1").arg(line)));
        QVERIFY(gate.open(QIODevice::WriteOnly));
        QTRY_VERIFY(pane.liveBlock()
                    && pane.liveBlock()->streamingText().contains(QStringLiteral("Line %1 of").arg(line)));
    }
    QVERIFY(pane.followTail().followLiveTail());
    QVERIFY(fixture.waitIdle(session.id));
    // The finished reply is a row now, seated at the bottom.
    QTRY_VERIFY(!pane.liveBlock());
    QTRY_VERIFY(atBottom(pane));
}

void TestChatPaneView::stopBeforeAnyReplyKeepsTheMessageAboveReady()
{
    Conversation session = longSession(4);
    ShownSession shown(session);
    shown.fixture.script(QJsonObject{{QStringLiteral("responses"), QJsonArray{QJsonObject{{QStringLiteral("hold"), true}}}}});
    QVERIFY(QTest::qWaitForWindowExposed(&shown.pane));
    QVERIFY(shown.fixture.startRun(session.id, QStringLiteral("One more thing")));
    QVERIFY(shown.model.stop(session.id));

    // The message stays, in view, and the one "Ready" capsule comes under it.
    const auto rowOf = [&](const QString &text) -> MessageRow * {
        for (MessageRow *row : shown.pane.findChildren<MessageRow *>())
            if (row->isVisible() && row->row().message.content == text)
                return row;
        return nullptr;
    };
    QTRY_VERIFY(rowOf(QStringLiteral("One more thing")) && rowOf(QStringLiteral("One more thing"))->readyCapsule());
    MessageRow *sent = rowOf(QStringLiteral("One more thing"));
    QTRY_VERIFY(atBottom(shown.pane));
    int capsules = 0;
    for (MessageRow *row : shown.pane.findChildren<MessageRow *>())
        capsules += row->isVisible() && row->readyCapsule();
    QCOMPARE(capsules, 1);
    const QRect viewport(shown.pane.mapToGlobal(QPoint(0, 0)), shown.pane.size());
    const QRect message(sent->mapToGlobal(QPoint(0, 0)), sent->size());
    QVERIFY(viewport.contains(message));
    // The row is the bubble with the capsule's band under it.
    QVERIFY(sent->readyCapsule()->geometry().center().y() > sent->height() / 2);
    shootBothSkins(shown.pane, QStringLiteral("chat-pane-stopped-before-reply"));
}

void TestChatPaneView::longReplyTakesTheLiveTextsPlace()
{
    SessionFixture fixture;
    const Conversation session = longSession(12);
    fixture.writeSessions({session}, session.id);
    // Sixty lines of about eighty characters: a reply long enough that its
    // row is made a turn after the run ended.
    QJsonArray events;
    QString reply;
    for (int i = 0; i < 60; ++i) {
        const QString line = QStringLiteral("Line %1 of a long reply that tidies the parser and keeps its state.\n").arg(i);
        reply += line;
        events.append(QJsonObject{{QStringLiteral("text"), line}});
        events.append(QJsonObject{{QStringLiteral("pause"), i == 30 ? 400 : 2}});
    }
    QVERIFY(reply.size() >= StageColumn::kLongReplyChars);
    fixture.script({{QStringLiteral("responses"), QJsonArray{QJsonObject{{QStringLiteral("events"), events}}}}});
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    pane.resize(900, 640);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    QVERIFY(fixture.startRun(session.id, QStringLiteral("Write a long reply")));
    // Mid-stream the live text selects and copies like a finished reply.
    QTRY_VERIFY(pane.liveBlock() && pane.liveBlock()->streamingText().contains(QStringLiteral("Line 20")));
    auto *liveText = pane.liveBlock()->findChild<QWidget *>(QStringLiteral("liveText"));
    QVERIFY(liveText);
    QTest::mouseClick(liveText, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), liveText);
    QTest::keyClick(liveText, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(liveText, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.startsWith(QStringLiteral("Line 0 of a long reply")), qPrintable(copied.left(40)));
    QVERIFY(copied.contains(QStringLiteral("\nLine 20 of")));
    // A drag over the first line selects a part of it.
    const QPoint from(2, 4);
    const QPoint to(liveText->width() / 3, 4);
    QTest::mousePress(liveText, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), liveText->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(liveText, &move);
    QTest::mouseRelease(liveText, Qt::LeftButton, Qt::NoModifier, to);
    QTest::keyClick(liveText, Qt::Key_C, Qt::ControlModifier);
    const QString part = QApplication::clipboard()->text();
    QVERIFY2(!part.isEmpty() && QStringLiteral("Line 0 of a long reply").startsWith(part.left(22)), qPrintable(part));
    QVERIFY(!part.contains(QLatin1Char('\n')));

    // From the end of the run until the reply's row stands, the live block
    // keeps the whole reply: at no moment is the reply missing from the pane.
    bool held = false;
    bool missing = false;
    const auto look = [&] {
        if (model.runningSessionIDs().contains(session.id))
            return;
        const QList<QWidget *> rows = pane.column()->rowWidgets();
        const bool rowShown = !rows.isEmpty() && rows.last()->isVisible()
                              && rows.last()->accessibleDescription().startsWith(QStringLiteral("Line 0"));
        if (pane.liveBlock()) {
            held = true;
            missing = missing || (pane.liveBlock()->streamingText() != reply && !rowShown);
        } else {
            missing = missing || !rowShown;
        }
    };
    connect(&model, &AppViewModel::changed, this, look);
    connect(pane.column(), &StageColumn::reshaped, this, look);
    QVERIFY(fixture.waitIdle(session.id));
    QTRY_VERIFY(!pane.liveBlock());
    look();
    QVERIFY(held);
    QVERIFY(!missing);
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
    QTRY_VERIFY(!pane.jumpChip()->isVisible()); // after its fade

    // Scroll up by hand until the bottom is 100 points away.
    QWidget *viewport = pane.scrollArea()->viewport();
    while (pane.remaining() < 100) {
        wheelUp(viewport);
        QTest::qWait(10);
    }
    QTRY_VERIFY(pane.jumpChip()->isVisible());
    QVERIFY(!pane.followTail().followLiveTail());
    // The chip stands over the composer bar, its lower edge 2 points above it.
    const QRect chip = pane.jumpChip()->geometry();
    QVERIFY(qAbs(chip.center().x() - pane.width() / 2) <= 1);
    const int barTop = pane.composerBar()->mapTo(&pane, QPoint(0, 0)).y();
    QVERIFY(qAbs(chip.center().y() + int(ChatPaneView::kJumpChipSize / 2) - (barTop - 2)) <= 1);
    const double away = pane.remaining();
    // A stream of any session does not pull a pane the user left.
    model.streams()->set(QUuid::createUuid(), QStringLiteral("other"));
    QVERIFY(mirl::test::waitPast(50));
    QCOMPARE(pane.remaining(), away);
    shootBothSkins(pane, QStringLiteral("chat-pane-jump-chip"));

    QTest::mouseClick(pane.jumpChip(), Qt::LeftButton);
    QTRY_VERIFY(atBottom(pane));
    QTRY_VERIFY(!pane.jumpChip()->isVisible()); // after its fade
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
    QVERIFY(mirl::test::waitPast(300)); // what the wake armed has had its turn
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

void TestChatPaneView::caretStaysWhereTheUserMovedIt()
{
    // A field elsewhere in the window (as the command palette's is) takes
    // the keyboard while a reply streams: the run's end leaves it there.
    SessionFixture fixture;
    const Conversation session = longSession(30);
    fixture.writeSessions({session}, session.id);
    fixture.script(streamingScenario(12, 30));
    AppViewModel &model = fixture.make();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *pane = new ChatPaneView(model);
    auto *composer = new QPlainTextEdit;
    pane->setComposerBar(composer);
    auto *elsewhere = new QLineEdit;
    layout->addWidget(elsewhere);
    layout->addWidget(pane);
    window.resize(800, 560);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    composer->setFocus();
    QTRY_VERIFY(pane->composerOwnsCaret());

    QVERIFY(fixture.startRun(session.id, QStringLiteral("Go on")));
    QTRY_VERIFY(pane->liveBlock());
    elsewhere->setFocus();
    QTRY_COMPARE(window.focusWidget(), elsewhere);
    QVERIFY(fixture.waitIdle(session.id));
    QVERIFY(mirl::test::waitPast(300)); // what the run's end armed has had its turn
    QCOMPARE(window.focusWidget(), elsewhere);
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
    shootBothSkins(pane, QStringLiteral("chat-pane-drop-frame"));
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

// The welcome hero enters with a fade and, once dismissed, leaves the
// column's layout at once but fades where it stood before it is deleted.
void TestChatPaneView::heroFadesInAndOut()
{
    SessionFixture fixture;
    const Conversation session = SessionFixture::session(QStringLiteral("New session"));
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    ChatPaneView pane(model);
    pane.resize(900, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    QTRY_VERIFY(pane.column()->hero());
    QPointer<WelcomeHero> hero = pane.column()->hero();
    auto *fade = hero->findChild<Reveal *>();
    QVERIFY(fade);
    QCOMPARE(fade->motion().durationMs, 350);
    QTRY_COMPARE(fade->presence(), 1.0);

    QTest::mouseClick(hero, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(model.didDismissWelcomeHero());
    QTRY_VERIFY(!pane.column()->hero());
    QVERIFY(hero);
    QVERIFY(hero->isVisible());
    QVERIFY(fade->isRunning());
    QVERIFY(!fade->isShown());
    QTRY_VERIFY(!hero);
}

void TestChatPaneView::greetingsFollowTheWelcomeState()
{
    const Conversation session = SessionFixture::session(QStringLiteral("New session"));
    ShownSession opened(session);
    AppViewModel &model = opened.model;
    ChatPaneView &pane = opened.pane;
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    // While the first-launch welcome sheet shows, it is the only card.
    model.setShowOnboarding(true);
    QTRY_VERIFY(!pane.column()->hero());
    QVERIFY(!pane.column()->agentCard());
    model.setShowOnboarding(false);

    // Signed out: the hero with its call to connect and the folder chip.
    QVERIFY(!model.isAuthenticated());
    QTRY_VERIFY(pane.column()->hero());
    WelcomeHero *hero = pane.column()->hero();
    QVERIFY(hero);
    QVERIFY(!pane.column()->agentCard());
    auto *connect = qobject_cast<ConnectEmberCapsule *>(hero->connectionChip());
    QVERIFY(connect);
    QCOMPARE(connect->text(), QStringLiteral("Connect Pellumbra"));
    QCOMPARE(hero->projectChip()->title(), QStringLiteral("Open folder"));
    shootBothSkins(pane, QStringLiteral("chat-pane-welcome"));
    QTest::mouseClick(connect, Qt::LeftButton);
    QVERIFY(model.showSettings());

    // A click beside the card dismisses it; the naming question comes next.
    QTest::mouseClick(hero, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(model.didDismissWelcomeHero());
    QTRY_VERIFY(!pane.column()->hero());
    QVERIFY(pane.column()->agentCard());
    shootBothSkins(pane, QStringLiteral("chat-pane-agent-card"));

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
    // A composer card of a card's height, to show where the hint may go.
    auto *bar = new QWidget;
    bar->setMinimumHeight(96);
    pane.setComposerBar(bar);
    pane.resize(700, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    QWidget *viewport = pane.scrollArea()->viewport();
    QTest::mouseMove(viewport, QPoint(200, 200));
    QTRY_VERIFY(pane.dropHint().isVisible());
    QTest::mouseMove(viewport, QPoint(205, 200));
    QVERIFY(pane.dropHint().isVisible());
    // The hint floats above the composer card, over none of its controls.
    QWidget *hint = nullptr;
    for (QWidget *child : pane.findChildren<QWidget *>()) {
        if (child->accessibleName().startsWith(QStringLiteral("Drop project files")))
            hint = child;
    }
    QVERIFY(hint && hint->isVisible());
    const QRect card(bar->mapTo(&pane, QPoint(0, 0)), bar->size());
    QVERIFY2(hint->geometry().bottom() < card.top(), qPrintable(QStringLiteral("hint %1 card top %2")
                                                                    .arg(hint->geometry().bottom())
                                                                    .arg(card.top())));
    shootBothSkins(pane, QStringLiteral("chat-pane-drop-hint"));
    QTest::mouseMove(viewport, QPoint(212, 200));
    QTRY_VERIFY(!pane.dropHint().isVisible());
}

// A live turn's activity line ("Waiting for approval…") stands just above the
// composer, where the hint floats: the hint goes when the turn starts, stays
// away while it runs, and shows on the next hover after it.
void TestChatPaneView::dropHintGivesWayToALiveTurn()
{
    SessionFixture fixture;
    const Conversation session = longSession(2);
    fixture.writeSessions({session}, session.id);
    fixture.script(streamingScenario(30, 60));
    AppViewModel &model = fixture.make();
    ManualClock clock;
    ChatPaneView pane(model);
    pane.setClock(&clock);
    pane.resize(700, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QWidget *viewport = pane.scrollArea()->viewport();
    const auto leave = [&] {
        QEvent left(QEvent::Leave);
        QApplication::sendEvent(&pane, &left);
    };

    QTest::mouseMove(viewport, QPoint(200, 200));
    QTRY_VERIFY(pane.dropHint().isVisible());
    QVERIFY(fixture.startRun(session.id, QStringLiteral("Stream a reply")));
    QTRY_VERIFY(pane.liveBlock());
    QVERIFY(!pane.dropHint().isVisible());
    // The pointer leaves and comes back while the turn runs: still away.
    leave();
    QTest::mouseMove(viewport, QPoint(300, 220));
    QVERIFY(!pane.dropHint().isVisible());

    QVERIFY(fixture.waitIdle(session.id));
    QTRY_VERIFY(!pane.liveBlock());
    QTest::mouseMove(viewport, QPoint(310, 220));
    QTRY_VERIFY(pane.dropHint().isVisible());
}

// Compact Session marks the session running before it marks it
// compacting: the live block follows the second change too, and says so in
// the sidebar's compacting amber, under a dark and a light skin alike.
void TestChatPaneView::compactingSaysSoInAmber()
{
    SessionFixture fixture;
    const Conversation session = longSession(6);
    fixture.writeSessions({session}, session.id);
    fixture.script(QJsonObject{{QStringLiteral("compact"), QJsonArray{QJsonObject{{QStringLiteral("hold"), true}}}}});
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    pane.resize(900, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    model.compactSelectedSession(session.id);
    QTRY_VERIFY(pane.liveBlock());
    QTRY_COMPARE(pane.liveBlock()->chipLabel(), QStringLiteral("Compacting… one moment"));
    QCOMPARE(pane.liveBlock()->mark()->objectName(), QStringLiteral("breathing-mark-fold"));
    const QString before = SkinStore::shared().current().id;
    for (const QString &skin : {QStringLiteral("midnight-ink"), QStringLiteral("linen-morning")}) {
        SkinStore::shared().apply(skin, false);
        // The sidebar's amber for the surface the label stands on: the
        // bright one over light ink's surface, the deep one over dark ink's.
        const bool lightInk = TextContrast::luminance(pane.liveBlock()->ink()) > 0.5;
        QCOMPARE(pane.liveBlock()->chipInk(), SessionRowDelegate::compactingAmber(!lightInk));
    }
    SkinStore::shared().apply(before, false);
    QTest::qWait(LiveReplyBlock::kLabelFadeMs + 50);
    shootBothSkins(pane, QStringLiteral("pane-compacting"));

    QVERIFY(fixture.server.waitForRequests(1, 30000));
    QVERIFY(model.stop(session.id));
    QTRY_VERIFY(!pane.liveBlock());
}

void TestChatPaneView::closingAWindowPaneParksItsDraft()
{
    SessionFixture fixture;
    const Conversation session = longSession(4);
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();
    // A pane that is a window of its own, its bar holding a draft.
    auto *pane = new ChatPaneView(model);
    auto *bar = new ComposerBar(model, std::nullopt);
    QString field;
    bar->setDraftAccess({[&] { return field; }, [&](const QString &text) { field = text; }});
    pane->setComposerBar(bar);
    pane->resize(900, 700);
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane));
    field = QStringLiteral("draft in a closing window");

    // Deleting it parks the draft; the pane hears nothing of it while it goes.
    QSignalSpy changes(&model, &AppViewModel::changed);
    delete pane;
    QCOMPARE(model.takeSessionComposer(session.id), QStringLiteral("draft in a closing window"));
    QCOMPARE(model.parkedBuildComposer(), QStringLiteral("draft in a closing window"));
    QVERIFY(!changes.isEmpty());
}

QTEST_MAIN(TestChatPaneView)
#include "tst_chat_pane_view.moc"
