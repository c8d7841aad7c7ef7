#include "SessionFixture.h"

#include "session/StageSurfaces.h"
#include "store/ConversationStore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// The Imagine store and wallpaper as the view model sees them: plain state.
class Surfaces : public StageSurfaces
{
public:
    bool gallery = false;
    bool canvasHasItem = false;
    bool wallpaper = false;
    QString status = QStringLiteral("status");

    bool galleryExpanded() const override { return gallery; }
    void setGalleryExpanded(bool expanded) override { gallery = expanded; }
    bool canvasEmpty() const override { return !canvasHasItem; }
    void hideImagine() override
    {
        canvasHasItem = false;
        gallery = false;
        status.clear();
    }
    bool wallpaperEnabled() const override { return wallpaper; }
    void setWallpaperEnabled(bool enabled) override { wallpaper = enabled; }
};

} // namespace

// Which session each pane shows, which pane has the focus, and how drafts and
// staged attachments follow the sessions around.
class TestSplitPanes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void openInSplit_data();
    void openInSplit();
    void sidebarClicksInSplit();
    void focusMovesAttachments();
    void closingAndDeleting();
    void focusedSession();
    void parkingDrafts();
    void switchingComposer();
    void textTypedWithNoSessionIsKept();
    void imagineSwitchParksUnderOwnSession();
    void restoringOnlyIntoEmptyField_data();
    void restoringOnlyIntoEmptyField();
    void surfaces();
    void quickHide();

private:
    // Stages a text file for a pane; true when it landed.
    bool stage(const std::optional<QUuid> &pane, const QString &name);
    AppViewModel &model() { return *m_fixture->model; }
    ConversationStore &store() { return *m_fixture->model->conversations(); }

    std::unique_ptr<SessionFixture> m_fixture;
    // Sessions, in the order the store lists active ones: pinned A, then B, C by age; D archived.
    QUuid a, b, c, d;
};

void TestSplitPanes::init()
{
    m_fixture = std::make_unique<SessionFixture>();
    Conversation sa = SessionFixture::session(QStringLiteral("A"));
    sa.isPinned = true;
    Conversation sb = SessionFixture::session(QStringLiteral("B"));
    sb.updatedAt = sb.updatedAt.addSecs(60);
    Conversation sc = SessionFixture::session(QStringLiteral("C"));
    Conversation sd = SessionFixture::session(QStringLiteral("D"));
    sd.isArchived = true;
    a = sa.id;
    b = sb.id;
    c = sc.id;
    d = sd.id;
    m_fixture->writeSessions({sc, sb, sa, sd}, a);
    m_fixture->make();
    QCOMPARE(store().selectedConversationID(), std::optional<QUuid>(a));
}

void TestSplitPanes::cleanup()
{
    m_fixture.reset();
}

bool TestSplitPanes::stage(const std::optional<QUuid> &pane, const QString &name)
{
    const QString path = m_fixture->home.write(QStringLiteral("files/") + name, "text of " + name.toUtf8());
    return SessionFixture::await(model().attachFile(QUrl::fromLocalFile(path), pane));
}

void TestSplitPanes::openInSplit_data()
{
    QTest::addColumn<QString>("opened"); // a session letter, or "unknown"
    QTest::addColumn<bool>("onlyOneActive");
    QTest::addColumn<QString>("left");  // "" for none
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("selected");

    QTest::newRow("another session beside the selected one") << "C" << false << "A" << "C" << "C";
    QTest::newRow("the selected session gets the first other active one") << "A" << false << "A" << "B" << "B";
    QTest::newRow("the only active session stays single") << "A" << true << "" << "" << "A";
    QTest::newRow("an archived session is not opened") << "D" << false << "" << "" << "A";
    QTest::newRow("an unknown session is not opened") << "unknown" << false << "" << "" << "A";
}

