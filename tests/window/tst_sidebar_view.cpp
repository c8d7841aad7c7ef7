#include "SessionFixture.h"
#include "kit/ActionButton.h"
#include "kit/StageBackdrop.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/StageBackground.h"
#include "stage/views/VideoSurface.h"
#include "support/VideoClip.h"
#include "theme/FrostedGlass.h"
#include "store/ConversationStore.h"
#include "support/Shots.h"
#include "theme/SkinStore.h"
#include "window/MainContent.h"
#include "window/NamingSheet.h"
#include "kit/ListPaint.h"
#include "window/SessionListView.h"
#include "window/SessionRowDelegate.h"
#include "window/SidebarControls.h"
#include "window/SidebarView.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The sidebar in the main window's content row, over its dark backdrop,
// with the overlay layer the sheets go to.
struct Host
{
    explicit Host(AppViewModel &app) : content(app)
    {
        content.resize(900, 760);
        sidebar = new SidebarView(app);
        content.setSidebar(sidebar);
        overlay = content.overlay();
        content.show();
        QTest::qWait(10);
        sidebar->sessions().refresh();
    }
    MainContent content;
    SidebarView *sidebar = nullptr;
    QWidget *overlay = nullptr;

    // A picture of the sidebar as the window shows it.
    QImage shot() { return content.grab(content.sidebarSlot()->geometry()).toImage(); }

    SessionListView &list() const { return *sidebar->list(); }
    QRect rowRect(const QUuid &id, bool archived = false) const
    {
        return list().visualRect(list().model()->index(sidebar->sessions().rowOf(id, archived), 0));
    }
    QPoint titlePoint(const QUuid &id) const
    {
        const int row = sidebar->sessions().rowOf(id);
        const auto parts = list().rowDelegate()->layout(sidebar->sessions().row(row), rowRect(id), false);
        return parts.title.center().toPoint();
    }
    QPoint togglePoint(const QUuid &id) const
    {
        const int row = sidebar->sessions().rowOf(id);
        return list().rowDelegate()->layout(sidebar->sessions().row(row), rowRect(id), false).toggle.center().toPoint();
    }
};

Conversation session(const QString &title, int minutesAgo)
{
    Conversation c = SessionFixture::session(title);
    c.createdAt = c.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    return c;
}

// Sessions of every kind the sidebar draws: pinned, unread, one named with
// a mark, a prompt-form title, a conductor with two lanes, and archived ones.
struct Sessions
{
    Conversation pinned = session(QStringLiteral("Release checklist"), 300);
    Conversation conductor = session(QStringLiteral("Sidebar rebuild"), 5);
    Conversation laneA = session(QStringLiteral("lane paint rows"), 4);
    Conversation laneB = session(QStringLiteral("lane list model"), 3);
    Conversation prompt = session(QString(), 30);
    Conversation named = session(QStringLiteral("Ops desk"), 60);
    Conversation unread = session(QStringLiteral("Flaky test hunt"), 90);
    Conversation archivedA = session(QStringLiteral("Old experiments"), 2000);
    Conversation archivedB = session(QStringLiteral("Spike: video export"), 3000);

    Sessions()
    {
        pinned.isPinned = true;
        laneA.parentSessionID = laneB.parentSessionID = conductor.id;
        laneA.laneLabel = QStringLiteral("Tindelmoor");
        laneB.laneLabel = QStringLiteral("Orbo");
        const QString text = QStringLiteral("Please look into why the sidebar search lags when two thousand sessions are listed");
        ChatMessage ask;
        ask.role = MessageRole::user;
        ask.content = text;
        prompt.messages = {ask};
        prompt.title = text.left(48);
        named.agentMark = QStringLiteral("◆ OPS");
        named.agentName = QStringLiteral("Opsie");
        named.agentTagline = QStringLiteral("Keeps the lights on");
        unread.isUnread = true;
        archivedA.isArchived = archivedB.isArchived = true;
    }
    QList<Conversation> all() const
    {
        return {pinned, conductor, laneA, laneB, prompt, named, unread, archivedA, archivedB};
    }
};

