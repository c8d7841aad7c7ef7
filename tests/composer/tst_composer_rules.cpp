// The composer's rules on plain values: size labels and tooltips of staged
// files, placeholders, the send rule, field heights, the submit key, how the
// field reconciles with its host, the held caret, the context dial's values,
// the chip flow and the tray popover names.
#include "composer/ChipFlow.h"
#include "composer/ComposerRules.h"

#include <QTest>

// Feeds literal inputs to stateless rule functions and small value types and compares the results
// exactly, with no widget or event loop involved. Where a check has many cases, a slot ending in
// _data builds a table and Qt Test runs the slot of the same name once per row, each row's values
// arriving through QFETCH. The remaining slots hold their cases inline. No state passes between
// slots, so they can run alone or in any order. The metatype declaration lets an optional width
// serve as a table column, which the chip flow rows use to tell a missing width from a given one.
Q_DECLARE_METATYPE(std::optional<double>)

using namespace ComposerFieldRules;

// Qt Test finds a table only by name, so renaming a slot means renaming its _data partner too;
// otherwise QFETCH has no row to read from.
class TestComposerRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void byteLabels_data();
    void byteLabels();
    void chipTexts();
    void placeholders();
    void sendRule();
    void heights_data();
    void heights();
    void growAndClamp_data();
    void growAndClamp();
    void submitKey_data();
    void submitKey();
    void updateTable_data();
    void updateTable();
    void heldCaret();
    void dial_data();
    void dial();
    void chipFlowRows_data();
    void chipFlowRows();
    void chipFlowPlacement();
};

void TestComposerRules::byteLabels_data()
{
    // Values streamed into a row must have exactly the column's type, hence the qint64 casts on
    // plain numbers. String literals are the exception: Qt Test converts them for a QString
    // column.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("label");
    QTest::newRow("zero") << qint64(0) << "0 B";
    // A negative count is below 1024, so it takes the plain byte form with its sign kept.
    QTest::newRow("negative") << qint64(-5) << "-5 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1 KB";
    QTest::newRow("1536 rounds half to even") << qint64(1536) << "2 KB";
    // 2560 / 1024 is 2.5 and goes down to the even 2, while 1.5 above goes up to 2. Rounding
    // halves upwards would give 3 KB here.
    QTest::newRow("2560") << qint64(2560) << "2 KB";
    // The unit is chosen from the raw count before rounding: one byte short of 1048576 is still
    // KB, although 1023.999 then rounds to 1024.
    QTest::newRow("1048575 stays in KB") << qint64(1048575) << "1024 KB";
    QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
    // 1310720 / 1048576 is exactly 1.25, a tie at one decimal place, which also goes to the even
    // digit: 1.2 and not 1.3.
    QTest::newRow("1310720") << qint64(1310720) << "1.2 MB";
    QTest::newRow("5767168") << qint64(5767168) << "5.5 MB";
}

void TestComposerRules::byteLabels()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, label);
    QCOMPARE(AttachmentLabels::byteLabel(bytes), label);
}

void TestComposerRules::chipTexts()
{
    AttachedFile image;
    image.isImage = true;
    image.byteCount = 2048;
    QCOMPARE(AttachmentLabels::sizeLine(image), QStringLiteral("Image · 2 KB"));
    QCOMPARE(AttachmentLabels::tooltip(image), QStringLiteral("Image attached (2048 bytes)"));

    // Neither the image flag nor inline content is set here, which is what leads to the path-only
    // wording. Its size line has no kind in front, and 9000000 / 1048576 = 8.58 shows as 8.6.
    AttachedFile pathOnly;
    pathOnly.byteCount = 9000000;
    QCOMPARE(AttachmentLabels::sizeLine(pathOnly), QStringLiteral("8.6 MB"));
    QCOMPARE(AttachmentLabels::tooltip(pathOnly), QStringLiteral("Path only (large or binary)"));

    AttachedFile inlined;
    inlined.byteCount = 1234567;
    inlined.inlineContent = QStringLiteral("text");
    // The tooltip's number has no grouping separators.
    QCOMPARE(AttachmentLabels::tooltip(inlined), QStringLiteral("Will send inline context (1234567 bytes)"));
}

