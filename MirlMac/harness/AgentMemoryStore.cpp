/*
 * Keeps one card per agent name as Markdown files in a folder of its own, with a work list, a
 * memories list and their archives, and a wall file shared by all names. A save stages its files
 * in a subfolder and settle() moves them into place, so loadCard() and fileURL() settle before
 * they look at a card. Lists are read back by their "- " lines, which makes the written format a
 * contract between writeList() and bulletLines(). The functions that answer a request by name pass
 * it through safeName() first, while save(), archive() and writeWall() use the name as given and
 * expect a checked one. Nothing is cached: each call reads the disk again.
 */
#include "harness/AgentMemoryStore.h"

#include "harness/HarnessFiles.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace HarnessFiles;

namespace AgentMemoryStore {

namespace {

// Applies when a list is written and when loadedCard() prints it; loadCard() itself returns every
// line of the file.
constexpr int kListLimit = 10;
// Limits what wallText() returns; the wall file is not shortened to it.
constexpr int kWallLimit = 40;

const QString kWorkTitle = QStringLiteral("Work");
const QString kWorkNote = QStringLiteral(
    "Last work done stays on top. The agent does not reorder this list. Ten lines, then the oldest is archived.");
const QString kMemoriesTitle = QStringLiteral("Top 10 Memories");
const QString kMemoriesNote = QStringLiteral("The agent orders these. A line is here so a person can read it and feel "
                                             "who you have been together. Not a work recap.");
const QString kWallHeader = QStringLiteral("# Wall");
// writeWall() finds an agent's earlier line by the name followed by a space and this dot, so a
// change here has to be made there as well.
const QString kSeparator = QStringLiteral(" \u00B7 ");

QString folderOf(const QString &name)
{
    return child(baseURL(), name);
}

QString fileOf(const QString &name, const QString &file)
{
    return child(folderOf(name), file);
}

// Whatever is not "work" counts as memories, so the word has to go through listKind() first.
QString listFile(const QString &kind)
{
    return kind == QLatin1String("work") ? QStringLiteral("Work.md") : QStringLiteral("Memories.md");
}

// The path has a subfolder in it, which archive() creates before it writes.
QString archiveFile(const QString &kind)
{
    return kind == QLatin1String("work") ? QStringLiteral("archive/work.md") : QStringLiteral("archive/memories.md");
}

QString readOrEmpty(const QString &path)
{
    // No value becomes an empty text, so a missing file simply loads as an empty card or list.
    return readConfined(baseURL(), path).value_or(QString());
}

// Writes a memory file whole, never outside the memories folder (a link
// there is not written through). A file that is there but cannot be read (it
// read as empty, so the new text was built without it) is kept aside first.
// False, with the reason in `error`, when the file is left as it was.
bool writeText(const QString &path, const QString &text, QString *error = nullptr)
{
    if (isUnreadableText(path))
        AtomicFile::keepAside(path);
    const WriteResult written = writeConfined(baseURL(), path, text.toUtf8());
    if (!written.ok() && error)
        *error = written.kind == WriteResult::Kind::outside ? QStringLiteral("it leads out of the memories folder")
                                                           : written.error;
    return written.ok();
}

// A save writes the three files of a card into this folder of the agent's
// own, then the "ready" mark, then moves them into place one by one. A save
// stopped before the mark leaves the previous files untouched (the folder is
// thrown away); one stopped after it is finished by the next reader. Either
// way a reader sees one save whole, never files from two.
const QString kSaving = QStringLiteral(".saving");
// Only the presence of this file counts; it is written empty.
const QString kReady = QStringLiteral("ready");
// The staged files bear the same names as the final ones, which lets settle() derive both paths
// from one list.
const QStringList kCardFiles{QStringLiteral("Card.md"), QStringLiteral("Work.md"), QStringLiteral("Memories.md")};

// Finishes or throws away a save that was stopped midway.
void settle(const QString &name)
{
    const QString saving = fileOf(name, kSaving);
    const QFileInfo info(saving);
    if (info.isSymLink()) {
        QFile::remove(saving); // not made by a save: a link is never followed
        return;
    }
    // No staging folder is the usual case: nothing was interrupted.
    if (!info.isDir())
        return;
    // Decides for all three files at once, whether they are moved or dropped.
    const bool ready = exists(child(saving, kReady));
    for (const QString &file : kCardFiles) {
        const QString staged = child(saving, file);
        // A staged file may be absent because an earlier run was stopped between two moves: with
        // Card.md already in place, this run goes on with Work.md and Memories.md.
        if (!exists(staged))
            continue;
        if (ready) {
            const QString target = fileOf(name, file);
            // The move would replace a file nobody could read, so its content is put aside first,
            // as in writeText().
            if (isUnreadableText(target))
                AtomicFile::keepAside(target);
            moveReplacingConfined(baseURL(), staged, target);
        } else {
            QFile::remove(staged);
        }
    }
    // The mark, and what a write stopped midway left (its temporary file).
    const QFileInfoList left = QDir(saving).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : left)
        QFile::remove(entry.filePath());
    // rmdir() takes only an empty folder, so it cannot delete anything still in there.
    QDir(folderOf(name)).rmdir(kSaving);
}

} // namespace

