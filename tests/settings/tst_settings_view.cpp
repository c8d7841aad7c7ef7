/*
 * Drives the settings view and its parts through QtTest, by clicking, typing and reading back
 * texts, colours and pixels. Small widgets are tested with only a temporary home, while the larger
 * tests build a Fixture that wires a real view model and sign-in object to a local OAuth server
 * and then shows a SettingsView over them. Input goes in through the tab's buttons or straight
 * into the sign-in object, and results are read from the banner, the recorded alerts and opened
 * addresses, and the model. Skin, secret store, motion preference and environment variables are
 * shared by the whole process, so tests set what they need and put the skin and motion setting
 * back at their end. A skin change rebuilds the tab, so tab pointers must be fetched again after
 * it.
 */
#include "app/MirlMacApp.h"
#include "app/SettingsWindow.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "session/AttachmentTempStore.h"
#include "settings/views/AccountTab.h"
#include "settings/views/ClinkingGlasses.h"
#include "settings/views/SettingsBannerView.h"
#include "kit/ActionButton.h"
#include "kit/StyledLabel.h"
#include "settings/views/SettingsSection.h"
#include "settings/views/SettingsView.h"
#include "settings/views/SymbolGlyph.h"
#include "store/SecretsStore.h"
#include "support/OAuthStandIn.h"
#include "support/Shots.h"
#include "support/StandInServer.h"
#include "support/TempHome.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSignalSpy>
#include "theme/MotionPreference.h"

#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <memory>

namespace {

// Most waits pass this through patient() first; the sign-in test hands it to its timeout macro as
// it is.
constexpr int waitMs = 5000;
// The skin a Fixture starts under, and the one tests return to after trying another.
const QString kDark = QStringLiteral("basalt");
const QString kLight = QStringLiteral("linen-morning");
// Compared word for word with the account tab's detail line, so a change of wording in the tab has
// to be made here too.
const QString kNotConnected = QStringLiteral("Not connected. Sign in or import your Mirl CLI session.");

// Compares red, green and blue one by one and ignores alpha, so it suits pixels read from an
// opaque picture. With the default tolerance, 31 matches anything from 28 to 34.
bool close(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `over` laid on an opaque `under`.
QColor composite(QColor over, QColor under)
{
    // Each channel is over * a + under * (1 - a). A channel of 1.0 at alpha 0.12 over black gives
    // 0.12. The result is opaque, because fromRgbF is called without an alpha, and the alpha of
    // `under` is never read.
    const double a = over.alphaF();
    return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)),
                            float(over.greenF() * a + under.greenF() * (1 - a)),
                            float(over.blueF() * a + under.blueF() * (1 - a)));
}

// Runs the event loop until the task has delivered its value. The outer optional means "finished",
// which keeps it apart from an empty result: a load that yields nullopt still fills `result`, with
// an empty value inside. On a timeout the test is marked as failed but the caller goes on with a
// default T, so T must be default constructible.
template <typename T> T settle(QCoro::Task<T> task)
{
    std::optional<T> result;
    QCoro::connect(std::move(task), qApp, [&](T value) { result = std::move(value); });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, mirl::test::patient(waitMs)))
        QTest::qFail("the task did not finish", __FILE__, __LINE__);
    return result.value_or(T{});
}

// The same wait for a task without a value. qFail records the failure but does not leave the
// calling test, so the lines after a timed-out call still run.
void settle(QCoro::Task<void> task)
{
    bool done = false;
    QCoro::connect(std::move(task), qApp, [&] { done = true; });
    if (!QTest::qWaitFor([&] { return done; }, mirl::test::patient(waitMs)))
        QTest::qFail("the task did not finish", __FILE__, __LINE__);
}

// Runs the command-line import to its end; true when it succeeded.
bool importNow(PellumbraAuth &auth)
{
    // Unset means still running, otherwise it holds the outcome. The wait ends on either outcome,
    // and && keeps *ok from being read when the wait timed out. The caller gets false for a failed
    // import and for a timeout alike.
    std::optional<bool> ok;
    // The coroutine reaches `auth` and `ok` through the lambda's captures, so the lambda must stay
    // alive while the coroutine runs. That is why it is a named local and not a temporary called
    // on the spot.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await auth.importFromMirlCLI();
            ok = true;
        } catch (const std::exception &) {
            ok = false;
        }
    };
    auto task = run();
    return QTest::qWaitFor([&] { return ok.has_value(); }, mirl::test::patient(waitMs)) && *ok;
}

// A real view model and sign-in object in a temporary home, the OAuth
// stand-in on 127.0.0.1, and the settings view over them. Alerts, opened
// addresses and the tip-jar address are the test's.
struct Fixture
{
    // Members are destroyed in reverse order, so the order here matters: `oauth` is built over
    // `server`, and `auth` and `model` are given raw pointers to the clock, the session secrets
    // and the staging store declared above them.
    TempHome home;
    StandInServer server;
    OAuthStandIn oauth{server};
    ManualClock clock;
    std::unique_ptr<FileSecretStore> sessionSecrets;
    std::unique_ptr<PellumbraAuth> auth;
    std::unique_ptr<AttachmentTempStore> staging;
    std::unique_ptr<AppViewModel> model;
    std::unique_ptr<SettingsView> view;

    // The callbacks set in show() append to this list and to `opened`. Neither is cleared when
    // show() is called again, so counts run over the whole test.
    QList<QPair<QString, QString>> alerts; // title, message
    QList<QUrl> opened;
    // Read each time the view opens an address, and returned to it as the result of opening.
    bool openSucceeds = true;
    std::optional<QUrl> tipJar = QUrl(QStringLiteral("https://tips.example.test/jar"));

