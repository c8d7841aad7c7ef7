/*
 * Talks to the image and video service: it picks a credential, builds JSON requests, checks the
 * replies and returns raw media bytes. Image edits go from edit() through imageRequestBody() to
 * postImages(), which takes inline Base64 or downloads the returned address. A video is started as
 * a job, polled after a fixed pause until it ends or the poll limit is reached, and then
 * downloaded. Failures leave as exceptions, and the same cancel token is handed to the requests,
 * downloads and pauses of one call.
 */
#include "imagine/ImagineClient.h"

#include "imagine/ImagineHttp.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "service/PellumbraAuth.h"
#include "service/ServiceEndpoints.h"
#include "store/SecretsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <algorithm>

namespace {

// A reply that does not have the shape the client reads.
[[noreturn]] void throwUnreadable(const QString &detail)
{
    throw SimpleError(QStringLiteral("The service's answer is not in the expected format (%1).").arg(detail));
}

// The reply as a JSON object; any other text is unreadable.
QJsonObject replyObject(const QByteArray &bytes)
{
    QString error;
    const auto object = Json::parseObject(bytes, &error);
    // `error` can be empty when parsing reports no reason, so a general text stands in for it.
    if (!object)
        throwUnreadable(error.isEmpty() ? QStringLiteral("not a JSON object") : error);
    return *object;
}

// An optional string key: absent and null give nothing; any other kind of
// value makes the reply unreadable.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // QJsonObject::value() gives Undefined for an absent key, which is distinct from an explicit
    // null; both count as not given.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throwUnreadable(QStringLiteral("\"%1\" is not a string").arg(key));
    return value.toString();
}

// Applies the rule of optionalString() to a nested object: absent or null is nothing, another kind
// of value throws.
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throwUnreadable(QStringLiteral("\"%1\" is not an object").arg(key));
    return value.toObject();
}

// The bytes of a Base64 text, characters outside the Base64 alphabet
// skipped; empty when what is left does not decode.
QByteArray lenientBase64(const QString &text)
{
    QByteArray kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Line breaks and other strays are dropped, so "aGk=" with a newline inside still decodes
        // to "hi". The padding sign is kept, so misplaced padding makes the strict decode below
        // fail.
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/'
            || u == '=')
            kept.append(char(u));
    }
    const auto decoded = QByteArray::fromBase64Encoding(kept, QByteArray::AbortOnBase64DecodingErrors);
    // Empty bytes double as the failure value; postImages() then tries the item's address instead.
    return decoded ? *decoded : QByteArray();
}

QString dataURL(const QString &mimeType, const QByteArray &bytes)
{
    return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

QJsonObject sourceObject(const ImagineEditSource &source)
{
    // An image without a stated type is sent as PNG, since the data URL needs a type to describe
    // its bytes.
    const QString type = source.mimeType.isEmpty() ? QStringLiteral("image/png") : source.mimeType;
    return {{QStringLiteral("url"), dataURL(type, source.data)}, {QStringLiteral("type"), QStringLiteral("image_url")}};
}

void report(const ImagineClient::ProgressHandler &progress, ImagineProgress::Stage stage, int poll = 0)
{
    // The handler is optional. The poll limit is filled in only for the polling stage; the other
    // stages carry 0.
    if (progress)
        progress(ImagineProgress{stage, poll, stage == ImagineProgress::Stage::polling ? ImagineClient::pollLimit : 0});
}

// The answer of a request to the service, or the failure it stands for.
void checkServiceAnswer(const ImagineHttp::Answer &answer)
{
    // Size is tested first, so an oversized answer is reported as such whatever its status. Next,
    // a missing status means that no HTTP answer came and the transport error is the only
    // explanation; only after that is it valid to dereference the status.
    if (answer.tooLarge)
        throw SimpleError(QStringLiteral("The service's answer was larger than %1 MB; Imagine stopped reading it.")
                              .arg(ImagineClient::maxReplyBytes / (1024 * 1024)));
    if (!answer.status)
        throw SimpleError(answer.transportError);
    if (*answer.status < 200 || *answer.status > 299)
        throw ImagineClientError::badStatus(*answer.status, ImagineHttp::utf8OrEmpty(answer.body));
}

// The "error" of a poll reply: a string as it is; an object's trimmed
// "message", else its trimmed "code"; nothing for anything else.
std::optional<QString> pollErrorDetail(const QJsonObject &reply)
{
    const QJsonValue value = reply.value(QStringLiteral("error"));
    if (value.isString())
        return value.toString();
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject error = value.toObject();
    // Blank text counts as missing, which lets the next key speak: a "message" of spaces with a
    // "code" of "E1" gives "E1".
    const auto pick = [&](const QString &key) -> std::optional<QString> {
        const QJsonValue text = error.value(key);
        if (!text.isString())
            return std::nullopt;
        const QString trimmed = Text::trimmed(text.toString());
        return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    };
    if (const auto message = pick(QStringLiteral("message")))
        return message;
    return pick(QStringLiteral("code"));
}

} // namespace

