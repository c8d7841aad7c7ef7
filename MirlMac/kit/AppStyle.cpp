/*
 * Draws the app's controls over a Fusion base, taking colours from the current skin. Installing
 * puts the style on the application and follows the skin store, whose changes rebuild the palette.
 * Polishing then attaches helper objects to widgets as children found by object name: a fader to
 * scroll bars, and painted glass to message boxes and combo box lists. When Qt asks for sizes,
 * rectangles or painting, the overrides answer for the controls they know and pass the rest to the
 * base. Painting, hit areas and window masks share geometry helpers and constants, so these must
 * change together.
 */
#include "AppStyle.h"

#include "theme/BandedPaint.h"
#include "theme/DeferredIcon.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/Typefaces.h"
#include "FocusRing.h"
#include "platform/Debouncer.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollBar>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {

// The knob's accent glow: its opacity, its reach at rest and while dragged,
// how far down it sits, and the rings its fall-off is drawn with.
constexpr double kKnobShadowOpacity = 0.5;
constexpr double kKnobShadowRadius = 3.5;
constexpr double kKnobShadowDraggingRadius = 7;
constexpr double kKnobShadowOffsetY = 1;
constexpr int kKnobShadowRings = 6;
constexpr double kKnobEdgeWidth = 0.8;
constexpr double kKnobEdgeOpacity = 0.38; // white
constexpr double kSliderTrackOpacity = 0.14; // white
constexpr double kSliderFillOpacity = 0.85;
constexpr double kSliderFillDraggingOpacity = 0.95;
// Light skins draw the empty track in their text colour instead of white.
constexpr double kSliderTrackLightOpacity = 0.16;

constexpr double kMenuBarItemRadius = 5;
constexpr int kMenuCheckColumn = 20;
constexpr int kMenuArrowColumn = 16;
constexpr int kMenuShortcutGap = 24;
// Menus, tooltips and message boxes are rounded like the app's popovers.
constexpr double kMenuRadius = Style::Radius::field;
constexpr double kTipRadius = Style::Radius::tile;
constexpr double kDialogRadius = Style::Radius::card;
constexpr double kPopupEdgeOpacity = 0.14; // white, the popovers' thin edge

QPainterPath popupShape(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The region a rounded popup window keeps (its corners cut away), so that it
// shows rounded with or without a compositor.
QRegion popupMask(const QRect &rect, double radius)
{
    // A region holds whole pixels, so the curve is flattened to a polygon with integer points. The
    // cut is hard-edged; the smoothness of the corner comes from the antialiased edge painted just
    // inside it.
    return QRegion(popupShape(QRectF(rect), radius).toFillPolygon().toPolygon());
}

// The glass of a popup: the skin's dark glass (the palette's window colour,
// or `fill`) with the popovers' faint white edge.
void paintPopupGlass(QPainter *p, const QRectF &rect, double radius, const QColor &fill)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so the edge is drawn half a pixel in to cover whole
    // pixels. The fill takes the full rectangle, which leaves no bare strip between the edge and
    // the mask.
    const QPainterPath shape = popupShape(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius);
    p->fillPath(popupShape(rect, radius), fill);
    p->setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kPopupEdgeOpacity)), 1));
    p->setBrush(Qt::NoBrush);
    p->drawPath(shape);
    p->restore();
}

// The widest a message box's informative text is laid before it wraps: a
// paragraph of a question reads in a few lines, not in a narrow column.
constexpr int kMessageTextWidth = 420;

// Lets a message box's informative text take up to `kMessageTextWidth` before
// it wraps. The box is as wide as its contents' least width, and wrapped text
// asks for no more than its longest word, so a box would otherwise be as
// narrow as its title and wrap a two-line question to six.
// True when the width changed.
bool fitInformativeText(QMessageBox &box)
{
    // This is the name Qt gives the label inside the box. The label exists once informative text
    // has been set, so a box without one is left as it is.
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!label)
        return false;
    const QString text = label->text();
    // The width of the widest line before any wrapping, plus one. A line of 180 pixels asks for
    // 181, one of 600 is held at 420 and wraps, and empty text gives 0, which drops an earlier
    // minimum.
    const int natural = text.isEmpty() ? 0 : QFontMetrics(label->font()).size(0, text).width() + 1;
    const int width = std::min(natural, kMessageTextWidth);
    if (label->minimumWidth() == width)
        return false;
    label->setMinimumWidth(width);
    return true;
}

// A message box's question reads as its title: larger and bolder than the
// text under it.
void setQuestionAsTitle(QMessageBox &box)
{
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        label->setFont(Style::font(AppStyle::kQuestionSize, Style::Weight::semibold));
}

// Return never confirms what cannot be undone: a destructive button is never
// the default, nor becomes it by taking the keys; the box's way out is.
void keepDefaultSafe(QMessageBox &box)
{
    const auto destructive = [&box](QAbstractButton *button) {
        return button && box.buttonRole(button) == QMessageBox::DestructiveRole;
    };
    // In a dialog an auto-default button becomes the default when it takes focus, so both flags
    // are cleared, not just the current default.
    for (QAbstractButton *button : box.buttons())
        if (auto *push = qobject_cast<QPushButton *>(button); push && destructive(push)) {
            push->setAutoDefault(false);
            push->setDefault(false);
        }
    // A default chosen by the caller stands if it isn't destructive. The role is tested again
    // because the box keeps its own record of its default button, apart from the flags cleared
    // above.
    if (box.defaultButton() && !destructive(box.defaultButton()))
        return;
    // Otherwise the first push button with the reject or no role is taken, in the order the box
    // lists them. With Delete as destructive and Cancel as reject, Return goes to Cancel; with no
    // such button the box gets no default here.
    QPushButton *safe = nullptr;
    for (QAbstractButton *button : box.buttons()) {
        const QMessageBox::ButtonRole role = box.buttonRole(button);
        if (auto *push = qobject_cast<QPushButton *>(button);
            push && !safe && (role == QMessageBox::RejectRole || role == QMessageBox::NoRole))
            safe = push;
    }
    if (safe)
        box.setDefaultButton(safe);
}

// Paints a pop-up surface's rounded glass under its contents and keeps its
// corners cut: a message box's, a combo box's list.
class PopupGlass : public QObject
{
public:
    // The helper is a child of the surface it paints, so it lives no longer than that surface. The
    // object name is what polish looks for to avoid attaching a second one.
    PopupGlass(QWidget *surface, double radius, const QString &name)
        : QObject(surface), m_surface(surface), m_radius(radius)
    {
        setObjectName(name);
        surface->installEventFilter(this);
    }

protected:
    // The filter runs before the surface handles the event, and passing it on lets the surface
    // then paint its contents over the glass. The painter is closed at the end of its block,
    // because the surface opens its own painter next and two can't be active on one widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_surface) {
            // The mask is built from the current size, so it is renewed on each resize, and at
            // show in case no resize came first.
            if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
                m_surface->setMask(popupMask(m_surface->rect(), m_radius));
            if (event->type() == QEvent::Paint) {
                QPainter painter(m_surface);
                paintPopupGlass(&painter, QRectF(m_surface->rect()), m_radius,
                                AppStyle::skinPalette().color(QPalette::Window));
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_surface;
    double m_radius;
};

// A message box's glass; its informative text may take its width before the
// box works out its size as it shows.
class DialogGlass : public PopupGlass
{
public:
    explicit DialogGlass(QWidget *dialog)
        : PopupGlass(dialog, kDialogRadius, QStringLiteral("mirl_dialog_glass")), m_dialog(dialog)
    {
    }

protected:
    // These steps wait for the show because callers add buttons after the box is made. They run
    // before the base filter and before the box's own show handling, so the fonts and minimum
    // width count in its size.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_dialog && event->type() == QEvent::Show)
            if (auto *box = qobject_cast<QMessageBox *>(m_dialog)) {
                setQuestionAsTitle(*box);
                keepDefaultSafe(*box);
                fitInformativeText(*box);
            }
        return PopupGlass::eventFilter(watched, event);
    }

private:
    QWidget *m_dialog;
};

