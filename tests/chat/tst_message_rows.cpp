// The transcript's row widgets: which row each message gets, the footer's
// controls, the hover copy chip, the folded tool steps, the speak control and
// the read-aloud state they follow, the finished chrome and the compaction
// marker.
#include "ChatMessages.h"
#include "chat/views/CodeBlockView.h"
#include "chat/views/CompactionMarkerRow.h"
#include "chat/views/DeskActivityChip.h"
#include "chat/views/FoldToggle.h"
#include "chat/views/FoldedLaneReply.h"
#include "chat/views/FoldedTools.h"
#include "chat/views/MarkdownTextView.h"
#include "model/MessageText.h"
#include "theme/MirlTheme.h"
#include "theme/StageTypographySettings.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "chat/views/MessageRow.h"
#include "chat/MessageChrome.h"
#include "theme/MotionPreference.h"
#include "chat/views/ReplyFooter.h"
#include "kit/RowControls.h"
#include "chat/views/SpeakControl.h"
#include "speech/ReadAloud.h"
#include "support/Shots.h"
#include "theme/ColorMath.h"
#include "theme/Style.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QPainter>
#include <QClipboard>
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace {

// A reader that keeps its state as a real one does, without a voice engine.
class StandInReader final : public ReadAloud
{
public:
    // Stays true while paused, since pause() changes only m_paused. A listener must therefore look
    // at both flags to tell playing from paused.
    bool isSpeaking() const override { return m_speaking; }
    bool isPaused() const override { return m_paused; }
    // The message being read, or nullopt after stop(). Rows compare it with their own message's
    // id, so a reading that belongs to another message leaves them idle.
    std::optional<QUuid> activeMessageID() const override { return m_active; }
    std::optional<QString> lastError() const override { return m_error; }
    // Keys on the message id: the same message alternates between pause and resume, while a
    // different id, or nothing active, goes to speak() and takes over from whatever was playing.
    // The first branch must exclude the paused case, because m_speaking is still true then and the
    // second press would pause again instead of resuming.
    void toggle(const QString &text, const QUuid &messageID, const std::optional<QUuid> &sessionID) override
    {
        if (m_active == messageID && m_speaking && !m_paused)
            pause();
        else if (m_active == messageID && m_paused)
            resume();
        else
            speak(text, messageID, sessionID);
    }
    // Blank text only sets the error: the message that was active and both flags stay as they
    // were. Any other text replaces the active message and clears a pause. Both outcomes emit
    // changed(), so listeners hear of a refusal too.
    void speak(const QString &text, const std::optional<QUuid> &messageID, const std::optional<QUuid> &) override
    {
        if (text.trimmed().isEmpty()) {
            m_error = QStringLiteral("Nothing to read.");
        } else {
            m_active = messageID;
            m_speaking = true;
            m_paused = false;
        }
        Q_EMIT changed();
    }
    void pause() override
    {
        m_paused = true;
        Q_EMIT changed();
    }
    void resume() override
    {
        m_paused = false;
        Q_EMIT changed();
    }
    void rewind() override { ++rewinds; }
    // Resets both flags and the active id before emitting, so a listener that reads the state from
    // inside changed() already finds the reader idle.
    void stop() override
    {
        m_speaking = m_paused = false;
        m_active.reset();
        Q_EMIT changed();
    }
    // Stops whatever is active, whichever message is passed. Calling this overload is the same as
    // calling stop() without an argument.
    void stop(const std::optional<QUuid> &) override { stop(); }
    void previewSample() override {}
    void clearError() override
    {
        m_error.reset();
        Q_EMIT changed();
    }
    // Lets a test raise an error without any speech having been asked for. The speaking state and
    // the active message stay untouched, so only the error display can react.
    void fail(const QString &error)
    {
        m_error = error;
        Q_EMIT changed();
    }
    // Counted by rewind(), which emits nothing. Tests read it directly to learn that a press on
    // the rewind button got as far as the reader.
    int rewinds = 0;

private:
    bool m_speaking = false;
    bool m_paused = false;
    std::optional<QUuid> m_active;
    std::optional<QString> m_error;
};

// Builds a record with a fresh id, so two calls of the same tool stay distinct. The arguments are
// the raw JSON text, and an empty string stands for a call without any.
ToolCallRecord call(const QString &name, const QString &arguments)
{
    return ToolCallRecord{QUuid::createUuid().toString(QUuid::WithoutBraces), name, arguments};
}

// Gives a copy of the message a new id; the argument itself is not changed. The id is what the
// reader's active message is compared with, so each message put into a row gets its own.
ChatMessage withID(ChatMessage m)
{
    m.id = QUuid::createUuid();
    return m;
}

// All four actions present, of which only the copy does something. The pointer is captured by
// value and used at each click, so the counter must outlive the row. With null, copies go
// uncounted.
MessageRow::Actions allActions(int *copies = nullptr)
{
    MessageRow::Actions a;
    a.onCopy = [copies] {
        if (copies)
            ++*copies;
    };
    a.onSpeak = [] {};
    a.onRewind = [] {};
    a.onPin = [] {};
    return a;
}

// A row shown at a width, as the transcript would place it.
struct Shown
{
    // The host is held by value and owns the row as its parent, so the row pointer is valid
    // exactly as long as this struct. Whatever the actions or the reader refer to must be declared
    // before the Shown and so be destroyed after it.
    QWidget host;
    MessageRow *row;
    Shown(const ChatMessage &m, const MessageRow::Actions &actions, ReadAloud *reader = nullptr, bool finished = false,
          std::optional<LaneDeskPulse> desk = std::nullopt)
    {
        row = new MessageRow(nullptr, reader, &host);
        MessageRow::Row r;
        r.message = m;
        r.isFinishedTurn = finished;
        r.laneDesk = desk;
        // The content has to be in place before the height is asked for two lines below, because
        // heightForWidth() depends on the message and on the actions given here.
        row->setRow(r, actions);
        host.resize(640, 400);
        row->setGeometry(0, 0, 640, row->heightForWidth(640));
        host.show();
        // Handles the events that showing the host has queued, so tests can read geometry and
        // visibility straight after construction.
        QCoreApplication::processEvents();
    }
};

} // namespace

// Qt Test runs these slots one after another in one process, and a slot with a _data partner once
// per row of its table. The skin, the motion preference and the clipboard are shared by the whole
// process, so a slot that changes the skin or the motion preference sets it back at its end;
// otherwise later slots would start from a different look.
class TestMessageRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowPerKind_data();
    void rowPerKind();
    void userBubbleKeepsToTrailingSide();
    void hoverCopyChipShowsCheckmarkAndStaysUntilReset();
    void footerLeavesOutAbsentActions_data();
    void footerLeavesOutAbsentActions();
    void footerPinnedAndCopied();
    void narrowFooterWrapsRatherThanCuts_data();
    void narrowFooterWrapsRatherThanCuts();
    void speakControlStates_data();
    void speakControlStates();
    void rowFollowsReadAloud();
    void readAloudErrorUnderRepliesWithSpeak();
    void finishedChromeReadyOrLaneDesk();
    void deskChipTintAndShrink();
    void foldedStepsToggleNotesThenDetails();
    void foldedStepsCutLongCrumbAndDetails();
    void compactionMarker();
    void layoutIsCachedPerWidth();
    void aNewReplyWithCodeLaysItsTextOutOnce();
    void newestReplyHoldsTablesBack();
    void glassBubbleRepaintsFromCache();
    void bubblePicturesKeepToABudget();
    void plainTurnSpacesLinesAndSelects();
    void capsuleTextsStayLegible_data();
    void capsuleTextsStayLegible();
    void userBubbleTextStaysLegible_data();
    void userBubbleTextStaysLegible();
};

