// Light stage spine: paths and loading, brush-model vertices, the lighting passes in their order, the
// rewrite.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>

#include "compiler/bsp/map_reader.h"
#include "compiler/core/bsp_file.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/generated_shaders.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/surface_extra.h"
#include "compiler/core/threads.h"
#include "compiler/light/light.h"
#include "compiler/light/light_local.h"

// Runs the light stage from loading the map to writing it back. Loading sets the paths, reads the
// compiled map and perhaps its source, and prepares the structures that tracing needs. Each
// lighting pass then clears its buffers, builds the light list, maps and lights the surfaces, and
// lets bounces replace the list with lights made from lit surfaces. The stages talk through
// globals, mainly lightRun, lightSettings and the light list, so their order matters. Vertices are
// lit from a moved copy, so that brush models are lit where their entities place them.
light_run_t lightRun;
light_counters_t lightCounters;

// The lighting copy of the vertices with every "*N" brush model moved by its entity's origin.
static void OffsetBrushModelVerts()
{
    free(lightRun.lightVerts);
    // One spare element keeps the request above zero bytes for a map without vertices.
    size_t bytes = sizeof(bsp_draw_vert_t) * (numBSPDrawVerts + 1);
    lightRun.lightVerts = static_cast<bsp_draw_vert_t *>(safe_malloc(bytes));
    memcpy(lightRun.lightVerts, bspDrawVerts, sizeof(bsp_draw_vert_t) * numBSPDrawVerts);
    // Entity 0 is the world, whose model is not moved, so the loop starts at 1.
    for (int i = 1; i < numEntities; i++)
    {
        const map_entity_t *e = &entities[i];
        const char *model = EntityKeyValue(e, "model");
        if (model[0] != '*' || !EntityKeyValue(e, "origin")[0])
            continue;
        char *end;
        long n = strtol(model + 1, &end, 10);
        // Rejects a name without digits, model 0, which is the world, and numbers past the model
        // list. For "*3" the number 3 is used; "*x" leaves end where it began and is refused.
        if (end == model + 1 || n <= 0 || n >= numBSPModels)
        {
            LevelPrintf(PRINT_WARNING, "WARNING: Entity %d names brush model \"%s\", which the map lacks\n",
                        i, model);
            continue;
        }
        vec3_t origin;
        EntityKeyVector(e, "origin", origin);
        const bsp_model_t *m = &bspModels[n];
        for (int s = 0; s < m->numSurfaces; s++)
        {
            const bsp_draw_surface_t *ds = &bspDrawSurfaces[m->firstSurface + s];
            for (int v = 0; v < ds->numVerts; v++)
                Vec3Add(lightRun.lightVerts[ds->firstVert + v].xyz, origin,
                        lightRun.lightVerts[ds->firstVert + v].xyz);
        }
    }
}

// Reads the ambient and minimum light from the world entity, each scaled by its colour. A missing
// or black colour counts as white, so the levels still work.
static void WorldLightLevels()
{
    const map_entity_t *world = numEntities > 0 ? &entities[0] : nullptr;
    vec3_t color = {1, 1, 1};
    if (EntityKeyValue(world, "_color")[0])
    {
        EntityKeyVector(world, "_color", color);
        if (Vec3Length(color) == 0)
            Vec3Set(color, 1, 1, 1);
    }
    float ambient = EntityKeyFloat(world, "_ambient");
    if (ambient == 0)
        ambient = EntityKeyFloat(world, "ambient");
    Vec3Scale(color, ambient, lightRun.ambientColor);
    Vec3Clear(lightRun.minLight);
    Vec3Clear(lightRun.minVertexLight);
    Vec3Clear(lightRun.minGridLight);
    if (EntityKeyValue(world, "_minlight")[0])
        Vec3Scale(color, EntityKeyFloat(world, "_minlight"), lightRun.minLight);
    // The general minimum also serves vertices and grid until their own keys replace it. The test
    // is for presence, so with _minlight 20 and _mingridlight 0 the grid gets 0 and vertices keep
    // 20.
    Vec3Copy(lightRun.minLight, lightRun.minVertexLight);
    Vec3Copy(lightRun.minLight, lightRun.minGridLight);
    if (EntityKeyValue(world, "_minvertexlight")[0])
        Vec3Scale(color, EntityKeyFloat(world, "_minvertexlight"), lightRun.minVertexLight);
    if (EntityKeyValue(world, "_mingridlight")[0])
        Vec3Scale(color, EntityKeyFloat(world, "_mingridlight"), lightRun.minGridLight);
}

// Puts the lightmaps, vertex colours and counters back to their starting state. The buffers
// outlive a pass, so without this a later one would add to the light of the one before.
static void ClearPassBuffers()
{
    for (int i = 0; i < numRawLightmaps; i++)
    {
        raw_lightmap_t *lm = &rawLightmaps[i];
        size_t luxels = static_cast<size_t>(lm->w) * lm->h, super = static_cast<size_t>(lm->sw) * lm->sh;
        memset(lm->bspLuxels[0], 0, luxels * 3 * sizeof(float));
        // This buffer may not have been allocated, unlike the others here, which are cleared
        // without a test.
        if (lm->radLuxels[0])
            memset(lm->radLuxels[0], 0, luxels * 3 * sizeof(float));
        memset(lm->superLuxels[0], 0, super * 4 * sizeof(float));
        memset(lm->superFloodLight, 0, super * sizeof(float));
        memset(lm->superOrigins, 0, super * 3 * sizeof(float));
        memset(lm->superNormals, 0, super * 4 * sizeof(float));
        // Filling with 0xff bytes sets each cluster number to -1, since 0 would be a real cluster.
        memset(lm->superClusters, 0xff, super * sizeof(int));
        // Slot 0 is reserved for style 0 and the other three are marked free. That is why only
        // slot 0 of the luxel buffers is cleared above.
        lm->styles[0] = 0;
        lm->styles[1] = lm->styles[2] = lm->styles[3] = STYLE_FREE;
    }
    for (int s = 0; s < BSP_LIGHT_STYLES; s++)
    {
        memset(vertexLuxels[s], 0, sizeof(float) * 3 * numBSPDrawVerts);
        memset(radVertexLuxels[s], 0, sizeof(float) * 3 * numBSPDrawVerts);
    }
    for (std::atomic<int> *c :
         {&lightCounters.luxels, &lightCounters.luxelsMapped, &lightCounters.luxelsOccluded,
          &lightCounters.luxelsIlluminated, &lightCounters.vertsIlluminated, &lightCounters.pointLights,
          &lightCounters.spotLights, &lightCounters.areaLights, &lightCounters.sunLights})
        *c = 0;
}

// The counters are cleared before any light is made, because the emitting routines raise them as
// they go. Freeing the old list also drops lights left over from the last bounce.
void CreatePassLights()
{
    ClearPassBuffers();
    FreeLightList();
    LevelPrintf(PRINT_VERBOSE, "--- CreateLights ---\n");
    EmitEntityLights();
    EmitShaderLights();
    InfoPrintf("%9d point lights\n", lightCounters.pointLights.load());
    InfoPrintf("%9d spotlights\n", lightCounters.spotLights.load());
    InfoPrintf("%9d diffuse (area) lights\n", lightCounters.areaLights.load());
    InfoPrintf("%9d sun/sky lights\n", lightCounters.sunLights.load());
}

// Kept apart from the pass counters because it runs before every round of illumination, so each
// bounce reports its own culling.
static void ResetCullCounters()
{
    lightCounters.lightsPlaneCulled = 0;
    lightCounters.lightsEnvelopeCulled = 0;
    lightCounters.lightsBoundsCulled = 0;
    lightCounters.lightsClusterCulled = 0;
}

static void RunTraceGrid(const char *banner)
{
    lightCounters.gridEnvelopeCulled = 0;
    lightCounters.gridBoundsCulled = 0;
    InfoPrintf("%s", banner);
    RunThreadsPerItem(NumRawGridPoints(), true, TraceGrid);
    int counts[3];
    GridCounts(counts);
    InfoPrintf("%d x %d x %d = %d grid\n", counts[0], counts[1], counts[2], NumRawGridPoints());
    LevelPrintf(PRINT_VERBOSE, "%9d grid points envelope culled\n", lightCounters.gridEnvelopeCulled.load());
    LevelPrintf(PRINT_VERBOSE, "%9d grid points bounds culled\n", lightCounters.gridBoundsCulled.load());
}

// Raw lightmaps by falling super luxel count, so the longest are begun first and none is left to finish
// alone; each lightmap's light is its own, so the order the workers take them in leaves the output as it is.
static std::vector<int> illuminationOrder;

// The thread runner hands out plain numbers from 0 up, and this turns a number into the lightmap
// at that place in the sorted order.
static void IlluminateInOrder(int k)
{
    IlluminateRawLightmap(illuminationOrder[k]);
}

