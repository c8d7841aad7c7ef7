/*
 * Shows a project folder as an outline whose contents are read on a worker pool. reload finds the
 * root, shows a cached walk if there is one and starts fresh walks; apply takes their results on
 * the main thread, stores complete ones in the cache and hands them to showSnapshot, and
 * updateBody then chooses between outline and empty state. A generation number ties each result to
 * the reload that asked for it. The accent on rows comes from the view model's peeked and
 * highlighted paths, which followModel copies and the row delegate queries, not from Qt's
 * selection.
 */
#include "FileTreeView.h"

#include "FileTreeModel.h"
#include "platform/Desktop.h"
#include "session/AppViewModel.h"
#include "session/FileRefreshBoard.h"
#include "kit/CapsuleChip.h"
#include "theme/FrostedGlass.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"
#include "platform/WorkerPool.h"

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr double kHeaderPadH = 12;
constexpr double kHeaderPadV = 10;
constexpr double kDividerOpacity = 0.55;
constexpr double kSelectedFillOpacity = 0.12;
// Used both as the tree's indentation and to find the chevron's cell in drawBranches, so the two
// stay in step.
constexpr int kIndent = 14;
constexpr double kRowIconSize = Style::IconSize::small;
constexpr double kRowPadH = 6;
constexpr double kChevronSize = 10;
// The outline keeps clear of the panel's edges: the chevrons off the leading
// edge, a selected row off the divider at the trailing one.
constexpr int kOutlineInsetLeading = 8;
constexpr int kOutlineInsetTrailing = 8;
constexpr double kSelectedInsetY = 1;
constexpr double kEmptySymbolSize = 34;
constexpr double kEmptySpacing = 12;
constexpr double kEmptyPadding = 16;

// The last walk of every root, for the life of the process. Main thread only.
QHash<QString, std::shared_ptr<const FileTreeSnapshot>> &cache()
{
    // Entries are replaced by apply when a complete walk arrives and are not removed, so each root
    // visited keeps its last walk in memory.
    static QHash<QString, std::shared_ptr<const FileTreeSnapshot>> walks;
    return walks;
}

// Lets go of a walk. The last reference to a large walk is dropped on the
// pool, so freeing its entries never stalls the main thread.
void retire(std::shared_ptr<const FileTreeSnapshot> snapshot)
{
    // A count of 1 means the argument is the last owner, so callers must move their reference in;
    // a copy left behind would make it 2. With other owners left, or with no entries to free, the
    // reference is simply dropped on this thread.
    if (snapshot && snapshot.use_count() == 1 && snapshot->nodes.size() > 0)
        workerPool()->start([old = std::move(snapshot)]() mutable { old.reset(); });
}

// A walk worth showing from the cache: one that found something.
std::shared_ptr<const FileTreeSnapshot> cached(const QString &root)
{
    const auto found = cache().constFind(root);
    // A stored walk without entries counts as a miss, so reload also starts the quick first-level
    // walk for it.
    if (found == cache().constEnd() || (*found)->nodes.empty())
        return nullptr;
    return *found;
}

// The body while there is nothing to list: no project folder, or a root that
// cannot be read.
class EmptyState : public QWidget
{
public:
    explicit EmptyState(QWidget *parent) : QWidget(parent) { ViewTheme::follow(this); }

