#include "TrayPopoverFrame.h"

#include "theme/BandedPaint.h"
#include "theme/Blur.h"
#include "theme/FrostedGlass.h"
#include "theme/MotionPreference.h"
#include "kit/AppStyle.h"
#include "kit/FrostedSurface.h"
#include "kit/KeyRoute.h"
#include "kit/TabChain.h"
#include "kit/Reveal.h"
#include "theme/Style.h"
#include "kit/StageBackdrop.h"
#include "kit/ViewTheme.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
// The scroll bar of a popover taller than its window: a dark track, a grey handle.
// Room around the frame for its shadow: the blur's reach plus the drop.
constexpr int kShadowReach = int(TrayPopoverFrame::kShadowRadius + TrayPopoverFrame::kShadowOffsetY);
} // namespace

// The frame's shadow, a sibling laid just under it, which takes no clicks:
// the frame itself stays exactly the size of its glass, so a press beside
// the glass reaches what lies there.
class TrayPopoverFrame::Shadow : public QWidget
{
public:
    explicit Shadow(QWidget *parent, const TrayPopoverFrame *frame)
        : QWidget(parent), m_frame(frame)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

    void follow(const QRect &frame)
    {
        setGeometry(frame.adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReach));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The blur is made once per size and reused by every frame of a
        // fade; while the frame glides, the last one is stretched to fit.
        const bool gliding = m_frame && m_frame->glide()->state() == QAbstractAnimation::Running;
        if (m_cache.isNull() || (m_cacheSize != size() && !gliding)) {
            m_cacheSize = size();
            const qreal dpr = devicePixelRatioF();
            m_cache = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
            m_cache.setDevicePixelRatio(dpr);
            m_cache.fill(Qt::transparent);
            QPainter cache(&m_cache);
            cache.setRenderHint(QPainter::Antialiasing);
            const QRectF glass = QRectF(rect()).adjusted(kShadowReach, kShadowReach, -kShadowReach, -kShadowReach);
            Blur::paintShadow(cache, continuousRoundedRect(glass, kCornerRadius),
                              QColor::fromRgbF(0, 0, 0, float(kShadowOpacity)), kShadowRadius,
                              QPointF(0, kShadowOffsetY));
        }
        QPainter painter(this);
        // The shadow fades with the frame it lies under.
        if (m_frame && m_frame->reveal())
            painter.setOpacity(m_frame->reveal()->opacity());
        // Laid band by band: a frame of a reveal exposes the shadow and the
        // strips it left when it moved, a clip of several rectangles under
        // which Qt would blend the tall picture on its thread pool.
        const QRectF area(rect());
        BandedPaint::throughBands(painter, area, [&](QPainter &band) { band.drawImage(area, m_cache); });
    }

private:
    QPointer<const TrayPopoverFrame> m_frame;
    QImage m_cache;
    QSize m_cacheSize;
};

TrayPopoverFrame::TrayPopoverFrame(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Popover"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // Content taller than the window scrolls rather than leaving it.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar, when there is one, in the glass's dark colours.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Cut by the window, the content shows its bar at rest, so that what
    // lies below the cut is known to be there.
    AppStyle::keepShownWhileScrollable(m_scroll->verticalScrollBar());
    layout->addWidget(m_scroll);
    m_shadow = new Shadow(parent, this);
    m_shadow->hide();
    QWidget::hide();
    // Each frame of a fade lays one picture of the frame and its content.
    m_reveal = new Reveal(this, {kAppearMs, Style::easeOut(), QPoint(0, kAppearSlide), true, true});
    m_reveal->setHome([this] { return m_rest; });
    connect(m_reveal, &Reveal::presenceChanged, this, [this] {
        if (m_shadow)
            m_shadow->update();
    });
    // Popovers as tall as the window lay the glass's layers over all of it.
    m_glass.setPaintsInBands(true);
    m_glide = new QVariantAnimation(this);
    m_glide->setDuration(kAppearMs);
    m_glide->setEasingCurve(Style::easeOut());
    connect(m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { place(value.toRect()); });
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    // Esc closes the open popover before anything under it, wherever the
    // keyboard is in its window; closing gives the keyboard back.
    KeyRoute::addSurface(this, [this] {
        if (!m_open)
            return false;
        Q_EMIT dismissed();
        return true;
    });
}

