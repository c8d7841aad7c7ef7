#include "HarnessFiles.h"

#include "agent/WorkspaceManager.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace HarnessFiles {

QString standardized(const QString &path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath();
    return QDir::cleanPath(absolute);
}

QString child(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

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
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The entry may have been swapped for a pipe since the look above.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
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
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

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
    return flat.trimmed();
}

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
    return true;
}

std::optional<QString> confine(const QString &root, const QString &path)
{
    try {
        const WorkspaceManager workspace{std::optional<QString>(root)};
        return workspace.resolvePath(path);
    } catch (const WorkspaceError &) {
        return std::nullopt;
    }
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

// The real location of `path` inside `root`, or the answer that stops the write.
std::optional<QString> target(const QString &root, const QString &path, WriteResult *stop)
{
    if (!isFolder(root)) {
        *stop = failed(systemError(ENOENT));
        return std::nullopt;
    }
    std::optional<QString> real = confine(root, path);
    if (!real)
        *stop = outside();
    return real;
}
} // namespace

bool moveNoReplace(const QString &from, const QString &to, QString *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the no-replace rename: look first, then rename.
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        if (entryExists(to)) {
            if (error)
                *error = systemError(EEXIST);
            return false;
        }
        if (::rename(source.constData(), destination.constData()) == 0)
            return true;
    }
    if (error)
        *error = systemError(errno);
    return false;
}

WriteResult writeConfined(const QString &root, const QString &path, const QByteArray &bytes)
{
    WriteResult stop;
    const std::optional<QString> real = target(root, path, &stop);
    if (!real)
        return stop;
    QString error;
    if (!AtomicFile::write(*real, bytes, &error))
        return failed(error);
    return WriteResult{};
}

WriteResult writeNewConfined(const QString &root, const QString &path, const QByteArray &bytes)
{
    WriteResult stop;
    const std::optional<QString> real = target(root, path, &stop);
    if (!real)
        return stop;
    QString error;
    if (!makePath(parentOf(*real), &error))
        return failed(error);
    // The bytes go to a temporary file beside the target first; it takes the
    // target's name only when that name is still free, so the file appears
    // whole or not at all and an existing one is kept.
    QTemporaryFile temporary(child(parentOf(*real), QStringLiteral(".harness-XXXXXX")));
    temporary.setAutoRemove(true);
    if (!temporary.open())
        return failed(temporary.errorString());
    if (temporary.write(bytes) != bytes.size() || !temporary.flush())
        return failed(temporary.errorString());
    temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                             | QFileDevice::ReadOther);
    if (!moveNoReplace(temporary.fileName(), *real, &error))
        return failed(error);
    temporary.setAutoRemove(false);
    return WriteResult{};
}

WriteResult makeConfinedPath(const QString &root, const QString &path)
{
    WriteResult stop;
    const std::optional<QString> real = target(root, path, &stop);
    if (!real)
        return stop;
    QString error;
    if (!makePath(*real, &error))
        return failed(error);
    return WriteResult{};
}

QString outsideRefusal(const QString &shown)
{
    return QStringLiteral("REFUSED: ") + shown + QStringLiteral(" points outside this project. Not writing there.");
}

} // namespace HarnessFiles
