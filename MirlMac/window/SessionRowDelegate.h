#pragma once
#include "session/SessionListModel.h"

#include <QAbstractItemDelegate>
#include <QColor>
#include <QHash>
#include <QPainterPath>
#include <QPixmap>
#include <QSet>
#include <QRectF>
#include <optional>

// Paints every row of the session list: the "Sessions" heading, the empty
// line, the "Archived" group label and the session rows (lane toggle, title
// area with its marks, lane folder button, actions button, selection fill).
// One delegate for the whole list; the view asks it where each part of a row
// lies for clicks and tooltips.
class SessionRowDelegate : public QAbstractItemDelegate
{
    Q_OBJECT
public:
    // The list's insets.
    static constexpr double kListSide = 6;   // leading and trailing
    static constexpr double kRowGap = 1;     // between consecutive rows
    // A session row.
    static constexpr double kRowPadY = 1;
    static constexpr double kRowTrailing = 2;
    static constexpr double kItemGap = 4;
    static constexpr double kRowRadius = 8;
    static constexpr double kToggleWidth = 18;
    static constexpr double kToggleHeight = 22;
    static constexpr double kChevronSize = 9;
    static constexpr double kChevronOpacity = 0.72;
    static constexpr double kDotSide = 6;
    static constexpr double kDotShiftX = 3;
    static constexpr double kDotShiftY = 2;
    static constexpr double kFolderSize = 11;
    static constexpr double kFolderOpacity = 0.62;
    static constexpr double kActionsWidth = 16;
    static constexpr double kActionsHeight = 20;
    static constexpr double kActionsSize = 13;
    // The title area.
    static constexpr double kTitleGap = 6;
    static constexpr double kUnreadSide = 7;
    static constexpr double kAgentMarkSize = 11;
    static constexpr double kAgentMarkMaxWidth = 44;
    static constexpr double kSmallMarkSize = 10; // order mark, lane chip, desk pulse
    static constexpr double kPhraseSize = 12;
    static constexpr int kPhraseLines = 2;
    static constexpr double kPhraseReadOpacity = 0.78;
    static constexpr double kPhraseUnreadOpacity = 0.92;
    static constexpr double kWhenSize = 10;
    static constexpr double kPromptPadY = 3;
    static constexpr double kPromptLineGap = 1;
    // Selection fills.
    static constexpr double kSelectedFillDark = 0.22;
    static constexpr double kSelectedFillLight = 0.16;
    static constexpr double kSplitFillDark = 0.10;
    static constexpr double kSplitFillLight = 0.07;
    // Heading, empty line and group label.
    static constexpr double kHeadingLead = 8;
    static constexpr double kHeadingTop = 8;
    static constexpr double kHeadingBottom = 4;
    static constexpr double kGroupSide = 8;
    static constexpr double kGroupTop = 10;
    static constexpr double kGroupChevronSize = 9;
    static constexpr double kGroupChevronGap = 6;

    // The fixed colours: what waits on the user and the "compacting" chip.
    static QColor attentionRed();
    static QColor compactingAmber(bool lightSkin);

    // Where the parts of a session row lie inside its rectangle.
    struct Layout
    {
        QRectF fill;    // the rounded background
        QRectF toggle;  // the lane toggle or its empty place
        QRectF title;   // the title button (the whole title area)
        QRectF folder;  // the lane folder button; empty when not shown
        QRectF actions; // the actions menu button (kept while hidden)
        QRectF pulse;   // the lane-desk pulse; empty when none
    };
    Layout layout(const SessionRow &row, const QRectF &rect, bool hovered) const;
    // Where the keyboard focus ring of `row` goes (`rect` is the row's
    // rectangle); empty for rows the keyboard does not stop at.
    QPainterPath focusOutline(const SessionRow &row, const QRectF &rect) const;
    // The width left to the title text in a title area `areaWidth` wide.
    static double titleTextWidth(const SessionRow &row, double areaWidth);

    // The row the pointer is over and whether the view has the keyboard focus;
    // the view keeps them up to date.
    void setHoveredRow(int row) { m_hoveredRow = row; }
    int hoveredRow() const { return m_hoveredRow; }

    explicit SessionRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The height of a row drawn `width` wide.
    int rowHeight(const SessionRow &row, int width) const;

private:
    struct LineHeights
    {
        double heading = 0, caption = 0, group = 0, title = 0, when = 0;
    };
    const LineHeights &lineHeights() const;
    void paintSession(QPainter &painter, const SessionRow &row, const QRectF &rect, bool hovered, bool focused) const;
    void paintTitleArea(QPainter &painter, const SessionRow &row, const QRectF &area, QRectF *pulseRect) const;
    void paintRow(QPainter &painter, const SessionRow &row, const QRectF &rect, bool hovered, bool focused) const;

    int m_hoveredRow = -1;
    // While the window is in a live resize each step repaints the whole list
    // though no row changes: each row shown is kept as the picture it was
    // painted into, with what it shows, and laid again while that holds.
    struct KeptRow
    {
        SessionRow row;
        QSize size;
        bool hovered = false;
        bool focused = false;
        QString skin;
        QRgb surface = 0; // the glass and the ink the row's colours are read against
        QRgb text = 0;
        qreal dpr = 1;
        QPixmap picture;
        bool sameLook(const KeptRow &o) const
        {
            return row == o.row && size == o.size && hovered == o.hovered && focused == o.focused && skin == o.skin
                && surface == o.surface && text == o.text && dpr == o.dpr;
        }
    };
    mutable QHash<int, KeptRow> m_keptRows;
    // The rows the live resize under way painted as usual.
    mutable QSet<int> m_liveShown;
    mutable std::optional<LineHeights> m_lines;
    // The height of each prompt phrase at the width it was last measured at.
    mutable QHash<QString, std::pair<double, double>> m_phraseHeights;
};
