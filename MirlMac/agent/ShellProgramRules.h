#pragma once
#include "agent/ShellInvocation.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The guard's rows for programs that run another program chosen by their
// arguments, their environment or their configuration: git (its -c keys,
// config writes, subcommands that take a command, ext:: addresses), the
// variables that name a program, sed and awk scripts that run commands,
// make, rg, tar, go, npm, pip, parallel and ssh options that do.
namespace ShellProgramRules {

extern const QString kGitRunsPrograms;
extern const QString kRunsProgram;

// Whether git runs `value` of the configuration key `key` as a program (or
// the key points git at programs or configuration to run): the hook folder,
// fsmonitor, pagers, editors, filters, drivers, helpers, includes…, and
// "alias.*" or "submodule.*.update" when the value starts with "!".
bool runsPrograms(const QString &key, const QString &value);

// git's own rows: the destructive subcommands and the ones that run programs.
std::optional<QString> gitReason(const QStringList &args);

// Assignments (NAME=value) set for a command that decide what it runs.
std::optional<QString> environmentReason(const QStringList &assignments);

// The other programs' rows. `leavesProject` tells whether a path the
// command is given lies outside the project folder.
std::optional<QString> namedProgramReason(const ShellInvocation::Invocation &command,
                                          const std::function<bool(const QString &)> &leavesProject);

} // namespace ShellProgramRules
