// Seeding a project's harness files from the bundled templates, the harness
// file list, and the skills library behind record_skill and retire_skill.
#include "harness/HarnessFiles.h"
#include "harness/ProjectHarness.h"
#include "harness/ProjectHarnessPrivate.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <algorithm>

using namespace HarnessFiles;

namespace ProjectHarness {

namespace detail {

// The given time is formatted as it stands, with no time zone conversion. The date fills the first
// ten characters: recordSkill cuts "2024-03-05 14:07" down to "2024-03-05" for its "made:" line,
// so a changed pattern must keep that prefix.
QString stamp(const QDateTime &localTime)
{
    // A fixed pattern in the C locale: the same digits and 24-hour clock
    // whatever the user's region settings are.
    return QLocale::c().toString(localTime, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString stampNow()
{
    return stamp(QDateTime::currentDateTime());
}

// `name` is relative to the resource folder, for example "AGENTS.md" or "Skills/verify/SKILL.md".
// A name that leads to a folder counts as absent, just like one the bundle lacks.
std::optional<QString> templateURL(const QString &name)
{
    const QString path = QStringLiteral(":/Harness/") + name;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

void copyTemplate(const QString &name, const QString &destination, const QString &root)
{
    if (entryExists(destination))
        return;
    // The parent comes first because a seed such as Skills/verify/SKILL.md usually lands in a
    // folder that does not exist yet.
    makeConfinedPath(root, parentOf(destination));
    const std::optional<QString> source = templateURL(name);
    if (!source)
        return;
    QFile file(*source);
    if (!file.open(QIODevice::ReadOnly))
        return;
    writeNewConfined(root, destination, file.readAll());
}

std::optional<QString> projectSkillsDirectory(const QString &projectRoot)
{
    const QString candidate = child(projectRoot, QStringLiteral("Skills"));
    if (!isFolder(candidate))
        return std::nullopt;
    // canonicalFilePath follows every link and gives an empty string for a path that does not
    // resolve. Both sides are resolved, so a project that is itself opened through a link still
    // compares equal.
    const QString resolved = QDir::cleanPath(QFileInfo(candidate).canonicalFilePath());
    const QString realProject = QFileInfo(projectRoot).canonicalFilePath();
    if (resolved.isEmpty() || realProject.isEmpty())
        return std::nullopt;
    // With the project at /work/app, only /work/app/Skills passes. A Skills link that leads to
    // /work/shared/Skills resolves to that path and is turned down.
    if (resolved != child(QDir::cleanPath(realProject), QStringLiteral("Skills")))
        return std::nullopt;
    // Catches a project that itself lies inside a board library: its own Skills folder passes the
    // comparison above, yet its path still contains the library folder.
    if (resolved.contains(QLatin1String("/Library/skills")))
        return std::nullopt;
    // The path under the caller's own root is returned, not the resolved one, so paths built from
    // it still start with `projectRoot`.
    return candidate;
}

} // namespace detail

using namespace detail;

namespace {

// Starts an index that does not exist yet. It ends in a blank line, so the first entry can be
// appended directly.
const QString kIndexHeader =
    QStringLiteral("# Skills\n\nRead this index. Load a skill only when its line matches the cut.\n\n");

// The keys must match harnessSkillOrder: a slug missing here would append an empty line to the
// index. Each text must also hold "- slug:" or "Skills/slug/", which is how ensureSkillIndexLines
// recognises it on the next run and does not add it twice.
const QHash<QString, QString> &seedIndexLines()
{
    static const QHash<QString, QString> lines{
        {QStringLiteral("design"),
         QStringLiteral("- design: before any new UI or visual change. `Skills/design/SKILL.md`")},
        {QStringLiteral("verify"), QStringLiteral("- verify: before you call anything done. `Skills/verify/SKILL.md`")},
        {QStringLiteral("review"),
         QStringLiteral("- review: before you accept a lane report, or before you ship. `Skills/review/SKILL.md`")},
        {QStringLiteral("lane"),
         QStringLiteral("- lane: before you claim, spawn, or edit a shared file. `Skills/lane/SKILL.md`")},
        {QStringLiteral("pick"),
         QStringLiteral("- pick: at the start of a cut, to choose which skills to load. `Skills/pick/SKILL.md`")},
        {QStringLiteral("before-you-stop"),
         QStringLiteral("- before-you-stop: before you stop, hold a cut, or report a block. Find the why first. "
                        "`Skills/before-you-stop/SKILL.md`")},
        {QStringLiteral("the-ship-is-yours"),
         QStringLiteral("- the-ship-is-yours: at the start of a session, and again before every report. Learn who the "
                        "work is for. End with Nobody asked, but. `Skills/the-ship-is-yours/SKILL.md`")},
    };
    return lines;
}

// One relative path with three uses: the template's name in the bundle, the file's place under the
// project, and the text that marks a skill's line in the index.
QString skillPath(const QString &slug)
{
    return QStringLiteral("Skills/") + slug + QStringLiteral("/SKILL.md");
}

// Either form counts, wherever it stands in the text, so a line reworded by hand still counts as
// long as it keeps the path or the "- slug:" start.
bool isListed(const QString &index, const QString &slug)
{
    return index.contains(skillPath(slug)) || index.contains(QStringLiteral("- ") + slug + QLatin1Char(':'));
}

// Adds at most one newline, so text that already ends in one is unchanged; empty text becomes a
// single newline.
QString withFinalNewline(QString text)
{
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return text;
}

// The harness skills that are missing from the project's skills folder are
// copied in; a name already there, of any kind, is never touched.
void dropMissingSeeds(const QString &projectRoot)
{
    const QString skills = child(projectRoot, QStringLiteral("Skills"));
    // With no Skills entry at all, the plain path is used and copyTemplate creates it. An entry
    // that exists must pass projectSkillsDirectory, otherwise nothing is seeded, so a link to a
    // shared folder is not filled with templates.
    const std::optional<QString> target = entryExists(skills) ? projectSkillsDirectory(projectRoot) : skills;
    if (!target)
        return;
    for (const QString &slug : harnessSkillOrder()) {
        const QString folder = child(*target, slug);
        // The test is on the skill's folder, not on its SKILL.md: a folder whose SKILL.md was
        // deleted on purpose stays as it is.
        if (entryExists(folder))
            continue;
        copyTemplate(skillPath(slug), child(folder, QStringLiteral("SKILL.md")), projectRoot);
    }
}

// Adds the index line of each harness skill that the index lacks, when the
// project's copy of the skill is still the bundled template.
void ensureSkillIndexLines(const QString &index, const QString &projectRoot)
{
    if (!entryExists(index))
        return;
    std::optional<QString> text = readConfined(projectRoot, index);
    if (!text)
        return;
    bool added = false;
    for (const QString &slug : harnessSkillOrder()) {
        if (text->contains(QStringLiteral("Skills/") + slug + QLatin1Char('/'))
            || text->contains(QStringLiteral("- ") + slug + QLatin1Char(':')))
            continue;
        // The skill is looked up beside the index, so the index must lie directly in the project
        // root. A skill without a readable copy there gets no line, since the line would point at
        // nothing.
        const std::optional<QByteArray> skill = readBytes(child(parentOf(index), skillPath(slug)));
        const std::optional<QString> source = templateURL(skillPath(slug));
        if (!skill || !source)
            continue;
        // The comparison is byte for byte. One edited character makes the skill the project's own,
        // and the stock line may no longer describe it.
        QFile bundled(*source);
        if (!bundled.open(QIODevice::ReadOnly) || bundled.readAll() != *skill)
            continue;
        *text = withFinalNewline(*text) + seedIndexLines().value(slug) + QLatin1Char('\n');
        added = true;
    }
    // An index that already lists everything is not rewritten, so repeated seeding leaves the file
    // alone.
    if (added)
        writeConfined(projectRoot, index, text->toUtf8());
}

// Failures here are not reported: the skill file is already written by the time recordSkill calls
// this, and its answer speaks of that file alone.
void addIndexLine(const QString &projectRoot, const QString &slug, const QString &why)
{
    const QString index = child(projectRoot, QStringLiteral("SKILLS.md"));
    // Without this check, an existing index that cannot be read would fall back to the bare header
    // below and be overwritten, losing its entries.
    if (isUnreadableText(index))
        return;
    QString text = readConfined(projectRoot, index).value_or(kIndexHeader);
    // A listed skill keeps its present line; a later note with a different reason does not change
    // the index.
    if (isListed(text, slug))
        return;
    // Slug "csv" with the reason "before parsing exports" gives "- csv: before parsing exports.
    // `Skills/csv/SKILL.md`".
    text = withFinalNewline(text) + QStringLiteral("- ") + slug + QStringLiteral(": ") + why + QStringLiteral(". `")
           + skillPath(slug) + QStringLiteral("`\n");
    writeConfined(projectRoot, index, text.toUtf8());
}

void removeIndexLine(const QString &projectRoot, const QString &slug)
{
    const QString index = child(projectRoot, QStringLiteral("SKILLS.md"));
    const std::optional<QString> text = readConfined(projectRoot, index);
    if (!text)
        return;
    QStringList kept;
    // A line goes when it mentions the skill's path anywhere or begins with "- slug:". Splitting
    // "a\nb\n" gives "a", "b" and an empty last piece; joining restores the final newline, so
    // withFinalNewline adds no second one.
    for (const QString &line : text->split(QLatin1Char('\n'))) {
        if (line.contains(skillPath(slug)) || line.startsWith(QStringLiteral("- ") + slug + QLatin1Char(':')))
            continue;
        kept.append(line);
    }
    writeConfined(projectRoot, index, withFinalNewline(kept.join(QLatin1Char('\n'))).toUtf8());
}

// A missing Skills entry is no reason to refuse, because the write will create it. One that exists
// but fails projectSkillsDirectory is.
std::optional<QString> skillsWriteRefusal(const QString &projectRoot)
{
    if (entryExists(child(projectRoot, QStringLiteral("Skills"))) && !projectSkillsDirectory(projectRoot))
        return QStringLiteral("REFUSED: Skills points outside this project. Not writing there.");
    return std::nullopt;
}

// A skill name as its folder name: trimmed and lower-cased, at most 40
// characters of letters, marks, digits and inner hyphens.
std::optional<QString> skillSlug(const QString &name)
{
    // " CSV-Import " becomes "csv-import". The lower-casing makes differently typed names reach
    // the same folder, index line and harness skill check.
    const QString slug = name.trimmed().toLower();
    if (slug.isEmpty() || Text::characterCount(slug) > 40)
        return std::nullopt;
    if (slug.startsWith(QLatin1Char('-')) || slug.endsWith(QLatin1Char('-')))
        return std::nullopt;
    // Whole code points are tested, so a letter outside the basic plane is judged once and not as
    // two surrogate halves. Slashes, dots and spaces fail, which keeps the slug a single path
    // component; it is joined into paths without further checks.
    for (const uint code : slug.toUcs4()) {
        if (code == '-')
            continue;
        // The range tests rely on the order of QChar::Category, where the marks, the numbers and
        // the letters each form an unbroken run.
        const QChar::Category category = QChar::category(char32_t(code));
        const bool alphanumeric = (category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing)
                                  || (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other)
                                  || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        if (!alphanumeric)
            return std::nullopt;
    }
    return slug;
}

QString refusedWith(const QString &reason)
{
    return QStringLiteral("REFUSED: ") + reason;
}

// A refusal for a write that did not happen: the link that leads out of the
// project, or the system's reason.
QString writeRefusal(const WriteResult &result, const QString &shown)
{
    return result.kind == WriteResult::Kind::outside ? outsideRefusal(shown) : refusedWith(result.error);
}

QList<HarnessFileEntry> listSkills(const QString &folder)
{
    QList<HarnessFileEntry> entries;
    if (!entryExists(folder))
        return entries;
    // Qt's own sorting is off because the order is set by codePointLess below.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    std::sort(names.begin(), names.end(), codePointLess);
    for (const QString &name : std::as_const(names)) {
        // Only direct children that hold a SKILL.md are listed. Retired skills lie one level
        // deeper, in Skills/retired/<slug>, and so drop out of the list.
        const QString skill = child(child(folder, name), QStringLiteral("SKILL.md"));
        if (exists(skill))
            entries.append(HarnessFileEntry{QStringLiteral("Skills/") + name, skill, true});
    }
    return entries;
}

} // namespace

// Decides which skills are seeded, the order in which their index lines are appended, and which
// names retireSkill refuses. A new entry needs a bundled template and a line in seedIndexLines.
const QStringList &harnessSkillOrder()
{
    static const QStringList order{
        QStringLiteral("design"), QStringLiteral("verify"),          QStringLiteral("review"),
        QStringLiteral("lane"),   QStringLiteral("pick"),            QStringLiteral("before-you-stop"),
        QStringLiteral("the-ship-is-yours"),
    };
    return order;
}

void seedMissing(const QString &projectRoot)
{
    const QString root = standardized(projectRoot);
    // A folder that is gone is not brought back with only harness files in it.
    if (!isFolder(root))
        return;
    // The private-desk block first; its status is not wanted here, so git is
    // not asked whether it tracks the board.
    const DeskFolders desk = privateDeskFolders(root);
    // The result is dropped: a .gitignore that cannot be written does not stop the seeding.
    ensureLines(privateDeskLines(), desk.boardFolder);
    if (desk.projectFolder)
        ensureLines(privateDeskLines().mid(1), *desk.projectFolder);

    const HarnessBoard board = resolve(root);
    // The two root files are seeded only where the project is its own board; elsewhere the library
    // or the parent board takes that role.
    if (!board.usesExistingLibrary && !board.foundParentBoard) {
        copyTemplate(QStringLiteral("AGENTS.md"), child(root, QStringLiteral("AGENTS.md")), root);
        copyTemplate(QStringLiteral("SKILLS.md"), child(root, QStringLiteral("SKILLS.md")), root);
    } else if (!projectSkillsDirectory(root)) {
        // Under a board library or a parent board only a skills folder the
        // project already has of its own is filled in.
        return;
    }
    // The skills must be copied before the index is completed, since ensureSkillIndexLines adds a
    // line only for a skill it finds on disk. The other way round, new skills would stay unlisted
    // until the next seeding.
    dropMissingSeeds(root);
    ensureSkillIndexLines(child(root, QStringLiteral("SKILLS.md")), root);
}

// The fixed files are listed even when absent, with the flag telling whether they exist, while
// skills appear only when their SKILL.md does.
QList<HarnessFileEntry> fileList(const QString &projectRoot)
{
    const HarnessBoard board = resolve(projectRoot);
    const auto entry = [](const QString &name, const QString &path) {
        return HarnessFileEntry{name, path, exists(path)};
    };
    QList<HarnessFileEntry> files{entry(QStringLiteral("RELAY.md"), board.relayURL)};
    // Under a parent board AGENTS.md is the one beside that board, and no SKILLS.md is listed.
    if (board.foundParentBoard) {
        files.append(entry(QStringLiteral("AGENTS.md"), child(board.relayRoot, QStringLiteral("AGENTS.md"))));
    } else {
        files.append(entry(QStringLiteral("AGENTS.md"), child(board.projectRoot, QStringLiteral("AGENTS.md"))));
        files.append(entry(QStringLiteral("SKILLS.md"), child(board.projectRoot, QStringLiteral("SKILLS.md"))));
    }
    files.append(entry(QStringLiteral("HANDOFF.md"), child(board.projectRoot, QStringLiteral(".pellumbra/HANDOFF.md"))));
    files.append(listSkills(board.skillsDir));
    const std::optional<QString> own = projectSkillsDirectory(board.projectRoot);
    // Usually both paths are the same folder, which must not be listed twice. When they differ,
    // the same name can appear twice with different paths.
    if (own && standardized(*own) != standardized(board.skillsDir))
        files.append(listSkills(*own));
    return files;
}

// Creates the skill when it has no SKILL.md, otherwise appends a dated note. The returned text is
// the only report, and the refusals for bad arguments come before anything is written.
QString recordSkill(const QString &projectRoot, const QString &name, const QString &why, const QString &incident,
                    const QString &body)
{
    const HarnessBoard board = resolve(projectRoot);
    const QString &root = board.projectRoot;
    if (board.usesExistingLibrary)
        return QStringLiteral("REFUSED: skills live in an existing library. Do not write there.");
    if (const std::optional<QString> refusal = skillsWriteRefusal(root))
        return *refusal;
    const std::optional<QString> slug = skillSlug(name);
    if (!slug)
        return QStringLiteral("REFUSED: skill name must be a short slug, letters, numbers, and hyphens.");
    // Both texts go into single-line fields, and the reason into the index too, where a line break
    // would split the entry. The body keeps its inner line breaks.
    const QString reason = oneLine(why);
    const QString happened = oneLine(incident);
    if (reason.isEmpty() || happened.isEmpty())
        return QStringLiteral("REFUSED: why and incident are required. A skill without the incident becomes stale "
                              "advice.");

    const QString folder = child(board.skillsDir, *slug);
    const QString file = child(folder, QStringLiteral("SKILL.md"));
    const QString shown = skillPath(*slug);
    const QString when = stampNow();

    if (!exists(file)) {
        const QString step = body.trimmed();
        // Only a new skill needs a body; a note on an existing one may consist of its reason and
        // incident alone.
        if (step.isEmpty())
            return QStringLiteral("REFUSED: a new skill needs the step in body.");
        const QStringList lines{
            QStringLiteral("---"),
            QStringLiteral("name: ") + *slug,
            QStringLiteral("description: ") + reason,
            QStringLiteral("why: ") + reason,
            QStringLiteral("incident: ") + happened,
            QStringLiteral("made: ") + when.left(10),
            QStringLiteral("---"),
            QString(),
            QStringLiteral("# ") + *slug,
            QString(),
            QStringLiteral("Why: ") + reason,
            QStringLiteral("Incident: ") + happened,
            QString(),
            step,
        };
        const WriteResult made = makeConfinedPath(root, folder);
        if (!made.ok())
            return writeRefusal(made, QStringLiteral("Skills/") + *slug);
        const WriteResult written = writeConfined(root, file, lines.join(QLatin1Char('\n')).toUtf8());
        if (!written.ok())
            return writeRefusal(written, shown);
        // Comes after the write has succeeded, so a failed write leaves no index line for a skill
        // that is not there.
        addIndexLine(root, *slug, reason);
        return QStringLiteral("Wrote ") + shown + QStringLiteral(". Why and incident are on the file.");
    }

    // The empty first item becomes a blank line between the old text and the heading: "x" turns
    // into "x\n\n## Note, …".
    const QStringList note{
        QString(),
        QStringLiteral("## Note, ") + when,
        QString(),
        QStringLiteral("Why: ") + reason,
        QStringLiteral("Incident: ") + happened,
        body.trimmed(),
    };
    // The file is rewritten whole, so without its old text the note would replace the skill
    // instead of extending it.
    const std::optional<QString> text = readConfined(root, file);
    if (!text)
        return QStringLiteral("REFUSED: could not read ") + shown;
    const WriteResult written =
        writeConfined(root, file, (withFinalNewline(*text) + note.join(QLatin1Char('\n'))).toUtf8());
    if (!written.ok())
        return writeRefusal(written, shown);
    addIndexLine(root, *slug, reason);
    return QStringLiteral("Added a dated note to ") + shown + QStringLiteral(". Did not overwrite it.");
}

QString retireSkill(const QString &projectRoot, const QString &name, const QString &why)
{
    const HarnessBoard board = resolve(projectRoot);
    const QString &root = board.projectRoot;
    if (board.usesExistingLibrary)
        return QStringLiteral("REFUSED: skills live in an existing library. Do not retire those from here.");
    if (const std::optional<QString> refusal = skillsWriteRefusal(root))
        return *refusal;
    const std::optional<QString> slug = skillSlug(name);
    if (!slug)
        return QStringLiteral("REFUSED: skill name must be a short slug.");
    // Seeding would also bring such a skill back: once its folder is moved away, dropMissingSeeds
    // sees the name as missing and copies the template in again.
    if (harnessSkillOrder().contains(*slug))
        return QStringLiteral("REFUSED: ") + *slug
               + QStringLiteral(" is a harness skill. Add a dated note with record_skill. Do not retire it.");
    const QString reason = oneLine(why);
    if (reason.isEmpty())
        return QStringLiteral("REFUSED: say why this skill is stale.");

    const QString folder = child(board.skillsDir, *slug);
    const QString retired = child(root, QStringLiteral("Skills/retired"));
    const QString destination = child(retired, *slug);
    // Checked before the note is written, so a refusal here leaves the skill's file unchanged.
    if (entryExists(destination))
        return QStringLiteral("REFUSED: Skills/retired/") + *slug + QStringLiteral(" already exists. Left both copies alone.");
    if (!entryExists(folder))
        return QStringLiteral("REFUSED: no skill named ") + *slug + QLatin1Char('.');

    // The retirement note is best effort: without it the skill still moves.
    const QString file = child(folder, QStringLiteral("SKILL.md"));
    // Written before the move, while the file is still at its old path; the note then travels with
    // the folder.
    if (const std::optional<QString> text = readConfined(root, file)) {
        const QStringList note{
            QString(),
            QStringLiteral("## Retired, ") + stampNow(),
            QString(),
            QStringLiteral("Why: ") + reason,
            QStringLiteral("Moved to Skills/retired/") + *slug + QStringLiteral(". Not deleted."),
        };
        writeConfined(root, file, (withFinalNewline(*text) + note.join(QLatin1Char('\n'))).toUtf8());
    }

    const WriteResult made = makeConfinedPath(root, retired);
    if (!made.ok())
        return writeRefusal(made, QStringLiteral("Skills/retired"));
    // The move lands where the retired folder really is; the skill's own entry
    // is moved as it is (a rename moves a link, never what it points to).
    const std::optional<QString> realRetired = confine(root, retired);
    if (!realRetired)
        return outsideRefusal(QStringLiteral("Skills/retired"));
    const WriteResult moved = moveNoReplaceConfined(root, folder, child(*realRetired, *slug));
    if (moved.kind == WriteResult::Kind::outside)
        return outsideRefusal(QStringLiteral("Skills/") + *slug);
    if (!moved.ok())
        return refusedWith(moved.error);
    // Only a completed move takes the skill out of the index; after a refusal its line stays, as
    // does the skill.
    removeIndexLine(root, *slug);
    return QStringLiteral("Retired ") + *slug + QStringLiteral(". It is in Skills/retired/") + *slug
           + QStringLiteral(". Not deleted.");
}

} // namespace ProjectHarness
