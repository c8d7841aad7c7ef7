/*
 * Exercises the commands a user gives on a whole session: exporting it as Markdown, starting a new
 * chat, choosing its project folder and opening that folder in a terminal or file manager. The
 * tests of the exported text, file name and file writing call SessionExport directly. The others
 * store sessions through a SessionFixture, build the AppViewModel with make() and then check what
 * it stored, selected or told the user. Lambdas take the place of the panels, recording each
 * request and giving back a preset answer, while a Desktop with replaced openers shows what would
 * have been opened. Sessions are written and fixture.desktop is set before make(), so the model
 * starts with both.
 */
#include "SessionFixture.h"

#include "agent/WorkspaceManager.h"
#include "platform/Desktop.h"
#include "session/SessionExport.h"
#include "session/StreamBoard.h"
#include "store/ConversationStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The fixed UTC time keeps the messages identical from run to run. It does not appear in the
// golden export, whose one time comes from the header.
ChatMessage message(MessageRole role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.createdAt = QDateTime(QDate(2025, 3, 9), QTime(14, 5), Qt::UTC);
    return m;
}

// The arguments hold a path on purpose: exportGolden compares the whole text and expects just the
// tool names, so arguments leaking into the export would fail it. The outcome stays at its
// default, which exports as a plain tool line.
ToolCallRecord call(const QString &id, const QString &name)
{
    return ToolCallRecord{id, name, QStringLiteral(R"({"path":"secret.txt"})")};
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. Each test sets up its own data; the one member they
// share is m_opened, which recordingDesktop() empties.
class TestSessionCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exportGolden();
    void exportTellsOutcomes_data();
    void exportTellsOutcomes();
    void exportNestsReplyHeadings_data();
    void exportNestsReplyHeadings();
    void suggestedFileName_data();
    void suggestedFileName();
    void exportWriteReplacesWhole();
    void exportThroughPanel();
    void newChatInFocusedPane();
    void newChatSingle();
    void pickWorkspace();
    void storedBroadFolderIsNotSeeded();
    void openInTerminal();
    void revealAndFallbacks();
    void revealNobodyAnswersIsTold();
    void terminalFailureIsTold_data();
    void terminalFailureIsTold();
    void linkNothingOpenedIsTold();

private:
    // A desktop with no file manager and no real opener: what it opens is recorded.
    std::unique_ptr<Desktop> recordingDesktop(const QString &terminal = QString(), bool opens = true);

    // The URLs handed to the opener of a recordingDesktop(), in call order, including those it
    // refused.
    QList<QUrl> m_opened;
};

std::unique_ptr<Desktop> TestSessionCommands::recordingDesktop(const QString &terminal, bool opens)
{
    // Starts the record afresh, so a test that expects an empty or one-entry list does not see
    // what an earlier test opened.
    m_opened.clear();
    Desktop::Environment environment;
    // The URL is noted before the answer is given, so with opens set to false the attempt is still
    // recorded while the caller is told that it failed.
    environment.openUrl = [this, opens](const QUrl &url) {
        m_opened << url;
        return opens;
    };
    // No file manager is expected to answer under this name, so showing a folder has to fall back
    // on openUrl, where the test can see it.
    environment.fileManagerService = QStringLiteral("org.pellumbra.test.NoFileManager");
    // Starts from an empty environment and a search path that leads nowhere, so terminals
    // installed on the machine running the tests are not found and the results do not depend on
    // it.
    environment.processEnvironment = QProcessEnvironment();
    environment.processEnvironment.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
    // As PATH finds nothing, a terminal has to be given by its full path here; an empty one leaves
    // TERMINAL unset, which is the "no terminal" case.
    if (!terminal.isEmpty())
        environment.processEnvironment.insert(QStringLiteral("TERMINAL"), terminal);
    return std::make_unique<Desktop>(environment);
}

