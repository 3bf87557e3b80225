// Bot routing speed on a generated floor of 64 × 64 areas: route queries per second with warm
// and with cold caches, filling one goal's cache, and the whole reachability and cluster
// computation of a generated world.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/botlib/nav/nav_data.h"
#include "engine/botlib/nav/nav_route.h"
#include "engine/botlib/nav/nav_route_local.h"
#include "engine/botlib/nav/nav_world.h"
#include "tests/engine/botlib/nav/nav_test_env.h"

namespace
{

constexpr int SIDE = 64; // 4096 areas
constexpr float CELL = 64;
constexpr int FLAGS = 0x2 | TFL_AIR;

// The floor with walking links between neighbours (times 1-4 by position), one cluster.
nav_builder_t LinkedFloor()
{
    nav_builder_t b = NavGrid(SIDE, SIDE, 1, CELL);
    for (int y = 0; y < SIDE; y++)
    {
        for (int x = 0; x < SIDE; x++)
        {
            int a = 1 + y * SIDE + x;
            float cx = (float)x * CELL, cy = (float)y * CELL;
            if (x + 1 < SIDE)
            {
                b.reaches.push_back(NavLink(a, a + 1, cx + CELL, cy + CELL / 2, 1 + (x * 7 + y) % 4));
                b.reaches.push_back(NavLink(a + 1, a, cx + CELL, cy + CELL / 2, 1 + (x + y * 3) % 4));
            }
            if (y + 1 < SIDE)
            {
                b.reaches.push_back(NavLink(a, a + SIDE, cx + CELL / 2, cy + CELL, 1 + (x + y) % 4));
                b.reaches.push_back(NavLink(a + SIDE, a, cx + CELL / 2, cy + CELL, 1 + (x * 5 + y) % 4));
            }
        }
    }
    NavSingleCluster(&b, SIDE * SIDE);
    return b;
}

// A reproducible area number.
int AreaOf(int i)
{
    return 1 + (int)(((unsigned)i * 2654435761u) % (unsigned)(SIDE * SIDE));
}

constexpr int GOALS = 64;

void BM_RouteQueryWarm(benchmark::State &state)
{
    botlib_interface_t *bl = BotNav_StartWithWorld("bench_route_warm", LinkedFloor(), "bench", 4);
    if (!bl)
    {
        state.SkipWithError("the generated world did not load");
        return;
    }
    for (int g = 0; g < GOALS; g++)
        AAS_GoalAreaTravelTime(1, nullptr, AreaOf(g), FLAGS);
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(AAS_GoalAreaTravelTime(AreaOf(i + 1000), nullptr, AreaOf(i % GOALS), FLAGS));
        i++;
    }
    state.SetItemsProcessed(state.iterations());
    bl->BotLibShutdown();
}
BENCHMARK(BM_RouteQueryWarm);

// Every query finds its goal's cache gone and fills it again: the cost of one cache fill.
void BM_RouteQueryCold(benchmark::State &state)
{
    botlib_interface_t *bl = BotNav_StartWithWorld("bench_route_cold", LinkedFloor(), "bench", 4);
    if (!bl)
    {
        state.SkipWithError("the generated world did not load");
        return;
    }
    int i = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        AAS_FreeAllRouteCaches();
        state.ResumeTiming();
        benchmark::DoNotOptimize(AAS_GoalAreaTravelTime(AreaOf(i + 1000), nullptr, AreaOf(i), FLAGS));
        i++;
    }
    state.SetItemsProcessed(state.iterations());
    bl->BotLibShutdown();
}
BENCHMARK(BM_RouteQueryCold)->Unit(benchmark::kMicrosecond);

// Loading a world without links: reachabilities, clusters and routing set-up, frame by frame
// (the schedule spreads small worlds over many frames).
void BM_ReachabilityAndClusters(benchmark::State &state)
{
    const int side = (int)state.range(0);
    nav_builder_t b = NavGrid(side, side, 1, CELL);
    for (auto _ : state)
    {
        botlib_interface_t *bl = BotNav_StartWithWorld("bench_reach", b, "bench", 100000);
        if (!bl)
        {
            state.SkipWithError("the generated world did not initialise");
            return;
        }
        state.PauseTiming();
        bl->BotLibShutdown();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_ReachabilityAndClusters)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
