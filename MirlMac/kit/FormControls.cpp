/*
 * Form controls drawn in white at set opacities, with the skin's accent marking what is selected,
 * switched on or focused. They keep only what they need to paint and to work out the next request.
 * Stepper and SegmentedPicker announce a wanted value or index by signal and show it only once
 * their owner hands it back through setValue or setSelected, while ToggleSwitch relies on the
 * checked state of its base class. Measuring and painting share the same helpers and fonts, so
 * sizes given to the layout match what is drawn. Painting also reports a shape to FocusRing,
 * except in FramedField, which registers a function for it.
 */
#include "FormControls.h"
#include "TextField.h"

#include "ActionButton.h"
#include "FocusRing.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/Typefaces.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace WhiteInk {
QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}
// The opacity is captured by value, so the function can be kept after this call; it makes the
// colour anew each time it is asked.
StyledLabel::ColorSource source(double opacity)
{
    return [opacity] { return white(opacity); };
}
} // namespace WhiteInk

namespace {
QFont titleFont()
{
    return Style::font(Style::FontSize::callout, Style::Weight::semibold);
}
QFont descriptionFont()
{
    return Style::font(Style::FontSize::caption);
}
QFont badgeFont()
{
    return Style::font(ChoiceRow::kBadgeFontSize, Style::Weight::bold);
}
// The widget is the connection's context object, so the connection ends when the widget is
// destroyed. qOverload picks the update() that takes no arguments.
void repaintOnSkinChange(QWidget *widget)
{
    QObject::connect(&SkinStore::shared(), &SkinStore::changed, widget, qOverload<>(&QWidget::update));
}
} // namespace

// ---- ChoiceRow -------------------------------------------------------------

ChoiceRow::ChoiceRow(const QString &title, const QString &description, std::optional<QString> badge, QWidget *parent)
    : QAbstractButton(parent)
    , m_title(title)
    , m_description(description)
    , m_badge(std::move(badge))
{
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(description);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Makes layouts ask heightForWidth, since a wrapped description needs more height as the row
    // gets narrower.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    repaintOnSkinChange(this);
}

// Selection changes colours and the check mark but no measurement, so a repaint is enough and the
// layout is left alone.
void ChoiceRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

// Used for both the row's height and the painting, so the two wrap alike. The text is measured
// with practically unlimited height and then capped at kMaxDescriptionLines. The width is set back
// to the full text width because the measured bounds may be narrower, and painting in those could
// wrap differently. The lower limit of 1 keeps the width positive in a very narrow row.
QRectF ChoiceRow::descriptionRect(double width) const
{
    const double textWidth = std::max(1.0, width - 2 * kPadding - kSpacing - kCheckSide);
    const QFontMetricsF fm(descriptionFont());
    QRectF bound = fm.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::TextWordWrap, m_description);
    const double maxHeight = fm.lineSpacing() * kMaxDescriptionLines;
    bound.setHeight(std::min(bound.height(), maxHeight));
    bound.setWidth(textWidth);
    return bound;
}

// The text column and the check mark stand side by side, so the taller of them decides the height.
// The room for the check mark counts even while the row is unselected, so selecting it does not
// resize it. Rounding goes up: 41.2 becomes 42, so that nothing is cut.
int ChoiceRow::heightForWidth(int width) const
{
    const double title = std::max(QFontMetricsF(titleFont()).height(),
                                  m_badge ? QFontMetricsF(badgeFont()).height() + 2 * kBadgePadY : 0.0);
    const double description = m_description.isEmpty() ? 0 : kLineSpacing + descriptionRect(width).height();
    return int(std::ceil(2 * kPadding + std::max(title + description, kCheckSide)));
}

QSize ChoiceRow::sizeHint() const
{
    // A fixed ideal width: the layout stretches the row to the column.
    constexpr int idealWidth = 320;
    // The height is measured at the real width once that exceeds the ideal one: a row 500 wide
    // reports 320 wide, with the height its text needs at 500.
    return {idealWidth, heightForWidth(std::max(width(), idealWidth))};
}

