/*
 * Lays out and paints the card in which an Imagine prompt is written, and turns its input into
 * calls on the ImagineStore. Control runs in a circle: the field, chips and buttons change the
 * store, the store emits changed, and followStore sets every child again from the store's state.
 * The children are placed by hand in layoutChildren, and layoutHeight adds up the same rows to
 * tell the parent how tall the card must be, so the two have to change together. The glass, mode
 * pill, title, placeholder and drop highlight are painted by the card itself, behind its children.
 * Keyboard focus is shared with the ImagineView in both directions through the event filter and
 * promptFocusedChanged.
 */
#include "imagine/views/ImagineComposerCard.h"

#include "composer/views/ComposerTrayRight.h"
#include "kit/PromptField.h"
#include "kit/FocusRing.h"
#include "imagine/views/ImagineCanvasParts.h"
#include "imagine/views/ImagineReferenceChip.h"
#include "imagine/views/ImagineStillActionChip.h"
#include "imagine/ImagineStore.h"
#include "imagine/views/ImagineView.h"
#include "stage/BackgroundSettings.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/TrayActionChrome.h"
#include "theme/UISkin.h"

#include <QMessageBox>
#include <QActionGroup>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTimer>
#include <QVariantAnimation>

namespace {
constexpr double chipInkOpacity = 0.82;
constexpr double chipFillOpacity = 0.08;
constexpr double chipRimOpacity = 0.16;
constexpr double pillFillOpacity = 0.28;
constexpr double pillRimOpacity = 0.28;
constexpr double pillInkOpacity = 0.95;
constexpr double titleInkOpacity = 0.72;
constexpr double placeholderOpacity = 0.48;
constexpr double fieldInk = 0.94;
constexpr double caretInk = 0.85;
constexpr double undoStartScale = 0.92;
constexpr double dropFillOpacity = 0.10;
constexpr double dropRimOpacity = 0.90;
constexpr double dropTextSize = 12;
constexpr double undoSymbolSize = 11;
constexpr double undoTextSize = 11;
constexpr double undoSpacing = 5;
constexpr double undoPaddingX = 10;
constexpr double undoPaddingY = 6;
constexpr double undoRimOpacity = 0.7;

// Replaces the colour's alpha outright; an alpha the colour already had is lost, not multiplied.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The interface font, one point a logical pixel.
QFont systemFont(const QFont &, double size, QFont::Weight weight)
{
    return Style::font(size, weight);
}

// The rim is drawn half its width inside the fill, with the radius reduced to match, so it is not
// cut at the widget's edge. The painter keeps the rim's pen and no brush afterwards; callers set
// their own before drawing text.
void paintCapsule(QPainter &p, const QRectF &r, const QColor &fill, const QColor &rim, double rimWidth)
{
    const double radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(rim, rimWidth));
    const double half = rimWidth / 2;
    p.drawRoundedRect(r.adjusted(half, half, -half, -half), radius - half, radius - half);
}

// The capsule `r` of `control` is where its focus ring goes.
void noteCapsule(const QWidget *control, const QRectF &r)
{
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    FocusRing::noteOutline(control, capsule);
}

// "Undo delete" on the skin's tray action colours. It fades and scales
// about its centre as it comes and goes.
class UndoDeleteChip : public QAbstractButton
{
public:
    // Runs from 0 (gone) to 1 (fully there) and drives opacity and scale together. The card's undo
    // animation writes it and must call update afterwards.
    double shown = 1;

