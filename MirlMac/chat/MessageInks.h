#pragma once
#include "session/LaneDesk.h"

#include <QColor>
#include <optional>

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

// With bubbles drawn (visibility above 0.01): white at 0.92 and 0.72, unless
// the bubble's colour over the stage is too light for white to reach 4.5:1
// (a light skin's glass, a faint bubble on a light stage): then "#1A1A22"
// and "#4A4A58" where they read better; without bubbles "#1A1A22" and "#4A4A58" on a light stage, the
// skin's text and secondary text on a dark one.
RowInks rowInks(double bubbleVisibility, double floorLuminance, Bubble bubble = Bubble::assistant);
// The colour the bubble's glass paints over a stage of `floorLuminance`
// (its layers composed over that grey), for choosing the ink on it.
QColor bubbleColor(double bubbleVisibility, double floorLuminance, Bubble bubble);
// What a row's text stands on: its bubble where bubbles show, else the stage
// as a grey of its luminance.
QColor rowSurface(double bubbleVisibility, double floorLuminance, Bubble bubble = Bubble::assistant);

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

// Whether a finished turn shows the lane desk chip rather than the "Ready"
// capsule: some lane runs, stands by, compacts, needs the user or has sends
// queued (in-flight tasks alone do not count).
bool showsLaneDeskChip(const std::optional<LaneDeskPulse> &pulse);

} // namespace MessageInks
