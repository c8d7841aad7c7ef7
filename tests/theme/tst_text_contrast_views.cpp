// Text read back from the whole main window's own paint, place by place,
// under every bundled skin and two packs of extreme colours, with the stage
// on (the shipped photograph, a plain white and a plain black still) and
// hidden: the title band's icons, the welcome hero, the composer's
// placeholder and the tray's chips, a finished reply with a table and a code
// block, its date and its "Play" pill, the compaction divider, the folded tool
// step and the lane fold with "Accept and thank"; and the
// Account and Imagine pages of Settings (body text, captions, a button that
// cannot be used now) with the stage on and hidden. Each text's glyph colour against the most common colour around it must reach the
// contrast its role needs.
#include "ContrastReading.h"
#include "SessionFixture.h"
#include "app/MirlMacApp.h"
#include "app/SettingsWindow.h"
#include "chat/views/CodeBlockView.h"
#include "chat/views/CompactionMarkerRow.h"
#include "chat/views/SpeakControl.h"
#include "composer/views/TrayChip.h"
#include "chat/views/FoldToggle.h"
#include "chat/views/FoldedLaneReply.h"
#include "chat/views/FoldedTools.h"
#include "chat/views/MarkdownTextView.h"
#include "chat/views/ReplyFooter.h"
#include "kit/RowControls.h"
#include "chat/views/WelcomeCards.h"
#include "composer/views/ComposerInputCard.h"
#include "kit/PromptField.h"
#include "imagine/views/ImagineCanvas.h"
#include "imagine/ImagineStore.h"
#include "imagine/ImagineLibrary.h"
#include "kit/ActionButton.h"
#include "kit/StyledLabel.h"
#include "settings/views/SettingsView.h"
#include "support/Shots.h"
#include "kit/CapsuleChip.h"
#include "kit/IconButton.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/Style.h"
#include "kit/StageBackdrop.h"
#include "window/MainContent.h"
#include "window/MainWindow.h"
#include "window/TitlebarControls.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QDir>
#include <QTest>

using namespace ContrastReading;

namespace {

enum class Place { titleBand, welcome, composer, reply, toolStep, laneFold, imagine, settingsAccount, settingsImagine, focusRing };

QString placeName(Place p)
{
    switch (p) {
    case Place::titleBand:
        return QStringLiteral("title band");
    case Place::welcome:
        return QStringLiteral("welcome");
    case Place::composer:
        return QStringLiteral("composer");
    case Place::reply:
        return QStringLiteral("reply");
    case Place::toolStep:
        return QStringLiteral("tool step");
    case Place::laneFold:
        return QStringLiteral("lane fold");
    case Place::imagine:
        return QStringLiteral("imagine");
    case Place::settingsAccount:
        return QStringLiteral("settings account");
    case Place::settingsImagine:
        return QStringLiteral("settings imagine");
    case Place::focusRing:
        return QStringLiteral("focus ring");
    }
    return {};
}

// One text to read: where it is in the window, what it is, and the contrast it needs.
struct Text
{
    QRect area;
    QString what;
    double minimum;
};

ChatMessage message(MessageRole role, const QString &content, int minute)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.content = content;
    m.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600 + 60 * minute);
    return m;
}

// How often and how long a picture of the window is taken again until two agree.
constexpr int kSettleTries = 12;
constexpr int kSettleAgreements = 2;
// How long the reply session is left to come to rest on its first showing (ms).
constexpr int kFirstShowingMs = 1500;
constexpr int kSettleWait = 30;


bool isSettings(Place p)
{
    return p == Place::settingsAccount || p == Place::settingsImagine;
}

QRect areaOf(const QWidget *w, const QWidget *window)
{
    return QRect(w->mapTo(window, QPoint()), w->size());
}

bool shown(const QWidget *w)
{
    return w && w->isVisible() && !w->visibleRegion().isEmpty();
}

} // namespace

class TestTextContrastViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void place_data();
    void place();