QSize ChoiceRow::minimumSizeHint() const
{
    constexpr int narrowest = 120;
    return {narrowest, heightForWidth(std::max(width(), narrowest))};
}

void ChoiceRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = MirlTheme::accent();
    // Half a point in on each side, a border 1 wide stays inside the widget: at a width of 200 the
    // tile runs from 0.5 to 199.5 and its border covers 0 to 1 and 199 to 200.
    const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(m_selected ? MirlTheme::faded(accent, kSelectedBorder) : WhiteInk::white(kBorder), 1));
    p.setBrush(m_selected ? MirlTheme::faded(accent, kSelectedFill) : WhiteInk::white(kFill));
    p.drawRoundedRect(tile, kRadius, kRadius);

    double x = kPadding;
    double y = kPadding;
    const QFontMetricsF tm(titleFont());
    // Leaves out the check mark's column even when none is drawn, so the title is not shortened
    // differently when the row becomes selected.
    const double titleWidth = std::max(0.0, width() - 2 * kPadding - kSpacing - kCheckSide);
    p.setFont(titleFont());
    p.setPen(m_selected ? accent : WhiteInk::white(WhiteInk::strong));
    const QString shownTitle = tm.elidedText(m_title, Qt::ElideRight, titleWidth);
    p.drawText(QPointF(x, y + tm.ascent()), shownTitle);
    if (m_badge) {
        const QFontMetricsF bm(badgeFont());
        const QRectF chip(x + tm.horizontalAdvance(shownTitle) + kBadgeSpacing,
                          y + (tm.height() - bm.height() - 2 * kBadgePadY) / 2,
                          bm.horizontalAdvance(*m_badge) + 2 * kBadgePadX, bm.height() + 2 * kBadgePadY);
        p.setPen(Qt::NoPen);
        p.setBrush(MirlTheme::faded(accent, kSelectedFill));
        p.drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
        p.setFont(badgeFont());
        p.setPen(accent);
        p.drawText(chip, Qt::AlignCenter, *m_badge);
    }
    y += tm.height() + kLineSpacing;
    if (!m_description.isEmpty()) {
        QRectF d = descriptionRect(width());
        d.moveTopLeft({x, y});
        p.setFont(descriptionFont());
        p.setPen(WhiteInk::white(WhiteInk::tertiary));
        // The clip cuts off lines beyond the height cap; restoring lifts it again before the check
        // mark is drawn outside this rectangle.
        p.save();
        p.setClipRect(d);
        p.drawText(d, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_description);
        p.restore();
    }
    if (m_selected) {
        const QRectF check(width() - kPadding - kCheckSide, (height() - kCheckSide) / 2, kCheckSide, kCheckSide);
        Symbols::paint(p, check, QStringLiteral("checkmark.circle.fill"), accent);
    }
    QPainterPath outline;
    outline.addRoundedRect(tile, kRadius, kRadius);
    FocusRing::noteOutline(this, outline);
}

// ---- ToggleSwitch ---------------------------------------------------------

ToggleSwitch::ToggleSwitch(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setText(label);
    setAccessibleName(label);
    // The base class now flips the state on a click or the space bar and repaints, so paintEvent
    // only has to read isChecked().
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Style::font(Style::FontSize::callout));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnSkinChange(this);
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetricsF fm(font());
    // The extra 4 leaves 2 above and 2 below the taller of label and track, as both are centred
    // vertically.
    return {int(std::ceil(fm.horizontalAdvance(text()) + kGap + kTrackWidth)),
            int(std::ceil(std::max(fm.height(), kTrackHeight) + 4))};
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    p.setPen(WhiteInk::white(WhiteInk::strong));
    const QRectF track(width() - kTrackWidth - 1, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight);
    p.drawText(QRectF(0, 0, track.left() - kGap, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? MirlTheme::accent() : WhiteInk::white(kOffTrack));
    p.drawRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
    const double knob = kTrackHeight - 2 * kKnobInset;
    // QRectF's right() is left plus width, so both ends keep the same inset. For example, a track
    // at 100, 36 wide and 20 high, with an inset of 2, has a knob of 16 that sits at 102 when off
    // and at 118 when on.
    const double knobX = isChecked() ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(knobX, track.top() + kKnobInset, knob, knob));
    QPainterPath outline;
    // The ring goes round the track alone; the widget itself stretches across the row with its
    // label.
    outline.addRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
    FocusRing::noteOutline(this, outline);
}

