#include "SessionListModel.h"

#include "model/RailTitle.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"

#include <QLocale>
#include <QMetaObject>
#include <algorithm>
#include <vector>

namespace {

const QString kNeedsYou = QStringLiteral("needs you");

using Sessions = QList<const Conversation *>;

QList<Conversation> copies(const Sessions &sessions)
{
    QList<Conversation> out;
    out.reserve(sessions.size());
    for (const Conversation *session : sessions)
        out.append(*session);
    return out;
}

} // namespace

// Which active sessions are whose lanes: each parent's active lanes, latest
// created first, each lane's order mark, and the parentless sessions. It
// points into the list it was made from, and keeps that list.
struct SessionLaneLinks
{
    QList<Conversation> list;
    QHash<QUuid, Sessions> byParent; // latest created first
    QHash<QUuid, int> position;      // 1 for the oldest lane of its parent
    QSet<QUuid> parentless;

    explicit SessionLaneLinks(const QList<Conversation> &active) : list(active)
    {
        for (const Conversation &session : std::as_const(list)) {
            if (session.parentSessionID)
                byParent[*session.parentSessionID].append(&session);
            else
                parentless.insert(session.id);
        }
        for (auto it = byParent.begin(); it != byParent.end(); ++it) {
            Sessions &lanes = it.value();
            Sessions oldestFirst = lanes;
            std::stable_sort(oldestFirst.begin(), oldestFirst.end(),
                             [](const Conversation *a, const Conversation *b) { return a->createdAt < b->createdAt; });
            for (int i = 0; i < oldestFirst.size(); ++i)
                position.insert(oldestFirst.at(i)->id, i + 1);
            std::stable_sort(lanes.begin(), lanes.end(),
                             [](const Conversation *a, const Conversation *b) { return a->createdAt > b->createdAt; });
        }
    }

    // Made from this very list (not an equal copy): its pointers hold for it.
    bool madeFrom(const QList<Conversation> &active) const
    {
        return list.constData() == active.constData() && list.size() == active.size();
    }
};

namespace {

// The lanes of every session of a snapshot (kept with the store's list, or
// worked out once) and which active titles the search matches. It points
// into the snapshot's list, which must outlive it: a keystroke in the search
// over thousands of sessions copies none of them and tests each title once.
struct LaneIndex
{
    std::shared_ptr<const SessionLaneLinks> links;
    const QHash<QUuid, Sessions> &byParent;
    QString query; // the search, trimmed; empty: none
    const Conversation *base = nullptr;
    std::vector<char> matched; // per active session, under a search

    explicit LaneIndex(const SessionListSnapshot &snapshot)
        : links(snapshot.laneLinks && snapshot.laneLinks->madeFrom(snapshot.active)
                    ? snapshot.laneLinks
                    : std::make_shared<const SessionLaneLinks>(snapshot.active))
        , byParent(links->byParent)
        , query(SessionListModel::searchQuery(snapshot))
    {
        const QList<Conversation> &active = snapshot.active;
        base = active.constData();
        if (!query.isEmpty()) {
            matched.reserve(size_t(active.size()));
            for (const Conversation &session : active)
                matched.push_back(SessionListModel::matches(session.title, query) ? 1 : 0);
        }
    }

    Sessions lanes(const QUuid &id) const { return byParent.value(id); }

    // Whether the search keeps `session`'s title (always without a search).
    bool titleMatches(const Conversation &session) const
    {
        if (query.isEmpty())
            return true;
        const std::ptrdiff_t at = &session - base;
        if (at >= 0 && size_t(at) < matched.size())
            return matched[size_t(at)] != 0;
        return SessionListModel::matches(session.title, query);
    }

    bool anyMatches(const QUuid &id) const
    {
        const auto it = byParent.constFind(id);
        if (it == byParent.constEnd())
            return false;
        return std::any_of(it->cbegin(), it->cend(), [&](const Conversation *lane) { return titleMatches(*lane); });
    }

    QString orderMark(const Conversation &session) const
    {
        if (!session.parentSessionID)
            return {};
        // A lane that is not among its parent's active lanes (an archived one) is the first.
        return QString::asprintf("%03d", links->position.value(session.id, 1));
    }

