#include "../session/SessionFixture.h"
#include "support/StageHost.h"
#include "kit/TabChain.h"
#include "kit/PromptField.h"
#include "composer/views/ComposerTrayRight.h"
#include "composer/views/StageTrayPopovers.h"
#include "composer/views/TrayPopoverFrame.h"
#include "imagine/GalleryThumbCache.h"
#include "imagine/ImagineStore.h"
#include "platform/UserDefaults.h"
#include "session/StageSurfacesAdapter.h"
#include "speech/Dictation.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/StageAccentSlider.h"
#include "kit/StyledLabel.h"
#include "stage/views/WallpaperExpandedPanel.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "support/Shots.h"
#include "composer/views/SkinDesignPanel.h"
#include "support/StripedFloor.h"
#include "kit/Reveal.h"
#include "kit/StageBackdrop.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"
#include "theme/Typefaces.h"

#include <QApplication>
#include <QJsonValue>
#include <QLinearGradient>
#include <QPainter>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using StageTray::Popover;

namespace {

// A listener that hears what the test says: `start` begins listening at
// once (or fails with the error it was told to give), `hear` delivers a
// recognised text joined to the draft, as the real listener does.
class HeardDictation : public Dictation
{
public:
    bool isListening() const override { return m_listening; }
    QString statusText() const override { return m_listening ? QStringLiteral("Listening…") : QString(); }
    std::optional<QString> lastError() const override { return m_error; }
    bool isAvailable() const override { return true; }
    void start(const QString &currentDraft, TextCallback onText) override
    {
        m_base = currentDraft;
        m_onText = std::move(onText);
        m_error = failure;
        m_listening = !failure;
        Q_EMIT changed();
    }
    void stop() override
    {
        m_listening = false;
        m_onText = {};
        Q_EMIT changed();
    }
    void clearError() override { m_error.reset(); }
    void hear(const QString &heard)
    {
        if (m_onText)
            m_onText(m_base.isEmpty() ? heard : m_base + QLatin1Char(' ') + heard, false);
    }
    std::optional<QString> failure;

private:
    bool m_listening = false;
    std::optional<QString> m_error;
    QString m_base;
    TextCallback m_onText;
};

// A window over a stage picture with a composer field and the tray under it,
// over a real view model, wallpaper state and Imagine store.
class TrayWindow
{
public:
    static constexpr QSize kWindow{760, 720};

    // Without `stage`, no stage picture: the window's floor is a striped one.
    TrayWindow(AppViewModel &model, ImagineStore &imagine, bool withMic = true, bool stage = true)
    {
        if (stage) {
            dressAsStage(host, kWindow, {{0, QColor(0x2a, 0x3f, 0x6b)}, {1, QColor(0xc2, 0x6a, 0x4a)}});
        } else {
            host.resize(kWindow);
            (new StripedFloor(&host))->setGeometry(QRect(QPoint(), kWindow));
        }

        field = new PromptField(&host);
        field->setGeometry(40, kWindow.height() - 130, 500, 60);
        ComposerTrayRight::Inputs inputs;
        if (withMic) {
            inputs.draft = [this] { return draft; };
            inputs.replaceDraft = [this](const QString &text) {
                draft = text;
                ++revision;
            };
        }
        inputs.onSpeechError = [this](const QString &error) { errors.append(error); };
        inputs.focusReturn = field;
        tray = new ComposerTrayRight(model, imagine, inputs, &host);
        tray->adjustSize();
        tray->move(40, kWindow.height() - 50);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }

    // As a user does, a popover's list is scrolled to what lies below its fold first.
    void click(QWidget *w) const
    {
        TabChain::reveal(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    bool open() const { return tray->popoverFrame()->isOpen(); }
    template <typename T>
    T *content() const
    {
        QWidget *c = tray->popoverContent();
        if (auto *t = qobject_cast<T *>(c))
            return t;
        return c ? c->findChild<T *>() : nullptr;
    }

    QWidget host;
    PromptField *field = nullptr;
    ComposerTrayRight *tray = nullptr;
    QString draft;
    quint64 revision = 0;
    QStringList errors;
};

// Counts, while it lives, the list rows given a new size; and tells the
// widgets made since it was.
class OpenCost : public QObject
{
public:
    OpenCost()
    {
        const QWidgetList all = QApplication::allWidgets();
        m_before = QSet<QWidget *>(all.cbegin(), all.cend());
        qApp->installEventFilter(this);
    }
    ~OpenCost() override { qApp->removeEventFilter(this); }
    int rowsResized = 0;
    int widgetsMade() const
    {
        const auto now = QApplication::allWidgets();
        return int(std::count_if(now.cbegin(), now.cend(), [this](QWidget *w) { return !m_before.contains(w); }));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && qobject_cast<TrayListRow *>(watched))
            ++rowsResized;
        return false;
    }

private:
    QSet<QWidget *> m_before;
};

} // namespace

// The stage-control tray: its popover machine and thresholds as tables, then
// the tray itself over a real view model, wallpaper state and Imagine store.
class TestStageTray : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void popoverMachine_data();
    void popoverMachine();
    void eyeGesture_data();
    void eyeGesture();
    void galleryLook_data();
    void galleryLook();
    void voiceFlags_data();
    void voiceFlags();
    void levelText_data();
    void levelText();
    void fontTexts();
    void faceListWaitsForALiveResize();
    void aButtonLaysItsDiscFromWhatItKept();