static void IlluminateSurfaces()
{
    InfoPrintf("--- IlluminateRawLightmap ---\n");
    illuminationOrder.resize(numRawLightmaps);
    for (int i = 0; i < numRawLightmaps; i++)
        illuminationOrder[i] = i;
    // The product is formed in 64 bits, so a large lightmap cannot overflow it.
    auto luxels = [](int i) { return static_cast<long long>(rawLightmaps[i].sw) * rawLightmaps[i].sh; };
    // Equal sizes keep their index order. Super luxel counts of 100, 400 and 100 give the order 1,
    // 0, 2.
    std::stable_sort(illuminationOrder.begin(), illuminationOrder.end(),
                     [&](int a, int b) { return luxels(a) > luxels(b); });
    RunThreadsPerItem(numRawLightmaps, true, IlluminateInOrder);
    InfoPrintf("%9d luxels illuminated\n", lightCounters.luxelsIlluminated.load());
    InfoPrintf("--- IlluminateVertexes ---\n");
    RunThreadsPerItem(numBSPDrawSurfaces, true, IlluminateVertexes);
    InfoPrintf("%9d vertexes illuminated\n", lightCounters.vertsIlluminated.load());
    LevelPrintf(PRINT_VERBOSE, "%9d lights plane culled\n", lightCounters.lightsPlaneCulled.load());
    LevelPrintf(PRINT_VERBOSE, "%9d lights envelope culled\n", lightCounters.lightsEnvelopeCulled.load());
    LevelPrintf(PRINT_VERBOSE, "%9d lights bounds culled\n", lightCounters.lightsBoundsCulled.load());
    LevelPrintf(PRINT_VERBOSE, "%9d lights cluster culled\n", lightCounters.lightsClusterCulled.load());
}

// Writes the light gathered so far over the map file. A run stopped during a bounce therefore
// leaves the state from before that bounce on disk.
static void StoreAndWrite()
{
    StoreSurfaceLightmaps();
    InfoPrintf("Writing %s\n", lightRun.mapPath);
    WriteBSPFile(lightRun.mapPath);
}

// One pass is made normally and four with radbump. Each pass does direct light first and then its
// bounces, and bouncing must be off again when the next one starts.
static void RunLightingPasses()
{
    if (lightSettings.shade)
    {
        InfoPrintf("--- SmoothNormals ---\n");
        SmoothNormals();
    }
    InfoPrintf("--- SetupGrid ---\n");
    SetupGrid();
    WorldLightLevels();
    int passes = lightSettings.radbump ? 4 : 1;
    // The bounce loop counts the setting down, so the wanted number is kept here and put back at
    // the start of each pass and at the end.
    int bounces = lightSettings.bounce;
    for (int p = 1; p <= passes; p++)
    {
        lightRun.radbumpPass = p - 1;
        lightSettings.bounce = bounces;
        InfoPrintf("--- RADBUMP PASS %d of 4 ---\n", p);
        CreatePassLights();
        if (!lightSettings.noGrid)
        {
            SetupEnvelopes(true, lightSettings.fastGrid);
            RunTraceGrid("--- TraceGrid ---\n");
        }
        // The setting outlives the pass, so it is squared only once. A second squaring would turn
        // 0.5 into 0.0625 instead of 0.25.
        if (p == 1)
            lightSettings.subdivideThreshold *= lightSettings.subdivideThreshold;
        InfoPrintf("--- MapRawLightmap ---\n");
        RunThreadsPerItem(numRawLightmaps, true, MapRawLightmap);
        InfoPrintf("%9d luxels\n", lightCounters.luxels.load());
        InfoPrintf("%9d luxels mapped\n", lightCounters.luxelsMapped.load());
        InfoPrintf("%9d luxels occluded\n", lightCounters.luxelsOccluded.load());
        if (lightSettings.dirty)
        {
            InfoPrintf("--- DirtyRawLightmap ---\n");
            // random dirt draws from the shared generator: one thread keeps a run reproducible
            int threads = numThreads;
            if (lightSettings.dirtMode == 1)
                numThreads = 1;
            RunThreadsPerItem(numRawLightmaps, true, DirtyRawLightmap);
            numThreads = threads;
        }
        if (lightSettings.floodlight)
        {
            InfoPrintf("--- FloodlightRawLightmap ---\n");
            RunThreadsPerItem(numRawLightmaps, true, FloodlightRawLightmap);
        }
        SetupEnvelopes(false, lightSettings.fast);
        ResetCullCounters();
        IlluminateSurfaces();
        if (lightSettings.radbump)
            StoreAndWrite();
        for (int b = 1; lightSettings.bounce > 0; b++)
        {
            StoreAndWrite();
            InfoPrintf("\n--- Radiosity (bounce %d of %d) ---\n", b, bounces);
            // Ambient light was already part of the direct round; left in place, it would be added
            // again with each bounce.
            Vec3Clear(lightRun.ambientColor);
            // Set before the lights are made, because the splitter reads it to choose between
            // sampled surface light and the shader's own value.
            lightRun.bouncing = true;
            // Must come before the new lights are made. The light that the old ones gave is
            // already held in the surfaces, and keeping them would count it twice.
            FreeLightList();
            RadCreateDiffuseLights();
            SetupEnvelopes(false, lightSettings.fastBounce);
            // Once no surface gives light, further bounces would add nothing. The count left in
            // the setting is put right after the loop.
            if (!lights)
            {
                InfoPrintf("No diffuse light to calculate, ending radiosity.\n");
                break;
            }
            if (lightSettings.bounceGrid && !lightSettings.noGrid)
                RunTraceGrid("--- BounceGrid ---\n");
            ResetCullCounters();
            IlluminateSurfaces();
            lightSettings.bounce--;
        }
        // The next pass builds its shader lights through the same splitter. If this stayed on,
        // they would be treated as bounced light.
        lightRun.bouncing = false;
    }
    lightSettings.bounce = bounces;
}

