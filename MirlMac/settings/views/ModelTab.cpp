/*
 * Lets the user pick a model, by row or by typed id, and a reasoning effort, with the settings
 * store as the single source of truth. Clicks and edits write to the store and don't touch the
 * rows themselves; its settingsChanged signal runs refresh(), which derives selection, field text
 * and visibility from the stored settings. The effort section depends on the model, so changing
 * the model can hide it or its last row.
 */
#include "ModelTab.h"

#include "kit/FormControls.h"
#include "SettingsSection.h"
#include "SettingsView.h"
#include "model/ModelCatalog.h"
#include "session/AppViewModel.h"
#include "store/SettingsStore.h"
#include "theme/Style.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace {
// The callers cast this box's layout() back to QVBoxLayout, so it has to stay one.
QWidget *column(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(ModelTab::kColumnSpacing));
    return box;
}
} // namespace

QString ModelTab::effortDescription(ReasoningEffort effort)
{
    switch (effort) {
    case ReasoningEffort::low:
        return QStringLiteral("Fastest · light thinking");
    case ReasoningEffort::medium:
        return QStringLiteral("Balanced default");
    case ReasoningEffort::high:
        return QStringLiteral("Deeper · harder problems");
    case ReasoningEffort::xhigh:
        return QStringLiteral("Maximum think · slowest");
    }
    // Reached only by a value outside the enumerators; the description is then empty.
    return {};
}

// Keeps a reference to the app's store, which must therefore exist here and outlive the tab.
ModelTab::ModelTab(SettingsView &view, QWidget *parent) : QWidget(parent), m_store(*view.app().settingsStore())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); // as wide as the column
    auto *tab = new QVBoxLayout(this);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(int(SettingsView::kColumnSpacing));

    auto *modelSection = new SettingsSection(QStringLiteral("Model"), QStringLiteral("cpu"), this);
    QWidget *models = column(modelSection);
    auto *modelLayout = static_cast<QVBoxLayout *>(models->layout());
    for (const MirlModelOption &option : ModelCatalog::options()) {
        auto *row = new ChoiceRow(option.title, option.subtitle, option.badge, models);
        row->setObjectName(option.id);
        const QString id = option.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { m_store.setModel(id); });
        modelLayout->addWidget(row);
        m_modelRows.append(row);
    }
    modelLayout->addSpacing(int(kCustomLabelTop));
    modelLayout->addWidget(TextStyles::caption(QStringLiteral("Or paste a custom API id"),
                                                 WhiteInk::source(WhiteInk::tertiary), models));
    // Restyles the caption just added by fetching the layout's last item, so nothing may be added
    // between the two statements.
    static_cast<QLabel *>(modelLayout->itemAt(modelLayout->count() - 1)->widget())
        ->setFont(Style::font(Style::FontSize::caption, Style::Weight::semibold));
    m_field = new FramedField(QStringLiteral("e.g. mirl-4.7"), kFieldPadding, kFieldPadding, false, models);
    m_field->edit()->setAccessibleName(QStringLiteral("Custom API id"));
    // Every edit stores the whole text as typed: no trimming, no delay.
    connect(m_field->edit(), &QLineEdit::textEdited, this, [this](const QString &text) { m_store.setModel(text); });
    modelLayout->addWidget(m_field);
    modelLayout->addWidget(TextStyles::caption(QStringLiteral("Composer chip uses the same list. Flagship default is Mirl 4.7."),
                                                 WhiteInk::source(WhiteInk::secondary), models)
                               ->wrapping());
    modelSection->addContent(models);
    tab->addWidget(modelSection);

    m_effortSection = new SettingsSection(QStringLiteral("Effort"), QStringLiteral("dial.medium"), this);
    QWidget *efforts = column(m_effortSection);
    auto *effortLayout = static_cast<QVBoxLayout *>(efforts->layout());
    for (ReasoningEffort effort : allReasoningEfforts) {
        auto *row = new ChoiceRow(displayLabel(effort), effortDescription(effort), std::nullopt, efforts);
        row->setObjectName(toRaw(effort));
        connect(row, &QAbstractButton::clicked, this, [this, effort] {
            // Changes one field in a copy of the current settings, so the others are written back
            // as they were.
            AppSettings next = m_store.settings();
            next.reasoningEffort = effort;
            m_store.setSettings(next);
        });
        effortLayout->addWidget(row);
        m_effortRows.append(row);
    }
    effortLayout->addWidget(TextStyles::caption(QStringLiteral("Low / Medium / High. Applied on Pellumbra models that support effort."),
                                                  WhiteInk::source(WhiteInk::secondary), efforts)
                                ->wrapping());
    m_effortSection->addContent(efforts);
    tab->addWidget(m_effortSection);

    connect(&m_store, &SettingsStore::settingsChanged, this, &ModelTab::refresh);
    refresh();
}

// Tests isHidden() rather than isVisible(), so the answer reflects what refresh() chose even while
// the tab itself is off screen.
QList<ChoiceRow *> ModelTab::effortRows() const
{
    if (m_effortSection->isHidden())
        return {};
    QList<ChoiceRow *> shown;
    for (ChoiceRow *row : m_effortRows)
        if (!row->isHidden())
            shown.append(row);
    return shown;
}

void ModelTab::refresh()
{
    const AppSettings &settings = m_store.settings();
    // Rows and options share their order, so the index pairs them. A custom id that matches no
    // option leaves every model row unselected.
    for (int i = 0; i < m_modelRows.size(); ++i)
        m_modelRows[i]->setSelected(ModelCatalog::options().at(i).id == settings.model);
    // Set only when it differs, so typing keeps its cursor.
    if (m_field->edit()->text() != settings.model)
        m_field->edit()->setText(settings.model);
    m_effortSection->setVisible(ModelCatalog::supportsReasoningEffort(settings.model));
    // Relies on xhigh being the last of allReasoningEfforts, since the rows were built in that
    // order.
    m_effortRows.last()->setVisible(ModelCatalog::supportsXHigh(settings.model));
    // Runs after the visibility is set, because a hidden row must not count as selected. With
    // xhigh stored and a model that lacks it, no effort row is selected; the stored effort is left
    // alone, so the selection returns with a model that supports it. Visibility is asked relative
    // to the section, so a hidden tab doesn't clear it.
    for (int i = 0; i < m_effortRows.size(); ++i)
        m_effortRows[i]->setSelected(m_effortRows[i]->isVisibleTo(m_effortSection)
                                     && allReasoningEfforts[size_t(i)] == settings.reasoningEffort);
}
