#pragma once
#include "model/ToolCallRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Short readable text for the model's tool calls in the transcript: the
// one-line crumb of a folded group of calls and one detail line per call.
// Arguments are read leniently, as JSON first and then by a plain text scan
// that also works on malformed or cut-off JSON. Pure functions.
namespace ToolCrumb {

// "Ran 2 commands, read notes.txt, edited plan.txt"; "Used 0 tools" for none.
// Calls that were denied, stopped or failed are told apart from those that
// ran: "edit secret.txt denied", "a command stopped", "edit a.txt failed: <reason>".
QString summary(const QList<ToolCallRecord> &calls);
// "read_file  notes.txt", "run_shell  echo hi", or the bare tool name;
// "  · " and the outcome ("denied", "stopped", "failed: <reason>") follow
// for a call that did not get done.
QString detail(const ToolCallRecord &call);
// What became of a call that did not get done: "denied", "failed" or
// "failed: <reason>"; empty for a call that ran.
QString outcome(const ToolCallRecord &call);
// Names without repeats in first-seen order; more than two: "a, b +2".
QString joined(const QStringList &names);
// The last path component; the placeholders "a file" and "a folder" stay.
QString shortPath(const QString &path);
// The first non-empty string value for `keys` (trimmed) from the JSON object
// of the call's arguments, else the lenient scan.
std::optional<QString> stringArg(const ToolCallRecord &call, const QStringList &keys);
// The lenient scan: for the first key whose first quoted occurrence is
// followed by a colon, optional white space and a quoted value, that value
// unchanged (no unescaping; an escaped quote ends it). Empty values are skipped.
std::optional<QString> looseArg(const QString &arguments, const QStringList &keys);

// The text after the last "/", trailing slashes ignored; "/" alone stays "/".
QString lastPathComponent(const QString &path);

} // namespace ToolCrumb
