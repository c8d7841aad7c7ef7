#include "ImagineFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

// QTest keeps table columns as QVariant, so types used in addColumn() and QFETCH have to be
// declared as metatypes.
Q_DECLARE_METATYPE(StandInResponse)
Q_DECLARE_METATYPE(ImagineQuality)

namespace {

// Sorted, so a comparison checks which keys are present and not the order they were written in. A
// key too many fails it just as a missing one does.
QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Takes the body as raw bytes, so a reply can be labelled JSON and still be malformed or of the
// wrong shape.
StandInResponse jsonText(int status, const QByteArray &body)
{
    return StandInResponse::text(status, body, "application/json");
}

// Takes what follows the ";base64," marker and decodes it to text. A URL without the marker gives
// an empty string, so a comparison with the expected content fails.
QString decodedDataURL(const QString &url)
{
    return QString::fromLatin1(QByteArray::fromBase64(url.section(QStringLiteral(";base64,"), 1).toLatin1()));
}

} // namespace

// The image and video requests against the stand-in service: the credential,
// the exact request keys, how replies become images or clips, the texts of
// every failure, and what the transfers refuse to do.
class TestImagineClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void bearerFallback();
    void generationBody_data();
    void generationBody();
    void editSources();
    void replies_data();
    void replies();
    void statusMessages_data();
    void statusMessages();
    void transfersKeepTheCredentialHome();
    void downloadsAreBounded();
    void videoJob();
    void videoEndings_data();
    void videoEndings();
    void videoPollLimit();
    void videoJobIdIsOneSegment_data();
    void videoJobIdIsOneSegment();
    void cancelStopsAtOnce();

private:
    ImagineClient &client() { return *m_fixture->client; }
    StandInServer &server() { return m_fixture->server; }
    QList<QJsonObject> bodies(const QString &path) const
    {
        QList<QJsonObject> out;
        for (const StandInRequest &request : m_fixture->server.requests(path))
            out.append(request.json());
        return out;
    }
    // The prompt is padded with blanks and a line break on purpose: generationBody() expects it to
    // be sent trimmed. The other fixed choices reappear there as "9:19.5", "medium" and "2k".
    QJsonObject body(ImagineQuality quality = ImagineQuality::imagine2, int count = 1) const
    {
        return ImagineClient::imageRequestBody(QStringLiteral(" a lighthouse \n"), quality, ImagineAspect::phoneTall,
                                               ImagineRenderQuality::medium, ImagineResolution::twoK, count);
    }
    // Returns the failure as part of the outcome instead of throwing, so a test can check value
    // and error alike. The token is the one generationBody() looks for in the authorization
    // header.
    Outcome<QList<ImagineImage>> post(const QJsonObject &requestBody)
    {
        return await(client().postImages(client().imageGenerationsURL(), requestBody, QStringLiteral("tok-1")));
    }

    std::unique_ptr<ImagineFixture> m_fixture;
};

void TestImagineClient::init()
{
    // Runs before each data row as well, but after the _data function: a table can't use m_fixture
    // or server(), which is why addresses in the tables are written as %MEDIA% and filled in by
    // the test.
    m_fixture = std::make_unique<ImagineFixture>();
}

void TestImagineClient::cleanup()
{
    m_fixture.reset();
}

void TestImagineClient::bearerFallback()
{
    // The three steps build on each other and can't be reordered: the key saved in the second is
    // still there in the third, which is what shows that the sign-in is preferred to it.
    PellumbraAuth &auth = *m_fixture->auth;
    // Neither sign-in nor key.
    auto none = await(ImagineClient::resolveBearer(auth));
    QCOMPARE(none.error, QStringLiteral("Sign in with Pellumbra, or add a console API key in Settings for Imagine."));

    // A key alone, trimmed.
    QVERIFY(m_fixture->saveKey(QStringLiteral("  key-1 \n")));
    auto key = await(ImagineClient::resolveBearer(auth));
    QVERIFY(key.value);
    QCOMPARE(key.value->token, QStringLiteral("key-1"));
    QCOMPARE(key.value->source, QStringLiteral("api_key"));

    // The subscription comes first when signed in.
    QVERIFY(m_fixture->signIn());
    auto signedIn = await(ImagineClient::resolveBearer(auth));
    QVERIFY(signedIn.value);
    QCOMPARE(signedIn.value->token, QStringLiteral("token-standin"));
    // The source tells which credential was taken, apart from the token itself. The values here
    // are the two that a caller can meet: "api_key" for a saved key and this one for a session.
    QCOMPARE(signedIn.value->source, QStringLiteral("pellumbra"));
}

