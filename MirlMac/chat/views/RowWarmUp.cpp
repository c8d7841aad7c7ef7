#include "RowWarmUp.h"

#include "chat/ChatPane.h"
#include "chat/views/MessageRow.h"
#include "model/ChatMessage.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace {

struct Sample
{
    MessageRole role;
    const char *text;
    bool finished;
};

// One row per step, each bringing in one new face (two at most): loading a
// face and shaping with it the first time is one call into Qt, about as
// long as a whole ordinary frame's work, so a step holds no more. The
// letters drawn are the common ones, so the glyphs of most text are kept
// drawn as well.
const Sample kSamples[] = {
    {MessageRole::user, "Please tidy the parser: step 1 of 2, (and) \"the\" rest?", false},
    {MessageRole::assistant, "The quick brown fox jumps over the lazy dog. 0123456789 - (a, b); [c] {d} 'e' / g?", false},
    {MessageRole::assistant, "Done.", true},
    {MessageRole::assistant, "Both **strong WORDS read boldly, 42.**", false},
    {MessageRole::assistant, "And *emphasis, read slanted (42).*", false},
    {MessageRole::assistant, "And ***both at once, 42.***", false},
    {MessageRole::assistant, "Then `code_span(x) = 42;` inline.", false},
    {MessageRole::assistant, "```cpp\nint main() { return value[0] + 1; } // done\n```", false},
    {MessageRole::assistant, "# The first heading", false},
    {MessageRole::assistant, "## A second heading", false},
    {MessageRole::assistant, "### A third heading", false},
    {MessageRole::assistant, "| Name | Value |\n| --- | --- |\n| parser | 42 |", false},
};

// Where the process's warm-up stands: a warm-up whose anchor went before its
// end is taken up again, at the step it had reached, by the next one.
bool s_running = false;
int s_next = 0;

} // namespace

void RowWarmUp::startOnce(AppViewModel &model, ReadAloud &reader, QWidget *anchor)
{
    if (s_running || hasFinished() || !anchor)
        return;
    s_running = true;
    auto *warmUp = new RowWarmUp(model, reader, anchor);
    QTimer::singleShot(kStartMs, warmUp, &RowWarmUp::step);
}

int RowWarmUp::stepCount()
{
    return int(std::size(kSamples));
}

bool RowWarmUp::hasFinished()
{
    return s_next >= stepCount();
}

RowWarmUp::RowWarmUp(AppViewModel &model, ReadAloud &reader, QWidget *anchor)
    : QObject(anchor), m_model(model), m_reader(reader), m_anchor(anchor)
{
}

RowWarmUp::~RowWarmUp()
{
    s_running = false;
}

void RowWarmUp::step()
{
    if (!m_anchor || hasFinished()) {
        deleteLater();
        return;
    }
    const Sample &sample = kSamples[s_next++];
    MessageRow::Row row;
    row.message.role = sample.role;
    row.message.content = QString::fromUtf8(sample.text);
    row.message.createdAt = QDateTime::currentDateTimeUtc();
    row.isFinishedTurn = sample.finished;
    MessageRow::Actions actions;
    actions.onCopy = [] {};
    actions.onSpeak = [] {};
    // A row of no window, never shown: painted into an image with the
    // screen's pixel ratio, as the transcript paints it.
    auto rowWidget = std::make_unique<MessageRow>(&m_model, &m_reader);
    const int width = int(ChatPane::kContentMaxWidth);
    rowWidget->resize(width, 1);
    rowWidget->setRow(row, actions);
    rowWidget->resize(width, std::max(1, rowWidget->heightForWidth(width)));
    const qreal ratio = m_anchor->devicePixelRatioF();
    QImage image((QSizeF(rowWidget->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    rowWidget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QTimer::singleShot(kStepGapMs, this, &RowWarmUp::step);
}
