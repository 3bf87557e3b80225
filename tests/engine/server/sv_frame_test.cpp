// The server frame: game steps per real time, the listen-server pause, timeouts and the
// wrap guard.
#include <gtest/gtest.h>

#include "engine/core/cmd.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/server/server_local.h"
#include "tests/engine/support/client_peer.h"
#include "tests/engine/support/game_test_env.h"

namespace
{

// Runs server frames of chosen lengths on the sample level and checks what each does to the level
// clock sv.time, the server clock svs.time and the client slots. Real time is turned into whole
// game steps, and the rest waits in sv.timeResidual for the next frame. Some tests connect a real
// peer, others write slot states by hand, so those slots have no client behind them.
class FrameTest : public GameTest
{
  protected:
    void SetUp() override
    {
        StartEngine();
        StartSampleLevel();
    }
};

TEST_F(FrameTest, GameStepsFollowSvFpsAndTimescale)
{
    // A step is 1000 / sv_fps, scaled by timescale. At 30 it is 33, so 100 gives three steps, 99,
    // and keeps 1. At 20 with 0.01 it would be half a millisecond, so timescale is raised to 0.02
    // for a step of 1. An sv_fps of 0 becomes 10, and 250 gives two steps of 100 and keeps 50.
    struct
    {
        const char *fps, *timescale;
        int msec;
        int advanced, residual; // level time run and kept
        const char *fpsAfter, *timescaleAfter;
    } cases[] = {
        {"20", "1", 120, 100, 20, "20", "1"},
        {"30", "1", 100, 99, 1, "30", "1"},
        {"20", "0.01", 5, 5, 0, "20", "0.020000"},
        {"0", "1", 250, 200, 50, "10", "1"},
    };
    for (const auto &c : cases)
    {
        Cvar_Assign("sv_fps", c.fps, true);
        Cvar_Assign("timescale", c.timescale, true);
        // Without this the 20 kept by the first row would join the second row's 100, leaving 21
        // instead of 1.
        sv.timeResidual = 0;
        int level = sv.time, server = svs.time;
        EXPECT_EQ(Frame(c.msec), "");
        EXPECT_EQ(sv.time - level, c.advanced) << c.fps << " " << c.timescale;
        EXPECT_EQ(svs.time - server, c.advanced);
        EXPECT_EQ(sv.timeResidual, c.residual);
        EXPECT_STREQ(Cvar_StringValue("sv_fps"), c.fpsAfter);
        EXPECT_STREQ(Cvar_StringValue("timescale"), c.timescaleAfter);
    }
}

TEST_F(FrameTest, AListenServerPausesForOneHumanOnly)
{
    struct
    {
        int humans, bots;
        bool paused;
    } cases[] = {{0, 0, true}, {1, 0, true}, {1, 2, true}, {2, 0, false}, {2, 1, false}};
    Cvar_Assign("cl_paused", "1", true);
    for (const auto &c : cases)
    {
        for (int i = 0; i < sv_maxclients->integer; i++)
        {
            server_client_t *cl = &svs.clients[i];
            // Humans fill the first slots, bots the next, and the rest are free. With 1 and 2,
            // slot 0 is the human and slots 1 and 2 are bots, which do not count against the
            // pause.
            cl->state = i < c.humans + c.bots ? CS_CONNECTED : CS_FREE;
            cl->netchan.remoteAddress.type = i < c.humans ? ADDR_LOOPBACK : ADDR_BOT;
            // A packet time far ahead keeps these made-up clients from timing out.
            cl->lastPacketTime = svs.time + 100000;
        }
        int before = svs.time;
        Frame(100);
        EXPECT_EQ(svs.time == before, c.paused) << c.humans << " humans " << c.bots << " bots";
        EXPECT_EQ(Cvar_IntValue("sv_paused"), c.paused ? 1 : 0);
    }
    for (int i = 0; i < sv_maxclients->integer; i++)
        svs.clients[i].state = CS_FREE;
}

TEST_F(FrameTest, ASilentClientIsDroppedOnTheSixthLateFrame)
{
    client_peer_t peer;
    peer.pump = [this] { Pump(); };
    ASSERT_EQ(peer.Handshake(), 0);
    Cvar_Assign("sv_timeout", "1", true);
    Frame(1050); // now more than a second since the last packet
    // The long frame above was the first late one, so each check here follows that many late
    // frames, and the fifth pass runs the sixth, which frees the slot.
    for (int late = 1; late <= 5; late++)
    {
        EXPECT_EQ(svs.clients[0].state, CS_ACTIVE) << late;
        Frame(50);
    }
    EXPECT_EQ(svs.clients[0].state, CS_FREE);
}

// The ping is the mean round trip of the acknowledged frames among the client's last 32: here
// messages reuse the frames, some are never acknowledged and some twice (the later time
// counts).
TEST_F(FrameTest, PingsAverageTheAcknowledgedFramesOfTheLast32)
{
    client_peer_t peer;
    peer.pump = [this] { Pump(); };
    ASSERT_EQ(peer.Handshake(), 0);
    const server_client_t *cl = &svs.clients[0];
    int measured = 0;
    for (int step = 0; step < 100; step++)
    {
        if (step % 3 == 0)
            peer.Receive(); // acknowledges the newest message from here on
        else
            peer.SendMoves(1, sv.time);
        Pump();
        // The mean is worked out before the frame runs, because the frame sends a new message that
        // reuses one of these entries. The division drops fractions: trips of 50 and 101 give 75.
        int total = 0, count = 0;
        for (const snap_frame_t &frame : cl->frames)
        {
            if (frame.messageAcked <= 0)
                continue;
            total += frame.messageAcked - frame.messageSent;
            count++;
        }
        int expected = count ? total / count : 999;
        ASSERT_EQ(Frame(50), "");
        ASSERT_EQ(cl->ping, expected < 1000 ? expected : 999) << "step " << step;
        // Counts the steps with a real, positive mean, so the test cannot pass on 999 and 0 alone.
        measured += count > 0 && expected > 0;
    }
    EXPECT_GT(measured, 50);
}

TEST_F(FrameTest, ZombiesBecomeFreeAfterTheirTime)
{
    svs.clients[3].state = CS_ZOMBIE;
    svs.clients[3].lastPacketTime = svs.time;
    Frame(1000);
    EXPECT_EQ(svs.clients[3].state, CS_ZOMBIE);
    Frame(1100);
    EXPECT_EQ(svs.clients[3].state, CS_FREE);
}

TEST_F(FrameTest, TheWrapGuardRestartsTheMap)
{
    svs.time = 0x70000001;
    EXPECT_EQ(Frame(50), "");
    EXPECT_EQ(Cvar_IntValue("sv_running"), 0);
    // The frame only stops the server; the restart waits in the command buffer until it is run
    // here, and both clocks then start over.
    Cbuf_RunBuffer();
    EXPECT_EQ(Cvar_IntValue("sv_running"), 1);
    EXPECT_EQ(sv.time, 400);
    EXPECT_EQ(svs.time, 400);
}

TEST_F(FrameTest, KillserverStopsTheServerAtTheNextFrame)
{
    Cvar_Assign("sv_killserver", "1", true);
    Frame(50);
    EXPECT_EQ(Cvar_IntValue("sv_running"), 0);
    // The request is cleared as it is carried out, so it does not stop the next server as well.
    EXPECT_EQ(Cvar_IntValue("sv_killserver"), 0);
    EXPECT_NE(TakeConsole().find("----- Server Shutdown (Server was killed) -----\n"), std::string::npos);
}

} // namespace
