// A lane's message folded in its conductor's transcript: its title and text,
// the acknowledgement control, and which lane a report speaks for.
#include "../session/SessionFixture.h"
#include "chat/views/FoldToggle.h"
#include "chat/views/FoldedLaneReply.h"
#include "model/MessageText.h"

#include <QAbstractButton>
#include <QTest>

namespace {

// Each call makes a new id, so two messages with the same text stay distinct. The time is fixed to
// keep the clock out of the tests, and an empty kind gives a message known only by its text.
ChatMessage laneMessage(const QString &content, std::optional<StageKind> kind)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.role = MessageRole::user;
    m.content = content;
    m.stageKind = kind;
    m.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    return m;
}

// The parent id is what ties a lane to its conductor. An empty label leaves only the title to find
// the lane by.
Conversation lane(const QString &title, const std::optional<QString> &label, const QUuid &parent)
{
    Conversation c = SessionFixture::session(title);
    c.laneLabel = label;
    c.parentSessionID = parent;
    return c;
}

} // namespace

class TestFoldedLaneReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void laneForSpeaker_data();
    void laneForSpeaker();
    void laneTextDropsInlineImagesOnly();
    void acknowledgement();
    void theButtonThanksOnlyTheNamedLane();
    void openShowsTheLaneTextOnOneTitleLine();
};

void TestFoldedLaneReply::laneForSpeaker_data()
{
    QTest::addColumn<QString>("speaker");
    QTest::addColumn<int>("expected"); // index into the lanes, -1 for none
    // "Site Docs" comes first in the list and contains "Docs", so a search that took the first
    // partial match would return 0 instead of 1.
    QTest::newRow("exact beats an earlier partial") << QStringLiteral("Docs") << 1;
    QTest::newRow("exact ignoring case") << QStringLiteral("docs") << 1;
    QTest::newRow("part of a name is no name") << QStringLiteral("Site") << -1;
    // Two titles begin with "Lane", and neither may be taken for it.
    QTest::newRow("the fallback speaker") << QStringLiteral("Lane") << -1;
    QTest::newRow("label-less lane by title") << QStringLiteral("Build fixer") << 2;
    // A lane with exactly this name exists, but under another parent, so it must not be found.
    QTest::newRow("nothing") << QStringLiteral("Tests") << -1;
}

void TestFoldedLaneReply::laneForSpeaker()
{
    QFETCH(QString, speaker);
    QFETCH(int, expected);
    const QUuid parent = QUuid::createUuid();
    const QList<Conversation> sessions{lane(QStringLiteral("Lane one"), QStringLiteral("Site Docs"), parent),
                                       lane(QStringLiteral("Lane two"), QStringLiteral("Docs"), parent),
                                       lane(QStringLiteral("Build fixer"), std::nullopt, parent),
                                       lane(QStringLiteral("Tests"), QStringLiteral("Tests"), QUuid::createUuid())};
    const std::optional<QUuid> found = MessageText::laneForSpeaker(sessions, parent, speaker);
    // The sign is tested first because -1 can't index the list.
    if (expected < 0)
        QVERIFY(!found);
    else
        QCOMPARE(found, std::optional<QUuid>(sessions[expected].id));
}

void TestFoldedLaneReply::laneTextDropsInlineImagesOnly()
{
    // The header and the blank line after it go, and so does the whole image mark. The spaces on
    // both sides of it stay, which is why the expected text has two in a row.
    const QString image = QStringLiteral("![shot](data:image/png;base64,iVBORw0KGgo=)");
    QCOMPARE(MessageText::laneFoldText(QStringLiteral("Lane report from Docs.\n\nSee ") + image + QStringLiteral(" here.")),
             QStringLiteral("See  here."));
    // Only a complete inline image is removed; the bare words "data:image" in prose are kept.
    const QString mention = QStringLiteral("Lane report from Docs.\n\nThe data:image prefix stays.");
    QCOMPARE(MessageText::laneFoldText(mention), QStringLiteral("The data:image prefix stays."));
}

void TestFoldedLaneReply::acknowledgement()
{
    SessionFixture fixture;
    // Not const: the lane needs the conductor's id before the conductor's messages are filled in.
    Conversation conductor = SessionFixture::session(QStringLiteral("Conductor"));
    Conversation docs = lane(QStringLiteral("Docs lane"), QStringLiteral("Docs"), conductor.id);
    const ChatMessage heard = laneMessage(QStringLiteral("Docs heard the thanks.\n\nGlad to help."), StageKind::laneHeard);
    conductor.messages = {heard};
    // Written before make(), so the model has the sessions and the heard message to look through.
    // The rows below are declared after the fixture and are therefore destroyed before it.
    fixture.writeSessions({conductor, docs}, conductor.id);
    AppViewModel &model = fixture.make();

    // A report whose lane already heard the thanks says so unasked.
    const ChatMessage report = laneMessage(QStringLiteral("Lane report from Docs.\n\nAll pages written."), StageKind::laneReport);
    FoldedLaneReply thanked(&model, report, conductor.id);
    QVERIFY(thanked.hasAcknowledgement());
    // The match is between the report's header, which names Docs, and the laneHeard message in the
    // conductor's transcript, which opens with the same name.
    QVERIFY(thanked.alreadyThanked());
    QCOMPARE(thanked.acknowledgementText(), QStringLiteral("Heard you"));
    // The rows are never shown, so isVisible() would be false for every button. isHidden() tells
    // whether the button itself was hidden.
    QVERIFY(thanked.acceptButton()->isHidden());

    // Without a session the button shows; pressing it shows the answer.
    FoldedLaneReply orphan(&model, report, std::nullopt);
    QVERIFY(!orphan.acceptButton()->isHidden());
    QCOMPARE(orphan.acceptButton()->text(), QStringLiteral("Accept and thank"));
    // click() emits its signal before it returns, so the answer can be read on the next line
    // without waiting.
    orphan.acceptButton()->click();
    QCOMPARE(orphan.acknowledgementText(), QStringLiteral("No lane to thank."));
    QVERIFY(orphan.acceptButton()->isHidden());

    // A report without the lane kind still acknowledges; a heard message does not.
    FoldedLaneReply untagged(&model, laneMessage(report.content, std::nullopt), std::nullopt);
    // The "Lane report from" header is enough here, since the message carries no kind.
    QVERIFY(untagged.hasAcknowledgement());
    FoldedLaneReply heardRow(&model, heard, conductor.id);
    QVERIFY(!heardRow.hasAcknowledgement());
    QVERIFY(heardRow.acceptButton()->isHidden());
    QCOMPARE(heardRow.acknowledgementText(), QString());
}