// ---- Stepper --------------------------------------------------------

Stepper::Stepper(qint64 minimum, qint64 maximum, qint64 stepSize, QWidget *parent)
    : QWidget(parent)
    , m_min(minimum)
    , m_max(maximum)
    , m_step(stepSize)
    , m_label(TextStyles::callout({}, WhiteInk::source(WhiteInk::strong), this))
    , m_minus(new ActionButton(QStringLiteral("−"), ActionButton::Look::bordered, this))
    , m_plus(new ActionButton(QStringLiteral("+"), ActionButton::Look::bordered, this))
{
    m_minus->setAccessibleName(QStringLiteral("Decrement"));
    m_plus->setAccessibleName(QStringLiteral("Increment"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(kSpacing));
    row->addWidget(m_label, 1);
    row->addWidget(m_minus);
    row->addWidget(m_plus);
    connect(m_minus, &QAbstractButton::clicked, this, [this] { step(-1); });
    connect(m_plus, &QAbstractButton::clicked, this, [this] { step(+1); });
}

// Stores the value as given, even outside the limits, and shows the caller's text for it. A value
// at or beyond a limit disables the button leading further out. It emits nothing, so a handler of
// stepped can call it without a loop.
void Stepper::setValue(qint64 value, const QString &text)
{
    m_value = value;
    m_label->setText(text);
    m_label->setAccessibleName(text);
    m_minus->setEnabled(value > m_min);
    m_plus->setEnabled(value < m_max);
}

void Stepper::step(int direction)
{
    // Saturating arithmetic: the value may be anything a settings file held.
    qint64 next = 0;
    // Comparing with the limit less one step avoids an addition that could overflow. With limits 0
    // and 100 and a step of 10, 95 goes up to 100 and 5 goes down to 0. The limits must leave room
    // for a step, since m_max - m_step and m_min + m_step are computed as they stand.
    if (direction > 0)
        next = m_value > m_max - m_step ? m_max : m_value + m_step;
    else
        next = m_value < m_min + m_step ? m_min : m_value - m_step;
    // The clamp matters when the value started outside the limits: with 0 to 100 and a step of 10,
    // stepping down from 250 gives 240, which is announced as 100.
    Q_EMIT stepped(std::clamp(next, m_min, m_max));
}

// ---- FramedField ------------------------------------------------------------

FramedField::FramedField(const QString &placeholder, double padX, double padY, bool monospaced, QWidget *parent)
    : QWidget(parent)
    , m_edit(new TextField(this))
{
    // The frame is painted by this widget, so the edit's own is turned off.
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(placeholder);
    m_edit->setAccessibleName(placeholder);
    QFont f = Style::font(Style::FontSize::caption);
    if (monospaced) {
        // Carries the caption size over to the fixed font, which comes with a size of its own;
        // plain text uses the larger role set below.
        const double size = f.pointSizeF();
        f = Typefaces::fixedFont();
        f.setPointSizeF(size);
    } else {
        f = Style::font(Style::FontSize::callout);
    }
    m_edit->setFont(f);
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(int(padX), int(padY), int(padX), int(padY));
    box->addWidget(m_edit);
    // Focus given to the frame goes on to the edit.
    setFocusProxy(m_edit);
    // The field's focus ring goes round the whole frame.
    FocusRing::setOutline(m_edit, [this] {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        // FocusRing expects the edit's coordinates, so the frame's shape is shifted back by the
        // edit's position: with the edit at (8, 6) it starts at (-8, -6). Being asked at each
        // placing, it uses the current size.
        return shape.translated(-QPointF(m_edit->pos()));
    });
    applyColors();
    // The palette holds finished colours, so it has to be rebuilt when the skin changes; a repaint
    // alone would keep the old accent in the text selection.
    connect(&SkinStore::shared(), &SkinStore::changed, this, [this] { applyColors(); update(); });
}

void FramedField::applyColors()
{
    QPalette pal = m_edit->palette();
    // Lets the fill painted by the frame show through the edit.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, WhiteInk::white(WhiteInk::strong));
    pal.setColor(QPalette::PlaceholderText, WhiteInk::white(WhiteInk::tertiary));
    pal.setColor(QPalette::Highlight, MirlTheme::accent());
    m_edit->setPalette(pal);
}

void FramedField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_edit->hasFocus() ? MirlTheme::accent() : WhiteInk::white(kBorder), 1));
    p.setBrush(WhiteInk::white(kFill));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

