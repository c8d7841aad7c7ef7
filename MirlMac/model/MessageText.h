#pragma once
#include "model/ChatMessage.h"
#include "model/Conversation.h"

#include <optional>

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

// The texts a transcript row shows of a message, and the test that marks an
// assistant message as carrying no reply of its own. Pure functions, shared
// by the row builder and the message rows.
namespace MessageText {

// The fifteen placeholders the assistant writes while a turn is under way
// ("Thinking…", "Compacting… one moment", …), compared whole and exactly.
const QStringList &stockStatusTexts();
bool isStockStatus(const QString &text);

// The content without inline data-URL images and without the attachment
// block, trimmed.
QString cleanedText(const QString &content);

// Whether an assistant message only reports progress: blank, a stock status
// text, or, beside a tool-call list (an empty list counts), one line of at
// most 180 characters without a code fence. Other roles never are.
bool isStatusOnly(const ChatMessage &message);

// What sets text that follows `before` off as a paragraph of its own (the
// model's text of a new output item or turn): a blank line, less the line
// feeds `before` already ends with; nothing after an empty text.
QString paragraphBreak(QStringView before);

// The text a row displays: "Working on it…" for a blank message with a
// tool-call list, else the cleaned text.
QString bodyText(const ChatMessage &message);

// The accessibility value of a row: the body text, at most 160 characters
// (longer: 160 and "…"); "Working" or "Empty" when there is none.
QString accessibilityPreview(const ChatMessage &message);
// The same from the row's body text (`bodyText(message)`), already at hand.
QString accessibilityPreview(const ChatMessage &message, const QString &body);

// The accessibility label of a row: "You", "Mirl", "Status", "System",
// "Tool" or "Compacted".
QString accessibilityLabel(const ChatMessage &message);

// The age of a message in words, as of `now`: "just now" (also for a
// future date), "1 minute ago", "5 minutes ago", "1 hour ago", up to "47 hours
// ago", "2 days ago" to "13 days ago", then the local date in the medium
// style of `locale`.
QString relativeTimeString(const QDateTime &date, const QDateTime &now, const QLocale &locale = QLocale());

// What an opened lane fold shows: the lane's own text after its header, or
// the cleaned text when there is none. Never rendered as markdown.
QString laneFoldText(const QString &content);

// The lane a folded report speaks for, in its parent's sessions (`sessions`
// in store order): the first whose label (else title) equals `speaker`,
// ignoring case. A name that is only part of a lane's name picks none, so
// thanks never reach a lane the report did not name.
std::optional<QUuid> laneForSpeaker(const QList<Conversation> &sessions, const QUuid &parent, const QString &speaker);

} // namespace MessageText
