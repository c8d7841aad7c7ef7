#pragma once
#include "model/ToolCallRecord.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class FoldToggle;
class InkLabel;

// A run of tool calls, folded: one quiet crumb line with a chevron. Opening it
// lists the run's notes, then one detail line per call (at most three lines
// each). The notes and details are laid out only while open; the fold state
// lives as long as the widget. With no notes this is how a message's own tool
// calls are shown.
class FoldedTools : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kSpacing = 6;
    static constexpr double kListSpacing = 3;
    static constexpr double kListInset = 2;
    static constexpr double kCrumbOpacity = 0.78;
    static constexpr double kNoteSize = 11.5;
    static constexpr double kNoteOpacity = 0.62;
    static constexpr double kDetailOpacity = 0.72;
    static constexpr int kDetailMaxLines = 3;

    FoldedTools(const QList<ToolCallRecord> &tools, const QStringList &notes, QWidget *parent = nullptr);

    // Same calls and notes keep the fold state; new ones start closed.
    void setTools(const QList<ToolCallRecord> &tools, const QStringList &notes = {});
    // The luminance of the stage under the group; a light one takes dark ink.
    void setFloorLuminance(double floor);
    bool isOpen() const;
    void setOpen(bool open);
    FoldToggle *toggle() const { return m_toggle; }
    // The texts shown while open, notes first, in order.
    QStringList shownTexts() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // The fold opened or closed; the height changed.
    void toggled(bool open);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildList();
    void relayout();
    int layoutAt(int width, bool apply) const;

    QList<ToolCallRecord> m_tools;
    QStringList m_notes;
    QStringList m_details;
    FoldToggle *m_toggle = nullptr;
    QList<InkLabel *> m_labels; // notes, then details; empty while closed
    double m_floor = 0;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};
