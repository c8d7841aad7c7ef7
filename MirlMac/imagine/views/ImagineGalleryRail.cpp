/*
 * Paints the gallery as a slim rail: a header with a count line over a scrolling column of
 * thumbnails, on one shared picture of frosted glass. The rows are not widgets; the list derives
 * their rectangles from the item index, and painting, hit tests, tooltips, keys and the
 * accessibility elements share that geometry. Selecting, importing and most menu actions go to the
 * store, deletes go to the view as requests, and the store's change signal brings the list and the
 * rail up to date. The rail draws the glass and the column and scroll bar copy opaque slices of
 * it, so a change to it must repaint all three. Drops are handled by the rail and imported after
 * the drop event has returned.
 */
#include "imagine/views/ImagineGalleryRail.h"

#include "imagine/GalleryThumbCache.h"
#include "imagine/views/GalleryThumbImage.h"
#include "imagine/ImagineStore.h"
#include "imagine/views/ImagineView.h"
#include "platform/Desktop.h"
#include "stage/BackgroundSettings.h"
#include "theme/FrostedGlass.h"
#include "theme/MotionPreference.h"
#include "kit/IconButton.h"
#include "kit/FocusRing.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "kit/ViewTheme.h"
#include "theme/Style.h"
#include "theme/Symbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

namespace {
constexpr double badgeSymbol = 9;
constexpr double badgeFillOpacity = 0.62;
constexpr double badgeRimOpacity = 0.18;
constexpr double badgeInkOpacity = 0.95;
constexpr double placeholderOpacity = 0.06;
constexpr double deleteShadowOpacity = 0.35;
constexpr double deleteShadowRadius = 4;
constexpr double deleteShadowDrop = 1;
constexpr int scaledCacheRows = 64; // pictures kept ready at row size
constexpr double railRimOpacity = 0.14;
constexpr double floorBlurRadius = 24; // the stage behind the rail, as the glass's floor
constexpr double dropFillOpacity = 0.08;
constexpr double dropRimOpacity = 0.90;
constexpr double dropRimWidth = 2;
constexpr double dropSymbolSize = 22;
constexpr double dropTextSize = 12;
constexpr double dropStackSpacing = 8;
constexpr double titleOpacity = 0.92;
constexpr double countShrink = 0.85;
constexpr double headerLineSpacing = 2;
constexpr double hideSymbolSize = 10;
constexpr int scrollStep = 40;

// Image types the rail reads from a drop's data, in the order it prefers them.
const QStringList dropImageTypes{QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
                                 QStringLiteral("image/webp"), QStringLiteral("image/tiff")};

// Changes the painter's pen and brush and does not put them back, so a caller must set its own
// before it draws on.
void paintRound(QPainter &p, const QRectF &r, const QString &symbol, double symbolSize)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, badgeFillOpacity));
    p.drawEllipse(r);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, badgeRimOpacity), 1));
    p.setBrush(Qt::NoBrush);
    // Half a point inward on each side, so that the rim's pen, 1 wide, stays within the disc.
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    const QRectF icon(r.center().x() - symbolSize / 2, r.center().y() - symbolSize / 2, symbolSize, symbolSize);
    Symbols::paint(p, icon, symbol, QColor::fromRgbF(1, 1, 1, badgeInkOpacity), Symbols::Weight::bold);
}
// A slim scroll indicator: a rounded knob on a clear track, drawn in the
// theme's secondary text colour so it reads on any skin.
class SlimScrollBar : public QScrollBar
{
public:
    static constexpr int thickness = 6;
    static constexpr double knobOpacity = 0.45;
    static constexpr double minKnob = 24;

    // The attribute promises Qt that each paint covers the whole widget, which is why paintEvent()
    // fills its rectangle before it can return early.
    explicit SlimScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    QSize sizeHint() const override { return QSize(thickness, QScrollBar::sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Opaque on the rail's backing, so moving the knob repaints nothing beneath.
        QPainter p(this);
        // A scroll area keeps its scroll bar inside a container widget of its own, so the rail is
        // some levels up and has to be searched for.
        QWidget *up = parentWidget();
        while (up && !qobject_cast<ImagineGalleryRail *>(up))
            up = up->parentWidget();
        if (up)
            static_cast<ImagineGalleryRail *>(up)->paintGlassUnder(p, this, rect());
        else
            p.fillRect(rect(), MirlTheme::sidebar());
        if (maximum() <= minimum())
            return;
        p.setRenderHint(QPainter::Antialiasing);
        // The range plus one page is the content's height. With a view and track of 400 over
        // content of 1000, the range is 600 and the knob 400 * 400 / 1000 = 160 long. Content of
        // 10000 would give 16, which is raised to 24.
        const double total = maximum() - minimum() + pageStep();
        const double length = std::max(minKnob, height() * pageStep() / total);
        // The knob travels over the track less its own length, so it touches the bottom at the
        // maximum even when its length was raised. In the example above, value 300 of 600 puts its
        // top at 240 / 2 = 120.
        const double top = (height() - length) * (value() - minimum()) / double(maximum() - minimum());
        QColor knob = MirlTheme::textSecondary();
        knob.setAlphaF(float(knobOpacity));
        p.setPen(Qt::NoPen);
        p.setBrush(knob);
        p.drawRoundedRect(QRectF(1, top, width() - 2, length), (width() - 2) / 2.0, (width() - 2) / 2.0);
    }
    void mousePressEvent(QMouseEvent *event) override { dragTo(event->position().y()); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (event->buttons() & Qt::LeftButton)
            dragTo(event->position().y());
    }

private:
    // Maps the pointer's place on the track straight to a value, so a press jumps there: y 100 on
    // a track of 400 with a range of 0 to 600 gives 150. Past either end the value stays at its
    // limit, and a track without height does not divide by zero.
    void dragTo(double y)
    {
        setValue(minimum() + int(std::round((maximum() - minimum()) * std::clamp(y / std::max(1, height()), 0.0, 1.0))));
    }
};

// What assistive technology sees of one thumbnail: a button named by the
// item's spoken description, selected while the item is on the canvas, with
// the hint where it opens and the actions "Delete from Gallery" and "Make
// wallpaper" beside its press. The element follows its item by id, so it
// stays right while the gallery changes and turns invalid when the item goes.
class GalleryThumbAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    GalleryThumbAccessible(ImagineGalleryList *list, const QUuid &id) : m_list(list), m_id(id) {}

    bool isValid() const override { return m_list && index() >= 0; }
    // There is no QObject behind a row, so Qt cannot find this element through one.
    // GalleryListAccessible::thumb() registers it and keeps the id it gets.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return m_list ? QAccessible::queryAccessibleInterface(m_list) : nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QRect rect() const override { return isValid() ? m_list->rowScreenRect(index()) : QRect(); }
    void setText(QAccessible::Text, const QString &) override {}
    QString text(QAccessible::Text kind) const override
    {
        const auto item = this->item();
        if (!item)
            return {};
        switch (kind) {
        case QAccessible::Name: return ImagineComposer::galleryAccessibilityLabel(*item, selected());
        case QAccessible::Description: return QStringLiteral("Opens on the Imagine stage");
        case QAccessible::Help: return ImagineComposer::galleryThumbHelp(*item);
        default: return {};
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.selectable = true;
        s.selected = selected();
        s.focused = m_list && m_list->hasFocus() && m_list->keyRow() == index();
        s.invisible = !isValid() || !m_list->isVisible();
        // A row scrolled out of view is offscreen but not invisible, so a reader can still tell it
        // from a row whose item has gone.
        s.offscreen = !isValid() || !m_list->viewport()->rect().intersects(m_list->rowViewportRect(index()).toAlignedRect());
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller receives a bare void pointer, so the cast has to name the action base: as the
        // second base class it lies at another address than the object itself.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return ImagineGalleryList::thumbAccessibilityActions(); }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &name) override
    {
        if (m_list)
            m_list->runAccessibilityAction(name, m_id);
    }

private:
    // Searches the store on each call in place of remembering a row, because rows shift when items
    // come and go. Gives -1 when the item or the list is gone.
    int index() const
    {
        if (!m_list)
            return -1;
        const auto &items = m_list->store().items();
        for (int i = 0; i < items.size(); ++i)
            if (items[i].id == m_id)
                return i;
        return -1;
    }
    std::optional<ImagineResult> item() const
    {
        const int i = index();
        return i < 0 ? std::nullopt : std::optional(m_list->store().items()[i]);
    }
    bool selected() const { return m_list && m_list->store().selectedID() == m_id; }

    // Assistive technology may hold on to an element longer than the list lives, so the pointer
    // clears itself and the queries above test it first.
    QPointer<ImagineGalleryList> m_list;
    QUuid m_id;
};

// The column as a list whose children are the thumbnails, one element each;
// the scroll bar and the viewport are not read.
class GalleryListAccessible : public QAccessibleWidget
{
public:
    explicit GalleryListAccessible(ImagineGalleryList *list) : QAccessibleWidget(list, QAccessible::List) {}

    int childCount() const override { return int(list()->store().items().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const auto &items = list()->store().items();
        if (index < 0 || index >= items.size())
            return nullptr;
        // Children are asked for by index but kept by item id, so the same item gives the same
        // element after its row has moved.
        return thumb(items[index].id);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        const auto &items = list()->store().items();
        // Matches on the registered id, so just an element that thumb() has handed out can be
        // found.
        for (int i = 0; i < items.size(); ++i)
            if (m_thumbs.value(items[i].id) == QAccessible::uniqueId(const_cast<QAccessibleInterface *>(child)))
                return i;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // rowAt() expects viewport coordinates, while assistive technology asks in screen ones. A
        // point between two rows has no child.
        const int row = list()->rowAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return row < 0 ? nullptr : child(row);
    }
    QAccessibleInterface *focusChild() const override
    {
        // With an empty gallery keyRow() is -1, which child() turns into null.
        return list()->hasFocus() ? child(list()->keyRow()) : nullptr;
    }

private:
    ImagineGalleryList *list() const { return static_cast<ImagineGalleryList *>(widget()); }
    // One element per item for as long as the list lives; one whose item went
    // reports itself invalid.
    QAccessibleInterface *thumb(const QUuid &id) const
    {
        // A remembered id does not prove that its element still exists, so it is resolved again
        // each time, and a new element is made if it is gone.
        if (auto it = m_thumbs.constFind(id); it != m_thumbs.constEnd())
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(*it))
                return known;
        auto *made = new GalleryThumbAccessible(list(), id);
        // Registering hands the element to Qt's own table. The id kept here is what the destructor
        // needs to free it.
        m_thumbs.insert(id, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    mutable QHash<QUuid, QAccessible::Id> m_thumbs;

public:
    ~GalleryListAccessible() override
    {
        // Without a QObject of their own, the elements would not leave Qt's table when the widget
        // dies, so the list removes those it registered.
        for (QAccessible::Id id : std::as_const(m_thumbs))
            QAccessible::deleteAccessibleInterface(id);
    }
};

// Qt offers each class name to the installed factories in turn; null passes the question on. The
// name check is what makes the cast to ImagineGalleryList valid.
QAccessibleInterface *galleryAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ImagineGalleryList") && object && object->isWidgetType())
        return new GalleryListAccessible(static_cast<ImagineGalleryList *>(object));
    return nullptr;
}
} // namespace

// ---- The thumbnail column ----

ImagineGalleryList::ImagineGalleryList(ImagineView &view, GalleryThumbCache &thumbs, QWidget *parent)
    : QAbstractScrollArea(parent), m_view(view), m_store(view.store()), m_thumbs(thumbs), m_hoverAnimation(new QVariantAnimation(this))
{
    // A function's static is initialised once, so the first list made installs the factory and
    // later ones skip it.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(galleryAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    // The focus ring goes round the row the keys act on.
    FocusRing::setOutline(this, [this] {
        // An empty gallery has no row to ring, and the empty path draws nothing.
        if (keyRow() < 0)
            return QPainterPath();
        QPainterPath shape;
        // The row is in viewport coordinates and the ring in the list's, hence the shift by the
        // viewport's position.
        shape.addRoundedRect(rowViewportRect(m_keyRow).translated(QPointF(viewport()->pos())), cornerRadius, cornerRadius);
        return shape;
    });
    m_hoverAnimation->setDuration(Style::Duration::hover);
    m_hoverAnimation->setEasingCurve(Style::easeOut());
    m_hoverAnimation->setStartValue(0.0);
    m_hoverAnimation->setEndValue(1.0);
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        // Moves each X from its value at the start of this run towards 1 for the hovered row and 0
        // for the others. With one left at 0.6 and another entered at 0, halfway gives 0.3 and
        // 0.5.
        for (auto it = m_deleteFrom.constBegin(); it != m_deleteFrom.constEnd(); ++it) {
            const double target = m_hovered == it.key() ? 1.0 : 0.0;
            m_deleteShown[it.key()] = it.value() + (target - it.value()) * t;
        }
        viewport()->update();
    });
    connect(m_hoverAnimation, &QVariantAnimation::finished, this, [this] {
        // An X faded to nothing leaves the map here, so the map does not gather one entry for each
        // row the pointer ever crossed. Stopping the animation early does not emit finished, so
        // the values that animateHover() starts from stay intact.
        m_deleteShown.removeIf([](auto it) { return it.value() <= 0; });
        m_deleteFrom.clear();
    });
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Replaces the scroll area's own bar, so settings such as the single step must be made after
    // this line to reach the new one.
    setVerticalScrollBar(new SlimScrollBar(this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The column paints its own opaque backing, so a scroll repaints only it
    // and never the canvas beneath the rail.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    // Without tracking, moves arrive just while a button is held, and the hover that shows the X
    // would not follow the pointer.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Gallery"));
    verticalScrollBar()->setSingleStep(scrollStep);
    connect(&m_store, &ImagineStore::changed, this, &ImagineGalleryList::followStore);
    connect(&SkinStore::shared(), &SkinStore::changed, viewport(), qOverload<>(&QWidget::update));
    followStore();
}

void ImagineGalleryList::followStore()
{
    // Row positions and the scroll range depend on the number of items alone. A change that keeps
    // the number, such as a new selection, needs no more than the repaint below.
    if (m_itemCount != m_store.items().size()) {
        m_itemCount = int(m_store.items().size());
        // Keeps the key row on an existing row: with the last of five selected by the keys, index
        // 4, a delete moves it to 3. An empty gallery leaves it at 0, which keyRow() reports as
        // -1.
        m_keyRow = std::clamp(m_keyRow, 0, std::max(0, m_itemCount - 1));
        updateScrollRange();
        if (QAccessible::isActive()) {
            // Tells assistive technology that the children changed, so that it reads the list
            // again.
            QAccessibleEvent event(this, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&event);
        }
    }
    viewport()->update();
}

double ImagineGalleryList::contentHeight() const
{
    const auto n = m_store.items().size();
    if (n == 0)
        return 0;
    // Gaps lie between rows and not after the last one: three rows take three heights and two
    // gaps.
    return n * thumbHeight + (n - 1) * rowSpacing;
}

void ImagineGalleryList::updateScrollRange()
{
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    // Rounded up so that the last fraction of the bottom row can be reached. Content shorter than
    // the page gives a range of 0 to 0, and the bar then stays hidden.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentHeight())) - page));
}

void ImagineGalleryList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void ImagineGalleryList::scrollContentsBy(int, int)
{
    // The rows move but the glass behind them stays put, so the viewport is painted anew; shifting
    // its pixels would carry the glass along.
    viewport()->update();
}

// Gives the row in content coordinates, as if nothing were scrolled; rowViewportRect() takes the
// scroll position off.
QRectF ImagineGalleryList::rowRect(int index) const
{
    return QRectF(0, index * (thumbHeight + rowSpacing), viewport()->width(), thumbHeight);
}

// Takes a point in viewport coordinates and looks at its height alone. The result is -1 above the
// first row, in a gap and below the last row.
int ImagineGalleryList::rowAt(QPointF point) const
{
    const double y = point.y() + verticalScrollBar()->value();
    // Must come before the division, since int() cuts towards zero and a point just above the
    // content would otherwise land in row 0.
    if (y < 0)
        return -1;
    const int index = int(y / (thumbHeight + rowSpacing));
    if (index >= m_store.items().size())
        return -1;
    const QRectF row = rowRect(index);
    // The stride includes the gap under the row, so a point past the row's bottom edge lies in
    // that gap and belongs to no row.
    return y <= row.bottom() ? index : -1;
}

int ImagineGalleryList::keyRow() const
{
    return m_store.items().isEmpty() ? -1 : m_keyRow;
}

QRectF ImagineGalleryList::rowViewportRect(int index) const
{
    return rowRect(index).translated(0, -verticalScrollBar()->value());
}

QRect ImagineGalleryList::rowScreenRect(int index) const
{
    const QRect local = rowViewportRect(index).toAlignedRect();
    return QRect(viewport()->mapToGlobal(local.topLeft()), local.size());
}

QStringList ImagineGalleryList::thumbAccessibilityActions()
{
    // runAccessibilityAction() compares these names word for word, so a change here must be made
    // there too.
    return {QAccessibleActionInterface::pressAction(), QStringLiteral("Delete from Gallery"), QStringLiteral("Make wallpaper")};
}

void ImagineGalleryList::runAccessibilityAction(const QString &name, const QUuid &id)
{
    const auto &items = m_store.items();
    // The element asking may be older than the gallery, so an id without an item does nothing. The
    // search also yields the whole item that the wallpaper call takes.
    const auto it = std::find_if(items.begin(), items.end(), [&](const ImagineResult &item) { return item.id == id; });
    if (it == items.end())
        return;
    if (name == QAccessibleActionInterface::pressAction())
        click(id);
    else if (name == QStringLiteral("Delete from Gallery"))
        m_view.requestDelete(id);
    else if (name == QStringLiteral("Make wallpaper"))
        m_store.setAsStageWallpaper(*it);
}

QRectF ImagineGalleryList::deleteButtonRect(const QRectF &row) const
{
    return QRectF(row.right() - badgeInset - badgeSide, row.top() + badgeInset, badgeSide, badgeSide);
}

// Prefers the poster the store has for the item and falls back to the item's own file.
QString ImagineGalleryList::thumbPath(const ImagineResult &item) const
{
    if (auto poster = m_store.posterPath(item))
        return *poster;
    return item.fileURL.toLocalFile();
}

// Returns what the cache holds now, which is a null image while the decoding runs. The caller
// paints a placeholder, and the repaint at the end of the load asks again.
QImage ImagineGalleryList::picture(const QString &path)
{
    const double pixels = GalleryThumbImage::decodePixels(thumbHeight, thumbWidthBudget);
    QImage image = m_thumbs.cachedImage(path, pixels);
    // Repaints come far more often than loads end; the set of paths under way keeps them from
    // starting the same load again.
    if (image.isNull() && !m_loading.contains(path)) {
        m_loading.insert(path);
        QPointer<ImagineGalleryList> self(this);
        // Passing this object makes the continuation run in its thread, where touching the set and
        // the viewport is allowed.
        m_thumbs.image(path, pixels).then(this, [self, path](const QImage &) {
            if (!self)
                return;
            self->m_loading.remove(path);
            self->viewport()->update();
        });
    }
    return image;
}

QPixmap ImagineGalleryList::rowPicture(const QString &path, QSizeF size)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (size * ratio).toSize();
    // The pixel size belongs to the key, so a resized rail or a screen with another ratio gets its
    // own picture and not a stretched one.
    const QString key = path + QLatin1Char('@') + QString::number(pixels.width()) + QLatin1Char('x') + QString::number(pixels.height());
    if (auto it = m_scaled.constFind(key); it != m_scaled.constEnd())
        return *it;
    const QImage image = picture(path);
    // Nothing is stored for a picture still loading, so the placeholder does not stick.
    if (image.isNull())
        return {};
    // Fill the row, keep the aspect, cut the overflow; scaled once per row size.
    const QImage filled = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Cuts the middle out. A picture of 1600 by 900 for a row of 200 by 200 pixels is scaled to
    // 356 by 200, and 78 pixels go from the left.
    QPixmap pixmap = QPixmap::fromImage(filled.copy((filled.width() - pixels.width()) / 2, (filled.height() - pixels.height()) / 2,
                                                    pixels.width(), pixels.height()));
    // Without the ratio the pixmap would be drawn at its pixel size, twice too large on a screen
    // with a ratio of 2.
    pixmap.setDevicePixelRatio(ratio);
    // A full cache is emptied as a whole; the rows in view are scaled again as they are next
    // painted.
    if (m_scaled.size() >= scaledCacheRows)
        m_scaled.clear();
    m_scaled.insert(key, pixmap);
    return pixmap;
}

// Paints from the back to the front: the picture or placeholder, the border, the video badge, then
// the X with its shadow. The rectangle is in content coordinates, as paintEvent() has already
// shifted the painter.
void ImagineGalleryList::paintRow(QPainter &p, const ImagineResult &item, const QRectF &r)
{
    QPainterPath shape;
    shape.addRoundedRect(r, cornerRadius, cornerRadius);
    const QPixmap pixmap = rowPicture(thumbPath(item), r.size());
    p.save();
    // The clip rounds the picture's corners and is undone before the border, whose smooth edge it
    // would cut.
    p.setClipPath(shape);
    if (pixmap.isNull())
        p.fillPath(shape, QColor::fromRgbF(1, 1, 1, placeholderOpacity));
    else
        p.drawPixmap(r.topLeft(), pixmap);
    p.restore();
    const bool selected = m_store.selectedID() == item.id;
    const bool reference = m_store.referenceItemID() == item.id;
    const auto border = ImagineComposer::galleryThumbBorder(selected, reference, MirlTheme::accent());
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(border.color, border.width));
    const double half = border.width / 2;
    // A pen straddles its path, so the path goes in by half the width and its radius shrinks by as
    // much. The border's outer edge then meets the picture's corners.
    p.drawRoundedRect(r.adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
    if (item.isVideo())
        paintRound(p, QRectF(r.left() + badgeInset, r.top() + badgeInset, badgeSide, badgeSide), QStringLiteral("video.fill"),
                   badgeSymbol);
    if (const double shown = deleteButtonShown(item.id); shown > 0) {
        // The X grows from 0.85 about its centre as it fades in.
        const QRectF x = deleteButtonRect(r);
        // Halfway through the fade this is 0.85 + 0.15 * 0.5 = 0.925.
        const double scale = deleteStartScale + (1 - deleteStartScale) * shown;
        p.save();
        p.setOpacity(shown);
        // Scaling works about the painter's origin, so the X's centre is moved there first and
        // moved back after; otherwise the X would slide as it grows.
        p.translate(x.center());
        p.scale(scale, scale);
        p.translate(-x.center());
        // A soft shadow under the round chrome: dark at its edge, gone a few
        // points out.
        const QPointF shadowCentre = x.center() + QPointF(0, deleteShadowDrop);
        const double outer = x.width() / 2 + deleteShadowRadius;
        QRadialGradient shadow(shadowCentre, outer);
        // The gradient stays dark up to this fraction and then fades to nothing at the outer
        // radius. For a side of 20 the outer radius is 10 + 4 = 14 and the fraction (10 - 4) / 14,
        // about 0.43. A side under 8 would make it negative, hence the floor of 0 below.
        const double edge = (x.width() / 2 - deleteShadowRadius) / outer;
        shadow.setColorAt(0, QColor::fromRgbF(0, 0, 0, deleteShadowOpacity));
        shadow.setColorAt(std::max(0.0, edge), QColor::fromRgbF(0, 0, 0, deleteShadowOpacity));
        shadow.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawEllipse(shadowCentre, outer, outer);
        paintRound(p, x, QStringLiteral("xmark"), badgeSymbol);
        p.restore();
    }
}

void ImagineGalleryList::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    // The viewport promised opaque painting, so it must be covered in full before the rows: with
    // the rail's glass, or with the sidebar colour where the parent is not a rail.
    if (auto *rail = qobject_cast<ImagineGalleryRail *>(parentWidget()))
        rail->paintGlassUnder(p, viewport(), viewport()->rect());
    else
        p.fillRect(viewport()->rect(), MirlTheme::sidebar());
    p.setRenderHint(QPainter::Antialiasing);
    const auto &items = m_store.items();
    // Reset before the early return, so an empty gallery counts 0 rows for its last paint.
    m_rowsPainted = 0;
    if (items.isEmpty()) {
        const QFont f = Style::font(Style::FontSize::caption);
        p.setFont(f);
        p.setPen(MirlTheme::textTertiary());
        const QRectF caption(0, emptyCaptionPadding, viewport()->width(), QFontMetricsF(f).height());
        p.drawText(caption, Qt::AlignCenter, QStringLiteral("Drop images here"));
        return;
    }
    const int top = verticalScrollBar()->value();
    const double stride = thumbHeight + rowSpacing;
    // Just the rows that can show are painted. With a stride of 100, a scroll position of 250 and
    // a view of 300, these are rows 2 to 5, or fewer if the gallery ends sooner.
    const int first = std::max(0, int(top / stride));
    const int last = std::min(int(items.size()) - 1, int((top + viewport()->height()) / stride));
    // Shifts the rows and not the backing, which is already painted and stays in place.
    p.translate(0, -top);
    for (int i = first; i <= last; ++i) {
        paintRow(p, items[i], rowRect(i));
        ++m_rowsPainted;
    }
}

