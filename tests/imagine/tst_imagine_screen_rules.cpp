/*
 * Pins down the small decision functions behind the imagine screen (labels, sizes, layers, chips,
 * volume) and the delete confirmation flow. The pure functions are checked against literal
 * expectations, mostly from tables of rows. The image size test writes bytes to a temporary home
 * and reads them back. The delete tests build a store through the fixture, put stills with real
 * files in it, and drive a DeleteFlow while watching both the flow's pending state and the store's
 * item list.
 */
#include "ImagineFixture.h"
#include "imagine/ImagineScreenRules.h"

#include <QBuffer>
#include <QImage>
#include <cmath>

using namespace ImagineScreen;

namespace {

// Encodes a real PNG in memory, so size readers meet a genuine header. QBuffer writes straight
// into the byte array, which is complete once save returns.
QByteArray png(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The opening boxes of an MP4 file: what a clip looks like to a reader.
QByteArray mp4Header()
{
    // The explicit length is needed because the data starts with a zero byte, where a plain C
    // string would end. The literal is split because "\x18" followed directly by the f of ftyp
    // would be read as one longer hex escape. The first four bytes give the box size, 0x18 = 24: 4
    // + 8 + 4 + 8.
    QByteArray bytes("\x00\x00\x00\x18" "ftypmp42" "\x00\x00\x00\x00" "mp42isom", 24);
    bytes += QByteArray("\x00\x00\x00\x08" "free", 8);
    return bytes;
}

} // namespace

// QTest runs the private slots in declaration order and treats a slot ending in _data as the row
// table for the slot of the same name, so the two names must be changed together.
class TestImagineScreenRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void modelMark_data();
    void modelMark();
    void imagePixelSize_data();
    void imagePixelSize();
    void stageFit_data();
    void stageFit();
    void captionAndPillTexts();
    void errorOffersSettings_data();
    void errorOffersSettings();
    void layers();
    void heroChips();
    void clampedVolume_data();
    void clampedVolume();
    void deleteFlowAsksAsTheStoreWants();
    void deleteFlowCancelKeepsEverything();
};

void TestImagineScreenRules::modelMark_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("mark");
    QTest::newRow("2.0") << "mirl-imagine-image-2.0" << "2.0";
    QTest::newRow("quality") << "mirl-imagine-image-quality" << "Quality";
    QTest::newRow("1.0") << "mirl-imagine-image" << "1.0";
    QTest::newRow("video") << "mirl-imagine-video-1.5" << "Video";
    // Both "video" and "2.0" occur here, so this row fixes which one is looked at first.
    QTest::newRow("2.0 beats video") << "mirl-imagine-video-2.0" << "2.0";
    QTest::newRow("an edit keeps its model's mark") << "mirl-imagine-image-2.0+edit" << "2.0";
    QTest::newRow("imported") << "imported" << "Imagine";
    QTest::newRow("empty") << "" << "Imagine";
    QTest::newRow("case matters") << "Quality" << "Imagine";
}

void TestImagineScreenRules::modelMark()
{
    QFETCH(QString, model);
    QFETCH(QString, mark);
    // The namespace is spelled out because the test slot of the same name hides the function
    // inside this class.
    QCOMPARE(ImagineScreen::modelMark(model), mark);
}

void TestImagineScreenRules::imagePixelSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size"); // invalid: none
    QByteArray corrupt = png(QSize(64, 48));
    // A PNG has an 8-byte signature, then a 4-byte chunk length, so the chunk name starts at
    // offset 12. The signature stays intact: recognising the format alone must not be enough to
    // report a size.
    corrupt.replace(12, 4, "XXXX"); // the header chunk's name
    QTest::newRow("png") << png(QSize(1536, 1024)) << "still.png" << QSize(1536, 1024);
    QTest::newRow("png named as something else") << png(QSize(300, 200)) << "still.dat" << QSize(300, 200);
    // An empty name tells the test to write no file, unlike the "empty file" row, where a file of
    // zero bytes exists.
    QTest::newRow("missing") << QByteArray() << "" << QSize();
    QTest::newRow("text") << QByteArray("a prompt, not a picture\n") << "notes.txt" << QSize();
    QTest::newRow("mp4") << mp4Header() << "clip.mp4" << QSize();
    QTest::newRow("corrupt header") << corrupt << "broken.png" << QSize();
    QTest::newRow("empty file") << QByteArray("") << "empty.png" << QSize();
}