    explicit UndoDeleteChip(QWidget *parent) : QAbstractButton(parent)
    {
        setText(QStringLiteral("Undo delete"));
        setToolTip(QStringLiteral("Restore the last still from the trash"));
        setAccessibleName(QStringLiteral("Undo delete"));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(systemFont(font(), undoTextSize, QFont::DemiBold));
        return QSize(int(std::ceil(undoSymbolSize + undoSpacing + metrics.horizontalAdvance(text()) + 2 * undoPaddingX)),
                     int(std::ceil(std::max(metrics.height(), undoSymbolSize) + 2 * undoPaddingY)));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(shown);
        // The scale goes from 0.92 to 1 while the opacity goes from 0 to 1; halfway, at 0.5, the
        // chip is at 0.96 of its size.
        const double scale = undoStartScale + (1 - undoStartScale) * shown;
        const QPointF centre = QRectF(rect()).center();
        // Moving the centre to the origin, scaling and moving back keeps the centre still. Scaling
        // alone would shrink the chip towards its top-left corner.
        p.translate(centre);
        p.scale(scale, scale);
        p.translate(-centre);
        const auto colors = SkinStore::shared().current().colors;
        const auto pair = TrayActionChrome::pair(colors.accent, colors.elevated);
        const QColor fill = colorFromSkinHex(pair.fill);
        const QColor ink = colorFromSkinHex(pair.ink);
        const QRectF r = QRectF(rect());
        // A factor of 115 makes the fill 15 % brighter while the chip is pressed.
        paintCapsule(p, r, isDown() ? fill.lighter(115) : fill, withAlpha(ink, undoRimOpacity), 1);
        const QRectF icon(undoPaddingX, r.center().y() - undoSymbolSize / 2, undoSymbolSize, undoSymbolSize);
        Symbols::paint(p, icon, QStringLiteral("arrow.uturn.backward"), ink, Symbols::Weight::bold);
        p.setFont(systemFont(font(), undoTextSize, QFont::DemiBold));
        p.setPen(ink);
        p.drawText(r.adjusted(undoPaddingX + undoSymbolSize + undoSpacing, 0, -undoPaddingX, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
        // The outline is noted on every paint, so the focus ring follows the chip's current size.
        noteCapsule(this, r);
    }
};
} // namespace

// ---- Option chip ----

ImagineOptionChip::ImagineOptionChip(ImagineComposer::OptionChip kind, QWidget *parent) : QAbstractButton(parent), m_kind(kind)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(ImagineComposer::chipHelp(kind));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A chip without a menu factory does nothing here; the sources chip relies on that and gets
    // its own click handler from the card.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (QMenu *menu = makeMenu()) {
            // popup returns at once, so the menu has to live on the heap, and it deletes itself
            // when it closes. Each click builds a new one.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(mapToGlobal(QPoint(0, height())));
        }
    });
}

QFont ImagineOptionChip::titleFont() const
{
    return systemFont(font(), titleSize, QFont::DemiBold);
}

void ImagineOptionChip::setLabel(const QString &title, const QString &symbol)
{
    // followStore sets all labels on every store change, so an unchanged label must not cause
    // another layout and repaint.
    if (title == m_title && symbol == m_symbol)
        return;
    m_title = title;
    m_symbol = symbol;
    // Assistive tools hear the name of the option before its value; a kind without a picker title
    // is announced by its value alone.
    setAccessibleName(ImagineComposer::pickerTitle(m_kind).isEmpty() ? title : ImagineComposer::pickerTitle(m_kind) + QStringLiteral(": ") + title);
    updateGeometry();
    update();
}

QMenu *ImagineOptionChip::makeMenu()
{
    // The chip passes itself as the menu's parent, so a menu that is still open goes away with the
    // chip.
    return m_menuFactory ? m_menuFactory(this) : nullptr;
}

QSize ImagineOptionChip::sizeHint() const
{
    const QFontMetricsF metrics(titleFont());
    return QSize(int(std::ceil(symbolSize + spacing + metrics.horizontalAdvance(m_title) + 2 * paddingX)),
                 int(std::ceil(std::max(metrics.height(), symbolSize) + 2 * paddingY)));
}

void ImagineOptionChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    // Pressing doubles the fill, from 0.08 to 0.16.
    paintCapsule(p, r, QColor::fromRgbF(1, 1, 1, isDown() ? chipFillOpacity * 2 : chipFillOpacity),
                 QColor::fromRgbF(1, 1, 1, chipRimOpacity), 1);
    const QColor ink = QColor::fromRgbF(1, 1, 1, chipInkOpacity);
    Symbols::paint(p, QRectF(paddingX, r.center().y() - symbolSize / 2, symbolSize, symbolSize), m_symbol, ink,
                   Symbols::Weight::semibold);
    p.setFont(titleFont());
    p.setPen(ink);
    p.drawText(r.adjusted(paddingX + symbolSize + spacing, 0, -paddingX, 0), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    noteCapsule(this, r);
}

// ---- Round button ----

ImagineRoundButton::ImagineRoundButton(QWidget *parent, double side) : QAbstractButton(parent), m_side(side)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Takes finished colours, not theme roles, so the owner has to call it again when the skin
// changes; the card does so through followStore.
void ImagineRoundButton::setLook(const QString &symbol, const QColor &ink, bool activeFill, const QColor &ring, double ringWidth)
{
    m_symbol = symbol;
    m_ink = ink;
    m_activeFill = activeFill;
    m_ring = ring;
    m_ringWidth = ringWidth;
    update();
}

void ImagineRoundButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(ComposerTrayRight::trayFill(m_activeFill));
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(m_ring, m_ringWidth));
    // Half the ring's width is taken off on each side, so a 1.5 ring and a 1 ring both end at the
    // same outer edge.
    const double half = m_ringWidth / 2;
    p.drawEllipse(r.adjusted(half, half, -half, -half));
    Symbols::paint(p, QRectF(r.center().x() - symbolSize / 2, r.center().y() - symbolSize / 2, symbolSize, symbolSize), m_symbol,
                   m_ink, Symbols::Weight::semibold);
    noteCapsule(this, r);
}

