/*
 * Drives the Imagine screen's composer card and gallery rail together with a real store, and
 * checks that widgets and store stay in step in both directions. Tests either change the store and
 * read the widgets, or send clicks, keys, drops and accessibility actions to the widgets and read
 * the store. A new fixture per test seats the parts, while preferences such as motion, skin and
 * the current dictation listener are shared by the whole process. Server replies have to be queued
 * before a generation starts. Results that arrive later, such as imports, deletions and
 * animations, are polled with the QTRY macros instead of being read at once.
 */
#include "ImagineScreenFixture.h"
#include "kit/PromptField.h"
#include "composer/views/ComposerTrayRight.h"
#include "imagine/views/ImagineComposerCard.h"
#include "imagine/views/ImagineGalleryRail.h"
#include "imagine/views/ImagineReferenceChip.h"
#include "imagine/views/ImagineScreenParts.h"
#include "imagine/views/ImagineStillActionChip.h"
#include "imagine/views/ImagineView.h"
#include "speech/Dictation.h"
#include "stage/BackgroundSettings.h"
#include "support/Shots.h"
#include "kit/IconButton.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include <QAccessible>
#include <QAction>
#include <QDragEnterEvent>
#include <QBuffer>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>

namespace {

// Returns an encoded PNG of a diagonal gradient based on the colour. QImage leaves new pixels
// uninitialised, so the fill has to cover the whole rectangle. Different colours give different
// bytes, which the import test needs for two files that must not count as duplicates.
QByteArray png(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, colour.lighter(150));
    sky.setColorAt(1, colour.darker(200));
    painter.fillRect(image.rect(), sky);
    // Ends painting before the image is encoded; otherwise the painter would stay active on it
    // until the function returns.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Separators become "-" so that positions in the list still match positions in menu->actions().
QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// The point is in the widget's own coordinates, and Qt Test delivers the press straight to that
// widget without looking for a child or a mask. Tests about what lies under a point therefore use
// childAt() instead.
void click(QWidget *widget, QPoint at, Qt::KeyboardModifiers modifiers = {})
{
    QTest::mouseClick(widget, Qt::LeftButton, modifiers, at);
}

// A listener that hears what the test says: `start` keeps the callback and
// the draft, `hear` delivers a text as recognition would, and a listener
// made with an error refuses to start, as one without a microphone does.
class ListenerStandIn final : public Dictation
{
public:
    explicit ListenerStandIn(std::optional<QString> refusal = std::nullopt) : m_refusal(std::move(refusal))
    {
        // Registers itself as the process-wide listener, so a test only has to keep the object
        // alive while it uses the microphone.
        Dictation::setShared(this);
    }
    // Clears the registration unconditionally, so no pointer to a destroyed listener stays behind.
    // Two listeners must not overlap: the end of the first would also unregister the second.
    ~ListenerStandIn() override { Dictation::setShared(nullptr); }

    bool isListening() const override { return m_listening; }
    QString statusText() const override { return m_listening ? QStringLiteral("Listening\u2026") : QString(); }
    std::optional<QString> lastError() const override { return m_error; }
    // Depends only on how the listener was made, so clearError() does not make a refusing listener
    // available.
    bool isAvailable() const override { return !m_refusal; }
    // The draft is recorded before the refusal is checked, so a refused start leaves a trace too.
    // Both paths update their state first and emit changed() last, so a slot that reads the
    // listener sees the new values.
    void start(const QString &currentDraft, TextCallback onText) override
    {
        startedWith = currentDraft;
        if (m_refusal) {
            m_error = m_refusal;
            Q_EMIT changed();
            return;
        }
        m_onText = std::move(onText);
        m_listening = true;
        Q_EMIT changed();
    }
    // Dropping the callback is what makes later hear() calls do nothing. The last error is left as
    // it is.
    void stop() override
    {
        m_onText = {};
        m_listening = false;
        Q_EMIT changed();
    }
    // Emits no changed(), unlike start() and stop().
    void clearError() override { m_error.reset(); }

    // Calls the callback directly, so its work has run by the time this returns. Without a running
    // session the text is dropped.
    void hear(const QString &joined, bool isFinal = false)
    {
        if (m_onText)
            m_onText(joined, isFinal);
    }
    // Empty until the first start(), which tells "not started" apart from "started with an empty
    // draft".
    std::optional<QString> startedWith;

private:
    // Stays set for the listener's whole life, so each start() is refused again; m_error is the
    // copy that can be cleared.
    std::optional<QString> m_refusal;
    std::optional<QString> m_error;
    bool m_listening = false;
    TextCallback m_onText;
};

// Delivers the event synchronously, so the target's state can be checked right after the call. The
// enter event only points at the mime data, which is why the caller owns it; a leave event carries
// none, and mime is ignored then.
void sendDrag(QWidget *target, const QMimeData &mime, bool enter)
{
    if (enter) {
        QDragEnterEvent event(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    } else {
        QDragLeaveEvent event;
        QApplication::sendEvent(target, &event);
    }
}

} // namespace

// The screen with its parts seated.
class PartsFixture : public ImagineScreenFixture
{
public:
    // The parts have to be installed before the view is asked for them. The casts give null if
    // another kind of widget sits in the place, which partsAreSeated() checks for both.
    PartsFixture() : ImagineScreenFixture(QSize(1100, 760))
    {
        installImagineScreenParts(*view);
        rail = qobject_cast<ImagineGalleryRail *>(view->galleryRail());
        card = qobject_cast<ImagineComposerCard *>(view->composerCard());
    }

