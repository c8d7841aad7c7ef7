/*
 * Runs whole generation jobs through the event loop. A test queues replies on the fixture's server
 * or lets its service answer, sets the prompt and selection, starts a job with generate() or
 * makeVideo(), and waits in waitIdle(). It then checks the requests sent, the items, their files
 * and the event log. Watch records the texts shown while a job runs and so has to be created
 * before the job starts; FillingLibrary makes saving fail partway.
 */
#include "ImagineFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QImage>

namespace {

// A disk that fills up: writes succeed until `room` files were written.
class FillingLibrary : public ImagineLibrary
{
public:
    // `room` counts files, not bytes. The clock is only passed on to the base class.
    FillingLibrary(const Clock *clock, int room) : ImagineLibrary(clock), m_room(room) {}
    void writeFile(const QString &path, const QByteArray &bytes) override
    {
        // The count is tested before it drops. With room 1 the first write sees 1 and passes, the
        // second sees 0 and throws, and so does each later one as the count goes below zero.
        if (m_room-- <= 0)
            throw SimpleError(QStringLiteral("No space left on device"));
        ImagineLibrary::writeFile(path, bytes);
    }

private:
    int m_room;
};

// Every distinct text the store showed, and every progress it published.
struct Watch
{
    // Starts from the text already shown, so that a status from before the watch is not recorded
    // as new.
    explicit Watch(ImagineStore &store) : last(store.statusText().value_or(QString()))
    {
        // The lambda holds pointers to this watch and the store. Using `context` as the receiver
        // cuts the connection when the watch is destroyed, so a later signal cannot reach a dead
        // object.
        QObject::connect(&store, &ImagineStore::changed, &context, [this, &store] {
            // No status counts as an empty text, so a status being cleared is recorded as "".
            const QString status = store.statusText().value_or(QString());
            // The signal fires for other changes too. Only a text unlike the one before is added;
            // the same text coming back later is added again.
            if (status != last)
                statuses.append(status);
            last = status;
            // Compared with the last one recorded, so repeats in a row collapse. A moment without
            // progress adds nothing.
            if (const auto progress = store.jobProgress(); progress && (progresses.isEmpty() || progresses.last() != progress->text()))
                progresses.append(progress->text());
        });
    }
    QObject context; // the connection ends with the watch
    QString last;
    QStringList statuses;
    QStringList progresses;
};

QStringList filesIn(const QString &folder, const QString &pattern)
{
    // A folder that does not exist gives an empty list, so "no files" holds whether or not a job
    // created the folder.
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

} // namespace

// The jobs of the Imagine store against the stand-in service: new stills,
// edits and clips saved into the library, the texts of their failures, and
// cancelling.
class TestImagineJobs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void threeStills();
    void editRecordsItsModel();
    void refusedBeforeStarting();
    void failuresShowTheirText_data();
    void failuresShowTheirText();
    void videoJob();
    void videoFailures_data();
    void videoFailures();
    void cancelMidRequest();
    void failedWriteKeepsEarlierStills();

private:
    ImagineStore &store() { return *m_fixture->store; }
    ImagineLibrary &library() { return store().library(); }
    // Runs the event loop until the job ends or the time is up. It returns true for a failed job
    // as well, and at once when none was started, so callers have to check the outcome themselves.
    bool waitIdle() { return QTest::qWaitFor([&] { return !store().isGenerating(); }, mirl::test::patient(slowMs)); }
    std::unique_ptr<ImagineFixture> m_fixture;
};

void TestImagineJobs::init()
{
    m_fixture = std::make_unique<ImagineFixture>();
    // Every test starts with a console API key; one that needs another credential signs in or
    // deletes the key itself. A failed check here makes Qt Test skip the test function.
    QVERIFY(m_fixture->saveKey(QStringLiteral("key-1")));
    m_fixture->makeStore();
}

void TestImagineJobs::cleanup()
{
    m_fixture.reset();
}