    void setTexts(const QString &title, const QString &caption)
    {
        m_title = title;
        m_caption = caption;
        // The new texts may wrap to other heights, which moves the place below them where the
        // button belongs.
        placeButton();
        update();
    }
    // Where the texts end, so the button goes below them.
    double textBottom() const
    {
        return layoutTexts().bottom();
    }
    // The button under the texts, if any.
    void setButton(QWidget *button)
    {
        m_button = button;
        placeButton();
    }
    void placeButton()
    {
        if (!m_button)
            return;
        // Sized first, because centring needs the final width: a button of 100 in a width of 240
        // goes to x = 70.
        m_button->adjustSize();
        m_button->move(int((width() - m_button->width()) / 2.0), int(textBottom() + kEmptySpacing));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeButton();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // placeButton measures through the same function, so the painted texts and the real button
        // below them agree.
        const Boxes boxes = layoutTexts();
        Symbols::paint(painter, boxes.symbol, QStringLiteral("folder"), MirlTheme::textTertiary());
        painter.setFont(titleFont());
        painter.setPen(MirlTheme::text());
        painter.drawText(boxes.title, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_title);
        painter.setFont(captionFont());
        painter.setPen(MirlTheme::textSecondary());
        painter.drawText(boxes.caption, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_caption);
    }

private:
    struct Boxes
    {
        QRectF symbol, title, caption;
        double bottom() const { return caption.isEmpty() ? title.bottom() : caption.bottom(); }
    };
    static QFont titleFont() { return Style::font(Style::FontSize::headline, Style::Weight::semibold); }
    static QFont captionFont() { return Style::font(Style::FontSize::caption); }
    Boxes layoutTexts() const
    {
        const double width = std::max(0.0, width_() - 2 * kEmptyPadding);
        const QFontMetricsF titleMetrics(titleFont()), captionMetrics(captionFont());
        // Measured in a box of practically endless height, so the width alone decides where the
        // lines wrap.
        const QRectF titleBox = titleMetrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, m_title);
        const QRectF captionBox = m_caption.isEmpty()
            ? QRectF()
            : captionMetrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, m_caption);
        // The sum reserves the button's room too, even while the button is hidden. With a title of
        // 20 and a caption of 15 it is 34 + 12 + 20 + 12 + 15 + 12 = 105 plus the button's height;
        // without a caption its gap goes as well.
        const double total = kEmptySymbolSize + kEmptySpacing + titleBox.height()
            + (m_caption.isEmpty() ? 0 : kEmptySpacing + captionBox.height()) + kEmptySpacing
            + Style::ControlSize::toolbarButton;
        // Centres the block, but in a low panel keeps it at least the padding away from the top,
        // so that it runs out at the bottom instead.
        double y = std::max(kEmptyPadding, (height() - total) / 2);
        Boxes boxes;
        boxes.symbol = QRectF((width_() - kEmptySymbolSize) / 2, y, kEmptySymbolSize, kEmptySymbolSize);
        y += kEmptySymbolSize + kEmptySpacing;
        boxes.title = QRectF(kEmptyPadding, y, width, titleBox.height());
        y += titleBox.height();
        if (!m_caption.isEmpty())
            boxes.caption = QRectF(kEmptyPadding, y + kEmptySpacing, width, captionBox.height());
        return boxes;
    }
    // Inside layoutTexts the local variable named width hides QWidget::width(), so the widget's
    // width is reached through this name, already as a double.
    double width_() const { return width(); }

    QString m_title;
    QString m_caption;
    QPointer<QWidget> m_button;
};

// The outline: the list's disclosure marks drawn with the theme's chevrons.
class FileOutline : public QTreeView
{
public:
    using QTreeView::QTreeView;

protected:
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override
    {
        // Rows without children get no mark. The base class is not called either, so the style's
        // own branch marks do not appear.
        if (!model()->hasChildren(index))
            return;
        // The rectangle covers the indentation of all levels, and the chevron belongs in the last
        // cell. At the top level, with right() = 13, the box starts at 13 - 14 + 2 = 1; one level
        // deeper, with right() = 27, it starts at 15.
        const QRectF box(rect.right() - kIndent + (kIndent - kChevronSize) / 2.0,
                         rect.center().y() - kChevronSize / 2.0 + 0.5, kChevronSize, kChevronSize);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        Symbols::paint(*painter, box, isExpanded(index) ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                       MirlTheme::textSecondary(), Symbols::Weight::semibold);
        painter->restore();
    }
};

} // namespace

