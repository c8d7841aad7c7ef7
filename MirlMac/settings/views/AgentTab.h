#pragma once
#include "SettingsView.h"
#include "harness/AgentMemoryStore.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QMessageBox;
class QVBoxLayout;
class StyledLabel;
class SettingsSection;
class Stepper;
class SettingsStore;
class ToggleSwitch;

// The "Memories" card: the switch for collecting named agents' memories,
// the roster of named agents and one agent's work lines or top memories,
// read-only, with a button to show each file and one to delete a whole list
// after a confirmation. The selection lives in the settings view; the roster
// is read when the card is made and after each deletion.
class MemoriesSection : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kRosterSpacing = 4;
    static constexpr double kRowPadX = 8;
    static constexpr double kRowPadY = 6;
    static constexpr double kRowRadius = 8;
    static constexpr double kRowSelectedFill = 0.08;
    static constexpr double kDetailSpacing = 10;
    static constexpr double kDetailTop = 4;
    static constexpr double kPaneGap = 8;
    static constexpr double kLineSpacing = 6;
    static constexpr int kKeptLines = 10;

    MemoriesSection(SettingsView &view, QWidget *parent = nullptr);

    void reloadMemories();
    const QList<AgentMemoryStore::ListedName> &roster() const { return m_roster; }

    QString deleteDialogTitle() const;
    QString deleteDialogMessage() const;
    // Asks for the deletion of `pane`'s list: shows the confirmation.
    void requestDelete(SettingsView::MemoryPane pane);
    // The confirmation's two answers.
    void confirmDelete();
    void cancelDelete();
    QMessageBox *deleteDialog() const { return m_dialog; }

    ToggleSwitch *collectToggle() const { return m_toggle; }
    QWidget *content() const { return m_content; }
    // Selects an agent as a click on its roster row does.
    void selectName(const QString &name);
    void selectPane(SettingsView::MemoryPane pane);

private:
    void rebuild();
    QWidget *nameButton(const AgentMemoryStore::ListedName &entry, QWidget *parent);
    QWidget *detail(const AgentMemoryStore::ListedCard &card, QWidget *parent);
    QWidget *paneButton(const QString &title, SettingsView::MemoryPane pane, QWidget *parent);
    QWidget *lines(const QStringList &list, const QString &empty, QWidget *parent);

    SettingsView &m_view;
    SettingsStore &m_store;
    QList<AgentMemoryStore::ListedName> m_roster;
    ToggleSwitch *m_toggle = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_contentLayout = nullptr;
    QPointer<QMessageBox> m_dialog;
};

// The Agent tab: the memories card above the "Run" card (soft tool budget,
// auto-compact, web search and the shell time-out).
class AgentTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kBudgetMin = 5;
    static constexpr qint64 kBudgetMax = 200;
    static constexpr qint64 kBudgetStep = 5;
    static constexpr qint64 kTimeoutMin = 15;
    static constexpr qint64 kTimeoutMax = 600;
    static constexpr qint64 kTimeoutStep = 15;

    explicit AgentTab(SettingsView &view, QWidget *parent = nullptr);

    // The time-out as a whole number of seconds, the fraction dropped. A
    // value with no such form in 64 bits (too large, infinite) shows as the
    // nearest 64-bit number; showing it writes nothing.
    static qint64 wholeSeconds(double seconds);

    MemoriesSection *memories() const { return m_memories; }
    Stepper *budgetStepper() const { return m_budget; }
    Stepper *timeoutStepper() const { return m_timeout; }
    ToggleSwitch *autoCompactToggle() const { return m_autoCompact; }
    ToggleSwitch *webSearchToggle() const { return m_webSearch; }

private:
    void refresh();

    SettingsStore &m_store;
    MemoriesSection *m_memories = nullptr;
    Stepper *m_budget = nullptr;
    Stepper *m_timeout = nullptr;
    ToggleSwitch *m_autoCompact = nullptr;
    ToggleSwitch *m_webSearch = nullptr;
};
