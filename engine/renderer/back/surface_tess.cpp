// Surface tessellation: the overflow rule, the quad stamp and the handler of each surface
// tag that appends a surface's geometry to tess.
#include "common/vec3.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/model_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/renderer/shared/static_batch_records.h"
#include "engine/renderer/shared/view_records.h"
#include "engine/renderer/shared/world_records.h"
#include "engine/core/cvar.h"
#include "engine/shared/k_math.h"
#include "engine/shared/report.h"
#include "engine/renderer/shared/lookup_tables.h"

#include <cstring>

// Flushes and restarts the batch with the same shader and fog.
static void RB_FlushAndRestart()
{
    // Shader and fog are read before the batch is ended, so the restart does not depend on what
    // ending it leaves in tess.
    render_shader_t *shader = tess.shader;
    int fogNum = tess.fogNum;
    RB_EndSurface();
    RB_StartTessBatch(shader, fogNum);
}

static bool RB_Fits(int vertices, int indexes)
{
    // The test is strict, so a batch that passes it never fills the last vertex or index slot. A
    // surface of exactly the maximum size does not fit even an empty batch.
    return tess.numVertexes + vertices < SHADER_MAX_VERTEXES &&
           tess.numIndexes + indexes < SHADER_MAX_INDEXES;
}

