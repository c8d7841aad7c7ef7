#pragma once
#include "platform/HeldFolder.h"

#include <QString>
#include <memory>
#include <optional>

// Where a confined path lies: the root's real location, and the path below it
// ("" for the root itself), both with every symbolic link resolved.
struct ConfinedLocation
{
    QString root;
    QString relative;
    // The root folder as it was held open when the project was opened, when
    // the location comes from such a project: file operations start from it,
    // not from `root`'s path, which a later rename may have pointed elsewhere.
    std::shared_ptr<const HeldFolder> held;
    // The full real path: root + "/" + relative.
    QString path() const;
};

// The confinement of a path to a folder, the rule that the agent's workspace
// and the harness files share.
namespace PathConfinement {

// An absolute path without . or .. components, by text alone (a relative
// path is taken from the current folder).
QString standardized(const QString &path);

// Confines `path` (relative to `root`, or absolute) to `root` and returns the
// real location it names, symbolic links on both sides resolved; nullopt when
// the path leaves the root, holds a NUL or runs into a loop of links.
std::optional<ConfinedLocation> confine(const QString &root, const QString &path);

} // namespace PathConfinement
