// Test support for the server tests (see game_test_env.h).
#include "tests/engine/support/game_test_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/client/client.h"
#include "engine/core/cmd.h"
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/cvar.h"
#include "engine/core/error.h"
#include "engine/core/net/msg.h"
#include "engine/core/net/net.h"
#include "engine/core/net/netchan.h"
#include "engine/server/server.h"
#include "samples/modules/sample_level.h"
#include "tests/sample_compile.h"
#include "tests/engine/core/net/net_test_env.h"
#include "tests/engine/platform/scratch_dir.h"
#include "tests/engine/platform/test_host.h"

namespace fs = std::filesystem;

// Runs a whole engine with a server on a sample map, inside the test process. The map is compiled
// once into a shared folder and copied into each test's scratch home; StartEngine then starts the
// core on the test host, and StartSampleLevel loads the map. From there a test drives the server
// by hand: Pump feeds it waiting packets, Frame advances it, and TakeConsole returns what was
// printed since the last look. OpenUdp is needed only for tests that use real sockets.
std::string GameTest_CompiledSampleMap()
{
    const std::string folder = KR_BINARY_DIR "/tests/work/compiled_sample";
    const std::string bsp = folder + "/sample.bsp";
    // An existing map is reused across runs, so after a change to the map source or compiler it
    // must be deleted to be built again.
    if (fs::exists(bsp))
        return bsp;
    // each compile in a folder of its own, renamed into place, so parallel tests never
    // read a half-written map
    const std::string own = folder + "/build-" + std::to_string(getpid());
    fs::create_directories(own);
    sample_compile_t compiled = CompileSampleMap(own);
    // EXPECT rather than ASSERT, because ASSERT works only in functions returning void. After a
    // failed compile the path is still returned, and the copy in StartEngine throws if no map is
    // there.
    EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
    std::error_code ignored;
    fs::rename(own + "/sample.bsp", bsp, ignored);
    fs::remove_all(own, ignored);
    return bsp;
}

void GameTest::StartEngine(const std::string &extra)
{
    const std::string home = TestScratch_Path("home");
    fs::create_directories(home + "/kr3gv4/maps");
    fs::copy_file(GameTest_CompiledSampleMap(), home + "/kr3gv4/maps/sample.bsp",
                  fs::copy_options::overwrite_existing);
    TestHost_Install();
    test_host.autoAdvance = 1;
    // Set before Com_Startup so that start-up already sees whether the test wants a client.
    cl_startDisabled = !withClient;
    std::string line = SampleLevel_EngineSettings(KR_SOURCE_DIR, KR_BINARY_DIR, home) + extra;
    Com_Startup(line.c_str());
    // Drops the start-up output, so the test's first TakeConsole returns just what came later.
    TakeConsole();
}

void GameTest::StartSampleLevel()
{
    Cbuf_AddText("map sample\n");
    com_recovery_scope_t recovery;
    Cbuf_RunBuffer();
    // A failed ASSERT leaves this helper but not the calling test, which goes on unless it checks
    // for a fatal failure.
    ASSERT_EQ(sv.state, SERVER_RUNNING) << TakeConsole();
}

void GameTest::TearDown()
{
    {
        com_recovery_scope_t recovery;
        // The server goes down before the network, so what it sends on the way out still has
        // sockets to use.
        SV_ShutdownWithMessage("test over");
    }
    NET_Shutdown();
    NET_ClearPendingPackets();
}

int GameTest::OpenUdp()
{
    int port = NetTest_FreePortRun(NET_PORT_TRIES);
    EXPECT_NE(port, 0);
    // The port has to be chosen before NET_Startup binds it. The bound port is asked for
    // afterwards, since a later one in the run may have been taken.
    NetTest_UseLocalPort(port);
    NET_Startup();
    return NET_BoundPort();
}

std::string GameTest::Frame(int msec)
{
    // An engine error thrown inside the frame becomes the returned text, so a test can compare it;
    // a frame that completes returns "".
    try
    {
        com_recovery_scope_t recovery;
        SV_RunFrame(msec);
    }
    catch (...)
    {
        return Com_LastErrorText();
    }
    return "";
}

void GameTest::Pump(bool udp)
{
    static uint8_t data[MSG_BufferBytes(MAX_MSGLEN)];
    msg_t msg;
    net_address_t from;
    com_recovery_scope_t recovery;
    bool waited = false;
    for (;;)
    {
        // Reset on each pass, so nothing of the previous packet is left in the message.
        MSG_SetBuffer(&msg, data, MAX_MSGLEN);
        // Loopback messages go first; a socket is asked only when none is waiting and udp is set.
        // The loop ends once neither gives a message.
        bool got = NET_TakeLoopbackMessage(NETSIDE_SERVER, &from, &msg);
        // the first datagram may take the kernel a moment; the rest are already there
        if (!got && udp)
            got = waited ? NET_GetPacket(&from, &msg) : NetTest_WaitPacket(&from, &msg);
        waited = waited || udp;
        if (!got)
            return;
        SV_PacketEvent(from, &msg);
    }
}

std::string GameTest::TakeConsole()
{
    // Returns the part after the mark and moves the mark to the end: with the mark at 120 and 150
    // characters printed, it gives the last 30, and a second call gives "". The console text must
    // not shrink below the mark between calls, or substr throws.
    std::string text = test_host.console.substr(consoleMark);
    consoleMark = test_host.console.size();
    return text;
}
