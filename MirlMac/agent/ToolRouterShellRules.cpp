// The two pattern tables of the agent's shell: commands that run_shell never
// runs, and commands that the guard treats as destructive. Both are plain
// substring tests on the lower-cased command line.
#include "ToolRouter.h"

#include <initializer_list>
#include <utility>

namespace {

using Row = std::pair<const char *, const char *>; // pattern, answer

std::optional<QString> firstMatch(const QString &lowered, std::initializer_list<Row> rows)
{
    for (const Row &row : rows) {
        if (lowered.contains(QLatin1String(row.first)))
            return QString::fromUtf8(row.second);
    }
    return std::nullopt;
}

bool containsAny(const QString &lowered, std::initializer_list<const char *> patterns)
{
    for (const char *pattern : patterns) {
        if (lowered.contains(QLatin1String(pattern)))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> ToolRouter::blockedShellReason(const QString &command)
{
    const QString c = command.toLower();
    if (auto reason = firstMatch(
            c, {
                   {"osascript", "Blocked: AppleScript (osascript) triggers Automation permission prompts. Don't drive "
                                 "other apps from the agent."},
                   {"osacompile", "Blocked: AppleScript compilation is not allowed from the agent."},
                   {"tell application", "Blocked: AppleScript application control is not allowed from the agent."},
                   {"tccutil", "Blocked: modifying TCC/privacy database is not allowed."},
                   {"open -a ", "Blocked: launching other apps via `open -a` can spam permission dialogs. Prefer "
                                "project-local tools."},
                   {"open -b ", "Blocked: launching other apps via `open -b` is not allowed from the agent."},
                   {"automator", "Blocked: Automator can request broad permissions."},
                   {"shortcuts ", "Blocked: Shortcuts.app automation is not allowed from the agent."},
                   {"screencapture", "Blocked: screen capture requires Screen Recording permission."},
                   {"mdfind ", "Blocked: Spotlight search outside the project is too broad; use list_dir/read_file."},
                   {"system_profiler", "Blocked: system_profiler is overly broad for agent work."},
                   {"pmset ", "Blocked: power management changes are not allowed."},
                   {"defaults write", "Blocked: writing defaults can affect other apps / permissions."},
                   {"killall ", "Blocked: killing other processes is not allowed from the agent."},
               }))
        return reason;

    if (c.contains(QLatin1String("open ")) && containsAny(c, {"http://", "https://", "x-apple."}))
        return QStringLiteral("Blocked: opening URLs from shell can launch browsers/handlers unexpectedly. Use in-app "
                              "actions instead.");

    if (auto label = firstMatch(c, {
                                       {"~/desktop", "Desktop"},
                                       {"~/downloads", "Downloads"},
                                       {"~/documents", "Documents"},
                                       {"~/pictures", "Pictures"},
                                       {"~/movies", "Movies"},
                                       {"~/music", "Music library folder"},
                                       {"/desktop/", "Desktop"},
                                       {"/downloads/", "Downloads"},
                                       {"/documents/", "Documents"},
                                       {"/pictures/", "Pictures"},
                                       {"/movies/", "Movies"},
                                       {"/music/", "Music library folder"},
                                   }))
        return QStringLiteral("Blocked: agent shell must not touch ") + *label
               + QStringLiteral(". That path triggers a macOS permission dialog. Stay inside the open project folder.");

    if (containsAny(c, {"$home/desktop", "$home/downloads", "$home/documents", "$home/pictures", "$home/movies",
                        "$home/music"}))
        return QStringLiteral("Blocked: agent shell must not touch macOS-protected home folders "
                              "(Desktop/Downloads/Documents/…). Stay inside the open project.");

    if (containsAny(c, {"find ~", "find $home", "ls ~/", "ls $home"}))
        return QStringLiteral("Blocked: broad home-directory listing triggers macOS permission prompts. Use list_dir "
                              "on the open project.");
    return std::nullopt;
}

std::optional<QString> ToolRouter::destructiveShellReason(const QString &command)
{
    const QString c = command.toLower();
    if (auto reason = firstMatch(c, {
                                        {"sudo ", "Privilege escalation (sudo)"},
                                        {"rm -rf", "Recursive force delete (rm -rf)"},
                                        {"rm -fr", "Recursive force delete (rm -fr)"},
                                        {"dd if=", "Raw disk write (dd)"},
                                        {"dd of=", "Raw disk write (dd)"},
                                        {"mkfs", "Filesystem format (mkfs)"},
                                        {"diskutil erase", "Disk erase (diskutil)"},
                                        {"diskutil apfs delete", "Volume delete (diskutil)"},
                                        {"shutdown", "System shutdown"},
                                        {"reboot", "System reboot"},
                                        {"launchctl", "Launch daemon/agent change (persistence)"},
                                        {"crontab", "Cron change (persistence)"},
                                        {"security dump-keychain", "Keychain dump"},
                                        {"security find-generic-password", "Keychain credential read"},
                                        {"security find-internet-password", "Keychain credential read"},
                                        {":(){", "Fork bomb pattern"},
                                        {"chmod -r 777", "Recursive world-writable chmod"},
                                        {"~/.zshrc", "Shell profile tampering"},
                                        {"~/.zprofile", "Shell profile tampering"},
                                        {"~/.bashrc", "Shell profile tampering"},
                                        {"~/.bash_profile", "Shell profile tampering"},
                                        {"~/.ssh/", "SSH key / config access"},
                                        {"csrutil", "SIP change attempt (csrutil)"},
                                        {"nvram ", "NVRAM write"},
                                        {"diskutil partition", "Disk partition change"},
                                    }))
        return reason;
    if (containsAny(c, {"curl", "wget"}) && containsAny(c, {"| sh", "|sh", "| bash", "|bash", "| zsh", "|zsh"}))
        return QStringLiteral("Remote script piped into a shell (curl | sh)");
    return std::nullopt;
}