void TestSessionCommands::exportNestsReplyHeadings_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("exported");
    // Replies sit below the export's own level one title and level two speaker headings, so each
    // level grows by two: 1 becomes 3 and 2 becomes 4.
    QTest::newRow("levels move down two") << "# Plan\n\n## Steps\ntext" << "### Plan\n\n#### Steps\ntext";
    // Markdown has six heading levels: 5 + 2 would be 7 and is held at 6, and 6 stays 6, so both
    // lines end on the same level.
    QTest::newRow("capped at six") << "##### Deep\n###### Deeper" << "###### Deep\n###### Deeper";
    // Up to three leading spaces still make a heading; they are kept and just the marks change.
    QTest::newRow("indented up to three") << "   # Title" << "   ### Title";
    // Three lines that look like headings but are not, so they come out unchanged: no space after
    // the mark, four spaces of indent (a code block), and seven marks.
    QTest::newRow("not headings") << "#hashtag\n    # code\n####### seven" << "#hashtag\n    # code\n####### seven";
    // The shell comment inside the fence must survive as it is, and the shift must resume after
    // the closing fence, where level 1 becomes 3.
    QTest::newRow("fenced code stays") << "```sh\n# comment\n```\n# After" << "```sh\n# comment\n```\n### After";
    // A closing fence may be longer than the opening one: four tildes end the block opened by
    // three, so the last line is a heading again and goes from 2 to 4.
    QTest::newRow("tilde fence") << "~~~\n## x\n~~~~\n## y" << "~~~\n## x\n~~~~\n#### y";
}

void TestSessionCommands::exportNestsReplyHeadings()
{
    QFETCH(QString, reply);
    QFETCH(QString, exported);
    Conversation session;
    session.title = QStringLiteral("T");
    session.messages = {message(MessageRole::assistant, reply)};
    // The current time will do here, since the check below looks at the reply's section and not at
    // the header that carries the date.
    const QString text = SessionExport::markdown(session, QDateTime::currentDateTime());
    // The speaker heading in front and the blank line behind pin both ends of the reply, so text
    // added before or after it fails as well.
    QVERIFY2(text.contains(QStringLiteral("## Mirl\n\n") + exported + QStringLiteral("\n\n")), qPrintable(text));
}

void TestSessionCommands::exportGolden()
{
    Conversation session;
    session.title = QStringLiteral("Plan: a/b?");
    ChatMessage assistant = message(MessageRole::assistant, QStringLiteral("Reading both files."));
    assistant.toolCalls = QList<ToolCallRecord>{call(QStringLiteral("c1"), QStringLiteral("read_file")),
                                                call(QStringLiteral("c2"), QStringLiteral("run_shell"))};
    // The output of a tool is left out of the export; the call itself is listed under the
    // assistant message that made it.
    ChatMessage tool = message(MessageRole::tool, QStringLiteral("TOOL OUTPUT"));
    tool.toolCallId = QStringLiteral("c1");
    ChatMessage withoutCalls = message(MessageRole::assistant, QStringLiteral("Done."));
    // An explicitly empty list of calls must add neither a tool line nor another blank line after
    // the text.
    withoutCalls.toolCalls = QList<ToolCallRecord>{};
    // Three of these six messages reach the export: the user's and the two from the assistant. The
    // system, tool and compaction texts are missing from the expected document, and the two
    // assistant messages keep a heading each although nothing exported stands between them.
    session.messages = {
        message(MessageRole::system, QStringLiteral("SYSTEM PROMPT")),
        message(MessageRole::user, QStringLiteral("Look at **a** and b.")),
        assistant,
        tool,
        message(MessageRole::compaction, QStringLiteral("COMPACTED")),
        withoutCalls,
    };

    // The header's date follows the locale, so a fixed one is passed; with the machine's own,
    // 09.03.25 could come out in another order or form.
    const QLocale locale(QLocale::German, QLocale::Germany);
    // The 59 seconds show that the time is cut to the minute and not rounded: the header says
    // 14:05, not 14:06.
    const QDateTime at(QDate(2025, 3, 9), QTime(14, 5, 59));
    const QString expected = QStringLiteral(
        "# Plan: a/b?\n"
        "\n"
        "_Exported from Pellumbra Mac (independent third-party app · requires Pellumbra from Qelvon · not "
        "affiliated with Qelvon) · 09.03.25 14:05_\n"
        "\n"
        "## You\n"
        "\n"
        "Look at **a** and b.\n"
        "\n"
        "## Mirl\n"
        "\n"
        "Reading both files.\n"
        "\n"
        "- tool: `read_file`\n"
        "- tool: `run_shell`\n"
        "\n"
        "## Mirl\n"
        "\n"
        "Done.\n"
        "\n");
    QCOMPARE(SessionExport::markdown(session, at, locale), expected);
}

