/*
 * Shows a run of tool calls as one clickable crumb line that unfolds into a list of notes and call
 * details. Setting the data stores the notes, derives one detail string per call and folds the
 * toggle shut; a click flips it. Both paths then rebuild the labels, drop the cached height and
 * lay out again, in that order. One routine does both measuring and placing, so the reported
 * height and the real geometry follow the same arithmetic.
 */
#include "FoldedTools.h"

#include "FoldToggle.h"
#include "kit/RowControls.h"
#include "model/ToolCrumb.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "theme/Typefaces.h"

#include <QFontDatabase>
#include <cmath>

namespace {

QFont noteFont()
{
    return Style::font(FoldedTools::kNoteSize, Style::Weight::regular);
}

QFont detailFont()
{
    // The monospaced face at the note size (points as the interface counts them).
    QFont font = Typefaces::fixedFont();
    font.setPointSizeF(Style::font(FoldedTools::kNoteSize).pointSizeF());
    font.setStyleHint(QFont::Monospace);
    font.setWeight(Style::Weight::medium);
    return font;
}

} // namespace

FoldedTools::FoldedTools(const QList<ToolCallRecord> &tools, const QStringList &notes, QWidget *parent)
    : QWidget(parent)
    , m_toggle(new FoldToggle(this))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_toggle->setTitleOpacity(kCrumbOpacity);
    m_toggle->setElideMode(Qt::ElideMiddle);
    m_toggle->setHelp(tr("Hide tool steps"), tr("Show tool steps"));
    connect(m_toggle, &QAbstractButton::clicked, this, [this] {
        buildList();
        m_cachedWidth = -1;
        relayout();
        updateGeometry();
        // Emitted last, so a listener that asks for the height already gets the new one.
        Q_EMIT toggled(m_toggle->isOpen());
    });
    setTools(tools, notes);
}

void FoldedTools::setTools(const QList<ToolCallRecord> &tools, const QStringList &notes)
{
    // The title is still empty on the constructor's call, so even empty lists get past this check
    // and set up the crumb.
    if (tools == m_tools && notes == m_notes && !m_toggle->title().isEmpty())
        return;
    m_tools = tools;
    m_notes = notes;
    m_details.clear();
    for (const ToolCallRecord &call : tools)
        m_details.append(ToolCrumb::detail(call));
    m_toggle->setTitle(ToolCrumb::summary(tools));
    m_toggle->setOpen(false);
    buildList();
    m_cachedWidth = -1;
    relayout();
    updateGeometry();
}

void FoldedTools::setFloorLuminance(double floor)
{
    m_floor = floor;
    m_toggle->setFloorLuminance(floor);
    for (InkLabel *label : std::as_const(m_labels))
        label->refreshInk();
}

bool FoldedTools::isOpen() const
{
    return m_toggle->isOpen();
}

void FoldedTools::setOpen(bool open)
{
    // Goes through a click so that the handler connected in the constructor rebuilds the list and
    // emits toggled.
    if (open != isOpen())
        m_toggle->click();
}

// Details come back as layoutAt last clamped them, not in full.
QStringList FoldedTools::shownTexts() const
{
    QStringList texts;
    for (const InkLabel *label : m_labels)
        texts.append(label->text());
    return texts;
}

void FoldedTools::buildList()
{
    qDeleteAll(m_labels);
    m_labels.clear();
    if (!m_toggle->isOpen())
        return;
    const auto add = [this](const QString &text, const QFont &font, double opacity) {
        auto *label = new InkLabel(this);
        label->setFont(font);
        // The floor is read when the ink is asked for, so setFloorLuminance only has to refresh
        // the labels, not rebuild them.
        label->setInk([this, label, opacity] { return stageInkAt(label, m_floor, opacity); });
        label->setText(text);
        label->show();
        m_labels.append(label);
    };
    for (const QString &note : std::as_const(m_notes))
        add(note, noteFont(), kNoteOpacity);
    for (const QString &detail : std::as_const(m_details))
        add(detail, detailFont(), kDetailOpacity);
}

// With a toggle 20 high and two labels of 15, the first sits at 26, the second at 44, and the
// result is 59, with no gap after the last.
int FoldedTools::layoutAt(int width, bool apply) const
{
    const QSize toggle = m_toggle->sizeFor(width);
    if (apply)
        m_toggle->setGeometry(0, 0, toggle.width(), toggle.height());
    int y = toggle.height();
    if (m_labels.isEmpty())
        return y;
    y += int(kSpacing);
    const int inner = std::max(1, width - int(kListInset));
    for (int i = 0; i < m_labels.size(); ++i) {
        InkLabel *label = m_labels[i];
        if (i >= m_notes.size()) {
            // A detail line shows at most three lines at this width.
            const QString detail = m_details.value(i - m_notes.size());
            // Clamped from the full detail each time, so a wider row regains text that a narrower
            // one cut.
            label->setText(clampLines(detail, detailFont(), inner, kDetailMaxLines).join(QLatin1Char('\n')));
        }
        const int h = label->heightForWidth(inner);
        if (apply)
            label->setGeometry(int(kListInset), y, inner, h);
        y += h + (i + 1 < m_labels.size() ? int(kListSpacing) : 0);
    }
    return y;
}

int FoldedTools::heightForWidth(int width) const
{
    // Only the last width is remembered; whatever changes the content must reset it to -1.
    if (width != m_cachedWidth) {
        m_cachedWidth = width;
        m_cachedHeight = layoutAt(width, false);
    }
    return m_cachedHeight;
}

QSize FoldedTools::sizeHint() const
{
    const QSize toggle = m_toggle->sizeHint();
    return {toggle.width(), heightForWidth(std::max(width(), toggle.width()))};
}

void FoldedTools::resizeEvent(QResizeEvent *)
{
    relayout();
}

void FoldedTools::relayout()
{
    layoutAt(width(), true);
}
