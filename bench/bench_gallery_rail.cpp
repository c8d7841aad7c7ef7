// The gallery rail over a library of 2,000 stills, scrolled from top to
// bottom and back while the thumbnails of the rows coming into sight decode
// in the background, over a stage wallpaper that the rail's glass shows
// blurred. Each scroll step is one frame: the event-loop turn that
// follows it (the paint of the visible rows and any decodes that came back).
// Reports the frame times (p50/p99/max) and how many decodes ran.
#include "imagine/GalleryThumbCache.h"
#include "imagine/views/ImagineGalleryRail.h"
#include "imagine/ImagineLibrary.h"
#include "imagine/ImagineStore.h"
#include "imagine/views/ImagineView.h"
#include "platform/SecretStore.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "stage/BackgroundSettings.h"
#include "support/FrameTimes.h"
#include "theme/MotionPreference.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QStandardPaths>
#include <QThread>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kItems = 2000;
constexpr int kDistinct = 16;
constexpr int kScrollStep = 60; // points per frame, a brisk wheel

QByteArray picture(int seed)
{
    QImage image(1024, 768, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, image.width(), image.height());
    sky.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 170, 220));
    sky.setColorAt(1, QColor::fromHsv((seed * 47 + 160) % 360, 200, 80));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 30; ++i) {
        p.setBrush(QColor::fromHsv((i * 31 + seed * 13) % 360, 150, 230, 140));
        p.drawEllipse(QPointF((i * 577 + seed * 101) % 1024, (i * 313 + seed * 59) % 768), 20 + i % 7 * 12, 16 + i % 5 * 14);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

struct Rail
{
    Rail()
    {
        MotionPreference::shared().setReduceMotion(true);
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        secrets = std::make_unique<FileSecretStore>(data + QStringLiteral("/bench-secrets"));
        PellumbraAuth::Environment authEnvironment;
        authEnvironment.secrets = secrets.get();
        authEnvironment.openUrl = [](const QUrl &) {};
        auth = std::make_unique<PellumbraAuth>(authEnvironment);
        ImagineStore::Environment environment;
        environment.auth = auth.get();
        environment.thumbs = &thumbs;
        store = std::make_unique<ImagineStore>(environment);
        background = std::make_unique<BackgroundSettings>();
        QList<QByteArray> pictures;
        for (int i = 0; i < kDistinct; ++i)
            pictures << picture(i);
        QDir().mkpath(store->library().galleryDir());
        QList<ImagineResult> items;
        for (int i = 0; i < kItems; ++i) {
            ImagineResult item;
            item.id = QUuid::createUuid();
            item.prompt = QStringLiteral("still %1").arg(i);
            item.createdAt = QDateTime::currentDateTimeUtc();
            const QString path = store->library().galleryDir() + QStringLiteral("/") + imagineIdText(item.id) + QStringLiteral(".jpg");
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(pictures[i % kDistinct]);
            item.fileURL = QUrl::fromLocalFile(path);
            item.model = QStringLiteral("mirl-imagine-image-2.0");
            item.authSource = QStringLiteral("pellumbra");
            items << item;
        }
        store->setItems(items);
        // A still wallpaper behind the rail's glass.
        background->applyImageData(items.first().fileURL.toLocalFile(), QString());
        for (int i = 0; i < 400 && background->loadedImage().isNull(); ++i) {
            QThread::msleep(5);
            timedTurn();
        }
        ImagineView::Environment viewEnvironment;
        viewEnvironment.store = store.get();
        viewEnvironment.auth = auth.get();
        viewEnvironment.background = background.get();
        view = std::make_unique<ImagineView>(model, viewEnvironment);
        rail = new ImagineGalleryRail(*view, &thumbs);
        view->setGalleryRail(rail);
        view->resize(1100, 860);
        view->show();
        view->openGalleryTray();
        for (int i = 0; i < 20; ++i)
            timedTurn();
    }
    ~Rail() { view.reset(); }

    AppViewModel model;
    GalleryThumbCache thumbs;
    std::unique_ptr<FileSecretStore> secrets;
    std::unique_ptr<PellumbraAuth> auth;
    std::unique_ptr<ImagineStore> store;
    std::unique_ptr<BackgroundSettings> background;
    std::unique_ptr<ImagineView> view;
    ImagineGalleryRail *rail = nullptr;
};

void BM_GalleryRailScroll2000(benchmark::State &state)
{
    Rail r;
    // Arg 1: the empty-state hero dismissed, so the frames hold the rail's
    // own work alone; arg 0: the hero stays on the canvas beside the rail.
    r.store->setDidDismissEmptyHero(state.range(0) == 1);
    for (int i = 0; i < 10; ++i)
        timedTurn();
    StallSamples frames;
    QScrollBar *bar = r.rail->list()->verticalScrollBar();
    int direction = 1;
    for (auto _ : state) {
        int next = bar->value() + direction * kScrollStep;
        if (next > bar->maximum() || next < 0) {
            direction = -direction;
            next = bar->value() + direction * kScrollStep;
        }
        bar->setValue(next);
        frames.add(timedTurn());
    }
    frames.report(state);
    state.counters["Decodes"] = r.thumbs.decodesStarted();
    state.counters["RowsPerFrame"] = r.rail->list()->rowsPainted();
    state.counters["Wallpaper"] = r.background->loadedImage().isNull() ? 0 : 1;
}
// Top to bottom of 2,000 rows (about 36 frames per 1,000 points) and back.
BENCHMARK(BM_GalleryRailScroll2000)->Unit(benchmark::kMicrosecond)->Iterations(8000)->Arg(0)->Arg(1);

} // namespace