void TestImagineJobs::threeStills()
{
    // The key from init() is there too. The texts and authSource below show that the sign-in is
    // preferred over it.
    QVERIFY(m_fixture->signIn());
    StandInServer &server = m_fixture->server;
    // Three pictures told apart by colour, with a revised prompt for the second only.
    server.enqueue(ImagineStandIn::generationsPath(),
                   ImagineStandIn::imagesReply({ImagineStandIn::png(Qt::red), ImagineStandIn::png(Qt::green),
                                                ImagineStandIn::png(Qt::blue)},
                                               {QString(), QStringLiteral("a fox, at dusk"), QString()}));
    // Created before generate(), which sets its first status before any reply has come.
    Watch watch(store());
    // White space on both ends, to show that the prompt is trimmed before it is sent and stored.
    store().setPrompt(QStringLiteral("  a fox \n"));
    store().setImageCount(3);
    store().generate();
    // The job counts as running as soon as generate() returns. Without this check waitIdle() would
    // also pass if nothing had started.
    QVERIFY(store().isGenerating());
    QVERIFY(waitIdle());
    QVERIFY(!store().errorMessage());

    // value(0) gives a default request when none was sent, so the checks below fail instead of
    // reading past the end.
    const QJsonObject sent = server.requests(ImagineStandIn::generationsPath()).value(0).json();
    QCOMPARE(sent.value(u"n").toInt(), 3);
    QCOMPARE(sent.value(u"prompt").toString(), QStringLiteral("a fox"));
    QCOMPARE(sent.value(u"aspect_ratio").toString(), QStringLiteral("16:9"));

    // Three PNG files; the last returned leads the gallery, the first is on the canvas.
    QCOMPARE(filesIn(library().galleryDir(), QStringLiteral("*.png")).size(), 3);
    const QList<ImagineResult> items = store().items();
    QCOMPARE(items.size(), 3);
    // One pixel is enough to tell which reply a file came from.
    const auto colorOf = [](const ImagineResult &item) { return QImage(item.fileURL.toLocalFile()).pixelColor(0, 0); };
    // Red, green and blue arrive in that order and each goes to the front, so the list reads blue,
    // green, red and the first returned sits at index 2.
    QCOMPARE(colorOf(items.at(0)), QColor(Qt::blue));
    QCOMPARE(colorOf(items.at(2)), QColor(Qt::red));
    QCOMPARE(store().selectedID(), std::optional<QUuid>(items.at(2).id));
    QCOMPARE(store().referenceItemID(), std::optional<QUuid>(items.at(2).id));
    QCOMPARE(items.at(2).fileURL.fileName(), imagineIdText(items.at(2).id) + QStringLiteral(".png"));
    // A revised prompt replaces the typed one only when it has text.
    QCOMPARE(items.at(1).prompt, QStringLiteral("a fox, at dusk"));
    QCOMPARE(items.at(0).prompt, QStringLiteral("a fox"));
    for (const ImagineResult &item : items) {
        QCOMPARE(item.model, QStringLiteral("mirl-imagine-image-2.0"));
        QCOMPARE(item.authSource, QStringLiteral("pellumbra"));
        QCOMPARE(item.aspect, ImagineAspect::landscape);
        QVERIFY(item.isStill());
        // The file has to decode as a picture, not merely exist.
        QVERIFY(QImage(item.fileURL.toLocalFile()).format() != QImage::Format_Invalid);
    }
    // The index on disk has to match the list in memory, order included.
    QCOMPARE(library().savedIndex(), items);
    // Three stills from one job raise the pulse to 3.
    QCOMPARE(store().gallerySavePulse(), 3);

    const QString saved = QStringLiteral("Still saved to Gallery \u00b7 photo chip or titlebar stack");
    // The saved text appears once although three files were written, since a repeated text is not
    // a change to the watch.
    QCOMPARE(watch.statuses, QStringList({"Imagining 3\u2026", "2.0 via Pellumbra\u2026", saved}));
    QCOMPARE(watch.progresses, QStringList({"Request sent"}));
    QVERIFY(!store().jobProgress());
    const QString log = QString::fromUtf8(TempHome::read(library().eventLogPath()));
    QCOMPARE(log.count(u"  generate ok id="), 3);
    // The log shortens the id to its first 8 characters; the line break proves that nothing
    // follows it.
    QVERIFY(log.contains(QStringLiteral("generate ok id=") + imagineIdText(items.at(0).id).left(8) + QLatin1Char('\n')));
}