// Draws what is gathered and starts again when the surface does not fit. A surface too big for an
// empty batch is a drop error, raised after the flush. Callers must read numVertexes and
// numIndexes after this call, as a restart changes them.
void RB_CheckOverflow(int vertices, int indexes)
{
    if (RB_Fits(vertices, indexes))
        return;
    RB_EndSurface();
    if (vertices >= SHADER_MAX_VERTEXES)
        re_services.Error(ERR_DROP, "RB_CheckOverflow: verts > MAX (%d > %d)", vertices, SHADER_MAX_VERTEXES);
    if (indexes >= SHADER_MAX_INDEXES)
        re_services.Error(ERR_DROP, "RB_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
    RB_StartTessBatch(tess.shader, tess.fogNum);
}

// Does no size check of its own, so it is meant for small fixed amounts such as the four vertices
// and six indexes of a quad.
void RB_MakeRoom(int vertices, int indexes)
{
    if (!RB_Fits(vertices, indexes))
        RB_FlushAndRestart();
}

// left and up are half extents: the corners are origin plus or minus each, so a left vector of
// length 8 gives a quad 16 wide. Corner 0 is left and up, 1 right and up, 2 right and down, 3 left
// and down.
void RB_PushQuad(const float origin[3], const float left[3], const float up[3], const uint8_t color[4],
                 float s1, float t1, float s2, float t2)
{
    RB_MakeRoom(4, 6);
    int n = tess.numVertexes;
    int32_t *idx = &tess.indexes[tess.numIndexes];
    // Two triangles, 0-1-3 and 3-1-2, share the diagonal from corner 1 to corner 3 and wind the
    // same way.
    const int32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (int i = 0; i < 6; i++)
        idx[i] = n + order[i];
    const float leftSign[4] = {1, -1, -1, 1}, upSign[4] = {1, 1, -1, -1};
    const float s[4] = {s1, s2, s2, s1}, t[4] = {t1, t1, t2, t2};
    for (int c = 0; c < 4; c++)
    {
        for (int k = 0; k < 3; k++)
        {
            tess.xyz[n + c][k] = origin[k] + leftSign[c] * left[k] + upSign[c] * up[k];
            // The normal is the reverse of the first view axis, so the quad counts as facing the
            // viewer whatever its real plane.
            tess.normal[n + c][k] = -rb_shade.viewAxis[0][k];
        }
        // Both coordinate pairs get the same values, so a stage that reads the lightmap pair still
        // finds usable ones. Corner 0 has (s1, t1) and corner 2 has (s2, t2).
        tess.texCoords[n + c][0][0] = tess.texCoords[n + c][1][0] = s[c];
        tess.texCoords[n + c][0][1] = tess.texCoords[n + c][1][1] = t[c];
        memcpy(tess.vertexColors[n + c], color, 4);
    }
    tess.numVertexes += 4;
    tess.numIndexes += 6;
}

void RB_PushUnitQuad(const float origin[3], const float left[3], const float up[3], const uint8_t color[4])
{
    RB_PushQuad(origin, left, up, color, 0, 0, 1, 1);
}

// Appends indexes offset by the first new vertex.
static void RB_AppendIndexes(const int32_t *indexes, int count)
{
    // The base is the vertex count before the new surface, so callers must append indexes before
    // they advance numVertexes. With 100 vertices in the batch, index 2 becomes 102.
    int base = tess.numVertexes;
    for (int i = 0; i < count; i++)
        tess.indexes[tess.numIndexes + i] = indexes[i] + base;
    tess.numIndexes += count;
}

// One draw vertex into tess slot n; the normal only when the shader asks for normals.
static void RB_CopyDrawVertex(int n, const world_vert_t *v, int dlightBits)
{
    memcpy(tess.xyz[n], v->xyz, sizeof(v->xyz));
    if (tess.shader->needsNormal)
        memcpy(tess.normal[n], v->normal, sizeof(v->normal));
    memcpy(tess.texCoords[n][0], v->st, sizeof(v->st));
    memcpy(tess.texCoords[n][1], v->lightmap, sizeof(v->lightmap));
    memcpy(tess.vertexColors[n], v->color, 4);
    tess.vertexDlightBits[n] = dlightBits;
}

// The shared path for plain vertex and index lists. Light bits are kept both for the batch, where
// they decide if a light pass runs, and for each vertex.
void RB_TessDrawVertexes(const world_vert_t *verts, int numVerts, const int32_t *indexes, int numIndexes,
                         int dlightBits)
{
    if (!RB_Fits(numVerts, numIndexes))
        RB_CheckOverflow(numVerts, numIndexes);
    // After the overflow check: a restarted batch starts with no lights.
    tess.dlightBits |= dlightBits;
    RB_AppendIndexes(indexes, numIndexes);
    for (int i = 0; i < numVerts; i++)
        RB_CopyDrawVertex(tess.numVertexes + i, &verts[i], dlightBits);
    tess.numVertexes += numVerts;
}

void RB_TessPolygon(const scene_poly_vert_t *verts, int numVerts)
{
    if (numVerts < 3)
        return;
    // A polygon of n corners is a fan of n - 2 triangles around its first vertex: five corners
    // give 0-1-2, 0-2-3 and 0-3-4, nine indexes. Fewer than three corners draw nothing.
    int numIndexes = 3 * (numVerts - 2);
    if (!RB_Fits(numVerts, numIndexes))
        RB_CheckOverflow(numVerts, numIndexes);
    int first = tess.numVertexes;
    for (int i = 0; i < numVerts; i++)
    {
        memcpy(tess.xyz[first + i], verts[i].xyz, sizeof(verts[i].xyz));
        memcpy(tess.texCoords[first + i][0], verts[i].st, sizeof(verts[i].st));
        memcpy(tess.vertexColors[first + i], verts[i].modulate, 4);
    }
    for (int i = 0; i < numVerts - 2; i++)
    {
        tess.indexes[tess.numIndexes++] = first;
        tess.indexes[tess.numIndexes++] = first + i + 1;
        tess.indexes[tess.numIndexes++] = first + i + 2;
    }
    tess.numVertexes += numVerts;
}

// Turns the distance of the grid into the error limit for its rows and columns. The limit is
// larger close to the viewer, which keeps more of them. A negative cvar gives a limit of 0.
static float RB_GridLodError(const float lodOrigin[3], float lodRadius)
{
    float curveError = r_cvars.lodCurveError->value;
    if (curveError < 0)
        return 0;
    const rb_shade_orientation_t &orient = rb_shade.orient;
    float point[3];
    // The grid's centre is moved from entity space to world space, since the view origin and axes
    // it is compared with are in world space.
    for (int k = 0; k < 3; k++)
        point[k] = orient.origin[k] + lodOrigin[0] * orient.axis[0][k] + lodOrigin[1] * orient.axis[1][k] +
                   lodOrigin[2] * orient.axis[2][k];
    float d = 0;
    for (int k = 0; k < 3; k++)
        d += (point[k] - rb_shade.viewOrigin[k]) * rb_shade.viewAxis[0][k];
    // The depth along the view axis is made positive and reduced by the radius to reach the near
    // edge of the grid. It is held at 1 or more, so the division is defined even with the viewer
    // inside. A cvar of 250 at depth 500 gives 0.5.
    d = (d < 0 ? -d : d) - lodRadius;
    if (d < 1)
        d = 1;
    return curveError / d;
}

// Border entries plus every interior entry whose error is within the allowed one.
static int RB_GridLodList(const float *errors, int count, float allowed, int *list)
{
    // The first and last entries are kept at any distance, so the outline of the grid stays.
    // Errors 0, 0.2, 0.9, 0.4, 0 with 0.5 allowed give the list 0, 1, 3, 4. A count of 1 gives
    // just entry 0.
    int n = 0;
    list[n++] = 0;
    for (int i = 1; i < count - 1; i++)
        if (errors[i] <= allowed)
            list[n++] = i;
    if (count > 1)
        list[n++] = count - 1;
    return n;
}

// Reduces the grid to the rows and columns its distance calls for, then writes it in bands of as
// many rows as the batch can take, flushing in between. Unlike the other handlers it can therefore
// split one surface over several batches.
void RB_TessGrid(const world_vert_t *verts, int width, int height, const float *widthErrors,
                 const float *heightErrors, const float lodOrigin[3], float lodRadius, int dlightBits)
{
    if (width < 1 || height < 1 || width > MAX_GRID_SIZE || height > MAX_GRID_SIZE)
        return;
    tess.dlightBits |= dlightBits;
    float allowed = RB_GridLodError(lodOrigin, lodRadius);
    // The size test above keeps both lists within these arrays.
    int columns[MAX_GRID_SIZE], rowsList[MAX_GRID_SIZE];
    int w = RB_GridLodList(widthErrors, width, allowed, columns);
    int h = RB_GridLodList(heightErrors, height, allowed, rowsList);
    int used = 0;
    while (used < h - 1)
    {
        int vrows = (SHADER_MAX_VERTEXES - tess.numVertexes) / w;
        // Six indexes for each column is a little more than the w - 1 cells of a row need, so the
        // estimate errs on the side of room.
        int irows = (SHADER_MAX_INDEXES - tess.numIndexes) / (w * 6);
        if (vrows < 2 || irows < 1)
        {
            RB_FlushAndRestart();
            // The restarted batch has lost its light bits, so they are added again for the rest of
            // the grid.
            tess.dlightBits |= dlightBits;
            continue;
        }
        int rows = irows;
        // n rows of cells need n + 1 rows of vertices, so the vertex room can be the tighter
        // limit: 5 vertex rows and 10 index rows give 4.
        if (vrows < irows + 1)
            rows = vrows - 1;
        if (used + rows > h)
            rows = h - used;
        int first = tess.numVertexes;
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < w; c++)
                RB_CopyDrawVertex(first + r * w + c, &verts[rowsList[used + r] * width + columns[c]],
                                  dlightBits);
        if (rows >= 2)
            for (int r = 0; r < rows - 1; r++)
                for (int c = 0; c < w - 1; c++)
                {
                    int v = first + r * w + c;
                    // Each cell is two triangles that share the edge from v + w to v + 1. With w =
                    // 3 and v = 0 the indexes are 0, 3, 1 and 1, 3, 4.
                    const int32_t cell[6] = {v, v + w, v + 1, v + 1, v + w, v + w + 1};
                    memcpy(&tess.indexes[tess.numIndexes], cell, sizeof(cell));
                    tess.numIndexes += 6;
                }
        tess.numVertexes += rows * w;
        // The last row written is written again as the first of the next band, because cells need
        // both of their rows in the same batch. A first band of three rows ends on row 2, and the
        // next one starts there.
        used += rows - 1;
    }
}

