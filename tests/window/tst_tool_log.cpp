#include "SessionFixture.h"
#include "session/WorkBoard.h"
#include "support/Shots.h"
#include "kit/IconButton.h"
#include "theme/SkinStore.h"
#include "window/MainContent.h"
#include "session/ToolLogModel.h"
#include "window/ToolLogView.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace {

ToolLogEntry entry(const QString &name, const QString &arguments, ToolLogEntry::Status status,
                   const QString &result = {}, QUuid id = QUuid::createUuid())
{
    ToolLogEntry e;
    e.id = id;
    e.timestamp = QDateTime::currentDateTimeUtc();
    e.name = name;
    e.argumentsPreview = arguments;
    e.resultPreview = result;
    e.status = status;
    return e;
}

QStringList names(const ToolLogModel &model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.row(i).entry.name + QLatin1Char(':') + toRaw(model.row(i).entry.status);
    return out;
}

} // namespace

// The tool log: its rows follow the work board (newest first, updates in
// place), its path actions, and the panel around them.
class TestToolLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newestFirstUpdatedInPlace();
    void paths_data();
    void paths();
    void attachWithoutProjectReveals();
    void attachInsideProject();
    void panel();
};

void TestToolLog::newestFirstUpdatedInPlace()
{
    SessionFixture fixture;
    AppViewModel &app = fixture.make();
    WorkBoard &board = *app.work();
    ToolLogModel model(app);
    QCOMPARE(model.rowCount(), 0);

    const ToolLogEntry read = entry(QStringLiteral("read_file"), QStringLiteral(R"({"path":"a.txt"})"),
                                    ToolLogEntry::Status::running);
    board.apply(read);
    board.apply(entry(QStringLiteral("run_shell"), QStringLiteral(R"({"command":"ls"})"), ToolLogEntry::Status::pending));
    QCOMPARE(names(model), (QStringList{"run_shell:pending", "read_file:running"}));

    // The first call finishes: its row changes where it stands, alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    ToolLogEntry done = read;
    done.status = ToolLogEntry::Status::failure;
    done.resultPreview = QStringLiteral("No such file");
    board.apply(done);
    QCOMPARE(names(model), (QStringList{"run_shell:pending", "read_file:failure"}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model.row(1).entry.resultPreview, QStringLiteral("No such file"));
    QVERIFY(model.flags(model.index(1)) & Qt::ItemIsEditable); // its result can be selected
    QVERIFY(!(model.flags(model.index(0)) & Qt::ItemIsEditable));

    // A new call goes on top as one inserted row.
    board.apply(entry(QStringLiteral("agent.compact"), QString(), ToolLogEntry::Status::success));
    QCOMPARE(names(model).first(), QStringLiteral("agent.compact:success"));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(reset.count(), 0);

    // A model made later starts from everything logged so far.
    ToolLogModel later(app);
    QCOMPARE(names(later), names(model));
}

void TestToolLog::paths_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("path"); // empty: none
    QTest::newRow("whole JSON") << R"({"path":"src/main.cpp","content":"x"})" << "src/main.cpp";
    QTest::newRow("cut off after the path") << R"({"path": "docs/a b.md", "content": "long te)" << "docs/a b.md";
    QTest::newRow("empty path") << R"({"path":""})" << "";
    QTest::newRow("no path") << R"({"command":"make"})" << "";
}

