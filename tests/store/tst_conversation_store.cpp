/*
 * Drives ConversationStore and its StorePayload file format through real files in a temporary
 * home, and LiveTurnJournal where both must survive a disk that refuses writes. Most tests build
 * sessions with fixed times, write them as conversations.json, open a store on that file, act on
 * it, and then compare both the sessions in memory and the bytes on disk. Saves are delayed, so a
 * test either lets the event loop turn until the file's inode changes or calls flushPendingSave()
 * to write at once. The inode also serves as proof that nothing was written. Background loads are
 * held at a gate, so edits made before the library arrives can be tested without racing the
 * reader.
 */
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "store/ConversationStore.h"
#include "store/LiveTurnJournal.h"
#include "support/SmallDisk.h"
#include "support/WaitPast.h"
#include "support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QAtomicInt>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

// Qt Test runs each private slot as a test, except those ending in _data: such a slot fills the
// table for the test of the same name, which then runs once per row and fetches its columns by
// name. No state is kept in the class. Each test that touches the disk makes its own TempHome
// first, before any store or path is used.
class TestConversationStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstLaunchWritesOneSession();
    void burstOfChangesGivesOneWrite();
    void quitWritesAtOnce();
    void fileFormsReadAlike_data();
    void splitFormAcceptsWhatJsonAccepts_data();
    void splitFormAcceptsWhatJsonAccepts();
    void fileFormsReadAlike();
    void damagedBytesNeverLoadPartly();
    void launchRepairs_data();
    void launchRepairs();
    void unreadableFileIsLeftAlone_data();
    void unreadableFileIsLeftAlone();
    void sessionsNotShownStayAsRead_data();
    void sessionsNotShownStayAsRead();
    void listOrder();
    void reloadKeepsOrderOfSameSecond();
    void rename();
    void forkCopiesSession();
    void deleteAndArchiveMoveSelection();
    void appendMessage_data();
    void appendMessage();
    void replaceMessagesAndSelect();
    void editsInPlaceAddNothing();
    void killDuringSaveNeverTearsFile();
    void failedWritesKeepTheLastGoodFiles_data();
    void failedWritesKeepTheLastGoodFiles();
    void backgroundLoadReplaysEditsOverTheLibrary();
    void heldLoadStartsWhenAsked();
    void backgroundLoadEnds_data();
    void backgroundLoadEnds();
};

