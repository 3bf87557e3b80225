// Model shadows: the stencil volume extruded from a shadow batch's silhouette, the pass that
// darkens every stencilled pixel, and the deform that flattens a model onto its ground plane.
#include "engine/renderer/back/back_state.h"
#include "engine/renderer/back/back_view.h"
#include "engine/renderer/back/effects.h"
#include "engine/renderer/back/kgl.h"
#include "engine/renderer/back/tess.h"
#include "engine/renderer/shared/image_records.h"
#include "engine/renderer/shared/render_services.h"
#include "engine/renderer/shared/render_state.h"
#include "engine/renderer/shared/scene_records.h"
#include "engine/core/cvar.h"

#include <cstring>

// How far the volume reaches away from the light.
static const float SHADOW_EXTRUSION = 512;
// Four bits can count up to 15 overlapping volumes. With fewer, both the volume and the darkening
// pass are skipped.
static const int SHADOW_MIN_STENCIL_BITS = 4;

// One directed edge, filed under its starting vertex.
struct shadow_edge_t
{
    int other;  // the edge's second vertex
    int facing; // its triangle faces the light
};

struct shadow_edges_t
{
    // Clearing the counts is enough to empty the lists, since edges past a vertex's count are not
    // read.
    int counts[SHADOW_MAX_VERTEXES];
    shadow_edge_t edges[SHADOW_MAX_VERTEXES][SHADOW_EDGES_PER_VERTEX];
};
static shadow_edges_t rb_shadowEdges;

static bool RB_StencilShadowsPossible()
{
    return gl_config.stencilBits >= SHADOW_MIN_STENCIL_BITS;
}

// Further edges are dropped once a vertex's list is full, which keeps the write inside the array.
static void RB_AddShadowEdge(int from, int to, int facing)
{
    int &count = rb_shadowEdges.counts[from];
    if (count >= SHADOW_EDGES_PER_VERTEX)
        return;
    rb_shadowEdges.edges[from][count++] = {to, facing};
}

static void RB_BuildShadowEdges(const float lightDir[3])
{
    int n = tess.numVertexes;
    // Needs n to be no larger than SHADOW_MAX_VERTEXES; RB_StencilShadowVolume checks this before
    // calling.
    memset(rb_shadowEdges.counts, 0, sizeof(int) * n);
    for (int t = 0; t + 2 < tess.numIndexes; t += 3)
    {
        int a = tess.indexes[t], b = tess.indexes[t + 1], c = tess.indexes[t + 2];
        // A batch only refers to its own vertexes; anything else is skipped rather than read.
        if (a < 0 || a >= n || b < 0 || b >= n || c < 0 || c >= n)
            continue;
        vec3_t ab, ac, normal;
        Vec3Sub(tess.xyz[b], tess.xyz[a], ab);
        Vec3Sub(tess.xyz[c], tess.xyz[a], ac);
        Vec3Cross(ab, ac, normal);
        // The winding a, b, c decides the normal, and lightDir points towards the light. A
        // triangle without area gives 0 and counts as unlit.
        int facing = Vec3Dot(normal, lightDir) > 0;
        RB_AddShadowEdge(a, b, facing);
        RB_AddShadowEdge(b, c, facing);
        RB_AddShadowEdge(c, a, facing);
    }
}

// Neighbours with matching winding run along their shared edge in opposite directions, so a lit
// neighbour shows up as the reversed edge.
static bool RB_LitEdgeBack(int from, int to)
{
    for (int k = 0; k < rb_shadowEdges.counts[from]; k++)
        if (rb_shadowEdges.edges[from][k].other == to && rb_shadowEdges.edges[from][k].facing)
            return true;
    return false;
}

static void RB_DrawSilhouetteQuads()
{
    int n = tess.numVertexes;
    for (int i = 0; i < n; i++)
        for (int k = 0; k < rb_shadowEdges.counts[i]; k++)
        {
            const shadow_edge_t &edge = rb_shadowEdges.edges[i][k];
            // Draws an edge of a lit triangle with no lit triangle across it. That is the
            // silhouette, plus any open border of the mesh.
            if (!edge.facing || RB_LitEdgeBack(edge.other, i))
                continue;
            int j = edge.other;
            // The strip joins the edge to its extruded copy, which lies n places further on, and
            // so forms one wall of the volume.
            kglBegin(GL_TRIANGLE_STRIP);
            kglVertex3fv(tess.xyz[i]);
            kglVertex3fv(tess.xyz[i + n]);
            kglVertex3fv(tess.xyz[j]);
            kglVertex3fv(tess.xyz[j + n]);
            kglEnd();
        }
}

