#pragma once
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// A project file opened for a quick look. Held in memory only.
struct PeekedFile
{
    QUuid id; // a new one each time a file is opened
    QUrl url;
    QString displayPath; // relative to the project where possible, else the full path
    // The whole text when it could be read as UTF-8 and is small enough.
    std::optional<QString> content;
    bool isBinary = false; // no text is shown
    qint64 byteCount = 0;
    // With content: its lines counted by line feeds, empty lines included; else 0.
    qint64 lineCount = 0;
    // The sentence shown in place of the content.
    std::optional<QString> errorMessage;

    bool operator==(const PeekedFile &) const = default;
};
