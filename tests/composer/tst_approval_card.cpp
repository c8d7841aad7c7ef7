/*
 * Puts tool calls that wait for approval on a card and checks what the card shows, what it answers
 * and where it stands. Most tests build a bare ApprovalCard on a painted Stage and fill it with a
 * hand-made PendingApproval, while the session tests let a scripted run raise the approval in the
 * model and wait for the pane's own card to appear. A bare card is filled before it is sized,
 * since its content decides its height, and the host is shown before visibility is checked. The
 * skin belongs to the whole process, so it is set again before each test. The last test only takes
 * pictures, and only on request.
 */
#include "kit/AppStyle.h"
#include "../session/RunHelpers.h"
#include "../session/SessionFixture.h"
#include "support/StageHost.h"
#include "../chat/ChatMessages.h"
#include "chat/views/ChatPaneView.h"
#include "chat/views/LiveReplyBlock.h"
#include "chat/views/StageColumn.h"
#include "agent/AgentWalls.h"
#include "composer/views/ApprovalCard.h"
#include "composer/views/ComposerInputCard.h"
#include "kit/PromptField.h"
#include "composer/views/ComposerBar.h"
#include "composer/views/PreviewLinesView.h"
#include "composer/views/TrayPopoverFrame.h"
#include "support/Shots.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QAccessible>
#include <QTest>

using namespace RunHelpers;

// Lets the test tables carry a ToolRisk inside a QVariant. The macro has to stand outside any
// namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(ToolRisk)

namespace {

// The arguments stay an empty object, so the name, summary and preview under test are just the
// ones passed in.
PendingApproval approval(ToolRisk risk, const QString &name, const QString &summary, const QString &preview)
{
    PendingApproval pending;
    pending.id = QStringLiteral("call-1");
    pending.name = name;
    pending.risk = risk;
    pending.summary = summary;
    pending.preview = preview;
    pending.argumentsJSON = QStringLiteral("{}");
    return pending;
}

// A window with a stage picture to paint the card's glass over.
struct Stage
{
    // Tests keep a card on the stack with this widget as its parent, so the Stage must be declared
    // before the card. The card is then destroyed first and takes itself off the host; the other
    // way round, the host would delete an object it does not own on the heap.
    QWidget host;
    explicit Stage(QSize size = {620, 520})
    {
        dressAsStage(host, size, {{0, QColor(0x20, 0x2c, 0x4a)}, {1, QColor(0x4a, 0x2a, 0x3a)}});
    }
};

// Adds three header lines to the count asked for, so diffOf(40) has 43 lines. There is no newline
// at the end.
QString diffOf(int lines)
{
    QStringList out{QStringLiteral("--- a/notes.txt"), QStringLiteral("+++ b/notes.txt"), QStringLiteral("@@ -1 +1 @@")};
    for (int i = 0; i < lines; ++i)
        out.append(QStringLiteral("+line %1 of the new notes").arg(i));
    return out.join(QLatin1Char('\n'));
}

} // namespace

// The approval card: what it shows per risk, its answers by button and key,
// a long preview kept whole, and the pane it shows on.
class TestApprovalCard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this before every test and every data row, which undoes the skin change made by
    // buttonsAndLookPerRisk.
    void init() { SkinStore::shared().apply(QStringLiteral("midnight-ink"), false); }
    void buttonsAndLookPerRisk_data();
    void buttonsAndLookPerRisk();
    void summaryOnlyWhenItSaysMore_data();
    void summaryOnlyWhenItSaysMore();
    void saysWhenCommandsRunWithoutWalls_data();
    void saysWhenCommandsRunWithoutWalls();
    void answersByButtonAndKey_data();
    void answersByButtonAndKey();
    void longPreviewStaysWholeAndScrolls();
    void previewWrapsSelectsAndReachesTheEnd();
    void backgroundSessionShowsOnItsOwnPane();
    void cardSeatsTheNewestRowsAboveIt_data();
    void cardSeatsTheNewestRowsAboveIt();
    void shots();
};

