/*
 * Builds what the tray popovers show: the permission, project and model menus and the
 * context-window panel with its compaction row. Each of these constructors creates its widgets
 * once and ends in refresh(), which reads the model again and updates texts, marks and visibility
 * without rebuilding. Clicks go the other way, into AppViewModel or the settings store, and a
 * close callback ends the visit where the choice calls for it. The session is asked for through a
 * function at each use, so no panel holds an id of its own. Rows are found again by position, so
 * the order they are built in and the order refresh() walks must agree.
 */
#include "TrayPopovers.h"

#include "chat/ChatPane.h"
#include "composer/ChipTray.h"
#include "composer/views/TrayChip.h"
#include "composer/views/TrayRows.h"
#include "model/Conversation.h"
#include "model/ModelCatalog.h"
#include "platform/Desktop.h"
#include "session/AppViewModel.h"
#include "kit/FormControls.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"
#include "theme/FrostedGlass.h"
#include "kit/GlassControl.h"
#include "theme/MirlTheme.h"
#include "theme/OutsideLinks.h"
#include "theme/Symbols.h"
#include "theme/TrayActionChrome.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The popovers' vertical padding (permission and project menus).
constexpr int kMenuPaddingY = 6;
constexpr int kPermissionSpacing = 4;
// The spacing between the project rows, tighter than the permission menu's 4, whose rows also
// carry subtitles.
constexpr int kProjectSpacing = 2;
// The permission menu's hairline: white 0.14 at a further 0.7, inset.
constexpr double kHairlineOpacity = 0.14 * 0.7;
const QMargins kHairlineInsets(10, 4, 10, 4);
// The desktop's separator on dark glass, drawn at 0.35 as the menus' dividers.
constexpr double kSeparatorOpacity = 0.25 * 0.35;
// The context popover's dividers.
constexpr double kSectionDividerOpacity = 0.08;
// Section titles of the model picker.
constexpr double kSectionTitleSize = Style::FontSize::subheadline;
// The side inset shared by the picker's section titles and the context popover's parts, so that
// their texts start and end on the same lines.
constexpr int kPaddingX = 14;

QColor white(double opacity)
{
    // QColor accepts components from 0 to 1 here, so the opacity is clamped first: 1.2 gives
    // opaque white and -0.1 a fully transparent one instead of an invalid colour.
    return QColor::fromRgbF(1, 1, 1, float(std::clamp(opacity, 0.0, 1.0)));
}

QColor zoneColor(ContextPressure::Zone zone)
{
    // The switch has no default case, which lets a compiler warn when a zone is added without a
    // colour. Header, bar and zone dot take their colour from here and so change together.
    switch (zone) {
    case ContextPressure::Zone::comfortable: return white(0.55);
    case ContextPressure::Zone::warmingUp: return QColor(QString::fromLatin1(ChipTray::kAmberHex));
    case ContextPressure::Zone::tight: return QColor(QString::fromLatin1(ChipTray::kDangerHex));
    }
    // Reached only by a value outside the enumerators above; it takes the comfortable zone's
    // colour, so the function returns a colour for any input.
    return white(0.55);
}

QVBoxLayout *column(QWidget *owner, int spacing, const QMargins &margins = {})
{
    // Constructing the layout with an owner installs it on that widget, which can have just one,
    // so call this once per widget. The margins are set even when none are given, because the
    // style's default margins would otherwise apply.
    auto *layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

std::function<QColor()> themeTertiary()
{
    // Hands out a function rather than a colour: each call reads the theme's tertiary colour at
    // that moment, where a stored QColor would keep the one from the time the title was built.
    return [] { return MirlTheme::textTertiary(); };
}

} // namespace

// ---- TrayPopoverContent -----------------------------------------------------

