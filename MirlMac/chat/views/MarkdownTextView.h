#pragma once
#include "chat/MarkdownBlocks.h"
#include "chat/MessageInks.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QTextLayout>
#include <QWidget>
#include <chrono>
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CodeBlockView;
class QPainter;
class QTimer;
class StageTypographySettings;

// One message text in the transcript: the text cut into blocks by the
// transcript's Markdown reader and drawn with the stage typography and the
// skin's colours. Prose, headings, list items and table cells go through the
// inline conversion (strong, emphasis, code spans, strikethrough, links, line
// breaks) with the reply's link reference definitions; code shows in a
// `CodeBlockView` child; a rule is a hairline.
//
// Nothing is ever read as HTML: the text is laid out with QTextLayout and
// character formats built here, so markup the model writes shows as typed.
// Links open through the desktop (web and mail links only); images are never
// fetched. Layouts are cached per width: a paint only draws, a new width lays
// out once, and a changed text lays out only the blocks that changed.
class MarkdownTextView : public QWidget
{
    Q_OBJECT
public:
    // The fonts of the inline conversion.
    struct ProseFonts
    {
        QFont base;
        QFont strong;
        QFont emphasis;
        QFont strongEmphasis;
        QFont code;
        // From the stage typography: stage face, size and weight; the
        // emphasis weight; the italic faces; the monospaced face at the
        // stage size less 2, at least 12 points.
        static ProseFonts stage(const StageTypographySettings &typography);
        // Table cells: `base` is the cell font; the others follow from it.
        static ProseFonts derived(const QFont &base, const StageTypographySettings &typography);
    };

    // A text after the inline conversion: the visible characters, their fonts,
    // and where the links are.
    struct StyledText
    {
        struct Link
        {
            int start = 0;
            int length = 0;
            QString target;
        };
        QString text;
        QList<QTextLayout::FormatRange> formats;
        QList<Link> links;
    };
    static StyledText styledText(const QString &markdown, const ProseFonts &fonts,
                                 const MarkdownInline::Definitions &definitions = {}, bool keepLineBreaks = false);

    // The inline conversion of a text that grows at its end (a paragraph
    // streaming in): each text given reads as `styledText` reads it, but
    // what stands above a place near its last reading's end is kept while
    // the text above stays and nothing below may close a mark left open
    // there (a star, an underscore, a tilde, a backtick, a bracket or an
    // angle bracket shown as text); only the text from that place is read.
    class GrowingStyle
    {
    public:
        const StyledText &styled(const QString &markdown, const ProseFonts &fonts,
                                 const MarkdownInline::Definitions &definitions = {}, bool keepLineBreaks = false);
        void reset();

    private:
        bool m_started = false;
        QFont m_font;
        bool m_keepLineBreaks = false;
        qsizetype m_definitions = 0;
        QString m_markdown;
        qsizetype m_place = 0;  // where the last reading began
        qsizetype m_retry = 0;  // the text's length from which the place may move again
        QString m_word;         // the word before the place, read again with the text after it
        QString m_marks;        // the marks the text above the place left open
        StyledText m_above;     // the text above the place, converted
        MarkdownSpan m_last;    // its last span's marks and link (no text)
        StyledText m_styled;
    };

    explicit MarkdownTextView(QWidget *parent = nullptr);
    ~MarkdownTextView() override;

    // The text to show and whether it is still streaming (then no tables are
    // recognised and code blocks show no copy button). The same text and
    // flag again cost nothing.
    void setMarkdown(const QString &source, bool streaming = false);
    QString source() const { return m_source; }
    bool isStreaming() const { return m_streaming; }
    // Whether a streaming text grows (the default): a growing one is drawn
    // from pictures of its bands, redrawn below each change. One that only
    // reads as streaming for a while (a finished reply holding its tables
    // back) paints as a finished text does, with no pictures to make.
    void setGrows(bool grows);

    // The text colour the caller chose (the row's ink); absent means the
    // default: "#1A1A22" under a light skin, else the skin's text colour.
    void setInk(std::optional<QColor> ink);
    std::optional<QColor> ink() const { return m_ink; }
    // What each block stands on and the ink chosen there (the row's bubble
    // as painted over the stage under that block); it takes the place of the
    // ink while set. A table's and a code block's text read on their cards
    // laid over it.
    void setGround(MessageInks::Ground ground);
    QColor textColor() const;
    // The text colour at 0.78: list markers and table headers.
    QColor softInk() const;

    const QList<MarkdownBlock> &blocks() const { return m_blocks; }
    // Each block's identity ("0-p", "1-h2", "2-l", "3-t", "4-c-bash").
    QStringList blockIds() const;
    // The code block views, in the order of their blocks.
    QList<CodeBlockView *> codeBlockViews() const;

    // Where block `index` lies at the current width (widget coordinates).
    QRectF blockRect(int index) const;
    // Where the text of each item of list block `index` starts.
    QList<QPointF> listTextOrigins(int index) const;
    // The link under `point`, if any.
    std::optional<QString> linkAt(QPointF point) const;

    // Text selection: a drag with the mouse selects, Ctrl+C copies the
    // selection as plain text, Ctrl+A selects everything. List markers are
    // not part of the text; fenced code selects in its own view.
    QString selectedText() const;
    bool hasSelection() const;
    void selectAll();
    void clearSelection();
    // Puts the selection on the clipboard as plain text (nothing without one).
    void copySelection() const;