void TestApprovalCard::buttonsAndLookPerRisk_data()
{
    QTest::addColumn<ToolRisk>("risk");
    QTest::addColumn<bool>("allowWrites");
    QTest::addColumn<QString>("badge");
    // The tallest the preview box may get, in pixels; a write gets the most room.
    QTest::addColumn<int>("maxHeight");
    QTest::newRow("read") << ToolRisk::read << false << QStringLiteral("READ") << 140;
    // Only a write offers the third button, which allows further writes along with this one.
    QTest::newRow("write") << ToolRisk::write << true << QStringLiteral("WRITE") << 220;
    QTest::newRow("shell") << ToolRisk::shell << false << QStringLiteral("SHELL") << 120;
}

void TestApprovalCard::buttonsAndLookPerRisk()
{
    QFETCH(ToolRisk, risk);
    QFETCH(bool, allowWrites);
    QFETCH(QString, badge);
    QFETCH(int, maxHeight);
    Stage stage;
    ApprovalCard card(&stage.host);
    card.setPending(approval(risk, QStringLiteral("tool"), QStringLiteral("tool"), QStringLiteral("x")), std::nullopt);
    // The height is read after setPending, because the pending call decides which buttons and
    // notes take up room.
    card.resize(480, card.sizeHint().height());
    stage.host.show();
    // isVisible() is true only when the parents are shown as well, so these checks must follow
    // show().
    QVERIFY(card.denyButton()->isVisible());
    QVERIFY(card.approveButton()->isVisible());
    QCOMPARE(card.allowWritesButton()->isVisible(), allowWrites);
    QCOMPARE(ApprovalCard::badgeText(risk), badge);
    QCOMPARE(ApprovalCard::previewMaxHeight(risk), maxHeight);
    // Left to right: Deny, then (for writes) Allow writes, then Approve.
    QVERIFY(card.denyButton()->x() < card.approveButton()->x());
    if (allowWrites)
        QVERIFY(card.allowWritesButton()->x() < card.approveButton()->x());

    // Only the write tint follows the skin.
    const QColor before = ApprovalCard::riskTint(risk);
    // riskTint is a static call that reads the skin in force, so asking again after the switch
    // shows whether the colour followed it.
    SkinStore::shared().apply(QStringLiteral("linen-morning"), false);
    const QColor after = ApprovalCard::riskTint(risk);
    // For read and shell the right side is true, so the tint must not have moved. For write it is
    // true only if the new accent equals the old tint, so the check also holds for two skins that
    // share an accent.
    QCOMPARE(before == after, risk != ToolRisk::write || MirlTheme::accent() == before);
    if (risk == ToolRisk::shell)
        QCOMPARE(after, QColor(QStringLiteral("#F25247")));
}

void TestApprovalCard::summaryOnlyWhenItSaysMore_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<bool>("shown");
    QTest::newRow("equal to the name") << QStringLiteral("write_file") << false;
    QTest::newRow("says more") << QStringLiteral("Write notes.txt (3 lines)") << true;
    // The comparison with the name is exact, so a different case is enough to show the summary.
    QTest::newRow("differs in case") << QStringLiteral("Write_File") << true;
}

void TestApprovalCard::summaryOnlyWhenItSaysMore()
{
    QFETCH(QString, summary);
    QFETCH(bool, shown);
    Stage stage;
    ApprovalCard card(&stage.host);
    card.setPending(approval(ToolRisk::write, QStringLiteral("write_file"), summary, QStringLiteral("+hi")),
                    std::nullopt);
    card.resize(480, card.sizeHint().height());
    stage.host.show();
    QCOMPARE(card.nameLabel()->text(), QStringLiteral("write_file"));
    QCOMPARE(card.summaryLabel()->isVisible(), shown);
}