// ---- Card ----

ImagineComposerCard::ImagineComposerCard(ImagineView &view, QWidget *parent)
    : QWidget(parent), m_view(view), m_store(view.store())
{
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Imagine prompt"));
    // The vertical size is fixed to the hint, so every change of content that alters the height
    // needs an updateGeometry call.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_reference = new ImagineReferenceChip(m_store, this);
    m_reference->hide();

    // An empty widget that gives the painted mode pill an element for assistive tools. paintEvent
    // draws the pill itself, and pillRect serves both so that they coincide.
    m_pill = new QWidget(this);
    m_pill->setObjectName(QStringLiteral("modePill"));
    m_pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pill->setFocusPolicy(Qt::NoFocus);
    m_pill->setAccessibleName(QStringLiteral("Imagine mode"));

    m_field = new PromptField(this);
    m_field->setAccessibleName(QStringLiteral("Imagine prompt"));
    m_field->setTextColor(QColor::fromRgbF(fieldInk, fieldInk, fieldInk));
    m_field->setInsertionColor(QColor::fromRgbF(caretInk, caretInk, caretInk));
    m_field->installEventFilter(this);
    connect(m_field, &PromptField::textEdited, this, [this](const QString &text) {
        // If setPrompt emits changed straight away, followStore runs inside this call. The flag
        // keeps it from writing the text back into the field while the user is typing.
        m_syncing = true;
        m_store.setPrompt(text);
        m_syncing = false;
        // The card paints the placeholder, so it has to repaint when the first character arrives
        // or the last one goes.
        update();
    });
    // Return generates whatever the Sparkle button shows; the store reports a blank prompt.
    connect(m_field, &PromptField::submitted, this, [this] { m_store.generate(); });
    // The prompt grows line by line. updateGeometry makes the parent ask for the new height, and
    // layoutChildren moves the rows at once without waiting for a resize.
    connect(m_field, &PromptField::preferredHeightChanged, this, [this] {
        updateGeometry();
        layoutChildren();
    });

    using ImagineComposer::OptionChip;
    // The chips are made once, in the order in which they stand in the row. Later changes only
    // show, hide and relabel them.
    for (OptionChip kind : {OptionChip::model, OptionChip::renderQuality, OptionChip::resolution, OptionChip::aspect,
                            OptionChip::count, OptionChip::sources}) {
        auto *chip = new ImagineOptionChip(kind, this);
        // The sources chip has no menu: a click drops the edit sources.
        if (kind == OptionChip::sources)
            connect(chip, &QAbstractButton::clicked, this, [this] { m_store.clearEditSources(); });
        else
            chip->setMenuFactory([this, kind](QWidget *parent) { return optionMenu(kind, parent); });
        m_chips << chip;
    }

    m_undo = new UndoDeleteChip(this);
    m_undo->hide();
    connect(m_undo, &QAbstractButton::clicked, this, [this] { m_store.undoDelete(); });
    m_undoAnimation = new QVariantAnimation(this);
    m_undoAnimation->setDuration(Style::Duration::standard);
    m_undoAnimation->setEasingCurve(Style::easeInOut());
    connect(m_undoAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // The cast holds because m_undo is only given the UndoDeleteChip made above.
        static_cast<UndoDeleteChip *>(m_undo)->shown = value.toDouble();
        m_undo->update();
    });
    // finished also comes after a fade-in, so m_undoWanted decides whether the chip is hidden.
    // Until then a fading chip keeps its place in the row.
    connect(m_undoAnimation, &QVariantAnimation::finished, this, [this] {
        // A chip that has faded out leaves the row.
        if (!m_undoWanted && !m_undo->isHidden()) {
            m_undo->hide();
            layoutChildren();
        }
    });

    m_film = new ImagineRoundButton(this);
    // The first click arms video mode and the next one starts the video.
    connect(m_film, &QAbstractButton::clicked, this, [this] {
        if (m_store.videoModeArmed())
            m_store.makeVideo();
        else
            m_store.armVideoMode();
    });
    m_sparkle = new ImagineRoundButton(this);
    // The same button stops a running job and otherwise starts one.
    connect(m_sparkle, &QAbstractButton::clicked, this, [this] {
        if (m_store.isGenerating())
            m_store.cancel();
        else
            m_store.generate();
    });
    // Return and the keypad's Enter are different keys to Qt, so each needs its own shortcut. Both
    // work only while the focus is in the card or one of its children.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &ImagineComposerCard::sparkleShortcut);
    auto *keypad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    keypad->setContext(Qt::WidgetWithChildrenShortcut);
    connect(keypad, &QShortcut::activated, this, &ImagineComposerCard::sparkleShortcut);

    connect(&m_store, &ImagineStore::changed, this, &ImagineComposerCard::followStore);
    // The round buttons hold colours computed in followStore, so a plain repaint after a change of
    // skin would still show the old ones.
    connect(&SkinStore::shared(), &SkinStore::changed, this, [this] {
        followStore();
        update();
    });
    // The wallpaper's bubble opacity is read during painting, so a repaint is enough.
    connect(&view.background(), &BackgroundSettings::changed, this, qOverload<>(&QWidget::update));
    connect(&StageTypographySettings::shared(), &StageTypographySettings::changed, this, &ImagineComposerCard::followTypography);
    connect(&view, &ImagineView::promptFocusedChanged, this, [this](bool focused) {
        // The claim comes a moment after Imagine shows; by then the stage may
        // be back on Build, and a hidden prompt must not take the keys.
        if (focused && !m_field->hasFocus() && m_field->isVisible())
            m_field->setFocus();
    });
    // Both calls end in layoutChildren, which reads every child, so they must come after all the
    // children exist.
    followTypography();
    followStore();
}