    // Layout passes that did work (a new width, text, font or skin-free change).
    int layoutCount() const { return m_layoutCount; }
    // Lines of paragraphs and list items laid out anew, over the view's
    // life: a text that grew at its end keeps the lines above its last ones
    // (see `WrappedText::layoutLinesAfter`), and only the rest count.
    int laidLines() const { return m_laidLines; }
    // The longest stretch of text one text layout was given (a long
    // paragraph is laid out in windows; see `WrappedText`).
    qsizetype longestLayoutText() const;

    // Laying out in steps, for a view prepared out of sight: a paragraph of
    // at least `kStepChars` is then laid out a few lines at a time, at most
    // `kStepBudget` per turn of the event loop, and until it is done
    // `heightForWidth` answers an estimate (from the lines laid out so far)
    // and `layoutSettled` follows once the height is exact. The lines are
    // the ones a layout at once gives; a paint or any question about the
    // text at that width finishes the rest at once. Off by default.
    static constexpr qsizetype kStepChars = 4000;
    static constexpr std::chrono::milliseconds kStepBudget{2};
    void setLaysOutInSteps(bool steps);
    bool laysOutInSteps() const { return m_steps; }
    // No layout in steps is under way.
    bool isSettled() const { return !m_stepQueued; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A layout in steps is complete: the height is now exact.
    void layoutSettled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

public:
    struct Entry;
    // A place in the text: a selectable piece of a block and a character in it.
    struct TextPos
    {
        int entry = 0;
        int piece = 0;
        int offset = 0;
        auto operator<=>(const TextPos &) const = default;
    };

private:
    // Adds the converted `spans` to `out`, their first `skip` characters left out.
    // With `last` (the span `out` ends with, as read) a span marked as it is
    // goes on with it; `last` becomes the last span added.
    static void appendSpans(StyledText &out, const QList<MarkdownSpan> &spans, const ProseFonts &fonts, qsizetype skip = 0,
                            MarkdownSpan *last = nullptr);
    // The colours a block is drawn in, chosen on what lies under `bounds`.
    struct Inks
    {
        QColor text;
        QColor soft;
        QColor link;
        QColor cardText;
        QColor cardSoft;
        QColor cardLink;
        bool operator==(const Inks &) const = default;
    };
    Inks inksOver(const QRectF &bounds, bool card) const;
    // Draws the blocks that reach into `damaged`.
    void paintBlocks(QPainter &p, const QRectF &damaged) const;
    // Everything drawn again (the pictures of a streaming text dropped).
    void redraw();
    // The pictures of a streaming text drawn again from `y` down.
    void dropPictureBelow(int y);
    // Lays out every block not yet laid out for `width`; returns the height.
    double ensureLayout(int width) const;
    void layoutEntry(Entry &entry, int width) const;
    // Where a list item's text starts: after its depth's indent and its
    // marker; and where the text of the item a later paragraph (at `index`
    // of `entry`'s list, at `depth`) belongs to starts, if it is shown.
    static double markerWidthOf(const MarkdownListItem &item, const QFont &font);
    static double textXOf(const MarkdownListItem &item, const QFont &font);
    std::optional<double> itemTextX(const Entry &entry, int index, int depth, const QFont &font) const;
    // From entry `from` on: those above it keep their places.
    void placeCodeViews(int from = 0);
    void invalidateAll();
    // Laying out in steps.
    struct Stepping
    {
        Entry *entry = nullptr;
        int width = 0;
    };
    static bool stepsThrough(const Entry &entry);
    void beginStepping(Entry &entry, int width) const;
    // Adds lines to the paragraph being laid out until `stop` says so; true once it is done.
    template<typename Stop>
    bool continueStepping(Stop stop) const;
    double estimatedHeight(int width) const;
    void queueStep() const;
    void step();

    QString m_source;
    bool m_streaming = false;
    bool m_grows = true;
    bool m_started = false;
    std::optional<QColor> m_ink;
    MessageInks::Ground m_ground;
    MarkdownStreamParser m_parser;
    QList<MarkdownBlock> m_blocks;
    mutable std::vector<std::unique_ptr<Entry>> m_entries;
    mutable int m_laidOutWidth = -1;
    mutable double m_height = 0;
    mutable QHash<int, int> m_heights; // height per width asked, until the text or fonts change
    mutable int m_layoutCount = 0;
    mutable int m_laidLines = 0;
    bool m_steps = false;
    mutable std::optional<Stepping> m_stepping;
    mutable int m_stepWidth = -1; // the width a layout in steps works toward
    mutable bool m_stepQueued = false;
    mutable QTimer *m_stepTimer = nullptr;
    // The selectable place nearest to `point`.
    std::optional<TextPos> textPosAt(QPointF point) const;
    // The selected range of piece `piece` of entry `entry`, as [start, end).
    std::pair<int, int> selectionIn(int entry, int piece) const;

    // A streaming text's drawing, in bands of the view's height: a band's
    // picture, the inks it was drawn in (of the blocks over it, in order),
    // and from where down it is to be drawn again.
    static constexpr int kBandHeight = 256;
    struct Band
    {
        QImage picture;
        std::vector<Inks> inks;
        int dirtyTop = 0;
    };
    mutable std::map<int, Band> m_bands;
    int m_bandsWidth = -1;
    qreal m_bandsRatio = 0;

    QString m_pressedLink;
    std::optional<TextPos> m_anchor;
    std::optional<TextPos> m_cursor;
    bool m_selecting = false;
    QPointF m_pressPoint;
};
