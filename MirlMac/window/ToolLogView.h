#pragma once
#include "model/ToolLogEntry.h"

#include <QAbstractItemDelegate>
#include <QColor>
#include <QListView>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

class ActivitySpinner;
class AppViewModel;
class IconButton;
class QMenu;
class QStackedLayout;
class ToolLogModel;

// Paints every row of the tool log: the tool's name and its status badge,
// the start of its arguments (three lines at most), the start of its result
// (eight lines at most; while a shell command runs, its latest output) and,
// when the arguments name a path, the "Reveal in Files" action. The result opens in a read-only field for selecting and
// copying when clicked.
class ToolLogDelegate : public QAbstractItemDelegate
{
    Q_OBJECT
public:
    static constexpr double kSide = 12;
    static constexpr double kPadY = 4;
    static constexpr double kSpacing = 6;
    static constexpr double kNameGap = 8;
    static constexpr int kArgumentLines = 3;
    static constexpr int kResultLines = 8;
    static constexpr double kArgumentOpacity = 0.82;
    static constexpr double kResultOpacity = 0.92;
    static constexpr double kBadgePadX = 6;
    static constexpr double kBadgePadY = 2;
    static constexpr double kBadgeFillOpacity = 0.18;
    static constexpr double kRevealIconGap = 4;

    // The badge colour of a status.
    static QColor color(ToolLogEntry::Status status);

    struct Layout
    {
        QRectF name;
        QRectF badge;
        QRectF arguments;
        QRectF result; // empty without a result
        QRectF reveal; // empty without a path
    };
    Layout layout(const QModelIndex &index, const QRectF &rect) const;

    explicit ToolLogDelegate(QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The list of the tool log: one view, rows painted by `ToolLogDelegate`.
class ToolLogList : public QListView
{
    Q_OBJECT
public:
    ToolLogList(ToolLogModel &model, QWidget *parent = nullptr);
    ToolLogModel &entries() const { return m_model; }
    ToolLogDelegate *rowDelegate() const { return m_delegate; }
    // The context menu of a row: empty (null) when its arguments name no path.
    QMenu *buildMenu(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    ToolLogModel &m_model;
    ToolLogDelegate *m_delegate;
};

// The tool log panel at the trailing edge of the main window: a band under
// the title bar, the header ("Tool log", a spinner while any session runs,
// the close button), then the list of every tool call since launch, newest
// first, or the empty state.
class ToolLogView : public QWidget
{
    Q_OBJECT
public:
    // The 1-pt rule at the leading edge against the stage.
    static constexpr double kRuleWidth = 1;
    static constexpr double kTitleBand = 52;
    static constexpr double kHeaderPadX = 12;
    static constexpr double kHeaderPadY = 10;
    static constexpr double kHeaderIconGap = 6;
    static constexpr double kEmptySpacing = 10;
    static constexpr double kEmptyPadding = 16;

    explicit ToolLogView(AppViewModel &app, QWidget *parent = nullptr);

    ToolLogModel &entries() const { return *m_model; }
    ToolLogList *list() const { return m_list; }
    IconButton *closeButton() const { return m_close; }
    ActivitySpinner *spinner() const { return m_spinner; }
    // The empty state is shown (no entry yet).
    bool showsEmptyState() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    AppViewModel &m_app;
    ToolLogModel *m_model;
    ToolLogList *m_list;
    IconButton *m_close;
    ActivitySpinner *m_spinner;
    QWidget *m_header;
    QWidget *m_empty;
    QStackedLayout *m_stack;
    // The painted backdrop and what it was painted for.
    struct PanelKey
    {
        QSize size;
        qreal ratio = 1;
        QString skin;
        qint64 stage = 0;
        QSize window;
        QPoint origin;
        bool operator==(const PanelKey &) const = default;
    };
    PanelKey m_panelKey;
    QPixmap m_panel;
};
