/*
 * Checks the functions behind the composer's chip tray: raw popover values, tooltips, model
 * labels, offered efforts, context zones, the compact button and the step budget. No window or
 * view model is built: inputs go straight into ChipTray, ModelCatalog or ContextPressure and the
 * returned texts are compared exactly, so a change of wording there has to be made here too. The
 * table-driven tests take their rows from the slot of the same name ending in _data, and QFETCH
 * reads the columns back by name, so name and type must agree in both places. The tests share no
 * state and do not depend on their order.
 */
#include "composer/ChipTray.h"
#include "model/ContextPressure.h"
#include "model/ModelCatalog.h"

#include <QTest>

// The chip tray's rules and texts, headless.
class TestChipTray : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void trayPopoverRawValues();
    void permissionTexts();
    void modelChip_data();
    void modelChip();
    void offeredEfforts_data();
    void offeredEfforts();
    void contextZones_data();
    void contextZones();
    void compactButtonStates();
    void budgets_data();
    void budgets();
    void usageLink();
};

void TestChipTray::trayPopoverRawValues()
{
    // Each value must survive the trip to its raw text and back. A newly added popover is covered
    // only once it joins this list.
    for (const TrayPopover popover :
         {TrayPopover::project, TrayPopover::permissions, TrayPopover::model, TrayPopover::context})
        QCOMPARE(fromRaw<TrayPopover>(toRaw(popover)), popover);
    QCOMPARE(toRaw(TrayPopover::permissions), QStringLiteral("permissions"));
    // Parsing is exact: a capital letter or an empty string yields an empty optional, not a
    // nearest match or a default.
    QVERIFY(!fromRaw<TrayPopover>(u"Project"));
    QVERIFY(!fromRaw<TrayPopover>(u""));
}

void TestChipTray::permissionTexts()
{
    QCOMPARE(ChipTray::permissionsTooltip(ToolGuardMode::ask),
             QStringLiteral("Permissions · Ask. Ask: approve every write and shell. Reads are free.\n"
                            "Click to change Ask / Balanced / YOLO."));
    QCOMPARE(ChipTray::guardWords(ToolGuardMode::balanced).subtitle, QStringLiteral("free writes, ask shell"));
    QCOMPARE(ChipTray::guardWords(ToolGuardMode::yolo).symbol, QStringLiteral("bolt.fill"));
    QCOMPARE(ChipTray::projectTooltip(QStringLiteral("app"), QStringLiteral("/home/u/app")),
             QStringLiteral("Project: app\n/home/u/app\n\nThis chair only. The other chair keeps its own folder."));
}

void TestChipTray::modelChip_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<ReasoningEffort>("effort");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("help");
    const QString pick = QStringLiteral("\nPick model + Low/Medium/High.");
    QTest::newRow("default") << "mirl-4.7" << ReasoningEffort::medium << "Mirl 4.7 · Medium"
                             << "Model: mirl-4.7\nEffort: Medium" + pick;
    // A long catalogue title keeps eleven characters and an ellipsis, twelve in all. Only the
    // label is cut; the tooltip keeps the full id.
    QTest::newRow("long title") << "mirl-4.7-latest" << ReasoningEffort::xhigh << "Mirl 4.7 La… · Extra High"
                                << "Model: mirl-4.7-latest\nEffort: Extra High" + pick;
    // A model without effort levels drops the effort from both texts, even though one is passed
    // in, and the tooltip ends in a different sentence.
    QTest::newRow("no effort") << "mirl-4.20-0309-non-reasoning" << ReasoningEffort::high << "Mirl 4.20 F…"
                               << "Model: mirl-4.20-0309-non-reasoning\nWhich Mirl answers this session. Change anytime.";
    // A custom id has no title, so the id itself is the label, less its "mirl-" prefix. The nine
    // characters left fit uncut.
    QTest::newRow("custom short") << "mirl-nebula-x1" << ReasoningEffort::low << "nebula-x1 · Low"
                                  << "Model: mirl-nebula-x1\nEffort: Low" + pick;
    // Custom ids keep twelve characters before the ellipsis, one more than catalogue titles do.
    QTest::newRow("custom long") << "acme-twenty-chars-id" << ReasoningEffort::low << "acme-twenty-… · Low"
                                 << "Model: acme-twenty-chars-id\nEffort: Low" + pick;
}

