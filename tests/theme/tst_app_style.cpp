/*
 * Checks how the app's widget style looks and behaves on real widgets, from the whole main window
 * down to single controls, message boxes, combo lists and shortened paths. Some tests build the
 * app from a session fixture through Shell; others show a bare host widget, wait until it is
 * exposed, then judge grabbed pixels, style rectangles, fonts or label heights. The application's
 * style and the shared skin store outlive a single test, so init() puts the style in place before
 * each one, and tests that read skin colours apply a skin first. Screenshots are saved along the
 * way but decide nothing.
 */
#include "session/SessionFixture.h"
#include "app/MirlMacApp.h"
#include "app/SettingsWindow.h"
#include "settings/views/SettingsView.h"
#include "support/Shots.h"
#include "kit/AlertBox.h"
#include "kit/AppStyle.h"
#include "kit/StyledLabel.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"
#include "theme/Typefaces.h"
#include "theme/UISkin.h"
#include "window/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QAbstractItemView>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Skin ids as SkinStore::apply takes them; they also end up in the names of the shots. The light
// one does not mean a pale window: its message box must come out under 0.3 luminance just as the
// dark one's must.
const QString kDark = QStringLiteral("midnight-ink");
const QString kLight = QStringLiteral("linen-morning");

// Weighs the channels as stored, without undoing the sRGB curve, so it suits only a rough
// dark-or-light check: mid grey (128) gives about 0.50 here, where a contrast formula's linear
// luminance would be about 0.22.
double luminance(const QColor &c)
{
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

// How far apart two colours are, 0…1 per channel at most.
double distance(const QColor &a, const QColor &b)
{
    // The largest gap on one channel decides and alpha is ignored: #102030 against #103030 differs
    // by 16 in green alone, so 16 / 255, about 0.06.
    return std::max({std::abs(a.redF() - b.redF()), std::abs(a.greenF() - b.greenF()), std::abs(a.blueF() - b.blueF())});
}

// RGB32 drops alpha, so the colours read back are opaque. The tests use widget coordinates as
// pixel coordinates in this image, which holds at a device pixel ratio of 1.
QImage grab(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// What a widget shows that the app's style does not paint: a stranger style,
// a scroll bar with arrow buttons, or the toolkit's own palette.
QStringList stockParts(const QString &where)
{
    // QStyleFactory::create hands over ownership, so the style is held just for this statement;
    // the palette is a value and outlives it.
    const QPalette stock = std::unique_ptr<QStyle>(QStyleFactory::create(QStringLiteral("Fusion")))->standardPalette();
    QStringList found;
    // This spans every window of the process, not just the one a caller has in mind. Hidden
    // widgets are passed over, so a part of the interface is checked only while the caller has it
    // on screen.
    for (QWidget *widget : QApplication::allWidgets()) {
        if (!widget->isVisible())
            continue;
        const QString name = where + QLatin1Char(' ') + QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ')
                             + widget->objectName();
        if (!AppStyle::isOurs(widget->style()))
            found.append(name + QStringLiteral(": stock style"));
        if (auto *bar = qobject_cast<QScrollBar *>(widget)) {
            // initFrom fills in only what is common to all widgets. Orientation, range and page
            // step have to be copied by hand before the style can lay out the bar's parts; an
            // empty rectangle for both line buttons means there are no arrows.
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.orientation = bar->orientation();
            option.minimum = bar->minimum();
            option.maximum = bar->maximum();
            option.pageStep = bar->pageStep();
            for (const auto sub : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
                if (!bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, sub, bar).isEmpty())
                    found.append(name + QStringLiteral(": arrow buttons"));
        }
        // One match out of the three roles is enough to report the widget, so a palette that was
        // only partly replaced by the skin's is caught too.
        const QPalette palette = widget->palette();
        if (palette.color(QPalette::Window) == stock.color(QPalette::Window)
            || palette.color(QPalette::Base) == stock.color(QPalette::Base)
            || palette.color(QPalette::ToolTipBase) == stock.color(QPalette::ToolTipBase))
            found.append(name + QStringLiteral(": stock palette"));
    }
    // An empty list means nothing was found. Findings are returned rather than asserted, so a
    // caller can gather them over many screens and name all the offenders in one failure.
    return found;
}

// The running app over a fixture's model. The model is only borrowed, so fixture.make() must have
// run before a Shell is built, and the fixture must outlive it; declaring the Shell after the
// fixture gives the right order of destruction.
struct Shell
{
    // Static because it runs in the initialiser of `app`, before the Shell itself is complete.
    static MirlMacApp::Setup setup(SessionFixture &fixture)
    {
        MirlMacApp::Setup setup;
        setup.model = fixture.model.get();
        setup.installGuard = false;
        return setup;
    }
    explicit Shell(SessionFixture &fixture) : app(setup(fixture))
    {
        // Turned off before start(), so that the window does not come up with onboarding in place
        // of the session.
        fixture.model->setShowOnboarding(false);
        app.start();
    }
    // Dereferences without a check, which relies on the constructor having already run
    // app.start().
    MainWindow &window() const { return *app.mainWindow(); }
    MirlMacApp app;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and takes a slot ending in _data
// as the table of rows for its namesake, not as a test. A skin applied by one test is still
// applied when the next begins, unless that one changes it.
class TestAppStyle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void everyShownWidgetIsOurs_data();
    void everyShownWidgetIsOurs();
    void controlsPaintInTheSkin_data();
    void controlsPaintInTheSkin();
    void scrollBarsOverlayAndHideWhileTheContentFits();
    void interfaceAndCodeUseTheChosenFaces();
    void faceListNamesOnlyInstalledFamilies();
    void alertTextsArePlain();
    void questionsReadInAFewLines();
    void messageBoxesNeverDefaultToWhatCannotBeUndone_data();
    void messageBoxesNeverDefaultToWhatCannotBeUndone();
    void everyBoxHasOneLook_data();
    void everyBoxHasOneLook();
    void warningSymbolWearsTheWarningColour();
    void pathsKeepWhatTellsThemApart_data();
    void pathsKeepWhatTellsThemApart();
    void comboListsAreRoundedGlass();
};

// Qt Test calls this before each test function and again before each data row. It matters after
// the "at launch" rows of everyBoxHasOneLook, which swap the application's style for Fusion.
void TestAppStyle::init()
{
    AppStyle::install();
}

void TestAppStyle::everyShownWidgetIsOurs_data()
{
    QTest::addColumn<QString>("skin");
    QTest::newRow("dark") << kDark;
    QTest::newRow("light") << kLight;
}

// Takes one window through its states and reads stockParts in each, because only visible widgets
// are looked at. The findings pile up in `stock` and are checked once at the end, each prefixed
// with the state it was seen in.
void TestAppStyle::everyShownWidgetIsOurs()
{
    QFETCH(QString, skin);
    SessionFixture fixture;
    const Conversation a = SessionFixture::session(QStringLiteral("Alpha"), fixture.folder(QStringLiteral("alpha")));
    const Conversation b = SessionFixture::session(QStringLiteral("Beta"));
    fixture.writeSessions({a, b}, a.id);
    AppViewModel &model = fixture.make();
    Shell shell(fixture);
    // Applied after the Shell has built its window, so widgets that already exist have to take on
    // the skin, not just those created later.
    SkinStore::shared().apply(skin, false);
    QVERIFY(QTest::qWaitForWindowExposed(&shell.window()));

    QStringList stock = stockParts(QStringLiteral("single"));
    QAction *palette = shell.window().findChild<QAction *>(QStringLiteral("commandPalette"));
    QVERIFY(palette);
    // Opened through the window's action, so the action's wiring to the model is tested as well.
    // Closing it further down goes straight to the model.
    palette->trigger();
    QTRY_VERIFY(model.showCommandPalette());
    QApplication::processEvents();
    stock += stockParts(QStringLiteral("palette"));
    model.setShowCommandPalette(false);
    model.setShowToolLog(true);
    model.toggleFiles(a.id);
    QApplication::processEvents();
    stock += stockParts(QStringLiteral("files+log"));
    model.openSessionInSplit(b.id);
    QApplication::processEvents();
    stock += stockParts(QStringLiteral("split"));
    model.enterImagine();
    QApplication::processEvents();
    stock += stockParts(QStringLiteral("imagine"));
    // Leaves the imagine view before Settings opens. The main window stays visible, so stockParts
    // goes over its widgets again with each tab below; a fault there would be listed once for
    // every tab.
    model.enterBuild();

    SettingsWindow *settings = shell.app.openSettings();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    auto *view = qobject_cast<SettingsView *>(settings->content());
    QVERIFY(view);
    // Each tab is brought up in turn and given a pass of the event loop to lay out and show its
    // widgets before they are read, as those of the other tabs may be hidden.
    for (const SettingsTab tab : allSettingsTabs()) {
        view->setTab(tab);
        QApplication::processEvents();
        stock += stockParts(QStringLiteral("settings/") + settingsTabTitle(tab));
        saveShot(settings, QStringLiteral("app_style_settings_%1_%2").arg(skin, settingsTabTitle(tab)));
    }
    QVERIFY2(stock.isEmpty(), qPrintable(stock.join(QLatin1Char('\n'))));
}

void TestAppStyle::controlsPaintInTheSkin_data()
{
    everyShownWidgetIsOurs_data();
}

void TestAppStyle::controlsPaintInTheSkin()
{
    QFETCH(QString, skin);
    // The style went in during init(), before this reset of the shared store, so it is installed
    // once more here, and the skin is applied last.
    TempHome home;
    SkinStore::resetShared();
    AppStyle::install();
    SkinStore::shared().apply(skin, false);
    // The application's palette must already be the skin's own, since this colour is the yardstick
    // for the combo box, the pop-up and the message box below.
    const QColor window = QApplication::palette().color(QPalette::Window);
    QCOMPARE(window, AppStyle::skinPalette().color(QPalette::Window));

    QWidget host;
    auto *column = new QVBoxLayout(&host);
    // The layout and setWidget() pass these widgets to `host`, which deletes them when it goes out
    // of scope.
    auto *scroll = new QScrollArea;
    auto *tall = new QWidget;
    // Ten times the height of the scroll area, so the bar is needed and its thumb is short enough
    // to leave bare track beneath it.
    tall->setMinimumSize(200, 2000);
    scroll->setWidget(tall);
    scroll->setFixedSize(220, 200);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("One"), QStringLiteral("Two")});
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    // Half of the range puts the knob in the middle of the slider, which is where its colour is
    // sampled further down.
    slider->setValue(50);
    slider->setFixedWidth(200);
    column->addWidget(scroll);
    column->addWidget(combo);
    column->addWidget(slider);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    // The scroll bar lies over the content and shows a thumb in the text colour.
    QScrollBar *bar = scroll->verticalScrollBar();
    QVERIFY(bar->isVisible());
    // An overlay bar takes no room from the viewport. With a frame of 1, a width of 220 leaves
    // 218; a bar with a 10-point column of its own would leave only 208.
    QCOMPARE(scroll->viewport()->width(), scroll->width() - 2 * scroll->frameWidth());
    // QScrollBar::initStyleOption is protected, so the option is filled in by hand. Range, page
    // step and slider position together decide where the thumb lies and how long it is; leaving
    // one out would put the samples below in the wrong place.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.sliderPosition = bar->sliderPosition();
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    saveShot(&host, QStringLiteral("app_style_controls_") + skin);
    const QImage barImage = grab(*bar);
    // Counted from the right edge: the last column, less the thumb's inset, less 2 more to get
    // past its soft edge. A bar 12 wide with an inset of 2 would be read at x = 7.
    const QColor thumbPixel = barImage.pixelColor(QPoint(bar->width() - 1 - int(AppStyle::kScrollThumbInset) - 2, thumb.center().y()));
    // The content is scrolled to the top, so the thumb lies at the top too and 20 points under its
    // end is bare track.
    const QColor trackPixel = barImage.pixelColor(QPoint(1, thumb.bottom() + 20));
    // 0.08 is about 20 steps of 255: a faint thumb passes, one that cannot be told from the track
    // does not.
    QVERIFY2(distance(thumbPixel, trackPixel) > 0.08, qPrintable(thumbPixel.name() + QLatin1Char(' ') + trackPixel.name()));

    // The combo box is a glass field over the window's glass, not the toolkit's grey button.
    const QImage comboImage = grab(*combo);
    const QColor field = comboImage.pixelColor(QPoint(combo->width() / 2, combo->height() / 2 + 4));
    const QColor stockButton = std::unique_ptr<QStyle>(QStyleFactory::create(QStringLiteral("Fusion")))->standardPalette().color(QPalette::Button);
    QVERIFY2(distance(field, window) < 0.1, qPrintable(field.name() + QLatin1Char(' ') + window.name()));
    // The second bound keeps the first honest: were the window itself near the toolkit's button
    // grey, being close to the window would prove nothing.
    QVERIFY(distance(field, stockButton) > 0.3);

    // Its pop-up list is a menu of the skin's glass.
    combo->showPopup();
    // The list sits in a top-level window of its own, so the style and the fill are checked on
    // that window and not on the combo box.
    QWidget *popup = combo->view()->window();
    QTRY_VERIFY(popup->isVisible());
    QVERIFY(AppStyle::isOurs(popup->style()));
    saveShot(popup, QStringLiteral("app_style_combo_popup_") + skin);
    const QImage popupImage = grab(*popup);
    // Close to the right edge to miss the text of the rows, and at half height to miss the rounded
    // corners.
    const QColor popupFill = popupImage.pixelColor(QPoint(popupImage.width() - 3, popupImage.height() / 2));
    QVERIFY2(distance(popupFill, window) < 0.1, qPrintable(popupFill.name() + QLatin1Char(' ') + window.name()));
    combo->hidePopup();

    // The slider's knob is the accent.
    const QImage sliderImage = grab(*slider);
    const QColor knob = sliderImage.pixelColor(QPoint(slider->width() / 2, slider->height() / 2));
    QVERIFY2(distance(knob, MirlTheme::accent()) < 0.12, qPrintable(knob.name() + QLatin1Char(' ') + MirlTheme::accent().name()));

    // A message box is drawn in the skin.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete?"), QStringLiteral("Delete?"), QMessageBox::NoButton, &host);
    AppStyle::setPlainTexts(box, QStringLiteral("It cannot be undone."));
    box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QImage boxImage = grab(box);
    const QColor boxBackground = boxImage.pixelColor(QPoint(4, boxImage.height() / 2));
    // Much tighter than the 0.1 allowed for the glass fields: 0.02 is about 5 steps of 255, so the
    // pane has to be the window colour itself.
    QVERIFY2(distance(boxBackground, window) < 0.02, qPrintable(boxBackground.name() + QLatin1Char(' ') + window.name()));
    // Every skin's panes are its dark glass, so are its dialogs, with the skin's text on them.
    QVERIFY(luminance(boxBackground) < 0.3);
    saveShot(&box, QStringLiteral("app_style_message_box_") + skin);
}

