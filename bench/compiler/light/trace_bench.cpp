// Shadow rays per second of the light stage's trace tree beside Embree on the same triangles and rays;
// lighting the bundled sample with 1, 4 and 15 threads, and a generated map of 5,000 brushes with point,
// surface and sun lights with 1 and 15 threads (the two lightmaps must be the same). Files go to a temporary
// folder only.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "tests/compiler/bsp/map_fixture.h"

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

// Rays blocked by some box when triangles are met only inside their edges, by testing every triangle: what
// Embree counts. The trace test also takes hits up to 0.01 of an edge outside a triangle.
int StrictlyBlockedRays(const std::vector<segment_t> &segments)
{
    int blocked = 0;
    for (const segment_t &s : segments)
    {
        vec3_t d;
        Vec3Sub(s.b, s.a, d);
        float length = Vec3Length(d);
        Vec3Scale(d, 1.0f / length, d);
        bool strict = false;
        for (int n = 0; n < numBSPDrawSurfaces && !strict; n++)
        {
            const bsp_draw_surface_t *ds = &bspDrawSurfaces[n];
            const bsp_draw_vert_t *verts = &bspDrawVerts[ds->firstVert];
            const int *indexes = &bspDrawIndexes[ds->firstIndex];
            for (int i = 0; i + 2 < ds->numIndexes && !strict; i += 3)
            {
                vec3_t e1, e2;
                Vec3Sub(verts[indexes[i + 1]].xyz, verts[indexes[i]].xyz, e1);
                Vec3Sub(verts[indexes[i + 2]].xyz, verts[indexes[i]].xyz, e2);
                float u, v;
                strict = RayTriangleDistance(s.a, d, verts[indexes[i]].xyz, e1, e2, 0, length, &u, &v) > 0 &&
                         u >= 0 && v >= 0 && u + v <= 1;
            }
        }
        blocked += strict;
    }
    return blocked;
}

double treeRaysPerSecond; // for the ratio the Embree run prints

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TraceTreeShadowRays(benchmark::State &state)
{
    PrepareTree();
    std::vector<segment_t> segments = Segments();
    long blocked = 0;
    auto start = std::chrono::steady_clock::now();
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
    treeRaysPerSecond = static_cast<double>(state.iterations() * RAYS) / SecondsSince(start);
    state.SetItemsProcessed(state.iterations() * RAYS);
    state.counters["blocked"] = static_cast<double>(blocked) / state.iterations();
    state.counters["strictly_blocked"] = StrictlyBlockedRays(segments);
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
    auto start = std::chrono::steady_clock::now();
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
    double raysPerSecond = static_cast<double>(state.iterations() * RAYS) / SecondsSince(start);
    state.SetItemsProcessed(state.iterations() * RAYS);
    state.counters["blocked"] = static_cast<double>(blocked) / state.iterations();
    if (treeRaysPerSecond > 0)
        state.counters["times_the_tree"] = raysPerSecond / treeRaysPerSecond;
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
}
BENCHMARK(BM_EmbreeShadowRays)->Unit(benchmark::kMillisecond);
#endif

// The folder every file of the runs below goes to, made on first use and removed when the program ends.
const std::string &ScratchFolder()
{
    static std::string folder;
    if (folder.empty())
    {
        char name[] = "/tmp/kr3map_light_bench.XXXXXX";
        if (!mkdtemp(name))
        {
            perror("mkdtemp");
            exit(1);
        }
        folder = name;
        atexit([] { std::filesystem::remove_all(folder); });
    }
    return folder;
}