    // Builds a result backed by a real 300 by 200 PNG but does not put it in the store; tests do
    // that with setItems(). Several calls with the same prompt are told apart by their ids.
    ImagineResult still(const QString &prompt = QStringLiteral("A lighthouse at dusk"), QColor colour = QColor(70, 110, 160))
    {
        return stillFile(prompt, png(QSize(300, 200), colour), QStringLiteral("mirl-imagine-image-2.0"),
                         QStringLiteral("pellumbra"));
    }
    // Only the kind is changed, so the file behind this "video" is still a PNG. That is enough for
    // tests that look at menus, counts and selection rather than playback.
    ImagineResult video()
    {
        ImagineResult item = still(QStringLiteral("Waves"));
        item.kind = ImagineMediaKind::video;
        return item;
    }

    // Plain pointers to widgets obtained from the view; the fixture does not delete them itself.
    ImagineGalleryRail *rail = nullptr;
    ImagineComposerCard *card = nullptr;
};

class TestImagineScreenParts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void partsAreSeated();
    void returnAndCtrlReturn();
    void optionChipsFollowTheModel();
    void sourcesChipCountsAndClears();
    void undoChipAndTrayChip();
    void railOpensAndCloses();
    void railCountsAndMenus();
    void dropImportsEachFileAndSelectsDuplicates();
    void dropOfImageData();
    void stillActionChip();
    void thumbnailAccessibility();
    // Qt Test calls this slot to build the rows for the test of the same name and does not run it
    // as a test of its own.
    void animationsFollowMotionPreference_data();
    void animationsFollowMotionPreference();
    void dictationWritesThePrompt();
    void roundTrip();
    void shots();
};

void TestImagineScreenParts::partsAreSeated()
{
    PartsFixture f;
    QVERIFY(f.rail);
    QVERIFY(f.card);
    // Shown first, so that the height and the pill's place checked below come from an applied
    // layout.
    f.view->show();
    QVERIFY(f.card->height() > 0);
    QCOMPARE(f.card->modeTitle(), QStringLiteral("New still"));
    // The painted mode pill reads as "Imagine mode", in the pill's place.
    auto *pill = f.card->findChild<QWidget *>(QStringLiteral("modePill"));
    QVERIFY(pill);
    QCOMPARE(pill->accessibleName(), QStringLiteral("Imagine mode"));
    QVERIFY(pill->geometry().width() > 20 && pill->geometry().top() >= 0);
    QCOMPARE(f.card->placeholderText(), QStringLiteral("Imagine \u2014 describe the image, then Sparkle"));
}

