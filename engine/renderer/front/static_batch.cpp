// Static world batches: range reservation in the world's static arrays, tangent frames and
// the upload of the arrays into GL buffers.
#include "engine/renderer/front/static_batch.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/front/ref_services.h"
#include "engine/renderer/front/render_globals.h"
#include "engine/core/cvar.h"
#include "engine/shared/report.h"

#include "common/vec3.h"

#include <cstring>

static_buffers_t r_static;

void R_ReserveStaticRange(int numIndexes, int numVertexes, int *firstIndex, int *firstVertex)
{
    int limit = r_static.capacity - 1;
    if (numIndexes + r_static.numIndexes > limit || numVertexes + r_static.numVertexes > limit)
        re_services.Error(ERR_DROP, "LoadMap: Ran out of static Verts.  Increase r_maxstaticverts.");
    *firstIndex = r_static.numIndexes;
    *firstVertex = r_static.numVertexes;
    r_static.numIndexes += numIndexes;
    r_static.numVertexes += numVertexes;
}

// Tangent and binormal of one triangle from its positions and texture coordinates.
static void R_TriangleTangents(const static_vertex_t *a, const static_vertex_t *b, const static_vertex_t *c,
                               float tangent[3], float binormal[3])
{
    float e1[3], e2[3];
    Vec3Sub(b->xyz, a->xyz, e1);
    Vec3Sub(c->xyz, a->xyz, e2);
    float s1 = b->st[0] - a->st[0], t1 = b->st[1] - a->st[1];
    float s2 = c->st[0] - a->st[0], t2 = c->st[1] - a->st[1];
    float det = s1 * t2 - s2 * t1;
    float r = det == 0 ? 0 : 1.0f / det;
    for (int k = 0; k < 3; k++)
    {
        tangent[k] = (e1[k] * t2 - e2[k] * t1) * r;
        binormal[k] = (e2[k] * s1 - e1[k] * s2) * r;
    }
    Vec3NormalizeInPlace(tangent);
    Vec3NormalizeInPlace(binormal);
}

void R_ComputeStaticTangents()
{
    for (int i = 0; i + 2 < r_static.numIndexes; i += 3)
    {
        static_vertex_t *v[3];
        bool valid = true;
        for (int j = 0; j < 3; j++)
        {
            uint32_t index = r_static.indexes[i + j];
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
    if (!kglGenBuffersARB || !r_static.numVertexes)
        return;
    kglGenBuffersARB(1, &r_static.vertexBuffer);
    kglBindBufferARB(GL_ARRAY_BUFFER_ARB, r_static.vertexBuffer);
    kglBufferDataARB(GL_ARRAY_BUFFER_ARB,
                     (GLsizeiptrARB)r_static.numVertexes * (GLsizeiptrARB)sizeof(static_vertex_t),
                     r_static.vertexes, GL_STATIC_DRAW_ARB);
    kglGenBuffersARB(1, &r_static.indexBuffer);
    kglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, r_static.indexBuffer);
    kglBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, (GLsizeiptrARB)r_static.numIndexes * 4, r_static.indexes,
                     GL_STATIC_DRAW_ARB);
    kglBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    kglBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
}
