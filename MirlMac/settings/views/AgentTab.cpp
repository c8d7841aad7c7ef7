/*
 * Builds the agent settings tab, with a memories card on top and a card of run settings below it.
 * A control's click copies the settings out of the store, changes a field and writes the copy
 * back; the settingsChanged signal sets the controls from the store again. The chosen name, the
 * pane and the pending deletion live in the SettingsView, while the section keeps the roster.
 * Choosing a name or pane stores the choice, then rebuilds everything under the switch. A deletion
 * runs from requestDelete through a dialog to confirmDelete or cancelDelete, and both clear the
 * pending choice.
 */
#include "AgentTab.h"

#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "SettingsSection.h"
#include "session/AppViewModel.h"
#include "store/SettingsStore.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "kit/AlertBox.h"
#include "kit/FocusRing.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPanePadX = 10;
constexpr double kPanePadY = 6;
constexpr double kPaneRadius = 8;
constexpr double kPaneSelectedFill = 0.10;
constexpr double kPaneFill = 0.04;
// Reserved between name and mark. It is counted even for an entry without a mark, both in the size
// hint and when the name is shortened.
constexpr double kMinNameGap = 8;

// This word goes to AgentMemoryStore::deleteList and to revealMemoryFile, so it is an argument
// they act on, not a label to reword or translate.
QString paneWord(SettingsView::MemoryPane pane)
{
    return pane == SettingsView::MemoryPane::work ? QStringLiteral("work") : QStringLiteral("memories");
}

// A roster row: the name and, when there is one, the mark at the far end.
class NameRow : public QAbstractButton
{
public:
    // The selected state is fixed for the row's lifetime. A new selection shows because rebuild
    // makes new rows, not because old ones are updated.
    NameRow(const AgentMemoryStore::ListedName &entry, bool selected, QWidget *parent)
        : QAbstractButton(parent)
        , m_entry(entry)
        , m_selected(selected)
    {
        setText(entry.name);
        setAccessibleName(entry.name);
        setFocusPolicy(Qt::StrongFocus);
        setFont(Style::font(Style::FontSize::callout));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Widths are summed as fractions and rounded up once, so the text is not cut by a lost
        // part of a pixel. A name 60.2 wide with a mark 12.5 wide gives 60.2 + 8 + 12.5 + 16 =
        // 96.7, so 97.
        const QFontMetricsF fm(font());
        const double w = fm.horizontalAdvance(m_entry.name) + kMinNameGap + fm.horizontalAdvance(m_entry.mark);
        return {int(std::ceil(w + 2 * MemoriesSection::kRowPadX)),
                int(std::ceil(fm.height() + 2 * MemoriesSection::kRowPadY))};
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        if (m_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(WhiteInk::white(MemoriesSection::kRowSelectedFill));
            p.drawRoundedRect(r, MemoriesSection::kRowRadius, MemoriesSection::kRowRadius);
        }
        // Text is inset at the sides only. The full height stays available, so the vertical
        // centring in both drawText calls refers to the whole row.
        const QRectF inner = r.adjusted(MemoriesSection::kRowPadX, 0, -MemoriesSection::kRowPadX, 0);
        p.setFont(font());
        const QFontMetricsF fm(font());
        const double markWidth = m_entry.mark.isEmpty() ? 0 : fm.horizontalAdvance(m_entry.mark);
        if (!m_entry.mark.isEmpty()) {
            p.setPen(WhiteInk::white(WhiteInk::tertiary));
            p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, m_entry.mark);
        }
        p.setPen(WhiteInk::white(WhiteInk::strong));
        // The mark keeps its full width and the name gives way. With 100 inside the padding and a
        // mark of 30, the name gets 62 and is elided beyond that. In a very narrow row the
        // difference turns negative, and the floor of 0 keeps a negative width from elidedText.
        const double nameWidth = std::max(0.0, inner.width() - markWidth - kMinNameGap);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(m_entry.name, Qt::ElideRight, nameWidth));
        // The outline is handed over at each paint, so it follows the row's current size after a
        // resize.
        QPainterPath outline;
        outline.addRoundedRect(r, MemoriesSection::kRowRadius, MemoriesSection::kRowRadius);
        FocusRing::noteOutline(this, outline);
    }