void TestImagineScreenParts::returnAndCtrlReturn()
{
    PartsFixture f;
    f.view->show();
    // Blank prompt: the button stays off, but Return still asks the store, which says why.
    f.store->setPrompt(QStringLiteral(" \n\t"));
    QCOMPARE(f.card->promptField()->toPlainText(), QStringLiteral(" \n\t"));
    f.card->promptField()->setFocus();
    QVERIFY(!f.card->generateButton()->isEnabled());
    QVERIFY(!f.card->placeholderText().isEmpty());
    QTest::keyClick(f.card->promptField(), Qt::Key_Return);
    QCOMPARE(f.store->errorMessage().value_or(QString()), QStringLiteral("Describe what you want to see."));
    // Clears the message left by Return, so the next step starts without an error.
    f.store->setErrorMessage(std::nullopt);
    // Ctrl+Return does nothing while the button is off.
    f.card->sparkleShortcut();
    QVERIFY(!f.store->isGenerating());

    QVERIFY(f.imagine.signIn());
    // The held reply keeps the job running, which gives the test time to see the stop symbol and
    // to cancel with a second Ctrl+Return.
    f.imagine.server.enqueue(ImagineStandIn::generationsPath(), StandInResponse::hold());
    // Selects the whitespace that is already there, so the typing replaces it. Without this the
    // prompt would be " \n\ta fox" and the comparison below would fail.
    QTest::keyClick(f.card->promptField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(f.card->promptField(), QStringLiteral("a fox"));
    QCOMPARE(f.store->prompt(), QStringLiteral("a fox"));
    QVERIFY(f.card->generateButton()->isEnabled());
    QTest::keyClick(f.card->promptField(), Qt::Key_Return, Qt::ControlModifier);
    // Read without polling: the store has to count as generating as soon as the key event returns,
    // and as stopped just as directly after the second one.
    QVERIFY(f.store->isGenerating());
    QCOMPARE(f.card->generateButton()->symbol(), QStringLiteral("stop.fill"));
    QVERIFY(!f.card->filmButton()->isEnabled());
    // Ctrl+Return during the job stops it.
    QTest::keyClick(f.card->promptField(), Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(!f.store->isGenerating());
}

void TestImagineScreenParts::optionChipsFollowTheModel()
{
    PartsFixture f;
    using C = ImagineComposer::OptionChip;
    // Reads the chips afresh on each call, so a list taken before the model changes is not
    // compared afterwards. The order matters too, since the comparison is between lists.
    auto kinds = [&] {
        QList<C> out;
        for (auto *chip : f.card->optionChips())
            out << chip->kind();
        return out;
    };
    f.store->setQuality(ImagineQuality::imagine2);
    f.store->setResolution(ImagineResolution::twoK);
    QCOMPARE(kinds(), (QList<C>{C::model, C::renderQuality, C::resolution, C::aspect, C::count}));
    QCOMPARE(f.card->optionChip(C::resolution)->title(), QStringLiteral("2K"));
    // Choosing "Imagine 1.0" in the model menu drops the quality and resolution chips at once.
    std::unique_ptr<QMenu> menu(f.card->optionChip(C::model)->makeMenu());
    QCOMPARE(menu->actions().size(), 4); // the section and three rows
    // Index 0 is the section, 1 the checked current model, and 2 the "Imagine 1.0" row.
    QAction *one = menu->actions().at(2);
    QVERIFY(one->text().startsWith(QStringLiteral("Imagine 1.0 \u00B7 ")));
    QVERIFY(menu->actions().at(1)->isChecked());
    one->trigger();
    QCOMPARE(f.store->quality(), ImagineQuality::imagine1);
    QCOMPARE(kinds(), (QList<C>{C::model, C::aspect, C::count}));
    QCOMPARE(f.card->optionChip(C::model)->title(), QStringLiteral("1.0"));
    f.store->setQuality(ImagineQuality::imagine2);
    QCOMPARE(f.card->optionChip(C::resolution)->title(), QStringLiteral("2K")); // kept in the store
    // Count: the last row is "10 stills".
    std::unique_ptr<QMenu> count(f.card->optionChip(C::count)->makeMenu());
    count->actions().last()->trigger();
    QCOMPARE(f.store->imageCount(), 10);
    QCOMPARE(f.card->optionChip(C::count)->title(), QStringLiteral("10"));
    f.store->setAspect(ImagineAspect::phoneTall);
    QCOMPARE(f.card->optionChip(C::aspect)->title(), QStringLiteral("9:19.5"));
}

void TestImagineScreenParts::sourcesChipCountsAndClears()
{
    PartsFixture f;
    using C = ImagineComposer::OptionChip;
    const auto a = f.still(), b = f.still(), c = f.still();
    f.store->setItems({a, b, c});
    // isHidden() reports the chip's own state. The view is not shown in this test, so isVisible()
    // would be false for the chip in either case.
    QVERIFY(f.card->optionChip(C::sources)->isHidden());
    f.store->select(a.id);
    f.store->addEditSource(b.id);
    f.store->addEditSource(c.id);
    // The still on the canvas counts as a source as well: one on the canvas plus two added gives
    // "3 sources".
    QVERIFY(!f.card->optionChip(C::sources)->isHidden());
    QCOMPARE(f.card->optionChip(C::sources)->title(), QStringLiteral("3 sources"));
    // Clicking removes only the added sources. The canvas still remains, but by itself it does not
    // keep the chip in the row.
    f.card->optionChip(C::sources)->click();
    QVERIFY(f.store->editSourceIDs().isEmpty());
    QCOMPARE(f.store->selectedID(), std::optional(a.id)); // the canvas still stays
    QVERIFY(f.card->optionChip(C::sources)->isHidden());
    // No still on the canvas and one extra source: "1 sources".
    f.store->clearCanvas();
    QVERIFY(!f.store->canvasStill());
    // With an empty canvas only the added source counts, 0 + 1, and the title keeps its plural
    // form.
    f.store->addEditSource(b.id);
    QCOMPARE(f.card->optionChip(C::sources)->title(), QStringLiteral("1 sources"));
}

void TestImagineScreenParts::undoChipAndTrayChip()
{
    PartsFixture f;
    const auto a = f.still(), v = f.video();
    f.store->setItems({a, v});
    QVERIFY(f.card->undoDeleteChip()->isHidden());
    QVERIFY(!f.card->trayStillChip());
    f.store->select(v.id);
    // A video: the tray chip is there, the reference row is not, the film button is off.
    QVERIFY(f.card->trayStillChip());
    // The tray's chip has five segments, one fewer than the text-style chip built in
    // stillActionChip().
    QCOMPARE(f.card->trayStillChip()->segments().size(), 5);
    QVERIFY(f.card->referenceChip()->isHidden());
    QVERIFY(!f.card->filmButton()->isEnabled());
    QCOMPARE(f.card->modeTitle(), QStringLiteral("New still"));
    f.store->select(a.id);
    QVERIFY(!f.card->referenceChip()->isHidden());
    QVERIFY(f.card->filmButton()->isEnabled());
    // Arming video mode changes the title, the symbol and the ring, and enables the button
    // although no prompt was typed.
    f.card->filmButton()->click();
    QVERIFY(f.store->videoModeArmed());
    QCOMPARE(f.card->modeTitle(), QStringLiteral("Make Video"));
    QCOMPARE(f.card->generateButton()->symbol(), QStringLiteral("film.fill"));
    QVERIFY(f.card->generateButton()->isEnabled()); // with no prompt
    QCOMPARE(f.card->generateButton()->ringWidth(), 1.5);

    f.store->deleteItem(v.id);
    // The deletion finishes later, so the undo state is polled; the undo itself takes effect
    // within the click.
    QTRY_VERIFY(f.store->canUndoDelete());
    QVERIFY(!f.card->undoDeleteChip()->isHidden());
    f.card->undoDeleteChip()->click();
    QVERIFY(!f.store->canUndoDelete());
    // Hidden at once in this view, which is not shown. With a shown view and animations on, the
    // chip stays in the row until it has faded, as animationsFollowMotionPreference() checks.
    QVERIFY(f.card->undoDeleteChip()->isHidden());
}

void TestImagineScreenParts::railOpensAndCloses()
{
    PartsFixture f;
    f.view->show();
    const auto a = f.still();
    f.store->setItems({a});
    auto open = [&] {
        f.view->openGalleryTray();
        QVERIFY(f.store->galleryExpanded());
    };
    // The hide button.
    open();
    f.rail->hideButton()->click();
    QVERIFY(!f.store->galleryExpanded());
    // A gutter and the bottom strip close; the header's free space does not.
    open();
    // The header height is read from the rail, so the click points follow it: half of it lies
    // inside the header, and 30 pixels below it at x = 4 lies in the side gutter.
    const double header = f.rail->headerHeight();
    click(f.rail, QPoint(60, int(header / 2)));
    QVERIFY(f.store->galleryExpanded());
    click(f.rail, QPoint(4, int(header) + 30));
    QVERIFY(!f.store->galleryExpanded());
    open();
    click(f.rail, QPoint(100, f.rail->height() - 4));
    QVERIFY(!f.store->galleryExpanded());
    // Only the rail's shape takes clicks: its rounded trailing corners pass
    // a press to what lies beneath; the square leading ones keep it.
    open();
    // childAt() on the parent does the hit test that a real press would go through, including the
    // rail's mask. A click sent to the rail directly would skip it.
    QWidget *under = f.rail->parentWidget();
    // Turns points in the rail's coordinates into the parent's, which is what childAt() expects.
    const QPoint origin = f.rail->geometry().topLeft();
    // The last pixel is at width or height minus one; a point at the full width would lie outside
    // and prove nothing.
    const int right = f.rail->width() - 1, bottom = f.rail->height() - 1;
    // A null result from childAt() passes too: it is not the rail, and isAncestorOf() is false for
    // null. The third point is one pixel in from the top corner on the diagonal, still outside the
    // curve.
    for (const QPoint &corner : {QPoint(right, 0), QPoint(right, bottom), QPoint(right - 1, 1)})
        QVERIFY2(under->childAt(origin + corner) != f.rail && !f.rail->isAncestorOf(under->childAt(origin + corner)),
                 qPrintable(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())));
    // The last point lies one corner radius in from the right edge, where the straight top edge
    // takes over from the curve, so the rail has to keep it.
    for (const QPoint &inside : {QPoint(0, 0), QPoint(0, bottom), QPoint(right, f.rail->height() / 2),
                                 QPoint(right - int(ImagineGalleryRail::cornerRadius), 1)}) {
        QWidget *hit = under->childAt(origin + inside);
        QVERIFY2(hit == f.rail || f.rail->isAncestorOf(hit), qPrintable(QStringLiteral("%1,%2").arg(inside.x()).arg(inside.y())));
    }
    // The space between two thumbnails is the column's own: nothing happens.
    // A thumbnail click puts the item on the canvas and closes the rail.
    open();
    // Sent to the viewport, since that is the widget that receives mouse events in a scroll area.
    // The point falls on the only thumbnail.
    click(f.rail->list()->viewport(), QPoint(40, 40));
    QCOMPARE(f.store->selectedID(), std::optional(a.id));
    QVERIFY(!f.store->galleryExpanded());
    // The empty caption closes.
    f.store->setItems({});
    open();
    click(f.rail->list()->viewport(), QPoint(40, 26));
    QVERIFY(!f.store->galleryExpanded());
    // The toggle, both ways; a close of a closed rail changes nothing.
    f.view->toggleGalleryTray();
    QVERIFY(f.store->galleryExpanded());
    f.view->toggleGalleryTray();
    QVERIFY(!f.store->galleryExpanded());
    f.view->closeGalleryTray();
    QVERIFY(!f.store->galleryExpanded());
}

void TestImagineScreenParts::railCountsAndMenus()
{
    PartsFixture f;
    const auto a = f.still(), b = f.still(), v = f.video();
    QCOMPARE(f.rail->countLabel(), QStringLiteral("Empty"));
    f.store->setItems({v, a, b});
    QCOMPARE(f.rail->countLabel(), QStringLiteral("2 images \u00B7 1 video"));

    // Hover: a later thumbnail keeps it when the earlier one is left.
    f.rail->list()->hoverEnter(a.id);
    f.rail->list()->hoverEnter(b.id);
    f.rail->list()->hoverLeave(a.id);
    QCOMPARE(f.rail->list()->hoveredID(), std::optional(b.id));

    // Made without a parent, so the unique_ptr is the menu's only owner.
    std::unique_ptr<QMenu> videoMenu(f.rail->list()->makeMenu(v, nullptr));
    QCOMPARE(actionTexts(videoMenu.get()).first(), QStringLiteral("Make video wallpaper"));
    QVERIFY(!actionTexts(videoMenu.get()).contains(QStringLiteral("Undo delete")));
    f.store->deleteItem(b.id);
    QTRY_VERIFY(f.store->canUndoDelete());
    // Built after the deletion, because the undo row is decided when the menu is made. The same
    // reasoning calls for a fresh menu at the end to see the row gone.
    std::unique_ptr<QMenu> stillMenu(f.rail->list()->makeMenu(a, nullptr));
    QVERIFY(actionTexts(stillMenu.get()).contains(QStringLiteral("Undo delete")));
    // "Make video from this" leaves the rail open and arms video mode on the item.
    f.view->openGalleryTray();
    for (QAction *action : stillMenu->actions())
        if (action->text() == QStringLiteral("Make video from this"))
            action->trigger();
    QVERIFY(f.store->galleryExpanded());
    QCOMPARE(f.store->selectedID(), std::optional(a.id));
    QVERIFY(f.store->videoModeArmed());
    // The menu built earlier is used again here; its undo action still works after another of its
    // actions has run.
    for (QAction *action : stillMenu->actions())
        if (action->text() == QStringLiteral("Undo delete"))
            action->trigger();
    QVERIFY(!f.store->canUndoDelete());
    std::unique_ptr<QMenu> after(f.rail->list()->makeMenu(a, nullptr));
    QVERIFY(!actionTexts(after.get()).contains(QStringLiteral("Undo delete")));
}

void TestImagineScreenParts::dropImportsEachFileAndSelectsDuplicates()
{
    PartsFixture f;
    const QString one = f.imagine.home.write(QStringLiteral("Pictures/one.png"), png(QSize(40, 30), Qt::red));
    const QString two = f.imagine.home.write(QStringLiteral("Pictures/two.png"), png(QSize(40, 30), Qt::blue));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)});
    // A third, different picture. If the data were imported along with the files, the gallery
    // would hold three items instead of two.
    mime.setData(QStringLiteral("image/png"), png(QSize(4, 4), Qt::green)); // a file wins over its data
    QVERIFY(f.rail->handleGalleryDrop(&mime));
    QTRY_COMPARE(f.store->items().size(), 2);
    QCOMPARE(f.rail->countLabel(), QStringLiteral("2 images"));
    QVERIFY(f.store->galleryExpanded()); // an import opens the rail

    // The same file again adds nothing and selects the item that uses it.
    const QString usedPath = f.store->items().last().fileURL.toLocalFile();
    const QUuid usedId = f.store->items().last().id;
    // Clears the selection first, so the selected id checked below can only come from the second
    // drop.
    f.store->select(std::nullopt);
    QMimeData again;
    again.setUrls({QUrl::fromLocalFile(usedPath)});
    QVERIFY(f.rail->handleGalleryDrop(&again));
    QTRY_COMPARE(f.store->selectedID(), std::optional(usedId));
    QCOMPARE(f.store->items().size(), 2);

    QMimeData text;
    text.setText(QStringLiteral("no picture here"));
    // Text is refused by the return value itself, and acceptsDrop() has to agree, since it is the
    // check that can be made without importing.
    QVERIFY(!f.rail->handleGalleryDrop(&text));
    QVERIFY(!ImagineGalleryRail::acceptsDrop(&text));
}

