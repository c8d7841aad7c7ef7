/*
 * Drives the app's show and hide transitions by hand and checks position, opacity and visibility
 * at chosen moments. A Scene builds a window in the state before one named transition and keeps a
 * trigger; a test fires the trigger, pauses the animation and sets its time itself, so no check
 * depends on how fast the machine runs. The order matters: set up, choose reduced motion, trigger,
 * pause, then step. Reduced motion is a setting shared by the whole process, so it outlives a test
 * unless it is reset. The last test runs the whole app and saves pictures instead of comparing
 * numbers.
 */
#include "SessionFixture.h"
#include "app/MirlMacApp.h"
#include "composer/views/ComposerBar.h"
#include "composer/views/TrayChip.h"
#include "support/Shots.h"
#include "window/MainWindow.h"
#include "composer/views/TrayPopoverFrame.h"
#include "model/PeekedFile.h"
#include "session/AppViewModel.h"
#include "kit/IconButton.h"
#include "theme/MotionPreference.h"
#include "kit/Reveal.h"
#include "window/ChatHost.h"
#include "window/FilePeekView.h"
#include "window/MainContent.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// One transition under test: the widget that moves, its reveal and what
// starts the transition.
struct Scene
{
    // Members are destroyed in reverse order, so the fixture, which owns the model, goes after the
    // widgets that use it. `content` and `host` likewise go before `window`, their parent; the
    // other way round the window would delete them first and the unique_ptrs a second time.
    SessionFixture fixture;
    AppViewModel *model = nullptr;
    QWidget window;
    std::unique_ptr<MainContent> content;
    std::unique_ptr<ChatHost> host;
    // Set in the popover scenes alone, like `frame`; null in the others.
    QWidget *anchor = nullptr;
    TrayPopoverFrame *frame = nullptr;
    QWidget *target = nullptr;
    Reveal *reveal = nullptr;
    // Captures `this`, so it is valid for as long as the Scene stays where it was built.
    std::function<void()> trigger;
    // Whether the target is to be on screen once the transition has ended, not whether it is now.
    bool showing = true;
    QPoint home; // where the widget rests

    // The text before the transition's verb picks the branch, and whatever is neither a popover
    // nor a sidebar becomes a peek. A failing QVERIFY in here leaves just the constructor, with
    // `trigger` possibly still empty, so a caller has to ask for the failure itself.
    explicit Scene(const QString &kind)
    {
        model = &fixture.make();
        model->setShowOnboarding(false);
        window.resize(1000, 700);
        if (kind.startsWith(QLatin1String("popover"))) {
            anchor = new QWidget(&window);
            anchor->setGeometry(400, 600, 60, 24);
            frame = new TrayPopoverFrame(&window);
            // A local label that hides the member of the same name; the member stays null in
            // popover scenes.
            auto *content = new QLabel(QStringLiteral("Popover content"));
            content->setFixedSize(220, 120);
            frame->setContent(content);
            target = frame;
            reveal = frame->reveal();
            // Centred over the anchor, the frame's gap above it.
            home = TrayPopoverFrame::placement(anchor->geometry(), content->size(), window.size()).topLeft();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            if (kind == QLatin1String("popover closes")) {
                frame->popup(anchor);
                // Closing has to start from a fully open frame. Were it triggered during the
                // opening, the presence would not begin at 1.
                QTRY_VERIFY(!reveal->isRunning());
                trigger = [this] { frame->close(); };
                showing = false;
            } else {
                trigger = [this] { frame->popup(anchor); };
            }
        } else if (kind.startsWith(QLatin1String("sidebar"))) {
            showing = kind == QLatin1String("sidebar shows");
            // Starts in the opposite state, so that the trigger is a real change, and does so
            // before the view exists, when there is nothing to slide yet.
            model->setShowSidebar(!showing);
            content = std::make_unique<MainContent>(*model, &window);
            content->setGeometry(window.rect());
            content->setSidebar(new QLabel(QStringLiteral("Sessions")));
            target = content->sidebarSlot();
            reveal = content->sidebarReveal();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            trigger = [this] { model->setShowSidebar(showing); };
        } else {
            showing = kind == QLatin1String("peek shows");
            host = std::make_unique<ChatHost>(*model, std::nullopt, false, PaneFactory(), &window);
            host->setGeometry(window.rect());
            target = host->peek();
            reveal = host->peekReveal();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            PeekedFile file;
            file.id = QUuid::createUuid();
            file.displayPath = QStringLiteral("notes.txt");
            file.content = QStringLiteral("one\ntwo\n");
            // Eight bytes: two words of three letters, each with its newline.
            file.byteCount = 8;
            file.lineCount = 2;
            if (!showing) {
                model->setPeekedFile(file);
                // Both conditions are needed: before the opening has begun the reveal is not
                // running either, but then the target is not visible.
                QTRY_VERIFY(!reveal->isRunning() && target->isVisible());
            }
            // The file is captured by value because the local is gone by the time the trigger
            // runs.
            trigger = [this, file] { model->setPeekedFile(showing ? std::optional<PeekedFile>(file) : std::nullopt); };
        }
    }
};

