/*
 * Pins down how a session's messages turn into the rows of a chat transcript and what the pane
 * then shows around them. Messages are filtered, runs of short assistant notes with tool calls are
 * folded into one tools row, and other visible messages get a row of their own. The same fold is
 * then reached by shorter ways, through a keyed memo, a rebuild of the changed tail and a read of
 * the newest messages from JSON, and those results must match the full fold. The remaining cases
 * check plain functions for texts, ages, colours, focus and names, mostly on both sides of a
 * limit.
 */
#include "ChatMessages.h"
#include "chat/ChatPane.h"
#include "chat/MessageInks.h"
#include "model/MessageText.h"
#include "chat/StageRows.h"
#include "model/Conversation.h"
#include "theme/TextContrast.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Leaving out the calls gives no list at all, which is not the same as an empty list: "Ok" without
// a list is an ordinary reply, while "Reading files" with an empty list is status only.
ChatMessage assistant(const QString &content, std::optional<QList<ToolCallRecord>> calls = std::nullopt)
{
    return message(MessageRole::assistant, content, std::move(calls));
}
// The id is "c1" in each list made here, so several messages in one test share a call id. The
// tools row still counts them one by one: two such messages give T2, not T1.
QList<ToolCallRecord> calls(const QString &name = QStringLiteral("run_shell"))
{
    return {{QStringLiteral("c1"), name, QStringLiteral("{}")}};
}
// With 300 payload characters the image text is far above the 180-character limit for notes. It
// can therefore only pass beside a stock text if the image is cut out before the rest is judged.
const QString kImage = QStringLiteral("![shot](data:image/png;base64,%1)").arg(QString(300, QLatin1Char('A')));

// A compact picture of rows: "M:<content>" for a message row, "T<calls>:<notes>" for a tools row.
QStringList shape(const QList<StageRow> &rows)
{
    // Row ids and call ids are not part of the picture. Tests that depend on them compare the ids
    // separately, next to the shape.
    QStringList out;
    for (const StageRow &row : rows) {
        if (row.kind == StageRow::Kind::message)
            out << QStringLiteral("M:") + row.message.content;
        else
            out << QStringLiteral("T%1:").arg(row.calls.size()) + row.notes.join(QLatin1Char(','));
    }
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once per row. The two names
// must stay in step.
class TestStageRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statusOnly_data();
    void statusOnly();
    void folding_data();
    void folding();
    void foldingKeepsIdsAndCallOrder();
    void tokenAndMemo();
    void rebuildKeepsTheUnchangedHead_data();
    void rebuildKeepsTheUnchangedHead();
    void newestRowsDecodeOnlyTheTail_data();
    void newestRowsDecodeOnlyTheTail();
    void bodyAndPreview();
    void relativeTime_data();
    void relativeTime();
    void inks();
    void paneRules();
    void chairWorkName_data();
    void chairWorkName();
};

