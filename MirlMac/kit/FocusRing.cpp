#include "FocusRing.h"

#include "AppStyle.h"
#include "StageBackdrop.h"
#include "platform/Debouncer.h"
#include "theme/BandedPaint.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/TextContrast.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHash>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace FocusRing {

namespace {

// A widget that hands its focus to another (a scroll area's viewport to the
// scroll area, a card to its field): the toolkit counts it as focused
// whenever its proxy is, so readers of the screen would meet a second,
// nameless focused element beside the real one. Its interface says focused
// only when it holds the keys itself.
class ProxiedFocusAccessible : public QAccessibleWidget
{
public:
    using QAccessibleWidget::QAccessibleWidget;

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget() != QApplication::focusWidget())
            s.focused = false;
        return s;
    }
};

// A toolkit item view's interface (a list, a tree), as the toolkit makes it,
// except that the view says it is focused only while it has no focused item:
// readers of the screen meet the current row alone, as they do in every
// other program, not the row and the view beside it.
class ItemViewFocusAccessible : public QAccessibleInterface
{
public:
    explicit ItemViewFocusAccessible(QAccessibleInterface *inner) : m_inner(inner), m_innerID(QAccessible::uniqueId(inner)) {}
    ~ItemViewFocusAccessible() override { QAccessible::deleteAccessibleInterface(m_innerID); }

