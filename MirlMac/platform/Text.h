#pragma once
#include <QString>

// Lengths and cuts counted in user-perceived characters (grapheme clusters).
// A CR LF pair is one character, and so is an emoji family or a letter with
// combining marks.
namespace Text {

// Number of user-perceived characters in `text`.
int characterCount(const QString &text);

// The first `count` user-perceived characters of `text` (all of it when shorter).
QString prefix(const QString &text, int count);

// The last `count` user-perceived characters of `text` (all of it when shorter).
QString suffix(const QString &text, int count);

// `text` cut to `count` characters, with `ellipsis` appended only when it was cut.
QString truncated(const QString &text, int count, const QString &ellipsis = QStringLiteral("…"));

// The text before the first line break (LF, CR or CR LF); all of it when there is none.
QString firstLine(const QString &text);

// Splits on LF, treating CR LF and lone CR as one break.
QStringList lines(const QString &text);

// Whether `text` holds a line feed of its own: the LF of a CR LF pair is
// part of one character and does not count.
bool containsLineFeed(const QString &text);

// `text` cut at every line feed that is not the second half of a CR LF pair
// (a CR LF stays inside its piece); empty pieces left out when `skipEmpty`.
QStringList splitAtLineFeeds(const QString &text, bool skipEmpty);

// Leading and trailing white space and line breaks removed.
QString trimmed(const QString &text);

// A reason as the system gives it ("No space left on device") made a
// sentence: trimmed, with a closing full stop; `fallback` when it is empty.
QString sentence(const QString &reason, const QString &fallback);

// Only spaces and tabs removed at either end; line breaks stay.
QString trimSpacesAndTabs(const QString &text);

// The user-perceived characters of `text`, in order.
QStringList characters(const QString &text);

// `text` with every character that is not shown as itself turned into an
// escape: line breaks, tabs and other control characters ("\n", "\t",
// "\u001B"), the controls of text direction (U+202A–202E, U+2066–2069,
// U+200E, U+200F, U+061C), zero-width and other invisible format characters
// (U+200B–200D, U+2060, U+FEFF…), so that a text read from elsewhere cannot
// pass for the text around it. With `quoted` (a text shown between double
// quotes) a backslash and a double quote are escaped too.
QString visible(const QString &text, bool quoted = false);

} // namespace Text
