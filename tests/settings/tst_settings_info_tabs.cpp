/*
 * Tests the first-run sheet, the release-notes tab and the about tab through real widgets over a
 * real view model. A Fixture holds the model, its helpers and a temporary home; relaunch() swaps
 * the model while the home stays, which is how a test tells saved state from state in memory.
 * Updates pairs an update checker with a local server, so that a test decides what the manifest
 * answers and when. Pages that would go to a browser are recorded in lists instead, one in each of
 * the two structs. Views and windows must be gone before the model they were made over, and this
 * sets the order of most steps here.
 */
#include "release/AppUpdateChecker.h"
#include "app/SettingsWindow.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "session/AttachmentTempStore.h"
#include "settings/views/AboutTab.h"
#include "settings/views/LogTab.h"
#include "settings/views/OnboardingSheet.h"
#include "theme/MotionPreference.h"
#include "kit/ActionButton.h"
#include "kit/StyledLabel.h"
#include "settings/views/SettingsView.h"
#include "store/SecretsStore.h"
#include "store/SettingsStore.h"
#include "support/ManifestStandIn.h"
#include "support/Shots.h"
#include "support/StandInServer.h"
#include "support/TempHome.h"
#include "theme/SkinStore.h"
#include "window/MainContent.h"
#include "window/MainWindow.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QLayout>
#include <QTest>
#include <memory>

namespace {

constexpr int waitMs = 5000;
// Skin names as SkinStore::apply takes them. The loops below apply the light one first and the
// dark one last, so they end on kDark, the skin the fixture starts with.
const QString kDark = QStringLiteral("basalt");
const QString kLight = QStringLiteral("linen-morning");

// A real view model in a temporary home; `relaunch` makes a new one over the
// same home, as the next start of the app would. The views made over the
// model belong to the fixture and go before it, as the app's windows go
// before its view model at quit: every view reads the model it was made
// with on its way out.
struct Fixture
{
    TempHome home;
    // Handed out by address to auth and to the models, so it stands ahead of them here and is
    // destroyed after them.
    ManualClock clock;
    // Auth keeps a raw pointer to this store, so it has to outlive auth.
    std::unique_ptr<FileSecretStore> sessionSecrets;
    std::unique_ptr<PellumbraAuth> auth;
    std::unique_ptr<AttachmentTempStore> staging;
    std::unique_ptr<AppViewModel> model;
    std::unique_ptr<SettingsView> view;
    std::unique_ptr<MainWindow> window;
    // Pages the view handed to the browser, oldest first. A page is recorded before the answer is
    // given, so one that did not open counts too.
    QList<QUrl> opened;
    // Whether the stand-in browser opens what it is handed.
    bool opens = true;

    // Prepares the process before any model exists: the environment variable is removed and the
    // shared secret store is replaced by one in the temporary home. Auth and staging come next,
    // because relaunch() passes their raw pointers into the model it builds.
    Fixture()
    {
        qunsetenv(SecretsStore::environmentVariable);
        SecretStore::setShared(std::make_unique<FileSecretStore>(home.file(QStringLiteral(".keys"))));
        sessionSecrets = std::make_unique<FileSecretStore>(home.file(QStringLiteral(".sessions")));
        PellumbraAuth::Environment authEnvironment;
        authEnvironment.secrets = sessionSecrets.get();
        authEnvironment.clock = &clock;
        // Does nothing, so signing in cannot bring up a real browser during a test run.
        authEnvironment.openUrl = [](const QUrl &) {};
        auth = std::make_unique<PellumbraAuth>(authEnvironment);
        staging = std::make_unique<AttachmentTempStore>(AttachmentTempStore::defaultRootPath());
        relaunch();
        SkinStore::shared().apply(kDark, false);
    }

    ~Fixture()
    {
        // Takes things down from user to used: the views read the model, and the model holds a
        // pointer to auth. The shared store is uninstalled last, before the temporary folder its
        // file lies in is removed with the members.
        view.reset();
        window.reset();
        model.reset();
        auth.reset();
        SecretStore::setShared(nullptr);
    }

    // Only the model is new afterwards; home, clock, auth and staging carry over. The old model is
    // destroyed before the next is built, so the two are never alive together. References to the
    // old model, view or window are invalid after this call.
    void relaunch()
    {
        view.reset();
        window.reset();
        model.reset();
        AppViewModel::Environment environment;
        environment.clock = &clock;
        environment.auth = auth.get();
        environment.attachmentStore = staging.get();
        environment.seedHarness = [](const QString &) {};
        model = std::make_unique<AppViewModel>(environment);
    }