// A label that counts its paints.
class PaintCountingLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // Counts from construction on, so a test compares differences rather than the number itself.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        QLabel::paintEvent(event);
    }
};

// The largest difference of any channel of any pixel of `a` and `b` inside `rect`.
int largestDifference(const QImage &a, const QImage &b, const QRect &rect)
{
    // The result for an empty rectangle, for which neither loop runs.
    int largest = 0;
    // QRect's bottom and right are the last row and column inside it, hence `<=`. The rectangle
    // must lie within both images, as pixel() has no answer outside.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // For pixels (10, 20, 30) and (12, 15, 30) of equal alpha the differences are 2, 5, 0
            // and 0, and 5 counts.
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

// A widget without an opacity effect paints in full, so it reports 1. A check for presence 1
// therefore holds with no effect as well as with one at full opacity.
double effectOpacity(QWidget *widget)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

} // namespace

// Qt Test runs the private slots as tests, feeds each from the `_data` slot of the same name where
// there is one, and calls cleanup() after every data row, also after a failed one.
class TestMotion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Without this, a test that ends with reduced motion on would make the next one's transitions
    // finish at once.
    void cleanup() { MotionPreference::shared().setReduceMotion(false); }
    void transitions_data();
    void transitions();
    void reducedMotionEndsARunningTransition();
    void popoverGlidesToTheNextAnchor();
    void popoverActionClosesWithoutAFade();
    void popoverFadeLaysOnePicture();
    void controlWashEases_data();
    void controlWashEases();
    void picturesMidway();
};

// Each of the six transitions gives two rows, one moving and one under reduced motion, with the
// same duration and curve.
void TestMotion::transitions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<QEasingCurve>("curve");
    QTest::addColumn<bool>("reduce");
    const struct
    {
        const char *kind;
        int ms;
        QEasingCurve curve;
    } rows[] = {
        {"popover opens", TrayPopoverFrame::kAppearMs, Style::easeOut()},
        {"popover closes", TrayPopoverFrame::kAppearMs, Style::easeOut()},
        {"sidebar shows", MainContent::kSidebarSlideMs, Style::easeInOut()},
        {"sidebar hides", MainContent::kSidebarSlideMs, Style::easeInOut()},
        {"peek shows", ChatHost::kPeekSlideMs, Style::easeOut()},
        {"peek hides", ChatHost::kPeekSlideMs, Style::easeOut()},
    };
    for (const auto &row : rows) {
        QTest::newRow(row.kind) << QString::fromLatin1(row.kind) << row.ms << row.curve << false;
        // newRow() copies the name, so the temporary string may go at the end of the statement.
        QTest::newRow(qPrintable(QStringLiteral("%1, reduced motion").arg(QLatin1String(row.kind))))
            << QString::fromLatin1(row.kind) << row.ms << row.curve << true;
    }
}