void RB_StencilShadowVolume()
{
    int n = tess.numVertexes;
    if (n >= SHADOW_MAX_VERTEXES || !RB_StencilShadowsPossible())
        return;
    const float *lightDir = rb_view.currentEntity->lightDir;
    // Stores the far copies behind the batch's own vertexes without raising numVertexes, so the
    // edge search sees just the originals.
    for (int i = 0; i < n; i++)
    {
        Vec3MA(tess.xyz[i], -SHADOW_EXTRUSION, lightDir, tess.xyz[i + n]);
        tess.xyz[i + n][3] = 1;
    }
    RB_BuildShadowEdges(lightDir);

    GL_Bind(r_images.whiteImage);
    kglEnable(GL_CULL_FACE);
    GL_State(GLSB_SRC_ONE | GLSB_DST_ZERO);
    kglColor3f(0.2f, 0.2f, 0.2f);
    // The mask is saved and put back at the end, because the walls must change the stencil and
    // leave the colours alone.
    GLboolean colorMask[4];
    kglGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    kglColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    kglEnable(GL_STENCIL_TEST);
    kglStencilFunc(GL_ALWAYS, 1, 255);
    // The culling helper swaps the sides itself in mirror views.
    GL_SetFaceCulling(FACE_CULL_BACK);
    // Walls facing the viewer add one and the others, drawn second, take one away, both only where
    // they pass the depth test. If both are visible the pixel returns to 0; if the ground hides
    // the far wall, it stays at 1 and is in shadow. Adding must come first, since GL_DECR stops at
    // 0.
    kglStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    RB_DrawSilhouetteQuads();
    GL_SetFaceCulling(FACE_CULL_FRONT);
    kglStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    RB_DrawSilhouetteQuads();
    kglColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
}

void RB_DarkenStencilShadows()
{
    if (r_cvars.cgshadows->integer != 2 || !RB_StencilShadowsPossible())
        return;
    kglEnable(GL_STENCIL_TEST);
    // Passes where the count is not 0, which are the pixels left inside a volume.
    kglStencilFunc(GL_NOTEQUAL, 0, 255);
    // A clip plane set for the view could otherwise cut the covering quad.
    kglDisable(GL_CLIP_PLANE0);
    GL_SetFaceCulling(FACE_CULL_NONE);
    GL_Bind(r_images.whiteImage);
    // With an identity matrix the quad lies 10 units in front of the eye and reaches 100 to each
    // side, enough to cover the view.
    kglLoadIdentity();
    kglColor3f(0.6f, 0.6f, 0.6f);
    // Multiplies the picture by the quad's colour, so a channel of 200 becomes 120.
    GL_State(GLSB_SRC_DST_COLOR | GLSB_DST_ZERO | GLSB_DEPTH_WRITE);
    kglBegin(GL_QUADS);
    kglVertex3f(-100, 100, -10);
    kglVertex3f(100, 100, -10);
    kglVertex3f(100, -100, -10);
    kglVertex3f(-100, -100, -10);
    kglEnd();
    kglColor4f(1, 1, 1, 1);
    kglDisable(GL_STENCIL_TEST);
}

void RB_FlattenToShadowPlane()
{
    const view_orientation_t &orient = rb_view.orient;
    const scene_entity_t *ent = rb_view.currentEntity;
    if (!ent)
        return;
    // The world's up direction as seen in the entity's space, where the vertexes are.
    vec3_t ground = {orient.axis[0][2], orient.axis[1][2], orient.axis[2][2]};
    float groundDist = orient.origin[2] - ent->e.shadowPlane;
    vec3_t light;
    Vec3Copy(ent->lightDir, light);
    float d = Vec3Dot(light, ground);
    // Keeps shadows from growing too long or pointing upwards.
    if (d < 0.5f)
    {
        // Adding the missing part along the unit up vector raises the dot product to exactly 0.5:
        // a d of 0.1 adds 0.4.
        Vec3MA(light, 0.5f - d, ground, light);
        d = Vec3Dot(light, ground);
    }
    // After this, one step along the light climbs exactly one unit.
    Vec3Scale(light, 1.0f / d, light);
    for (int i = 0; i < tess.numVertexes; i++)
    {
        // The height above the shadow plane. Moving back along the light by this amount puts the
        // vertex on the plane.
        float h = Vec3Dot(tess.xyz[i], ground) + groundDist;
        Vec3MA(tess.xyz[i], -h, light, tess.xyz[i]);
    }
}