// The content starts 100 high in an area of 300, then grows to 1000 so that it must scroll. The
// bar is hidden and shown from the event loop, hence QTRY_VERIFY rather than a check straight
// after each change.
void TestAppStyle::scrollBarsOverlayAndHideWhileTheContentFits()
{
    QScrollArea scroll;
    auto *content = new QWidget;
    content->setMinimumSize(100, 100);
    scroll.setWidget(content);
    scroll.setWidgetResizable(true);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll.resize(200, 300);
    scroll.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scroll));
    // Fits: no bar, even when asked for always.
    QTRY_VERIFY(!scroll.verticalScrollBar()->isVisible());
    content->setMinimumSize(100, 1000);
    QTRY_VERIFY(scroll.verticalScrollBar()->isVisible());
    // Over the content: the viewport keeps the whole width.
    QCOMPARE(scroll.viewport()->width(), scroll.width() - 2 * scroll.frameWidth());
    QCOMPARE(scroll.verticalScrollBar()->width(), AppStyle::kScrollBarExtent);
}

// Needs the first choice of each role installed, since the list's first entry is compared and a
// fallback further down does not count.
void TestAppStyle::interfaceAndCodeUseTheChosenFaces()
{
    // scripts/setup installs the chosen families; the app draws with them.
    for (const auto role : {Typefaces::Role::ui, Typefaces::Role::mono, Typefaces::Role::serif, Typefaces::Role::rounded})
        QCOMPARE(Typefaces::family(role), Typefaces::chosenFamilies(role).constFirst());
    QLabel label(QStringLiteral("Hello"));
    // QFontInfo tells which family was really matched, whereas QFont::family() would repeat the
    // name asked for even if that font were missing.
    QCOMPARE(QFontInfo(label.font()).family(), QStringLiteral("Inter"));
    QCOMPARE(QFontInfo(Style::font(Style::FontSize::body)).family(), QStringLiteral("Inter"));
    QCOMPARE(QFontInfo(Typefaces::fixedFont()).family(), QStringLiteral("JetBrains Mono"));
    QCOMPARE(QFontInfo(Style::roundedFont(Style::FontSize::title)).family(), QStringLiteral("Quicksand"));
}

