// The world's surfaces from lump 13: planar faces, patch meshes, triangle soups and flares, with
// their shaders, fogs, atlas lightmap coordinates and shifted vertex colours, or static batches
// for shaders drawn from the static buffers.
#include <cstring>

#include "common/bsp_checks.h"
#include "engine/renderer/front/images.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/glsl_twins.h"
#include "engine/renderer/front/world_local.h"
#include "engine/renderer/front/decals.h"
#include "engine/renderer/front/static_batch.h"
#include "engine/core/cvar.h"
#include "engine/shared/surface_flags.h"

// Decodes the surface records of lump 13 and gives each one a fog, a shader and a mesh, which
// surf->data reaches through the type tag in it. A shader that draws from the static buffers sends
// the geometry into r_static as a batch; otherwise a face, triangle or grid record is built.
// R_CountStaticRoom goes over the same lump beforehand to size the static arrays and decal
// staging. R_LoadWorldSurfaces drives the rest and finishes with the patch grids, which live in
// zone memory until they are stitched and moved to the hunk. Until then gridsInZone tells
// R_FreeZoneGrids that a dropped load must free them.
static render_shader_t *ShaderForShaderNum(int shaderNum, int lightmapIndex)
{
    if (shaderNum < 0 || shaderNum >= r_worldData.numShaders)
        re_services.Error(REF_ERR_DROP, "ShaderForShaderNum: bad num %i", shaderNum);
    if ((r_cvars.vertexLight && r_cvars.vertexLight->integer) || gl_config.hardwareType == 4)
        lightmapIndex = LIGHTMAP_BY_VERTEX;
    // Tested after vertex lighting, so fullbright wins when both are on.
    if (r_cvars.fullbright && r_cvars.fullbright->integer)
        lightmapIndex = LIGHTMAP_WHITEIMAGE;
    render_shader_t *shader =
        R_LookupOrCreateShader(r_worldData.shaders[shaderNum].name, lightmapIndex, true);
    return shader->defaulted ? r_shaders.defaultShader : shader;
}

// Brightens by a power of two and, when a channel passes 255, scales all three by the largest,
// which keeps the hue where clamping would not. A shift of 1 turns (200, 100, 50) into (400, 200,
// 100) and then (255, 127, 63). in and out may be the same array, because the results wait in c
// until all input has been read.
void R_ColorShiftLightingBytes(const uint8_t in[4], uint8_t out[4])
{
    int shift =
        (r_cvars.mapOverBrightBits ? r_cvars.mapOverBrightBits->integer : 0) - r_images.overbrightBits;
    int c[3];
    // Shifts stop at 8 either way. 255 << 8 is 65280, which times 255 still fits an int, and 8 to
    // the right already gives 0.
    for (int i = 0; i < 3; i++) // a map darker than the display's overbright range shifts right
        c[i] = shift >= 0 ? in[i] << (shift > 8 ? 8 : shift) : in[i] >> (-shift > 8 ? 8 : -shift);
    int max = c[0] > c[1] ? c[0] : c[1];
    max = max > c[2] ? max : c[2];
    if (max > 255)
        for (int i = 0; i < 3; i++)
            c[i] = c[i] * 255 / max;
    out[3] = in[3];
    for (int i = 0; i < 3; i++)
        out[i] = (uint8_t)c[i];
}

// Atlas coordinates of lightmap n's texel coordinate pair.
static void R_AtlasLightmapCoords(int lightmapNum, const float in[2], float out[2])
{
    // The tile's column and row are added to the coordinate inside the tile. With 16 tiles a row,
    // lightmap 35 is column 3, row 2, so (0.5, 0.5) becomes (3.5 / 16, 2.5 / 16).
    float k = (float)r_worldGlobals.tilesPerRow;
    int tiles = r_worldGlobals.tilesPerRow;
    out[0] = (float)(lightmapNum % tiles) / k + in[0] / k;
    out[1] = (float)(lightmapNum / tiles) / k + in[1] / k;
}