    void buttonsOpenOnePopoverAtATime();
    void popoversCoverWhatLiesBeneathWithTheStageHidden();
    void rowKeepsItsPlaces();
    void eyeHidesShowsAndHolds();
    void galleryPulse();
    void dictationIntoTheDraft();
    void aTrayThatGoesAwayStopsItsDictation();
    void closingCollapsesTheComposerCaret();
    void fontPopoverWritesTheSettings();
    void fontListLoadsOnlyTheFacesItOpensOn();
    void fontRowTakesItsFiguresAsTheyArrive();
    void voicePopoverForms();
    void videoWallpaperInTheTray();
    void shots();

private:
    std::unique_ptr<SessionFixture> m_fixture;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<GalleryThumbCache> m_thumbs;
    std::unique_ptr<ImagineStore> m_imagine;
    std::unique_ptr<StageSurfacesAdapter> m_surfaces;
    HeardDictation m_dictation;
    AppViewModel *m_model = nullptr;
};

void TestStageTray::initTestCase()
{
    Dictation::setShared(&m_dictation);
}

void TestStageTray::init()
{
    m_fixture = std::make_unique<SessionFixture>();
    m_model = &m_fixture->make();
    m_defaults = std::make_unique<UserDefaults>(m_fixture->home.file(QStringLiteral(".config/tray-defaults.json")));
    m_thumbs = std::make_unique<GalleryThumbCache>();
    ImagineStore::Environment environment;
    environment.defaults = m_defaults.get();
    environment.clock = &m_fixture->clock;
    environment.thumbs = m_thumbs.get();
    m_imagine = std::make_unique<ImagineStore>(environment);
    m_surfaces = std::make_unique<StageSurfacesAdapter>(ImagineSurfaces(m_imagine.get()),
                                                        StageSurfacesAdapter::wallpaperOf(m_model->background()));
    m_model->setStageSurfaces(m_surfaces.get());
    m_dictation.stop();
    m_dictation.failure.reset();
    m_dictation.clearError();
}

void TestStageTray::cleanup()
{
    m_model->setStageSurfaces(nullptr);
    m_surfaces.reset();
    m_imagine.reset();
    m_fixture.reset();
}

// ---- Tables ----

void TestStageTray::popoverMachine_data()
{
    // Presses: s skin, f font, v voice, g gallery, x close everything.
    QTest::addColumn<QString>("presses");
    QTest::addColumn<int>("popover"); // -1 none
    QTest::addColumn<bool>("wallpaper");

    QTest::newRow("skin opens") << "s" << int(Popover::skin) << false;
    QTest::newRow("skin twice closes") << "ss" << -1 << false;
    QTest::newRow("font replaces skin") << "sf" << int(Popover::font) << false;
    QTest::newRow("voice replaces font") << "fv" << int(Popover::voice) << false;
    QTest::newRow("gallery opens the dock, closing skin") << "sg" << -1 << true;
    QTest::newRow("gallery twice closes the dock") << "gg" << -1 << false;
    QTest::newRow("a popover button closes the dock") << "gf" << int(Popover::font) << false;
    QTest::newRow("the open one's button closes it and the dock stays shut") << "gff" << -1 << false;
    QTest::newRow("eye hide closes all") << "sx" << -1 << false;
    QTest::newRow("eye hide closes the dock") << "gx" << -1 << false;
}

void TestStageTray::popoverMachine()
{
    QFETCH(QString, presses);
    QFETCH(int, popover);
    QFETCH(bool, wallpaper);
    StageTray::PopoverState state;
    for (const QChar press : presses) {
        switch (press.toLatin1()) {
        case 's': state.pressPopoverButton(Popover::skin); break;
        case 'f': state.pressPopoverButton(Popover::font); break;
        case 'v': state.pressPopoverButton(Popover::voice); break;
        case 'g': state.pressGalleryButton(); break;
        case 'x': state.closeAll(); break;
        }
        // Never two open at once.
        QVERIFY(!(state.popover && state.wallpaperExpanded));
    }
    QCOMPARE(state.popover ? int(*state.popover) : -1, popover);
    QCOMPARE(state.wallpaperExpanded, wallpaper);
}

void TestStageTray::eyeGesture_data()
{
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<double>("moved");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<int>("gesture");
    const int none = int(StageTray::EyeGesture::none), click = int(StageTray::EyeGesture::click),
              hold = int(StageTray::EyeGesture::hold);
    QTest::newRow("quick press is a click") << 80 << 0.0 << true << click;
    QTest::newRow("just short of the hold") << 449 << 0.0 << true << click;
    QTest::newRow("exactly the hold") << 450 << 0.0 << true << hold;
    QTest::newRow("long hold, small drift") << 900 << 14.0 << true << hold;
    QTest::newRow("long hold that strayed is no hold") << 900 << 14.5 << true << click;
    QTest::newRow("hold ends outside still counts") << 600 << 3.0 << false << hold;
    QTest::newRow("short press released outside does nothing") << 100 << 20.0 << false << none;
}

void TestStageTray::eyeGesture()
{
    QFETCH(int, heldMs);
    QFETCH(double, moved);
    QFETCH(bool, inside);
    QFETCH(int, gesture);
    QCOMPARE(int(StageTray::eyeGesture(heldMs, moved, inside)), gesture);
}

void TestStageTray::galleryLook_data()
{
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<bool>("unseen");
    QTest::addColumn<bool>("glow");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<bool>("amber");
    QTest::addColumn<double>("border");
    QTest::addColumn<double>("glowRadius");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("help");
    const QString photo = QStringLiteral("photo.on.rectangle.angled"), chevron = QStringLiteral("chevron.down");
    QTest::newRow("idle") << false << false << false << photo << false << 1.0 << 0.0 << 1.0
                          << "Image — Gallery lives here";
    QTest::newRow("panel open") << true << false << false << chevron << false << 1.0 << 0.0 << 1.0 << "Close";
    QTest::newRow("unseen item") << false << true << false << photo << true << 1.5 << 6.0 << 1.0
                                 << "Image — new item in Gallery";
    QTest::newRow("unseen and open") << true << true << false << chevron << true << 1.5 << 6.0 << 1.0 << "Close";
    QTest::newRow("pulse on") << false << true << true << photo << true << 2.0 << 12.0 << 1.08
                              << "Image — new item in Gallery";
}