namespace {

// Compared whole with loadError(), so a change of wording in the store has to be made here too.
const QString unreadableText = QStringLiteral("Could not read saved sessions. The file on disk was left alone.");

// Asks AppPaths on every call, so no path is carried over from one test to the next.
QString storePath()
{
    return QDir(AppPaths::dataDir()).filePath(QStringLiteral("conversations.json"));
}

QByteArray stored()
{
    return TempHome::read(storePath());
}

// Writes in place rather than by replacing the file, so tests take inode() after this call, not
// before it. The bytes are flushed when the QFile goes out of scope, which means a store opened
// after the return sees them all. A failed open ends only this helper and marks the test as
// failed.
void writeStored(const QByteArray &bytes)
{
    QDir().mkpath(AppPaths::dataDir());
    QFile file(storePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The file's inode: an atomic replace gives a new one.
quint64 inode()
{
    struct stat st {};
    // With no file to look at, as before a first save, the answer is 0 rather than a failed test.
    if (::stat(QFile::encodeName(storePath()).constData(), &st) != 0)
        return 0;
    return quint64(st.st_ino);
}

// A fixed base plus an offset in seconds: at(30) is twenty seconds after at(10). Having no
// milliseconds, these times come back from the file unchanged, so sessions built from them can be
// compared directly after a reload.
QDateTime at(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(1767225600 + seconds, Qt::UTC);
}

// Builds a message with a known date and leaves every other field, the id included, as ChatMessage
// sets it. Tests that compare messages after a reload must therefore keep the object they wrote
// rather than build it a second time.
ChatMessage message(MessageRole role, const QString &content, int seconds = 0)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.createdAt = at(seconds);
    return m;
}

// The second argument is the offset of updatedAt, which decides the place in the list; createdAt
// is the same for all. The single user message is the title followed by " question", so session
// "other" has the first prompt "other question", which a later test looks for.
Conversation session(const QString &title, int updated, bool pinned = false, bool archived = false)
{
    Conversation c;
    c.title = title;
    c.createdAt = at(0);
    c.updatedAt = at(updated);
    c.isPinned = pinned;
    c.isArchived = archived;
    c.messages = {message(MessageRole::user, title + QStringLiteral(" question"), 1)};
    return c;
}

// Uses the store's own encoder, so files made here have exactly the form a save writes. Tests that
// need another layout, a bare array or damaged JSON build their bytes by hand.
QByteArray fileOf(const QList<Conversation> &sessions, std::optional<QUuid> selected)
{
    return ConversationStore::StorePayload{sessions, selected}.encode();
}

QStringList titles(const QList<Conversation> &sessions)
{
    QStringList result;
    for (const Conversation &c : sessions)
        result << c.title;
    return result;
}

// The sessions as a reload gives them back: dates cut to whole seconds.
QList<Conversation> asStored(QList<Conversation> sessions)
{
    // The list was passed by value, so cutting the dates here leaves the caller's sessions with
    // their milliseconds.
    for (Conversation &c : sessions) {
        c.createdAt = Encoding::wholeSeconds(c.createdAt);
        c.updatedAt = Encoding::wholeSeconds(c.updatedAt);
        for (ChatMessage &m : c.messages.edit())
            m.createdAt = Encoding::wholeSeconds(m.createdAt);
    }
    return sessions;
}

// Holds a background load before it reads the file until opened.
struct LoadGate
{
    // Shared with the callback that loading() hands out. The store may still have a reader waiting
    // on the semaphore when the gate itself is gone, and the callback's copy of the pointer keeps
    // it alive until then.
    std::shared_ptr<QSemaphore> semaphore = std::make_shared<QSemaphore>();
    ConversationStore::Loading loading() const
    {
        ConversationStore::Loading loading;
        loading.inBackground = true;
        // Zero lets even the few hundred bytes these tests write take the background path.
        loading.backgroundFromBytes = 0;
        loading.beforeRead = [semaphore = semaphore] { semaphore->acquire(); };
        return loading;
    }
    // Lets one reader through. A semaphore remembers a release, so the gate may be opened before
    // the store exists and the load then passes without stopping.
    void open() { semaphore->release(); }
};

// Gives an empty string both when nothing is selected and when the selected id names no session,
// so a comparison with a title fails in either case instead of dereferencing nothing.
QString selectedTitle(const ConversationStore &store)
{
    const auto selected = store.selectedConversation();
    return selected ? selected->title : QString();
}

} // namespace

// With no file on disk the store makes one session and selects it at once, but writes it only
// after the save delay. The test then parses the file with Qt's JSON classes instead of the
// store's decoder, which pins the written form independently.
void TestConversationStore::firstLaunchWritesOneSession()
{
    TempHome home;
    QElapsedTimer sinceLaunch;
    // Started before the store is made, so the time measured can only be longer than the wait
    // since the save was armed inside the constructor.
    sinceLaunch.start();
    ConversationStore store;
    QCOMPARE(store.conversations().size(), 1);
    const Conversation first = store.conversations().first();
    QCOMPARE(first.title, QStringLiteral("New Build session"));
    QVERIFY(first.messages.isEmpty());
    QVERIFY(!first.isPinned && !first.isArchived && !first.isUnread);
    QCOMPARE(store.selectedConversationID(), first.id);
    QVERIFY(!store.loadError());

    // The event loop has not turned yet, so the delayed save cannot have run. The next line turns
    // it until the file appears.
    QVERIFY(!QFile::exists(storePath()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(storePath()), 30000);
    // Not before the delay (a busy machine only adds to it).
    QVERIFY(sinceLaunch.elapsed() >= int(ConversationStore::saveDelay * 1000) - 10);

    const QByteArray bytes = stored();
    // Neither pattern can come from the data: the one title holds no colon, and the colons in the
    // dates are followed by digits.
    QVERIFY(!bytes.contains('\n') && !bytes.contains(": ")); // compact
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(root.value(u"selectedConversationID").toString(), Encoding::uuidText(first.id));
    const QJsonArray sessions = root.value(u"conversations").toArray();
    QCOMPARE(sessions.size(), 1);
    const QJsonObject written = sessions.first().toObject();
    QCOMPARE(written.value(u"title").toString(), QStringLiteral("New Build session"));
    QVERIFY(written.value(u"updatedAt").toString().endsWith(u'Z'));
    // Ten characters of date, the T, eight of time and the Z make 20. Milliseconds would add a
    // point and three digits and give 24.
    QCOMPARE(written.value(u"updatedAt").toString().size(), 20); // whole seconds
}

// Shows that each change restarts the save delay, so a run of changes ends in a single write
// holding the last state. It counts writes by inode: one new inode after the burst, and the same
// one still there later.
void TestConversationStore::burstOfChangesGivesOneWrite()
{
    TempHome home;
    const Conversation a = session(QStringLiteral("A"), 10);
    const QByteArray original = fileOf({a}, a.id);
    writeStored(original);
    const quint64 before = inode();

    // Ten changes 60 ms apart, longer in all than the delay. The event loop
    // does not turn between them, so no timer can run early or late; once it
    // turns, nothing is written: each change re-armed the delay.
    ConversationStore store;
    QElapsedTimer sinceLast;
    for (int i = 1; i <= 10; ++i) {
        // Sleeps without turning the event loop. After ten rounds about 540 ms have passed since
        // the first rename, more than the delay, so a timer armed only by that first change would
        // already be due.
        QThread::msleep(60);
        store.rename(a.id, QStringLiteral("Title %1").arg(i));
        // Restarted after each rename, so after the loop it measures from the last one.
        sinceLast.start();
    }
    // Runs any timer that is due. A save here would mean that the later changes had not pushed the
    // first deadline back.
    QCoreApplication::processEvents();
    QCOMPARE(inode(), before);
    QTRY_VERIFY_WITH_TIMEOUT(inode() != before, 30000);
    // Not before the delay after the last change (a busy machine only adds to it).
    QVERIFY(sinceLast.elapsed() >= 390);
    const quint64 written = inode();
    QCOMPARE(QJsonDocument::fromJson(stored())
                 .object()
                 .value(u"conversations")
                 .toArray()
                 .first()
                 .toObject()
                 .value(u"title")
                 .toString(),
             QStringLiteral("Title 10"));
    // Longer than the save delay, so a second save left armed by one of the earlier renames would
    // have shown itself by now.
    QVERIFY(mirl::test::waitPast(600));
    QCOMPARE(inode(), written); // no second write
}

// flushPendingSave() writes before it returns, without help from the event loop. Each block has
// its own store, so the second one starts from the file the first left behind and has no change of
// its own waiting.
void TestConversationStore::quitWritesAtOnce()
{
    TempHome home;
    const Conversation a = session(QStringLiteral("A"), 10);
    writeStored(fileOf({a}, a.id));
    {
        ConversationStore store;
        store.rename(a.id, QStringLiteral("Renamed just before quit"));
        store.flushPendingSave(); // within the delay
        const auto payload = ConversationStore::StorePayload::decode(stored());
        // Checked before the payload is dereferenced, since decode() returns an empty optional
        // when the bytes cannot be read.
        QVERIFY(payload);
        QCOMPARE(payload->conversations.first().title, QStringLiteral("Renamed just before quit"));
        QCOMPARE(payload->selectedConversationID, a.id);
    }
    {
        // Nothing pending: the quit still writes the current state.
        ConversationStore store;
        // With the file gone, its return after the flush proves a write took place even though
        // nothing had changed since the load.
        QVERIFY(QFile::remove(storePath()));
        store.flushPendingSave();
        QVERIFY(QFile::exists(storePath()));
        QCOMPARE(ConversationStore::StorePayload::decode(stored())->conversations, asStored(store.conversations()));
        const quint64 written = inode();
        QVERIFY(mirl::test::waitPast(600)); // the dropped delayed save does not come back
        QCOMPARE(inode(), written);
    }
}

// Texts full of the characters that give JSON its structure. A reader that finds the end of a
// session by its brackets has to skip those inside strings, and has to know where each string
// ends.
void TestConversationStore::fileFormsReadAlike_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral("plain words");
    QTest::newRow("quotes and brackets") << QStringLiteral("he said \"}]\" and {\"a\": [1]}");
    QTest::newRow("backslashes") << QStringLiteral("C:\\path\\ and a trailing \\");
    QTest::newRow("escaped quote after backslashes") << QStringLiteral("\\\"}\\");
    QTest::newRow("control and unicode") << QStringLiteral("tab\tline\nnul\u0001 ✓ 👨‍👩‍👧");
}

// Encodes one payload and then reads it in several layouts, expecting equal sessions each time.
// The text goes into titles as well as messages. All dates are whole seconds, so the decoded
// sessions can be compared with the originals without asStored().
void TestConversationStore::fileFormsReadAlike()
{
    QFETCH(QString, text);
    Conversation a = session(text, 10);
    a.messages.append(message(MessageRole::assistant, text + text, 3));
    const Conversation b = session(QStringLiteral("b ") + text, 20, true);
    const ConversationStore::StorePayload payload{{a, b}, b.id};

    // The compact form as written, the same JSON laid out differently, and the
    // older bare array all read to the same sessions.
    const QByteArray compact = payload.encode();
    // Qt writes object keys in sorted order, so equality with its output fixes the encoder's key
    // order, escaping and spacing all at once. A new field must be written in its sorted place for
    // this to hold.
    QCOMPARE(compact, QJsonDocument::fromJson(compact).toJson(QJsonDocument::Compact));
    const auto fromCompact = ConversationStore::StorePayload::decode(compact);
    QVERIFY(fromCompact);
    QCOMPARE(fromCompact->conversations, payload.conversations);
    QCOMPARE(fromCompact->selectedConversationID, b.id);
    // The same document with line breaks and indents, which the decoder must read although a save
    // never lays it out this way.
    const auto fromIndented =
        ConversationStore::StorePayload::decode(QJsonDocument::fromJson(compact).toJson(QJsonDocument::Indented));
    QVERIFY(fromIndented);
    QCOMPARE(fromIndented->conversations, payload.conversations);
    QCOMPARE(fromIndented->selectedConversationID, b.id);
    // The bare array has no room for a selection, so only its sessions are compared.
    const QJsonArray bare = QJsonDocument::fromJson(compact).object().value(u"conversations").toArray();
    QCOMPARE(ConversationStore::StorePayload::decode(QJsonDocument(bare).toJson())->conversations,
             payload.conversations);

    // A null selection reads as none; unknown keys are ignored.
    QByteArray withNull = compact;
    // Depends on the exact text the encoder writes for the id. If that text ever differed, nothing
    // would be replaced, the selection would still be b's id, and the check for no selection would
    // fail.
    withNull.replace("\"selectedConversationID\":\"" + Encoding::uuidText(b.id).toLatin1() + '"',
                     "\"selectedConversationID\":null");
    const auto nullSelection = ConversationStore::StorePayload::decode(withNull);
    QVERIFY(nullSelection);
    QCOMPARE(nullSelection->selectedConversationID, std::nullopt);
    QByteArray withExtra = compact;
    // Inserted just before the last byte, the closing brace, so the unknown key becomes the last
    // member of the root object.
    withExtra.insert(withExtra.size() - 1, ",\"later\":{\"x\":[1]}");
    QCOMPARE(ConversationStore::StorePayload::decode(withExtra)->conversations, payload.conversations);
}

// Variations on what follows the list of sessions: stray commas, blanks, further keys, a second
// list. No row states whether it is valid, because the test asks Qt's parser and holds the decoder
// to the same answer.
void TestConversationStore::splitFormAcceptsWhatJsonAccepts_data()
{
    QTest::addColumn<QByteArray>("file");
    // The title contains the very sequence that would close a session and the list, so each row
    // built from it also checks that string contents are not taken for structure.
    const Conversation a = session(QStringLiteral("a \"}],"), 10);
    const QByteArray one = QJsonDocument(a.toJson()).toJson(QJsonDocument::Compact);
    const QByteArray id = '"' + Encoding::uuidText(a.id).toLatin1() + '"';
    QTest::newRow("empty list") << QByteArray(R"({"conversations":[]})");
    QTest::newRow("comma after an empty list") << QByteArray(R"({"conversations":[],})");
    QTest::newRow("comma after the list") << QByteArray(R"({"conversations":[)" + one + "],}");
    QTest::newRow("comma after the last session") << QByteArray(R"({"conversations":[)" + one + ",]}");
    QTest::newRow("comma and blanks") << QByteArray(R"({"conversations":[)" + one + "], \n}");
    QTest::newRow("a key after the list") << QByteArray(R"({"conversations":[)" + one + R"(],"x":1})");
    QTest::newRow("selection") << QByteArray(R"({"conversations":[)" + one + R"(],"selectedConversationID":)" + id + "}");
    QTest::newRow("blank before the rest") << QByteArray(R"({"conversations":[)" + one + R"(] ,"x":1})");
    QTest::newRow("garbage after the object") << QByteArray(R"({"conversations":[)" + one + "]}x");
    QTest::newRow("two lists") << QByteArray(R"({"conversations":[],"conversations":[)" + one + "]}");
}

// The decoder must accept exactly the rows QJsonDocument accepts. Being more lenient would load
// files that are not JSON; being stricter would turn a readable library into a load error.
void TestConversationStore::splitFormAcceptsWhatJsonAccepts()
{
    QFETCH(QByteArray, file);
    QJsonParseError error{};
    QJsonDocument::fromJson(file, &error);
    const bool isJson = error.error == QJsonParseError::NoError;
    const auto decoded = ConversationStore::StorePayload::decode(file);
    QCOMPARE(decoded.has_value(), isJson);
    // Rejected by both, so there is nothing to write back.
    if (!decoded)
        return;
    // What is read is written back in a form that reads the same.
    const auto again = ConversationStore::StorePayload::decode(decoded->encode());
    QVERIFY(again);
    QCOMPARE(again->conversations, decoded->conversations);
    QCOMPARE(again->selectedConversationID, decoded->selectedConversationID);
}

// A damaged file has to fail as a whole. If decoding returned only the sessions before the damage,
// the next save would replace the library with that shorter list.
void TestConversationStore::damagedBytesNeverLoadPartly()
{
    Conversation a = session(QStringLiteral("a \"}]\\"), 10);
    const Conversation b = session(QStringLiteral("b"), 20);
    const QByteArray compact = ConversationStore::StorePayload{{a, b, a}, b.id}.encode();
    // Cut anywhere, as a torn write would leave it: never a shorter list.
    for (qsizetype size = 0; size < compact.size(); size += 7) {
        QString error;
        QVERIFY2(!ConversationStore::StorePayload::decode(compact.left(size), &error), qPrintable(QString::number(size)));
        QVERIFY(!error.isEmpty());
    }
    // One brace too many after a complete document, so reading up to the end of the root object is
    // not enough.
    QVERIFY(!ConversationStore::StorePayload::decode(compact + "}"));
    QByteArray broken = compact;
    // Leaves a doubled comma inside the middle session. Quotes and brackets still balance, so
    // finding where the session ends does not reveal the damage; its contents have to be parsed.
    broken.replace("\"title\":\"b\"", "\"title\":\"b\",");
    QVERIFY(!ConversationStore::StorePayload::decode(broken));
    QVERIFY(ConversationStore::StorePayload::decode(compact + "\n")); // trailing white space is fine
}

// Each row gives a file, the title selected after launch, the number of sessions, and whether the
// launch alone causes a save. A save is expected when the launch changed something: the outer
// form, the selection, the list or a message.
void TestConversationStore::launchRepairs_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("writtenAtLaunch");

