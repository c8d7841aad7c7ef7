#pragma once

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