void TestImagineClient::generationBody_data()
{
    // count is what the caller asks for and sentCount what must go out as "n": the client holds it
    // within 1 to 10, so 0 becomes 1 and 25 becomes 10, while 3 passes unchanged.
    QTest::addColumn<ImagineQuality>("quality");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("sentCount");
    QTest::addColumn<bool>("withDefaultModelKeys");
    QTest::newRow("Imagine 2.0, count 0 sent as 1") << ImagineQuality::imagine2 << 0 << 1 << true;
    QTest::newRow("Imagine 1.0, count 25 sent as 10") << ImagineQuality::imagine1 << 25 << 10 << false;
    // This model, like Imagine 1.0 above, gets a body without "quality" and "resolution", although
    // body() passes both choices for it.
    QTest::newRow("Quality model") << ImagineQuality::quality << 3 << 3 << false;
}

void TestImagineClient::generationBody()
{
    QFETCH(ImagineQuality, quality);
    QFETCH(int, count);
    QFETCH(int, sentCount);
    QFETCH(bool, withDefaultModelKeys);

    const auto outcome = post(body(quality, count));
    QVERIFY(outcome.value);
    QCOMPARE(outcome.value->size(), sentCount);

    const QList<StandInRequest> requests = server().requests(ImagineStandIn::generationsPath());
    // One call makes one request, also for ten images: the number travels in "n" and the request
    // isn't repeated.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().header("authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(requests.first().header("content-type"), QByteArray("application/json"));
    const QJsonObject sent = requests.first().json();
    // Compared as a whole list below, so the body may hold nothing beyond these keys. Both sides
    // are sorted before that.
    QStringList expected{"aspect_ratio", "model", "n", "prompt", "response_format"};
    if (withDefaultModelKeys)
        expected << "quality" << "resolution";
    expected.sort();
    QCOMPARE(keysOf(sent), expected);
    QCOMPARE(sent.value(u"model").toString(), modelId(quality));
    QCOMPARE(sent.value(u"prompt").toString(), QStringLiteral("a lighthouse"));
    QCOMPARE(sent.value(u"n").toInt(), sentCount);
    QCOMPARE(sent.value(u"response_format").toString(), QStringLiteral("b64_json"));
    QCOMPARE(sent.value(u"aspect_ratio").toString(), QStringLiteral("9:19.5"));
    if (withDefaultModelKeys) {
        QCOMPARE(sent.value(u"quality").toString(), QStringLiteral("medium"));
        QCOMPARE(sent.value(u"resolution").toString(), QStringLiteral("2k"));
    }
}

