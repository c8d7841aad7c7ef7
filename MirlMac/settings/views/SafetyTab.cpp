/*
 * Shows the tool guard picker and two editors for trusted entries, and writes changes back to the
 * settings. SafetyTab builds the sections once, then refresh() copies the stored settings into
 * them at the start and again on each settingsChanged. TrustListEditor keeps no list of its own:
 * it reads and writes through two callbacks, which here reach one member of AppSettings each. An
 * edit therefore goes to the store first, and the rows follow when the change signal leads back to
 * refresh(). TrustRow draws one entry and leaves the click on its button to the editor.
 */
#include "SafetyTab.h"

#include "agent/AgentWalls.h"
#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "SettingsSection.h"
#include "SettingsView.h"
#include "session/AppViewModel.h"
#include "store/SettingsStore.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/UISkin.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <algorithm>
#include <array>

namespace {

constexpr double kRemoveSide = 14;
constexpr double kRowRadius = 8;
constexpr double kRowFill = 0.06; // white

// Same order as the labels given to the picker, because its index is used directly here: index 1
// is "Balanced" and picks ToolGuardMode::balanced. Change both together.
constexpr std::array<ToolGuardMode, 3> kGuards{ToolGuardMode::ask, ToolGuardMode::balanced, ToolGuardMode::yolo};

// One stored entry on its tile.
class TrustRow : public QWidget
{
public:
    TrustRow(const QString &entry, QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(int(TrustListEditor::kRowPadX), int(TrustListEditor::kRowPadY),
                                int(TrustListEditor::kRowPadX), int(TrustListEditor::kRowPadY));
        row->setSpacing(int(TrustListEditor::kSpacing));
        m_text = TextStyles::caption(entry, WhiteInk::source(WhiteInk::strong), this)->monospaced();
        // Lets the layout shrink the label below the width of its text; otherwise a long entry
        // would force the row wide instead of being shortened.
        m_text->setMinimumWidth(1);
        m_entry = entry;
        row->addWidget(m_text, 1);
        remove = new QToolButton(this);
        remove->setAutoRaise(true);
        remove->setToolTip(QStringLiteral("Remove"));
        // The button shows only an icon, and each row has the same one, so the entry in the name
        // tells them apart for a screen reader.
        remove->setAccessibleName(QStringLiteral("Remove ") + entry);
        remove->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), WhiteInk::white(WhiteInk::tertiary)));
        remove->setIconSize(QSize(int(kRemoveSide), int(kRemoveSide)));
        row->addWidget(remove);
    }
    // Public so that the editor can connect the click with the row's index; the row itself does
    // not know its place in the list.
    QToolButton *remove = nullptr;
    QString entry() const { return m_entry; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The label holds the shortened text, so each resize starts again from m_entry. Shortening
        // the label's own text would lose the cut part for good when the row gets wider.
        QWidget::resizeEvent(event);
        // One line, shortened in the middle when too long.
        m_text->setText(QFontMetrics(m_text->font()).elidedText(m_entry, Qt::ElideMiddle, m_text->width()));
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(WhiteInk::white(kRowFill));
        p.drawRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
    }

private:
    StyledLabel *m_text = nullptr;
    QString m_entry;
};

} // namespace

// ---- TrustListEditor ----------------------------------------------------------

TrustListEditor::TrustListEditor(Read read, Write write, const QString &placeholder, const QString &emptyLabel,
                                 QWidget *parent)
    : QWidget(parent)
    , m_read(std::move(read))
    , m_write(std::move(write))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(kSpacing));
    m_empty = TextStyles::caption2(emptyLabel, WhiteInk::source(WhiteInk::tertiary), this)->wrapping();
    column->addWidget(m_empty);
    m_rows = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(int(kSpacing));
    column->addWidget(m_rows);

    auto *addRow = new QHBoxLayout;
    addRow->setSpacing(int(kSpacing));
    m_field = new FramedField(placeholder, kRowPadX, kFieldPadY, true, this);
    addRow->addWidget(m_field, 1);
    m_add = new ActionButton(QStringLiteral("Add"), ActionButton::Look::bordered, this);
    addRow->addWidget(m_add);
    column->addLayout(addRow);

    connect(m_field->edit(), &QLineEdit::returnPressed, this, &TrustListEditor::submit);
    connect(m_add, &QAbstractButton::clicked, this, &TrustListEditor::submit);
    // The button follows the trimmed text, so a draft of spaces alone leaves it disabled. Return
    // still reaches submit() then, and add() drops the blank entry.
    connect(m_field->edit(), &QLineEdit::textChanged, this,
            [this](const QString &text) { m_add->setEnabled(!text.trimmed().isEmpty()); });
    // The field starts empty and sends no textChanged for that, so the first state is set by hand.
    m_add->setEnabled(false);
    // Fills the rows for the first time. The editor listens to no change signal, so its owner has
    // to call refresh() after later changes.
    refresh();
}

