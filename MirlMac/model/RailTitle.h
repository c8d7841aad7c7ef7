#pragma once
#include <QSet>
#include <QString>
#include <optional>

// The titles a session takes from its first prompt: the placeholder titles of
// new sessions, the title cut, the longer phrase the sidebar shows, and the
// test whether a title is only a copy of the prompt. Counts are in
// user-perceived characters; no ellipsis is added to a cut text.
namespace RailTitle {

// "New session", "New Session", "New Build session", "New Build Session",
// "New build", "New Chat": the title of a new session and those of older
// versions. Membership is exact.
const QSet<QString> &fresh();

// The first line of the trimmed prompt, cut to 36 characters; the cut falls
// back to the last space when that space stands at position 11 or later.
QString fromPrompt(const QString &prompt);

// The same cut at 56 characters, with the space at position 13 or later.
QString displayPhrase(const QString &prompt);

// Whether `title` is only a copy of the first user message `firstUser`: it
// equals the message's first 48 characters or the title made from it.
// Placeholder titles, empty titles and a missing message never are.
bool isPromptDump(const QString &title, const std::optional<QString> &firstUser);

} // namespace RailTitle
