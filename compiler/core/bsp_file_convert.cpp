// Conversion between the XBSP file records and the working records, and the YBSP light grid.
#include <cstdlib>
#include <cstring>

#include "compiler/core/bsp_file.h"
#include "compiler/core/output.h"

// Moves brush sides, vertices, surfaces and grid points between XBSP file records and the richer
// working arrays, and packs or unpacks the YBSP light grid. The Read functions fill the global
// working arrays and supply defaults for some fields the XBSP records lack; the Write functions
// fill a buffer sized by the caller and return the number of records put there. Light style data
// past slot 0 has no place in XBSP records and is lost when written that way. For YBSP, nearly
// equal grid points are merged into one table and each cell keeps an index into it.
void ReadXBSPBrushSides(const bsp_file_brush_side_t *in, int count)
{
    numBSPBrushSides = count;
    for (int i = 0; i < count; i++)
    {
        bspBrushSides[i].planeNum = in[i].planeNum;
        bspBrushSides[i].shaderNum = in[i].shaderNum;
        bspBrushSides[i].surfaceNum = -1;
    }
}

// out must have room for numBSPBrushSides records. surfaceNum has no field in this form, so a side
// that named surface 12 reads back as -1.
int WriteXBSPBrushSides(bsp_file_brush_side_t *out)
{
    for (int i = 0; i < numBSPBrushSides; i++)
    {
        out[i].planeNum = bspBrushSides[i].planeNum;
        out[i].shaderNum = bspBrushSides[i].shaderNum;
    }
    return numBSPBrushSides;
}

void ReadXBSPDrawVerts(const bsp_file_draw_vert_t *in, int count)
{
    // Comes first because the loop fills the storage it provides. Only slot 0 of lightmap and
    // color is set from the file; the other slots keep what the allocation left in them.
    AllocBSPDrawVerts(count);
    for (int i = 0; i < count; i++)
    {
        bsp_draw_vert_t *v = &bspDrawVerts[i];
        memcpy(v->xyz, in[i].xyz, sizeof(v->xyz));
        memcpy(v->st, in[i].st, sizeof(v->st));
        memcpy(v->lightmap[0], in[i].lightmap, sizeof(v->lightmap[0]));
        memcpy(v->normal, in[i].normal, sizeof(v->normal));
        memcpy(v->color[0], in[i].color, sizeof(v->color[0]));
    }
}

int WriteXBSPDrawVerts(bsp_file_draw_vert_t *out)
{
    for (int i = 0; i < numBSPDrawVerts; i++)
    {
        const bsp_draw_vert_t *v = &bspDrawVerts[i];
        memcpy(out[i].xyz, v->xyz, sizeof(v->xyz));
        memcpy(out[i].st, v->st, sizeof(v->st));
        memcpy(out[i].lightmap, v->lightmap[0], sizeof(v->lightmap[0]));
        memcpy(out[i].normal, v->normal, sizeof(v->normal));
        memcpy(out[i].color, v->color[0], sizeof(v->color[0]));
    }
    return numBSPDrawVerts;
}

// Fields both surface forms share, in either direction.
template <class A, class B> static void CopySurfaceCommon(A &to, const B &from)
{
    to.shaderNum = from.shaderNum;
    to.fogNum = from.fogNum;
    to.surfaceType = from.surfaceType;
    to.firstVert = from.firstVert;
    to.numVerts = from.numVerts;
    to.firstIndex = from.firstIndex;
    to.numIndexes = from.numIndexes;
    to.lightmapWidth = from.lightmapWidth;
    to.lightmapHeight = from.lightmapHeight;
    memcpy(to.lightmapOrigin, from.lightmapOrigin, sizeof(to.lightmapOrigin));
    memcpy(to.lightmapVecs, from.lightmapVecs, sizeof(to.lightmapVecs));
    to.patchWidth = from.patchWidth;
    to.patchHeight = from.patchHeight;
}

void ReadXBSPDrawSurfaces(const bsp_file_draw_surface_t *in, int count)
{
    AllocBSPDrawSurfaces(count);
    for (int i = 0; i < count; i++)
    {
        bsp_draw_surface_t *s = &bspDrawSurfaces[i];
        CopySurfaceCommon(*s, in[i]);
        s->lightmapNum[0] = in[i].lightmapNum;
        s->lightmapX[0] = in[i].lightmapX;
        s->lightmapY[0] = in[i].lightmapY;
        // The file form knows one lightmap per surface. It becomes slot 0 with the normal style,
        // and the loop below marks the remaining slots as unused so that no stale style is taken
        // for a real one.
        s->lightmapStyles[0] = s->vertexStyles[0] = LS_NORMAL;
        for (int k = 1; k < BSP_LIGHT_STYLES; k++)
        {
            s->lightmapNum[k] = LIGHTMAP_BY_VERTEX;
            s->lightmapX[k] = s->lightmapY[k] = 0;
            s->lightmapStyles[k] = s->vertexStyles[k] = LS_NONE;
        }
    }
}

int WriteXBSPDrawSurfaces(bsp_file_draw_surface_t *out)
{
    for (int i = 0; i < numBSPDrawSurfaces; i++)
    {
        const bsp_draw_surface_t *s = &bspDrawSurfaces[i];
        CopySurfaceCommon(out[i], *s);
        out[i].lightmapNum = s->lightmapNum[0];
        out[i].lightmapX = s->lightmapX[0];
        out[i].lightmapY = s->lightmapY[0];
    }
    return numBSPDrawSurfaces;
}

