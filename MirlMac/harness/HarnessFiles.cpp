/*
 * Turns paths into a common form, reads files as bytes or strict UTF-8, and writes or moves files
 * within a given root. Reads answer with nothing on failure, without a reason, while writes return
 * a WriteResult that tells a system error from a path outside the root. The confined writes go
 * through target, which checks the root and splits the path into root and relative part, then
 * ConfinedFiles does the work and answer translates its error code. readBytes, readUtf8 and
 * makePath take no root and do not confine their path.
 */
#include "HarnessFiles.h"

#include "platform/AppPaths.h"
#include "platform/ConfinedFiles.h"
#include "platform/PathConfinement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace HarnessFiles {

// A relative path is taken from the current working directory. Then "." and ".." are removed by
// text, without looking at links: "/a/link/../b" becomes "/a/b" wherever link leads.
QString standardized(const QString &path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath();
    return QDir::cleanPath(absolute);
}

QString child(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Works on text alone: "/a/b" gives "/a", while "/a", "/" and a name without a slash give "/".
// "/a/b/" gives "/a/b", so pass a standardized path.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// lstat looks at the entry itself, so a link counts even when its target is gone; exists below
// follows the link and answers false for it.
bool entryExists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool exists(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isFolder(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<QByteArray> readBytes(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // O_NONBLOCK keeps the open from waiting for a writer if a pipe has taken the file's place,
    // and O_NOCTTY keeps a terminal from becoming the process's controlling one.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The entry may have been swapped for a pipe since the look above.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    // On success QFile owns the descriptor and closes it on each return below; on failure it is
    // still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // A read that breaks off midway gives nothing, so a caller never takes half a file for the
    // whole.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

std::optional<QString> readUtf8(const QString &path)
{
    const std::optional<QByteArray> bytes = readBytes(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // decode does its work only when converted to QString here, so hasError is asked afterwards.
    // Stateless makes a character cut off at the end of the bytes an error too.
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Tells a file that is there but gives no text from one that is missing. A folder at `path` also
// answers true.
bool isUnreadableText(const QString &path)
{
    return exists(path) && !readUtf8(path);
}

namespace {
// The characters that end a line for `splitLines`.
bool isLineBreak(QChar character)
{
    const char16_t c = character.unicode();
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u0085' || c == u'\u2028'
           || c == u'\u2029';
}
} // namespace

// Empty pieces are dropped, so "a\r\n\nb" gives "a" and "b", and an index in the result is not a
// line number in the file. A line of blanks is kept.
QStringList splitLines(const QString &text)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i)))
            continue;
        if (i > start)
            pieces.append(text.mid(start, i - start));
        start = i + 1;
    }
    if (start < text.size())
        pieces.append(text.mid(start));
    return pieces;
}


QString oneLine(const QString &text)
{
    // Every character the reader splits at becomes a blank, so the line
    // reads back whole.
    QString flat = text;
    for (QChar &character : flat) {
        if (isLineBreak(character))
            character = QLatin1Char(' ');
    }
    // Only the ends are trimmed: "a\r\nb" becomes "a" and "b" with two blanks between them.
    return flat.trimmed();
}

// Compares code points because QString's own order goes by UTF-16 units: U+1F600 starts with the
// unit D83D and would sort before U+FF5E, though its code point is higher.
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

QString systemError(int code)
{
    return qt_error_string(code);
}

bool makePath(const QString &path, QString *error)
{
    std::error_code code;
    // The overload with an error code does not throw, and a folder that already exists is no
    // error.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), code);
    if (code) {
        if (error)
            *error = QString::fromLocal8Bit(code.message());
        return false;
    }
    if (!isFolder(path)) {
        if (error)
            *error = systemError(ENOTDIR);
        return false;
    }
    // In the app's own folders (the agent's memories) every folder on the way
    // is the user's alone, the ones already there included.
    if (AppPaths::isOwnPath(path))
        AppPaths::makePrivateFolder(path);
    return true;
}

std::optional<QString> confine(const QString &root, const QString &path)
{
    const std::optional<ConfinedLocation> location = PathConfinement::confine(root, path);
    if (!location)
        return std::nullopt;
    return location->path();
}

std::optional<QString> readConfined(const QString &root, const QString &path)
{
    const std::optional<ConfinedLocation> location = PathConfinement::confine(root, path);
    if (!location)
        return std::nullopt;
    const ConfinedFiles::ReadResult read = ConfinedFiles::readFile(location->root, location->relative, std::nullopt);
    if (read.error != 0 || read.notRegular)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(read.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

namespace {
WriteResult failed(const QString &error)
{
    return WriteResult{WriteResult::Kind::failed, error};
}

WriteResult outside()
{
    return WriteResult{WriteResult::Kind::outside, QString()};
}

// Where `path` lies inside `root`, or the answer that stops the write.
std::optional<ConfinedLocation> target(const QString &root, const QString &path, WriteResult *stop)
{
    // A missing root is reported as a system error, not as a path outside it. Each return without
    // a location fills `stop`, which the callers hand back as their answer.
    if (!isFolder(root)) {
        *stop = failed(systemError(ENOENT));
        return std::nullopt;
    }
    std::optional<ConfinedLocation> location = PathConfinement::confine(root, path);
    if (!location)
        *stop = outside();
    return location;
}

WriteResult answer(int code)
{
    return code == 0 ? WriteResult{} : failed(systemError(code));
}

// What is written in the app's own folders is private to the user; what is
// written in a project keeps the modes the umask gives.
ConfinedFiles::Access accessFor(const QString &root)
{
    return AppPaths::isOwnPath(root) ? ConfinedFiles::Access::owner : ConfinedFiles::Access::shared;
}
} // namespace

namespace {

WriteResult moveConfined(const QString &root, const QString &from, const QString &to, bool noReplace)
{
    WriteResult stop;
    // The moved entry itself is named by text (a link is moved as a link);
    // only the folders that hold the two ends are resolved.
    const std::optional<ConfinedLocation> fromFolder = target(root, parentOf(standardized(from)), &stop);
    if (!fromFolder)
        return stop;
    const std::optional<ConfinedLocation> toFolder = target(root, parentOf(standardized(to)), &stop);
    if (!toFolder)
        return stop;
    const auto below = [](const ConfinedLocation &folder, const QString &name) {
        // The relative part is empty when the folder is the root itself; joining with a slash then
        // would make "/name", an absolute path.
        return folder.relative.isEmpty() ? name : folder.relative + QLatin1Char('/') + name;
    };
    const QString fromName = standardized(from).section(QLatin1Char('/'), -1);
    const QString toName = standardized(to).section(QLatin1Char('/'), -1);
    // Both ends were confined against the same `root`, so one root serves for the two relative
    // names.
    return answer(
        ConfinedFiles::rename(fromFolder->root, below(*fromFolder, fromName), below(*toFolder, toName), noReplace));
}

} // namespace

WriteResult moveNoReplaceConfined(const QString &root, const QString &from, const QString &to)
{
    return moveConfined(root, from, to, true);
}

WriteResult moveReplacingConfined(const QString &root, const QString &from, const QString &to)
{
    return moveConfined(root, from, to, false);
}

// The whole path goes through target here, last name included, unlike in moveConfined, which
// resolves only the folders.
WriteResult writeConfined(const QString &root, const QString &path, const QByteArray &bytes)
{
    WriteResult stop;
    const std::optional<ConfinedLocation> real = target(root, path, &stop);
    if (!real)
        return stop;
    return answer(ConfinedFiles::writeFile(real->root, real->relative, bytes, ConfinedFiles::WriteMode::replace,
                                           accessFor(root)));
}

WriteResult writeNewConfined(const QString &root, const QString &path, const QByteArray &bytes)
{
    WriteResult stop;
    const std::optional<ConfinedLocation> real = target(root, path, &stop);
    if (!real)
        return stop;
    // The file appears whole or not at all, and an existing one is kept.
    return answer(ConfinedFiles::writeFile(real->root, real->relative, bytes, ConfinedFiles::WriteMode::createOnly,
                                           accessFor(root)));
}

WriteResult makeConfinedPath(const QString &root, const QString &path)
{
    WriteResult stop;
    const std::optional<ConfinedLocation> real = target(root, path, &stop);
    if (!real)
        return stop;
    return answer(ConfinedFiles::makeFolders(real->root, real->relative, accessFor(root)));
}

QString outsideRefusal(const QString &shown)
{
    return QStringLiteral("REFUSED: ") + shown + QStringLiteral(" points outside this project. Not writing there.");
}

} // namespace HarnessFiles
