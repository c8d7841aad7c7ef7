#include "LiveReplyBlock.h"

#include "chat/views/ActivityMarks.h"
#include "chat/views/MarkdownTextView.h"
#include "chat/views/WrappedText.h"
#include "chat/MessageChrome.h"
#include "chat/MessageInks.h"
#include "kit/RowControls.h"
#include "theme/BandedPaint.h"
#include "theme/MirlTheme.h"
#include "kit/Reveal.h"
#include "theme/SkinStore.h"
#include "theme/StageTypographySettings.h"
#include "theme/TextContrast.h"
#include "theme/Style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <functional>
#include <memory>
#include <QResizeEvent>
#include <algorithm>

namespace {
bool blank(const QString &text)
{
    return text.trimmed().isEmpty();
}
} // namespace

// The streamed text, laid out one paragraph at a time: a new flush lays out
// again only the paragraphs that changed (as a rule the last one), and a
// paint draws only the paragraphs in view. Colours are read at paint time.
// It selects like a finished reply: a drag selects, a double click selects a
// word, Ctrl+C copies the selection as plain text and Ctrl+A selects all; a
// selection stays put while the text grows under it.
class StreamText : public QWidget
{
public:
    static constexpr double kSelectionOpacity = 0.32; // the accent behind selected text

    std::function<QColor()> ink;

    explicit StreamText(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        // A click gives the text the keyboard, for Ctrl+C and Ctrl+A.
        setFocusPolicy(Qt::ClickFocus);
        setAccessibleName(QStringLiteral("Reply text"));
        setCursor(Qt::IBeamCursor);
    }

    void setFont(const QFont &font, double lineSpacing)
    {
        m_font = font;
        m_lineSpacing = lineSpacing;
        for (Paragraph &paragraph : m_paragraphs) {
            paragraph.width = -1;
            paragraph.laidWidth = -1;
        }
        update();
    }
    void setText(const QString &text)
    {
        const QStringList parts = text.split(QLatin1Char('\n'));
        m_paragraphs.resize(parts.size());
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (m_paragraphs[i].text != parts[i] || !m_paragraphs[i].layout) {
                m_paragraphs[i].text = parts[i];
                m_paragraphs[i].width = -1;
            }
        }
        // A selection past the text that remains is dropped.
        if (m_anchor && std::max(m_anchor->paragraph, m_cursor->paragraph) >= int(m_paragraphs.size()))
            clearSelection();
        update();
    }
    int heightForWidth(int width) const override
    {
        double h = 0;
        for (const Paragraph &paragraph : m_paragraphs)
            h += layoutAt(const_cast<Paragraph &>(paragraph), width);
        return int(std::ceil(h));
    }
    bool hasHeightForWidth() const override { return true; }

    QString selectedText() const
    {
        if (!m_anchor || *m_anchor == *m_cursor)
            return {};
        const Pos from = std::min(*m_anchor, *m_cursor);
        const Pos to = std::max(*m_anchor, *m_cursor);
        QStringList parts;
        for (int i = from.paragraph; i <= to.paragraph && i < int(m_paragraphs.size()); ++i) {
            const auto [start, end] = selectionIn(i);
            parts.append(m_paragraphs[i].text.mid(start, end - start));
        }
        return parts.join(QLatin1Char('\n'));
    }
    void selectAll()
    {
        if (m_paragraphs.isEmpty())
            return;
        m_anchor = Pos{0, 0};
        m_cursor = Pos{int(m_paragraphs.size()) - 1, int(m_paragraphs.last().text.size())};
        update();
    }
    void clearSelection()
    {
        if (!m_anchor)
            return;
        m_anchor.reset();
        m_cursor.reset();
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.setPen(ink ? ink() : MirlTheme::text());
        const QRect clip = event->rect();
        QColor selection = MirlTheme::accent();
        selection.setAlphaF(float(kSelectionOpacity));
        double y = 0;
        for (int i = 0; i < int(m_paragraphs.size()); ++i) {
            Paragraph &paragraph = m_paragraphs[i];
            const double h = layoutAt(paragraph, width());
            if (y + h >= clip.top() && y <= clip.bottom()) {
                QList<QTextLayout::FormatRange> selected;
                if (const auto [start, end] = selectionIn(i); end > start) {
                    QTextLayout::FormatRange range;
                    range.start = start;
                    range.length = end - start;
                    range.format.setBackground(selection);
                    selected.append(range);
                }
                paragraph.layout->draw(&p, QPointF(0, y), selected, QRectF(clip));
            }
            y += h;
            if (y > clip.bottom())
                break;
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        m_selecting = true;
        m_anchor = posAt(event->position());
        m_cursor = m_anchor;
        update();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_selecting && (event->buttons() & Qt::LeftButton)) {
            m_cursor = posAt(event->position());
            update();
        }
        QWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_selecting = false;
        QWidget::mouseReleaseEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || m_paragraphs.isEmpty()) {
            QWidget::mouseDoubleClickEvent(event);
            return;
        }
        const Pos at = posAt(event->position());
        const auto [start, end] = wordBounds(m_paragraphs[at.paragraph].text, at.offset);
        m_anchor = Pos{at.paragraph, start};
        m_cursor = Pos{at.paragraph, end};
        m_selecting = false;
        update();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!selectionKey(event, [this] { return selectedText(); }, [this] { selectAll(); }))
            QWidget::keyPressEvent(event);
    }

