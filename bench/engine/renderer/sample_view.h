// The levels' views drawn for real on llvmpipe, shared by the renderer's frame-rate
// benchmarks: one fixture for two levels, the bundled sample map and a generated one. kr3map
// compiles, vis-es and lights the level once per process, the renderer loads it in a small
// window and draws the view from the player start.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/engine/renderer/generated_level.h"
#include "tests/engine/core/cvar_test_env.h"
#include "tests/engine/support/fake_gl.h"
#include "tests/engine/support/ref_driver.h"
#include "tests/sample_compile.h"

#include "engine/core/cvar.h"
#include "engine/core/fs.h"
#include "engine/core/zone.h"
#include "engine/renderer/back/gl_window.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/shared/ref_scene.h"

constexpr int SAMPLE_VIEW_WIDTH = 320, SAMPLE_VIEW_HEIGHT = 240;
constexpr float SAMPLE_VIEW_EYE_HEIGHT = 26; // above the player start's origin

// A level the view benchmarks draw.
struct view_level_t
{
    const char *name; // of its compiled map under "maps/" and of its scratch folder
    // Its map source; writes the level's own content (shader scripts, textures) into the base
    // game folder first, when it has any.
    std::string (*source)(const std::string &gameFolder);
    const char *lightOptions[4]; // kr3map's light stage options beside "-light"
};

inline std::string SampleView_SampleSource(const std::string &)
{
    return SampleMapText();
}

// The bundled sample map, lit as scripts/run.sh does.
inline const view_level_t SAMPLE_LEVEL = {"sample", SampleView_SampleSource, {}};
// The generated level (generated_level.h), lit in kr3map's fast mode to keep the set-up short.
inline const view_level_t GENERATED_LEVEL = {"generated", GeneratedLevel_Write, {"-fast"}};

struct sample_view_t
{
    const view_level_t *level = nullptr; // the one up (or that failed)
    ref_api_t *api = nullptr;
    scene_view_t view = {};
    std::string error;   // empty once the level is up
    std::string bspPath; // its compiled map, in the scratch folder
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

// kr3map's three stages on the level's source in <folder>/compile, searching <folder>/base as
// well as the sample's base folder; "" or what went wrong.
inline std::string SampleView_Compile(const view_level_t &level, const std::string &folder)
{
    const std::string text = level.source(folder + "/base/kr3gv4");
    std::vector<std::string> light = {"-light"};
    for (const char *option : level.lightOptions)
        if (option)
            light.push_back(option);
    const std::vector<std::string> stages[] = {{}, {"-vis"}, light};
    for (std::vector<std::string> options : stages)
    {
        options.insert(options.end(), {"-fs_basepath", folder + "/base"});
        sample_compile_t run = CompileSampleMap(folder + "/compile", options, text);
        if (run.exitCode != 0)
            return std::string("kr3map failed on the ") + level.name + " map:\n" + run.output;
    }
    return "";
}

// The renderer, the file system and the hunk of the level up before, released.
inline void SampleView_Stop(sample_view_t *s)
{
    print_capture_t quiet;
    if (s->api)
        s->api->Shutdown(1);
    if (FS_IsRunning())
        FS_Teardown();
    *s = {};
}

// The level up in a window, once per process while the same level is asked for; another level
// replaces it. Its error says why when it is not up.
inline sample_view_t *SampleView_Start(const view_level_t &level = SAMPLE_LEVEL)
{
    static sample_view_t s;
    if (s.level == &level)
        return &s;
    SampleView_Stop(&s);
    s.level = &level;
    if (!RealGL_Prepare())
    {
        s.error = "no display: run under xvfb-run";
        return &s;
    }
    namespace fs = std::filesystem;
    if (SampleView_Scratch().empty())
    {
        SampleView_Scratch() = fs::temp_directory_path() / ("sample_view_bench_" + std::to_string(getpid()));
        atexit(SampleView_RemoveScratch);
    }
    const std::string folder = SampleView_Scratch() + "/" + level.name;
    const std::string maps = folder + "/home/kr3gv4/maps";
    fs::create_directories(maps);
    fs::create_directories(folder + "/base/kr3gv4");
    s.error = SampleView_Compile(level, folder);
    if (!s.error.empty())
        return &s;
    s.bspPath = maps + "/" + level.name + ".bsp";
    fs::copy_file(folder + "/compile/sample.bsp", s.bspPath, fs::copy_options::overwrite_existing);

    CoreTest_ResetCommandsAndCvars();
    {
        print_capture_t quiet;
        if (!Z_MainZone())
            Z_SetupMainZone();
        // The sample's data comes through the CD path, the level's own content (if any) from the
        // base path: the driver writes the GLSL sources into the base path, which must not be
        // the checkout's.
        Cvar_ForceSet("fs_basepath", (folder + "/base").c_str());
        Cvar_ForceSet("fs_homepath", (folder + "/home").c_str());
        Cvar_ForceSet("fs_cdpath", KR_SOURCE_DIR "/samples/base");
        Cvar_ForceSet("fs_game", "kr3gv4");
        FS_Startup("kr3gv4");
    }
    s.api = RefDriver_StartRealGL();
    // Curves at their full refinement at any distance, so that the view draws the triangles
    // the minimal loop draws.
    const char *settings[][2] = {{"r_customwidth", "320"}, {"r_customheight", "240"},
                                 {"r_smp", "0"},           {"r_ignoreGLErrors", "1"},
                                 {"r_swapInterval", "0"},  {"r_lodCurveError", "100000"}};
    for (auto &setting : settings)
        Cvar_ForceSet(setting[0], setting[1]);
    print_capture_t capture;
    const std::string gamePath = std::string("maps/") + level.name + ".bsp";
    std::string error = CoreTest_ErrorText(0,
                                           [&]
                                           {
                                               gl_context_info_t config;
                                               s.api->PrepareRegistration(&config);
                                               s.api->LoadWorld(gamePath.c_str());
                                               s.api->FinishRegistration();
                                           });
    if (!error.empty())
    {
        s.error = std::string("the ") + level.name + " level did not load: " + error + "\n" + capture.Text();
        return &s;
    }
    float origin[3] = {0, 0, 0}, yaw = 0;
    if (!SampleView_PlayerStart(s.api, origin, &yaw))
        s.error = std::string("the ") + level.name + " map has no player start";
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

// The pixels of one frame of the level, read back before its swap.
inline std::vector<uint8_t> SampleView_ReadFrame(sample_view_t *s)
{
    std::vector<uint8_t> pixels(SAMPLE_VIEW_WIDTH * SAMPLE_VIEW_HEIGHT * 3);
    s->api->BeginFrame(0);
    s->api->RenderScene(&s->view);
    R_SyncBackEnd();
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(0, 0, SAMPLE_VIEW_WIDTH, SAMPLE_VIEW_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    s->api->EndFrame(nullptr, nullptr);
    return pixels;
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
