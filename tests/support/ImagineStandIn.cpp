/*
 * Gives a StandInServer default answers for the image and video endpoints, all registered in the
 * constructor. A video job runs through three routes: the start hands out an id, the polls are
 * counted per id until the job is done, and the last poll puts a clip among the media that the
 * media route serves. The handlers and the setters share one State under its mutex, so a test can
 * change the answers while requests come in. Handlers hold the State itself and not this object.
 */
#include "ImagineStandIn.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <algorithm>

struct ImagineStandIn::State
{
    QMutex mutex;
    QString baseUrl;
    int pollsBeforeDone = 1;
    int videoJobs = 0;
    std::map<QString, int> polls; // request id → polls answered
    std::map<QString, QPair<int, QByteArray>> media;
};

namespace {

// Colours of the default stills, one per place in a reply.
const QList<QColor> stillColors = {QColor(214, 96, 77),  QColor(77, 150, 214), QColor(112, 186, 92),
                                   QColor(230, 186, 64), QColor(150, 98, 200), QColor(60, 60, 60)};

} // namespace

ImagineStandIn::ImagineStandIn(StandInServer &server) : m_server(server), m_state(std::make_shared<State>())
{
    // Set before any route exists and not changed afterwards, which is why mediaURL() reads it
    // without the lock.
    m_state->baseUrl = server.baseUrl();
    const auto stills = [](const StandInRequest &request) {
        // A missing or non-numeric "n" counts as 1, and the rest is held to the range: 0 gives 1
        // and 50 gives 10.
        const int count = std::clamp(request.json().value(u"n").toInt(1), 1, 10);
        QList<QByteArray> pictures;
        // The colours start over after six, so the seventh still looks like the first.
        for (int i = 0; i < count; ++i)
            pictures.append(png(stillColors.at(i % stillColors.size()), 64, 36));
        return imagesReply(pictures);
    };
    server.route("POST", generationsPath(), stills);
    server.route("POST", editsPath(), stills);

    const std::shared_ptr<State> state = m_state;
    server.route("POST", videoStartPath(), [state](const StandInRequest &) {
        QMutexLocker lock(&state->mutex);
        const QString id = QStringLiteral("vid_%1").arg(++state->videoJobs);
        return StandInResponse::json(
            200, QJsonObject{{QStringLiteral("request_id"), id}, {QStringLiteral("status"), QStringLiteral("pending")}});
    });
    server.routePrefix("GET", QStringLiteral("/v1/videos/"), [state](const StandInRequest &request) {
        QMutexLocker lock(&state->mutex);
        const QString id = request.path.mid(QStringLiteral("/v1/videos/").size());
        // Takes the count before this poll. With the default of 1, the first poll sees 0 and is
        // pending, the second sees 1 and is done. An id that was never started begins at 0 too.
        const int answered = state->polls[id]++;
        if (answered < state->pollsBeforeDone)
            return pollReply({{QStringLiteral("status"), QStringLiteral("pending")}});
        const QString name = id + QStringLiteral(".mp4");
        // Media a test has already served under this name stays, so a test can set a failing
        // download for "vid_1.mp4" before the job is done.
        if (!state->media.count(name))
            state->media[name] = {200, clipBytes(id)};
        return pollReply({{QStringLiteral("status"), QStringLiteral("done")},
                          {QStringLiteral("video"),
                           QJsonObject{{QStringLiteral("url"), state->baseUrl + mediaPath(name)}}}});
    });
    server.routePrefix("GET", QStringLiteral("/media/"), [state](const StandInRequest &request) {
        QMutexLocker lock(&state->mutex);
        const auto found = state->media.find(request.path.mid(QStringLiteral("/media/").size()));
        if (found == state->media.end())
            return StandInResponse::text(404, "no such media");
        return StandInResponse::text(found->second.first, found->second.second, "application/octet-stream");
    });
}

QString ImagineStandIn::mediaURL(const QString &name) const
{
    return m_state->baseUrl + mediaPath(name);
}

void ImagineStandIn::serveMedia(const QString &name, const QByteArray &bytes, int status)
{
    QMutexLocker lock(&m_state->mutex);
    // Replaces whatever was served under the name before.
    m_state->media[name] = {status, bytes};
}

void ImagineStandIn::setPollsBeforeDone(int polls)
{
    QMutexLocker lock(&m_state->mutex);
    // Each poll compares with the current value, so this also affects jobs already under way.
    m_state->pollsBeforeDone = polls;
}

QByteArray ImagineStandIn::png(const QColor &color, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Depends on the id alone, so a test can work out the bytes it should find downloaded.
QByteArray ImagineStandIn::clipBytes(const QString &requestId)
{
    return "stand-in clip of " + requestId.toUtf8();
}

StandInResponse ImagineStandIn::imagesReply(const QList<QByteArray> &pictures, const QList<QString> &revisedPrompts)
{
    QJsonArray data;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        QJsonObject item{{QStringLiteral("b64_json"), QString::fromLatin1(pictures.at(i).toBase64())}};
        // The prompts may be fewer than the pictures: with three pictures and one prompt, only the
        // first item has the key.
        if (i < revisedPrompts.size())
            item.insert(QStringLiteral("revised_prompt"), revisedPrompts.at(i));
        data.append(item);
    }
    return StandInResponse::json(200, QJsonObject{{QStringLiteral("data"), data}});
}

StandInResponse ImagineStandIn::pollReply(const QJsonObject &fields)
{
    return StandInResponse::json(200, fields);
}