// A view model over those sessions (the pinned one selected) and the sidebar over it.
struct Scene
{
    SessionFixture fixture;
    Sessions s;
    AppViewModel &app;
    Host host;
    Scene() : app(open(fixture, s)), host(app) {}
    static AppViewModel &open(SessionFixture &fixture, const Sessions &s)
    {
        fixture.writeSessions(s.all(), s.pinned.id);
        return fixture.make();
    }
};

const char *heldTurns = R"({"responses": [{"hold": true}, {"hold": true}]})";

// A frosted pane over the stage, painted as the wallpaper dock paints its glass.
class FrostPane : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        FrostShapeBackground{MirlTheme::FrostRole::panel, FrostShape::roundedRect(0)}.paint(
            p, QRectF(rect()), StageBackdrop::of(this)->contextFor(this));
    }
};

// The mean colour of a 5×5 patch around `at`.
QColor patch(const QImage &image, QPoint at)
{
    int r = 0, g = 0, b = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QColor c = image.pixelColor(at + QPoint(dx, dy));
            r += c.red();
            g += c.green();
            b += c.blue();
        }
    return QColor(r / 25, g / 25, b / 25);
}

int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether a video frame shows the stripes (red, then green) rather than the blue.
bool showsStripes(const QImage &frame)
{
    if (frame.isNull())
        return false;
    const QColor red = frame.pixelColor(VideoClip::kStripe / 2, frame.height() / 2);
    const QColor green = frame.pixelColor(VideoClip::kStripe * 3 / 2, frame.height() / 2);
    return red.red() > red.blue() + 60 && green.green() > green.blue() + 60;
}

} // namespace

// The sidebar as the user meets it: one list painted by one delegate,
// clicks, the header's controls and the naming sheets over the window.
class TestSidebarView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowsAndClicks();
    void rowButtonsForAssistiveTechnology();
    void header();
    void renameSheet();
    void grantSheet();
    void shots();
    void keptTextShapingFollowsTextAndWidth_data();
    void keptTextShapingFollowsTextAndWidth();
    void glassOverAVideoBlursItsCurrentFrame();
};

void TestSidebarView::rowsAndClicks()
{
    Scene scene;
    SessionFixture &fixture = scene.fixture;
    const Sessions &s = scene.s;
    AppViewModel &app = scene.app;
    Host &host = scene.host;
    SessionListView &list = host.list();

    // One view, one delegate, no widget per row.
    QVERIFY(qobject_cast<SessionRowDelegate *>(list.itemDelegate()));
    QVERIFY(list.viewport()->findChildren<QWidget *>().isEmpty());

    // A click on a title opens the session.
    app.enterImagine();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, host.titlePoint(s.unread.id));
    QCOMPARE(app.conversations()->selectedConversationID(), std::optional<QUuid>(s.unread.id));
    QCOMPARE(app.stageMode(), StageMode::build);
    QTRY_VERIFY(!fixture.stored(s.unread.id)->isUnread);

    // The lane toggle unfolds the conductor's lanes under it, latest first.
    const int before = list.model()->rowCount();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, host.togglePoint(s.conductor.id));
    QCOMPARE(list.model()->rowCount(), before + 2);
    const int conductorRow = host.sidebar->sessions().rowOf(s.conductor.id);
    QCOMPARE(host.sidebar->sessions().row(conductorRow + 1).id, s.laneB.id);
    QCOMPARE(host.sidebar->sessions().row(conductorRow + 1).orderMark, QStringLiteral("002"));

    // Hovering a lane row offers its folder; a hovered root does not.
    const auto &delegate = *list.rowDelegate();
    QVERIFY(!delegate.layout(host.sidebar->sessions().row(conductorRow + 1), host.rowRect(s.laneB.id), true).folder.isEmpty());
    QVERIFY(delegate.layout(host.sidebar->sessions().row(conductorRow), host.rowRect(s.conductor.id), true).folder.isEmpty());

    // The "Archived" label folds its group open.
    const int group = list.model()->rowCount() - 1;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(group, 0)).center());
    QVERIFY(host.sidebar->sessions().showArchived());
    QVERIFY(host.sidebar->sessions().rowOf(s.archivedA.id, true) > 0);

    // The menu of a row is its actions.
    std::unique_ptr<QMenu> menu(list.buildMenu(host.sidebar->sessions().rowOf(s.pinned.id)));
    QVERIFY(menu);
    QStringList items;
    for (QAction *action : menu->actions())
        items << action->text();
    QVERIFY(items.contains(QStringLiteral("Unpin")));
    QCOMPARE(items.last(), QStringLiteral("Delete"));
}

