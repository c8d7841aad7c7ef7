#pragma once
#include "model/AttachedFile.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <Qt>

// The rules of the composer that need no widget: labels of staged files, the
// placeholder lines, when a draft may be sent, the key that submits, how the
// text field grows, how it reconciles its text with its host's and where its
// held caret comes back, and the values of the context dial. Pure; any thread.

namespace AttachmentLabels {

// A byte count for people: "1023 B", "2 KB", "1.2 MB" (C-locale formatting,
// the unit chosen on the count before rounding).
QString byteLabel(qint64 bytes);
// The chip's size line: "Image · 2 KB" for an image, else the byte label.
QString sizeLine(const AttachedFile &file);
// How the file travels with the message, as the chip's tooltip.
QString tooltip(const AttachedFile &file);

} // namespace AttachmentLabels

namespace ComposerPlaceholders {

// The ten rotating placeholder lines of the chat composer, in order.
const QStringList &lines();
// The line shown for a rotation index (any non-negative index).
QString line(int index);

} // namespace ComposerPlaceholders

namespace ComposerSend {

// The draft holds nothing but white space and line breaks.
bool isBlank(const QString &draft);
// The draft or the staged files give something to send.
bool canCompose(const QString &draft, int stagedCount);
// The placeholder over an empty field, by the first rule that holds.
QString fieldPlaceholder(bool listening, bool liveHere, bool hasAttachments, int placeholderIndex);
// The next rotation index: moves on only while the draft is blank.
int advancedPlaceholderIndex(int index, const QString &draft);

inline const QString kQueueTooltip =
    QStringLiteral("Queue this note. The run keeps going and reads it after this step. Stop is the only cancel.");
inline const QString kSendTooltip = QStringLiteral("Send (Return). New line: Ctrl+Return or Shift+Return.");
inline const QString kStopTooltip = QStringLiteral("Stop. Cancel Mirl mid-response or mid-tool run.");
inline const QString kListeningPlaceholder = QStringLiteral("Listening… I’m all ears");
inline const QString kLivePlaceholder = QStringLiteral("Add a note. It waits for this step.");
inline const QString kAttachedPlaceholder = QStringLiteral("Add a note, or just fire it");

} // namespace ComposerSend

namespace ComposerFieldRules {

// The chat composer's field between these heights, for a stage text size.
double minHeight(double textSize);
double maxHeight(double textSize);
// The whole input card is at least this high.
double cardMinHeight(double textSize);

// The measured height of laid-out text: its used height plus 4, rounded up.
double measuredHeight(double usedHeight);
// The field's height for a measured height: between the two bounds.
double targetHeight(double measured, double minHeight, double maxHeight);
// Whether the vertical scroller shows for a measured height.
bool wantsScroller(double measured, double maxHeight);
// Whether a new height is applied: forced, or more than half a point away.
bool appliesHeight(double target, double last, bool force);

// Return or keypad Enter without Shift, Alt or Ctrl submits; with any of
// them it is a line break. The Meta key and the keypad flag do not matter.
bool submitsOnReturn(int key, Qt::KeyboardModifiers modifiers);
// Return or keypad Enter with any modifiers.
bool isReturnKey(int key);

// What the field does with its host's text on an update.
enum class Update {
    remeasure,    // texts equal: only the height is checked
    takeAtEnd,    // the host replaced the text: take it, caret at the end
    keepField,    // the field's own text wins and is written back
    takePreserve, // an empty idle field takes the host's text, caret kept
};
// The first row that holds: equal texts, a moved revision, a focused or
// edited field, an empty field, otherwise the field.
Update decideUpdate(const QString &fieldText, const QString &hostText, bool revisionMoved, bool editingOrFocused);

// A held selection given back to a text of `length` characters (UTF-16
// units): its start clamped to the text, its length to what is left.
struct Range
{
    int location = 0;
    int length = 0;
    bool operator==(const Range &) const = default;
};
Range clampedRange(Range held, int length);
// A focus loss of this reason ends the caret hold: the user clicked or
// tabbed elsewhere. Any other loss (a window, a popup, a re-render) keeps it.
bool focusLossEndsHold(Qt::FocusReason reason);

} // namespace ComposerFieldRules

namespace ContextDialRules {

// The filled share of the ring: the ratio clamped to 0…1.
double fraction(double ratio);
enum class Zone { comfortable, warming, tight };
// Below 0.7 comfortable, below 0.88 warming, from 0.88 tight.
Zone zone(double ratio);
// White at 0.55, amber "#C4A35A", red "#F25247".
QColor zoneColor(Zone zone);
// The hub's percentage without a sign: "0" to "99".
QString hubLabel(double ratio);
// The hub's font size for a dial size.
double hubFontSize(double dialSize);

} // namespace ContextDialRules
