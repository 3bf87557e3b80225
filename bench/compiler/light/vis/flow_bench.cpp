// The vis stage's flow on a generated field of pillars of varied heights: one thread beside many in the same
// run, with their ratio and whether both wrote the same visibility lump.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "compiler/core/bsp_file.h"
#include "tests/compiler/bsp/map_fixture.h"
#include "tests/sample_compile.h"

namespace
{

constexpr int PILLARS_PER_SIDE = 12;
constexpr int MANY_THREADS = 15;

struct vis_run_t
{
    double seconds = 0;
    std::vector<uint8_t> lump;
    long visible = -1; // "Total visible clusters"
};

// One -vis run on a fresh copy of the compiled map (the lump of the run before is replaced).
vis_run_t RunVis(const std::string &folder, const std::string &map, int threads)
{
    vis_run_t run;
    auto start = std::chrono::steady_clock::now();
    sample_compile_t r =
        CompileSampleMap(folder, {"-vis", "-saveprt", "-threads", std::to_string(threads)}, map);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.exitCode != 0)
        return run;
    size_t at = r.output.find("Total visible clusters: ");
    if (at != std::string::npos)
        run.visible = strtol(r.output.c_str() + at + 24, nullptr, 10);
    ClearBSPFile();
    LoadBSPFile(r.bspPath.c_str());
    run.lump.assign(bspVisBytes, bspVisBytes + numBSPVisBytes);
    return run;
}

void BM_VisPillarField(benchmark::State &state)
{
    char folderName[] = "/tmp/kr3map_vis_bench_XXXXXX";
    if (!mkdtemp(folderName))
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = folderName, map = PillarFieldMap(PILLARS_PER_SIDE, "sample/wall");
    sample_compile_t bsp = CompileSampleMap(folder, {}, map);
    int portals = 0;
    FILE *prt = fopen((folder + "/sample.prt").c_str(), "r");
    if (prt)
    {
        if (fscanf(prt, "PRT1 %*d %d", &portals) != 1)
            portals = 0;
        fclose(prt);
    }
    if (bsp.exitCode != 0 || portals == 0)
    {
        state.SkipWithError("the BSP stage failed on the pillar field");
        std::filesystem::remove_all(folder);
        return;
    }

    double one = 0, many = 0;
    bool identical = true;
    long visible = 0;
    for (auto _ : state)
    {
        vis_run_t single = RunVis(folder, map, 1);
        vis_run_t threaded = RunVis(folder, map, MANY_THREADS);
        if (single.lump.empty() || threaded.lump.empty())
        {
            state.SkipWithError("the vis stage failed");
            break;
        }
        one += single.seconds;
        many += threaded.seconds;
        identical = identical && single.lump == threaded.lump && single.visible == threaded.visible;
        visible = single.visible;
    }
    std::filesystem::remove_all(folder);
    double n = (double)state.iterations();
    state.counters["portals"] = portals;
    state.counters["s_1_thread"] = one / n;
    state.counters["s_15_threads"] = many / n;
    state.counters["ratio"] = many > 0 ? one / many : 0;
    state.counters["goal"] = 0.8 * MANY_THREADS;
    state.counters["visible"] = (double)visible;
    state.counters["identical"] = identical ? 1 : 0;
    // the machine's load during the run: the ratio is only as good as the free cores
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        state.counters["load_1min"] = load[0];
}

BENCHMARK(BM_VisPillarField)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

} // namespace