// A reader meets each session row as a list item named like the row, with
// its painted buttons as named push buttons that press like a click.
void TestSidebarView::rowButtonsForAssistiveTechnology()
{
    Scene scene;
    const Sessions &s = scene.s;
    Host &host = scene.host;
    SessionListView &list = host.list();
    SessionListModel &rows = host.sidebar->sessions();

    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(&list);
    QVERIFY(view);
    QCOMPARE(view->role(), QAccessible::List);
    QCOMPARE(view->childCount(), rows.rowCount());
    const auto rowItem = [&](const QUuid &id) { return view->child(rows.rowOf(id)); };
    const auto buttons = [](QAccessibleInterface *item) {
        QStringList names;
        for (int i = 0; i < item->childCount(); ++i) {
            QAccessibleInterface *button = item->child(i);
            if (button->role() == QAccessible::Button)
                names << button->text(QAccessible::Name);
        }
        return names;
    };

    QAccessibleInterface *conductor = rowItem(s.conductor.id);
    QCOMPARE(conductor->role(), QAccessible::ListItem);
    QCOMPARE(conductor->text(QAccessible::Name), QStringLiteral("Sidebar rebuild"));
    QCOMPARE(buttons(conductor), (QStringList{"Show 2 lanes", "Session actions"}));
    QCOMPARE(buttons(rowItem(s.unread.id)), QStringList{"Session actions"});
    QVERIFY(list.viewport()->rect().contains(
        list.viewport()->mapFromGlobal(conductor->child(0)->rect().center())));

    // Pressing the toggle unfolds the lanes; it then reads "Hide lanes", and
    // each lane row offers its folder.
    conductor->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(rows.row(rows.rowOf(s.conductor.id)).lanesOpen);
    QCOMPARE(buttons(rowItem(s.conductor.id)), (QStringList{"Hide lanes", "Session actions"}));
    QAccessibleInterface *lane = rowItem(s.laneA.id);
    QCOMPARE(buttons(lane), (QStringList{"Reveal lane folder", "Session actions"}));
    QCOMPARE(lane->child(0)->text(QAccessible::Description), QStringLiteral("Reveal this lane's folder"));
    rowItem(s.conductor.id)->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(!rows.row(rows.rowOf(s.conductor.id)).lanesOpen);
}

void TestSidebarView::header()
{
    Scene scene;
    AppViewModel &app = scene.app;
    Host &host = scene.host;
    SidebarView &bar = *host.sidebar;

    QVERIFY(bar.buildPill()->isSelected());
    QVERIFY(!bar.imaginePill()->isSelected());
    QCOMPARE(bar.imaginePill()->toolTip(), QStringLiteral("Imagine — generate images and short video"));
    bar.imaginePill()->click();
    QCOMPARE(app.stageMode(), StageMode::imagine);
    QVERIFY(!bar.buildPill()->isSelected());
    QVERIFY(bar.imaginePill()->isSelected());
    QVERIFY(bar.imaginePill()->toolTip().endsWith(QLatin1String("Gallery")));
    bar.buildPill()->click();
    QCOMPARE(app.stageMode(), StageMode::build);

    QCOMPARE(bar.projectChip()->text(), QStringLiteral("Open project folder"));
    QCOMPARE(bar.accountRow()->accountTitle(), QStringLiteral("Sign in"));
    QVERIFY(!bar.accountRow()->signedIn());
    bar.accountRow()->click();
    QVERIFY(app.showSettings());

    // Every keystroke reaches the view model's search; the list follows.
    QLineEdit *search = bar.searchField()->field();
    QCOMPARE(search->placeholderText(), QStringLiteral("Search"));
    QTest::keyClicks(search, QStringLiteral("flaky"));
    QCOMPARE(app.sessionSearch(), QStringLiteral("flaky"));
    QTRY_COMPARE(bar.sessions().rowCount(), 2); // heading and the one match
    app.setSessionSearch(QString());
    QTRY_COMPARE(search->text(), QString());

    const int count = app.conversations()->conversations().size();
    bar.newSessionButton()->click();
    QCOMPARE(app.conversations()->conversations().size(), count + 1);
}

