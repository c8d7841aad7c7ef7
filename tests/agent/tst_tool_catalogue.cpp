/*
 * Compares the tool schemas that ToolDefinitions returns with a stored JSON list and checks the
 * risk level given to tool names. initTestCase() loads the stored list once, and both schema tests
 * then read it from the shared member. requestList() covers the flat list for the four flag
 * combinations, first by the order of names and then entry by entry. catalogueForm() covers the
 * nested form, which lacks web_search, and ties it to the flat one by rebuilding that from it.
 * risk() needs no stored data.
 */
#include "agent/ToolDefinitions.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Lets a ToolRisk be held in a QVariant, which is how the risk column of risk_data() stores its
// values.
Q_DECLARE_METATYPE(ToolRisk)

// The tool list is checked against a reviewed copy of the full list
// (web search and spawning on) kept in data/tool-schemas.json.
class TestToolCatalogue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void requestList_data();
    void requestList();
    void catalogueForm();
    void risk_data();
    void risk();

private:
    // Holds web_search at index 0 and the function tools after it, in the order of
    // ToolDefinitions::schemas(). catalogueForm() relies on that shift by one.
    QJsonArray m_golden;
};

namespace {
QString nameOf(const QJsonValue &entry)
{
    // The name has to be tried first: the type of a function entry is just "function" and would
    // not tell two tools apart.
    const QJsonObject o = entry.toObject();
    return o.contains(QStringLiteral("name")) ? o.value(QStringLiteral("name")).toString()
                                              : o.value(QStringLiteral("type")).toString();
}
} // namespace

void TestToolCatalogue::initTestCase()
{
    QFile file(QStringLiteral(AGENT_TEST_DATA "/tool-schemas.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_golden = QJsonDocument::fromJson(file.readAll()).array();
    // Text that is not valid JSON gives an empty array, so the count catches that too: 1 web + 6
    // own + 10 desk names in requestList_data() make 17.
    QCOMPARE(m_golden.size(), 17);
}

void TestToolCatalogue::requestList_data()
{
    QTest::addColumn<bool>("webSearch");
    QTest::addColumn<bool>("allowSpawn");
    QTest::addColumn<QStringList>("names");
    const QStringList own{QStringLiteral("list_dir"), QStringLiteral("read_file"), QStringLiteral("write_file"),
                          QStringLiteral("str_replace"), QStringLiteral("run_shell"), QStringLiteral("session_watch")};
    const QStringList desk{QStringLiteral("spawn_lane"), QStringLiteral("lane_status"), QStringLiteral("record_skill"),
                           QStringLiteral("retire_skill"), QStringLiteral("carve"), QStringLiteral("note_work"),
                           QStringLiteral("note_highlight"), QStringLiteral("order_card"), QStringLiteral("recall"),
                           QStringLiteral("thank_lane")};
    const QStringList web{QStringLiteral("web_search")};
    QTest::newRow("web search, spawning") << true << true << web + own + desk;
    QTest::newRow("spawning only") << false << true << own + desk;
    QTest::newRow("web search only") << true << false << web + own;
    QTest::newRow("neither") << false << false << own;
}

void TestToolCatalogue::requestList()
{
    QFETCH(bool, webSearch);
    QFETCH(bool, allowSpawn);
    QFETCH(QStringList, names);
    const QJsonArray list = ToolDefinitions::responsesSchemas(webSearch, allowSpawn);
    QStringList listed;
    for (const QJsonValue &entry : list)
        listed.append(nameOf(entry));
    // Comparing whole lists pins the order, and a doubled or absent entry fails here as well.
    QCOMPARE(listed, names);
    for (const QJsonValue &entry : list) {
        const auto golden = std::find_if(m_golden.begin(), m_golden.end(),
                                         [&](const QJsonValue &g) { return nameOf(g) == nameOf(entry); });
        // Has to stand before the dereference below. QVERIFY leaves the test function when it
        // fails.
        QVERIFY(golden != m_golden.end());
        QCOMPARE(entry.toObject(), golden->toObject());
        QVERIFY(!entry.toObject().contains(QStringLiteral("function")));
    }
    QCOMPARE(ToolDefinitions::responsesSchemas(webSearch, allowSpawn), list); // repeated calls agree
}

void TestToolCatalogue::catalogueForm()
{
    const QJsonArray &catalogue = ToolDefinitions::schemas();
    QCOMPARE(&ToolDefinitions::schemas(), &catalogue); // built once, shared
    QCOMPARE(catalogue.size(), 16);
    for (qsizetype i = 0; i < catalogue.size(); ++i) {
        const QJsonObject entry = catalogue.at(i).toObject();
        // QJsonObject returns its keys sorted, so function comes before type. Any further key
        // would fail too.
        QCOMPARE(entry.keys(), (QStringList{QStringLiteral("function"), QStringLiteral("type")}));
        QCOMPARE(entry.value(QStringLiteral("type")).toString(), QStringLiteral("function"));
        QJsonObject flat = entry.value(QStringLiteral("function")).toObject();
        flat.insert(QStringLiteral("type"), QStringLiteral("function"));
        // The stored list starts with web_search, so entry 0 here, list_dir, is compared with
        // stored entry 1.
        QCOMPARE(flat, m_golden.at(i + 1).toObject());
    }
    const QJsonObject laneStatus = catalogue.at(7).toObject().value(QStringLiteral("function")).toObject();
    QCOMPARE(laneStatus.value(QStringLiteral("name")).toString(), QStringLiteral("lane_status"));
    // A tool without arguments still carries a full object schema, with empty properties and an
    // empty required list.
    QCOMPARE(laneStatus.value(QStringLiteral("parameters")).toObject(),
             (QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                          {QStringLiteral("properties"), QJsonObject()},
                          {QStringLiteral("required"), QJsonArray()}}));
}

void TestToolCatalogue::risk_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<ToolRisk>("risk");
    for (const char *name : {"list_dir", "read_file", "session_watch", "spawn_lane", "lane_status", "thank_lane",
                             "note_highlight", "note_work", "order_card", "recall", "carve"})
        QTest::newRow(name) << QString::fromLatin1(name) << ToolRisk::read;
    for (const char *name : {"write_file", "str_replace", "record_skill", "retire_skill"})
        QTest::newRow(name) << QString::fromLatin1(name) << ToolRisk::write;
    // Unknown names, known names in another case and the empty name get the same level as
    // run_shell. The suffix keeps the tag for the empty name from being blank.
    for (const char *name : {"run_shell", "Run_Shell", "READ_FILE", "web_search", "code_execution", ""})
        QTest::addRow("%s (shell)", name) << QString::fromLatin1(name) << ToolRisk::shell;
}

void TestToolCatalogue::risk()
{
    QFETCH(QString, name);
    QFETCH(ToolRisk, risk);
    QCOMPARE(ToolDefinitions::risk(name), risk);
}

QTEST_GUILESS_MAIN(TestToolCatalogue)
#include "tst_tool_catalogue.moc"