void RB_QueueStaticBatch(static_batch_t *batch)
{
    // A full queue is drawn and emptied so that no batch is lost.
    if (tess.numStaticBatches >= MAX_STATIC_BATCH_QUEUE - 1)
        RB_FlushAndRestart();
    tess.staticBatches[tess.numStaticBatches++] = batch;
}

static void RB_SurfaceBad(const void *)
{
    re_services.Printf(PRINT_ALL, "Bad surface tesselated.\n");
}

static void RB_SurfaceSkip(const void *) {}

static void RB_SurfaceDisplayList(const void *surface)
{
    // The list is executed at once and adds nothing to tess, so it draws with the GL state current
    // at this moment.
    kglCallList(static_cast<const display_list_surface_t *>(surface)->listNum);
}

static void RB_SurfaceStaticBatch(const void *surface)
{
    RB_QueueStaticBatch(const_cast<static_batch_t *>(static_cast<const static_batch_t *>(surface)));
}

// The face's points are rows of floats: position, base coordinates, lightmap coordinates and then
// the colour. The face is flat, so the plane normal is given to each point.
static void RB_SurfaceFace(const void *surface)
{
    const world_face_t *face = static_cast<const world_face_t *>(surface);
    // Light bits are stored once per frame slot, and smpFrame selects the slot the back end is
    // drawing.
    int dlightBits = face->dlightBits[backEnd.smpFrame];
    if (!RB_Fits(face->numPoints, face->numIndices))
        RB_CheckOverflow(face->numPoints, face->numIndices);
    tess.dlightBits |= dlightBits;
    int first = tess.numVertexes;
    RB_AppendIndexes(R_FaceIndexes(face), face->numIndices);
    for (int i = 0; i < face->numPoints; i++)
    {
        const float *p = R_FacePoint(face, i);
        int n = first + i;
        memcpy(tess.xyz[n], p, 3 * sizeof(float));
        if (tess.shader->needsNormal)
            memcpy(tess.normal[n], face->plane.normal, 3 * sizeof(float));
        tess.texCoords[n][0][0] = p[3];
        tess.texCoords[n][0][1] = p[4];
        tess.texCoords[n][1][0] = p[5];
        tess.texCoords[n][1][1] = p[6];
        // The slot after the seven floats holds four colour bytes and not a number, so it is
        // copied by memory and never read as a float.
        memcpy(tess.vertexColors[n], &p[7], 4);
        tess.vertexDlightBits[n] = dlightBits;
    }
    tess.numVertexes += face->numPoints;
}

