/*
 * Checks which rows the session list shows, in what order and with which marks. The first half
 * fills a SessionListSnapshot by hand and passes it to static functions of SessionListModel, so no
 * store takes part. The second half runs a live model over a fixture's view model and store: a
 * test acts through the model or the store, lets the list catch up, by refresh() or by waiting a
 * turn, and reads back rows or stored sessions. A lane is a session with a parentSessionID, and
 * whether that parent is active decides where the lane is listed. Helpers turn rows, sessions and
 * menus into plain strings for comparing.
 */
#include "SessionFixture.h"
#include "model/RailTitle.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"
#include "session/SessionListModel.h"

#include <QJsonArray>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(QSet<QUuid>)

namespace {

// A fixed local morning, so that day names and ordering do not depend on when the test runs.
const QDateTime kBase(QDate(2026, 3, 6), QTime(10, 0), Qt::LocalTime);

// `minute` is counted from kBase and may be negative for an older session. Creation and update
// times are equal, so either gives the same order.
Conversation session(const QString &title, int minute = 0, std::optional<QUuid> parent = std::nullopt)
{
    Conversation c;
    c.title = title;
    c.createdAt = kBase.addSecs(60 * minute);
    c.updatedAt = c.createdAt;
    c.parentSessionID = parent;
    return c;
}

// A `kind` marks the message as a stage's, which keeps it from counting as a prompt even with the
// user role.
ChatMessage message(MessageRole role, const QString &content, std::optional<StageKind> kind = std::nullopt)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.stageKind = kind;
    return m;
}

// The rows as short labels: session titles (lanes indented), the heading,
// the empty line, and the group as "[Archived]" or "[Archived] open".
QStringList labels(const QList<SessionRow> &rows)
{
    QStringList out;
    for (const SessionRow &row : rows) {
        // Names each kind without a default, so the compiler can point here when a kind is added.
        switch (row.kind) {
        case SessionRow::Kind::heading:
        case SessionRow::Kind::empty:
            out << row.text;
            break;
        case SessionRow::Kind::archivedGroup:
            out << (row.expanded ? QStringLiteral("[Archived] open") : QStringLiteral("[Archived]"));
            break;
        case SessionRow::Kind::root:
            out << row.title;
            break;
        case SessionRow::Kind::lane:
            out << QStringLiteral("  ") + row.title;
            break;
        case SessionRow::Kind::archived:
            out << QStringLiteral("a:") + row.title;
            break;
        }
    }
    return out;
}

// The same for plain sessions: bare titles, with no sign of a lane or of archiving.
QStringList labels(const QList<Conversation> &sessions)
{
    QStringList out;
    for (const Conversation &c : sessions)
        out << c.title;
    return out;
}

// The menu as labels; a submenu lists its items in braces, a disabled item
// ends in " (off)" and a separator is "-".
QStringList menuLabels(const QList<SessionMenuEntry> &entries)
{
    // Calls itself for a submenu, so " (off)" can stand inside the braces for an item or after
    // them for the whole submenu: "Open in{Split view (off)}" is an enabled submenu with a
    // disabled item.
    QStringList out;
    for (const SessionMenuEntry &entry : entries) {
        if (entry.kind == SessionMenuEntry::Kind::separator) {
            out << QStringLiteral("-");
            continue;
        }
        QString label = entry.label;
        if (entry.kind == SessionMenuEntry::Kind::submenu)
            label += QLatin1Char('{') + menuLabels(entry.children).join(QLatin1Char(',')) + QLatin1Char('}');
        if (!entry.enabled)
            label += QStringLiteral(" (off)");
        out << label;
    }
    return out;
}

// A sidebar's worth of sessions: three roots with two lanes each, a root
// with an accent in its title, a lane whose parent is archived, and two
// archived sessions.
struct Sidebar
{
    Conversation build = session(QStringLiteral("Build AB"), 30);
    // Lanes take the parent's id in their initialisers, and members are initialised in the order
    // of declaration, so a parent must be declared above its lanes.
    Conversation x = session(QStringLiteral("x"), 1, build.id);
    Conversation y = session(QStringLiteral("y"), 2, build.id);
    Conversation plan = session(QStringLiteral("Plan"), 20);
    Conversation about = session(QStringLiteral("about"), 3, plan.id);
    Conversation zeta = session(QStringLiteral("zeta"), 4, plan.id);
    Conversation notes = session(QStringLiteral("Notes"), 10);
    Conversation q = session(QStringLiteral("q"), 5, notes.id);
    Conversation r = session(QStringLiteral("r"), 6, notes.id);
    Conversation cafe = session(QStringLiteral("Café"), 5);
    // Ten minutes before kBase, and `older` another ten before that, so the archived sessions too
    // have a definite order.
    Conversation oldAbacus = session(QStringLiteral("Old abacus"), -10);
    Conversation older = session(QStringLiteral("Older"), -20);
    // Pinned and newest, yet listed after every parentless session.
    Conversation stray = session(QStringLiteral("Stray lane ab"), 60, oldAbacus.id);

    Sidebar()
    {
        stray.isPinned = true;
        oldAbacus.isArchived = older.isArchived = true;
    }

    // Copies the sessions, so a test has to change them before it calls this.
    SessionListSnapshot snapshot(const QString &search = {}) const
    {
        SessionListSnapshot s;
        // The store's order: pinned first, then the latest update first.
        s.active = {stray, build, plan, notes, cafe, r, q, zeta, about, y, x};
        s.archived = {oldAbacus, older};
        s.sessionSearch = search;
        // 11:00 on kBase's day. The sessions lie between 9:40 and 11:00, so they all fall on
        // "Today".
        s.now = kBase.addSecs(3600);
        return s;
    }
};

} // namespace

