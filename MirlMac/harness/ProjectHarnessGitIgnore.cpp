// The private-desk block of a project's .gitignore: the lines that keep the
// board, the agent's notes, inbox, memories and secrets off git, the switches
// of the .gitignore settings and the status line about the board.
#include "harness/HarnessFiles.h"
#include "harness/ProjectHarness.h"
#include "harness/ProjectHarnessPrivate.h"
#include "platform/AppGit.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <sys/stat.h>

using namespace HarnessFiles;

namespace ProjectHarness {

namespace detail {

const QStringList &privateDeskLines()
{
    static const QStringList lines{
        QStringLiteral("RELAY.md"),        QStringLiteral(".pellumbra/"),       QStringLiteral(".pellumbra-inbox/"),
        QStringLiteral("Agent Memories/"), QStringLiteral("Agent Highlights/"), QStringLiteral(".env"),
    };
    return lines;
}

} // namespace detail

using namespace detail;

namespace {

const QString kBoardName = QStringLiteral("RELAY.md");
const QString kGitIgnore = QStringLiteral(".gitignore");
constexpr double kGitTimeout = 8;

QString gitIgnorePath(const QString &folder)
{
    return child(folder, kGitIgnore);
}

QString readGitIgnore(const QString &folder)
{
    return readConfined(folder, gitIgnorePath(folder)).value_or(QString());
}

// The lines of a .gitignore as git reads them: split at LF only, a CR
// before the LF dropped.
QStringList gitLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// The lines that count: trimmed of spaces and tabs, without comments.
QStringList ignoreLines(const QString &text)
{
    QStringList lines;
    for (const QString &piece : gitLines(text)) {
        const QString line = Text::trimSpacesAndTabs(piece);
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines.append(line);
    }
    return lines;
}

// The line that names `pattern` itself and nothing else. git reads a leading
// '#' as a comment, a leading '!' as a negation, '*', '?', '[' and '\\' as
// glob syntax and drops unescaped trailing spaces; each of these is escaped
// with a backslash. A leading space is escaped too, so the line keeps it when
// it is read back trimmed. A folder's trailing "/" stays as it is.
QString literalLine(const QString &pattern)
{
    const bool folder = pattern.endsWith(QLatin1Char('/'));
    const QString name = folder ? pattern.chopped(1) : pattern;
    qsizetype trailingSpaces = 0;
    while (trailingSpaces < name.size() && name.at(name.size() - 1 - trailingSpaces) == QLatin1Char(' '))
        ++trailingSpaces;
    QString line;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool glob = c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[')
                          || c == QLatin1Char('\\');
        const bool leading = i == 0 && (c == QLatin1Char('#') || c == QLatin1Char('!') || c == QLatin1Char(' '));
        const bool trailing = c == QLatin1Char(' ') && i >= name.size() - trailingSpaces;
        if (glob || leading || trailing)
            line += QLatin1Char('\\');
        line += c;
    }
    return folder ? line + QLatin1Char('/') : line;
}

// The line as ignoreLines reads it back.
QString readBackLine(const QString &pattern)
{
    return Text::trimSpacesAndTabs(literalLine(pattern));
}

// A line an earlier version wrote unescaped for `pattern`: switching off
// removes it too. A leading '#' or '!' made that line something else (a
// comment or a negation), so it is not counted.
std::optional<QString> unescapedLine(const QString &pattern)
{
    if (pattern.startsWith(QLatin1Char('#')) || pattern.startsWith(QLatin1Char('!')))
        return std::nullopt;
    return Text::trimSpacesAndTabs(pattern);
}

QString withoutTrailingSlash(const QString &pattern)
{
    return pattern.endsWith(QLatin1Char('/')) ? pattern.chopped(1) : pattern;
}

// The folder un-ignores the pattern on purpose (a negation line).
bool optedOut(const QString &text, const QString &pattern)
{
    const QString base = withoutTrailingSlash(pattern);
    const QSet<QString> negations{QLatin1Char('!') + base, QLatin1Char('!') + pattern, QStringLiteral("!/") + base};
    const QStringList lines = ignoreLines(text);
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return negations.contains(line); });
}

bool alreadyIgnored(const QString &text, const QString &pattern)
{
    const QString alternate =
        pattern.endsWith(QLatin1Char('/')) ? pattern.chopped(1) : pattern + QLatin1Char('/');
    const QSet<QString> forms{readBackLine(pattern), readBackLine(alternate), QLatin1Char('/') + readBackLine(pattern)};
    const QStringList lines = ignoreLines(text);
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return forms.contains(line); });
}

