// Remote wallpapers against a loopback server: images, failed answers,
// redirects, a closed port, time-outs, the size cap and overlapping fetches.
#include "StageFixture.h"
#include "support/StandInServer.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

// Lets a whole server answer be a column of the test table.
Q_DECLARE_METATYPE(StandInResponse)

namespace {

// PNG loses nothing, so any shift in colour seen later comes from the state's own JPEG copy.
StandInResponse image(const QColor &colour)
{
    StandInResponse r;
    r.headers = {{"Content-Type", "image/png"}};
    r.body = StageFixture::encoded(StageFixture::solid(colour), "PNG");
    return r;
}

StandInResponse redirect(int status, const QByteArray &location)
{
    StandInResponse r;
    r.status = status;
    r.headers = {{"Location", location}};
    return r;
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The number has to be read before close(), since a
    // closed server reports 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class BackgroundRemoteTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void imageFromAddress()
    {
        StageFixture f;
        StandInServer server;
        server.route("GET", "/wall.png", [](const StandInRequest &) { return image(Qt::red); });
        BackgroundSettings &s = f.launch();
        const QString address = server.baseUrl() + "/wall.png";
        // The blanks and the newline around the address are there to be trimmed; further down the
        // field and the saved config both hold the bare address.
        s.setCustomURLString("  " + address + "\n");
        // History copies are named after the clock's milliseconds, so time moves on before each
        // operation that may push one.
        f.clock.advance(1000);
        StageFixture::run(s.applyRemoteURL());
        QCOMPARE(s.statusMessage(), QStringLiteral("Background from URL."));
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::red));
        QCOMPARE(s.customURLString(), address);
        QVERIFY(!s.photoCredit());
        QVERIFY(!s.isLoadingRemote());
        // The one entry is the default photograph that the launch installed and this image
        // replaced.
        QCOMPARE(s.historyStack().size(), 1);
        QCOMPARE(f.config().value("customURLString").toString(), address);
        // The server sent a PNG, but the file starts with the JPEG marker: the picture is encoded
        // anew and not stored as received.
        QVERIFY(TempHome::read(s.currentImageFile()).startsWith("\xFF\xD8"));
    }

    void answersThatAreNoWallpaper_data()
    {
        QTest::addColumn<StandInResponse>("answer");
        QTest::addColumn<qint64>("cap"); // 0: the default
        QTest::newRow("404") << StandInResponse::text(404, "gone") << qint64(0);
        QTest::newRow("200, not an image") << StandInResponse::text(200, "<html>hello</html>", "text/html") << qint64(0);
        // A redirect must not lead from the web to a local file; it ends as a failed load like the
        // others.
        QTest::newRow("redirect to another scheme") << redirect(302, "file:///etc/hostname") << qint64(0);
        // The answer itself is a proper image. Only the cap of 64 bytes, which even a small PNG
        // exceeds, makes it fail.
        QTest::newRow("over the size cap") << image(Qt::blue) << qint64(64);
    }
    void answersThatAreNoWallpaper()
    {
        QFETCH(StandInResponse, answer);
        QFETCH(qint64, cap);
        StageFixture f;
        // Has to be set before launch(), which passes the environment to the state when it is
        // built.
        f.environment.maxDownloadBytes = cap;
        StandInServer server;
        server.route("GET", "/x", [answer](const StandInRequest &) { return answer; });
        BackgroundSettings &s = f.launch();
        // Taken after the launch, so the comparison below shows that a failed fetch leaves the
        // current still untouched, byte for byte.
        const QByteArray current = TempHome::read(s.currentImageFile());
        s.setCustomURLString(server.baseUrl() + "/x");
        StageFixture::run(s.applyRemoteURL());
        QCOMPARE(s.statusMessage(), QStringLiteral("Could not load image from URL."));
        QVERIFY(!s.isLoadingRemote());
        QCOMPARE(TempHome::read(s.currentImageFile()), current);
        QVERIFY(s.historyStack().isEmpty());
    }

    void redirectsAreFollowed()
    {
        StageFixture f;
        StandInServer server;
        // The handler asks for the base address only when the request arrives, and holds the
        // server by reference.
        server.route("GET", "/moved", [&](const StandInRequest &) {
            return redirect(302, (server.baseUrl() + "/wall.png").toUtf8());
        });
        server.route("GET", "/wall.png", [](const StandInRequest &) { return image(Qt::green); });
        BackgroundSettings &s = f.launch();
        s.setCustomURLString(server.baseUrl() + "/moved");
        StageFixture::run(s.applyRemoteURL());
        QCOMPARE(s.statusMessage(), QStringLiteral("Background from URL."));
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::green));
        // The field keeps the address that was typed, not the one the redirect led to.
        QCOMPARE(s.customURLString(), server.baseUrl() + "/moved");
    }

    void transportFailures()
    {
        StageFixture f;
        // Short, because the second half of the test has to sit out the whole time-out.
        f.environment.fetchTimeoutMs = 300;
        StandInServer server;
        // The connection is accepted but no answer follows, so only the time-out can end this
        // fetch.
        server.route("GET", "/never", [](const StandInRequest &) { return StandInResponse::hold(); });
        BackgroundSettings &s = f.launch();
        const QByteArray current = TempHome::read(s.currentImageFile());

        s.setCustomURLString(QStringLiteral("http://127.0.0.1:%1/wall.png").arg(closedPort()));
        StageFixture::run(s.applyRemoteURL());
        // The wording for a refused connection isn't fixed here; it only has to say something, and
        // not report success.
        QVERIFY(s.statusMessage() && !s.statusMessage()->isEmpty());
        QVERIFY(s.statusMessage() != QStringLiteral("Background from URL."));
        QVERIFY(!s.isLoadingRemote());

        s.setCustomURLString(server.baseUrl() + "/never");
        StageFixture::run(s.applyRemoteURL());
        QCOMPARE(s.statusMessage(), QStringLiteral("The request timed out."));
        QVERIFY(!s.isLoadingRemote());
        QCOMPARE(TempHome::read(s.currentImageFile()), current);
    }

    void addressesThatAreNotWeb_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ftp") << "ftp://127.0.0.1/wall.png";
        QTest::newRow("no scheme") << "127.0.0.1/wall.png";
        QTest::newRow("file") << "file:///etc/hostname";
        // Whitespace alone is refused like an address without a scheme.
        QTest::newRow("empty") << " \n";
    }
    void addressesThatAreNotWeb()
    {
        QFETCH(QString, text);
        StageFixture f;
        BackgroundSettings &s = f.launch();
        s.setCustomURLString(text);
        StageFixture::run(s.applyRemoteURL());
        QCOMPARE(s.statusMessage(), QStringLiteral("Enter a valid http(s) image URL."));
        QVERIFY(!s.isLoadingRemote());
        // A refused text stays exactly as typed, blanks included, so the user can correct it; only
        // an accepted address is trimmed.
        QCOMPARE(s.customURLString(), text);
    }

    void onlyTheNewestFetchApplies()
    {
        StageFixture f;
        StandInServer server;
        server.route("GET", "/slow.png", [](const StandInRequest &) {
            StandInResponse r = image(Qt::red);
            // The body is held back, so the fast answer arrives first although it was asked for
            // second.
            r.chunks = {{400, r.body}};
            return r;
        });
        server.route("GET", "/fast.png", [](const StandInRequest &) { return image(Qt::blue); });
        BackgroundSettings &s = f.launch();

        s.setCustomURLString(server.baseUrl() + "/slow.png");
        // A QCoro task runs at once up to its first suspension, so the request is under way and
        // the loading flag set before anyone waits for the task.
        auto slow = s.applyRemoteURL();
        QVERIFY(s.isLoadingRemote());
        s.setCustomURLString(server.baseUrl() + "/fast.png");
        f.clock.advance(1000);
        auto fast = s.applyRemoteURL();
        StageFixture::run(std::move(fast));
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::blue));
        // The flag follows the newest fetch: it is already down although the slow one is still
        // open.
        QVERIFY(!s.isLoadingRemote());

        // The slow fetch is run to its end, so its red picture has had every chance to replace the
        // blue one. The request count shows that it really was sent.
        StageFixture::run(std::move(slow));
        QCOMPARE(server.requestCount("/slow.png"), 1);
        QVERIFY(near(StageFixture::middle(s.loadedImage()), Qt::blue));
        QCOMPARE(s.customURLString(), server.baseUrl() + "/fast.png");
        // Only the blue image pushed the default photograph; a second entry would mean that the
        // late answer had been applied too.
        QCOMPARE(s.historyStack().size(), 1);
        QVERIFY(!s.isLoadingRemote());
    }

    void randomPhotograph()
    {
        StageFixture f;
        StandInServer server;
        // Points the random photo service at the loopback server, so the test needs no network.
        f.environment.randomPhotoBase = QUrl(server.baseUrl());
        BackgroundSettings &s = f.launch();
        // Not waited for yet: the checks that follow look at the state while the download is still
        // open.
        auto task = s.fetchPicsumRandom();
        // The address is in the field before the download ends, and stays after it fails.
        const QRegularExpression shape(QStringLiteral("^%1/seed/(\\d+)/1920/1080$")
                                           .arg(QRegularExpression::escape(server.baseUrl())));
        const QRegularExpressionMatch m = shape.match(s.customURLString());
        QVERIFY2(m.hasMatch(), qPrintable(s.customURLString()));
        const int seed = m.captured(1).toInt();
        // Both ends of the range are allowed: a seed of 1 or of 100000 passes, 0 doesn't.
        QVERIFY(seed >= 1 && seed <= 100000);
        QVERIFY(!s.photoCredit());
        const QString address = s.customURLString();
        StageFixture::run(std::move(task)); // the stand-in knows no such path: 404
        QCOMPARE(s.statusMessage(), QStringLiteral("Could not load image from URL."));
        QCOMPARE(s.customURLString(), address);

    }
};

QTEST_GUILESS_MAIN(BackgroundRemoteTest)
#include "tst_background_remote.moc"
