// Model library records: models, shaders and surfaces, their growth, release and triangle grouping.
#include <cstdio>
#include <cstring>

#include "compiler/models/vemo.h"

// The capacity raised in whole steps until it holds the request, and by at least half of itself, so that a
// surface filled one vertex at a time is copied a logarithmic number of times, not once per step; -1 past
// the library's limit.
static int StepCapacity(int capacity, int request, int step)
{
    if (request <= capacity)
        return capacity;
    if (request > VEMO_MAX_RECORDS)
        return -1;
    // With capacity 100, request 101 and step 64, half again gives 150, which rounds up to 192.
    // From capacity 0, a request of 1 gives 64.
    long long wanted = request > capacity + capacity / 2 ? request : capacity + capacity / 2;
    long long grown = (wanted + step - 1) / step * step;
    // Cutting to the limit still leaves enough room, because the request was checked against the
    // same limit above.
    return static_cast<int>(grown > VEMO_MAX_RECORDS ? VEMO_MAX_RECORDS : grown);
}

// The first argument is the address of the array pointer, passed untyped so that one routine
// serves arrays of different element types.
static bool GrowArray(void *array, int oldCapacity, int newCapacity, size_t elementSize)
{
    // This must come before VemoRealloc, which would copy the block needlessly for equal sizes
    // and, for a list that stays at 0, return null and look like a failure.
    if (newCapacity == oldCapacity)
        return true;
    return VemoRealloc(static_cast<void **>(array), static_cast<size_t>(oldCapacity) * elementSize,
                       static_cast<size_t>(newCapacity) * elementSize) != nullptr;
}

vemo_model_t *VemoCreateModel()
{
    vemo_model_t *model = static_cast<vemo_model_t *>(VemoAlloc(sizeof(vemo_model_t)));
    if (!model)
        return nullptr;
    // Zeroed bounds would already describe a box holding the origin, so they need a start of their
    // own.
    VemoClearBounds(model->mins, model->maxs);
    model->numFrames = 1;
    return model;
}

// The sets go before the lists that point at them, which needs the set counts to match the sets
// really allocated; GrowSets sees to that. The shader is not released, since its model owns it.
static void FreeSurface(vemo_surface_t *surface)
{
    VemoFree(surface->positions);
    VemoFree(surface->normals);
    VemoFree(surface->smoothing);
    VemoFree(surface->indexes);
    VemoFree(surface->faceNormals);
    VemoFree(surface->name);
    for (int i = 0; i < surface->numTexCoordSets; i++)
        VemoFree(surface->texCoords[i]);
    VemoFree(surface->texCoords);
    for (int i = 0; i < surface->numColorSets; i++)
        VemoFree(surface->colors[i]);
    VemoFree(surface->colors);
    VemoFree(surface);
}

static void FreeShader(vemo_shader_t *shader)
{
    VemoFree(shader->name);
    VemoFree(shader->mapName);
    VemoFree(shader);
}

// Releases everything in the model's two lists, so shader and surface pointers taken from it are
// dead afterwards. A shader or surface created without a model is in no list and is not reached
// here.
void VemoFreeModel(vemo_model_t *model)
{
    if (!model)
        return;
    VemoFree(model->name);
    VemoFree(model->fileName);
    for (int i = 0; i < model->numShaders; i++)
        if (model->shaders[i])
            FreeShader(model->shaders[i]);
    VemoFree(model->shaders);
    for (int i = 0; i < model->numSurfaces; i++)
        if (model->surfaces[i])
            FreeSurface(model->surfaces[i]);
    VemoFree(model->surfaces);
    VemoFree(model);
}

// The numbers are wanted minimums: counts rise to them but never fall. Callers that add one record
// pass the other list's present count, so only one list can grow.
static int VemoModelResize(vemo_model_t *model, int numShaders, int numSurfaces)
{
    if (!model)
        return 0;
    numShaders = numShaders < 0 ? 0 : numShaders;
    numSurfaces = numSurfaces < 0 ? 0 : numSurfaces;
    int shaderCapacity = StepCapacity(model->maxShaders, numShaders, VEMO_SHADER_STEP);
    if (shaderCapacity < 0 ||
        !GrowArray(&model->shaders, model->maxShaders, shaderCapacity, sizeof(vemo_shader_t *)))
        return 0;
    // Recorded as soon as the list has grown, so that a failure in the surface half below still
    // leaves this capacity true to the memory held.
    model->maxShaders = shaderCapacity;
    if (model->numShaders < numShaders)
        model->numShaders = numShaders;
    int surfaceCapacity = StepCapacity(model->maxSurfaces, numSurfaces, VEMO_SURFACE_STEP);
    if (surfaceCapacity < 0 ||
        !GrowArray(&model->surfaces, model->maxSurfaces, surfaceCapacity, sizeof(vemo_surface_t *)))
        return 0;
    model->maxSurfaces = surfaceCapacity;
    if (model->numSurfaces < numSurfaces)
        model->numSurfaces = numSurfaces;
    return 1;
}