void ReadXBSPGridPoints(const bsp_file_grid_point_t *in, int count)
{
    AllocBSPGridPoints(count);
    for (int i = 0; i < count; i++)
    {
        bsp_grid_point_t *g = &bspGridPoints[i];
        // The one stored color pair is repeated in every slot, but only slot 0 gets a live style;
        // the rest are marked LS_NONE.
        for (int k = 0; k < BSP_LIGHT_STYLES; k++)
        {
            memcpy(g->ambient[k], in[i].ambient, 3);
            memcpy(g->directed[k], in[i].directed, 3);
            g->styles[k] = k == 0 ? LS_NORMAL : LS_NONE;
        }
        memcpy(g->latLong, in[i].latLong, 2);
    }
}

int WriteXBSPGridPoints(bsp_file_grid_point_t *out)
{
    for (int i = 0; i < numBSPGridPoints; i++)
    {
        memcpy(out[i].ambient, bspGridPoints[i].ambient[0], 3);
        memcpy(out[i].directed, bspGridPoints[i].directed[0], 3);
        memcpy(out[i].latLong, bspGridPoints[i].latLong, 2);
    }
    return numBSPGridPoints;
}

// Expands the table to one full point per cell: two points with indexes 0, 1, 1 give a grid of
// three cells, the last two equal. The grid size therefore comes from numIndexes, not numPoints.
void ReadYBSPGridPoints(const bsp_grid_point_t *points, int numPoints, const uint16_t *indexes,
                        int numIndexes)
{
    // The caller checked every index, so a bad one cannot reach here; keep the copy safe anyway.
    AllocBSPGridPoints(numIndexes);
    for (int i = 0; i < numIndexes; i++)
    {
        if (indexes[i] >= numPoints)
            FatalError("ReadYBSPGridPoints: grid cell %d names point %d of %d", i, indexes[i], numPoints);
        bspGridPoints[i] = points[indexes[i]];
    }
}

static int ByteDistance(uint8_t a, uint8_t b)
{
    return abs((int)a - (int)b);
}

// Tells whether two cells may share one stored point: equal styles, and colors within 4 per byte.
// The relation does not chain: 10 matches 14 and 14 matches 18, but 10 does not match 18, so the
// outcome of a merge depends on the order in which cells are visited.
bool GridPointsMatch(const bsp_grid_point_t *a, const bsp_grid_point_t *b)
{
    if (memcmp(a->styles, b->styles, sizeof(a->styles)))
        return false;
    for (int i = 0; i < 2; i++)
    {
        int d = ByteDistance(a->latLong[i], b->latLong[i]);
        // Angles 2 and 254 differ by 252 as bytes but are only 4 steps apart around the circle, so
        // they pass. Angles 4 and 254 differ by 250, which is 6 steps, and fail.
        if (d > 4 && d <= 250) // angles wrap at 256
            return false;
    }
    for (int k = 0; k < BSP_LIGHT_STYLES; k++)
        for (int c = 0; c < 3; c++)
            if (ByteDistance(a->ambient[k][c], b->ambient[k][c]) > 4 ||
                ByteDistance(a->directed[k][c], b->directed[k][c]) > 4)
                return false;
    return true;
}

// Sum of the byte differences; picks a stand-in when the table of distinct points is full.
static int GridPointDistance(const bsp_grid_point_t *a, const bsp_grid_point_t *b)
{
    const uint8_t *pa = &a->ambient[0][0], *pb = &b->ambient[0][0];
    int d = 0;
    // Angle bytes are not wrapped here: 1 and 255 add 254 to the sum, although GridPointsMatch
    // takes them as neighbours.
    for (size_t i = 0; i < sizeof(bsp_grid_point_t); i++)
        d += ByteDistance(pa[i], pb[i]);
    return d;
}

// points and indexes must each have room for numBSPGridPoints entries. On return every cell has an
// index, while only the returned number of points is filled.
int WriteYBSPGridPoints(bsp_grid_point_t *points, uint16_t *indexes)
{
    InfoPrintf("Storing lightgrid: %d points\n", numBSPGridPoints);
    // The smaller of the grid size and MAX_GRID_INDEXES, so a points buffer with one slot per cell
    // cannot be overrun.
    int capacity = numBSPGridPoints > MAX_GRID_INDEXES - 1 ? MAX_GRID_INDEXES : numBSPGridPoints;
    int numPoints = 0;
    for (int i = 0; i < numBSPGridPoints; i++)
    {
        const bsp_grid_point_t *cell = &bspGridPoints[i];
        int found = -1;
        // The first match wins, even if a later point is closer. Cells are compared with stored
        // points and not with cells merged earlier, so the colors of a matched cell stay within 4
        // per byte instead of drifting along a chain.
        for (int j = 0; j < numPoints && found < 0; j++)
            if (GridPointsMatch(cell, &points[j]))
                found = j;
        if (found < 0 && numPoints < capacity)
        {
            points[numPoints] = *cell;
            found = numPoints++;
        }
        if (found < 0)
        {
            // Every index must name a stored point: take the nearest one.
            int best = 0, bestDistance = GridPointDistance(cell, &points[0]);
            // Point 0 is already the best so far, and it exists because the first cell finds the
            // table empty and is stored. The strict comparison keeps the lowest index on a tie.
            for (int j = 1; j < numPoints; j++)
            {
                int d = GridPointDistance(cell, &points[j]);
                if (d < bestDistance)
                {
                    best = j;
                    bestDistance = d;
                }
            }
            found = best;
        }
        indexes[i] = (uint16_t)found;
    }
    return numPoints;
}
