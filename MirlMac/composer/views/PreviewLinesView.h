#pragma once
#include <QAbstractScrollArea>
#include <QList>
#include <QString>

// A read-only, selectable view of a long plain text (a diff, a command) in a
// monospaced font, that paints only the lines in view. Taking a text costs
// one pass over it to find its lines; wrapping is worked out from character
// counts (every character one cell wide, a tab up to the next multiple of
// four), so a text of thousands of lines opens and scrolls without laying
// any of it out. Nothing is cut: every line is reachable by scrolling, and
// the selection copies the original text, tabs included.
class PreviewLinesView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr int kTabWidth = 4;

    explicit PreviewLinesView(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString toPlainText() const { return m_text; }
    bool isReadOnly() const { return true; }
    Qt::TextInteractionFlags textInteractionFlags() const
    {
        return Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    }
    qsizetype lineCount() const { return m_lineStart.size(); }

    // The wrapped height of the text at `width`, counted only up to `limit`.
    int textHeight(int width, int limit) const;
    // Characters per row at the viewport's width.
    int wrapColumns() const { return columnsFor(viewport()->width()); }

    QString selectedText() const;
    bool hasSelection() const { return m_anchor != m_cursor; }
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // A place in the text: a line and a display column in it.
    struct Place
    {
        qsizetype line = 0;
        qsizetype column = 0;
        auto operator<=>(const Place &) const = default;
    };
    QStringView line(qsizetype index) const;
    // The line with tabs turned into spaces.
    QString displayLine(qsizetype index) const;
    qsizetype displayLength(qsizetype index) const;
    // The index in the line of a display column.
    qsizetype sourceIndex(qsizetype index, qsizetype column) const;
    int columnsFor(int width) const;
    int rowHeight() const;
    double cellWidth() const;
    void relayout();
    Place placeAt(const QPoint &viewportPoint) const;

    QString m_text;
    QList<qsizetype> m_lineStart;
    QList<qsizetype> m_displayLength;
    // The first wrapped row of each line at the current width, and one past the last.
    QList<qsizetype> m_rowStart;
    int m_columns = 1;
    Place m_anchor;
    Place m_cursor;
    bool m_selecting = false;
};