static void RB_SurfaceTriangles(const void *surface)
{
    const tri_surface_t *tri = static_cast<const tri_surface_t *>(surface);
    RB_TessDrawVertexes(tri->verts, tri->numVerts, tri->indexes, tri->numIndexes,
                        tri->dlightBits[backEnd.smpFrame]);
}

static void RB_SurfaceGrid(const void *surface)
{
    const grid_mesh_t *grid = static_cast<const grid_mesh_t *>(surface);
    RB_TessGrid(grid->verts, grid->width, grid->height, grid->widthLodError, grid->heightLodError,
                grid->lodOrigin, grid->lodRadius, grid->dlightBits[backEnd.smpFrame]);
}

static void RB_SurfacePoly(const void *surface)
{
    const scene_poly_t *poly = static_cast<const scene_poly_t *>(surface);
    RB_TessPolygon(poly->verts, poly->numVerts);
}

// Triangles of three vertex numbers into tess, offset by the first new vertex.
static void RB_AppendTriangles(const uint8_t *triangles, int numTriangles)
{
    // The bytes are read as 32-bit integers, three to a triangle, so the data must be aligned for
    // them and in the machine's byte order.
    RB_AppendIndexes(reinterpret_cast<const int32_t *>(triangles), numTriangles * 3);
}

// A packed model normal: latitude in the high byte, longitude in the low one, 256 steps a turn.
static void RB_DecodeMD3Normal(int16_t packed, float out[3])
{
    // The shift keeps the sign of the packed value, so the mask is needed to get 0 to 255.
    // Multiplying by 4 turns 256 steps into 1024 table steps a turn.
    int lat = ((packed >> 8) & 0xff) * 4;
    int lng = (packed & 0xff) * 4;
    const float *sine = r_tables.sine;
    float sinLng = sine[lng];
    // Adding 256, a quarter turn, reads the sine table as a cosine, and the mask wraps the index.
    // For packed 0x0040, longitude is 256 and latitude 0, which gives the normal (1, 0, 0).
    out[0] = sine[(lat + 256) & FUNCTABLE_MASK] * sinLng;
    out[1] = sine[lat] * sinLng;
    out[2] = sine[(lng + 256) & FUNCTABLE_MASK];
}

