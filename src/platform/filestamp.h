// The rule for time stamps that were taken too soon after a change to be trusted.
#pragma once

#include <ctime>

namespace platform {

// Whether something whose stamps are `mtime` and `ctime` may still change without its stamps
// changing, judged against `now`, the coarse clock (CLOCK_REALTIME_COARSE, the clock that
// stamps files) read before the stamps were: a change in the clock tick of `now` or later.
// File systems with whole-second stamps (nanoseconds 0) get a window of two seconds, which
// covers FAT's two-second steps too. What is read with such stamps is used at most for the
// moment, never trusted later.
bool isRacyStamp(const timespec& mtime, const timespec& ctime, const timespec& now);

// The coarse clock, read now.
timespec coarseNow();

} // namespace platform
