#include "WrappedText.h"

#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A window keeps its lines until one ends this close to its end; the next
// window begins there.
constexpr int kWindowMargin = 300;
// A line ending closer than this to its window's end may have been cut by
// it (the break rules and the shaping look a few characters ahead).
constexpr int kWindowContext = 32;
// Where a window's line after its last one lies: below any widget, so no
// paint reaches it.
constexpr double kAwayY = 16'000'000;

// A space a line may break after (not a no-break space).
bool breakingSpace(QChar c)
{
    return c.isSpace() && c.decompositionTag() != QChar::NoBreak;
}

// Whether `a` and `b` format the text before `end` alike (ranges in order).
bool sameFormatsBefore(const QList<QTextLayout::FormatRange> &a, const QList<QTextLayout::FormatRange> &b, int end)
{
    qsizetype i = 0;
    for (; i < a.size() && a[i].start < end; ++i) {
        if (i >= b.size() || b[i].start != a[i].start || b[i].format != a[i].format
            || std::min(a[i].start + a[i].length, end) != std::min(b[i].start + b[i].length, end))
            return false;
    }
    return i >= b.size() || b[i].start >= end;
}

// Up to where `a` and `b` format the text alike (ranges in order).
qsizetype sameFormatsUntil(const QList<QTextLayout::FormatRange> &a, const QList<QTextLayout::FormatRange> &b)
{
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a[i].start == b[i].start && a[i].length == b[i].length && a[i].format == b[i].format)
        ++i;
    if (i < a.size() && i < b.size())
        return std::min(a[i].start, b[i].start);
    if (i < a.size())
        return a[i].start;
    if (i < b.size())
        return b[i].start;
    return std::numeric_limits<qsizetype>::max();
}

} // namespace

