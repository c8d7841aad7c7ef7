#include "model/RailTitle.h"

#include "platform/Text.h"

#include <QTextBoundaryFinder>

namespace RailTitle {

namespace {

bool isNewline(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// The trimmed prompt's first line, cut to `limit` characters; at the last
// space when that space stands at position `minimumSpace` or later.
QString cut(const QString &prompt, int limit, int minimumSpace)
{
    QString text = Text::trimmed(prompt);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text.at(i))) {
            // Spaces at the end of the first line stay.
            text.truncate(i);
            break;
        }
    }
    if (Text::characterCount(text) <= limit)
        return text;
    const QString head = Text::prefix(text, limit);
    // The last space that is a character of its own (not the base of a
    // combining mark).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    for (qsizetype i = head.lastIndexOf(QLatin1Char(' ')); i >= 0;
         i = i > 0 ? head.lastIndexOf(QLatin1Char(' '), i - 1) : -1) {
        finder.setPosition(i);
        const bool starts = finder.isAtBoundary();
        finder.setPosition(i + 1);
        if (!starts || !finder.isAtBoundary())
            continue;
        const int position = Text::characterCount(head.left(i));
        return position < minimumSpace ? head : head.left(i);
    }
    return head;
}

} // namespace

const QSet<QString> &fresh()
{
    static const QSet<QString> titles{
        QStringLiteral("New session"), QStringLiteral("New Session"), QStringLiteral("New Build session"),
        QStringLiteral("New Build Session"), QStringLiteral("New build"), QStringLiteral("New Chat"),
    };
    return titles;
}

QString fromPrompt(const QString &prompt)
{
    return cut(prompt, 36, 11);
}

QString displayPhrase(const QString &prompt)
{
    return cut(prompt, 56, 13);
}

bool isPromptDump(const QString &title, const std::optional<QString> &firstUser)
{
    const QString trimmedTitle = Text::trimmed(title);
    if (trimmedTitle.isEmpty() || fresh().contains(trimmedTitle) || !firstUser)
        return false;
    const QString prompt = Text::trimmed(*firstUser);
    if (prompt.isEmpty())
        return false;
    return trimmedTitle == Text::prefix(prompt, 48) || trimmedTitle == fromPrompt(prompt);
}

} // namespace RailTitle