vemo_shader_t *VemoCreateShader(vemo_model_t *model)
{
    vemo_shader_t *shader = static_cast<vemo_shader_t *>(VemoAlloc(sizeof(vemo_shader_t)));
    if (!shader)
        return nullptr;
    VemoColorSet(shader->diffuse, 255, 255, 255, 1);
    if (!model)
        return shader;
    // A refused growth leaves the shader count as it was, so the model has no empty slot and the
    // shader can simply be released.
    if (!VemoModelResize(model, model->numShaders + 1, model->numSurfaces))
    {
        FreeShader(shader);
        return nullptr;
    }
    // VemoModelResize has already raised the count, so the new slot is the last one, count - 1.
    model->shaders[model->numShaders - 1] = shader;
    shader->model = model;
    return shader;
}

vemo_surface_t *VemoCreateSurface(vemo_model_t *model)
{
    vemo_surface_t *surface = static_cast<vemo_surface_t *>(VemoAlloc(sizeof(vemo_surface_t)));
    // Null here means no memory, while a surface made without a model is returned as it is, zeroed
    // and unnamed.
    if (!surface || !model)
        return surface;
    if (!VemoModelResize(model, model->numShaders, model->numSurfaces + 1))
    {
        FreeSurface(surface);
        return nullptr;
    }
    model->surfaces[model->numSurfaces - 1] = surface;
    surface->model = model;
    char name[32];
    // The count already includes this surface, so the first one is Unnamed_1. If the copy fails
    // the name stays null, and the creation still succeeds.
    snprintf(name, sizeof(name), "Unnamed_%d", model->numSurfaces);
    surface->name = VemoCopyString(name);
    return surface;
}

// Grows the per-vertex arrays and every existing set to the new vertex capacity.
static bool GrowVertexes(vemo_surface_t *surface, int capacity)
{
    // Every per-vertex array shares this one capacity. It is changed only after all of them have
    // grown, so after a failure part-way each array still holds at least maxVertexes elements and
    // a retry copies no more than that.
    int old = surface->maxVertexes;
    if (!GrowArray(&surface->positions, old, capacity, sizeof(vec3_t)) ||
        !GrowArray(&surface->normals, old, capacity, sizeof(vec3_t)) ||
        !GrowArray(&surface->smoothing, old, capacity, sizeof(int32_t)))
        return false;
    for (int i = 0; i < surface->numTexCoordSets; i++)
        if (!GrowArray(&surface->texCoords[i], old, capacity, 2 * sizeof(float)))
            return false;
    for (int i = 0; i < surface->numColorSets; i++)
        if (!GrowArray(&surface->colors[i], old, capacity, 4))
            return false;
    surface->maxVertexes = capacity;
    return true;
}

// Raises a set list (texture coordinates or colours) to the request, each new set sized to the vertexes.
static bool GrowSets(void ***sets, int *count, int *capacity, int request, int vertexCapacity,
                     size_t vertexSize)
{
    int setCapacity = StepCapacity(*capacity, request, VEMO_SET_STEP);
    if (setCapacity < 0 || !GrowArray(sets, *capacity, setCapacity, sizeof(void *)))
        return false;
    *capacity = setCapacity;
    // The count goes up set by set as each is stored, so after a failure it covers exactly the
    // sets that exist, and FreeSurface releases those and no others.
    while (*count < request)
    {
        // Sized to the capacity and not to the vertex count, because GrowVertexes later copies
        // maxVertexes elements out of every set.
        void *set = VemoAllocArray(static_cast<size_t>(vertexCapacity), vertexSize);
        if (!set)
            return false;
        (*sets)[(*count)++] = set;
    }
    return true;
}

// Serves the lists that stand apart from the vertexes: indexes and face normals. Entries added by
// raising the count read as zero.
static bool GrowCounted(void *array, int *count, int *capacity, int request, int step, size_t elementSize)
{
    int newCapacity = StepCapacity(*capacity, request, step);
    if (newCapacity < 0 || !GrowArray(array, *capacity, newCapacity, elementSize))
        return false;
    *capacity = newCapacity;
    if (*count < request)
        *count = request;
    return true;
}

