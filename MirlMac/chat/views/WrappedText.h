#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <memory>
#include <utility>
#include <vector>

class QPainter;

// A text wrapped in lines of one width, the lines one QTextLayout of the
// whole text gives, laid out in windows of the text so that no single layout
// holds much more than `kWindowChars`. Before its first line a QTextLayout
// works out the character attributes of its whole text, which for a long
// paragraph is more than a frame holds; a window is a layout of a stretch of
// the text that starts where a line of the whole text starts. Lines are
// laid greedily, so a line depends only on where it starts and on the text
// after it up to its break: each window keeps only the lines that end well
// before its own end, and the next window starts where the last one kept
// ends. A line that comes too near its window's end lays that window again,
// twice as long.
//
// Text positions (lines' starts, cursors, format ranges to draw) are in the
// whole text. Line feeds break lines, as line separators.
class WrappedText
{
public:
    static constexpr qsizetype kWindowChars = 1500;
    // A window ends after a space within this many characters past
    // `kWindowChars`, else at a character boundary there.
    static constexpr qsizetype kWindowSlack = 200;
    // The windows after the ones `layoutLinesAfter` took over.
    static constexpr qsizetype kGrowingWindowChars = 400;

    WrappedText(QString text, const QFont &font, const QList<QTextLayout::FormatRange> &formats = {},
                Qt::Alignment alignment = Qt::AlignLeft);
    ~WrappedText();
    WrappedText(const WrappedText &) = delete;
    WrappedText &operator=(const WrappedText &) = delete;

    // The text as laid out (line feeds as line separators).
    const QString &text() const { return m_text; }

    // Lines placed `pitch` apart, whatever their own height (0: each line
    // its height and the spacing below it, the default).
    void setLinePitch(double pitch) { m_pitch = pitch; }

    // Starts laying the text out in lines of `width`, `spacing` apart.
    void beginLines(double width, double spacing);
    // Adds lines until the text ends (then true) or `stop` says so after a line.
    template<typename Stop>
    bool addLines(Stop stop)
    {
        while (addLine())
            if (stop())
                return false;
        return true;
    }
    // Lays the whole text out; returns its height.
    double layoutLines(double width, double spacing);
    // Lays the whole text out as `was` (laid out whole in the same font and
    // alignment) laid out a text this one starts with: the windows of
    // `was` that ended well before its text's end, whose text and formats
    // this one shares, are taken over with their lines, and lines are laid
    // from the end of the last. Returns the height.
    double layoutLinesAfter(WrappedText &was, double width, double spacing);
    // The lines the last layout took over from an earlier one.
    int keptLines() const { return m_keptLines; }

    // Where the next line goes, and how much of the text the lines so far hold.
    double nextY() const { return m_y; }
    int laidChars() const { return m_pos; }
    // The next line begins a new window (whose first line shapes it whole).
    bool opensWindowNext() const { return !m_done && (m_windows.empty() || !m_windows.back().open); }
    // The height of the lines laid out so far.
    double height() const;

    int lineCount() const { return int(m_lines.size()); }
    int lineStart(int line) const;
    int lineLength(int line) const;
    double lineY(int line) const;
    double lineAscent(int line) const;
    QRectF naturalLineRect(int line) const;
    // The text the lines between `top` and `bottom` hold, as [start, end).
    std::pair<int, int> textBetween(double top, double bottom) const;
    // The text position at `x` on line `line`.
    int xToCursor(int line, double x, QTextLine::CursorPosition mode) const;
    QRectF boundingRect() const;

    // Draws the lines at `at`, with `ranges` (whole-text positions) laid over
    // the text's own formats; lines outside `clip` are skipped.
    void draw(QPainter *painter, QPointF at, const QList<QTextLayout::FormatRange> &ranges, const QRectF &clip) const;

    // The longest stretch of text one layout was given.
    qsizetype longestWindow() const { return m_longestWindow; }

private:
    struct Window
    {
        std::unique_ptr<QTextLayout> layout;
        int start = 0;
        int end = 0;
        qsizetype length = 0; // the length asked for
        double y = 0;         // where its first line went
        bool last = false;    // it reaches the text's end
        bool open = true;
        bool cut = false;     // ended after a line of its own: its text runs on past `end`
    };
    struct LineRef
    {
        int window = 0;
        int index = 0;
    };

    bool addLine();
    void openWindow(int start, qsizetype length);
    void closeWindow(Window &window);
    int windowEnd(int start, qsizetype length) const;
    QList<QTextLayout::FormatRange> formatsIn(const QList<QTextLayout::FormatRange> &ranges, int start, int end) const;
    QTextLine line(int line) const;

    QString m_text;
    QFont m_font;
    QList<QTextLayout::FormatRange> m_formats;
    Qt::Alignment m_alignment;
    double m_width = 1;
    double m_spacing = 0;
    double m_y = 0;
    int m_pos = 0;
    bool m_done = false;
    std::vector<Window> m_windows;
    std::vector<LineRef> m_lines;
    qsizetype m_longestWindow = 0;
    int m_keptLines = 0;
    double m_pitch = 0;
    qsizetype m_windowChars = kWindowChars;
    int m_windowMargin = 0;
};