// An edit with three sources, one of them an empty file. The selected still is the first source
// and addEditSource() appends the others.
void TestImagineJobs::editRecordsItsModel()
{
    const ImagineResult still = libraryItem(m_fixture->home, ImagineMediaKind::still, ImagineStandIn::png(Qt::red));
    const ImagineResult unreadable = libraryItem(m_fixture->home, ImagineMediaKind::still, QByteArray());
    // Not a picture at all, yet it has bytes, and that is what decides whether a source is sent.
    const ImagineResult further = libraryItem(m_fixture->home, ImagineMediaKind::still, "further");
    store().setItems({still, unreadable, further});
    store().select(still.id);
    store().addEditSource(unreadable.id);
    store().addEditSource(further.id);
    Watch watch(store());
    store().setPrompt(QStringLiteral("make it night"));
    store().generate();
    QVERIFY(waitIdle());

    // The empty file is skipped; the others go as PNG whatever they hold.
    const QJsonObject sent = m_fixture->server.requests(ImagineStandIn::editsPath()).value(0).json();
    // Two of three are sent: the empty file is left out, so index 1 is the item holding "further".
    const QJsonArray images = sent.value(u"images").toArray();
    QCOMPARE(images.size(), 2);
    QVERIFY(images.at(1).toObject().value(u"url").toString().startsWith(u"data:image/png;base64,"));

    const ImagineResult made = store().items().first();
    // The suffix on the model name is what tells an edit from a new still in the gallery.
    QCOMPARE(made.model, QStringLiteral("mirl-imagine-image-2.0+edit"));
    // No sign-in in this test, so the key from init() is used.
    QCOMPARE(made.authSource, QStringLiteral("api_key"));
    QCOMPARE(store().selectedID(), std::optional<QUuid>(made.id));
    // The status speaks of 3 stills although 2 were sent: it counts the chosen sources, including
    // the one that turns out to be empty.
    QCOMPARE(watch.statuses.mid(0, 3),
             QStringList({"Editing 3 stills\u2026", "Editing via console API key\u2026",
                          "Edit saved to Gallery \u00b7 photo chip or titlebar stack"}));
    QVERIFY(QString::fromUtf8(TempHome::read(library().eventLogPath())).contains(u"  edit ok id="));
}

// Each case is turned down inside the call itself, so the error can be read without waiting, and
// no request goes out.
void TestImagineJobs::refusedBeforeStarting()
{
    store().setPrompt(QStringLiteral(" \n "));
    store().generate();
    QCOMPARE(store().errorMessage(), QStringLiteral("Describe what you want to see."));
    QVERIFY(!store().isGenerating());

    // Two sources need the default model; the hero is dismissed all the same.
    const ImagineResult a = libraryItem(m_fixture->home, ImagineMediaKind::still);
    const ImagineResult b = libraryItem(m_fixture->home, ImagineMediaKind::still);
    const ImagineResult clip = libraryItem(m_fixture->home, ImagineMediaKind::video);
    store().setItems({a, b, clip});
    store().setQuality(ImagineQuality::imagine1);
    store().setPrompt(QStringLiteral("x"));
    // With nothing selected, the sources are just the two added below.
    store().select(std::nullopt);
    // Switched off by hand, so that the later check shows generate() setting it even when it then
    // refuses.
    store().setDidDismissEmptyHero(false);
    store().addEditSource(a.id);
    store().addEditSource(b.id);
    store().generate();
    QCOMPARE(store().errorMessage(), QStringLiteral("More than one source still needs Imagine 2.0."));
    QVERIFY(store().didDismissEmptyHero());
    QVERIFY(!store().isGenerating());

    // No still for a clip.
    store().select(clip.id);
    store().makeVideo();
    QCOMPARE(store().errorMessage(), QStringLiteral("Put a still on the canvas first (click one in Gallery), then Make Video."));
    // This one is a still and is on the canvas, but its file is empty, so the refusal comes from
    // reading it and not from the selection.
    const ImagineResult empty = libraryItem(m_fixture->home, ImagineMediaKind::still, QByteArray());
    store().setItems({empty});
    store().select(empty.id);
    store().makeVideo();
    QCOMPARE(store().errorMessage(), QStringLiteral("Could not read the source still for video."));
    QVERIFY(!store().isGenerating());
    // Covers all refusals above at once: the server saw nothing.
    QCOMPARE(m_fixture->server.requests().size(), 0);
}