    bool chipAmongLanes(const SessionListSnapshot &snapshot, const QUuid &id, bool needsYouOnly) const
    {
        if (snapshot.laneChips.isEmpty())
            return false;
        const auto it = byParent.constFind(id);
        if (it == byParent.constEnd())
            return false;
        return std::any_of(it->cbegin(), it->cend(), [&](const Conversation *lane) {
            const auto chip = snapshot.laneChips.constFind(lane->id);
            return chip != snapshot.laneChips.constEnd() && (!needsYouOnly || *chip == kNeedsYou);
        });
    }
};

Sessions roots(const SessionListSnapshot &snapshot, const LaneIndex &index)
{
    const QSet<QUuid> &parentless = index.links->parentless;
    const bool searching = !index.query.isEmpty();
    Sessions kept;
    Sessions strays;
    for (const Conversation &session : snapshot.active) {
        const bool isParentless = !session.parentSessionID;
        if (!isParentless && parentless.contains(*session.parentSessionID))
            continue; // listed under its parent
        if (searching) {
            const bool stays = index.titleMatches(session) || (isParentless && index.anyMatches(session.id));
            if (!stays)
                continue;
        }
        (isParentless ? kept : strays).append(&session);
    }
    return kept + strays;
}

Sessions shownLanes(const LaneIndex &index, const Conversation &root)
{
    const Sessions all = index.lanes(root.id);
    if (index.query.isEmpty())
        return all;
    Sessions matching;
    for (const Conversation *lane : all) {
        if (index.titleMatches(*lane))
            matching.append(lane);
    }
    if (!matching.isEmpty())
        return matching;
    return index.titleMatches(root) ? all : Sessions();
}

bool openLanes(const SessionListSnapshot &snapshot, const LaneIndex &index, const Conversation &root)
{
    if (snapshot.openLaneParents.contains(root.id))
        return true;
    if (index.query.isEmpty())
        return false;
    return index.anyMatches(root.id) && !index.titleMatches(root);
}

std::optional<LaneDeskPulse> deskMark(const SessionListSnapshot &snapshot, const Conversation &session)
{
    if (session.parentSessionID)
        return std::nullopt;
    const LaneDeskPulse pulse = snapshot.deskPulses.value(session.id);
    if (pulse.running + pulse.standingBy + pulse.compacting + pulse.needsYou != 0 || pulse.queued != 0)
        return pulse;
    return std::nullopt;
}

// The first message the user typed (lane messages posted into the session
// aside); known without decoding a session that is not shown.
std::optional<QString> firstUserPrompt(const Conversation &session)
{
    return session.messages.firstUserPrompt();
}

// The sessions with their transcripts cut down to the first prompt, the one
// thing the list reads of them.
// Fills `into` with `visit`'s sessions, each without its transcript but for
// the first prompt. The list is filled where it stands: cleared, it keeps
// its memory, where a fresh list of a long library is a megabyte of new
// pages at every send and every run's end.
void fillWithoutTranscripts(QList<Conversation> &into,
                            const std::function<void(const std::function<void(const Conversation &)> &)> &visit)
{
    into.clear();
    ChatMessage first; // one id for all: none of them is shown
    first.role = MessageRole::user;
    visit([&](const Conversation &session) {
        into.append(session);
        QList<ChatMessage> kept;
        if (std::optional<QString> prompt = firstUserPrompt(session)) {
            first.content = *prompt;
            kept.append(first);
        }
        into.last().messages = kept;
    });
}

SessionRow sessionRow(const SessionListSnapshot &snapshot, const LaneIndex &index, const Conversation &session,
                      SessionRow::Kind kind, SessionListModel::PromptForms *forms, const QDate &today)
{
    SessionRow row;
    row.kind = kind;
    row.id = session.id;
    row.title = session.title;
    row.isPinned = session.isPinned;
    row.isUnread = session.isUnread;
    row.isLane = session.parentSessionID.has_value();
    row.agentMark = session.agentMark.value_or(QString());
    row.agentName = session.agentName;
    row.mayChooseName = session.mayChooseName;
    row.orderMark = index.orderMark(session);
    if (const auto chip = snapshot.laneChips.constFind(session.id); chip != snapshot.laneChips.constEnd())
        row.laneChip = *chip;
    row.desk = deskMark(snapshot, session);
    const std::optional<QString> prompt = firstUserPrompt(session);
    const QString promptText = prompt.value_or(QString());
    SessionListModel::PromptForm form;
    const auto known = forms ? forms->constFind(session.id) : SessionListModel::PromptForms::const_iterator();
    if (forms && known != forms->constEnd() && known->title == session.title && known->prompt == promptText) {
        form = *known;
    } else {
        form.title = session.title;
        form.prompt = promptText;
        // The title test alone; a lane never takes the prompt form (below).
        form.dump = RailTitle::isPromptDump(session.title, prompt);
        if (form.dump)
            form.phrase = SessionListModel::retiredPhrase(session);
        if (forms)
            forms->insert(session.id, form);
    }
    row.promptForm = form.dump && !session.parentSessionID;
    if (row.promptForm)
        row.phrase = form.phrase;
    // Every session but a lane says under its title when it last changed,
    // whether the title repeats the first prompt or was given (a rename, a
    // fork): a row of one bare line would read like a section heading.
    if (!session.parentSessionID) {
        // The day's words only change with the session's date or the day it is now.
        if (!forms || form.whenDate != session.updatedAt || form.whenToday != today) {
            form.whenDate = session.updatedAt;
            form.whenToday = today;
            form.when = SessionListModel::retiredWhen(session.updatedAt, snapshot.now);
            if (forms)
                forms->insert(session.id, form);
        }
        row.when = form.when;
    }
    const QString tagline = Text::trimmed(session.agentTagline.value_or(QString()));
    row.help = !tagline.isEmpty() ? tagline : row.promptForm ? session.title : QString();
    row.archived = kind == SessionRow::Kind::archived;
    row.indent = kind == SessionRow::Kind::lane;
    if (kind == SessionRow::Kind::root) {
        row.laneCount = int(index.byParent.value(session.id).size());
        row.lanesOpen = row.laneCount > 0 && openLanes(snapshot, index, session);
        row.needsEye = index.chipAmongLanes(snapshot, session.id, false);
        row.needsYou = index.chipAmongLanes(snapshot, session.id, true);
    }
    const bool split = snapshot.splitLeft && snapshot.splitRight && *snapshot.splitLeft != *snapshot.splitRight;
    if (snapshot.selected == session.id)
        row.fill = SessionRow::Fill::selected;
    else if (split && (*snapshot.splitLeft == session.id || *snapshot.splitRight == session.id))
        row.fill = SessionRow::Fill::splitPane;
    return row;
}

bool sameIdentity(const SessionRow &a, const SessionRow &b)
{
    return a.kind == b.kind && a.id == b.id;
}

} // namespace