void TestStageTray::galleryLook()
{
    QFETCH(bool, expanded);
    QFETCH(bool, unseen);
    QFETCH(bool, glow);
    const StageTray::GalleryLook look = StageTray::galleryLook(expanded, unseen, glow);
    QTEST(look.symbol, "symbol");
    QTEST(look.amber, "amber");
    QTEST(look.borderWidth, "border");
    QTEST(look.glowRadius, "glowRadius");
    QTEST(look.scale, "scale");
    QTEST(StageTray::galleryHelp(expanded, unseen), "help");
}

void TestStageTray::voiceFlags_data()
{
    QTest::addColumn<bool>("imagine");
    QTest::addColumn<bool>("canvasClip");
    QTest::addColumn<bool>("wallpaperVideo");
    QTest::addColumn<bool>("canvasAudio");
    QTest::addColumn<bool>("speaking");
    QTest::addColumn<bool>("hasStageVideo");
    QTest::addColumn<bool>("active");
    QTest::newRow("nothing") << false << false << false << false << false << false << false;
    QTest::newRow("reading aloud lights it") << false << false << false << false << true << false << true;
    QTest::newRow("video wallpaper") << false << false << true << false << false << true << false;
    QTest::newRow("canvas clip on Imagine") << true << true << false << false << false << true << false;
    QTest::newRow("canvas clip while chat shows: no stage video") << false << true << false << false << false << false
                                                                   << false;
    QTest::newRow("its sound lights it whatever the surface") << false << true << false << true << false << false
                                                               << true;
}

void TestStageTray::voiceFlags()
{
    QFETCH(bool, imagine);
    QFETCH(bool, canvasClip);
    QFETCH(bool, wallpaperVideo);
    QFETCH(bool, canvasAudio);
    QFETCH(bool, speaking);
    const StageTray::VoiceFlags flags = StageTray::voiceFlags(imagine ? StageMode::imagine : StageMode::build,
                                                              canvasClip, wallpaperVideo, canvasAudio, false, speaking);
    QTEST(flags.hasStageVideo, "hasStageVideo");
    QTEST(flags.active, "active");
    QCOMPARE(StageTray::voiceTooltip(flags.hasStageVideo, QStringLiteral("Auto")),
             flags.hasStageVideo ? QStringLiteral("Speaker: Stage video + spoken replies")
                                 : QStringLiteral("Spoken replies: Auto"));
}

void TestStageTray::levelText_data()
{
    QTest::addColumn<bool>("muted");
    QTest::addColumn<double>("volume");
    QTest::addColumn<QString>("text");
    QTest::newRow("half") << false << 0.5 << "50%";
    QTest::newRow("cut, not rounded") << false << 0.999 << "99%";
    QTest::newRow("full") << false << 1.0 << "100%";
    QTest::newRow("muted reads zero") << true << 0.8 << "0%";
}

void TestStageTray::levelText()
{
    QFETCH(bool, muted);
    QFETCH(double, volume);
    QTEST(StageTray::levelText(muted, volume), "text");
}

// The face list prepared at an idle moment after start-up is put off while a
// window is being resized: its faces would lengthen the resize's steps.
void TestStageTray::faceListWaitsForALiveResize()
{
    QVERIFY2(!StageFontPopover::faceMetrics().isStarted(), "runs before any tray has prepared the list");
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StageBackdrop *backdrop = StageBackdrop::of(&window);
    window.resize(320, 210);
    QCoreApplication::processEvents();
    QVERIFY(backdrop->isLiveResizing());
    StageFontPopover::prepareFaceListWhenIdle();
    QCoreApplication::processEvents();
    QVERIFY(!StageFontPopover::faceMetrics().isStarted());
    QTRY_VERIFY(!backdrop->isLiveResizing());
    QTRY_VERIFY(StageFontPopover::faceMetrics().isStarted());
}

void TestStageTray::aButtonLaysItsDiscFromWhatItKept()
{
    // The disc and its edge are kept as a picture: a repaint in the same look
    // lays it, a new look or size paints anew, and what is laid is what the
    // disc painted in place over the same ground looks like.
    QWidget host;
    host.resize(80, 80);
    StageTrayButton button(QStringLiteral("Skin"), &host);
    StageTrayButton::Look look;
    look.fill = QColor(40, 120, 220, 150);
    look.border = QColor(255, 255, 255, 60);
    look.borderWidth = 1.5;
    button.setLook(look);
    button.resize(button.sizeHint());
    QImage ground(button.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < ground.height(); ++y)
        for (int x = 0; x < ground.width(); ++x)
            ground.setPixel(x, y, qRgb((x * 37) % 256, (y * 23) % 256, 90));
    const auto rendered = [&] {
        QImage image = ground;
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage first = rendered();
    const int painted = button.discPaints();
    QCOMPARE(painted, 1);
    QCOMPARE(rendered(), first);
    QCOMPARE(button.discPaints(), painted);

    QImage inPlace = ground;
    {
        QPainter p(&inPlace);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(button.rect()).center();
        const double side = StageTrayButton::kSide;
        const QRectF disc(centre.x() - side / 2, centre.y() - side / 2, side, side);
        QPainterPath outline;
        outline.addEllipse(disc);
        p.fillPath(outline, look.fill);
        p.setPen(QPen(look.border, look.borderWidth));
        p.drawEllipse(disc.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    int most = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x) {
            const QRgb a = first.pixel(x, y);
            const QRgb b = inPlace.pixel(x, y);
            most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b))});
        }
    QVERIFY2(most <= 1, qPrintable(QStringLiteral("a channel differs by %1").arg(most)));

    look.fill = QColor(220, 60, 40, 150);
    button.setLook(look);
    QVERIFY(rendered() != first);
    QCOMPARE(button.discPaints(), painted + 1);
    button.resize(button.size() + QSize(2, 2));
    rendered();
    QCOMPARE(button.discPaints(), painted + 2);
}

