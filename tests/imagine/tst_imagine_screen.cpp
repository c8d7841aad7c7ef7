/*
 * Drives the Imagine screen through its real widgets and compares what they show with the store's
 * state. A case fills the store with items backed by real files, selects one, shows the view and
 * then clicks widgets or changes the store; the canvas follows by switching between hero, item and
 * empty content. Checks made directly after a step demand that the change is immediate, while the
 * QTRY forms allow for work done on the event loop. The last case takes pictures of the screen and
 * runs only on request.
 */
#include "ImagineScreenFixture.h"
#include "imagine/views/ImagineCanvas.h"
#include "imagine/views/ImagineCanvasParts.h"
#include "imagine/views/ImagineEmptyHero.h"
#include "imagine/views/ImagineReferenceChip.h"
#include "imagine/views/ImagineView.h"
#include "imagine/views/StageVideoPlayer.h"
#include "settings/SettingsTab.h"
#include "stage/views/VideoSurface.h"
#include "support/Shots.h"
#include "support/VideoClip.h"
#include "kit/CapsuleChip.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include <QPainter>

#include <QBuffer>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// A picture of `size`: a sky fading into `colour` with a pale sun.
QByteArray png(QSize size, QColor colour = QColor(70, 110, 160))
{
    // The picture is drawn rather than loaded, so a case can ask for whatever pixel size its
    // layout check needs. All measures scale with the size: at 1536 x 1024 the sun is centred at
    // about (1075, 410) with a radius of about 123.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, colour.lighter(160));
    sky.setColorAt(1, colour.darker(220));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 236, 200));
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.4), size.height() * 0.12, size.height() * 0.12);
    // The painter must finish before the image is encoded, since it still works on the image until
    // then.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Sorted because a message box orders its buttons by platform convention. "OK" comes before "Open
// Settings", as a capital K sorts before a small p.
QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *button : box->buttons())
        texts.append(button->text());
    texts.sort();
    return texts;
}

// Returns null when no button has this text, so be sure of the text before using the result;
// buttonTexts() shows what is there.
QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The composer card's place, holding the reference chip on the text glass.
class ComposerStandIn : public QWidget
{
public:
    QSize sizeHint() const override { return QSize(720, 90); }
    // Set by the creator after construction. The widget may be resized before that, hence the null
    // check below, and the chip is placed at the next resize.
    QWidget *chip = nullptr;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Insets of 12 on both sides and a cap of 600: a card 720 wide would leave 696, so the
        // chip gets 600.
        if (chip)
            chip->setGeometry(12, 10, std::min(width() - 24, 600), chip->sizeHint().height());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        ImagineLook::paintTextGlass(painter, QRectF(rect()), 18, 0.62);
    }
};

} // namespace

// The bare screen (no parts seated).
class ScreenFixture : public ImagineScreenFixture
{
public:
    ScreenFixture() : ImagineScreenFixture(QSize(1048, 900)) {}

    // Writes a real picture file and describes it; the item is not in the gallery until the case
    // passes it to setItems(). The default source and model suit the cases that do not test the
    // caption.
    ImagineResult still(QSize size, const QString &authSource = QStringLiteral("pellumbra"),
                        const QString &model = QStringLiteral("mirl-imagine-image-2.0"))
    {
        return stillFile(QStringLiteral("A lighthouse on a basalt cliff at dusk, long exposure"), png(size), model,
                         authSource);
    }
    // Built by hand, with a small generated clip in the library's video folder. No poster is set,
    // so the stage has no natural size to work with until one is known from elsewhere.
    ImagineResult video()
    {
        ImagineResult item;
        item.id = QUuid::createUuid();
        item.prompt = QStringLiteral("Waves rolling in");
        item.aspect = ImagineAspect::landscape;
        item.createdAt = store->sessionStartedAt();
        // The folder must exist before the clip is written into it.
        QDir().mkpath(store->library().videoDir());
        item.fileURL = QUrl::fromLocalFile(
            VideoClip::writeTwoColour(store->library().videoDir() + "/" + imagineIdText(item.id) + ".y4m"));
        item.model = QStringLiteral("mirl-imagine-video-1.5");
        item.authSource = QStringLiteral("api_key");
        item.kind = ImagineMediaKind::video;
        return item;
    }

    ImagineCanvas *canvas() const { return view->canvas(); }
};

class TestImagineScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void canvasShowsAStillFittedWithItsCloseButton();
    void canvasShowsAVideoWithBadgeAndKeepsOnePlayer();
    void captionMetaLine_data();
    void captionMetaLine();
    void captionAndActionsAlignWithTheItem_data();
    void captionAndActionsAlignWithTheItem();
    void errorAlertOffersSettingsOnlyForTheKey();
    void closingTheAlertClearsTheError();
    void aRunningJobShowsItsProgressThenTheSaveBanner();
    void clicksOnTheCanvasCloseTheRail();
    void heroChipsAndDismissal();
    void referenceChipFollowsVideoMode();
    void deleteAsksOnceInThisRun();
    void composerDropUsesTheFirstFile();
    void promptFocusFollowsTheStageMode();
    void shots();
};

// Follows one still from selection to removal: its fitted place, its close button and its
// accessible texts, then the empty canvas.
void TestImagineScreen::canvasShowsAStillFittedWithItsCloseButton()
{
    ScreenFixture f;
    const ImagineResult item = f.still(QSize(1536, 1024));
    f.store->setItems({item});
    f.store->select(item.id);
    f.view->show();
    QCOMPARE(f.canvas()->content(), ImagineScreen::CanvasContent::item);
    ImagineStageView *stage = f.canvas()->stage();
    QCOMPARE(stage->naturalSize(), QSize(1536, 1024));
    // The stage less its 24-point margins, the picture scaled to fit it.
    const QSize fitted = ImagineScreen::stageFit(QSizeF(stage->size()), QSizeF(1536, 1024));
    QCOMPARE(stage->itemRect().size(), fitted);
    // Centred; an odd remainder leaves its extra point on the trailing side.
    QVERIFY((stage->itemRect().center() - stage->rect().center()).manhattanLength() <= 1);
    QVERIFY(stage->still() && stage->still()->isVisible());
    QCOMPARE(stage->still()->geometry(), stage->itemRect());
    // For a still no player is created at all, whereas the badge exists and is merely hidden.
    QVERIFY(!stage->videoPlayer());
    QVERIFY(!stage->badge()->isVisible());
    // The round X sits with its centre on the picture's top-trailing corner.
    QVERIFY(stage->deleteButton()->isVisible());
    // QRectF is used because the right edge of a QRect lies one unit short: left 24 and width 1000
    // give 1023 there but 1024 here. The button's centre would otherwise be compared with the
    // wrong corner.
    const QPointF corner = QRectF(stage->itemRect()).topRight();
    QVERIFY((QRectF(stage->deleteButton()->geometry()).center() - corner).manhattanLength() <= 1);
    QCOMPARE(stage->accessibleName(), QStringLiteral("Imagine still on stage"));
    QCOMPARE(stage->accessibleDescription(), item.prompt);

    // The X takes the still off the stage; it stays in the gallery.
    stage->deleteButton()->click();
    // Closing clears the selection and leaves the list alone, which is what separates this
    // button's click from its delete entry.
    QVERIFY(!f.store->selectedID());
    QCOMPARE(f.store->items(), QList<ImagineResult>{item});
    QCOMPARE(f.canvas()->content(), ImagineScreen::CanvasContent::empty);
    QVERIFY(!stage->isVisible());
}