TrayPopoverFrame::~TrayPopoverFrame()
{
    watch(false);
    delete m_shadow.data();
}

void TrayPopoverFrame::setContent(QWidget *content)
{
    if (content == m_content)
        return;
    if (m_content) {
        // Later: the old content may be the one whose click got here.
        m_content->removeEventFilter(this);
        QWidget *old = m_scroll->takeWidget();
        old->hide();
        if (old->property(kKeptProperty).toBool())
            old->setParent(this);
        else
            old->deleteLater();
    }
    m_content = content;
    // Assistive tools name the popover after what it shows.
    setAccessibleName(content && !content->accessibleName().isEmpty() ? content->accessibleName()
                                                                      : QStringLiteral("Popover"));
    if (content) {
        m_scroll->setWidget(content);
        content->setAutoFillBackground(false);
        content->installEventFilter(this);
        content->show();
    }
    if (isVisible())
        reposition();
}

QSize TrayPopoverFrame::contentSize() const
{
    if (!m_content)
        return {};
    // A content of fixed width gives it as its minimum.
    const int width = std::max(m_content->sizeHint().width(), m_content->minimumWidth());
    // A layout's height for a width can fall short of its minimum (fixed
    // rows are counted by their hints); the larger one shows everything.
    const int height = m_content->hasHeightForWidth()
                           ? std::max(m_content->heightForWidth(width), m_content->minimumSizeHint().height())
                           : m_content->sizeHint().height();
    return {width, height};
}

QRect TrayPopoverFrame::placement(const QRect &anchor, QSize size, const QRect &bounds)
{
    const int margin = kWindowMargin;
    size.setHeight(std::min(size.height(), int(bounds.height() * kMaxHeightShare)));
    const int minX = bounds.left() + margin;
    const int maxX = bounds.right() + 1 - margin - size.width();
    int x = anchor.x() + anchor.width() / 2 - size.width() / 2;
    x = maxX < minX ? minX : std::clamp(x, minX, maxX);

    // The room on each side of the anchor, inside the bounds' margin.
    const int below = anchor.bottom() + 1 + kAnchorGap;
    const int roomAbove = anchor.top() - kAnchorGap - margin - bounds.top();
    const int roomBelow = bounds.bottom() + 1 - margin - below;
    if (size.height() <= roomAbove)
        return {QPoint(x, anchor.top() - kAnchorGap - size.height()), size};
    if (size.height() <= roomBelow)
        return {QPoint(x, below), size};
    // Whole on neither side: the popover never covers its anchor (a click on
    // the chip must reach the chip). It takes the roomier side, shortened,
    // and its content scrolls.
    const int height = std::max(0, std::max(roomAbove, roomBelow));
    const int y = roomAbove >= roomBelow ? anchor.top() - kAnchorGap - height : below;
    return {QPoint(x, y), QSize(size.width(), height)};
}

