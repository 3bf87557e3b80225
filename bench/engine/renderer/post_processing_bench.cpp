// The sample level's view on llvmpipe with post-processing on (bloom and depth fog) and off
// (no bloom, depth of field or fog) in one run: frames per second of each and the ratio of
// their frame times.
#include <benchmark/benchmark.h>

#include "bench/engine/renderer/sample_view.h"

// SDL's D-Bus connection keeps a buffer to the process exit.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace
{

struct post_settings_t
{
    const char *bloom, *dof, *fogdensity;
};
const post_settings_t POST_ON = {"1", "0", "0.002"}, POST_OFF = {"0", "0", "0"};

void SetPostProcessing(const post_settings_t &p)
{
    Cvar_ForceSet("r_bloom", p.bloom);
    Cvar_ForceSet("r_dof", p.dof);
    Cvar_ForceSet("r_fogdensity", p.fogdensity);
}

void BM_SampleViewWithAndWithoutPostProcessing(benchmark::State &state)
{
    sample_view_t *s = SampleView_Start();
    if (!s->error.empty())
    {
        state.SkipWithError(s->error.c_str());
        return;
    }
    for (const post_settings_t *p : {&POST_ON, &POST_OFF}) // first frames of each set-up
    {
        SetPostProcessing(*p);
        SampleView_DrawFrame(s);
    }
    SampleView_CompareFrames(
        state,
        [s]
        {
            SetPostProcessing(POST_ON);
            SampleView_DrawFrame(s);
        },
        [s]
        {
            SetPostProcessing(POST_OFF);
            SampleView_DrawFrame(s);
        },
        "post_on_fps", "post_off_fps");
}
BENCHMARK(BM_SampleViewWithAndWithoutPostProcessing)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
