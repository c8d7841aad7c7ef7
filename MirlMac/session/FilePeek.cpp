#include "FilePeek.h"

#include "agent/SecretFiles.h"
#include "agent/WorkspaceManager.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>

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
            if (error.kind() == WorkspaceError::Kind::protectedSecret)
                return failed(record, 0, error.description());
            return failed(record, 0, couldNotRead());
        } catch (const MirlError &) {
            // Not a regular file, or no access.
            return failed(record, 0, QFileInfo(url.toLocalFile()).isDir() ? couldNotRead() : notText());
        }
        if (file.size > byteLimit || file.bytes.size() > byteLimit)
            return failed(record, std::max<qint64>(file.size, file.bytes.size()), tooLarge(std::max<qint64>(file.size, file.bytes.size())));
        return decoded(record, file.bytes);
    }

    // Held and looked at before it is opened, so a FIFO with no writer
    // cannot hold up the caller, and read only when it is a regular file
    // and none of the protected secrets.
    const QString path = url.toLocalFile();
    const RegularFile::Read read = RegularFile::read(path, byteLimit, SecretFiles::refusal());
    if (read.refused)
        return failed(record, 0, WorkspaceError::protectedSecret(displayPath.isEmpty() ? path : displayPath, *read.refused)
                                     .description());
    // Pipes, sockets and devices have no text to show (and /dev/zero no end).
    if (read.notRegular)
        return failed(record, 0, notText());
    if (read.error != 0)
        return failed(record, 0, couldNotRead());
    // One byte beyond the limit tells a file that grew since it was measured.
    if (read.size > byteLimit || read.bytes.size() > byteLimit)
        return failed(record, std::max<qint64>(read.size, read.bytes.size()),
                      tooLarge(std::max<qint64>(read.size, read.bytes.size())));
    return decoded(record, read.bytes);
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