void TestMotion::transitions()
{
    QFETCH(QString, kind);
    QFETCH(int, durationMs);
    QFETCH(QEasingCurve, curve);
    QFETCH(bool, reduce);
    Scene scene(kind);
    // The Scene's own checks cannot end this function. Going on after a failed set-up could call
    // an empty trigger, which throws.
    if (QTest::currentTestFailed())
        return;
    // Set after the Scene is built: opening a popover or peek that is about to close still ran
    // with motion, and just the trigger is put to the test.
    MotionPreference::shared().setReduceMotion(reduce);
    QWidget *target = scene.target;
    Reveal *reveal = scene.reveal;
    // Presence runs from 0 (gone) to 1 (in place); hiding runs it backwards.
    const double from = scene.showing ? 0 : 1;
    const double to = scene.showing ? 1 : 0;

    scene.trigger();
    if (reduce) {
        // At once: no animation, no effect left, already in place.
        QVERIFY(!reveal->isRunning());
        QCOMPARE(reveal->presence(), to);
        QCOMPARE(target->isVisible(), scene.showing);
        QVERIFY(!target->graphicsEffect());
        return;
    }
    QVERIFY(reveal->isRunning());
    QVERIFY(target->isVisible()); // on screen for the whole transition
    QCOMPARE(reveal->animation()->duration(), durationMs);
    const QPoint slide = reveal->motion().slide;
    // With a slide of zero, the offset checks below would hold even if the widget never moved.
    QVERIFY(!slide.isNull());
    const QPoint home = reveal->home();
    // The sidebar and the peek leave `scene.home` at its default, so they must rest at (0, 0) of
    // their parent.
    QCOMPARE(home, scene.home);

    QVariantAnimation *animation = reveal->animation();
    // Pausing stops the clock, while setCurrentTime() still delivers values.
    animation->pause();
    // The offset shrinks as the presence grows: with a slide of 8 pixels and a presence of 0.75,
    // the widget is lround(8 * 0.25) = 2 pixels from home. Opacity equals presence throughout.
    const auto at = [&](int ms, double presence) {
        animation->setCurrentTime(ms);
        QCOMPARE(reveal->presence(), presence);
        QCOMPARE(effectOpacity(target), presence);
        const QPoint offset(int(std::lround(slide.x() * (1 - presence))), int(std::lround(slide.y() * (1 - presence))));
        QCOMPARE(reveal->offset(), offset);
        QCOMPARE(target->pos(), home + offset);
    };
    at(0, from);
    // The same curve serves both directions. If it gives 0.8 at half time, showing stands at 0.8
    // and hiding at 1 - 0.8 = 0.2.
    const double middle = from + (to - from) * curve.valueForProgress(0.5);
    // The halved duration is progress 0.5 exactly for an even number of milliseconds; 181 / 2 = 90
    // would give about 0.497.
    at(durationMs / 2, middle);
    // Keeps the middle sample away from both ends, where it would say no more than the end checks.
    QVERIFY(middle > 0.05 && middle < 0.95);

    // Reaching the full duration stops even a paused animation, so the reveal's finishing steps
    // run within this call.
    animation->setCurrentTime(durationMs);
    QVERIFY(!reveal->isRunning());
    QCOMPARE(reveal->presence(), to);
    QVERIFY(!target->graphicsEffect()); // at rest it paints straight to the window
    QCOMPARE(target->pos(), home);
    QCOMPARE(target->isVisible(), scene.showing);
}

