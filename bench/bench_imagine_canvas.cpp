// Main-thread stalls of the Imagine canvas: a store change that does not
// touch the canvas item (typing in the prompt reaches every view of the
// store), switching the canvas between two large stills, and resizing the
// canvas, each measured as the event-loop turn that follows it.
#include "imagine/views/ImagineCanvas.h"
#include "imagine/ImagineLibrary.h"
#include "imagine/ImagineStore.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "service/PellumbraAuth.h"
#include "stage/BackgroundSettings.h"
#include "support/FrameTimes.h"
#include "theme/MotionPreference.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QStandardPaths>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr double kFrameGoalMs = 16; // one frame at 60 Hz

// A large still in the gallery folder.
ImagineResult writeStill(ImagineStore &store, const QColor &colour)
{
    ImagineResult item;
    // The id comes first because the file name below is built from it; a fresh one per call keeps
    // two stills from sharing a file.
    item.id = QUuid::createUuid();
    item.prompt = QStringLiteral("A lighthouse on a basalt cliff at dusk, long exposure");
    item.aspect = ImagineAspect::threeTwo;
    item.createdAt = QDateTime::currentDateTimeUtc();
    QDir().mkpath(store.library().galleryDir());
    const QString path = store.library().galleryDir() + QStringLiteral("/") + imagineIdText(item.id) + QStringLiteral(".png");
    // 1536 × 1024 is the 3:2 shape that the item's aspect declares, so change the two together.
    QImage image(1536, 1024, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, colour.lighter(150));
    sky.setColorAt(1, colour.darker(200));
    p.fillRect(image.rect(), sky);
    // The painter has to let go of the image before it is saved.
    p.end();
    image.save(path);
    item.fileURL = QUrl::fromLocalFile(path);
    item.model = QStringLiteral("mirl-imagine-image-2.0");
    item.authSource = QStringLiteral("pellumbra");
    return item;
}

// Setup shared by the three benchmarks. Members are declared in dependency order, since auth is
// handed a raw pointer to secrets, the store one to auth, and the canvas is built on store, auth
// and background.
struct Canvas
{
    Canvas()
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
        store = std::make_unique<ImagineStore>(environment);
        background = std::make_unique<BackgroundSettings>();
        a = writeStill(*store, QColor(70, 110, 160));
        b = writeStill(*store, QColor(160, 90, 70));
        store->setItems({a, b});
        // Starts on a, so the first switch in the stills benchmark, which goes to b, is a real
        // change.
        store->select(a.id);
        canvas = std::make_unique<ImagineCanvas>(*store, *auth, *background);
        canvas->resize(1100, 760);
        canvas->show();
        for (int i = 0; i < 20; ++i)
            timedTurn(); // first layout and the first decode
    }
    // The canvas goes first, while the store, auth and background it was built on still exist,
    // whatever order the members are declared in.
    ~Canvas() { canvas.reset(); }

    std::unique_ptr<FileSecretStore> secrets;
    std::unique_ptr<PellumbraAuth> auth;
    std::unique_ptr<ImagineStore> store;
    std::unique_ptr<BackgroundSettings> background;
    std::unique_ptr<ImagineCanvas> canvas;
    ImagineResult a, b;
};

void BM_ImagineCanvasPromptTyping(benchmark::State &state)
{
    Canvas c;
    StallSamples stalls;
    QString prompt;
    for (auto _ : state) {
        // The letter follows from the length before the append: 0 gives a, 25 gives z, 26 gives a
        // again. The prompt is not cleared between iterations, so later ones carry a longer text.
        prompt += QLatin1Char('a' + prompt.size() % 26);
        c.store->setPrompt(prompt);
        // Only the turn after the change goes into the samples; work done inside setPrompt itself
        // counts only towards the benchmark's own time.
        stalls.add(timedTurn());
    }
    stalls.report(state);
    // The goal is held against the slowest turn, so a single long one counts.
    labelGoal(state, stalls, "max", kFrameGoalMs);
}
BENCHMARK(BM_ImagineCanvasPromptTyping)->Unit(benchmark::kMicrosecond);

void BM_ImagineCanvasSwitchStills(benchmark::State &state)
{
    Canvas c;
    StallSamples stalls;
    bool flip = false;
    for (auto _ : state) {
        c.store->select(flip ? c.a.id : c.b.id);
        flip = !flip;
        stalls.add(timedTurn());
    }
    stalls.report(state);
    labelGoal(state, stalls, "max", kFrameGoalMs);
}
BENCHMARK(BM_ImagineCanvasSwitchStills)->Unit(benchmark::kMicrosecond);

void BM_ImagineCanvasResize(benchmark::State &state)
{
    Canvas c;
    StallSamples stalls;
    int step = 0;
    for (auto _ : state) {
        // Width alternates between 1100 and 1160 while height cycles through 760, 790 and 820, so
        // six sizes pass before one repeats and neighbouring steps differ in both directions. Step
        // 0 is the size the constructor set.
        c.canvas->resize(1100 + (step % 2) * 60, 760 + (step % 3) * 30);
        ++step;
        stalls.add(timedTurn());
    }
    stalls.report(state);
    labelGoal(state, stalls, "max", kFrameGoalMs);
}
BENCHMARK(BM_ImagineCanvasResize)->Unit(benchmark::kMicrosecond);

} // namespace
