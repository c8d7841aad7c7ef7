/*
 * Pins the arithmetic and the wording of how full a model's context window is. An estimate starts
 * either from the input count the service reported or from the characters of the transcript, adds
 * the streamed text, and yields the ratio that the percent labels and the level line are built on.
 * A separate Counter keeps state between calls and is held against a fresh count after each edit
 * of one transcript. The expected numbers rest on four characters to a token and a window of
 * 500000.
 */
#include "model/ContextPressure.h"

#include <QTest>

namespace {

// Four emoji of two units and three joiners make up the eleven, so counting with size() would give
// eleven times the expected characters.
const QString kFamily = QStringLiteral("👨‍👩‍👧‍👦"); // one character, eleven UTF-16 units

ChatMessage message(MessageRole role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    return m;
}

// Sets the ratio by hand, with token counts that do not match it. They can show only in the first
// help line, which labels() does not compare.
ContextPressure withRatio(double ratio)
{
    ContextPressure p;
    p.ratio = ratio;
    p.usedTokens = 1;
    p.windowTokens = 1;
    return p;
}

} // namespace

class TestContextPressure : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptySession();
    void serviceCount();
    void estimate_data();
    void estimate();
    void counterFollowsEveryChange();
    void labels_data();
    void labels();
    void formatTokens_data();
    void formatTokens();
};

void TestContextPressure::emptySession()
{
    const ContextPressure p = ContextPressure::estimate({}, QString(), QStringLiteral("mirl-4.7"), std::nullopt,
                                                       std::nullopt);
    // An empty session still costs a base of 14000 characters: 14000 / 4 = 3500 tokens, and 3500 /
    // 500000 = 0.007.
    QCOMPARE(p.usedTokens, 3500);
    QCOMPARE(p.windowTokens, 500000);
    QCOMPARE(p.ratio, 0.007);
    QVERIFY(!p.usesOfficialTokens);
    QCOMPARE(p.cachedTokens, 0);
    // The same 0.7 percent reads 1% here because this label rounds, and 0% on the chip because
    // that one cuts the fraction off.
    QCOMPARE(p.percentLabel(), QStringLiteral("1%"));
    QCOMPARE(p.chipPercentLabel(), QStringLiteral("0%"));
    QCOMPARE(p.helpText(),
             QStringLiteral("Context 3.5k / 500k tokens (estimate).\n"
                            "Comfortable — Plenty of room in this thread.\n"
                            "Quiet while low; amber near 70%; red near 88%+. Compact folds the model's input; your "
                            "stage stays."));
}

void TestContextPressure::serviceCount()
{
    const QList<ChatMessage> long_{message(MessageRole::user, QString(400000, QLatin1Char('x')))};
    const ContextPressure p = ContextPressure::estimate(long_, QString(4000, QLatin1Char('y')),
                                                       QStringLiteral("mirl-4.7"), 450000, 1200);
    // The reported 450000 replaces the transcript, whose 400000 characters add nothing; only the
    // streamed text is added, 4000 / 4 = 1000. The ratio is then 451000 / 500000 = 0.902.
    QCOMPARE(p.usedTokens, 451000);
    QCOMPARE(p.ratio, 0.902);
    QVERIFY(p.usesOfficialTokens);
    QCOMPARE(p.cachedTokens, 1200);
    QCOMPARE(p.percentLabel(), QStringLiteral("90%"));
    QCOMPARE(p.chipPercentLabel(), QStringLiteral("90%"));
    QCOMPARE(p.helpText().section(QLatin1Char('\n'), 0, 1),
             QStringLiteral("Context 451k / 500k tokens (last API usage).\n"
                            "Tight — Tight. Compact the session so answers stay sharp."));
}

