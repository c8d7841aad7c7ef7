#pragma once
#include "platform/FileTreeWalk.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class AppViewModel;
class CapsuleChip;
class FileTreeModel;
class IconButton;
class QTreeView;
class QModelIndex;

// The project file tree: the folders and files of a session's project folder
// as an outline, four levels deep, from which a file is peeked, attached,
// revealed or has its path copied. The window-level tree follows the focused
// session; a split pane's embedded tree is bound to that pane's session.
//
// Walks run off the main thread. The root's own entries come first (a quick
// listing), the full walk replaces them; a newer reload drops every result of
// an older one. A tree loaded before shows at once from a process-wide cache
// while the fresh walk runs.
class FileTreeView : public QWidget
{
    Q_OBJECT
public:
    FileTreeView(AppViewModel &model, bool embedded = false, std::function<void()> onClose = {},
                 std::optional<QUuid> sessionID = std::nullopt, QWidget *parent = nullptr);
    ~FileTreeView() override;

    // The clear strip above the window-level tree's header: the window's top band.
    static constexpr int kTopStripHeight = 52;
    static constexpr int kRowHeight = 24;

    std::optional<QUuid> sessionID() const { return m_sessionID; }
    // The root shown now; none when the tree's session has no project folder.
    std::optional<QString> rootPath() const { return m_rootPath; }
    FileTreeModel *model() const { return m_model; }
    QTreeView *outline() const { return m_outline; }
    // How many walks were started, for tests and benchmarks.
    int walksStarted() const { return m_walksStarted; }

    // Reads the root again and starts a fresh walk.
    void reload();

Q_SIGNALS:
    // A walk's result was shown: the first level only, or the whole walk.
    void loaded(bool complete);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QUuid> treeSession() const;
    std::optional<QString> currentRoot() const;
    void followModel();
    void showSnapshot(std::shared_ptr<const FileTreeSnapshot> snapshot);
    void apply(quint64 generation, std::shared_ptr<const FileTreeSnapshot> snapshot, bool complete);
    void updateBody();
    void activate(const QModelIndex &index);
    void openMenu(const QPoint &at);
    bool isSelected(const QString &path) const;

    AppViewModel &m_vm;
    bool m_embedded;
    std::function<void()> m_onClose;
    std::optional<QUuid> m_sessionID;
    std::optional<QString> m_rootPath;
    FileTreeModel *m_model;
    QTreeView *m_outline;
    QWidget *m_empty;
    CapsuleChip *m_openFolder;
    IconButton *m_refresh;
    IconButton *m_close;
    quint64 m_generation = 0;
    bool m_completeShown = false;
    int m_walksStarted = 0;
    // The peek and highlight the rows were last painted for.
    std::optional<QString> m_paintedPeek;
    std::optional<QString> m_paintedHighlight;

    friend class FileRowDelegate;
};
