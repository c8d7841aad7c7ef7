/*
 * Stores each planned lane as a small JSON file named after the lane's id, so a record can be
 * written, replaced or dropped without touching the others. Reading back lists the folder instead
 * of an index, and checks each file's size, JSON and fields before accepting it.
 */
#include "store/LaneStarts.h"

#include "model/JsonFields.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Encoding.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {

const QString kSuffix = QStringLiteral(".json");
// A record bigger than this is none of ours.
constexpr qint64 kMaxFileBytes = 64 * 1024;

} // namespace

QJsonObject LaneStart::toJson() const
{
    return {{QStringLiteral("laneID"), Encoding::uuidText(laneID)},
            {QStringLiteral("project"), project},
            {QStringLiteral("folder"), folder},
            {QStringLiteral("branch"), branch}};
}

std::optional<LaneStart> LaneStart::fromJson(const QJsonObject &json)
{
    JsonFields fields(json, QStringLiteral("lane start"));
    LaneStart start;
    start.laneID = fields.uuid(u"laneID");
    start.project = fields.string(u"project");
    start.folder = fields.string(u"folder");
    start.branch = fields.string(u"branch");
    // The field reader remembers a failure, so one check after all the reads covers every key;
    // empty strings have to be tested separately.
    if (fields.failed() || start.project.isEmpty() || start.folder.isEmpty() || start.branch.isEmpty())
        return std::nullopt;
    return start;
}

LaneStarts::LaneStarts(const QString &folder) : m_folder(folder) {}

QString LaneStarts::defaultFolder()
{
    return AppPaths::dataDir() + QStringLiteral("/LaneStarts");
}

QString LaneStarts::path(const QUuid &laneID) const
{
    return m_folder + QLatin1Char('/') + Encoding::uuidText(laneID) + kSuffix;
}

// The name comes from the lane's id alone, so keeping the same lane again replaces its earlier
// record.
bool LaneStarts::keep(const LaneStart &start, QString *error) const
{
    return AtomicFile::writePrivate(path(start.laneID), QJsonDocument(start.toJson()).toJson(QJsonDocument::Compact),
                                    error);
}

void LaneStarts::drop(const QUuid &laneID) const
{
    QFile::remove(path(laneID));
}

QList<LaneStart> LaneStarts::all() const
{
    QList<LaneStart> found;
    // Sorting by time puts the newest first, hence the reversal. The pattern requires the name to
    // end in the suffix, so files moved aside under a corrupt-timestamp ending are not picked up
    // again.
    const QFileInfoList files = QDir(m_folder).entryInfoList({QStringLiteral("*") + kSuffix},
                                                             QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
    for (const QFileInfo &file : files) {
        std::optional<LaneStart> start;
        QFile in(file.absoluteFilePath());
        // The size is tested before anything is read: 65536 bytes still pass, 65537 do not. A file
        // that is too big or won't open leaves start empty and is moved aside below.
        if (in.size() <= kMaxFileBytes && in.open(QIODevice::ReadOnly)) {
            const QJsonDocument document = QJsonDocument::fromJson(in.readAll());
            if (document.isObject())
                start = LaneStart::fromJson(document.object());
        }
        if (start)
            found.append(*start);
        else
            AtomicFile::keepAside(file.absoluteFilePath());
    }
    return found;
}