void TestImagineScreenParts::dropOfImageData()
{
    PartsFixture f;
    QMimeData mime;
    // Raw data with no URL, so there is no file name to take. The name "drop.jpg" in the expected
    // prompt ends in the extension that fits the JPEG type.
    mime.setData(QStringLiteral("image/jpeg"), [] {
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }());
    QVERIFY(f.rail->handleGalleryDrop(&mime));
    QTRY_COMPARE(f.store->items().size(), 1);
    QCOMPARE(f.store->items().first().prompt, ImagineStore::importedPrompt(QStringLiteral("drop.jpg")));
}

void TestImagineScreenParts::stillActionChip()
{
    PartsFixture f;
    const auto a = f.still();
    f.store->setItems({a});
    f.store->select(a.id);
    QStringList revealed;
    // The callback collects the paths to reveal, so the test can compare them without opening a
    // file manager.
    ImagineStillActionChip chip(ImagineStillActionChip::Style::text, *f.store, a,
                                [&](const QString &path) { revealed << path; });
    QCOMPARE(chip.segments().size(), 6);
    QCOMPARE(chip.segments()[4].title, QStringLiteral("Make Video"));
    // Segments are triggered by position: 4 arms video mode and then reads "Go", 2 reveals the
    // file, and 3 makes the wallpaper.
    chip.trigger(4);
    QVERIFY(f.store->videoModeArmed());
    QCOMPARE(chip.segments()[4].title, QStringLiteral("Go"));
    chip.trigger(2);
    QCOMPARE(revealed, QStringList{a.fileURL.toLocalFile()});
    // Make Wallpaper hands the still to the stage and clears the canvas.
    chip.trigger(3);
    QTRY_VERIFY(!f.store->selectedID());
    // The wallpaper path may be set later than the canvas is cleared, so it is polled separately
    // and with the longer limit.
    QTRY_VERIFY_WITH_TIMEOUT(BackgroundSettings::shared().currentImagePath().has_value(), slowMs);
}

