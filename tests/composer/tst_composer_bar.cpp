#include "../session/RunHelpers.h"
#include "../session/SessionFixture.h"
#include "support/StageHost.h"
#include "support/StripedFloor.h"
#include "composer/views/ComposerBar.h"
#include "composer/views/ContextDial.h"
#include "composer/views/TrayChip.h"
#include "composer/views/TrayPopoverFrame.h"
#include "kit/AppStyle.h"
#include "kit/TabChain.h"
#include "kit/Reveal.h"
#include "composer/views/TrayPopovers.h"
#include "composer/views/TrayRows.h"
#include "platform/Debouncer.h"
#include "platform/Desktop.h"
#include "kit/ActionButton.h"
#include "kit/FormControls.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"
#include "platform/UserDefaults.h"
#include "speech/SpeechPlayback.h"
#include "speech/SpeechSettings.h"
#include "support/Shots.h"
#include "support/StandInSpeechEngine.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include "kit/Reveal.h"

#include <QApplication>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QVariantAnimation>

namespace {

// A window with a stage picture and a composer bar near its foot; the input
// card is a plain focusable widget.
class Pane
{
public:
    static constexpr QSize kWindow{900, 620};

    // Without `stage`, the window shows no stage picture and its whole
    // floor is a transcript of black and white lines, two points apart.
    explicit Pane(AppViewModel &model, std::optional<QUuid> bound = std::nullopt, int left = 100, int width = 700,
                  QSize window = kWindow, bool stage = true)
    {
        if (stage) {
            dressAsStage(host, window,
                         {{0, QColor(0x2a, 0x3f, 0x6b)}, {0.5, QColor(0xc2, 0x6a, 0x4a)}, {1, QColor(0x1c, 0x22, 0x30)}});
        } else {
            host.resize(window);
            (new StripedFloor(&host))->setGeometry(QRect(QPoint(), window));
        }

        bar = new ComposerBar(model, bound, &host);
        card = new QWidget;
        card->setFocusPolicy(Qt::StrongFocus);
        card->setMinimumHeight(70);
        card->setAccessibleName(QStringLiteral("Message"));
        bar->setInputCard(card);
        const int height = bar->heightForWidth(width) > 0 ? bar->heightForWidth(width) : bar->sizeHint().height();
        bar->setGeometry(left, window.height() - height - 12, width, height);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }

    TrayPopoverFrame *frame() const { return bar->popoverFrame(); }
    bool open() const { return frame()->isOpen(); }
    template <typename T>
    T *content() const
    {
        return qobject_cast<T *>(bar->popoverContent());
    }
    // As a user does, the list is scrolled to a row below its fold first.
    void click(QWidget *w) const
    {
        TabChain::reveal(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    void key(int key) const
    {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : frame(), Qt::Key(key));
    }

    QWidget host;
    ComposerBar *bar = nullptr;
    QWidget *card = nullptr;
};

Conversation withTurns(const QString &title, const std::optional<QString> &project = std::nullopt)
{
    Conversation session = SessionFixture::session(title, project);
    ChatMessage user;
    user.role = MessageRole::user;
    user.content = QStringLiteral("Hello");
    ChatMessage reply;
    reply.role = MessageRole::assistant;
    reply.content = QStringLiteral("Hi");
    session.messages = {user, reply};
    return session;
}

} // namespace

// The chip tray of a composer bar over a real view model: one popover per
// pane, its dismissals and keys, and what each popover's rows do.
class TestComposerBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void approvalCardArrivesOnASpring();
    void onePopoverPerPane();
    void dismissedByOutsidePressAndEsc();
    void placement_data();
    void placement();
    void staysInsideTheWindow_data();
    void staysInsideTheWindow();
    void permissionRows();
    void permissionKeys();
    void modelPicker_data();
    void modelPicker();
    void modelRowsKeepItOpen();
    void contextChip_data();
    void contextChip();
    void contextChipCountsStoredChanges();
    void openingAnUndecodedSessionDecodesItOffThisThread();
    void compactQueuesAndCloses();
    void budgetControls();
    void runStartClosesOnlyItsPane();
    void projectMenu();
    void draftsParkAndReturn();
    void sessionSwitchMovesDraftAndStagedFiles();
    void goingAwayStopsItsSessionsReading();
    void popoversCoverWhatLiesBeneathWithTheStageHidden();
    void shots();
    // Last: it puts the app's style in place, as the window does.
    void aCutPopoverShowsItScrolls();
};

void TestComposerBar::onePopoverPerPane()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"), fixture.folder(QStringLiteral("app")));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    Pane pane(model);
    QSignalSpy closed(pane.bar, &ComposerBar::trayPopoverClosed);

    pane.click(pane.bar->permissionChip());
    QCOMPARE(pane.bar->trayPopover(), TrayPopover::permissions);
    QVERIFY(pane.open());
    QVERIFY(pane.content<PermissionMenu>());

    // Another chip replaces it: still one open.
    pane.click(pane.bar->modelChip());
    QCOMPARE(pane.bar->trayPopover(), TrayPopover::model);
    QVERIFY(pane.content<ModelPicker>());
    QCOMPARE(pane.frame()->anchor(), pane.bar->modelChip());
    QCOMPARE(pane.host.findChildren<TrayPopoverFrame *>().size(), 1);

    // A second click on the open chip closes it.
    pane.click(pane.bar->modelChip());
    QVERIFY(!pane.bar->trayPopover());
    QVERIFY(!pane.open());
    QTRY_COMPARE(closed.size(), 1);

    // The other pane of a split has its own.
    Pane other(model, a.id);
    pane.click(pane.bar->contextChip());
    other.click(other.bar->projectChip());
    QCOMPARE(pane.bar->trayPopover(), std::nullopt); // the press in the other window dismissed it
    QCOMPARE(other.bar->trayPopover(), TrayPopover::project);
}