void TestSessionCommands::exportTellsOutcomes_data()
{
    QTest::addColumn<ToolCallRecord::Outcome>("outcome");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("line");
    QTest::newRow("ran") << ToolCallRecord::Outcome::done << "" << "- tool: `write_file`";
    QTest::newRow("denied") << ToolCallRecord::Outcome::denied << "" << "- tool: `write_file` · denied";
    // The reason follows the outcome after a colon. The row below has no reason, and there the
    // colon must go too.
    QTest::newRow("failed") << ToolCallRecord::Outcome::failed << "Path escapes project root"
                            << "- tool: `write_file` · failed: Path escapes project root";
    QTest::newRow("failed, no reason") << ToolCallRecord::Outcome::failed << "" << "- tool: `write_file` · failed";
}

// A call that did not get done is exported as the transcript's crumb tells
// it, never as a plain tool line that reads like a change made.
void TestSessionCommands::exportTellsOutcomes()
{
    QFETCH(ToolCallRecord::Outcome, outcome);
    QFETCH(QString, reason);
    QFETCH(QString, line);
    ToolCallRecord write = call(QStringLiteral("c1"), QStringLiteral("write_file"));
    write.outcome = outcome;
    write.failureReason = reason;
    Conversation session;
    session.title = QStringLiteral("Notes");
    ChatMessage assistant = message(MessageRole::assistant, QStringLiteral("Writing it."));
    assistant.toolCalls = QList<ToolCallRecord>{write};
    session.messages = {assistant};
    const QString text = SessionExport::markdown(session, QDateTime(QDate(2025, 3, 9), QTime(14, 5)));
    // The plain line of a finished call is also the beginning of the denied and failed lines, so
    // looking for it anywhere would not tell them apart. Matching the end of the document, blank
    // line included, does.
    QVERIFY2(text.endsWith(QStringLiteral("Writing it.\n\n") + line + QStringLiteral("\n\n")), qPrintable(text));
}

void TestSessionCommands::suggestedFileName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    // The colon, the slash and the question mark each turn into a dash, while the space stays.
    QTest::newRow("plan") << "Plan: a/b?" << "Plan- a-b-.md";
    // Ten characters that are replaced, giving ten dashes.
    QTest::newRow("every cut") << R"(/:\?%*|"<>)" << "----------.md";
    // Dashes are not merged: two slashes give two.
    QTest::newRow("neighbouring cuts leave empty pieces") << "a//b" << "a--b.md";
    QTest::newRow("empty") << "" << ".md";
    // The title is cut to 60 characters before the extension is added, so the name is 63 long.
    QTest::newRow("hundred characters") << QString(100, QLatin1Char('x')) << QString(60, QLatin1Char('x')) + ".md";
    // The family emoji is one visible character made of several code points. After 59 letters it
    // is the 60th, so it is kept whole and "yz" is dropped; a cut by UTF-16 units would split it.
    QTest::newRow("cut counts characters")
        << QString(59, QLatin1Char('x')) + QStringLiteral("👨‍👩‍👧yz") << QString(59, QLatin1Char('x')) + QStringLiteral("👨‍👩‍👧.md");
    // Just the slash changes. An extension already in the title is kept, and .md is added after
    // it.
    QTest::newRow("dots and spaces stay") << "../ notes .txt" << "..- notes .txt.md";
}

void TestSessionCommands::suggestedFileName()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(SessionExport::suggestedFileName(title), name);
}

