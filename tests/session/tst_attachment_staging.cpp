/*
 * Checks how attachments are staged: which sizes and counts are refused, when text is inlined, how
 * pictures become JPEG files in the store's folder, and how that folder is kept private. Each test
 * gets a new home and a new store in it. Staging is a coroutine, so tests pass it to wait(), which
 * runs the event loop and returns either the staged attachment or the error text. The sources are
 * generated here, and their formats and sizes are chosen to land on a particular side of a limit.
 */
#include "session/AttachmentTempStore.h"
#include "support/TempHome.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <qcoro/qcorotask.h>

namespace {

// Runs a staging coroutine to its end on the event loop; the error text on failure.
struct Outcome
{
    // Set only when staging succeeded; otherwise `error` holds the reason.
    std::optional<StagedAttachment> staged;
    // Empty on success, which lets a test compare it directly with an expected empty text.
    QString error;
};

// Turns a staging task into an Outcome. Only MirlError is translated into its description; any
// other exception leaves `done` false, so it shows up as "timed out". The runner lambda stays a
// named local because the suspended coroutine still uses its captures.
Outcome wait(QCoro::Task<StagedAttachment> task)
{
    Outcome outcome;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            outcome.staged = co_await std::move(task);
        } catch (const MirlError &error) {
            outcome.error = error.description();
        }
        done = true;
    };
    auto running = runner();
    if (!QTest::qWaitFor([&] { return done; }, mirl::test::patient(20000)))
        outcome.error = QStringLiteral("timed out");
    return outcome;
}

QByteArray encoded(const QImage &image, const char *format)
{
    // The buffer writes straight into `bytes`. The format decides the size: BMP stays large for
    // any picture, while PNG shrinks a gradient strongly.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A smooth picture that PNG keeps small at any size.
QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, width, height);
    fill.setColorAt(0, Qt::darkBlue);
    fill.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), fill);
    return image;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates missing parent folders, so paths such as "proj/notes.md" work in a new home. The
    // file is closed on return, so its bytes are on disk before the caller uses the path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// A file of `size` bytes without writing them (sparse).
QString sizedFile(const QString &path, qint64 size)
{
    // Unlike writeFile(), this makes no parent folders, so the path must lie in an existing one.
    // The content reads as zero bytes.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(size);
    return path;
}

// Read, write and search for the owner only.
bool isPrivateFolder(const QString &path)
{
    // Both tests are needed: mode 0750 fails because the group has access, 0600 fails because the
    // owner cannot search the folder, and 0700 passes.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions mode = QFileInfo(path).permissions();
    return (mode & others) == 0 && (mode & owner) == owner;
}

QSize imageSize(const QString &path)
{
    // Asks the reader for the size without decoding the pixels; an unreadable file gives an
    // invalid size, which matches no expected one.
    return QImageReader(path).size();
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and around each row of a
// data-driven one, so no row sees files staged by another.
class TestAttachmentStaging : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void limitsRefuseWithTheirTexts_data();
    void limitsRefuseWithTheirTexts();
    void textFilesInlineOnlyWhenSmallAndUtf8();
    void largePhotoShrinksToJpegWithinTarget();
    void smallImageKeepsItsSize();
    void stagedNames_data();
    void stagedNames();
    void bytesThatAreNoImageAreRefused();
    void unreadableImageFileReportsReadError();
    void folderIsPrivateAndEmptiedOnStart();

private:
    // Owns the folder tree the store works in, so it must outlive `m_store`.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<AttachmentTempStore> m_store;
};

void TestAttachmentStaging::init()
{
    // The home has to exist before the default root is asked for, since that root lies inside it.
    m_home = std::make_unique<TempHome>();
    m_store = std::make_unique<AttachmentTempStore>(AttachmentTempStore::defaultRootPath());
}

void TestAttachmentStaging::cleanup()
{
    // Store first, while its folder is still there; the home then goes away.
    m_store.reset();
    m_home.reset();
}