    bool isValid() const override { return m_inner->isValid(); }
    QObject *object() const override { return m_inner->object(); }
    QWindow *window() const override { return m_inner->window(); }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return m_inner->relations(match);
    }
    QAccessibleInterface *focusChild() const override { return m_inner->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override { return m_inner->childAt(x, y); }
    QAccessibleInterface *parent() const override { return m_inner->parent(); }
    QAccessibleInterface *child(int index) const override { return m_inner->child(index); }
    int childCount() const override { return m_inner->childCount(); }
    int indexOfChild(const QAccessibleInterface *child) const override { return m_inner->indexOfChild(child); }
    QString text(QAccessible::Text t) const override { return m_inner->text(t); }
    void setText(QAccessible::Text t, const QString &text) override { m_inner->setText(t, text); }
    QRect rect() const override { return m_inner->rect(); }
    QAccessible::Role role() const override { return m_inner->role(); }
    QColor foregroundColor() const override { return m_inner->foregroundColor(); }
    QColor backgroundColor() const override { return m_inner->backgroundColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override { return m_inner->interface_cast(type); }
    void virtual_hook(int id, void *data) override { m_inner->virtual_hook(id, data); }

    QAccessible::State state() const override
    {
        QAccessible::State s = m_inner->state();
        if (s.focused)
            if (QAccessibleInterface *item = m_inner->focusChild(); item && item != m_inner && item != this
                                                                     && item->state().focused)
                s.focused = false;
        return s;
    }

private:
    QAccessibleInterface *m_inner;
    QAccessible::Id m_innerID;
};

// Plain containers only (the first toolkit class they derive from is QWidget
// itself), whose interface would be the generic one anyway, a message box's
// row of buttons, which hands its focus to its default button (a focus proxy
// may be set after the interface is made), and the toolkit's item views.
QAccessibleInterface *proxiedFocusAccessible(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    const QMetaObject *toolkit = object->metaObject();
    while (toolkit && !QByteArray(toolkit->className()).startsWith('Q'))
        toolkit = toolkit->superClass();
    if (toolkit == &QWidget::staticMetaObject)
        return new ProxiedFocusAccessible(widget);
    if (toolkit == &QDialogButtonBox::staticMetaObject)
        return new ProxiedFocusAccessible(widget, QAccessible::Grouping);
    // An item view: the toolkit's own interface, asked for while this factory
    // stands aside, wrapped.
    static bool standingAside = false;
    if (qobject_cast<QAbstractItemView *>(widget) && !standingAside) {
        standingAside = true;
        QAccessibleInterface *toolkitMade = QAccessible::queryAccessibleInterface(widget);
        standingAside = false;
        if (toolkitMade)
            return new ItemViewFocusAccessible(toolkitMade);
    }
    return nullptr;
}

// How long the ring waits after the control last moved, or the stage
// changed, before it reads its ground again.
constexpr int kRecolourMs = 150;
// At most this many pixels of the ring's band are weighed for its ground.
constexpr qsizetype kGroundSamples = 40000;
// A colour that one part in this many of the ring's band lies on or more is
// a ground the ring must stand out from.
constexpr int kGroundShare = 20;
// Steps of lightness tried between the ring's colour and white or black, and
// how far above the least contrast a step that reads on every ground aims.
constexpr int kLightnessSteps = 24;
constexpr double kAimAbove = 1.04;

// The view that draws the ring, one per window, above the window's widgets.
// Whatever repaints under it repaints it too: then what lies around the ring
// may have changed (a list scrolled under a floating control), and `beneath`
// is called; the view's own repaints do not count.
class RingView : public QWidget
{
public:
    explicit RingView(QWidget *window, std::function<void()> beneath) : QWidget(window), m_beneath(std::move(beneath))
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    // The picture the view lays, drawn into before `show`.
    QImage &picture() { return m_picture; }

    // `hollow`: the part of the picture (in its own coordinates) that is
    // inside the ring and clear, never painted.
    void show(const QRect &area, const QRect &hollow, const QColor &color, const QWidget *around)
    {
        m_hollow = hollow;
        m_color = color;
        m_around = around;
        setGeometry(area);
        raise();
        QWidget::show();
        m_ownPaint = true;
        update();
    }

    // While set, the view paints nothing: the window's paint is read under it.
    bool blank = false;
    QColor color() const { return m_color; }
    const QWidget *around() const { return m_around; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!std::exchange(m_ownPaint, false) && m_beneath)
            m_beneath();
        if (blank || m_picture.isNull())
            return;
        QPainter painter(this);
        // Only the ring's band of what was exposed: a repaint under the
        // ring round a large control (the whole transcript) costs the
        // band's area, not the control's.
        // Bands of 32 lines: one span a line under a plain clip, two where
        // the exposed region has two rectangles side by side.
        const double ratio = m_picture.devicePixelRatio();
        for (const QRect &part : QRegion(event->rect()).subtracted(m_hollow))
            BandedPaint::inBands(
                painter, part,
                [&](const QRectF &band) {
                    painter.drawImage(band, m_picture, QRectF(band.topLeft() * ratio, band.size() * ratio));
                },
                32);
    }

private:
    std::function<void()> m_beneath;
    bool m_ownPaint = false;
    QImage m_picture;
    QRect m_hollow;
    QColor m_color;
    QPointer<const QWidget> m_around;
};

struct Entry
{
    Outline pull;
    QPainterPath painted;
    bool hasPainted = false;
    bool none = false;
};

bool isPopup(const QWidget *window)
{
    return window && (window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip);
}

// The part of the window where the ring of `widget` may show: the window, cut
// at the viewport of every scroll area it lies in (its own, for an item view
// whose ring goes round a row), or `spill` points past each viewport.
QRectF visibleArea(const QWidget *widget, double spill = 0)
{
    const QWidget *window = widget->window();
    QRectF area(window->rect());
    const auto cut = [&](const QWidget *viewport) {
        area &= QRectF(viewport->mapTo(window, QPoint()), viewport->size()).adjusted(-spill, -spill, spill, spill);
    };
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget))
        cut(view->viewport());
    for (const QWidget *p = widget->parentWidget(); p && p != window; p = p->parentWidget())
        if (const auto *scroll = qobject_cast<const QAbstractScrollArea *>(p->parentWidget()); scroll && scroll->viewport() == p)
            cut(p);
    return area;
}

