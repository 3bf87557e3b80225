// Map models: the model cache, misc_model entities as triangle surfaces, and clip brushes under their
// triangles.
#include "compiler/bsp/model_insertion.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/winding.h"

// Turns misc_model entities into triangle draw surfaces and, where asked, thin clip brushes.
// AddTriangleModels picks the entities belonging to one owner, reads their keys and calls
// InsertTriangleModel, which takes the model from this cache, moves its vertices and cuts large
// surfaces into pieces. Each piece becomes a draw surface with its own copy of the data; clip
// brushes are then built from it in the shared buildBrush and linked to entities[mapEntityNum].
// Cached models stay owned by this array, so pointers to them die with ResetModelCache.
static vemo_model_t *models[MAX_MODELS];
static int numModels;

constexpr int CLIP_PLANE_GUARD = 0x80000; // clip brushes stop while planes + 64 reach this
constexpr int CLIP_BRUSH_SIDES = 5;
constexpr float CLIP_BACK_OFFSET = 64;

// Draw surfaces made earlier survive this, since they hold copies of the vertices and indexes and
// no pointer into a model.
void ResetModelCache()
{
    for (int i = 0; i < MAX_MODELS; i++)
        if (models[i])
            VemoFreeModel(models[i]);
    memset(models, 0, sizeof(models));
    numModels = 0;
}

// Name and frame together form the key, so one file used at frames 0 and 5 takes two slots. Empty
// slots are skipped, so gaps do no harm.
vemo_model_t *FindCachedModel(const char *name, int frame)
{
    if (!name || !name[0])
        return nullptr;
    for (int i = 0; i < MAX_MODELS; i++)
        if (models[i] && !strcmp(VemoNameOf(models[i]), name) && VemoModelFrame(models[i]) == frame)
            return models[i];
    return nullptr;
}

// Absolute paths and ".." parts would let a map read files outside the search paths.
static bool ModelPathStaysInside(const char *name)
{
    // Refuses a leading slash of either kind and a drive prefix such as "c:". Testing name[0]
    // first keeps an empty name from being read past its terminator.
    if (name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':'))
        return false;
    // Walks the path one component at a time: "models/../x" gives "models", "..", "x" and is
    // refused at the second, while "a..b" passes because a component must be exactly two dots to
    // count.
    for (const char *p = name; *p;)
    {
        const char *end = p + strcspn(p, "/\\");
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        // Steps over the separator, or stays on the terminator so that the loop ends.
        p = *end ? end + 1 : end;
    }
    return true;
}

// The result still belongs to the cache, so callers must not free it. Null comes back for a null
// or empty name, or when not even an empty model can be created.
vemo_model_t *FindOrLoadModel(const char *name, int frame)
{
    // The slots are wiped without freeing anything, so numModels has to rise with each slot
    // filled; otherwise the next call would lose the models already loaded.
    if (numModels == 0)
        memset(models, 0, sizeof(models));
    if (!name || !name[0])
        return nullptr;
    if (vemo_model_t *cached = FindCachedModel(name, frame))
        return cached;
    int slot = 0;
    while (slot < MAX_MODELS && models[slot])
        slot++;
    if (slot == MAX_MODELS)
        FatalError("MAX_MODELS (%d) exceeded, there are too many model files referenced by the map.",
                   MAX_MODELS);

    vemo_model_t *model = nullptr;
    if (ModelPathStaysInside(name))
        model = VemoLoadModel(name, frame);
    else
        InfoPrintf("WARNING: model path %s leaves the search paths, not loaded\n", name);
    if (!model)
    {
        // an empty model: a missing or unreadable one is tried once only
        model = VemoCreateModel();
        if (!model)
            return nullptr;
        // The name and frame are what FindCachedModel compares, so without them the empty model
        // would never be found and each further reference would try the load again.
        VemoModelSetName(model, name);
        VemoModelSetFrame(model, frame);
    }
    models[slot] = model;
    numModels++;
    return model;
}

