#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// File helpers shared by the project harness and the agent memory store.
// Paths are absolute file-system paths; nothing here throws.
namespace HarnessFiles {

// An absolute path without . or .. components and without a trailing slash,
// by text alone (symbolic links are kept as they are).
QString standardized(const QString &path);
// `folder` + "/" + `name`, also for the root folder.
QString child(const QString &folder, const QString &name);
// The folder that holds `path`: its last component dropped ("/" for the root).
QString parentOf(const QString &path);

// Whether anything at all is at `path`: a dangling symbolic link counts.
bool entryExists(const QString &path);
// Whether `path` names an existing file or folder, links followed.
bool exists(const QString &path);
// Whether `path` names a folder, links followed.
bool isFolder(const QString &path);

// The text of a regular file (links followed) decoded as strict UTF-8; none
// when it is missing, not a regular file, unreadable or not valid UTF-8.
// Pipes and devices are never opened, so a read never blocks.
std::optional<QString> readUtf8(const QString &path);
// The bytes of a regular file, or none.
std::optional<QByteArray> readBytes(const QString &path);
// Something is at `path` that cannot be read as UTF-8 text. Such a file is
// never replaced by a rewrite built from an empty reading of it.
bool isUnreadableText(const QString &path);

// The non-empty pieces of `text` split at every newline character: LF, CR,
// CR LF, vertical tab, form feed, NEL, line and paragraph separators.
QStringList splitLines(const QString &text);
// Every character `splitLines` splits at made a blank, then white space
// trimmed: the text reads back as one line.
QString oneLine(const QString &text);
// Plain text order by Unicode scalar values.
bool codePointLess(const QString &a, const QString &b);

// The system's description of an errno value.
QString systemError(int code);
// Creates `path` and its missing parents; on failure a description in `error`.
bool makePath(const QString &path, QString *error = nullptr);

// Where a write to `path` really lands, confined to the folder `root`: the
// real location with every symbolic link followed, or none when that lies
// outside `root` (a link that leads out of the folder).
std::optional<QString> confine(const QString &root, const QString &path);

// The text of the regular file at `path`, read only where it lies inside
// `root` and reached from a handle of `root` (nothing swapped in meanwhile
// leads the read out); none as readUtf8 answers none, or when it lies outside.
std::optional<QString> readConfined(const QString &root, const QString &path);

// The answer of a write into a user's folder.
struct WriteResult
{
    enum class Kind { written, outside, failed };
    Kind kind = Kind::written;
    QString error; // the system's description (failed only)
    bool ok() const { return kind == Kind::written; }
};

// Writes `bytes` whole (atomic replacement) to `path`, confined to `root`;
// missing folders inside `root` are created.
WriteResult writeConfined(const QString &root, const QString &path, const QByteArray &bytes);
// Writes `bytes` whole to `path` (confined) only when nothing is there yet:
// a file that appears in the meantime is never replaced.
WriteResult writeNewConfined(const QString &root, const QString &path, const QByteArray &bytes);
// Creates the folder `path` with its missing parents, confined to `root`.
WriteResult makeConfinedPath(const QString &root, const QString &path);
// Renames `from` to `to` unless something is at `to` already, both inside
// `root`; the entry itself is moved as it is (a link stays a link).
WriteResult moveNoReplaceConfined(const QString &root, const QString &from, const QString &to);
// The same, replacing what is at `to` (one atomic rename).
WriteResult moveReplacingConfined(const QString &root, const QString &from, const QString &to);
// The writes above refuse to create `root` itself: a folder that is gone is
// not brought back by a write into it. Each reaches its target from a handle
// of `root`, so a link or folder swapped in after the check cannot lead it out.

// "REFUSED: <shown> points outside this project. Not writing there."
QString outsideRefusal(const QString &shown);

} // namespace HarnessFiles