// ---- SegmentedPicker ---------------------------------------------------------

SegmentedPicker::SegmentedPicker(const QStringList &titles, const QString &accessibleName, QWidget *parent)
    : QWidget(parent)
    , m_titles(titles)
{
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Style::font(Style::FontSize::callout, Style::Weight::medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnSkinChange(this);
}

// The index is not checked: one outside the titles, such as -1, simply highlights no segment.
void SegmentedPicker::setSelected(int index)
{
    if (m_selected == index)
        return;
    m_selected = index;
    update();
}

// Only announces the choice; m_selected stays as it is until the owner calls setSelected. Indexes
// outside the titles are dropped.
void SegmentedPicker::choose(int index)
{
    if (index >= 0 && index < m_titles.size())
        Q_EMIT chosen(index);
}

QSize SegmentedPicker::sizeHint() const
{
    const QFontMetricsF fm(font());
    double widest = 0;
    for (const QString &t : m_titles)
        widest = std::max(widest, fm.horizontalAdvance(t));
    // Segments are equally wide, so each gets room for the longest title: widths of 30, 50 and 40
    // with a padding of 10 give (50 + 20) * 3 = 210.
    return {int(std::ceil((widest + 2 * kSegmentPadX) * m_titles.size())), int(kHeight)};
}

QRectF SegmentedPicker::segmentRect(int index) const
{
    // Dividing as doubles spreads the width without a leftover at the end: 100 over three segments
    // gives about 33.3 each. The lower limit of 1 avoids dividing by zero when there are no
    // titles.
    const double w = double(width()) / std::max<qsizetype>(1, m_titles.size());
    return {index * w, 0, w, double(height())};
}

void SegmentedPicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(WhiteInk::white(kTrack));
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.setFont(font());
    for (int i = 0; i < m_titles.size(); ++i) {
        const QRectF r = segmentRect(i);
        if (i == m_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(WhiteInk::white(kSelected));
            // The radius shrinks by the same 2 as the inset, so the highlight's corners run
            // parallel to the track's.
            p.drawRoundedRect(r.adjusted(2, 2, -2, -2), kRadius - 2, kRadius - 2);
        }
        p.setPen(WhiteInk::white(i == m_selected ? WhiteInk::strong : WhiteInk::secondary));
        p.drawText(r, Qt::AlignCenter, m_titles.at(i));
    }
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    FocusRing::noteOutline(this, outline);
}

void SegmentedPicker::mousePressEvent(QMouseEvent *event)
{
    for (int i = 0; i < m_titles.size(); ++i)
        if (segmentRect(i).contains(event->position()))
            choose(i);
}

void SegmentedPicker::keyPressEvent(QKeyEvent *event)
{
    // At either end the arrow goes to the base class, which leaves it unhandled so that a parent
    // can use it. With nothing selected (-1), Right chooses the first segment.
    if (event->key() == Qt::Key_Left && m_selected > 0)
        choose(m_selected - 1);
    else if (event->key() == Qt::Key_Right && m_selected + 1 < m_titles.size())
        choose(m_selected + 1);
    else
        QWidget::keyPressEvent(event);
}