void TrayPopoverFrame::reposition()
{
    if (!m_window)
        return;
    QSize size = contentSize();
    QRect anchor;
    if (m_anchor && m_anchor->window() == m_window)
        anchor = QRect(m_anchor->mapTo(m_window.data(), QPoint(0, 0)), m_anchor->size());
    else
        anchor = QRect(QPoint(m_window->width() / 2, m_window->height() / 2), QSize(1, 1));
    // Centred on the anchor, clear of its whole row.
    if (m_keepClear && m_keepClear->isVisible() && m_keepClear->window() == m_window && m_keepClear != m_anchor) {
        const QRect row(m_keepClear->mapTo(m_window.data(), QPoint(0, 0)), m_keepClear->size());
        const QRect spanned = row.united(anchor);
        anchor = QRect(anchor.x(), spanned.y(), anchor.width(), spanned.height());
    }
    // Below the window's top band, where its own buttons are.
    int band = m_window->property(kTopBandProperty).toInt();
    if (auto *main = qobject_cast<QMainWindow *>(m_window.data()); main && main->centralWidget())
        band += main->centralWidget()->y();
    band = std::clamp(band, 0, m_window->height());
    const QRect bounds = m_window->rect().adjusted(0, band, 0, 0);
    QRect rest = placement(anchor, size, bounds);
    // Shortened: the content scrolls, with room for the bar.
    const bool scrolls = rest.height() < size.height();
    m_scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (scrolls) {
        size.rwidth() += m_scroll->verticalScrollBar()->sizeHint().width();
        rest = placement(anchor, size, bounds);
        // A cut between two rows makes the list look whole: the frame is
        // shortened (on its side away from the anchor) to show its last
        // row in part.
        const int cut = partialCut(rest.height(), size.width() - m_scroll->verticalScrollBar()->sizeHint().width());
        if (rest.bottom() < anchor.top())
            rest.setTop(rest.bottom() + 1 - cut);
        else
            rest.setHeight(cut);
    }
    // It comes the last points from its anchor's side.
    m_reveal->setSlide(QPoint(0, rest.center().y() < anchor.center().y() ? kAppearSlide : -kAppearSlide));
    if (m_glide->state() == QAbstractAnimation::Running)
        m_glide->setEndValue(rest);
    else
        place(rest);
}

int TrayPopoverFrame::partialCut(int height, int width) const
{
    if (!m_content)
        return height;
    // The content as the scroll area will lay it: at its width.
    const QSize laid(width, contentSize().height());
    if (m_content->size() != laid)
        m_content->resize(laid);
    if (QLayout *layout = m_content->layout())
        layout->activate();
    QList<QRect> rows;
    for (QWidget *control : focusableControls())
        if (!listOf(control))
            rows.append(QRect(control->mapTo(m_content.data(), QPoint()), control->size()));
    std::sort(rows.begin(), rows.end(), [](const QRect &a, const QRect &b) { return a.top() < b.top(); });
    // The last row the cut reaches, and how much of it shows.
    const auto last = std::find_if(rows.rbegin(), rows.rend(), [&](const QRect &row) { return row.top() < height; });
    if (last == rows.rend() || last->height() <= 0)
        return height;
    const double shown = double(height - last->top()) / last->height();
    if (shown >= kPartialRowShown.first && shown <= kPartialRowShown.second)
        return height;
    // Mostly shown: cut it through its middle. Barely: the row above it.
    const auto row = shown > kPartialRowShown.second ? last : std::next(last);
    if (row == rows.rend())
        return height;
    const int cut = row->top() + row->height() / 2;
    return cut >= height / 2 && cut < height ? cut : height;
}

void TrayPopoverFrame::place(const QRect &rect)
{
    m_rest = rect.topLeft();
    resize(rect.size());
    m_reveal->rehome();
    if (m_reveal->motion().slide.isNull() || m_reveal->presence() >= 1)
        move(m_rest);
}

void TrayPopoverFrame::popup(QWidget *anchor, QWidget *focus, bool fromKeyboard)
{
    m_anchor = anchor;
    QWidget *window = anchor ? anchor->window() : parentWidget();
    if (!window)
        return;
    if (parentWidget() != window) {
        setParent(window);
        if (m_shadow)
            m_shadow->setParent(window);
    }
    m_window = window;
    // A popover still on screen (open, or fading out as the press on
    // another chip closed it) glides to its new place.
    const bool switching = isVisible() && m_reveal->presence() > 0;
    const QRect from = geometry();
    m_glide->stop();
    reposition();
    const QRect to = QRect(m_rest, size());
    m_open = true;
    if (m_shadow) {
        m_shadow->show();
        m_shadow->raise();
    }
    if (switching && from != to && !MotionPreference::shared().reduceMotion()) {
        m_glide->setStartValue(from);
        m_glide->setEndValue(to);
        place(from);
        m_glide->start();
    }
    m_reveal->setShown(true);
    raise();
    watch(true);

    const QList<QWidget *> controls = focusableControls();
    QWidget *target = focus && controls.contains(focus) ? focus : tabStops().value(0);
    m_scroll->verticalScrollBar()->setValue(0);
    if (target && fromKeyboard) {
        target->setFocus(Qt::PopupFocusReason);
        m_scroll->ensureWidgetVisible(target);
    } else {
        setFocus(Qt::PopupFocusReason);
        m_pointerFocus = target;
    }
}

