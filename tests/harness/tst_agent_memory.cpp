/*
 * Exercises the AgentMemoryStore functions against real files, one throwaway home folder per test
 * function or data row. A test seeds the store through its own calls or by writing raw bytes,
 * calls one function, then compares the returned sentence and the exact text of the files on disk.
 * Card.md, Work.md and Memories.md hold one agent, the archive folder takes lines that leave a
 * list, and Wall.md is shared by all agents. Tests on refusals often compare folder snapshots too,
 * and two tests cut a save short by killing the writer and by filling the disk.
 */
#include "HarnessFixture.h"
#include "harness/AgentMemoryStore.h"
#include "platform/AppPaths.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

using namespace HarnessFixture;
namespace Memory = AgentMemoryStore;

// The data tables carry these types through Qt's meta-type system from addColumn to QFETCH. An
// empty optional in a row stands for "no answer" or "argument not given", which a plain value
// could not tell apart from 0 or an empty text.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Both heads end in a blank line, so a whole expected file is the head followed directly by
// bullets(). They have to match the store's wording byte for byte; a changed sentence there breaks
// many tests at once.
const QString kWorkHead = QStringLiteral("# Work\n\nLast work done stays on top. The agent does not reorder this list. "
                                         "Ten lines, then the oldest is archived.\n\n");
const QString kMemoriesHead =
    QStringLiteral("# Top 10 Memories\n\nThe agent orders these. A line is here so a person can read it and feel who you "
                   "have been together. Not a work recap.\n\n");

// Counts from 1, so the number in a line is its place as a person reads it and one more than its
// index: numberedLines("m", 3) gives m1, m2, m3, with m3 at index 2. The drop and place tests lean
// on that offset.
QStringList numberedLines(const QString &prefix, int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(prefix + QString::number(i));
    return lines;
}

// Ends each entry with a newline, the last one included, as the list files do. An empty list gives
// an empty text, so a head alone is the expected file for a list without entries.
QString bullets(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += QStringLiteral("- ") + line + QLatin1Char('\n');
    return text;
}

} // namespace

// Each private slot is a test that Qt Test finds by name, and a slot ending in _data fills the
// table for the test of the same name. init and cleanup run around every row, not just every
// function, so rows cannot see each other's files.
class TestAgentMemory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void rootIsInTheDataFolder();
    void safeNames_data();
    void safeNames();
    void listKinds_data();
    void listKinds();
    void cardFiles();
    void cardReading();
    void bulletLines();
    void archives();
    void wall();
    void rosterAndCard();
    void listFilesAndDeletion();
    void loadedCardText();
    void carve();
    void noteWork();
    void oneLineReadsBackWhole_data();
    void oneLineReadsBackWhole();
    void noteHighlight();
    void noteHighlightDrop_data();
    void noteHighlightDrop();
    void noteHighlightPlace_data();
    void noteHighlightPlace();
    void orderList();
    void recall();
    void handEditedListsKeepTheirOverflow();
    void unreadableFilesAreKeptAside();
    void aSaveKilledMidwayShowsOneSave();
    void aFullDiskSavesNothingAndSaysSo_data();
    void aFullDiskSavesNothingAndSaysSo();
    void choices_data();
    void choices();

private:
    // Asks for the root on each call instead of keeping it, because the home folder behind it is
    // replaced between tests.
    QString file(const QString &relative) const { return join(Memory::baseURL(), relative); }
    // Puts a memory list in place without going through noteHighlight, so no duplicate or limit
    // rule applies and no Wall line is written. Loading first keeps the agent's other fields;
    // saving a fresh Card would blank the who, mark and work lines.
    void memories(const QString &name, const QStringList &lines) const
    {
        Memory::Card card = Memory::loadCard(name);
        card.memories = lines;
        Memory::save(card, name);
    }

    // Owns the home folder for the length of one test. The store's root lies below its path, so
    // this has to be alive before any store call.
    std::unique_ptr<TempHome> m_home;
};

// Starts every test and row with no agents at all, which is why replies such as "1 of 10" can be
// written out in full.
void TestAgentMemory::init()
{
    m_home = std::make_unique<TempHome>();
}

// Qt Test calls this after a failed or skipped test too. Letting go of the home here matters for
// order: make_unique in init builds the new TempHome before the assignment destroys the old one,
// so without this reset the two would overlap.
void TestAgentMemory::cleanup()
{
    m_home.reset();
}

void TestAgentMemory::rootIsInTheDataFolder()
{
    QCOMPARE(Memory::baseURL(), m_home->path() + QStringLiteral("/.local/share/com.qelvon.MirlMac/Agent Memories"));
    // Asking for the path must leave the disk alone; only the ensureRoot call below may create the
    // folder.
    QVERIFY(!QFileInfo::exists(Memory::baseURL()));
    Memory::ensureRoot();
    QVERIFY(QFileInfo(Memory::baseURL()).isDir());
}

// A safe name becomes a folder name, so anything that could point outside the root must give no
// value. Accepted names come back trimmed, which is why the expected column is a text and not a
// yes or no.
void TestAgentMemory::safeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<QString>>("safe");
    const auto none = std::optional<QString>();
    const QString forty = QStringLiteral("a").repeated(40);
    QTest::newRow("trimmed") << QStringLiteral(" \n Ada Lane \t") << std::optional<QString>(QStringLiteral("Ada Lane"));
    QTest::newRow("40 characters") << forty << std::optional<QString>(forty);
    // Each of these characters is a letter plus a combining accent, so the name is 80 UTF-16 units
    // long but 40 characters to a reader. It passes only if the limit counts what the reader sees
    // and not QString::size().
    QTest::newRow("40 characters with combining marks")
        << QStringLiteral("e\u0301").repeated(40) << std::optional<QString>(QStringLiteral("e\u0301").repeated(40));
    QTest::newRow("41 characters") << forty + QLatin1Char('b') << none;
    QTest::newRow("empty") << QStringLiteral("  \n") << none;
    QTest::newRow("slash") << QStringLiteral("a/b") << none;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << none;
    // Two dots in a row are refused anywhere in the name, while the single dot in "A.B" further
    // down is fine.
    QTest::newRow("two dots") << QStringLiteral("a..b") << none;
    QTest::newRow("dot dot") << QStringLiteral("..") << none;
    // The blanks are there to show that the check runs on the trimmed name: what is left is ".",
    // which would mean the root folder itself.
    QTest::newRow("dot") << QStringLiteral(" . ") << none;
    QTest::newRow("dots inside") << QStringLiteral("A.B") << std::optional<QString>(QStringLiteral("A.B"));
}

void TestAgentMemory::safeNames()
{
    QFETCH(QString, name);
    QFETCH(std::optional<QString>, safe);
    QCOMPARE(Memory::safeName(name), safe);
}