    const Conversation oldPinned = session(QStringLiteral("old pinned"), 1, true);
    const Conversation newer = session(QStringLiteral("newer"), 50);
    const Conversation newest = session(QStringLiteral("newest"), 90);
    const Conversation archivedA = session(QStringLiteral("archived A"), 5, false, true);
    const Conversation archivedB = session(QStringLiteral("archived B"), 80, false, true);

    QJsonArray bare;
    for (const Conversation &c : {newer, newest})
        bare.append(c.toJson());
    QTest::newRow("older bare array") << QJsonDocument(bare).toJson() << "newest" << 2 << true;
    // The random id matches no session, so the top of the active list is chosen. That is "old
    // pinned" despite its time of 1 against 50 and 90, since pinned sessions come first.
    QTest::newRow("selection names no session")
        << fileOf({newer, oldPinned, newest}, QUuid::createUuid()) << "old pinned" << 3 << true;
    QTest::newRow("no selection") << fileOf({newer, newest}, std::nullopt) << "newest" << 2 << true;
    QTest::newRow("selection kept, nothing to clean") << fileOf({newer, newest}, newer.id) << "newer" << 2 << false;
    // Takes off the closing brace and adds the selection by hand, with the id in lower case. It
    // has to match the session and must not count as a repair, so no write follows.
    QTest::newRow("lower-case selection") << QByteArray(fileOf({newer, newest}, std::nullopt).chopped(1)
                                                        + ",\"selectedConversationID\":\""
                                                        + newer.id.toString(QUuid::WithoutBraces).toLatin1() + "\"}")
                                          << "newer" << 2 << false;
    // With no active session the first archived one in stored order is selected: "archived A" with
    // time 5, not "archived B" with time 80.
    QTest::newRow("all archived") << fileOf({archivedA, archivedB}, std::nullopt) << "archived A" << 2 << true;
    // A readable file with an empty list is handled like a first launch, with one new session. A
    // file of zero bytes is a different case and counts as unreadable.
    QTest::newRow("empty list") << fileOf({}, std::nullopt) << "New Build session" << 1 << true;

    Conversation withImage = session(QStringLiteral("with image"), 20);
    // The image data sits inside the message text. The launch takes it out and saves, although
    // list and selection need no repair.
    withImage.messages.append(
        message(MessageRole::assistant, QStringLiteral("see ![chart](data:image/png;base64,iVBORw0KGgo=) here"), 2));
    QTest::newRow("inline image") << fileOf({withImage}, withImage.id) << "with image" << 1 << true;
}

// Opens a store on each file and checks the result in memory first. Then it either waits to see
// that the file stays byte for byte the same, or waits for the write and compares it with the
// store.
void TestConversationStore::launchRepairs()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, selected);
    QFETCH(int, count);
    QFETCH(bool, writtenAtLaunch);

    TempHome home;
    writeStored(file);
    const quint64 before = inode();
    ConversationStore store;
    QVERIFY(!store.loadError());
    QCOMPARE(store.conversations().size(), count);
    QCOMPARE(selectedTitle(store), selected);
    for (const Conversation &c : store.conversations()) {
        for (const ChatMessage &m : c.messages.list())
            QVERIFY(!m.content.contains(QLatin1String("data:image")));
    }

    if (!writtenAtLaunch) {
        QVERIFY(mirl::test::waitPast(500)); // a save armed at launch has had its turn
        QCOMPARE(inode(), before);
        // The same inode rules out a replaced file; equal bytes also rule out a write into the
        // existing one.
        QCOMPARE(stored(), file);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(inode() != before, 30000);
    // Always the object form, holding what the store holds.
    const auto payload = ConversationStore::StorePayload::decode(stored());
    QVERIFY(payload);
    // Matters for the bare array row: a save does not keep the old outer form but turns it into
    // the object form.
    QVERIFY(QJsonDocument::fromJson(stored()).isObject());
    QCOMPARE(payload->conversations, asStored(store.conversations()));
    QCOMPARE(payload->selectedConversationID, store.selectedConversationID());
}