void TestAppStyle::faceListNamesOnlyInstalledFamilies()
{
    using Settings = StageTypographySettings;
    const auto curated = Settings::curated();
    QVERIFY(curated.contains(Settings::FaceOption::system));
    QCOMPARE(Settings::label(Settings::FaceOption::system), QStringLiteral("System (Inter)"));
    QCOMPARE(Settings::label(Settings::FaceOption::newYork), QStringLiteral("Noto Serif"));
    QCOMPARE(Settings::label(Settings::FaceOption::sfMono), QStringLiteral("JetBrains Mono"));
    QStringList seen;
    for (const auto face : curated) {
        // The system face is labelled "System (Inter)" and not with its bare family name, so the
        // comparison of label and family below cannot hold for it.
        if (face == Settings::FaceOption::system)
            continue;
        const QString family = Settings::familyName(face);
        QVERIFY2(Typefaces::isInstalled(family), qPrintable(Settings::label(face)));
        QCOMPARE(Settings::label(face), family);
        // Two faces that resolve to the same family would show up as two identical entries in the
        // list.
        QVERIFY(!seen.contains(family));
        seen.append(family);
    }
    // A face with nothing installed that draws it is not offered.
    if (!Typefaces::isInstalled(QStringLiteral("Avenir Next")))
        QVERIFY(!curated.contains(Settings::FaceOption::avenirNext));
}

