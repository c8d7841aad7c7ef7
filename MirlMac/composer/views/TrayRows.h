#pragma once
#include "kit/GlassControl.h"
#include "theme/Style.h"

#include <QFont>
#include <QWidget>
#include <functional>
#include <optional>

// The pieces tray popovers are made of: rows that act when clicked, thin
// dividers and painted texts. Rows span the popover's width and are
// clickable over their whole rectangle; they show the keyboard focus as a
// ring inside the row and draw no hover background.

// A popover row: an optional leading symbol, a title with an optional badge
// and an optional second line, and a trailing mark: a check mark on the
// current row, or a fixed symbol. The current row may also be highlighted.
class TrayRow : public GlassControl
{
    Q_OBJECT
public:
    // The layouts the popovers use.
    enum class Kind {
        action, // symbol and title on one line, 12 pt medium (project menu, settings rows)
        mode,   // symbol in a 16 pt column, title over subtitle (permission menu)
        choice, // title (and badge) over subtitle, highlighted when current (model picker)
    };

    static constexpr double kTitleSize = Style::FontSize::callout;
    static constexpr double kSubtitleSize = Style::FontSize::caption;
    static constexpr double kBadgeSize = Style::FontSize::symbolSmall;
    static constexpr double kBadgePaddingX = 5;
    static constexpr double kBadgePaddingY = 1;
    static constexpr double kBadgeGap = Style::Spacing::small;
    static constexpr double kBadgeFillOpacity = 0.14; // accent
    static constexpr double kMarkSize = 11;
    static constexpr double kTrailingSymbolSize = 10;
    static constexpr double kModeSymbolColumn = 16;
    static constexpr double kModeSymbolSize = 13; // the popover's default text size
    static constexpr double kActionSymbolSize = 13;
    static constexpr double kActionGap = Style::Spacing::small;
    static constexpr double kPaddingY = Style::Spacing::medium;
    static constexpr double kMinSpacer = Style::Spacing::medium;
    // The current row's highlight: inset from the row's sides, rounded.
    static constexpr double kHighlightInset = Style::Spacing::small;
    static constexpr double kHighlightRadius = Style::Radius::tile;
    static constexpr double kHighlightLight = 0.10; // accent, light skins
    static constexpr double kHighlightDark = 0.14;  // accent, dark skins

    TrayRow(Kind kind, const QString &title, const QString &symbol = {}, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QString title() const { return text(); }
    void setTitle(const QString &title);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString &subtitle);
    // The subtitle in the monospaced face (a model id).
    void setMonospacedSubtitle(bool monospaced);
    QString badge() const { return m_badge; }
    void setBadge(const QString &badge);
    // A symbol always drawn at the trailing end (instead of the check mark).
    void setTrailingSymbol(const QString &symbol);
    // The current row carries the check mark (and, for choices, the highlight).
    bool isCurrent() const { return m_current; }
    void setCurrent(bool current);
    // An inert row shows like the others but takes no clicks and no focus.
    bool isInert() const { return m_inert; }
    void setInert(bool inert);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    double paddingX() const;
    double spacing() const;
    QFont titleFont() const;
    QFont subtitleFont() const;
    QRectF highlightRect() const;
    void changed();

    Kind m_kind;
    QString m_symbol;
    QString m_subtitle;
    bool m_monospaced = false;
    QString m_badge;
    QString m_trailingSymbol;
    bool m_current = false;
    bool m_inert = false;
};

// A 1 pt line across a popover, white at `opacity`, with room around it.
class TrayDivider : public QWidget
{
public:
    TrayDivider(double opacity, const QMargins &insets, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity;
    QMargins m_insets;
};

// A painted text: one line cut with "…" or wrapped onto as many lines as it
// needs, in a font and a colour read at paint time.
class TrayText : public QWidget
{
public:
    TrayText(const QString &text, const QFont &font, std::function<QColor()> color, bool wrap,
             QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // Room around the text.
    void setPadding(const QMargins &padding);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QFont m_font;
    std::function<QColor()> m_color;
    bool m_wrap;
    QMargins m_padding;
};

// White at an opacity, as a colour provider for `TrayText`.
std::function<QColor()> trayWhite(double opacity);
