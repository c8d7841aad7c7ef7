#pragma once
#include "imagine/ImagineClientError.h"
#include "imagine/ImagineTypes.h"
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;
class PellumbraAuth;
class QNetworkAccessManager;

// The credential of one Imagine job: the token and where it came from,
// "pellumbra" (the subscription session) or "api_key" (the stored API key).
struct ImagineCredential
{
    QString token;
    QString source;
};

// One source still of an edit: its bytes and MIME type.
struct ImagineEditSource
{
    QByteArray data;
    QString mimeType;
};

// One returned image: its bytes and the prompt as the service rewrote it.
struct ImagineImage
{
    QByteArray bytes;
    std::optional<QString> revisedPrompt;
};

// How far a long request has come, for the screen to show while it waits.
struct ImagineProgress
{
    enum class Stage { requestSent, polling, downloading };
    Stage stage = Stage::requestSent;
    // While polling: the number of this poll (1-based) and the most there will be.
    int poll = 0;
    int pollLimit = 0;

    // "Request sent", "Polling 3 of 90", "Downloading".
    QString text() const;
    friend bool operator==(const ImagineProgress &, const ImagineProgress &) = default;
};

// The requests of Imagine to the service's image and video endpoints: the
// credential of a job, new stills, edits of stills, and video jobs that are
// polled until the clip is ready. It keeps no state between calls.
//
// Failures are thrown: `ImagineClientError` with the text the screen shows,
// `SimpleError` with the network's or the reader's own words, and `Cancelled`
// when the token was cancelled (the transfer stops at once).
class ImagineClient
{
public:
    using ProgressHandler = std::function<void(const ImagineProgress &)>;

    // What the client reaches out to; each empty field takes the app's own.
    struct Environment
    {
        QNetworkAccessManager *network = nullptr; // one of its own
        QString apiRoot;                          // ServiceEndpoints::apiRoot()
        const Clock *clock = nullptr;             // Clock::system(), for the pauses between polls
    };

    static constexpr int imageRequestTimeoutMs = 180 * 1000;
    static constexpr int videoStartTimeoutMs = 120 * 1000;
    static constexpr int videoPollTimeoutMs = 60 * 1000;
    // Media downloads give up after this long without a byte.
    static constexpr int downloadTimeoutMs = 60 * 1000;
    static constexpr qint64 pollPauseMs = 5000;
    // A job still running at this poll is given up.
    static constexpr int pollLimit = 90;
    // The largest answers read: a service reply (stills come inline as
    // Base64), a downloaded still, a downloaded clip.
    static constexpr qint64 maxReplyBytes = 256ll * 1024 * 1024;
    static constexpr qint64 maxImageBytes = 64ll * 1024 * 1024;
    static constexpr qint64 maxVideoBytes = 512ll * 1024 * 1024;

    static constexpr int minCount = 1;
    static constexpr int maxCount = 10;
    static constexpr int maxEditSources = 5;
    static constexpr int minVideoSeconds = 4;
    static constexpr int maxVideoSeconds = 15;

    static QString videoModel() { return QStringLiteral("mirl-imagine-video-1.5"); }
    static QString defaultVideoPrompt()
    {
        return QStringLiteral("Subtle cinematic motion. Keep the subject and composition.");
    }

    ImagineClient();
    explicit ImagineClient(Environment environment);
    ~ImagineClient();
    ImagineClient(const ImagineClient &) = delete;
    ImagineClient &operator=(const ImagineClient &) = delete;

    QUrl imageGenerationsURL() const;
    QUrl imageEditsURL() const;
    QUrl videoGenerationsURL() const;
    // The poll address of a video job; the id is one path segment,
    // percent-encoded. An id of "." or ".." gives no address.
    QUrl videoPollURL(const QString &requestId) const;

    // The credential for one job: the subscription's token when signed in
    // and it can be had, else the stored API key (trimmed). Throws
    // `notAuthenticated` when there is neither.
    static QCoro::Task<ImagineCredential> resolveBearer(PellumbraAuth &auth);

    // The body of a generations or edits request. "quality" and "resolution"
    // go only with Imagine 2.0; "image" carries a single source, "images"
    // two or more.
    static QJsonObject imageRequestBody(const QString &prompt, ImagineQuality quality, ImagineAspect aspect,
                                        ImagineRenderQuality renderQuality, ImagineResolution resolution, int count,
                                        const QList<ImagineEditSource> &sources = {});

    // Posts `body` to `url` and returns the images of the reply, in order.
    QCoro::Task<QList<ImagineImage>> postImages(QUrl url, QJsonObject body, QString bearerToken,
                                                CancelToken cancel = CancelToken(), ProgressHandler progress = {});

    // An edit of the first five usable sources. Throws `emptyResult` before
    // any request for a blank prompt or when no source has bytes.
    QCoro::Task<QList<ImagineImage>> edit(QString prompt, QList<ImagineEditSource> sources, ImagineQuality quality,
                                          ImagineAspect aspect, ImagineRenderQuality renderQuality,
                                          ImagineResolution resolution, int count, QString bearerToken,
                                          CancelToken cancel = CancelToken(), ProgressHandler progress = {});

    // Starts a clip of `sourceImageData` at the service, polls it every five
    // seconds until it is done, failed or expired (giving up at the 90th
    // poll) and returns the downloaded clip.
    QCoro::Task<QByteArray> generateVideo(QString prompt, QByteArray sourceImageData, QString mimeType,
                                          int durationSeconds, QString bearerToken, CancelToken cancel = CancelToken(),
                                          ProgressHandler progress = {});

private:
    QUrl api(const QString &path) const;

    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager *m_network;
    QString m_apiRoot;
    const Clock &m_clock;
};
