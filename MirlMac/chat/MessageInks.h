#pragma once
#include "session/LaneDesk.h"
#include "theme/TextContrast.h"

#include <QColor>
#include <QString>
#include <QRectF>
#include <functional>
#include <optional>

class QWidget;

// The colours of a transcript row's text, chosen from how strongly the
// message bubbles are drawn and how light the stage is under the text. Read
// at paint time: the skin colours come from the applied skin.
namespace MessageInks {

// A floor luminance of 0.42 or more is a light stage, where fixed dark inks
// replace the skin's text colours.
bool isLightStage(double floorLuminance);

struct RowInks
{
    QColor text; // the message text of user and assistant turns
    QColor soft; // the reply footer's soft ink
};

enum class Bubble { assistant, user };

// The darkest and the lightest colour a text's ground takes under it (a
// bubble over a photograph is lighter under a cloud than under a tree).
struct Span
{
    QColor darkest;
    QColor lightest;
};
// `layer` laid over both ends of `span`.
Span spanOver(const Span &span, const QColor &layer);
// `ink` as `TextContrast::readable` makes it, so that it reads on both ends
// of `span`: unchanged when it does; else the ink made to read on one end
// that reads on the other too, or of the two the one that reads better.
QColor readableAcross(const QColor &ink, const Span &span, TextContrast::Role role);

// Where a row's text lies and the ink chosen there, asked by the views that
// paint it, block by block: `surface` is what is painted under `rect` of
// `place` (the row's bubble over the stage there), `ink` the text colour
// chosen on it. Both empty: the view's own ink on an unknown ground.
struct Ground
{
    std::function<Span(const QWidget *place, const QRectF &rect)> surface;
    std::function<QColor(const Span &surface)> ink;
    explicit operator bool() const { return surface && ink; }
};

// With bubbles drawn (visibility above 0.01): white at 0.92 and 0.72, unless
// the bubble's colour over the stage is too light for white to reach 4.5:1
// (a light skin's glass, a faint bubble on a light stage): then "#1A1A22"
// and "#4A4A58" where they read better; without bubbles "#1A1A22" and "#4A4A58" on a light stage, the
// skin's text and secondary text on a dark one.
RowInks rowInks(double bubbleVisibility, double floorLuminance, Bubble bubble = Bubble::assistant);
// The same choice made on `surface`, what the text really stands on (the
// bubble as painted there, or the stage); `floorLuminance` says whether the
// stage there is light, for text without a bubble.
RowInks rowInksOn(double bubbleVisibility, const Span &surface, double floorLuminance);
// The colour the bubble's glass paints over a stage of `floorLuminance`
// (its layers composed over that grey), for choosing the ink on it.
QColor bubbleColor(double bubbleVisibility, double floorLuminance, Bubble bubble);
// The colour the bubble's glass paints over the opaque `behind`.
QColor bubbleColorOver(double bubbleVisibility, const QColor &behind, Bubble bubble, double shade = 0);
// What a row's text stands on: its bubble where bubbles show, else the stage
// as a grey of its luminance.
QColor rowSurface(double bubbleVisibility, double floorLuminance, Bubble bubble = Bubble::assistant);
// What a row's text stands on over `behind`: the bubble painted over it, or `behind`.
QColor rowSurfaceOver(double bubbleVisibility, const QColor &behind, Bubble bubble = Bubble::assistant,
                      double shade = 0);
// How densely a bubble over `under` (the stage beneath the whole bubble, from
// its darkest to its lightest) lays its reading shade (`BubbleChrome::shade`):
// none where light or dark text already reads across the bubble with room to
// spare; else the least, in steps, that darkens its lightest ground enough
// for light text with that room. The room covers what the chosen ink cannot
// see: the sharp stage showing through the glass and the gradient's ends.
double readingShade(double bubbleVisibility, const Span &under, Bubble bubble = Bubble::assistant);
// `readingShade` remembered for the stage, strength and skin it was last
// worked out for: a bubble asks on each paint of each of its blocks.
class ReadingShade
{
public:
    double of(double bubbleVisibility, const Span &under, Bubble bubble = Bubble::assistant);

private:
    struct Key
    {
        QRgb darkest = 0;
        QRgb lightest = 0;
        double visibility = -1;
        Bubble bubble = Bubble::assistant;
        QString skin;
        bool operator==(const Key &) const = default;
    };
    Key m_key;
    double m_shade = 0;
};
// How densely a plate of `plate` must lie under text straight on the stage
// (`under`, darkest to lightest) so that `ink`, made readable across what
// then shows, reaches the role's minimum with the same room: 0 where it
// already does, else the least in steps, 1 at most.
double plateOpacity(const QColor &ink, const Span &under, const QColor &plate, TextContrast::Role role);
// The status turn's ink, whatever the bubbles: "#4A4A58" on a light stage,
// else the skin's secondary text.
QColor statusInk(double floorLuminance);

// The text colour of the folded groups and markers that lie straight on the
// stage: "#1A1A22" on a light stage, where the skin's light text would not
// read, else the skin's text colour.
QColor stageText(double floorLuminance);

struct FooterPalette
{
    QColor primary;   // idle buttons
    QColor secondary; // the time
    QColor highlight; // a done copy, a pinned session
};

// The reply footer's colours; `pillowOn` when the bubble is drawn strongly
// (visibility above 0.5).
FooterPalette footerPalette(const QColor &inkSoft, bool pillowOn, double floorLuminance);
bool footerPillowOn(double bubbleVisibility);
// The reply footer's colours for bubbles of `bubbleVisibility` over a stage
// of `floorLuminance`, each readable on what the footer stands on.
FooterPalette footerPaletteOver(double bubbleVisibility, double floorLuminance);
// The same on `surface`, what the footer really stands on.
FooterPalette footerPaletteOn(double bubbleVisibility, const Span &surface, double floorLuminance);
// `footerPalette` on an opaque `floor` colour rather than a grey of its luminance.
FooterPalette footerPaletteOnFloor(const QColor &inkSoft, bool pillowOn, const QColor &floor, double floorLuminance);

// Whether a finished turn shows the lane desk chip rather than the "Ready"
// capsule: some lane runs, stands by, compacts, needs the user or has sends
// queued (in-flight tasks alone do not count).
bool showsLaneDeskChip(const std::optional<LaneDeskPulse> &pulse);

} // namespace MessageInks