void TestStageTray::fontTexts()
{
    UserDefaults defaults(m_fixture->home.file(QStringLiteral(".config/type.json")));
    StageTypographySettings type(&defaults);
    // Nothing stored: system, light, 15.
    QCOMPARE(StageTray::fontTooltip(type), QStringLiteral("Stage font: System (Inter) \u00B7 Light \u00B7 15pt"));
    type.resetToDefault();
    QCOMPARE(StageTray::fontTooltip(type), QStringLiteral("Stage font: System (Inter) \u00B7 Regular \u00B7 15pt"));
    // Unknown raw values read as system and light.
    defaults.set(StageTypographySettings::kFaceKey, QJsonValue(QStringLiteral("comicSans")));
    defaults.set(StageTypographySettings::kWeightKey, QJsonValue(QStringLiteral("heavy")));
    StageTypographySettings odd(&defaults);
    QCOMPARE(StageTray::currentFace(odd), int(StageTypographySettings::FaceOption::system));
    QVERIFY(StageTray::fontTooltip(odd).contains(QStringLiteral("\u00B7 Light \u00B7")));
    // The serif, picked in the curated part, marks its installed family's row too.
    type.selectCurated(StageTypographySettings::FaceOption::newYork);
    QVERIFY(StageTray::installedFamilySelected(type, QStringLiteral("Noto Serif")));
    QVERIFY(!StageTray::installedFamilySelected(type, QStringLiteral("DejaVu Sans Mono")));
    // A family that is no curated face makes the face custom.
    type.selectInstalledFamily(QStringLiteral("Some Family"));
    QCOMPARE(StageTray::currentFace(type), int(StageTypographySettings::FaceOption::custom));
    QVERIFY(StageTray::installedFamilySelected(type, QStringLiteral("Some Family")));
    QVERIFY(StageTray::fontTooltip(type).startsWith(QStringLiteral("Stage font: Some Family \u00B7")));
    // The label rounds halves away from zero; the tooltip cuts.
    QCOMPARE(StageTray::sizeLabel(14.5), 15);
    QCOMPARE(StageTray::sizeLabel(14.4), 14);
}

// ---- The tray in a window ----

// With the stage hidden the skin and font popovers' glass is as solid as
// over the stage: the lines of a transcript beneath never show through.
void TestStageTray::popoversCoverWhatLiesBeneathWithTheStageHidden()
{
    const auto skinBack = qScopeGuard([] { SkinStore::shared().apply(QStringLiteral("midnight-ink"), false); });
    for (const QString &skin : {QStringLiteral("midnight-ink"), QStringLiteral("linen-morning")}) {
        SkinStore::shared().apply(skin, false);
        TrayWindow w(*m_model, *m_imagine, true, false);
        for (QWidget *button : {static_cast<QWidget *>(w.tray->skinButton()), static_cast<QWidget *>(w.tray->fontButton())}) {
            w.click(button);
            QVERIFY(w.open());
            QTRY_COMPARE(w.tray->popoverFrame()->reveal()->presence(), 1.0);
            const QImage shown = w.host.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect glass(w.tray->popoverFrame()->mapTo(&w.host, QPoint()), w.tray->popoverFrame()->size());
            const auto corner = int(TrayPopoverFrame::kCornerRadius);
            const SeenThrough seen =
                SeenThrough::down(shown, glass.left() + 3, glass.top() + corner, glass.bottom() - corner);
            QVERIFY2(!seen.showsLines(), qPrintable(QStringLiteral("%1 %2: the lines show through (%3)")
                                                       .arg(skin, button->accessibleName(), seen.describe())));
            w.click(button);
            QTRY_VERIFY(!w.open());
        }
    }
}