void TestApprovalCard::saysWhenCommandsRunWithoutWalls_data()
{
    QTest::addColumn<bool>("kernelOffersWalls");
    QTest::addColumn<bool>("namespaces");
    QTest::newRow("walls stand") << true << true;
    // Both are missing here, and the test below expects the text about full access: having no
    // walls at all outranks refused namespaces.
    QTest::newRow("no walls on this system") << false << false;
    QTest::newRow("namespaces refused") << true << false;
}

void TestApprovalCard::saysWhenCommandsRunWithoutWalls()
{
    QFETCH(bool, kernelOffersWalls);
    QFETCH(bool, namespaces);
    // Both simulations are set before the card is built and filled, so it meets the chosen state
    // from the start.
    AgentWalls::simulateKernelForTesting(kernelOffersWalls);
    // This call takes what is missing, so the column is passed inverted.
    AgentWalls::simulateMissingForTesting(false, !namespaces);
    Stage stage;
    ApprovalCard card(&stage.host);
    card.setPending(approval(ToolRisk::shell, QStringLiteral("run_shell"), QStringLiteral("run_shell"),
                             QStringLiteral("$ make")),
                    std::nullopt);
    card.resize(480, card.sizeHint().height());
    stage.host.show();
    // Lifted before the checks, because a failing check returns from the function at once and
    // would leave the simulated kernel in force for later tests.
    AgentWalls::simulateKernelForTesting(std::nullopt);
    // The note is hidden only when the walls and the namespaces are both there. A missing one of
    // either kind brings it up.
    QCOMPARE(card.wallsNoteLabel()->isVisible(), !kernelOffersWalls || !namespaces);
    // Without namespaces git's settings and hooks are watched, not closed:
    // the card says so.
    if (kernelOffersWalls && !namespaces)
        QVERIFY2(card.wallsNoteLabel()->text().contains(QLatin1String("git's settings and hooks in the project's "
                                                                       "repositories, which are watched, not closed")),
                 qPrintable(card.wallsNoteLabel()->text()));
    if (!kernelOffersWalls)
        QCOMPARE(card.wallsNoteLabel()->text(), QStringLiteral("This system cannot wall in agent commands: they run "
                                                               "with your account's full access."));
}

void TestApprovalCard::answersByButtonAndKey_data()
{
    // Names the action to perform; the other two columns are the values the answered signal must
    // carry.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("approved");
    QTest::addColumn<bool>("allowWrites");
    QTest::newRow("Deny clicked") << QStringLiteral("deny") << false << false;
    QTest::newRow("Approve clicked") << QStringLiteral("approve") << true << false;
    // Allowing writes also approves the call at hand, so both values are true.
    QTest::newRow("Allow writes clicked") << QStringLiteral("allow") << true << true;
    QTest::newRow("Return on the card") << QStringLiteral("return") << true << false;
    QTest::newRow("Enter on the card") << QStringLiteral("enter") << true << false;
    QTest::newRow("Esc on the card") << QStringLiteral("escape") << false << false;
    QTest::newRow("Return in the preview") << QStringLiteral("preview-return") << true << false;
    QTest::newRow("Esc in the preview") << QStringLiteral("preview-escape") << false << false;
    // A focused button answers for itself, and Esc still denies from it.
    QTest::newRow("Return on a focused Deny") << QStringLiteral("deny-return") << false << false;
    QTest::newRow("Esc on a focused Approve") << QStringLiteral("approve-escape") << false << false;
    // Assistive tools see push buttons named by their titles, and press them.
    QTest::newRow("Deny pressed by a screen reader") << QStringLiteral("reader-deny") << false << false;
    QTest::newRow("Approve pressed by a screen reader") << QStringLiteral("reader-approve") << true << false;
}

