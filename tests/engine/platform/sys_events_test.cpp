// The platform event ring: overflow, pumping order, console lines, packets, the one clock.
#include <gtest/gtest.h>

#include "engine/core/zone.h"
#include "engine/platform/sys_host.h"
#include "engine/platform/sys_public.h"
#include "engine/shared/msg.h"
#include "engine/shared/net_address.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/platform/frame_test_env.h"
#include "tests/engine/platform/test_host.h"

#include <cstring>
#include <deque>
#include <string>

// Feeds the platform event queue from scripted sources and checks what Sys_NextEvent hands back.
// Datagrams put in this deque are given out by FakePacketSource, which SetUp registers after
// bringing up the core, so packets arrive without a network. The poll counter shows whether the
// queue went looking for packets. Tests that take an event with data own that block and release it
// with Z_Free.
static std::deque<std::string> pendingDatagrams;
static int packetPolls;

static int FakePacketSource(net_address_t *from, msg_t *msg)
{
    packetPolls++;
    // Returning 0 leaves both the address and the message untouched, so an empty deque reads as no
    // packet.
    if (pendingDatagrams.empty())
        return 0;
    std::string datagram = pendingDatagrams.front();
    pendingDatagrams.pop_front();
    memset(from, 0, sizeof(*from));
    from->type = ADDR_IP;
    from->ip[0] = 127;
    from->ip[3] = 1;
    from->port = 0x3412;
    memcpy(msg->data, datagram.data(), datagram.size());
    msg->cursize = (int)datagram.size();
    msg->readPos = 2; // as after a relay header: only the unread part travels
    return 1;
}

class SysEvents : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        FrameTest_BringUpCore();
        pendingDatagrams.clear();
        packetPolls = 0;
        Sys_SetPacketSource(FakePacketSource);
    }
    void TearDown() override
    {
        Sys_SetPacketSource(nullptr);
        Sys_ClearEventRing();
    }
};

TEST_F(SysEvents, OverflowDropsTheOldestAndFreesItsData)
{
    int freeBefore = Z_FreeBytes();
    print_capture_t capture;
    // One event more than the ring holds, each with its own zone block. The event with i = 0 is
    // pushed out, so the oldest one left has value 1 and time 101.
    for (int i = 0; i < MAX_SYS_EVENTS + 1; i++)
        Sys_QueEvent(100 + i, EV_KEY, i, 1, 16, Z_AllocCleared(16));
    std::string printed = capture.Text();
    EXPECT_EQ(printed, "Sys_QueEvent: overflow\n");
    EXPECT_EQ(Sys_QueuedEventCount(), MAX_SYS_EVENTS);

    engine_event_t first = Sys_NextEvent();
    EXPECT_EQ(first.value, 1); // the second one appended
    EXPECT_EQ(first.time, 101);
    Z_Free(first.data);
    Sys_ClearEventRing();
    // The balance holds only if all blocks went back: the dropped one by the queue, one by Z_Free
    // above and the rest by the clear.
    EXPECT_EQ(Z_FreeBytes(), freeBefore);
}

TEST_F(SysEvents, QueuedEventsComeOutWithoutPumping)
{
    Sys_QueEvent(5, EV_CHAR, 'a', 0, 0, nullptr);
    engine_event_t event = Sys_NextEvent();
    EXPECT_EQ(event.type, EV_CHAR);
    EXPECT_EQ(test_host.pumps, 0);
    EXPECT_EQ(packetPolls, 0);
}

TEST_F(SysEvents, EmptyEventAndTimeZeroUseTheOneClock)
{
    Sys_MsecClock(); // zero at host time 1000
    test_host.now = 1250;
    engine_event_t none = Sys_NextEvent();
    EXPECT_EQ(none.type, EV_NONE);
    EXPECT_EQ(none.time, 250);
    EXPECT_EQ(test_host.pumps, 1);

    test_host.now = 1300;
    // A time of 0 asks for the current clock: 1300 - 1000 = 300.
    Sys_QueEvent(0, EV_MOUSE, 3, -4, 0, nullptr);
    engine_event_t mouse = Sys_NextEvent();
    EXPECT_EQ(mouse.time, 300);
    EXPECT_EQ(mouse.value2, -4);
}

TEST_F(SysEvents, ConsoleLineArrivesWithoutItsLineFeed)
{
    test_host.typedLines.push_back("0123456789\n");
    engine_event_t event = Sys_NextEvent();
    ASSERT_EQ(event.type, EV_CONSOLE);
    // Ten characters and a terminator need 11 bytes; the length is one more, as much as the line
    // took with its line feed.
    EXPECT_EQ(event.dataLength, 12);
    EXPECT_STREQ((const char *)event.data, "0123456789");
    Z_Free(event.data);
}

TEST_F(SysEvents, ConsoleInputKeepsRoomWhenTypingRunsLong)
{
    std::string longLine(600, 'x');
    Sys_AppendConsoleInput(longLine.c_str());
    Sys_AppendConsoleInput("second"); // no room left: dropped, nothing overruns
    const char *typed = Sys_TakeConsoleInput();
    ASSERT_NE(typed, nullptr);
    // The 600 characters are cut to SYS_CON_MAX_TYPED and the line feed still fits behind them.
    // Taking the line also empties the buffer, so the next take gives null.
    EXPECT_EQ(strlen(typed), (size_t)SYS_CON_MAX_TYPED + 1);
    EXPECT_EQ(typed[SYS_CON_MAX_TYPED], '\n');
    EXPECT_EQ(Sys_TakeConsoleInput(), nullptr);
}

TEST_F(SysEvents, EachCallTakesOneDatagram)
{
    pendingDatagrams = {"..first", "..second!"};
    engine_event_t one = Sys_NextEvent();
    engine_event_t two = Sys_NextEvent();
    ASSERT_EQ(one.type, EV_PACKET);
    ASSERT_EQ(two.type, EV_PACKET);
    // The data is 12 address bytes, then the unread part: "..first" has 7 bytes, and readPos 2
    // leaves 5.
    EXPECT_EQ(one.dataLength, 12 + 5);
    EXPECT_EQ(two.dataLength, 12 + 7);
    net_address_t from;
    memcpy(&from, one.data, 12);
    EXPECT_EQ(from.type, ADDR_IP);
    EXPECT_EQ(from.port, 0x3412);
    EXPECT_EQ(std::string((const char *)one.data + 12, 5), "first");
    EXPECT_EQ(std::string((const char *)two.data + 12, 7), "second!");
    Z_Free(one.data);
    Z_Free(two.data);
}