// The index counts from the start of the vertex lump and is not tested here, so callers check the
// surface's range first. Colours come out shifted; static batches need them unshifted and decode
// the vertices themselves.
static void R_ReadVert(int index, world_vert_t *out)
{
    bsp_file_draw_vert_t v;
    BSP_DecodeFileDrawVerts(R_WorldLump(LUMP_DRAWVERTS) + (size_t)index * BSP_FILE_DRAWVERT_SIZE, 1, &v);
    memcpy(out->xyz, v.xyz, sizeof(out->xyz));
    memcpy(out->st, v.st, sizeof(out->st));
    memcpy(out->lightmap, v.lightmap, sizeof(out->lightmap));
    memcpy(out->normal, v.normal, sizeof(out->normal));
    R_ColorShiftLightingBytes(v.color, out->color);
}

static int32_t R_ReadIndex(int index)
{
    return BSP_GetInt(R_WorldLump(LUMP_DRAWINDEXES) + (size_t)index * BSP_INT_SIZE);
}

// Index i of a planar or triangle surface, a drop error when it names no vertex of the surface.
static int32_t R_SurfaceIndex(const bsp_file_draw_surface_t *in, int i, int surfaceNum)
{
    // Indexes count from the surface's own first vertex, so they are tested against its vertex
    // count and not the lump's.
    int32_t index = R_ReadIndex(in->firstIndex + i);
    if (index >= 0 && index < in->numVerts)
        return index;
    if (in->surfaceType == MST_TRIANGLE_SOUP)
        re_services.Error(REF_ERR_DROP, "Bad index in triangle surface");
    R_WorldBadMap("surface %i has bad index %i", surfaceNum, index);
}

static bool R_DecalsAtLoad()
{
    return r_cvars.decals && r_cvars.decals->integer;
}

// A planar or triangle surface as a static batch: vertex colours unshifted, lightmap
// coordinates in the atlas tile of lightmapNum.
static void R_LoadStaticSurface(const bsp_file_draw_surface_t *in, int surfaceNum, int lightmapNum,
                                world_surface_t *surf)
{
    // Whole triangles only: a merged batch continues right behind this one's indexes.
    int numIndexes = in->numIndexes - in->numIndexes % 3;
    static_batch_t *batch = R_NewStaticBatch(surf->shader, numIndexes, in->numVerts);
    static_vertex_t *out = &r_static.vertexes[batch->firstVertex];
    for (int i = 0; i < in->numVerts; i++, out++)
    {
        bsp_file_draw_vert_t v;
        BSP_DecodeFileDrawVerts(
            R_WorldLump(LUMP_DRAWVERTS) + (size_t)(in->firstVert + i) * BSP_FILE_DRAWVERT_SIZE, 1, &v);
        memcpy(out->xyz, v.xyz, sizeof(out->xyz));
        memcpy(out->st, v.st, sizeof(out->st));
        R_AtlasLightmapCoords(lightmapNum, v.lightmap, out->lightmap);
        memcpy(out->normal, v.normal, sizeof(out->normal));
        for (int k = 0; k < 4; k++)
            out->color[k] = v.color[k] / 255.0f;
    }
    uint32_t *indexes = &r_static.indexes[batch->firstIndex];
    // Moves each index from the surface's own numbering to the shared vertex array: index 2 in a
    // batch whose firstVertex is 1000 is stored as 1002.
    for (int i = 0; i < numIndexes; i++)
        indexes[i] = (uint32_t)(R_SurfaceIndex(in, i, surfaceNum) + batch->firstVertex);
    // The batch's type field serves as the tag by which a reader of surf->data tells what kind of
    // record it belongs to.
    surf->data = reinterpret_cast<surface_tag_t *>(&batch->surfaceType);
}

