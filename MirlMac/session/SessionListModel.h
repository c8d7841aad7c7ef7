#pragma once
#include "model/Conversation.h"
#include "session/LaneDesk.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <memory>
#include <optional>

class AppViewModel;
class Clock;
struct SessionLaneLinks;

// What the session list is derived from at one moment: the store's two
// lists, the search text as typed, the lane states the view model reports,
// the selection and split panes, and the sidebar's own fold state.
struct SessionListSnapshot
{
    QList<Conversation> active;   // not archived: pinned first, then newest first
    QList<Conversation> archived; // newest first
    QString sessionSearch;        // as typed
    QHash<QUuid, QString> laneChips;           // sessions that have a lane chip
    QHash<QUuid, LaneDeskPulse> deskPulses;    // root sessions whose lanes have one
    QSet<QUuid> openLaneParents;
    bool showArchived = false;
    std::optional<QUuid> selected;
    std::optional<QUuid> splitLeft; // both set only while the window is split
    std::optional<QUuid> splitRight;
    QDateTime now;
    // The sessions' file is still being read: the list says nothing yet.
    bool libraryLoading = false;
    // Which active sessions are whose lanes, worked out from `active` and
    // kept with it while the store does not change; missing, or made from
    // another list, it is worked out afresh.
    std::shared_ptr<const SessionLaneLinks> laneLinks;
};

// One row of the session list as the list draws it: the "Sessions" heading,
// the empty line, a root, lane or archived session, or the "Archived" group's
// label. Everything a row shows is worked out here, so painting only reads.
struct SessionRow
{
    enum class Kind { heading, empty, root, lane, archivedGroup, archived };
    enum class Fill { clear, selected, splitPane };

    Kind kind = Kind::root;
    QString text; // heading, empty line and group label

    QUuid id;
    QString title;
    bool isPinned = false;
    bool isUnread = false;
    bool isLane = false; // has a parent session
    QString agentMark;
    std::optional<QString> agentName;
    bool mayChooseName = false;
    QString orderMark; // "001" on a lane, else empty
    std::optional<QString> laneChip;
    std::optional<LaneDeskPulse> desk;
    bool promptForm = false; // the title only repeats the first prompt
    QString phrase;          // the prompt form's first line
    QString when;            // the day it last changed, under the title (none on a lane)
    QString help;            // the title's tooltip, possibly empty
    int laneCount = 0;
    bool lanesOpen = false;
    bool needsEye = false; // a closed root's lanes have a chip
    bool needsYou = false; // one of them waits on the user
    bool archived = false;
    bool indent = false;
    bool expanded = false; // the group label: the group is open
    Fill fill = Fill::clear;

    bool isSession() const { return kind == Kind::root || kind == Kind::lane || kind == Kind::archived; }
    bool operator==(const SessionRow &) const = default;
};

// One entry of a session's actions menu.
struct SessionMenuEntry
{
    enum class Kind { action, separator, submenu };
    enum class Action { none, splitView, togglePin, toggleUnread, rename, grantName, carve, fork, exportSession,
                        archive, unarchive, remove };

    Kind kind = Kind::action;
    Action action = Action::none;
    QString label;
    QString symbol; // empty: text only
    bool enabled = true;
    bool destructive = false;
    QList<SessionMenuEntry> children; // a submenu's items

    bool operator==(const SessionMenuEntry &) const = default;
};