// The body column is what bodyText() returns and the value column what a screen reader is told.
// They usually agree, but where there is no text to show the body is empty and the value still
// says something: "Empty" for a turn with only an image, "Working" for a blank status.
void TestMessageRows::rowPerKind_data()
{
    QTest::addColumn<ChatMessage>("message");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("tools");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");

    const QList<ToolCallRecord> calls{call(QStringLiteral("read_file"), QStringLiteral("{\"path\":\"a/notes.txt\"}"))};
    QTest::newRow("user") << message(MessageRole::user, QStringLiteral("Fix the build")) << int(MessageRow::Kind::user)
                          << QStringLiteral("Fix the build") << false << QStringLiteral("You") << QStringLiteral("Fix the build");
    QTest::newRow("user image only")
        << message(MessageRole::user, QStringLiteral("![x](data:image/png;base64,iVBORw0KGgo=)")) << int(MessageRow::Kind::user)
        << QString() << false << QStringLiteral("You") << QStringLiteral("Empty");
    QTest::newRow("assistant reply") << message(MessageRole::assistant, QStringLiteral("Done. The build passes."))
                                     << int(MessageRow::Kind::assistant) << QStringLiteral("Done. The build passes.") << false
                                     << QStringLiteral("Mirl") << QStringLiteral("Done. The build passes.");
    QTest::newRow("reply with calls")
        << message(MessageRole::assistant, QStringLiteral("Line one\nLine two"), calls) << int(MessageRow::Kind::assistant)
        << QStringLiteral("Line one\nLine two") << true << QStringLiteral("Mirl") << QStringLiteral("Line one\nLine two");
    // An assistant message with calls but no text becomes a status row, and the placeholder text
    // counts as its body. The same role with text and calls, as in the row above, stays a reply.
    QTest::newRow("status with calls") << message(MessageRole::assistant, QString(), calls) << int(MessageRow::Kind::status)
                                       << QStringLiteral("Working on it…") << true << QStringLiteral("Status")
                                       << QStringLiteral("Working on it…");
    // Whitespace alone counts as no text: this is a status row rather than a reply, with an empty
    // body, since there are no calls to report on.
    QTest::newRow("blank status") << message(MessageRole::assistant, QStringLiteral("  \n")) << int(MessageRow::Kind::status)
                                  << QString() << false << QStringLiteral("Status") << QStringLiteral("Working");
    // The role is user, yet stageKind decides the row: it becomes a lane fold instead of a bubble.
    // The accessible label still follows the role and says "You".
    ChatMessage report = message(MessageRole::user, QStringLiteral("Lane report from Docs.\n\nAll pages written."));
    report.stageKind = StageKind::laneReport;
    QTest::newRow("lane report") << report << int(MessageRow::Kind::laneFold) << QStringLiteral("Lane report from Docs.\n\nAll pages written.")
                                 << false << QStringLiteral("You") << QStringLiteral("Lane report from Docs.\n\nAll pages written.");
}

