// Whole BSP compile of a generated map of 5,000 brushes: seconds per compile, with the thread count,
// plain and with "-meta".
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/entities.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "compiler/core/threads.h"
#include "compiler/core/vfs.h"
#include "tests/compiler/bsp/map_fixture.h"

namespace
{

constexpr int GRID = 71; // 71 x 70 pillars + the room's 6 brushes = 4976; the steps below top it up

// A sealed room with 5,000 brushes: walls, then pillars of mixed heights and steps on a grid.
std::string GeneratedMap()
{
    const float size = GRID * 96.0f, t = 16;
    std::string s = "{\n\"classname\" \"worldspawn\"\n";
    s += BoxBrush(-t, -t, -t, size + t, size + t, 0);
    s += BoxBrush(-t, -t, 512, size + t, size + t, 512 + t);
    s += BoxBrush(-t, -t, 0, 0, size + t, 512);
    s += BoxBrush(size, -t, 0, size + t, size + t, 512);
    s += BoxBrush(0, -t, 0, size, 0, 512);
    s += BoxBrush(0, size, 0, size, size + t, 512);
    int count = 6;
    for (int i = 0; count < 5000; i++)
    {
        float x = (i % GRID) * 96.0f + 16, y = (i / GRID) * 96.0f + 16;
        float h = 64.0f + static_cast<float>((i * 37) % 5) * 64.0f;
        s += BoxBrush(x, y, 0, x + 32, y + 32, h);
        count++;
    }
    s += "}\n{\n\"classname\" \"light\"\n\"origin\" \"8 8 500\"\n}\n";
    return s;
}

void WriteFile(const char *path, const std::string &text)
{
    FILE *f = fopen(path, "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

void BM_CompileGeneratedMap(benchmark::State &state)
{
    // everything is written inside a temporary folder, removed at the end
    char folder[] = "/tmp/kr3map_bsp_bench_XXXXXX";
    const std::filesystem::path home = std::filesystem::current_path();
    if (!mkdtemp(folder) || chdir(folder) != 0)
    {
        state.SkipWithError("no temporary folder");
        return;
    }
    mkdir("bench_base", 0755);
    mkdir("bench_base/scripts", 0755);
    WriteFile("bench_base/scripts/shaderlist.txt", "bench\n");
    WriteFile("bench_base/scripts/bench.shader", "textures/test/wall\n{\n\tkr3map_textureSize 256 128\n}\n");
    WriteFile("bench.map", GeneratedMap());
    SetDefaultThreadCount();

    FILE *saved = stdout;
    for (auto _ : state)
    {
        state.PauseTiming();
        ClearEntities();
        ClearMapPlanes();
        ShutdownShaders();
        ShutdownVFS();
        ClearBSPFile();
        if (mapDrawSurfs)
            ResetDrawSurfaces();
        ClearSurfaceExtras();
        AddSearchDirectory("bench_base");
        stdout = fopen("/dev/null", "w");
        state.ResumeTiming();

        char a0[] = "kr3map", a1[] = "-meta", a2[] = "bench.map";
        char *plain[] = {a0, a2, nullptr}, *withMeta[] = {a0, a1, a2, nullptr};
        int result = state.range(0) ? BSP(3, withMeta) : BSP(2, plain);

        state.PauseTiming();
        fclose(stdout);
        stdout = saved;
        state.ResumeTiming();
        if (result != 0)
        {
            // steps a compiled map needs are missing: what ran is not a whole compile
            state.SkipWithError("the BSP stage wrote no compiled map");
            break;
        }
    }
    std::filesystem::current_path(home);
    std::filesystem::remove_all(folder);
    state.counters["threads"] = numThreads;
    state.counters["brushes"] = 5000;
    state.counters["surfaces"] = numBSPDrawSurfaces;
    state.counters["meta"] = (double)state.range(0);
}

BENCHMARK(BM_CompileGeneratedMap)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace
