#pragma once
#include <functional>

class QWidget;

// Tells when a window has painted its first frame: start-up timing and the
// scripts that wait for the app to be on screen rely on it.
namespace FirstPaint {

// Calls `done` once, on the turn of the event loop after `window` finished
// painting (and flushing) for the first time.
void watch(QWidget *window, std::function<void()> done);

// Follows MIRL_FIRST_PAINT: "print" writes the line "first-paint" to standard
// output once `window` has painted; "exit" also quits the application.
// Anything else (or unset) does nothing.
void followEnvironment(QWidget *window);

} // namespace FirstPaint
