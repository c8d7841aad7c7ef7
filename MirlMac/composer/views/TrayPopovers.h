#pragma once
#include "model/ContextPressure.h"
#include "model/ReasoningEffort.h"
#include "model/ToolGuardMode.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class AppViewModel;
class Stepper;
class ToggleSwitch;
class TrayRow;
class TrayText;
class TrayDivider;

// The contents of the tray popovers. Each reads the view model when it is
// refreshed and calls it when a row is used; the pane's session is asked for
// at the moment of the click. `close` closes the popover (the pane's one
// open popover becomes none).
class TrayPopoverContent : public QWidget
{
    Q_OBJECT
public:
    using SessionSource = std::function<std::optional<QUuid>()>;

    TrayPopoverContent(AppViewModel &model, SessionSource session, std::function<void()> close, double width,
                       QWidget *parent = nullptr);

    // Reads the view model again.
    virtual void refresh() = 0;
    // The control the keyboard focus starts on (the current row), if any.
    virtual QWidget *preferredFocus() const { return nullptr; }

protected:
    std::optional<QUuid> session() const { return m_session(); }
    void closePopover() const { m_close(); }

    AppViewModel &m_model;

private:
    SessionSource m_session;
    std::function<void()> m_close;
};

// The permission menu: the three tool guard modes of the session, then
// "Safety Settings…". A mode row sets the session's guard and closes.
class PermissionMenu : public TrayPopoverContent
{
    Q_OBJECT
public:
    static constexpr double kWidth = 260;

    PermissionMenu(AppViewModel &model, SessionSource session, std::function<void()> close, QWidget *parent = nullptr);

    void refresh() override;
    QWidget *preferredFocus() const override;
    TrayRow *modeRow(ToolGuardMode mode) const { return m_modeRows.value(int(mode)); }
    TrayRow *settingsRow() const { return m_settingsRow; }

private:
    QList<TrayRow *> m_modeRows;
    TrayRow *m_settingsRow;
};

// The project menu: show or hide the files, reveal the folder, open a
// terminal there, change the folder. Each row acts, then closes the menu.
class ProjectMenu : public TrayPopoverContent
{
    Q_OBJECT
public:
    static constexpr double kWidth = 220;

    ProjectMenu(AppViewModel &model, SessionSource session, std::function<void()> close, QWidget *parent = nullptr);

    void refresh() override;
    TrayRow *filesRow() const { return m_files; }
    TrayRow *revealRow() const { return m_reveal; }
    TrayRow *terminalRow() const { return m_terminal; }
    TrayRow *changeRow() const { return m_change; }

private:
    TrayRow *m_files;
    TrayRow *m_reveal;
    TrayRow *m_terminal;
    TrayRow *m_change;
};

// The model picker: the catalogue with the session's model marked, a custom
// row for a model outside it, the efforts the model takes, and a row that
// opens Settings. Model and effort rows keep it open.
class ModelPicker : public TrayPopoverContent
{
    Q_OBJECT
public:
    static constexpr double kWidth = 280;

    ModelPicker(AppViewModel &model, SessionSource session, std::function<void()> close, QWidget *parent = nullptr);

    void refresh() override;
    QWidget *preferredFocus() const override;
    const QList<TrayRow *> &modelRows() const { return m_modelRows; }
    TrayRow *customRow() const { return m_custom; }
    // The effort rows shown now, in order.
    QList<TrayRow *> effortRows() const;
    TrayRow *effortRow(ReasoningEffort effort) const { return m_effortRows.value(int(effort)); }
    TrayRow *settingsRow() const { return m_settingsRow; }

private:
    QList<TrayRow *> m_modelRows;
    TrayDivider *m_customDivider;
    TrayRow *m_custom;
    QWidget *m_effortSection;
    QList<TrayRow *> m_effortRows;
    TrayRow *m_settingsRow;
};

// The compact section of the context popover: the compact button with its
// state, the last compaction, Auto-compact, the soft tool budget and what
// that budget means for the session's model.
class CompactSessionRow : public QWidget
{
    Q_OBJECT
public:
    CompactSessionRow(AppViewModel &model, std::function<std::optional<QUuid>()> session, std::function<void()> close,
                      QWidget *parent = nullptr);

    void refresh();
    QAbstractButton *compactButton() const;
    QString lineText() const;
    // Empty when the session was never compacted.
    QString lastCompactText() const;
    QString budgetText() const;
    ToggleSwitch *autoCompactSwitch() const { return m_autoCompact; }
    Stepper *budgetStepper() const { return m_budget; }

private:
    class Button;
    AppViewModel &m_model;
    std::function<std::optional<QUuid>()> m_session;
    std::function<void()> m_close;
    Button *m_button;
    TrayText *m_line;
    TrayText *m_lastCompact;
    ToggleSwitch *m_autoCompact;
    Stepper *m_budget;
    TrayText *m_sentence;
};

// The context popover: the figures and bar of the pressure, its zone, the
// model and its window, the plan-usage note and link, the compact section
// and the pressure's help text.
class ContextPopover : public TrayPopoverContent
{
    Q_OBJECT
public:
    static constexpr double kWidth = 300;

    ContextPopover(AppViewModel &model, SessionSource session, std::function<void()> close,
                   std::function<ContextPressure()> pressure, QWidget *parent = nullptr);

    void refresh() override;
    const ContextPressure &pressure() const { return m_pressure; }
    CompactSessionRow *compactRow() const { return m_compact; }
    QString zoneLabel() const;
    QString zoneSentence() const;
    QString modelTitle() const;
    QAbstractButton *usageLink() const;

private:
    class Header;
    class Bar;
    class ZoneRow;
    class ModelRow;
    class Link;

    std::function<ContextPressure()> m_source;
    ContextPressure m_pressure;
    Header *m_header;
    Bar *m_bar;
    ZoneRow *m_zone;
    ModelRow *m_modelRow;
    Link *m_usageLink;
    CompactSessionRow *m_compact;
    TrayText *m_footer;
};