TrayPopoverContent::TrayPopoverContent(AppViewModel &model, SessionSource session, std::function<void()> close,
                                       double width, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_session(std::move(session))
    , m_close(std::move(close))
{
    // The width is fixed and a fraction is cut off, so 260.5 would become 260. With the width
    // settled, only the height follows from the content.
    setFixedWidth(int(width));
    setAttribute(Qt::WA_TranslucentBackground);
}

// ---- PermissionMenu ---------------------------------------------------------

PermissionMenu::PermissionMenu(AppViewModel &model, SessionSource session, std::function<void()> close,
                               QWidget *parent)
    : TrayPopoverContent(model, std::move(session), std::move(close), kWidth, parent)
{
    setAccessibleName(QStringLiteral("Permissions"));
    QVBoxLayout *layout = column(this, kPermissionSpacing, QMargins(0, kMenuPaddingY, 0, kMenuPaddingY));
    // The rows are appended in the order of allToolGuardModes, while refresh() and
    // preferredFocus() look them up by int(mode). That list must therefore hold the modes in the
    // order of their enum values, starting at 0, or the mark and the focus land on the wrong row.
    for (const ToolGuardMode mode : allToolGuardModes) {
        const ChipTray::GuardWords words = ChipTray::guardWords(mode);
        auto *row = new TrayRow(TrayRow::Kind::mode, words.title, words.symbol, this);
        row->setSubtitle(words.subtitle);
        // The constructor's `session` parameter hides the accessor of the same name and has
        // already been moved into the base, so the lambda reaches the accessor through `this`. The
        // session is looked up at the click, not when the menu is built.
        connect(row, &QAbstractButton::clicked, this, [this, mode] {
            m_model.setSessionToolGuard(mode, this->session());
            closePopover();
        });
        layout->addWidget(row);
        m_modeRows.append(row);
    }
    layout->addWidget(new TrayDivider(kHairlineOpacity, kHairlineInsets, this));
    m_settingsRow = new TrayRow(TrayRow::Kind::mode, QStringLiteral("Safety Settings…"), QStringLiteral("gearshape.2"),
                                this);
    m_settingsRow->setSubtitle(QStringLiteral("Trusted paths & shell"));
    m_settingsRow->setTrailingSymbol(QStringLiteral("arrow.up.right"));
    connect(m_settingsRow, &QAbstractButton::clicked, this, [this] {
        // The popover closes before the settings are shown, and the tab is set before
        // setShowSettings so that it is already chosen by then. The lambda still reads m_model
        // through `this` after closing, so the close callback must not delete the menu on the
        // spot.
        closePopover();
        m_model.setSettingsInitialTab(SettingsTab::safety);
        m_model.setShowSettings(true);
    });
    layout->addWidget(m_settingsRow);
    refresh();
}

void PermissionMenu::refresh()
{
    // Reads the guard once and compares each row with it, so one row at most is marked: choosing
    // another mode clears the old mark in the same pass.
    const ToolGuardMode current = m_model.sessionGuard(session());
    for (const ToolGuardMode mode : allToolGuardModes)
        m_modeRows[int(mode)]->setCurrent(mode == current);
}

QWidget *PermissionMenu::preferredFocus() const
{
    // value() gives a null pointer for an index outside the list, so a mode without a row yields
    // no preferred focus rather than an invalid access.
    return m_modeRows.value(int(m_model.sessionGuard(session())));
}

// ---- ProjectMenu ------------------------------------------------------------

ProjectMenu::ProjectMenu(AppViewModel &model, SessionSource session, std::function<void()> close, QWidget *parent)
    : TrayPopoverContent(model, std::move(session), std::move(close), kWidth, parent)
{
    setAccessibleName(QStringLiteral("Project"));
    QVBoxLayout *layout = column(this, kProjectSpacing, QMargins(0, kMenuPaddingY, 0, kMenuPaddingY));
    // Builds one action row and wires it to a member function of the model. Each action passed
    // must take the optional session id, which is read at the click. `this` is used again after
    // the action to close the menu, so the action must leave the menu alive.
    const auto row = [this, layout](const QString &title, const QString &symbol,
                                    void (AppViewModel::*action)(const std::optional<QUuid> &)) {
        auto *r = new TrayRow(TrayRow::Kind::action, title, symbol, this);
        // The operation runs first (a folder chooser runs while the menu
        // still shows), then the menu closes.
        connect(r, &QAbstractButton::clicked, this, [this, action] {
            (m_model.*action)(this->session());
            closePopover();
        });
        layout->addWidget(r);
        return r;
    };
    const QMargins dividerInsets(0, 2, 0, 2);
    // Title and symbol stay empty here because both depend on whether the files are visible;
    // refresh(), called at the end of the constructor, fills them in before the menu can be shown.
    m_files = row(QString(), QString(), &AppViewModel::toggleFiles);
    layout->addWidget(new TrayDivider(kSeparatorOpacity, dividerInsets, this));
    m_reveal = row(QStringLiteral("Reveal in Files"), QStringLiteral("folder"), &AppViewModel::revealProjectInFinder);
    m_terminal = row(QStringLiteral("Open in Terminal"), QStringLiteral("terminal"), &AppViewModel::openProjectInTerminal);
    layout->addWidget(new TrayDivider(kSeparatorOpacity, dividerInsets, this));
    m_change = row(QStringLiteral("Change Project…"), QStringLiteral("folder.badge.gearshape"), &AppViewModel::pickWorkspace);
    refresh();
}

void ProjectMenu::refresh()
{
    // The row names what a click will do, not the present state: while the files are visible it
    // offers to hide them. Title and symbol are set from one reading so that they cannot disagree.
    const bool visible = m_model.filesVisible(session());
    m_files->setTitle(visible ? QStringLiteral("Hide Files") : QStringLiteral("Show Files"));
    m_files->setSymbol(visible ? QStringLiteral("sidebar.left") : QStringLiteral("list.bullet.rectangle"));
}

// ---- ModelPicker ------------------------------------------------------------

ModelPicker::ModelPicker(AppViewModel &model, SessionSource session, std::function<void()> close, QWidget *parent)
    : TrayPopoverContent(model, std::move(session), std::move(close), kWidth, parent)
{
    setAccessibleName(QStringLiteral("Model"));
    QVBoxLayout *layout = column(this, 0);
    // The caller gives the top padding because the two titles differ in it: 10 for the first,
    // which starts at the column's edge, and 8 for the one under the effort divider.
    const auto sectionTitle = [this](const QString &text, int top) {
        auto *title = new TrayText(text, Style::font(kSectionTitleSize, Style::Weight::semibold), themeTertiary(), false,
                                   this);
        title->setPadding(QMargins(kPaddingX, top, kPaddingX, 6));
        return title;
    };
    layout->addWidget(sectionTitle(QStringLiteral("Model"), 10));
    // Row i stands for option i of the catalogue. refresh() relies on that pairing, so a row added
    // to or left out of m_modelRows here would shift the marks of those after it.
    for (const MirlModelOption &option : ModelCatalog::options()) {
        auto *row = new TrayRow(TrayRow::Kind::choice, option.title, QString(), this);
        row->setSubtitle(option.subtitle);
        if (option.badge)
            row->setBadge(*option.badge);
        // The id is copied for the lambda, which runs long after the loop's `option` reference is
        // gone. Picking a model does not close the picker, so an effort can be chosen in the same
        // visit.
        const QString id = option.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { m_model.setSessionModel(id, this->session()); });
        layout->addWidget(row);
        m_modelRows.append(row);
    }
    m_customDivider = new TrayDivider(kSeparatorOpacity, QMargins(0, 4, 0, 4), this);
    layout->addWidget(m_customDivider);
    // Stands for a selected id the catalogue does not know. It can be marked current once and for
    // all, because refresh() shows it only while such an id is the selected one.
    m_custom = new TrayRow(TrayRow::Kind::mode, QStringLiteral("Custom"), QStringLiteral("text.cursor"), this);
    m_custom->setMonospacedSubtitle(true);
    m_custom->setInert(true);
    m_custom->setCurrent(true);
    layout->addWidget(m_custom);

    // Divider, title and effort rows share one container, so that refresh() can take the whole
    // section away with a single call when a model offers no efforts.
    m_effortSection = new QWidget(this);
    QVBoxLayout *efforts = column(m_effortSection, 0);
    efforts->addWidget(new TrayDivider(kSeparatorOpacity, QMargins(0, 4, 0, 0), m_effortSection));
    // The helper creates the title as a child of the picker; adding it to this layout moves it
    // under m_effortSection, so it is hidden together with the section.
    efforts->addWidget(sectionTitle(QStringLiteral("Effort"), 8));
    // As with the permission modes, the rows are looked up later by int(effort), so
    // allReasoningEfforts must list the efforts in the order of their enum values from 0.
    for (const ReasoningEffort effort : allReasoningEfforts) {
        auto *row = new TrayRow(TrayRow::Kind::choice, displayLabel(effort), QString(), m_effortSection);
        row->setSubtitle(ChipTray::effortDescription(effort));
        connect(row, &QAbstractButton::clicked, this,
                [this, effort] { m_model.setSessionEffort(effort, this->session()); });
        efforts->addWidget(row);
        m_effortRows.append(row);
    }
    layout->addWidget(m_effortSection);

    layout->addWidget(new TrayDivider(kSeparatorOpacity, QMargins(0, 4, 0, 0), this));
    m_settingsRow = new TrayRow(TrayRow::Kind::action, QStringLiteral("Custom id in Settings…"),
                                QStringLiteral("gearshape"), this);
    connect(m_settingsRow, &QAbstractButton::clicked, this, [this] {
        m_model.setShowSettings(true);
        closePopover();
    });
    layout->addWidget(m_settingsRow);
    // This column was made without margins, so the gap below the last row is added by hand.
    layout->addSpacing(4);
    refresh();
}

