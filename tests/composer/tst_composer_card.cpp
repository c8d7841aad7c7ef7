// The composer's input card over a real view model and the stand-in service:
// what Return sends and when it does nothing, Send turning into Queue and the
// Stop button during a live run, queued notes reaching the session in order
// when the run ends, stopping with a note, the attachment chips and their
// removal, and pictures of the card under a dark and a light skin.
#include "../session/SessionFixture.h"
#include "composer/views/AttachmentChip.h"
#include "composer/views/ComposerInputCard.h"
#include "kit/PromptField.h"
#include "composer/views/ContextDial.h"
#include "model/Conversation.h"
#include "support/Shots.h"
#include "kit/IconButton.h"
#include "theme/MotionPreference.h"
#include "composer/views/ComposerFieldHook.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include <QApplication>
#include <QJsonDocument>
#include <QWheelEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The least room, in points, between the caret's right edge and the first
// ink of the placeholder beside it.
constexpr double kCaretToInk = 3;

QJsonObject scenario(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

QStringList userTexts(const std::optional<Conversation> &session)
{
    QStringList texts;
    if (!session)
        return texts;
    for (const ChatMessage &message : session->messages.list()) {
        if (message.role == MessageRole::user)
            texts.append(message.content);
    }
    return texts;
}

// A selected session in a project folder, a view model over it, and a shown
// card in an active window.
struct Scene
{
    SessionFixture fixture;
    QUuid id;
    QWidget window;
    ComposerInputCard *card = nullptr;

    explicit Scene(const QJsonObject &service)
    {
        Conversation session = SessionFixture::session(QStringLiteral("Work"), fixture.folder(QStringLiteral("project")));
        id = session.id;
        fixture.writeSessions({session}, session.id);
        fixture.script(service);
        fixture.make();
        auto *layout = new QVBoxLayout(&window);
        card = new ComposerInputCard(*fixture.model, std::nullopt);
        layout->addStretch(1);
        layout->addWidget(card);
        window.resize(560, 320);
    }
    AppViewModel &model() { return *fixture.model; }
    PromptField *field() { return card->field(); }
    bool show()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        field()->setFocus(Qt::OtherFocusReason);
        return field()->hasFocus();
    }
    // Types text the way the user does; "\n" is Shift+Return.
    void type(const QString &text)
    {
        const QStringList parts = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
            QTest::keyClicks(field(), parts[i]);
        }
    }
    void pressReturn() { QTest::keyClick(field(), Qt::Key_Return); }
    bool stage(const QString &name, const QByteArray &bytes)
    {
        const QString path = fixture.home.file(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        return SessionFixture::await(model().attachFile(QUrl::fromLocalFile(path)));
    }
};

const char *heldTurn = R"({"responses": [{"hold": true}]})";

QImage stagePicture(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(22, 40, 88));
    sky.setColorAt(0.55, QColor(214, 126, 92));
    sky.setColorAt(1, QColor(28, 30, 58));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 24; ++i) {
        p.setBrush(QColor::fromHsv((i * 47) % 360, 150, 210, 110));
        p.drawEllipse(QPointF((i * 131) % size.width(), (i * 71) % size.height()), 50 + i % 4 * 18, 36 + i % 3 * 22);
    }
    return image;
}

// The stage behind the card, as the window paints it.
class StagePicture : public QWidget
{
public:
    StagePicture(QImage picture, QWidget *parent)
        : QWidget(parent)
        , m_picture(std::move(picture))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).drawImage(rect(), m_picture);
    }

private:
    QImage m_picture;
};

// The scene's window with the stage picture behind everything, for pictures.
void putOnStage(QWidget &window)
{
    const QImage picture = stagePicture(window.size());
    auto *stage = new StagePicture(picture, &window);
    stage->setGeometry(window.rect());
    stage->lower();
    StageBackdrop::of(&window)->setPicture(picture);
}

} // namespace

class TestComposerCard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void blankDraftWithNothingStagedDoesNothing();
    void keysHandedToTheCardReachItsField();
    void blankDraftWithAStagedFileSends();
    void liveRunShowsQueueAndStop();
    void queuedNotesReachTheSessionInOrder();
    void stopTakesANonBlankNote();
    void aMessageNotSentComesBack();
    void chipsShowAndRemoveStagedFiles();
    void stripKeepsEveryChipReachable();
    void placeholderRotation();
    void caretClearOfThePlaceholder();
    void dialFollowsTheRatio();
    void selectionFollowsTheSkin();
    void shots();
};