// Walks the stage from clip to clip to still. Two clips in a row must reuse the player object, and
// a still must remove it.
void TestImagineScreen::canvasShowsAVideoWithBadgeAndKeepsOnePlayer()
{
    ScreenFixture f;
    const ImagineResult clip = f.video(), other = f.video();
    const ImagineResult picture = f.still(QSize(64, 64));
    f.store->setItems({clip, other, picture});
    f.store->select(clip.id);
    f.view->show();
    ImagineStageView *stage = f.canvas()->stage();
    // No poster: the box is the available width by three quarters of the available height.
    QVERIFY(!stage->naturalSize());
    QCOMPARE(stage->itemRect().size(), ImagineScreen::stageFit(QSizeF(stage->size()), std::nullopt));
    StageVideoPlayer *player = stage->videoPlayer();
    QVERIFY(player);
    QCOMPARE(player->geometry(), stage->itemRect());
    QCOMPARE(player->url(), clip.fileURL);
    QVERIFY(player->surface()->isMuted());
    QVERIFY(stage->badge()->isVisible());
    QCOMPARE(stage->badge()->geometry().topLeft(), stage->itemRect().topLeft() + QPoint(12, 12));
    // The attribute is checked instead of clicking, because QTest sends a click straight to the
    // named widget and would not show whether the badge lets it through to the stage.
    QVERIFY(stage->badge()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(stage->deleteButton()->isVisible());
    QCOMPARE(stage->accessibleName(), QStringLiteral("Imagine video on stage"));

    // Another video: the same player takes the new clip.
    f.store->select(other.id);
    QCOMPARE(stage->videoPlayer(), player);
    QCOMPARE(player->url(), other.fileURL);
    // The player's address alone is not enough; its seat must have moved on to the second clip's
    // file as well.
    QCOMPARE(player->seat().currentPath(), other.fileURL.toLocalFile());

    // A still: the player goes; the badge with it.
    QSignalSpy gone(player, &QObject::destroyed);
    f.store->select(picture.id);
    // Checked with no event loop in between, so the player must be deleted at once and not through
    // deleteLater().
    QCOMPARE(gone.size(), 1);
    QVERIFY(!stage->videoPlayer());
    QVERIFY(stage->still());
    QVERIFY(!stage->badge()->isVisible());
}

void TestImagineScreen::captionMetaLine_data()
{
    QTest::addColumn<QString>("authSource");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("meta");
    // The test picture is 300 x 200, hence 3:2 in all rows. The imported row shares the service's
    // label, and its model name reads as plain "Imagine".
    QTest::newRow("service") << "pellumbra" << "mirl-imagine-image-2.0" << QStringList{"3:2", "Pellumbra", "2.0"};
    QTest::newRow("key") << "api_key" << "mirl-imagine-image-quality" << QStringList{"3:2", "API key", "Quality"};
    QTest::newRow("imported") << "import" << "imported" << QStringList{"3:2", "Pellumbra", "Imagine"};
}

void TestImagineScreen::captionMetaLine()
{
    QFETCH(QString, authSource);
    QFETCH(QString, model);
    QFETCH(QStringList, meta);
    ScreenFixture f;
    const ImagineResult item = f.still(QSize(300, 200), authSource, model);
    f.store->setItems({item});
    f.store->select(item.id);
    f.view->show();
    QCOMPARE(f.canvas()->caption()->metaTexts(), meta);
    QCOMPARE(f.canvas()->caption()->promptText(), item.prompt);
    // The caption lies under the stage.
    QCOMPARE(f.canvas()->caption()->geometry().top(), f.canvas()->stage()->geometry().bottom() + 1);
}

// Two shapes, each with the rail closed and open. The landscape rows are meant for the branch
// where the item is at least as wide as the bar, the portrait rows for the narrower one.
void TestImagineScreen::captionAndActionsAlignWithTheItem_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("railOpen");
    QTest::newRow("landscape") << QSize(1536, 1024) << false;
    QTest::newRow("landscape beside the rail") << QSize(1536, 1024) << true;
    QTest::newRow("portrait") << QSize(600, 1400) << false;
    QTest::newRow("portrait beside the rail") << QSize(600, 1400) << true;
}

void TestImagineScreen::captionAndActionsAlignWithTheItem()
{
    QFETCH(QSize, picture);
    QFETCH(bool, railOpen);
    ScreenFixture f;
    // In a view 820 high, a 600 x 1400 picture can be at most 820 * 600 / 1400 = 351 wide, which
    // is below the bar's 470.
    f.view->resize(1440, 820);
    // An action bar as wide as the real one: Copy, Save, Reveal, Wallpaper, Video, Clear.
    constexpr int kBarWidth = 470;
    struct BarStandIn : QWidget
    {
        using QWidget::QWidget;
        QSize sizeHint() const override { return {kBarWidth, 30}; }
    };
    // The factory passes on the parent it is given, so the bar belongs to the widget tree and
    // needs no deletion here.
    f.canvas()->setStillActionChipFactory(
        [](const ImagineResult &, QWidget *parent) -> QWidget * { return new BarStandIn(parent); });
    f.view->setGalleryRail(new QWidget);
    const ImagineResult item = f.still(picture);
    f.store->setItems({item});
    f.store->select(item.id);
    f.view->show();
    if (railOpen)
        f.view->openGalleryTray();
    // Waits for the rail to reach the wanted state before any geometry is read. With the rail
    // closed this holds at the first look.
    QTRY_COMPARE(f.view->galleryRailSlot()->isVisible(), railOpen);

    const QRect frame = f.canvas()->itemRect();
    ImagineCaption *caption = f.canvas()->caption();
    // The bar sits inside the caption, so its origin is mapped to the canvas to be comparable with
    // itemRect().
    const QRect bar(caption->actionChip()->mapTo(f.canvas(), QPoint(0, 0)), caption->actionChip()->size());
    // The item fits the room beside the open rail, its rounded corners in view.
    const int railRight = railOpen ? f.view->galleryRailSlot()->geometry().right() : -1;
    QVERIFY2(frame.left() > railRight, qPrintable(QStringLiteral("item %1, rail %2").arg(frame.left()).arg(railRight)));
    QVERIFY(caption->geometry().left() > railRight);
    if (frame.width() >= kBarWidth) {
        // Text from the item's leading edge, actions ending at its trailing edge.
        QVERIFY2(bar.left() >= frame.left() && bar.right() <= frame.right(),
                 qPrintable(QStringLiteral("bar %1-%2, item %3-%4")
                                .arg(bar.left()).arg(bar.right()).arg(frame.left()).arg(frame.right())));
        QVERIFY(std::abs(bar.right() - frame.right()) <= 1);
        // The caption insets its text by 20, so its own left edge lies 20 before the item's.
        QVERIFY(std::abs(caption->geometry().left() + 20 - frame.left()) <= 1);
    } else {
        // A narrower item: the bar centred under it, inside the canvas.
        QVERIFY(std::abs(bar.center().x() - frame.center().x()) <= 1);
        QVERIFY(bar.right() < f.canvas()->width());
    }
}

