// Static world batches: the temporary arrays of a map load, range reservation, batches from
// patch meshes, tangent frames and the upload of the arrays into GL buffers.
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/renderer/front/shaders.h"
#include "engine/renderer/front/world.h"
#include "engine/renderer/front/world_local.h"
#include "engine/core/cvar.h"
#include "engine/shared/report.h"

#include "common/vec3.h"

#include <cstring>

// Gathers static world geometry into one vertex and one index array during a map load and uploads
// them to GL buffers. The pieces share r_static: R_BeginStaticArrays sizes the arrays, each batch
// reserves a consecutive range and fills it, tangents are computed over the filled triangles, and
// R_CreateStaticBuffers copies the result to GL. The upload has to come after the tangents and
// before R_EndStaticArrays, which frees the arrays.
bool R_StaticBuffersWanted()
{
    // Without buffer objects a batch's offsets would be read as client pointers.
    return r_cvars.ext_vertex_buffer_object && r_cvars.ext_vertex_buffer_object->integer &&
           gl_extensions.vertexBufferObjects && kglGenBuffersARB;
}

// The arrays exist only between R_BeginStaticArrays and R_EndStaticArrays, so outside that span
// the answer is false for every shader.
bool R_ShaderUsesStaticBuffer(const render_shader_t *shader)
{
    return r_static.vertexes && shader && shader->glslTwinFlags[1];
}

// Clamps a wanted count to 0..capacity. The comparison is made in 64 bits before narrowing, so a
// huge total becomes the capacity instead of wrapping.
static int R_StaticRoom(int64_t wanted, int capacity)
{
    return wanted < 0 ? 0 : wanted < capacity ? (int)wanted : capacity;
}

void R_BeginStaticArrays(int64_t vertexesWanted, int64_t indexesWanted)
{
    // Resets the counters and also forgets the GL buffer names, so buffers still to be deleted
    // must be dealt with before this.
    r_static = {};
    int capacity = r_cvars.maxstaticverts->integer;
    // A zero capacity makes every reservation fail, even an empty one, because the limit there is
    // capacity - 1.
    r_static.capacity = capacity > 0 ? capacity : 0;
    // The full r_maxstaticverts would be about 126 MB of temporary hunk for any map.
    r_static.vertexRoom = R_StaticRoom(vertexesWanted, r_static.capacity);
    r_static.indexRoom = R_StaticRoom(indexesWanted, r_static.capacity);
    r_static.vertexes = (static_vertex_t *)R_WorldTemp(r_static.vertexRoom, sizeof(static_vertex_t));
    r_static.indexes = (uint32_t *)R_WorldTemp(r_static.indexRoom, sizeof(uint32_t));
}

void R_EndStaticArrays()
{
    // Freed newest first, as the temporary hunk wants.
    if (r_static.indexes)
        R_WorldFreeTemp(r_static.indexes);
    if (r_static.vertexes)
        R_WorldFreeTemp(r_static.vertexes);
    // Nulling the pointers makes a second call harmless and turns R_ShaderUsesStaticBuffer off.
    // The counts and buffer names stay.
    r_static.indexes = nullptr;
    r_static.vertexes = nullptr;
}

// Ranges are handed out back to back, and both counts are checked before either counter moves. The
// same limit applies to indexes and vertexes: with a capacity of 1000 and 990 indexes used, 9 more
// fit and 10 do not.
void R_ReserveStaticRange(int numIndexes, int numVertexes, int *firstIndex, int *firstVertex)
{
    int64_t limit = (int64_t)r_static.capacity - 1;
    // Summed in 64 bits so that large counts cannot overflow past the test.
    int64_t indexes = (int64_t)numIndexes + r_static.numIndexes;
    int64_t vertexes = (int64_t)numVertexes + r_static.numVertexes;
    if (numIndexes < 0 || numVertexes < 0 || indexes > limit || vertexes > limit ||
        indexes > r_static.indexRoom || vertexes > r_static.vertexRoom)
        re_services.Error(ERR_DROP, "LoadMap: Ran out of static Verts.  Increase r_maxstaticverts.");
    *firstIndex = r_static.numIndexes;
    *firstVertex = r_static.numVertexes;
    r_static.numIndexes += numIndexes;
    r_static.numVertexes += numVertexes;
}

// Only reserves the range; the caller must write all of its vertexes and indexes, since the
// tangent pass and the upload cover everything reserved.
static_batch_t *R_NewStaticBatch(render_shader_t *shader, int numIndexes, int numVertexes)
{
    static_batch_t *batch = (static_batch_t *)R_WorldAlloc(1, sizeof(static_batch_t));
    batch->surfaceType = ST_STATIC_BATCH;
    batch->shader = shader;
    batch->mergeCount = -1;
    batch->brushModel = -1;
    batch->numIndexes = numIndexes;
    batch->numVertexes = numVertexes;
    R_ReserveStaticRange(numIndexes, numVertexes, &batch->firstIndex, &batch->firstVertex);
    return batch;
}

