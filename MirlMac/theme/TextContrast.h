#pragma once
#include <QColor>
#include <QHash>

// The one contrast rule for text and the focus ring: every text colour (and
// the ring's) is checked against the colour it is really painted on (a skin
// surface, or the glass over the stage at that place) and, where it does not
// read, its lightness is moved toward the readable side while its hue and
// saturation stay. Contrast is the WCAG 2 ratio of the ink laid over the
// surface (its own opacity counted) against the surface.
//
// Results are remembered by their colours, so a paint that asks again for the
// same ink on the same surface costs one table look-up: the work is done once
// per skin and per backdrop, when they change.
namespace TextContrast {

// What a text is, which sets how strongly it must stand out.
enum class Role {
    primary,     // body text, titles
    secondary,   // secondary text: times, subtitles, explanations
    tertiary,    // hints, dates in lists, section headers in small caps
    accent,      // text in the accent colour
    link,        // links
    placeholder, // a field's placeholder
    disabled,    // the label of a control that cannot be used now
    badge,       // the word or count on a badge
    chipInk,     // the title and symbol on a chip or capsule
    large,       // large text (18 pt, or 14 pt bold)
    focusRing,   // the keyboard focus ring, against what lies around it
};

// Body-sized text of every role that carries meaning.
inline constexpr double kBodyMinimum = 4.5;
// Tertiary, placeholder, large and disabled text, and the focus ring.
inline constexpr double kSoftMinimum = 3.0;

// The contrast `role` must reach.
double minimum(Role role);

// WCAG 2 relative luminance of an opaque colour (its alpha is ignored).
double luminance(const QColor &color);
// `top` laid over `bottom` at `top`'s opacity; the result is opaque.
QColor over(const QColor &bottom, const QColor &top);
// The colour counted most often in `counts` (the ground of a sampled area).
QRgb commonest(const QHash<QRgb, int> &counts);
// The contrast of `ink` laid over the opaque `surface`, against `surface`.
double contrast(const QColor &ink, const QColor &surface);

// `ink` as it reads on `surface` for `role`: unchanged when it reaches the
// role's minimum; otherwise the least move of its lightness (hue and
// saturation kept) that does, toward the lighter side on a dark surface and
// the darker side on a light one (the other side when only that one can
// reach it). A translucent ink that cannot reach it even at the end of its
// range becomes opaque.
QColor readable(const QColor &ink, const QColor &surface, Role role);
QColor readable(const QColor &ink, const QColor &surface, double minimum);

// `ink` as it reads on dark glass whose lightest is `lightest` (the glass
// shows darker wherever less light lies behind it): light ink reads across
// that whole range, dark ink on its lightest only. So the ink is kept on the
// light side: unchanged when it reaches the role's minimum there, otherwise
// its lightness is raised (hue and saturation kept) until it does, or as far
// as it goes.
QColor readableOnGlass(const QColor &ink, const QColor &lightest, Role role);
QColor readableOnGlass(const QColor &ink, const QColor &lightest, double minimum);

// The frosted surfaces are dark glass: their blur layer lays its dark tint
// at least so densely that what shows through is no lighter than this
// luminance, whatever lies behind (a light skin's background, a white still).
inline constexpr double kDarkGlassCeiling = 0.045;
// The opacity the dark `tint` needs over `behind` (opaque) so that the result
// is no lighter than the ceiling; never below `opacity`, the layer's own.
double denseOpacity(const QColor &tint, const QColor &behind, double opacity);

// The lightest surface the skin's chrome text stands on: the dark glass at
// its ceiling under the strongest wash of the skin's `elevated`, the faint
// accent wash and the sidebar's top sheen. The skin's text roles are made to read on it.
// `elevatedWash` is the strength of the `elevated` wash (the strongest glass
// role's by default; the sidebar lays a fainter one).
QColor chromeSurface(const QColor &elevated, const QColor &accent, double elevatedWash = 0.22);

// Forgets every remembered result (tests; the table also empties itself when
// it grows large).
void forget();

} // namespace TextContrast
