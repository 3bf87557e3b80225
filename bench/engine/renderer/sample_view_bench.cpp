// The sample level's view on llvmpipe against the least a GL frame can be (clear and swap) in
// one run: frames per second of each and the ratio of their frame times, the renderer's
// overhead over the driver's own cost per frame.
#include <benchmark/benchmark.h>

#include "bench/engine/renderer/sample_view.h"

namespace
{

void BM_SampleViewAgainstClearAndSwap(benchmark::State &state)
{
    sample_view_t *s = SampleView_Start();
    if (!s->error.empty())
    {
        state.SkipWithError(s->error.c_str());
        return;
    }
    SampleView_DrawFrame(s); // the first frame uploads what the level still needs
    SampleView_CompareFrames(
        state, [s] { SampleView_DrawFrame(s); }, SampleView_DrawMinimalFrame, "view_fps", "clear_swap_fps");
}
BENCHMARK(BM_SampleViewAgainstClearAndSwap)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