// The sidebar's list rules over snapshots, and its actions and naming
// sheets over a real view model and store.
class TestSessionList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void rows_data();
    void rows();
    void laneOrderMarks();
    void attention_data();
    void attention();
    void promptForm_data();
    void promptForm();
    void retiredWhen_data();
    void retiredWhen();
    void fills();
    void menu_data();
    void menu();

    void liveRowsFollowTheStore();
    void anEndedRunReordersTheList();
    void searchOverALargeLibrary();
    void listingLeavesSessionsAsRead();
    void listingSharesNoTranscript();
    void rename_data();
    void rename();
    void grant();
    void menuActions();
};

void TestSessionList::initTestCase()
{
    // Month names such as the "Mar 4" expected below come from the locale; without this they would
    // follow the machine's.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// `openBuild` unfolds the lanes of "Build AB" and `showArchived` opens the archived group, as a
// user would by clicking.
void TestSessionList::rows_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("openBuild");
    QTest::addColumn<bool>("showArchived");
    QTest::addColumn<QStringList>("expected");

    const QString heading = QStringLiteral("Sessions");
    // The stray lane's parent is archived, so there is no active root to nest it under; it is
    // listed like a root, without an indent.
    QTest::newRow("no search: roots folded, stray lane last")
        << "" << false << false
        << QStringList{heading, "Build AB", "Plan", "Notes", "Café", "Stray lane ab", "[Archived]"};
    // The search text is trimmed first, so blank text gives the full list and not "No matches".
    QTest::newRow("spaces and newlines are no search")
        << " \n " << false << true
        << QStringList{heading, "Build AB", "Plan", "Notes", "Café", "Stray lane ab", "[Archived] open",
                       "a:Old abacus", "a:Older"};
    // y was updated at minute 2 and x at minute 1, so y comes first.
    QTest::newRow("opened root lists its lanes, latest first")
        << "" << true << false
        << QStringList{heading, "Build AB", "  y", "  x", "Plan", "Notes", "Café", "Stray lane ab", "[Archived]"};
    // A root matching by its own title stays folded; one matching through a
    // lane unfolds by itself and shows only that lane; one without any match goes.
    QTest::newRow("ab") << "ab" << false << true
                        << QStringList{heading, "Build AB", "Plan", "  about", "Stray lane ab", "[Archived] open",
                                       "a:Old abacus"};
    // "Build AB" matches by its own title and was opened by hand, so x and y are both listed
    // though neither contains "ab". "Plan" matches through "about" alone, so "zeta" stays out.
    // "Old abacus" matches too, but its group is closed.
    QTest::newRow("ab, matching root opened: all its lanes")
        << "AB" << true << false
        << QStringList{heading, "Build AB", "  y", "  x", "Plan", "  about", "Stray lane ab", "[Archived]"};
    // "é" and "e" are different letters to the search. With no archived match either, the archived
    // group's own row goes as well.
    QTest::newRow("accents are not folded") << "cafe" << false << false << QStringList{heading, "No matches"};
    QTest::newRow("case is folded") << "CAFÉ" << false << false << QStringList{heading, "Café"};
    // "No matches" speaks for the active sessions; the archived group still stands below it with
    // its own match.
    QTest::newRow("only an archived session matches")
        << "older" << false << true << QStringList{heading, "No matches", "[Archived] open", "a:Older"};
    // "hello" occurs in a message that rows() gives to "Build AB", and in no title.
    QTest::newRow("message text is not searched") << "hello" << false << false << QStringList{heading, "No matches"};
}

void TestSessionList::rows()
{
    QFETCH(QString, search);
    QFETCH(bool, openBuild);
    QFETCH(bool, showArchived);
    QFETCH(QStringList, expected);
    Sidebar bar;
    // Has to come before snapshot(), which copies the session.
    bar.build.messages = {message(MessageRole::user, QStringLiteral("hello there"))};
    SessionListSnapshot s = bar.snapshot(search);
    if (openBuild)
        s.openLaneParents.insert(bar.build.id);
    s.showArchived = showArchived;
    QCOMPARE(labels(SessionListModel::rows(s)), expected);

    // A root counts all its lanes, also while a search lists only some.
    for (const SessionRow &row : SessionListModel::rows(s)) {
        // In the "ab" rows "Plan" lists one lane but still counts two. Where "Plan" is not listed
        // at all, this checks nothing.
        if (row.kind == SessionRow::Kind::root && row.id == bar.plan.id)
            QCOMPARE(row.laneCount, 2);
    }
    // Every session but a lane says its day under its title, also one whose
    // title was given rather than taken from its prompt (all of these).
    for (const SessionRow &row : SessionListModel::rows(s)) {
        // The heading, the empty line and the group's row are no sessions and are passed over.
        if (row.isSession())
            QCOMPARE(row.when, row.isLane ? QString() : QStringLiteral("Today"));
    }
}

