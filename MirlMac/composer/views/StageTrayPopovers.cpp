/*
 * Builds the contents of two stage popovers, one for choosing the stage typeface and one for the
 * sound and playback of stage videos, together with the hand-painted rows, cells and buttons they
 * are made of. State lives outside the widgets: a click or drag calls a setter on a settings
 * object or store, and `refresh()` then copies the current state back into the controls. The face
 * list takes its row sizes from one shared metrics table, filled away from the main thread, and
 * preparing it early spares the first opening that work. The sound popover compares what it should
 * show with what it last built, and makes its widgets anew only when the two differ.
 */
#include "StageTrayPopovers.h"

#include "composer/views/TrayPopoverFrame.h"
#include "imagine/ImagineStore.h"
#include "session/AppViewModel.h"
#include "kit/StageBackdrop.h"
#include "kit/StyledLabel.h"
#include "kit/TabChain.h"
#include "speech/views/SpeechControlsCard.h"
#include "speech/SpeechPlayback.h"
#include "speech/SpeechSettings.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/StageAccentSlider.h"
#include "theme/MirlTheme.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/TextContrast.h"
#include "kit/ViewTheme.h"
#include "theme/Typefaces.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kCaptionSize = 10;
constexpr double kTitleSize = 11;
constexpr double kValueSize = 11;
constexpr double kLevelSymbolSize = 10;
constexpr double kFootnoteSize = 10;
constexpr double kTabActiveFill = 0.22; // accent
constexpr double kTabIdleFill = 0.35;   // elevated
constexpr double kTabRadius = 7;

// Faces that rows loaded to measure themselves, on the main thread.
int facesMeasuredCount = 0;

// The stage font popover's face list: the curated faces, each shown in the
// family that draws it, then every installed family.
struct FaceList
{
    // The first three lists run in step: index i in each stands for the same curated face, so they
    // must be filled together.
    QList<StageTypographySettings::FaceOption> curated;
    QStringList curatedTitles;
    QStringList curatedFamilies;
    QStringList installed;
};

const FaceList &faceList()
{
    // Worked out once a run: the curated list asks the font database about
    // every candidate family, and the installed families do not change while
    // the app runs.
    static const FaceList list = [] {
        FaceList rows;
        for (const auto face : StageTypographySettings::curated()) {
            rows.curated.append(face);
            rows.curatedTitles.append(StageTypographySettings::label(face));
            // The system face has no family name of its own here, so it is drawn in the family
            // that serves the interface.
            rows.curatedFamilies.append(face == StageTypographySettings::FaceOption::system
                                            ? Typefaces::family(Typefaces::Role::ui)
                                            : StageTypographySettings::familyName(face));
        }
        rows.installed = StageTypographySettings::installedFamilies();
        return rows;
    }();
    return list;
}

// The faces of the rows the face list opens on, with their titles, loaded on
// the main thread at idle moments and held for the run, so that the list's
// first build and paint find them in the font cache.
QList<QFont> &heldFaces()
{
    // Made on the first call rather than at program load. Nothing in this code removes a font from
    // it, so each face added stays held.
    static QList<QFont> faces;
    return faces;
}
// Set by `holdNextFace()` once its rows run out, and read by `isFaceListPrepared()`.
bool facesHeld = false;

// The (family, title) pairs of the rows at the top of the face list, as many
// as its height shows; sized from `metrics` where it has their figures.
QList<FaceMetricsTable::Sample> topRows(const FaceList &faces, const FaceMetricsTable &metrics)
{
    QList<FaceMetricsTable::Sample> rows;
    // Running offset of the next row from the top of the list.
    double top = 0;
    const auto add = [&](const QString &family, const QString &title, double paddingY) {
        // The test is on where a row begins, so one that starts inside the limit and ends past it
        // is still taken. Were the limit 100 and each row 30 with its spacing, the rows at 0, 30,
        // 60 and 90 would be kept and the one at 120 refused.
        if (top >= StageFontPopover::kListMaxHeight)
            return false;
        rows.append({family, title});
        const auto known = metrics.find(family, title);
        // Follows the height worked out in `TrayListRow::sizeHint()` and must change with it. A
        // row without figures counts at the bare font size.
        top += std::ceil((known ? known->height : TrayListRow::kFontSize) + 2 * paddingY) + StageFontPopover::kRowSpacing;
        return true;
    };
    for (int i = 0; i < faces.curated.size(); ++i)
        if (!add(faces.curatedFamilies[i], faces.curatedTitles[i], StageFontPopover::kCuratedPaddingY))
            return rows;
    // The divider and caption between the two groups are not added to the offset, so the estimate
    // can take in a row more than is seen, but does not stop early on their account.
    for (const QString &family : faces.installed)
        if (!add(family, family, StageFontPopover::kInstalledPaddingY))
            return rows;
    return rows;
}

// Puts `again` off while a window is in a live resize, looking again after a
// while; true when it did.
template <typename Again>
bool putOffDuringLiveResize(Again again)
{
    constexpr int kAfterResizeMs = 250;
    if (!StageBackdrop::anyLiveResize())
        return false;
    // The timer is tied to the application object, so a pending call is dropped when that goes.
    // `again` is expected to make this same check when it runs, which repeats the wait for as long
    // as the resize lasts.
    QTimer::singleShot(kAfterResizeMs, qApp, std::move(again));
    return true;
}