SessionListModel::SessionListModel(AppViewModel &app, QObject *parent) : SessionListModel(app, Clock::system(), parent)
{
}

SessionListModel::SessionListModel(AppViewModel &app, const Clock &clock, QObject *parent)
    : QAbstractListModel(parent), m_app(app), m_clock(clock)
{
    // The store's two sorted lists are kept until the store changes: a
    // keystroke in the search sorts nothing.
    const auto storeChanged = [this] { m_listsStale = true; };
    ConversationStore *store = m_app.conversations();
    connect(store, &ConversationStore::conversationsChanged, this, storeChanged);
    connect(store, &ConversationStore::selectedConversationIDChanged, this, storeChanged);
    connect(store, &ConversationStore::loaded, this, storeChanged);
    // The view model announces every change of itself and of its store
    // through one signal; a burst of them costs one rebuild, on a timer that
    // fires once the events queued with it are handled: the changes that end
    // a run rebuild the chat pane's row and repaint the window on the queue,
    // and the list's rebuild (2,000 sessions sorted) waits for a turn of its
    // own rather than lengthen theirs.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        if (m_refreshQueued)
            refresh();
    });
    connect(&m_app, &AppViewModel::changed, this, [this] {
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
        m_refreshTimer.start();
    });
    refresh();
}

SessionListModel::~SessionListModel() = default;

// ---- Rules ----

QString SessionListModel::searchQuery(const SessionListSnapshot &snapshot)
{
    return Text::trimmed(snapshot.sessionSearch);
}

bool SessionListModel::matches(const QString &title, const QString &query)
{
    return query.isEmpty() || title.contains(query, Qt::CaseInsensitive);
}

QList<Conversation> SessionListModel::filter(const QList<Conversation> &list, const QString &query)
{
    if (query.isEmpty())
        return list;
    QList<Conversation> kept;
    for (const Conversation &session : list) {
        if (matches(session.title, query))
            kept.append(session);
    }
    return kept;
}

QList<Conversation> SessionListModel::rootSessions(const SessionListSnapshot &snapshot)
{
    return copies(roots(snapshot, LaneIndex(snapshot)));
}

QList<Conversation> SessionListModel::lanes(const SessionListSnapshot &snapshot, const QUuid &id)
{
    return copies(LaneIndex(snapshot).lanes(id));
}

QList<Conversation> SessionListModel::lanesShown(const SessionListSnapshot &snapshot, const Conversation &root)
{
    return copies(shownLanes(LaneIndex(snapshot), root));
}

bool SessionListModel::lanesAreOpen(const SessionListSnapshot &snapshot, const Conversation &root)
{
    return openLanes(snapshot, LaneIndex(snapshot), root);
}

QString SessionListModel::laneOrderMark(const SessionListSnapshot &snapshot, const Conversation &session)
{
    return LaneIndex(snapshot).orderMark(session);
}

bool SessionListModel::laneNeedsEye(const SessionListSnapshot &snapshot, const QUuid &id)
{
    return LaneIndex(snapshot).chipAmongLanes(snapshot, id, false);
}

bool SessionListModel::laneNeedsYou(const SessionListSnapshot &snapshot, const QUuid &id)
{
    return LaneIndex(snapshot).chipAmongLanes(snapshot, id, true);
}

std::optional<LaneDeskPulse> SessionListModel::laneDeskMark(const SessionListSnapshot &snapshot,
                                                            const Conversation &session)
{
    return deskMark(snapshot, session);
}

bool SessionListModel::isPromptDump(const Conversation &session)
{
    if (session.parentSessionID)
        return false;
    return RailTitle::isPromptDump(session.title, firstUserPrompt(session));
}

QString SessionListModel::retiredPhrase(const Conversation &session)
{
    const std::optional<QString> prompt = firstUserPrompt(session);
    if (prompt && !Text::trimmed(*prompt).isEmpty())
        return RailTitle::displayPhrase(*prompt);
    return RailTitle::displayPhrase(session.title);
}

QString SessionListModel::retiredWhen(const QDateTime &date, const QDateTime &now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    return QLocale().toString(day, QStringLiteral("MMM d"));
}

QString SessionListModel::rowHelp(const Conversation &session)
{
    const QString tagline = Text::trimmed(session.agentTagline.value_or(QString()));
    if (!tagline.isEmpty())
        return tagline;
    if (isPromptDump(session))
        return session.title;
    return {};
}

