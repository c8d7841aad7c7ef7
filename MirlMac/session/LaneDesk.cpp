/*
 * Turns the names and counts held in a pulse into short English status texts. The three builders
 * at the top handle wording and plurals; the stage label joins their phrases, and the help text
 * falls back on that label when no detail is set. Nothing here changes the pulse.
 */
#include "LaneDesk.h"

QString LaneDeskPulse::needsPhrase(const QStringList &names)
{
    switch (names.size()) {
    case 0:
        return QStringLiteral("A lane needs you");
    case 1:
        return names.first() + QStringLiteral(" needs you");
    case 2:
        return names.at(0) + QStringLiteral(" and ") + names.at(1) + QStringLiteral(" need you");
    default:
        // Three or more names show the first and count the rest, so A, B and C give "A and 2 more
        // need you".
        return names.first() + QStringLiteral(" and ") + QString::number(names.size() - 1) +
               QStringLiteral(" more need you");
    }
}

QString LaneDeskPulse::waitingOn(const QStringList &names)
{
    switch (names.size()) {
    case 0:
        return QStringLiteral("Waiting on a lane");
    case 1:
        return QStringLiteral("Waiting on ") + names.first();
    case 2:
        return QStringLiteral("Waiting on ") + names.at(0) + QStringLiteral(" and ") + names.at(1);
    default:
        return QStringLiteral("Waiting on ") + names.first() + QStringLiteral(" and ") +
               QString::number(names.size() - 1) + QStringLiteral(" more");
    }
}

// The plural is a bare "s", so pass only words that form it that way; 0 gives "0 tasks".
QString LaneDeskPulse::count(qint64 n, const QString &word)
{
    if (n == 1)
        return QStringLiteral("1 ") + word;
    return QString::number(n) + QLatin1Char(' ') + word + QLatin1Char('s');
}

QString LaneDeskPulse::stageLabel() const
{
    if (active() == 0 && queued == 0)
        return QStringLiteral("Ready");
    // The count decides here, not the list: with needsYou at 1 and no names, the phrase becomes "A
    // lane needs you".
    if (waitingNames.isEmpty() && needsYou >= 1 && tasks == 0)
        return needsPhrase(needsNames);

    QStringList parts;
    if (!waitingNames.isEmpty()) {
        parts.append(waitingOn(waitingNames));
        if (!needsNames.isEmpty())
            parts.append(needsPhrase(needsNames));
    }
    if (tasks >= 1)
        parts.append(count(tasks, QStringLiteral("task")));
    // Queued lanes are mentioned only when no other phrase was added.
    if (parts.isEmpty() && queued >= 1)
        return count(queued, QStringLiteral("lane")) + QStringLiteral(" queued");
    return parts.join(QStringLiteral(", "));
}

QString LaneDeskPulse::sidebarLabel() const
{
    const int busy = active();
    if (busy == 1) {
        // Lanes that need the user come first, so their name wins; with no names at all, control
        // falls through to the queue check.
        const QStringList names = needsNames + waitingNames;
        if (!names.isEmpty())
            return names.first();
    } else if (busy >= 2) {
        return QString::number(busy) + QStringLiteral(" lanes");
    }
    return queued > 0 ? QStringLiteral("queued") : QString();
}

QString LaneDeskPulse::help() const
{
    const QString summary = detail.isEmpty() ? stageLabel() + QLatin1Char('.') : detail;
    return summary + QStringLiteral(" This chair is waiting on that work.");
}