void TestSplitPanes::openInSplit()
{
    QFETCH(QString, opened);
    QFETCH(bool, onlyOneActive);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, selected);
    const QHash<QString, QUuid> ids{{"A", a}, {"B", b}, {"C", c}, {"D", d}, {"unknown", QUuid::createUuid()}};
    const auto id = [&](const QString &letter) {
        return letter.isEmpty() ? std::optional<QUuid>() : std::optional<QUuid>(ids.value(letter));
    };
    if (onlyOneActive) {
        store().archive(b);
        store().archive(c);
        store().select(a);
    }

    Surfaces surfaces;
    model().setStageSurfaces(&surfaces);
    model().enterImagine();
    QSignalSpy chrome(&model(), &AppViewModel::splitChromeFocusRequested);
    model().openSessionInSplit(ids.value(opened));

    // Every way in shows the chat surface first.
    QCOMPARE(model().stageMode(), StageMode::build);
    QCOMPARE(model().splitLeftID(), id(left));
    QCOMPARE(model().splitRightID(), id(right));
    QCOMPARE(model().isSessionSplit(), !left.isEmpty());
    QCOMPARE(model().focusedPaneIsRight(), !left.isEmpty());
    QCOMPARE(store().selectedConversationID(), id(selected));
    // The split views' focus record follows the focused pane.
    QCOMPARE(chrome.isEmpty(), left.isEmpty());
    if (!left.isEmpty())
        QCOMPARE(chrome.last().at(0).value<QUuid>(), ids.value(right));
}

void TestSplitPanes::sidebarClicksInSplit()
{
    model().openSessionInSplit(b); // A | B, right focused
    model().selectSessionFromRail(a);
    QVERIFY(!model().focusedPaneIsRight());
    QCOMPARE(store().selectedConversationID(), std::optional<QUuid>(a));

    // A third session replaces the focused (left) pane's.
    model().selectSessionFromRail(c);
    QCOMPARE(model().splitLeftID(), std::optional<QUuid>(c));
    QCOMPARE(model().splitRightID(), std::optional<QUuid>(b));
    QCOMPARE(store().selectedConversationID(), std::optional<QUuid>(c));

    // The right pane's session moves the focus without changing the panes.
    model().selectSessionFromRail(b);
    QVERIFY(model().focusedPaneIsRight());
    QCOMPARE(model().splitLeftID(), std::optional<QUuid>(c));
    QCOMPARE(model().splitRightID(), std::optional<QUuid>(b));
    QCOMPARE(store().selectedConversationID(), std::optional<QUuid>(b));

    // Not split: a click just selects.
    model().closeSplitPane(true);
    model().selectSessionFromRail(a);
    QVERIFY(!model().isSessionSplit());
    QCOMPARE(store().selectedConversationID(), std::optional<QUuid>(a));
}

void TestSplitPanes::focusMovesAttachments()
{
    model().openSessionInSplit(b); // A | B, B focused and selected
    model().focusSplitPane(a);
    QVERIFY(stage(a, QStringLiteral("one.txt")));
    QVERIFY(stage(a, QStringLiteral("two.txt")));
    QCOMPARE(model().attachments().size(), 2);

    // Focusing B parks A's two files and shows B's (none).
    quint64 epoch = model().attachmentEpoch();
    model().focusSplitPane(b);
    QCOMPARE(model().attachmentEpoch(), epoch + 1);
    QVERIFY(model().attachments().isEmpty());
    QCOMPARE(model().attachmentsBySession().value(a).size(), 2);
    QCOMPARE(model().attachmentsForPane(a).size(), 2);
    QVERIFY(model().focusedPaneIsRight());

    // Back to A: its files come back.
    model().focusSplitPane(a);
    QCOMPARE(model().attachmentEpoch(), epoch + 2);
    QCOMPARE(model().attachments().size(), 2);
    QCOMPARE(model().attachments().at(0).displayPath, QStringLiteral("one.txt"));

    // Focusing the pane that is already selected changes nothing.
    model().focusSplitPane(a);
    QCOMPARE(model().attachmentEpoch(), epoch + 2);

    // With nothing staged on either side, only the selection moves.
    model().clearAttachments();
    epoch = model().attachmentEpoch();
    model().focusSplitPane(b);
    QCOMPARE(store().selectedConversationID(), std::optional<QUuid>(b));
    QCOMPARE(model().attachmentEpoch(), epoch);
}

