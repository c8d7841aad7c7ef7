// What a lane and its conductor say to each other: the lane's report when its
// run ends, the conductor's thanks (by tool, by the accept button, or after
// its review run), the lane's answer to the thanks, and the receipts that keep
// those answers in the conductor's transcript when a run replaces it.
#include "AppViewModel.h"

#include "model/MessageText.h"
#include "model/Conversation.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "store/ConversationStore.h"

namespace {

constexpr int thanksNoteLimit = 1600;
constexpr int heardReplyLimit = 800;

// The lane's name in its reports and heard messages.
QString reportName(const std::optional<Conversation> &lane)
{
    if (lane && lane->laneLabel && !lane->laneLabel->isEmpty())
        return *lane->laneLabel;
    return QStringLiteral("Lane");
}

// The lane's name in thanks replies and when a title is matched against it.
QString thanksName(const Conversation &lane)
{
    return lane.laneLabel.value_or(lane.title);
}

// The lane that a title or a shown name picks: the first lane whose name is
// the title (ignoring case), else the first whose name contains the title or
// is contained in it. The exact pass comes first so that "Docs" thanks the
// lane Docs and not an earlier "Site Docs".
std::optional<Conversation> matchLane(const QList<Conversation> &lanes, const QString &title)
{
    for (const Conversation &lane : lanes) {
        if (thanksName(lane).compare(title, Qt::CaseInsensitive) == 0)
            return lane;
    }
    for (const Conversation &lane : lanes) {
        const QString name = thanksName(lane);
        // An empty name is contained in every title; it matches none.
        if (name.isEmpty() || title.isEmpty())
            continue;
        if (name.contains(title, Qt::CaseInsensitive) || title.contains(name, Qt::CaseInsensitive))
            return lane;
    }
    return std::nullopt;
}

} // namespace

ChatMessage AppViewModel::laneMessage(StageKind kind, const QString &content) const
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.role = MessageRole::user;
    message.content = content;
    message.createdAt = now();
    message.stageKind = kind;
    return message;
}

void AppViewModel::deliverLaneReport(const LaneSlot &from, const QString &summary)
{
    if (!from.parentSessionID)
        return;
    const QUuid conductor = *from.parentSessionID;
    const QUuid lane = from.sessionID;
    const ChatMessage report =
        laneMessage(StageKind::laneReport, QStringLiteral("Lane report from ") + reportName(conversation(lane)) +
                                               QStringLiteral(". Not done until you re-check the files.\n\n") +
                                               summary);

    LaneSlot &conductorSlot = makeSlot(conductor, std::nullopt);
    conductorSlot.thanksSent.remove(lane);
    conductorSlot.reviewingLaneIDs.insert(lane);
    if (m_runningSessionIDs.contains(conductor)) {
        enqueueSend(report, conductor);
        return;
    }
    // An idle conductor, a stopped one included, wakes up to review.
    beginAgentRun(conductor, report, std::nullopt, std::nullopt, ChairRunKind::work, std::nullopt);
}

void AppViewModel::forwardReviewThanks(LaneSlot &from, const QString &review)
{
    if (from.reviewingLaneIDs.isEmpty())
        return;
    const QSet<QUuid> reviewed = from.reviewingLaneIDs;
    const QUuid conductor = from.sessionID;
    from.reviewingLaneIDs.clear();
    for (const QUuid &lane : reviewed)
        deliverThanks(lane, conductor, review);
}

QString AppViewModel::deliverThanks(const QUuid &lane, const QUuid &parent, const QString &note)
{
    const auto session = conversation(lane);
    if (!session || session->parentSessionID != parent)
        return QStringLiteral("REFUSED: no lane by that name on this chair.");
    const QString name = thanksName(*session);

    LaneSlot &conductorSlot = makeSlot(parent, std::nullopt);
    if (conductorSlot.thanksSent.contains(lane))
        return name + QStringLiteral(" already heard the thanks for this report.");
    if (m_runningSessionIDs.contains(lane))
        return name + QStringLiteral(" is still working. Thank them when the report lands. The app delivers "
                                     "thanks after you accept it.");
    conductorSlot.thanksSent.insert(lane);

    const QString trimmed = Text::trimmed(note);
    const QString body = trimmed.isEmpty()
                             ? QStringLiteral("Thank you for the work. The conductor accepted the report.")
                             : Text::prefix(trimmed, thanksNoteLimit);
    const QString thanks = QStringLiteral("Thanks from the conductor. This is not a new brief. Do not use tools. "
                                          "Do not edit files. Do not start new work. Reply in one or two "
                                          "sentences so they know you heard it.\n\n") +
                           body;

    makeSlot(lane, std::nullopt).thanksParentID = parent;
    beginAgentRun(lane, laneMessage(StageKind::laneThanks, thanks), std::nullopt, std::nullopt, ChairRunKind::thanks,
                  std::nullopt);
    return QStringLiteral("Delivered to ") + name + QStringLiteral(". They will answer once. That reply shows on "
                                                                   "this chair.");
}