// Brings the surface up to the wanted counts and never shrinks it, so callers pass 0 for what they
// do not care about. It answers 0 on failure but undoes nothing: parts that had already grown keep
// their new size.
int VemoSurfaceResize(vemo_surface_t *surface, int numVertexes, int numTexCoordSets, int numColorSets,
                      int numIndexes, int numFaceNormals)
{
    if (!surface)
        return 0;
    // All but the face normals have a floor of one. Even a request for a single index therefore
    // leaves one vertex, one texture coordinate set and one colour set, and a request for a vertex
    // leaves one index.
    numVertexes = numVertexes < 1 ? 1 : numVertexes;
    numTexCoordSets = numTexCoordSets < 1 ? 1 : numTexCoordSets;
    numColorSets = numColorSets < 1 ? 1 : numColorSets;
    numIndexes = numIndexes < 1 ? 1 : numIndexes;
    numFaceNormals = numFaceNormals < 0 ? 0 : numFaceNormals;
    // Vertexes must come first: new sets are sized from maxVertexes, and VemoAllocArray answers
    // null for a count of zero.
    int vertexCapacity = StepCapacity(surface->maxVertexes, numVertexes, VEMO_VERTEX_STEP);
    if (vertexCapacity < 0 || !GrowVertexes(surface, vertexCapacity))
        return 0;
    if (surface->numVertexes < numVertexes)
        surface->numVertexes = numVertexes;
    if (!GrowSets(reinterpret_cast<void ***>(&surface->texCoords), &surface->numTexCoordSets,
                  &surface->maxTexCoordSets, numTexCoordSets, surface->maxVertexes, 2 * sizeof(float)) ||
        !GrowSets(reinterpret_cast<void ***>(&surface->colors), &surface->numColorSets,
                  &surface->maxColorSets, numColorSets, surface->maxVertexes, 4))
        return 0;
    if (!GrowCounted(&surface->indexes, &surface->numIndexes, &surface->maxIndexes, numIndexes,
                     VEMO_INDEX_STEP, sizeof(int32_t)) ||
        !GrowCounted(&surface->faceNormals, &surface->numFaceNormals, &surface->maxFaceNormals,
                     numFaceNormals, VEMO_FACE_NORMAL_STEP, sizeof(vec3_t)))
        return 0;
    return 1;
}

static int CompareNames(const char *a, const char *b, int caseSensitive)
{
    if (caseSensitive)
        return strcmp(a, b);
    return strcasecmp(a, b);
}

// Gives the first match in list order, so of two shaders with the same name the earlier one wins.
// Shaders without a name are passed over.
vemo_shader_t *VemoFindShader(vemo_model_t *model, const char *name, int caseSensitive)
{
    if (!model || !name)
        return nullptr;
    for (int i = 0; i < model->numShaders; i++)
    {
        vemo_shader_t *shader = model->shaders[i];
        if (shader && shader->name && !CompareNames(shader->name, name, caseSensitive))
            return shader;
    }
    return nullptr;
}

// Keeps one surface per pair of shader and group key, so triangles that agree on both land
// together. Null is a shader value like any other here. A surface made elsewhere has key 0 until
// someone sets it, so key 0 can match it too.
static vemo_surface_t *SurfaceForTriangle(vemo_model_t *model, vemo_shader_t *shader, int groupKey)
{
    for (int i = 0; i < model->numSurfaces; i++)
    {
        vemo_surface_t *surface = model->surfaces[i];
        if (surface && surface->shader == shader && surface->groupKey == groupKey)
            return surface;
    }
    vemo_surface_t *surface = VemoCreateSurface(model);
    if (!surface)
    {
        VemoPrintf(VEMO_PRINT_ERROR, "Could not allocate a new surface!\n");
        return nullptr;
    }
    VemoSurfaceSetKind(surface, VEMO_SURFACE_TRIANGLES);
    // Replaces the Unnamed_ name from creation, even with an empty string when there is no shader.
    VemoSurfaceSetName(surface, VemoNameOf(shader));
    VemoSurfaceSetShader(surface, shader);
    // Without the key, the next triangle of this group would not find the surface and would start
    // another.
    surface->groupKey = groupKey;
    return surface;
}

// Appends three new vertexes per triangle and never shares them with earlier ones: the second
// triangle of a new surface gets vertexes and indexes 3 to 5. Positions, normals and smoothing are
// required; texture coordinates and colours may be null, as a whole or for one corner. Each
// corner's pointer leads to one value per set.
void VemoAddTriangle(vemo_model_t *model, const vec3_t positions[3], const vec3_t normals[3],
                     int numTexCoordSets, const vec2_t *const texCoords[3], int numColorSets,
                     const vemo_color_t *const colors[3], vemo_shader_t *shader, const int32_t smoothing[3],
                     int groupKey)
{
    if (!model || !positions || !normals || !smoothing)
        return;
    vemo_surface_t *surface = SurfaceForTriangle(model, shader, groupKey);
    if (!surface)
        return;
    for (int k = 0; k < 3; k++)
    {
        // Both counts must be read before the setters run. Setting the first position already
        // raises the index count from 0 to 1, so reading it later would leave entry 0 unwritten.
        int vertex = surface->numVertexes;
        int position = surface->numIndexes;
        VemoSurfaceSetPosition(surface, vertex, positions[k]);
        VemoSurfaceSetNormal(surface, vertex, normals[k]);
        for (int i = 0; i < numColorSets && colors && colors[k]; i++)
            VemoSurfaceSetColor(surface, i, vertex, colors[k][i]);
        for (int i = 0; i < numTexCoordSets && texCoords && texCoords[k]; i++)
            VemoSurfaceSetTexCoord(surface, i, vertex, texCoords[k][i]);
        VemoSurfaceSetSmoothingGroup(surface, vertex, smoothing[k]);
        VemoSurfaceSetIndex(surface, position, vertex);
    }
}
