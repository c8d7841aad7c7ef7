// The stage's own views: the accent slider, the stage background with its
// veil and drift, and the looping wallpaper video.
#include "StageFixture.h"
#include "stage/views/LoopingVideoBackground.h"
#include "stage/views/StageAccentSlider.h"
#include "stage/views/StageBackground.h"
#include "stage/views/StageLayerCache.h"
#include "stage/views/StagePrelude.h"
#include "stage/views/VideoSurface.h"
#include "support/Shots.h"
#include "support/VideoClip.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"

#include <QAccessible>
#include <QFutureWatcher>
#include <QPainter>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QTest>

namespace {

constexpr int kVideoTimeoutMs = 8000;

// A still whose four quarters have different colours, so where it lies shows.
QImage quarters(QSize size = {160, 100})
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    p.fillRect(0, 0, w, h, QColor(220, 40, 40));
    p.fillRect(w, 0, w, h, QColor(40, 200, 40));
    p.fillRect(0, h, w, h, QColor(40, 40, 220));
    p.fillRect(w, h, w, h, QColor(230, 220, 40));
    return image;
}

bool close(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

// A small control over the stage that repaints itself on every frame, as a
// glowing button does.
class Twinkle : public QWidget
{
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter(this).fillRect(rect(), QColor(255, 200, 100, 60 + paints % 100));
    }
};

// Counts the stage's paints that cover all of it.
class WholePaints : public QObject
{
public:
    explicit WholePaints(QWidget *stage) : m_stage(stage) { stage->installEventFilter(this); }
    int whole = 0;
    int partial = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_stage && event->type() == QEvent::Paint) {
            const QRect painted = static_cast<QPaintEvent *>(event)->rect();
            ++(painted.contains(m_stage->rect()) ? whole : partial);
        }
        return false;
    }

private:
    QWidget *m_stage;
};

// Moves the paused drift to `ms`. When that moves the stage's drawn pose a
// step, waits until the stage has painted that step whole, so that no two
// steps share one paint however slowly the machine paints.
[[nodiscard]] bool driftTo(StageBackground &stage, const WholePaints &paints, int ms)
{
    const StageBackground::Pose drawn = stage.drawnPose();
    const int whole = paints.whole;
    stage.driftAnimation()->setCurrentTime(ms);
    return stage.drawnPose() == drawn
        || QTest::qWaitFor([&] { return paints.whole > whole; }, mirl::test::patient(5000));
}

// A pane over the stage: translucent glass with a child on it, counting paints.
class GlassPane : public QWidget
{
public:
    explicit GlassPane(QWidget *parent) : QWidget(parent), child(new Twinkle(this))
    {
        child->setGeometry(20, 20, 80, 30);
    }
    int paints = 0;
    Twinkle *child;

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(30, 30, 40, 170));
        p.setPen(QColor(255, 255, 255, 40));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// A window with the stage and a glass pane over it, the pane laid by a layer
// cache; the drift is paused once the stage drifts, for the test to move it.
struct PaneOverStage
{
    explicit PaneOverStage(BackgroundSettings &background)
        : stage(background, &window), pane(&window), cache(new StageLayerCache(&pane)), stagePaints(&stage)
    {
        window.resize(600, 400);
        stage.setGeometry(window.rect());
        pane.setGeometry(0, 0, 200, 400);
        pane.setGraphicsEffect(cache);
    }
    // Shows the window and pauses the drift; null when the stage never drifts.
    QVariantAnimation *showPaused()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window) || !QTest::qWaitFor([&] { return stage.isDrifting(); },
                                                                       mirl::test::patient(5000)))
            return nullptr;
        stage.driftAnimation()->pause();
        return stage.driftAnimation();
    }

    QWidget window;
    StageBackground stage;
    GlassPane pane;
    StageLayerCache *cache;
    WholePaints stagePaints;
};

int largestChannelGap(const QImage &a, const QImage &b)
{
    int gap = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            gap = std::max({gap, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return gap;
}

} // namespace

class TestStageViews : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void restingPosedStillKeepsItsCopyForTheNextDrag();

    void sliderFraction_data();
    void sliderFraction();
    void sliderValueAt_data();
    void sliderValueAt();
    void sliderDragsAndKeys();

    void disabledShowsTheSkinBackground();
    void veilThreshold_data();
    void veilThreshold();
    void withoutMotionTheStillExactlyFills();
    void aVeilDragKeepsTheBlurredStage();
    void repaintsInOnePoseCopyTheStage();
    void drift();
    void driftStopsWhenUnseenOrUnwanted();
    void paneOverTheDriftIsLaidAsItsPictureUntilItChanges();
    void paneIsPaintedAsItIsWhileTheWindowResizes();
    void stageDriftGoesOnUnderAnAnimatedControl();
    void aDriftStepIsDrawnAheadAsTheStageWouldPaintIt();
    void backdropFollowsPictureNotDrift();
    void preparedBackdropIsTheMainThreads();

    void videoRebuildsOnlyOnANewPath();
    void videoLoopsOrStaysPaused();
    void aShownVideoConvertsItsFramesOnTheWorkerPool();
    void aPauseBeforeTheDeferredPlayWins();
    void stageSeatsAndDropsTheVideo();

private:
    StageFixture m_fixture;
    BackgroundSettings *m_bg = nullptr;
    QString m_clip;
};

