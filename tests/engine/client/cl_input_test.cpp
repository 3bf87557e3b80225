// User commands from buttons, and the packets that carry them: speed, bits, key slots,
// repeats and the packet-rate limits.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/client/client.h"
#include "engine/client/client_local.h"
#include "engine/client/keys.h"
#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/client_test_env.h"

// Turns typed button commands into user commands and checks the packets that carry them. The
// fixture pins the clock at 1000 with the last frame at 950, so the first command covers 50 ms and
// the press times in the tests can be placed inside it. NextCommand makes one command and then
// moves the clock. For the packet tests the channel is opened to loopback, where SentCommandCount
// takes the packets off again and unpacks them as far as the command count.
class ClientInput : public ClientTest
{
  protected:
    void SetUp() override
    {
        // The values below come after the base set-up, so they are what a test starts from.
        ClientTest::SetUp();
        cls.state = CLS_ACTIVE;
        com_frameClock = 1000;
        cl.oldFrameTime = 950;
    }

    // The next command after a 50 ms frame.
    const user_command_t &NextCommand()
    {
        // Built before the clock moves: the first call works at 1000, and the 50 ms added
        // afterwards belong to the next one.
        CL_QueueNewCommand();
        com_frameClock += 50;
        // cmdNumber keeps counting and the mask picks the slot. The reference points into the
        // ring, so it holds until that slot is written again.
        return cl.cmds[cl.cmdNumber & CL_CMD_MASK];
    }
};

struct move_case_t
{
    const char *run;
    bool speedHeld;
    int forward;
    // Expected value of buttons & 0x10, so 0x10 rather than 1 when walking.
    int walkBit;
};

TEST_F(ClientInput, HeldForwardMovesAtRunOrWalkSpeed)
{
    // Holding speed inverts cl_run: "1" with speed and "0" without it both walk at 64 with the
    // walk bit set, and the other two run at 127.
    static const move_case_t cases[] = {
        {"1", false, 127, 0},
        {"1", true, 64, 0x10},
        {"0", false, 64, 0x10},
        {"0", true, 127, 0},
    };
    for (const move_case_t &c : cases)
    {
        Cvar_ForceSet("cl_run", c.run);
        // Key 30 goes down at 950. That is the start of the first case's frame and lies before the
        // later ones, so the key counts as held throughout and full speed is expected.
        Cmd_RunLine("+forward 30 950");
        if (c.speedHeld)
            Cmd_RunLine("+speed 31 950");
        const user_command_t &cmd = NextCommand();
        EXPECT_EQ(cmd.forwardMove, c.forward) << c.run << c.speedHeld;
        EXPECT_EQ(cmd.buttons & 0x10, c.walkBit) << c.run << c.speedHeld;
        Cmd_RunLine("-forward");
        Cmd_RunLine("-speed");
        // Leaves a fresh 50 ms frame for the next case. After the first case the clock has gone
        // from 1000 to 1050 in NextCommand, then to 1100 here, and the old time becomes 1050.
        com_frameClock += 50;
        cl.oldFrameTime = com_frameClock - 50;
    }
}

TEST_F(ClientInput, PressAndReleaseWithinAFrameStillSetsTheBit)
{
    Cmd_RunLine("+attack 40 960");
    Cmd_RunLine("-attack 40 970");
    Cmd_RunLine("+button3 41 960");
    Cmd_RunLine("-button3 41 970");
    // 0x9 is bit 0 for attack plus bit 3 for button3. Both keys are already up by now, so the bits
    // come from the press being remembered.
    EXPECT_EQ(NextCommand().buttons & 0xf, 0x9);
    EXPECT_EQ(NextCommand().buttons & 0xf, 0); // the pressed flag went with the first command
}

TEST_F(ClientInput, AThirdKeyIsRefusedAndATypedReleaseFreesTheButton)
{
    TakeConsole();
    Cmd_RunLine("+attack 50 950");
    Cmd_RunLine("+attack 51 950");
    Cmd_RunLine("+attack 52 950");
    EXPECT_NE(TakeConsole().find("Three keys down for a button!\n"), std::string::npos);
    // The pointer leads to the live button, so the commands below show through it.
    input_button_t *attack = CL_FindButton("attack");
    EXPECT_EQ(attack->down[0], 50);
    EXPECT_EQ(attack->down[1], 51);
    Cmd_RunLine("-attack 50 960");
    EXPECT_TRUE(attack->active); // key 51 still holds it
    // No key number is given, so the release does not look for one slot: key 51 is let go without
    // being named.
    Cmd_RunLine("-attack");
    EXPECT_FALSE(attack->active);
    EXPECT_EQ(attack->down[1], 0);
}

