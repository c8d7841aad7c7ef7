#pragma once
#include <QLayout>
#include <QList>
#include <functional>
#include <optional>

// Two controls fitted to the width offered: side by side at their ideal
// sizes, `spacing` apart, when that fits the width; otherwise stacked,
// leading-aligned, `spacing` apart. Only the horizontal fit is tested. The
// owner hears which arrangement was laid out, e.g. to change tooltips.
class ButtonPairLayout : public QLayout
{
public:
    explicit ButtonPairLayout(int spacing, QWidget *parent = nullptr);
    ~ButtonPairLayout() override;

    // Called with true (side by side) or false (stacked) whenever a layout
    // pass changes the arrangement, and for the first pass.
    void setArrangementHandler(std::function<void(bool sideBySide)> handler);
    bool isSideBySide() const { return m_sideBySide.value_or(true); }
    // Whether the pair fits side by side in `width`.
    bool fitsSideBySide(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int sideBySideWidth() const;

    QList<QLayoutItem *> m_items;
    int m_spacing;
    std::optional<bool> m_sideBySide;
    std::function<void(bool)> m_handler;
};