void ModelPicker::refresh()
{
    const QString selected = m_model.sessionModel(session());
    const ReasoningEffort effort = m_model.sessionEffort(session());
    // The catalogue is read again and indexed by row number, so it must still hold at least as
    // many options, in the same order, as when the rows were built.
    const QList<MirlModelOption> &options = ModelCatalog::options();
    for (int i = 0; i < m_modelRows.size(); ++i)
        m_modelRows[i]->setCurrent(options[i].id == selected);
    // An unknown id matches no catalogue row, so the marks above are all cleared and the custom
    // row takes over, with the raw id as its subtitle. For a known id the row and its divider are
    // hidden and take no room.
    const bool custom = !ModelCatalog::isKnown(selected);
    m_customDivider->setVisible(custom);
    m_custom->setVisible(custom);
    m_custom->setSubtitle(selected);
    m_custom->setAccessibleName(QStringLiteral("Custom ") + selected);

    // The efforts depend on the model: rows it does not offer are hidden, not removed, so the
    // positions in m_effortRows stay valid. A stored effort that is not offered marks a hidden
    // row, and then no visible row is marked.
    const QList<ReasoningEffort> offered = ChipTray::offeredEfforts(selected);
    m_effortSection->setVisible(!offered.isEmpty());
    for (const ReasoningEffort e : allReasoningEfforts) {
        TrayRow *row = m_effortRows[int(e)];
        row->setVisible(offered.contains(e));
        row->setCurrent(e == effort);
    }
}

QList<TrayRow *> ModelPicker::effortRows() const
{
    QList<TrayRow *> rows;
    // isHidden() reports what refresh() set through setVisible(), so the answer holds before the
    // popover is on screen, when isVisible() would be false for every row. The section is checked
    // first because hiding it leaves the rows' own flags as they are.
    if (m_effortSection->isHidden())
        return rows;
    for (TrayRow *row : m_effortRows) {
        if (!row->isHidden())
            rows.append(row);
    }
    return rows;
}