// Every line of `text` that names the pattern, plainly or negated, removed;
// the other lines are kept exactly as they were. The rooted forms ("/" in
// front) go too: alreadyIgnored counts them, so a switch that left them would
// report "Stopped ignoring" while the pattern stays ignored.
QString removeIgnoreLines(const QString &text, const QString &pattern)
{
    const QString base = withoutTrailingSlash(pattern);
    QSet<QString> removal{readBackLine(pattern),
                          readBackLine(base),
                          readBackLine(base + QLatin1Char('/')),
                          QLatin1Char('/') + readBackLine(base),
                          QLatin1Char('/') + readBackLine(base + QLatin1Char('/')),
                          QLatin1Char('!') + pattern,
                          QLatin1Char('!') + base,
                          QStringLiteral("!/") + base};
    for (const QString &form : {base, base + QLatin1Char('/')}) {
        if (const std::optional<QString> old = unescapedLine(form))
            removal.insert(*old);
    }
    QStringList kept;
    const QStringList pieces = text.split(QLatin1Char('\n'));
    const QStringList lines = gitLines(text);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // A line that ends in CR LF counts by its text, as git reads it, and
        // is kept with its CR.
        if (!removal.contains(Text::trimSpacesAndTabs(lines.at(i))))
            kept.append(pieces.at(i));
    }
    QString result = kept.join(QLatin1Char('\n'));
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('\n')))
        result += QLatin1Char('\n');
    return result;
}

// The folder whose .gitignore holds the pattern: the board's folder for the
// board, the project folder for everything else.
QString ignoreFolder(const QString &projectRoot, const QString &pattern)
{
    if (pattern == kBoardName)
        return parentOf(resolve(projectRoot).relayURL);
    return standardized(projectRoot);
}

// The answer when .gitignore is there but cannot be read: it is left as it
// is rather than rewritten from an empty reading, which would lose its lines.
std::optional<QString> unreadableRefusal(const QString &folder)
{
    if (!isUnreadableText(gitIgnorePath(folder)))
        return std::nullopt;
    return QStringLiteral("Could not write .gitignore: it could not be read as UTF-8 text. Left it as it is.");
}

// The answer when a write into .gitignore did not happen.
QString writeFailure(const WriteResult &result)
{
    if (result.kind == WriteResult::Kind::outside)
        return outsideRefusal(kGitIgnore);
    return QStringLiteral("Could not write .gitignore: ") + result.error;
}

// Switching one pattern, up to the write. `askTracked` is set when the
// reply depends on whether git tracks the pattern.
struct ToggleStep
{
    QString reply;
    bool askTracked = false;
    QString folder;
    QString pattern;
};

ToggleStep answered(const QString &reply)
{
    return ToggleStep{reply, false, QString(), QString()};
}

// The pattern a switch acts on. The name of an item in the project folder is
// taken exactly as it is, spaces at either end included, so the switch never
// acts on another item; anything else is typed text and is trimmed.
QString requestedPattern(const QString &projectRoot, const QString &requested)
{
    const QString name = withoutTrailingSlash(requested);
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !Text::trimSpacesAndTabs(name).isEmpty()
        && entryExists(child(standardized(projectRoot), name)))
        return requested;
    return requested.trimmed();
}

ToggleStep toggle(const QString &projectRoot, const QString &requested, bool on)
{
    const QString pattern = requestedPattern(projectRoot, requested);
    // A CR could not be read back from the line: git takes one before the
    // LF as the line's end, and other tools split at it.
    if (pattern.isEmpty() || pattern.contains(QLatin1Char('\n')) || pattern.contains(QLatin1Char('\r'))
        || pattern == kGitIgnore
        || pattern == QLatin1String(".git"))
        return answered(QStringLiteral("That file cannot be toggled."));

    const QString folder = ignoreFolder(projectRoot, pattern);
    if (const std::optional<QString> refusal = unreadableRefusal(folder))
        return answered(*refusal);
    QString text = removeIgnoreLines(readGitIgnore(folder), pattern);
    const bool deskLine = privateDeskLines().contains(pattern);
    if (on) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        if (deskLine && !text.contains(privateDeskHeader)) {
            if (!text.isEmpty())
                text += QLatin1Char('\n');
            text += privateDeskHeader + QLatin1Char('\n');
        }
        text += literalLine(pattern) + QLatin1Char('\n');
    } else if (deskLine) {
        // The negation records the opt-out, so the block is not written back.
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += QLatin1Char('!') + pattern + QLatin1Char('\n');
    }
    const WriteResult written = writeConfined(folder, gitIgnorePath(folder), text.toUtf8());
    if (!written.ok())
        return answered(writeFailure(written));
    if (!on)
        return answered(QStringLiteral("Stopped ignoring ") + pattern + QLatin1Char('.'));
    return ToggleStep{QString(), true, folder, pattern};
}