void TestImagineJobs::failuresShowTheirText_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Status 200 stands for "queue no reply" here; the job fails because there is no credential.
    QTest::newRow("no credential") << false << 200
                                   << "Sign in with Pellumbra, or add a console API key in Settings for Imagine.";
    // This row gets the same error body as the next, but a 429 has a fixed text of its own and the
    // body is not shown.
    QTest::newRow("rate limited") << true << 429 << "Imagine rate-limited. Wait a moment and try again.";
    // Built from the reply: the error "bad prompt" with the code "invalid" in brackets.
    QTest::newRow("the service's own words") << true << 400 << "Imagine: bad prompt (invalid)";
}

void TestImagineJobs::failuresShowTheirText()
{
    QFETCH(bool, withKey);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Takes away the key that init() stored, which leaves no way to authenticate.
    if (!withKey)
        QVERIFY(finish(SecretsStore::deleteAPIKey()));
    if (status != 200)
        m_fixture->server.enqueue(ImagineStandIn::generationsPath(),
                                  StandInResponse::text(status, R"({"error":"bad prompt","code":"invalid"})"));
    store().setPrompt(QStringLiteral("a fox"));
    store().generate();
    QVERIFY(waitIdle());
    QCOMPARE(store().errorMessage(), message);
    // A failure clears the running status, so the error is the only text left.
    QVERIFY(!store().statusText());
    QVERIFY(store().items().isEmpty());
    // The log carries the same words that the user sees, after a fixed prefix.
    QVERIFY(QString::fromUtf8(TempHome::read(library().eventLogPath())).contains(QStringLiteral("  generate/edit fail: ") + message + QLatin1Char('\n')));
}

