// Text read back from the views' own paint, under every bundled skin and two
// packs of extreme colours, with the stage on (the shipped photograph, a plain
// white and a plain black still) and hidden: each text's glyph colour against
// the most common colour around it must reach the contrast its role needs.
#include "ContrastReading.h"
#include "SessionFixture.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/StageBackground.h"
#include "support/Shots.h"
#include "kit/CapsuleChip.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/TextContrast.h"
#include "window/MainContent.h"
#include "session/SessionListModel.h"
#include "window/SessionListView.h"
#include "window/SidebarView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QTest>
#include <cmath>

using namespace ContrastReading;

class TestTextContrast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rule_data();
    void rule();
    void glass();
    void sidebar_data();
    void sidebar();
    void capsules_data();
    void capsules();

private:
    void setStage(Stage stage) { ContrastReading::setStage(*m_fixture->background, m_stills, stage); }

    std::unique_ptr<SessionFixture> m_fixture;
    std::unique_ptr<MainContent> m_content;
    SidebarView *m_sidebar = nullptr;
    StageBackground *m_stage = nullptr;
    Stills m_stills;
};

void TestTextContrast::initTestCase()
{
    m_fixture = std::make_unique<SessionFixture>();
    QDir().mkpath(SkinStore::userSkinsFolder());
    writeExtremePacks();
    SkinStore::resetShared();
    QVERIFY(skinIds().contains(QStringLiteral("white-on-white")));
    QVERIFY(skinIds().contains(QStringLiteral("linen-morning")));

    // Stills: plain white, plain black and the shipped photograph.
    m_stills.make(m_fixture->folder(QStringLiteral("stills")));
    Conversation a = SessionFixture::session(QStringLiteral("Parser tidy-up"));
    Conversation b = SessionFixture::session(QStringLiteral("Release notes"));
    b.updatedAt = QDateTime::currentDateTimeUtc().addDays(-9);
    m_fixture->writeSessions({a, b}, a.id);
    AppViewModel &app = m_fixture->make();
    m_content = std::make_unique<MainContent>(app);
    m_content->resize(1000, 720);
    m_stage = new StageBackground(*m_fixture->background);
    m_content->setStageBackground(m_stage);
    m_sidebar = new SidebarView(app);
    m_content->setSidebar(m_sidebar);
    m_content->show();
    QTest::qWait(20);
    m_sidebar->sessions().refresh();
}

// The rule on its own: the least lightness move, the hue kept, on both sides.
void TestTextContrast::rule_data()
{
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<QColor>("surface");
    QTest::addColumn<double>("minimum");
    QTest::newRow("orange on sea") << QColor(0xD0, 0x67, 0x3E) << QColor(0x4F, 0x6E, 0x70) << 4.5;
    QTest::newRow("tertiary on light glass") << QColor(0x93, 0x8B, 0x81) << QColor(0x88, 0x82, 0x7D) << 3.0;
    QTest::newRow("green on beige") << QColor(0x5A, 0x9E, 0x72) << QColor(0xC8, 0xBE, 0xAE) << 4.5;
    QTest::newRow("white on white") << QColor(Qt::white) << QColor(Qt::white) << 4.5;
    QTest::newRow("black on black") << QColor(Qt::black) << QColor(Qt::black) << 4.5;
    QTest::newRow("faded white on mid grey") << QColor::fromRgbF(1, 1, 1, 0.5f) << QColor(0x80, 0x80, 0x80) << 3.0;
    QTest::newRow("already reads") << QColor(0xF4, 0xF0, 0xEA) << QColor(0x24, 0x21, 0x1E) << 4.5;
}

void TestTextContrast::rule()
{
    QFETCH(QColor, ink);
    QFETCH(QColor, surface);
    QFETCH(double, minimum);
    const QColor mended = TextContrast::readable(ink, surface, minimum);
    QVERIFY2(TextContrast::contrast(mended, surface) >= minimum,
             qPrintable(QStringLiteral("%1 → %2").arg(ink.name(QColor::HexArgb), mended.name(QColor::HexArgb))));
    if (TextContrast::contrast(ink, surface) >= minimum)
        QCOMPARE(mended, ink);
    else if (mended.hslSaturation() > 40 && mended.lightness() > 30 && mended.lightness() < 225)
        QVERIFY(std::abs(mended.hslHue() - ink.hslHue()) <= 3);
    // Asked again, the same answer from the table.
    QCOMPARE(TextContrast::readable(ink, surface, minimum), mended);
}

// On dark glass, known only by its lightest, ink stays light: a dark ink that
// reads on the lightest would vanish where the glass is darker.
void TestTextContrast::glass()
{
    const QColor lightest(0x7A, 0x7A, 0x7A);
    for (const QColor &ink : {QColor(Qt::white), QColor(Qt::black), QColor(0x9A, 0x6A, 0x40), QColor(0xE0, 0xD8, 0xD0)}) {
        const QColor mended = TextContrast::readableOnGlass(ink, lightest, TextContrast::Role::primary);
        QVERIFY2(TextContrast::luminance(mended) > TextContrast::luminance(lightest), qPrintable(mended.name()));
        if (TextContrast::contrast(ink, lightest) >= TextContrast::kBodyMinimum && ink.lightness() > lightest.lightness())
            QCOMPARE(mended, ink);
    }
    // Where the light side can reach the minimum, it does.
    const QColor onGrey = TextContrast::readableOnGlass(QColor(0x60, 0x80, 0xA0), QColor(0x40, 0x40, 0x40),
                                                        TextContrast::Role::primary);
    QVERIFY(TextContrast::contrast(onGrey, QColor(0x40, 0x40, 0x40)) >= TextContrast::kBodyMinimum);
}

