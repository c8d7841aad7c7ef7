#include "DraftStore.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace DraftStore {

namespace {

QJsonObject fileToJson(const AttachedFile &file)
{
    QJsonObject json{
        {QStringLiteral("id"), Encoding::uuidText(file.id)},
        {QStringLiteral("url"), file.url.toString()},
        {QStringLiteral("displayPath"), file.displayPath},
        {QStringLiteral("byteCount"), double(file.byteCount)},
        {QStringLiteral("isImage"), file.isImage},
        {QStringLiteral("isOwnedTemp"), file.isOwnedTemp},
        {QStringLiteral("originalByteCount"), double(file.originalByteCount)},
    };
    if (file.inlineContent)
        json.insert(QStringLiteral("inlineContent"), *file.inlineContent);
    if (file.mimeType)
        json.insert(QStringLiteral("mimeType"), *file.mimeType);
    return json;
}

std::optional<AttachedFile> fileFromJson(const QJsonObject &json)
{
    AttachedFile file;
    file.id = Encoding::parseUuid(json.value(u"id").toString()).value_or(QUuid());
    file.url = QUrl(json.value(u"url").toString());
    file.displayPath = json.value(u"displayPath").toString();
    if (file.id.isNull() || !file.url.isLocalFile() || file.displayPath.isEmpty())
        return std::nullopt;
    file.byteCount = qint64(json.value(u"byteCount").toDouble());
    file.isImage = json.value(u"isImage").toBool();
    file.isOwnedTemp = json.value(u"isOwnedTemp").toBool();
    file.originalByteCount = qint64(json.value(u"originalByteCount").toDouble());
    if (json.value(u"inlineContent").isString())
        file.inlineContent = json.value(u"inlineContent").toString();
    if (json.value(u"mimeType").isString())
        file.mimeType = json.value(u"mimeType").toString();
    return file;
}

} // namespace

QString filePath()
{
    return AppPaths::dataDir() + QStringLiteral("/drafts.json");
}

bool save(const QHash<QUuid, SessionDraft> &drafts, const QString &path)
{
    QJsonObject sessions;
    for (auto it = drafts.cbegin(); it != drafts.cend(); ++it) {
        if (it.value().text.isEmpty() && it.value().files.isEmpty())
            continue;
        QJsonArray files;
        for (const AttachedFile &file : it.value().files)
            files.append(fileToJson(file));
        sessions.insert(Encoding::uuidText(it.key()),
                        QJsonObject{{QStringLiteral("text"), it.value().text}, {QStringLiteral("files"), files}});
    }
    if (sessions.isEmpty())
        return !QFileInfo::exists(path) || QFile::remove(path);
    return AtomicFile::writePrivate(path, QJsonDocument(QJsonObject{{QStringLiteral("sessions"), sessions}})
                                              .toJson(QJsonDocument::Compact));
}

Loaded load(const QString &path)
{
    Loaded loaded;
    QFile file(path);
    if (!file.exists())
        return loaded;
    QJsonParseError error;
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    file.close();
    if (!document.isObject() || !document.object().value(u"sessions").isObject()) {
        loaded.keptAside = AtomicFile::keepAside(path);
        return loaded;
    }
    const QJsonObject sessions = document.object().value(u"sessions").toObject();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        const QUuid id = Encoding::parseUuid(it.key()).value_or(QUuid());
        if (id.isNull() || !it.value().isObject())
            continue;
        const QJsonObject entry = it.value().toObject();
        SessionDraft draft;
        draft.text = entry.value(u"text").toString();
        for (const QJsonValue &value : entry.value(u"files").toArray()) {
            const std::optional<AttachedFile> staged = fileFromJson(value.toObject());
            // A staged file that is gone since is left out.
            if (staged && QFileInfo::exists(staged->url.toLocalFile()))
                draft.files.append(*staged);
        }
        if (!draft.text.isEmpty() || !draft.files.isEmpty())
            loaded.drafts.insert(id, draft);
    }
    return loaded;
}

} // namespace DraftStore