// The settings button depends on the exact wording, capitals included: "invalid api key" gives OK
// alone, "Invalid API key" adds Open Settings. A change of text updates the open alert in place.
void TestImagineScreen::errorAlertOffersSettingsOnlyForTheKey()
{
    ScreenFixture f;
    f.view->show();
    f.store->setErrorMessage(QStringLiteral("invalid api key"));
    QMessageBox *alert = f.view->errorAlert();
    QVERIFY(alert);
    QCOMPARE(buttonTexts(alert), QStringList{"OK"});
    QCOMPARE(alert->windowTitle(), QStringLiteral("Imagine"));
    QCOMPARE(alert->informativeText(), QStringLiteral("invalid api key"));
    // A new text while the alert is open brings or takes the settings button with it.
    f.store->setErrorMessage(QStringLiteral("No image came back."));
    // The same box must be kept; a second one would stack over the first.
    QCOMPARE(f.view->errorAlert(), alert);
    QCOMPARE(buttonTexts(alert), QStringList{"OK"});
    f.store->setErrorMessage(QStringLiteral("Invalid API key"));
    QCOMPARE(f.view->errorAlert(), alert);
    QCOMPARE(alert->informativeText(), QStringLiteral("Invalid API key"));
    QCOMPARE(buttonTexts(alert), (QStringList{"OK", "Open Settings"}));
    f.store->setErrorMessage(QStringLiteral("No image came back."));
    QCOMPARE(buttonTexts(alert), QStringList{"OK"});
    button(alert, "OK")->click();
    QVERIFY(!f.store->errorMessage());
    // The error is cleared at once by the click, but the alert itself may take a turn of the event
    // loop to go.
    QTRY_VERIFY(!f.view->errorAlert());

    f.store->setErrorMessage(QStringLiteral("Invalid API key"));
    // Fetched again because the earlier pointer refers to an alert that has closed.
    alert = f.view->errorAlert();
    QVERIFY(alert);
    QCOMPARE(buttonTexts(alert), (QStringList{"OK", "Open Settings"}));
    QVERIFY(!f.app->showSettings());
    button(alert, "Open Settings")->click();
    QVERIFY(!f.store->errorMessage());
    QVERIFY(f.app->showSettings());
    QCOMPARE(f.app->settingsInitialTab(), SettingsTab::account);
}

// Checks both directions: closing the alert clears the store's error, and clearing the error
// closes the alert.
void TestImagineScreen::closingTheAlertClearsTheError()
{
    ScreenFixture f;
    f.view->show();
    f.store->setErrorMessage(QStringLiteral("The service is busy."));
    QVERIFY(f.view->errorAlert());
    f.view->errorAlert()->reject(); // Escape, or the window's close
    QVERIFY(!f.store->errorMessage());
    // A new error shows the alert again.
    f.store->setErrorMessage(QStringLiteral("Something else went wrong."));
    // Waits, since the new alert may have to follow the closed one. The text is compared too, so a
    // leftover box with the old message cannot pass.
    QTRY_VERIFY(f.view->errorAlert() && f.view->errorAlert()->informativeText() == "Something else went wrong.");
    // An error cleared elsewhere takes its alert with it.
    f.store->setErrorMessage(std::nullopt);
    QVERIFY(!f.view->errorAlert());
}

