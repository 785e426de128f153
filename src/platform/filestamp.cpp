/*
 * Tells whether a file's stamps lie so close to a reading of the coarse clock that the file could
 * still change without its stamps changing.
 */
#include "platform/filestamp.h"

#include <QtGlobal>

#include <algorithm>

namespace platform {

namespace {

qint64 nanoseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

bool isRacyStamp(const timespec& mtime, const timespec& ctime, const timespec& now)
{
    const qint64 changed = std::max(nanoseconds(mtime), nanoseconds(ctime));
    const bool coarse = mtime.tv_nsec == 0 && ctime.tv_nsec == 0;
    // Example: both stamps at second 10 (whole seconds) and now at 11.9 s gives racy; now at
    // exactly 12 s does not.
    const qint64 window = coarse ? qint64(2000000000) : 1;
    return nanoseconds(now) < changed + window;
}

timespec coarseNow()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

} // namespace platform