// The cases separate two ways to be status only. A blank or stock text counts with or without
// calls; any other text needs a call list, at most 180 characters, a single line and no code
// fence. User and compaction messages do not count whatever they hold.
void TestStageRows::statusOnly_data()
{
    QTest::addColumn<ChatMessage>("message");
    QTest::addColumn<bool>("statusOnly");
    // The é is one precomposed character, so 179 + 1 = 180, the longest note that still counts.
    const QString note180 = QString(179, QLatin1Char('n')) + QStringLiteral("é");
    const QString note181 = QString(180, QLatin1Char('n')) + QStringLiteral("e\u0301"); // 182 units, 181 characters

    QTest::newRow("stock text") << assistant("Thinking…") << true;
    QTest::newRow("stock text, lower case") << assistant("thinking…") << false;
    QTest::newRow("stock text, padded") << assistant("\n  Hang on...  \n") << true;
    QTest::newRow("every stock text counts") << assistant("Compacting… one moment") << true;
    QTest::newRow("blank") << assistant(" \n\t") << true;
    QTest::newRow("blank with calls") << assistant("", calls()) << true;
    QTest::newRow("user never") << message(MessageRole::user, "Thinking…") << false;
    QTest::newRow("compaction never") << message(MessageRole::compaction, "") << false;
    QTest::newRow("short note without calls") << assistant("Ok") << false;
    QTest::newRow("full stop instead of ellipsis") << assistant("Thinking.") << false;
    QTest::newRow("180 characters with calls") << assistant(note180, calls()) << true;
    QTest::newRow("181 characters with calls") << assistant(note181, calls()) << false;
    QTest::newRow("two lines") << assistant("one\ntwo", calls()) << false;
    // Unicode treats CR LF as one grapheme cluster, so a search by character finds no lone line
    // feed here, whereas the "\n" of the case before it is found.
    QTest::newRow("CR LF is one character, not a line feed") << assistant("one\r\ntwo", calls()) << true;
    QTest::newRow("code fence") << assistant("see ```x```", calls()) << false;
    QTest::newRow("empty list counts") << assistant("Reading files", QList<ToolCallRecord>{}) << true;
    // An image alone is not taken for a blank text: the blank message with calls above is status
    // only, this one is not. In the next case the image is ignored because a stock text remains
    // beside it.
    QTest::newRow("only an inline image, with calls") << assistant(kImage, calls()) << false;
    QTest::newRow("image beside a stock text") << assistant(kImage + QStringLiteral(" Thinking…")) << true;
    // Long texts without calls that clean down to a stock text, and one that does not.
    QTest::newRow("stock text over an attachment block")
        << assistant(QStringLiteral("Thinking…\n\n---\n**Attached files**\n\nsome lines of the file")) << true;
    QTest::newRow("stock text over a staging note")
        << assistant(QStringLiteral("Hang on…\n_(image staged at /tmp/inbox/shot.png for the model)_")) << true;
    QTest::newRow("long reply without calls")
        << assistant(QStringLiteral("The parser reads **one line** at a time: it keeps its state.")) << false;
}

void TestStageRows::statusOnly()
{
    QFETCH(ChatMessage, message);
    QFETCH(bool, statusOnly);
    QCOMPARE(MessageText::isStatusOnly(message), statusOnly);
}

// The expected rows are written in the notation of shape(). A run ends at a message that gets its
// own row; system and tool messages are dropped and so do not end it. A run that gathered no calls
// leaves no row.
void TestStageRows::folding_data()
{
    QTest::addColumn<QList<ChatMessage>>("messages");
    QTest::addColumn<QStringList>("rows");
    const ChatMessage user = message(MessageRole::user, "Hi");
    QTest::newRow("system and tool only") << QList{message(MessageRole::system, "s"), message(MessageRole::tool, "t")}
                                          << QStringList{};
    QTest::newRow("blank alone leaves nothing") << QList{assistant("")} << QStringList{};
    QTest::newRow("stock text alone vanishes") << QList{user, assistant("Thinking…")} << QStringList{"M:Hi"};
    // The tool output between the two assistant messages disappears, so they are neighbours when
    // the run is folded: one call each gives T2, with both notes in order.
    QTest::newRow("tool message does not break a run")
        << QList{assistant("Looking", calls()), message(MessageRole::tool, "out"), assistant("Editing", calls())}
        << QStringList{"T2:Looking,Editing"};
    // One character over the limit makes the middle message an ordinary reply despite its call. It
    // becomes a message row and splits the calls around it into two tools rows.
    QTest::newRow("181 characters stand alone")
        << QList{assistant("a", calls()), assistant(QString(181, 'x'), calls()), assistant("b", calls())}
        << QStringList{"T1:a", "M:" + QString(181, 'x'), "T1:b"};
    // The note is status only because its list exists, but the list is empty. The run therefore
    // has no call to show, and the note goes with it.
    QTest::newRow("empty list without other calls leaves no row")
        << QList{user, assistant("Short note", QList<ToolCallRecord>{})} << QStringList{"M:Hi"};
    // All six calls are counted, but the notes stop at four, so "5" and "6" are missing from the
    // row.
    QTest::newRow("first four notes")
        << QList{assistant("1", calls()), assistant("2", calls()), assistant("3", calls()), assistant("4", calls()),
                 assistant("5", calls()), assistant("6", calls())}
        << QStringList{"T6:1,2,3,4"};
    // The stock text adds its call but no note, hence three calls and two notes. Equal notes are
    // not merged.
    QTest::newRow("stock notes are not notes, equal notes stay")
        << QList{assistant("Thinking…", calls()), assistant("Same", calls()), assistant("Same", calls())}
        << QStringList{"T3:Same,Same"};
    QTest::newRow("punctuation differs: a real note")
        << QList{assistant("Thinking.", calls())} << QStringList{"T1:Thinking."};
    QTest::newRow("compaction breaks a run")
        << QList{assistant("a", calls()), message(MessageRole::compaction, "c"), assistant("b", calls())}
        << QStringList{"T1:a", "M:c", "T1:b"};
    QTest::newRow("stock note behind an image adds nothing")
        << QList{assistant("", calls()), assistant(kImage + QStringLiteral(" Thinking…"))} << QStringList{"T1:"};
}

