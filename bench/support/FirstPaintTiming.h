#pragma once
#include <QProcess>
#include <QString>
#include <optional>
#include <vector>

// Times how long a program takes from its start to its first painted frame:
// the child runs on the offscreen platform with MIRL_FIRST_PAINT set and
// prints "first-paint" once its first frame is out; the time is taken here,
// around the child. Nothing leaves the machine and the user's own keyring
// is never asked.
namespace FirstPaintTiming {

struct Child
{
    QString program;
    // The home the child runs in; empty: a fresh temporary one per start.
    QString home;
};

// Sets the child's environment: platform, home and XDG folders, loopback-only
// service addresses, no session bus. `mode` is MIRL_FIRST_PAINT ("exit" or "print").
void prepare(QProcess &process, const Child &child, const QString &mode, const QString &home = {});

// Milliseconds from the start to the "first-paint" line; none when it failed.
std::optional<double> timeFirstPaint(const Child &child);

// Milliseconds from the start to the first painted frame and to the full
// window (the "full-window" line: the library read and shown); none when
// either failed. Only for the app.
struct FullStart
{
    double firstPaint = 0;
    double fullWindow = 0;
};
std::optional<FullStart> timeFullWindow(const Child &child);

// Nearest-rank percentile, p in [0, 1].
double percentile(std::vector<double> values, double p);

// "  <label>  p50 … ms   p90 … ms   max … ms"
void printRow(const char *label, const std::vector<double> &values);

} // namespace FirstPaintTiming