// Loads the next of the top rows' faces, one an event-loop turn.
void holdNextFace(QList<FaceMetricsTable::Sample> rows)
{
    // The end of the chain. It is reached at once when there were no rows to begin with, so an
    // empty list also counts as held.
    if (rows.isEmpty()) {
        facesHeld = true;
        return;
    }
    // The rows are copied into the callback before one is taken off, so a postponed turn comes
    // back to the same face and skips none.
    if (putOffDuringLiveResize([rows] { holdNextFace(rows); }))
        return;
    const FaceMetricsTable::Sample row = rows.takeFirst();
    const QFont font = FaceMetricsTable::font(row.family, TrayListRow::kFontSize);
    // The width is thrown away: asking for it is what makes the font load the faces its title
    // needs.
    QFontMetricsF(font).horizontalAdvance(row.text);
    heldFaces().append(font);
    // Going back to the event loop between faces lets input and painting in. Three rows take three
    // turns, and a fourth finds the list empty and sets `facesHeld`.
    QTimer::singleShot(0, qApp, [rows] { holdNextFace(rows); });
}

// Makes a small label with no parent; the layout it is put into gives it one. The colour is handed
// over as a function, not as a fixed value.
StyledLabel *caption(const QString &text, double size = kCaptionSize, QFont::Weight weight = Style::Weight::semibold,
                       StyledLabel::ColorSource color = &MirlTheme::textTertiary)
{
    return new StyledLabel(text, size, weight, std::move(color));
}

// A thin line across the popover.
class Divider : public QWidget
{
public:
    Divider()
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ViewTheme::follow(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), MirlTheme::faded(MirlTheme::border(), StageFontPopover::kDividerOpacity));
    }
};

// A symbol alone, as the level row's speaker marks.
class SymbolMark : public QWidget
{
public:
    explicit SymbolMark(const QString &symbol) : m_symbol(symbol)
    {
        // The size of 10 rounded up, plus 2, gives a box of 12 by 12, and the symbol is painted
        // into the whole of it.
        setFixedSize(int(std::ceil(kLevelSymbolSize)) + 2, int(std::ceil(kLevelSymbolSize)) + 2);
        ViewTheme::follow(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(p, QRectF(rect()), m_symbol, MirlTheme::textTertiary(), Symbols::Weight::semibold);
    }

private:
    QString m_symbol;
};

// The type preview: the sample in the stage font, wrapped, on a soft card.
class TypePreview : public QWidget
{
public:
    explicit TypePreview(StageTypographySettings &typography) : m_typography(typography)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        ViewTheme::follow(this);
        // The sample is painted, not held in a label, so its text has to be given to assistive
        // tools by hand.
        setAccessibleName(StageFontPopover::kSample);
    }
    // The sample wraps, so its height depends on the width it is given; this makes the layout ask
    // `heightForWidth()`.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Padding comes off both sides before the text is wrapped, and the same amount is added
        // back above and below it.
        return int(std::ceil(textHeight(width - 2 * StageFontPopover::kPreviewPadding)
                             + 2 * StageFontPopover::kPreviewPadding));
    }
    QSize sizeHint() const override
    {
        // The popover's fixed width less its own margins, which is the width the preview gets in
        // the column.
        const int width = StageFontPopover::kWidth - 2 * StageFontPopover::kPadding;
        return {width, heightForWidth(width)};
    }
    // Another face, weight or size can change the number of lines, so the height is asked for
    // again as well as the picture.
    void settingsChanged() { updateGeometry(); update(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), StageFontPopover::kPreviewRadius, StageFontPopover::kPreviewRadius);
        p.fillPath(card, MirlTheme::faded(MirlTheme::elevated(), StageFontPopover::kPreviewFillOpacity));
        p.setPen(MirlTheme::text());
        const double pad = StageFontPopover::kPreviewPadding;
        // Goes through the same routine that measures the height, so the lines drawn break where
        // the measured ones did.
        layOut(width() - 2 * pad, [&](QTextLayout &layout) { layout.draw(&p, QPointF(pad, pad)); });
    }

private:
    // Wraps the sample to `width`, hands the finished layout to `use` and returns the height of
    // the text. The layout is a local, so `use` must be done with it when it returns.
    template <typename F>
    double layOut(double width, F &&use) const
    {
        QTextLayout layout(StageFontPopover::kSample, m_typography.nsFont());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        double y = 0;
        const double spacing = m_typography.lineSpacing();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            // Spacing is added after every line, the last included, and one is taken off at the
            // end. Two lines of 20 with a spacing of 4 bring `y` to 48, and the result is 44.
            y += line.height() + spacing;
        }
        layout.endLayout();
        use(layout);
        // With no lines at all `y` stays 0 and the subtraction would go below zero, so the result
        // is held at 0.
        return std::max(0.0, y - spacing);
    }
    double textHeight(double width) const
    {
        return layOut(width, [](QTextLayout &) {});
    }

    // Held by reference, so the settings must outlive the preview.
    StageTypographySettings &m_typography;
};

} // namespace

// ---- TrayListRow ----