// The remap entry's target for the name, or null; prints the remapping or globbing.
static const char *RemapTarget(const model_remap_t *remaps, const char *name)
{
    // A "*" entry is only remembered during the walk, so an entry naming the shader wins wherever
    // it stands in the list.
    const model_remap_t *glob = nullptr;
    for (const model_remap_t *r = remaps; r; r = r->next)
    {
        if (!strcmp(r->from, "*"))
        {
            // The last "*" in the list wins, whereas the first matching name wins below. As
            // ReadRemapKeys builds the list backwards, that means the earliest "*" key but the
            // latest named key.
            glob = r;
            continue;
        }
        if (!strcasecmp(r->from, name))
        {
            LevelPrintf(PRINT_VERBOSE, "Remapping %s to %s\n", name, r->to);
            // The result points into the list entry, so the list must outlive its use.
            return r->to;
        }
    }
    if (glob)
        LevelPrintf(PRINT_VERBOSE, "Globbing %s to %s\n", name, glob->to);
    return glob ? glob->to : nullptr;
}

// A clipModel shader gets clip brushes whatever the spawn flags are. Spawn flag 2 asks for them
// too, but then the shader must be solid and not translucent.
static bool MakesClipBrushes(const shader_info_t *si, int spawnFlags)
{
    return si->clipModel ||
           ((spawnFlags & 2) && (si->compileFlags & C_SOLID) && !(si->compileFlags & C_TRANSLUCENT));
}

// One scratch brush serves all triangles. It is allocated on first use and emptied before each new
// brush is set up.
static void ClearBuildBrush()
{
    if (!buildBrush)
        buildBrush = AllocBrush(MAX_BUILD_SIDES);
    // Windings are separate allocations, so they are freed before the memset wipes the pointers to
    // them.
    for (int i = 0; i < buildBrush->numsides; i++)
        if (buildBrush->sides[i].winding)
        {
            FreeWinding(buildBrush->sides[i].winding);
            buildBrush->sides[i].winding = nullptr;
        }
    // maxSides records how many sides were allocated behind the brush, so it is carried across the
    // memset, which clears the brush and that whole side array.
    const int room = buildBrush->maxSides;
    memset(buildBrush, 0, sizeof(map_brush_t) + sizeof(brush_side_t) * (size_t)room);
    buildBrush->maxSides = room;
}