void TestImagineClient::editSources()
{
    // Holds the model, shape and count fixed, so the calls below differ just in their sources and
    // prompt.
    const auto edit = [&](const QList<ImagineEditSource> &sources, const QString &prompt = QStringLiteral("brighter")) {
        return await(client().edit(prompt, sources, ImagineQuality::imagine2, ImagineAspect::square,
                                   ImagineRenderQuality::automatic, ImagineResolution::oneK, 1, QStringLiteral("t")));
    };
    const ImagineEditSource png{ImagineStandIn::png(Qt::red), QStringLiteral("image/png")};

    // Nothing to send: no request at all.
    QCOMPARE(edit({png}, QStringLiteral(" \n ")).error, QStringLiteral("No image came back."));
    // A source without bytes counts as no source. The outcome reads like an empty reply, so the
    // request count below is what shows that nothing was sent.
    QCOMPARE(edit({{QByteArray(), QStringLiteral("image/png")}}).error, QStringLiteral("No image came back."));
    QCOMPARE(server().requestCount(ImagineStandIn::editsPath()), 0);

    // One source, without a type: "image" as a PNG data URL.
    QVERIFY(edit({{QByteArray("raw-bytes"), QString()}}).value);
    // Seven sources, the second empty: only the usable ones of the first five go.
    QList<ImagineEditSource> seven;
    // Source 1 is left without bytes and sits inside the first five, so the cut to five and the
    // dropping of empty ones both take part and their order can be told from the result.
    for (int i = 0; i < 7; ++i)
        seven.append({i == 1 ? QByteArray() : QByteArray("still-") + QByteArray::number(i), QStringLiteral("image/jpeg")});
    QVERIFY(edit(seven).value);

    const QList<QJsonObject> sent = bodies(ImagineStandIn::editsPath());
    // The two refused calls left no trace, so index 0 is the single source and index 1 the list of
    // seven.
    QCOMPARE(sent.size(), 2);
    // One source goes under "image" as an object, several under "images" as an array, and neither
    // body carries the other key.
    QVERIFY(!sent.at(0).contains(u"images"));
    const QJsonObject single = sent.at(0).value(u"image").toObject();
    QCOMPARE(single.value(u"type").toString(), QStringLiteral("image_url"));
    // The source came with an empty type, and the edit request fills in image/png. The video
    // request doesn't do this, see videoJob().
    QVERIFY(single.value(u"url").toString().startsWith(u"data:image/png;base64,"));
    QCOMPARE(decodedDataURL(single.value(u"url").toString()), QStringLiteral("raw-bytes"));

    QVERIFY(!sent.at(1).contains(u"image"));
    const QJsonArray images = sent.at(1).value(u"images").toArray();
    QStringList contents;
    for (const QJsonValue &image : images) {
        QVERIFY(image.toObject().value(u"url").toString().startsWith(u"data:image/jpeg;base64,"));
        contents.append(decodedDataURL(image.toObject().value(u"url").toString()));
    }
    // The first five are 0 to 4, and dropping the empty 1 leaves four. Were empty ones dropped
    // before the cut, still-5 would move up and appear here.
    QCOMPARE(contents, QStringList({"still-0", "still-2", "still-3", "still-4"}));
    QCOMPARE(sent.at(1).value(u"prompt").toString(), QStringLiteral("brighter"));
}

