// Shadow rays per second of the light stage's trace tree beside Embree on the same triangles and rays, and
// lighting the bundled sample with 1, 4 and 15 threads.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#ifdef KR_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

#include "compiler/core/bsp_file.h"
#include "compiler/core/surface_extra.h"
#include "compiler/light/light_local.h"

extern char **environ;

namespace
{

constexpr int BOXES = 60; // per side: 3,600 boxes of 12 triangles on a floor
constexpr float SPACING = 48.0f;
constexpr int RAYS = 4096;

// The world model as boxes of varied heights, written straight into the compiled-map arrays.
void BuildBoxWorld()
{
    ClearBSPFile();
    ClearSurfaceExtras();
    AllocBSPDrawVerts(BOXES * BOXES * 8 + 8);
    AllocBSPDrawSurfaces(BOXES * BOXES + 1);
    numBSPDrawVerts = numBSPDrawSurfaces = 0; // the allocations set the counts to their sizes
    numBSPShaders = 1;
    snprintf(bspShaders[0].name, sizeof(bspShaders[0].name), "bench/box");
    bspShaders[0].contentFlags = 1;
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                    {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::mt19937 random(3);
    for (int bx = 0; bx < BOXES; bx++)
        for (int by = 0; by < BOXES; by++)
        {
            float x0 = bx * SPACING, y0 = by * SPACING, height = 16.0f + static_cast<float>(random() % 160);
            bsp_draw_surface_t *ds = &bspDrawSurfaces[numBSPDrawSurfaces++];
            memset(ds, 0, sizeof(*ds));
            ds->surfaceType = MST_TRIANGLE_SOUP;
            ds->firstVert = numBSPDrawVerts;
            ds->numVerts = 8;
            ds->firstIndex = numBSPDrawIndexes;
            for (int c = 0; c < 8; c++)
            {
                bsp_draw_vert_t *v = &bspDrawVerts[numBSPDrawVerts++];
                memset(v, 0, sizeof(*v));
                Vec3Set(v->xyz, x0 + ((c & 4) ? 24.0f : 0.0f), y0 + ((c & 2) ? 24.0f : 0.0f),
                        (c & 1) ? height : 0.0f);
            }
            for (const auto &f : faces)
            {
                const int tri[6] = {f[0], f[1], f[2], f[0], f[2], f[3]};
                for (int k : tri)
                    bspDrawIndexes[numBSPDrawIndexes++] = k;
            }
            ds->numIndexes = 36;
        }
    numBSPModels = 1;
    bspModels[0].firstSurface = 0;
    bspModels[0].numSurfaces = numBSPDrawSurfaces;
}

struct segment_t
{
    vec3_t a, b;
};

std::vector<segment_t> Segments()
{
    std::vector<segment_t> out(RAYS);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> xy(0, BOXES * SPACING), z(1, 200);
    for (segment_t &s : out)
    {
        Vec3Set(s.a, xy(random), xy(random), z(random));
        Vec3Set(s.b, xy(random), xy(random), z(random));
    }
    return out;
}

void PrepareTree()
{
    static bool built;
    if (built)
        return;
    built = true;
    LightDefaultSettings();
    BuildBoxWorld();
    SetupTraceNodes();
}

void BM_TraceTreeShadowRays(benchmark::State &state)
{
    PrepareTree();
    std::vector<segment_t> segments = Segments();
    long blocked = 0;
    for (auto _ : state)
        for (const segment_t &s : segments)
        {
            shadow_ray_t ray;
            memset(&ray, 0, sizeof(ray));
            ray.testOcclusion = 1;
            ray.recvShadows = 1;
            Vec3Copy(s.a, ray.origin);
            Vec3Copy(s.b, ray.end);
            PrepareRay(&ray);
            TraceShadowRay(&ray);
            blocked += ray.opaque;
        }
    state.SetItemsProcessed(state.iterations() * RAYS);
    state.counters["blocked"] = static_cast<double>(blocked) / state.iterations();
}
BENCHMARK(BM_TraceTreeShadowRays)->Unit(benchmark::kMillisecond);

#ifdef KR_HAVE_EMBREE
void BM_EmbreeShadowRays(benchmark::State &state)
{
    PrepareTree();
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float *positions = static_cast<float *>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), numBSPDrawVerts));
    for (int i = 0; i < numBSPDrawVerts; i++)
        memcpy(positions + 3 * i, bspDrawVerts[i].xyz, 3 * sizeof(float));
    unsigned *indexes = static_cast<unsigned *>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), numBSPDrawIndexes / 3));
    for (int s = 0; s < numBSPDrawSurfaces; s++)
        for (int k = 0; k < bspDrawSurfaces[s].numIndexes; k++)
            indexes[bspDrawSurfaces[s].firstIndex + k] = static_cast<unsigned>(
                bspDrawSurfaces[s].firstVert + bspDrawIndexes[bspDrawSurfaces[s].firstIndex + k]);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);

    std::vector<segment_t> segments = Segments();
    long blocked = 0;
    RTCIntersectContext context;
    for (auto _ : state)
        for (const segment_t &s : segments)
        {
            rtcInitIntersectContext(&context);
            RTCRay ray = {};
            vec3_t d;
            Vec3Sub(s.b, s.a, d);
            float length = Vec3Length(d);
            ray.org_x = s.a[0];
            ray.org_y = s.a[1];
            ray.org_z = s.a[2];
            ray.dir_x = d[0] / length;
            ray.dir_y = d[1] / length;
            ray.dir_z = d[2] / length;
            ray.tnear = 0;
            ray.tfar = length;
            ray.mask = 0xffffffff;
            rtcOccluded1(scene, &context, &ray);
            blocked += ray.tfar < 0;
        }
    state.SetItemsProcessed(state.iterations() * RAYS);
    state.counters["blocked"] = static_cast<double>(blocked) / state.iterations();
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeShadowRays)->Unit(benchmark::kMillisecond);
#endif

int RunKr3Map(const std::vector<std::string> &words)
{
    std::vector<std::string> args = {KR_BINARY_DIR "/bin/kr3map", "-fs_basepath",
                                     KR_SOURCE_DIR "/samples/base", "-fs_game", "kr3gv4"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// Lighting the compiled sample (compiled once with its vis) with the given thread count.
void BM_LightSample(benchmark::State &state)
{
    static bool compiled;
    const std::string map = "bench_light_sample.map";
    if (!compiled)
    {
        compiled = true;
        std::string copy = "cp " KR_SOURCE_DIR "/samples/maps/sample.map " + map;
        if (system(copy.c_str()) != 0 || RunKr3Map({map}) != 0 || RunKr3Map({"-vis", "-saveprt", map}) != 0 ||
            system(("cp bench_light_sample.bsp bench_light_sample.bsp.unlit")) != 0)
        {
            state.SkipWithError("the sample did not compile");
            return;
        }
    }
    std::string threads = std::to_string(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        if (system("cp bench_light_sample.bsp.unlit bench_light_sample.bsp") != 0)
            state.SkipWithError("copy failed");
        state.ResumeTiming();
        if (RunKr3Map({"-light", "-threads", threads, "-super", "2", map}) != 0)
            state.SkipWithError("the light stage failed");
    }
}
BENCHMARK(BM_LightSample)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