QString ImagineProgress::text() const
{
    switch (stage) {
    case Stage::requestSent:
        return QStringLiteral("Request sent");
    case Stage::polling:
        // `poll` counts from 1, as generateVideo() reports it, so the first line reads "Polling 1
        // of" the limit.
        return QStringLiteral("Polling %1 of %2").arg(poll).arg(pollLimit);
    case Stage::downloading:
        return QStringLiteral("Downloading");
    }
    return QString();
}

ImagineClient::ImagineClient() : ImagineClient(Environment()) {}

ImagineClient::ImagineClient(Environment environment)
    : m_network(environment.network),
      m_apiRoot(environment.apiRoot.isEmpty() ? ServiceEndpoints::apiRoot() : environment.apiRoot),
      m_clock(environment.clock ? *environment.clock : Clock::system())
{
    // A network manager passed in through the environment is only borrowed and must outlive the
    // client. Without one the client creates its own and keeps it in `m_ownNetwork`.
    if (!m_network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_network = m_ownNetwork.get();
    }
    // The paths appended later begin with a slash, so trailing ones are removed here; a root
    // ending in "v1//" becomes "v1" and joins as "v1/images/edits".
    while (m_apiRoot.endsWith(QLatin1Char('/')))
        m_apiRoot.chop(1);
}

ImagineClient::~ImagineClient() = default;

QUrl ImagineClient::api(const QString &path) const
{
    return QUrl(m_apiRoot + path);
}

QUrl ImagineClient::imageGenerationsURL() const
{
    return api(QStringLiteral("/images/generations"));
}

QUrl ImagineClient::imageEditsURL() const
{
    return api(QStringLiteral("/images/edits"));
}

QUrl ImagineClient::videoGenerationsURL() const
{
    return api(QStringLiteral("/videos/generations"));
}

// Returns an invalid URL when the id cannot name a job; generateVideo() tests for that before it
// starts polling.
QUrl ImagineClient::videoPollURL(const QString &requestId) const
{
    // Every character that could end the segment or start a query or
    // fragment is encoded. "." and ".." would name the folder itself or
    // the one above it, and no encoding keeps them a job's name: they form
    // no poll address.
    if (requestId.isEmpty() || requestId == u"." || requestId == u"..")
        return QUrl();
    // An id of "a/b?c" becomes "a%2Fb%3Fc" and so stays one path segment. Strict parsing then
    // takes the text as written instead of repairing it.
    const QByteArray segment = QUrl::toPercentEncoding(requestId);
    return QUrl(m_apiRoot + QStringLiteral("/videos/") + QString::fromLatin1(segment), QUrl::StrictMode);
}

// Tries the signed-in account first and the stored API key second, and throws when neither gives a
// credential. The second field of the result records which of the two was used.
QCoro::Task<ImagineCredential> ImagineClient::resolveBearer(PellumbraAuth &auth)
{
    if (auth.isSignedIn()) {
        QString token;
        try {
            token = co_await auth.bearerToken();
        } catch (...) {
            // A subscription that cannot hand out a token falls back to the key.
            token.clear();
        }
        if (!token.isEmpty())
            co_return ImagineCredential{token, QStringLiteral("pellumbra")};
    }
    const std::optional<QString> stored = co_await SecretsStore::loadAPIKey();
    // A missing key and one made only of whitespace both end up empty and count as no key.
    const QString key = Text::trimmed(stored.value_or(QString()));
    if (!key.isEmpty())
        co_return ImagineCredential{key, QStringLiteral("api_key")};
    throw ImagineClientError::notAuthenticated();
}

