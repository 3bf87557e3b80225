// Surfaces no brush or patch describes: flares, the fog hull box round the map, and debug portal faces.
#include "compiler/bsp/flare_surfaces.h"

#include <cstring>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/bsp_output.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/map_reader.h"
#include "compiler/bsp/planes.h"
#include "compiler/bsp/portals.h"
#include "compiler/bsp/surface_emit.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/game_profile.h"
#include "compiler/core/output.h"
#include "compiler/core/shaders.h"
#include "compiler/core/winding.h"

// Creates draw surface records for things with no brush side or patch behind them, and writes
// flare and shader-only records to the compiled map. A flare gets no vertices: MakeFlareSurface
// keeps its position, normal and colour in the lightmap origin and vector fields, and
// EmitFlareOrShaderSurface copies the normal out from there. A flare made for an existing surface
// takes its place from the vertex average and its look from the shader. The debug portal path
// walks the tree down to its leaves, and the fog hull path builds one closed box; both allocate
// the vertex array their record holds.
constexpr int MAX_FLARE_STYLE = 254;
constexpr int MAX_PORTAL_SURFACE_POINTS = 64;
constexpr float FOG_HULL_MARGIN = 128;
constexpr uint8_t DEBUG_PORTAL_ALPHA = 32;

map_draw_surf_t *MakeFlareSurface(int entityNum, const vec3_t origin, const vec3_t normal, const vec3_t color,
                                  const char *shader, int style)
{
    // Callers must expect null here, since no record is allocated while flares are off.
    if (!emitFlares)
        return nullptr;
    map_draw_surf_t *ds = AllocDrawSurface(SURFACE_FLARE);
    ds->entityNum = entityNum;
    ds->shader = ShaderInfoForName(shader && shader[0] ? shader : game->flareShader);
    // The lightmap fields double as flare data: the origin is the position, vector 2 the normal
    // and vector 0 the colour. A null argument leaves its field as the allocation set it.
    if (origin)
        Vec3Copy(origin, ds->lightmapOrigin);
    if (normal)
        Vec3Copy(normal, ds->lightmapVecs[2]);
    if (color)
        Vec3Copy(color, ds->lightmapVecs[0]);
    // The limit lets the style fit the byte it is emitted in: 254 is kept, while 255 and -1 become
    // 0.
    ds->lightStyle = style >= 0 && style <= MAX_FLARE_STYLE ? style : 0;
    return ds;
}

void MakeFlareSurfaceStep(int entityNum, const vec3_t origin, const vec3_t normal, const vec3_t color,
                          const char *shader, int style)
{
    MakeFlareSurface(entityNum, origin, normal, color, shader, style);
}

// Flare of the surface's shader two units in front of its centre (plus offset when not null).
static void AddFlareForSurface(const vec3_t offset, map_draw_surf_t *surface)
{
    // The vertex count is a divisor below, so a surface without vertices gets no flare.
    if (!surface->shader || surface->numVerts <= 0)
        return;
    vec3_t centre = {0, 0, 0};
    for (int i = 0; i < surface->numVerts; i++)
        Vec3Add(centre, surface->verts[i].xyz, centre);
    Vec3Scale(centre, 1.0f / (float)surface->numVerts, centre);
    if (offset)
        Vec3Add(centre, offset, centre);
    // two units in front of the surface
    VectorScaleAdd(centre, 2.0f, surface->lightmapVecs[2], centre);
    const shader_info_t *si = surface->shader;
    MakeFlareSurface(surface->entityNum, centre, surface->lightmapVecs[2], si->averageColor, si->flareShader,
                     si->lightStyle);
}

void AddFlareForSurfaceStep(map_draw_surf_t *surface)
{
    AddFlareForSurface(nullptr, surface);
}

void EmitFlareOrShaderSurface(map_draw_surf_t *surface)
{
    if (!emitFlares && surface->type != SURFACE_SHADER)
        return;
    bsp_draw_surface_t *out = EmitDrawSurfaceRecord(surface);
    // The general record is filled first and then overridden, so these assignments have to stay
    // after the call.
    out->surfaceType = MST_FLARE;
    if (surface->shader)
        out->shaderNum = FindOrAddBSPShader(surface->shader->shader, &surface->shader->contentFlags,
                                            &surface->shader->surfaceFlags);
    // Only the first style slot is set, in both the lightmap and the vertex list; the other slots
    // stay as the general record left them.
    out->lightmapStyles[0] = (uint8_t)surface->lightStyle;
    out->vertexStyles[0] = (uint8_t)surface->lightStyle;
    // a flare carries its normal there whether or not it is planar
    Vec3Copy(surface->lightmapVecs[2], out->lightmapVecs[2]);
}

