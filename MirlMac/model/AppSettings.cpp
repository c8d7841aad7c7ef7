/*
 * Reads the settings record from JSON and writes it back. Reading passes nearly every key through
 * one JsonFields, whose failure is checked once at the end, so a caller gets a whole record or
 * none. Writing puts out each member under the key it is read from, so a new setting needs a line
 * in both directions.
 */
#include "model/AppSettings.h"

#include "model/JsonFields.h"

#include <QJsonArray>

const AppSettings &AppSettings::defaults()
{
    static const AppSettings value;
    return value;
}

std::optional<AppSettings> AppSettings::fromJson(const QJsonObject &json, QString *error)
{
    const AppSettings &base = defaults();
    JsonFields fields(json, QStringLiteral("settings"));
    AppSettings s;
    s.model = fields.optionalString(u"model").value_or(base.model);
    // Read past `fields`, so the failure check at the end does not cover what this value holds.
    s.reasoningEffort = fields.has(u"reasoningEffort") ? reasoningEffortFromJson(json.value(u"reasoningEffort"))
                                                       : ReasoningEffort::medium;
    // From here on the fallbacks are literals that repeat the member initialisers in the header,
    // onboarding apart; a default changed in one place only would make a missing key differ from a
    // fresh record.
    s.policyMode = fields.optionalEnum<PolicyMode>(u"policyMode").value_or(PolicyMode::tiered);
    s.yoloEnabled = fields.optionalBool(u"yoloEnabled").value_or(false);
    s.allowForChatWrites = fields.optionalBool(u"allowForChatWrites").value_or(false);
    s.shellTimeoutSeconds = fields.optionalNumber(u"shellTimeoutSeconds").value_or(120);
    s.maxAgentIterations = fields.optionalInteger(u"maxAgentIterations").value_or(80);
    s.hasCompletedOnboarding = fields.optionalBool(u"hasCompletedOnboarding").value_or(true);
    // Needs both values above, so it must come after them. A record with powerUser, yoloEnabled
    // true and no "toolGuardMode" gives yolo; yoloEnabled alone gives ask, and a stated guard wins
    // over either.
    const bool legacyYolo = s.policyMode == PolicyMode::powerUser && s.yoloEnabled;
    s.toolGuardMode = fields.optionalEnum<ToolGuardMode>(u"toolGuardMode")
                          .value_or(legacyYolo ? ToolGuardMode::yolo : ToolGuardMode::ask);
    s.trustedWritePathPrefixes = fields.optionalStringList(u"trustedWritePathPrefixes").value_or(QStringList());
    s.trustedShellPrefixes = fields.optionalStringList(u"trustedShellPrefixes").value_or(QStringList());
    s.autoCompact = fields.optionalBool(u"autoCompact").value_or(true);
    s.webSearchEnabled = fields.optionalBool(u"webSearchEnabled").value_or(true);
    s.namedAgentsEnabled = fields.optionalBool(u"namedAgentsEnabled").value_or(false);
    s.namedAgentsAsked = fields.optionalBool(u"namedAgentsAsked").value_or(false);
    if (fields.failed()) {
        if (error)
            *error = fields.error();
        return std::nullopt;
    }
    return s;
}

QJsonObject AppSettings::toJson() const
{
    QJsonObject json{
        {QStringLiteral("model"), model},
        {QStringLiteral("reasoningEffort"), toRaw(reasoningEffort)},
        {QStringLiteral("policyMode"), toRaw(policyMode)},
        {QStringLiteral("yoloEnabled"), yoloEnabled},
        {QStringLiteral("allowForChatWrites"), allowForChatWrites},
        {QStringLiteral("shellTimeoutSeconds"), shellTimeoutSeconds},
        {QStringLiteral("maxAgentIterations"), maxAgentIterations},
        {QStringLiteral("hasCompletedOnboarding"), hasCompletedOnboarding},
        {QStringLiteral("trustedWritePathPrefixes"), QJsonArray::fromStringList(trustedWritePathPrefixes)},
        {QStringLiteral("trustedShellPrefixes"), QJsonArray::fromStringList(trustedShellPrefixes)},
        {QStringLiteral("autoCompact"), autoCompact},
        {QStringLiteral("webSearchEnabled"), webSearchEnabled},
        {QStringLiteral("namedAgentsEnabled"), namedAgentsEnabled},
        {QStringLiteral("namedAgentsAsked"), namedAgentsAsked},
    };
    // A cleared guard does not survive a round trip: its key is left out, and fromJson() then sets
    // a guard from policyMode and yoloEnabled.
    if (toolGuardMode)
        json.insert(QStringLiteral("toolGuardMode"), toRaw(*toolGuardMode));
    return json;
}