WrappedText::WrappedText(QString text, const QFont &font, const QList<QTextLayout::FormatRange> &formats,
                         Qt::Alignment alignment)
    : m_text(std::move(text))
    , m_font(font)
    , m_formats(formats)
    , m_alignment(alignment)
{
    m_text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

WrappedText::~WrappedText() = default;

void WrappedText::beginLines(double width, double spacing)
{
    m_keptLines = 0;
    m_windowChars = kWindowChars;
    m_windowMargin = kWindowMargin;
    m_width = std::max(1.0, width);
    m_spacing = spacing;
    m_y = 0;
    m_pos = 0;
    m_done = false;
    m_windows.clear();
    m_lines.clear();
}

double WrappedText::layoutLines(double width, double spacing)
{
    beginLines(width, spacing);
    addLines([] { return false; });
    return height();
}

double WrappedText::layoutLinesAfter(WrappedText &was, double width, double spacing)
{
    beginLines(width, spacing);
    // The windows `was` closed whose ends this text puts where they were
    // (a window's lines depend only on its own text; see `windowEnd`).
    std::size_t keep = 0;
    if (was.m_done && was.m_width == m_width && was.m_spacing == m_spacing && was.m_pitch == m_pitch && was.m_font == m_font
        && was.m_alignment == m_alignment) {
        while (keep + 1 < was.m_windows.size() && !was.m_windows[keep].open && !was.m_windows[keep].last
               && was.m_windows[keep].end < m_text.size()
               && (was.m_windows[keep].cut
                   || windowEnd(was.m_windows[keep].start, was.m_windows[keep].length) == was.m_windows[keep].end))
            ++keep;
    }
    // Of those, the ones over text and formats this text shares.
    while (keep > 0) {
        const int end = was.m_windows[keep - 1].end;
        if (end <= m_text.size() && QStringView(m_text).first(end) == QStringView(was.m_text).first(end)
            && sameFormatsBefore(m_formats, was.m_formats, end))
            break;
        --keep;
    }
    // The next window of `was` (the last one as a rule, which reached its
    // text's end) keeps its first lines that end well before anything that
    // differs here: the window is cut after them, its later lines moved out
    // of sight, and only the text after them is laid out again.
    int cutLines = 0;
    if (was.m_done && keep < was.m_windows.size() && was.m_width == m_width && was.m_spacing == m_spacing && was.m_pitch == m_pitch && was.m_font == m_font
        && was.m_alignment == m_alignment && (keep == 0 || was.m_windows[keep - 1].end <= m_text.size())) {
        const Window &window = was.m_windows[keep];
        const qsizetype from = window.start;
        const qsizetype limit = std::min<qsizetype>({qsizetype(window.end), was.m_text.size(), m_text.size()});
        // Where this text and its formats first differ from `was`'s, from the window on.
        qsizetype same = from;
        while (same < limit && m_text.at(same) == was.m_text.at(same))
            ++same;
        same = std::min<qsizetype>(same, sameFormatsUntil(m_formats, was.m_formats));
        // (The text before the window is this text's: see above.)
        for (const LineRef &ref : was.m_lines) {
            if (std::size_t(ref.window) < keep)
                continue;
            if (std::size_t(ref.window) > keep)
                break;
            const QTextLine line = window.layout->lineAt(ref.index);
            if (window.start + line.textStart() + line.textLength() + kWindowContext > same)
                break;
            ++cutLines;
        }
    }
    if (keep > 0 || cutLines > 0) {
        for (std::size_t w = 0; w < keep; ++w)
            m_windows.push_back(std::move(was.m_windows[w]));
        for (const LineRef &ref : was.m_lines) {
            if (std::size_t(ref.window) >= keep)
                break;
            m_lines.push_back(ref);
        }
        // The next window starts where the last one kept stopped.
        m_pos = was.m_windows[keep].start;
        m_y = was.m_windows[keep].y;
        if (cutLines > 0) {
            Window window = std::move(was.m_windows[keep]);
            for (int l = 0; l < cutLines; ++l)
                m_lines.push_back({int(keep), l});
            const QTextLine last = window.layout->lineAt(cutLines - 1);
            m_pos = window.start + last.textStart() + last.textLength();
            m_y = last.y() + (m_pitch > 0 ? m_pitch : last.height() + m_spacing);
            // The lines after them stand for the rest of its text, out of
            // sight (a layout's last line is its text's end: see `closeWindow`).
            for (int l = cutLines; l < window.layout->lineCount(); ++l)
                window.layout->lineAt(l).setPosition(QPointF(0, kAwayY));
            window.end = m_pos;
            window.cut = true;
            window.last = false;
            window.open = false;
            m_windows.push_back(std::move(window));
        }
        m_longestWindow = was.m_longestWindow;
        m_keptLines = int(m_lines.size());
        // The text after them is likely to grow again: shorter windows
        // close sooner, so the next layout takes more of it over.
        m_windowChars = kGrowingWindowChars;
        m_windowMargin = 2 * kWindowContext;
        // `was` gave its windows away: it holds no lines now.
        was.m_windows.clear();
        was.m_lines.clear();
        was.m_done = false;
    }
    addLines([] { return false; });
    return height();
}

double WrappedText::height() const
{
    return m_lines.empty() ? 0 : m_y - m_spacing;
}

int WrappedText::windowEnd(int start, qsizetype length) const
{
    const qsizetype size = m_text.size();
    if (start + length >= size)
        return int(size);
    const qsizetype from = start + length;
    const qsizetype to = std::min(size, from + kWindowSlack);
    for (qsizetype i = from; i < to; ++i)
        if (breakingSpace(m_text.at(i - 1)) && !breakingSpace(m_text.at(i)))
            return int(i);
    // No space near: a character boundary (not inside a surrogate pair,
    // before a combining mark or after a joiner).
    qsizetype i = from;
    while (i < size
           && (m_text.at(i).isLowSurrogate() || m_text.at(i).isMark() || m_text.at(i - 1).unicode() == 0x200D))
        ++i;
    return int(i);
}

QList<QTextLayout::FormatRange> WrappedText::formatsIn(const QList<QTextLayout::FormatRange> &ranges, int start,
                                                       int end) const
{
    QList<QTextLayout::FormatRange> out;
    for (const QTextLayout::FormatRange &range : ranges) {
        const int from = std::max(range.start, start);
        const int to = std::min(range.start + range.length, end);
        if (to <= from)
            continue;
        QTextLayout::FormatRange local = range;
        local.start = from - start;
        local.length = to - from;
        out.append(local);
    }
    return out;
}

void WrappedText::openWindow(int start, qsizetype length)
{
    Window window;
    window.start = start;
    window.end = windowEnd(start, length);
    window.length = length;
    window.y = m_y;
    window.last = window.end >= m_text.size();
    const bool whole = start == 0 && window.last;
    window.layout = std::make_unique<QTextLayout>(whole ? m_text : m_text.mid(start, window.end - start), m_font);
    window.layout->setFormats(whole ? m_formats : formatsIn(m_formats, start, window.end));
    // Wrapped at word boundaries (anywhere in a word longer than the line),
    // the glyphs kept for painting.
    QTextOption option(m_alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    window.layout->setTextOption(option);
    window.layout->setCacheEnabled(true);
    window.layout->beginLayout();
    m_longestWindow = std::max<qsizetype>(m_longestWindow, window.end - start);
    m_windows.push_back(std::move(window));
}

bool WrappedText::addLine()
{
    if (m_done)
        return false;
    for (;;) {
        if (m_windows.empty() || !m_windows.back().open)
            openWindow(m_pos, m_windowChars);
        Window &window = m_windows.back();
        QTextLine line = window.layout->createLine();
        if (!line.isValid()) {
            window.layout->endLayout();
            window.open = false;
            if (window.last) {
                m_done = true;
                return false;
            }
            continue;
        }
        line.setLineWidth(m_width);
        line.setPosition(QPointF(0, m_y));
        const int end = window.start + line.textStart() + line.textLength();
        if (!window.last && end > window.end - kWindowContext && !m_lines.empty()
            && m_lines.back().window == int(m_windows.size()) - 1) {
            // Too near the window's end to be sure of, after lines of its
            // own: the window ends before it (the line, out of sight and
            // narrow, stands for the text after them), and the next window
            // lays it again from its start.
            line.setLineWidth(1);
            line.setPosition(QPointF(0, kAwayY));
            window.layout->endLayout();
            window.open = false;
            continue;
        }
        if (!window.last && end > window.end - kWindowContext) {
            // Too near the window's end to be sure of: the window again, longer.
            const int windowIndex = int(m_windows.size()) - 1;
            while (!m_lines.empty() && m_lines.back().window == windowIndex)
                m_lines.pop_back();
            m_y = window.y;
            m_pos = window.start;
            const qsizetype length = window.length * 2;
            m_windows.pop_back();
            openWindow(m_pos, length);
            continue;
        }
        m_lines.push_back({int(m_windows.size()) - 1, line.lineNumber()});
        m_y += m_pitch > 0 ? m_pitch : line.height() + m_spacing;
        m_pos = end;
        if (!window.last && m_pos >= window.end - m_windowMargin)
            closeWindow(window);
        return true;
    }
}

void WrappedText::closeWindow(Window &window)
{
    // A layout treats its last line as its text's end: a selection running
    // past it gets the paragraph's end mark, and a cursor past its end goes
    // after its trailing space. A window's last line kept is not the text's
    // last, so one line more follows it, narrow and out of sight.
    QTextLine after = window.layout->createLine();
    if (after.isValid()) {
        after.setLineWidth(1);
        after.setPosition(QPointF(0, kAwayY));
    }
    window.layout->endLayout();
    window.open = false;
}

QTextLine WrappedText::line(int line) const
{
    const LineRef &ref = m_lines[std::size_t(line)];
    return m_windows[std::size_t(ref.window)].layout->lineAt(ref.index);
}

int WrappedText::lineStart(int l) const
{
    return m_windows[std::size_t(m_lines[std::size_t(l)].window)].start + line(l).textStart();
}

int WrappedText::lineLength(int l) const
{
    return line(l).textLength();
}

double WrappedText::lineY(int l) const
{
    return line(l).y();
}

double WrappedText::lineAscent(int l) const
{
    return line(l).ascent();
}

QRectF WrappedText::naturalLineRect(int l) const
{
    return line(l).naturalTextRect();
}

std::pair<int, int> WrappedText::textBetween(double top, double bottom) const
{
    // Lines stand in order down the text: the first that ends below `top`,
    // the last that starts above `bottom`.
    const auto below = [&](int l) { return lineY(l) + line(l).height() >= top; };
    int first = 0;
    for (int step = lineCount(); step > 0;) {
        const int half = step / 2;
        if (!below(first + half)) {
            first += half + 1;
            step -= half + 1;
        } else {
            step = half;
        }
    }
    int last = first;
    while (last < lineCount() && lineY(last) <= bottom)
        ++last;
    if (first >= last)
        return {0, 0};
    return {lineStart(first), lineStart(last - 1) + lineLength(last - 1)};
}

int WrappedText::xToCursor(int l, double x, QTextLine::CursorPosition mode) const
{
    return m_windows[std::size_t(m_lines[std::size_t(l)].window)].start + line(l).xToCursor(x, mode);
}

QRectF WrappedText::boundingRect() const
{
    // As QTextLayout works it out, over the lines kept.
    if (m_lines.empty())
        return {};
    double left = line(0).x();
    double top = line(0).y();
    double right = left;
    double bottom = top;
    for (int l = 0; l < lineCount(); ++l) {
        const QTextLine each = line(l);
        left = std::min(left, each.x());
        top = std::min(top, each.y());
        right = std::max(right, each.x() + std::max(each.width(), each.naturalTextWidth()));
        bottom = std::max(bottom, each.y() + std::ceil(each.height()));
    }
    return QRectF(left, top, right - left, bottom - top);
}

void WrappedText::draw(QPainter *painter, QPointF at, const QList<QTextLayout::FormatRange> &ranges,
                       const QRectF &clip) const
{
    for (std::size_t w = 0; w < m_windows.size(); ++w) {
        const Window &window = m_windows[w];
        if (window.layout->lineCount() == 0)
            continue;
        // A window wholly above or below the clip draws nothing.
        if (clip.isValid() && w + 1 < m_windows.size()
            && (at.y() + m_windows[w + 1].y < clip.top() || at.y() + window.y > clip.bottom()))
            continue;
        const QList<QTextLayout::FormatRange> local =
            m_windows.size() == 1 ? ranges : formatsIn(ranges, window.start, window.end);
        // A valid clip keeps the line out of sight from being drawn.
        window.layout->draw(painter, at, local, clip.isValid() ? clip : QRectF(0, 0, kAwayY / 2, kAwayY / 2).translated(at));
    }
}