// A planar face. Points past MAX_FACE_POINTS are dropped with the triangles that use them.
static void R_LoadPlanarSurface(const bsp_file_draw_surface_t *in, int surfaceNum, world_surface_t *surf)
{
    // The static path returns before the point limit below, which holds for face records only.
    if (R_ShaderUsesStaticBuffer(surf->shader))
    {
        R_LoadStaticSurface(in, surfaceNum, in->lightmapNum, surf);
        if (R_DecalsAtLoad())
            R_AddStaticBatchDecals((const static_batch_t *)surf->data, surf);
        return;
    }
    int numPoints = in->numVerts;
    if (numPoints > MAX_FACE_POINTS)
    {
        re_services.Printf(PRINT_WARNING, "WARNING: MAX_FACE_POINTS exceeded: %i\n", numPoints);
        numPoints = MAX_FACE_POINTS;
        surf->shader = r_shaders.defaultShader;
    }
    int kept = 0;
    // A first pass counts the indexes to keep, because the record is allocated in one piece. The
    // pass that writes them must apply the same test, or it would run past the block. A trailing
    // partial triangle is left out: 8 indexes give 2 triangles.
    for (int i = 0; i + 2 < in->numIndexes; i += 3)
    {
        bool inside = true;
        // The call stands before the && so that all three indexes are checked, even once one of
        // them has been found past the limit.
        for (int j = 0; j < 3; j++)
            inside = R_SurfaceIndex(in, i + j, surfaceNum) < numPoints && inside;
        kept += inside ? 3 : 0;
    }

    world_face_t *face = (world_face_t *)R_WorldAlloc(1, R_FaceRecordSize(numPoints, kept));
    face->surfaceType = ST_FACE;
    face->numPoints = numPoints;
    face->numIndices = kept;
    // The indexes lie right behind the points, so their offset is the size of a record without
    // indexes.
    face->ofsIndices = R_FaceRecordSize(numPoints, 0);
    for (int i = 0; i < numPoints; i++)
    {
        world_vert_t v;
        R_ReadVert(in->firstVert + i, &v);
        // A point takes eight slots: position in 0 to 2, texture coordinates in 3 and 4, atlas
        // coordinates in 5 and 6, and the four colour bytes in the space of the float at 7.
        float *point = R_FacePoint(face, i);
        memcpy(point, v.xyz, sizeof(v.xyz));
        point[3] = v.st[0];
        point[4] = v.st[1];
        R_AtlasLightmapCoords(in->lightmapNum, v.lightmap, point + 5);
        memcpy(point + 7, v.color, 4);
    }
    int32_t *indexes = R_FaceIndexes(face);
    for (int i = 0, n = 0; i + 2 < in->numIndexes; i += 3)
    {
        int32_t tri[3];
        // These indexes went through R_SurfaceIndex in the counting pass, so a plain read is
        // enough.
        for (int j = 0; j < 3; j++)
            tri[j] = R_ReadIndex(in->firstIndex + i + j);
        if (tri[0] < numPoints && tri[1] < numPoints && tri[2] < numPoints)
            for (int j = 0; j < 3; j++)
                indexes[n++] = tri[j];
    }
    Vec3Copy(in->lightmapVecs[2], face->plane.normal);
    // The record gives only the normal, so the distance is taken from the first point. A face
    // without points gets 0.
    face->plane.dist = numPoints > 0 ? Vec3Dot(R_FacePoint(face, 0), face->plane.normal) : 0;
    R_SetPlaneTypeAndSigns(&face->plane);
    surf->data = &face->surfaceType;
}

