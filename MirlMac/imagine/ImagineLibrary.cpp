/*
 * Keeps the files behind the Imagine gallery on disk: it names and creates the folders, turns the
 * list of results into index.json and back, moves clips out of an older folder layout and appends
 * to a size-bounded event log. A load runs the migration first and decodes the index after it, so
 * that entries are looked up where their files now lie. The index stores bare file names, and
 * decoding finds the folder again. An index that can be neither decoded nor moved aside sets a
 * flag that makes later saves skip the disk.
 */
#include "imagine/ImagineLibrary.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/MirlError.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringDecoder>
#include <cmath>

namespace {

QString ensured(const QString &path)
{
    // A folder that cannot be made is still named; the write in it fails later.
    // One in the app's own folders is the user's alone, like the rest there.
    AppPaths::makePrivateFolder(path);
    return path;
}

QString videoFolderName()
{
    return QStringLiteral("Video");
}

// Decides by the ending alone, in any letter case: "A.MP4" and "b.mov" are clips, "c.webm" is not.
// Both the migration and the index decoder rely on it, so a new ending here changes which files
// are moved and where entries are looked for.
bool isClipName(const QString &name)
{
    const QString lower = name.toLower();
    return lower.endsWith(u".mp4") || lower.endsWith(u".mov");
}

// Whether two files hold the same bytes.
bool sameContent(const QString &a, const QString &b)
{
    QFile left(a);
    QFile right(b);
    // Comparing the sizes first settles most differing files without reading them. A file that
    // cannot be opened counts as different, so absorb() leaves it where it is.
    if (left.size() != right.size() || !left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly))
        return false;
    // Reads 64 KiB at a time, so that long clips are not held in memory whole.
    constexpr qint64 chunk = 1 << 16;
    while (!left.atEnd()) {
        if (left.read(chunk) != right.read(chunk))
            return false;
    }
    return right.atEnd();
}

// Whether two paths name one file once links are resolved.
bool sameFile(const QString &a, const QString &b)
{
    const QString left = QFileInfo(a).canonicalFilePath();
    // The canonical path is empty for a file that does not exist; without the test two missing
    // files would count as one.
    return !left.isEmpty() && left == QFileInfo(b).canonicalFilePath();
}

// Gives seconds since 2001-01-01 UTC with the milliseconds as a fraction: a Unix time of
// 978307201500 ms becomes 978307201.5 - 978307200 = 1.5.
double referenceSeconds(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(ImagineLibrary::referenceEpochOffset);
}

QDateTime fromReferenceSeconds(double seconds)
{
    // The inverse of referenceSeconds(): 1.5 becomes (1.5 + 978307200) * 1000 = 978307201500 ms.
    // Rounding to the nearest millisecond, not cutting off, keeps a time from slipping by one when
    // the double lies just below the whole number.
    const double msecs = (seconds + double(ImagineLibrary::referenceEpochOffset)) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(msecs)), Qt::UTC);
}

} // namespace

// The clock is held by reference, so one that is passed in must outlive the library. Null selects
// the system clock.
ImagineLibrary::ImagineLibrary(const Clock *clock) : m_clock(clock ? *clock : Clock::system()) {}

ImagineLibrary::~ImagineLibrary() = default;

QString ImagineLibrary::galleryDir() const
{
    return ensured(QDir(AppPaths::studioDataDir()).filePath(QStringLiteral("Imagine")));
}

QString ImagineLibrary::videoDir() const
{
    // The platform may name no videos folder; "Movies" under the home folder then stands in.
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty())
        videos = QDir(AppPaths::homeDir()).filePath(QStringLiteral("Movies"));
    return ensured(QDir(videos).filePath(QStringLiteral("Pellumbra Video")));
}

// Asking for this path creates the gallery folder but not "Video" itself, which must stay free for
// the link.
QString ImagineLibrary::legacyVideoPlace() const
{
    return QDir(galleryDir()).filePath(videoFolderName());
}

QString ImagineLibrary::indexPath() const
{
    return QDir(galleryDir()).filePath(QStringLiteral("index.json"));
}

