# A look home (see look-home.sh) signed in to the stand-in, with one session
# whose stored reply holds what the transcript's reader must read as its
# writer meant: a fence line written as indented code, bullets and a table
# after it, dotted names, an item's code block and a bare bullet.
source "$(dirname "${BASH_SOURCE[0]}")/look-home.sh"
mkdir -p "$HOME/.mirl"
echo '{"access_token": "token-standin", "email": "dev@example.com"}' >"$HOME/.mirl/auth.json"
cat >"$data/conversations.json" <<'JSON'
{"conversations": [{"id": "5B0C7D2A-1E3F-4A6B-8C9D-0E1F2A3B4C5D", "title": "Reader look",
  "messages": [
   {"id": "1A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C8D", "role": "user", "content": "How do I write a fence?", "createdAt": "2026-01-01T00:01:00Z"},
   {"id": "2B3C4D5E-6F7A-4B2C-9D3E-4F5A6B7C8D9E", "role": "assistant", "content": "A fence opens with three backticks:\n\n    ```js\n\nThen the options:\n• one\n• two\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\nThe .NET projects build with ASP.NET Core and System.IO, and node.js reads .gitignore too.That is all.\n\n1. Build it:\n\n   ```sh\n   make -j8\n   ```\n\n   Then run it.\n2. Ship it\n   - check the notes:\n\n     ```\n     ./release --dry-run\n     ```\n\nA bare bullet:\n\n•\n", "createdAt": "2026-01-01T00:02:00Z"}],
  "createdAt": "2026-01-01T00:01:00Z", "updatedAt": "2026-01-01T00:02:00Z", "isPinned": false, "isArchived": false,
  "isUnread": false, "declinedAgentName": false, "mayChooseName": false}],
 "selectedConversationID": "5B0C7D2A-1E3F-4A6B-8C9D-0E1F2A3B4C5D"}
JSON
