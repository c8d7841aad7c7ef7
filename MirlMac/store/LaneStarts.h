#pragma once
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// A lane's worktree as planned before git makes it: where, on which branch,
// from which project.
struct LaneStart
{
    QUuid laneID;
    QString project; // the conductor's project folder, where git runs
    QString folder;  // the lane folder, beside the project
    QString branch;  // the new branch of the worktree

    QJsonObject toJson() const;
    // Nothing when a key is missing, empty or of the wrong kind.
    static std::optional<LaneStart> fromJson(const QJsonObject &json);
    bool operator==(const LaneStart &) const = default;
};

// The lanes whose worktree is being made, one small file each in the app's
// data folder. A lane's file is on disk, and the lane in the library, before
// git starts; it goes once the library holds the lane as it ended up. A file
// still there at a launch is a start the app did not live to finish, and
// that launch finishes it: the worktree git made (git goes on when the app
// is killed) is the lane's, one not made yet is made, so that no worktree or
// branch is left without its lane.
class LaneStarts
{
public:
    explicit LaneStarts(const QString &folder);
    // The records' place in the app's data folder.
    static QString defaultFolder();
    QString folder() const { return m_folder; }

    // Writes the lane's record whole and waits for the disk: when this
    // returns, no kill loses it. False, with the reason in `error`, when it
    // could not be written.
    bool keep(const LaneStart &start, QString *error = nullptr) const;
    void drop(const QUuid &laneID) const;
    // The records on disk, oldest first. One that cannot be read is moved
    // aside (name.corrupt-<timestamp>), never deleted.
    QList<LaneStart> all() const;

private:
    QString path(const QUuid &laneID) const;

    QString m_folder;
};
