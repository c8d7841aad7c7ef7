#include "ToolLogModel.h"

#include "agent/WorkspaceManager.h"
#include "session/AppViewModel.h"
#include "session/WorkBoard.h"

#include <QUrl>
#include <qcoro/qcorotask.h>

namespace {

// A row's path is offered only while it names something that exists: a
// denied write or a read of a missing file has nothing to show.
ToolLogModel::Row makeRow(const AppViewModel &app, const ToolLogEntry &entry)
{
    std::optional<QString> path = AppViewModel::extractPath(entry.name, entry.argumentsPreview);
    if (path && !app.projectPathExists(*path))
        path.reset();
    return {entry, path};
}

} // namespace

ToolLogModel::ToolLogModel(AppViewModel &app, QObject *parent)
    : QAbstractListModel(parent), m_app(app), m_board(*app.work())
{
    for (const ToolLogEntry &entry : m_board.entries())
        m_rows.append(makeRow(m_app, entry));
    connect(&m_board, &WorkBoard::entriesChanged, this, &ToolLogModel::follow);
}

void ToolLogModel::follow()
{
    const QList<ToolLogEntry> &entries = m_board.entries();
    // The board only ever puts new entries at the front and replaces known
    // ones where they stand: whatever is new lies before the rows we have.
    const qsizetype added = entries.size() - m_rows.size();
    bool sameTail = added >= 0;
    for (qsizetype i = 0; sameTail && i < m_rows.size(); ++i)
        sameTail = entries.at(added + i).id == m_rows.at(i).entry.id;
    if (!sameTail) {
        beginResetModel();
        m_rows.clear();
        for (const ToolLogEntry &entry : entries)
            m_rows.append(makeRow(m_app, entry));
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const ToolLogEntry &entry = entries.at(added + i);
        if (entry == m_rows.at(i).entry)
            continue;
        m_rows[i] = makeRow(m_app, entry);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at);
    }
    if (added > 0) {
        beginInsertRows(QModelIndex(), 0, int(added) - 1);
        for (qsizetype i = added - 1; i >= 0; --i)
            m_rows.prepend(makeRow(m_app, entries.at(i)));
        endInsertRows();
    }
}

int ToolLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ToolLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ToolLogEntry &entry = m_rows.at(index.row()).entry;
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QStringLiteral("%1, %2").arg(entry.name, toRaw(entry.status));
    if (role == Qt::AccessibleDescriptionRole && m_rows.at(index.row()).path)
        return revealHelp();
    return {};
}

Qt::ItemFlags ToolLogModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractListModel::flags(index);
    if (index.isValid() && index.row() < m_rows.size() && !m_rows.at(index.row()).entry.resultPreview.isEmpty())
        flags |= Qt::ItemIsEditable;
    return flags;
}

void ToolLogModel::reveal(const QString &path)
{
    m_app.revealInFileTree(path);
}

void ToolLogModel::attach(const QString &path)
{
    QString resolved;
    try {
        resolved = m_app.workspace()->resolvePath(path);
    } catch (const WorkspaceError &) {
        // No project folder, or the path leaves it: the reveal may still
        // find it in the focused session's own folder, or says it cannot.
        reveal(path);
        return;
    }
    // Its answer is not needed: a file already attached is not added again,
    // and a staging failure reaches the window's error alert.
    QCoro::connect(m_app.attachFile(QUrl::fromLocalFile(resolved), std::nullopt, std::nullopt), this, [](bool) {});
}
