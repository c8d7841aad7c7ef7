#include "NowNote.h"

#include "agent/WorkspaceManager.h"
#include "harness/HarnessFiles.h"
#include "platform/AtomicFile.h"
#include "platform/ConfinedFiles.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "platform/Text.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace NowNote {

namespace {

constexpr int kGoalCap = 600;
constexpr int kWorkCap = 500;
constexpr qsizetype kMostFiles = 12;
constexpr int kLongestPath = 240;

const QString kHandoffTail = QStringLiteral("\n\nContinue this job. Same chair. Do not recap for the user.\n");

// A message text without inline images, attachment blocks and staging notes.
QString cleaned(const QString &text)
{
    return Text::trimmed(ChatMessage::stripAttachmentChrome(ChatMessage::removeInlineImages(text)));
}

bool isPlaceholder(const QString &text)
{
    static const QStringList placeholders = {
        QStringLiteral("Working on it…"), QStringLiteral("Working on it..."), QStringLiteral("Thinking…"),
        QStringLiteral("Thinking..."),    QStringLiteral("Writing…"),         QStringLiteral("Writing..."),
    };
    return placeholders.contains(text);
}

// The value written after the first "path" key of `text`, taken as written
// (escapes are not decoded); none when there is no such key or quote.
std::optional<QString> pathValue(const QString &text)
{
    static const QString key = QStringLiteral("\"path\"");
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return std::nullopt;
    const qsizetype open = text.indexOf(QLatin1Char('"'), at + key.size());
    if (open < 0)
        return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char('"'), open + 1);
    if (close < 0)
        return std::nullopt;
    return text.mid(open + 1, close - open - 1);
}

// The paths the messages' tool calls name, at most 12: the older mentions
// first, each path at the place of its newest mention.
QStringList recentFiles(const QList<ChatMessage> &messages)
{
    QStringList found;
    for (auto message = messages.crbegin(); message != messages.crend(); ++message) {
        QStringList texts;
        if (message->toolCalls) {
            for (const ToolCallRecord &call : *message->toolCalls)
                texts.append(call.argumentsJSON);
        } else if (message->role == MessageRole::assistant || message->role == MessageRole::tool) {
            texts.append(message->content);
        }
        for (const QString &text : std::as_const(texts)) {
            const std::optional<QString> path = pathValue(text);
            if (path && !path->isEmpty() && Text::characterCount(*path) <= kLongestPath && !found.contains(*path))
                found.append(*path);
            if (found.size() >= kMostFiles) {
                std::reverse(found.begin(), found.end());
                return found;
            }
        }
    }
    std::reverse(found.begin(), found.end());
    return found;
}

// Writes `text` to .pellumbra/<name> under the project, never through a link
// that leads out of it. The written file's real path, or none.
std::optional<QString> writeNote(const WorkspaceManager *workspace, const QString &name, const QString &text)
{
    if (!workspace || !workspace->rootPath() || workspace->rootPath()->isEmpty())
        return std::nullopt;
    try {
        // The note is reached from the project folder's handle, held since it
        // was opened: neither a link swapped in for the folder since then nor
        // one swapped in after this check leads the write out of it.
        const ConfinedLocation file = workspace->confine(QStringLiteral(".pellumbra/") + name);
        // A note that cannot be read as text is not the app's own any more:
        // it is kept aside rather than replaced.
        const QString path = file.path();
        if (QFileInfo(path).isFile() && HarnessFiles::isUnreadableText(path) && AtomicFile::keepAside(path).isEmpty())
            return std::nullopt;
        if (!file.held || ConfinedFiles::writeFile(file.held->fd(), file.relative, text.toUtf8()) != 0)
            return std::nullopt;
        return path;
    } catch (const WorkspaceError &) {
        return std::nullopt;
    }
}

} // namespace

QString render(const QString &title, const QList<ChatMessage> &messages, const QString &stamped)
{
    QString goal;
    for (auto message = messages.crbegin(); message != messages.crend(); ++message) {
        if (message->role == MessageRole::user) {
            goal = cleaned(message->content);
            break;
        }
    }
    QString work;
    for (auto message = messages.crbegin(); message != messages.crend(); ++message) {
        if (message->role != MessageRole::assistant)
            continue;
        const QString text = cleaned(message->content);
        if (!text.isEmpty() && !isPlaceholder(text)) {
            work = text;
            break;
        }
    }
    goal = Text::truncated(goal, kGoalCap);
    work = Text::truncated(work, kWorkCap);

    QStringList fileLines;
    for (const QString &path : recentFiles(messages))
        fileLines.append(QStringLiteral("- `") + path + QLatin1Char('`'));

    QString note = QStringLiteral("# NOW\n\nUpdated: ") + stamped;
    note += QStringLiteral("\nSession: ") + title;
    note += QStringLiteral("\n\n## Goal\n") + (goal.isEmpty() ? QStringLiteral("(not captured)") : goal);
    note += QStringLiteral("\n\n## Files in play\n")
            + (fileLines.isEmpty() ? QStringLiteral("- (none recorded this session)") : fileLines.join(u'\n'));
    note += QStringLiteral("\n\n## In progress\n")
            + (work.isEmpty() ? QStringLiteral("Compacting a long Build thread.") : work);
    note += QStringLiteral("\n\n## Next 3\n"
                           "- Continue from the compacted context. Do not recap unless asked.\n"
                           "- Prefer tools over dumping files.\n"
                           "- If this file is the only warmth left (compact failed), read it and resume.\n"
                           "\n## Do not touch\n"
                           "- Secrets, `.env`, credentials, unrelated repos\n");
    return note;
}

std::optional<QString> write(const WorkspaceManager *workspace, const QString &title,
                             const QList<ChatMessage> &messages, const Clock &clock)
{
    return writeNote(workspace, QStringLiteral("NOW.md"),
                     render(title, messages, Encoding::isoDate(clock.now())));
}

std::optional<QString> writeHandoff(const WorkspaceManager *workspace, const QString &title,
                                    const QList<ChatMessage> &messages, const Clock &clock)
{
    if (!writeNote(workspace, QStringLiteral("HANDOFF.md"),
                   render(title, messages, Encoding::isoDate(clock.now())) + kHandoffTail))
        return std::nullopt;
    return QStringLiteral(".pellumbra/HANDOFF.md");
}

} // namespace NowNote