// An empty kind means the word names no list. Case and surrounding blanks do not matter, and the
// memory and highlight words all lead to the one kind "memories", so callers compare against two
// values only.
void TestAgentMemory::listKinds_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("kind");
    QTest::newRow("work") << QStringLiteral(" WORK\n") << QStringLiteral("work");
    QTest::newRow("memories") << QStringLiteral("Memories") << QStringLiteral("memories");
    QTest::newRow("memory") << QStringLiteral("memory") << QStringLiteral("memories");
    QTest::newRow("highlight") << QStringLiteral("HighLight") << QStringLiteral("memories");
    QTest::newRow("highlights") << QStringLiteral(" highlights ") << QStringLiteral("memories");
    // One letter too many is enough to be refused: the whole word has to match, not its beginning.
    QTest::newRow("other") << QStringLiteral("works") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestAgentMemory::listKinds()
{
    QFETCH(QString, word);
    QFETCH(QString, kind);
    QCOMPARE(Memory::listKind(word), kind);
}

// Pins the exact text of the three files a save writes, then checks that loading them gives the
// same card back.
void TestAgentMemory::cardFiles()
{
    Memory::Card card;
    // The heading and the loaded title come from the name passed to save, so this value must turn
    // up nowhere.
    card.title = QStringLiteral("ignored");
    card.who = QStringLiteral("Name given by you.");
    card.mark = QStringLiteral("*");
    // One line over the limit: Work.md has to end at w10, with w11 left out.
    card.work = numberedLines(QStringLiteral("w"), 11);
    card.memories = {QStringLiteral("first"), QStringLiteral("second")};
    Memory::save(card, QStringLiteral("Ada"));
    QCOMPARE(readText(file(QStringLiteral("Ada/Card.md"))),
             QStringLiteral("# Ada\n\nMark: *\nTagline: \nWho: Name given by you.\n"));
    QCOMPARE(readText(file(QStringLiteral("Ada/Work.md"))), kWorkHead + bullets(numberedLines(QStringLiteral("w"), 10)));
    QCOMPARE(readText(file(QStringLiteral("Ada/Memories.md"))), kMemoriesHead + QStringLiteral("- first\n- second\n"));

    Memory::Card loaded = Memory::loadCard(QStringLiteral("Ada"));
    // Brings the expected card in line with the two things a save changes, the title and the
    // eleventh work line, so that the whole struct can be compared at once.
    card.title = QStringLiteral("Ada");
    card.work.removeLast();
    QCOMPARE(loaded, card);

    // A card with empty lists still gets both list files, each with its head alone.
    Memory::save(Memory::Card{}, QStringLiteral("Empty"));
    QCOMPARE(readText(file(QStringLiteral("Empty/Work.md"))), kWorkHead);
    QCOMPARE(readText(file(QStringLiteral("Empty/Memories.md"))), kMemoriesHead);
}

void TestAgentMemory::cardReading()
{
    // Packs the reading rules into one file. The heading does not rename the agent, blanks around
    // a line and a missing blank after the colon are accepted, the key is case-sensitive so "mark:
    // lower" does not replace M1, and of two Tagline lines the later one wins, even with a
    // vertical tab in front of it.
    writeFile(file(QStringLiteral("Bo/Card.md")),
              "# Someone else\r\n\r\n  Mark:M1  \r\nmark: lower\nTagline:\tfirst\n\x0bTagline: second\n  Who:  w  \n");
    writeFile(file(QStringLiteral("Bo/Work.md")), "- a\n");
    const Memory::Card card = Memory::loadCard(QStringLiteral("Bo"));
    QCOMPARE(card.title, QStringLiteral("Bo"));
    QCOMPARE(card.mark, QStringLiteral("M1"));
    QCOMPARE(card.tagline, QStringLiteral("second"));
    QCOMPARE(card.who, QStringLiteral("w"));
    QCOMPARE(card.work, QStringList{QStringLiteral("a")});

    // A folder without Card.md still reads its lists; an unreadable file reads empty.
    writeFile(file(QStringLiteral("Cy/Memories.md")), "- m\n");
    // These two bytes are not valid UTF-8. The list has to come back empty rather than with
    // replacement characters, because text once damaged that way could be saved over the original.
    writeFile(file(QStringLiteral("Cy/Work.md")), "- \xff\xfe\n");
    const Memory::Card bare = Memory::loadCard(QStringLiteral("Cy"));
    QVERIFY(bare.who.isEmpty() && bare.mark.isEmpty() && bare.tagline.isEmpty() && bare.work.isEmpty());
    QCOMPARE(bare.memories, QStringList{QStringLiteral("m")});
}

void TestAgentMemory::bulletLines()
{
    // Only the last two lines hold entries. A dash in mid-line, a dash without a blank after it, a
    // dash with nothing but blanks behind it, a number and a star are all passed over. The line
    // separator U+2028 ends a line like a newline does, so "last" and "sep" are two entries.
    writeFile(file(QStringLiteral("list.md")),
              "# Title\nnote - here\n-x\n-   \n- \t \n1. numbered\n* starred\n \t-  spaced entry \t\r\n- last\u2028- sep");
    QCOMPARE(Memory::bulletLines(file(QStringLiteral("list.md"))),
             (QStringList{QStringLiteral("spaced entry"), QStringLiteral("last"), QStringLiteral("sep")}));
    QCOMPARE(Memory::bulletLines(file(QStringLiteral("none.md"))), QStringList());
}

void TestAgentMemory::archives()
{
    // The first call creates the file with its heading and the second adds below it, so an archive
    // runs from the earliest archived line to the latest, the reverse of the work list.
    Memory::archive(QStringLiteral("old one"), QStringLiteral("Ada"), QStringLiteral("work"));
    Memory::archive(QStringLiteral("old two"), QStringLiteral("Ada"), QStringLiteral("work"));
    Memory::archive(QStringLiteral("gone"), QStringLiteral("Ada"), QStringLiteral("memories"));
    QCOMPARE(readText(file(QStringLiteral("Ada/archive/work.md"))), QStringLiteral("# Older work\n\n- old one\n- old two\n"));
    QCOMPARE(readText(file(QStringLiteral("Ada/archive/memories.md"))), QStringLiteral("# Older memories\n\n- gone\n"));
    // The text has no newline at its end. The next entry must still start on a line of its own,
    // and the missing heading is not put back.
    writeFile(file(QStringLiteral("Ada/archive/work.md")), "hand edited");
    Memory::archive(QStringLiteral("three"), QStringLiteral("Ada"), QStringLiteral("work"));
    QCOMPARE(readText(file(QStringLiteral("Ada/archive/work.md"))), QStringLiteral("hand edited\n- three\n"));
}

