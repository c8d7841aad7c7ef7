# A home for looking at one view under one skin and stage: the skin
# $LOOK_SKIN, the stage photograph on ($LOOK_STAGE=on) or hidden (off), and a
# finished first launch unless $LOOK_ONBOARDING=1. Sourced by the look-*
# scenarios' .prepare files, which may add sessions of their own.
set -euo pipefail
data="$XDG_DATA_HOME/com.qelvon.MirlMac"
config="$XDG_CONFIG_HOME/com.qelvon.MirlMac"
mkdir -p "$data" "$config"
enabled=$([ "$LOOK_STAGE" = on ] && echo true || echo false)
echo "{\"uiSkinID\": \"$LOOK_SKIN\"}" >"$config/defaults.json"
if [ "${LOOK_ONBOARDING:-0}" = 1 ]; then
  echo '{"hasCompletedOnboarding": false, "namedAgentsAsked": true}' >"$data/settings.json"
else
  echo '{"hasCompletedOnboarding": true, "namedAgentsAsked": true}' >"$data/settings.json"
fi
cat >"$data/background.json" <<JSON
{"isEnabled": $enabled, "overlayOpacity": 0.3, "bubbleOpacity": 0.62, "customURLString": "",
 "animateKenBurns": false, "useVideo": false, "historyStack": [], "redoStack": [],
 "didFinishInitialSetup": true}
JSON
