#pragma once
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// A file or image staged for the next user message. Kept across a quit with
// its session's draft.
struct AttachedFile
{
    QUuid id;            // identity of the attachment chip
    QUrl url;            // the user's own file, or a copy the application staged
    QString displayPath; // shown for the attachment and written into the message
    // The file's text when it goes into the message itself.
    std::optional<QString> inlineContent;
    qint64 byteCount = 0; // size of what is sent (an image after compression)
    bool isImage = false; // goes to the model as an image part
    std::optional<QString> mimeType; // an image's MIME type
    // `url` is a temporary copy the application deletes when the attachment goes away.
    bool isOwnedTemp = false;
    qint64 originalByteCount = 0; // size before compression

    bool operator==(const AttachedFile &) const = default;
};
