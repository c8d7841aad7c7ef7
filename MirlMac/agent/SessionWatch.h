#pragma once
#include "agent/ToolRouter.h"
#include "platform/CancelToken.h"

#include <QJsonObject>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;

// Lets the agent stand by inside its turn until a file or folder of the
// project changes: the path's stamp (kind, modification time, size) is read
// at a fixed interval until it differs from the one taken at the start, the
// time-out passes or the run is stopped.
struct SessionWatch
{
    QString path;     // as the model wrote it; shown in the answers
    QString location; // the confined location it names
    QString reason;
    qint64 timeoutSeconds = 180;
    qint64 pollSeconds = 12;

    // The watch a call asks for, `location` still empty; none when the path
    // is missing or blank. Numbers given as text count as missing.
    static std::optional<SessionWatch> fromArguments(const QJsonObject &arguments);

    // Waits on `clock` until the stamp changes, the time-out passes or `token`
    // is cancelled, and answers the model. Never throws.
    QCoro::Task<ToolExecutionResult> run(const Clock *clock, CancelToken token) const;

    // "dir" or "file", "|mtime=" and the modification time in seconds since
    // 1970, "|size=" and the size in bytes (-1 for a folder). A location that
    // cannot be read has the stamp "file|mtime=-1.0|size=-1".
    static QString stamp(const QString &location);
    // Seconds as the shortest decimal text that reads back to the same value,
    // never in exponent form, always with a digit after the point.
    static QString secondsText(double seconds);
    // Whole seconds of an optional number (fraction dropped), `fallback` when
    // absent, then brought within [lowest, highest].
    static qint64 wholeSeconds(std::optional<double> value, qint64 fallback, qint64 lowest, qint64 highest);
};
