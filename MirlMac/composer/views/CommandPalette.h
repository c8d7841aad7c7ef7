#pragma once
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class AppViewModel;
class IconButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// One command of the palette: its row's texts and symbol, the hint of the
// menu shortcut that does the same (shown only; the palette binds no key to
// it), extra lower-case search words, and what it does.
struct PaletteCommand
{
    QString id;
    QString title;
    QString subtitle;
    QString systemImage;
    std::optional<QString> shortcutHint;
    QStringList keywords;
    std::function<void()> action;
};

// A keyboard-first sheet over the window that lists the application's
// commands, narrows them as the user types and runs the chosen one. The list
// is built afresh from the view model each time it is shown, so its texts
// follow the state of the moment. The selected row (the first match until
// the arrow keys move it) shows on an accent wash; Return runs it, Esc closes.
class CommandPaletteView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeaderSpacing = 10;
    static constexpr int kHeaderPadding = 16;
    static constexpr int kRuleHeight = 1;
    static constexpr int kListMaxHeight = 360;
    static constexpr int kListSpacing = 2;
    static constexpr int kListPaddingY = 6;
    static constexpr int kEmptyPadding = 24;
    static constexpr int kSearchSymbolSize = 16;
    static constexpr double kCornerRadius = 18;

    explicit CommandPaletteView(AppViewModel &model, QWidget *parent = nullptr);

    // The commands, in their fixed order, with the texts of the model's state now.
    static QList<PaletteCommand> commands(AppViewModel &model);
    // The commands whose title, subtitle or a keyword contains the trimmed,
    // lower-cased query, in their order; all of them for a blank query.
    static QList<PaletteCommand> filter(const QList<PaletteCommand> &commands, const QString &query);
    QList<PaletteCommand> filtered() const;

    // Closes the palette, then runs the command on a later turn of the event loop.
    void run(const PaletteCommand &command);
    // What Return in the search field does: runs the selected match, if any.
    void submit();
    // The selected row: the first of each new list; the arrow keys in the
    // search field move it.
    int selectedIndex() const { return m_selected; }
    void select(int index);

    QLineEdit *searchField() const { return m_field; }
    IconButton *clearButton() const { return m_clear; }
    // The rows shown now, in order (their accessible names are the titles).
    QList<QWidget *> rows() const;
    bool showsNoMatches() const;

    // The builder the window's content view takes: the palette centred across
    // `overlay`, following its width; the content view sets its top (under
    // its title band).
    static std::function<QWidget *(QWidget *)> factory(AppViewModel &model);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void fitHeight();

    AppViewModel &m_model;
    QLineEdit *m_field = nullptr;
    IconButton *m_clear = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QLabel *m_empty = nullptr;
    QList<QPointer<QWidget>> m_rows;
    // What the rows show now, to rebuild only when it changed.
    QStringList m_shownKey;
    int m_selected = 0;
};
