#include "MessageText.h"

#include "platform/Text.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringMatcher>

namespace MessageText {

namespace {
// The longest stock status text, in UTF-16 units.
constexpr qsizetype kLongestStockStatus = 24;
} // namespace

const QStringList &stockStatusTexts()
{
    static const QStringList texts{
        QStringLiteral("Working on it…"), QStringLiteral("Working on it..."), QStringLiteral("Thinking…"),
        QStringLiteral("Thinking..."),    QStringLiteral("Writing…"),         QStringLiteral("Writing..."),
        QStringLiteral("Compacting…"),    QStringLiteral("Compacting..."),    QStringLiteral("Compacting… one moment"),
        QStringLiteral("On it…"),         QStringLiteral("On it..."),         QStringLiteral("One sec…"),
        QStringLiteral("One sec..."),     QStringLiteral("Hang on…"),         QStringLiteral("Hang on..."),
    };
    return texts;
}

bool isStockStatus(const QString &text)
{
    static const QSet<QString> set(stockStatusTexts().begin(), stockStatusTexts().end());
    return text.size() <= kLongestStockStatus && set.contains(text);
}

QString cleanedText(const QString &content)
{
    return ChatMessage::stripAttachmentChrome(ChatMessage::removeInlineImages(content)).trimmed();
}

namespace {

// Whether cleaning `content` may change more than its outer white space: it
// holds an inline image, an attachment block or a staging note. Each is
// found by a fast search for a piece every one of its forms holds.
bool mayCarryChrome(const QString &content)
{
    static const QStringMatcher attached(QStringLiteral("Attached files"));
    static const QStringMatcher image(QStringLiteral("data:image"));
    return content.contains(QLatin1Char('_')) || attached.indexIn(content) >= 0 || image.indexIn(content) >= 0;
}

} // namespace

bool isStatusOnly(const ChatMessage &message)
{
    if (message.role != MessageRole::assistant)
        return false;
    const QString trimmedContent = message.content.trimmed();
    if (trimmedContent.isEmpty())
        return true;
    // A reply without calls is a status only when it is a stock text; one
    // longer than every stock text that cleaning cannot shorten is none.
    // This answers most replies of a long transcript without cleaning them.
    if (!message.toolCalls && trimmedContent.size() > kLongestStockStatus && !mayCarryChrome(message.content))
        return false;
    QString note = cleanedText(message.content);
    if (note.isEmpty())
        note = trimmedContent;
    if (isStockStatus(note))
        return true;
    if (!message.toolCalls)
        return false;
    // The cheap tests first; a text of at most 180 UTF-16 units cannot hold
    // more than 180 characters.
    if (Text::containsLineFeed(note) || note.contains(QLatin1String("```")))
        return false;
    return note.size() <= 180 || Text::characterCount(note) <= 180;
}

QString paragraphBreak(QStringView before)
{
    if (before.isEmpty())
        return QString();
    int feeds = 0;
    while (feeds < 2 && feeds < before.size() && before.at(before.size() - 1 - feeds) == QLatin1Char('\n'))
        ++feeds;
    return QString(2 - feeds, QLatin1Char('\n'));
}

QString bodyText(const ChatMessage &message)
{
    if (message.toolCalls && message.content.trimmed().isEmpty())
        return QStringLiteral("Working on it…");
    return cleanedText(message.content);
}

QString accessibilityPreview(const ChatMessage &message)
{
    return accessibilityPreview(message, bodyText(message));
}

QString accessibilityPreview(const ChatMessage &message, const QString &shownBody)
{
    constexpr int kCharacters = 160;
    const QString body = shownBody.trimmed();
    if (body.isEmpty())
        return isStatusOnly(message) ? QStringLiteral("Working") : QStringLiteral("Empty");
    if (body.size() <= kCharacters)
        return body;
    // A long reply is cut within a slice of its head: where its 160th
    // character ends depends only on the text around that point, and finding
    // the character boundaries of a whole 50,000-character reply costs
    // milliseconds. The slice tells only when the cut lies before its end.
    constexpr qsizetype kSlice = 16 * kCharacters;
    if (body.size() > kSlice) {
        const QString head = Text::prefix(body.left(kSlice), kCharacters);
        if (head.size() < kSlice)
            return head + QStringLiteral("…");
    }
    if (Text::characterCount(body) <= kCharacters)
        return body;
    return Text::prefix(body, kCharacters) + QStringLiteral("…");
}

QString accessibilityLabel(const ChatMessage &message)
{
    switch (message.role) {
    case MessageRole::system:
        return QStringLiteral("System");
    case MessageRole::user:
        return QStringLiteral("You");
    case MessageRole::assistant:
        return isStatusOnly(message) ? QStringLiteral("Status") : QStringLiteral("Mirl");
    case MessageRole::tool:
        return QStringLiteral("Tool");
    case MessageRole::compaction:
        return QStringLiteral("Compacted");
    }
    return QString();
}

namespace {

// The locale's medium date: its long date without the weekday and with the
// month abbreviated ("Dec 14, 2026", "14. Dez. 2026").
QString mediumDate(const QDate &date, const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,\\s]*|[,\\s]*d{4}"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

} // namespace

QString relativeTimeString(const QDateTime &date, const QDateTime &now, const QLocale &locale)
{
    // Whole seconds, rounded toward zero.
    const qint64 age = date.msecsTo(now) / 1000;
    if (age < 60)
        return QStringLiteral("just now");
    if (age < 120)
        return QStringLiteral("1 minute ago");
    if (age < 3600)
        return QStringLiteral("%1 minutes ago").arg(age / 60);
    if (age < 7200)
        return QStringLiteral("1 hour ago");
    if (age < 172800)
        return QStringLiteral("%1 hours ago").arg(age / 3600);
    if (age < 1209600)
        return QStringLiteral("%1 days ago").arg(age / 86400);
    return mediumDate(date.toLocalTime().date(), locale);
}

QString laneFoldText(const QString &content)
{
    const QString cleaned = cleanedText(content);
    const QString body = ChatMessage::laneFoldBody(cleaned);
    return body.isEmpty() ? cleaned : body;
}

std::optional<QUuid> laneForSpeaker(const QList<Conversation> &sessions, const QUuid &parent, const QString &speaker)
{
    if (speaker.isEmpty())
        return std::nullopt;
    for (const Conversation &session : sessions) {
        const QString name = session.laneLabel ? *session.laneLabel : session.title;
        if (session.parentSessionID == parent && name.compare(speaker, Qt::CaseInsensitive) == 0)
            return session.id;
    }
    return std::nullopt;
}

} // namespace MessageText