private:
    struct Paragraph
    {
        QString text;
        // Laid out at `laidWidth`; valid while `width` is that width.
        std::shared_ptr<WrappedText> layout;
        int width = -1;
        int laidWidth = -1;
        double height = 0;
    };
    // A place in the text: a paragraph and a character in it.
    struct Pos
    {
        int paragraph = 0;
        int offset = 0;
        auto operator<=>(const Pos &) const = default;
    };

    double layoutAt(Paragraph &paragraph, int width) const
    {
        if (paragraph.width == width && paragraph.layout)
            return paragraph.height;
        // The glyphs stay with the layout: every flush repaints the lines in
        // view, which would otherwise be shaped again on each paint. A
        // paragraph that grew at its end keeps the lines above its last ones.
        auto layout = std::make_shared<WrappedText>(paragraph.text, m_font);
        const double lineHeight = QFontMetricsF(m_font).height() + m_lineSpacing;
        layout->setLinePitch(lineHeight);
        if (paragraph.layout && paragraph.laidWidth == width)
            layout->layoutLinesAfter(*paragraph.layout, std::max(1, width), 0);
        else
            layout->layoutLines(std::max(1, width), 0);
        paragraph.layout = std::move(layout);
        paragraph.width = width;
        paragraph.laidWidth = width;
        paragraph.height = std::max(paragraph.layout->nextY(), lineHeight);
        return paragraph.height;
    }
    // The place nearest to `point`: above the text its start, below it its end.
    Pos posAt(QPointF point) const
    {
        double y = 0;
        for (int i = 0; i < int(m_paragraphs.size()); ++i) {
            Paragraph &paragraph = const_cast<Paragraph &>(m_paragraphs[i]);
            const double h = layoutAt(paragraph, width());
            if (point.y() < y + h || i + 1 == int(m_paragraphs.size())) {
                const WrappedText &layout = *paragraph.layout;
                if (layout.lineCount() == 0 || point.y() < y)
                    return {i, 0};
                int l = 0;
                while (l + 1 < layout.lineCount() && point.y() - y >= layout.lineY(l + 1))
                    ++l;
                if (point.y() - y >= h)
                    return {i, int(paragraph.text.size())};
                return {i, layout.xToCursor(l, point.x(), QTextLine::CursorBetweenCharacters)};
            }
            y += h;
        }
        return {};
    }
    // The selected range of paragraph `index`, as [start, end).
    std::pair<int, int> selectionIn(int index) const
    {
        if (!m_anchor || *m_anchor == *m_cursor)
            return {0, 0};
        const Pos from = std::min(*m_anchor, *m_cursor);
        const Pos to = std::max(*m_anchor, *m_cursor);
        if (index < from.paragraph || index > to.paragraph)
            return {0, 0};
        const int length = int(m_paragraphs[index].text.size());
        const int start = index == from.paragraph ? std::clamp(from.offset, 0, length) : 0;
        const int end = index == to.paragraph ? std::clamp(to.offset, 0, length) : length;
        return {start, std::max(start, end)};
    }

    QFont m_font;
    double m_lineSpacing = 0;
    mutable QList<Paragraph> m_paragraphs;
    std::optional<Pos> m_anchor;
    std::optional<Pos> m_cursor;
    bool m_selecting = false;
};

LiveReplyBlock::LiveReplyBlock(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("liveAssistant"));
    m_label = new StreamText(this);
    m_label->setObjectName(QStringLiteral("liveText"));
    m_label->setAccessibleName(QStringLiteral("Mirl responding"));
    m_label->ink = [this] { return ink(); };
    m_label->hide();
    m_mark = new BreathingActivityMark(kMarkAlone, kDensityAlone, std::nullopt, this);
    auto refont = [this] {
        // The stage face at the size the finished reply shows it, so the
        // text keeps its size when the reply becomes a row.
        m_label->setFont(MarkdownTextView::ProseFonts::stage(StageTypographySettings::shared()).base,
                         StageTypographySettings::shared().lineSpacing());
        m_cachedWidth = -1;
        relayout();
        Q_EMIT reshaped();
    };
    refont();
    connect(&StageTypographySettings::shared(), &StageTypographySettings::changed, this, refont);
    connect(&SkinStore::shared(), &SkinStore::changed, this, [this] {
        refreshMark();
        update();
    });
    refreshMark();
    setAccessibleName(chipLabel());
    m_bubbleShown = new MotionValue(this, kBubbleFadeMs, Style::easeInOut());
    m_labelFade = new MotionValue(this, kLabelFadeMs, Style::easeOut(), 1);
    m_labelNow = chipLabel();
}

