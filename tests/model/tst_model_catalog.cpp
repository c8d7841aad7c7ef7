/*
 * Pins down the model table in ModelCatalog and the answers it gives for ids outside that table.
 * rows() checks chosen entries directly, while the other tests run one id per table row through
 * the context window, effort support and chip label lookups. Known ids answer from their row;
 * other ids fall back to rules that read the id's text. The expected values are tied to the
 * catalog's contents, so a change to a model row usually needs a change here too.
 */
#include "model/AppSettings.h"
#include "model/ModelCatalog.h"

#include <QTest>

class TestModelCatalog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rows();
    void contextWindow_data();
    void contextWindow();
    void effortSupport_data();
    void effortSupport();
    void chipLabel_data();
    void chipLabel();
};

void TestModelCatalog::rows()
{
    const auto &rows = ModelCatalog::options();
    QCOMPARE(rows.size(), 11);
    // The default model must be the first row, so reordering the catalog or changing the default
    // breaks this unless both move together.
    QCOMPARE(rows.first().id, AppSettings::defaults().model);
    QCOMPARE(rows.first().subtitle, QStringLiteral("Flagship \u00B7 500k \u00B7 xhigh effort"));
    QCOMPARE(rows.first().badge, QStringLiteral("New"));
    QCOMPARE(rows.at(6).badge, QStringLiteral("Code"));
    int badges = 0;
    // The badge is optional and has_value() adds 0 or 1, so the sum is the number of rows with a
    // badge: the first row and row 6.
    for (const auto &row : rows)
        badges += row.badge.has_value();
    QCOMPARE(badges, 2);
    QCOMPARE(rows.at(9).id, QStringLiteral("mirl-4.20-0309-non-reasoning"));
    QVERIFY(!rows.at(9).supportsReasoningEffort);
    QCOMPARE(rows.last().title, QStringLiteral("Mirl 4.20 Multi"));
    QCOMPARE(ModelCatalog::option(QStringLiteral("mirl-4.6"))->contextWindowTokens, 1000000);
    // Lookup by id is case-sensitive; the same id in lower case is a known row.
    QVERIFY(!ModelCatalog::option(QStringLiteral("MIRL-4.7")));
    QVERIFY(ModelCatalog::isKnown(QStringLiteral("mirl-build-0.1")));
}

void TestModelCatalog::contextWindow_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("tokens");
    QTest::newRow("flagship") << "mirl-4.7" << qint64(500000);
    QTest::newRow("prior flagship") << "mirl-4.6" << qint64(1000000);
    QTest::newRow("build row") << "mirl-build-0.1" << qint64(256000);
    // The exact lookup misses, but the fallback ignores case, finds 4.7 in the text and still
    // gives 500000.
    QTest::newRow("capitals are unknown, still 4.7") << "MIRL-4.7" << qint64(500000);
    // The order of the fallback rules matters: this id holds both "build" and "128", and the build
    // rule wins with 256000.
    QTest::newRow("build before 128") << "MY-BUILD-128K" << qint64(256000);
    // The size written in an id outranks its version: 256 gives 256000 although 4.7 alone would
    // give 500000.
    QTest::newRow("256 before 4.7") << "x-4.7-256" << qint64(256000);
    QTest::newRow("128") << "local-128k" << qint64(128000);
    QTest::newRow("128 before 4.7") << "mirl-4.7-128k" << qint64(128000);
    QTest::newRow("unknown 4.7") << "mirl-4.7-preview" << qint64(500000);
    // An id that matches no rule gets 1000000, and so does an empty one.
    QTest::newRow("none of them") << "mirl-5" << qint64(1000000);
    QTest::newRow("empty id") << "" << qint64(1000000);
}

void TestModelCatalog::contextWindow()
{
    QFETCH(QString, id);
    QFETCH(qint64, tokens);
    QCOMPARE(ModelCatalog::contextWindowTokens(id), tokens);
}

