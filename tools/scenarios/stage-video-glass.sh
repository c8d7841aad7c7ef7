# A video wallpaper (ffmpeg's moving test pattern, a timecode in its middle)
# under the skin $GLASS_SKIN: the sidebar's glass and the wallpaper dock lie
# over it and must show it blurred.
set -euo pipefail
data="$XDG_DATA_HOME/com.qelvon.MirlMac"
config="$XDG_CONFIG_HOME/com.qelvon.MirlMac"
mkdir -p "$data" "$config"
echo "{\"uiSkinID\": \"$GLASS_SKIN\"}" >"$config/defaults.json"
video="$data/wallpaper-video.mp4"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=24:duration=6" \
  -c:v libx264 -pix_fmt yuv420p -movflags +faststart "$video" 2>/dev/null \
  || ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=24:duration=6" -c:v mpeg4 -q:v 4 "$video"
cat >"$data/background.json" <<JSON
{"isEnabled": true, "overlayOpacity": 0.3, "bubbleOpacity": 0.62, "customURLString": "",
 "animateKenBurns": true, "useVideo": true, "videoFilePath": "$video", "historyStack": [], "redoStack": [],
 "didFinishInitialSetup": true}
JSON
