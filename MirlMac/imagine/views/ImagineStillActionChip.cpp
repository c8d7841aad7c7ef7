/*
 * Draws a capsule cut into segments and turns clicks and keys into one action per segment.
 * rebuild() takes the segment list from the composer rules when the item is set or the store
 * changes; size, painting, hit testing and tooltips then derive from that list through
 * segmentWidth() and segmentRect(). Hover, press and focus are kept as indices into it, with -1
 * for no hover or press. Mouse and keyboard both end in trigger(), after which the list or the
 * chip itself may be gone.
 */
#include "imagine/views/ImagineStillActionChip.h"

#include "imagine/ImagineStore.h"
#include "platform/Desktop.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/FocusRing.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {
// The chip's look: a dark capsule with a light rim and a soft shadow.
constexpr double backingOpacity = 0.42;
constexpr double rimTopOpacity = 0.20;
constexpr double rimBottomOpacity = 0.06;
constexpr double textRuleOpacity = 0.16;
constexpr double trayRuleOpacity = 0.14;
constexpr double textInkOpacity = 0.94;
constexpr double trayInkOpacity = 0.88;
constexpr double pressedWash = 0.12;
constexpr double hoverWash = 0.06;
constexpr double textShadowOpacity = 0.4;
constexpr double textShadowRadius = 10;
constexpr double textShadowOffsetY = 3;
constexpr double trayShadowOpacity = 0.32;
constexpr double trayShadowRadius = 8;
constexpr double trayShadowOffsetY = 2;
constexpr double shadowLayers = 5;
} // namespace

ImagineStillActionChip::ImagineStillActionChip(Style style, ImagineStore &store, const ImagineResult &item, Reveal reveal,
                                               QWidget *parent)
    : QWidget(parent), m_style(style), m_store(&store), m_item(item), m_reveal(std::move(reveal))
{
    // A caller that passes no callback gets the desktop's own reveal, so trigger() can call
    // m_reveal without a check.
    if (!m_reveal)
        m_reveal = [](const QString &path) { Desktop::shared().reveal(path); };
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, moves would arrive only while a button is held and hover could not be
    // shown.
    setMouseTracking(true);
    // Focus comes by Tab and not by click, so using the mouse here leaves the keyboard focus where
    // it was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Still actions"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&store, &ImagineStore::changed, this, [this] { rebuild(); });
    // QWidget::update() is overloaded, so the connection has to name the version without
    // arguments.
    connect(&SkinStore::shared(), &SkinStore::changed, this, qOverload<>(&QWidget::update));
    rebuild();
}

void ImagineStillActionChip::setItem(const ImagineResult &item)
{
    m_item = item;
    rebuild();
}

// Only the text style depends on the item and on video mode; the tray's list takes neither. An
// unchanged list ends the work early, so store changes that do not touch the actions cause no
// resize or repaint.
void ImagineStillActionChip::rebuild()
{
    auto segments = m_style == Style::text
        ? ImagineComposer::stillActionSegments(m_item, m_store && m_store->videoModeArmed())
        : ImagineComposer::trayStillSegments();
    // The sizes must be compared first: this form of std::equal reads as many elements from
    // m_segments as there are in segments and would run past a shorter list.
    const bool same = segments.size() == m_segments.size()
        && std::equal(segments.begin(), segments.end(), m_segments.begin(), [](const auto &a, const auto &b) {
               return a.action == b.action && a.title == b.title && a.help == b.help;
           });
    if (same)
        return;
    m_segments = segments;
    m_focused = std::clamp(m_focused, 0, int(m_segments.size()) - 1);
    // updateGeometry() tells a surrounding layout of the new size hint; adjustSize() resizes the
    // chip where no layout does it.
    updateGeometry();
    adjustSize();
    update();
}

QFont ImagineStillActionChip::titleFont() const
{
    // The leading colons are needed, because the nested enum Style hides the theme's Style inside
    // this class.
    return ::Style::font(textFontSize, QFont::DemiBold);
}

QMarginsF ImagineStillActionChip::padding() const
{
    return m_style == Style::text ? QMarginsF(4, 2, 4, 2) : QMarginsF(5, 3, 5, 3);
}