QWidget *ModelPicker::preferredFocus() const
{
    // Returns null when a custom id is selected, since no catalogue row is current then; a frame
    // opened from the keyboard puts the focus on its first control in that case.
    for (TrayRow *row : m_modelRows) {
        if (row->isCurrent())
            return row;
    }
    return nullptr;
}

// ---- CompactSessionRow ------------------------------------------------------

// The compact button: symbol, title and the shortcut's keys on a rounded
// tile in the tray's action colours; greyed while it cannot act.
class CompactSessionRow::Button : public GlassControl
{
public:
    static constexpr double kSymbolSize = 12;
    static constexpr double kHintSize = Style::FontSize::caption;
    static constexpr double kRadius = Style::Radius::tile;
    // Inside this class the name hides the popovers' common side inset: this one is the padding
    // within the tile, the other the distance from the popover's edge to the tile.
    static constexpr double kPaddingX = Style::Spacing::large;
    static constexpr double kPaddingY = Style::Spacing::medium;
    static constexpr double kSpacing = Style::Spacing::medium;
    static constexpr double kDisabledInk = 0.45;
    static constexpr double kDisabledHint = 0.28;
    static constexpr double kDisabledFill = 0.08;
    static constexpr double kDisabledBorder = 0.12;
    static constexpr double kBorderOpacity = 0.7; // of the ink

    explicit Button(QWidget *parent)
        : GlassControl(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setToolTip(QStringLiteral("Folds the model's input. Your stage stays. Writes .pellumbra/NOW.md first."));
    }

    // The title goes into the button's own text, which sizeHint() and paintEvent() read back. The
    // symbol is a plain member that Qt knows nothing of, so update() is needed for a change of
    // symbol alone.
    void present(const ChipTray::CompactButton &state)
    {
        m_symbol = state.symbol;
        setText(state.title);
        setAccessibleName(state.title);
        setEnabled(state.enabled);
        update();
    }