void TestStageRows::folding()
{
    QFETCH(QList<ChatMessage>, messages);
    QFETCH(QStringList, rows);
    // Filtering comes before folding here, as the cases with system and tool messages need both
    // steps.
    QCOMPARE(shape(StageRows::build(StageRows::visibleMessages(messages))), rows);
}

// A tools row takes the id of the first message in its run, so the id stays the same while later
// messages join the run. The calls follow message order, then their order within a message.
void TestStageRows::foldingKeepsIdsAndCallOrder()
{
    const ChatMessage user1 = message(MessageRole::user, "one");
    const ChatMessage s1 = assistant("a", calls("read_file"));
    const ChatMessage s2 = assistant("b", QList<ToolCallRecord>{{"x", "run_shell", "{}"}, {"y", "web_search", "{}"}});
    const ChatMessage user2 = message(MessageRole::user, "two");
    const ChatMessage s3 = assistant("", calls("list_dir"));
    // These messages hold no system or tool role, so the list goes straight into the fold. The two
    // runs are kept apart by the second user message.
    const QList<StageRow> rows = StageRows::build({user1, s1, s2, user2, s3});
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].id, user1.id);
    QCOMPARE(rows[1].id, s1.id);
    // One call from s1 and two from s2 make three; index 0 belongs to s1, and "x" and "y" follow.
    QCOMPARE(rows[1].calls.size(), 3);
    QCOMPARE(rows[1].calls[1].id, QStringLiteral("x"));
    QCOMPARE(rows[1].calls[2].id, QStringLiteral("y"));
    QCOMPARE(rows[2].id, user2.id);
    QCOMPARE(rows[3].id, s3.id);
    // The text of s3 is empty, yet its single call is enough for a tools row.
    QCOMPARE(rows[3].kind, StageRow::Kind::tools);
}

// The token's fields are the message count, the last message's id, that message's length, the flag
// passed in and the pinned flag. Rows are cached under this key, so a change that none of the
// fields reflects would not lead to a new fold.
void TestStageRows::tokenAndMemo()
{
    QCOMPARE(StageRows::token(nullptr, false), QStringLiteral("0||0|0|0"));
    Conversation conversation;
    conversation.messages = {message(MessageRole::system, "s"), message(MessageRole::user, "héllo")};
    // The accent is a separate combining mark here. The token has 5 in its length field, so it
    // counts characters and not UTF-16 units.
    conversation.messages.edit().last().content = QStringLiteral("he\u0301llo"); // five characters, six units
    // The token carries the id in upper case and without braces, so the expected text has to be
    // converted the same way.
    const QString id = conversation.messages.list().last().id.toString(QUuid::WithoutBraces).toUpper();
    QCOMPARE(StageRows::token(&conversation, true), QStringLiteral("2|%1|5|1|0").arg(id));
    conversation.isPinned = true;
    QCOMPARE(StageRows::token(&conversation, false), QStringLiteral("2|%1|5|0|1").arg(id));
    QCOMPARE(StageRows::listToken(QStringLiteral("k"), 40), QStringLiteral("k|40"));

    // The memo builds once per key; a larger window is only a new list key.
    StageRowMemo memo;
    int built = 0;
    // The conversation is captured by reference, so a build after the append below sees the new
    // message. The counter shows whether the memo really called the function.
    const auto build = [&] {
        ++built;
        return StageRows::build(StageRows::visibleMessages(conversation.messages.list()));
    };
    const QString key = StageRows::token(&conversation, false);
    // The token counts two messages, but the system message is filtered out, which leaves one row.
    QCOMPARE(memo.rows(key, build).size(), 1);
    const QString list40 = StageRows::listToken(key, 40);
    const QString list80 = StageRows::listToken(key, 80);
    QVERIFY(list40 != list80);
    memo.rows(key, build);
    QCOMPARE(built, 1);
    QCOMPARE(memo.builds(), 1);
    // A change to the tail is a new key.
    conversation.messages.append(assistant("Reply"));
    // "Reply" has five characters, just like the message before it, so the length field stays the
    // same. The count going from 2 to 3 is enough to make a new key.
    QCOMPARE(memo.rows(StageRows::token(&conversation, false), build).size(), 2);
    QCOMPARE(built, 2);
    // A new memo always builds on its first read, even for the empty key.
    StageRowMemo fresh;
    fresh.rows(QString(), build);
    QCOMPARE(built, 3);
}