void TestStageViews::init()
{
    MotionPreference::shared().setReduceMotion(false);
    if (!m_bg) {
        m_bg = &m_fixture.launch();
        m_clip = VideoClip::writeTwoColour(m_fixture.home.file(QStringLiteral("clip.y4m")));
    }
    m_bg->setUseVideo(false);
    m_bg->setIsEnabled(true);
    m_bg->setAnimateKenBurns(true);
    m_bg->setOverlayOpacity(0.35);
    m_bg->setVideoPlaybackPaused(false);
}

// ---- Accent slider ----------------------------------------------------------

void TestStageViews::sliderFraction_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("text");
    QTest::newRow("middle") << 0.5 << 0.0 << 1.0 << 0.5 << "50 percent";
    QTest::newRow("below the range") << -3.0 << 0.0 << 1.0 << 0.0 << "0 percent";
    QTest::newRow("above the range") << 7.0 << 0.0 << 1.0 << 1.0 << "100 percent";
    QTest::newRow("not a number") << std::nan("") << 0.0 << 1.0 << 0.0 << "0 percent";
    QTest::newRow("empty span") << 0.9 << 0.5 << 0.5000005 << 0.0 << "0 percent";
    QTest::newRow("offset range") << 0.65 << 0.3 << 1.0 << 0.5 << "50 percent";
    QTest::newRow("rounds half up") << 0.625 << 0.0 << 1.0 << 0.625 << "63 percent";
}

void TestStageViews::sliderFraction()
{
    QFETCH(double, value);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(double, fraction);
    QFETCH(QString, text);
    QVERIFY(close(StageAccentSlider::fraction(value, lower, upper), fraction));
    StageAccentSlider slider(lower, upper);
    slider.setValue(value);
    QCOMPARE(slider.valueText(), text);
    // A value outside the range is shown at the nearer end and kept as it is.
    if (!std::isnan(value))
        QCOMPARE(slider.value(), value);
}

void TestStageViews::sliderValueAt_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<double>("step"); // 0: none
    QTest::addColumn<double>("value");
    QTest::newRow("thumb centre at the start") << 7.0 << 214.0 << 0.0 << 1.0 << 0.0 << 0.0;
    QTest::newRow("middle") << 107.0 << 214.0 << 0.0 << 1.0 << 0.0 << 0.5;
    QTest::newRow("thumb centre at the end") << 207.0 << 214.0 << 0.0 << 1.0 << 0.0 << 1.0;
    QTest::newRow("beyond the end") << 400.0 << 214.0 << 0.0 << 1.0 << 0.0 << 1.0;
    QTest::newRow("leading edge") << 0.0 << 214.0 << 0.0 << 1.0 << 0.0 << 0.0;
    // t = 0.6 and t = 0.625 with a quarter step: halves go away from zero.
    QTest::newRow("snaps down") << 7 + 0.6 * 200 << 214.0 << 0.0 << 1.0 << 0.25 << 0.5;
    QTest::newRow("half snaps up") << 7 + 0.625 * 200 << 214.0 << 0.0 << 1.0 << 0.25 << 0.75;
    // The grid counts from zero, and the result is clamped afterwards.
    QTest::newRow("grid from zero, clamped") << 0.0 << 214.0 << 0.3 << 1.0 << 0.25 << 0.3;
    QTest::newRow("grid from zero, middle") << 107.0 << 214.0 << 0.3 << 1.0 << 0.25 << 0.75;
    QTest::newRow("narrow: one point of travel") << 8.0 << 15.0 << 0.0 << 1.0 << 0.0 << 1.0;
    QTest::newRow("narrow: leading") << 7.0 << 15.0 << 0.0 << 1.0 << 0.0 << 0.0;
    QTest::newRow("zero step is continuous") << 107.0 << 214.0 << 0.0 << 1.0 << -1.0 << 0.5;
    QTest::newRow("empty span clamps") << 150.0 << 214.0 << 0.4 << 0.4 << 0.0 << 0.4;
}

void TestStageViews::sliderValueAt()
{
    QFETCH(double, x);
    QFETCH(double, width);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(double, step);
    QFETCH(double, value);
    const std::optional<double> snap = step == 0 ? std::nullopt : std::optional<double>(step);
    const double got = StageAccentSlider::valueAt(x, width, StageAccentSlider::kThumbDiameter, lower, upper, snap);
    QVERIFY2(close(got, value), qPrintable(QString::number(got)));
}

