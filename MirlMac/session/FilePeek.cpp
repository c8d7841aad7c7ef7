#include "FilePeek.h"

#include "agent/WorkspaceManager.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FilePeek {

namespace {

PeekedFile failed(PeekedFile record, qint64 byteCount, const QString &message)
{
    record.content.reset();
    record.isBinary = true;
    record.byteCount = byteCount;
    record.lineCount = 0;
    record.errorMessage = message;
    return record;
}

QString couldNotRead()
{
    return QStringLiteral("Could not read file.");
}

QString notText()
{
    return QStringLiteral("Binary or non-UTF-8 file.");
}

QString tooLarge(qint64 byteCount)
{
    return QStringLiteral("File too large to peek (%1 bytes). Attach path or use tools.").arg(byteCount);
}

// Closes the descriptor when the read is over, whichever way it ends.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The record for the bytes of a file within the limit: its text, or why
// there is none.
PeekedFile decoded(PeekedFile record, const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return failed(record, bytes.size(), notText());
    record.content = text;
    record.isBinary = false;
    record.byteCount = bytes.size();
    record.lineCount = lineCount(text);
    record.errorMessage.reset();
    return record;
}

} // namespace

QString leavesProject(const QString &shownPath)
{
    return QStringLiteral("“%1” leads outside the project folder (a link): it is not opened.").arg(shownPath);
}

PeekedFile peek(const QUrl &url, const QString &displayPath, const WorkspaceManager *project)
{
    PeekedFile record;
    record.id = QUuid::createUuid();
    record.url = url;
    record.displayPath = displayPath;

    if (project && project->holds(url.toLocalFile())) {
        WorkspaceManager::FileBytes file;
        try {
            file = project->readFile(url.toLocalFile(), byteLimit);
        } catch (const WorkspaceError &error) {
            if (error.kind() == WorkspaceError::Kind::pathOutsideWorkspace)
                return failed(record, 0, leavesProject(displayPath.isEmpty() ? url.toLocalFile() : displayPath));
            return failed(record, 0, couldNotRead());
        } catch (const MirlError &) {
            // Not a regular file, or no access.
            return failed(record, 0, QFileInfo(url.toLocalFile()).isDir() ? couldNotRead() : notText());
        }
        if (file.size > byteLimit || file.bytes.size() > byteLimit)
            return failed(record, std::max<qint64>(file.size, file.bytes.size()), tooLarge(std::max<qint64>(file.size, file.bytes.size())));
        return decoded(record, file.bytes);
    }

    // Opened without blocking, so a FIFO with no writer cannot hold up the
    // caller; what it is is asked of the open descriptor, so the answer is
    // about the very file that would be read.
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    Descriptor file;
    if (!path.isEmpty())
        file.fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || S_ISDIR(status.st_mode))
        return failed(record, 0, couldNotRead());
    // Pipes, sockets and devices have no text to show (and /dev/zero no end).
    if (!S_ISREG(status.st_mode))
        return failed(record, 0, notText());
    if (status.st_size > byteLimit)
        return failed(record, status.st_size, tooLarge(status.st_size));

    // One byte beyond the limit tells a file that grew since it was measured.
    QByteArray bytes(byteLimit + 1, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failed(record, 0, couldNotRead());
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);
    if (filled > byteLimit) {
        const qint64 size = ::fstat(file.fd, &status) == 0 ? qMax<qint64>(status.st_size, filled) : filled;
        return failed(record, size, tooLarge(size));
    }

    return decoded(record, bytes);
}

qint64 lineCount(const QString &text)
{
    qint64 count = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r')))
            ++count;
    }
    return count;
}

std::optional<QString> extractPath(const QString &argumentsPreview)
{
    const QJsonDocument document = QJsonDocument::fromJson(argumentsPreview.toUtf8());
    if (document.isObject()) {
        const QJsonValue value = document.object().value(QLatin1String("path"));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }

    // The preview may be cut off: find "path", its colon and the quoted value.
    const QString &text = argumentsPreview;
    const QLatin1String key("\"path\"");
    const qsizetype keyAt = text.indexOf(key);
    if (keyAt < 0)
        return std::nullopt;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), keyAt + key.size());
    if (colon < 0)
        return std::nullopt;
    qsizetype at = colon + 1;
    while (at < text.size()
           && (text.at(at) == QLatin1Char(' ') || text.at(at) == QLatin1Char('\n') || text.at(at) == QLatin1Char('\t')))
        ++at;
    if (at >= text.size() || text.at(at) != QLatin1Char('"'))
        return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char('"'), at + 1);
    if (close < 0)
        return std::nullopt;
    const QString value = text.mid(at + 1, close - at - 1);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace FilePeek
