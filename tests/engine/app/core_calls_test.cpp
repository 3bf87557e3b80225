// The program's answers to the tables of calls up (the core's, and those of the server and
// the client of one process): every slot filled, and the core alone (an empty table) takes
// events and command lines without reaching up.
#include "engine/app/app.h"
#include "engine/client/client.h"
#include "engine/core/app_calls.h"
#include "engine/core/cmd.h"
#include "engine/core/events.h"
#include "engine/server/server.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/platform/frame_test_env.h"

// Every function pointer of a table of calls is set.
template <typename table_t> static void ExpectEverySlotFilled(const table_t &table, const char *name)
{
    constexpr int SLOTS = sizeof(table_t) / sizeof(void *);
    void *slots[SLOTS];
    memcpy(slots, &table, sizeof(slots));
    for (int i = 0; i < SLOTS; i++)
        EXPECT_NE(slots[i], nullptr) << name << " slot " << i;
}

TEST(CoreCalls, TheProgramFillsEverySlot)
{
    com_app = {};
    sv_localClient = {};
    cl_localServer = {};
    App_BindCore();
    ExpectEverySlotFilled(com_app, "core");
    // the server and the client of one process reach each other only through these
    ExpectEverySlotFilled(sv_localClient, "server's client");
    ExpectEverySlotFilled(cl_localServer, "client's server");
}

TEST(CoreCalls, AnEmptyTableLeavesTheCoreAlone)
{
    FrameTest_BringUpCore();
    com_app = {};
    Cmd_RunLine("no_such_command"); // no module nor server to forward to
    engine_event_t key{};
    key.type = EV_KEY;
    key.value = 13;
    key.value2 = 1;
    Com_PushEvent(&key);
    Com_EventLoop(); // no key layer to hand it to
    SUCCEED();
}
