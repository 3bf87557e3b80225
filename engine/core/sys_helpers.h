// Calendar time and random bytes for the engine and its modules.
#pragma once
#include <cstdint>

// Broken-down local time; nine 32-bit integers, shared with game modules.
struct wall_clock_t
{
    int32_t seconds;
    int32_t minutes;
    int32_t hours;
    int32_t dayOfMonth;
    int32_t month; // 0-11
    int32_t yearsSince1900;
    int32_t weekday;
    int32_t dayOfYear;
    int32_t daylightSaving;
};
static_assert(sizeof(wall_clock_t) == 36, "shared with game modules");

// Calendar time in seconds; fills out (local time) when not null.
int64_t Com_WallClock(wall_clock_t *out);
// Fills buffer from the platform's secure source; when that fails, prints a warning and
// fills it from a time-seeded weak generator. Returns true when the bytes are secure.
bool Com_RandomBytes(uint8_t *buffer, int length);