void ImagineGalleryList::hoverEnter(const QUuid &id)
{
    // The pointer sends many moves within one row; without this check each would start the
    // animation over.
    if (m_hovered == id)
        return;
    m_hovered = id;
    animateHover();
}

void ImagineGalleryList::hoverLeave(const QUuid &id)
{
    // A leave for a row that is no longer the hovered one must not clear the hover of its
    // successor.
    if (m_hovered != id)
        return;
    m_hovered.reset();
    animateHover();
}

void ImagineGalleryList::animateHover()
{
    m_hoverAnimation->stop();
    // Nothing is animated while the list is hidden or reduced motion is on: the hovered X is shown
    // in full at once and the rest are dropped.
    if (!isVisible() || MotionPreference::shared().reduceMotion()) {
        m_deleteShown.clear();
        m_deleteFrom.clear();
        if (m_hovered)
            m_deleteShown.insert(*m_hovered, 1.0);
        viewport()->update();
        return;
    }
    // Every X on its way in or out starts from where it is now.
    m_deleteFrom = m_deleteShown;
    // The animation walks the ids in m_deleteFrom, so a newly hovered row has to be entered, at 0,
    // or its X would never appear.
    if (m_hovered && !m_deleteFrom.contains(*m_hovered))
        m_deleteFrom.insert(*m_hovered, 0.0);
    m_hoverAnimation->start();
}

