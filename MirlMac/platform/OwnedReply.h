#pragma once
#include <QNetworkReply>
#include <QPointer>

// Holds a network reply for the length of an awaited request and hands it to
// `deleteLater` at the end; the pointer turns null when the reply's manager
// went away first.
struct OwnedReply
{
    QPointer<QNetworkReply> reply;

    explicit OwnedReply(QNetworkReply *r) : reply(r) {}
    ~OwnedReply()
    {
        if (reply)
            reply->deleteLater();
    }
    OwnedReply(const OwnedReply &) = delete;
    OwnedReply &operator=(const OwnedReply &) = delete;
};