void TestComposerBar::dismissedByOutsidePressAndEsc()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    Pane pane(model);

    pane.click(pane.bar->contextChip());
    QVERIFY(pane.open());
    // A press inside the popover keeps it.
    QTest::mouseClick(pane.frame(), Qt::LeftButton, {}, QPoint(20, 10));
    QVERIFY(pane.open());
    // A press elsewhere in the window closes it.
    QTest::mouseClick(&pane.host, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!pane.bar->trayPopover());
    QVERIFY(!pane.open());

    // Esc, from whatever control inside has the focus; the focus goes back
    // to the composer.
    pane.click(pane.bar->permissionChip());
    QVERIFY(pane.frame()->isAncestorOf(QApplication::focusWidget()));
    pane.key(Qt::Key_Escape);
    QVERIFY(!pane.bar->trayPopover());
    QCOMPARE(QApplication::focusWidget(), pane.card);
}

void TestComposerBar::placement_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("expected");
    const QSize popover(300, 200);
    const QRect window(0, 0, 800, 600);
    QTest::newRow("centred above") << QRect(380, 500, 40, 20) << popover << window << QRect(250, 294, 300, 200);
    QTest::newRow("near the left edge") << QRect(2, 500, 40, 20) << popover << window << QRect(8, 294, 300, 200);
    QTest::newRow("near the right edge") << QRect(770, 500, 28, 20) << popover << window << QRect(492, 294, 300, 200);
    QTest::newRow("no room above") << QRect(380, 100, 40, 20) << popover << window << QRect(250, 126, 300, 200);
    // Whole on neither side: shortened on the roomier side, never over its anchor.
    QTest::newRow("room nowhere") << QRect(380, 150, 40, 300) << popover << window << QRect(250, 8, 300, 136);
    QTest::newRow("more room below") << QRect(380, 100, 40, 300) << popover << window << QRect(250, 406, 300, 186);
    // A long list is cut to its share of the window, and scrolls.
    QTest::newRow("taller than the window, chip at its foot")
        << QRect(500, 740, 140, 22) << QSize(280, 778) << QRect(0, 0, 1280, 800) << QRect(430, 174, 280, 560);
    // The app's smallest window, less its menu bar and its top band.
    QTest::newRow("the smallest window, below its top band")
        << QRect(500, 640, 140, 22) << QSize(280, 778) << QRect(0, 77, 1100, 623) << QRect(430, 198, 280, 436);
    QTest::newRow("the smallest window, chip under its top band")
        << QRect(500, 90, 140, 22) << QSize(280, 778) << QRect(0, 77, 1100, 623) << QRect(430, 118, 280, 436);
}

void TestComposerBar::placement()
{
    QFETCH(QRect, anchor);
    QFETCH(QSize, size);
    QFETCH(QRect, window);
    QFETCH(QRect, expected);
    const QRect placed = TrayPopoverFrame::placement(anchor, size, window);
    QCOMPARE(placed, expected);
    QVERIFY(!placed.intersects(anchor));
}

void TestComposerBar::staysInsideTheWindow_data()
{
    QTest::addColumn<QSize>("window");
    QTest::newRow("roomy") << Pane::kWindow;
    // Too short for the popovers whole above or below their chips.
    QTest::newRow("short") << QSize(Pane::kWindow.width(), 330);
}

// Every chip's popover lies inside the window and never over its chip, so a
// second click on the chip reaches the chip and closes the popover, and a
// click on another chip switches to that one.
void TestComposerBar::staysInsideTheWindow()
{
    QFETCH(QSize, window);
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"), fixture.folder(QStringLiteral("a-very-long-project-name")));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    // A narrow bar against the window's right edge: the chips wrap.
    Pane pane(model, std::nullopt, window.width() - 230, 226, window);
    QVERIFY(pane.bar->contextChip()->y() > pane.bar->projectChip()->y());
    const QRect inside = pane.host.rect().adjusted(TrayPopoverFrame::kWindowMargin, TrayPopoverFrame::kWindowMargin,
                                                   -TrayPopoverFrame::kWindowMargin, -TrayPopoverFrame::kWindowMargin);
    const QList<TrayChip *> chips{pane.bar->projectChip(), pane.bar->permissionChip(), pane.bar->modelChip(),
                                  static_cast<TrayChip *>(pane.bar->contextChip())};
    for (TrayChip *chip : chips) {
        pane.click(chip);
        QVERIFY(pane.open());
        QTRY_VERIFY(!pane.frame()->reveal()->isRunning()); // at rest after its short slide
        QVERIFY2(inside.contains(pane.frame()->geometry()), qPrintable(chip->title()));
        for (TrayChip *other : chips) {
            const QRect at(other->mapTo(&pane.host, QPoint()), other->size());
            QVERIFY2(!pane.frame()->geometry().intersects(at), qPrintable(chip->title() + QStringLiteral(" covers ") + other->title()));
        }
        pane.click(chip);
        QVERIFY2(!pane.bar->trayPopover(), qPrintable(chip->title()));
    }
    // One open, a click on another chip: only the other one is open.
    pane.click(pane.bar->modelChip());
    QTRY_VERIFY(!pane.frame()->reveal()->isRunning());
    pane.click(pane.bar->contextChip());
    QCOMPARE(pane.bar->trayPopover(), TrayPopover::context);
}

