/*
 * Checks the gallery's state on disk by planting files in a temporary home, starting a store over
 * them and comparing the files and items that result. launch() stands for an app start, when the
 * index is read, old clips are moved and a waiting prompt is picked up, so a case about startup
 * writes its files first. Another launch() in the same case meets what the earlier one left, which
 * is how persistence and one-time steps are tested. library() goes through the fixture's store and
 * is therefore called after launch().
 */
#include "ImagineFixture.h"

#include "platform/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// The library on disk: its folders and the "Video" link, index.json, the
// move out of the older layout, events.log and the one-time prompt recovery.
class TestImagineLibrary : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void firstLaunchMakesFoldersAndLink();
    void indexRoundTrip();
    void indexLeniency_data();
    void indexLeniency();
    void undecodableIndexIsKeptAside();
    void migrationFirstAndSecondLaunch();
    void migrationKeepsDifferingDuplicates();
    void eventLogFormatAndBound();
    void promptRecovery();

private:
    // The reference belongs to this start. After a further launch, use the newly returned store,
    // as promptRecovery() does by reassigning its pointer.
    ImagineStore &launch() { return m_fixture->makeStore(); }
    ImagineLibrary &library() { return m_fixture->store->library(); }
    QString gallery() const { return m_fixture->home.file(".local/share/com.keltrane.pellumbramac/Imagine"); }
    QString videos() const { return m_fixture->home.file("Videos/Pellumbra Video"); }
    // One index entry with every required key, for a still "<id>.png".
    static QJsonObject entry(const QUuid &id, const QString &fileName);
    void writeIndex(const QJsonArray &entries) const;
    // Decoded from UTF-8, so the length of this text can be smaller than the size of the file in
    // bytes.
    QString log() const { return QString::fromUtf8(TempHome::read(gallery() + "/events.log")); }
    std::unique_ptr<ImagineFixture> m_fixture;
};

// Qt Test runs this before each test function and before each data row, so planted files, the set
// clock and the defaults do not carry over from one case to the next.
void TestImagineLibrary::init()
{
    m_fixture = std::make_unique<ImagineFixture>();
}

// Runs after a failed check too, so the fixture is torn down before the next case builds its own.
void TestImagineLibrary::cleanup()
{
    m_fixture.reset();
}

// There is no "kind" here on purpose: such an entry loads as a still, and a case that needs a clip
// adds the key itself. createdAt is in seconds with a fraction, from an origin 978307200 s after
// the Unix epoch.
QJsonObject TestImagineLibrary::entry(const QUuid &id, const QString &fileName)
{
    return QJsonObject{{"id", imagineIdText(id)},   {"prompt", "a lighthouse"}, {"aspect", "portrait"},
                       {"createdAt", 788918400.25}, {"fileName", fileName},     {"model", "mirl-imagine-image-2.0"},
                       {"authSource", "pellumbra"}};
}

// Call it before launch(): the index is read while the store starts.
void TestImagineLibrary::writeIndex(const QJsonArray &entries) const
{
    m_fixture->home.write(".local/share/com.keltrane.pellumbramac/Imagine/index.json", QJsonDocument(entries).toJson());
}

void TestImagineLibrary::firstLaunchMakesFoldersAndLink()
{
    ImagineStore &store = launch();
    QVERIFY(QFileInfo(gallery()).isDir());
    QVERIFY(QFileInfo(videos()).isDir());
    const QFileInfo link(gallery() + "/Video");
    QVERIFY(link.isSymLink());
    // Both sides are made canonical, because the temporary home may itself be reached through a
    // symlink and plain paths could then differ for the same folder.
    QCOMPARE(link.canonicalFilePath(), QFileInfo(videos()).canonicalFilePath());
    QVERIFY(store.items().isEmpty());
    QVERIFY(!store.errorMessage());
    // Nothing was moved on this start, so nothing was logged and the log was not created.
    QVERIFY(!QFileInfo::exists(gallery() + "/events.log"));
}