// The ring round `outline` drawn into `picture`, a picture of `area` (window
// coordinates) at `ratio` device pixels a point, cut to `clip`. `picture`
// keeps its memory when its size stays: a ring round a large control makes a
// picture of megabytes, whose fresh pages would fault in one by one.
// `hollow`: the part of `area` the ring leaves clear (see hollowOf), left
// transparent without being painted: the outline's inside is filled and then
// cleared, which round a large control (the transcript) is most of the work.
void paintRing(QImage &picture, const QPainterPath &outline, const QRect &area, const QRectF &clip, double ratio,
               const QColor &color, const QRect &hollow)
{
    const QSize size = area.size() * ratio;
    if (picture.size() != size || picture.format() != QImage::Format_ARGB32_Premultiplied)
        picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    // Everything within the ring's outer edge, then everything within the
    // gap taken out again: the band in between is the ring.
    QPainterPathStroker outer;
    outer.setWidth(2 * (Style::FocusRing::gap + Style::FocusRing::width));
    outer.setJoinStyle(Qt::RoundJoin);
    QPainterPathStroker inner;
    inner.setWidth(2 * Style::FocusRing::gap);
    inner.setJoinStyle(Qt::RoundJoin);
    const QPainterPath outerEdge = outer.createStroke(outline);
    const QPainterPath gap = inner.createStroke(outline);
    // Band by band: a ring round a tall control is a fill of many lines,
    // which Qt would otherwise split across its thread pool and wait for.
    BandedPaint::intoBands(picture, [&](QPainter &painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-area.topLeft());
        painter.setClipRect(clip, Qt::IntersectClip);
        if (!hollow.isEmpty())
            painter.setClipRegion(QRegion(area).subtracted(hollow), Qt::IntersectClip);
        painter.setPen(Qt::NoPen);
        painter.fillPath(outerEdge, color);
        painter.fillPath(outline, color);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(gap, Qt::transparent);
        painter.fillPath(outline, Qt::transparent);
    });
}

// `outline` shrunk by `by` on every side.
// The last one is kept: the ring round a scroll area is placed again at
// every step of its scrolling (a transcript following a streaming reply),
// with the same outline each time.
QPainterPath inset(const QPainterPath &outline, double by)
{
    static QPainterPath lastOutline;
    static double lastBy = -1;
    static QPainterPath lastInset;
    if (by == lastBy && outline == lastOutline)
        return lastInset;
    QPainterPathStroker edge;
    edge.setWidth(2 * by);
    edge.setJoinStyle(Qt::RoundJoin);
    lastInset = outline.subtracted(edge.createStroke(outline));
    lastOutline = outline;
    lastBy = by;
    return lastInset;
}

class Tracker : public QObject
{
public:
    static Tracker &shared()
    {
        static Tracker *tracker = new Tracker;
        return *tracker;
    }

    Entry &entry(const QWidget *widget)
    {
        auto it = m_entries.find(widget);
        if (it == m_entries.end()) {
            it = m_entries.insert(widget, {});
            connect(widget, &QObject::destroyed, this, [this, widget] { m_entries.remove(widget); });
        }
        return *it;
    }
    const Entry *find(const QWidget *widget) const
    {
        const auto it = m_entries.constFind(widget);
        return it == m_entries.cend() ? nullptr : &*it;
    }

    QWidget *focus() const { return m_focus; }

    // Places the ring again on the next turn (once, however often asked).
    void placeSoon()
    {
        if (m_placePending)
            return;
        m_placePending = true;
        QTimer::singleShot(0, this, [this] {
            m_placePending = false;
            place();
        });
    }
    void recolourSoon(int delayMs)
    {
        m_colorKnown = false;
        m_recolour->schedule(delayMs);
    }