// Asks isHidden, not isVisible: before the card itself is shown, isVisible is false for every
// child and the row would be laid out as empty.
QList<ImagineOptionChip *> ImagineComposerCard::optionChips() const
{
    QList<ImagineOptionChip *> shown;
    for (auto *chip : m_chips)
        if (!chip->isHidden())
            shown << chip;
    return shown;
}

// Returns null for a kind without a chip. followStore uses the result unchecked, so the
// constructor must make a chip for each kind that it labels.
ImagineOptionChip *ImagineComposerCard::optionChip(ImagineComposer::OptionChip kind) const
{
    for (auto *chip : m_chips)
        if (chip->kind() == kind)
            return chip;
    return nullptr;
}

// The check marks show the store's state at the moment the menu is built; they do not follow later
// changes while it is open. The caller takes care of deleting the menu.
QMenu *ImagineComposerCard::optionMenu(ImagineComposer::OptionChip kind, QWidget *parent)
{
    using ImagineComposer::OptionChip;
    auto *menu = new QMenu(parent);
    menu->setTitle(ImagineComposer::pickerTitle(kind));
    menu->addSection(ImagineComposer::pickerTitle(kind));
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    // The rows hold this guarded pointer, so choosing one after the store is gone does nothing.
    QPointer<ImagineStore> store(&m_store);
    // This helper captures by reference and must not outlive the function; the connected handler
    // copies what it needs. With the menu as context object, the connection ends with the menu.
    auto add = [&](const QString &text, bool current, std::function<void()> choose) {
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(current);
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, menu, [store, choose] {
            if (store)
                choose();
        });
    };
    switch (kind) {
    case OptionChip::model:
        for (auto value : allImagineQualities())
            add(ImagineComposer::modelRowText(value), m_store.quality() == value, [store, value] { store->setQuality(value); });
        break;
    case OptionChip::renderQuality:
        for (auto value : allImagineRenderQualities())
            add(ImagineComposer::renderQualityRowText(value), m_store.renderQuality() == value,
                [store, value] { store->setRenderQuality(value); });
        break;
    case OptionChip::resolution:
        for (auto value : {ImagineResolution::oneK, ImagineResolution::twoK})
            add(label(value), m_store.resolution() == value, [store, value] { store->setResolution(value); });
        break;
    case OptionChip::aspect:
        for (auto value : allImagineAspects())
            add(ImagineComposer::aspectRowText(value), m_store.aspect() == value, [store, value] { store->setAspect(value); });
        break;
    case OptionChip::count:
        for (int n = 1; n <= 10; ++n)
            add(ImagineComposer::countRowText(n), m_store.imageCount() == n, [store, n] { store->setImageCount(n); });
        break;
    // The constructor gives the sources chip no menu factory, so it has no rows to offer.
    case OptionChip::sources: break;
    }
    return menu;
}

// The field's font and its height limits both come from the typography size and have to change
// together; otherwise the clamp in the layout would cut lines or leave spare room.
void ImagineComposerCard::followTypography()
{
    const auto &typography = StageTypographySettings::shared();
    m_field->setFieldFont(Style::font(typography.size(), QFont::Normal));
    const auto heights = ImagineComposer::fieldHeights(typography.size());
    m_field->setHeights(heights.minHeight, heights.maxHeight);
    updateGeometry();
    layoutChildren();
}

