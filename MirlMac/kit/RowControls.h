#pragma once
#include "chat/MessageInks.h"
#include "theme/FrostedGlass.h"
#include "theme/GlassCache.h"
#include "kit/GlassControl.h"
#include "theme/Symbols.h"

#include <QFont>
#include <QKeyEvent>
#include <QTextLayout>
#include <QWidget>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// Small building blocks shared by the transcript rows: an icon button with an
// optional rounded chip behind its symbol, a selectable plain-text label whose
// ink is read from the skin, a frosted capsule with a soft shadow, and the
// line clamp used by one-line crumbs and short detail lines.

using InkFn = std::function<QColor()>;

// What a row's text in `rect` of `place` stands on, from its darkest to its
// lightest: its bubble as painted over the stage there (read from the
// window's backdrop blurred as the bubble's glass blurs it), or the stage.
// The place is read on a coarse grid of the window and remembered, so a
// scrolled row mostly finds what it stands on already measured.
// `shade` is the bubble's reading shade (MessageInks::readingShade).
MessageInks::Span rowSurfaceUnder(double bubbleVisibility, const QWidget *place, const QRectF &rect,
                                  MessageInks::Bubble bubble = MessageInks::Bubble::assistant, double shade = 0);
// The stage as the glass blurs it under `rect` of `place`, darkest to lightest.
MessageInks::Span stageSpanUnder(const QWidget *place, const QRectF &rect);

// The ink of text drawn straight on the stage at `place`: the stage ink for
// the floor's mean luminance, faded to `opacity`, then made to read on the
// stage's colour right under `place` (a dark sky over a light photograph).
QColor stageInkAt(const QWidget *place, double floorLuminance, double opacity);

// A symbol centred in a square that takes clicks over its whole area. Its
// chip (a rounded rectangle with fill and hairline edge) is drawn inset by
// `chipInset` from the square, so a padded hit area can surround a smaller
// visible chip. Colours are asked for at every paint.
class RowButton : public GlassControl
{
    Q_OBJECT
public:
    RowButton(const QString &symbol, const QString &accessibleName, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // The accessible name and the tooltip together.
    void setLabel(const QString &label);
    void setSymbolSize(double points);
    void setWeight(Symbols::Weight weight);
    // The side of the square (the hit area), in points.
    void setSquare(double points);
    void setInk(InkFn ink);
    void setChip(InkFn fill, InkFn edge, double radius, double chipInset);
    // The ink drawn now.
    QColor currentInk() const;
    // The whole button drawn at this opacity (0 … 1), for fading in and out.
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    QPainterPath outline() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    double m_symbolSize = 12;
    double m_square = 32;
    Symbols::Weight m_weight = Symbols::Weight::regular;
    InkFn m_ink;
    InkFn m_chipFill;
    InkFn m_chipEdge;
    double m_chipRadius = 0;
    double m_chipInset = 0;
    double m_opacity = 1;
};

// Plain text the user can select and copy (never rich text: what the model or
// a file wrote shows exactly as typed), wrapped at word boundaries with the
// given space between lines. A drag selects, a double click takes a word,
// Ctrl+C copies, Ctrl+A selects everything. Its ink is asked for again
// whenever the skin changes or `refreshInk` is called; the layout is kept per
// width, in pieces of a few lines each, so a text that grows at its end (code
// arriving in a stream) lays out only its last piece and what it gained.
class InkLabel : public QWidget
{
    Q_OBJECT
public:
    explicit InkLabel(QWidget *parent = nullptr);
    ~InkLabel() override;
    void setInk(InkFn ink);
    void refreshInk();
    QColor ink() const;

    QString text() const { return m_text; }
    void setText(const QString &text);
    // Space between lines, in points (0: the font's own leading only).
    void setLineSpacing(double points);
    double lineSpacing() const { return m_lineSpacing; }
    // Tab stops every `columns` widths of a space (0: the layout's default).
    void setTabColumns(int columns);
    // Times the text was laid out (a new width, text, font or spacing).
    int layoutCount() const { return m_layoutCount; }