void TestAppStyle::alertTextsArePlain()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    SettingsView view(model);
    QStringList formats;
    // Armed before presentAlert, which does not return while its modal box is open: the timer
    // fires inside that box's event loop, reads the labels and closes the box. Armed afterwards,
    // it would never get its turn.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The label that holds the symbol has a picture and no text, so it is left out. The 0
        // expected after each text is Qt::PlainText; a label left on Qt::AutoText would give 2 and
        // draw the <i> tags as italics.
        for (QLabel *label : box->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                formats.append(label->text() + QLatin1Char('=') + QString::number(int(label->textFormat())));
        box->done(0);
    });
    view.presentAlert(QStringLiteral("Save failed"), QStringLiteral("<i>Cy</i> could not be saved."));
    QCOMPARE(formats, QStringList({QStringLiteral("Save failed=0"), QStringLiteral("<i>Cy</i> could not be saved.=0")}));
}

// A message box lays a paragraph of a question in a few lines, not in a
// column as narrow as its title; so does an alert whose text is set while it
// shows (the error alert's next message).
void TestAppStyle::questionsReadInAFewLines()
{
    AppStyle::install();
    SkinStore::shared().apply(kDark, false);
    QWidget host;
    host.resize(900, 600);
    host.show();
    const QString title = QStringLiteral("Use your whole home folder as the project?");
    const QString question = QStringLiteral(
        "The agent could read and change any file in /home/someone, and the project files (AGENTS.md, SKILLS.md, "
        "Skills/ and a .gitignore) would be added there. A project's own folder is usually the better choice.");
    // Asks how high the text is at the label's present width and divides by the line spacing,
    // rounding down: 64 high at a spacing of 16 is 4 lines. A box without the label gives -1,
    // which fails the lower bound of 1. The label is found by the object name Qt gives it.
    const auto lines = [](QMessageBox &box) {
        const auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        return label ? label->heightForWidth(label->width()) / QFontMetrics(label->font()).lineSpacing() : -1;
    };

    // Filled in with plain Qt calls, not AppStyle::setPlainTexts as the two boxes after it are, so
    // a good width here cannot come from that helper.
    QMessageBox asked(QMessageBox::Warning, title, title, QMessageBox::NoButton, &host);
    asked.setTextFormat(Qt::PlainText);
    asked.setInformativeText(question);
    asked.addButton(QStringLiteral("Use Home Folder"), QMessageBox::AcceptRole);
    asked.addButton(QMessageBox::Cancel);
    asked.show();
    QVERIFY(QTest::qWaitForWindowExposed(&asked));
    saveShot(&asked, QStringLiteral("app_style_question"));
    QVERIFY2(lines(asked) >= 1 && lines(asked) <= 4, qPrintable(QString::number(lines(asked))));
    asked.close();

    // A question of two lines' length stays on two.
    const QString shorter = QStringLiteral("This session and its transcript go for good. Export it first if you want "
                                           "to keep a copy of it.");
    QMessageBox brief(QMessageBox::Warning, title, title, QMessageBox::Ok, &host);
    AppStyle::setPlainTexts(brief, shorter);
    brief.show();
    QVERIFY(QTest::qWaitForWindowExposed(&brief));
    QVERIFY2(lines(brief) >= 1 && lines(brief) <= 2, qPrintable(QString::number(lines(brief))));
    brief.close();

    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("Error"), QMessageBox::Ok, &host);
    AppStyle::setPlainTexts(alert, QStringLiteral("It failed."));
    alert.show();
    QVERIFY(QTest::qWaitForWindowExposed(&alert));
    // The box was laid out for two words and is already on screen, so it has to be widened for the
    // paragraph. The limit of 600 after it stops the line count from being met by simply
    // stretching the box.
    AppStyle::setPlainTexts(alert, question);
    QVERIFY2(lines(alert) >= 1 && lines(alert) <= 4, qPrintable(QString::number(lines(alert))));
    QVERIFY(alert.width() <= 600);
}