void TestContextPressure::estimate_data()
{
    QTest::addColumn<QList<ChatMessage>>("messages");
    QTest::addColumn<QString>("streamed");
    QTest::addColumn<QString>("model");
    QTest::addColumn<std::optional<qint64>>("lastInput");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<bool>("official");

    const std::optional<qint64> none;
    const QList<ChatMessage> empty;
    // Only a positive reported count is used. Zero is treated like a missing one, so the result is
    // the base of 3500 and is not marked official.
    QTest::newRow("reported zero falls back") << empty << QString() << "mirl-4.7" << std::optional<qint64>(0)
                                              << qint64(3500) << false;
    QTest::newRow("negative falls back") << empty << QString() << "mirl-4.7" << std::optional<qint64>(-5)
                                         << qint64(3500) << false;
    // Nine families are nine characters, and 9 / 4 rounds down to 2, giving 102. Counted in UTF-16
    // units it would be 99 / 4 = 24, giving 124.
    QTest::newRow("service count, streamed characters")
        << empty << kFamily.repeated(9) << "mirl-4.7" << std::optional<qint64>(100) << qint64(102) << true;

    // The compaction's 100000 characters would add 25000 tokens if they counted. Only "abcd" does:
    // 14004 / 4 = 3501.
    QList<ChatMessage> compacted{message(MessageRole::compaction, QString(100000, QLatin1Char('c'))),
                                 message(MessageRole::user, QStringLiteral("abcd"))};
    QTest::newRow("compaction adds nothing") << compacted << QString() << "mirl-4.7" << none << qint64(3501) << false;

    ChatMessage images = message(MessageRole::user, QStringLiteral("abcd"));
    // Each image weighs a flat 6000 characters whatever its data, so the sum is 26004 / 4 = 6501.
    images.imageParts = QList<ChatImagePart>{{"image/png", "AAAA", "a.png"}, {"image/jpeg", "BBBB", "b.jpg"}};
    QTest::newRow("two images") << QList<ChatMessage>{images} << QString() << "mirl-4.7" << none
                                << qint64((14000 + 4 + 12000) / 4) << false;

    ChatMessage call = message(MessageRole::assistant, QString());
    // The name has 9 characters and the arguments 12, so 14021 / 4 rounds down to 3505. The 400
    // characters of the id would add another 100 tokens if they were counted.
    call.toolCalls = QList<ToolCallRecord>{{QString(400, QLatin1Char('i')), "read_file", R"({"path":"a"})"}};
    QTest::newRow("tool call name and arguments, not id")
        << QList<ChatMessage>{call} << QString() << "mirl-4.7" << none << qint64((14000 + 9 + 12) / 4) << false;

    // A carriage return with its line feed is one character, so the message counts 8 + 1 = 9 and
    // the streamed text 3. All characters are summed before the one division: 14012 / 4 = 3503,
    // while dividing the parts separately would lose a token to rounding.
    QTest::newRow("characters, not UTF-16 units")
        << QList<ChatMessage>{message(MessageRole::user, kFamily.repeated(8) + QStringLiteral("\r\n"))}
        << kFamily.repeated(3) << "mirl-4.7" << none << qint64((14000 + 9 + 3) / 4) << false;
}

void TestContextPressure::estimate()
{
    QFETCH(QList<ChatMessage>, messages);
    QFETCH(QString, streamed);
    QFETCH(QString, model);
    QFETCH(std::optional<qint64>, lastInput);
    QFETCH(qint64, used);
    QFETCH(bool, official);
    const ContextPressure p = ContextPressure::estimate(messages, streamed, model, lastInput, 7);
    QCOMPARE(p.usedTokens, used);
    QCOMPARE(p.usesOfficialTokens, official);
    // The cached count is passed through in every row, whether the used tokens were reported or
    // estimated.
    QCOMPARE(p.cachedTokens, 7);
    QCOMPARE(p.ratio, double(used) / 500000);
}

void TestContextPressure::counterFollowsEveryChange()
{
    // The kept count always equals a count afresh, whatever changed in the
    // transcript between two counts.
    ContextPressure::Counter counter;
    QList<ChatMessage> messages{message(MessageRole::user, QStringLiteral("hello")),
                                message(MessageRole::assistant, kFamily.repeated(4))};
    // Captures by reference, so each call sees the edited list and the same counter, with whatever
    // that counter kept from the call before.
    const auto same = [&] { return counter.transcriptCharacters(messages) == ContextPressure::transcriptCharacters(messages); };
    QVERIFY(same());
    messages.append(message(MessageRole::assistant, QStringLiteral("a new reply"))); // appended
    QVERIFY(same());
    // Both words have five characters, so the total must stay put although the text was replaced.
    messages[0].content = QStringLiteral("howdy"); // the same length, other text
    QVERIFY(same());
    messages[1].content += kFamily; // grown in place
    QVERIFY(same());
    messages[2].toolCalls = QList<ToolCallRecord>{ToolCallRecord{}};
    (*messages[2].toolCalls)[0].name = QStringLiteral("run");
    (*messages[2].toolCalls)[0].argumentsJSON = QStringLiteral("{}");
    QVERIFY(same());
    (*messages[2].toolCalls)[0].argumentsJSON = QStringLiteral("{\"command\":\"ls\"}"); // edited call
    QVERIFY(same());
    messages[0].role = MessageRole::compaction; // left out of the count
    QVERIFY(same());
    // Every later message changes its index here, so anything remembered by position now meets a
    // different message.
    messages.removeFirst(); // the rest moves up
    QVERIFY(same());
    messages.clear();
    QVERIFY(same());
}

