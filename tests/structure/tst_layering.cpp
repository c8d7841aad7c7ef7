// The layering of the source folders: reads every header and source file under
// MirlMac/ and checks the includes between folders against the layers (core
// folders, then kit/, then the features' views/, then window/ and app/).
//
// MIRL_LAYERING_SOURCE_DIR points the test at another tree of sources.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>

namespace {

struct Include
{
    QString file;   // the including file, relative to the source folder
    QString target; // what it names: a file relative to the source folder, or a system header
};

// One scan of the sources: the includes of files of the tree, and the system
// headers each file asks for.
struct Sources
{
    QStringList files;
    QList<Include> local;
    QList<Include> system;
};

QString folderOf(const QString &file)
{
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : file.left(slash);
}

// The widget layers: the kit, each feature's views, the window and the app.
// Every other folder is core and holds no widget.
bool isWidgetLayer(const QString &folder)
{
    return folder == QLatin1String("kit") || folder.endsWith(QLatin1String("/views"))
        || folder == QLatin1String("window") || folder == QLatin1String("app");
}

QString sourceDir()
{
    const QString overridden = qEnvironmentVariable("MIRL_LAYERING_SOURCE_DIR");
    return overridden.isEmpty() ? QStringLiteral(MIRL_SOURCE_DIR) : overridden;
}

Sources scan(const QString &root)
{
    static const QRegularExpression includeLine(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^\">]+)[\">]"),
                                                QRegularExpression::MultilineOption);
    Sources sources;
    const QDir base(root);
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        sources.files.append(base.relativeFilePath(it.next()));
    sources.files.sort();
    const QSet<QString> known(sources.files.cbegin(), sources.files.cend());

    for (const QString &file : std::as_const(sources.files)) {
        QFile f(base.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        auto matches = includeLine.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch m = matches.next();
            const QString name = m.captured(2);
            if (m.captured(1) == QLatin1String("<")) {
                sources.system.append({file, name});
                continue;
            }
            // As the compiler looks: beside the including file first, then
            // from the top of the tree.
            const QString beside = QDir::cleanPath(folderOf(file) + QLatin1Char('/') + name);
            if (!folderOf(file).isEmpty() && known.contains(beside))
                sources.local.append({file, beside});
            else if (known.contains(QDir::cleanPath(name)))
                sources.local.append({file, QDir::cleanPath(name)});
        }
    }
    return sources;
}

// The folders' include graph: for each arrow, the first include that makes it.
using Graph = QMap<QString, QMap<QString, Include>>;

Graph folderGraph(const Sources &sources)
{
    Graph graph;
    for (const Include &include : sources.local) {
        const QString from = folderOf(include.file);
        const QString to = folderOf(include.target);
        if (from != to && !graph[from].contains(to))
            graph[from].insert(to, include);
    }
    return graph;
}

// The strongly connected groups of two or more folders (Tarjan).
QList<QStringList> cycles(const Graph &graph)
{
    QHash<QString, int> index;
    QHash<QString, int> low;
    QStringList stack;
    QSet<QString> onStack;
    QList<QStringList> groups;
    int next = 0;
    std::function<void(const QString &)> visit = [&](const QString &v) {
        index[v] = low[v] = next++;
        stack.append(v);
        onStack.insert(v);
        for (const QString &w : graph.value(v).keys()) {
            if (!index.contains(w)) {
                visit(w);
                low[v] = qMin(low[v], low[w]);
            } else if (onStack.contains(w)) {
                low[v] = qMin(low[v], index[w]);
            }
        }
        if (low[v] == index[v]) {
            QStringList group;
            QString w;
            do {
                w = stack.takeLast();
                onStack.remove(w);
                group.append(w);
            } while (w != v);
            if (group.size() > 1) {
                group.sort();
                groups.append(group);
            }
        }
    };
    for (const QString &v : graph.keys())
        if (!index.contains(v))
            visit(v);
    return groups;
}

// One shortest way round the group from its first folder back to it, each
// arrow with an include that makes it.
QString describeCycle(const Graph &graph, const QStringList &group)
{
    const QSet<QString> members(group.cbegin(), group.cend());
    const QString start = group.first();
    QHash<QString, QString> cameFrom;
    QStringList queue{start};
    QString last;
    while (!queue.isEmpty() && last.isEmpty()) {
        const QString v = queue.takeFirst();
        for (const QString &w : graph.value(v).keys()) {
            if (!members.contains(w))
                continue;
            if (w == start) {
                last = v;
                break;
            }
            if (!cameFrom.contains(w)) {
                cameFrom.insert(w, v);
                queue.append(w);
            }
        }
    }
    QString text = QStringLiteral("cycle between folders: ") + group.join(QStringLiteral(", ")) + QLatin1Char('\n');
    if (last.isEmpty())
        return text;
    // start -> ... -> last, and the arrow from last back to start closes it.
    QStringList path;
    for (QString v = last; v != start; v = cameFrom.value(v))
        path.prepend(v);
    path.prepend(start);
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QString &from = path[i];
        const QString &to = path[(i + 1) % path.size()];
        const Include &why = graph.value(from).value(to);
        text += QStringLiteral("  %1 -> %2  (%3 includes %4)\n").arg(from, to, why.file, why.target);
    }
    return text;
}

} // namespace