void TestSessionCommands::exportWriteReplacesWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Plan.md"));
    // The first text is the longer one, so a write that did not shorten the file would leave its
    // tail behind the second.
    QVERIFY(SessionExport::write(path, QStringLiteral("old text that is longer than the new one")));
    QVERIFY(SessionExport::write(path, QStringLiteral("# Grüße\n")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Raw bytes are compared, which also fixes the encoding as UTF-8 without a byte order mark.
    QCOMPARE(file.readAll(), QByteArray("# Grüße\n"));
    // A folder in the way: refused, nothing written.
    QVERIFY(!SessionExport::write(dir.path(), QStringLiteral("x")));
}

void TestSessionCommands::exportThroughPanel()
{
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Plan: a/b?"));
    session.messages = {message(MessageRole::user, QStringLiteral("Hello"))};
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();

    QList<AppViewModel::SavePanelRequest> asked;
    // The save panel's next answer. The lambda reads it by reference, so each step below changes
    // it before calling the command; an empty optional is a cancelled panel.
    std::optional<QString> answer;
    QList<AppViewModel::NoticeRequest> told;
    // Panels are given by position: save, folder, confirm, notice. Empty braces leave one unset.
    model.setPanels({[&](const AppViewModel::SavePanelRequest &request) {
                         asked << request;
                         return answer;
                     },
                     {},
                     {},
                     [&](const AppViewModel::NoticeRequest &notice) { told << notice; }});

    // Cancelled: nothing is written.
    model.exportSelectedSession();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).title, QStringLiteral("Export session"));
    QCOMPARE(asked.at(0).message, QStringLiteral("Save this session as Markdown"));
    QCOMPARE(asked.at(0).suggestedFileName, QStringLiteral("Plan- a-b-.md"));
    QVERIFY(told.isEmpty());

    answer = fixture.home.file(QStringLiteral("exports/Plan- a-b-.md"));
    model.exportSelectedSession();
    QFile file(*answer);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The expected text is built with the fixture's clock in local time, so the model must take
    // the header's time from that clock and not from the system's.
    QCOMPARE(QString::fromUtf8(file.readAll()),
             SessionExport::markdown(session, fixture.clock.now().toLocalTime()));
    // One file in the folder: the cancelled attempt wrote nothing, and the finished one left no
    // temporary file beside the export.
    QVERIFY(QDir(fixture.home.file(QStringLiteral("exports"))).entryList(QDir::Files).size() == 1);
    QVERIFY(!model.errorMessage());
    // Written: the user is told where it went.
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.at(0).title, QStringLiteral("Session exported"));
    QCOMPARE(told.at(0).message, QStringLiteral("The session was saved as Markdown to ") + *answer);

    // A failed write is told, with the path, and is never taken for a saved export.
    answer = fixture.home.file(QStringLiteral("exports"));
    // The answer is now the folder that holds the previous export, a path that
    // SessionExport::write refuses.
    model.exportSelectedSession();
    QVERIFY(model.errorMessage());
    QVERIFY2(model.errorMessage()->startsWith(QStringLiteral("Could not export the session to ") + *answer),
             qPrintable(*model.errorMessage()));
    // Still the one notice from the successful export, so the failure was not also announced as
    // saved.
    QCOMPARE(told.size(), 1);
}