void TestMessageRows::rowPerKind()
{
    QFETCH(ChatMessage, message);
    QFETCH(int, kind);
    QFETCH(QString, body);
    QFETCH(bool, tools);
    QFETCH(QString, label);
    QFETCH(QString, value);

    // The id is added here and not in the table, so the data rows hold only what decides the kind.
    // All actions are given, which means a missing footer or hover chip is due to the kind of row
    // and not to an absent action.
    Shown shown(withID(message), allActions());
    MessageRow *row = shown.row;
    QCOMPARE(int(row->kind()), kind);
    QCOMPARE(row->accessibleName(), label);
    QCOMPARE(row->accessibleDescription(), value);
    QCOMPARE(row->toolFlow() != nullptr, tools);
    // A lane fold shows its text through its own widget, so the body and the footer of an ordinary
    // turn must not exist beside it.
    if (row->kind() == MessageRow::Kind::laneFold) {
        QVERIFY(row->laneFold());
        QVERIFY(!row->body());
        QVERIFY(!row->footer());
        QVERIFY(row->height() > 0);
    } else {
        QCOMPARE(row->bodyText(), body);
        QCOMPARE(row->body() != nullptr, !body.isEmpty());
        // Replies go through the markdown view; other turns are plain text.
        QCOMPARE(row->markdown() != nullptr, row->kind() == MessageRow::Kind::assistant && !body.isEmpty());
        if (!body.isEmpty() && !row->markdown())
            QCOMPARE(qobject_cast<InkLabel *>(row->body())->text(), body); // plain text, as typed
        // Only replies have a footer; only user turns have hover chips.
        QCOMPARE(row->footer() != nullptr, row->kind() == MessageRow::Kind::assistant);
        QCOMPARE(row->hoverCopyButton() != nullptr, row->kind() == MessageRow::Kind::user);
    }
    // A blank status message without calls draws nothing.
    if (row->kind() == MessageRow::Kind::status && !tools)
        QCOMPARE(row->heightForWidth(640), 0);
    // The data tag names the picture, with its spaces turned into underscores: "lane report" is
    // saved as message_row_lane_report.
    saveShot(&shown.host, QStringLiteral("message_row_") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
}

void TestMessageRows::userBubbleKeepsToTrailingSide()
{
    // One unbroken run of 400 letters has no space to wrap at, which pushes the bubble to its
    // greatest width. The right edge must then still sit on the row's edge at 640, with the
    // minimum gap kept on the left.
    Shown shown(withID(message(MessageRole::user, QString(400, QLatin1Char('w')))), allActions());
    const QRectF bubble = shown.row->bubbleRect();
    QCOMPARE(bubble.right(), 640.0);
    QVERIFY(bubble.left() >= MessageRow::kUserMinLeading);
    // Two paddings are added because the limit is on the text and not on the bubble. The extra 1
    // leaves room for rounding up to whole pixels.
    QVERIFY(bubble.width() <= MessageRow::kUserMaxTextWidth + 2 * MessageRow::kUserPaddingX + 1);
    // A short message makes a small bubble.
    Shown small(withID(message(MessageRole::user, QStringLiteral("Hi"))), allActions());
    QVERIFY(small.row->bubbleRect().width() < 100);
    QCOMPARE(small.row->bubbleRect().right(), 640.0);
    // The stage decides whether the bubble is drawn: 0.01 is not enough.
    small.row->setStage(0.01, 0);
    QVERIFY(!small.row->drawsBubble());
    // Together with the check above this places the threshold: at 0.01 the bubble is left out, at
    // 0.02 it is drawn.
    small.row->setStage(0.02, 0);
    QVERIFY(small.row->drawsBubble());
}

// Follows the chips through a whole round: hidden, fading in on hover, held by the copied state
// after the pointer has left, fading out, hidden. The order of the steps matters, since each one
// starts from the state the one before left behind.
void TestMessageRows::hoverCopyChipShowsCheckmarkAndStaysUntilReset()
{
    int copies = 0;
    MessageRow::Actions actions = allActions(&copies);
    Shown shown(withID(message(MessageRole::user, QStringLiteral("Copy me"))), actions);
    MessageRow *row = shown.row;
    RowButton *copy = row->hoverCopyButton();
    RowButton *speak = row->hoverSpeakButton();
    QVERIFY(copy && speak);
    // The copy chip comes first.
    QVERIFY(copy->geometry().center().x() < speak->geometry().center().x());
    QVERIFY(!copy->isVisible());

    // Hovering is judged by the bubble and not by the whole row, so the pointer goes to the
    // bubble's centre. The point (4, 4) used further down is still inside the row but left of this
    // short bubble.
    QTest::mouseMove(row, row->bubbleRect().center().toPoint());
    QTRY_VERIFY(row->isHovering());
    // The chips fade in over 0.12 s, shown (and clickable) from the start.
    QVERIFY(copy->isVisible());
    // Read before the event loop runs again, while the fade can't have finished. A chip that
    // jumped to full opacity would fail here.
    QVERIFY(copy->opacity() < 1);
    // The wait ends as soon as the value is reached. The 30 seconds only keep a slow machine from
    // failing the test and say nothing about how long the fade lasts.
    QTRY_COMPARE_WITH_TIMEOUT(copy->opacity(), 1.0, 30000);
    copy->click();
    QCOMPARE(copies, 1);
    // The icon and the name change within the click itself, so no waiting is needed here.
    QCOMPARE(copy->symbol(), QStringLiteral("checkmark"));
    QCOMPARE(copy->accessibleName(), QStringLiteral("Copied"));

    // The pointer leaves the bubble; the chips stay while "copied" lasts.
    QTest::mouseMove(row, QPoint(4, 4));
    QTRY_VERIFY(!row->isHovering());
    QVERIFY(copy->isVisible());
    // The copied state ends by itself. With the pointer already away nothing else holds the chips,
    // so its end is what starts the fade out.
    QTRY_VERIFY_WITH_TIMEOUT(!row->isCopied(), 30000);
    // Fading out, the chips let clicks through; then they hide.
    QVERIFY(copy->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTRY_VERIFY_WITH_TIMEOUT(!copy->isVisible(), 30000);
    QCOMPARE(copy->symbol(), QStringLiteral("doc.on.doc"));

    // With less motion asked for, the chips appear and go at once.
    MotionPreference::shared().setReduceMotion(true);
    QTest::mouseMove(row, row->bubbleRect().center().toPoint());
    QTRY_VERIFY(row->isHovering());
    // A plain comparison, not a waiting one: full opacity must be there as soon as the row counts
    // as hovered. The same goes for the chip being hidden right after the pointer leaves.
    QCOMPARE(copy->opacity(), 1.0);
    QTest::mouseMove(row, QPoint(4, 4));
    QTRY_VERIFY(!row->isHovering());
    QVERIFY(!copy->isVisible());
    // The preference is shared by the process. Left on, it would take the animation away from the
    // tests that follow.
    MotionPreference::shared().setReduceMotion(false);

    // Neither action: no hover chips at all.
    Shown bare(withID(message(MessageRole::user, QStringLiteral("Quiet"))), {});
    QVERIFY(!bare.row->hoverCopyButton());
    QVERIFY(!bare.row->hoverSpeakButton());
}

void TestMessageRows::footerLeavesOutAbsentActions_data()
{
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("pin");
    QTest::addColumn<bool>("speak");
    QTest::newRow("copy only") << true << false << false;
    QTest::newRow("pin only") << false << true << false;
    QTest::newRow("speak only") << false << false << true;
    QTest::newRow("all") << true << true << true;
    QTest::newRow("none") << false << false << false;
}

void TestMessageRows::footerLeavesOutAbsentActions()
{
    QFETCH(bool, copy);
    QFETCH(bool, pin);
    QFETCH(bool, speak);
    MessageRow::Actions actions;
    if (copy)
        actions.onCopy = [] {};
    if (pin)
        actions.onPin = [] {};
    if (speak)
        actions.onSpeak = [] {};
    ChatMessage m = withID(message(MessageRole::assistant, QStringLiteral("Reply")));
    // 125 seconds is two minutes and five seconds, far enough from either neighbouring minute that
    // the time the test itself takes does not change the text "2 minutes ago".
    m.createdAt = QDateTime::currentDateTimeUtc().addSecs(-125);
    Shown shown(m, actions);
    ReplyFooter *footer = shown.row->footer();
    if (!copy && !pin && !speak) {
        // A reply without actions has no footer, and its text keeps the
        // bottom padding of the bubble.
        QVERIFY(!footer);
        return;
    }
    QVERIFY(footer);
    // The footer holds all three controls whichever actions are given, and an absent action hides
    // its control. isVisible() is true only when the parents are shown too, which Shown has seen
    // to.
    QCOMPARE(footer->copyButton()->isVisible(), copy);
    QCOMPARE(footer->pinButton()->isVisible(), pin);
    QCOMPARE(footer->speakControl()->isVisible(), speak);
    QCOMPARE(footer->timeText(), QStringLiteral("2 minutes ago"));
    // The visible controls run from the leading edge without gaps for the
    // missing ones.
    QWidget *first = copy ? static_cast<QWidget *>(footer->copyButton())
                          : pin ? static_cast<QWidget *>(footer->pinButton()) : static_cast<QWidget *>(footer->speakControl());
    // The order is copy, pin, speak, and the first one present must start at 0. In "speak only",
    // for example, the speak control moves to the edge instead of keeping room for the two hidden
    // buttons.
    QCOMPARE(first->x(), 0);
}

// Builds the row by hand because Shown has no way to set isPinned. The host on the stack owns the
// row.
void TestMessageRows::footerPinnedAndCopied()
{
    int copies = 0;
    ChatMessage m = withID(message(MessageRole::assistant, QStringLiteral("Reply")));
    QWidget host;
    auto *row = new MessageRow(nullptr, nullptr, &host);
    MessageRow::Row r;
    r.message = m;
    r.isPinned = true;
    row->setRow(r, allActions(&copies));
    row->setGeometry(0, 0, 600, row->heightForWidth(600));
    host.show();
    ReplyFooter *footer = row->footer();
    QCOMPARE(footer->pinButton()->symbol(), QStringLiteral("pin.fill"));
    QCOMPARE(footer->pinButton()->toolTip(), QStringLiteral("Unpin session"));
    QCOMPARE(footer->pinButton()->currentInk(), footer->palette().highlight);
    footer->copyButton()->click();
    QCOMPARE(copies, 1);
    QCOMPARE(footer->copyButton()->symbol(), QStringLiteral("checkmark"));
    QCOMPARE(footer->copyButton()->toolTip(), QStringLiteral("Copied"));
    // Copied and pinned use the same highlight ink. The copy button returns to the primary ink
    // once the copied state ends, while the pin keeps its highlight as long as the session is
    // pinned.
    QCOMPARE(footer->copyButton()->currentInk(), footer->palette().highlight);
    // A footer copy does not touch the hover state.
    QVERIFY(!row->isHovering());
    QTRY_COMPARE_WITH_TIMEOUT(footer->copyButton()->symbol(), QStringLiteral("doc.on.doc"), 30000);
    QCOMPARE(footer->copyButton()->currentInk(), footer->palette().primary);
}

// The line counts follow from the widths: at 640 everything shares one line, at 230 the age drops
// below the controls, and at 150 the speak pill needs a line of its own as well, which makes
// three.
void TestMessageRows::narrowFooterWrapsRatherThanCuts_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    QTest::newRow("wide: one line") << 640 << 1;
    QTest::newRow("split pane: the age below") << 230 << 2;
    QTest::newRow("narrow: the pill below") << 150 << 3;
}

// However narrow the bubble, every control of the footer and the age lie
// whole inside the footer, which lies inside the bubble: a control or the
// age that does not fit goes to the next line.
void TestMessageRows::narrowFooterWrapsRatherThanCuts()
{
    QFETCH(int, width);
    QFETCH(int, lines);
    ChatMessage m = withID(message(MessageRole::assistant, QStringLiteral("Reply")));
    m.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600);
    QWidget host;
    auto *row = new MessageRow(nullptr, nullptr, &host);
    MessageRow::Row r;
    r.message = m;
    row->setRow(r, allActions());
    host.resize(width, 400);
    row->setGeometry(0, 0, width, row->heightForWidth(width));
    host.show();
    QCoreApplication::processEvents();
    ReplyFooter *footer = row->footer();
    QVERIFY(footer);
    // The footer's own coordinates start at 0, so its rectangle is mapped into the row before the
    // two can be compared.
    const QRect inRow(footer->mapTo(row, QPoint()), footer->size());
    QVERIFY(row->rect().contains(inRow));
    // Each line is one button square high, with nothing added between lines. The height is
    // therefore a direct count of the lines: two lines are exactly twice kButtonSquare.
    QCOMPARE(footer->height(), lines * int(ReplyFooter::kButtonSquare));
    for (QWidget *control : {static_cast<QWidget *>(footer->copyButton()), static_cast<QWidget *>(footer->pinButton()),
                             static_cast<QWidget *>(footer->speakControl())}) {
        // Checked before the geometry, since a control that was simply hidden for lack of room
        // could otherwise pass as lying inside the footer.
        QVERIFY(control->isVisible());
        QVERIFY2(footer->rect().contains(control->geometry()),
                 qPrintable(QStringLiteral("%1 at %2..%3 in a footer %4 wide")
                                .arg(control->accessibleName())
                                .arg(control->x())
                                .arg(control->geometry().right())
                                .arg(footer->width())));
    }
    // The pill keeps its natural width.
    QCOMPARE(footer->speakControl()->width(), footer->speakControl()->sizeHint().width());
    const QRectF time = footer->timeRect();
    QVERIFY(QRectF(footer->rect()).contains(time));
    // The age must have at least the width its text needs in the footer's time font. A rectangle
    // inside the footer alone would not rule out a text that has been cut short.
    QVERIFY(time.width() >= QFontMetricsF(Style::font(ReplyFooter::kTimeFontSize)).horizontalAdvance(footer->timeText()));
    QCOMPARE(footer->timeText(), QStringLiteral("3 hours ago"));
}

