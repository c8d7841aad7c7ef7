#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The named agents' memory on disk, under "Agent Memories" in the app's data
// folder: one folder a name with Card.md, Work.md, Memories.md and archive/,
// and one Wall.md with a line an agent. Nothing is kept in memory: every call
// reads and writes the files, which may be edited by hand in between. Files
// are UTF-8 and replaced whole; a card's three files are saved together, so
// a reader (also after the app was killed during a save) finds one save or
// the one before it, never a mix. Nothing here throws. A write that fails
// leaves the file as it was; the writes below say so, with the system's
// reason, and the tools answer it as a refusal, so no tool claims a change
// that is not on disk.
//
// Main thread only: each operation runs to its end before another starts.
namespace AgentMemoryStore {

// One agent's card and lists as they are on disk.
struct Card
{
    QString title; // the name it was loaded under, never read from the file
    QString who;
    QString mark;
    QString tagline;
    QStringList work;     // last work done first
    QStringList memories; // in the agent's order

    bool operator==(const Card &) const = default;
};

// One row of the roster.
struct ListedName
{
    QString name;
    QString mark;
    QString tagline;

    bool operator==(const ListedName &) const = default;
};

// One agent as the settings window shows it.
struct ListedCard
{
    QString name;
    QString mark;
    QString tagline;
    QString who;
    QStringList work;
    QStringList memories;

    bool operator==(const ListedCard &) const = default;
};

// ---- Files ---------------------------------------------------------------

// The memory root folder.
QString baseURL();
// Creates the memory root; errors ignored.
void ensureRoot();

// The folder name for a requested agent name: trimmed; none when empty,
// longer than 40 characters, ".", or holding "/", "\" or "..".
std::optional<QString> safeName(const QString &name);
// "work" or "memories" for a caller's word; empty for anything else.
QString listKind(const QString &word);

// The callers of these four pass a name that has passed safeName. The
// writes answer whether they reached the disk, with the system's reason in
// `error` when they did not; a card whose save failed is the one before.
Card loadCard(const QString &name);
bool save(const Card &card, const QString &name, QString *error = nullptr);
bool archive(const QString &line, const QString &name, const QString &kind, QString *error = nullptr);
bool writeWall(const QString &name, const QString &mark, const QString &tagline, const QString &laid,
               QString *error = nullptr);

// The entries ("- " lines) of a list file, all of them, in file order.
QStringList bulletLines(const QString &path);
// Writes one list file with at most its first ten entries.
bool writeList(const QStringList &entries, const QString &path, const QString &title, const QString &note,
               QString *error = nullptr);

// The Wall's agent lines for the instructions (at most 40); empty for none.
QString wallText();
// Every agent folder, sorted by name (case-insensitive, localized).
QList<ListedName> roster();
std::optional<ListedCard> card(const QString &named);
// An agent's Work.md or Memories.md path, the file written empty when missing.
std::optional<QString> fileURL(const QString &name, const QString &which);
// Wipes one list and its archive; a reply line.
QString deleteList(const QString &name, const QString &which);
// The card as prompt text.
QString loadedCard(const QString &name);
// "1. a\n2. b"
QString numbered(const QStringList &entries);

// ---- Tools ---------------------------------------------------------------
// Each answers with the text the model reads; a refusal begins "REFUSED: ",
// and so does a change that could not be saved (`notSaved`).

// Creates the agent's folder and card when missing; the Card.md path.
QString adopt(const QString &name, bool pickedOnMac);
QString carve(const QString &name, const QString &mark, const QString &tagline, const QString &laid,
              const QString &why);
QString noteWork(const QString &name, const QString &line);
QString noteHighlight(const QString &name, const QString &line, const std::optional<QString> &who,
                      std::optional<qint64> place, const std::optional<QString> &drop);
QString orderList(const QString &name, const QString &which, const QStringList &lines);
QString recall(const QString &name, const std::optional<QString> &query, bool includeArchive);
QString searchArchive(const QString &name, const QString &query);

// The answer of a tool whose change could not be written: the system's
// reason, and that what was kept before is still there.
QString notSaved(const QString &name, const QString &reason);

// The memory's own words from a text that names it ("2. words", "- words").
QString normalizeChoice(const QString &text);
// Which of the first ten entries a drop text names, by words or number.
std::optional<int> resolveDrop(const QString &text, const QStringList &memories);

} // namespace AgentMemoryStore