// Puts something into each piece of state that a new chat has to keep, move or clear, then makes a
// single newChat() call and checks them one after the other.
void TestSessionCommands::newChatInFocusedPane()
{
    SessionFixture fixture;
    const Conversation a = SessionFixture::session(QStringLiteral("A"));
    const Conversation b = SessionFixture::session(QStringLiteral("B"));
    fixture.writeSessions({a, b}, a.id);
    AppViewModel &model = fixture.make();
    model.openSessionInSplit(b.id); // A | B, right focused
    const QString path = fixture.home.write(QStringLiteral("notes.txt"), "notes");
    // Staging is waited for, so the file is already under B when newChat() runs and the later
    // count of one means it was kept.
    QVERIFY(SessionFixture::await(model.attachFile(QUrl::fromLocalFile(path), b.id)));
    // Both panes get live text, so clearing just the focused one would be noticed.
    model.streams()->set(a.id, QStringLiteral("live text of A"));
    model.streams()->set(b.id, QStringLiteral("live text of B"));
    model.setErrorMessage(QStringLiteral("old error"));
    model.peekFile(QUrl::fromLocalFile(path));
    model.policy().allowWritesForCurrentChat = true;
    // Leaves the build stage first; otherwise the later check for StageMode::build would hold
    // without newChat() doing anything.
    model.enterImagine();

    model.newChat();
    const std::optional<QUuid> created = model.conversations()->selectedConversationID();
    // An id that is neither A nor B shows that a session was created, not an existing one selected
    // again.
    QVERIFY(created && *created != a.id && *created != b.id);
    QCOMPARE(model.conversations()->selectedConversation()->title, QStringLiteral("New Build session"));
    // Just the focused pane changes: A | B becomes A | new, with the focus still on the right.
    QCOMPARE(model.splitLeftID(), std::optional<QUuid>(a.id));
    QCOMPARE(model.splitRightID(), created);
    QVERIFY(model.focusedPaneIsRight());
    QCOMPARE(model.stageMode(), StageMode::build);
    // B's staged file waits under B; the new session starts with none.
    QCOMPARE(model.attachmentsBySession().value(b.id).size(), 1);
    QVERIFY(model.attachments().isEmpty());
    // Looking up a missing key gives an empty list too, so the entry's presence is checked apart
    // from its being empty.
    QVERIFY(model.attachmentsBySession().contains(*created));
    QVERIFY(model.attachmentsBySession().value(*created).isEmpty());
    // Every session's live text goes, the banner and the peek too.
    QVERIFY(model.streams()->textBySession().isEmpty());
    QCOMPARE(model.errorMessage(), std::nullopt);
    QCOMPARE(model.peekedFile(), std::nullopt);
    QVERIFY(!model.policy().allowWritesForCurrentChat);
}

void TestSessionCommands::newChatSingle()
{
    SessionFixture fixture;
    const Conversation a = SessionFixture::session(QStringLiteral("A"));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    const QString path = fixture.home.write(QStringLiteral("notes.txt"), "notes");
    // No session id is given here, unlike in the split test, so the file is staged for the view as
    // it stands.
    QVERIFY(SessionFixture::await(model.attachFile(QUrl::fromLocalFile(path))));

    model.newChat();
    QVERIFY(model.conversations()->selectedConversationID() != std::optional<QUuid>(a.id));
    QVERIFY(!model.isSessionSplit());
    // Not split: the staged attachments stay where they are.
    QCOMPARE(model.attachments().size(), 1);
}