// Where both flags are set, speaking wins and the pill offers "Pause". The rewind button needs two
// things: playback that is active or paused, and a rewind action. That is why it is missing both
// in "idle" and in "speaking, no rewind".
void TestMessageRows::speakControlStates_data()
{
    QTest::addColumn<bool>("speaking");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("rewind");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("rewindShown");
    QTest::newRow("idle") << false << false << true << "speaker.wave.2.fill" << "Play" << "Play voice" << false;
    QTest::newRow("speaking") << true << false << true << "pause.fill" << "Pause" << "Pause" << true;
    QTest::newRow("paused") << false << true << true << "play.fill" << "Resume" << "Resume" << true;
    QTest::newRow("both flags") << true << true << true << "pause.fill" << "Pause" << "Pause" << true;
    QTest::newRow("speaking, no rewind") << true << false << false << "pause.fill" << "Pause" << "Pause" << false;
}

void TestMessageRows::speakControlStates()
{
    QFETCH(bool, speaking);
    QFETCH(bool, paused);
    QFETCH(bool, rewind);
    QFETCH(QString, symbol);
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    QFETCH(bool, rewindShown);
    SpeakControl control;
    control.setRewindAvailable(rewind);
    control.setFlags(speaking, paused);
    // The control is shown without a parent or layout, so it is given its preferred size by hand.
    // The comparison of the x positions below needs that geometry.
    control.resize(control.sizeHint());
    control.show();
    QCOMPARE(control.pillSymbol(), symbol);
    QCOMPARE(control.pillText(), text);
    QCOMPARE(control.pill()->toolTip(), tooltip);
    QCOMPARE(control.pill()->accessibleName(), text);
    QCOMPARE(control.rewindButton()->isVisible(), rewindShown);
    if (rewindShown)
        QVERIFY(control.rewindButton()->x() < control.pill()->x());
    // The control only reports presses; its look comes from the flags.
    QSignalSpy plays(&control, &SpeakControl::playPauseRequested);
    control.pill()->click();
    QCOMPARE(plays.count(), 1);
    // The symbol is the same after the click as before it. The owner has to act on the signal and
    // call setFlags() again for the look to change.
    QCOMPARE(control.pillSymbol(), symbol);
}

// Runs the whole loop: a press calls the action, the action changes the reader, the reader emits
// changed(), and the row updates its control. It all happens within the click, so the states are
// compared without waiting.
void TestMessageRows::rowFollowsReadAloud()
{
    StandInReader reader;
    ChatMessage m = withID(message(MessageRole::assistant, QStringLiteral("Read this reply.")));
    MessageRow::Actions actions;
    // The message is captured by value and the reader by reference. The reader is declared before
    // the rows and so outlives them and their lambdas.
    actions.onSpeak = [&reader, m] { reader.toggle(MessageText::bodyText(m), m.id, std::nullopt); };
    actions.onRewind = [&reader] { reader.rewind(); };
    Shown shown(m, actions, &reader);
    SpeakControl *control = shown.row->footer()->speakControl();
    QCOMPARE(control->state(), SpeakControl::State::idle);
    control->pill()->click();
    QCOMPARE(control->state(), SpeakControl::State::speaking);
    QVERIFY(control->rewindButton()->isVisible());
    control->rewindButton()->click();
    QCOMPARE(reader.rewinds, 1);
    control->pill()->click();
    // The reader reports both speaking and paused at this point, and the control must still end up
    // in the paused state.
    QCOMPARE(control->state(), SpeakControl::State::paused);
    control->pill()->click();
    QCOMPARE(control->state(), SpeakControl::State::speaking);
    // Another message being read leaves this row idle.
    reader.speak(QStringLiteral("Other"), QUuid::createUuid(), std::nullopt);
    // The reader is speaking, but its active id belongs to another message. The row has to compare
    // ids and not just look at isSpeaking().
    QCOMPARE(control->state(), SpeakControl::State::idle);
    QVERIFY(!control->rewindButton()->isVisible());
    saveShot(&shown.host, QStringLiteral("message_row_speaking"));

    // A user row's hover chip follows the same state.
    ChatMessage u = withID(message(MessageRole::user, QStringLiteral("Say it")));
    MessageRow::Actions userActions;
    userActions.onSpeak = [&reader, u] { reader.toggle(u.content, u.id, std::nullopt); };
    Shown user(u, userActions, &reader);
    // click() works without the pointer being over the bubble. The reader is still on the other
    // message, so toggle() takes its last branch and starts reading this one.
    user.row->hoverSpeakButton()->click();
    // Unlike the footer's pill, the hover chip keeps its speaker symbol while reading. The state
    // shows in the tooltip, which now offers to stop.
    QCOMPARE(user.row->hoverSpeakButton()->symbol(), QStringLiteral("speaker.wave.2.fill"));
    QCOMPARE(user.row->hoverSpeakButton()->toolTip(), QStringLiteral("Stop playback"));
}

