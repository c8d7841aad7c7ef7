#pragma once
#include <QList>
#include <QString>

// The tabs of the settings window, in the order of its tab list. Kept free of
// widgets so that the view model can name the tab the window opens on.
enum class SettingsTab {
    account,
    imagine,
    stage,
    model,
    safety,
    agent,
    harness,
    gitIgnore,
    log,
    about,
};

// Every tab, in tab-list order.
inline QList<SettingsTab> allSettingsTabs()
{
    return {SettingsTab::account, SettingsTab::imagine, SettingsTab::stage,   SettingsTab::model,
            SettingsTab::safety,  SettingsTab::agent,   SettingsTab::harness, SettingsTab::gitIgnore,
            SettingsTab::log,     SettingsTab::about};
}

// The tab's name in the tab list.
inline QString settingsTabTitle(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::account: return QStringLiteral("Account");
    case SettingsTab::imagine: return QStringLiteral("Imagine");
    case SettingsTab::stage: return QStringLiteral("Stage");
    case SettingsTab::model: return QStringLiteral("Model");
    case SettingsTab::safety: return QStringLiteral("Safety");
    case SettingsTab::agent: return QStringLiteral("Agent");
    case SettingsTab::harness: return QStringLiteral("Harness");
    case SettingsTab::gitIgnore: return QStringLiteral("Git Ignore");
    case SettingsTab::log: return QStringLiteral("Log");
    case SettingsTab::about: return QStringLiteral("About");
    }
    return {};
}

// The symbol beside the tab's name.
inline QString settingsTabSymbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::account: return QStringLiteral("person.badge.key.fill");
    case SettingsTab::imagine: return QStringLiteral("sparkles.rectangle.stack");
    case SettingsTab::stage: return QStringLiteral("paintpalette");
    case SettingsTab::model: return QStringLiteral("cpu");
    case SettingsTab::safety: return QStringLiteral("shield.lefthalf.filled");
    case SettingsTab::agent: return QStringLiteral("gearshape.2");
    case SettingsTab::harness: return QStringLiteral("books.vertical");
    case SettingsTab::gitIgnore: return QStringLiteral("eye.slash");
    case SettingsTab::log: return QStringLiteral("list.bullet.rectangle");
    case SettingsTab::about: return QStringLiteral("info.circle");
    }
    return {};
}
