#include "ToolRouter.h"

#include "platform/ConfinedFiles.h"
#include "platform/Json.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>

namespace {

bool isRefusal(const QString &reply)
{
    return reply.startsWith(QLatin1String("REFUSED"));
}

ToolExecutionResult error(const QString &text)
{
    return ToolExecutionResult{text, true};
}

ToolExecutionResult success(const QString &text)
{
    return ToolExecutionResult{text, false};
}

QString systemError(int code)
{
    return qt_error_string(code);
}

// Whether an open below the root failed because the path led out of it: a
// link or folder swapped in after the path check (openat2 answers EXDEV, the
// component walk ELOOP). The path check's own text says so.
void throwIfEscaped(int code, const QString &shownPath)
{
    if (code == EXDEV || code == ELOOP)
        throw WorkspaceError::pathOutsideWorkspace(shownPath);
}

// The handle of the project folder held since it was opened, where every
// file operation starts; -1 (the operation fails as "not found") when the
// folder was never there to be held.
int heldRoot(const ConfinedLocation &location)
{
    return location.held ? location.held->fd() : -1;
}

using FileBytes = WorkspaceManager::FileBytes;

FileBytes readRegularFile(const ConfinedLocation &file, const QString &shownPath, std::optional<qint64> limit)
{
    return WorkspaceManager::readFile(file, shownPath, limit);
}

// Strict UTF-8: nullopt for any invalid or cut-off sequence. A byte-order mark
// is kept as a character so the text is the file's exactly.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void writeText(const ConfinedLocation &file, const QString &shownPath, const QByteArray &bytes)
{
    const int code = ConfinedFiles::writeFile(heldRoot(file), file.relative, bytes);
    throwIfEscaped(code, shownPath);
    if (code != 0)
        throw SimpleError(QStringLiteral("Could not write %1: %2").arg(shownPath, systemError(code)));
}

// The first occurrence of `needle` in `text` as (start, length), or nullopt.
// An exact match wins; failing that, the two texts are compared in composed
// form so that canonically equivalent spellings (a letter with a combining
// accent and its precomposed form) match, on whole characters only.
std::optional<std::pair<qsizetype, qsizetype>> findFirst(const QString &text, const QString &needle)
{
    if (needle.isEmpty())
        return std::nullopt;
    const qsizetype exact = text.indexOf(needle);
    if (exact >= 0)
        return std::make_pair(exact, needle.size());

    const QString composedNeedle = needle.normalized(QString::NormalizationForm_C);
    const QString composedText = text.normalized(QString::NormalizationForm_C);
    if (composedNeedle == needle && composedText == text)
        return std::nullopt; // nothing to compose: the exact search was final

    // Compose character by character, remembering where each character starts
    // on both sides, so a match in the composed text maps back to the original.
    QString composed;
    QList<std::pair<qsizetype, qsizetype>> starts; // composed offset, original offset
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    for (qsizetype to = finder.toNextBoundary(); to != -1; to = finder.toNextBoundary()) {
        starts.append({composed.size(), from});
        composed += text.mid(from, to - from).normalized(QString::NormalizationForm_C);
        from = to;
    }
    starts.append({composed.size(), text.size()});
    const auto originalAt = [&](qsizetype offset) -> std::optional<qsizetype> {
        const auto it = std::lower_bound(starts.cbegin(), starts.cend(), offset,
                                         [](const auto &entry, qsizetype value) { return entry.first < value; });
        if (it == starts.cend() || it->first != offset)
            return std::nullopt;
        return it->second;
    };
    for (qsizetype at = composed.indexOf(composedNeedle); at >= 0; at = composed.indexOf(composedNeedle, at + 1)) {
        const auto start = originalAt(at);
        const auto end = originalAt(at + composedNeedle.size());
        if (start && end)
            return std::make_pair(*start, *end - *start);
    }
    return std::nullopt;
}

bool codePointLess(const QString &a, const QString &b)
{
    return a.toUcs4() < b.toUcs4();
}

} // namespace

ToolRouter::ToolRouter(WorkspaceManager *workspace, QObject *parent) : QObject(parent), m_workspace(workspace) {}

QString ToolRouter::resolve(const QString &path) const
{
    return locate(path).path();
}

ConfinedLocation ToolRouter::locate(const QString &path) const
{
    if (!m_workspace)
        throw WorkspaceError::noWorkspace();
    return m_workspace->confine(path);
}

std::optional<QString> ToolRouter::projectRoot() const
{
    if (!m_workspace || !m_workspace->rootPath())
        return std::nullopt;
    // A project folder moved or replaced since it was opened is not where
    // the shell or the skills tools should act: the check throws.
    m_workspace->checkRoot();
    return m_workspace->rootPath();
}

