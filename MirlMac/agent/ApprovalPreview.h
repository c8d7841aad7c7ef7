#pragma once
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class WorkspaceManager;

// The two texts of the approval card for a tool call that waits for the
// user's consent: a one-line summary and a preview of the call's effect (a
// diff for a file write, the edited spot for a replacement, the command line
// for a shell command, readable JSON for anything else). Previews read files
// but never change anything, and never fail: whatever cannot be read falls
// back to a plain form.
namespace ApprovalPreview {

struct Built
{
    QString summary; // one line
    QString preview; // several lines joined by line feeds

    bool operator==(const Built &) const = default;
};

// One line of a line diff.
struct DiffOp
{
    enum class Kind {
        same,   // in both versions
        remove, // only in the old version
        add,    // only in the new version
    };
    Kind kind = Kind::same;
    QString text;

    bool operator==(const DiffOp &) const = default;
};

// Longest preview text, in characters; longer previews are cut and marked.
inline constexpr int previewCap = 8000;
// Above this many old plus new lines no line diff is computed.
inline constexpr int diffLineLimit = 400;
// Lines shown per side of a rewrite.
inline constexpr int rewriteSideLimit = 80;
// Lines of context around an edited spot.
inline constexpr int contextLines = 3;

// The summary and preview of the call `toolName` with `argumentsJSON`; paths
// are resolved through `workspace` (which may be null: no project).
Built build(const QString &toolName, const QString &argumentsJSON, const WorkspaceManager *workspace);

Built writeFilePreview(const QJsonObject &args, const WorkspaceManager *workspace);
Built strReplacePreview(const QJsonObject &args, const WorkspaceManager *workspace);
// The diff of `oldText` against `newText`, headed with `path`.
QString unifiedDiff(const QString &path, const QString &oldText, const QString &newText);
// A longest-common-subsequence diff of two line lists; on a tie the removal
// comes first.
QList<DiffOp> lineDiff(const QStringList &oldLines, const QStringList &newLines);
// `json` pretty-printed with sorted keys, or unchanged when it is not a JSON
// object or array.
QString prettyJSON(const QString &json);

} // namespace ApprovalPreview