private:
    QList<Text> texts(Place place) const;
    void rings(QWidget *window, Place place);
    void select(const QUuid &session);
    void showImagine(bool show);

    std::unique_ptr<SessionFixture> m_fixture;
    std::unique_ptr<MirlMacApp> m_app;
    Stills m_stills;
    QUuid m_empty;
    QUuid m_reply;
    Stage m_stage = Stage::photo; // the stage of the last row
    QImage m_shot;  // the last picture of the window
    QString m_shown; // what it shows: skin, stage and session
    QPointer<SettingsWindow> m_settings; // open once a settings row runs
    bool m_imagineShown = false;
};

void TestTextContrastViews::initTestCase()
{
    MotionPreference::shared().setReduceMotion(true);
    m_fixture = std::make_unique<SessionFixture>();
    QDir().mkpath(SkinStore::userSkinsFolder());
    writeExtremePacks();
    SkinStore::resetShared();
    m_stills.make(m_fixture->folder(QStringLiteral("stills")));

    // A session with nothing said yet (the welcome hero) and one whose last
    // turn folded its tool calls, answered with a table and a code block, and
    // heard back from one of its lanes.
    Conversation empty = SessionFixture::session(QStringLiteral("Fresh start"));
    Conversation reply = SessionFixture::session(QStringLiteral("Parser tidy-up"));
    Conversation lane = SessionFixture::session(QStringLiteral("Docs lane"));
    lane.parentSessionID = reply.id;
    lane.laneLabel = QStringLiteral("Docs");
    ChatMessage ask = message(MessageRole::user, QStringLiteral("Tidy the parser and tell me what changed."), 0);
    ChatMessage compacted = message(MessageRole::compaction, QStringLiteral("Earlier turns summarised"), 0);
    ChatMessage read = message(MessageRole::assistant, QStringLiteral("Reading the parser first."), 1);
    read.toolCalls = QList<ToolCallRecord>{{QStringLiteral("call_1"), QStringLiteral("read_file"),
                                            QStringLiteral("{\"path\":\"src/Parser.cpp\"}")}};
    ChatMessage result = message(MessageRole::tool, QStringLiteral("(file contents)"), 2);
    result.toolCallId = QStringLiteral("call_1");
    ChatMessage answer = message(MessageRole::assistant,
                                 QStringLiteral("The parser now reads one line at a time.\n\n"
                                                "| Part | Lines |\n|---|---|\n| reader | 120 |\n| states | 48 |\n\n"
                                                "```cpp\nwhile (next(line))\n    feed(line);\n```\n\nThe build passes.\n\n[Parser notes](https://example.com/notes)"),
                                 3);
    ChatMessage report = message(MessageRole::user,
                                 QStringLiteral("Lane report from Docs.\n\nThe guide now names every option."), 4);
    report.stageKind = StageKind::laneReport;
    reply.messages = {ask, compacted, read, result, answer, report};
    m_fixture->writeSessions({empty, reply, lane}, reply.id);
    m_empty = empty.id;
    m_reply = reply.id;
    // The stage's floor follows the applied skin, as in the app.
    BackgroundSettings::Environment stage;
    stage.clock = &m_fixture->clock;
    m_fixture->background = std::make_unique<BackgroundSettings>(stage);
    AppViewModel &model = m_fixture->make();
    model.setShowOnboarding(false);
    m_app = std::make_unique<MirlMacApp>(MirlMacApp::Setup{&model, false, nullptr});
    m_app->start();
    MainWindow &window = *m_app->mainWindow();
    window.resize(1180, 860);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The stage settled on a still before the first row.
    ContrastReading::setStage(*m_fixture->background, m_stills, Stage::photo);
    QTest::qWait(300);
    // The reply's first showing lays its rows out and scrolls to its end over
    // several turns; let it come to rest once here, so the first row reads
    // the pane as every later one does.
    select(m_reply);
    QTest::qWait(kFirstShowingMs);
}

void TestTextContrastViews::cleanupTestCase()
{
    if (m_settings)
        m_settings->close();
    m_app.reset();
}

