#include "ApprovalPreview.h"

#include "agent/AgentWalls.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <vector>

namespace ApprovalPreview {

namespace {

const QString kPreviewMarker = QStringLiteral("\n…(preview truncated)");
const QString kUnknownPath = QStringLiteral("(unknown path)");
const QString kRule = QString(40, QChar(0x2500));

QString capped(const QString &text)
{
    return Text::truncated(text, previewCap, kPreviewMarker);
}

// Lines split at every line feed, empty ones kept: a text ending with a line
// feed has an empty last line, and the empty text is one empty line.
QStringList splitLines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

void appendPrefixed(QStringList &lines, const QString &prefix, const QStringList &texts)
{
    for (const QString &text : texts)
        lines.append(prefix + text);
}

// Past this size a file on disk is not read for a preview (a huge sparse
// file would take the card's whole memory).
constexpr qint64 kReadLimit = 32LL * 1024 * 1024;

// The text of the file a path argument names inside the project, when it is
// a readable regular file of valid UTF-8 of at most kReadLimit bytes; none
// when it leaves the project, no project is open, or it is anything else (a
// pipe is never waited on, a protected secret never read).
std::optional<QString> readUtf8(const WorkspaceManager *workspace, const QString &path)
{
    if (!workspace)
        return std::nullopt;
    WorkspaceManager::FileBytes file;
    try {
        file = workspace->readFile(path, kReadLimit);
    } catch (const MirlError &) {
        return std::nullopt;
    }
    if (file.size > kReadLimit)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(file.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Whether a path argument names a place inside the project.
bool resolves(const WorkspaceManager *workspace, const QString &path)
{
    if (!workspace)
        return false;
    try {
        workspace->confine(path);
        return true;
    } catch (const WorkspaceError &) {
        return false;
    }
}

QString stringArgument(const QJsonObject &args, QStringView key, const QString &fallback = QString())
{
    return Json::string(args, key).value_or(fallback);
}

// A command as the card shows it: every character that is not shown as
// itself (direction controls, zero-width characters, other control
// characters) as an escape, and each line after the first behind the
// shell's continuation prompt, so that none reads as the card's own words.
QString shownCommand(const QString &command)
{
    QStringList lines = command.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = Text::visible(line);
    return lines.join(QStringLiteral("\n> "));
}

} // namespace

Built build(const QString &toolName, const QString &argumentsJSON, const WorkspaceManager *workspace)
{
    const QJsonObject args = Json::parseObject(argumentsJSON.toUtf8()).value_or(QJsonObject());
    if (toolName == QLatin1String("write_file"))
        return writeFilePreview(args, workspace);
    if (toolName == QLatin1String("str_replace"))
        return strReplacePreview(args, workspace);
    if (toolName == QLatin1String("run_shell")) {
        const QString command = stringArgument(args, u"command", argumentsJSON);
        const std::optional<QString> root = workspace ? workspace->rootPath() : std::nullopt;
        if (const auto reason = ToolRouter::destructiveShellReason(command, root)) {
            // What approving it opens beyond the walls, named.
            const std::optional<QString> opens = AgentWalls::approvalLine(command, root);
            return {QStringLiteral("run_shell: needs a look"),
                    QStringLiteral("⚠ ") + *reason + (opens ? QStringLiteral("\n") + *opens : QString())
                        + QStringLiteral("\n$ ") + shownCommand(command)};
        }
        return {QStringLiteral("run_shell"), QStringLiteral("$ ") + shownCommand(command)};
    }
    return {toolName, prettyJSON(argumentsJSON)};
}

Built writeFilePreview(const QJsonObject &args, const WorkspaceManager *workspace)
{
    const QString path = stringArgument(args, u"path", kUnknownPath);
    const QString content = stringArgument(args, u"content");
    const QString summary = QStringLiteral("write ") + path;

    if (!resolves(workspace, path))
        return {summary, QStringLiteral("New file: ") + path + QStringLiteral("\n\n") + capped(content)};
    if (const auto existing = readUtf8(workspace, path))
        return {summary, unifiedDiff(path, *existing, content)};
    return {summary, QStringLiteral("New file: ") + path + QLatin1Char('\n') + kRule + QLatin1Char('\n') + capped(content)};
}

Built strReplacePreview(const QJsonObject &args, const WorkspaceManager *workspace)
{
    const QString path = stringArgument(args, u"path", kUnknownPath);
    const QString oldString = stringArgument(args, u"old_string");
    const QString newString = stringArgument(args, u"new_string");

    QStringList lines{QStringLiteral("str_replace · ") + path, kRule};

    const std::optional<QString> file = readUtf8(workspace, path);
    const qsizetype at = (file && !oldString.isEmpty()) ? file->indexOf(oldString) : -1;

    if (at < 0) {
        lines.append(QStringLiteral("− old:"));
        appendPrefixed(lines, QStringLiteral("- "), splitLines(oldString));
        lines.append(QString());
        lines.append(QStringLiteral("+ new:"));
        appendPrefixed(lines, QStringLiteral("+ "), splitLines(newString));
    } else {
        const QStringList before = splitLines(file->left(at));
        const QStringList after = splitLines(file->mid(at + oldString.size()));
        appendPrefixed(lines, QStringLiteral("  "), before.mid(qMax<qsizetype>(0, before.size() - contextLines)));
        appendPrefixed(lines, QStringLiteral("- "), splitLines(oldString));
        appendPrefixed(lines, QStringLiteral("+ "), splitLines(newString));
        appendPrefixed(lines, QStringLiteral("  "), after.mid(0, contextLines));
    }
    return {QStringLiteral("edit ") + path, capped(lines.join(QLatin1Char('\n')))};
}

QString unifiedDiff(const QString &path, const QString &oldText, const QString &newText)
{
    if (oldText == newText)
        return path + QStringLiteral("\n(no content change)");

    const QStringList oldLines = splitLines(oldText);
    const QStringList newLines = splitLines(newText);
    QStringList lines{QStringLiteral("--- a/") + path, QStringLiteral("+++ b/") + path};

    if (oldLines.size() + newLines.size() > diffLineLimit) {
        // Too large for a line diff: show the start of both sides. Not capped,
        // since each side is already bounded.
        lines.append(QStringLiteral("@@ rewrite (%1 → %2 lines) @@").arg(oldLines.size()).arg(newLines.size()));
        appendPrefixed(lines, QStringLiteral("- "), oldLines.mid(0, rewriteSideLimit));
        if (oldLines.size() > rewriteSideLimit)
            lines.append(QStringLiteral("- … (%1 more old lines)").arg(oldLines.size() - rewriteSideLimit));
        appendPrefixed(lines, QStringLiteral("+ "), newLines.mid(0, rewriteSideLimit));
        if (newLines.size() > rewriteSideLimit)
            lines.append(QStringLiteral("+ … (%1 more new lines)").arg(newLines.size() - rewriteSideLimit));
        return lines.join(QLatin1Char('\n'));
    }

    lines.append(QStringLiteral("@@"));
    for (const DiffOp &op : lineDiff(oldLines, newLines)) {
        switch (op.kind) {
        case DiffOp::Kind::same:
            lines.append(QStringLiteral("  ") + op.text);
            break;
        case DiffOp::Kind::remove:
            lines.append(QStringLiteral("- ") + op.text);
            break;
        case DiffOp::Kind::add:
            lines.append(QStringLiteral("+ ") + op.text);
            break;
        }
    }
    return capped(lines.join(QLatin1Char('\n')));
}

QList<DiffOp> lineDiff(const QStringList &a, const QStringList &b)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // common[i][j]: length of the longest common subsequence of a[i..] and b[j..].
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j) {
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }

    QList<DiffOp> ops;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            ops.append({DiffOp::Kind::same, a[i]});
            ++i;
            ++j;
        } else if (common[i + 1][j] >= common[i][j + 1]) {
            ops.append({DiffOp::Kind::remove, a[i++]});
        } else {
            ops.append({DiffOp::Kind::add, b[j++]});
        }
    }
    for (; i < n; ++i)
        ops.append({DiffOp::Kind::remove, a[i]});
    for (; j < m; ++j)
        ops.append({DiffOp::Kind::add, b[j]});
    return ops;
}

QString prettyJSON(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return json;
    // QJsonObject keeps its keys sorted, so the output is sorted at every level.
    QString pretty = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    if (pretty.endsWith(QLatin1Char('\n')))
        pretty.chop(1);
    return pretty;
}

} // namespace ApprovalPreview