class TestLayering : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void foldersIncludeEachOtherOneWay();
    void coreIncludesNoWidgetLayer();
    void coreIncludesNoWidgetHeaders();
    void madeOnlyByTheKit_data();
    void madeOnlyByTheKit();

private:
    Sources m_sources;
};

void TestLayering::initTestCase()
{
    const QString root = sourceDir();
    QVERIFY2(QFileInfo(root).isDir(), qPrintable(root));
    m_sources = scan(root);
    // A tree that was not found, or not read, must not pass for a layered one.
    QVERIFY2(m_sources.files.size() > 100, qPrintable(root));
    QVERIFY(m_sources.files.contains(QStringLiteral("session/AppViewModel.h")));
    QVERIFY(m_sources.local.size() > 1000);
}

void TestLayering::foldersIncludeEachOtherOneWay()
{
    const Graph graph = folderGraph(m_sources);
    QString report;
    for (const QStringList &group : cycles(graph))
        report += describeCycle(graph, group);
    if (!report.isEmpty())
        qInfo().noquote() << report;
    QVERIFY2(report.isEmpty(), "folders include each other in a cycle (listed above)");
}

void TestLayering::coreIncludesNoWidgetLayer()
{
    QStringList wrong;
    for (const Include &include : std::as_const(m_sources.local))
        if (!isWidgetLayer(folderOf(include.file)) && isWidgetLayer(folderOf(include.target)))
            wrong.append(include.file + QStringLiteral(" -> ") + include.target);
    if (!wrong.isEmpty())
        qInfo().noquote() << "core files including widget layers:\n  " + wrong.join(QStringLiteral("\n  "));
    QVERIFY2(wrong.isEmpty(), "core files include widget layers (listed above)");
}

void TestLayering::coreIncludesNoWidgetHeaders()
{
    // Every header the installed Qt Widgets module offers, by its file name.
    const QDir widgets(QLibraryInfo::path(QLibraryInfo::HeadersPath) + QStringLiteral("/QtWidgets"));
    const QStringList names = widgets.entryList(QDir::Files);
    QVERIFY2(names.contains(QStringLiteral("QWidget")), qPrintable(widgets.path()));
    const QSet<QString> widgetHeaders(names.cbegin(), names.cend());

    QStringList wrong;
    for (const Include &include : std::as_const(m_sources.system)) {
        if (isWidgetLayer(folderOf(include.file)))
            continue;
        if (include.target.startsWith(QLatin1String("QtWidgets/")) || widgetHeaders.contains(include.target))
            wrong.append(include.file + QStringLiteral(" -> <") + include.target + QLatin1Char('>'));
    }
    if (!wrong.isEmpty())
        qInfo().noquote() << "core files including widget headers:\n  " + wrong.join(QStringLiteral("\n  "));
    QVERIFY2(wrong.isEmpty(), "core files include Qt Widgets headers (listed above)");
}

void TestLayering::madeOnlyByTheKit_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("maker");
    // Every message box has the app's one look because the kit's maker makes it.
    QTest::newRow("message boxes") << QStringLiteral("new\\s+QMessageBox\\s*[({]|\\bQMessageBox\\s+\\w+\\s*[({]")
                                   << QStringLiteral("kit/AlertBox.");
    // Every one-line field keeps its placeholder clear of its caret.
    QTest::newRow("one-line fields") << QStringLiteral("new\\s+QLineEdit\\s*[({]|\\bQLineEdit\\s+\\w+\\s*[({]")
                                     << QStringLiteral("kit/TextField.");
}

// What the kit makes in one way for the whole app, no file makes of its own.
void TestLayering::madeOnlyByTheKit()
{
    QFETCH(QString, pattern);
    QFETCH(QString, maker);
    const QRegularExpression made(pattern);
    QVERIFY(made.isValid());
    const QDir base(sourceDir());
    QStringList wrong;
    for (const QString &file : std::as_const(m_sources.files)) {
        if (file.startsWith(maker))
            continue;
        QFile f(base.filePath(file));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
        const QString text = QString::fromUtf8(f.readAll());
        if (const QRegularExpressionMatch m = made.match(text); m.hasMatch())
            wrong.append(file + QStringLiteral(": ") + m.captured(0));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("made outside %1:\n  ").arg(maker) + wrong.join(QStringLiteral("\n  "))));
}

QTEST_GUILESS_MAIN(TestLayering)
#include "tst_layering.moc"
