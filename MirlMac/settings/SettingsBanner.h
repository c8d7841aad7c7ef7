#pragma once
#include <QString>

// The settings window's one message line: what an action in a tab reports.
// A new banner replaces the old one; none expires.
struct SettingsBanner
{
    enum class Kind { success, error, info };

    Kind kind = Kind::info;
    QString text;

    bool operator==(const SettingsBanner &) const = default;

    static SettingsBanner success(const QString &text) { return {Kind::success, text}; }
    static SettingsBanner error(const QString &text) { return {Kind::error, text}; }
    static SettingsBanner info(const QString &text) { return {Kind::info, text}; }
};