// A combo box's rows drawn as a menu's: rounded, inset from the list's sides,
// a mark beside the current one, headings in the tertiary ink. The toolkit
// draws a long list's rows flush to its edges with a square highlight.
class ComboRowDelegate : public QAbstractItemDelegate
{
public:
    // The combo box owns its delegate. Painting and measuring both go through the combo's style
    // with the same menu item, so a row's look and height can't drift apart.
    explicit ComboRowDelegate(QComboBox *combo) : QAbstractItemDelegate(combo), m_combo(combo) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QStyleOptionMenuItem item = menuItem(option, index);
        m_combo->style()->drawControl(QStyle::CE_MenuItem, &item, painter, m_combo);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QStyleOptionMenuItem item = menuItem(option, index);
        return m_combo->style()->sizeFromContents(QStyle::CT_MenuItem, &item, option.rect.size(), m_combo);
    }

private:
    QStyleOptionMenuItem menuItem(const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        QStyleOptionMenuItem item;
        item.initFrom(m_combo);
        item.palette = option.palette;
        // The state starts empty because initFrom copied the combo box's own, and its focus or
        // hover would otherwise mark each row. Just enabled and selected are taken, from the row
        // itself.
        item.state = QStyle::State_None;
        if (index.flags() & Qt::ItemIsEnabled)
            item.state |= QStyle::State_Enabled;
        if (option.state & QStyle::State_Selected)
            item.state |= QStyle::State_Selected;
        // Qt marks a combo box separator by this text in the accessible description role.
        const bool separator = index.data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
        item.menuItemType = separator ? QStyleOptionMenuItem::Separator : QStyleOptionMenuItem::Normal;
        // Each row is given a check type, so the mark's column is kept even for unchecked rows and
        // the names line up.
        item.checkType = QStyleOptionMenuItem::NonExclusive;
        item.checked = m_combo->currentIndex() == index.row();
        item.menuHasCheckableItems = true;
        // Names are shown as they are: an ampersand is no mnemonic.
        item.text = index.data(Qt::DisplayRole).toString().replace(QLatin1Char('&'), QStringLiteral("&&"));
        item.icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
        const QVariant font = index.data(Qt::FontRole);
        item.font = font.isValid() ? qvariant_cast<QFont>(font) : m_combo->font();
        item.fontMetrics = QFontMetrics(item.font);
        item.rect = option.rect;
        item.menuRect = option.rect;
        item.maxIconWidth = option.decorationSize.width() + 4;
        item.reservedShortcutWidth = 0;
        return item;
    }

    QComboBox *m_combo;
};

// A combo box's drop-down list, drawn as the popovers are: the menus' rounded
// glass and edge, its rows clear of the rounded ends.
class ComboPopupGlass : public PopupGlass
{
public:
    explicit ComboPopupGlass(QFrame *container)
        : PopupGlass(container, kMenuRadius, QStringLiteral("mirl_combo_glass"))
    {
        // The list lies inside the glass, a menu's padding in from its ends;
        // its rows inset themselves from the sides as a menu's do.
        container->setContentsMargins(0, AppStyle::kMenuPadding, 0, AppStyle::kMenuPadding);
        // The list and its viewport would each fill their own background and hide the glass
        // painted on the container beneath them, so both are made see-through and the frame goes
        // too.
        if (auto *view = container->findChild<QAbstractItemView *>()) {
            view->setFrameShape(QFrame::NoFrame);
            view->setAutoFillBackground(false);
            view->viewport()->setAutoFillBackground(false);
        }
    }
};

constexpr double kSelectedRowOpacity = 0.85; // accent behind the selected menu row
constexpr double kSeparatorOpacity = 0.7;     // border colour
constexpr int kSeparatorHeight = 9;

// A colour that reads on top of `fill`: white, or near-black on a bright fill.
QColor textOn(const QColor &fill)
{
    // The weights follow how bright each primary looks: pure green gives 0.7152 and takes dark
    // text, pure red gives 0.2126 and takes white. A fill at exactly 0.6 takes white.
    const double luminance = 0.2126 * fill.redF() + 0.7152 * fill.greenF() + 0.0722 * fill.blueF();
    return luminance > 0.6 ? QColor(20, 20, 24) : QColor(Qt::white);
}