QCoro::Task<ToolExecutionResult> ToolRouter::execute(const QString &name, const QString &argumentsJSON,
                                                     ToolOutputSink onOutput, AgentWalls::Access access)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(argumentsJSON.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        co_return error(QStringLiteral("The tool arguments are not valid JSON: %1 (at offset %2).")
                            .arg(parseError.errorString())
                            .arg(parseError.offset));
    if (!document.isObject())
        co_return error(ToolError(ToolError::Kind::invalidArguments).description());
    const QJsonObject arguments = document.object();

    // A memory tool: refused for a lane (no desk edits) and where no callback is
    // installed. `recall` only reads, so its reply is never an error.
    const auto memoryTool = [&](const SyncCallback &callback, const char *refusal, bool refusalIsError) {
        if (!allowsDeskEdits || !callback)
            return error(QString::fromUtf8(refusal));
        const QString reply = callback(arguments);
        return ToolExecutionResult{reply, refusalIsError && isRefusal(reply)};
    };

    try {
        if (name == QLatin1String("list_dir"))
            co_return listDir(arguments);
        if (name == QLatin1String("read_file"))
            co_return readFile(arguments);
        if (name == QLatin1String("write_file"))
            co_return writeFile(arguments);
        if (name == QLatin1String("str_replace"))
            co_return strReplace(arguments);
        if (name == QLatin1String("run_shell"))
            co_return co_await runShell(arguments, std::move(onOutput), std::move(access));
        if (name == QLatin1String("session_watch"))
            co_return co_await sessionWatch(arguments);
        // The awaited callbacks are copied first: the router may be discarded
        // while one of them runs, and nothing after the wait touches it.
        if (name == QLatin1String("spawn_lane")) {
            if (!onSpawn)
                co_return error(QStringLiteral("REFUSED: this chair cannot spawn."));
            const AsyncCallback callback = onSpawn;
            const QString reply = co_await callback(arguments);
            co_return ToolExecutionResult{reply, isRefusal(reply)};
        }
        if (name == QLatin1String("lane_status")) {
            if (!onLaneStatus)
                co_return success(QStringLiteral("No lanes from this chair."));
            const AsyncStatusCallback callback = onLaneStatus;
            co_return success(co_await callback());
        }
        if (name == QLatin1String("thank_lane")) {
            if (!onThank)
                co_return error(QStringLiteral("REFUSED: this chair cannot thank a lane."));
            const AsyncCallback callback = onThank;
            const QString reply = co_await callback(arguments);
            co_return ToolExecutionResult{reply, isRefusal(reply)};
        }
        if (name == QLatin1String("record_skill"))
            co_return recordSkill(arguments);
        if (name == QLatin1String("retire_skill"))
            co_return retireSkill(arguments);
        if (name == QLatin1String("carve"))
            co_return memoryTool(onCarve, "REFUSED: a lane does not carve this chair.", true);
        if (name == QLatin1String("note_highlight"))
            co_return memoryTool(onRemember, "REFUSED: a lane does not write this chair's memories.", true);
        if (name == QLatin1String("note_work"))
            co_return memoryTool(onNoteWork, "REFUSED: a lane does not write this chair's work list.", true);
        if (name == QLatin1String("order_card"))
            co_return memoryTool(onOrderMemory, "REFUSED: a lane does not order this chair's memories.", true);
        if (name == QLatin1String("recall"))
            co_return memoryTool(onRecall, "REFUSED: a lane does not read this chair's highlights.", false);
        co_return error(QStringLiteral("Unknown tool: ") + name);
    } catch (const MirlError &failure) {
        co_return error(failure.description());
    } catch (const Cancelled &) {
        co_return error(QStringLiteral("Cancelled"));
    } catch (const std::exception &failure) {
        co_return error(QString::fromUtf8(failure.what()));
    }
}

ToolExecutionResult ToolRouter::listDir(const QJsonObject &arguments)
{
    const QString path = Json::string(arguments, u"path").value_or(QStringLiteral("."));
    const ConfinedLocation folder = locate(path);
    int code = 0;
    std::optional<QList<ConfinedFiles::Entry>> listed = ConfinedFiles::listFolder(heldRoot(folder), folder.relative, &code);
    if (!listed) {
        throwIfEscaped(code, path);
        throw SimpleError(QStringLiteral("Could not list %1: %2").arg(path, systemError(code)));
    }

    // Hidden entries (names starting with a dot) are left out; pipes, sockets,
    // devices and dangling links are listed like any other entry.
    QList<ConfinedFiles::Entry> entries;
    entries.reserve(listed->size());
    for (ConfinedFiles::Entry &entry : *listed) {
        if (!entry.name.startsWith(QLatin1Char('.')))
            entries.append(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ConfinedFiles::Entry &a, const ConfinedFiles::Entry &b) { return codePointLess(a.name, b.name); });
    if (entries.isEmpty())
        return success(QStringLiteral("(empty)"));
    QStringList lines;
    lines.reserve(entries.size());
    for (const ConfinedFiles::Entry &entry : std::as_const(entries)) {
        if (entry.isFolder)
            lines.append(entry.name + QLatin1Char('/'));
        else
            lines.append(entry.name + QStringLiteral(" (") + QString::number(std::max<qint64>(entry.size, 0))
                         + QStringLiteral(" B)"));
    }
    return success(lines.join(QLatin1Char('\n')));
}