// Files that exist but cannot be read in full. Where a row has a good session it stands before the
// bad part or beside it, so a decoder that kept what it could would return something and be
// caught.
void TestConversationStore::unreadableFileIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("file");
    // A file with no bytes, which is not the same as no file: here the store reports an error,
    // whereas a missing file gives a first session.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{\"conversations\": [");
    QTest::newRow("a number") << QByteArray("42");

    QJsonObject broken = session(QStringLiteral("broken"), 1).toJson();
    broken.remove(QStringLiteral("updatedAt"));
    const QJsonObject good = session(QStringLiteral("good"), 2).toJson();
    QTest::newRow("a session without updatedAt")
        << QJsonDocument(QJsonObject{{QStringLiteral("conversations"), QJsonArray{good, broken}}}).toJson();
    // A damaged message in a file of the written form fails the whole file,
    // whichever way its sessions are read.
    const auto withMessage = [&](const QJsonValue &bad) {
        QJsonObject odd = session(QStringLiteral("odd"), 3).toJson();
        QJsonArray messages = odd.value(u"messages").toArray();
        messages.append(bad);
        odd.insert(QStringLiteral("messages"), messages);
        return QJsonDocument(QJsonObject{{QStringLiteral("conversations"), QJsonArray{good, odd}}})
            .toJson(QJsonDocument::Compact);
    };
    QJsonObject noRole = message(MessageRole::user, QStringLiteral("x")).toJson();
    noRole.remove(QStringLiteral("role"));
    QTest::newRow("a message without a role") << withMessage(noRole);
    // A date that is present but malformed fails the file. A message with no date at all is
    // accepted and dated as it is decoded, as the table for sessions not shown expects.
    QJsonObject badDate = message(MessageRole::user, QStringLiteral("x")).toJson();
    badDate.insert(QStringLiteral("createdAt"), QStringLiteral("yesterday"));
    QTest::newRow("a message with a bad date") << withMessage(badDate);
    QTest::newRow("a message that is no object") << withMessage(QStringLiteral("hello"));
    // Text that is no UUID makes the file unreadable, while a null selection, or a valid id that
    // names no session, is merely repaired at launch.
    QTest::newRow("selection that is no UUID") << QJsonDocument(QJsonObject{
        {QStringLiteral("conversations"), QJsonArray{good}},
        {QStringLiteral("selectedConversationID"), QStringLiteral("nope")}}).toJson();
}

// After a failed load the store must never write, or its nearly empty list would replace a library
// that might still be recovered. The test makes changes, lets a delayed save come due and then
// asks for the quit's save, and expects the original bytes after all of it.
void TestConversationStore::unreadableFileIsLeftAlone()
{
    QFETCH(QByteArray, file);
    TempHome home;
    writeStored(file);
    {
        ConversationStore store;
        QCOMPARE(store.loadError(), unreadableText);
        QVERIFY(store.conversations().isEmpty());
        QCOMPARE(store.selectedConversationID(), std::nullopt);

        // Work goes on in memory; nothing reaches the disk.
        store.newChat();
        QCOMPARE(store.conversations().size(), 1);
        store.appendMessage(message(MessageRole::user, QStringLiteral("hello")), store.conversations().first().id);
        store.scheduleSave(0); // the delayed save comes due
        // Turns the event loop, which the save armed with no delay needs in order to run.
        QTest::qWait(50);
        store.flushPendingSave(); // and the quit
    }
    QCOMPARE(stored(), file);
    // One entry means that no backup or half-written temporary file was left beside the original.
    QCOMPARE(QDir(AppPaths::dataDir()).entryList(QDir::Files), QStringList{QStringLiteral("conversations.json")});

    // The next launch tries the same file again.
    ConversationStore again;
    QCOMPARE(again.loadError(), unreadableText);
}

// The first column replaces the messages of a session that is not selected. The second says
// whether the store may keep that JSON text undecoded, which works only when decoding it later
// would give the same result and the load has nothing to change in it.
void TestConversationStore::sessionsNotShownStayAsRead_data()
{
    QTest::addColumn<QJsonArray>("messages");
    QTest::addColumn<bool>("keptAsRead");
    const auto object = [](MessageRole role, const QString &content) {
        return message(role, content, 5).toJson();
    };
    QTest::newRow("no messages") << QJsonArray() << true;
    QTest::newRow("unicode, emoji and escapes")
        << QJsonArray{object(MessageRole::user, QStringLiteral("✓ 👨‍👩‍👧 he\u0301llo \"q\" \\ tab\t nul\u0001 \r\n")),
                      object(MessageRole::assistant, QStringLiteral("Ünïcödé ]}, \"messages\":null"))}
        << true;
    // Five characters repeated 400000 times make a message of two million characters.
    QTest::newRow("very long text") << QJsonArray{object(MessageRole::assistant, QString(QStringLiteral("long ")).repeated(400000))}
                                    << true;
    QJsonObject call = object(MessageRole::assistant, QString());
    call.insert(QStringLiteral("toolCalls"),
                QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("c1")},
                                       {QStringLiteral("name"), QStringLiteral("run_shell")},
                                       {QStringLiteral("argumentsJSON"), QStringLiteral("{\"command\":\"ls\"}")}}});
    QJsonObject output = object(MessageRole::tool, QStringLiteral("a.txt"));
    output.insert(QStringLiteral("toolCallId"), QStringLiteral("c1"));
    QJsonObject report = object(MessageRole::user, QStringLiteral("Lane report from Docs."));
    report.insert(QStringLiteral("stageKind"), toRaw(StageKind::laneReport));
    QTest::newRow("tool calls, outputs and lane traffic") << QJsonArray{report, call, output} << true;
    // Kept exactly as an older version wrote it: ids in lower case, a key
    // this version does not know.
    QJsonObject older = object(MessageRole::user, QStringLiteral("older"));
    older.insert(QStringLiteral("id"), older.value(u"id").toString().toLower());
    // A kept message is written back as it was read, so this unknown key survives a save. Decoding
    // and encoding the message again could not be relied on to keep it.
    older.insert(QStringLiteral("later"), QJsonArray{1, 2});
    QTest::newRow("an older writer's message") << QJsonArray{older} << true;
    // Decoding again would date it anew: decoded at load, as always.
    QJsonObject undated = object(MessageRole::user, QStringLiteral("undated"));
    undated.remove(QStringLiteral("createdAt"));
    QTest::newRow("a message without a date") << QJsonArray{undated} << false;
    // The load takes the image data out (and saves): decoded at load.
    QTest::newRow("inline image data")
        << QJsonArray{object(MessageRole::user, QStringLiteral("see ![x](data:image/png;base64,AAAA) here"))} << false;
}