void TestChipTray::modelChip()
{
    QFETCH(QString, model);
    QFETCH(ReasoningEffort, effort);
    QFETCH(QString, label);
    QFETCH(QString, help);
    QCOMPARE(ModelCatalog::chipLabel(model, effort), label);
    QCOMPARE(ChipTray::modelChipHelp(model, effort), help);
}

void TestChipTray::offeredEfforts_data()
{
    QTest::addColumn<QString>("model");
    // 3 stands for low, medium and high, 4 for those plus one more level, and 0 for a model that
    // takes no effort.
    QTest::addColumn<int>("count");
    QTest::newRow("flagship") << "mirl-4.7" << 4;
    QTest::newRow("reasoning") << "mirl-4.20-0309-reasoning" << 4;
    QTest::newRow("build") << "mirl-build-0.1" << 3;
    QTest::newRow("4.6") << "mirl-4.6" << 3;
    QTest::newRow("fast") << "mirl-4.20-0309-non-reasoning" << 0;
    QTest::newRow("custom") << "someone-else-7" << 4;
    // The no-effort rule looks at the id's text, so it reaches custom ids too; it ignores case and
    // accepts the word without its hyphen.
    QTest::newRow("custom fast") << "my-NonReasoning-model" << 0;
}

void TestChipTray::offeredEfforts()
{
    QFETCH(QString, model);
    QFETCH(int, count);
    const QList<ReasoningEffort> efforts = ChipTray::offeredEfforts(model);
    QCOMPARE(efforts.size(), count);
    // For a count of 0 the list is empty, and comparing it with the three expected levels would
    // fail.
    if (count >= 3)
        QCOMPARE(efforts.mid(0, 3),
                 (QList<ReasoningEffort>{ReasoningEffort::low, ReasoningEffort::medium, ReasoningEffort::high}));
}

void TestChipTray::contextZones_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("spoken");
    // The zones change at 0.70 and 0.88, and each limit already belongs to the higher zone. The
    // rows below sit on and just under both limits.
    QTest::newRow("empty") << 0.0 << "Comfortable" << "Plenty of room in this thread." << "0%" << "Context 0% full";
    QTest::newRow("0.69") << 0.69 << "Comfortable" << "Plenty of room in this thread." << "69%" << "Context 69% full";
    QTest::newRow("0.70") << 0.70 << "Warming up" << "Still fine — long replies will climb faster." << "70%"
                          << "Context 70% full";
    // The two percentages round differently: 87.99 is cut to 87 on the chip, which therefore does
    // not show 88 before the Tight zone begins, while the spoken text rounds it to 88.
    QTest::newRow("0.8799") << 0.8799 << "Warming up" << "Still fine — long replies will climb faster." << "87%"
                            << "Context 88% full";
    QTest::newRow("0.88") << 0.88 << "Tight" << "Tight. Compact the session so answers stay sharp." << "88%"
                          << "Context 88% full";
    // The chip stops at 99%, but the spoken text gives the true figure, 134%.
    QTest::newRow("over full") << 1.34 << "Tight" << "Tight. Compact the session so answers stay sharp." << "99%"
                               << "Context 134% full";
}

void TestChipTray::contextZones()
{
    QFETCH(double, ratio);
    QFETCH(QString, label);
    QFETCH(QString, sentence);
    QFETCH(QString, chip);
    QFETCH(QString, spoken);
    ContextPressure pressure;
    // Zone and percentages are derived from the ratio, so the other fields can keep their
    // defaults.
    pressure.ratio = ratio;
    QCOMPARE(ContextPressure::zoneLabel(pressure.zone()), label);
    QCOMPARE(ContextPressure::zoneSentence(pressure.zone()), sentence);
    QCOMPARE(pressure.chipPercentLabel(), chip);
    QCOMPARE(pressure.accessibilityLabel(), spoken);
    // The help text's level line says the same.
    QCOMPARE(pressure.helpText().split(QLatin1Char('\n')).value(1), label + QStringLiteral(" — ") + sentence);
}

