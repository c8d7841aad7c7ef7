#pragma once
#include "support/StandInServer.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMutex>
#include <QString>
#include <map>
#include <memory>

// The service's image and video endpoints on a StandInServer, with the media
// addresses it hands out served from the same server:
//
//   POST /v1/images/generations, /v1/images/edits   "n" stills (1…10), each
//        a small PNG as "b64_json"
//   POST /v1/videos/generations                     {"request_id": "vid_<n>"}
//   GET  /v1/videos/<id>                            "pending" for the set
//        number of polls, then "done" with a "url" under /media/
//   GET  /media/<name>                              the bytes served there
//
// Answers queued on the server for a path (StandInServer::enqueue) come
// before these defaults, so a test can script failures, odd replies and
// slow answers one request at a time.
class ImagineStandIn
{
public:
    explicit ImagineStandIn(StandInServer &server);

    static QString generationsPath() { return QStringLiteral("/v1/images/generations"); }
    static QString editsPath() { return QStringLiteral("/v1/images/edits"); }
    static QString videoStartPath() { return QStringLiteral("/v1/videos/generations"); }
    static QString videoPollPath(const QString &requestId) { return QStringLiteral("/v1/videos/") + requestId; }
    static QString mediaPath(const QString &name) { return QStringLiteral("/media/") + name; }

    // The address of a media file on this server.
    QString mediaURL(const QString &name) const;
    // Serves `bytes` at /media/<name> with the given status.
    void serveMedia(const QString &name, const QByteArray &bytes, int status = 200);

    // How many polls of a video job answer "pending" before "done" (default 1).
    void setPollsBeforeDone(int polls);

    // A PNG of one colour.
    static QByteArray png(const QColor &color, int width = 8, int height = 8);
    // The bytes of the clip of a finished job.
    static QByteArray clipBytes(const QString &requestId);
    // A 200 reply of the image endpoints with one "b64_json" item per picture.
    static StandInResponse imagesReply(const QList<QByteArray> &pictures,
                                       const QList<QString> &revisedPrompts = {});
    // A 200 poll reply with these fields.
    static StandInResponse pollReply(const QJsonObject &fields);

private:
    struct State;
    StandInServer &m_server;
    std::shared_ptr<State> m_state;
};