// One row: the entry's symbol and name, in the accent while it is the peeked
// or highlighted file.
class FileRowDelegate : public QStyledItemDelegate
{
public:
    explicit FileRowDelegate(FileTreeView *tree) : QStyledItemDelegate(tree), m_tree(tree) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool isDirectory = index.data(FileTreeModel::IsDirectoryRole).toBool();
        const bool unreadable = index.data(FileTreeModel::UnreadableRole).toBool();
        // Asked of the tree by path, since the outline runs without a Qt selection and
        // option.state would not tell.
        const bool selected = m_tree->isSelected(index.data(FileTreeModel::PathRole).toString());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = option.rect;
        if (selected) {
            QPainterPath fill;
            fill.addRoundedRect(row.adjusted(0, kSelectedInsetY, 0, -kSelectedInsetY), Style::Radius::tile / 2,
                                Style::Radius::tile / 2);
            painter->fillPath(fill, MirlTheme::faded(MirlTheme::accent(), kSelectedFillOpacity));
        }
        // The accent wins over the dimmed ink, so an unreadable entry that is highlighted still
        // shows as highlighted.
        const QColor ink = selected ? MirlTheme::accent() : unreadable ? MirlTheme::textTertiary() : MirlTheme::text();
        const QRectF icon(row.left() + kRowPadH, row.center().y() - kRowIconSize / 2, kRowIconSize, kRowIconSize);
        Symbols::paint(*painter, icon, isDirectory ? QStringLiteral("folder.fill") : QStringLiteral("doc.text"),
                       selected ? MirlTheme::accent() : MirlTheme::faded(ink, 0.85));
        const QFont font = Style::font(Style::FontSize::callout);
        painter->setFont(font);
        painter->setPen(ink);
        // Leaves one padding before the icon, one after it and one at the trailing edge.
        QRectF text = row.adjusted(kRowPadH * 2 + kRowIconSize, 0, -kRowPadH, 0);
        QString name = index.data(Qt::DisplayRole).toString();
        if (unreadable) {
            // Never shown as an empty folder: the row says it cannot be read.
            const QString note = QStringLiteral("  cannot be read");
            const QFont noteFont = Style::font(Style::FontSize::caption);
            const double noteWidth = QFontMetricsF(noteFont).horizontalAdvance(note);
            const QFontMetricsF metrics(font);
            // The note's width is taken off first, so a long name is shortened rather than the
            // note: with 150 for the text and 80 for the note, the name gets 70. A row narrower
            // than the note leaves the name 0, not a negative width.
            const QString shown = metrics.elidedText(name, Qt::ElideMiddle, std::max(0.0, text.width() - noteWidth));
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shown);
            painter->setFont(noteFont);
            painter->setPen(MirlTheme::textTertiary());
            // The note begins where the shortened name ends, not at the trailing edge.
            painter->drawText(text.adjusted(metrics.horizontalAdvance(shown), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              note);
        } else {
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetricsF(font).elidedText(name, Qt::ElideMiddle, text.width()));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The height must be the same for every row, because the outline is set to uniform row
        // heights. The width is left at 0, as names are fitted to the row when painted.
        return {0, FileTreeView::kRowHeight};
    }

private:
    FileTreeView *m_tree;
};