// The Wall holds one line per agent with the most recently written at the bottom. The parts are
// split by a middle dot, and the part for what was laid down is left out when it is empty.
void TestAgentMemory::wall()
{
    QCOMPARE(Memory::wallText(), QString());
    Memory::writeWall(QStringLiteral("A"), QStringLiteral("*"), QStringLiteral("tag a"), QStringLiteral("laid a"));
    Memory::writeWall(QStringLiteral("B"), QStringLiteral("+"), QStringLiteral("tag b"), QString());
    Memory::writeWall(QStringLiteral("A Two"), QStringLiteral("%"), QStringLiteral("tag"), QString());
    // Writing A again removes its earlier line and adds the new one at the end. "A Two" begins
    // with the same letters and must stay, so the match has to be on the whole name part and not
    // on a prefix.
    Memory::writeWall(QStringLiteral("A"), QStringLiteral("*"), QStringLiteral("tag a"), QStringLiteral("later"));
    QCOMPARE(readText(file(QStringLiteral("Wall.md"))),
             QStringLiteral("# Wall\n- B \u00B7 + \u00B7 tag b\n- A Two \u00B7 % \u00B7 tag\n- A \u00B7 * \u00B7 tag a "
                            "\u00B7 later\n"));
    // The text handed to callers has neither the heading nor the final newline that the file has.
    QCOMPARE(Memory::wallText(), QStringLiteral("- B \u00B7 + \u00B7 tag b\n- A Two \u00B7 % \u00B7 tag\n- A \u00B7 * "
                                                "\u00B7 tag a \u00B7 later"));

    // A hand-edited Wall without its heading gets one; only agent lines are read.
    QString many = QStringLiteral("intro\n\n");
    // Five lines more than wallText returns. It keeps the first forty in file order, n1 to n40,
    // and the "intro" line does not use up one of them.
    for (int i = 1; i <= 45; ++i)
        many += QStringLiteral("- n%1 \u00B7 m \u00B7 t\n").arg(i);
    writeFile(file(QStringLiteral("Wall.md")), many.toUtf8());
    const QStringList first = Memory::wallText().split(QLatin1Char('\n'));
    QCOMPARE(first.size(), 40);
    QCOMPARE(first.first(), QStringLiteral("- n1 \u00B7 m \u00B7 t"));
    QCOMPARE(first.last(), QStringLiteral("- n40 \u00B7 m \u00B7 t"));
    // Rewriting n1 moves it to the end, so n2 is now the first agent line. The person's "intro"
    // line stays, the heading goes above it and the blank line after it is gone.
    Memory::writeWall(QStringLiteral("n1"), QStringLiteral("m"), QStringLiteral("t"), QString());
    QVERIFY(readText(file(QStringLiteral("Wall.md"))).startsWith(QStringLiteral("# Wall\nintro\n- n2 ")));
}

void TestAgentMemory::rosterAndCard()
{
    QCOMPARE(Memory::roster(), QList<Memory::ListedName>());
    // The names mix upper and lower case so that a plain byte order would give a different result:
    // it would put Zed before alice2. The expected order ignores case, and the name starting with
    // a dot does not appear.
    for (const char *name : {"bob", "Zed", "alice2", "Alice", ".hidden"})
        Memory::adopt(QString::fromUtf8(name), false);
    // Zed already has a card from adopt, so the carve adds a mark and a tagline but leaves the who
    // as it was, as the card() check below shows.
    Memory::carve(QStringLiteral("Zed"), QStringLiteral("Z"), QStringLiteral("last"), QString(), QString());
    // A file lying directly in the root is no agent; only folders count.
    writeFile(file(QStringLiteral("loose.md")), "not an agent");
    QCOMPARE(Memory::roster(), (QList<Memory::ListedName>{{QStringLiteral("Alice"), {}, {}},
                                                          {QStringLiteral("alice2"), {}, {}},
                                                          {QStringLiteral("bob"), {}, {}},
                                                          {QStringLiteral("Zed"), QStringLiteral("Z"), QStringLiteral("last")}}));
    QCOMPARE(Memory::card(QStringLiteral(" Zed ")),
             (std::optional<Memory::ListedCard>(Memory::ListedCard{QStringLiteral("Zed"), QStringLiteral("Z"),
                                                                   QStringLiteral("last"),
                                                                   QStringLiteral("Name given by you."), {}, {}})));
    QCOMPARE(Memory::card(QStringLiteral("Nobody")), std::nullopt);
    // An unsafe name gives the same answer as an unknown one, although the path would lead to a
    // folder name that exists.
    QCOMPARE(Memory::card(QStringLiteral("../Zed")), std::nullopt);
}

void TestAgentMemory::listFilesAndDeletion()
{
    QCOMPARE(Memory::fileURL(QStringLiteral("Ada"), QStringLiteral("work")), std::nullopt); // no folder yet
    // Made by hand, so that there is a folder but no list file yet. The next call then shows that
    // fileURL creates the missing file with its head before it returns the path.
    QVERIFY(QDir().mkpath(file(QStringLiteral("Ada"))));
    QCOMPARE(Memory::fileURL(QStringLiteral("Ada"), QStringLiteral("highlights")),
             std::optional<QString>(file(QStringLiteral("Ada/Memories.md"))));
    QCOMPARE(readText(file(QStringLiteral("Ada/Memories.md"))), kMemoriesHead);
    QCOMPARE(Memory::fileURL(QStringLiteral("Ada"), QStringLiteral("card")), std::nullopt);
    QCOMPARE(Memory::fileURL(QStringLiteral("a/b"), QStringLiteral("work")), std::nullopt);

    // Fills both lists, both archives and the Wall, so that each deletion below can be seen to
    // clear its own list and leave the other one standing.
    Memory::carve(QStringLiteral("Ada"), QStringLiteral("*"), QStringLiteral("tag"), QStringLiteral("did it"), QString());
    Memory::noteHighlight(QStringLiteral("Ada"), QStringLiteral("a day"), std::nullopt, std::nullopt, std::nullopt);
    Memory::archive(QStringLiteral("x"), QStringLiteral("Ada"), QStringLiteral("work"));
    Memory::archive(QStringLiteral("y"), QStringLiteral("Ada"), QStringLiteral("memories"));

    QCOMPARE(Memory::deleteList(QStringLiteral("a..b"), QStringLiteral("work")), QStringLiteral("REFUSED: no such name."));
    QCOMPARE(Memory::deleteList(QStringLiteral("Ada"), QStringLiteral("card")),
             QStringLiteral("REFUSED: which is work or memories."));
    // Deleting work reaches three places: Work.md goes back to its bare head, archive/work.md is
    // removed, and the Wall line loses "did it" while keeping the mark and the tagline. Leaving
    // out one of them would keep deleted text readable.
    QCOMPARE(Memory::deleteList(QStringLiteral(" Ada "), QStringLiteral("Work")),
             QStringLiteral("Deleted all work lines for Ada. Memories stay."));
    QCOMPARE(readText(file(QStringLiteral("Ada/Work.md"))), kWorkHead);
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("Ada/archive/work.md"))));
    QCOMPARE(readText(file(QStringLiteral("Wall.md"))), QStringLiteral("# Wall\n- Ada \u00B7 * \u00B7 tag\n"));
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")).memories, QStringList{QStringLiteral("a day")});

    QCOMPARE(Memory::deleteList(QStringLiteral("Ada"), QStringLiteral("memory")),
             QStringLiteral("Deleted all memories for Ada. Work stays."));
    QCOMPARE(readText(file(QStringLiteral("Ada/Memories.md"))), kMemoriesHead);
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("Ada/archive/memories.md"))));
    // The card file is not part of either list, so the mark outlives both deletions.
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")).mark, QStringLiteral("*"));
}

// Tells the empty cases apart: an unsafe name gives an empty text, an unknown agent gives "None
// yet.", and an adopted agent gives a card whose lists say "(none)". Mark and Tagline lines are
// left out while empty, but a missing who is spelled out as "not noted".
void TestAgentMemory::loadedCardText()
{
    QCOMPARE(Memory::loadedCard(QStringLiteral("a/b")), QString());
    QCOMPARE(Memory::loadedCard(QStringLiteral("Nobody")), QStringLiteral("None yet."));
    Memory::adopt(QStringLiteral("Ada"), false);
    QCOMPARE(Memory::loadedCard(QStringLiteral("Ada")),
             QStringLiteral("Who: Name given by you.\nWork, last done on top:\n(none)\nTop 10 Memories, your "
                            "order:\n(none)"));
    Memory::Card card = Memory::loadCard(QStringLiteral("Ada"));
    card.who.clear();
    card.tagline = QStringLiteral("tag");
    card.work = {QStringLiteral("b"), QStringLiteral("a")};
    card.memories = {QStringLiteral("m")};
    Memory::save(card, QStringLiteral("Ada"));
    QCOMPARE(Memory::loadedCard(QStringLiteral("Ada")),
             QStringLiteral("Who: not noted\nTagline: tag\nWork, last done on top:\n1. b\n2. a\nTop 10 Memories, your "
                            "order:\n1. m"));
    QCOMPARE(Memory::numbered({}), QString());
}

void TestAgentMemory::carve()
{
    // Stands in for the last two arguments when a check does not concern them; both default to an
    // empty text, meaning nothing laid down and no reason given.
    const auto carve = [](const QString &name, const QString &mark, const QString &tagline, const QString &laid = QString(),
                          const QString &why = QString()) { return Memory::carve(name, mark, tagline, laid, why); };
    QCOMPARE(carve(QStringLiteral("a").repeated(41), QStringLiteral("*"), QStringLiteral("t")),
             QStringLiteral("REFUSED: a carve needs a name that came from the work."));
    QCOMPARE(carve(QStringLiteral("Ada"), QStringLiteral(" \n"), QStringLiteral("t")),
             QStringLiteral("REFUSED: a carve needs a mark people can see, and a tagline."));
    // Seventeen characters, one over the limit. The mark of sixteen used further down is accepted,
    // and the 91 and 181 characters below are likewise one past theirs.
    QCOMPARE(carve(QStringLiteral("Ada"), QStringLiteral("m").repeated(17), QStringLiteral("t")),
             QStringLiteral("REFUSED: the mark has to sit on the row. Keep it short."));
    QCOMPARE(carve(QStringLiteral("Ada"), QStringLiteral("*"), QStringLiteral("t").repeated(91)),
             QStringLiteral("REFUSED: one tagline. Not a speech."));
    QCOMPARE(carve(QStringLiteral("Ada"), QStringLiteral("*"), QStringLiteral("t"), QStringLiteral("l").repeated(181)),
             QStringLiteral("REFUSED: one line on what you laid down. Not the details."));
    // All five refusals above have to come before anything is written, so not even the folder may
    // exist.
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("Ada"))));

    const QString mark = QStringLiteral("Ma").repeated(8);
    // The name is trimmed and the newline in the tagline becomes a blank. Left in, it would break
    // the single Tagline line in Card.md and the single line on the Wall.
    QCOMPARE(carve(QStringLiteral(" Ada "), mark, QStringLiteral("keeps\nthe lights on"), QStringLiteral("fixed the build"),
                   QString()),
             QStringLiteral("Carved Ada. Mark: ") + mark + QStringLiteral(". Tagline: keeps the lights on"));
    QCOMPARE(readText(file(QStringLiteral("Ada/Card.md"))),
             QStringLiteral("# Ada\n\nMark: ") + mark + QStringLiteral("\nTagline: keeps the lights on\nWho: Name picked on this computer.\n"));
    QCOMPARE(readText(file(QStringLiteral("Wall.md"))),
             QStringLiteral("# Wall\n- Ada \u00B7 ") + mark + QStringLiteral(" \u00B7 keeps the lights on \u00B7 fixed the build\n"));

    // The mark stays as first carved; another mark is refused.
    QCOMPARE(carve(QStringLiteral("Ada"), mark.toUpper(), QStringLiteral("KEEPS THE LIGHTS ON")),
             QStringLiteral("Carved Ada. Mark: ") + mark + QStringLiteral(". Tagline: keeps the lights on"));
    // Passing a different tagline or a reason is not tried here because the mark has no such way
    // round: only the tagline can change after the first carve.
    QCOMPARE(carve(QStringLiteral("Ada"), QStringLiteral("other"), QStringLiteral("keeps the lights on")),
             QStringLiteral("REFUSED: the mark is carved. It stays."));

    // A new tagline needs a why of twelve characters that is not the tagline itself.
    const QString stays = QStringLiteral("REFUSED: the tagline stays unless a real change warrants it. Pass why.");
    // This reason is eleven characters long and so one short; the accepted one two calls down has
    // twelve.
    QCOMPARE(carve(QStringLiteral("Ada"), mark, QStringLiteral("new tagline"), QString(), QStringLiteral("11 chars ok")), stays);
    // Here the reason has twelve characters and would pass on length alone. It is refused because
    // it repeats the tagline, and a change of case does not make it a different text.
    QCOMPARE(carve(QStringLiteral("Ada"), mark, QStringLiteral("new tagline!"), QString(), QStringLiteral("NEW TAGLINE!")), stays);
    QCOMPARE(carve(QStringLiteral("Ada"), mark, QStringLiteral("new tagline"), QString(), QStringLiteral("12 chars, ok")),
             QStringLiteral("Carved Ada. Mark: ") + mark + QStringLiteral(". Tagline: new tagline"));
    // No laid line: the work list stays and the Wall keeps the top line.
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")).work, QStringList{QStringLiteral("fixed the build")});
    QCOMPARE(readText(file(QStringLiteral("Wall.md"))),
             QStringLiteral("# Wall\n- Ada \u00B7 ") + mark + QStringLiteral(" \u00B7 new tagline \u00B7 fixed the build\n"));
}

