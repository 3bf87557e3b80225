// Server frame speed on the compiled sample map with the sample module: 1, 16 and 64
// clients, each walked by one user command per frame, then one 50 ms server frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/core/cmd.h"
#include "engine/app/app.h"
#include "engine/core/common.h"
#include "engine/core/print.h"
#include "engine/core/vm/vm.h"
#include "engine/server/server.h"
#include "engine/server/server_local.h"
#include "samples/modules/sample_level.h"
#include "tests/sample_compile.h"

namespace
{

namespace fs = std::filesystem;

constexpr int FRAME_MSEC = 50;

void DiscardPrint(const char *) {}

std::string benchScratch;

void RemoveScratch()
{
    std::error_code ignored;
    fs::remove_all(benchScratch, ignored);
}

// The engine with the sample level running and 64 client slots; once per process.
bool StartSampleServer()
{
    const std::string scratch = fs::temp_directory_path() / ("sv_frame_bench_" + std::to_string(getpid()));
    benchScratch = scratch;
    atexit(RemoveScratch);
    fs::create_directories(scratch + "/home/kr3gv4/maps");
    if (CompileSampleMap(scratch).exitCode != 0)
        return false;
    fs::copy_file(scratch + "/sample.bsp", scratch + "/home/kr3gv4/maps/sample.bsp");
    static char capture[4096];
    Com_StartPrintCapture(capture, sizeof(capture), DiscardPrint);
    std::string line = SampleLevel_EngineSettings(KR_SOURCE_DIR, KR_BINARY_DIR, scratch + "/home") +
                       "+set sv_maxclients 64 +set dedicated 1";
    Com_Startup(line.c_str());
    Cbuf_AddText("map sample\n");
    Cbuf_RunBuffer();
    return sv.state == SERVER_RUNNING;
}

// count clients in the game, spread over the first room, without a network channel.
void EnterClients(int count)
{
    for (int i = 0; i < sv_maxclients->integer; i++)
    {
        server_client_t *cl = &svs.clients[i];
        if (i >= count)
        {
            if (cl->state == CS_ACTIVE)
                VM_Call(gvm, GAME_CLIENT_DISCONNECT, i);
            cl->state = CS_FREE;
            continue;
        }
        if (cl->state == CS_ACTIVE)
            continue;
        cl->state = CS_PRIMED;
        cl->netchan.remoteAddress.type = ADDR_BOT; // nothing is sent to it
        user_command_t first = {};
        SV_EnterWorld(cl, &first);
        game_entity_t *player = SV_EntityAt(i);
        player->r.currentOrigin[0] = -200 + 50 * (i % 8);
        player->r.currentOrigin[1] = -200 + 50 * (i / 8);
        SV_LinkIntoWorld(player);
    }
}

void BM_ServerFrame(benchmark::State &state)
{
    static bool ready = StartSampleServer();
    if (!ready)
    {
        state.SkipWithError("the sample server did not start");
        return;
    }
    int count = (int)state.range(0);
    EnterClients(count);
    int turn = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < count; i++)
        {
            user_command_t cmd = {};
            cmd.serverTime = svs.time + FRAME_MSEC;
            cmd.forwardMove = 127;
            cmd.angles[1] = (turn + i) * 4096;        // each walks its own way, turning every frame
            svs.clients[i].lastPacketTime = svs.time; // a live client never times out
            SV_RunUserCommand(&svs.clients[i], &cmd);
        }
        turn++;
        SV_RunFrame(FRAME_MSEC);
    }
    state.counters["us_per_client"] = benchmark::Counter(
        (double)state.iterations() * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
    state.counters["clients"] = count;
}
BENCHMARK(BM_ServerFrame)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace
