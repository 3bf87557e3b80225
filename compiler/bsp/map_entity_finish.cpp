// Finishing a read entity: merging into the world, moving to its origin, bounds and the index map.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/map_patches.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/images.h"
#include "compiler/core/output.h"

// These steps complete an entity once its text has been read, working on its linked lists of
// brushes and patches. Bounds are taken first and stored in each brush and patch, then the
// optional index map is loaded and attached to them, and only then may the geometry be moved
// relative to the entity's origin, so the stored bounds stay in map coordinates. Merging hands the
// list nodes over to entity 0, while releasing frees them; both empty the entity's lists, so no
// node has two owners. The entity owns the index map, and brushes and patches merely point to it.
void ReleaseEntityGeometry(map_entity_t *entity)
{
    ReleaseBrushList(entity->brushes);
    for (map_patch_t *p = entity->patches, *next; p; p = next)
    {
        next = p->next;
        ReleaseMapPatch(p);
    }
    if (entity->indexMap)
    {
        free(entity->indexMap->pixels);
        free(entity->indexMap);
    }
    entity->brushes = entity->lastBrush = entity->colorModBrushes = nullptr;
    entity->patches = nullptr;
    entity->indexMap = nullptr;
}

// Moves the nodes themselves, not copies, so brushes keep the entity number, shadow and lightmap
// settings written earlier. The index map is left alone because moved brushes and patches may
// still point to it.
void MergeEntityIntoWorld(map_entity_t *entity)
{
    map_entity_t *world = &entities[0];
    for (map_brush_t *b = entity->brushes, *next; b; b = next)
    {
        // Read first, because linking b into the world's list changes b->next.
        next = b->next;
        LinkEntityBrush(world, b);
    }
    if (entity->colorModBrushes)
    {
        // The whole chain goes in front of the world's: A, B before a world chain of C gives A, B,
        // C. Walking to the tail is needed to hook the old world chain on.
        map_brush_t *tail = entity->colorModBrushes;
        while (tail->nextColorModBrush)
            tail = tail->nextColorModBrush;
        tail->nextColorModBrush = world->colorModBrushes;
        world->colorModBrushes = entity->colorModBrushes;
    }
    if (entity->patches)
    {
        map_patch_t *tail = entity->patches;
        while (tail->next)
            tail = tail->next;
        tail->next = world->patches;
        world->patches = entity->patches;
    }
    // The world owns the nodes now; leaving these pointers set would let a later release free the
    // world's geometry.
    entity->brushes = entity->lastBrush = entity->colorModBrushes = nullptr;
    entity->patches = nullptr;
}

// Expects entity->origin to be set already. Brush sides and patch points change from map
// coordinates to coordinates relative to that origin.
void ShiftEntityToOrigin(map_entity_t *entity)
{
    for (map_brush_t *b = entity->brushes; b; b = b->next)
    {
        for (int i = 0; i < b->numsides; i++)
        {
            const map_plane_t *plane = &mapplanes[b->sides[i].planenum];
            vec3_t normal;
            Vec3Copy(plane->normal, normal);
            // Moving all points by -origin changes the distance by the origin's projection on the
            // normal: normal (1,0,0), dist 100 and origin (64,0,0) give 36. Sides refer to planes
            // by index and other brushes may use the same plane, so a matching plane is looked up
            // instead of editing this one.
            vec_t dist = plane->dist - Vec3Dot(normal, entity->origin);
            b->sides[i].planenum = LookupMapPlane(normal, dist, 0, nullptr);
        }
        // Windings follow from the side planes, so they are rebuilt once every side of the brush
        // has its new plane.
        BuildBrushWindings(b);
    }
    for (map_patch_t *p = entity->patches; p; p = p->next)
        for (int i = 0; i < p->mesh.width * p->mesh.height; i++)
            Vec3Sub(p->mesh.verts[i].xyz, entity->origin, p->mesh.verts[i].xyz);
}

// Uses the brush bounds and patch control points as they stand, so it has to run before
// ShiftEntityToOrigin for the result to be in map coordinates.
void ComputeEntityBounds(map_entity_t *entity)
{
    vec3_t mins, maxs;
    BoundsReset(mins, maxs);
    for (const map_brush_t *b = entity->brushes; b; b = b->next)
    {
        BoundsInclude(b->mins, mins, maxs);
        BoundsInclude(b->maxs, mins, maxs);
    }
    for (const map_patch_t *p = entity->patches; p; p = p->next)
        for (int i = 0; i < p->mesh.width * p->mesh.height; i++)
            BoundsInclude(p->mesh.verts[i].xyz, mins, maxs);
    // A "min" or "max" key replaces that whole corner, and either can be given alone: geometry
    // from 0 to 512 with "min" at -64 on each axis yields -64 to 512.
    if (EntityKeyValue(entity, "min")[0])
        EntityKeyVector(entity, "min", mins);
    if (EntityKeyValue(entity, "max")[0])
        EntityKeyVector(entity, "max", maxs);
    for (map_brush_t *b = entity->brushes; b; b = b->next)
    {
        Vec3Copy(mins, b->eMins);
        Vec3Copy(maxs, b->eMaxs);
    }
    for (map_patch_t *p = entity->patches; p; p = p->next)
    {
        Vec3Copy(mins, p->eMins);
        Vec3Copy(maxs, p->eMaxs);
    }
}