// The back-lerp of the current entity: none when it shows a single frame.
static float RB_EntityBacklerp()
{
    const rb_shade_entity_t &ent = rb_shade.entity;
    return ent.oldFrame == ent.frame ? 0.0f : ent.backlerp;
}

// A frame number the model has, else frame 0: the entity's frames were checked against the
// finest level only (MD4 not at all), and a coarser level may hold fewer frames.
static int RB_ModelFrame(int frame, int numFrames)
{
    return frame >= 0 && frame < numFrames ? frame : 0;
}

// Blends the entity's two frames vertex by vertex. Positions and normals are stored frame after
// frame, numVerts to each, while texture coordinates and triangles exist once for all frames.
static void RB_SurfaceMD3(const void *surface)
{
    const md3_surface_t *md3 = static_cast<const md3_surface_t *>(surface);
    const uint8_t *base = static_cast<const uint8_t *>(surface);
    int numIndexes = md3->numTriangles * 3;
    if (!RB_Fits(md3->numVerts, numIndexes))
        RB_CheckOverflow(md3->numVerts, numIndexes);
    float b = RB_EntityBacklerp();
    const md3_xyz_normal_t *frames = reinterpret_cast<const md3_xyz_normal_t *>(base + md3->ofsXyzNormals);
    const md3_xyz_normal_t *newV =
        frames + RB_ModelFrame(rb_shade.entity.frame, md3->numFrames) * md3->numVerts;
    const md3_xyz_normal_t *oldV =
        frames + RB_ModelFrame(rb_shade.entity.oldFrame, md3->numFrames) * md3->numVerts;
    const float(*st)[2] = reinterpret_cast<const float(*)[2]>(base + md3->ofsSt);
    int first = tess.numVertexes;
    for (int i = 0; i < md3->numVerts; i++)
    {
        int n = first + i;
        float normal[3];
        RB_DecodeMD3Normal(newV[i].normal, normal);
        // Without a blend the old frame is not read and the decoded normal needs no new scaling.
        if (b == 0)
        {
            for (int k = 0; k < 3; k++)
                tess.xyz[n][k] = newV[i].xyz[k] * (1.0f / 64);
        }
        else
        {
            float oldNormal[3];
            RB_DecodeMD3Normal(oldV[i].normal, oldNormal);
            for (int k = 0; k < 3; k++)
            {
                // Positions are stored in steps of 1/64. With b = 0.25, a new value of 128 and an
                // old one of 64 give 1.5 + 0.25 = 1.75.
                tess.xyz[n][k] = newV[i].xyz[k] * ((1 - b) / 64) + oldV[i].xyz[k] * (b / 64);
                normal[k] = normal[k] * (1 - b) + oldNormal[k] * b;
            }
            // A blend of two unit normals is shorter than one unit, so it is scaled back with an
            // approximate inverse square root.
            float scale = FastInvSqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            for (int k = 0; k < 3; k++)
                normal[k] *= scale;
        }
        memcpy(tess.normal[n], normal, sizeof(normal));
        tess.texCoords[n][0][0] = st[i][0];
        tess.texCoords[n][0][1] = st[i][1];
    }
    RB_AppendTriangles(base + md3->ofsTriangles, md3->numTriangles);
    tess.numVertexes += md3->numVerts;
}