// One clip brush under the triangle; false when a plane failed (the warning is printed).
static bool MakeTriangleClipBrush(const char *modelName, shader_info_t *si, shader_info_t *caulk,
                                  const bsp_draw_vert_t *v0, const bsp_draw_vert_t *v1,
                                  const bsp_draw_vert_t *v2)
{
    // The brush is a slab with five planes: the triangle itself, one plane through each edge, and
    // a back plane 1 unit behind the front.
    const float *p[3] = {v0->xyz, v1->xyz, v2->xyz};
    vec4_t front;
    if (!PlaneOfTriangle(front, p[0], p[1], p[2]))
    {
        InfoPrintf("WARNING: Model %s unable to generate brush - Case 2. %s\n", modelName, si->shader);
        return false;
    }
    // back points 64 units along the axis the normal leans on most (strictly), away from the front
    vec3_t back[3];
    for (int k = 0; k < 3; k++)
        Vec3Copy(p[k], back[k]);
    // For a normal of (0.2, 0.3, -0.9) the axis is 2, and as that component is negative the back
    // points move by +64 in z. On a tie for the largest component axis stays -1 and the back
    // points remain on the corners.
    const float a[3] = {fabsf(front[0]), fabsf(front[1]), fabsf(front[2])};
    int axis = -1;
    for (int k = 0; k < 3; k++)
        if (a[k] > a[(k + 1) % 3] && a[k] > a[(k + 2) % 3])
            axis = k;
    if (axis >= 0)
        for (int k = 0; k < 3; k++)
            back[k][axis] += front[axis] < 0 ? CLIP_BACK_OFFSET : -CLIP_BACK_OFFSET;

    vec4_t planes[CLIP_BRUSH_SIDES];
    Vec3Copy(front, planes[0]);
    planes[0][3] = front[3];
    // Each side plane runs through one edge and the back point of one of its ends. The order of
    // the points decides which way a plane faces, so swapping two of them would turn it round.
    if (!PlaneOfTriangle(planes[1], p[2], p[1], back[1]) ||
        !PlaneOfTriangle(planes[2], p[1], p[0], back[0]) || !PlaneOfTriangle(planes[3], p[0], p[2], back[2]))
    {
        InfoPrintf("WARNING: Model %s unable to generate brush - Case 1. %s\n", modelName, si->shader);
        return false;
    }
    // The 64-unit offset only tilts the side planes; the thickness comes from here. A front of (0,
    // 0, 1) at distance 10 gives a back of (0, 0, -1) at -9, which is the plane z = 9.
    Vec3Negate(front, planes[4]);
    planes[4][3] = -(front[3] - 1.0f);

    // Cleared only once all planes exist, so a triangle that fails above leaves the build brush
    // untouched.
    ClearBuildBrush();
    buildBrush->entityNum = mapEntityNum;
    buildBrush->original = nullptr;
    // The brush as a whole takes its contents from the model's shader, while its five sides below
    // take caulk's shader and flags.
    buildBrush->contentShader = si;
    buildBrush->contentFlags = si->contentFlags;
    buildBrush->compileFlags = si->compileFlags;
    buildBrush->detail = true;
    buildBrush->portalAreas[0] = buildBrush->portalAreas[1] = -1;
    buildBrush->numsides = CLIP_BRUSH_SIDES;
    vec3_t corners[3];
    for (int k = 0; k < 3; k++)
        Vec3Copy(p[k], corners[k]);
    // The front and back lookups get the three corners. Each edge plane gets a single corner that
    // lies on it: p[2] for plane 1, p[1] for plane 2, p[0] for plane 3.
    const int pointCount[CLIP_BRUSH_SIDES] = {3, 1, 1, 1, 3};
    const float *single[CLIP_BRUSH_SIDES] = {nullptr, p[2], p[1], p[0], nullptr};
    for (int s = 0; s < CLIP_BRUSH_SIDES; s++)
    {
        brush_side_t *side = &buildBrush->sides[s];
        side->shaderInfo = caulk;
        side->contentFlags = caulk->contentFlags;
        side->surfaceFlags = caulk->surfaceFlags;
        side->compileFlags = caulk->compileFlags;
        side->outputNum = -1;
        vec3_t normal, one[1];
        Vec3Copy(planes[s], normal);
        if (single[s])
            Vec3Copy(single[s], one[0]);
        side->planenum =
            LookupMapPlane(normal, planes[s][3], pointCount[s], single[s] ? (const vec3_t *)one : corners);
    }
    // A brush without usable windings is dropped without a warning and still returns true, since
    // false is kept for failed planes.
    if (!BuildBrushWindings(buildBrush))
        return true;
    // bevels go on the build brush, which has room for them; the kept copy is sized to what it holds
    AddBrushBevelSides();
    map_brush_t *brush = DuplicateBrush(buildBrush);
    brush->original = brush;
    map_entity_t *owner = &entities[mapEntityNum];
    // New brushes go to the head of the owner's list, so lastBrush is set only when it was null
    // and keeps pointing at the tail.
    brush->next = owner->brushes;
    owner->brushes = brush;
    if (!owner->lastBrush)
        owner->lastBrush = brush;
    owner->numBrushes++;
    return true;
}