// With a session ID the tree stays with that session; without one it follows the focused session.
// Embedded trees have neither the free top strip nor the rule at the trailing edge. The first load
// starts at the end, after the widgets and connections it relies on are in place.
FileTreeView::FileTreeView(AppViewModel &model, bool embedded, std::function<void()> onClose,
                           std::optional<QUuid> sessionID, QWidget *parent)
    : QWidget(parent)
    , m_vm(model)
    , m_embedded(embedded)
    , m_onClose(std::move(onClose))
    , m_sessionID(sessionID)
    , m_model(new FileTreeModel(this))
{
    setObjectName(embedded ? QStringLiteral("paneFileTree") : QStringLiteral("fileTree"));
    setAccessibleName(QStringLiteral("Project"));
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);

    auto *column = new QVBoxLayout(this);
    // paintEvent starts its header at the same offset, so this margin and the value there must
    // match.
    column->setContentsMargins(0, embedded ? 0 : kTopStripHeight, 0, 0);
    column->setSpacing(0);

    // Header: "Project", refresh, close. The title is painted by the panel.
    auto *header = new QHBoxLayout();
    header->setContentsMargins(int(kHeaderPadH), int(kHeaderPadV), int(kHeaderPadH), int(kHeaderPadV));
    // Leaves the leading side of the header free for the painted title.
    header->addStretch(1);
    m_refresh = new IconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh file tree"), this);
    m_refresh->setObjectName(QStringLiteral("refreshFileTree"));
    m_refresh->setToolTip(QStringLiteral("Refresh file tree"));
    m_refresh->setTint(MirlTheme::textSecondary());
    m_close = new IconButton(QStringLiteral("xmark"), QStringLiteral("Hide Files panel"), this);
    m_close->setObjectName(QStringLiteral("closeFileTree"));
    m_close->setToolTip(QStringLiteral("Hide Files panel"));
    m_close->setTint(MirlTheme::textTertiary());
    header->addWidget(m_refresh);
    header->addWidget(m_close);
    column->addLayout(header);
    column->addSpacing(1); // the divider, painted

    m_outline = new FileOutline(this);
    m_outline->setObjectName(QStringLiteral("fileOutline"));
    m_outline->setAccessibleName(QStringLiteral("Project files"));
    m_outline->setModel(m_model);
    m_outline->setItemDelegate(new FileRowDelegate(this));
    m_outline->setHeaderHidden(true);
    // Lets the view work out positions from one row's height instead of measuring each entry,
    // which matters for large projects.
    m_outline->setUniformRowHeights(true);
    m_outline->setIndentation(kIndent);
    m_outline->setRootIsDecorated(true);
    // Qt's selection is off because the delegate tints rows from the view model's state, which can
    // also change from outside the tree.
    m_outline->setSelectionMode(QAbstractItemView::NoSelection);
    m_outline->setFrameShape(QFrame::NoFrame);
    // Nothing is lost without it, since the delegate shortens names to the row's width.
    m_outline->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_outline->setContextMenuPolicy(Qt::CustomContextMenu);
    m_outline->setAutoFillBackground(false);
    m_outline->viewport()->setAutoFillBackground(false);
    m_outline->setMouseTracking(true);
    // The outline stands inset in the panel: its own margins a tree view
    // keeps for its header.
    auto *outlineRow = new QHBoxLayout;
    outlineRow->setContentsMargins(kOutlineInsetLeading, 0, kOutlineInsetTrailing, 0);
    outlineRow->addWidget(m_outline);
    column->addLayout(outlineRow, 1);

    m_empty = new EmptyState(this);
    m_empty->setObjectName(QStringLiteral("fileTreeEmpty"));
    m_openFolder = new CapsuleChip(QStringLiteral("Open Folder…"), {}, m_empty);
    m_openFolder->setObjectName(QStringLiteral("openFolder"));
    static_cast<EmptyState *>(m_empty)->setButton(m_openFolder);
    // Shares the body with the outline: both take the stretch, and updateBody shows one of them at
    // a time.
    column->addWidget(m_empty, 1);

    connect(m_refresh, &QAbstractButton::clicked, this, &FileTreeView::reload);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        // A callback given at construction replaces the default of hiding the window's project
        // panel.
        if (m_onClose)
            m_onClose();
        else
            m_vm.setShowProjectPanel(false);
    });
    // The session is looked up at the click, so a tree without its own session opens the folder
    // for the one focused then.
    connect(m_openFolder, &QAbstractButton::clicked, this, [this] { m_vm.pickWorkspace(treeSession()); });
    connect(m_outline, &QTreeView::clicked, this, &FileTreeView::activate);
    connect(m_outline, &QTreeView::activated, this, &FileTreeView::activate);
    connect(m_outline, &QWidget::customContextMenuRequested, this, &FileTreeView::openMenu);
    connect(&m_vm, &AppViewModel::changed, this, &FileTreeView::followModel);
    // Only a change of the token reloads; the token's first value does not.
    connect(m_vm.fileRefresh(), &FileRefreshBoard::tokenChanged, this, &FileTreeView::reload);

    // Copies of what the rows are painted with. They are set before the first paint, since
    // isSelected reads them, and followModel later compares against them.
    m_paintedPeek = m_vm.peekedFile() ? std::optional<QString>(m_vm.peekedFile()->url.toLocalFile()) : std::nullopt;
    m_paintedHighlight = m_vm.highlightedFilePath();
    m_rootPath = currentRoot();
    reload();
}