void TestSessionList::laneOrderMarks()
{
    const Conversation root = session(QStringLiteral("Root"));
    const Conversation early = session(QStringLiteral("early"), 0, root.id);
    const Conversation mid = session(QStringLiteral("mid"), 5, root.id);
    const Conversation late = session(QStringLiteral("late"), 10, root.id);
    SessionListSnapshot s;
    // The lanes stand here in an order that is neither oldest nor latest first, so lanes() has to
    // sort them itself.
    s.active = {root, early, late, mid};
    QCOMPARE(labels(SessionListModel::lanes(s, root.id)), (QStringList{"late", "mid", "early"}));
    // Marks count from the oldest lane while the list runs from the latest, so the top lane has
    // the highest number.
    QCOMPARE(SessionListModel::laneOrderMark(s, late), QStringLiteral("003"));
    QCOMPARE(SessionListModel::laneOrderMark(s, mid), QStringLiteral("002"));
    QCOMPARE(SessionListModel::laneOrderMark(s, early), QStringLiteral("001"));
    // A session without a parent has no mark: an empty string, not "000".
    QCOMPARE(SessionListModel::laneOrderMark(s, root), QString());

    // Archiving the oldest renumbers the others; the archived lane is first.
    s.active = {root, late, mid};
    QCOMPARE(SessionListModel::laneOrderMark(s, late), QStringLiteral("002"));
    QCOMPARE(SessionListModel::laneOrderMark(s, mid), QStringLiteral("001"));
    // The marks are one more than the number of older active lanes of the same parent. `early` has
    // none older and so gets 001 though it is not active itself; `mid` gets 001 too, and `late`,
    // with `mid` before it, 002.
    QCOMPARE(SessionListModel::laneOrderMark(s, early), QStringLiteral("001"));

    // A lane of a lane whose parent is archived: both are roots, and the
    // middle one still lists its own lane.
    const Conversation grand = session(QStringLiteral("grand"), 20, mid.id);
    // Without `root` the middle session has no active parent. `grand` does have one, but that
    // parent is itself a lane, so `grand` is listed as a root too.
    s.active = {mid, grand};
    QCOMPARE(labels(SessionListModel::rootSessions(s)), (QStringList{"mid", "grand"}));
    QCOMPARE(labels(SessionListModel::lanesShown(s, mid)), QStringList{"grand"});
}

// An empty chip stands for an idle lane. A lane that is busy or queued asks for the eye, while
// "needs you" alone sets `needsYou`.
void TestSessionList::attention_data()
{
    QTest::addColumn<QStringList>("chips"); // of lane x, y and the archived lane
    QTest::addColumn<bool>("eye");
    QTest::addColumn<bool>("needsYou");
    QTest::addColumn<bool>("desk");
    QTest::newRow("all idle") << QStringList{"", "", ""} << false << false << false;
    QTest::newRow("one running") << QStringList{"running", "", ""} << true << false << true;
    QTest::newRow("queued only") << QStringList{"", "queued", ""} << true << false << true;
    QTest::newRow("one waits on the user") << QStringList{"needs you", "compacting", ""} << true << true << true;
    QTest::newRow("archived lanes do not count") << QStringList{"", "", "needs you"} << false << false << false;
}

void TestSessionList::attention()
{
    QFETCH(QStringList, chips);
    QFETCH(bool, eye);
    QFETCH(bool, needsYou);
    QFETCH(bool, desk);
    const Conversation root = session(QStringLiteral("Root"));
    const Conversation x = session(QStringLiteral("x"), 1, root.id);
    const Conversation y = session(QStringLiteral("y"), 2, root.id);
    Conversation gone = session(QStringLiteral("gone"), 3, root.id);
    gone.isArchived = true;
    SessionListSnapshot s;
    s.active = {root, y, x};
    s.archived = {gone};
    // The same order as the chips in the data rows: x, y, then the archived lane.
    const QList<QUuid> ids{x.id, y.id, gone.id};
    LaneDeskPulse pulse; // as the view model counts the active lanes
    for (int i = 0; i < ids.size(); ++i) {
        if (chips.at(i).isEmpty())
            continue;
        s.laneChips.insert(ids.at(i), chips.at(i));
        // The archived lane gets its chip but is left out of the pulse, so the last data row shows
        // that the chip alone raises no mark on the root.
        if (i == 2)
            continue;
        // Every other chip text counts as running, "compacting" included: "needs you" with
        // "compacting" gives needsYou 1 and running 1.
        if (chips.at(i) == QLatin1String("needs you"))
            ++pulse.needsYou;
        else if (chips.at(i) == QLatin1String("queued"))
            ++pulse.queued;
        else
            ++pulse.running;
    }
    // Inserted even when all its counts are zero, as in "all idle"; an empty pulse must then give
    // no desk mark.
    s.deskPulses.insert(root.id, pulse);
    s.deskPulses.insert(x.id, pulse); // a lane never shows a desk mark
    QCOMPARE(SessionListModel::laneNeedsEye(s, root.id), eye);
    QCOMPARE(SessionListModel::laneNeedsYou(s, root.id), needsYou);
    QCOMPARE(SessionListModel::laneDeskMark(s, root).has_value(), desk);
    QVERIFY(!SessionListModel::laneDeskMark(s, x));
    // The chip of x belongs to x itself. The eye is about a session's own lanes, and x has none.
    QVERIFY(!SessionListModel::laneNeedsEye(s, x.id));

    // The folded root's row carries the marks; an opened root shows no dot.
    const QList<SessionRow> rows = SessionListModel::rows(s);
    // Row 0 is the heading, so the root is row 1. No parent is opened in this snapshot, which
    // keeps the root folded.
    QCOMPARE(rows.at(1).needsEye, eye);
    QCOMPARE(rows.at(1).needsYou, needsYou);
}