void TestMotion::reducedMotionEndsARunningTransition()
{
    Scene scene(QStringLiteral("sidebar hides"));
    scene.trigger();
    QVERIFY(scene.reveal->isRunning());
    scene.reveal->animation()->pause();
    // This has to stay below the slide's duration; otherwise the slide would end by itself and the
    // setting would have nothing to stop.
    scene.reveal->animation()->setCurrentTime(50);
    // The desktop (or the app) asks for stillness mid-way: the slide ends now.
    MotionPreference::shared().setReduceMotion(true);
    QVERIFY(!scene.reveal->isRunning());
    QVERIFY(!scene.target->isVisible());
    QVERIFY(!scene.target->graphicsEffect());

    // Hidden from outside mid-way: nothing goes on animating unseen.
    MotionPreference::shared().setReduceMotion(false);
    Scene peek(QStringLiteral("peek shows"));
    peek.trigger();
    QVERIFY(peek.reveal->isRunning());
    peek.window.hide();
    QVERIFY(!peek.reveal->isRunning());
    // The reveal jumps to the end it was heading for, not back to where it started, so the peek is
    // complete when the window returns.
    QCOMPARE(peek.reveal->presence(), 1.0);
    QVERIFY(!peek.target->graphicsEffect());
}

void TestMotion::popoverGlidesToTheNextAnchor()
{
    Scene scene(QStringLiteral("popover closes")); // open at the first anchor
    TrayPopoverFrame *frame = scene.frame;
    auto *second = new QWidget(&scene.window);
    // As large as the first anchor and in the same row, 300 pixels further right, so the frame has
    // to travel sideways.
    second->setGeometry(700, 600, 60, 24);
    // A child created after its parent was shown stays hidden until shown itself.
    second->show();
    const QRect first = frame->geometry();
    frame->popup(second);
    // The glide animates the frame's geometry and is separate from the reveal, which has finished
    // by now.
    QVariantAnimation *glide = frame->glide();
    QVERIFY(glide->state() == QAbstractAnimation::Running);
    QCOMPARE(glide->duration(), TrayPopoverFrame::kAppearMs);
    const QRect last = glide->endValue().toRect();
    QVERIFY(last.center().x() > first.center().x());
    glide->pause();
    glide->setCurrentTime(0);
    QCOMPARE(frame->geometry(), first);
    glide->setCurrentTime(TrayPopoverFrame::kAppearMs / 2);
    const double t = Style::easeOut().valueForProgress(0.5);
    // The position follows the curve and is rounded once: from x = 320 to 620 with t = 0.8 it is
    // 560.
    QCOMPARE(frame->x(), int(std::lround(first.x() + (last.x() - first.x()) * t)));
    glide->setCurrentTime(TrayPopoverFrame::kAppearMs);
    QCOMPARE(frame->geometry(), last);
    QVERIFY(frame->isOpen());

    // Under reduced motion the frame jumps to the next anchor.
    MotionPreference::shared().setReduceMotion(true);
    frame->popup(scene.anchor);
    QVERIFY(glide->state() != QAbstractAnimation::Running);
    // The place depends on the anchor and not on where the frame came from, so returning to the
    // first anchor restores the first geometry exactly.
    QCOMPARE(frame->geometry(), first);
}

void TestMotion::popoverActionClosesWithoutAFade()
{
    Scene scene(QStringLiteral("popover closes"));
    // Passing false skips the fade. The checks follow without an event loop turn, so the frame
    // must be gone when close() returns.
    scene.frame->close(false);
    QVERIFY(!scene.reveal->isRunning());
    QVERIFY(!scene.frame->isVisible());
    QVERIFY(!scene.frame->isOpen());
}

