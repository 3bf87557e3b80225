// The pushed-event ring and the event loop's dispatch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/app/app.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/events.h"
#include "engine/core/net/netchan.h"
#include "engine/core/zone.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/net_address.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/platform/frame_test_env.h"
#include "tests/engine/platform/test_host.h"

#include <cstring>
#include <string>

// Feeds events in from two sides, the ring filled by Com_PushEvent and the system queue filled by
// Sys_QueEvent, and checks what Com_NextEvent and Com_EventLoop make of them. Attached data is
// zone memory that changes hands with its event: the ring frees it when it drops an event, the
// loop frees a console line after use, and a test that takes an event frees it itself. Comparing
// Z_FreeBytes before and after shows whether a block was lost.
class Events : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        FrameTest_BringUpCore();
        App_BindCore(); // packets go to the real server
    }
};

static engine_event_t KeyEvent(int key, void *data = nullptr, int length = 0)
{
    engine_event_t event{};
    event.type = EV_KEY;
    event.value = key;
    event.value2 = 1;
    event.data = data;
    event.dataLength = length;
    return event;
}

TEST_F(Events, PushedRingOverflowWarnsOncePerEpisode)
{
    int freeBefore = Z_FreeBytes();
    print_capture_t capture;
    // One push more than the ring holds: values 0 to MAX_PUSHED_EVENTS go in, and the last push
    // drops value 0.
    for (int i = 0; i < MAX_PUSHED_EVENTS + 1; i++)
    {
        engine_event_t event = KeyEvent(i, Z_AllocCleared(8), 8);
        Com_PushEvent(&event);
    }
    EXPECT_EQ(capture.Text(), "WARNING: Com_PushEvent overflow\n");

    engine_event_t first = Com_NextEvent();
    EXPECT_EQ(first.value, 1); // the oldest is gone (and its data freed)
    Z_Free(first.data);

    print_capture_t again;
    engine_event_t extra = KeyEvent(5000, Z_AllocCleared(8), 8);
    Com_PushEvent(&extra); // there was room: no warning, and the flag is cleared
    // Taking value 1 left a single free slot and the push above used it, so this one drops value
    // 2.
    engine_event_t more = KeyEvent(5001, Z_AllocCleared(8), 8);
    Com_PushEvent(&more); // full again: a new episode warns again
    EXPECT_EQ(again.Text(), "WARNING: Com_PushEvent overflow\n");

    // The second overflow left the ring exactly full, so this many events drain it and free the
    // remaining blocks.
    for (int i = 0; i < MAX_PUSHED_EVENTS; i++)
    {
        engine_event_t event = Com_NextEvent();
        ASSERT_EQ(event.type, EV_KEY);
        Z_Free(event.data);
    }
    EXPECT_EQ(Z_FreeBytes(), freeBefore);
}

TEST_F(Events, CurrentMsecKeepsRealEventsForLater)
{
    Sys_MsecClock();
    test_host.now += 40;
    Sys_QueEvent(7, EV_CHAR, 'q', 0, 0, nullptr);
    // Finding the current time must not consume the queued key character, which comes out next
    // with its own time of 7.
    EXPECT_EQ(Com_CurrentMsec(), 40);
    engine_event_t kept = Com_NextEvent();
    EXPECT_EQ(kept.type, EV_CHAR);
    EXPECT_EQ(kept.time, 7);
}

TEST_F(Events, ConsoleLineBecomesACommand)
{
    Cvar_Get("events_probe", "0", 0);
    // The command is 18 characters and a terminator, 19 of the 20 bytes.
    char *text = (char *)Z_AllocCleared(20);
    strcpy(text, "set events_probe 9");
    Sys_QueEvent(0, EV_CONSOLE, 0, 0, 20, text);
    // Measured after the line was allocated, so the count can only rise if the event loop releases
    // the block.
    int freeBefore = Z_FreeBytes();
    Com_EventLoop();
    EXPECT_GT(Z_FreeBytes(), freeBefore); // the line's data was freed
    Cbuf_RunBuffer();
    EXPECT_EQ(Cvar_IntValue("events_probe"), 9);
}

static void QueuePacket(int payload)
{
    // A packet event carries the sender's address in front of the payload, and its length covers
    // both.
    int length = NET_ADDRESS_BYTES + payload;
    Sys_QueEvent(0, EV_PACKET, 0, 0, length, Z_AllocCleared(length));
}

// With the server running and com_speeds 3, every packet the server takes prints its time.
TEST_F(Events, DropsimDropsNetworkPacketsButNeverLoopback)
{
    Cvar_ForceSet("sv_running", "1");
    Cvar_ForceSet("com_speeds", "3");
    net_address_t loopback{};
    loopback.type = ADDR_LOOPBACK;
    const char *const delivered = "SV_PacketEvent time: 0\n";
    {
        print_capture_t capture;
        QueuePacket(MAX_EVENT_PACKET + 1);
        QueuePacket(4);
        Com_EventLoop();
        EXPECT_EQ(capture.Text(), std::string("Com_EventLoop: oversize packet\n") + delivered);
    }
    Cvar_ForceSet("com_dropsim", "1");
    {
        print_capture_t capture;
        // No oversize message is expected this time, which shows that the drop comes before the
        // size check.
        QueuePacket(MAX_EVENT_PACKET + 1); // dropped before it is even looked at
        QueuePacket(4);
        NET_DeliverPacket(NETSIDE_CLIENT, 4, "ping", loopback);
        Com_EventLoop();
        EXPECT_EQ(capture.Text(), delivered); // only the loopback message arrived
    }
    Cvar_ForceSet("com_dropsim", "0");
    Cvar_ForceSet("com_speeds", "0");
    Cvar_ForceSet("sv_running", "0");
}

TEST_F(Events, UnknownEventTypeIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Sys_QueEvent(0, 9, 0, 0, 0, nullptr);
    EXPECT_EXIT(
        {
            com_recovery_scope_t recovery;
            Com_EventLoop();
        },
        ::testing::ExitedWithCode(1), "Com_EventLoop: bad event type 9");
    // The loop ran only in the child process, so the bad event is still queued here and would
    // reach whatever reads the ring next.
    Sys_ClearEventRing();
}