void WriteTextFile(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What the light stage writes into a compiled map: lightmaps, the light grid, vertex colours and the
// surfaces' lightmap placement, as one byte string (the file as a whole also holds its compile time).
std::string LitLumps(const std::string &path)
{
    LoadBSPFile(path.c_str());
    std::string bytes(reinterpret_cast<const char *>(bspLightBytes), numBSPLightBytes);
    bytes.append(reinterpret_cast<const char *>(bspGridPoints), sizeof(bsp_grid_point_t) * numBSPGridPoints);
    bytes.append(reinterpret_cast<const char *>(bspDrawVerts), sizeof(bsp_draw_vert_t) * numBSPDrawVerts);
    bytes.append(reinterpret_cast<const char *>(bspDrawSurfaces),
                 sizeof(bsp_draw_surface_t) * numBSPDrawSurfaces);
    return bytes;
}

// Runs kr3map in the scratch folder on the given game base; 0 when it exits cleanly.
int RunKr3Map(const std::string &base, const std::vector<std::string> &words)
{
    std::vector<std::string> args = {KR_BINARY_DIR "/bin/kr3map", "-fs_basepath", base, "-fs_game", "kr3gv4"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    posix_spawn_file_actions_addchdir_np(&actions, ScratchFolder().c_str());
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// Lights the compiled map (kept unlit beside it as NAME.bsp.unlit) once per iteration with the thread count;
// the lit file is kept as NAME.THREADS.bsp.
void LightEachIteration(benchmark::State &state, const std::string &base, const std::string &name,
                        const std::vector<std::string> &options)
{
    const std::string map = ScratchFolder() + "/" + name;
    std::string threads = std::to_string(state.range(0));
    std::vector<std::string> words = {"-light", "-threads", threads};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(map + ".map");
    for (auto _ : state)
    {
        state.PauseTiming();
        std::filesystem::copy_file(map + ".bsp.unlit", map + ".bsp",
                                   std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        if (RunKr3Map(base, words) != 0)
            state.SkipWithError("the light stage failed");
    }
    std::filesystem::copy_file(map + ".bsp", map + "." + threads + ".bsp",
                               std::filesystem::copy_options::overwrite_existing);
}

// Compiles NAME.map in the scratch folder with the given stages after the BSP one and keeps it unlit.
bool CompileUnlit(const std::string &base, const std::string &name,
                  const std::vector<std::vector<std::string>> &stages)
{
    const std::string map = ScratchFolder() + "/" + name + ".map";
    if (RunKr3Map(base, {map}) != 0)
        return false;
    for (std::vector<std::string> words : stages)
    {
        words.push_back(map);
        if (RunKr3Map(base, words) != 0)
            return false;
    }
    std::filesystem::copy_file(ScratchFolder() + "/" + name + ".bsp",
                               ScratchFolder() + "/" + name + ".bsp.unlit",
                               std::filesystem::copy_options::overwrite_existing);
    return true;
}

// Lighting the compiled sample (compiled once with its vis) with the given thread count.
void BM_LightSample(benchmark::State &state)
{
    static int compiled; // 1 done, -1 failed
    if (compiled == 0)
    {
        std::filesystem::copy_file(KR_SOURCE_DIR "/samples/maps/sample.map", ScratchFolder() + "/sample.map",
                                   std::filesystem::copy_options::overwrite_existing);
        compiled = CompileUnlit(KR_SOURCE_DIR "/samples/base", "sample", {{"-vis", "-saveprt"}}) ? 1 : -1;
    }
    if (compiled < 0)
    {
        state.SkipWithError("the sample did not compile");
        return;
    }
    LightEachIteration(state, KR_SOURCE_DIR "/samples/base", "sample", {"-super", "2"});
}
BENCHMARK(BM_LightSample)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int CITY_GRID = 71;       // pillars per row
constexpr int CITY_BRUSHES = 5000;  // with the room's walls, sky and lamps
constexpr float CITY_CELL = 96.0f;  // pillar spacing
constexpr int CITY_LIGHT_STEP = 8;  // a point light over every 8th cell in each direction
constexpr int CITY_LAMP_STEP = 250; // a glowing slab on every 250th pillar

// A sealed court of pillars of mixed heights under a sky with a sun, point lights between the pillars and
// glowing slabs on some pillars: 5,000 brushes.
std::string CityMap()
{
    const float size = CITY_GRID * CITY_CELL, t = 16, top = 512;
    std::string s = "{\n\"classname\" \"worldspawn\"\n";
    s += BoxBrush(-t, -t, -t, size + t, size + t, 0, "city/floor");
    s += BoxBrush(-t, -t, top, size + t, size + t, top + t, "city/sky");
    s += BoxBrush(-t, -t, 0, 0, size + t, top, "city/wall");
    s += BoxBrush(size, -t, 0, size + t, size + t, top, "city/wall");
    s += BoxBrush(0, -t, 0, size, 0, top, "city/wall");
    s += BoxBrush(0, size, 0, size, size + t, top, "city/wall");
    int count = 6;
    for (int i = 0; count < CITY_BRUSHES; i++)
    {
        float x = (float)(i % CITY_GRID) * CITY_CELL + 16, y = (float)(i / CITY_GRID) * CITY_CELL + 16;
        float h = 64.0f + (float)((i * 37) % 5) * 64.0f;
        s += BoxBrush(x, y, 0, x + 32, y + 32, h, "city/wall");
        count++;
        if (i % CITY_LAMP_STEP == 0 && count < CITY_BRUSHES)
        {
            s += BoxBrush(x + 8, y + 8, h, x + 24, y + 24, h + 4, "city/lamp");
            count++;
        }
    }
    s += "}\n";
    int rows = (CITY_BRUSHES / CITY_GRID) + 1;
    for (int y = 0; y < rows; y += CITY_LIGHT_STEP)
        for (int x = 0; x < CITY_GRID; x += CITY_LIGHT_STEP)
        {
            char light[160];
            snprintf(light, sizeof(light),
                     "{\n\"classname\" \"light\"\n\"origin\" \"%g %g 300\"\n\"light\" \"400\"\n}\n",
                     (float)x * CITY_CELL + 64, (float)y * CITY_CELL + 64);
            s += light;
        }
    return s;
}

const std::string &CityBase()
{
    static std::string base;
    if (base.empty())
    {
        base = ScratchFolder() + "/citybase";
        WriteTextFile(base + "/kr3gv4/scripts/shaderlist.txt", "city\n");
        WriteTextFile(
            base + "/kr3gv4/scripts/city.shader",
            "textures/city/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tsurfaceparm nolightmap\n"
            "\tkr3map_sun 1 0.9 0.8 120 30 55\n}\n"
            "textures/city/lamp\n{\n\tkr3map_surfacelight 2000\n\tkr3map_lightSubdivide 64\n}\n"
            "textures/city/wall\n{\n\tkr3map_lightmapSampleSize 32\n}\n"
            "textures/city/floor\n{\n\tkr3map_lightmapSampleSize 32\n}\n");
    }
    return base;
}

double citySecondsOneThread; // for the ratio the many-thread run prints

// Lighting the generated map with the given thread count; the many-thread run prints its speed-up over one
// thread and fails when its lightmaps are not those of one thread.
void BM_LightGeneratedMap(benchmark::State &state)
{
    static int compiled; // 1 done, -1 failed
    if (compiled == 0)
    {
        WriteTextFile(ScratchFolder() + "/city.map", CityMap());
        compiled = CompileUnlit(CityBase(), "city", {}) ? 1 : -1;
    }
    if (compiled < 0)
    {
        state.SkipWithError("the generated map did not compile");
        return;
    }
    auto start = std::chrono::steady_clock::now();
    LightEachIteration(state, CityBase(), "city", {});
    double seconds = SecondsSince(start) / (double)state.iterations();
    if (state.range(0) == 1)
        citySecondsOneThread = seconds;
    else if (citySecondsOneThread > 0)
    {
        state.counters["times_one_thread"] = citySecondsOneThread / seconds;
        std::string one = LitLumps(ScratchFolder() + "/city.1.bsp");
        if (one.empty() ||
            one != LitLumps(ScratchFolder() + "/city." + std::to_string(state.range(0)) + ".bsp"))
            state.SkipWithError("the lightmaps differ from those of one thread");
    }
}
BENCHMARK(BM_LightGeneratedMap)->Arg(1)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