FileTreeView::~FileTreeView() = default;

std::optional<QUuid> FileTreeView::treeSession() const
{
    return m_sessionID ? m_sessionID : m_vm.focusedSessionID();
}

std::optional<QString> FileTreeView::currentRoot() const
{
    // Without a project the view model gives no URL, and the empty result makes reload clear the
    // outline.
    const std::optional<QUrl> url = m_vm.sessionProjectURL(treeSession());
    if (!url)
        return std::nullopt;
    return url->toLocalFile();
}

void FileTreeView::followModel()
{
    // A new project root reloads (not its first value, read when the tree was made).
    if (const std::optional<QString> root = currentRoot(); root != m_rootPath)
        reload();
    // The selected row follows the peeked file and the highlight.
    const std::optional<QString> peek =
        m_vm.peekedFile() ? std::optional<QString>(m_vm.peekedFile()->url.toLocalFile()) : std::nullopt;
    // The view model's signal does not say what changed, so the values are compared and unrelated
    // changes cause no repaint.
    if (peek != m_paintedPeek || m_vm.highlightedFilePath() != m_paintedHighlight) {
        m_paintedPeek = peek;
        m_paintedHighlight = m_vm.highlightedFilePath();
        // A repaint of the viewport is enough: the highlight is not part of the model's data, so
        // no row has changed for Qt.
        m_outline->viewport()->update();
    }
}

bool FileTreeView::isSelected(const QString &path) const
{
    // The peeked file and the highlighted path are independent, so two rows can be tinted at once.
    // An unset value matches no row.
    return (m_paintedPeek && *m_paintedPeek == path) || (m_paintedHighlight && *m_paintedHighlight == path);
}

void FileTreeView::reload()
{
    // Read again here because the refresh button and the refresh token call this directly, without
    // the comparison in followModel.
    m_rootPath = currentRoot();
    if (!m_rootPath) {
        showSnapshot(nullptr);
        updateBody();
        return;
    }
    const QString root = *m_rootPath;
    // A cached walk fills the outline at once, and the fresh walk started below replaces it when
    // it arrives. Changes on disk therefore show up a moment later, but the panel is not blank
    // meanwhile.
    const auto fromCache = cached(root);
    if (fromCache)
        showSnapshot(fromCache);
    // Both walks of this reload carry the number. If a reload with 5 is followed by one with 6, a
    // late result of 5 no longer matches in apply and is dropped.
    const quint64 generation = ++m_generation;
    // Belongs to this generation, so it starts over here; otherwise the first-level result of a
    // second reload would be refused.
    m_completeShown = false;
    ++m_walksStarted;

    // The root's own entries first, unless the cache already shows more; then
    // the whole walk. Both run on the pool and come back to the main thread
    // through watchers that die with the tree.
    const auto start = [this, generation](std::function<std::shared_ptr<const FileTreeSnapshot>()> work,
                                          bool complete) {
        auto *watcher = new QFutureWatcher<std::shared_ptr<const FileTreeSnapshot>>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, complete] {
            // Deferred because this runs inside the watcher's own signal, and the result is still
            // read from it on the next line.
            watcher->deleteLater();
            apply(generation, watcher->result(), complete);
        });
        // Set after the connection, so that a walk which finishes at once still reports.
        watcher->setFuture(QtConcurrent::run(workerPool(), std::move(work)));
    };
    // The work holds only its own copy of the path and touches no widget, so it may run on past
    // the end of this tree.
    if (!fromCache)
        start([root] { return FileTreeWalk::walk(root, 0); }, false);
    // The pool may finish the two walks in either order; apply refuses the first level once the
    // complete walk has been shown.
    start([root] { return FileTreeWalk::walk(root, FileTreeWalk::fullDepth); }, true);
    // Adjusts the body without waiting for the walks, for example to bring the outline back after
    // there was no folder.
    updateBody();
}

