// Renders the stage views under a dark and a light skin into PNG files: the
// stage background (a generated photograph in its drift pose, under the veil)
// behind a frosted sidebar, with the wallpaper dock floating over it holding
// a strip of Imagine results: stage_views_gallery <output folder>.
#include "GalleryPhoto.h"
#include "imagine/GalleryThumbCache.h"
#include "imagine/ImagineStore.h"
#include "platform/UserDefaults.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/StageBackground.h"
#include "stage/views/WallpaperExpandedPanel.h"
#include "kit/FrostedSurface.h"
#include "theme/MotionPreference.h"
#include "theme/SkinStore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>

namespace {

// Keeps the event loop turning until `done` holds or `ms` milliseconds pass. A condition that
// already holds returns at once, with no events handled. Running out of time looks the same to the
// caller as success.
void waitFor(const std::function<bool()> &done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The image format follows from the suffix of `name`, and an existing file of that name is
// replaced.
bool save(const QImage &image, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    const bool ok = image.save(path);
    QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
    return ok;
}

// Writes one tinted PNG per item into `folder`. The items carry only file URLs, so the folder must
// outlast their use.
QList<ImagineResult> stills(const QString &folder, int count)
{
    QList<ImagineResult> items;
    for (int i = 0; i < count; ++i) {
        ImagineResult item;
        item.id = QUuid::createUuid();
        item.prompt = QStringLiteral("A lighthouse at dusk, take %1").arg(i + 1);
        item.kind = i == 1 ? ImagineMediaKind::video : ImagineMediaKind::still;
        QImage picture = photograph(QSize(256, 160));
        QPainter p(&picture);
        // The translucent tint tells the pictures apart: the hue moves on by 53 degrees each time,
        // so item 2 gets 106 and item 6 gets 318.
        p.fillRect(picture.rect(), QColor::fromHsv((i * 53) % 360, 180, 200, 90));
        p.end();
        const QString path = QDir(folder).filePath(QStringLiteral("still-%1.png").arg(i));
        picture.save(path);
        // The video's URL is still-1.png.mp4, while the picture itself is written to still-1.png;
        // no clip is made.
        item.fileURL = QUrl::fromLocalFile(item.isVideo() ? path + QStringLiteral(".mp4") : path);
        items.append(item);
    }
    return items;
}

// Builds a fresh window for one skin and paints it into an image. The window owns the three views,
// which go with it on return.
void sheet(BackgroundSettings &bg, ImagineStore &imagine, const QString &folder, const QString &skin)
{
    SkinStore::shared().apply(skin, false);
    QWidget window;
    window.resize(1280, 800);
    // Siblings stack in the order they are created, so the stage must come first, then the
    // sidebar, then the dock.
    auto *stage = new StageBackground(bg, &window);
    stage->setGeometry(window.rect());
    auto *sidebar = new FrostedSurface(MirlTheme::FrostRole::sidebar, FrostShape::roundedRect(0), &window);
    sidebar->setGeometry(0, 0, 260, 800);
    WallpaperExpandedPanel::Host host{[] { return StageMode::build; }, [] {}, [] {}, [](const ImagineResult &) {}};
    auto *dock = new WallpaperExpandedPanel(host, bg, imagine, nullptr, &window);
    dock->adjustSize();
    dock->move(window.width() - dock->width() - 40, 40);
    window.show();
    // The condition never holds, so this runs the full 1.5 seconds.
    waitFor([] { return false; }, 1500); // let the thumbnails decode
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    window.render(&image);
    save(image, folder, QStringLiteral("stage_views_%1.png").arg(skin));
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared ahead of the application and the stores, so the folder is removed only after they
    // are destroyed.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("stage-views-gallery");
    QDir().mkpath(folder);
    // Still pictures: the drift stands at its start pose.
    MotionPreference::shared().setReduceMotion(true);

    BackgroundSettings::Environment environment;
    environment.supportDir = home.path() + QStringLiteral("/support");
    BackgroundSettings bg(environment);
    waitFor([&] { return !bg.isDecodingImage(); });
    const QString photo = home.path() + QStringLiteral("/photo.png");
    photograph(QSize(1920, 1080)).save(photo);
    auto task = bg.applyImageData(photo, QStringLiteral("Imagine → stage wallpaper"));
    // Both conditions count: the decoding flag alone could read false with no picture loaded yet.
    waitFor([&] { return !bg.isDecodingImage() && !bg.loadedImage().isNull(); });
    bg.setIsEnabled(true);
    bg.setAnimateKenBurns(true);

    // The store below gets a pointer to this object, so it is declared first and destroyed later.
    UserDefaults defaults(home.path() + QStringLiteral("/defaults.json"));
    ImagineStore::Environment imagineEnvironment;
    imagineEnvironment.defaults = &defaults;
    ImagineStore imagine(imagineEnvironment);
    imagine.setItems(stills(home.path(), 7));

    sheet(bg, imagine, folder, QStringLiteral("basalt"));
    sheet(bg, imagine, folder, QStringLiteral("linen-morning"));
    return 0;
}