// At the app's smallest window the model picker is cut by its cap: it
// opens at its top, its scroll bar still shows once the bar would have
// rested (read back from the window's pixels), and its effort rows and
// "Custom id in Settings…" come into view as the keys move down to them.
void TestComposerBar::aCutPopoverShowsItScrolls()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    AppStyle::install(); // its scroll bars rest faded unless kept shown
    // The smallest window, less its menu bar and its top band.
    Pane pane(model, std::nullopt, 200, 700, QSize(1100, 623));
    pane.click(pane.bar->modelChip());
    ModelPicker *picker = pane.content<ModelPicker>();
    QVERIFY(picker);
    QTRY_VERIFY(!pane.frame()->reveal()->isRunning());
    auto *scroll = pane.frame()->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
    QVERIFY(AppStyle::isKeptShown(bar));
    // The cut runs through a row, not between two: the list reads as cut.
    const int cut = scroll->viewport()->height();
    const QList<QWidget *> rows = pane.frame()->focusableControls();
    QVERIFY(std::any_of(rows.begin(), rows.end(), [&](QWidget *row) {
        const int top = row->mapTo(scroll->viewport(), QPoint()).y();
        return top < cut && top + row->height() > cut;
    }));

    // At rest the bar still paints: once its idle delay has run out, and with
    // it any fade it would start, the window differs with it hidden.
    const QObject *fader = bar->findChild<QObject *>(QStringLiteral("mirl_scrollbar_fader"), Qt::FindDirectChildrenOnly);
    const Debouncer *idle = fader ? fader->findChild<Debouncer *>() : nullptr;
    QVERIFY(idle);
    QTRY_VERIFY_WITH_TIMEOUT(!idle->isPending(), AppStyle::kScrollIdleMs + 1000);
    const QList<QVariantAnimation *> fades = fader->findChildren<QVariantAnimation *>();
    QTRY_VERIFY(std::none_of(fades.begin(), fades.end(), [](const QVariantAnimation *fade) {
        return fade->state() == QAbstractAnimation::Running;
    }));
    QVERIFY(bar->isVisible());
    const QRect at(bar->mapTo(&pane.host, QPoint()), bar->size());
    const QImage shown = pane.host.grab(at).toImage();
    bar->hide();
    const QImage bare = pane.host.grab(at).toImage();
    bar->show();
    QVERIFY(shown != bare);
    saveShot(&pane.host, QStringLiteral("model-picker-cut"));

    // Down the rows with the keys: each effort row and the settings row
    // stand whole in the view when reached.
    QList<QWidget *> wanted;
    for (TrayRow *row : picker->effortRows())
        wanted << row;
    wanted << picker->settingsRow();
    QVERIFY(wanted.size() > 1);
    for (int step = 0; step < 40 && !wanted.isEmpty(); ++step) {
        pane.key(Qt::Key_Down);
        QWidget *focus = QApplication::focusWidget();
        if (!wanted.contains(focus))
            continue;
        const QRect row(focus->mapTo(scroll->viewport(), QPoint()), focus->size());
        QVERIFY2(scroll->viewport()->rect().contains(row), qPrintable(focus->accessibleName()));
        wanted.removeOne(focus);
    }
    QVERIFY(wanted.isEmpty());
}

void TestComposerBar::permissionRows()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    Pane pane(model);
    QCOMPARE(pane.bar->permissionChip()->title(), QStringLiteral("Permissions"));

    // A mode row sets the session's guard, then closes.
    pane.click(pane.bar->permissionChip());
    PermissionMenu *menu = pane.content<PermissionMenu>();
    QVERIFY(menu->modeRow(model.sessionGuard(a.id))->isCurrent());
    pane.click(menu->modeRow(ToolGuardMode::yolo));
    QCOMPARE(model.sessionGuard(a.id), ToolGuardMode::yolo);
    QVERIFY(!pane.bar->trayPopover());
    QVERIFY(pane.bar->permissionChip()->isWarning());
    QCOMPARE(pane.bar->permissionChip()->inkColor().name(), QStringLiteral("#f25247"));
    QCOMPARE(pane.bar->permissionChip()->symbol(), QStringLiteral("bolt.fill"));

    pane.click(pane.bar->permissionChip());
    pane.click(pane.content<PermissionMenu>()->modeRow(ToolGuardMode::balanced));
    QVERIFY(!pane.bar->permissionChip()->isWarning());

    // The settings row opens Settings on the safety tab.
    pane.click(pane.bar->permissionChip());
    pane.click(pane.content<PermissionMenu>()->settingsRow());
    QVERIFY(!pane.bar->trayPopover());
    QCOMPARE(model.settingsInitialTab(), SettingsTab::safety);
    QVERIFY(model.showSettings());

    // Without a session the rows change nothing, and still close.
    model.conversations()->setSelectedConversationID(std::nullopt);
    const ToolGuardMode before = model.sessionGuard(std::nullopt);
    pane.click(pane.bar->permissionChip());
    pane.click(pane.content<PermissionMenu>()->modeRow(ToolGuardMode::yolo));
    QCOMPARE(model.sessionGuard(std::nullopt), before);
    QVERIFY(!pane.bar->trayPopover());
}

void TestComposerBar::permissionKeys()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    model.setSessionToolGuard(ToolGuardMode::ask, a.id);
    Pane pane(model);

    // From the chip: Return opens, the focus starts on the current mode,
    // Down moves, Return chooses.
    pane.bar->permissionChip()->setFocus(Qt::TabFocusReason);
    pane.key(Qt::Key_Return);
    PermissionMenu *menu = pane.content<PermissionMenu>();
    QVERIFY(menu);
    QCOMPARE(QApplication::focusWidget(), menu->modeRow(ToolGuardMode::ask));
    pane.key(Qt::Key_Down);
    pane.key(Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), menu->modeRow(ToolGuardMode::yolo));
    pane.key(Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), menu->modeRow(ToolGuardMode::balanced));
    pane.key(Qt::Key_Return);
    QCOMPARE(model.sessionGuard(a.id), ToolGuardMode::balanced);
    QVERIFY(!pane.bar->trayPopover());
    // Tab stays inside an open popover.
    pane.click(pane.bar->permissionChip());
    for (int i = 0; i < 5; ++i) {
        pane.key(Qt::Key_Tab);
        QVERIFY(pane.frame()->isAncestorOf(QApplication::focusWidget()));
    }
}