void LiveReplyBlock::setContent(const LiveActivity &activity, const QString &streamingText,
                                const std::optional<QString> &chairName)
{
    if (activity == m_activity && streamingText == m_text && chairName == m_chairName)
        return;
    const bool textChanged = streamingText != m_text;
    const bool hadText = hasText();
    m_activity = activity;
    m_text = streamingText;
    m_chairName = chairName;
    if (textChanged) {
        m_label->setText(m_text);
        ++m_textLayouts;
    }
    m_label->setVisible(hasText());
    refreshMark();
    if (const QString label = chipLabel(); label != m_labelNow) {
        // A label that never reached the screen (a state passed through
        // within one turn of the event loop, as a run marked running before
        // compacting) does not fade out: the new one stands at once.
        m_labelBefore = m_labelPainted ? m_labelNow : QString();
        m_labelNow = label;
        m_labelPainted = false;
        m_labelFade->setValue(m_labelBefore.isEmpty() ? 1 : 0);
        m_labelFade->setTarget(1);
    }
    setAccessibleName(hasText() ? QStringLiteral("Mirl responding") : chipLabel());
    setAccessibleDescription(hasText() ? m_text.left(kAccessibleValueLength) : QString());
    if (textChanged || hadText != hasText()) {
        m_cachedWidth = -1;
        updateGeometry();
        relayout();
        Q_EMIT reshaped();
    }
    update();
}

void LiveReplyBlock::setStage(double bubbleVisibility, double floorLuminance)
{
    if (bubbleVisibility == m_visibility && floorLuminance == m_floor)
        return;
    m_visibility = bubbleVisibility;
    m_floor = floorLuminance;
    m_bubbleShown->setTarget(bubbleVisibility);
    m_label->update();
    update();
}

QString LiveReplyBlock::chipLabel() const
{
    return m_activity.chipLabel(m_chairName);
}

bool LiveReplyBlock::hasText() const
{
    return !blank(m_text);
}

bool LiveReplyBlock::drawsBubble() const
{
    return MessageChrome::drawsBubble(m_visibility);
}

QColor LiveReplyBlock::ink() const
{
    // Chosen, as the finished row's text is, on the bubble as painted over
    // the stage under the block, so the text keeps its ink when the row
    // takes the block's place.
    const MessageInks::Span surface = rowSurfaceUnder(m_visibility, this, QRectF(rect()), MessageInks::Bubble::assistant,
                                                      bubbleShade());
    const double floor = (TextContrast::luminance(surface.darkest) + TextContrast::luminance(surface.lightest)) / 2;
    return MessageInks::rowInksOn(m_visibility, surface, floor).text;
}

double LiveReplyBlock::bubbleShade() const
{
    // As the finished row lays it over its bubble, here over the text's.
    if (!hasText() || m_textRect.isEmpty())
        return 0;
    return m_shade.of(m_visibility, stageSpanUnder(this, m_textRect));
}

QColor LiveReplyBlock::amber() const
{
    // The deep amber where the ink is dark (a light floor), the bright one
    // where it is light (a bubble's glass, a dark floor): the label reads on
    // what it is painted on, as the sidebar's chip does on its glass.
    const bool lightInk = TextContrast::luminance(ink()) > 0.5;
    return !lightInk ? QColor::fromRgbF(0.62f, 0.36f, 0.05f) : QColor::fromRgbF(0.96f, 0.78f, 0.42f);
}

QColor LiveReplyBlock::chipInk() const
{
    return compacting() ? amber() : MirlTheme::faded(ink(), kInkOpacity);
}

void LiveReplyBlock::refreshMark()
{
    const double side = hasText() ? kMarkWithText : kMarkAlone;
    const double density = hasText() ? kDensityWithText : kDensityAlone;
    const std::optional<QColor> tint = compacting() ? std::optional<QColor>(amber()) : std::nullopt;
    // The mark starts afresh when compaction begins or ends, and when its size changes.
    const bool fresh = m_mark->markSize() != side || m_mark->density() != density
                       || m_mark->tint().has_value() != tint.has_value();
    if (fresh) {
        delete m_mark;
        m_mark = new BreathingActivityMark(side, density, tint, this);
        m_mark->setObjectName(compacting() ? QStringLiteral("breathing-mark-fold") : QStringLiteral("breathing-mark"));
        m_mark->show();
        relayout();
    } else if (tint) {
        m_mark->setTint(tint);
    }
}