QString ImagineLibrary::eventLogPath() const
{
    return QDir(galleryDir()).filePath(QStringLiteral("events.log"));
}

QString ImagineLibrary::promptRecoveryPath() const
{
    return QDir(galleryDir()).filePath(QStringLiteral("RECOVER-PROMPT-cyber-trench.txt"));
}

// Reports a failure by throwing, unlike copyFile(), which returns false, and saveIndex() and
// logEvent(), which carry on silently.
void ImagineLibrary::writeFile(const QString &path, const QByteArray &bytes)
{
    QString error;
    if (!AtomicFile::write(path, bytes, &error))
        throw SimpleError(error);
}

bool ImagineLibrary::copyFile(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // The source is read into memory whole before the target is written.
    return AtomicFile::write(to, source.readAll());
}

// ---- Index ----

QByteArray ImagineLibrary::encodeIndex(const QList<ImagineResult> &items)
{
    QJsonArray array;
    for (const ImagineResult &item : items) {
        // Only the last part of the path is stored, so the index stays usable when the folders
        // move; decodeIndex() joins the name to the current folders again.
        const QFileInfo file(item.fileURL.toLocalFile());
        QJsonObject entry{
            {QStringLiteral("id"), imagineIdText(item.id)},
            {QStringLiteral("prompt"), item.prompt},
            {QStringLiteral("aspect"), toRaw(item.aspect)},
            {QStringLiteral("createdAt"), referenceSeconds(item.createdAt)},
            {QStringLiteral("fileName"), file.fileName()},
            {QStringLiteral("model"), item.model},
            {QStringLiteral("authSource"), item.authSource},
            {QStringLiteral("kind"), toRaw(item.kind)},
        };
        if (item.posterFileName)
            entry.insert(QStringLiteral("posterFileName"), *item.posterFileName);
        // The older layout kept clips in the gallery's "Video" folder.
        if (file.dir().dirName() == videoFolderName())
            entry.insert(QStringLiteral("subdir"), videoFolderName());
        array.append(entry);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Treats two kinds of trouble differently. An entry with a wrong shape rejects the whole index, so
// that loadIndex() keeps the file aside and the next save does not silently drop what was not
// understood. An entry that is well formed but whose file is gone is merely left out. The order of
// the array is kept.
std::optional<QList<ImagineResult>> ImagineLibrary::decodeIndex(const QByteArray &json) const
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;

    const QDir gallery(galleryDir());
    const QDir videos(videoDir());
    const auto existing = [](const QString &path) { return QFileInfo::exists(path); };

    QList<ImagineResult> items;
    const QJsonArray array = document.array();
    items.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject entry = value.toObject();
        const auto text = [&](const char *key) -> std::optional<QString> {
            const QJsonValue field = entry.value(QLatin1String(key));
            return field.isString() ? std::optional<QString>(field.toString()) : std::nullopt;
        };
        const auto idText = text("id");
        const auto prompt = text("prompt");
        const auto aspect = text("aspect");
        const auto fileName = text("fileName");
        const auto model = text("model");
        const auto authSource = text("authSource");
        const QJsonValue createdAt = entry.value(QLatin1String("createdAt"));
        // All seven are required, and createdAt must be a JSON number, not a date in text form.
        if (!idText || !prompt || !aspect || !fileName || !model || !authSource || !createdAt.isDouble())
            return std::nullopt;
        // fromString() gives the null id for text that is no UUID, so malformed ids and a stored
        // null id are both rejected here.
        const QUuid id = QUuid::fromString(*idText);
        if (id.isNull())
            return std::nullopt;
        // The optional keys must still have their kind when present.
        const QJsonValue kindValue = entry.value(QLatin1String("kind"));
        const QJsonValue posterValue = entry.value(QLatin1String("posterFileName"));
        const QJsonValue subdirValue = entry.value(QLatin1String("subdir"));
        const auto optionalText = [](const QJsonValue &field) {
            return field.isUndefined() || field.isNull() || field.isString();
        };
        if (!optionalText(kindValue) || !optionalText(posterValue) || !optionalText(subdirValue))
            return std::nullopt;
        // A missing or null key reads as an empty string, so from here on absent and empty mean
        // the same.
        const QString kind = kindValue.toString();
        const QString subdir = subdirValue.toString();

        // The name also counts, so a clip in an entry without "kind" is still looked for in the
        // video folder.
        const bool locatedAsVideo = kind == u"video" || isClipName(*fileName);
        QString path;
        if (!subdir.isEmpty()) {
            // The video folder comes first because migration moves clips there. The old place is
            // the fallback for a file that could not be moved, or that stayed because a different
            // file has its name. If neither exists, the path keeps pointing at the video folder
            // and the entry is skipped below.
            path = videos.filePath(*fileName);
            if (!existing(path)) {
                const QString old = QDir(gallery.filePath(subdir)).filePath(*fileName);
                if (existing(old))
                    path = old;
            }
        } else if (locatedAsVideo) {
            path = videos.filePath(*fileName);
            if (!existing(path)) {
                const QString old = QDir(gallery.filePath(videoFolderName())).filePath(*fileName);
                if (existing(old))
                    path = old;
            }
        } else {
            path = gallery.filePath(*fileName);
        }
        if (!existing(path))
            continue;

        ImagineResult item;
        item.id = id;
        item.prompt = *prompt;
        // An aspect this build does not know becomes square instead of rejecting the index.
        item.aspect = fromRaw<ImagineAspect>(*aspect).value_or(ImagineAspect::square);
        item.createdAt = fromReferenceSeconds(createdAt.toDouble());
        item.fileURL = QUrl::fromLocalFile(path);
        item.model = *model;
        item.authSource = *authSource;
        if (kind == u"still")
            item.kind = ImagineMediaKind::still;
        else if (kind == u"video")
            item.kind = ImagineMediaKind::video;
        else
            item.kind = QFileInfo(path).suffix().toLower() == u"mp4" ? ImagineMediaKind::video
                                                                      : ImagineMediaKind::still;
        if (posterValue.isString())
            item.posterFileName = posterValue.toString();
        items.append(item);
    }
    return items;
}

