#pragma once
#include <QString>
#include <qcoro/qcorotask.h>

class QProcess;

// Stateless operations over a project's harness files, and the bounded wait
// that every child process of the app goes through.
namespace ProjectHarness {

// Blocks until `process` (already started) has exited or `timeoutSeconds` have
// passed. A process that outlasts the time-out is asked to terminate (SIGTERM)
// and given up to two more seconds. True when it ended within the time-out.
// For worker threads that own the process; never call it on the UI thread.
bool waitForExit(QProcess &process, double timeoutSeconds);

// The same wait for the main thread: suspends the caller, never the event loop.
QCoro::Task<bool> waitForExitAsync(QProcess *process, double timeoutSeconds);

} // namespace ProjectHarness
