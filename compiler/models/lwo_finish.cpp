// LightWave reader finishing: bounding boxes, polygon and vertex normals, surface links and vertex-map
// references.
#include <cmath>
#include <cstring>

#include "compiler/models/lwo_reader.h"

// Fills in what can be worked out only once a whole object has been read. For each layer
// LwoFinishObject computes bounds and polygon normals, lists the polygons around each point, links
// polygons to surfaces, then smooths the vertex normals and records which vertex-map entries refer
// to which points or corners. Smoothing relies on the three steps before it for its normals,
// neighbours and angles. Bounds with any non-zero component are kept as read; otherwise the box
// starts inside out and grows around the points.
static void LayerBounds(lwo_layer_t *layer)
{
    for (int k = 0; k < 3; k++)
        if (layer->mins[k] != 0 || layer->maxs[k] != 0)
            return;
    VemoVec3Set(layer->mins, 1e20f, 1e20f, 1e20f);
    VemoVec3Set(layer->maxs, -1e20f, -1e20f, -1e20f);
    for (int i = 0; i < layer->numPoints; i++)
        BoundsInclude(layer->points[i].position, layer->mins, layer->maxs);
}

static void PolygonNormals(lwo_layer_t *layer)
{
    for (int i = 0; i < layer->numPolygons; i++)
    {
        lwo_polygon_t *p = &layer->polygons[i];
        // Fewer than three vertexes span no plane, so the normal is left as it was.
        if (p->numVertexes < 3)
            continue;
        const float *p0 = layer->points[p->vertexes[0].point].position;
        const float *p1 = layer->points[p->vertexes[1].point].position;
        const float *pn = layer->points[p->vertexes[p->numVertexes - 1].point].position;
        vec3_t a, b;
        // Uses the two edges that meet at the first vertex. The quad (0,0,0), (1,0,0), (1,1,0),
        // (0,1,0) has edges (1,0,0) and (0,1,0) there, which gives the normal (0,0,1).
        Vec3Sub(p1, p0, a);
        Vec3Sub(pn, p0, b);
        Vec3Cross(a, b, p->normal);
        VemoVec3Normalize(p->normal);
    }
}

// Gives each point the indexes of the polygons that use it: one pass counts, one allocates, one
// fills. The counts must be zero on entry and the point indexes in range. A polygon that uses a
// point twice is listed twice.
static bool PointPolygons(lwo_layer_t *layer)
{
    for (int i = 0; i < layer->numPolygons; i++)
        for (int k = 0; k < layer->polygons[i].numVertexes; k++)
            layer->points[layer->polygons[i].vertexes[k].point].numPolygons++;
    for (int j = 0; j < layer->numPoints; j++)
    {
        lwo_point_t *point = &layer->points[j];
        if (!point->numPolygons)
            continue;
        point->polygons =
            static_cast<int *>(VemoAllocArray(static_cast<size_t>(point->numPolygons), sizeof(int)));
        if (!point->polygons)
            return false;
        // The list is now sized, so the count restarts as the fill position and climbs back to the
        // same total.
        point->numPolygons = 0;
    }
    for (int i = 0; i < layer->numPolygons; i++)
        for (int k = 0; k < layer->polygons[i].numVertexes; k++)
        {
            lwo_point_t *point = &layer->points[layer->polygons[i].vertexes[k].point];
            point->polygons[point->numPolygons++] = i;
        }
    return true;
}

// Matches surfaces to polygons by tag name, taking the first match. A tag index out of range fails
// the object.
static bool LinkSurfaces(lwo_object_t *object, lwo_layer_t *layer)
{
    for (int i = 0; i < layer->numPolygons; i++)
    {
        lwo_polygon_t *p = &layer->polygons[i];
        if (p->surfaceTag < 0 || p->surfaceTag >= object->numTags)
            return false;
        const char *tag = object->tags[p->surfaceTag];
        lwo_surface_t *surface = nullptr;
        for (int s = 0; s < object->numSurfaces && !surface; s++)
            if (object->surfaces[s]->name && !strcmp(object->surfaces[s]->name, tag))
                surface = object->surfaces[s];
        if (!surface)
        {
            // The new surface joins the object under the tag's name, so later polygons with the
            // same tag should find it instead of making another.
            surface = LwoNewSurface(tag);
            if (!LwoAddSurface(object, surface))
                return false;
        }
        p->surface = surface;
    }
    return true;
}