// Both rows share one reader and neither of them is being read, so the speak action alone decides
// which row shows the error.
void TestMessageRows::readAloudErrorUnderRepliesWithSpeak()
{
    StandInReader reader;
    MessageRow::Actions speak;
    speak.onSpeak = [] {};
    MessageRow::Actions copyOnly;
    copyOnly.onCopy = [] {};
    Shown withSpeak(withID(message(MessageRole::assistant, QStringLiteral("One"))), speak, &reader);
    Shown withoutSpeak(withID(message(MessageRole::assistant, QStringLiteral("Two"))), copyOnly, &reader);
    const int before = withSpeak.row->heightForWidth(640);
    reader.fail(QStringLiteral("Nothing to read."));
    QCOMPARE(withSpeak.row->errorText(), QStringLiteral("Nothing to read."));
    // The error takes up room of its own under the reply. The height has to grow with it, and come
    // back to exactly the earlier value once the error is cleared.
    QVERIFY(withSpeak.row->heightForWidth(640) > before);
    QCOMPARE(withoutSpeak.row->errorText(), QString());
    reader.clearError();
    QCOMPARE(withSpeak.row->errorText(), QString());
    QCOMPARE(withSpeak.row->heightForWidth(640), before);
}

void TestMessageRows::finishedChromeReadyOrLaneDesk()
{
    const ChatMessage m = withID(message(MessageRole::assistant, QStringLiteral("All done.")));
    {
        // No finished turn, no chrome at all. The block destroys this row before the next ones are
        // built.
        Shown notFinished(m, allActions());
        QVERIFY(!notFinished.row->readyCapsule() && !notFinished.row->deskChip());
    }
    // Tasks alone do not count as lane activity: even with three of them the finished reply shows
    // the ready capsule. One queued lane, as set further down, is enough to swap it for the desk
    // chip. The two exclude each other.
    LaneDeskPulse tasksOnly;
    tasksOnly.tasks = 3;
    Shown ready(m, allActions(), nullptr, true, tasksOnly);
    QVERIFY(ready.row->readyCapsule());
    QVERIFY(!ready.row->deskChip());
    QCOMPARE(ready.row->readyCapsule()->accessibleName(), QStringLiteral("Ready for your next message"));
    saveShot(&ready.host, QStringLiteral("message_row_finished_ready"));
    LaneDeskPulse queued;
    queued.queued = 1;
    Shown desk(m, allActions(), nullptr, true, queued);
    QVERIFY(desk.row->deskChip());
    QVERIFY(!desk.row->readyCapsule());
}

void TestMessageRows::deskChipTintAndShrink()
{
    LaneDeskPulse pulse;
    pulse.running = 1;
    pulse.waitingNames = {QStringLiteral("Docs")};
    DeskActivityChip chip(pulse);
    QCOMPARE(chip.tint(), MirlTheme::accent());
    QCOMPARE(chip.toolTip(), pulse.help());
    QCOMPARE(chip.lines(), QStringList{pulse.stageLabel()});
    // One lane is still running in this pulse, so the change of tint shows that needing the user
    // outranks running.
    pulse.needsYou = 1;
    pulse.needsNames = {QStringLiteral("Docs")};
    chip.setPulse(pulse);
    QCOMPARE(chip.tint(), QColor(0xF2, 0x52, 0x47));

    // A long line wraps to two lines, shrinks, and never goes past 420 points.
    LaneDeskPulse busy;
    // Forty names make a label far too long for two lines at full size, so the wrapping, the
    // shrinking and the width limit all come into play.
    for (int i = 0; i < 40; ++i)
        busy.waitingNames.append(QStringLiteral("Lane with a long name %1").arg(i));
    busy.running = 40;
    chip.setPulse(busy);
    QVERIFY(chip.lines().size() <= DeskActivityChip::kMaxLines);
    // The shrinking stops at kMinScale of the normal text size. The 0.01 absorbs rounding in the
    // font's point size.
    QVERIFY(chip.textFont().pointSizeF() >= DeskActivityChip::kTextSize * DeskActivityChip::kMinScale - 0.01);
    // The widest chip allowed is built from its parts: padding on both sides, the mark, the gap
    // and the widest text, all inside the capsule's outer size. The height of 1 does not matter,
    // as only the width is read.
    QVERIFY(chip.sizeHint().width() <= int(FrostCapsule::outerSize(QSizeF(2 * FrostCapsule::kPaddingX + DeskActivityChip::kMarkSize
                                                                          + DeskActivityChip::kGap + DeskActivityChip::kMaxTextWidth, 1)).width()));
}

void TestMessageRows::foldedStepsToggleNotesThenDetails()
{
    const QList<ToolCallRecord> calls{call(QStringLiteral("run_shell"), QStringLiteral("{\"command\":\"make\"}")),
                                      call(QStringLiteral("read_file"), QStringLiteral("{\"path\":\"src/a.cpp\"}")),
                                      call(QStringLiteral("web_search"), QStringLiteral("{\"query\":\"qt layouts\"}"))};
    FoldedTools tools(calls, {QStringLiteral("Looking at the build."), QStringLiteral("Checking the docs.")});
    tools.resize(600, tools.heightForWidth(600));
    tools.show();
    // The title sums up the calls in order, one phrase each. Of the path src/a.cpp only the file
    // name appears.
    QCOMPARE(tools.toggle()->title(), QStringLiteral("Ran 1 command, read a.cpp, searched"));
    QCOMPARE(tools.toggle()->toolTip(), QStringLiteral("Show tool steps"));
    // Closed: one line, nothing of the list laid out.
    const int closed = tools.heightForWidth(600);
    // A closed fold reports no texts, and its height is that of the toggle alone. Folded steps
    // therefore take up one line and no more.
    QVERIFY(tools.shownTexts().isEmpty());
    QCOMPARE(closed, tools.toggle()->sizeFor(600).height());

    QSignalSpy toggled(&tools, &FoldedTools::toggled);
    tools.toggle()->click();
    QCOMPARE(toggled.count(), 1);
    QVERIFY(tools.isOpen());
    QCOMPARE(tools.toggle()->toolTip(), QStringLiteral("Hide tool steps"));
    // Notes come first, then one line per call: the tool's name, two spaces and the detail drawn
    // from its JSON. For src/a.cpp the detail is again only a.cpp.
    QCOMPARE(tools.shownTexts(), (QStringList{QStringLiteral("Looking at the build."), QStringLiteral("Checking the docs."),
                                              QStringLiteral("run_shell  make"), QStringLiteral("read_file  a.cpp"),
                                              QStringLiteral("web_search  qt layouts")}));
    QVERIFY(tools.heightForWidth(600) > closed);
    saveShot(&tools, QStringLiteral("folded_tools_open"));
    tools.toggle()->click();
    QVERIFY(tools.shownTexts().isEmpty());
    // Closing must bring back exactly the first height, which would show any leftover of the open
    // list.
    QCOMPARE(tools.heightForWidth(600), closed);

    // A message's own calls show without notes.
    FoldedTools flow(calls, {});
    flow.setOpen(true);
    QCOMPARE(flow.shownTexts().size(), 3);
}

