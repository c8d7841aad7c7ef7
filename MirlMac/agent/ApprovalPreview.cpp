#include "ApprovalPreview.h"

#include "agent/AgentWalls.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <QFile>
#include <QFileInfo>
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

// The text of the file at `path` when it is a readable file of valid UTF-8.
std::optional<QString> readUtf8(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The file a path argument names inside the project, or none when it leaves
// the project or no project is open.
std::optional<QString> resolved(const WorkspaceManager *workspace, const QString &path)
{
    if (!workspace)
        return std::nullopt;
    try {
        return workspace->resolvePath(path);
    } catch (const WorkspaceError &) {
        return std::nullopt;
    }
}

QString stringArgument(const QJsonObject &args, QStringView key, const QString &fallback = QString())
{
    return Json::string(args, key).value_or(fallback);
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
                        + QStringLiteral("\n$ ") + command};
        }
        return {QStringLiteral("run_shell"), QStringLiteral("$ ") + command};
    }
    return {toolName, prettyJSON(argumentsJSON)};
}

Built writeFilePreview(const QJsonObject &args, const WorkspaceManager *workspace)
{
    const QString path = stringArgument(args, u"path", kUnknownPath);
    const QString content = stringArgument(args, u"content");
    const QString summary = QStringLiteral("write ") + path;

    const auto target = resolved(workspace, path);
    if (!target)
        return {summary, QStringLiteral("New file: ") + path + QStringLiteral("\n\n") + capped(content)};
    if (const auto existing = readUtf8(*target))
        return {summary, unifiedDiff(path, *existing, content)};
    return {summary, QStringLiteral("New file: ") + path + QLatin1Char('\n') + kRule + QLatin1Char('\n') + capped(content)};
}

Built strReplacePreview(const QJsonObject &args, const WorkspaceManager *workspace)
{
    const QString path = stringArgument(args, u"path", kUnknownPath);
    const QString oldString = stringArgument(args, u"old_string");
    const QString newString = stringArgument(args, u"new_string");

    QStringList lines{QStringLiteral("str_replace · ") + path, kRule};

    std::optional<QString> file;
    if (const auto target = resolved(workspace, path))
        file = readUtf8(*target);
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