QStringList TrustListEditor::shownEntries() const
{
    QStringList entries;
    if (m_rows->isHidden())
        return entries;
    // TrustRow has no Q_OBJECT macro, so qobject_cast cannot be used on it; dynamic_cast does the
    // check.
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        if (auto *row = dynamic_cast<TrustRow *>(m_rowsLayout->itemAt(i)->widget()))
            entries.append(row->entry());
    return entries;
}

QAbstractButton *TrustListEditor::removeButton(int index) const
{
    if (index < 0 || index >= m_rowsLayout->count())
        return nullptr;
    auto *row = dynamic_cast<TrustRow *>(m_rowsLayout->itemAt(index)->widget());
    return row ? row->remove : nullptr;
}

void TrustListEditor::submit()
{
    // The text is copied before clear() empties the field. The clear also disables the button
    // through textChanged, and the draft is gone even if add() then refuses it as a duplicate.
    const QString text = m_field->edit()->text();
    m_field->edit()->clear();
    add(text);
}

void TrustListEditor::add(const QString &text)
{
    const QString entry = text.trimmed();
    if (entry.isEmpty())
        return;
    // Reads the list afresh, so an entry changed elsewhere is not overwritten by an old copy. With
    // "notes" stored, " Notes " is trimmed to "Notes", matches without case, and nothing is
    // written.
    QStringList list = m_read();
    for (const QString &existing : std::as_const(list))
        if (existing.compare(entry, Qt::CaseInsensitive) == 0)
            return;
    list.append(entry);
    m_write(list);
}

void TrustListEditor::remove(int index)
{
    // The index counts into the list as it is stored now, so one that no longer fits is ignored
    // and nothing is written.
    QStringList list = m_read();
    if (index < 0 || index >= list.size())
        return;
    list.removeAt(index);
    m_write(list);
}