    Shown shownIn(const QWidget *window)
    {
        // What shows once the work pending now is done.
        if (m_placePending) {
            m_placePending = false;
            place();
        }
        m_recolour->flush();
        for (const RingView *view : m_views)
            if (view && view->parentWidget() == window && view->isVisible())
                return {view->geometry(), view->color(), view->around()};
        return {};
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            placeSoon();
            m_recolour->schedule();
            break;
        case QEvent::Show:
        case QEvent::Hide:
            placeSoon();
            break;
        case QEvent::ParentChange:
            watch(m_focus);
            placeSoon();
            break;
        case QEvent::KeyPress:
            // A key pressed where a click put the keyboard: from now on the
            // user works there with the keys, and sees where they are.
            if (m_byPointer && watched == m_focus) {
                m_byPointer = false;
                placeSoon();
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Tracker()
    {
        m_recolour = new Debouncer(kRecolourMs, [this] {
            m_colorKnown = false;
            place();
        }, this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
        connect(&SkinStore::shared(), &SkinStore::changed, this, [this] { recolourSoon(0); });
        follow(QApplication::focusWidget());
    }

    void follow(QWidget *now)
    {
        // Focus moves inside a press of the mouse when a click put it there.
        m_byPointer = QGuiApplication::mouseButtons() != Qt::NoButton;
        watch(now);
        m_colorKnown = false;
        placeSoon();
    }

    // Watches `widget` and every widget it lies in for moves, new sizes and
    // showing or hiding, and what moves an item view's current row.
    void watch(QWidget *widget)
    {
        for (const QPointer<QWidget> &old : std::as_const(m_watched))
            if (old)
                old->removeEventFilter(this);
        m_watched.clear();
        for (const QMetaObject::Connection &c : std::as_const(m_connections))
            disconnect(c);
        m_connections.clear();
        m_focus = widget;
        if (!widget)
            return;
        for (QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
            w->installEventFilter(this);
            m_watched.append(w);
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(widget))
            if (QItemSelectionModel *selection = view->selectionModel())
                m_connections << connect(selection, &QItemSelectionModel::currentChanged, this, [this] { placeSoon(); });
        // A ring round a row moves as its list scrolls.
        if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
            for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
                m_connections << connect(bar, &QScrollBar::valueChanged, this, [this] { placeSoon(); });
        if (auto *slider = qobject_cast<QAbstractSlider *>(widget))
            m_connections << connect(slider, &QAbstractSlider::valueChanged, this, [this] { placeSoon(); });
        StageBackdrop *backdrop = StageBackdrop::of(widget);
        m_connections << connect(backdrop, &StageBackdrop::changed, this, [this] { m_recolour->schedule(); });
    }

    RingView *viewIn(QWidget *window)
    {
        for (RingView *view : std::as_const(m_views))
            if (view && view->parentWidget() == window)
                return view;
        // A repaint under the ring reads its ground again once things rest;
        // while something moves on beneath, the ring keeps its colour.
        auto *view = new RingView(window, [this] { m_recolour->schedule(); });
        m_views.append(view);
        return view;
    }

    void hideAll(const RingView *except = nullptr)
    {
        m_views.removeIf([](const QPointer<RingView> &v) { return !v; });
        for (RingView *view : std::as_const(m_views))
            if (view != except)
                view->hide();
    }

    void place()
    {
        QWidget *widget = m_focus;
        QWidget *window = widget ? widget->window() : nullptr;
        // A click shows where it put the keyboard by itself; only a field
        // that takes text shows its ring then, as typing goes there.
        const bool hiddenForPointer = m_byPointer && widget && !widget->testAttribute(Qt::WA_InputMethodEnabled);
        if (!widget || !widget->isVisible() || isPopup(window) || hiddenForPointer) {
            hideAll();
            return;
        }
        QPainterPath outline = outlineOf(widget);
        if (outline.isEmpty()) {
            hideAll();
            return;
        }
        outline.translate(widget->mapTo(window, QPoint()));
        QRectF clip = visibleArea(widget);
        const double reach = FocusRing::reach();
        const QRectF bounds = outline.boundingRect();
        const QRectF ringBounds = bounds.adjusted(-reach, -reach, reach, reach);
        if (!clip.contains(ringBounds)) {
            // A control wholly in view against the edge of its scroll area
            // (a row the full width of its list, a button at the foot of the
            // transcript) keeps its ring outside it, a few points past that
            // edge: drawn inside, the ring would lie on its fill and touch
            // its text.
            const QRectF roomy = visibleArea(widget, reach);
            if (clip.contains(bounds) && roomy.contains(ringBounds))
                clip = roomy;
            // Against the window's own edge (the account row in the corner)
            // the ring runs inside its outline instead, where it shows whole.
            else
                outline = inset(outline, reach - 1);
        }
        const QRect area = outline.boundingRect().adjusted(-reach, -reach, reach, reach).toAlignedRect()
                           & clip.toAlignedRect();
        if (area.isEmpty()) {
            hideAll();
            return;
        }
        RingView *view = viewIn(window);
        hideAll(view);
        const double ratio = window->devicePixelRatioF();
        if (!m_colorKnown) {
            m_color = readColor(window, view, outline, area, clip);
            m_colorKnown = true;
        }
        // The same ring in the same place is not drawn again: its repaint
        // would repaint the controls under it for nothing.
        const Placed placed{outline, area, clip, m_color, ratio, widget};
        if (view->isVisible() && placed == m_placed) {
            view->raise();
            return;
        }
        m_placed = placed;
        const QRect hollow = hollowOf(outline, area);
        paintRing(view->picture(), outline, area, clip, ratio, m_color, hollow);
        view->show(area, hollow.translated(-area.topLeft()), m_color, widget);
    }

    // The accent moved to stand out from what the window paints under the ring now.
    QColor readColor(QWidget *window, RingView *view, const QPainterPath &outline, const QRect &area, const QRectF &clip)
    {
        // Only the ring's band is read: the window paints just the strips
        // of `area` around the hollow, so that the ring round a large
        // control costs the band's area, not the control's.
        view->blank = true;
        const double ratio = window->devicePixelRatioF();
        const QRect hollow = hollowOf(outline, area);
        QImage &shot = m_shot;
        if (shot.size() != area.size() * ratio || shot.format() != QImage::Format_RGB32)
            shot = QImage(area.size() * ratio, QImage::Format_RGB32);
        shot.fill(Qt::black);
        {
            QPainter into(&shot);
            for (const QRect &strip : QRegion(area).subtracted(hollow)) {
                const QPixmap grabbed = window->grab(strip);
                into.drawPixmap(QRectF(QPointF(strip.topLeft() - area.topLeft()) * ratio, QSizeF(strip.size()) * ratio),
                                grabbed, QRectF(grabbed.rect()));
            }
        }
        view->blank = false;
        paintRing(m_mask, outline, area, clip, ratio, Qt::black, hollow);
        return colorOverAll(groundsUnder(shot, m_mask));
    }

    // The part of `area` inside the ring that the ring leaves clear, on whole
    // points: the outline's inside, kept off its corners; empty for an
    // outline too small or too curved to leave one worth skipping.
    static QRect hollowOf(const QPainterPath &outline, const QRect &area)
    {
        constexpr int kCornerRoom = 32; // past any corner's curve a control draws
        const QRect inside = outline.boundingRect().toAlignedRect().adjusted(kCornerRoom, kCornerRoom, -kCornerRoom, -kCornerRoom);
        if (inside.width() < kCornerRoom || inside.height() < kCornerRoom || !outline.contains(QRectF(inside)))
            return {};
        return inside & area;
    }

    struct Placed
    {
        QPainterPath outline;
        QRect area;
        QRectF clip;
        QColor color;
        double ratio = 0;
        const QWidget *around = nullptr;
        bool operator==(const Placed &) const = default;
    };

    QHash<const QWidget *, Entry> m_entries;
    Placed m_placed;
    QPointer<QWidget> m_focus;
    QList<QPointer<QWidget>> m_watched;
    QList<QMetaObject::Connection> m_connections;
    QList<QPointer<RingView>> m_views;
    Debouncer *m_recolour = nullptr;
    // The pictures a reading of the ring's ground is made with, kept.
    QImage m_shot;
    QImage m_mask;
    QColor m_color;
    bool m_colorKnown = false;
    bool m_placePending = false;
    bool m_byPointer = false;
};

} // namespace

void install()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    Tracker::shared();
    static const bool oneFocusedElement = [] {
        QAccessible::installFactory(proxiedFocusAccessible);
        return true;
    }();
    (void)oneFocusedElement;
}

void setOutline(const QWidget *widget, Outline outline)
{
    if (!widget)
        return;
    Tracker &tracker = Tracker::shared();
    Entry &entry = tracker.entry(widget);
    entry.pull = std::move(outline);
    entry.none = false;
    if (tracker.focus() == widget)
        tracker.placeSoon();
}

void noteOutline(const QWidget *widget, const QPainterPath &outline)
{
    if (!widget)
        return;
    Tracker &tracker = Tracker::shared();
    Entry &entry = tracker.entry(widget);
    if (entry.hasPainted && entry.painted == outline)
        return;
    entry.painted = outline;
    entry.hasPainted = true;
    if (tracker.focus() == widget)
        tracker.placeSoon();
}

void setNone(const QWidget *widget)
{
    if (!widget)
        return;
    Tracker &tracker = Tracker::shared();
    tracker.entry(widget).none = true;
    if (tracker.focus() == widget)
        tracker.placeSoon();
}

void refresh(const QWidget *widget)
{
    Tracker &tracker = Tracker::shared();
    if (widget && tracker.focus() == widget)
        tracker.placeSoon();
}

QPainterPath outlineOf(const QWidget *widget)
{
    if (!widget)
        return {};
    // Text that only a click gives the keys (to copy from it) is no Tab
    // stop: the pointer put them there, and its selection shows them.
    if (!(widget->focusPolicy() & Qt::TabFocus))
        return {};
    if (const Entry *entry = Tracker::shared().find(widget)) {
        if (entry->none)
            return {};
        if (entry->pull)
            return entry->pull();
        if (entry->hasPainted)
            return entry->painted;
    }
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
        // Round the current row, inside the view's sides so that no side is cut.
        const QModelIndex current = view->currentIndex();
        QRect row = current.isValid() ? view->visualRect(current) : QRect();
        if (row.isEmpty())
            return {};
        const double inset = Style::FocusRing::gap + Style::FocusRing::width;
        const QRectF shape = QRectF(row.translated(view->viewport()->pos())).adjusted(inset, 1, -inset, -1);
        return continuousRoundedRect(shape, Style::Radius::tile);
    }
    if (qobject_cast<const QAbstractSlider *>(widget)) {
        // Round the whole slider, track and knob: round the knob alone it
        // would cross the track and its accent fill.
        const QRectF bounds(widget->rect());
        return continuousRoundedRect(bounds, std::min(bounds.width(), bounds.height()) / 2);
    }
    return continuousRoundedRect(QRectF(widget->rect()), Style::Radius::field);
}