void TestImagineScreen::aRunningJobShowsItsProgressThenTheSaveBanner()
{
    ScreenFixture f;
    QVERIFY(f.imagine.signIn());
    f.view->show();
    // The first answer waits, so the job is seen running.
    StandInResponse slow = ImagineStandIn::imagesReply({ImagineStandIn::png(Qt::darkGreen, 64, 48)});
    slow.chunks = {{600, slow.body}};
    f.imagine.server.enqueue(ImagineStandIn::generationsPath(), slow);
    f.store->setPrompt(QStringLiteral("a quiet harbour"));
    f.store->noteGallerySave(QStringLiteral("Still")); // an earlier save's banner
    // Confirms that a banner is already up, so the next checks show that the pill takes its place
    // and not just that it fills an empty one.
    QCOMPARE(f.canvas()->topBanner(), ImagineScreen::TopBanner::savedBanner);
    f.store->generate();
    QVERIFY(f.store->isGenerating());
    QCOMPARE(f.canvas()->topBanner(), ImagineScreen::TopBanner::writingPill);
    ImagineWritingPill *pill = f.canvas()->writingPill();
    QVERIFY(pill->isVisible());
    QVERIFY(!f.canvas()->savedBanner()->isVisible());
    // The expected text comes from the same function with the store's present values, so the check
    // does not depend on the wording of the status.
    QCOMPARE(pill->text(), ImagineScreen::writingPillText(f.store->statusText(), f.store->jobProgress()));
    QVERIFY(!pill->text().isEmpty());
    QCOMPARE(pill->geometry().top(), 14);
    // Integer centres are rounded, so one unit of difference is allowed.
    QVERIFY(std::abs(pill->geometry().center().x() - f.canvas()->width() / 2) <= 1);
    QVERIFY(pill->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The pill follows the job's progress as it comes.
    QTRY_VERIFY_WITH_TIMEOUT(f.store->jobProgress(), slowMs);
    QVERIFY(pill->text().endsWith(f.store->jobProgress()->text()));

    QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), slowMs);
    // On failure this prints the store's error, which says more than a missing result would.
    QVERIFY2(!f.store->errorMessage(), qPrintable(f.store->errorMessage().value_or(QString())));
    QCOMPARE(f.canvas()->topBanner(), ImagineScreen::TopBanner::savedBanner);
    QVERIFY(f.canvas()->savedBanner()->isVisible());
    QVERIFY(!pill->isVisible());
    QCOMPARE(f.canvas()->savedBanner()->bannerText(), *f.store->gallerySaveBanner());
    // The result is on the canvas.
    QCOMPARE(f.canvas()->content(), ImagineScreen::CanvasContent::item);
}

// Opens the rail in different ways and closes it by clicking the stage, the caption and the bare
// canvas in turn.
void TestImagineScreen::clicksOnTheCanvasCloseTheRail()
{
    ScreenFixture f;
    auto *rail = new QWidget;
    f.view->setGalleryRail(rail);
    const ImagineResult item = f.still(QSize(400, 300));
    f.store->setItems({item});
    f.store->select(item.id);
    f.view->show();
    QVERIFY(!f.view->galleryRailSlot()->isVisible());

    // The save banner opens the rail, over the canvas's leading side.
    f.store->noteGallerySave(QStringLiteral("Still"));
    QTest::mouseClick(f.canvas()->savedBanner(), Qt::LeftButton);
    QVERIFY(f.store->galleryExpanded());
    QVERIFY(f.view->galleryRailSlot()->isVisible());
    // The rail lies over the canvas as an overlay 220 wide, so opening it must not narrow the
    // canvas.
    QCOMPARE(f.view->galleryRailSlot()->geometry(), QRect(0, 0, 220, f.canvas()->height()));
    QCOMPARE(rail->geometry(), QRect(0, 0, 220, f.canvas()->height()));
    QCOMPARE(f.canvas()->width(), f.view->width()); // the canvas keeps its width
    // With the rail open, the banner does nothing more.
    QTest::mouseClick(f.canvas()->savedBanner(), Qt::LeftButton);
    QVERIFY(f.store->galleryExpanded());

    // A click on the stage closes it; another click does nothing.
    ImagineStageView *stage = f.canvas()->stage();
    // itemRect() is read again for each click, because the item is laid out differently with the
    // rail open and closed.
    QTest::mouseClick(stage, Qt::LeftButton, {}, stage->itemRect().center());
    QVERIFY(!f.store->galleryExpanded());
    QVERIFY(!f.view->galleryRailSlot()->isVisible());
    QTest::mouseClick(stage, Qt::LeftButton, {}, stage->itemRect().center());
    QVERIFY(!f.store->galleryExpanded());
    // Closing the rail must not double as closing the item.
    QCOMPARE(f.store->selectedID(), item.id);

    // Beside the caption, too.
    f.view->openGalleryTray();
    // Four from the right edge and two from the top: a spot on the caption itself, clear of its
    // text.
    QTest::mouseClick(f.canvas()->caption(), Qt::LeftButton, {}, QPoint(f.canvas()->caption()->width() - 4, 2));
    QVERIFY(!f.store->galleryExpanded());

    // And on the empty canvas, once the still has left.
    f.store->setDidDismissEmptyHero(true);
    f.store->clearCanvas();
    QCOMPARE(f.canvas()->content(), ImagineScreen::CanvasContent::empty);
    f.view->toggleGalleryTray();
    QVERIFY(f.store->galleryExpanded());
    // Well to the right of the 220-wide rail, where the canvas is in view.
    QTest::mouseClick(f.canvas(), Qt::LeftButton, {}, QPoint(600, 300));
    QVERIFY(!f.store->galleryExpanded());
}