// Each row performs one action on a fresh card and reads the answer from the signal, so mouse,
// keys and assistive tools are held to the same result.
void TestApprovalCard::answersByButtonAndKey()
{
    QFETCH(QString, how);
    QFETCH(bool, approved);
    QFETCH(bool, allowWrites);
    Stage stage;
    ApprovalCard card(&stage.host);
    const QUuid session = QUuid::createUuid();
    card.setPending(approval(ToolRisk::write, QStringLiteral("write_file"), QString(), QStringLiteral("+hi")), session);
    card.resize(480, card.sizeHint().height());
    stage.host.show();
    stage.host.activateWindow();
    // setFocus() gives a widget the keyboard focus only in an active window, so the key cases
    // depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&stage.host));
    // The spy has to exist before the action, as it records only what is emitted after it is made.
    QSignalSpy spy(&card, &ApprovalCard::answered);

    auto click = [](QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); };
    auto keyOn = [](QWidget *w, Qt::Key key) {
        w->setFocus();
        QTest::keyClick(w, key);
    };
    if (how == QLatin1String("deny"))
        click(card.denyButton());
    else if (how == QLatin1String("approve"))
        click(card.approveButton());
    else if (how == QLatin1String("allow"))
        click(card.allowWritesButton());
    else if (how == QLatin1String("return"))
        keyOn(&card, Qt::Key_Return);
    else if (how == QLatin1String("enter"))
        keyOn(&card, Qt::Key_Enter);
    else if (how == QLatin1String("escape"))
        keyOn(&card, Qt::Key_Escape);
    else if (how == QLatin1String("preview-return"))
        keyOn(card.previewView(), Qt::Key_Return);
    else if (how == QLatin1String("preview-escape"))
        keyOn(card.previewView(), Qt::Key_Escape);
    else if (how == QLatin1String("deny-return"))
        keyOn(card.denyButton(), Qt::Key_Return);
    else if (how == QLatin1String("approve-escape"))
        keyOn(card.approveButton(), Qt::Key_Escape);
    else if (how.startsWith(QLatin1String("reader-"))) {
        QWidget *button = how == QLatin1String("reader-deny") ? static_cast<QWidget *>(card.denyButton())
                                                               : static_cast<QWidget *>(card.approveButton());
        // Goes through the interface that assistive tools use, with no mouse or key event, so a
        // button that only handled those would fail here.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(button);
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::Button);
        QCOMPARE(face->text(QAccessible::Name), how == QLatin1String("reader-deny") ? QStringLiteral("Deny")
                                                                                    : QStringLiteral("Approve"));
        QVERIFY(face->actionInterface());
        face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }

    // Exactly one answer is expected. A Return on the focused Deny must not reach the card as well
    // and add an approval, and an action that did nothing would leave the count at zero.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), approved);
    QCOMPARE(spy.at(0).at(1).toBool(), allowWrites);
    // The answer carries the session given to setPending, which lets the receiver tell whose call
    // was answered.
    QCOMPARE(spy.at(0).at(2).value<std::optional<QUuid>>(), std::optional<QUuid>(session));
}