static void AddModelClipBrushes(const char *modelName, map_draw_surf_t *ds, shader_info_t *caulk)
{
    // Triangles are independent: one that yields no brush is passed over and the rest go on. One
    // or two leftover indexes at the end are ignored.
    for (int i = 0; i + 2 < ds->numIndexes; i += 3)
    {
        // Tested before each triangle because each brush can add planes. With the guard at 524288,
        // the last brush may start at 524223 planes.
        if (nummapplanes + 64 >= CLIP_PLANE_GUARD)
        {
            InfoPrintf("WARNING: MAX_MAP_PLANES (%d) hit generating clip brushes for model %s.\n",
                       MAX_MAP_PLANES, modelName);
            return;
        }
        const int a = ds->indexes[i], b = ds->indexes[i + 1], c = ds->indexes[i + 2];
        MakeTriangleClipBrush(modelName, ds->shader, caulk, &ds->verts[a], &ds->verts[b], &ds->verts[c]);
    }
}

// The surface's shader name after remapping and "-rename".
static void ModelShaderName(const vemo_surface_t *surface, const model_remap_t *remaps, int spawnFlags,
                            char *out, size_t size)
{
    // A surface without a shader gets the empty name, which a "*" remap can still replace.
    const vemo_shader_t *shader = VemoSurfaceShader(surface);
    const char *name = shader ? VemoNameOf(shader) : "";
    if (const char *target = RemapTarget(remaps, name))
        name = target;
    snprintf(out, size, "%s", name);
    // Renaming comes after remapping, so the suffix lands on the remapped name.
    if (renameModelShaders)
    {
        const char *suffix = (spawnFlags & 1) ? "_YMG_BSP" : "_BSP";
        // The extension goes first, or the suffix would end up behind it.
        RemoveExtension(out);
        // the suffix always fits: the name is cut to leave room for it
        const size_t room = size - strlen(suffix) - 1;
        // In a 64-byte buffer "_BSP" leaves room for 59 characters, the remaining byte being the
        // terminator.
        if (strlen(out) > room)
            out[room] = 0;
        strcat(out, suffix);
    }
}

// Index values outside the surface's vertices would read past them.
static bool IndexesInRange(const int32_t *indexes, int count, int numVerts)
{
    for (int i = 0; i < count; i++)
        if (indexes[i] < 0 || indexes[i] >= numVerts)
            return false;
    return true;
}

// The engine draws a surface in one batch of fewer than 1000 vertexes and 6000 indexes (its tessellator's
// SHADER_MAX_VERTEXES and SHADER_MAX_INDEXES); a model surface past either is cut into pieces within them.
constexpr int MODEL_PIECE_VERTS = 999;
// The largest multiple of three below 6000, which is 1999 whole triangles.
constexpr int MODEL_PIECE_INDEXES = 5997;

// What every piece of one model surface shares.
struct model_piece_t
{
    // The pointers are borrowed and need to stay valid only while the pieces of this surface are
    // added.
    const char *modelName;
    shader_info_t *shader, *caulk, *celShader;
    int entityNum, castShadows, recvShadows, spawnFlags;
    float lightmapScale;
};