void TestMessageRows::foldedStepsCutLongCrumbAndDetails()
{
    QList<ToolCallRecord> calls;
    // Three calls with long names and no arguments, joined by one file edit, give a summary that
    // can't fit in 200 pixels.
    for (const QString &name : {QStringLiteral("first_very_long_tool_name_here"), QStringLiteral("second_long_tool"),
                                QStringLiteral("third_long_tool")})
        calls.append(call(name, QString()));
    calls.append(call(QStringLiteral("write_file"), QStringLiteral("{\"path\":\"some/very/long/path/to/the_last_file_name.txt\"}")));
    FoldedTools tools(calls, {});
    tools.resize(200, 100);
    // The text has less than the full 200 pixels: the gap and the chevron beside it are taken off
    // first, as they share the toggle's line.
    const QStringList lines = tools.toggle()->linesFor(200 - FoldToggle::kGap - FoldToggle::kChevronSize);
    QCOMPARE(lines.size(), 1);
    // The middle goes; both ends stay.
    QVERIFY(lines.first().contains(QChar(0x2026)));
    // The edit leads the summary although its call was added last. The start and the closing "+1"
    // are the parts a reader needs, so the cut has to fall between them.
    QVERIFY(lines.first().startsWith(QStringLiteral("edited")));
    QVERIFY(lines.first().endsWith(QStringLiteral("+1")));
    QVERIFY(tools.toggle()->sizeFor(200).width() <= 200);

    // A long command wraps to three lines at most.
    const QString command = QStringList(40, QStringLiteral("word")).join(QLatin1Char(' '));
    // Forty four-letter words with spaces between them are 199 characters, which is much more than
    // three lines at a width of 160.
    FoldedTools shell({call(QStringLiteral("run_shell"), QStringLiteral("{\"command\":\"%1\"}").arg(command))}, {});
    shell.resize(160, 100);
    shell.setOpen(true);
    shell.resize(160, shell.heightForWidth(160));
    const QString shown = shell.shownTexts().value(0);
    // Two line breaks mean three lines. The ellipsis at the end shows that the rest of the command
    // was cut off and not just left unwrapped.
    QCOMPARE(shown.count(QLatin1Char('\n')), 2);
    QVERIFY(shown.endsWith(QChar(0x2026)));
}

void TestMessageRows::compactionMarker()
{
    ChatMessage empty = withID(message(MessageRole::compaction, QString()));
    CompactionMarkerRow marker(empty);
    // An empty message still gets a visible label, the word "Compacted". The description stays
    // empty, since there is no text to read out.
    QCOMPARE(marker.label(), QStringLiteral("Compacted"));
    QCOMPARE(marker.accessibleName(), QStringLiteral("Compacted"));
    QCOMPARE(marker.accessibleDescription(), QString());
    // The text is passed on as it is, with its outer spaces and its line break. The break is also
    // what puts the height check below to the test: two lines of text must not make the marker
    // taller.
    const QString untrimmed = QStringLiteral("  Context compacted\nkept 12 messages  ");
    marker.setMessage(withID(message(MessageRole::compaction, untrimmed)));
    QCOMPARE(marker.label(), untrimmed);
    QCOMPARE(marker.accessibleDescription(), untrimmed);
    // One line high, whatever the text holds.
    QCOMPARE(marker.sizeHint().height(), CompactionMarkerRow(empty).sizeHint().height());
    marker.resize(500, marker.sizeHint().height());
    saveShot(&marker, QStringLiteral("compaction_marker"));
}

// Guards against layout work done twice. A long reply is costly to lay out, and a code block
// inside it needs its own view sized as part of that same pass.
void TestMessageRows::aNewReplyWithCodeLaysItsTextOutOnce()
{
    // As the transcript makes a row: its width first, then its message.
    QString reply;
    for (int i = 0; i < 20; ++i)
        reply += QStringLiteral("Paragraph %1 of the reply, long enough to wrap at a narrow width.\n\n").arg(i);
    reply += QStringLiteral("```cpp\nint main() { return 0; }\n```\n");
    QWidget host;
    host.resize(640, 400);
    auto *row = new MessageRow(nullptr, nullptr, &host);
    // The width is set before the message so that the first layout already uses the final 640. If
    // the message came first, it would be laid out at the default width and then again.
    row->resize(640, row->height());
    MessageRow::Row r;
    r.message = withID(message(MessageRole::assistant, reply));
    row->setRow(r, allActions());
    row->setGeometry(0, 0, 640, row->heightForWidth(640));
    host.resize(640, row->height());
    host.show();
    // Waits for the real window, because showing and the first paint are further moments at which
    // a second layout could slip in.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto *text = row->findChild<MarkdownTextView *>();
    QVERIFY(text);
    QVERIFY(!text->codeBlockViews().isEmpty());
    QVERIFY(text->codeBlockViews().first()->width() > 0);
    // One layout has to serve setRow(), heightForWidth(), setGeometry() and showing together. The
    // checks above make sure that this single pass also gave the code block a width.
    QCOMPARE(text->layoutCount(), 1);
    saveShot(&host, QStringLiteral("message_row_reply_with_code"));
}

void TestMessageRows::layoutIsCachedPerWidth()
{
    QString longReply;
    for (int i = 0; i < 200; ++i)
        longReply += QStringLiteral("Line %1 of a long reply with some words in it.\n").arg(i);
    Shown shown(withID(message(MessageRole::assistant, longReply)), allActions());
    MessageRow *row = shown.row;
    // The height is asked for before the count is read, so a layout this question might cause is
    // already included and the loop starts from a settled count.
    const int height = row->heightForWidth(640);
    const int layouts = row->layoutCount();
    for (int i = 0; i < 3; ++i) {
        row->repaint();
        QCOMPARE(row->heightForWidth(640), height);
    }
    QCOMPARE(row->layoutCount(), layouts);
    // A new width lays out again, once.
    row->resize(400, row->heightForWidth(400));
    // Both heightForWidth(400) and the resize to 400 need a layout at the new width, yet together
    // they may add only one.
    QCOMPARE(row->layoutCount(), layouts + 1);
    QVERIFY(row->heightForWidth(400) > height);
    // The same row shown again with the same message keeps its layout.
    MessageRow::Row same = row->row();
    row->setRow(same, allActions());
    // Setting the row again builds a new Row value and new actions, but the message is equal, and
    // that must be enough to keep the layout.
    QCOMPARE(row->layoutCount(), layouts + 1);
}