// Rebuilds the whole state from the store on every change and does not track what changed. It must
// therefore stay cheap to repeat and free of calls that change the store, which would run it
// again.
void ImagineComposerCard::followStore()
{
    using namespace ImagineComposer;
    const auto selected = m_store.selected();
    const bool armed = m_store.videoModeArmed();
    const bool running = m_store.isGenerating();
    m_modeTitle = ImagineComposer::modeTitle(armed, selected);

    // Skipped while the field is the source of the change. The revision goes along with the text,
    // and takeDictatedText raises it for text from outside the field.
    if (!m_syncing)
        m_field->syncWithHost(m_store.prompt(), m_externalRevision);

    // Reference chip row: only for a still on the canvas.
    const bool stillOnCanvas = selected && selected->isStill();
    // The item is set before the chip is shown, so the chip never appears with the previous still.
    if (stillOnCanvas)
        m_reference->setItem(*selected);
    m_reference->setVisible(stillOnCanvas);

    // Option chips.
    const auto shown = ImagineComposer::optionChips(m_store.quality(), !m_store.editSourceIDs().isEmpty());
    // Hidden chips still get their labels below, so a chip that comes back already has the right
    // title.
    for (auto *chip : m_chips)
        chip->setVisible(shown.contains(chip->kind()));
    optionChip(OptionChip::model)->setLabel(modelChipTitle(m_store.quality()), chipSymbol(OptionChip::model));
    optionChip(OptionChip::renderQuality)->setLabel(title(m_store.renderQuality()), chipSymbol(OptionChip::renderQuality));
    optionChip(OptionChip::resolution)->setLabel(label(m_store.resolution()), chipSymbol(OptionChip::resolution));
    optionChip(OptionChip::aspect)->setLabel(title(m_store.aspect()), chipSymbol(OptionChip::aspect));
    optionChip(OptionChip::count)->setLabel(QString::number(m_store.imageCount()), chipSymbol(OptionChip::count));
    // The number counts the stills the store returns for editing, while the chip's visibility
    // above follows the list of source ids.
    optionChip(OptionChip::sources)->setLabel(sourcesChipTitle(int(m_store.stillSourcesForEdit().size())),
                                              chipSymbol(OptionChip::sources));

    showUndoChip(m_store.canUndoDelete());

    // The compact still actions, for any item on the canvas.
    if (selected) {
        if (!m_trayChip) {
            m_trayChip = new ImagineStillActionChip(ImagineStillActionChip::Style::tray, m_store, *selected, {}, this);
            // A child created after its parent is on screen stays hidden until it is shown
            // explicitly.
            m_trayChip->show();
        } else if (!(m_trayChip->item() == *selected)) {
            // Reached only for a different item, so repeated store changes leave the chip alone.
            m_trayChip->setItem(*selected);
        }
    } else if (m_trayChip) {
        m_trayChip->hide();
        // The store change may come from a click on this very chip, so it is deleted later from
        // the event loop. Hiding it and clearing the pointer takes it out of the row now.
        m_trayChip->deleteLater();
        m_trayChip = nullptr;
    }

    const QColor accent = MirlTheme::accent();
    // The result feeds the film button and, through canGenerate, the Sparkle button, so both judge
    // a possible video alike.
    const bool canVideo = canMakeVideo(running, m_store.referenceItem(), selected);
    const auto film = ImagineComposer::filmButton(armed, canVideo);
    const QColor filmInk = film.ink == Ink::accent ? accent
        : film.ink == Ink::text                    ? withAlpha(MirlTheme::text(), 0.88)
                                                   : MirlTheme::textTertiary();
    // An armed button gets an accent ring 1.5 wide; otherwise the ring is faint white and 1 wide.
    m_film->setLook(film.symbol, filmInk, film.armed,
                    film.armed ? withAlpha(accent, 0.85) : QColor::fromRgbF(1, 1, 1, 0.14f), film.armed ? 1.5 : 1);
    m_film->setEnabled(film.enabled);
    m_film->setToolTip(film.help);
    m_film->setAccessibleName(film.accessibleName);
    // The button is checkable only while armed, and this comes before setChecked because Qt
    // ignores setChecked on a button that is not checkable.
    m_film->setCheckable(film.armed);
    m_film->setChecked(film.armed);

    const auto sparkle = sparkleButton(running, armed, canGenerate(running, armed, canVideo, m_store.prompt()), stillOnCanvas);
    // The ring has three steps: accent at 0.85 when armed, accent at 0.4 when merely lit, and
    // faint white when unlit.
    const QColor ring = sparkle.lit ? withAlpha(accent, sparkle.armedLook ? 0.85 : 0.4) : QColor::fromRgbF(1, 1, 1, 0.14f);
    m_sparkle->setLook(sparkle.symbol, sparkle.lit ? withAlpha(accent, 0.95) : MirlTheme::textTertiary(), sparkle.lit, ring,
                       sparkle.armedLook ? 1.5 : 1);
    // This flag also governs Ctrl+Return, since sparkleShortcut checks it.
    m_sparkle->setEnabled(sparkle.enabled);
    m_sparkle->setToolTip(sparkle.help);
    m_sparkle->setAccessibleName(sparkle.accessibleName);

    updateGeometry();
    // Showing or hiding a chip need not change the card's size, and then no resizeEvent would come
    // to move the others.
    layoutChildren();
    update();
}

