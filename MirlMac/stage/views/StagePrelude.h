#pragma once
#include "theme/FrostedGlass.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <optional>

class BackgroundSettings;

// What the main window's first frame draws from the stage, made on the thread
// pool while the window is being built: as soon as launch has decoded its
// still, the same worker lays the backdrop picture (the still under the veil)
// and fits it to the window with the blurs of every material, and another
// scales the still to the stage's size for the stage to draw. The stage takes
// them in place of making them on the main thread, when they are what it would
// make: the same still, drift and veil, and a window of that size.
namespace StagePrelude {

struct Prepared
{
    QImage picture;        // as StageBackground::backdropPictureOf makes it, without the veil
    FrostBackdrop backdrop; // `picture` fitted to the window under the veil, blurs made
};

// Starts preparing from `settings`' launch still for a window of
// `windowSize`, with the veil, drift and skin as they are now. Does nothing
// when launch decodes no still.
void begin(const BackgroundSettings &settings, const QSize &windowSize);

// The prepared parts, when they were made for `source` with `drifting` and
// `veil`; waits for the worker when it is still at them. Each is handed out
// once: later calls answer nothing.
std::optional<Prepared> take(const QImage &source, bool drifting, const QColor &veil);

// Starts scaling the launch still on the thread pool for a stage of `area`
// points (see `StageBackground::fittedStillOf`): the stage calls it once its
// size is laid out, before its first paint. A later call for another size
// starts again.
void fitStill(const QSize &area, bool drifting, qreal dpr);
// The launch still scaled by `fitStill`, when it was made for `source` and
// comes out at `size` device pixels; waits for the worker when it is still at
// it. Handed out once.
std::optional<QImage> takeFittedStill(const QImage &source, const QSize &size);

} // namespace StagePrelude