void TestAgentMemory::noteWork()
{
    QCOMPARE(Memory::noteWork(QStringLiteral(""), QStringLiteral("x")), QStringLiteral("REFUSED: this session has no name."));
    QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), QStringLiteral(" \r\n ")),
             QStringLiteral("Nothing earned a work line. Left the list alone."));
    QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), QStringLiteral("w").repeated(181)),
             QStringLiteral("REFUSED: one work line. Not the details."));
    // Refused and empty notes must not leave an agent behind, so the checks have to run before the
    // folder is made.
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("Ada"))));

    // The count in the reply is the length of the list after the line went in, so it climbs from 1
    // to 10.
    for (int i = 1; i <= 10; ++i)
        QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), QStringLiteral("job %1").arg(i)),
                 QStringLiteral("Work line is at the top for Ada. %1 of 10. You do not reorder work.").arg(i));
    // The first work line made the card as well, with the who of an adopted agent, since nobody
    // called adopt here.
    QCOMPARE(readText(file(QStringLiteral("Ada/Card.md"))),
             QStringLiteral("# Ada\n\nMark: \nTagline: \nWho: Name given by you.\n"));
    // The list is full, so the line at the bottom, job 1, moves to the archive and the count stays
    // at 10.
    QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), QStringLiteral("job 11")),
             QStringLiteral("Work line is at the top for Ada. 10 of 10. You do not reorder work."));
    QCOMPARE(readText(file(QStringLiteral("Ada/archive/work.md"))), QStringLiteral("# Older work\n\n- job 1\n"));
    // Newest first: job 11 down to job 2.
    QStringList expected;
    for (int i = 11; i >= 2; --i)
        expected.append(QStringLiteral("job %1").arg(i));
    QCOMPARE(readText(file(QStringLiteral("Ada/Work.md"))), kWorkHead + bullets(expected));
    // An agent without a mark or tagline keeps those parts as empty fields between the dots, so
    // the work line is still the fourth part.
    QCOMPARE(readText(file(QStringLiteral("Wall.md"))), QStringLiteral("# Wall\n- Ada \u00B7  \u00B7  \u00B7 job 11\n"));

    // The snapshot holds modification times next to contents, so it can also catch a save that
    // rewrites a file with the very same bytes.
    const auto before = snapshot(Memory::baseURL());
    // Job 5 sits in the middle of the list and is written in another case. It still counts as a
    // duplicate, and it is not moved to the top.
    QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), QStringLiteral("JOB 5")),
             QStringLiteral("Already on the work list. Work stays in order. Last work done stays on top."));
    QCOMPARE(snapshot(Memory::baseURL()), before);
    // The duplicate reply still makes the agent's folder and card first.
    QCOMPARE(Memory::noteWork(QStringLiteral("Bo"), QStringLiteral("x")),
             QStringLiteral("Work line is at the top for Bo. 1 of 10. You do not reorder work."));
}

// Lists every character that could end a line when the file is read back. The second column is
// what must stand in its place.
void TestAgentMemory::oneLineReadsBackWhole_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("blanks");
    QTest::newRow("LF") << QStringLiteral("\n") << QStringLiteral(" ");
    QTest::newRow("CR") << QStringLiteral("\r") << QStringLiteral(" ");
    // Each of the two characters is replaced by itself, so this pair leaves two blanks where the
    // others leave one.
    QTest::newRow("CR LF") << QStringLiteral("\r\n") << QStringLiteral("  ");
    QTest::newRow("vertical tab") << QStringLiteral("\v") << QStringLiteral(" ");
    QTest::newRow("form feed") << QStringLiteral("\f") << QStringLiteral(" ");
    QTest::newRow("NEL") << QStringLiteral("\u0085") << QStringLiteral(" ");
    QTest::newRow("line separator") << QStringLiteral("\u2028") << QStringLiteral(" ");
    QTest::newRow("paragraph separator") << QStringLiteral("\u2029") << QStringLiteral(" ");
}

void TestAgentMemory::oneLineReadsBackWhole()
{
    QFETCH(QString, separator);
    QFETCH(QString, blanks);
    const QString expected = QStringLiteral("a") + blanks + QStringLiteral("b");
    // A work line, a highlight and a choice keep both halves on one line.
    QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), QStringLiteral("a") + separator + QStringLiteral("b")),
             QStringLiteral("Work line is at the top for Ada. 1 of 10. You do not reorder work."));
    // Reads through bulletLines on purpose, since it splits at such separators itself. If one were
    // saved as it came, "b" would land on a line without a dash and be lost.
    const QStringList read = Memory::bulletLines(file(QStringLiteral("Ada/Work.md")));
    QCOMPARE(read, QStringList{expected});
    // What was read, written again, is the same line.
    QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), read.first()),
             QStringLiteral("Already on the work list. Work stays in order. Last work done stays on top."));
    QCOMPARE(Memory::bulletLines(file(QStringLiteral("Ada/Work.md"))), read);
    // A choice is compared with lines read from the file, so it has to go through the same
    // replacement; otherwise a memory once entered with a separator could not be picked by its own
    // text.
    QCOMPARE(Memory::normalizeChoice(QStringLiteral("2. a") + separator + QStringLiteral("b")), expected);
}

void TestAgentMemory::noteHighlight()
{
    // Covers the calls for Ada that give neither a place nor a line to drop.
    const auto note = [](const QString &line, const std::optional<QString> &who = std::nullopt) {
        return Memory::noteHighlight(QStringLiteral("Ada"), line, who, std::nullopt, std::nullopt);
    };
    QCOMPARE(Memory::noteHighlight(QStringLiteral("/"), QStringLiteral("x"), std::nullopt, std::nullopt, std::nullopt),
             QStringLiteral("REFUSED: this session has no name."));
    // Nothing is noted only when both the memory and the who are blank; either one alone is enough
    // to save, as the call with an empty memory below shows.
    QCOMPARE(note(QStringLiteral(" "), QStringLiteral("\n")), QStringLiteral("Nothing earned a memory. Left the list alone."));
    QCOMPARE(note(QStringLiteral("m").repeated(181)), QStringLiteral("REFUSED: one memory. Not the details."));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("Ada"))));

    QCOMPARE(note(QStringLiteral("the first day")), QStringLiteral("Noted one memory for Ada. 1 of 10."));
    // Only the who is saved, folded onto one line and trimmed. The reply is the usual one, and its
    // count stays at 1 because no memory was added.
    QCOMPARE(note(QString(), QStringLiteral(" my\nfriend ")), QStringLiteral("Noted one memory for Ada. 1 of 10."));
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")).who, QStringLiteral("my friend"));
    // A repeated memory is turned away, yet the who that came with it is still saved, so this
    // reply does not mean that nothing changed.
    QCOMPARE(note(QStringLiteral("The First Day"), QStringLiteral("someone")),
             QStringLiteral("Already in Top 10 Memories. Call order_card to move it."));
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")).who, QStringLiteral("someone"));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("Wall.md"))));

    // Ten memories: a new one needs one to leave, and nothing is saved without it.
    memories(QStringLiteral("Ada"), numberedLines(QStringLiteral("m"), 10));
    // Taken with the list full. Unlike the duplicate case above, a refusal for want of room must
    // drop the who as well, and the equal snapshots at the end prove it for both calls.
    const auto before = snapshot(Memory::baseURL());
    QCOMPARE(note(QStringLiteral("new"), QStringLiteral("another who")),
             QStringLiteral("REFUSED: ten memories already. Name the one that leaves in drop.\n1. m1\n2. m2\n3. m3\n4. "
                            "m4\n5. m5\n6. m6\n7. m7\n8. m8\n9. m9\n10. m10"));
    // Eleven is past the last place, so it names no memory and is answered as if no drop had been
    // given.
    QCOMPARE(Memory::noteHighlight(QStringLiteral("Ada"), QStringLiteral("new"), std::nullopt, std::nullopt,
                                   QStringLiteral("11")),
             QStringLiteral("REFUSED: ten memories already. Name the one that leaves in drop.\n1. m1\n2. m2\n3. m3\n4. "
                            "m4\n5. m5\n6. m6\n7. m7\n8. m8\n9. m9\n10. m10"));
    QCOMPARE(snapshot(Memory::baseURL()), before);
}