void FileTreeView::apply(quint64 generation, std::shared_ptr<const FileTreeSnapshot> snapshot, bool complete)
{
    // A newer reload supersedes this walk; the first level never replaces the whole.
    if (generation != m_generation || (!complete && m_completeShown))
        return;
    if (complete) {
        m_completeShown = true;
        // While the old walk is both cached and shown, it has two owners, so the retire call here
        // only drops the cache's reference. The showSnapshot call below then releases the last
        // one, and that sends the freeing to the pool.
        std::shared_ptr<const FileTreeSnapshot> &slot = cache()[snapshot->rootPath];
        std::shared_ptr<const FileTreeSnapshot> previous = std::exchange(slot, snapshot);
        retire(std::move(previous));
    }
    showSnapshot(std::move(snapshot));
    updateBody();
    // Sent after the outline and body are up to date, once with false for a first level that is
    // shown and once with true for the complete walk.
    Q_EMIT loaded(complete);
}

void FileTreeView::showSnapshot(std::shared_ptr<const FileTreeSnapshot> snapshot)
{
    // Showing the same walk again would still reset the model and collapse the outline for
    // nothing.
    if (m_model->snapshot() == snapshot)
        return;
    // Expanded folders stay expanded across a reload of the same root.
    QStringList expanded;
    // Going from the first level to the complete walk counts as the same root; a different root
    // starts collapsed.
    const bool sameRoot = snapshot && m_model->snapshot() && m_model->snapshot()->rootPath == snapshot->rootPath;
    if (sameRoot) {
        // A std::function, because the lambda has to call itself. It enters only expanded folders,
        // so the work depends on what is open rather than on the size of the project, and open
        // folders inside a collapsed one are not recorded.
        std::function<void(const QModelIndex &)> collect = [&](const QModelIndex &parent) {
            for (int row = 0, rows = m_model->rowCount(parent); row < rows; ++row) {
                const QModelIndex index = m_model->index(row, 0, parent);
                if (m_outline->isExpanded(index)) {
                    expanded.append(index.data(FileTreeModel::PathRole).toString());
                    collect(index);
                }
            }
        };
        collect({});
    }
    // Taken after the expanded paths were collected, which needs the old model. This reference
    // keeps the old nodes alive through the reset and is then the one handed to retire.
    std::shared_ptr<const FileTreeSnapshot> previous = m_model->snapshot();
    m_model->setSnapshot(std::move(snapshot));
    retire(std::move(previous));
    // Paths are used because the old indexes are void after the reset. Each parent was recorded
    // before its children, so folders open from the outside in, and one that no longer exists is
    // skipped.
    for (const QString &path : std::as_const(expanded)) {
        const QModelIndex index = m_model->indexForPath(path);
        if (index.isValid())
            m_outline->expand(index);
    }
}