QString toggleReply(const ToggleStep &step, bool tracked)
{
    if (tracked)
        return QStringLiteral("Ignored ") + step.pattern
               + QStringLiteral(". It is already tracked, so the old copy stays in git until you take it out.");
    return QStringLiteral("Ignored ") + step.pattern + QLatin1Char('.');
}

// The board's status line up to the git question: the final line, or none
// when the answer depends on whether git tracks the board.
struct RelayNoteStep
{
    std::optional<QString> line;
    QString folder;
};

RelayNoteStep relayNote(const QString &projectRoot)
{
    const QString folder = parentOf(resolve(projectRoot).relayURL);
    const QString text = readGitIgnore(folder);
    if (optedOut(text, kBoardName))
        return RelayNoteStep{QStringLiteral("This folder un-ignores RELAY.md on purpose."), folder};
    if (!alreadyIgnored(text, kBoardName))
        return RelayNoteStep{QStringLiteral("RELAY.md is not in .gitignore yet."), folder};
    return RelayNoteStep{std::nullopt, folder};
}

QString relayNoteLine(std::optional<bool> tracked)
{
    if (tracked.value_or(false))
        return QStringLiteral("RELAY.md is in .gitignore, and it is already tracked. It will keep shipping until you "
                              "take it out of git.");
    return QStringLiteral("RELAY.md is in .gitignore.");
}

QString joinNotes(const QStringList &notes)
{
    QStringList said;
    for (const QString &note : notes) {
        if (!note.isEmpty())
            said.append(note);
    }
    return said.join(QLatin1Char(' '));
}

const QList<GitIgnoreRow> &fixedRows()
{
    static const QList<GitIgnoreRow> rows{
        {QStringLiteral("RELAY.md"),
         QStringLiteral("The board. Claims and notes can name people. Keep it off git. If it is already tracked, this "
                        "does not unpublish the old copy."),
         true},
        {QStringLiteral(".pellumbra/"),
         QStringLiteral("Chair notes, handoffs, and a private roster if this computer has one. Keep the folder off git."),
         true},
        {QStringLiteral(".pellumbra-inbox/"), QStringLiteral("Files dropped for a chair. Keep them off git."), true},
        {QStringLiteral("Agent Memories/"), QStringLiteral("Names and memories for this computer. Keep them off git."), true},
        {QStringLiteral("Agent Highlights/"),
         QStringLiteral("The older memories folder. Keep it off git so an old copy does not ship."), true},
        {QStringLiteral(".env"), QStringLiteral("Keys and secrets. Keep it off git."), true},
        {QStringLiteral("AGENTS.md"),
         QStringLiteral("How this project wants a chair to work. Share it, unless you wrote something private in it."),
         false},
        {QStringLiteral("SKILLS.md"), QStringLiteral("The skill index. Share it."), false},
        {QStringLiteral("Skills/the-ship-is-yours/SKILL.md"),
         QStringLiteral("The shipping charter. It names no one. Share it. Turn this on only if you pasted a name into "
                        "the file."),
         false},
        {QStringLiteral("Skills/before-you-stop/SKILL.md"), QStringLiteral("Find the why before you stop. Share it."),
         false},
        {QStringLiteral("Skills/design/SKILL.md"), QStringLiteral("Read this before a visual change. Share it."), false},
        {QStringLiteral("Skills/verify/SKILL.md"), QStringLiteral("Read this before you call anything done. Share it."),
         false},
        {QStringLiteral("Skills/review/SKILL.md"), QStringLiteral("Read this before you accept a lane or ship. Share it."),
         false},
        {QStringLiteral("Skills/lane/SKILL.md"), QStringLiteral("Read this before a claim or a spawn. Share it."), false},
        {QStringLiteral("Skills/pick/SKILL.md"), QStringLiteral("Read this to choose which skills to load. Share it."),
         false},
    };
    return rows;
}

} // namespace