// Ways of naming the second memory. The last row is the odd one out: only one leading marker is
// taken off, so it names nothing and ends in a refusal.
void TestAgentMemory::noteHighlightDrop_data()
{
    QTest::addColumn<QString>("drop");
    QTest::newRow("number") << QStringLiteral("2");
    QTest::newRow("numbered line") << QStringLiteral("2. m2");
    QTest::newRow("words in other case") << QStringLiteral(" M2 ");
    QTest::newRow("parenthesis and dash") << QStringLiteral("- 2) m2");
}

void TestAgentMemory::noteHighlightDrop()
{
    QFETCH(QString, drop);
    // The list must be full here, since a drop has no effect while there is still room.
    memories(QStringLiteral("Ada"), numberedLines(QStringLiteral("m"), 10));
    QCOMPARE(Memory::noteHighlight(QStringLiteral("Ada"), QStringLiteral("new"), std::nullopt, std::nullopt, drop),
             drop.startsWith(QLatin1Char('-')) ? QStringLiteral("REFUSED: ten memories already. Name the one that leaves "
                                                                "in drop.\n1. m1\n2. m2\n3. m3\n4. m4\n5. m5\n6. m6\n7. "
                                                                "m7\n8. m8\n9. m9\n10. m10")
                                               : QStringLiteral("Noted one memory for Ada. 10 of 10."));
    if (drop.startsWith(QLatin1Char('-')))
        return; // a "- " in front of a number leaves the number standing: no memory reads "2) m2"
    QCOMPARE(readText(file(QStringLiteral("Ada/archive/memories.md"))), QStringLiteral("# Older memories\n\n- m2\n"));
    QStringList expected = numberedLines(QStringLiteral("m"), 10);
    // Index 1 is m2, the memory that left. The new one goes to the front because no place was
    // given.
    expected.removeAt(1);
    expected.prepend(QStringLiteral("new"));
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")).memories, expected);
}

// Places count from 1 and are pulled into range instead of refused: nothing, 0 and -3 all mean the
// top, 3 means index 2, and 99 means the end, which is index 4 in a list of four.
void TestAgentMemory::noteHighlightPlace_data()
{
    QTest::addColumn<std::optional<qint64>>("place");
    QTest::addColumn<int>("index");
    QTest::newRow("absent") << std::optional<qint64>() << 0;
    QTest::newRow("0") << std::optional<qint64>(0) << 0;
    QTest::newRow("-3") << std::optional<qint64>(-3) << 0;
    QTest::newRow("1") << std::optional<qint64>(1) << 0;
    QTest::newRow("3") << std::optional<qint64>(3) << 2;
    QTest::newRow("99 with four") << std::optional<qint64>(99) << 4;
}

void TestAgentMemory::noteHighlightPlace()
{
    QFETCH(std::optional<qint64>, place);
    QFETCH(int, index);
    memories(QStringLiteral("Ada"), numberedLines(QStringLiteral("m"), 4));
    // A drop is passed although there are only four memories. The reply of 5 of 10 shows that it
    // was ignored and m1 was kept.
    QCOMPARE(Memory::noteHighlight(QStringLiteral("Ada"), QStringLiteral("new"), std::nullopt, place, QStringLiteral("1")),
             QStringLiteral("Noted one memory for Ada. 5 of 10."));
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")).memories.indexOf(QStringLiteral("new")), index);
}

void TestAgentMemory::orderList()
{
    const QString ada = QStringLiteral("Ada");
    QCOMPARE(Memory::orderList(QStringLiteral(""), QStringLiteral("memories"), {}), QStringLiteral("REFUSED: this session has no name."));
    QCOMPARE(Memory::orderList(ada, QStringLiteral(" Work"), {}),
             QStringLiteral("REFUSED: work stays in order. Last work done stays on top. You order Top 10 Memories only."));
    QCOMPARE(Memory::orderList(ada, QStringLiteral("card"), {}), QStringLiteral("REFUSED: which is memories."));
    memories(ada, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four"),
                   QStringLiteral("five")});
    // Blank entries are thrown out before the list is judged, so two of them count as an empty
    // list and are refused.
    QCOMPARE(Memory::orderList(ada, QStringLiteral("memories"), {QStringLiteral(" "), QStringLiteral("\r\n")}),
             QStringLiteral("REFUSED: pass the memories you are keeping, in your order. An empty list would wipe them."));
    // None of these lines is on the list either, but the answer is about their number, so the
    // length is checked before the words.
    QCOMPARE(Memory::orderList(ada, QStringLiteral("memories"), numberedLines(QStringLiteral("x"), 11)),
             QStringLiteral("REFUSED: ten memories. Not eleven."));
    // The quoted text is the choice after clean-up, without "3." and the newline but in the
    // caller's own case. Though "one" is valid, a single unknown line refuses the whole order.
    QCOMPARE(Memory::orderList(ada, QStringLiteral("memories"), {QStringLiteral("one"), QStringLiteral("3.  sIx\n")}),
             QStringLiteral("REFUSED: \"sIx\" is not on the list. Do not invent a memory. Reorder what is there, or add "
                            "it first."));
    // Both choices lead to the same stored line, one by its words in another case and one with a
    // number in front. The duplicate check therefore has to look at the matched line, not at the
    // text passed in, and the reply uses the stored spelling.
    QCOMPARE(Memory::orderList(ada, QStringLiteral("highlights"), {QStringLiteral("TWO"), QStringLiteral("2. two")}),
             QStringLiteral("REFUSED: two is listed twice."));

    // The words decide, not the number: "4. FOUR" finds "four" and is stored in its old spelling.
    // What is not named leaves the list for the archive in its old order, two and then five, so
    // nothing is lost.
    QCOMPARE(Memory::orderList(ada, QStringLiteral("memories"),
                               {QStringLiteral("4. FOUR"), QStringLiteral("- one"), QStringLiteral("three")}),
             QStringLiteral("Top 10 Memories order kept for Ada. Archived: two | five"));
    QCOMPARE(Memory::loadCard(ada).memories,
             (QStringList{QStringLiteral("four"), QStringLiteral("one"), QStringLiteral("three")}));
    QCOMPARE(readText(file(QStringLiteral("Ada/archive/memories.md"))),
             QStringLiteral("# Older memories\n\n- two\n- five\n"));
    QCOMPARE(Memory::orderList(ada, QStringLiteral("memory"),
                               {QStringLiteral("one"), QStringLiteral("four"), QStringLiteral("three")}),
             QStringLiteral("Top 10 Memories order kept for Ada."));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("Wall.md"))));
}