void TestComposerRules::placeholders()
{
    QCOMPARE(ComposerPlaceholders::lines().size(), 10);
    for (const QString &line : ComposerPlaceholders::lines())
        QVERIFY(line.endsWith(QChar(0x2026)));
    // Index 13 lies past the ten lines and must still give one of them.
    QCOMPARE(ComposerPlaceholders::line(13), QStringLiteral("What's next…"));

    using ComposerSend::fieldPlaceholder;
    // Listening wins over everything, a live run over attachments.
    QCOMPARE(fieldPlaceholder(true, true, true, 0), QStringLiteral("Listening… I’m all ears"));
    // The arguments are listening, running, has attachments and the index of the rotating line.
    // Each call switches off the flag that won before, so the order of precedence is tested step
    // by step.
    QCOMPARE(fieldPlaceholder(false, true, true, 0), QStringLiteral("Add a note. It waits for this step."));
    QCOMPARE(fieldPlaceholder(false, false, true, 0), QStringLiteral("Add a note, or just fire it"));
    // The index matters only once all three flags are off.
    QCOMPARE(fieldPlaceholder(false, false, false, 4), QStringLiteral("Let's fire it up…"));

    // Text that is only whitespace counts as empty, so the index moves on, and from the last line,
    // 9, it wraps to 0. Real text leaves the index where it is.
    QCOMPARE(ComposerSend::advancedPlaceholderIndex(9, QStringLiteral(" \n")), 0);
    QCOMPARE(ComposerSend::advancedPlaceholderIndex(3, QStringLiteral("typed")), 3);
}

void TestComposerRules::sendRule()
{
    QVERIFY(!ComposerSend::canCompose(QStringLiteral("  \n\t\r\n"), 0));
    // One attachment is enough to send, even when the text is blank.
    QVERIFY(ComposerSend::canCompose(QStringLiteral("  \n"), 1));
    QVERIFY(ComposerSend::canCompose(QStringLiteral(" x "), 0));
    // U+2028 is the Unicode line separator. It must count as blank like "\n", or a message with
    // nothing visible in it could be sent.
    QVERIFY(!ComposerSend::canCompose(QString(QChar(0x2028)), 0));
}

void TestComposerRules::heights_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("card");
    // In these rows the card is always 22 above the field minimum. The maximum grows by 12 per
    // point of text size: 168 at 12, 180 at 13, and nine points later 288 at 22.
    QTest::newRow("12") << 12.0 << 22.0 << 168.0 << 44.0;
    QTest::newRow("13") << 13.0 << 22.0 << 180.0 << 44.0;
    QTest::newRow("22") << 22.0 << 30.0 << 288.0 << 52.0;
    // Continuing the 12 per point down to size 8 would give a maximum of 120; the floor holds it
    // at 160, and the minimum stays at 22.
    QTest::newRow("small text keeps the floors") << 8.0 << 22.0 << 160.0 << 44.0;
}

void TestComposerRules::heights()
{
    QFETCH(double, size);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, card);
    QCOMPARE(minHeight(size), minimum);
    QCOMPARE(maxHeight(size), maximum);
    QCOMPARE(cardMinHeight(size), card);
}

void TestComposerRules::growAndClamp_data()
{
    // Field bounds 22…168 throughout; `used` is the laid-out text height.
    QTest::addColumn<double>("used");
    QTest::addColumn<double>("target");
    QTest::addColumn<bool>("scroller");
    QTest::newRow("empty keeps the minimum") << 0.0 << 22.0 << false;
    QTest::newRow("one line") << 17.0 << 22.0 << false;
    // The rows fit 4 being added to the used height before rounding up: 40.2 becomes 44.2, then
    // 45. In the same way 164 lands exactly on 168.
    QTest::newRow("grows, rounded up") << 40.2 << 45.0 << false;
    QTest::newRow("exactly the maximum") << 164.0 << 168.0 << false;
    QTest::newRow("rounded up onto the maximum") << 163.5 << 168.0 << false;
    // 164.6 + 4 = 168.6 is over the 168 maximum by more than the half point allowed, so the height
    // is clamped and the scroller appears.
    QTest::newRow("over by more than half a point scrolls") << 164.6 << 168.0 << true;
    QTest::newRow("far taller stays at the maximum") << 900.0 << 168.0 << true;
}