void TestSidebarView::renameSheet()
{
    Scene scene;
    SessionFixture &fixture = scene.fixture;
    const Sessions &s = scene.s;
    Host &host = scene.host;
    SessionListModel &model = host.sidebar->sessions();

    model.perform(SessionMenuEntry::Action::rename, model.row(model.rowOf(s.named.id)));
    NamingSheet *sheet = host.sidebar->renameSheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->parentWidget(), host.overlay);
    QCOMPARE(sheet->field()->text(), QStringLiteral("Ops desk"));
    sheet->field()->selectAll();
    QTest::keyClicks(sheet->field(), QStringLiteral("   "));
    QVERIFY(!sheet->confirmButton()->isEnabled());
    QTRY_VERIFY(host.overlay->isVisible());
    saveShot(host.content.grab().toImage(), QStringLiteral("sidebar-rename-sheet"));
    // Return commits whatever the field holds: blank closes and changes nothing.
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    QVERIFY(!model.renameTarget());
    QTRY_VERIFY(!host.sidebar->renameSheet());
    QCOMPARE(fixture.stored(s.named.id)->title, QStringLiteral("Ops desk"));

    model.perform(SessionMenuEntry::Action::rename, model.row(model.rowOf(s.named.id)));
    sheet = host.sidebar->renameSheet();
    QVERIFY(sheet);
    sheet->field()->selectAll();
    QTest::keyClicks(sheet->field(), QStringLiteral("Ops room"));
    sheet->confirmButton()->click();
    QCOMPARE(fixture.stored(s.named.id)->title, QStringLiteral("Ops room"));

    // Escape closes without a change.
    model.perform(SessionMenuEntry::Action::rename, model.row(model.rowOf(s.named.id)));
    sheet = host.sidebar->renameSheet();
    QTest::keyClicks(sheet->field(), QStringLiteral("zzz"));
    QTest::keyClick(sheet->field(), Qt::Key_Escape);
    QVERIFY(!model.renameTarget());
    QCOMPARE(fixture.stored(s.named.id)->title, QStringLiteral("Ops room"));
}

void TestSidebarView::grantSheet()
{
    Scene scene;
    SessionFixture &fixture = scene.fixture;
    const Sessions &s = scene.s;
    Host &host = scene.host;
    SessionListModel &model = host.sidebar->sessions();

    model.perform(SessionMenuEntry::Action::grantName, model.row(model.rowOf(s.unread.id)));
    NamingSheet *sheet = host.sidebar->grantSheet();
    QVERIFY(sheet);
    QTest::keyClicks(sheet->field(), QStringLiteral("a/b"));
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    // Refused with the memory store's own words; the sheet stays to try again.
    QCOMPARE(host.sidebar->grantSheet(), sheet);
    QCOMPARE(sheet->refusal(), QStringLiteral("REFUSED: use a short name. No slashes."));
    QVERIFY(!fixture.stored(s.unread.id)->agentName);
    QTRY_VERIFY(host.overlay->isVisible());
    saveShot(host.content.grab().toImage(), QStringLiteral("sidebar-grant-refused"));

    sheet->field()->selectAll();
    QTest::keyClicks(sheet->field(), QStringLiteral("Hunter"));
    sheet->confirmButton()->click();
    QTRY_VERIFY(!host.sidebar->grantSheet());
    QCOMPARE(fixture.stored(s.unread.id)->agentName, std::optional<QString>(QStringLiteral("Hunter")));
}

