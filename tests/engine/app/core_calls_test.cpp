// The program's answers to the core's table of calls up: every slot filled, and the core
// alone (an empty table) takes events and command lines without reaching up.
#include "engine/app/app.h"
#include "engine/core/app_calls.h"
#include "engine/core/cmd.h"
#include "engine/core/events.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/platform/frame_test_env.h"

TEST(CoreCalls, TheProgramFillsEverySlot)
{
    com_app = {};
    App_BindCore();
    constexpr int SLOTS = sizeof(app_calls_t) / sizeof(void *);
    void *slots[SLOTS];
    memcpy(slots, &com_app, sizeof(slots));
    for (int i = 0; i < SLOTS; i++)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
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