void TestStageViews::sliderDragsAndKeys()
{
    StageAccentSlider slider(0, 1);
    slider.resize(214, int(StageAccentSlider::kHeight));
    slider.show();
    QVERIFY(QTest::qWaitForWindowExposed(&slider));
    QSignalSpy edited(&slider, &StageAccentSlider::valueEdited);

    // A click anywhere on the row moves the value there at once.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(107, 11));
    QVERIFY(slider.isDragging());
    QCOMPARE(edited.size(), 1);
    QVERIFY(close(edited.last().first().toDouble(), 0.5));
    QMouseEvent move(QEvent::MouseMove, QPointF(207, 11), slider.mapToGlobal(QPointF(207, 11)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &move);
    QVERIFY(close(slider.value(), 1.0));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(207, 11));
    QVERIFY(!slider.isDragging());
    QTest::qWait(StageAccentSlider::kFractionAnimationMs * 2); // the thumb glides to its place
    saveShot(&slider, QStringLiteral("stage-accent-slider"));

    // Keys step by a twentieth of the range and stop at the bounds.
    QTest::keyClick(&slider, Qt::Key_Right);
    QVERIFY(close(slider.value(), 1.0));
    QTest::keyClick(&slider, Qt::Key_Left);
    QVERIFY(close(slider.value(), 0.95));
    QCOMPARE(slider.valueText(), QStringLiteral("95 percent"));

    // A value the caller sets is not announced as an edit.
    const qsizetype before = edited.size();
    slider.setValue(0.2);
    QCOMPARE(edited.size(), before);

    // Assistive technology meets one slider without children: its value
    // reads as a percentage, is read and set as a number within the range,
    // and steps like the arrow keys.
    slider.setAccessibleName(QStringLiteral("Veil"));
    QAccessibleInterface *element = QAccessible::queryAccessibleInterface(&slider);
    QVERIFY(element);
    QCOMPARE(element->role(), QAccessible::Slider);
    QCOMPARE(element->childCount(), 0);
    QCOMPARE(element->text(QAccessible::Name), QStringLiteral("Veil"));
    QCOMPARE(element->text(QAccessible::Value), QStringLiteral("20 percent"));
    QAccessibleValueInterface *value = element->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->minimumValue().toDouble(), 0.0);
    QCOMPARE(value->maximumValue().toDouble(), 1.0);
    QVERIFY(close(value->minimumStepSize().toDouble(), 0.05));
    QVERIFY(close(value->currentValue().toDouble(), 0.2));
    value->setCurrentValue(0.29);
    QVERIFY(close(slider.value(), 0.29));
    QVERIFY(close(edited.last().first().toDouble(), 0.29));
    QCOMPARE(element->text(QAccessible::Value), QStringLiteral("29 percent"));
    value->setCurrentValue(4.0); // clamped to the range
    QVERIFY(close(slider.value(), 1.0));
    QAccessibleActionInterface *actions = element->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::decreaseAction()));
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    QVERIFY(close(slider.value(), 0.95));
    actions->doAction(QAccessibleActionInterface::increaseAction());
    actions->doAction(QAccessibleActionInterface::increaseAction());
    QVERIFY(close(slider.value(), 1.0));
}

// ---- Stage background -------------------------------------------------------

void TestStageViews::disabledShowsTheSkinBackground()
{
    QVERIFY(StageFixture::settle(*m_bg));
    m_bg->setUseVideo(false);
    StageBackground stage(*m_bg);
    stage.resize(320, 200);
    m_bg->setIsEnabled(false);
    const QImage shot = stage.grab().toImage();
    const QColor bg = MirlTheme::bg();
    for (const QPoint &at : {QPoint(5, 5), QPoint(160, 100), QPoint(315, 195)})
        QCOMPARE(shot.pixelColor(at).rgb(), QColor(bg.red(), bg.green(), bg.blue()).rgb());
    QCOMPARE(stage.shownVeil(), 0.0);
    QVERIFY(stage.video() == nullptr);
    QVERIFY(stage.backdropPicture().isNull());
}

void TestStageViews::veilThreshold_data()
{
    QTest::addColumn<double>("veil");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("none") << 0.0 << false;
    QTest::newRow("at the threshold") << 0.001 << false;
    QTest::newRow("just over") << 0.0011 << true;
    QTest::newRow("a third") << 0.35 << true;
}

void TestStageViews::veilThreshold()
{
    QFETCH(double, veil);
    QFETCH(bool, drawn);
    // Enabled with neither still nor video: the near-black under the veil.
    m_bg->clearBackground();
    m_bg->setUseVideo(false);
    const QImage still = m_bg->loadedImage();
    m_bg->setOverlayOpacity(veil);
    m_bg->setIsEnabled(true);
    m_bg->setAnimateKenBurns(false);
    StageBackground stage(*m_bg);
    stage.resize(200, 120);
    QCOMPARE(stage.shownVeil() > 0, drawn);

    const QColor shot = stage.grab().toImage().pixelColor(100, 60);
    // The expected colour: the still (or near-black) with the skin's background laid over at `veil`.
    QImage expected(1, 1, QImage::Format_RGB32);
    if (still.isNull())
        expected.fill(QColor::fromRgbF(0.06, 0.06, 0.06));
    else
        expected.fill(still.pixelColor(still.width() / 2, still.height() / 2));
    if (drawn) {
        QPainter p(&expected);
        p.fillRect(expected.rect(), MirlTheme::faded(MirlTheme::bg(), veil));
    }
    QVERIFY2(VideoClip::near(shot, expected.pixelColor(0, 0), 3),
             qPrintable(shot.name() + " vs " + expected.pixelColor(0, 0).name()));
}