// The selected session is decoded at load while the others may stay as raw JSON until they are
// needed. The test checks that this cannot be noticed from outside: the sessions compare equal to
// a full parse, a save gives back the same bytes, and an edit switches the session to its decoded
// messages.
void TestConversationStore::sessionsNotShownStayAsRead()
{
    QFETCH(QJsonArray, messages);
    QFETCH(bool, keptAsRead);
    TempHome home;
    const Conversation shown = session(QStringLiteral("shown"), 30);
    QJsonObject odd = session(QStringLiteral("odd"), 20).toJson();
    odd.insert(QStringLiteral("messages"), messages);
    const Conversation other = session(QStringLiteral("other"), 10);
    // The shown session comes first and is selected, the one under test is at index 1, and an
    // ordinary one at index 2 serves as the control. The later checks rely on these positions.
    const QJsonObject root{{QStringLiteral("conversations"), QJsonArray{shown.toJson(), odd, other.toJson()}},
                           {QStringLiteral("selectedConversationID"), Encoding::uuidText(shown.id)}};
    const QByteArray file = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // What the whole parse of the same document gives, session by session.
    const auto expected = ConversationStore::StorePayload::decode(QJsonDocument(root).toJson(QJsonDocument::Indented));
    QVERIFY(expected);
    const auto sameSessions = [&](const QList<Conversation> &sessions) {
        if (keptAsRead)
            return sessions == expected->conversations;
        // An undated message is dated when it is decoded: compare the rest.
        QList<Conversation> a = sessions;
        QList<Conversation> b = expected->conversations;
        for (QList<Conversation> *list : {&a, &b}) {
            for (Conversation &c : *list)
                for (ChatMessage &m : c.messages.edit())
                    m.createdAt = QDateTime();
        }
        return a.size() == b.size() && a.at(1).messages.size() == b.at(1).messages.size();
    };
    writeStored(file);
    {
        ConversationStore store;
        QCOMPARE(store.loadError(), std::nullopt);
        QCOMPARE(store.conversations().size(), 3);
        QCOMPARE(store.conversations().at(1).messages.isCompact(), keptAsRead);
        // The control is plain and not selected, so it stays undecoded in each row, whatever the
        // middle session holds.
        QVERIFY(store.conversations().at(2).messages.isCompact());
        QVERIFY(!store.conversations().at(0).messages.isCompact()); // the shown one is decoded
        QCOMPARE(store.conversations().at(1).messages.size(), messages.size());
        QVERIFY(sameSessions(store.conversations()));
        // Comparing and the sidebar's first prompt decode nothing for good.
        QCOMPARE(store.conversations().at(1).messages.isCompact(), keptAsRead);
        QCOMPARE(store.conversations().at(2).messages.firstUserPrompt(), QStringLiteral("other question"));
        QVERIFY(store.conversations().at(2).messages.isCompact());

        // A save writes what was kept as it was read.
        store.flushPendingSave();
        // Left out for the other rows, because their load already changed the message, by dating
        // it or by taking the image out, and the file is then rightly different.
        if (keptAsRead) {
            QCOMPARE(stored(), file);
            QVERIFY(stored().contains(QJsonDocument(messages).toJson(QJsonDocument::Compact)));
        }
    }
    ConversationStore again;
    QCOMPARE(again.loadError(), std::nullopt);
    QVERIFY(sameSessions(again.conversations()));
    // A session changed after it was read is written from its messages.
    ChatMessage added = message(MessageRole::assistant, QStringLiteral("added"), 9);
    again.appendMessage(added, again.conversations().at(1).id);
    // The kept text no longer matches the messages after the append. Were it still there, the next
    // save would write it and lose the added message.
    QVERIFY(!again.conversations().at(1).messages.keptJson());
    again.flushPendingSave();
    ConversationStore third;
    QCOMPARE(third.conversations().at(1).messages.size(), messages.size() + 1);
    QCOMPARE(third.conversations().at(1).messages.list().last(), added);
    // The earlier messages must be unchanged as well, since this save wrote them from decoded
    // objects instead of from the kept text.
    QCOMPARE(third.conversations().at(1).messages.list().mid(0, messages.size()),
             again.conversations().at(1).messages.list().mid(0, messages.size()));
}

// The store keeps sessions in stored order and works out the shown order when asked. b and d share
// the time 30, so their order shows that the sort is stable. f is both pinned and archived and
// must appear only in the archive.
void TestConversationStore::listOrder()
{
    TempHome home;
    ManualClock clock(at(1000));
    const Conversation a = session(QStringLiteral("a"), 10);
    const Conversation b = session(QStringLiteral("b"), 30);
    const Conversation c = session(QStringLiteral("c"), 20, true);
    const Conversation d = session(QStringLiteral("d"), 30);
    const Conversation e = session(QStringLiteral("e"), 5, false, true);
    const Conversation f = session(QStringLiteral("f"), 40, true, true);
    writeStored(fileOf({a, b, c, d, e, f}, a.id));
    ConversationStore store(clock);

    // Pinned first, newest first, equal times in stored order; archived apart.
    QCOMPARE(titles(store.activeConversations()), (QStringList{"c", "b", "d", "a"}));
    QCOMPARE(titles(store.archivedConversations()), (QStringList{"f", "e"}));

    // A pinned session stays on top however old; archiving unpins.
    store.togglePin(a.id);
    // Both a and c are pinned now. a was last changed at 10 and c at 20, so a can stand first only
    // because the toggle stamped it with the clock's time.
    QCOMPARE(titles(store.activeConversations()), (QStringList{"a", "c", "b", "d"}));
    clock.advance(1000);
    store.archive(c.id);
    QVERIFY(!store.conversations().at(*store.index(c.id)).isPinned);
    // c had the time 20 and f has 40. c leads because archiving stamped it too.
    QCOMPARE(titles(store.archivedConversations()), (QStringList{"c", "f", "e"}));
    // Still 3, counting a, b, c, d from zero: pinning and archiving change the shown order but
    // move nothing in the stored list, which is what index() refers to.
    QCOMPARE(*store.index(d.id), 3);
    QCOMPARE(store.index(QUuid::createUuid()), std::nullopt);
}

void TestConversationStore::reloadKeepsOrderOfSameSecond()
{
    TempHome home;
    // Starts a tenth of a second into the second, so that advancing by 700 ms gives 800 ms and
    // stays within it.
    ManualClock clock(at(100).addMSecs(100));
    {
        ConversationStore store(clock);
        const QUuid first = store.conversations().first().id;
        // A new session goes to the front of the stored list, so the stored order is now second,
        // first. That is the order expected after the reload.
        store.newChat();
        const QUuid second = store.conversations().first().id;
        store.rename(second, QStringLiteral("second"));
        clock.advance(700); // the same second, later in memory
        store.rename(first, QStringLiteral("first"));
        // In memory the times still differ, 100 ms against 800 ms, so the session renamed last
        // comes first.
        QCOMPARE(titles(store.activeConversations()), (QStringList{"first", "second"}));
        store.flushPendingSave();
    }
    ConversationStore store(clock);
    for (const Conversation &c : store.conversations())
        QCOMPARE(c.updatedAt.time().msec(), 0);
    // Equal after the cut to whole seconds: stored order decides.
    QCOMPARE(titles(store.activeConversations()), (QStringList{"second", "first"}));
}

void TestConversationStore::rename()
{
    TempHome home;
    ManualClock clock(at(1000));
    const Conversation a = session(QStringLiteral("a"), 10);
    const Conversation b = session(QStringLiteral("b"), 20);
    writeStored(fileOf({a, b}, a.id));
    ConversationStore store(clock);

    // Nothing is left after trimming, so the call is ignored altogether: the title stays and the
    // time is not stamped.
    store.rename(a.id, QStringLiteral(" \n\t "));
    QCOMPARE(store.conversations().at(0).title, QStringLiteral("a"));
    QCOMPARE(store.conversations().at(0).updatedAt, at(10));

    // 199 letters and one family emoji, which a reader sees as 200 characters. The title is cut to
    // the first 120, all of them letters.
    const QString long200 = QString(199, u'x') + QStringLiteral("👨‍👩‍👧");
    store.rename(b.id, long200);
    QCOMPARE(store.conversations().at(1).title, QString(120, u'x'));

    // White space is trimmed at both ends only, and the flag, made of two code points, comes
    // through whole.
    store.rename(a.id, QStringLiteral("  café 🇩🇪\n"));
    QCOMPARE(store.conversations().at(0).title, QStringLiteral("café 🇩🇪"));

    // The same title again still stamps the time and moves it up.
    clock.advance(5000);
    store.rename(b.id, QString(120, u'x'));
    // b was stamped five seconds after a, so it moves to the top although its title did not
    // change.
    QCOMPARE(store.activeConversations().first().id, b.id);
    QCOMPARE(store.conversations().at(1).updatedAt, clock.now());

    // An unknown id changes nothing and creates no session.
    store.rename(QUuid::createUuid(), QStringLiteral("nobody"));
    QCOMPARE(titles(store.conversations()), (QStringList{QStringLiteral("café 🇩🇪"), QString(120, u'x')}));
}