    QString selectedText() const;
    void selectAll();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Lays the text out at `width` unless it already is; returns the height.
    double ensureLayout(int width) const;
    int offsetAt(QPointF point) const;
    // Drops the layouts of the pieces not wholly inside the first
    // `keptText` characters; returns where the first dropped piece stood.
    double dropLayouts(qsizetype keptText);

    // A run of `kPieceLines` lines of the text (the last may hold fewer),
    // laid out on its own; its line feeds are line separators.
    struct Piece
    {
        qsizetype start = 0;  // in the text
        qsizetype length = 0; // without the line feed that ends it
        std::unique_ptr<QTextLayout> layout;
        double y = 0;
        double height = 0;
    };
    static constexpr int kPieceLines = 8;

    InkFn m_ink;
    QString m_text;
    double m_lineSpacing = 0;
    int m_tabColumns = 0;
    mutable std::vector<Piece> m_pieces;
    mutable bool m_laidOut = false;
    mutable int m_laidOutWidth = -1;
    mutable double m_height = 0;
    mutable int m_layoutCount = 0;
    int m_anchor = 0;
    int m_cursor = 0;
    bool m_selecting = false;
};

// A frosted capsule with a soft shadow under it. The widget is larger than the
// capsule by `shadowMargin` on every side, so the shadow is not cut; children
// go inside `capsuleRect()`.
class FrostCapsule : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kShadowMargin = 14;
    static constexpr double kShadowOpacity = 0.22;
    static constexpr double kShadowRadius = 10;
    static constexpr double kShadowOffsetY = 4;
    static constexpr double kPaddingX = 10;
    static constexpr double kPaddingY = 6;

    explicit FrostCapsule(QWidget *parent = nullptr);
    QRectF capsuleRect() const;
    // The capsule's mean colour as last painted over the stage: what text on
    // it must stand out from.
    QColor paintedFill() const;
    // The widget size for a capsule of `capsule` size.
    static QSize outerSize(QSizeF capsule);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    mutable QColor m_fill;
    mutable QString m_fillKey;
    mutable QString m_fillSkin; // the skin `m_fill` was read under
    // The shadow and glass as last painted, reused while the capsule's place
    // over the stage, the backdrop and the skin stand (a stage drift repaints
    // the window, not the capsule); painted band by band, as its antialiased
    // round ends are fills Qt would otherwise split across its thread pool.
    GlassCache m_painted;
};

// The word around character `offset` of `text` (letters, digits and
// underscores), as [start, end): what a double click selects.
std::pair<int, int> wordBounds(const QString &text, int offset);

// The keys of selectable text: Ctrl+C puts `selectedText()` on the clipboard
// as plain text (nothing without a selection), Ctrl+A calls `selectAll`.
// True when `event` was one of them.
bool selectionKey(QKeyEvent *event, const std::function<QString()> &selectedText,
                  const std::function<void()> &selectAll);

// The contrast ratio of two opaque colours, 1 … 21 (relative luminance, as
// accessibility guidelines measure it).
double contrastRatio(const QColor &a, const QColor &b);
// Text colours must reach this ratio against what they stand on.
constexpr double kMinimumTextContrast = 4.5;
// The first of `inks` (each blended over `background` at its own alpha) that
// reaches the minimum text contrast on `background`; when none does, the one
// that comes closest, its lightness moved by the contrast rule until it reads.
QColor legibleInk(const QList<QColor> &inks, const QColor &background);

// `text` broken into at most `maxLines` lines of `width` points in `font`;
// when it needs more, the last line kept ends in "…". One line uses `mode`
// (middle keeps both ends); line breaks in the text are kept.
QStringList clampLines(const QString &text, const QFont &font, double width, int maxLines,
                       Qt::TextElideMode mode = Qt::ElideRight);