void TestStageViews::withoutMotionTheStillExactlyFills()
{
    const QString path = m_fixture.home.write(QStringLiteral("quarters.png"), StageFixture::encoded(quarters(), "PNG"));
    StageFixture::run(m_bg->applyImageData(path, QStringLiteral("test")));
    QVERIFY(!m_bg->loadedImage().isNull());
    m_bg->setOverlayOpacity(0);
    m_bg->setAnimateKenBurns(false);
    StageBackground stage(*m_bg);
    stage.resize(320, 200); // the still's own aspect, at twice its size
    QCOMPARE(stage.currentPose(), StageBackground::Pose());
    QCOMPARE(StageBackground::imageRect(QSizeF(160, 100), QSizeF(320, 200), stage.currentPose()), QRectF(0, 0, 320, 200));
    QVERIFY(!stage.isDrifting());

    const QImage shot = stage.grab().toImage();
    saveShot(shot, QStringLiteral("stage-still-motion-off"));
    // Each corner shows its own quarter: nothing is cut off or shifted.
    QVERIFY(VideoClip::near(shot.pixelColor(1, 1), QColor(220, 40, 40), 6));
    QVERIFY(VideoClip::near(shot.pixelColor(318, 1), QColor(40, 200, 40), 6));
    QVERIFY(VideoClip::near(shot.pixelColor(1, 198), QColor(40, 40, 220), 6));
    QVERIFY(VideoClip::near(shot.pixelColor(318, 198), QColor(230, 220, 40), 6));
    // A window of no size counts as one point each way.
    QCOMPARE(StageBackground::imageRect(QSizeF(160, 100), QSizeF(0, 0), {}).size(), QSizeF(1.6, 1));
}

// Dragging the veil slider lays each new veil over the blurred stage: the
// picture handed to the frosted panes stays and nothing is blurred again.
void TestStageViews::aVeilDragKeepsTheBlurredStage()
{
    const QString path = m_fixture.home.write(QStringLiteral("quarters.png"), StageFixture::encoded(quarters(), "PNG"));
    StageFixture::run(m_bg->applyImageData(path, QStringLiteral("test")));
    QVERIFY(!m_bg->loadedImage().isNull());
    StageBackground stage(*m_bg);
    stage.resize(320, 200);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    StageBackdrop *backdrop = StageBackdrop::of(&stage);
    const qint64 picture = stage.backdropPicture().cacheKey();
    backdrop->backdrop().prepareBlurs();
    const quint64 blurs = FrostBackdrop::sceneBlurCount();
    for (int step = 0; step < 20; ++step) {
        const double opacity = 0.2 + 0.03 * step;
        m_bg->setOverlayOpacity(opacity);
        QCOMPARE(backdrop->backdrop().veil(), StageBackground::backdropVeil(opacity));
        backdrop->backdrop().prepareBlurs();
        QCoreApplication::processEvents();
    }
    QCOMPARE(FrostBackdrop::sceneBlurCount(), blurs);
    QCOMPARE(stage.backdropPicture().cacheKey(), picture);
}

// A veil dragged or faded over the stage repaints the stage beneath it at
// every step: the second whole paint in one pose keeps a copy of the stage,
// later paints in that pose lay it, and it shows the pixels a paint of the
// still shows. A new size draws the still again.
void TestStageViews::repaintsInOnePoseCopyTheStage()
{
    const QString path = m_fixture.home.write(QStringLiteral("quarters.png"), StageFixture::encoded(quarters(), "PNG"));
    StageFixture::run(m_bg->applyImageData(path, QStringLiteral("test")));
    MotionPreference::shared().setReduceMotion(true); // the still stands in the drift's first pose
    m_bg->setOverlayOpacity(0);
    StageBackground stage(*m_bg);
    stage.resize(320, 200);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    QVERIFY(stage.drawnPose() != StageBackground::Pose()); // scaled and filtered, not a plain copy

    StageBackground fresh(*m_bg);
    fresh.resize(320, 200);
    const QImage drawn = fresh.grab().toImage(); // its first paint draws the still
    QCOMPARE(fresh.posedCopies(), 0);

    stage.grab();
    stage.grab();
    const int copies = stage.posedCopies();
    QVERIFY(copies >= 1);
    QCOMPARE(stage.grab().toImage(), drawn);
    QCOMPARE(stage.posedCopies(), copies + 1);

    stage.resize(330, 210);
    stage.grab();
    QCOMPARE(stage.posedCopies(), copies + 1);
}

// A still resting in a drift pose (reduced motion) has its veiled copy made
// while it rests: a live resize's steps lay that copy and never lay the veil
// over the still themselves, the first drag as any later one.
void TestStageViews::restingPosedStillKeepsItsCopyForTheNextDrag()
{
    MotionPreference::shared().setReduceMotion(true);
    QWidget window;
    window.resize(400, 300);
    auto *stage = new StageBackground(*m_bg, &window);
    stage->setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(stage->drawnPose() != StageBackground::Pose());
    StageBackdrop *backdrop = StageBackdrop::of(&window);
    for (int drag = 0; drag < 2; ++drag) {
        QTest::qWait(50); // the idle moment in which the copy is made
        for (int step = 1; step <= 4; ++step) {
            window.resize(400 + 4 * step, 300 + 3 * step);
            stage->setGeometry(window.rect());
            window.repaint();
            QVERIFY(backdrop->isLiveResizing());
        }
        QTRY_VERIFY(!backdrop->isLiveResizing());
        window.repaint();
    }
    QCOMPARE(stage->liveVeilsLaid(), 0);
}