void TestImagineJobs::videoJob()
{
    // Two polls find the clip still running and the third finds it done, which is why the progress
    // below ends with "Polling 3 of 90".
    m_fixture->service.setPollsBeforeDone(2);
    const ImagineResult still = libraryItem(m_fixture->home, ImagineMediaKind::still, ImagineStandIn::png(Qt::red));
    store().setItems({still});
    store().select(still.id);
    store().setVideoDurationSeconds(6);
    // Arming turns the next generate() into a video job; the check after that call shows that it
    // is used up at once.
    QVERIFY(store().armVideoMode());
    Watch watch(store());
    // A blank prompt is refused for stills, but for a clip the default motion prompt takes its
    // place.
    store().setPrompt(QStringLiteral("  "));
    store().generate();
    QVERIFY(!store().videoModeArmed());
    QVERIFY(waitIdle());
    QVERIFY2(!store().errorMessage(), qPrintable(store().errorMessage().value_or(QString())));

    const QJsonObject start = m_fixture->server.requests(ImagineStandIn::videoStartPath()).value(0).json();
    QCOMPARE(start.value(u"prompt").toString(), ImagineStore::defaultMotionPrompt());
    QCOMPARE(start.value(u"duration").toInt(), 6);
    QVERIFY(start.value(u"image").toObject().value(u"url").toString().startsWith(u"data:image/png;base64,"));

    const ImagineResult clip = store().items().first();
    const QString id = imagineIdText(clip.id);
    QVERIFY(clip.isVideo());
    QCOMPARE(clip.prompt, ImagineStore::defaultMotionPrompt());
    QCOMPARE(clip.model, QStringLiteral("mirl-imagine-video-1.5"));
    QCOMPARE(clip.aspect, ImagineAspect::square);
    // The poster shares the clip's id, so the two files can be matched by name.
    QCOMPARE(clip.posterFileName, std::optional<QString>(id + QStringLiteral("-poster.png")));
    QCOMPARE(clip.fileURL.toLocalFile(), QDir(library().videoDir()).filePath(id + QStringLiteral(".mp4")));
    QCOMPARE(TempHome::read(clip.fileURL.toLocalFile()), ImagineStandIn::clipBytes(QStringLiteral("vid_1")));
    // The poster is the source still, byte for byte.
    QCOMPARE(TempHome::read(QDir(library().videoDir()).filePath(*clip.posterFileName)), ImagineStandIn::png(Qt::red));
    QCOMPARE(store().selectedID(), std::optional<QUuid>(clip.id));
    // A clip is selected without becoming the reference, unlike a new still. The job at the end
    // depends on this.
    QVERIFY(!store().referenceItemID());

    QCOMPARE(watch.statuses, QStringList({"Starting video\u2026", "Video via console API key\u2026 (can take a minute)",
                                          "Video saved to Gallery \u00b7 photo chip or titlebar stack"}));
    // Each poll shows its number and the limit, and the download gets a step of its own.
    QCOMPARE(watch.progresses,
             QStringList({"Request sent", "Polling 1 of 90", "Polling 2 of 90", "Polling 3 of 90", "Downloading"}));
    const QString log = QString::fromUtf8(TempHome::read(library().eventLogPath()));
    QVERIFY(log.contains(QStringLiteral("  video start from=%1 dur=6\n").arg(imagineIdText(still.id).left(8))));
    QVERIFY(log.contains(QStringLiteral("  video ok id=%1 bytes=%2\n")
                             .arg(id.left(8))
                             .arg(ImagineStandIn::clipBytes(QStringLiteral("vid_1")).size())));

    // A new still job afterwards makes new stills: the clip is no source.
    store().setPrompt(QStringLiteral("a fox"));
    // The clip is still selected here. If it were taken as a source, this would go out as an edit
    // and the count of generation requests would stay 0.
    store().generate();
    QVERIFY(waitIdle());
    QCOMPARE(m_fixture->server.requestCount(ImagineStandIn::generationsPath()), 1);
}

void TestImagineJobs::videoFailures_data()
{
    QTest::addColumn<int>("pollsBeforeDone");
    QTest::addColumn<QByteArray>("poll");
    QTest::addColumn<QString>("message");
    // The service's own words are shown without a prefix.
    QTest::newRow("failed") << 0 << QByteArray(R"({"status":"failed","error":"no motion"})") << "no motion";
    // No error text in this reply, so the store has to supply one.
    QTest::newRow("expired") << 0 << QByteArray(R"({"status":"expired"})") << "Video expired.";
    // With 1000 polls to go, the clip cannot be done before the limit of 90. An empty `poll` means
    // that no reply is queued and the service answers by itself.
    QTest::newRow("running at the 90th poll") << 1000 << QByteArray() << "Video timed out waiting for Qelvon.";
}

void TestImagineJobs::videoFailures()
{
    QFETCH(int, pollsBeforeDone);
    QFETCH(QByteArray, poll);
    QFETCH(QString, message);
    m_fixture->service.setPollsBeforeDone(pollsBeforeDone);
    // The queued reply is for vid_1, the id given to the first clip of a test.
    if (!poll.isEmpty())
        m_fixture->server.enqueue(ImagineStandIn::videoPollPath(QStringLiteral("vid_1")),
                                  StandInResponse::text(200, poll, "application/json"));
    const ImagineResult still = libraryItem(m_fixture->home, ImagineMediaKind::still);
    store().setItems({still});
    store().select(still.id);
    store().setPrompt(QStringLiteral("waves"));
    store().makeVideo();
    // In the timeout row all 90 polls have to fit into the time that waitIdle() allows.
    QVERIFY(waitIdle());
    QCOMPARE(store().errorMessage(), message);
    QVERIFY(!store().statusText());
    // Only the source still: a failed clip adds no item, and the next check finds neither a clip
    // nor a poster on disk.
    QCOMPARE(store().items().size(), 1);
    QVERIFY(filesIn(library().videoDir(), QStringLiteral("*")).isEmpty());
    QVERIFY(QString::fromUtf8(TempHome::read(library().eventLogPath())).contains(QStringLiteral("  video fail: ") + message + QLatin1Char('\n')));
}

