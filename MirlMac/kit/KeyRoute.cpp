#include "KeyRoute.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QTimer>

namespace {

// The windows' last handlers and homes, kept as properties of the window so
// they go with it.
constexpr const char *kLastHandlerProperty = "keyRouteLastHandler";
constexpr const char *kHomeProperty = "keyRouteHome";

struct LastHandler
{
    KeyRoute::Handler escape;
};
struct Home
{
    std::function<QWidget *()> find;
};

bool inside(const QWidget *container, const QWidget *widget)
{
    return container && widget && (container == widget || container->isAncestorOf(widget));
}

// A widget the keyboard can go back to: still there, shown and usable.
bool canTakeFocus(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
}

} // namespace

Q_DECLARE_METATYPE(LastHandler)
Q_DECLARE_METATYPE(Home)

KeyRoute::KeyRoute()
{
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &KeyRoute::focusChanged);
}

KeyRoute &KeyRoute::shared()
{
    static KeyRoute *route = new KeyRoute;
    return *route;
}

KeyRoute::Surface *KeyRoute::find(const QObject *widget)
{
    for (Surface &surface : m_surfaces)
        if (surface.widget == widget)
            return &surface;
    return nullptr;
}

void KeyRoute::addSurface(QWidget *surface, Handler escape)
{
    KeyRoute &route = shared();
    if (!surface)
        return;
    if (Surface *known = route.find(surface)) {
        known->escape = std::move(escape);
        return;
    }
    route.m_surfaces.append({surface, std::move(escape), surface->isVisible() ? ++route.m_clock : 0, {}});
    surface->installEventFilter(&route);
    connect(surface, &QObject::destroyed, &route, [&route](QObject *gone) {
        route.m_surfaces.removeIf([gone](const Surface &s) { return !s.widget || s.widget == gone; });
    });
    // Already holding the keyboard: it came from nowhere known.
}

void KeyRoute::setLastHandler(QWidget *window, Handler escape)
{
    if (!window)
        return;
    shared();
    window->setProperty(kLastHandlerProperty, QVariant::fromValue(LastHandler{std::move(escape)}));
}

void KeyRoute::setHome(QWidget *window, std::function<QWidget *()> home)
{
    if (!window)
        return;
    shared();
    window->setProperty(kHomeProperty, QVariant::fromValue(Home{std::move(home)}));
}

bool KeyRoute::sendHome(QWidget *window, Qt::FocusReason reason)
{
    if (!window)
        return false;
    const Home home = window->property(kHomeProperty).value<Home>();
    QWidget *target = home.find ? home.find() : nullptr;
    if (!canTakeFocus(target))
        return false;
    target->setFocus(reason);
    return true;
}

bool KeyRoute::escape(QWidget *window)
{
    KeyRoute &route = shared();
    if (!window)
        return false;
    // Innermost first: the surface shown last.
    QList<Surface *> shown;
    for (Surface &surface : route.m_surfaces)
        if (surface.widget && surface.escape && surface.widget->isVisible() && surface.widget->window() == window)
            shown.append(&surface);
    std::stable_sort(shown.begin(), shown.end(), [](const Surface *a, const Surface *b) { return a->shownAt > b->shownAt; });
    // A handler may close surfaces: hold what is asked by pointer.
    QList<QPointer<QWidget>> order;
    QList<Handler> handlers;
    for (const Surface *surface : std::as_const(shown)) {
        order.append(surface->widget);
        handlers.append(surface->escape);
    }
    for (qsizetype i = 0; i < order.size(); ++i)
        if (order.at(i) && order.at(i)->isVisible() && handlers.at(i)())
            return true;
    const LastHandler last = window->property(kLastHandlerProperty).value<LastHandler>();
    return last.escape && last.escape();
}

QWidget *KeyRoute::shownSurfaceOf(const QWidget *widget)
{
    QWidget *innermost = nullptr;
    for (const Surface &surface : std::as_const(shared().m_surfaces))
        if (surface.widget && surface.widget->isVisible() && inside(surface.widget, widget)
            && (!innermost || innermost->isAncestorOf(surface.widget)))
            innermost = surface.widget;
    return innermost;
}

void KeyRoute::focusChanged(QWidget *old, QWidget *now)
{
    // The control that held the keyboard went away (hidden or deleted) and
    // nothing took the keys: once the turn is over, they go to the window's
    // home rather than nowhere, unless something took them meanwhile.
    if (old && !now && !old->isVisible()) {
        if (QWidget *window = QApplication::activeWindow()) {
            QTimer::singleShot(0, window, [window] {
                QWidget *focus = QApplication::focusWidget();
                if (QApplication::activeWindow() == window && (!focus || focus == window))
                    sendHome(window, Qt::OtherFocusReason);
            });
        }
    }
    for (Surface &surface : m_surfaces) {
        if (!surface.widget || !inside(surface.widget, now) || inside(surface.widget, old))
            continue;
        // The keyboard came into the surface: from where it was before,
        // unless it came from another part of the same window's surfaces
        // that will close with it.
        if (old && old->window() == surface.widget->window())
            surface.cameFrom = old;
    }
}

void KeyRoute::surfaceHidden(Surface &surface)
{
    QWidget *widget = surface.widget;
    QWidget *focus = QApplication::focusWidget();
    const QPointer<QWidget> cameFrom = std::exchange(surface.cameFrom, nullptr);
    // The keyboard is elsewhere already (a click put it there): it stays.
    if (focus && !inside(widget, focus))
        return;
    QWidget *window = widget->window();
    if (!focus && QApplication::activeWindow() != window)
        return;
    if (canTakeFocus(cameFrom) && !inside(widget, cameFrom) && cameFrom->window() == window) {
        cameFrom->setFocus(Qt::PopupFocusReason);
        return;
    }
    if (sendHome(window, Qt::PopupFocusReason))
        return;
    // Nowhere to go: the keyboard leaves the hidden surface for its window,
    // not for whatever control happens to come next.
    if (focus)
        window->setFocus(Qt::PopupFocusReason);
}

bool KeyRoute::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (Surface *surface = find(watched))
            surface->shownAt = ++m_clock;
        break;
    case QEvent::Hide:
        // The surface hides while its children still hold the keyboard.
        if (Surface *surface = find(watched); surface && !event->spontaneous())
            surfaceHidden(*surface);
        break;
    case QEvent::KeyPress: {
        // A key no control took reaches its window last.
        auto *widget = qobject_cast<QWidget *>(watched);
        auto *key = static_cast<QKeyEvent *>(event);
        if (!widget || !widget->isWindow() || key->key() != Qt::Key_Escape
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            break;
        if (widget->windowType() == Qt::Popup || QApplication::activePopupWidget())
            break;
        if (escape(widget))
            return true;
        break;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
