#pragma once
#include <QImage>
#include <QString>

// Relative luminance (sRGB channels linearised, weighted 0.2126, 0.7152 and
// 0.0722) of the things that lie under text on the stage: the wallpaper still
// and the skin's background colour.
namespace StageLuminance {

// What an image that cannot be measured counts as.
inline constexpr double kUnmeasured = 0.45;
// What a video wallpaper counts as; its frames are not measured.
inline constexpr double kVideo = 0.32;
// What a colour text shorter than six hexadecimal digits counts as.
inline constexpr double kShortColour = 0.1;
// Readers switch to dark ink at this floor luminance or above.
inline constexpr double kDarkInkThreshold = 0.42;

// Luminance of one colour with channels 0…1.
double ofRgb(double r, double g, double b);

// Mean luminance of the image reduced to 32 × 32 pixels with aspect fill (its
// overflow cut equally on both sides), over the pixels that are at least 5%
// opaque; kUnmeasured for a null image, one of 1 pixel or less across, or one
// without an opaque pixel. Cheap whatever the image's size, and safe to call
// off the main thread.
double sample(const QImage &image);

// Luminance of a hexadecimal colour text ("#RRGGBB", trimmed, any case, the
// "#" optional; digits read up to the first non-digit, the low three bytes
// taken as red, green and blue); kShortColour when fewer than six characters
// remain without the "#".
double ofHex(const QString &text);

// The floor under the stage's text: the skin background alone while the stage
// is hidden, else that colour laid at `overlayOpacity` (clamped to 0…1) over
// the wallpaper's luminance.
double floor(double skinBackground, bool enabled, bool useVideo, double imageLuminance, double overlayOpacity);

} // namespace StageLuminance
