/*
 * Turns release-note text into accordion entries and decides which card is open. Text comes from a
 * file or, on failure, from the built-in copy; the parser cuts it into lines and groups notes
 * under their release heading. The shipped notes go through this path once and are then reused.
 * The accordion functions hold no state: the caller keeps the open id and passes it in with the
 * entries.
 */
#include "Changelog.h"

#include <QFile>
#include <QStringDecoder>

namespace {

bool isSpaceOrTab(QChar c)
{
    // The category test also accepts Unicode spaces such as the no-break space, which a comparison
    // with ' ' would miss.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimSpaces(QStringView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isSpaceOrTab(line[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(line[end - 1]))
        --end;
    return line.mid(begin, end - begin).toString();
}

bool isLineBreak(QChar c)
{
    // CR LF counts as two breaks. The empty line this yields between them matches neither prefix
    // in parse, so it does no harm.
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Notes that leak a local path or a grant line are not product notes.
bool isDropped(const QString &note)
{
    return note.isEmpty() || note.contains(QStringLiteral("/Users/")) || note.contains(QStringLiteral("Grant:")) ||
           note.contains(QStringLiteral("`app/"));
}

} // namespace

namespace Changelog {

QString builtInNotes()
{
    // This text goes through parse like the file does, so releases need "## " and notes "- ". The
    // topmost release is the card that is open by default.
    return QStringLiteral("# Changelog\n"
                          "\n"
                          "## 2.0.2 (57)\n"
                          "\n"
                          "- Gallery close is reliable: canvas, Hide Gallery, shelf edges\n"
                          "- Surprise Me centers the landed pack in the catalog\n"
                          "- Video wallpaper and image-tray thumbs clean up properly\n"
                          "- Light-stage speech stays readable\n"
                          "\n"
                          "## 2.0.1 (56)\n"
                          "\n"
                          "- Nested markdown lists keep real numbers and indent under parents\n"
                          "- Gallery overlays the stage so the hero stays rooted\n"
                          "- Gallery chrome matches session sidebar glass\n"
                          "- Butter scroll thumbs; tray toggles; exclusive Log accordion\n"
                          "\n"
                          "## 2.0.0 (55)\n"
                          "\n"
                          "- Long agent runs past the soft tool budget\n"
                          "- Settings left sidebar\n"
                          "\n"
                          "## 2.0.0 (53)\n"
                          "\n"
                          "- Tray chips that read on busy stages\n"
                          "- Check for Updates via pellumbra.app\n"
                          "\n"
                          "## 2.0.0 (51)\n"
                          "\n"
                          "- Mirl Imagine in-app\n"
                          "- Stage wallpaper from your gens\n"
                          "\n"
                          "## 2.0.0 (50)\n"
                          "\n"
                          "- First public 2.0 notarized cut\n"
                          "\n"
                          "## 1.1.0 (19)\n"
                          "\n"
                          "- System Default, Redo, personal-media law\n"
                          "\n"
                          "## 1.1.0 (12)\n"
                          "\n"
                          "- First notarized Developer ID build");
}

QString load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return builtInNotes();
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own, so a read that broke off is noticed only here, and
    // partial text is discarded.
    if (file.error() != QFileDevice::NoError)
        return builtInNotes();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.trimmed().isEmpty())
        return builtInNotes();
    return text;
}

QList<ChangelogEntry> parse(const QString &text)
{
    QList<ChangelogEntry> result;
    // Stays empty until the first heading, so finish discards notes that stand before any release.
    std::optional<QString> title;
    QStringList notes;
    const auto finish = [&] {
        if (title && !notes.isEmpty())
            result.append({*title, *title, notes});
    };

    qsizetype start = 0;
    // The index runs one past the last character, so a final line without a line break is handled
    // too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        // Trimming comes before the prefix tests, so an indented "- " line counts as a note, while
        // a bare "## " shrinks to "##" and starts no release.
        const QString line = trimSpaces(QStringView(text).mid(start, i - start));
        start = i + 1;
        if (line.startsWith(QStringLiteral("## "))) {
            finish();
            // "## 2.0.2 (57)" gives "2.0.2 (57)". The previous release had to be finished first,
            // since this overwrites its title.
            title = trimSpaces(QStringView(line).mid(3));
            notes.clear();
        } else if (line.startsWith(QStringLiteral("- "))) {
            const QString note = trimSpaces(QStringView(line).mid(2));
            if (!isDropped(note))
                notes.append(note);
        }
    }
    // The last release has no following heading to finish it.
    finish();
    return result;
}

const QList<ChangelogEntry> &bundledEntries()
{
    // A function-local static: built once, even when first asked from several places.
    static const QList<ChangelogEntry> entries = parse(load());
    return entries;
}

bool isOpen(const QString &entryID, const std::optional<QString> &openID, const QList<ChangelogEntry> &entries)
{
    // An empty id counts as nothing opened. An id that matches no entry leaves all cards closed.
    if (openID && !openID->isEmpty())
        return *openID == entryID;
    return !entries.isEmpty() && entries.first().id == entryID;
}

std::optional<QString> toggled(const QString &entryID, const std::optional<QString> &openID,
                               const QList<ChangelogEntry> &entries)
{
    // With entries A and B and B open, pressing B gives A, and pressing A then gives A again, so
    // the first card cannot be closed by itself. Without entries the result may be an empty id,
    // which isOpen reads as nothing opened.
    const QString first = entries.isEmpty() ? QString() : entries.first().id;
    return isOpen(entryID, openID, entries) ? first : entryID;
}

} // namespace Changelog
