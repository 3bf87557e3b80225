// The client and a server in one process over loopback: the connection becomes active with
// snapshots of the sample map, the player moves, and a recorded demo replays the same snapshots.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/client/client_local.h"
#include "engine/core/cmd.h"
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/fs.h"
#include "tests/engine/platform/test_host.h"
#include "tests/engine/support/client_test_env.h"

class ClientLoopback : public ClientTest
{
  protected:
    // Runs frames of 50 ms until done() holds (at most limit frames); false when it never did.
    template <typename F> bool RunUntil(F done, int limit = 200)
    {
        for (int i = 0; i < limit; i++)
        {
            if (done())
                return true;
            test_host.now += 50;
            Com_RunFrame();
            Frame();
        }
        return done();
    }

    // Notes every snapshot parsed since the last frame, from the ring as the cgame reads
    // them: a frame may parse more than one.
    void Frame()
    {
        if (!cl.snap.valid)
            return;
        int last = cl.snap.messageNum;
        int from = lastMessage < 0 || lastMessage >= last || last - lastMessage > CL_PACKET_MASK
                       ? last
                       : lastMessage + 1;
        for (int n = from; n <= last; n++)
        {
            const client_snap_t &s = cl.snapshots[n & CL_PACKET_MASK];
            if (s.valid && s.messageNum == n && (seen.empty() || seen.back().serverTime != s.serverTime))
                seen.push_back(s);
        }
        lastMessage = last;
    }

    std::vector<client_snap_t> seen;
    int lastMessage = -1;
};

TEST_F(ClientLoopback, ConnectionBecomesActiveAndADemoReplaysItsSnapshots)
{
    StartSampleLevel();
    ASSERT_TRUE(RunUntil([] { return cls.state == CLS_ACTIVE; })) << "state " << cls.state << "\n"
                                                                  << TakeConsole();
    EXPECT_STREQ(cls.servername, "localhost");
    EXPECT_EQ(cl.snap.ps.clientNum, clc.clientNum);
    EXPECT_STREQ(cl.mapname, "sample");

    // holding forward moves the player
    float start[3] = {cl.snap.ps.origin[0], cl.snap.ps.origin[1], cl.snap.ps.origin[2]};
    Cmd_RunLine("+forward");
    int before = cl.snap.serverTime;
    RunUntil([&] { return cl.snap.serverTime > before + 1000; });
    Cmd_RunLine("-forward");
    float moved = 0;
    for (int i = 0; i < 3; i++)
        moved += (cl.snap.ps.origin[i] - start[i]) * (cl.snap.ps.origin[i] - start[i]);
    EXPECT_GT(moved, 1.0f);

    // record some snapshots
    Cbuf_AddText("record loopback\n");
    RunUntil([] { return clc.demorecording != 0; }, 5);
    ASSERT_TRUE(clc.demorecording);
    seen.clear();
    int recordStart = cl.snap.serverTime;
    RunUntil([&] { return cl.snap.serverTime > recordStart + 1500; });
    std::vector<client_snap_t> recorded;
    for (const client_snap_t &s : seen)
        if (s.serverTime > recordStart)
            recorded.push_back(s);
    Cbuf_AddText("stoprecord\n");
    RunUntil([] { return !clc.demorecording; }, 5);
    ASSERT_GE(recorded.size(), 5u);
    EXPECT_TRUE(FS_GameFileExists("demos/loopback.dm_68"));

    // play it back: every recorded snapshot comes again, with the same contents
    seen.clear();
    Cbuf_AddText("demo loopback\n");
    RunUntil([] { return clc.demoplaying != 0; }, 5);
    ASSERT_TRUE(clc.demoplaying) << TakeConsole();
    RunUntil([] { return cls.state == CLS_DISCONNECTED; }, 400);
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
    size_t matched = 0;
    for (const client_snap_t &r : recorded)
        for (const client_snap_t &p : seen)
            if (p.serverTime == r.serverTime)
            {
                matched++;
                EXPECT_EQ(p.numEntities, r.numEntities);
                EXPECT_EQ(p.ps.origin[0], r.ps.origin[0]);
                EXPECT_EQ(p.ps.commandTime, r.ps.commandTime);
            }
    // the first recorded snapshot may share a frame with the one before it, and the last one
    // may be read in the frame the demo ends
    EXPECT_GE(matched + 2, recorded.size());
}
