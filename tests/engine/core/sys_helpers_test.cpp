// Com_RandomBytes with a failing secure source, and Com_WallClock.
#include "engine/core/sys_helpers.h"

#include "engine/core/print.h"
#include "engine/platform/sys_host.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

// Checks random bytes through a copy of the headless host, capturing its console text and then
// making its random source fail, and checks the wall clock against the C library's time. The
// captured text is never cleared, so the exact match after the fallback relies on the first call
// printing nothing.
static std::string console;
static void RecordConsole(const char *text)
{
    console += text;
}
static bool FailingSource(uint8_t *, int)
{
    return false;
}

TEST(SysHelpers, RandomBytesFallBackToTheWeakGenerator)
{
    sys_host_t host = *Sys_HeadlessHost();
    host.consoleWrite = RecordConsole;
    Sys_SetHost(&host);

    uint8_t secure[64] = {};
    EXPECT_TRUE(Com_RandomBytes(secure, sizeof(secure)));
    EXPECT_EQ(console, "");

    host.secureRandom = FailingSource;
    Sys_SetHost(&host); // the random source is handed down when a host is set
    uint8_t weak[4096];
    EXPECT_FALSE(Com_RandomBytes(weak, sizeof(weak)));
    EXPECT_EQ(console, "Com_RandomBytes: using weak randomization\n");
    int distinct[256] = {};
    for (uint8_t b : weak)
        distinct[b]++;
    EXPECT_EQ(distinct[255], 0); // rand % 255
    int used = 0;
    for (int n : distinct)
        used += n > 0;
    // 4096 bytes over 255 possible values average about 16 each.
    EXPECT_GT(used, 200); // a 15-bit generator, not one stuck value
    // The local host goes out of scope here, so it must not stay set.
    Sys_SetHost(Sys_HeadlessHost());
}

TEST(SysHelpers, WallClockBreaksDownLocalTime)
{
    wall_clock_t t;
    int64_t now = Com_WallClock(&t);
    EXPECT_NEAR((double)now, (double)time(nullptr), 2.0);
    // Null skips the breakdown; the second may have ticked over since the first call.
    EXPECT_EQ(Com_WallClock(nullptr) >= now, true);
    EXPECT_GE(t.month, 0);
    EXPECT_LE(t.month, 11);
    EXPECT_GE(t.yearsSince1900, 120);
    EXPECT_LT(t.hours, 24);
    // Counted from 0, so a leap year's last day is 365.
    EXPECT_LE(t.dayOfYear, 365);
}
