// The leak file "%s.lin": the flood's shortest way back from the outside node to an entity, also as an XML
// polyline.
#include <cstdio>

#include "compiler/bsp/bsp_main.h"
#include "compiler/bsp/portals.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"

// Follows the flood's occupied values downhill from the outside node to the entity the flood
// started at, and records the way as text lines and as XML points. Each step passes through the
// portal to the neighbour with the lowest value, so the points are portal centres, with the
// entity's origin added last. The caller gets the polyline, or null when the flood never reached
// the outside.
static void WriteLeakPoint(FILE *f, xmlNodePtr polyline, const vec3_t p)
{
    fprintf(f, "%f %f %f\n", static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]));
    xmlAddChild(polyline, XmlPointNode(p));
}

xmlNodePtr LeakFile(bsp_tree_t *tree)
{
    tree_node_t *node = &tree->outside_node;
    if (node->occupied == 0)
        return nullptr;

    LevelPrintf(PRINT_VERBOSE, "--- LeakFile ---\n");
    char path[MAX_OS_PATH + 8];
    snprintf(path, sizeof(path), "%s.lin", outbase);
    FILE *f = fopen(path, "w");
    if (!f)
        FatalError("Couldn't open %s\n", path);
    xmlNodePtr polyline = xmlNewNode(nullptr, BAD_CAST "polyline");

    int count = 0;
    while (node->occupied > 1)
    {
        // Starting from the node's own value admits only strictly lower neighbours, so the walk
        // cannot circle.
        int best = node->occupied;
        tree_node_t *nextNode = nullptr;
        tree_portal_t *nextPortal = nullptr;
        for (tree_portal_t *p = node->portals; p;)
        {
            // A portal sits in the lists of both its nodes; side picks this node's next link, and
            // !side the neighbour.
            int side = p->nodes[1] == node;
            tree_node_t *other = p->nodes[!side];
            if (p->winding && other->occupied && other->occupied < best)
            {
                nextNode = other;
                nextPortal = p;
                best = other->occupied;
            }
            p = p->next[side];
        }
        // a flood without a downhill neighbour is broken; stop instead of walking forever
        if (!nextNode)
        {
            LevelPrintf(PRINT_WARNING, "WARNING: leak path ends at a node without a lower neighbour\n");
            break;
        }
        vec3_t center;
        WindingCentroid(nextPortal->winding, center);
        WriteLeakPoint(f, polyline, center);
        count++;
        node = nextNode;
    }

    if (node->occupant)
    {
        vec3_t origin;
        EntityKeyVector(node->occupant, "origin", origin);
        WriteLeakPoint(f, polyline, origin);
        count++;
    }
    LevelPrintf(PRINT_VERBOSE, "%9d point linefile\n", count);
    if (ferror(f) | fclose(f))
        FatalError("Error writing %s", path);
    return polyline;
}
