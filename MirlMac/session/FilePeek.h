#pragma once
#include "model/PeekedFile.h"

#include <QString>
#include <QUrl>
#include <optional>

class WorkspaceManager;

// The read-only quick look at one project file, and the path a tool call names.
namespace FilePeek {

// Files larger than this many bytes are not shown.
inline constexpr qint64 byteLimit = 400000;

// Reads the file at `url` for the peek view. Only a regular file of at most
// `byteLimit` bytes that is valid UTF-8 yields content; every other case
// yields a record with the reason in `errorMessage`. The file's kind and
// size are checked before any byte is read, so a FIFO, a device or a huge
// file answers at once. A file of `project` (the folder that holds it) is
// read from the held project folder, and a link that leads out of it is
// not followed: the record says so.
PeekedFile peek(const QUrl &url, const QString &displayPath, const WorkspaceManager *project = nullptr);

// The words for a path of a project that leads out of it (a link).
QString leavesProject(const QString &shownPath);

// The number of pieces `text` falls into when split at every line feed,
// empty pieces included. A CR LF pair is one character that is not a line
// feed, so it does not split.
qint64 lineCount(const QString &text);

// The non-empty "path" argument of a tool call, read from its argument
// preview: from the JSON object when the preview parses, else by scanning
// the text, which also finds it in a preview that was cut off after the value.
std::optional<QString> extractPath(const QString &argumentsPreview);

} // namespace FilePeek
