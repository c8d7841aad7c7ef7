/*
 * Turns a tool call's arguments into a bounded wait on one path and answers the model in text.
 * fromArguments checks and clamps what was asked but leaves `location` empty, so the caller must
 * fill it before run. The wait takes one stamp at the start, then sleeps and compares fresh stamps
 * with it as plain text. It ends on a change, a cancellation or the deadline.
 */
#include "SessionWatch.h"

#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sys/stat.h>

namespace {
const QString kDefaultReason = QStringLiteral("Waiting on external work");
} // namespace

std::optional<SessionWatch> SessionWatch::fromArguments(const QJsonObject &arguments)
{
    const std::optional<QString> path = Json::string(arguments, u"path");
    // Blankness is judged on trimmed text, but the path is kept untrimmed, so the answers show it
    // as it was given.
    if (!path || Text::trimmed(*path).isEmpty())
        return std::nullopt;
    SessionWatch watch;
    watch.path = *path;
    watch.reason = Text::trimmed(Json::string(arguments, u"reason").value_or(QString()));
    if (watch.reason.isEmpty())
        watch.reason = kDefaultReason;
    watch.timeoutSeconds = wholeSeconds(Json::number(arguments, u"timeout_seconds"), 180, 15, 600);
    watch.pollSeconds = wholeSeconds(Json::number(arguments, u"poll_seconds"), 12, 5, 60);
    return watch;
}

qint64 SessionWatch::wholeSeconds(std::optional<double> value, qint64 fallback, qint64 lowest, qint64 highest)
{
    // NaN passes through a clamp unchanged and has no defined integer value, so it takes the
    // fallback. Otherwise 7.9 becomes 7, which stands as a poll interval but rises to 15 as a
    // time-out.
    if (!value || std::isnan(*value))
        return std::clamp(fallback, lowest, highest);
    // Clamped while still a double, so an infinite or huge value never overflows.
    return static_cast<qint64>(std::clamp(std::trunc(*value), double(lowest), double(highest)));
}

QString SessionWatch::secondsText(double seconds)
{
    // Fixed notation writes out every leading or trailing zero, so very small or large doubles
    // need over 300 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString SessionWatch::stamp(const QString &location)
{
    struct stat info;
    // A missing path gets a stamp too, so its later creation, or the removal of an existing one,
    // counts as a change.
    if (::stat(QFile::encodeName(location).constData(), &info) != 0)
        return QStringLiteral("file|mtime=-1.0|size=-1");
    const bool folder = S_ISDIR(info.st_mode);
    // For a folder this time moves when entries are made, removed or renamed in it, not when a
    // file inside is rewritten.
    const double modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    return (folder ? QStringLiteral("dir") : QStringLiteral("file")) + QStringLiteral("|mtime=")
           + secondsText(modified) + QStringLiteral("|size=")
           + QString::number(folder ? qint64(-1) : qint64(info.st_size));
}

// `clock` is used after every sleep, so it must outlive the task.
QCoro::Task<ToolExecutionResult> SessionWatch::run(const Clock *clock, CancelToken token) const
{
    // Copied: nothing of the caller is touched once the first sleep begins.
    const SessionWatch watch = *this;
    const QString before = stamp(watch.location);
    const QDateTime deadline = clock->now().addSecs(watch.timeoutSeconds);
    qint64 polls = 0;
    for (;;) {
        bool cancelled = false;
        try {
            co_await clock->sleep(watch.pollSeconds * 1000, token);
        } catch (const Cancelled &) {
            cancelled = true;
        }
        // Checked before the next stamp, so a cancelled wait never reports a change; `polls`
        // counts finished looks only.
        if (cancelled || token.isCancelled())
            co_return ToolExecutionResult{QStringLiteral("session_watch cancelled. reason=") + watch.reason
                                              + QStringLiteral(" path=") + watch.path + QStringLiteral(" polls=")
                                              + QString::number(polls),
                                          true};
        ++polls;
        const QString now = stamp(watch.location);
        if (now != before)
            co_return ToolExecutionResult{
                QStringLiteral("changed after ") + QString::number(polls) + QStringLiteral(" poll(s). reason=")
                    + watch.reason + QStringLiteral("\npath=") + watch.path + QStringLiteral("\nbefore=") + before
                    + QStringLiteral("\nafter=") + now
                    + QStringLiteral("\nResume the blocked work. Read the path. Do not claim Ready until the mission "
                                     "gate is actually done."),
                false};
        // The deadline is tested after the look, so the wait can overrun: with 15 and 12 seconds,
        // looks come at about 12 and 24, and the second one times out.
        if (clock->now() < deadline)
            continue;
        co_return ToolExecutionResult{
            QStringLiteral("timeout after ") + QString::number(watch.timeoutSeconds) + QStringLiteral("s (")
                + QString::number(polls) + QStringLiteral(" polls). reason=") + watch.reason
                + QStringLiteral("\npath=") + watch.path + QStringLiteral(" stamp=") + before
                + QStringLiteral("\nStill blocked. Either call session_watch again with the same path, or report the "
                                 "wait state in one short line and call session_watch once more. Do not paint the "
                                 "turn as finished work."),
            false};
    }
}