// The Imagine screen with a still on its canvas, or the chat.
void TestTextContrastViews::showImagine(bool show)
{
    AppViewModel &model = m_app->appModel();
    if (!show) {
        if (m_imagineShown)
            model.enterBuild();
        m_imagineShown = false;
        return;
    }
    m_imagineShown = true;
    ImagineStore &store = ImagineStore::shared();
    if (store.items().isEmpty()) {
        ImagineResult item;
        item.id = QUuid::createUuid();
        item.prompt = QStringLiteral("A lighthouse at dusk over a calm sea");
        item.aspect = ImagineAspect::landscape;
        item.createdAt = QDateTime::currentDateTimeUtc();
        item.model = QStringLiteral("mirl-imagine-image-2.0");
        item.authSource = QStringLiteral("oauth");
        QDir().mkpath(store.library().galleryDir());
        const QString path = store.library().galleryDir() + QStringLiteral("/contrast-still.png");
        QImage still(640, 360, QImage::Format_RGB32);
        still.fill(QColor(70, 90, 120));
        QVERIFY(still.save(path));
        item.fileURL = QUrl::fromLocalFile(path);
        store.setItems({item});
        store.select(item.id);
    }
    model.enterImagine();
    QTest::qWait(60);
}

void TestTextContrastViews::select(const QUuid &session)
{
    AppViewModel &model = m_app->appModel();
    if (model.conversations()->selectedConversationID() != session) {
        model.selectSessionFromRail(session);
        QTest::qWait(60);
    }
    QApplication::processEvents();
}

// Every place under every skin and stage; rows run stage by stage and skin by
// skin, so a row changes only what it must.
void TestTextContrastViews::place_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<Place>("place");
    // CTest runs the bright stages and the dark ones as two programs side by
    // side (MIRL_CONTRAST_STAGES=bright or dark); by hand, all of them.
    const QByteArray half = qgetenv("MIRL_CONTRAST_STAGES");
    for (const Stage stage : kStages)
        for (const QString &id : skinIds())
            for (const Place place : {Place::titleBand, Place::composer, Place::reply, Place::toolStep,
                                      Place::laneFold, Place::focusRing, Place::welcome, Place::settingsAccount,
                                      Place::settingsImagine})
                // Settings lie on their own window's surface: read with the stage on and hidden.
                if ((half.isEmpty() || (half == "bright") == (stage == Stage::photo || stage == Stage::white))
                    && (!isSettings(place) || stage == Stage::photo || stage == Stage::hidden))
                    QTest::newRow(qPrintable(QStringLiteral("%1/%2/%3").arg(id, stageName(stage), placeName(place))))
                        << id << stage << place;
    // The Imagine screen last, so the chat's rows need not wait for it to
    // give way: its still's caption, which lies straight on the stage.
    for (const Stage stage : kStages)
        for (const QString &id : skinIds())
            if (half.isEmpty() || (half == "bright") == (stage == Stage::photo || stage == Stage::white))
                QTest::newRow(qPrintable(QStringLiteral("%1/%2/imagine").arg(id, stageName(stage))))
                    << id << stage << Place::imagine;
}