// `color` flattened onto the opaque `under`.
QColor over(const QColor &color, const QColor &under)
{
    // Ordinary source-over blending with an opaque result: white at alpha 0.25 over black gives a
    // grey of 0.25. The alpha of `under` is ignored, so it must be opaque already.
    const double a = color.alphaF();
    return QColor::fromRgbF(color.redF() * a + under.redF() * (1 - a), color.greenF() * a + under.greenF() * (1 - a),
                            color.blueF() * a + under.blueF() * (1 - a));
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    // A straight blend per channel, alpha included: `t` of 0 gives `a`, 1 gives `b`. The value
    // isn't clamped, so callers keep it between 0 and 1.
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

bool lightSkin()
{
    return SkinStore::shared().current().isLight();
}

QPainterPath roundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath capsule(const QRectF &rect)
{
    return roundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

// A chevron pointing down (or up) centred in `rect`.
void paintChevron(QPainter &p, const QRectF &rect, const QColor &color, bool up = false)
{
    const double half = AppStyle::kChevronSize / 2;
    const QPointF c = rect.center();
    // The chevron is twice as wide as it is high: the tip sits `dy` below the centre and the ends
    // `dy` above it. A negative `dy` turns it to point up.
    const double dy = half / 2 * (up ? -1 : 1);
    QPainterPath path;
    path.moveTo(c.x() - half, c.y() - dy);
    path.lineTo(c.x(), c.y() + dy);
    path.lineTo(c.x() + half, c.y() - dy);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, AppStyle::kChevronStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

// The glass field behind line edits, combo boxes and spin boxes.
void paintField(QPainter &p, const QRectF &rect, const QStyle::State state)
{
    const QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath outline = roundedRect(r, Style::Radius::field);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(outline, MirlTheme::faded(MirlTheme::elevated(), AppStyle::kFieldFillOpacity));
    if (state & QStyle::State_MouseOver && state & QStyle::State_Enabled)
        p.fillPath(outline, QColor::fromRgbF(1, 1, 1, Style::ControlState::hoverWash / 2));
    p.setPen(QPen(MirlTheme::faded(MirlTheme::border(), AppStyle::kFieldEdgeOpacity), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.restore();
}

} // namespace

// ---- scroll bar fading ----

namespace {

// The state of one overlay scroll bar the style reads while painting: how
// visible it is (it fades out when idle) and how far it has widened under
// the pointer. Lives as a child of its scroll bar.
class ScrollBarFader : public QObject
{
public:
    explicit ScrollBarFader(QScrollBar *bar)
        : QObject(bar)
        , m_bar(bar)
        , m_idle(AppStyle::kScrollIdleMs, [this] { fadeOut(); }, this)
    {
        setObjectName(QStringLiteral("mirl_scrollbar_fader"));
        for (QVariantAnimation *animation : {&m_opacity, &m_hover}) {
            // The animations are members as well as children. Members are destroyed before the
            // QObject part deletes its children, and each takes itself off the list as it goes, so
            // neither is deleted twice.
            animation->setParent(this);
            animation->setDuration(Style::Duration::standard);
            animation->setEasingCurve(Style::easeOut());
            // This connection is older than the one animate makes to store the new value. That
            // order does no harm, because update only queues a repaint and the value is stored
            // before it runs.
            connect(animation, &QVariantAnimation::valueChanged, bar, qOverload<>(&QWidget::update));
        }
        bar->installEventFilter(this);
        connect(bar, &QAbstractSlider::valueChanged, this, &ScrollBarFader::wake);
        connect(bar, &QAbstractSlider::rangeChanged, this, &ScrollBarFader::wake);
        m_idle.schedule();
    }

    double opacity() const { return m_shownOpacity; }
    double hover() const { return m_shownHover; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_bar) {
            switch (event->type()) {
            case QEvent::Enter:
                m_hovered = true;
                animate(m_hover, m_shownHover, 1);
                wake();
                break;
            case QEvent::Leave:
                m_hovered = false;
                animate(m_hover, m_shownHover, 0);
                // Leaving doesn't fade the bar at once; it starts a fresh idle wait, while the
                // narrowing begins straight away.
                m_idle.schedule();
                break;
            case QEvent::Show:
                wake();
                break;
            case QEvent::Hide:
                m_opacity.stop();
                m_hover.stop();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void wake()
    {
        animate(m_opacity, m_shownOpacity, 1);
        m_idle.schedule();
    }

    void fadeOut()
    {
        // A kept bar stays only while there is something to scroll. No new wait is set here: the
        // next wake sets it.
        if (AppStyle::isKeptShown(m_bar) && m_bar->maximum() > m_bar->minimum())
            return;
        // The pointer on the bar or a held thumb puts the fade off by another idle period, after
        // which the question is asked again.
        if (m_hovered || m_bar->isSliderDown()) {
            m_idle.schedule();
            return;
        }
        animate(m_opacity, m_shownOpacity, 0);
    }

    // Moves a shown value to `target`: animated while the bar is visible and
    // motion is allowed, else at once.
    void animate(QVariantAnimation &animation, double &shown, double target)
    {
        // Equal values aren't enough to stop here: a fade to 0 that has just begun still shows 1,
        // and a wake to 1 must stop it.
        if (shown == target && animation.state() != QAbstractAnimation::Running)
            return;
        animation.stop();
        // Index 0 is the opacity's link and 1 the hover's. The old link is cut before the start
        // and end are set, because setting them can emit valueChanged with values that don't
        // belong to the new run.
        QObject::disconnect(m_links[&animation == &m_hover]);
        if (!m_bar->isVisible() || MotionPreference::shared().reduceMotion()) {
            shown = target;
            m_bar->update();
            return;
        }
        // Starting from the value on screen rather than from 0 or 1 keeps a reversed fade from
        // jumping: a fade-out caught at 0.4 climbs from 0.4.
        animation.setStartValue(shown);
        animation.setEndValue(target);
        // The lambda keeps a reference to the shown value, so callers must pass a member of this
        // object, not a local variable.
        m_links[&animation == &m_hover]
            = connect(&animation, &QVariantAnimation::valueChanged, this, [&shown](const QVariant &v) { shown = v.toDouble(); });
        animation.start();
    }

    QScrollBar *m_bar;
    Debouncer m_idle;
    QVariantAnimation m_opacity;
    QVariantAnimation m_hover;
    QMetaObject::Connection m_links[2];
    double m_shownOpacity = 1;
    double m_shownHover = 0;
    bool m_hovered = false;
};

constexpr const char *kKeptShownProperty = "mirl_scrollbar_kept_shown";

const ScrollBarFader *faderOf(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    // The class has no meta object of its own, so the type alone would match other children too;
    // the object name makes the match. Keep it in step with the one set in the constructor.
    return widget->findChild<ScrollBarFader *>(QStringLiteral("mirl_scrollbar_fader"), Qt::FindDirectChildrenOnly);
}

} // namespace

// ---- the style ----

AppStyle::AppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("mirl"));
}

bool AppStyle::isOurs(const QStyle *style)
{
    return qobject_cast<const AppStyle *>(style) != nullptr;
}

void AppStyle::install()
{
    // The cast fails when there is no application yet, or just a core one without widgets, and the
    // call then does nothing.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Every window shows where the keyboard is.
    FocusRing::install();
    // Repeated calls find the style already in place and go straight on to the palette. The
    // application takes ownership of a new style, and the font is set together with it, not on
    // later calls.
    auto *style = qobject_cast<AppStyle *>(QApplication::style());
    if (!style) {
        style = new AppStyle;
        QApplication::setStyle(style);
        QApplication::setFont(Style::font(Style::FontSize::body));
    }
    style->followSkin();
}

void AppStyle::followSkin()
{
    SkinStore *store = &SkinStore::shared();
    // The store is compared by address so that repeated calls don't connect twice; a different
    // store drops the old connection first.
    if (m_followed != store) {
        QObject::disconnect(m_skinConnection);
        m_followed = store;
        m_skinConnection = connect(store, &SkinStore::changed, this, [] {
            const QPalette palette = skinPalette();
            // Setting the application's palette sends a change event to its widgets, so an equal
            // palette is not set again.
            if (palette == QApplication::palette())
                return;
            QApplication::setPalette(palette);
            QToolTip::setPalette(palette);
        });
    }
    const QPalette palette = skinPalette();
    if (palette != QApplication::palette())
        QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
}

QPalette AppStyle::skinPalette()
{
    // Every skin draws its panes as the dark glass of `elevated` (light skins
    // only lighten the stage behind them), and its text is made for that glass:
    // windows, dialogs, menus and fields are that glass too.
    const QColor stage = over(MirlTheme::bg(), Qt::black);
    // The order matters: the skin's colours may be translucent, and over needs an opaque base. The
    // stage is flattened onto black, the glass onto the stage, and then each ink onto the glass it
    // will lie on.
    const QColor bg = over(MirlTheme::elevated(), stage);
    const QColor base = mix(bg, over(MirlTheme::elevated2(), stage), 0.5);
    const QColor raised = over(MirlTheme::elevated2(), stage);
    const QColor text = over(MirlTheme::text(), bg);
    const QColor secondary = over(MirlTheme::textSecondary(), bg);
    const QColor tertiary = over(MirlTheme::textTertiary(), bg);
    const QColor border = over(MirlTheme::border(), bg);
    const QColor accent = over(MirlTheme::accent(), bg);

    QPalette p;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // Disabled ink is what the text would look like painted at the disabled opacity: at 0.4,
        // for instance, it goes 0.6 of the way to the background. Palette colours stay opaque this
        // way.
        const QColor ink = disabled ? mix(text, bg, 1 - Style::ControlState::disabledOpacity) : text;
        p.setColor(group, QPalette::Window, bg);
        p.setColor(group, QPalette::WindowText, ink);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, raised);
        p.setColor(group, QPalette::Text, ink);
        p.setColor(group, QPalette::Button, raised);
        p.setColor(group, QPalette::ButtonText, ink);
        p.setColor(group, QPalette::BrightText, textOn(accent));
        p.setColor(group, QPalette::ToolTipBase, raised);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, tertiary);
        p.setColor(group, QPalette::Highlight, disabled ? border : accent);
        p.setColor(group, QPalette::HighlightedText, textOn(accent));
        p.setColor(group, QPalette::Link, accent);
        p.setColor(group, QPalette::LinkVisited, accent);
        p.setColor(group, QPalette::Light, mix(raised, text, 0.12));
        p.setColor(group, QPalette::Midlight, mix(raised, text, 0.06));
        p.setColor(group, QPalette::Mid, border);
        p.setColor(group, QPalette::Dark, mix(bg, Qt::black, 0.3));
        p.setColor(group, QPalette::Shadow, mix(bg, Qt::black, 0.6));
    }
    // This comes after the loop, which gives the three groups the same placeholder colour and
    // would overwrite it.
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText, mix(tertiary, bg, 0.4));
    Q_UNUSED(secondary);
    return p;
}

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    // Alerts carry the app's own symbols in the skin's colours, not the toolkit's clip art.
    switch (icon) {
    case SP_MessageBoxWarning:
        return Symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), MirlTheme::warning());
    case SP_MessageBoxCritical:
        return Symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), MirlTheme::danger());
    case SP_MessageBoxInformation:
    case SP_MessageBoxQuestion:
        return Symbols::icon(QStringLiteral("info.circle.fill"), MirlTheme::accent());
    default:
        break;
    }
    if (option)
        return QProxyStyle::standardIcon(icon, option, widget);
    // The toolkit's pictures are read from files, and the first one read
    // loads every image format to probe it: made when first drawn, so the
    // controls that only hold one (the menu bar's overflow button) cost no
    // start-up time.
    return DeferredIcon::of([style = QPointer<const AppStyle>(this), icon, widget = QPointer<const QWidget>(widget)] {
        // The icon may outlive both the style and the widget. Each is held by a guarded pointer
        // that turns null on deletion; without the style, the application's current one is asked
        // instead.
        if (!style)
            return QApplication::style()->standardIcon(icon, nullptr, widget);
        // The call names the base class on purpose: the override, given no option, would hand back
        // another deferred icon instead of a picture.
        return style->QProxyStyle::standardIcon(icon, nullptr, widget);
    });
}