void TestStageRows::rebuildKeepsTheUnchangedHead_data()
{
    // A session before and after a change; the rows kept from before.
    QTest::addColumn<QList<ChatMessage>>("before");
    QTest::addColumn<QList<ChatMessage>>("after");
    QTest::addColumn<int>("kept");
    // These five messages fold into four rows: "Go", a tools row with the note "Looking", "Done."
    // and "More". The tool output has none. The kept counts below are measured against these rows.
    const QList<ChatMessage> base{message(MessageRole::user, "Go"), assistant("Looking", calls()),
                                  message(MessageRole::tool, "out"), assistant("Done."),
                                  message(MessageRole::user, "More")};
    QTest::newRow("a reply at the tail") << base << (QList<ChatMessage>(base) << assistant("Sure.")) << 4;
    // The added call message gives a fifth row. When the run grows, that row has to be folded
    // again, so only the four rows before it are kept.
    QList<ChatMessage> run = QList<ChatMessage>(base) << assistant("Reading", calls(QStringLiteral("read_file")));
    // The run of status-only messages at the tail grows: its row is folded again.
    QTest::newRow("a growing tools run")
        << run << (QList<ChatMessage>(run) << message(MessageRole::tool, "x") << assistant("", calls())) << 4;
    QList<ChatMessage> edited = base;
    // The copy keeps the message's id and changes only its content. Comparing ids alone would
    // wrongly keep the fourth row; three is the right count.
    edited.last().content = QStringLiteral("More, please");
    QTest::newRow("the last message edited") << base << edited << 3;
    // Without "More" the new fold has just three rows, and all of them were there before.
    QTest::newRow("the last message gone") << base << base.first(4) << 3;
    QList<ChatMessage> early = base;
    early.first().content = QStringLiteral("Stop");
    // Only an unchanged head can be kept. The very first message differs, so nothing is kept,
    // although the messages after it are the same.
    QTest::newRow("an early message edited") << base << early << 0;
    QTest::newRow("a fresh session") << base << QList<ChatMessage>{message(MessageRole::user, "Hi")} << 0;
    QTest::newRow("nothing before") << QList<ChatMessage>() << base << 0;
}

void TestStageRows::rebuildKeepsTheUnchangedHead()
{
    QFETCH(QList<ChatMessage>, before);
    QFETCH(QList<ChatMessage>, after);
    QFETCH(int, kept);
    QList<StageRow> rows = StageRows::build(StageRows::visibleMessages(before));
    // The rows passed in must be the fold of the old messages. They are changed in place to fit
    // the new ones, and the result says how many leading rows were kept.
    const qsizetype keptRows = StageRows::rebuild(rows, before, after);
    const QList<StageRow> full = StageRows::build(StageRows::visibleMessages(after));
    QCOMPARE(shape(rows), shape(full));
    QCOMPARE(rows.size(), full.size());
    // The shape has no ids, so a row with the right text but the wrong id would slip through
    // without this loop.
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i].id, full[i].id);
    QCOMPARE(keptRows, qsizetype(kept));

    // Through the memo: a new key folds only the tail again.
    StageRowMemo memo;
    memo.rowsOf(QStringLiteral("before"), before);
    QCOMPARE(shape(memo.rowsOf(QStringLiteral("after"), after)), shape(full));
    QCOMPARE(memo.keptRows(), qsizetype(kept));
    // The second read reuses the head and still counts as a build, so there are two builds however
    // many rows were kept.
    QCOMPARE(memo.builds(), 2);
}