void TestAppStyle::messageBoxesNeverDefaultToWhatCannotBeUndone_data()
{
    QTest::addColumn<bool>("deleteFirst");
    QTest::addColumn<bool>("deleteAsDefault");
    QTest::newRow("Delete first, no default") << true << false;
    QTest::newRow("Cancel first, no default") << false << false;
    QTest::newRow("Delete named the default") << true << true;
}

// Whatever order its buttons were added in, and even when "Delete" was named
// the default, Return in a message box cancels; the question is its title,
// set larger and bolder than the text under it.
void TestAppStyle::messageBoxesNeverDefaultToWhatCannotBeUndone()
{
    QFETCH(bool, deleteFirst);
    QFETCH(bool, deleteAsDefault);
    AppStyle::install();
    SkinStore::shared().apply(kDark, false);
    QWidget host;
    host.resize(700, 500);
    host.show();
    const QString title = QStringLiteral("Delete all memories for Lane?");
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::NoButton, &host);
    AppStyle::setPlainTexts(box, QStringLiteral("This cannot be undone."));
    QPushButton *remove = nullptr;
    QPushButton *cancel = nullptr;
    // Left without a default, QMessageBox chooses one itself from the buttons it has, so both
    // orders of adding them are tried.
    if (deleteFirst)
        remove = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    if (!deleteFirst)
        remove = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    if (deleteAsDefault)
        box.setDefaultButton(remove);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    saveShot(&box, QStringLiteral("app_style_delete_question"));
    // Looked at only after the box is shown, as the default may be settled on showing. The
    // button's own flag and the box's record are separate, so both are checked.
    QVERIFY(!remove->isDefault());
    QCOMPARE(box.defaultButton(), cancel);
    const auto *question = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    const auto *text = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(question && text);
    // pointSizeF() is -1 for a font sized in pixels, so both labels need fonts sized in points for
    // this comparison to mean anything.
    QVERIFY(question->font().pointSizeF() > text->font().pointSizeF());
    QVERIFY(question->font().weight() > text->font().weight());
    // Goes to the widget with the focus, as a real key press would, or to the box when nothing has
    // it. That the box closes is not enough: clickedButton() below shows that it was Cancel that
    // closed it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &box, Qt::Key_Return);
    QTRY_VERIFY(!box.isVisible());
    QCOMPARE(box.clickedButton(), cancel);
}