void ImagineComposerCard::showUndoChip(bool shown)
{
    // followStore calls this on every store change; without the early return a running fade would
    // be started again each time.
    if (shown == m_undoWanted)
        return;
    m_undoWanted = shown;
    auto *chip = static_cast<UndoDeleteChip *>(m_undo);
    // Stopping leaves `shown` where it was, so a reversed fade continues from there: one turned
    // back at 0.4 runs from 0.4 to 1 without a jump.
    m_undoAnimation->stop();
    if (!isVisible() || MotionPreference::shared().reduceMotion()) {
        // Set to 1 even when the chip is hidden, so that showing it later without animation does
        // not leave it transparent.
        chip->shown = 1;
        chip->setVisible(shown);
        return;
    }
    // Only a fully hidden chip starts from 0; one that is still fading out keeps its current
    // value.
    if (shown && chip->isHidden()) {
        chip->shown = 0;
        chip->show();
    }
    m_undoAnimation->setStartValue(chip->shown);
    m_undoAnimation->setEndValue(shown ? 1.0 : 0.0);
    m_undoAnimation->start();
}

double ImagineComposerCard::undoDeleteChipShown() const
{
    // A hidden chip can still hold 1 from the path without animation, so the hidden state is
    // checked first.
    return m_undo->isHidden() ? 0.0 : static_cast<UndoDeleteChip *>(m_undo)->shown;
}

void ImagineComposerCard::takeDictatedText(const QString &text)
{
    // Raised before setPrompt, because a changed signal from that call makes followStore sync the
    // field with the new revision. The sync below covers the case in which the store emits
    // nothing.
    ++m_externalRevision;
    m_store.setPrompt(text);
    m_field->syncWithHost(m_store.prompt(), m_externalRevision);
}

// The card becomes the parent of the tray and deletes it when another one takes its place. Null
// leaves the place empty.
void ImagineComposerCard::setTrayRight(QWidget *tray)
{
    if (m_trayRight)
        m_trayRight->deleteLater();
    m_trayRight = tray;
    if (tray) {
        tray->setParent(this);
        // setParent hides a widget, so it has to be shown again.
        tray->show();
    }
    updateGeometry();
    layoutChildren();
}

void ImagineComposerCard::sparkleShortcut()
{
    // Going through click gives the keys exactly the button's behaviour, including cancelling a
    // running job.
    if (m_sparkle->isEnabled())
        m_sparkle->click();
}

QString ImagineComposerCard::placeholderText() const
{
    // An empty result tells paintEvent to draw no placeholder.
    if (!ImagineComposer::promptIsBlank(m_store.prompt()))
        return {};
    return ImagineComposer::placeholder(m_store.videoModeArmed(), m_store.selected());
}

QFont ImagineComposerCard::pillFont() const
{
    return systemFont(font(), pillTextSize, QFont::DemiBold);
}

double ImagineComposerCard::titleRowHeight() const
{
    return titleRowTop + QFontMetricsF(pillFont()).height() + 2 * pillPaddingY + titleRowBottom;
}

QRectF ImagineComposerCard::cardRect() const
{
    // In a widget wider than maxWidth the card is centred: with 200 to spare, it starts at 100.
    // All horizontal positions must therefore start from this rectangle, not from 0.
    const double w = std::min<double>(width(), maxWidth);
    return QRectF((width() - w) / 2, 0, w, height());
}

// Listed from left to right; layoutChildren walks the list backwards from the trailing edge, so
// the Sparkle button stays at the end whatever else is shown.
QList<QWidget *> ImagineComposerCard::actionWidgets() const
{
    QList<QWidget *> actions;
    if (!m_undo->isHidden())
        actions << m_undo;
    if (m_trayChip)
        actions << m_trayChip;
    if (m_trayRight)
        actions << m_trayRight;
    actions << m_film << m_sparkle;
    return actions;
}

// Tests whether chips and actions fit on one row. It uses size hints, not current geometry, so the
// answer does not depend on an earlier layout.
bool ImagineComposerCard::chipRowFits(double cardWidth) const
{
    double used = 0;
    for (auto *chip : optionChips())
        used += chip->sizeHint().width() + groupSpacing;
    for (QWidget *w : actionWidgets())
        used += w->sizeHint().width() + groupSpacing;
    // Each widget added one spacing, but n widgets have only n - 1 gaps, so one is taken off
    // again.
    return used - groupSpacing <= cardWidth - 2 * rowPaddingX;
}