QList<Text> TestTextContrastViews::texts(Place place) const
{
    const QWidget *window = isSettings(place) ? static_cast<const QWidget *>(m_settings) : m_app->mainWindow();
    const QWidget *stage = m_app->mainWindow()->content()->stage();
    QList<Text> out;
    switch (place) {
    case Place::imagine:
        // The still's prompt and the meta line under it ("16:9 · Pellumbra · 2.0").
        for (const ImagineCaption *caption : window->findChildren<ImagineCaption *>())
            if (shown(caption)) {
                int promptBottom = 0;
                for (const QWidget *child : caption->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                    if (child != caption->actionChip() && child->isVisible()) {
                        promptBottom = std::max(promptBottom, child->geometry().bottom() + 1);
                        out.append({areaOf(child, window), QStringLiteral("still's prompt"), TextContrast::kBodyMinimum});
                    }
                const int metaBottom = caption->actionChip() && caption->actionChip()->isVisible()
                    ? caption->actionChip()->geometry().top()
                    : caption->height();
                out.append({QRect(caption->mapTo(window, QPoint(0, promptBottom)),
                                  QSize(caption->width(), metaBottom - promptBottom)),
                            caption->metaTexts().join(QStringLiteral(" · ")), TextContrast::kBodyMinimum});
            }
        break;
    case Place::settingsAccount:
    case Place::settingsImagine:
        // Body text and captions (tertiary hints 3:1), and the labels of
        // buttons that cannot be used now (3:1).
        for (const StyledLabel *label : window->findChildren<StyledLabel *>())
            if (shown(label) && !label->text().isEmpty())
                out.append({areaOf(label, window), label->text(),
                            label->color() == MirlTheme::textTertiary() ? TextContrast::kSoftMinimum
                                                                        : TextContrast::kBodyMinimum});
        for (const ActionButton *button : window->findChildren<ActionButton *>())
            if (shown(button) && !button->isEnabled())
                out.append({areaOf(button, window).adjusted(4, 4, -4, -4), button->text(), TextContrast::kSoftMinimum});
        break;
    case Place::titleBand:
        // Icons are controls: 3:1 on what lies under the band.
        for (const QWidget *band : window->findChildren<QWidget *>())
            if (qobject_cast<const TitlebarLeadingControls *>(band) || qobject_cast<const TitlebarToolButtons *>(band))
                for (const IconButton *icon : band->findChildren<IconButton *>())
                    if (shown(icon) && icon->isEnabled())
                        out.append({areaOf(icon, window), icon->accessibleName(), TextContrast::kSoftMinimum});
        break;
    case Place::welcome:
        for (const WelcomeHero *hero : stage->findChildren<WelcomeHero *>()) {
            if (!shown(hero))
                continue;
            // The title and blurb: the card above its row of capsules.
            int chipsTop = int(hero->cardRect().bottom());
            for (const CapsuleChip *chip : hero->findChildren<CapsuleChip *>()) {
                if (shown(chip))
                    chipsTop = std::min(chipsTop, chip->geometry().top());
                if (shown(chip))
                    out.append({areaOf(chip, window).adjusted(chip->height() / 2, chip->height() / 4,
                                                             -chip->height() / 2, -chip->height() / 4),
                                chip->title(), TextContrast::kBodyMinimum});
            }
            const QRect card = hero->cardRect().toAlignedRect();
            const QRect words(card.left() + 16, card.top() + int(WelcomeHero::kIconSize) + 24, card.width() - 32,
                              chipsTop - card.top() - int(WelcomeHero::kIconSize) - 28);
            out.append({words.translated(hero->mapTo(window, QPoint())), QStringLiteral("title and blurb"),
                        TextContrast::kBodyMinimum});
        }
        break;
    case Place::composer:
        for (const ComposerInputCard *card : stage->findChildren<ComposerInputCard *>())
            if (shown(card) && card->field()) {
                const QRect field = card->field()->geometry();
                const QRect line(field.left(), field.top(), std::min(field.width(), 260),
                                 QFontMetrics(card->field()->font()).height());
                out.append({line.translated(card->mapTo(window, QPoint())), QStringLiteral("placeholder"),
                            TextContrast::kSoftMinimum});
            }
        // The tray's chips: project, permission, model and context.
        for (const TrayChip *chip : stage->findChildren<TrayChip *>())
            if (shown(chip) && !chip->isWarning() && !chip->title().isEmpty())
                out.append({areaOf(chip, window).adjusted(int(TrayChip::kPaddingX), 2, -int(TrayChip::kPaddingX), -2),
                            chip->title(), TextContrast::kBodyMinimum});
        break;
    case Place::reply:
        // Each block of the reply on its own: the paragraphs and the table.
        for (const MarkdownTextView *text : stage->findChildren<MarkdownTextView *>())
            if (shown(text) && text->source().contains(QLatin1String("| reader |")))
                for (int i = 0; i < text->blocks().size(); ++i)
                    if (text->blocks()[i].kind != MarkdownBlock::Kind::code)
                        out.append({text->blockRect(i).toAlignedRect().translated(text->mapTo(window, QPoint())),
                                    text->blocks()[i].kind == MarkdownBlock::Kind::table ? QStringLiteral("table")
                                                                                        : text->blocks()[i].text,
                                    TextContrast::kBodyMinimum});
        for (const CodeBlockView *code : stage->findChildren<CodeBlockView *>())
            if (shown(code))
                out.append({areaOf(code, window).adjusted(8, 8, -40, -4), QStringLiteral("code"), TextContrast::kBodyMinimum});
        for (const ReplyFooter *footer : stage->findChildren<ReplyFooter *>())
            if (shown(footer)) {
                out.append({footer->timeRect().toAlignedRect().translated(footer->mapTo(window, QPoint())),
                            QStringLiteral("reply's date"), TextContrast::kBodyMinimum});
                if (const QAbstractButton *pill = footer->speakControl()->pill(); shown(pill))
                    out.append({areaOf(pill, window).adjusted(pill->height() / 2, 3, -pill->height() / 4, -3),
                                QStringLiteral("Play"), TextContrast::kBodyMinimum});
            }
        for (const CompactionMarkerRow *marker : stage->findChildren<CompactionMarkerRow *>())
            if (shown(marker)) {
                const QFontMetrics fm(Style::font(CompactionMarkerRow::kFontSize, Style::Weight::medium));
                const int labelWidth = fm.horizontalAdvance(marker->label()) + 4;
                const QRect label((marker->width() - labelWidth) / 2, 0, labelWidth, marker->height());
                out.append({label.translated(marker->mapTo(window, QPoint())), QStringLiteral("compaction divider"),
                            TextContrast::kBodyMinimum});
            }
        break;
    case Place::toolStep:
        for (const FoldedTools *tools : stage->findChildren<FoldedTools *>())
            if (shown(tools)) {
                for (const FoldToggle *toggle : tools->findChildren<FoldToggle *>())
                    if (shown(toggle))
                        out.append({areaOf(toggle, window), QStringLiteral("tool step's title"), TextContrast::kBodyMinimum});
                for (const InkLabel *line : tools->findChildren<InkLabel *>())
                    if (shown(line))
                        out.append({areaOf(line, window), QStringLiteral("tool step's line"), TextContrast::kBodyMinimum});
            }
        break;
    case Place::focusRing:
        break; // read in `rings`
    case Place::laneFold:
        for (const FoldedLaneReply *fold : stage->findChildren<FoldedLaneReply *>())
            if (shown(fold)) {
                for (const FoldToggle *toggle : fold->findChildren<FoldToggle *>())
                    if (shown(toggle))
                        out.append({areaOf(toggle, window), QStringLiteral("lane fold's title"), TextContrast::kBodyMinimum});
                for (const GlassControl *control : fold->findChildren<GlassControl *>())
                    if (shown(control) && control->text() == u"Accept and thank")
                        out.append({areaOf(control, window), control->text(), TextContrast::kBodyMinimum});
            }
        break;
    }
    return out;
}

// The focus ring round controls of every kind, over the stage and the glass:
// a title-band icon, a tray chip, a tool step, the session list's row, the
// transcript itself; in Settings the accent-filled "Done".
void TestTextContrastViews::rings(QWidget *window, Place place)
{
    // The keys are in the window that is read.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QList<QWidget *> stops;
    const auto first = [&](auto *found) {
        if (found)
            stops.append(found);
    };
    if (place == Place::settingsAccount) {
        for (ActionButton *button : window->findChildren<ActionButton *>())
            if (button->accessibleName() == u"Done")
                first(button);
    } else {
        const QWidget *stage = m_app->mainWindow()->content()->stage();
        first(window->findChild<TitlebarLeadingControls *>()->findChild<IconButton *>());
        for (TrayChip *chip : stage->findChildren<TrayChip *>())
            if (chip->isVisible() && chip->accessibleName().startsWith(u"Permissions")) {
                first(chip);
                break;
            }
        first(stage->findChild<FoldToggle *>());
        first(window->findChild<QWidget *>(QStringLiteral("sessionList")));
        first(stage->findChild<QScrollArea *>(QStringLiteral("stageScroll")));
    }
    QVERIFY(!stops.isEmpty());
    for (QWidget *stop : std::as_const(stops)) {
        stop->setFocus(Qt::TabFocusReason);
        const RingReading ring = readRing(window, stop);
        const QString what = stop->accessibleName() + QStringLiteral("'s ring");
        QVERIFY2(ring.pixels > 0, qPrintable(what + QStringLiteral(" does not show")));
        QVERIFY2(ring.reading.ratio >= TextContrast::minimum(TextContrast::Role::focusRing) - kAntialiasSlack,
                 qPrintable(describe(ring.reading, what)));
        stop->clearFocus();
    }
    QApplication::processEvents();
}

void TestTextContrastViews::place()
{
    QFETCH(QString, skin);
    QFETCH(Stage, stage);
    QFETCH(Place, place);
    // A new still reaches the window's backdrop (what text straight on the
    // stage reads against) once the stage has drawn it.
    StageBackdrop *backdrop = StageBackdrop::of(m_app->mainWindow());
    const qint64 before = backdrop->picture().cacheKey();
    const bool stillBefore = m_fixture->background->isEnabled();
    ContrastReading::setStage(*m_fixture->background, m_stills, stage);
    if (stage != Stage::hidden && (stage != m_stage || !stillBefore))
        (void)QTest::qWaitFor([&] { return backdrop->picture().cacheKey() != before; }, mirl::test::patient(2000));
    m_stage = stage;
    if (SkinStore::shared().current().id != skin) {
        SkinStore::shared().apply(skin, false);
        QTest::qWait(20);
    }
    select(place == Place::welcome ? m_empty : m_reply);
    showImagine(place == Place::imagine);
    QWidget *window = m_app->mainWindow();
    if (isSettings(place)) {
        if (!m_settings) {
            m_settings = m_app->openSettings();
            QVERIFY(QTest::qWaitForWindowExposed(m_settings));
        }
        auto *view = qobject_cast<SettingsView *>(m_settings->content());
        QVERIFY(view);
        view->setTab(place == Place::settingsAccount ? SettingsTab::account : SettingsTab::imagine);
        window = m_settings;
    }
    // Without the focus ring, whose edge is no text.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    QApplication::processEvents();
    // Places of one session under one skin and stage are read from one picture.
    const QString view = isSettings(place) || place == Place::imagine ? placeName(place)
        : place == Place::welcome                                   ? u"welcome"_qs
                                                                    : u"reply"_qs;
    const QString shown = QStringLiteral("%1/%2/%3").arg(skin, stageName(stage), view);
    if (shown != m_shown) {
        // The window at rest: the stage's floor under the rows follows a new
        // still once its luminance is known, and a pane that has just opened
        // a session scrolls to its end, so paint until three grabs in a row
        // agree (on a busy machine two can agree before the last step lands).
        m_shot = window->grab().toImage();
        int agreeing = 0;
        for (int i = 0; i < kSettleTries && agreeing < kSettleAgreements; ++i) {
            QTest::qWait(kSettleWait);
            const QImage again = window->grab().toImage();
            agreeing = again == m_shot ? agreeing + 1 : 0;
            m_shot = again;
        }
        m_shown = shown;
        saveShot(m_shot, QStringLiteral("views_%1_%2_%3").arg(skin, stageName(stage), view));
    }
    if (place == Place::focusRing || place == Place::settingsAccount) {
        rings(window, place);
        if (place == Place::focusRing)
            return;
    }
    // Where each text is, asked once the window is at rest: a pane that has
    // just opened a session may still scroll to its end while it settles.
    const QList<Text> found = texts(place);
    QVERIFY2(!found.isEmpty(), qPrintable(placeName(place) + QStringLiteral(" shows no text to read")));
    const QImage &shot = m_shot;
    for (const Text &text : found) {
        const Reading r = read(shot, text.area);
        QVERIFY2(r.ratio >= text.minimum - kAntialiasSlack, qPrintable(describe(r, text.what)));
    }
}

QTEST_MAIN(TestTextContrastViews)
#include "tst_text_contrast_views.moc"
