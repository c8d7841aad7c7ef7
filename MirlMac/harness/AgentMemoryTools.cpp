// The named agent's memory tools: carve, note_work, note_highlight,
// order_card and recall. Each checks its input, changes the memory files and
// answers with the one text the model reads.
#include "harness/AgentMemoryStore.h"
#include "harness/HarnessFiles.h"
#include "platform/Text.h"

#include <QRegularExpression>

#include <algorithm>

using namespace HarnessFiles;

namespace AgentMemoryStore {

namespace {

// Replies and refusals below spell this limit out as "ten" and "of 10", so changing the number
// means changing those texts too.
constexpr int kListLimit = 10;
constexpr int kMarkLimit = 16;
constexpr int kTaglineLimit = 90;
constexpr int kLineLimit = 180;
constexpr int kWhyMinimum = 12;
constexpr int kArchiveHits = 8;

// Compares the whole text apart from case: "Fixed login" equals "fixed LOGIN", but a doubled blank
// inside makes a different entry.
bool sameWords(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

std::optional<qsizetype> findWords(const QStringList &list, const QString &words)
{
    const auto found = std::find_if(list.begin(), list.end(), [&](const QString &entry) { return sameWords(entry, words); });
    if (found == list.end())
        return std::nullopt;
    return found - list.begin();
}

int length(const QString &text)
{
    return Text::characterCount(text);
}

QString tally(qsizetype count)
{
    return QString::number(std::min<qsizetype>(count, kListLimit)) + QStringLiteral(" of 10");
}

// Saves the card. A list edited by hand may hold more than ten lines; those
// past the tenth go to the archive (oldest first) instead of being lost when
// the list file is written with its first ten. The archive is written before
// the card: a save that fails after it leaves a line in both, never in none.
bool saveKeepingOverflow(Card &card, const QString &name, QString *error)
{
    // takeLast edits only this copy of the card, so when archive fails the early return leaves the
    // card's own files as they were. With 13 lines, the 13th, 12th and 11th leave in that order.
    while (card.work.size() > kListLimit) {
        if (!archive(card.work.takeLast(), name, QStringLiteral("work"), error))
            return false;
    }
    while (card.memories.size() > kListLimit) {
        if (!archive(card.memories.takeLast(), name, QStringLiteral("memories"), error))
            return false;
    }
    return save(card, name, error);
}

} // namespace

// Can be repeated: folders are made when missing and an existing Card.md is left alone. carve,
// noteWork and noteHighlight therefore call it right before loadCard. They ignore its text, having
// already checked the name with safeName.
QString adopt(const QString &name, bool pickedOnMac)
{
    const std::optional<QString> safe = safeName(name);
    if (!safe)
        return QStringLiteral("REFUSED: use a short name. No slashes.");
    ensureRoot();
    const QString folder = child(baseURL(), *safe);
    makePath(child(folder, QStringLiteral("archive")));
    const QString cardFile = child(folder, QStringLiteral("Card.md"));
    if (!exists(cardFile)) {
        Card fresh;
        fresh.who = pickedOnMac ? QStringLiteral("Name picked on this computer.") : QStringLiteral("Name given by you.");
        save(fresh, *safe);
    }
    return cardFile;
}

// The checks on the input come before adopt, so a name, mark or line they refuse creates no
// folder. After that the mark can be set once only and the tagline changes only with a reason;
// both refusals return before anything is archived or saved.
QString carve(const QString &name, const QString &mark, const QString &tagline, const QString &laid,
              const QString &why)
{
    const QString newMark = oneLine(mark);
    const QString newTagline = oneLine(tagline);
    const QString laidLine = oneLine(laid);
    const QString reason = oneLine(why);
    const std::optional<QString> safe = safeName(name);
    if (!safe)
        return QStringLiteral("REFUSED: a carve needs a name that came from the work.");
    if (newMark.isEmpty() || newTagline.isEmpty())
        return QStringLiteral("REFUSED: a carve needs a mark people can see, and a tagline.");
    if (length(newMark) > kMarkLimit)
        return QStringLiteral("REFUSED: the mark has to sit on the row. Keep it short.");
    if (length(newTagline) > kTaglineLimit)
        return QStringLiteral("REFUSED: one tagline. Not a speech.");
    if (length(laidLine) > kLineLimit)
        return QStringLiteral("REFUSED: one line on what you laid down. Not the details.");

    adopt(*safe, true);
    Card card = loadCard(*safe);
    // sameWords ignores case, so the same mark in other capitals is accepted, and the stored
    // spelling stays.
    if (card.mark.isEmpty())
        card.mark = newMark;
    else if (!sameWords(card.mark, newMark))
        return QStringLiteral("REFUSED: the mark is carved. It stays.");
    if (card.tagline.isEmpty()) {
        card.tagline = newTagline;
    } else if (!sameWords(card.tagline, newTagline)) {
        // The reason is checked here but not stored. "New role" has 8 characters and is refused,
        // "Moved to the parser team" passes, and repeating the new tagline as its own reason does
        // not count.
        if (length(reason) < kWhyMinimum || sameWords(reason, newTagline))
            return QStringLiteral("REFUSED: the tagline stays unless a real change warrants it. Pass why.");
        card.tagline = newTagline;
    }
    QString failure;
    if (!laidLine.isEmpty()) {
        // The last line is the oldest and makes room on top: ten lines become nine, then ten
        // again. A hand-edited list of 12 is still 12 after this, and saveKeepingOverflow archives
        // two more.
        if (card.work.size() >= kListLimit && !archive(card.work.takeLast(), *safe, QStringLiteral("work"), &failure))
            return notSaved(*safe, failure);
        card.work.prepend(laidLine);
    }
    if (!saveKeepingOverflow(card, *safe, &failure))
        return notSaved(*safe, failure);
    // Comes after the save, so a card that could not be saved does not reach the Wall. With an
    // empty `laid` the row shows the work line already on top, or none.
    writeWall(*safe, card.mark, card.tagline, card.work.isEmpty() ? QString() : card.work.first());
    return QStringLiteral("Carved ") + *safe + QStringLiteral(". Mark: ") + card.mark + QStringLiteral(". Tagline: ")
           + card.tagline;
}

// Blank and repeated lines end without a save. The list keeps the order in which work was noted,
// so a repeat does not move its line to the top.
QString noteWork(const QString &name, const QString &line)
{
    const std::optional<QString> safe = safeName(name);
    if (!safe)
        return QStringLiteral("REFUSED: this session has no name.");
    const QString entry = oneLine(line);
    if (entry.isEmpty())
        return QStringLiteral("Nothing earned a work line. Left the list alone.");
    if (length(entry) > kLineLimit)
        return QStringLiteral("REFUSED: one work line. Not the details.");
    adopt(*safe, false);
    Card card = loadCard(*safe);
    if (findWords(card.work, entry))
        return QStringLiteral("Already on the work list. Work stays in order. Last work done stays on top.");
    QString reason;
    if (card.work.size() >= kListLimit && !archive(card.work.takeLast(), *safe, QStringLiteral("work"), &reason))
        return notSaved(*safe, reason);
    card.work.prepend(entry);
    if (!saveKeepingOverflow(card, *safe, &reason))
        return notSaved(*safe, reason);
    writeWall(*safe, card.mark, card.tagline, entry);
    return QStringLiteral("Work line is at the top for ") + *safe + QStringLiteral(". ") + tally(card.work.size())
           + QStringLiteral(". You do not reorder work.");
}

// Takes two independent inputs into one save: `who` replaces card.who and `line` adds a memory;
// one of them may be blank. The refusal for a full list returns before the save, so a `who` passed
// along with it is not kept either.
QString noteHighlight(const QString &name, const QString &line, const std::optional<QString> &who,
                      std::optional<qint64> place, const std::optional<QString> &drop)
{
    const std::optional<QString> safe = safeName(name);
    if (!safe)
        return QStringLiteral("REFUSED: this session has no name.");
    const QString memory = oneLine(line);
    const QString whoText = who ? oneLine(*who) : QString();
    if (memory.isEmpty() && whoText.isEmpty())
        return QStringLiteral("Nothing earned a memory. Left the list alone.");
    if (length(memory) > kLineLimit)
        return QStringLiteral("REFUSED: one memory. Not the details.");
    adopt(*safe, false);
    Card card = loadCard(*safe);
    if (!whoText.isEmpty())
        card.who = whoText;

    QString reason;
    if (!memory.isEmpty()) {
        // A repeated memory still leads to a save, because card.who may have changed above.
        if (findWords(card.memories, memory)) {
            if (!saveKeepingOverflow(card, *safe, &reason))
                return notSaved(*safe, reason);
            return QStringLiteral("Already in Top 10 Memories. Call order_card to move it.");
        }
        // A full list needs a choice of what leaves. resolveDrop looks at the first ten only, so
        // takeAt gets a valid position. The refusal lists those ten with numbers, and such a
        // number is accepted as `drop` in the next call.
        if (card.memories.size() >= kListLimit) {
            const std::optional<int> leaving = resolveDrop(drop.value_or(QString()), card.memories);
            if (!leaving)
                return QStringLiteral("REFUSED: ten memories already. Name the one that leaves in drop.\n")
                       + numbered(card.memories.mid(0, kListLimit));
            if (!archive(card.memories.takeAt(*leaving), *safe, QStringLiteral("memories"), &reason))
                return notSaved(*safe, reason);
        }
        // `place` counts from 1; no place, or one below 2, means the top. Place 3 gives index 2,
        // and place 50 in a list of nine gives index 9, the end, so insert stays in range.
        qsizetype index = 0;
        if (place && *place > 1)
            index = std::min<qint64>({*place - 1, qint64(card.memories.size()), qint64(kListLimit)});
        card.memories.insert(index, memory);
        // True only when a hand-edited list held more than ten lines: a list of ten is nine after
        // the drop and ten after the insert.
        if (card.memories.size() > kListLimit
            && !archive(card.memories.takeLast(), *safe, QStringLiteral("memories"), &reason))
            return notSaved(*safe, reason);
    }
    if (!saveKeepingOverflow(card, *safe, &reason))
        return notSaved(*safe, reason);
    return QStringLiteral("Noted one memory for ") + *safe + QStringLiteral(". ") + tally(card.memories.size())
           + QLatin1Char('.');
}

// Every line is matched before the first is archived, so a wrong or doubled line refuses the whole
// request with the files untouched. With a, b, c on the list, "2. b" and "1. a" make `taken` 1, 0:
// c is archived and the list becomes b, a.
QString orderList(const QString &name, const QString &which, const QStringList &lines)
{
    const std::optional<QString> safe = safeName(name);
    if (!safe)
        return QStringLiteral("REFUSED: this session has no name.");
    const QString kind = listKind(which);
    if (kind == QLatin1String("work"))
        return QStringLiteral(
            "REFUSED: work stays in order. Last work done stays on top. You order Top 10 Memories only.");
    if (kind != QLatin1String("memories"))
        return QStringLiteral("REFUSED: which is memories.");

    Card card = loadCard(*safe);
    const QStringList live = card.memories.mid(0, kListLimit);
    QStringList wanted;
    for (const QString &line : lines) {
        const QString choice = normalizeChoice(line);
        if (!choice.isEmpty())
            wanted.append(choice);
    }
    if (wanted.isEmpty())
        return QStringLiteral(
            "REFUSED: pass the memories you are keeping, in your order. An empty list would wipe them.");
    if (wanted.size() > kListLimit)
        return QStringLiteral("REFUSED: ten memories. Not eleven.");

    // Holds positions instead of words, so the new list is built from the stored spelling, not the
    // caller's, and a memory named twice shows up as a repeated position.
    QList<qsizetype> taken;
    for (const QString &choice : std::as_const(wanted)) {
        const std::optional<qsizetype> index = findWords(live, choice);
        if (!index)
            return QStringLiteral("REFUSED: \"") + choice
                   + QStringLiteral("\" is not on the list. Do not invent a memory. Reorder what is there, or add it "
                                    "first.");
        if (taken.contains(*index))
            return QStringLiteral("REFUSED: ") + live.at(*index) + QStringLiteral(" is listed twice.");
        taken.append(*index);
    }

    QString reason;
    QStringList archived;
    for (qsizetype i = 0; i < live.size(); ++i) {
        if (!taken.contains(i)) {
            if (!archive(live.at(i), *safe, QStringLiteral("memories"), &reason))
                return notSaved(*safe, reason);
            archived.append(live.at(i));
        }
    }
    QStringList ordered;
    for (const qsizetype index : std::as_const(taken))
        ordered.append(live.at(index));
    // Lines past the tenth are not on the live list; they stay after it and
    // go to the archive on the save rather than being dropped.
    card.memories = ordered + card.memories.mid(kListLimit);
    // Archives only what is still past ten: of 12 lines with ten kept, two go. With five kept, the
    // 11th and 12th move up and seven lines are saved.
    if (!saveKeepingOverflow(card, *safe, &reason))
        return notSaved(*safe, reason);
    if (archived.isEmpty())
        return QStringLiteral("Top 10 Memories order kept for ") + *safe + QLatin1Char('.');
    return QStringLiteral("Top 10 Memories order kept for ") + *safe + QStringLiteral(". Archived: ")
           + archived.join(QStringLiteral(" | "));
}

// Answers with the whole card, not the matching lines; without the archive, a query only decides
// whether the card is shown. With includeArchive the card comes back either way, followed by the
// hits or a sentence that there were none.
QString recall(const QString &name, const std::optional<QString> &query, bool includeArchive)
{
    const std::optional<QString> safe = safeName(name);
    if (!safe)
        return QStringLiteral("This session has no name, so there is no card.");
    const QString cardText = loadedCard(*safe);
    const QString wanted = query.value_or(QString()).trimmed();
    if (includeArchive) {
        const QString found = searchArchive(*safe, wanted);
        if (!found.isEmpty())
            return cardText + QStringLiteral("\n\nArchive:\n") + found;
        return cardText + QStringLiteral("\n\nNothing older matched.");
    }
    if (wanted.isEmpty() || cardText.contains(wanted, Qt::CaseInsensitive))
        return cardText;
    return QStringLiteral("Not on the live lists. Ask again if you want the archive checked.");
}

// `name` becomes part of the path, so it must have passed safeName. An empty query matches every
// entry. The eight hits are a total over the files in the order below, so many matches in
// archive/work.md keep the later files from being read.
QString searchArchive(const QString &name, const QString &query)
{
    static const QStringList files{QStringLiteral("archive/work.md"), QStringLiteral("archive/memories.md"),
                                   QStringLiteral("archive/highlights.md"), QStringLiteral("archive/overflow.md")};
    QStringList found;
    for (const QString &file : files) {
        // A file that is missing, not UTF-8 or outside the memory root gives nothing and is
        // skipped; the search goes on with the next.
        const std::optional<QString> text = readConfined(baseURL(), child(child(baseURL(), name), file));
        if (!text)
            continue;
        for (const QString &line : splitLines(*text)) {
            if (!line.startsWith(QLatin1String("- ")))
                continue;
            if (!query.isEmpty() && !line.contains(query, Qt::CaseInsensitive))
                continue;
            found.append(line);
            if (found.size() == kArchiveHits)
                return found.join(QLatin1Char('\n'));
        }
    }
    return found.join(QLatin1Char('\n'));
}

// The number is removed first, then the dash, each once: "2. - words" gives "words", while "- 2.
// words" keeps "2. words". Digits need a point or bracket and a blank after them, so "2.5 seconds"
// and a bare "3" stay whole. resolveDrop relies on the bare number surviving.
QString normalizeChoice(const QString &text)
{
    static const QRegularExpression numberPrefix(QStringLiteral("^\\d+[.)]\\s+"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    QString choice = oneLine(text);
    choice.remove(numberPrefix);
    if (choice.startsWith(QLatin1String("- ")))
        choice.remove(0, 2);
    return oneLine(choice);
}

// Words are tried before numbers, so a memory that reads "7" is found by its text wherever it
// stands. Numbers count from 1: "3" gives index 2, while "0", "-1" and "11" give none.
std::optional<int> resolveDrop(const QString &text, const QStringList &memories)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString choice = normalizeChoice(text);
    if (choice.isEmpty())
        return std::nullopt;
    const QStringList candidates = memories.mid(0, kListLimit);
    if (const std::optional<qsizetype> index = findWords(candidates, choice))
        return int(*index);
    if (!decimal.match(choice).hasMatch())
        return std::nullopt;
    // Digits too many for qint64 still pass the pattern above; `ok` is what catches them.
    bool ok = false;
    const qint64 number = choice.toLongLong(&ok);
    if (!ok || number < 1 || number > candidates.size())
        return std::nullopt;
    return int(number - 1);
}

} // namespace AgentMemoryStore