void TrustListEditor::refresh()
{
    const QStringList list = m_read();
    // Settings changes that do not touch this list end here and keep the present row widgets.
    if (list == shownEntries() && m_rows->isHidden() == list.isEmpty())
        return;
    // A row may be the sender of the click that led here: let it go later.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        // Taking an item out of the layout leaves its widget a child of m_rows, so the row is
        // hidden at once and deleted when control returns to the event loop. The layout item
        // belongs to the caller after takeAt() and is deleted directly.
        if (QWidget *row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    for (int i = 0; i < list.size(); ++i) {
        auto *row = new TrustRow(list.at(i), m_rows);
        // Each row keeps the index it was built with, so a changed list needs new rows. After
        // index 1 is removed from three entries, the former third row has to answer for index 1.
        connect(row->remove, &QAbstractButton::clicked, this, [this, i] { remove(i); });
        m_rowsLayout->addWidget(row);
    }
    m_empty->setVisible(list.isEmpty());
    m_rows->setVisible(!list.isEmpty());
}

// ---- SafetyTab ------------------------------------------------------------------

ToolGuardMode SafetyTab::shownGuard(const AppSettings &settings)
{
    if (settings.toolGuardMode)
        return *settings.toolGuardMode;
    // Reached only without a stored guard. Both conditions must hold: yoloEnabled under another
    // policy mode, or powerUser without it, still gives ask.
    if (settings.policyMode == PolicyMode::powerUser && settings.yoloEnabled)
        return ToolGuardMode::yolo;
    return ToolGuardMode::ask;
}

QString SafetyTab::guardDescription(ToolGuardMode mode)
{
    // There is no default case, so the compiler can warn when a mode is added without a text; the
    // return below covers a value outside the enumerators.
    switch (mode) {
    case ToolGuardMode::ask:
        return QStringLiteral("Ask: approve every write and shell. Reads are free.");
    case ToolGuardMode::balanced:
        return QStringLiteral("Balanced: writes auto-run; shell still needs your OK. Good default for builders.");
    case ToolGuardMode::yolo:
        return QStringLiteral("YOLO: tools run without approval prompts. Fast. Dangerous. You own the blast radius.");
    }
    return {};
}

SafetyTab::SafetyTab(SettingsView &view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
    , m_store(*view.app().settingsStore())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); // as wide as the column
    // m_view and m_store are references, so the view and its store must outlive this tab, and the
    // store pointer must not be null here.
    auto *tab = new QVBoxLayout(this);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(int(SettingsView::kColumnSpacing));

    auto *guard = new SettingsSection(QStringLiteral("Tool guard"), QStringLiteral("shield.lefthalf.filled"), this);
    m_picker = new SegmentedPicker({QStringLiteral("Ask"), QStringLiteral("Balanced"), QStringLiteral("YOLO")},
                                   QStringLiteral("Tool guard"), guard);
    // The handler only passes the choice on; the description and its colour change when
    // settingsChanged runs refresh().
    connect(m_picker, &SegmentedPicker::chosen, this,
            [this](int index) { m_view.app().setToolGuard(kGuards[size_t(index)]); });
    guard->addContent(m_picker);
    // Starts without text, which refresh() fills in. The colour function reads the stored guard at
    // each call, so it gives red for yolo and the secondary ink otherwise.
    m_description = TextStyles::caption({}, [this] {
                        return shownGuard(m_store.settings()) == ToolGuardMode::yolo ? colorFromSkinHex(kYoloRed)
                                                                                     : WhiteInk::white(WhiteInk::secondary);
                    })->wrapping();
    guard->addContent(m_description);
    guard->addContent(TextStyles::caption2(QStringLiteral("Also on the composer row (Ask / Balanced / YOLO)."),
                                             WhiteInk::source(WhiteInk::tertiary))
                          ->wrapping());
    // Where the kernel cannot wall agent commands in, the guard says so.
    if (const std::optional<QString> note = AgentWalls::unavailableNote()) {
        // Asked once, while the tab is built. Without a note the pointer stays null, so users of
        // wallsNote() must check it; the same holds for wallsLine().
        m_wallsNote = TextStyles::caption(*note, [] { return colorFromSkinHex(kYoloRed); })->wrapping();
        guard->addContent(m_wallsNote);
    }
    // While they stand, what the walls do, in one line.
    if (const std::optional<QString> line = AgentWalls::standingNote()) {
        m_wallsLine = TextStyles::caption2(*line, WhiteInk::source(WhiteInk::secondary))->wrapping();
        guard->addContent(m_wallsLine);
    }
    tab->addWidget(guard);

    // Builds one section with its editor. The member pointer `list` selects the AppSettings field,
    // so both trust lists share this code and differ in field and wording.
    auto listSection = [this, tab](const QString &title, const QString &symbol, const QString &help,
                                   QStringList AppSettings::*list, const QString &placeholder,
                                   const QString &empty) {
        auto *section = new SettingsSection(title, symbol, this);
        section->addContent(TextStyles::caption(help, WhiteInk::source(WhiteInk::secondary))->wrapping());
        auto *editor = new TrustListEditor(
            [this, list] { return m_store.settings().*list; },
            [this, list](const QStringList &entries) {
                // Copies the current settings whole and replaces one field, so the other settings
                // survive. It is stored in a single call.
                AppSettings next = m_store.settings();
                next.*list = entries;
                m_store.setSettings(next);
            },
            placeholder, empty, section);
        section->addContent(editor);
        tab->addWidget(section);
        return editor;
    };
    m_paths = listSection(
        QStringLiteral("Trusted paths (writes on Ask)"), QStringLiteral("folder.badge.person.crop"),
        QStringLiteral("Relative folders inside the open project. Writes under these paths skip approval on Ask. "
                       "Balanced already auto-allows all writes."),
        &AppSettings::trustedWritePathPrefixes, QStringLiteral("e.g. Notes or docs/vault"),
        QStringLiteral("No trusted paths yet. Homelab notes and Obsidian vaults live here."));
    m_shell = listSection(
        QStringLiteral("Trusted shell (Ask + Balanced)"), QStringLiteral("terminal"),
        QStringLiteral("Command prefixes that auto-run without a prompt. Matched from the start of the command. "
                       "Destructive primitives (rm -rf, sudo, curl|sh) still always ask, even in YOLO."),
        &AppSettings::trustedShellPrefixes, QStringLiteral("e.g. git status or swift build"),
        QStringLiteral("No trusted shell prefixes. Add git, swift test, npm test, whatever is boring and safe."));

    // Connected after both editors exist, because refresh() uses them and the picker without a
    // null check.
    connect(&m_store, &SettingsStore::settingsChanged, this, &SafetyTab::refresh);
    refresh();
}

void SafetyTab::refresh()
{
    const ToolGuardMode guard = shownGuard(m_store.settings());
    // The position in kGuards is the picker's index, the reverse of the lookup made when a segment
    // is chosen.
    m_picker->setSelected(int(std::find(kGuards.begin(), kGuards.end(), guard) - kGuards.begin()));
    m_description->setText(guardDescription(guard));
    m_description->setAccessibleName(guardDescription(guard));
    // The guard may have changed the colour, not just the text, so the colour function has to be
    // run again.
    m_description->applyColor();
    // Both editors are asked on every settings change; one whose list is the same returns early.
    m_paths->refresh();
    m_shell->refresh();
}
