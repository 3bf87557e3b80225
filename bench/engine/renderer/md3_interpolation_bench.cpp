// MD3 frame interpolation in vertices per second: the back end's model surface handler fills
// tess from a 999-vertex surface, once with one frame and once blending two.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/engine/support/model_writer.h"

#include "engine/renderer/back/tess.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/shared/lookup_tables.h"

namespace
{

constexpr int VERTEXES = 999; // the most one batch takes without a flush
constexpr int TRIANGLES = 1000;

// The model file, written once; the handler reads its first surface in place.
const uint8_t *Md3Surface()
{
    static std::string file;
    static test_model_layout_t layout;
    if (file.empty())
    {
        test_md3_t model;
        model.numFrames = 2;
        model.surfaces[0].numVerts = VERTEXES;
        model.surfaces[0].numTriangles = TRIANGLES;
        file = TestModel_WriteMD3(model, &layout);
        R_InitLookupTables();
    }
    return reinterpret_cast<const uint8_t *>(file.data()) + layout.surfaceOffsets[0];
}

// range(0): 0 draws frame 1 alone, 1 blends frames 1 and 0 half and half.
void BM_Md3Interpolation(benchmark::State &state)
{
    const uint8_t *surface = Md3Surface();
    rb_shade.entity.frame = 1;
    rb_shade.entity.oldFrame = state.range(0) ? 0 : 1;
    rb_shade.entity.backlerp = 0.5f;
    for (auto _ : state)
    {
        tess.numVertexes = tess.numIndexes = 0;
        rb_surface_table[ST_MD3](surface);
        benchmark::DoNotOptimize(tess.xyz[VERTEXES - 1][0]);
        benchmark::ClobberMemory();
    }
    tess.numVertexes = tess.numIndexes = 0;
    state.SetItemsProcessed(state.iterations() * VERTEXES);
    state.SetLabel(state.range(0) ? "two frames blended" : "one frame");
}
BENCHMARK(BM_Md3Interpolation)->Arg(0)->Arg(1);

} // namespace
