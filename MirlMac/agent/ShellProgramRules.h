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

// Whether the configuration entry `key` = `value` is inert: it holds a
// name, an address, a branch or a choice among git's own ways, and never
// makes git run a program, read more configuration or look elsewhere for
// either (an allow-list: user.*, remote.<x>.url/fetch/push…,
// branch.<x>.remote/merge…, core settings git writes at `init`, an alias
// whose git words are themselves inert, …). Every other key is not.
bool isInertSetting(const QString &key, const QString &value);
// Whether `key` = `value` is a change everyday git commands make to a
// repository's or the user's settings, which an agent command makes
// unasked: user.name and user.email, a branch's upstream (its remote by
// name or network address, its merge ref, a plain rebase choice) and
// description, a remote's network address with its default fetch line
// and tag choice, a submodule's address and state, what `git
// sparse-checkout` switches on (core.sparseCheckout, core.sparseCheckoutCone,
// extensions.worktreeConfig and the format version). Aliases, pushurl, push
// refspecs, mirror, pushRemote and every other key are not.
bool isEverydaySetting(const QString &key, const QString &value);
// Whether `address` reaches another host over the network (https, http,
// git, ssh, or user@host:path), not a path on this machine, a helper, or
// this machine itself by a loopback address or its own name.
bool isNetworkAddress(const QString &address);

// The opposite: `key` may make git run a program (or point it at more
// configuration or programs).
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