void ImagineGalleryList::mouseMoveEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position());
    if (row < 0) {
        if (m_hovered)
            hoverLeave(*m_hovered);
        return;
    }
    const QUuid id = m_store.items()[row].id;
    // Going straight from one row to the next makes both calls. The second restarts the animation
    // from the values shown, so the old X fades out while the new one fades in.
    if (m_hovered && *m_hovered != id)
        hoverLeave(*m_hovered);
    hoverEnter(id);
}

void ImagineGalleryList::leaveEvent(QEvent *)
{
    if (m_hovered)
        hoverLeave(*m_hovered);
}

void ImagineGalleryList::mousePressEvent(QMouseEvent *event)
{
    // The press just notes its row; the action waits for the release. Another mouse button, or a
    // press between rows, notes -1.
    m_pressedRow = event->button() == Qt::LeftButton ? rowAt(event->position()) : -1;
    if (m_pressedRow < 0)
        event->ignore(); // the space between rows is the rail's
}

void ImagineGalleryList::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared whatever happens next, so an abandoned press cannot pair up with a later release.
    const int pressed = std::exchange(m_pressedRow, -1);
    const int row = rowAt(event->position());
    // The release must come on the row that was pressed, so dragging off a row before letting go
    // cancels the click.
    if (event->button() != Qt::LeftButton || pressed < 0 || row != pressed) {
        event->ignore();
        return;
    }
    // A copy, since the calls below may change the store's list while the item's id is still in
    // use.
    const ImagineResult item = m_store.items()[row];
    const QRectF content = rowRect(row).translated(0, -verticalScrollBar()->value());
    // Tested before the click and just for the hovered row, the one whose X is shown. A press on
    // the X therefore neither selects the item nor moves the key row.
    if (m_hovered == item.id && deleteButtonRect(content).contains(event->position())) {
        m_view.requestDelete(item.id);
        return;
    }
    m_keyRow = row;
    click(item.id);
}

