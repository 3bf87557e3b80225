// Reading a generated map of 10,000 brushes and building its tree, in brushes per second.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/tree.h"
#include "compiler/core/entities.h"

namespace
{

// Times the path from map text to a filled tree: the pillar field is written to a file before
// timing, then each iteration parses it, builds a tree from the structural faces and filters the
// brushes into it. The steps share entity 0, which holds the brush list, and the plane table. Both
// are cleared in each pass so that nothing piles up in the next.
constexpr int GRID = 100; // GRID x GRID brushes

void AppendBox(std::string &s, int x0, int y0, int z0, int x1, int y1, int z1)
{
    char side[256];
    auto line = [&](int ax, int ay, int az, int bx, int by, int bz, int cx, int cy, int cz)
    {
        snprintf(side, sizeof(side), "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) bench/wall 0 0 0 1 1\n", ax, ay,
                 az, bx, by, bz, cx, cy, cz);
        s += side;
    };
    s += "{\n";
    // Three points a, b, c fix each plane, and their order sets its facing: (a - b) x (c - b)
    // points out of the box, here to -x.
    line(x0, y0, z0 + 64, x0, y0, z0, x0, y0 + 64, z0);
    line(x1, y0 + 64, z0, x1, y0, z0, x1, y0, z0 + 64);
    line(x0 + 64, y0, z0, x0, y0, z0, x0, y0, z0 + 64);
    line(x0, y1, z0 + 64, x0, y1, z0, x0 + 64, y1, z0);
    line(x0, y0 + 64, z0, x0, y0, z0, x0 + 64, y0, z0);
    line(x0 + 64, y0, z1, x0, y0, z1, x0, y0 + 64, z1);
    s += "}\n";
}

// Pillars of five heights on a 100 x 100 grid, one structural brush each.
const char *WriteBenchMap()
{
    static const char *path = "tree_bench.map";
    std::string s = "{\n\"classname\" \"worldspawn\"\n";
    for (int i = 0; i < GRID; i++)
        for (int j = 0; j < GRID; j++)
        {
            int x = i * 96, y = j * 96;
            // Pillars 64 wide in cells of 96 leave gaps of 32. Heights run from 64 to 192: i = 1,
            // j = 0 gives 7 % 5 = 2, so 128.
            AppendBox(s, x, y, 0, x + 64, y + 64, 64 + ((i * 7 + j * 13) % 5) * 32);
        }
    s += "}\n";
    FILE *f = fopen(path, "wb");
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
    return path;
}

void BM_ReadMapAndBuildTree(benchmark::State &state)
{
    const char *path = WriteBenchMap();
    int brushes = 0;
    for (auto _ : state)
    {
        ClearMapPlanes();
        LoadMapFile(path, false);
        bsp_tree_t *tree = FaceBSP(CollectStructuralFaces(entities[0].brushes));
        FilterStructuralBrushesIntoTree(&entities[0], tree);
        brushes = CountBrushes(entities[0].brushes);
        benchmark::DoNotOptimize(numFaceLeafs);
        FreeFaceTree(tree);
        ReleaseBrushList(entities[0].brushes);
        // The list has just been released, so neither end may keep pointing into it.
        entities[0].brushes = entities[0].lastBrush = nullptr;
    }
    state.counters["brushes"] = brushes;
    state.counters["brushes/s"] =
        benchmark::Counter(static_cast<double>(brushes) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadMapAndBuildTree)->Unit(benchmark::kMillisecond);

} // namespace
