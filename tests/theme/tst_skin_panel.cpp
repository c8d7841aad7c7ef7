#include "composer/views/TrayPopoverFrame.h"
#include "kit/AppStyle.h"
#include "platform/UserDefaults.h"
#include "support/Shots.h"
#include "support/StageHost.h"
#include "support/TempHome.h"
#include "composer/views/SkinDesignPanel.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

QStringList ids(const QList<UISkin> &skins)
{
    QStringList out;
    for (const UISkin &skin : skins)
        out.append(skin.id);
    return out;
}

// A store over the bundled packs in a temporary home.
struct Catalogue
{
    TempHome home;
    UserDefaults defaults{home.file(QStringLiteral("defaults.json"))};
    SkinStore store{QStringLiteral(":/skins"), home.file(QStringLiteral("skins")), &defaults};
};

} // namespace

// The skin catalogue panel: its filter and search, the caption, and the
// history steps it drives in the store.
class TestSkinPanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void filterAndSearch_data();
    void filterAndSearch();
    void undoRedoAndCellClicks();
    void surpriseOnlyFromWhatTheGridShows();
    void captionNamesTheBlurb();
    void opensAtItsTop();
    void shots();
};

void TestSkinPanel::filterAndSearch_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("query");
    QTest::newRow("blank") << 0 << QStringLiteral(" \n ");
    QTest::newRow("capitals") << 0 << QStringLiteral("NOIR");
    QTest::newRow("dark") << 1 << QString();
    QTest::newRow("light") << 2 << QString();
    QTest::newRow("light, noir") << 2 << QStringLiteral("noir");
}

void TestSkinPanel::filterAndSearch()
{
    QFETCH(int, filter);
    QFETCH(QString, query);
    Catalogue c;
    const auto kind = SkinDesignPanel::Filter(filter);
    const QList<UISkin> shown = SkinDesignPanel::filteredSkins(c.store, kind, query);
    const QString q = query.trimmed();
    QList<UISkin> expected;
    for (const UISkin &skin : c.store.skins()) {
        const bool kindOk = kind == SkinDesignPanel::Filter::all || (kind == SkinDesignPanel::Filter::light) == skin.isLight();
        const bool textOk = q.isEmpty() || skin.name.contains(q, Qt::CaseInsensitive)
                            || skin.id.contains(q, Qt::CaseInsensitive)
                            || (skin.blurb && skin.blurb->contains(q, Qt::CaseInsensitive));
        if (kindOk && textOk)
            expected.append(skin);
    }
    SkinStore::sortByName(expected);
    QCOMPARE(ids(shown), ids(expected));
    if (q == QLatin1String("NOIR"))
        QVERIFY(ids(shown).contains(QStringLiteral("builder-noir")));
    if (kind == SkinDesignPanel::Filter::light && q.isEmpty())
        QVERIFY(!shown.isEmpty());

    // The panel's grid shows the same cells.
    SkinDesignPanel panel(c.store);
    panel.setFilter(kind);
    panel.searchField()->setText(query);
    QCOMPARE(panel.cellIDs(), ids(shown));
}

void TestSkinPanel::undoRedoAndCellClicks()
{
    Catalogue c;
    SkinDesignPanel panel(c.store);
    panel.show();
    QVERIFY(!panel.undoButton()->isEnabled());
    QVERIFY(!panel.redoButton()->isEnabled());
    const QString first = c.store.selectedID();
    QString other;
    for (const QString &id : panel.cellIDs()) {
        if (id != first) {
            other = id;
            break;
        }
    }
    QTest::mouseClick(panel.cell(other), Qt::LeftButton);
    QCOMPARE(c.store.selectedID(), other);
    QVERIFY(panel.undoButton()->isEnabled());
    QVERIFY(!panel.redoButton()->isEnabled());
    QTest::mouseClick(panel.undoButton(), Qt::LeftButton);
    QCOMPARE(c.store.selectedID(), first);
    QVERIFY(panel.redoButton()->isEnabled());
    // A click on the applied skin adds nothing but drops the redo tail.
    const int length = int(c.store.history().size());
    QTest::mouseClick(panel.cell(first), Qt::LeftButton);
    QCOMPARE(c.store.selectedID(), first);
    QVERIFY(c.store.history().size() <= length);
    QVERIFY(!panel.redoButton()->isEnabled());
}

