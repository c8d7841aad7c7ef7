#pragma once
#include "imagine/ImagineComposerRules.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>

class PromptField;
class ImagineReferenceChip;
class ImagineStillActionChip;
class ImagineStore;
class ImagineView;
class QMenu;
class QVariantAnimation;

// One chip of the composer card's option row: a symbol and a short title on
// a faint capsule. A menu chip opens its single-choice menu; the sources chip
// is a plain button.
class ImagineOptionChip : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr double symbolSize = 10;
    static constexpr double titleSize = 11;
    static constexpr double spacing = 4;
    static constexpr double paddingX = 8;
    static constexpr double paddingY = 5;

    ImagineOptionChip(ImagineComposer::OptionChip kind, QWidget *parent = nullptr);
    ImagineComposer::OptionChip kind() const { return m_kind; }
    void setLabel(const QString &title, const QString &symbol);
    QString title() const { return m_title; }
    // Builds the menu the chip opens; none for a plain button.
    void setMenuFactory(std::function<QMenu *(QWidget *parent)> factory) { m_menuFactory = std::move(factory); }
    // The menu as the chip would open it now; the caller owns it.
    QMenu *makeMenu();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    QFont titleFont() const;
    ImagineComposer::OptionChip m_kind;
    QString m_title;
    QString m_symbol;
    std::function<QMenu *(QWidget *)> m_menuFactory;
};

// The round film and Sparkle buttons: a symbol in a circle on
// the tray's fill, with a ring whose colour and width tell the state.
class ImagineRoundButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr double side = 26;
    static constexpr double symbolSize = 11;

    explicit ImagineRoundButton(QWidget *parent = nullptr, double side = ImagineRoundButton::side);
    void setLook(const QString &symbol, const QColor &ink, bool activeFill, const QColor &ring, double ringWidth);
    QString symbol() const { return m_symbol; }
    double ringWidth() const { return m_ringWidth; }
    bool activeFill() const { return m_activeFill; }
    QSize sizeHint() const override { return QSize(int(m_side), int(m_side)); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_side;
    QString m_symbol;
    QColor m_ink;
    QColor m_ring;
    bool m_activeFill = false;
    double m_ringWidth = 1;
};

// The Imagine composer card: the mode pill and title, the canvas still's
// reference chip, the prompt field with its placeholder, and the bottom row
// of option chips, the undo-delete chip, the compact still actions, the
// stage-control tray, the film button and the Sparkle button, on the
// Imagine text glass. Return in the field generates; Ctrl+Return presses the Sparkle button while it is enabled.
// Files dropped on the card go to the screen's reference drop.
class ImagineComposerCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr double maxWidth = 720;
    static constexpr double cornerRadius = 18;
    static constexpr double rowPaddingX = 12;
    static constexpr double titleRowTop = 10;
    static constexpr double titleRowBottom = 2;
    static constexpr double titleSpacing = 8;
    static constexpr double pillPaddingX = 10;
    static constexpr double pillPaddingY = 5;
    static constexpr double pillTextSize = 11;
    static constexpr double referenceRowTop = 6;
    static constexpr double fieldPaddingX = 16;
    static constexpr double fieldPaddingTop = 16;
    static constexpr double fieldPaddingBottom = 10;
    static constexpr double promptMinHeight = 32;
    static constexpr double bottomPaddingBottom = 12;
    static constexpr double groupSpacing = 10;
    static constexpr double wrappedRowSpacing = 8;
    static constexpr double minGap = 12;

    ImagineComposerCard(ImagineView &view, QWidget *parent = nullptr);

    PromptField *promptField() const { return m_field; }
    ImagineRoundButton *filmButton() const { return m_film; }
    ImagineRoundButton *generateButton() const { return m_sparkle; }
    QAbstractButton *undoDeleteChip() const { return m_undo; }
    // How far the undo chip has come in: 0 gone … 1 shown. It fades and
    // grows from 0.92 as it comes and the reverse as it goes.
    double undoDeleteChipShown() const;
    // The stage-control tray at the trailing end of the chip row, before the
    // film and Sparkle buttons (the card takes ownership); its microphone
    // dictates into the prompt.
    void setTrayRight(QWidget *tray);
    QWidget *trayRight() const { return m_trayRight; }
    // A dictated text replaces the prompt; the raised revision makes the
    // field take it even while it has the keyboard focus.
    void takeDictatedText(const QString &text);
    quint64 externalRevision() const { return m_externalRevision; }
    ImagineReferenceChip *referenceChip() const { return m_reference; }
    ImagineStillActionChip *trayStillChip() const { return m_trayChip; }
    QList<ImagineOptionChip *> optionChips() const;
    ImagineOptionChip *optionChip(ImagineComposer::OptionChip kind) const;
    QString modeTitle() const { return m_modeTitle; }
    // The placeholder while the prompt is blank; empty otherwise.
    QString placeholderText() const;
    bool isDropTargeted() const { return m_dropTargeted; }
    // The Ctrl+Return shortcut: presses the Sparkle button when it is enabled.
    void sparkleShortcut();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followStore();
    void followTypography();
    void showUndoChip(bool shown);
    void layoutChildren();
    QMenu *optionMenu(ImagineComposer::OptionChip kind, QWidget *parent);
    double titleRowHeight() const;
    double layoutHeight(double width) const;
    // The trailing group of the chip row, in order (undo chip, still chip,
    // tray or microphone, film, Sparkle).
    QList<QWidget *> actionWidgets() const;
    // The option chips and the trailing group fit one row of a card this
    // wide; otherwise the group takes a row of its own below the chips.
    bool chipRowFits(double cardWidth) const;
    QFont pillFont() const;
    QRectF cardRect() const;
    // The mode pill at the start of the title row.
    QRectF pillRect() const;

    ImagineView &m_view;
    ImagineStore &m_store;
    PromptField *m_field;
    ImagineReferenceChip *m_reference;
    // What assistive technology reads of the painted mode pill.
    QWidget *m_pill;
    QList<ImagineOptionChip *> m_chips;
    QAbstractButton *m_undo;
    ImagineStillActionChip *m_trayChip = nullptr;
    ImagineRoundButton *m_film;
    ImagineRoundButton *m_sparkle;
    QVariantAnimation *m_undoAnimation;
    QString m_modeTitle;
    quint64 m_externalRevision = 0;
    QPointer<QWidget> m_trayRight;
    bool m_dropTargeted = false;
    bool m_syncing = false;
    bool m_undoWanted = false;
};