void TestImagineScreenParts::thumbnailAccessibility()
{
    PartsFixture f;
    f.view->show();
    // The three prompts cover the name rules: outer white space is trimmed, a blank prompt falls
    // back to "Video", and a long one is cut, so 81 letters become 80 and an ellipsis.
    const auto fox = f.still(QStringLiteral("  a red fox \n"));
    auto clip = f.video();
    clip.prompt = QStringLiteral("   ");
    const auto longer = f.still(QString(81, QLatin1Char('x')));
    f.store->setItems({fox, clip, longer});
    f.store->select(fox.id);
    f.view->openGalleryTray();

    QAccessibleInterface *column = QAccessible::queryAccessibleInterface(f.rail->list());
    QVERIFY(column);
    QCOMPARE(column->role(), QAccessible::List);
    QCOMPARE(column->childCount(), 3);
    struct Expected
    {
        QString name;
        bool selected;
    };
    const QList<Expected> expected{{QStringLiteral("Gallery still, a red fox, on stage"), true},
                                   {QStringLiteral("Gallery video, Video"), false},
                                   {QStringLiteral("Gallery still, ") + QString(80, QLatin1Char('x')) + QStringLiteral("\u2026"), false}};
    // Also checks that the tree agrees with itself: each child leads back to the column, and its
    // index there is the one it was fetched with.
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *thumb = column->child(i);
        QVERIFY(thumb && thumb->isValid());
        QCOMPARE(thumb->role(), QAccessible::Button);
        QCOMPARE(thumb->text(QAccessible::Name), expected[i].name);
        QCOMPARE(thumb->text(QAccessible::Description), QStringLiteral("Opens on the Imagine stage"));
        QCOMPARE(bool(thumb->state().selected), expected[i].selected);
        QCOMPARE(thumb->childCount(), 0);
        QCOMPARE(column->indexOfChild(thumb), i);
        QCOMPARE(thumb->parent(), column);
        QVERIFY(thumb->actionInterface());
        QCOMPARE(thumb->actionInterface()->actionNames(),
                 (QStringList{QAccessibleActionInterface::pressAction(), QStringLiteral("Delete from Gallery"),
                              QStringLiteral("Make wallpaper")}));
    }
    // The element of a thumbnail on screen is where the row is.
    QCOMPARE(column->childAt(column->child(1)->rect().center().x(), column->child(1)->rect().center().y()), column->child(1));

    // Pressing the third one puts it on the canvas and closes the rail; the
    // names follow.
    QAccessibleInterface *third = column->child(2);
    // The press takes effect before doAction() returns, so selection and rail are read at once.
    // The interface fetched earlier is kept, which shows that name and state follow the store
    // instead of being fixed when it was created.
    third->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(f.store->selectedID(), std::optional(longer.id));
    QVERIFY(!f.store->galleryExpanded());
    QVERIFY(third->text(QAccessible::Name).endsWith(QStringLiteral("\u2026, on stage")));
    QVERIFY(third->state().selected);
    QVERIFY(!column->child(0)->state().selected);

    // "Make wallpaper" is offered for the video too: it hands the clip to the
    // stage, which clears the canvas.
    column->child(1)->actionInterface()->doAction(QStringLiteral("Make wallpaper"));
    QTRY_VERIFY(!f.store->selectedID());

    // A deleted item's element turns invalid; the column counts what is left.
    f.store->deleteItem(longer.id);
    QTRY_COMPARE(f.store->items().size(), 2);
    // The old interface can still be asked whether it is valid after its item is gone, so a client
    // holding it learns that it is stale.
    QVERIFY(!third->isValid());
    QCOMPARE(column->childCount(), 2);
}