void TestComposerBar::modelPicker_data()
{
    QTest::addColumn<QString>("modelID");
    QTest::addColumn<ReasoningEffort>("effort");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("efforts");
    QTest::addColumn<bool>("custom");
    const QStringList four{"Low", "Medium", "High", "Extra High"};
    QTest::newRow("flagship") << "mirl-4.7" << ReasoningEffort::medium << "Mirl 4.7 · Medium" << four << false;
    QTest::newRow("build") << "mirl-build-0.1" << ReasoningEffort::high << "Mirl Build · High"
                           << QStringList{"Low", "Medium", "High"} << false;
    QTest::newRow("fast") << "mirl-4.20-0309-non-reasoning" << ReasoningEffort::medium << "Mirl 4.20 F…" << QStringList()
                          << false;
    QTest::newRow("custom") << "mirl-typed-in-settings" << ReasoningEffort::low << "typed-in-set… · Low" << four << true;
}

void TestComposerBar::modelPicker()
{
    QFETCH(QString, modelID);
    QFETCH(ReasoningEffort, effort);
    QFETCH(QString, label);
    QFETCH(QStringList, efforts);
    QFETCH(bool, custom);

    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    model.setSessionModel(modelID, a.id);
    model.setSessionEffort(effort, a.id);
    Pane pane(model);
    QCOMPARE(pane.bar->modelChip()->title(), label);

    pane.click(pane.bar->modelChip());
    ModelPicker *picker = pane.content<ModelPicker>();
    QVERIFY(picker);
    int current = 0;
    for (TrayRow *row : picker->modelRows())
        current += row->isCurrent() ? 1 : 0;
    QCOMPARE(current, custom ? 0 : 1);
    QCOMPARE(picker->customRow()->isVisibleTo(picker), custom);
    if (custom) {
        QCOMPARE(picker->customRow()->subtitle(), modelID);
        QVERIFY(picker->customRow()->isCurrent());
    }
    QStringList shown;
    for (TrayRow *row : picker->effortRows()) {
        shown << row->title();
        QCOMPARE(row->isCurrent(), row == picker->effortRow(effort));
    }
    QCOMPARE(shown, efforts);

    // The settings row opens Settings without choosing a tab, and closes.
    pane.click(picker->settingsRow());
    QVERIFY(model.showSettings());
    QCOMPARE(model.settingsInitialTab(), std::nullopt);
    QVERIFY(!pane.bar->trayPopover());
}

void TestComposerBar::modelRowsKeepItOpen()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    model.setSessionModel(QStringLiteral("mirl-4.7"), a.id);
    model.setSessionEffort(ReasoningEffort::xhigh, a.id);
    Pane pane(model);

    pane.click(pane.bar->modelChip());
    ModelPicker *picker = pane.content<ModelPicker>();
    // An effort row: kept open, mark moved.
    pane.click(picker->effortRow(ReasoningEffort::low));
    QCOMPARE(model.sessionEffort(a.id), ReasoningEffort::low);
    QCOMPARE(pane.bar->trayPopover(), TrayPopover::model);
    QVERIFY(picker->effortRow(ReasoningEffort::low)->isCurrent());
    QCOMPARE(pane.bar->modelChip()->title(), QStringLiteral("Mirl 4.7 · Low"));

    // The fast model: no effort section, no effort in the label.
    TrayRow *fast = picker->modelRows().value(9);
    QCOMPARE(fast->title(), QStringLiteral("Mirl 4.20 Fast"));
    pane.click(fast);
    QCOMPARE(model.sessionModel(a.id), QStringLiteral("mirl-4.20-0309-non-reasoning"));
    QVERIFY(pane.open());
    QVERIFY(fast->isCurrent());
    QVERIFY(picker->effortRows().isEmpty());
    QCOMPARE(pane.bar->modelChip()->title(), QStringLiteral("Mirl 4.20 F…"));

    // From the keyboard: Up reaches the previous model row, Return picks it.
    fast->setFocus();
    pane.key(Qt::Key_Up);
    pane.key(Qt::Key_Return);
    QCOMPARE(model.sessionModel(a.id), QStringLiteral("mirl-4.20-0309-reasoning"));
    QCOMPARE(picker->effortRows().size(), 4);
    pane.key(Qt::Key_Escape);
    QVERIFY(!pane.open());
}

void TestComposerBar::contextChip_data()
{
    QTest::addColumn<qint64>("usedTokens");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("zone");
    // mirl-4.7 has a 500k window.
    QTest::newRow("0.69") << qint64(345000) << "69%" << "Context 69% full" << false << "Comfortable";
    QTest::newRow("0.70") << qint64(350000) << "70%" << "Context 70% full" << false << "Warming up";
    QTest::newRow("0.88") << qint64(440000) << "88%" << "Context 88% full" << true << "Tight";
    QTest::newRow("1.34") << qint64(670000) << "99%" << "Context 134% full" << true << "Tight";
}