void TestStageRows::newestRowsDecodeOnlyTheTail_data()
{
    QTest::addColumn<bool>("indented");
    QTest::addColumn<QList<ChatMessage>>("messages");
    // Texts that look like the array's own punctuation, escapes that end
    // right before a quote, and tools runs that cross any cut.
    QList<ChatMessage> tricky;
    // In JSON the first text ends in two backslashes before its closing quote, and the fourth is
    // written as two backslashes, an escaped quote and then the closing one. A quote closes the
    // string only after an even number of backslashes, so a reader has to count them.
    const QStringList texts{QStringLiteral("ends in a backslash \\"),
                            QStringLiteral("},{\"id\":\"x\"}]"),
                            QStringLiteral("\"quoted\" and [brackets] {braces}"),
                            QStringLiteral("\\\""),
                            QStringLiteral("line\nbreak\ttab \u00e9\u0301"),
                            QStringLiteral("},{")};
    // Each of the 30 rounds adds a user message and a reply, and every third round puts three more
    // between them. That makes 60 + 30 = 90 messages and 70 rows, since each of the ten runs folds
    // into one row.
    for (int i = 0; i < 30; ++i) {
        tricky << message(MessageRole::user, texts[i % texts.size()]);
        if (i % 3 == 0)
            tricky << assistant(QStringLiteral("step {%1}").arg(i), calls()) << message(MessageRole::tool, "\"out\"")
                   << assistant(QStringLiteral("Thinking…"), calls(QStringLiteral("read_file")));
        tricky << assistant(texts[(i + 1) % texts.size()]);
    }
    QTest::newRow("compact") << false << tricky;
    QTest::newRow("indented") << true << tricky;
    // Here 25 messages give only two rows. The tools row takes its id and its first notes from the
    // run's start, so even a request for one row has to reach back past the newest message.
    QList<ChatMessage> run{message(MessageRole::user, "Go")};
    for (int i = 0; i < 12; ++i)
        run << assistant(QStringLiteral("note %1").arg(i), calls()) << message(MessageRole::tool, "out");
    QTest::newRow("one long tools run") << false << run;
}

void TestStageRows::newestRowsDecodeOnlyTheTail()
{
    QFETCH(bool, indented);
    QFETCH(QList<ChatMessage>, messages);
    QJsonArray array;
    for (const ChatMessage &m : messages)
        array.append(m.toJson());
    const QByteArray json = QJsonDocument(array).toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact);
    const QList<StageRow> whole = StageRows::build(StageRows::visibleMessages(messages));

    // The counts start at zero and end one above the number of messages, so asking for nothing and
    // for too much are both covered.
    for (qsizetype count = 0; count <= messages.size() + 1; ++count) {
        // A fresh list for each count makes the isCompact() check at the end of the round speak
        // only of the reads in this round.
        const MessageList kept = MessageList::keptAsRead(json, messages);
        // For a count above the size the difference is -1; the lower bound of 0 turns that into
        // the whole list.
        QCOMPARE(kept.newest(count), messages.sliced(std::max<qsizetype>(0, messages.size() - count)));
        // The newest rows are the whole fold's last rows, down to their ids.
        bool all = false;
        const QList<StageRow> rows = StageRows::newestRows(kept, count, &all);
        // More rows than asked for are allowed, fewer are not, unless the whole fold has fewer.
        QVERIFY(rows.size() >= std::min(count, whole.size()));
        // The flag must be true exactly when the rows returned are the complete fold, also when
        // that happens with a smaller count than the number of messages.
        QCOMPARE(all, rows.size() == whole.size());
        const QList<StageRow> tail = whole.sliced(whole.size() - rows.size());
        QCOMPARE(shape(rows), shape(tail));
        for (qsizetype i = 0; i < rows.size(); ++i)
            QCOMPARE(rows[i].id, tail[i].id);
        // Reading the newest never decodes the rest for good.
        if (!all)
            QVERIFY(kept.isCompact());
    }
}