void TrayPopoverFrame::close(bool animated)
{
    QWidget *focus = QApplication::focusWidget();
    m_handsKeysBack = m_open && (m_dismissedByPointer || (focus && (focus == this || isAncestorOf(focus))));
    m_dismissedByPointer = false;
    m_open = false;
    watch(false);
    m_glide->stop();
    m_reveal->setShown(false, animated);
}

void TrayPopoverFrame::hideEvent(QHideEvent *event)
{
    m_open = false;
    m_glide->stop();
    watch(false);
    if (m_shadow)
        m_shadow->hide();
    QWidget::hideEvent(event);
}

void TrayPopoverFrame::moveEvent(QMoveEvent *event)
{
    if (m_shadow)
        m_shadow->follow(geometry());
    QWidget::moveEvent(event);
}

void TrayPopoverFrame::resizeEvent(QResizeEvent *event)
{
    if (m_shadow)
        m_shadow->follow(geometry());
    QWidget::resizeEvent(event);
}

void TrayPopoverFrame::watch(bool on)
{
    if (on == m_watching)
        return;
    m_watching = on;
    if (on) {
        qApp->installEventFilter(this);
        if (m_window)
            m_window->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
        if (m_window)
            m_window->removeEventFilter(this);
    }
}

QAbstractScrollArea *TrayPopoverFrame::listOf(const QWidget *control) const
{
    for (const QWidget *p = control->parentWidget(); p && p != m_content; p = p->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(p->parentWidget()); area && area->viewport() == p)
            return area;
    return nullptr;
}

QList<QWidget *> TrayPopoverFrame::focusableControls() const
{
    QList<QWidget *> controls;
    if (!m_content)
        return controls;
    const auto all = m_content->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this))
            controls.append(w);
    }
    // A list's rows stand where the list stands, in their order inside it:
    // rows scrolled out of view neither come before the controls above the
    // list nor after those below it. A list that holds rows is no stop itself.
    QSet<const QWidget *> lists;
    for (QWidget *w : std::as_const(controls))
        if (QAbstractScrollArea *list = listOf(w))
            lists.insert(list);
    controls.removeIf([&](QWidget *w) { return lists.contains(w); });
    struct Place
    {
        QPoint block;
        QPoint inBlock;
    };
    QHash<QWidget *, Place> places;
    for (QWidget *w : std::as_const(controls)) {
        QAbstractScrollArea *list = listOf(w);
        // Within a list every row moves alike as it scrolls: their places in
        // its view keep their order.
        places.insert(w, list ? Place{list->mapTo(this, QPoint(0, 0)), w->mapTo(list->viewport(), QPoint(0, 0))}
                              : Place{w->mapTo(this, QPoint(0, 0)), QPoint()});
    }
    const auto before = [](const QPoint &a, const QPoint &b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); };
    std::stable_sort(controls.begin(), controls.end(), [&](QWidget *a, QWidget *b) {
        const Place &pa = places[a], &pb = places[b];
        if (pa.block != pb.block)
            return before(pa.block, pb.block);
        return before(pa.inBlock, pb.inBlock);
    });
    return controls;
}

QList<QWidget *> TrayPopoverFrame::tabStops() const
{
    QList<QWidget *> stops;
    QHash<const QAbstractScrollArea *, qsizetype> listStop;
    for (QWidget *w : focusableControls()) {
        QAbstractScrollArea *list = listOf(w);
        if (!list) {
            stops.append(w);
            continue;
        }
        // The list's stop is its current row, else its first.
        if (const auto known = listStop.constFind(list); known != listStop.cend()) {
            if (w->property(TabChain::kCurrentRowProperty).toBool())
                stops[*known] = w;
            continue;
        }
        listStop.insert(list, stops.size());
        stops.append(w);
    }
    return stops;
}

