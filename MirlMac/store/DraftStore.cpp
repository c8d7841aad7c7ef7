/*
 * Turns the composer drafts into one compact JSON object keyed by session id, and back. Saving
 * passes over sessions with neither text nor files, and when none is left it removes the file
 * rather than write an empty one. Loading checks the outer shape first, then each session and each
 * staged file by itself, so one bad entry costs only itself. The two staged-file helpers are a
 * pair and must agree on key names and value kinds.
 */
#include "DraftStore.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"
#include "platform/Json.h"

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
    // An optional value gets a key only when it is set, so on reading an empty string stays
    // distinct from no value at all.
    if (file.inlineContent)
        json.insert(QStringLiteral("inlineContent"), *file.inlineContent);
    if (file.mimeType)
        json.insert(QStringLiteral("mimeType"), *file.mimeType);
    return json;
}

// The local file a stored address names, as the address `fileToJson`
// writes for it: one that would not be written back in a form that reads
// again (not a valid address, a host, a path that does not survive the
// trip) names none.
std::optional<QUrl> localFileOf(const QString &address)
{
    const QUrl stored(address);
    // A file address may name a host, as one for a network share does, and still count as local,
    // so the host is checked separately.
    if (!stored.isValid() || !stored.isLocalFile() || !stored.host().isEmpty())
        return std::nullopt;
    const QString path = stored.toLocalFile();
    const QUrl url = QUrl::fromLocalFile(path);
    if (path.isEmpty() || QUrl(url.toString()).toLocalFile() != path)
        return std::nullopt;
    return url;
}

// The id, address and display path are required, and without any of them the whole entry is
// refused. The other keys have fallbacks: flags read as false, and the optional texts stay unset
// unless they are strings.
std::optional<AttachedFile> fileFromJson(const QJsonObject &json)
{
    AttachedFile file;
    file.id = Encoding::parseUuid(json.value(u"id").toString()).value_or(QUuid());
    const std::optional<QUrl> url = localFileOf(json.value(u"url").toString());
    file.displayPath = json.value(u"displayPath").toString();
    if (file.id.isNull() || !url || file.displayPath.isEmpty())
        return std::nullopt;
    file.url = *url;
    // Sizes are whole numbers of bytes; anything else reads as unknown (0).
    file.byteCount = Json::integer(json, u"byteCount").value_or(0);
    file.isImage = json.value(u"isImage").toBool();
    file.isOwnedTemp = json.value(u"isOwnedTemp").toBool();
    file.originalByteCount = Json::integer(json, u"originalByteCount").value_or(0);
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
    // With nothing to keep, a file that is already absent counts as success; otherwise the result
    // is that of the removal.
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
    // A file that cannot be opened yields a null document, which is no object, so it takes the
    // same way out as malformed JSON.
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    file.close();
    if (!document.isObject() || !document.object().value(u"sessions").isObject()) {
        loaded.keptAside = AtomicFile::keepAside(path);
        return loaded;
    }
    const QJsonObject sessions = document.object().value(u"sessions").toObject();
    bool unreadable = false;
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        const QUuid id = Encoding::parseUuid(it.key()).value_or(QUuid());
        if (id.isNull() || !it.value().isObject()) {
            unreadable = true;
            continue;
        }
        const QJsonObject entry = it.value().toObject();
        SessionDraft draft;
        draft.text = entry.value(u"text").toString();
        for (const QJsonValue &value : entry.value(u"files").toArray()) {
            // An element that is no object converts to an empty one, which then fails the id check
            // and so counts as unreadable.
            const std::optional<AttachedFile> staged = fileFromJson(value.toObject());
            // Once set, the flag stays set for the whole load. A staged file that parses but is
            // gone from disk does not set it.
            unreadable = unreadable || !staged;
            // A staged file that is gone since is left out.
            if (staged && QFileInfo::exists(staged->url.toLocalFile()))
                draft.files.append(*staged);
        }
        if (!draft.text.isEmpty() || !draft.files.isEmpty())
            loaded.drafts.insert(id, draft);
    }
    // What could not be read stays in the file kept aside; what could is
    // written back at once, so a crash before the next quit loses none of it.
    if (unreadable) {
        // The move must come before the save, which replaces whatever is at the path. If the move
        // fails, keptAside is empty and the save is skipped, so the original with its unread
        // entries stays in place.
        loaded.keptAside = AtomicFile::keepAside(path);
        loaded.partlyRead = !loaded.keptAside.isEmpty();
        if (loaded.partlyRead)
            save(loaded.drafts, path);
    }
    return loaded;
}

} // namespace DraftStore