void TestStageRows::bodyAndPreview()
{
    QCOMPARE(MessageText::bodyText(assistant("  ", calls())), QStringLiteral("Working on it…"));
    QCOMPARE(MessageText::bodyText(assistant("  ")), QString());
    QCOMPARE(MessageText::bodyText(message(MessageRole::user, kImage)), QString());
    // Cutting out the image leaves nothing to read, so the preview falls back to a word that
    // depends on the role: "Empty" for the user, "Working" for the assistant.
    QCOMPARE(MessageText::accessibilityPreview(message(MessageRole::user, kImage)), QStringLiteral("Empty"));
    QCOMPARE(MessageText::accessibilityPreview(assistant("")), QStringLiteral("Working"));
    // The emoji takes two UTF-16 units but is one character, so this text has 160 characters in
    // 161 units. Counting units would shorten it and could split the surrogate pair.
    const QString exactly160 = QString(159, QLatin1Char('p')) + QStringLiteral("👍");
    QCOMPARE(MessageText::accessibilityPreview(assistant(exactly160)), exactly160);
    QCOMPARE(MessageText::accessibilityPreview(assistant(exactly160 + "q")), exactly160 + "…");
    // A long reply: its first 160 characters, whether they lie well inside
    // the text's head or each is a letter with a run of combining marks.
    QCOMPARE(MessageText::accessibilityPreview(assistant(exactly160 + QString(50000, QLatin1Char('q')))), exactly160 + "…");
    // One such letter is 21 units long. The 160 characters of the preview therefore need 3360
    // units, so a fixed slice of the text's head must be long enough or be extended.
    const QString marked = QStringLiteral("e") + QString(20, QChar(0x0301));
    QCOMPARE(MessageText::accessibilityPreview(assistant(marked.repeated(400))), marked.repeated(160) + "…");
    QCOMPARE(MessageText::accessibilityPreview(assistant(marked.repeated(160))), marked.repeated(160));

    QCOMPARE(MessageText::accessibilityLabel(message(MessageRole::user, "x")), QStringLiteral("You"));
    QCOMPARE(MessageText::accessibilityLabel(assistant("Thinking…")), QStringLiteral("Status"));
    QCOMPARE(MessageText::accessibilityLabel(assistant("Reply")), QStringLiteral("Mirl"));
    QCOMPARE(MessageText::accessibilityLabel(message(MessageRole::compaction, "")), QStringLiteral("Compacted"));
}

// Ages are cut down to whole units, so 119 s is still one minute. Hours run up to 47 and days
// start at 48 hours, which is why "1 day ago" has no case.
void TestStageRows::relativeTime_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("text");
    const qint64 s = 1000;
    QTest::newRow("future") << -3600 * s << "just now";
    QTest::newRow("59 s") << 59 * s << "just now";
    QTest::newRow("59.9 s rounds toward zero") << 59 * s + 900 << "just now";
    QTest::newRow("60 s") << 60 * s << "1 minute ago";
    QTest::newRow("119 s") << 119 * s << "1 minute ago";
    QTest::newRow("120 s") << 120 * s << "2 minutes ago";
    QTest::newRow("3599 s") << 3599 * s << "59 minutes ago";
    QTest::newRow("3600 s") << 3600 * s << "1 hour ago";
    QTest::newRow("7200 s") << 7200 * s << "2 hours ago";
    QTest::newRow("172799 s") << 172799 * s << "47 hours ago";
    QTest::newRow("172800 s") << 172800 * s << "2 days ago";
    // This is one second short of 14 days, the last age given in days; from 14 days on a date
    // takes over, as inks() checks.
    QTest::newRow("1209599 s") << 1209599 * s << "13 days ago";
}

void TestStageRows::relativeTime()
{
    QFETCH(qint64, ageMs);
    QFETCH(QString, text);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1781000000, Qt::UTC);
    QCOMPARE(MessageText::relativeTimeString(now.addMSecs(-ageMs), now), text);
}