private:
    AgentMemoryStore::ListedName m_entry;
    bool m_selected;
};

// A pane button: "Work" or "Top 10 Memories" on a small tile.
class PaneButton : public QAbstractButton
{
public:
    // As with the roster rows, the selected state is set once here; selectPane changes the look by
    // having both tiles built again.
    PaneButton(const QString &title, bool selected, QWidget *parent) : QAbstractButton(parent), m_selected(selected)
    {
        setText(title);
        setAccessibleName(title);
        setFocusPolicy(Qt::StrongFocus);
        setFont(Style::font(Style::FontSize::caption, Style::Weight::semibold));
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(font());
        return {int(std::ceil(fm.horizontalAdvance(text()) + 2 * kPanePadX)), int(std::ceil(fm.height() + 2 * kPanePadY))};
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // An unselected tile still gets a faint fill, unlike an unselected roster row, which
        // paints no background.
        p.setBrush(WhiteInk::white(m_selected ? kPaneSelectedFill : kPaneFill));
        p.drawRoundedRect(QRectF(rect()), kPaneRadius, kPaneRadius);
        p.setFont(font());
        p.setPen(WhiteInk::white(m_selected ? WhiteInk::strong : WhiteInk::secondary));
        p.drawText(rect(), Qt::AlignCenter, text());
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), kPaneRadius, kPaneRadius);
        FocusRing::noteOutline(this, outline);
    }

private:
    bool m_selected;
};

// Installs the layout on the widget, which then owns it. The spacing constants are doubles while
// Qt takes whole pixels, so a fraction would be dropped, not rounded.
QVBoxLayout *columnLayout(QWidget *widget, double spacing)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(spacing));
    return layout;
}

} // namespace

// ---- MemoriesSection --------------------------------------------------------------