QList<SessionRow> SessionListModel::rows(const SessionListSnapshot &snapshot, PromptForms *forms)
{
    const LaneIndex index(snapshot);
    const QDate today = snapshot.now.toLocalTime().date();
    QList<SessionRow> out;
    SessionRow heading;
    heading.kind = SessionRow::Kind::heading;
    heading.text = QStringLiteral("Sessions");
    out.append(heading);

    const Sessions rootList = roots(snapshot, index);
    if (rootList.isEmpty() && !snapshot.libraryLoading) {
        SessionRow empty;
        empty.kind = SessionRow::Kind::empty;
        // The search text as typed: a search of spaces still says "No matches".
        empty.text = snapshot.sessionSearch.isEmpty() ? QStringLiteral("No sessions yet") : QStringLiteral("No matches");
        out.append(empty);
    }
    out.reserve(rootList.size() + 3);
    for (const Conversation *root : rootList) {
        SessionRow rootRow = sessionRow(snapshot, index, *root, SessionRow::Kind::root, forms, today);
        const bool open = rootRow.lanesOpen;
        out.append(std::move(rootRow));
        if (!open)
            continue;
        for (const Conversation *lane : shownLanes(index, *root))
            out.append(sessionRow(snapshot, index, *lane, SessionRow::Kind::lane, forms, today));
    }

    const QString query = searchQuery(snapshot);
    const auto archivedMatch = [&query](const Conversation &session) { return matches(session.title, query); };
    if (std::any_of(snapshot.archived.cbegin(), snapshot.archived.cend(), archivedMatch)) {
        SessionRow group;
        group.kind = SessionRow::Kind::archivedGroup;
        group.text = QStringLiteral("Archived");
        group.expanded = snapshot.showArchived;
        out.append(group);
        if (snapshot.showArchived) {
            for (const Conversation &session : snapshot.archived) {
                if (archivedMatch(session))
                    out.append(sessionRow(snapshot, index, session, SessionRow::Kind::archived, forms, today));
            }
        }
    }
    return out;
}

QList<SessionMenuEntry> SessionListModel::sessionMenu(const SessionRow &row, int activeCount, bool namedAgentsEnabled)
{
    using Entry = SessionMenuEntry;
    using A = SessionMenuEntry::Action;
    auto item = [](A action, const QString &label, const QString &symbol) {
        Entry entry;
        entry.action = action;
        entry.label = label;
        entry.symbol = symbol;
        return entry;
    };
    Entry separator;
    separator.kind = Entry::Kind::separator;

    QList<Entry> menu;
    Entry openIn = item(A::none, QStringLiteral("Open in"), QStringLiteral("rectangle.split.2x1"));
    openIn.kind = Entry::Kind::submenu;
    Entry split = item(A::splitView, QStringLiteral("Split view"), QString());
    split.enabled = !row.archived && activeCount >= 2;
    openIn.children.append(split);
    menu.append(openIn);
    menu.append(separator);
    menu.append(row.isPinned ? item(A::togglePin, QStringLiteral("Unpin"), QStringLiteral("pin.slash"))
                             : item(A::togglePin, QStringLiteral("Pin"), QStringLiteral("pin")));
    menu.append(item(A::toggleUnread, row.isUnread ? QStringLiteral("Mark as read") : QStringLiteral("Mark as unread"),
                     QStringLiteral("circlebadge")));
    menu.append(item(A::rename, QStringLiteral("Rename"), QStringLiteral("pencil")));
    if (!row.isLane && namedAgentsEnabled) {
        menu.append(item(A::grantName, row.agentName ? QStringLiteral("Change granted name") : QStringLiteral("Grant a name"),
                         QStringLiteral("signature")));
        if (!row.agentName && !row.mayChooseName)
            menu.append(item(A::carve, QStringLiteral("Let this session carve"), QStringLiteral("hand.raised")));
    }
    menu.append(item(A::fork, QStringLiteral("Fork"), QStringLiteral("arrow.branch")));
    menu.append(item(A::exportSession, QStringLiteral("Export…"), QStringLiteral("square.and.arrow.up")));
    menu.append(separator);
    menu.append(row.archived ? item(A::unarchive, QStringLiteral("Unarchive"), QStringLiteral("tray.and.arrow.up"))
                             : item(A::archive, QStringLiteral("Archive"), QStringLiteral("archivebox")));
    Entry remove = item(A::remove, QStringLiteral("Delete"), QStringLiteral("trash"));
    remove.destructive = true;
    menu.append(remove);
    return menu;
}

// ---- The live list ----