void TestChipTray::compactButtonStates()
{
    using ChipTray::compactButton;
    // The three arguments of compactButton say, in order, whether there is anything to fold,
    // whether a compaction is queued and whether a run is live. The last field of the result says
    // whether the button can be pressed.
    const QString fold = QStringLiteral("rectangle.compress.vertical");
    const QString check = QStringLiteral("checkmark.circle.fill");
    // Nothing to fold wins over everything, but a queued request still shows its check mark.
    QCOMPARE(compactButton(false, false, true),
             (ChipTray::CompactButton{"Compact session", fold, "Nothing to fold yet.", false}));
    QCOMPARE(compactButton(false, true, false),
             (ChipTray::CompactButton{"Compact session", check, "Nothing to fold yet.", false}));
    // A queued request takes precedence over a live run, and the disabled button keeps a second
    // press from asking again.
    QCOMPARE(compactButton(true, true, true),
             (ChipTray::CompactButton{"Compact queued", check, "Next clean step. Stage stays.", false}));
    QCOMPARE(compactButton(true, false, true),
             (ChipTray::CompactButton{"Compact after this step", fold,
                                      "Press anytime. It waits for a clean step, then folds.", true}));
    QCOMPARE(compactButton(true, false, false),
             (ChipTray::CompactButton{"Compact session", fold, "Folds the model's input now. Stage scrollback stays.",
                                      true}));
}

void TestChipTray::budgets_data()
{
    // The rows cast their numbers because a test table insists on the column's exact type, and a
    // plain literal would be an int.
    QTest::addColumn<qint64>("window");
    QTest::addColumn<qint64>("soft");
    QTest::addColumn<QString>("sentence");
    // The first number depends on the window alone: 100 from 1,000,000 tokens, 80 from 500,000, 50
    // from 256,000 and 40 below that. Rows one token short of a limit pin it down.
    QTest::newRow("1M, 20") << qint64(1000000) << qint64(20) << "m wants 100. Past 20 it folds and keeps going. Hard stop at 120.";
    QTest::newRow("999999, 21") << qint64(999999) << qint64(21) << "m wants 80. Past 21 it folds and keeps going. Hard stop at 126.";
    // The hard stop is six times the soft budget, held between 120 and 500. So 83 gives 498, 84
    // would give 504 and is cut to 500, and 3 would give 18 and is raised to 120.
    QTest::newRow("500k, 83") << qint64(500000) << qint64(83) << "m wants 80. Past 83 it folds and keeps going. Hard stop at 498.";
    QTest::newRow("256k, 84") << qint64(256000) << qint64(84) << "m wants 50. Past 84 it folds and keeps going. Hard stop at 500.";
    QTest::newRow("255999, 200") << qint64(255999) << qint64(200) << "m wants 40. Past 200 it folds and keeps going. Hard stop at 500.";
    // A budget stored outside the stepper's range is shown as stored.
    QTest::newRow("stored 3") << qint64(128000) << qint64(3) << "m wants 40. Past 3 it folds and keeps going. Hard stop at 120.";
    QTest::newRow("stored 1000") << qint64(128000) << qint64(1000) << "m wants 40. Past 1000 it folds and keeps going. Hard stop at 500.";
}

void TestChipTray::budgets()
{
    QFETCH(qint64, window);
    QFETCH(qint64, soft);
    QFETCH(QString, sentence);
    QCOMPARE(ChipTray::budgetSentence(QStringLiteral("m"), window, soft), sentence);
}

void TestChipTray::usageLink()
{
    // Link and label are separate strings that must name the same page; the label leaves out the
    // scheme and the query.
    QCOMPARE(ChipTray::usageURL().toString(), QStringLiteral("https://mirl.qelvon.com/usage?_s=usage"));
    QCOMPARE(ChipTray::usageLinkLabel(), QStringLiteral("Open mirl.qelvon.com/usage"));
}

// This main creates only a QCoreApplication, so no test here may build a widget. The moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestChipTray)
#include "tst_chip_tray.moc"
