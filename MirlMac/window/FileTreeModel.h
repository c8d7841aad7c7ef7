#pragma once
#include "platform/FileTreeWalk.h"

#include <QAbstractItemModel>
#include <memory>

// The outline model over one walk of a project folder. Rows are made only as
// the view asks for them (the children of folders it shows expanded); the
// walk itself is shared and never copied.
class FileTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, IsDirectoryRole, UnreadableRole };

    explicit FileTreeModel(QObject *parent = nullptr) : QAbstractItemModel(parent) {}

    // Shows another walk (null: nothing).
    void setSnapshot(std::shared_ptr<const FileTreeSnapshot> snapshot);
    const std::shared_ptr<const FileTreeSnapshot> &snapshot() const { return m_snapshot; }
    const FileNode *node(const QModelIndex &index) const;
    // The row of the entry at `path`, if this walk lists it.
    QModelIndex indexForPath(const QString &path) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    const std::vector<FileNode> *childrenOf(const QModelIndex &parent) const;

    std::shared_ptr<const FileTreeSnapshot> m_snapshot;
};
