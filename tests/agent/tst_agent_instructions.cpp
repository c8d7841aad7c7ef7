/*
 * Checks the instruction text that AgentRuntime puts together for a run, the memory block inside
 * it, and the variant for a manual compaction. The helper sources() supplies fixed replies for the
 * pieces that come from outside, so the text depends on the inputs and the wall string alone. One
 * test compares a whole configuration with a golden file; the table-driven ones look for pieces
 * that reach across the seam between two blocks, where a lost or doubled blank line would show.
 * The constants at the top hold the borders of blocks and are joined in the rows to fix the order.
 */
#include "agent/AgentRuntime.h"

#include <QFile>
#include <QTest>

using InstructionInputs = AgentRuntime::RunArguments;
// Lets the whole argument struct travel through addColumn and QFETCH, so a row can carry a
// complete configuration.
Q_DECLARE_METATYPE(InstructionInputs)

// The run's instructions: one full configuration against a golden file, and
// the variations of each piece.
class TestAgentInstructions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullConductorInstructions();
    void variations_data();
    void variations();
    void memoryBlock_data();
    void memoryBlock();
    void manualCompactionVariant();
};

namespace {

const QString kNoHarness = QStringLiteral("Harness: no project folder is open. Do not invent a board.");
// The last line of the long-run block with its blank line. Rows append the text that must come
// next, so a match proves that nothing stands between the two.
const QString kLongRunEnd = QStringLiteral("- Do not restart the task from zero unless the note says to.\n\n");
const QString kFileToolsEnd = QStringLiteral("UI shows Standing by… not Ready.\n");
// The closing block, with no newline after it: variations() and manualCompactionVariant() require
// the instructions to end exactly here.
const QString kGuidelines = QStringLiteral(
    "Guidelines:\n- Be concise unless the user wants depth.\n- Prefer minimal diffs and concrete next steps.\n"
    "- Never print or exfiltrate API keys or secrets.\n- When using tools, think step-by-step and verify results.");
// Starts with a newline because it follows the line with the agent's name directly.
const QString kMemoriesOff = QStringLiteral(
    "\nMemories collection is off. Do not add work lines. Do not add memories. Do not reorder. What is already kept "
    "can be recalled if the talk turns personal. Do not invent.\n");

// Stand-ins of the project harness and the memory store with the same rules.
InstructionSources sources(const QString &wall)
{
    InstructionSources s;
    // A missing path and an empty one give the same answer, which the last check of variations()
    // relies on.
    s.promptBlock = [](const std::optional<QString> &path) {
        if (!path || path->isEmpty())
            return kNoHarness;
        // The path goes in as given, so one that ends with a slash yields a double slash before
        // BOARD.md, as one of the rows expects.
        return QStringLiteral("Harness for this project:\n- Board: %1/BOARD.md. Seeded.\n- Skills: Skills/ (index: SKILLS.md)\n")
            .arg(*path);
    };
    // The wall is captured by value, since the function object outlives the reference parameter.
    s.wallText = [wall] { return wall; };
    // Trims the name, then refuses it when it is blank, longer than 40 characters, or contains a
    // slash, a backslash or two dots in a row. The return type is spelled out because the branches
    // return different types.
    s.safeName = [](const QString &name) -> std::optional<QString> {
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty() || trimmed.size() > 40 || trimmed.contains(QLatin1Char('/'))
            || trimmed.contains(QLatin1Char('\\')) || trimmed.contains(QLatin1String("..")))
            return std::nullopt;
        return trimmed;
    };
    // Covers three shapes of the name line: a mark with a tagline, a tagline alone, and neither.
    s.markAndTagline = [](const QString &name) {
        if (name == QLatin1String("Juniper"))
            return std::pair{QStringLiteral("🌿"), QStringLiteral("Roots first")};
        if (name == QLatin1String("Slate"))
            return std::pair{QString(), QStringLiteral("Quiet")};
        return std::pair{QString(), QString()};
    };
    return s;
}

// Has no newline at its end; the runtime adds the one that the expected texts append.
const QString kWall = QStringLiteral("- Juniper: keeps the garden tidy\n- Basalt: builds and breaks");

} // namespace