QColor colorOver(const QColor &ground)
{
    QColor accent = MirlTheme::accent().toRgb();
    accent.setAlpha(255);
    return TextContrast::readable(accent, ground, TextContrast::Role::focusRing);
}

double reach()
{
    return Style::FocusRing::gap + Style::FocusRing::width + 1;
}

QColor colorOverAll(const QList<QColor> &grounds)
{
    if (grounds.isEmpty())
        return colorOver(MirlTheme::bg());
    // The accent made readable on the commonest ground; when another ground
    // the ring crosses reads below the least contrast, its lightness moves on
    // away from the commonest ground, step by step, to where every ground
    // reads (or, failing that, to the step the worst of them reads best at).
    const double least = TextContrast::minimum(TextContrast::Role::focusRing);
    const auto worst = [&](const QColor &ring) {
        double ratio = TextContrast::contrast(ring, grounds.first());
        for (const QColor &ground : grounds)
            ratio = std::min(ratio, TextContrast::contrast(ring, ground));
        return ratio;
    };
    const QColor first = colorOver(grounds.first());
    QColor best = first;
    double bestWorst = worst(first);
    if (bestWorst >= least)
        return first;
    const QColor hsl = first.toHsl();
    const double from = hsl.lightnessF();
    const double to = TextContrast::luminance(first) >= TextContrast::luminance(grounds.first()) ? 1.0 : 0.0;
    for (int step = 1; step <= kLightnessSteps; ++step) {
        const double lightness = from + (to - from) * step / kLightnessSteps;
        const QColor ring =
            QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), float(lightness)).toRgb();
        const double ratio = worst(ring);
        if (ratio > bestWorst) {
            best = ring;
            bestWorst = ratio;
        }
        if (ratio >= least * kAimAbove)
            break;
    }
    return best;
}