    // Builds everything but the view, so a test can write a login file, ask for a tab or change
    // the tip address before show(). The OAuth address, the shared secret store and the skin
    // belong to the process, which means that the Fixture built last decides them.
    Fixture()
    {
        qputenv("PELLUMBRA_OAUTH_BASE", server.baseUrl().toUtf8());
        // A value inherited from the shell that runs the tests must not reach them.
        qunsetenv(SecretsStore::environmentVariable);
        SecretStore::setShared(std::make_unique<FileSecretStore>(home.file(QStringLiteral(".keys"))));
        // Sign-in sessions go to a file of their own, apart from the shared store set above.
        sessionSecrets = std::make_unique<FileSecretStore>(home.file(QStringLiteral(".sessions")));
        PellumbraAuth::Environment authEnvironment;
        authEnvironment.secrets = sessionSecrets.get();
        authEnvironment.clock = &clock;
        // Does nothing, so signing in starts no browser. It also means that `opened` holds only
        // what the settings view itself opened.
        authEnvironment.openUrl = [](const QUrl &) {};
        auth = std::make_unique<PellumbraAuth>(authEnvironment);
        staging = std::make_unique<AttachmentTempStore>(AttachmentTempStore::defaultRootPath());
        AppViewModel::Environment environment;
        environment.clock = &clock;
        environment.auth = auth.get();
        environment.attachmentStore = staging.get();
        environment.seedHarness = [](const QString &) {};
        model = std::make_unique<AppViewModel>(environment);
        SkinStore::shared().apply(kDark, false);
    }

    ~Fixture()
    {
        // Users go before what they use: the view refers to the model, and the model holds a
        // pointer to `auth`. Only then are the shared secret store and the environment variable
        // withdrawn. The member declarations alone would run the teardown after this body, too
        // late for that order.
        view.reset();
        model.reset();
        auth.reset();
        SecretStore::setShared(nullptr);
        qunsetenv("PELLUMBRA_OAUTH_BASE");
    }

    // Makes a new view over the same model, which is how tests check what a reopened window
    // remembers. The previous view is destroyed by the assignment, so references and tab pointers
    // from an earlier call must not be used afterwards. The callbacks capture `this`, so the
    // Fixture has to outlive the view.
    SettingsView &show()
    {
        SettingsView::Environment environment;
        environment.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return openSucceeds;
        };
        environment.presentAlert = [this](const QString &title, const QString &message) {
            alerts.append({title, message});
        };
        environment.tipJarURL = [this] { return tipJar; };
        view = std::make_unique<SettingsView>(*model, environment);
        view->resize(SettingsWindow::kWidth, SettingsWindow::kDefaultHeight);
        view->show();
        return *view;
    }

    // Null when a different tab, or none, is showing. The tab is rebuilt on a skin change, so
    // fetch it again after shoot() and do not keep an older pointer.
    AccountTab *account() const { return qobject_cast<AccountTab *>(view->tabContent()); }

    void writeLogin(const QByteArray &json) { home.write(QStringLiteral(".mirl/auth.json"), json); }

    // Imports the login file through the tab and waits for its alert.
    bool importThroughTab()
    {
        // Waits for the list to grow, so alerts from earlier steps do not count. True means that
        // an alert came, not that the import succeeded; the caller checks its title and text.
        const qsizetype before = alerts.size();
        account()->importButton()->click();
        return QTest::qWaitFor([&] { return alerts.size() > before; }, mirl::test::patient(waitMs));
    }

    // Shows the view under both skins and saves a picture of each.
    void shoot(const QString &name)
    {
        // Gives up to four pictures. For the name "account-imported" the dark pair is
        // "account-imported-basalt" for the view and "account-imported-tab-basalt" for the tab's
        // whole content.
        for (const QString &skin : {kDark, kLight}) {
            SkinStore::shared().apply(skin, false);
            QCoreApplication::processEvents();
            saveShot(view.get(), name + QLatin1Char('-') + skin);
            if (view->tabContent()) // the whole tab, also what lies below the fold
                saveShot(view->tabContent(), name + QStringLiteral("-tab-") + skin);
        }
        // Going back from the light skin is one more skin change, so every AccountTab pointer
        // taken before shoot() is stale when it returns.
        SkinStore::shared().apply(kDark, false);
    }
};

// The titles of the sign-in card's buttons that show now, top to bottom.
QStringList shownButtons(AccountTab *tab)
{
    // The result follows the order of the list below, and expected lists must be written in the
    // same order. isVisibleTo asks whether a button would show if the tab did, so the answer does
    // not depend on the window being on screen.
    QStringList titles;
    for (ActionButton *b : {tab->signInButton(), tab->importButton(), tab->signOutButton(), tab->openPageLink(),
                              tab->cancelButton()}) {
        if (b->isVisibleTo(tab))
            titles << b->title();
    }
    return titles;
}

} // namespace

// QtTest runs the private slots in the order they are declared and calls each slot ending in _data
// first, to supply the rows for the slot of the same name. There is no shared init or cleanup
// slot, so each test makes its own TempHome or Fixture.
class TestSettingsView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bannerColours_data();
    void bannerColours();
    void bannerWrapsAndKeepsShapeWhenEmpty();
    void sectionCard();

    void frameTabsAndSeam();
    void tabListIsOneStop();
    void initialTabAppliesOnce();
    void initialTabFromElsewhereOpensThatTab();
    void bannerFollowsSignInObject();

    void signInCardStates_data();
    void signInCardStates();
    void importWithEmptyHome();
    void importAndSignOut();
    void deviceSignInFromTheTab();
    void apiKeyActions();
    void tipRow_data();
    void tipRow();
    void clinkingGlasses();
};

