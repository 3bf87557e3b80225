// Map source reader: the file, its entities and key/value pairs, and the finishing of each entity.
#include "compiler/bsp/map_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/map_reader_local.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/tokenizer.h"

// Map text is turned into the global entities array here, one entity at a time. LoadMapFile resets
// the shared state and calls ReadMapEntity until the text ends; inside an entity, a "{" starts
// geometry and other tokens start a key/value pair. After the closing brace the settings, bounds,
// index map and origin shift are applied in that order, since each step needs the geometry as the
// one before left it. Grouping entities are then dropped or merged into the world. The helpers
// work on mapEnt and the tokenizer's global token, so they cannot be nested or run in parallel.
int mapBrushFormat;
map_entity_t *mapEnt;
// Restarts at 0 for each entity and advances for each geometry block, patches and skipped terrain
// included, so it gives the block's position in the source entity.
int entitySourceBrushes;
// Also counts entities that are later dropped or merged, so it follows the source text, whereas
// numEntities counts the ones kept.
int numMapEntities;
int numMapDetailBrushes, numMapPatches, numMapAreaPortals;
vec3_t mapMins, mapMaxs;
bool noWater, noDetail, noHint, noCurves, generateFakeMap;

static vec3_t lastEntityOrigin; // origin of the last entity read, for messages

[[noreturn]] static void VMapSyntaxError(int line, const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof(text), format, args);
    FatalError("%s, line %d: %s", CurrentScriptName(), line, text);
}

void MapSyntaxError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    VMapSyntaxError(scriptLine, format, args);
    va_end(args);
}

// MapSyntaxError for a given line.
[[noreturn]] static void MapLineError(int line, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] static void MapLineError(int line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    VMapSyntaxError(line, format, args);
    va_end(args);
}

void ReadLineToken(const char *what)
{
    int line = scriptLine; // looking ahead may move to the next line
    if (!MoreTokensOnLine())
        MapLineError(line, "%s missing", what);
    ReadToken(false);
}

// Skips the rest of a geometry block whose "{" was read; nested blocks included.
static void SkipBlock()
{
    // The count starts at 1 for the block's own brace, which the caller has consumed. For a
    // terrainDef body it goes to 2, back to 1 at the body's end and to 0 at the outer brace.
    int depth = 1;
    while (depth > 0)
    {
        if (!ReadToken(true))
            MapSyntaxError("EOF inside a terrainDef block");
        if (!strcmp(token, "{"))
            depth++;
        else if (!strcmp(token, "}"))
            depth--;
    }
}

// Entered with the "{" already consumed; the next token decides the kind of block. The first brush
// fixes the format for the whole map, and a later brush of the other kind is fatal. Patches never
// set the format.
static void ReadGeometryBlock(bool onlyLights)
{
    if (!ReadToken(true))
        MapSyntaxError("ParseEntity: EOF without closing brace");
    if (!strcmp(token, "patchDef2"))
    {
        numMapPatches++;
        // The patch is parsed even when it is not wanted, because the tokenizer has to get past
        // it.
        ParsePatch(mapEnt, entitySourceBrushes, mapBrushFormat == BRUSH_FORMAT_OLD, onlyLights || noCurves);
    }
    else if (!strcmp(token, "terrainDef"))
    {
        LevelPrintf(PRINT_WARNING, "WARNING: Terrain entity parsing not supported in this build.\n");
        SkipBlock();
    }
    else if (!strcmp(token, "brushDef"))
    {
        if (mapBrushFormat == BRUSH_FORMAT_OLD)
            FatalError("Old brush format not allowed in new brush format map");
        mapBrushFormat = BRUSH_FORMAT_PRIMITIVES;
        ReadBrush(onlyLights);
    }
    else
    {
        if (mapBrushFormat == BRUSH_FORMAT_PRIMITIVES)
            FatalError("New brush format not allowed in old brush format map");
        mapBrushFormat = BRUSH_FORMAT_OLD;
        // An old-format brush has no keyword, so this token already belongs to its first side and
        // must be read again.
        PushBackToken();
        ReadBrush(onlyLights);
    }
    entitySourceBrushes++;
}

// A key/value pair; built here rather than by ParseEPair so that a missing value names the file
// and line (looking ahead for it replaces the key in the token buffer).
static void ReadKeyValue()
{
    size_t keyLength = strlen(token);
    if (keyLength >= MAX_KEY - 1)
        MapSyntaxError("ParseEPair: token too long");
    char key[MAX_KEY];
    memcpy(key, token, keyLength + 1); // fits: checked above
    int line = scriptLine;
    if (!MoreTokensOnLine())
        MapLineError(line, "key \"%s\" has no value", key);
    ReadToken(false);
    if (strlen(token) >= MAX_VALUE - 1)
        MapSyntaxError("ParseEPair: token too long");
    // Trailing blanks are removed before the emptiness test, so a key or value made only of blanks
    // drops the pair.
    StripTrailing(key);
    StripTrailing(token);
    if (!key[0] || !token[0])
        return;
    epair_t *e = static_cast<epair_t *>(safe_malloc(sizeof(epair_t)));
    e->key = CopyString(key);
    e->value = CopyString(token);
    // Pairs go to the front, leaving the list in reverse file order.
    e->next = mapEnt->epairs;
    mapEnt->epairs = e;
}