// The first non-empty value of two keys.
static const char *EitherKey(const map_entity_t *entity, const char *a, const char *b)
{
    const char *v = EntityKeyValue(entity, a);
    return v[0] ? v : EntityKeyValue(entity, b);
}

// Formats first and prints through "%s", so a percent sign inside a key value is not taken as a
// format directive. Text beyond MAX_PRINT_TEXT is cut.
__attribute__((format(printf, 1, 2))) static void IndexMapRefused(const char *format, ...)
{
    char text[MAX_PRINT_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LevelPrintf(PRINT_WARNING, "%s", text);
    LevelPrintf(PRINT_WARNING, "Entity will not be textured properly. Check your keys/values.\n");
}

// Checks the keys before the image is loaded. Each refusal returns with entity->indexMap still
// unset, and nothing is attached until the record is complete. In each key pair the name with the
// underscore wins.
void ReadEntityIndexMap(map_entity_t *entity)
{
    if (!entity->brushes && !entity->patches)
        return;
    const char *image = EitherKey(entity, "_indexmap", "alphamap");
    if (!image[0])
        return;

    const char *layersText = EitherKey(entity, "_layers", "layers");
    if (!layersText[0])
    {
        IndexMapRefused(
            "WARNING: Entity with index/alpha map \"%s\" has missing \"_layers\" or \"layers\" key\n", image);
        return;
    }
    // Text that does not begin with a number reads as 0 and is refused by the next test.
    int numLayers = atoi(layersText);
    if (numLayers < 1)
    {
        IndexMapRefused("WARNING: Entity with index/alpha map \"%s\" has < 1 layer (%d)\n", image, numLayers);
        return;
    }
    const char *shader = EitherKey(entity, "_shader", "shader");
    if (!shader[0])
    {
        IndexMapRefused(
            "WARNING: Entity with index/alpha map \"%s\" has missing \"_shader\" or \"shader\" key\n", image);
        return;
    }
    if (strlen(image) >= MAX_INDEX_MAP_NAME || strlen(shader) >= MAX_INDEX_MAP_NAME)
    {
        IndexMapRefused(
            "WARNING: Entity with index/alpha map \"%s\" has an image or shader name longer than %d "
            "characters\n",
            image, MAX_INDEX_MAP_NAME - 1);
        return;
    }
    if (!IsSafeContentPath(image) || !IsSafeContentPath(shader))
    {
        IndexMapRefused("WARNING: Entity with index/alpha map \"%s\" names an absolute or climbing path\n",
                        image);
        return;
    }

    LevelPrintf(PRINT_VERBOSE, "Entity %d (%s) has shader index map \"%s\"\n", entity->mapEntityNum,
                EntityKeyValue(entity, "classname"), image);

    uint8_t *pixels = nullptr;
    int w = 0, h = 0;
    char ext[MAX_OS_PATH];
    CopyExtension(image, ext);
    if (!StrCaseCompare(ext, "tga"))
    {
        uint8_t *rgba = nullptr;
        LoadRGBAImage(image, &rgba, &w, &h);
        if (rgba)
        {
            // The extra byte keeps the request above zero even for an empty image.
            pixels = static_cast<uint8_t *>(safe_malloc(static_cast<size_t>(w) * h + 1));
            // Scales the red channel to a layer number: with 4 layers, red 63 gives 0, 128 gives 2
            // and 255 gives 3.
            for (int i = 0; i < w * h; i++)
                pixels[i] = static_cast<uint8_t>((numLayers * rgba[i * 4]) >> 8);
            free(rgba);
        }
    }
    else
        LoadPalettedImage(image, &pixels, nullptr, &w, &h);

    // A failed load also ends here, with pixels null, which free accepts.
    if (!pixels || w < 2 || h < 2)
    {
        IndexMapRefused("WARNING: Entity with index/alpha map \"%s\" is smaller than 2x2 pixels\n", image);
        free(pixels);
        return;
    }
    // Palette indices are used directly as layer numbers, so they can be too high: with 4 layers,
    // index 7 becomes 3.
    for (int i = 0; i < w * h; i++)
        if (pixels[i] >= numLayers)
            pixels[i] = static_cast<uint8_t>(numLayers - 1);

    index_map_t *im = static_cast<index_map_t *>(safe_malloc(sizeof(index_map_t)));
    // Zeroing leaves offsets that the key does not supply at 0.
    memset(im, 0, sizeof(*im));
    im->w = w;
    im->h = h;
    im->numLayers = numLayers;
    snprintf(im->name, sizeof(im->name), "%s", image);
    snprintf(im->shader, sizeof(im->shader), "%s", shader);
    im->pixels = pixels;

    // Values are separated by a space: "0 16 32" fills the first three offsets. Values past
    // MAX_INDEX_MAP_OFFSETS are ignored.
    const char *offsets = EitherKey(entity, "_offsets", "offsets");
    for (int i = 0; i < MAX_INDEX_MAP_OFFSETS && *offsets; i++)
    {
        im->offsets[i] = static_cast<float>(ParseNumber(offsets));
        const char *space = strchr(offsets, ' ');
        if (!space)
            break;
        offsets = space + 1;
    }

    entity->indexMap = im;
    for (map_brush_t *b = entity->brushes; b; b = b->next)
        b->im = im;
    for (map_patch_t *p = entity->patches; p; p = p->next)
        p->indexMap = im;
}