void TestComposerBar::contextChip()
{
    QFETCH(qint64, usedTokens);
    QFETCH(QString, chip);
    QFETCH(QString, spoken);
    QFETCH(bool, warning);
    QFETCH(QString, zone);

    SessionFixture fixture;
    Conversation a = withTurns(QStringLiteral("A"));
    a.lastInputTokens = usedTokens;
    a.boundModel = QStringLiteral("mirl-4.7");
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    Pane pane(model);

    ContextChip *face = pane.bar->contextChip();
    QCOMPARE(face->title(), chip);
    QCOMPARE(face->accessibleName(), spoken);
    QCOMPARE(face->isWarning(), warning);
    QCOMPARE(face->toolTip(), face->pressure().helpText());
    // The chip's ring is the one context dial, inside the capsule at its leading edge.
    QCOMPARE(face->findChildren<ContextDial *>(), QList<ContextDial *>{face->dial()});
    QCOMPARE(face->dial()->ratio(), face->pressure().ratio);
    QVERIFY(face->rect().contains(face->dial()->geometry()));
    QVERIFY(face->dial()->geometry().right() < face->width() / 2);

    pane.click(face);
    ContextPopover *popover = pane.content<ContextPopover>();
    QVERIFY(popover);
    QCOMPARE(popover->zoneLabel(), zone);
    QCOMPARE(popover->modelTitle(), QStringLiteral("Mirl 4.7"));
    QCOMPARE(popover->pressure().usedTokens, usedTokens);
}

// The chip keeps the transcript's count while only streamed text grows; any
// change of the stored sessions is counted afresh.
void TestComposerBar::contextChipCountsStoredChanges()
{
    SessionFixture fixture;
    Conversation a = withTurns(QStringLiteral("A"));
    a.boundModel = QStringLiteral("mirl-4.7");
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    Pane pane(model);
    auto fresh = [&] {
        const Conversation stored = *fixture.stored(a.id);
        return ContextPressure::estimate(stored.messages.list(), QString(), stored.boundModel.value_or(QString()), std::nullopt,
                                         std::nullopt);
    };
    QCOMPARE(pane.bar->contextPressure().usedTokens, fresh().usedTokens);

    ChatMessage long1;
    long1.role = MessageRole::user;
    long1.content = QString(200000, QLatin1Char('x'));
    model.conversations()->appendMessage(long1, a.id);
    QCOMPARE(pane.bar->contextPressure().usedTokens, fresh().usedTokens);
    QTRY_COMPARE(pane.bar->contextChip()->pressure().usedTokens, fresh().usedTokens);

    // An edit in place of a message already counted.
    model.conversations()->updateConversation(a.id, [](Conversation &c) { c.messages.edit().first().content.clear(); });
    QCOMPARE(pane.bar->contextPressure().usedTokens, fresh().usedTokens);
}

// A long session opened with no count from the service: the chip and the
// compact row decode nothing on this thread (the session stays kept
// undecoded); a worker decodes it and the chip then shows the exact count.
void TestComposerBar::openingAnUndecodedSessionDecodesItOffThisThread()
{
    SessionFixture fixture;
    const Conversation empty = SessionFixture::session(QStringLiteral("Empty"));
    Conversation big = SessionFixture::session(QStringLiteral("Long"));
    for (int i = 0; i < 4000; ++i) {
        ChatMessage m;
        m.role = i % 2 ? MessageRole::assistant : MessageRole::user;
        // Lengths that vary, so that the newest messages are no fair sample.
        m.content = QString(i < 2000 ? 400 : 20, QLatin1Char('a' + i % 26));
        big.messages.append(m);
    }
    big.boundModel = QStringLiteral("mirl-4.7");
    fixture.writeSessions({empty, big}, empty.id);
    AppViewModel &model = fixture.make();
    Pane pane(model);
    const auto storedList = [&] {
        for (const Conversation &c : model.conversations()->conversations())
            if (c.id == big.id)
                return c.messages;
        return MessageList();
    };
    QVERIFY(storedList().isCompact());

    model.conversations()->setSelectedConversationID(big.id);
    const ContextPressure first = pane.bar->contextPressure();
    CompactSessionRow row(model, [&] { return std::optional<QUuid>(big.id); }, [] {});
    QVERIFY2(storedList().isCompact(), "the session was decoded on the main thread");
    QVERIFY(!first.usesOfficialTokens);

    const ContextPressure exact = ContextPressure::estimate(fixture.stored(big.id)->messages.list(), QString(),
                                                            QStringLiteral("mirl-4.7"), std::nullopt, std::nullopt);
    QVERIFY(first.usedTokens != exact.usedTokens);
    QTRY_COMPARE(pane.bar->contextChip()->pressure().usedTokens, exact.usedTokens);
    QVERIFY(!storedList().isCompact());
    QCOMPARE(pane.bar->contextPressure().usedTokens, exact.usedTokens);
}

void TestComposerBar::compactQueuesAndCloses()
{
    SessionFixture fixture;
    const Conversation fresh = SessionFixture::session(QStringLiteral("Fresh"));
    const Conversation busy = withTurns(QStringLiteral("Busy"));
    fixture.writeSessions({fresh, busy}, fresh.id);
    fixture.script(RunHelpers::scenario(R"({"responses": [{"hold": true}]})"));
    AppViewModel &model = fixture.make();
    Pane pane(model);

    // A session without turns has nothing to fold.
    pane.click(pane.bar->contextChip());
    CompactSessionRow *row = pane.content<ContextPopover>()->compactRow();
    QCOMPARE(row->compactButton()->text(), QStringLiteral("Compact session"));
    QVERIFY(!row->compactButton()->isEnabled());
    QCOMPARE(row->lineText(), QStringLiteral("Nothing to fold yet."));
    QVERIFY(row->lastCompactText().isEmpty());
    pane.key(Qt::Key_Escape);

    // A live session: the compaction waits for the run's next step.
    model.conversations()->setSelectedConversationID(busy.id);
    QVERIFY(fixture.startRun(busy.id, QStringLiteral("Work")));
    pane.click(pane.bar->contextChip());
    row = pane.content<ContextPopover>()->compactRow();
    QCOMPARE(row->compactButton()->text(), QStringLiteral("Compact after this step"));
    QVERIFY(row->compactButton()->isEnabled());
    QVERIFY(!model.isCompactQueued(busy.id));
    pane.click(row->compactButton());
    QVERIFY(!pane.bar->trayPopover());
    QVERIFY(model.isCompactQueued(busy.id));
    QVERIFY(!model.isCompactQueued(fresh.id));
    QVERIFY(!model.isCompactQueued(std::nullopt));

    pane.click(pane.bar->contextChip());
    row = pane.content<ContextPopover>()->compactRow();
    QCOMPARE(row->compactButton()->text(), QStringLiteral("Compact queued"));
    QVERIFY(!row->compactButton()->isEnabled());
    QCOMPARE(row->lineText(), QStringLiteral("Next clean step. Stage stays."));
    model.stop(busy.id);
}

void TestComposerBar::budgetControls()
{
    SessionFixture fixture;
    Conversation a = withTurns(QStringLiteral("A"));
    a.boundModel = QStringLiteral("mirl-4.7");
    a.compactedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5), Qt::UTC);
    fixture.writeSessions({a}, a.id);
    AppSettings settings;
    settings.maxAgentIterations = 80;
    settings.autoCompact = true;
    fixture.writeSettings(settings);
    AppViewModel &model = fixture.make();
    Pane pane(model);

    pane.click(pane.bar->contextChip());
    CompactSessionRow *row = pane.content<ContextPopover>()->compactRow();
    QCOMPARE(row->budgetText(), QStringLiteral("mirl-4.7 wants 80. Past 80 it folds and keeps going. Hard stop at 480."));
    QVERIFY(row->lastCompactText().startsWith(QStringLiteral("Last compact Mar 4, 2026")));

    pane.click(row->budgetStepper()->plusButton());
    QCOMPARE(model.settingsStore()->settings().maxAgentIterations, 85);
    QCOMPARE(row->budgetText(), QStringLiteral("mirl-4.7 wants 80. Past 85 it folds and keeps going. Hard stop at 500."));
    pane.click(row->autoCompactSwitch());
    QVERIFY(!model.settingsStore()->settings().autoCompact);
    QCOMPARE(pane.bar->trayPopover(), TrayPopover::context);

    // A budget stored out of range: shown as stored, and a step lands in range.
    settings = model.settingsStore()->settings();
    settings.maxAgentIterations = 3;
    model.settingsStore()->setSettings(settings);
    QCOMPARE(row->budgetText(), QStringLiteral("mirl-4.7 wants 80. Past 3 it folds and keeps going. Hard stop at 120."));
    QVERIFY(!row->budgetStepper()->minusButton()->isEnabled());
    pane.click(row->budgetStepper()->plusButton());
    QCOMPARE(model.settingsStore()->settings().maxAgentIterations, 8);
    settings.maxAgentIterations = 1000;
    model.settingsStore()->setSettings(settings);
    pane.click(row->budgetStepper()->minusButton());
    QCOMPARE(model.settingsStore()->settings().maxAgentIterations, 200);
}

void TestComposerBar::runStartClosesOnlyItsPane()
{
    SessionFixture fixture;
    const Conversation mine = withTurns(QStringLiteral("Mine"));
    const Conversation other = withTurns(QStringLiteral("Other"));
    fixture.writeSessions({mine, other}, mine.id);
    fixture.script(RunHelpers::scenario(R"({"responses": [{"hold": true}, {"hold": true}]})"));
    AppViewModel &model = fixture.make();
    Pane pane(model);

    pane.click(pane.bar->modelChip());
    QVERIFY(fixture.startRun(other.id, QStringLiteral("Elsewhere")));
    QCOMPARE(pane.bar->trayPopover(), TrayPopover::model);
    QVERIFY(fixture.startRun(mine.id, QStringLiteral("Here")));
    QVERIFY(!pane.bar->trayPopover());
    model.stop(mine.id);
    model.stop(other.id);
}

void TestComposerBar::projectMenu()
{
    SessionFixture fixture;
    const QString folder = fixture.folder(QStringLiteral("orchard"));
    const Conversation a = withTurns(QStringLiteral("A"), folder);
    const Conversation loose = withTurns(QStringLiteral("Loose"));
    fixture.writeSessions({a, loose}, a.id);
    // A desktop without a terminal or a file manager: the terminal row ends in
    // opening the folder, which is recorded.
    QList<QUrl> opened;
    Desktop::Environment environment;
    environment.openUrl = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    environment.fileManagerService = QStringLiteral("org.pellumbra.test.NoFileManager");
    environment.processEnvironment = QProcessEnvironment();
    environment.processEnvironment.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
    Desktop desktop(environment);
    fixture.desktop = &desktop;
    AppViewModel &model = fixture.make();
    int asked = 0;
    model.setPanels({{}, [&](const AppViewModel::FolderPanelRequest &) {
                         ++asked;
                         return std::optional<QString>();
                     }});
    Pane pane(model);
    QCOMPARE(pane.bar->projectChip()->title(), QStringLiteral("orchard"));
    QVERIFY(pane.bar->projectChip()->toolTip().endsWith(
        QStringLiteral("\n\nThis chair only. The other chair keeps its own folder.")));

    pane.click(pane.bar->projectChip());
    ProjectMenu *menu = pane.content<ProjectMenu>();
    const bool visible = model.filesVisible(a.id);
    QCOMPARE(menu->filesRow()->title(), visible ? QStringLiteral("Hide Files") : QStringLiteral("Show Files"));
    pane.click(menu->filesRow());
    QCOMPARE(model.filesVisible(a.id), !visible);
    QVERIFY(!pane.bar->trayPopover());
    QCOMPARE(pane.bar->projectChip()->symbol(), visible ? QStringLiteral("folder.fill") : QStringLiteral("sidebar.left"));

    QSignalSpy revealed(&desktop, &Desktop::revealFinished);
    pane.click(pane.bar->projectChip());
    pane.click(pane.content<ProjectMenu>()->terminalRow());
    QVERIFY(!pane.bar->trayPopover());
    QTRY_COMPARE(revealed.size(), 1);
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

    // Change Project…, cancelled: the folder stays, the menu closes.
    pane.click(pane.bar->projectChip());
    pane.click(pane.content<ProjectMenu>()->changeRow());
    QCOMPARE(asked, 1);
    QVERIFY(!pane.bar->trayPopover());
    QCOMPARE(model.sessionProjectURL(a.id), QUrl::fromLocalFile(folder));

    // Without a folder the chip asks for one at once.
    model.conversations()->setSelectedConversationID(loose.id);
    QCOMPARE(pane.bar->projectChip()->title(), QStringLiteral("No project. Click to open"));
    pane.click(pane.bar->projectChip());
    QCOMPARE(asked, 2);
    QVERIFY(!pane.bar->trayPopover());
}