QPalette AppStyle::standardPalette() const
{
    return skinPalette();
}

void AppStyle::polish(QPalette &palette)
{
    palette = skinPalette();
}

void AppStyle::keepShownWhileScrollable(QScrollBar *bar)
{
    // The mark is a property of the bar, read when a fade-out is due, so it can be set before
    // polish has given the bar its fader.
    bar->setProperty(kKeptShownProperty, true);
    bar->update();
}

bool AppStyle::isKeptShown(const QScrollBar *bar)
{
    return bar && bar->property(kKeptShownProperty).toBool();
}

// A widget can be polished more than once, so each helper is attached only if no child with its
// name is there. Scroll bars, message boxes and combo box containers are finished in their own
// branch; the rest run on to the hover and naming steps.
void AppStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    if (auto *bar = qobject_cast<QScrollBar *>(widget)) {
        // Overlay bars lie over the content: they paint only their thumb.
        bar->setAttribute(Qt::WA_OpaquePaintEvent, false);
        bar->setAttribute(Qt::WA_Hover);
        if (!faderOf(bar))
            new ScrollBarFader(bar);
        return;
    }
    // A message box is drawn as the app's popovers are: rounded glass.
    if (auto *box = qobject_cast<QMessageBox *>(widget)) {
        // Without the window manager's square frame (only before its window
        // exists: a change of flags later would make a new one).
        if (box->isWindow() && !box->testAttribute(Qt::WA_WState_Created))
            box->setWindowFlag(Qt::FramelessWindowHint, true);
        if (!box->findChild<QObject *>(QStringLiteral("mirl_dialog_glass"), Qt::FindDirectChildrenOnly))
            new DialogGlass(box);
        return;
    }
    // A combo box's list (the toolkit's private container of its view).
    if (widget->inherits("QComboBoxPrivateContainer")) {
        // The class is private to Qt, so it is recognised by name and handled as the frame it
        // derives from.
        auto *container = qobject_cast<QFrame *>(widget);
        if (container && !container->findChild<QObject *>(QStringLiteral("mirl_combo_glass"), Qt::FindDirectChildrenOnly))
            new ComboPopupGlass(container);
        return;
    }
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // Its rows are a menu's, in a long list as in a short one (the
        // toolkit's own delegates only: a view's own delegate stays).
        const QByteArray delegate(combo->itemDelegate() ? combo->itemDelegate()->metaObject()->className() : "");
        // Once replaced, the delegate no longer reports either name, so a second polish leaves it
        // alone. The new one belongs to the combo box.
        if (delegate == "QComboBoxDelegate" || delegate == "QComboMenuDelegate")
            combo->setItemDelegate(new ComboRowDelegate(combo));
        // The list is polished with its box, before its first opening works
        // out its height from the glass's margins.
        if (QWidget *container = combo->view()->parentWidget())
            container->ensurePolished();
    }
    // The hover attribute makes Qt repaint these controls as the pointer enters and leaves. The
    // drawing code reads the mouse-over state, and without a repaint the wash would appear or go
    // at the wrong time.
    if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget)
        || qobject_cast<QLineEdit *>(widget) || qobject_cast<QSlider *>(widget)
        || qobject_cast<QAbstractSpinBox *>(widget))
        widget->setAttribute(Qt::WA_Hover);
    // A combo box's pop-up list, which holds the keyboard while it is open,
    // carries the combo box's name.
    if (auto *list = qobject_cast<QAbstractItemView *>(widget); list && list->accessibleName().isEmpty())
        for (QWidget *p = list->parentWidget(); p; p = p->parentWidget())
            if (auto *combo = qobject_cast<QComboBox *>(p)) {
                // The search ends at the nearest combo box above the list, and the name is taken
                // just if the list is that box's own view. A name already set is left, as is a
                // list outside a combo box.
                if (combo->view() == list)
                    list->setAccessibleName(combo->accessibleName());
                break;
            }
}