namespace detail {

EnsureLinesStep ensureLines(const QStringList &lines, const QString &folder)
{
    EnsureLinesStep step;
    QString text = readGitIgnore(folder);
    QStringList leftAlone;
    QStringList missing;
    for (const QString &line : lines) {
        if (optedOut(text, line))
            leftAlone.append(line);
        else if (!alreadyIgnored(text, line))
            missing.append(line);
    }
    if (!missing.isEmpty()) {
        if ((step.failure = unreadableRefusal(folder)))
            return step;
        const bool hasHeader = text.contains(privateDeskHeader);
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        if (!text.isEmpty() && !hasHeader)
            text += QLatin1Char('\n');
        if (!hasHeader)
            text += privateDeskHeader + QLatin1Char('\n');
        for (const QString &line : std::as_const(missing))
            text += line + QLatin1Char('\n');
        const WriteResult written = writeConfined(folder, gitIgnorePath(folder), text.toUtf8());
        if (!written.ok()) {
            step.failure = writeFailure(written);
            return step;
        }
        step.added = QStringLiteral("Added ") + missing.join(QStringLiteral(", ")) + QStringLiteral(" to .gitignore.");
    }
    step.askRelay = lines.contains(kBoardName) && !leftAlone.contains(kBoardName);
    if (!leftAlone.isEmpty())
        step.leftAlone =
            QStringLiteral("Left ") + leftAlone.join(QStringLiteral(", ")) + QStringLiteral(" alone. This folder un-ignores them on purpose.");
    return step;
}

QString ensureLinesNotes(const EnsureLinesStep &step, std::optional<bool> relayTracked)
{
    if (step.failure)
        return *step.failure;
    const QString tracked = step.askRelay && relayTracked.value_or(false)
                                ? QStringLiteral("RELAY.md is already tracked. The ignore line does not unpublish it.")
                                : QString();
    return joinNotes({step.added, tracked, step.leftAlone});
}

DeskFolders privateDeskFolders(const QString &projectRoot)
{
    const QString project = standardized(projectRoot);
    const QString board = parentOf(resolve(project).relayURL);
    return DeskFolders{board, board != project ? std::optional<QString>(project) : std::nullopt};
}

ChildCall relayTrackedCall(const QString &folder)
{
    return ChildCall{AppGit::program(),
                     AppGit::arguments({QStringLiteral("ls-files"), QStringLiteral("--error-unmatch"),
                                        QStringLiteral("--"), kBoardName},
                                       folder),
                     folder,
                     AppGit::environment(),
                     kGitTimeout};
}

std::optional<bool> relayTrackedAnswer(const ChildRun &run)
{
    if (!run.started)
        return std::nullopt;
    return run.succeeded();
}

ChildCall patternTrackedCall(const QString &folder, const QString &pattern)
{
    // The name is matched literally: a file named like a glob ("*", "[a].md")
    // asks about that file only, never about every name the glob matches.
    return ChildCall{AppGit::program(),
                     AppGit::arguments({QStringLiteral("--literal-pathspecs"), QStringLiteral("ls-files"),
                                        QStringLiteral("--"), withoutTrailingSlash(pattern)},
                                       folder),
                     folder,
                     AppGit::environment(),
                     kGitTimeout};
}

bool patternTrackedAnswer(const ChildRun &run)
{
    if (!run.started)
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString output = decoder.decode(run.output);
    return !decoder.hasError() && !output.trimmed().isEmpty();
}

} // namespace detail

QString ensurePrivateDeskIgnored(const QString &projectRoot)
{
    const DeskFolders desk = privateDeskFolders(projectRoot);
    const EnsureLinesStep board = ensureLines(privateDeskLines(), desk.boardFolder);
    const std::optional<bool> tracked =
        board.askRelay && !board.failure ? relayTrackedAnswer(runChild(relayTrackedCall(desk.boardFolder)))
                                         : std::nullopt;
    QStringList notes{ensureLinesNotes(board, tracked)};
    if (desk.projectFolder)
        notes.append(ensureLinesNotes(ensureLines(privateDeskLines().mid(1), *desk.projectFolder), std::nullopt));
    return joinNotes(notes);
}