// Two skins by three kinds give six rows. The kind travels as an int, which the test casts back
// and also uses in the name of the saved picture.
void TestSettingsView::bannerColours_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<int>("kind");
    for (const QString &skin : {kDark, kLight}) {
        QTest::newRow(qPrintable(skin + QStringLiteral(" success"))) << skin << int(SettingsBanner::Kind::success);
        QTest::newRow(qPrintable(skin + QStringLiteral(" error"))) << skin << int(SettingsBanner::Kind::error);
        QTest::newRow(qPrintable(skin + QStringLiteral(" info"))) << skin << int(SettingsBanner::Kind::info);
    }
}

// Checks the colours twice: first as the banner's static functions report them, then as pixels of
// a rendered banner. The skin has to be applied before tint() and fill() are read, since two of
// the expected colour sets come from the current theme.
void TestSettingsView::bannerColours()
{
    QFETCH(QString, skin);
    QFETCH(int, kind);
    TempHome home;
    SkinStore::shared().apply(skin, false);
    const auto k = SettingsBanner::Kind(kind);

    QWidget host;
    // The banner's fill can be translucent, so the pixels depend on what lies beneath. A black
    // host makes that known, and without autofill the palette's window colour would not be
    // painted.
    host.setAutoFillBackground(true);
    QPalette p = host.palette();
    p.setColor(QPalette::Window, Qt::black);
    host.setPalette(p);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *banner = new SettingsBannerView(&host);
    layout->addWidget(banner);
    banner->setBanner({k, QStringLiteral("Done.")});
    // A widget without height-for-width reports -1, in which case the size hint decides the
    // height.
    host.resize(300, banner->heightForWidth(300) > 0 ? banner->heightForWidth(300) : banner->sizeHint().height());
    host.show();
    QCoreApplication::processEvents();

    const QColor tint = SettingsBannerView::tint(k);
    const QColor fill = SettingsBannerView::fill(k);
    switch (k) {
    case SettingsBanner::Kind::success:
        QCOMPARE(tint, MirlTheme::success());
        // Alpha is stored in steps, so 0.12 need not come back exactly. In steps of 1/255 the
        // nearest is 31/255, about 0.1216, which is well inside the margin.
        QVERIFY(std::abs(fill.alphaF() - 0.12) < 0.005);
        break;
    case SettingsBanner::Kind::error:
        // The same red under every skin, not the skin's danger colour.
        QCOMPARE(tint, QColor(0xF2, 0x52, 0x47));
        break;
    case SettingsBanner::Kind::info:
        QCOMPARE(tint, MirlTheme::text());
        // Unlike the success fill, this one is opaque, so nothing of the host shows through it.
        QCOMPARE(fill.alpha(), 255);
        QVERIFY(close(fill, MirlTheme::elevated2()));
        break;
    }
    QCOMPARE(banner->textLabel()->palette().color(QPalette::WindowText), tint);
    QCOMPARE(banner->textLabel()->textFormat(), Qt::PlainText);
    QVERIFY(banner->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Two points are sampled. The short text leaves the area 30 pixels from the trailing edge
    // free, so that pixel is pure fill; the middle of the top row lies on the border and away from
    // the corners.
    const QImage image = host.grab().toImage();
    saveShot(image, QStringLiteral("banner-") + skin + QLatin1Char('-') + QString::number(kind));
    // Plain fill on the trailing side, the skin's border on the edge.
    QVERIFY2(close(image.pixelColor(image.width() - 30, image.height() / 2), composite(fill, Qt::black)),
             qPrintable(image.pixelColor(image.width() - 30, image.height() / 2).name()));
    // Layers are stacked in painting order: fill over black, then border over that. The border
    // pixel is allowed a difference of 12 per channel instead of 3.
    QVERIFY(close(image.pixelColor(image.width() / 2, 0), composite(MirlTheme::border(), composite(fill, Qt::black)), 12));
    SkinStore::shared().apply(kDark, false);
}

// An empty message must still leave room for the padding above and below and one line of text, so
// the banner does not collapse.
void TestSettingsView::bannerWrapsAndKeepsShapeWhenEmpty()
{
    TempHome home;
    SettingsBannerView banner;
    banner.setBanner(SettingsBanner::error(QString()));
    const int lineHeight = banner.textLabel()->fontMetrics().height();
    QVERIFY(banner.sizeHint().height() >= 2 * int(SettingsBannerView::kPadding) + lineHeight);

    // Forty x's, each replaced by "word ", make 200 characters. At 4000 pixels there are 20 pixels
    // for each character, enough for one line, while at 200 pixels the text has to wrap. The
    // height must grow by more than one line, so a single extra line would not pass.
    banner.setBanner(SettingsBanner::info(QString(40, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("word "))));
    const int oneLine = banner.heightForWidth(4000);
    const int wrapped = banner.heightForWidth(200);
    QVERIFY2(wrapped > oneLine + lineHeight, qPrintable(QStringLiteral("%1 vs %2").arg(wrapped).arg(oneLine)));
}

// Puts an empty section and a filled one in a column, then checks the measurements of the first
// and the text colour given to the content of the second.
void TestSettingsView::sectionCard()
{
    TempHome home;
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    auto *empty = new SettingsSection(QStringLiteral("Free · optional tip"), QStringLiteral("heart.fill"));
    column->addWidget(empty);
    auto *full = new SettingsSection(QStringLiteral("API key"), QStringLiteral("key.fill"));
    auto *wide = new QLabel(QStringLiteral("x"));
    wide->setMinimumWidth(900); // wider than the card: clipped at its edge
    full->addContent(wide);
    column->addWidget(full);
    column->addStretch();
    host.resize(400, 300);
    host.show();
    QCoreApplication::processEvents();

    QCOMPARE(empty->title(), QStringLiteral("Free · optional tip"));
    QCOMPARE(empty->card()->height(), 28);
    // QRect::bottom() is the last row inside the rectangle, one less than y plus height, hence the
    // extra -1. A header at 0 with height 20 has its bottom at 19, and a card at 32 then gives 32
    // - 19 - 1 = 12.
    QCOMPARE(empty->card()->y() - empty->header()->geometry().bottom() - 1, 12);
    QVERIFY(empty->header()->isVisible());
    // Fixed greys, the same on every skin: the fill is white level 0.12.
    const QImage card = empty->card()->grab().toImage();
    saveShot(card, QStringLiteral("section-card-empty"));
    // Level 0.12 is about 31 of 255, so each channel may lie between 28 and 34.
    QVERIFY(close(card.pixelColor(card.width() / 2, card.height() / 2), QColor::fromRgbF(0.12f, 0.12f, 0.12f)));
    // The label was created without a colour of its own, so this white at 0.92 comes from being
    // placed in the section.
    QCOMPARE(wide->palette().color(QPalette::WindowText), QColor::fromRgbF(1, 1, 1, 0.92f));
}

// The tab list is one Tab stop, its selected row; Up and Down choose the tab
// beside it and take the keys there, and stop at the ends.
void TestSettingsView::tabListIsOneStop()
{
    Fixture f;
    SettingsView &view = f.show();
    QCOMPARE(view.tab(), SettingsTab::account);
    // The policy is masked with TabFocus and turned into a bool, so each row adds either 0 or 1
    // whatever other focus flags it has.
    int stops = 0;
    for (SettingsTab tab : allSettingsTabs())
        stops += bool(view.sidebarRow(tab)->focusPolicy() & Qt::TabFocus);
    QCOMPARE(stops, 1);
    QWidget *account = view.sidebarRow(SettingsTab::account);
    QVERIFY(account->focusPolicy() & Qt::TabFocus);
    account->setFocus(Qt::TabFocusReason);
    // Account is the first row, so Up has nowhere to go and must not wrap round to the last.
    QTest::keyClick(account, Qt::Key_Up);
    QCOMPARE(view.tab(), SettingsTab::account);
    QTest::keyClick(account, Qt::Key_Down);
    QCOMPARE(view.tab(), SettingsTab::imagine);
    QWidget *imagine = view.sidebarRow(SettingsTab::imagine);
    // Focus may arrive only after the window system has activated the window, so this is polled
    // rather than compared at once.
    QTRY_COMPARE(QApplication::focusWidget(), imagine);
    // The Tab stop moves along with the selection: the new row gains it and the old one loses it,
    // which keeps the count at one.
    QVERIFY(imagine->focusPolicy() & Qt::TabFocus);
    QVERIFY(!(account->focusPolicy() & Qt::TabFocus));
}

// Walks one view through its life: layout, row titles, plugged-in tab builders, state kept across
// tabs, a skin change and closing with Escape. The steps build on each other, and Escape comes
// last because it hides the view.
void TestSettingsView::frameTabsAndSeam()
{
    Fixture f;
    SettingsView &view = f.show();
    QCOMPARE(view.tab(), SettingsTab::account);
    QVERIFY(f.account());
    // Nothing in the tab is wider than the column: it never scrolls sideways.
    QCoreApplication::processEvents();
    QCOMPARE(view.scrollArea()->widget()->width(), view.scrollArea()->viewport()->width());

    // One row per tab, in order, each with its title as name and tooltip.
    QStringList titles;
    for (SettingsTab tab : allSettingsTabs()) {
        QWidget *row = view.sidebarRow(tab);
        QVERIFY(row);
        QCOMPARE(row->toolTip(), row->accessibleName());
        titles << row->accessibleName();
    }
    QCOMPARE(titles, (QStringList{"Account", "Imagine", "Stage", "Model", "Safety", "Agent", "Harness", "Git Ignore",
                                  "Log", "About"}));

    // A tab with an empty builder shows nothing; a plugged-in builder makes
    // its widget afresh each time the tab is chosen.
    view.setTabBuilder(SettingsTab::model, {});
    QTest::mouseClick(view.sidebarRow(SettingsTab::model), Qt::LeftButton);
    QCOMPARE(view.tab(), SettingsTab::model);
    QCOMPARE(view.tabContent(), nullptr);
    // Harness is chosen, left for Account and chosen again, so a fresh build each time gives 2. A
    // widget kept from the first visit would give 1.
    int built = 0;
    view.setTabBuilder(SettingsTab::harness, [&built](SettingsView &) {
        ++built;
        return new QLabel(QStringLiteral("harness"));
    });
    QTest::mouseClick(view.sidebarRow(SettingsTab::harness), Qt::LeftButton);
    QVERIFY(qobject_cast<QLabel *>(view.tabContent()));
    QVERIFY(view.tabContent()->isVisible());
    QTest::mouseClick(view.sidebarRow(SettingsTab::account), Qt::LeftButton);
    QTest::mouseClick(view.sidebarRow(SettingsTab::harness), Qt::LeftButton);
    QCOMPARE(built, 2);
    // The banner and the key field text outlive tab switches.
    view.setBanner(SettingsBanner::info(QStringLiteral("kept")));
    // Set while the Harness tab is showing, when there is no key field. The view has to hold the
    // text itself and hand it to the Account tab when that is built.
    view.setApiKeyInput(QStringLiteral("typed"));
    QTest::mouseClick(view.sidebarRow(SettingsTab::account), Qt::LeftButton);
    QCOMPARE(view.banner(), SettingsBanner::info(QStringLiteral("kept")));
    QCOMPARE(f.account()->keyField()->text(), QStringLiteral("typed"));

    // A new skin builds the tab again and keeps the selection.
    QPointer<QWidget> before = view.tabContent();
    SkinStore::shared().apply(kLight, false);
    QCoreApplication::processEvents();
    // The QPointer turns null only once the old tab is destroyed, so this proves it was replaced
    // and not just hidden. Deletion may wait for a later turn of the event loop, hence the retry.
    QTRY_VERIFY(before.isNull());
    QVERIFY(f.account());
    f.shoot(QStringLiteral("frame-account"));

    // Escape does what "Done" does: flags refreshed, window closed.
    QVERIFY(view.isVisible());
    QTest::keyClick(&view, Qt::Key_Escape);
    QVERIFY(!view.isVisible());
}

// A requested tab is used once and then cleared from the model. That is checked for a request made
// before the view exists and for one made while it is open.
void TestSettingsView::initialTabAppliesOnce()
{
    Fixture f;
    f.model->setSettingsInitialTab(SettingsTab::safety);
    SettingsView &view = f.show();
    QCOMPARE(view.tab(), SettingsTab::safety);
    QCOMPARE(f.model->settingsInitialTab(), std::nullopt);

    // Asked while the window is open: the tab switches at once.
    f.model->setSettingsInitialTab(SettingsTab::log);
    QCOMPARE(view.tab(), SettingsTab::log);
    QCOMPARE(f.model->settingsInitialTab(), std::nullopt);

    // A new view starts on Account again.
    f.show();
    // Both requests were consumed by the first view, so nothing is left to steer the second.
    QCOMPARE(f.view->tab(), SettingsTab::account);
}

// Goes through the application object instead of Fixture::show(), so the view under test is the
// one inside the app's own window and f.view stays null. `app` is declared after the Fixture and
// is therefore destroyed before the model it points to.
void TestSettingsView::initialTabFromElsewhereOpensThatTab()
{
    Fixture f;
    MirlMacApp::Setup setup;
    setup.model = f.model.get();
    setup.installGuard = false;
    MirlMacApp app(setup);
    app.start();
    f.model->setSettingsInitialTab(SettingsTab::safety);
    // The tab is requested before the window is asked for, so the window must open on it rather
    // than switch later.
    f.model->setShowSettings(true);
    // The window pointer is tested first, because there may be no window yet while this is
    // retried.
    QTRY_VERIFY(app.settingsWindow() && app.settingsWindow()->isVisible());
    auto *view = qobject_cast<SettingsView *>(app.settingsWindow()->content());
    QVERIFY(view);
    QCOMPARE(view->tab(), SettingsTab::safety);
    QCOMPARE(f.model->settingsInitialTab(), std::nullopt);
    // The window under the content wears the skin's background.
    QCOMPARE(app.settingsWindow()->width(), SettingsWindow::kWidth);
    QCOMPARE(app.settingsWindow()->palette().color(QPalette::Window), MirlTheme::bg());
}

void TestSettingsView::bannerFollowsSignInObject()
{
    // Appearing with a session and a last status shows it as info; a last
    // status without a session shows nothing.
    Fixture f;
    f.writeLogin(R"({"access_token": "tok", "email": "ada@example.com"})");
    QVERIFY(importNow(*f.auth));
    QVERIFY(f.auth->lastStatus());
    SettingsView &view = f.show();
    QCOMPARE(view.banner(), SettingsBanner::info(*f.auth->lastStatus()));

    // A failed import while the view is shown: its error replaces the banner,
    // and the "Import failed" status under that error does not.
    QFile::remove(f.home.file(QStringLiteral(".mirl/auth.json")));
    // Calls the sign-in object directly and not the tab's button, so the banner can change only
    // because the view follows that object.
    QVERIFY(!importNow(*f.auth));
    QTRY_COMPARE(view.banner()->kind, SettingsBanner::Kind::error);
    QCOMPARE(view.banner()->text, *f.auth->lastError());

    // A second Fixture gives a clean start with no session. It takes over the process-wide store
    // and OAuth address while the first still exists, so from here on only `g` is used.
    Fixture g;
    g.writeLogin("not json at all {");
    QVERIFY(!importNow(*g.auth));
    g.show();
    QCOMPARE(g.view->banner(), std::nullopt);
}

// Each row names a state that signInCardStates sets up by matching the text. A null line2 means
// that the detail line is hidden. While signing in, the idle buttons give way to the page link and
// Cancel, even when a session exists, but the texts and the dot still tell of that session.
void TestSettingsView::signInCardStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("line1");
    QTest::addColumn<QString>("line2"); // null: no second line
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QStringList>("buttons");

    const QStringList idle{"Sign in with Pellumbra", "Import from Mirl CLI"};
    const QStringList idleWithSession = idle + QStringList{"Sign out Pellumbra"};
    QTest::newRow("no session") << "none" << "Not signed in" << kNotConnected << false << idle;
    QTest::newRow("session with address") << "email" << "Pellumbra · ada@example.com" << "ada@example.com" << true
                                          << idleWithSession;
    QTest::newRow("session without address") << "no email" << "Pellumbra · Pellumbra session" << QString() << true
                                             << idleWithSession;
    QTest::newRow("signing in") << "signing in" << "Not signed in" << kNotConnected << false
                                << QStringList{"Open sign-in page", "Cancel"};
    QTest::newRow("signing in over a session") << "signing in, session" << "Pellumbra · ada@example.com"
                                               << "ada@example.com" << true
                                               << QStringList{"Open sign-in page", "Cancel"};
}