// Builds the JSON body without sending it. `count` is forced into the range `minCount` to
// `maxCount`, so a count below the range asks for `minCount` images instead of failing.
QJsonObject ImagineClient::imageRequestBody(const QString &prompt, ImagineQuality quality, ImagineAspect aspect,
                                            ImagineRenderQuality renderQuality, ImagineResolution resolution,
                                            int count, const QList<ImagineEditSource> &sources)
{
    QJsonObject body{
        {QStringLiteral("model"), modelId(quality)},
        {QStringLiteral("prompt"), Text::trimmed(prompt)},
        {QStringLiteral("n"), std::clamp(count, minCount, maxCount)},
        {QStringLiteral("response_format"), QStringLiteral("b64_json")},
        {QStringLiteral("aspect_ratio"), apiValue(aspect)},
    };
    // Only this model is sent the render quality and resolution; for another choice both arguments
    // are ignored.
    if (quality == ImagineQuality::imagine2) {
        body.insert(QStringLiteral("quality"), wireValue(renderQuality));
        body.insert(QStringLiteral("resolution"), wireValue(resolution));
    }
    // The key depends on the number of sources: one is an object under "image", two or more are an
    // array under "images", and with none neither key is present.
    if (sources.size() == 1) {
        body.insert(QStringLiteral("image"), sourceObject(sources.first()));
    } else if (sources.size() >= 2) {
        QJsonArray images;
        for (const ImagineEditSource &source : sources)
            images.append(sourceObject(source));
        body.insert(QStringLiteral("images"), images);
    }
    return body;
}

// Posts the body and turns the reply into images, in reply order. The parameters are taken by
// value because the coroutine frame must keep them alive across its suspensions. The result can be
// shorter than the reply's list, since an item without usable data is skipped, but it is never
// empty.
QCoro::Task<QList<ImagineImage>> ImagineClient::postImages(QUrl url, QJsonObject body, QString bearerToken,
                                                           CancelToken cancel, ProgressHandler progress)
{
    QNetworkRequest request = ImagineHttp::serviceRequest(url, bearerToken, imageRequestTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Reported before the await, which resumes only once the answer is in.
    report(progress, ImagineProgress::Stage::requestSent);
    const QByteArray verb = QByteArrayLiteral("POST");
    const ImagineHttp::Answer answer = co_await ImagineHttp::send(*m_network, request, verb, payload, maxReplyBytes, cancel);
    checkServiceAnswer(answer);

    const QJsonObject reply = replyObject(answer.body);
    const QJsonValue data = reply.value(QStringLiteral("data"));
    // An absent or null "data" passes here, turns into an empty array below and ends as an empty
    // result; a value of another kind is a malformed reply.
    if (!data.isUndefined() && !data.isNull() && !data.isArray())
        throwUnreadable(QStringLiteral("\"data\" is not an array"));
    const QJsonArray items = data.toArray();
    // The items are checked in a pass of their own, so a non-object at the end of the list fails
    // the call before an earlier item starts a download.
    for (const QJsonValue &item : items) {
        if (!item.isObject())
            throwUnreadable(QStringLiteral("an item of \"data\" is not an object"));
    }
    if (items.isEmpty())
        throw ImagineClientError::emptyResult();

    QList<ImagineImage> images;
    bool announcedDownload = false;
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        const std::optional<QString> b64 = optionalString(item, QStringLiteral("b64_json"));
        const std::optional<QString> address = optionalString(item, QStringLiteral("url"));
        const std::optional<QString> revised = optionalString(item, QStringLiteral("revised_prompt"));
        // Inline data wins over the address. When the text decodes to nothing, control falls
        // through to the address of the same item.
        if (b64) {
            if (QByteArray bytes = lenientBase64(*b64); !bytes.isEmpty()) {
                images.append({bytes, revised});
                continue;
            }
        }
        if (!address)
            continue;
        const QUrl mediaURL(*address, QUrl::StrictMode);
        // Only web addresses are fetched; the address never reaches an error text.
        if (!ImagineHttp::isFetchableMediaURL(mediaURL))
            continue;
        // The stage is announced once per call, however many items need a download, and not at all
        // when the images came inline.
        if (!announcedDownload) {
            report(progress, ImagineProgress::Stage::downloading);
            announcedDownload = true;
        }
        const ImagineHttp::Answer fetched =
            co_await ImagineHttp::download(*m_network, mediaURL, downloadTimeoutMs, maxImageBytes, cancel);
        if (fetched.tooLarge)
            throw SimpleError(QStringLiteral("A returned image was larger than %1 MB; Imagine stopped the download.")
                                  .arg(maxImageBytes / (1024 * 1024)));
        // Without a status the value is -1, which fails the range test and is the number the error
        // carries. Unlike a skipped item, a failed download ends the whole call, and images
        // already collected are dropped.
        const int status = fetched.status.value_or(-1);
        if (status < 200 || status > 299 || fetched.body.isEmpty())
            throw ImagineClientError::badStatus(status, QStringLiteral("image url fetch failed"));
        images.append({fetched.body, revised});
    }
    // Reached with nothing when the reply had items but each was skipped, for example because none
    // had inline data or a fetchable address.
    if (images.isEmpty())
        throw ImagineClientError::emptyResult();
    co_return images;
}