// A fork is a new session with the content of the old one. Title, flags, dates and all ids are its
// own, while the model input, the last response id, the project path and the message texts are
// carried over.
void TestConversationStore::forkCopiesSession()
{
    TempHome home;
    ManualClock clock(at(1000));
    Conversation source = session(QStringLiteral("Plan"), 10, true);
    source.isUnread = true;
    source.modelInputJSON = QByteArray("[{\"role\":\"user\"}]");
    source.lastResponseId = QStringLiteral("resp_1");
    source.projectPath = QStringLiteral("/work/p");
    source.messages.append(message(MessageRole::assistant, QStringLiteral("answer"), 2));
    Conversation already = session(QStringLiteral("Plan (fork)"), 5);
    writeStored(fileOf({source, already}, source.id));
    ConversationStore store(clock);

    store.fork(source.id);
    const Conversation copy = store.conversations().first();
    QCOMPARE(store.conversations().size(), 3);
    // The copy goes to the front of the list and becomes the selected session.
    QCOMPARE(store.selectedConversationID(), copy.id);
    QVERIFY(copy.id != source.id);
    QCOMPARE(copy.title, QStringLiteral("Plan (fork)"));
    QVERIFY(!copy.isPinned && !copy.isArchived && !copy.isUnread);
    QCOMPARE(copy.createdAt, clock.now());
    QCOMPARE(copy.updatedAt, clock.now());
    QCOMPARE(copy.modelInputJSON, source.modelInputJSON);
    QCOMPARE(copy.lastResponseId, source.lastResponseId);
    QCOMPARE(copy.projectPath, source.projectPath);
    QCOMPARE(copy.messages.size(), source.messages.size());
    for (qsizetype i = 0; i < copy.messages.size(); ++i) {
        QVERIFY(copy.messages.list().at(i).id != source.messages.list().at(i).id);
        // Gives the copied message the id of its original, so that one comparison covers all the
        // other fields, its date included.
        ChatMessage same = copy.messages.list().at(i);
        same.id = source.messages.list().at(i).id;
        QCOMPARE(same, source.messages.list().at(i));
    }
    // Pushed to index 1 by the copy. It is still marked unread, so neither being selected at
    // launch nor being forked clears the mark.
    QCOMPARE(store.conversations().at(1), source); // the source is untouched

    store.fork(already.id);
    // A title that already ends in "(fork)" does not get the suffix a second time.
    QCOMPARE(store.conversations().first().title, QStringLiteral("Plan (fork)"));
}

// Follows the selection through a series of removals in which each step starts from the state the
// last one left. Deleting falls back on archived sessions when no active one is left, but
// archiving the last active session makes a new one instead.
void TestConversationStore::deleteAndArchiveMoveSelection()
{
    TempHome home;
    ManualClock clock(at(1000));
    const Conversation a = session(QStringLiteral("a"), 10);
    const Conversation b = session(QStringLiteral("b"), 30);
    const Conversation c = session(QStringLiteral("c"), 20);
    const Conversation x = session(QStringLiteral("x"), 50, false, true);
    const Conversation y = session(QStringLiteral("y"), 60, false, true);
    writeStored(fileOf({a, b, x, c, y}, a.id));
    ConversationStore store(clock);

    // Deleting the selected session selects the top active one.
    store.deleteConversation(a.id);
    // b has the time 30 and c has 20, so b is at the top of the active list.
    QCOMPARE(selectedTitle(store), QStringLiteral("b"));
    // Deleting one that is not selected leaves the selection.
    store.deleteConversation(c.id);
    QCOMPARE(selectedTitle(store), QStringLiteral("b"));
    // The last active one: the first archived in stored order, no new session.
    store.deleteConversation(b.id);
    // x is chosen over the more recent y, 50 against 60, because the archive is searched in stored
    // order here, not by date.
    QCOMPARE(selectedTitle(store), QStringLiteral("x"));
    QCOMPARE(titles(store.conversations()), (QStringList{"x", "y"}));

    // Archiving the selected last active session makes a new one.
    store.newChat();
    const QUuid fresh = store.conversations().first().id;
    store.archive(fresh);
    // The two archived sessions, the one just archived and its replacement.
    QCOMPARE(store.conversations().size(), 4);
    QCOMPARE(selectedTitle(store), QStringLiteral("New Build session"));
    QVERIFY(store.selectedConversationID() != fresh);

    // Deleting everything leaves exactly one new session, selected.
    const QList<Conversation> all = store.conversations();
    for (const Conversation &session : all)
        store.deleteConversation(session.id);
    QCOMPARE(store.conversations().size(), 1);
    QCOMPARE(selectedTitle(store), QStringLiteral("New Build session"));

    // Archiving a session that is not selected keeps the selection.
    const QUuid kept = store.conversations().first().id;
    store.newChat();
    // newChat() has selected the new session, so the selection must be put back first. Otherwise
    // the next line would archive the selected one.
    store.select(kept);
    store.archive(store.conversations().first().id);
    QCOMPARE(store.selectedConversationID(), kept);
}

// The rows vary two independent outcomes. The title changes only when it is a known placeholder
// and a user message with some text arrives. The unread mark depends only on whether the session
// is selected.
void TestConversationStore::appendMessage_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<bool>("unread");

    const int user = int(MessageRole::user);
    const int assistant = int(MessageRole::assistant);
    // The new title is the first line of the prompt, trimmed: the spaces in front and the whole
    // second line are dropped.
    QTest::newRow("placeholder, user") << "New Chat" << user << "  Fix the login bug\nplease  " << true
                                       << "Fix the login bug" << false;
    QTest::newRow("other placeholder") << "New build" << user << "Hello" << false << "Hello" << true;
    QTest::newRow("real title stays") << "Login bug" << user << "Another question" << true << "Login bug" << false;
    QTest::newRow("assistant never retitles") << "New session" << assistant << "Sure" << false << "New session"
                                              << true;
    // Placeholders are matched with regard to case, so "new chat" counts as a title somebody
    // chose.
    QTest::newRow("case differs") << "new chat" << user << "Hello" << true << "new chat" << false;
    QTest::newRow("blank prompt") << "New Build session" << user << " \n " << true << "New Build session" << false;
}

void TestConversationStore::appendMessage()
{
    QFETCH(QString, title);
    QFETCH(int, role);
    QFETCH(QString, content);
    QFETCH(bool, selected);
    QFETCH(QString, expectedTitle);
    QFETCH(bool, unread);

    TempHome home;
    ManualClock clock(at(1000));
    Conversation target = session(title, 10);
    // The starting mark is the opposite of the expected one: unread if selected, read if not. Each
    // row therefore fails if the append leaves the mark alone.
    target.isUnread = selected; // the append decides the mark either way
    const Conversation other = session(QStringLiteral("other"), 20);
    writeStored(fileOf({target, other}, selected ? target.id : other.id));
    ConversationStore store(clock);

    const ChatMessage added = message(MessageRole(role), content, 77);
    store.appendMessage(added, target.id);
    const Conversation after = store.conversations().first();
    QCOMPARE(after.messages.list().last(), added);
    QCOMPARE(after.title, expectedTitle);
    QCOMPARE(after.isUnread, unread);
    // The time comes from the store's clock at 1000, not from the message, which is dated 77 and
    // keeps that date.
    QCOMPARE(after.updatedAt, clock.now());
}