void TestComposerRules::growAndClamp()
{
    QFETCH(double, used);
    QFETCH(double, target);
    QFETCH(bool, scroller);
    // One measured value goes into both the height and the scroller decision, so the two are
    // tested on the same number, as they have to agree at the maximum.
    const double measured = measuredHeight(used);
    QCOMPARE(targetHeight(measured, 22, 168), target);
    QCOMPARE(wantsScroller(measured, 168), scroller);

    // The dead band: half a point or less moves nothing unless forced.
    QVERIFY(!appliesHeight(45.5, 45, false));
    QVERIFY(appliesHeight(45.5, 45, true));
    QVERIFY(appliesHeight(45.6, 45, false));
}

void TestComposerRules::submitKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("submits");
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("Meta+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::MetaModifier) << true;
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
    QTest::newRow("Alt+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier) << false;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    // The keypad flag only says where the key sits and neither causes nor prevents a submit; Shift
    // still decides, as it does for the main Return key.
    QTest::newRow("Shift+keypad Enter") << int(Qt::Key_Enter)
                                        << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::KeypadModifier) << false;
    QTest::newRow("a letter") << int(Qt::Key_A) << Qt::KeyboardModifiers() << false;
}

void TestComposerRules::submitKey()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, submits);
    QCOMPARE(submitsOnReturn(key, modifiers), submits);
}

// The rows follow the order of precedence: equal texts first, then a moved revision, then focus,
// and last whether the field is empty. The expected update is stored as an int, so a failure
// prints the enum's number rather than its name.
void TestComposerRules::updateTable_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("revisionMoved");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<int>("update");
    QTest::newRow("equal texts, revision moved") << "abc" << "abc" << true << true << int(Update::remeasure);
    QTest::newRow("equal texts") << "abc" << "abc" << false << false << int(Update::remeasure);
    QTest::newRow("revision moved while focused") << "abc" << "new" << true << true << int(Update::takeAtEnd);
    // The field is idle and empty, which alone would give takePreserve, but the moved revision is
    // decided first and puts the caret at the end.
    QTest::newRow("revision moved onto empty") << "" << "new" << true << false << int(Update::takeAtEnd);
    QTest::newRow("focused field wins") << "abc" << "xyz" << false << true << int(Update::keepField);
    QTest::newRow("focused empty field wins") << "" << "xyz" << false << true << int(Update::keepField);
    QTest::newRow("idle empty field takes") << "" << "xyz" << false << false << int(Update::takePreserve);
    QTest::newRow("idle full field wins") << "abc" << "xyz" << false << false << int(Update::keepField);
}

void TestComposerRules::updateTable()
{
    QFETCH(QString, field);
    QFETCH(QString, host);
    QFETCH(bool, revisionMoved);
    QFETCH(bool, focused);
    QFETCH(int, update);
    QCOMPARE(int(decideUpdate(field, host, revisionMoved, focused)), update);
}

