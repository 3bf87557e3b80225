// Merging meta triangles as the pool doubles: sorting and grouping keep it near n log n.
#include <cstring>

#include <benchmark/benchmark.h>

#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/meta_triangles.h"
#include "compiler/core/shaders.h"

namespace
{

// A floor of n triangles in cells of 16 units; every 16 cells are one source surface, so the merge groups
// keep their size as the floor grows.
void FillFloorPool(int n, shader_info_t *shader)
{
    ResetMetaTriangles();
    const int side = 256;
    for (int t = 0; t < n; t++)
    {
        const int cell = t / 2, x = (cell % side) * 16, y = (cell / side) * 16;
        meta_triangle_t tmpl;
        memset(&tmpl, 0, sizeof(tmpl));
        tmpl.shader = shader;
        tmpl.surfaceNum = cell / 16;
        tmpl.fogNum = -1;
        tmpl.sampleSize = 16;
        bsp_draw_vert_t v[3];
        memset(v, 0, sizeof(v));
        const float corners[2][3][2] = {{{0, 0}, {0, 16}, {16, 0}}, {{16, 0}, {0, 16}, {16, 16}}};
        for (int k = 0; k < 3; k++)
        {
            v[k].xyz[0] = (float)x + corners[t & 1][k][0];
            v[k].xyz[1] = (float)y + corners[t & 1][k][1];
            v[k].normal[2] = 1;
            v[k].st[0] = v[k].xyz[0] / 64;
            v[k].st[1] = v[k].xyz[1] / 64;
        }
        StoreMetaTriangle(&tmpl, &v[0], &v[1], &v[2], -1);
    }
}

void BM_MergeMetaTriangles(benchmark::State &state)
{
    const int n = (int)state.range(0);
    AllocDrawSurfaceTable();
    defaultFogNum = -1;
    maxLMSurfaceVerts = 64;
    maxSurfaceVerts = 999;
    maxSurfaceIndexes = 6000;
    shader_info_t *shader = ShaderInfoForName("textures/bench/floor");
    FILE *saved = stdout;
    for (auto _ : state)
    {
        state.PauseTiming();
        ResetDrawSurfaces();
        FillFloorPool(n, shader);
        stdout = fopen("/dev/null", "w");
        state.ResumeTiming();
        MergeMetaTriangles();
        state.PauseTiming();
        fclose(stdout);
        stdout = saved;
        state.ResumeTiming();
    }
    state.counters["surfaces"] = numMapDrawSurfs;
    state.SetComplexityN(n);
    FreeMetaTriangles();
    FreeDrawSurfaces();
}

BENCHMARK(BM_MergeMetaTriangles)->RangeMultiplier(2)->Range(2048, 32768)->Complexity(benchmark::oNLogN);

} // namespace
