#pragma once
#include "MirlTheme.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <memory>
#include <optional>

class QPainter;

// Frosted glass, painted: each surface lays a blurred copy of what lies behind
// it (the stage picture), dark material tints, a wash of the skin's `elevated`
// colour whose strength depends on the surface's role, a faint accent wash and
// optionally a thin white edge. Surfaces always render dark, whatever the
// skin, and are only painted: they take no clicks.

// Rounded shapes with continuous (curvature-smooth) corners.
struct FrostShape
{
    enum class Kind { roundedRect, capsule, circle };
    Kind kind = Kind::roundedRect;
    double cornerRadius = 0;

    static FrostShape roundedRect(double cornerRadius) { return {Kind::roundedRect, cornerRadius}; }
    static FrostShape capsule() { return {Kind::capsule, 0}; }
    static FrostShape circle() { return {Kind::circle, 0}; }

    QPainterPath path(const QRectF &rect) const;
    // The same shape inset by `amount` on every side (for strokes that stay inside the outline).
    QPainterPath inset(const QRectF &rect, double amount) const;
};

// A continuous-corner rounded rectangle: the corner curve starts about 1.53 ×
// the radius from each corner and eases into the straight edges.
QPainterPath continuousRoundedRect(const QRectF &rect, double radius);

// What lies behind frosted surfaces: the stage as the window shows it, in
// window coordinates (one pixel per point). Blurred copies are made once per
// radius, at reduced resolution, and shared by every copy of the backdrop.
class FrostBackdrop
{
public:
    // A draft is blurred at a third of the usual resolution from a quickly
    // scaled picture: what a window shows while a live resize runs, until the
    // full-quality backdrop replaces it.
    enum class Quality { full, draft };

    // What the scene is a picture of: a still, or one frame of a moving
    // picture (a video) that is painted beneath the glass frame by frame.
    enum class Motion { still, moving };

    FrostBackdrop() = default;
    explicit FrostBackdrop(QImage scene, Quality quality = Quality::full, Motion motion = Motion::still);
    // `picture` scaled to fill `windowSize` (aspect kept, centred, overflow cut).
    static FrostBackdrop fromPicture(const QImage &picture, const QSize &windowSize, Quality quality = Quality::full,
                                     Motion motion = Motion::still);

    bool isNull() const { return !m_data; }
    bool isDraft() const;
    // Whether the picture has no alpha channel: its blurs then cover all they are laid on.
    bool isOpaque() const;
    // Whether the scene moves beneath the glass: the glass then lays its
    // blur of the scene opaque, so the sharp frames painted under it never
    // show through.
    bool isMoving() const;
    // The same scene under a uniform `veil` (none when transparent): a new
    // identity that shares this backdrop's blurs of the scene, so moving a
    // veil blurs nothing again.
    FrostBackdrop withVeil(const QColor &veil) const;
    QColor veil() const;
    // How many blurs of a scene were made in this process (for benchmarks
    // and tests: laying a new veil makes none).
    static quint64 sceneBlurCount();
    // Equal for copies of one backdrop, different for any other one ever
    // made (0 for none): a key for caches of what was painted over it.
    quint64 identity() const;
    QSize size() const;
    // The scene blurred by `radius` points, and the factor it was scaled down by.
    QImage blurred(double radius, double *scale = nullptr) const;
    // Makes the blurred copies every material paints with (and the one mean
    // colours are read from) now. Meant for a backdrop made off the main
    // thread, before it is handed over: its first paint then blurs nothing.
    void prepareBlurs() const;
    // Fills `shape` (painter coordinates) with the blurred scene; `origin` is
    // where the painter's (0, 0) lies in the scene.
    void fill(QPainter &painter, const QPainterPath &shape, QPointF origin, double radius, double opacity) const;
    // The mean colour of the blurred scene over `sceneRect` (window
    // coordinates), remembered per rectangle for the life of the backdrop.
    QColor meanColor(const QRectF &sceneRect) const;

private:
    struct Scene;
    struct Data;
    std::shared_ptr<Data> m_data;
};

// Where a surface sits over the backdrop. Without a backdrop (nothing but the
// window's own flat background behind), surfaces paint their tints only.
struct FrostContext
{
    FrostBackdrop backdrop;
    QPointF origin;
};

// How each material is emulated: the blur of what lies behind and a dark tint.
struct MaterialLook
{
    double blurRadius;
    QColor tint;
};
MaterialLook materialLook(MirlTheme::PlatformMaterial material);
MaterialLook materialLook(MirlTheme::FrameworkMaterial material);

// Paints one material layer into `shape`: the blurred backdrop, then the tint.
void paintMaterial(QPainter &painter, const QPainterPath &shape, const MaterialLook &look, const FrostContext &context,
                   double opacity);

// What lies behind `shape` (painter coordinates): the backdrop's mean colour
// there, or, without a backdrop, the window's floor (the skin's background).
QColor colorBehind(const QRectF &shapeBounds, const FrostContext &context);

// The platform's blur layer (within-window blending, active, dark appearance).
// Its dark tint is laid at least as densely as keeps what shows through at or
// under the dark-glass ceiling, so a light skin's background or a white still
// behind never turns the glass grey.
struct VisualEffectView
{
    MirlTheme::PlatformMaterial material;
    void paint(QPainter &painter, const QPainterPath &shape, const FrostContext &context, double opacity = 1.0,
               std::optional<QColor> behind = std::nullopt) const;
    // The tint's opacity over `behind` (the layer's own, or denser).
    double tintOpacity(const QColor &behind, double opacity = 1.0) const;
    // The colour the layer leaves over the opaque `behind`.
    QColor paintedColor(const QColor &behind, double opacity = 1.0) const;
};

