#pragma once
#include "theme/UISkin.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QGridLayout;
class QLineEdit;
class QScrollArea;
class QVariantAnimation;
class SkinStore;
class SkinPanelButton;

// The skin catalogue: every loaded skin as a grid of swatches, narrowed by
// kind (All, Dark, Light) and by a search text. A click applies a skin;
// "Surprise me" rolls one from what the grid shows; Undo and Redo step
// through the skins applied in this run. A card over the grid shows the
// applied skin. Everything lives in the store; the panel keeps only its
// search text and filter, and starts afresh each time it is built.
class SkinDesignPanel : public QWidget
{
    Q_OBJECT
public:
    enum class Filter { all, dark, light };

    static constexpr int kWidth = 380;
    static constexpr int kPadding = 14;
    static constexpr int kRowSpacing = 12;
    static constexpr int kItemSpacing = 8;
    static constexpr int kGridMaxHeight = 320;
    static constexpr int kGridColumns = 3;
    static constexpr int kGridSpacing = 8;
    static constexpr int kGridTopPadding = 2;
    static constexpr int kGridBottomPadding = 4;
    static constexpr int kSearchMaxWidth = 160;
    static constexpr int kScrollDuration = 280;

    explicit SkinDesignPanel(SkinStore &store, QWidget *parent = nullptr);

    // The skins the grid shows: the filter's list, narrowed by the search
    // (name, id or blurb, ignoring case), sorted by name.
    static QList<UISkin> filteredSkins(const SkinStore &store, Filter filter, const QString &query);
    QList<UISkin> filteredSkins() const;
    // The applied skin's name, and its blurb after " · " when it has one.
    static QString currentCaption(const UISkin &skin);

    Filter filter() const { return m_filter; }
    void setFilter(Filter filter);
    QLineEdit *searchField() const { return m_search; }
    SkinPanelButton *surpriseButton() const { return m_surprise; }
    SkinPanelButton *undoButton() const { return m_undo; }
    SkinPanelButton *redoButton() const { return m_redo; }
    SkinPanelButton *filterButton(Filter filter) const;
    QScrollArea *grid() const { return m_scroll; }
    // The ids of the cells shown, in order.
    QStringList cellIDs() const;
    QWidget *cell(const QString &id) const;

    void surpriseMe();
    void undo();
    void redo();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Marks the cell of the skin that is on as the one Tab enters the grid on.
    void markCurrentCell();
    class Header;
    class ResultCard;
    void refresh();
    void rebuildGrid();
    // Centres the cell of `id` in the grid after the current update; nothing
    // when no cell has that id.
    void scrollToLanded(const QString &id, bool animated);

    SkinStore &m_store;
    Filter m_filter = Filter::all;
    Header *m_header = nullptr;
    ResultCard *m_card = nullptr;
    SkinPanelButton *m_surprise = nullptr;
    SkinPanelButton *m_undo = nullptr;
    SkinPanelButton *m_redo = nullptr;
    QList<SkinPanelButton *> m_filters;
    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_gridHost = nullptr;
    QGridLayout *m_gridLayout = nullptr;
    QList<QPointer<QWidget>> m_cells;
    QVariantAnimation *m_scrollAnimation = nullptr;
};

// A small painted button of the panel: a symbol and/or a title, on a plain
// bordered fill or, prominent, on the skin's accent; checkable ones show
// their checked state in the accent (the filter's segments).
class SkinPanelButton : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 26;
    static constexpr int kPadX = 10;
    static constexpr int kSymbolSize = 13;
    static constexpr int kSymbolGap = 6;
    static constexpr double kRadius = 7;

    SkinPanelButton(const QString &symbol, const QString &title, bool prominent, QWidget *parent = nullptr);
    void setCheckable(bool checkable) { m_checkable = checkable; }
    bool isChecked() const { return m_checked; }
    void setChecked(bool checked);
    void click();
    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_symbol;
    QString m_title;
    bool m_prominent;
    bool m_checkable = false;
    bool m_checked = false;
    bool m_pressed = false;
};