void TestImagineScreenParts::animationsFollowMotionPreference_data()
{
    QTest::addColumn<bool>("reduce");
    QTest::newRow("animated") << false;
    QTest::newRow("reduced motion") << true;
}

// The delete X, the drop highlight and the "Undo delete" chip come and go
// with short animations, and at once when the desktop asks for less motion.
void TestImagineScreenParts::animationsFollowMotionPreference()
{
    QFETCH(bool, reduce);
    PartsFixture f;
    // The preference is shared by the process, so it is set in both rows rather than relying on
    // what the row before left behind.
    MotionPreference::shared().setReduceMotion(reduce);
    f.view->show();
    // Waits until the window is really on screen, so the animations are watched in a view that is
    // being painted.
    QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
    const auto a = f.still(), b = f.still();
    f.store->setItems({a, b});
    f.view->openGalleryTray();
    QTRY_COMPARE(f.rail->isVisible(), true);
    ImagineGalleryList *list = f.rail->list();

    // Hover X: in on enter, the first out as the pointer moves to the second.
    list->hoverEnter(a.id);
    // With reduced motion the value must be exactly 1.0 straight after the call. With animation it
    // must still be below 1.0 and get there later, which proves that a transition ran.
    if (reduce) {
        QCOMPARE(list->deleteButtonShown(a.id), 1.0);
    } else {
        QVERIFY(list->deleteButtonShown(a.id) < 1.0);
        QTRY_COMPARE(list->deleteButtonShown(a.id), 1.0);
    }
    // Enter comes before leave, as in railCountsAndMenus(); the first X fades out while the second
    // fades in, and the hover stays on the second.
    list->hoverEnter(b.id);
    list->hoverLeave(a.id);
    QTRY_COMPARE(list->deleteButtonShown(a.id), 0.0);
    QTRY_COMPARE(list->deleteButtonShown(b.id), 1.0);
    QCOMPARE(list->hoveredID(), std::optional(b.id));

    // Drop highlight.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(a.fileURL.toLocalFile())});
    sendDrag(f.rail, mime, true);
    // The targeted flag changes with the event in both rows; only the drawn highlight takes time.
    QVERIFY(f.rail->isDropTargeted());
    if (reduce)
        QCOMPARE(f.rail->dropHighlightShown(), 1.0);
    else
        QVERIFY(f.rail->dropHighlightShown() < 1.0);
    QTRY_COMPARE(f.rail->dropHighlightShown(), 1.0);
    sendDrag(f.rail, mime, false);
    QVERIFY(!f.rail->isDropTargeted());
    QTRY_COMPARE(f.rail->dropHighlightShown(), 0.0);

    // "Undo delete": in after a delete, out after the undo; it leaves the row
    // only once it has faded.
    f.store->deleteItem(b.id);
    QTRY_VERIFY(f.store->canUndoDelete());
    QVERIFY(!f.card->undoDeleteChip()->isHidden());
    QTRY_COMPARE(f.card->undoDeleteChipShown(), 1.0);
    f.store->undoDelete();
    QVERIFY(!f.store->canUndoDelete());
    // With reduced motion the chip is hidden as soon as the undo returns; when animated it must
    // still be in the row at this point, and the next line waits for it to go.
    QCOMPARE(f.card->undoDeleteChip()->isHidden(), reduce);
    QTRY_VERIFY(f.card->undoDeleteChip()->isHidden());
}