    // Replaces any view made earlier, so a reference returned by a former call must not be used
    // again. The tab is chosen before the view is shown, and the browser callback holds this
    // fixture by pointer, so the fixture must stay where it is.
    SettingsView &show(SettingsTab tab)
    {
        SettingsView::Environment environment;
        environment.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return opens;
        };
        view = std::make_unique<SettingsView>(*model, environment);
        view->resize(SettingsWindow::kWidth, SettingsWindow::kDefaultHeight);
        view->setTab(tab);
        view->show();
        return *view;
    }

    // Saves one picture per skin, with the skin's name added: "log-tab" gives
    // "log-tab-linen-morning" and then "log-tab-basalt". Events are processed after each change so
    // that the widgets have taken on the skin before the shot.
    void shoot(QWidget *widget, const QString &name)
    {
        for (const QString &skin : {kLight, kDark}) {
            SkinStore::shared().apply(skin, false);
            QCoreApplication::processEvents();
            saveShot(widget, name + QLatin1Char('-') + skin);
        }
    }
};

// An update checker of version 2.0.2 build 57 against a stand-in manifest.
struct Updates
{
    // The home, server, clock, defaults and network are declared ahead of the checker, which gets
    // the last three by address, so they are still there while it is destroyed.
    TempHome home;
    StandInServer server;
    ManualClock clock;
    UserDefaults defaults{home.file(QStringLiteral("defaults.json"))};
    QNetworkAccessManager network;
    QList<QUrl> opened;
    bool opens = true;
    std::unique_ptr<AppUpdateChecker> checker;

    explicit Updates(QString version = QStringLiteral("2.0.2"), QString build = QStringLiteral("57"))
    {
        AppUpdateChecker::Setup setup;
        setup.version = std::move(version);
        setup.buildText = std::move(build);
        setup.manifestURL = QUrl(server.baseUrl() + ManifestStandIn::kPath);
        setup.downloadPageURL = QUrl(QStringLiteral("https://pellumbra.example/download"));
        setup.clock = &clock;
        setup.defaults = &defaults;
        setup.network = &network;
        setup.opener = [this](const QUrl &url) {
            opened.append(url);
            return opens;
        };
        checker = std::make_unique<AppUpdateChecker>(std::move(setup));
    }
};

QStringList cardTitles(LogTab *tab)
{
    QStringList titles;
    for (ChangelogCard *card : tab->cards())
        titles << card->entry().title;
    return titles;
}

// A card counts as open only if its state and its widget agree: the flag is set and the notes are
// not hidden. Asking isHidden() and not isVisible() keeps the answer independent of whether the
// window itself is on screen.
QStringList openTitles(LogTab *tab)
{
    QStringList titles;
    for (ChangelogCard *card : tab->cards())
        if (card->isOpen() && !card->notes()->isHidden())
            titles << card->entry().title;
    return titles;
}

} // namespace