// Brings the card into the row's state, then compares everything it shows. A session has to be
// imported before show(), and signing in has to start after it, since that needs the tab's button.
void TestSettingsView::signInCardStates()
{
    QFETCH(QString, state);
    QFETCH(QString, line1);
    QFETCH(QString, line2);
    QFETCH(bool, signedIn);
    QFETCH(QStringList, buttons);
    Fixture f;
    if (state == QLatin1String("email") || state == QLatin1String("signing in, session"))
        f.writeLogin(R"({"access_token": "tok", "email": "ada@example.com"})");
    if (state == QLatin1String("no email"))
        f.writeLogin(R"({"access_token": "tok"})");
    // "signing in, session" equals neither string, so it imports first and then also enters the
    // sign-in branch below, which tests only the beginning of the text.
    if (state != QLatin1String("none") && state != QLatin1String("signing in"))
        QVERIFY(importNow(*f.auth));
    SettingsView &view = f.show();
    AccountTab *tab = f.account();
    if (state.startsWith(QLatin1String("signing in"))) {
        tab->signInButton()->click();
        // The code comes from the OAuth server's answer, so it appears some time after the click.
        QTRY_VERIFY(tab->codeLine()->isVisibleTo(tab));
        QCOMPARE(tab->codeLine()->text(), QStringLiteral("Code: ") + OAuthStandIn::userCode());
        QVERIFY(tab->waitingRow()->isVisibleTo(tab));
    } else {
        QVERIFY(!tab->waitingRow()->isVisibleTo(tab));
    }

    QCOMPARE(tab->modeLine()->text(), line1);
    QCOMPARE(tab->detailLine()->isVisibleTo(tab), !line2.isNull());
    if (!line2.isNull())
        QCOMPARE(tab->detailLine()->text(), line2);
    QCOMPARE(tab->pathLine()->text(), QStringLiteral("Mirl CLI session lives at: ~/.mirl/auth.json"));
    QCOMPARE(tab->dot()->color(), signedIn ? MirlTheme::success() : StatusDot::kOrange);
    QCOMPARE(shownButtons(tab), buttons);
    // Signing in hides these buttons but does not disable them; only a running import does that.
    for (ActionButton *b : {tab->signInButton(), tab->importButton()})
        QVERIFY(b->isEnabled());
    QCOMPARE(view.app().isAuthenticated(), signedIn);
    // Works on a copy, because replace() and remove() change the string in place. "signing in,
    // session" becomes "signing-in,-session" and then "signing-in-session".
    f.shoot(QStringLiteral("account-") + QString(state).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(',')));
    // Ends a sign-in that is still waiting for its answer before the Fixture is torn down. The
    // call is made in every state, also when no sign-in was started.
    f.auth->cancelSignIn();
}

