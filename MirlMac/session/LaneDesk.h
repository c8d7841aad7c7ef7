#pragma once
#include <QString>
#include <QStringList>

// What a conductor's lanes are doing right now, summed up for the conductor's
// stage, its sidebar row and their tooltip. A plain value, computed afresh by
// the view model whenever a view asks; never stored.
struct LaneDeskPulse
{
    int running = 0;    // lanes that run and neither compact nor stand by
    int standingBy = 0; // running lanes that stand by on a watched file
    int compacting = 0; // running lanes that compact
    int needsYou = 0;   // lanes that wait for the user's approval
    int queued = 0;     // idle lanes with sends waiting
    int tasks = 0;      // tool calls in flight across the running lanes
    // One sentence a lane and one for the tasks, separated by single spaces.
    QString detail;
    QStringList waitingNames; // running lanes, in lane order
    QStringList needsNames;   // lanes that wait for approval, in lane order

    bool operator==(const LaneDeskPulse &) const = default;

    // The conductor's stage line: "Ready", the lanes waited on and those that
    // need the user, the tasks in flight, or the queued lanes.
    QString stageLabel() const;
    // The short sidebar text: the one busy lane's name, "<n> lanes",
    // "queued", or empty.
    QString sidebarLabel() const;
    // The tooltip of both.
    QString help() const;

    // "A lane needs you", "<name> needs you", "<a> and <b> need you",
    // "<a> and <n> more need you".
    static QString needsPhrase(const QStringList &names);
    // "Waiting on a lane", "Waiting on <name>", "Waiting on <a> and <b>",
    // "Waiting on <a> and <n> more".
    static QString waitingOn(const QStringList &names);
    // "1 <word>", else "<n> <word>s" (0 included).
    static QString count(qint64 n, const QString &word);

private:
    int active() const { return running + standingBy + compacting + needsYou; }
};
