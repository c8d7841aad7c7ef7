#pragma once

class ImagineView;

// Seats the gallery rail, the composer card and the canvas caption's still
// actions in the screen's places.
void installImagineScreenParts(ImagineView &view);