// A frosted fill kept as a picture for live resizes: each full-quality paint
// lays the fill into it, and while a live resize runs a control of the same
// size and look copies it, wherever the resize moves the control, in place
// of painting the fill again over each step's draft.
struct FrostResizeCopy
{
    QPixmap picture;
    QPointF origin;        // where the fill lay in the window
    quint64 backdrop = 0;  // the identity of the backdrop it shows
    QString look;          // size, shape, role, skin, colours and pixel ratio
};

// A frosted fill for any shape; the common background of chips, cards and popovers.
struct FrostShapeBackground
{
    MirlTheme::FrostRole role = MirlTheme::FrostRole::panel;
    FrostShape shape;
    bool stroke = false;       // draw the white edge
    bool strokeStrong = false; // make the edge stronger
    // The surface floats over other views (a popover over the transcript).
    // Over the stage the blurred stage it lays covers what lies beneath; over
    // a window without a stage it lays the window's floor first, which is
    // what a blur of that flat floor would show, so that nothing painted
    // beneath (a transcript's words) shows through the glass either way.
    bool floating = false;

    // The layers from back to front, with their opacities.
    struct Layers
    {
        MirlTheme::PlatformMaterial blurMaterial;
        double blurOpacity;
        MirlTheme::FrameworkMaterial material;
        double materialOpacity;
        QColor wash;
        QColor accent;
        std::optional<QColor> edge; // 1 point, inside the outline
    };
    Layers layers() const;
    void paint(QPainter &painter, const QRectF &rect, const FrostContext &context = {}) const;
    // Paints as the above through `copy`, which is painted anew only when
    // what it shows changed: its look, or (unless `liveResize`) its place in
    // the window or the backdrop. While the window is resized the copy of
    // the same look is drawn as it is wherever the control moves.
    void paint(QPainter &painter, const QRectF &rect, const FrostContext &context, bool liveResize,
               FrostResizeCopy &copy) const;
    // The mean colour `paint` leaves over `rect` in `context`: what text on it
    // stands on. Without a backdrop the layers lay no scene and their own
    // tints, as painting them does.
    QColor paintedColor(const QRectF &rect, const FrostContext &context) const;
};

// The background of side panels: blur, the role's wash at 0.65 and the accent wash.
struct FrostPanelBackground
{
    MirlTheme::FrostRole role = MirlTheme::FrostRole::panel;
    // Floats over other views (the command palette), as `FrostShapeBackground::floating`.
    bool floating = false;

    struct Layers
    {
        MirlTheme::PlatformMaterial blurMaterial;
        QColor wash;
        QColor accent;
    };
    Layers layers() const;
    void paint(QPainter &painter, const QRectF &rect, const FrostContext &context = {}) const;
    QColor paintedColor(const QColor &behind) const;
};

// The sidebar's glass: a blurred, enlarged copy of the stage picture behind a
// veil of the skin's background, under the sidebar material and washes.
struct SidebarGlassBackground
{
    // The stage settings the sidebar follows.
    bool stageEnabled = false;
    QImage loadedImage;
    double overlayOpacity = 0.35;
    // While a live resize runs: the stage layer is the last full-quality one
    // stretched to the new size (or a coarser blur), never blurred afresh.
    bool draft = false;
    // The stage behind is a moving picture (a video) whose current frame the
    // context's backdrop holds: the stage layer is that backdrop's blur,
    // laid opaque, in place of the still's.
    bool liveStage = false;

    bool showsImage() const { return stageEnabled && !loadedImage.isNull() && !liveStage; }
    // Where the (scaled-to-fill) picture is framed inside a sidebar of `size`.
    static QRectF imageFrame(const QSizeF &size);
    static double imageOpacity(bool lightSkin) { return lightSkin ? 0.55 : 0.88; }
    static double veilOpacity(double overlayOpacity);
    static double plainFillOpacity(bool lightSkin) { return lightSkin ? 0.55 : 0.40; }
    // The layers over the stage layer: the sidebar material, the ultra-thin
    // material, the `elevated` and accent washes.
    static constexpr double kMaterialOpacity = 0.82;
    static constexpr double kThinOpacity = 0.22;
    static constexpr double kElevatedWash = 0.06;
    static constexpr double kAccentWash = 0.04;

    void paint(QPainter &painter, const QRectF &rect, const FrostContext &context = {}) const;
    // The mean colour the glass shows at its vertical middle over a window
    // floor of `floor` for a sidebar of `size` (the stage as the window shows it there, or the skin's
    // background): what the sidebar's text stands on.
    QColor paintedColor(const QColor &floor, const QSizeF &size) const;
};

// A frosted card: shadow, frosted background with a 1-point edge, and a
// 0.8-point gradient rim. The caller paints the content on top.
struct GlassCard
{
    double cornerRadius = 16;
    MirlTheme::FrostRole role = MirlTheme::FrostRole::card;
    void paint(QPainter &painter, const QRectF &rect, const FrostContext &context = {}) const;
};

// The frosted background of a text field; `emphasized` draws an accent rim.
struct FrostFieldModifier
{
    double cornerRadius = 10;
    bool emphasized = false;
    // Rim width and colour.
    double rimWidth() const { return emphasized ? 1.2 : 0.6; }
    QColor rimColor() const;
    void paint(QPainter &painter, const QRectF &rect, const FrostContext &context = {}) const;
};