// For each entry of "data" the client tries the inline bytes first and then the address. In the
// second row "!!!" yields no bytes, so that entry's picture is downloaded from its address after
// all.
void TestImagineClient::replies_data()
{
    QTest::addColumn<QByteArray>("reply"); // "%MEDIA%" stands for the stand-in's media folder
    QTest::addColumn<QStringList>("pictures"); // the bytes that came back, as text
    QTest::addColumn<QString>("error");

    const QByteArray inlineAndUrl = QByteArray(R"({"data":[{"b64_json":")") + QByteArray("inline").toBase64()
        + R"(","url":"%MEDIA%/a.png"}]})";
    QTest::newRow("inline bytes win over an address") << inlineAndUrl << QStringList{"inline"} << QString();
    QTest::newRow("an address is downloaded")
        << QByteArray(R"({"data":[{"url":"%MEDIA%/a.png"},{"b64_json":"!!!","url":"%MEDIA%/b.png"}]})")
        << QStringList{"picture a", "picture b"} << QString();
    // Inside the raw string \n stays a JSON escape, so the client receives base64 text with a line
    // break in the middle and has to skip it.
    QTest::newRow("base64 with stray characters") << QByteArray(R"({"data":[{"b64_json":"aW5s\naW5l"}]})")
                                                  << QStringList{"inline"} << QString();
    QTest::newRow("empty data") << QByteArray(R"({"data":[]})") << QStringList() << "No image came back.";
    QTest::newRow("no data") << QByteArray(R"({"created":1})") << QStringList() << "No image came back.";
    // Entries that are neither usable bytes nor a web address are passed over without an error of
    // their own. With none left the reply counts as empty.
    QTest::newRow("only addresses that are not web addresses")
        << QByteArray(R"({"data":[{"url":"file:///etc/passwd"},{"url":"data:image/png;base64,AAAA"},{"b64_json":""}]})")
        << QStringList() << "No image came back.";
    // The first picture could be fetched, yet the call returns no part of the result: one failed
    // download ends it.
    QTest::newRow("a missing picture fails the whole call")
        << QByteArray(R"({"data":[{"url":"%MEDIA%/a.png"},{"url":"%MEDIA%/missing.png"}]})") << QStringList()
        << "Imagine failed (404): image url fetch failed";
    // Nothing is expected to listen on port 1, so the connection fails before there is an HTTP
    // status, and -1 stands in its place.
    QTest::newRow("a download that cannot connect names no address")
        << QByteArray(R"({"data":[{"url":"http://127.0.0.1:1/secret-path.png"}]})") << QStringList()
        << "Imagine failed (-1): image url fetch failed";
    // A status of 200 isn't enough: a download without bytes is a failure too, and the message
    // then carries the 200.
    QTest::newRow("an empty download") << QByteArray(R"({"data":[{"url":"%MEDIA%/empty.png"}]})") << QStringList()
                                       << "Imagine failed (200): image url fetch failed";
    // The expected text stops at the bracket, since what follows is detail of the particular parse
    // error. The test compares by prefix for this reason.
    QTest::newRow("a reply that is not JSON") << QByteArray("<html>ok</html>") << QStringList()
                                              << "The service's answer is not in the expected format (";
    QTest::newRow("data of the wrong kind") << QByteArray(R"({"data":{"url":"x"}})") << QStringList()
                                            << "The service's answer is not in the expected format (";
}

void TestImagineClient::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, pictures);
    QFETCH(QString, error);
    // "missing.png" is left out on purpose, so a request for it is answered with 404. The served
    // names have to be in place before the call, because the client downloads within it.
    m_fixture->service.serveMedia(QStringLiteral("a.png"), "picture a");
    m_fixture->service.serveMedia(QStringLiteral("b.png"), "picture b");
    m_fixture->service.serveMedia(QStringLiteral("empty.png"), QByteArray());
    // The port is known once the server runs, so the address is filled in here. QFETCH gave a
    // local copy, and the table's row stays as it was.
    reply.replace("%MEDIA%", (server().baseUrl() + QStringLiteral("/media")).toUtf8());
    server().enqueue(ImagineStandIn::generationsPath(), jsonText(200, reply));

    const auto outcome = post(body());
    if (error.isEmpty()) {
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        QStringList got;
        for (const ImagineImage &image : *outcome.value)
            got.append(QString::fromUtf8(image.bytes));
        QCOMPARE(got, pictures);
    } else {
        QVERIFY(outcome.error);
        QVERIFY2(outcome.error->startsWith(error), qPrintable(*outcome.error));
        // Error texts are shown to the user, and an address may carry private parts, so neither
        // the media folder nor the path of the unreachable picture may appear in them.
        QVERIFY(!outcome.error->contains(u"/media") && !outcome.error->contains(u"secret-path"));
    }
    // The inline picture is never fetched again from its address.
    if (QByteArray(QTest::currentDataTag()).startsWith("inline bytes"))
        QCOMPARE(server().requestCount(ImagineStandIn::mediaPath(QStringLiteral("a.png"))), 0);
}

