#pragma once
#include <QString>
#include <optional>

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

    // The chip's wording: "Thinking…", "Replying", "Agent working", "Waiting
    // for approval…", "Compacting… one moment", "Standing by…" or "Standing
    // by · <reason>", or the work phrase of the running tool.
    QString label() const;

    // The chip's text in the live reply block: while the agent waits on the
    // model, "<chair name> is working" (or "Agent working" without a name);
    // otherwise `label()`.
    QString chipLabel(const std::optional<QString> &chairName) const;

    // The activity the live reply shows, from the view model's base activity,
    // the session's work-board phrase (none when the board has no entry) and
    // the text streamed so far. Approvals, stand-bys and compaction always
    // win; then a running tool; then arriving text turns thinking or waiting
    // into writing.
    static LiveActivity shown(const LiveActivity &base, const std::optional<QString> &workPhrase,
                              const QString &streamedText);

    // A short present-tense phrase for a tool call, from its name and its raw
    // JSON arguments ("Reading intro.md", "Running make -j8"); never fails and
    // never empty. The arguments are scanned as text, never decoded, so a
    // preview cut short still yields its values.
    static QString workPhrase(const QString &name, const QString &arguments);
};