void TestStageViews::drift()
{
    using Pose = StageBackground::Pose;
    QCOMPARE(StageBackground::pose(0, true), (Pose{1.08, QPointF(-4, 2)}));
    const Pose end = StageBackground::pose(1, true);
    QVERIFY(close(end.scale, 1.12) && close(end.offset.x(), 4) && close(end.offset.y(), -3));
    QCOMPARE(StageBackground::pose(0.5, false), Pose());

    // The start pose enlarges the still about its centre and moves it.
    const QRectF start = StageBackground::imageRect(QSizeF(160, 100), QSizeF(320, 200), StageBackground::pose(0, true));
    QVERIFY(close(start.width(), 320 * 1.08) && close(start.center().x(), 156) && close(start.center().y(), 102));

    // Turning the drift on starts it from its start pose; turning it off snaps back.
    m_bg->setAnimateKenBurns(true);
    StageBackground stage(*m_bg);
    stage.resize(320, 200);
    stage.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stage));
    QVERIFY(stage.isDrifting());
    QTRY_VERIFY(stage.driftPhase() > 0);
    m_bg->setAnimateKenBurns(false);
    QVERIFY(!stage.isDrifting());
    QCOMPARE(stage.currentPose(), Pose());
    m_bg->setAnimateKenBurns(true);
    QCOMPARE(stage.driftPhase(), 0.0);
    QCOMPARE(stage.currentPose(), (Pose{1.08, QPointF(-4, 2)}));
    QVERIFY(stage.isDrifting());
}