static_batch_t *R_BatchFromGrid(const grid_mesh_t *mesh, render_shader_t *shader)
{
    int width = mesh->width, height = mesh->height;
    // Each cell between four neighbouring points becomes two triangles: a 3 by 3 grid has 9
    // vertexes and 2 * 2 * 6 = 24 indexes.
    static_batch_t *batch = R_NewStaticBatch(shader, (width - 1) * (height - 1) * 6, width * height);
    static_vertex_t *out = &r_static.vertexes[batch->firstVertex];
    for (int i = 0; i < width * height; i++, out++)
    {
        const world_vert_t *in = &mesh->verts[i];
        memcpy(out->xyz, in->xyz, sizeof(out->xyz));
        memcpy(out->st, in->st, sizeof(out->st));
        memcpy(out->lightmap, in->lightmap, sizeof(out->lightmap));
        memcpy(out->normal, in->normal, sizeof(out->normal));
        // Colors go from 0..255 to 0..1. Tangent and binormal are not written here;
        // R_ComputeStaticTangents fills them in.
        for (int k = 0; k < 4; k++)
            out->color[k] = in->color[k] / 255.0f;
    }
    uint32_t *index = &r_static.indexes[batch->firstIndex];
    for (int i = 0; i < height - 1; i++)
        for (int j = 0; j < width - 1; j++)
        {
            // Indexes count from the start of the shared array, not of the batch. With firstVertex
            // 10 and width 3, the first cell has b = 10, a = 11, c = 13, d = 14 and gives
            // triangles 10, 13, 11 and 11, 13, 14.
            uint32_t a = (uint32_t)(batch->firstVertex + i * width + j + 1), b = a - 1;
            uint32_t c = b + (uint32_t)width, d = c + 1;
            const uint32_t cell[6] = {b, c, a, a, c, d};
            memcpy(index, cell, sizeof(cell));
            index += 6;
        }
    return batch;
}

// Tangent and binormal of one triangle from its positions and texture coordinates, turned to
// the side of the reversed face normal.
static void R_TriangleTangents(const static_vertex_t *a, const static_vertex_t *b, const static_vertex_t *c,
                               float tangent[3], float binormal[3])
{
    float e1[3], e2[3], normal[3];
    Vec3Sub(b->xyz, a->xyz, e1);
    Vec3Sub(c->xyz, a->xyz, e2);
    Vec3Cross(e1, e2, normal);
    Vec3NormalizeInPlace(normal);
    Vec3Scale(normal, -1, normal);
    float ds1 = b->st[0] - a->st[0], dt1 = b->st[1] - a->st[1];
    float ds2 = c->st[0] - a->st[0], dt2 = c->st[1] - a->st[1];
    for (int k = 0; k < 3; k++)
    {
        // The usual division by the texture-space determinant is left out, as normalizing removes
        // its size. Its sign remains and is settled by the test below.
        tangent[k] = dt2 * e1[k] - dt1 * e2[k];
        binormal[k] = ds2 * e1[k] - ds1 * e2[k];
    }
    Vec3NormalizeInPlace(tangent);
    Vec3NormalizeInPlace(binormal);
    float handed[3];
    Vec3Cross(tangent, binormal, handed);
    // Negating both vectors leaves their cross product unchanged. What it settles is direction:
    // the tangent ends up along growing s and the binormal against growing t, also where the
    // texture is mirrored.
    if (Vec3Dot(handed, normal) < 0)
    {
        Vec3Scale(tangent, -1, tangent);
        Vec3Scale(binormal, -1, binormal);
    }
}

// Every triangle overwrites the frames of its corners without averaging, so a shared vertex keeps
// the frame of the last triangle that uses it. Index order therefore affects the result.
void R_ComputeStaticTangents()
{
    for (int i = 0; i + 2 < r_static.numIndexes; i += 3)
    {
        static_vertex_t *v[3];
        bool valid = true;
        for (int j = 0; j < 3; j++)
        {
            uint32_t index = r_static.indexes[i + j];
            // Once one corner is out of range, valid stays false for the rest and the whole
            // triangle is skipped.
            valid = valid && index < (uint32_t)r_static.numVertexes;
            v[j] = valid ? &r_static.vertexes[index] : nullptr;
        }
        if (!valid)
            continue;
        float tangent[3], binormal[3];
        R_TriangleTangents(v[0], v[1], v[2], tangent, binormal);
        for (int j = 0; j < 3; j++)
        {
            memcpy(v[j]->tangent, tangent, sizeof(tangent));
            memcpy(v[j]->binormal, binormal, sizeof(binormal));
        }
    }
}

void R_CreateStaticBuffers()
{
    // With no vertexes the buffer names stay 0 from R_BeginStaticArrays.
    if (!kglGenBuffersARB || !r_static.numVertexes)
        return;
    kglGenBuffersARB(1, &r_static.vertexBuffer);
    kglBindBufferARB(GL_ARRAY_BUFFER_ARB, r_static.vertexBuffer);
    // Uploads only the reserved part of the array, not the full room allocated for it.
    kglBufferDataARB(GL_ARRAY_BUFFER_ARB,
                     (GLsizeiptrARB)r_static.numVertexes * (GLsizeiptrARB)sizeof(static_vertex_t),
                     r_static.vertexes, GL_STATIC_DRAW_ARB);
    kglGenBuffersARB(1, &r_static.indexBuffer);
    kglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, r_static.indexBuffer);
    kglBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, (GLsizeiptrARB)r_static.numIndexes * 4, r_static.indexes,
                     GL_STATIC_DRAW_ARB);
    // While a buffer stays bound, GL reads array and index pointers as offsets into it, so later
    // drawing from client memory needs both unbound.
    kglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    kglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
}