// Saves one clip and one still, inspects the written JSON, then starts again and expects equal
// items in the same order.
void TestImagineLibrary::indexRoundTrip()
{
    launch();
    ImagineResult still = libraryItem(m_fixture->home, ImagineMediaKind::still);
    // Each file is copied to the folder where its kind belongs, stills in the gallery and clips in
    // the video folder. An entry whose file is not found is dropped at launch, so the last
    // comparison needs both in place.
    const QString stillPath = QDir(gallery()).filePath(imagineIdText(still.id) + ".png");
    QFile::copy(still.fileURL.toLocalFile(), stillPath);
    still.fileURL = QUrl::fromLocalFile(stillPath);
    // A time with odd milliseconds shows whether the fraction survives the conversion to seconds
    // and back.
    still.createdAt = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
    ImagineResult clip = libraryItem(m_fixture->home, ImagineMediaKind::video);
    const QString clipPath = QDir(videos()).filePath(imagineIdText(clip.id) + ".mp4");
    QFile::copy(clip.fileURL.toLocalFile(), clipPath);
    clip.fileURL = QUrl::fromLocalFile(clipPath);
    clip.posterFileName = imagineIdText(clip.id) + "-poster.png";
    clip.aspect = ImagineAspect::cinematic;

    library().saveIndex({clip, still});
    const QByteArray written = TempHome::read(gallery() + "/index.json");
    QVERIFY(!written.contains('\n'));
    const QJsonArray array = QJsonDocument::fromJson(written).array();
    QCOMPARE(array.at(0)["kind"].toString(), "video");
    QCOMPARE(array.at(1)["kind"].toString(), "still");
    QVERIFY(!array.at(1).toObject().contains("posterFileName"));
    QVERIFY(!array.at(0).toObject().contains("subdir"));
    // The expected value is 788918400.123. QCOMPARE on doubles tolerates about one part in 10^12,
    // here under 0.0008 s, so losing a single millisecond would still fail.
    QCOMPARE(array.at(1)["createdAt"].toDouble(), 1767225600.123 - 978307200);

    QCOMPARE(launch().items(), (QList<ImagineResult>{clip, still}));
}

void TestImagineLibrary::indexLeniency_data()
{
    // "listed" is the count for the altered entry alone; the intact second entry is added in the
    // test.
    QTest::addColumn<QString>("change"); // what is done to a good entry
    QTest::addColumn<int>("listed");      // items listed afterwards
    QTest::newRow("optional keys missing") << "none" << 1;
    QTest::newRow("unknown aspect") << "aspect" << 1;
    QTest::newRow("extra keys ignored") << "extra" << 1;
    QTest::newRow("file missing") << "missingFile" << 0;
    QTest::newRow("model missing") << "noModel" << 0;
    QTest::newRow("id not a UUID") << "badId" << 0;
    QTest::newRow("createdAt a string") << "textDate" << 0;
}

void TestImagineLibrary::indexLeniency()
{
    QFETCH(QString, change);
    QFETCH(int, listed);
    const QUuid id = QUuid::createUuid();
    QJsonObject good = entry(id, imagineIdText(id) + ".png");
    m_fixture->home.write(".local/share/com.keltrane.pellumbramac/Imagine/" + imagineIdText(id) + ".png", "png");
    if (change == "aspect")
        good["aspect"] = "hexagonal";
    if (change == "extra")
        good["rating"] = 5;
    if (change == "missingFile")
        good["fileName"] = "gone.png";
    if (change == "noModel")
        good.remove("model");
    if (change == "badId")
        good["id"] = "not-a-uuid";
    if (change == "textDate")
        good["createdAt"] = "2026-01-01T00:00:00Z";
    // A second, intact entry shows whether the whole file or one entry was refused.
    const QUuid otherId = QUuid::createUuid();
    m_fixture->home.write(".local/share/com.keltrane.pellumbramac/Imagine/" + imagineIdText(otherId) + ".png", "png");
    writeIndex({good, entry(otherId, imagineIdText(otherId) + ".png")});

    ImagineStore &store = launch();
    // A missing required key or a value of the wrong type refuses the whole list, whereas a
    // missing file drops just its own entry. With "missingFile", listed is 0 and one item remains;
    // with "noModel" nothing remains.
    const bool wholeFileRefused = change == "noModel" || change == "badId" || change == "textDate";
    QCOMPARE(store.items().size(), wholeFileRefused ? 0 : listed + 1);
    // The altered entry was written first and the order is kept, so first() is the one under test.
    // An aspect that is not known reads as square.
    if (listed == 1) {
        const ImagineResult item = store.items().first();
        QCOMPARE(item.kind, ImagineMediaKind::still);
        QCOMPARE(item.aspect, change == "aspect" ? ImagineAspect::square : ImagineAspect::portrait);
        // 788918400.25 s becomes 788918400250 ms, and adding the origin gives 1767225600250 ms,
        // which is 2026-01-01 00:00:00.250 UTC.
        QCOMPARE(item.createdAt, QDateTime::fromMSecsSinceEpoch((788918400250LL + 978307200000LL), Qt::UTC));
        // The next save writes the kind and no "subdir".
        library().saveIndex(store.items());
        const QJsonObject saved = QJsonDocument::fromJson(TempHome::read(gallery() + "/index.json")).array().at(0).toObject();
        QCOMPARE(saved["kind"].toString(), "still");
        QVERIFY(!saved.contains("subdir"));
    }
}