ImagineLibrary::Loaded ImagineLibrary::loadIndex()
{
    // Must run before decodeIndex(), which checks where each file lies at that moment; moving
    // files afterwards would leave the loaded URLs pointing at the old places.
    migrateLegacyVideoLibrary();
    Loaded loaded;
    const QString path = indexPath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return loaded;
    const QByteArray bytes = file.readAll();
    file.close();
    if (auto items = decodeIndex(bytes)) {
        loaded.items = std::move(*items);
        return loaded;
    }
    // The next save writes the current list to index.json; the file that
    // could not be read moves aside first so that nothing of it is lost.
    loaded.keptAsidePath = AtomicFile::keepAside(path);
    // An empty path means the move failed and the unreadable index.json is still in place. The
    // held flag then stops saveIndex() from replacing it.
    loaded.unreadable = loaded.keptAsidePath.isEmpty();
    m_indexHeld = loaded.unreadable;
    return loaded;
}

void ImagineLibrary::saveIndex(const QList<ImagineResult> &items)
{
    // Remembered before the held check and the write, so savedIndex() tells what was last passed
    // in, even when nothing reached the disk.
    m_saved = items;
    if (m_indexHeld)
        return;
    // A failed write leaves the previous index.json as it was.
    AtomicFile::write(indexPath(), encodeIndex(items));
}

// ---- Older layout ----

int ImagineLibrary::migrateLegacyVideoLibrary()
{
    videoDir();
    int count = 0;
    // Once "Video" is the link to the video folder, its entries are the
    // video folder's own files: nothing is taken from there.
    if (!QFileInfo(legacyVideoPlace()).isSymLink())
        count += absorb(legacyVideoPlace(), false);
    // The gallery folder also holds the stills, the index and the log, so only clips and posters
    // are taken from it. Both absorb() calls come before the alias step, which can replace "Video"
    // only once its files have been moved out.
    count += absorb(galleryDir(), true);
    ensureLegacyVideoAlias();
    if (count >= 1)
        logEvent(QStringLiteral("migrated %1 video file(s) \u2192 user video library").arg(count));
    return count;
}