// Turns on project, web search, spawning, memories, a name and a wall together, and leaves the
// role note unset. The space and newline around the name must not disturb the text.
void TestAgentInstructions::fullConductorInstructions()
{
    InstructionInputs inputs;
    inputs.workspacePath = QStringLiteral("/home/dev/proj");
    inputs.webSearchEnabled = true;
    inputs.allowSpawn = true;
    inputs.agentName = QStringLiteral(" Juniper\n");
    inputs.memoriesCollecting = true;
    const QString text = AgentRuntime::instructions(inputs, sources(kWall));

    // AGENT_GOLDEN_DIR has to be a string literal defined by the build, as it is joined to the
    // file name at compile time.
    QFile golden(QStringLiteral(AGENT_GOLDEN_DIR "/instructions-conductor.txt"));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    const QByteArray expected = golden.readAll();
    const QByteArray actual = text.toUtf8();
    // The texts are long, so a mismatch first logs where they part. A difference at byte 100
    // prints bytes 60 to 139; qMax keeps the start at 0 when the difference comes early.
    if (actual != expected) {
        qsizetype at = 0;
        // When one text is the beginning of the other, the loop ends at the shorter length, and
        // that is the position reported.
        while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
            ++at;
        qWarning("first difference at byte %lld: ...%s", qlonglong(at), actual.mid(qMax<qsizetype>(0, at - 40), 80).constData());
    }
    QCOMPARE(actual, expected);
}