void FileTreeView::updateBody()
{
    const std::shared_ptr<const FileTreeSnapshot> &shown = m_model->snapshot();
    const bool noRoot = !m_rootPath;
    // The walk on show may still be the previous root's while the new one runs, so its unreadable
    // flag counts only if the roots match.
    const bool unreadable = !noRoot && shown && shown->rootPath == *m_rootPath && shown->rootUnreadable;
    auto *empty = static_cast<EmptyState *>(m_empty);
    if (noRoot)
        empty->setTexts(QStringLiteral("No folder open"),
                        QStringLiteral("Open a project so Mirl can use file and shell tools."));
    else if (unreadable)
        empty->setTexts(QStringLiteral("This folder cannot be read."), *m_rootPath);
    // The two conditions here and for the outline are exact opposites, so one of the two bodies is
    // visible. The button goes with a missing folder only, not with one that cannot be read.
    m_empty->setVisible(noRoot || unreadable);
    m_openFolder->setVisible(noRoot);
    m_outline->setVisible(!noRoot && !unreadable);
}

void FileTreeView::activate(const QModelIndex &index)
{
    // Folders have nothing to peek at; expanding them is left to the tree view.
    if (!index.isValid() || index.data(FileTreeModel::IsDirectoryRole).toBool())
        return;
    m_vm.peekFile(QUrl::fromLocalFile(index.data(FileTreeModel::PathRole).toString()));
}

void FileTreeView::openMenu(const QPoint &at)
{
    // The position is in the viewport's coordinates, which is also why the viewport maps it to the
    // screen below.
    const QModelIndex index = m_outline->indexAt(at);
    if (!index.isValid())
        return;
    // Everything the actions need is copied out before the menu opens. exec runs an event loop in
    // which a finished walk can reset the model and void the index.
    const QString path = index.data(FileTreeModel::PathRole).toString();
    const QUrl url = QUrl::fromLocalFile(path);
    const bool isFile = !index.data(FileTreeModel::IsDirectoryRole).toBool();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("fileTreeMenu"));
    // Peeking and attaching are for files; a folder's menu starts with revealing it.
    if (isFile) {
        menu.addAction(QStringLiteral("Peek"), this, [this, url] { m_vm.peekFile(url); });
        menu.addAction(QStringLiteral("Attach to message"), this, [this, url] { m_vm.attachFile(url); });
        menu.addSeparator();
    }
    menu.addAction(QStringLiteral("Reveal in Files"), this, [path] { Desktop::shared().reveal(path); });
    menu.addAction(QStringLiteral("Copy path"), this, [path] { QApplication::clipboard()->setText(path); });
    // Offered only when the view model can give a relative path, and that value is captured with
    // the action.
    if (const std::optional<QString> relative = m_vm.relativePath(url, std::nullopt))
        menu.addAction(QStringLiteral("Copy project path"), this,
                       [relative] { QApplication::clipboard()->setText(*relative); });
    menu.exec(m_outline->viewport()->mapToGlobal(at));
}

void FileTreeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    FrostPanelBackground{MirlTheme::FrostRole::panel}.paint(painter, rect(), StageBackdrop::of(this)->contextFor(this));
    // "Project" and the divider under the header.
    const int top = m_embedded ? 0 : kTopStripHeight;
    // The box reaches from the top to the padding below the button. QRect's bottom() is the last
    // row inside, hence the 1: a button at y = 10 with height 28 ends at 37, so the box is 37 + 10
    // + 1 = 48 high.
    const QRect headerBox(int(kHeaderPadH), top, width() - int(kHeaderPadH) * 2,
                          m_refresh->geometry().bottom() + int(kHeaderPadV) + 1 - top);
    painter.setFont(Style::font(Style::FontSize::subheadline, Style::Weight::semibold));
    painter.setPen(MirlTheme::text());
    painter.drawText(headerBox, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Project"));
    // In the same example the box ends at row 47 and the divider takes row 48, the pixel that the
    // column keeps free below the header.
    painter.fillRect(QRectF(0, headerBox.bottom() + 1, width(), 1), MirlTheme::faded(MirlTheme::border(), kDividerOpacity));
    // The window-level panel ends in a rule against the stage.
    if (!m_embedded)
        painter.fillRect(QRectF(width() - 1, 0, 1, height()), MirlTheme::border());
}