// Moves the plain files of one folder into the video folder, without descending into subfolders,
// and counts those it handled. With a.mp4 absent from the target, b.mp4 there with equal bytes and
// c.mp4 there with other bytes, the count is 2 and c.mp4 stays.
int ImagineLibrary::absorb(const QString &source, bool clipsAndPostersOnly)
{
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists() || !sourceInfo.isDir())
        return 0;
    const QDir destination(videoDir());
    const QStringList names = QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::Unsorted);
    int count = 0;
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        if (clipsAndPostersOnly && !(isClipName(name) || name.toLower().endsWith(u"-poster.png")))
            continue;
        const QString from = QDir(source).filePath(name);
        if (QFileInfo(from).isDir())
            continue;
        const QString target = destination.filePath(name);
        if (!QFileInfo::exists(target)) {
            // QFile::rename copies and removes when the folders lie on different file systems.
            if (QFile::rename(from, target))
                ++count;
            continue;
        }
        // Must come before the content check: when both folders lead to the same file through a
        // link, the bytes match trivially and the removal would delete the only copy.
        if (sameFile(from, target))
            continue;
        // A copy that is already in the video folder; one whose bytes differ
        // is somebody's other file and stays where it is.
        if (sameContent(from, target)) {
            QFile::remove(from);
            ++count;
        }
    }
    return count;
}

void ImagineLibrary::ensureLegacyVideoAlias()
{
    const QString place = legacyVideoPlace();
    const QFileInfo info(place);
    if (!info.exists()) {
        // A broken link stays: the new link cannot be made over it.
        QFile::link(videoDir(), place);
        return;
    }
    // A plain file with this name is left alone, and an existing link needs no work.
    if (!info.isDir() || info.isSymLink())
        return;
    const QStringList names = QDir(place).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // One visible entry, such as a clip absorb() left because its bytes differ, keeps the
        // whole folder. Dot files do not count and go with it.
        if (!name.startsWith(QLatin1Char('.')))
            return;
    }
    // The folder has to be gone first, since a link cannot be made under a name that is taken.
    QDir(place).removeRecursively();
    QFile::link(videoDir(), place);
}

std::optional<QString> ImagineLibrary::posterPath(const ImagineResult &item) const
{
    if (!item.isVideo() || !item.posterFileName || item.posterFileName->isEmpty())
        return std::nullopt;
    const QString name = *item.posterFileName;
    // The first match wins. Once "Video" is a link, its path leads to the video folder again, so
    // the second place matters only while the old folder is still a real one.
    for (const QString &path : {QDir(videoDir()).filePath(name), QDir(legacyVideoPlace()).filePath(name),
                                QDir(galleryDir()).filePath(name)}) {
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

// ---- Event log ----

void ImagineLibrary::logEvent(const QString &message)
{
    const QString stamp = m_clock.now().toUTC().toString(Qt::ISODate);
    const QByteArray line = (stamp + QStringLiteral("  ") + message + QLatin1Char('\n')).toUtf8();
    const QString path = eventLogPath();
    QFile log(path);
    if (log.exists() && log.open(QIODevice::Append)) {
        log.write(line);
        log.close();
    } else {
        AtomicFile::write(path, line);
    }

    const QFileInfo info(path);
    // A log of exactly 65536 bytes is still kept whole. Keeping 32768 characters leaves a plain
    // ASCII log at half the bound, so the rewrite does not happen on every append.
    if (!info.exists() || info.size() <= eventLogMaxBytes)
        return;
    QFile whole(path);
    if (!whole.open(QIODevice::ReadOnly))
        return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(whole.readAll());
    // The decoding runs when its result is turned into the QString above, so the error state is
    // valid only from here. A log that is not valid UTF-8 is left uncut.
    if (decoder.hasError())
        return;
    AtomicFile::write(path, Text::suffix(text, eventLogKeepCharacters).toUtf8());
}