static void R_LoadTriangleSurface(const bsp_file_draw_surface_t *in, int surfaceNum, world_surface_t *surf)
{
    if (R_ShaderUsesStaticBuffer(surf->shader))
    {
        R_LoadStaticSurface(in, surfaceNum, 0, surf);
        return;
    }
    // Header, vertices and indexes share one block, in that order, and the pointers below are set
    // into it. The sum is in 64 bits, so R_WorldAlloc sees the true size and can refuse it.
    int64_t bytes = (int64_t)sizeof(tri_surface_t) + (int64_t)in->numVerts * sizeof(world_vert_t) +
                    (int64_t)in->numIndexes * 4;
    tri_surface_t *tri = (tri_surface_t *)R_WorldAlloc(1, bytes);
    tri->surfaceType = ST_TRIANGLES;
    tri->numVerts = in->numVerts;
    tri->numIndexes = in->numIndexes;
    tri->verts = (world_vert_t *)(tri + 1);
    tri->indexes = (int32_t *)(tri->verts + in->numVerts);
    BoundsReset(tri->bounds[0], tri->bounds[1]);
    for (int i = 0; i < in->numVerts; i++)
    {
        R_ReadVert(in->firstVert + i, &tri->verts[i]);
        BoundsInclude(tri->verts[i].xyz, tri->bounds[0], tri->bounds[1]);
    }
    for (int i = 0; i < in->numIndexes; i++)
        tri->indexes[i] = R_SurfaceIndex(in, i, surfaceNum);
    surf->data = &tri->surfaceType;
    // Soups are no fragment candidates themselves: marks reach them through decal triangles.
    if (R_DecalsAtLoad() && R_ShaderTakesDecals(surf->shader))
        for (int i = 0; i + 2 < tri->numIndexes; i += 3)
            R_AddDecalTriangle(tri->verts[tri->indexes[i]].xyz, tri->verts[tri->indexes[i + 1]].xyz,
                               tri->verts[tri->indexes[i + 2]].xyz, surf);
}

// Flares have no geometry: the record's lightmap fields carry the position, the colour and the
// direction instead.
static void R_LoadFlareSurface(const bsp_file_draw_surface_t *in, world_surface_t *surf)
{
    flare_surface_t *flare = (flare_surface_t *)R_WorldAlloc(1, sizeof(flare_surface_t));
    flare->surfaceType = ST_FLARE;
    Vec3Copy(in->lightmapOrigin, flare->origin);
    Vec3Copy(in->lightmapVecs[0], flare->color);
    Vec3Copy(in->lightmapVecs[2], flare->normal);
    surf->data = &flare->surfaceType;
}

// A patch size the mesh builder can take: odd, 3 to 65 each way, at most 1024 points.
static bool R_PatchSizeUsable(int width, int height)
{
    // The product needs its own test, since 33 x 33 = 1089 passes the side limits but not the 1024
    // points that the controls array in R_LoadPatchSurface can hold. Both sides are known to be
    // small by the time they are multiplied.
    return width >= 3 && height >= 3 && width <= MAX_GRID_SIZE && height <= MAX_GRID_SIZE && (width & 1) &&
           (height & 1) && width * height <= MAX_PATCH_CONTROL_POINTS;
}

static void R_LoadPatchSurface(const bsp_file_draw_surface_t *in, int surfaceNum, world_surface_t *surf)
{
    // The shader number can index the array here because the caller has already looked the shader
    // up, which checks it.
    if (r_worldData.shaders[in->shaderNum].surfaceFlags & SURF_NODRAW)
    {
        surf->data = &r_skipSurface;
        return;
    }
    if (!R_PatchSizeUsable(in->patchWidth, in->patchHeight))
    {
        re_services.Printf(PRINT_WARNING, "WARNING: patch %i has unusable size %i x %i, skipped\n",
                           surfaceNum, in->patchWidth, in->patchHeight);
        surf->data = &r_skipSurface;
        return;
    }
    int points = in->patchWidth * in->patchHeight;
    // R_LoadWorldSurfaces does not check the vertex range of patches. The number read follows from
    // the patch size and not from numVerts, so it is tested here.
    if (!BSP_RangeInside(in->firstVert, points, R_WorldLumpCount(LUMP_DRAWVERTS, BSP_FILE_DRAWVERT_SIZE)))
        R_WorldBadMap("patch %i has bad vertices %i + %i", surfaceNum, in->firstVert, points);
    world_vert_t controls[MAX_PATCH_CONTROL_POINTS];
    for (int i = 0; i < points; i++)
    {
        R_ReadVert(in->firstVert + i, &controls[i]);
        float lightmap[2] = {controls[i].lightmap[0], controls[i].lightmap[1]};
        R_AtlasLightmapCoords(in->lightmapNum, lightmap, controls[i].lightmap);
    }
    grid_mesh_t *grid = R_SubdividePatch(in->patchWidth, in->patchHeight, controls);
    // Held by the surface first, so a drop while it becomes a batch still frees it.
    r_load.gridsInZone = 1;
    surf->data = &grid->surfaceType;
    if (R_ShaderUsesStaticBuffer(surf->shader))
    {
        static_batch_t *batch = R_BatchFromGrid(grid, surf->shader);
        // surf->data still points at the freed grid here and is changed on the next step, before
        // any error could make R_FreeZoneGrids free it again.
        R_FreeGridMesh(grid);
        surf->data = reinterpret_cast<surface_tag_t *>(&batch->surfaceType);
        return;
    }
    // Patches of one map object share these bounds, which groups them for crack stitching.
    for (int i = 0; i < 3; i++)
        grid->lodOrigin[i] = (in->lightmapVecs[0][i] + in->lightmapVecs[1][i]) * 0.5f;
    vec3_t offset;
    // The radius runs from the middle of the bounds to one corner: (0, 0, 0) and (64, 0, 0) give
    // the origin (32, 0, 0) and a radius of 32.
    Vec3Sub(in->lightmapVecs[0], grid->lodOrigin, offset);
    grid->lodRadius = Vec3Length(offset);
}