// `dump` is whether the title counts as taken from the prompt, `phrase` the short text for a
// retired session, and `help` the row's tooltip, empty for none.
void TestSessionList::promptForm_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("prompts"); // "stage:" marks a lane message
    QTest::addColumn<bool>("lane");
    QTest::addColumn<QString>("tagline");
    QTest::addColumn<bool>("dump");
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<QString>("help");

    const QString prompt = QStringLiteral("Please look at the failing build on the main branch and fix the flaky test");
    // The cut falls inside a word: the first 45 characters end after "main ", so the title ends in
    // "main bra". The expected phrase is taken from the prompt and ends on a whole word instead.
    const QString cut48 = prompt.left(48);
    QTest::newRow("title is the prompt's first 48 characters")
        << cut48 << QStringList{prompt} << false << "" << true
        << "Please look at the failing build on the main branch and" << cut48;
    // A title need not be cut at 48 characters; one that stops earlier, at a word's end, is
    // recognised as the prompt's beginning too.
    QTest::newRow("title made from the prompt")
        << "Please look at the failing build on" << QStringList{prompt} << false << "" << true
        << "Please look at the failing build on the main branch and" << "Please look at the failing build on";
    // The tagline is trimmed and replaces the title in the tooltip, while the title still counts
    // as taken from the prompt.
    QTest::newRow("a real tagline wins") << cut48 << QStringList{prompt} << false << "  Keeps the lights on " << true
                                         << "Please look at the failing build on the main branch and" << "Keeps the lights on";
    // A tagline of spaces counts as none. The phrase comes from the prompt even though the title
    // is something else.
    QTest::newRow("a blank tagline on a plain title: no tooltip")
        << "Fix tests" << QStringList{prompt} << false << "   " << false << "Please look at the failing build on the main branch and"
        << "";
    // The same title and prompt as in the first row; having a parent is the one thing that turns
    // the prompt form and the tooltip off.
    QTest::newRow("a lane never takes the prompt form") << cut48 << QStringList{prompt} << true << "" << false
                                                        << "Please look at the failing build on the main branch and" << "";
    // The title equals the prompt word for word, yet a placeholder does not count as taken from
    // it.
    QTest::newRow("placeholder title") << "New Build session" << QStringList{"New Build session"} << false << ""
                                       << false << "New Build session" << "";
    // The stage message has the title's very text and still does not make it a prompt title; the
    // phrase falls back to the title.
    QTest::newRow("lane messages are not prompts")
        << "Report in" << QStringList{"stage:Report in"} << false << "" << false << "Report in" << "";
    // The second prompt equals the title, so reading past the blank first one would wrongly give
    // the prompt form.
    QTest::newRow("a blank first prompt gives the title's phrase; later ones are not read")
        << "Sketch" << QStringList{"   ", "Sketch"} << false << "" << false << "Sketch" << "";
}

void TestSessionList::promptForm()
{
    QFETCH(QString, title);
    QFETCH(QStringList, prompts);
    QFETCH(bool, lane);
    QFETCH(QString, tagline);
    QFETCH(bool, dump);
    QFETCH(QString, phrase);
    QFETCH(QString, help);
    // The parent's id belongs to no session: that there is a parent is enough to make this a lane.
    Conversation c = session(title, 0, lane ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt);
    // Puts a reply in front, so the first prompt is not simply the first message.
    c.messages.append(message(MessageRole::assistant, QStringLiteral("Hi.")));
    for (const QString &text : prompts) {
        // The marker is six characters long, which mid(6) cuts off.
        if (text.startsWith(QLatin1String("stage:")))
            c.messages.append(message(MessageRole::user, text.mid(6), StageKind::laneReport));
        else
            c.messages.append(message(MessageRole::user, text));
    }
    // An empty column leaves the tagline unset. The column of three spaces does set it, which is a
    // different case.
    if (!tagline.isEmpty())
        c.agentTagline = tagline;
    QCOMPARE(SessionListModel::isPromptDump(c), dump);
    QCOMPARE(SessionListModel::retiredPhrase(c), phrase);
    QCOMPARE(SessionListModel::rowHelp(c), help);
}

void TestSessionList::retiredWhen_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("expected");
    const QDateTime now(QDate(2026, 3, 6), QTime(8, 30), Qt::LocalTime);
    QTest::newRow("earlier today") << now.addSecs(-3600) << "Today";
    // 23:50 is 8 hours 40 minutes before 8:30, so the answer goes by calendar day and not by hours
    // passed.
    QTest::newRow("late yesterday, under 24 hours ago") << QDateTime(QDate(2026, 3, 5), QTime(23, 50), Qt::LocalTime)
                                                       << "Yesterday";
    QTest::newRow("the day before") << QDateTime(QDate(2026, 3, 4), QTime(23, 50), Qt::LocalTime) << "Mar 4";
    // The date is given without its year, even for a day in the year before.
    QTest::newRow("last year") << QDateTime(QDate(2025, 12, 25), QTime(9, 0), Qt::LocalTime) << "Dec 25";
}

void TestSessionList::retiredWhen()
{
    QFETCH(QDateTime, date);
    QFETCH(QString, expected);
    // Must stay the same moment as `now` in retiredWhen_data(), from which the expected texts were
    // worked out.
    const QDateTime now(QDate(2026, 3, 6), QTime(8, 30), Qt::LocalTime);
    QCOMPARE(SessionListModel::retiredWhen(date, now), expected);
}

void TestSessionList::fills()
{
    const Conversation a = session(QStringLiteral("a")), b = session(QStringLiteral("b"), 1),
                       c = session(QStringLiteral("c"), 2);
    SessionListSnapshot s;
    s.active = {a, b, c};
    s.selected = a.id;
    s.splitLeft = a.id;
    s.splitRight = b.id;
    QList<SessionRow> rows = SessionListModel::rows(s);
    // `a` is both the selected session and the left pane; the selection wins. Row 0 is the
    // heading, so a, b and c are rows 1 to 3.
    QCOMPARE(rows.at(1).fill, SessionRow::Fill::selected);
    QCOMPARE(rows.at(2).fill, SessionRow::Fill::splitPane);
    QCOMPARE(rows.at(3).fill, SessionRow::Fill::clear);
    // Both panes on one session: no split is counted.
    s.splitRight = a.id;
    s.selected = c.id;
    rows = SessionListModel::rows(s);
    // `a` is now in both panes but not selected, so it has no fill at all.
    QCOMPARE(rows.at(1).fill, SessionRow::Fill::clear);
    QCOMPARE(rows.at(3).fill, SessionRow::Fill::selected);
}