void TestImagineLibrary::undecodableIndexIsKeptAside()
{
    m_fixture->home.write(".local/share/com.keltrane.pellumbramac/Imagine/index.json", "[{\"id\": trunc");
    ImagineStore &store = launch();
    QVERIFY(store.items().isEmpty());
    // The kept copy has a varying suffix, so it is found by pattern, and the error message must
    // name that exact file.
    const QStringList aside = QDir(gallery()).entryList({"index.json.corrupt-*"});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(TempHome::read(gallery() + "/" + aside.first()), QByteArray("[{\"id\": trunc"));
    QVERIFY(store.errorMessage() && store.errorMessage()->contains(aside.first()));

    // Saving the gallery now writes a fresh list and leaves the kept copy alone.
    library().saveIndex({});
    QCOMPARE(TempHome::read(gallery() + "/index.json"), QByteArray("[]"));
    QCOMPARE(TempHome::read(gallery() + "/" + aside.first()), QByteArray("[{\"id\": trunc"));
}

void TestImagineLibrary::migrationFirstAndSecondLaunch()
{
    // The older layout: a clip and its poster in the gallery's "Video" folder,
    // a stray clip in the gallery folder itself, a still that stays.
    const QUuid id = QUuid::createUuid();
    const QString clip = imagineIdText(id) + ".mp4";
    const QString poster = imagineIdText(id) + "-poster.png";
    const QString base = ".local/share/com.keltrane.pellumbramac/Imagine/";
    m_fixture->home.write(base + "Video/" + clip, "clip bytes");
    m_fixture->home.write(base + "Video/" + poster, "poster bytes");
    m_fixture->home.write(base + "Video/.hidden", "hidden");
    m_fixture->home.write(base + "stray.mov", "mov bytes");
    m_fixture->home.write(base + "still.png", "still bytes");
    // entry() describes a still, so the kind and the poster are added to make this the clip's
    // entry.
    QJsonObject video = entry(id, clip);
    video["kind"] = "video";
    video["posterFileName"] = poster;
    writeIndex({video});

    ImagineStore &store = launch();
    QCOMPARE(TempHome::read(videos() + "/" + clip), QByteArray("clip bytes"));
    QCOMPARE(TempHome::read(videos() + "/" + poster), QByteArray("poster bytes"));
    QCOMPARE(TempHome::read(videos() + "/stray.mov"), QByteArray("mov bytes"));
    QVERIFY(QFileInfo::exists(gallery() + "/still.png"));
    // The folder held only a hidden file once the clips left, so it became the link.
    QVERIFY(QFileInfo(gallery() + "/Video").isSymLink());
    // The three are the clip, its poster and stray.mov. The hidden file and the still are not
    // counted.
    QCOMPARE(log().count("migrated 3 video file(s) \u2192 user video library"), 1);
    QCOMPARE(store.items().size(), 1);
    QCOMPARE(store.items().first().fileURL.toLocalFile(), videos() + "/" + clip);
    QCOMPARE(store.posterPath(store.items().first()), std::optional<QString>(videos() + "/" + poster));

    // The second launch finds the link and the video folder's own files:
    // nothing moves, nothing is removed, nothing is logged.
    const QString before = log();
    const QStringList files = QDir(videos()).entryList(QDir::Files);
    launch();
    QCOMPARE(log(), before);
    QCOMPARE(QDir(videos()).entryList(QDir::Files), files);
    QCOMPARE(TempHome::read(videos() + "/" + clip), QByteArray("clip bytes"));
}

