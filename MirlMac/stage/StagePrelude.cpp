#include "StagePrelude.h"

#include "BackgroundSettings.h"
#include "StageBackground.h"

#include <QFuture>
#include <QGuiApplication>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

namespace StagePrelude {

namespace {

struct Made
{
    QImage source;
    bool drifting = false;
    QColor veil;
    Prepared prepared;
    // The still scaled for the window, made beside the blurs.
    QFuture<QImage> fitted;
};

// Main thread only; the worker's result comes through the future. (A
// continuation not yet started counts as invalid, hence the flag.)
struct Pending
{
    QFuture<Made> future;
    bool active = false;
    bool backdropTaken = false;
    bool fittedTaken = false;
};
Pending &pending()
{
    static Pending p;
    return p;
}

} // namespace

void begin(const BackgroundSettings &settings, const QSize &windowSize)
{
    // Only a still the stage is about to show is worth preparing.
    if (!settings.isAwaitingLaunchStill() || windowSize.isEmpty())
        return;
    QFuture<QImage> still = settings.launchStill();
    // Read here, on the main thread; the worker only draws.
    const bool drifting = settings.animateKenBurns();
    const QColor veil = StageBackground::backdropVeil(settings.overlayOpacity());
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpr = screen ? screen->devicePixelRatio() : 1.0;
    pending() = {};
    pending().active = true;
    pending().future = still.then(QtFuture::Launch::Async, [drifting, veil, windowSize, dpr](const QImage &source) {
        Made made{source, drifting, veil, {}, {}};
        if (source.isNull())
            return made;
        made.fitted = QtConcurrent::run([source, windowSize, drifting, dpr] {
            return StageBackground::fittedStillOf(source, windowSize, drifting, dpr);
        });
        made.prepared.picture = StageBackground::backdropPictureOf(source, drifting, veil);
        made.prepared.backdrop = FrostBackdrop::fromPicture(made.prepared.picture, windowSize);
        made.prepared.backdrop.prepareBlurs();
        return made;
    });
}

namespace {

// The worker's result once both parts were handed out (or refused) is let go.
void releaseWhenTaken(Pending &p)
{
    if (p.backdropTaken && p.fittedTaken)
        p = {};
}

} // namespace

std::optional<Prepared> take(const QImage &source, bool drifting, const QColor &veil)
{
    Pending &p = pending();
    if (!p.active || p.backdropTaken || source.isNull())
        return std::nullopt;
    const Made made = p.future.result();
    p.backdropTaken = true;
    releaseWhenTaken(p);
    // The same still (not a copy that only looks alike), drift and veil.
    if (made.source.isNull() || made.source.cacheKey() != source.cacheKey() || made.drifting != drifting
        || made.veil != veil)
        return std::nullopt;
    return made.prepared;
}

std::optional<QImage> takeFittedStill(const QImage &source, const QSize &size)
{
    Pending &p = pending();
    if (!p.active || p.fittedTaken || source.isNull())
        return std::nullopt;
    const Made made = p.future.result();
    p.fittedTaken = true;
    releaseWhenTaken(p);
    if (made.source.isNull() || made.source.cacheKey() != source.cacheKey() || !made.fitted.isValid())
        return std::nullopt;
    QImage fitted = made.fitted.result();
    if (fitted.size() != size)
        return std::nullopt;
    return fitted;
}

} // namespace StagePrelude