// Shadows, lightmap scale and cel shader of the entity, written into its brushes and patches.
static void ApplyEntitySettings()
{
    // The settings are copied into every brush and patch because a func_group disappears on
    // merging, while its geometry has to keep them.
    const char *classname = EntityKeyValue(mapEnt, "classname");
    int castShadows, recvShadows;
    if (!StrCaseCompare(classname, "func_group"))
        castShadows = recvShadows = 1;
    else
    {
        // Only the world casts shadows by default, and a func_group does too since it becomes part
        // of the world. Other entities just receive them. These are defaults that ReadShadowKeys
        // may change.
        castShadows = mapEnt->mapEntityNum == 0 ? 1 : 0;
        recvShadows = 1;
    }
    ReadShadowKeys(mapEnt, nullptr, &castShadows, &recvShadows);

    float lightmapScale = 0;
    if (EntityKeyValue(mapEnt, "lightmapscale")[0] || EntityKeyValue(mapEnt, "_lightmapscale")[0])
    {
        lightmapScale = EntityKeyFloat(mapEnt, "lightmapscale");
        // The second key is tried only if the first is absent or not positive: "lightmapscale" -1
        // with "_lightmapscale" 0.5 gives 0.5.
        if (lightmapScale <= 0)
            lightmapScale = EntityKeyFloat(mapEnt, "_lightmapscale");
        if (lightmapScale > 0)
            InfoPrintf("Entity %d (%s) has lightmap scale of %.4f\n", mapEnt->mapEntityNum, classname,
                       lightmapScale);
    }

    shader_info_t *celShader = nullptr;
    const char *cel = EntityKeyValue(mapEnt, "_celshader");
    // An entity without its own cel shader inherits the one of entity 0.
    if (!cel[0])
        cel = EntityKeyValue(&entities[0], "_celshader");
    if (cel[0])
    {
        char name[MAX_OS_PATH];
        if (MapShaderPath(cel, name))
        {
            celShader = ShaderInfoForName(name);
            InfoPrintf("Entity %d (%s) has cel shader %s\n", mapEnt->mapEntityNum, classname,
                       celShader->shader);
        }
    }

    for (map_brush_t *b = mapEnt->brushes; b; b = b->next)
    {
        b->entityNum = mapEnt->mapEntityNum;
        b->castShadows = castShadows;
        b->recvShadows = recvShadows;
        b->lightmapScale = lightmapScale;
        b->celShader = celShader;
    }
    for (map_patch_t *p = mapEnt->patches; p; p = p->next)
    {
        p->entityNum = mapEnt->mapEntityNum;
        p->castShadows = castShadows;
        p->recvShadows = recvShadows;
        p->lightmapScale = lightmapScale;
        p->celShader = celShader;
    }
}

// Reads one entity; false at the end of the file.
static bool ReadMapEntity(bool onlyLights)
{
    // The text may end only between entities; inside one it is an error.
    if (!ReadToken(true))
        return false;
    if (strcmp(token, "{"))
        MapSyntaxError("ParseEntity: { not found, found %s - last entity was at: <%4.2f, %4.2f, %4.2f>",
                       token, lastEntityOrigin[0], lastEntityOrigin[1], lastEntityOrigin[2]);
    if (numEntities >= MAX_MAP_ENTITIES)
        FatalError("numEntities == MAX_MAP_ENTITIES");

    mapEnt = &entities[numEntities];
    // The slot may still hold the fields of an entity that was dropped or merged, because those
    // give their slot back.
    memset(mapEnt, 0, sizeof(*mapEnt));
    mapEnt->mapEntityNum = numMapEntities;
    numEntities++;
    numMapEntities++;
    entitySourceBrushes = 0;

    for (;;)
    {
        if (!ReadToken(true))
            MapSyntaxError("ParseEntity: EOF without closing brace");
        if (!strcmp(token, "}"))
            break;
        if (!strcmp(token, "{"))
            ReadGeometryBlock(onlyLights);
        else
            ReadKeyValue();
    }

    const char *classname = EntityKeyValue(mapEnt, "classname");
    // With onlyLights, any class name that starts with "light" is kept. Others free their geometry
    // and pairs and return their slot, but their map entity number stays used up, so numbering
    // still follows the file.
    if (onlyLights && StrNCaseCompare(classname, "light", 5))
    {
        ReleaseEntityGeometry(mapEnt);
        ReleaseEntityPairs(mapEnt);
        numEntities--;
        return true;
    }

    ApplyEntitySettings();
    // Bounds and the index map come before the origin shift, so the index-mapped area is measured
    // in map coordinates. The entity number and settings must also be in place before any merge.
    ComputeEntityBounds(mapEnt);
    ReadEntityIndexMap(mapEnt);
    EntityKeyVector(mapEnt, "origin", mapEnt->origin);
    Vec3Copy(mapEnt->origin, lastEntityOrigin);
    if (mapEnt->origin[0] || mapEnt->origin[1] || mapEnt->origin[2])
        ShiftEntityToOrigin(mapEnt);

    classname = EntityKeyValue(mapEnt, "classname");
    // A group_info entity is discarded together with any geometry it has.
    if (!StrCaseCompare(classname, "group_info"))
    {
        ReleaseEntityGeometry(mapEnt);
        ReleaseEntityPairs(mapEnt);
        numEntities--;
        return true;
    }
    if (!StrCaseCompare(classname, "func_group"))
    {
        // Merging has to come before the slot is given back, since the next entity clears it and
        // the pointers to the geometry would be lost.
        MergeEntityIntoWorld(mapEnt);
        ReleaseEntityPairs(mapEnt);
        numEntities--;
        return true;
    }
    return true;
}

