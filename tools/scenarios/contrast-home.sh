# A home for looking at text contrast: a session whose last turn folded a
# tool call and answered with a table and a code block, heard back from a
# lane (with a compaction divider early on), under the skin $CONTRAST_SKIN with the stage photograph on
# ($CONTRAST_STAGE=on) or hidden (off). Sourced by the contrast-* scenarios.
set -euo pipefail
data="$XDG_DATA_HOME/com.qelvon.MirlMac"
config="$XDG_CONFIG_HOME/com.qelvon.MirlMac"
mkdir -p "$data" "$config"
enabled=$([ "$CONTRAST_STAGE" = on ] && echo true || echo false)
echo "{\"uiSkinID\": \"$CONTRAST_SKIN\"}" >"$config/defaults.json"
echo '{"hasCompletedOnboarding": true, "namedAgentsAsked": true}' >"$data/settings.json"
cat >"$data/background.json" <<JSON
{"isEnabled": $enabled, "overlayOpacity": 0.3, "bubbleOpacity": 0.62, "customURLString": "",
 "animateKenBurns": false, "useVideo": false, "historyStack": [], "redoStack": [],
 "didFinishInitialSetup": true}
JSON
cat >"$data/conversations.json" <<'JSON'
{"conversations": [
 {"id": "6F1C2B1E-4C7A-4E55-9E0B-2A7D3C1B9A01", "title": "Parser tidy-up",
  "messages": [
   {"id": "AAABDCBF-2743-5FA9-BF24-E742FD193686", "role": "user", "content": "Tidy the parser and tell me what changed.", "createdAt": "2026-01-01T00:01:00Z"},
   {"id": "0C6A1D52-3B0E-4B8E-8F3A-55B1A2C3D4E5", "role": "compaction", "content": "Earlier turns summarised", "createdAt": "2026-01-01T00:01:30Z"},
   {"id": "5A20E303-4E19-5756-A7D6-1FF7E5632105", "role": "assistant", "content": "Reading the parser first.", "createdAt": "2026-01-01T00:02:00Z",
    "toolCalls": [{"id": "call_1", "name": "read_file", "argumentsJSON": "{\"path\":\"src/Parser.cpp\"}"}]},
   {"id": "501C1F9A-1FD6-5BAF-B173-5CFE559EB2E7", "role": "tool", "content": "(file contents)", "toolCallId": "call_1", "createdAt": "2026-01-01T00:03:00Z"},
   {"id": "8E201F7C-7C61-511B-BEFE-730831C342E5", "role": "assistant", "content": "The parser now reads one line at a time.\n\n| Part | Lines |\n|---|---|\n| reader | 120 |\n| states | 48 |\n\n```cpp\nwhile (next(line))\n    feed(line);\n```\n\nThe build passes.", "createdAt": "2026-01-01T00:06:00Z"},
   {"id": "5EC2CFEE-5A5C-55D4-92F4-F57C515BDE79", "role": "user", "content": "Lane report from Docs.\n\nThe guide now names every option.", "stageKind": "laneReport", "createdAt": "2026-01-01T00:07:00Z"}
  ],
  "createdAt": "2026-01-01T00:01:00Z", "updatedAt": "2026-01-01T00:07:00Z",
  "isPinned": false, "isArchived": false, "isUnread": false, "declinedAgentName": false, "mayChooseName": false},
 {"id": "7A1C2B1E-4C7A-4E55-9E0B-2A7D3C1B9A02", "title": "Docs lane", "parentSessionID": "6F1C2B1E-4C7A-4E55-9E0B-2A7D3C1B9A01", "laneLabel": "Docs",
  "messages": [], "createdAt": "2026-01-01T00:01:00Z", "updatedAt": "2026-01-01T00:05:00Z",
  "isPinned": false, "isArchived": false, "isUnread": false, "declinedAgentName": false, "mayChooseName": false}
 ],
 "selectedConversationID": "6F1C2B1E-4C7A-4E55-9E0B-2A7D3C1B9A01"}
JSON
