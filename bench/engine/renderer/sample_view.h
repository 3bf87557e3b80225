// The sample level's view drawn for real on llvmpipe, shared by the renderer's frame-rate
// benchmarks: kr3map compiles, vis-es and lights the sample map once per process, the
// renderer loads it in a small window and draws the view from the player start.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"
#include "tests/sample_compile.h"

#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/zone.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/kgl.h"
#include "engine/shared/ref_scene.h"

constexpr int SAMPLE_VIEW_WIDTH = 320, SAMPLE_VIEW_HEIGHT = 240;
constexpr float SAMPLE_VIEW_EYE_HEIGHT = 26; // above the player start's origin

struct sample_view_t
{
    ref_api_t *api = nullptr;
    scene_view_t view = {};
    std::string error; // empty once the level is up
};

inline std::string &SampleView_Scratch()
{
    static std::string scratch;
    return scratch;
}

inline void SampleView_RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(SampleView_Scratch(), ignored);
}

// The origin and facing of the map's first "info_player_start", read from the renderer's
// copy of the entities; false when there is none.
inline bool SampleView_PlayerStart(ref_api_t *api, float origin[3], float *yaw)
{
    char token[1024];
    std::string classname, originText, angleText;
    while (api->GetEntityToken(token, sizeof(token)))
    {
        if (!strcmp(token, "{"))
            classname = originText = angleText = "";
        else if (!strcmp(token, "}"))
        {
            if (classname == "info_player_start" && !originText.empty())
            {
                *yaw = angleText.empty() ? 0 : strtof(angleText.c_str(), nullptr);
                return sscanf(originText.c_str(), "%f %f %f", &origin[0], &origin[1], &origin[2]) == 3;
            }
        }
        else
        {
            std::string key = token;
            if (!api->GetEntityToken(token, sizeof(token)))
                break;
            if (key == "classname")
                classname = token;
            else if (key == "origin")
                originText = token;
            else if (key == "angle")
                angleText = token;
        }
    }
    return false;
}

inline void SampleView_SetView(sample_view_t *s, const float origin[3], float yaw)
{
    scene_view_t &v = s->view;
    v.width = SAMPLE_VIEW_WIDTH;
    v.height = SAMPLE_VIEW_HEIGHT;
    v.fov_x = 90;
    v.fov_y = (float)(atan(tan(45 * M_PI / 180) * SAMPLE_VIEW_HEIGHT / SAMPLE_VIEW_WIDTH) * 2 * 180 / M_PI);
    for (int k = 0; k < 3; k++)
        v.vieworg[k] = origin[k];
    v.vieworg[2] += SAMPLE_VIEW_EYE_HEIGHT;
    float radians = yaw * (float)M_PI / 180;
    v.viewaxis[0][0] = cosf(radians);
    v.viewaxis[0][1] = sinf(radians);
    v.viewaxis[1][0] = -sinf(radians);
    v.viewaxis[1][1] = cosf(radians);
    v.viewaxis[2][2] = 1;
}

// kr3map's three stages on the sample map; "" or what went wrong.
inline std::string SampleView_Compile(const std::string &folder)
{
    const std::vector<std::string> stages[] = {{}, {"-vis"}, {"-light"}};
    for (const std::vector<std::string> &options : stages)
    {
        sample_compile_t run = CompileSampleMap(folder, options);
        if (run.exitCode != 0)
            return "kr3map failed on the sample map:\n" + run.output;
    }
    return "";
}

// The level up in a window; once per process. Its error says why when it is not.
inline sample_view_t *SampleView_Start()
{
    static sample_view_t s;
    static bool started = false;
    if (started)
        return &s;
    started = true;
    if (!RealGL_Prepare())
    {
        s.error = "no display: run under xvfb-run";
        return &s;
    }
    namespace fs = std::filesystem;
    SampleView_Scratch() = fs::temp_directory_path() / ("sample_view_bench_" + std::to_string(getpid()));
    atexit(SampleView_RemoveScratch);
    const std::string scratch = SampleView_Scratch();
    fs::create_directories(scratch + "/home/kr3gv4/maps");
    fs::create_directories(scratch + "/base/kr3gv4");
    s.error = SampleView_Compile(scratch);
    if (!s.error.empty())
        return &s;
    fs::copy_file(scratch + "/sample.bsp", scratch + "/home/kr3gv4/maps/sample.bsp");

    CoreTest_ResetCommandsAndCvars();
    {
        print_capture_t quiet;
        if (!Z_MainZone())
            Z_SetupMainZone();
        // The sample's data comes through the CD path: the driver writes the GLSL sources
        // into the base path, which must not be the checkout's.
        Cvar_ForceSet("fs_basepath", (scratch + "/base").c_str());
        Cvar_ForceSet("fs_homepath", (scratch + "/home").c_str());
        Cvar_ForceSet("fs_cdpath", KR_SOURCE_DIR "/samples/base");
        Cvar_ForceSet("fs_game", "kr3gv4");
        FS_Startup("kr3gv4");
    }
    s.api = RefDriver_StartRealGL();
    const char *settings[][2] = {{"r_customwidth", "320"},
                                 {"r_customheight", "240"},
                                 {"r_smp", "0"},
                                 {"r_ignoreGLErrors", "1"},
                                 {"r_swapInterval", "0"}};
    for (auto &setting : settings)
        Cvar_ForceSet(setting[0], setting[1]);
    print_capture_t capture;
    std::string error = CoreTest_ErrorText(0,
                                           [&]
                                           {
                                               gl_context_info_t config;
                                               s.api->PrepareRegistration(&config);
                                               s.api->LoadWorld("maps/sample.bsp");
                                               s.api->FinishRegistration();
                                           });
    if (!error.empty())
    {
        s.error = "the sample level did not load: " + error + "\n" + capture.Text();
        return &s;
    }
    float origin[3] = {0, 0, 0}, yaw = 0;
    if (!SampleView_PlayerStart(s.api, origin, &yaw))
        s.error = "the sample map has no player start";
    SampleView_SetView(&s, origin, yaw);
    return &s;
}

// One frame of the level through the whole renderer, swap included.
inline void SampleView_DrawFrame(sample_view_t *s)
{
    s->api->BeginFrame(0);
    s->api->RenderScene(&s->view);
    s->api->EndFrame(nullptr, nullptr);
}

// Seconds a call takes.
template <typename F> double SampleView_Time(F f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One frame of each kind per iteration: both kinds' frames per second as counters, and the
// ratio of the first kind's frame time to the second's.
template <typename First, typename Second>
void SampleView_CompareFrames(benchmark::State &state, First first, Second second, const char *firstName,
                              const char *secondName)
{
    double firstSeconds = 0, secondSeconds = 0;
    for (auto _ : state)
    {
        double a = SampleView_Time(first), b = SampleView_Time(second);
        firstSeconds += a;
        secondSeconds += b;
        state.SetIterationTime(a + b);
    }
    double frames = (double)state.iterations();
    state.counters[firstName] = benchmark::Counter(frames / firstSeconds);
    state.counters[secondName] = benchmark::Counter(frames / secondSeconds);
    state.counters["frame_time_ratio"] = benchmark::Counter(firstSeconds / secondSeconds);
}