// Fills the same card twice, first with a huge diff and then with one line, so it checks that the
// preview box shrinks as well as that it stops growing.
void TestApprovalCard::longPreviewStaysWholeAndScrolls()
{
    Stage stage;
    ApprovalCard card(&stage.host);
    const QString diff = diffOf(5000);
    card.setPending(approval(ToolRisk::write, QStringLiteral("write_file"), QStringLiteral("Write notes.txt"), diff),
                    std::nullopt);
    card.resize(480, card.sizeHint().height());
    stage.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage.host));
    // Nothing is cut: the whole diff is there, selectable, and the box scrolls.
    QCOMPARE(card.previewView()->toPlainText(), diff);
    // The text can be selected with the mouse even though it cannot be edited.
    QVERIFY(card.previewView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(card.previewView()->isReadOnly());
    // At most the write's height, ending on a whole line, with its scroll
    // indicator kept in view at rest.
    const int row = card.previewView()->fontMetrics().lineSpacing();
    // The limit applies to the box around the preview, so its height is taken from the parent
    // widget.
    const int box = card.previewView()->parentWidget()->height();
    // The box may fall short of 220 by less than one row: with a row of 16 pixels it must be
    // between 205 and 220 high.
    QVERIFY2(box <= 220 && box > 220 - row, qPrintable(QString::number(box)));
    // The visible part is a whole number of rows, so no line is cut in half at the lower edge.
    QCOMPARE(card.previewView()->viewport()->height() % row, 0);
    QVERIFY(card.previewView()->verticalScrollBar()->maximum() > 0);
    QVERIFY(AppStyle::isKeptShown(card.previewView()->verticalScrollBar()));
    // A long summary is cut after two lines; the whole stays in the tool tip.
    const QString longSummary = QStringLiteral("Write a very long file name ").repeated(20);
    // The summary is 28 characters repeated 20 times, 560 in all, far more than two lines hold at
    // this width.
    card.setPending(approval(ToolRisk::write, QStringLiteral("write_file"), longSummary, QStringLiteral("+x")),
                    std::nullopt);
    QCOMPARE(card.summaryLabel()->toolTip(), longSummary);
    QVERIFY(card.summaryLabel()->text().size() < longSummary.size());
    // A short preview makes a short box.
    QVERIFY(card.previewView()->parentWidget()->height() < 60);
}

void TestApprovalCard::previewWrapsSelectsAndReachesTheEnd()
{
    PreviewLinesView view;
    // Wrapping is counted in columns, which works out only when all characters are equally wide.
    view.setFont(QFont(QStringLiteral("monospace"), 10));
    view.resize(300, 120);
    // Four lines, each for a purpose: a plain one, one with a tab, one that must wrap, and a last
    // one to scroll to.
    const QString text = QStringLiteral("short\n\tindented by a tab\n") + QString(250, QLatin1Char('x'))
                         + QStringLiteral("\nlast line");
    view.setText(text);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Counts the lines of the text, not the rows they wrap onto.
    QCOMPARE(view.lineCount(), 4);
    // Taken from the view, because the number of columns depends on the font found on the system
    // and on the width.
    const int columns = view.wrapColumns();
    const int row = view.fontMetrics().lineSpacing();
    // The long line wraps onto as many rows as its characters need.
    const int rows = 1 + 1 + (250 + columns - 1) / columns + 1;
    // With 40 columns the long line needs (250 + 39) / 40 = 7 rows, which makes 10 with the three
    // short lines. The second argument is a height limit, set here far above that so the count
    // runs to its end.
    QCOMPARE(view.textHeight(view.viewport()->width(), 1 << 20), rows * row);
    // The limit stops the count early, and never reports less than it asked.
    QVERIFY(view.textHeight(view.viewport()->width(), row) >= row);

    // Selecting everything copies the text as given, tab included.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view.selectedText(), text);
    // Copying is checked through the clipboard, so the wrapped rows must not leave extra line
    // breaks in the text.
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);

    // A drag over the second line from its start selects from the tab on.
    const QPoint lineTwo(1, row + row / 2);
    // The first line takes one row, so one and a half rows down is the middle of the second line,
    // and x = 1 falls before the middle of its first character.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, lineTwo);
    QTest::mouseMove(view.viewport(), QPoint(view.viewport()->width() - 1, row + row / 2));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(view.viewport()->width() - 1, row + row / 2));
    QVERIFY(view.selectedText().startsWith(QStringLiteral("\tindented")));

    // Scrolled to the end, the last line is in view: nothing is cut.
    QTest::keyClick(&view, Qt::Key_End);
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    // The largest scroll value plus the visible height is all that can be reached, and it must
    // cover every wrapped row.
    QVERIFY(view.verticalScrollBar()->maximum() + view.viewport()->height() >= rows * row);
}