void TestAppStyle::everyBoxHasOneLook_data()
{
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<bool>("atLaunch");
    const struct
    {
        const char *name;
        QMessageBox::Icon icon;
    } kinds[] = {{"notice", QMessageBox::Information}, {"warning", QMessageBox::Warning}, {"question", QMessageBox::Question}};
    // Each kind gives two rows, such as "warning" and "warning at launch". newRow copies the tag,
    // so the temporary string behind qPrintable may go at the end of the statement.
    for (const auto &kind : kinds) {
        QTest::newRow(kind.name) << kind.icon << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 at launch").arg(QLatin1String(kind.name)))) << kind.icon << true;
    }
}

// A box made by the kit's maker has the app's look, even one made at launch,
// before the window's content put the app's style in place: its question as
// the title, the app's symbol for its kind, buttons without pictures.
void TestAppStyle::everyBoxHasOneLook()
{
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(bool, atLaunch);
    // setStyle takes ownership and deletes the style init() had installed, so AlertBox::make has
    // to put the app's style back for the check of QApplication::style() below to pass.
    if (atLaunch)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QWidget host;
    host.resize(700, 500);
    host.show();
    // Owned here although it has a parent: it is destroyed before `host`, and a child that is
    // deleted first takes itself off its parent's list.
    const std::unique_ptr<QMessageBox> box(AlertBox::make(&host, icon, QStringLiteral("Could not read saved sessions"),
                                                          QStringLiteral("The file on disk was left alone.")));
    // One standard button and one custom one, because Qt can give its standard buttons an icon by
    // itself.
    box->addButton(QMessageBox::Ok);
    box->addButton(QStringLiteral("Show File"), QMessageBox::ActionRole);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QVERIFY(qobject_cast<AppStyle *>(QApplication::style()));
    const QFont title = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->font();
    const QFont asked = Style::font(AppStyle::kQuestionSize, Style::Weight::semibold);
    QCOMPARE(title.weight(), asked.weight());
    QCOMPARE(title.pointSizeF(), asked.pointSizeF());
    // Of the three kinds only the warning has a symbol of its own; a question is expected to carry
    // the same one as a notice.
    const QStyle::StandardPixmap symbol = icon == QMessageBox::Warning ? QStyle::SP_MessageBoxWarning
                                                                       : QStyle::SP_MessageBoxInformation;
    const int size = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box.get());
    // Rendered at the style's size and the box's pixel ratio so that both pictures have the same
    // dimensions. QImage's comparison also tells formats apart, so the box's picture is converted
    // to this one's before they are compared.
    const QImage expected =
        QApplication::style()->standardIcon(symbol).pixmap(QSize(size, size), box->devicePixelRatio()).toImage();
    QCOMPARE(box->iconPixmap().toImage().convertToFormat(expected.format()), expected);
    for (QAbstractButton *button : box->buttons())
        QVERIFY2(button->icon().isNull(), qPrintable(button->text()));
}