void TestComposerCard::initTestCase()
{
    MotionPreference::shared().setReduceMotion(true);
}

// A tray popover closing hands the keys back to the card: what is typed next
// lands in the field.
void TestComposerCard::keysHandedToTheCardReachItsField()
{
    Scene scene(scenario(heldTurn));
    auto *elsewhere = new QLineEdit(&scene.window);
    scene.window.layout()->addWidget(elsewhere);
    QVERIFY(scene.show());
    elsewhere->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(elsewhere->hasFocus());
    scene.card->setFocus(Qt::PopupFocusReason);
    QTRY_VERIFY(scene.field()->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyz"));
    QCOMPARE(scene.field()->toPlainText(), QStringLiteral("xyz"));
}

void TestComposerCard::blankDraftWithNothingStagedDoesNothing()
{
    Scene scene(scenario(heldTurn));
    QVERIFY(scene.show());
    scene.type(QStringLiteral("  \n"));
    QCOMPARE(scene.card->draft(), QStringLiteral("  \n"));
    QVERIFY(scene.card->placeholderShown());
    QVERIFY(!scene.card->canCompose());
    QVERIFY(!scene.card->sendButton()->isEnabled());

    scene.pressReturn();
    QCOMPARE(scene.card->draft(), QStringLiteral("  \n"));
    QCOMPARE(scene.field()->toPlainText(), QStringLiteral("  \n"));
    QVERIFY(!scene.model().runningSessionIDs().contains(scene.id));
    QVERIFY(userTexts(scene.fixture.stored(scene.id)).isEmpty());
}

void TestComposerCard::blankDraftWithAStagedFileSends()
{
    Scene scene(scenario(R"({"responses": [{"events": [{"text": "Read it."}]}]})"));
    QVERIFY(scene.show());
    scene.type(QStringLiteral("  \n"));
    QVERIFY(scene.stage(QStringLiteral("notes.txt"), "remember the milk\n"));
    QCOMPARE(scene.card->paneAttachments().size(), 1);
    QVERIFY(scene.card->attachmentStrip()->isVisible());
    QCOMPARE(scene.card->attachmentStrip()->chips().size(), 1);
    QVERIFY(scene.card->sendButton()->isEnabled());
    QCOMPARE(scene.card->fieldPlaceholder(), QStringLiteral("Add a note, or just fire it"));

    scene.pressReturn();
    // The field and both parks empty at once; the attachment block is the message.
    QCOMPARE(scene.field()->toPlainText(), QString());
    QCOMPARE(scene.card->draft(), QString());
    QCOMPARE(scene.model().parkedBuildComposer(), QString());
    QVERIFY(scene.model().runningSessionIDs().contains(scene.id));
    const QStringList sent = userTexts(scene.fixture.stored(scene.id));
    QCOMPARE(sent.size(), 1);
    QVERIFY(sent.first().contains(QStringLiteral("notes.txt")));
    QVERIFY(sent.first().contains(QStringLiteral("remember the milk")));
    QVERIFY(!sent.first().startsWith(QLatin1Char(' ')));
    QTRY_VERIFY(!scene.card->attachmentStrip()->isVisible());
    QVERIFY(scene.fixture.waitIdle(scene.id));
}

void TestComposerCard::liveRunShowsQueueAndStop()
{
    Scene scene(scenario(heldTurn));
    QVERIFY(scene.show());
    ComposerSendButton *send = scene.card->sendButton();
    const QRect idleSend = send->geometry();
    QVERIFY(scene.card->stopButton()->isHidden());
    QCOMPARE(send->toolTip(), QStringLiteral("Send (Return). New line: Ctrl+Return or Shift+Return."));

    QVERIFY(scene.fixture.startRun(scene.id, QStringLiteral("first")));
    QTRY_VERIFY(scene.card->isLiveHere());
    QVERIFY(scene.card->stopButton()->isVisible());
    QCOMPARE(scene.card->stopButton()->toolTip(), QStringLiteral("Stop. Cancel Mirl mid-response or mid-tool run."));
    QCOMPARE(scene.card->fieldPlaceholder(), QStringLiteral("Add a note. It waits for this step."));
    // An empty draft: the dimmed arrow, disabled, with the queue tooltip; the
    // Stop slot kept its place, so the arrow did not move.
    QVERIFY(!send->isEnabled());
    QVERIFY(!send->isQueuePill());
    QCOMPARE(send->geometry(), idleSend);
    QCOMPARE(send->toolTip(), QStringLiteral("Queue this note. The run keeps going and reads it after this step. "
                                             "Stop is the only cancel."));
    // One character turns it into the Queue pill.
    scene.type(QStringLiteral("x"));
    QVERIFY(send->isEnabled());
    QVERIFY(send->isQueuePill());
    QCOMPARE(send->accessibleName(), QStringLiteral("Queue"));
    QCOMPARE(send->geometry().right(), idleSend.right());
    QVERIFY(send->width() > idleSend.width());

    QVERIFY(scene.model().stop(scene.id));
    QTRY_VERIFY(!scene.card->isLiveHere());
    QVERIFY(scene.card->stopButton()->isHidden());
    QVERIFY(!send->isQueuePill());
}

void TestComposerCard::queuedNotesReachTheSessionInOrder()
{
    Scene scene(scenario(R"({"responses": [
        {"events": [{"text": "Working"}, {"pause": 700}, {"text": " on it."}]},
        {"events": [{"text": "Noted both."}]},
        {"events": [{"text": "Spare."}]}
    ]})"));
    QVERIFY(scene.show());
    scene.type(QStringLiteral("first"));
    scene.pressReturn();
    QVERIFY(scene.model().runningSessionIDs().contains(scene.id));
    QTRY_VERIFY(scene.card->isLiveHere());
    // The notes are queued once the run's first request is out: notes queued
    // before it go out with it.
    QTRY_COMPARE(scene.fixture.turnRequests().size(), 1);

    scene.type(QStringLiteral("second"));
    QVERIFY(scene.card->sendButton()->isQueuePill());
    scene.pressReturn();
    QCOMPARE(scene.field()->toPlainText(), QString());
    scene.type(QStringLiteral("third\nline two"));
    QTest::mouseClick(scene.card->sendButton(), Qt::LeftButton);
    QCOMPARE(scene.field()->toPlainText(), QString());

    // Both wait in the pane's queue, in order, while the run goes on.
    QStringList queued;
    for (const QueuedSend &entry : scene.model().queuedSends(scene.id))
        queued.append(entry.message.content);
    QCOMPARE(queued, QStringList({QStringLiteral("second"), QStringLiteral("third\nline two")}));
    QCOMPARE(userTexts(scene.fixture.stored(scene.id)), QStringList{QStringLiteral("first")});

    // When the run ends they reach the session and the service, none lost.
    const QStringList expected{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third\nline two")};
    QTRY_COMPARE_WITH_TIMEOUT(userTexts(scene.fixture.stored(scene.id)), expected, 10000);
    QVERIFY(scene.fixture.waitIdle(scene.id));
    QVERIFY(scene.model().queuedSends(scene.id).isEmpty());
    const QList<QJsonObject> requests = scene.fixture.turnRequests();
    QVERIFY(requests.size() >= 2);
    const QByteArray last = QJsonDocument(requests.last()).toJson(QJsonDocument::Compact);
    const qsizetype second = last.indexOf("second");
    QVERIFY(second >= 0);
    QVERIFY(last.indexOf("third\\nline two") > second);
}

void TestComposerCard::stopTakesANonBlankNote()
{
    Scene scene(scenario(R"({"responses": [{"hold": true}, {"events": [{"text": "On the note."}]}]})"));
    QVERIFY(scene.show());
    // Nothing to stop: a non-blank draft stays.
    scene.type(QStringLiteral("keep me"));
    scene.card->stopFromComposer();
    QCOMPARE(scene.card->draft(), QStringLiteral("keep me"));
    scene.card->replaceDraft(QString());

    QVERIFY(scene.fixture.startRun(scene.id, QStringLiteral("first")));
    QTRY_VERIFY(scene.card->isLiveHere());
    scene.type(QStringLiteral("also do this"));
    QTest::mouseClick(scene.card->stopButton(), Qt::LeftButton);
    QCOMPARE(scene.card->draft(), QString());
    QCOMPARE(scene.field()->toPlainText(), QString());
    QCOMPARE(scene.model().takeSessionComposer(scene.id), QString());
    QTRY_COMPARE_WITH_TIMEOUT(userTexts(scene.fixture.stored(scene.id)).value(1), QStringLiteral("also do this"), 10000);
    QVERIFY(scene.fixture.waitIdle(scene.id));
}

void TestComposerCard::aMessageNotSentComesBack()
{
    Scene scene(scenario(heldTurn));
    QVERIFY(scene.show());
    scene.type(QStringLiteral("typed since"));
    // Another session's message is not this composer's.
    Q_EMIT scene.model().sendReturned(QUuid::createUuid(), QStringLiteral("elsewhere"));
    QCOMPARE(scene.card->draft(), QStringLiteral("typed since"));
    Q_EMIT scene.model().sendReturned(scene.id, QStringLiteral("not sent"));
    QCOMPARE(scene.card->draft(), QStringLiteral("not sent\ntyped since"));
    QCOMPARE(scene.field()->toPlainText(), QStringLiteral("not sent\ntyped since"));
}

void TestComposerCard::chipsShowAndRemoveStagedFiles()
{
    AttachedFile image;
    image.id = QUuid::createUuid();
    image.isImage = true;
    image.byteCount = 2048;
    image.displayPath = QStringLiteral("gone.png");
    image.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/gone.png"));
    AttachmentChip missing(image);
    // An image whose staged copy is gone shows the photo symbol instead.
    QCOMPARE(missing.tileSymbol(), QStringLiteral("photo"));
    QCOMPARE(missing.sizeLine(), QStringLiteral("Image · 2 KB"));
    QCOMPARE(missing.toolTip(), QStringLiteral("Image attached (2048 bytes)"));
    QCOMPARE(missing.removeButton()->accessibleName(), QStringLiteral("Remove attachment"));

    Scene scene(scenario(heldTurn));
    QVERIFY(scene.show());
    const int bare = scene.card->height();
    const QByteArray picture = SessionFixture::noiseBmp(64, 48, 7);
    QVERIFY(scene.stage(QStringLiteral("shot.bmp"), picture));
    QVERIFY(scene.stage(QStringLiteral("notes.md"), "# Notes\n"));
    QList<AttachmentChip *> chips = scene.card->attachmentStrip()->chips();
    QCOMPARE(chips.size(), 2);
    QVERIFY(!chips[0]->thumbnail().isNull());
    QCOMPARE(chips[0]->tileSymbol(), QString());
    QCOMPARE(chips[1]->tileSymbol(), QStringLiteral("doc.text"));
    QCOMPARE(chips[1]->toolTip(), QStringLiteral("Will send inline context (8 bytes)"));

    // The strip adds its row to the card, and takes it away with the last chip.
    QTRY_VERIFY(scene.card->height() > bare);
    QTest::mouseClick(chips[0]->removeButton(), Qt::LeftButton);
    QCOMPARE(scene.card->paneAttachments().size(), 1);
    QCOMPARE(scene.card->attachmentStrip()->chips().size(), 1);
    QCOMPARE(scene.card->attachmentStrip()->chips().first()->file().displayPath, QStringLiteral("notes.md"));
    QTest::mouseClick(scene.card->attachmentStrip()->chips().first()->removeButton(), Qt::LeftButton);
    QVERIFY(scene.card->paneAttachments().isEmpty());
    QVERIFY(scene.card->attachmentStrip()->isHidden());
    QTRY_COMPARE(scene.card->height(), bare);
}

void TestComposerCard::stripKeepsEveryChipReachable()
{
    Scene scene(scenario(heldTurn));
    scene.window.resize(520, 320);
    QVERIFY(scene.show());
    const QString longName =
        QStringLiteral("parser-state-machine-notes-for-the-streaming-reader-and-its-table-rows.md");
    QVERIFY(scene.stage(QStringLiteral("shot.bmp"), SessionFixture::noiseBmp(64, 48, 7)));
    QVERIFY(scene.stage(QStringLiteral("README.md"), "# Project\n"));
    QVERIFY(scene.stage(longName, "notes\n"));
    QVERIFY(scene.stage(QStringLiteral("build-output.log"), QByteArray(2560, 'x')));
    AttachmentStrip *strip = scene.card->attachmentStrip();
    QApplication::processEvents();
    const QList<AttachmentChip *> chips = strip->chips();
    QCOMPARE(chips.size(), 4);
    const QRect visible = strip->rect();
    // The long name is cut in its middle, inside a chip that keeps its
    // remove button; the strip shows that more chips follow.
    AttachmentChip *named = chips.at(2);
    QCOMPARE(named->file().displayPath, longName);
    QVERIFY(named->width() < QFontMetrics(named->font()).horizontalAdvance(longName));
    QVERIFY(named->removeButton()->geometry().right() < named->width());
    QCOMPARE(strip->scrollOffset(), 0);
    QVERIFY(!strip->moreBefore());
    QVERIFY(strip->moreAfter());
    // Tab from the field walks the remove buttons; each chip it reaches is
    // scrolled whole into the strip.
    for (AttachmentChip *chip : chips) {
        chip->removeButton()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(chip->removeButton()->hasFocus());
        const QRect at = chip->geometry();
        QVERIFY2(visible.contains(at), qPrintable(chip->file().displayPath));
        for (AttachmentChip *other : chips) {
            // No chip runs past the visible edge with its remove button cut off
            // unless a fade covers that edge.
            const QRect button(other->mapTo(strip, other->removeButton()->pos()), other->removeButton()->size());
            if (other->geometry().intersects(visible) && !visible.contains(button))
                QVERIFY(button.left() < visible.left() ? strip->moreBefore() : strip->moreAfter());
        }
    }
    QVERIFY(strip->moreBefore());
    QVERIFY(!strip->moreAfter());
    // A wheel turn scrolls back to the first chip.
    QWheelEvent wheel(QPointF(20, 10), strip->mapToGlobal(QPointF(20, 10)), QPoint(), QPoint(0, 2400), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip, &wheel);
    QCOMPARE(strip->scrollOffset(), 0);
}

void TestComposerCard::placeholderRotation()
{
    Scene scene(scenario(heldTurn));
    scene.card->setPlaceholderIndex(9);
    scene.card->advancePlaceholderIfNeeded();
    QCOMPARE(scene.card->placeholderIndex(), 0);
    QCOMPARE(scene.card->fieldPlaceholder(), QStringLiteral("Hit me…"));
    scene.card->replaceDraft(QStringLiteral("typed"));
    scene.card->advancePlaceholderIfNeeded();
    QCOMPARE(scene.card->placeholderIndex(), 0);
    QVERIFY(!scene.card->placeholderShown());
}

// The caret of the empty composer stands clear of its placeholder: in the
// columns the caret takes, no placeholder line leaves ink (two lines drawn
// with the caret hidden look the same there), and a gap of a few points
// lies between the caret and the first ink, so that the caret and a
// capital I never read as one glyph.
void TestComposerCard::caretClearOfThePlaceholder()
{
    Scene scene(scenario(heldTurn));
    QVERIFY(scene.show());
    QVERIFY(scene.card->placeholderShown());
    const QColor mark(255, 0, 255);
    const QRect field = scene.field()->geometry();
    scene.card->setPlaceholderIndex(2); // "I know you got a good one…"
    scene.field()->setInsertionColor(mark);
    const QImage withCaret = scene.card->grab().toImage();
    const qreal ratio = withCaret.devicePixelRatio();
    QSet<int> caretColumns;
    for (int y = 0; y < withCaret.height(); ++y)
        for (int x = 0; x < withCaret.width(); ++x)
            if (withCaret.pixelColor(x, y) == mark)
                caretColumns.insert(x);
    QVERIFY(!caretColumns.isEmpty());
    scene.field()->setInsertionColor(Qt::transparent);
    const QImage first = scene.card->grab().toImage();
    scene.card->setPlaceholderIndex(6); // "Talk to me…"
    const QImage second = scene.card->grab().toImage();
    for (const int x : std::as_const(caretColumns))
        for (int y = int(field.top() * ratio); y < int((field.bottom() + 1) * ratio); ++y)
            QVERIFY2(first.pixel(x, y) == second.pixel(x, y),
                     qPrintable(QStringLiteral("placeholder ink under the caret at %1,%2").arg(x).arg(y)));
    // The first column where the two lines differ holds the ink of one of
    // their first letters: no nearer to the caret than the gap.
    int ink = first.width();
    for (int y = int(field.top() * ratio); y < int((field.bottom() + 1) * ratio); ++y)
        for (int x = 0; x < ink; ++x)
            if (first.pixel(x, y) != second.pixel(x, y))
                ink = x;
    const int caretRight = *std::max_element(caretColumns.cbegin(), caretColumns.cend());
    QVERIFY2(ink - caretRight - 1 >= int(std::floor(kCaretToInk * ratio)),
             qPrintable(QStringLiteral("%1 device pixels between caret and placeholder").arg(ink - caretRight - 1)));
    scene.card->setPlaceholderIndex(2);
    scene.field()->setInsertionColor(MirlTheme::accent());
    saveShot(scene.card, QStringLiteral("composer-caret-placeholder"));
}

void TestComposerCard::dialFollowsTheRatio()
{
    ContextDial dial(20, 3, true);
    QCOMPARE(dial.size(), QSize(20, 20));
    QCOMPARE(dial.hubLabel(), QStringLiteral("0"));
    dial.setRatio(1.7);
    QCOMPARE(dial.shownFraction(), 1.0);
    QCOMPARE(dial.shownColor(), QColor(0xF2, 0x52, 0x47));
    QCOMPARE(dial.hubLabel(), QStringLiteral("99"));
    dial.setRatio(0.75);
    QCOMPARE(dial.shownColor(), QColor(0xC4, 0xA3, 0x5A));
    dial.setRatio(-1);
    QCOMPARE(dial.shownFraction(), 0.0);
}

void TestComposerCard::selectionFollowsTheSkin()
{
    const QString before = SkinStore::shared().current().id;
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
    Scene scene(scenario(heldTurn));
    QVERIFY(scene.show());
    const auto selection = [] { return MirlTheme::faded(MirlTheme::accent(), ComposerFieldHook::kSelectionOpacity); };
    QTRY_COMPARE(scene.field()->palette().color(QPalette::Highlight), selection());
    const QColor first = selection();

    // Another skin: the selection takes its accent, as the caret does.
    SkinStore::shared().apply(QStringLiteral("linen-morning"), false);
    QVERIFY(selection() != first);
    QTRY_COMPARE(scene.field()->palette().color(QPalette::Highlight), selection());
    QCOMPARE(scene.field()->palette().color(QPalette::HighlightedText), MirlTheme::text());
    QCOMPARE(scene.field()->insertionColor(), MirlTheme::accent());
    SkinStore::shared().apply(before, false);
}

void TestComposerCard::shots()
{
    const QString longDraft = QStringLiteral(
        "Refactor the session loader so it streams conversations instead of reading the whole file at once. "
        "Keep the on-disk format as it is, and make sure a corrupt file is set aside rather than overwritten.\n"
        "Then add a benchmark for a 40 MB conversations.json and report p50 and p99 load times.");
    for (const QString &skin : {QStringLiteral("basalt"), QStringLiteral("linen-morning")}) {
        SkinStore::shared().apply(skin, false);
        {
            Scene scene(scenario(heldTurn));
            scene.window.resize(640, 360);
            putOnStage(scene.window);
            QVERIFY(scene.show());
            QVERIFY(scene.stage(QStringLiteral("sunset.bmp"), SessionFixture::noiseBmp(120, 80, 3)));
            QVERIFY(scene.stage(QStringLiteral("README.md"), "# Project\nHow to build.\n"));
            QVERIFY(scene.stage(QStringLiteral("build-output.log"), QByteArray(2560, 'x')));
            scene.card->replaceDraft(longDraft);
            auto *dial = new ContextDial(28, 3, true, &scene.window);
            dial->setRatio(0.74);
            dial->move(20, 20);
            dial->show();
            QApplication::processEvents();
            QCOMPARE(scene.card->attachmentStrip()->chips().size(), 3);
            QVERIFY(scene.field()->preferredHeight() > ComposerFieldRules::minHeight(13));
            QVERIFY(scene.card->geometry().bottom() < scene.window.height());
            saveShot(&scene.window, QStringLiteral("composer_card_") + skin);
        }
        {
            // A live run: the placeholder asks for a note, then Queue and Stop.
            Scene scene(scenario(heldTurn));
            scene.window.resize(640, 200);
            putOnStage(scene.window);
            QVERIFY(scene.show());
            QVERIFY(scene.fixture.startRun(scene.id, QStringLiteral("first")));
            QTRY_VERIFY(scene.card->stopButton()->isVisible());
            saveShot(&scene.window, QStringLiteral("composer_card_live_empty_") + skin);
            scene.type(QStringLiteral("also run the tests"));
            QApplication::processEvents();
            saveShot(&scene.window, QStringLiteral("composer_card_live_") + skin);
            QVERIFY(scene.model().stop(scene.id));
        }
    }
}

QTEST_MAIN(TestComposerCard)
#include "tst_composer_card.moc"