void TestSplitPanes::closingAndDeleting()
{
    // Deleting the right pane's session closes the split onto the left one.
    model().openSessionInSplit(b); // A | B
    model().focusSplitPane(a);
    model().focusSplitPane(b);
    QSignalSpy chrome(&model(), &AppViewModel::splitChromeFocusRequested);
    store().archive(b);
    model().reconcileSplit();
    QVERIFY(model().isSessionSplit()); // archived sessions stay in their pane
    store().deleteConversation(b);
    model().reconcileSplit();
    QVERIFY(!model().isSessionSplit());
    QCOMPARE(model().splitLeftID(), std::nullopt);
    QCOMPARE(model().splitRightID(), std::nullopt);
    QVERIFY(!model().focusedPaneIsRight());
    QCOMPARE(store().selectedConversationID(), std::optional<QUuid>(a));
    QVERIFY(!chrome.isEmpty());
    QCOMPARE(chrome.last().at(0).value<QUuid>(), a);

    // Closing the left pane selects the right session and brings back its
    // parked files.
    model().openSessionInSplit(c); // A | C, C focused
    QVERIFY(stage(c, QStringLiteral("c.txt")));
    model().focusSplitPane(a); // parks C's file
    QVERIFY(stage(a, QStringLiteral("a.txt")));
    const quint64 epoch = model().attachmentEpoch();
    chrome.clear();
    model().closeSplitPane(false);
    QVERIFY(!model().isSessionSplit());
    QCOMPARE(store().selectedConversationID(), std::optional<QUuid>(c));
    QCOMPARE(model().attachments().size(), 1);
    QCOMPARE(model().attachments().at(0).displayPath, QStringLiteral("c.txt"));
    QCOMPARE(model().attachmentEpoch(), epoch + 1);
    QCOMPARE(chrome.size(), 0);
}

void TestSplitPanes::focusedSession()
{
    QCOMPARE(model().focusedSessionID(), std::optional<QUuid>(a));
    model().openSessionInSplit(b);
    QCOMPARE(model().focusedSessionID(), std::optional<QUuid>(b));
    model().focusSplitPane(a);
    QCOMPARE(model().focusedSessionID(), std::optional<QUuid>(a));
    // Without a split it is simply the selected session.
    model().closeSplitPane(true);
    store().select(c);
    QCOMPARE(model().focusedSessionID(), std::optional<QUuid>(c));
}

void TestSplitPanes::parkingDrafts()
{
    QSignalSpy changed(&model(), &AppViewModel::changed);
    QCOMPARE(model().takeSessionComposer(b), QString());
    QCOMPARE(model().takeSessionComposer(std::nullopt), QString());

    // Parking for a session that is not selected leaves the single composer's park alone.
    model().parkSessionComposer(b, QStringLiteral("for B"));
    QCOMPARE(model().takeSessionComposer(b), QStringLiteral("for B"));
    QCOMPARE(model().parkedBuildComposer(), QString());
    // For the selected one it is the single composer's park too.
    model().parkSessionComposer(a, QStringLiteral("for A"));
    QCOMPARE(model().parkedBuildComposer(), QStringLiteral("for A"));
    // No session: nothing is stored.
    model().parkSessionComposer(std::nullopt, QStringLiteral("lost"));
    QCOMPARE(model().composerDraftBySession().size(), 2);
    // Taking reads without removing.
    QCOMPARE(model().takeSessionComposer(b), QStringLiteral("for B"));
    QCOMPARE(model().takeSessionComposer(b), QStringLiteral("for B"));
}

