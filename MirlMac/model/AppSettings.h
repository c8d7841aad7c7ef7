#pragma once
#include "model/PolicyMode.h"
#include "model/ReasoningEffort.h"
#include "model/ToolGuardMode.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// The application-wide settings, written whole to settings.json. A value
// made with no arguments is the default of a fresh installation.
struct AppSettings
{
    QString model = QStringLiteral("mirl-4.7");
    ReasoningEffort reasoningEffort = ReasoningEffort::medium;
    // The earlier form of the tool guard: powerUser with yoloEnabled stands for yolo.
    PolicyMode policyMode = PolicyMode::tiered;
    bool yoloEnabled = false;
    // Kept and written back; no rule depends on it.
    bool allowForChatWrites = false;
    double shellTimeoutSeconds = 120;
    // The agent's soft budget of tool turns per run.
    qint64 maxAgentIterations = 80;
    bool hasCompletedOnboarding = false;
    // Set in the default and in every decoded record; when a caller clears it,
    // readers derive the guard from policyMode and yoloEnabled.
    std::optional<ToolGuardMode> toolGuardMode = ToolGuardMode::ask;
    QStringList trustedWritePathPrefixes;
    QStringList trustedShellPrefixes;
    bool autoCompact = true;
    bool webSearchEnabled = true;
    bool namedAgentsEnabled = false;
    bool namedAgentsAsked = false;

    bool operator==(const AppSettings &) const = default;

    // The default record, made once.
    static const AppSettings &defaults();

    // Every key is optional. A missing key takes the default, except that a
    // file without "hasCompletedOnboarding" comes from a version without
    // onboarding and counts as onboarded, and a missing "toolGuardMode" is
    // derived from the legacy policy. A value of the wrong kind or an unknown
    // policy or guard text fails the record, with `error` saying why.
    static std::optional<AppSettings> fromJson(const QJsonObject &json, QString *error = nullptr);
    // All keys; "toolGuardMode" only when set.
    QJsonObject toJson() const;
};