QList<QColor> groundsUnder(const QImage &image, const QImage &mask)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    const QImage alpha = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = std::min(pixels.width(), alpha.width());
    const int h = std::min(pixels.height(), alpha.height());
    const int step = std::max(1, int(std::sqrt(double(w) * h / kGroundSamples)));
    // Colours a tenth of the band or more lies on, counted in coarse steps
    // so that the grain of a blurred stage makes one ground, each given as
    // the mean of its pixels; the commonest first.
    struct Sum
    {
        double red = 0, green = 0, blue = 0;
        int n = 0;
    };
    QHash<QRgb, Sum> sums;
    int total = 0;
    for (int y = 0; y < h; y += step) {
        const QRgb *p = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        const QRgb *m = reinterpret_cast<const QRgb *>(alpha.constScanLine(y));
        for (int x = 0; x < w; x += step)
            if (qAlpha(m[x]) >= 128) {
                Sum &sum = sums[p[x] & 0xF0F0F0];
                sum.red += qRed(p[x]), sum.green += qGreen(p[x]), sum.blue += qBlue(p[x]);
                ++sum.n;
                ++total;
            }
    }
    QList<QColor> grounds{groundUnder(image, mask)};
    for (const Sum &sum : std::as_const(sums))
        if (sum.n * kGroundShare >= total)
            grounds.append(QColor(int(sum.red / sum.n), int(sum.green / sum.n), int(sum.blue / sum.n)));
    return grounds;
}