void TestComposerRules::heldCaret()
{
    QCOMPARE(clampedRange({3, 4}, 10), (Range{3, 4}));
    // A range is a start and a length. {3, 4} ends at 7, so in a text of 5 the start stays and the
    // length shrinks to 5 - 3 = 2.
    QCOMPARE(clampedRange({3, 4}, 5), (Range{3, 2}));
    // A start beyond the text moves to its end, which leaves no room for a selection: {5, 0}.
    QCOMPARE(clampedRange({8, 2}, 5), (Range{5, 0}));
    QCOMPARE(clampedRange({2, 0}, 0), (Range{0, 0}));

    QVERIFY(focusLossEndsHold(Qt::MouseFocusReason));
    QVERIFY(focusLossEndsHold(Qt::TabFocusReason));
    QVERIFY(focusLossEndsHold(Qt::BacktabFocusReason));
    // Losing focus to another window, a popup or program code is not the user leaving the field,
    // so the hold survives and the caret can be restored.
    QVERIFY(!focusLossEndsHold(Qt::ActiveWindowFocusReason));
    QVERIFY(!focusLossEndsHold(Qt::PopupFocusReason));
    QVERIFY(!focusLossEndsHold(Qt::OtherFocusReason));
}

void TestComposerRules::dial_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("zone");
    QTest::addColumn<QString>("hub");
    using Z = ContextDialRules::Zone;
    QTest::newRow("0") << 0.0 << 0.0 << int(Z::comfortable) << "0";
    QTest::newRow("negative") << -0.3 << 0.0 << int(Z::comfortable) << "0";
    // The hub number is cut off, not rounded: 69.9 shows 69. Rounding would show 70 while the zone
    // is still comfortable.
    QTest::newRow("0.699") << 0.699 << 0.699 << int(Z::comfortable) << "69";
    // Each bound belongs to the higher zone: exactly 0.7 is already warming and exactly 0.88
    // already tight.
    QTest::newRow("0.7") << 0.7 << 0.7 << int(Z::warming) << "70";
    QTest::newRow("0.879") << 0.879 << 0.879 << int(Z::warming) << "87";
    QTest::newRow("0.88") << 0.88 << 0.88 << int(Z::tight) << "88";
    QTest::newRow("0.985") << 0.985 << 0.985 << int(Z::tight) << "98";
    QTest::newRow("0.99") << 0.99 << 0.99 << int(Z::tight) << "99";
    QTest::newRow("0.999") << 0.999 << 0.999 << int(Z::tight) << "99";
    // The hub stops at 99, so a full or overfull dial never needs a third digit. The fraction is
    // clamped separately, to 1.0.
    QTest::newRow("1.0") << 1.0 << 1.0 << int(Z::tight) << "99";
    QTest::newRow("1.7") << 1.7 << 1.0 << int(Z::tight) << "99";
}

void TestComposerRules::dial()
{
    QFETCH(double, ratio);
    QFETCH(double, fraction);
    QFETCH(int, zone);
    QFETCH(QString, hub);
    QCOMPARE(ContextDialRules::fraction(ratio), fraction);
    QCOMPARE(int(ContextDialRules::zone(ratio)), zone);
    QCOMPARE(ContextDialRules::hubLabel(ratio), hub);
    // The colour and font checks use no column, so they simply repeat for each row.
    QCOMPARE(ContextDialRules::zoneColor(ContextDialRules::Zone::warming), QColor(0xC4, 0xA3, 0x5A));
    QCOMPARE(ContextDialRules::zoneColor(ContextDialRules::Zone::tight), QColor(0xF2, 0x52, 0x47));
    // Both sizes fit 0.32 of the diameter with a floor of 8: 40 gives 12.8, while 20 would give
    // 6.4 and is raised.
    QCOMPARE(ContextDialRules::hubFontSize(20), 8.0);
    QCOMPARE(ContextDialRules::hubFontSize(40), 12.8);
}