// Uses a fresh store with no items, the state in which the hero is shown. Its chips must follow
// the store, and a click beside the card must dismiss it.
void TestImagineScreen::heroChipsAndDismissal()
{
    ScreenFixture f;
    f.view->show();
    QCOMPARE(f.canvas()->content(), ImagineScreen::CanvasContent::hero);
    ImagineEmptyHero *hero = f.canvas()->hero();
    QVERIFY(hero->isVisible());
    QCOMPARE(hero->galleryChip()->title(), QStringLiteral("Gallery empty"));
    // The sign-in state can arrive after the hero appears, so these titles are waited for, while
    // the gallery count is compared directly.
    QTRY_COMPARE(hero->signInChip()->title(), QStringLiteral("Connect Pellumbra"));
    // Connect asks for Settings and nothing else.
    hero->signInChip()->click();
    QVERIFY(f.app->showSettings());
    QVERIFY(hero->isVisible());
    QVERIFY(!f.store->galleryExpanded());
    // A stored key shows the next time the hero is refreshed; signing in beats it.
    QVERIFY(f.imagine.saveKey(QStringLiteral("xk-test-key")));
    // Saving a key does not reach the hero by itself, so refresh() is called. The sign-in after it
    // needs no such call.
    hero->refresh();
    QTRY_COMPARE(hero->signInChip()->title(), QStringLiteral("API key ready"));
    QVERIFY(f.imagine.signIn());
    QTRY_COMPARE(hero->signInChip()->title(), QStringLiteral("Pellumbra live"));

    f.store->setItems({f.still(QSize(32, 32)), f.still(QSize(32, 32)), f.still(QSize(32, 32))});
    QCOMPARE(hero->galleryChip()->title(), QStringLiteral("3 in Gallery"));
    QCOMPARE(hero->galleryChip()->symbol(), QStringLiteral("photo.stack"));
    QCOMPARE(hero->galleryChip()->toolTip(), QStringLiteral("Show Gallery"));
    // The chip is a toggle: with the rail open it offers to hide the gallery instead of showing
    // the count.
    QTest::mouseClick(hero->galleryChip(), Qt::LeftButton);
    QVERIFY(f.store->galleryExpanded());
    QCOMPARE(hero->galleryChip()->title(), QStringLiteral("Hide Gallery"));
    QCOMPARE(hero->galleryChip()->symbol(), QStringLiteral("photo.stack.fill"));

    // A click on the card does nothing; around it, one click closes the rail and dismisses the hero.
    QTest::mouseClick(hero, Qt::LeftButton, {}, hero->cardRect().center().toPoint() + QPoint(0, -20));
    QVERIFY(f.store->galleryExpanded());
    QVERIFY(!f.store->didDismissEmptyHero());
    // The click is sent to the hero itself, so it arrives although the open rail covers the
    // leading side. One click must do both things, close the rail and dismiss the hero.
    QTest::mouseClick(hero, Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(!f.store->galleryExpanded());
    QVERIFY(f.store->didDismissEmptyHero());
    QCOMPARE(f.canvas()->content(), ImagineScreen::CanvasContent::empty);
    QVERIFY(!hero->isVisible());
}

// The chip is tested alone, without the view, and follows the store it was given.
void TestImagineScreen::referenceChipFollowsVideoMode()
{
    ScreenFixture f;
    const ImagineResult item = f.still(QSize(64, 48));
    f.store->setItems({item});
    f.store->select(item.id);
    // Declared after the fixture, so it is destroyed first, while the store it refers to still
    // exists.
    ImagineReferenceChip chip(*f.store);
    chip.setItem(item);
    chip.resize(520, chip.sizeHint().height());
    chip.show();
    QVERIFY(!chip.stillButton()->isVisible());
    // videoLook() runs from 0 for still mode to 1 for video mode. Here it is expected to be at the
    // end value as soon as the mode changes.
    QCOMPARE(chip.videoLook(), 0.0);
    QCOMPARE(chip.accessibleName(), QStringLiteral("Still mode \u00B7 Sparkle edits this image"));
    QCOMPARE(chip.clearButton()->toolTip(), QStringLiteral("Clear canvas (still stays in Gallery)"));

    QVERIFY(f.store->armVideoMode());
    QVERIFY(chip.stillButton()->isVisible());
    QCOMPARE(chip.videoLook(), 1.0);
    QCOMPARE(chip.accessibleName(), QStringLiteral("Video mode \u00B7 Sparkle makes a clip"));
    QCOMPARE(chip.stillButton()->toolTip(), QStringLiteral("Leave video mode \u2014 Sparkle will edit the still again"));
    QTest::mouseClick(chip.stillButton(), Qt::LeftButton);
    QVERIFY(!f.store->videoModeArmed());
    QVERIFY(!chip.stillButton()->isVisible());
    // Leaving video mode keeps the still selected; the clear button below is what deselects it,
    // and even then the item stays listed.
    QCOMPARE(f.store->selectedID(), item.id);

    QTest::mouseClick(chip.clearButton(), Qt::LeftButton);
    QVERIFY(!f.store->selectedID());
    QCOMPARE(f.store->items(), QList<ImagineResult>{item});
}

// The question comes back after a cancel and stops after the first confirmed delete.
void TestImagineScreen::deleteAsksOnceInThisRun()
{
    ScreenFixture f;
    const ImagineResult a = f.still(QSize(16, 16)), b = f.still(QSize(16, 16));
    f.store->setItems({a, b});
    f.store->select(a.id);
    f.view->show();
    // From the round X's menu entry, through the screen's question.
    Q_EMIT f.canvas()->stage()->deleteButton()->deleteFromGalleryRequested();
    QMessageBox *dialog = f.view->deleteDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->text(), QStringLiteral("Delete from Gallery?"));
    QCOMPARE(buttonTexts(dialog), (QStringList{"Cancel", "Delete"}));
    button(dialog, "Cancel")->click();
    QCOMPARE(f.store->items().size(), 2);
    QVERIFY(!f.store->hasConfirmedDeleteThisSession());
    // A cancel must also forget the waiting item, or a later confirmation could delete the wrong
    // one.
    QVERIFY(!f.view->deleteFlow().pendingDeleteID());

    f.view->requestDelete(a.id);
    dialog = f.view->deleteDialog();
    QVERIFY(dialog);
    button(dialog, "Delete")->click();
    QCOMPARE(f.store->items(), QList<ImagineResult>{b});
    QVERIFY(f.store->hasConfirmedDeleteThisSession());
    // Later deletes of this run's items ask no more.
    QTRY_VERIFY(!f.view->deleteDialog());
    f.view->requestDelete(b.id);
    QVERIFY(!f.view->deleteDialog());
    QVERIFY(f.store->items().isEmpty());
}