QColor groundUnder(const QImage &image, const QImage &mask)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    const QImage alpha = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = std::min(pixels.width(), alpha.width());
    const int h = std::min(pixels.height(), alpha.height());
    const int step = std::max(1, int(std::sqrt(double(w) * h / kGroundSamples)));
    QHash<QRgb, int> counts;
    for (int y = 0; y < h; y += step) {
        const QRgb *p = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        const QRgb *m = reinterpret_cast<const QRgb *>(alpha.constScanLine(y));
        for (int x = 0; x < w; x += step)
            if (qAlpha(m[x]) >= 128)
                ++counts[p[x] & 0xF8F8F8];
    }
    if (counts.isEmpty())
        return MirlTheme::bg();
    const QRgb mode = TextContrast::commonest(counts);
    double red = 0, green = 0, blue = 0;
    int n = 0;
    for (int y = 0; y < h; y += step) {
        const QRgb *p = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        const QRgb *m = reinterpret_cast<const QRgb *>(alpha.constScanLine(y));
        for (int x = 0; x < w; x += step)
            if (qAlpha(m[x]) >= 128 && (p[x] & 0xF8F8F8) == mode) {
                red += qRed(p[x]), green += qGreen(p[x]), blue += qBlue(p[x]);
                ++n;
            }
    }
    return QColor(int(red / n), int(green / n), int(blue / n));
}

Shown shownIn(const QWidget *window)
{
    return Tracker::shared().shownIn(window);
}

} // namespace FocusRing