QString baseURL()
{
    // Despite the function's name this is a plain folder path, not a URL.
    return child(AppPaths::dataDir(), QStringLiteral("Agent Memories"));
}

void ensureRoot()
{
    makePath(baseURL());
}

// Returns the name without outer blanks, or nothing when it cannot serve as a single folder name.
// "  scout " gives "scout", and exactly 40 characters still pass. Two dots in a row are refused
// anywhere, so "v1.2" is accepted and "v1..2" is not.
std::optional<QString> safeName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || Text::characterCount(trimmed) > 40)
        return std::nullopt;
    // The name becomes a folder name: it must stay one folder below the root.
    if (trimmed == QLatin1String(".") || trimmed.contains(QLatin1Char('/')) || trimmed.contains(QLatin1Char('\\'))
        || trimmed.contains(QLatin1String("..")))
        return std::nullopt;
    return trimmed;
}

// Maps the accepted words to the two kinds used throughout: " Highlights " gives "memories". An
// unknown word gives an empty string, which the callers have to test for, as listFile() would take
// it for memories.
QString listKind(const QString &word)
{
    const QString kind = word.trimmed().toLower();
    if (kind == QLatin1String("work"))
        return kind;
    if (kind == QLatin1String("memory") || kind == QLatin1String("memories") || kind == QLatin1String("highlight")
        || kind == QLatin1String("highlights"))
        return QStringLiteral("memories");
    return QString();
}

Card loadCard(const QString &name)
{
    // Has to come before the first read, or the card could come from one save and its lists from
    // another. It also means that loading can change files on disk.
    settle(name);
    Card card;
    // The title is the folder's name; the heading inside Card.md is not read.
    card.title = name;
    for (const QString &piece : splitLines(readOrEmpty(fileOf(name, QStringLiteral("Card.md"))))) {
        const QString line = Text::trimSpacesAndTabs(piece);
        // Cuts the key off and trims the rest: "Mark:  star " gives "star". Keys are
        // case-sensitive and may come in any order, the last one wins when a key is repeated, and
        // other lines are skipped.
        const auto value = [&](QLatin1String key) { return Text::trimSpacesAndTabs(line.mid(key.size())); };
        if (line.startsWith(QLatin1String("Who:")))
            card.who = value(QLatin1String("Who:"));
        else if (line.startsWith(QLatin1String("Mark:")))
            card.mark = value(QLatin1String("Mark:"));
        else if (line.startsWith(QLatin1String("Tagline:")))
            card.tagline = value(QLatin1String("Tagline:"));
    }
    card.work = bulletLines(fileOf(name, QStringLiteral("Work.md")));
    card.memories = bulletLines(fileOf(name, QStringLiteral("Memories.md")));
    return card;
}

