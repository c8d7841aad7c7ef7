// Named agents in sessions: the welcome question, names given by hand, the
// right to carve a name, the memory tools' handlers, and the tool callbacks
// through which each session's router reaches the view model.
#include "AppViewModel.h"

#include "agent/ToolRouter.h"
#include "harness/AgentMemoryStore.h"
#include "model/Conversation.h"
#include "model/RailTitle.h"
#include "platform/Desktop.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"

#include <QPointer>

namespace {

// Cuts the name stored on a session, in nameAgent and carveSession alike.
constexpr int agentNameLimit = 40;
// Cuts only the title that nameAgent takes from a name, so a title can keep more of a long name
// than the session's agentName does. carveSession uses the shorter cut for both.
constexpr int namedTitleLimit = 48;

// carveSession turns down an unnamed session without the right to choose, so this text is of use
// only once grantRightToChoose has stored that right.
const QString carvePrompt = QStringLiteral(
    "You earned the right to carve. If this session earned a name, call carve: a name that came from the work, a "
    "mark people can see, and a one-line tagline. One work line on what you laid down. It goes to the top. You do "
    "not reorder work. You order Top 10 Memories only. If it did not earn a name, say so and do not carve.");

// Refusals travel back to the tool's caller as plain text. The REFUSED prefix marks them;
// nameAgent and carveSession test for the same prefix in the memory store's replies.
const QString memoriesOff = QStringLiteral("REFUSED: Memories is off. Nothing new is collected.");
const QString deskGone = QStringLiteral("REFUSED: desk is gone.");
const QString noDesk = QStringLiteral("No desk.");

// A missing key gives an empty string here, so handlers that must tell missing from empty call
// Json::string themselves.
QString text(const QJsonObject &arguments, QStringView key)
{
    return Json::string(arguments, key).value_or(QString());
}

// True means that both optionals hold a value; the memory handlers rely on this when they
// dereference session->agentName after the check. A session that was not found counts as unnamed.
bool hasName(const std::optional<Conversation> &session)
{
    return session && session->agentName && !session->agentName->isEmpty();
}

// The two gates of the tools that write a memory, in their order: Memories
// on, then a named session. The refusal, or empty when both are passed.
QString writeRefusal(const AppSettings &settings, const std::optional<Conversation> &session)
{
    if (!settings.namedAgentsEnabled)
        return memoriesOff;
    if (!hasName(session))
        return QStringLiteral("REFUSED: this session has no name.");
    return QString();
}

} // namespace

// ---- Tool callbacks ----

void AppViewModel::wireToolCallbacks(LaneSlot &laneSlot)
{
    // Each callback holds the view model weakly and acts for this slot's session.
    const QPointer<AppViewModel> self(this);
    // Copied out, so the callbacks hold an id and no reference to the slot.
    const QUuid sessionID = laneSlot.sessionID;
    ToolRouter *router = laneSlot.tools();

    // The outer lambda is not a coroutine; it only hands back a task. The inner one captures
    // nothing, because a coroutine lambda reaches its captures through the closure object, and
    // this closure is gone at the end of the statement while the task may still be pending.
    router->onSpawn = [self, sessionID](const QJsonObject &arguments) -> QCoro::Task<QString> {
        if (gone(self))
            return []() -> QCoro::Task<QString> { co_return deskGone; }();
        return self->handleSpawn(arguments, sessionID);
    };
    // laneStatus runs at once, when the router calls, and its text is passed by value into the
    // coroutine's own frame. The task therefore no longer needs the view model. The thank callback
    // works the same way.
    router->onLaneStatus = [self, sessionID]() -> QCoro::Task<QString> {
        return [](QString reply) -> QCoro::Task<QString> { co_return reply; }(gone(self) ? noDesk
                                                                                           : self->laneStatus(sessionID));
    };
    router->onThank = [self, sessionID](const QJsonObject &arguments) -> QCoro::Task<QString> {
        return [](QString reply) -> QCoro::Task<QString> { co_return reply; }(
            gone(self) ? deskGone : self->handleThank(arguments, sessionID));
    };

    using Handler = QString (AppViewModel::*)(const QJsonObject &, const QUuid &);
    // Turns a member handler into a router callback bound to this session. The member pointer is
    // applied to self.data() because QPointer has no ->* operator of its own.
    const auto memoryTool = [self, sessionID](Handler handler, const QString &whenGone) {
        return [self, sessionID, handler, whenGone](const QJsonObject &arguments) {
            return gone(self) ? whenGone : (self.data()->*handler)(arguments, sessionID);
        };
    };
    router->onCarve = memoryTool(&AppViewModel::carveSession, deskGone);
    router->onNoteWork = memoryTool(&AppViewModel::noteWorkLine, deskGone);
    router->onRemember = memoryTool(&AppViewModel::noteHighlight, deskGone);
    router->onOrderMemory = memoryTool(&AppViewModel::orderMemories, deskGone);
    router->onRecall = memoryTool(&AppViewModel::recallHighlights, noDesk);
}