void TestStageViews::stageDriftGoesOnUnderAnAnimatedControl()
{
    QWidget window;
    window.resize(1000, 700);
    StageBackground stage(*m_bg, &window);
    stage.setGeometry(window.rect());
    Twinkle twinkle(&window);
    twinkle.setGeometry(400, 500, 180, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(stage.isDrifting());

    // The drift runs its own clock; step it through the fast middle of a
    // glide, one frame of 16 ms at a time, while the control repaints its
    // patch on every frame.
    QVariantAnimation *drift = stage.driftAnimation();
    QVERIFY(drift);
    drift->pause();
    WholePaints paints(&stage);
    constexpr int kFrameMs = 16;
    constexpr int kFrames = 120;
    const int start = StageBackground::kDriftMs / 2 - kFrames * kFrameMs / 2;
    const StageBackground::Pose before = [&] {
        drift->setCurrentTime(start);
        return stage.currentPose();
    }();
    for (int i = 1; i <= kFrames; ++i) {
        // Each frame is on screen before the next comes: the control's
        // patch, and the whole stage where the drift took a step.
        const int twinkled = twinkle.paints;
        twinkle.update();
        QVERIFY(driftTo(stage, paints, start + i * kFrameMs));
        QVERIFY(QTest::qWaitFor([&] { return twinkle.paints > twinkled; }, mirl::test::patient(5000)));
    }
    const StageBackground::Pose after = stage.currentPose();
    // The picture's edge moved this far over those frames; the stage is
    // repainted whole once per step of that distance.
    const double halfSide = 500;
    const double moved = std::abs(after.scale - before.scale) * halfSide + std::abs(after.offset.x() - before.offset.x())
        + std::abs(after.offset.y() - before.offset.y());
    const int steps = int(moved / StageBackground::kRepaintStep);
    QVERIFY2(steps >= 4, qPrintable(QString::number(moved)));
    QVERIFY2(paints.whole >= steps - 1, qPrintable(QStringLiteral("%1 whole paints for %2 steps (%3 partial)")
                                                        .arg(paints.whole)
                                                        .arg(steps)
                                                        .arg(paints.partial)));
    QVERIFY(twinkle.paints >= kFrames / 2);
    // Every paint draws the drift's latest step, less than a step behind it.
    const StageBackground::Pose drawn = stage.drawnPose();
    QVERIFY(std::abs(drawn.scale - after.scale) * halfSide + std::abs(drawn.offset.x() - after.offset.x())
                + std::abs(drawn.offset.y() - after.offset.y())
            < StageBackground::kRepaintStep);
}

void TestStageViews::aDriftStepIsDrawnAheadAsTheStageWouldPaintIt()
{
    QWidget window;
    window.resize(900, 600);
    StageBackground stage(*m_bg, &window);
    stage.setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(stage.isDrifting());
    QVariantAnimation *drift = stage.driftAnimation();
    drift->pause();

    // Through the fast middle of a glide, a frame of 16 ms at a time, with
    // the worker's picture of the next step waited for before each frame:
    // every step's repaint copies it and resamples nothing.
    WholePaints paints(&stage);
    int time = StageBackground::kDriftMs / 2 - 1000;
    // The jump there is painted before the counts start.
    QVERIFY(driftTo(stage, paints, time));
    const int resamplesBefore = stage.stillResamples();
    const int aheadBefore = stage.stepsDrawnAhead();
    const int wholeBefore = paints.whole;
    for (int frame = 0; frame < 100; ++frame) {
        QTRY_VERIFY(stage.nextStepIsDrawn());
        QVERIFY(driftTo(stage, paints, time += 16));
    }
    const int steps = paints.whole - wholeBefore;
    QVERIFY2(steps >= 5, qPrintable(QString::number(steps)));
    QCOMPARE(stage.stillResamples() - resamplesBefore, 0);
    QCOMPARE(stage.stepsDrawnAhead() - aheadBefore, steps);
    // A part of the stage repainted between steps (under a streaming reply)
    // copies the step shown too.
    const int partial = paints.partial;
    stage.update(QRect(100, 80, 500, 300));
    QTRY_VERIFY(paints.partial > partial);
    QCOMPARE(stage.stillResamples() - resamplesBefore, 0);

    // The next step, drawn ahead by now, shown and grabbed before the event
    // loop runs again, equals the stage's own paint of that pose, veil and all.
    QTRY_VERIFY(stage.nextStepIsDrawn());
    const StageBackground::Pose shown = stage.drawnPose();
    while (stage.drawnPose() == shown)
        drift->setCurrentTime(time += 4);
    const int ahead = stage.stepsDrawnAhead();
    const QImage drawnAhead = stage.grab().toImage();
    QCOMPARE(stage.stepsDrawnAhead(), ahead + 1);
    stage.setDrawsStepsAhead(false);
    const int resamples = stage.stillResamples();
    const QImage painted = stage.grab().toImage();
    QCOMPARE(stage.stillResamples(), resamples + 1);
    QCOMPARE(drawnAhead.size(), painted.size());
    QCOMPARE(largestChannelGap(drawnAhead, painted), 0);
}

void TestStageViews::paneOverTheDriftIsLaidAsItsPictureUntilItChanges()
{
    PaneOverStage scene(*m_bg);
    QWidget &window = scene.window;
    GlassPane &pane = scene.pane;
    StageLayerCache *cache = scene.cache;
    QVariantAnimation *drift = scene.showPaused();
    QVERIFY(drift);
    QVERIFY(driftTo(scene.stage, scene.stagePaints, StageBackground::kDriftMs / 2));

    // The drift repaints the whole window, the pane included: the pane is
    // painted once, then laid as its picture over each new pose.
    const int paintsBefore = pane.paints;
    const int reusesBefore = cache->reuseCount();
    for (int i = 1; i <= 8; ++i)
        QVERIFY(driftTo(scene.stage, scene.stagePaints, StageBackground::kDriftMs / 2 + i * 400));
    QVERIFY2(pane.paints <= paintsBefore + 1, qPrintable(QString::number(pane.paints - paintsBefore)));
    QVERIFY(cache->reuseCount() >= reusesBefore + 6);

    // A change in the pane paints it again, as it is while the stage stands
    // still (no picture is made that nothing would lay again); the stage's
    // next move makes the picture, the moves after it lay it, and the stage
    // shows through the picture exactly as through the pane painted afresh.
    const int childPaints = pane.child->paints;
    pane.child->update();
    QTRY_VERIFY(pane.child->paints > childPaints);
    QImage kept(window.size(), QImage::Format_ARGB32_Premultiplied);
    window.render(&kept);
    QVERIFY(!cache->keepsPicture());
    drift->setCurrentTime(StageBackground::kDriftMs / 2 + 9 * 400);
    window.render(&kept); // the stage moved: makes the picture for this image
    QVERIFY(cache->keepsPicture());
    const int reuses = cache->reuseCount();
    drift->setCurrentTime(StageBackground::kDriftMs / 2 + 10 * 400);
    window.render(&kept); // lays it over the new pose
    QCOMPARE(cache->reuseCount(), reuses + 1);
    QImage fresh(window.size(), QImage::Format_ARGB32_Premultiplied);
    window.render(&fresh); // another image: painted afresh
    QCOMPARE(cache->reuseCount(), reuses + 1);
    QVERIFY(largestChannelGap(kept.copy(pane.geometry()), fresh.copy(pane.geometry())) <= 2);
    QVERIFY(kept.copy(pane.geometry()) != QImage()); // something was painted
}

void TestStageViews::paneIsPaintedAsItIsWhileTheWindowResizes()
{
    PaneOverStage scene(*m_bg);
    QWidget &window = scene.window;
    StageBackground &stage = scene.stage;
    GlassPane &pane = scene.pane;
    StageLayerCache *cache = scene.cache;
    QVariantAnimation *drift = scene.showPaused();
    QVERIFY(drift);
    StageBackdrop *backdrop = StageBackdrop::of(&window);
    auto driftStep = [&, time = StageBackground::kDriftMs / 2] () mutable {
        time += 400;
        return driftTo(stage, scene.stagePaints, time);
    };

    QVERIFY(driftStep());
    QVERIFY(cache->keepsPicture());

    // While the window is resized, as each step changes the pane, no picture
    // of it is made: its whole paints paint it as it is.
    for (int i = 1; i <= 3; ++i) {
        window.resize(600 + 10 * i, 400 + 10 * i);
        stage.setGeometry(window.rect());
        pane.resize(200, window.height());
        QVERIFY(driftStep());
        QVERIFY(backdrop->isLiveResizing());
        QVERIFY(!cache->keepsPicture());
    }

    // Once the resize settles the next whole paint makes the picture, and the
    // stage moving alone lays it in the pane's place again.
    QTRY_VERIFY(!backdrop->isLiveResizing());
    QVERIFY(driftStep());
    QVERIFY(cache->keepsPicture());
    const int reuses = cache->reuseCount();
    const int paints = pane.paints;
    for (int i = 0; i < 3; ++i)
        QVERIFY(driftStep());
    QCOMPARE(pane.paints, paints);
    QCOMPARE(cache->reuseCount(), reuses + 3);
}

void TestStageViews::driftStopsWhenUnseenOrUnwanted()
{
    QWidget window;
    window.resize(320, 200);
    auto *stage = new StageBackground(*m_bg, &window);
    stage->resize(window.size());
    QVERIFY(!stage->isDrifting()); // not shown yet
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(stage->isDrifting());

    window.hide();
    QVERIFY(!stage->isDrifting());
    window.show();
    QVERIFY(stage->isDrifting());

    window.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!stage->isDrifting());
    window.setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(stage->isDrifting());

    MotionPreference::shared().setReduceMotion(true);
    QVERIFY(!stage->isDrifting());
    MotionPreference::shared().setReduceMotion(false);
    QVERIFY(stage->isDrifting());

    // A video wallpaper has no drift.
    m_bg->setUseVideo(true);
    if (m_bg->videoFilePath()) {
        QVERIFY(!stage->isDrifting());
    }
    m_bg->setUseVideo(false);
}