ToolExecutionResult ToolRouter::readFile(const QJsonObject &arguments)
{
    const std::optional<QString> path = Json::string(arguments, u"path");
    if (!path)
        return error(QStringLiteral("Missing path"));
    const FileBytes file = readRegularFile(locate(*path), *path, readLimitBytes);
    if (file.size > readLimitBytes)
        return error(QStringLiteral("File too large (") + QString::number(file.size)
                     + QStringLiteral(" bytes). Read a smaller file or use shell head/tail."));
    const std::optional<QString> text = decodeUtf8(file.bytes);
    if (!text)
        return error(QStringLiteral("File is not valid UTF-8 text."));
    return success(*text);
}

ToolExecutionResult ToolRouter::writeFile(const QJsonObject &arguments)
{
    const std::optional<QString> path = Json::string(arguments, u"path");
    const std::optional<QString> content = Json::string(arguments, u"content");
    if (!path || !content)
        return error(QStringLiteral("Missing path or content"));
    const ConfinedLocation file = locate(*path);
    const QByteArray bytes = content->toUtf8();
    writeText(file, *path, bytes);
    return success(QStringLiteral("Wrote ") + QString::number(bytes.size()) + QStringLiteral(" bytes to ") + *path);
}

ToolExecutionResult ToolRouter::strReplace(const QJsonObject &arguments)
{
    const std::optional<QString> path = Json::string(arguments, u"path");
    const std::optional<QString> oldString = Json::string(arguments, u"old_string");
    const std::optional<QString> newString = Json::string(arguments, u"new_string");
    if (!path || !oldString || !newString)
        return error(QStringLiteral("Missing path, old_string, or new_string"));
    const ConfinedLocation file = locate(*path);
    // The same kind and size checks as read_file, before any byte is read.
    const FileBytes current = readRegularFile(file, *path, readLimitBytes);
    if (current.size > readLimitBytes)
        return error(QStringLiteral("File too large (") + QString::number(current.size)
                     + QStringLiteral(" bytes). Edit a smaller file or use the shell."));
    const std::optional<QString> text = decodeUtf8(current.bytes);
    if (!text)
        return error(QStringLiteral("File is not valid UTF-8 text."));
    const auto match = findFirst(*text, *oldString);
    if (!match)
        return error(QStringLiteral("old_string not found in ") + *path);
    QString changed = *text;
    changed.replace(match->first, match->second, *newString);
    writeText(file, *path, changed.toUtf8());
    return success(QStringLiteral("Replaced first occurrence in ") + *path);
}

ToolExecutionResult ToolRouter::skillsTool(const QString &laneRefusal,
                                           const std::function<QString(const QString &projectRoot)> &harness) const
{
    if (!allowsDeskEdits)
        return error(laneRefusal);
    const std::optional<QString> root = projectRoot();
    if (!root)
        return error(QStringLiteral("REFUSED: no project folder is open."));
    const QString reply = harness(*root);
    return ToolExecutionResult{reply, isRefusal(reply)};
}

ToolExecutionResult ToolRouter::recordSkill(const QJsonObject &arguments)
{
    // Missing or non-text values are passed on empty; the harness checks them.
    const auto text = [&](QStringView key) { return Json::string(arguments, key).value_or(QString()); };
    return skillsTool(QStringLiteral("REFUSED: a lane does not write skills. Report the lesson. The conductor records it."),
                      [&](const QString &root) {
                          return harnessRecordSkill(root, text(u"name"), text(u"why"), text(u"incident"), text(u"body"));
                      });
}

ToolExecutionResult ToolRouter::retireSkill(const QJsonObject &arguments)
{
    const auto text = [&](QStringView key) { return Json::string(arguments, key).value_or(QString()); };
    return skillsTool(QStringLiteral("REFUSED: a lane does not retire skills."),
                      [&](const QString &root) { return harnessRetireSkill(root, text(u"name"), text(u"why")); });
}