void TestImagineJobs::cancelMidRequest()
{
    StandInServer &server = m_fixture->server;
    // The reply is held back, so the job stays in the middle of its request until it is cancelled.
    server.enqueue(ImagineStandIn::generationsPath(), StandInResponse::hold());
    store().setPrompt(QStringLiteral("a fox"));
    store().generate();
    // Waits until the request has reached the server. Cancelling earlier would test a job that had
    // sent nothing.
    QVERIFY(server.waitForRequests(1, slowMs));
    store().cancel();
    QCOMPARE(store().statusText(), QStringLiteral("Cancelled"));
    // Cancelling takes effect within the call, without a turn of the event loop.
    QVERIFY(!store().isGenerating());

    // A new job starts at once and only its stills arrive.
    store().generate();
    QVERIFY(store().isGenerating());
    QVERIFY(waitIdle());
    // Gives anything left of the cancelled job time to arrive, so that a late still would show up
    // in the counts below.
    QTest::qWait(50);
    QCOMPARE(store().items().size(), 1);
    QCOMPARE(filesIn(library().galleryDir(), QStringLiteral("*.png")).size(), 1);
    // Both requests are counted, the held one and the one that was answered.
    QCOMPARE(server.requestCount(ImagineStandIn::generationsPath()), 2);
    QVERIFY(!store().errorMessage());

    // A clip cancelled while it is polled leaves nothing behind either.
    m_fixture->service.setPollsBeforeDone(1000);
    const ImagineResult still = libraryItem(m_fixture->home, ImagineMediaKind::still);
    // Replaces the list, so from here on the only item is the source still.
    store().setItems({still});
    store().select(still.id);
    store().makeVideo();
    // Waits until polling is well under way, far from the limit of 90. The progress is an optional
    // and has to be tested before its poll number is read.
    QVERIFY(QTest::qWaitFor([&] { return store().jobProgress() && store().jobProgress()->poll >= 2; },
                            mirl::test::patient(slowMs)));
    store().cancel();
    QTest::qWait(50);
    QCOMPARE(store().items().size(), 1);
    QCOMPARE(store().statusText(), QStringLiteral("Cancelled"));
    QVERIFY(filesIn(library().videoDir(), QStringLiteral("*")).isEmpty());
    // Cancelling is not a failure, so the log must not record one.
    QVERIFY(!QString::fromUtf8(TempHome::read(library().eventLogPath())).contains(u"video fail"));
}

void TestImagineJobs::failedWriteKeepsEarlierStills()
{
    // Room for a single file, while the job asks for three stills.
    FillingLibrary full(&m_fixture->clock, 1);
    // Replaces the store from init() with one that saves through `full`. The store does not own
    // this library, which lives on the stack of this test.
    m_fixture->makeStore(&full);
    store().setPrompt(QStringLiteral("a fox"));
    store().setImageCount(3);
    store().generate();
    QVERIFY(waitIdle());
    // The text of the exception reaches the user unchanged.
    QCOMPARE(store().errorMessage(), QStringLiteral("No space left on device"));
    // The still written before the disk was full stays in the gallery along with its file; the job
    // is not rolled back.
    QCOMPARE(store().items().size(), 1);
    QVERIFY(QFile::exists(store().items().first().fileURL.toLocalFile()));
    // Unlike a job that succeeds, this one puts nothing on the canvas.
    QVERIFY(!store().selectedID());
    QVERIFY(!store().statusText());
    // The list is recorded by the next save of the gallery, not by the failed job.
    QVERIFY(full.savedIndex().isEmpty());
    // The store has to go before `full` does. cleanup() runs only after this function has
    // returned, when the library is already destroyed.
    m_fixture->store.reset();
}

// No GUI application is needed: QImage and the network work with a plain core application, so
// these tests run without a display.
QTEST_GUILESS_MAIN(TestImagineJobs)
#include "tst_imagine_jobs.moc"
