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
    double viewSeconds = 0, loopSeconds = 0;
    for (auto _ : state)
    {
        double view = SampleView_Time([s] { SampleView_DrawFrame(s); });
        double loop = SampleView_Time(SampleView_DrawMinimalFrame);
        viewSeconds += view;
        loopSeconds += loop;
        state.SetIterationTime(view + loop);
    }
    double frames = (double)state.iterations();
    state.counters["view_fps"] = benchmark::Counter(frames / viewSeconds);
    state.counters["clear_swap_fps"] = benchmark::Counter(frames / loopSeconds);
    state.counters["frame_time_ratio"] = benchmark::Counter(viewSeconds / loopSeconds);
}
BENCHMARK(BM_SampleViewAgainstClearAndSwap)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