void TestImagineScreenRules::imagePixelSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QSize, size);
    TempHome home;
    const QString path = name.isEmpty() ? home.file(QStringLiteral("nothing-here.png")) : home.write(name, bytes);
    const std::optional<QSize> read = ImagineScreen::imagePixelSize(path);
    if (!size.isValid()) {
        // The conditionals keep the failure message from dereferencing an empty optional.
        QVERIFY2(!read, qPrintable(QStringLiteral("read %1x%2").arg(read ? read->width() : 0).arg(read ? read->height() : 0)));
        return;
    }
    QVERIFY(read);
    QCOMPARE(*read, size);
}

void TestImagineScreenRules::stageFit_data()
{
    QTest::addColumn<QSizeF>("stage");
    QTest::addColumn<QSizeF>("natural"); // empty: unreadable
    QTest::addColumn<QSize>("fitted");
    // 48 comes off each dimension: 1048 - 48 = 1000 and 748 - 48 = 700.
    const QSizeF stage(1048, 748); // 1000 × 700 available
    QTest::newRow("square") << stage << QSizeF(1024, 1024) << QSize(700, 700);
    // Width is the tighter limit: 1000 / 1536 is about 0.651, and 1024 times that is 666.67. The
    // expected 666 shows that fractions are cut off, not rounded.
    QTest::newRow("wide") << stage << QSizeF(1536, 1024) << QSize(1000, 666);
    QTest::newRow("tall") << stage << QSizeF(1024, 1536) << QSize(466, 700);
    QTest::newRow("small is enlarged") << stage << QSizeF(300, 200) << QSize(1000, 666);
    // With no natural size there is no ratio to keep, so the full width is used with a height of
    // 525, three quarters of the 700 available.
    QTest::newRow("unreadable") << stage << QSizeF() << QSize(1000, 525);
    // 40 - 48 is negative, so the available width is held at 1, and a square then becomes 1 × 1.
    QTest::newRow("stage narrower than its margins") << QSizeF(40, 748) << QSizeF(1024, 1024) << QSize(1, 1);
    QTest::newRow("unreadable on a narrow stage") << QSizeF(40, 748) << QSizeF() << QSize(1, 525);
    // The lower limit applies to the available space, not to the result: a width of 1 at 4:3 gives
    // a height of 0.75, which is cut to 0.
    QTest::newRow("no stage at all") << QSizeF(0, 0) << QSizeF(1024, 768) << QSize(1, 0);
}

void TestImagineScreenRules::stageFit()
{
    QFETCH(QSizeF, stage);
    QFETCH(QSizeF, natural);
    QFETCH(QSize, fitted);
    // A table column holds a plain QSizeF, so an empty size stands in for "no size" and becomes
    // nullopt here.
    const std::optional<QSizeF> size = natural.isEmpty() ? std::nullopt : std::optional<QSizeF>(natural);
    QCOMPARE(ImagineScreen::stageFit(stage, size), fitted);
}

void TestImagineScreenRules::captionAndPillTexts()
{
    QCOMPARE(sourceLabel(QStringLiteral("api_key")), QStringLiteral("API key"));
    QCOMPARE(sourceLabel(QStringLiteral("pellumbra")), QStringLiteral("Pellumbra"));
    QCOMPARE(sourceLabel(QStringLiteral("import")), QStringLiteral("Pellumbra"));
    // The match is exact, and whatever is not "api_key" gets the other label.
    QCOMPARE(sourceLabel(QStringLiteral("API_KEY")), QStringLiteral("Pellumbra"));

    QCOMPARE(writingPillText(std::nullopt, std::nullopt), QStringLiteral("Imagining\u2026"));
    // An empty text falls back to the default just as a missing one does.
    QCOMPARE(writingPillText(QString(), std::nullopt), QStringLiteral("Imagining\u2026"));
    QCOMPARE(writingPillText(QStringLiteral("Editing canvas still\u2026"), std::nullopt),
             QStringLiteral("Editing canvas still\u2026"));
    ImagineProgress polling{ImagineProgress::Stage::polling, 3, 90};
    // The expected text reuses polling.text(), so this checks how the two parts are joined and not
    // the wording of the progress.
    QCOMPARE(writingPillText(QStringLiteral("Making video\u2026"), polling),
             QStringLiteral("Making video\u2026 \u00B7 ") + polling.text());

    QCOMPARE(referenceModeTitle(false), QStringLiteral("Still mode \u00B7 Sparkle edits this image"));
    QCOMPARE(referenceModeTitle(true), QStringLiteral("Video mode \u00B7 Sparkle makes a clip"));

    using Kind = ImagineStore::DeleteConfirmKind;
    QCOMPARE(deleteDialogText(Kind::none).title, QStringLiteral("Delete?"));
    QCOMPARE(deleteDialogText(Kind::firstInSession).title, QStringLiteral("Delete from Gallery?"));
    QCOMPARE(deleteDialogText(Kind::firstInSession).message,
             QStringLiteral("Are you sure? This moves the still to your desktop's trash. You can Undo right after.\n\n"
                            "Same-session deletes will not ask again until you relaunch."));
    QCOMPARE(deleteDialogText(Kind::previousSession).title, QStringLiteral("Delete this still?"));
    QVERIFY(deleteDialogText(Kind::previousSession).message.endsWith(
        QStringLiteral("\n\nThis image was created in a previous session.")));
}

