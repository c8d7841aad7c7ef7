#pragma once
#include "model/ToolLogEntry.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <optional>

class AppViewModel;
class WorkBoard;

// The tool log as a list: one row per entry of the window's work board,
// newest first. A new entry is inserted at the top and an entry whose status
// changed is updated where it stands, so the view relayouts only that row.
// Each row knows the path its arguments name, if any and while it exists
// when the row is made or changes. Holds no widget.
class ToolLogModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ToolLogModel(AppViewModel &app, QObject *parent = nullptr);

    struct Row
    {
        ToolLogEntry entry;
        std::optional<QString> path; // the arguments' "path", when they name one that exists
        bool operator==(const Row &) const = default;
    };

    const Row &row(int index) const { return m_rows.at(index); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // A row with a result can be "edited": its result opens for selecting and copying.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Shows the path in the project file tree, or reports that it names
    // nothing in the project.
    void reveal(const QString &path);
    // The help of a row's reveal button, also the row's accessible description.
    static QString revealHelp() { return QStringLiteral("Open the file tree and peek this path"); }
    // Attaches the file at `path` (confined to the window's project folder)
    // to the selected session's next message; without a project folder, or
    // for a path outside it, reveals the path instead.
    void attach(const QString &path);

private:
    void follow();

    AppViewModel &m_app;
    WorkBoard &m_board;
    QList<Row> m_rows;
};