void TrayPopoverFrame::moveFocus(int direction, bool byTab)
{
    const QList<QWidget *> controls = focusableControls();
    if (controls.isEmpty())
        return;
    // Tab passes over a list as one stop; the arrows move from row to row.
    const QList<QWidget *> stops = byTab ? tabStops() : controls;
    int index = -1;
    for (QWidget *w = QApplication::focusWidget(); w && index < 0; w = w->parentWidget()) {
        index = int(stops.indexOf(w));
        if (index < 0 && byTab && controls.contains(w))
            if (QAbstractScrollArea *list = listOf(w))
                for (int i = 0; i < stops.size() && index < 0; ++i)
                    if (listOf(stops[i]) == list)
                        index = i;
    }
    const int count = int(stops.size());
    int next = index < 0 ? (direction > 0 ? 0 : count - 1) : (index + direction + count) % count;
    // The first key after a pointer opening lands on the current row.
    if (index < 0 && m_pointerFocus && stops.contains(m_pointerFocus))
        next = int(stops.indexOf(m_pointerFocus));
    m_pointerFocus = nullptr;
    stops[next]->setFocus(direction > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    TabChain::reveal(stops[next]);
}

bool TrayPopoverFrame::focusNextPrevChild(bool next)
{
    // Tab stays inside the popover.
    moveFocus(next ? 1 : -1, true);
    return true;
}

void TrayPopoverFrame::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape: Q_EMIT dismissed(); return;
    case Qt::Key_Up:
    case Qt::Key_Left: moveFocus(-1); return;
    case Qt::Key_Down:
    case Qt::Key_Right: moveFocus(1); return;
    default: QWidget::keyPressEvent(event);
    }
}

bool TrayPopoverFrame::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (!m_open || !watched->isWidgetType())
            break;
        const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        const auto inside = [&](const QWidget *w) {
            return w && w->isVisible() && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(global);
        };
        if (!inside(this) && !inside(m_anchor)) {
            m_dismissedByPointer = true;
            Q_EMIT dismissed();
            m_dismissedByPointer = false;
        }
        break;
    }
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        // Keys typed inside the popover: Esc and the arrows belong to the
        // popover, whatever control has the focus (buttons would read the
        // arrows as Tab).
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!m_open || !widget || !(widget == this || isAncestorOf(widget)))
            break;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool ours = key->modifiers() == Qt::NoModifier
                          && (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Up || key->key() == Qt::Key_Down
                              || key->key() == Qt::Key_Left || key->key() == Qt::Key_Right);
        if (!ours)
            break;
        // A control that moves by Left and Right (a slider) keeps those two.
        const bool horizontal = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right;
        if (horizontal && widget->property(kTakesArrowsProperty).toBool())
            break;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return false;
        }
        keyPressEvent(key);
        return true;
    }
    case QEvent::Resize:
        if (watched == m_window)
            reposition();
        break;
    case QEvent::LayoutRequest:
        if (watched == m_content && m_open)
            reposition();
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void TrayPopoverFrame::paintEvent(QPaintEvent *)
{
    // The glass shows the stage where the frame rests: a reveal slides it the
    // last few points, which moves the blurred stage under it by no more than
    // that, and the picture painted once serves the whole slide and the rest.
    FrostContext context = StageBackdrop::of(this)->contextFor(this);
    context.origin += QPointF(m_rest - pos());
    // It floats over the transcript: the glass covers the words beneath it
    // with the stage hidden as well as shown.
    const FrostShapeBackground background{MirlTheme::FrostRole::card, FrostShape::roundedRect(kCornerRadius), false,
                                          false, true};
    const qreal ratio = devicePixelRatioF();
    const QPixmap &glass = m_glass.picture(size() * ratio, ratio, frostedGlassKey(background, size(), context),
                                           [&](QPainter &painter) {
                                               const QRectF bounds(rect());
                                               background.paint(painter, bounds, context);
                                               painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kBorderOpacity)),
                                                                   kBorderWidth));
                                               painter.setBrush(Qt::NoBrush);
                                               painter.drawPath(background.shape.inset(bounds, kBorderWidth / 2));
                                           });
    QPainter(this).drawPixmap(0, 0, glass);
}