// A popover's fade paints the frame and its content once and lays that
// picture at each frame's opacity; resized mid-fade, it is painted anew.
void TestMotion::popoverFadeLaysOnePicture()
{
    Scene scene(QStringLiteral("popover opens"));
    if (QTest::currentTestFailed())
        return;
    auto *content = new PaintCountingLabel(QStringLiteral("Popover content"));
    // The same size as the label it replaces, so the frame's size and place do not change.
    content->setFixedSize(220, 120);
    scene.frame->setContent(content);
    scene.trigger();
    QVariantAnimation *animation = scene.reveal->animation();
    animation->pause();
    // Setting the time only asks for a repaint; handling the events here makes it happen before
    // the paints are counted.
    const auto frameAt = [&](int ms) {
        animation->setCurrentTime(ms);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    // Taken after the trigger, so paints made while the popover was set up and popped up do not
    // count.
    const int before = content->paints;
    // Four frames, at 16, 32, 48 and 64 ms, and one paint of the content between them.
    for (int ms = 16; ms <= 64; ms += 16)
        frameAt(ms);
    QCOMPARE(content->paints - before, 1);
    scene.frame->resize(scene.frame->size() + QSize(20, 10));
    frameAt(80);
    QCOMPARE(content->paints - before, 2);

    // Laid at the frame's opacity: near the end it is the frame at rest, but
    // for what shows through the little transparency left.
    frameAt(animation->duration() - 1);
    QVERIFY(scene.reveal->isRunning());
    const QImage nearlyIn = scene.window.grab(scene.frame->geometry()).toImage();
    // Read while the fade still stands at this frame. At opacity 0.99 the window behind can change
    // a channel by 255 * 0.01 = 2.55, rounded up to 3, plus 1 for rounding in the blending: 4.
    const int tolerance = int(std::ceil(255 * (1 - scene.reveal->opacity()))) + 1;
    frameAt(animation->duration());
    QVERIFY(!scene.reveal->isRunning());
    const QImage in = scene.window.grab(scene.frame->geometry()).toImage();
    // largestDifference() reads both images at the same coordinates, so the sizes must agree
    // first.
    QCOMPARE(nearlyIn.size(), in.size());
    QCOMPARE_LE(largestDifference(nearlyIn, in, in.rect()), tolerance);
}

// The rows form a round trip: nothing, hover, pressed, hover, nothing. A release ends at the hover
// wash because the pointer is still over the button.
void TestMotion::controlWashEases_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<bool>("reduce");
    const struct
    {
        const char *change;
        int ms;
        double from, to;
    } rows[] = {
        {"hover", Style::Duration::hover, 0, Style::ControlState::hoverWash},
        {"press", Style::Duration::press, Style::ControlState::hoverWash, Style::ControlState::pressedWash},
        {"release", Style::Duration::release, Style::ControlState::pressedWash, Style::ControlState::hoverWash},
        {"leave", Style::Duration::hover, Style::ControlState::hoverWash, 0},
    };
    for (const auto &row : rows) {
        QTest::newRow(row.change) << QString::fromLatin1(row.change) << row.ms << row.from << row.to << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, reduced motion").arg(QLatin1String(row.change))))
            << QString::fromLatin1(row.change) << row.ms << row.from << row.to << true;
    }
}

// Every small control's hover and press wash eases in and out.
void TestMotion::controlWashEases()
{
    QFETCH(QString, change);
    QFETCH(int, durationMs);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(bool, reduce);
    QWidget window;
    window.resize(200, 100);
    IconButton button(QStringLiteral("plus"), QStringLiteral("Add"), &window);
    button.setGeometry(20, 20, 28, 28);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Waits until the wash fits the button's state, with pressed going before hovered, so the
    // change under test starts from rest.
    const auto settle = [&] { QTRY_COMPARE(button.stateWash(), button.isDown() ? Style::ControlState::pressedWash
                                                              : button.isHovered() ? Style::ControlState::hoverWash
                                                                                   : 0.0); };
    QEnterEvent enter(QPointF(5, 5), QPointF(25, 25), QPointF(25, 25));
    QEvent leave(QEvent::Leave);
    // Every change but "hover" begins with the pointer already on the button; "release" needs a
    // finished press as well.
    if (change != QLatin1String("hover")) {
        QApplication::sendEvent(&button, &enter);
        settle();
    }
    if (change == QLatin1String("release")) {
        // setDown() changes the state without the signal, so pressed() is emitted by hand, as
        // released() is further down.
        button.setDown(true);
        Q_EMIT button.pressed();
        settle();
    }
    QCOMPARE(button.stateWash(), from);

    MotionPreference::shared().setReduceMotion(reduce);
    if (change == QLatin1String("hover"))
        QApplication::sendEvent(&button, &enter);
    else if (change == QLatin1String("leave"))
        QApplication::sendEvent(&button, &leave);
    else if (change == QLatin1String("press")) {
        button.setDown(true);
        Q_EMIT button.pressed();
    } else {
        button.setDown(false);
        Q_EMIT button.released();
    }
    // The wash is driven by a MotionValue among the button's children, and stepping its animation
    // steps stateWash().
    auto *animation = button.findChild<MotionValue *>()->animation();
    if (reduce) {
        QCOMPARE(button.stateWash(), to);
        QCOMPARE(animation->state(), QAbstractAnimation::Stopped);
        return;
    }
    QCOMPARE(animation->duration(), durationMs);
    animation->pause();
    animation->setCurrentTime(0);
    QCOMPARE(button.stateWash(), from);
    animation->setCurrentTime(durationMs / 2);
    QCOMPARE(button.stateWash(), from + (to - from) * Style::easeOut().valueForProgress(0.5));
    animation->setCurrentTime(durationMs);
    QCOMPARE(button.stateWash(), to);
}