void AppStyle::unpolish(QWidget *widget)
{
    // Deleting the fader also removes its event filter and connections. A bar without one gives
    // null, which delete accepts.
    if (auto *bar = qobject_cast<QScrollBar *>(widget))
        delete faderOf(bar);
    QProxyStyle::unpolish(widget);
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
        return kScrollThumbMinLength;
    // The overlap equals the bar's full extent, so a scroll area gives its bars no room of their
    // own and they lie over the content.
    case PM_ScrollView_ScrollBarOverlap:
        return kScrollBarExtent;
    case PM_ScrollView_ScrollBarSpacing:
        return 0;
    case PM_SliderThickness:
        return kSliderHeight;
    case PM_SliderLength:
    case PM_SliderControlThickness:
        return int(kSliderKnobDiameter);
    case PM_SliderTickmarkOffset:
        return 0;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return kIndicatorSize;
    case PM_MenuPanelWidth:
        return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
        // A combo box's list takes its padding from its glass's own margins
        // (ComboPopupGlass), in both of its forms.
        if (qobject_cast<const QComboBox *>(widget))
            return 0;
        return kMenuPadding;
    case PM_MenuBarItemSpacing:
        return 2;
    case PM_MenuBarVMargin:
    case PM_MenuBarHMargin:
        return 2;
    case PM_MenuBarPanelWidth:
        return 0;
    case PM_ToolTipLabelFrameWidth:
        return 6;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    switch (hint) {
    // Together with the full overlap in pixelMetric this makes scroll areas treat their bars as
    // overlays.
    case SH_ScrollBar_Transient:
        return true;
    case SH_ScrollBar_LeftClickAbsolutePosition:
        return true;
    case SH_ScrollBar_ContextMenu:
        return false;
    // With 12 entries and room for 10 the answer is false and a scrolling list opens; with 8 it is
    // true and the menu form opens. A widget that isn't a combo box gets true.
    case SH_ComboBox_Popup:
        // A list longer than its combo's visible rows drops down below it at
        // that height and scrolls, rather than a menu the screen's height.
        if (const auto *combo = qobject_cast<const QComboBox *>(widget);
            combo && combo->count() > combo->maxVisibleItems())
            return false;
        return true;
    case SH_ComboBox_PopupFrameStyle:
        // The list's glass draws its own edge (see ComboPopupGlass).
        return QFrame::NoFrame;
    case SH_Menu_Scrollable:
        return true;
    case SH_MenuBar_MouseTracking:
    case SH_Menu_MouseTracking:
        return true;
    case SH_ToolTipLabel_Opacity:
        return 255;
    case SH_Menu_Mask:
    case SH_ToolTip_Mask:
        // The mask is returned through `returnData`, so without it, or without an option to give
        // the rectangle, the answer is 0, no mask. The radii are the ones the panels are painted
        // with in drawPrimitive.
        if (auto *mask = qstyleoption_cast<QStyleHintReturnMask *>(returnData); mask && option) {
            mask->region = popupMask(option->rect, hint == SH_Menu_Mask ? kMenuRadius : kTipRadius);
            return 1;
        }
        return 0;
    case SH_DialogButtonBox_ButtonsHaveIcons:
        return false;
    case SH_Slider_AbsoluteSetButtons:
        return Qt::LeftButton;
    case SH_Slider_PageSetButtons:
        return Qt::NoButton;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

// Qt uses these rectangles for hit testing and the drawing code asks for them too, so a part is
// painted where it can be grabbed. For scroll bars and sliders, an option of the wrong type gives
// an empty rectangle.
QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                               const QWidget *widget) const
{
    if (control == CC_ScrollBar) {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            return {};
        const QRect r = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        const int range = bar->maximum - bar->minimum;
        int thumb = length;
        // The thumb takes the share of the length that the page takes of the whole content: for a
        // length of 200, a range of 300 and a page of 100, 200 × 100 / 400 gives 50. The product
        // is worked in doubles so that it can't overflow an int. Without a range the thumb fills
        // the bar.
        if (range > 0)
            thumb = int(double(length) * bar->pageStep / double(range + bar->pageStep));
        // On a bar shorter than the least thumb length the lower bound drops to the bar's own
        // length; std::clamp needs its bounds in order.
        thumb = std::clamp(thumb, std::min(kScrollThumbMinLength, length), length);
        // The position is scaled to the free length beside the thumb, so the last value puts the
        // thumb's end at the bar's end. In the example above, position 120 of 300 gives 60 of the
        // free 150.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
        const auto span = [&](int from, int size) {
            return horizontal ? QRect(r.left() + from, r.top(), size, r.height()) : QRect(r.left(), r.top() + from, r.width(), size);
        };
        // The page areas and the thumb share out the groove without gaps: 0 to 60, 60 to 110 and
        // 110 to 200 in the same example.
        switch (sub) {
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return span(start, thumb);
        case SC_ScrollBarSubPage:
            return span(0, start);
        case SC_ScrollBarAddPage:
            return span(start + thumb, length - start - thumb);
        default:
            return {}; // no arrow buttons, no first/last buttons
        }
    }
    if (control == CC_Slider) {
        const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!slider)
            return {};
        const QRect r = slider->rect;
        const int knob = int(kSliderKnobDiameter);
        const bool horizontal = slider->orientation == Qt::Horizontal;
        switch (sub) {
        case SC_SliderGroove:
            return r;
        case SC_SliderHandle: {
            const int length = horizontal ? r.width() : r.height();
            // The knob travels the length less its own diameter, so it stays inside the slider at
            // both ends.
            const int at = sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition,
                                                   length - knob, slider->upsideDown != !horizontal);
            return horizontal ? QRect(r.left() + at, r.center().y() - knob / 2, knob, knob)
                              : QRect(r.center().x() - knob / 2, r.top() + at, knob, knob);
        }
        default:
            return {};
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

QSize AppStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const
{
    // The base works the size out first and the branches then raise it to the app's least sizes; a
    // separator is the exception and gets a fixed height.
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    switch (type) {
    case CT_PushButton:
        s.setWidth(std::max(s.width(), size.width() + 2 * kButtonPaddingX));
        s.setHeight(std::max(s.height(), kControlHeight));
        break;
    case CT_ComboBox:
    case CT_LineEdit:
    case CT_SpinBox:
        s.setHeight(std::max(s.height(), kControlHeight));
        break;
    case CT_MenuItem:
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            if (item->menuItemType == QStyleOptionMenuItem::Separator)
                s.setHeight(kSeparatorHeight);
            else
                s.setHeight(std::max(s.height(), kMenuItemHeight));
        }
        break;
    default:
        break;
    }
    return s;
}

// ---- painting ----

QPainterPath AppStyle::sliderKnob(const QRectF &rect, double centreX)
{
    QPainterPath knob;
    knob.addEllipse(QPointF(centreX, rect.center().y()), kSliderKnobDiameter / 2, kSliderKnobDiameter / 2);
    return knob;
}

void AppStyle::paintAccentSlider(QPainter &p, const QRectF &rect, double centreX, bool dragging)
{
    const QColor accent = MirlTheme::accent();
    const double midY = rect.center().y();
    const double half = kSliderKnobDiameter / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // Track and fill: capsules four points high.
    const QRectF track(rect.left(), midY - kSliderTrackHeight / 2, rect.width(), kSliderTrackHeight);
    p.setBrush(lightSkin() ? MirlTheme::faded(MirlTheme::text(), kSliderTrackLightOpacity)
                           : QColor::fromRgbF(1, 1, 1, kSliderTrackOpacity));
    p.drawPath(capsule(track));
    p.setBrush(MirlTheme::faded(accent, dragging ? kSliderFillDraggingOpacity : kSliderFillOpacity));
    p.drawPath(capsule(QRectF(track.left(), track.top(), centreX - track.left(), kSliderTrackHeight)));

    // The knob with its accent glow, painted once per accent, scale and drag
    // state and then copied: a settings page repaints its sliders often.
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // The picture has room for the dragging glow in both states, so one offset places either of
    // them.
    const double reach = half + kKnobShadowDraggingRadius + kKnobShadowOffsetY;
    // What changes the knob's look must be in the key: a new accent or a window on a screen of
    // another scale gets its own picture. Anything added to the drawing that varies must be added
    // here too.
    const QString key = QStringLiteral("mirl-knob-%1-%2-%3").arg(accent.rgba()).arg(dpr).arg(dragging);
    QPixmap knob;
    if (!QPixmapCache::find(key, &knob)) {
        // The image is measured in device pixels: a reach of 15 points at scale 2 needs 60 pixels
        // a side. Setting the ratio afterwards lets the drawing go on in points.
        const int side = int(std::ceil(2 * reach * dpr));
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        QPainter k(&image);
        k.setRenderHint(QPainter::Antialiasing);
        k.setPen(Qt::NoPen);
        const QPointF centre(reach, reach);
        const double shadowRadius = dragging ? kKnobShadowDraggingRadius : kKnobShadowRadius;
        const QPointF shadowCentre = centre + QPointF(0, kKnobShadowOffsetY);
        QRadialGradient glow(shadowCentre, half + shadowRadius);
        // The glow's gradient starts at its centre, under the knob. `inner` is the knob's radius
        // as a fraction of the gradient's; up to there the colour stays even, and beyond it the
        // fall-off begins.
        const double inner = half / (half + shadowRadius);
        glow.setColorAt(0, MirlTheme::faded(accent, kKnobShadowOpacity));
        glow.setColorAt(inner, MirlTheme::faded(accent, kKnobShadowOpacity));
        for (int i = 1; i <= kKnobShadowRings; ++i) {
            const double t = double(i) / kKnobShadowRings;
            // The opacity falls with the square of the distance left: at ring 3 of 6, `t` is 0.5
            // and 0.5 × 0.25 gives 0.125; at the last ring it reaches 0, so the glow has no
            // visible rim.
            glow.setColorAt(inner + (1 - inner) * t, MirlTheme::faded(accent, kKnobShadowOpacity * (1 - t) * (1 - t)));
        }
        k.setBrush(glow);
        k.drawEllipse(shadowCentre, half + shadowRadius, half + shadowRadius);
        k.setBrush(accent);
        k.drawEllipse(centre, half, half);
        k.setBrush(Qt::NoBrush);
        k.setPen(QPen(QColor::fromRgbF(1, 1, 1, kKnobEdgeOpacity), kKnobEdgeWidth));
        // Half the pen's width, 0.4, is taken off the radius so that the white edge stays within
        // the knob.
        const double edge = half - kKnobEdgeWidth / 2;
        k.drawEllipse(centre, edge, edge);
        k.end();
        knob = QPixmap::fromImage(image);
        QPixmapCache::insert(key, knob);
    }
    // The knob's centre lies at `reach` in both directions inside the picture, so taking it off
    // here puts that centre at `centreX` and the middle of the rectangle.
    p.drawPixmap(QPointF(centreX - reach, midY - reach), knob);

    p.restore();
}

void AppStyle::drawScrollBar(const QStyleOptionSlider *option, QPainter *p, const QWidget *widget) const
{
    if (option->maximum <= option->minimum)
        return;
    const ScrollBarFader *fader = faderOf(widget);
    const bool dragging = (option->state & State_Sunken) && (option->activeSubControls & SC_ScrollBarSlider);
    // A bar that has not been polished has no fader; it is drawn fully visible and widens at once
    // under the pointer.
    double hover = fader ? fader->hover() : ((option->state & State_MouseOver) ? 1 : 0);
    double opacity = fader ? fader->opacity() : 1;
    if (dragging)
        hover = opacity = 1;
    if (opacity <= 0)
        return;
    const bool horizontal = option->orientation == Qt::Horizontal;
    const double thickness = kScrollThumbThin + (kScrollThumbWide - kScrollThumbThin) * hover;
    const QRectF r = option->rect;
    // The bar hugs the far edge: the right edge of a vertical bar, the bottom of a horizontal one.
    const auto band = [&](const QRectF &along) {
        return horizontal ? QRectF(along.left() + kScrollThumbInset, r.bottom() + 1 - kScrollThumbInset - thickness,
                                   along.width() - 2 * kScrollThumbInset, thickness)
                          : QRectF(r.right() + 1 - kScrollThumbInset - thickness, along.top() + kScrollThumbInset,
                                   thickness, along.height() - 2 * kScrollThumbInset);
    };
    // A light skin's bar lies on its light stage as often as on its dark glass:
    // a neutral grey reads on both.
    const bool light = lightSkin();
    const QColor ink = light ? QColor(kScrollNeutralGrey, kScrollNeutralGrey, kScrollNeutralGrey) : MirlTheme::text();
    const double rest = light ? kScrollThumbNeutralOpacity : kScrollThumbOpacity;
    const double hovered = light ? kScrollThumbNeutralHoverOpacity : kScrollThumbHoverOpacity;
    // Each capsule is laid as a picture painted band by band: a fill of a
    // tall thumb's antialiased outline would go to Qt's thread pool.
    const auto fill = [&](const QRectF &shape, const QColor &color) {
        BandedPaint::throughBands(*p, shape, [&](QPainter &band) { band.fillPath(capsule(shape), color); });
    };
    if (hover > 0)
        fill(band(r), MirlTheme::faded(ink, kScrollTrackOpacity * hover * opacity));
    const QRectF thumb = band(subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget));
    const double thumbOpacity = rest + (hovered - rest) * hover;
    fill(thumb, MirlTheme::faded(ink, thumbOpacity * opacity));
}