// Walks through the answers of recall: no usable name, no query, a query found on the card, one
// found nowhere, and the same with the archive switched on.
void TestAgentMemory::recall()
{
    QCOMPARE(Memory::recall(QStringLiteral("a\\b"), std::nullopt, false),
             QStringLiteral("This session has no name, so there is no card."));
    Memory::carve(QStringLiteral("Ada"), QStringLiteral("*"), QStringLiteral("keeps watch"), QStringLiteral("did the thing"),
                  QString());
    // The card text is checked in full once and then reused as the start of the longer answers.
    // The who differs from an adopted agent's because here the carve itself created the card.
    const QString card = Memory::loadedCard(QStringLiteral("Ada"));
    QCOMPARE(card, QStringLiteral("Who: Name picked on this computer.\nMark: *\nTagline: keeps watch\nWork, last done on top:\n"
                                  "1. did the thing\nTop 10 Memories, your order:\n(none)"));
    QCOMPARE(Memory::recall(QStringLiteral("Ada"), std::nullopt, false), card);
    // The word stands in the tagline only, in another case and with blanks around it. A match
    // anywhere brings back the whole card, not just the matching line.
    QCOMPARE(Memory::recall(QStringLiteral("Ada"), QStringLiteral(" KEEPS "), false), card);
    QCOMPARE(Memory::recall(QStringLiteral("Ada"), QStringLiteral("harbour"), false),
             QStringLiteral("Not on the live lists. Ask again if you want the archive checked."));
    QCOMPARE(Memory::recall(QStringLiteral("Ada"), std::nullopt, true), card + QStringLiteral("\n\nNothing older matched."));

    // Six work lines and two memories make eight archive entries, all of which the call with an
    // empty query below lists.
    for (int i = 1; i <= 6; ++i)
        Memory::archive(QStringLiteral("work %1").arg(i), QStringLiteral("Ada"), QStringLiteral("work"));
    for (int i = 1; i <= 2; ++i)
        Memory::archive(QStringLiteral("memory %1").arg(i), QStringLiteral("Ada"), QStringLiteral("memories"));
    // A third archive file beside the two that archive() writes in these tests. Its lines are
    // missing from the answer with the empty query, but the search for "harbour" finds one, so the
    // file has to be read as well.
    writeFile(file(QStringLiteral("Ada/archive/highlights.md")), "# Older\n\n- Harbour at night\n- highlight two\n");
    QCOMPARE(Memory::recall(QStringLiteral("Ada"), QString(), true),
             card + QStringLiteral("\n\nArchive:\n- work 1\n- work 2\n- work 3\n- work 4\n- work 5\n- work 6\n- memory "
                                   "1\n- memory 2"));
    QCOMPARE(Memory::recall(QStringLiteral("Ada"), QStringLiteral("harbour "), true),
             card + QStringLiteral("\n\nArchive:\n- Harbour at night"));
    QCOMPARE(Memory::recall(QStringLiteral("Ada"), QStringLiteral("nothing like it"), true),
             card + QStringLiteral("\n\nNothing older matched."));
}

void TestAgentMemory::handEditedListsKeepTheirOverflow()
{
    Memory::adopt(QStringLiteral("Ada"), false);
    // Twelve lines written by hand, two over the limit. With the new one there are thirteen, so
    // three must leave, and all three have to reach the archive rather than be cut off by the
    // save.
    writeFile(file(QStringLiteral("Ada/Work.md")), bullets(numberedLines(QStringLiteral("w"), 12)).toUtf8());
    QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), QStringLiteral("new")),
             QStringLiteral("Work line is at the top for Ada. 10 of 10. You do not reorder work."));
    // w12 leaves as the oldest, then w11 and w10 which no longer fit.
    QCOMPARE(readText(file(QStringLiteral("Ada/archive/work.md"))), QStringLiteral("# Older work\n\n- w12\n- w11\n- w10\n"));
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")).work,
             QStringList{QStringLiteral("new")} + numberedLines(QStringLiteral("w"), 9));
}

void TestAgentMemory::unreadableFilesAreKeptAside()
{
    Memory::adopt(QStringLiteral("Ada"), false);
    // The single byte e9 is an accented letter in Latin-1 but not valid UTF-8, and the Wall below
    // has a lone b7 for its middle dot. The store reads such a file as empty, so writing the new
    // list without first moving the old file aside would destroy what the person wrote.
    writeFile(file(QStringLiteral("Ada/Work.md")), "- caf\xe9\n");
    writeFile(file(QStringLiteral("Wall.md")), "# Wall\n- Bo \xb7 x\n");
    QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), QStringLiteral("new")),
             QStringLiteral("Work line is at the top for Ada. 1 of 10. You do not reorder work."));
    QCOMPARE(readText(file(QStringLiteral("Ada/Work.md"))), kWorkHead + QStringLiteral("- new\n"));
    QCOMPARE(readText(file(QStringLiteral("Wall.md"))), QStringLiteral("# Wall\n- Ada \u00B7  \u00B7  \u00B7 new\n"));
    // Matches by pattern because the end of the name is not fixed. Exactly one file is expected of
    // each kind, although the note both reads and writes these files.
    const QStringList asideWork = QDir(file(QStringLiteral("Ada"))).entryList({QStringLiteral("Work.md.corrupt-*")});
    const QStringList asideWall = QDir(Memory::baseURL()).entryList({QStringLiteral("Wall.md.corrupt-*")});
    QCOMPARE(asideWork.size(), 1);
    QCOMPARE(asideWall.size(), 1);
    // Compares raw bytes, as readText would turn the invalid byte into a replacement character and
    // hide a damaged copy.
    QCOMPARE(read(file(QStringLiteral("Ada/") + asideWork.first())), QByteArray("- caf\xe9\n"));
    QCOMPARE(read(file(asideWall.first())), QByteArray("# Wall\n- Bo \xb7 x\n"));
}

void TestAgentMemory::choices_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<std::optional<int>>("drop"); // in the list m1 … m12, "7"
    QTest::newRow("words") << QStringLiteral(" m3 ") << QStringLiteral("m3") << std::optional<int>(2);
    // The number and the words disagree here: the fourth line is m4. The words win, so the result
    // is index 4, the place of m5.
    QTest::newRow("numbered") << QStringLiteral("4. m5") << QStringLiteral("m5") << std::optional<int>(4);
    QTest::newRow("parenthesis") << QStringLiteral("4)\tm5") << QStringLiteral("m5") << std::optional<int>(4);
    QTest::newRow("dash") << QStringLiteral("- m6\n") << QStringLiteral("m6") << std::optional<int>(5);
    // Only one marker is taken off, which leaves "2. m2". That is neither a line on the list nor a
    // bare number, so nothing is chosen.
    QTest::newRow("dash before number") << QStringLiteral("- 2. m2") << QStringLiteral("2. m2") << std::optional<int>();
    QTest::newRow("number without blank") << QStringLiteral("2.m2") << QStringLiteral("2.m2") << std::optional<int>();
    // The sign stays in the normalized text, but the number is still read as 3 and gives index 2.
    QTest::newRow("bare number") << QStringLiteral("+3") << QStringLiteral("+3") << std::optional<int>(2);
    // Line ten of the list reads "7". The text match comes before the place, so this gives index 9
    // and not index 6, the seventh line.
    QTest::newRow("a memory that reads as a number") << QStringLiteral("7") << QStringLiteral("7") << std::optional<int>(9);
    // The line m11 is on the list at index 10, but only the first ten lines can be chosen, by
    // words or by number.
    QTest::newRow("past ten") << QStringLiteral("m11") << QStringLiteral("m11") << std::optional<int>();
    QTest::newRow("number past ten") << QStringLiteral("11") << QStringLiteral("11") << std::optional<int>();
    QTest::newRow("zero") << QStringLiteral("0") << QStringLiteral("0") << std::optional<int>();
    QTest::newRow("empty") << QStringLiteral(" ") << QString() << std::optional<int>();
}