// One triangle surface of the given vertices (of verts) and indexes into that list.
static void AddModelPiece(const model_piece_t *piece, const bsp_draw_vert_t *verts, const int *vertexList,
                          int numVerts, const int *indexes, int numIndexes)
{
    // The surface owns fresh copies of its vertices and indexes. They are filled in before the
    // clip brush step at the end, which reads them back.
    map_draw_surf_t *ds = AllocDrawSurface(SURFACE_TRIANGLES);
    ds->entityNum = piece->entityNum;
    ds->castShadows = piece->castShadows;
    ds->recvShadows = piece->recvShadows;
    ds->lightmapScale = piece->lightmapScale;
    ds->shader = piece->shader;
    // Spawn flag 4 has the same effect for one model as forceMeta has for a shader.
    if (piece->shader->forceMeta || (piece->spawnFlags & 4))
        ds->type = SURFACE_FORCED_META;
    ds->numVerts = numVerts;
    ds->verts = static_cast<bsp_draw_vert_t *>(safe_malloc(sizeof(bsp_draw_vert_t) * (size_t)numVerts));
    // Without a vertexList the vertices are taken in their own order; with one, entry i names the
    // source vertex that becomes vertex i.
    for (int i = 0; i < numVerts; i++)
        ds->verts[i] = verts[vertexList ? vertexList[i] : i];
    ds->numIndexes = numIndexes;
    // Room for at least one index is allocated even when there are none.
    ds->indexes = static_cast<int *>(safe_malloc(sizeof(int) * (size_t)(numIndexes > 0 ? numIndexes : 1)));
    if (numIndexes > 0)
        memcpy(ds->indexes, indexes, sizeof(int) * (size_t)numIndexes);
    ds->celShader = piece->celShader;
    // Checking the plane limit here as well keeps later pieces from repeating the warning once the
    // limit has been reached.
    if (MakesClipBrushes(piece->shader, piece->spawnFlags) && nummapplanes + 64 < CLIP_PLANE_GUARD)
        AddModelClipBrushes(piece->modelName, ds, piece->caulk);
}

// Triangles in order into pieces within the engine's limits; a piece takes the next triangle while its
// new vertexes and indexes fit. Returns the number of pieces.
static int AddModelPieces(const model_piece_t *piece, const bsp_draw_vert_t *verts, int numVerts,
                          const int32_t *indexes, int numIndexes)
{
    // slot gives the position of each model vertex within the current piece, or -1 while the piece
    // lacks it, so corners shared inside a piece are stored once.
    std::vector<int> slot((size_t)numVerts, -1), vertexList, pieceIndexes;
    int pieces = 0;
    auto flush = [&]()
    {
        if (pieceIndexes.empty())
            return;
        AddModelPiece(piece, verts, vertexList.data(), (int)vertexList.size(), pieceIndexes.data(),
                      (int)pieceIndexes.size());
        pieces++;
        // Only the vertices this piece used are reset. A vertex shared with the next piece is then
        // copied again there.
        for (int v : vertexList)
            slot[(size_t)v] = -1;
        vertexList.clear();
        pieceIndexes.clear();
    };
    for (int t = 0; t + 2 < numIndexes; t += 3)
    {
        const int32_t *corner = indexes + t;
        // Counts the distinct corners the piece does not have yet. For corners 7, 7, 9 with
        // neither present the result is 2, because the repeated 7 is counted once.
        int fresh = 0;
        for (int k = 0; k < 3; k++)
            fresh += slot[(size_t)corner[k]] < 0 && (k == 0 || corner[k] != corner[0]) &&
                     (k < 2 || corner[k] != corner[1]);
        // A piece of 998 vertices still takes a triangle with one new vertex, reaching 999, but
        // one with two new vertices starts the next piece.
        if ((int)vertexList.size() + fresh > MODEL_PIECE_VERTS ||
            (int)pieceIndexes.size() + 3 > MODEL_PIECE_INDEXES)
            flush();
        // slot is read afresh here because the flush may just have reset it, which makes all three
        // corners new to the piece.
        for (int k = 0; k < 3; k++)
        {
            int &s = slot[(size_t)corner[k]];
            if (s < 0)
            {
                s = (int)vertexList.size();
                vertexList.push_back(corner[k]);
            }
            pieceIndexes.push_back(s);
        }
    }
    // Emits the last piece, which no further triangle would push out.
    flush();
    return pieces;
}