void TestAgentInstructions::variations_data()
{
    QTest::addColumn<InstructionInputs>("inputs");
    QTest::addColumn<QString>("wall");
    QTest::addColumn<QStringList>("contains");
    QTest::addColumn<QStringList>("absent");

    // Starts from default arguments with the project /p and applies one change, so a row states
    // only how it differs. The rows show the defaults: no spawning, no web search, no memories.
    const auto with = [](auto change) {
        InstructionInputs inputs;
        inputs.workspacePath = QStringLiteral("/p");
        change(inputs);
        return inputs;
    };

    // A role note that is set but empty is not the same as an unset one: it suppresses the default
    // role text, while the blank line that would follow it stays.
    QTest::newRow("empty role note keeps the separator")
        << with([](InstructionInputs &i) { i.roleNote = QString(); i.allowSpawn = true; }) << QString()
        << QStringList{kLongRunEnd + QStringLiteral("\n\n") + kGuidelines}
        << QStringList{QStringLiteral("Conductor:"), QStringLiteral("Lane:")};
    QTest::newRow("role note replaces the default")
        << with([](InstructionInputs &i) { i.roleNote = QStringLiteral("Say thanks."); }) << QString()
        << QStringList{kLongRunEnd + QStringLiteral("Say thanks.\n\n") + kGuidelines}
        << QStringList{QStringLiteral("Lane:")};
    // Without a role note, allowSpawn picks the default: true gives the conductor text, false the
    // lane text of the next row.
    QTest::newRow("conductor by default") << with([](InstructionInputs &i) { i.allowSpawn = true; }) << QString()
                                          << QStringList{QStringLiteral("Conductor:\n- You are the chair. Stay in this session.")}
                                          << QStringList{QStringLiteral("Lane:\n")};
    QTest::newRow("lane by default")
        << with([](InstructionInputs &) {}) << QString()
        << QStringList{QStringLiteral("Lane:\n- You are a worker, not the conductor."),
                       QStringLiteral("reply in one or two sentences. Do not start new work.\n\n") + kGuidelines}
        << QStringList{QStringLiteral("Conductor:")};
    // The newlines after the web search line stay when the line itself is missing, so two blank
    // lines separate the blocks here and one in the next row.
    QTest::newRow("no web search: long-run text follows the tools")
        << with([](InstructionInputs &) {}) << QString()
        << QStringList{kFileToolsEnd + QStringLiteral("\n\nLong-run / collab law (hard):\n")}
        << QStringList{QStringLiteral("web_search:")};
    QTest::newRow("web search line")
        << with([](InstructionInputs &i) { i.webSearchEnabled = true; }) << QString()
        << QStringList{kFileToolsEnd
                       + QStringLiteral("        - web_search: live web (Qelvon, server-side). Docs, APIs, current facts. "
                                        "Not a substitute for reading the project.\n\nLong-run")}
        << QStringList();
    // Slate has no mark, so the tagline follows the name directly. With an empty wall its heading
    // is left out as well.
    QTest::newRow("empty wall: memory block follows the long-run text")
        << with([](InstructionInputs &i) { i.agentName = QStringLiteral("Slate"); }) << QString()
        << QStringList{kLongRunEnd + QStringLiteral("Named agent: Slate. Tagline: Quiet.\nMemories collection is off.")}
        << QStringList{QStringLiteral("Wall.")};
    // No agent is named, so there is no memory block and the role text comes straight after the
    // wall.
    QTest::newRow("wall")
        << with([](InstructionInputs &) {}) << kWall
        << QStringList{kLongRunEnd + QStringLiteral("Wall. One line a name. Enough to know the work, and enough to know "
                                                    "what you have been through. Do not expand it.\n")
                       + kWall + QStringLiteral("\n") + QStringLiteral("Lane:")}
        << QStringList();
    // The heading, the hint, the harness text and the start of the file tools are expected as one
    // unbroken piece, which fixes their order.
    QTest::newRow("no project")
        << with([](InstructionInputs &i) { i.workspacePath.reset(); }) << QString()
        << QStringList{QStringLiteral("No hedge walls.\n\nACTIVE PROJECT FOLDER: none\nAsk the user to open a project "
                                      "folder (click “No project” under the composer, or Ctrl+O) before using file or "
                                      "shell tools.\n\n")
                       + kNoHarness + QStringLiteral("\n\nFile tools (list_dir")}
        << QStringList{QStringLiteral("This IS the working directory")};
    // The path is neither trimmed nor tidied: its space and the slash at its end reach the text.
    QTest::newRow("project path as given")
        << with([](InstructionInputs &i) { i.workspacePath = QStringLiteral("/home/dev/my proj/"); }) << QString()
        << QStringList{QStringLiteral("ACTIVE PROJECT FOLDER (already set by the user in Pellumbra Mac):\n/home/dev/my "
                                      "proj/\n\nThis IS the working directory for the entire session.\n"),
                       QStringLiteral("not to discover where you are.\n\nHarness for this project:\n- Board: /home/dev/my proj//BOARD.md")}
        << QStringList{QStringLiteral("ACTIVE PROJECT FOLDER: none")};
}

void TestAgentInstructions::variations()
{
    QFETCH(InstructionInputs, inputs);
    QFETCH(QString, wall);
    QFETCH(QStringList, contains);
    QFETCH(QStringList, absent);
    const QString text = AgentRuntime::instructions(inputs, sources(wall));
    // Opening and closing are the same for every row, whatever was switched on between them.
    QVERIFY(text.startsWith(QStringLiteral("You are Mirl, Qelvon's flagship assistant")));
    QVERIFY(text.endsWith(kGuidelines));
    for (const QString &piece : contains)
        QVERIFY2(text.contains(piece), qPrintable(piece));
    for (const QString &piece : absent)
        QVERIFY2(!text.contains(piece), qPrintable(piece));

    // An empty project path reads as no project at all.
    if (!inputs.workspacePath) {
        // Only the row without a project resets the path, so this comparison runs for that row
        // alone.
        InstructionInputs empty = inputs;
        empty.workspacePath = QString();
        QCOMPARE(AgentRuntime::instructions(empty, sources(wall)), text);
    }
}