// The tag-7 handler: an MD4 surface of the current entity, its bones blended between frames.
static void RB_TessellateMD4Surface(const void *surface)
{
    const md4_surface_t *md4 = static_cast<const md4_surface_t *>(surface);
    const uint8_t *base = static_cast<const uint8_t *>(surface);
    const md4_header_t *header = reinterpret_cast<const md4_header_t *>(base + md4->ofsHeader);
    float backlerp = RB_EntityBacklerp(), frontlerp = 1 - backlerp;
    int frameSize = R_MD4FrameSize(header->numBones);
    // Frames vary in size with the number of bones, so they are addressed by bytes and not by an
    // array of a frame type. The bones follow the fixed part of each frame.
    const uint8_t *frames = reinterpret_cast<const uint8_t *>(header) + header->ofsFrames;
    const md4_bone_t *newBones = reinterpret_cast<const md4_bone_t *>(
        frames + RB_ModelFrame(rb_shade.entity.frame, header->numFrames) * frameSize + sizeof(md4_frame_t));
    const md4_bone_t *oldBones = reinterpret_cast<const md4_bone_t *>(
        frames + RB_ModelFrame(rb_shade.entity.oldFrame, header->numFrames) * frameSize +
        sizeof(md4_frame_t));
    int numIndexes = md4->numTriangles * 3;
    if (!RB_Fits(md4->numVerts, numIndexes))
        RB_CheckOverflow(md4->numVerts, numIndexes);
    // This must stay after the overflow check and before numVertexes is advanced, because the
    // indexes are offset by the current count.
    RB_AppendTriangles(base + md4->ofsTriangles, md4->numTriangles);

    const uint8_t *at = base + md4->ofsVerts;
    for (int i = 0; i < md4->numVerts; i++)
    {
        const md4_vertex_t *v = reinterpret_cast<const md4_vertex_t *>(at);
        const md4_weight_t *weights = reinterpret_cast<const md4_weight_t *>(at + sizeof(md4_vertex_t));
        int n = tess.numVertexes + i;
        float xyz[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
        for (int w = 0; w < v->numWeights; w++)
        {
            // The blend of the two frames' matrices, row by row: linear, so the same as
            // blending the bones first, without a buffer sized by the bone count.
            const md4_bone_t &now = newBones[weights[w].boneIndex], &old = oldBones[weights[w].boneIndex];
            float weight = weights[w].boneWeight;
            // Each weight carries the vertex as an offset in its bone's space. Rotating and moving
            // that offset and summing by weight gives the position. The normal gets the rotation
            // only, as a direction has no place. A vertex without weights ends at the origin.
            for (int r = 0; r < 3; r++)
            {
                float row[4];
                for (int c = 0; c < 4; c++)
                    row[c] = backlerp == 0 ? now.matrix[r][c]
                                           : frontlerp * now.matrix[r][c] + backlerp * old.matrix[r][c];
                xyz[r] += weight * (Vec3Dot(row, weights[w].offset) + row[3]);
                normal[r] += weight * Vec3Dot(row, v->normal);
            }
        }
        memcpy(tess.xyz[n], xyz, sizeof(xyz));
        memcpy(tess.normal[n], normal, sizeof(normal));
        tess.texCoords[n][0][0] = v->texCoords[0];
        tess.texCoords[n][0][1] = v->texCoords[1];
        // Vertices vary in length because their weights follow them directly, so the next one is
        // found only by stepping over this one's weights.
        at += sizeof(md4_vertex_t) + v->numWeights * sizeof(md4_weight_t);
    }
    tess.numVertexes += md4->numVerts;
}

// Indexed by the surface's tag, so the entries must stay in the order of the ST_ values. Each
// handler casts the untyped pointer to the record its tag implies, and a handler in the wrong slot
// would read one record as another.
const rb_surface_handler_t rb_surface_table[RB_SURFACE_TABLE_SIZE] = {
    RB_SurfaceBad,           // ST_BAD
    RB_SurfaceSkip,          // ST_SKIP
    RB_SurfaceFace,          // ST_FACE
    RB_SurfaceGrid,          // ST_GRID
    RB_SurfaceTriangles,     // ST_TRIANGLES
    RB_SurfacePoly,          // ST_POLY
    RB_SurfaceMD3,           // ST_MD3
    RB_TessellateMD4Surface, // ST_MD4
    RB_TessFlare,            // ST_FLARE
    RB_TessEntity,           // ST_ENTITY
    RB_SurfaceDisplayList,   // ST_DISPLAY_LIST
    RB_SurfaceStaticBatch,   // ST_STATIC_BATCH
    RB_SurfaceSkip,          // ST_LAST
};