void TestStageViews::backdropFollowsPictureNotDrift()
{
    QWidget window;
    window.resize(400, 250);
    auto *stage = new StageBackground(*m_bg, &window);
    stage->resize(window.size());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StageBackdrop *backdrop = StageBackdrop::of(&window);
    QVERIFY(!backdrop->picture().isNull());
    QSignalSpy changes(backdrop, &StageBackdrop::changed);

    // The drift repaints the stage but hands the panes nothing new.
    const double phase = stage->driftPhase();
    QTRY_VERIFY(stage->driftPhase() != phase);
    QTest::qWait(100);
    QCOMPARE(changes.size(), 0);

    // A new veil is laid over the same picture: darker (or lighter) under the panes.
    const QImage picture = backdrop->picture();
    const QColor before = backdrop->backdrop().blurred(40).pixelColor(1, 1);
    m_bg->setOverlayOpacity(0.9);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(backdrop->picture().cacheKey(), picture.cacheKey());
    QVERIFY(backdrop->backdrop().blurred(40).pixelColor(1, 1) != before);
    // The stage off empties the backdrop.
    m_bg->setIsEnabled(false);
    QVERIFY(backdrop->picture().isNull());
}

void TestStageViews::preparedBackdropIsTheMainThreads()
{
    // First launches in homes of their own: the shipped photograph, prepared
    // on the thread pool while launch decodes it.
    const QSize window(640, 400);
    const QColor veil = StageBackground::backdropVeil(0.35);
    const auto launch = [&window](StageFixture &fixture) {
        fixture.settings = std::make_unique<BackgroundSettings>(fixture.environment);
        BackgroundSettings &settings = *fixture.settings;
        StagePrelude::begin(settings, window);
        QTRY_VERIFY(!settings.isAwaitingLaunchStill());
        QVERIFY(!settings.loadedImage().isNull());
    };

    // Asked for with another veil, nothing; and each is handed out once.
    StageFixture other;
    launch(other);
    const QImage otherStill = other.settings->loadedImage();
    QVERIFY(!StagePrelude::take(otherStill, true, StageBackground::backdropVeil(0.9)));
    QVERIFY(!StagePrelude::take(otherStill, true, veil));

    StageFixture fixture;
    launch(fixture);
    const QImage still = fixture.settings->loadedImage();
    const std::optional<StagePrelude::Prepared> prepared = StagePrelude::take(still, true, veil);
    QVERIFY(prepared);
    QVERIFY(!StagePrelude::take(still, true, veil));
    // Pixel for pixel what the main thread makes, blurs included.
    const QImage picture = StageBackground::backdropPictureOf(still, true, Qt::transparent);
    QCOMPARE(prepared->picture, picture);
    const FrostBackdrop made = FrostBackdrop::fromPicture(picture, window).withVeil(veil);
    QCOMPARE(prepared->backdrop.size(), window);
    for (const MaterialLook &look : {materialLook(MirlTheme::PlatformMaterial::sidebar),
                                     materialLook(MirlTheme::PlatformMaterial::popover),
                                     materialLook(MirlTheme::FrameworkMaterial::ultraThin)}) {
        double preparedScale = 0, madeScale = 0;
        QCOMPARE(prepared->backdrop.blurred(look.blurRadius, &preparedScale), made.blurred(look.blurRadius, &madeScale));
        QCOMPARE(preparedScale, madeScale);
    }
}

// ---- Looping video ----------------------------------------------------------

void TestStageViews::videoRebuildsOnlyOnANewPath()
{
    LoopingVideoBackground video;
    video.resize(64, 48);
    video.show();
    video.seat(m_clip, false, true, 0.5f);
    QCOMPARE(video.builds(), 1);
    QCOMPARE(video.currentPath(), m_clip);
    QTRY_VERIFY_WITH_TIMEOUT(video.surface()->isPlaying(), kVideoTimeoutMs);

    // Volume, mute and pause alone never rebuild; the volume is clamped.
    video.seat(m_clip, false, false, 1.7f);
    QCOMPARE(video.surface()->volume(), 1.0f);
    QVERIFY(!video.surface()->isMuted());
    video.seat(m_clip, false, false, -0.2f);
    QCOMPARE(video.surface()->volume(), 0.0f);
    QTRY_VERIFY_WITH_TIMEOUT(video.surface()->position() > 300, kVideoTimeoutMs);
    video.seat(m_clip, true, false, 0.8f);
    QVERIFY(!video.surface()->isPlaying());
    const qint64 frozen = video.surface()->position();
    video.seat(m_clip, false, false, 0.8f);
    QVERIFY(video.surface()->isPlaying());
    QVERIFY(video.surface()->position() >= frozen); // resumes, not from the start
    QCOMPARE(video.builds(), 1);

    // Another path: the same surface, a new player.
    const QString other = VideoClip::writeTwoColour(m_fixture.home.file(QStringLiteral("other.y4m")));
    VideoSurface *surface = video.surface();
    video.seat(other, false, true, 0.5f);
    QCOMPARE(video.builds(), 2);
    QCOMPARE(video.surface(), surface);
    QCOMPARE(video.currentPath(), other);
}