void R_FreeZoneGrids()
{
    if (!r_load.gridsInZone)
        return;
    for (int i = 0; i < r_worldData.numSurfaces; i++)
    {
        world_surface_t *surf = &r_worldData.surfaces[i];
        // A surface the load never reached has null data from the zeroed allocation. Of the rest
        // only grids are in the zone; the other records must not be passed to R_FreeGridMesh.
        if (surf->data && *surf->data == ST_GRID)
            R_FreeGridMesh((grid_mesh_t *)surf->data);
        surf->data = nullptr;
    }
    r_load.gridsInZone = 0;
}

// The shader a surface draws with, chosen before its loader runs: whether it goes to the
// static buffers depends on the final shader.
static render_shader_t *R_WorldSurfaceShader(int shaderNum, int lightmapIndex, bool offerToGLSL)
{
    render_shader_t *shader = ShaderForShaderNum(shaderNum, lightmapIndex);
    // Replaced before the shader is offered to GLSL, so the offer is made for the shader that will
    // be drawn. Skies keep their own.
    if (r_cvars.singleShader && r_cvars.singleShader->integer && !shader->isSky)
        shader = r_shaders.defaultShader;
    // Unfogged geometry draws through the shader's GLSL twin where a program reproduces it.
    return offerToGLSL ? R_OfferShaderToGLSL(shader) : shader;
}

// Runs before the surfaces are checked, so negative counts are taken as 0. The result is an upper
// bound, since not every surface turns into a batch.
void R_CountStaticRoom(int64_t *vertexes, int64_t *indexes, int64_t *decalIndexes)
{
    *vertexes = *indexes = *decalIndexes = 0;
    int count = R_WorldLumpCount(LUMP_DRAWSURFS, BSP_FILE_DRAWSURF_SIZE);
    const uint8_t *in = R_WorldLump(LUMP_DRAWSURFS);
    for (int i = 0; i < count; i++, in += BSP_FILE_DRAWSURF_SIZE)
    {
        bsp_file_draw_surface_t s;
        BSP_DecodeFileDrawSurfaces(in, 1, &s);
        // The real size is known only after subdivision, so each patch counts in full: 65 * 65 =
        // 4225 vertices and 64 * 64 * 6 = 24576 indexes.
        if (s.surfaceType == MST_PATCH) // a mesh never grows past MAX_GRID_SIZE either way
        {
            *vertexes += MAX_GRID_SIZE * MAX_GRID_SIZE;
            *indexes += (MAX_GRID_SIZE - 1) * (MAX_GRID_SIZE - 1) * 6;
        }
        else if (s.surfaceType == MST_PLANAR || s.surfaceType == MST_TRIANGLE_SOUP)
        {
            *vertexes += s.numVerts > 0 ? s.numVerts : 0;
            *indexes += s.numIndexes > 0 ? s.numIndexes : 0;
            *decalIndexes += s.numIndexes > 0 ? s.numIndexes : 0;
        }
    }
}