void TestImagineScreenRules::errorOffersSettings_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("offers");
    QTest::newRow("names the key") << "Invalid API key" << true;
    // The search is case sensitive, while the next row shows that the phrase may stand anywhere in
    // the message.
    QTest::newRow("lower case") << "invalid api key" << false;
    QTest::newRow("inside a sentence") << "No API key or sign-in. Connect in Settings." << true;
    QTest::newRow("other error") << "The service is busy." << false;
}

void TestImagineScreenRules::errorOffersSettings()
{
    QFETCH(QString, error);
    QFETCH(bool, offers);
    QCOMPARE(ImagineScreen::errorOffersSettings(error), offers);
}

void TestImagineScreenRules::layers()
{
    // An item on the canvas wins even when the hero could be shown too.
    QCOMPARE(canvasContent(true, true), CanvasContent::item);
    QCOMPARE(canvasContent(false, true), CanvasContent::hero);
    QCOMPARE(canvasContent(false, false), CanvasContent::empty);
    // A job hides an earlier save banner until it ends.
    QCOMPARE(topBanner(true, QStringLiteral("Saved to Gallery")), TopBanner::writingPill);
    QCOMPARE(topBanner(false, QStringLiteral("Saved to Gallery")), TopBanner::savedBanner);
    QCOMPARE(topBanner(false, std::nullopt), TopBanner::none);
}

void TestImagineScreenRules::heroChips()
{
    using Tint = HeroChip::Tint;
    // Signed in beats a stored key.
    QCOMPARE(signInChip(true, true), (HeroChip{"Pellumbra live", "bolt.fill", Tint::success, false, {}}));
    // The parentheses around each HeroChip are required: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    QCOMPARE(signInChip(false, true), (HeroChip{"API key ready", "key.fill", Tint::accent, false, {}}));
    QCOMPARE(signInChip(false, false), (HeroChip{"Connect Pellumbra", "person.badge.key", Tint::accent, true, {}}));
    QCOMPARE(galleryChip(0, false), (HeroChip{"Gallery empty", "photo.on.rectangle", Tint::textSecondary, false, {}}));
    // The count is decided before the open state, so an empty gallery never offers to hide itself.
    QCOMPARE(galleryChip(0, true).title, QStringLiteral("Gallery empty"));
    QCOMPARE(galleryChip(3, false), (HeroChip{"3 in Gallery", "photo.stack", Tint::galleryBlue, true, "Show Gallery"}));
    QCOMPARE(galleryChip(3, true), (HeroChip{"Hide Gallery", "photo.stack.fill", Tint::galleryBlue, true, "Hide Gallery"}));
}

void TestImagineScreenRules::clampedVolume_data()
{
    QTest::addColumn<double>("volume");
    QTest::addColumn<float>("applied");
    QTest::newRow("too loud") << 1.5 << 1.0f;
    QTest::newRow("negative") << -0.2 << 0.0f;
    QTest::newRow("inside") << 0.5 << 0.5f;
    // Comparisons with NaN are false, so a plain range check could let it through; the result must
    // be silence.
    QTest::newRow("not a number") << std::nan("") << 0.0f;
}

void TestImagineScreenRules::clampedVolume()
{
    QFETCH(double, volume);
    QFETCH(float, applied);
    QCOMPARE(ImagineScreen::clampedVolume(volume), applied);
}

