# Shared by the layout scenarios that run tools/layout_shot: the dark skin, a
# finished first launch, a command-line login to import, and the state the
# tool opens in (the scenario's argument).
set -euo pipefail
config="$XDG_CONFIG_HOME/com.qelvon.MirlMac"
data="$XDG_DATA_HOME/com.qelvon.MirlMac"
mkdir -p "$config" "$data" "$HOME/.mirl"
printf '{"access_token": "standin-token", "email": "shots@example.com"}\n' >"$HOME/.mirl/auth.json"
printf '{"uiSkinID": "midnight-ink"}\n' >"$config/defaults.json"
printf '{"hasCompletedOnboarding": true, "namedAgentsAsked": true}\n' >"$data/settings.json"
printf '%s\n' "$1" >"$HOME/layout-shot.state"