void TestModelCatalog::effortSupport_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("effort");
    QTest::addColumn<bool>("xhigh");
    QTest::newRow("4.7") << "mirl-4.7" << true << true;
    QTest::newRow("4.7 latest") << "mirl-4.7-latest" << true << true;
    QTest::newRow("4.6") << "mirl-4.6" << true << false;
    QTest::newRow("4.5 latest") << "mirl-4.5-latest" << true << false;
    QTest::newRow("build") << "mirl-build-0.1" << true << false;
    QTest::newRow("4.3") << "mirl-4.3" << true << false;
    QTest::newRow("4.20 reasoning") << "mirl-4.20-0309-reasoning" << true << true;
    // The two answers are independent: this row takes no effort setting, yet supportsXHigh() still
    // says true. Callers that need both must ask both.
    QTest::newRow("4.20 non-reasoning row") << "mirl-4.20-0309-non-reasoning" << false << true;
    QTest::newRow("4.20 multi") << "mirl-4.20-multi-agent-0309" << true << true;
    // For unknown ids the fallback looks for the word with or without its hyphen and in either
    // case.
    QTest::newRow("unknown NonReasoning") << "Mirl-NonReasoning-2" << false << true;
    QTest::newRow("unknown non-reasoning") << "x-NON-REASONING" << false << true;
    // Unknown ids are assumed to support everything unless their text says non-reasoning, so this
    // one gets xhigh although the known mirl-4.6 does not.
    QTest::newRow("unknown other") << "mirl-4.6-preview" << true << true;
    QTest::newRow("4.6 in capitals is unknown") << "MIRL-4.6" << true << true;
}

void TestModelCatalog::effortSupport()
{
    QFETCH(QString, id);
    QFETCH(bool, effort);
    QFETCH(bool, xhigh);
    QCOMPARE(ModelCatalog::supportsReasoningEffort(id), effort);
    QCOMPARE(ModelCatalog::supportsXHigh(id), xhigh);
}

void TestModelCatalog::chipLabel_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<ReasoningEffort>("effort");
    QTest::addColumn<QString>("withEffort");
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");
    QTest::newRow("short title") << "mirl-4.7" << "Mirl 4.7" << ReasoningEffort::xhigh
                                 << QStringLiteral("Mirl 4.7 \u00B7 Extra High");
    // A catalog title that is too long keeps 11 characters and gets an ellipsis: "Mirl 4.7 La" is
    // 11 long.
    QTest::newRow("long title cut") << "mirl-4.7-latest" << QStringLiteral("Mirl 4.7 La…") << ReasoningEffort::low
                                    << QStringLiteral("Mirl 4.7 La… · Low");
    QTest::newRow("ten characters whole") << "mirl-build-0.1" << "Mirl Build" << ReasoningEffort::high
                                          << QStringLiteral("Mirl Build · High");
    // The effort is passed in, but the label leaves it out because the model does not support it.
    QTest::newRow("no effort part") << "mirl-4.20-0309-non-reasoning" << QStringLiteral("Mirl 4.20 F…")
                                    << ReasoningEffort::high << QStringLiteral("Mirl 4.20 F…");
    // Unknown ids lose the "mirl-" prefix before they are measured. The 21 letters left are over
    // the limit, so 12 are kept and an ellipsis follows.
    QTest::newRow("prefix and 21 more") << "mirl-abcdefghijklmnopqrstu" << QStringLiteral("abcdefghijkl…")
                                        << ReasoningEffort::medium << QStringLiteral("abcdefghijkl… · Medium");
    // The limit for unknown ids is 14 characters: 14 stay whole, while the 15 of the next row are
    // cut to 12 and an ellipsis.
    QTest::newRow("14 without prefix") << "abcdefghijklmn" << "abcdefghijklmn" << ReasoningEffort::medium
                                       << QStringLiteral("abcdefghijklmn · Medium");
    QTest::newRow("15 without prefix") << "abcdefghijklmno" << QStringLiteral("abcdefghijkl…")
                                       << ReasoningEffort::medium << QStringLiteral("abcdefghijkl… · Medium");
    QTest::newRow("prefix is case-sensitive") << "Mirl-x" << "Mirl-x" << ReasoningEffort::low
                                              << QStringLiteral("Mirl-x · Low");
    QTest::newRow("unknown without effort") << "fast-nonreasoning" << QStringLiteral("fast-nonreas…")
                                            << ReasoningEffort::low << QStringLiteral("fast-nonreas…");
    // Length is counted in characters as the user sees them. One family emoji is 11 UTF-16 units,
    // so 14 of them have a QString size of 154 and still fit the limit of 14.
    QTest::newRow("counted in characters") << "mirl-" + family.repeated(14) << family.repeated(14)
                                           << ReasoningEffort::low << family.repeated(14) + " · Low";
}

void TestModelCatalog::chipLabel()
{
    QFETCH(QString, id);
    QFETCH(QString, label);
    QFETCH(ReasoningEffort, effort);
    QFETCH(QString, withEffort);
    QCOMPARE(ModelCatalog::chipLabel(id), label);
    QCOMPARE(ModelCatalog::chipLabel(id, effort), withEffort);
}

QTEST_GUILESS_MAIN(TestModelCatalog)
#include "tst_model_catalog.moc"