void TestSkinPanel::surpriseOnlyFromWhatTheGridShows()
{
    Catalogue c;
    c.store.apply(QStringLiteral("default"), true);
    SkinDesignPanel panel(c.store);
    // Only the applied skin in the grid: nothing changes.
    panel.searchField()->setText(c.store.current().name);
    QCOMPARE(panel.cellIDs(), QStringList{QStringLiteral("default")});
    const QStringList history = c.store.history();
    panel.surpriseMe();
    QCOMPARE(c.store.selectedID(), QStringLiteral("default"));
    QCOMPARE(c.store.history(), history);
    // A search in force: every roll lands on a match.
    panel.searchField()->setText(QStringLiteral("noir"));
    for (int i = 0; i < 5; ++i) {
        panel.surpriseMe();
        QVERIFY(panel.cellIDs().contains(c.store.selectedID()));
    }
}

void TestSkinPanel::captionNamesTheBlurb()
{
    UISkin skin;
    skin.name = QStringLiteral("Harbour");
    QCOMPARE(SkinDesignPanel::currentCaption(skin), QStringLiteral("Harbour"));
    skin.blurb = QString();
    QCOMPARE(SkinDesignPanel::currentCaption(skin), QStringLiteral("Harbour"));
    skin.blurb = QStringLiteral("Fog over slate");
    QCOMPARE(SkinDesignPanel::currentCaption(skin), QStringLiteral("Harbour \u00B7 Fog over slate"));
}

// Opened in its popover with the applied skin far down the grid, the panel
// opens at its top, its first row of tiles whole, and its bar is kept shown
// at rest: there are more rows below. Opened again after a scroll, the same.
void TestSkinPanel::opensAtItsTop()
{
    Catalogue c;
    auto *panel = new SkinDesignPanel(c.store);
    const QStringList cells = panel->cellIDs();
    c.store.apply(cells.last(), true);
    QWidget host;
    dressAsStage(host, QSize(700, 760), {{0, QColor(0x1d, 0x2b, 0x48)}, {1, QColor(0x5a, 0x33, 0x40)}});
    auto *anchor = new QWidget(&host);
    anchor->setGeometry(330, 720, 40, 26);
    auto *frame = new TrayPopoverFrame(&host);
    frame->setContent(panel);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto *grid = panel->findChild<QScrollArea *>();
    QVERIFY(grid);
    QScrollBar *bar = grid->verticalScrollBar();
    for (int opening = 0; opening < 2; ++opening) {
        frame->popup(anchor);
        QTest::qWait(50); // a scroll the opening deferred would have come
        // The grid is laid out in its place (later on a busy machine).
        QTRY_VERIFY(bar->maximum() > 0);
        const QWidget *first = panel->cell(cells.first());
        QTRY_COMPARE(first->mapTo(grid->viewport(), QPoint()).y(), SkinDesignPanel::kGridTopPadding);
        QCOMPARE(bar->value(), 0);
        QVERIFY(AppStyle::isKeptShown(bar));
        bar->setValue(bar->maximum());
        frame->close(false);
    }
}

void TestSkinPanel::shots()
{
    if (qEnvironmentVariableIsEmpty("MIRL_SHOTS"))
        QSKIP("pictures only when MIRL_SHOTS names a folder");
    Catalogue c;
    SkinStore::shared().apply(QStringLiteral("midnight-ink"), false);
    c.store.apply(QStringLiteral("midnight-ink"), true);
    QWidget host;
    dressAsStage(host, QSize(700, 760), {{0, QColor(0x1d, 0x2b, 0x48)}, {1, QColor(0x5a, 0x33, 0x40)}});
    auto *anchor = new QWidget(&host);
    anchor->setGeometry(330, 720, 40, 26);
    auto *frame = new TrayPopoverFrame(&host);
    frame->setContent(new SkinDesignPanel(c.store));
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    frame->popup(anchor);
    QTest::qWait(30);
    saveShot(&host, QStringLiteral("skin-panel-midnight-ink"));
}

QTEST_MAIN(TestSkinPanel)
#include "tst_skin_panel.moc"
