/*
 * Works out the composer's labels, placeholders, field heights, text reconciliation and dial
 * values from arguments alone. The field rules form a chain: the used text height becomes a
 * measured height, that is bounded to a target, and the target is compared with the last one
 * before it is applied. Many rules are ordered tests in which the first match wins, so moving a
 * test changes the result.
 */
#include "ComposerRules.h"

#include "platform/Text.h"

#include <QEvent>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>

namespace {

// printf in the C locale, whatever the process's locale is.
QString cFormat(const char *format, double value)
{
    // uselocale switches only the calling thread, so other threads keep their number format. If no
    // locale object can be made, the text is formatted in the current locale instead.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    locale_t old = c ? uselocale(c) : locale_t(nullptr);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    if (c) {
        // The old locale must be back in place before the new one is freed, since a locale in use
        // may not be freed.
        uselocale(old);
        freelocale(c);
    }
    return QString::fromLatin1(buffer);
}

constexpr qint64 kKilobyte = 1024;
constexpr qint64 kMegabyte = 1048576;

} // namespace

namespace AttachmentLabels {

QString byteLabel(qint64 bytes)
{
    // The unit is picked from the exact count and rounding follows: 1023 stays "1023 B", and 1536
    // is 1.5 KB and prints as "2 KB".
    if (bytes < kKilobyte)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < kMegabyte)
        return cFormat("%.0f KB", double(bytes) / double(kKilobyte));
    return cFormat("%.1f MB", double(bytes) / double(kMegabyte));
}

QString sizeLine(const AttachedFile &file)
{
    return file.isImage ? QStringLiteral("Image · ") + byteLabel(file.byteCount) : byteLabel(file.byteCount);
}

QString tooltip(const AttachedFile &file)
{
    const QString number = QString::number(file.byteCount);
    // Images are tested first, so an image gets this text whatever its inlineContent says.
    if (file.isImage)
        return QStringLiteral("Image attached (") + number + QStringLiteral(" bytes)");
    if (!file.inlineContent)
        return QStringLiteral("Path only (large or binary)");
    return QStringLiteral("Will send inline context (") + number + QStringLiteral(" bytes)");
}

} // namespace AttachmentLabels

namespace ComposerPlaceholders {

const QStringList &lines()
{
    static const QStringList list = {
        QStringLiteral("Hit me…"),
        QStringLiteral("Whatcha got for me…"),
        QStringLiteral("I know you got a good one…"),
        QStringLiteral("What's next…"),
        QStringLiteral("Let's fire it up…"),
        QStringLiteral("Ship something…"),
        QStringLiteral("Talk to me…"),
        QStringLiteral("Build mode…"),
        QStringLiteral("Your move…"),
        QStringLiteral("Make it nasty (in a good way)…"),
    };
    return list;
}

QString line(int index)
{
    const int count = int(lines().size());
    return lines().at(((index % count) + count) % count);
}

} // namespace ComposerPlaceholders

namespace ComposerSend {

bool isBlank(const QString &draft)
{
    return Text::trimmed(draft).isEmpty();
}

bool canCompose(const QString &draft, int stagedCount)
{
    return !isBlank(draft) || stagedCount > 0;
}

QString fieldPlaceholder(bool listening, bool liveHere, bool hasAttachments, int placeholderIndex)
{
    // Listening outranks a live run, which outranks staged files; the rotating line shows only
    // when none of them holds.
    if (listening)
        return kListeningPlaceholder;
    if (liveHere)
        return kLivePlaceholder;
    if (hasAttachments)
        return kAttachedPlaceholder;
    return ComposerPlaceholders::line(placeholderIndex);
}

int advancedPlaceholderIndex(int index, const QString &draft)
{
    if (!isBlank(draft))
        return index;
    // Wraps from the last line to the first, so a stored index stays within the list.
    return (index + 1) % int(ComposerPlaceholders::lines().size());
}

} // namespace ComposerSend

namespace ComposerFieldRules {

double minHeight(double textSize)
{
    // The floor of 22 rules up to a text size of 14; size 16 gives 24.
    return std::max(textSize + 8, 22.0);
}

double maxHeight(double textSize)
{
    return std::max(12 * textSize + 24, 160.0);
}

double cardMinHeight(double textSize)
{
    return std::max(textSize + 30, 44.0);
}

double measuredHeight(double usedHeight)
{
    return std::ceil(usedHeight + 4);
}

double targetHeight(double measured, double minHeight, double maxHeight)
{
    // The upper bound is applied last, so it wins should the two bounds ever cross.
    return std::min(maxHeight, std::max(minHeight, measured));
}

bool wantsScroller(double measured, double maxHeight)
{
    return measured > maxHeight + 0.5;
}

bool appliesHeight(double target, double last, bool force)
{
    // The half-point tolerance keeps tiny differences from setting off another resize; force skips
    // it.
    return force || std::abs(target - last) > 0.5;
}

bool isReturnKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool submitsOnReturn(int key, Qt::KeyboardModifiers modifiers)
{
    return isReturnKey(key) && !(modifiers & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier));
}

Update decideUpdate(const QString &fieldText, const QString &hostText, bool revisionMoved, bool editingOrFocused)
{
    // Equality comes first so that matching texts never move the caret. A moved revision comes
    // next, so a deliberate replacement by the host gets through even while the user is editing.
    if (fieldText == hostText)
        return Update::remeasure;
    if (revisionMoved)
        return Update::takeAtEnd;
    if (editingOrFocused)
        return Update::keepField;
    if (fieldText.isEmpty())
        return Update::takePreserve;
    return Update::keepField;
}

Range clampedRange(Range held, int length)
{
    // For a text of length 10, a held {8, 5} comes back as {8, 2} and {12, 3} as {10, 0}. Negative
    // values become zero.
    const int location = std::clamp(held.location, 0, std::max(length, 0));
    return {location, std::min(std::max(length - location, 0), std::max(held.length, 0))};
}

bool focusLossEndsHold(Qt::FocusReason reason)
{
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
}

} // namespace ComposerFieldRules

namespace ContextDialRules {

double fraction(double ratio)
{
    return std::clamp(ratio, 0.0, 1.0);
}

Zone zone(double ratio)
{
    // Tested from the top down with the bounds included: 0.88 is already tight and 0.7 already
    // warming.
    if (ratio >= 0.88)
        return Zone::tight;
    if (ratio >= 0.7)
        return Zone::warming;
    return Zone::comfortable;
}

QColor zoneColor(Zone zone)
{
    switch (zone) {
    case Zone::warming:
        return QColor(0xC4, 0xA3, 0x5A);
    case Zone::tight:
        return QColor(0xF2, 0x52, 0x47);
    case Zone::comfortable:
        break;
    }
    QColor white(Qt::white);
    white.setAlphaF(0.55f);
    return white;
}

QString hubLabel(double ratio)
{
    if (ratio >= 1)
        return QStringLiteral("99");
    // Written as a negation so that NaN, which fails every comparison, also gives "0" and never
    // reaches the integer conversion.
    if (!(ratio > 0))
        return QStringLiteral("0");
    // Rounds down, so 0.876 shows "87".
    return QString::number(int(std::floor(std::min(ratio, 0.99) * 100)));
}

double hubFontSize(double dialSize)
{
    // The floor of 8 holds up to a dial size of 25; a dial of 30 gives 9.6.
    return std::max(dialSize * 0.32, 8.0);
}

} // namespace ContextDialRules