// With onlyLights the existing entities stay and lights are appended after them; otherwise the old
// map is released first.
void LoadMapFile(const char *path, bool onlyLights)
{
    LevelPrintf(PRINT_VERBOSE, "--- LoadMapFile ---\n");
    InfoPrintf("Loading %s\n", path);
    fclose(OpenFileForReading(path));
    OpenScript(path, -1);

    int oldNumEntities = numEntities;
    if (!onlyLights)
    {
        // Geometry is released while the entities still point to it, before the array is cleared.
        for (int i = 0; i < numEntities; i++)
            ReleaseEntityGeometry(&entities[i]);
        ClearEntities();
    }
    ResetDrawSurfaces(); // a compile in the same process starts with none
    numMapDetailBrushes = 0;
    // Light-only reading continues the numbering, so the added entities do not repeat earlier
    // numbers.
    numMapEntities = onlyLights ? numMapEntities : 0;
    mapBrushFormat = BRUSH_FORMAT_NONE;
    Vec3Clear(lastEntityOrigin);
    // The shared scratch brush is replaced on each load, so no half-built brush remains from an
    // earlier read.
    if (buildBrush)
        ReleaseBrush(buildBrush);
    buildBrush = AllocBrush(MAX_BUILD_SIDES);

    while (ReadMapEntity(onlyLights))
        ;

    // Light-only reading leaves the map bounds and world statistics as they were.
    if (onlyLights)
    {
        LevelPrintf(PRINT_VERBOSE, "%9d light entities\n", numEntities - oldNumEntities);
        return;
    }

    // The size covers brushes of entity 0, including those merged from func_groups, but not
    // patches or other entities.
    BoundsReset(mapMins, mapMaxs);
    for (map_brush_t *b = entities[0].brushes; b; b = b->next)
    {
        BoundsInclude(b->mins, mapMins, mapMaxs);
        BoundsInclude(b->maxs, mapMins, mapMaxs);
    }
    int worldBrushes = CountBrushes(entities[0].brushes);
    // Small maps are spared the warning. With 600 world brushes, 59 detail brushes (9.8 percent)
    // trigger it and 61 do not; the cast prevents integer division from giving 0.
    if (worldBrushes > 500 && static_cast<float>(numMapDetailBrushes) / worldBrushes < 0.1f)
        LevelPrintf(PRINT_WARNING, "WARNING: Over 90 percent structural map detected. Compile time may be "
                                   "adversely affected.\n");

    LevelPrintf(PRINT_VERBOSE, "%9d total world brushes\n", worldBrushes);
    LevelPrintf(PRINT_VERBOSE, "%9d detail brushes\n", numMapDetailBrushes);
    LevelPrintf(PRINT_VERBOSE, "%9d patches\n", numMapPatches);
    LevelPrintf(PRINT_VERBOSE, "%9d boxbevels\n", numBoxBevels);
    LevelPrintf(PRINT_VERBOSE, "%9d edgebevels\n", numEdgeBevels);
    LevelPrintf(PRINT_VERBOSE, "%9d entities\n", numEntities);
    LevelPrintf(PRINT_VERBOSE, "%9d planes\n", nummapplanes);
    InfoPrintf("%9d areaportals\n", numMapAreaPortals);
    InfoPrintf("Size: %5.0f, %5.0f, %5.0f to %5.0f, %5.0f, %5.0f\n", mapMins[0], mapMins[1], mapMins[2],
               mapMaxs[0], mapMaxs[1], mapMaxs[2]);

    // Written last, so the dump includes the brushes merged into the world.
    if (generateFakeMap)
        WriteBrushDumpMap("fakemap.map", entities[0].brushes);
}