void TestTextContrast::sidebar_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<Stage>("stage");
    for (const Stage stage : {Stage::photo, Stage::white, Stage::black, Stage::hidden})
        for (const QString &id : skinIds())
            QTest::newRow(qPrintable(id + QLatin1Char('/') + stageName(stage))) << id << stage;
}

// The sidebar's list: the group headings ("Sessions", dates) are tertiary
// text (3:1), the session titles primary text (4.5:1).
void TestTextContrast::sidebar()
{
    QFETCH(QString, skin);
    QFETCH(Stage, stage);
    setStage(stage);
    SkinStore::shared().apply(skin, false);
    QApplication::processEvents();
    SessionListView &list = *m_sidebar->list();
    // Without the focus ring, whose edge is no text.
    list.clearFocus();
    QApplication::processEvents();
    const QImage shot = m_content->grab(m_content->sidebarSlot()->geometry()).toImage();
    saveShot(shot, QStringLiteral("sidebar_%1_%2").arg(skin, stageName(stage)));
    const QPoint listAt = list.viewport()->mapTo(m_content.get(), QPoint()) - m_content->sidebarSlot()->geometry().topLeft();
    const SessionListModel &rows = m_sidebar->sessions();
    int headings = 0, titles = 0;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const SessionRow &row = rows.row(i);
        const QRect rect = list.visualRect(list.model()->index(i, 0)).translated(listAt);
        if (rect.isEmpty())
            continue;
        if (row.kind == SessionRow::Kind::heading) {
            const Reading r = read(shot, rect.adjusted(4, 0, -4, 0));
            QVERIFY2(r.ratio >= TextContrast::kSoftMinimum - kAntialiasSlack, qPrintable(describe(r, row.text)));
            ++headings;
        } else if (row.kind == SessionRow::Kind::root) {
            // Inside the row's fill, clear of its rounded edge.
            // The title's glyphs, not a dark speck of the row's edge.
            const Reading r = read(shot, rect.adjusted(16, 4, -40, -4), MirlTheme::text());
            QVERIFY2(r.ratio >= TextContrast::kBodyMinimum - kAntialiasSlack, qPrintable(describe(r, row.title)));
            ++titles;
        }
    }
    QVERIFY(headings >= 1);
    QVERIFY(titles >= 2);
}

void TestTextContrast::capsules_data()
{
    sidebar_data();
}

// The welcome hero's capsules over the stage: "Pellumbra live" in the
// success green, "Open folder" in the secondary text, and an active chip in
// the accent, each as chip ink (4.5:1) on the capsule as painted.
void TestTextContrast::capsules()
{
    QFETCH(QString, skin);
    QFETCH(Stage, stage);
    SkinStore::shared().apply(skin, false);
    QWidget host;
    host.resize(420, 80);
    if (stage != Stage::hidden) {
        QImage picture(host.size(), QImage::Format_RGB32);
        picture.fill(stage == Stage::white ? Qt::white : Qt::black);
        if (stage == Stage::photo) {
            QPainter p(&picture);
            const QImage photo(m_stills.photo);
            p.drawImage(QRect(QPoint(), host.size()), photo, QRect(0, photo.height() / 3, photo.width(), photo.height() / 6));
        }
        StageBackdrop::of(&host)->setPicture(picture);
        QPalette palette;
        palette.setBrush(QPalette::Window, QBrush(picture));
        host.setPalette(palette);
    } else {
        QPalette palette;
        QColor floor = MirlTheme::bg();
        floor.setAlpha(255);
        palette.setColor(QPalette::Window, floor);
        host.setPalette(palette);
    }
    host.setAutoFillBackground(true);
    auto *live = new CapsuleChip(QStringLiteral("Pellumbra live"), QStringLiteral("bolt.fill"), &host);
    live->setTint(MirlTheme::success());
    auto *folder = new CapsuleChip(QStringLiteral("Open folder"), QStringLiteral("folder.fill"), &host);
    folder->setTint(MirlTheme::textSecondary());
    auto *active = new CapsuleChip(QStringLiteral("Build"), {}, &host);
    active->setCheckable(true);
    active->setChecked(true);
    live->move(10, 20);
    folder->move(live->x() + live->sizeHint().width() + 10, 20);
    active->move(folder->x() + folder->sizeHint().width() + 10, 20);
    for (CapsuleChip *chip : {live, folder, active})
        chip->resize(chip->sizeHint());
    host.show();
    QApplication::processEvents();
    const QImage shot = host.grab().toImage();
    saveShot(shot, QStringLiteral("capsules_%1_%2").arg(skin, stageName(stage)));
    for (CapsuleChip *chip : {live, folder, active}) {
        // The title's band, clear of the capsule's rim.
        const QRect g = chip->geometry();
        const QRect band(g.x() + g.height() / 2, g.y() + g.height() / 4, g.width() - g.height(), g.height() / 2);
        const Reading r = read(shot, band);
        QVERIFY2(r.ratio >= TextContrast::kBodyMinimum - kAntialiasSlack, qPrintable(describe(r, chip->title())));
    }
}

QTEST_MAIN(TestTextContrast)
#include "tst_text_contrast.moc"