void TestStageViews::videoLoopsOrStaysPaused()
{
    LoopingVideoBackground video;
    video.resize(64, 48);
    video.show();
    video.seat(m_clip, false, true, 0.5f);
    // Past the end it starts again and plays on: the blue half comes back.
    QTRY_VERIFY_WITH_TIMEOUT(video.surface()->position() > 600, kVideoTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(video.surface()->position() < 400 && video.surface()->isPlaying(), kVideoTimeoutMs);
    QCOMPARE(video.builds(), 1);

    // At the end with play no longer wanted: back to the start, standing still.
    video.seat(m_clip, true, true, 0.5f);
    video.loop();
    QVERIFY(!video.surface()->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(video.surface()->position() < 100, kVideoTimeoutMs);
}

void TestStageViews::aShownVideoConvertsItsFramesOnTheWorkerPool()
{
    LoopingVideoBackground video;
    video.resize(64, 48);
    video.show();
    QVERIFY(QTest::qWaitForWindowExposed(&video));
    QSignalSpy frames(video.surface(), &VideoSurface::frameChanged);
    video.seat(m_clip, false, true, 0.5f);
    // Each frame is converted off the main thread; the paints and whoever
    // asks for the frame (the glass) take the converted picture.
    QTRY_VERIFY_WITH_TIMEOUT(video.surface()->framesConvertedAhead() >= 5, kVideoTimeoutMs);
    QVERIFY(!video.surface()->currentFrame().isNull());
    QCOMPARE(video.surface()->framesConvertedHere(), 0);
    QCOMPARE(frames.count(), video.surface()->framesConvertedAhead());

    // Hidden, it converts nothing until asked, and then on the spot. A
    // conversion under way as it hid still comes back (its watcher goes once
    // it has); the frames that arrive after it are left as they are.
    video.hide();
    QTRY_VERIFY(video.surface()->findChildren<QFutureWatcherBase *>().isEmpty());
    const int ahead = video.surface()->framesConvertedAhead();
    const qsizetype arrived = frames.count();
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= arrived + 3, kVideoTimeoutMs);
    QCOMPARE(video.surface()->framesConvertedAhead(), ahead);
    QVERIFY(!video.surface()->currentFrame().isNull());
    QCOMPARE(video.surface()->framesConvertedHere(), 1);
}

void TestStageViews::aPauseBeforeTheDeferredPlayWins()
{
    LoopingVideoBackground video;
    video.seat(m_clip, false, true, 0.5f);
    QVERIFY(video.wantsPlay());
    video.seat(m_clip, true, true, 0.5f); // before the event loop turns
    QTest::qWait(200);
    QVERIFY(!video.surface()->isPlaying());
    QCOMPARE(video.builds(), 1);
}

void TestStageViews::stageSeatsAndDropsTheVideo()
{
    m_bg->seatWallpaperVideo(m_clip, QStringLiteral("test"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bg->isVideoWallpaperActive(), kVideoTimeoutMs);
    StageBackground stage(*m_bg);
    stage.resize(200, 150);
    stage.show();
    QVERIFY(stage.video());
    QCOMPARE(stage.video()->currentPath(), *m_bg->videoFilePath());
    QVERIFY(!stage.isDrifting());
    // The first frame stands behind the frosted panes.
    QTRY_VERIFY_WITH_TIMEOUT(!stage.backdropPicture().isNull(), kVideoTimeoutMs);
    saveShot(&stage, QStringLiteral("stage-video"));

    // Pause reaches the running player without a rebuild.
    LoopingVideoBackground *video = stage.video();
    m_bg->setVideoPlaybackPaused(true);
    QCOMPARE(stage.video(), video);
    QVERIFY(!video->wantsPlay());
    QCOMPARE(video->builds(), 1);

    // Another skin builds the stage afresh, video view included.
    const QString skin = SkinStore::shared().selectedID();
    const QStringList others = [] {
        QStringList ids;
        for (const UISkin &s : SkinStore::shared().skins())
            ids.append(s.id);
        return ids;
    }();
    for (const QString &id : others) {
        if (id != skin) {
            SkinStore::shared().apply(id, false);
            break;
        }
    }
    if (SkinStore::shared().selectedID() != skin) {
        QVERIFY(stage.video() != video);
        SkinStore::shared().apply(skin, false);
    }

    // Off: the video view goes.
    m_bg->setIsEnabled(false);
    QVERIFY(stage.video() == nullptr);
    m_bg->setUseVideo(false);
}

QTEST_MAIN(TestStageViews)
#include "tst_stage_views.moc"