// The whole window halfway through each transition, for looking at
// (MIRL_SHOTS): the sidebar sliding in, a tray popover opening, the peek
// coming down.
void TestMotion::picturesMidway()
{
    SessionFixture fixture;
    const Conversation session = SessionFixture::session(QStringLiteral("Motion"), fixture.folder(QStringLiteral("motion")));
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    model.setShowSidebar(false);
    // The app gets the fixture's own model, so the changes made to `model` below reach its window.
    MirlMacApp app(MirlMacApp::Setup{fixture.model.get(), false, nullptr});
    app.start();
    MainWindow &window = *app.mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    // Expects a transition that has just begun. It holds it at half time, saves the picture and
    // then runs it to the end, so that the next picture shows a single transition.
    const auto midway = [&](Reveal *reveal, const QString &name) {
        QVERIFY(reveal->isRunning());
        reveal->animation()->pause();
        reveal->animation()->setCurrentTime(reveal->animation()->duration() / 2);
        // Gives the window time to paint the held state; the animation is paused, so the presence
        // stays put.
        QTest::qWait(30);
        QVERIFY(reveal->presence() > 0.1 && reveal->presence() < 0.95);
        saveShot(&window, name);
        reveal->animation()->setCurrentTime(reveal->animation()->duration());
        QVERIFY(!reveal->isRunning());
    };

    model.setShowSidebar(true);
    midway(window.content()->sidebarReveal(), QStringLiteral("motion-sidebar-midway"));

    ComposerBar *bar = nullptr;
    // The window may hold more than one composer; the last visible one is used.
    for (ComposerBar *candidate : window.findChildren<ComposerBar *>())
        if (candidate->isVisible())
            bar = candidate;
    QVERIFY(bar);
    QTest::mouseClick(bar->modelChip(), Qt::LeftButton);
    midway(bar->popoverFrame()->reveal(), QStringLiteral("motion-popover-midway"));
    // Closed without a fade, so no rest of the popover shows in the peek's picture.
    bar->popoverFrame()->close(false);

    ChatHost *host = nullptr;
    for (ChatHost *candidate : window.findChildren<ChatHost *>())
        if (candidate->isVisible())
            host = candidate;
    QVERIFY(host);
    PeekedFile file;
    file.id = QUuid::createUuid();
    file.displayPath = QStringLiteral("notes.txt");
    file.content = QStringLiteral("one\ntwo\nthree\n");
    file.byteCount = 14;
    file.lineCount = 3;
    model.setPeekedFile(file);
    midway(host->peekReveal(), QStringLiteral("motion-peek-midway"));
}

// The class is declared in a .cpp file, so its moc output has to be included below.
QTEST_MAIN(TestMotion)
#include "tst_motion.moc"