void TestAgentInstructions::memoryBlock_data()
{
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<bool>("mayChoose");
    QTest::addColumn<bool>("collecting");
    QTest::addColumn<QString>("expected"); // "<off>"/"<on>" stand for the memories texts

    const auto none = std::optional<QString>();
    // Without a name and without the right to choose one, the block is empty even though memories
    // are collected.
    QTest::newRow("no name") << none << false << true << QString();
    // The right to carve has no effect while memories are off; the next row, with both on, gets
    // the offer. That row also shows that a name of spaces counts as none.
    QTest::newRow("no name, grant without memories") << none << true << false << QString();
    QTest::newRow("blank name, grant with memories")
        << std::optional<QString>(QStringLiteral("  ")) << true << true
        << QStringLiteral("The human granted you the right to carve. That is after the work, not before it.\nIf this "
                          "session earned it, call carve with a name that came from the work, a mark people can see, "
                          "and a one-line tagline. One work line on what you laid down. It goes to the top. You do not "
                          "reorder work.\nIf it did not earn a name, say so and do not carve. Never invent a past.\n");
    // The right to carve is granted here too, but an agent that has a name gets no offer.
    QTest::newRow("trimmed name with card") << std::optional<QString>(QStringLiteral("\t Juniper \n")) << true << true
                                            << QStringLiteral("Named agent: Juniper. Mark: 🌿. Tagline: Roots first.<on>");
    // safeName refuses the slash, which costs the agent its mark and tagline; the trimmed name is
    // still printed.
    QTest::newRow("name with a slash: no card") << std::optional<QString>(QStringLiteral(" Juniper/x ")) << false
                                                << false << QStringLiteral("Named agent: Juniper/x.<off>");
    // One character over the limit of 40 in safeName.
    QTest::newRow("name over 40 characters: no card") << std::optional<QString>(QString(41, QLatin1Char('J'))) << false
                                                      << false << QStringLiteral("Named agent: ") + QString(41, QLatin1Char('J')) + QStringLiteral(".<off>");
}

void TestAgentInstructions::memoryBlock()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(bool, mayChoose);
    QFETCH(bool, collecting);
    QFETCH(QString, expected);
    // Both texts begin and end with a newline, so the rows put the placeholder right after the
    // full stop.
    expected.replace(QStringLiteral("<off>"), kMemoriesOff);
    expected.replace(QStringLiteral("<on>"),
                     QStringLiteral("\nThe wall is one line a name. Do not expand it. Do not load the lists for "
                                    "ordinary work.\nWork stays in order. Last work done stays on top. Call note_work. "
                                    "At eleven, the oldest line archives. You do not reorder work.\nTop 10 Memories are "
                                    "yours to order. A memory is one true line a person could read and feel who you "
                                    "have been with them. Do not perform a feeling. Do not invent. Call note_highlight. "
                                    "At ten, name the memory that leaves. Call order_card to set the order. order_card "
                                    "is memories only.\nIf the user says or asks something personal, call recall once. "
                                    "Do not recite the card. If nothing mattered, write nothing. Never store a secret.\n"));
    QCOMPARE(AgentRuntime::memoryBlock(name, mayChoose, collecting, sources(QString())), expected);
}

void TestAgentInstructions::manualCompactionVariant()
{
    const QString text = AgentRuntime::manualCompactionInstructions(QStringLiteral("/p"), sources(kWall));
    // Web search always, the wall straight before the guidelines, no memory or role text.
    QVERIFY(text.contains(kFileToolsEnd + QStringLiteral("        - web_search:")));
    // Matching at the end fixes two seams at once, from the long-run block to the wall and from
    // the wall to the guidelines.
    QVERIFY(text.endsWith(kLongRunEnd + QStringLiteral("Wall. One line a name. Enough to know the work, and enough to "
                                                       "know what you have been through. Do not expand it.\n")
                          + kWall + QStringLiteral("\n") + kGuidelines));
    QVERIFY(!text.contains(QStringLiteral("Named agent")));

    // With neither project nor wall the two last blocks must meet directly; a newline left over
    // from an empty wall would show here.
    const QString bare = AgentRuntime::manualCompactionInstructions(std::nullopt, sources(QString()));
    QVERIFY(bare.endsWith(kLongRunEnd + kGuidelines));
    QVERIFY(bare.contains(QStringLiteral("ACTIVE PROJECT FOLDER: none\n")));
}

QTEST_GUILESS_MAIN(TestAgentInstructions)
#include "tst_agent_instructions.moc"