void TestFoldedLaneReply::theButtonThanksOnlyTheNamedLane()
{
    SessionFixture fixture;
    Conversation conductor = SessionFixture::session(QStringLiteral("Conductor"));
    // The lanes are near misses for one another: "Lane B" begins with the fallback speaker "Lane",
    // "Site Docs" contains "Docs", and "Doc" begins "Docs". Loose matching at any point below
    // would pick the wrong one.
    const Conversation laneB = lane(QStringLiteral("Lane B"), QStringLiteral("Lane B"), conductor.id);
    const Conversation siteDocs = lane(QStringLiteral("Site lane"), QStringLiteral("Site Docs"), conductor.id);
    const Conversation docs = lane(QStringLiteral("Docs lane"), QStringLiteral("Docs"), conductor.id);
    const Conversation doc = lane(QStringLiteral("Doc lane"), QStringLiteral("Doc"), conductor.id);
    conductor.messages = {laneMessage(QStringLiteral("Docs heard the thanks.\n\nGlad to help."), StageKind::laneHeard)};
    fixture.writeSessions({conductor, laneB, siteDocs, docs, doc}, conductor.id);
    AppViewModel &model = fixture.make();

    // A report without its header names no lane: its button thanks none.
    FoldedLaneReply bare(&model, laneMessage(QStringLiteral("All pages written."), StageKind::laneReport), conductor.id);
    QVERIFY(!bare.alreadyThanked());
    bare.acceptButton()->click();
    QCOMPARE(bare.acknowledgementText(), QStringLiteral("No lane to thank."));
    // Asked directly, the model refuses a partial name and repeats it in the answer, although
    // "Lane B" and "Site Docs" begin with these words.
    QCOMPARE(model.acceptAndThankLane(QStringLiteral("Lane"), conductor.id), QStringLiteral("No lane named Lane."));
    QCOMPARE(model.acceptAndThankLane(QStringLiteral("Site"), conductor.id), QStringLiteral("No lane named Site."));
    // None of the refused thanks may have started a session running.
    QVERIFY(model.runningSessionIDs().isEmpty());

    // The row's check and its action find the same lane for "docs".
    FoldedLaneReply report(&model, laneMessage(QStringLiteral("Lane report from docs.\n\nDone."), StageKind::laneReport),
                           conductor.id);
    QVERIFY(report.alreadyThanked());
    QVERIFY(report.acceptButton()->isHidden());
    // The answer uses the lane's own spelling, "Docs", not the "docs" that was passed in.
    QCOMPARE(model.acceptAndThankLane(QStringLiteral("docs"), conductor.id), QStringLiteral("Docs already heard the thanks."));
    // A lane whose name only begins a thanked one's has not heard it.
    FoldedLaneReply other(&model, laneMessage(QStringLiteral("Lane report from Doc.\n\nDone."), StageKind::laneReport),
                          conductor.id);
    // "Docs heard the thanks." starts with "Doc", so a plain prefix test on the heard message
    // would wrongly count this lane as thanked.
    QVERIFY(!other.alreadyThanked());
}

void TestFoldedLaneReply::openShowsTheLaneTextOnOneTitleLine()
{
    const ChatMessage report = laneMessage(
        QStringLiteral("Lane report from Docs.\n\n**All** pages written, the index rebuilt, links checked, screenshots refreshed, "
                       "and the changelog updated with every page that moved."),
        StageKind::laneReport);
    // No model is needed, because this test only opens and closes the row and never presses the
    // accept button.
    FoldedLaneReply row(nullptr, report, std::nullopt);
    row.resize(220, row.heightForWidth(220));
    QCOMPARE(row.toggle()->toolTip(), QStringLiteral("Show what the lane said"));
    // Measured before opening and at the same width as the later checks, so any difference in
    // height comes from the fold alone.
    const int closed = row.heightForWidth(220);
    row.toggle()->click();
    QVERIFY(row.isOpen());
    QCOMPARE(row.toggle()->toolTip(), QStringLiteral("Hide what the lane said"));
    // The report is far too long for 100 pixels, yet the title must stay on a single line even
    // when the row is open.
    QCOMPARE(row.toggle()->linesFor(100).size(), 1);
    // The text is shown as written: the markdown marks stay.
    QVERIFY(row.laneText().startsWith(QStringLiteral("**All** pages")));
    QVERIFY(row.heightForWidth(220) > closed);
    row.toggle()->click();
    // Closing must give back the exact earlier height, with no space left over from the text.
    QCOMPARE(row.heightForWidth(220), closed);
}

QTEST_MAIN(TestFoldedLaneReply)
#include "tst_folded_lane_reply.moc"