void TestAttachmentStaging::limitsRefuseWithTheirTexts_data()
{
    // The values of each row must follow this column order. `count` and `total` describe what is
    // already staged before the new item. For images a size of 0 asks the test to encode a real
    // picture, and an empty `error` means the item is accepted.
    QTest::addColumn<bool>("image");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("error");

    const QString tooMany = QStringLiteral("Max 10 attachments. Remove some first.");
    const QString total = QStringLiteral("Attachments would exceed 24 MB staged total.");
    const qint64 cap = AttachmentTempStore::maxTotalBytes;
    // The count is checked before anything else, even an oversized item.
    QTest::newRow("11th file") << false << qint64(100) << 10 << qint64(0) << tooMany;
    // These bytes are no picture and are over the item limit as well, so getting the count message
    // proves that neither the size check nor decoding came first.
    QTest::newRow("11th image, oversized") << true << qint64(13631488) << 10 << qint64(0) << tooMany;
    // 13 × 1024 × 1024 = 13631488 bytes, one megabyte over the item limit.
    QTest::newRow("13 MB pdf")
        << false << qint64(13631488) << 0 << qint64(0)
        << QStringLiteral("File too large (13631488 bytes). Max 12 MB per drop.");
    // 12 × 1024 × 1024 = 12582912 bytes: the limit itself is still allowed.
    QTest::newRow("exactly 12 MB") << false << qint64(12582912) << 0 << qint64(0) << QString();
    // A big text file is charged only its inlined part.
    QTest::newRow("5 MB file reaches the cap") << false << qint64(5 * 1024 * 1024) << 3 << cap - 80000 << QString();
    // The charge is 80000 bytes, not 5 MB. The row above lands exactly on the cap and passes; here
    // cap − 79999 + 80000 is one byte over and is refused.
    QTest::newRow("5 MB file passes the cap") << false << qint64(5 * 1024 * 1024) << 3 << cap - 79999 << total;
    // An image is charged at most the compression target.
    QTest::newRow("image reaches the cap") << true << qint64(0) << 3 << cap - 491520 << QString();
    // The same one-byte step for images, with a charge of 491520 bytes (480 × 1024): landing on
    // the cap is accepted, one byte more is refused.
    QTest::newRow("image passes the cap") << true << qint64(0) << 3 << cap - 491519 << total;
}

void TestAttachmentStaging::limitsRefuseWithTheirTexts()
{
    QFETCH(bool, image);
    QFETCH(qint64, size);
    QFETCH(int, count);
    QFETCH(qint64, total);
    QFETCH(QString, error);

    Outcome outcome;
    if (image) {
        // A picture whose source is well above the compression target.
        QByteArray bytes = size > 0 ? QByteArray(size, 'x') : encoded(gradient(1200, 900), "bmp");
        // Without this the picture might be charged its own smaller size and the cap rows would
        // prove nothing. At 1200 × 900 pixels and three bytes or more each, the BMP is over 3 MB.
        QVERIFY(size > 0 || bytes.size() > 491520);
        outcome = wait(m_store->stageImage(bytes, QStringLiteral("Screenshot.png"), count, total));
    } else {
        // The file is a hole of zero bytes; these rows depend on its size alone.
        const QString path = sizedFile(m_home->file(QStringLiteral("doc.pdf")), size);
        outcome = wait(m_store->stageFile(path, QStringLiteral("doc.pdf"), count, total));
    }
    QCOMPARE(outcome.error, error);
    // An attachment must come back exactly when no error is expected, so a refusal cannot also
    // return one.
    QCOMPARE(outcome.staged.has_value(), error.isEmpty());
    // A refused item must leave no file behind in the store's folder.
    if (!error.isEmpty())
        QVERIFY(QDir(m_store->rootPath()).isEmpty());
}