// The rows follow an order of precedence: content moderation, then denial, then rate limiting,
// then the service's own words, and last the raw body with its status. A body that fits two of
// them gets the earlier one's text.
void TestImagineClient::statusMessages_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("message");

    const QString moderation = QStringLiteral(
        "Qelvon blocked this still (content moderation). Suggestive is often fine. Full nude / explicit usually is "
        "not. That gate is on their side \u2014 Pellumbra Mac is not adding a second filter. Try a softer prompt.");
    const QString rate = QStringLiteral("Imagine rate-limited. Wait a moment and try again.");
    // 403 alone would read as a denial. The wording in the body decides first, in whatever case it
    // is written.
    QTest::newRow("moderation wins over a denial") << 403 << R"({"error":"Blocked by CONTENT_POLICY"})" << moderation;
    QTest::newRow("rejected by content") << 400 << "Request rejected by content filter" << moderation;
    QTest::newRow("denied") << 401 << "nope"
                            << QStringLiteral("Imagine was denied (401). Your Pellumbra session may not include image "
                                              "gen yet \u2014 add a console API key in Settings \u2192 API key for "
                                              "Imagine only. Chat stays on subscription.");
    // The status is enough here, while the next three rows have another status and are recognised
    // by their wording.
    QTest::newRow("429 whatever the body") << 429 << "" << rate;
    QTest::newRow("rate limit wording") << 503 << "You hit the Rate Limit" << rate;
    QTest::newRow("rate-limit wording") << 500 << R"({"error":"rate-limited, slow down"})" << rate;
    QTest::newRow("too many requests wording") << 503 << "Too Many Requests" << rate;
    // "generate" contains the letters "rate", and so does "moderate" in the next row. A plain
    // search for "rate" would turn both into a rate limit.
    QTest::newRow("generate is not a rate limit") << 500 << "could not generate" << "Imagine failed (500): could not generate";
    QTest::newRow("moderate is not a rate limit")
        << 500 << R"({"error":"moderate load, try later"})" << "Imagine: moderate load, try later";
    QTest::newRow("error text and code") << 500 << R"({"error":"bad aspect","code":"invalid_request"})"
                                         << "Imagine: bad aspect (invalid_request)";
    // "error" is used when it is a string. Here it is an object, so the top-level "message" is
    // taken and the inner one isn't looked at.
    QTest::newRow("error object falls back to message")
        << 500 << R"({"error":{"message":"inner"},"message":"outer"})" << "Imagine: outer";
    QTest::newRow("error object without message") << 500 << R"({"error":{"message":"inner"}})"
                                                  << R"(Imagine failed (500): {"error":{"message":"inner"}})";
    // An empty "error" counts as no text, and a code alone isn't shown in its place, so the
    // message falls back to the body as it came.
    QTest::newRow("empty error string") << 500 << R"({"error":"","code":"x"})"
                                        << R"(Imagine failed (500): {"error":"","code":"x"})";
    // The body is trimmed before it is judged, so blanks alone count as empty and the message ends
    // after the status, without a colon.
    QTest::newRow("empty body") << 502 << " \n " << "Imagine failed (502).";
    QTest::newRow("long body cut to 220") << 500 << QString(1000, u'x')
                                          << QStringLiteral("Imagine failed (500): ") + QString(220, u'x');
}

void TestImagineClient::statusMessages()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, message);
    // The text is made from status and body alone; no request is sent.
    QCOMPARE(ImagineClientError::badStatus(status, body).description(), message);
}

void TestImagineClient::transfersKeepTheCredentialHome()
{
    // A picture's address gets a plain GET: no credential, no JSON type.
    m_fixture->service.serveMedia(QStringLiteral("a.png"), "picture a");
    server().enqueue(ImagineStandIn::generationsPath(),
                     jsonText(200, R"({"data":[{"url":")" + m_fixture->service.mediaURL(QStringLiteral("a.png")).toUtf8()
                                       + R"("}]})"));
    QVERIFY(post(body()).value);
    // value(0) gives an empty request when none was recorded, so the method check below fails
    // cleanly where first() would be invalid.
    const StandInRequest media = server().requests(ImagineStandIn::mediaPath(QStringLiteral("a.png"))).value(0);
    QCOMPARE(media.method, QByteArray("GET"));
    QVERIFY(media.header("authorization").isEmpty());
    QVERIFY(media.header("cookie").isEmpty());
    QVERIFY(media.header("content-type").isEmpty());

    // A redirect of an authenticated request to another host is not followed.
    StandInServer elsewhere;
    // Following the redirect would also end in an error, as this answer holds no images. The count
    // of requests at this server is therefore what proves that nothing was passed on.
    elsewhere.route("POST", QStringLiteral("/collect"), [](const StandInRequest &) {
        return StandInResponse::json(200, QJsonObject{{QStringLiteral("data"), QJsonArray()}});
    });
    // A 307 asks the client to repeat the request with the same method and body, so following it
    // would carry the prompt along as well.
    StandInResponse redirect = StandInResponse::text(307, "");
    redirect.headers.append({"Location", QStringLiteral("http://localhost:%1/collect").arg(elsewhere.port()).toUtf8()});
    server().enqueue(ImagineStandIn::generationsPath(), redirect);
    const auto outcome = post(body());
    QVERIFY(outcome.error);
    QCOMPARE(elsewhere.requests().size(), 0);
}

void TestImagineClient::downloadsAreBounded()
{
    // One byte above the limit, the smallest size that must be refused.
    const QByteArray huge(ImagineClient::maxImageBytes + 1, 'x');
    m_fixture->service.serveMedia(QStringLiteral("huge.png"), huge);
    server().enqueue(ImagineStandIn::generationsPath(),
                     jsonText(200, R"({"data":[{"url":")" + m_fixture->service.mediaURL(QStringLiteral("huge.png")).toUtf8()
                                       + R"("}]})"));
    QCOMPARE(post(body()).error, QStringLiteral("A returned image was larger than 64 MB; Imagine stopped the download."));
}