// The sidebar's session list: the derived lists and marks of the sessions
// (roots with their lanes folded beneath them, the "Archived" group, the
// search over titles, lane order marks, lane attention and desk marks, the
// prompt form of a title), the flat rows the list view paints, the actions
// menu of a row and the two naming sheets' state.
//
// The rules are static functions over a snapshot, so they can be checked
// without a view model; the model object takes a snapshot from the view
// model whenever it or the store changes and republishes only rows that
// changed. It holds no widget. Main thread only.
class SessionListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit SessionListModel(AppViewModel &app, QObject *parent = nullptr);
    SessionListModel(AppViewModel &app, const Clock &clock, QObject *parent = nullptr);
    ~SessionListModel() override;

    // ---- Rules over a snapshot ----

    // The search text trimmed; empty means no search.
    static QString searchQuery(const SessionListSnapshot &snapshot);
    // Whether `title` contains `query`, ignoring case but not accents.
    static bool matches(const QString &title, const QString &query);
    // The sessions of `list` whose titles match, in order (all without a search).
    static QList<Conversation> filter(const QList<Conversation> &list, const QString &query);
    // Parentless sessions, then lanes whose parent is not among them, each
    // kept in the store's order; under a search, those that match or (for a
    // parentless session) have a matching lane.
    static QList<Conversation> rootSessions(const SessionListSnapshot &snapshot);
    // The active sessions whose parent is `id`, latest created first.
    static QList<Conversation> lanes(const SessionListSnapshot &snapshot, const QUuid &id);
    static QList<Conversation> lanesShown(const SessionListSnapshot &snapshot, const Conversation &root);
    static bool lanesAreOpen(const SessionListSnapshot &snapshot, const Conversation &root);
    // "001" for the oldest active lane of its parent; empty without a parent.
    static QString laneOrderMark(const SessionListSnapshot &snapshot, const Conversation &session);
    static bool laneNeedsEye(const SessionListSnapshot &snapshot, const QUuid &id);
    static bool laneNeedsYou(const SessionListSnapshot &snapshot, const QUuid &id);
    static std::optional<LaneDeskPulse> laneDeskMark(const SessionListSnapshot &snapshot, const Conversation &session);
    static bool isPromptDump(const Conversation &session);
    static QString retiredPhrase(const Conversation &session);
    // "Today", "Yesterday", else the short month and day ("Mar 5").
    static QString retiredWhen(const QDateTime &date, const QDateTime &now);
    static QString rowHelp(const Conversation &session);
    // What the prompt form of each session came to, kept between rebuilds:
    // the test reads user-perceived characters of the first prompt, which
    // is worth doing once per title and prompt, not once per keystroke.
    struct PromptForm
    {
        QString title;
        QString prompt;
        bool dump = false;
        QString phrase;
        // The prompt form's day, for the session's date and the day it was worked out on.
        QDateTime whenDate;
        QDate whenToday;
        QString when;
    };
    using PromptForms = QHash<QUuid, PromptForm>;
    // Every row of the list, in order; `forms` (optional) is read and filled.
    static QList<SessionRow> rows(const SessionListSnapshot &snapshot, PromptForms *forms = nullptr);
    // The actions menu of a row.
    static QList<SessionMenuEntry> sessionMenu(const SessionRow &row, int activeCount, bool namedAgentsEnabled);

    // ---- The live list ----

    // Takes a fresh snapshot and publishes what changed.
    void refresh();
    SessionListSnapshot snapshot() const;
    const QList<SessionRow> &currentRows() const { return m_rows; }
    const SessionRow &row(int index) const { return m_rows.at(index); }
    // The row of a session that is not in the "Archived" group; -1 when none.
    int rowOf(const QUuid &id, bool archived = false) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // ---- Sidebar state ----

    bool showArchived() const { return m_showArchived; }
    void setShowArchived(bool show);
    const QSet<QUuid> &openLaneParents() const { return m_openLaneParents; }
    // The lane toggle: opens the root's lanes, or closes them when open.
    void toggleLanes(const QUuid &rootID);

    // ---- Actions ----

    QList<SessionMenuEntry> menuFor(const SessionRow &row) const;
    // Runs a menu action on the row's session; rename and grant open their sheet.
    void perform(SessionMenuEntry::Action action, const SessionRow &row);

    // The naming sheets: each is open while its target is set.
    std::optional<QUuid> renameTarget() const { return m_renameTarget; }
    QString renameDraft() const { return m_renameDraft; }
    void setRenameDraft(const QString &draft) { m_renameDraft = draft; }
    void openRename(const QUuid &id, const QString &title);
    void closeRename();
    // Renames the session to the draft (the store trims it and ignores a
    // blank one) and closes the sheet.
    void commitRename(const QUuid &id);

    std::optional<QUuid> grantTarget() const { return m_grantTarget; }
    QString grantDraft() const { return m_grantDraft; }
    void setGrantDraft(const QString &draft) { m_grantDraft = draft; }
    // The memory store's refusal of the last name tried, shown in the sheet.
    QString grantRefusal() const { return m_grantRefusal; }
    void openGrant(const QUuid &id, const std::optional<QString> &agentName);
    void closeGrant();
    // Grants the draft as the session's agent name and closes the sheet; a
    // name the memory store refuses keeps the sheet open with its refusal.
    void commitGrant(const QUuid &id);

Q_SIGNALS:
    void sheetsChanged();

private:
    void publish(QList<SessionRow> rows);

    AppViewModel &m_app;
    const Clock &m_clock;
    QList<SessionRow> m_rows;
    PromptForms m_promptForms;
    // The store's active and archived lists as last read; stale after any store change.
    mutable QList<Conversation> m_active;
    mutable QList<Conversation> m_archived;
    mutable std::shared_ptr<const SessionLaneLinks> m_laneLinks;
    mutable bool m_listsStale = true;
    bool m_refreshQueued = false;
    QTimer m_refreshTimer;
    bool m_showArchived = false;
    QSet<QUuid> m_openLaneParents;
    std::optional<QUuid> m_renameTarget;
    QString m_renameDraft;
    std::optional<QUuid> m_grantTarget;
    QString m_grantDraft;
    QString m_grantRefusal;
};
