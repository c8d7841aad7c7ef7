# Shared by the approval scenarios: a finished first launch, the dark skin
# and one session on a project folder whose guard asks before every write
# and every command.
set -euo pipefail
config="$XDG_CONFIG_HOME/com.qelvon.MirlMac"
data="$XDG_DATA_HOME/com.qelvon.MirlMac"
project="$HOME/project"
mkdir -p "$config" "$data" "$project" "$HOME/.mirl"
# A command-line login to import, so the run can reach the stand-in service.
printf '{"access_token": "standin-token", "email": "shots@example.com"}\n' >"$HOME/.mirl/auth.json"
printf '# Notes\n\nFirst line of the notes.\n' >"$project/notes.md"
cat >"$config/defaults.json" <<JSON
{"uiSkinID": "midnight-ink"}
JSON
cat >"$data/settings.json" <<JSON
{"hasCompletedOnboarding": true, "namedAgentsAsked": true}
JSON
cat >"$data/conversations.json" <<JSON
{"conversations": [{"id": "6F1C2B1E-4C7A-4E55-9E0B-2A7D3C1B9A77", "title": "Notes clean-up",
  "createdAt": "2026-01-01T00:01:00Z", "updatedAt": "2026-01-01T00:07:00Z",
  "projectPath": "$project", "toolGuard": "ask", "messages": []}],
 "selectedConversationID": "6F1C2B1E-4C7A-4E55-9E0B-2A7D3C1B9A77"}
JSON