namespace {

// Builds a still with a real PNG on disk, named after its id in the store's gallery folder. It
// does not add the item to the store; the caller does that with setItems.
ImagineResult galleryStill(ImagineStore &store, const QDateTime &createdAt)
{
    ImagineResult item;
    item.id = QUuid::createUuid();
    item.prompt = QStringLiteral("harbour at dawn");
    item.aspect = ImagineAspect::square;
    item.createdAt = createdAt;
    const QString path = store.library().galleryDir() + QStringLiteral("/") + imagineIdText(item.id) + QStringLiteral(".png");
    // Opening a file for writing does not create missing folders.
    QDir().mkpath(store.library().galleryDir());
    // The file closes when this function returns, so its bytes are written out before the caller
    // looks at it.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(png(QSize(16, 16)));
    item.fileURL = QUrl::fromLocalFile(path);
    item.model = QStringLiteral("mirl-imagine-image-2.0");
    item.authSource = QStringLiteral("pellumbra");
    return item;
}

} // namespace

void TestImagineScreenRules::deleteFlowAsksAsTheStoreWants()
{
    ImagineFixture fixture;
    ImagineStore &store = fixture.makeStore();
    // Created exactly at the session start, which still counts as this session; the older two lie
    // one and two hours before it.
    const ImagineResult fresh = galleryStill(store, store.sessionStartedAt());
    const ImagineResult fresh2 = galleryStill(store, store.sessionStartedAt());
    const ImagineResult old = galleryStill(store, store.sessionStartedAt().addSecs(-3600));
    const ImagineResult old2 = galleryStill(store, store.sessionStartedAt().addSecs(-7200));
    store.setItems({fresh, fresh2, old, old2});
    DeleteFlow flow(store);

    // The first delete of this run asks; confirming it stops the asking for this run's items.
    QVERIFY(flow.requestDelete(fresh.id));
    QCOMPARE(flow.pendingDeleteKind(), ImagineStore::DeleteConfirmKind::firstInSession);
    QCOMPARE(flow.pendingDeleteID(), fresh.id);
    QVERIFY(flow.showDeleteConfirm());
    // Asking deletes nothing yet: the count stays at 4 until the confirmation brings it to 3.
    QCOMPARE(store.items().size(), 4);
    flow.confirmPendingDelete();
    QVERIFY(store.hasConfirmedDeleteThisSession());
    QVERIFY(!flow.pendingDeleteID());
    QCOMPARE(flow.pendingDeleteKind(), ImagineStore::DeleteConfirmKind::none);
    QCOMPARE(store.items().size(), 3);
    // False means no question is needed, and the item is already gone when the call returns.
    QVERIFY(!flow.requestDelete(fresh2.id));
    QCOMPARE(store.items().size(), 2);

    // An item of an earlier run asks every time, and confirming it changes nothing else.
    QVERIFY(flow.requestDelete(old.id));
    QCOMPARE(flow.pendingDeleteKind(), ImagineStore::DeleteConfirmKind::previousSession);
    flow.confirmPendingDelete();
    QCOMPARE(store.items(), QList<ImagineResult>{old2});
    // The earlier confirmations do not silence the question for old2, which stays in the store as
    // the one remaining item.
    QVERIFY(flow.requestDelete(old2.id));

    // Confirming with nothing pending deletes nothing.
    DeleteFlow idle(store);
    // Pending state belongs to each flow: old2 is still pending in the first one, yet confirming
    // through this new one leaves the count at 1.
    idle.confirmPendingDelete();
    QCOMPARE(store.items().size(), 1);
}

void TestImagineScreenRules::deleteFlowCancelKeepsEverything()
{
    ImagineFixture fixture;
    ImagineStore &store = fixture.makeStore();
    const ImagineResult fresh = galleryStill(store, store.sessionStartedAt());
    store.setItems({fresh});
    DeleteFlow flow(store);
    QVERIFY(flow.requestDelete(fresh.id));
    flow.cancel();
    QVERIFY(!flow.showDeleteConfirm());
    QVERIFY(!flow.pendingDeleteID());
    // Cancelling must not count as a confirmation, or the next delete would go through without
    // asking.
    QVERIFY(!store.hasConfirmedDeleteThisSession());
    QCOMPARE(store.items().size(), 1);
    QVERIFY(QFileInfo::exists(fresh.fileURL.toLocalFile()));
    // It asks again next time.
    QVERIFY(flow.requestDelete(fresh.id));
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below, after the class.
QTEST_MAIN(TestImagineScreenRules)
#include "tst_imagine_screen_rules.moc"