void TestSidebarView::shots()
{
    SessionFixture fixture;
    Sessions s;
    fixture.writeSessions(s.all(), s.conductor.id);
    fixture.script(QJsonDocument::fromJson(heldTurns).object());
    AppViewModel &app = fixture.make();
    // One lane runs: its chip, the conductor's pulse and its toggle dot.
    QVERIFY(fixture.startRun(s.laneA.id, QStringLiteral("Paint the rows.")));
    Host host(app);
    host.sidebar->sessions().refresh();
    const SessionRow conductor = host.sidebar->sessions().row(host.sidebar->sessions().rowOf(s.conductor.id));
    QVERIFY(conductor.needsEye);
    QVERIFY(conductor.desk);
    host.sidebar->sessions().toggleLanes(s.conductor.id);
    host.sidebar->sessions().setShowArchived(true);
    const int lane = host.sidebar->sessions().rowOf(s.laneA.id);
    QCOMPARE(host.sidebar->sessions().row(lane).laneChip, std::optional<QString>(QStringLiteral("running")));
    // The pointer over the lane row shows its folder and actions buttons.
    const QPoint over = host.rowRect(s.laneA.id).center();
    QMouseEvent move(QEvent::MouseMove, over, host.list().viewport()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(host.list().viewport(), &move);
    QCOMPARE(host.list().hoveredRow(), lane);

    // No control holds the keyboard focus in these pictures.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    SkinStore::shared().apply(QStringLiteral("basalt"), false);
    QTest::qWait(20);
    saveShot(host.shot(), QStringLiteral("sidebar-dark"));
    SkinStore::shared().apply(QStringLiteral("sea-glass"), false);
    QTest::qWait(20);
    saveShot(host.shot(), QStringLiteral("sidebar-light"));
    app.stop(s.laneA.id);
}

// What a line of text looks like drawn by the painter itself.
QImage drawnLine(const QRectF &rect, const QString &text, const QFont &font, Qt::Alignment alignment, bool kept)
{
    QImage image(QSize(240, 40), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::black);
    if (kept) {
        ListPaint::drawLine(p, rect, text, font, alignment);
    } else {
        p.setFont(font);
        p.drawText(rect, int(alignment), text);
    }
    return image;
}

void TestSidebarView::keptTextShapingFollowsTextAndWidth_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<int>("alignment");
    const int leftMiddle = int(Qt::AlignLeft | Qt::AlignVCenter);
    QTest::newRow("a title, then another in its place")
        << "Session 12 on the sidebar" << "Session 13 on the release" << QRectF(6.5, 3.25, 200, 28) << leftMiddle;
    QTest::newRow("a shorter one") << "Session 12 on the sidebar" << "Plan" << QRectF(10, 0, 180, 22.5) << leftMiddle;
    QTest::newRow("centred mark") << "\u22EE" << "001" << QRectF(100.3, 8, 16, 20) << int(Qt::AlignCenter);
    QTest::newRow("a cut line") << "first line\nsecond" << "tab\tand\rreturn" << QRectF(0, 0, 60, 30) << leftMiddle;
}

void TestSidebarView::keptTextShapingFollowsTextAndWidth()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QRectF, rect);
    QFETCH(int, alignment);
    const QFont &font = ListPaint::font(13);
    const Qt::Alignment align(alignment);
    // A kept line is painted where the painter puts it, and a text painted
    // after another one in the same place shows as itself, not the first.
    QCOMPARE(drawnLine(rect, first, font, align, true), drawnLine(rect, first, font, align, false));
    QCOMPARE(drawnLine(rect, second, font, align, true), drawnLine(rect, second, font, align, false));
    QCOMPARE(drawnLine(rect, first, font, align, true), drawnLine(rect, first, font, align, false));
    // A cut kept per width: a narrower place cuts it anew.
    for (double width : {120.0, 40.0, 120.0})
        QCOMPARE(ListPaint::elided(first, font, width), QFontMetricsF(font).elidedText(first, Qt::ElideRight, width));
    // A wrapped block measured at one width is measured anew at another.
    const QString phrase = QStringLiteral("a prompt long enough to wrap onto a second line");
    const double wide = ListPaint::textHeight(phrase, font, 400, 2);
    const double narrow = ListPaint::textHeight(phrase, font, 60, 2);
    QVERIFY(narrow > wide);
    // A new skin drops what was kept.
    QVERIFY(ListPaint::shapedTextCount() > 0);
    SkinStore::shared().apply(SkinStore::shared().current().isLight() ? QStringLiteral("basalt") : QStringLiteral("sea-glass"),
                              false);
    QCOMPARE(ListPaint::shapedTextCount(), 0);
}

