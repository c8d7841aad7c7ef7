#include "model/Conversation.h"
#include "session/SessionExport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

ChatMessage message(MessageRole role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.createdAt = QDateTime(QDate(2025, 3, 9), QTime(14, 5), Qt::UTC);
    return m;
}

ToolCallRecord call(const QString &id, const QString &name)
{
    return ToolCallRecord{id, name, QStringLiteral(R"({"path":"secret.txt"})")};
}

} // namespace

class TestSessionCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exportGolden();
    void suggestedFileName_data();
    void suggestedFileName();
    void exportWriteReplacesWhole();
};

void TestSessionCommands::exportGolden()
{
    Conversation session;
    session.title = QStringLiteral("Plan: a/b?");
    ChatMessage assistant = message(MessageRole::assistant, QStringLiteral("Reading both files."));
    assistant.toolCalls = QList<ToolCallRecord>{call(QStringLiteral("c1"), QStringLiteral("read_file")),
                                                call(QStringLiteral("c2"), QStringLiteral("run_shell"))};
    ChatMessage tool = message(MessageRole::tool, QStringLiteral("TOOL OUTPUT"));
    tool.toolCallId = QStringLiteral("c1");
    ChatMessage withoutCalls = message(MessageRole::assistant, QStringLiteral("Done."));
    withoutCalls.toolCalls = QList<ToolCallRecord>{};
    session.messages = {
        message(MessageRole::system, QStringLiteral("SYSTEM PROMPT")),
        message(MessageRole::user, QStringLiteral("Look at **a** and b.")),
        assistant,
        tool,
        message(MessageRole::compaction, QStringLiteral("COMPACTED")),
        withoutCalls,
    };

    const QLocale locale(QLocale::German, QLocale::Germany);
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

void TestSessionCommands::suggestedFileName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("plan") << "Plan: a/b?" << "Plan- a-b-.md";
    QTest::newRow("every cut") << R"(/:\?%*|"<>)" << "----------.md";
    QTest::newRow("neighbouring cuts leave empty pieces") << "a//b" << "a--b.md";
    QTest::newRow("empty") << "" << ".md";
    QTest::newRow("hundred characters") << QString(100, QLatin1Char('x')) << QString(60, QLatin1Char('x')) + ".md";
    QTest::newRow("cut counts characters")
        << QString(59, QLatin1Char('x')) + QStringLiteral("👨‍👩‍👧yz") << QString(59, QLatin1Char('x')) + QStringLiteral("👨‍👩‍👧.md");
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
    QVERIFY(SessionExport::write(path, QStringLiteral("old text that is longer than the new one")));
    QVERIFY(SessionExport::write(path, QStringLiteral("# Grüße\n")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("# Grüße\n"));
    // A folder in the way: refused, nothing written.
    QVERIFY(!SessionExport::write(dir.path(), QStringLiteral("x")));
}

QTEST_GUILESS_MAIN(TestSessionCommands)
#include "tst_session_commands.moc"
