#pragma once
#include <QString>

// What a session's agent is doing now, as the live reply block's activity
// chip shows it. `detail` carries the tool phrase of `working` and the reason
// of `standingBy`; it is empty for the other kinds.
struct LiveActivity
{
    enum class Kind {
        working,    // running a tool; detail: a bare tool name or a ready phrase
        standingBy, // waiting for something outside the session; detail: the reason
        thinking,   // nothing has arrived yet, or no run is live
        writing,    // reply text is arriving
        waitingOnModel,
        waitingApproval,
        compacting,
    };

    Kind kind = Kind::thinking;
    QString detail;

    static LiveActivity working(const QString &tool) { return {Kind::working, tool}; }
    static LiveActivity standingBy(const QString &reason) { return {Kind::standingBy, reason}; }

    bool operator==(const LiveActivity &) const = default;

    // A short present-tense phrase for a tool call, from its name and its raw
    // JSON arguments; never fails.
    static QString workPhrase(const QString &name, const QString &arguments);
};
