// Bot library speed: precompiler tokens per second, and point lookups and box traces per
// second on a generated navigation world of 4096 areas.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/botlib/nav/nav_sample.h"
#include "tests/engine/botlib/botlib_test_env.h"
#include "tests/engine/support/nav_builder.h"

namespace
{

// Times three hot paths of the bot library on a faked host: macro expansion in the script reader,
// point lookup and box tracing. A benchmark starts the library here, puts a generated file into
// the fake host, runs its loop and shuts the library down at the end. The fake host is reset
// before the library binds to its services, and the checksum variable is assigned before startup.
// The two navigation benchmarks share LoadGrid for the world and PointOf for their inputs.
botlib_interface_t *BindLibrary(const char *scratch)
{
    BotFake_Reset(scratch);
    botlib_services_t services = BotFake_Services();
    botlib_interface_t *bl = BotLibGetInterface(BOTLIB_API_VERSION, &services);
    bl->BotLibAssignVariable("sv_mapChecksum", "0");
    bl->BotLibStartup();
    return bl;
}

std::string ScriptText()
{
    // One macro substitutes its argument and the other pastes it into a name, so item 5 reads as
    // weapon_5 { damage ((5) * 2 + 1) speed 0.5 name "gun" }, and the count is of expanded tokens.
    std::string text = "#define SCALE(x) ((x) * 2 + 1)\n#define NAME(a) weapon_ ## a\n";
    for (int i = 0; i < 2000; i++)
        text += "NAME(" + std::to_string(i) + ") { damage SCALE(" + std::to_string(i) +
                ") speed 0.5 name \"gun\" } // item\n";
    return text;
}

void BM_PrecompilerTokens(benchmark::State &state)
{
    botlib_interface_t *bl = BindLibrary("bench_precompiler");
    BotFake_PutFile("bench.c", ScriptText());
    int64_t tokens = 0;
    for (auto _ : state)
    {
        // A new handle for each pass starts the script from its beginning again; opening and
        // releasing it are part of the measured time.
        int handle = bl->PC_AcquireSourceHandle("bench.c");
        pc_handle_token_t token;
        while (bl->PC_TokenFromHandle(handle, &token))
            tokens++;
        bl->PC_ReleaseSourceHandle(handle);
    }
    state.SetItemsProcessed(tokens);
    bl->BotLibShutdown();
}
BENCHMARK(BM_PrecompilerTokens)->Unit(benchmark::kMillisecond);

constexpr int GRID = 16; // 16^3 = 4096 areas
constexpr float CELL = 64;

botlib_interface_t *LoadGrid()
{
    botlib_interface_t *bl = BindLibrary("bench_nav");
    // The name in the fake host has to match the map name passed to BotLoadMap below.
    BotFake_PutFile("maps/grid.aas", NavBuild(NavGrid(GRID, GRID, GRID, CELL)).bytes);
    if (bl->BotLoadMap("grid") != 0)
        return nullptr;
    return bl;
}

// A reproducible spread of points inside the grid.
void PointOf(int i, vec3_t p)
{
    unsigned h = (unsigned)i * 2654435761u;
    for (int k = 0; k < 3; k++)
    {
        // The modulus is 16 * 64 * 8 = 8192, giving steps of 1/8 from 0 to 1023.875. The added
        // 1/16 keeps points off the cell boundaries at multiples of 64: a remainder of 4153 gives
        // 519.1875.
        p[k] = (float)(h % (unsigned)(GRID * CELL * 8)) / 8.0f + 0.0625f;
        h = h * 1103515245u + 12345u;
    }
}

void BM_PointAreaNum(benchmark::State &state)
{
    botlib_interface_t *bl = LoadGrid();
    if (!bl)
    {
        state.SkipWithError("the generated world did not load");
        return;
    }
    int i = 0;
    for (auto _ : state)
    {
        vec3_t p;
        PointOf(i++, p);
        benchmark::DoNotOptimize(bl->aas.AAS_PointAreaNum(p));
    }
    state.SetItemsProcessed(state.iterations());
    bl->BotLibShutdown();
}
BENCHMARK(BM_PointAreaNum);

void BM_BoxTrace(benchmark::State &state)
{
    botlib_interface_t *bl = LoadGrid();
    if (!bl)
    {
        state.SkipWithError("the generated world did not load");
        return;
    }
    int i = 0;
    for (auto _ : state)
    {
        vec3_t a, b;
        // Two successive indices give the ends, so traces vary in length and direction.
        PointOf(i++, a);
        PointOf(i++, b);
        benchmark::DoNotOptimize(AAS_TraceBoundingBox(a, b, PRESENCE_NORMAL, -1));
    }
    state.SetItemsProcessed(state.iterations());
    bl->BotLibShutdown();
}
BENCHMARK(BM_BoxTrace);

} // namespace