// Two panes stand side by side, one without a session of its own and one tied to the background
// session, and only the second may show the card.
void TestApprovalCard::backgroundSessionShowsOnItsOwnPane()
{
    // Locals are destroyed in reverse order, so the fixture must come before the stage: the host
    // and its bars go first, while the fixture still stands.
    SessionFixture fixture;
    Conversation focused = SessionFixture::session(QStringLiteral("Focused"), fixture.folder(QStringLiteral("a")));
    Conversation background = SessionFixture::session(QStringLiteral("Background"), fixture.folder(QStringLiteral("b")));
    // The second argument names the session that has the focus at the start.
    fixture.writeSessions({focused, background}, focused.id);
    // The first response asks for the file to be written, which is what raises the approval. The
    // second is played once the call has been answered.
    fixture.script(scenario(R"({"responses": [
        {"events": [{"function_call": {"name": "write_file", "call_id": "w1",
                                       "arguments": "{\"path\":\"notes.txt\",\"content\":\"hi\\n\"}"}}]},
        {"events": [{"text": "Written."}]}]})"));
    // The sessions and the script are in place before the model is made.
    AppViewModel &model = fixture.make();

    Stage stage({900, 700});
    auto *focusedBar = new ComposerBar(model, std::nullopt, &stage.host);
    // A bar without an id stands for the focused session; the one with an id stays with its own.
    auto *backgroundBar = new ComposerBar(model, background.id, &stage.host);
    focusedBar->setGeometry(0, 0, 440, 600);
    backgroundBar->setGeometry(450, 0, 440, 600);
    ApprovalCard *focusedCard = ApprovalCard::forPane(model, *focusedBar);
    ApprovalCard *backgroundCard = ApprovalCard::forPane(model, *backgroundBar);
    stage.host.show();
    // The host is shown by now, so a hidden card means that it has nothing pending.
    QVERIFY(!focusedCard->isVisible());
    QVERIFY(!backgroundCard->isVisible());

    model.send(QStringLiteral("Write a note"), background.id);
    // Waits for the model first and for the card after it, so a timeout tells which of the two did
    // not get there.
    QVERIFY(QTest::qWaitFor([&] { return model.pendingApproval(background.id).has_value(); },
                            mirl::test::patient(10000)));
    QVERIFY(QTest::qWaitFor([&] { return backgroundCard->isVisible(); }, mirl::test::patient(30000)));
    QVERIFY(!focusedCard->isVisible());
    QCOMPARE(backgroundCard->pending().name, QStringLiteral("write_file"));
    QCOMPARE(backgroundCard->sessionID(), std::optional<QUuid>(background.id));

    // Its answer goes to its own session, whatever is focused.
    QTest::mouseClick(backgroundCard->approveButton(), Qt::LeftButton);
    // Checked without a wait: the click itself must clear the pending call.
    QVERIFY(!model.pendingApproval(background.id));
    // The file is written as the run goes on after the answer, so the run has to end before the
    // file is looked for.
    QVERIFY(fixture.waitIdle(background.id));
    // Finding the file in folder b shows that the call ran for the background session and not in
    // the folder of the focused one.
    QVERIFY(QFile::exists(fixture.folder(QStringLiteral("b")) + QStringLiteral("/notes.txt")));
    QVERIFY(QTest::qWaitFor([&] { return !backgroundCard->isVisible(); }, mirl::test::patient(30000)));
}

void TestApprovalCard::cardSeatsTheNewestRowsAboveIt_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("caretInComposer");
    // Thirty lines of content here against a single command below, so the seating is tried with a
    // long preview and with a short one.
    const QString write = QStringLiteral(
        R"({"name": "write_file", "call_id": "w1", "arguments": "{\"path\":\"notes.txt\",\"content\":\"%1\"}"})")
                              .arg(QStringLiteral("one line of the new notes\\n").repeated(30));
    const QString shell =
        QStringLiteral(R"({"name": "run_shell", "call_id": "s1", "arguments": "{\"command\":\"rm -rf build\"}"})");
    QTest::newRow("write, caret in the composer") << write << true;
    QTest::newRow("write, caret elsewhere") << write << false;
    QTest::newRow("shell, caret in the composer") << shell << true;
}

// Runs a whole pane with a long transcript and checks that the card neither covers the newest rows
// nor moves the keyboard focus.
void TestApprovalCard::cardSeatsTheNewestRowsAboveIt()
{
    QFETCH(QString, call);
    QFETCH(bool, caretInComposer);
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Long"), fixture.folder(QStringLiteral("p")));
    // A transcript taller than the pane, so where it stands shows.
    for (int i = 0; i < 12; ++i) {
        session.messages.append(message(MessageRole::user, QStringLiteral("Question %1 about the parser?").arg(i)));
        // The text holds %1 twice, and one arg() call fills both places with the same number.
        session.messages.append(message(MessageRole::assistant,
                                        QStringLiteral("| step | state |\n|---|---|\n| %1 | kept |\n| next | read |\n\n"
                                                       "Answer %1: the parser keeps its state between calls.")
                                            .arg(i)));
    }
    fixture.writeSessions({session}, session.id);
    // The pause puts the agent's sentence on screen before the call arrives. The pointer from
    // constData() is valid only until this statement ends, so the script has to be read within it.
    fixture.script(scenario(QStringLiteral(R"({"responses": [
        {"events": [{"text": "I will make the change you asked for now."}, {"pause": 100},
                    {"function_call": %1}]},
        {"events": [{"text": "Done."}]}]})")
                                .arg(call)
                                .toUtf8()
                                .constData()));
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);

    Stage stage({900, 760});
    auto *pane = new ChatPaneView(model, std::nullopt, false, &stage.host);
    // The bar and its input start without a parent and are joined to the pane by the calls that
    // follow.
    auto *bar = new ComposerBar(model, std::nullopt);
    auto *input = new ComposerInputCard(model, std::nullopt);
    bar->setInputCard(input);
    ApprovalCard *card = ApprovalCard::forPane(model, *bar);
    pane->setComposerBar(bar);
    pane->setGeometry(stage.host.rect());
    stage.host.show();
    // Without an active window neither widget could hold the focus that is checked at the end.
    QVERIFY(QTest::qWaitForWindowActive(&stage.host));
    // The composer takes the keys as its bar appears; elsewhere, the user
    // put them in the transcript.
    QWidget *keys = caretInComposer ? static_cast<QWidget *>(input->field()) : pane->scrollArea();
    // Set before the message is sent, so the focus is already in its place when the card comes up.
    keys->setFocus();
    QTRY_VERIFY(keys->hasFocus());

    model.send(QStringLiteral("Go ahead"), session.id);
    QVERIFY(QTest::qWaitFor([&] { return model.pendingApproval(session.id).has_value(); }, mirl::test::patient(10000)));
    QTRY_VERIFY(card->isVisible());
    // The card is shown: the agent's sentence and the message before it sit
    // whole just above the card's top, and stay there.
    const auto seated = [&] {
        // Card, viewport and rows have different parents, so all positions are turned into pane
        // coordinates before they are compared.
        const int cardTop = card->mapTo(pane, QPoint(0, 0)).y();
        QWidget *viewport = pane->scrollArea()->viewport();
        const int viewTop = viewport->mapTo(pane, QPoint(0, 0)).y();
        const std::optional<QRect> reply = pane->column()->liveRect();
        const std::optional<QRect> newest = pane->column()->newestRowRect();
        // The rows may not be laid out yet; returning false lets the caller try again instead of
        // reading an empty optional.
        if (!reply || !newest)
            return false;
        // The rows are given in column coordinates. The column moves as the transcript scrolls, so
        // the shift is worked out anew on each call.
        const int shift = pane->column()->mapTo(pane, QPoint(0, 0)).y();
        const QRect sentence = reply->translated(0, shift);
        const QRect goAhead = newest->translated(0, shift);
        // With the card top at 400, the sentence must end between 280 and 399: above the card, but
        // not far from it. Both rows must also start at or below the top of the viewport, so
        // neither is cut there.
        const bool ok = sentence.bottom() < cardTop && sentence.bottom() >= cardTop - 120 && goAhead.top() >= viewTop
                        && sentence.top() >= viewTop;
        if (!ok)
            qDebug() << "card top" << cardTop << "view top" << viewTop << "sentence" << sentence << "go ahead"
                     << goAhead << "scroll" << pane->scrollArea()->verticalScrollBar()->value()
                     << pane->scrollArea()->verticalScrollBar()->maximum();
        return ok;
    };
    // Tries again while the layout and the scrolling settle, and each miss prints the positions.
    QTRY_VERIFY(seated());
    // A layout or scroll that comes late could still push the rows under the card, so the same
    // check is made again after a rest.
    QTest::qWait(400);
    QVERIFY(seated());
    // Holds in both directions: the card must not take the caret from the composer, nor put it
    // there when it was elsewhere.
    QCOMPARE(input->field()->hasFocus(), caretInComposer);
}

