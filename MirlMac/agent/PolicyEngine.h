#pragma once
#include "model/AppSettings.h"

#include <QString>
#include <QStringList>
#include <optional>

class WorkspaceManager;

// The policy engine's answer for one tool call.
struct PolicyDecision
{
    enum class Action {
        allow, // run the call now
        ask,   // wait for the user's approval
    };
    Action action = Action::ask;

    bool operator==(const PolicyDecision &) const = default;
};

// Decides, for every function call the model makes, whether it runs at once
// or waits for the user's approval. It reads the tool's risk class, the tool
// guard settings, the trusted write paths and shell prefixes, the chat's write
// permission and the destructive-command table; it never runs a call itself
// and keeps no history.
class PolicyEngine
{
public:
    explicit PolicyEngine(AppSettings settings = AppSettings()) : settings(std::move(settings)) {}

    // The settings the decision reads; the owner replaces them whole.
    AppSettings settings;
    // When true, every write-class call of the chat runs without approval.
    bool allowWritesForCurrentChat = false;

    // `argumentsJSON` is the call's arguments exactly as the model sent them.
    // `workspace` is the project the router writes in: a write's path is then
    // judged where it really lands, links followed, as the router resolves it.
    PolicyDecision decide(const QString &toolName, const QString &argumentsJSON,
                          const WorkspaceManager *workspace = nullptr) const;
    // Whether the yolo profile is in force: a shell command that runs
    // unasked then writes anywhere but the protected places.
    bool isYolo() const { return profile() == Profile::yolo; }

    // Whether `command` begins with one of the trusted prefixes (trimmed, any
    // letter case) and holds nothing that would run a second command,
    // substitute one or redirect (; & | newline ` < > and any opening
    // parenthesis, which covers $( and zsh's code-running forms). The prefix
    // matches the command's words: its program (no assignment before it) and
    // the words after, the last of them as a text prefix. A file the command
    // writes through an option (--output=, -o, tee, cp's target…), and every
    // folder it copies, unpacks or patches into (cp -t, tar -C, unzip -d…),
    // must lie in `root`, the project folder it runs in (without one: must
    // not be absolute or climb out), as a redirection would have to.
    static bool matchesTrustedShell(const QString &command, const QStringList &prefixes,
                                    const std::optional<QString> &root = std::nullopt);
    // Whether `path`, with . and .. taken out, equals a trusted prefix or lies
    // under one. Plain text: nothing is looked up on disk.
    static bool matchesTrustedWritePath(const QString &path, const QStringList &prefixes);
    // Whether a write to `path` is trusted. With a workspace: the location the
    // router will write (the path exactly as given, links followed) lies in
    // the real folder of a trusted prefix (relative prefixes name folders
    // under the project root). Without one: matchesTrustedWritePath.
    static bool matchesTrustedWrite(const QString &path, const QStringList &prefixes, const WorkspaceManager *workspace);
    // Whether a write to `path` lands in a repository's .git folder: a .git
    // component in its text or in its real location, a file named HEAD
    // (which makes its folder a repository's), a folder on the way that holds
    // a HEAD (a repository laid down without a .git folder), or below the
    // folder that a ".git" file on the way names (gitdir: …). With a
    // workspace, a write into the hooks folder git is configured to run from
    // (core.hooksPath in any scope), into the folder above it whose scripts
    // its stubs run, or into a configuration file git reads counts the same.
    static bool writesIntoGitFolder(const QString &path, const WorkspaceManager *workspace);

private:
    enum class Profile { tiered, balanced, yolo };
    Profile profile() const;
    PolicyDecision trustedCommandRule(const QString &argumentsJSON, const std::optional<QString> &root) const;

    static std::optional<QString> textArgument(const QString &argumentsJSON, const QString &key);
    static QString normalizePath(const QString &path);
};