void TestSessionList::menu_data()
{
    QTest::addColumn<QString>("kind"); // root, lane or archived
    QTest::addColumn<bool>("named");   // namedAgentsEnabled
    QTest::addColumn<QString>("agentName");
    QTest::addColumn<bool>("mayChoose");
    QTest::addColumn<int>("active");
    QTest::addColumn<QStringList>("expected");

    // The end of the menu for active sessions; an archived one has "Unarchive" in place of
    // "Archive", so its row spells out the whole menu.
    const QStringList tail{"Fork", "Export…", "-", "Archive", "Delete"};
    QTest::newRow("root, names off") << "root" << false << "" << false << 2
                                     << QStringList{"Open in{Split view}", "-", "Pin", "Mark as unread", "Rename"} + tail;
    // Both entries about names need names enabled, a session that is no lane and, for the second,
    // one that has no name and may not choose one yet.
    QTest::newRow("root, names on, unnamed")
        << "root" << true << "" << false << 2
        << QStringList{"Open in{Split view}", "-", "Pin", "Mark as unread", "Rename", "Grant a name",
                       "Let this session carve"} + tail;
    QTest::newRow("root, may carve already") << "root" << true << "" << true << 2
                                             << QStringList{"Open in{Split view}", "-", "Pin", "Mark as unread",
                                                            "Rename", "Grant a name"} + tail;
    // A granted name changes the wording of the one entry and removes the other.
    QTest::newRow("root, named") << "root" << true << "Orbo" << false << 2
                                 << QStringList{"Open in{Split view}", "-", "Pin", "Mark as unread", "Rename",
                                                "Change granted name"} + tail;
    QTest::newRow("lane, names on") << "lane" << true << "" << false << 2
                                    << QStringList{"Open in{Split view}", "-", "Pin", "Mark as unread", "Rename"} + tail;
    // A split needs a second active session. The item is disabled and not removed, so the menu
    // keeps its shape.
    QTest::newRow("one active session: no split") << "root" << false << "" << false << 1
                                                  << QStringList{"Open in{Split view (off)}", "-", "Pin",
                                                                 "Mark as unread", "Rename"} + tail;
    // Five sessions are active and the split is still off: an archived session cannot be put in a
    // pane from here.
    QTest::newRow("archived, pinned, unread")
        << "archived" << false << "" << false << 5
        << QStringList{"Open in{Split view (off)}", "-", "Unpin", "Mark as read", "Rename", "Fork", "Export…", "-",
                       "Unarchive", "Delete"};
}

void TestSessionList::menu()
{
    QFETCH(QString, kind);
    QFETCH(bool, named);
    QFETCH(QString, agentName);
    QFETCH(bool, mayChoose);
    QFETCH(int, active);
    QFETCH(QStringList, expected);
    SessionRow row;
    row.kind = kind == QLatin1String("lane")       ? SessionRow::Kind::lane
               : kind == QLatin1String("archived") ? SessionRow::Kind::archived
                                                   : SessionRow::Kind::root;
    row.isLane = kind == QLatin1String("lane");
    row.archived = kind == QLatin1String("archived");
    // The archived row doubles as the pinned and unread one, so "Unpin" and "Mark as read" are
    // covered without rows of their own.
    row.isPinned = row.isUnread = row.archived;
    if (!agentName.isEmpty())
        row.agentName = agentName;
    row.mayChooseName = mayChoose;
    const QList<SessionMenuEntry> entries = SessionListModel::sessionMenu(row, active, named);
    QCOMPARE(menuLabels(entries), expected);
    // "Delete" comes last in each of these menus and has to be marked as destructive.
    QVERIFY(entries.last().destructive);
}

void TestSessionList::liveRowsFollowTheStore()
{
    SessionFixture fixture;
    Conversation root = SessionFixture::session(QStringLiteral("Root"));
    Conversation lane = SessionFixture::session(QStringLiteral("Lane one"));
    lane.parentSessionID = root.id;
    lane.laneLabel = QStringLiteral("Tindelmoor");
    fixture.writeSessions({root, lane}, root.id);
    // The held reply keeps the lane running through the checks below, until stop() at the end.
    fixture.script(QJsonObject{{QStringLiteral("responses"), QJsonArray{QJsonObject{{QStringLiteral("hold"), true}}}}});
    AppViewModel &app = fixture.make();
    SessionListModel model(app, fixture.clock);
    QCOMPARE(labels(model.currentRows()), (QStringList{"Sessions", "Root"}));

    // A running lane marks its folded root and gives it the desk pulse.
    QVERIFY(fixture.startRun(lane.id, QStringLiteral("Work on.")));
    // Brings the rows up to date now instead of a turn later, so the checks can follow directly.
    model.refresh();
    const SessionRow &rootRow = model.row(1);
    QVERIFY(rootRow.needsEye);
    QVERIFY(!rootRow.needsYou);
    QVERIFY(rootRow.desk);
    // With one busy lane the desk is named after it, by its label and not by its title "Lane one".
    QCOMPARE(rootRow.desk->sidebarLabel(), QStringLiteral("Tindelmoor"));

    // Unfolding inserts the lane row under the root without a reset, and the
    // lane row carries its chip.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    model.toggleLanes(root.id);
    QCOMPARE(labels(model.currentRows()), (QStringList{"Sessions", "Root", "  Lane one"}));
    QCOMPARE(model.row(2).laneChip, std::optional<QString>(QStringLiteral("running")));
    QCOMPARE(model.row(2).orderMark, QStringLiteral("001"));
    // One insert and no reset: views keep their selection and scroll position, which a reset would
    // lose.
    QCOMPARE(inserts.count(), 1);
    QCOMPARE(resets.count(), 0);

    // A search typed into the view model filters on the next turn.
    app.setSessionSearch(QStringLiteral("zzz"));
    QTRY_COMPARE(labels(model.currentRows()), (QStringList{"Sessions", "No matches"}));
    app.stop(lane.id);
}