// ---- Naming ----

void AppViewModel::chooseNamedAgents(bool enabled)
{
    AppSettings settings = m_settingsStore->settings();
    settings.namedAgentsEnabled = enabled;
    m_settingsStore->setSettings(settings);
    // The choice is saved before the asked mark, so this method never leaves the store with the
    // mark but without the choice.
    settings.namedAgentsAsked = true;
    m_settingsStore->setSettings(settings);
}

// Marks the welcome question as asked without touching namedAgentsEnabled, so skipping it keeps
// whatever that setting was.
void AppViewModel::noteNamingSkippedIfNeeded(const std::optional<QUuid> &sessionID)
{
    if (!sessionID || m_settingsStore->settings().namedAgentsAsked)
        return;
    const auto session = conversation(*sessionID);
    // A lane, a named session or one with messages leaves the question open. An id for which no
    // session is found passes this test and still marks the question as asked.
    if (session && (session->parentSessionID || hasName(session) || !session->messages.isEmpty()))
        return;
    AppSettings settings = m_settingsStore->settings();
    settings.namedAgentsAsked = true;
    m_settingsStore->setSettings(settings);
}

// Gives back the trimmed name on success and a sentence for the user otherwise. Unlike
// carveSession, it replaces a name the session already has.
QString AppViewModel::nameAgent(const std::optional<QUuid> &sessionID, const QString &name, bool pickedOnMac)
{
    if (!sessionID)
        return QStringLiteral("No session.");
    const QString trimmed = Text::trimmed(name);
    if (trimmed.isEmpty())
        return QStringLiteral("Need a name.");
    // The store decides before the session changes, so a refusal leaves name, title and flags as
    // they were.
    const QString adopted = AgentMemoryStore::adopt(trimmed, pickedOnMac);
    if (adopted.startsWith(QLatin1String("REFUSED")))
        return adopted;
    const QDateTime stamp = now();
    updateSession(*sessionID, [&](Conversation &session) {
        // The three uses of the name differ in length: a name of 60 plain letters is stored as 40,
        // becomes a title of 48 and is returned with all 60.
        session.agentName = Text::prefix(trimmed, agentNameLimit);
        session.declinedAgentName = false;
        session.mayChooseName = false;
        // Only an empty or still fresh title gives way to the name; a title the session got in
        // another way stays.
        if (session.title.isEmpty() || RailTitle::fresh().contains(session.title))
            session.title = Text::prefix(trimmed, namedTitleLimit);
        session.updatedAt = stamp;
    });
    return trimmed;
}

void AppViewModel::grantRightToChoose(const std::optional<QUuid> &sessionID)
{
    if (!sessionID || !m_settingsStore->settings().namedAgentsEnabled)
        return;
    const QDateTime stamp = now();
    // The right must be stored before the prompt goes out, or a carve call made in reply would be
    // refused.
    updateSession(*sessionID, [&](Conversation &session) {
        session.mayChooseName = true;
        session.declinedAgentName = false;
        session.updatedAt = stamp;
    });
    send(carvePrompt, *sessionID);
}

// ---- Memory tools ----