// Checks the input, then hands over to postImages(). A blank prompt or a lack of usable sources
// throws before a request is made.
QCoro::Task<QList<ImagineImage>> ImagineClient::edit(QString prompt, QList<ImagineEditSource> sources,
                                                     ImagineQuality quality, ImagineAspect aspect,
                                                     ImagineRenderQuality renderQuality, ImagineResolution resolution,
                                                     int count, QString bearerToken, CancelToken cancel,
                                                     ProgressHandler progress)
{
    const QString trimmed = Text::trimmed(prompt);
    if (trimmed.isEmpty())
        throw ImagineClientError::emptyResult();
    QList<ImagineEditSource> usable;
    // The list is cut to `maxEditSources` before empty sources are dropped, so an empty one among
    // the first still takes up a place. Two sources of which one is empty leave one, which is then
    // sent under "image".
    for (const ImagineEditSource &source : sources.mid(0, maxEditSources)) {
        if (!source.data.isEmpty())
            usable.append(source);
    }
    if (usable.isEmpty())
        throw ImagineClientError::emptyResult();
    const QJsonObject body = imageRequestBody(trimmed, quality, aspect, renderQuality, resolution, count, usable);
    const QUrl address = imageEditsURL();
    co_return co_await postImages(address, body, bearerToken, std::move(cancel), std::move(progress));
}