// The list rebuilds on its own a turn after a change: a reply that ends in
// the older of two sessions brings it to the top, no longer running.
void TestSessionList::anEndedRunReordersTheList()
{
    SessionFixture fixture;
    Conversation older = SessionFixture::session(QStringLiteral("Older"));
    // An hour behind `newer`, so the order at the start is certain and the reply has to change it.
    older.updatedAt = older.updatedAt.addSecs(-3600);
    Conversation newer = SessionFixture::session(QStringLiteral("Newer"));
    fixture.writeSessions({older, newer}, newer.id);
    fixture.script(QJsonObject{{QStringLiteral("responses"),
                                QJsonArray{QJsonObject{{QStringLiteral("events"),
                                                        QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("Done.")}}}}}}}});
    AppViewModel &app = fixture.make();
    SessionListModel model(app, fixture.clock);
    QCOMPARE(labels(model.currentRows()), (QStringList{"Sessions", "Newer", "Older"}));

    QVERIFY(fixture.startRun(older.id, QStringLiteral("Tidy up.")));
    QVERIFY(fixture.waitIdle(older.id));
    // No refresh() here on purpose: the list has to notice the end of the run by itself, and the
    // check waits for it.
    QTRY_COMPARE(labels(model.currentRows()), (QStringList{"Sessions", "Older", "Newer"}));
    QTRY_VERIFY(model.row(1).laneChip != std::optional<QString>(QStringLiteral("running")));
}

// Ten thousand sessions, a third of them lanes, searched keystroke by
// keystroke while the store changes under the search: the live list always
// holds the rows a list built afresh would, and its roots are exactly the
// sessions whose title (or one of whose lanes' titles) the search matches.
void TestSessionList::listingLeavesSessionsAsRead()
{
    // A library read from the file: the sidebar lists, searches and shows
    // prompt forms and lane desks without decoding the sessions it lists.
    SessionFixture fixture;
    QList<Conversation> library;
    for (int i = 0; i < 12; ++i) {
        // The sessions come in pairs, an even one as root and the odd one after it as its lane: 1
        // belongs to 0, 3 to 2. Each is a minute older than the one before.
        Conversation c = session(i % 2 ? QStringLiteral("Lane %1").arg(i) : QStringLiteral("Fix the build %1").arg(i), -i);
        if (i % 2)
            c.parentSessionID = library.at(i - 1).id;
        c.messages = {message(MessageRole::user, c.title + QStringLiteral(" please, and the tests as well")),
                      message(MessageRole::assistant, QStringLiteral("Done."))};
        // Gives the messages their session's own time, so that nothing in the library depends on
        // when the test runs.
        for (ChatMessage &m : c.messages.edit())
            m.createdAt = c.createdAt;
        library.append(c);
    }
    fixture.writeSessions(library, library.first().id);
    AppViewModel &app = fixture.make();
    SessionListModel live(app, fixture.clock);
    // "lane" matches lanes only and makes their roots unfold, "fix" matches the roots' titles, and
    // the empty searches before and after list everything.
    for (const QString &search : {QString(), QStringLiteral("lane"), QStringLiteral("fix"), QString()}) {
        app.setSessionSearch(search);
        QCoreApplication::processEvents();
        live.refresh();
        QVERIFY(!live.currentRows().isEmpty());
    }
    const QList<Conversation> &sessions = app.conversations()->conversations();
    QCOMPARE(sessions.size(), library.size());
    for (const Conversation &c : sessions) {
        // The first session is the selected one, so its transcript may have been decoded for
        // showing and is left out of the check.
        if (c.id != library.first().id)
            QVERIFY2(c.messages.isCompact(), qPrintable(c.title));
        // Asked after the check above, for each session. The first prompt can be had from the
        // compact form, which is what lets the list show prompt forms without decoding.
        QCOMPARE(c.messages.firstUserPrompt(), c.title + QStringLiteral(" please, and the tests as well"));
    }
}

// The list's copies of the sessions keep no transcript: storing a message in
// a listed session (a send) then copies none of the messages before it.
void TestSessionList::listingSharesNoTranscript()
{
    SessionFixture fixture;
    const QString prompt = QStringLiteral("Tidy the parser, please");
    const Conversation shown = SessionFixture::session(prompt);
    fixture.writeSessions({shown}, shown.id);
    AppViewModel &app = fixture.make();
    app.conversations()->appendMessage(message(MessageRole::user, prompt), shown.id);
    app.conversations()->appendMessage(message(MessageRole::assistant, QStringLiteral("Done.")), shown.id);
    SessionListModel model(app, fixture.clock);
    model.refresh();
    QCOMPARE(labels(model.currentRows()).size(), 2);
    // A QList shares its data between copies until one is changed, and isDetached() is true while
    // nobody else holds it. A copy kept by the list would make it false, and the next append would
    // have to copy the whole transcript.
    QVERIFY(app.conversations()->conversations().first().messages.list().isDetached());
    // What the list shows of the transcript, the first prompt, it still knows.
    QVERIFY(model.row(1).promptForm);
    QCOMPARE(model.row(1).phrase, RailTitle::displayPhrase(prompt));
}