int LiveReplyBlock::textHeight(int width) const
{
    const int inner = std::max(1, width - int(2 * kTextPaddingX));
    return m_label->heightForWidth(inner) + int(2 * kTextPaddingY);
}

int LiveReplyBlock::heightForWidth(int width) const
{
    if (width == m_cachedWidth)
        return m_cachedHeight;
    int h = int(kChipHeight);
    if (hasText())
        h += textHeight(width) + int(kSpacing + kTextChipGap);
    m_cachedWidth = width;
    m_cachedHeight = h;
    return h;
}

QSize LiveReplyBlock::sizeHint() const
{
    const int w = std::max(width(), 320);
    return {w, heightForWidth(w)};
}

QRectF LiveReplyBlock::chipRect() const
{
    const QFont font = Style::font(kLabelSize);
    const double markSide = m_mark->markSize();
    const double labelWidth = QFontMetricsF(font).horizontalAdvance(chipLabel());
    const double maxWidth = std::max(0.0, width() - 2 * kChipPaddingX - markSide - kChipGap);
    const double w = 2 * kChipPaddingX + markSide + kChipGap + std::min(labelWidth, maxWidth);
    const double top = hasText() ? m_textRect.bottom() + kSpacing + kTextChipGap : 0;
    return {0, top, w, kChipHeight};
}

void LiveReplyBlock::relayout()
{
    if (hasText()) {
        const int h = textHeight(width());
        m_textRect = QRectF(0, 0, width(), h);
        m_label->setGeometry(int(kTextPaddingX), int(kTextPaddingY), std::max(1, width() - int(2 * kTextPaddingX)),
                             h - int(2 * kTextPaddingY));
    } else {
        m_textRect = QRectF();
    }
    const QRectF chip = chipRect();
    const double side = m_mark->markSize();
    m_mark->setGeometry(int(chip.left() + kChipPaddingX), int(chip.center().y() - side / 2), int(side), int(side));
}

void LiveReplyBlock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void LiveReplyBlock::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF chip = chipRect();
    if (const double shown = m_bubbleShown->value(); MessageChrome::drawsBubble(shown)) {
        BubbleChrome bubble = MessageChrome::assistantBubble(shown);
        bubble.paint(p, chip);
        // The reply grows far taller than the view: its glass is filled
        // only where this paint reaches (it has no stage behind it to blur).
        bubble.shade = bubbleShade();
        if (hasText())
            bubble.paintTint(p, m_textRect, QRectF(event->rect()));
    }
    // A soft glow behind the mark: the accent, or amber while compacting.
    const QRectF markRect = m_mark->geometry();
    QColor glow = compacting() ? amber() : MirlTheme::accent();
    const double glowOpacity = hasText() ? kGlowWithText : kGlowAlone;
    const double r = markRect.width() / 2 * kGlowScale;
    QRadialGradient gradient(markRect.center(), r);
    QColor inner = glow;
    inner.setAlphaF(float(glowOpacity));
    QColor outer = glow;
    outer.setAlphaF(0);
    gradient.setColorAt(0, inner);
    gradient.setColorAt(0.7, inner);
    gradient.setColorAt(1, outer);
    // Laid through short bands: the antialiased disc is a fill Qt would
    // hand to its thread pool and wait for at every streamed paint.
    BandedPaint::throughBands(p, QRectF(markRect.center() - QPointF(r, r), QSizeF(2 * r, 2 * r)).adjusted(-1, -1, 1, 1),
                              [&](QPainter &glowPainter) {
                                  glowPainter.setPen(Qt::NoPen);
                                  glowPainter.setBrush(gradient);
                                  glowPainter.drawEllipse(markRect.center(), r, r);
                              });

    // The label, shrunk to at most 0.8 of its size before it is cut.
    const QRectF labelRect(markRect.right() + kChipGap, chip.top(), chip.right() - kChipPaddingX - markRect.right()
                                                                        - kChipGap,
                           chip.height());
    // A new label cross-fades with the one before.
    const double fade = m_labelFade->value();
    if (fade < 1 && !m_labelBefore.isEmpty())
        paintLabel(p, labelRect, m_labelBefore, 1 - fade);
    paintLabel(p, labelRect, chipLabel(), fade);
    m_labelPainted = true;
}

void LiveReplyBlock::paintLabel(QPainter &p, const QRectF &labelRect, const QString &label, double opacity) const
{
    QFont font = Style::font(kLabelSize);
    double scale = 1;
    while (scale > kLabelMinScale && QFontMetricsF(font).horizontalAdvance(label) > labelRect.width() + 0.5) {
        scale -= 0.05;
        font = Style::font(kLabelSize * scale);
    }
    p.save();
    p.setOpacity(opacity);
    p.setFont(font);
    p.setPen(chipInk());
    p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(label, Qt::ElideRight, labelRect.width()));
    p.restore();
}
