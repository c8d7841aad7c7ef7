#pragma once
#include "model/ReasoningEffort.h"

#include <QList>
#include <QWidget>

class ChoiceRow;
class FramedField;
class SettingsSection;
class SettingsView;
class SettingsStore;

// The Model tab: the catalogue's models as rows, a field for any other model
// id, and, for models that take one, the reasoning effort. Every click and
// keystroke goes straight to the settings store; the tab shows the store.
class ModelTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kColumnSpacing = 8;
    static constexpr double kCustomLabelTop = 4;
    static constexpr double kFieldPadding = 10;

    explicit ModelTab(SettingsView &view, QWidget *parent = nullptr);

    // "Low", … with the one-line description of each effort row.
    static QString effortDescription(ReasoningEffort effort);

    const QList<ChoiceRow *> &modelRows() const { return m_modelRows; }
    // The effort rows that are offered now, in order.
    QList<ChoiceRow *> effortRows() const;
    FramedField *customField() const { return m_field; }
    SettingsSection *effortSection() const { return m_effortSection; }

private:
    void refresh();

    SettingsStore &m_store;
    QList<ChoiceRow *> m_modelRows;
    QList<ChoiceRow *> m_effortRows; // one per effort, xhigh last
    FramedField *m_field = nullptr;
    SettingsSection *m_effortSection = nullptr;
};