void TestStageRows::inks()
{
    // Two weeks and more: the medium date, no time.
    const QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::LocalTime);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // 1209600 s are exactly 14 days, from 14 December back to 30 November. The locale is passed in
    // so that the date's form does not depend on the machine.
    QCOMPARE(MessageText::relativeTimeString(now.addSecs(-1209600), now, english), QStringLiteral("Nov 30, 2026"));

    using namespace MessageInks;
    // The limit itself already counts as light.
    QVERIFY(!isLightStage(0.4199));
    QVERIFY(isLightStage(0.42));
    // Exactly 0.01 draws no bubble: the inks come from the floor.
    QCOMPARE(rowInks(0.01, 0.42).text, QColor(QStringLiteral("#1A1A22")));
    // The soft ink is the dark grey, darkened (its hue kept) just enough to
    // read 4.5:1 on a stage this light.
    const QColor grey042 = QColor::fromRgbF(0.68f, 0.68f, 0.68f); // luminance ≈ 0.42
    // By the usual contrast formula the plain #4A4A58, with a luminance of about 0.07, reaches
    // only 0.47 / 0.12, or about 3.9:1, on this grey. It therefore has to be darkened.
    const QColor soft = rowInks(0.01, 0.42).soft;
    QVERIFY(TextContrast::contrast(soft, grey042) >= 4.4);
    QVERIFY(TextContrast::luminance(soft) < TextContrast::luminance(QColor(QStringLiteral("#4A4A58"))));
    QCOMPARE(soft.hslHue(), QColor(QStringLiteral("#4A4A58")).hslHue());
    // Dark glass keeps white text; a faint bubble over a light stage is too
    // light for white and takes the dark ink.
    QCOMPARE(rowInks(1, 0.05).text.rgba(), QColor::fromRgbF(1, 1, 1, 0.92f).rgba());
    QCOMPARE(rowInks(0.02, 0.9).text, QColor(QStringLiteral("#1A1A22")));
    // On a stage of 0.9 the same ink reads at nearly 8:1, so it is used unchanged.
    QCOMPARE(statusInk(0.9), QColor(QStringLiteral("#4A4A58")));
    // Unlike the light-stage limit, 0.5 itself is still outside: the pillow starts above it.
    QVERIFY(!footerPillowOn(0.5));
    QVERIFY(footerPillowOn(0.51));
    const FooterPalette light = footerPalette(Qt::red, false, 0.5);
    // The time's grey on a mid stage is darkened until it reads there.
    QCOMPARE(light.secondary.alpha(), QColor::fromRgbF(0, 0, 0, 0.9f).alpha());
    QVERIFY(TextContrast::luminance(light.secondary) < TextContrast::luminance(QColor(QStringLiteral("#6E6E7A"))));
    const FooterPalette pillow = footerPalette(QColor(10, 20, 30), true, 0.9);
    QCOMPARE(pillow.primary.alphaF(), 0.78f);
    QCOMPARE(pillow.highlight, QColor::fromRgbF(1, 1, 1, 0.95f));

    // Tasks alone keep the "Ready" capsule; one queued send shows the desk.
    LaneDeskPulse pulse;
    pulse.tasks = 3;
    QVERIFY(!showsLaneDeskChip(pulse));
    QVERIFY(!showsLaneDeskChip(std::nullopt));
    pulse.queued = 1;
    QVERIFY(showsLaneDeskChip(pulse));
}