TrayListRow::TrayListRow(const QString &title, const QString &family, double paddingY, QWidget *parent)
    : GlassControl(parent), m_family(family), m_paddingY(paddingY)
{
    setText(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab can bring the keys to a row, while a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
}

// A row with no family uses the interface font, whose weight follows the selection. A row with a
// family ignores `selected` and keeps the one font.
QFont TrayListRow::titleFont(bool selected) const
{
    if (m_family.isEmpty())
        return Style::font(kFontSize, selected ? Style::Weight::semibold : Style::Weight::regular);
    return FaceMetricsTable::font(m_family, kFontSize);
}

int TrayListRow::facesMeasured()
{
    return facesMeasuredCount;
}

void TrayListRow::keepFontLoaded()
{
    // Starts afresh, so calling this again replaces the held fonts instead of piling up more.
    m_keptFonts.clear();
    // Both weights: the interface font turns semibold with the selection.
    for (const bool selected : {false, true}) {
        const QFont font = titleFont(selected);
        // Measuring the title loads the faces it is drawn with into this
        // font, which then holds them in the cache for the row's paints.
        QFontMetricsF(font).horizontalAdvance(text());
        m_keptFonts.append(font);
    }
    // Counted once a call, and only for a named family; the interface font is left out of the
    // figure.
    if (!m_family.isEmpty())
        ++facesMeasuredCount;
}

void TrayListRow::setSelected(bool selected)
{
    // `refresh()` calls this on every row whenever a setting changes, so an unchanged row must
    // cost no layout or repaint.
    if (selected == m_selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? tr("Selected") : QString());
    // Tab into the list lands on the chosen row.
    setProperty(TabChain::kCurrentRowProperty, selected);
    // The weight can change with the selection, and the width of the title with it.
    updateGeometry();
    update();
}

QSize TrayListRow::sizeHint() const
{
    FaceMetricsTable::Metrics title;
    const auto measure = [&](const QFont &font) {
        const QFontMetricsF metrics(font);
        title = {metrics.height(), metrics.horizontalAdvance(text())};
    };
    if (m_family.isEmpty()) {
        measure(titleFont());
    } else if (!m_table) {
        // Without a table there is nowhere else to get the figures, so the face is loaded here on
        // the main thread, and counted.
        measure(titleFont());
        ++facesMeasuredCount;
    } else if (const auto known = m_table->find(m_family, text())) {
        title = *known;
    } else {
        // Measuring the real family now would load it on the main thread, which the table is there
        // to avoid. `relayList()` asks for the size again once figures arrive.
        measure(Style::font(kFontSize, Style::Weight::regular));
    }
    // Room for the check mark is counted whether or not the row is selected, so the mark never
    // needs extra width when it appears.
    return {int(std::ceil(title.advance + 2 * kPaddingX + kMinGap + kCheckSize)),
            int(std::ceil(title.height + 2 * m_paddingY))};
}

void TrayListRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    if (m_selected)
        p.fillPath(outline, MirlTheme::faded(MirlTheme::accent(), kSelectedOpacity));
    const QRectF inner = QRectF(rect()).adjusted(kPaddingX, 0, -kPaddingX, 0);
    // Leaves out the check mark's place even on a row without one, so the room for the title is
    // the same in both states.
    const QRectF titleRect = inner.adjusted(0, 0, -(kMinGap + kCheckSize), 0);
    p.setFont(titleFont());
    p.setPen(MirlTheme::text());
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(titleFont()).elidedText(text(), Qt::ElideRight, titleRect.width()));
    if (m_selected) {
        const QRectF check(inner.right() - kCheckSize, inner.center().y() - kCheckSize / 2, kCheckSize, kCheckSize);
        Symbols::paint(p, check, QStringLiteral("checkmark"), MirlTheme::accent(), Symbols::Weight::bold);
    }
    // Painted last, so that the overlays lie over the fill, the title and the check mark.
    paintStateOverlays(p, outline);
}

// ---- TrayChoiceCell ----

TrayChoiceCell::TrayChoiceCell(const QString &title, Style style, QWidget *parent) : GlassControl(parent), m_style(style)
{
    setText(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TrayChoiceCell::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? tr("Selected") : QString());
    update();
}

QSize TrayChoiceCell::sizeHint() const
{
    // The leading `::` is needed: inside this class `Style` means the cell's own struct and hides
    // the theme's. The width is measured in semibold even for a regular cell, so selecting it does
    // not change its size and `setSelected()` need only repaint.
    const QFontMetricsF metrics(::Style::font(m_style.fontSize, ::Style::Weight::semibold));
    return {int(std::ceil(metrics.horizontalAdvance(text()) + 2 * m_style.paddingY)),
            int(std::ceil(metrics.height() + 2 * m_style.paddingY))};
}

QColor TrayChoiceCell::selectedInk() const
{
    // The accent reads on the accent fill as laid over the tray's glass (a
    // light skin's accent would otherwise vanish on its own fill).
    const QColor fill = TextContrast::over(MirlTheme::chromeSurface(), MirlTheme::faded(MirlTheme::accent(), m_style.selectedFill));
    return TextContrast::readableOnGlass(MirlTheme::accentText(), fill, TextContrast::Role::accent);
}

void TrayChoiceCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath outline;
    outline.addRoundedRect(bounds, m_style.radius, m_style.radius);
    const QColor accent = MirlTheme::accent();
    p.fillPath(outline, m_selected ? MirlTheme::faded(accent, m_style.selectedFill)
                                   : MirlTheme::faded(MirlTheme::elevated(), m_style.idleFill));
    // The edge value is an opacity, and 0 means no outline is drawn, which is how the speaker
    // popover's tabs are set.
    const double edge = m_selected ? m_style.selectedEdge : m_style.idleEdge;
    if (edge > 0) {
        p.setPen(QPen(m_selected ? MirlTheme::faded(accent, edge) : MirlTheme::faded(Qt::white, edge), 1));
        QPainterPath inset;
        // A pen 1 wide is centred on its path, so the path moves in by half a pixel to stay inside
        // the cell. In a cell 40 wide it runs from 0.5 to 39.5 and the stroke covers 0 to 1 and 39
        // to 40. The radius shrinks by the same half to keep the corners parallel.
        inset.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), m_style.radius - 0.5, m_style.radius - 0.5);
        p.drawPath(inset);
    }
    const bool semibold = m_selected || m_style.semiboldAlways;
    p.setFont(::Style::font(m_style.fontSize, semibold ? ::Style::Weight::semibold : ::Style::Weight::regular));
    // When every cell is semibold the weight no longer tells the chosen one apart, so the idle
    // titles are drawn at 0.88 of full strength.
    p.setPen(m_selected ? selectedInk() : MirlTheme::faded(MirlTheme::text(), m_style.semiboldAlways ? 0.88 : 1.0));
    p.drawText(bounds, Qt::AlignCenter, text());
    paintStateOverlays(p, outline);
}

// ---- TrayTextButton ----

