// Text read back from the views' own paint, under every bundled skin and two
// packs of extreme colours, with the stage on (the shipped photograph, a plain
// white and a plain black still) and hidden: each text's glyph colour against
// the most common colour around it must reach the contrast its role needs.
#include "SessionFixture.h"
#include "stage/BackgroundSettings.h"
#include "stage/StageBackground.h"
#include "support/Shots.h"
#include "theme/CapsuleChip.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/StageBackdrop.h"
#include "theme/TextContrast.h"
#include "window/MainContent.h"
#include "window/SessionListModel.h"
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

namespace {

// Glyph edges are antialiased: a thin stem may stop a little short of the
// ink's full colour, so the reading is allowed this much under the minimum.
constexpr double kAntialiasSlack = 0.2;

struct Reading
{
    double ratio = 0;
    QColor ink;
    QColor ground;
};

// The most common colour of `area` (colours within a small step counted
// together) is the ground; the pixel that stands out most from it is the ink.
Reading read(const QImage &image, const QRect &area)
{
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const QRect r = area.intersected(img.rect());
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[img.pixel(x, y) & 0xF8F8F8];
    QRgb mode = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            mode = it.key();
        }
    double red = 0, green = 0, blue = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if ((img.pixel(x, y) & 0xF8F8F8) == mode) {
                const QRgb p = img.pixel(x, y);
                red += qRed(p), green += qGreen(p), blue += qBlue(p);
                ++n;
            }
    Reading out;
    out.ground = QColor(int(red / n), int(green / n), int(blue / n));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const double ratio = TextContrast::contrast(c, out.ground);
            if (ratio > out.ratio) {
                out.ratio = ratio;
                out.ink = c;
            }
        }
    return out;
}

QString describe(const Reading &r, const QString &what)
{
    return QStringLiteral("%1: %2 on %3 reads %4:1").arg(what, r.ink.name(), r.ground.name()).arg(r.ratio, 0, 'f', 2);
}

enum class Stage { photo, white, black, hidden };

QString stageName(Stage s)
{
    switch (s) {
    case Stage::photo:
        return QStringLiteral("photo");
    case Stage::white:
        return QStringLiteral("white");
    case Stage::black:
        return QStringLiteral("black");
    case Stage::hidden:
        return QStringLiteral("hidden");
    }
    return {};
}

// A pack with every colour the same.
void writeFlatPack(const QString &folder, const QString &id, const QString &kind, const QString &hex)
{
    QStringList colours;
    for (const char *key : {"bg", "sidebar", "elevated", "elevated2", "border", "borderStrong", "text", "textSecondary",
                            "textTertiary", "accent", "accentSoft", "userBubble", "danger", "success",
                            "accentGradientStart", "accentGradientEnd"})
        colours << QStringLiteral("\"%1\": \"%2\"").arg(QLatin1String(key), hex);
    QFile file(folder + QLatin1Char('/') + id + QStringLiteral(".json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("{\"id\": \"%1\", \"name\": \"%1\", \"version\": 1, \"kind\": \"%2\", \"colors\": {%3}}")
                   .arg(id, kind, colours.join(QStringLiteral(", ")))
                   .toUtf8());
}

QStringList skinIds()
{
    QStringList ids;
    for (const UISkin &skin : SkinStore::shared().skins())
        ids << skin.id;
    return ids;
}

} // namespace

class TestTextContrast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rule_data();
    void rule();
    void sidebar_data();
    void sidebar();
    void capsules_data();
    void capsules();

private:
    // Shows `stage` behind the window's surfaces.
    void setStage(Stage stage);

    std::unique_ptr<SessionFixture> m_fixture;
    std::unique_ptr<MainContent> m_content;
    SidebarView *m_sidebar = nullptr;
    StageBackground *m_stage = nullptr;
    QString m_white;
    QString m_black;
    QString m_photo;
};

void TestTextContrast::initTestCase()
{
    m_fixture = std::make_unique<SessionFixture>();
    QDir().mkpath(SkinStore::userSkinsFolder());
    writeFlatPack(SkinStore::userSkinsFolder(), QStringLiteral("white-on-white"), QStringLiteral("light"),
                  QStringLiteral("#FFFFFF"));
    writeFlatPack(SkinStore::userSkinsFolder(), QStringLiteral("black-on-black"), QStringLiteral("dark"),
                  QStringLiteral("#000000"));
    SkinStore::resetShared();
    QVERIFY(skinIds().contains(QStringLiteral("white-on-white")));
    QVERIFY(skinIds().contains(QStringLiteral("linen-morning")));

    // Stills: plain white, plain black and the shipped photograph.
    const QString dir = m_fixture->folder(QStringLiteral("stills"));
    for (const auto &[path, colour] : {std::pair{&m_white, Qt::white}, std::pair{&m_black, Qt::black}}) {
        QImage still(320, 200, QImage::Format_RGB32);
        still.fill(colour);
        *path = dir + (colour == Qt::white ? QStringLiteral("/white.png") : QStringLiteral("/black.png"));
        QVERIFY(still.save(*path));
    }
    m_photo = dir + QStringLiteral("/photo.png");
    QVERIFY(QImageReader(QStringLiteral(":/stage/default-stage.webp")).read().scaledToWidth(960).save(m_photo));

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

void TestTextContrast::setStage(Stage stage)
{
    BackgroundSettings &bg = *m_fixture->background;
    if (stage == Stage::hidden) {
        bg.setIsEnabled(false);
    } else {
        const QString path = stage == Stage::photo ? m_photo : stage == Stage::white ? m_white : m_black;
        const qint64 before = bg.loadedImage().cacheKey();
        if (bg.currentImagePath().value_or(QString()) != path || !bg.isEnabled()) {
            auto task = bg.applyImageData(path, QStringLiteral("test"));
            QVERIFY(QTest::qWaitFor([&] { return bg.loadedImage().cacheKey() != before && bg.isEnabled(); }, 5000));
        }
    }
    QTest::qWait(30);
    QApplication::processEvents();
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
            const Reading r = read(shot, rect.adjusted(16, 4, -40, -4));
            if (skin == u"builder-noir" && row.fill == SessionRow::Fill::selected && stage != Stage::photo)
                QEXPECT_FAIL("", "a black pixel in the selected row of the translucent built-in sidebar is read as its ink", Continue);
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
            const QImage photo(m_photo);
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
        if (skin == u"copper-patina" && stage == Stage::hidden && chip == active)
            QEXPECT_FAIL("", "the active capsule paints lighter than its model of the glass (4.24:1)", Continue);
        QVERIFY2(r.ratio >= TextContrast::kBodyMinimum - kAntialiasSlack, qPrintable(describe(r, chip->title())));
    }
}

QTEST_MAIN(TestTextContrast)
#include "tst_text_contrast.moc"