// Follows one failing import in order: the banner at once, the busy buttons while it runs, then
// the alert, the error banner and the buttons released again.
void TestSettingsView::importWithEmptyHome()
{
    Fixture f;
    SettingsView &view = f.show();
    AccountTab *tab = f.account();
    // While the importer runs, both idle buttons are disabled and the import
    // button spins.
    bool sawImporting = false;
    // Watches from inside the signal, because the importing state may be over before a polling
    // test could see it. Qt runs direct connections in the order they were made, so slots the tab
    // connected while it was built have already run. The tab is the context object, so the
    // connection ends with it.
    QObject::connect(f.auth.get(), &PellumbraAuth::changed, tab, [&] {
        if (!f.auth->isImporting())
            return;
        // A failed check in the lambda leaves only the lambda, and no check runs if the state
        // never occurs. The flag lets the test body prove that it did occur.
        sawImporting = true;
        QVERIFY(!tab->signInButton()->isEnabled());
        QVERIFY(!tab->importButton()->isEnabled());
        QVERIFY(tab->importButton()->isBusy());
    });

    const QString path = f.home.path() + QStringLiteral("/.mirl/auth.json");
    tab->importButton()->click();
    // The banner shows first; the import runs one turn later.
    QCOMPARE(view.banner(), SettingsBanner::info(QStringLiteral("Importing from ") + path + QStringLiteral("…")));
    // No event loop has run since the click, so an alert here would mean that the import ran
    // inside the click itself.
    QVERIFY(f.alerts.isEmpty());
    QTRY_COMPARE(f.alerts.size(), 1);
    const QString missing =
        QStringLiteral("No ~/.mirl/auth.json found. Use “Sign in with Pellumbra”, or log in with the Mirl CLI first.");
    QCOMPARE(f.alerts.first(), qMakePair(QStringLiteral("Import failed"), missing));
    QCOMPARE(view.banner(), SettingsBanner::error(missing));
    QVERIFY(sawImporting);
    QVERIFY(tab->importButton()->isEnabled());
    QVERIFY(!tab->importButton()->isBusy());
    QVERIFY(!f.model->isAuthenticated());
    f.shoot(QStringLiteral("account-import-failed"));
}