void TestImagineScreenParts::dictationWritesThePrompt()
{
    {
        PartsFixture f;
        // Made after the fixture and therefore destroyed before it. Its scope also has to end
        // before the refusing listener registers below.
        ListenerStandIn listener;
        f.view->show();
        f.store->setPrompt(QStringLiteral("a fox"));
        f.card->promptField()->setFocus();
        // The card's microphone is the stage-control tray's.
        auto *tray = qobject_cast<ComposerTrayRight *>(f.card->trayRight());
        QVERIFY(tray);
        QCOMPARE(tray->parentWidget(), f.card);
        QAbstractButton *mic = tray->micButton();
        mic->click();
        QCOMPARE(listener.startedWith, std::optional(QStringLiteral("a fox")));
        // Each text heard replaces the prompt, and the focused field shows it.
        const quint64 before = f.card->externalRevision();
        listener.hear(QStringLiteral("a fox in the snow"));
        listener.hear(QStringLiteral("a fox in the snow at dusk"));
        QCOMPARE(f.store->prompt(), QStringLiteral("a fox in the snow at dusk"));
        QCOMPARE(f.card->promptField()->toPlainText(), QStringLiteral("a fox in the snow at dusk"));
        QCOMPARE(f.card->externalRevision(), before + 2);
        mic->click();
        QVERIFY(!listener.isListening());
        listener.hear(QStringLiteral("late words")); // after the stop: dropped
        QCOMPARE(f.store->prompt(), QStringLiteral("a fox in the snow at dusk"));
        // Gives delayed work a moment to run before the check that a normal stop has left no
        // error.
        QTest::qWait(20);
        QVERIFY(!f.store->errorMessage());
    }
    {
        // A listener that cannot start: its reason reaches the Imagine error line.
        PartsFixture f;
        ListenerStandIn refusing(QStringLiteral("No microphone is available."));
        f.view->show();
        qobject_cast<ComposerTrayRight *>(f.card->trayRight())->micButton()->click();
        // Polled, as the reason does not have to be in the store when the click returns.
        QTRY_COMPARE(f.store->errorMessage().value_or(QString()), QStringLiteral("No microphone is available."));
    }
}