void TestSessionList::searchOverALargeLibrary()
{
    SessionFixture fixture;
    AppViewModel &app = fixture.make();
    // Mixed case, a space inside and a letter beyond ASCII, so matching has to ignore case for "Ü"
    // as well.
    const QStringList words{QStringLiteral("Release"), QStringLiteral("sidebar"), QStringLiteral("Flaky test"),
                            QStringLiteral("video EXPORT"), QStringLiteral("Ünicode")};
    QList<Conversation> library;
    QUuid root;
    for (int i = 0; i < 10000; ++i) {
        Conversation c = session(QStringLiteral("%1 %2").arg(words.at(i % words.size())).arg(i), -i);
        // A session whose number divides by three is remembered as the root, and one with
        // remainder 1 by nine becomes the lane of the root just before it: 10 belongs to 9, 19 to
        // 18. The others have no parent.
        if (i % 3 == 0)
            root = c.id;
        else if (i % 9 == 1)
            c.parentSessionID = root;
        c.isPinned = i % 97 == 0;
        // Archives 49, 99, 149 and so on, 200 in all. 99 is the parent of lane 100, so the library
        // also holds lanes whose parent is archived.
        c.isArchived = i % 50 == 49;
        library.append(c);
    }
    app.conversations()->setConversations(library);
    SessionListModel live(app, fixture.clock);
    const QUuid renamed = library.at(4).id;
    const QUuid archived = library.at(6).id;

    // Typing on ("7" to "77"), deleting again, blanks in front, another case and no match at all:
    // a list that reuses its last result must be right when the search widens as well as when it
    // narrows.
    const QStringList typed{"7", "77", "7", "", "  side", "SIDE", "ünicode 1", "", "export 9", "zzz", ""};
    for (int step = 0; step < typed.size(); ++step) {
        // Changes the store before the search of the same step, so both reach the list in one
        // rebuild. "Ünicode 4" becomes a title that the next step, "  side", has to find.
        if (step == 3)
            app.conversations()->rename(renamed, QStringLiteral("Sidebar 77 renamed"));
        if (step == 6)
            app.conversations()->archive(archived);
        app.setSessionSearch(typed.at(step));
        // Lets the rebuild that was queued by the change run first; refresh() then covers whatever
        // is left.
        QCoreApplication::processEvents();
        live.refresh();
        SessionListModel fresh(app, fixture.clock);
        // The new model has no earlier rows to reuse, so a difference, in order too, means that
        // the live list kept something stale.
        QCOMPARE(live.currentRows(), fresh.currentRows());

        // From here on the expected roots are worked out without the model. An empty query is
        // contained in every title, so everything matches.
        const QString query = typed.at(step).trimmed();
        const QList<Conversation> active = app.conversations()->activeConversations();
        QSet<QUuid> activeIds;
        for (const Conversation &c : active)
            activeIds.insert(c.id);
        // The parents of active lanes whose own title matches.
        QSet<QUuid> withMatchingLane;
        for (const Conversation &c : active)
            if (c.parentSessionID && c.title.contains(query, Qt::CaseInsensitive))
                withMatchingLane.insert(*c.parentSessionID);
        QList<QUuid> expected;
        for (const Conversation &c : active) {
            // Lane 100 is not nested, since its parent 99 is archived; it is expected as a row of
            // its own.
            const bool nested = c.parentSessionID && activeIds.contains(*c.parentSessionID);
            // A nested session is never expected as a root. Matching through a lane counts for
            // sessions without a parent alone; a stray lane needs a match in its own title.
            if (!nested && (c.title.contains(query, Qt::CaseInsensitive) || (!c.parentSessionID && withMatchingLane.contains(c.id))))
                expected.append(c.id);
        }
        QSet<QUuid> expectedSet(expected.cbegin(), expected.cend());
        QSet<QUuid> shown;
        for (const SessionRow &row : live.currentRows())
            if (row.kind == SessionRow::Kind::root)
                shown.insert(row.id);
        // Compares sets, so the order does not matter here; the comparison with the fresh list has
        // covered it.
        QCOMPARE(shown, expectedSet);
    }
}

void TestSessionList::rename_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<QString>("title");
    QTest::newRow("blank + Return leaves the title") << " \n  " << "Root";
    QTest::newRow("trimmed") << "  Sprint notes \n" << "Sprint notes";
    // Longer names are cut to their first 120 characters and not refused.
    QTest::newRow("200 characters keep 120") << QString(200, QLatin1Char('w')) << QString(120, QLatin1Char('w'));
}

void TestSessionList::rename()
{
    QFETCH(QString, draft);
    QFETCH(QString, title);
    SessionFixture fixture;
    const Conversation root = SessionFixture::session(QStringLiteral("Root"));
    fixture.writeSessions({root}, root.id);
    AppViewModel &app = fixture.make();
    SessionListModel model(app, fixture.clock);

    const int row = model.rowOf(root.id);
    // The menu action just opens the sheet by setting the target and the draft; nothing is stored
    // until commitRename().
    model.perform(SessionMenuEntry::Action::rename, model.row(row));
    QCOMPARE(model.renameTarget(), std::optional<QUuid>(root.id));
    QCOMPARE(model.renameDraft(), QStringLiteral("Root")); // opens with the title
    model.setRenameDraft(draft);
    model.commitRename(root.id);
    // The sheet closes for a blank draft too, although the title then stays.
    QVERIFY(!model.renameTarget());
    QCOMPARE(fixture.stored(root.id)->title, title);
}