void TestAgentMemory::choices()
{
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    QFETCH(std::optional<int>, drop);
    // Two lines longer than the limit, so that the rows past ten fail because of the limit and not
    // because the line is missing. One line is swapped for a bare "7" to set words against places.
    QStringList list = numberedLines(QStringLiteral("m"), 12);
    list[9] = QStringLiteral("7");
    QCOMPARE(Memory::normalizeChoice(text), normalized);
    QCOMPARE(Memory::resolveDrop(text, list), drop);
}

void TestAgentMemory::aSaveKilledMidwayShowsOneSave()
{
    // A real process saves the same card in a loop and is killed (SIGKILL)
    // at a random moment, many times: the card read afterwards is always one
    // whole save (its who, work and memories from the same round), and a
    // save after it goes through.
    QRandomGenerator random(5);
    // Starts below any real round, so the check after the loop can tell whether a round number was
    // read at all. The child counts from 0 again in each run.
    int lastRound = -1;
    for (int run = 0; run < 40; ++run) {
        QProcess child;
        // The path of the child program is set by the build. The child inherits this process's
        // environment, and it has to arrive at the same root, since the card it writes is read
        // back here.
        child.start(QStringLiteral(AGENT_MEMORY_WRITER_CHILD), {});
        QVERIFY(child.waitForStarted());
        // The child prints its first output only after round 0 has been saved, so from here on
        // there is at least one whole save to find. Killing it earlier could leave no card at all.
        QVERIFY(child.waitForReadyRead(mirl::test::patient(10000)));
        // Waits for less than 20 milliseconds, so that the kill falls at different points within a
        // save from run to run.
        QThread::usleep(random.bounded(20000));
        child.kill();
        // The process must be gone before the card is read; otherwise it could still be writing
        // and the check would prove nothing.
        QVERIFY(child.waitForFinished());

        const Memory::Card card = Memory::loadCard(QStringLiteral("Ada"));
        QVERIFY2(card.who.startsWith(QLatin1String("save ")), qPrintable(card.who));
        // Cuts off "save ", so "save 12" leaves "12".
        const QString round = card.who.mid(5);
        QCOMPARE(card.work.size(), 10);
        QCOMPARE(card.memories.size(), 10);
        // The blank after the number matters: without it, lines from round 12 would pass as lines
        // from round 1.
        for (const QString &line : card.work + card.memories)
            QVERIFY2(line.startsWith(round + QLatin1Char(' ')), qPrintable(card.who + QStringLiteral(" / ") + line));
        lastRound = round.toInt();
        // A kill in the middle of a save must not leave this entry behind once the card has been
        // loaded.
        QVERIFY(!QFileInfo::exists(file(QStringLiteral("Ada/.saving"))));
    }
    QVERIFY(lastRound >= 0);
    // An interrupted save must not block the next one, so this goes through the store once more in
    // the ordinary way.
    memories(QStringLiteral("Ada"), {QStringLiteral("after")});
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")).memories, QStringList{QStringLiteral("after")});
}

void TestAgentMemory::aFullDiskSavesNothingAndSaysSo_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("saved"); // the answer once there is room again
    // The list already holds "first", so the second line makes two. The highlight row reaches
    // three in the same way, from m1 and m2.
    QTest::newRow("note_work") << QStringLiteral("note_work")
                               << QStringLiteral("Work line is at the top for Ada. 2 of 10. You do not reorder work.");
    QTest::newRow("note_highlight") << QStringLiteral("note_highlight")
                                    << QStringLiteral("Noted one memory for Ada. 3 of 10.");
    QTest::newRow("order_card") << QStringLiteral("order_card")
                                << QStringLiteral("Top 10 Memories order kept for Ada. Archived: m2");
    QTest::newRow("carve") << QStringLiteral("carve") << QStringLiteral("Carved Ada. Mark: *. Tagline: t");
}

void TestAgentMemory::aFullDiskSavesNothingAndSaysSo()
{
    QFETCH(QString, tool);
    QFETCH(QString, saved);
    // Has to come before the first store call, so that everything the store writes lands on the
    // small disk. Where it cannot be mounted the row is skipped with the reason, not failed.
    SmallDisk disk(Memory::baseURL(), 256);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    QCOMPARE(Memory::noteWork(QStringLiteral("Ada"), QStringLiteral("first")),
             QStringLiteral("Work line is at the top for Ada. 1 of 10. You do not reorder work."));
    memories(QStringLiteral("Ada"), {QStringLiteral("m1"), QStringLiteral("m2")});
    // The same call is made twice, first with the disk full and then with room again. That shows
    // the refusal came from the disk and that the failed attempt left nothing that changes the
    // second answer.
    const auto use = [&] {
        if (tool == QLatin1String("note_work"))
            return Memory::noteWork(QStringLiteral("Ada"), QStringLiteral("second"));
        if (tool == QLatin1String("note_highlight"))
            return Memory::noteHighlight(QStringLiteral("Ada"), QStringLiteral("m3"), std::nullopt, std::nullopt,
                                         std::nullopt);
        if (tool == QLatin1String("order_card"))
            return Memory::orderList(QStringLiteral("Ada"), QStringLiteral("memories"), {QStringLiteral("m1")});
        return Memory::carve(QStringLiteral("Ada"), QStringLiteral("*"), QStringLiteral("t"), QStringLiteral("second"),
                             QString());
    };

    QVERIFY(disk.fill());
    // Taken after the disk was filled, so any difference later on comes from the refused call
    // alone.
    const auto before = snapshot(Memory::baseURL());
    const Memory::Card card = Memory::loadCard(QStringLiteral("Ada"));
    const QString answer = use();
    // The answer has to pass on the system's own reason and promise that nothing changed; the card
    // and the snapshot below hold it to that promise.
    QCOMPARE(answer, QStringLiteral("REFUSED: nothing was saved for Ada: No space left on device. The card and its "
                                    "lists are as they were."));
    QCOMPARE(Memory::loadCard(QStringLiteral("Ada")), card);
    // Nothing half written stays behind.
    QCOMPARE(snapshot(Memory::baseURL()), before);

    disk.drain();
    QCOMPARE(use(), saved);
    const Memory::Card now = Memory::loadCard(QStringLiteral("Ada"));
    // Holds for all four tools: two put "second" above this line and two do not touch the work
    // list, so "first" is at the bottom either way.
    QCOMPARE(now.work.last(), QStringLiteral("first"));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("Ada/.saving"))));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAgentMemory)
#include "tst_agent_memory.moc"