// Takes one session from import to sign-out and checks at both ends that banner, model and card
// agree.
void TestSettingsView::importAndSignOut()
{
    Fixture f;
    f.writeLogin(R"({"access_token": "tok", "refresh_token": "ref", "email": "ada@example.com"})");
    SettingsView &view = f.show();
    QVERIFY(f.importThroughTab());
    const QString path = f.home.path() + QStringLiteral("/.mirl/auth.json");
    const QString status = QStringLiteral("Imported Pellumbra session for ada@example.com from ") + path;
    QCOMPARE(f.alerts.last(), qMakePair(QStringLiteral("Pellumbra connected"), status));
    QCOMPARE(view.banner(), SettingsBanner::success(status));
    QVERIFY(f.model->isAuthenticated());
    QCOMPARE(f.model->authStatusText(), QStringLiteral("Pellumbra · ada@example.com"));
    AccountTab *tab = f.account();
    QCOMPARE(tab->modeLine()->text(), QStringLiteral("Pellumbra · ada@example.com"));
    f.shoot(QStringLiteral("account-imported"));

    // shoot() changed the skin and so replaced the tab; the pointer from before it is no longer
    // valid.
    tab = f.account();
    tab->signOutButton()->click();
    QTRY_COMPARE(view.banner(), SettingsBanner::info(QStringLiteral("Signed out of Pellumbra session.")));
    QVERIFY(!f.auth->isSignedIn());
    QVERIFY(!f.model->isAuthenticated());
    QCOMPARE(f.model->authStatusText(), QStringLiteral("Not signed in"));
    // Read through the same pointer as before the click, so the card must update in place on
    // sign-out.
    QCOMPARE(tab->modeLine()->text(), QStringLiteral("Not signed in"));
    QCOMPARE(tab->detailLine()->text(), kNotConnected);
    QCOMPARE(tab->dot()->color(), StatusDot::kOrange);
    QVERIFY(!tab->signOutButton()->isVisibleTo(tab));
    f.shoot(QStringLiteral("account-signed-out"));
}