double ImagineStillActionChip::segmentWidth(const ImagineComposer::ActionSegment &segment) const
{
    // Icons share one fixed width; a text segment is as wide as its title plus 12 on both sides,
    // so a title of 40 gives 64.
    if (m_style == Style::tray)
        return traySegmentWidth;
    return QFontMetricsF(titleFont()).horizontalAdvance(segment.title) + 2 * textPaddingX;
}

QSize ImagineStillActionChip::sizeHint() const
{
    const QMarginsF pad = padding();
    // The max keeps an empty list from counting as minus one rule. A tray chip with three segments
    // is 10 + 2 + 3 * 28 = 96 wide and 24 + 6 = 30 high.
    double width = pad.left() + pad.right() + std::max<qsizetype>(0, m_segments.size() - 1); // one point per rule
    for (const auto &segment : m_segments)
        width += segmentWidth(segment);
    const double height = (m_style == Style::tray ? traySegmentHeight : QFontMetricsF(titleFont()).height() + 2 * textPaddingY)
        + pad.top() + pad.bottom();
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// Walks from the left, adding each segment's width and the one point of its rule: in the tray
// style the segments start at 5, 34 and 63. An index outside the list gives an empty rectangle.
// Steps and widths must agree with sizeHint().
QRectF ImagineStillActionChip::segmentRect(int index) const
{
    const QMarginsF pad = padding();
    double x = pad.left();
    const double h = height() - pad.top() - pad.bottom();
    for (int i = 0; i < m_segments.size(); ++i) {
        const double w = segmentWidth(m_segments[i]);
        if (i == index)
            return QRectF(x, pad.top(), w, h);
        x += w + 1;
    }
    return {};
}

// Gives -1 for a point in the padding or inside the gap of a rule, and callers rely on that to
// mean no segment.
int ImagineStillActionChip::segmentAt(QPointF point) const
{
    for (int i = 0; i < m_segments.size(); ++i)
        if (segmentRect(i).contains(point))
            return i;
    return -1;
}

void ImagineStillActionChip::trigger(int index)
{
    // Callers may pass any index, including a focus or hit index that no longer fits the list.
    // m_store turns null when the store is destroyed.
    if (index < 0 || index >= m_segments.size() || !m_store)
        return;
    // The operations may rebuild or delete this chip (the canvas clears): copy first.
    const ImagineResult item = m_item;
    QPointer<ImagineStore> store = m_store;
    // The action is read before an operation runs, and no member is touched after one returns.
    switch (m_segments[index].action) {
    case ImagineComposer::StillAction::copy: store->copyImage(item); break;
    case ImagineComposer::StillAction::save: store->saveToDownloads(item); break;
    case ImagineComposer::StillAction::reveal: m_reveal(item.fileURL.toLocalFile()); break;
    case ImagineComposer::StillAction::makeWallpaper: store->setAsStageWallpaper(item); break;
    // The first press arms video mode and a press while it is armed makes the clip. The store is
    // asked at the moment of the press, not the segment's title.
    case ImagineComposer::StillAction::video:
        if (store->videoModeArmed())
            store->makeVideo();
        else
            store->armVideoMode();
        break;
    case ImagineComposer::StillAction::clear: store->clearCanvas(); break;
    }
}

void ImagineStillActionChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QMarginsF pad = padding();
    QRectF body = QRectF(rect());
    const double radius = body.height() / 2;
    // Shadow: a few widening, fading capsules below the chip.
    const bool text = m_style == Style::text;
    const double shadowOpacity = text ? textShadowOpacity : trayShadowOpacity;
    const double shadowRadius = text ? textShadowRadius : trayShadowRadius;
    const double shadowY = text ? textShadowOffsetY : trayShadowOffsetY;
    // Keeps the inset below half the height so the capsule cannot turn inside out. A tray chip 30
    // high gets min(8, 14) = 8, and the capsule starts 4 points in from each side.
    const double inset = std::min(shadowRadius, body.height() / 2 - 1);
    QRectF capsule = body.adjusted(inset / 2, inset / 2, -inset / 2, -inset / 2);
    for (int i = 0; i < int(shadowLayers); ++i) {
        // With an inset of 8 the layers grow by 0.8, 1.6 and so on up to 4, so the last one is
        // back at the chip's full size, moved down by the offset. Each is faint; where they
        // overlap they add up, which makes the edge fade.
        const double grow = (i + 1) * inset / (2 * shadowLayers);
        QRectF r = capsule.adjusted(-grow, -grow, grow, grow).translated(0, shadowY);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, shadowOpacity / (shadowLayers * 1.5)));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QPainterPath shape;
    // The half point puts the one-point rim, centred on this path, wholly inside the widget.
    shape.addRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.fillPath(shape, QColor::fromRgbF(0.08f, 0.08f, 0.09f, 0.86f));
    p.fillPath(shape, QColor::fromRgbF(0, 0, 0, backingOpacity));
    p.save();
    // Clipping keeps the wash of the first and last segment within the round ends. It is lifted
    // again before the rim, which would otherwise lose its outer half.
    p.setClipPath(shape);
    for (int i = 0; i < m_segments.size(); ++i) {
        const QRectF r = segmentRect(i);
        // A segment both pressed and hovered gets the pressed wash.
        if (i == m_pressed || i == m_hovered)
            p.fillRect(r, QColor::fromRgbF(1, 1, 1, i == m_pressed ? pressedWash : hoverWash));
        if (text) {
            p.setFont(titleFont());
            p.setPen(QColor::fromRgbF(1, 1, 1, textInkOpacity));
            p.drawText(r, Qt::AlignCenter, m_segments[i].title);
        } else {
            const QRectF icon(r.center().x() - trayIconSize / 2 - 1, r.center().y() - trayIconSize / 2 - 1, trayIconSize + 2,
                              trayIconSize + 2);
            Symbols::paint(p, icon, m_segments[i].symbol, QColor::fromRgbF(1, 1, 1, trayInkOpacity), Symbols::Weight::semibold);
        }
        if (i == m_focused) {
            // The focus ring goes round the segment the keys act on.
            QPainterPath segment;
            segment.addRoundedRect(r.adjusted(2, 2, -2, -2), 6, 6);
            FocusRing::noteOutline(this, segment);
        }
        // The rule fills the one-point gap that segmentRect() leaves to the right of a segment, so
        // the last segment has none.
        if (i + 1 < m_segments.size()) {
            const double ruleHeight = text ? textRuleHeight : trayRuleHeight;
            p.fillRect(QRectF(r.right(), body.center().y() - ruleHeight / 2, 1, ruleHeight),
                       QColor::fromRgbF(1, 1, 1, text ? textRuleOpacity : trayRuleOpacity));
        }
    }
    p.restore();
    QLinearGradient rim(body.topLeft(), body.bottomLeft());
    rim.setColorAt(0, QColor::fromRgbF(1, 1, 1, rimTopOpacity));
    rim.setColorAt(1, QColor::fromRgbF(1, 1, 1, rimBottomOpacity));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(rim), 1));
    p.drawPath(shape);
    Q_UNUSED(pad);
}