// Reads the settings, the shaders and the map, and then builds what the passes need. The last
// argument is the map name, and its extension is replaced, so it may be given with or without one.
void LoadLightStage(int argc, char **argv)
{
    if (argc < 2)
        FatalError("usage: kr3map -light [options] <mapname>");
    LightDefaultSettings();
    ParseLightOptions(argc, argv);
    // Starts the run from default values. The old vertex pointer is overwritten, not freed, so
    // FreeLightStage has to run before a second load.
    lightRun = light_run_t();

    snprintf(lightRun.basePath, sizeof(lightRun.basePath), "%s", MakeAbsolutePath(argv[argc - 1]));
    RemoveExtension(lightRun.basePath);
    snprintf(lightRun.mapPath, sizeof(lightRun.mapPath), "%s.bsp", lightRun.basePath);
    char sourcePath[sizeof(lightRun.basePath) + 8];
    snprintf(sourcePath, sizeof(sourcePath), "%s.map", lightRun.basePath);

    SetDefaultSurfaceSampleSize(lightSettings.sampleSize);
    PrepareMapShaderFile(lightRun.mapPath);
    warnUnknownShaderKeywords = true; // shaders are read here for their lights: say what they lose
    LoadShaderScripts();

    InfoPrintf("Loading %s\n", lightRun.mapPath);
    ReadSurfaceExtraFile(lightRun.mapPath);
    LoadBSPFile(lightRun.mapPath);
    ParseEntityText();
    // Taken after the compiled entities are parsed and before the source is read. This number is
    // the border between the two groups, both when lights are filtered and when the entities are
    // written back.
    lightRun.compiledEntities = numEntities;
    // With _keepLights set to 1 the source map is not read, and the lights come from the compiled
    // entities alone.
    if (EntityKeyValue(numEntities > 0 ? &entities[0] : nullptr, "_keepLights")[0] != '1')
        LoadMapFile(sourcePath, true);

    // Needs the final entity list and the loaded models, and must come before the lights are made,
    // because they read their positions from this copy.
    OffsetBrushModelVerts();
    SetupBrushes();
    SetupDirt();
    SetupFloodLight();
    SetupSurfaceLightmaps();
    SetupTraceNodes();
}

void FreeLightStage()
{
    FreeLightList();
    FreeTraceNodes();
    FreeSurfaceLightmaps();
    FreeRadbumpBuffer();
    free(lightRun.lightVerts);
    // Cleared so that a later free of this pointer does nothing instead of releasing the memory
    // twice.
    lightRun.lightVerts = nullptr;
}

int Light(int argc, char **argv)
{
    InfoPrintf("--- Light ---\n");
    LoadLightStage(argc, argv);
    RunLightingPasses();

    // The passes store their results only before a bounce, or after direct light with radbump. The
    // last round is therefore stored here, even when there were no bounces at all.
    StoreSurfaceLightmaps();
    WriteRadbumpChunk();
    // the source's light entities light the map but are not written into it
    numBSPEntities = lightRun.compiledEntities;
    BuildEntityText();
    InfoPrintf("Writing %s\n", lightRun.mapPath);
    WriteBSPFile(lightRun.mapPath);
    CommitMapShaderFile();
    // Exporting is skipped when the lightmaps are already kept as external files.
    if (lightSettings.exportLightmaps && !lightSettings.external)
        ExportLightmaps();
    FreeLightStage();
    return 0;
}