void TestMessageRows::newestReplyHoldsTablesBack()
{
    const QString table = QStringLiteral("Results:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
    QWidget host;
    auto *row = new MessageRow(nullptr, nullptr, &host);
    MessageRow::Row r;
    r.message = withID(message(MessageRole::assistant, table));
    // Marks the row whose tables are to be held back at first. The same text without this flag, at
    // the end of the test, builds its table at once.
    r.softTables = true;
    row->setRow(r, allActions());
    row->setGeometry(0, 0, 600, 300);
    host.show();
    QVERIFY(!row->allowTables());
    // While tables are held back, the markdown view is in its streaming mode. The two change
    // together: when allowTables() turns true the view leaves that mode, without any call from the
    // test.
    QVERIFY(row->markdown()->isStreaming());
    QTRY_VERIFY_WITH_TIMEOUT(row->allowTables(), 30000);
    QVERIFY(!row->markdown()->isStreaming());

    // A row shown before and then filled out of sight (the transcript makes
    // a long reply's row so, to take the live text's place) already reads as
    // it will show: coming on screen reads its text no second time.
    auto *prepared = new MessageRow(nullptr, nullptr, &host);
    prepared->setGeometry(0, 0, 600, 300);
    prepared->show();
    prepared->hide();
    prepared->setRow(r, allActions());
    QVERIFY(prepared->markdown()->isStreaming());
    // The block ids are joined into one string as a fingerprint of the parsed text. Equal strings
    // after show() mean that the row kept the blocks it had made while hidden.
    const QString blocksOutOfSight = prepared->markdown()->blockIds().join(QLatin1Char(' '));
    prepared->show();
    QVERIFY(!prepared->allowTables());
    QVERIFY(prepared->markdown()->isStreaming());
    QCOMPARE(prepared->markdown()->blockIds().join(QLatin1Char(' ')), blocksOutOfSight);

    // Any other reply builds its tables at once.
    Shown other(withID(message(MessageRole::assistant, table)), allActions());
    QVERIFY(other.row->allowTables());
    QVERIFY(!other.row->markdown()->isStreaming());
}

// Scrolling a long transcript paints row after row: the bubble pictures kept
// stay within their budget, the least recently painted letting theirs go.
void TestMessageRows::bubblePicturesKeepToABudget()
{
    QWidget host;
    host.resize(640, 400);
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(QColor(40, 60, 90));
    // The picture belongs to the stage the rows sit on. It is set before any row is made, so each
    // bubble has a backdrop to blur from its first paint.
    StageBackdrop::of(&host)->setPicture(picture);
    QString reply;
    for (int i = 0; i < 12; ++i)
        reply += QStringLiteral("Line %1 of a reply tall enough for a large bubble.\n\n").arg(i);
    QList<MessageRow *> rows;
    for (int i = 0; i < 120; ++i) {
        auto *row = new MessageRow(nullptr, nullptr, &host);
        MessageRow::Row r;
        r.message = withID(message(MessageRole::assistant, reply));
        row->setRow(r, {});
        row->setGeometry(0, 0, 640, row->heightForWidth(640));
        row->setStage(0.62, 0.2);
        rows.append(row);
    }
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // A bubble still moving towards its stage values would be painted differently from one frame
    // to the next, so the counts below wait until every row has come to rest.
    QTRY_VERIFY(std::none_of(rows.cbegin(), rows.cend(), [](MessageRow *row) { return row->isBubbleAnimating(); }));
    // Each row painted alone, as a scroll step paints the rows it reaches.
    const auto paint = [](MessageRow *row) {
        QImage image(row->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // With empty render flags only the row's own painting is done, without its child widgets.
        // The texts are left out and just the bubble is drawn.
        row->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    };
    qint64 painted = 0;
    for (MessageRow *row : std::as_const(rows)) {
        paint(row);
        // The memory a bubble's picture would take: its size with two pixels added each way, at
        // four bytes a pixel. A bubble of 640 by 400 counts as 642 * 402 * 4 = 1,032,336 bytes.
        painted += qint64(std::ceil(row->bubbleRect().width() + 2)) * qint64(std::ceil(row->bubbleRect().height() + 2)) * 4;
    }
    // Checks the test's own premise. Were the rows too small to overflow the budget, the checks
    // below would pass without any picture ever having been dropped.
    QVERIFY2(painted > 2 * MessageRow::kBubblePicturesMaxBytes, "the rows' pictures together exceed the budget");
    // Keeping nothing would also stay within the budget, so the kept amount must be above zero as
    // well.
    QVERIFY(MessageRow::keptBubbleBytes() > 0);
    QVERIFY(MessageRow::keptBubbleBytes() <= MessageRow::kBubblePicturesMaxBytes);

    // The newest painted is copied from its picture; the oldest paints afresh.
    const int newest = rows.last()->bubblePaintCount();
    // The order counts: the last row was painted most recently, so its picture is still there and
    // the paint count stands still. The first row lost its picture to later ones and has to paint
    // once more.
    paint(rows.last());
    QCOMPARE(rows.last()->bubblePaintCount(), newest);
    const int oldest = rows.first()->bubblePaintCount();
    paint(rows.first());
    QCOMPARE(rows.first()->bubblePaintCount(), oldest + 1);

    // Rows that go let go of their share.
    qDeleteAll(rows);
    // The total is shared by all rows in the process, and zero means that each destructor gave
    // back its share. Deleting the rows before the host is fine, since a deleted child takes
    // itself off its parent's list.
    QCOMPARE(MessageRow::keptBubbleBytes(), 0);
}

void TestMessageRows::glassBubbleRepaintsFromCache()
{
    Shown shown(withID(message(MessageRole::assistant, QStringLiteral("A reply over the glass."))), {});
    MessageRow *row = shown.row;
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(QColor(40, 60, 90));
    StageBackdrop::of(&shown.host)->setPicture(picture);
    row->setStage(0.62, 0.2);
    // The new stage values are reached through an animation. Counting starts only after it has
    // ended, with one repaint to fill the cache.
    QTRY_VERIFY(!row->isBubbleAnimating());
    row->repaint();
    const int first = row->bubblePaintCount();
    QVERIFY(first > 0);

    // An unchanged bubble is copied, not painted again.
    row->repaint();
    row->repaint();
    QCOMPARE(row->bubblePaintCount(), first);

    // Its place over the stage and a backdrop as dark only shift the blurred
    // stage under the kept tints; a new size, a new skin or a stage light
    // enough to need the reading shade paints them afresh.
    row->move(0, 7);
    row->repaint();
    picture.fill(QColor(20, 30, 50));
    StageBackdrop::of(&shown.host)->setPicture(picture);
    row->repaint();
    QCOMPARE(row->bubblePaintCount(), first);
    // Only the width changes, by 40. The kept tints have the old size and can't be reused, so
    // exactly one new painting is expected.
    row->resize(row->width() - 40, row->height());
    row->repaint();
    QCOMPARE(row->bubblePaintCount(), first + 1);
    SkinStore::shared().apply(QStringLiteral("linen-morning"), false);
    row->repaint();
    QCOMPARE(row->bubblePaintCount(), first + 2);
    // Back to the first skin, so the comparison below and the tests that follow do not run under
    // the light one.
    SkinStore::shared().apply(QStringLiteral("basalt"), false);

    // The copy looks as the bubble painted in place does.
    row->move(0, 0);
    QImage copied(row->size(), QImage::Format_ARGB32_Premultiplied);
    copied.fill(Qt::transparent);
    row->render(&copied, QPoint(), QRegion(), QWidget::RenderFlags()); // without the text
    QImage direct(row->size(), QImage::Format_ARGB32_Premultiplied);
    direct.fill(Qt::transparent);
    {
        QPainter painter(&direct);
        painter.setRenderHint(QPainter::Antialiasing);
        // Paints the same bubble straight into an image, past the cache, with the context the
        // stage gives for this row. The result is what the cached copy is measured against.
        MessageChrome::assistantBubble(0.62).paint(painter, row->bubbleRect(), StageBackdrop::of(row)->contextFor(row));
    }
    // The largest difference in any channel of any pixel, alpha included. One visibly wrong spot
    // is enough to fail, where an average over the image would hide it.
    int worst = 0;
    for (int y = 0; y < direct.height(); ++y)
        for (int x = 0; x < direct.width(); ++x) {
            const QRgb a = copied.pixel(x, y);
            const QRgb b = direct.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    // The kept tints are blended among themselves before they meet the
    // stage, which rounds a level or three apart in eight bits: no more.
    QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));

    // The row has moved and the skin has changed back since the last count, so one repaint brings
    // the cache up to date. The step counted afterwards is then due to the light backdrop alone.
    row->repaint();
    const int beforeLight = row->bubblePaintCount();
    picture.fill(QColor(200, 190, 170));
    StageBackdrop::of(&shown.host)->setPicture(picture);
    row->repaint();
    QCOMPARE(row->bubblePaintCount(), beforeLight + 1);
}

void TestMessageRows::plainTurnSpacesLinesAndSelects()
{
    // The markup in the second line is there to show that a user's text is not interpreted: the
    // tags must come out of the selection and the clipboard as typed.
    Shown shown(withID(message(MessageRole::user, QStringLiteral("first line\nsecond <b>line</b>"))), {});
    auto *text = qobject_cast<InkLabel *>(shown.row->body());
    QVERIFY(text);
    // Lines are the stage's line spacing apart.
    const double spacing = StageTypographySettings::shared().lineSpacing();
    QCOMPARE(text->lineSpacing(), spacing);
    // Each laid-out line is whole pixels high and the total is rounded up: up
    // to a pixel per line and one for the total over the font's own height.
    const QFontMetricsF fm(text->font());
    constexpr double rounding = 2.5;
    QVERIFY2(std::abs(text->heightForWidth(text->width()) - (2 * fm.height() + spacing)) <= rounding,
             qPrintable(QStringLiteral("%1 vs %2").arg(text->heightForWidth(text->width())).arg(2 * fm.height() + spacing)));
    // Two lines have one gap between them, so 10 more spacing makes the text 10 higher and not 20.
    text->setLineSpacing(spacing + 10);
    QVERIFY(std::abs(text->heightForWidth(text->width()) - (2 * fm.height() + spacing + 10)) <= rounding);
    // The pointer positions below are worked out with the normal spacing, so it has to be back
    // before the drag.
    text->setLineSpacing(spacing);

    // A drag over the second line selects it as typed; Ctrl+C copies it.
    const int y = int(fm.height() + spacing + fm.height() / 2);
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(0, y));
    QTest::mouseMove(text, QPoint(text->width() - 1, y));
    // The drag ends at the last pixel inside the label, on the same height, so the selection
    // covers the second line and nothing of the first.
    QTest::mouseRelease(text, Qt::LeftButton, {}, QPoint(text->width() - 1, y));
    QCOMPARE(text->selectedText(), QStringLiteral("second <b>line</b>"));
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second <b>line</b>"));
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(text->selectedText(), QStringLiteral("first line\nsecond <b>line</b>"));
    // A double click takes the word under the pointer.
    QTest::mouseDClick(text, Qt::LeftButton, {}, QPoint(3, int(fm.height() / 2)));
    QCOMPARE(text->selectedText(), QStringLiteral("first"));
}