void TestToolLog::paths()
{
    QFETCH(QString, arguments);
    QFETCH(QString, path);
    SessionFixture fixture;
    AppViewModel &app = fixture.make();
    app.work()->apply(entry(QStringLiteral("write_file"), arguments, ToolLogEntry::Status::success));
    ToolLogView view(app);
    view.resize(280, 600);
    QCOMPARE(view.entries().row(0).path.value_or(QString()), path);
    // With a path the row offers reveal and attach; without one, no menu at all.
    std::unique_ptr<QMenu> menu(view.list()->buildMenu(0));
    if (path.isEmpty()) {
        QVERIFY(!menu);
        QVERIFY(view.list()->rowDelegate()->layout(view.entries().index(0), QRectF(0, 0, 280, 0)).reveal.isEmpty());
    } else {
        QVERIFY(menu);
        QStringList items;
        for (QAction *action : menu->actions())
            items << action->text();
        QCOMPARE(items, (QStringList{"Reveal in Files", "Attach path to message"}));
        // The reveal carries its help, for the menu and for a reader of the row.
        QCOMPARE(menu->actions().first()->toolTip(), QStringLiteral("Open the file tree and peek this path"));
        QCOMPARE(view.entries().index(0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Open the file tree and peek this path"));
    }
}

void TestToolLog::attachWithoutProjectReveals()
{
    // No project folder anywhere: attach falls back to the reveal, which
    // says it cannot find the path.
    SessionFixture fixture;
    const Conversation only = SessionFixture::session(QStringLiteral("Only"));
    fixture.writeSessions({only}, only.id);
    AppViewModel &app = fixture.make();
    ToolLogModel model(app);
    model.attach(QStringLiteral("notes/plan.md"));
    QCOMPARE(app.errorMessage(), std::optional<QString>(QStringLiteral("Could not resolve path in project: notes/plan.md")));
    QVERIFY(app.attachmentsForPane(only.id).isEmpty());
}

void TestToolLog::attachInsideProject()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("proj"));
    QFile file(project + QStringLiteral("/plan.md"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# Plan\n");
    file.close();
    fixture.openMainFolder(project);
    const Conversation only = SessionFixture::session(QStringLiteral("Only"));
    fixture.writeSessions({only}, only.id);
    AppViewModel &app = fixture.make();
    ToolLogModel model(app);

    model.attach(QStringLiteral("plan.md"));
    QTRY_COMPARE(app.attachmentsForPane(only.id).size(), 1);
    // The same path again adds nothing and says nothing.
    model.attach(QStringLiteral("plan.md"));
    QTest::qWait(50);
    QCOMPARE(app.attachmentsForPane(only.id).size(), 1);
    QVERIFY(!app.errorMessage());

    // A path that leaves the project is not attached: it is revealed instead.
    model.attach(QStringLiteral("../outside.md"));
    QCOMPARE(app.attachmentsForPane(only.id).size(), 1);
    QVERIFY(app.errorMessage().value_or(QString()).startsWith(QLatin1String("Could not resolve path in project: ")));
}

void TestToolLog::panel()
{
    SessionFixture fixture;
    AppViewModel &app = fixture.make();
    app.setShowToolLog(true);
    // In the main window's content row, over its dark backdrop.
    MainContent content(app);
    content.resize(900, 640);
    auto *panel = new ToolLogView(app);
    content.setToolLog(panel);
    content.show();
    ToolLogView &view = *panel;
    auto shot = [&] { return content.grab(content.toolLogSlot()->geometry()).toImage(); };
    QVERIFY(view.showsEmptyState());
    QVERIFY(!view.list()->isVisible());
    saveShot(shot(), QStringLiteral("tool-log-empty"));

    app.work()->apply(entry(QStringLiteral("list_directory"), QStringLiteral(R"({"path":"."})"),
                            ToolLogEntry::Status::success, QStringLiteral("README.md\nsrc/\ntests/")));
    app.work()->apply(entry(QStringLiteral("run_shell"), QStringLiteral(R"({"command":"make -j8 && ctest --output-on-failure"})"),
                            ToolLogEntry::Status::failure,
                            QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\nmake: *** [all] Error 2")));
    app.work()->apply(entry(QStringLiteral("write_file"), QStringLiteral(R"({"path":"src/sidebar.cpp","content":"#include <x>)"),
                            ToolLogEntry::Status::approved));
    app.work()->apply(entry(QStringLiteral("read_file"), QStringLiteral(R"({"path":"README.md"})"),
                            ToolLogEntry::Status::running));
    QVERIFY(!view.showsEmptyState());
    QTRY_VERIFY(view.list()->isVisible());
    // One delegate paints the rows: no widget per row.
    QVERIFY(view.list()->viewport()->findChildren<QWidget *>().isEmpty());
    // Eight lines of result at most.
    const auto parts = view.list()->rowDelegate()->layout(view.entries().index(2), QRectF(0, 0, 280, 0));
    QVERIFY(parts.result.height() < 9 * QFontMetricsF(view.list()->font()).height());
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
    saveShot(shot(), QStringLiteral("tool-log-dark"));
    SkinStore::shared().apply(QStringLiteral("sea-glass"), false);
    saveShot(shot(), QStringLiteral("tool-log-light"));

    view.closeButton()->click();
    QVERIFY(!app.showToolLog());
}

QTEST_MAIN(TestToolLog)
#include "tst_tool_log.moc"