MemoriesSection::MemoriesSection(SettingsView &view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_store(*view.app().settingsStore())
{
    auto *outer = columnLayout(this, 0);
    auto *section = new SettingsSection(QStringLiteral("Memories"), QStringLiteral("person.2"), this);
    outer->addWidget(section);

    m_toggle = new ToggleSwitch(QStringLiteral("Collect memories"), section);
    m_toggle->setChecked(m_store.settings().namedAgentsEnabled);
    // The handler hangs on clicked, which setChecked does not emit. The settingsChanged handler
    // below can therefore set the switch without starting another write.
    connect(m_toggle, &QAbstractButton::clicked, this, [this](bool on) {
        // Two writes: the switch itself, then the note that the user was asked.
        AppSettings first = m_store.settings();
        first.namedAgentsEnabled = on;
        m_store.setSettings(first);
        // The settings are read again instead of reusing the first copy, so the second write
        // builds on what the store holds after the first one and cannot put back older values.
        AppSettings second = m_store.settings();
        second.namedAgentsAsked = true;
        m_store.setSettings(second);
    });
    connect(&m_store, &SettingsStore::settingsChanged, this,
            [this] { m_toggle->setChecked(m_store.settings().namedAgentsEnabled); });
    section->addContent(m_toggle);
    section->addContent(TextStyles::caption2(
                            QStringLiteral("On, a named agent can keep new work lines and memories. Off, nothing new is "
                                           "collected. What is already here stays until you delete it. These lists are "
                                           "not edited here."),
                            WhiteInk::source(WhiteInk::tertiary))
                            ->wrapping());
    // Holds everything that rebuild throws away. The switch and its note sit outside it, so they
    // survive a change of selection.
    m_content = new QWidget(section);
    m_contentLayout = columnLayout(m_content, SettingsCard::kSpacing);
    section->addContent(m_content);
    // Has to come last: it ends in rebuild, which uses m_content and m_contentLayout.
    reloadMemories();
}

// Reads the roster afresh, then drops a selection whose name is no longer in it, so that rebuild
// does not ask for the card of a vanished name. A name still present stays selected across the
// reload.
void MemoriesSection::reloadMemories()
{
    m_roster = AgentMemoryStore::roster();
    if (m_view.selectedMemoryName) {
        const bool present = std::any_of(m_roster.begin(), m_roster.end(), [&](const auto &entry) {
            return entry.name == *m_view.selectedMemoryName;
        });
        if (!present)
            m_view.selectedMemoryName.reset();
    }
    rebuild();
}

// The name is not checked against the roster here. If the store has no card for it, rebuild shows
// the "Choose a name." line instead of a detail. The roster is not read again either; that is left
// to reloadMemories.
void MemoriesSection::selectName(const QString &name)
{
    m_view.selectedMemoryName = name;
    rebuild();
}

// The pane is kept apart from the name, so choosing another name leaves the same pane open.
void MemoriesSection::selectPane(SettingsView::MemoryPane pane)
{
    m_view.memoryPane = pane;
    rebuild();
}

// Replaces the whole content area from m_roster and the choices in the view. Three outcomes are
// possible: a single hint for an empty roster, the roster with a "Choose a name." line, or the
// roster with the detail of the selected card.
void MemoriesSection::rebuild()
{
    // The keyboard stays on the control the user used (the name row or pane
    // tile clicked), in its new build, rather than moving on to whatever
    // control comes next once the old one goes.
    QWidget *focus = QApplication::focusWidget();
    // Taken before the loop below, because hiding the focused widget moves the focus elsewhere. It
    // stays empty when the focus lies outside this area, and the function then returns without
    // touching the focus.
    const QString focusedName = focus && m_content->isAncestorOf(focus) ? focus->accessibleName() : QString();
    // The sender of the click that led here may be among the old widgets.
    while (QLayoutItem *item = m_contentLayout->takeAt(0)) {
        // Hiding takes effect at once, so old and new rows are not seen together, while
        // deleteLater puts off the destruction until control is back in the event loop. Deleting a
        // button directly could destroy it while its own clicked signal is still being delivered.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which the caller must free. For a widget this is just
        // the layout's wrapper, so deleting it leaves the widget to deleteLater.
        delete item;
    }
    if (m_roster.isEmpty()) {
        m_contentLayout->addWidget(TextStyles::caption(QStringLiteral("No names yet. A session stays unnamed until you grant one."),
                                                         WhiteInk::source(WhiteInk::secondary), m_content)
                                       ->wrapping());
        return;
    }
    auto *roster = new QWidget(m_content);
    auto *rosterLayout = columnLayout(roster, kRosterSpacing);
    for (const auto &entry : std::as_const(m_roster))
        rosterLayout->addWidget(nameButton(entry, roster));
    m_contentLayout->addWidget(roster);

    // Stays empty both when nothing is selected and when the store returns no card, so the two
    // cases share the same hint below.
    std::optional<AgentMemoryStore::ListedCard> card;
    if (m_view.selectedMemoryName)
        card = AgentMemoryStore::card(*m_view.selectedMemoryName);
    if (card)
        m_contentLayout->addWidget(detail(*card, m_content));
    else
        m_contentLayout->addWidget(
            TextStyles::caption(QStringLiteral("Choose a name."), WhiteInk::source(WhiteInk::secondary), m_content));
    if (focusedName.isEmpty())
        return;
    for (QAbstractButton *button : m_content->findChildren<QAbstractButton *>())
        if (button->accessibleName() == focusedName && button->focusPolicy() != Qt::NoFocus) {
            button->setFocus(Qt::OtherFocusReason);
            break;
        }
}

QWidget *MemoriesSection::nameButton(const AgentMemoryStore::ListedName &entry, QWidget *parent)
{
    // The selection is an optional. When it is empty it equals no name, so no row is drawn as
    // selected.
    auto *row = new NameRow(entry, m_view.selectedMemoryName == entry.name, parent);
    // Copied for the click handler, since entry refers to an element of m_roster, and
    // reloadMemories replaces that list while the handler may still exist.
    const QString name = entry.name;
    connect(row, &QAbstractButton::clicked, this, [this, name] { selectName(name); });
    return row;
}

// Builds the part for a single card from top to bottom: head line, "Who" line, pane tiles, note,
// list and the two buttons. Empty fields of the card add no widget, so they leave no blank line or
// extra spacing.
QWidget *MemoriesSection::detail(const AgentMemoryStore::ListedCard &card, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *outer = columnLayout(box, 0);
    outer->addSpacing(int(kDetailTop));
    auto *column = new QVBoxLayout;
    column->setSpacing(int(kDetailSpacing));
    outer->addLayout(column);

    // Collecting the parts first puts the dot between two parts and nowhere else. A mark "A" and a
    // tagline "b" give "A · b"; with the tagline alone there is no dot.
    QStringList head;
    if (!card.mark.isEmpty())
        head << card.mark;
    if (!card.tagline.isEmpty())
        head << card.tagline;
    if (!head.isEmpty())
        column->addWidget(TextStyles::caption(head.join(QStringLiteral(" · ")), WhiteInk::source(WhiteInk::secondary), box)
                              ->wrapping());
    if (!card.who.isEmpty())
        column->addWidget(TextStyles::caption2(QStringLiteral("Who: ") + card.who, WhiteInk::source(WhiteInk::tertiary), box)
                              ->wrapping());

    auto *panes = new QHBoxLayout;
    panes->setSpacing(int(kPaneGap));
    panes->addWidget(paneButton(QStringLiteral("Work"), SettingsView::MemoryPane::work, box));
    panes->addWidget(paneButton(QStringLiteral("Top 10 Memories"), SettingsView::MemoryPane::memories, box));
    panes->addStretch(1);
    column->addLayout(panes);

    // Read once so that the note, the list and both button titles agree on the same pane.
    const bool work = m_view.memoryPane == SettingsView::MemoryPane::work;
    column->addWidget(
        TextStyles::caption2(work ? QStringLiteral("Last work done stays on top. The agent does not reorder this. Not edited here.")
                                    : QStringLiteral("The agent orders these. A line is here so you can read it and feel who "
                                                     "they have been with you. Not edited here."),
                               WhiteInk::source(WhiteInk::tertiary), box)
            ->wrapping());
    column->addWidget(work ? lines(card.work, QStringLiteral("No work lines yet."), box)
                           : lines(card.memories, QStringLiteral("No memories yet."), box));

    auto *reveal = new ActionButton(work ? QStringLiteral("Show the work file") : QStringLiteral("Show the memories file"),
                                      ActionButton::Look::bordered, box);
    // Name and pane are captured by value. The card belongs to a local variable in rebuild and is
    // gone by the time of a click. The captured pane also matches the button's title, because
    // switching panes builds new buttons.
    const QString name = card.name;
    const SettingsView::MemoryPane pane = m_view.memoryPane;
    connect(reveal, &QAbstractButton::clicked, this,
            [this, name, pane] { m_view.app().revealMemoryFile(name, paneWord(pane)); });
    auto *remove = new ActionButton(work ? QStringLiteral("Delete all work lines") : QStringLiteral("Delete all memories"),
                                      ActionButton::Look::bordered, box);
    connect(remove, &QAbstractButton::clicked, this, [this, pane] { requestDelete(pane); });
    // A row of its own with a stretch behind it keeps each button at the left, instead of letting
    // the column widen it.
    for (ActionButton *button : {reveal, remove}) {
        auto *row = new QHBoxLayout;
        row->addWidget(button);
        row->addStretch(1);
        column->addLayout(row);
    }
    return box;
}

// Clicking the tile that is already selected is not filtered out; it rebuilds the same view.
QWidget *MemoriesSection::paneButton(const QString &title, SettingsView::MemoryPane pane, QWidget *parent)
{
    auto *button = new PaneButton(title, m_view.memoryPane == pane, parent);
    connect(button, &QAbstractButton::clicked, this, [this, pane] { selectPane(pane); });
    return button;
}

// Shows the list in the order given, numbered from 1, or the given sentence when there is nothing
// to number. The returned widget belongs to the parent passed in.
QWidget *MemoriesSection::lines(const QStringList &list, const QString &empty, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = columnLayout(box, kLineSpacing);
    if (list.isEmpty()) {
        column->addWidget(TextStyles::caption(empty, WhiteInk::source(WhiteInk::secondary), box));
        return box;
    }
    for (int i = 0; i < list.size(); ++i)
        column->addWidget(TextStyles::caption(QString::number(i + 1) + QStringLiteral(". ") + list.at(i),
                                                WhiteInk::source(WhiteInk::strong), box)
                              ->wrapping()
                              ->selectable());
    // Nothing is cut off here. With 12 lines all 12 are listed, followed by "The agent keeps ten.
    // This file has 12."; with exactly 10 the note is left out.
    if (list.size() > kKeptLines)
        column->addWidget(TextStyles::caption2(QStringLiteral("The agent keeps ten. This file has ") +
                                                     QString::number(list.size()) + QStringLiteral("."),
                                                 WhiteInk::source(WhiteInk::tertiary), box));
    return box;
}

// Reads the pending deletion, not the pane on display, so requestDelete has to store it first. An
// empty pending value is unequal to work and would give the memories wording.
QString MemoriesSection::deleteDialogTitle() const
{
    const QString name = m_view.selectedMemoryName.value_or(QStringLiteral("this name"));
    return m_view.pendingMemoryDelete == SettingsView::MemoryPane::work
               ? QStringLiteral("Delete all work lines for ") + name + QStringLiteral("?")
               : QStringLiteral("Delete all memories for ") + name + QStringLiteral("?");
}

QString MemoriesSection::deleteDialogMessage() const
{
    const QString name = m_view.selectedMemoryName.value_or(QStringLiteral("this name"));
    return m_view.pendingMemoryDelete == SettingsView::MemoryPane::work
               ? QStringLiteral("This removes every work line for ") + name +
                     QStringLiteral(", including the archive of that list. Top 10 Memories stay. The name stays. You "
                                    "cannot undo this from here.")
               : QStringLiteral("This removes every memory for ") + name +
                     QStringLiteral(", including the archive of that list. Work stays. The name stays. You cannot undo "
                                    "this from here.");
}

void MemoriesSection::requestDelete(SettingsView::MemoryPane pane)
{
    // Stored before the dialog is made, because both text functions read it, and confirmDelete
    // later takes the list to delete from it.
    m_view.pendingMemoryDelete = pane;
    // A dialog from an earlier request is dropped before its pointer is overwritten. m_dialog is a
    // QPointer, so it turns null by itself once the dialog it points to is destroyed.
    if (m_dialog)
        m_dialog->deleteLater();
    m_dialog = AlertBox::make(this, QMessageBox::Warning, deleteDialogTitle(), deleteDialogMessage());
    QPushButton *del = m_dialog->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    m_dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    connect(m_dialog, &QMessageBox::finished, this, [this, del] {
        // Only "Delete" deletes; any other end of the dialog cancels.
        if (m_dialog && m_dialog->clickedButton() == del)
            confirmDelete();
        else
            cancelDelete();
    });
    // open() returns at once instead of waiting for an answer. The result arrives later through
    // finished, so nothing after this call may assume a decision.
    m_dialog->open();
}

// Needs both a pending list and a selected name; if either is missing, nothing is deleted and the
// pending value is just cleared. After an attempt the roster and card are read again whether or
// not it succeeded, so the display comes from the store and not from an assumed result.
void MemoriesSection::confirmDelete()
{
    if (m_view.pendingMemoryDelete && m_view.selectedMemoryName) {
        const QString answer =
            AgentMemoryStore::deleteList(*m_view.selectedMemoryName, paneWord(*m_view.pendingMemoryDelete));
        // A list the disk would not let go of says so; the list shown is the one kept.
        if (answer.startsWith(QLatin1String("REFUSED: "))) {
            // 9 is the length of "REFUSED: ", so the two must change together. "REFUSED: file is
            // locked" becomes "File is locked" in the banner.
            QString text = answer.mid(9);
            text[0] = text[0].toUpper();
            m_view.setBanner(SettingsBanner::error(text));
        }
        reloadMemories();
    }
    m_view.pendingMemoryDelete.reset();
}

// Leaves the selection and the widgets alone. Nothing on display depends on the pending value, so
// no rebuild is needed.
void MemoriesSection::cancelDelete()
{
    m_view.pendingMemoryDelete.reset();
}

// ---- AgentTab ---------------------------------------------------------------------

qint64 AgentTab::wholeSeconds(double seconds)
{
    // NaN has to be caught first: each comparison with it is false, so it would slip past both
    // range checks and reach a conversion that is undefined for it.
    if (std::isnan(seconds))
        return 0;
    // 2^63 is the first double past the 64-bit range.
    constexpr double limit = 9223372036854775808.0;
    // The test includes equality because 2^63 itself does not fit; the largest value is one less.
    if (seconds >= limit)
        return std::numeric_limits<qint64>::max();
    // Strictly less, because -2^63 does fit in 64 bits and can go through the normal conversion.
    if (seconds < -limit)
        return std::numeric_limits<qint64>::min();
    // Cuts towards zero: 90.9 gives 90 and -1.5 gives -1. The checks above guarantee that the
    // result fits.
    return qint64(std::trunc(seconds));
}

AgentTab::AgentTab(SettingsView &view, QWidget *parent) : QWidget(parent), m_store(*view.app().settingsStore())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); // as wide as the column
    auto *tab = columnLayout(this, SettingsView::kColumnSpacing);
    m_memories = new MemoriesSection(view, this);
    tab->addWidget(m_memories);

    auto *run = new SettingsSection(QStringLiteral("Run"), QStringLiteral("gearshape.2"), this);
    auto note = [](const QString &text) {
        return TextStyles::caption2(text, WhiteInk::source(WhiteInk::tertiary))->wrapping();
    };
    m_budget = new Stepper(kBudgetMin, kBudgetMax, kBudgetStep, run);
    connect(m_budget, &Stepper::stepped, this, [this](qint64 value) {
        AppSettings next = m_store.settings();
        // Bounds what is written from here, so 203 would be stored as 200. refresh does not clamp,
        // so a value outside the range that came from elsewhere is shown as it is.
        next.maxAgentIterations = std::clamp(value, kBudgetMin, kBudgetMax);
        m_store.setSettings(next);
    });
    run->addContent(m_budget);
    run->addContent(note(QStringLiteral("Soft budget only. Long tasks compact if needed, then auto-continue up to a "
                                        "safety ceiling. Stop cancels anytime. Never infinite.")));
    m_autoCompact = new ToggleSwitch(QStringLiteral("Auto-compact"), run);
    connect(m_autoCompact, &QAbstractButton::clicked, this, [this](bool on) {
        // The whole settings object is copied and a single field changed, since setSettings takes
        // the complete set. Building a fresh AppSettings here would reset the other fields.
        AppSettings next = m_store.settings();
        next.autoCompact = on;
        m_store.setSettings(next);
    });
    run->addContent(m_autoCompact);
    run->addContent(note(QStringLiteral("Folds the model's input around 60% of the window, or at the soft budget. "
                                        "Stage scrollback stays. Writes .pellumbra/NOW.md first.")));
    m_webSearch = new ToggleSwitch(QStringLiteral("Web search"), run);
    connect(m_webSearch, &QAbstractButton::clicked, this, [this](bool on) {
        AppSettings next = m_store.settings();
        next.webSearchEnabled = on;
        m_store.setSettings(next);
    });
    run->addContent(m_webSearch);
    run->addContent(note(QStringLiteral("Qelvon server-side search on Build. Docs, APIs, current facts. Off if you "
                                        "want local files only.")));
    m_timeout = new Stepper(kTimeoutMin, kTimeoutMax, kTimeoutStep, run);
    connect(m_timeout, &Stepper::stepped, this, [this](qint64 value) {
        AppSettings next = m_store.settings();
        // The stepper hands over whole seconds, so a fraction in the stored time-out is gone after
        // the first step.
        next.shellTimeoutSeconds = double(value);
        m_store.setSettings(next);
    });
    run->addContent(m_timeout);
    tab->addWidget(run);

    // The same function does the first fill and later updates, so a change made elsewhere in the
    // settings reaches these controls too. It must run after the four controls exist.
    connect(&m_store, &SettingsStore::settingsChanged, this, &AgentTab::refresh);
    refresh();
}

// Copies from the store to the controls. The switches write on clicked, which setChecked does not
// emit, so refreshing them causes no write back.
void AgentTab::refresh()
{
    const AppSettings &s = m_store.settings();
    m_budget->setValue(s.maxAgentIterations, QStringLiteral("Soft tool budget: ") + QString::number(s.maxAgentIterations));
    const qint64 timeout = wholeSeconds(s.shellTimeoutSeconds);
    m_timeout->setValue(timeout, QStringLiteral("Shell timeout: ") + QString::number(timeout) + QStringLiteral("s"));
    m_autoCompact->setChecked(s.autoCompact);
    m_webSearch->setChecked(s.webSearchEnabled);
}