void ImagineGalleryList::click(const QUuid &id)
{
    m_store.select(id);
    m_view.closeGalleryTray();
}

// Carries out one menu entry. Clearing the canvas and undoing a delete concern the store as a
// whole and do not use the item.
void ImagineGalleryList::runMenuAction(ImagineComposer::ThumbAction action, const ImagineResult &item)
{
    using ImagineComposer::ThumbAction;
    switch (action) {
    case ThumbAction::putOnCanvas: click(item.id); break;
    case ThumbAction::addEditSource: m_store.addEditSource(item.id); break;
    case ThumbAction::makeVideo:
        m_store.select(item.id);
        m_store.armVideoMode();
        break;
    case ThumbAction::makeWallpaper: m_store.setAsStageWallpaper(item); break;
    case ThumbAction::saveToDownloads: m_store.saveToDownloads(item); break;
    case ThumbAction::copy: m_store.copyImage(item); break;
    case ThumbAction::reveal: Desktop::shared().reveal(item.fileURL.toLocalFile()); break;
    case ThumbAction::clearCanvas: m_store.clearCanvas(); break;
    case ThumbAction::undoDelete: m_store.undoDelete(); break;
    case ThumbAction::deleteItem: m_view.requestDelete(item.id); break;
    case ThumbAction::separator: break;
    }
}

// Builds the menu from the entries the rules give for this item. The parent owns the menu, and the
// caller decides when it opens and ends.
QMenu *ImagineGalleryList::makeMenu(const ImagineResult &item, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    for (const auto &entry : ImagineComposer::galleryThumbMenu(item, m_store.canUndoDelete())) {
        if (entry.action == ImagineComposer::ThumbAction::separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.title);
        action->setData(int(entry.action));
        const auto kind = entry.action;
        QPointer<ImagineGalleryList> self(this);
        // The item is captured by value, so the entry acts on the item the menu was opened for
        // even if the rows move meanwhile.
        connect(action, &QAction::triggered, this, [self, kind, item] {
            if (self)
                self->runMenuAction(kind, item);
        });
    }
    return menu;
}