TrayTextButton::TrayTextButton(const QString &title, QWidget *parent) : GlassControl(parent)
{
    setText(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TrayTextButton::sizeHint() const
{
    const QFontMetricsF metrics(Style::font(kFontSize, Style::Weight::medium));
    return {int(std::ceil(metrics.horizontalAdvance(text()) + 2 * kPadding)),
            int(std::ceil(metrics.height() + 2 * kPadding))};
}

void TrayTextButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(Style::font(kFontSize, Style::Weight::medium));
    p.setPen(MirlTheme::textSecondary());
    p.drawText(rect(), Qt::AlignCenter, text());
    // The button has no fill of its own; the outline only gives the overlays their shape.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), Style::Radius::tile, Style::Radius::tile);
    paintStateOverlays(p, outline);
}

// ---- TrayWideButton ----

TrayWideButton::TrayWideButton(QWidget *parent) : GlassControl(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TrayWideButton::setFace(const QString &symbol, const QString &title, const QColor &tint)
{
    m_symbol = symbol;
    m_fill = tint;
    setText(title);
    setAccessibleName(title);
    // The symbol or the tint can change while the title stays the same, so the repaint is asked
    // for outright instead of being left to `setText()`.
    update();
}

QSize TrayWideButton::sizeHint() const
{
    const QFontMetricsF metrics(Style::font(kFontSize, Style::Weight::semibold));
    return {int(std::ceil(metrics.horizontalAdvance(text()) + kSymbolSize + kGap + 2 * kRadius)), int(kHeight)};
}

void TrayWideButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath outline;
    outline.addRoundedRect(bounds, kRadius, kRadius);
    p.fillPath(outline, m_fill);
    // White reads on the accent and on the dark elevated tint alike.
    const QColor ink = Qt::white;
    const QFont font = Style::font(kFontSize, Style::Weight::semibold);
    const double titleWidth = QFontMetricsF(font).horizontalAdvance(text());
    const double total = kSymbolSize + kGap + titleWidth;
    // Symbol, gap and title are centred as one group. In a button 200 wide with a group of 80, the
    // symbol starts at 100 - 40 = 60.
    const double x = bounds.center().x() - total / 2;
    Symbols::paint(p, QRectF(x, bounds.center().y() - kSymbolSize / 2, kSymbolSize, kSymbolSize), m_symbol, ink,
                   Symbols::Weight::semibold);
    p.setFont(font);
    p.setPen(ink);
    // One pixel more than the measured width, so that rounding does not cut into the last letter.
    p.drawText(QRectF(x + kSymbolSize + kGap, bounds.top(), titleWidth + 1, bounds.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
    paintStateOverlays(p, outline);
}

// ---- StageFontPopover ----

StageFontPopover::StageFontPopover(StageTypographySettings &typography, QWidget *parent)
    : QWidget(parent), m_typography(typography)
{
    setAccessibleName(tr("Stage type"));
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    column->addWidget(caption(tr("Stage type"), kTitleSize));
    column->addWidget(caption(tr("Face")));

    // The face list: the curated faces, then every installed family, sized
    // from figures measured off the main thread.
    prepareFaceList();
    const FaceList &faces = faceList();
    FaceMetricsTable &metrics = faceMetrics();
    m_list = new QWidget;
    auto *rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kRowSpacing);
    for (int i = 0; i < faces.curated.size(); ++i) {
        const auto face = faces.curated[i];
        auto *row = new TrayListRow(faces.curatedTitles[i], faces.curatedFamilies[i], kCuratedPaddingY, m_list);
        // Must be set before anything asks the row for its size: without a table, `sizeHint()`
        // would load the family on the main thread, for every installed family in turn.
        row->setMetricsTable(&metrics);
        // The click only writes the choice to the settings. The check mark moves when their
        // `changed` signal runs `refresh()`.
        connect(row, &QAbstractButton::clicked, this, [this, face] { m_typography.selectCurated(face); });
        rows->addWidget(row);
        // Rows and faces are added in step, since `refresh()` pairs them by index.
        m_curated.append(row);
        m_curatedFaces.append(face);
    }
    rows->addSpacing(kDividerMargin);
    rows->addWidget(new Divider);
    rows->addSpacing(kDividerMargin);
    auto *installedCaption = caption(tr("All installed"));
    // The same side padding as a row, so the caption lines up with the titles under it.
    installedCaption->setContentsMargins(int(TrayListRow::kPaddingX), 2, int(TrayListRow::kPaddingX), 0);
    rows->addWidget(installedCaption);
    for (const QString &family : faces.installed) {
        auto *row = new TrayListRow(family, family, kInstalledPaddingY, m_list);
        row->setMetricsTable(&metrics);
        // `family` is copied into the callback, which therefore does not depend on the list being
        // looped over.
        connect(row, &QAbstractButton::clicked, this, [this, family] { m_typography.selectInstalledFamily(family); });
        rows->addWidget(row);
        m_installed.append(row);
    }
    // The rows the list opens on, at its top, keep their faces loaded for its
    // first paint; the rest are loaded as they are scrolled to.
    int top = 0;
    // Joined in the order in which they are shown, so the walk goes from the top of the list down.
    // As in `topRows()`, a row is taken when it begins within the limit, and the divider and
    // caption are not counted.
    for (TrayListRow *row : m_curated + m_installed) {
        if (top >= kListMaxHeight)
            break;
        row->keepFontLoaded();
        top += row->sizeHint().height() + kRowSpacing;
    }
    auto *scroll = new QScrollArea;
    scroll->setAccessibleName(tr("Face"));
    // The list is one stop: the keys go to its rows, never to the list itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll = scroll;
    // The scroll area takes ownership of the list from here on.
    scroll->setWidget(m_list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the rows' width the same whether or not they overflow the
    // box.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after `setWidget()`, which turns the background fill on for the widget it is
    // given.
    m_list->setAutoFillBackground(false);
    // Needs the rows, `m_list` and `m_scroll` in place, as it reads the first two and sets the
    // height of the third.
    relayList();
    // Opened before the worker is through: the rows it has not measured yet
    // stand at the interface font's height and take their own as it goes.
    if (!metrics.isComplete())
        connect(&metrics, &FaceMetricsTable::measured, this, &StageFontPopover::relayList);
    // The row the keys are on stays in view while the rows above it take
    // their heights.
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        // The range changes in the middle of a layout pass, when rows may not yet be where they
        // will end up, so the reveal waits for the next turn of the event loop.
        QTimer::singleShot(0, this, [this] {
            // Only when the focus is on something inside the list; a focus elsewhere, as on the
            // size slider, must not scroll it.
            if (QWidget *focus = QApplication::focusWidget(); focus && m_list->isAncestorOf(focus))
                TabChain::reveal(focus);
        });
    });
    column->addWidget(scroll);

    column->addWidget(new Divider);
    column->addWidget(caption(tr("Weight")));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(kGridSpacing);
    grid->setVerticalSpacing(kGridSpacing);
    const auto weights = StageTypographySettings::allWeights();
    for (int i = 0; i < weights.size(); ++i) {
        const QString raw = StageTypographySettings::raw(weights[i]);
        // `refresh()` finds the chosen cell by comparing this title with the name of the current
        // weight, so each weight needs a name of its own.
        auto *cell = new TrayChoiceCell(StageTray::weightName(raw), TrayChoiceCell::Style{}, this);
        connect(cell, &QAbstractButton::clicked, this, [this, raw] { m_typography.setWeightRaw(raw); });
        // Fills the grid row by row: with three columns, for example, index 4 would go to row 1,
        // column 1.
        grid->addWidget(cell, i / kGridColumns, i % kGridColumns);
        m_weights.append(cell);
    }
    for (int c = 0; c < kGridColumns; ++c)
        grid->setColumnStretch(c, 1);
    column->addLayout(grid);

    auto *sizeRow = new QHBoxLayout;
    sizeRow->addWidget(caption(tr("Size")));
    m_size = new StageAccentSlider(12, 22, 1.0);
    m_size->setAccessibleName(tr("Size"));
    m_size->setProperty(TrayPopoverFrame::kTakesArrowsProperty, true);
    connect(m_size, &StageAccentSlider::valueEdited, this, [this](double value) { m_typography.setSize(value); });
    sizeRow->addWidget(m_size, 1);
    // Left empty here and filled in by `refresh()`. The fixed width keeps the slider from changing
    // length as the number changes.
    m_sizeValue = caption(QString(), kValueSize, Style::Weight::semibold, &MirlTheme::text);
    m_sizeValue->setFixedWidth(kValueWidth);
    m_sizeValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(m_sizeValue);
    column->addLayout(sizeRow);

    auto *preview = new TypePreview(m_typography);
    // Kept under its base type, and `refresh()` casts it back without a check, so nothing but a
    // `TypePreview` may be stored here.
    m_preview = preview;
    column->addWidget(preview);

    m_reset = new TrayTextButton(tr("Reset type"));
    connect(m_reset, &QAbstractButton::clicked, this, [this] { m_typography.resetToDefault(); });
    column->addWidget(m_reset, 0, Qt::AlignLeft);

    // The controls were made without their current values; the call to `refresh()` after this
    // supplies them, and the signal keeps them up to date.
    connect(&m_typography, &StageTypographySettings::changed, this, &StageFontPopover::refresh);
    refresh();
}

FaceMetricsTable &StageFontPopover::faceMetrics()
{
    // Made once and kept to the end of the process: its program or worker is
    // stopped before the application goes (see FaceMetricsTable), and
    // nothing of it may outlive the application's own clean-up.
    static auto *table = new FaceMetricsTable(TrayListRow::kFontSize);
    return *table;
}

// Waits only for a live window resize to end, looking again every 250 ms; otherwise the work
// starts straight away.
void StageFontPopover::prepareFaceListWhenIdle()
{
    if (!putOffDuringLiveResize([] { prepareFaceListWhenIdle(); }))
        prepareFaceList();
}

// Starts the measuring on the first call and returns at once on later ones. The popover's
// constructor calls it too, so having called it earlier saves time but is not required.
void StageFontPopover::prepareFaceList()
{
    FaceMetricsTable &metrics = faceMetrics();
    if (metrics.isStarted())
        return;
    const FaceList &faces = faceList();
    // The rows look up their figures by family and title, so these pairs must be the very ones the
    // rows are built with: a curated face under its label, an installed family under its own name.
    QList<FaceMetricsTable::Sample> samples;
    for (int i = 0; i < faces.curated.size(); ++i)
        samples.append({faces.curatedFamilies[i], faces.curatedTitles[i]});
    for (const QString &family : faces.installed)
        samples.append({family, family});
    metrics.measure(samples);
    // Once the figures are in, the faces of the rows the list opens on are
    // loaded here, one a turn, while nothing else is asked of the app.
    QObject::connect(&metrics, &FaceMetricsTable::measured, &metrics, [&metrics] {
        // The signal can come before the figures are complete and again afterwards, so this flag
        // lets the loading chain begin once only.
        static bool started = false;
        if (started || !metrics.isComplete())
            return;
        started = true;
        holdNextFace(topRows(faceList(), metrics));
    });
}

bool StageFontPopover::isFaceListPrepared()
{
    // Both parts are needed: the faces are loaded after the figures are complete, one a turn, so
    // there is a time when only the first is true.
    return faceMetrics().isComplete() && facesHeld;
}

void StageFontPopover::relayList()
{
    // Layouts remember the size hints of their items, so each row has to declare its own out of
    // date before the list is asked for its height.
    for (TrayListRow *row : m_curated + m_installed)
        row->updateGeometry();
    const QSize whole = m_list->sizeHint();
    // A list that fits gets a box of exactly its own height, with no empty space below the last
    // row.
    if (whole.height() <= kListMaxHeight) {
        m_scroll->setFixedHeight(whole.height());
        return;
    }
    // A list taller than its box shows whole the rows that begin within
    // `kListMaxHeight` (the rows whose faces are loaded for its opening), so
    // it never opens on a row cut in two: the rows are laid where they stand
    // in the whole list, and the box ends at the foot of the last of them.
    QLayout *layout = m_list->layout();
    // Places the rows now rather than at the next layout pass, because their positions are read
    // just below. They get the full height of the list, so none is squeezed.
    layout->setGeometry(QRect(QPoint(), QSize(std::max(m_list->width(), whole.width()), whole.height())));
    int height = 0;
    for (int i = 0; i < layout->count(); ++i) {
        // Spacing items have no widget and give null here.
        const QWidget *item = layout->itemAt(i)->widget();
        // `bottom()` is the last pixel inside the row, hence the 1. With a limit of 100, a row
        // from 90 with a height of 30 has its bottom at 119, and the box ends at 120.
        if (item && item->geometry().top() < kListMaxHeight)
            height = std::max(height, item->geometry().bottom() + 1);
    }
    // If the limit falls in a gap between rows, the last row taken ends short of it, and the box
    // then keeps the full limit.
    m_scroll->setFixedHeight(std::max(height, kListMaxHeight));
}

void StageFontPopover::refresh()
{
    // The faces the rows were built for: working the curated list out again
    // asks the font database about every candidate family, which costs more
    // than the rest of the popover's open together.
    const int face = StageTray::currentFace(m_typography);
    for (int i = 0; i < m_curated.size(); ++i)
        m_curated[i]->setSelected(int(m_curatedFaces[i]) == face);
    // `as_const` keeps the loop from making the list detach and copy itself.
    for (TrayListRow *row : std::as_const(m_installed))
        row->setSelected(StageTray::installedFamilySelected(m_typography, row->title()));
    const QString weight = StageTray::weightName(m_typography.weightRaw());
    for (TrayChoiceCell *cell : std::as_const(m_weights))
        cell->setSelected(cell->text() == weight);
    m_size->setValue(m_typography.size());
    m_sizeValue->setText(QString::number(StageTray::sizeLabel(m_typography.size())));
    static_cast<TypePreview *>(m_preview)->settingsChanged();
}

// ---- VoicePopover ----

VoicePopover::VoicePopover(AppViewModel &app, ImagineStore &imagine, BackgroundSettings &bg,
                           std::function<StageTray::VoiceFlags()> flags, std::function<StageTray::VoiceTab()> tab,
                           std::function<void(StageTray::VoiceTab)> setTab, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_imagine(imagine)
    , m_bg(bg)
    , m_flags(std::move(flags))
    , m_tab(std::move(tab))
    , m_setTab(std::move(setTab))
{
    setAccessibleName(tr("Speaker"));
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);
    // No form has been recorded yet, so this first call always builds the body. The constructor
    // connects to none of its sources, so later changes to the flags, the tab or the sound show at
    // the next `refresh()`.
    refresh();
}

// Gathers the things that decide which controls exist. Mute, volume and pause are left out on
// purpose, as they change how a control looks but not whether it is there.
VoicePopover::Form VoicePopover::currentForm() const
{
    const StageTray::VoiceFlags flags = m_flags();
    return {flags.hasStageVideo, flags.wallpaperVideo, flags.canvasVideo, m_tab()};
}

// Answers for the body as it was last built, not for the flags as they are now; false before the
// first build.
bool VoicePopover::showsTabs() const
{
    return m_form && m_form->hasStageVideo;
}

TrayChoiceCell *VoicePopover::tabButton(StageTray::VoiceTab tab) const
{
    // Gives null when there is no such button, as when the body was built without tabs.
    return m_tabs.value(tab);
}

// Worked out anew on each call from the current state. The wallpaper comes before the canvas clip,
// and a block's place in the list is the index its controls are tied to.
QList<StageSoundBlock> VoicePopover::soundBlocks() const
{
    const Form form = currentForm();
    QList<StageSoundBlock> blocks;
    if (form.wallpaperVideo) {
        StageSoundBlock block;
        // With both videos on stage the titles have to tell them apart, so each names its source
        // more exactly.
        block.title = form.canvasVideo ? tr("Stage wallpaper sound") : tr("Stage video sound");
        block.muted = m_bg.videoAudioMuted();
        block.volume = m_bg.videoAudioVolume();
        block.footnote = m_bg.videoPlaybackPaused() ? tr("Video is paused — Play above, then Start sound.")
                                                    : tr("Starts muted. Start sound, then ride the volume.");
        // The callbacks hold a pointer to the settings and not to the popover, so they depend only
        // on the settings still being there.
        BackgroundSettings *bg = &m_bg;
        block.toggle = [bg] { bg->toggleVideoAudioMuted(); };
        block.setVolume = [bg](double v) { bg->setVideoAudioVolume(v); };
        blocks.append(block);
    }
    if (form.canvasVideo) {
        StageSoundBlock block;
        block.title = form.wallpaperVideo ? tr("Imagine canvas clip") : tr("Canvas clip");
        block.muted = m_imagine.stageVideoMuted();
        block.volume = m_imagine.stageVideoVolume();
        block.footnote = tr("Starts muted. The system player on the canvas; this chip sets level.");
        ImagineStore *imagine = &m_imagine;
        block.toggle = [imagine] { imagine->toggleStageVideoMuted(); };
        block.setVolume = [imagine](double v) { imagine->setStageVideoVolume(v); };
        blocks.append(block);
    }
    return blocks;
}

// Adds one entry to each of the six control lists, so that one index reaches all the controls of a
// block. The button's face, the level and the muted look are left for `refresh()` to fill in.
void VoicePopover::addSoundBlock(QVBoxLayout *column, const StageSoundBlock &block)
{
    auto *blockColumn = new QVBoxLayout;
    blockColumn->setSpacing(kBlockSpacing);
    auto *title = caption(block.title, kTitleSize, Style::Weight::medium, &MirlTheme::textSecondary);
    blockColumn->addWidget(title);
    m_titles.append(title);
    auto *sound = new TrayWideButton;
    // Read before the button is appended, which gives 0 for the first block and 1 for the second.
    const int index = int(m_soundButtons.size());
    connect(sound, &QAbstractButton::clicked, this, [this, index] {
        // The blocks are asked for again at the click instead of being kept from the build. There
        // may be fewer by then, hence the check on the index.
        const auto blocks = soundBlocks();
        if (index < blocks.size())
            blocks[index].toggle();
    });
    blockColumn->addWidget(sound);
    m_soundButtons.append(sound);

    auto *levelRow = new QWidget;
    auto *level = new QHBoxLayout(levelRow);
    level->setContentsMargins(0, 0, 0, 0);
    level->setSpacing(kLevelSpacing);
    level->addWidget(new SymbolMark(QStringLiteral("speaker.fill")));
    auto *slider = new StageAccentSlider(0, 1, std::nullopt);
    slider->setAccessibleName(block.title);
    slider->setProperty(TrayPopoverFrame::kTakesArrowsProperty, true);
    connect(slider, &StageAccentSlider::valueEdited, this, [this, index](double value) {
        const auto blocks = soundBlocks();
        if (index < blocks.size())
            blocks[index].setVolume(value);
    });
    level->addWidget(slider, 1);
    m_sliders.append(slider);
    level->addWidget(new SymbolMark(QStringLiteral("speaker.wave.3.fill")));
    auto *percent = caption(QString(), kLevelSymbolSize, Style::Weight::medium);
    // A fixed width, so that the slider keeps its length as the text of the level changes.
    percent->setFixedWidth(kLevelWidth);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    level->addWidget(percent);
    m_levels.append(percent);
    blockColumn->addWidget(levelRow);
    m_levelRows.append(levelRow);

    auto *footnote = caption(block.footnote, kFootnoteSize, Style::Weight::regular)->wrapping();
    blockColumn->addWidget(footnote);
    m_footnotes.append(footnote);
    column->addLayout(blockColumn);
}

void VoicePopover::rebuild(const Form &form)
{
    delete m_body;
    // Deleting the body destroyed the controls inside it, so every list of pointers to them is
    // emptied before anything can read them.
    m_tabs.clear();
    // Stays null when the new body has no pause button, which is what `refresh()` tests.
    m_pauseButton = nullptr;
    m_soundButtons.clear();
    m_sliders.clear();
    m_levels.clear();
    m_titles.clear();
    m_footnotes.clear();
    m_levelRows.clear();

    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    // With no stage video there is nothing to switch between, so the speech controls stand alone
    // without tabs.
    if (!form.hasStageVideo) {
        column->addWidget(caption(tr("Spoken replies"), kTitleSize));
        column->addWidget(new SpeechControlsCard(SpeechSettings::shared(), SpeechPlayback::shared(), true));
    } else {
        auto *tabs = new QHBoxLayout;
        tabs->setSpacing(kTabSpacing);
        for (const auto tab : {StageTray::VoiceTab::stage, StageTray::VoiceTab::spoken}) {
            TrayChoiceCell::Style style;
            style.radius = kTabRadius;
            style.selectedFill = kTabActiveFill;
            style.idleFill = kTabIdleFill;
            style.selectedEdge = 0;
            style.idleEdge = 0;
            style.semiboldAlways = true;
            auto *button = new TrayChoiceCell(StageTray::tabTitle(tab), style);
            button->setSelected(tab == form.tab);
            // The tab is kept by the owner: the click only reports it. The page changes when a
            // `refresh()` finds the new tab in the form and builds the body again, which is also
            // why the selected state is set just once, above.
            connect(button, &QAbstractButton::clicked, this, [this, tab] { m_setTab(tab); });
            tabs->addWidget(button, 1);
            m_tabs.insert(tab, button);
        }
        column->addLayout(tabs);
        if (form.tab == StageTray::VoiceTab::spoken) {
            column->addWidget(new SpeechControlsCard(SpeechSettings::shared(), SpeechPlayback::shared(), true));
        } else {
            auto *stage = new QVBoxLayout;
            stage->setSpacing(kStageSpacing);
            if (form.wallpaperVideo) {
                m_pauseButton = new TrayWideButton;
                connect(m_pauseButton, &QAbstractButton::clicked, this, [this] {
                    // The wallpaper may have gone since the button was made, and then the click
                    // does nothing.
                    if (!m_bg.isVideoWallpaperActive())
                        return;
                    // Holds the state to go to, the opposite of the present one, so the message
                    // below speaks of the result.
                    const bool paused = !m_bg.videoPlaybackPaused();
                    m_bg.setVideoPlaybackPaused(paused);
                    m_bg.setStatusMessage(paused ? tr("Wallpaper video paused") : tr("Wallpaper video playing"));
                });
                stage->addWidget(m_pauseButton);
            }
            for (const StageSoundBlock &block : soundBlocks())
                addSoundBlock(stage, block);
            column->addLayout(stage);
        }
    }
    // The cast relies on the constructor having installed a vertical box layout.
    static_cast<QVBoxLayout *>(layout())->addWidget(m_body);
    // Recorded last, as the form the next `refresh()` compares against.
    m_form = form;
}

void VoicePopover::refresh()
{
    const Form form = currentForm();
    // Building only on a difference keeps the existing controls through a change of volume, so a
    // slider being dragged is not destroyed under the pointer.
    if (!m_form || !(*m_form == form))
        rebuild(form);
    if (m_pauseButton) {
        const bool paused = m_bg.videoPlaybackPaused();
        m_pauseButton->setFace(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"),
                               paused ? tr("Play video") : tr("Pause video"),
                               paused ? MirlTheme::elevated2() : MirlTheme::accent());
        m_pauseButton->setToolTip(paused ? tr("Resume the looping stage video") : tr("Pause the looping stage video"));
    }
    const auto blocks = soundBlocks();
    // Bounded by both lists: on the spoken tab there can be sound blocks but no buttons for them,
    // and the loop then does nothing.
    for (int i = 0; i < blocks.size() && i < m_soundButtons.size(); ++i) {
        const StageSoundBlock &block = blocks[i];
        m_titles[i]->setText(block.title);
        m_soundButtons[i]->setFace(block.muted ? QStringLiteral("speaker.wave.2") : QStringLiteral("speaker.wave.2.fill"),
                                   block.muted ? tr("Start sound") : tr("Stop sound"),
                                   block.muted ? MirlTheme::elevated2() : MirlTheme::accent());
        m_sliders[i]->setValue(block.volume);
        // The level can be moved only while the sound is on.
        m_sliders[i]->setEnabled(!block.muted);
        m_levels[i]->setText(StageTray::levelText(block.muted, block.volume));
        m_footnotes[i]->setText(block.footnote);
        // A muted block's level row stands back.
        auto *dim = qobject_cast<QGraphicsOpacityEffect *>(m_levelRows[i]->graphicsEffect());
        if (!dim) {
            // Made the first time a row is refreshed and found again on later calls, so each row
            // keeps one effect and only its opacity changes.
            dim = new QGraphicsOpacityEffect(m_levelRows[i]);
            m_levelRows[i]->setGraphicsEffect(dim);
        }
        dim->setOpacity(block.muted ? kMutedRowOpacity : 1.0);
    }
    // Footnotes can change length and wrap to another number of lines, so the height is asked for
    // again even when nothing was rebuilt.
    updateGeometry();
}