void TestImagineScreenParts::roundTrip()
{
    PartsFixture f;
    f.view->show();
    QVERIFY(f.imagine.signIn());
    QList<QByteArray> pictures{png(QSize(64, 40), Qt::red), png(QSize(64, 40), Qt::green), png(QSize(64, 40), Qt::blue)};
    // Queued before the button is clicked, so the request finds its answer: one reply with three
    // pictures, which become three items.
    f.imagine.server.enqueue(ImagineStandIn::generationsPath(), ImagineStandIn::imagesReply(pictures));
    f.card->promptField()->setFocus();
    QTest::keyClicks(f.card->promptField(), QStringLiteral("three moons"));
    QCOMPARE(f.store->prompt(), QStringLiteral("three moons"));
    f.card->generateButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.store->items().size(), 3, slowMs);
    QTRY_VERIFY(!f.store->isGenerating());
    f.view->openGalleryTray();
    QCOMPARE(f.rail->countLabel(), QStringLiteral("3 images"));
    // Each try that finds fewer than three painted rows forces a repaint and counts again, so the
    // check does not depend on when the window system asks for painting.
    QTRY_VERIFY(f.rail->list()->rowsPainted() >= 3 || (f.rail->list()->viewport()->repaint(), f.rail->list()->rowsPainted() >= 3));
    // Copied out of the list, so the item stays usable whatever the store does with its list
    // during the call.
    const ImagineResult first = f.store->items().first();
    f.store->setAsStageWallpaper(first);
    QTRY_VERIFY(!f.store->selectedID());
}

void TestImagineScreenParts::shots()
{
    // Takes screenshots only on request: the test is skipped when the variable is unset or empty.
    if (qEnvironmentVariableIsEmpty("MIRL_SHOTS"))
        QSKIP("MIRL_SHOTS is not set");
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
    // Declared before the fixture so that it is destroyed after it. The view becomes a child of
    // this window, and a window destroyed first would delete the view that the fixture still
    // holds.
    StageStandIn window;
    PartsFixture f;
    window.resize(1100, 760);
    f.view->setParent(&window);
    f.view->setGeometry(window.rect());
    window.show();
    const auto a = f.still(QStringLiteral("Lighthouse"), QColor(70, 110, 160));
    const auto b = f.still(QStringLiteral("Dunes"), QColor(180, 120, 60));
    auto v = f.video();
    QList<ImagineResult> items{a, b, v};
    // Adds five stills with hues 0, 60, 120, 180 and 240, giving eight items in the rail.
    for (int i = 0; i < 5; ++i)
        items << f.still(QStringLiteral("more"), QColor::fromHsv(i * 60, 160, 170));
    f.store->setItems(items);
    f.store->select(a.id);
    f.store->addEditSource(b.id);
    f.view->openGalleryTray();
    f.rail->list()->hoverEnter(b.id);
    // A fixed wait, so that the rail and the hover fade can settle before the picture is taken.
    QTest::qWait(500);
    saveShot(&window, QStringLiteral("imagine-rail-composer-basalt"));
    // Empties the canvas and the sources and closes the rail, so the second picture shows the
    // composer alone.
    f.store->select(std::nullopt);
    f.store->clearEditSources();
    f.view->closeGalleryTray();
    QTest::qWait(200);
    saveShot(&window, QStringLiteral("imagine-composer-empty-basalt"));
}

QTEST_MAIN(TestImagineScreenParts)
#include "tst_imagine_screen_parts.moc"