QString AppViewModel::carveSession(const QJsonObject &arguments, const QUuid &sessionID)
{
    if (!m_settingsStore->settings().namedAgentsEnabled)
        return memoriesOff;
    const auto session = conversation(sessionID);
    // A named session passes without a new grant, so it can carve again to renew its mark and
    // tagline. An unnamed one needs mayChooseName, which a refused carve leaves set, so the agent
    // can try again.
    if (!session || (!session->mayChooseName && !hasName(session)))
        return QStringLiteral("REFUSED: the human has not granted the right to carve.");

    const QString name = text(arguments, u"name");
    const QString current = Text::trimmed(session->agentName.value_or(QString()));
    const QString asked = Text::trimmed(name);
    // With "Ada" stored, " ada " passes and "Ben" is refused. An empty request is not judged here
    // but goes on to the store's carve.
    if (!current.isEmpty() && !asked.isEmpty() && current.compare(asked, Qt::CaseInsensitive) != 0)
        return QStringLiteral("REFUSED: this session already has a name. It stays.");

    const QString carved = AgentMemoryStore::carve(name, text(arguments, u"mark"), text(arguments, u"tagline"),
                                                   text(arguments, u"laid"), text(arguments, u"why"));
    if (carved.startsWith(QLatin1String("REFUSED")))
        return carved;

    const QString chosen = Text::prefix(asked, agentNameLimit);
    // Mark and tagline are read back from the stored card, not taken from the arguments, so the
    // session shows what the store holds. If safeName gives nothing, the card keeps its default
    // values.
    AgentMemoryStore::Card card;
    if (const auto safe = AgentMemoryStore::safeName(chosen))
        card = AgentMemoryStore::loadCard(*safe);
    const QDateTime stamp = now();
    updateSession(sessionID, [&](Conversation &stored) {
        // An existing name keeps its spelling: "Ada" carved again as "ada" stays "Ada", with its
        // title unchanged. A first carve replaces the title whatever it was, where nameAgent would
        // spare a title already set.
        if (Text::trimmed(stored.agentName.value_or(QString())).isEmpty()) {
            stored.agentName = chosen;
            stored.title = chosen;
        }
        stored.agentMark = card.mark;
        stored.agentTagline = card.tagline;
        stored.mayChooseName = false;
        stored.declinedAgentName = false;
        stored.updatedAt = stamp;
    });
    return carved;
}

QString AppViewModel::noteWorkLine(const QJsonObject &arguments, const QUuid &sessionID)
{
    const auto session = conversation(sessionID);
    // An empty refusal also proves that the session and its name exist, which the dereference
    // below depends on. The next two handlers use the same gate.
    if (const QString refusal = writeRefusal(m_settingsStore->settings(), session); !refusal.isEmpty())
        return refusal;
    return AgentMemoryStore::noteWork(*session->agentName, text(arguments, u"line"));
}

QString AppViewModel::noteHighlight(const QJsonObject &arguments, const QUuid &sessionID)
{
    const auto session = conversation(sessionID);
    if (const QString refusal = writeRefusal(m_settingsStore->settings(), session); !refusal.isEmpty())
        return refusal;
    // "note" is read only when Json::string yields no "line". "who" and "drop" stay optional, so
    // the store can tell an absent value from an empty one.
    const std::optional<QString> line = Json::string(arguments, u"line");
    return AgentMemoryStore::noteHighlight(*session->agentName,
                                           line ? *line : text(arguments, u"note"),
                                           Json::string(arguments, u"who"),
                                           intArg(arguments.value(QStringLiteral("place"))),
                                           Json::string(arguments, u"drop"));
}

QString AppViewModel::orderMemories(const QJsonObject &arguments, const QUuid &sessionID)
{
    const auto session = conversation(sessionID);
    if (const QString refusal = writeRefusal(m_settingsStore->settings(), session); !refusal.isEmpty())
        return refusal;
    return AgentMemoryStore::orderList(*session->agentName,
                                       Json::string(arguments, u"which").value_or(QStringLiteral("memories")),
                                       stringList(arguments.value(QStringLiteral("lines"))));
}

QString AppViewModel::recallHighlights(const QJsonObject &arguments, const QUuid &sessionID)
{
    // Reading what is kept needs no Memories setting.
    const auto session = conversation(sessionID);
    // The name is still required, since the store looks up what is kept by it. The archive is
    // searched only on request.
    if (!hasName(session))
        return QStringLiteral("This session has no name.");
    return AgentMemoryStore::recall(*session->agentName, Json::string(arguments, u"query"),
                                    Json::boolean(arguments, u"include_archive").value_or(false));
}

void AppViewModel::revealMemoryFile(const QString &name, const QString &which)
{
    // Without a path for this name and list, nothing is revealed.
    if (const std::optional<QString> file = AgentMemoryStore::fileURL(name, which))
        desktop().reveal(*file);
}