void TestSessionCommands::pickWorkspace()
{
    SessionFixture fixture;
    const QString own = fixture.folder(QStringLiteral("own"));
    const Conversation a = SessionFixture::session(QStringLiteral("A"), own);
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();

    QList<AppViewModel::FolderPanelRequest> asked;
    std::optional<QString> answer;
    model.setPanels({{}, [&](const AppViewModel::FolderPanelRequest &request) {
                         asked << request;
                         return answer;
                     }});

    // No session: the main window's root changes, not the focused session's folder.
    answer = fixture.folder(QStringLiteral("main root"));
    model.pickWorkspace(std::nullopt);
    QCOMPARE(asked.at(0).prompt, QStringLiteral("Open Project"));
    QCOMPARE(asked.at(0).message, QStringLiteral("Choose the folder this chair may read and edit."));
    // With no main root chosen yet, the panel starts in the home folder.
    QCOMPARE(asked.at(0).startFolder, fixture.home.path());
    QCOMPARE(model.workspace()->rootPath(), answer);
    QCOMPARE(fixture.stored(a.id)->projectPath, std::optional<QString>(own));

    // A session's own folder; the panel starts there.
    answer = fixture.folder(QStringLiteral("chosen"));
    model.pickWorkspace(a.id);
    QCOMPARE(asked.at(1).startFolder, own);
    QCOMPARE(fixture.stored(a.id)->projectPath, answer);

    // Cancelled: nothing changes.
    const std::optional<QString> before = fixture.stored(a.id)->projectPath;
    answer.reset();
    model.pickWorkspace(a.id);
    // The panel was opened a third time, so the unchanged folder comes from the cancelled answer
    // and not from a command that never asked.
    QCOMPARE(asked.size(), 3);
    QCOMPARE(fixture.stored(a.id)->projectPath, before);

    // The home folder itself or the root is asked about first; without a yes
    // nothing changes and nothing is written there.
    QList<AppViewModel::ConfirmRequest> confirmations;
    bool agree = false;
    // Kept in a variable because the same panels are installed twice. Both lambdas read answer and
    // agree by reference, so a later change to either takes effect without new panels.
    AppViewModel::Panels panels{{}, [&](const AppViewModel::FolderPanelRequest &request) {
                                    asked << request;
                                    return answer;
                                },
                                [&](const AppViewModel::ConfirmRequest &request) {
                                    confirmations << request;
                                    return agree;
                                }};
    model.setPanels(panels);
    // Forgets the folders seeded by the steps above, so the list checked after the loop can hold
    // nothing but the broad ones.
    fixture.seeded.clear();
    // The home folder comes a second time with a trailing slash, which a plain comparison of the
    // strings would let through without a question.
    for (const QString &broad : {fixture.home.path(), fixture.home.path() + QStringLiteral("/"), QStringLiteral("/")}) {
        answer = broad;
        model.pickWorkspace(a.id);
        QCOMPARE(fixture.stored(a.id)->projectPath, before);
    }
    // One question for each of the three paths; entries 0 and 1 are about the home folder, entry 2
    // about the root.
    QCOMPARE(confirmations.size(), 3);
    QCOMPARE(confirmations[0].title, QStringLiteral("Use your whole home folder as the project?"));
    QCOMPARE(confirmations[2].title, QStringLiteral("Use the whole file system as the project?"));
    QVERIFY(fixture.seeded.isEmpty());
    QVERIFY(!QFile::exists(fixture.home.path() + QStringLiteral("/AGENTS.md")));
    // Without a way to ask, the answer is no.
    model.setPanels({});
    answer = fixture.home.path();
    model.pickWorkspace(a.id);
    QCOMPARE(fixture.stored(a.id)->projectPath, before);

    model.setPanels(panels);
    // The answer still holds the home folder. With a yes it becomes the session's project and is
    // seeded, once, which also shows that the refused attempts added nothing to the list.
    agree = true;
    model.pickWorkspace(a.id);
    QCOMPARE(fixture.stored(a.id)->projectPath, std::optional<QString>(fixture.home.path()));
    QCOMPARE(fixture.seeded, QStringList{fixture.home.path()});
}

// A session left pointing at the home folder by an older version gets no
// harness files there at launch.
void TestSessionCommands::storedBroadFolderIsNotSeeded()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("proj"));
    const Conversation home = SessionFixture::session(QStringLiteral("Home"), fixture.home.path());
    const Conversation own = SessionFixture::session(QStringLiteral("Own"), project);
    fixture.writeSessions({home, own}, home.id);
    // Building the model is the whole action under test, as the seeding happens during launch.
    fixture.make();
    // Finding the ordinary project in the list proves that seeding ran at all; without that
    // session, an empty list could also mean that it never started.
    QCOMPARE(fixture.seeded, QStringList{project});
    QVERIFY(!QFile::exists(fixture.home.path() + QStringLiteral("/AGENTS.md")));
}