// Over a video wallpaper the sidebar's glass, and a frosted pane as the
// wallpaper dock paints it, show the frame playing now blurred: not the
// clip's first frame, and not the sharp frame through a tint.
void TestSidebarView::glassOverAVideoBlursItsCurrentFrame()
{
    constexpr int kVideoTimeoutMs = 8000;
    SessionFixture fixture;
    AppViewModel &app = fixture.make();
    BackgroundSettings &bg = app.background();
    const QString clip
        = VideoClip::writeBlueThenStripes(fixture.folder(QStringLiteral("clips")) + QStringLiteral("/stripes.y4m"));
    QVERIFY(!clip.isEmpty());
    bg.setIsEnabled(true);
    bg.seatWallpaperVideo(clip, QStringLiteral("test"));
    QTRY_VERIFY_WITH_TIMEOUT(bg.isVideoWallpaperActive(), kVideoTimeoutMs);
    Host host(app);
    auto *stage = new StageBackground(bg);
    host.content.setStageBackground(stage);
    auto *pane = new FrostPane(&host.content);
    pane->setGeometry(480, 250, 300, 200);
    pane->show();
    pane->raise();

    // The blue first frame is blurred behind the glass first; stop on a striped one.
    QTRY_VERIFY_WITH_TIMEOUT(stage->video() && !stage->backdropPicture().isNull(), kVideoTimeoutMs);
    VideoSurface *surface = stage->video()->surface();
    QTRY_VERIFY_WITH_TIMEOUT(showsStripes(surface->currentFrame()), kVideoTimeoutMs);
    bg.setVideoPlaybackPaused(true);
    QVERIFY(showsStripes(surface->currentFrame()));

    // Where the stripes lie in the window: the frame fills it, cropped.
    const QSize window = host.content.size();
    const double scale = std::max(double(window.width()) / VideoClip::kWidth, double(window.height()) / VideoClip::kHeight);
    const double left = (window.width() - VideoClip::kWidth * scale) / 2;
    const double stripe = VideoClip::kStripe * scale;
    const auto edgeNear = [&](double x) { return left + std::round((x - left) / stripe) * stripe; };
    const QRect sidebar = host.sidebar->geometry().translated(host.sidebar->parentWidget()->mapTo(&host.content, QPoint()));
    struct Glass
    {
        const char *name;
        QRect area;
    };
    // What is wrong with the glass as the window shows it now; empty when nothing.
    const auto fault = [&]() -> QString {
        const QImage shot = host.content.grab().toImage();
        const QImage sharp = stage->grab().toImage();
        saveShot(shot, QStringLiteral("sidebar-over-video"));
        for (const Glass &glass : {Glass{"sidebar", sidebar}, Glass{"pane", pane->geometry()}}) {
            const int y = glass.area.top() + glass.area.height() * 3 / 5;
            const double edge = edgeNear(glass.area.center().x());
            if (edge - stripe / 2 < glass.area.left() + 4 || edge + stripe / 2 > glass.area.right() - 4)
                return QStringLiteral("%1: no whole stripe either side of an edge").arg(glass.name);
            // Either side of an edge, far from it: the stripes' own colours, not the first frame's blue.
            const bool redFirst = int(std::lround((edge - left) / stripe)) % 2 == 1;
            const QColor before = patch(shot, QPoint(int(edge - stripe / 2), y));
            const QColor after = patch(shot, QPoint(int(edge + stripe / 2), y));
            const QColor red = redFirst ? before : after, green = redFirst ? after : before;
            if (red.red() <= red.green() + 12 || green.green() <= green.red() + 12)
                return QStringLiteral("%1 shows %2 and %3 over red and green").arg(glass.name, red.name(), green.name());
            // Close to the edge the sharp frame changes at once; the blurred one only a little.
            const QPoint a(int(edge - 8), y), b(int(edge + 8), y);
            const int sharpStep = distance(patch(sharp, a), patch(sharp, b));
            const int glassStep = distance(patch(shot, a), patch(shot, b));
            if (sharpStep < 150 || glassStep * 2 >= distance(red, green))
                return QStringLiteral("%1: %2 across the edge, %3 between the stripes, %4 on the sharp frame")
                    .arg(glass.name)
                    .arg(glassStep)
                    .arg(distance(red, green))
                    .arg(sharpStep);
        }
        return {};
    };
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT((why = fault()).isEmpty(), qPrintable(why), kVideoTimeoutMs);
}

QTEST_MAIN(TestSidebarView)
#include "tst_sidebar_view.moc"