void TestComposerBar::draftsParkAndReturn()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    model.parkSessionComposer(a.id, QStringLiteral("parked words"));

    // A field holding only spaces is the user's: nothing comes back into it.
    QString field = QStringLiteral("  ");
    {
        QWidget host;
        auto *bar = new ComposerBar(model, std::nullopt, &host);
        bar->setDraftAccess({[&] { return field; }, [&](const QString &text) { field = text; }});
        host.show();
        QCOMPARE(field, QStringLiteral("  "));
    }
    // ... and going away, the pane parked what it held.
    QCOMPARE(model.takeSessionComposer(a.id), QStringLiteral("  "));

    // An empty field takes the parked draft when the bar appears.
    model.parkSessionComposer(a.id, QStringLiteral("parked words"));
    field.clear();
    QWidget host;
    auto *bar = new ComposerBar(model, std::nullopt, &host);
    bar->setDraftAccess({[&] { return field; }, [&](const QString &text) { field = text; }});
    host.show();
    QCOMPARE(field, QStringLiteral("parked words"));

    // To Imagine and back: the draft is parked and returns into the emptied field.
    field = QStringLiteral("new thought");
    model.enterImagine();
    QCOMPARE(model.takeSessionComposer(a.id), QStringLiteral("new thought"));
    QCOMPARE(model.parkedBuildComposer(), QStringLiteral("new thought"));
    field.clear();
    model.enterBuild();
    QCOMPARE(field, QStringLiteral("new thought"));

    // The pane going away parks what it holds.
    field = QStringLiteral("last words");
    host.hide();
    QCOMPARE(model.takeSessionComposer(a.id), QStringLiteral("last words"));
    QCOMPARE(model.parkedBuildComposer(), QStringLiteral("last words"));
}

void TestComposerBar::sessionSwitchMovesDraftAndStagedFiles()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("orchard"));
    QFile file(project + QStringLiteral("/a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("contents of a\n");
    file.close();
    const Conversation a = withTurns(QStringLiteral("A"), project);
    const Conversation b = withTurns(QStringLiteral("B"), project);
    fixture.writeSessions({a, b}, a.id);
    fixture.script(RunHelpers::scenario(R"({"responses": [{"events": [{"text": "Hi B."}]}]})"));
    AppViewModel &model = fixture.make();

    // The single stage's bar: bound to no session, it shows the selected one.
    QString field;
    QWidget host;
    auto *bar = new ComposerBar(model, std::nullopt, &host);
    bar->setDraftAccess({[&] { return field; }, [&](const QString &text) { field = text; }});
    host.show();
    QVERIFY(SessionFixture::await(model.attachFile(QUrl::fromLocalFile(project + QStringLiteral("/a.txt")))));
    QCOMPARE(model.attachments().size(), 1);
    field = QStringLiteral("draft for A");

    // Another session picked in the sidebar: A's draft and file stay with A.
    model.selectSessionFromRail(b.id);
    QCOMPARE(field, QString());
    QVERIFY(model.attachments().isEmpty());
    QVERIFY(fixture.startRun(b.id, QStringLiteral("hello B")));
    QVERIFY(fixture.waitIdle(b.id));
    const QStringList sent = RunHelpers::texts(fixture.stored(b.id), MessageRole::user);
    QCOMPARE(sent.last(), QStringLiteral("hello B"));
    QVERIFY(!SessionFixture::lastUserText(fixture.turnRequests().last()).contains(QStringLiteral("contents of a")));

    // Back to A: its draft and its staged file return.
    field = QStringLiteral("unsent to B");
    model.selectSessionFromRail(a.id);
    QCOMPARE(field, QStringLiteral("draft for A"));
    QCOMPARE(model.attachments().size(), 1);
    QCOMPARE(model.attachments().first().displayPath, QStringLiteral("a.txt"));
    model.selectSessionFromRail(b.id);
    QCOMPARE(field, QStringLiteral("unsent to B"));
}

void TestComposerBar::goingAwayStopsItsSessionsReading()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"));
    const Conversation b = withTurns(QStringLiteral("B"));
    fixture.writeSessions({a, b}, a.id);
    AppViewModel &model = fixture.make();
    UserDefaults defaults(fixture.home.file(QStringLiteral(".config/speech.json")));
    StandInSpeechEngine engine;
    engine.voiceList = {{"en-US/kim", "Kim", "en-US", 1}};
    SpeechSettings settings(engine, &defaults, [] { return std::optional<QString>("en"); });
    SpeechPlayback reader(engine, settings);
    ReadAloud::setShared(&reader);
    const auto restore = qScopeGuard([] { ReadAloud::setShared(nullptr); });

    QString draft = QStringLiteral("kept");
    QWidget host;
    auto *bar = new ComposerBar(model, b.id, &host);
    bar->setDraftAccess({[&] { return draft; }, [&](const QString &text) { draft = text; }});
    host.show();

    // A reply of another session keeps sounding when this pane goes away.
    reader.speak(QStringLiteral("A's reply"), a.messages.list().last().id, a.id);
    host.hide();
    QVERIFY(reader.isSpeaking());
    // The pane's own session's reply stops with it.
    host.show();
    reader.speak(QStringLiteral("B's reply"), b.messages.list().last().id, b.id);
    host.hide();
    QVERIFY(!reader.isSpeaking());
    QVERIFY(!engine.isSpeaking());
    QCOMPARE(model.takeSessionComposer(b.id), QStringLiteral("kept"));
}