QCoro::Task<QString> ensurePrivateDeskIgnoredAsync(QString projectRoot)
{
    const DeskFolders desk = privateDeskFolders(projectRoot);
    const EnsureLinesStep board = ensureLines(privateDeskLines(), desk.boardFolder);
    std::optional<bool> tracked;
    if (board.askRelay && !board.failure)
        tracked = relayTrackedAnswer(co_await runChildAsync(relayTrackedCall(desk.boardFolder)));
    QStringList notes{ensureLinesNotes(board, tracked)};
    if (desk.projectFolder)
        notes.append(ensureLinesNotes(ensureLines(privateDeskLines().mid(1), *desk.projectFolder), std::nullopt));
    co_return joinNotes(notes);
}

QList<GitIgnoreRow> ignoreRows(const QString &projectRoot)
{
    static const QSet<QString> neverOffered{QStringLiteral(".git"), QStringLiteral(".gitignore"),
                                            QStringLiteral("node_modules"), QStringLiteral("dist"),
                                            QStringLiteral(".build"), QStringLiteral("DerivedData")};
    constexpr int kMaxExtraRows = 80;
    QSet<QString> fixedPatterns;
    for (const GitIgnoreRow &row : fixedRows())
        fixedPatterns.insert(row.pattern);

    QList<GitIgnoreRow> rows = fixedRows();
    QStringList names =
        QDir(standardized(projectRoot)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    std::sort(names.begin(), names.end(), codePointLess);
    int extra = 0;
    for (const QString &name : std::as_const(names)) {
        if (extra >= kMaxExtraRows)
            break;
        if (neverOffered.contains(name))
            continue;
        // The entry's own kind: a link to a folder is offered as a file.
        struct stat info;
        const bool folder = ::lstat(QFile::encodeName(child(standardized(projectRoot), name)).constData(), &info) == 0
                            && S_ISDIR(info.st_mode);
        const QString pattern = folder ? name + QLatin1Char('/') : name;
        if (fixedPatterns.contains(pattern) || fixedPatterns.contains(name))
            continue;
        rows.append(GitIgnoreRow{pattern,
                                 QStringLiteral("In this folder. Turn ignore on if it holds a name, a key, or something "
                                                "that should not leave this computer. Leave it off if the project should "
                                                "share it."),
                                 false});
        ++extra;
    }
    return rows;
}

bool patternIsIgnored(const QString &projectRoot, const QString &pattern)
{
    const QString text = readGitIgnore(ignoreFolder(projectRoot, pattern));
    return !optedOut(text, pattern) && alreadyIgnored(text, pattern);
}

bool patternIsTracked(const QString &projectRoot, const QString &pattern)
{
    return patternTrackedAnswer(runChild(patternTrackedCall(ignoreFolder(projectRoot, pattern), pattern)));
}

QCoro::Task<bool> patternIsTrackedAsync(QString projectRoot, QString pattern)
{
    co_return patternTrackedAnswer(co_await runChildAsync(patternTrackedCall(ignoreFolder(projectRoot, pattern), pattern)));
}

QString setPatternIgnored(const QString &projectRoot, const QString &pattern, bool on)
{
    const ToggleStep step = toggle(projectRoot, pattern, on);
    if (!step.askTracked)
        return step.reply;
    return toggleReply(step, patternTrackedAnswer(runChild(patternTrackedCall(step.folder, step.pattern))));
}

QCoro::Task<QString> setPatternIgnoredAsync(QString projectRoot, QString pattern, bool on)
{
    const ToggleStep step = toggle(projectRoot, pattern, on);
    if (!step.askTracked)
        co_return step.reply;
    co_return toggleReply(step, patternTrackedAnswer(co_await runChildAsync(patternTrackedCall(step.folder, step.pattern))));
}

QString relayIgnoreNote(const QString &projectRoot)
{
    const RelayNoteStep step = relayNote(projectRoot);
    if (step.line)
        return *step.line;
    return relayNoteLine(relayTrackedAnswer(runChild(relayTrackedCall(step.folder))));
}

QCoro::Task<QString> relayIgnoreNoteAsync(QString projectRoot)
{
    const RelayNoteStep step = relayNote(projectRoot);
    if (step.line)
        co_return *step.line;
    co_return relayNoteLine(relayTrackedAnswer(co_await runChildAsync(relayTrackedCall(step.folder))));
}

} // namespace ProjectHarness
