#pragma once
#include "kit/GlassControl.h"

#include <QColor>
#include <optional>

class QVariantAnimation;

// A push button painted by itself (the settings window's, its sheets' and
// the stage panel's): an optional leading symbol, the title (drawn as
// written; an '&' is never a mnemonic) and an optional trailing symbol, in
// one of three looks. A busy button shows
// a small spinner in place of its label.
class ActionButton : public GlassControl
{
    Q_OBJECT
public:
    enum class Look {
        bordered,          // a quiet grey fill with a thin edge
        borderedProminent, // filled with the tint (the skin's accent by default)
        link,              // accent text, no fill
    };

    static constexpr double kPaddingX = 12;
    static constexpr double kPaddingY = 6;
    static constexpr double kRadius = 7;
    static constexpr double kGap = 6; // symbol to title
    static constexpr double kBorderedFillOpacity = 0.10;
    static constexpr double kBorderedEdgeOpacity = 0.12;
    static inline const QColor kDestructiveRed = QColor(255, 69, 58);
    // The opaque grey of the card these buttons sit on, which their ink is
    // made readable against.
    static constexpr double kCardFillWhite = 0.12;
    // A disabled label stands at about this contrast on its faded fill: it
    // still reads (3:1) but no longer like an enabled one.
    static constexpr double kDisabledInkCeiling = 3.4;
    static constexpr double kDisabledStep = 0.02;
    // `ink` (opaque or not, over `surface`) brought down to the disabled contrast.
    static QColor disabledInk(const QColor &ink, const QColor &surface);

    ActionButton(const QString &title, Look look, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    Look look() const { return m_look; }
    // A button whose weight follows the state (the action that matters now
    // is the prominent one).
    void setLook(Look look);
    void setLeadingSymbol(const QString &symbol);
    void setTrailingSymbol(const QString &symbol);
    // Destructive buttons draw their title in red.
    void setDestructive(bool destructive);
    bool isDestructive() const { return m_destructive; }
    // The prominent fill; the accent when unset.
    void setFillTint(std::optional<QColor> tint);
    void setTitleWeight(QFont::Weight weight);
    // Shows a spinner in place of the label.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QColor fillColor() const;
    QColor inkColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont() const;
    double symbolSide() const;

    QString m_title;
    Look m_look;
    QString m_leading;
    QString m_trailing;
    bool m_destructive = false;
    bool m_busy = false;
    std::optional<QColor> m_fillTint;
    QFont::Weight m_weight = QFont::Normal;
    QVariantAnimation *m_turn;
};