void TestComposerRules::chipFlowRows_data()
{
    QTest::addColumn<QList<QSizeF>>("sizes");
    QTest::addColumn<std::optional<double>>("width");
    QTest::addColumn<QList<int>>("rowCounts");
    QTest::addColumn<QSizeF>("fits");
    const QList<QSizeF> ten(10, QSizeF(100, 24));
    // No children means no rows at all, not one empty row. A proposed width is still reported
    // back, with height 0.
    QTest::newRow("no children, proposed") << QList<QSizeF>() << std::optional<double>(300) << QList<int>()
                                           << QSizeF(300, 0);
    QTest::newRow("no children, unproposed") << QList<QSizeF>() << std::optional<double>() << QList<int>()
                                             << QSizeF(0, 0);
    // Three chips and two gaps make 3 × 100 + 2 × 5 = 310, and a row may fill the width
    // completely. At 309 the third chip wraps and the height becomes 20 + 5 + 20 = 45.
    QTest::newRow("exactly filled") << QList<QSizeF>(3, QSizeF(100, 20)) << std::optional<double>(310)
                                    << QList<int>{3} << QSizeF(310, 20);
    QTest::newRow("one point short") << QList<QSizeF>(3, QSizeF(100, 20)) << std::optional<double>(309)
                                     << QList<int>{2, 1} << QSizeF(309, 45);
    // A child wider than the limit still gets a row of its own. The reported size keeps to the
    // proposed 200, not the child's 500.
    QTest::newRow("one over-wide child") << QList<QSizeF>{QSizeF(500, 30)} << std::optional<double>(200)
                                         << QList<int>{1} << QSizeF(200, 30);
    // With no width proposed, rows break at the default 640: six chips take 625 and a seventh
    // would need 730. The reported width is then that of the widest row.
    QTest::newRow("ten chips wrap at 640") << ten << std::optional<double>() << QList<int>{6, 4}
                                           << QSizeF(625, 53);
    // The rows are 30 and 12 high, so the total is 30 + 5 + 12 = 47.
    QTest::newRow("rows take their tallest")
        << QList<QSizeF>{QSizeF(100, 20), QSizeF(100, 30), QSizeF(100, 10), QSizeF(100, 12)}
        << std::optional<double>(205) << QList<int>{2, 2} << QSizeF(205, 47);
}

void TestComposerRules::chipFlowRows()
{
    QFETCH(QList<QSizeF>, sizes);
    QFETCH(std::optional<double>, width);
    QFETCH(QList<int>, rowCounts);
    QFETCH(QSizeF, fits);
    const ChipFlow flow{5, 5};
    QList<int> counts;
    // rows() needs a definite width, so the default is filled in here, while sizeThatFits() below
    // takes the optional itself and must arrive at the same rows.
    for (const ChipFlow::Row &row : flow.rows(width.value_or(ChipFlow::kDefaultWidth), sizes))
        counts.append(int(row.sizes.size()));
    QCOMPARE(counts, rowCounts);
    QCOMPARE(flow.sizeThatFits(width, sizes), fits);
}

void TestComposerRules::chipFlowPlacement()
{
    const ChipFlow flow{5, 5};
    const QList<QSizeF> sizes{QSizeF(100, 20), QSizeF(100, 30), QSizeF(100, 10), QSizeF(500, 12)};
    // Frames are offset by the origin of the bounds. The second row starts at 20 + 30 + 5 = 55 and
    // the third at 55 + 10 + 5 = 70; the 400 of height limits nothing here.
    const QList<QRectF> frames = flow.place(QRectF(10, 20, 205, 400), sizes);
    // Left-aligned rows, children at the top of their row, an over-wide child
    // at its full width from the left edge.
    QCOMPARE(frames, (QList<QRectF>{QRectF(10, 20, 100, 20), QRectF(115, 20, 100, 30), QRectF(10, 55, 100, 10),
                                    QRectF(10, 70, 500, 12)}));
    const QList<ChipFlow::Row> rows = flow.rows(205, sizes);
    QCOMPARE(rows.first().width, 205.0);
    // A row's width is that of its content, so it can exceed the 205 it was laid out for, unlike
    // the width sizeThatFits() reports for a proposal.
    QCOMPARE(rows.last().width, 500.0);
}

// This main creates only a QCoreApplication. QColor and the geometry types work without a GUI
// application, but a test that needs widgets or fonts cannot be added here.
QTEST_GUILESS_MAIN(TestComposerRules)
#include "tst_composer_rules.moc"
