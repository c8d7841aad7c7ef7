#include "StagePrelude.h"

#include "BackgroundSettings.h"
#include "StageBackground.h"

#include <QFuture>

namespace StagePrelude {

namespace {

struct Made
{
    QImage source;
    bool drifting = false;
    QColor veil;
    Prepared prepared;
};

// Main thread only; the worker's result comes through the future. (A
// continuation not yet started counts as invalid, hence the flag.)
struct Pending
{
    QFuture<Made> future;
    bool active = false;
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
    pending().active = true;
    pending().future = still.then(QtFuture::Launch::Async, [drifting, veil, windowSize](const QImage &source) {
        Made made{source, drifting, veil, {}};
        if (source.isNull())
            return made;
        made.prepared.picture = StageBackground::backdropPictureOf(source, drifting, veil);
        made.prepared.backdrop = FrostBackdrop::fromPicture(made.prepared.picture, windowSize);
        made.prepared.backdrop.prepareBlurs();
        return made;
    });
}

std::optional<Prepared> take(const QImage &source, bool drifting, const QColor &veil)
{
    Pending &p = pending();
    if (!p.active || source.isNull())
        return std::nullopt;
    const Made made = p.future.result();
    p = {};
    // The same still (not a copy that only looks alike), drift and veil.
    if (made.source.isNull() || made.source.cacheKey() != source.cacheKey() || made.drifting != drifting
        || made.veil != veil)
        return std::nullopt;
    return made.prepared;
}

} // namespace StagePrelude
