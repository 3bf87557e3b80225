// Benchmarks of the cgame hand-over: a snapshot of 256 entities copied out, and a config
// string change that rebuilds the whole gamestate pool.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/engine/bench_core.h"
#include "engine/client/cl_cgame.h"
#include "engine/client/client_local.h"

static void Bench_SetUpSnapshot()
{
    client_snap_t *snap = &cl.snapshots[1];
    snap->valid = 1;
    snap->messageNum = 1;
    snap->numEntities = CG_MAX_ENTITIES_IN_SNAPSHOT;
    snap->parseEntitiesNum = 0;
    cl.snap = *snap;
    cl.parseEntitiesNum = CG_MAX_ENTITIES_IN_SNAPSHOT;
}

static void BM_GetSnapshot256(benchmark::State &state)
{
    Bench_SetUpSnapshot();
    static cg_snapshot_t out;
    for (auto _ : state)
        benchmark::DoNotOptimize(CL_GetSnapshot(1, &out));
    state.SetBytesProcessed(state.iterations() * (int64_t)sizeof(out));
}
BENCHMARK(BM_GetSnapshot256);

// A full pool of 600 strings; each change of one rebuilds every offset.
static void BM_ConfigStringChange(benchmark::State &state)
{
    static bool ready = (Bench_BringUpCore(), true);
    (void)ready;
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    cl.gameState.dataCount = 1;
    for (int i = 2; i < 602; i++)
    {
        Cmd_Tokenize(("cs " + std::to_string(i) + " value" + std::to_string(i) + "abcdefghij").c_str());
        CL_ApplyConfigString();
    }
    int flip = 0;
    for (auto _ : state)
    {
        Cmd_Tokenize(flip++ & 1 ? "cs 300 first" : "cs 300 second");
        CL_ApplyConfigString();
    }
}
BENCHMARK(BM_ConfigStringChange);
