#pragma once
#include <QString>
#include <memory>
#include <vector>

// One entry of a project file tree. Built off the main thread as a plain
// value; `parent` and `row` are filled in once the whole tree is in place, so
// the outline model can walk up and down it without copying.
struct FileNode
{
    QString path; // the full path
    QString name; // the last path component
    bool isDirectory = false;
    // A folder whose listing failed: shown as unreadable, never as empty.
    bool unreadable = false;
    // In display order; empty for a file, an empty folder, a folder whose
    // entries are all skipped, and a folder at the depth limit.
    std::vector<FileNode> children;

    const FileNode *parent = nullptr;
    int row = 0;
};

// One walk of a project folder, ready to show.
struct FileTreeSnapshot
{
    QString rootPath;
    std::vector<FileNode> nodes;
    // The root itself could not be listed (missing, not a folder, no access).
    bool rootUnreadable = false;
    // Folders were listed only this deep below the root's own entries.
    int depth = 0;

    // Fills every node's `parent` and `row`; call once the tree no longer moves.
    void link();
};

// The walk of a project folder. It only reads the file system and builds
// values, so it runs on any thread.
namespace FileTreeWalk {

// The root's entries and three levels of folders below them: four levels in all.
inline constexpr int fullDepth = 3;

// Whether an entry of this name is never listed, at any level.
bool isSkipped(const QString &name);

// Lists `folder` and, while `depth` < `maxDepth`, the folders below it.
// Hidden entries (names starting with a dot) and skipped names are left out;
// entries are sorted by name, case-insensitively in the user's language,
// folders and files mixed. A symbolic link is listed as a file whatever it
// points at and is never followed. A folder that cannot be listed is marked
// `unreadable` (its own listing answers through `unreadable`).
std::vector<FileNode> load(const QString &folder, int depth, int maxDepth, bool *unreadable = nullptr);

// The whole walk of a root, linked and ready for the model.
std::shared_ptr<const FileTreeSnapshot> walk(const QString &rootPath, int maxDepth);

} // namespace FileTreeWalk