void TestStageTray::buttonsOpenOnePopoverAtATime()
{
    TrayWindow w(*m_model, *m_imagine);
    QSignalSpy changed(w.tray, &ComposerTrayRight::popoverChanged);

    w.click(w.tray->skinButton());
    QCOMPARE(w.tray->trayPopover(), Popover::skin);
    QVERIFY(w.open());
    QVERIFY(w.content<SkinDesignPanel>());
    QCOMPARE(w.tray->skinButton()->look().tint, MirlTheme::accent());

    // The font button switches straight to its popover.
    w.click(w.tray->fontButton());
    QCOMPARE(w.tray->trayPopover(), Popover::font);
    QVERIFY(w.content<StageFontPopover>());
    QVERIFY(w.open());

    // The gallery opens the dock in place of it.
    w.click(w.tray->galleryButton());
    QVERIFY(w.tray->wallpaperExpanded());
    QCOMPARE(w.tray->trayPopover(), std::nullopt);
    QVERIFY(w.content<WallpaperExpandedPanel>());
    QCOMPARE(w.tray->galleryButton()->look().symbol, QStringLiteral("chevron.down"));
    QCOMPARE(w.tray->galleryButton()->toolTip(), QStringLiteral("Close"));

    // The dock's own close button closes it.
    QWidget *close = w.content<WallpaperExpandedPanel>()->findChild<QWidget *>(QStringLiteral("dockClose"));
    if (close)
        w.click(close);
    else
        w.click(w.tray->galleryButton());
    QVERIFY(!w.tray->wallpaperExpanded());
    QVERIFY(!w.open());

    // A press outside closes an open popover; its own button a second time too.
    w.click(w.tray->skinButton());
    QVERIFY(w.open());
    QTest::mouseClick(&w.host, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(w.tray->trayPopover(), std::nullopt);
    QVERIFY(!w.open());
    w.click(w.tray->skinButton());
    w.click(w.tray->skinButton());
    QCOMPARE(w.tray->trayPopover(), std::nullopt);
    QVERIFY(!w.open());
    QVERIFY(changed.count() >= 6);
}

void TestStageTray::rowKeepsItsPlaces()
{
    // Without a video wallpaper the pause slot is an empty place of a
    // button's size, so the speaker stands where it would beside the button.
    TrayWindow w(*m_model, *m_imagine);
    QVERIFY(!w.tray->pauseButton()->isVisible());
    const int stride = w.tray->fontButton()->x() - w.tray->skinButton()->x();
    QCOMPARE(stride, int(StageTrayButton::kSide) + ComposerTrayRight::kSpacing);
    QCOMPARE(w.tray->voiceButton()->x() - w.tray->galleryButton()->x(), 2 * stride);
    QVERIFY(w.tray->micButton());
    QCOMPARE(w.tray->micButton()->x() - w.tray->voiceButton()->x(), stride);

    // A tray without a draft has no microphone; a trailing control comes last.
    ComposerTrayRight::Inputs inputs;
    auto *trailing = new QWidget;
    trailing->setFixedSize(30, 24);
    inputs.trailingBeforeSend = trailing;
    ComposerTrayRight bare(*m_model, *m_imagine, inputs, &w.host);
    bare.adjustSize();
    bare.show(); // the row is laid out for the width it is shown at
    QVERIFY(!bare.micButton());
    QCOMPARE(trailing->parentWidget(), &bare);
    QVERIFY(trailing->geometry().left() > bare.voiceButton()->geometry().right());
}

void TestStageTray::eyeHidesShowsAndHolds()
{
    BackgroundSettings &bg = m_model->background();
    bg.setIsEnabled(false);
    TrayWindow w(*m_model, *m_imagine);
    StageEyeButton *eye = w.tray->eyeButton();
    QCOMPARE(eye->look().symbol, QStringLiteral("eye.fill"));
    QCOMPARE(eye->accessibleName(), QStringLiteral("Show stage art"));
    QCOMPARE(w.tray->eyeMenuEntries().value(1).first, QStringLiteral("Show stage"));

    // One click turns the wallpaper on.
    w.click(eye);
    QVERIFY(bg.isEnabled());
    QCOMPARE(eye->look().symbol, QStringLiteral("eye.slash.fill"));
    QCOMPARE(eye->look().tint, MirlTheme::accent());
    QCOMPARE(w.tray->eyeMenuEntries().value(1).first, QStringLiteral("Hide stage"));

    // With the art shown, a click hides it all and closes the open popover.
    w.click(w.tray->fontButton());
    QVERIFY(w.open());
    w.click(eye);
    QVERIFY(!bg.isEnabled());
    QCOMPARE(w.tray->trayPopover(), std::nullopt);
    QVERIFY(!w.open());

    // No history: the hold and the menu offer the default image.
    QCOMPARE(w.tray->eyeMenuEntries().value(0).first, QStringLiteral("Default image"));
    QCOMPARE(eye->toolTip(), StageTray::eyeHelp(false));

    // A hold closes everything and does not count as a click.
    w.click(w.tray->galleryButton());
    QVERIFY(w.tray->wallpaperExpanded());
    QSignalSpy held(eye, &StageEyeButton::held);
    QSignalSpy tapped(eye, &StageEyeButton::tapped);
    QTest::mousePress(eye, Qt::LeftButton, {}, eye->rect().center());
    QVERIFY(held.wait(mirl::test::patient(2000)));
    QTest::mouseRelease(eye, Qt::LeftButton, {}, eye->rect().center());
    QCOMPARE(held.count(), 1);
    QCOMPARE(tapped.count(), 0);
    QVERIFY(!w.tray->wallpaperExpanded());
    // The stage image action shows the default photograph.
    QVERIFY(QTest::qWaitFor([&] { return bg.customURLString() == BackgroundSettings::defaultStageSourceURL(); },
                            mirl::test::patient(5000)));
}

void TestStageTray::galleryPulse()
{
    // A counter that moved before the tray existed never pulses on first show.
    m_imagine->noteGallerySave(QStringLiteral("Still"));
    TrayWindow w(*m_model, *m_imagine);
    QVERIFY(!w.tray->isPulsing());
    QVERIFY(!w.tray->gallerySaveGlow());
    QCOMPARE(w.tray->galleryButton()->toolTip(), QStringLiteral("Image — new item in Gallery"));
    QCOMPARE(w.tray->galleryButton()->look().tint, ComposerTrayRight::amber());

    // A second save in the second glow: the pulse starts over, lit at once,
    // and runs its three glows (each lit, then dark, for its pauses) from
    // there. The pulse is stepped through its pauses, not waited for.
    GalleryPulse &pulse = w.tray->galleryPulse();
    m_imagine->noteGallerySave(QStringLiteral("Still"));
    QVERIFY(w.tray->isPulsing());
    QVERIFY(w.tray->gallerySaveGlow());
    pulse.endPause();
    pulse.endPause();
    QVERIFY(w.tray->gallerySaveGlow());
    m_imagine->noteGalleryReminder(QStringLiteral("Saved"));
    for (int glow = 1; glow <= GalleryPulse::kCycles; ++glow) {
        QVERIFY2(w.tray->gallerySaveGlow(), qPrintable(QString::number(glow)));
        QCOMPARE(pulse.pauseMs(), GalleryPulse::kOnMs);
        pulse.endPause();
        QVERIFY(!w.tray->gallerySaveGlow());
        QCOMPARE(pulse.pauseMs(), GalleryPulse::kOffMs);
        pulse.endPause();
    }
    QVERIFY(!w.tray->isPulsing());
    QVERIFY(!w.tray->gallerySaveGlow());

    // Leaving the screen mid-pulse stops it, and its glow does not stay lit.
    m_imagine->noteGallerySave(QStringLiteral("Video"));
    QVERIFY(w.tray->isPulsing());
    w.tray->hide();
    QVERIFY(!w.tray->isPulsing());
    QVERIFY(!w.tray->gallerySaveGlow());

    // The pulse's own cancellation: early, the glow stays as it was; in the
    // last pause of the last glow, it still ends dark.
    GalleryPulse lone;
    lone.start();
    lone.cancel();
    QVERIFY(lone.glow());
    QVERIFY(!lone.isRunning());
    lone.start();
    // To the last pause: two glows, then the third's rise.
    for (int pause = 1; pause < 2 * GalleryPulse::kCycles; ++pause)
        lone.endPause();
    QVERIFY(lone.isRunning());
    QCOMPARE(lone.pauseMs(), GalleryPulse::kOffMs);
    lone.cancel();
    QVERIFY(!lone.isRunning());
    QVERIFY(!lone.glow());
}

void TestStageTray::dictationIntoTheDraft()
{
    TrayWindow w(*m_model, *m_imagine);
    StageTrayButton *mic = w.tray->micButton();
    QCOMPARE(mic->look().symbol, QStringLiteral("mic.fill"));

    w.click(mic);
    QVERIFY(m_dictation.isListening());
    QCOMPARE(mic->look().symbol, QStringLiteral("waveform"));
    QCOMPARE(mic->toolTip(), QStringLiteral("Stop listening"));
    m_dictation.hear(QStringLiteral("hello"));
    m_dictation.hear(QStringLiteral("hello there"));
    QCOMPARE(w.draft, QStringLiteral("hello there"));
    QCOMPARE(w.revision, quint64(2));

    // A second click stops at once and leaves the last text.
    w.click(mic);
    QVERIFY(!m_dictation.isListening());
    m_dictation.hear(QStringLiteral("late"));
    QCOMPARE(w.draft, QStringLiteral("hello there"));
    QTest::qWait(10);
    QVERIFY(w.errors.isEmpty());

    // An error set by the time of the one check reaches the handler.
    m_dictation.failure = QStringLiteral("Microphone access is off.");
    w.click(mic);
    QVERIFY(QTest::qWaitFor([&] { return !w.errors.isEmpty(); }, mirl::test::patient(30000)));
    QCOMPARE(w.errors, QStringList{QStringLiteral("Microphone access is off.")});
}

void TestStageTray::aTrayThatGoesAwayStopsItsDictation()
{
    TrayWindow w(*m_model, *m_imagine);
    TrayWindow other(*m_model, *m_imagine);
    w.click(w.tray->micButton());
    QVERIFY(m_dictation.isListening());
    m_dictation.hear(QStringLiteral("first words"));

    // Another tray going away leaves this one listening.
    other.host.hide();
    QVERIFY(m_dictation.isListening());

    // This one going away stops it: nothing more is written into its hidden draft.
    w.host.hide();
    QVERIFY(!m_dictation.isListening());
    m_dictation.hear(QStringLiteral("late"));
    QCOMPARE(w.draft, QStringLiteral("first words"));
}

void TestStageTray::closingCollapsesTheComposerCaret()
{
    TrayWindow w(*m_model, *m_imagine);
    w.field->setPlainText(QStringLiteral("a draft with words"));
    w.field->setFocus();
    QTextCursor cursor = w.field->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    w.field->setTextCursor(cursor);

    w.tray->pressPopoverButton(Popover::skin);
    QVERIFY(w.open());
    w.tray->pressPopoverButton(Popover::skin);
    QVERIFY(QTest::qWaitFor([&] {
        return QApplication::focusWidget() == w.field && !w.field->textCursor().hasSelection()
               && w.field->textCursor().position() == w.field->toPlainText().size();
    }, mirl::test::patient(1000)));
}

void TestStageTray::fontPopoverWritesTheSettings()
{
    StageTypographySettings &type = StageTypographySettings::shared();
    type.resetToDefault();
    TrayWindow w(*m_model, *m_imagine);
    w.click(w.tray->fontButton());
    auto *popover = w.content<StageFontPopover>();
    QVERIFY(popover);
    QCOMPARE(popover->curatedRows().size(), StageTypographySettings::curated().size());
    QVERIFY(popover->curatedRows().first()->isSelected());
    QCOMPARE(popover->sizeValue()->text(), QStringLiteral("15"));

    // A weight cell and a face row write through and leave the popover open.
    w.click(popover->weightCells().value(6));
    QCOMPARE(type.weightRaw(), QStringLiteral("bold"));
    QVERIFY(popover->weightCells().value(6)->isSelected());
    w.click(popover->curatedRows().value(1));
    QCOMPARE(type.faceRaw(), QStringLiteral("newYork"));
    QVERIFY(popover->curatedRows().value(1)->isSelected());
    QVERIFY(!popover->curatedRows().first()->isSelected());
    QVERIFY(w.tray->fontButton()->toolTip().contains(QStringLiteral("Noto Serif")));
    QVERIFY(w.open());

    // The slider stops at the ends and moves in whole points.
    popover->sizeSlider()->setFocus();
    for (int i = 0; i < 15; ++i)
        QTest::keyClick(popover->sizeSlider(), Qt::Key_Right);
    QCOMPARE(type.size(), 22.0);
    QCOMPARE(popover->sizeValue()->text(), QStringLiteral("22"));

    w.click(popover->resetButton());
    QCOMPARE(StageTray::fontTooltip(type), QStringLiteral("Stage font: System (Inter) \u00B7 Regular \u00B7 15pt"));
    QVERIFY(popover->curatedRows().first()->isSelected());

    // Its list of every installed family is built once: closed, replaced by
    // another popover and opened again, it is the same list, showing the
    // choice made meanwhile. (Once the rows' figures are all in and laid
    // out while it shows: until then the list relays its rows as they
    // arrive, and a relay that comes while it is closed is laid out when it
    // opens again.)
    QTRY_VERIFY_WITH_TIMEOUT(StageFontPopover::faceMetrics().isComplete(), 60000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    const QPointer<StageFontPopover> first(popover);
    w.click(w.tray->fontButton());
    QVERIFY(!w.open());
    w.click(w.tray->skinButton());
    QVERIFY(w.content<SkinDesignPanel>());
    type.selectCurated(StageTypographySettings::FaceOption::newYork);
    QCoreApplication::processEvents();
    // Opening it again makes no widget and lays out no row again: it only
    // moves the check marks.
    OpenCost cost;
    w.click(w.tray->fontButton());
    QCoreApplication::processEvents();
    QCOMPARE(cost.widgetsMade(), 0);
    QCOMPARE(cost.rowsResized, 0);
    QVERIFY(first);
    QCOMPARE(w.content<StageFontPopover>(), first.data());
    QVERIFY(first->isVisible());
    QVERIFY(first->curatedRows().value(1)->isSelected());
    type.resetToDefault();
}

void TestStageTray::fontListLoadsOnlyTheFacesItOpensOn()
{
    // The app's idle moment has passed: the rows' figures are in.
    StageFontPopover::prepareFaceList();
    QTRY_VERIFY_WITH_TIMEOUT(StageFontPopover::isFaceListPrepared(), 60000);
    TrayWindow w(*m_model, *m_imagine);
    const int before = TrayListRow::facesMeasured();
    w.click(w.tray->fontButton());
    auto *popover = w.content<StageFontPopover>();
    QVERIFY(popover);
    QCoreApplication::processEvents();
    const int measured = TrayListRow::facesMeasured() - before;

    // Building the list of every installed family loads on this thread only
    // the faces of the rows the list opens on: those shown, and the next one
    // below the fold.
    const QList<TrayListRow *> rows = popover->curatedRows() + popover->installedRows();
    QWidget *viewport = rows.first()->parentWidget()->parentWidget();
    const auto shown = std::count_if(rows.cbegin(), rows.cend(), [&](TrayListRow *row) {
        return QRect(row->mapTo(viewport, QPoint()), row->size()).intersects(viewport->rect());
    });
    QVERIFY(shown > 0);
    QVERIFY(rows.size() > shown);
    // The list's box ends at the foot of a row: it opens on no row cut in two.
    QVERIFY(std::any_of(rows.cbegin(), rows.cend(), [&](TrayListRow *row) {
        return row->mapTo(viewport, QPoint()).y() + row->height() == viewport->height();
    }));
    QVERIFY2(measured <= shown + 1, qPrintable(QStringLiteral("%1 faces loaded for %2 rows shown").arg(measured).arg(shown)));

    // Each row stands as tall as a title in its own face, as measured here.
    for (int i = 0; i < popover->installedRows().size(); i += 5) {
        TrayListRow *row = popover->installedRows()[i];
        const QFontMetricsF own(FaceMetricsTable::font(row->title(), TrayListRow::kFontSize));
        QCOMPARE(row->height(), int(std::ceil(own.height() + 2 * StageFontPopover::kInstalledPaddingY)));
    }
}

void TestStageTray::fontRowTakesItsFiguresAsTheyArrive()
{
    // A row whose figures have not arrived stands at the interface font's
    // height, without loading its face, and takes its own when they come.
    const QString family = Typefaces::family(Typefaces::Role::serif);
    const double pad = StageFontPopover::kInstalledPaddingY;
    FaceMetricsTable table(TrayListRow::kFontSize);
    TrayListRow row(family, family, pad);
    row.setMetricsTable(&table);
    const int before = TrayListRow::facesMeasured();
    const QFontMetricsF ui(Style::font(TrayListRow::kFontSize, Style::Weight::regular));
    QCOMPARE(row.sizeHint().height(), int(std::ceil(ui.height() + 2 * pad)));

    QSignalSpy arrived(&table, &FaceMetricsTable::measured);
    table.measure({{family, family}, {QStringLiteral("No Such Family Anywhere"), QStringLiteral("Aa")}});
    QVERIFY(table.isStarted());
    QTRY_VERIFY_WITH_TIMEOUT(table.isComplete(), 20000);
    QVERIFY(arrived.count() >= 1);
    const QFontMetricsF own(FaceMetricsTable::font(family, TrayListRow::kFontSize));
    QCOMPARE(row.sizeHint(), QSize(int(std::ceil(own.horizontalAdvance(family) + 2 * TrayListRow::kPaddingX
                                                 + TrayListRow::kMinGap + TrayListRow::kCheckSize)),
                                   int(std::ceil(own.height() + 2 * pad))));
    // A family not installed gets the figures of the face drawn for it.
    QVERIFY(table.find(QStringLiteral("No Such Family Anywhere"), QStringLiteral("Aa")));
    QCOMPARE(TrayListRow::facesMeasured(), before);
    // Asked again, it does not measure again.
    table.measure({{QStringLiteral("Other"), QStringLiteral("Other")}});
    QVERIFY(table.isComplete()); // nothing more is waited for
    QTest::qWait(50);
    QVERIFY(!table.find(QStringLiteral("Other"), QStringLiteral("Other")));

    // A table let go of while its worker runs stops the worker first.
    auto early = std::make_unique<FaceMetricsTable>(TrayListRow::kFontSize);
    QList<FaceMetricsTable::Sample> all;
    for (const QString &name : StageTypographySettings::installedFamilies())
        all.append({name, name});
    early->measure(all);
    early.reset();
}

void TestStageTray::voicePopoverForms()
{
    TrayWindow w(*m_model, *m_imagine);
    // No stage video: the spoken-reply form without tabs.
    w.click(w.tray->voiceButton());
    QCOMPARE(w.tray->trayPopover(), Popover::voice);
    QCOMPARE(w.tray->voiceTab(), StageTray::VoiceTab::spoken);
    auto *voice = w.content<VoicePopover>();
    QVERIFY(voice);
    QVERIFY(!voice->showsTabs());
    QVERIFY(voice->soundBlocks().isEmpty());
    // A second click closes it; a click while another is open switches.
    w.click(w.tray->voiceButton());
    QVERIFY(!w.open());
    w.click(w.tray->galleryButton());
    w.click(w.tray->voiceButton());
    QCOMPARE(w.tray->trayPopover(), Popover::voice);
    QVERIFY(!w.tray->wallpaperExpanded());

    // The pause toggle does nothing without a video wallpaper.
    m_model->background().setStatusMessage(std::nullopt);
    w.tray->toggleWallpaperVideoPause();
    QCOMPARE(m_model->background().statusMessage(), std::nullopt);
}

void TestStageTray::videoWallpaperInTheTray()
{
    TrayWindow w(*m_model, *m_imagine);
    const int voiceX = w.tray->voiceButton()->x();
    BackgroundSettings &bg = m_model->background();
    bg.setIsEnabled(true);
    const QString clip = m_fixture->home.write(QStringLiteral("clip.mp4"), QByteArray("not really a video"));
    bg.seatWallpaperVideo(clip, QStringLiteral("test"));
    QTRY_VERIFY(bg.isVideoWallpaperActive());

    // The pause button takes the empty place; nothing after it moves.
    QVERIFY(w.tray->pauseButton()->isVisible());
    QCOMPARE(w.tray->voiceButton()->x(), voiceX);
    bg.setVideoPlaybackPaused(false);
    QCOMPARE(w.tray->pauseButton()->look().symbol, QStringLiteral("pause.fill"));
    w.click(w.tray->pauseButton());
    QVERIFY(bg.videoPlaybackPaused());
    QCOMPARE(bg.statusMessage(), std::optional<QString>(QStringLiteral("Wallpaper video paused")));
    QCOMPARE(w.tray->pauseButton()->look().symbol, QStringLiteral("play.fill"));
    QCOMPARE(w.tray->pauseButton()->accessibleName(), QStringLiteral("Play wallpaper video"));

    // The speaker opens on the Stage tab: the pause button, then one block.
    QCOMPARE(w.tray->voiceButton()->toolTip(), QStringLiteral("Speaker: Stage video + spoken replies"));
    w.click(w.tray->voiceButton());
    QCOMPARE(w.tray->voiceTab(), StageTray::VoiceTab::stage);
    auto *voice = w.content<VoicePopover>();
    QVERIFY(voice && voice->showsTabs());
    QVERIFY(voice->pauseButton());
    QCOMPARE(voice->pauseButton()->text(), QStringLiteral("Play video"));
    QCOMPARE(voice->titles().size(), 1);
    QCOMPARE(voice->titles().first()->text(), QStringLiteral("Stage video sound"));
    QCOMPARE(voice->footnotes().first()->text(), QStringLiteral("Video is paused — Play above, then Start sound."));
    // Muted: "Start sound", the slider off and a level of 0% whatever the volume.
    bg.setVideoAudioMuted(true);
    QCOMPARE(voice->soundButtons().first()->text(), QStringLiteral("Start sound"));
    QVERIFY(!voice->soundSliders().first()->isEnabled());
    QCOMPARE(voice->levelLabels().first()->text(), QStringLiteral("0%"));
    w.click(voice->soundButtons().first());
    QVERIFY(!bg.videoAudioMuted());
    QCOMPARE(voice->soundButtons().first()->text(), QStringLiteral("Stop sound"));
    QCOMPARE(voice->levelLabels().first()->text(),
             StageTray::levelText(false, bg.videoAudioVolume()));

    // The Spoken tab, then the video gone: the spoken form without tabs.
    w.click(voice->tabButton(StageTray::VoiceTab::spoken));
    QCOMPARE(w.tray->voiceTab(), StageTray::VoiceTab::spoken);
    QVERIFY(voice->soundButtons().isEmpty());
    bg.setUseVideo(false);
    QVERIFY(!voice->showsTabs());
    QVERIFY(!w.tray->pauseButton()->isVisible());
    QCOMPARE(w.tray->voiceButton()->x(), voiceX);
}

void TestStageTray::shots()
{
    TrayWindow w(*m_model, *m_imagine);
    saveShot(&w.host, QStringLiteral("stage-tray-idle"));
    w.click(w.tray->fontButton());
    saveShot(&w.host, QStringLiteral("stage-tray-font"));
    w.click(w.tray->voiceButton());
    saveShot(&w.host, QStringLiteral("stage-tray-voice"));
    m_imagine->noteGallerySave(QStringLiteral("Still"));
    w.click(w.tray->galleryButton());
    saveShot(&w.host, QStringLiteral("stage-tray-dock"));
}

QTEST_MAIN(TestStageTray)
#include "tst_stage_tray.moc"