static void MakePortalSurface(tree_portal_t *portal, shader_info_t *shader, int counter)
{
    const winding_t *w = portal->winding;
    if (w->numpoints > MAX_PORTAL_SURFACE_POINTS)
        FatalError("MakePortalSurfs_r: w->numpoints = %d", w->numpoints);
    map_draw_surf_t *ds = AllocDrawSurface(SURFACE_FACE);
    ds->shader = shader;
    ds->planar = 1;
    // portals are not made from brush sides, so the face names none
    ds->sideRef = nullptr;
    vec3_t normal;
    // The lookup gets a copy, so whatever it does to its argument, the portal's own normal used
    // below is unchanged.
    Vec3Copy(portal->plane.normal, normal);
    ds->planeNum = LookupMapPlane(normal, portal->plane.dist, 0, nullptr);
    Vec3Copy(portal->plane.normal, ds->lightmapVecs[2]);
    ds->fogNum = -1;
    ds->numVerts = w->numpoints;
    ds->verts = static_cast<bsp_draw_vert_t *>(safe_malloc(sizeof(bsp_draw_vert_t) * (size_t)w->numpoints));
    // Texture and lightmap coordinates are not set further down, so they stay zero from here.
    memset(ds->verts, 0, sizeof(bsp_draw_vert_t) * (size_t)w->numpoints);
    // The modulus wraps long portal lists back to the first colour.
    const unsigned char *colour = debugColors[counter % NUM_DEBUG_COLORS];
    for (int i = 0; i < w->numpoints; i++)
    {
        bsp_draw_vert_t &v = ds->verts[i];
        Vec3Copy(w->p[i], v.xyz);
        Vec3Copy(portal->plane.normal, v.normal);
        for (int s = 0; s < BSP_LIGHT_STYLES; s++)
        {
            memcpy(v.color[s], colour, 3);
            v.color[s][3] = DEBUG_PORTAL_ALPHA;
        }
    }
}

// One face per passable portal seen from its front leaf, coloured by its place in the leaf's list.
static void MakePortalSurfs_r(tree_node_t *node, shader_info_t *shader)
{
    while (node->planenum != -1)
    {
        // Recursion covers the first child and the loop follows the second, so the stack grows
        // only with steps to first children.
        MakePortalSurfs_r(node->children[0], shader);
        node = node->children[1];
    }
    if (node->opaque)
        return;
    int counter = 0;
    // The counter also advances past portals that get no face, so a colour marks the position in
    // the list, not the number of faces made.
    for (tree_portal_t *p = node->portals; p; counter++)
    {
        // A portal is linked into the lists of both its leaves, and the side tells which next
        // pointer continues this leaf's list. Following the other one would wander into the
        // neighbour's portals.
        const int side = p->nodes[1] == node;
        // Requiring the leaf to be the portal's first node gives one face per portal, although
        // both leaves list it.
        if (p->winding && p->nodes[0] == node && Portal_EntityFlood(p))
            MakePortalSurface(p, shader, counter);
        p = p->next[side];
    }
}

void MakeDebugPortalSurfs(bsp_tree_t *tree)
{
    LevelPrintf(PRINT_VERBOSE, "--- MakeDebugPortalSurfs ---\n");
    MakePortalSurfs_r(tree->headnode, ShaderInfoForName("debugportals"));
}

void MakeFogHullSurfs(map_entity_t *, bsp_tree_t *, const char *shader)
{
    if (!shader || !shader[0])
        return;
    LevelPrintf(PRINT_VERBOSE, "--- MakeFogHullSurfs ---\n");
    static const int corners[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                      {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    // Two triangles for each of the six sides, all wound so that the right-hand rule gives an
    // outward normal; 0,1,2 on the low z side yields (0,0,-1). The numbers refer to the corner
    // order above.
    static const int hullIndexes[36] = {0, 1, 2, 0, 2, 3, 4, 7, 5, 5, 7, 6, 1, 5, 6, 1, 6, 2,
                                        0, 4, 5, 0, 5, 1, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0};
    vec3_t lo, hi;
    for (int k = 0; k < 3; k++)
    {
        // Bounds of -512 to 512 on an axis give a box from -640 to 640. The map bounds must be
        // final before this runs.
        lo[k] = mapMins[k] - FOG_HULL_MARGIN;
        hi[k] = mapMaxs[k] + FOG_HULL_MARGIN;
    }
    map_draw_surf_t *ds = AllocDrawSurface(SURFACE_FOGHULL);
    ds->shader = ShaderInfoForName(shader);
    ds->fogNum = -1;
    ds->numVerts = 8;
    ds->verts = static_cast<bsp_draw_vert_t *>(safe_malloc(sizeof(bsp_draw_vert_t) * 8));
    memset(ds->verts, 0, sizeof(bsp_draw_vert_t) * 8);
    // A corner digit of 1 picks the high bound on that axis, so corner 2 is high x, high y, low z.
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 3; k++)
            ds->verts[i].xyz[k] = corners[i][k] ? hi[k] : lo[k];
    ds->numIndexes = 36;
    ds->indexes = static_cast<int *>(safe_malloc(sizeof(hullIndexes)));
    memcpy(ds->indexes, hullIndexes, sizeof(hullIndexes));
}
