#pragma once
#include <QString>
#include <QStringList>
#include <QList>
#include <optional>

// The release notes of the Log tab: one entry per release, parsed from the
// CHANGELOG.md shipped with the app (or the built-in copy), and the rule of
// which card of the exclusive accordion is open.
struct ChangelogEntry
{
    QString id;      // equal to `title`
    QString title;   // "2.0.2 (57)"
    QStringList bullets; // never empty
    bool operator==(const ChangelogEntry &other) const = default;
};

namespace Changelog {

// The resource the notes are read from.
inline const QString kResourcePath = QStringLiteral(":/CHANGELOG.md");

// The release notes built into the program, used when the resource is
// missing, unreadable or blank.
QString builtInNotes();

// The text of `path` read as UTF-8, or the built-in notes when the file is
// missing, unreadable, not valid UTF-8 or blank. The text is returned as read.
QString load(const QString &path = kResourcePath);

// Entries in the order of the text: "## " lines start a release, "- " lines
// are its notes; other lines are ignored. Notes naming local paths or grant
// lines are dropped, and releases left without notes are not entries.
QList<ChangelogEntry> parse(const QString &text);

// The shipped notes, read and parsed once per process.
const QList<ChangelogEntry> &bundledEntries();

// Whether the card of `entryID` is open: the one the user opened last, or
// the first entry while nothing has been opened.
bool isOpen(const QString &entryID, const std::optional<QString> &openID, const QList<ChangelogEntry> &entries);
// What `openID` becomes when the card of `entryID` is pressed: an open card
// hands over to the first entry, a closed one opens.
std::optional<QString> toggled(const QString &entryID, const std::optional<QString> &openID,
                               const QList<ChangelogEntry> &entries);

} // namespace Changelog