    // The text follows the platform: Ctrl+Shift+K in words on Linux and Windows, the modifier
    // symbols on macOS, where Qt::CTRL means the Command key. The button draws this text but binds
    // no key itself.
    static QString hint() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K).toString(QKeySequence::NativeText); }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(Style::font(Style::FontSize::callout, Style::Weight::semibold));
        // The taller of text line and symbol sets the height: a line of 16 wins over the 12 of the
        // symbol, and the padding is added above and below. The 4 in the width is the gap between
        // title and keys that paintEvent() also keeps, so change both together.
        const double h = std::max(fm.height(), kSymbolSize) + 2 * kPaddingY;
        return {int(std::ceil(2 * kPaddingX + kSymbolSize + kSpacing + fm.horizontalAdvance(text()) + 4
                              + QFontMetricsF(Style::font(kHintSize, Style::Weight::medium)).horizontalAdvance(hint()))),
                int(std::ceil(h))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const ThemePair colors = pair();
        const QRectF bounds(rect());
        const QPainterPath tile = continuousRoundedRect(bounds, kRadius);
        const bool on = isEnabled();
        painter.fillPath(tile, on ? colors.fill : white(kDisabledFill));
        painter.setPen(QPen(on ? MirlTheme::faded(colors.ink, kBorderOpacity) : white(kDisabledBorder), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen 1 wide is centred on its path, so the path is moved in by 0.5: on a tile 200 wide
        // it runs from 0.5 to 199.5 and the stroke covers 0 to 200. On the full bounds, half of
        // the stroke would be cut off.
        painter.drawPath(continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kRadius));

        const QColor ink = on ? colors.ink : white(kDisabledInk);
        const QColor hintInk = on ? colors.ink : white(kDisabledHint);
        double x = kPaddingX;
        const double mid = height() / 2.0;
        Symbols::paint(painter, QRectF(x, mid - kSymbolSize / 2, kSymbolSize, kSymbolSize), m_symbol, ink,
                       Symbols::Weight::semibold);
        x += kSymbolSize + kSpacing;
        const QFont hintFont = Style::font(kHintSize, Style::Weight::medium);
        const double hintWidth = QFontMetricsF(hintFont).horizontalAdvance(hint());
        painter.setFont(Style::font(Style::FontSize::callout, Style::Weight::semibold));
        painter.setPen(ink);
        // The title gets what is left between the symbol and the keys, less the gap of 4. The keys
        // are measured first, because they are set against the right edge and keep their full
        // width.
        painter.drawText(QRectF(x, 0, width() - x - kPaddingX - hintWidth - 4, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
        painter.setFont(hintFont);
        painter.setPen(hintInk);
        painter.drawText(QRectF(width() - kPaddingX - hintWidth - 1, 0, hintWidth + 1, height()),
                         Qt::AlignRight | Qt::AlignVCenter, hint());
        FocusRing::noteOutline(this, tile);
    }

private:
    struct ThemePair
    {
        QColor fill;
        QColor ink;
    };
    static ThemePair pair()
    {
        // Looked up at each paint, so a new accent shows with the next repaint. The colours travel
        // as names, and QColor::name() without a format leaves out the alpha, so the pair is
        // worked out from opaque colours.
        const TrayActionChrome::Pair p =
            TrayActionChrome::pair(MirlTheme::accent().name(), MirlTheme::elevated().name());
        return {QColor(p.fill), QColor(p.ink)};
    }

    QString m_symbol;
};

CompactSessionRow::CompactSessionRow(AppViewModel &model, std::function<std::optional<QUuid>()> session,
                                     std::function<void()> close, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_session(std::move(session))
    , m_close(std::move(close))
{
    QVBoxLayout *layout = column(this, 8);
    layout->addWidget(new TrayDivider(kSectionDividerOpacity, QMargins(), this));

    auto *buttonBox = new QWidget(this);
    auto *buttonLayout = new QHBoxLayout(buttonBox);
    // The column already puts 8 between its items, so a top margin of 2 makes 10 between the
    // divider and the button. The side margins sit on this box, not on the column, so that the
    // divider can span the full width.
    buttonLayout->setContentsMargins(kPaddingX, 10 - 8, kPaddingX, 0);
    m_button = new Button(buttonBox);
    buttonLayout->addWidget(m_button);
    layout->addWidget(buttonBox);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // The popover closes first; a live run takes the compaction at its
        // next step, an idle session starts it now.
        const std::optional<QUuid> id = m_session();
        // The id is read before closing, so the compaction goes to the session the popover was
        // showing even if closing changes what m_session returns. m_model is still reached through
        // `this` afterwards, so closing must not delete this row at once.
        m_close();
        m_model.compactSelectedSession(id);
    });

    m_line = new TrayText(QString(), Style::font(Style::FontSize::subheadline), trayWhite(0.55), true, this);
    m_line->setPadding(QMargins(kPaddingX, 0, kPaddingX, 0));
    layout->addWidget(m_line);
    m_lastCompact = new TrayText(QString(), Style::font(Style::FontSize::caption), trayWhite(0.38), false, this);
    m_lastCompact->setPadding(QMargins(kPaddingX, 0, kPaddingX, 0));
    layout->addWidget(m_lastCompact);

    m_autoCompact = new ToggleSwitch(QStringLiteral("Auto-compact"), this);
    auto *toggleBox = new QWidget(this);
    auto *toggleLayout = new QHBoxLayout(toggleBox);
    toggleLayout->setContentsMargins(kPaddingX, 0, kPaddingX, 0);
    toggleLayout->addWidget(m_autoCompact);
    layout->addWidget(toggleBox);
    // clicked is sent for the user's clicks but not for setChecked(), so refresh() can set the
    // switch without writing the settings back. The settings are copied whole and one field is
    // changed, which keeps the others as they are.
    connect(m_autoCompact, &QAbstractButton::clicked, this, [this](bool on) {
        AppSettings settings = m_model.settingsStore()->settings();
        settings.autoCompact = on;
        m_model.settingsStore()->setSettings(settings);
    });

    auto *stepperBox = new QWidget(this);
    auto *stepperLayout = new QHBoxLayout(stepperBox);
    stepperLayout->setContentsMargins(kPaddingX, 0, kPaddingX, 0);
    m_budget = new Stepper(ChipTray::kBudgetMinimum, ChipTray::kBudgetMaximum, ChipTray::kBudgetStep, stepperBox);
    stepperLayout->addWidget(m_budget);
    stepperLayout->addStretch(1);
    layout->addWidget(stepperBox);
    connect(m_budget, &Stepper::stepped, this, [this](qint64 value) {
        AppSettings settings = m_model.settingsStore()->settings();
        // A step beyond either end is held at that limit before it is stored. std::clamp needs its
        // three arguments to be of one type, so the two limits must stay qint64 like the value.
        settings.maxAgentIterations = std::clamp(value, ChipTray::kBudgetMinimum, ChipTray::kBudgetMaximum);
        m_model.settingsStore()->setSettings(settings);
    });

    m_sentence = new TrayText(QString(), Style::font(Style::FontSize::caption), trayWhite(0.4), true, this);
    m_sentence->setPadding(QMargins(kPaddingX, 0, kPaddingX, 8));
    layout->addWidget(m_sentence);
    refresh();
}

void CompactSessionRow::refresh()
{
    const std::optional<QUuid> id = m_session();
    // Without a conversation for this id the result is empty; hasTurns is then false and no
    // compaction time is shown, while the settings below are still brought up to date.
    const std::optional<Conversation> conversation = ChatPane(id, false).paneConversation(m_model);
    // A session with a prompt of the user's has a turn; that is known
    // without decoding a session kept undecoded. Only a session without one
    // is looked through.
    const bool hasTurns = conversation
                          && (conversation->messages.firstUserPrompt()
                              || std::any_of(conversation->messages.list().cbegin(), conversation->messages.list().cend(),
                                             [](const ChatMessage &m) {
                                                 // Messages of other roles do not count as a turn, so
                                                 // a session holding nothing but those is presented
                                                 // to compactButton() as having none.
                                                 return m.role == MessageRole::user
                                                        || m.role == MessageRole::assistant;
                                             }));
    const bool queued = m_model.isCompactQueued(id);
    // The id is tested before it is dereferenced: with no session selected nothing counts as live.
    const bool live = id && m_model.runningSessionIDs().contains(*id);
    const ChipTray::CompactButton state = ChipTray::compactButton(hasTurns, queued, live);
    m_button->present(state);
    m_line->setText(state.line);

    QString last;
    // The time is turned into local time before it is split into date and time. The date keeps a
    // fixed order of parts with month names from the locale, while the time follows the locale's
    // short form. An empty text hides the line, so it leaves no gap in the column.
    if (conversation && conversation->compactedAt) {
        const QLocale locale;
        const QDateTime local = conversation->compactedAt->toLocalTime();
        last = QStringLiteral("Last compact ") + locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
               + locale.toString(local.time(), QLocale::ShortFormat);
    }
    m_lastCompact->setText(last);
    m_lastCompact->setVisible(!last.isEmpty());

    const AppSettings &settings = m_model.settingsStore()->settings();
    m_autoCompact->setChecked(settings.autoCompact);
    const qint64 budget = settings.maxAgentIterations;
    m_budget->setValue(budget, QStringLiteral("Soft budget ") + QString::number(budget));
    // The sentence is built from the model, its window and the budget together, so a change in any
    // of them calls for a refresh of this row.
    const QString model = m_model.sessionModel(id);
    m_sentence->setText(ChipTray::budgetSentence(model, ModelCatalog::contextWindowTokens(model), budget));
}

QAbstractButton *CompactSessionRow::compactButton() const
{
    return m_button;
}

QString CompactSessionRow::lineText() const
{
    return m_line->text();
}

QString CompactSessionRow::lastCompactText() const
{
    // The hidden line gives an empty string. isHidden() is asked because refresh() sets it
    // explicitly, so the answer does not depend on the popover being on screen.
    return m_lastCompact->isHidden() ? QString() : m_lastCompact->text();
}

QString CompactSessionRow::budgetText() const
{
    return m_sentence->text();
}

// ---- ContextPopover ---------------------------------------------------------

// "Context window", the counts and the percentage in the zone's colour.
class ContextPopover::Header : public QWidget
{
public:
    explicit Header(QWidget *parent)
        : QWidget(parent)
    {
        // The height is 12 above the line of text and 8 below it. paintEvent() counts on the same
        // 12 for its baseline, so the two must change together.
        setFixedHeight(int(std::ceil(12 + 8 + QFontMetricsF(Style::font(Style::FontSize::callout)).height())));
    }
    void present(const ContextPressure &pressure)
    {
        m_counts = ContextPressure::formatTokens(pressure.usedTokens) + QStringLiteral(" / ")
                   + ContextPressure::formatTokens(pressure.windowTokens);
        m_percent = QLatin1Char('(') + pressure.percentLabel() + QLatin1Char(')');
        m_color = zoneColor(pressure.zone());
        setAccessibleName(QStringLiteral("Context window ") + m_counts + QLatin1Char(' ') + m_percent);
        update();
    }
    QString counts() const { return m_counts; }
    QString percent() const { return m_percent; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QFont title = Style::font(Style::FontSize::callout, Style::Weight::semibold);
        const QFont counts = Style::font(Style::FontSize::callout, Style::Weight::medium);
        const QFontMetricsF fm(title);
        const double baseline = 12 + fm.ascent();
        painter.setFont(title);
        painter.setPen(white(0.78));
        painter.drawText(QPointF(kPaddingX, baseline), QStringLiteral("Context window"));
        // The right side is laid out from the edge inwards. With a width of 280, `right` starts at
        // 266; a percentage 40 wide begins at 226, and the counts end at 218, which is 8 before
        // it. Longer counts grow to the left, towards the title.
        double right = width() - kPaddingX;
        const double percentWidth = fm.horizontalAdvance(m_percent);
        painter.setPen(MirlTheme::faded(m_color, 0.95));
        painter.drawText(QPointF(right - percentWidth, baseline), m_percent);
        right -= percentWidth + 8;
        painter.setFont(counts);
        painter.setPen(white(0.92));
        painter.drawText(QPointF(right - QFontMetricsF(counts).horizontalAdvance(m_counts), baseline), m_counts);
    }

private:
    QString m_counts;
    QString m_percent;
    QColor m_color;
};

// The bar: a track and the filled part in the zone's colour, at least a stub.
class ContextPopover::Bar : public QWidget
{
public:
    static constexpr double kHeight = 5;
    static constexpr double kStub = 4;

    explicit Bar(QWidget *parent)
        : QWidget(parent)
    {
        // The bar is drawn in the top 5 of the 17; the other 12 are the gap to the divider below,
        // as the column itself has no spacing.
        setFixedHeight(int(kHeight) + 12);
    }
    void present(const ContextPressure &pressure)
    {
        // A ratio above 1 fills the track and no more: 1.3 is drawn like 1. The percentage in the
        // header comes from the pressure itself and does not pass through this limit.
        m_fraction = std::clamp(pressure.ratio, 0.0, 1.0);
        m_color = zoneColor(pressure.zone());
        update();
    }
    // The filled width for a bar `width` wide.
    double fillWidth(double width) const { return std::max(std::max(width, 1.0) * m_fraction, kStub); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track(kPaddingX, 0, width() - 2 * kPaddingX, kHeight);
        painter.fillPath(FrostShape::capsule().path(track), white(0.1));
        // For a bar 300 wide the track is 300 - 28 = 272. A fraction of 0.25 fills 68; one of 0.01
        // would give 2.72 and is raised to the stub of 4, as is 0. The outer min keeps the stub
        // inside a track narrower than 4.
        const QRectF fill(track.left(), 0, std::min(fillWidth(track.width()), track.width()), kHeight);
        painter.fillPath(FrostShape::capsule().path(fill), MirlTheme::faded(m_color, 0.95));
    }

private:
    double m_fraction = 0;
    QColor m_color;
};

// The zone: a dot, its name and its sentence.
class ContextPopover::ZoneRow : public QWidget
{
public:
    static constexpr double kDot = 7;

    explicit ZoneRow(QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(kPaddingX, 10, kPaddingX, 10);
        layout->setSpacing(10);
        m_dot = new QWidget(this);
        m_dot->setFixedSize(int(kDot), int(dotTop() + kDot));
        m_dot->installEventFilter(this);
        layout->addWidget(m_dot, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_label = new TrayText(QString(), Style::font(Style::FontSize::callout, Style::Weight::semibold), trayWhite(0.92),
                               false, this);
        m_sentence = new TrayText(QString(), Style::font(Style::FontSize::subheadline), trayWhite(0.55), true, this);
        texts->addWidget(m_label);
        texts->addWidget(m_sentence);
        layout->addLayout(texts, 1);
    }
    void present(const ContextPressure &pressure)
    {
        m_color = zoneColor(pressure.zone());
        m_label->setText(ContextPressure::zoneLabel(pressure.zone()));
        m_sentence->setText(ContextPressure::zoneSentence(pressure.zone()));
        // The dot is painted from m_color by this row's event filter, so it must be told to
        // repaint; the row's own update() is not what redraws it when only the colour changes.
        m_dot->update();
    }
    QString label() const { return m_label->text(); }
    QString sentence() const { return m_sentence->text(); }
    // The dot sits on the middle of the label's line.
    static double dotTop()
    {
        return (QFontMetricsF(Style::font(Style::FontSize::callout, Style::Weight::semibold)).height() - kDot) / 2;
    }
    QColor color() const { return m_color; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Paints the dot in place of the plain widget, which spares a class for it. Returning true
        // ends the event here; other events go on to the base class and reach the dot as usual.
        if (watched == m_dot && event->type() == QEvent::Paint) {
            QPainter painter(m_dot);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_color);
            painter.drawEllipse(QRectF(0, dotTop(), kDot, kDot));
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget *m_dot;
    TrayText *m_label;
    TrayText *m_sentence;
    QColor m_color;
};

// The model the figure refers to and its window.
class ContextPopover::ModelRow : public QWidget
{
public:
    explicit ModelRow(QWidget *parent)
        : QWidget(parent)
    {
        // The texts are centred vertically, so the 20 added to the line height comes out as about
        // 10 above and 10 below.
        setFixedHeight(int(std::ceil(20 + QFontMetricsF(Style::font(Style::FontSize::callout)).height())));
    }
    void present(const QString &title, qint64 window)
    {
        m_title = title;
        m_window = ContextPressure::formatTokens(window) + QStringLiteral(" window");
        setAccessibleName(m_title + QStringLiteral(", ") + m_window);
        update();
    }
    QString title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const double mid = height() / 2.0;
        // The symbol is 11 wide in a cell of 14, so 1.5 on each side centres it; the title's x
        // below counts the full cell.
        Symbols::paint(painter, QRectF(kPaddingX + 1.5, mid - 5.5, 11, 11), QStringLiteral("cpu"), white(0.45),
                       Symbols::Weight::semibold);
        const QFont windowFont = Style::font(Style::FontSize::subheadline, Style::Weight::medium);
        const double windowWidth = QFontMetricsF(windowFont).horizontalAdvance(m_window);
        const double right = width() - kPaddingX;
        painter.setFont(windowFont);
        painter.setPen(white(0.45));
        painter.drawText(QRectF(right - windowWidth - 1, 0, windowWidth + 1, height()), Qt::AlignRight | Qt::AlignVCenter,
                         m_window);
        const QFont titleFont = Style::font(Style::FontSize::callout, Style::Weight::medium);
        const double x = kPaddingX + 14 + 8;
        // The window size keeps its full width and the title takes the rest. With a width of 300
        // and a size text 80 wide, `right` is 286, x is 14 + 14 + 8 = 36 and the room 286 - 80 - 8
        // - 36 = 162; a longer title ends in an ellipsis.
        const double room = right - windowWidth - 8 - x;
        painter.setFont(titleFont);
        painter.setPen(white(0.85));
        painter.drawText(QRectF(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(titleFont).elidedText(m_title, Qt::ElideRight, room));
    }

private:
    QString m_title;
    QString m_window;
};

// The link to the service's usage page.
class ContextPopover::Link : public GlassControl
{
public:
    explicit Link(QWidget *parent)
        : GlassControl(parent)
    {
        setText(ChipTray::usageLinkLabel());
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(int(std::ceil(2 + QFontMetricsF(font()).height() + 2)));
    }
    QSize sizeHint() const override
    {
        // The 20 holds what paintEvent() puts after the text: 1 of slack in the text's rectangle,
        // a gap of 6 and the arrow of 10, which makes 17.
        return {int(QFontMetricsF(font()).horizontalAdvance(text())) + 20, height()};
    }
    // Hides QWidget::font() inside this class, so that the height, the size hint and the painting
    // all measure with the same style font, whatever font the widget has inherited.
    static QFont font() { return Style::font(Style::FontSize::callout, Style::Weight::semibold); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QColor ink(TrayActionChrome::pair(MirlTheme::accent().name(), MirlTheme::elevated().name()).ink);
        painter.setFont(font());
        painter.setPen(ink);
        const QFontMetricsF fm(font());
        const QRectF textRect(0, 2, fm.horizontalAdvance(text()) + 1, height() - 2);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
        Symbols::paint(painter, QRectF(textRect.right() + 6, textRect.center().y() - 5, 10, 10),
                       QStringLiteral("arrow.up.right"), ink, Symbols::Weight::bold);
        // The text starts at the widget's left edge, so the focus outline is widened by 4 on that
        // side to keep off the first letter.
        FocusRing::noteOutline(this, continuousRoundedRect(QRectF(rect()).adjusted(-4, 0, 0, 0), Style::Radius::tile));
    }
};

// The session and close functions are copied into the base, not moved as in the menus, because the
// constructor hands both on to the compaction row further down. Moving them here would leave that
// row with emptied functions.
ContextPopover::ContextPopover(AppViewModel &model, SessionSource session, std::function<void()> close,
                               std::function<ContextPressure()> pressure, QWidget *parent)
    : TrayPopoverContent(model, session, close, kWidth, parent)
    , m_source(std::move(pressure))
{
    setAccessibleName(QStringLiteral("Context window"));
    QVBoxLayout *layout = column(this, 0);
    m_header = new Header(this);
    layout->addWidget(m_header);
    m_bar = new Bar(this);
    layout->addWidget(m_bar);
    layout->addWidget(new TrayDivider(kSectionDividerOpacity, QMargins(), this));
    m_zone = new ZoneRow(this);
    layout->addWidget(m_zone);
    layout->addWidget(new TrayDivider(kSectionDividerOpacity, QMargins(), this));
    m_modelRow = new ModelRow(this);
    layout->addWidget(m_modelRow);
    layout->addWidget(new TrayDivider(kSectionDividerOpacity, QMargins(), this));

    auto *plan = new QWidget(this);
    QVBoxLayout *planLayout = column(plan, 6, QMargins(kPaddingX, 10, kPaddingX, 8));
    planLayout->addWidget(new TrayText(QStringLiteral("Plan usage"),
                                       Style::font(Style::FontSize::subheadline, Style::Weight::semibold), trayWhite(0.45),
                                       false, plan));
    planLayout->addWidget(new TrayText(QStringLiteral("Qelvon does not expose Pellumbra weekly/plan quota on this login "
                                                      "path. Open their usage page for the real counters."),
                                       Style::font(Style::FontSize::subheadline), trayWhite(0.55), true, plan));
    m_usageLink = new Link(plan);
    // The capture refers to the AppViewModel itself, not to a local of the constructor, so it
    // stays valid for as long as the model lives; the model must outlive the popover. When the
    // page cannot be opened, the user is told through the model's error message.
    connect(m_usageLink, &QAbstractButton::clicked, this, [&model] {
        if (!OutsideLinks::open(ChipTray::usageURL()))
            model.setErrorMessage(Desktop::pageNotOpened(ChipTray::usageURL()));
    });
    planLayout->addWidget(m_usageLink);
    layout->addWidget(plan);

    m_compact = new CompactSessionRow(model, session, close, this);
    layout->addWidget(m_compact);

    m_footer = new TrayText(QString(), Style::font(Style::FontSize::caption), trayWhite(0.38), true, this);
    m_footer->setPadding(QMargins(kPaddingX, 0, kPaddingX, 12));
    layout->addWidget(m_footer);
    refresh();
}

void ContextPopover::refresh()
{
    // The pressure is fetched once and kept, so that header, bar, zone, window size and footer
    // show the same reading. Calling the source for each part could mix two states of a session
    // that is running.
    m_pressure = m_source();
    m_header->present(m_pressure);
    m_bar->present(m_pressure);
    m_zone->present(m_pressure);
    const QString model = m_model.sessionModel(session());
    const std::optional<MirlModelOption> option = ModelCatalog::option(model);
    // A custom id has no catalogue entry, so the id itself serves as the title. The window size
    // comes from the pressure, not from the catalogue, so it is the one the percentage was worked
    // out against.
    m_modelRow->present(option ? option->title : model, m_pressure.windowTokens);
    // The compaction row has no part in the reading above: it looks up its own session and
    // settings, and it is refreshed from here so that the whole popover is updated by one call.
    m_compact->refresh();
    m_footer->setText(m_pressure.helpText());
}

QString ContextPopover::zoneLabel() const
{
    return m_zone->label();
}

QString ContextPopover::zoneSentence() const
{
    return m_zone->sentence();
}

QString ContextPopover::modelTitle() const
{
    return m_modelRow->title();
}

QAbstractButton *ContextPopover::usageLink() const
{
    return m_usageLink;
}