// The surface's vertices moved by the transform, with their coordinates and colours.
static void ModelSurfaceVertices(const vemo_surface_t *surface, const shader_info_t *si, const m4x4_t matrix,
                                 const m4x4_t normalMatrix, std::vector<bsp_draw_vert_t> *out)
{
    const int numVerts = VemoSurfaceVertexCount(surface);
    // Reuses the caller's buffer and zeroes each vertex, so fields not set below, such as the
    // lightmap coordinates, start at 0.
    out->assign((size_t)numVerts, bsp_draw_vert_t{});
    for (int i = 0; i < numVerts; i++)
    {
        bsp_draw_vert_t &v = (*out)[(size_t)i];
        Vec3Copy(VemoSurfacePositionAt(surface, i), v.xyz);
        Matrix4TransformPoint(matrix, v.xyz);
        vec3_t normal;
        Vec3Copy(VemoSurfaceNormalAt(surface, i), normal);
        Matrix4RotateVector(normalMatrix, normal);
        Vec3NormalizeCopy(normal, v.normal);
        // Flat shading takes precedence over generated coordinates, and those over the model's
        // own.
        if (flatShade)
        {
            v.st[0] = si->stFlat[0];
            v.st[1] = si->stFlat[1];
        }
        else if (si->tcGen)
        {
            // Projects the position after the transform, so this must stay below the
            // Matrix4TransformPoint call.
            v.st[0] = Vec3Dot(si->vecs[0], v.xyz);
            v.st[1] = Vec3Dot(si->vecs[1], v.xyz);
        }
        else
        {
            const float *st = VemoSurfaceTexCoordAt(surface, 0, i);
            v.st[0] = st[0];
            v.st[1] = st[1];
        }
        const uint8_t *color = VemoSurfaceColorAt(surface, 0, i);
        for (int c = 0; c < BSP_LIGHT_STYLES; c++)
            memcpy(v.color[c], color, 4);
    }
}

// Each usable surface is checked, given its shader, transformed, and then added whole or in
// pieces. The remap list is only read, and remains the caller's to free.
void InsertTriangleModel(const char *name, int frame, const m4x4_t transform, const model_remap_t *remaps,
                         shader_info_t *celShader, int entityNum, int castShadows, int recvShadows,
                         int spawnFlags, float lightmapScale)
{
    LevelPrintf(PRINT_INFO, "Loading Model:%s\n", name);
    vemo_model_t *model = FindOrLoadModel(name, frame);
    if (!model)
        return;
    m4x4_t matrix, normalMatrix;
    if (transform)
        Matrix4Copy(matrix, transform);
    else
        Matrix4Identity(matrix);
    // Normals need the inverse transpose to stay perpendicular under uneven scaling: with a scale
    // of (2, 1, 1), a normal's x is multiplied by 0.5 before it is normalised.
    Matrix4Copy(normalMatrix, matrix);
    if (Matrix4Invert(normalMatrix))
        LevelPrintf(PRINT_VERBOSE, "WARNING: Can't invert model transform matrix, using transpose instead\n");
    Matrix4Transpose(normalMatrix);
    if (lightmapScale <= 0)
        lightmapScale = 1;

    std::vector<bsp_draw_vert_t> verts;
    for (int s = 0; s < VemoModelSurfaceCount(model); s++)
    {
        const vemo_surface_t *surface = VemoModelSurfaceAt(model, s);
        if (!surface || VemoSurfaceKind(surface) != 1)
            continue;
        const int numVerts = VemoSurfaceVertexCount(surface), numIndexes = VemoSurfaceIndexCount(surface);
        const int32_t *indexes = VemoSurfaceIndexesFrom(surface, 0);
        // The index check must come before anything uses the indexes, as AddModelPieces looks up
        // its slots by them directly. A bad surface is skipped alone; the model's others are still
        // added.
        if (numVerts <= 0 || (numIndexes > 0 && !IndexesInRange(indexes, numIndexes, numVerts)))
        {
            InfoPrintf("WARNING: model %s surface %d has bad indexes, skipped\n", name, s);
            continue;
        }
        char shaderName[MAX_SHADER_NAME];
        ModelShaderName(surface, remaps, spawnFlags, shaderName, sizeof(shaderName));
        model_piece_t piece = {name,
                               ShaderInfoForName(shaderName),
                               ShaderInfoForName("textures/common/caulk"),
                               celShader,
                               entityNum,
                               castShadows,
                               recvShadows,
                               spawnFlags,
                               lightmapScale};
        ModelSurfaceVertices(surface, piece.shader, matrix, normalMatrix, &verts);

        // A surface within both limits keeps its vertex order and even its unreferenced vertices,
        // which splitting would drop.
        if (numVerts <= MODEL_PIECE_VERTS && numIndexes <= MODEL_PIECE_INDEXES)
        {
            AddModelPiece(&piece, verts.data(), nullptr, numVerts, indexes, numIndexes);
            continue;
        }
        const char *surfaceName = surface->name ? surface->name : "";
        // Reached only with too many vertices, since so few indexes are within their limit. The
        // surface is added uncut after the warning.
        if (numIndexes < 3)
        {
            InfoPrintf(
                "WARNING: model %s surface %s has %d vertexes and no triangles to split them by; the engine "
                "draws fewer than %d\n",
                name, surfaceName, numVerts, MODEL_PIECE_VERTS + 1);
            AddModelPiece(&piece, verts.data(), nullptr, numVerts, indexes, numIndexes);
            continue;
        }
        int pieces = AddModelPieces(&piece, verts.data(), numVerts, indexes, numIndexes);
        LevelPrintf(PRINT_VERBOSE, "Model %s surface %s (%d vertexes, %d indexes) split into %d surfaces\n",
                    name, surfaceName, numVerts, numIndexes, pieces);
    }
}

