/*
 * Tests the small notifying boards and the flush timer between a text stream and its board. The
 * boards share one rule: a signal goes out when the content really changes, and setting an equal
 * value is silent. Signal spies are attached before the changes and their counts add up through a
 * test, so each expected count includes the earlier steps. The flush test runs on real time
 * instead of a stepped clock.
 */
#include "session/FileRefreshBoard.h"
#include "session/StreamBoard.h"
#include "session/StreamFlush.h"
#include "session/WorkBoard.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

// Each test builds its own board, so the slots share no state and can run in any order.
class TestBoards : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void streamBoardNotifiesOncePerChange();
    void streamFlushWaitsOnALonePieceAndNotOnASteadyStream();
    void workBoardKeepsNewestFirstAndUpdatesInPlace();
    void workPhraseNotifiesOncePerChange();
    void fileRefreshTokenNotifiesOnNewToken();
};

void TestBoards::streamBoardNotifiesOncePerChange()
{
    StreamBoard board;
    // The count grows as follows: 1 after "Hel" is set twice, 3 after "Hello" and the second
    // session, 4 after the removal, 5 after the first clearAll().
    QSignalSpy spy(&board, &StreamBoard::textBySessionChanged);
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();

    board.set(a, QStringLiteral("Hel"));
    board.set(a, QStringLiteral("Hel"));
    QCOMPARE(spy.count(), 1);
    board.set(a, QStringLiteral("Hello"));
    board.set(b, QStringLiteral("Other"));
    QCOMPARE(spy.count(), 3);
    QCOMPARE(board.text(a), QStringLiteral("Hello"));

    // The empty text removes the entry and reads back as "", like no session.
    board.set(a, QString());
    QCOMPARE(spy.count(), 4);
    QVERIFY(!board.textBySession().contains(a));
    QCOMPARE(board.text(a), QString());
    QCOMPARE(board.text(std::nullopt), QString());
    // Removing an entry that is already gone changes nothing, so the count stays at 4.
    board.set(a, QString());
    QCOMPARE(spy.count(), 4);

    // Session b still has text, so the first call signals; the second finds the board empty and
    // stays silent.
    board.clearAll();
    board.clearAll();
    QCOMPARE(spy.count(), 5);
    QVERIFY(board.textBySession().isEmpty());
}

void TestBoards::streamFlushWaitsOnALonePieceAndNotOnASteadyStream()
{
    QElapsedTimer clock;
    // −1 means no flush yet, as elapsed() itself does not go below zero.
    qint64 flushedAt = -1;
    int flushes = 0;
    StreamFlush flush([&] {
        flushedAt = clock.elapsed();
        ++flushes;
    });

    // A lone piece waits the whole quiet time.
    clock.start();
    flush.piece();
    QTRY_VERIFY_WITH_TIMEOUT(flushedAt >= 0, 30000);
    // One millisecond of slack, because elapsed() counts whole milliseconds.
    QVERIFY2(flushedAt >= StreamFlush::kQuietMs - 1, qPrintable(QString::number(flushedAt)));

    // A piece every 5 ms: a debounce after the latest piece would wait until
    // the stream stops; the stream reaches the board again and again while
    // it goes on, the first time no sooner than the steady wait.
    flushedAt = -1;
    flushes = 0;
    QTimer steady;
    steady.setTimerType(Qt::PreciseTimer);
    steady.setInterval(5);
    connect(&steady, &QTimer::timeout, this, [&] { flush.piece(); });
    clock.restart();
    // The first piece is sent by hand right after the clock restarts, so the measured wait begins
    // with it and not with the timer's first tick.
    flush.piece();
    steady.start();
    QTRY_VERIFY_WITH_TIMEOUT(flushedAt >= 0, 30000);
    // Copied at once, since later flushes overwrite `flushedAt`.
    const qint64 first = flushedAt;
    QVERIFY2(first >= StreamFlush::kSteadyMs - 1, qPrintable(QString::number(first)));
    // The timer is stopped only afterwards, so all three flushes happen while pieces keep coming.
    // The long timeouts merely allow for slow machines.
    QTRY_VERIFY_WITH_TIMEOUT(flushes >= 3, 30000);
    steady.stop();
}

void TestBoards::workBoardKeepsNewestFirstAndUpdatesInPlace()
{
    WorkBoard board;
    QSignalSpy spy(&board, &WorkBoard::entriesChanged);
    ToolLogEntry first{QUuid::createUuid(), QDateTime::currentDateTimeUtc(), QStringLiteral("read_file"),
                       QStringLiteral("{\"path\":\"a\"}"), QString(), ToolLogEntry::Status::pending};
    // A copy that differs in id and name; the id is what makes it a separate entry.
    ToolLogEntry second = first;
    second.id = QUuid::createUuid();
    second.name = QStringLiteral("run_shell");

    board.apply(first);
    board.apply(second);
    QCOMPARE(board.entries().size(), 2);
    QCOMPARE(board.entries().at(0).id, second.id);

    // A status change of the older call stays where it stands.
    first.status = ToolLogEntry::Status::success;
    board.apply(first);
    QCOMPARE(board.entries().size(), 2);
    QCOMPARE(board.entries().at(1), first);
    // Two insertions and one status change make three signals; applying the same entry again adds
    // none.
    QCOMPARE(spy.count(), 3);
    board.apply(first);
    QCOMPARE(spy.count(), 3);
}

void TestBoards::workPhraseNotifiesOncePerChange()
{
    WorkBoard board;
    QSignalSpy spy(&board, &WorkBoard::phraseBySessionChanged);
    const QUuid a = QUuid::createUuid();
    board.setPhrase(a, QStringLiteral("Reading a.txt"));
    board.setPhrase(a, QStringLiteral("Reading a.txt"));
    QCOMPARE(spy.count(), 1);
    // An empty phrase and a missing one both mean no phrase: the first removes the entry, and the
    // second then has nothing to change.
    board.setPhrase(a, QString());
    QCOMPARE(spy.count(), 2);
    board.setPhrase(a, std::nullopt);
    QCOMPARE(spy.count(), 2);
    QVERIFY(board.phraseBySession().isEmpty());
}

void TestBoards::fileRefreshTokenNotifiesOnNewToken()
{
    FileRefreshBoard board;
    // A new board already has a token, so setting that one again must stay silent.
    QVERIFY(!board.token().isNull());
    QSignalSpy spy(&board, &FileRefreshBoard::tokenChanged);
    board.setToken(board.token());
    QCOMPARE(spy.count(), 0);
    board.setToken(QUuid::createUuid());
    QCOMPARE(spy.count(), 1);
}

// Timers and signals need only a core application, so the test runs without a display.
QTEST_GUILESS_MAIN(TestBoards)
#include "tst_boards.moc"