// Replacing messages differs from appending in one respect: it leaves the unread mark of a
// selected session as it was, where an append clears it. The second half covers select(), which
// clears the mark and takes any id, known or not.
void TestConversationStore::replaceMessagesAndSelect()
{
    TempHome home;
    ManualClock clock(at(1000));
    Conversation a = session(QStringLiteral("a"), 10);
    a.isUnread = true;
    Conversation b = session(QStringLiteral("b"), 20);
    writeStored(fileOf({a, b}, a.id));
    ConversationStore store(clock);

    const QList<ChatMessage> replacement{message(MessageRole::user, QStringLiteral("q")),
                                         message(MessageRole::assistant, QStringLiteral("a"))};
    store.replaceMessages(replacement, a.id); // selected: the mark stays as it was
    QCOMPARE(store.conversations().at(0).messages, replacement);
    QVERIFY(store.conversations().at(0).isUnread);
    QCOMPARE(store.conversations().at(0).updatedAt, clock.now());
    store.replaceMessages(replacement, b.id); // not selected: marked unread
    QVERIFY(store.conversations().at(1).isUnread);

    // Selecting marks read; selecting an unknown id still moves the selection.
    QSignalSpy selection(&store, &ConversationStore::selectedConversationIDChanged);
    store.select(b.id);
    QVERIFY(!store.conversations().at(1).isUnread);
    QCOMPARE(selection.size(), 1);
    store.select(b.id);
    // Selecting the same session again changes nothing and so sends no second signal.
    QCOMPARE(selection.size(), 1);
    const QUuid nobody = QUuid::createUuid();
    store.select(nobody);
    QCOMPARE(store.selectedConversationID(), nobody);
    QCOMPARE(store.selectedConversation(), std::nullopt);
    store.flushPendingSave();
    // The unknown id is written just as it is. Only a later launch replaces it with a real
    // session.
    QCOMPARE(ConversationStore::StorePayload::decode(stored())->selectedConversationID, nobody);
}

// updateConversation() runs the caller's function on the stored session and sends one change
// signal, but does not stamp a time or arm a save. A caller that wants the edit on disk has to
// call scheduleSave() itself.
void TestConversationStore::editsInPlaceAddNothing()
{
    TempHome home;
    ManualClock clock(at(1000));
    const Conversation a = session(QStringLiteral("a"), 10);
    writeStored(fileOf({a}, a.id));
    const quint64 before = inode();
    ConversationStore store(clock);
    QSignalSpy changed(&store, &ConversationStore::conversationsChanged);

    QVERIFY(store.updateConversation(a.id, [](Conversation &c) { c.boundModel = QStringLiteral("mirl-4.3"); }));
    QVERIFY(!store.updateConversation(QUuid::createUuid(), [](Conversation &) {}));
    // One signal for two calls, so the call with an unknown id, which returned false, sent none.
    QCOMPARE(changed.size(), 1);
    const Conversation edited = store.conversations().first();
    QCOMPARE(edited.boundModel, QStringLiteral("mirl-4.3"));
    QCOMPARE(edited.updatedAt, at(10)); // no stamp added
    QVERIFY(mirl::test::waitPast(450));
    QCOMPARE(inode(), before); // the editing part schedules the save
    store.scheduleSave(ConversationStore::saveDelay);
    QTRY_VERIFY_WITH_TIMEOUT(inode() != before, 30000);
    QCOMPARE(ConversationStore::StorePayload::decode(stored())->conversations.first().boundModel,
             QStringLiteral("mirl-4.3"));
}

// A separate process saves a growing file in a loop and is killed without warning. Whatever moment
// the kill hits, the file must hold one complete state, earlier or later. The same home is used
// for each round, so every child starts from the library the last one left and has more to write.
void TestConversationStore::killDuringSaveNeverTearsFile()
{
    TempHome home;
    // Different waits let the kill land at different points of the child's writing.
    for (int delay : {30, 80, 150, 260}) {
        QProcess child;
        child.start(QStringLiteral(CONVERSATION_WRITER_CHILD), {});
        QVERIFY(child.waitForStarted());
        // The child prints its line only after its first save has returned, so from here on a
        // complete file exists.
        QVERIFY(child.waitForReadyRead(mirl::test::patient(10000)));
        QTest::qWait(delay);
        child.kill(); // SIGKILL, most likely in the middle of a write
        QVERIFY(child.waitForFinished(mirl::test::patient(5000)));

        QString error;
        const auto payload = ConversationStore::StorePayload::decode(stored(), &error);
        QVERIFY2(payload, qPrintable(error));
        QVERIFY(!payload->conversations.isEmpty());
        for (const ChatMessage &m : payload->conversations.first().messages.list()) {
            QCOMPARE(m.content.size(), 256 * 1024);
            // The child fills each message with one repeated letter and moves on to the next
            // letter every round. A message mixed from two rounds would hold a second letter and
            // fail this count.
            QCOMPARE(m.content.count(m.content.at(0)), m.content.size());
        }
        // Goes through the store's own load as well as the decoder, on the very file the kill
        // left.
        ConversationStore reloaded;
        QVERIFY(!reloaded.loadError());
    }
}


void TestConversationStore::failedWritesKeepTheLastGoodFiles_data()
{
    QTest::addColumn<bool>("readOnly"); // else the disk is full
    QTest::addColumn<int>("leftKilobytes"); // room a write finds before the disk is full
    QTest::addColumn<int>("messageBytes");
    QTest::addColumn<QString>("reason"); // the system's, in the notice
    // A message of a few kilobytes: the file's last bytes wait in a buffer
    // until the file is committed. A big one on a disk with a little room:
    // the write is cut short by the system midway.
    QTest::newRow("full disk") << false << 0 << 3000 << QStringLiteral("No space left on device");
    QTest::newRow("nearly full disk") << false << 64 << 300 * 1024 << QStringLiteral("No space left on device");
    QTest::newRow("read-only folder") << true << 0 << 3000 << QStringLiteral("Read-only file system");
}

// Writes good files for the store and the journal, makes the disk refuse writes, and checks that
// each kind of write reports its failure while the good files stay as they were. The store keeps
// its changes in memory, so once the disk accepts writes again the next save catches up.
void TestConversationStore::failedWritesKeepTheLastGoodFiles()
{
    QFETCH(bool, readOnly);
    QFETCH(int, leftKilobytes);
    QFETCH(int, messageBytes);
    QFETCH(QString, reason);
    TempHome home;
    // Has to be in place before the store and the journal are made, so that all their files land
    // on the small disk.
    SmallDisk disk(AppPaths::dataDir(), 1024);
    // Not every machine lets a test mount a file system; there it is skipped with the reason
    // instead of failing.
    if (!disk.mounted())
        QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + disk.why()));
    ManualClock clock;
    ConversationStore store(clock);
    LiveTurnJournal journal(LiveTurnJournal::defaultFolder());
    store.flushPendingSave();
    const QUuid id = store.conversations().first().id;
    ChatMessage first;
    first.content = QStringLiteral("First words");
    store.appendMessage(first, id);
    store.flushPendingSave();
    // Later compared byte for byte, so even a partial write or a shorter file would be noticed.
    const QByteArray good = stored();
    QVERIFY(ConversationStore::StorePayload::decode(good));
    LiveTurn turn;
    turn.sessionID = id;
    turn.steps = {first};
    QVERIFY(journal.writeNow(turn));
    const QByteArray goodTurn = TempHome::read(journal.path(turn.turnID));

    QVERIFY(readOnly ? disk.setReadOnly(true) : disk.fillLeaving(leftKilobytes));
    ChatMessage second;
    second.content = QString(messageBytes, QLatin1Char('w'));
    store.appendMessage(second, id);
    bool afterSave = false;
    // Registered after the append, while its save is still waiting. The callback is for a save
    // that succeeds: it has to stay silent through both failures and be kept until the disk works
    // again.
    store.afterNextSave([&afterSave] { afterSave = true; });
    QSignalSpy failed(&store, &ConversationStore::saveErrorChanged);
    // Turns the event loop until the delayed save has run and failed.
    QVERIFY(failed.wait(30000));
    // Only the start of the notice is fixed, up to the system's reason and its full stop.
    QVERIFY2(store.saveError()->startsWith(QStringLiteral("Could not save sessions: ") + reason + QLatin1Char('.')),
             qPrintable(*store.saveError()));
    QVERIFY(!afterSave);
    // The quit's write fails the same way.
    store.flushPendingSave();
    QCOMPARE(stored(), good);
    QVERIFY(!afterSave);

    // A turn's record and a kept send are not written, and what was written
    // before stays whole.
    LiveTurn later = turn;
    later.steps.append(second);
    QVERIFY(!journal.writeNow(later));
    // Gives no result to check here, unlike writeNow(), so its effect is judged by the files after
    // waitForWrites().
    journal.write(later);
    LiveTurn send;
    send.steps = {second};
    QString why;
    QVERIFY(!journal.keepSend(send, &why));
    QVERIFY(!why.isEmpty());
    // Needed before the files are examined: a write still under way could change the record or the
    // folder listing after the check.
    journal.waitForWrites();
    QCOMPARE(TempHome::read(journal.path(turn.turnID)), goodTurn);
    // Nothing was left behind, cut or empty.
    QCOMPARE(QDir(AppPaths::dataDir()).entryList(QDir::Files),
             QStringList{QStringLiteral("conversations.json")});
    QCOMPARE(QDir(journal.folder()).entryList(QDir::Files), QStringList{QFileInfo(journal.path(turn.turnID)).fileName()});

    // With room again, the next save writes everything and tells so.
    QVERIFY(readOnly ? disk.setReadOnly(false) : (disk.drain(), true));
    // The rename arms an ordinary delayed save, which writes the whole state, including the
    // message the failed saves could not store.
    store.rename(id, QStringLiteral("Saved again"));
    QTRY_VERIFY_WITH_TIMEOUT(afterSave, 30000);
    QVERIFY(!store.saveError());
    const auto payload = ConversationStore::StorePayload::decode(stored());
    QVERIFY(payload);
    QCOMPARE(payload->conversations.first().messages.list().last().content, second.content);
}

