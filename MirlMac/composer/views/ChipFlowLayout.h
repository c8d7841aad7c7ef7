#pragma once
#include "composer/ChipFlow.h"

#include <QLayout>
#include <QList>
#include <optional>

// A layout that wraps its widgets like words: each at its size hint, left to
// right, a new row when the next one would not fit (see ChipFlow). Its height
// follows the width it is given. A child that wraps its own content (one with
// a height for its width) and is wider than the layout gets the layout's
// width and the height it needs there; any other child keeps its size.
class ChipFlowLayout : public QLayout
{
public:
    ChipFlowLayout(double spacing, double lineSpacing, QWidget *parent = nullptr);
    ~ChipFlowLayout() override;

    const ChipFlow &flow() const { return m_flow; }

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    QList<QSizeF> visibleSizes(std::optional<int> width = std::nullopt) const;
    QList<QLayoutItem *> visibleItems() const;

    ChipFlow m_flow;
    QList<QLayoutItem *> m_items;
};