// A drop is accepted or refused by the return value, while its effect on the gallery comes later.
void TestImagineScreen::composerDropUsesTheFirstFile()
{
    ScreenFixture f;
    const ImagineResult item = f.still(QSize(40, 30));
    f.store->setItems({item});
    const QString outside = f.imagine.home.write(QStringLiteral("Pictures/beach.png"), png(QSize(50, 40), Qt::yellow));
    // Taken after the item's own file was written, so a changed list later on can only mean that
    // the drop added or removed a file.
    const QStringList galleryBefore = QDir(f.store->library().galleryDir()).entryList(QDir::Files);

    // Image data without a file is not taken.
    QMimeData data;
    data.setImageData(QImage(4, 4, QImage::Format_RGB32));
    QVERIFY(!f.view->handleComposerReferenceDrop(&data));
    QVERIFY(!f.view->handleComposerReferenceDrop(nullptr));

    // A file the gallery already lists goes on the canvas; the second file is ignored.
    QMimeData two;
    // The web address comes first and is passed over, so "first file" means the first local one.
    // The outside picture is third and must not be imported.
    two.setUrls({QUrl(QStringLiteral("https://example.com/x.png")), item.fileURL, QUrl::fromLocalFile(outside)});
    QVERIFY(f.view->handleComposerReferenceDrop(&two));
    QVERIFY(!f.store->selectedID()); // later, on the event loop
    QTRY_COMPARE(f.store->selectedID(), item.id);
    // Selecting a listed file must not copy it: the folder and the item count stay the same.
    QCOMPARE(QDir(f.store->library().galleryDir()).entryList(QDir::Files), galleryBefore);
    QCOMPARE(f.store->items().size(), 1);

    // Any other file is imported first.
    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(outside)});
    QVERIFY(f.view->handleComposerReferenceDrop(&one));
    QTRY_COMPARE(f.store->items().size(), 2);
    // The imported copy is a new item, so the selection must have moved away from the earlier one.
    QVERIFY(f.store->selectedID() != item.id);
}