void TestSplitPanes::switchingComposer()
{
    QVERIFY(stage(std::nullopt, QStringLiteral("a.txt")));
    model().parkSessionComposer(b, QStringLiteral("B's words"));

    const QString restored = model().switchSessionComposer(a, b, QStringLiteral("A's words"));
    QCOMPARE(restored, QStringLiteral("B's words"));
    QCOMPARE(model().parkedBuildComposer(), QStringLiteral("B's words"));
    QCOMPARE(model().takeSessionComposer(a), QStringLiteral("A's words"));
    QCOMPARE(model().attachmentsBySession().value(a).size(), 1);
    QVERIFY(model().attachments().isEmpty());

    QCOMPARE(model().switchSessionComposer(b, a, QString()), QStringLiteral("A's words"));
    QCOMPARE(model().attachments().size(), 1);
    QCOMPARE(model().switchSessionComposer(a, std::nullopt, QStringLiteral("x")), QString());
    QVERIFY(model().attachments().isEmpty());
}

void TestSplitPanes::textTypedWithNoSessionIsKept()
{
    // Typed while no session was in view (the library loading): the text
    // follows the field into the session that comes into view, after that
    // session's own parked draft, and is parked there.
    model().parkSessionComposer(b, QStringLiteral("B's kept draft"));
    QCOMPARE(model().switchSessionComposer(std::nullopt, b, QStringLiteral("typed meanwhile")),
             QStringLiteral("B's kept draft\ntyped meanwhile"));
    QCOMPARE(model().takeSessionComposer(b), QStringLiteral("B's kept draft\ntyped meanwhile"));
    QCOMPARE(model().parkedBuildComposer(), QStringLiteral("B's kept draft\ntyped meanwhile"));
    // A session with no draft takes the typed text as it is.
    QCOMPARE(model().switchSessionComposer(std::nullopt, a, QStringLiteral("typed meanwhile")),
             QStringLiteral("typed meanwhile"));
    // An empty field brings back the session's draft alone.
    QCOMPARE(model().switchSessionComposer(std::nullopt, b, QString()), QStringLiteral("B's kept draft\ntyped meanwhile"));
}

void TestSplitPanes::imagineSwitchParksUnderOwnSession()
{
    model().openSessionInSplit(b); // A | B, B focused and selected
    model().parkSessionComposer(b, QStringLiteral("B's draft"));

    // Going to Imagine, each pane parks what its field holds. The unfocused
    // pane (A) must not land on the selected session (B).
    model().parkComposerForImagine(a, QStringLiteral("A's draft"));
    model().parkComposerForImagine(b, QStringLiteral("B's newer draft"));
    QCOMPARE(model().takeSessionComposer(a), QStringLiteral("A's draft"));
    QCOMPARE(model().takeSessionComposer(b), QStringLiteral("B's newer draft"));
    QCOMPARE(model().parkedBuildComposer(), QStringLiteral("B's newer draft"));

    // And back: each pane gets its own draft.
    QCOMPARE(model().composerDraftForBuild(a, QString()), std::optional<QString>(QStringLiteral("A's draft")));
    QCOMPARE(model().composerDraftForBuild(b, QString()), std::optional<QString>(QStringLiteral("B's newer draft")));

    // The single composer parks under the selected session and as the
    // single composer's park.
    model().closeSplitPane(true);
    model().parkComposerForImagine(std::nullopt, QStringLiteral("single"));
    QCOMPARE(model().takeSessionComposer(a), QStringLiteral("single"));
    QCOMPARE(model().parkedBuildComposer(), QStringLiteral("single"));
}

