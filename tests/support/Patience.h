#pragma once
// How long a test waits before it gives up on a condition.
//
// A test waits for a condition, never for a time; its deadline only marks
// where a wait stops being slow and becomes a fault. The suite also runs on
// machines busy with other work (a load of several times the core count),
// where a step that takes 50 ms alone takes a second or more. So every
// deadline a test names is the one it would need on a quiet machine, and it
// is stretched here before it is used: a passing test waits no longer for it,
// a failing one takes longer to say so.
//
// tests/CMakeLists.txt includes this header ahead of every test source, so
// the QTRY_* macros (5 s when they name no timeout) stretch theirs too.

#include <algorithm>

namespace mirl::test {

// How many times slower than alone a step may be on a busy machine.
inline constexpr int kPatience = 10;
// No stretched deadline passes this, so a failing wait still reports before
// ctest's timeout ends the program.
inline constexpr int kLongestWaitMs = 120000;

// The deadline for a wait that takes at most `ms` on a quiet machine.
constexpr int patient(int ms)
{
    return std::max(ms, std::min(ms * kPatience, kLongestWaitMs));
}

} // namespace mirl::test

#if __has_include(<QTest>)
#include <QTest>

// QtTest's own QTRY_IMPL with the timeout stretched; a failure is reported
// once the stretched deadline has passed (Qt's extra wait that only reports
// how much more time would have done is left out).
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout) \
    const int qt_test_timeoutValue = ::mirl::test::patient(timeout); \
    const int qt_test_step = qt_test_timeoutValue < 350 ? qt_test_timeoutValue / 7 + 1 : 50; \
    { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) }
#endif