void TestStageRows::paneRules()
{
    const QUuid right = QUuid::createUuid();
    const QUuid left = QUuid::createUuid();
    // The single stage and an unbound pane always have the focus.
    QVERIFY(ChatPane::paneHasFocus(false, left, right, true));
    QVERIFY(ChatPane::paneHasFocus(true, std::nullopt, right, false));
    // With the first argument true and both ids present, focus needs two things: the ids must
    // match and the last flag must be set. A missing id on either side is enough for focus without
    // that flag.
    QVERIFY(ChatPane::paneHasFocus(true, right, right, true));
    QVERIFY(!ChatPane::paneHasFocus(true, right, right, false));
    QVERIFY(!ChatPane::paneHasFocus(true, left, right, true));
    QVERIFY(ChatPane::paneHasFocus(true, left, std::nullopt, false));

    Conversation conversation;
    // 23 messages are still shown under these arguments and the 24th hides the transcript. That
    // one is a tool message, so messages without a row of their own count too.
    for (int i = 0; i < 23; ++i)
        conversation.messages.append(message(MessageRole::user, "m"));
    QVERIFY(ChatPane::showTranscript(true, &conversation, false));
    conversation.messages.append(message(MessageRole::tool, "t"));
    QVERIFY(!ChatPane::showTranscript(true, &conversation, false));
    // Each of these three cases changes one argument of the hidden case, and each change alone
    // brings the transcript back.
    QVERIFY(ChatPane::showTranscript(true, &conversation, true));
    QVERIFY(ChatPane::showTranscript(false, &conversation, false));
    QVERIFY(ChatPane::showTranscript(true, nullptr, false));

    LaneDeskPulse desk;
    desk.running = 1;
    Conversation reply;
    // Only the last assistant message decides. The user's "ok" after the real reply does not
    // matter, and the search does not go back to "Done, see below." once it meets the status line.
    reply.messages = {assistant("Done, see below."), message(MessageRole::user, "ok"), assistant("Thinking…")};
    QVERIFY(!ChatPane::laneDeskRidesLastReply(false, desk, &reply)); // the last assistant message is a status line
    reply.messages.append(assistant("Here it is."));
    QVERIFY(ChatPane::laneDeskRidesLastReply(false, desk, &reply));
    QVERIFY(!ChatPane::laneDeskRidesLastReply(true, desk, &reply));
    QVERIFY(!ChatPane::laneDeskRidesLastReply(false, LaneDeskPulse{}, &reply));
    QVERIFY(!ChatPane::laneDeskRidesLastReply(false, desk, nullptr));

    const ChatPane single;
    QCOMPARE(single.stageWindow(), 40);
    QVERIFY(!single.showsSplitChrome());
}

void TestStageRows::chairWorkName_data()
{
    QTest::addColumn<Conversation>("conversation");
    QTest::addColumn<std::optional<QString>>("name");
    using N = std::optional<QString>;
    // The first user message is the same for each title, so a title that merely repeats it can be
    // told from one of its own.
    const auto titled = [](const QString &title) {
        Conversation c;
        c.title = title;
        c.messages = {message(MessageRole::user, QStringLiteral("Please look at the failing build on main"))};
        return c;
    };
    QTest::newRow("phrase before colon") << titled("Fix build: the linker fails on the new target in CI")
                                         << N("Fix build");
    // A title without a colon that is too long gives no name at all. It is not cut to 32, unlike
    // the agent name further down.
    QTest::newRow("33 characters") << titled(QString(33, 'T')) << N();
    QTest::newRow("32 characters") << titled(QString(32, 'T')) << N(QString(32, 'T'));
    QTest::newRow("slash") << titled("src/chat and docs/x") << N();
    QTest::newRow("link") << titled("see http example") << N();
    QTest::newRow("placeholder") << titled("New session") << N();
    QTest::newRow("empty title") << titled("  ") << N();
    QTest::newRow("prompt copy") << titled("Please look at the failing build on main") << N();

    Conversation named = titled("New session");
    // The leading space must go before the cut; otherwise only 31 letters would be left of the 32.
    named.agentName = QStringLiteral(" ") + QString(40, 'A');
    QTest::newRow("agent name, first 32") << named << N(QString(32, 'A'));
    Conversation lane = titled("Lane work: x");
    lane.parentSessionID = QUuid::createUuid();
    lane.laneLabel = QString(50, 'L');
    QTest::newRow("lane label, first 42") << lane << N(QString(42, 'L'));
    // A label of blanks counts as missing, so the title is used and gives the phrase before its
    // colon.
    lane.laneLabel = QStringLiteral(" ");
    QTest::newRow("empty lane label falls through") << lane << N("Lane work");
}

void TestStageRows::chairWorkName()
{
    QFETCH(Conversation, conversation);
    QFETCH(std::optional<QString>, name);
    QCOMPARE(ChatPane::chairWorkName(conversation), name);
}

// The checks open no window and colours are plain values, so a core application is enough. The
// .moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestStageRows)
#include "tst_stage_rows.moc"