static void VertexNormals(lwo_layer_t *layer)
{
    for (int i = 0; i < layer->numPolygons; i++)
    {
        lwo_polygon_t *p = &layer->polygons[i];
        float angle = p->surface ? p->surface->smoothingAngle : 0;
        for (int k = 0; k < p->numVertexes; k++)
        {
            lwo_poly_vertex_t *v = &p->vertexes[k];
            VemoVec3Copy(p->normal, v->normal);
            // Without a smoothing angle the corner keeps the flat polygon normal copied above.
            if (angle <= 0)
                continue;
            const lwo_point_t *point = &layer->points[v->point];
            for (int n = 0; n < point->numPolygons; n++)
            {
                const lwo_polygon_t *other = &layer->polygons[point->polygons[n]];
                // The polygon's own normal is in the sum already, and other smoothing groups must
                // leave a hard edge.
                if (other == p || other->smoothingGroup != p->smoothingGroup)
                    continue;
                float dot = Vec3Dot(p->normal, other->normal);
                // Rounding can push the dot product of two unit vectors just past 1, where acosf
                // returns NaN and the comparison below would fail for parallel faces.
                dot = dot > 1 ? 1 : dot < -1 ? -1 : dot;
                // The angle is in radians and taken against the polygon's own normal, not the
                // running sum. Faces at a right angle differ by 1.571, so they blend with a limit
                // of 1.6 and stay apart with 1.0.
                if (acosf(dot) <= angle)
                    Vec3Add(v->normal, other->normal, v->normal);
            }
            VemoVec3Normalize(v->normal);
        }
    }
}

// Calls visit(count, refs, map, entry) for every reference a vertex map entry makes.
template <typename Visit> static bool ForEachMapRef(lwo_layer_t *layer, Visit visit)
{
    for (int m = 0; m < layer->numVmaps; m++)
    {
        const lwo_vmap_t *map = &layer->vmaps[m];
        for (int e = 0; e < map->numEntries; e++)
        {
            // A plain map refers to the shared point. A per-polygon map refers only to that
            // polygon's corners on the point, so neighbouring polygons can hold different values
            // there.
            if (!map->perPolygon)
            {
                lwo_point_t *point = &layer->points[map->points[e]];
                if (!visit(&point->numRefs, &point->refs, m, e))
                    return false;
                continue;
            }
            lwo_polygon_t *p = &layer->polygons[map->polygons[e]];
            for (int k = 0; k < p->numVertexes; k++)
                if (p->vertexes[k].point == map->points[e] &&
                    !visit(&p->vertexes[k].numRefs, &p->vertexes[k].refs, m, e))
                    return false;
        }
    }
    return true;
}

// Counts first, then allocates each list once and fills it.
static bool VertexMapRefs(lwo_layer_t *layer)
{
    // The result can be ignored because this visitor always returns true.
    ForEachMapRef(layer,
                  [](int *count, lwo_vmap_ref_t **, int, int)
                  {
                      ++*count;
                      return true;
                  });
    return ForEachMapRef(layer,
                         [](int *count, lwo_vmap_ref_t **refs, int map, int entry)
                         {
                             // A null list marks the first visit, when the count still holds the
                             // total. With 3 references it allocates 3, restarts the count at 0
                             // and fills back up to 3. This needs null lists and zero counts
                             // before the first pass.
                             if (!*refs)
                             {
                                 *refs = static_cast<lwo_vmap_ref_t *>(
                                     VemoAllocArray(static_cast<size_t>(*count), sizeof(lwo_vmap_ref_t)));
                                 if (!*refs)
                                     return false;
                                 *count = 0;
                             }
                             (*refs)[(*count)++] = {map, entry};
                             return true;
                         });
}

// Meant to run once per object: a second run would add to the polygon and reference counts of the
// first. On false the object is left partly finished.
bool LwoFinishObject(lwo_object_t *object)
{
    for (int i = 0; i < object->numLayers; i++)
    {
        lwo_layer_t *layer = &object->layers[i];
        LayerBounds(layer);
        PolygonNormals(layer);
        if (!PointPolygons(layer) || !LinkSurfaces(object, layer))
            return false;
        VertexNormals(layer);
        if (!VertexMapRefs(layer))
            return false;
    }
    return true;
}