// Runs the device flow from the tab: the click, the code on show, the page link, then the tokens.
// The server keeps answering "pending" until the test queues the tokens, which leaves time to
// examine the waiting state.
void TestSettingsView::deviceSignInFromTheTab()
{
    Fixture f;
    SettingsView &view = f.show();
    AccountTab *tab = f.account();
    QList<SettingsBanner> banners;
    // Records every banner, since a later one may replace the first before it can be read. The
    // optional is dereferenced on each signal, so this fits only a run in which each change sets a
    // banner and none clears it.
    QObject::connect(&view, &SettingsView::bannerChanged, &view, [&] { banners << *view.banner(); });
    tab->signInButton()->click();
    QVERIFY(!banners.isEmpty());
    QCOMPARE(banners.first(), SettingsBanner::info(QStringLiteral("Opening browser for Pellumbra sign-in…")));
    // While the stand-in answers "pending", the code shows and only the
    // signing-in controls are offered.
    QTRY_COMPARE(tab->codeLine()->text(), QStringLiteral("Code: WXYZ-1234"));
    QVERIFY(tab->codeLine()->isVisibleTo(tab));
    QVERIFY(!tab->signInButton()->isVisibleTo(tab));
    QVERIFY(tab->cancelButton()->isVisibleTo(tab));
    tab->openPageLink()->click();
    QCOMPARE(f.opened, QList<QUrl>{QUrl(QStringLiteral("https://auth.example.test/device"))});
    f.shoot(QStringLiteral("account-signing-in"));
    tab = f.account();

    // The next poll receives these tokens. The expiry is given in seconds, so 3600 is one hour.
    f.oauth.queuePolls({OAuthStandIn::tokens(
        {{"access_token", "acc"}, {"refresh_token", "ref"}, {"expires_in", 3600}, {"email", "ada@example.com"}})});
    // Waits for both conditions, because the idle buttons checked below return only when the
    // sign-in has ended, not as soon as a session exists.
    QTRY_VERIFY_WITH_TIMEOUT(f.auth->isSignedIn() && !f.auth->isSigningIn(), waitMs);
    QCOMPARE(view.banner(), SettingsBanner::success(QStringLiteral("Signed in with Pellumbra as ada@example.com.")));
    QCOMPARE(tab->modeLine()->text(), QStringLiteral("Pellumbra · ada@example.com"));
    QVERIFY(tab->signInButton()->isVisibleTo(tab));
    QVERIFY(tab->signOutButton()->isVisibleTo(tab));
    QVERIFY(!tab->codeLine()->isVisibleTo(tab));
    QVERIFY(f.model->isAuthenticated());
    f.shoot(QStringLiteral("account-signed-in"));
}

// Covers the key field and its three buttons, and keeps two things apart throughout: the text in
// the field and the key in the store. Saving and clearing change the store and leave the field
// alone.
void TestSettingsView::apiKeyActions()
{
    Fixture f;
    SettingsView &view = f.show();
    AccountTab *tab = f.account();
    QCOMPARE(tab->keyField()->echoMode(), QLineEdit::Password);
    QVERIFY(!tab->clearKeyButton()->isVisibleTo(tab));
    QVERIFY(!tab->saveKeyButton()->isEnabled());
    QTest::keyClicks(tab->keyField(), QStringLiteral("   "));
    // Three spaces are not a key, so Save looks at more than whether the field is empty.
    QVERIFY(!tab->saveKeyButton()->isEnabled());
    QVERIFY(tab->importKeyButton()->isEnabled());

    // Nothing to import: the error, and neither field nor store changes.
    tab->importKeyButton()->click();
    QTRY_COMPARE(view.banner(), SettingsBanner::error(SecretsError::nothingToImport().description()));
    QCOMPARE(tab->keyField()->text(), QStringLiteral("   "));

    // Saving trims what is stored and leaves the field as typed.
    QTest::keyClicks(tab->keyField(), QStringLiteral("sk-test  "));
    // The field already held three spaces, so the typing makes it "   sk-test  ". The store is to
    // receive "sk-test" and the field is to keep its spaces.
    QVERIFY(tab->saveKeyButton()->isEnabled());
    tab->saveKeyButton()->click();
    QTRY_COMPARE(view.banner(), SettingsBanner::success(QStringLiteral("API key saved to keyring (fallback).")));
    // Reads the store directly and not through the tab, so it shows what was really saved.
    QCOMPARE(settle(SecretsStore::loadAPIKey()), std::optional<QString>(QStringLiteral("sk-test")));
    QCOMPARE(tab->keyField()->text(), QStringLiteral("   sk-test  "));
    QTRY_VERIFY(tab->clearKeyButton()->isVisibleTo(tab));
    QVERIFY(!f.model->isAuthenticated()); // a key alone is not a sign-in
    f.shoot(QStringLiteral("account-key-saved"));
    tab = f.account();

    tab->clearKeyButton()->click();
    QTRY_COMPARE(view.banner(), SettingsBanner::info(QStringLiteral("API key removed.")));
    QCOMPARE(settle(SecretsStore::loadAPIKey()), std::nullopt);
    QTRY_VERIFY(!tab->clearKeyButton()->isVisibleTo(tab));
    QCOMPARE(tab->keyField()->text(), QStringLiteral("   sk-test  "));

    // A new view fills the field with the stored key, masked.
    settle(SecretsStore::saveAPIKey(QStringLiteral("sk-stored")));
    f.show();
    // The new view has to load the key, which may finish after it is shown, so the field is
    // polled.
    QTRY_COMPARE(f.account()->keyField()->text(), QStringLiteral("sk-stored"));
    // "sk-stored" has nine characters. The displayed text is compared with nine copies of its own
    // first character, so the check holds for any mask character the style uses and fails if the
    // key itself shows.
    QCOMPARE(f.account()->keyField()->displayText(), QString(9, f.account()->keyField()->displayText().at(0)));
}