// Saves eight pictures: for each of two skins one per risk, and one with the note about missing
// walls.
void TestApprovalCard::shots()
{
    if (qEnvironmentVariableIsEmpty("MIRL_SHOTS"))
        QSKIP("pictures only when MIRL_SHOTS names a folder");
    // The order matters: the picture without walls takes the shell case by its index, 1.
    const QList<PendingApproval> cases{
        approval(ToolRisk::write, QStringLiteral("write_file"), QStringLiteral("Write notes/plan.md (40 lines)"),
                 diffOf(40)),
        approval(ToolRisk::shell, QStringLiteral("run_shell"), QStringLiteral("run_shell: needs a look"),
                 QStringLiteral("rm -rf build && git clean -fdx && ./configure --prefix=/usr/local --enable-everything "
                                "--with-a-very-long-option-name=that-wraps")),
        approval(ToolRisk::read, QStringLiteral("read_file"), QStringLiteral("read_file"), QStringLiteral("src/main.cpp"))};
    for (const QString &skin : {QStringLiteral("midnight-ink"), QStringLiteral("linen-morning")}) {
        SkinStore::shared().apply(skin, false);
        for (const PendingApproval &pending : cases) {
            Stage stage;
            ApprovalCard card(&stage.host);
            card.setPending(pending, std::nullopt);
            stage.host.show();
            card.setGeometry(40, 40, 540, card.heightForWidth(540));
            QVERIFY(QTest::qWaitForWindowExposed(&stage.host));
            // The height is asked for again once the window is exposed, in case the card wants a
            // different one after being shown.
            card.setGeometry(40, 40, 540, card.heightForWidth(540));
            QTest::qWait(10);
            // Skin and risk are part of the name, so no picture replaces another.
            saveShot(&stage.host, QStringLiteral("approval-") + skin + QLatin1Char('-') + toRaw(pending.risk));
        }
        // Where the kernel cannot wall agent commands in.
        AgentWalls::simulateKernelForTesting(false);
        Stage stage;
        ApprovalCard card(&stage.host);
        // The simulation covers only the building of the card, so that is when the card has to
        // take in the state of the walls for this picture.
        AgentWalls::simulateKernelForTesting(std::nullopt);
        card.setPending(cases.at(1), std::nullopt);
        stage.host.show();
        card.setGeometry(40, 40, 540, card.heightForWidth(540));
        QVERIFY(QTest::qWaitForWindowExposed(&stage.host));
        card.setGeometry(40, 40, 540, card.heightForWidth(540));
        QTest::qWait(10);
        saveShot(&stage.host, QStringLiteral("approval-") + skin + QStringLiteral("-no-walls"));
    }
}

// Widgets need a full QApplication, which this macro sets up.
QTEST_MAIN(TestApprovalCard)
#include "tst_approval_card.moc"
