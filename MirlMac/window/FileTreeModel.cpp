/*
 * Presents a finished folder walk to Qt's views without copying it: each index carries a raw
 * pointer to its FileNode inside the snapshot. Moving up and down uses the nodes' own parent, row
 * and children. The pointers hold only while m_snapshot keeps the walk alive, so walks are
 * exchanged inside a model reset.
 */
#include "FileTreeModel.h"

#include <QStringList>

void FileTreeModel::setSnapshot(std::shared_ptr<const FileTreeSnapshot> snapshot)
{
    // The reset makes views drop their indexes, whose pointers may dangle once the old walk is
    // released. It also makes a tree view forget which folders were expanded.
    beginResetModel();
    m_snapshot = std::move(snapshot);
    endResetModel();
}

const FileNode *FileTreeModel::node(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<const FileNode *>(index.internalPointer()) : nullptr;
}

const std::vector<FileNode> *FileTreeModel::childrenOf(const QModelIndex &parent) const
{
    // Null means there is no walk at all; an invalid parent stands for the root and gives the
    // top-level entries.
    if (!m_snapshot)
        return nullptr;
    if (const FileNode *owner = node(parent))
        return &owner->children;
    return &m_snapshot->nodes;
}

QModelIndex FileTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    const std::vector<FileNode> *children = childrenOf(parent);
    if (!children || column != 0 || row < 0 || row >= int(children->size()))
        return {};
    // The cast only fits the pointer to createIndex; nothing here writes through it.
    return createIndex(row, 0, const_cast<FileNode *>(&(*children)[row]));
}

QModelIndex FileTreeModel::parent(const QModelIndex &child) const
{
    const FileNode *entry = node(child);
    // Top-level entries have no parent node, so their parent is the invalid root index.
    if (!entry || !entry->parent)
        return {};
    return createIndex(entry->parent->row, 0, const_cast<FileNode *>(entry->parent));
}

int FileTreeModel::rowCount(const QModelIndex &parent) const
{
    const std::vector<FileNode> *children = childrenOf(parent);
    return children ? int(children->size()) : 0;
}

int FileTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FileTreeModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const
{
    const FileNode *entry = node(index);
    if (!entry)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return entry->name;
    case Qt::AccessibleTextRole:
        return entry->unreadable ? entry->name + QStringLiteral(", cannot be read") : entry->name;
    case Qt::ToolTipRole:
        if (entry->unreadable)
            return QStringLiteral("This folder cannot be read.");
        return entry->isDirectory ? entry->path : QStringLiteral("Click to peek · right-click for more");
    case PathRole:
        return entry->path;
    case IsDirectoryRole:
        return entry->isDirectory;
    case UnreadableRole:
        return entry->unreadable;
    default:
        return {};
    }
}

// Descends one name at a time: with root "/p", the path "/p/src/a.cpp" looks for "src" at the top
// level and "a.cpp" among its children. The root itself and entries not listed give an invalid
// index.
QModelIndex FileTreeModel::indexForPath(const QString &path) const
{
    if (!m_snapshot || !path.startsWith(m_snapshot->rootPath))
        return {};
    QString rest = path.mid(m_snapshot->rootPath.size());
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QModelIndex at;
    for (const QString &part : parts) {
        const std::vector<FileNode> *children = childrenOf(at);
        if (!children)
            return {};
        const auto found = std::find_if(children->begin(), children->end(),
                                        [&](const FileNode &n) { return n.name == part; });
        if (found == children->end())
            return {};
        at = createIndex(found->row, 0, const_cast<FileNode *>(&*found));
    }
    return at;
}