// Both names exist on both sides before the start: same.mp4 with equal bytes, other.mp4 with
// different ones. The migration must not overwrite either version of a differing file.
void TestImagineLibrary::migrationKeepsDifferingDuplicates()
{
    const QString base = ".local/share/com.keltrane.pellumbramac/Imagine/Video/";
    m_fixture->home.write(base + "same.mp4", "same bytes");
    m_fixture->home.write("Videos/Pellumbra Video/same.mp4", "same bytes");
    m_fixture->home.write(base + "other.mp4", "older take");
    m_fixture->home.write("Videos/Pellumbra Video/other.mp4", "newer take");

    launch();
    // The identical copy is removed and counted; the differing one stays
    // where it is, and so does the old folder (no link over it).
    QVERIFY(!QFileInfo::exists(gallery() + "/Video/same.mp4"));
    QCOMPARE(TempHome::read(gallery() + "/Video/other.mp4"), QByteArray("older take"));
    QCOMPARE(TempHome::read(videos() + "/other.mp4"), QByteArray("newer take"));
    QCOMPARE(TempHome::read(videos() + "/same.mp4"), QByteArray("same bytes"));
    QVERIFY(!QFileInfo(gallery() + "/Video").isSymLink());
    QVERIFY(log().contains("migrated 1 video file(s)"));
}

void TestImagineLibrary::eventLogFormatAndBound()
{
    launch();
    // The 890 ms must be cut off and not rounded up, so the line reads 05:06:07. The clock stays
    // at this time for the rest of the case, which the later expected lines rely on.
    m_fixture->clock.set(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));
    library().logEvent("video mode armed");
    QCOMPARE(log(), "2026-03-04T05:06:07Z  video mode armed\n");

    // A log of exactly the bound stays; one byte more is cut to its last
    // 32768 characters, counted as characters, not bytes.
    const QString path = gallery() + "/events.log";
    const QString line = "2026-03-04T05:06:07Z  \u00e9t\u00e9\n"; // 28 bytes, 26 characters
    const QByteArray lastLine = "2026-03-04T05:06:07Z  x\n";
    // Room is left for the line that logEvent("x") will append: 65536 - 24 = 65512 bytes.
    const qint64 before = 65536 - lastLine.size();
    QByteArray exact;
    // Stopping 2 bytes short leaves space for at least one filler letter and the newline. 2339
    // lines give 65492 bytes, then 19 letters and a newline bring the text to 65512.
    while (exact.size() + 28 <= before - 2)
        exact += line.toUtf8();
    exact += QByteArray(before - exact.size() - 1, 'p') + "\n";
    QFile::remove(path);
    m_fixture->home.write(".local/share/com.keltrane.pellumbramac/Imagine/events.log", exact);
    library().logEvent("x");
    QCOMPARE(QFileInfo(path).size(), 65536);

    // This appends 27 bytes, giving 65563, which is over the bound and triggers the cut.
    library().logEvent("over");
    const QString trimmed = log();
    QCOMPARE(Text::characterCount(trimmed), 32768);
    QVERIFY(trimmed.endsWith("2026-03-04T05:06:07Z  x\n2026-03-04T05:06:07Z  over\n"));
    // The kept text holds two-byte letters, so 32768 characters take more than 32768 bytes. A cut
    // by bytes would fail here.
    QVERIFY(QFileInfo(path).size() > 32768);
}

// Three starts over the same file path: blank text, a real prompt, then a different prompt after
// recovery is done.
void TestImagineLibrary::promptRecovery()
{
    const QString file = ".local/share/com.keltrane.pellumbramac/Imagine/RECOVER-PROMPT-cyber-trench.txt";
    m_fixture->home.write(file, "  \n\t ");
    ImagineStore *store = &launch();
    QCOMPARE(store->prompt(), QString());
    // The key must be unset, not merely false. A blank file does not use up the one recovery, so
    // the next start tries again.
    QVERIFY(!m_fixture->defaults->boolean(ImagineStore::recoveredPromptKey()));

    m_fixture->home.write(file, "\n neon rain over a trench \n");
    store = &launch();
    // Whitespace around the text is trimmed, while the spaces inside it stay.
    QCOMPARE(store->prompt(), "neon rain over a trench");
    QCOMPARE(store->statusText(), "Recovered cyber-girl prompt \u00b7 hit Generate to bring her back");
    QCOMPARE(m_fixture->defaults->boolean(ImagineStore::recoveredPromptKey()), std::optional<bool>(true));

    // Once recovered, never again; the file stays as it was.
    m_fixture->home.write(file, "another prompt");
    QCOMPARE(launch().prompt(), QString());
    QCOMPARE(TempHome::read(m_fixture->home.file(file)), QByteArray("another prompt"));
}

// The test class is declared in this source file, so the moc output is included below it; without
// that include the Q_OBJECT parts would not link.
QTEST_MAIN(TestImagineLibrary)
#include "tst_imagine_library.moc"