void AppStyle::drawSlider(const QStyleOptionSlider *option, QPainter *p, const QWidget *widget) const
{
    const QRect handle = subControlRect(CC_Slider, option, SC_SliderHandle, widget);
    // Sunken alone could mean a press elsewhere on the slider, so the handle must also be the
    // active part.
    const bool dragging = (option->state & State_Sunken) && (option->activeSubControls & SC_SliderHandle);
    p->save();
    // The opacity is set on the painter before the shared drawing, so it dims the copied knob
    // picture as well as the track.
    if (!(option->state & State_Enabled))
        p->setOpacity(Style::ControlState::disabledOpacity);
    if (option->orientation == Qt::Horizontal) {
        paintAccentSlider(*p, QRectF(option->rect), handle.center().x() + 0.5, dragging);
    } else {
        // A vertical slider is the horizontal one turned a quarter, its minimum at the bottom.
        const QRectF r(option->rect);
        p->translate(r.left(), r.bottom() + 1);
        // After the turn the painter's x runs up the slider and its y across it, which is why the
        // width and height change places in the call below.
        p->rotate(-90);
        const double centre = r.bottom() + 1 - (handle.center().y() + 0.5);
        paintAccentSlider(*p, QRectF(0, 0, r.height(), r.width()), centre, dragging);
    }
    p->restore();
}