void R_LoadWorldSurfaces()
{
    int count = R_WorldLumpCount(LUMP_DRAWSURFS, BSP_FILE_DRAWSURF_SIZE);
    int numVerts = R_WorldLumpCount(LUMP_DRAWVERTS, BSP_FILE_DRAWVERT_SIZE);
    int numIndexes = R_WorldLumpCount(LUMP_DRAWINDEXES, BSP_INT_SIZE);
    r_worldData.surfaces = (world_surface_t *)R_WorldAlloc(count, sizeof(world_surface_t));
    r_worldData.numSurfaces = count;
    int faces = 0, meshes = 0, trisurfs = 0, flares = 0;
    const uint8_t *in = R_WorldLump(LUMP_DRAWSURFS);
    char why[256];
    for (int i = 0; i < count; i++, in += BSP_FILE_DRAWSURF_SIZE)
    {
        bsp_file_draw_surface_t s;
        BSP_DecodeFileDrawSurfaces(in, 1, &s);
        world_surface_t *surf = &r_worldData.surfaces[i];
        // -1 means no fog, and numFogs includes the empty entry 0: with three fogs in the map
        // numFogs is 4 and the numbers -1 to 2 pass.
        if (s.fogNum < -1 || s.fogNum >= r_worldData.numFogs - 1)
            R_WorldBadMap("surface %i has bad fog %i", i, s.fogNum);
        // The draw key holds 5 bits of fog: later fogs draw unfogged (the fog loader warned).
        surf->fogIndex = s.fogNum + 1 < MAX_WORLD_FOGS ? s.fogNum + 1 : 0;
        // Patches check their own range while loading, and flares read neither vertices nor
        // indexes.
        if (s.surfaceType == MST_PLANAR || s.surfaceType == MST_TRIANGLE_SOUP)
            R_WorldCheck(BSP_CheckSurfaceRanges(&s, "surface", i, numVerts, numIndexes, why, sizeof(why)),
                         why);
        // Real lightmaps all look up their shader with 0, since the tile is chosen by the atlas
        // coordinates; only the negative numbers are passed on as they are.
        int lightmapIndex = s.lightmapNum < 0 ? s.lightmapNum : 0;
        bool soupOrFlare = s.surfaceType == MST_TRIANGLE_SOUP || s.surfaceType == MST_FLARE;
        // An unknown type gets no shader and falls through to the error in the switch.
        if (s.surfaceType >= MST_PLANAR && s.surfaceType <= MST_FLARE)
            surf->shader = R_WorldSurfaceShader(s.shaderNum, soupOrFlare ? LIGHTMAP_BY_VERTEX : lightmapIndex,
                                                surf->fogIndex == 0 && s.surfaceType != MST_FLARE);
        switch (s.surfaceType)
        {
        case MST_PLANAR:
            R_LoadPlanarSurface(&s, i, surf);
            faces++;
            break;
        case MST_PATCH:
            R_LoadPatchSurface(&s, i, surf);
            meshes++;
            break;
        case MST_TRIANGLE_SOUP:
            R_LoadTriangleSurface(&s, i, surf);
            trisurfs++;
            break;
        case MST_FLARE:
            R_LoadFlareSurface(&s, surf);
            flares++;
            break;
        default:
            re_services.Error(REF_ERR_DROP, "Bad surfaceType");
        }
    }
    // Stitching needs all the grids at once, so it waits for the end of the loop. It may add rows
    // and columns, so the move to the hunk comes after it.
    int stitched = R_StitchAllMeshes(&r_worldData);
    re_services.Printf(PRINT_DEVELOPER, "stitched %d LoD cracks\n", stitched);
    R_FixSharedLodErrors(&r_worldData);
    R_MoveGridsToHunk(&r_worldData);
    // Cleared only after the move: the surfaces now hold hunk memory, which R_FreeZoneGrids must
    // leave alone when the load ends.
    r_load.gridsInZone = 0;
    re_services.Printf(PRINT_DEVELOPER, "...loaded %d faces, %i meshes, %i trisurfs, %i flares\n", faces,
                       meshes, trisurfs, flares);
}
