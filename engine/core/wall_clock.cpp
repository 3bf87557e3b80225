// Com_WallClock: calendar time, optionally broken down into local time.
#include "engine/core/sys_helpers.h"

#include <ctime>

// Reads the clock once, so the returned seconds and the broken-down fields describe the same
// instant. A null out skips the breakdown.
int64_t Com_WallClock(wall_clock_t *out)
{
    time_t now = time(nullptr);
    if (out)
    {
        struct tm local = {};
        localtime_r(&now, &local);
        out->seconds = local.tm_sec;
        out->minutes = local.tm_min;
        out->hours = local.tm_hour;
        out->dayOfMonth = local.tm_mday;
        // Counted from 0 as in struct tm: January is 0, December 11.
        out->month = local.tm_mon;
        out->yearsSince1900 = local.tm_year;
        out->weekday = local.tm_wday;
        out->dayOfYear = local.tm_yday;
        out->daylightSaving = local.tm_isdst;
    }
    return (int64_t)now;
}