SessionListSnapshot SessionListModel::snapshot() const
{
    SessionListSnapshot s;
    const ConversationStore &store = *m_app.conversations();
    if (m_listsStale) {
        // The list reads no transcript but the first prompt: its copies keep
        // only that, so they share no message list with the store, and
        // storing a message never copies the whole transcript.
        m_laneLinks.reset(); // it shares the list, which would make the fill a fresh copy
        fillWithoutTranscripts(m_active, [&](const auto &visit) { store.visitActive(visit); });
        fillWithoutTranscripts(m_archived, [&](const auto &visit) { store.visitArchived(visit); });
        m_laneLinks = std::make_shared<const SessionLaneLinks>(m_active);
        m_listsStale = false;
    }
    s.active = m_active;
    s.laneLinks = m_laneLinks;
    s.archived = m_archived;
    s.sessionSearch = m_app.sessionSearch();
    s.libraryLoading = !store.isLoaded();
    s.openLaneParents = m_openLaneParents;
    s.showArchived = m_showArchived;
    s.selected = store.selectedConversationID();
    if (m_app.isSessionSplit()) {
        s.splitLeft = m_app.splitLeftID();
        s.splitRight = m_app.splitRightID();
    }
    s.now = m_clock.now();

    // Only sessions that wait, run or have sends queued can have a chip; the
    // rest are not asked, so a long list costs nothing here.
    QSet<QUuid> candidates = m_app.runningSessionIDs();
    for (auto it = m_app.approvalBySession().cbegin(); it != m_app.approvalBySession().cend(); ++it)
        candidates.insert(it.key());
    for (const QueuedSend &entry : m_app.sendInbox())
        candidates.insert(entry.sessionID);
    QSet<QUuid> busyParents;
    for (const QUuid &id : std::as_const(candidates)) {
        if (const std::optional<QString> chip = m_app.laneChip(id))
            s.laneChips.insert(id, *chip);
    }
    for (const Conversation &session : std::as_const(s.active)) {
        if (session.parentSessionID && s.laneChips.contains(session.id))
            busyParents.insert(*session.parentSessionID);
    }
    for (const QUuid &parent : std::as_const(busyParents))
        s.deskPulses.insert(parent, m_app.laneDesk(parent));
    return s;
}

void SessionListModel::refresh()
{
    m_refreshQueued = false;
    publish(rows(snapshot(), &m_promptForms));
}

void SessionListModel::publish(QList<SessionRow> next)
{
    // Rows that kept their place are updated where they stand; the run of
    // rows between the common head and tail is removed and inserted, so a
    // lane toggle or one new session does not relayout the whole list.
    const int oldCount = int(m_rows.size());
    const int newCount = int(next.size());
    int head = 0;
    while (head < oldCount && head < newCount && sameIdentity(m_rows.at(head), next.at(head)))
        ++head;
    int tail = 0;
    while (tail < oldCount - head && tail < newCount - head
           && sameIdentity(m_rows.at(oldCount - 1 - tail), next.at(newCount - 1 - tail)))
        ++tail;

    QList<int> changed;
    for (int i = 0; i < head; ++i) {
        if (!(m_rows.at(i) == next.at(i)))
            changed.append(i);
    }
    for (int i = 0; i < tail; ++i) {
        if (!(m_rows.at(oldCount - 1 - i) == next.at(newCount - 1 - i)))
            changed.append(newCount - 1 - i);
    }

    const int oldMiddle = oldCount - head - tail;
    const int newMiddle = newCount - head - tail;
    if (oldMiddle > 0) {
        beginRemoveRows(QModelIndex(), head, head + oldMiddle - 1);
        m_rows.remove(head, oldMiddle);
        endRemoveRows();
    }
    if (newMiddle > 0) {
        beginInsertRows(QModelIndex(), head, head + newMiddle - 1);
        // One splice, not a row at a time: thousands of rows come back when a search is cleared.
        QList<SessionRow> spliced;
        spliced.reserve(newCount);
        spliced.append(m_rows.constBegin(), m_rows.constBegin() + head);
        spliced.append(next.constBegin() + head, next.constBegin() + head + newMiddle);
        spliced.append(m_rows.constBegin() + head, m_rows.constEnd());
        m_rows = std::move(spliced);
        endInsertRows();
    }
    for (int i : std::as_const(changed)) {
        m_rows[i] = next.at(i);
        const QModelIndex at = index(i);
        Q_EMIT dataChanged(at, at);
    }
}

int SessionListModel::rowOf(const QUuid &id, bool archived) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        const SessionRow &row = m_rows.at(i);
        if (row.isSession() && row.id == id && row.archived == archived)
            return i;
    }
    return -1;
}

int SessionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SessionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SessionRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        if (!row.isSession())
            return row.text;
        QString name = row.promptForm ? row.phrase : row.title;
        if (row.isLane)
            name = QStringLiteral("Lane %1, %2").arg(row.orderMark, name);
        if (row.laneChip)
            name += QStringLiteral(", ") + *row.laneChip;
        return name;
    }
    case Qt::ToolTipRole:
        return row.isSession() && !row.help.isEmpty() ? QVariant(row.help) : QVariant();
    default:
        return {};
    }
}

// ---- Sidebar state ----

void SessionListModel::setShowArchived(bool show)
{
    if (m_showArchived == show)
        return;
    m_showArchived = show;
    refresh();
}

void SessionListModel::toggleLanes(const QUuid &rootID)
{
    if (!m_openLaneParents.remove(rootID))
        m_openLaneParents.insert(rootID);
    refresh();
}

// ---- Actions ----

QList<SessionMenuEntry> SessionListModel::menuFor(const SessionRow &row) const
{
    return sessionMenu(row, int(m_app.conversations()->activeConversations().size()),
                       m_app.settingsStore()->settings().namedAgentsEnabled);
}

void SessionListModel::perform(SessionMenuEntry::Action action, const SessionRow &row)
{
    using A = SessionMenuEntry::Action;
    ConversationStore &store = *m_app.conversations();
    const QUuid id = row.id;
    switch (action) {
    case A::none:
        return;
    case A::splitView:
        m_app.openSessionInSplit(id);
        return;
    case A::togglePin:
        store.togglePin(id);
        return;
    case A::toggleUnread: {
        // The opposite of the flag the label was chosen by; the date stays.
        const bool unread = !row.isUnread;
        if (store.updateConversation(id, [unread](Conversation &session) { session.isUnread = unread; }))
            store.scheduleSave(ConversationStore::saveDelay);
        return;
    }
    case A::rename:
        openRename(id, row.title);
        return;
    case A::grantName:
        openGrant(id, row.agentName);
        return;
    case A::carve:
        m_app.grantRightToChoose(id);
        return;
    case A::fork:
        store.fork(id);
        return;
    case A::exportSession:
        // Through the store alone: neither the stage nor the panes change.
        store.select(id);
        m_app.exportSelectedSession();
        return;
    case A::archive:
        store.archive(id);
        return;
    case A::unarchive: {
        const QDateTime stamp = m_clock.now();
        if (store.updateConversation(id, [&stamp](Conversation &session) {
                session.isArchived = false;
                session.updatedAt = stamp;
            }))
            store.scheduleSave(ConversationStore::saveDelay);
        return;
    }
    case A::remove:
        store.deleteConversation(id);
        return;
    }
}

void SessionListModel::openRename(const QUuid &id, const QString &title)
{
    m_renameDraft = title; // the draft first, so the sheet opens with it
    m_renameTarget = id;
    Q_EMIT sheetsChanged();
}

void SessionListModel::closeRename()
{
    if (!m_renameTarget)
        return;
    m_renameTarget.reset();
    Q_EMIT sheetsChanged();
}

void SessionListModel::commitRename(const QUuid &id)
{
    m_app.conversations()->rename(id, m_renameDraft);
    closeRename();
}

void SessionListModel::openGrant(const QUuid &id, const std::optional<QString> &agentName)
{
    m_grantDraft = agentName.value_or(QString());
    m_grantRefusal.clear();
    m_grantTarget = id;
    Q_EMIT sheetsChanged();
}

void SessionListModel::closeGrant()
{
    if (!m_grantTarget)
        return;
    m_grantTarget.reset();
    m_grantRefusal.clear();
    Q_EMIT sheetsChanged();
}

void SessionListModel::commitGrant(const QUuid &id)
{
    const QString reply = m_app.nameAgent(id, m_grantDraft, false);
    // A refused name would otherwise vanish without a word: the sheet stays
    // with the memory store's reason, so the user can pick another name.
    if (reply.startsWith(QLatin1String("REFUSED"))) {
        m_grantRefusal = reply;
        Q_EMIT sheetsChanged();
        return;
    }
    closeGrant();
}