void TestAttachmentStaging::textFilesInlineOnlyWhenSmallAndUtf8()
{
    // One line is 13 bytes in UTF-8 (two for ö, two for ß, four for the emoji). It is repeated 79
    // × 1024 / 15 = 5393 times, giving 70109 bytes, which is under the inline limit and full of
    // multi-byte characters.
    const QByteArray text = QStringLiteral("größe 🙂\n").toUtf8().repeated(79 * 1024 / 15);
    QVERIFY(text.size() <= 80000);
    const QString small = writeFile(m_home->file(QStringLiteral("proj/notes.md")), text);
    Outcome outcome = wait(m_store->stageFile(small, QStringLiteral("notes.md"), 0, 0));
    QVERIFY(outcome.staged);
    QCOMPARE(outcome.staged->inlineContent, std::optional<QString>(QString::fromUtf8(text)));
    // The attachment points at the user's own path, and `isOwnedTemp` below is false to match, as
    // the store made no file for it.
    QCOMPARE(outcome.staged->url, QUrl::fromLocalFile(small));
    QCOMPARE(outcome.staged->displayPath, QStringLiteral("notes.md"));
    QCOMPARE(outcome.staged->byteCount, qint64(text.size()));
    QCOMPARE(outcome.staged->originalByteCount, qint64(text.size()));
    QVERIFY(!outcome.staged->isImage);
    QVERIFY(!outcome.staged->isOwnedTemp);
    QCOMPARE(outcome.staged->mimeType, std::nullopt);
    // The user's file is referenced in place, never copied.
    QVERIFY(QDir(m_store->rootPath()).isEmpty());

    // Plain ASCII is valid UTF-8, so only the size can keep this text from being inlined. The file
    // is still staged, just without content.
    const QString big = writeFile(m_home->file(QStringLiteral("big.txt")), QByteArray(5 * 1024 * 1024, 'a'));
    outcome = wait(m_store->stageFile(big, QStringLiteral("big.txt"), 0, 0));
    QVERIFY(outcome.staged);
    QCOMPARE(outcome.staged->inlineContent, std::nullopt);

    // The opposite case: small enough, but the byte 0xff cannot occur in UTF-8.
    const QString binary = writeFile(m_home->file(QStringLiteral("blob.dat")), QByteArray(10 * 1024, '\xff'));
    outcome = wait(m_store->stageFile(binary, QStringLiteral("blob.dat"), 0, 0));
    QVERIFY(outcome.staged);
    QCOMPARE(outcome.staged->inlineContent, std::nullopt);
}

void TestAttachmentStaging::largePhotoShrinksToJpegWithinTarget()
{
    // The source has to stay under the item limit, or it would be refused before any shrinking;
    // the gradient lets PNG manage that at twelve million pixels.
    const QByteArray png = encoded(gradient(4000, 3000), "png");
    QVERIFY(png.size() < AttachmentTempStore::maxItemBytes);
    const QString path = writeFile(m_home->file(QStringLiteral("proj/Photo.PNG")), png);

    // The display path passed in is not used for images; the name comes from the source file. The
    // upper-case extension also shows that image detection ignores case.
    const Outcome outcome = wait(m_store->stageFile(path, QStringLiteral("ignored/for/images"), 0, 0));
    QVERIFY2(outcome.staged, qPrintable(outcome.error));
    const StagedAttachment &staged = *outcome.staged;
    QVERIFY(staged.isImage);
    QVERIFY(staged.isOwnedTemp);
    QCOMPARE(staged.mimeType, std::optional<QString>(QStringLiteral("image/jpeg")));
    // Eight hex digits and a hyphen go before the stem, and the extension follows the new format
    // instead of the source.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-Photo\\.jpg$")).match(staged.displayPath).hasMatch());
    QCOMPARE(QFileInfo(staged.url.toLocalFile()).fileName(), staged.displayPath);
    QCOMPARE(QFileInfo(staged.url.toLocalFile()).absolutePath(), m_store->rootPath());
    // The original count refers to the PNG that was read, while `byteCount` must match the JPEG on
    // disk.
    QCOMPARE(staged.originalByteCount, qint64(png.size()));
    QCOMPARE(staged.byteCount, QFileInfo(staged.url.toLocalFile()).size());
    QVERIFY(staged.byteCount <= AttachmentTempStore::imageTargetBytes);
    // The longer side becomes 2048 and the shape is kept: 3000 × 2048 / 4000 = 1536.
    QCOMPARE(imageSize(staged.url.toLocalFile()), QSize(2048, 1536));
    QCOMPARE(QImageReader(staged.url.toLocalFile()).format(), QByteArray("jpeg"));
    // The digest is taken over the source bytes, not the JPEG, and is looked up by the staged
    // file's URL.
    QCOMPARE(m_store->sourceDigest(staged.url), std::optional<QByteArray>(AttachmentTempStore::digest(png)));
}