TEST_F(ClientInput, PacketRateIsKeptWithinItsLimits)
{
    // LAN forcing is off and the address below is not a private one, so the rate limit alone
    // decides whether a packet is due.
    Cvar_ForceSet("cl_lanForcePackets", "0");
    NET_ParseAddress("192.0.2.7:27960", &clc.netchan.remoteAddress);
    const std::pair<const char *, const char *> limits[] = {{"200", "125"}, {"5", "15"}, {"60", "60"}};
    for (auto [set, kept] : limits)
    {
        Cvar_ForceSet("cl_maxpackets", set);
        // Called for its side effect of writing the limited value back to the cvar; the answer
        // does not matter here.
        CL_PacketDue();
        EXPECT_STREQ(Cvar_StringValue("cl_maxpackets"), kept);
    }
    // 125 a second: due 8 ms after the last packet
    cl.outPackets[(clc.netchan.outgoingSeq - 1) & CL_PACKET_MASK].p_realtime = cls.realtime = 5000;
    Cvar_ForceSet("cl_maxpackets", "125");
    // 1000 / 125 = 8. At 5007 only 7 ms have passed since the packet stamped 5000, at 5008 the
    // full 8.
    cls.realtime = 5007;
    EXPECT_EQ(CL_PacketDue(), 0);
    cls.realtime = 5008;
    EXPECT_EQ(CL_PacketDue(), 1);
}

// The user-command count of the packet the client sent last over loopback.
static int SentCommandCount()
{
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t packet;
    net_address_t from;
    // Stays -1 when no packet was waiting, which differs from 0 for a packet that does not open
    // with user commands.
    int count = -1;
    MSG_SetBufferRaw(&packet, data, MAX_MSGLEN);
    // Runs until the queue is empty, so the last packet's count wins and the next call starts with
    // nothing left over.
    while (NET_TakeLoopbackMessage(NETSIDE_SERVER, &from, &packet))
    {
        // strip the channel header (sequence and kport), undo the scrambling, read the ops
        static uint8_t body[MSG_BufferBytes(MAX_MSGLEN)];
        msg_t msg;
        MSG_SetBufferRaw(&msg, body, MAX_MSGLEN);
        // The header is 6 bytes: 4 of sequence and 2 of kport.
        msg.cursize = packet.cursize - 6;
        memcpy(body, data + 6, msg.cursize);
        CL_ScrambleOutgoing(&msg);
        MSG_EnableHuffman(&msg);
        // Three 32-bit words stand before the first op and are skipped to reach it.
        MSG_Fetch32(&msg);
        MSG_Fetch32(&msg);
        MSG_Fetch32(&msg);
        int op = MSG_Fetch8(&msg);
        count = op == clc_usercmds || op == clc_usercmdsNoDelta ? MSG_Fetch8(&msg) : 0;
        // Taking a packet leaves its size in the message, so the buffer is set up empty again for
        // the next one.
        MSG_SetBufferRaw(&packet, data, MAX_MSGLEN);
    }
    return count;
}

TEST_F(ClientInput, PacketsRepeatThePreviousPacketsCommandsAndCapAt32)
{
    net_address_t loopback;
    NET_ParseAddress("localhost", &loopback);
    Netchan_Open(NETSIDE_CLIENT, &clc.netchan, loopback, 1234);
    NET_ClearLoopback();
    Cvar_ForceSet("cl_packetdup", "1");
    // Three single-command packets give the next one a history to repeat from. SentCommandCount is
    // called here just to empty the loopback.
    for (int i = 0; i < 3; i++)
    {
        NextCommand();
        CL_BuildAndSendPacket();
        SentCommandCount();
    }
    NextCommand();
    CL_BuildAndSendPacket();
    EXPECT_EQ(SentCommandCount(), 2); // this packet's command and the previous packet's

    // The 40 commands made since the last packet exceed 32 by themselves, so the cap applies
    // whatever is repeated. The setting of 9 is brought down to 5.
    Cvar_ForceSet("cl_packetdup", "9");
    for (int i = 0; i < 40; i++)
        NextCommand();
    TakeConsole();
    CL_BuildAndSendPacket();
    EXPECT_EQ(SentCommandCount(), 32);
    EXPECT_NE(TakeConsole().find("MAX_PACKET_USERCMDS\n"), std::string::npos);
    EXPECT_STREQ(Cvar_StringValue("cl_packetdup"), "5");
}

TEST_F(ClientInput, ReliableRingOverflowEndsTheConnection)
{
    // Nothing is acknowledged yet, so these commands fill the ring. One more would overwrite a
    // command the server has not confirmed, and that is a drop.
    for (int i = 0; i < CL_MAX_RELIABLE_COMMANDS; i++)
        CL_QueueReliableCommand("say hi");
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CL_QueueReliableCommand("one more"); }),
              "Client command overflow");
    Com_ResetErrorState();
    clc.reliableAcknowledge = 1; // the server took one: room again
    EXPECT_EQ(CoreTest_ErrorText(ERR_DROP, [] { CL_QueueReliableCommand("one more"); }), "");
}

// Movements of any size (a replayed journal gives what it holds) sum without overflowing.
TEST_F(ClientInput, HugeMouseMovementsSumWithoutOverflow)
{
    // With no catcher set, mouse movement goes to the view and not to a menu or the console.
    Key_SetCatcher(0);
    for (int i = 0; i < 3; i++)
        CL_MouseMoveEvent(INT32_MAX, INT32_MIN);
    // A second INT32_MAX would no longer fit, and signed overflow is undefined, so the sum has to
    // stop at the end of the range.
    EXPECT_EQ(cl.mouseDx[cl.mouseIndex], INT32_MAX);
    EXPECT_EQ(cl.mouseDy[cl.mouseIndex], INT32_MIN);
}
