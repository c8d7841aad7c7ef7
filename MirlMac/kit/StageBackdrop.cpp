/*
 * Keeps one backdrop per window and hands it to the surfaces that paint over it. A new picture
 * without a usable fitted version, or a new window size, just marks the backdrop stale and signals
 * changed(); the fitting waits until backdrop() is next called. Resizing a visible window switches
 * to draft quality and schedules settle(), which restores full quality.
 */
#include "StageBackdrop.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>

namespace {
const char *const kObjectName = "mirl-stage-backdrop";
}

StageBackdrop::StageBackdrop(QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_settle(new Debouncer(kResizeSettleMs, [this] { settle(); }, this))
{
    // of() finds the provider by this name, so without it each call would make another one.
    setObjectName(QLatin1String(kObjectName));
    window->installEventFilter(this);
}

StageBackdrop *StageBackdrop::of(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    QWidget *window = widget->window();
    // Direct children only: a dialog parented to this window has its own provider deeper in the
    // tree, which must not be taken for this one.
    if (auto *existing = window->findChild<StageBackdrop *>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly))
        return existing;
    return new StageBackdrop(window);
}

QPoint StageBackdrop::originOf(const QWidget *widget)
{
    if (!widget)
        return {};
    const QWidget *window = widget->window();
    return widget == window ? QPoint(0, 0) : widget->mapTo(window, QPoint(0, 0));
}

QColor StageBackdrop::colorUnder(const QWidget *widget, const QRectF &rect)
{
    if (!widget)
        return {};
    return colorBehind(rect.isEmpty() ? QRectF(widget->rect()) : rect, of(widget)->contextFor(widget));
}

FrostBackdrop StageBackdrop::backdrop() const
{
    // Cleared before fitting, so repeated calls reuse one result until the picture, size or
    // quality changes.
    if (m_stale) {
        m_stale = false;
        m_backdrop = m_window
            ? FrostBackdrop::fromPicture(m_picture, m_window->size(), m_quality, m_motion).withVeil(m_veil)
            : FrostBackdrop();
    }
    return m_backdrop;
}

FrostContext StageBackdrop::contextFor(const QWidget *widget) const
{
    return {backdrop(), QPointF(originOf(widget))};
}

void StageBackdrop::setPicture(const QImage &picture, const FrostBackdrop &fitted, FrostBackdrop::Motion motion,
                               const QColor &veil)
{
    m_picture = picture;
    m_motion = motion;
    m_veil = veil;
    m_backdrop = {};
    m_stale = !picture.isNull();
    m_fittedSize = m_window ? m_window->size() : QSize();
    // A fitted backdrop made for 800×600 is refused if the window is now 820×600, and during a
    // live resize; m_stale then stays true and backdrop() fits the picture itself.
    if (m_stale && !fitted.isNull() && !fitted.isDraft() && fitted.isMoving() == (motion == FrostBackdrop::Motion::moving)
        && fitted.size() == m_fittedSize
        && m_quality == FrostBackdrop::Quality::full) {
        m_backdrop = fitted.withVeil(veil);
        m_stale = false;
    }
    Q_EMIT changed();
}

void StageBackdrop::setVeil(const QColor &veil)
{
    if (veil == m_veil)
        return;
    m_veil = veil;
    // While stale, m_backdrop is null and backdrop() applies m_veil when it builds.
    if (!m_backdrop.isNull())
        m_backdrop = m_backdrop.withVeil(veil);
    Q_EMIT changed();
}

void StageBackdrop::setBackdrop(const FrostBackdrop &backdrop)
{
    // With no picture, resizes and settle() leave the given backdrop alone.
    m_picture = {};
    m_veil = backdrop.veil();
    m_backdrop = backdrop;
    m_stale = false;
    Q_EMIT changed();
}

void StageBackdrop::clear()
{
    setBackdrop({});
}

bool StageBackdrop::isLiveResizing() const
{
    return m_settle->isPending();
}

bool StageBackdrop::anyLiveResize()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) {
        const auto *provider = window->findChild<StageBackdrop *>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
        return provider && provider->isLiveResizing();
    });
}

bool StageBackdrop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize) {
        // A hidden window's resize, and the one a window gets as it first
        // shows (it has no old size), are no live resize: they show at full quality.
        if (m_window->isVisible() && static_cast<QResizeEvent *>(event)->oldSize().isValid()) {
            m_settle->schedule();
            // Set before changed() goes out, so a surface that asks for the backdrop in response
            // gets a draft.
            m_quality = FrostBackdrop::Quality::draft;
        }
        if (!m_picture.isNull() && m_window->size() != m_fittedSize) {
            m_fittedSize = m_window->size();
            m_backdrop = {};
            m_stale = true;
            m_sizeChange = true;
            Q_EMIT changed();
            // The flag holds only during the emit, so only directly connected slots see it.
            m_sizeChange = false;
        }
    }
    return QObject::eventFilter(watched, event);
}

void StageBackdrop::settle()
{
    m_quality = FrostBackdrop::Quality::full;
    // The draft gives way to the full-quality backdrop, built when next asked for.
    if (!m_picture.isNull() && (m_stale || m_backdrop.isDraft())) {
        m_backdrop = {};
        m_stale = true;
        Q_EMIT changed();
    }
    // Sent even without a picture, since views may have drawn drafts of their own.
    Q_EMIT resizeSettled();
}