void TestSessionList::grant()
{
    SessionFixture fixture;
    // A placeholder title, which a granted name may replace.
    Conversation fresh = SessionFixture::session(QStringLiteral("New Build session"));
    fixture.writeSessions({fresh}, fresh.id);
    AppViewModel &app = fixture.make();
    SessionListModel model(app, fixture.clock);
    QSignalSpy sheets(&model, &SessionListModel::sheetsChanged);

    model.perform(SessionMenuEntry::Action::grantName, model.row(model.rowOf(fresh.id)));
    QCOMPARE(model.grantTarget(), std::optional<QUuid>(fresh.id));
    // Unlike renaming, granting opens with an empty draft.
    QCOMPARE(model.grantDraft(), QString());

    // A name with a slash: the memory store refuses it and says why; the
    // sheet stays open with that text, and the session keeps no name.
    model.setGrantDraft(QStringLiteral("ops/lead"));
    model.commitGrant(fresh.id);
    // The target stays set after a refusal, which is what keeps the sheet open.
    QCOMPARE(model.grantTarget(), std::optional<QUuid>(fresh.id));
    QCOMPARE(model.grantRefusal(), QStringLiteral("REFUSED: use a short name. No slashes."));
    QVERIFY(!fixture.stored(fresh.id)->agentName);

    // A usable name is granted and retitles the placeholder; the sheet closes.
    model.setGrantDraft(QStringLiteral(" Orbo "));
    model.commitGrant(fresh.id);
    QVERIFY(!model.grantTarget());
    // The earlier refusal is cleared, so it does not show when the sheet is opened again.
    QCOMPARE(model.grantRefusal(), QString());
    // The blanks around the name are dropped before it is stored.
    QCOMPARE(fixture.stored(fresh.id)->agentName, std::optional<QString>(QStringLiteral("Orbo")));
    QCOMPARE(fixture.stored(fresh.id)->title, QStringLiteral("Orbo"));
    // At least one signal each for opening, for the refusal and for the grant; more are allowed.
    QVERIFY(sheets.count() >= 3);

    // Blank + Return closes and changes nothing.
    model.openGrant(fresh.id, QStringLiteral("Orbo"));
    model.setGrantDraft(QStringLiteral("   "));
    // A blank draft does not take the granted name away.
    model.commitGrant(fresh.id);
    QVERIFY(!model.grantTarget());
    QCOMPARE(fixture.stored(fresh.id)->agentName, std::optional<QString>(QStringLiteral("Orbo")));
}

void TestSessionList::menuActions()
{
    SessionFixture fixture;
    Conversation a = SessionFixture::session(QStringLiteral("Alpha"));
    Conversation b = SessionFixture::session(QStringLiteral("Beta"));
    a.isPinned = true;
    b.isUnread = true;
    fixture.writeSessions({a, b}, a.id);
    AppViewModel &app = fixture.make();
    int panels = 0;
    // The save panel is replaced by one that counts its calls and returns no path, which stands
    // for a cancelled panel.
    app.setPanels({[&panels](const AppViewModel::SavePanelRequest &) {
                       ++panels;
                       return std::optional<QString>();
                   },
                   {}});
    SessionListModel model(app, fixture.clock);
    // Looks the row up anew for each action, because actions move rows, and returns a copy, which
    // stays valid while perform() changes the list. `archived` asks for the row in the archived
    // group.
    auto rowOf = [&](const QUuid &id, bool archived = false) { return model.row(model.rowOf(id, archived)); };
    // Read before any action, to be compared with the date after marking as read.
    const QDateTime bUpdated = fixture.stored(b.id)->updatedAt;

    // Mark as read keeps the date.
    model.perform(SessionMenuEntry::Action::toggleUnread, rowOf(b.id));
    QVERIFY(!fixture.stored(b.id)->isUnread);
    QCOMPARE(fixture.stored(b.id)->updatedAt, bUpdated);

    // Export of a session that is not selected selects it in the store
    // (clearing its unread mark) also when the panel is cancelled.
    app.conversations()->updateConversation(b.id, [](Conversation &c) { c.isUnread = true; });
    // `a` is the selected session at this point, so the export really has to move the selection.
    model.perform(SessionMenuEntry::Action::exportSession, rowOf(b.id));
    QCOMPARE(panels, 1);
    QCOMPARE(app.conversations()->selectedConversationID(), std::optional<QUuid>(b.id));
    QVERIFY(!fixture.stored(b.id)->isUnread);

    // Archive, then Unarchive: the pin is not restored, the date moves on.
    fixture.clock.advance(60'000);
    model.perform(SessionMenuEntry::Action::archive, rowOf(a.id));
    // The row in the archived group can be found only after the list has been rebuilt and the
    // group opened.
    model.refresh();
    model.setShowArchived(true);
    fixture.clock.advance(60'000);
    model.perform(SessionMenuEntry::Action::unarchive, rowOf(a.id, true));
    QVERIFY(!fixture.stored(a.id)->isArchived);
    QVERIFY(!fixture.stored(a.id)->isPinned);
    // The clock moves only when advanced, so the dates can be compared for equality. It was
    // advanced between the two actions, which shows that the date is that of unarchiving and not
    // of archiving.
    QCOMPARE(fixture.stored(a.id)->updatedAt, fixture.clock.now());

    // Fork twice: two copies, each titled with one " (fork)".
    model.refresh();
    // After the refresh `a` is back among the active rows, where rowOf() looks by default.
    model.perform(SessionMenuEntry::Action::fork, rowOf(a.id));
    // Forks the original again, not the first copy, so both copies get the same title.
    model.perform(SessionMenuEntry::Action::fork, rowOf(a.id));
    int forks = 0;
    for (const Conversation &c : app.conversations()->conversations())
        forks += c.title == QLatin1String("Alpha (fork)");
    QCOMPARE(forks, 2);

    // Delete removes at once.
    model.perform(SessionMenuEntry::Action::remove, rowOf(b.id));
    // stored() gives nothing for a session that no longer exists, and this is asked without
    // waiting a turn.
    QVERIFY(!fixture.stored(b.id));
}

QTEST_MAIN(TestSessionList)
#include "tst_session_list.moc"