void TestImagineClient::videoJob()
{
    // Three polls answer "still running" and the fourth "done", which gives the four polls counted
    // below.
    m_fixture->service.setPollsBeforeDone(3);
    QList<ImagineProgress> progress;
    // Blank prompt, empty type and a length of 2 are each an edge case: the prompt is replaced by
    // a default text, the type is passed on as it is, and the length is raised to 4.
    const auto outcome = await(client().generateVideo(QStringLiteral("  "), "still-bytes", QString(), 2,
                                                      QStringLiteral("tok-v"), CancelToken(),
                                                      [&](const ImagineProgress &p) { progress.append(p); }));
    QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
    QCOMPARE(*outcome.value, ImagineStandIn::clipBytes(QStringLiteral("vid_1")));

    const QJsonObject start = bodies(ImagineStandIn::videoStartPath()).value(0);
    QCOMPARE(keysOf(start), QStringList({"duration", "image", "model", "prompt"}));
    QCOMPARE(start.value(u"model").toString(), QStringLiteral("mirl-imagine-video-1.5"));
    QCOMPARE(start.value(u"prompt").toString(), QStringLiteral("Subtle cinematic motion. Keep the subject and composition."));
    QCOMPARE(start.value(u"duration").toInt(), 4);
    // The given type goes unchanged, even when empty.
    const QString url = start.value(u"image").toObject().value(u"url").toString();
    QCOMPARE(url, QStringLiteral("data:;base64,") + QString::fromLatin1(QByteArray("still-bytes").toBase64()));

    // Four polls, five seconds apart, each with the credential only.
    const QList<StandInRequest> polls = server().requests(ImagineStandIn::videoPollPath(QStringLiteral("vid_1")));
    QCOMPARE(polls.size(), 4);
    QCOMPARE(polls.first().header("authorization"), QByteArray("Bearer tok-v"));
    QVERIFY(polls.first().header("content-type").isEmpty());
    // As many pauses as polls, with the first poll and the finishing one both counted. The manual
    // clock adds the pauses up.
    QCOMPARE(m_fixture->clock.sleptMs(), 4 * ImagineClient::pollPauseMs);
    // The clip is fetched like a picture, from an address the service named, so the credential
    // stays out of that request too.
    QVERIFY(server().requests(ImagineStandIn::mediaPath(QStringLiteral("vid_1.mp4"))).value(0).header("authorization").isEmpty());

    using Stage = ImagineProgress::Stage;
    // Poll numbers start at 1 and come with the limit of 90. The stages before and after polling
    // have no count and carry zeros.
    const QList<ImagineProgress> expected{{Stage::requestSent, 0, 0}, {Stage::polling, 1, 90}, {Stage::polling, 2, 90},
                                          {Stage::polling, 3, 90},    {Stage::polling, 4, 90}, {Stage::downloading, 0, 0}};
    QCOMPARE(progress, expected);
    QCOMPARE(progress.at(2).text(), QStringLiteral("Polling 2 of 90"));

    // Durations are held within 4…15.
    for (const auto &[asked, sent] : {std::pair{20, 15}, std::pair{8, 8}}) {
        // Starting over makes the first recorded body below the one of this turn. The new
        // ImagineStandIn then sets the service up again on the same server.
        server().reset();
        ImagineStandIn again(server());
        QVERIFY(await(client().generateVideo(QStringLiteral("pan left"), "s", QStringLiteral("image/png"), asked,
                                             QStringLiteral("t")))
                    .value);
        QCOMPARE(bodies(ImagineStandIn::videoStartPath()).value(0).value(u"duration").toInt(), sent);
    }
}