// Every test makes its own Fixture and so starts from an empty home. The skin, the motion
// preference and the secret store are shared by the whole process, so a test that changes them has
// to leave them fit for the next.
class TestSettingsInfoTabs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onboardingFirstRunReturnAndRelaunch()
    {
        Fixture f;
        QVERIFY(f.model->showOnboarding());
        {
            // This window lives in a block of its own because relaunch() below destroys the model,
            // and a window on the stack is out of the fixture's reach.
            MainWindow window(*f.model);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            OnboardingSheet *sheet = window.onboardingSheet();
            QVERIFY(sheet);
            QTRY_VERIFY(window.content()->overlay()->isVisible());
            // 480 × 560, or taller where this desktop's text needs more
            // lines: no line of any text is cut.
            QCOMPARE(sheet->card()->width(), OnboardingSheet::kWidth);
            QVERIFY(sheet->card()->height() >= OnboardingSheet::kHeight);
            for (const QLabel *label : sheet->card()->findChildren<QLabel *>())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
            // The card fades in and comes down into the middle of the window.
            QTRY_COMPARE(sheet->appearProgress(), 1.0);
            // Checked without waiting: once the progress reads 1.0, the effect that drew the fade
            // must already be off the card.
            QVERIFY(!sheet->card()->graphicsEffect());
            QCOMPARE(sheet->card()->geometry().center(), sheet->rect().center());
            for (const QString &skin : {kLight, kDark}) {
                SkinStore::shared().apply(skin, false);
                QCoreApplication::processEvents();
                saveShot(&window, QStringLiteral("onboarding-") + skin);
            }
            // Return takes the plain way out: onboarding is completed and settings stay closed.
            // The model changes at once, while the sheet may leave the window later, so its
            // removal is waited for.
            QTest::keyClick(sheet->card(), Qt::Key_Return);
            QVERIFY(!f.model->showOnboarding());
            QVERIFY(!f.model->showSettings());
            QVERIFY(f.model->settingsStore()->settings().hasCompletedOnboarding);
            QTRY_VERIFY(!window.onboardingSheet());
        }
        // The new model shares no memory with the old one, so it can know of the finished
        // onboarding only from what was saved.
        f.relaunch();
        QVERIFY(!f.model->showOnboarding());
        MainWindow again(*f.model);
        QVERIFY(!again.onboardingSheet());
    }

    void onboardingOpenSettingsFirst()
    {
        Fixture f;
        // With less motion asked for, the card stands in place at once.
        MotionPreference::shared().setReduceMotion(true);
        // Kept in the fixture this time, so that relaunch() destroys the window before the model.
        f.window = std::make_unique<MainWindow>(*f.model);
        MainWindow &window = *f.window;
        window.show();
        QVERIFY(window.onboardingSheet());
        QTRY_VERIFY(window.onboardingSheet()->isVisible());
        QCOMPARE(window.onboardingSheet()->appearProgress(), 1.0);
        // The preference belongs to the whole process and is put back as soon as the first look at
        // the card is done.
        MotionPreference::shared().setReduceMotion(false);
        // The second button also completes onboarding, but it asks for the settings as well; that
        // flag is what sets it apart from Return.
        window.onboardingSheet()->secondaryButton()->click();
        QVERIFY(f.model->settingsStore()->settings().hasCompletedOnboarding);
        QVERIFY(!f.model->showOnboarding());
        QVERIFY(f.model->showSettings());
        f.relaunch();
        QVERIFY(!f.model->showOnboarding());
    }

    void logTabShowsShippedNotesAsAccordion()
    {
        Fixture f;
        SettingsView &view = f.show(SettingsTab::log);
        auto *tab = qobject_cast<LogTab *>(view.tabContent());
        QVERIFY(tab);
        QCOMPARE(tab->caption()->text(), LogTab::kCaption);
        // Newest first. Version 2.0.0 occurs four times, so only the build in brackets tells those
        // cards apart. Adding release notes means extending this list and the open titles expected
        // below.
        QCOMPARE(cardTitles(tab), (QStringList{"2.0.2 (57)", "2.0.1 (56)", "2.0.0 (55)", "2.0.0 (53)", "2.0.0 (51)",
                                               "2.0.0 (50)", "1.1.0 (19)", "1.1.0 (12)"}));
        QCOMPARE(openTitles(tab), QStringList{"2.0.2 (57)"});
        QCOMPARE(tab->cards().first()->bulletLabels().size(), 4);
        // The description names what a click would do, not the present state: the open card says
        // collapse, a closed one says expand.
        QCOMPARE(tab->cards().first()->header()->accessibleDescription(), QStringLiteral("Collapse release notes"));
        QCOMPARE(tab->cards()[2]->header()->accessibleDescription(), QStringLiteral("Expand release notes"));
        f.shoot(&view, QStringLiteral("log-tab"));

        // The header is a button: Space on the focused third card opens it.
        tab->cards()[2]->header()->setFocus();
        QTest::keyClick(tab->cards()[2]->header(), Qt::Key_Space);
        QCOMPARE(openTitles(tab), QStringList{"2.0.0 (55)"});
        // On screen the notes unfold and the first card's fold, over 0.18 s.
        {
            // A second tab over the same view, shown as its own window. The open card is
            // remembered in the view, so a click in here also changes what the view goes back to
            // after this block.
            LogTab shown(view, Changelog::bundledEntries());
            shown.resize(480, 700);
            shown.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shown));
            ChangelogCard *third = shown.cards()[2];
            ChangelogCard *first = shown.cards().first();
            QVERIFY(third->isOpen()); // the view keeps the third card open
            third->header()->click();  // closing it opens the first again
            QVERIFY(third->isAnimating() && first->isAnimating());
            QVERIFY(!third->notes()->isHidden()); // still folding
            QTRY_VERIFY(!third->isAnimating() && !first->isAnimating());
            QVERIFY(third->notes()->isHidden());
            QVERIFY(first->notes()->isVisible());
            // The height limit used for unfolding has to be lifted at the end. A limit left in
            // place would cut the notes when a narrower column wraps them onto more lines.
            QCOMPARE(first->notes()->maximumHeight(), QWIDGETSIZE_MAX);
            third->header()->click(); // back to the state the view had
        }
        f.shoot(&view, QStringLiteral("log-tab-third-open"));

        // Switching tabs keeps the open card; a new view opens the first again.
        view.setTab(SettingsTab::about);
        view.setTab(SettingsTab::log);
        // Fetched anew, because the pointer from before the switch may belong to a tab that is
        // gone.
        tab = qobject_cast<LogTab *>(view.tabContent());
        QCOMPARE(openTitles(tab), QStringList{"2.0.0 (55)"});
        tab->cards()[2]->header()->click();
        QCOMPARE(openTitles(tab), QStringList{"2.0.2 (57)"});
        // Opens the third card once more, so that finding the first one open in the next view
        // proves that the state was not carried over.
        tab->cards()[2]->header()->click();
        // This destroys the view that the local reference names, which is why the next line goes
        // through f.view.
        f.show(SettingsTab::log);
        QCOMPARE(openTitles(qobject_cast<LogTab *>(f.view->tabContent())), QStringList{"2.0.2 (57)"});
    }

    void logTabEdgeLists()
    {
        Fixture f;
        // The account tab is up merely to have a live view; the tabs under test are built directly
        // over it with lists of their own.
        SettingsView &view = f.show(SettingsTab::account);
        LogTab empty(view, QList<ChangelogEntry>{});
        QVERIFY(empty.cards().isEmpty());
        QVERIFY(empty.caption());

        const QString longTitle = QStringLiteral("3.0.0 (99) with a very long heading that cannot fit on one line of "
                                                 "the card and so wraps beneath itself");
        // At 2000 pixels the heading fits on one line, which gives the height to compare with; at
        // a tab width of 420 the header must be taller than that.
        LogTab tab(view, {{longTitle, longTitle, {"same", "same"}}});
        tab.resize(420, 400);
        tab.show();
        QCoreApplication::processEvents();
        ChangelogHeader *header = tab.cards().first()->header();
        QVERIFY(header->height() > header->heightForWidth(2000)); // wrapped, not cut
        QCOMPARE(tab.cards().first()->bulletLabels().size(), 2);   // equal notes are two rows
        header->click();
        QVERIFY(tab.cards().first()->isOpen()); // a lone card stays open
        saveShot(&tab, QStringLiteral("log-tab-long-title"));
    }

    // The status lines are listed from top to bottom, and "*" stands for a line that must be there
    // but whose wording is left open. The checker runs 2.0.2 build 57, so the first row offers
    // nothing newer, while build 60 does.
    void aboutStatusLines_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("download");
        QTest::newRow("up to date") << 200 << ManifestStandIn::manifest("2.0.2", 57)
                                    << QStringList{"You are up to date (2.0.2 (57))."} << "Download page";
        QTest::newRow("newer with notes")
            << 200 << ManifestStandIn::manifest("2.1.0", 60, QStringLiteral("Faster gallery"))
            << QStringList{"Version 2.1.0 is available.", "Faster gallery"} << "Download update";
        QTest::newRow("newer, empty notes") << 200 << ManifestStandIn::manifest("2.1.0", 60, QString())
                                            << QStringList{"Version 2.1.0 is available."} << "Download update";
        QTest::newRow("feed fails") << 500 << QByteArray("{}")
                                    << QStringList{"Could not reach the update feed.", "*",
                                                   "Use Download page to get the newer build."}
                                    << "Download page";
    }
    // Follows one tab through three states: not checked yet, checking while the reply is held
    // back, and finished with the row's answer.
    void aboutStatusLines()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, lines);
        QFETCH(QString, download);

        Fixture f;
        Updates updates;
        SettingsView &view = f.show(SettingsTab::account);
        AboutTab tab(view, *updates.checker);
        QCOMPARE(tab.statusTexts(), QStringList{"Not checked yet this session."});
        QCOMPARE(tab.downloadButton()->title(), QStringLiteral("Download page"));

        // While the manifest does not answer, the check shows it is under way.
        updates.server.route("GET", ManifestStandIn::kPath, [](const StandInRequest &) { return StandInResponse::hold(); });
        // The held reply keeps the check under way until the test moves on, so the busy state can
        // be read without a race.
        tab.checkButton()->click();
        QTRY_COMPARE(tab.statusTexts(), QStringList{"Talking to 127.0.0.1…"});
        QVERIFY(!tab.checkButton()->isEnabled());
        QVERIFY(tab.checkButton()->isBusy());
        QCOMPARE(tab.checkButton()->title(), QStringLiteral("Checking…"));

        ManifestStandIn::serve(updates.server, body, httpStatus);
        // Runs the event loop until the check has finished, so the texts can be read straight
        // after it.
        QCoro::waitFor(updates.checker->check(true));
        QStringList shown = tab.statusTexts();
        // The sizes are compared first because the loop indexes both lists; a mismatch leaves the
        // function before shown[i] could run past the end.
        QCOMPARE(shown.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i] != QLatin1String("*"))
                QCOMPARE(shown[i], lines[i]);
        QVERIFY(tab.checkButton()->isEnabled());
        QCOMPARE(tab.checkButton()->title(), QStringLiteral("Check for Updates"));
        QCOMPARE(tab.downloadButton()->title(), download);
        tab.downloadButton()->click();
        QCOMPARE(updates.opened.size(), 1);
    }

    // Whichever button hands a page to the browser, a browser that does not
    // open it is told in the error banner with the address to copy; one that
    // opens it leaves the banner empty.
    void aboutPageNotOpenedIsTold_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("banner");
        const QString download = QStringLiteral("No web browser opened the page: https://pellumbra.example/download "
                                                "(copy the address into a browser).");
        const QString maker = QStringLiteral("No web browser opened the page: https://pellumbra.app "
                                             "(copy the address into a browser).");
        QTest::newRow("download page, not opened") << true << false << download;
        QTest::newRow("maker's link, not opened") << false << false << maker;
        QTest::newRow("download page, opened") << true << true << QString();
        QTest::newRow("maker's link, opened") << false << true << QString();
    }

    void aboutPageNotOpenedIsTold()
    {
        QFETCH(bool, download);
        QFETCH(bool, opens);
        QFETCH(QString, banner);

        Fixture f;
        f.opens = opens;
        Updates updates;
        updates.opens = opens;
        SettingsView &view = f.show(SettingsTab::account);
        AboutTab tab(view, *updates.checker);
        if (download)
            tab.downloadButton()->click();
        else
            qobject_cast<QAbstractButton *>(tab.creditLink())->click();
        QCOMPARE(f.opened.size() + updates.opened.size(), 1);
        // No text in the row means that no banner at all is expected, not an empty one.
        if (banner.isEmpty())
            QCOMPARE(view.banner(), std::nullopt);
        else
            QCOMPARE(view.banner(), SettingsBanner::error(banner));
    }

    void aboutVersionLineAndShots()
    {
        QCOMPARE(AboutTab::versionLine(QStringLiteral("2.0.2"), 57), QStringLiteral("You are on 2.0.2 (57)."));
        // A missing version is written as 0, so the sentence has no gap in it.
        QCOMPARE(AboutTab::versionLine(QString(), 0), QStringLiteral("You are on 0 (0)."));
        Fixture f;
        SettingsView &view = f.show(SettingsTab::account);

        Updates updates;
        auto *tab = new AboutTab(view, *updates.checker);
        QCOMPARE(tab->versionLabel()->text(), QStringLiteral("You are on 2.0.2 (57)."));
        // The builder hands the view this very tab, made beforehand, so that the test can keep its
        // pointer and have the tab photographed inside the settings window.
        view.setTabBuilder(SettingsTab::about, [tab](SettingsView &) -> QWidget * { return tab; });
        view.setTab(SettingsTab::about);
        ManifestStandIn::serve(updates.server, ManifestStandIn::manifest("2.1.0", 60, QStringLiteral("Faster gallery")));
        QCoro::waitFor(updates.checker->check(true));
        f.shoot(&view, QStringLiteral("about-tab"));
        qobject_cast<QAbstractButton *>(tab->creditLink())->click();
        QCOMPARE(f.opened.size(), 1);
    }
};

// The class with Q_OBJECT is declared in a source file, not a header, so its generated moc code
// has to be included below.
QTEST_MAIN(TestSettingsInfoTabs)
#include "tst_settings_info_tabs.moc"