// With the stage hidden the popovers' glass is as solid as over the stage:
// the lines of a transcript beneath never show between its rows.
void TestComposerBar::popoversCoverWhatLiesBeneathWithTheStageHidden()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"), fixture.folder(QStringLiteral("orchard")));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    const auto skinBack = qScopeGuard([] { SkinStore::shared().apply(QStringLiteral("midnight-ink"), false); });
    for (const QString &skin : {QStringLiteral("midnight-ink"), QStringLiteral("linen-morning")}) {
        SkinStore::shared().apply(skin, false);
        Pane pane(model, std::nullopt, 100, 700, Pane::kWindow, false);
        QVERIFY(StageBackdrop::of(&pane.host)->backdrop().isNull());
        for (TrayChip *chip : {pane.bar->projectChip(), pane.bar->permissionChip(), pane.bar->modelChip(),
                               static_cast<TrayChip *>(pane.bar->contextChip())}) {
            pane.click(chip);
            QVERIFY(pane.open());
            QTRY_COMPARE(pane.frame()->reveal()->presence(), 1.0);
            const QImage shown = pane.host.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect glass = pane.frame()->geometry();
            // The frame's inner margin, down its whole straight side: beside
            // and between the rows, clear of the rounded corners and the edge.
            const auto corner = int(TrayPopoverFrame::kCornerRadius);
            const SeenThrough seen =
                SeenThrough::down(shown, glass.left() + 3, glass.top() + corner, glass.bottom() - corner);
            saveShot(&pane.host, QStringLiteral("%1-stage-hidden-%2").arg(skin, toRaw(*pane.bar->trayPopover())));
            QVERIFY2(!seen.showsLines(), qPrintable(QStringLiteral("%1 %2: the lines show through (%3)")
                                                       .arg(skin, toRaw(*pane.bar->trayPopover()), seen.describe())));
            pane.key(Qt::Key_Escape);
            QTRY_VERIFY(!pane.frame()->isVisible());
        }
    }
}

void TestComposerBar::shots()
{
    if (qEnvironmentVariableIsEmpty("MIRL_SHOTS"))
        QSKIP("pictures only when MIRL_SHOTS names a folder");
    SessionFixture fixture;
    Conversation a = withTurns(QStringLiteral("A"), fixture.folder(QStringLiteral("orchard")));
    a.boundModel = QStringLiteral("mirl-4.7");
    a.lastInputTokens = 402000;
    a.compactedAt = QDateTime(QDate(2026, 3, 4), QTime(9, 5), Qt::UTC);
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    model.setSessionToolGuard(ToolGuardMode::yolo, a.id);
    for (const QString &skin : {QStringLiteral("midnight-ink"), QStringLiteral("linen-morning")}) {
        SkinStore::shared().apply(skin, false);
        Pane pane(model);
        saveShot(&pane.host, skin + QStringLiteral("-bar"));
        for (TrayChip *chip : {pane.bar->projectChip(), pane.bar->permissionChip(), pane.bar->modelChip(),
                               static_cast<TrayChip *>(pane.bar->contextChip())}) {
            pane.click(chip);
            QVERIFY(pane.open());
            saveShot(&pane.host, skin + QLatin1Char('-') + toRaw(*pane.bar->trayPopover()));
        }
        model.setSessionModel(QStringLiteral("acme-custom-model-id"), a.id);
        pane.click(pane.bar->modelChip());
        saveShot(&pane.host, skin + QStringLiteral("-model-custom"));
        pane.key(Qt::Key_Escape);
        model.setSessionModel(QStringLiteral("mirl-4.7"), a.id);
    }
}

// The approval card comes and goes from below with a fade, on a spring that
// answers quickly and barely overshoots; with no approval pending it is not
// shown.
void TestComposerBar::approvalCardArrivesOnASpring()
{
    SessionFixture fixture;
    const Conversation a = withTurns(QStringLiteral("A"));
    fixture.writeSessions({a}, a.id);
    AppViewModel &model = fixture.make();
    Pane pane(model);
    auto *card = new QWidget;
    card->setMinimumHeight(120);
    pane.bar->setApprovalCard(card);
    QVERIFY(!card->isVisible());

    auto *spring = card->findChild<Reveal *>();
    QVERIFY(spring);
    QCOMPARE(spring->motion().durationMs, 420);
    QVERIFY(spring->motion().fade);
    const QEasingCurve &curve = spring->motion().curve;
    QCOMPARE(curve.valueForProgress(0), 0.0);
    QCOMPARE(curve.valueForProgress(1), 1.0);
    QVERIFY(curve.valueForProgress(0.25) > 0.6);
    double highest = 0;
    for (int step = 0; step <= 100; ++step)
        highest = std::max(highest, curve.valueForProgress(step / 100.0));
    QVERIFY2(highest > 1.0 && highest < 1.01, qPrintable(QString::number(highest)));
}

QTEST_MAIN(TestComposerBar)
#include "tst_composer_bar.moc"