// A warning box's symbol (a destructive question's, a failure's) wears the
// theme's warning amber on every bundled skin, never the skin's accent:
// its ink is read back from the box's own picture.
void TestAppStyle::warningSymbolWearsTheWarningColour()
{
    AppStyle::install();
    QWidget host;
    host.resize(700, 500);
    host.show();
    // Allows 3 steps of 255 on each channel for rounding: #F0A020 and #F2A01E are near, #F0A020
    // and #F4A020 are not.
    const auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
    };
    // The skin store is shared with the tests that follow, so the skin in use is noted here and
    // applied again after the loop.
    const QString before = SkinStore::shared().current().id;
    const QList<UISkin> skins = SkinStore::shared().skins();
    QVERIFY(skins.size() > 2);
    for (const UISkin &skin : skins) {
        SkinStore::shared().apply(skin.id, false);
        const std::unique_ptr<QMessageBox> box(AlertBox::make(&host, QMessageBox::Warning, QStringLiteral("Delete this agent?"),
                                                              QStringLiteral("Its memory goes with it.")));
        box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        box->addButton(QMessageBox::Cancel);
        const QImage icon = box->iconPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        // The symbol's fill: its fully opaque pixels.
        QColor ink;
        // Partly transparent edge pixels would give a colour that is not quite the fill's, so they
        // are passed over. Both loops stop at the first opaque pixel, because `ink` is valid from
        // then on.
        for (int y = 0; y < icon.height() && !ink.isValid(); ++y)
            for (int x = 0; x < icon.width() && !ink.isValid(); ++x)
                if (qAlpha(icon.pixel(x, y)) == 255)
                    ink = QColor(icon.pixel(x, y));
        QVERIFY2(ink.isValid(), qPrintable(skin.id));
        QVERIFY2(near(ink, MirlTheme::warning()), qPrintable(skin.id + QStringLiteral(": ") + ink.name()));
        // This binds the skins as well: one whose accent lies within 3 steps of the warning colour
        // on every channel would fail here.
        QVERIFY2(!near(ink, MirlTheme::accent()), qPrintable(skin.id));
        if (skin.id == kDark || skin.id == kLight) {
            box->show();
            QVERIFY(QTest::qWaitForWindowExposed(box.get()));
            saveShot(box.get(), QStringLiteral("warning-box-") + skin.id);
        }
    }
    SkinStore::shared().apply(before, false);
}