// Focus arrives with a short delay but leaves at once, which is why gaining it is waited for and
// losing it is compared directly.
void TestImagineScreen::promptFocusFollowsTheStageMode()
{
    ScreenFixture f;
    QSignalSpy focus(f.view.get(), &ImagineView::promptFocusedChanged);
    f.app->enterImagine();
    f.view->show();
    QVERIFY(!f.view->promptFocused());
    QTRY_VERIFY(f.view->promptFocused()); // 0.15 s after it comes into view
    f.app->enterBuild();
    QVERIFY(!f.view->promptFocused()); // at once
    f.app->enterImagine();
    QVERIFY(!f.view->promptFocused());
    QTRY_VERIFY(f.view->promptFocused()); // 0.05 s later
    f.view->hide();
    QVERIFY(!f.view->promptFocused());
    // Two gains and two losses: shown, build mode, back to Imagine, hidden. A repeated signal
    // without a change would raise the count.
    QCOMPARE(focus.size(), 4);
}

void TestImagineScreen::shots()
{
    // These pictures are for looking at and hardly check anything, so an ordinary run skips them.
    if (qEnvironmentVariableIsEmpty("MIRL_SHOTS"))
        QSKIP("MIRL_SHOTS is not set");
    for (const QString &skin : {QStringLiteral("basalt"), QStringLiteral("linen-morning")}) {
        // The skin store is shared by the process, so the skin is applied before the window and
        // view of this round are built.
        SkinStore::shared().apply(skin, false);
        {
            // The window is declared before the fixture and so outlives it. The fixture's view
            // becomes a child of the window; with the order reversed, the window would delete the
            // view while the fixture still holds it.
            StageStandIn window(true);
            ScreenFixture f;
            window.resize(1100, 760);
            f.view->setParent(&window);
            f.view->setGeometry(window.rect());
            window.show();
            QTest::qWait(50);
            saveShot(&window, QStringLiteral("imagine-hero-") + skin);
            const ImagineResult item = f.still(QSize(1536, 1024));
            f.store->setItems({item, f.still(QSize(64, 64))});
            f.store->select(item.id);
            QTest::qWait(400);
            saveShot(&window, QStringLiteral("imagine-still-") + skin);
            f.store->noteGallerySave(QStringLiteral("Still"));
            saveShot(&window, QStringLiteral("imagine-save-banner-") + skin);
            QVERIFY(f.imagine.signIn());
            // The held reply keeps the job running, so the pill stays up for the picture until
            // cancel() below.
            f.imagine.server.enqueue(ImagineStandIn::editsPath(), StandInResponse::hold()); // an edit of the canvas still
            f.store->setPrompt(QStringLiteral("brighter sky"));
            f.store->generate();
            QTest::qWait(100);
            saveShot(&window, QStringLiteral("imagine-writing-pill-") + skin);
            // The job is ended here so that its pill does not show in the pictures that follow.
            f.store->cancel();
            const ImagineResult clip = f.video();
            f.store->setItems({clip, item});
            f.store->select(clip.id);
            QTest::qWait(600);
            saveShot(&window, QStringLiteral("imagine-video-") + skin);
            // The reference chip in a stand-in of the composer card.
            auto *card = new ComposerStandIn;
            auto *chip = new ImagineReferenceChip(*f.store, card);
            // Set before the card is seated, so that the resize which comes with seating already
            // places the chip.
            card->chip = chip;
            f.view->setComposerCard(card);
            f.store->select(item.id);
            chip->setItem(item);
            QTest::qWait(200);
            saveShot(&window, QStringLiteral("imagine-reference-still-") + skin);
            f.store->armVideoMode();
            QTest::qWait(50);
            saveShot(&window, QStringLiteral("imagine-reference-video-") + skin);
        }
    }
}

// With Qt Widgets in use this macro creates a QApplication, which must exist before any of the
// widgets above is built.
QTEST_MAIN(TestImagineScreen)
#include "tst_imagine_screen.moc"