// Returns the text of the lines that start with "- ", in file order. The heading and the note are
// skipped because they do not start that way, so a note must never begin with a dash and a blank.
// The path is read as it stands, without settling a stopped save first.
QStringList bulletLines(const QString &path)
{
    QStringList entries;
    for (const QString &piece : splitLines(readOrEmpty(path))) {
        const QString line = Text::trimSpacesAndTabs(piece);
        if (!line.startsWith(QLatin1String("- ")))
            continue;
        const QString entry = Text::trimSpacesAndTabs(line.mid(2));
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

bool save(const Card &card, const QString &name, QString *error)
{
    QString reason;
    // Captures `reason` by reference, so it passes on whatever the step that failed has written
    // there.
    const auto failed = [&] {
        if (error)
            *error = reason;
        return false;
    };
    if (!makePath(folderOf(name), &reason))
        return failed();
    settle(name); // an earlier stopped save first
    const QString saving = fileOf(name, kSaving);
    if (!makePath(saving, &reason))
        return failed();
    // The chain stops at the first failure, so the mark is written last and only when all three
    // files are staged. Each field of the card has to be a single line, as loadCard() reads the
    // file line by line.
    const bool staged =
        writeText(child(saving, QStringLiteral("Card.md")),
                  QStringLiteral("# ") + name + QStringLiteral("\n\nMark: ") + card.mark + QStringLiteral("\nTagline: ")
                      + card.tagline + QStringLiteral("\nWho: ") + card.who + QLatin1Char('\n'),
                  &reason)
        && writeList(card.work, child(saving, QStringLiteral("Work.md")), kWorkTitle, kWorkNote, &reason)
        && writeList(card.memories, child(saving, QStringLiteral("Memories.md")), kMemoriesTitle, kMemoriesNote, &reason)
        && writeText(child(saving, kReady), QString(), &reason);
    // With the mark the save is made (a move left undone here is finished by
    // the next reader); without it the staged files are thrown away and the
    // card on disk is the one before.
    settle(name);
    return staged || failed();
}

bool writeList(const QStringList &entries, const QString &path, const QString &title, const QString &note,
               QString *error)
{
    // The title and the note are written even without entries, so an empty list is how a file gets
    // cleared.
    QString text = QStringLiteral("# ") + title + QStringLiteral("\n\n") + note + QStringLiteral("\n\n");
    // Entries after the tenth are left out and not archived here; a caller who wants to keep them
    // calls archive() before. A shorter list is written whole.
    for (const QString &entry : entries.mid(0, kListLimit))
        text += QStringLiteral("- ") + entry + QLatin1Char('\n');
    return writeText(path, text, error);
}

bool archive(const QString &line, const QString &name, const QString &kind, QString *error)
{
    if (!makePath(fileOf(name, QStringLiteral("archive")), error))
        return false;
    const QString path = fileOf(name, archiveFile(kind));
    const QString header = kind == QLatin1String("work") ? QStringLiteral("# Older work") : QStringLiteral("# Older memories");
    // A missing archive starts with its header. The file is read and written back whole with the
    // new line at the end, so the line archived first stays on top.
    QString text = readConfined(baseURL(), path).value_or(header + QStringLiteral("\n\n"));
    // A hand-edited file may lack its last line break, and the new entry would then be glued to
    // the line before.
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return writeText(path, text + QStringLiteral("- ") + line + QLatin1Char('\n'), error);
}

// Keeps one line per name: the earlier line is dropped and the new one goes to the end, so the
// name written last stands last.
bool writeWall(const QString &name, const QString &mark, const QString &tagline, const QString &laid, QString *error)
{
    if (!makePath(baseURL(), error))
        return false;
    const QString path = child(baseURL(), QStringLiteral("Wall.md"));
    // The dot belongs to the prefix so that one name does not match a longer one: "- Scout ·"
    // leaves the line of "Scout Two" alone.
    const QString own = QStringLiteral("- ") + name + QStringLiteral(" \u00B7");
    QStringList lines;
    for (const QString &line : splitLines(readConfined(baseURL(), path).value_or(kWallHeader + QStringLiteral("\n\n")))) {
        if (!line.startsWith(own))
            lines.append(line);
    }
    // Puts the header back when someone has edited it away; only an exact match counts as present.
    if (!lines.contains(kWallHeader))
        lines.prepend(kWallHeader);
    QString entry = QStringLiteral("- ") + name + kSeparator + mark + kSeparator + tagline;
    // An empty `laid` leaves the line with three parts, without a dangling separator.
    if (!laid.isEmpty())
        entry += kSeparator + laid;
    lines.append(entry);
    return writeText(path, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), error);
}

QString wallText()
{
    QStringList lines;
    for (const QString &line : splitLines(readOrEmpty(child(baseURL(), QStringLiteral("Wall.md"))))) {
        // Counts entries only, so headers and blank lines do not use up the limit. The entries are
        // taken from the top of the file.
        if (line.startsWith(QLatin1String("- ")))
            lines.append(line);
        if (lines.size() == kWallLimit)
            break;
    }
    return lines.join(QLatin1Char('\n'));
}

QList<ListedName> roster()
{
    QList<ListedName> rows;
    const QString root = baseURL();
    // Before the first save there may be no folder at all, which gives an empty roster and not an
    // error.
    if (!isFolder(root))
        return rows;
    // Folders only, which leaves out the wall file; the order does not matter yet, as the rows are
    // sorted below.
    const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        // Loading settles each card on the way, so listing the names also finishes saves that were
        // stopped.
        const Card card = loadCard(name);
        rows.append(ListedName{name, card.mark, card.tagline});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorted as a reader of the user's language expects, without regard to case. Names that
    // compare equal keep the order in which the folder listed them.
    std::stable_sort(rows.begin(), rows.end(), [&](const ListedName &a, const ListedName &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return rows;
}

std::optional<ListedCard> card(const QString &named)
{
    const std::optional<QString> name = safeName(named);
    // The folder is tested because loadCard() would return an empty card for an unknown name,
    // which could not be told from a real one.
    if (!name || !isFolder(folderOf(*name)))
        return std::nullopt;
    const Card loaded = loadCard(*name);
    return ListedCard{*name, loaded.mark, loaded.tagline, loaded.who, loaded.work, loaded.memories};
}

std::optional<QString> fileURL(const QString &name, const QString &which)
{
    const std::optional<QString> safe = safeName(name);
    const QString kind = listKind(which);
    if (!safe || kind.isEmpty() || !isFolder(folderOf(*safe)))
        return std::nullopt;
    // Settled before the test below: a list may still be waiting in the staging folder, and would
    // otherwise look missing and be created empty.
    settle(*safe);
    const QString path = fileOf(*safe, listFile(kind));
    if (!exists(path)) {
        // A missing list is created with its title and note, so that the path leads to a file that
        // explains itself.
        if (kind == QLatin1String("work"))
            writeList({}, path, kWorkTitle, kWorkNote);
        else
            writeList({}, path, kMemoriesTitle, kMemoriesNote);
    }
    return path;
}

QString deleteList(const QString &name, const QString &which)
{
    const std::optional<QString> safe = safeName(name);
    if (!safe)
        return QStringLiteral("REFUSED: no such name.");
    const QString kind = listKind(which);
    if (kind.isEmpty())
        return QStringLiteral("REFUSED: which is work or memories.");
    // Loaded before anything is deleted, for two reasons: it settles a stopped save, which could
    // otherwise bring the old lines back later, and it supplies the mark and tagline for the wall
    // line.
    const Card loaded = loadCard(*safe);
    // Only the chosen list is rewritten: the card and the other list stay
    // byte for byte, also when a hand-edited file holds more than ten lines.
    QString reason;
    const bool emptied =
        makePath(folderOf(*safe), &reason)
        && (kind == QLatin1String("work")
                ? writeList({}, fileOf(*safe, QStringLiteral("Work.md")), kWorkTitle, kWorkNote, &reason)
                : writeList({}, fileOf(*safe, QStringLiteral("Memories.md")), kMemoriesTitle, kMemoriesNote, &reason));
    if (!emptied)
        return notSaved(*safe, reason);
    // The archive goes only after the list was emptied, so a failed write leaves both in place.
    QFile::remove(fileOf(*safe, archiveFile(kind)));
    if (kind == QLatin1String("work")) {
        // The wall line is written again without its last part; memories have no part in it, so
        // deleting them leaves the wall alone.
        writeWall(*safe, loaded.mark, loaded.tagline, QString());
        return QStringLiteral("Deleted all work lines for ") + *safe + QStringLiteral(". Memories stay.");
    }
    return QStringLiteral("Deleted all memories for ") + *safe + QStringLiteral(". Work stays.");
}

// Gives the card as text. A refused name gives an empty string, while a valid name with nothing on
// its card gives "None yet.", so a caller can tell the two apart.
QString loadedCard(const QString &name)
{
    const std::optional<QString> safe = safeName(name);
    if (!safe)
        return QString();
    const Card loaded = loadCard(*safe);
    if (loaded.who.isEmpty() && loaded.work.isEmpty() && loaded.memories.isEmpty() && loaded.mark.isEmpty()
        && loaded.tagline.isEmpty())
        return QStringLiteral("None yet.");
    QStringList lines{QStringLiteral("Who: ") + (loaded.who.isEmpty() ? QStringLiteral("not noted") : loaded.who)};
    if (!loaded.mark.isEmpty())
        lines.append(QStringLiteral("Mark: ") + loaded.mark);
    if (!loaded.tagline.isEmpty())
        lines.append(QStringLiteral("Tagline: ") + loaded.tagline);
    lines.append(QStringLiteral("Work, last done on top:"));
    // Cut to the limit once more, since a hand-edited file can hold more lines than writeList()
    // would write.
    lines.append(loaded.work.isEmpty() ? QStringLiteral("(none)") : numbered(loaded.work.mid(0, kListLimit)));
    lines.append(QStringLiteral("Top 10 Memories, your order:"));
    lines.append(loaded.memories.isEmpty() ? QStringLiteral("(none)") : numbered(loaded.memories.mid(0, kListLimit)));
    return lines.join(QLatin1Char('\n'));
}

// Builds the refusal for a write that failed. It promises that the files are unchanged, so it
// suits only failures that left them so.
QString notSaved(const QString &name, const QString &reason)
{
    QString why = Text::trimmed(reason);
    if (why.isEmpty())
        why = QStringLiteral("the file could not be written");
    // The reason ends up in the middle of a sentence, so it should come without a capital letter
    // or a full stop.
    return QStringLiteral("REFUSED: nothing was saved for ") + name + QStringLiteral(": ") + why
           + QStringLiteral(". The card and its lists are as they were.");
}

// Counts from 1, so "a" and "b" become "1. a" and "2. b" on two lines. An empty list gives an
// empty string, which is why loadedCard() puts "(none)" there itself.
QString numbered(const QStringList &entries)
{
    QStringList lines;
    for (qsizetype i = 0; i < entries.size(); ++i)
        lines.append(QString::number(i + 1) + QStringLiteral(". ") + entries.at(i));
    return lines.join(QLatin1Char('\n'));
}

} // namespace AgentMemoryStore
