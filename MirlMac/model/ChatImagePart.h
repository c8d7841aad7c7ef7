#pragma once
#include <QString>

// One image sent with a user message; held in memory only, never stored.
struct ChatImagePart
{
    QString mimeType; // an image/… type
    QString base64;   // the image bytes in standard Base64, without a data-URL prefix
    QString name;     // the file name shown for the image

    bool operator==(const ChatImagePart &) const = default;
};