// While the library is being read in the background the store looks empty, but it accepts edits,
// even for ids it does not know yet. They are kept and applied once the sessions are in. Until
// then no save may run, since it would replace the library with an almost empty list.
void TestConversationStore::backgroundLoadReplaysEditsOverTheLibrary()
{
    TempHome home;
    ManualClock clock(at(1000));
    const Conversation a = session(QStringLiteral("A"), 20);
    const Conversation b = session(QStringLiteral("B"), 10);
    const QByteArray original = fileOf({a, b}, a.id);
    writeStored(original);
    const quint64 before = inode();

    LoadGate gate;
    ConversationStore store(clock, gate.loading());
    QSignalSpy loaded(&store, &ConversationStore::loaded);
    QVERIFY(!store.isLoaded());
    // Empty because the reader is still waiting at the gate, not because the file is.
    QVERIFY(store.conversations().isEmpty());
    QCOMPARE(store.selectedConversationID(), std::nullopt);

    // Edits made before the library is in wait for it; nothing is written,
    // neither by a save that comes due nor by a quit.
    store.appendMessage(message(MessageRole::user, QStringLiteral("typed at once")), a.id);
    store.rename(b.id, QStringLiteral("Renamed"));
    store.newChat();
    store.scheduleSave(0);
    QTest::qWait(100);
    store.flushPendingSave();
    QCOMPARE(inode(), before);
    QCOMPARE(stored(), original);

    gate.open();
    QVERIFY(loaded.wait(mirl::test::patient(5000)));
    QVERIFY(store.isLoaded());
    // The new session stands in front, as it would with a library already loaded, and the rename
    // has reached B.
    QCOMPARE(titles(store.conversations()),
             (QStringList{QStringLiteral("New Build session"), QStringLiteral("A"), QStringLiteral("Renamed")}));
    QCOMPARE(store.selectedConversationID(), store.conversations().first().id);
    const Conversation typed = store.conversations().at(1);
    // The message session() put in and the typed one. Three would mean the waiting edit had been
    // applied twice.
    QCOMPARE(typed.messages.size(), 2); // delivered once
    QCOMPARE(typed.messages.list().last().content, QStringLiteral("typed at once"));

    // Now the whole library and the edits are written.
    store.flushPendingSave();
    const auto reread = ConversationStore::StorePayload::decode(stored());
    QVERIFY(reread);
    QCOMPARE(titles(reread->conversations), titles(store.conversations()));
    QCOMPARE(reread->conversations.at(1).messages.size(), 2);
}

// A load held for its start reads nothing until asked: edits wait as during
// the read, and a second ask starts nothing more.
void TestConversationStore::heldLoadStartsWhenAsked()
{
    TempHome home;
    const Conversation a = session(QStringLiteral("A"), 20);
    writeStored(fileOf({a}, a.id));
    // Counted on the loading side and read here, hence the atomic. The callback holds its own
    // reference, so the counter lasts as long as the store may call it.
    auto reads = std::make_shared<QAtomicInt>(0);
    ConversationStore::Loading loading;
    loading.inBackground = true;
    loading.backgroundFromBytes = 0;
    loading.awaitStart = true;
    loading.beforeRead = [reads] { reads->fetchAndAddRelaxed(1); };
    ConversationStore store(Clock::system(), loading);
    QSignalSpy loaded(&store, &ConversationStore::loaded);
    store.appendMessage(message(MessageRole::user, QStringLiteral("typed at once")), a.id);
    // Time enough for a load that started by itself to show up in the count.
    QTest::qWait(100);
    QVERIFY(!store.isLoaded());
    QCOMPARE(reads->loadRelaxed(), 0);

    store.startLoading();
    store.startLoading();
    QVERIFY(loaded.wait(mirl::test::patient(5000)));
    QCOMPARE(reads->loadRelaxed(), 1);
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(store.conversations().size(), 1);
    QCOMPARE(store.conversations().first().messages.list().last().content, QStringLiteral("typed at once"));
}

// The ways a background load can end other than with a full library: the store goes away first,
// the file is corrupt, or there is no file. Empty bytes mean here that no file is written at all.
void TestConversationStore::backgroundLoadEnds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("quitWhileLoading");
    const Conversation a = session(QStringLiteral("A"), 20);
    QTest::newRow("quit during the load") << fileOf({a}, a.id) << true;
    QTest::newRow("corrupt library") << QByteArray(R"({"conversations":[{"title":)") << false;
    QTest::newRow("empty home") << QByteArray() << false;
}

// In the first two rows the file must end up exactly as it began, whatever was edited or flushed
// in between. The third has no file to protect and must behave like a first launch.
void TestConversationStore::backgroundLoadEnds()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, quitWhileLoading);
    TempHome home;
    if (!file.isEmpty())
        writeStored(file);

    LoadGate gate;
    // Opened ahead of time for the rows that should load without stopping; the semaphore keeps the
    // permit until the reader asks for it.
    if (!quitWhileLoading)
        gate.open();
    {
        ConversationStore store(Clock::system(), gate.loading());
        QSignalSpy loaded(&store, &ConversationStore::loaded);
        if (quitWhileLoading) {
            store.newChat();
            store.flushPendingSave(); // the quit writes nothing
            // The block ends right after this, so the store is destroyed while its load may still
            // be running, and the new session made above is dropped with it.
            gate.open();              // and the store goes before the library is in
        } else if (file.isEmpty()) {
            // Nothing to read: a first session at once, written as ever.
            QVERIFY(store.isLoaded());
            QCOMPARE(store.conversations().size(), 1);
            store.flushPendingSave();
            QVERIFY(ConversationStore::StorePayload::decode(stored()));
            // Leaves before the last comparison, because this row is meant to write a file.
            return;
        } else {
            QVERIFY(loaded.wait(mirl::test::patient(5000)));
            QCOMPARE(store.loadError(), unreadableText);
            QVERIFY(store.conversations().isEmpty());
            store.newChat();
            // After a corrupt library this flush must write nothing, just as when the file is read
            // without a background load.
            store.flushPendingSave();
        }
    }
    QCOMPARE(stored(), file);
}

// Runs the tests under a QCoreApplication, which supplies the event loop that timers and
// background loads need, without requiring a display.
QTEST_GUILESS_MAIN(TestConversationStore)
#include "tst_conversation_store.moc"