void TestMessageRows::capsuleTextsStayLegible_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<QColor>("stage");
    QTest::addColumn<bool>("asDesigned"); // the designed colours already read
    QTest::newRow("linen-morning, light stage") << QStringLiteral("linen-morning") << QColor(0xF3, 0xEE, 0xE4) << false;
    // An invalid colour means that no picture is set on the stage, so the capsules have to be
    // legible without one as well.
    QTest::newRow("linen-morning, no picture") << QStringLiteral("linen-morning") << QColor() << false;
    QTest::newRow("basalt, dark stage") << QStringLiteral("basalt") << QColor(0x12, 0x14, 0x18) << true;
}

void TestMessageRows::capsuleTextsStayLegible()
{
    QFETCH(QString, skin);
    QFETCH(QColor, stage);
    QFETCH(bool, asDesigned);
    SkinStore::shared().apply(skin, false);
    QWidget host;
    host.resize(600, 200);
    if (stage.isValid()) {
        QImage picture(600, 200, QImage::Format_RGB32);
        picture.fill(stage);
        StageBackdrop::of(&host)->setPicture(picture);
    }
    auto *ready = new ReadyCapsule(&host);
    LaneDeskPulse pulse;
    pulse.running = 1;
    pulse.waitingNames = {QStringLiteral("Docs")};
    auto *desk = new DeskActivityChip(pulse, &host);
    desk->move(0, 80);
    host.show();
    // The fill is read as it was painted, so the window must have been on screen before the ratios
    // are taken.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    saveShot(&host, QStringLiteral("capsules_") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));

    // Text on the capsules reaches 4.5:1 against the capsule as painted.
    const auto ratio = [](const QColor &ink, const QColor &fill) {
        const double a = ink.alphaF();
        const QColor seen = QColor::fromRgbF(float(ink.redF() * a + fill.redF() * (1 - a)),
                                             float(ink.greenF() * a + fill.greenF() * (1 - a)),
                                             float(ink.blueF() * a + fill.blueF() * (1 - a)));
        return contrastRatio(seen, fill);
    };
    const double readyRatio = ratio(ready->textInk(), ready->paintedFill());
    const double deskRatio = ratio(desk->textInk(), desk->paintedFill());
    QVERIFY2(readyRatio >= kMinimumTextContrast, qPrintable(QString::number(readyRatio)));
    QVERIFY2(deskRatio >= kMinimumTextContrast, qPrintable(QString::number(deskRatio)));
    // Where the designed colours already read well they must be used unchanged. This keeps the
    // adjustment for contrast from altering skins that do not need it.
    if (asDesigned) {
        QCOMPARE(ready->textInk(), MirlTheme::faded(MirlTheme::text(), ReadyCapsule::kTextOpacity));
        QCOMPARE(desk->textInk(), MirlTheme::accent());
    }
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
}

// The light skin is tried over a dark stage too, since the bubble lets the stage through and the
// text's contrast then depends on both.
void TestMessageRows::userBubbleTextStaysLegible_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<QColor>("stage");
    QTest::newRow("linen-morning, light stage") << QStringLiteral("linen-morning") << QColor(0xF3, 0xEE, 0xE4);
    QTest::newRow("linen-morning, dark stage") << QStringLiteral("linen-morning") << QColor(0x12, 0x14, 0x18);
    QTest::newRow("basalt, dark stage") << QStringLiteral("basalt") << QColor(0x12, 0x14, 0x18);
}

void TestMessageRows::userBubbleTextStaysLegible()
{
    QFETCH(QString, skin);
    QFETCH(QColor, stage);
    SkinStore::shared().apply(skin, false);
    Shown shown(withID(message(MessageRole::user, QStringLiteral("Please tidy the parser."))), allActions());
    QImage picture(640, 400, QImage::Format_RGB32);
    picture.fill(stage);
    StageBackdrop::of(&shown.host)->setPicture(picture);
    // The stage's brightness is worked out from the same colour that fills the picture, so the
    // value handed to setStage() agrees with what lies behind the bubble.
    const double floor = ColorMath::relativeLuminance({stage.redF(), stage.greenF(), stage.blueF()});
    shown.row->setStage(0.62, floor);
    QTRY_VERIFY(!shown.row->isBubbleAnimating());
    // Grabs the finished window and not the row alone, so the colours read below include the stage
    // showing through the bubble.
    const QImage image = shown.host.grab().toImage();
    saveShot(image, QStringLiteral("user_bubble_") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));

    // The text reaches 4.5:1 against the bubble as painted, beside the text.
    const QRectF bubble = shown.row->bubbleRect().translated(shown.row->pos());
    // Five pixels in from the right edge at half height lies in the bubble's side padding. The
    // pixel there is the bubble's own colour without any of the text.
    const QColor glass = image.pixelColor(QPoint(int(bubble.right() - 5), int(bubble.center().y())));
    const QColor ink = qobject_cast<InkLabel *>(shown.row->body())->ink();
    const double a = ink.alphaF();
    // The ink is blended over the glass by its alpha. At 0.8, for instance, each channel is 0.8 of
    // the ink plus 0.2 of the glass.
    const ColorMath::Rgb seen{ink.redF() * a + glass.redF() * (1 - a), ink.greenF() * a + glass.greenF() * (1 - a),
                              ink.blueF() * a + glass.blueF() * (1 - a)};
    const double ratio = ColorMath::contrastRatio(seen, {glass.redF(), glass.greenF(), glass.blueF()});
    QVERIFY2(ratio >= kMinimumTextContrast, qPrintable(QString::number(ratio)));
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
}

// Supplies main() with an application object for the widgets and runs the slots. The moc include
// after it is needed because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestMessageRows)
#include "tst_message_rows.moc"