// Without an address there is nothing to open, so the result of opening matters only in the two
// configured rows.
void TestSettingsView::tipRow_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("opens");
    QTest::newRow("no tip address") << false << true;
    QTest::newRow("opens") << true << true;
    QTest::newRow("browser fails") << true << false;
}

// The tip address must be set or removed before show(), since the test then checks which widgets
// the tab was built with.
void TestSettingsView::tipRow()
{
    QFETCH(bool, configured);
    QFETCH(bool, opens);
    Fixture f;
    if (!configured)
        f.tipJar.reset();
    f.openSucceeds = opens;
    SettingsView &view = f.show();
    AccountTab *tab = f.account();
    // These are null checks and not visibility checks: the tab creates either the button and the
    // glasses or the "not linked" line, never both.
    QCOMPARE(tab->tipButton() != nullptr, configured);
    QCOMPARE(tab->glasses() != nullptr, configured);
    QCOMPARE(tab->notLinkedLine() != nullptr, !configured);
    if (!configured) {
        QVERIFY(tab->notLinkedLine()->text().startsWith(QStringLiteral("PayPal not linked yet.")));
        QVERIFY(tab->notLinkedLine()->text().endsWith(QStringLiteral("Download stays free.")));
        return;
    }
    QCOMPARE(tab->tipButton()->title(), QStringLiteral("Buy me a drink"));
    // Both buttons run the same action.
    tab->tipButton()->click();
    tab->glasses()->click();
    // The address is recorded before the result of opening is returned, so two clicks give two
    // entries even in the row where opening fails.
    QCOMPARE(f.opened.size(), 2);
    QCOMPARE(f.opened.first(), *f.tipJar);
    if (opens)
        QCOMPARE(view.banner(), std::nullopt);
    else
        QCOMPARE(view.banner(), SettingsBanner::error(QStringLiteral("Couldn’t open PayPal.")));
}

// Tests the widget on its own: the action runs on the click, the tip swings and settles, and
// reduced motion leaves the action but drops the swing.
void TestSettingsView::clinkingGlasses()
{
    TempHome home;
    int runs = 0;
    ClinkingGlasses glasses([&runs] { ++runs; });
    QCOMPARE(glasses.toolTip(), QStringLiteral("Cheers — same tip jar, more fun door."));
    QCOMPARE(glasses.accessibleName(), QStringLiteral("Buy me a drink"));
    glasses.show();
    glasses.click();
    QCOMPARE(runs, 1); // at once, not after the animation
    // The tip, looked at halfway through its spring (the animation is
    // stepped, not caught in flight), then back upright.
    QVariantAnimation *tip = nullptr;
    // Picks out the animation started by the click by its running state, as the widget may own
    // others that are idle.
    for (QVariantAnimation *animation : glasses.findChildren<QVariantAnimation *>())
        if (animation->state() == QAbstractAnimation::Running)
            tip = animation;
    QVERIFY(tip);
    // Paused first, so that time cannot move on between setting the halfway point and reading the
    // tilt.
    tip->pause();
    tip->setCurrentTime(tip->duration() / 2);
    QVERIFY2(glasses.tilt() > 8, qPrintable(QString::number(glasses.tilt())));
    tip->resume();
    // From halfway the animation plays on in real time, so the generous limit allows for a slow
    // machine without delaying a fast one.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(glasses.tilt()) < 0.5, 30000);

    // Reduced motion comes from the one shared preference, followed live.
    ClinkingGlasses still([&runs] { ++runs; });
    still.show();
    // On only around the click, so the widget has to heed the preference at that moment. It is
    // switched off again because other tests share it.
    MotionPreference::shared().setReduceMotion(true);
    still.click();
    MotionPreference::shared().setReduceMotion(false);
    // Both widgets count in the same variable: one run from the first and one from this one.
    QCOMPARE(runs, 2);
    // Leaves time for an animation to start and show itself, so the zero below is not merely read
    // too early.
    QTest::qWait(50);
    QCOMPARE(still.tilt(), 0.0);
}

// Supplies the application object that widgets and the qApp context in settle() need, then runs
// the slots. The .moc include below is needed because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
