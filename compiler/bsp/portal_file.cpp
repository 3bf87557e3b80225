// The portal file "%s.prt" (PRT1) that the vis stage reads: vis portals between clusters and solid faces.
#include <cmath>
#include <cstdio>

#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/portals.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"

// Writes the tree's portals as text: a tag and three counts, then one line per vis portal, then
// one per solid face. WritePortalFile walks the tree once for each kind with a different callback,
// and a portal can be met from both of its leaves, so the callbacks decide which visits produce a
// line. Cluster numbers and counts must be set before it runs, because nothing here computes them.
// Coordinates within 0.001 of an integer are printed as integers.
void FormatPortalNumber(char out[64], vec_t value)
{
    double rounded = floor(static_cast<double>(value) + 0.5);
    if (fabs(value - rounded) < 0.001)
        snprintf(out, 64, "%i ", static_cast<int>(rounded));
    else
        snprintf(out, 64, "%f ", static_cast<double>(value));
}

static void WritePortalPoint(FILE *f, const vec3_t p)
{
    fprintf(f, "(");
    for (int i = 0; i < 3; i++)
    {
        char text[64];
        FormatPortalNumber(text, p[i]);
        fputs(text, f);
    }
    fprintf(f, ") ");
}

static bool IsLeaf(const tree_node_t *node)
{
    return node->planenum == -1;
}

// Calls write for every portal with a winding, on each side that faces a non-opaque leaf.
static void WriteLeafPortals(FILE *f, tree_node_t *node,
                             void (*write)(FILE *f, const tree_node_t *leaf, const tree_portal_t *p,
                                           int side))
{
    if (!IsLeaf(node))
    {
        WriteLeafPortals(f, node->children[0], write);
        WriteLeafPortals(f, node->children[1], write);
        return;
    }
    // Opaque leaves are passed over, but a portal between an open and an opaque leaf is still met
    // from the open side.
    if (node->opaque)
        return;
    for (tree_portal_t *p = node->portals; p;)
    {
        // A portal sits in two lists at once, and next[side] continues the one belonging to this
        // leaf, so the side must be found anew for each portal.
        int side = p->nodes[1] == node;
        if (p->winding)
            write(f, node, p, side);
        p = p->next[side];
    }
}

static void WriteVisPortal(FILE *f, const tree_node_t *, const tree_portal_t *p, int side)
{
    // A passable portal has two non-opaque leaves and is visited from both. Writing only from side
    // 0 gives it a single line.
    if (side != 0 || !Portal_EntityFlood(p))
        return;
    const winding_t *w = p->winding;
    vec3_t normal;
    vec_t dist;
    // The winding may run against the portal's plane. The dot product is then near -1, below 0.99,
    // and the two cluster numbers trade places.
    WindingToPlane(w, normal, &dist);
    // the vis stage expects the clusters in the order the winding faces
    if (Vec3Dot(p->plane.normal, normal) < 0.99f)
        fprintf(f, "%i %i %i ", w->numpoints, p->nodes[1]->cluster, p->nodes[0]->cluster);
    else
        fprintf(f, "%i %i %i ", w->numpoints, p->nodes[0]->cluster, p->nodes[1]->cluster);
    fprintf(f, (p->compileFlags & C_HINT) ? "1 " : "0 ");
    for (int i = 0; i < w->numpoints; i++)
        WritePortalPoint(f, w->p[i]);
    fprintf(f, "\n");
}

static void WriteSolidFace(FILE *f, const tree_node_t *leaf, const tree_portal_t *p, int side)
{
    // Passable portals already have their line from WriteVisPortal.
    if (Portal_EntityFlood(p))
        return;
    const winding_t *w = p->winding;
    fprintf(f, "%i %i ", w->numpoints, leaf->cluster);
    // From side 1 the points are written backwards, 3 2 1 0 for four points, so the winding is
    // turned towards the leaf named on the line.
    for (int i = 0; i < w->numpoints; i++)
        WritePortalPoint(f, w->p[side == 0 ? i : w->numpoints - 1 - i]);
    fprintf(f, "\n");
}

void WritePortalFile(bsp_tree_t *tree)
{
    LevelPrintf(PRINT_VERBOSE, "--- WritePortalFile ---\n");
    char path[MAX_OS_PATH + 8];
    snprintf(path, sizeof(path), "%s.prt", outbase);
    LevelPrintf(PRINT_VERBOSE, "writing %s\n", path);
    FILE *f = fopen(path, "w");
    if (!f)
        FatalError("Error opening %s", path);
    fprintf(f, "%s\n", "PRT1");
    fprintf(f, "%i\n", numClusters);
    fprintf(f, "%i\n", numVisPortals);
    fprintf(f, "%i\n", numSolidFaces);
    WriteLeafPortals(f, tree->headnode, WriteVisPortal);
    WriteLeafPortals(f, tree->headnode, WriteSolidFace);
    if (ferror(f) | fclose(f))
        FatalError("Error writing %s", path);
}