static void FreeRemaps(model_remap_t *remaps)
{
    while (remaps)
    {
        // Read before the free, because the link lives in the entry itself.
        model_remap_t *next = remaps->next;
        free(remaps);
        remaps = next;
    }
}

// The misc_model's "_remap" keys as a list, the last key first.
static model_remap_t *ReadRemapKeys(const map_entity_t *e)
{
    model_remap_t *list = nullptr;
    for (const epair_t *ep = e->epairs; ep; ep = ep->next)
    {
        // Six characters are compared, ignoring case, so "_remap", "_remap2" and "_REMAP_x" all
        // count.
        if (strncasecmp(ep->key, "_remap", 6) || !ep->value[0])
            continue;
        const char *split = strchr(ep->value, ';');
        if (!split)
        {
            InfoPrintf("WARNING: Shader _remap key found in misc_model without a ; character\n");
            continue;
        }
        // The value splits at its first semicolon: "textures/a;textures/b" has a fromLength of 10.
        const size_t fromLength = (size_t)(split - ep->value);
        // Overlong names are refused rather than cut, as a cut name would mean a different shader.
        // The limits are 1023 and 63 characters; sizeof does not read through list, which may
        // still be null.
        if (fromLength >= sizeof(list->from) || strlen(split + 1) >= sizeof(list->to))
        {
            InfoPrintf("WARNING: Shader _remap key %s is too long, ignored\n", ep->value);
            continue;
        }
        model_remap_t *r = static_cast<model_remap_t *>(safe_malloc(sizeof(model_remap_t)));
        memcpy(r->from, ep->value, fromLength);
        r->from[fromLength] = 0;
        snprintf(r->to, sizeof(r->to), "%s", split + 1);
        // Added in front, so RemapTarget meets later keys first and a repeated name takes its last
        // value.
        r->next = list;
        list = r;
    }
    return list;
}

