/*
 * Feeds command output to LiveOutputText piece by piece and compares the text it then shows. Each
 * table row in shows_data() holds the pieces in arrival order and the expected view, and shows()
 * runs once per row on a fresh object, so no state passes between rows.
 */
#include "model/LiveOutputText.h"

#include <QTest>

// A running command's output as the tool log shows it: line breaks of every
// kind, a carriage return that redraws the line, and only the latest lines.
class TestLiveOutputText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void shows_data();
    void shows();
};

void TestLiveOutputText::shows_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("shown");

    QTest::newRow("line feeds") << QStringList{"one\ntwo\n", "three"} << "one\ntwo\nthree";
    QTest::newRow("CR LF is one break") << QStringList{"one\r\ntwo\r\n"} << "one\ntwo";
    // A CR that ends a piece may be half of a CR LF, so the break can be settled only when the
    // next piece arrives.
    QTest::newRow("CR LF split between pieces") << QStringList{"one\r", "\ntwo"} << "one\ntwo";
    QTest::newRow("CR redraws the line") << QStringList{"one\n10%\r", "55%\r", "100%\n"} << "one\n100%";
    // A redraw overwrites in place: XY replaces ab, and cdef stays.
    QTest::newRow("a shorter redraw leaves the rest") << QStringList{"abcdef\rXY"} << "XYcdef";
    QTest::newRow("CR at the end keeps the line") << QStringList{"one\ntwo\r"} << "one\ntwo";
    QTest::newRow("a redraw keeps surrogate pairs whole")
        << QStringList{QString::fromUtf8("\xF0\x9F\x98\x80" "b\r"), "a"} << QString::fromUtf8("a" "b");
    QStringList many;
    for (int i = 1; i <= 20; ++i)
        many << QStringLiteral("line %1\n").arg(i);
    // Eight lines are kept, so 20 finished lines leave 13 to 20.
    QTest::newRow("only the latest lines") << many
                                           << "line 13\nline 14\nline 15\nline 16\nline 17\nline 18\nline 19\nline 20";
    QTest::newRow("the open line counts") << QStringList{many.join(QString()) + "21"}
                                          << "line 14\nline 15\nline 16\nline 17\nline 18\nline 19\nline 20\n21";
    // Three characters over the limit, so the first three drop off the front and "first" is not
    // shown.
    const QString wide = QString(LiveOutputText::kShownLength, QLatin1Char('a')) + QStringLiteral("end");
    QTest::newRow("the end of a long line") << QStringList{"first\n", wide}
                                            << wide.right(LiveOutputText::kShownLength);
}

void TestLiveOutputText::shows()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, shown);
    LiveOutputText text;
    for (const QString &piece : pieces)
        text.append(piece);
    QCOMPARE(text.text(), shown);
}

QTEST_MAIN(TestLiveOutputText)
#include "tst_live_output_text.moc"
