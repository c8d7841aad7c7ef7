#pragma once
#include <functional>

class QWidget;

// Tells when a window has painted its first frame: start-up timing and the
// scripts that wait for the app to be on screen rely on it.
namespace FirstPaint {

// Calls `done` once, on the turn of the event loop after `window` finished
// painting (and flushing) for the first time.
void watch(QWidget *window, std::function<void()> done);

// Calls `done` once `window` has painted and then a turn of the event loop
// went by without another paint: whatever was pending is on screen.
void watchSettled(QWidget *window, std::function<void()> done);

// Follows MIRL_FIRST_PAINT: "print" writes the line "first-paint" to standard
// output once `window` has painted; "exit" also quits the application;
// "full" only prints (the caller ends the run, see `fullWindowShown`).
// Anything else (or unset) does nothing.
void followEnvironment(QWidget *window);

// For MIRL_FIRST_PAINT "print" and "full": writes "full-window" once the
// window shows everything it had to read first (call it then, and let the
// window settle); "full" then quits the application.
void fullWindowShown(QWidget *window);

} // namespace FirstPaint