void AppStyle::drawComboBox(const QStyleOptionComboBox *option, QPainter *p, const QWidget *widget) const
{
    paintField(*p, QRectF(option->rect), option->state & ~State_HasFocus);
    const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
    paintChevron(*p, QRectF(arrow), MirlTheme::textSecondary());
}

void AppStyle::drawSpinBox(const QStyleOptionSpinBox *option, QPainter *p, const QWidget *widget) const
{
    if (option->frame)
        paintField(*p, QRectF(option->rect), option->state);
    const QColor ink = MirlTheme::textSecondary();
    if (option->buttonSymbols != QAbstractSpinBox::NoButtons) {
        paintChevron(*p, QRectF(subControlRect(CC_SpinBox, option, SC_SpinBoxUp, widget)), ink, true);
        paintChevron(*p, QRectF(subControlRect(CC_SpinBox, option, SC_SpinBoxDown, widget)), ink);
    }
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                  const QWidget *widget) const
{
    // For these four an option of the wrong type draws nothing, rather than letting the base draw
    // its own look; other controls go to the base.
    switch (control) {
    case CC_ScrollBar:
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option))
            drawScrollBar(bar, painter, widget);
        return;
    case CC_Slider:
        if (const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option))
            drawSlider(slider, painter, widget);
        return;
    case CC_ComboBox:
        if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option))
            drawComboBox(combo, painter, widget);
        return;
    case CC_SpinBox:
        if (const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option))
            drawSpinBox(spin, painter, widget);
        return;
    default:
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *p, const QWidget *widget) const
{
    switch (element) {
    case PE_PanelLineEdit:
        // The line edit inside a spin box or an editable combo box has no frame, so its line width
        // is 0 and no second field is drawn on the first.
        if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option); frame && frame->lineWidth > 0)
            paintField(*p, QRectF(option->rect), option->state);
        return;
    case PE_FrameLineEdit:
        return; // the panel draws the field's edge
    case PE_FrameFocusRect:
        return; // controls draw the accent focus ring themselves
    case PE_PanelButtonCommand: {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        const bool isDefault = button && (button->features & QStyleOptionButton::DefaultButton);
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath outline = roundedRect(r, Style::Radius::field);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (!(option->state & State_Enabled))
            p->setOpacity(Style::ControlState::disabledOpacity);
        if (isDefault) {
            p->fillPath(outline, MirlTheme::accent());
        } else {
            p->fillPath(outline, MirlTheme::elevated2());
            p->setPen(QPen(MirlTheme::border(), 1));
            p->drawPath(outline);
        }
        // Pressed and checked come first, so a held button under the pointer gets the pressed wash
        // alone, not both.
        if (option->state & (State_Sunken | State_On))
            p->fillPath(outline, QColor::fromRgbF(1, 1, 1, Style::ControlState::pressedWash));
        else if (option->state & State_MouseOver)
            p->fillPath(outline, QColor::fromRgbF(1, 1, 1, Style::ControlState::hoverWash));
        p->restore();
        return;
    }
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton:
    case PE_IndicatorMenuCheckMark: {
        const bool radio = element == PE_IndicatorRadioButton;
        const bool on = option->state & State_On;
        const bool partial = option->state & State_NoChange;
        const double side = std::min({double(kIndicatorSize), double(option->rect.width()), double(option->rect.height())});
        QRectF box(0, 0, side, side);
        box.moveCenter(QRectF(option->rect).center());
        box.adjust(0.5, 0.5, -0.5, -0.5);
        const QPainterPath outline = radio ? capsule(box) : roundedRect(box, kCheckRadius);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (!(option->state & State_Enabled))
            p->setOpacity(Style::ControlState::disabledOpacity);
        // The mark has its own branch because a menu row shows no empty box: unless it is on,
        // nothing is drawn. This early way out must restore the painter too.
        if (element == PE_IndicatorMenuCheckMark) {
            // Menus show only the mark, in the row's text colour.
            if (on) {
                QPainterPath tick;
                // The points are fractions of the box, so the tick scales with it. In a 16-pixel
                // box the inset leaves 15, and the tick starts at 0.5 + 15 × 0.22 = 3.8 from the
                // left.
                tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
                tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
                tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.3);
                const bool selected = option->state & State_Selected;
                p->setPen(QPen(selected ? textOn(MirlTheme::accent()) : MirlTheme::text(), kCheckStroke, Qt::SolidLine,
                               Qt::RoundCap, Qt::RoundJoin));
                p->drawPath(tick);
            }
            p->restore();
            return;
        }
        // Partial counts as filled and is tested before the tick, so a check box in both states
        // shows the dash.
        if (on || partial) {
            p->fillPath(outline, MirlTheme::accent());
            const QColor mark = textOn(MirlTheme::accent());
            p->setPen(QPen(mark, kCheckStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (radio) {
                p->setPen(Qt::NoPen);
                p->setBrush(mark);
                p->drawEllipse(box.center(), box.width() * 0.2, box.width() * 0.2);
            } else if (partial) {
                p->drawLine(QPointF(box.left() + box.width() * 0.28, box.center().y()),
                            QPointF(box.right() - box.width() * 0.28, box.center().y()));
            } else {
                QPainterPath tick;
                tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
                tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
                tick.lineTo(box.left() + box.width() * 0.76, box.top() + box.height() * 0.32);
                p->setBrush(Qt::NoBrush);
                p->drawPath(tick);
            }
        } else {
            p->fillPath(outline, MirlTheme::faded(MirlTheme::elevated(), kFieldFillOpacity));
            p->setPen(QPen(MirlTheme::borderStrong(), 1));
            p->setBrush(Qt::NoBrush);
            p->drawPath(outline);
        }
        if (option->state & State_MouseOver && option->state & State_Enabled)
            p->fillPath(outline, QColor::fromRgbF(1, 1, 1, Style::ControlState::hoverWash));
        p->restore();
        return;
    }
    case PE_PanelMenu:
        paintPopupGlass(p, QRectF(option->rect), kMenuRadius, skinPalette().color(QPalette::Window));
        return;
    case PE_FrameMenu:
        // A menu's own frame: its glass already drew its edge, as a combo
        // box's list's glass does.
        return;
    case PE_PanelMenuBar:
        p->fillRect(option->rect, skinPalette().color(QPalette::Window));
        return;
    case PE_PanelTipLabel:
        paintPopupGlass(p, QRectF(option->rect), kTipRadius, skinPalette().color(QPalette::ToolTipBase));
        return;
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowUp:
    case PE_IndicatorArrowLeft:
    case PE_IndicatorArrowRight: {
        const QColor ink = (option->state & State_Enabled) ? MirlTheme::textSecondary() : MirlTheme::textTertiary();
        if (element == PE_IndicatorArrowDown || element == PE_IndicatorArrowUp) {
            paintChevron(*p, QRectF(option->rect), ink, element == PE_IndicatorArrowUp);
        } else {
            // A sideways chevron: the down one turned a quarter.
            p->save();
            const QPointF c = QRectF(option->rect).center();
            p->translate(c);
            // Turning about the centre needs the shift there and back. A quarter turn by -90 sends
            // the downward tip to the right, 90 to the left.
            p->rotate(element == PE_IndicatorArrowRight ? -90 : 90);
            p->translate(-c);
            paintChevron(*p, QRectF(option->rect), ink);
            p->restore();
        }
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, p, widget);
    }
}

void AppStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *p, const QWidget *widget) const
{
    switch (element) {
    case CE_PushButtonLabel:
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
            button && (button->features & QStyleOptionButton::DefaultButton)) {
            // The option is copied because it is constant; just the text colour changes, to one
            // that reads on the accent fill, and the base still lays out the label.
            QStyleOptionButton copy(*button);
            copy.palette.setColor(QPalette::ButtonText, textOn(MirlTheme::accent()));
            QProxyStyle::drawControl(element, &copy, p, widget);
            return;
        }
        break;
    case CE_MenuBarEmptyArea:
        p->fillRect(option->rect, skinPalette().color(QPalette::Window));
        return;
    case CE_MenuBarItem:
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            p->fillRect(option->rect, skinPalette().color(QPalette::Window));
            const bool active = (option->state & State_Selected) || (option->state & State_Sunken);
            if (active && option->state & State_Enabled) {
                p->save();
                p->setRenderHint(QPainter::Antialiasing);
                p->fillPath(roundedRect(QRectF(option->rect).adjusted(1, 2, -1, -2), kMenuBarItemRadius),
                            MirlTheme::faded(MirlTheme::accent(), kSelectedRowOpacity));
                p->restore();
            }
            QPalette palette = item->palette;
            palette.setColor(QPalette::ButtonText, active ? textOn(MirlTheme::accent()) : MirlTheme::text());
            drawItemText(p, item->rect, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine,
                         palette, item->state & State_Enabled, item->text, QPalette::ButtonText);
            return;
        }
        break;
    case CE_MenuItem:
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            if (item->menuItemType == QStyleOptionMenuItem::Separator) {
                const int y = item->rect.center().y();
                p->fillRect(QRect(item->rect.left() + kMenuPadding, y, item->rect.width() - 2 * kMenuPadding, 1),
                            MirlTheme::faded(MirlTheme::border(), kSeparatorOpacity));
                return;
            }
            const bool enabled = item->state & State_Enabled;
            // A disabled row can be the current one, but gets no highlight and keeps the tertiary
            // ink.
            const bool selected = (item->state & State_Selected) && enabled;
            const QRect row = item->rect.adjusted(kMenuPadding, 0, -kMenuPadding, 0);
            if (selected) {
                p->save();
                p->setRenderHint(QPainter::Antialiasing);
                p->fillPath(roundedRect(QRectF(row), kMenuItemRadius), MirlTheme::faded(MirlTheme::accent(), kSelectedRowOpacity));
                p->restore();
            }
            QColor ink = selected ? textOn(MirlTheme::accent()) : MirlTheme::text();
            if (!enabled)
                ink = MirlTheme::textTertiary();
            // `x` moves right as the row is built: past the side gap, the mark's column and the
            // icon; what is left belongs to the text.
            int x = row.left() + Style::Spacing::medium;
            // The column is kept if just one row of the menu can be checked, so the names start at
            // the same x whether or not a row is checked.
            if (item->checkType != QStyleOptionMenuItem::NotCheckable || item->menuHasCheckableItems) {
                if (item->checked) {
                    QStyleOptionMenuItem mark(*item);
                    mark.rect = QRect(x, row.top(), kMenuCheckColumn - 4, row.height());
                    // State_On is added here because the row keeps its check in `checked`, while
                    // the mark's drawing reads the state.
                    mark.state = item->state | State_On;
                    drawPrimitive(PE_IndicatorMenuCheckMark, &mark, p, widget);
                }
                x += kMenuCheckColumn;
            }
            if (!item->icon.isNull()) {
                const int icon = pixelMetric(PM_SmallIconSize, option, widget);
                const QPixmap pixmap = item->icon.pixmap(QSize(icon, icon), p->device() ? p->device()->devicePixelRatioF() : 1.0,
                                                         enabled ? QIcon::Normal : QIcon::Disabled);
                p->drawPixmap(QPoint(x, row.center().y() - icon / 2), pixmap);
                x += icon + Style::Spacing::small;
            }
            QString text = item->text;
            QString shortcut;
            // Qt's menus join a label and its shortcut with a tab, as in Save, tab, Ctrl+S.
            // Without a tab the whole text is the label.
            if (const int tab = text.indexOf(QLatin1Char('\t')); tab >= 0) {
                shortcut = text.mid(tab + 1);
                text = text.left(tab);
            }
            p->save();
            p->setFont(item->font);
            p->setPen(ink);
            const int right = row.right() - Style::Spacing::medium
                              - (item->menuItemType == QStyleOptionMenuItem::SubMenu ? kMenuArrowColumn : 0);
            const QRect textRect(x, row.top(), right - x, row.height());
            const int flags = Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
            if (!shortcut.isEmpty()) {
                p->setPen(selected ? ink : (enabled ? MirlTheme::textSecondary() : MirlTheme::textTertiary()));
                p->drawText(textRect, flags | Qt::AlignRight, shortcut);
                p->setPen(ink);
            }
            // The shortcut's room includes a gap of 24: in a text rectangle of 200 with a shortcut
            // of 50, the label gets 126 before it is cut with an ellipsis.
            const int shortcutWidth = shortcut.isEmpty() ? 0 : item->fontMetrics.horizontalAdvance(shortcut) + kMenuShortcutGap;
            // The floor of 0 covers rows too narrow even for the shortcut. The mnemonic flag makes
            // the measuring leave out ampersands that aren't drawn.
            const QString shown = item->fontMetrics.elidedText(text, Qt::ElideRight, std::max(0, textRect.width() - shortcutWidth),
                                                              Qt::TextShowMnemonic);
            p->drawText(textRect, flags | Qt::AlignLeft, shown);
            p->restore();
            if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
                QStyleOption arrow(*item);
                arrow.rect = QRect(row.right() - kMenuArrowColumn, row.top(), kMenuArrowColumn, row.height());
                p->save();
                const QPointF c = QRectF(arrow.rect).center();
                p->translate(c);
                p->rotate(-90);
                p->translate(-c);
                paintChevron(*p, QRectF(arrow.rect), ink);
                p->restore();
            }
            return;
        }
        break;
    default:
        break;
    }
    // Reached by elements not handled above and by options whose cast failed, so these still get
    // the base's drawing.
    QProxyStyle::drawControl(element, option, p, widget);
}

void AppStyle::setPlainTexts(QMessageBox &box, const QString &informativeText)
{
    box.setTextFormat(Qt::PlainText);
    // Setting informative text creates its label if there is none, so the labels are looked up
    // after this call. The loop then sets the format on both directly, so that a name with tags in
    // it is shown as typed.
    box.setInformativeText(informativeText);
    for (const QString &name : {QStringLiteral("qt_msgbox_label"), QStringLiteral("qt_msgbox_informativelabel")})
        if (auto *label = box.findChild<QLabel *>(name))
            label->setTextFormat(Qt::PlainText);
    // A box already shown works its size out as its text is set: it does so
    // again once the text may take its width.
    if (fitInformativeText(box) && box.isVisible())
        box.setInformativeText(informativeText);
}