// Runs the whole job in one coroutine: start, poll, download. It returns the clip's bytes or
// throws; a blank prompt is replaced by the default one, while an empty source image is an error.
QCoro::Task<QByteArray> ImagineClient::generateVideo(QString prompt, QByteArray sourceImageData, QString mimeType,
                                                     int durationSeconds, QString bearerToken, CancelToken cancel,
                                                     ProgressHandler progress)
{
    QString motion = Text::trimmed(prompt);
    if (motion.isEmpty())
        motion = defaultVideoPrompt();
    if (sourceImageData.isEmpty())
        throw ImagineClientError::emptyResult();

    // Start the job.
    const QJsonObject body{
        {QStringLiteral("model"), videoModel()},
        {QStringLiteral("prompt"), motion},
        {QStringLiteral("image"), QJsonObject{{QStringLiteral("url"), dataURL(mimeType, sourceImageData)}}},
        {QStringLiteral("duration"), std::clamp(durationSeconds, minVideoSeconds, maxVideoSeconds)},
    };
    QNetworkRequest start = ImagineHttp::serviceRequest(videoGenerationsURL(), bearerToken, videoStartTimeoutMs);
    start.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    report(progress, ImagineProgress::Stage::requestSent);
    const QByteArray post = QByteArrayLiteral("POST");
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const ImagineHttp::Answer started =
        co_await ImagineHttp::send(*m_network, start, post, payload, maxReplyBytes, cancel);
    checkServiceAnswer(started);
    const QJsonObject startReply = replyObject(started.body);
    const std::optional<QString> requestId = optionalString(startReply, QStringLiteral("request_id"));
    // The value is not used; the call is made for its type check, which throws when "status" is
    // neither absent, null nor a string.
    optionalString(startReply, QStringLiteral("status"));
    if (!requestId || requestId->isEmpty())
        throw ImagineClientError::videoFailed(QStringLiteral("No video request id returned."));
    // Built once, before the loop, so an id that forms no address fails without a pause or a poll.
    const QUrl pollURL = videoPollURL(*requestId);
    if (!pollURL.isValid())
        throw ImagineClientError::videoFailed(QStringLiteral("No video request id returned."));

    // Poll until the job ends.
    for (int polls = 0;; ++polls) {
        if (cancel.isCancelled())
            throw ImagineClientError::cancelled();
        // The pause comes before the request, so the first poll also waits: the third poll goes
        // out after three pauses plus the time the first two requests took.
        co_await m_clock.sleep(pollPauseMs, cancel);
        report(progress, ImagineProgress::Stage::polling, polls + 1);
        const QNetworkRequest poll = ImagineHttp::serviceRequest(pollURL, bearerToken, videoPollTimeoutMs);
        const QByteArray get = QByteArrayLiteral("GET");
        const QByteArray noBody;
        const ImagineHttp::Answer answer =
            co_await ImagineHttp::send(*m_network, poll, get, noBody, maxReplyBytes, cancel);
        // A failed poll is not retried; a status outside 200 to 299 or a missing answer ends the
        // call even if the job goes on at the service.
        checkServiceAnswer(answer);
        const QJsonObject reply = replyObject(answer.body);
        // Lowercased so that "Done" matches below. A missing status becomes empty text, matches no
        // end state and leads to another poll.
        const QString status = optionalString(reply, QStringLiteral("status")).value_or(QString()).toLower();
        // The optional fields are read before the status is examined, so one of the wrong kind
        // throws even while the job is still running.
        const std::optional<QJsonObject> video = optionalObject(reply, QStringLiteral("video"));
        const std::optional<QString> videoAddress =
            video ? optionalString(*video, QStringLiteral("url")) : std::optional<QString>();
        const std::optional<QString> message = optionalString(reply, QStringLiteral("message"));
        const std::optional<QString> errorDetail = pollErrorDetail(reply);

        if (status == u"done") {
            const QUrl clipURL(videoAddress.value_or(QString()), QUrl::StrictMode);
            // A finished job with no address, or one that may not be fetched, is a failure;
            // polling on would not be tried.
            if (!videoAddress || !ImagineHttp::isFetchableMediaURL(clipURL))
                throw ImagineClientError::videoFailed(QStringLiteral("Video finished but no URL."));
            report(progress, ImagineProgress::Stage::downloading);
            const ImagineHttp::Answer clip =
                co_await ImagineHttp::download(*m_network, clipURL, downloadTimeoutMs, maxVideoBytes, cancel);
            const int clipStatus = clip.status.value_or(-1);
            // Whatever went wrong, the text never names the clip's address.
            if (clip.tooLarge || clipStatus < 200 || clipStatus > 299 || clip.body.isEmpty())
                throw ImagineClientError::videoFailed(QStringLiteral("Could not download finished video."));
            co_return clip.body;
        }
        if (status == u"failed" || status == u"expired") {
            // The most specific text wins: the error detail, then the reply's message, then a
            // sentence made from the status, such as "Video expired."
            if (errorDetail)
                throw ImagineClientError::videoFailed(*errorDetail);
            if (message)
                throw ImagineClientError::videoFailed(*message);
            throw ImagineClientError::videoFailed(QStringLiteral("Video ") + status + QLatin1Char('.'));
        }
        // Tested after the end states, so a job that is done on the last allowed poll still
        // succeeds. With a limit of 3, `polls` runs 0, 1, 2 and the third unfinished reply throws
        // without a further pause.
        if (polls + 1 >= pollLimit)
            throw ImagineClientError::videoFailed(QStringLiteral("Video timed out waiting for Qelvon."));
    }
}