void TestContextPressure::labels_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("level");
    QTest::newRow("zero") << 0.0 << "0%" << "0%" << "Comfortable";
    QTest::newRow("half a percent rounds up") << 0.005 << "1%" << "0%" << "Comfortable";
    // The level follows the ratio and not the rounded label: 69.99 percent already reads 70% but
    // is still below the 0.7 step.
    QTest::newRow("just below warm") << 0.6999 << "70%" << "69%" << "Comfortable";
    QTest::newRow("exactly 0.7") << 0.7 << "70%" << "70%" << "Warming up";
    QTest::newRow("exactly 0.88") << 0.88 << "88%" << "88%" << "Tight";
    QTest::newRow("chip stops at 99") << 0.995 << "100%" << "99%" << "Tight";
    QTest::newRow("full") << 1.0 << "100%" << "99%" << "Tight";
    QTest::newRow("over") << 1.2 << "120%" << "99%" << "Tight";
    // The two labels have separate caps: 1500 percent stops at 999% in the full label and at 99%
    // on the chip.
    QTest::newRow("far over") << 15.0 << "999%" << "99%" << "Tight";
}

void TestContextPressure::labels()
{
    QFETCH(double, ratio);
    QFETCH(QString, percent);
    QFETCH(QString, chip);
    QFETCH(QString, level);
    const ContextPressure p = withRatio(ratio);
    QCOMPARE(p.percentLabel(), percent);
    QCOMPARE(p.chipPercentLabel(), chip);
    const QString second = p.helpText().section(QLatin1Char('\n'), 1, 1);
    // Checking only the start, with the dash included, ties the level name down without repeating
    // its sentence in each row.
    QVERIFY2(second.startsWith(level + QStringLiteral(" — ")), qPrintable(second));
    QCOMPARE(p.helpText().count(QLatin1Char('\n')), 2);
}

void TestContextPressure::formatTokens_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0";
    QTest::newRow("999") << qint64(999) << "999";
    QTest::newRow("1000") << qint64(1000) << "1.0k";
    QTest::newRow("1234") << qint64(1234) << "1.2k";
    // As a double, 1.05 lies slightly above the tie and rounds up to 1.1, whereas 2.25 in the next
    // row is exact and goes to the even digit, 2.2.
    QTest::newRow("1050 (binary just above the tie)") << qint64(1050) << "1.1k";
    QTest::newRow("2250 (exact tie to even)") << qint64(2250) << "2.2k";
    // The number of decimals is chosen from the count before rounding: 9999 is below 10000 and
    // keeps its decimal, so 9.999 becomes 10.0k and not 10k.
    QTest::newRow("9999") << qint64(9999) << "10.0k";
    QTest::newRow("12345") << qint64(12345) << "12k";
    QTest::newRow("12500 (exact tie to even)") << qint64(12500) << "12k";
    // The unit is also picked before rounding, so a count one short of a million stays in
    // thousands and reads 1000k.
    QTest::newRow("999999") << qint64(999999) << "1000k";
    QTest::newRow("1000000") << qint64(1000000) << "1.0M";
    QTest::newRow("1250000") << qint64(1250000) << "1.2M";
}

void TestContextPressure::formatTokens()
{
    QFETCH(qint64, count);
    QFETCH(QString, text);
    QCOMPARE(ContextPressure::formatTokens(count), text);
}

QTEST_GUILESS_MAIN(TestContextPressure)
#include "tst_context_pressure.moc"