// Adds up the rows in the order layoutChildren places them. A row, padding or clamp changed in one
// must change in the other, or the card's height will not match its content.
double ImagineComposerCard::layoutHeight(double width) const
{
    double h = titleRowHeight();
    if (!m_reference->isHidden())
        h += referenceRowTop + m_reference->sizeHint().height();
    const auto heights = ImagineComposer::fieldHeights(StageTypographySettings::shared().size());
    const double field = std::clamp(m_field->preferredHeight(), heights.minHeight, heights.maxHeight);
    h += std::max(promptMinHeight, fieldPaddingTop + field + fieldPaddingBottom);
    double row = ImagineRoundButton::side;
    // Hidden chips count too, so the row keeps its height as chips come and go.
    for (auto *chip : m_chips)
        row = std::max<double>(row, chip->sizeHint().height());
    h += row + bottomPaddingBottom;
    // The wrapped action row is as tall as the chip row. The width is capped at maxWidth to match
    // the card that is actually laid out.
    if (!chipRowFits(std::min<double>(width, maxWidth)))
        h += wrappedRowSpacing + row;
    return h;
}

int ImagineComposerCard::heightForWidth(int width) const
{
    // Rounded up, so a fraction of a pixel never cuts the last row.
    return int(std::ceil(layoutHeight(width)));
}

QSize ImagineComposerCard::sizeHint() const
{
    return QSize(int(maxWidth), heightForWidth(int(maxWidth)));
}

void ImagineComposerCard::resizeEvent(QResizeEvent *)
{
    layoutChildren();
}

QRectF ImagineComposerCard::pillRect() const
{
    const QFontMetricsF metrics(pillFont());
    // The symbol is as wide as the text size, and the 4 is its gap to the word; paintEvent draws
    // with the same two values.
    return {cardRect().left() + rowPaddingX, titleRowTop,
            pillTextSize + 4 + metrics.horizontalAdvance(QStringLiteral("Imagine")) + 2 * pillPaddingX,
            metrics.height() + 2 * pillPaddingY};
}

void ImagineComposerCard::layoutChildren()
{
    const QRectF card = cardRect();
    m_pill->setGeometry(pillRect().toAlignedRect());
    double y = titleRowHeight();
    if (!m_reference->isHidden()) {
        y += referenceRowTop;
        const double h = m_reference->sizeHint().height();
        m_reference->setGeometry(QRectF(card.left() + rowPaddingX, y, card.width() - 2 * rowPaddingX, h).toRect());
        y += h;
    }
    const auto heights = ImagineComposer::fieldHeights(StageTypographySettings::shared().size());
    const double field = std::clamp(m_field->preferredHeight(), heights.minHeight, heights.maxHeight);
    m_field->setGeometry(QRectF(card.left() + fieldPaddingX, y + fieldPaddingTop, card.width() - 2 * fieldPaddingX, field).toRect());
    // The prompt area keeps at least promptMinHeight even if the field is shorter, so the rows
    // below do not move up for a single line.
    y += std::max(promptMinHeight, fieldPaddingTop + field + fieldPaddingBottom);

    double row = ImagineRoundButton::side;
    for (auto *chip : m_chips)
        row = std::max<double>(row, chip->sizeHint().height());
    const double centre = y + row / 2;
    // Centres the widget on the row's middle line and returns its width, by which the caller moves
    // on to the next chip.
    auto place = [centre](QWidget *w, double x) {
        const QSize s = w->sizeHint();
        w->setGeometry(QRectF(x, centre - s.height() / 2.0, s.width(), s.height()).toRect());
        return double(s.width());
    };
    double x = card.left() + rowPaddingX;
    for (auto *chip : optionChips())
        x += place(chip, x) + groupSpacing;
    // The action group sits at the trailing end: beside the chips when both
    // fit, else on a row of its own below them.
    const double groupCentre = chipRowFits(card.width()) ? centre : centre + row + wrappedRowSpacing;
    auto placeInGroup = [groupCentre](QWidget *w, double x) {
        const QSize s = w->sizeHint();
        w->setGeometry(QRectF(x, groupCentre - s.height() / 2.0, s.width(), s.height()).toRect());
    };
    const QList<QWidget *> actions = actionWidgets();
    // Starts at the trailing padding; each action first moves `right` by its own width, is placed
    // there, and then leaves one spacing for its neighbour.
    double right = card.right() - rowPaddingX;
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        right -= (*it)->sizeHint().width();
        placeInGroup(*it, right);
        right -= groupSpacing;
    }
}

void ImagineComposerCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    // This comes first because it is the ground for everything painted below.
    ImagineLook::paintTextGlass(p, card, cornerRadius, m_view.background().bubbleOpacity());

    // Mode pill and title.
    const QFont pill = pillFont();
    const QString pillText = QStringLiteral("Imagine");
    const double symbol = pillTextSize;
    // The local variable has the same name as the method, hence the explicit `this`.
    const QRectF pillRect = this->pillRect();
    paintCapsule(p, pillRect, withAlpha(MirlTheme::accent(), pillFillOpacity), QColor::fromRgbF(1, 1, 1, pillRimOpacity), 1);
    const QColor pillInk = QColor::fromRgbF(1, 1, 1, pillInkOpacity);
    Symbols::paint(p, QRectF(pillRect.left() + pillPaddingX, pillRect.center().y() - symbol / 2, symbol, symbol),
                   QStringLiteral("sparkles"), pillInk, Symbols::Weight::semibold);
    p.setFont(pill);
    p.setPen(pillInk);
    p.drawText(pillRect.adjusted(pillPaddingX + symbol + 4, 0, -pillPaddingX, 0), Qt::AlignLeft | Qt::AlignVCenter, pillText);
    p.setPen(QColor::fromRgbF(1, 1, 1, titleInkOpacity));
    p.drawText(QRectF(pillRect.right() + titleSpacing, pillRect.top(), card.right() - pillRect.right(), pillRect.height()),
               Qt::AlignLeft | Qt::AlignVCenter, m_modeTitle);

    // Placeholder behind the field.
    const QString placeholder = placeholderText();
    if (!placeholder.isEmpty()) {
        p.setFont(StageTypographySettings::shared().nsFont());
        p.setPen(QColor::fromRgbF(1, 1, 1, placeholderOpacity));
        // The card draws the placeholder, so it takes the text position from the field to line up
        // with the caret. The extra bottom padding gives wrapped text more room.
        const QRectF field = m_field->placeholderRect();
        p.drawText(QRectF(field.left(), field.top(), field.width(), field.height() + fieldPaddingBottom),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholder);
    }

    // Painted last so that the tint lies over the card's own drawing; child widgets still appear
    // above it. Moving the shape in by 1 keeps the 2-wide line inside the card.
    if (m_dropTargeted) {
        QPainterPath shape;
        shape.addRoundedRect(card.adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
        p.fillPath(shape, withAlpha(MirlTheme::accent(), dropFillOpacity));
        p.setPen(QPen(withAlpha(MirlTheme::accent(), dropRimOpacity), 2));
        p.drawPath(shape);
        p.setFont(systemFont(font(), dropTextSize, QFont::DemiBold));
        p.setPen(MirlTheme::accent());
        p.drawText(card, Qt::AlignCenter, QStringLiteral("Add still \u00B7 seats on canvas"));
    }
}

bool ImagineComposerCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field) {
        // Ctrl+Return is the Sparkle button's, not a line break of the field.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Keypad Enter carries the keypad modifier, so that bit is masked out before
            // comparing. Ctrl must be the only modifier left: Ctrl+Shift+Return goes to the field.
            const bool sparkleKey = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
            if (sparkleKey) {
                // Accepting the ShortcutOverride makes Qt deliver the keys as a normal key press
                // and not trigger the QShortcut. The press then acts here, so the action runs
                // once; the shortcuts serve the times when another child has the focus.
                event->accept();
                if (event->type() == QEvent::KeyPress)
                    sparkleShortcut();
                return true;
            }
        }
        // Reports the field's real focus to the view. The view's signal comes back to the
        // constructor's handler, whose hasFocus check keeps it from setting the focus again.
        if (event->type() == QEvent::FocusIn)
            m_view.setPromptFocused(true);
        else if (event->type() == QEvent::FocusOut)
            m_view.setPromptFocused(false);
    }
    return QWidget::eventFilter(watched, event);
}

void ImagineComposerCard::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    // A quick look at the kinds of data on offer; whether they can be used is decided on the drop
    // by handleComposerReferenceDrop.
    if (mime->hasUrls() || mime->hasImage() || mime->hasFormat(QStringLiteral("image/png"))
        || mime->hasFormat(QStringLiteral("image/jpeg"))) {
        // Without acceptance here Qt would send the card neither the leave nor the drop.
        event->acceptProposedAction();
        m_dropTargeted = true;
        update();
    }
}

void ImagineComposerCard::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropTargeted = false;
    update();
}

void ImagineComposerCard::dropEvent(QDropEvent *event)
{
    // No leave event follows a drop, so the highlight has to be cleared here, whether or not the
    // view takes the data.
    m_dropTargeted = false;
    update();
    // The drop is accepted only if the view took the data, so the drag's source is not told of a
    // success that did not happen.
    if (m_view.handleComposerReferenceDrop(event->mimeData()))
        event->acceptProposedAction();
}