void TestAppStyle::pathsKeepWhatTellsThemApart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("widthInChars"); // in the width of "M"
    // "*" stands for a result whose exact text is not laid down; for such rows the test checks
    // only the width, the ellipsis and, where there is a folder, which parts remain.
    QTest::addColumn<QString>("shown");
    QTest::newRow("fits") << "Skills/theme-tuning/SKILL.md" << 40 << "Skills/theme-tuning/SKILL.md";
    QTest::newRow("first folder goes") << "Skills/theme-tuning/SKILL.md" << 24 << "…/theme-tuning/SKILL.md";
    // 27 characters have to fit in 24. Dropping "a/" still gives 27 because "…/" takes its place,
    // dropping "b/" too gives 25, and only without "c/" does it come down to 23.
    QTest::newRow("folders go from the start") << "a/b/c/theme-tuning/SKILL.md" << 24 << "…/theme-tuning/SKILL.md";
    QTest::newRow("a trailing slash") << "build/cache/node_modules/" << 16 << "…/node_modules/";
    // "…/theme-tuning/SKILL.md" is 23 characters and no longer fits in 18, so the folder's own
    // name has to be cut in the middle. "…/" and "/SKILL.md" take 11, which leaves 7 for it.
    QTest::newRow("narrower: the folder keeps its ends") << "Skills/theme-tuning/SKILL.md" << 18 << "*";
    QTest::newRow("no folder") << "a-very-long-file-name.txt" << 12 << "*";
}

// A long pattern of Settings › Git Ignore is shortened so that the folder
// that tells two skills apart stays in view.
void TestAppStyle::pathsKeepWhatTellsThemApart()
{
    QFETCH(QString, path);
    QFETCH(int, widthInChars);
    QFETCH(QString, shown);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFontMetrics metrics(mono);
    // Counting in widths of "M" gives whole columns only because the font is a fixed-width one.
    const int width = metrics.horizontalAdvance(QLatin1Char('M')) * widthInChars;
    const QString elided = TextStyles::elidePath(path, metrics, width);
    QVERIFY2(metrics.horizontalAdvance(elided) <= width, qPrintable(elided));
    if (shown != u"*") {
        QCOMPARE(elided, shown);
        return;
    }
    QVERIFY2(elided.contains(QStringLiteral("…")), qPrintable(elided));
    // These parts are written for theme-tuning/SKILL.md, the only path with a folder among the "*"
    // rows; another such row would need its own.
    if (path.contains(QLatin1Char('/'))) {
        // The name stays whole, and the folder's start and end show.
        QVERIFY2(elided.endsWith(QStringLiteral("/SKILL.md")) && elided.contains(QStringLiteral("/th"))
                     && elided.contains(QStringLiteral("ng/")),
                 qPrintable(elided));
    }
}

// A combo box's list, short (a menu over the box) or long (a list dropped
// below it that scrolls), is rounded glass with its rows in from the ends:
// no square corners, no rows against the edge.
void TestAppStyle::comboListsAreRoundedGlass()
{
    AppStyle::install();
    for (const QString &skin : {kDark, kLight}) {
        SkinStore::shared().apply(skin, false);
        // With 8 rows visible at most, 3 entries fit without scrolling and 40 do not, which covers
        // both forms of the list.
        for (const int count : {3, 40}) {
            QComboBox combo;
            for (int i = 0; i < count; ++i)
                combo.addItem(QStringLiteral("Family %1").arg(i));
            combo.setMaxVisibleItems(8);
            combo.resize(220, 28);
            combo.show();
            QVERIFY(QTest::qWaitForWindowExposed(&combo));
            combo.showPopup();
            QWidget *popup = combo.view()->window();
            QTRY_VERIFY(popup->isVisible());
            const QRegion mask = popup->mask();
            // Checked before the corners: a window without a mask reports an empty region, which
            // contains no corner either, so the loop below would pass on a square pop-up.
            QVERIFY(!mask.isEmpty());
            const QRect r = popup->rect();
            for (const QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
                QVERIFY(!mask.contains(corner));
            // The viewport is mapped into the pop-up's coordinates, as the view may lie several
            // widgets deep in it.
            const QRect rows(combo.view()->viewport()->mapTo(popup, QPoint()), combo.view()->viewport()->size());
            // QRect::bottom() is the last row inside the rectangle, so the difference is the count
            // of rows beneath: in a pop-up 100 high, 99 - 93 leaves 6.
            QVERIFY2(rows.top() >= AppStyle::kMenuPadding && r.bottom() - rows.bottom() >= AppStyle::kMenuPadding,
                     qPrintable(QStringLiteral("rows %1…%2 of %3").arg(rows.top()).arg(rows.bottom()).arg(r.height())));
            saveShot(popup, QStringLiteral("app_style_combo_list_%1_%2").arg(skin).arg(count));
            combo.hidePopup();
        }
    }
}

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a .cpp file and not in a header.
QTEST_MAIN(TestAppStyle)
#include "tst_app_style.moc"
