#include "StagePrelude.h"

#include "stage/BackgroundSettings.h"
#include "StageBackground.h"
#include "platform/WorkerPool.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace StagePrelude {

namespace {

struct Made
{
    QImage source;
    bool drifting = false;
    QColor veil;
    Prepared prepared;
};

// What a scaled copy of the still was made for.
struct FitFor
{
    QSize area;
    bool drifting = false;
    qreal dpr = 1;
    bool operator==(const FitFor &) const = default;
};

// Main thread only; the worker's result comes through the future.
struct Pending
{
    QFuture<Made> future;
    bool active = false;
    bool backdropTaken = false;
    // The launch still, and its copy scaled for the stage once the stage
    // knows its size.
    QFuture<QImage> still;
    QFuture<QImage> fitted;
    FitFor fittedFor;
    bool fittedTaken = false;
};
Pending &pending()
{
    static Pending p;
    return p;
}

// The picture of `still` once its decode has ended, waited for where this
// runs (a worker's job); a null image when the decode never ran. Jobs wait
// for the still rather than continue it: a continuation attached while the
// decode ends may run twice in this Qt, the second time on a promise that
// was moved out.
QImage pictureOf(QFuture<QImage> still)
{
    still.waitForFinished();
    return still.resultCount() > 0 ? still.result() : QImage();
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
    pending() = {};
    pending().active = true;
    pending().still = still;
    pending().future = QtConcurrent::run(workerPool(), [still, drifting, veil, windowSize] {
        const QImage source = pictureOf(still);
        Made made{source, drifting, veil, {}};
        if (source.isNull())
            return made;
        made.prepared.picture = StageBackground::backdropPictureOf(source, drifting, Qt::transparent);
        made.prepared.backdrop = FrostBackdrop::fromPicture(made.prepared.picture, windowSize).withVeil(veil);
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
    p.future.waitForFinished();
    const Made made = p.future.resultCount() > 0 ? p.future.result() : Made{};
    p.backdropTaken = true;
    releaseWhenTaken(p);
    // The same still (not a copy that only looks alike), drift and veil.
    if (made.source.isNull() || made.source.cacheKey() != source.cacheKey() || made.drifting != drifting
        || made.veil != veil)
        return std::nullopt;
    return made.prepared;
}

void fitStill(const QSize &area, bool drifting, qreal dpr)
{
    Pending &p = pending();
    if (!p.active || p.fittedTaken || area.isEmpty())
        return;
    const FitFor asked{area, drifting, dpr};
    if (p.fitted.isValid() && p.fittedFor == asked)
        return;
    // A job for another size is left to finish unheard.
    p.fittedFor = asked;
    p.fitted = QtConcurrent::run(workerPool(), [still = p.still, asked] {
        const QImage source = pictureOf(still);
        return source.isNull() ? QImage() : StageBackground::fittedStillOf(source, asked.area, asked.drifting, asked.dpr);
    });
}

std::optional<QImage> takeFittedStill(const QImage &source, const QSize &size)
{
    Pending &p = pending();
    if (!p.active || p.fittedTaken || source.isNull() || !p.fitted.isValid())
        return std::nullopt;
    const QImage still = pictureOf(p.still);
    p.fitted.waitForFinished();
    QImage fitted = p.fitted.resultCount() > 0 ? p.fitted.result() : QImage();
    p.fittedTaken = true;
    releaseWhenTaken(p);
    // The same still (not a copy that only looks alike), scaled to this size.
    if (still.isNull() || still.cacheKey() != source.cacheKey() || fitted.size() != size)
        return std::nullopt;
    return fitted;
}

} // namespace StagePrelude