void MiscModelTransform(const map_entity_t *e, const vec3_t ownerOrigin, m4x4_t out)
{
    vec3_t origin;
    EntityKeyVector(e, "origin", origin);
    Vec3Sub(origin, ownerOrigin, origin);
    vec3_t scale = {1, 1, 1};
    const float uniform = EntityKeyFloat(e, "modelscale");
    // Zero counts as no "modelscale" key and keeps the scale at 1.
    if (uniform != 0)
        Vec3Set(scale, uniform, uniform, uniform);
    const char *vec = EntityKeyValue(e, "modelscale_vec");
    // Overrides the uniform scale, but only for the numbers present: "modelscale" 2 with
    // "modelscale_vec" "3" gives (3, 2, 2).
    if (vec[0])
        sscanf(vec, "%f %f %f", &scale[0], &scale[1], &scale[2]);
    vec3_t angles = {0, 0, EntityKeyFloat(e, "angle")};
    const char *text = EntityKeyValue(e, "angles");
    if (text[0])
    {
        float a = 0, b = 0, c = 0;
        sscanf(text, "%f %f %f", &a, &b, &c);
        // The key's order differs from the x, y, z rotation order: "10 20 30" becomes (30, 10,
        // 20). A lone "angle" turns about z only and is ignored when "angles" is set.
        Vec3Set(angles, c, a, b);
    }
    const vec3_t pivot = {0, 0, 0};
    Matrix4Identity(out);
    Matrix4PivotTransform(out, origin, angles, ROTATION_XYZ, scale, pivot);
}

// Keys are read from entity but surfaces and brushes go to mapEntityNum, so the caller must have
// set that to this entity's number.
void AddTriangleModels(map_entity_t *entity)
{
    LevelPrintf(PRINT_VERBOSE, "--- AddTriangleModels ---\n");
    const bool world = entity == &entities[0];
    const char *targetName = world ? "" : EntityKeyValue(entity, "targetname");
    // An entity without a targetname must stop here, or its empty name would match the untargeted
    // models that belong to the world.
    if (!world && !targetName[0])
        return;
    float baseScale = EntityKeyFloat(entity, "_lightmapscale");
    if (baseScale <= 0)
        baseScale = 0;

    for (int n = 1; n < numEntities; n++)
    {
        map_entity_t *e = &entities[n];
        if (strcasecmp(EntityKeyValue(e, "classname"), "misc_model") ||
            strcmp(EntityKeyValue(e, "target"), targetName))
            continue;
        const char *model = EntityKeyValue(e, "model");
        if (!model[0])
        {
            vec3_t origin;
            EntityKeyVector(e, "origin", origin);
            InfoPrintf("WARNING: misc_model at %i %i %i without a model key\n", (int)origin[0],
                       (int)origin[1], (int)origin[2]);
            continue;
        }
        const int frame = EntityKeyInt(e, "_frame");
        // The owner decides the default: models of the world cast shadows, those of other entities
        // do not. ReadShadowKeys starts from these values.
        int castShadows = world ? 1 : 0, recvShadows = 1;
        ReadShadowKeys(e, entity, &castShadows, &recvShadows);
        const int spawnFlags = EntityKeyInt(e, "spawnflags");
        m4x4_t transform;
        MiscModelTransform(e, entity->origin, transform);
        model_remap_t *remaps = ReadRemapKeys(e);

        const char *cel = EntityKeyValue(e, "_celshader");
        if (!cel[0])
            cel = EntityKeyValue(&entities[0], "_celshader");
        shader_info_t *celShader = nullptr;
        if (cel[0])
        {
            char celName[MAX_SHADER_NAME];
            snprintf(celName, sizeof(celName), "textures/%s", cel);
            celShader = ShaderInfoForName(celName);
        }
        // The model's own scale comes first, then the owner's. If neither is positive, 0 is passed
        // on and InsertTriangleModel turns it into 1.
        float scale = EntityKeyFloat(e, "_lightmapscale");
        if (scale <= 0)
            scale = baseScale;
        InsertTriangleModel(model, frame, transform, remaps, celShader, mapEntityNum, castShadows,
                            recvShadows, spawnFlags, scale);
        FreeRemaps(remaps);
    }
}
