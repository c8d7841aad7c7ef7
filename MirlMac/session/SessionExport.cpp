#include "SessionExport.h"

#include "model/Conversation.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"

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
        out += message.content + QStringLiteral("\n\n");
        if (message.toolCalls && !message.toolCalls->isEmpty()) {
            QStringList lines;
            for (const ToolCallRecord &call : *message.toolCalls)
                lines << QStringLiteral("- tool: `") + call.name + QLatin1Char('`');
            out += lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
        }
    }
    return out;
}

QString suggestedFileName(const QString &title)
{
    static const QString cuts = QStringLiteral("/:\\?%*|\"<>");
    QString name = title;
    for (QChar &character : name) {
        if (cuts.contains(character))
            character = QLatin1Char('-');
    }
    return Text::prefix(name, 60) + QStringLiteral(".md");
}

bool write(const QString &path, const QString &text)
{
    return AtomicFile::write(path, text.toUtf8());
}

} // namespace SessionExport