void TestSplitPanes::restoringOnlyIntoEmptyField_data()
{
    QTest::addColumn<bool>("bound");     // a split pane bound to B while A is selected, else the single composer
    QTest::addColumn<QString>("field");  // what the field holds
    QTest::addColumn<QString>("own");    // parked for the pane's own session
    QTest::addColumn<QString>("single"); // the single composer's park
    QTest::addColumn<std::optional<QString>>("restored");

    const std::optional<QString> none;
    QTest::newRow("single, own park") << false << "" << "mine" << "other" << std::optional<QString>("mine");
    QTest::newRow("single, the single park") << false << "" << "" << "kept" << std::optional<QString>("kept");
    QTest::newRow("single, nothing parked") << false << "" << "" << "" << none;
    QTest::newRow("field holds a space") << false << " " << "mine" << "kept" << none;
    QTest::newRow("pane, field holds text") << true << "typing" << "mine" << "" << none;
    QTest::newRow("pane, own park") << true << "" << "mine" << "other" << std::optional<QString>("mine");
    QTest::newRow("pane never takes the selected session's") << true << "" << "" << "A's" << none;
}

void TestSplitPanes::restoringOnlyIntoEmptyField()
{
    QFETCH(bool, bound);
    QFETCH(QString, field);
    QFETCH(QString, own);
    QFETCH(QString, single);
    QFETCH(std::optional<QString>, restored);

    if (bound) {
        model().openSessionInSplit(b);
        model().focusSplitPane(a);
        model().parkSessionComposer(b, own);
        model().parkSessionComposer(a, QStringLiteral("A's"));
    } else {
        model().parkSessionComposer(a, own);
    }
    model().setParkedBuildComposer(single);
    QCOMPARE(model().composerDraftForBuild(bound ? std::optional<QUuid>(b) : std::nullopt, field), restored);
}

void TestSplitPanes::surfaces()
{
    Surfaces surfaces;
    model().setStageSurfaces(&surfaces);

    // From chat: Imagine with the gallery open; again: the gallery closes.
    model().openImagineFromTitlebar();
    QCOMPARE(model().stageMode(), StageMode::imagine);
    QVERIFY(surfaces.gallery);
    model().openImagineFromTitlebar();
    QCOMPARE(model().stageMode(), StageMode::imagine);
    QVERIFY(!surfaces.gallery);
    model().openImagineGallery();
    QVERIFY(surfaces.gallery);

    // Entering Imagine closes an open gallery and leaves a closed one closed.
    model().enterBuild();
    QCOMPARE(model().stageMode(), StageMode::build);
    model().enterImagine();
    QVERIFY(!surfaces.gallery);
    model().enterImagine();
    QVERIFY(!surfaces.gallery);

    // The gallery button from chat behaves like the title bar's.
    model().enterBuild();
    model().openImagineGallery();
    QCOMPARE(model().stageMode(), StageMode::imagine);
    QVERIFY(surfaces.gallery);

    // Switching surfaces leaves the composer state alone.
    QCOMPARE(model().parkedBuildComposer(), QString());
    QVERIFY(model().composerDraftBySession().isEmpty());
}

void TestSplitPanes::quickHide()
{
    Surfaces surfaces;
    surfaces.wallpaper = true;
    surfaces.gallery = true;
    surfaces.canvasHasItem = true;
    model().setStageSurfaces(&surfaces);
    model().setWallpaperPanelExpanded(true);
    QVERIFY(!model().isBossSafeHidden());

    model().bossSafeHide();
    QVERIFY(model().isBossSafeHidden());
    QVERIFY(!surfaces.wallpaper);
    QVERIFY(!surfaces.gallery);
    QVERIFY(!surfaces.canvasHasItem);
    QVERIFY(surfaces.status.isEmpty());
    QVERIFY(!model().wallpaperPanelExpanded());

    surfaces.wallpaper = true;
    QVERIFY(!model().isBossSafeHidden());
}

QTEST_GUILESS_MAIN(TestSplitPanes)
#include "tst_split_panes.moc"