void ImagineGalleryList::contextMenuEvent(QContextMenuEvent *event)
{
    int row = rowAt(viewport()->mapFrom(this, event->pos()));
    // Opened from the keyboard, the menu belongs to the key row, wherever the pointer is. The
    // comparison also gives -1 for an empty gallery, since the key row is then 0.
    if (event->reason() == QContextMenuEvent::Keyboard)
        row = m_keyRow < m_store.items().size() ? m_keyRow : -1;
    if (row < 0)
        return;
    QMenu *menu = makeMenu(m_store.items()[row], this);
    // popup() returns at once, so the menu outlives this function and has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ImagineGalleryList::announceKeyRow()
{
    if (!QAccessible::isActive() || !hasFocus() || keyRow() < 0)
        return;
    QAccessibleEvent event(this, QAccessible::Focus);
    // The child number is the row, the same index that GalleryListAccessible::child() takes.
    event.setChild(keyRow());
    QAccessible::updateAccessibility(&event);
}

void ImagineGalleryList::keyPressEvent(QKeyEvent *event)
{
    const int n = int(m_store.items().size());
    // Also guards the cases below, which index the items with m_keyRow.
    if (n == 0)
        return QAbstractScrollArea::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Stops at the first and last row and does not wrap round.
        m_keyRow = std::clamp(m_keyRow + (event->key() == Qt::Key_Down ? 1 : -1), 0, n - 1);
        const QRectF r = rowRect(m_keyRow);
        auto *bar = verticalScrollBar();
        // Scrolls no further than needed to show the whole row. With 100 to 400 in view, a row
        // ending at 460 moves the bar to 160; a row above the view is brought to its top edge.
        if (r.top() < bar->value())
            bar->setValue(int(r.top()));
        else if (r.bottom() > bar->value() + viewport()->height())
            bar->setValue(int(std::ceil(r.bottom())) - viewport()->height());
        viewport()->update();
        // The ring's outline is computed from the key row and the scroll position, so it is
        // refreshed after both are settled.
        FocusRing::refresh(this);
        announceKeyRow();
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: click(m_store.items()[m_keyRow].id); return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace: m_view.requestDelete(m_store.items()[m_keyRow].id); return;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}

// Takes the viewport's tooltips, and releases over an empty gallery, before the base class hands
// events to the mouse handlers.
bool ImagineGalleryList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = rowAt(help->pos());
        if (row >= 0) {
            const auto &item = m_store.items()[row];
            const QRectF content = rowRect(row).translated(0, -verticalScrollBar()->value());
            // The same test as in mouseReleaseEvent(), so the tip names the delete just where a
            // click would ask for it.
            const bool onDelete = m_hovered == item.id && deleteButtonRect(content).contains(help->pos());
            // The row's rectangle goes along so that Qt hides the tip once the pointer leaves the
            // row.
            QToolTip::showText(help->globalPos(),
                               onDelete ? QStringLiteral("Delete from Gallery") : ImagineComposer::galleryThumbHelp(item),
                               viewport(), content.toRect());
        } else {
            QToolTip::showText(help->globalPos(), QStringLiteral("Drop images here to add them to your personal gallery. Tap empty chrome to hide."), viewport());
        }
        return true;
    }
    // Returning true ends the event here, so mouseReleaseEvent() does not see it.
    if (event->type() == QEvent::MouseButtonRelease && m_store.items().isEmpty()) {
        // The empty caption is chrome: a click on it closes the rail.
        m_view.closeGalleryTray();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- The rail ----

namespace {
// The drop highlight, over everything and blind to the pointer; it fades
// in and out.
class DropHighlight : public QWidget
{
public:
    explicit DropHighlight(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setOpacity(double opacity)
    {
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // One opacity for the painter fades the fill, the rim, the symbol and the words together.
        p.setOpacity(m_opacity);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(ImagineGalleryRail::dropInset, ImagineGalleryRail::dropInset,
                                                 -ImagineGalleryRail::dropInset, -ImagineGalleryRail::dropInset);
        QColor fill = MirlTheme::accent();
        fill.setAlphaF(dropFillOpacity);
        QColor rim = MirlTheme::accent();
        rim.setAlphaF(dropRimOpacity);
        p.setBrush(fill);
        p.setPen(QPen(rim, dropRimWidth));
        const double half = dropRimWidth / 2;
        p.drawRoundedRect(r.adjusted(half, half, -half, -half), ImagineGalleryRail::cornerRadius, ImagineGalleryRail::cornerRadius);
        QFont f = Style::font(dropTextSize, QFont::DemiBold);
        const double textHeight = QFontMetricsF(f).height();
        // The symbol, the gap and the text are measured as one block, which is then centred in the
        // highlight.
        const double stack = dropSymbolSize + dropStackSpacing + textHeight;
        const double top = r.center().y() - stack / 2;
        Symbols::paint(p, QRectF(r.center().x() - dropSymbolSize / 2, top, dropSymbolSize, dropSymbolSize),
                       QStringLiteral("photo.badge.plus"), MirlTheme::accent(), Symbols::Weight::semibold);
        p.setFont(f);
        p.setPen(MirlTheme::accent());
        p.drawText(QRectF(r.left(), top + dropSymbolSize + dropStackSpacing, r.width(), textHeight), Qt::AlignCenter,
                   QStringLiteral("Add to gallery"));
    }

private:
    double m_opacity = 1;
};

// Square leading corners, rounded trailing ones.
QPainterPath railShape(const QRectF &r, double radius)
{
    QPainterPath shape;
    shape.moveTo(r.topLeft());
    shape.lineTo(r.right() - radius, r.top());
    // The square corner serves as the curve's control point, so the edge leaves and meets both
    // sides without a kink.
    shape.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
    shape.lineTo(r.right(), r.bottom() - radius);
    shape.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
    shape.lineTo(r.bottomLeft());
    shape.closeSubpath();
    return shape;
}
} // namespace

ImagineGalleryRail::ImagineGalleryRail(ImagineView &view, GalleryThumbCache *thumbs, QWidget *parent)
    : QWidget(parent), m_view(view), m_store(view.store()), m_dropAnimation(new QVariantAnimation(this))
{
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip(QStringLiteral("Drop images here to add them to your personal gallery. Tap empty chrome to hide."));
    setAccessibleName(QStringLiteral("Gallery"));
    // A null cache means the shared one; passing a cache lets the caller keep its thumbnails
    // apart.
    m_list = new ImagineGalleryList(view, thumbs ? *thumbs : GalleryThumbCache::shared(), this);
    m_hide = new IconButton(QStringLiteral("xmark"), QStringLiteral("Hide Gallery"), this);
    m_hide->setFrameSize(hideButtonSide);
    m_hide->setSymbolSize(hideSymbolSize);
    m_hide->setWeight(Symbols::Weight::bold);
    m_hide->setToolTip(QStringLiteral("Hide Gallery"));
    connect(m_hide, &QAbstractButton::clicked, this, [this] { m_view.closeGalleryTray(); });
    // setDropShown() casts this member back to DropHighlight, so no other kind of widget may be
    // put here.
    m_dropOverlay = new DropHighlight(this);
    m_dropOverlay->hide();
    ViewTheme::followBackdrop(this);
    m_dropAnimation->setDuration(dropFadeMs);
    m_dropAnimation->setEasingCurve(Style::easeOut());
    connect(m_dropAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { setDropShown(value.toDouble()); });
    connect(&m_store, &ImagineStore::changed, this, &ImagineGalleryRail::followStore);
    connect(&SkinStore::shared(), &SkinStore::changed, this, qOverload<>(&QWidget::update));
    // The glass follows the stage: a new wallpaper or veil repaints it, and
    // the column and scroll bar that show it.
    connect(&view.background(), &BackgroundSettings::changed, this, [this] {
        update();
        m_list->viewport()->update();
        m_list->verticalScrollBar()->update();
    });
    followStore();
}

void ImagineGalleryRail::followStore()
{
    // The header shows nothing else from the store, so the rail repaints just when this text
    // changes; the list follows the store by itself.
    const QString label = ImagineComposer::galleryCountLabel(m_store.items());
    if (label != m_countLabel) {
        m_countLabel = label;
        update();
    }
}

double ImagineGalleryRail::headerHeight() const
{
    QFont title = Style::font(titleSize);
    QFont count = Style::font(countSize);
    const double text = QFontMetricsF(title).height() + headerLineSpacing + QFontMetricsF(count).height();
    // The taller of the text block and the hide button sets the height, so neither is cut when the
    // font is small or large.
    return headerPaddingTop + std::max(text, hideButtonSide) + headerPaddingBottom;
}

// Gives the list what the header, the gutters and the bottom strip leave over. The widths and
// heights are kept from going negative while the rail is very small.
void ImagineGalleryRail::layoutChildren()
{
    const double header = headerHeight();
    m_list->setGeometry(QRectF(gutter, header, std::max(0.0, width() - 2 * gutter),
                               std::max(0.0, height() - header - bottomStrip))
                            .toRect());
    // Taking the paddings off again gives the block's height as headerHeight() chose it, and the
    // button is centred in that.
    const double textBlock = header - headerPaddingTop - headerPaddingBottom;
    m_hide->setGeometry(QRectF(width() - headerPaddingX - hideButtonSide,
                               headerPaddingTop + (textBlock - hideButtonSide) / 2, hideButtonSide, hideButtonSide)
                            .toRect());
    m_dropOverlay->setGeometry(rect());
    // The highlight must lie above the list and the button, which are its siblings.
    m_dropOverlay->raise();
}

void ImagineGalleryRail::resizeEvent(QResizeEvent *)
{
    layoutChildren();
    // Only the rail's shape takes clicks: a press in a rounded trailing
    // corner reaches what lies beneath. The mask's corners are a point less
    // round than the drawn ones, so the painted edge keeps its smoothing.
    setMask(QRegion(railShape(QRectF(rect()), cornerRadius - kMaskSlack).toFillPolygon().toPolygon()));
}

// True for the two side gutters and the strip under the list, whose clicks close the rail. The
// header is left out, so a click beside its title does nothing.
bool ImagineGalleryRail::isClosingChrome(QPointF point) const
{
    const double header = headerHeight();
    if (point.y() < header || !rect().contains(point.toPoint()))
        return false;
    return point.x() < gutter || point.x() >= width() - gutter || point.y() >= height() - bottomStrip;
}

void ImagineGalleryRail::mouseReleaseEvent(QMouseEvent *event)
{
    // Releases the list has ignored can arrive here too; one from between two rows lies inside the
    // gutters and closes nothing.
    if (event->button() == Qt::LeftButton && isClosingChrome(event->position()))
        m_view.closeGalleryTray();
}

const QPixmap &ImagineGalleryRail::glass()
{
    // Everything the glass shows: size, the window's backdrop and the rail's
    // place over it, the stage picture, veil and skin.
    const BackgroundSettings &stage = m_view.background();
    const FrostContext context = StageBackdrop::of(this)->contextFor(this);
    const qreal ratio = devicePixelRatioF();
    const QVariantList key{int(stage.isEnabled()),
                           stage.loadedImage().cacheKey(),
                           stage.overlayOpacity(),
                           SkinStore::shared().selectedID(),
                           context.backdrop.identity(),
                           context.origin};
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // Asked before picture() brings the cache up to date, and with the same three arguments, so
    // that the answer still tells whether the glass is about to change.
    if (!m_glass.isCurrent(pixels, ratio, key)) {
        // The column and its scroll bar paint opaque slices of the glass:
        // they show the new one too.
        m_list->viewport()->update();
        m_list->verticalScrollBar()->update();
    }
    return m_glass.picture(pixels, ratio, key, [&](QPainter &g) {
        const QRectF r = QRectF(rect());
        const QPainterPath shape = railShape(r, cornerRadius);
        g.setClipPath(shape);
        // An opaque floor, so the slices the column paints hide what was
        // drawn beneath before: the stage behind the rail, blurred, over the
        // skin's background.
        g.fillPath(shape, MirlTheme::bg());
        // Without a backdrop the skin's plain background stays as the floor.
        if (!context.backdrop.isNull())
            context.backdrop.fill(g, shape, context.origin, floorBlurRadius, 1.0);
        SidebarGlassBackground backing;
        backing.stageEnabled = stage.isEnabled();
        backing.loadedImage = stage.loadedImage();
        backing.overlayOpacity = stage.overlayOpacity();
        backing.paint(g, r);
        // The clip ends before the rim is drawn, so it does not cut the rim's smoothed edge.
        g.setClipping(false);
        // The rim, inside the shape.
        g.setPen(QPen(QColor::fromRgbF(1, 1, 1, railRimOpacity), 1));
        g.setBrush(Qt::NoBrush);
        g.drawPath(railShape(r.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
    });
}

void ImagineGalleryRail::paintGlassUnder(QPainter &painter, const QWidget *widget, const QRect &rect)
{
    const QPixmap &backing = glass();
    const qreal ratio = backing.devicePixelRatio();
    // The caller's rectangle is in its own widget's coordinates; the glass is laid out in the
    // rail's.
    const QPoint at = widget->mapTo(this, rect.topLeft());
    // Inside the rail's shape the glass is opaque: a child over it copies
    // its slice without blending.
    painter.save();
    // The rail itself blends as usual, because its glass is clear outside the rounded corners.
    if (widget != this)
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The source rectangle counts in the pixmap's pixels: at a ratio of 2, the point 10, 50 in the
    // rail is read from 20, 100.
    painter.drawPixmap(rect, backing, QRectF(QPointF(at) * ratio, QSizeF(rect.size()) * ratio));
    painter.restore();
}

void ImagineGalleryRail::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    paintGlassUnder(p, this, event->rect());
    p.setRenderHint(QPainter::Antialiasing);
    // Header: the title over the count line.
    QFont title = Style::font(titleSize, QFont::DemiBold);
    QFont count = Style::font(countSize, QFont::Medium);
    // Leaves room for both side paddings, the hide button and a gap of 8 before it.
    const double textWidth = width() - 2 * headerPaddingX - hideButtonSide - 8;
    QColor titleInk = MirlTheme::text();
    // Multiplies the colour's own alpha and does not replace it, so a skin whose text is already
    // translucent stays so.
    titleInk.setAlphaF(titleInk.alphaF() * titleOpacity);
    p.setFont(title);
    p.setPen(titleInk);
    const double titleHeight = QFontMetricsF(title).height();
    p.drawText(QRectF(headerPaddingX, headerPaddingTop, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Gallery"));
    // The count line shrinks to 85 % before it is cut.
    if (QFontMetricsF(count).horizontalAdvance(m_countLabel) > textWidth)
        count.setPointSizeF(countSize * countShrink);
    p.setFont(count);
    p.setPen(MirlTheme::textSecondary());
    p.drawText(QRectF(headerPaddingX, headerPaddingTop + titleHeight + headerLineSpacing, textWidth, QFontMetricsF(count).height()),
               Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(count).elidedText(m_countLabel, Qt::ElideRight, textWidth));
}

// Judges by the offered types alone and decodes nothing, as it runs while the drag is still
// moving. A link that is not a local file does not count by itself, and the drop can still be
// refused later.
bool ImagineGalleryRail::acceptsDrop(const QMimeData *mime)
{
    if (!mime)
        return false;
    if (mime->hasUrls())
        for (const QUrl &url : mime->urls())
            if (url.isLocalFile())
                return true;
    if (mime->hasImage())
        return true;
    for (const QString &type : dropImageTypes)
        if (mime->hasFormat(type))
            return true;
    return false;
}

// Tries local files, then encoded picture data, then a decoded picture, and takes the first kind
// it can use. True means that an import was queued, not that it succeeded.
bool ImagineGalleryRail::handleGalleryDrop(const QMimeData *mime)
{
    if (!mime)
        return false;
    // Files first: a drag that offers a file and its picture imports the file.
    QStringList paths;
    if (mime->hasUrls())
        for (const QUrl &url : mime->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
    if (!paths.isEmpty()) {
        // The pointer is tested again before each path, in case the store goes away between two
        // imports.
        QPointer<ImagineStore> store(&m_store);
        // The imports run after the drop returns, like loads that finish later.
        QTimer::singleShot(0, &m_store, [store, paths] {
            for (const QString &path : paths)
                if (store)
                    store->importImage(path);
        });
        return true;
    }
    // Encoded data goes before a decoded picture so that its bytes reach the store as they are.
    // The list's order decides between types: a drag with both PNG and JPEG gives the PNG.
    for (const QString &type : dropImageTypes) {
        if (!mime->hasFormat(type))
            continue;
        // The bytes are copied out now, because the drag's data is not there any more once the
        // drop has returned.
        const QByteArray data = mime->data(type);
        if (data.isEmpty())
            return false;
        const QString name = ImagineComposer::dropSuggestedName(type);
        QTimer::singleShot(0, &m_store, [store = QPointer<ImagineStore>(&m_store), data, name] {
            if (store)
                store->importImageData(data, name);
        });
        return true;
    }
    if (mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        if (image.isNull())
            return false;
        // A decoded picture has no file bytes of its own, so it is written as PNG in memory and
        // takes the same way into the store as encoded data.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QTimer::singleShot(0, &m_store, [store = QPointer<ImagineStore>(&m_store), png] {
            if (store)
                store->importImageData(png, QStringLiteral("drop.png"));
        });
        return true;
    }
    return false;
}

void ImagineGalleryRail::setDropTargeted(bool targeted)
{
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    m_dropAnimation->stop();
    const double target = targeted ? 1.0 : 0.0;
    if (!isVisible() || MotionPreference::shared().reduceMotion()) {
        setDropShown(target);
        return;
    }
    // Starts from the opacity shown now, so a drag that leaves at 0.4 fades from 0.4 to 0 without
    // a jump.
    m_dropAnimation->setStartValue(m_dropShown);
    m_dropAnimation->setEndValue(target);
    m_dropAnimation->start();
}

void ImagineGalleryRail::setDropShown(double shown)
{
    m_dropShown = shown;
    static_cast<DropHighlight *>(m_dropOverlay)->setOpacity(shown);
    // At 0 the highlight is hidden and not just clear, so it takes no part in painting between
    // drags.
    m_dropOverlay->setVisible(shown > 0);
    m_dropOverlay->raise();
}

void ImagineGalleryRail::dragEnterEvent(QDragEnterEvent *event)
{
    if (acceptsDrop(event->mimeData())) {
        // Qt sends the later drop to a widget that accepted the enter event, so a drag refused
        // here shows no highlight and cannot be dropped.
        event->acceptProposedAction();
        setDropTargeted(true);
    }
}

void ImagineGalleryRail::dragLeaveEvent(QDragLeaveEvent *)
{
    setDropTargeted(false);
}

void ImagineGalleryRail::dropEvent(QDropEvent *event)
{
    // No leave event follows a drop, so the highlight has to be ended here, whether or not the
    // data can be used.
    setDropTargeted(false);
    if (handleGalleryDrop(event->mimeData()))
        event->acceptProposedAction();
}