void TestAttachmentStaging::smallImageKeepsItsSize()
{
    // Both sides are far below 2048, so the picture is neither shrunk nor enlarged.
    const QByteArray png = encoded(gradient(300, 200), "png");
    const Outcome outcome = wait(m_store->stageImage(png, QStringLiteral("a.png"), 0, 0));
    QVERIFY(outcome.staged);
    QCOMPARE(imageSize(outcome.staged->url.toLocalFile()), QSize(300, 200));
}

void TestAttachmentStaging::stagedNames_data()
{
    // `stem` is what should remain between the random prefix and ".jpg": folders are dropped,
    // colons become hyphens, only the last extension is removed, and an empty name falls back to
    // "drop".
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("stem");
    QTest::newRow("screenshot") << QStringLiteral("Screen Shot.png") << QStringLiteral("Screen Shot");
    QTest::newRow("empty") << QString() << QStringLiteral("drop");
    QTest::newRow("colons") << QStringLiteral("12:30:05 shot.tiff") << QStringLiteral("12-30-05 shot");
    QTest::newRow("path") << QStringLiteral("../../etc/passwd") << QStringLiteral("passwd");
    QTest::newRow("two dots") << QStringLiteral("archive.tar.png") << QStringLiteral("archive.tar");
}

void TestAttachmentStaging::stagedNames()
{
    QFETCH(QString, suggested);
    QFETCH(QString, stem);
    const Outcome outcome = wait(m_store->stageImage(encoded(gradient(40, 30), "png"), suggested, 0, 0));
    QVERIFY(outcome.staged);
    const QString name = outcome.staged->displayPath;
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-")).match(name).hasMatch(), qPrintable(name));
    // Nine characters are skipped, eight digits and the hyphen: "1A2B3C4D-drop.jpg" leaves
    // "drop.jpg".
    QCOMPARE(name.mid(9), stem + QStringLiteral(".jpg"));
    QVERIFY(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char(':')));
    QVERIFY(QFile::exists(QDir(m_store->rootPath()).filePath(name)));
}

void TestAttachmentStaging::bytesThatAreNoImageAreRefused()
{
    // The .png name does not help; the bytes themselves must decode. The direct compressImage()
    // call below reports the same failure as an empty optional instead of an error.
    const Outcome outcome = wait(m_store->stageImage("not an image at all", QStringLiteral("x.png"), 0, 0));
    QCOMPARE(outcome.error, QStringLiteral("Could not read that image."));
    QVERIFY(QDir(m_store->rootPath()).isEmpty());
    QCOMPARE(AttachmentTempStore::compressImage("not an image at all"), std::nullopt);
}

void TestAttachmentStaging::unreadableImageFileReportsReadError()
{
    // The file does not exist, so staging stops at reading and gives a different message from
    // bytes that fail to decode. The name in the message comes from the path, as the display path
    // is empty.
    const Outcome outcome = wait(m_store->stageFile(m_home->file(QStringLiteral("gone.png")), QString(), 0, 0));
    QVERIFY(!outcome.staged);
    QVERIFY2(outcome.error.startsWith(QStringLiteral("The file “gone.png” could not be read")),
             qPrintable(outcome.error));
}

void TestAttachmentStaging::folderIsPrivateAndEmptiedOnStart()
{
    const QString root = m_store->rootPath();
    QVERIFY(root.startsWith(m_home->path()));
    QCOMPARE(QFileInfo(root).fileName(), QStringLiteral("PellumbraMac-attachments"));
    QVERIFY(isPrivateFolder(root));

    // Leaves one visible file for the next store to remove; the hidden file and the loosened
    // permissions after it set up the other two checks.
    QVERIFY(wait(m_store->stageImage(encoded(gradient(40, 30), "png"), QStringLiteral("a.png"), 0, 0)).staged);
    writeFile(QDir(root).filePath(QStringLiteral(".keep")), "hidden");
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                    QFile::ExeOther);

    // The next launch starts with an empty, private folder; hidden entries stay.
    AttachmentTempStore relaunched(root);
    // This listing leaves out hidden entries, so ".keep" needs its own check below.
    QCOMPARE(QDir(root).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(QFile::exists(QDir(root).filePath(QStringLiteral(".keep"))));
    QVERIFY(isPrivateFolder(root));
}

// Supplies the application object that the event loop in wait() depends on.
QTEST_MAIN(TestAttachmentStaging)
#include "tst_attachment_staging.moc"
