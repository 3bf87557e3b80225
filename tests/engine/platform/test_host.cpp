// The scripted platform host of the tests (see test_host.h).
#include "tests/engine/platform/test_host.h"

#include "engine/platform/sys_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Replaces the operating system with functions that read their answers from this one global state
// and record calls in it. Tests write fields such as the clock, typed lines or memory size, run
// engine code, then read the counters and the console text. TestHost_Install must come first, as
// it resets the state and hands the function table to the platform layer.
test_host_state_t test_host;

static uint32_t TestHost_Msec()
{
    // The reading is taken before the advance: from 1000 with an advance of 1, two calls give 1000
    // and 1001.
    uint32_t now = test_host.now;
    test_host.now += test_host.autoAdvance;
    return now;
}

static void TestHost_Sleep(int msec)
{
    test_host.sleeps.push_back(msec);
}

static const char *TestHost_OsName()
{
    return "testos";
}

static void TestHost_Pump()
{
    test_host.pumps++;
}

static bool TestHost_Minimised()
{
    return test_host.minimised;
}

static void TestHost_ConsoleWrite(const char *text)
{
    test_host.console += text;
}

static bool TestHost_ReadLine(char *buffer, int size)
{
    if (test_host.typedLines.empty())
        return false;
    // A line longer than the buffer is cut but still terminated. Its line feed is passed on for
    // the caller to strip.
    snprintf(buffer, size, "%s", test_host.typedLines.front().c_str());
    test_host.typedLines.pop_front();
    return true;
}

static void TestHost_ShowFatal(const char *text)
{
    fprintf(stderr, "%s\n", text);
}

static bool TestHost_Random(uint8_t *buffer, int length)
{
    // A fixed pattern keeps runs repeatable.
    memset(buffer, 0x5a, length);
    return true;
}

static char *TestHost_Clipboard()
{
    // The copy comes from malloc, so it has to go back through TestHost_FreeText and not to the
    // zone.
    return test_host.clipboard.empty() ? nullptr : strdup(test_host.clipboard.c_str());
}

static void TestHost_FreeText(char *text)
{
    free(text);
}

static uint64_t TestHost_Memory()
{
    return test_host.memory;
}

static bool TestHost_UserName(char *buffer, int size)
{
    snprintf(buffer, size, "%s", test_host.userName.c_str());
    return !test_host.userName.empty();
}

static bool TestHost_Confirm(const char *, const char *)
{
    test_host.confirms++;
    return test_host.confirmAnswer;
}

static void TestHost_Nothing() {}

static void TestHost_InputPoll()
{
    test_host.inputPolls++;
}

[[noreturn]] static void TestHost_Exit(int code)
{
    // _exit does not flush the C streams, so pending output would be lost without these calls.
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

// The entries are matched by position, so their order must follow the members of sys_host_t.
static const sys_host_t test_hostTable = {
    "test",
    TestHost_Msec,
    TestHost_Sleep,
    TestHost_OsName,
    TestHost_Pump,
    TestHost_Minimised,
    TestHost_ConsoleWrite,
    TestHost_ReadLine,
    TestHost_ShowFatal,
    TestHost_Random,
    TestHost_Clipboard,
    TestHost_FreeText,
    TestHost_Memory,
    TestHost_UserName,
    TestHost_Confirm,
    TestHost_Nothing,
    TestHost_Nothing,
    TestHost_InputPoll,
    TestHost_Exit,
    nullptr, // sound tests install their own device
};

const sys_host_t *TestHost_Install()
{
    test_host = test_host_state_t{};
    Sys_SetHost(&test_hostTable);
    // Restarted after the reset and the new host, so that no clock base from an earlier test
    // survives.
    Sys_RestartClock();
    return &test_hostTable;
}

void TestHost_Remove()
{
    // The recorded state is left alone and can still be read after removal.
    Sys_SetHost(nullptr);
    Sys_RestartClock();
}