QString AppViewModel::handleThank(const QJsonObject &arguments, const QUuid &parent)
{
    const QString title = Text::trimmed(Json::string(arguments, u"title").value_or(QString()));
    const QString note = Text::trimmed(Json::string(arguments, u"note").value_or(QString()));
    if (title.isEmpty() || note.isEmpty())
        return QStringLiteral("REFUSED: title and note are required.");
    const QList<Conversation> lanes = lanesOf(parent);
    std::optional<Conversation> lane = matchLane(lanes, title);
    if (!lane && lanes.size() == 1)
        lane = lanes.first();
    if (!lane)
        return QStringLiteral("REFUSED: no lane named ") + title + QStringLiteral(". Use lane_status.");
    return deliverThanks(lane->id, parent, note);
}

QString AppViewModel::acceptAndThankLane(const QString &name, const std::optional<QUuid> &parent)
{
    const QString trimmed = Text::trimmed(name);
    if (!parent || trimmed.isEmpty())
        return QStringLiteral("No lane to thank.");
    // The same rule as the report's row uses to show whether the lane heard
    // the thanks: the lane named exactly so, ignoring case.
    const std::optional<QUuid> laneID = MessageText::laneForSpeaker(m_conversations->conversations(), *parent, trimmed);
    const std::optional<Conversation> lane = laneID ? conversation(*laneID) : std::nullopt;
    if (!lane)
        return QStringLiteral("No lane named ") + trimmed + QLatin1Char('.');
    if (laneAlreadyThanked(lane->id, *parent))
        return thanksName(*lane) + QStringLiteral(" already heard the thanks.");
    return deliverThanks(lane->id, *parent, QStringLiteral("Accepted. Thank you for the work."));
}

bool AppViewModel::laneAlreadyThanked(const QUuid &lane, const QUuid &parent) const
{
    if (const LaneSlot *conductorSlot = slot(parent); conductorSlot && conductorSlot->thanksSent.contains(lane))
        return true;
    const auto session = conversation(lane);
    const QString name = session ? thanksName(*session) : QString();
    if (name.isEmpty())
        return false;
    const auto conductor = conversation(parent);
    if (!conductor)
        return false;
    return std::any_of(conductor->messages.list().cbegin(), conductor->messages.list().cend(), [&](const ChatMessage &message) {
        if (message.stageKind != StageKind::laneHeard)
            return false;
        const std::optional<QString> speaker = ChatMessage::laneSpeaker(message.content);
        return speaker && speaker->compare(name, Qt::CaseInsensitive) == 0;
    });
}

void AppViewModel::deliverLaneHeard(const LaneSlot &from, const QString &reply)
{
    const std::optional<QUuid> conductor = from.thanksParentID ? from.thanksParentID : from.parentSessionID;
    if (!conductor)
        return;
    const QString trimmed = Text::trimmed(reply);
    const QString answer = trimmed.isEmpty() ? QStringLiteral("The thanks was sent. No reply came back.")
                                             : Text::prefix(trimmed, heardReplyLimit);
    const ChatMessage heard =
        laneMessage(StageKind::laneHeard,
                    reportName(conversation(from.sessionID)) + QStringLiteral(" heard the thanks.\n\n") + answer);
    m_laneReceipts[*conductor].append(heard);
    m_conversations->appendMessage(heard, *conductor);
}

void AppViewModel::reapplyReceipts(const QUuid &sessionID)
{
    const QList<ChatMessage> receipts = m_laneReceipts.value(sessionID);
    if (receipts.isEmpty())
        return;
    QSet<QUuid> present;
    if (const auto session = conversation(sessionID)) {
        for (const ChatMessage &message : session->messages.list())
            present.insert(message.id);
    }
    for (const ChatMessage &receipt : receipts) {
        if (!present.contains(receipt.id))
            m_conversations->appendMessage(receipt, sessionID);
    }
}