void TestImagineClient::videoEndings_data()
{
    QTest::addColumn<StandInResponse>("start");
    QTest::addColumn<StandInResponse>("poll");
    QTest::addColumn<QString>("message");

    // The id has to match the poll path that videoEndings() queues its answer for.
    const StandInResponse started = jsonText(200, R"({"request_id":"vid_x"})");
    const auto poll = [](const QByteArray &body) { return jsonText(200, body); };
    // With both texts present "error" wins, and "message" is used when there is no "error", as in
    // the next row. The status is compared without regard to case: "Failed", "EXPIRED" and "DONE"
    // occur below.
    QTest::newRow("failed with the service's error") << started << poll(R"({"status":"failed","error":"GPU fell over","message":"m"})")
                                                     << "GPU fell over";
    QTest::newRow("Failed with only a message") << started << poll(R"({"status":"Failed","message":"try later"})") << "try later";
    QTest::newRow("expired without words") << started << poll(R"({"status":"EXPIRED"})") << "Video expired.";
    // A null "error" counts as absent, so the text comes from the status. An empty string, in the
    // next row, counts as present and hides the message.
    QTest::newRow("failed without words") << started << poll(R"({"status":"failed","error":null})") << "Video failed.";
    QTest::newRow("an empty error wins over a message")
        << started << poll(R"({"status":"failed","error":"","message":"m"})") << "Video generation failed.";
    // A message of blanks is passed over for the code, which is trimmed: " quota " becomes
    // "quota".
    QTest::newRow("error object: blank message, the code")
        << started << poll(R"({"status":"failed","error":{"message":"  ","code":" quota "}})") << "quota";
    QTest::newRow("done without an address") << started << poll(R"({"status":"DONE","video":{}})") << "Video finished but no URL.";
    QTest::newRow("done with an address that is not a web address")
        << started << poll(R"({"status":"done","video":{"url":"file:///etc/passwd"}})") << "Video finished but no URL.";
    QTest::newRow("done, the clip is missing")
        << started << poll(R"({"status":"done","video":{"url":"%MEDIA%/gone.mp4"}})") << "Could not download finished video.";
    QTest::newRow("a poll answered 429 is not retried") << started << jsonText(429, "{}")
                                                        << "Imagine rate-limited. Wait a moment and try again.";
    // The start already fails in this row and the next two, so their poll answer is a filler that
    // is never asked for.
    QTest::newRow("no request id") << jsonText(200, R"({"status":"queued"})") << poll("{}") << "No video request id returned.";
    QTest::newRow("an empty request id") << jsonText(200, R"({"request_id":""})") << poll("{}") << "No video request id returned.";
    QTest::newRow("a start that is denied") << jsonText(403, "no") << poll("{}")
                                            << QStringLiteral("Imagine was denied (403). Your Pellumbra session may not include image gen yet \u2014 add a console API key in Settings \u2192 API key for Imagine only. Chat stays on subscription.");
}

void TestImagineClient::videoEndings()
{
    QFETCH(StandInResponse, start);
    QFETCH(StandInResponse, poll);
    QFETCH(QString, message);
    poll.body.replace("%MEDIA%", (server().baseUrl() + QStringLiteral("/media")).toUtf8());
    server().enqueue(ImagineStandIn::videoStartPath(), start);
    server().enqueue(ImagineStandIn::videoPollPath(QStringLiteral("vid_x")), poll);
    const auto outcome = await(client().generateVideo(QStringLiteral("wave"), "s", QStringLiteral("image/png"), 8,
                                                      QStringLiteral("t")));
    QCOMPARE(outcome.error, message);
    // Either no poll, when the start failed, or exactly one. A second would mean that a final
    // status or the 429 had been tried again.
    QVERIFY(server().requestCount(ImagineStandIn::videoPollPath(QStringLiteral("vid_x"))) <= 1);
}

void TestImagineClient::videoPollLimit()
{
    // Running at the 90th poll: given up.
    m_fixture->service.setPollsBeforeDone(1000);
    auto outcome = await(client().generateVideo(QStringLiteral("w"), "s", QStringLiteral("image/png"), 8, QStringLiteral("t")));
    QCOMPARE(outcome.error, QStringLiteral("Video timed out waiting for Qelvon."));
    QCOMPARE(server().requestCount(ImagineStandIn::videoPollPath(QStringLiteral("vid_1"))), 90);
    // 90 pauses at five seconds are 450 seconds of clock time, far beyond what await() would wait
    // for in real time.
    QCOMPARE(m_fixture->clock.sleptMs(), 90 * ImagineClient::pollPauseMs);

    // Done at the 90th poll: the clip still comes.
    m_fixture->service.setPollsBeforeDone(89);
    outcome = await(client().generateVideo(QStringLiteral("w"), "s", QStringLiteral("image/png"), 8, QStringLiteral("t")));
    // The second job on this server is numbered vid_2, so its polls are counted on a path of their
    // own, from zero.
    QCOMPARE(outcome.value, std::optional<QByteArray>(ImagineStandIn::clipBytes(QStringLiteral("vid_2"))));
    QCOMPARE(server().requestCount(ImagineStandIn::videoPollPath(QStringLiteral("vid_2"))), 90);
}

void TestImagineClient::videoJobIdIsOneSegment_data()
{
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("pollPath"); // empty: no poll is made
    QTest::addColumn<QString>("message");
    // Unencoded, this id would climb out of its folder and end in a query and a fragment. Encoding
    // turns / into %2F, ? into %3F, = into %3D and # into %23, which leaves one path segment.
    QTest::newRow("slashes, query and fragment") << "a/../b?x=1#f" << "/v1/videos/a%2F..%2Fb%3Fx%3D1%23f" << "Video expired.";
    // The percent sign itself becomes %25, otherwise it would be read as the start of an escape.
    QTest::newRow("a percent sign") << "50%done" << "/v1/videos/50%25done" << "Video expired.";
    // Dots aren't changed by percent-encoding, so ".." can't be made harmless that way. It is
    // refused before polling, with the same text as a missing id.
    QTest::newRow("the folder above") << ".." << "" << "No video request id returned.";
}

void TestImagineClient::videoJobIdIsOneSegment()
{
    QFETCH(QString, requestId);
    QFETCH(QString, pollPath);
    QFETCH(QString, message);
    server().enqueue(ImagineStandIn::videoStartPath(),
                     StandInResponse::json(200, QJsonObject{{QStringLiteral("request_id"), requestId}}));
    // Queued at the encoded path, so the expired answer, and with it the expected message, is
    // reached only if the client encodes the id in just this way.
    if (!pollPath.isEmpty())
        server().enqueue(pollPath, jsonText(200, R"({"status":"expired"})"));
    const auto outcome = await(client().generateVideo(QStringLiteral("w"), "s", QStringLiteral("image/png"), 8, QStringLiteral("t")));
    QCOMPARE(outcome.error, message);
    // Exactly the start and the one poll of the encoded segment (none for "..").
    QCOMPARE(server().requests().size(), pollPath.isEmpty() ? 1 : 2);
    if (!pollPath.isEmpty())
        QCOMPARE(server().requestCount(pollPath), 1);
}

void TestImagineClient::cancelStopsAtOnce()
{
    // During a request that never answers.
    server().enqueue(ImagineStandIn::generationsPath(), StandInResponse::hold());
    CancelToken cancel;
    auto task = client().postImages(client().imageGenerationsURL(), body(), QStringLiteral("t"), cancel);
    // Waits until the request has reached the server. Cancelling earlier would test a call that
    // had not yet been sent, not one hanging on its answer.
    QVERIFY(server().waitForRequests(1, slowMs));
    cancel.cancel();
    // The held request is never answered, so await() can return before its own time-out only
    // because the cancellation ended the call.
    QVERIFY(await(std::move(task)).cancelled);

    // Between polls: the job ends with "Cancelled." before the next pause.
    m_fixture->service.setPollsBeforeDone(1000);
    CancelToken videoCancel;
    auto video = client().generateVideo(QStringLiteral("w"), "s", QStringLiteral("image/png"), 8, QStringLiteral("t"),
                                        videoCancel, [&](const ImagineProgress &p) {
                                            // Cancels from inside the progress callback, while the
                                            // job is running. Whether the second poll still goes
                                            // out depends on the moment, hence "at most 2" below.
                                            if (p.poll == 2)
                                                videoCancel.cancel();
                                        });
    const auto outcome = await(std::move(video));
    // Cancellation may surface as the Cancelled exception or as an error with this text, and both
    // are accepted.
    QVERIFY(outcome.cancelled || outcome.error == QStringLiteral("Cancelled."));
    QVERIFY(server().requestCount(ImagineStandIn::videoPollPath(QStringLiteral("vid_1"))) <= 2);
}

// The tests need an event loop but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestImagineClient)
#include "tst_imagine_client.moc"