void ImagineStillActionChip::mouseMoveEvent(QMouseEvent *event)
{
    const int at = segmentAt(event->position());
    // Moves arrive for every small step of the pointer; a repaint is needed only when it enters
    // another segment.
    if (at != m_hovered) {
        m_hovered = at;
        update();
    }
}

void ImagineStillActionChip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Remembers the segment, or -1 beside one; the action waits for the release.
    m_pressed = segmentAt(event->position());
    update();
}

void ImagineStillActionChip::mouseReleaseEvent(QMouseEvent *event)
{
    // The press is cleared and the repaint asked for before trigger(), since the chip may not
    // outlive that call. The action runs only if the button comes up over the segment where it
    // went down, so sliding off cancels it.
    const int pressed = std::exchange(m_pressed, -1);
    update();
    if (event->button() == Qt::LeftButton && pressed >= 0 && pressed == segmentAt(event->position()))
        trigger(pressed);
}

void ImagineStillActionChip::leaveEvent(QEvent *)
{
    m_hovered = -1;
    update();
}

void ImagineStillActionChip::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    // The arrows stop at the first and last segment and do not wrap round.
    case Qt::Key_Left: m_focused = std::max(0, m_focused - 1); update(); return;
    case Qt::Key_Right: m_focused = std::min(int(m_segments.size()) - 1, m_focused + 1); update(); return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: trigger(m_focused); return;
    default: QWidget::keyPressEvent(event);
    }
}

bool ImagineStillActionChip::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int at = segmentAt(help->pos());
        // The segment's rectangle goes along so that the tip closes when the pointer leaves that
        // segment, and the next one can show its own help.
        if (at >= 0)
            QToolTip::showText(help->globalPos(), m_segments[at].help, this, segmentRect(at).toRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}
