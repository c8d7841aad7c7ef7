/*
 * Turns a session into Markdown text, proposes a file name and writes the file. The three steps
 * are independent: the caller passes the text and path on to the write. While building the text,
 * each kept message's content goes through the heading shift, a line scanner whose only state
 * between lines is the open code fence.
 */
#include "SessionExport.h"

#include "model/Conversation.h"
#include "model/ToolCrumb.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"

#include <QStringList>
#include <algorithm>

namespace SessionExport {

QString markdown(const Conversation &session, const QDateTime &exportedAt, const QLocale &locale)
{
    QString out;
    out += QStringLiteral("# ") + session.title + QStringLiteral("\n\n");
    out += QStringLiteral("_Exported from Pellumbra Mac (independent third-party app · requires Pellumbra from Qelvon"
                          " · not affiliated with Qelvon) · ")
        + locale.toString(exportedAt, QLocale::ShortFormat) + QStringLiteral("_\n\n");

    for (const ChatMessage &message : session.messages.transientList()) {
        if (message.role != MessageRole::user && message.role != MessageRole::assistant)
            continue;
        out += QStringLiteral("## ") + (message.role == MessageRole::user ? QStringLiteral("You") : QStringLiteral("Mirl"))
            + QStringLiteral("\n\n");
        // The section heading has two hashes, so a message's own "# Plan" becomes "### Plan" and
        // stays inside its section.
        out += nestedHeadings(message.content, 2) + QStringLiteral("\n\n");
        if (message.toolCalls && !message.toolCalls->isEmpty()) {
            QStringList lines;
            // A call that did not get done says so, in the transcript's words.
            for (const ToolCallRecord &call : *message.toolCalls) {
                const QString told = ToolCrumb::outcome(call);
                lines << QStringLiteral("- tool: `") + call.name + QLatin1Char('`')
                             + (told.isEmpty() ? QString() : QStringLiteral(" · ") + told);
            }
            out += lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
        }
    }
    return out;
}

QString nestedHeadings(const QString &text, int levels)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    QString fence; // the open code fence's marker, empty outside one
    for (QString &line : lines) {
        qsizetype indent = 0;
        while (indent < line.size() && indent < 4 && line.at(indent) == QLatin1Char(' '))
            ++indent;
        // Four leading spaces make indented code in Markdown: a "#" there is literal, and a fence
        // marker neither opens nor closes a block.
        if (indent > 3)
            continue;
        const QStringView rest = QStringView(line).mid(indent);
        if (!fence.isEmpty()) {
            // A closing fence is at least as long as the opening one and holds nothing else: after
            // "````", a "```" line stays code, and so does "````cpp". A fence that never closes
            // leaves the rest of the text unchanged.
            if (rest.startsWith(fence) && rest.trimmed().count(fence.at(0)) == rest.trimmed().size())
                fence.clear();
            continue;
        }
        if (rest.startsWith(QLatin1String("```")) || rest.startsWith(QLatin1String("~~~"))) {
            qsizetype run = 0;
            while (run < rest.size() && rest.at(run) == rest.at(0))
                ++run;
            fence = rest.left(run).toString();
            continue;
        }
        qsizetype hashes = 0;
        while (hashes < rest.size() && rest.at(hashes) == QLatin1Char('#'))
            ++hashes;
        // "#tag" and a run of seven hashes are plain text, while a bare "##" counts as an empty
        // heading.
        const bool heading = hashes >= 1 && hashes <= 6
                             && (hashes == rest.size() || rest.at(hashes) == QLatin1Char(' ')
                                 || rest.at(hashes) == QLatin1Char('\t'));
        if (!heading)
            continue;
        // Moved by 2, "##" becomes "####", but "#####" stops at six, the deepest level Markdown
        // has.
        const qsizetype level = std::min<qsizetype>(6, hashes + levels);
        line = line.left(indent) + QString(level, QLatin1Char('#')) + rest.mid(hashes).toString();
    }
    return lines.join(QLatin1Char('\n'));
}

QString suggestedFileName(const QString &title)
{
    static const QString cuts = QStringLiteral("/:\\?%*|\"<>");
    QString name = title;
    for (QChar &character : name) {
        if (cuts.contains(character))
            character = QLatin1Char('-');
    }
    // The cut comes before the suffix is added, so a long title can't lose its ".md".
    return Text::prefix(name, 60) + QStringLiteral(".md");
}

bool write(const QString &path, const QString &text, QString *error)
{
    return AtomicFile::write(path, text.toUtf8(), error);
}

} // namespace SessionExport