void TestSessionCommands::openInTerminal()
{
    SessionFixture fixture;
    // A folder name that a shell would split and run a command from.
    const QString parent = fixture.folder(QStringLiteral("projects"));
    // The space, the quote and the command substitution each break if the path is pasted into a
    // shell command; run by a shell, the last would create a file named x.
    const QString project = fixture.folder(QStringLiteral("projects/a b'$(touch x)"));
    const Conversation a = SessionFixture::session(QStringLiteral("A"), project);
    fixture.writeSessions({a}, a.id);

    const QString record = fixture.home.file(QStringLiteral("terminal-record"));
    // The script notes its working directory and then one line per argument. It writes to a .part
    // file and renames it at the end, so once the record exists it is complete and the test cannot
    // read half of it.
    const QString terminal = fixture.home.write(
        QStringLiteral("bin/stand-in-terminal"),
        "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done; } > '" + record.toUtf8() +
            ".part'\nmv '" + record.toUtf8() + ".part' '" + record.toUtf8() + "'\n");
    // The script has to be executable, or it could not be started as the terminal.
    QFile::setPermissions(terminal, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::unique_ptr<Desktop> desktop = recordingDesktop(terminal);
    fixture.desktop = desktop.get();
    AppViewModel &model = fixture.make();

    model.openProjectInTerminal(std::nullopt); // the focused session's folder
    // The terminal runs as a process of its own, so its record is polled for.
    QTRY_VERIFY(QFileInfo::exists(record));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The record is the folder and nothing else: the path arrived as the working directory, with
    // no arguments. It is compared in canonical form because pwd -P resolves symbolic links.
    QCOMPARE(QString::fromUtf8(file.readAll()), QFileInfo(project).canonicalFilePath() + QLatin1Char('\n'));
    // Looks for x wherever a shell that ran the substitution might have been: the project, its
    // parent, the home folder and the test's own directory.
    for (const QString &dir : {project, parent, fixture.home.path(), QDir::currentPath()})
        QVERIFY2(!QFileInfo::exists(dir + QStringLiteral("/x")), qPrintable(dir));
    // Since the terminal started, the folder must not be shown in the file manager as well.
    QVERIFY(m_opened.isEmpty());
}

void TestSessionCommands::revealAndFallbacks()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("project"));
    const Conversation a = SessionFixture::session(QStringLiteral("A"), project);
    const Conversation loose = SessionFixture::session(QStringLiteral("no folder"));
    fixture.writeSessions({a, loose}, a.id);
    const std::unique_ptr<Desktop> desktop = recordingDesktop(); // and no terminal at all
    fixture.desktop = desktop.get();
    AppViewModel &model = fixture.make();
    QList<QString> startFolders;
    model.setPanels({{}, [&](const AppViewModel::FolderPanelRequest &request) {
                         startFolders << request.startFolder;
                         // Each folder request is cancelled, so the session without a folder keeps
                         // having none and the second command has to ask again.
                         return std::optional<QString>();
                     }});
    // Connected before the first command, so its count covers each reveal in this test: one from
    // the reveal command and one from the terminal's fallback.
    QSignalSpy revealed(desktop.get(), &Desktop::revealFinished);

    // The folder is shown in the file manager (here: opened, as no file manager answers).
    model.revealProjectInFinder(a.id);
    QTRY_COMPARE(revealed.size(), 1);
    QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(project)});

    QVERIFY(!model.errorMessage());

    // No terminal starts: the folder is shown instead (what failed is told
    // by the test below).
    model.openProjectInTerminal(a.id);
    QTRY_COMPARE(revealed.size(), 2);
    QCOMPARE(m_opened.size(), 2);
    QCOMPARE(m_opened.last(), QUrl::fromLocalFile(project));
    // The fallback above left a message; clearing it lets the last check tell whether the commands
    // on the session without a folder set one.
    model.setErrorMessage(std::nullopt);

    // A session without a folder (and no main root): both ask for one instead.
    model.revealProjectInFinder(loose.id);
    model.openProjectInTerminal(loose.id);
    QCOMPARE(startFolders, (QList<QString>{fixture.home.path(), fixture.home.path()}));
    // A reveal ends through the event loop, so one started by mistake would show up late. The
    // short wait gives it time before the count is checked to be still 2.
    QTest::qWait(50);
    QCOMPARE(revealed.size(), 2);
    QVERIFY(!model.errorMessage());
}

void TestSessionCommands::terminalFailureIsTold_data()
{
    // Whether TERMINAL is set, and what openUrl answers. Together they select the wording: nothing
    // found or not started, and the folder shown or not.
    QTest::addColumn<bool>("terminalFound");
    QTest::addColumn<bool>("folderShown");
    QTest::addColumn<QString>("told"); // %1: the folder
    QTest::newRow("none found, folder shown")
        << false << true << "No terminal found. The folder is shown in the file manager instead: %1";
    QTest::newRow("none found, nothing shows the folder")
        << false << false << "No terminal found, and no file manager opened the folder: %1";
    QTest::newRow("found, did not start") << true << true
                                          << "No terminal started. The folder is shown in the file manager instead: %1";
}

// "Open Project in Terminal" that opens no terminal says what failed, and
// whether the folder was shown in its place.
void TestSessionCommands::terminalFailureIsTold()
{
    QFETCH(bool, terminalFound);
    QFETCH(bool, folderShown);
    QFETCH(QString, told);
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("project"));
    const Conversation a = SessionFixture::session(QStringLiteral("A"), project);
    fixture.writeSessions({a}, a.id);
    // Built here and not with recordingDesktop(), which has no way to replace startDetached.
    Desktop::Environment environment;
    environment.openUrl = [folderShown](const QUrl &) { return folderShown; };
    // Refuses each start, so a terminal that is found still fails to open.
    environment.startDetached = [](const QString &, const QStringList &, const QString &) { return false; };
    environment.fileManagerService = QStringLiteral("org.pellumbra.test.NoFileManager");
    environment.processEnvironment = QProcessEnvironment();
    environment.processEnvironment.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
    // The program has to exist to count as found; it is not run, because startDetached above does
    // nothing but refuse.
    if (terminalFound)
        environment.processEnvironment.insert(QStringLiteral("TERMINAL"), QStringLiteral("/bin/true"));
    Desktop desktop(environment);
    fixture.desktop = &desktop;
    AppViewModel &model = fixture.make();
    model.openProjectInTerminal(a.id);
    // The wording depends on whether the folder could be shown, so the message can arrive after
    // the command has returned.
    QTRY_VERIFY(model.errorMessage());
    QCOMPARE(*model.errorMessage(), told.arg(project));
}

// A link of a reply that no browser opened is told as every link is.
void TestSessionCommands::linkNothingOpenedIsTold()
{
    SessionFixture fixture;
    const std::unique_ptr<Desktop> desktop = recordingDesktop(QString(), false);
    fixture.desktop = desktop.get();
    AppViewModel &model = fixture.make();
    // The link is opened on the desktop itself, not through the model, yet the model must report
    // it. The check follows without a wait, so the message has to be set before openUrl returns.
    QVERIFY(!desktop->openUrl(QUrl(QStringLiteral("https://example.test/docs"))));
    QCOMPARE(model.errorMessage(),
             std::optional<QString>(Desktop::pageNotOpened(QUrl(QStringLiteral("https://example.test/docs")))));
}

// Where nothing on the desktop shows the folder, the user is told so, with
// the path to go to.
void TestSessionCommands::revealNobodyAnswersIsTold()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("proj"));
    const Conversation a = SessionFixture::session(QStringLiteral("A"), project);
    fixture.writeSessions({a}, a.id);
    const std::unique_ptr<Desktop> desktop = recordingDesktop(QString(), false);
    fixture.desktop = desktop.get();
    AppViewModel &model = fixture.make();
    model.revealProjectInFinder(a.id);
    // The refusal is known when the reveal ends, which can be after the command returns, so the
    // message is waited for.
    QTRY_VERIFY(model.errorMessage());
    QCOMPARE(*model.errorMessage(), QStringLiteral("No file manager opened the folder: %1").arg(project));
}

// The guiless main creates a QCoreApplication: the waits above get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(TestSessionCommands)
#include "tst_session_commands.moc"
